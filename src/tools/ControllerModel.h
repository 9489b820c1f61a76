// ControllerModel and MovingPart: the hand controller a tool's scene draws,
// as the scene's `handlePrimary` element of the tool list describes it (the
// model files per head-set family and hand, the nodes that follow a button,
// the trigger or a stick, and the nodes to hide), and the nodes of the model
// once it is loaded.
//
// The reading, the choice of the model file and the pose of a moving part are
// plain functions here, apart from the drawing (DefaultToolScene), so they
// hold without a GL context.
//
// Ownership: the scene owns its record; the record shares the model's root,
// and its node pointers point into that tree (valid while `model` lives).
//
// Thread safety: application thread only.
#pragma once

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include <memory>
#include <string>
#include <vector>

namespace pugi {
class xml_node;
}

namespace SB {
class SceneNode;
}

// One animated node of the model.
struct MovingPart {
    enum InputKind : int { NoInput = 0, AxisInput = 1, ButtonInput = 2 };

    std::string nodeName;
    // Found when the model is loaded; null in the parsed record and when the
    // model lacks the node.
    SB::SceneNode* node = nullptr;
    // Radians per unit of input for a rotating part, metres per unit for a
    // translating one.
    float scale = 0.0f;
    // Rotation axis, or the direction the input's x moves the part along.
    glm::vec3 axis{0.0f};
    // The direction the input's y moves a translating part along.
    glm::vec3 axisY{0.0f};
    bool translate = false;
    int inputKind = NoInput;
    // Button id (menu 0, grip 2, touchpad 3, trigger 4) of a button input.
    int buttonIndex = 0;
    // The node's local transform as loaded.
    glm::mat4 restTransform{1.0f};
    // Axis pair of an axis input.
    int axisIndex = 0;
};

struct ControllerModel {
    std::shared_ptr<SB::SceneNode> model;
    SB::SceneNode* touchIndicatorNode = nullptr; // "track_pip_group1"
    SB::SceneNode* bodyHighlightNode = nullptr;  // "body_highlight"
    SB::SceneNode* indicatorNode = nullptr;      // "indicator"
    std::vector<MovingPart> parts;
    std::string viveModel;
    std::string oculusModelLeft;
    std::string oculusModelRight;
    std::string windowsModelLeft;
    std::string windowsModelRight;
    std::string reverbModelLeft;
    std::string reverbModelRight;
    // Loaded under the model's root as the node "indicator" when not empty.
    std::string indicatorModel;
    std::vector<std::string> nodesToHide;
    bool touchIndicatorVisible = false;
    bool bodyHighlighted = false;
};

// Fills the model names, the indicator, the moving parts and the nodes to
// hide of `model` from a `handlePrimary` element (an empty element leaves
// them empty). An "input" that begins with "button" but names none of Menu,
// Grip, Touchpad and Trigger gives a part without input.
void ReadControllerModel(const pugi::xml_node& handlePrimary, ControllerModel& model);

// Whether a Windows Mixed Reality controller's model string is one of the
// Reverb's (either hand): the controllers with a thumbstick, whose labels
// and models are the Reverb family's.
bool IsReverbController(const std::string& controllerModel);

// The model file for this hand: vendor 1 (Oculus) the Oculus models; vendor
// 2 (Windows Mixed Reality) the Reverb models when the controller reports
// one of the two Reverb model strings, else the Windows models; any other
// vendor the Vive wand for both hands.
const std::string& ChooseControllerModelFile(const ControllerModel& model, int vendor,
                                             const std::string& controllerModel, bool isRight);

// The input (x, y) of a part: the axis pair for an axis input, x 1 while the
// button's pressed bit (2) is set for a button input, (0, 0) without input
// or when the index lies beyond what the controller reports.
glm::vec2 MovingPartInput(const MovingPart& part, const std::vector<glm::vec2>& axes,
                          const std::vector<int>& buttonStates);

// The part's local transform for that input: its rest transform, then the
// rotation by x * scale about `axis`, or the translations along `axis` by
// x * scale and along `axisY` by y * scale.
glm::mat4 MovingPartTransform(const MovingPart& part, const glm::vec2& input);
