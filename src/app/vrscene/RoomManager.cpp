/*
 * Loads the meeting room with its tables and chair and keeps light, seating, visible parts and TV
 * picture up to date. Init must come first; Update then reads the session's or the local settings,
 * steps the brightness, redraws changed TV text and rebuilds the chair matrices that RenderNodes
 * later draws as instances. The TVs show either text lines (display state 0) or a raster, both
 * through the texture of one framebuffer. A spare framebuffer is swapped in when it already has
 * the size needed.
 */
#include "app/vrscene/RoomManager.h"

#include "app/core/Core.h"
#include "app/hud/HUD.h"

#include "libraries/CSharpCallback.h"
#include "multiplayer/MultiplayerClient.h"
#include "narration/KeyFrameManager.h"
#include "narration/NarrationPlayer.h"
#include "statesync/GlobalBlock.h"
#include "volumerender/ITransformation.h"

#include "gui/GUILoader.h"

#include "render/FBO.h"
#include "render/FrameOps.h"
#include "render/GlyphAtlas.h"
#include "render/Material.h"
#include "render/ModelLoader.h"
#include "render/RenderQueue.h"
#include "render/ScissorTest.h"
#include "render/Shader.h"
#include "render/ShaderManager.h"
#include "render/TextBatchRenderer.h"
#include "render/TextEngine.h"
#include "render/Texture.h"

#include "foundation/Camera.h"
#include "foundation/ConfigManager.h"
#include "foundation/Log.h"

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/matrix.hpp>

#include <algorithm>
#include <utility>
#include <array>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

constexpr float kPi = 3.14159265358979f;

glm::ivec2 RoomScreenSize(const SB::FBO& frameBuffer)
{
    glm::ivec2 size(0);
    frameBuffer.GetSize(size.x, size.y);
    return size;
}
// The green screen's skybox id: nothing of the room but what is kept.
constexpr int kGreenScreenSkybox = -2;
// The world state carries the keep-floor-and-TV flag as a quotient by 8 of
// the skybox id.
constexpr int kSkyboxIdsPerFlag = 8;
// The table scales go into the root matrices of the models in Init and do not affect the chairs.
constexpr float kConferenceTableScale = 0.8f;
constexpr float kRoundTableScale = 1.1f;
// Distance of each chair from the centre of the round table, applied before any rotation and not
// scaled with the table.
constexpr float kRoundTableRadius = 1.3f;
// The direct children of the room model that stay while only the floor and
// the TVs are kept.
constexpr std::array<const char*, 5> kFloorAndTVNodes = {"Box001", "Box002", "Box003", "Plane014", "Plane007"};
constexpr std::array<const char*, 3> kTVNodeNames = {"TV", "TV001", "TV002"};
// Includes the terminating zero, so a formatted line keeps at most 1023 characters.
constexpr size_t kLineBufferSize = 1024;

glm::mat4 Rz(float angle)
{
    return glm::rotate(glm::mat4(1.0f), angle, glm::vec3(0.0f, 0.0f, 1.0f));
}

glm::mat4 Translation(float x, float y)
{
    return glm::translate(glm::mat4(1.0f), glm::vec3(x, y, 0.0f));
}

// Markup breaks lines at "<n>"; the TV text keeps plain line feeds.
std::string WithMarkupLineBreaks(const std::string& text)
{
    std::string result;
    result.reserve(text.size() + 16);
    for (const char c : text) {
        if (c == '\n')
            result += "<n>";
        else
            result += c;
    }
    return result;
}

// The pixels of a text area as the batch measures it (origin at the
// top-left corner; x, y of the least, then of the greatest corner) on a
// screen of `size`, a pixel more on every side: x, y of the lower left
// corner, width, height; all zero for an empty area.
glm::ivec4 ScreenRect(const glm::vec4& area, const glm::ivec2& size)
{
    // An area whose greatest x lies below its least x is the mark for "nothing covered".
    if (area.z < area.x)
        return glm::ivec4(0);
    // The y axis is flipped here. On a 100 x 50 screen the area (10.2, 5.5, 20.7, 15.1) gives left
    // 9, right 22, bottom 50 - 16 - 1 = 33 and top 50 - 5 + 1 = 46, so the result is (9, 33, 13,
    // 13).
    const int left = std::max(0, static_cast<int>(std::floor(area.x)) - 1);
    const int right = std::min(size.x, static_cast<int>(std::ceil(area.z)) + 1);
    const int bottom = std::max(0, size.y - static_cast<int>(std::ceil(area.w)) - 1);
    const int top = std::min(size.y, size.y - static_cast<int>(std::floor(area.y)) + 1);
    if (right <= left || top <= bottom)
        return glm::ivec4(0);
    return glm::ivec4(left, bottom, right - left, top - bottom);
}

// The least rectangle holding both (x, y, width, height); one without
// width or height holds nothing.
glm::ivec4 Enclosing(const glm::ivec4& a, const glm::ivec4& b)
{
    // Without this test an empty rectangle at (0, 0) would pull the result to the screen corner.
    if (a.z <= 0 || a.w <= 0)
        return b;
    if (b.z <= 0 || b.w <= 0)
        return a;
    // For example (0, 0, 10, 10) and (20, 5, 5, 5) give (0, 0, 25, 10).
    const int left = std::min(a.x, b.x);
    const int bottom = std::min(a.y, b.y);
    return glm::ivec4(left, bottom, std::max(a.x + a.z, b.x + b.z) - left, std::max(a.y + a.w, b.y + b.w) - bottom);
}

