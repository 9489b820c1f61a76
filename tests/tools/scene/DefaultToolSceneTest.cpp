/*
 * Loads controller models from their files, then poses and draws them through a tool's scene
 * component, checking the node matrices, the log, the GL state and the pixels read back.
 * Parameter, Part and WandDescription build the XML that MakeScene parses into a fresh scene on
 * the fixture's tool. A test then calls LoadControllerModel, or InitScene on the tool, before it
 * poses or draws. The scripted controller is shared by test and tool, so buttons and axes set on
 * it stay in force for later draws until the test changes them. Pixel checks compare a frame with
 * one drawn at rest.
 */
#include "tools/DefaultToolScene.h"
#include "tools/Tool.h"

#include "RenderTestSupport.h"
#include "SceneTestSupport.h"

#include "app/core/Core.h"
#include "app/vrscene/VRSelector.h"
#include "foundation/Camera.h"
#include "foundation/VRWorldTransform.h"
#include "render/FBO.h"
#include "render/FrameOps.h"
#include "render/MaterialFactory.h"
#include "render/ModelWriter.h"
#include "render/SceneNode.h"
#include "render/Shader.h"
#include "render/ShaderManager.h"
#include "projects/VoxelProject.h"
#include "volumerender/ITransformation.h"
#include "support/GLContextFixture.h"
#include "support/LogCapture.h"
#include "support/RecordingCore.h"
#include "support/TempDir.h"
#include "tools/ScriptedHeadSet.h"
#include "vr/NullVR.h"
#include "vr/VRDevice.h"

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <glm/gtc/matrix_transform.hpp>

#include <memory>
#include <string>
#include <vector>

using namespace LumivoxTest;

namespace {

// Side of the square render target in pixels. The pixel thresholds below are counts out of 256 x
// 256 = 65536, so they have to be reconsidered when this changes.
constexpr int kSize = 256;

// The strings go into the XML unescaped, so a value must not hold a quote, an ampersand or an
// angle bracket.
std::string Parameter(const std::string& name, const std::string& type, const std::string& value)
{
    return "<parameter name=\"" + name + "\" type=\"" + type + "\" value=\"" + value + "\"/>";
}

// The node name doubles as the part's own name. An empty axisY leaves the axis_y parameter out
// altogether, as the parts that move along or about a single axis need. The scale goes through
// std::to_string, which keeps six decimals: 0.0015 becomes 0.001500, but a scale under half a
// millionth would be written as zero.
std::string Part(const std::string& node, const std::string& transformType, const std::string& input, float scale,
                 const std::string& axis, const std::string& axisY = "")
{
    std::string text = "<part name=\"" + node + "\">" + Parameter("node", "string", node) +
                       Parameter("scale", "float", std::to_string(scale)) +
                       Parameter("transformType", "string", transformType) + Parameter("input", "string", input) +
                       Parameter("axis_x", "vec3", axis);
    if (!axisY.empty())
        text += Parameter("axis_y", "vec3", axisY);
    return text + "</part>";
}

// The wand's description as a tool list gives it, over the committed models.
std::string WandDescription(const std::string& extra = "")
{
    const std::string folder = "models/Controllers/";
    // The extra text lands after the moving parts but still inside handlePrimary, so it can add
    // parameters such as the indicator as well as node_to_hide elements.
    return "<component class=\"DefaultToolScene\"><handlePrimary>" +
           Parameter("viveModel", "string", folder + "ViveWand.bdae") +
           Parameter("oculusModelLeft", "string", folder + "OculusLeft.bdae") +
           Parameter("oculusModelRight", "string", folder + "OculusRight.bdae") +
           Parameter("windowsModelLeft", "string", folder + "WindowsLeft.bdae") +
           Parameter("windowsModelRight", "string", folder + "WindowsRight.bdae") +
           Parameter("reverbModelLeft", "string", folder + "ReverbLeft.bdae") +
           Parameter("reverbModelRight", "string", folder + "ReverbRight.bdae") + "<MovingParts>" +
           Part("trigger", "rotate", "buttonTrigger", 0.35f, "-1 0 0") +
           Part("grip", "translate", "buttonGrip", 0.003f, "0 0 1") +
           Part("menu_button", "translate", "buttonMenu", 0.002f, "0 -1 0") +
           Part("touchpad", "translate", "buttonTouchpad", 0.0015f, "0 -1 0") +
           Part("thumbstick", "translate", "axis", 0.004f, "1 0 0", "0 0 -1") +
           Part("track_pip_group1", "translate", "axis", 0.013f, "1 0 0", "0 0 -1") + "</MovingParts>" + extra +
           "</handlePrimary></component>";
}

// Gives each test a GL context, a render target, a camera and at most one tool at a time. No model
// is loaded here; the tests do that themselves, after choosing the head set.
class DefaultToolSceneTest : public GLTest {
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        RenderResources::Get();
        // GL has no program named -1, so this value matches no program that a test goes on to use.
        SB::SetCurrentProgram(-1);
        m_vertexArray = std::make_unique<ScopedVertexArray>();
        m_materials.LoadMaterialList();
        m_target = std::make_unique<SB::FBO>();
        // Init returns 0 on success. A failed ASSERT in SetUp makes gtest skip the test body, so
        // no test draws into a target that was not made.
        ASSERT_EQ(m_target->Init(kSize, kSize, true, false, true, false), 0);
        // From the right and above, looking at the controller held at the
        // origin and pointing along -z.
        m_camera.SetPerspective(40.0f, 1.0f);
        // The camera stands about 0.28 from the origin, so a hand-sized model there fits between
        // these two distances.
        m_camera.SetNearFar(0.05f, 5.0f);
        m_camera.SetUp(glm::vec3(0, 1, 0));
        m_camera.SetPosition(glm::vec3(0.25f, 0.12f, 0.0f));
        // The direction is the position negated and normalized, which puts the origin in the
        // middle of the picture. Moving the camera means changing both lines.
        m_camera.SetDirection(glm::normalize(glm::vec3(-0.25f, -0.12f, 0.0f)));
        m_camera.UpdateProjection();
        m_controller = std::make_shared<ScriptedController>();
    }
    void TearDown() override
    {
        // The tool, the target and the vertex array are released before the base fixture is torn
        // down, the tool first because it was made last and its scene draws with the others.
        m_tool.reset();
        m_target.reset();
        m_vertexArray.reset();
        GLTest::TearDown();
    }

