/*
 * Shows the application's menus as curved panels around the user and on the controllers, and turns
 * controller rays into GUI cursor events. Update moves the layout, GUI code paints a panel's
 * framebuffer between Bind and UnBind, and Draw puts the textures into the scene. Draw also stores
 * the display pose and the first controller's pose, which the ray tests read afterwards.
 * GetIntersection records cursor position and visibility per view and controller; CursorMove,
 * CursorDown and CursorUp send them on as events, and DrawCursor paints them. Views 0 to 5 have
 * framebuffers, while 6 and 7 share a backdrop texture. Init must run before anything can be
 * drawn.
 */
#include "app/vrscene/VirtualDisplay.h"

#include "app/core/Core.h"

#include "render/ModelLoader.h"
#include "render/RenderQueue.h"
#include "render/SceneNode.h"
#include "render/ShaderManager.h"
#include "render/Sprite.h"
#include "render/TextEngine.h"
#include "render/Texture.h"
#include "render/TextureManager.h"

#include "foundation/Assert.h"
#include "foundation/BasicEvents.h"
#include "foundation/Camera.h"
#include "foundation/ConfigManager.h"
#include "foundation/EventManager.h"
#include "foundation/Time.h"
#include "foundation/VRWorldTransform.h"

#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <cmath>

namespace {

constexpr float kDisplayPi = 3.14159265358979f;
// A transition takes half a second.
constexpr float kTransitionRate = 2.0f;
// Draw turns elapsed time into alpha with the factor 0.002, which is 1 / 500, so the two must
// change together.
constexpr uint64_t kFadeMs = 500;
// Layout of the panels around view 0 (metres, radians).
constexpr float kToolPanelHalfHeight = 0.135f;
// Multiplies view 0's half angle, so this panel spans slightly more arc than the menu above it.
constexpr float kToolPanelAngleFactor = 1.07f;
constexpr float kWristRadius = 0.08f;
constexpr float kWristHalfHeight = 0.02f;
constexpr float kWristHalfAngle = 0.667f;
constexpr float kWristAspect = 3.5f;
constexpr int kWristHeight = 50;
constexpr float kRadialRadius = 0.8f;
constexpr float kRadialHalfHeight = 0.08f;
constexpr float kRadialHalfAngle = 0.1f;
// Square because the radial panel is square: its half arc 0.8 * 0.1 equals its half height 0.08,
// which is also why its aspect is 1.
constexpr int kRadialSize = 400;
constexpr int kMenuHeight = 1024;
constexpr float kBackdropGrey = 0.017f;
// The cursor sprite is a hundredth of the view's width (clip space is 2 wide).
constexpr float kCursorSize = 0.02f;

// Second tool panel: half height and angle factor between the normal (t = 0)
// and the dedicated (t = 1) layout.
float SecondPanelHalfHeight(float t)
{
    // Linear between the two layouts: t = 0 gives 0.4, t = 0.5 gives 0.325 and t = 1 gives 0.25.
    return 0.4f + (0.25f - 0.4f) * t;
}

// The factor applies to view 0's half angle and goes from 0.8 to 0.9, so the panel widens while
// its height shrinks. Drawing, framebuffer sizing and the ray test all take it from here and so
// agree during a transition.
float SecondPanelAngleFactor(float t)
{
    return 0.8f + (0.9f - 0.8f) * t;
}

bool IsView(int view)
{
    return view >= 0 && view < VirtualDisplay::kViewCount;
}

// Ids index the per-controller arrays. ControllerIndex gives -1 for an unknown controller, and
// this check keeps that value out of the arrays.
bool IsController(int id)
{
    return id == 0 || id == 1;
}

// The cursor's quad spans (0, 0) to (1, 1), so that its corner sits on the hit.
class UnitSprite : public SB::Sprite {
public:
    // Ignores the requested position and size. Each vertex is x, y, u, v, with v running against y
    // so that the picture stands upright.
    std::unique_ptr<float[]> MakeVertices(const glm::vec2&, const glm::vec2&, int& count) override
    {
        count = 4;
        return std::unique_ptr<float[]>(new float[16]{
            0.0f, 0.0f, 0.0f, 1.0f, // bottom left
            0.0f, 1.0f, 0.0f, 0.0f, // top left
            1.0f, 1.0f, 1.0f, 0.0f, // top right
            1.0f, 0.0f, 1.0f, 1.0f, // bottom right
        });
    }
};

} // namespace

// Both DPI values start alike; SetMode later switches m_dpi between the desktop's value and 72.
VirtualDisplay::VirtualDisplay(const glm::ivec2& dpi) : m_desktopDPI(dpi), m_dpi(dpi) {}

VirtualDisplay::~VirtualDisplay() = default;

