// DrawingManager: the freehand 3-D strokes users draw in the space of the
// open project. It keeps one stroke list per user slot (list 0 is also the
// local user's outside a session), replays the drawing nodes the world
// state carries for the other users (the latest node per user, dynamic
// slot 27), and rebuilds every frame the lit ribbons it draws with the
// brush-stroke renderer. The drawing tool adds its finished strokes, draws
// its unfinished one through the render-stroke calls and sends one node per
// point, erase or clear; the palette and the brush type are its settings.
//
// Strokes are kept in project coordinates and placed through the project's
// transformation at every rebuild, so they follow the project when it is
// moved or scaled. Closing the project empties every list.
//
// Ownership: the application core owns the one manager; the core outlives
// it. The palette textures and the program need the GL context the core
// was built with; made without a core (a test double) it has neither and
// draws nothing.
//
// Thread safety: application thread only.
#pragma once

#include "projects/ProjectHost.h"

#include "render/BrushStrokeRenderer.h"

#include "statesync/DrawingNode.h"

#include <glm/vec3.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class Core;

namespace SB {
class Camera;
class Texture;
} // namespace SB

class DrawingManager : public IDrawingManager {
public:
    // One node of a drawing as the world state carries it (dynamic slot 27).
    using DrawingNode = StateSync::DrawingNode;
    // The nodes of one stroke, all with the same stroke id.
    using Stroke = std::vector<DrawingNode>;
    using StrokeList = std::vector<Stroke>;

    static constexpr int kUserCount = 32;
    static constexpr int kPaletteSize = 8;

    explicit DrawingManager(Core* core);
    ~DrawingManager() override;
    DrawingManager(const DrawingManager&) = delete;
    DrawingManager& operator=(const DrawingManager&) = delete;

    // Once per frame: without an open project every list is emptied;
    // otherwise the nodes of the other users are replayed (in a session or
    // while a narration plays) and the render strokes are rebuilt from all
    // lists, placed by the project's transformation.
    void Update(float seconds);
    // Draws the render strokes with the camera, per eye.
    void Draw(const SB::Camera& camera);
    // Empties the render strokes; after all eyes are drawn.
    void ClearRenderStrokes();

    // A finished local stroke, into the own list: the own slot's while
    // connected with a slot, otherwise list 0.
    void AddStroke(const Stroke& stroke);
    // The list AddStroke fills: the own slot's while connected with a slot,
    // otherwise list 0.
    const StrokeList& GetOwnStrokes() const;
    // Removes every own stroke with a node closer than `radius` to `point`
    // (project coordinates, strictly closer). The strokes do not go aside:
    // no undo brings them back. Returns how many were removed.
    size_t RemoveOwnStrokesNear(const glm::vec3& point, float radius);
    // Outside a session: list 0 is kept aside (an undo brings it back) and
    // every list emptied. In a session: the own list is emptied and a clear
    // node sent to the others.
    void ClearDrawings() override;
    // List 0 and the aside list: with list 0 empty the whole aside list
    // comes back; otherwise one stroke moves (Undo: list 0's last to the
    // aside list; Redo: the aside list's last back to list 0).
    void Undo();
    void Redo();

    // The stroke being drawn right now, in world space: a vertex (alpha
    // 255) appended to the current render stroke; the current render
    // stroke finished with the index list 0 .. n - 1; the brush mode of the
    // stroke just finished.
    void AddRenderPoint(const glm::vec3& position, float width, const glm::ivec3& colour,
                        const glm::vec3& orientation);
    void FinishRenderStroke();
    void PushBrushMode(int mode);

    int GetBrushType() const { return m_brushType; }
    void SetBrushType(int type) { m_brushType = type; }
    int GetColorIndex() const { return m_colorIndex; }
    // At or past the palette's end wraps to 0, below 0 to the last colour.
    void SetColorIndex(int index);
    glm::ivec3 GetCurrentColor() const;
    // The 1 x 1 texture of the current colour; null without a GL context.
    std::shared_ptr<SB::Texture> GetCurrentColorTexture() const;
    static glm::ivec3 GetPaletteColor(int index);

    // What tests and the owner read.
    const StrokeList& GetStrokes(int user) const { return m_userStrokes[static_cast<size_t>(user)]; }
    const StrokeList& GetAsideStrokes() const { return m_aside; }
    // The finished render strokes of this frame.
    const std::vector<BrushStroke>& GetRenderStrokes() const { return m_renderStrokes; }
    size_t GetRenderStrokeCount() const { return m_renderStrokeIndex; }

private:
    // Applies the nodes of slot 27 that are new since the last frame: those
    // of the snapshots the client replaced within its frame, then the world
    // state's.
    void Replay();
    // One slot-27 vector: every user's node that differs from its last.
    void ReplayNodes(const std::vector<DrawingNode>& nodes, int own, bool connected, uint32_t slots);
    void Apply(int user, const DrawingNode& node);
    // The render stroke being filled, made when missing.
    BrushStroke& CurrentRenderStroke();
    // The own slot while connected with one; -1 otherwise.
    int OwnSlot() const;

    Core* m_core;
    std::array<StrokeList, kUserCount> m_userStrokes;
    StrokeList m_aside;
    std::array<DrawingNode, kUserCount> m_lastNodes{};
    std::array<std::shared_ptr<SB::Texture>, kPaletteSize> m_paletteTextures;
    int m_colorIndex = 0;
    int m_brushType = 0;
    BrushStrokeRenderer m_renderer;
    // Rebuilt every frame; the strokes past the index keep their storage
    // for the next frame.
    std::vector<BrushStroke> m_renderStrokes;
    size_t m_renderStrokeIndex = 0;
    // The render strokes that have their brush mode.
    size_t m_brushModeCount = 0;
    // 0, 1, 2, ...: the index lists are copied from it.
    std::vector<uint32_t> m_sequence;
    // The nodes read from the world state, kept for their storage.
    std::vector<DrawingNode> m_nodes;
};
