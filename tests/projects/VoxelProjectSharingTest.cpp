// Sharing a volume project's display settings through the world state:
// publishing (main and attached variables, order, narration playback), and
// receiving on another project: the reset form, refused indexes, equal or
// locally-dragged slider text, colour ids, palettes and cut-plane slots.
#include "support/SharedWorldFields.h"
#include "support/TestMenuState.h"
#include "app/menus/DenseVoxelActionMenuState.h"
#include "DisplaySettingsTestSupport.h"

#include "annotations/OnionTrackingManager.h"
#include "annotations/ROIManager.h"
#include "meshes/MeshManager.h"
#include "meshes/SurfaceMesh.h"
#include "volumerender/TransferFunction.h"
#include "narration/KeyFrameManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

using namespace LumivoxTest;

namespace {

// An all-zero plane marks an empty slot. The tests fill a list of ten with it and overwrite just
// the slots they expect to be used, so a plane left behind in another slot fails the comparison.
const glm::vec4 kNoCutPlane(0.0f);
const glm::vec4 kFirstSharedPlane(1.0f, 0.0f, 0.0f, 0.2f);
const glm::vec4 kSecondSharedPlane(0.0f, -1.0f, 0.0f, 0.4f);

class VoxelProjectSharingTest : public DisplaySettingsTest {
protected:
    // ConfigManager holds the flag outside the fixture, so a value set by a test body would carry
    // over to the tests that run after it. TearDown also runs when an ASSERT ends a body early,
    // which is why the flag is put back here and not at the end of a test.
    void TearDown() override
    {
        ConfigManager::SetBoolVariable("useHighDataQuality", m_highQuality);
        DisplaySettingsTest::TearDown();
    }

    // A project in a state far from the defaults: MIP with the cut-plane
    // option, a slider moved, palette 2, own channel colours, two planes
    // and a transfer function.
    DisplayProject& MakeStyledProject(bool attached = false)
    {
        DisplayProject& project = MakeProject(attached, 4);
        Schemes(project).ActivateRender(1);
        // The first plane goes into slot 0, and two steps forward put the second into slot 2. The
        // gap at slot 1 lets the receiving test show that planes are packed together and not
        // copied slot by slot.
        project.SetCutPlaneObject(kFirstSharedPlane, false);
        project.NextCutplaneObject();
        project.NextCutplaneObject();
        project.SetCutPlaneObject(kSecondSharedPlane, false);
        Current(project).FindFloatParameter("Intensity")->value = 3.25f;
        Schemes(project).SetCurrentPalette(2);
        project.SetColorIdForChannel(0, VoxelProject::Yellow);
        project.SetColorIdForChannel(3, VoxelProject::Grey);
        Schemes(project).GetTransferFunction()->SetAnchors({{0.0f, glm::vec3(1.0f, 0.0f, 0.0f)},
                                                           {1.0f, glm::vec3(0.0f, 0.0f, 1.0f)}},
                                                          {{0.0f, 0.0f}, {0.5f, 0.75f}});
        return project;
    }
    // Returns the four channel ids by value, so a result taken before a receive is a snapshot that
    // can be compared with the ids afterwards.
    static std::array<VoxelProject::Colors, 4> Ids(DisplayProject& project)
    {
        return {project.GetColorIdForChannel(0), project.GetColorIdForChannel(1), project.GetColorIdForChannel(2),
                project.GetColorIdForChannel(3)};
    }

    // Read while the fixture is constructed, before a test body can change the flag.
    bool m_highQuality = ConfigManager::GetBoolVariable("useHighDataQuality");
};

} // namespace