    // A tool of the core holding one DefaultToolScene read from `description`.
    DefaultToolScene* MakeScene(const std::string& description, bool isRight = true)
    {
        // Assigning a new tool destroys the one before it, so a scene pointer or model record from
        // an earlier call must not be used after this. The isRight argument only marks the tool;
        // the hand whose model is loaded is the argument a test gives to LoadControllerModel.
        m_tool = std::make_unique<Tool>(&m_core, "t");
        m_tool->m_isRight = isRight;
        m_tool->m_controller = m_controller;
        auto* scene = m_tool->AddComponent<DefaultToolScene>();
        // The nodes of a pugixml document are handles into it, and this one ends with the call.
        // Init therefore has to take all it needs from the description before it returns.
        pugi::xml_document document;
        EXPECT_TRUE(document.load_string(description.c_str()));
        scene->Init(document.first_child());
        scene->SetMaterialFactory(&m_materials);
        return scene;
    }

    // The scene drawn over a cleared target, read back.
    std::vector<uint8_t> DrawScene(DefaultToolScene& scene)
    {
        m_target->Bind();
        SB::FrameOps::BeginSceneTarget(glm::ivec2(kSize), false);
        // With the conversion off, GL stores the shader's colours unencoded, and the colour bounds
        // in the highlight check are bounds on those raw values.
        SB::FrameOps::EnableFramebufferSRGB(false);
        SB::RenderQueue queue;
        scene.Draw(queue, m_camera);
        m_target->BindForReading();
        return ReadPixels(kSize, kSize);
    }

    // Counts pixels whose red, green or blue differ at all; alpha is ignored. The second image
    // must be at least as long as the first, since only the first one's size bounds the loop.
    static int DifferingPixels(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
    {
        int count = 0;
        for (size_t i = 0; i + 3 < a.size(); i += 4)
            count += (a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2]) ? 1 : 0;
        return count;
    }

    // Declared before the tool, which holds a pointer to it: members are destroyed in reverse
    // order, so the core outlives the tool.
    Core m_core{glm::ivec2(Core::kDefaultDPI)};
    MaterialFactory m_materials;
    std::unique_ptr<ScopedVertexArray> m_vertexArray;
    std::unique_ptr<SB::FBO> m_target;
    SB::Camera m_camera;
    std::shared_ptr<ScriptedController> m_controller;
    std::unique_ptr<Tool> m_tool;
};

