/*
 * Turns rotation on the touchpad into steps of the key-frame time, and paints the time and frame
 * number for the controller's small screen. Touch events only start and end the wheel's turn.
 * Update reads the wheel, compares its item with the one remembered from the update before, and
 * moves the time or the key frame once per change. It then paints the framebuffer that Draw later
 * puts on the display node. Init has to run before the first Update, because it sets up the wheel
 * and the remembered item.
 */
#include "tools/scenetools/KeyFrameToolScene.h"

#include "tools/Tool.h"
#include "tools/components/SwipeControlComponent.h"
#include "tools/scenetools/KeyFrameToolLogic.h"
#include "tools/scenetools/KeyFrameToolMenuHandler.h"

#include "app/core/Core.h"
#include "narration/KeyFrameManager.h"
#include "render/FrameOps.h"
#include "render/SceneNode.h"
#include "render/ShaderManager.h"
#include "render/TextEngine.h"
#include "vr/VRDevice.h"

#include <cstdio>

namespace {

constexpr int kDisplayDotsPerInch = 72;
const glm::ivec4 kDisplayTextColour(255, 255, 255, 255);
const glm::vec2 kDisplayTextAt(10.0f, 30.0f);
// The wheel measures its speed by the step: never hand it 0.
constexpr float kMinimumWheelStep = 1e-3f;

} // namespace

void KeyFrameToolScene::Init(const pugi::xml_node& element)
{
    DefaultToolScene::Init(element);
    m_wheel.itemCount[0] = kWheelItems;
    m_wheel.inertia[0] = false;
    m_wheel.speed[0] = 0.0f;
    m_wheel.wrap = true;
    // Remembering the starting item keeps the first Update from taking it for a turn and moving
    // the time.
    m_previousWheelIndex = m_wheel.index[0];
}

void KeyFrameToolScene::LoadControllerModel(bool isRight)
{
    DefaultToolScene::LoadControllerModel(isRight);
    SB::SceneNode* model = m_controllerModel.model.get();
    // The pointer reaches into the model just loaded, so it is looked up after every load; one
    // kept from an earlier model could dangle.
    m_displayNode = model ? model->FindNode("display") : nullptr;
    if (m_displayNode)
        m_displayNode->m_visible = false;
}

bool KeyFrameToolScene::OnButtonTouch(const ControllerPtr& controller, const ControllerPtr& other, int button)
{
    const bool handled = DefaultToolScene::OnButtonTouch(controller, other, button);
    // Without axes there is no finger position to start from, so the wheel is left alone. The base
    // result is returned unchanged either way.
    if (button == VRController::TouchpadButton && controller && !controller->GetAxes().empty())
        m_wheel.StartTouch(controller->GetAxes()[0]);
    return handled;
}

bool KeyFrameToolScene::OnButtonUntouch(const ControllerPtr& controller, const ControllerPtr& other, int button)
{
    const bool handled = DefaultToolScene::OnButtonUntouch(controller, other, button);
    if (button == VRController::TouchpadButton)
        m_wheel.EndTouch();
    return handled;
}

// Only the direction counts, not the distance: with 12 items, 5 to 3 gives +100 ms just as 5 to 4
// does. The two end pairs are taken out of the plain comparison and given the opposite sign, so 0
// to 11 is +100 and 11 to 0 is -100.
int KeyFrameToolScene::WheelStep(int previous, int current, int items)
{
    const int last = items - 1;
    // Turning clockwise lowers the item: forward in time, across the wrap
    // from 0 to the last item too.
    if ((current < previous && !(previous == last && current == 0)) || (previous == 0 && current == last))
        return kWheelStepMs;
    if ((current > previous && !(previous == 0 && current == last)) || (previous == last && current == 0))
        return -kWheelStepMs;
    return 0;
}

std::string KeyFrameToolScene::FrameLabel(const KeyFrameManager& manager)
{
    const std::pair<int, int> span = manager.GetKeyFrameTime(KeyFrameManager::kWorldStateTrack);
    const std::shared_ptr<ITrack> track = manager.GetKeyFrameTrack(KeyFrameManager::kWorldStateTrack);
    if (span.first < 0 || !track)
        return "None";
    // The number is the place in the track's list, found by matching start times, so it shifts
    // when an earlier entry is added or removed.
    int number = 1;
    for (const auto& [start, hold] : track->GetKeyFrameTimes()) {
        (void)hold;
        if (start == span.first)
            return " #" + std::to_string(number) + " ";
        ++number;
    }
    return "None";
}

