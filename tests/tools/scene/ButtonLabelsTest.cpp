// The button labels drawn for real: a tool's labels on the head set's
// controller, silenced by the setting and by a key-frame capture, and the
// radial labels of an open radial menu in an off-screen picture.
#include "tools/ControllerConstants.h"
#include "tools/Tool.h"
#include "tools/components/RadialMenuComponent.h"

#include "RenderTestSupport.h"

#include "app/ApplicationTestSupport.h"
#include "tools/ScriptedHeadSet.h"

#include "app/core/Core.h"
#include "app/menus/MenuStateMachine.h"
#include "foundation/Camera.h"
#include "foundation/VRWorldTransform.h"
#include "render/FBO.h"
#include "render/FrameOps.h"
#include "render/GeometryRenderer.h"
#include "render/LabelTextureFactory.h"
#include "render/Material.h"
#include "render/Shader.h"
#include "gui/GUIElement.h"
#include "narration/KeyFrameManager.h"

#include <gtest/gtest.h>

#include <glm/mat4x4.hpp>

#include <memory>
#include <string>
#include <vector>

using namespace LumivoxTest;

namespace {

constexpr int kPictureSize = 256;

class ButtonLabelsTest : public InitialisedApplicationTest {
protected:
    void SetUp() override
    {
        InitialisedApplicationTest::SetUp();
        Core& core = TheCore();
        UseHeadSet(core, VRBackend::HTC);
        ConfigManager::SetBoolVariable("showButtonLabels", true);
        ConfigManager::SetBoolVariable("enableTeleport", true);
        ConfigManager::SetBoolVariable("demoMode", false);
        // The labels of the world as the tracking space sees it.
        core.GetVRWorldTransform()->SetTranslation(glm::vec3(0.0f));
        core.GetVRWorldTransform()->SetRotation(0.0f);
        // The shipped file, after the fonts: the label sizes are measured.
        m_constants = std::make_unique<ControllerConstants>();
        m_constants->Load();
        m_controller = std::make_shared<ScriptedController>(true);
        core.GetVirtualDisplay()->SetControllers(m_controller, nullptr);
    }
    void TearDown() override
    {
        m_tool.reset();
        m_constants.reset();
        InitialisedApplicationTest::TearDown();
    }

    Core& TheCore() { return *m_app.GetCore(); }
    GeometryRenderer& Renderer() { return *TheCore().GetGeometryRenderer(); }
    Tool& MakeTool(const std::string& name)
    {
        m_tool = std::make_unique<Tool>(&TheCore(), name);
        m_tool->m_isRight = true;
        m_tool->m_controller = m_controller;
        return *m_tool;
    }
    // The billboards one frame's labels leave in the glow renderer.
    size_t DrawnLabels()
    {
        Renderer().Clear(false);
        m_constants->DrawButtonLabels(m_controller, m_tool.get());
        return Renderer().GetBillboards().size();
    }