// Which committed model a load took: the models differ in their thumb
// control and in the side the thumbstick sits on.
std::string Family(SB::SceneNode& root)
{
    // The pad is looked at first because the wand has a thumbstick node too. Having the node is
    // not enough, it must carry geometry, since other models have a touchpad node that is empty.
    const SB::SceneNode* pad = root.FindNode("touchpad");
    if (pad && !pad->m_renderProxies.empty())
        return "wand";
    const SB::SceneNode* stick = root.FindNode("thumbstick");
    const SB::SceneNode* body = root.FindNode("body");
    if (!stick || !body || body->m_renderProxies.empty())
        return "?";
    // Column 3 of the matrix is the translation. A stick left of the model's middle, at negative
    // x, belongs to the right hand's model.
    return stick->m_localMatrix.front()[3].x < 0.0f ? "right" : "left";
}

TEST_F(DefaultToolSceneTest, ModelFollowsTheHeadSetVendorAndTheControllerString)
{
    struct Case {
        const char* what;
        std::shared_ptr<VRBackend> backend;
        bool isRight;
        const char* family;
        float bodyHalfLength; // tells the families of one hand apart
    };
    // Without a backend, with the null one and for vendor 0 the wand is expected whichever hand
    // asks. Vendor 1 depends on the hand alone, vendor 2 on the hand and on the controller string,
    // where 0x066A selects the Reverb models.
    const Case cases[] = {
        {"no backend, left", nullptr, false, "wand", 0.08f},
        {"no backend, right", nullptr, true, "wand", 0.08f},
        {"the null head set", std::make_shared<NullVR>(), true, "wand", 0.08f},
        {"HTC", std::make_shared<VendorVR>(0, ""), false, "wand", 0.08f},
        {"Oculus, left", std::make_shared<VendorVR>(1, ""), false, "left", 0.055f},
        {"Oculus, right", std::make_shared<VendorVR>(1, ""), true, "right", 0.055f},
        {"Reverb", std::make_shared<VendorVR>(2, "WindowsMR: 0x045E/0x066A/0/1"), true, "right", 0.06f},
        {"Reverb, left", std::make_shared<VendorVR>(2, "WindowsMR: 0x045E/0x066A/0/2"), false, "left", 0.06f},
        {"other Windows controller", std::make_shared<VendorVR>(2, "WindowsMR: 0x045E/0x065B/0/1"), true, "right",
         0.065f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The backend must be in place before LoadControllerModel, which picks the file by it.
        m_core.GetVRSelector()->SetVR(c.backend);
        DefaultToolScene* scene = MakeScene(WandDescription());
        scene->LoadControllerModel(c.isRight);
        const std::shared_ptr<SB::SceneNode> model = scene->GetControllerModel();
        ASSERT_NE(model, nullptr);
        EXPECT_EQ(Family(*model), c.family);
        // The trigger's hinge sits 3.5 cm behind the body's front, which
        // lies half the family's body length before the origin.
        const SB::SceneNode* trigger = model->FindNode("trigger");
        ASSERT_NE(trigger, nullptr);
        // This gives -0.045 for the wand, -0.02 for Oculus, -0.025 for Reverb and -0.03 for the
        // other Windows models. The values lie at least 5 mm apart, so the tolerance cannot
        // confuse two families.
        EXPECT_NEAR(trigger->m_localMatrix.front()[3].z, -c.bodyHalfLength + 0.035f, 1e-5f);
    }
}

TEST_F(DefaultToolSceneTest, LoadingFindsThePartsHidesNodesAndReportsMissingOnesOnce)
{
    DefaultToolScene* scene = MakeScene(WandDescription(Parameter("indicator", "string",
                                                                  "models/Controllers/Indicator.bdae") +
                                                        "<node_to_hide name=\"grip\"/><node_to_hide name=\"nope\"/>"));
    // Capture starts after MakeScene, so the text holds only what loading writes.
    LogCapture log;
    scene->LoadControllerModel(true);
    const ControllerModel& model = scene->GetControllerModelRecord();
    // Every model has every part's node: the wand's thumbstick is an empty one.
    ASSERT_EQ(model.parts.size(), 6u);
    for (const MovingPart& part : model.parts) {
        SCOPED_TRACE(part.nodeName);
        ASSERT_NE(part.node, nullptr);
        EXPECT_EQ(part.node->m_name, part.nodeName);
        // Nothing has been posed yet, so the node still has the matrix that was saved as its rest
        // pose.
        EXPECT_EQ(part.restTransform, part.node->m_localMatrix.front());
    }
    // The grip is a moving part and a node to hide at once. Hiding clears its flag but leaves the
    // part tied to its node, as the loop above has shown.
    EXPECT_FALSE(model.model->FindNode("grip")->m_visible);
    // The whole log is compared, so a second warning, or one about the hidden grip, would fail
    // here.
    EXPECT_EQ(log.Text(), "W: Controller model node not found: nope\n");
    ASSERT_NE(model.indicatorNode, nullptr);
    EXPECT_EQ(model.indicatorNode->GetParent(), model.model.get());
    EXPECT_NE(model.indicatorNode->FindNode("arrow"), nullptr);
    ASSERT_NE(model.touchIndicatorNode, nullptr);
    EXPECT_FALSE(model.touchIndicatorNode->m_visible);
    ASSERT_NE(model.bodyHighlightNode, nullptr);
    EXPECT_FALSE(model.bodyHighlightNode->m_visible);

    // The indicator follows SetIndicatorVisible from the next draw on.
    DrawScene(*scene);
    EXPECT_FALSE(model.indicatorNode->m_visible);
    scene->SetIndicatorVisible(true);
    // Setting the visibility only records the wish; the node's own flag changes when the scene is
    // next drawn.
    EXPECT_FALSE(model.indicatorNode->m_visible);
    DrawScene(*scene);
    EXPECT_TRUE(model.indicatorNode->m_visible);

    // Without the indicator parameter there is no indicator node, and a
    // missing part node is logged once however often it is named.
    DefaultToolScene* bare = MakeScene("<component><handlePrimary>" +
                                       Parameter("viveModel", "string", "models/Controllers/ViveWand.bdae") +
                                       "<MovingParts>" + Part("nope", "rotate", "buttonTrigger", 1.0f, "1 0 0") +
                                       Part("nope", "rotate", "buttonGrip", 1.0f, "1 0 0") +
                                       "</MovingParts></handlePrimary></component>");
    log.Clear();
    bare->LoadControllerModel(false);
    EXPECT_EQ(bare->GetControllerModelRecord().indicatorNode, nullptr);
    // Two parts name the missing node, yet one line is expected.
    EXPECT_EQ(log.Text(), "W: Controller model node not found: nope\n");
    DrawScene(*bare); // a part without its node is left out of the pose
}

// Calls PoseControllerModel directly and reads the matrices it leaves, so the expected values can
// be worked out by hand.
TEST_F(DefaultToolSceneTest, PoseFollowsTheWorldAndTheInputs)
{
    DefaultToolScene* scene =
        MakeScene("<component><handlePrimary>" + Parameter("viveModel", "string", "models/Controllers/ViveWand.bdae") +
                  "<MovingParts>" + Part("touchpad", "Rotate", "axis1", 0.1f, "1 0 0", "0 1 0") +
                  Part("trigger", "rotate", "buttonTrigger", 0.5f, "1 0 0") + "</MovingParts></handlePrimary></component>");
    scene->LoadControllerModel(true);
    ControllerModel& model = scene->GetControllerModelRecord();
    // Parts keep the order of the description, so index 0 is the touchpad and index 1 the trigger.
    const MovingPart& pad = model.parts[0];
    const MovingPart& trigger = model.parts[1];

    m_core.GetVRWorldTransform()->SetTranslation(glm::vec3(1.0f, 2.0f, 3.0f));
    m_core.GetVRWorldTransform()->SetRotation(glm::radians(90.0f));
    m_controller->SetPosition(glm::vec3(0.5f, 0.0f, 0.0f));
    // The first pair is there to be ignored. Had the pad followed it, the slide would be 0.09 on
    // both axes.
    m_controller->axes = {{0.9f, 0.9f}, {0.5f, -1.0f}};
    m_controller->buttons[4] = 1; // touched only
    SB::RenderQueue queue;
    scene->PoseControllerModel(model, queue, m_controller);

    // Turned a quarter about z, then moved: (0.5, 0, 0) lands at (1, 2.5, 3).
    const glm::vec4 origin = *model.model->GetWorldMatrix() * glm::vec4(0, 0, 0, 1);
    EXPECT_NEAR(origin.x, 1.0f, 1e-5f);
    EXPECT_NEAR(origin.y, 2.5f, 1e-5f);
    EXPECT_NEAR(origin.z, 3.0f, 1e-5f);
    // "Rotate" is not "rotate": the pad slides, by the second axis pair.
    const glm::vec3 slid = pad.node->m_localMatrix.front()[3] - pad.restTransform[3];
    // The slide is axis value times scale, measured from the rest position: 0.5 x 0.1 = 0.05 along
    // x and -1.0 x 0.1 = -0.1 along y.
    EXPECT_NEAR(slid.x, 0.05f, 1e-6f);
    EXPECT_NEAR(slid.y, -0.1f, 1e-6f);
    EXPECT_EQ(trigger.node->m_localMatrix.front(), trigger.restTransform) << "touched, not pressed";
    EXPECT_FALSE(queue.GetProxies().empty());

    // The value is a set of bits: 1 for touched, and 3 for touched and pressed together.
    m_controller->buttons[4] = 3;
    scene->PoseControllerModel(model, queue, m_controller);
    // A pressed button turns the part by its full scale, here 0.5 radians. The rotation is
    // multiplied on the right of the rest matrix, so the part turns about its own hinge and its
    // position stays.
    EXPECT_EQ(trigger.node->m_localMatrix.front(), glm::rotate(trigger.restTransform, 0.5f, glm::vec3(1, 0, 0)));

    // Without a controller nothing is posed or queued.
    queue.Clear();
    scene->PoseControllerModel(model, queue, nullptr);
    EXPECT_TRUE(queue.GetProxies().empty());
}

TEST_F(DefaultToolSceneTest, InitSceneLoadsTheModelOnce)
{
    // InitScene gives the scene the core's factory in place of the one MakeScene set, so the
    // core's own material list has to be loaded beforehand.
    static_cast<MaterialFactory*>(m_core.GetMaterialFactory())->LoadMaterialList();
    DefaultToolScene* scene = MakeScene(WandDescription());
    m_tool->InitScene();
    const std::shared_ptr<SB::SceneNode> first = scene->GetControllerModel();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(scene->GetMaterialFactory(), m_core.GetMaterialFactory());
    m_tool->InitScene();
    // The first pointer keeps the first model alive, so a reloaded model could not turn up at the
    // same address and pass unnoticed.
    EXPECT_EQ(scene->GetControllerModel(), first);
}

TEST_F(DefaultToolSceneTest, HighlightProgramHasItsUniforms)
{
    SB::Shader* program = ShaderManager::GetInstance().GetShader("HighlightedSurface.fs", "HighlightedSurface.vs", "");
    ASSERT_NE(program, nullptr);
    for (const char* name : {"u_instanced", "u_highlightColor", "u_mode", "u_W", "u_VP"}) {
        SCOPED_TRACE(name);
        // GL reports -1 for a name that is not an active uniform, so a uniform that is declared
        // but plays no part in the result fails as well.
        EXPECT_NE(program->GetUniform(name).location, -1);
    }
}

TEST_F(DefaultToolSceneTest, PointerTipInTheOpenProjectsSpace)
{
    RecordingCore core;
    Tool tool(&core, "t");
    DefaultToolScene* scene = tool.AddComponent<DefaultToolScene>();
    // The pointer tip is expected 7 cm ahead of the controller along -z, so this position puts it
    // at the world origin.
    m_controller->SetPosition(glm::vec3(0.0f, 0.0f, 0.07f));
    EXPECT_EQ(scene->GetPointerTipInProjectSpace(m_controller), glm::vec3(0.0f)) << "no project";

    auto project = std::make_unique<VoxelProject>(&core, false);
    project->Init();
    // The placement is set up through a plain pointer while the test still owns the project, and
    // is not used after the project has moved into the core.
    ITransformation* placement = project->GetTransformation();
    ASSERT_NE(placement, nullptr);
    placement->SetPosition(glm::vec3(1.0f, 0.0f, 0.0f));
    placement->SetScale(2.0f);
    core.SetProject(std::move(project));
    // The tip at the world origin lies half a unit before the project's origin.
    const glm::vec3 tip = scene->GetPointerTipInProjectSpace(m_controller);
    // Going from world to project takes off the position and divides by the scale: (0 - 1) / 2 =
    // -0.5.
    EXPECT_NEAR(tip.x, -0.5f, 1e-5f);
    EXPECT_NEAR(tip.y, 0.0f, 1e-5f);
    EXPECT_NEAR(tip.z, 0.0f, 1e-5f);
    core.CloseProjects();
}

// What a user sees: the trigger moves when pulled, not when only touched;
// the pip shows while the touchpad is touched; the body glows when
// highlighted, and the highlight leaves the GL state as it found it.
TEST_F(DefaultToolSceneTest, AsAUserSeesIt)
{
    DefaultToolScene* scene = MakeScene(WandDescription());
    scene->LoadControllerModel(true);
    const std::vector<uint8_t> rest = DrawScene(*scene);
    // Compared with an image of zeros, the count is that of the pixels that are not black.
    ASSERT_GT(DifferingPixels(rest, std::vector<uint8_t>(rest.size(), 0)), 1000) << "the wand is in view";

    m_controller->buttons[4] = 1;
    EXPECT_EQ(DifferingPixels(DrawScene(*scene), rest), 0) << "a touched trigger stays";
    m_controller->buttons[4] = 3;
    EXPECT_GT(DifferingPixels(DrawScene(*scene), rest), 20) << "a pulled trigger moves";
    m_controller->buttons[4] = 0;
    // An exact match with the first frame shows that the pull left nothing behind in the trigger's
    // matrix.
    EXPECT_EQ(DifferingPixels(DrawScene(*scene), rest), 0);

    const int touchpad = VRController::TouchpadButton;
    // Touch events reach the scene by this call, apart from the button bits set above. False means
    // that the scene does not consume the event.
    EXPECT_FALSE(scene->OnButtonTouch(m_controller, nullptr, VRController::TriggerButton));
    EXPECT_EQ(DifferingPixels(DrawScene(*scene), rest), 0) << "only the touchpad shows the pip";
    EXPECT_FALSE(scene->OnButtonTouch(m_controller, nullptr, touchpad));
    EXPECT_GT(DifferingPixels(DrawScene(*scene), rest), 3) << "the pip shows";
    EXPECT_FALSE(scene->OnButtonUntouch(m_controller, nullptr, touchpad));
    EXPECT_EQ(DifferingPixels(DrawScene(*scene), rest), 0) << "and goes";

    // Highlight off: no GL state is touched.
    m_target->Bind();
    // These settings differ from those found after a DrawScene below, which are GL_LEQUAL and
    // culling on, so a stray state change by DrawHighlights would show.
    glDepthFunc(GL_GREATER);
    glDisable(GL_CULL_FACE);
    glDepthMask(GL_FALSE);
    SB::UseProgram(0u);
    SB::RenderQueue queue;
    scene->DrawController(scene->GetControllerModelRecord(), m_controller, queue);
    scene->DrawHighlights(m_camera);
    // The starting values differ from the expected ones, so a query that wrote nothing could not
    // pass.
    GLint depthFunction = 0, program = -1;
    GLboolean depthMask = GL_TRUE;
    glGetIntegerv(GL_DEPTH_FUNC, &depthFunction);
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
    EXPECT_EQ(depthFunction, GL_GREATER);
    EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
    EXPECT_EQ(depthMask, GL_FALSE);
    EXPECT_EQ(program, 0);
    queue.Clear();
    // The depth mask also governs clearing, so with writes still off the next frame could not
    // clear its depth buffer.
    glDepthMask(GL_TRUE);

    // Highlight on: an orange rim around the body, then the state is back.
    scene->SetBodyHighlighted(true);
    EXPECT_TRUE(scene->IsBodyHighlighted());
    const std::vector<uint8_t> glowing = DrawScene(*scene);
    int orange = 0;
    // A pixel counts as orange with strong red, less green than red and hardly any blue: (255,
    // 128, 0) counts, while white fails on green and pure red on its lack of green.
    for (size_t i = 0; i < glowing.size(); i += 4)
        orange += (glowing[i] > 150 && glowing[i + 1] > 60 && glowing[i + 1] < glowing[i] && glowing[i + 2] < 30) ? 1 : 0;
    EXPECT_GT(orange, 50);
    glGetIntegerv(GL_DEPTH_FUNC, &depthFunction);
    EXPECT_EQ(depthFunction, GL_LEQUAL) << "the scene target's depth function is put back";
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
    scene->SetBodyHighlighted(false);
    // An exact match again, so switching the highlight off leaves no trace in later frames.
    EXPECT_EQ(DifferingPixels(DrawScene(*scene), rest), 0);
}

} // namespace