std::string KeyFrameToolScene::DisplayText(int timeMs, const std::string& frameLabel)
{
    // A longer text is cut to 255 characters and still terminated. For example, 12340 ms is shown
    // as 12.3.
    char text[256];
    std::snprintf(text, sizeof(text), kDisplayFormat, static_cast<double>(timeMs) * 0.001, frameLabel.c_str());
    return text;
}

void KeyFrameToolScene::PrepareDisplay()
{
    if (m_displayReady)
        return;
    // Set before the work, so the setup is tried once even if no program is found.
    m_displayReady = true;
    m_displayFbo.Init(kDisplayWidth, kDisplayHeight, false, true, false, false);
    m_displayShader = ShaderManager::GetInstance().GetShader("TabletScreenShader.fs", "TabletScreenShader.vs", "");
}

void KeyFrameToolScene::Update(float seconds)
{
    Core* core = m_tool->m_core;
    KeyFrameManager* manager = core ? core->GetKeyFrameManager() : nullptr;
    // The wheel and the remembered item advance even without a manager, so turns made meanwhile
    // are not applied later as a step.
    m_wheel.Update(m_tool->m_controller, seconds > 0.0f ? seconds : kMinimumWheelStep);
    const int current = m_wheel.index[0];
    const int delta = WheelStep(m_previousWheelIndex, current);
    m_previousWheelIndex = current;
    if (!manager)
        return;
    if (delta != 0) {
        // The finger that turns the wheel also moves across the touchpad; cancelling keeps that
        // movement from counting as a swipe too.
        if (auto* swipe = m_tool->GetComponent<SwipeControlComponent>())
            swipe->CancelSwipe();
    }
    // A move by nothing is skipped: the track would store itself again.
    const KeyFrameToolLogic* logic = m_tool->GetComponent<KeyFrameToolLogic>();
    if (delta != 0 && logic && logic->GetMoveKeyFrame())
        manager->SetTimeAndMoveKeyFrame(KeyFrameManager::kWorldStateTrack, manager->GetTime() + delta);
    else if (delta != 0)
        manager->SetTime(manager->GetTime() + delta, true);
    if (delta != 0) {
        if (auto* menu = dynamic_cast<KeyFrameToolMenuHandler*>(m_tool->GetComponent<ToolMenuHandler>()))
            menu->RefreshTimeline();
    }
    // The screen is drawn only for a tool in a hand (a GL context is current).
    if (m_tool->m_controller)
        DrawDisplay(*manager);
}

void KeyFrameToolScene::DrawDisplay(KeyFrameManager& manager)
{
    PrepareDisplay();
    m_displayText = DisplayText(manager.GetTime(), FrameLabel(manager));
    const SB::FrameOps::SavedTarget saved = SB::FrameOps::SaveTarget();
    m_displayFbo.BindWithViewport();
    SB::FrameOps::ClearColourTransparent();
    TextEngine& engine = TextEngine::GetInstance();
    engine.SetDPI(kDisplayDotsPerInch, kDisplayDotsPerInch);
    engine.SetViewportSize(glm::ivec2(kDisplayWidth, kDisplayHeight));
    // The text engine breaks lines at its own tag, not at a line feed.
    std::string markup;
    for (char c : m_displayText)
        markup += c == '\n' ? std::string("<n>") : std::string(1, c);
    engine.DrawText(markup, kDisplayTextColour, engine.GetStyleId("Regular"), kDisplayTextAt, 0, false);
    // Flushed while the framebuffer is still bound, so that queued text lands in this picture and
    // not in the restored target.
    engine.Flush();
    m_displayFbo.Unbind();
    SB::FrameOps::RestoreTarget(saved);
}

void KeyFrameToolScene::Draw(SB::RenderQueue& queue, const SB::Camera& camera)
{
    DefaultToolScene::Draw(queue, camera);
    if (!m_displayNode || !m_tool->m_controller)
        return;
    PrepareDisplay();
    DrawScreenNode(m_displayNode, m_displayFbo, m_displayShader, camera);
}
