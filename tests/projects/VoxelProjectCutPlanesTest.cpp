// A volume project's cut planes and slab: the driver and the mesh set kept in
// step, the slab's life (set, replaced by a single plane, reset), what is
// published, and the render's cut-plane option.
#include "DisplaySettingsTestSupport.h"

#include "support/SharedWorldFields.h"

#include "volumerender/DataSliceRenderer.h"

#include <gtest/gtest.h>

using namespace LumivoxTest;

namespace {

// kA and kB face opposite ways along x with the same w, which makes them the two sides of one
// slab. kP and kQ lie on the other axes, so a plane left over from earlier steps shows up when the
// whole list is compared.
const glm::vec4 kA(1.0f, 0.0f, 0.0f, 0.25f);
const glm::vec4 kB(-1.0f, 0.0f, 0.0f, 0.25f);
const glm::vec4 kP(0.0f, 1.0f, 0.0f, -0.1f);
const glm::vec4 kQ(0.0f, 0.0f, 1.0f, 0.3f);
const glm::vec4 kZero(0.0f);

// Reads the flag from whichever render is current at the time of the call, so the answer changes
// with the active render as well as with the planes.
bool CutPlaneOption(DisplayProject& project)
{
    return project.GetRenderSchemes()->GetCurrentRender()->IsOptionEnabled("CUT_PLANE");
}

using VoxelProjectCutPlanesTest = DisplaySettingsTest;

} // namespace

TEST_F(VoxelProjectCutPlanesTest, SlabHoldsTwoPlanesAndIsAlwaysPublished)
{
    DisplayProject& project = MakeProject();
    // kP goes into slot 0 and kQ, after two steps, into slot 2. The slab must therefore clear a
    // slot beyond its own two and bring the index back from 2 to 0.
    project.SetCutPlaneObject(kP, false);
    project.NextCutplaneObject();
    project.NextCutplaneObject();
    project.SetCutPlaneObject(kQ, false);
    // The call list is compared exactly at the end, so the calls made by the set-up have to go
    // first.
    Client().ClearCalls();

    project.SetSlab(kA, kB, false);

    // Everything before is gone; the first slab plane is the one edited.
    std::vector<glm::vec4> expected(10, kZero);
    expected[0] = kA;
    expected[1] = kB;
    EXPECT_EQ(project.GetPlaneList(), expected);
    EXPECT_EQ(project.GetPlaneCount(), 2);
    EXPECT_EQ(project.GetOctree()->GetCurrentPlaneIndex(), 0);
    EXPECT_TRUE(project.GetIsSlabSet());
    EXPECT_TRUE(CutPlaneOption(project));
    EXPECT_EQ(project.Meshes().GetCutPlaneCount(), 2);
    EXPECT_EQ(project.Meshes().GetCutPlanes()[0], kA);
    EXPECT_EQ(project.Meshes().GetCutPlanes()[1], kB);
    // Published although the caller did not share; the only variant sent is
    // the one of the reset that starts the slab.
    EXPECT_EQ(SharedCutplanes(Client().World()), AsSharedPlanes(expected));
    EXPECT_EQ(Client().GetCalls(), (std::vector<std::string>{"UpdateShaderVariant", "UpdateCutplanes"}));
}

TEST_F(VoxelProjectCutPlanesTest, SinglePlaneEndsSlab)
{
    DisplayProject& project = MakeProject();
    // Starting from two planes matters: slot 1 must return to zero, which would not happen if the
    // single plane merely overwrote slot 0.
    project.SetSlab(kA, kB, true);
    project.SetCutPlaneObject(kP, false);

    std::vector<glm::vec4> expected(10, kZero);
    expected[0] = kP;
    EXPECT_EQ(project.GetPlaneList(), expected);
    EXPECT_EQ(project.GetPlaneCount(), 1);
    EXPECT_FALSE(project.GetIsSlabSet());
    EXPECT_TRUE(CutPlaneOption(project));
    EXPECT_EQ(project.Meshes().GetCutPlanes()[0], kP);

    // Without a slab, planes accumulate at the current index.
    project.NextCutplaneObject();
    // The index is now 1, so kQ lands beside kP; the expected list keeps kP in slot 0 from above.
    project.SetCutPlaneObject(kQ, false);
    expected[1] = kQ;
    EXPECT_EQ(project.GetPlaneList(), expected);
    EXPECT_EQ(project.Meshes().GetCutPlanes()[1], kQ);
}

TEST_F(VoxelProjectCutPlanesTest, ResetClearsPlanesAndSwitchesOptionOff)
{
    struct Case {
        const char* name;
        bool slab;
    };
    for (const Case& c : {Case{"no planes", false}, Case{"slab", true}}) {
        SCOPED_TRACE(c.name);
        DisplayProject& project = MakeProject();
        // The option has to be on before the reset in both cases. SetSlab turns it on itself,
        // while the case without planes enables it directly.
        if (c.slab)
            project.SetSlab(kA, kB, false);
        else
            Current(project).EnableOption("CUT_PLANE", true, false);
        ASSERT_TRUE(CutPlaneOption(project));
        // Moves the index off 0, so that finding 0 afterwards is the work of the reset.
        project.NextCutplaneObject();
        // Puts -1 into the shared variant, so the last check cannot pass on a value left there by
        // the set-up.
        m_core->UpdateShaderVariant(-1);

        project.ResetCutPlaneObject();

        EXPECT_EQ(project.GetPlaneList(), std::vector<glm::vec4>(10, kZero));
        EXPECT_EQ(project.GetPlaneCount(), 0);
        EXPECT_EQ(project.GetOctree()->GetCurrentPlaneIndex(), 0);
        EXPECT_FALSE(project.GetIsSlabSet());
        EXPECT_EQ(project.Meshes().GetCutPlaneCount(), 0);
        EXPECT_FALSE(CutPlaneOption(project));
        // The variant without the option is sent.
        EXPECT_EQ(m_core->Client().World().Get<int32_t>(StateSync::GlobalBlock::ShaderVariant),
                  Current(project).GetActiveVariant());
    }
}

TEST_F(VoxelProjectCutPlanesTest, PlaneIndexWrapsForwardAndStopsAtZero)
{
    DisplayProject& project = MakeProject();
    project.PreviousCutplaneObject();
    EXPECT_EQ(project.GetOctree()->GetCurrentPlaneIndex(), 0);
    // Nine steps lead from slot 0 to slot 9, the last of the ten; the tenth step wraps to 0.
    for (int i = 0; i < 9; ++i)
        project.NextCutplaneObject();
    EXPECT_EQ(project.GetOctree()->GetCurrentPlaneIndex(), 9);
    project.NextCutplaneObject();
    EXPECT_EQ(project.GetOctree()->GetCurrentPlaneIndex(), 0);
}

TEST_F(VoxelProjectCutPlanesTest, ResetDataSliceRendererRemovesEverySlice)
{
    DisplayProject& project = MakeProject();
    // The pointer is taken before the reset, so the checks below look at the same renderer being
    // emptied and would notice if it were only replaced by a new one.
    std::shared_ptr<DataSliceRenderer> slices = project.GetDataSliceRenderer();
    for (int corner = 0; corner < 3; ++corner)
        slices->AddSlice(glm::vec3(static_cast<float>(corner)), 0.0f, glm::ivec4(255));
    slices->SetSliceTexture(SB::Texture::Create());
    slices->BindPendingSlices();
    ASSERT_EQ(slices->GetEntries().size(), 3u);

    project.ResetDataSliceRenderer();
    EXPECT_TRUE(slices->GetEntries().empty());
    EXPECT_TRUE(slices->GetVertices().empty());
}
