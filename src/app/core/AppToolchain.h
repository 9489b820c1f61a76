// What the application's frame uses of the tool chain: it is created once
// during vxApplication::Init, receives the head set's controller events,
// is updated and drawn every frame, and is what the menu machine and the
// screen saver know as their IMenuToolchain. The tool framework sits above
// the application core, so the application makes its tool chain through a
// factory the tool framework registers (Tools::RegisterServices); without
// one the application runs without tools and ignores controller events.
//
// Ownership: the application holds the tool chain shared and hands it to
// the menu machine and the screen saver.
//
// Thread safety: application thread only.
#pragma once

#include "app/menus/MenuToolchain.h"

#include "vr/VRBackend.h"

#include <functional>
#include <memory>

class Core;
class UsageReporter;

namespace SB {
class Camera;
}

class IAppToolchain : public VREventReceiver, public IMenuToolchain {
public:
    using Factory = std::function<std::shared_ptr<IAppToolchain>(Core*)>;

    // Reads the tool list; the object must be owned by a shared pointer.
    virtual void Init() = 0;
    virtual void SetUsageReporter(UsageReporter* reporter) = 0;
    // Once per frame, after the controller events.
    virtual void UpdateWristwatch() = 0;
    virtual void Update(float seconds) = 0;
    // Once per eye.
    virtual void NonGUIDraw(const SB::Camera& camera) = 0;
    // Each hand that has a controller takes the default tools.
    virtual void SelectDefaultTools() = 0;
    // The tools' controller models are built again on their next use (the
    // head set changed, and with it the controllers).
    virtual void ResetToolScenes() = 0;
    // Called once a frame after a head set comes into use until it returns
    // true: readies, a part a frame, what the tools would otherwise make in
    // the frames they are first taken up in.
    virtual bool PrepareForHeadSet() = 0;
    virtual ControllerPtr GetLeftControllerPtr() const = 0;

    // The factory vxApplication::Init makes its tool chain with; empty
    // until the tool framework registers one.
    static void SetFactory(Factory factory);
    static const Factory& GetFactory();
};
