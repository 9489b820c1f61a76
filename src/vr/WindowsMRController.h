// WindowsMRController: an OpenVR controller of a Windows Mixed Reality head
// set, told apart by its model string. It reads the same controller state
// as a ViveController through its own layout: menu button 7 -> 0, touchpad
// 32 -> 2 (each bit hidden while the same bit of button 7 is set, since a
// menu press also lands on the touchpad), thumbstick 34 -> 3, trigger
// 33 -> 4; runtime axes 2, 1 and 3.
//
// Creating one switches the setting "easierTouchpadControls" on (and saves
// the settings) when it was off.
//
// Ownership and thread safety: as ViveController.
#pragma once

#include "vr/ViveController.h"

class WindowsMRController : public ViveController {
public:
    static const Layout kWindowsMRLayout;

    WindowsMRController(std::string name, int32_t index, std::shared_ptr<OpenVRSystem> system, std::string model);

    // Whether a runtime model string names a Windows Mixed Reality
    // controller ("WindowsMR: 0x045E/0x066A/0/1" or ".../0/2").
    static bool IsWindowsMRModel(const std::string& model);
};