void VirtualDisplay::Init(Core* core, SB::IMaterialFactory* materials, int columns, int rows,
                          const glm::vec2& radiusAndHalfHeight, float halfAngle, const glm::ivec2& desktopDPI)
{
    // A second call changes nothing, so size, angle and DPI are those of the first call.
    if (m_hasGraphics)
        return;
    m_core = core;
    m_size = radiusAndHalfHeight;
    m_angle = halfAngle;
    m_wristRadius = kWristRadius;
    m_wristHalfHeight = kWristHalfHeight;
    m_wristAngle = kWristHalfAngle;
    m_aspect[3] = kWristAspect;
    m_aspect[4] = 1.0f;
    m_aspect[5] = 1.0f;
    // The translation acts first, then the quarter turn, which points the panel's up axis along
    // the controller's forward -Z. The middle of the panel, (0, 0, -0.08) on its cylinder, moves
    // to (0, -0.25, -0.03) and ends at (0, -0.03, 0.25) in controller space.
    m_wristMatrix = glm::rotate(glm::mat4(1.0f), -kDisplayPi / 2.0f, glm::vec3(1, 0, 0)) *
                    glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, -0.25f, 0.05f));
    // Same turn as the wrist panel. The middle (0, 0, -0.8) moves to (0, 0.0375, 0.05) and ends at
    // (0, 0.05, -0.0375): five centimetres above the controller and slightly ahead of it.
    m_radialMatrix = glm::rotate(glm::mat4(1.0f), -kDisplayPi / 2.0f, glm::vec3(1, 0, 0)) *
                     glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 0.0375f, 0.85f));

    // -1 means that the controller has not pointed at a view yet, so its first move releases
    // nothing.
    m_lastView = {-1, -1};
    for (auto& framebuffer : m_framebuffers)
        framebuffer = std::make_unique<SB::FBO>();
    m_pressed.fill(0);
    // Cursors stay hidden until a ray test finds a hit for their view and controller.
    m_cursorHidden.fill(1);
    m_mode = kDesktopMode;
    m_desktopDPI = desktopDPI;
    m_dpi = desktopDPI;
    // Must be set before the next call, which returns at once without it, and after the
    // framebuffer objects exist, because that call initialises each of them.
    m_hasGraphics = true;
    ComputeFramebufferSizes();

    ShaderManager& shaders = ShaderManager::GetInstance();
    m_curvedProgram = shaders.GetShader("VirtualDisplay.fs", "VirtualDisplayCurved.vs", "");
    m_screenProgram = shaders.GetShader("VirtualDisplay.fs", "VirtualDisplayScreenSpace.vs", "");
    m_spriteProgram = shaders.GetShader("SpriteTextured.fs", "SpriteTextured.vs", "");
    // Both programs use the same uniform names, but a uniform's location belongs to its program,
    // so each is looked up separately and DrawView picks the matching pair.
    m_sizeUniform = m_curvedProgram->GetUniform("u_size");
    m_angleUniform = m_curvedProgram->GetUniform("u_angle");
    m_screenSizeUniform = m_screenProgram->GetUniform("u_size");
    m_screenAngleUniform = m_screenProgram->GetUniform("u_angle");

    m_sprite = std::make_unique<UnitSprite>();
    m_sprite->Build(glm::vec2(0.0f), glm::vec2(1.0f));
    // The display has no place yet; the first full Draw puts it in front of the camera.
    m_resetPending = true;
    TextureManager& textures = TextureManager::GetInstance();
    m_cursorTexture = textures.GetTexture("LaserPointer.pvr", 0);
    m_backdropTexture = textures.GetTexture("fixedRadialMenu.pvr", 0);

    m_grid.Build(columns, rows);

    // The handle hangs 0.2 below the display's lower edge plus the tool panel's half height, at
    // 0.6 of the radius. With a half height of 0.5 its y is -(0.5 + 0.135 + 0.2) = -0.835.
    const glm::vec3 handlePosition(0.0f, -(m_size.y + kToolPanelHalfHeight + 0.2f), -0.6f * m_size.x);
    m_handleLocal = glm::translate(glm::mat4(1.0f), handlePosition) *
                    glm::rotate(glm::mat4(1.0f), -0.1308997f, glm::vec3(1, 0, 0)) *
                    glm::rotate(glm::mat4(1.0f), kDisplayPi, glm::vec3(0, 1, 0));
    // Kept because Draw needs it each full frame to work back from the handle to the display's
    // pose.
    m_handleLocalInverse = glm::inverse(m_handleLocal);

    SB::ModelLoader loader;
    loader.SetMaterialFactory(materials);
    m_handleModel = loader.Load("models/VirtualDisplayHandle/handle.bdae", false);
    // The model may be absent; DrawHandle then draws nothing and the panels work without it.
    if (m_handleModel) {
        m_handleModel->UploadMeshes(true);
        // The glow starts invisible and is kept apart from the model, since DrawHandle draws it in
        // a pass with other blending.
        m_glow = m_handleModel->FindNode("glow");
        if (m_glow)
            m_glow->m_visible = false;
    }
    m_handleQueue = std::make_unique<SB::RenderQueue>();
    // Gives the panels valid places even if a Draw or a ray test comes before the first Update.
    ComputeLocalMatrices();
    // Until the menu machine first fades the menu in, it counts from now.
    m_fadeStart = GetTimeMilliseconds();
}

// --- Layout ----------------------------------------------------------------------

glm::ivec2 VirtualDisplay::ViewSize(int view) const
{
    // These are the planned sizes, known even without graphics. FramebufferSize gives the real
    // ones, which differ for view 0 on the desktop.
    return view >= 0 && view < kSurfaceCount ? m_sizes[static_cast<size_t>(view)] : glm::ivec2(0);
}

glm::ivec2 VirtualDisplay::FramebufferSize(int view) const
{
    glm::ivec2 size(0);
    if (IsView(view) && m_framebuffers[static_cast<size_t>(view)])
        m_framebuffers[static_cast<size_t>(view)]->GetSize(size.x, size.y);
    return size;
}

