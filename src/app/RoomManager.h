// RoomManager: the virtual room around the user. This is the least the
// projects need until the VR scene objects are built: a visibility flag, the
// information lines of the frame and the progress bar; it is to be replaced,
// not wrapped, by that subsystem.
//
// Ownership: the application core owns the one room.
//
// Thread safety: application thread only.
#pragma once

#include "projects/ProjectHost.h"

#include "render/SceneNode.h"

#include <string>
#include <vector>

class RoomManager : public IRoomManager {
public:
    bool GetRoomVisibilityState() override { return m_visible; }
    void SetRoomVisibleState(bool visible) override { m_visible = visible; }
    // The chair comes with the VR scene objects; until then the transform
    // stays where it is.
    void MoveTransformToFrontOfChair(ITransformation* transformation) override { (void)transformation; }

    // --- Per-frame update: information lines and progress bar ---
    // The lines are kept until the application clears them after the frame.
    void PushFormattedTextline(const std::string& line) override { m_textlines.push_back(line); }
    const std::vector<std::string>& GetTextlines() const { return m_textlines; }
    void ClearTextlines() { m_textlines.clear(); }
    bool HasProgressBar() override { return m_hasProgressBar; }
    void OpenProgressBar(const std::string& title) override
    {
        m_hasProgressBar = true;
        m_progressTitle = title;
        m_progress = 0.0f;
    }
    void UpdateProgressBar(float progress) override { m_progress = progress; }
    void CloseProgressBar() override { m_hasProgressBar = false; }
    const std::string& GetProgressTitle() const { return m_progressTitle; }
    float GetProgress() const { return m_progress; }

    // The root of the room's scene; empty until the room's objects are
    // built, which hang their nodes below it.
    SB::SceneNode* GetNode() { return &m_node; }

private:
    std::vector<std::string> m_textlines;
    bool m_hasProgressBar = false;
    std::string m_progressTitle;
    float m_progress = 0.0f;
    bool m_visible = true;
    SB::SceneNode m_node{"room", false};
};
