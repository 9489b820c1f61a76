/*
 * Turns circular finger motion into frame steps and shows the result on the controller's display
 * and at the pointer tip. Update does the work once a frame: it advances the wheel, compares its
 * item with the last one, loads a frame on a change, then redraws the panel's framebuffer and
 * commits the cursor. Draw only puts the finished panel on the display node. The colour index and
 * frame skip are set from outside, and the cursor's shape also depends on the logic's
 * colour-series mode.
 */
#include "tools/annotationtools/OnionTrackerToolScene.h"

#include "tools/Tool.h"
#include "tools/annotationtools/OnionTrackerToolLogic.h"
#include "tools/components/SwipeControlComponent.h"

#include "annotations/AnnotationColors.h"
#include "app/core/Core.h"
#include "foundation/ConfigManager.h"
#include "projects/VoxelProject.h"
#include "render/FrameOps.h"
#include "render/GeometryRenderer.h"
#include "render/ShaderManager.h"
#include "render/TextEngine.h"
#include "render/UserGeometrySync.h"

#include <cstdio>

namespace {

constexpr int kOnionPanelDotsPerInch = 72;
const glm::ivec4 kOnionPanelText(255, 255, 255, 255);
const glm::ivec4 kOnionEraserRed(255, 0, 0, 255);
// Replaces a time step of zero or less, so the wheel is always updated with a positive one.
constexpr float kOnionMinimumStep = 1e-3f;

} // namespace

void OnionTrackerToolScene::Init(const pugi::xml_node& element)
{
    KeyFrameToolScene::Init(element);
    m_wheel = ScrollWheel{};
    m_wheel.speed[0] = 0.0f;
    m_wheel.itemCount[0] = kWheelItems;
    m_wheel.inertia[0] = false;
    m_wheel.wrap = true;
    // Taken after the wheel is reset, so the first Update sees a change only if the wheel itself
    // has moved.
    m_lastWheelIndex = m_wheel.index[0];
    m_frameSkip = 1;
    m_panelSize = glm::ivec2(kPanelWidth, kPanelHeight);
    m_colorIndex = 0;
    m_previousColorIndex = 0;
}

void OnionTrackerToolScene::SetColorIndex(int index)
{
    // Going from 2 to 7 stores 2 as the previous colour. Choosing 7 again leaves it at 2, so there
    // is still a real colour to return to.
    if (m_colorIndex != kEraserColor)
        m_previousColorIndex = m_colorIndex;
    m_colorIndex = index;
}

void OnionTrackerToolScene::PrepareGraphics()
{
    // Both Update, through DrawFrameInfo, and Draw call this, and whichever comes first creates
    // the objects; later calls return at once.
    if (m_graphicsReady)
        return;
    m_graphicsReady = true;
    m_panelFbo.Init(m_panelSize.x, m_panelSize.y, false, true, false, false);
    m_panelShader = ShaderManager::GetInstance().GetShader("TabletScreenShader.fs", "TabletScreenShader.vs", "");
}

void OnionTrackerToolScene::Update(float seconds)
{
    VoxelProject* project = m_tool->m_core ? m_tool->m_core->GetCurrentProject() : nullptr;
    if (!project)
        return;
    m_wheel.Update(m_tool->m_controller, seconds > 0.0f ? seconds : kOnionMinimumStep);
    const int previous = m_lastWheelIndex;
    const int current = m_wheel.index[0];
    // Stored before the comparison below, so each change of item is acted on once.
    m_lastWheelIndex = current;
    const int last = kWheelItems - 1;
    // Turning clockwise lowers the item: forward in time, across the wrap
    // from 0 to the last item too.
    const bool forward = (current < previous && !(previous == last && current == 0)) ||
                         (previous == 0 && current == last);
    // The mirror of the forward test: 3 to 5 and the wrap from 7 to 0 are both backward, while 0
    // to 7 is left to forward. The two can never both be true.
    const bool backward = (current > previous && !(previous == 0 && current == last)) ||
                          (previous == last && current == 0);
    if (forward || backward) {
        // With a skip of 2 on frame 10, item 3 to 2 asks for frame 12 and item 2 to 3 asks for
        // frame 8.
        project->LoadFrame(project->GetCurrentFrameId() + (forward ? m_frameSkip : -m_frameSkip), true);
        // The motion that turned the wheel must not count as a swipe as well.
        if (auto* swipe = m_tool->GetComponent<SwipeControlComponent>())
            swipe->CancelSwipe();
    }
    DrawFrameInfo();
    // Committed here, once a frame: Draw runs once for every eye, and each
    // commit is also sent to the session.
    DrawCursor();
}

