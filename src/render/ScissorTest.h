// The scissor test of the current framebuffer, for widgets that cut their
// content off at their own rectangle (a scroll window's list).
//
// Thread safety: the thread whose context is current.
#pragma once

namespace SB {

// Switches the scissor test on with the rectangle in framebuffer pixels of
// the target being drawn, from its bottom-left corner.
void EnableScissorTest(int x, int y, int width, int height);
void DisableScissorTest();

// Nested cuts (a list inside a list): PushScissor cuts to the rectangle
// within the one pushed before it, and PopScissor gives back the enclosing
// cut, or switches the test off after the outermost. Every push is matched
// by one pop on the same thread.
void PushScissor(int x, int y, int width, int height);
void PopScissor();

// The scissor test's switch and box, to be put back after a pass that cuts
// its own drawing and clearing (outside the pushed cuts).
struct SavedScissor {
    bool enabled = false;
    int box[4] = {0, 0, 0, 0};
};
SavedScissor SaveScissor();
void RestoreScissor(const SavedScissor& scissor);

} // namespace SB