// Derives each surface's pixel size from its shape in space. Update calls this for each frame of a
// transition, because view 2 changes shape with m_progress, and all surfaces are initialised again
// each time.
void VirtualDisplay::ComputeFramebufferSizes()
{
    if (!m_hasGraphics)
        return;
    const float r = m_size.x, h0 = m_size.y, a0 = m_angle, t = m_progress;
    // Half the arc length, radius * angle, over the half height gives the aspect, so texels are
    // about square on the curved panel. Radius 2, half angle 0.5 and half height 0.5 give aspect 2
    // and 2048 x 1024 pixels.
    const int width0 = static_cast<int>(static_cast<float>(kMenuHeight) * r * a0 / h0);
    m_aspect[0] = r * a0 / h0;
    m_sizes[0] = {width0, kMenuHeight};

    const float aspect1 = kToolPanelAngleFactor * r * a0 / kToolPanelHalfHeight;
    m_aspect[1] = aspect1;
    // Scaling view 0's width by the same factor as the angle keeps the pixel density equal on both
    // panels. With the 2048 pixel menu above, the width is 2191 and the height 2191.36 / 7.926,
    // cut to 276.
    const float width1 = kToolPanelAngleFactor * static_cast<float>(width0);
    m_sizes[1] = {static_cast<int>(width1), static_cast<int>(width1 / aspect1)};

    // The pixel height falls from about 1.265 * 1024 = 1295 at t = 0 to 1024 at t = 1. The panel
    // itself shrinks faster, from 0.4 to 0.25, so the dedicated layout has the finer texels.
    const float s = std::sqrt(0.4f / 0.25f);
    const int height2 = static_cast<int>((s + (1.0f - s) * t) * static_cast<float>(kMenuHeight));
    const float aspect2 = SecondPanelAngleFactor(t) * r * a0 / SecondPanelHalfHeight(t);
    m_aspect[2] = aspect2;
    m_sizes[2] = {static_cast<int>(static_cast<float>(height2) * aspect2), height2};

    // Uses the stored factor, so that a width chosen through ChangeWristMenuWidthHeight survives
    // later recalculations. At factor 1 this is 50 * 3.5 = 175 pixels.
    m_sizes[3] = {static_cast<int>(static_cast<float>(kWristHeight) * kWristAspect * m_wristFactor), kWristHeight};
    m_sizes[4] = m_sizes[5] = {kRadialSize, kRadialSize};
    for (int view = 0; view < kSurfaceCount; ++view) {
        const glm::ivec2 size = m_sizes[static_cast<size_t>(view)];
        m_framebuffers[static_cast<size_t>(view)]->Init(size.x, size.y, false, true, true, false);
    }
}

void VirtualDisplay::ComputeLocalMatrices()
{
    const float t = m_progress;
    // The menu turns left by up to one radian as it gives way to the second panel; Draw lowers its
    // alpha over the same progress.
    m_local[0] = glm::rotate(glm::mat4(1.0f), t, glm::vec3(0, 1, 0));
    // Worked out in double, as the panel has always been placed.
    const double drop = 0.2 - (static_cast<double>(kToolPanelHalfHeight) + static_cast<double>(m_size.y));
    // The tilt acts first and points the panel downwards by 0.2 radians; the shift then lowers it.
    // For a half height of 0.5 the shift is 0.2 - 0.635 = -0.435.
    m_local[1] = glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, static_cast<float>(drop), 0.0f)) *
                 glm::rotate(glm::mat4(1.0f), 0.2f, glm::vec3(-1, 0, 0));
    // At t = 0 the panel stands 0.93 radians to the right at the display's middle height. At t = 1
    // it is straight ahead with its centre at 0.25 - m_size.y; as its half height is then 0.25,
    // its lower edge meets that of the menu.
    m_local[2] = glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, (0.25f - m_size.y) * t, 0.0f)) *
                 glm::rotate(glm::mat4(1.0f), -0.93f * (1.0f - t), glm::vec3(0, 1, 0));
}

void VirtualDisplay::SetMode(int mode)
{
    if (mode == m_mode)
        return;
    m_mode = mode;
    if (mode == kDesktopMode) {
        m_dpi = m_desktopDPI;
    } else {
        // On the desktop GetSurface fits view 0 to the window, so entering another mode has to
        // bring back the size computed from the panel's shape.
        ComputeFramebufferSizes();
        // At 72 DPI one point is one pixel, which makes text sizes independent of the desktop
        // monitor.
        m_dpi = glm::ivec2(72, 72);
    }
}

// Progress is never restarted here, so a transition reversed halfway runs back from where it
// stands. Framebuffers are sized again only while a transition runs; the local matrices are
// refreshed on each call.
void VirtualDisplay::Update(float seconds)
{
    if (m_transition == kToDedicated) {
        m_progress += kTransitionRate * seconds;
        // Reaching the end counts, so that half a second of frames gets there
        // however its float sum rounds.
        if (m_progress >= 1.0f) {
            m_progress = 1.0f;
            // Settling on the final state stops the resizing from the next frame on. It also makes
            // the menu count as invisible in the head set.
            m_transition = kDedicated;
        }
        ComputeFramebufferSizes();
    } else if (m_transition == kToNormal) {
        m_progress -= kTransitionRate * seconds;
        if (m_progress <= 0.0f) {
            m_progress = 0.0f;
            m_transition = kNormal;
        }
        ComputeFramebufferSizes();
    }
    ComputeLocalMatrices();
}

void VirtualDisplay::ChangeWristMenuWidthHeight(float factor)
{
    // Stored even without graphics, because ComputeFramebufferSizes reads it. Angle, aspect and
    // pixel width scale together, so the contents are not stretched: factor 2 gives 350 x 50
    // pixels on twice the arc.
    m_wristFactor = factor;
    m_aspect[3] = kWristAspect * factor;
    m_wristAngle = kWristHalfAngle * factor;
    m_wristRadius = kWristRadius;
    m_wristHalfHeight = kWristHalfHeight;
    m_sizes[3] = {static_cast<int>(static_cast<float>(kWristHeight) * kWristAspect * factor), kWristHeight};
    if (m_hasGraphics)
        m_framebuffers[3]->Init(m_sizes[3].x, m_sizes[3].y, false, true, true, false);
}

// --- Visibility --------------------------------------------------------------------

void VirtualDisplay::SetViewVisible(int view, bool visible)
{
    VXASSERT(IsView(view), "VirtualDisplay::SetViewVisible: no view %d", view);
    if (IsView(view))
        m_hidden[static_cast<size_t>(view)] = visible ? 0 : 1;
}

