// NarratorToolMenuHandler::RebuildList: the list of the narrator panel's
// scroll window, built again from the libraries whenever it is dirty.
//
// Rows, top to bottom, 85 points apart: the narration root (the current
// folder, "narration" shown as "Narrations"), when it is open the folders
// and recordings of the current folder in the library's order (one row per
// library index; a recording replaces a folder of the same index), the
// presentations header and, when it is open, the presentations.
#include "tools/scenetools/NarratorToolMenuHandler.h"

#include "tools/Tool.h"

#include "app/core/Core.h"
#include "app/menus/MenuStateMachine.h"
#include "foundation/FileHandle.h"
#include "gui/Button.h"
#include "gui/GUILayout.h"
#include "gui/GUILoader.h"
#include "gui/Label.h"
#include "gui/ScrollWindow.h"
#include "libraries/NarrationLibrary.h"
#include "libraries/PresentationLibrary.h"
#include "libraries/VolumeLibrary.h"
#include "narration/NarrationPlayer.h"
#include "narration/PresentationManager.h"
#include "projects/VoxelProject.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <strings.h>

namespace {

constexpr const char* kListWindow = "recordings_scrollwindow";
constexpr const char* kRowButton = "Button";
constexpr const char* kRowLabel = "ButtonLabel";
constexpr const char* kIconOpen = "ButtonIconOpen";
constexpr const char* kIconClosed = "ButtonIconClosed";
constexpr const char* kListedExtension = ".vxn";
// Both kinds of leaf row, recordings and presentations, ask for this style through `plainText`;
// rows that open or close a group keep the template's style.
constexpr int kRowTextStyle = 1;
// The label of a row that opens or closes something starts right of its
// icon.
constexpr float kLabelIndent = 15.0f;
constexpr float kFolderIndent = 3.0f;
constexpr float kHighlight = 0.9f;

// Decides which of the template's two icons MakeRow leaves in the row; None loses both, as the
// recording and presentation rows need.
enum class RowIcon { None, Open, Closed };

// One row of the current folder before it is built. For a folder `name` is its path in UTF-8,
// which becomes the row's argument; for a recording it is the name without extension, used both as
// label and as argument.
struct ListEntry {
    bool folder;
    std::string name;
};

// Compares the paths as text without regard to letter case. Nothing is normalised, so the same
// folder written with a trailing slash or with ".." counts as a different one.
bool SameFolder(const SB::Path& a, const SB::Path& b)
{
    return strcasecmp(a.string().c_str(), b.string().c_str()) == 0;
}

// A missing project gives an empty name, so the names can be compared without a test for null.
std::string ProjectName(const VoxelProject* project)
{
    return project ? project->GetProjectName() : std::string();
}

// The element's anchor of that type takes the unit and value; one is added
// when it has none.
void PlaceAnchor(GUIElement& element, int type, int unit, float value)
{
    const std::vector<LayoutAnchor>& anchors = element.GetLayoutAnchors();
    const bool has = std::any_of(anchors.begin(), anchors.end(),
                                 [type](const LayoutAnchor& anchor) { return anchor.type == type; });
    if (has)
        element.SetLayoutAnchor(type, unit, value);
    else
        element.AddLayoutAnchor(type, unit, value);
}

// A row cloned from the template: its label, the icon it keeps, the
// button's action and argument, and its top at `top` points.
std::unique_ptr<GUIElement> MakeRow(const GUIElement& rowTemplate, float top, const std::string& text,
                                    bool plainText, RowIcon icon, const std::string& action,
                                    const std::string& argument)
{
    // The row is a copy of the whole template tree, so the icons and anchors removed below stay in
    // the template for the next row.
    std::unique_ptr<GUIElement> row = rowTemplate.CloneTree();
    if (auto* label = dynamic_cast<Label*>(row->FindElement(kRowLabel))) {
        label->m_text = text;
        if (plainText)
            label->m_style = kRowTextStyle;
        else
            label->m_localCodePage = true;
    }
    // The two tests are independent: Open drops the closed icon, Closed drops the open one, and
    // None passes both tests and drops both.
    if (icon != RowIcon::Open)
        row->RemoveElement(kIconOpen);
    if (icon != RowIcon::Closed)
        row->RemoveElement(kIconClosed);
    if (auto* button = dynamic_cast<Button*>(row->FindElement(kRowButton))) {
        button->SetAction(action);
        button->SetArgument(argument);
    }
    // The template's own anchors must go first; the row then hangs on left 0, right 0 and its top.
    // The second row below the root, for example, has its top at 170: the root is at 0 and the
    // first row at 85.
    row->ClearLayoutAnchors();
    row->AddLayoutAnchor(kAnchorLeft, kUnitAbs, 0.0f);
    row->AddLayoutAnchor(kAnchorTop, kUnitPt, top);
    row->AddLayoutAnchor(kAnchorRight, kUnitAbs, 0.0f);
    return row;
}

// A row that opens or closes a group: its label right of the icon, its
// button across the row (`buttonLeft` in percent, 0 for the full row).
void IndentRow(GUIElement& row, float buttonLeft)
{
    if (GUIElement* label = row.FindElement(kRowLabel))
        PlaceAnchor(*label, kAnchorLeft, kUnitRel, kLabelIndent);
    if (GUIElement* button = row.FindElement(kRowButton)) {
        if (buttonLeft > 0.0f)
            PlaceAnchor(*button, kAnchorLeft, kUnitRel, buttonLeft);
        else
            PlaceAnchor(*button, kAnchorLeft, kUnitPt, 0.0f);
        PlaceAnchor(*button, kAnchorRight, kUnitPt, 0.0f);
    }
}

void Highlight(GUIElement& row)
{
    if (GUIElement* button = row.FindElement(kRowButton))
        button->GetRenderProxy().SetColor(GUILoader::GetInstance().GetColorVariable("Accent") * kHighlight);
}

} // namespace