void OnionTrackerToolScene::DrawFrameInfo()
{
    VoxelProject* project = m_tool->m_core ? m_tool->m_core->GetCurrentProject() : nullptr;
    if (!project)
        return;
    PrepareGraphics();
    char text[128];
    // Frame ids start at 0 but are shown from 1. Even with two ints of 11 characters the markup
    // stays under 80, well within the buffer.
    std::snprintf(text, sizeof(text), "Frame: <c#a0a010ff>%d</c><n>Frame Skip: <c#a0a010ff>%d</c>",
                  project->GetCurrentFrameId() + 1, m_frameSkip);
    m_frameText = text;
    // The panel is drawn in the middle of an update, so the caller's render target is remembered
    // here and put back at the end.
    const SB::FrameOps::SavedTarget saved = SB::FrameOps::SaveTarget();
    m_panelFbo.BindWithViewport();
    SB::FrameOps::ClearColourTransparent();
    TextEngine& engine = TextEngine::GetInstance();
    engine.SetDPI(kOnionPanelDotsPerInch, kOnionPanelDotsPerInch);
    engine.SetViewportSize(m_panelSize);
    engine.DrawText(m_frameText, kOnionPanelText, engine.GetStyleId("Regular"), glm::vec2(10.0f, 25.0f), 0, false);
    // Has to come before Unbind, so that any text still queued is drawn into the panel and not
    // into the restored target.
    engine.Flush();
    m_panelFbo.Unbind();
    SB::FrameOps::RestoreTarget(saved);
}

void OnionTrackerToolScene::Draw(SB::RenderQueue& queue, const SB::Camera& camera)
{
    // Calls DefaultToolScene directly, bypassing any Draw of the key-frame scene in between.
    DefaultToolScene::Draw(queue, camera);
    if (!m_displayNode || !m_tool->m_controller)
        return;
    PrepareGraphics();
    DrawScreenNode(m_displayNode, m_panelFbo, m_panelShader, camera);
}

void OnionTrackerToolScene::DrawCursor()
{
    Core* core = m_tool->m_core;
    GeometryRenderer* renderer = core ? core->GetGeometryRenderer() : nullptr;
    const ControllerPtr& controller = m_tool->m_controller;
    if (!renderer || !controller)
        return;
    // Without a session sync the commits go to this local object, so the code below needs no null
    // checks.
    UserGeometrySync sink;
    UserGeometrySync& sync = core->GetUserGeometrySync() ? *core->GetUserGeometrySync() : sink;
    const glm::vec3 tip = GetPointerTipInWorldSpace(controller);
    if (m_colorIndex == kEraserColor) {
        renderer->DrawCross(&sync, tip, kCrossHalfLength, kCrossVertexSize, kOnionEraserRed);
        return;
    }
    const OnionTrackerToolLogic* logic = m_tool->GetComponent<OnionTrackerToolLogic>();
    const bool spheres = logic && logic->GetColorSeriesMode();
    // With a radiusMultiplier of 2 the point is 0.002 and the sphere 0.006. The eraser's cross
    // above is not scaled.
    const float size =
        (spheres ? kSphereCursorSize : kPointCursorSize) * ConfigManager::GetFloatVariable("radiusMultiplier");
    renderer->AddVertex(tip, size, glm::ivec4(GetOnionColorValue(m_colorIndex), 255));
    // The one vertex becomes a sphere or a point only through the commit, so the sync and the
    // renderer must be given the same kind.
    if (spheres) {
        sync.CommitSWCSpheres();
        renderer->CommitSWCSpheres();
    } else {
        sync.CommitPoints();
        renderer->CommitPoints();
    }
}