// Combines the hidden flag with what the view needs to appear. The wrist view needs both
// controllers, as it is worn on the first and pointed at with the second; views 4 and 6 follow the
// second controller, 5 and 7 the first.
bool VirtualDisplay::IsViewVisible(int view) const
{
    if (!IsView(view) || m_hidden[static_cast<size_t>(view)])
        return false;
    switch (view) {
    case 0: return m_transition != kDedicated || m_mode == kDesktopMode;
    case 1:
    case 2: return m_mode == kHeadSetMode;
    case 3: return m_first && m_second && m_mode == kHeadSetMode;
    case 4:
    case 6: return m_second != nullptr;
    case 5:
    case 7: return m_first != nullptr;
    default: return false;
    }
}

// Asks for a hidden view to be painted for some frames ahead of being shown. Requests do not add
// up, the longer one wins: with 3 frames left, asking for 2 leaves 3.
void VirtualDisplay::PrepareView(int view, int frames)
{
    if (view < 0 || view >= kSurfaceCount || frames <= 0)
        return;
    int& left = m_prepareFrames[static_cast<size_t>(view)];
    left = std::max(left, frames);
}

bool VirtualDisplay::IsViewPreparing(int view) const
{
    // A view that has become visible no longer counts as preparing, though its frames still run
    // down.
    return HasPreparingFrames(view) && !IsViewVisible(view);
}

bool VirtualDisplay::HasPreparingFrames(int view) const
{
    return m_hasGraphics && view >= 0 && view < kSurfaceCount && m_prepareFrames[static_cast<size_t>(view)] > 0;
}

// Belongs once at the end of a frame; a second call would use up a frame of every view's
// preparation.
void VirtualDisplay::EndPreparingFrame()
{
    for (int& left : m_prepareFrames)
        left = std::max(left - 1, 0);
}

bool VirtualDisplay::HasHandleMenu() const
{
    return IsViewVisible(3) || (!m_hidden[4] && m_second) || (!m_hidden[5] && m_first);
}

// --- Rendering into the views ---------------------------------------------------------

GUIViewport VirtualDisplay::GetSurface(int view)
{
    GUIViewport viewport;
    if (view < 0 || view >= kSurfaceCount)
        return viewport;
    // On the desktop view 0 follows the window, and is resized here when the two differ. A window
    // of zero width or height leaves the old framebuffer in place.
    if (m_hasGraphics && view == 0 && m_mode == kDesktopMode) {
        const glm::ivec2 screen(m_screen.m_framebufferWidth, m_screen.m_framebufferHeight);
        if (screen.x != 0 && screen.y != 0 && screen != FramebufferSize(0))
            m_framebuffers[0]->Init(screen.x, screen.y, false, true, true, false);
    }
    // Without graphics the planned size stands in, so that layout can still be worked out.
    const glm::ivec2 size = m_hasGraphics ? FramebufferSize(view) : ViewSize(view);
    viewport.halfHeight = 1.0f;
    viewport.width = size.x;
    viewport.height = size.y;
    viewport.aspect = size.y > 0 ? static_cast<float>(size.x) / static_cast<float>(size.y) : 1.0f;
    // At 96 DPI a pixel is 72 / 96 = 0.75 points. The lower bound of 1 keeps a zero DPI from
    // dividing by zero.
    viewport.pointsPerPixelX = 72.0f / static_cast<float>(std::max(m_dpi.x, 1));
    viewport.pointsPerPixelY = 72.0f / static_cast<float>(std::max(m_dpi.y, 1));
    return viewport;
}

SB::FBO* VirtualDisplay::GetFrameBuffer(int view)
{
    return IsView(view) ? m_framebuffers[static_cast<size_t>(view)].get() : nullptr;
}

// One view can be bound at a time, because there is a single slot for the saved target; a nested
// call is asserted and ignored. Each successful Bind needs an UnBind.
void VirtualDisplay::Bind(int view)
{
    VXASSERT(m_hasGraphics && view >= 0 && view < kSurfaceCount && m_boundView == -1,
             "VirtualDisplay::Bind: view %d cannot be bound", view);
    if (!m_hasGraphics || view < 0 || view >= kSurfaceCount || m_boundView != -1)
        return;
    SB::FrameOps::DisableFaceCulling();
    m_savedTarget = SB::FrameOps::SaveTarget();
    SB::FBO& framebuffer = *m_framebuffers[static_cast<size_t>(view)];
    framebuffer.BindWithViewport();
    // A transparent start lets the scene show through wherever the GUI paints nothing.
    SB::FrameOps::ClearColourTransparent();
    TextEngine& text = TextEngine::GetInstance();
    // The text engine is shared, so it has to be told the size and DPI of this surface before text
    // is laid out on it.
    text.SetViewportSize(FramebufferSize(view));
    text.SetDPI(m_dpi.x, m_dpi.y);
    m_boundView = view;
}

void VirtualDisplay::UnBind()
{
    if (m_boundView == -1)
        return;
    // Text has to be flushed while the view's framebuffer is still bound, or it would end up in
    // the restored target.
    TextEngine::GetInstance().Flush();
    SB::FrameOps::BindFramebuffer(0);
    SB::FrameOps::RestoreTarget(m_savedTarget);
    m_boundView = -1;
}

glm::mat4 VirtualDisplay::GetProjectionMatrix(int view) const
{
    glm::mat4 projection(1.0f);
    const glm::ivec2 size = m_hasGraphics ? FramebufferSize(view) : ViewSize(view);
    // Only x is scaled, so y spans -1 to 1 and x spans minus to plus the aspect. On 2048 x 1024
    // the factor is 0.5 and x = 2 is the right edge, the same coordinates that CursorMove sends.
    if (size.x > 0)
        projection[0][0] = static_cast<float>(size.y) / static_cast<float>(size.x);
    return projection;
}

