// AppROIManager: a project's region-of-interest manager, as far as the volume
// renderer needs it: the ROI box and its flags, the mask id, and the saving
// of edited octree mask blocks into the project's mask file. The ROI
// manager of the annotation tools takes these duties over when it
// implements IROIManager.
//
// Ownership: one per volume project, owned by the project; it points at the
// application core, which outlives it.
//
// Thread safety: application thread, except the file write of a mask block
// save, which runs as a task of the process-wide TaskManager on a copy of
// the block's voxels; its completion (run by TaskManager's
// ProcessMainThreadTasks on the application thread) clears the driver's
// save-busy flag.
#pragma once

#include "volumerender/VolumeRenderHost.h"

#include <glm/vec3.hpp>

#include <cstdint>

class OctreeDriver;

class AppROIManager : public IROIManager {
public:
    // `isAttached`: the manager belongs to the attached project, whose
    // driver it then reaches through the core.
    AppROIManager(IVolumeRenderCore* core, bool isAttached);

    bool GetIsRoiDrawn() override { return m_isRoiDrawn; }
    void SetIsRoiDrawn(bool drawn) override { m_isRoiDrawn = drawn; }
    bool GetLocked() override { return m_locked; }
    void SetLocked(bool locked) { m_locked = locked; }
    void SelectRoiByID(int id) override { m_selectedRoi = id; }
    int GetSelectedRoi() const { return m_selectedRoi; }
    void SetRoiBB(const glm::vec3& min, const glm::vec3& max, bool notify) override;
    glm::vec3 GetMin() const { return m_min; }
    glm::vec3 GetMax() const { return m_max; }
    void LimitRoiForFixedResolutionLevel() override {}
    // Reads the node's mask block back from its texture and writes it over
    // the node's record in the mask file in the background. A node without
    // a record (or whose texture is not a whole block) is skipped and the
    // busy flag cleared at once.
    void SaveMaskBlock(int node, const glm::ivec3& blockSize) override;
    void SetAreMenusDirty(bool menus, bool subMenus) override;
    bool GetAreMenusDirty() const { return m_menusDirty; }

private:
    // The driver of this manager's project; null when it has none.
    OctreeDriver* GetDriver() const;

    IVolumeRenderCore* m_core = nullptr;
    bool m_isAttached = false;
    bool m_isRoiDrawn = false;
    bool m_locked = false;
    int m_selectedRoi = 0;
    glm::vec3 m_min{0.0f};
    glm::vec3 m_max{0.0f};
    bool m_menusDirty = false;
};
