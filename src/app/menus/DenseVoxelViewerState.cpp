/*
 * Keeps an open voxel project and its keyboard controls tied to the life of one state on the menu
 * stack. Init creates the project and binds the keys; the callbacks for turning only set or clear
 * bits in three axis words, and Update turns those bits into rotations of the main project's
 * transform, scaled by the elapsed time. The frame keys act at once on whatever project is
 * current. Closing is left to the destructor rather than to Exit, so popping alone closes nothing.
 */
#include "app/menus/DenseVoxelViewerState.h"

#include "app/core/Core.h"
#include "app/menus/DenseVoxelActionMenuState.h"
#include "app/menus/MenuStateMachine.h"
#include "app/vrscene/ScreenSaver.h"

#include "projects/VoxelProject.h"

#include "volumerender/ITransformation.h"
#include "narration/KeyFrameManager.h"


#include <glm/gtc/matrix_transform.hpp>

#include <memory>

namespace {

constexpr int kFirstKeyBit = 1;
constexpr int kSecondKeyBit = 2;
// The narration player's recording and playing states.
constexpr int kNarrationRecording = 1;
constexpr int kNarrationPlaying = 2;

} // namespace

DenseVoxelViewerState::~DenseVoxelViewerState()
{
    // A popped viewer dies at the machine's next update; by then the library
    // may have opened the next project under a new viewer, which owns it.
    MenuStateMachine* machine = GetMachine();
    for (size_t i = 0; i < machine->GetStackDepth(); ++i) {
        MenuState* state = machine->GetState(i);
        if (state != this && dynamic_cast<DenseVoxelViewerState*>(state))
            return;
    }
    if (Core* core = GetCore())
        core->CloseProjects();
}

void DenseVoxelViewerState::Init()
{
    MenuStateMachine* machine = GetMachine();
    Core* core = GetCore();
    if (!machine->IsStackDepthThree() || !core)
        return;

    // The raw pointer is kept because the unique_ptr is empty once SetProject has taken it, and
    // ResetFrameHz still has to reach the project.
    auto project = std::make_unique<VoxelProject>(core, false);
    VoxelProject* made = project.get();
    made->Init();
    core->SetProject(std::move(project));
    made->ResetFrameHz();

    const int narration = core->GetNarrationPlayerState();
    const bool narrating = narration == kNarrationRecording || narration == kNarrationPlaying;
    // The camera keeps its transform while the screen saver is on, a narration records or plays,
    // or a narration state is being restored; otherwise the new project starts from a reset
    // camera.
    if (!core->GetIsScreenSaverOn() && !narrating && !core->GetIsNarrationRestoringState())
        core->GetKeyFrameManager()->ResetCameraTransformation();

    RegisterKeyBinding(kCommaKey, KeyBinding::kRelease, [this] { LoadPreviousFrame(); });
    RegisterKeyBinding(kPeriodKey, KeyBinding::kRelease, [this] { LoadNextFrame(); });
    if (VoiceCmd::IVoiceCommandManager* voice = core->GetVoiceCommandManager())
        voice->PushGrammarRule(kGrammarRule);
    BindAxisKeys(kKeypad4, kKeypad6, m_xAxisKeys);
    BindAxisKeys(kKeypad2, kKeypad8, m_yAxisKeys);
    BindAxisKeys(kKeypad1, kKeypad7, m_zAxisKeys);
}

void DenseVoxelViewerState::BindAxisKeys(int firstKey, int secondKey, int& keys)
{
    // The callbacks copy this address, not the value, so they write the member long after this
    // call has returned. Holding both keys gives 1 | 2 = 3; releasing the first leaves 2.
    int* word = &keys;
    RegisterKeyBinding(firstKey, KeyBinding::kPress, [word] { *word |= kFirstKeyBit; });
    RegisterKeyBinding(firstKey, KeyBinding::kRelease, [word] { *word &= ~kFirstKeyBit; });
    RegisterKeyBinding(secondKey, KeyBinding::kPress, [word] { *word |= kSecondKeyBit; });
    RegisterKeyBinding(secondKey, KeyBinding::kRelease, [word] { *word &= ~kSecondKeyBit; });
}

void DenseVoxelViewerState::LoadPreviousFrame()
{
    if (VoxelProject* project = GetCurrentProject())
        project->LoadPreviousFrame();
}

void DenseVoxelViewerState::LoadNextFrame()
{
    if (VoxelProject* project = GetCurrentProject())
        project->LoadNextFrame();
}

void DenseVoxelViewerState::Exit()
{
    Core* core = GetCore();
    if (VoiceCmd::IVoiceCommandManager* voice = core ? core->GetVoiceCommandManager() : nullptr)
        voice->PopGrammarRule();
    GetMachine()->BuildWristMenu(0, false);
}

void DenseVoxelViewerState::Update(float seconds)
{
    if (m_xAxisKeys == 0 && m_yAxisKeys == 0 && m_zAxisKeys == 0)
        return;
    Core* core = GetCore();
    ITransformation* placement = core ? core->GetMainProjectTransformation() : nullptr;
    if (!placement)
        return;
    // Right-multiplied: the project turns about its own axes through its own
    // origin; both keys of a pair held cancel out.
    glm::mat4 transform = placement->GetTransform();
    // Order matters when keys of different axes are held, since rotations do not commute: x is
    // applied first, then y about the axis that x has already turned, then z. The angle in radians
    // equals the seconds passed, so an update of 0.02 seconds turns by 0.02 radians, about 1.15
    // degrees.
    const struct {
        int keys;
        glm::vec3 axis;
    } axes[] = {{m_xAxisKeys, {1.0f, 0.0f, 0.0f}}, {m_yAxisKeys, {0.0f, 1.0f, 0.0f}}, {m_zAxisKeys, {0.0f, 0.0f, 1.0f}}};
    for (const auto& axis : axes) {
        if (axis.keys & kFirstKeyBit)
            transform = transform * glm::rotate(glm::mat4(1.0f), -seconds, axis.axis);
        if (axis.keys & kSecondKeyBit)
            transform = transform * glm::rotate(glm::mat4(1.0f), seconds, axis.axis);
    }
    placement->SetTransform(transform);
}

void DenseVoxelViewerState::OnMenuButton()
{
    if (!ReadyMenuInFront())
        return;
    MenuStateMachine* machine = GetMachine();
    ScreenSaver* saver = GetCore() ? GetCore()->GetScreenSaver() : nullptr;
    if (saver && saver->GetIsExhibitMode()) {
        // Back to the library; the project closes when this state is deleted.
        machine->PopState();
        return;
    }
    machine->PushState<DenseVoxelActionMenuState>();
}
