// DefaultToolScene: the component that draws a tool's hand. It loads the
// model of the controller the head set reports, keeps it on the tracked
// controller every frame, moves the model's buttons, trigger and sticks
// with the controller's state, shows the touch indicator while the touchpad
// is touched and draws the optional glow around the controller's body.
//
// Every scene class derives from it and files under its id, so a tool holds
// one scene and the tool chain finds it by that id every frame. Subclasses
// call Init, LoadControllerModel, DrawController and PoseControllerModel
// from their overrides before their own drawing.
//
// The model description comes from the component's `handlePrimary` element
// (ControllerModel.h). A moving part's node or a node to hide that the
// loaded model lacks is skipped, its name logged at warning level once per
// load.
//
// Ownership: owned by its tool; the material factory is the core's, the
// highlight program the shader cache's; the scene shares the model's root.
//
// Thread safety: application thread; loading and drawing with the GL
// context current.
#pragma once

#include "tools/ControllerModel.h"
#include "tools/ToolComponent.h"

#include "render/RenderQueue.h"

#include <memory>

namespace SB {
class FBO;
class Camera;
class IMaterialFactory;
class SceneNode;
class Shader;
} // namespace SB

class DefaultToolScene : public ToolComponent {
public:
    using ComponentIdClass = DefaultToolScene;

    // The glow of a highlighted controller body.
    static constexpr float kHighlightColor[4] = {1.0f, 0.6f, 0.02f, 1.0f};

    explicit DefaultToolScene(Tool* tool) : ToolComponent(tool) {}

    // A touch of the touchpad shows the touch indicator, an untouch hides it;
    // both travel on to the tool's other components (false).
    bool OnButtonTouch(const ControllerPtr& controller, const ControllerPtr& other, int button) override;
    bool OnButtonUntouch(const ControllerPtr& controller, const ControllerPtr& other, int button) override;
    // Reads the element's `handlePrimary` child. Loads nothing and needs no
    // GL context: the tool list is read before any is current.
    void Init(const pugi::xml_node& element) override;
    bool IsHidden() override { return false; }

    // Replaces the model by the one for this hand and the head set in force,
    // uploads it and fetches the highlight program.
    virtual void LoadControllerModel(bool isRight);
    // The controller of the owning tool into `queue`, the highlight, then
    // the whole queue (which empties it).
    virtual void Draw(SB::RenderQueue& queue, const SB::Camera& camera);
    virtual std::shared_ptr<SB::SceneNode> GetControllerModel();
    virtual void SetBodyHighlighted(bool highlighted);
    virtual bool IsBodyHighlighted();
    virtual void SetIndicatorVisible(bool visible);
    bool IsIndicatorVisible() const { return m_showIndicator; }
    // A flag a tool's logic keeps on its scene (the transformation tool:
    // the held project is being moved while its bounding box is hidden).
    void SetFlag(bool flag) { m_flag = flag; }
    bool GetFlag() const { return m_flag; }
    // Applies the indicator flag, poses `model` on `controller` into
    // `queue`, and queues the body for the highlight when it is on.
    virtual void DrawController(ControllerModel& model, const ControllerPtr& controller, SB::RenderQueue& queue);
    // Places the model on the controller's world pose, moves its parts with
    // the controller's state and queues it. Nothing without a controller
    // or a model.
    virtual void PoseControllerModel(ControllerModel& model, SB::RenderQueue& queue, const ControllerPtr& controller);
    virtual void SetTouchIndicatorVisible(const ControllerPtr& controller, bool visible);
    // The highlight queued by the last DrawController, in two passes drawn
    // through everything; no GL state is touched while there is none.
    virtual void DrawHighlights(const SB::Camera& camera);

    void SetMaterialFactory(SB::IMaterialFactory* factory) { m_materialFactory = factory; }
    SB::IMaterialFactory* GetMaterialFactory() const { return m_materialFactory; }
    // The record DrawController and PoseControllerModel take for this
    // scene's own hand.
    ControllerModel& GetControllerModelRecord() { return m_controllerModel; }
    const ControllerModel& GetControllerModelRecord() const { return m_controllerModel; }

protected:
    // The name of the model's pad node for the head set in force: "touchpad"
    // on the wand (HTC and unknown head sets), "thumbstick" on the Oculus
    // and Windows Mixed Reality models.
    const char* PadNodeName() const;
    // Draws `screen`, a node of the controller model that is otherwise
    // hidden, textured with the colour texture of `picture` through
    // `program` (the tablet screen program); nothing without a node or a
    // program.
    static void DrawScreenNode(SB::SceneNode* screen, SB::FBO& picture, SB::Shader* program,
                               const SB::Camera& camera);

    SB::IMaterialFactory* m_materialFactory = nullptr;
    bool m_showIndicator = false;
    bool m_flag = false;
    ControllerModel m_controllerModel;
    SB::Shader* m_highlightShader = nullptr;
    SB::RenderQueue m_highlightQueue;
    bool m_hasHighlight = false;
};
