// Every shipped menu layout as a user sees it: each menu is built the way
// the application builds it, laid out at its head-set surface size and at
// the desktop windows' sizes and densities, and checked for texts drawn over
// or run into each other, texts that leave their box, labels wider than
// their button, texts drawn over a button or over the desktop's other panel,
// buttons that show neither text nor icon, tick boxes without a caption,
// rows cut by the surface's edge, and slider knobs that do not sit where
// their values put them. A failure names the layout file and the element
// path.
#include "VolumeMenuTestSupport.h"

#include "app/driver/ExecutionDriver.h"
#include "app/menus/ConfigMenuState.h"
#include "app/menus/DefaultMenuState.h"
#include "app/menus/MainMenuState.h"
#include "app/menus/MeshReviewMenuState.h"

#include "meshes/MeshManager.h"
#include "meshes/MeshTag.h"

#include "gui/Button.h"
#include "gui/CheckBox.h"
#include "gui/DoubleSlider.h"
#include "gui/Label.h"
#include "gui/ScrollWindow.h"
#include "gui/Slider.h"

#include "render/Material.h"
#include "render/TextBatchRenderer.h"
#include "render/TextEngine.h"

#include "foundation/ConfigManager.h"
#include "foundation/TaskManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

using LumivoxTest::VolumeMenuTest;

namespace {

// A rectangle in pixels of the surface, from its top-left corner.
struct PixelBox {
    float left = 0.0f, top = 0.0f, right = 0.0f, bottom = 0.0f;
    bool Empty() const { return !(right > left) || !(bottom > top); }
};

PixelBox Intersection(const PixelBox& a, const PixelBox& b)
{
    return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
            std::min(a.bottom, b.bottom)};
}

std::string Describe(const PixelBox& box)
{
    std::ostringstream text;
    text << "(" << std::lround(box.left) << "," << std::lround(box.top) << ")-(" << std::lround(box.right) << ","
         << std::lround(box.bottom) << ")";
    return text.str();
}

// One laid-out tree and what is found in it.
class LayoutInspector {
public:
    LayoutInspector(GUIElement& root, const GUIViewport& viewport, std::string file)
        : m_root(root), m_viewport(viewport), m_file(std::move(file))
    {
    }

    std::vector<std::string> Check()
    {
        Prepare();
        // Long pages are checked a window's height at a time.
        std::vector<ScrollWindow*> windows;
        FindScrollWindows(m_root, windows);
        int pages = 1;
        for (const ScrollWindow* window : windows)
            pages = std::max(pages, static_cast<int>(std::ceil(ContentLength(*window) / VisibleLength(*window))));
        for (int page = 0; page < pages; ++page) {
            for (ScrollWindow* window : windows)
                window->SetScrollPosition(std::max(
                    0.0f, std::min(page * VisibleLength(*window), ContentLength(*window) - VisibleLength(*window))));
            m_root.Update(m_viewport, 0.0f, true);
            CollectPage();
            CheckTexts();
            CheckButtons();
            CheckCuts();
            CheckSliders();
        }
        for (ScrollWindow* window : windows)
            window->SetScrollPosition(0.0f);
        m_root.Update(m_viewport, 0.0f, true);
        TextEngine::GetInstance().GetBatch()->Clear();
        return m_failures;
    }

private:
    struct Text {
        const Label* label;
        std::string path;
        PixelBox box;   // the glyphs, clipped as they are drawn
        PixelBox frame; // the box the text sits in
        std::string frameName;
        // The button or check box the label belongs to, if any.
        const GUIElement* button = nullptr;
        std::string buttonPath;
        std::vector<const GUIElement*> ancestors;
        bool clipped = false; // inside a scroll window
    };
    // An element that paints something (not wholly transparent).
    struct Drawn {
        const GUIElement* element;
        std::string path;
        PixelBox box;
        bool clipped = false;
    };

