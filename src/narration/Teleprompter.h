// Teleprompter: a floating text panel in the room that shows the presenter's
// script. The script comes from the teleprompter script library; the text is
// laid out in a small GUI tree ("Teleprompter.xml": a ScrollWindow
// "ScrollingList" holding the text element "TeleprompterText"), drawn into
// an off-screen framebuffer of 600 by 400 pixels, and that framebuffer's
// texture is committed each frame as a textured rectangle that stands at a
// stored position and turns towards the viewer's head. The text scrolls at a
// set speed and stops at the end of the text, or the whole script is shown
// at once (full-script mode), in which case the framebuffer and the panel
// grow with the text, up to the largest texture the GL context can hold (the
// panel then shows what fits).
//
// "teleprompterFontSize" picks one of six text styles by index; a value
// outside 0 to 5 is clamped into it (ClampFontSize), logged once.
//
// Ownership: the application core owns the one teleprompter and calls Init
// right after making it (with the GL context and the resources ready). The
// teleprompter owns its framebuffer and GUI tree; the destructor stores the
// position in the settings and saves them.
//
// Thread safety: application thread only, which owns the GL context.
#pragma once

#include <glm/vec3.hpp>

#include <array>
#include <memory>
#include <string>
#include <vector>

class GUIElement;
class ITeleprompterHost;

namespace SB {
class FBO;
class Texture;
}

class Teleprompter {
public:
    static constexpr int kWidth = 600;
    static constexpr int kHeight = 400;
    static constexpr int kWrapWidth = 580;
    static constexpr int kDPI = 144;
    // Panel units per framebuffer pixel of height (400 pixels: one unit).
    static constexpr float kUnitsPerPixel = 0.0025f;
    static constexpr float kHalfWidth = 0.6666667f;
    static constexpr float kHalfHeight = 0.5f;
    // m_scrollEnd = L * kScrollEndScale * kScrollEndSlope - kScrollEndOffset.
    static constexpr float kScrollEndScale = 0.005f;
    static constexpr float kScrollEndSlope = 0.99865615f;
    static constexpr float kScrollEndOffset = 1.8553454f;
    static constexpr const char* kLayoutFile = "Teleprompter.xml";
    static constexpr const char* kScrollWindowName = "ScrollingList";
    static constexpr const char* kTextName = "TeleprompterText";
    static constexpr const char* kHint = "To add a new script to the teleprompter, return to the 2D menu and click "
                                         "<b>File > Edit Scripts</b>.";
    static constexpr const char* kPositionSetting = "teleprompterPosition";
    static constexpr const char* kScrollSpeedSetting = "scrollSpeed";
    static constexpr const char* kFullScriptSetting = "SingleScript";
    static constexpr const char* kFontSizeSetting = "teleprompterFontSize";
    // The text styles "teleprompterFontSize" selects, largest first.
    static const std::array<const char*, 6> kFontStyles;

    // `value` within 0 to 5; a value outside is logged (once per process)
    // and clamped.
    static int ClampFontSize(int value);
    // The style name "teleprompterFontSize" selects, read through the clamp.
    static std::string FontStyleName();

    // The fields as at construction: scroll speed 0.2, everything off, the
    // framebuffer object made but without storage until Init.
    explicit Teleprompter(ITeleprompterHost* core);
    virtual ~Teleprompter();
    Teleprompter(const Teleprompter&) = delete;
    Teleprompter& operator=(const Teleprompter&) = delete;

    // Reads the GUI tree, gives the framebuffer its 600 by 400 sRGB storage,
    // reads the position, the scroll speed and the mode from the settings,
    // and shows the library's first script (or the hint). Needs the GL
    // context. A layout file without its two elements is logged; the
    // teleprompter then lays out and draws nothing.
    void Init();

    // The library's names, each without its last extension.
    std::vector<std::string> GetScriptNames() const;
    std::string GetScriptName() const { return m_scriptName; }
    // Shows the library's text of that script, from the top.
    void SetScript(const std::string& name);
    // Shows a text that is no script (the script name becomes empty).
    void SetText(const std::string& text);
    // Lays the script shown out again (a font size change); nothing while a
    // plain text is shown.
    void RefreshLayout();
    // The mode changes with the next Update, which shows the library's
    // first script from the top.
    void DisplayFullScript(bool fullScript);
    bool IsFullScript() const { return m_fullScript; }
    bool IsActive() const { return m_active; }
    void SetActive(bool active) { m_active = active; }
    bool GetAutoScroll() const { return m_autoScroll; }
    void ToggleAutoScroll() { m_autoScroll = !m_autoScroll; }
    void SetScrollSpeed(float speed) { m_scrollSpeed = speed; }
    float GetScrollSpeed() const { return m_scrollSpeed; }
    void ResetScroll() { m_scrollPosition = 0.0f; }
    // The scroll has reached the end of a text longer than the panel (an
    // auto-scroll stops exactly there). A text that fits the panel has no
    // scroll and is never at its end.
    bool IsAtEnd() const { return m_scrollEnd > 0.0f && m_scrollPosition >= m_scrollEnd; }
    float GetScrollPosition() const { return m_scrollPosition; }
    float GetScrollEnd() const { return m_scrollEnd; }
    const glm::vec3& GetPosition() const { return m_position; }
    void SetPosition(const glm::vec3& position) { m_position = position; }

    // While active: draws the GUI tree into the framebuffer (the caller's
    // framebuffer binding is restored) and keeps its colour texture.
    void PreDrawGUI();
    // While active and no narration plays: lays out again after a change of
    // mode or library, updates the GUI tree, scrolls, and commits the panel
    // facing the head to the geometry renderer (once PreDrawGUI has run).
    void Update(float dt);

    // --- What the panel shows, for the host and tests ---
    SB::FBO* GetFrameBuffer() const { return m_frameBuffer.get(); }
    const std::shared_ptr<SB::Texture>& GetTexture() const { return m_texture; }
    GUIElement* GetGUI() const { return m_gui.get(); }
    // The height of the whole laid-out script in pixels (full-script mode).
    float GetFullHeight() const { return m_fullHeight; }
    // The corners of the last committed panel: lower left, lower right,
    // upper left.
    const std::array<glm::vec3, 3>& GetPanelCorners() const { return m_corners; }

protected:
    // The size in pixels of the laid-out text and the largest descent below
    // a line (the text engine's measurement; tests measure otherwise).
    virtual void MeasureText(const std::string& wrapped, int style, int& width, int& height, int& descent);

private:
    void Layout(const std::string& text);
    void ShowFirstScript();
    void CommitPanel();

    ITeleprompterHost* m_core;
    std::unique_ptr<SB::FBO> m_frameBuffer;
    int m_savedFramebuffer = 0;
    std::unique_ptr<GUIElement> m_gui;
    std::string m_scriptName;
    std::shared_ptr<SB::Texture> m_texture;
    glm::vec3 m_position{0.0f};
    float m_scrollSpeed = 0.2f;
    float m_scrollPosition = 0.0f;
    float m_scrollEnd = 0.0f;
    bool m_autoScroll = false;
    bool m_active = false;
    bool m_layoutDirty = false;
    bool m_fullScript = false;
    float m_fullHeight = 0.0f;
    // The tallest framebuffer the context allows (queried by Init).
    int m_maxHeight = kHeight;
    std::array<glm::vec3, 3> m_corners{};
};
