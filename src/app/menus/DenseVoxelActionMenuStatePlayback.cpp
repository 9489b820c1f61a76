// The volume menu's time-series controls: play and pause, loop, single
// steps, the speed slider and the frame slider with its label.
#include "app/menus/DenseVoxelActionMenuState.h"

#include "gui/Label.h"
#include "gui/Slider.h"

#include "projects/VoxelProject.h"

#include <cstdio>

void DenseVoxelActionMenuState::FillPlaybackActions()
{
    AddAction("volaction_play_movie", [this](const GUIAction&) {
        m_project->SetPlayState(!m_project->GetPlayState(), true);
        m_rebuildPending = true;
    });
    AddAction("volaction_loop", [this](const GUIAction&) {
        m_project->ToggleLoop();
        RefreshPlaybackControls();
    });
    AddAction("volaction_previous_frame", [this](const GUIAction&) {
        m_project->LoadPreviousFrame();
        m_rebuildPending = true;
    });
    AddAction("volaction_next_frame", [this](const GUIAction&) {
        m_project->LoadNextFrame();
        m_rebuildPending = true;
    });
    AddAction("frameHzSlider", [this](const GUIAction& action) { OnFrameHzSlider(action); });
    AddAction("slider_action_frame", [this](const GUIAction& action) { OnFrameSlider(action); });
}

void DenseVoxelActionMenuState::SetFrameLabel(int frame, bool moveSlider)
{
    if (auto* label = dynamic_cast<Label*>(m_frameLabel)) {
        // Written in place: the label keeps its buffer, and the update that
        // runs this every frame allocates nothing.
        char text[48];
        std::snprintf(text, sizeof text, "<b>Frame:</b> %d ", frame);
        label->m_text = text;
        label->m_style = kLabelStyle;
    }
    if (auto* slider = dynamic_cast<Slider*>(m_frameSlider); slider && moveSlider)
        slider->SetValue(static_cast<float>(frame));
}

void DenseVoxelActionMenuState::RefreshPlaybackControls()
{
    SetFrameLabel(m_project->GetCurrentFrameId(), true);
    SetCheckBox("PlayPauseCheckBox", m_project->GetPlayState());
    SetCheckBox("LoopCheckBox", !m_project->IsLooping());
    if (auto* label = dynamic_cast<Label*>(FindElement("FrameHzLabel"))) {
        char text[48];
        std::snprintf(text, sizeof text, "%.1f <b>Hz</b>", static_cast<double>(m_project->GetFrameHzValue()));
        label->m_text = text;
        label->m_style = kLabelStyle;
    }
    if (auto* speed = dynamic_cast<Slider*>(FindElement("FrameHzSlider"))) {
        // The refresh repeats until the user lets the speed slider go, and
        // never pulls it from under the user's hand.
        if (speed->IsDragging())
            m_project->SetAreMovieControlsDirty(true);
        else
            speed->SetValue(static_cast<float>(m_project->GetFrameHzIndex()));
    }
}

void DenseVoxelActionMenuState::OnFrameHzSlider(const GUIAction& action)
{
    const int end = m_project->GetFrameHzIndexEnd();
    if (end <= 0)
        return;
    const int index = static_cast<int>(action.value) % end;
    if (index == m_project->GetFrameHzIndex())
        return;
    m_project->SetFrameHzIndex(index, true);
    RefreshPlaybackControls();
}

void DenseVoxelActionMenuState::OnFrameSlider(const GUIAction& action)
{
    const int frame = static_cast<int>(action.value);
    if (!action.inProgress) {
        m_project->LoadFrame(frame, true);
        m_project->UpdateKeyFrameTime();
        RefreshPlaybackControls();
    }
    SetFrameLabel(frame, false);
    m_frameSliderHeld = action.inProgress;
}