TEST_F(VoxelProjectSharingTest, ReceivingReproducesTheSharedProject)
{
    DisplayProject& source = MakeStyledProject();
    source.Meshes().AddMesh(std::make_shared<SurfaceMesh>("a"));
    source.Meshes().AddMesh(std::make_shared<SurfaceMesh>("b"));
    source.Meshes().SetTransform(glm::mat4(2.0f));
    source.GetMeshManager()->SetGlobalOpacity(0.5f);
    // Drops whatever the set-up above has sent, so the recorded list holds just the calls made by
    // ShareProjectSettings.
    Client().ClearCalls();
    source.ShareProjectSettings();

    const std::vector<std::string> calls = Client().GetCalls();
    // The whole list is compared, so order and number both count: a variable published twice, left
    // out or moved fails here. UpdateMeshTransforms stands twice in a project with two meshes.
    const std::vector<std::string> expected{"UpdateShaderRenderID", "UpdateShaderVariant", "UpdateShaderUniforms",
                                            "UpdateColorMatrix", "UpdateNewColorPalette", "UpdateRasterPalette",
                                            "UpdateCutplanes", "UpdateSurfaceTagOpacities",
                                            "UpdateSurfaceGlobalOpacity", "UpdateTransferFunctionColors",
                                            "UpdateTransferFunctionOpacity", "UpdateMeshTransform",
                                            "UpdateMeshTransforms", "UpdateMeshTransforms",
                                            "UpdateMultiTrackingHash", "UpdateMultiTrackingSeries"};
    EXPECT_EQ(calls, expected);
    EXPECT_FLOAT_EQ(Client().World().Get<float>(StateSync::GlobalBlock::SurfaceGlobalOpacity), 0.5f);
    EXPECT_EQ(Client().World().Get<glm::mat4>(StateSync::GlobalBlock::MeshTransformation), glm::mat4(2.0f));
    // Both meshes follow their set (the identity), which leaves no entry.
    EXPECT_TRUE((Client().World().Dynamic().GetSlotValue<std::map<std::string, glm::mat4>>(
                     StateSync::DynamicState::IndependentMeshTransforms))
                    .empty());
    EXPECT_TRUE(source.GetROIManager()->GetPerformRoi());
    EXPECT_EQ(SharedMultiTrackingHash(Client().World()), source.GetOnionTrackingManager()->GetHash());

    DisplayProject& target = MakeProject(false, 4);
    // Moves the edited index to 1 before receiving. The shared state fills slots 0 and 1, and the
    // check further down expects the index to be still 1, neither back at 0 nor moved on to 2.
    target.NextCutplaneObject();
    target.ReceiveSharedProjectSettings();

    EXPECT_EQ(Schemes(target).GetCurrentRenderID(), 1);
    // The variant is compared with the source's and not with a number, because ActivateRender(1)
    // and the cut-plane option settled it in the source project.
    EXPECT_EQ(Current(target).GetActiveVariant(), Current(source).GetActiveVariant());
    EXPECT_TRUE(Current(target).IsOptionEnabled("CUT_PLANE"));
    EXPECT_FLOAT_EQ(Current(target).FindFloatParameter("Intensity")->value, 3.25f);
    EXPECT_EQ(Schemes(target).GetCurrentPaletteID(), PaletteKey(2));
    EXPECT_EQ(Ids(target), Ids(source));
    EXPECT_EQ(target.GetColorForChannel(3), VoxelProject::GetColorRGB(VoxelProject::Grey));
    // Used planes fill consecutive slots; the edited index stays.
    std::vector<glm::vec4> planes(10, kNoCutPlane);
    planes[0] = kFirstSharedPlane;
    planes[1] = kSecondSharedPlane;
    EXPECT_EQ(target.GetPlaneList(), planes);
    EXPECT_EQ(target.GetOctree()->GetCurrentPlaneIndex(), 1);
    // The mesh set keeps its own list of cut planes, so it is checked apart from the octree's
    // list: both must follow a receive.
    EXPECT_EQ(target.Meshes().GetCutPlanes()[1], kSecondSharedPlane);
    const TransferFunction* sourceTf = Schemes(source).GetTransferFunction();
    const TransferFunction* targetTf = Schemes(target).GetTransferFunction();
    EXPECT_EQ(targetTf->GetColorAnchors(), sourceTf->GetColorAnchors());
    EXPECT_EQ(targetTf->GetOpacityAnchors(), sourceTf->GetOpacityAnchors());
}

