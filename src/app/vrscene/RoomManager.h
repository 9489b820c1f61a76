// RoomManager: the virtual room around the user. This is the least the
// projects and the menus need until the VR scene objects are built: a
// visibility flag, the seating (table mode and chairs), the flags of the
// surroundings (floor and screen kept, windows hidden), the information
// lines of the frame and the progress bar; it is to be replaced, not
// wrapped, by that subsystem.
//
// Ownership: the application core owns the one room.
//
// Thread safety: application thread only.
#pragma once

#include "narration/SeatPlacement.h"

#include "projects/ProjectHost.h"

#include "render/SceneNode.h"

#include "foundation/Raster.h"

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include <cstdint>
#include <string>
#include <vector>

class RoomManager : public IRoomManager, public ISeatingRoom {
public:
    bool GetRoomVisibilityState() override { return m_visible; }
    void SetRoomVisibleState(bool visible) override { m_visible = visible; }
    // The chair placement comes with the VR scene objects; until then the
    // transform stays where it is and the call is only counted.
    void MoveTransformToFrontOfChair(ITransformation* transformation) override
    {
        (void)transformation;
        ++m_moveToChairCalls;
    }
    int GetMoveToChairCalls() const { return m_moveToChairCalls; }

    // --- Seating ---
    // Table mode seats the users on chairs around a table: 0 none, 1 a
    // conference table, 2 a round table, 3 an interview. The setter stores
    // any byte unchecked; readers treat an unknown mode as no table.
    uint8_t GetTableMode() const { return m_tableMode; }
    void SetTableSeating(uint8_t mode) { m_tableMode = mode; }
    // The conference table, or none.
    void SetTableMode(bool on) { m_tableMode = on ? 1 : 0; }
    uint8_t GetChairCount() const override { return m_chairCount; }
    void SetChairCount(uint8_t count) { m_chairCount = count; }

    // --- Surroundings ---
    // Whether the floor and the screen stay in view while the room is hidden
    // or the green screen is on.
    bool GetKeepTVandFloor() const { return m_keepTVandFloor; }
    void KeepFloorAndTV(bool keep) { m_keepTVandFloor = keep; }
    // The windows are hidden while no skybox shows behind them.
    void HideWindows(bool hide) { m_windowsHidden = hide; }
    bool GetWindowsHidden() const { return m_windowsHidden; }
    // In order; each chair's position is its fourth column.
    const std::vector<glm::mat4>& GetChairTransforms() const override { return m_chairs; }
    void SetChairTransforms(std::vector<glm::mat4> chairs) { m_chairs = std::move(chairs); }
    // True adds the chair to the highlighted set, false empties the set.
    void SetHighlightedChair(bool on, const glm::mat4& chair)
    {
        if (on)
            m_highlightedChairs.push_back(chair);
        else
            m_highlightedChairs.clear();
    }
    const std::vector<glm::mat4>& GetHighlightedChairs() const { return m_highlightedChairs; }
    void SetSelectedChairTransform(const glm::mat4& chair)
    {
        m_selectedChair = chair;
        m_hasSelectedChair = true;
    }
    bool HasSelectedChair() const { return m_hasSelectedChair; }
    const glm::mat4& GetSelectedChairTransform() const { return m_selectedChair; }
    // The walkable box of the room; only x and y bound a teleport.
    glm::vec3 GetMinWalkingArea() const { return m_minWalkingArea; }
    glm::vec3 GetMaxWalkingArea() const { return m_maxWalkingArea; }
    void SetWalkingArea(const glm::vec3& min, const glm::vec3& max)
    {
        m_minWalkingArea = min;
        m_maxWalkingArea = max;
    }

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

    // --- The room's display (stand-in: the state and the last picture) ---
    // 0 dark, 1 showing a picture.
    void SetDisplayState(int state) { m_displayState = state; }
    int GetDisplayState() const { return m_displayState; }
    void ClearFrameBuffer() { m_displayRaster = Raster(); }
    // Shows `raster` (rows top first) and turns the display on. With
    // `keepCopy` false the caller's pixels may change after the call; the
    // stand-in keeps its own copy either way, for the tests, as the screen
    // takes it: an R8 picture with its grey in three equal channels (RGB8),
    // RGBA8 as it is.
    // With `keepCopy` the picture is also the room's current one.
    void DisplayRaster(const Raster& raster, bool keepCopy)
    {
        if (keepCopy)
            m_currentPicture = raster;
        m_displayRaster = raster.GetDataType() == Raster::R8 ? Raster::Combine(raster, raster, raster) : raster;
        m_displayState = 1;
        ++m_displayedRasters;
    }
    // Shows the room's current picture again (after a capture whose
    // pictures the screen showed); without one the screen stays as it is.
    void UpdateDisplayContent() override
    {
        ++m_displayContentUpdates;
        if (!m_currentPicture.Valid())
            return;
        m_displayRaster = m_currentPicture;
        m_displayState = 1;
    }
    int GetDisplayContentUpdates() const { return m_displayContentUpdates; }
    const Raster& GetDisplayedRaster() const { return m_displayRaster; }
    int GetDisplayedRasterCount() const { return m_displayedRasters; }

private:
    std::vector<std::string> m_textlines;
    bool m_hasProgressBar = false;
    std::string m_progressTitle;
    float m_progress = 0.0f;
    bool m_visible = true;
    SB::SceneNode m_node{"room", false};
    std::vector<glm::mat4> m_chairs;
    std::vector<glm::mat4> m_highlightedChairs;
    glm::mat4 m_selectedChair{1.0f};
    glm::vec3 m_minWalkingArea{-2.5f, -2.5f, 0.0f};
    glm::vec3 m_maxWalkingArea{2.5f, 2.5f, 0.0f};
    int m_moveToChairCalls = 0;
    uint8_t m_tableMode = 0;
    uint8_t m_chairCount = 0;
    bool m_keepTVandFloor = false;
    bool m_windowsHidden = false;
    int m_displayState = 0;
    Raster m_displayRaster;
    Raster m_currentPicture;
    int m_displayedRasters = 0;
    int m_displayContentUpdates = 0;
    bool m_hasSelectedChair = false;
};
