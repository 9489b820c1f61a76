// Core: the application core, owner of the application-wide objects and of
// the projects the user works on. This is its seed: the VR world transform,
// the main and attached projects, the tablet and the video-memory probe that
// the volume renderer reaches through IVolumeRenderCore. Projects are held as
// IVolumeRenderProject until the project classes exist.
//
// Ownership: one per application. Core owns the world transform, the tablet
// and the probe; it does not own the projects (whoever opens them does) and
// only points at them until CloseProjects.
//
// Thread safety: application thread only, except the probe (see
// VideoMemoryProbe).
#pragma once

#include "app/Tablet.h"

#include "volumerender/VideoMemoryProbe.h"
#include "volumerender/VolumeRenderHost.h"

#include "foundation/VRWorldTransform.h"

#include <cstdint>

class Core : public IVolumeRenderCore {
public:
    // Where the driver has no memory query (software renderers keep textures
    // in system memory), the volume textures may take this share of the
    // system memory available at start-up; kDefaultVideoMemoryShare when the
    // settings do not hold it.
    static constexpr const char* kVideoMemoryShareSetting = "softwareVideoMemoryShare";
    static constexpr float kDefaultVideoMemoryShare = 0.5f;

    // Applies the video-memory setting to the system memory available now.
    Core();
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    // Sets the probe's injected total to the setting's share of
    // `availableBytes`; a share outside [0, 1] is clamped.
    void ApplyVideoMemorySetting(uint64_t availableBytes);

    // --- IVolumeRenderCore ------------------------------------------------------
    VideoMemoryProbe* GetVideoMemoryProbe() override { return &m_videoMemoryProbe; }
    SB::VRWorldTransform* GetVRWorldTransform() override { return &m_vrWorldTransform; }
    // The attached project while it is marked current, else the main one.
    IVolumeRenderProject* GetCurrentProject() override;
    IVolumeRenderProject* GetProject() override { return m_project; }
    IVolumeRenderProject* GetAttachedProject() override { return m_attachedProject; }
    Tablet* GetTablet() override { return &m_tablet; }

    // The attached project when one is attached, else the main one.
    IVolumeRenderProject* GetPreviousProject();
    // The GL query name for free video memory (the NVX or ATI name), 0 when
    // the driver has neither. Needs a current context.
    int32_t GetVRamSizeGLint() { return m_videoMemoryProbe.GetQueryName(); }

    void SetProject(IVolumeRenderProject* project) { m_project = project; }
    // Attaching a project (or none) leaves the main one current.
    void SetAttachedProject(IVolumeRenderProject* project);
    void SetAttachedProjectCurrent(bool current) { m_attachedIsCurrent = current; }
    bool IsAttachedProjectCurrent() const { return m_attachedIsCurrent; }
    // Forgets both projects.
    void CloseProjects();

private:
    SB::VRWorldTransform m_vrWorldTransform;
    Tablet m_tablet;
    VideoMemoryProbe m_videoMemoryProbe;
    IVolumeRenderProject* m_project = nullptr;
    IVolumeRenderProject* m_attachedProject = nullptr;
    bool m_attachedIsCurrent = false;
};