TEST_F(VoxelProjectSharingTest, AttachedProjectUsesTheTwins)
{
    DisplayProject& attached = MakeStyledProject(true);
    Client().ClearCalls();
    attached.ShareProjectSettings();
    const std::vector<std::string> calls = Client().GetCalls();
    // Just the first five calls are compared in order, as these are the display variables with an
    // attached twin. The remaining calls are checked by count below, so their order is left open
    // here.
    const std::vector<std::string> head(calls.begin(), calls.begin() + 5);
    EXPECT_EQ(head, (std::vector<std::string>{"UpdateAttachedShaderRenderID", "UpdateAttachedShaderVariant",
                                              "UpdateAttachedShaderUniforms", "UpdateAttachedColorMatrix",
                                              "UpdateNewAttachedColorPalette"}));
    for (const char* mainOnly : {"UpdateShaderRenderID", "UpdateRasterPalette", "UpdateMeshTransform",
                                 "UpdateMeshTransforms", "UpdateColorMatrix"})
        EXPECT_EQ(std::count(calls.begin(), calls.end(), mainOnly), 0) << mainOnly;
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "UpdateAttachedMeshTransform"), 1);
    EXPECT_EQ(Client().World().Get<int32_t>(StateSync::GlobalBlock::AttachedShaderRenderID), 1);
    // The main variable still holds -1 although the attached project runs mode 1, which shows that
    // sharing did not write to both.
    EXPECT_EQ(Client().World().Get<int32_t>(StateSync::GlobalBlock::ShaderRenderID), -1);

    // A second attached project adopts the twins, not the main variables.
    Client().UpdateShaderRenderID(0);
    // The single-value constructor puts Blue in all four channels. Together with mode 0 this makes
    // the main variables differ from the twins, so a project reading the wrong set would end up in
    // mode 0 with four blue channels.
    Client().UpdateColorMatrix(glm::ivec4(VoxelProject::Blue));
    DisplayProject& other = MakeProject(true, 4);
    other.ReceiveSharedProjectSettings();
    EXPECT_EQ(Schemes(other).GetCurrentRenderID(), 1);
    EXPECT_EQ(Ids(other), Ids(attached));
    EXPECT_EQ(Schemes(other).GetCurrentPaletteID(), PaletteKey(2));
}

TEST_F(VoxelProjectSharingTest, NothingIsPublishedWhileANarrationPlays)
{
    DisplayProject& project = MakeStyledProject();
    // Cleared after the project is styled and before the player state changes, so an empty list
    // can be put down to the playback state alone.
    Client().ClearCalls();
    m_core->GetNarrationPlayer()->SetState(2);
    project.ShareProjectSettings();
    EXPECT_TRUE(Client().GetCalls().empty());
    m_core->GetNarrationPlayer()->SetState(0);
}

TEST_F(VoxelProjectSharingTest, ResetWorldStateClearsPlanesPaletteAndTransferFunction)
{
    // Pairs the palette in use before the reset form arrives with the one expected after it: 2
    // gives way to 0, while 1 stays as it is.
    struct Case {
        int palette;
        int expectedPalette;
    };
    for (const Case& c : {Case{2, 0}, Case{1, 1}}) {
        SCOPED_TRACE(c.palette);
        DisplayProject& project = MakeStyledProject();
        // Adds a slab to the two single planes, because the reset form has to clear the slab flag
        // as well as the plane list.
        project.SetSlab(kFirstSharedPlane, kSecondSharedPlane, false);
        Schemes(project).SetCurrentPalette(c.palette);
        const int variant = Current(project).GetActiveVariant();
        const auto ids = Ids(project);
        // The reset comes after all the local styling, so nothing the set-up published is left in
        // the world state when the project receives it.
        Client().ResetSharedDisplayState();

        project.ReceiveSharedProjectSettings();

        EXPECT_EQ(project.GetPlaneList(), std::vector<glm::vec4>(10, kNoCutPlane));
        EXPECT_FALSE(project.GetIsSlabSet());
        EXPECT_EQ(project.Meshes().GetCutPlaneCount(), 0);
        // From here the checks turn to what a reset must leave alone: mode 1, the variant, the
        // slider at 3.25 and the four colour ids keep their local values, since the reset state
        // carries nothing to replace them.
        EXPECT_EQ(Schemes(project).GetCurrentRenderID(), 1);
        EXPECT_EQ(Current(project).GetActiveVariant(), variant);
        EXPECT_FLOAT_EQ(Current(project).FindFloatParameter("Intensity")->value, 3.25f);
        EXPECT_EQ(Ids(project), ids);
        EXPECT_EQ(Schemes(project).GetCurrentPaletteID(), PaletteKey(c.expectedPalette));
        EXPECT_TRUE(Schemes(project).GetTransferFunction()->GetColorAnchors().empty());
        EXPECT_TRUE(Schemes(project).GetTransferFunction()->GetOpacityAnchors().empty());
    }
}