// --- Drawing in the scene ---------------------------------------------------------------

glm::mat4 VirtualDisplay::WorldPose(const VRController& controller) const
{
    // The device's own pose: the panels hang on the controller, not on its ray.
    const glm::mat4& orientation = controller.GetOrientation();
    const glm::vec3& position = controller.GetTrackedPosition();
    SB::VRWorldTransform* world = m_core ? m_core->GetVRWorldTransform() : nullptr;
    if (!world)
        return glm::translate(glm::mat4(1.0f), position) * orientation;
    return world->ToWorldMatrixAt(orientation, position);
}

// The caller chooses program and view-projection beforehand through m_drawProgram and
// m_viewProjection, and must have bound the grid. A null texture skips the panel.
void VirtualDisplay::DrawView(int view, const glm::mat4& anchor, const glm::mat4& local, const glm::vec2& size,
                              float angle, const glm::vec4& colour, SB::Texture* texture)
{
    (void)view;
    if (!texture)
        return;
    SB::CurvedGrid::Panel panel;
    panel.worldViewProjection = m_viewProjection * anchor * local;
    panel.size = size;
    panel.angle = angle;
    panel.colour = colour;
    const bool screen = m_drawProgram == m_screenProgram;
    m_grid.Draw(*m_drawProgram, screen ? m_screenSizeUniform : m_sizeUniform,
                screen ? m_screenAngleUniform : m_angleUniform, panel, *texture);
}

void VirtualDisplay::Draw(SB::Camera* camera, bool full)
{
    if (!m_hasGraphics || !camera)
        return;
    // Stored for the wrist menu and for the ray tests, which therefore use the pose of the last
    // Draw.
    if (m_first && m_second)
        m_firstControllerPose = WorldPose(*m_first);
    SB::FrameOps::DisableFaceCulling();
    m_viewProjection = *camera->GetProjectionMatrix() * *camera->GetViewMatrix();
    m_drawProgram = m_mode == kHeadSetMode ? m_curvedProgram : m_screenProgram;
    SB::UseProgram(*m_drawProgram);
    m_grid.Bind();

    // The panels around the user, the fade and a pending reset are handled only in a full draw;
    // otherwise just the views on the controllers are drawn.
    if (full) {
        m_fadeElapsed = GetTimeMilliseconds() - m_fadeStart;
        // After 250 ms the alpha is 250 * 0.002 = 0.5, and past 500 ms it stays at 1.
        const float fade = m_fadeElapsed > kFadeMs ? 1.0f : static_cast<float>(m_fadeElapsed) * 0.002f;
        if (m_resetPending) {
            // The inverse view matrix is the camera's own pose in the world, so the display is
            // centred on the viewer. The handle is moved along at once, since the step after this
            // reads the pose back from it.
            m_displayPose = *camera->GetInverseViewMatrix();
            m_resetPending = false;
            if (m_handle) {
                m_handle->SetMatrix(m_displayPose * m_handleLocal);
                m_handle->m_enabled = true;
            }
        }
        // From here the handle leads: dragging it moves the display. An untouched handle gives
        // back the same pose, because its local matrix and the inverse cancel out.
        if (m_handle)
            m_displayPose = m_handle->GetMatrix() * m_handleLocalInverse;
        const float brightness = ConfigManager::GetFloatVariable("menuBrightness");
        // Transition and fade multiply: halfway to the dedicated layout with the fade complete,
        // the menu's alpha is 0.5.
        const glm::vec4 menuColour(brightness, brightness, brightness, (1.0f - m_progress) * fade);
        if (!m_hidden[0] && (m_transition != kDedicated || m_mode == kDesktopMode)) {
            if (m_mode == kDesktopMode && m_deferDesktopView) {
                // The menu is left to DrawDesktopOverlay, which needs the colour worked out now,
                // with this frame's fade.
                m_desktopViewPending = true;
                m_desktopViewColour = menuColour;
            } else {
                SB::FrameOps::SetBlend(SB::FrameOps::Blend::Alpha);
                DrawView(0, m_displayPose, m_local[0], m_size, m_angle, menuColour,
                         m_framebuffers[0]->GetTexture().get());
            }
        }
        // These panels keep their full alpha during a transition and follow only the fade.
        const glm::vec4 panelColour(brightness, brightness, brightness, fade);
        if (!m_hidden[1] && m_mode == kHeadSetMode)
            DrawView(1, m_displayPose, m_local[1], glm::vec2(m_size.x, kToolPanelHalfHeight),
                     kToolPanelAngleFactor * m_angle, panelColour, m_framebuffers[1]->GetTexture().get());
        if (!m_hidden[2] && m_mode == kHeadSetMode)
            DrawView(2, m_displayPose, m_local[2], glm::vec2(m_size.x, SecondPanelHalfHeight(m_progress)),
                     SecondPanelAngleFactor(m_progress) * m_angle, panelColour,
                     m_framebuffers[2]->GetTexture().get());
    }
    if (!m_hidden[3] && m_first && m_second && m_mode == kHeadSetMode) {
        const float brightness = ConfigManager::GetFloatVariable("menuBrightness");
        DrawView(3, m_firstControllerPose, m_wristMatrix, glm::vec2(m_wristRadius, m_wristHalfHeight), m_wristAngle,
                 glm::vec4(brightness, brightness, brightness, 1.0f), m_framebuffers[3]->GetTexture().get());
    }
    const glm::vec2 radialSize(kRadialRadius, kRadialHalfHeight);
    for (int view : {4, 5}) {
        const ControllerPtr& controller = view == 4 ? m_second : m_first;
        if (!m_hidden[static_cast<size_t>(view)] && controller)
            DrawView(view, WorldPose(*controller), m_radialMatrix, radialSize, kRadialHalfAngle, glm::vec4(1.0f),
                     m_framebuffers[static_cast<size_t>(view)]->GetTexture().get());
    }
    // The backdrops have the place and shape of the radial panels but no framebuffer; both use one
    // texture, darkened to grey.
    for (int view : {6, 7}) {
        const ControllerPtr& controller = view == 6 ? m_second : m_first;
        if (!m_hidden[static_cast<size_t>(view)] && controller)
            DrawView(view, WorldPose(*controller), m_radialMatrix, radialSize, kRadialHalfAngle,
                     glm::vec4(kBackdropGrey, kBackdropGrey, kBackdropGrey, 1.0f), m_backdropTexture.get());
    }
    m_grid.Unbind();
    // The handle uses its own shaders and state, so it comes after the grid is unbound.
    if (full && m_mode == kHeadSetMode)
        DrawHandle(*camera);
    // Leaves the state that the drawing after this relies on, since the panels and the glow change
    // culling, blending and depth writes.
    SB::FrameOps::SetFaceCulling(true);
    SB::FrameOps::SetBlend(SB::FrameOps::Blend::Off);
    SB::FrameOps::SetDepthTest(true);
    SB::FrameOps::SetDepthWrites(true);
}

