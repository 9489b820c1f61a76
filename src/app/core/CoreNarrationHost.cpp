// The application core as the narration player's and the presentation
// manager's host: the menus, the HUD, the room, the drone, the supplemental
// pictures, the podium, the preview and the presentation manager, each
// answered without its object where the core has none (the reduced mode).
#include "app/core/Core.h"

#include "app/hud/HUD.h"
#include "app/vrscene/RoomManager.h"

#include "narration/PresentationManager.h"

// The guard is the ready flag, not the pointer, so m_hudReady may be true only while m_hud points
// to a live HUD. Until then the fade is dropped, not queued for later.
void Core::DrawNarrationFade(float opacity)
{
    if (m_hudReady)
        m_hud->DrawFade(opacity);
}

// Zero means either an empty stack or no menus at all; callers can't tell the two apart.
size_t Core::GetMenuStackDepth()
{
    MenuStateMachine* menus = GetMenuStateMachine();
    return menus ? menus->GetStackDepth() : 0;
}

void Core::PopMenuState()
{
    // The depth check turns a pop on an empty stack into a no-op, so a caller may ask for one pop
    // too many.
    if (MenuStateMachine* menus = GetMenuStateMachine(); menus && menus->GetStackDepth() > 0)
        menus->PopState();
}

uint8_t Core::GetTopMenuStateId()
{
    MenuStateMachine* menus = GetMenuStateMachine();
    // The depth has to be checked before the top state is dereferenced. Both early cases answer 0,
    // which a state whose own id is 0 would also give.
    if (!menus || menus->GetStackDepth() == 0)
        return 0;
    return menus->GetTopState()->GetStateId();
}

void Core::SetSyncedMenuState(uint16_t code)
{
    if (MenuStateMachine* menus = GetMenuStateMachine())
        menus->SetSyncedState(code);
}

void Core::SetHandTool(bool rightHand, const std::string& toolName)
{
    if (MenuStateMachine* menus = GetMenuStateMachine())
        menus->SetHandTool(rightHand, toolName);
}

bool Core::GetRoomVisibilityState()
{
    IRoomManager* room = GetRoomManager();
    // Without a room the answer is false, the same as for a room that reports itself not visible.
    return room && room->GetRoomVisibilityState();
}

bool Core::GetRoomKeepTVandFloor()
{
    return m_roomManager && m_roomManager->GetKeepTVandFloor();
}

uint8_t Core::GetRoomTableMode()
{
    return m_roomManager ? m_roomManager->GetTableMode() : 0;
}

uint8_t Core::GetRoomChairCount()
{
    return m_roomManager ? m_roomManager->GetChairCount() : 0;
}

void Core::OpenRoomProgressBar(const std::string& title)
{
    if (IRoomManager* room = GetRoomManager())
        room->OpenProgressBar(title);
}

glm::vec3 Core::GetDronePosition()
{
    // The origin stands in for a missing drone camera, so (0, 0, 0) doesn't prove that a drone is
    // there.
    return m_droneCamera ? m_droneCamera->GetDronePosition() : glm::vec3(0.0f);
}

glm::vec3 Core::GetDroneFocusPoint()
{
    return m_droneCamera ? m_droneCamera->GetFocusPoint() : glm::vec3(0.0f);
}

// Without a drone camera the position is discarded, not remembered: after setting (1, 2, 3),
// GetDronePosition still returns the origin.
void Core::SetDronePosition(const glm::vec3& position)
{
    if (m_droneCamera)
        m_droneCamera->SetDronePosition(position);
}

void Core::SetDroneEnabled(bool enabled)
{
    if (m_droneCamera)
        m_droneCamera->SetDroneEnabled(enabled);
}

std::string Core::GetSupplementalDisplayImageName()
{
    return m_supplementalFileManager ? m_supplementalFileManager->GetDisplayImageName() : std::string();
}

void Core::SetSupplementalDisplayImage(const std::string& path)
{
    // The name arrives as UTF-8 text and is converted to a path here, so callers must not pass a
    // string in another encoding.
    if (m_supplementalFileManager)
        m_supplementalFileManager->SetDisplayImage(SB::PathFromUtf8(path));
}

void Core::SetSupplementalSlideIndex(int index)
{
    if (m_supplementalFileManager)
        m_supplementalFileManager->SetSlideIndex(index);
}

void Core::DisplayRoomRaster(const Raster& raster, bool keepCopy)
{
    if (m_roomManager)
        m_roomManager->DisplayRaster(raster, keepCopy);
}

void Core::SetRoomDisplayState(int state)
{
    if (m_roomManager)
        m_roomManager->SetDisplayState(state);
}

void Core::SetRecorderPreviewDirty()
{
    m_podium->GetRecorderPreview()->SetDirty(true);
}

int Core::GetPresentationState()
{
    return m_presentationManager ? m_presentationManager->GetState() : 0;
}

double Core::GetPresentationElapsedSeconds()
{
    return m_presentationManager ? m_presentationManager->GetElapsedSeconds() : 0.0;
}

// Without a presentation manager the time is lost: after setting 12.5,
// GetPresentationElapsedSeconds still returns 0.0.
void Core::SetPresentationElapsedSeconds(double seconds)
{
    if (m_presentationManager)
        m_presentationManager->SetElapsedSeconds(seconds);
}

void Core::SetPodiumMode(int mode)
{
    if (m_podium)
        m_podium->SetMode(mode);
}

void Core::SetCurrentPreviewDirty()
{
    if (m_preview)
        m_preview->SetDirty(true);
}
