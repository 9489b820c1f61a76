/*
 * Stands in for a head set by drawing one fixed eye into an offscreen framebuffer and copying it
 * to the window. A size arrives through Init or SetViewportSize, the framebuffer is made once that
 * size is not empty, and each frame then runs BeginEye, the drawing, and EndEye or
 * EndEyeMultisampled. Until the framebuffer exists, binding and copying do nothing.
 */
#include "vr/NullVR.h"

#include "render/FrameOps.h"
#include "render/Texture.h"
#include "foundation/ConfigManager.h"
#include "foundation/Log.h"

namespace {

bool MSAASetting()
{
    return ConfigManager::GetBoolVariable("MSAA");
}

}  // namespace

NullVR::NullVR()
{
    Print(LOG_INFO, "Creating NullVR");
}

NullVR::~NullVR()
{
    Print(LOG_INFO, "Exiting NullVR");
    m_devices.clear();
}

bool NullVR::Init(int width, int height)
{
    m_sizes = {width, height, width, height};
    m_controllersReported = false;
    m_multisampled = MSAASetting();
    return true;
}

void NullVR::CreateEyeBuffers()
{
    m_multisampled = MSAASetting();
    // No framebuffer of no pixels: the first real size makes it.
    if (m_sizes.m_framebufferWidth <= 0 || m_sizes.m_framebufferHeight <= 0)
        return;
    // The kind chosen here must agree with m_multisampled, because SetViewportSize picks its
    // resize call by that flag.
    if (m_multisampled)
        m_framebuffer.InitMultisample(m_sizes.m_framebufferWidth, m_sizes.m_framebufferHeight, true, true, true, true);
    else
        m_framebuffer.Init(m_sizes.m_framebufferWidth, m_sizes.m_framebufferHeight, true, true, true, true);
    m_framebufferMade = true;
}

void NullVR::BeginEye(int eye, VREyeInfo& info)
{
    (void)eye;
    info.width = m_sizes.m_framebufferWidth;
    info.height = m_sizes.m_framebufferHeight;
    info.orientation = glm::mat4(1.0f);
    info.position = glm::vec3(0.0f);
    info.upTan = info.downTan = kUpTan;
    // At 1920 by 1080 the aspect is about 1.78, so the horizontal tangents are about 1.49 against
    // 0.84 vertically.
    const float aspect = info.height > 0 ? static_cast<float>(info.width) / static_cast<float>(info.height) : 1.0f;
    info.leftTan = info.rightTan = kUpTan * aspect;
    BindEyeFramebuffer();
}

void NullVR::CopyToWindow(int factor)
{
    // An eye of no size drew into no framebuffer: there is nothing to show.
    if (!m_framebufferMade)
        return;
    m_framebuffer.BindForReading();
    // The size passed is the framebuffer's times the factor: 800 by 600 with factor 2 gives 1600
    // by 1200.
    SB::FrameOps::CopyColour(0, glm::ivec2(m_sizes.m_framebufferWidth, m_sizes.m_framebufferHeight) * factor);
    SB::FrameOps::BindFramebuffer(0);
}

void NullVR::EndEye(int eye)
{
    (void)eye;
    CopyToWindow(1);
}

void NullVR::EndEyeMultisampled(int eye, int factor)
{
    (void)eye;
    CopyToWindow(factor);
}

uint32_t NullVR::GetEyeFramebuffer(int eye)
{
    (void)eye;
    // Makes the buffers late if need be; the id returned is the depth texture's, or 0 while there
    // is none.
    if (!m_framebufferMade || !m_framebuffer.GetDepthTexture())
        CreateEyeBuffers();
    const auto depth = m_framebuffer.GetDepthTexture();
    return depth ? depth->GetId() : 0;
}

void NullVR::SetViewportSize(const SB::ScreenBufferSizes& sizes)
{
    m_sizes = sizes;
    if (!m_framebufferMade) {
        CreateEyeBuffers();
        return;
    }
    if (m_multisampled)
        m_framebuffer.ResizeMultisample(m_sizes.m_framebufferWidth, m_sizes.m_framebufferHeight);
    else
        m_framebuffer.Resize(m_sizes.m_framebufferWidth, m_sizes.m_framebufferHeight);
}

void NullVR::RefreshSettings()
{
    const bool msaa = MSAASetting();
    // Recreating only on a change spares the framebuffer when other settings are refreshed.
    if (msaa == m_multisampled)
        return;
    m_multisampled = msaa;
    if (m_framebufferMade)
        m_framebuffer.Recreate(msaa);
}

void NullVR::PollEvents(VREventReceiver& receiver)
{
    if (m_controllersReported)
        return;
    // Set before the call, so a receiver that polls again from inside it gets no second report.
    m_controllersReported = true;
    receiver.OnControllersChanged(m_devices, nullptr, nullptr);
}

bool NullVR::IsMultisampled()
{
    return MSAASetting();
}

void NullVR::BindEyeFramebuffer()
{
    if (m_framebufferMade)
        m_framebuffer.Bind();
}
