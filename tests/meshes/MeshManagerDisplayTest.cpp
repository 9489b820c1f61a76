// The mesh manager's colours, opacities, tag opacities and highlighting,
// and the per-frame update against a driven world state.
#include "meshes/MeshManager.h"
#include "meshes/MeshSet.h"
#include "meshes/SurfaceMesh.h"

#include "MeshTestSupport.h"

#include "foundation/ConfigManager.h"

#include <gtest/gtest.h>

namespace {

using LumivoxTest::RecordingMeshCore;

constexpr char kHighest[] = "useHighestMeshTagOpacity";

class MeshManagerDisplayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_core.mainManager = &m_manager;
        m_core.currentMeshSet = &m_set;
        m_manager.SetCore(&m_core);
    }
    void TearDown() override { ConfigManager::SetBoolVariable(kHighest, false); }

    std::shared_ptr<SurfaceMesh> Mesh(const std::string& name, std::vector<std::string> tags = {})
    {
        auto mesh = std::make_shared<SurfaceMesh>(name);
        mesh->SetTagNames(std::move(tags));
        return mesh;
    }

    MeshManager m_manager;
    RecordingMeshCore m_core;
    MeshSet m_set{&m_core, false};
};

TEST_F(MeshManagerDisplayTest, OpacityIsTheGlobalOneMovedTowardsTheTagsAndNeverAboveOne)
{
    const struct {
        float global;
        bool highest;
        std::vector<std::string> tags;
        float expected;
    } cases[] = {
        {0.5f, false, {"low", "high"}, 0.2f},
        {0.5f, true, {"low", "high"}, 0.9f},
        {0.5f, true, {"high", "low"}, 0.9f},
        {1.5f, false, {}, 1.0f},
        {1.5f, true, {}, 1.0f},
        {0.7f, false, {"unset"}, 0.7f},
        {0.7f, true, {"unset"}, 1.0f},
        {0.3f, true, {"low"}, 0.3f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.global << (c.highest ? " highest" : " lowest") << " tags "
                                        << c.tags.size());
        m_manager.SetTagOpacity("low", 0.2f, false);
        m_manager.SetTagOpacity("high", 0.9f, false);
        m_manager.SetGlobalOpacity(c.global);
        ConfigManager::SetBoolVariable(kHighest, c.highest);
        EXPECT_FLOAT_EQ(m_manager.GetMeshOpacity(Mesh("m", c.tags)), c.expected);
    }
    EXPECT_EQ(m_manager.GetTagOpacities().at("unset"), 1.0f) << "a tag without an opacity gets 1";
}

TEST_F(MeshManagerDisplayTest, ColoursComeFromTheStoredThenTheNewTableElseAGreyThatIsKept)
{
    m_manager.SetStoredMeshColor("both", glm::vec3(255.0f, 0.0f, 0.0f));
    m_manager.SetNewMeshColor("both", glm::vec3(0.0f, 255.0f, 0.0f));
    m_manager.SetNewMeshColor("new", glm::vec3(0.0f, 0.0f, 51.0f));
    EXPECT_EQ(m_manager.GetMeshColor(Mesh("both")), glm::vec3(1.0f, 0.0f, 0.0f));
    EXPECT_EQ(m_manager.GetMeshColor(Mesh("new")), glm::vec3(0.0f, 0.0f, 0.2f));

    EXPECT_EQ(m_manager.GetMeshColor(Mesh("neither")), glm::vec3(0.8f));
    // The grey is recorded as the stored colour: a later palette colour does
    // not change it.
    m_manager.SetNewMeshColor("neither", glm::vec3(255.0f));
    EXPECT_EQ(m_manager.GetMeshColor(Mesh("neither")), glm::vec3(0.8f));
}

TEST_F(MeshManagerDisplayTest, TagOpacitiesAreSharedAndStoredOnlyWhenAsked)
{
    LumivoxTest::TempProjectDatabase database;
    ProjectIO::DBAccessor& db = database.Get();
    m_manager.InjectDB(db);

    m_manager.SetTagOpacity("a", 0.5f, false);
    m_manager.SetTagOpacity("b", 0.25f, true);
    ASSERT_EQ(m_core.sharedTagOpacities.size(), 2u);
    EXPECT_EQ(m_core.sharedTagOpacities.back(), (std::map<std::string, float>{{"a", 0.5f}, {"b", 0.25f}}));
    std::string bytes;
    EXPECT_FALSE(db.GetRaw(database.Key("tagOpacities::a"), bytes)) << "not persisted";
    EXPECT_EQ(db.GetFloat(database.Key("tagOpacities::b"), 1.0f), 0.25f);

    // Without a core only the manager changes.
    m_manager.SetCore(nullptr);
    m_manager.SetTagOpacity("a", 0.1f, false);
    m_manager.SetGlobalOpacity(0.4f);
    EXPECT_EQ(m_core.sharedTagOpacities.size(), 2u);
    EXPECT_TRUE(m_core.sharedOpacities.empty());
    EXPECT_EQ(m_manager.GetTagOpacities().at("a"), 0.1f);
}

