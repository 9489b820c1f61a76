// MeshSelectorToolMenuHandler: the panel of the mesh selector tool
// ("MeshSelectorToolMenu.xml"): whether a mesh with several tags takes the
// lowest or the highest of its tag opacities, and a scrolling list with one
// opacity slider for all surfaces and one per tag of the current project
// (items from "MeshSelectorItemTemplate.xml"). While a slider is dragged
// everything of the tool panel but that slider's item is hidden, so that the
// meshes behind it can be watched; the drag's final event stores the tag
// opacity, asks the other hand's list to rebuild and records the world-state
// key frame that covers the current time again.
//
// The opacities, their storage and their sharing with a session belong to
// the project's mesh manager; the handler only reads and sets them.
//
// Ownership: owned by its tool; the panel belongs to the menu machine (see
// ToolMenuHandler). Thread safety: application thread only.
#pragma once

#include "tools/ToolMenuHandler.h"

#include <glm/vec4.hpp>

#include <string>

class MeshSelectorToolMenuHandler : public ToolMenuHandler {
public:
    static constexpr const char* kLayout = "MeshSelectorToolMenu.xml";
    static constexpr const char* kItemLayout = "MeshSelectorItemTemplate.xml";
    static constexpr const char* kPrecedenceRadio = "mesh_opacity_radio_button";
    static constexpr const char* kSelectorBackground = "mesh_selector_background";
    static constexpr const char* kTagsBackground = "mesh_tags_background";
    static constexpr const char* kScrollWindow = "mesh_tags_scrollwindow";
    static constexpr const char* kItemRoot = "item_root";
    static constexpr const char* kTagNumber = "tag_number";
    static constexpr const char* kTagName = "tag_name";
    static constexpr const char* kOpacityValue = "opacity_value";
    static constexpr const char* kOpacitySlider = "mesh_tag_opacity_slider";
    // The list key of the global surface opacity; every other key is a tag.
    static constexpr const char* kAllSurfacesKey = "<b>All Surfaces</b>";
    // Points between the tops of two list items.
    static constexpr float kItemPitch = 165.0f;
    static constexpr float kScrollFactor = 0.3f;
    static constexpr const char* kHighestSetting = "useHighestMeshTagOpacity";

    using ToolMenuHandler::ToolMenuHandler;
    ~MeshSelectorToolMenuHandler() override;

    std::unique_ptr<GUIElement> CreateMenu() override;
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action) override;
    // "wrist_selection_action" comes on the wrist menu's channel.
    bool ListensToWristMenu() override { return true; }
    void Update(float seconds) override;

    // The list again from the current project's opacities (emptied without
    // one), attached for this hand's panel.
    void RebuildTagList();
    // Hides everything of the tool panel but the item of `key` (on), or
    // shows it all again.
    void FocusTagItem(const std::string& key, bool on);
    // Asks the other hand's list to rebuild in the next frame.
    void MarkOtherHandListDirty();

    // The percentage as the labels show it: "50%" for 0.5.
    static std::string PercentText(float percent);

private:
    void OnOpacity(const SB::BasicEvents::GUIAction& action);

    bool m_builtWithoutProject = false;
    // The colours of the tool menu's elements that focusing makes clear,
    // taken when the focus begins.
    bool m_focused = false;
    glm::vec4 m_menuColour{0.0f};
    glm::vec4 m_handPanelColour{0.0f};
};