void VirtualDisplay::DrawHandle(SB::Camera& camera)
{
    if (!m_handleModel)
        return;
    SB::FrameOps::SetFaceCulling(true);
    SB::FrameOps::SetBlend(SB::FrameOps::Blend::Off);
    SB::FrameOps::SetDepthTest(true);
    m_handleModel->m_localMatrix[0] = m_displayPose * m_handleLocal;
    // The local matrix was written directly, so the node has to be told that its derived
    // transforms are out of date.
    m_handleModel->MarkDirty();
    m_handleQueue->Add(m_handleModel.get()).Draw(camera);
    // Additive light should not hide what is drawn later, hence no depth writes. Draw turns them
    // on again afterwards.
    if (m_glow) {
        SB::FrameOps::SetFaceCulling(false);
        SB::FrameOps::SetBlend(SB::FrameOps::Blend::Additive);
        SB::FrameOps::SetDepthWrites(false);
        m_handleQueue->Add(m_glow).Draw(camera);
    }
}

// Draws the menu that Draw put aside, using the view-projection and display pose of that Draw, so
// it must follow it in the same frame.
void VirtualDisplay::DrawDesktopOverlay()
{
    if (!m_desktopViewPending)
        return;
    // Cleared before the mode check, so a menu put aside just before a mode change is dropped and
    // not shown later.
    m_desktopViewPending = false;
    if (m_mode != kDesktopMode || !m_hasGraphics)
        return;
    SB::FrameOps::DisableFaceCulling();
    // With no depth test the menu covers whatever the scene has drawn before.
    SB::FrameOps::SetDepthTest(false);
    SB::FrameOps::SetBlend(SB::FrameOps::Blend::Alpha);
    // The view holds the menu's linear colours, which the picture encodes
    // as the head set's menu pass does: a volume drawn before leaves sRGB
    // writes off, and the menu would show darker than its colours (a grey
    // of 79 as 19) only while a project is open.
    const bool sRGBWrites = SB::FrameOps::IsFramebufferSRGBEnabled();
    SB::FrameOps::EnableFramebufferSRGB(true);
    m_drawProgram = m_screenProgram;
    SB::UseProgram(*m_drawProgram);
    m_grid.Bind();
    DrawView(0, m_displayPose, m_local[0], m_size, m_angle, m_desktopViewColour, m_framebuffers[0]->GetTexture().get());
    m_grid.Unbind();
    SB::FrameOps::EnableFramebufferSRGB(sRGBWrites);
    SB::FrameOps::SetFaceCulling(true);
    SB::FrameOps::SetBlend(SB::FrameOps::Blend::Off);
    SB::FrameOps::SetDepthTest(true);
}

// --- Handle, fade, reset -----------------------------------------------------------------

void VirtualDisplay::SetHandleObject(InteractivePointPtr handle)
{
    m_handle = std::move(handle);
    if (m_handle) {
        m_handle->SetRadius(0.1f);
        // The handle cannot be grabbed until a full Draw with a pending reset has placed it, or
        // SetEnabled turns it on.
        m_handle->m_enabled = false;
    }
}

void VirtualDisplay::SetHandleObjectTransform(const glm::mat4& transform)
{
    if (m_handle)
        m_handle->SetMatrix(transform);
    // A reset still pending would make the next full Draw overwrite the pose given here.
    m_resetPending = false;
}

glm::mat4 VirtualDisplay::GetHandleObjectTransfrom() const
{
    return m_handle ? m_handle->GetMatrix() : glm::mat4(1.0f);
}

void VirtualDisplay::SetEnabled(bool enabled)
{
    m_enabled = enabled;
    if (m_handle)
        m_handle->m_enabled = enabled;
}

// Restarts the fade clock: the panels drop to alpha 0 and come back over the next 500 ms. The
// counter lets others notice that it happened.
void VirtualDisplay::TrigerFadeOut()
{
    m_fadeStart = GetTimeMilliseconds();
    ++m_fadeOuts;
}

bool VirtualDisplay::ResetPosition()
{
    // A locked location refuses the reset and also cancels one still pending. Otherwise the move
    // happens in the next full Draw, and the result tells whether it will.
    m_resetPending = !m_locationLocked;
    return m_resetPending;
}

void VirtualDisplay::SetControllers(ControllerPtr first, ControllerPtr second)
{
    m_first = std::move(first);
    m_second = std::move(second);
}