    void Prepare()
    {
        TextEngine& text = TextEngine::GetInstance();
        text.SetDPI(static_cast<int>(std::lround(72.0f / m_viewport.pointsPerPixelX)),
                    static_cast<int>(std::lround(72.0f / m_viewport.pointsPerPixelY)));
        text.SetViewportSize({m_viewport.width, m_viewport.height});
        m_root.Update(m_viewport, 0.0f, true);
    }
    void CollectPage()
    {
        m_texts.clear();
        m_buttons.clear();
        m_sliders.clear();
        m_drawn.clear();
        std::vector<const GUIElement*> ancestors;
        Collect(m_root, "", ancestors);
    }
    // The part of an element its clip rectangle lets be drawn.
    PixelBox Visible(const GUIElement& element) const
    {
        return Intersection(Pixels(element.GetRect()), Pixels(element.GetClipRect()));
    }
    // Whether the clip rectangle lets the whole element be drawn.
    bool WhollyShown(const GUIElement& element) const
    {
        const PixelBox whole = Pixels(element.GetRect());
        const PixelBox shown = Visible(element);
        return shown.left <= whole.left + 1.0f && shown.top <= whole.top + 1.0f && shown.right >= whole.right - 1.0f &&
               shown.bottom >= whole.bottom - 1.0f;
    }
    PixelBox Surface() const
    {
        return {0.0f, 0.0f, static_cast<float>(m_viewport.width), static_cast<float>(m_viewport.height)};
    }
    // Whether the element's clip rectangle is narrower than the surface: a
    // scroll window shows it in part by design.
    bool Clipped(const GUIElement& element) const
    {
        const PixelBox clip = Pixels(element.GetClipRect());
        const PixelBox surface = Surface();
        return clip.left > surface.left + 1.0f || clip.top > surface.top + 1.0f ||
               clip.right < surface.right - 1.0f || clip.bottom < surface.bottom - 1.0f;
    }

    static void FindScrollWindows(GUIElement& element, std::vector<ScrollWindow*>& windows)
    {
        if (!element.IsVisible())
            return;
        if (auto* window = dynamic_cast<ScrollWindow*>(&element))
            if (window->GetDirection() == ScrollWindow::Direction::Vertical)
                windows.push_back(window);
        for (size_t i = 0; i < element.GetChildCount(); ++i)
            FindScrollWindows(*element.GetChild(i), windows);
    }
    float VisibleLength(const ScrollWindow& window) const { return std::max(2.0f * window.GetHalfSize().y, 1e-3f); }
    // The internal length, from points to layout units.
    float ContentLength(const ScrollWindow& window) const
    {
        return window.GetInternalLength() / m_viewport.pointsPerPixelY * m_root.GetUnitsPerPixel().y;
    }

    PixelBox Pixels(const LayoutRect& rect) const
    {
        const LayoutRect surface = m_root.GetRect();
        const glm::vec2 unitsPerPixel = m_root.GetUnitsPerPixel();
        return {(rect.left - surface.left) / unitsPerPixel.x, (surface.top - rect.top) / unitsPerPixel.y,
                (rect.right - surface.left) / unitsPerPixel.x, (surface.top - rect.bottom) / unitsPerPixel.y};
    }

    static bool Draws(const GUIElement& element)
    {
        const SB::RenderProxy& proxy = element.GetRenderProxy();
        return proxy.GetMesh() && proxy.GetMaterial();
    }
    static bool HasIcon(const GUIElement& element)
    {
        const SB::RenderProxy& proxy = element.GetRenderProxy();
        return Draws(element) && !proxy.GetMaterial()->GetTextures().empty();
    }
    // Elements wholly outside their clip rectangle are not drawn.
    static bool Culled(const GUIElement& element)
    {
        const LayoutRect& clip = element.GetClipRect();
        const glm::vec2 clipCentre(0.5f * (clip.left + clip.right), 0.5f * (clip.top + clip.bottom));
        const glm::vec2 clipHalf(0.5f * (clip.right - clip.left), 0.5f * (clip.top - clip.bottom));
        const glm::vec2 d = glm::abs(clipCentre - element.GetCentre());
        return d.x > clipHalf.x + element.GetHalfSize().x || d.y > clipHalf.y + element.GetHalfSize().y;
    }

