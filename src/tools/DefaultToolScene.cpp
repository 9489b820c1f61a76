/*
 * Loads a controller model, poses it from the tracked controller and draws it with an optional
 * glow. Init only parses; LoadControllerModel must follow before there is a node tree to pose. The
 * setters and touch handlers merely store flags, which DrawController and PoseControllerModel
 * apply to the nodes on the next draw. Draw queues the model, draws the glow at once and then
 * draws the queue, an order the glow's look depends on.
 */
#include "tools/DefaultToolScene.h"

#include "tools/Tool.h"

#include "app/core/Core.h"
#include "foundation/Log.h"
#include "foundation/VRWorldTransform.h"
#include "render/FBO.h"
#include "render/FrameOps.h"
#include "render/ModelLoader.h"
#include "render/SceneNode.h"
#include "render/Shader.h"
#include "render/ShaderManager.h"
#include "vr/VRBackend.h"
#include "vr/VRDevice.h"
#include "app/vrscene/VRSelector.h"

#include <pugixml.hpp>

#include <glm/gtc/matrix_transform.hpp>

#include <set>

namespace {

// The id that ReadInput in ControllerModel.cpp also gives to "Touchpad"; the two must agree.
constexpr int kTouchpad = 3;

// The node of that name, or null after logging the name (once per name and
// load: `reported` collects the names logged so far).
SB::SceneNode* FindOrReport(SB::SceneNode& root, const std::string& name, std::set<std::string>& reported)
{
    SB::SceneNode* node = root.FindNode(name);
    // The insertion succeeds only for a name not yet in the set, so three parts that name one
    // absent node log a single line.
    if (!node && reported.insert(name).second)
        Print(LOG_WARNING, "Controller model node not found: %s", name.c_str());
    return node;
}

} // namespace

const char* DefaultToolScene::PadNodeName() const
{
    // The core, the selector and the backend may each be null; the vendor then falls back to
    // OtherVendor and the name to "touchpad".
    VRSelector* selector = m_tool->m_core ? m_tool->m_core->GetVRSelector() : nullptr;
    const std::shared_ptr<VRBackend> backend = selector ? selector->GetVR() : nullptr;
    const int vendor = backend ? backend->GetHeadsetVendor() : VRBackend::OtherVendor;
    return vendor == VRBackend::Oculus || vendor == VRBackend::WindowsMixedReality ? "thumbstick" : "touchpad";
}

bool DefaultToolScene::OnButtonTouch(const ControllerPtr& controller, const ControllerPtr&, int button)
{
    // Only a flag changes here; PoseControllerModel copies it to the node, so the indicator
    // appears with the next posed frame.
    if (button == kTouchpad)
        SetTouchIndicatorVisible(controller, true);
    return false;
}

bool DefaultToolScene::OnButtonUntouch(const ControllerPtr& controller, const ControllerPtr&, int button)
{
    if (button == kTouchpad)
        SetTouchIndicatorVisible(controller, false);
    return false;
}

void DefaultToolScene::Init(const pugi::xml_node& element)
{
    // Without a `handlePrimary` child pugixml passes a null node, which reads as an empty element.
    ReadControllerModel(element.child("handlePrimary"), m_controllerModel);
}

