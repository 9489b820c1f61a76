/*
 * Renders timed text lines, a status panel and a fade veil as textured quads held in front of the
 * viewer. The Show calls turn text into one label texture and, for messages and warnings, open a
 * time window that later frames test against the clock. PreDrawGUI draws the layout into a private
 * framebuffer, and Draw then places the line, the warning icon and that framebuffer's picture for
 * one eye. Init must come before drawing, and PreDrawGUI before the frame's Draw calls; DrawFade
 * needs neither of the other two passes.
 */
#include "app/hud/HUD.h"

#include "app/core/Core.h"

#include "gui/GUIElement.h"
#include "gui/GUILoader.h"

#include "render/FrameOps.h"
#include "render/GeometryRenderer.h"
#include "render/LabelTextureFactory.h"
#include "render/TextEngine.h"
#include "render/Texture.h"
#include "render/TextureManager.h"
#include "foundation/Camera.h"
#include "foundation/Time.h"
#include "foundation/VRWorldTransform.h"
#include "multiplayer/MultiplayerClient.h"

#include <glm/mat4x4.hpp>

#include <algorithm>

namespace {

// The text line's label: white "Large" text with a margin of 10 pixels.
constexpr const char* kLineStyle = "Large";
// Added once to the width and once to the height, so it holds both opposite margins: text measured
// at 200 x 30 gets a label of 220 x 50.
constexpr int kLineMargin = 20;
const glm::vec4 kLineTextColour(255.0f, 255.0f, 255.0f, 255.0f);
const glm::vec4 kMessageBackground(0.2f, 0.4f, 0.5f, 0.2f);
const glm::vec4 kWarningBackground(0.235f, 0.0f, 0.0f, 0.1f);
// Metres per pixel of the line, and its distance in front of the viewer.
constexpr float kLineScale = 0.0005f;
constexpr float kLineDistance = 0.5f;
const glm::ivec4 kLineColour(60, 0, 0, 100);

// The panel: half width, half height, distance; the large one on the
// virtual display.
const glm::vec3 kPanel(0.065f, 0.05f, 0.1f);
// Five times the size at seven times the distance: half width over distance falls from 0.65 to
// about 0.46, so the large panel covers a smaller angle than the small one.
const glm::vec3 kLargePanel(0.325f, 0.25f, 0.7f);
// The bars' tops on the large panel, in percent.
constexpr float kLargeProgressBarTop = 50.0f;
constexpr float kLargeProgressOverlayTop = 49.0f;

// Half width, half height and distance of the veil. The half sizes are three times the distance,
// so it reaches about 71 degrees to either side of the view's centre.
const glm::vec3 kVeil(0.3f, 0.3f, 0.1f);

// The corner at offsets `offset` along the columns of `axes`, from `origin`
// (the columns point away from the view, hence the minus).
glm::vec3 Corner(const glm::vec3& origin, const glm::mat4& axes, const glm::vec3& offset)
{
    // With identity axes and origin 0, the offset (0.065, 0.05, 0.1) lands at (-0.065, -0.05,
    // -0.1): a positive distance goes forward along -z, and positive x and y go against their
    // columns too.
    return origin - (offset.x * glm::vec3(axes[0]) + offset.y * glm::vec3(axes[1]) + offset.z * glm::vec3(axes[2]));
}

// One quad as its three corners, the fourth implied.
void AddQuad(GeometryRenderer& renderer, const glm::vec3& origin, const glm::mat4& axes, const glm::vec3 corners[3],
             const glm::ivec4& colour)
{
    // Corner 0 must share an edge with both others, which makes the fourth corner 1 + corner 2 -
    // corner 0. The caller commits the quad afterwards, with its texture set by then.
    for (int i = 0; i < 3; ++i)
        renderer.AddVertex(Corner(origin, axes, corners[i]), 0.0f, colour);
}

} // namespace

int32_t HUD::ProcessClock()
{
    // Set on the first call, which therefore returns about 0. The 32-bit result turns negative
    // after just under 25 days, which is why IsOpen subtracts unsigned values.
    static const uint64_t start = GetTimeMilliseconds();
    return static_cast<int32_t>(static_cast<uint32_t>(GetTimeMilliseconds() - start));
}

HUD::HUD(Core* core, Clock clock) : m_core(core), m_clock(clock ? std::move(clock) : Clock(&HUD::ProcessClock))
{
    m_warningStart = m_clock();
    m_messageStart = m_warningStart;
}

HUD::~HUD() = default;

void HUD::Init(const glm::ivec2& frameBufferSize, const glm::ivec2& dpi)
{
    m_frameBuffer.Init(frameBufferSize.x, frameBufferSize.y, false, true, true, true);
    m_veilTexture = SB::Texture::Create();
    m_warningIcon = TextureManager::GetInstance().GetTexture(kWarningIconFile, 1);
    m_panel = GUILoader::GetInstance().LoadDOC(kLayoutFile);
    m_dpi = dpi;
    SetVisible("MicOffIcon", false);
    SetVisible("ProgressBar", false);
    SetVisible("ProgressBarOverlay", false);
}

