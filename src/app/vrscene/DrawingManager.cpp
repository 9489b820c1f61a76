/*
 * Keeps the users' brush strokes as lists of nodes and rebuilds from them, frame by frame, the
 * strokes that are rendered. Local edits go straight to the own list; other users' nodes come from
 * the client's world state, where Replay filters them and Apply edits the sender's list. Update
 * then transforms the nodes by the project's placement into m_renderStrokes, and Draw hands these
 * to the renderer. Render strokes pile up until ClearRenderStrokes, so it has to run once between
 * frames. Without a connected slot the local strokes live in list 0, the list Undo and Redo work
 * on.
 */
#include "app/vrscene/DrawingManager.h"

#include "app/core/Core.h"

#include "multiplayer/MultiplayerClient.h"
#include "narration/NarrationPlayer.h"
#include "projects/BaseProject.h"
#include "render/ShaderManager.h"
#include "render/Texture.h"
#include "volumerender/ITransformation.h"

#include <glm/geometric.hpp>
#include <glm/mat3x3.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <numeric>

namespace {

constexpr std::array<glm::ivec3, DrawingManager::kPaletteSize> kPalette = {{
    {255, 0, 15},
    {255, 127, 0},
    {255, 240, 15},
    {0, 240, 15},
    {0, 255, 255},
    {0, 0, 255},
    {139, 0, 139},
    {255, 255, 255},
}};

// A colour component of a node (0-255 as a float) truncated to its byte; a
// peer's value beyond the range is held at its end, one that is no number
// gives 0.
uint8_t ColourByte(float component)
{
    // The comparison is false for NaN, so that NaN takes the 0 branch; converting it, or a value
    // out of range, to uint8_t would be undefined. 254.9 gives 254 and 300 gives 255.
    const float held = component >= 0.0f ? std::min(component, 255.0f) : 0.0f;
    return static_cast<uint8_t>(held);
}

} // namespace

DrawingManager::DrawingManager(Core* core) : m_core(core)
{
    // Without a core or the means to build programs no shader or texture is made; the stroke lists
    // still work, and Draw does nothing.
    if (!core || !ShaderManager::CanBuildPrograms())
        return;
    m_renderer.InitShader();
    for (size_t i = 0; i < kPalette.size(); ++i) {
        const glm::ivec3& c = kPalette[i];
        const uint8_t pixel[4] = {static_cast<uint8_t>(c.r), static_cast<uint8_t>(c.g), static_cast<uint8_t>(c.b), 255};
        m_paletteTextures[i] = SB::Texture::Create();
        m_paletteTextures[i]->UploadRGBA8Nearest(0, glm::ivec2(1, 1), pixel);
    }
}

DrawingManager::~DrawingManager() = default;

glm::ivec3 DrawingManager::GetPaletteColor(int index)
{
    return kPalette[static_cast<size_t>(std::clamp(index, 0, kPaletteSize - 1))];
}

// Steps past either end wrap round: 8 gives 0 and -1 gives 7. Any other value outside the range
// lands on the same ends, not on its remainder. The stored index is therefore valid for the
// palette arrays.
void DrawingManager::SetColorIndex(int index)
{
    if (index >= kPaletteSize)
        index = 0;
    else if (index < 0)
        index = kPaletteSize - 1;
    m_colorIndex = index;
}

glm::ivec3 DrawingManager::GetCurrentColor() const
{
    return GetPaletteColor(m_colorIndex);
}

std::shared_ptr<SB::Texture> DrawingManager::GetCurrentColorTexture() const
{
    return m_paletteTextures[static_cast<size_t>(m_colorIndex)];
}

// Gives a slot only while connected and only within the list range, so callers can index with any
// result that is not negative.
int DrawingManager::OwnSlot() const
{
    const MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
    if (!client || client->GetState() != MultiplayerClient::kStateConnected)
        return -1;
    const int user = client->GetUserId();
    return user >= 0 && user < kUserCount ? user : -1;
}

void DrawingManager::AddStroke(const Stroke& stroke)
{
    const int own = OwnSlot();
    m_userStrokes[static_cast<size_t>(own >= 0 ? own : 0)].push_back(stroke);
}

const DrawingManager::StrokeList& DrawingManager::GetOwnStrokes() const
{
    // The same list as AddStroke's: a paused session keeps its slot number,
    // but its strokes go to list 0.
    const int own = OwnSlot();
    return m_userStrokes[static_cast<size_t>(own >= 0 ? own : 0)];
}

