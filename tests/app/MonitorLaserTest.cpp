// The desktop laser: where a mirror-window point lands in an eye, the beam it
// aims, when it is drawn into the application's glow renderer, and its fade.
// A test selector supplies the head-set states the desktop never reaches.
#include "app/core/Core.h"
#include "app/desktop/MonitorLaser.h"
#include "app/vrscene/VRSelector.h"

#include "support/GLContextFixture.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include "vr/NullVR.h"
#include "foundation/VRWorldTransform.h"
#include "render/GeometryRenderer.h"

#include <glm/gtc/matrix_transform.hpp>
#include <glm/matrix.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// A selector in a chosen state.
class StateSelector : public VRSelector {
public:
    int GetCurrentState() const override { return m_state; }
    int m_state = 0;
};

// A desktop back end that answers the mirror-both-eyes query as told and
// records how often it was asked.
class MirrorVR : public NullVR {
public:
    bool GetMirrorBothEyes() override
    {
        ++m_asked;
        return m_both;
    }
    bool m_both = false;
    int m_asked = 0;
};

class MonitorLaserTest : public LumivoxTest::GLTest {
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        m_core = std::make_unique<Core>(glm::ivec2(72));
        auto selector = std::make_unique<StateSelector>();
        m_selector = selector.get();
        m_selector->SetVR(m_vr);
        m_core->ReplaceVRSelector(std::move(selector));
        m_laser = m_core->GetMonitorLaser();
    }
    void TearDown() override
    {
        m_core.reset();
        GLTest::TearDown();
    }

    // A window of 200 x 100 pixels with a framebuffer of the same size.
    static SB::ScreenBufferSizes Window() { return {200, 100, 200, 100}; }
    GeometryRenderer& Glow() { return *m_core->GetGeometryRenderer(); }

    LumivoxTest::TempDir m_home;
    LumivoxTest::ScopedEnv m_homeRoot{"LUMIVOX_HOME_ROOT", m_home.Path().string()};
    std::unique_ptr<Core> m_core;
    StateSelector* m_selector = nullptr;
    std::shared_ptr<MirrorVR> m_vr = std::make_shared<MirrorVR>();
    MonitorLaser* m_laser = nullptr;
};

}  // namespace

TEST(MonitorLaserMapping, WindowPointsLandInTheirEye)
{
    struct Case {
        const char* name;
        glm::vec2 screen;
        bool both;
        int state;
        glm::vec2 eye;
        bool second;
    };
    // Lens case: a point 0.5 right of the first lens centre (r^2 = 0.25)
    // is pulled in by 1 + 0.55 r^2 - 0.25 r^4.
    const float pulled = 0.33f + 0.5f / (1.0f + 0.55f * 0.25f - 0.25f * 0.0625f);
    const Case cases[] = {
        {"left quarter, both eyes", {-0.5f, 0.25f}, true, 3, {0.0f, 0.25f}, false},
        {"right quarter, both eyes", {0.5f, 0.25f}, true, 3, {0.0f, 0.25f}, true},
        {"centre goes to the second eye", {0.0f, 0.0f}, true, 3, {-1.0f, 0.0f}, true},
        {"one eye shows half the height", {0.4f, 0.8f}, false, 3, {0.4f, 0.4f}, false},
        {"first lens centre stays", {0.33f, 0.74f}, false, 2, {0.33f, 0.37f}, false},
        {"second lens centre stays", {0.335f, 0.37f}, true, 2, {-0.33f, 0.37f}, true},
        {"pulled towards the lens", {0.83f, 0.74f}, false, 2, {pulled, 0.37f}, false},
        {"beyond the lens model, uncorrected", {-1.0f, -3.0f}, false, 2, {-1.0f, -1.5f}, false},
    };
    for (const Case& c : cases) {
        bool second = !c.second;
        const glm::vec2 eye = MonitorLaser::MapIntoEye(c.screen, c.both, c.state, second);
        EXPECT_NEAR(eye.x, c.eye.x, 1e-5f) << c.name;
        EXPECT_NEAR(eye.y, c.eye.y, 1e-5f) << c.name;
        EXPECT_EQ(second, c.second) << c.name;
    }
}