bool HUD::IsOpen(int32_t start, int32_t duration) const
{
    // Signed 32-bit like the clock; the difference wraps instead of
    // overflowing.
    const int32_t elapsed = static_cast<int32_t>(static_cast<uint32_t>(m_clock()) - static_cast<uint32_t>(start));
    // A start of 2147483000 and a reading wrapped to -2147483296 still give 1000 ms elapsed. The
    // comparison is strict, so a window is closed once the elapsed time equals its duration.
    return elapsed < duration;
}

bool HUD::IsMuted() const
{
    // Muting counts only on the virtual display, so a true result is enough to make IsLargePanel
    // choose the large panel. The core's multiplayer client must exist, as it is dereferenced
    // first.
    return m_core->GetMultiplayerClient()->GetIsMuted() && m_core->ShouldUseVirtualDisplay();
}

bool HUD::IsLargePanel(bool muted) const
{
    return m_core->ShouldUseVirtualDisplay() && (m_progressBarOpen || muted);
}

void HUD::MakeLine(const std::string& text, bool warning)
{
    // Size and texture are replaced together, because Draw derives the quad's extent from
    // m_lineSize and would stretch the text if they came from different labels.
    TextEngine& engine = TextEngine::GetInstance();
    const int style = engine.GetStyleId(kLineStyle);
    // Measured at the DPI the label is rendered at, not at the DPI the
    // frame's last text left the engine at.
    m_lineSize =
        LabelTextureFactory::MeasureText(text, glm::ivec4(kLineTextColour), style) + glm::ivec2(kLineMargin);
    m_lineTexture = m_core->GetLabelTextureFactory()->RenderLabel(
        text, kLineTextColour, warning ? kWarningBackground : kMessageBackground, style, m_lineSize, false);
}

void HUD::ShowMessage(const std::string& text, int32_t durationMs)
{
    // The warning's window is left as it is: a message shown during a warning replaces the text,
    // while the icon stays until the warning's own time has run out.
    MakeLine(text, false);
    m_messageStart = m_clock();
    m_messageDuration = durationMs;
}

void HUD::ShowWarning(const std::string& text, int32_t durationMs)
{
    MakeLine(text, true);
    m_warningText = text;
    m_warningStart = m_clock();
    m_warningDuration = durationMs;
}

void HUD::ShowPersistentMessage(const std::string& text)
{
    MakeLine(text, false);
    m_persistentLine = true;
}

void HUD::SetVisible(const char* name, bool visible)
{
    // The panel is null until Init, and the layout may lack the name; either way nothing happens,
    // so the progress bar's state can change without a panel.
    if (GUIElement* element = m_panel ? m_panel->FindElement(name) : nullptr)
        element->SetVisible(visible);
}

void HUD::SetAnchor(const char* name, int type, float percent)
{
    if (GUIElement* element = m_panel ? m_panel->FindElement(name) : nullptr)
        element->SetLayoutAnchor(type, kUnitRel, percent);
}

void HUD::OpenProgressBar()
{
    m_progressBarOpen = true;
    SetVisible("ProgressBar", true);
    SetVisible("ProgressBarOverlay", true);
}

void HUD::CloseProgressBar()
{
    m_progressBarOpen = false;
    SetVisible("ProgressBar", false);
    SetVisible("ProgressBarOverlay", false);
    SetAnchor("ProgressValue", kAnchorWidth, 0.0f);
    m_progressFraction = 0.0f;
}

void HUD::UpdateProgressBar(float fraction)
{
    // Keeps the stored fraction at 0 while the bar is closed. An accepted value is not clamped:
    // 0.25 sets 25 percent, 1.5 sets 150.
    if (!m_progressBarOpen)
        return;
    SetAnchor("ProgressValue", kAnchorWidth, fraction * 100.0f);
    m_progressFraction = fraction;
}

void HUD::PreDrawGUI()
{
    const bool muted = IsMuted();
    if (!muted && !IsWarningOpen() && !m_persistentLine && !IsMessageOpen() && !m_progressBarOpen)
        return;
    if (IsLargePanel(muted)) {
        SetAnchor("ProgressBar", kAnchorTop, kLargeProgressBarTop);
        SetAnchor("ProgressBarOverlay", kAnchorTop, kLargeProgressOverlayTop);
    }
    int width = 0, height = 0;
    m_frameBuffer.GetSize(width, height);
    // A zero size would divide by zero in the aspect ratio and in the transform below.
    if (m_panel && width > 0 && height > 0) {
        GUIViewport viewport;
        viewport.width = width;
        viewport.height = height;
        viewport.aspect = static_cast<float>(width) / static_cast<float>(height);
        // 72 points make an inch, so at 50 DPI a pixel is 1.44 points. The lower bound of 1 avoids
        // dividing by a zero DPI.
        viewport.pointsPerPixelX = 72.0f / static_cast<float>(std::max(m_dpi.x, 1));
        viewport.pointsPerPixelY = 72.0f / static_cast<float>(std::max(m_dpi.y, 1));
        m_panel->Update(viewport, 0.0f, true);

        SB::FrameOps::DisableFaceCulling();
        const int saved = SB::FrameOps::GetFramebufferBinding();
        m_frameBuffer.BindWithViewport();
        SB::FrameOps::ClearColour();
        TextEngine& engine = TextEngine::GetInstance();
        engine.SetViewportSize(glm::ivec2(width, height));
        engine.SetDPI(m_dpi.x, m_dpi.y);
        glm::mat4 transform(1.0f);
        // Narrows x by height over width, 0.5625 at 1920 x 1080, so that equal lengths in x and y
        // cover equal numbers of pixels.
        transform[0][0] = static_cast<float>(height) / static_cast<float>(width);
        m_panel->Draw(transform, true);
        // Text still queued in the engine has to land in this framebuffer, so the flush comes
        // before the unbinding.
        engine.Flush();
        m_frameBuffer.Unbind();
        // Last, because Unbind alone need not lead back to the framebuffer the caller had bound.
        SB::FrameOps::BindFramebuffer(saved);
    }
    // Seen in the next rendering of the panel.
    SetVisible("MicOffIcon", muted);
}

