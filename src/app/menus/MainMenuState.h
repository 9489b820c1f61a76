// MainMenuState: the main menu (identifier 1), the browser of the user's
// projects library. It lists the library's folders and the projects filed in
// the folder being shown, as a scrolling list or a grid of thumbnails sorted
// by name, with an alphabet bar that scrolls to a letter; in exhibit mode
// only projects whose notes hold one of the "exhibitModeKeywords" are
// listed. A click on a project pushes the viewing state and opens the
// project into it; in comparison mode two clicks choose a main and an
// attached project that "confirm_selection" opens together.
//
// The list is rebuilt by the Update after anything marked it dirty (sorting,
// list or grid view, a folder change, a new grid width, the comparison
// actions), never inside the action itself. The alphabet bar is built by the
// first rebuild only. Thumbnails are decoded from the library's Base64 text
// on the TaskManager pool; the texture is made in the completion on the
// application thread, which does nothing once a later rebuild (or the
// menu's deletion) has deleted the tile it was started for. A thumbnail that
// is not a picture keeps the default picture and is logged.
//
// A mirror of another user's main menu (built by the machine outside its
// stack) shows the layout only: it pushes no voice grammar rule, since no
// Exit would ever pop it.
//
// Layout elements looked up (MainMenu.xml): "ScrollList" (a ScrollWindow),
// "Content" (the alphabet bar's parent), "Background" > "SortingButtons" >
// "filterContainer", "BackButton", "CurrentDirLabel", "ButtonIconCheckBox",
// "ConfirmButton", "FirstProjectButton", "SecondProjectButton",
// "FirstProjectIcon", "SecondProjectIcon". A layout that lacks one of them
// leaves that part of the menu out.
//
// Ownership: the machine owns the state; the state owns its layout and its
// two templates. Thread safety: application thread only, except the Base64
// decoding on a pool worker, which touches nothing of the state.
#pragma once

#include "app/menus/MenuState.h"

#include "gui/GUIEvents.h"

#include "foundation/BasicEvents.h"
#include "foundation/EventManager.h"

#include <glm/vec2.hpp>

#include <map>
#include <memory>
#include <string>
#include <vector>

class Label;
class ScrollWindow;

class MainMenuState : public MenuState,
                      public SB::EventReceiver<SB::BasicEvents::GUIAction>,
                      public SB::EventReceiver<GUIHoverEvent> {
public:
    // The voice grammar of the library.
    static constexpr int kGrammarRule = 1;
    // The list view's row pitch in points, and the grid's tile pitch at least.
    static constexpr float kListRowPitch = 85.0f;
    static constexpr float kGridTileSize = 200.0f;
    // A grid tile's frame, and the least width of its name strip.
    static constexpr float kGridFrameSize = 175.0f;
    // The grid scrolls freely: the smallest positive normal float, since a
    // snap interval of 0 would be read as "snap to every point".
    static constexpr float kNoSnap = 1.1754944e-38f;

    enum EntryKind : int { kProject = 1, kProjectOfType1 = 2, kFolder = 3, kSyncedFolder = 4 };

    // One row of the list.
    struct ListEntry {
        int kind = kProject;
        // The library name of a project, the last path component of a folder.
        std::string name;
        // The project file, or the folder as the library stores it.
        std::string path;
    };

    // The grid of a surface `widthPoints` wide: how many columns, their
    // pitch in points.
    struct Grid {
        int columns = 1;
        float pitch = kGridTileSize;
    };

    explicit MainMenuState(MenuStateMachine* machine);
    ~MainMenuState() override;

    void Init() override;
    // Pops the grammar rule Init pushed.
    void Exit() override;
    // Follows the grid's width, rebuilds a dirty list, moves the letter
    // highlight.
    void Update(float seconds) override;
    void OnMenuButton() override;
    bool IsMenuOpen() override { return true; }
    uint8_t GetStateId() override { return kMainMenu; }

    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action) override { RunAction(action); }
    void EventReceiver_OnEvent(const GUIHoverEvent& hover) override { OnHover(hover); }

    // A strict order: folders first, then names compared upper-cased byte by
    // byte, A to Z (sortDescending 0) or Z to A (1).
    static bool CompareEntries(const ListEntry& a, const ListEntry& b, int sortDescending);
    // The keywords of "exhibitModeKeywords": split at commas, a run of commas
    // being one separator; at least one keyword, possibly empty.
    static std::vector<std::string> SplitKeywords(const std::string& text);
    // The alphabet bar's letter a name is filed under: "#" for a digit,
    // otherwise the first byte upper-cased.
    static std::string LetterOf(const std::string& name);
    static Grid GridFor(float widthPoints);

    // Rebuilds the list now (Update does it when the list is dirty).
    void RebuildList();
    void ScrollToLetter(const std::string& letter);
    void UpdateLetterHighlight();
    void OnHover(const GUIHoverEvent& hover);
    // Pushes the viewing state and opens the library's project `name` into
    // it (through the session when one is connected).
    void OpenProject(const std::string& name);
    // Asks the user for the project file of the library's entry `name` and
    // files the entry under the chosen path.
    void RelocateProject(const std::string& name);

    // --- For the owner's checks and tests -----------------------------------
    bool IsListDirty() const { return m_listDirty; }
    const std::string& GetCurrentFolder() const { return m_currentFolder; }
    int GetSortDescending() const { return m_sortDescending; }
    bool IsComparisonMode() const { return m_comparisonMode; }
    bool IsFirstSlotActive() const { return m_firstSlotActive; }
    bool IsSecondSlotActive() const { return m_secondSlotActive; }
    const std::string& GetFirstProject() const { return m_firstProject; }
    const std::string& GetSecondProject() const { return m_secondProject; }
    const std::map<std::string, float>& GetLetterOffsets() const { return m_letterOffsets; }
    // The entries of the last rebuild, in list order (tiles made for them).
    const std::vector<ListEntry>& GetListedEntries() const { return m_listed; }
    // The letter shown highlighted; empty before the first highlight.
    const std::string& GetHighlightedLetter() const { return m_highlighted; }
    // How many thumbnails rebuilds have asked to decode, and how many
    // pictures have reached their tiles, in total.
    int GetThumbnailLoadsStarted() const { return m_thumbnailLoads; }
    int GetThumbnailsShown() const { return *m_thumbnailsShown; }

