#include "render/ScissorTest.h"

#include "render/GL.h"

#include <algorithm>

namespace SB {

void EnableScissorTest(int x, int y, int width, int height)
{
    glEnable(GL_SCISSOR_TEST);
    // A negative size is an error to GL; an empty box cuts everything off.
    glScissor(x, y, std::max(width, 0), std::max(height, 0));
}

void DisableScissorTest()
{
    glDisable(GL_SCISSOR_TEST);
}

} // namespace SB
