// A head set for tool tests: controllers whose inputs the test sets and
// whose pulses it reads, and a back end of a chosen vendor and controller
// model that a core can be given.
#pragma once

#include "support/ScriptedVR.h"

#include "app/core/Core.h"
#include "app/vrscene/VRSelector.h"
#include "foundation/VRWorldTransform.h"
#include "vr/NullVR.h"
#include "vr/VRDevice.h"

#include <glm/gtc/matrix_transform.hpp>
#include <glm/vec2.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace LumivoxTest {

// A head set of the given vendor reporting one model string for both hands.
class VendorVR : public NullVR {
public:
    VendorVR(int vendor, std::string model) : m_vendor(vendor), m_model(std::move(model)) {}
    int GetHeadsetVendor() override { return m_vendor; }
    std::string GetControllerModel(bool) override { return m_model; }

private:
    int m_vendor;
    std::string m_model;
};

// Puts a head set of that vendor and model in force on the core.
inline void UseHeadSet(Core& core, int vendor, const std::string& model = "")
{
    core.GetVRSelector()->SetVR(std::make_shared<VendorVR>(vendor, model));
    core.SetUseVirtualDisplay(true);
}

// Puts the scripted head set in force on the core with the world at rest,
// the head 1.6 m up and both hands pointing ahead (+y) and level: a
// controller's -z is the world's +y.
inline void UseScriptedHeadSet(Core& core, const std::shared_ptr<ScriptedVR>& vr)
{
    core.GetVRSelector()->SetVR(vr);
    core.SetUseVirtualDisplay(true);
    SB::VRWorldTransform* world = core.GetVRWorldTransform();
    world->SetRotation(0.0f);
    world->SetTranslation(glm::vec3(0.0f));
    vr->SetHeadPosition(glm::vec3(0.0f, 0.0f, 1.6f));
    const glm::mat4 ahead = glm::rotate(glm::mat4(1.0f), glm::radians(90.0f), glm::vec3(1, 0, 0));
    vr->Right()->SetOrientation(ahead);
    vr->Left()->SetOrientation(ahead);
}

// The application's first frame with the head set takes its tracking space,
// and the change resets the key frames' view, which places the world before
// the user's head; the tests then put the world back where
// UseScriptedHeadSet leaves it, at the origin.
template <class Application>
void TakeTrackingSpace(Application& app, float dt)
{
    app.Update(dt);
    SB::VRWorldTransform* world = app.GetCore()->GetVRWorldTransform();
    world->SetRotation(0.0f);
    world->SetTranslation(glm::vec3(0.0f));
}

} // namespace LumivoxTest
