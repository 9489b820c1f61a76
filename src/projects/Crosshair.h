// Crosshair: the three-line marker of a point in the open project, drawn
// each frame while it is visible. The point is kept in the project's
// physical units about the centre of its volume; it starts hidden at the
// centre.
//
// Ownership: the volume project owns it (shared with whoever moves it).
//
// Thread safety: application thread only.
#pragma once

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <cstdint>

class IProjectCore;

class Crosshair {
public:
    // Length of each segment, its vertex size and its colour (RGBA 0-255).
    static constexpr float kSegmentLength = 0.05f;
    static constexpr float kVertexSize = 0.003f;
    static constexpr glm::ivec4 kColour{100, 10, 10, 255};

    explicit Crosshair(IProjectCore* core);

    void SetVisible(bool visible) { m_visible = visible ? 1 : 0; }
    bool GetVisible() const { return m_visible != 0; }
    void SetPosition(const glm::vec3& position) { m_position = position; }
    glm::vec3 GetPosition() const { return m_position; }

    // Draws the marker for this frame into the core's glow renderer, through
    // the main project's placement; nothing while hidden or without a main
    // project. Not shared with the other users of a session.
    void Update();

private:
    IProjectCore* m_core;
    glm::vec3 m_position{0.0f};
    int32_t m_visible = 0;
};