TEST_F(VoxelProjectSharingTest, ReceivedIndexesThatNameNothingAreRefused)
{
    DisplayProject& project = MakeProject();
    Client().ResetSharedDisplayState();
    // Bottom, main menu, viewing state and a menu: the sliders' stack.
    MenuStateMachine& menus = *m_core->GetMenuStateMachine();
    for (int i = 0; i < 3; ++i)
        menus.PushState<LumivoxTest::TestMenuState>();
    DenseVoxelActionMenuState* top = menus.PushState<DenseVoxelActionMenuState>();

    // A variant index past the four variants of the mode: the mode is taken,
    // the variant refused, and the shared mode falls back to the first.
    Client().UpdateShaderRenderID(1);
    Client().UpdateShaderVariant(7);
    {
        // The inner scope ends this capture before the second one below begins, so the message
        // about the variant cannot satisfy the later check for the mode.
        LogCapture log;
        project.ReceiveSharedProjectSettings();
        EXPECT_FALSE(log.Text().empty());
    }
    ASSERT_EQ(Schemes(project).GetCurrentRenderID(), 1);
    // Four variants make 0 to 3 the valid range, which is what puts 7 outside it. The test stops
    // here if the mode ever has another number, as the checks below would then prove nothing.
    ASSERT_EQ(Current(project).GetVariants().size(), 4u);
    EXPECT_EQ(Current(project).GetActiveVariant(), 0);
    // Receiving also writes back: the shared mode becomes 0, while the project itself stays in
    // mode 1 with variant 0.
    EXPECT_EQ(Client().World().Get<int32_t>(StateSync::GlobalBlock::ShaderRenderID), 0);
    // Rebuilt for the mode and for the variant.
    EXPECT_EQ(top->GetRebuildCount(), 2);

    // A mode index past the render list changes nothing.
    Client().UpdateShaderVariant(-1);
    Client().UpdateShaderRenderID(5);
    LogCapture log;
    project.ReceiveSharedProjectSettings();
    EXPECT_TRUE(log.Contains("rendering mode 5"));
    EXPECT_EQ(Schemes(project).GetCurrentRenderID(), 1);
    // The count is still 2, so a refused mode does not rebuild the menu. A rebuild would replace
    // the sliders for no change.
    EXPECT_EQ(top->GetRebuildCount(), 2);
}

