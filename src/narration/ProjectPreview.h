// ProjectPreview: the narrations of the current presentation as scene
// panels (type 1), each showing the narration's thumbnail (mirrored, 160 by
// 90) or the default project thumbnail (106 by 106). Tapping a panel stops
// whatever plays and plays the presentation from that narration.
//
// Ownership and threads: see Preview.
#pragma once

#include "narration/Preview.h"

class ProjectPreview : public Preview {
public:
    static constexpr float kThumbnailWidth = 160.0f;
    static constexpr float kThumbnailHeight = 90.0f;
    static constexpr float kDefaultThumbnailSide = 106.0f;

    // Nothing to step through.
    void Next() override {}
    void Previous() override {}
    // Removes every panel on show, then makes one per narration.
    void Load() override;
    bool IsSlidePreview() const override { return false; }
};
