/*
 * Gives menu views their framebuffers and, in the desktop mode, lays view 0 over the window.
 * InitGraphics has to run before anything can be bound or drawn. For a view, GetSurface supplies
 * the layout viewport, Bind and UnBind enclose the rendering, and GetProjectionMatrix supplies the
 * matching transform. Draw only notes that the overlay is wanted; DrawDesktopOverlay paints it
 * later. Mode, hidden flags, transition state and controllers together decide which views are
 * visible.
 */
#include "app/VirtualDisplay.h"

#include "gui/GUIElement.h"
#include "gui/GUIRendering.h"

#include "render/FrameOps.h"
#include "render/Material.h"
#include "render/TextEngine.h"
#include "render/Texture.h"

#include "foundation/Assert.h"

#include <algorithm>
#include <cmath>

namespace {

// The head set's display sizes with the radius, half height and half angle
// the application core gives (1.175, 0.4, 0.5) and no transition.
constexpr glm::ivec2 kHeadSetSizes[VirtualDisplay::kSurfaceCount] = {
    {1503, 1024}, {1608, 345}, {1521, 1295}, {175, 50}, {400, 400}, {400, 400}};
constexpr float kWristHeight = 50.0f;
constexpr float kWristAspect = 3.5f;
// A transition takes half a second.
constexpr float kTransitionRate = 2.0f;

// Covers views 6 and 7 too, which have no framebuffer; code that indexes m_surfaces must test
// against kSurfaceCount instead.
bool IsView(int view)
{
    return view >= 0 && view < VirtualDisplay::kViewCount;
}

} // namespace

VirtualDisplay::VirtualDisplay(const glm::ivec2& dpi) : m_desktopDPI(dpi), m_dpi(dpi) {}

// Defined here because the header only forward-declares GUIElement, and the unique_ptr needs the
// complete type to delete it.
VirtualDisplay::~VirtualDisplay() = default;

void VirtualDisplay::InitGraphics()
{
    if (m_hasGraphics)
        return;
    for (int view = 0; view < kSurfaceCount; ++view) {
        // A framebuffer needs at least one pixel each way; a tiny wrist factor can truncate the
        // width to 0.
        const glm::ivec2 size = SizeOf(view);
        m_surfaces[static_cast<size_t>(view)].Init(std::max(size.x, 1), std::max(size.y, 1), false, true, true,
                                                   false);
    }
    // View 0 over the window: texture (0, 0) is the framebuffer's lower-left
    // corner, the sprite's top-left one, so the window is flipped.
    m_overlay = std::make_unique<GUIElement>();
    SB::RenderProxy proxy = MakeGUISpriteProxy();
    std::shared_ptr<SB::Material> material = MakeGUIMaterial("SpriteTextured", "VirtualDisplayOverlay");
    material->AddTexture(m_surfaces[0].GetTexture());
    proxy.SetMaterial(std::move(material));
    proxy.SetUV0(0.0f, 1.0f);
    proxy.SetUVT(1.0f, -1.0f);
    m_overlay->SetRenderProxy(proxy);
    // All four edges are anchored at distance 0, so the overlay fills whatever viewport it is
    // updated with.
    for (int edge : {kAnchorTop, kAnchorLeft, kAnchorRight, kAnchorBottom})
        m_overlay->AddLayoutAnchor(edge, kUnitAbs, 0.0f);
    m_hasGraphics = true;
}

void VirtualDisplay::SetMode(int mode)
{
    if (mode == m_mode)
        return;
    m_mode = mode;
    // The desktop DPI is kept apart in m_desktopDPI so that it can be restored after a spell in
    // the head set's mode.
    m_dpi = mode == kDesktopMode ? m_desktopDPI : glm::ivec2(72, 72);
    // Only this direction resizes at once; in the desktop mode GetSurface fits view 0 to the
    // window when it is next asked.
    if (mode == kHeadSetMode && m_hasGraphics) {
        for (int view = 0; view < kSurfaceCount; ++view)
            ResizeSurface(view);
    }
}

void VirtualDisplay::Update(float seconds)
{
    if (m_transition == kToDedicated) {
        // Progress runs from 0 to 1 at 2 per second, so a step of 0.1 s adds 0.2. Starting a
        // transition does not reset it: turning back at 0.6 takes about 0.3 s.
        m_transitionProgress += kTransitionRate * seconds;
        // Clamped before the state settles, so the way back starts from exactly 1.
        if (m_transitionProgress > 1.0f) {
            m_transitionProgress = 1.0f;
            m_transition = kDedicated;
        }
    } else if (m_transition == kToNormal) {
        m_transitionProgress -= kTransitionRate * seconds;
        if (m_transitionProgress < 0.0f) {
            m_transitionProgress = 0.0f;
            m_transition = kNormal;
        }
    }
}

