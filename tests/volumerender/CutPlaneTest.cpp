// The driver's cut planes: the current plane and the plane count, the
// "CUT_PLANE" option of the current render and what is shared, removal, and
// the traversal's use of the planes.
#include "OctreeTestSupport.h"
#include "SchemeTestSupport.h"

#include "volumerender/DenseVoxelRenderer.h"
#include "volumerender/OctreeDriver.h"
#include "volumerender/RenderSchemes.h"
#include "volumerender/UserCoordinateFrameTransformation.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace OctreeTest;

namespace {

// What the driver's plane list holds in a slot without a plane. The tests compare skipped, removed
// and reset slots with it.
const glm::vec4 kZero(0.0f);

// Keeps every variant handed to the core in order of arrival, so a test can check both that a
// share took place and which variant went out.
class SharingCore : public TestCore {
public:
    std::vector<int> sharedVariants;
    void UpdateShaderVariant(int variant) override { sharedVariants.push_back(variant); }
};

class CutPlaneTest : public LumivoxTest::SchemeGLTest {
protected:
    // The order matters: the shader and scheme files are written before the scheme file is opened,
    // the scheme file is opened before a RenderSchemes object is made from it, and the driver
    // comes last because Init takes pointers to the other objects.
    void SetUp() override
    {
        SchemeGLTest::SetUp();
        WriteShaders("cutv", "cut", "", {"CUT_PLANE"});
        LumivoxTest::WriteTextFile(Resources() / "schemes" / "cut.xml",
                                   "<schemes><render name='Volume' fshader='cut' vshader='cutv'>"
                                   "<option name='CUT_PLANE' defines='CUT_PLANE'/>"
                                   "</render></schemes>");
        RenderSchemes::OpenSchemeFile("schemes/cut.xml");
        m_schemes = std::make_unique<RenderSchemes>();
        m_dvr = std::make_unique<DenseVoxelRenderer>();
        m_project = MakeFakeProject(m_fake, 8, 1, glm::ivec3(8));
        m_driver = std::make_unique<OctreeDriver>();
        m_driver->Init(m_project, &m_transformation, m_schemes.get(), m_dvr.get(), &m_core, false);
    }
    // The driver goes first because it was given raw pointers to the schemes and the renderer. The
    // base fixture is torn down last, after the objects built on its setup.
    void TearDown() override
    {
        m_driver.reset();
        m_dvr.reset();
        m_schemes.reset();
        SchemeGLTest::TearDown();
    }

    // Asks this fixture's own RenderSchemes object, the one the driver was given, and not the
    // class-wide table.
    bool CutPlaneOption() { return m_schemes->GetCurrentRender()->IsOptionEnabled("CUT_PLANE"); }

    // SetCutPlaneObject writes to the current plane, so the index has to be set first. The index
    // stays on `index` afterwards, which the removal test relies on, and without notify nothing
    // reaches sharedVariants.
    void SetPlane(int index, const glm::vec4& plane)
    {
        m_driver->SetCurrentPlaneIndex(index);
        m_driver->SetCutPlaneObject(plane, false);
    }

