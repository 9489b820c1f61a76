// Toolchain: the tools the user's two hands hold, and the receiver of the head
// set's controller events. So far it keeps the hand controllers: when the
// back end reports them it marks the hands and hands them to the virtual
// display, right hand first (the wrist menu hangs on the first, the radial
// menus on both). The button routing to the active tools, their default tools
// and the pointer component come with the rest of the tool chain.
//
// Ownership: shared (tools keep weak references to it); it shares the
// controllers with the back end that made them.
//
// Thread safety: application thread only.
#pragma once

#include "vr/VRBackend.h"

#include <memory>

class Core;

class Toolchain : public VREventReceiver, public std::enable_shared_from_this<Toolchain> {
public:
    explicit Toolchain(Core* core) : m_core(core) {}

    void OnButtonPress(ControllerPtr, ControllerPtr, int) override {}
    void OnButtonUnpress(ControllerPtr, ControllerPtr, int) override {}
    void OnButtonTouch(ControllerPtr, ControllerPtr, int) override {}
    void OnButtonUntouch(ControllerPtr, ControllerPtr, int) override {}
    // Either controller may be empty.
    void OnControllersChanged(const DeviceList& devices, ControllerPtr left, ControllerPtr right) override;

    const ControllerPtr& GetLeftController() const { return m_left; }
    const ControllerPtr& GetRightController() const { return m_right; }

private:
    Core* m_core;
    ControllerPtr m_left;
    ControllerPtr m_right;
};