TEST_F(VoxelProjectSharingTest, SliderTextIsAppliedOnlyWhenItDiffersAndNoOneDrags)
{
    // While a video of a narration is captured at high quality, applied
    // slider text brings "Stride" to its minimum: that shows whether the
    // received text was applied at all.
    ConfigManager::SetBoolVariable("useHighDataQuality", true);
    m_core->GetKeyFrameManager()->SetIsCapturing(true);
    m_core->GetNarrationPlayer()->SetState(2);

    // sameText leaves the local sliders as published, dragging marks a local adjustment in
    // progress, and applied is the outcome expected from the two.
    struct Case {
        const char* name;
        bool sameText;
        bool dragging;
        bool applied;
    };
    const Case cases[] = {{"equal text", true, false, false},
                          {"local drag", false, true, false},
                          {"new text", false, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new project for each case, because applied text lowers Stride to 0.25 and the drag
        // flag stays set on the project that received it.
        DisplayProject& project = MakeProject();
        Current(project).FindFloatParameter("Intensity")->value = 1.5f;
        Current(project).FindFloatParameter("Stride")->value = 2.0f;
        // Publishes text holding Intensity 1.5 and Stride 2. It has to reach the world state even
        // with the player in state 2, since the last case reads the 1.5 back.
        project.ShareShaderSettings();
        if (!c.sameText)
            Current(project).FindFloatParameter("Intensity")->value = 0.5f;
        // Other variables changed meanwhile.
        Client().UpdateColorMatrix(glm::ivec4(VoxelProject::Orange));
        project.SetIsAdjustingUniforms(c.dragging);

        project.ReceiveSharedProjectSettings();

        // With equal text Intensity would be 1.5 whether or not the text was applied, so Stride is
        // the one value that tells: 2 means skipped, 0.25 means applied.
        if (c.sameText) {
            EXPECT_FLOAT_EQ(Current(project).FindFloatParameter("Stride")->value, 2.0f);
        } else if (c.applied) {
            EXPECT_FLOAT_EQ(Current(project).FindFloatParameter("Intensity")->value, 1.5f);
            EXPECT_FLOAT_EQ(Current(project).FindFloatParameter("Stride")->value, 0.25f);
        } else {
            EXPECT_FLOAT_EQ(Current(project).FindFloatParameter("Intensity")->value, 0.5f);
            EXPECT_FLOAT_EQ(Current(project).FindFloatParameter("Stride")->value, 2.0f);
        }
        // The colour arrives in all three cases, so equal text or a drag holds back the slider
        // text alone and not the rest of the receive.
        EXPECT_EQ(project.GetColorIdForChannel(0), VoxelProject::Orange);
    }
    m_core->GetNarrationPlayer()->SetState(0);
    m_core->GetKeyFrameManager()->SetIsCapturing(false);
}

TEST_F(VoxelProjectSharingTest, ColourIdsOutsideTheTableKeepTheChannel)
{
    DisplayProject& project = MakeProject(false, 4);
    Client().ResetSharedDisplayState();
    // Mixes valid and invalid ids. Channels 0 and 3 take Green and Violet, while 12 and -5 are
    // refused one by one, so channels 1 and 2 keep the Green and Blue they had.
    Client().UpdateColorMatrix(glm::ivec4(VoxelProject::Green, 12, -5, VoxelProject::Violet));
    LogCapture log;
    project.ReceiveSharedProjectSettings();
    EXPECT_EQ(Ids(project), (std::array<VoxelProject::Colors, 4>{VoxelProject::Green, VoxelProject::Green,
                                                                VoxelProject::Blue, VoxelProject::Violet}));
    EXPECT_EQ(project.GetColorForChannel(1), VoxelProject::GetColorRGB(VoxelProject::Green));
    EXPECT_EQ(project.GetColorForChannel(3), VoxelProject::GetColorRGB(VoxelProject::Violet));
    EXPECT_TRUE(log.Contains("colour 12"));
}

TEST_F(VoxelProjectSharingTest, PaletteByKeyOrFromSharedPixels)
{
    struct Case {
        const char* name;
        int seed;       // of the received key
        bool withRaster;
        int expected;   // seed of the palette current afterwards
    };
    const Case cases[] = {{"known key", 1, false, 1}, {"new key with pixels", 9, true, 9},
                          {"new key without pixels", 8, false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DisplayProject& project = MakeProject();
        // Starts from palette 0, so the case with an unknown key and no pixels can be checked by
        // finding 0 still current.
        Schemes(project).SetCurrentPalette(0);
        Client().ResetSharedDisplayState();
        Client().UpdateNewColorPalette(PaletteKey(c.seed));
        if (c.withRaster)
            Client().UpdateRasterPalette(PaletteRaster(c.seed));
        project.ReceiveSharedProjectSettings();
        EXPECT_EQ(Schemes(project).GetCurrentPaletteID(), PaletteKey(c.expected));
        if (c.withRaster) {
            const Raster current = Schemes(project).GetRaster();
            // Must hold before the next line does pointer arithmetic on the pixel data. The
            // vectors compare equal only if the expected pixels are exactly 16 bytes too.
            ASSERT_TRUE(current.Valid());
            EXPECT_EQ(std::vector<uint8_t>(current.GetData(), current.GetData() + 16), PalettePixels(c.seed));
        }
    }
    // A built-in number is taken as such.
    DisplayProject& project = MakeProject();
    Client().ResetSharedDisplayState();
    Client().UpdateColorPalette(2);
    project.ReceiveSharedProjectSettings();
    EXPECT_EQ(Schemes(project).GetCurrentPaletteID(), PaletteKey(2));
}

TEST_F(VoxelProjectSharingTest, EmptyPlaneSlotsAreSkippedAndEditedIndexKept)
{
    DisplayProject& project = MakeProject();
    // Four steps put the edited index at 4, beyond both slots that will be filled, so an index
    // reset or clamped to the plane count would show.
    for (int i = 0; i < 4; ++i)
        project.NextCutplaneObject();
    Client().ResetSharedDisplayState();
    std::vector<glm::vec4> shared(10, kNoCutPlane);
    // Slots 2 and 7 are used and the rest are empty. Receiving walks past the empty ones and keeps
    // the order, so the planes land in slots 0 and 1 and the count is 2.
    shared[2] = kFirstSharedPlane;
    shared[7] = kSecondSharedPlane;
    Client().UpdateCutplanes(shared);

    project.ReceiveSharedProjectSettings();

    std::vector<glm::vec4> expected(10, kNoCutPlane);
    expected[0] = kFirstSharedPlane;
    expected[1] = kSecondSharedPlane;
    EXPECT_EQ(project.GetPlaneList(), expected);
    EXPECT_EQ(project.GetPlaneCount(), 2);
    EXPECT_EQ(project.GetOctree()->GetCurrentPlaneIndex(), 4);
}