    // The objects the driver points to are declared before it. Members are destroyed in reverse
    // order, so the driver would go first even without TearDown.
    SharingCore m_core;
    UserCoordinateFrameTransformation m_transformation;
    std::unique_ptr<RenderSchemes> m_schemes;
    std::unique_ptr<DenseVoxelRenderer> m_dvr;
    std::shared_ptr<FakeProject> m_fake;
    ProjectIO::Project m_project;
    std::unique_ptr<OctreeDriver> m_driver;
};

TEST_F(CutPlaneTest, CurrentPlaneStepsWrapForwardAndStopAtZero)
{
    struct Step {
        int from;
        bool next;
        int to;
    };
    // The list has ten slots, so stepping forward from 9 returns to 0. Stepping back from 0 stays
    // at 0 and does not wrap to 9.
    constexpr Step kSteps[] = {{0, true, 1}, {8, true, 9}, {9, true, 0}, {5, false, 4}, {1, false, 0}, {0, false, 0}};
    for (const Step& s : kSteps) {
        m_driver->SetCurrentPlaneIndex(s.from);
        if (s.next)
            m_driver->NextCutplaneObject();
        else
            m_driver->PreviousCutplaneObject();
        EXPECT_EQ(m_driver->GetCurrentPlaneIndex(), s.to) << s.from << (s.next ? " next" : " previous");
    }
}

TEST_F(CutPlaneTest, SettingAPlaneTurnsTheOptionOnAndGrowsTheCount)
{
    EXPECT_FALSE(CutPlaneOption());
    const glm::vec4 first(1.0f, 0.0f, 0.0f, 0.25f);
    SetPlane(0, first);
    EXPECT_TRUE(CutPlaneOption());
    EXPECT_EQ(m_driver->GetPlaneCount(), 1);
    // Without notify nothing is shared.
    EXPECT_TRUE(m_core.sharedVariants.empty());

    // Index 4 is set with 1 to 3 skipped. The count is the highest index set plus one, 4 + 1 = 5,
    // and not the two planes actually given; the skipped slots stay zero.
    const glm::vec4 fifth(0.0f, 1.0f, 0.0f, -0.5f);
    SetPlane(4, fifth);
    EXPECT_EQ(m_driver->GetPlaneCount(), 5);
    const std::vector<glm::vec4> planes = m_driver->GetPlaneList();
    // The list has its full ten entries although the count is 5. The assertion stops the test
    // before the indexing below could run past a shorter list.
    ASSERT_EQ(planes.size(), 10u);
    EXPECT_EQ(planes[0], first);
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(planes[i], kZero) << i;
    EXPECT_EQ(planes[4], fifth);

    // Setting a lower plane never shrinks the count.
    SetPlane(2, first);
    EXPECT_EQ(m_driver->GetPlaneCount(), 5);
}

TEST_F(CutPlaneTest, TheVariantIsSharedOnlyWhenTheOptionChangesWithNotify)
{
    m_driver->SetCutPlaneObject(glm::vec4(1.0f, 0.0f, 0.0f, 0.0f), true);
    // Read after the call and equal to what was shared, so the option is switched before the
    // variant is sent.
    const int withCut = m_schemes->GetCurrentRender()->GetActiveVariant();
    EXPECT_EQ(m_core.sharedVariants, std::vector<int>{withCut});
    m_driver->SetCutPlaneObject(glm::vec4(0.0f, 1.0f, 0.0f, 0.0f), true); // already on
    EXPECT_EQ(m_core.sharedVariants.size(), 1u);

    // With notify the reset also turns the option off, which changes the variant and shares it a
    // second time.
    m_driver->ResetCutPlaneObject(true);
    EXPECT_FALSE(CutPlaneOption());
    ASSERT_EQ(m_core.sharedVariants.size(), 2u);
    EXPECT_EQ(m_core.sharedVariants[1], m_schemes->GetCurrentRender()->GetActiveVariant());
    EXPECT_NE(m_core.sharedVariants[1], withCut);
}

TEST_F(CutPlaneTest, ResetClearsEveryPlaneAndKeepsTheOptionWithoutNotify)
{
    SetPlane(0, glm::vec4(1.0f, 0.0f, 0.0f, 0.0f));
    SetPlane(3, glm::vec4(0.0f, 0.0f, 1.0f, 0.0f));
    // The renderer keeps planes of its own. One is put there by hand so that its count of 0 below
    // shows the reset reaches it too.
    m_dvr->SetCutPlane(0, glm::vec4(1.0f, 0.0f, 0.0f, 0.0f));
    m_driver->ResetCutPlaneObject(false);
    EXPECT_EQ(m_driver->GetPlaneCount(), 0);
    EXPECT_EQ(m_driver->GetCurrentPlaneIndex(), 0);
    EXPECT_EQ(m_driver->GetPlaneList(), std::vector<glm::vec4>(10, kZero));
    EXPECT_EQ(m_dvr->GetCutPlaneCount(), 0);
    EXPECT_TRUE(CutPlaneOption());
    EXPECT_TRUE(m_core.sharedVariants.empty());
}

TEST_F(CutPlaneTest, RemovingAPlaneMovesTheLaterOnesDown)
{
    const glm::vec4 a(1.0f, 0.0f, 0.0f, 0.1f), b(0.0f, 1.0f, 0.0f, 0.2f), c(0.0f, 0.0f, 1.0f, 0.3f);
    SetPlane(0, a);
    SetPlane(1, b);
    SetPlane(2, c);
    for (int i = 0; i < 3; ++i)
        m_dvr->SetCutPlane(i, m_driver->GetPlaneList()[i]);

    m_driver->RemoveCutPlane(0);
    EXPECT_EQ(m_driver->GetPlaneCount(), 2);
    // Still the index of the last SetPlane. After the removal it points at the emptied slot behind
    // c, not at a plane.
    EXPECT_EQ(m_driver->GetCurrentPlaneIndex(), 2);
    std::vector<glm::vec4> expected(10, kZero);
    expected[0] = b;
    expected[1] = c;
    EXPECT_EQ(m_driver->GetPlaneList(), expected);
    // The renderer's slot 0 is cleared and does not receive b, unlike slot 0 of the driver's list.
    EXPECT_EQ(m_dvr->GetCutPlane(0), kZero);
}

TEST_F(CutPlaneTest, RemovingAPlaneNotInUseChangesNothing)
{
    // A delete that arrives after shared settings cleared the planes, and
    // indices outside the list.
    SetPlane(0, glm::vec4(1.0f, 0.0f, 0.0f, 0.0f));
    m_driver->ResetCutPlaneObject(false);
    for (int index : {0, 1, 9, 10, -1})
        m_driver->RemoveCutPlane(index);
    EXPECT_EQ(m_driver->GetPlaneCount(), 0);
    EXPECT_EQ(m_driver->GetCurrentPlaneIndex(), 0);

    SetPlane(0, glm::vec4(1.0f, 0.0f, 0.0f, 0.0f));
    // Index 1 lies inside the ten slots but equals the count of 1, so there is no plane there to
    // remove.
    m_driver->RemoveCutPlane(1);
    EXPECT_EQ(m_driver->GetPlaneCount(), 1);
    EXPECT_EQ(m_driver->GetPlaneList()[0], glm::vec4(1.0f, 0.0f, 0.0f, 0.0f));
}

} // namespace