    std::unique_ptr<ControllerConstants> m_constants;
    std::shared_ptr<ScriptedController> m_controller;
    std::unique_ptr<Tool> m_tool;
};

TEST_F(ButtonLabelsTest, EveryLabelledButtonOfTheToolIsDrawnUnlessSilenced)
{
    Tool& tool = MakeTool("CountingTool");
    EXPECT_EQ(DrawnLabels(), 3u) << "trigger, dial and menu; the tool has no grip label";
    EXPECT_EQ(Renderer().GetLineIndices().size(), 6u) << "a leader line each";
    // The label variant picks the trigger's text.
    EXPECT_FALSE(TheCore().GetLabelTextureFactory()->IsCached("Remove point"));
    tool.m_labelVariant = 1;
    EXPECT_EQ(DrawnLabels(), 2u) << "no dial text in variant 1";
    EXPECT_TRUE(TheCore().GetLabelTextureFactory()->IsCached("Remove point"));

    MakeTool("transformTool");
    EXPECT_EQ(DrawnLabels(), 4u);
    ConfigManager::SetBoolVariable("enableTeleport", false);
    EXPECT_EQ(DrawnLabels(), 3u) << "its dial says Teleport";
    ConfigManager::SetBoolVariable("enableTeleport", true);

    ConfigManager::SetBoolVariable("showButtonLabels", false);
    EXPECT_EQ(DrawnLabels(), 0u);
    ConfigManager::SetBoolVariable("showButtonLabels", true);
    TheCore().GetKeyFrameManager()->SetIsCapturing(true);
    EXPECT_EQ(DrawnLabels(), 0u);
    TheCore().GetKeyFrameManager()->SetIsCapturing(false);
    TheCore().SetUseVirtualDisplay(false);
    EXPECT_EQ(DrawnLabels(), 0u) << "no head set, no labels";
}

// Seen from above, the right controller with its radial menu open shows the
// three labels its tool set, beside the thumb control in their directions,
// and nothing where the tool set none.
TEST_F(ButtonLabelsTest, AnOpenRadialMenuShowsTheToolsDirectionLabels)
{
    Tool& tool = MakeTool("RadialPicture");
    RadialMenuComponent& radial = *tool.AddComponent<RadialMenuComponent>();
    radial.SetLabel(RadialMenuComponent::kUp, "Undo");
    radial.SetLabel(RadialMenuComponent::kLeft, "Redo");
    radial.SetLabel(RadialMenuComponent::kRight, "Save");
    VirtualDisplay& display = *TheCore().GetVirtualDisplay();
    display.SetViewVisible(5, true);
    ASSERT_TRUE(display.IsViewVisible(5));
    ASSERT_EQ(DrawnLabels(), 3u);

    SB::Camera camera;
    camera.SetPerspective(40.0f, 1.0f);
    camera.SetNearFar(0.05f, 5.0f);
    camera.SetUp(glm::vec3(0.0f, 0.0f, -1.0f)); // the controller's front at the top
    camera.SetPosition(glm::vec3(0.0f, 0.45f, -0.03f));
    camera.SetDirection(glm::vec3(0.0f, -1.0f, 0.0f));
    camera.UpdateProjection();
    SB::FBO target;
    ASSERT_EQ(target.Init(kPictureSize, kPictureSize, true, false, true, false), 0);
    target.Bind();
    SB::FrameOps::BeginSceneTarget(glm::ivec2(kPictureSize), false);
    Renderer().Draw(&camera);
    target.BindForReading();
    const std::vector<uint8_t> picture = ReadPixels(kPictureSize, kPictureSize);

    // Where each direction's label would sit in the picture.
    const auto pixelOf = [&camera](const glm::vec3& point) {
        const glm::vec4 clip = *camera.GetProjectionMatrix() * *camera.GetViewMatrix() * glm::vec4(point, 1.0f);
        return (glm::vec2(clip) / clip.w * 0.5f + 0.5f) * static_cast<float>(kPictureSize);
    };
    const struct {
        const char* suffix;
        bool labelled;
    } directions[] = {{"_up", true}, {"_left", true}, {"_right", true}, {"_down", false}, {"_center", false}};
    constexpr float kReach = 20.0f; // pixels around a label's anchor
    int brightTotal = 0, brightNearLabels = 0;
    std::vector<int> brightPerDirection(5, 0);
    for (int y = 0; y < kPictureSize; ++y) {
        for (int x = 0; x < kPictureSize; ++x) {
            const uint8_t* p = &picture[(static_cast<size_t>(y) * kPictureSize + x) * 4];
            // The label texts are white; panels and leaders are dark or faint.
            if (p[0] < 160 || p[1] < 160 || p[2] < 160)
                continue;
            ++brightTotal;
            for (size_t d = 0; d < 5; ++d) {
                const glm::vec2 at = pixelOf(glm::vec3(m_constants->GetVector(std::string("radialMenu") +
                                                                              directions[d].suffix + "_offset")));
                if (glm::abs(at.x - x) <= kReach && glm::abs(at.y - y) <= kReach) {
                    ++brightPerDirection[d];
                    brightNearLabels += directions[d].labelled;
                }
            }
        }
    }
    for (size_t d = 0; d < 5; ++d) {
        if (directions[d].labelled)
            EXPECT_GT(brightPerDirection[d], 10) << directions[d].suffix;
        else
            EXPECT_EQ(brightPerDirection[d], 0) << directions[d].suffix;
    }
    EXPECT_EQ(brightNearLabels, brightTotal) << "text only where a label was set";
}

// An icon goes on the children of its direction's button of the tool's own
// copy of the hand's radial menu, drawn by the radial icon program, and
// makes that copy the one shown for the hand.
TEST_F(ButtonLabelsTest, AnIconGoesOnItsDirectionsButtonInTheToolsOwnMenu)
{
    Tool& tool = MakeTool("Icons");
    RadialMenuComponent& radial = *tool.AddComponent<RadialMenuComponent>();
    MenuStateMachine& menus = *TheCore().GetMenuStateMachine();
    GUIElement* shipped = menus.GetRadialMenu(false);
    GUIElement* own = radial.GetRadialElement();
    ASSERT_NE(own, nullptr);
    ASSERT_NE(own, shipped);
    ASSERT_EQ(own->GetChildCount(), 5u);

    const auto texture = TheCore().GetLabelTextureFactory()->GetTexture("icon", glm::vec4(255.0f), glm::vec4(0.0f), 0,
                                                                          glm::ivec2(16, 16), true);
    radial.SetIcon(RadialMenuComponent::kLeft, texture);
    EXPECT_EQ(menus.GetRadialMenu(false), own);
    for (size_t button = 0; button < own->GetChildCount(); ++button) {
        const GUIElement& element = *own->GetChild(button);
        ASSERT_GT(element.GetChildCount(), 0u);
        for (size_t i = 0; i < element.GetChildCount(); ++i) {
            const auto& material = element.GetChild(i)->GetRenderProxy().GetMaterial();
            const bool iconed = material && material->GetName() == "Radial Icon Material";
            EXPECT_EQ(iconed, button == RadialMenuComponent::kLeft) << button << " " << i;
            if (!iconed)
                continue;
            ASSERT_EQ(material->GetTextures().size(), 1u);
            EXPECT_EQ(material->GetTextures()[0], texture);
            ASSERT_NE(material->GetShader(), nullptr);
            EXPECT_GT(material->GetShader()->GetProgram(), 0u) << "the icon program builds";
        }
    }
    // The shipped tree is left as it was.
    const auto& shippedIcon = shipped->GetChild(RadialMenuComponent::kLeft)->GetChild(0)->GetRenderProxy().GetMaterial();
    EXPECT_FALSE(shippedIcon && shippedIcon->GetName() == "Radial Icon Material");
}

} // namespace
