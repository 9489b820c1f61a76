// MeshReviewToolMenuHandler: the panel of the mesh review tool
// ("MeshReviewToolMenu.xml"): the review colour (eight colours in a 4 x 2
// grid, the eraser last), whether meshes are coloured by label, laser mode,
// and the button that begins a review: the menus above the fourth state
// close, the stored review is read again, the mesh set shows only the
// current tag and the review menu opens.
//
// Ownership: owned by its tool; the scene and the logic are its siblings.
// Thread safety: application thread only.
#pragma once

#include "tools/ToolMenuHandler.h"

class MeshReviewToolMenuHandler : public ToolMenuHandler {
public:
    static constexpr const char* kLayout = "MeshReviewToolMenu.xml";
    static constexpr const char* kColorRadio = "mesh_review_color_radio_button";
    static constexpr const char* kColorByLabel = "color_all_supervoxels";

    using ToolMenuHandler::ToolMenuHandler;

    std::unique_ptr<GUIElement> CreateMenu() override;
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action) override;

private:
    void BeginReview();
};
