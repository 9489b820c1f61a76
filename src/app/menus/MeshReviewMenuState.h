// MeshReviewMenuState: the list of the open project's mesh tags during a
// mesh review, with each tag's grade, how many are reviewed, sorting by name
// or by status, and a row press that makes the tag the current mesh. The
// mesh review tool's menu pushes it when a review begins; the volume action
// menu pushes it over itself when it opens during a review. It is not
// mirrored (identifier 0).
//
// The list shows a copy of the tag map taken in Init: it shares the tags
// with the mesh manager, so every rebuild shows the grades as they are then
// ("meshReview_update", sent by the review tool, asks for one), but tags
// added or removed later appear only when the menu is pushed again. The
// rebuild happens at the next Update, never inside an event (a row's own
// press must not delete the row that sent it).
//
// "MeshReviewMenu.xml" holds "ScrollList" (a ScrollWindow), "ProgressLabel"
// and the two column headers "TextName" and "TextType" (Labels that sort
// when pressed, "sort_name" and "sort_type"), and the return button
// ("meshReview_return"). Each row is a clone of
// "MeshReviewButtonTemplate.xml": "icon1", "Button", "ButtonLabel" and
// "ButtonStatusLabel". An element the layout lacks is skipped.
//
// The menu button closes this menu and, when it lies below, the volume
// action menu.
//
// Ownership and thread safety: those of MenuState; the state owns its row
// template and shares the mesh set and the tags with the project.
#pragma once

#include "app/menus/MenuState.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class MeshSet;
struct MeshTag;

class MeshReviewMenuState : public MenuState, public SB::EventReceiver<SB::BasicEvents::GUIAction> {
public:
    static constexpr const char* kLayoutFile = "MeshReviewMenu.xml";
    static constexpr const char* kButtonTemplateFile = "MeshReviewButtonTemplate.xml";
    static constexpr const char* kIconTexture = "someMeshIcon.pvr";
    // Rows are this many points apart and the list snaps to whole rows.
    static constexpr float kRowPoints = 60.0f;
    static constexpr float kRowHeight = 0.15f;
    // A name wider than the first is cut until, with its ellipsis, it is
    // narrower than the second (pixels of the "Large" style).
    static constexpr int kNameWidth = 540;
    static constexpr int kShortNameWidth = 510;
    // The text styles of the rows and the headers.
    static constexpr int kRowStyle = 1;
    static constexpr int kHeaderStyle = 3;

    enum SortColumn : int32_t { kByName = 0, kByStatus = 1 };
    enum SortDirection : int32_t { kAscending = 0, kDescending = 1 };

    // One row of the list.
    struct Entry {
        std::string name;
        std::string status;
    };

    explicit MeshReviewMenuState(MenuStateMachine* machine);
    ~MeshReviewMenuState() override;

    void Init() override;
    // Rebuilds the list when asked to.
    void Update(float seconds) override;
    void OnMenuButton() override;
    bool IsMenuOpen() override { return true; }

    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action) override { RunAction(action); }

    void BuildList();
    // The name as a row shows it, measured in the "Large" style.
    std::string ShortenName(const std::string& name) const;
    // The same with any measure of a text's width in pixels. Whole UTF-8
    // characters are removed.
    static std::string ShortenName(const std::string& name, const std::function<int(const std::string&)>& width);
    // "Unreviewed", "Good" or "Bad"; "" for a grade outside 0 to 2.
    static const char* StatusText(int32_t grade);
    // Names compare as upper case, letter by letter, in the current locale;
    // statuses as bytes. Equal keys keep no defined order.
    static void SortEntries(std::vector<Entry>& entries, int32_t column, int32_t direction);

    int32_t GetSortColumn() const { return m_sortColumn; }
    int32_t GetSortDirection() const { return m_sortDirection; }
    bool IsRefreshPending() const { return m_refresh; }
    const std::map<std::string, std::shared_ptr<MeshTag>>& GetTags() const { return m_tags; }

private:
    void SelectTag(const SB::BasicEvents::GUIAction& action);
    void SortBy(int32_t column);
    // One row for entry `index`, cloned from the template.
    std::unique_ptr<GUIElement> MakeRow(const Entry& entry, size_t index, const std::string& currentMesh) const;
    void ShowHeaders();

    bool m_refresh = false;
    int m_largeStyle = 0;
    int32_t m_sortDirection = kAscending;
    int32_t m_sortColumn = kByName;
    std::shared_ptr<MeshSet> m_meshSet;
    std::map<std::string, std::shared_ptr<MeshTag>> m_tags;
    std::unique_ptr<GUIElement> m_buttonTemplate;
};