// --- Pointer -------------------------------------------------------------------------------

MenuViewIntersection VirtualDisplay::IntersectView(const glm::vec3& origin, const glm::vec3& direction,
                                                   const glm::mat4& world, float radius, float halfHeight,
                                                   float halfAngle)
{
    MenuViewIntersection miss;
    // In the panel's own space the surface is part of an upright cylinder around the y axis,
    // centred on -Z. The direction is transformed with w = 0, so the translation does not affect
    // it.
    const glm::mat4 inverse = glm::inverse(world);
    const glm::vec3 o(inverse * glm::vec4(origin, 1.0f));
    const glm::vec3 d(inverse * glm::vec4(direction, 0.0f));
    const float length = std::sqrt(d.x * d.x + d.z * d.z);
    // A ray parallel to the axis has no horizontal part and would divide by zero below; written
    // this way the test also rejects NaN.
    if (!(length > 0.0f))
        return miss;
    const float p = d.x / length, q = d.z / length;
    const float twiceDot = 2.0f * (o.z * q + o.x * p);
    const float squares = q * q + p * p;
    // Discriminant of the ray against the circle, seen from above. For origin (0, 0, 1), direction
    // (0, 0, -1) and radius 2, twiceDot is -2 and the result is 4 - 4 * (1 - 4) = 16.
    const float disc = twiceDot * twiceDot - 4.0f * squares * (o.z * o.z + o.x * o.x - radius * radius);
    if (disc < 0.0f)
        return miss;
    // Takes the larger root, the wall ahead of a viewer inside the cylinder. In the example it is
    // (4 + 2) * 0.5 = 3, reaching z = -2. Dividing by length gives the distance in units of the
    // direction passed in. It can be negative when the wall lies behind, which the callers sort
    // out.
    const float s = (std::sqrt(disc) - twiceDot) * (0.5f / squares) / length;
    const float y = o.y + d.y * s;
    if (y > halfHeight || y < -halfHeight)
        return miss;
    // The angle is 0 straight ahead on -Z and grows towards +X, so the normalised position runs
    // from -1 at the left edge to 1 at the right.
    const float angle = std::atan2(o.x + d.x * s, -(o.z + d.z * s));
    if (angle > halfAngle || angle < -halfAngle)
        return miss;
    MenuViewIntersection hit;
    hit.distance = s;
    hit.normalizedPosition = glm::vec2(angle / halfAngle, y / halfHeight);
    return hit;
}

int VirtualDisplay::ControllerIndex(const ControllerPtr& controller) const
{
    if (controller && controller == m_first)
        return 0;
    if (controller && controller == m_second)
        return 1;
    VXASSERT(false, "[VirtualDisplay] Uknown controller");
    return -1;
}

// Uses the controller's pointing ray, whereas WorldPose takes the tracked device pose. With
// allViews false only the wrist menu is tested, and the result names view 3 even on a miss.
MenuViewIntersection VirtualDisplay::GetIntersection(const ControllerPtr& controller, bool allViews)
{
    const int id = ControllerIndex(controller);
    glm::vec3 origin(0.0f);
    glm::vec3 direction(0.0f, 0.0f, -1.0f);
    if (controller) {
        SB::VRWorldTransform* world = m_core ? m_core->GetVRWorldTransform() : nullptr;
        origin = world ? world->ToWorldPoint(controller->GetPosition()) : controller->GetPosition();
        const glm::mat4 orientation = world ? world->ToWorldMatrix(controller->GetMatrix()) : controller->GetMatrix();
        // The third column is the controller's +Z axis in the world; it points along -Z.
        direction = -glm::vec3(orientation[2]);
    }
    if (allViews)
        return GetIntersection(origin, direction, id);
    MenuViewIntersection hit = IntersectView(origin, direction, m_firstControllerPose * m_wristMatrix, m_wristRadius,
                                             m_wristHalfHeight, m_wristAngle);
    if (IsController(id)) {
        m_positions[Slot(3, id)] = hit.normalizedPosition;
        m_cursorHidden[Slot(3, id)] = hit.distance == MenuViewIntersection::kMiss ? 1 : 0;
    }
    hit.view = 3;
    hit.id = id;
    return hit;
}

MenuViewIntersection VirtualDisplay::GetIntersection(const glm::vec3& origin, const glm::vec3& direction, int id)
{
    // Records position and visibility for each view it tests, not just the nearest, so several
    // panels can show a cursor for one controller.
    const auto test = [&](int view, const glm::mat4& world, float radius, float halfHeight, float halfAngle) {
        MenuViewIntersection hit = IntersectView(origin, direction, world, radius, halfHeight, halfAngle);
        hit.view = view;
        if (IsController(id)) {
            m_positions[Slot(view, id)] = hit.normalizedPosition;
            m_cursorHidden[Slot(view, id)] = hit.distance == MenuViewIntersection::kMiss ? 1 : 0;
        }
        return hit;
    };
    MenuViewIntersection result = test(1, m_displayPose * m_local[1], m_size.x, kToolPanelHalfHeight,
                                       kToolPanelAngleFactor * m_angle);
    const auto consider = [&result](const MenuViewIntersection& hit) {
        // Keeps the nearest hit in front, and replaces a result that is not in front by whatever
        // comes next. Distances 2.0, 1.5 and 1.8 leave 1.5.
        if ((hit.distance > 0.0f && hit.distance < result.distance) || result.distance <= 0.0f) {
            result = hit;
            return true;
        }
        return false;
    };
    consider(test(2, m_displayPose * m_local[2], m_size.x, SecondPanelHalfHeight(m_progress),
                  SecondPanelAngleFactor(m_progress) * m_angle));
    // Once the menu is half turned away and half faded it no longer takes the pointer.
    if (m_progress < 0.5f)
        consider(test(0, m_displayPose * m_local[0], m_size.x, m_size.y, m_angle));
    const bool wrist =
        consider(test(3, m_firstControllerPose * m_wristMatrix, m_wristRadius, m_wristHalfHeight, m_wristAngle));
    // The wrist menu is worn on the first controller: only the second points
    // at it, and its cursors on the panels behind go.
    if (wrist && IsController(id)) {
        for (int view : {0, 1, 2})
            m_cursorHidden[Slot(view, 1)] = 1;
    }
    result.id = id;
    return result;
}

