// Buttons and check boxes: clicks, hover reports, enabling, clones and the
// check box's uniforms, driven by pointer events sent on an event manager.
#include "gui/GUITestSupport.h"
#include "gui/GUIEventRecorder.h"

#include "gui/Button.h"
#include "gui/CheckBox.h"
#include "gui/GUILoader.h"

#include "render/Material.h"
#include "render/MaterialDefinition.h"
#include "render/MaterialParameter.h"

#include <gtest/gtest.h>

#include <typeinfo>

using LumivoxTest::GUIEventRecorder;
using LumivoxTest::GUIFixture;
using LumivoxTest::Layout;
using Lines = std::vector<std::string>;

namespace {

constexpr uint8_t kMask = 4;
// Inside the widget (the middle half of the surface) and outside it.
constexpr float kIn = 0.0f;
// The margins of 25 percent leave -0.5 to 0.5 of a surface that runs from -1 to 1, so 0.9 is well
// outside.
constexpr float kOut = 0.9f;

// Holds one widget tree, the event manager that drives it and a recorder of what the widget sends.
// Events go out with kMask, the mask the tree and the recorder are registered with.
class ButtonTest : public GUIFixture {
public:
    // A tree with one widget of `widgetClass` over the middle half of a
    // square surface, laid out and attached with kMask.
    template <class Widget>
    Widget& Load(const std::string& widgetClass, const std::string& extra = "")
    {
        // Assigning m_root destroys the tree of an earlier Load, so references to its widgets must
        // not be used after the next call.
        m_root = GUILoader::GetInstance().LoadFromText(
            Layout("<element name=\"w\" class=\"" + widgetClass + "\" action=\"go\" argument=\"x\" " + extra +
                   "><proxy shader=\"CheckBox\" color=\"255,255,255,255\"/>"
                   "<position left.rel=\"25\" right.rel=\"25\" top.rel=\"25\" bottom.rel=\"25\"/></element>"),
            "button test");
        EXPECT_NE(m_root, nullptr);
        // The layout comes before attaching, so the widget already has its rectangle when the
        // first pointer event is tested against it.
        m_root->Update(GUIViewport(), 0.0f, true);
        m_root->Attach(&m_events, kMask);
        // A cast to a reference throws std::bad_cast if the loader made another class, so a wrong
        // widget cannot go unnoticed.
        return dynamic_cast<Widget&>(*m_root->FindElement("w"));
    }

    // The one value serves as both x and y, so the pointer moves along the diagonal and kOut is
    // outside in both directions.
    void Move(float x, int cursor = 0) { m_events.Send(SB::BasicEvents::GUICursorMoveEvent{x, x, cursor}, kMask); }
    // Button events carry no position. Whether a press counts therefore depends on the hover left
    // by the pointer's latest Move, and a script has to move first.
    void Press(int cursor = 0) { m_events.Send(SB::BasicEvents::GUICursorButtonEvent{true, false, cursor}, kMask); }
    void Release(int cursor = 0) { m_events.Send(SB::BasicEvents::GUICursorButtonEvent{false, false, cursor}, kMask); }
    void Click(int cursor = 0)
    {
        Move(kIn, cursor);
        Press(cursor);
        Release(cursor);
    }

    // The value of a float uniform in the widget's material.
    static float Uniform(GUIElement& widget, const char* name)
    {
        // The name must belong to the material, since an unknown one gives the index -1 (see the
        // plain box below). The value is found at the parameter's word offset within its block of
        // values.
        SB::Material& material = *widget.GetRenderProxy().GetMaterial();
        const SB::Parameter* parameter =
            material.GetDefinition()->GetParameterAt(material.GetParameterIndex(name));
        return material.GetValuesFor(*parameter)[parameter->GetWordOffset()];
    }

    // The order of these members matters: the recorder is built on the manager, and the tree,
    // declared last, is destroyed first, while the manager it is attached to still exists.
    SB::EventManager m_events;
    GUIEventRecorder m_recorder{m_events, kMask};
    std::unique_ptr<GUIElement> m_root;
};

} // namespace

