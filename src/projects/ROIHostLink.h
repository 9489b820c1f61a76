// ROIHostLink: the projects and the application core as a project's ROI
// manager sees them (annotations/ROIHost.h): the volume projects' renderer,
// mesh set, unit and mask statistics plot, the main project's counting
// points, the label textures, the multiplayer client with its world state
// and the key-frame manager, all reached through the core's project
// interface.
//
// Ownership: each project owns one for its ROI manager; it points at the
// core, which outlives the project.
//
// Thread safety: the application thread only.
#pragma once

#include "annotations/ROIHost.h"

class IMultiplayerClient;
class IProjectCore;

class ROIHostLink : public IROIHost {
public:
    explicit ROIHostLink(IProjectCore* core) : m_core(core) {}

    std::shared_ptr<DenseVoxelRenderer> GetDenseRenderer(IVolumeRenderProject* project) override;
    MeshSet* GetMeshSet(IVolumeRenderProject* project) override;
    std::string GetProjectUnit(IVolumeRenderProject* project) override;
    void ClearMaskStatisticsPlot(IVolumeRenderProject* project) override;
    ICountingPointProject* GetMainCountingProject() override;
    LabelTextureFactory* GetLabelTextureFactory() override;
    // Without a client: no session, nothing published, an empty shared box.
    bool IsSessionActive() override;
    void UpdateROI(const glm::vec3& min, const glm::vec3& max, bool saved, bool overlap) override;
    void UpdateShaderVariant(int variant, bool attached) override;
    SessionRoi GetSessionRoi() override;
    std::vector<MaskStroke> TakeMaskStrokes() override;
    bool GetIsCapturing() override;
    void StoreWorldStateInCurrentKeyFrame() override;

private:
    IMultiplayerClient* GetClient() const;

    IProjectCore* m_core;
};