void DefaultToolScene::LoadControllerModel(bool isRight)
{
    // The highlight program belongs to the context current now; fetching it
    // here rather than in Init keeps the tool list readable without one.
    m_highlightShader = ShaderManager::GetInstance().GetShader("HighlightedSurface.fs", "HighlightedSurface.vs", "");

    int vendor = VRBackend::OtherVendor;
    std::string controllerModel;
    VRSelector* selector = m_tool->m_core ? m_tool->m_core->GetVRSelector() : nullptr;
    if (const std::shared_ptr<VRBackend> backend = selector ? selector->GetVR() : nullptr) {
        vendor = backend->GetHeadsetVendor();
        // Only this vendor has two model families to tell apart, so for the others the string
        // stays empty and the vendor alone decides.
        if (vendor == VRBackend::WindowsMixedReality)
            controllerModel = backend->GetControllerModel(isRight);
    }
    ControllerModel& model = m_controllerModel;
    const std::string& file = ChooseControllerModelFile(model, vendor, controllerModel, isRight);

    SB::ModelLoader loader;
    loader.SetMaterialFactory(m_materialFactory);
    model.model = loader.Load(file, false);
    // The indicator is a model of its own. It is renamed before the move, which leaves the local
    // pointer null, and attached before the lookups below, so that FindNode("indicator") can reach
    // it from the root.
    if (!model.indicatorModel.empty()) {
        std::unique_ptr<SB::SceneNode> indicator = loader.Load(model.indicatorModel, false);
        indicator->m_name = "indicator";
        model.model->AddChild(std::move(indicator));
    }
    model.model->UploadMeshes(true);

    std::set<std::string> reported;
    // Node pointers from an earlier load point into the replaced tree, so each is looked up again.
    // The rest transform must be taken now, because PoseControllerModel overwrites the local
    // matrix. A part without a node gets the identity, which goes unused since posing skips it.
    for (MovingPart& part : model.parts) {
        part.node = FindOrReport(*model.model, part.nodeName, reported);
        part.restTransform = part.node ? part.node->m_localMatrix.front() : glm::mat4(1.0f);
    }
    for (const std::string& name : model.nodesToHide) {
        if (SB::SceneNode* node = FindOrReport(*model.model, name, reported))
            node->m_visible = false;
    }
    // These three are optional: a model without them simply shows none.
    model.indicatorNode = model.model->FindNode("indicator");
    model.touchIndicatorNode = model.model->FindNode("track_pip_group1");
    model.bodyHighlightNode = model.model->FindNode("body_highlight");
    if (model.touchIndicatorNode)
        model.touchIndicatorNode->m_visible = false;
    if (model.bodyHighlightNode)
        model.bodyHighlightNode->m_visible = false;
    // Matches the two nodes just hidden: a touch or highlight that was on before a reload is off
    // after it. The indicator flag is left alone and survives.
    model.touchIndicatorVisible = false;
    model.bodyHighlighted = false;
}

void DefaultToolScene::Draw(SB::RenderQueue& queue, const SB::Camera& camera)
{
    DrawController(m_controllerModel, m_tool->m_controller, queue);
    // Has to run after DrawController, which decides whether there is a highlight, and before the
    // queue is drawn, so that the model covers the inside of the glow.
    DrawHighlights(camera);
    queue.Draw(camera);
}

std::shared_ptr<SB::SceneNode> DefaultToolScene::GetControllerModel()
{
    return m_controllerModel.model;
}

void DefaultToolScene::SetBodyHighlighted(bool highlighted)
{
    m_controllerModel.bodyHighlighted = highlighted;
}

bool DefaultToolScene::IsBodyHighlighted()
{
    return m_controllerModel.bodyHighlighted;
}

void DefaultToolScene::SetIndicatorVisible(bool visible)
{
    m_showIndicator = visible;
}

void DefaultToolScene::DrawController(ControllerModel& model, const ControllerPtr& controller, SB::RenderQueue& queue)
{
    // Set on every draw, so a change through SetIndicatorVisible needs no reload, and a freshly
    // loaded node takes on the current flag.
    if (model.indicatorNode)
        model.indicatorNode->m_visible = m_showIndicator;
    PoseControllerModel(model, queue, controller);
    // DrawHighlights receives no record, so the outcome is passed to it through m_hasHighlight and
    // the highlight queue.
    if (model.bodyHighlighted) {
        m_highlightQueue.Add(model.bodyHighlightNode);
        m_hasHighlight = true;
    } else {
        m_hasHighlight = false;
    }
}

