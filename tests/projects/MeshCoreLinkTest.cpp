// A volume project's mesh manager reaching the multiplayer client and its
// world state through the project's mesh link.
#include "DisplaySettingsTestSupport.h"

#include "meshes/MeshCoreHost.h"
#include "meshes/MeshManager.h"
#include "meshes/MeshSet.h"
#include "meshes/SurfaceMesh.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace LumivoxTest;

namespace {

// Checks the mesh manager's two ways through the project's mesh link. Opacities go out to the
// client's world state as they are set and come back in Update only while the client reports a
// change, and a meshing run gets the project's own file, octree and dense renderer.
class MeshCoreLinkTest : public DisplaySettingsTest {};

TEST_F(MeshCoreLinkTest, OpacitiesAreSharedAndTakenBackOnlyWhileTheWorldStateIsDriven)
{
    DisplayProject& project = MakeProject();
    MeshManager& manager = *project.GetMeshManager();
    auto mesh = std::make_shared<SurfaceMesh>("m");
    project.Meshes().AddMesh(mesh);
    mesh->SetTagNames({"t"});

    Client().ClearCalls();
    manager.SetTagOpacity("t", 0.5f, false);
    manager.SetGlobalOpacity(0.75f);
    const std::vector<std::string> calls = Client().GetCalls();
    EXPECT_EQ(calls, (std::vector<std::string>{"UpdateSurfaceTagOpacities", "UpdateSurfaceGlobalOpacity"}));
    // The setters must reach the shared state at once: no Update runs before this check.
    EXPECT_EQ((Client().GetWorldState().Dynamic().GetSlotValue<std::map<std::string, float>>(
                  StateSync::DynamicState::SurfaceTagOpacities)),
              (std::map<std::string, float> {{"t", 0.5f}}));

    // A peer's values: ignored until the world state is marked as driven.
    Client().World().Dynamic().SetSlot(StateSync::DynamicState::SurfaceTagOpacities,
                                       std::map<std::string, float>({{"t", 0.25f}}));
    Client().World().Set(StateSync::GlobalBlock::SurfaceGlobalOpacity, float(0.9f));
    // Zero serves as a marker: it differs from both tag values, so a recomputation in Update would
    // show in the mesh.
    mesh->SetOpacity(0.0f);
    manager.Update();
    EXPECT_EQ(manager.GetTagOpacities().at("t"), 0.5f);
    EXPECT_EQ(mesh->GetOpacity(), 0.0f);

    Client().SetHasChanged(true);
    manager.Update();
    EXPECT_EQ(manager.GetTagOpacities().at("t"), 0.25f);
    EXPECT_EQ(manager.GetGlobalOpacity(), 0.9f);
    // The mesh takes the tag's value alone; with the global opacity multiplied in it would be 0.25
    // * 0.9 = 0.225.
    EXPECT_FLOAT_EQ(mesh->GetOpacity(), 0.25f) << "the project's mesh set recomputed its opacities";
    Client().SetHasChanged(false);
}

TEST_F(MeshCoreLinkTest, AMeshingRunReadsTheProjectsBlocksAndMasks)
{
    DisplayProject& project = MakeProject();
    MeshingSource source;
    ASSERT_TRUE(project.GetMeshCoreLink()->GetMeshingSource(false, source));
    EXPECT_EQ(source.project.GetImplementation(), project.GetProjectFile().GetImplementation());
    EXPECT_EQ(source.octree, project.GetOctree());
    EXPECT_EQ(source.dense, project.GetDenseRenderer());
    // Without this check the comparison above would also pass with two null pointers.
    EXPECT_NE(source.dense, nullptr);
}

} // namespace
