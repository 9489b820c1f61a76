// The small interfaces through which the volume-rendering library reaches
// the application above it: the application core, a project's scene object,
// its ROI manager and ray caster, and the tablet. The library never includes the
// application's headers; the application core implements these (tests
// implement them with stand-ins).
//
// Ownership: the application owns every object behind these interfaces; the
// library holds plain pointers that stay valid while a project is open.
//
// Thread safety: called on the application thread only.
#pragma once

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <cstdint>
#include <string>
#include <vector>

class DataSliceRenderer;
class GeometryRenderer;
class ITransformation;
class OctreeDriver;
class RenderSchemes;
class VideoMemoryProbe;

namespace SB {
class VRWorldTransform;
}

// What the octree driver asks of a project's region-of-interest manager.
class IROIManager {
public:
    virtual ~IROIManager() = default;
    virtual bool GetIsRoiDrawn() = 0;
    virtual void SetIsRoiDrawn(bool drawn) = 0;
    virtual bool GetLocked() = 0;
    virtual void SelectRoiByID(int id) = 0;
    virtual void SetRoiBB(const glm::vec3& min, const glm::vec3& max, bool notify) = 0;
    // Shrinks the ROI to what the driver's fixed-resolution level can hold.
    virtual void LimitRoiForFixedResolutionLevel() = 0;
    // Writes one node's mask block back to the mask file in the background,
    // then clears the driver's save-busy flag.
    virtual void SaveMaskBlock(int node, const glm::ivec3& blockSize) = 0;
    virtual void SetAreMenusDirty(bool menus, bool subMenus) = 0;
    // The two channels (0 to 3) whose colocalisation is measured.
    virtual glm::ivec2 GetColocChannels() = 0;
    // Saves the current mask (masks not kept per octree block) after the
    // mask pass changed it.
    virtual void SaveRoiMask(bool flag) = 0;
};

// The measuring object of a project as the ray-cast statistics pass drives
// it: the caster box, the grid of parallel rays through it and the profiles
// read back from the GPU.
class IRayCaster {
public:
    virtual ~IRayCaster() = default;
    // The caster box: maps [-1, 1]^3 to project space (the data box centred
    // on the origin); the rays run along its y axis.
    virtual glm::mat4 GetTransform() const = 0;
    virtual void SetTransform(const glm::mat4& transform) = 0;
    // Rays per side of the grid.
    virtual glm::vec2 GetRayGridSize() const = 0;
    virtual void SetRayGridSize(const glm::vec2& size) = 0;
    virtual float GetMaxRayGridSize() const = 0;
    // Derives the grid from the voxel size at the level the pass samples.
    virtual void SetRayGridFromVoxelSize(const glm::vec3& voxelSize) = 0;
    // The pass widened the box; `unwidened` is the box as it was.
    virtual void SetReprojection(bool pending, const glm::mat4& unwidened) = 0;
    // One row of K samples per ray in each table: the intensity sums, a
    // second value per sample and the sample counts.
    virtual void ReceiveRayProfiles(const std::vector<std::vector<float>>& sums,
                                    const std::vector<std::vector<float>>& seconds,
                                    const std::vector<std::vector<float>>& counts) = 0;
    // Whether its colour map replaces the palette of the current render.
    virtual bool IsReady() const { return false; }
    // Binds the colour map to texture unit 5 (the palette's unit); needs
    // the GL context.
    virtual void UploadMapTexture() {}
};

// The tablet of the VR interface, as far as the statistics passes need it.
class ITablet {
public:
    // The tablet's pages that show statistics.
    static constexpr int kHistogramPage = 0;
    static constexpr int kColocalisationPage = 1;

