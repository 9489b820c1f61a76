// VRSelector: chooses the head-set back end in force and owns it. Until the
// head-set runtimes and the device-selection screen exist this is the
// desktop selector only: it stays in its first state with a NullVR, never
// uses the virtual display, and keeps the full-screen and hidden flags the
// direct keys toggle; its per-frame update and drawing have nothing to do.
//
// Ownership: the application core owns the one selector; the selector owns
// the back end and hands out shared pointers to it.
//
// Thread safety: application thread only.
#pragma once

#include "vr/VRBackend.h"

#include "foundation/ScreenBufferSizes.h"

#include <glm/vec2.hpp>

#include <memory>

class VRSelector {
public:
    // Makes the NullVR and gives it Init(0, 0); its framebuffer follows the
    // window from the first drawn frame.
    VRSelector();
    // A host or a test may bring a selector of its own kind.
    virtual ~VRSelector() = default;
    VRSelector(const VRSelector&) = delete;
    VRSelector& operator=(const VRSelector&) = delete;

    std::shared_ptr<VRBackend> GetVR() const { return m_vr; }
    // Puts another back end in force (already initialised by the caller).
    void SetVR(std::shared_ptr<VRBackend> vr) { m_vr = std::move(vr); }
    // 0 off (the desktop view), 1 selecting a device, 2 and 3 a head set's
    // back end (2 the one whose lenses the desktop laser corrects for).
    // Always 0 here.
    virtual int GetCurrentState() const { return m_state; }
    // Tests and hosts without a device selector set the state directly.
    void SetCurrentState(int state) { m_state = state; }
    // The desktop mouse steers a laser into a virtual display only with a
    // head set; never here.
    bool ShouldUseVirtualDisplay() const { return false; }
    bool GetFullscreen() const { return m_fullscreen; }
    void SetFullscreen(bool fullscreen) { m_fullscreen = fullscreen; }
    bool GetIsHidden() const { return m_hidden; }
    void SetIsHidden(bool hidden) { m_hidden = hidden; }

    void Update(const SB::ScreenBufferSizes& sizes, const glm::vec2& scale, float dt)
    {
        (void)sizes, (void)scale, (void)dt;
    }
    void Draw() {}

private:
    std::shared_ptr<VRBackend> m_vr;
    int m_state = 0;
    bool m_fullscreen = false;
    bool m_hidden = false;
};