void HUD::Draw()
{
    const bool muted = IsMuted();
    const bool warning = IsWarningOpen();
    const bool message = IsMessageOpen();
    // A persistent line alone does not get past this test, although it makes PreDrawGUI render the
    // panel.
    if (!muted && !warning && !message && !m_progressBarOpen)
        return;
    GeometryRenderer& renderer = *m_core->GetGeometryRenderer();
    SB::VRWorldTransform& world = *m_core->GetVRWorldTransform();
    const glm::vec3 viewer = world.GetWorldViewerPosition();
    const glm::mat4 axes = world.GetWorldTrackingMatrix();
    const glm::vec3 panel = IsLargePanel(muted) ? kLargePanel : kPanel;

    if (warning || message) {
        renderer.SetBillboardTexture(m_lineTexture, glm::ivec4(m_lineSize, m_lineSize / 2));
        // x and y are half extents: a label of 400 x 60 pixels gives 0.2 and 0.03, so the quad is
        // 0.4 wide and 0.06 high.
        const float x = static_cast<float>(m_lineSize.x) * kLineScale;
        const float y = static_cast<float>(m_lineSize.y) * kLineScale;
        const glm::vec3 line[3] = {{x, y, kLineDistance}, {-x, y, kLineDistance}, {x, -y, kLineDistance}};
        AddQuad(renderer, viewer, axes, line, kLineColour);
        renderer.CommitAlphaTriangles(1);
        if (warning) {
            // A square as high as the line, joined to it at the side of the
            // line's first corner.
            renderer.SetBillboardTexture(m_warningIcon, glm::ivec4(0));
            // For x = 0.2 and y = 0.03 the icon spans 0.2 to 0.26 across and -0.03 to 0.03 in
            // height. Its corners start at -y where the line's start at y; the order decides how
            // the picture lies on the quad.
            const glm::vec3 icon[3] = {
                {x + 2.0f * y, -y, kLineDistance}, {x, -y, kLineDistance}, {x + 2.0f * y, y, kLineDistance}};
            AddQuad(renderer, viewer, axes, icon, kLineColour);
            renderer.CommitAlphaTriangles(1);
        }
        // Draw does not test this flag, so clearing it during the first eye's pass leaves the
        // second eye's picture unchanged.
        m_persistentLine = false;
    }

    // Reached for a text line alone as well, so the framebuffer's picture is always part of what
    // is drawn here.
    const glm::vec3 corners[3] = {{panel.x, panel.y, panel.z}, {-panel.x, panel.y, panel.z}, {panel.x, -panel.y, panel.z}};
    AddQuad(renderer, viewer, axes, corners, glm::ivec4(0));
    renderer.SetBillboardTexture(m_frameBuffer.GetTexture(), glm::ivec4(0));
    renderer.CommitAlphaTriangles(1);
}

void HUD::DrawFade(float alpha)
{
    GeometryRenderer& renderer = *m_core->GetGeometryRenderer();
    const glm::vec3 viewer = m_core->GetVRWorldTransform()->GetWorldViewerPosition();
    // The veil follows the camera's own axes, not the tracking matrix that places the line and the
    // panel.
    const glm::mat4& axes = *m_core->GetCamera()->GetInverseViewMatrix();
    const glm::vec3 corners[3] = {{kVeil.x, kVeil.y, kVeil.z}, {-kVeil.x, kVeil.y, kVeil.z}, {kVeil.x, -kVeil.y, kVeil.z}};
    AddQuad(renderer, viewer, axes, corners, glm::ivec4(0));
    // The fade lives in the alpha of a single black pixel, uploaded anew on each call. The clamp
    // keeps the conversion to a byte in range; 0.5 becomes 127, as the fraction is cut off.
    const uint8_t pixel[4] = {0, 0, 0, static_cast<uint8_t>(std::clamp(alpha, 0.0f, 1.0f) * 255.0f)};
    if (m_veilTexture)
        m_veilTexture->UploadRGBA8Nearest(0, glm::ivec2(1), pixel);
    renderer.SetBillboardTexture(m_veilTexture, glm::ivec4(0));
    renderer.CommitAlphaTriangles(1);
}