// The mesh set recomputes only when the replicated opacities differ from
// the local ones; a recomputation overwrites the marker opacity.
TEST_F(MeshManagerDisplayTest, TheUpdateFollowsADrivenWorldStateAndRecomputesOnlyOnAChange)
{
    constexpr float kMarker = 0.123f;
    const auto mesh = Mesh("m");
    m_set.AddMesh(mesh);
    m_manager.SetTagOpacity("t", 0.5f, false);
    const auto recomputed = [&] { return mesh->GetOpacity() != kMarker; };

    const struct {
        const char* what;
        bool driven;
        std::map<std::string, float> tags;
        float global;
        bool recomputes;
    } cases[] = {
        {"not driven", false, {{"t", 0.1f}}, 0.3f, false},
        {"the same map and opacity", true, {{"t", 0.5f}}, 1.0f, false},
        {"another value", true, {{"t", 0.6f}}, 1.0f, true},
        {"another key", true, {{"u", 0.6f}}, 1.0f, true},
        {"an empty map", true, {}, 1.0f, true},
        {"the global opacity alone", true, {}, 0.4f, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto tagsBefore = m_manager.GetTagOpacities();
        const float globalBefore = m_manager.GetGlobalOpacity();
        m_core.driven = c.driven;
        m_core.worldTagOpacities = c.tags;
        m_core.worldGlobalOpacity = c.global;
        mesh->SetOpacity(kMarker);
        m_manager.Update();
        EXPECT_EQ(recomputed(), c.recomputes);
        EXPECT_EQ(m_manager.GetTagOpacities(), c.driven ? c.tags : tagsBefore);
        EXPECT_EQ(m_manager.GetGlobalOpacity(), c.driven ? c.global : globalBefore);
    }
}

TEST_F(MeshManagerDisplayTest, HoverAndSelectionMoveTheHighlight)
{
    const auto a = Mesh("a"), b = Mesh("b");

    // Hand 0 is kept in entry 1 and hand 1 in entry 0: each hand its own.
    m_manager.SetHoveredMesh(a, 0);
    m_manager.SetHoveredMesh(b, 1);
    EXPECT_EQ(m_manager.GetHoveredMesh(0), a);
    EXPECT_EQ(m_manager.GetHoveredMesh(1), b);
    EXPECT_TRUE(a->GetIsHighlighted() && b->GetIsHighlighted());

    // Hovering the same mesh again keeps it lit; moving the hover puts it out.
    m_manager.SetHoveredMesh(a, 0);
    EXPECT_TRUE(a->GetIsHighlighted());
    m_manager.SetHoveredMesh(b, 0);
    EXPECT_FALSE(a->GetIsHighlighted());

    // A selected mesh stays lit when the hover leaves it...
    m_manager.SetSelectedMesh(a);
    m_manager.SetHoveredMesh(a, 0);
    m_manager.SetHoveredMesh(nullptr, 0);
    EXPECT_TRUE(a->GetIsHighlighted());
    // ...and loses the highlight with the selection, even while hovered,
    // until the hover is set again.
    m_manager.SetHoveredMesh(a, 0);
    m_manager.SetSelectedMesh(b);
    EXPECT_FALSE(a->GetIsHighlighted());
    EXPECT_TRUE(b->GetIsHighlighted());
    m_manager.SetHoveredMesh(a, 0);
    EXPECT_TRUE(a->GetIsHighlighted());

    // The frame's update clears both hands (the world state is not driven).
    m_manager.Update();
    EXPECT_EQ(m_manager.GetHoveredMesh(0), nullptr);
    EXPECT_EQ(m_manager.GetHoveredMesh(1), nullptr);
    EXPECT_FALSE(a->GetIsHighlighted());
    EXPECT_TRUE(b->GetIsHighlighted()) << "still selected";
    m_manager.SetSelectedMesh(nullptr);
    EXPECT_FALSE(b->GetIsHighlighted());
}

} // namespace