TEST_F(MonitorLaserTest, TheBeamRunsFromTheHeadThroughTheMouse)
{
    SB::VRWorldTransform* world = m_core->GetVRWorldTransform();
    world->SetTranslation(glm::vec3(1.0f, 2.0f, 3.0f));
    world->SetHeadPosition(glm::vec3(0.0f, 0.0f, 1.5f));
    const glm::mat4 first = glm::perspective(1.2f, 1.0f, 0.1f, 50.0f);
    const glm::mat4 second = glm::frustum(-0.02f, 0.1f, -0.05f, 0.05f, 0.1f, 50.0f);
    m_laser->SetFirstEyeProjection(first);
    m_laser->SetSecondEyeProjection(second);

    // The window point (0, 0) in one-eye mirroring: the first eye's axis.
    // The cursor's y is 1 / window height so that the pixel offset cancels.
    m_laser->OnMouse(glm::vec2(0.0f, 0.01f), Window());
    EXPECT_EQ(m_laser->GetOrigin(), world->GetWorldHeadPosition());
    EXPECT_NEAR(glm::distance(m_laser->GetDirection(), glm::vec3(0, 0, -1)), 0.0f, 1e-5f);
    EXPECT_FLOAT_EQ(m_laser->GetRemainingTime(), MonitorLaser::kFadeTime);

    // Both eyes mirrored: the right half of the window is the second eye,
    // whose frustum is off-centre.
    m_vr->m_both = true;
    m_laser->OnMouse(glm::vec2(1.0f, 0.01f), Window());
    EXPECT_GT(m_vr->m_asked, 0);
    const glm::mat4 inverse = glm::inverse(second);
    const glm::vec4 n = inverse * glm::vec4(0.0f, 0.0f, -1.0f, 1.0f);
    const glm::vec4 f = inverse * glm::vec4(0.0f, 0.0f, 1.0f, 1.0f);
    const glm::vec3 expected = glm::normalize(glm::vec3(f) / f.w - glm::vec3(n) / n.w);
    EXPECT_NEAR(glm::distance(m_laser->GetDirection(), expected), 0.0f, 1e-5f);
    EXPECT_GT(m_laser->GetDirection().x, 0.0f);
}

TEST_F(MonitorLaserTest, OnlyARunningHeadSetShowsTheBeam)
{
    for (const int state : {0, 1, 2, 3}) {
        Glow().Clear(false);
        m_selector->m_state = state;
        m_laser->OnMouse(glm::vec2(0.0f, 0.01f), Window());
        m_laser->Update(0.0f);
        const bool drawn = state >= 2;
        ASSERT_EQ(Glow().GetPointIndices().size(), drawn ? 1u : 0u) << "state " << state;
        ASSERT_EQ(Glow().GetCylinderIndices().size(), drawn ? 2u : 0u) << "state " << state;
        if (!drawn)
            continue;
        const std::vector<GlowVertex>& v = Glow().GetVertices();
        ASSERT_EQ(v.size(), 3u);
        // The glow point and the beam's start 0.25 along the beam and 0.1
        // lower; the beam 100 long.
        const glm::vec3 start = m_laser->GetOrigin() + 0.25f * m_laser->GetDirection() - glm::vec3(0, 0, 0.1f);
        EXPECT_NEAR(glm::distance(glm::vec3(v[0].x, v[0].y, v[0].z), start), 0.0f, 1e-5f);
        EXPECT_FLOAT_EQ(v[0].size, 2.0f * MonitorLaser::kBeamRadius);
        EXPECT_FLOAT_EQ(v[1].size, MonitorLaser::kBeamRadius);
        const glm::vec3 end(v[2].x, v[2].y, v[2].z);
        EXPECT_NEAR(glm::distance(end, start + 100.0f * m_laser->GetDirection()), 0.0f, 1e-4f);
        EXPECT_EQ(glm::ivec4(v[2].r, v[2].g, v[2].b, v[2].a), glm::ivec4(0, 225, 255, 255));
    }
}

TEST_F(MonitorLaserTest, HeldTheBeamStaysOpaqueAndReleasedItFadesInHalfASecond)
{
    m_selector->m_state = 3;
    m_laser->OnMouse(glm::vec2(0.0f, 0.01f), Window());
    m_laser->SetActive(true);
    const auto alphaOfFrame = [&](float dt) {
        Glow().Clear(false);
        m_laser->Update(dt);
        return Glow().GetVertices().empty() ? -1 : int(Glow().GetVertices()[0].a);
    };
    for (int frame = 0; frame < 5; ++frame)
        EXPECT_EQ(alphaOfFrame(0.125f), 255);
    m_laser->SetActive(false);
    std::vector<int> alphas;
    for (int frame = 0; frame < 6; ++frame)
        alphas.push_back(alphaOfFrame(0.125f));
    EXPECT_EQ(alphas, (std::vector<int>{255, 191, 127, 63, -1, -1}));

    // A new press restarts the beam at full strength.
    m_laser->OnMouse(glm::vec2(0.0f, 0.01f), Window());
    EXPECT_EQ(alphaOfFrame(0.125f), 255);
}