// A raster with pixels of its own (copies of a raster share their pixels).
Raster OwnCopy(const Raster& raster)
{
    Raster copy = Raster::ConstructUninitialised(raster.GetDataType(), raster.GetSize());
    // The smaller of both sizes bounds the copy, so neither buffer is overrun should they differ.
    const uint64_t bytes = std::min(copy.GetDataSize(), raster.GetDataSize());
    std::memcpy(copy.GetData(), raster.GetData(), static_cast<size_t>(bytes));
    return copy;
}

} // namespace

RoomManager::RoomManager() = default;

RoomManager::~RoomManager() = default;

// --- Set-up ---------------------------------------------------------------

void RoomManager::Init(Core* core)
{
    m_core = core;
    SB::ModelLoader loader;
    loader.SetMaterialFactory(core ? core->GetMaterialFactory() : nullptr);
    m_room = loader.Load(kRoomModel, false);
    HideWindows(ConfigManager::GetIntVariable("skyboxID") < 0);
    m_room->UploadMeshes(true);

    m_highlightShader = ShaderManager::GetInstance().GetShader("HighlightedSurface.fs", "HighlightedSurface.vs", "");

    m_conferenceTable = loader.Load(kConferenceTableModel, false);
    m_roundTable = loader.Load(kRoundTableModel, false);
    m_chair = loader.Load(kChairModel, true);
    for (SB::SceneNode* node : {m_conferenceTable.get(), m_roundTable.get(), m_chair.get()})
        node->UploadMeshes(true);
    m_room->m_localMatrix.front() = glm::mat4(1.0f);
    m_conferenceTable->m_localMatrix.front() = glm::scale(glm::mat4(1.0f), glm::vec3(kConferenceTableScale));
    m_roundTable->m_localMatrix.front() = glm::scale(glm::mat4(1.0f), glm::vec3(kRoundTableScale));
    for (SB::SceneNode* node : {m_room.get(), m_conferenceTable.get(), m_roundTable.get()})
        node->MarkDirty();
    // Tables and chair stay hidden until ArrangeSeating gets a furniture setting from 1 to 3.
    for (SB::SceneNode* node : {m_conferenceTable.get(), m_roundTable.get(), m_chair.get()})
        node->m_visible = false;

    // Every chair part holds a matrix and a colour per chair: the first ones
    // the model brings, twelve more here.
    std::vector<SB::SceneNode*> chairParts;
    // Walks the chair's tree with an explicit stack. Children are pushed last to first so that
    // they come off in their own order; the root is left out of the parts because its matrix is
    // added separately below.
    std::vector<SB::SceneNode*> pending{m_chair.get()};
    while (!pending.empty()) {
        SB::SceneNode* node = pending.back();
        pending.pop_back();
        if (node != m_chair.get())
            chairParts.push_back(node);
        for (int i = node->GetChildCount() - 1; i >= 0; --i)
            pending.push_back(node->GetChild(i));
    }
    // Starts at 1 because entry 0 is the one the model brought. Matrix and colour are added in
    // step so that both lists have an entry for each prepared chair.
    for (int i = 1; i < kPreparedChairs; ++i) {
        m_chair->m_localMatrix.push_back(m_chair->m_localMatrix.front());
        for (SB::SceneNode* part : chairParts) {
            part->m_localMatrix.push_back(part->m_localMatrix.front());
            if (!part->m_renderProxies.empty())
                part->m_renderProxies.front().AddColor(1.0f, 1.0f, 1.0f, 1.0f);
        }
    }

    // The origins of two marker nodes give the corners of the walking area. They are read after
    // the room's root matrix was set and marked dirty, so the world matrices include it. If either
    // marker is absent, both limits keep their defaults.
    SB::SceneNode* walkMax = m_room->FindNode("WalkingDummyMax");
    SB::SceneNode* walkMin = m_room->FindNode("WalkingDummyMin");
    if (walkMax && walkMin) {
        m_maxWalkingArea = glm::vec3(*walkMax->GetWorldMatrix() * glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
        m_minWalkingArea = glm::vec3(*walkMin->GetWorldMatrix() * glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
    } else {
        VXLOG_ERROR("The room model %s has no walking area; the default one is used.", kRoomModel);
    }

    m_tvNodes.clear();
    for (const char* name : kTVNodeNames) {
        if (SB::SceneNode* tv = m_room->FindNode(name))
            m_tvNodes.push_back(tv);
        else if (m_tvNodes.empty())
            VXLOG_ERROR("The room model %s has no TV; the room's display is not shown.", kRoomModel);
    }

    m_textStyle = TextEngine::GetInstance().GetStyleId("Regular");
    // The order matters: clearing and attaching both return at once without a framebuffer, and
    // attaching goes through m_tvNodes, which was filled just above.
    m_frameBuffer = std::make_unique<SB::FBO>();
    m_frameBuffer->Init(kTextWidth, kTextHeight, false, true, false, true);
    ClearFrameBuffer();
    AttachFrameBufferToTVs();
    m_tvDirty = true;

    // Starts bright; if a project is already open, the first automatic step begins to dim from
    // here.
    m_brightnessState = kBright;
    m_brightness = 1.0f;
    m_brightnessTimer = 0.0f;
    m_chairCount = 0;
}

// --- Per frame --------------------------------------------------------------

bool RoomManager::InSession() const
{
    if (!m_core)
        return false;
    // A connected client counts as a session, and so does a narration that is playing or paused.
    // Callers then take the room's settings from the world state instead of the local
    // configuration.
    const MultiplayerClient* client = m_core->GetMultiplayerClient();
    if (client && client->GetState() == MultiplayerClient::kStateConnected)
        return true;
    const int narration = m_core->GetNarrationPlayerState();
    return narration == NarrationPlayer::kPlaying || narration == NarrationPlayer::kPaused;
}

bool RoomManager::IsProjectOpen() const
{
    return m_core && m_core->GetProject() != nullptr;
}

void RoomManager::Update(float seconds)
{
    // Time since the current fade began; it keeps growing after the fade has ended, and
    // StepBrightness rewinds it when the direction changes.
    m_brightnessTimer += seconds;
    bool automatic = false;
    if (InSession()) {
        namespace G = StateSync::GlobalBlock;
        // Furniture and chair count are taken over only during a session; outside one the last
        // values stay in force.
        const StateSync::WorldState& world = m_core->GetMultiplayerClient()->GetWorldState();
        automatic = world.Get<bool>(G::UseAutoBrightness);
        m_furnitureSetting = world.Get<uint8_t>(G::FurnitureSettingID);
        m_chairCount = world.Get<uint8_t>(G::ChairCount);
    } else {
        automatic = ConfigManager::GetBoolVariable("useAutoRoomBrightness");
    }
    StepBrightness(automatic);

    // Text is drawn only in display state 0; in any other state the lines pushed this frame are
    // dropped below.
    if (m_displayState == 0) {
        if (m_frameBuffer) {
            const glm::ivec2 text(kTextWidth, kTextHeight);
            // A raster may have left the framebuffer at the picture's size, so the text size is
            // restored first. What the framebuffer then holds is not the last text, hence the
            // dirty flag, which forces a whole clear.
            if (RoomScreenSize(*m_frameBuffer) != text) {
                // The picture's framebuffer is kept for the next picture.
                if (m_spareFrameBuffer && RoomScreenSize(*m_spareFrameBuffer) == text)
                    std::swap(m_frameBuffer, m_spareFrameBuffer);
                else
                    m_frameBuffer->Resize(kTextWidth, kTextHeight);
                m_tvDirty = true;
            }
        }
        // The picture stays while the lines are the same as last drawn.
        if (m_tvDirty || m_tvText != m_drawnTVText)
            UpdateDisplayContent();
    }
    // Lines last for one update: whoever wants text on the TVs pushes it again each frame. If
    // nothing is pushed, the text differs from the last drawn one and the next redraw clears it.
    m_tvText.clear();
    // Runs after the settings were read above, so a changed chair count takes effect in the same
    // frame.
    ArrangeSeating();
}

void RoomManager::StepBrightness(bool automatic)
{
    // Manual brightness overrides the fades. The flag remembers it so that the return to automatic
    // can be noticed.
    if (!automatic) {
        m_brightnessState = kManual;
        m_brightnessManualLastFrame = true;
    } else if (m_brightnessManualLastFrame) {
        // The state is deliberately the opposite of the goal: with a project open it is bright,
        // and the switch below then turns bright into dimming within the same call, so the room
        // fades to its goal.
        m_brightnessState = IsProjectOpen() ? kBright : kDim;
        m_brightnessManualLastFrame = false;
    }
    const bool project = IsProjectOpen();
    // Keeps the brightness continuous when a fade is reversed. Were the fade 2 s long and reversed
    // after 0.5 s, the timer becomes 1.5 s; a quarter dimmed equals three quarters brightened.
    // After a finished fade the difference is negative and the new fade starts at 0.
    const auto mirrorTimer = [this] { m_brightnessTimer = std::max(kFadeSeconds - m_brightnessTimer, 0.0f); };
    switch (m_brightnessState) {
    case kDimming:
        if (m_brightnessTimer <= kFadeSeconds) {
            SetBrightness(1.0f - (1.0f - kDimBrightness) * m_brightnessTimer / kFadeSeconds);
        } else {
            m_brightnessState = kDim;
            SetBrightness(kDimBrightness);
        }
        // Falls through so that closing the project in the middle of a fade reverses it at once
        // instead of after its end.
        [[fallthrough]];
    case kDim:
        if (!project) {
            m_brightnessState = kBrightening;
            mirrorTimer();
        }
        break;
    case kBrightening:
        if (m_brightnessTimer <= kFadeSeconds) {
            SetBrightness(kDimBrightness + (1.0f - kDimBrightness) * m_brightnessTimer / kFadeSeconds);
        } else {
            m_brightnessState = kBright;
            SetBrightness(1.0f);
        }
        // The same in the other direction: opening a project while the room brightens starts
        // dimming from the present level.
        [[fallthrough]];
    case kBright:
        if (project) {
            m_brightnessState = kDimming;
            mirrorTimer();
        }
        break;
    case kManual: {
        const float target = InSession() ? m_core->GetMultiplayerClient()->GetWorldState().Get<float>(
                                               StateSync::GlobalBlock::RoomBrightness)
                                         : ConfigManager::GetFloatVariable("roomBrightness");
        // SetBrightness walks the whole room model, so it is skipped while the target stays the
        // same.
        if (target != m_brightness)
            SetBrightness(target);
        break;
    }
    default:
        break;
    }
}

void RoomManager::SetBrightness(float brightness)
{
    m_brightness = brightness;
    if (!m_room)
        return;
    // Visits every node of the room, since the brightness is a colour on each render proxy and is
    // not inherited from the parent.
    std::vector<SB::SceneNode*> pending{m_room.get()};
    while (!pending.empty()) {
        SB::SceneNode* node = pending.back();
        pending.pop_back();
        const bool tv = std::find(m_tvNodes.begin(), m_tvNodes.end(), node) != m_tvNodes.end();
        // The TVs keep full colour so that their picture stays readable in a dimmed room.
        const float b = tv ? 1.0f : brightness;
        for (SB::RenderProxy& proxy : node->m_renderProxies)
            proxy.SetColor(b, b, b, 1.0f);
        for (int i = 0; i < node->GetChildCount(); ++i)
            pending.push_back(node->GetChild(i));
    }
}

// --- Seating ------------------------------------------------------------------

uint8_t RoomManager::GetChairCount() const
{
    // The count is clamped before the cast; a plain cast would turn 300 into 44 instead of 255.
    return static_cast<uint8_t>(std::clamp(m_chairCount, 0, 255));
}

void RoomManager::PlaceChair(const glm::mat4& chair)
{
    // The transform is kept twice: RenderNodes draws from m_chairTransforms, while the chair node
    // holds the same matrices as its own list. Both must stay in the same order and number.
    m_chairTransforms.push_back(chair);
    if (m_chair)
        m_chair->m_localMatrix.push_back(chair);
}

void RoomManager::ArrangeSeating()
{
    const uint8_t setting = m_furnitureSetting;
    // Any other setting leaves the present tables and chairs untouched.
    if (setting < 1 || setting > 3)
        return;
    int n = std::max(m_chairCount, 0);
    // The warning is logged once per manager, because this runs every frame and would flood the
    // log.
    if (n > kMaxChairs) {
        if (!m_chairClampLogged) {
            VXLOG_WARNING("The room seats at most %d chairs; %d were asked for.", kMaxChairs, n);
            m_chairClampLogged = true;
        }
        n = kMaxChairs;
    }
    // The seating is rebuilt from nothing each time, so no chair of an earlier setting or larger
    // count remains.
    m_chairTransforms.clear();
    if (m_chair)
        m_chair->m_localMatrix.clear();
    const auto show = [](SB::SceneNode* node, bool visible) {
        if (node)
            node->m_visible = visible;
    };

    switch (setting) {
    case 1: {
        show(m_conferenceTable.get(), true);
        show(m_roundTable.get(), false);
        show(m_chair.get(), n != 0);
        // The first side takes the odd chair. With n = 5 it gets three, at x = -2, -1 and 0 with y
        // = -1; the other side gets two, at x = -2 and -1 with y = 1, turned the opposite way.
        const int first = (n + 1) / 2;
        for (int k = 0; k < first; ++k)
            PlaceChair(Translation(static_cast<float>(k - 2), -1.0f) * Rz(-kPi / 2.0f));
        for (int k = 0; k < n / 2; ++k)
            PlaceChair(Translation(static_cast<float>(k - 2), 1.0f) * Rz(kPi / 2.0f));
        break;
    }
    case 2:
        show(m_roundTable.get(), true);
        show(m_conferenceTable.get(), false);
        show(m_chair.get(), n != 0);
        for (int k = 0; k < n; ++k) {
            // Chairs stand 30 degrees apart whatever their number, so twelve fill the circle. For
            // k = 3 the angle is 90 degrees and the place is (1.3, 0).
            const float angle = static_cast<float>(k) * kPi / 6.0f;
            const glm::vec4 p = Rz(angle) * glm::vec4(0.0f, -kRoundTableRadius, 0.0f, 1.0f);
            // Unit vector from the chair to the table's centre. The place lies 1.3 from the
            // origin, so the length is not zero.
            const glm::vec3 d = glm::normalize(-glm::vec3(p));
            // The columns are right, forward and up, then the position; forward points at the
            // centre. The quarter turn added afterwards is the same one the first conference row
            // uses.
            glm::mat4 chair(glm::vec4(d.y, -d.x, 0.0f, 0.0f), glm::vec4(d.x, d.y, d.z, 0.0f),
                            glm::vec4(0.0f, 0.0f, 1.0f, 0.0f), glm::vec4(p.x, p.y, p.z, 1.0f));
            PlaceChair(chair * Rz(-kPi / 2.0f));
        }
        break;
    default:
        // Setting 3 has no table and exactly two chairs facing each other; the requested count is
        // not used.
        show(m_conferenceTable.get(), false);
        show(m_roundTable.get(), false);
        show(m_chair.get(), true);
        PlaceChair(Translation(0.0f, -1.0f) * Rz(-kPi / 2.0f));
        PlaceChair(Translation(0.0f, 1.0f) * Rz(kPi / 2.0f));
        break;
    }
    if (m_chair) {
        // A node's matrix list is never empty.
        if (m_chair->m_localMatrix.empty())
            m_chair->m_localMatrix.push_back(glm::mat4(1.0f));
        // The matrix list was edited directly, so the node has to be told that its world matrices
        // are out of date.
        m_chair->MarkDirty();
    }
}

void RoomManager::SetHighlightedChair(bool on, const glm::mat4& chair)
{
    // Each call with `on` adds another chair to the highlighted ones; a call without it removes
    // all of them and ignores the matrix.
    if (on) {
        m_highlightedChairs.push_back(chair);
        m_chairHighlightOn = true;
    } else {
        m_highlightedChairs.clear();
        m_chairHighlightOn = false;
    }
}

void RoomManager::SetSelectedChairTransform(const glm::mat4& chair)
{
    m_selectedChair = chair;
    m_chairSelected = true;
}

void RoomManager::MoveTransformToFrontOfChair(ITransformation* transformation)
{
    // Does nothing until a chair has been selected through SetSelectedChairTransform.
    if (!m_chairSelected || !transformation)
        return;
    // The chair's matrix is split by the transformation itself: it is set whole, then position and
    // rotation are read back separately.
    transformation->SetTransform(m_selectedChair);
    const glm::vec3 position = transformation->GetPosition();
    const glm::mat4 rotation = transformation->GetRotation();
    const glm::mat4 inverse = glm::inverse(rotation);
    // Indices [column][row]; for a pure rotation this is minus its first column.
    const glm::vec3 towards(inverse[0][3] - inverse[0][0], inverse[1][3] - inverse[1][0],
                            inverse[2][3] - inverse[2][0]);
    const float length = glm::length(towards);
    // A zero vector is kept as it is, since dividing by its length would give NaN.
    const glm::vec3 v = length > 0.0f ? towards / length : glm::vec3(0.0f);
    // Moves one unit along the chair's negative X axis, then turns a quarter about the chair's own
    // Z axis, as the turn is multiplied on the right.
    transformation->SetPosition(position + v);
    transformation->SetRotation(rotation * Rz(kPi / 2.0f));
}

// --- Drawing ------------------------------------------------------------------

SB::SceneNode* RoomManager::GetNode()
{
    if (!m_room)
        return nullptr;
    KeyFrameManager* keyFrames = m_core ? m_core->GetKeyFrameManager() : nullptr;
    // While key frames are captured a visible room is returned before the session and skybox are
    // looked at, so those cannot hide it.
    if (m_roomVisible && keyFrames && keyFrames->GetIsCapturing())
        return m_room.get();
    bool on = m_roomVisible;
    int skybox = ConfigManager::GetIntVariable("skyboxID");
    // In a session the shared state replaces both the local visible flag and the local skybox.
    if (InSession()) {
        const StateSync::WorldState& world = m_core->GetMultiplayerClient()->GetWorldState();
        on = world.Get<bool>(StateSync::GlobalBlock::IsRoomOn);
        skybox = world.Get<int32_t>(StateSync::GlobalBlock::SkyboxID);
    }
    // With floor and TVs kept, the room is still handed out although it is off; KeepFloorAndTV has
    // then hidden its other children.
    if (!m_keepTVandFloor && (!on || skybox == kGreenScreenSkybox))
        return nullptr;
    return m_room.get();
}

void RoomManager::RenderNodes(SB::RenderQueue& queue)
{
    // The camera is tested here because DrawChairChildren dereferences it without a test.
    if (!m_chair || !m_core || !m_core->GetCamera())
        return;
    if (m_chairHighlightOn && !m_highlightedChairs.empty() && m_highlightShader)
        DrawChairTree(*m_chair, queue, m_highlightedChairs, true);
    // Draws the chairs that the last ArrangeSeating placed, whatever the visible flag of the chair
    // node says.
    if (!m_chairTransforms.empty())
        DrawChairTree(*m_chair, queue, m_chairTransforms, false);
}

void RoomManager::DrawChairTree(SB::SceneNode& node, SB::RenderQueue& queue, const std::vector<glm::mat4>& transforms,
                                bool highlight)
{
    // The overlay pass is opened and closed here, outside the recursion, so it is begun once for
    // the whole tree and the former depth function is handed back at the end.
    int depthFunction = 0;
    if (highlight)
        depthFunction = SB::FrameOps::BeginOverlayPass();
    DrawChairChildren(node, queue, transforms, highlight);
    if (highlight) {
        SB::FrameOps::EndOverlayPass(depthFunction);
        SB::FrameOps::SetBlend(SB::FrameOps::Blend::Off);
    }
}

void RoomManager::DrawChairChildren(SB::SceneNode& node, SB::RenderQueue& queue,
                                    const std::vector<glm::mat4>& transforms, bool highlight)
{
    const SB::Camera& camera = *m_core->GetCamera();
    // Each level has its own array, reused from child to child. The recursion receives it as the
    // parent transforms and fills another one, so these values stay valid meanwhile.
    std::vector<glm::mat4> matrices(transforms.size());
    for (int c = 0; c < node.GetChildCount(); ++c) {
        SB::SceneNode& child = *node.GetChild(c);
        // Only the first local matrix of a part is used; the other entries would place the part
        // again for each chair. The root's matrix is not applied either, because the transforms
        // stand in for it.
        for (size_t i = 0; i < transforms.size(); ++i)
            matrices[i] = transforms[i] * child.m_localMatrix.front();
        if (!child.m_renderProxies.empty() && child.m_renderProxies.front().m_mesh) {
            // One instanced draw of the part for every chair.
            queue.AddInstances(child.m_renderProxies.front(), matrices);
            if (!highlight) {
                queue.Draw(camera);
            } else {
                const SB::Shader& shader = *m_highlightShader;
                SB::UseProgram(shader);
                SB::SetUniformByName(shader, "u_instanced", 2.0f);
                SB::SetUniformByName(shader, "u_useWVP", 0.0f);
                SB::SetUniformByName(shader, "u_model_matrix_tbo", 1);
                const char* colour = ConfigManager::GetBoolVariable("useColorBlindMode") ? "Accent" : "GreenTeleport";
                SB::SetUniformByName(shader, "u_highlightColor", GUILoader::GetInstance().GetColorVariable(colour));
                SB::SetUniformByName(shader, "u_mode", 1.0f);
                queue.DrawWithShader(camera, shader, false);
                SB::SetUniformByName(shader, "u_mode", 0.0f);
                queue.DrawWithShader(camera, shader, true);
            }
        }
        // Groups without a mesh of their own are entered too, so that meshes below them are drawn
        // with the accumulated matrices.
        if (child.GetChildCount() > 0)
            DrawChairChildren(child, queue, matrices, highlight);
    }
}

// --- Visibility ---------------------------------------------------------------

void RoomManager::SetRoomVisibleState(bool visible)
{
    // An unchanged state returns early, which saves walking the room's children.
    if (visible == m_roomVisible)
        return;
    m_roomVisible = visible;
    bool keep = m_keepTVandFloor;
    // The flag is the quotient by 8: a shared id of 11 means skybox 3 with the flag set, while 3
    // gives 0 and leaves it off.
    if (InSession())
        keep = m_core->GetMultiplayerClient()->GetWorldState().Get<int32_t>(StateSync::GlobalBlock::SkyboxID) /
                   kSkyboxIdsPerFlag !=
               0;
    KeepFloorAndTV(keep);
}

void RoomManager::KeepFloorAndTV(bool keep)
{
    int skybox = ConfigManager::GetIntVariable("skyboxID");
    // The remainder keeps the sign of the id, so the green screen's -2 stays -2 (and its quotient
    // is 0).
    if (InSession())
        skybox = m_core->GetMultiplayerClient()->GetWorldState().Get<int32_t>(StateSync::GlobalBlock::SkyboxID) %
                 kSkyboxIdsPerFlag;
    // Hidden alone does not change the children; they are reduced only if floor and TVs are to be
    // kept as well. Otherwise GetNode withholds the whole room.
    const bool hidden = !m_roomVisible || skybox == kGreenScreenSkybox;
    if (m_room) {
        for (int i = 0; i < m_room->GetChildCount(); ++i) {
            SB::SceneNode* child = m_room->GetChild(i);
            bool visible = true;
            if (hidden && keep)
                visible = std::find(kFloorAndTVNodes.begin(), kFloorAndTVNodes.end(), child->GetName()) !=
                          kFloorAndTVNodes.end();
            child->m_visible = visible;
        }
    }
    // Has to follow the loop: it made both walls visible, and HideWindows must now choose one of
    // them. In the reduced room neither wall is wanted, so the call is left out.
    if (!hidden || !keep)
        HideWindows(skybox < 0);
    m_keepTVandFloor = keep;
}

void RoomManager::HideWindows(bool hide)
{
    // Without a model only the wish is recorded.
    if (!m_room) {
        m_windowsHidden = hide;
        return;
    }
    SB::SceneNode* windowed = m_room->FindNode("wall_px002");
    SB::SceneNode* closed = m_room->FindNode("wall_px001");
    if (!windowed || !closed)
        return;
    // A room reduced to floor and TVs keeps both walls hidden.
    if (!windowed->m_visible && !closed->m_visible)
        return;
    // Exactly one of the two walls is shown, the closed one in place of the one with windows.
    closed->m_visible = hide;
    windowed->m_visible = !hide;
    m_windowsHidden = hide;
}

// --- TV display -----------------------------------------------------------------

void RoomManager::PushFormattedTextline(const std::string& line)
{
    m_textlines.push_back(line);
    // The line feed comes before the line, so the lines "A" and "B" give "\nA\nB" and the text
    // starts with an empty row.
    m_tvText += '\n';
    m_tvText += line;
}

void RoomManager::PushTextline(const char* format, ...)
{
    char buffer[kLineBufferSize];
    va_list arguments;
    va_start(arguments, format);
    // A longer line is cut to the buffer, still ending in zero. A negative result means the
    // formatting failed, and an empty line is pushed in its place.
    const int length = std::vsnprintf(buffer, sizeof(buffer), format, arguments);
    va_end(arguments);
    PushFormattedTextline(length < 0 ? std::string() : std::string(buffer));
}

void RoomManager::ClearFrameBuffer()
{
    if (!m_frameBuffer)
        return;
    // The caller's render target is saved around the clear, so this can be called in the middle of
    // other drawing.
    const SB::FrameOps::SavedTarget saved = SB::FrameOps::SaveTarget();
    m_frameBuffer->Bind();
    SB::FrameOps::ClearAllTo(m_clearColour);
    SB::FrameOps::RestoreTarget(saved);
    // The text drawn last is gone from the picture, so the next redraw must not rely on it.
    m_tvDirty = true;
}

void RoomManager::AttachFrameBufferToTVs()
{
    if (!m_frameBuffer)
        return;
    for (SB::SceneNode* tv : m_tvNodes) {
        if (tv->m_renderProxies.empty())
            continue;
        // TVs without a proxy or a material are passed over; the others still get the picture.
        const std::shared_ptr<SB::Material>& material = tv->m_renderProxies.front().GetMaterial();
        if (!material)
            continue;
        // Only the first texture is exchanged; any further ones of the material are kept.
        std::vector<std::shared_ptr<SB::Texture>> textures = material->GetTextures();
        if (textures.empty())
            textures.push_back(m_frameBuffer->GetTexture());
        else
            textures[0] = m_frameBuffer->GetTexture();
        material->SetTextures(std::move(textures));
    }
}

void RoomManager::SetTVsFullyLit(bool fullyLit)
{
    for (SB::SceneNode* tv : m_tvNodes) {
        if (!tv->m_renderProxies.empty())
            tv->m_renderProxies.front().SetFullyLit(fullyLit);
    }
}

void RoomManager::DisplayRaster(const Raster& raster, bool keep)
{
    const Raster::DataType type = raster.GetDataType();
    // Types are checked before anything changes, so a refused picture leaves the present display
    // as it was.
    if (type != Raster::R8 && type != Raster::RGB8 && type != Raster::RGBA8) {
        VXLOG_WARNING("The room's TVs show grey, RGB and RGBA pictures of 8 bits; a picture of type %d is not shown.",
                      static_cast<int>(type));
        return;
    }
    const glm::ivec3 size = raster.GetSize();
    if (!raster.Valid() || raster.GetData() == nullptr || size.x <= 0 || size.y <= 0) {
        VXLOG_WARNING("The room's TVs were given an empty picture; it is not shown.");
        return;
    }
    // Grey is spread over three channels, because the upload below knows only RGB and RGBA.
    Raster shown = type == Raster::R8 ? Raster::Combine(raster, raster, raster) : raster;
    if (m_frameBuffer) {
        // Swaps only if the spare has the picture's size and the current one does not. The text's
        // framebuffer then survives as the spare, and Update can swap it back.
        if (m_spareFrameBuffer && RoomScreenSize(*m_spareFrameBuffer) == glm::ivec2(size.x, size.y) &&
            RoomScreenSize(*m_frameBuffer) != glm::ivec2(size.x, size.y))
            std::swap(m_frameBuffer, m_spareFrameBuffer);
        m_frameBuffer->Resize(size.x, size.y);
        if (const std::shared_ptr<SB::Texture>& texture = m_frameBuffer->GetTexture())
            texture->ReplaceImage(glm::ivec2(size.x, size.y), shown.GetDataType() == Raster::RGBA8, shown.GetData());
        // The swap or the resize may have changed the texture object, so the TVs are pointed at
        // the current one.
        AttachFrameBufferToTVs();
        SetTVsFullyLit(true);
    }
    // Stops the text updates; the picture stays until the state is set back to 0.
    m_displayState = 1;
    // The caller may reuse its pixels; the kept picture must stay.
    if (keep)
        m_keptRaster = OwnCopy(raster);
    m_displayedRaster = std::move(shown);
    ++m_displayedRasterCount;
    m_tvDirty = true;
}

void RoomManager::PrepareDisplaySize(const glm::ivec2& size)
{
    // Allocates ahead of time, so that a later DisplayRaster of this size can swap instead of
    // resizing the text's framebuffer. Nothing is needed if either framebuffer already fits.
    if (!m_frameBuffer || size.x <= 0 || size.y <= 0 || RoomScreenSize(*m_frameBuffer) == size)
        return;
    if (m_spareFrameBuffer && RoomScreenSize(*m_spareFrameBuffer) == size)
        return;
    // Made as the screen's own (no depth, linear, no alpha, sRGB); Resize
    // puts the caller's framebuffer and texture bindings back.
    if (!m_spareFrameBuffer) {
        m_spareFrameBuffer = std::make_unique<SB::FBO>();
        const SB::FrameOps::SavedTarget saved = SB::FrameOps::SaveTarget();
        m_spareFrameBuffer->Init(size.x, size.y, false, true, false, true);
        SB::FrameOps::RestoreTarget(saved);
    } else {
        m_spareFrameBuffer->Resize(size.x, size.y);
    }
}

void RoomManager::DisplaySlideRaster()
{
    // Brings the kept picture back after another raster has replaced it, but only while the TVs
    // are in picture state. `keep` is false because the kept copy is already in place.
    if (m_keptRaster.Valid() && m_displayState == 1)
        DisplayRaster(Raster(m_keptRaster), false);
}

void RoomManager::DisplayOffscreenCapture(const Raster& raster, float progress)
{
    // Progress is reported only below 1; NaN and infinite values are left out.
    if (m_updateCallback && std::isfinite(progress) && progress < 1.0f)
        ReportProgress(progress);
    // DisplayRaster sets the state to 1, so the former one is put back. If that was text, the
    // capture shows only until the next Update, which draws the text over it.
    const int state = m_displayState;
    DisplayRaster(raster, false);
    m_displayState = state;
    if (state == 0)
        SetTVsFullyLit(false);
}

void RoomManager::SetDisplayState(int state)
{
    m_displayState = state;
    // Full lighting belongs to pictures; the text shows with the room's usual lighting of the TV
    // surface.
    if (state == 0)
        SetTVsFullyLit(false);
}

void RoomManager::UpdateDisplayContent()
{
    // While the screen shows the quads of the text drawn last on the clear
    // colour, a new text changes it only where its quads differ from those
    // (the runs of quads both texts begin and end with stay): that area
    // alone is cleared and drawn, the drawing cut to it, which gives the
    // picture a whole clear and a whole draw give. Under the software
    // renderer clearing and drawing the whole text were most of an update's
    // time; a new frame number redraws a few glyphs.
    const bool wholeClear = m_tvDirty;
    m_drawnTVText = m_tvText;
    m_tvDirty = false;
    if (!m_frameBuffer)
        return;
    const glm::ivec2 size(kTextWidth, kTextHeight);
    const glm::ivec4 screen(0, 0, size.x, size.y);
    // The drawn text's quads are compared with the new ones, then replaced
    // by them.
    ScreenQuads& quads = m_screenQuads;
    // The stored quads count as invalid until this pass has replaced them. A pass that draws no
    // text or cannot compare leaves them so, and the next text is then not cut to a changed area.
    const bool quadsWereValid = quads.valid;
    quads.valid = false;
    // Where the old text stood has to be cleared even if the new text does not reach there.
    const glm::ivec4 beforeArea = m_textArea;
    m_textArea = glm::ivec4(0);

    const SB::FrameOps::SavedTarget target = SB::FrameOps::SaveTarget();
    const SB::FrameOps::SavedSwitches switches = SB::FrameOps::SaveSwitches();
    const SB::SavedScissor scissor = SB::SaveScissor();
    m_frameBuffer->Bind();
    SB::FrameOps::SetBlend(SB::FrameOps::Blend::Alpha);
    SB::FrameOps::SetDepthTest(false);
    SB::FrameOps::SetViewport(size);
    // The scissor stays set after the clear, so the drawing that follows is confined to the same
    // area.
    const auto clear = [this](const glm::ivec4& area) {
        SB::EnableScissorTest(area.x, area.y, area.z, area.w);
        SB::FrameOps::ClearAllTo(m_clearColour);
    };
    TextEngine& text = TextEngine::GetInstance();
    TextBatchRenderer* batch = nullptr;
    // No batch is taken if the engine, the style or the text is missing; the branch below then
    // only erases.
    if (text.IsInitialised() && text.GetShader() && m_textStyle >= 0 && !m_tvText.empty())
        batch = text.GetBatch();
    if (!batch) {
        // No text: the old one's area cleared.
        const glm::ivec4 area = wholeClear ? screen : beforeArea;
        if (area.z > 0 && area.w > 0)
            clear(area);
    } else {
        // Quads left in the batch by someone else are drawn here too, where
        // is not known: the whole screen is cleared first, and the next text
        // clears it whole again.
        const bool foreignQuads = batch->GetIndexCount() > 0;
        bool clearedWhole = wholeClear || foreignQuads;
        if (clearedWhole)
            clear(screen);
        text.SetDPI(72, 72);
        text.SetViewportSize(size);
        const std::string markup = WithMarkupLineBreaks(m_tvText);
        // The covered area is reset first, so a second layout is not measured together with the
        // first. The layout fills the batch; apart from overflow, drawing waits for Flush.
        const auto layOut = [&] {
            batch->ResetCoveredArea();
            text.DrawText(markup, glm::ivec4(255), m_textStyle, glm::vec2(30.0f, 10.0f), 0, false);
        };
        // A changed count after the layout shows that the batch overflowed and drew part of the
        // text early.
        const uint32_t flushes = batch->GetFlushCount();
        // The layout comes before the partial clear, because the area to clear is known only from
        // the new quads.
        layOut();
        if (!clearedWhole && batch->GetFlushCount() != flushes) {
            // More quads than one batch holds: the first of them were drawn
            // before anything was cleared. Laid out again on a whole clear.
            batch->Clear();
            clear(screen);
            layOut();
            clearedWhole = true;
        }
        const uint32_t generation = text.GetAtlas()->GetGeneration();
        const SB::Shader* shader = text.GetShader();
        const bool sRGB = SB::FrameOps::IsFramebufferSRGBEnabled();
        // After a flush the batch no longer holds all the quads of the text, and foreign quads are
        // not part of it, so neither case may serve as the basis of a comparison.
        const bool comparable = !foreignQuads && batch->GetFlushCount() == flushes;
        const glm::ivec4 covered = ScreenRect(batch->GetCoveredArea(), size);
        // Fallback area without a quad comparison: it erases the old text and has room for the new
        // one.
        glm::ivec4 area = Enclosing(beforeArea, covered);
        // Equal quads mean equal pixels only while atlas generation, shader and sRGB switch are
        // the same too; a change of any of them redraws the whole text area.
        const bool cut = !clearedWhole && comparable && quadsWereValid && quads.atlasGeneration == generation &&
                         quads.shader == shader && quads.sRGB == sRGB;
        if (cut)
            area = ScreenRect(batch->ChangedArea(quads.vertices), size);
        // The quads are stored before KeepQuadsMeeting thins out the batch; otherwise the next
        // comparison would miss the quads that were left standing on the screen.
        if (comparable) {
            quads.vertices.assign(batch->GetVertices(), batch->GetVertices() + batch->GetVertexCount());
            quads.atlasGeneration = generation;
            quads.shader = shader;
            quads.sRGB = sRGB;
            quads.valid = true;
        }
        // Turns the area back to a top-left origin. On a screen 50 high, (9, 33, 13, 13) becomes
        // (9, 4, 22, 17).
        if (cut) // only the quads that reach into the area draw there
            batch->KeepQuadsMeeting(glm::vec4(area.x, size.y - area.y - area.w, area.x + area.z, size.y - area.y));
        // If the screen was cleared whole, this is skipped, and the scissor still spans the whole
        // screen for the drawing.
        if (!clearedWhole) {
            if (area.z > 0 && area.w > 0)
                clear(area);
            else
                batch->Clear(); // the same quads: nothing to draw
        }
        if (batch->GetIndexCount() > 0)
            text.Flush();
        // With foreign quads the whole screen counts as covered, so the enclosing area of the next
        // text is the whole screen.
        m_textArea = foreignQuads ? screen : covered;
    }
    // Scissor, switches and target go back to what the caller had, as this runs in the middle of a
    // frame.
    SB::RestoreScissor(scissor);
    SB::FrameOps::RestoreSwitches(switches);
    SB::FrameOps::RestoreTarget(target);
    // Update may have swapped the framebuffers before this call, so the TVs are given the current
    // texture.
    AttachFrameBufferToTVs();
}

// --- Progress bar -----------------------------------------------------------------

void RoomManager::OpenProgressBar(const std::string& title)
{
    // The callback decides: without it neither the state nor the HUD is touched.
    if (!m_openCallback)
        return;
    m_openCallback->PerformVoidCallbackStringArg(title);
    m_progressBarShown = true;
    m_progressTitle = title;
    m_progress = 0.0f;
    if (HUD* hud = m_core ? m_core->GetHUD() : nullptr)
        hud->OpenProgressBar();
}

void RoomManager::UpdateProgressBar(float progress)
{
    // A value of 1 or more is not reported; the end is announced through CloseProgressBar.
    if (!m_updateCallback || !std::isfinite(progress) || progress >= 1.0f)
        return;
    ReportProgress(progress);
}

void RoomManager::ReportProgress(float progress)
{
    // The callback gets percent, the HUD the fraction: 0.25 is sent as 25 and as 0.25. Callers
    // have to check m_updateCallback first.
    m_updateCallback->PerformVoidCallbackFloatArg(progress * 100.0f);
    m_progress = progress;
    if (HUD* hud = m_core ? m_core->GetHUD() : nullptr)
        hud->UpdateProgressBar(progress);
}

void RoomManager::CloseProgressBar()
{
    if (!m_closeCallback)
        return;
    // Title and last progress stay stored after closing; the next OpenProgressBar overwrites them.
    m_closeCallback->PerformVoidCallback();
    m_progressBarShown = false;
    if (HUD* hud = m_core ? m_core->GetHUD() : nullptr)
        hud->CloseProgressBar();
}