// One pass from top to bottom with `y` as the top of the next row. A row that is built adds 85
// points and a row that is filtered out adds nothing, so the list has no gaps.
void NarratorToolMenuHandler::RebuildList()
{
    Core* core = m_tool->m_core;
    auto* window = Find<ScrollWindow>(m_menu, kListWindow);
    // Without the window, the core or the template the present rows stay as they are, because
    // nothing has been deleted yet.
    if (!window || !core || !m_rowTemplate)
        return;
    // The window is detached before its rows are destroyed and attached again at the end, so it is
    // not registered while the rows are being replaced.
    window->Detach();
    window->DeleteChildren();

    NarrationPlayer* player = core->GetNarrationPlayer();
    NarrationLibrary* narrations = core->GetNarrationLibrary();
    const std::vector<std::string> names = player ? player->GetRecordingNames() : std::vector<std::string>();
    const std::vector<SB::Path> folders = narrations ? narrations->GetFolders() : std::vector<SB::Path>();
    const std::string current = ProjectName(core->GetCurrentProject());
    const std::string attached = ProjectName(core->GetAttachedProject());
    // One project that matches the current or the attached one is enough. A recording that
    // requires no project fails the test and is hidden by the filter.
    const auto usesOpenedProject = [&](const std::vector<std::string>& projects) {
        return std::any_of(projects.begin(), projects.end(),
                           [&](const std::string& project) { return project == current || project == attached; });
    };

    // The label shows the last part of the current folder, while the whole path travels as the
    // row's argument. A current folder "narration/demo" is shown as "demo".
    std::string rootText = SB::PathToUtf8(m_currentFolder.filename());
    if (rootText == kRootFolder) {
        rootText[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(rootText[0])));
        rootText += "s";
    }
    std::unique_ptr<GUIElement> root =
        MakeRow(*m_rowTemplate, 0.0f, rootText, false, m_narrationsExpanded ? RowIcon::Open : RowIcon::Closed,
                "narration_rootfolder", SB::PathToUtf8(m_currentFolder));
    IndentRow(*root, 0.0f);
    window->AddChild(std::move(root));
    float y = kRowPitch;

    if (m_narrationsExpanded && narrations) {
        // The map sorts the rows by library index: with a folder at index 4 and a recording at
        // index 2, the recording comes first.
        std::map<int, ListEntry> entries;
        for (const SB::Path& folder : folders)
            if (SameFolder(folder.parent_path(), m_currentFolder))
                entries[narrations->GetIndexByPath(folder)] = {true, SB::PathToUtf8(folder)};
        for (const std::string& name : names) {
            // The player's names carry no extension but the library looks up file names, so it is
            // added for the lookup. Recordings of other folders drop out at the comparison of the
            // parents.
            const SB::Path path = narrations->GetPathFromFilename(name + kListedExtension);
            if (SameFolder(path.parent_path(), m_currentFolder))
                entries[narrations->GetIndexByPath(path)] = {false, name};
        }
        for (const auto& [index, entry] : entries) {
            (void)index;
            if (entry.folder) {
                std::unique_ptr<GUIElement> row =
                    MakeRow(*m_rowTemplate, y, SB::PathToUtf8(SB::Path(entry.name).filename()), false,
                            RowIcon::Closed, "narration_subfolder", entry.name);
                IndentRow(*row, kFolderIndent);
                window->AddChild(std::move(row));
                y += kRowPitch;
                continue;
            }
            // `player` needs no test here: a recording entry comes from `names`, which is empty
            // without a player.
            if (m_filterOpenedProjects && !usesOpenedProject(player->GetRecordingRequiredProjects(entry.name)))
                continue;
            // The first recording that passes the filter triggers the default choice, but what is
            // chosen is the last of all the player's names. That one may lie in another folder,
            // and then no recording row is highlighted. `names` cannot be empty here, since this
            // entry came from it.
            if (m_selection.empty()) {
                m_selection = names.back();
                m_presentationSelected = false;
            }
            std::unique_ptr<GUIElement> row =
                MakeRow(*m_rowTemplate, y, entry.name, true, RowIcon::None, "selected_recording", entry.name);
            // A recording and a presentation may have the same name; the flag tells which of the
            // two is marked.
            if (entry.name == m_selection && !m_presentationSelected)
                Highlight(*row);
            window->AddChild(std::move(row));
            y += kRowPitch;
        }
    }

    // The header is built even when the presentations are closed, so that the group can be opened
    // again.
    std::unique_ptr<GUIElement> header =
        MakeRow(*m_rowTemplate, y, "Presentations", false,
                m_presentationsExpanded ? RowIcon::Open : RowIcon::Closed, "presentation_folder", std::string());
    IndentRow(*header, 0.0f);
    window->AddChild(std::move(header));
    y += kRowPitch;

    PresentationLibrary* presentations = core->GetPresentationLibrary();
    if (m_presentationsExpanded && presentations) {
        PresentationManager* manager = core->GetPresentationManager();
        const VolumeLibrary* volumes = core->GetVolumeLibrary();
        const std::vector<SB::Path> files = presentations->GetFiles();
        for (const SB::Path& file : files) {
            // The presentation files are read only while the filter is on, because their project
            // lists are not needed otherwise.
            if (m_filterOpenedProjects) {
                const PresentationFile presentation =
                    manager ? manager->ReadPresentationFile(file, SB::Location::ProgramData) : PresentationFile();
                const bool listed = volumes && std::any_of(presentation.projects.begin(), presentation.projects.end(),
                                                           [&](const PresentationFile::NarrationProject& project) {
                                                               // The file names its projects by hash. A hash that
                                                               // yields an empty name must not match, since
                                                               // `current` and `attached` are empty too when no
                                                               // such project is open.
                                                               const std::string name =
                                                                   volumes->GetProjectByHash(project.hash).name;
                                                               return !name.empty() &&
                                                                      (name == current || name == attached);
                                                           });
                if (!listed)
                    continue;
            }
            // The selection is still empty here only if no recording row chose one, so recordings
            // take precedence. `files` has at least this one entry, which makes back() valid.
            if (m_selection.empty()) {
                m_selection = SB::PathToUtf8(files.back().stem());
                m_presentationSelected = true;
            }
            const std::string stem = SB::PathToUtf8(file.stem());
            std::unique_ptr<GUIElement> row =
                MakeRow(*m_rowTemplate, y, stem, true, RowIcon::None, "selected_presentation", stem);
            if (stem == m_selection && m_presentationSelected)
                Highlight(*row);
            window->AddChild(std::move(row));
            y += kRowPitch;
        }
    }

    // `y` is now the top that a further row would get. With both groups closed it is 170, and the
    // length becomes 140.
    window->SetInternalLength(y - kListEndTrim);
    window->SetSnapInterval(kListSnap);
    // The mask ties the window to the panel of this tool's hand.
    if (SB::EventManager* events = core->GetEventManager())
        window->Attach(events, IsRight() ? MenuStateMachine::kRightPanelMask : MenuStateMachine::kLeftPanelMask);
}
