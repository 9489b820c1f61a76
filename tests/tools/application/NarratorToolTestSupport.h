// Test support of the narrator tool: the application with its tool chain,
// the narrator tool in the right hand of the scripted head set, its panel
// built into the test's own hands as the menu machine would build it, and
// small narration and presentation libraries written into the test's home.
#pragma once

#include "tools/HandToolTest.h"
#include "tools/components/RadialMenuComponent.h"
#include "tools/scenetools/NarratorToolLogic.h"
#include "tools/scenetools/NarratorToolMenuHandler.h"

#include "app/core/Core.h"
#include "app/vrscene/VirtualDisplay.h"
#include "foundation/FileSystem.h"
#include "foundation/MemoryFile.h"
#include "gui/Button.h"
#include "gui/CheckBox.h"
#include "gui/GUILayout.h"
#include "gui/GUILoader.h"
#include "gui/Label.h"
#include "gui/ScrollWindow.h"
#include "libraries/NarrationLibrary.h"
#include "libraries/PresentationLibrary.h"
#include "narration/NarrationPlayer.h"
#include "narration/PresentationManager.h"
#include "render/RenderProxy.h"

#include "support/MemoryFiles.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace LumivoxTest {

// A GUI colour as an element's render proxy keeps it (linear).
inline glm::vec4 ProxyColour(const glm::vec4& colour)
{
    // A real proxy does the conversion, so expected colours take the same route as those of the
    // elements.
    SB::RenderProxy proxy;
    proxy.SetColor(colour);
    return proxy.GetColor();
}

// The accessors look their objects up at each call and do not check for null on the way. SetUp
// asserts the three components of the tool, so the tests can use them without checks of their own.
class NarratorToolTest : public HandToolTest {
protected:
    static constexpr int kRightRadialView = 5;

    void SetUp() override
    {
        HandToolTest::SetUp();
        // A failed assertion in the base returns from the base's function alone; without this
        // check the tool would be taken from an application that did not start.
        if (HasFatalFailure())
            return;
        TakeRightTool("NarratorTool");
        ASSERT_NE(Logic(), nullptr);
        ASSERT_NE(Menu(), nullptr);
        ASSERT_NE(Radial(), nullptr);
    }

    void TearDown() override
    {
        // The panel was built by the tool's handler, so it is freed while the tool and the
        // application still exist.
        m_panel.reset();
        HandToolTest::TearDown();
    }

    Core& TheCore() { return *m_app.GetCore(); }
    NarrationPlayer& Player() { return *TheCore().GetNarrationPlayer(); }
    NarrationLibrary& Narrations() { return *TheCore().GetNarrationLibrary(); }
    PresentationLibrary& Presentations() { return *TheCore().GetPresentationLibrary(); }
    NarratorToolLogic* Logic() { return RightTool()->GetComponent<NarratorToolLogic>(); }
    NarratorToolMenuHandler* Menu()
    {
        // Looked up by its base class and then cast, which gives null if the tool has another kind
        // of menu handler.
        return dynamic_cast<NarratorToolMenuHandler*>(RightTool()->GetComponent<ToolMenuHandler>());
    }
    RadialMenuComponent* Radial() { return RightTool()->GetComponent<RadialMenuComponent>(); }

    // The panel, built as the menu machine builds it.
    GUIElement* BuildPanel()
    {
        // The test owns the panel. Building again frees the former one, so pointers got from
        // Element before are no longer valid.
        m_panel = Menu()->CreateMenu();
        return m_panel.get();
    }
    template <class T = GUIElement>
    T* Element(const char* name)
    {
        return ToolMenuHandler::Find<T>(m_panel.get(), name);
    }
    void Act(const std::string& action, const std::string& argument = "", float value = 0.0f, bool checked = false,
             int cursor = 0)
    {
        // The handler is called directly and not through the event manager, so no other receiver
        // hears the action.
        Menu()->EventReceiver_OnEvent(MakeGUIAction(action, argument, value, checked, cursor));
    }
    void Press(const std::string& action, int cursor = 0)
    {
        // This is the start of a press, as a hold needs it; Act with the same action is the click
        // that ends it. Cursor 0 is the right hand, 1 the left.
        GUIPressEvent press;
        press.action = action;
        press.cursor = cursor;
        Menu()->EventReceiver_OnEvent(press);
    }