    virtual ~ITablet() = default;
    virtual bool IsShown() = 0;
    // The page on view.
    virtual int GetCurrentPage() { return kHistogramPage; }
    // --- Statistics of the current project (the project's update shows them) ---
    // Per-bin channel values, coloured by the project's colour matrix.
    virtual void ShowHistogram(const std::vector<glm::vec4>& histogram, const glm::mat4& colorMatrix)
    {
        (void)histogram, (void)colorMatrix;
    }
    virtual void ShowAverageIntensity(const glm::vec4& averages, const glm::mat4& colorMatrix)
    {
        (void)averages, (void)colorMatrix;
    }
    virtual void ShowPorosity(float value) { (void)value; }
    // The fractions of the first and the second channel's volume.
    virtual void ShowColocalisation(const glm::vec2& fractions) { (void)fractions; }
};

// A volume project's scene object as the volume renderer sees it.
class IVolumeRenderProject {
public:
    virtual ~IVolumeRenderProject() = default;
    virtual IROIManager* GetROIManager() = 0;
    virtual ITransformation* GetTransformation() = 0;
    // The project's glow-geometry renderer, which receives debug boxes.
    virtual GeometryRenderer* GetGeometryRenderer() = 0;
    // The project's analysis actions, rerun when a channel's intensity is
    // switched: the histogram, then the colocalisation.
    virtual void CreateHistogram() {}
    virtual void CalculateColoc() {}
    // The project's render schemes; null before the project is set up. The
    // data slices take the colour mapping of its current render.
    virtual RenderSchemes* GetRenderSchemes() { return nullptr; }
    // The channel colour matrix of the project's volume renderer (through
    // its octree driver): column i is the colour of channel i.
    virtual glm::mat4 GetVolumeColorMatrix() { return glm::mat4(1.0f); }
    // The project's octree driver; null before the project is set up.
    virtual OctreeDriver* GetOctreeDriver() { return nullptr; }
    // The renderer of the project's data slices, which shows the slice
    // views; null where the project has none.
    virtual DataSliceRenderer* GetDataSlices() { return nullptr; }
    // --- Statistics passes ---
    // Whether this is the attached second project.
    virtual bool GetIsAttached() { return false; }
    // The project's ray caster; null where it has none.
    virtual IRayCaster* GetRayCaster() { return nullptr; }
    // After the mask-volume pass: queue every used mask id for its
    // statistics.
    virtual void CreateStackForMaskMVD() {}
    // One mask id's histogram (the per-bin channel fractions of the pass).
    virtual void UpdateMaskMVD(uint16_t maskId, std::vector<glm::vec4>& histogram)
    {
        (void)maskId, (void)histogram;
    }
    // The mesh-by-intensity pass has listed the intensities present.
    virtual void CreateMeshByIntensity() {}
};

// The application core.
class IVolumeRenderCore {
public:
    virtual ~IVolumeRenderCore() = default;
    // The source of the free-video-memory figure; never null.
    virtual VideoMemoryProbe* GetVideoMemoryProbe() = 0;
    virtual SB::VRWorldTransform* GetVRWorldTransform() = 0;
    // The attached project when it exists and is current, else the main one;
    // null when none is open.
    virtual IVolumeRenderProject* GetCurrentProject() = 0;
    // The main project; null when none is open or it is not a volume project.
    virtual IVolumeRenderProject* GetMainProject() = 0;
    // Null when only one project is open.
    virtual IVolumeRenderProject* GetAttachedProject() = 0;
    virtual ITablet* GetTablet() = 0;
    // The narration player's state; 2 while a narration plays back.
    virtual int GetNarrationPlayerState() { return 0; }
    // Hands the slider document (JSON text) of the main or the attached
    // project's current render to the shared session.
    virtual void UpdateShaderUniforms(const std::string& document) { (void)document; }
    virtual void UpdateAttachedShaderUniforms(const std::string& document) { (void)document; }
    // Hands the current render's active variant to the shared session.
    virtual void UpdateShaderVariant(int variant) { (void)variant; }
    // --- Statistics passes ---
    // The menu state on top of the menu machine rebuilds its shader sliders
    // (after the automatic window or threshold moved them).
    virtual void RebuildTopStateShaderSliders() {}
    // --- High-quality capture ---
    // Called once per loading pass of a capture, which keeps the
    // application thread inside one draw until every block has arrived: a
    // windowed host lets its window system see that the window is alive.
    virtual void KeepWindowResponsive() {}
};