size_t DrawingManager::RemoveOwnStrokesNear(const glm::vec3& point, float radius)
{
    // Written as a negation so that a NaN radius is turned away along with zero and negative ones.
    if (!(radius > 0.0f))
        return 0;
    const int own = OwnSlot();
    StrokeList& list = m_userStrokes[static_cast<size_t>(own >= 0 ? own : 0)];
    const float limit = radius * radius;
    const auto touched = [&point, limit](const Stroke& stroke) {
        for (const DrawingNode& node : stroke) {
            const glm::vec3 d = node.position - point;
            if (d.x * d.x + d.y * d.y + d.z * d.z < limit)
                return true;
        }
        return false;
    };
    const auto kept = std::remove_if(list.begin(), list.end(), touched);
    const size_t removed = static_cast<size_t>(list.end() - kept);
    list.erase(kept, list.end());
    return removed;
}

// Without a slot, list 0 is copied aside for Undo, replacing what was there, and every list is
// emptied. With one, only the own list goes, and a ClearAll node tells the peers, whose Apply
// empties their copy. The own list is cleared directly because ReplayNodes skips the own slot.
void DrawingManager::ClearDrawings()
{
    MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
    const int user = client ? client->GetUserId() : -1;
    if (user < 0 || user >= kUserCount) {
        m_aside = m_userStrokes[0];
        for (StrokeList& list : m_userStrokes)
            list.clear();
        return;
    }
    m_userStrokes[static_cast<size_t>(user)].clear();
    DrawingNode clear;
    clear.command = DrawingNode::ClearAll;
    client->UpdateDrawingPoints(clear);
}

void DrawingManager::Undo()
{
    StrokeList& own = m_userStrokes[0];
    // An empty list with strokes set aside takes them all back at once: A, B and C cleared without
    // a slot return with one Undo, and the next Undo sets C aside.
    if (own.empty() && !m_aside.empty()) {
        own = std::move(m_aside);
        m_aside.clear();
    } else if (!own.empty()) {
        m_aside.push_back(std::move(own.back()));
        own.pop_back();
    }
}

void DrawingManager::Redo()
{
    StrokeList& own = m_userStrokes[0];
    if (own.empty() && !m_aside.empty()) {
        own = std::move(m_aside);
        m_aside.clear();
    } else if (!m_aside.empty()) {
        own.push_back(std::move(m_aside.back()));
        m_aside.pop_back();
    }
}

// Makes the open stroke on demand. The reference holds only until m_renderStrokes grows again.
BrushStroke& DrawingManager::CurrentRenderStroke()
{
    if (m_renderStrokes.size() <= m_renderStrokeIndex)
        m_renderStrokes.resize(m_renderStrokeIndex + 1);
    return m_renderStrokes[m_renderStrokeIndex];
}

void DrawingManager::AddRenderPoint(const glm::vec3& position, float width, const glm::ivec3& colour,
                                    const glm::vec3& orientation)
{
    BrushVertex vertex;
    vertex.position = position;
    vertex.weight = width;
    vertex.normal = orientation;
    vertex.r = static_cast<uint8_t>(colour.r);
    vertex.g = static_cast<uint8_t>(colour.g);
    vertex.b = static_cast<uint8_t>(colour.b);
    vertex.a = 255;
    CurrentRenderStroke().vertices.push_back(vertex);
}

// Closes the open stroke with the indices 0 to count - 1; five vertices get 0, 1, 2, 3, 4. The
// shared sequence only grows, so its prefix is right for any shorter stroke.
void DrawingManager::FinishRenderStroke()
{
    BrushStroke& stroke = CurrentRenderStroke();
    const size_t count = stroke.vertices.size();
    if (m_sequence.size() < count) {
        m_sequence.resize(count);
        std::iota(m_sequence.begin(), m_sequence.end(), 0u);
    }
    stroke.indices.assign(m_sequence.begin(), m_sequence.begin() + static_cast<std::ptrdiff_t>(count));
    ++m_renderStrokeIndex;
}

// Modes are matched to strokes by order: the n-th call sets the n-th stroke. One call is needed
// per finished stroke, or the later modes land on the wrong strokes.
void DrawingManager::PushBrushMode(int mode)
{
    if (m_brushModeCount < m_renderStrokes.size())
        m_renderStrokes[m_brushModeCount].brushMode = mode;
    ++m_brushModeCount;
}

void DrawingManager::ClearRenderStrokes()
{
    // One more than the finished strokes, to include points added to a stroke that was never
    // finished. The stroke objects stay for reuse.
    const size_t used = std::min(m_renderStrokeIndex + 1, m_renderStrokes.size());
    for (size_t i = 0; i < used; ++i) {
        m_renderStrokes[i].vertices.clear();
        m_renderStrokes[i].indices.clear();
        m_renderStrokes[i].brushMode = 0;
    }
    m_renderStrokeIndex = 0;
    m_brushModeCount = 0;
}