private:
    bool IsGridView() const;
    // The menu surface's width and height in points.
    glm::vec2 SurfacePoints() const;
    void EnterFolder(const std::string& name);
    void LeaveFolder();
    void ShowCurrentFolder();
    // The alphabet bar, built by the first rebuild.
    void BuildAlphabetBar();
    // A tile's thumbnail element and the library's Base64 text for it.
    struct ThumbnailLoad {
        GUIElement* thumbnail = nullptr;
        std::string entryName;
        std::string base64;
    };
    // Decodes the rebuild's thumbnails on the pool; the completion puts each
    // picture into its tile unless the tiles have gone since.
    void LoadThumbnails(std::vector<ThumbnailLoad> loads);
    // Comparison mode (select_multiple and the others).
    void ToggleComparisonMode();
    void ChooseProject(const std::string& name);
    void ConfirmSelection();
    // Marks the tile of `name` as the first or second choice; with
    // `withIcon` its picture becomes that choice's icon too.
    void MarkTile(const std::string& name, bool withIcon);
    void UnmarkTile(const std::string& name);
    void SwapChoices();
    // The tile's "Button" (named after the entry); null when not listed.
    GUIElement* FindTileButton(const std::string& name) const;
    // Either opening road: whatever the session needs first; false when the
    // session opens the projects itself.
    bool HandOpeningToSession(const std::string& first, const std::string* second);
    // Pushes the viewing state and opens `name` into its new project; false
    // when the viewing state made no project.
    bool PushViewerAndOpen(const std::string& name);

    std::string m_currentFolder;
    int m_sortDescending = 0;
    bool m_listDirty = false;
    bool m_comparisonMode = false;
    bool m_firstSlotActive = false;
    bool m_secondSlotActive = false;
    std::map<std::string, float> m_letterOffsets;
    float m_gridWidth = 0.0f;
    std::unique_ptr<GUIElement> m_tileTemplate;
    std::unique_ptr<GUIElement> m_alphabetTemplate;
    std::string m_firstProject;
    std::string m_secondProject;

    // Looked up once: the layout outlives them.
    ScrollWindow* m_scrollList = nullptr;
    bool m_alphabetBuilt = false;
    // The alphabet bar's labels by letter, and the highlighted letter.
    std::map<std::string, Label*> m_letterLabels;
    std::string m_highlighted;
    bool m_pushedGrammarRule = false;
    std::vector<ListEntry> m_listed;
    // Replaced by every rebuild: a thumbnail completion holding an expired
    // one finds its tile deleted.
    std::shared_ptr<char> m_tileGeneration;
    int m_thumbnailLoads = 0;
    // Shared with the completions, which may outlive the menu.
    std::shared_ptr<int> m_thumbnailsShown = std::make_shared<int>(0);
};
