// Test helper: a head-set event receiver that records every call as
// "<call> <controller> <button>" (or "changed <devices> <left> <right>") and,
// as the tool chain does, tells the controllers which hand they are.
#pragma once

#include "vr/VRBackend.h"
#include "vr/VRDevice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace LumivoxTest {

class RecordingVREvents : public VREventReceiver {
public:
    void OnButtonPress(ControllerPtr c, ControllerPtr o, int b) override { Record("press", c, o, b); }
    void OnButtonUnpress(ControllerPtr c, ControllerPtr o, int b) override { Record("unpress", c, o, b); }
    void OnButtonTouch(ControllerPtr c, ControllerPtr o, int b) override { Record("touch", c, o, b); }
    void OnButtonUntouch(ControllerPtr c, ControllerPtr o, int b) override { Record("untouch", c, o, b); }
    void OnControllersChanged(const DeviceList& devices, ControllerPtr l, ControllerPtr r) override
    {
        calls.push_back("changed " + std::to_string(devices.size()) + " " + NameOf(l) + " " + NameOf(r));
        if (l)
            l->SetIsRight(false);
        if (r)
            r->SetIsRight(true);
        left = l;
        right = r;
    }

    static std::string NameOf(const ControllerPtr& c) { return c ? c->GetName() : "none"; }
    void Record(const char* what, const ControllerPtr& c, const ControllerPtr& other, int button)
    {
        calls.push_back(std::string(what) + " " + NameOf(c) + " " + std::to_string(button));
        EXPECT_NE(c, other);
    }

    std::vector<std::string> calls;
    ControllerPtr left, right;
};

} // namespace LumivoxTest
