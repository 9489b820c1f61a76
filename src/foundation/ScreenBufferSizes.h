// ScreenBufferSizes: the size of a drawing target in framebuffer pixels and
// in window (screen) units, which differ on high-density displays. One
// record describes the desktop window, another the target being drawn.
//
// Plain value type.
#pragma once

namespace SB {

struct ScreenBufferSizes {
    int m_framebufferWidth = 0;
    int m_framebufferHeight = 0;
    int m_windowWidth = 0;
    int m_windowHeight = 0;

    bool operator==(const ScreenBufferSizes& other) const
    {
        return m_framebufferWidth == other.m_framebufferWidth && m_framebufferHeight == other.m_framebufferHeight &&
               m_windowWidth == other.m_windowWidth && m_windowHeight == other.m_windowHeight;
    }
    bool operator!=(const ScreenBufferSizes& other) const { return !(*this == other); }
};

}  // namespace SB
