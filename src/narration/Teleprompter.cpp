/*
 * Draws a text script on a panel in the room that faces the viewer's head and can scroll. Layout
 * wraps and measures the text and sizes the framebuffer, PreDrawGUI renders the layout into that
 * framebuffer, and Update advances the scroll and lets CommitPanel hand the resulting texture to
 * the renderer. Init has to come first, and Update commits no panel until PreDrawGUI has produced
 * a texture. A changed script library or full-script mode takes effect in the next active Update
 * outside a playing narration, which lays the text out again.
 */
#include "narration/Teleprompter.h"

#include "narration/NarrationPlayer.h"
#include "narration/TeleprompterHost.h"

#include "libraries/TeleprompterScriptLibrary.h"

#include "gui/GUIElement.h"
#include "gui/GUILayout.h"
#include "gui/GUILoader.h"
#include "gui/Label.h"
#include "gui/ScrollWindow.h"

#include "render/FBO.h"
#include "render/FrameOps.h"
#include "render/GLCapabilities.h"
#include "render/GeometryRenderer.h"
#include "render/TextEngine.h"
#include "render/Texture.h"

#include "foundation/ConfigManager.h"
#include "foundation/FileHandle.h"
#include "foundation/Log.h"
#include "foundation/VRWorldTransform.h"

#include <glm/geometric.hpp>
#include <glm/mat4x4.hpp>

#include <algorithm>
#include <atomic>

const std::array<const char*, 6> Teleprompter::kFontStyles = {"Large",   "Medium",  "Regular",
                                                              "Small",   "Smaller", "Smallest"};

// Brings a setting into the range of kFontStyles, so that callers can index the array with the
// result: 9 becomes 5 ("Smallest") and -2 becomes 0 ("Large"). The static flag limits the warning
// to one per run, since every layout asks again.
int Teleprompter::ClampFontSize(int value)
{
    const int last = static_cast<int>(kFontStyles.size()) - 1;
    if (value >= 0 && value <= last)
        return value;
    static std::atomic<bool> logged{false};
    const int clamped = std::clamp(value, 0, last);
    if (!logged.exchange(true))
        Print(LOG_WARNING, "The setting \"%s\" is %d, outside 0 to %d; the teleprompter uses %d (\"%s\")",
              kFontSizeSetting, value, last, clamped, kFontStyles[static_cast<size_t>(clamped)]);
    return clamped;
}

std::string Teleprompter::FontStyleName()
{
    return kFontStyles[static_cast<size_t>(ClampFontSize(ConfigManager::GetIntVariable(kFontSizeSetting)))];
}

Teleprompter::Teleprompter(ITeleprompterHost* core) : m_core(core), m_frameBuffer(std::make_unique<SB::FBO>()) {}

Teleprompter::~Teleprompter()
{
    ConfigManager::SetVec3Variable(kPositionSetting, m_position);
    ConfigManager::SaveConfig();
}

// The order matters at the end: Layout, reached through SetText or SetScript, needs m_fullScript
// and m_maxHeight and resizes the framebuffer, so these must be set up before the first script is
// chosen.
void Teleprompter::Init()
{
    m_gui = GUILoader::GetInstance().LoadDOC(kLayoutFile);
    if (m_gui && (!dynamic_cast<ScrollWindow*>(m_gui->FindElement(kScrollWindowName)) ||
                  !dynamic_cast<Label*>(m_gui->FindElement(kTextName)))) {
        Print(LOG_ERROR, "Teleprompter: %s lacks the scroll window \"%s\" or the label \"%s\"; nothing is shown",
              kLayoutFile, kScrollWindowName, kTextName);
        m_gui.reset();
    }
    m_frameBuffer->Init(kWidth, kHeight, false, true, false, true);
    m_maxHeight = std::max(kHeight, SB::MaxPictureSide());
    m_position = ConfigManager::GetVec3Variable(kPositionSetting);
    m_scrollSpeed = ConfigManager::GetFloatVariable(kScrollSpeedSetting);
    m_fullScript = ConfigManager::GetBoolVariable(kFullScriptSetting);
    const std::vector<std::string> names = GetScriptNames();
    if (names.empty())
        SetText(kHint);
    else
        SetScript(names.front());
}

std::vector<std::string> Teleprompter::GetScriptNames() const
{
    std::vector<std::string> names;
    const TeleprompterScriptLibrary* library = m_core ? m_core->GetTeleprompterScriptLibrary() : nullptr;
    if (!library)
        return names;
    for (const SB::Path& name : library->GetScriptNames())
        names.push_back(SB::PathToUtf8(name.stem()));
    return names;
}

void Teleprompter::SetScript(const std::string& name)
{
    m_scriptName = name;
    const TeleprompterScriptLibrary* library = m_core ? m_core->GetTeleprompterScriptLibrary() : nullptr;
    Layout(library ? library->GetScript(name) : std::string());
}

