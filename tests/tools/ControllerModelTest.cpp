/*
 * Checks how a handlePrimary element becomes a controller description and how that description
 * picks a model and moves its parts. Parsing yields model names, nodes to hide and a list of
 * parts. A vendor number, a controller string and the hand then select one of the names. For a
 * moving part, axis values and button states are first reduced to a two-component input, and that
 * input is then applied to the part's rest transform. The stages are tested separately on
 * descriptions built in memory, with no state shared between tests.
 */
#include "tools/ControllerModel.h"

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <glm/gtc/matrix_transform.hpp>

#include <string>
#include <vector>

namespace {

// The arguments are inserted without escaping, so callers must pass text free of quotation marks,
// ampersands and less-than signs.
std::string Parameter(const std::string& name, const std::string& type, const std::string& value)
{
    return "<parameter name=\"" + name + "\" type=\"" + type + "\" value=\"" + value + "\"/>";
}

// The parsed description of `xml`, a handlePrimary element.
ControllerModel Read(const std::string& xml)
{
    pugi::xml_document document;
    // A fatal assertion cannot be used in a function that returns a value, so a malformed text
    // marks the test as failed and reading goes on.
    EXPECT_TRUE(document.load_string(xml.c_str()));
    ControllerModel model;
    // The document is destroyed on return, so the model must not keep pointers into it.
    ReadControllerModel(document.child("handlePrimary"), model);
    return model;
}

// One part of a MovingParts list whose input and transform type are given.
MovingPart ReadPart(const std::string& input, const std::string& transformType, const std::string& axes = "")
{
    const ControllerModel model = Read("<handlePrimary><MovingParts><part name=\"ignored\">" +
                                       Parameter("node", "string", "n") + Parameter("scale", "float", "0.5") +
                                       Parameter("transformType", "string", transformType) +
                                       Parameter("input", "string", input) + axes + "</part></MovingParts></handlePrimary>");
    EXPECT_EQ(model.parts.size(), 1u);
    // Calling front on an empty list is undefined, so a default part is returned when parsing
    // found none. The test has already been marked as failed by then.
    return model.parts.empty() ? MovingPart() : model.parts.front();
}

TEST(ControllerModelTest, ReadsModelNamesPartsAndNodesToHideInDocumentOrder)
{
    // The values all differ, so a name that landed in the wrong field shows up in the joined
    // string below.
    const ControllerModel model = Read(
        "<handlePrimary>" + Parameter("viveModel", "string", "wand") + Parameter("oculusModelLeft", "string", "oL") +
        Parameter("oculusModelRight", "string", "oR") + Parameter("windowsModelLeft", "string", "wL") +
        Parameter("windowsModelRight", "string", "wR") + Parameter("reverbModelLeft", "string", "rL") +
        Parameter("reverbModelRight", "string", "rR") + Parameter("indicator", "string", "ind") +
        "<MovingParts><part>" + Parameter("node", "string", "first") + "</part><part>" +
        Parameter("node", "string", "second") + "</part></MovingParts>"
        "<node_to_hide name=\"a\"/><node_to_hide name=\"b\"/></handlePrimary>");
    EXPECT_EQ(model.viveModel + model.oculusModelLeft + model.oculusModelRight + model.windowsModelLeft +
                  model.windowsModelRight + model.reverbModelLeft + model.reverbModelRight,
              "wandoLoRwLwRrLrR");
    EXPECT_EQ(model.indicatorModel, "ind");
    ASSERT_EQ(model.parts.size(), 2u);
    EXPECT_EQ(model.parts[0].nodeName, "first");
    EXPECT_EQ(model.parts[1].nodeName, "second");
    // Reading the text supplies only the node's name. The node pointer stays null and the rest
    // transform stays the identity.
    EXPECT_EQ(model.parts[0].node, nullptr);
    EXPECT_EQ(model.parts[0].restTransform, glm::mat4(1.0f));
    EXPECT_EQ(model.nodesToHide, (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(model.touchIndicatorVisible);
    EXPECT_FALSE(model.bodyHighlighted);

    // Without the parameters: empty names and no indicator.
    const ControllerModel bare = Read("<handlePrimary/>");
    EXPECT_TRUE(bare.viveModel.empty());
    EXPECT_TRUE(bare.indicatorModel.empty());
    EXPECT_TRUE(bare.parts.empty());
}

TEST(ControllerModelTest, InputAndTransformTypeOfAPart)
{
    struct Case {
        const char* input;
        const char* transformType;
        int kind;
        int index; // axis or button index
        bool translate;
    };
    // The digits right after axis form the index: axis12x gives 12, and axisfoo gives 0. Button
    // names must match completely and in case. Only the exact word rotate makes a part turn, so
    // Rotate and an empty type both slide.
    const Case cases[] = {
        {"axis", "rotate", MovingPart::AxisInput, 0, false},
        {"axis1", "Rotate", MovingPart::AxisInput, 1, true},
        {"axis12x", "translate", MovingPart::AxisInput, 12, true},
        {"axisfoo", "", MovingPart::AxisInput, 0, true},
        {"buttonMenu", "rotate", MovingPart::ButtonInput, 0, false},
        {"buttonGrip", "rotate", MovingPart::ButtonInput, 2, false},
        {"buttonTouchpad", "rotate", MovingPart::ButtonInput, 3, false},
        {"buttonTrigger", "rotate", MovingPart::ButtonInput, 4, false},
        // Names none of the four buttons, or no input at all: the part stays.
        {"buttonTrigger2", "rotate", MovingPart::NoInput, 0, false},
        {"buttontrigger", "rotate", MovingPart::NoInput, 0, false},
        {"button", "rotate", MovingPart::NoInput, 0, false},
        {"Trigger", "rotate", MovingPart::NoInput, 0, false},
        {"", "rotate", MovingPart::NoInput, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.input) + " / " + c.transformType);
        const MovingPart part = ReadPart(c.input, c.transformType);
        EXPECT_EQ(part.inputKind, c.kind);
        // Only the index that belongs to the input kind is compared. The 0 in the rows without
        // input is a filler.
        if (c.kind == MovingPart::AxisInput) {
            EXPECT_EQ(part.axisIndex, c.index);
        } else if (c.kind == MovingPart::ButtonInput) {
            EXPECT_EQ(part.buttonIndex, c.index);
        }
        EXPECT_EQ(part.translate, c.translate);
        EXPECT_EQ(part.nodeName, "n");
        EXPECT_EQ(part.scale, 0.5f);
    }
}

TEST(ControllerModelTest, AxisTakesPrecedenceOverAxisX)
{
    const std::string x = Parameter("axis_x", "vec3", "0 1 0");
    const std::string axis = Parameter("axis", "vec3", "1 0 0");
    const std::string y = Parameter("axis_y", "vec3", "0 0 -1");
    // Both parameters fill the same field. With axis_x at 0 1 0 and axis at 1 0 0, the part gets 1
    // 0 0; without axis, the value of axis_x is used.
    EXPECT_EQ(ReadPart("axis", "translate", x + axis).axis, glm::vec3(1, 0, 0));
    EXPECT_EQ(ReadPart("axis", "translate", x + y).axis, glm::vec3(0, 1, 0));
    EXPECT_EQ(ReadPart("axis", "translate", x + y).axisY, glm::vec3(0, 0, -1));
    const MovingPart none = ReadPart("axis", "translate");
    EXPECT_EQ(none.axis, glm::vec3(0.0f));
    EXPECT_EQ(none.axisY, glm::vec3(0.0f));
}

TEST(ControllerModelTest, ModelFileByVendorHandAndControllerString)
{
    ControllerModel model;
    model.viveModel = "vive";
    model.oculusModelLeft = "oculusL";
    model.oculusModelRight = "oculusR";
    model.windowsModelLeft = "windowsL";
    model.windowsModelRight = "windowsR";
    model.reverbModelLeft = "reverbL";
    model.reverbModelRight = "reverbR";
    const std::string reverb1 = "WindowsMR: 0x045E/0x066A/0/1", reverb2 = "WindowsMR: 0x045E/0x066A/0/2";
    struct Case {
        int vendor;
        std::string controller;
        bool isRight;
        const char* expected;
    };
    // Vendors 0 and 3 use the vive model for either hand, and vendor 1 goes by the hand alone.
    // Vendor 2 compares the whole controller string, so a trailing space or an ending of 3 falls
    // back to the windows models. The hand comes from the flag and not from the string: the first
    // reverb string gives reverbR or reverbL.
    const Case cases[] = {
        {0, "", false, "vive"},
        {0, "", true, "vive"},
        {3, reverb1, true, "vive"},
        {1, "", false, "oculusL"},
        {1, reverb1, true, "oculusR"},
        {2, reverb1, true, "reverbR"},
        {2, reverb1, false, "reverbL"},
        {2, reverb2, true, "reverbR"},
        {2, "WindowsMR: 0x045E/0x066A/0/3", true, "windowsR"},
        {2, reverb1 + " ", false, "windowsL"},
        {2, "", false, "windowsL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.vendor) + " '" + c.controller + "' " + (c.isRight ? "right" : "left"));
        EXPECT_EQ(ChooseControllerModelFile(model, c.vendor, c.controller, c.isRight), c.expected);
    }
}

TEST(ControllerModelTest, ButtonsMoveOnlyWhilePressedAndIndicesOutOfRangeGiveNoInput)
{
    MovingPart trigger;
    trigger.inputKind = MovingPart::ButtonInput;
    trigger.buttonIndex = 4;
    const std::vector<glm::vec2> axes = {{0.25f, -0.5f}, {0.75f, 1.0f}};
    struct Case {
        int state;
        float expected;
    };
    // The bit worth 2 decides: states 2 and 3 give 1, while state 1 alone gives 0.
    for (const Case c : {Case{0, 0.0f}, Case{1, 0.0f}, Case{2, 1.0f}, Case{3, 1.0f}}) {
        SCOPED_TRACE(c.state);
        // The list of states is indexed by button, so the trigger's state has to stand at place 4.
        // The result goes into x, and y stays 0.
        EXPECT_EQ(MovingPartInput(trigger, axes, {0, 0, 0, 0, c.state}), glm::vec2(c.expected, 0.0f));
    }
    // Four states end at index 3, so index 4 lies outside the list and counts as not pressed.
    EXPECT_EQ(MovingPartInput(trigger, axes, {3, 3, 3, 3}), glm::vec2(0.0f)) << "no state for the trigger";

    MovingPart stick;
    stick.inputKind = MovingPart::AxisInput;
    stick.axisIndex = 1;
    EXPECT_EQ(MovingPartInput(stick, axes, {}), glm::vec2(0.75f, 1.0f));
    // With two axes the last valid index is 1, so this is the first one past the end.
    stick.axisIndex = 2;
    EXPECT_EQ(MovingPartInput(stick, axes, {}), glm::vec2(0.0f));

    // A default part has no input kind, so it stays at rest even with five buttons held.
    MovingPart still;
    EXPECT_EQ(MovingPartInput(still, axes, {3, 3, 3, 3, 3}), glm::vec2(0.0f));
}

TEST(ControllerModelTest, PartsTurnOrSlideFromTheirRestTransform)
{
    MovingPart part;
    part.restTransform = glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 0.0f, 1.0f));
    part.scale = 0.5f;
    part.axis = glm::vec3(1.0f, 0.0f, 0.0f);
    part.axisY = glm::vec3(0.0f, 1.0f, 0.0f);

    part.translate = true;
    // The input is multiplied by the scale: 0.4 times 0.5 moves 0.2 along axis, and -0.2 times 0.5
    // moves -0.1 along axisY. The 1 in z comes from the rest transform.
    const glm::vec4 moved = MovingPartTransform(part, {0.4f, -0.2f}) * glm::vec4(0, 0, 0, 1);
    EXPECT_NEAR(moved.x, 0.2f, 1e-6f);
    EXPECT_NEAR(moved.y, -0.1f, 1e-6f);
    EXPECT_NEAR(moved.z, 1.0f, 1e-6f);

    // A rotating part ignores y and axisY; a quarter turn about x takes y to z.
    part.translate = false;
    // The angle is x times the scale, so pi times 0.5 is a quarter turn. The turn comes before the
    // rest transform: the point goes from y to z = 1 and is then lifted by 1 to z = 2. The other
    // order would end at y = -1 and z = 1.
    const glm::vec4 turned = MovingPartTransform(part, {3.14159265f, 5.0f}) * glm::vec4(0, 1, 0, 1);
    EXPECT_NEAR(turned.x, 0.0f, 1e-6f);
    EXPECT_NEAR(turned.y, 0.0f, 1e-6f);
    EXPECT_NEAR(turned.z, 2.0f, 1e-6f);

    // A zero vector cannot be normalised into a rotation axis, so this case has to return the rest
    // transform itself, free of invalid numbers.
    part.axis = glm::vec3(0.0f);
    EXPECT_EQ(MovingPartTransform(part, {1.0f, 0.0f}), part.restTransform) << "no axis, no turn";
}

} // namespace
