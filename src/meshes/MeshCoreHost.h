// What the mesh manager and the mesh set need of the application and of the
// projects above the meshes library, named here so that the library never
// includes their headers: the mesh manager and the placement of the main or
// the attached project, the current project's mesh set, the multiplayer
// client's mesh and surface updates and the surface opacities, mesh
// transforms and cut offset of its world state. The projects implement it (projects/MeshCoreLink.h); tests put
// doubles in its place.
//
// Ownership: the project owns the object behind the interface; managers and
// sets hold a plain pointer to it, and live no longer than the project.
//
// Thread safety: the application thread only.
#pragma once

#include "projectstore/Project.h"

#include <glm/mat4x4.hpp>

#include <map>
#include <memory>
#include <string>

class DenseVoxelRenderer;
class MeshManager;
class MeshSet;
class OctreeDriver;

// What a meshing run reads of a volume project: its blocks, and where its
// masks live (the octree driver's per-block masks, or the dense renderer's
// single mask). The pointers stay valid while the project is open.
struct MeshingSource {
    // Empty until set: a default handle would make a project of its own.
    ProjectIO::Project project{std::shared_ptr<ProjectIO::ProjectImplInterface>()};
    OctreeDriver* octree = nullptr;
    std::shared_ptr<DenseVoxelRenderer> dense;
};

class IMeshCore {
public:
    virtual ~IMeshCore() = default;

    // The mesh manager of the main project (attached false) or of the
    // attached project; null when there is none.
    virtual MeshManager* GetProjectMeshManager(bool attached) = 0;
    // That project's placement P, project space to world; the identity when
    // there is none.
    virtual glm::mat4 GetProjectPlacement(bool attached) = 0;

    // The multiplayer client's updates; nothing happens without a client.
    virtual void UpdateMeshTransforms(const std::string& name, const glm::mat4& transform) = 0;
    virtual void UpdateSurfaceGlobalOpacity(float opacity) = 0;
    virtual void UpdateSurfaceTagOpacities(const std::map<std::string, float>& opacities) { (void)opacities; }

    // When there is a current project and the world state is driven by a
    // session or a playback: true, with the world state's tag opacities and
    // surface global opacity. False otherwise (nothing is written then).
    virtual bool GetDrivenSurfaceOpacities(std::map<std::string, float>& tagOpacities, float& globalOpacity)
    {
        (void)tagOpacities, (void)globalOpacity;
        return false;
    }
    // The current project's mesh set; null when it has none.
    virtual MeshSet* GetCurrentMeshSet() { return nullptr; }

    // While the multiplayer client is connected or a narration plays, the
    // shared world state places the meshes: its mesh transforms by mesh
    // name. Null otherwise. The map lives until the next call.
    virtual const std::map<std::string, glm::mat4>* GetDrivingMeshTransforms() { return nullptr; }
    // Under the same condition: true, with the world state's surface cut
    // offset. False otherwise (nothing is written then).
    virtual bool GetDrivingSurfaceCutOffset(float& offset)
    {
        (void)offset;
        return false;
    }
    // The uniform scale of that project's placement; 1 when there is none.
    virtual float GetProjectPlacementScale(bool attached)
    {
        (void)attached;
        return 1.0f;
    }
    // The main (attached false) or the attached volume project as a meshing
    // run reads it; false, `source` untouched, when there is none.
    virtual bool GetMeshingSource(bool attached, MeshingSource& source)
    {
        (void)attached, (void)source;
        return false;
    }
};
