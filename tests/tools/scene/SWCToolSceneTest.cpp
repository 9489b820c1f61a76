// The tracing tool's scene on the committed controller models: the pad
// node turns with the radius wheel and the indicator's arrow flips with it;
// a model without either is drawn without that posing. Every controller
// model has the "display" node tools show their read-outs on.
#include "tools/Tool.h"
#include "tools/skeletontools/SWCToolScene.h"

#include "RenderTestSupport.h"
#include "SceneTestSupport.h"

#include "app/core/Core.h"
#include "app/vrscene/VRSelector.h"
#include "render/MaterialFactory.h"
#include "render/ModelLoader.h"
#include "render/RenderQueue.h"
#include "render/SceneNode.h"
#include "render/Shader.h"
#include "support/GLContextFixture.h"
#include "tools/ScriptedHeadSet.h"

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <glm/gtc/matrix_transform.hpp>

#include <memory>
#include <string>

using namespace LumivoxTest;

namespace {

// Writes string parameters only, which is why the axis and the scale in Description are spelled
// out.
std::string Parameter(const std::string& name, const std::string& value)
{
    return "<parameter name=\"" + name + "\" type=\"string\" value=\"" + value + "\"/>";
}

// Models of every family; the pad parts pressed as the tool list presses
// them, with or without the indicator.
std::string Description(bool indicator)
{
    const std::string folder = "models/Controllers/";
    // Only the wand and the two Oculus models are named. A test for another head set has to add
    // its parameters here first.
    std::string text = "<component><handlePrimary>" + Parameter("viveModel", folder + "ViveWand.bdae") +
                       Parameter("oculusModelLeft", folder + "OculusLeft.bdae") +
                       Parameter("oculusModelRight", folder + "OculusRight.bdae");
    // The arrow is a node of the indicator's model, so leaving the indicator out gives a
    // controller without an arrow.
    if (indicator)
        text += Parameter("indicator", folder + "Indicator.bdae");
    return text + "<MovingParts><part name=\"touchpad\">" + Parameter("node", "touchpad") +
           Parameter("input", "buttonTouchpad") + Parameter("transformType", "translate") +
           "<parameter name=\"axis\" type=\"vec3\" value=\"0 -1 0\"/>"
           "<parameter name=\"scale\" type=\"float\" value=\"0.001\"/></part></MovingParts>"
           "</handlePrimary></component>";
}

class SWCToolSceneTest : public GLTest {
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        RenderResources::Get();
        SB::SetCurrentProgram(-1);
        m_vertexArray = std::make_unique<ScopedVertexArray>();
        m_materials.LoadMaterialList();
        m_controller = std::make_shared<ScriptedController>(true);
    }
    void TearDown() override
    {
        // Released in the reverse of the order in which they were made, and before the base
        // fixture goes.
        m_tool.reset();
        m_vertexArray.reset();
        GLTest::TearDown();
    }

    SWCToolScene* MakeScene(bool indicator)
    {
        // Unlike a plain set-up helper this one goes on to load the right hand's model, so a test
        // that wants another head set must call SetVR before it.
        m_tool = std::make_unique<Tool>(&m_core, "t");
        m_tool->m_isRight = true;
        m_tool->m_controller = m_controller;
        auto* scene = m_tool->AddComponent<SWCToolScene>();
        pugi::xml_document document;
        EXPECT_TRUE(document.load_string(Description(indicator).c_str()));
        scene->Init(document.first_child());
        scene->SetMaterialFactory(&m_materials);
        scene->LoadControllerModel(true);
        return scene;
    }
    void Pose(SWCToolScene& scene)
    {
        // The queue is dropped on return, since these tests look only at the matrices that posing
        // leaves in the nodes.
        SB::RenderQueue queue;
        scene.PoseControllerModel(scene.GetControllerModelRecord(), queue, m_controller);
    }

    Core m_core{glm::ivec2(Core::kDefaultDPI)};
    MaterialFactory m_materials;
    std::unique_ptr<ScopedVertexArray> m_vertexArray;
    std::shared_ptr<ScriptedController> m_controller;
    std::unique_ptr<Tool> m_tool;
};

void ExpectMatrixNear(const glm::mat4& actual, const glm::mat4& expected)
{
    // glm indexes by column first, then by row. The tolerance allows for the rounding of matrix
    // products multiplied in another order.
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            EXPECT_NEAR(actual[c][r], expected[c][r], 1e-5f) << "column " << c << " row " << r;
}

