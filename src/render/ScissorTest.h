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

} // namespace SB
