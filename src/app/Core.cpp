/*
 * Carries out the parts of the application core that need more than a stored value: sizing the
 * video-memory budget, choosing between the main and attached projects, per-frame clearing and the
 * off-screen eye. The constructor sets the budget before any GL call; InitGraphics and
 * GetEyeTarget need the context. Project pointers are only borrowed, so closing projects just
 * forgets them.
 */
#include "app/Core.h"

#include "app/GUILoader.h"

#include "online/DVIDGrabber.h"

#include "render/Texture.h"

#include "analysis/AutoThreshold.h"

#include "foundation/ConfigManager.h"
#include "foundation/Log.h"
#include "foundation/SystemInfo.h"

#include <algorithm>
#include <cmath>

Core::Core()
{
    ApplyVideoMemorySetting(GetSystemMemoryStatus().availPhys);
}

int Core::ComputeAutoThreshold(const std::vector<double>& histogram)
{
    // The leading "::" picks the free function; without it the member would call itself.
    return ::ComputeAutoThreshold(histogram);
}

void Core::InitGraphics()
{
    m_labelTextureFactory.Init();
}

void Core::ApplyVideoMemorySetting(uint64_t availableBytes)
{
    // Asking the manager loads the settings and restores the name from the
    // defaults when they have it; the zero it answers for a name that is
    // nowhere would starve every driver, so only a stored value counts.
    ConfigManager::GetFloatVariable(kVideoMemoryShareSetting);
    float share = kDefaultVideoMemoryShare;
    float stored = 0.0f;
    if (ConfigManager::m_variables.GetFloatVariable(kVideoMemoryShareSetting, stored))
        share = stored;
    if (!std::isfinite(share) || share < 0.0f || share > 1.0f) {
        Print(LOG_WARNING, "The setting \"%s\" is %g; a share of system memory lies in [0, 1].",
              kVideoMemoryShareSetting, static_cast<double>(share));
        // A finite share is clamped, so 1.5 becomes 1. NaN and infinities become 0, because a NaN
        // would survive the clamp and its conversion to an integer below is undefined.
        share = std::isfinite(share) ? std::clamp(share, 0.0f, 1.0f) : 0.0f;
    }
    // With 8 GiB available and a share of 0.5, 8388608 KB becomes 4194304 KB.
    const uint64_t totalKB = static_cast<uint64_t>(static_cast<double>(availableBytes / 1024) * share);
    m_videoMemoryProbe.SetInjectedTotalKB(totalKB);
}

IVolumeRenderProject* Core::GetCurrentProject()
{
    // Both conditions matter: the current flag can be set with no project attached, and the main
    // project is then returned.
    if (m_attachedProject && m_attachedIsCurrent)
        return m_attachedProject;
    return m_project;
}

IVolumeRenderProject* Core::GetPreviousProject()
{
    return m_attachedProject ? m_attachedProject : m_project;
}

void Core::SetAttachedProject(IVolumeRenderProject* project)
{
    m_attachedProject = project;
    m_attachedIsCurrent = false;
}

void Core::CloseProjects()
{
    m_project = nullptr;
    m_attachedProject = nullptr;
    m_attachedIsCurrent = false;
}

glm::vec4 Core::GetGUIColorVariable(const std::string& name)
{
    return GUILoader::GetInstance().GetColorVariable(name);
}

void Core::EndFrame()
{
    m_roomManager.ClearTextlines();
    m_multiplayerClient.SetHasChanged(false);
}

std::shared_ptr<IDVIDGrabber> Core::CreateDVIDGrabber()
{
    return std::make_shared<DVIDGrabber>();
}

IProjectCore::EyeTarget Core::GetEyeTarget(int eye)
{
    (void)eye;
    // The null head set has one off-screen eye of the thumbnail's size.
    constexpr int kEyeSize = 256;
    if (!m_nullEye) {
        auto fbo = std::make_unique<SB::FBO>();
        // On failure m_nullEye stays empty, so the caller gets an empty target and the next call
        // tries again.
        if (fbo->Init(kEyeSize, kEyeSize, true, false, true, false) != 0) {
            Print(LOG_ERROR, "The null head set's eye framebuffer could not be made.");
            return {};
        }
        m_nullEye = std::move(fbo);
        // Set only when the framebuffer is made, so later calls leave the camera as it is; the
        // aspect of 1 matches the square eye.
        m_camera.SetPerspective(90.0f, 1.0f);
        m_camera.SetNearFar(0.1f, 100.0f);
        m_camera.UpdateProjection();
    }
    EyeTarget target;
    target.framebuffer = m_nullEye.get();
    const std::shared_ptr<SB::Texture> depth = m_nullEye->GetDepthTexture();
    target.depthTexture = depth ? depth->GetId() : 0;
    target.camera = &m_camera;
    return target;
}
