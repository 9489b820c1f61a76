// SlidePreview: the supplemental library's active files as slide panels
// (type 0). Tapping a panel shows that slide on the room's screen through
// the supplemental file manager and highlights only that panel; Next and
// Previous step through the slides and the blank position after the last
// (no slide on the screen). A card file (".vxc") shows its thumbnail, which
// is written to "_vxcPreviewThumbnail.png" of the program data first.
//
// Ownership and threads: see Preview.
#pragma once

#include "narration/Preview.h"

class SlidePreview : public Preview {
public:
    // The decoded thumbnail of the last card read.
    static constexpr const char* kCardThumbnailFile = "_vxcPreviewThumbnail.png";

    // With n slides and slide index s: Next selects (s + 1) mod (n + 1),
    // Previous (n + s) mod (n + 1), position n being the blank one; the
    // position is given to the supplemental file manager and highlighted.
    void Next() override;
    void Previous() override;
    // Removes every slide panel, then makes one per active file, keeping
    // the textures when the number of slides is unchanged. A file whose
    // picture cannot be read gets an empty panel of size (0, 0), logged.
    void Load() override;
    bool IsSlidePreview() const override { return true; }

private:
    void Step(bool forward);
};
