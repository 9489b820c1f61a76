// MeshCoreLink: the application as a project's mesh manager and mesh set see
// it (meshes/MeshCoreHost.h), made of the core's project interface: the main
// and the attached project through the volume renderer's view of the core,
// their mesh managers, placements and mesh sets, and the multiplayer client
// with its world state.
//
// A project that the core does not list yet (while it opens) stands for
// itself: the owning project answers for the main or the attached one when
// the core has none.
//
// Ownership: each project owns one for its mesh manager and mesh sets; it
// points at the core, which outlives the project, and at the project.
//
// Thread safety: the application thread only.
#pragma once

#include "meshes/MeshCoreHost.h"

class BaseProject;
class IMultiplayerClient;
class IProjectCore;

class MeshCoreLink : public IMeshCore {
public:
    MeshCoreLink(IProjectCore* core, BaseProject* owner) : m_core(core), m_owner(owner) {}

    IProjectCore* GetProjectCore() const { return m_core; }

    MeshManager* GetProjectMeshManager(bool attached) override;
    glm::mat4 GetProjectPlacement(bool attached) override;
    void UpdateMeshTransforms(const std::string& name, const glm::mat4& transform) override;
    void UpdateSurfaceGlobalOpacity(float opacity) override;
    void UpdateSurfaceTagOpacities(const std::map<std::string, float>& opacities) override;
    bool GetDrivenSurfaceOpacities(std::map<std::string, float>& tagOpacities, float& globalOpacity) override;
    MeshSet* GetCurrentMeshSet() override;
    const std::map<std::string, glm::mat4>* GetDrivingMeshTransforms() override;
    bool GetDrivingSurfaceCutOffset(float& offset) override;
    float GetProjectPlacementScale(bool attached) override;
    bool GetMeshingSource(bool attached, MeshingSource& source) override;

private:
    BaseProject* GetProject(bool attached) const;
    IMultiplayerClient* GetClient() const;
    // The client while it is connected or a narration plays; null otherwise.
    IMultiplayerClient* GetDrivingClient() const;

    IProjectCore* m_core;
    BaseProject* m_owner;
    // The world state's mesh transforms as GetDrivingMeshTransforms last
    // read them.
    std::map<std::string, glm::mat4> m_drivingMeshTransforms;
};