void Teleprompter::SetText(const std::string& text)
{
    m_scriptName.clear();
    Layout(text);
}

// Fetches the script from the library again, so a changed font size or text takes effect. A text
// set with SetText has no name and stays as it was laid out.
void Teleprompter::RefreshLayout()
{
    if (!m_scriptName.empty())
        SetScript(m_scriptName);
}

// Laying out waits for Update, which goes through ShowFirstScript; the panel therefore returns to
// the first script and to its top.
void Teleprompter::DisplayFullScript(bool fullScript)
{
    m_fullScript = fullScript;
    m_layoutDirty = true;
}

void Teleprompter::MeasureText(const std::string& wrapped, int style, int& width, int& height, int& descent)
{
    float largestDescent = 0.0f;
    const glm::ivec2 size =
        TextEngine::GetInstance().GetTextSize(wrapped, glm::ivec4(255, 255, 255, 255), style, &largestDescent);
    width = size.x;
    height = size.y;
    descent = static_cast<int>(largestDescent);
}

void Teleprompter::Layout(const std::string& text)
{
    auto* scroll = m_gui ? dynamic_cast<ScrollWindow*>(m_gui->FindElement(kScrollWindowName)) : nullptr;
    auto* label = m_gui ? dynamic_cast<Label*>(m_gui->FindElement(kTextName)) : nullptr;
    if (!scroll || !label)
        return;
    TextEngine& engine = TextEngine::GetInstance();
    const glm::ivec2 dpi = engine.GetDPI();
    // Text is measured at the panel's DPI, the same that PreDrawGUI draws with; otherwise the
    // wrapping and the scroll length would not fit the drawn lines. The engine is shared, so its
    // former DPI is put back below.
    engine.SetDPI(kDPI, kDPI);
    const int style = engine.GetStyleId(FontStyleName());
    const std::string wrapped = engine.GetWordWrappedString(text, kWrapWidth, style);
    int width = 0, height = 0, descent = 0;
    MeasureText(wrapped, style, width, height, descent);
    scroll->SetInternalLength(static_cast<float>(height));
    engine.SetDPI(dpi.x, dpi.y);
    label->SetLayoutAnchor(kAnchorTop, kUnitPt, static_cast<float>(descent) * 0.5f);

    int framebufferHeight = kHeight;
    if (m_fullScript) {
        // With a descent of 10 and a text 3000 high, m_fullHeight is 3005 and the framebuffer gets
        // 3005 rows. CommitPanel scales the panel by m_fullHeight, so both have to change together
        // when the limit cuts them.
        m_fullHeight = static_cast<float>(descent) * 0.5f + static_cast<float>(height);
        framebufferHeight = static_cast<int>(m_fullHeight);
        if (framebufferHeight > m_maxHeight) {
            // Beyond the largest texture the framebuffer cannot be made:
            // show the top of the script on a panel of the height drawn.
            Print(LOG_WARNING, "Teleprompter: the script is %d pixels high; the panel shows its first %d",
                  framebufferHeight, m_maxHeight);
            framebufferHeight = m_maxHeight;
            m_fullHeight = static_cast<float>(m_maxHeight);
        }
        framebufferHeight = std::max(framebufferHeight, 1);
    }
    if (m_frameBuffer->GetName() != SB::FBO::kNotCreated)
        m_frameBuffer->Resize(kWidth, framebufferHeight);
    label->m_text = wrapped;
    label->m_style = style;
    m_scrollPosition = 0.0f;
}

void Teleprompter::PreDrawGUI()
{
    if (!m_active || !m_gui || m_frameBuffer->GetName() == SB::FBO::kNotCreated)
        return;
    SB::FrameOps::DisableFaceCulling();
    m_savedFramebuffer = SB::FrameOps::GetFramebufferBinding();
    const SB::FrameOps::SavedTarget saved = SB::FrameOps::SaveTarget();
    m_frameBuffer->BindWithViewport();
    int width = 0, height = 0;
    m_frameBuffer->GetSize(width, height);
    SB::FrameOps::ClearColourTransparent();
    TextEngine& engine = TextEngine::GetInstance();
    engine.SetViewportSize(glm::ivec2(width, height));
    engine.SetDPI(kDPI, kDPI);
    glm::mat4 transform(1.0f);
    // Undoes the aspect that Update gives the GUI: a framebuffer 1000 wide and 500 high has an
    // aspect of 2 and an x scale of 0.5.
    transform[0][0] = static_cast<float>(height) / static_cast<float>(width);
    m_gui->Draw(transform, true);
    // Text still queued must be drawn while the panel's framebuffer is bound; after the next line
    // it would land in the caller's.
    engine.Flush();
    SB::FrameOps::BindFramebuffer(m_savedFramebuffer);
    SB::FrameOps::RestoreTarget(saved);
    m_texture = m_frameBuffer->GetTexture();
}

