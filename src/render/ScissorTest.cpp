/*
 * Keeps a per-thread stack of nested scissor rectangles and applies its top to GL's scissor state.
 * A push stores the rectangle already cut to the enclosing one, so a pop only has to reapply the
 * new top. SaveScissor and RestoreScissor leave the stack alone and copy GL's own switch and box.
 */
#include "render/ScissorTest.h"

#include "render/GL.h"

#include <glm/vec4.hpp>

#include <algorithm>
#include <vector>

namespace SB {
namespace {

// The pushed rectangles (x, y, width, height), outermost first; the drawing
// thread's own.
thread_local std::vector<glm::ivec4> g_scissors;

} // namespace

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

void PushScissor(int x, int y, int width, int height)
{
    glm::ivec4 box(x, y, std::max(width, 0), std::max(height, 0));
    // Edges are compared, not sizes: inside (0, 0, 100, 100), a push of (80, 10, 50, 20) gets
    // right = min(130, 100) = 100 and is stored as (80, 10, 20, 20).
    if (!g_scissors.empty()) {
        const glm::ivec4& outer = g_scissors.back();
        const int left = std::max(box.x, outer.x);
        const int bottom = std::max(box.y, outer.y);
        const int right = std::min(box.x + box.z, outer.x + outer.z);
        const int top = std::min(box.y + box.w, outer.y + outer.w);
        // Rectangles that do not overlap give right < left or top < bottom; clamping to 0 makes an
        // empty box.
        box = glm::ivec4(left, bottom, std::max(right - left, 0), std::max(top - bottom, 0));
    }
    g_scissors.push_back(box);
    EnableScissorTest(box.x, box.y, box.z, box.w);
}

void PopScissor()
{
    if (!g_scissors.empty())
        g_scissors.pop_back();
    if (g_scissors.empty()) {
        DisableScissorTest();
        return;
    }
    const glm::ivec4& outer = g_scissors.back();
    EnableScissorTest(outer.x, outer.y, outer.z, outer.w);
}

SavedScissor SaveScissor()
{
    SavedScissor scissor;
    scissor.enabled = glIsEnabled(GL_SCISSOR_TEST) == GL_TRUE;
    glGetIntegerv(GL_SCISSOR_BOX, scissor.box);
    return scissor;
}

void RestoreScissor(const SavedScissor& scissor)
{
    glScissor(scissor.box[0], scissor.box[1], scissor.box[2], scissor.box[3]);
    if (scissor.enabled)
        glEnable(GL_SCISSOR_TEST);
    else
        glDisable(GL_SCISSOR_TEST);
}

} // namespace SB