void VirtualDisplay::SetViewVisible(int view, bool visible)
{
    VXASSERT(IsView(view), "VirtualDisplay::SetViewVisible: no view %d", view);
    if (IsView(view))
        m_hidden[static_cast<size_t>(view)] = !visible;
}

bool VirtualDisplay::IsViewVisible(int view) const
{
    if (!IsView(view) || m_hidden[static_cast<size_t>(view)])
        return false;
    switch (view) {
    // View 0 stays visible while the transition to dedicated is still running and goes only once
    // it has settled.
    case 0: return m_transition != kDedicated || m_mode == kDesktopMode;
    case 1:
    case 2: return m_mode == kHeadSetMode;
    case 3: return m_firstController && m_secondController && m_mode == kHeadSetMode;
    case 4:
    case 6: return m_secondController != nullptr;
    case 5:
    case 7: return m_firstController != nullptr;
    default: return false;
    }
}

bool VirtualDisplay::HasHandleMenu() const
{
    // Views 4 and 5 follow the same rule as in IsViewVisible; 6 and 7 do not count.
    return IsViewVisible(3) || (!m_hidden[4] && m_secondController) || (!m_hidden[5] && m_firstController);
}

glm::ivec2 VirtualDisplay::SizeOf(int view) const
{
    // A window without a framebuffer size, such as 0 by 0 before SetScreenSize, falls through to
    // the head set's size.
    if (view == 0 && m_mode == kDesktopMode && m_screen.m_framebufferWidth > 0 && m_screen.m_framebufferHeight > 0)
        return {m_screen.m_framebufferWidth, m_screen.m_framebufferHeight};
    // With factor 1 this is 50 x 3.5 = 175 by 50, the table's entry; factor 2 gives 350 by 50.
    if (view == 3)
        return {static_cast<int>(kWristHeight * kWristAspect * m_wristFactor), static_cast<int>(kWristHeight)};
    return kHeadSetSizes[view];
}

void VirtualDisplay::ResizeSurface(int view)
{
    const glm::ivec2 size = SizeOf(view);
    int width = 0, height = 0;
    SB::FBO& surface = m_surfaces[static_cast<size_t>(view)];
    surface.GetSize(width, height);
    // Resizes only on a real change, since GetSurface comes through here on each desktop call for
    // view 0. An empty size leaves the framebuffer as it was.
    if (size.x > 0 && size.y > 0 && (width != size.x || height != size.y))
        surface.Resize(size.x, size.y);
}

GUIViewport VirtualDisplay::GetSurface(int view)
{
    GUIViewport viewport;
    if (view < 0 || view >= kSurfaceCount)
        return viewport;
    glm::ivec2 size = SizeOf(view);
    if (m_hasGraphics) {
        // Call GetSurface before Bind: this may resize the framebuffer, and Bind takes the size as
        // it finds it.
        if (view == 0 && m_mode == kDesktopMode)
            ResizeSurface(0);
        m_surfaces[static_cast<size_t>(view)].GetSize(size.x, size.y);
    }
    viewport.width = size.x;
    viewport.height = size.y;
    viewport.aspect = size.y > 0 ? static_cast<float>(size.x) / static_cast<float>(size.y) : 1.0f;
    // A point is 1/72 inch, so 72 DPI gives 1 point per pixel and 144 DPI gives 0.5.
    viewport.pointsPerPixelX = 72.0f / static_cast<float>(std::max(m_dpi.x, 1));
    viewport.pointsPerPixelY = 72.0f / static_cast<float>(std::max(m_dpi.y, 1));
    return viewport;
}

SB::FBO* VirtualDisplay::GetFrameBuffer(int view)
{
    return view >= 0 && view < kSurfaceCount ? &m_surfaces[static_cast<size_t>(view)] : nullptr;
}