TEST_F(ButtonTest, ClicksNeedPressAndReleaseOverTheButton)
{
    // Each script starts on a fresh button over the middle of the surface.
    const std::vector<std::pair<const char*, std::pair<std::function<void(ButtonTest&)>, Lines>>> scripts = {
        {"a click", {[](ButtonTest& t) { t.Click(); }, {"enter x cursor 0", "press go x cursor 0", "action go x cursor 0 checked 0 final 0"}}},
        {"press on, move off, release: one leave and no action",
         {[](ButtonTest& t) {
              t.Move(kIn);
              t.Press();
              // Leaving drops the press for good. Coming back reports a new enter, but the release
              // that follows finds no press and sends no action.
              t.Move(kOut);
              t.Release();
              t.Move(kIn);
              t.Release();
          },
          {"enter x cursor 0", "press go x cursor 0", "leave x cursor 0", "enter x cursor 0"}}},
        {"press outside, move on, release: no action",
         {[](ButtonTest& t) {
              t.Move(kOut);
              t.Press();
              t.Move(kIn);
              t.Release();
          },
          {"enter x cursor 0"}}},
        {"press by one pointer and release by the other: the releasing pointer's click",
         {[](ButtonTest& t) {
              t.Move(kIn, 0);
              t.Move(kIn, 1);
              t.Press(0);
              // Hover is kept for each pointer, the press for the button as a whole, so pointer 1
              // can complete what pointer 0 began. The action names the pointer that released.
              t.Release(1);
              t.Move(kOut, 1);
              t.Move(kOut, 0);
          },
          {"enter x cursor 0", "enter x cursor 1", "press go x cursor 0", "action go x cursor 1 checked 0 final 0",
           "leave x cursor 1", "leave x cursor 0"}}},
        {"a button event of a pointer that does not hover cancels the press",
         {[](ButtonTest& t) {
              t.Move(kIn, 0);
              t.Press(0);
              // Pointer 1 has not moved over the button, so its event clears pointer 0's press,
              // and the release after it sends nothing.
              t.Press(1);
              t.Release(0);
          },
          {"enter x cursor 0", "press go x cursor 0"}}},
        {"pointer indices other than 0 and 1 are ignored",
         {[](ButtonTest& t) {
              t.Move(kIn, 2);
              t.Press(2);
              t.Release(2);
              t.Move(kIn, -1);
          },
          {}}},
    };
    for (const auto& [name, script] : scripts) {
        SCOPED_TRACE(name);
        // The recorder outlives each script, so its lines are emptied before the next one.
        m_recorder.lines.clear();
        Button& button = Load<Button>("Button");
        script.first(*this);
        EXPECT_EQ(m_recorder.lines, script.second);
        EXPECT_FALSE(button.IsPressed());
    }
}

TEST_F(ButtonTest, DisabledButtonTakesNoPressAndReportsTheLeaveAtTheNextMove)
{
    Button& button = Load<Button>("Button");
    Move(kIn);
    // Disabling sends nothing by itself. The hover is given up at the next move, which reports a
    // leave although the pointer is still inside.
    button.SetEnabled(false);
    Press();
    Release();
    EXPECT_EQ(m_recorder.lines, (Lines{"enter x cursor 0"}));
    Move(kIn);
    EXPECT_EQ(m_recorder.lines, (Lines{"enter x cursor 0", "leave x cursor 0"}));

    button.SetEnabled(true);
    Click();
    EXPECT_EQ(m_recorder.lines.back(), "action go x cursor 0 checked 0 final 0");
}

TEST_F(ButtonTest, CloneActsOnlyOnceAttachedAndDetachStopsEvents)
{
    Button& button = Load<Button>("Button");
    std::unique_ptr<GUIElement> copy = button.CloneTree();
    auto& clone = dynamic_cast<Button&>(*copy);
    EXPECT_EQ(clone.GetAction(), "go");
    EXPECT_EQ(clone.GetArgument(), "x");
    // The clone remembers the manager but is not subscribed to it, as the silent click after the
    // original's Detach shows.
    EXPECT_EQ(clone.GetStoredEventManager(), &m_events);

    m_root->Detach();
    Click();
    EXPECT_TRUE(m_recorder.lines.empty());

    clone.Update(GUIViewport(), 0.0f, false);
    clone.Attach(&m_events, kMask);
    Click();
    // Enter, press and action, once each: they come from the clone alone, as the original is
    // detached.
    EXPECT_EQ(m_recorder.lines.size(), 3u);
    // The clone dies subscribed: its receivers leave the manager.
    copy.reset();
    // A receiver still registered would be called here for a destroyed widget.
    Click();
    EXPECT_EQ(m_recorder.lines.size(), 3u);
}

