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
// Ownership: the application owns the one recording sync; code whose drawing
// must stay local uses a default-constructed one. The sync does not own the
// renderer, which must outlive it.
//
// Thread safety: none; used on the thread that draws into the renderer.
#pragma once

#include <glm/mat4x4.hpp>

#include <string>

class GeometryRenderer;

class UserGeometrySync {
public:
    // A sink.
    UserGeometrySync() = default;
    explicit UserGeometrySync(const GeometryRenderer* renderer) : m_renderer(renderer) {}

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

    // Everything recorded since the last ClearGeometryString.
    const std::string& GetGeometryString() const { return m_geometry; }
    void ClearGeometryString() { m_geometry.clear(); }

private:
    // The vertices of `renderer` from its commit cursor, each placed by
    // `toWorld` when it is given.
    void AppendNewVerticesOf(const GeometryRenderer& renderer, const glm::mat4* toWorld);

    const GeometryRenderer* m_renderer = nullptr;
    std::string m_geometry;
};
