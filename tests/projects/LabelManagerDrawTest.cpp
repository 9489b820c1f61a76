// The labels of a project as drawn: their textures and billboards, with a
// real text engine in an off-screen GL context.
#include "annotations/LabelManager.h"

#include "render/TextTestSupport.h"

#include "foundation/ConfigManager.h"
#include "projectstore/DBAccessor.h"
#include "projectstore/KeyFamilies.h"
#include "render/GeometryRenderer.h"
#include "render/LabelTextureFactory.h"
#include "support/TempDir.h"
#include "volumerender/UserCoordinateFrameTransformation.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Gives each test a text engine, an empty database, a texture factory and a placement. Labels are
// written to the database first; the manager then picks them up in InjectDB, which also makes
// their textures.
class LabelManagerDrawTest : public LumivoxTest::TextFixture {
protected:
    void SetUp() override
    {
        TextFixture::SetUp();
        // An ASSERT that fails in the base SetUp only leaves that function, so the failure has to
        // be looked for here before the engine is used.
        if (HasFatalFailure())
            return;
        m_db.SetPath(m_dir / "meta");
        ASSERT_TRUE(m_db.InitDB(ProjectIO::DBAccessor::OpenOptions::ForCreate()));
        m_factory.Init();
        ConfigManager::SetBoolVariable("demoMode", false);
        ConfigManager::SetBoolVariable("showLabels", true);
        // Placed at a scale of 0.02 in a box of 100: labels are drawn twice
        // their scale.
        m_placement.SetBox({glm::vec3(-50.0f), glm::vec3(50.0f)});
        m_placement.SetScale(0.02f);
    }
    void TearDown() override
    {
        // The setting is shared by the whole process and one test turns it off, so it is put back
        // even when that test stops early.
        ConfigManager::SetBoolVariable("showLabels", true);
        m_db.CloseDB();
        TextFixture::TearDown();
    }
    // Stores the text as a label under the key the database returns for it. This has to happen
    // before InjectDB for the manager to find it.
    void CreateLabel(const std::string& text)
    {
        std::string key;
        ASSERT_TRUE(m_db.ExperimentKey(ProjectIO::LabelKey(text), key));
        m_db.PutSerializedString(key, text);
    }
    // The expected texture size, from the same wrap width and style as the manager's. It depends
    // on the engine's current DPI, so it is comparable only after InjectDB has set 72.
    static glm::ivec2 LaidOutSize(const std::string& text)
    {
        return Engine().GetTextSize(Engine().GetWordWrappedString(text, 400, LumivoxTest::kLarge), glm::ivec4(255), LumivoxTest::kLarge);
    }

    LumivoxTest::TempDir m_dir;
    ProjectIO::DBAccessor m_db;
    LabelTextureFactory m_factory;
    UserCoordinateFrameTransformation m_placement;
};

TEST_F(LabelManagerDrawTest, EachTextGetsOneTextureWrappedAt400PixelsInTheLargeStyleAt72Dpi)
{
    std::string sentence;
    for (int i = 0; i < 40; ++i)
        sentence += "word ";
    CreateLabel("axon");
    CreateLabel(sentence);
    // A value other than 72, so that the check below proves that InjectDB sets the DPI.
    Engine().SetDPI(96, 96);
    LabelManager manager;
    manager.InjectDB(m_db, &m_factory);

    EXPECT_EQ(Engine().GetDPI(), glm::ivec2(72, 72));
    EXPECT_EQ(m_factory.GetCachedCount(), 2u);
    const std::string wrapped = Engine().GetWordWrappedString(sentence, 400, LumivoxTest::kLarge);
    // The wrapped text marks its line breaks with <n>; without one the sentence would not have
    // tested wrapping.
    EXPECT_NE(wrapped.find("<n>"), std::string::npos);
    EXPECT_TRUE(m_factory.IsCached(wrapped));
    EXPECT_TRUE(m_factory.IsCached(Engine().GetWordWrappedString("axon", 400, LumivoxTest::kLarge)));
    for (int32_t index : {0, 1}) {
        const LabelManager::LabelTexture entry = manager.GetLabelTexture(index);
        ASSERT_TRUE(entry.texture) << index;
        EXPECT_EQ(entry.size, LaidOutSize(manager.GetLabels()[size_t(index)])) << index;
    }
    // The sentence stands on several lines.
    EXPECT_GT(manager.GetLabelTexture(1).size.y, 2 * manager.GetLabelTexture(0).size.y);
}

TEST_F(LabelManagerDrawTest, InstancesAreBillboardsScaledWithThePlacementUnlessLabelsAreHidden)
{
    CreateLabel("axon");
    LabelManager manager;
    manager.InjectDB(m_db, &m_factory);
    manager.AddLabelInstance(0, glm::vec3(1.0f, 2.0f, 3.0f), 0.25f);
    manager.AddLabelInstance(0, glm::vec3(-1.0f, 0.0f, 0.0f), 0.5f);
    const LabelManager::LabelTexture entry = manager.GetLabelTexture(0);
    ASSERT_TRUE(entry.texture);

    GeometryRenderer renderer(10);
    manager.Update(&m_placement, &renderer);
    const auto& billboards = renderer.GetBillboards();
    ASSERT_EQ(billboards.size(), 2u);
    // The instance scales times the placement's 0.02 * 100 = 2: 0.25 gives 0.5 and 0.5 gives 1.
    const float sizes[] = {0.5f, 1.0f};
    for (size_t i = 0; i < billboards.size(); ++i) {
        EXPECT_EQ(billboards[i].texture, entry.texture);
        // The full size in pixels, then half of it, the middle of the texture.
        EXPECT_EQ(billboards[i].textureTransform,
                  glm::ivec4(entry.size.x, entry.size.y, entry.size.x / 2, entry.size.y / 2));
        const GlowVertex& vertex = renderer.GetVertices()[size_t(billboards[i].vertexIndex)];
        // The vertex carries the instance's position unchanged; of the placement, only the scale
        // shows, in the size.
        EXPECT_EQ(glm::vec3(vertex.x, vertex.y, vertex.z), manager.GetInstances()[i].position);
        EXPECT_FLOAT_EQ(vertex.size, sizes[i]);
        EXPECT_EQ(glm::ivec4(vertex.r, vertex.g, vertex.b, vertex.a), glm::ivec4(255));
    }

    ConfigManager::SetBoolVariable("showLabels", false);
    // A new renderer, since the first one still holds the two billboards drawn above.
    GeometryRenderer hidden(10);
    manager.Update(&m_placement, &hidden);
    EXPECT_TRUE(hidden.GetVertices().empty());
    EXPECT_TRUE(hidden.GetBillboards().empty());
    // Hidden labels are still edited.
    manager.AddLabelInstance(0, glm::vec3(5.0f), 0.1f);
    // Removes the instance at (1, 2, 3). The one at (-1, 0, 0) moves to index 0 and the one just
    // added to index 1.
    manager.RemoveLabelInstance(manager.GetInstances()[0]);
    ASSERT_EQ(manager.GetInstances().size(), 2u);
    EXPECT_EQ(manager.GetInstances()[1].position, glm::vec3(5.0f));
}

} // namespace