void DefaultToolScene::PoseControllerModel(ControllerModel& model, SB::RenderQueue& queue,
                                           const ControllerPtr& controller)
{
    if (!controller || !model.model)
        return;
    // The model sits on the tracked pose, not on the pointer's (which some
    // controllers tilt and offset).
    glm::vec3 position = controller->GetTrackedPosition();
    glm::mat4 rotation = controller->GetOrientation();
    // Position and rotation must both go through the world transform, or the model would sit in
    // one frame and point in another. Without a core or a transform they stay as the controller
    // reports them.
    if (const SB::VRWorldTransform* world = m_tool->m_core ? m_tool->m_core->GetVRWorldTransform() : nullptr) {
        position = world->ToWorldPoint(position);
        rotation = world->ToWorldMatrix(rotation);
    }
    // The rotation applies first, about the model's origin, and the translation then moves it to
    // the controller. The root's own loaded transform is replaced, not combined.
    model.model->m_localMatrix.front() = glm::translate(glm::mat4(1.0f), position) * rotation;
    model.model->MarkDirty();

    const std::vector<glm::vec2>& axes = controller->GetAxes();
    const std::vector<int32_t>& buttons = controller->GetButtonStates();
    for (const MovingPart& part : model.parts) {
        if (!part.node)
            continue;
        // Computed from the rest transform each time, never from the last pose, so movement does
        // not pile up: releasing a button (x = 0) puts the part back exactly at rest.
        part.node->m_localMatrix.front() = MovingPartTransform(part, MovingPartInput(part, axes, buttons));
        part.node->MarkDirty();
    }
    if (model.touchIndicatorNode)
        model.touchIndicatorNode->m_visible = model.touchIndicatorVisible;
    queue.Add(model.model.get());
}

void DefaultToolScene::SetTouchIndicatorVisible(const ControllerPtr&, bool visible)
{
    // The controller argument is ignored: the flag goes to the scene's own record. Another record
    // passed to PoseControllerModel is shown by its own flag.
    m_controllerModel.touchIndicatorVisible = visible;
}

void DefaultToolScene::DrawHighlights(const SB::Camera& camera)
{
    if (!m_hasHighlight)
        return;
    // Without the program nothing can be drawn, but DrawController adds the body again on each
    // highlighted frame, so the queue is emptied to keep it from growing.
    if (!m_highlightShader) {
        m_highlightQueue.Clear();
        return;
    }
    const SB::Shader& program = *m_highlightShader;
    // The returned depth function must go back to EndOverlayPass below; leaving in between would
    // skip that closing call.
    const int depthFunction = SB::FrameOps::BeginOverlayPass();
    SB::UseProgram(program);
    SB::SetUniformByName(program, "u_instanced", 1.0f);
    SB::SetUniformByName(program, "u_highlightColor",
                         glm::vec4(kHighlightColor[0], kHighlightColor[1], kHighlightColor[2], kHighlightColor[3]));
    // The glow shell first, then the body itself, whose depth lets the
    // model drawn next cover the inside of the shell.
    SB::SetUniformByName(program, "u_mode", 1.0f);
    // The second pass draws the same queued body, so the queue must still hold it after this call.
    m_highlightQueue.DrawWithShader(camera, program, false);
    SB::SetUniformByName(program, "u_mode", 0.0f);
    m_highlightQueue.DrawWithShader(camera, program, true);
    SB::FrameOps::EndOverlayPass(depthFunction);
}

void DefaultToolScene::DrawScreenNode(SB::SceneNode* screen, SB::FBO& picture, SB::Shader* program,
                                      const SB::Camera& camera)
{
    if (!screen || !program)
        return;
    SB::RenderQueue queue;
    SB::UseProgram(*program);
    // A location of -1 means the linked program has no such active uniform. Otherwise the sampler
    // reads unit 0, the unit the picture is bound to next.
    if (program->u_texture.location != -1)
        SB::SetUniform(program->u_texture, 0);
    picture.BindColorTexture(0);
    // Shown for this one draw only and hidden again afterwards, so that drawing the whole model
    // does not show the screen a second time. The local queue keeps other nodes out of this pass.
    screen->m_visible = true;
    queue.Add(screen);
    queue.DrawWithShader(camera, *program, true);
    screen->m_visible = false;
}
