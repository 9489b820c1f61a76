// UserGeometrySync: records the geometry the local user draws into the
// application's GeometryRenderer as text, so that the other users of a
// multiplayer session can draw it again.
//
// Drawing code adds vertices to the renderer, calls the sync's commit and
// then the renderer's commit of the same kind: the sync reads the vertices
// from the renderer's commit cursor to the end, which the renderer's own
// commit then consumes. Each vertex becomes "x,y,z,size,r,g,b,a;" (three
// decimals, always with a point as the decimal separator), each commit the
// group's tag ("l:" for a line strip). A sync made without a renderer is a
// sink: it records the tags only.
//
// The other way, ParseGeometryString draws another user's text into the
// renderer the sync was made over (given as writable). A record without
// exactly eight fields, or with one that is not a finite number, ends its
// group's vertices: the ones before it are still committed with the group's
// tag. Such a record is logged at most once a second per user, as a peer
// that sends them does so every frame.
//
// Ownership: the application owns the one recording sync; code whose drawing
// must stay local uses a default-constructed one. The sync does not own the
// renderer, which must outlive it.
//
// Thread safety: none; used on the thread that draws into the renderer.
#pragma once

#include <glm/mat4x4.hpp>

#include <array>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

class GeometryRenderer;

class UserGeometrySync {
public:
    // A sink.
    UserGeometrySync() = default;
    explicit UserGeometrySync(const GeometryRenderer* renderer) : m_renderer(renderer) {}
    // Records from `renderer` and draws other users' text into it.
    explicit UserGeometrySync(GeometryRenderer* renderer) : m_renderer(renderer), m_target(renderer) {}

    // The user slots whose bad records are logged apart.
    static constexpr int kUserCount = 32;
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // Appends one record per vertex of the renderer from its commit cursor to
    // the end; a sink appends nothing.
    void AppendNewVertices();
    // The new vertices, then the line-strip tag "l:".
    void CommitLineStrip();
    // The new vertices, then the cylinder-strip tag "c:".
    void CommitCylinderStrip();
    // The new vertices, then the sphere tag "s:".
    void CommitSWCSpheres();
    // The new vertices, then the point tag "p:".
    void CommitPoints();
    // The new vertices of `batch`, a renderer other than the one read (a
    // project's batch, drawn in the project's space), placed in the world by
    // `toWorld`, then the line-strip tag "l:". Call it before the batch's
    // own commit; a sink records the tag only.
    void CommitLineStripOf(const GeometryRenderer& batch, const glm::mat4& toWorld);

    // Adds the vertices of `text`, one user's geometry string, to the
    // renderer and commits each group as its tag says: "l" line strip, "p"
    // points, "c" cylinder strip, "s" lit spheres; a group with another tag
    // is committed with the next group. `user` (0-31) keys the rate of the
    // bad-record message. Nothing without a writable renderer.
    void ParseGeometryString(std::string_view text, int user = 0);
    // The time the bad-record message is rated by (tests step it).
    void SetClock(Clock clock) { m_clock = std::move(clock); }

    // Everything recorded since the last ClearGeometryString.
    const std::string& GetGeometryString() const { return m_geometry; }
    void ClearGeometryString() { m_geometry.clear(); }

private:
    // The vertices of `renderer` from its commit cursor, each placed by
    // `toWorld` when it is given.
    void AppendNewVerticesOf(const GeometryRenderer& renderer, const glm::mat4* toWorld);

    // Logs the bad-record message unless it was logged for `user` less
    // than a second ago.
    void ReportBadVertex(int user);

    const GeometryRenderer* m_renderer = nullptr;
    GeometryRenderer* m_target = nullptr;
    std::string m_geometry;
    Clock m_clock;
    // When each user's bad record was last logged; unset before the first.
    std::array<std::chrono::steady_clock::time_point, kUserCount> m_lastBadVertexLog{};
    std::array<bool, kUserCount> m_badVertexLogged{};
};