void DrawingManager::Apply(int user, const DrawingNode& node)
{
    StrokeList& list = m_userStrokes[static_cast<size_t>(user)];
    switch (node.command) {
    case DrawingNode::AddPoint:
        // A change of strokeID starts a new stroke: the IDs 4, 4, 5 give one stroke of two nodes
        // and one of a single node. The emptiness tests must come first, as back() needs an
        // element.
        if (list.empty() || list.back().empty() || list.back().back().strokeID != node.strokeID)
            list.push_back(Stroke{node});
        else
            list.back().push_back(node);
        break;
    case DrawingNode::Erase: {
        const auto touched = [&node](const Stroke& stroke) {
            return std::any_of(stroke.begin(), stroke.end(), [&node](const DrawingNode& point) {
                return glm::distance(point.position, node.position) < node.width;
            });
        };
        list.erase(std::remove_if(list.begin(), list.end(), touched), list.end());
        break;
    }
    case DrawingNode::ClearAll:
        list.clear();
        break;
    default:
        break;
    }
}

// Update calls this only once it has a project from m_core, so the core is not null here.
void DrawingManager::Replay()
{
    const MultiplayerClient* client = m_core->GetMultiplayerClient();
    if (!client)
        return;
    const bool connected = client->GetState() == MultiplayerClient::kStateConnected;
    const bool playing = m_core->GetNarrationPlayerState() == NarrationPlayer::kPlaying;
    if (!connected && !playing)
        return;
    const int own = client->GetUserId();
    const uint32_t slots = client->GetClientSlots();
    // Snapshots that a later one replaced within the client's frame come
    // first: the server sends a node in one snapshot only.
    if (connected)
        for (const std::vector<DrawingNode>& nodes : client->GetUnseenDrawingNodes())
            ReplayNodes(nodes, own, connected, slots);
    // A snapshot carries the nodes its sender wrote: read only those.
    if (client->GetWorldState().Dynamic().GetDrawingNodes(m_nodes))
        ReplayNodes(m_nodes, own, connected, slots);
}

void DrawingManager::ReplayNodes(const std::vector<DrawingNode>& nodes, int own, bool connected, uint32_t slots)
{
    const size_t count = std::min(nodes.size(), static_cast<size_t>(kUserCount));
    for (size_t u = 0; u < count; ++u) {
        const DrawingNode& node = nodes[u];
        DrawingNode& last = m_lastNodes[u];
        // The world state is read again each frame, so a node with the position and command of the
        // user's last one counts as already applied.
        if (node.position == last.position && node.command == last.command)
            continue;
        // Recorded before the slot test, so that a node skipped now is not applied later when its
        // slot becomes occupied. The mask has one bit per user: 5 means slots 0 and 2.
        last = node;
        const int user = static_cast<int>(u);
        if (user == own || (connected && !(slots & (1u << u))))
            continue;
        Apply(user, node);
    }
}

void DrawingManager::Update(float)
{
    BaseProject* project = m_core ? m_core->GetProject() : nullptr;
    if (!project) {
        for (StrokeList& list : m_userStrokes)
            list.clear();
        return;
    }
    // Runs before the rebuild, so that newly received nodes show in this frame.
    Replay();

    const ITransformation* placement = project->GetTransformation();
    const glm::mat4 m = placement ? placement->GetTransform() : glm::mat4(1.0f);
    const float scale = placement ? placement->GetScale() : 1.0f;
    // The matrix's columns, applied by hand: the rebuild is one pass over
    // every node each frame.
    const glm::vec3 x(m[0]), y(m[1]), z(m[2]), t(m[3]);
    for (const StrokeList& list : m_userStrokes) {
        for (const Stroke& stroke : list) {
            if (stroke.empty())
                continue;
            BrushStroke& render = CurrentRenderStroke();
            // Appends after any points AddRenderPoint left in the open stroke.
            const size_t first = render.vertices.size();
            render.vertices.resize(first + stroke.size());
            BrushVertex* out = render.vertices.data() + first;
            for (const DrawingNode& node : stroke) {
                const glm::vec3& p = node.position;
                const glm::vec3& n = node.normal;
                out->position.x = x.x * p.x + y.x * p.y + z.x * p.z + t.x;
                out->position.y = x.y * p.x + y.y * p.y + z.y * p.z + t.y;
                out->position.z = x.z * p.x + y.z * p.y + z.z * p.z + t.z;
                out->weight = scale * node.width;
                // A normal is a direction, so it takes no translation; a scale in the matrix stays
                // in its length.
                out->normal.x = x.x * n.x + y.x * n.y + z.x * n.z;
                out->normal.y = x.y * n.x + y.y * n.y + z.y * n.z;
                out->normal.z = x.z * n.x + y.z * n.y + z.z * n.z;
                out->r = ColourByte(node.color.r);
                out->g = ColourByte(node.color.g);
                out->b = ColourByte(node.color.b);
                out->a = 255;
                ++out;
            }
            FinishRenderStroke();
            PushBrushMode(stroke.front().brushType);
        }
    }
}

void DrawingManager::Draw(const SB::Camera& camera)
{
    // Passes the number of finished strokes, since the vector can hold more from earlier frames.
    if (m_renderer.HasShader())
        m_renderer.Draw(camera, m_renderStrokes, m_renderStrokeIndex);
}