    // The glyphs of a label as DrawText places them.
    PixelBox Glyphs(const Label& label) const
    {
        TextBatchRenderer& batch = *TextEngine::GetInstance().GetBatch();
        batch.Clear();
        const_cast<Label&>(label).Draw(glm::mat4(1.0f), false);
        PixelBox box{1e9f, 1e9f, -1e9f, -1e9f};
        const TextVertex* vertices = batch.GetVertices();
        for (int i = 0; i < batch.GetVertexCount(); ++i) {
            const float x = vertices[i].x * 0.5f * static_cast<float>(m_viewport.width);
            const float y = -vertices[i].y * 0.5f * static_cast<float>(m_viewport.height);
            box.left = std::min(box.left, x);
            box.right = std::max(box.right, x);
            box.top = std::min(box.top, y);
            box.bottom = std::max(box.bottom, y);
        }
        batch.Clear();
        if (box.Empty())
            return {};
        return Intersection(box, Pixels(label.GetClipRect()));
    }

    // The box a text sits in: the nearest drawn ancestor that holds the
    // label's anchor point (a label may be placed beside an element, in
    // the panel around it).
    const GUIElement& Frame(const Label& label, const std::vector<const GUIElement*>& ancestors) const
    {
        const glm::vec2 point = label.GetCentre();
        for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
            const LayoutRect rect = (*it)->GetRect();
            if (Draws(**it) && *it != &m_root && point.x >= rect.left && point.x <= rect.right &&
                point.y <= rect.top && point.y >= rect.bottom)
                return **it;
        }
        return m_root;
    }

    void Collect(GUIElement& element, const std::string& parentPath, std::vector<const GUIElement*>& ancestors)
    {
        if (!element.IsVisible() || Culled(element))
            return;
        const std::string name = element.GetName().empty() ? std::string("(unnamed)") : element.GetName();
        const std::string path = parentPath.empty() ? name : parentPath + "/" + name;
        if (auto* label = dynamic_cast<Label*>(&element)) {
            if (!label->m_text.empty() && label->m_color.a > 0) {
                const PixelBox box = Glyphs(*label);
                if (!box.Empty()) {
                    const GUIElement& holder = Frame(*label, ancestors);
                    Text text{label, path + " \"" + label->m_text + "\"", box, Pixels(holder.GetRect()),
                              holder.GetName()};
                    for (auto it = ancestors.rbegin(); it != ancestors.rend() && !text.button; ++it)
                        if (dynamic_cast<const Button*>(*it) || dynamic_cast<const CheckBox*>(*it))
                            text.button = *it;
                    text.ancestors = ancestors;
                    text.clipped = Clipped(*label);
                    m_texts.push_back(std::move(text));
                }
            }
            return;
        }
        if (Draws(element) && element.GetRenderProxy().GetColor().a > 0.02f && &element != &m_root)
            m_drawn.push_back({&element, path, Visible(element), Clipped(element)});
        if (dynamic_cast<Button*>(&element) || dynamic_cast<CheckBox*>(&element))
            m_buttons.push_back({&element, path});
        if (dynamic_cast<Slider*>(&element) || dynamic_cast<DoubleSlider*>(&element))
            m_sliders.push_back({&element, path});
        ancestors.push_back(&element);
        for (size_t i = 0; i < element.GetChildCount(); ++i)
            Collect(*element.GetChild(i), path, ancestors);
        ancestors.pop_back();
    }

    // A fault seen on two pages of a scroll window is reported once: `key`
    // names the elements and the kind of fault.
    void Fail(const std::string& key, const std::string& what)
    {
        if (std::find(m_faultKeys.begin(), m_faultKeys.end(), key) != m_faultKeys.end())
            return;
        m_faultKeys.push_back(key);
        m_failures.push_back(m_file + ": " + what);
    }

    void CheckTexts()
    {
        constexpr float kSlack = 1.0f;
        constexpr float kGap = 2.0f;
        for (size_t i = 0; i < m_texts.size(); ++i) {
            const Text& a = m_texts[i];
            const PixelBox& f = a.frame;
            if (a.box.left < f.left - kSlack || a.box.right > f.right + kSlack || a.box.top < f.top - kSlack ||
                a.box.bottom > f.bottom + kSlack)
                Fail(a.path + " leaves", a.path + ": text " + Describe(a.box) + " leaves its box " +
                     (a.frameName.empty() ? "(unnamed)" : a.frameName) + " " + Describe(f));
            for (const auto& [slider, sliderPath] : m_sliders) {
                const PixelBox both = Intersection(a.box, Pixels(slider->GetRect()));
                if (both.right - both.left > kSlack && both.bottom - both.top > kSlack)
                    Fail(a.path + " over " + sliderPath, a.path + " " + Describe(a.box) + " is drawn over the slider " +
                                                              sliderPath + " " + Describe(Pixels(slider->GetRect())));
            }
            // A label set on its button (not a caption beside or below it)
            // must fit it.
            const glm::vec2 anchor = a.label->GetCentre();
            const LayoutRect own = a.button ? a.button->GetRect() : LayoutRect{};
            if (a.button && anchor.x >= own.left && anchor.x <= own.right && anchor.y <= own.top &&
                anchor.y >= own.bottom) {
                const PixelBox b = Pixels(a.button->GetRect());
                if (a.box.left < b.left - kSlack || a.box.right > b.right + kSlack)
                    Fail(a.path + " wider", a.path + ": text " + Describe(a.box) + " is wider than its button " +
                                                Describe(b));
            }
            // A text on a button that is not its own hides the button's
            // face, or the button hides the text.
            for (const auto& [button, buttonPath] : m_buttons) {
                if (button == a.button ||
                    std::find(a.ancestors.begin(), a.ancestors.end(), button) != a.ancestors.end())
                    continue;
                const PixelBox both = Intersection(a.box, Visible(*button));
                if (both.right - both.left > kSlack && both.bottom - both.top > kSlack)
                    Fail(a.path + " over " + buttonPath, a.path + " " + Describe(a.box) + " is drawn over the button " +
                                                             buttonPath + " " + Describe(Visible(*button)));
            }
            for (size_t j = i + 1; j < m_texts.size(); ++j) {
                const PixelBox both = Intersection(a.box, m_texts[j].box);
                if (both.right - both.left > kSlack && both.bottom - both.top > kSlack) {
                    Fail(a.path + " and " + m_texts[j].path, a.path + " " + Describe(a.box) + " and " +
                                                                  m_texts[j].path + " " + Describe(m_texts[j].box) +
                                                                  " are drawn over each other");
                    continue;
                }
                // Captions side by side or one above the other need a gap
                // to read as two.
                const PixelBox apart = Intersection(Grown(a.box, kGap), m_texts[j].box);
                if (!apart.Empty())
                    Fail(a.path + " and " + m_texts[j].path,
                         a.path + " " + Describe(a.box) + " and " + m_texts[j].path + " " + Describe(m_texts[j].box) +
                             " run into each other (less than " + std::to_string(static_cast<int>(kGap)) +
                             " px apart)");
            }
        }
    }

    static PixelBox Grown(const PixelBox& box, float by)
    {
        return {box.left - by, box.top - by, box.right + by, box.bottom + by};
    }

    // Whatever is drawn lies wholly on the surface: a row (or a scroll
    // window's visible part) that reaches past its edge is cut off.
    void CheckCuts()
    {
        constexpr float kSlack = 1.0f;
        const PixelBox surface = Surface();
        const auto cut = [&surface](const PixelBox& box) {
            return box.left < surface.left - kSlack || box.top < surface.top - kSlack ||
                   box.right > surface.right + kSlack || box.bottom > surface.bottom + kSlack;
        };
        for (const Drawn& drawn : m_drawn)
            if (cut(drawn.box))
                Fail(drawn.path + " cut", drawn.path + " " + Describe(drawn.box) + " is cut by the surface's edge " +
                                              Describe(surface));
        for (const Text& text : m_texts)
            if (cut(text.box))
                Fail(text.path + " cut", text.path + " " + Describe(text.box) + " is cut by the surface's edge " +
                                             Describe(surface));
    }

    void CheckButtons()
    {
        for (const auto& [button, path] : m_buttons) {
            // A button a scroll window shows in part is checked on the page
            // that shows it whole.
            if (!WhollyShown(*button))
                continue;
            const PixelBox box = Pixels(button->GetRect());
            // A check box drawn as a square tick box shows its own mark, and
            // a switch shows its states: either needs a caption that says
            // what it switches.
            const bool tickBox = dynamic_cast<const CheckBox*>(button) &&
                                 box.right - box.left < 1.15f * (box.bottom - box.top);
            if (tickBox || IsBareSwitch(*button)) {
                if (!HasCaption(*button, box))
                    Fail(path + " blank", path + ": the " + (tickBox ? "tick box " : "switch ") + Describe(box) +
                                              " has no caption beside it");
                continue;
            }
            if (HasIcon(*button) || ShowsSomething(*button, box))
                continue;
            Fail(path + " blank", path + ": the button " + Describe(box) + " shows neither text nor an icon");
        }
    }
    // A check box whose own texts only name its states.
    bool IsBareSwitch(const GUIElement& button) const
    {
        if (!dynamic_cast<const CheckBox*>(&button))
            return false;
        int states = 0;
        for (const Text& text : m_texts) {
            if (text.button != &button)
                continue;
            std::string plain;
            bool inTag = false;
            for (const char c : text.label->m_text) {
                if (c == '<' || c == '>')
                    inTag = c == '<';
                else if (!inTag)
                    plain += c;
            }
            if (plain != "ON" && plain != "OFF")
                return false;
            ++states;
        }
        return states > 0;
    }

    // A caption: a text in the box's row (its middle within the box's
    // height) beside it, with no other control between them, or a text of
    // the button the box sits in; a text of another button does not count.
    bool HasCaption(const GUIElement& box, const PixelBox& rect) const
    {
        const float middle = 0.5f * (rect.top + rect.bottom);
        for (const Text& text : m_texts) {
            if (text.button && text.button != &box) {
                const PixelBox holder = Pixels(text.button->GetRect());
                if (Intersection(holder, rect).Empty())
                    continue;
                return true;
            }
            if (text.button == &box)
                return IsBareSwitch(box) ? false : true;
            const float textMiddle = 0.5f * (text.box.top + text.box.bottom);
            if (textMiddle < rect.top || textMiddle > rect.bottom || std::abs(textMiddle - middle) > rect.bottom - rect.top)
                continue;
            const float from = text.box.left >= rect.right ? rect.right : text.box.right;
            const float to = text.box.left >= rect.right ? text.box.left : rect.left;
            if (!(to >= from))
                continue;
            bool between = false;
            for (const auto& [control, controlPath] : m_buttons) {
                const PixelBox c = Visible(*control);
                if (control != &box && c.left >= from - 1.0f && c.right <= to + 1.0f && c.bottom > rect.top &&
                    c.top < rect.bottom)
                    between = true;
            }
            for (const auto& [control, controlPath] : m_sliders) {
                const PixelBox c = Visible(*control);
                if (c.left >= from - 1.0f && c.right <= to + 1.0f && c.bottom > rect.top && c.top < rect.bottom)
                    between = true;
            }
            if (!between)
                return true;
        }
        return false;
    }
    bool ShowsSomething(const GUIElement& element, const PixelBox& box) const
    {
        for (size_t i = 0; i < element.GetChildCount(); ++i) {
            const GUIElement& child = *element.GetChild(i);
            if (!child.IsVisible())
                continue;
            if (HasIcon(child) && !Intersection(Pixels(child.GetRect()), box).Empty())
                return true;
            for (const Text& text : m_texts)
                if (text.label == &child && !Intersection(text.box, box).Empty())
                    return true;
            if (ShowsSomething(child, box))
                return true;
        }
        return false;
    }

    // Three values over the range: each knob must sit at its value's place
    // on the track (its left edge moves from the track's left edge to the
    // track's right edge minus the knob's width).
    void CheckSliders()
    {
        for (const auto& [element, path] : m_sliders) {
            auto* single = dynamic_cast<Slider*>(element);
            auto* twin = dynamic_cast<DoubleSlider*>(element);
            const size_t thumbs = single ? 1 : 2;
            if (element->GetChildCount() < thumbs)
                continue;
            const float minimum = single ? single->GetMinimum() : twin->GetMinimum();
            const float maximum = single ? single->GetMaximum() : twin->GetMaximum();
            if (!(maximum > minimum))
                continue;
            const float saved[2] = {single ? single->GetValue() : twin->GetLowerValue(),
                                    single ? 0.0f : twin->GetUpperValue()};
            for (const float fraction : {0.0f, 0.5f, 0.9f}) {
                const float value = minimum + fraction * (maximum - minimum);
                if (single) {
                    single->SetValue(value);
                } else {
                    twin->SetLowerValue(value);
                    twin->SetUpperValue(value);
                }
                m_root.Update(m_viewport, 0.0f, true);
                const PixelBox track = Pixels(element->GetRect());
                for (size_t t = 0; t < thumbs; ++t) {
                    const PixelBox knob = Pixels(element->GetChild(t)->GetRect());
                    const float width = knob.right - knob.left;
                    const float expected = track.left + fraction * (track.right - track.left - width);
                    if (std::abs(knob.left - expected) > 1.5f) {
                        std::ostringstream what;
                        what << path << "/" << element->GetChild(t)->GetName() << ": at value " << value
                             << " the knob's left edge is at " << knob.left << " px, not " << expected << " px";
                        Fail(path + " knob " + std::to_string(t) + " at " + std::to_string(fraction), what.str());
                    }
                }
            }
            if (single) {
                single->SetValue(saved[0]);
            } else {
                twin->SetLowerValue(saved[0]);
                twin->SetUpperValue(saved[1]);
            }
            m_root.Update(m_viewport, 0.0f, true);
        }
    }

    GUIElement& m_root;
    GUIViewport m_viewport;
    std::string m_file;
    std::vector<Text> m_texts;
    std::vector<std::pair<GUIElement*, std::string>> m_buttons;
    std::vector<std::pair<GUIElement*, std::string>> m_sliders;
    std::vector<Drawn> m_drawn;
    std::vector<std::string> m_faultKeys;
    std::vector<std::string> m_failures;
};

