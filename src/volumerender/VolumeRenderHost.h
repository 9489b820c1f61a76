// The small interfaces through which the volume-rendering library reaches
// the application above it: the application core, a project's scene object,
// its ROI manager and the tablet. The library never includes the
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
};

// The tablet of the VR interface, as far as the statistics passes need it.
class ITablet {
public:
    virtual ~ITablet() = default;
    virtual bool IsShown() = 0;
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
    virtual IVolumeRenderProject* GetProject() = 0;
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
};