void Teleprompter::ShowFirstScript()
{
    TeleprompterScriptLibrary* library = m_core ? m_core->GetTeleprompterScriptLibrary() : nullptr;
    const std::vector<SB::Path> names = library ? library->GetScriptNames() : std::vector<SB::Path>();
    if (names.empty()) {
        SetText(kHint);
    } else {
        SetScript(SB::PathToUtf8(names.front()));
        RefreshLayout();
    }
    // Both causes are cleared together, also when there was no script; one left set would make
    // Update lay out again and jump to the top on every frame.
    m_layoutDirty = false;
    if (library)
        library->SetIsDirty(false);
}

void Teleprompter::Update(float dt)
{
    if (!m_active)
        return;
    NarrationPlayer* player = m_core ? m_core->GetNarrationPlayer() : nullptr;
    // Leaving here also skips CommitPanel, so no panel is committed during playback and the scroll
    // position stands still.
    if (player && player->GetState() == NarrationPlayer::kPlaying)
        return;
    const TeleprompterScriptLibrary* library = m_core ? m_core->GetTeleprompterScriptLibrary() : nullptr;
    if (m_layoutDirty || (library && library->GetIsDirty()))
        ShowFirstScript();

    int width = kWidth, height = kHeight;
    if (m_frameBuffer->GetName() != SB::FBO::kNotCreated)
        m_frameBuffer->GetSize(width, height);
    if (m_gui) {
        GUIViewport viewport;
        viewport.halfHeight = 1.0f;
        viewport.aspect = static_cast<float>(width) / static_cast<float>(height);
        viewport.width = width;
        viewport.height = height;
        viewport.pointsPerPixelX = 0.5f;
        viewport.pointsPerPixelY = 0.5f;
        m_gui->Update(viewport, dt, true);
    }
    if (!m_texture)
        return;

    if (m_autoScroll)
        m_scrollPosition += dt * m_scrollSpeed;
    auto* scroll = m_gui ? dynamic_cast<ScrollWindow*>(m_gui->FindElement(kScrollWindowName)) : nullptr;
    const float length = scroll ? scroll->GetInternalLength() : 0.0f;
    m_scrollEnd = length * kScrollEndScale * kScrollEndSlope - kScrollEndOffset;
    // With the end at 2.0 and a position of 1.95, a step of 0.1 gives 2.05 and is set back to 2.0.
    // For an end of -0.3 even position 0 qualifies, so auto-scroll started on a short text ends in
    // the same call.
    if (m_scrollPosition >= m_scrollEnd) {
        // The step that reaches or passes the end stops on it, so that the
        // last lines are shown and the scroll is at its end; a text that
        // fits the panel (a negative end) stays at the top.
        m_scrollPosition = std::max(m_scrollEnd, 0.0f);
        m_autoScroll = false;
    }
    if (scroll)
        scroll->SetScrollPosition(m_scrollPosition);
    CommitPanel();
}

void Teleprompter::CommitPanel()
{
    const SB::VRWorldTransform* world = m_core ? m_core->GetVRWorldTransform() : nullptr;
    const glm::vec3 head = world ? world->GetWorldHeadPosition() : m_position + glm::vec3(0.0f, -1.0f, 0.0f);
    glm::vec3 toHead = head - m_position;
    // A head straight above or below, or at the panel, leaves no upright
    // orientation: face along y then.
    if (glm::length(glm::vec2(toHead)) < 1e-6f)
        toHead = glm::vec3(0.0f, -1.0f, 0.0f);
    const glm::vec3 n = glm::normalize(toHead);
    // Builds the panel's axes with z as the upright direction. For n = (0, -1, 0), right is (1, 0,
    // 0) and up is (0, 0, 1). right has no z part, so the panel may tilt towards the head but does
    // not roll.
    glm::vec3 right = glm::normalize(glm::vec3(-n.y, n.x, 0.0f));
    glm::vec3 up = glm::normalize(glm::cross(n, glm::vec3(-n.y, n.x, 0.0f)));
    if (m_fullScript)
        up *= m_fullHeight * kUnitsPerPixel;
    right *= kHalfWidth;
    up *= kHalfHeight;
    // Stored as lower left, lower right and upper left; the fourth corner follows from these
    // three.
    m_corners = {m_position - up - right, m_position + right - up, m_position + up - right};

    GeometryRenderer* renderer = m_core ? m_core->GetGeometryRenderer() : nullptr;
    if (!renderer)
        return;
    // The plane records take the texture's top left, top right and bottom
    // left corners; the framebuffer's top row is the text's first line.
    const glm::vec3 upperRight = m_corners[2] + (m_corners[1] - m_corners[0]);
    for (const glm::vec3& corner : {m_corners[2], upperRight, m_corners[0]})
        renderer->AddVertex(corner, kUnitsPerPixel, glm::ivec3(255, 0, 0));
    renderer->SetBillboardTexture(m_texture, glm::ivec4(0));
    renderer->CommitTriangles();
}
