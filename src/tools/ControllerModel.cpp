/*
 * Parses the description of a hand controller, picks the model file for a head set and hand, and
 * turns a controller's state into node transforms. Reading fills the record through ReadPart and
 * ReadInput; node pointers and rest transforms keep their defaults until a scene loads the model.
 * For drawing, MovingPartInput reduces a part's axis pair or button bit to an (x, y), and
 * MovingPartTransform applies that to the rest transform. No state is kept between calls.
 */
#include "tools/ControllerModel.h"

#include "tools/ToolParameter.h"

#include <pugixml.hpp>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include <cctype>
#include <cstring>

namespace {

// Both hands of the Reverb report these model strings on a Windows Mixed
// Reality head set; every other controller there takes the Windows models.
constexpr const char* kReverbRight = "WindowsMR: 0x045E/0x066A/0/1";
constexpr const char* kReverbLeft = "WindowsMR: 0x045E/0x066A/0/2";

bool StartsWith(const std::string& text, const char* prefix)
{
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

void ReadInput(const std::string& input, MovingPart& part)
{
    if (StartsWith(input, "axis")) {
        part.inputKind = MovingPart::AxisInput;
        // Only the leading digits count; "axis" alone is the first pair.
        int index = 0;
        // "axis12" gives 0 * 10 + 1 = 1, then 1 * 10 + 2 = 12. The cast matters because isdigit is
        // undefined for a negative char.
        for (size_t i = 4; i < input.size() && std::isdigit(static_cast<unsigned char>(input[i])); ++i)
            index = index * 10 + (input[i] - '0');
        part.axisIndex = index;
        return;
    }
    if (StartsWith(input, "button")) {
        static const struct {
            const char* name;
            int id;
        } kButtons[] = {{"Menu", 0}, {"Grip", 2}, {"Touchpad", 3}, {"Trigger", 4}};
        // Drops the six letters of "button", so "buttonGrip" leaves "Grip" and gets id 2. The
        // match is exact and case-sensitive; a near miss leaves the loop and ends as NoInput.
        const std::string name = input.substr(6);
        for (const auto& button : kButtons) {
            if (name == button.name) {
                part.inputKind = MovingPart::ButtonInput;
                part.buttonIndex = button.id;
                return;
            }
        }
    }
    part.inputKind = MovingPart::NoInput;
}

MovingPart ReadPart(const pugi::xml_node& element)
{
    const ToolParameterMap parameters = ReadToolParameters(element);
    MovingPart part;
    part.nodeName = parameters.Get("node")->Get<std::string>();
    part.scale = parameters.Get("scale")->Get<float>();
    part.translate = parameters.Get("transformType")->Get<std::string>() != "rotate";
    // "axis" wins over "axis_x" when both are present. With neither, the axis stays zero, a case
    // MovingPartTransform handles.
    if (parameters.Has("axis"))
        part.axis = parameters.Get("axis")->Get<glm::vec3>();
    else if (parameters.Has("axis_x"))
        part.axis = parameters.Get("axis_x")->Get<glm::vec3>();
    if (parameters.Has("axis_y"))
        part.axisY = parameters.Get("axis_y")->Get<glm::vec3>();
    ReadInput(parameters.Get("input")->Get<std::string>(), part);
    return part;
}

} // namespace

void ReadControllerModel(const pugi::xml_node& handlePrimary, ControllerModel& model)
{
    const ToolParameterMap parameters = ReadToolParameters(handlePrimary);
    const auto text = [&](const char* name) { return parameters.Get(name)->Get<std::string>(); };
    model.viveModel = text("viveModel");
    model.oculusModelLeft = text("oculusModelLeft");
    model.oculusModelRight = text("oculusModelRight");
    model.windowsModelLeft = text("windowsModelLeft");
    model.windowsModelRight = text("windowsModelRight");
    model.reverbModelLeft = text("reverbModelLeft");
    model.reverbModelRight = text("reverbModelRight");
    if (parameters.Has("indicator"))
        model.indicatorModel = text("indicator");

    // pugixml gives an empty range for a missing child, so neither loop needs a check. Both append
    // to what the record already holds.
    for (const pugi::xml_node& element : handlePrimary.child("MovingParts").children("part"))
        model.parts.push_back(ReadPart(element));
    for (const pugi::xml_node& element : handlePrimary.children("node_to_hide"))
        model.nodesToHide.push_back(element.attribute("name").as_string());
}

bool IsReverbController(const std::string& controllerModel)
{
    return controllerModel == kReverbRight || controllerModel == kReverbLeft;
}

// The hand comes from isRight alone: either Reverb string with isRight false gives
// reverbModelLeft. The result refers into `model`, so it must not outlive that record.
const std::string& ChooseControllerModelFile(const ControllerModel& model, int vendor,
                                             const std::string& controllerModel, bool isRight)
{
    switch (vendor) {
    case 1:
        return isRight ? model.oculusModelRight : model.oculusModelLeft;
    case 2:
        if (IsReverbController(controllerModel))
            return isRight ? model.reverbModelRight : model.reverbModelLeft;
        return isRight ? model.windowsModelRight : model.windowsModelLeft;
    default:
        return model.viveModel;
    }
}

glm::vec2 MovingPartInput(const MovingPart& part, const std::vector<glm::vec2>& axes,
                          const std::vector<int>& buttonStates)
{
    constexpr int kPressed = 2;
    if (part.inputKind == MovingPart::AxisInput) {
        if (part.axisIndex >= 0 && static_cast<size_t>(part.axisIndex) < axes.size())
            return axes[static_cast<size_t>(part.axisIndex)];
    } else if (part.inputKind == MovingPart::ButtonInput) {
        // A state of 3 has bit 2 set and gives x = 1; a state of 1 gives 0. y stays 0, so a button
        // cannot move a part along axisY.
        if (part.buttonIndex >= 0 && static_cast<size_t>(part.buttonIndex) < buttonStates.size())
            return glm::vec2((buttonStates[static_cast<size_t>(part.buttonIndex)] & kPressed) ? 1.0f : 0.0f, 0.0f);
    }
    return glm::vec2(0.0f);
}

glm::mat4 MovingPartTransform(const MovingPart& part, const glm::vec2& input)
{
    if (part.translate) {
        // glm::translate multiplies on the right, so the shifts follow the node's own rest axes.
        // With scale 0.002 and axis (0, -1, 0), a pressed button (x = 1) moves the part by -0.002
        // in y.
        return glm::translate(glm::translate(part.restTransform, part.axis * (input.x * part.scale)),
                              part.axisY * (input.y * part.scale));
    }
    // A part without an axis has nothing to turn about.
    if (glm::dot(part.axis, part.axis) == 0.0f)
        return part.restTransform;
    // glm::rotate normalises the axis, so its length does not change the angle, but a zero axis
    // would divide by zero; hence the return above. With scale 0.3, an input of 0.5 turns the part
    // by 0.15 radians.
    return glm::rotate(part.restTransform, input.x * part.scale, part.axis);
}
