// The volume menu's actions that act around the volume rather than on its
// look: closing the project, showing the tablet before the viewer and
// locking the menu screen in place.
#include "app/menus/DenseVoxelActionMenuState.h"

#include "app/core/Core.h"
#include "narration/NarrationPlayer.h"
#include "app/menus/MenuStateMachine.h"

#include "multiplayer/MultiplayerClient.h"
#include "narration/PresentationManager.h"

#include "projects/VoxelProject.h"

#include <glm/gtc/constants.hpp>
#include <glm/gtc/matrix_transform.hpp>

namespace {

// The tablet's pose in eye space: 0.05 left, 0.4 down and 0.75 ahead,
// turned about z, y and x by these angles (radians).
constexpr float kTabletOffsetX = -0.05f;
constexpr float kTabletOffsetY = -0.4f;
constexpr float kTabletOffsetZ = -0.75f;
constexpr float kTabletYaw = 3.4906588f;   // 200 degrees
constexpr float kTabletPitch = 1.2566371f; // 72 degrees

} // namespace

void DenseVoxelActionMenuState::FillCloseAndPlacementActions()
{
    AddAction("volaction_close", [this](const GUIAction&) { OnClose(); });
    AddAction("volaction_show_tablet", [this](const GUIAction& action) { OnShowTablet(action); });
    AddAction("lock_menu_transform", [this](const GUIAction& action) { OnLockMenu(action); });
}

glm::mat4 DenseVoxelActionMenuState::TabletPlacement(const glm::mat4& view)
{
    glm::mat4 pose = glm::translate(glm::mat4(1.0f), glm::vec3(kTabletOffsetX, kTabletOffsetY, kTabletOffsetZ));
    pose = pose * glm::rotate(glm::mat4(1.0f), glm::pi<float>(), glm::vec3(0.0f, 0.0f, 1.0f));
    pose = pose * glm::rotate(glm::mat4(1.0f), kTabletYaw, glm::vec3(0.0f, 1.0f, 0.0f));
    pose = pose * glm::rotate(glm::mat4(1.0f), kTabletPitch, glm::vec3(1.0f, 0.0f, 0.0f));
    return glm::inverse(view) * pose;
}

void DenseVoxelActionMenuState::OnClose()
{
    // Another user's menu mirrored here does not own the local stack.
    if (m_isMirror)
        return;
    Core* core = GetCore();
    if (!core)
        return;
    if (NarrationPlayer* narration = core->GetNarrationPlayer()) {
        const int state = narration->GetState();
        if (state == NarrationPlayer::kPlaying || state == NarrationPlayer::kPaused)
            narration->StopPlaying();
    }
    if (PresentationManager* presentations = core->GetPresentationManager())
        if (presentations->GetState() == 1)
            presentations->StopPlaying();

    auto* client = core->GetMultiplayerClient();
    if (client && client->IsActiveState()) {
        // The session is told that no project is open and no display
        // settings apply, for both project slots.
        const glm::ivec4 noColours(-1);
        client->UpdateOpenedProject("\n");
        client->UpdateAttachedProject("\n");
        client->UpdateShaderUniforms("");
        client->UpdateAttachedShaderUniforms("");
        client->UpdateShaderVariant(-1);
        client->UpdateAttachedShaderVariant(-1);
        client->UpdateColorMatrix(noColours);
        client->UpdateAttachedColorMatrix(noColours);
        client->UpdateColorPalette(-1);
        client->UpdateNewColorPalette("");
        client->UpdateAttachedColorPalette(-1);
        client->UpdateNewAttachedColorPalette("");
        // Connected, the shared state closes the project for everyone;
        // recording, this user closes it while the session records.
        if (client->GetState() != 3)
            return;
    }
    if (m_project)
        m_project->SetPlayState(false, true);
    // This menu, then the viewing state under it, whose end closes the
    // projects; both are deleted at the machine's next update.
    MenuStateMachine* machine = GetMachine();
    machine->PopState();
    machine->PopState();
}

void DenseVoxelActionMenuState::OnShowTablet(const GUIAction& action)
{
    Core* core = GetCore();
    if (Tablet* tablet = core ? core->GetTablet() : nullptr) {
        tablet->SetShown(action.checked);
        if (action.checked) {
            // The tablet's analysis pages show them.
            if (VoxelProject* current = core->GetCurrentProject()) {
                current->CreateHistogram();
                current->CalculateColoc();
            }
            if (SB::Camera* camera = core->GetCamera())
                tablet->SetTransform(TabletPlacement(*camera->GetViewMatrix()));
        }
    }
    m_rebuildPending = true;
}

void DenseVoxelActionMenuState::OnLockMenu(const GUIAction& action)
{
    SetElementColor("LockButton", action.checked ? "Accent" : "InactiveGray");
    Core* core = GetCore();
    if (VirtualDisplay* display = core ? core->GetVirtualDisplay() : nullptr)
        display->SetIsLocationLocked(action.checked);
}