class MenuLayoutCheckTest;

// How one menu is built: it returns the tree's root and the surface it is
// drawn on.
struct BuiltMenu {
    GUIElement* root = nullptr;
    GUIViewport viewport;
};

// Where a menu is drawn: 0 for the head set's surfaces, else the desktop
// window that a monitor of that many pixels per inch opens, at the DPI the
// application lays its menus out with there.
struct Screen {
    const char* name;
    int density;
};

struct MenuRow {
    const char* name;
    const char* file;
    BuiltMenu (*build)(MenuLayoutCheckTest&);
    // Only in a head set (the tablet, the watch), or only on the desktop.
    enum class Where { Both, HeadSet, Desktop } where = Where::Both;
};

void PrintTo(const MenuRow& row, std::ostream* out)
{
    *out << row.name << " (" << row.file << ")";
}

void PrintTo(const Screen& screen, std::ostream* out)
{
    *out << screen.name;
}

class MenuLayoutCheckTest : public VolumeMenuTest,
                            public ::testing::WithParamInterface<std::tuple<MenuRow, Screen>> {
public:
    void SetUp() override
    {
        VolumeMenuTest::SetUp();
        if (HasFatalFailure())
            return;
        // The head set's surfaces: their sizes and 72 DPI do not depend on
        // the desktop's screen.
        if (std::get<1>(GetParam()).density == 0)
            ShowAllViews();
        m_machine->PushState<DefaultMenuState>();
    }

    // The desktop window's surface: the whole window, at the window's DPI.
    static GUIViewport DesktopSurface(int density)
    {
        const ExecutionDriver::WindowGeometry window = ExecutionDriver::ComputeWindowGeometry(0, 0, 0, 0);
        const float scale = static_cast<float>(density) / static_cast<float>(window.horizontalDensity);
        GUIViewport viewport;
        viewport.halfHeight = 1.0f;
        viewport.width = static_cast<int>(std::lround(static_cast<float>(window.width) * scale));
        viewport.height = static_cast<int>(std::lround(static_cast<float>(window.height) * scale));
        viewport.aspect = static_cast<float>(viewport.width) / static_cast<float>(viewport.height);
        const float dpi = static_cast<float>(density * 72 / 95);
        viewport.pointsPerPixelX = viewport.pointsPerPixelY = 72.0f / dpi;
        return viewport;
    }
    void TearDown() override
    {
        TaskManager::GetInstance().WaitUntilIdle();
        TaskManager::GetInstance().ProcessMainThreadTasks();
        m_tablet.reset();
        m_vrPanel.reset();
        VolumeMenuTest::TearDown();
    }

    BuiltMenu Top()
    {
        m_machine->Update(0.016f);
        return {m_machine->GetTopState()->GetGUIRoot(), m_display->GetSurface(0)};
    }
    void Library()
    {
        for (const char* name : {"Mouse brain", "Zebrafish embryo, day 3", "Cells"}) {
            const std::string path = (m_home / (std::string(name) + ".json")).string();
            std::ofstream(path) << "{}";
            IVolumeLibrary::LibraryEntry entry;
            entry.name = name;
            entry.path = path;
            entry.displayPath = "samples";
            m_core->Library().PutEntry(entry, "", false);
        }
    }
    void Action(const std::string& name)
    {
        SB::BasicEvents::GUIAction action;
        action.action = name;
        m_core->GetEventManager()->Send(action, MenuStateMachine::kMainMenuMask);
    }

    BuiltMenu MainMenu(bool grid)
    {
        Library();
        ConfigManager::SetBoolVariable("useProjectGridView", false);
        m_machine->PushStateById(MenuState::kMainMenu);
        if (grid)
            Action("icon_view");
        return Top();
    }
    BuiltMenu VolumeMenu(int channels, int frames = 1, ProjectIO::DataType type = ProjectIO::UINT8)
    {
        Open(channels, type, frames);
        PushMenu();
        return Top();
    }
    BuiltMenu Settings(const char* tab)
    {
        m_machine->PushStateById(MenuState::kSettings);
        Action(tab);
        return Top();
    }
    BuiltMenu Pushed(MenuState::StateId id, int channels)
    {
        if (channels > 0)
            Open(channels);
        m_machine->PushStateById(id);
        return Top();
    }
    BuiltMenu MeshReview()
    {
        auto& project = static_cast<LumivoxTest::MenuVolumeProject&>(Open(1));
        project.MakeMeshSet();
        for (const char* name : {"nucleus", "membrane", "vesicle 12"}) {
            auto tag = std::make_shared<MeshTag>();
            tag->name = name;
            project.GetMeshManager()->SetTag(tag);
        }
        m_machine->PushState<MeshReviewMenuState>();
        return Top();
    }
    BuiltMenu Wristwatch()
    {
        m_machine->BuildWristMenu(3, false);
        GUIElement* wrist = m_machine->GetWristMenu();
        return {wrist, m_display->GetSurface(3)};
    }
    // The VR device selector's panel along the desktop window's bottom,
    // with the open project's title and citation, as the selector fills it.
    BuiltMenu VRPanel()
    {
        m_vrPanel = GUILoader::GetInstance().LoadDOC("VRSelector.xml");
        if (auto* title = m_vrPanel ? dynamic_cast<Label*>(m_vrPanel->FindElement("ProjectTitle")) : nullptr) {
            title->m_text = "<b>Zebrafish embryo, day 3</b>\nKeller et al., Science 322 (2008)";
            title->m_style = TextEngine::GetInstance().GetStyleId("Medium");
            title->m_color.a = 200;
        }
        return {m_vrPanel.get(), m_display->GetSurface(0)};
    }

    BuiltMenu Tablet()
    {
        // The tablet's screen: 780 x 520 pixels at 72 DPI.
        m_tablet = GUILoader::GetInstance().LoadDOC("TabletMenu.xml");
        GUIViewport viewport;
        viewport.width = 780;
        viewport.height = 520;
        viewport.aspect = 780.0f / 520.0f;
        return {m_tablet.get(), viewport};
    }

    std::unique_ptr<GUIElement> m_tablet;
    std::unique_ptr<GUIElement> m_vrPanel;
};