TEST_F(SWCToolSceneTest, ThePadTurnsWithTheRadiusWheelAndTheArrowFlipsOnTheWand)
{
    SWCToolScene* scene = MakeScene(true);
    SB::SceneNode* pad = scene->GetControllerModel()->FindNode("touchpad");
    SB::SceneNode* arrow = scene->GetControllerModel()->FindNode("arrow");
    ASSERT_TRUE(pad && arrow);
    // Both rest matrices are copied before Pose, which overwrites them in the nodes.
    const glm::mat4 padRest = pad->m_localMatrix.front();
    const glm::mat4 arrowRest = arrow->m_localMatrix.front();

    // Touched frames turn the wheel over to the radius face.
    m_controller->SetThumb(0.0f, 0.0f, VRController::kTouched | VRController::kPressed);
    // Twenty updates of 0.02 s make 0.4 s with the thumb held still. Update moves only the wheel;
    // the nodes follow in Pose, which has to come after it.
    for (int i = 0; i < 20; ++i)
        scene->Update(0.02f);
    const DualScrollWheel& wheel = scene->GetWheel();
    ASSERT_EQ(wheel.activeWheel, 1);
    Pose(*scene);
    // The angles are read back from the wheel, so the check does not depend on how far the flip
    // has got by now.
    const glm::mat4 flip = glm::rotate(glm::mat4(1.0f), wheel.flipAngle, glm::vec3(1, 0, 0));
    const glm::mat4 turn = glm::rotate(glm::mat4(1.0f), -wheel.angle[1], glm::vec3(0, 0, 1));
    // Pressed 1 mm down, as its moving part says, then flipped and turned.
    const glm::mat4 pressed = glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, -0.001f, 0.0f)) * padRest;
    // The press stands left of the rest matrix and so moves the pad along its parent's axes, while
    // flip and turn stand on the right and act about the pad's own.
    ExpectMatrixNear(pad->m_localMatrix.front(), pressed * flip * turn);
    // The arrow takes the flip alone, neither the press nor the turn.
    ExpectMatrixNear(arrow->m_localMatrix.front(), arrowRest * flip);
}

TEST_F(SWCToolSceneTest, AModelWithoutAnArrowIsPosedWithoutIt)
{
    // Vendor 1 with the right hand loads the OculusRight model, whose touchpad node has to be
    // there but stays unposed.
    m_core.GetVRSelector()->SetVR(std::make_shared<VendorVR>(1, ""));
    SWCToolScene* scene = MakeScene(false);
    EXPECT_EQ(scene->GetControllerModel()->FindNode("arrow"), nullptr);
    SB::SceneNode* stick = scene->GetControllerModel()->FindNode("thumbstick");
    SB::SceneNode* emptyPad = scene->GetControllerModel()->FindNode("touchpad");
    ASSERT_TRUE(stick && emptyPad);
    const glm::mat4 padRest = emptyPad->m_localMatrix.front();
    // Touched without the pressed bit, so the moving part for the touchpad button does not shift
    // the pad either.
    m_controller->SetThumb(0.0f, 0.0f, VRController::kTouched);
    for (int i = 0; i < 20; ++i)
        scene->Update(0.02f);
    Pose(*scene);
    const DualScrollWheel& wheel = scene->GetWheel();
    const glm::mat4 expected = glm::rotate(glm::mat4(1.0f), wheel.flipAngle, glm::vec3(1, 0, 0)) *
                               glm::rotate(glm::mat4(1.0f), -wheel.angle[1], glm::vec3(0, 0, 1));
    // Only column 1, the direction of the stick's y axis, is compared, which leaves its position
    // out. With turn t and flip f that column is (-sin t, cos t cos f, cos t sin f), so it checks
    // both angles.
    EXPECT_NEAR(glm::length(glm::vec3(stick->m_localMatrix.front()[1]) - glm::vec3(expected[1])), 0.0f, 1e-5f)
        << "the Oculus stick turns";
    ExpectMatrixNear(emptyPad->m_localMatrix.front(), padRest);
}

TEST_F(SWCToolSceneTest, EveryControllerModelHasADisplay)
{
    for (const char* file : {"ViveWand", "OculusLeft", "OculusRight", "WindowsLeft", "WindowsRight", "ReverbLeft",
                             "ReverbRight"}) {
        // Loads each file directly, without a scene or a description, so the models no other test
        // here names are covered too.
        SB::ModelLoader loader;
        loader.SetMaterialFactory(&m_materials);
        const std::unique_ptr<SB::SceneNode> model = loader.Load(std::string("models/Controllers/") + file + ".bdae", false);
        ASSERT_NE(model, nullptr) << file;
        const SB::SceneNode* display = model->FindNode("display");
        ASSERT_NE(display, nullptr) << file;
        // The node must carry geometry, since these models also contain nodes that are empty.
        EXPECT_FALSE(display->m_renderProxies.empty()) << file;
    }
}

} // namespace
