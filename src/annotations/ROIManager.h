// ROIManager: a project's regions of interest and masks, as far as the
// projects and the volume renderer need them so far: the ROI box and its
// flags, the selected ROI, the hand-over of edited octree mask blocks to the
// project's octree driver, which saves them, and the per-frame update the
// project runs. The ROI tools add to it when they are built.
//
// Ownership: one per project, held by the project through a shared pointer;
// it points at the application core, which outlives it.
//
// Thread safety: application thread (the octree driver runs the file write
// of a mask block save in the background).
#pragma once

#include "projectstore/DBAccessor.h"

#include "volumerender/VolumeRenderHost.h"

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include <cstdint>
#include <utility>

class BaseProject;
class GeometryRenderer;
class OctreeDriver;

class ROIManager : public IROIManager {
public:
    // `isAttached`: the manager belongs to the attached project, whose
    // driver it then reaches through the core. The core may be null (the
    // manager then has no driver to save into).
    ROIManager(IVolumeRenderCore* core, bool isAttached);

    IVolumeRenderCore* GetCore() const { return m_core; }
    bool GetIsAttached() const { return m_isAttached; }

    // The per-frame step of the owning project; it draws nothing until the
    // ROI tools exist and only counts its calls.
    void Update(GeometryRenderer* front, BaseProject* project);
    int GetUpdateCount() const { return m_updateCount; }

    bool GetIsRoiDrawn() override { return m_isRoiDrawn; }
    void SetIsRoiDrawn(bool drawn) override { m_isRoiDrawn = drawn; }
    bool GetLocked() override { return m_locked; }
    void SetLocked(bool locked) { m_locked = locked; }
    void SelectRoiByID(int id) override { m_selectedRoi = id; }
    int GetSelectedRoi() const { return m_selectedRoi; }
    void SetRoiBB(const glm::vec3& min, const glm::vec3& max, bool notify) override;
    glm::vec3 GetMin() const { return m_min; }
    glm::vec3 GetMax() const { return m_max; }
    // Whether the region of interest is shown (the volume cropped to it).
    bool GetShowRoi() const { return m_showRoi; }
    // Stores the flag; showing switches the current render's option "ROI"
    // on and limits the project's octree to the ROI box again (each where
    // the project has one).
    void SetShowRoi(bool show);
    void LimitRoiForFixedResolutionLevel() override {}
    // Hands the save to the driver of this manager's project
    // (OctreeDriver::SaveMaskBlock); nothing happens without one.
    void SaveMaskBlock(int node, const glm::ivec3& blockSize) override;
    void SetAreMenusDirty(bool menus, bool subMenus) override;
    bool GetAreMenusDirty() const { return m_menusDirty; }
    // --- Statistics passes and analysis actions ---
    // The two channels whose colocalisation is measured; (0, 1) until chosen.
    glm::ivec2 GetColocChannels() override { return m_colocChannels; }
    void SetColocChannels(const glm::ivec2& channels) { m_colocChannels = channels; }
    // One of the pair: slot 0 the first channel, 1 the second.
    void SetColocChannels(int slot, int channel)
    {
        if (slot == 0 || slot == 1)
            m_colocChannels[slot] = channel;
    }
    // Saving the current mask comes with the ROI tools; until then the
    // requests are counted.
    void SaveRoiMask(bool flag) override
    {
        (void)flag;
        ++m_roiMaskSaves;
    }
    int GetRoiMaskSaveCount() const { return m_roiMaskSaves; }
    // The channel mask dilation reads; 0 until chosen.
    int GetMaskDilateChannel() const { return m_maskDilateChannel; }
    void SetMaskDilateChannel(int channel) { m_maskDilateChannel = channel; }
    // The ROI box normalised to the data box of this manager's project
    // (minimum, maximum); the whole unit box without a project.
    std::pair<glm::vec3, glm::vec3> GetNormalizedRoiForMarchingCubes() const;
    // The factor the mask statistics scale their sums by, per axis; (1, 1, 1)
    // until set.
    glm::vec3 GetROIDimensions() const { return m_roiDimensions; }
    void SetROIDimensions(const glm::vec3& dimensions) { m_roiDimensions = dimensions; }

    // --- Mask id (the mask the user works on; restored after statistics passes) ---
    uint16_t GetMaskID() const { return m_maskID; }
    void SetMaskID(uint16_t id) { m_maskID = id; }

    // --- Opening ---
    // Replaces the records with the project's; the records themselves come
    // with the manager's subsystem, so for now the loads are counted.
    void InjectDB(ProjectIO::DBAccessor db)
    {
        (void)db;
        ++m_injectCount;
    }
    int GetInjectCount() const { return m_injectCount; }

    // --- Shared display settings ---
    // While set, the next update publishes the ROI box and the current
    // shader variant (with the ROI tools), then clears it.
    void SetPerformRoi(bool perform) { m_performRoi = perform; }
    bool GetPerformRoi() const { return m_performRoi; }

private:
    int m_injectCount = 0; // --- Opening ---
    // The driver of this manager's project; null when it has none.
    OctreeDriver* GetDriver() const;
    // The project this manager belongs to; null without a core or project.
    IVolumeRenderProject* GetProject() const;

    IVolumeRenderCore* m_core = nullptr;
    bool m_isAttached = false;
    bool m_isRoiDrawn = false;
    bool m_locked = false;
    bool m_showRoi = false;
    int m_selectedRoi = 0;
    glm::vec3 m_min{0.0f};
    glm::vec3 m_max{0.0f};
    bool m_menusDirty = false;
    int m_updateCount = 0;
    uint16_t m_maskID = 0;
    bool m_performRoi = false; // --- Shared display settings ---
    // --- Statistics passes and analysis actions ---
    glm::ivec2 m_colocChannels{0, 1};
    int m_roiMaskSaves = 0;
    int m_maskDilateChannel = 0;
    glm::vec3 m_roiDimensions{1.0f};
};