TEST_P(MenuLayoutCheckTest, TextsButtonsAndKnobsAreDrawnWhereAUserCanReadAndUseThem)
{
    const auto& [row, screen] = GetParam();
    BuiltMenu menu = row.build(*this);
    ASSERT_NE(menu.root, nullptr) << row.file << " was not built";
    if (screen.density > 0)
        menu.viewport = DesktopSurface(screen.density);
    if (screen.density < 0) {
        menu.viewport = DesktopSurface(-screen.density);
        menu.viewport.width = menu.viewport.height * 4 / 3;
        menu.viewport.aspect = 4.0f / 3.0f;
    }
    ASSERT_GT(menu.viewport.width, 1) << row.file;
    LayoutInspector inspector(*menu.root, menu.viewport, row.file);
    const std::vector<std::string> failures = inspector.Check();
    std::string report;
    for (const std::string& failure : failures)
        report += "\n  " + failure;
    EXPECT_TRUE(failures.empty()) << failures.size() << " faults:" << report;
}

const MenuRow kMenus[] = {
    {"MainMenuList", "MainMenu.xml", [](MenuLayoutCheckTest& t) { return t.MainMenu(false); }},
    {"MainMenuGrid", "MainMenu.xml", [](MenuLayoutCheckTest& t) { return t.MainMenu(true); }},
    {"VolumeMenuOneChannel", "VolumeActionMenu.xml", [](MenuLayoutCheckTest& t) { return t.VolumeMenu(1); }},
    {"VolumeMenuThreeChannels", "VolumeActionMenu.xml", [](MenuLayoutCheckTest& t) { return t.VolumeMenu(3); }},
    {"TransferFunctionEditor", "TransferFunctionMenu.xml",
     [](MenuLayoutCheckTest& t) { return t.Pushed(MenuState::kTransferFunction, 1); }},
    {"SettingsGeneral", "ConfigMenu_General.xml",
     [](MenuLayoutCheckTest& t) { return t.Settings("button_generalTab"); }},
    {"SettingsRendering", "ConfigMenu_Octree.xml",
     [](MenuLayoutCheckTest& t) { return t.Settings("button_octreeTab"); }},
    {"SettingsVideo", "ConfigMenu_VideoCapture.xml",
     [](MenuLayoutCheckTest& t) { return t.Settings("button_captureTab"); }},
    {"SettingsAudio", "ConfigMenu_Audio.xml", [](MenuLayoutCheckTest& t) { return t.Settings("button_audioTab"); }},
    {"Help", "HelpMenu.xml", [](MenuLayoutCheckTest& t) { return t.Pushed(MenuState::kHelp, 0); }},
    {"Tablet", "TabletMenu.xml", [](MenuLayoutCheckTest& t) { return t.Tablet(); }, MenuRow::Where::HeadSet},
    {"Wristwatch", "WristMenu.xml", [](MenuLayoutCheckTest& t) { return t.Wristwatch(); }, MenuRow::Where::HeadSet},
    {"VRPanel", "VRSelector.xml", [](MenuLayoutCheckTest& t) { return t.VRPanel(); }, MenuRow::Where::Desktop},
    {"VolumeMenuTimeSeries", "VolumeActionMenu.xml", [](MenuLayoutCheckTest& t) { return t.VolumeMenu(2, 5); }},
    {"VolumeMenuFloat", "VolumeActionMenu.xml",
     [](MenuLayoutCheckTest& t) { return t.VolumeMenu(1, 1, ProjectIO::FLOAT); }},
    {"MeshReview", "MeshReviewMenu.xml", [](MenuLayoutCheckTest& t) { return t.MeshReview(); }},
    {"ColourSwitch", "ColorSwitchMenu.xml",
     [](MenuLayoutCheckTest& t) { return t.Pushed(MenuState::kColorSwitch, 2); }},
};

// The head set's surfaces; the desktop window of an ordinary monitor (the
// density a monitor without a size counts as) and of a dense one, and the
// ordinary window narrowed by the user to 4 : 3 (density below 0).
const Screen kScreens[] = {{"HeadSet", 0}, {"Desktop", 96}, {"DenseDesktop", 160}, {"NarrowWindow", -96}};

// Every menu on every surface it is shown on.
std::vector<std::tuple<MenuRow, Screen>> ShownMenus()
{
    std::vector<std::tuple<MenuRow, Screen>> shown;
    for (const MenuRow& row : kMenus) {
        for (const Screen& screen : kScreens) {
            const bool headSet = screen.density == 0;
            if ((row.where == MenuRow::Where::HeadSet && !headSet) || (row.where == MenuRow::Where::Desktop && headSet))
                continue;
            shown.emplace_back(row, screen);
        }
    }
    return shown;
}

INSTANTIATE_TEST_SUITE_P(ShippedMenus, MenuLayoutCheckTest, ::testing::ValuesIn(ShownMenus()),
                         [](const ::testing::TestParamInfo<std::tuple<MenuRow, Screen>>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

} // namespace
