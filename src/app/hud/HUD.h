// HUD: the heads-up display that floats in front of the viewer in every eye.
// It shows a small panel made from the layout "HUDTemplate.xml" (the
// muted-microphone sign and a progress bar), one timed text line for
// messages and warnings (a red warning icon beside it while a warning is
// on), and the black veil the narration fades in and out.
//
// Messages, warnings and persistent lines share one line texture: the
// latest call replaces the text of the others. A message or warning shows
// while the HUD clock minus its start is below its duration (signed 32-bit
// milliseconds, so a duration of 0 never shows). A persistent line counts
// as something to show for the panel; it is drawn inside a timed window
// only and stays set until a drawn timed line clears it.
//
// The panel grows when the virtual display is in use and the progress bar
// is open or the microphone muted; it then moves both bars' tops to the
// middle for good.
//
// Ownership: Core owns the one HUD; the HUD owns its framebuffer and panel
// and shares its textures.
//
// Thread safety: application thread only (the thread of the GL context).
#pragma once

#include "render/FBO.h"

#include <glm/vec2.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class Core;
class GUIElement;

namespace SB {
class Texture;
}

class HUD {
public:
    static constexpr const char* kLayoutFile = "HUDTemplate.xml";
    static constexpr const char* kWarningIconFile = "warningIconRed.pvr";
    // The framebuffer and density Core initialises the HUD with.
    static constexpr int kFrameBufferWidth = 1920;
    static constexpr int kFrameBufferHeight = 1080;
    static constexpr int kDPI = 50;

    // Milliseconds, signed 32-bit.
    using Clock = std::function<int32_t()>;
    // Milliseconds of a monotonic clock since the process first asked it.
    static int32_t ProcessClock();

    // Reads the clock into both windows' starts; no GL work. `clock` null:
    // the process clock.
    explicit HUD(Core* core, Clock clock = nullptr);
    ~HUD();
    HUD(const HUD&) = delete;
    HUD& operator=(const HUD&) = delete;

    // The GL parts: the framebuffer (no depth, linear, alpha, sRGB), the
    // empty veil texture, the warning icon and the panel, whose three
    // switchable elements start hidden. Needs the GL context, the GUI
    // folder and the font styles.
    void Init(const glm::ivec2& frameBufferSize, const glm::ivec2& dpi);

    void ShowMessage(const std::string& text, int32_t durationMs);
    void ShowWarning(const std::string& text, int32_t durationMs);
    void ShowPersistentMessage(const std::string& text);

    void OpenProgressBar();
    // Hides the bar and sets its value to 0 percent.
    void CloseProgressBar();
    // The value's width becomes fraction * 100 percent; nothing while closed.
    void UpdateProgressBar(float fraction);

    // Renders the panel into the HUD's framebuffer when there is anything
    // to show, restoring the caller's framebuffer binding.
    void PreDrawGUI();
    // Adds the line, the warning icon and the panel to the core's glow
    // renderer, for the eye whose tracking matrix and viewer position the
    // VR world transform holds; nothing when there is nothing to show.
    void Draw();
    // The black veil over the whole view at `alpha` (0 to 1).
    void DrawFade(float alpha);

    // --- What tests and the frame look at ---
    GUIElement* GetPanel() const { return m_panel.get(); }
    SB::FBO& GetFrameBuffer() { return m_frameBuffer; }
    const std::shared_ptr<SB::Texture>& GetLineTexture() const { return m_lineTexture; }
    const std::shared_ptr<SB::Texture>& GetWarningIcon() const { return m_warningIcon; }
    const std::shared_ptr<SB::Texture>& GetVeilTexture() const { return m_veilTexture; }
    const glm::ivec2& GetLineSize() const { return m_lineSize; }
    bool IsProgressBarOpen() const { return m_progressBarOpen; }
    // The bar's value (0 to 1); 0 while closed.
    float GetProgressFraction() const { return m_progressFraction; }
    bool HasPersistentLine() const { return m_persistentLine; }
    bool IsWarningOpen() const { return IsOpen(m_warningStart, m_warningDuration); }
    // The last warning asked for and its duration, for what looks at them.
    const std::string& GetLastWarningText() const { return m_warningText; }
    int32_t GetWarningDuration() const { return m_warningDuration; }
    bool IsMessageOpen() const { return IsOpen(m_messageStart, m_messageDuration); }

private:
    bool IsOpen(int32_t start, int32_t duration) const;
    bool IsMuted() const;
    bool IsLargePanel(bool muted) const;
    void MakeLine(const std::string& text, bool warning);
    void SetVisible(const char* name, bool visible);
    void SetAnchor(const char* name, int type, float percent);

    SB::FBO m_frameBuffer;
    std::unique_ptr<GUIElement> m_panel;
    std::shared_ptr<SB::Texture> m_veilTexture;
    std::shared_ptr<SB::Texture> m_warningIcon;
    std::shared_ptr<SB::Texture> m_lineTexture;
    glm::ivec2 m_lineSize{0};
    Core* m_core;
    Clock m_clock;
    glm::ivec2 m_dpi{kDPI, kDPI};
    int32_t m_warningStart = 0;
    int32_t m_messageStart = 0;
    int32_t m_warningDuration = 0;
    std::string m_warningText;
    int32_t m_messageDuration = 0;
    bool m_progressBarOpen = false;
    float m_progressFraction = 0.0f;
    bool m_persistentLine = false;
};
