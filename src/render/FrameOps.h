// The few whole-frame OpenGL steps the application's frame and its window
// driver take, kept here so that no GL call lives above the renderer: the
// context report at start-up, the default framebuffer's set-up, colour
// copies between framebuffers, the picture read-back, and the per-frame
// reset of the cached program.
//
// Thread safety: the thread whose context is current.
#pragma once

#include "foundation/Raster.h"

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace SB {

class FBO;

namespace FrameOps {

// The version and shading-language strings of the current context
// ("(none)" where the driver gives none).
std::string GLVersion();
std::string GLSLVersion();
// The three NVX memory values (dedicated, total available, current
// available, in KB); zeros, with no GL error left, where the extension is
// missing.
void QueryNVXMemory(int values[3]);

// Clear colour (0, 0, 0, 0) and clear depth 1.
void SetClearValues();
void EnableFramebufferSRGB(bool enable);
bool IsFramebufferSRGBEnabled();
// Binds the default framebuffer, sets the viewport to `size` and clears
// colour, depth and stencil to `clearColour`.
void BeginDefaultFramebuffer(const glm::ivec2& size, const glm::vec4& clearColour);
// Copies the colour of the rectangle (0, 0)-size from the framebuffer bound
// for reading into the same rectangle of `drawFramebuffer` (0: the window),
// nearest filtering.
void CopyColour(int drawFramebuffer, const glm::ivec2& size);
// The set-up of one scene target: viewport, clears, sRGB, depth test
// (less-or-equal, writes on), no blending, back faces culled; with
// `multisampled` multisampling on, else off.
void BeginSceneTarget(const glm::ivec2& size, bool multisampled);
// Level 0 of the texture bound to unit 0's 2-D target, read into a raster of
// `size` (RGBA8 or RGB8, rows padded to 4 bytes, bottom row first). When
// level 0 is not of that size the mismatch is logged and the raster is
// empty: a texture larger than the raster would overrun it.
Raster ReadBoundTexture(const glm::ivec2& size, bool withAlpha);
// The window's back buffer (the default framebuffer's) into `picture`, an
// RGBA8 raster: the rectangle (0, 0) to the raster's width and height, rows
// bottom first. Leaves the default framebuffer bound for reading.
void ReadBackBuffer(Raster& picture);
// The RGB of pixel (x, y), counted from the bottom-left corner, of the
// framebuffer bound for reading, as floats 0-1.
glm::vec3 ReadPixelRGB(int x, int y);
void DisableFaceCulling();
void DisableBlending();
void SetMultisample(bool on);
// The framebuffer bound for drawing, and binding one back (both targets).
int GetFramebufferBinding();
void BindFramebuffer(int name);
// Clears the colour of the bound framebuffer to the current clear colour.
void ClearColour();
// Makes and binds the vertex array that stays bound for the context's life:
// core profiles draw nothing without one. Freed with the context.
void BindSessionVertexArray();
// Forgets the cached current program, so the next use binds it again.
void InvalidateCachedProgram();

// --- GUI passes ---
// Drawing covers the rectangle from (0, 0) of that size of the bound target.
void SetViewport(const glm::ivec2& size);
// 2-D drawing over what is there: no culling, no depth test, blending with
// add, source alpha and one minus source alpha for colour, one and one for
// alpha.
void BeginGUIPass();
// Back to the scene's state: back faces culled, blending off, depth test on.
void EndGUIPass();
// While on, drawing writes depth only, at the nearest depth: what is drawn
// covers the area for everything drawn later.
void SetDepthOnlyAtNearest(bool on);
// A pass drawn through and over everything drawn so far (a highlight): face
// culling off, the depth test always passing, depth writes on. Returns the
// depth function in force, for EndOverlayPass.
int BeginOverlayPass();
// Back faces culled again and the saved depth function put back.
void EndOverlayPass(int depthFunction);

// The draw framebuffer and viewport, to be put back after drawing into an
// off-screen target.
struct SavedTarget {
    int framebuffer = 0;
    int viewport[4] = {0, 0, 0, 0};
};
SavedTarget SaveTarget();
void RestoreTarget(const SavedTarget& target);
// The draw and read framebuffer bindings, to be put back after a copy
// between off-screen targets.
struct SavedBindings {
    int drawFramebuffer = 0;
    int readFramebuffer = 0;
};
SavedBindings SaveBindings();
// GL_FRAMEBUFFER and GL_DRAW_FRAMEBUFFER to the saved draw binding, then
// GL_READ_FRAMEBUFFER to the saved read binding.
void RestoreBindings(const SavedBindings& bindings);
// One component (0 red, 1 green, 2 blue, 3 alpha) of level 0 of the texture
// bound to unit 0's 2-D target, as unsigned bytes with rows padded to 4
// bytes, bottom row first. `buffer` grows to (width rounded up to 4) x height
// bytes and is never shrunk, so a caller reading every frame allocates once.
// Returns the texture's size ((0, 0) and nothing read for an empty level).
glm::ivec2 ReadBoundTextureComponent(int component, std::vector<uint8_t>& buffer);
// Clears the bound target's colour to transparent black.
void ClearColourTransparent();
// Clears the bound target's colour to `colour`; the clear colour stays it.
void ClearColourTo(const glm::vec4& colour);
// Clears colour (to `colour`, which stays the clear colour), depth and
// stencil of the bound target.
void ClearAllTo(const glm::vec4& colour);
// The blending, depth-test and face-culling switches, to be put back after a
// pass that changes them.
struct SavedSwitches {
    bool blend = false;
    bool depthTest = false;
    bool faceCulling = false;
};
SavedSwitches SaveSwitches();
void RestoreSwitches(const SavedSwitches& switches);

// --- Single scene states, for drawers that switch them one by one ---
void SetFaceCulling(bool on);
void SetDepthTest(bool on);
void SetDepthWrites(bool on);
// Off; on with add and (source alpha, one minus source alpha); on with add
// and (one, one).
enum class Blend { Off, Alpha, Additive };
void SetBlend(Blend mode);
// The window depth range (glDepthRange); (1, 1) puts whatever is drawn at
// the far plane.
void SetDepthRange(float nearDepth, float farDepth);
// Waits until the GL has finished every command given so far (timings).
void Finish();

}  // namespace FrameOps
}  // namespace SB