void VirtualDisplay::Bind(int view)
{
    // One view at a time: a second Bind would overwrite m_savedTarget and lose the target to
    // return to.
    VXASSERT(m_hasGraphics && view >= 0 && view < kSurfaceCount && m_boundView == -1,
             "VirtualDisplay::Bind: view %d cannot be bound", view);
    if (!m_hasGraphics || view < 0 || view >= kSurfaceCount || m_boundView != -1)
        return;
    m_savedTarget = SB::FrameOps::SaveTarget();
    SB::FBO& surface = m_surfaces[static_cast<size_t>(view)];
    surface.BindWithViewport();
    SB::FrameOps::ClearColourTransparent();
    int width = 0, height = 0;
    surface.GetSize(width, height);
    TextEngine& text = TextEngine::GetInstance();
    text.SetViewportSize(glm::ivec2(width, height));
    text.SetDPI(m_dpi.x, m_dpi.y);
    m_boundView = view;
}

void VirtualDisplay::UnBind()
{
    if (m_boundView == -1)
        return;
    // Flushed while the view's framebuffer is still bound, so that its text does not end up in the
    // restored target.
    TextEngine::GetInstance().Flush();
    SB::FrameOps::RestoreTarget(m_savedTarget);
    m_boundView = -1;
}

glm::mat4 VirtualDisplay::GetProjectionMatrix(int view) const
{
    glm::mat4 projection(1.0f);
    if (view < 0 || view >= kSurfaceCount)
        return projection;
    glm::ivec2 size = SizeOf(view);
    if (m_hasGraphics)
        m_surfaces[static_cast<size_t>(view)].GetSize(size.x, size.y);
    // Scales x by height over width so that units are equally long both ways: 400 by 200 gives
    // 0.5. Uses the framebuffer's real size once there is one.
    if (size.x > 0)
        projection[0][0] = static_cast<float>(size.y) / static_cast<float>(size.x);
    return projection;
}

void VirtualDisplay::Draw(SB::Camera* camera, bool full)
{
    (void)camera;
    // m_hasGraphics also guarantees that m_overlay exists when DrawDesktopOverlay uses it.
    if (full && m_hasGraphics && m_mode == kDesktopMode && IsViewVisible(0))
        m_overlayPending = true;
}

void VirtualDisplay::DrawDesktopOverlay()
{
    if (!m_overlayPending)
        return;
    // Cleared first, so each request is painted once, however many full Draws came before it.
    m_overlayPending = false;
    GUIViewport viewport = GetSurface(0);
    m_overlay->Update(viewport, 0.0f, false);
    SB::FrameOps::BeginGUIPass();
    m_overlay->Draw(GetProjectionMatrix(0), false);
    SB::FrameOps::EndGUIPass();
}

uint8_t VirtualDisplay::GetMask(int view)
{
    // Separate bits per view, fit for combining: 28 is 4 + 8 + 16, so view 2 holds three of them.
    static constexpr uint8_t kMasks[] = {1, 2, 28, 32};
    return view >= 0 && view < 4 ? kMasks[view] : 0;
}

void VirtualDisplay::SetHandleObject(InteractivePointPtr handle)
{
    m_handle = std::move(handle);
    if (m_handle) {
        m_handle->SetRadius(0.1f);
        // A new handle starts disabled whatever m_enabled holds; SetEnabled has to follow to
        // switch it on.
        m_handle->m_enabled = false;
    }
}

void VirtualDisplay::SetHandleObjectTransform(const glm::mat4& transform)
{
    if (m_handle)
        m_handle->SetMatrix(transform);
}

glm::mat4 VirtualDisplay::GetHandleObjectTransfrom() const
{
    // Identity while there is no handle.
    return m_handle ? m_handle->GetMatrix() : glm::mat4(1.0f);
}

void VirtualDisplay::SetEnabled(bool enabled)
{
    m_enabled = enabled;
    if (m_handle)
        m_handle->m_enabled = enabled;
}

void VirtualDisplay::ChangeWristMenuWidthHeight(float factor)
{
    m_wristFactor = factor;
    // Before InitGraphics the factor is only stored; SizeOf applies it when the framebuffer is
    // created.
    if (m_hasGraphics)
        ResizeSurface(3);
}

float VirtualDisplay::GetIntersection(const glm::vec3& origin, const glm::vec3& direction, int hand) const
{
    (void)origin;
    (void)direction;
    (void)hand;
    // Negative, so it cannot be mistaken for a distance along the ray.
    return -1.0f;
}

void VirtualDisplay::SetControllers(std::shared_ptr<RemoteController> first, std::shared_ptr<RemoteController> second)
{
    // Views 3 to 7 depend on these pointers, so passing null hides the views that need that
    // controller.
    m_firstController = std::move(first);
    m_secondController = std::move(second);
}