void VirtualDisplay::SendButton(bool pressed, int id, int view)
{
    if (SB::EventManager* events = m_core ? m_core->GetEventManager() : nullptr)
        events->Send(SB::BasicEvents::GUICursorButtonEvent{pressed, false, id}, GetMask(view));
}

// Remembers the press per view and controller, so that ReleaseHeld can later send the matching
// release even if the ray has left the panel.
void VirtualDisplay::CursorDown(const MenuViewIntersection& hit)
{
    if (!IsController(hit.id) || !IsView(hit.view))
        return;
    SendButton(true, hit.id, hit.view);
    m_pressed[Slot(hit.view, hit.id)] = 1;
}

void VirtualDisplay::CursorUp(const MenuViewIntersection& hit)
{
    if (!IsController(hit.id) || !IsView(hit.view))
        return;
    SendButton(false, hit.id, hit.view);
    m_pressed[Slot(hit.view, hit.id)] = 0;
}

// Sends a release to each view that still holds a press from this controller, so no widget stays
// pressed when the pointer leaves.
void VirtualDisplay::ReleaseHeld(int id)
{
    for (int view = 0; view < kViewCount; ++view) {
        if (!m_pressed[Slot(view, id)])
            continue;
        SendButton(false, id, view);
        m_pressed[Slot(view, id)] = 0;
    }
}

void VirtualDisplay::CursorMove(const MenuViewIntersection& hit)
{
    const int view = hit.view, id = hit.id;
    if (!IsController(id) || !IsView(view))
        return;
    if (hit.distance > 0.0f) {
        int& last = m_lastView[static_cast<size_t>(id)];
        // Moving onto another panel ends a press begun on the old one, before the new panel gets
        // its first move event.
        if (last != -1 && last != view)
            ReleaseHeld(id);
        last = view;
        const float aspect = view < kSurfaceCount ? m_aspect[static_cast<size_t>(view)] : 1.0f;
        const glm::vec2 position = m_positions[Slot(view, id)];
        // Scales x from -1..1 to the panel's GUI coordinates: with aspect 2, a position of 0.5 is
        // sent as 1.0.
        if (SB::EventManager* events = m_core ? m_core->GetEventManager() : nullptr)
            events->Send(SB::BasicEvents::GUICursorMoveEvent{aspect * position.x, position.y, id}, GetMask(view));
    }
    if (hit.distance < 0.0f)
        ReleaseHeld(id);
}

void VirtualDisplay::ReleaseCursor(int id)
{
    if (!IsController(id))
        return;
    ReleaseHeld(id);
    // Forgetting the view makes the next move count as a first contact, not as a change of panel.
    m_lastView[static_cast<size_t>(id)] = -1;
}

void VirtualDisplay::HideCursor(int id)
{
    if (!IsController(id))
        return;
    for (int view = 0; view < kViewCount; ++view)
        m_cursorHidden[Slot(view, id)] = 1;
}

uint8_t VirtualDisplay::GetMask(int view)
{
    // The masks share no bit, so an event reaches the receivers of one view. View 2 covers three
    // bits; views from 4 on get 0.
    static constexpr uint8_t kMasks[] = {1, 2, 28, 32};
    return view >= 0 && view < 4 ? kMasks[view] : 0;
}

// Draws in clip space into whatever target is bound, so it belongs between Bind and UnBind of the
// same view.
void VirtualDisplay::DrawCursor(int view)
{
    if (!m_hasGraphics || !IsView(view) || m_mode != kHeadSetMode)
        return;
    const glm::ivec2 size = FramebufferSize(view);
    for (int id = 0; id < 2; ++id) {
        if (m_cursorHidden[Slot(view, id)])
            continue;
        SB::UseProgram(*m_spriteProgram);
        m_cursorTexture->Bind(0);
        const glm::vec2 position = m_positions[Slot(view, id)];
        // Width over height, which keeps the cursor square in pixels. On 2048 x 1024 it is 0.02
        // wide and 0.04 high in clip space, 20.48 pixels each way.
        const float height = size.y > 0 ? static_cast<float>(size.x) / static_cast<float>(size.y) : 1.0f;
        // A column-major 2D transform: the first two columns scale the unit quad, the third moves
        // its corner to the hit.
        const glm::mat3 transform(glm::vec3(kCursorSize, 0.0f, 0.0f), glm::vec3(0.0f, kCursorSize * height, 0.0f),
                                  glm::vec3(position, 1.0f));
        SB::SetUniform(m_spriteProgram->u_local2dTransform, transform);
        SB::SetUniform(m_spriteProgram->u_WVP, glm::mat4(1.0f));
        SB::SetUniform(m_spriteProgram->u_color, glm::vec4(1.0f));
        SB::SetUniform(m_spriteProgram->u_texture, 0);
        // The sprite program scales colour by its focus; 1 is the plain picture.
        SB::SetUniform(m_spriteProgram->u_focus, 1.0f);
        SB::SetUniform(m_spriteProgram->u_uv0, glm::vec2(0.0f));
        SB::SetUniform(m_spriteProgram->u_uvt, glm::vec2(1.0f));
        m_sprite->Draw(*m_spriteProgram);
    }
}