    // A narration at the top of the library's root folder.
    void AddNarration(const std::string& name, const std::vector<std::string>& projects = {}, int seconds = 1)
    {
        const SB::Path path = Narrations().CreateNarrationFile(1, name, MemoryFileOf("voice", "voice"), seconds,
                                                               projects, {}, MemoryFileOf("", "preview"));
        // An empty path means that the library wrote no file. The assertion leaves just this
        // helper, so the test itself runs on after the failure.
        ASSERT_FALSE(path.empty()) << name;
    }
    void AddFolder(const std::string& relative)
    {
        // The folder is created by its absolute path, whereas MoveNarration names its target
        // relative to the program data, beginning with "narration".
        const SB::Path folder = SB::FileSystem::GetAbsolutePath("narration/" + relative, SB::Location::ProgramData);
        ASSERT_TRUE(Narrations().CreateFolder(folder));
    }
    // Moves a narration of the top folder into a folder of the library.
    void MoveNarration(const std::string& name, const std::string& folder)
    {
        const SB::Path from = Narrations().GetPathFromFilename(name + ".vxn");
        ASSERT_TRUE(Narrations().RenameFile(from, SB::Path("narration") / folder / (name + ".vxn")));
    }
    void AddPresentation(const std::string& title, const std::vector<PresentationFile::NarrationProject>& projects = {})
    {
        ASSERT_TRUE(Presentations().CreatePresentationFile(title, "me", "", 1, projects, {}, {}));
    }

    // The rows of the list: each row's label text and top in points.
    struct Row {
        std::string text;
        float top;
        std::string action;
        std::string argument;
        bool highlighted;
        bool open;
        bool closed;
    };
    std::vector<Row> Rows()
    {
        std::vector<Row> rows;
        auto* window = Element<ScrollWindow>("recordings_scrollwindow");
        // Without the list the result is empty, so a test fails in its comparison instead of
        // crashing here.
        if (!window)
            return rows;
        // The factor scales all four components, alpha included, before the conversion. The exact
        // comparison below depends on this being the same colour and the same route as the panel's
        // highlight.
        const glm::vec4 highlight = ProxyColour(GUILoader::GetInstance().GetColorVariable("Accent") * 0.9f);
        for (size_t i = 0; i < window->GetChildCount(); ++i) {
            GUIElement* row = window->GetChild(i);
            // Zeroed, because a row may lack a label, a top anchor or a button. What is missing
            // stays empty, 0 or false.
            Row entry{};
            if (auto* label = dynamic_cast<Label*>(row->FindElement("ButtonLabel")))
                entry.text = label->m_text;
            for (const LayoutAnchor& anchor : row->GetLayoutAnchors())
                if (anchor.type == kAnchorTop)
                    entry.top = anchor.value;
            if (auto* button = dynamic_cast<Button*>(row->FindElement("Button"))) {
                entry.action = button->GetAction();
                entry.argument = button->GetArgument();
                entry.highlighted = button->GetRenderProxy().GetColor() == highlight;
            }
            // The icons are told by their presence in the row, so a row that has neither is
            // neither open nor closed.
            entry.open = row->FindElement("ButtonIconOpen") != nullptr;
            entry.closed = row->FindElement("ButtonIconClosed") != nullptr;
            rows.push_back(entry);
        }
        return rows;
    }
    std::vector<std::string> RowTexts()
    {
        std::vector<std::string> texts;
        // The order is that of the window's children, not of their positions; a test of the layout
        // has to look at top.
        for (const Row& row : Rows())
            texts.push_back(row.text);
        return texts;
    }

    std::unique_ptr<GUIElement> m_panel;
};

} // namespace LumivoxTest
