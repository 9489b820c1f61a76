// What the ROI manager needs of the projects and of the application above
// the annotations library, named here so that the library never includes
// their headers: a volume project's renderer, mesh set, unit and mask
// statistics plot (the project handed over as the volume renderer knows it),
// the main project's counting points, the label textures, the multiplayer
// session (the shared ROI box, the mask strokes other users sent, the
// shader variant) and the key frames. The projects implement it
// (ROIHostLink); tests put recording doubles in its place. The octree
// driver, the render schemes and the placement of a project are reached
// through the volume renderer's interfaces (VolumeRenderHost.h).
//
// Ownership: the application and the projects own every object behind this
// interface; the manager holds a plain pointer that stays valid while its
// project is open.
//
// Thread safety: the application thread only.
#pragma once

#include "annotations/MaskStroke.h"

#include <glm/vec3.hpp>

#include <memory>
#include <string>
#include <vector>

class DenseVoxelRenderer;
class ICountingPointProject;
class IVolumeRenderProject;
class LabelTextureFactory;
class MeshSet;

class IROIHost {
public:
    // The session's region of interest as the world state's global block
    // carries it.
    struct SessionRoi {
        glm::vec3 min{0.0f};
        glm::vec3 max{0.0f};
        bool saved = false;
        bool overlap = false;
    };

    virtual ~IROIHost() = default;

    // --- A volume project (null, or a project without one, gives null) ---
    virtual std::shared_ptr<DenseVoxelRenderer> GetDenseRenderer(IVolumeRenderProject* project) = 0;
    virtual MeshSet* GetMeshSet(IVolumeRenderProject* project) = 0;
    // The unit the project's lengths are given in ("" when unknown).
    virtual std::string GetProjectUnit(IVolumeRenderProject* project) = 0;
    // Empties the plot of the mask statistics (multivariate source 2), made
    // first when the project has none.
    virtual void ClearMaskStatisticsPlot(IVolumeRenderProject* project) = 0;

    // --- The application ---
    // The main project's counting points and proofreader; null when none.
    virtual ICountingPointProject* GetMainCountingProject() = 0;
    // Null before the application's GL context exists.
    virtual LabelTextureFactory* GetLabelTextureFactory() = 0;

    // --- The multiplayer session ---
    // A session runs (the world state is shared).
    virtual bool IsSessionActive() = 0;
    virtual void UpdateROI(const glm::vec3& min, const glm::vec3& max, bool saved, bool overlap) = 0;
    // The current render's variant of the main or the attached project.
    virtual void UpdateShaderVariant(int variant, bool attached) = 0;
    virtual SessionRoi GetSessionRoi() = 0;
    // The strokes waiting in the world state's mask-stroke slot; the slot is
    // emptied when there were any.
    virtual std::vector<MaskStroke> TakeMaskStrokes() = 0;

    // --- Key frames ---
    // A key-frame capture (a video) runs.
    virtual bool GetIsCapturing() = 0;
    // The world-state key frame covering the current time stores the
    // current world state again.
    virtual void StoreWorldStateInCurrentKeyFrame() = 0;
};