TEST_F(ButtonTest, CheckBoxTogglesOnEachClickAndShowsItsStateInUniforms)
{
    CheckBox& box = Load<CheckBox>("CheckBox");
    EXPECT_EQ(Uniform(box, "u_checked"), 0.0f);
    EXPECT_EQ(Uniform(box, "u_enabled"), 1.0f);

    Click();
    Click(1);
    // The state belongs to the box and not to a pointer: cursor 0 checks it and cursor 1 unchecks
    // it again. Unlike a button, the box adds no enter or press lines, and its actions are marked
    // final.
    EXPECT_EQ(m_recorder.lines,
              (Lines{"action go x cursor 0 checked 1 final 1", "action go x cursor 1 checked 0 final 1"}));
    EXPECT_FALSE(box.IsChecked());

    box.SetChecked(true);
    EXPECT_TRUE(box.IsChecked());
    EXPECT_EQ(Uniform(box, "u_checked"), 1.0f);
    EXPECT_EQ(m_recorder.lines.size(), 2u) << "SetChecked sends nothing";

    // A press outside, then a release over it, is no click.
    Move(kOut);
    Press();
    Move(kIn);
    Release();
    EXPECT_EQ(m_recorder.lines.size(), 2u);
}

TEST_F(ButtonTest, CheckBoxInputAndLookEnabling)
{
    CheckBox& box = Load<CheckBox>("CheckBox");
    box.SetEnabled(false);
    Click();
    EXPECT_TRUE(m_recorder.lines.empty());
    // SetEnabled blocks the input and leaves the look alone, so the uniform still shows an enabled
    // box.
    EXPECT_EQ(Uniform(box, "u_enabled"), 1.0f);
    EXPECT_FALSE(box.IsInputEnabled());
    EXPECT_TRUE(box.IsLookEnabled());

    // Input is switched on again first, so the silence of the next click is due to
    // SetEnabledAndRefresh, which changes input and look together.
    box.SetEnabled(true);
    box.SetEnabledAndRefresh(false);
    Click();
    EXPECT_TRUE(m_recorder.lines.empty());
    EXPECT_EQ(Uniform(box, "u_enabled"), 0.0f);

    box.SetEnabledAndRefresh(true);
    Click();
    EXPECT_EQ(m_recorder.lines.size(), 1u);
    EXPECT_EQ(Uniform(box, "u_enabled"), 1.0f);

    // Without the uniforms the state is kept and nothing is shown.
    m_root = GUILoader::GetInstance().LoadFromText(
        Layout(R"(<element name="w" class="CheckBox" checked="yes"><proxy shader="Sprite"/></element>)"), "plain box");
    auto& plain = dynamic_cast<CheckBox&>(*m_root->FindElement("w"));
    EXPECT_TRUE(plain.IsChecked());
    // This shader has no state uniforms, so the refresh has nothing to write to and must cope with
    // that.
    plain.SetEnabledAndRefresh(false);
    EXPECT_EQ(plain.GetRenderProxy().GetMaterial()->GetParameterIndex("u_checked"), -1);
}

TEST_F(ButtonTest, LoaderReadsActionArgumentAndCheckedFlag)
{
    // Capitals and a single letter are accepted, as "Yes" and "t" show, while "on" and an empty
    // value leave the box unchecked.
    const std::pair<const char*, bool> flags[] = {{"1", true},  {"true", true}, {"Yes", true}, {"t", true},
                                                  {"0", false}, {"no", false},  {"", false},   {"on", false}};
    for (const auto& [text, checked] : flags) {
        SCOPED_TRACE(text);
        CheckBox& box = Load<CheckBox>("CheckBox", std::string("checked=\"") + text + "\"");
        EXPECT_EQ(box.IsChecked(), checked);
        EXPECT_EQ(Uniform(box, "u_checked"), checked ? 1.0f : 0.0f);
        EXPECT_EQ(box.GetAction(), "go");
        EXPECT_EQ(box.GetArgument(), "x");
    }
    Button& button = Load<Button>("Button");
    // The cast in Load would also accept a class derived from Button, whereas typeid demands
    // Button itself.
    EXPECT_EQ(typeid(button), typeid(Button));
    EXPECT_NE(button.GetRenderProxy().GetMaterial(), nullptr);
}
