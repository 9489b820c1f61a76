// MultiplayerClient: the client of a multiplayer session, which publishes
// this user's changes into the shared world state. It works on the
// application's StateSync::WorldState: before a session (state 0) and while
// paused (4) an update writes its value into the global block field or the
// dynamic-state slot that the state processor of the same state id fills,
// user 0's entry for a per-user field; updates the local view does not
// keep are ignored there. Until sessions are built, the session states
// write what the server would echo back.
//
// Ownership: the application core owns the one client and the world state it
// hands it; a client made without one owns a state of its own (tests, tools).
//
// Thread safety: application thread only.
#pragma once

#include "projects/MultiplayerHost.h"

#include "statesync/WorldState.h"

#include <memory>
#include <string>
#include <utility>

class MultiplayerClient : public IMultiplayerClient {
public:
    // Works on `world`, which must outlive the client; reset here.
    explicit MultiplayerClient(StateSync::WorldState* world);
    // Works on a reset world state of its own.
    MultiplayerClient();
    MultiplayerClient(const MultiplayerClient&) = delete;
    MultiplayerClient& operator=(const MultiplayerClient&) = delete;

    // Without a session: 0. States: 0 before a session, 1 initialised, 2
    // connected, 3 recording, 4 paused for a playback.
    int GetState() const override { return m_state; }
    // Until sessions exist, tests put the client in the state they need.
    void SetState(int state) { m_state = state; }
    // The world state's changed flag.
    bool GetHasChanged() const override { return m_world->IsChanged(); }
    void SetHasChanged(bool changed) { m_world->SetChanged(changed); }
    const StateSync::WorldState& GetWorldState() const override { return *m_world; }
    // Whether the local microphone is muted; without a session, what
    // SetIsMuted stored.
    bool GetIsMuted() const { return m_isMuted; }
    void SetIsMuted(bool muted) { m_isMuted = muted; }

    // --- Placement and per-project records ---
    void UpdateProjectTransform(const glm::mat4& m) override;
    void UpdateAttachedProjectTransform(const glm::mat4& m) override;
    void UpdateCutplanes(const std::vector<glm::vec4>& planes) override;
    void UpdateMeshTransforms(const std::string& name, const glm::mat4& m) override;
    // Written into dynamic slots 7 and 8 and the global block.
    void UpdateCountingPoints(const std::vector<Annotations::ColorPoint>& points) override;
    void UpdateCountingPointColorMap(const std::map<int32_t, int32_t>& counts) override;
    void UpdateCountingPointUniqueID(int32_t id) override;
    // The series go into slot 25 in their world-state form; the hash is
    // cut to the 64 characters of its place in the global block and ends
    // with a zero.
    void UpdateMultiTrackingSeries(const OnionSeriesMap& series) override;
    void UpdateMultiTrackingHash(const std::string& hash) override;
    void UpdateArrowDecorations(const Annotations::ArrowList& arrows) override;
    void UpdateBoxDecorations(const Annotations::BoxList& boxes) override;
    void UpdateAngleMeasurements(const Annotations::AngleList& angles) override;
    void UpdateLengthMeasurements(const Annotations::MeasurementList& measurements) override;
    void UpdateSurfaceTagOpacities(const std::map<std::string, float>& opacities) override;
    void UpdateRayCasterTransform(const glm::mat4& m) override;
    void UpdateIsRayCasterSaved(bool saved) override;
    void UpdateMVDSource(int source) override;
    // --- Region of interest ---
    void UpdateROI(const std::pair<glm::vec3, glm::vec3>& box, bool locked, bool overlap) override;
    // Before a session nothing is sent and nothing kept; connected (2) or
    // recording (3) the stroke is appended to the outgoing update, whose
    // bytes a session will send (GetOutgoingUpdate).
    void UpdateRoiMask(const MaskStroke& stroke) override;
    // The state ids and values appended since the last TakeOutgoingUpdate.
    const std::string& GetOutgoingUpdate() const { return m_outgoing; }
    std::string TakeOutgoingUpdate() { return std::exchange(m_outgoing, std::string()); }
    void UpdateMVDTransform(const glm::mat4& m) override;
    void UpdateMVDAxisIndex(const glm::ivec4& axes) override;
    // --- Playback ---
    void UpdateFrameHz(uint8_t index) override;
    void UpdateAttachedFrameHz(uint8_t index) override;
    void UpdateIsMoviePlaying(bool playing) override;
    void UpdateIsAttachedMoviePlaying(bool playing) override;
    void UpdateTimepointID(unsigned frame) override;
    void UpdateAttachedTimepointID(unsigned frame) override;
    // --- Shared display settings ---
    void UpdateShaderRenderID(int id) override;
    void UpdateAttachedShaderRenderID(int id) override;
    void UpdateShaderVariant(int variant) override;
    void UpdateAttachedShaderVariant(int variant) override;
    void UpdateShaderUniforms(const std::string& text) override;
    void UpdateAttachedShaderUniforms(const std::string& text) override;
    void UpdateColorMatrix(const glm::ivec4& ids) override;
    void UpdateAttachedColorMatrix(const glm::ivec4& ids) override;
    // Built-in palettes by number (the menus choose them).
    virtual void UpdateColorPalette(int number);
    virtual void UpdateAttachedColorPalette(int number);
    void UpdateNewColorPalette(const std::string& key) override;
    void UpdateNewAttachedColorPalette(const std::string& key) override;
    void UpdateRasterPalette(const Raster& raster) override;
    void UpdateAttachedRasterPalette(const Raster& raster) override;
    void UpdateTransferFunctionColors(const ColorAnchorList& anchors) override;
    void UpdateTransferFunctionOpacity(const OpacityAnchorList& anchors) override;
    void UpdateSurfaceGlobalOpacity(float opacity) override;
    void UpdateMeshTransform(const glm::mat4& m) override;
    void UpdateAttachedMeshTransform(const glm::mat4& m) override;
    // --- Per-frame update of the volume projects ---
    // Written by the presenter's mesh menu.
    virtual void UpdateCutMeshes(bool cut);
    // --- Room and settings (the settings menu) ---
    virtual void UpdateMeshCutDistance(float distance);
    // The skybox word: (keep flag << 3) ^ skybox id. The room's switch, its
    // table mode and chair count, like the skybox, are the local room's
    // own before a session: ignored there.
    virtual void UpdateSkyboxID(int32_t word);
    virtual void UpdateIsRoomOn(bool on);
    virtual void UpdateAutoBrightness(bool on);
    virtual void UpdateRoomBrightnessValue(float brightness);
    virtual void UpdateConferenceTableID(uint8_t mode);
    virtual void UpdateChairCount(uint8_t count);
    // --- Menus ---
    int GetUserId() const override { return m_userId; }
    void SetUserId(int id) { m_userId = id; }
    // One bit per occupied client slot; tests set what a session would.
    uint32_t GetClientSlots() const { return m_clientSlots; }
    void SetClientSlots(uint32_t slots) { m_clientSlots = slots; }
    // --- Users ---
    // This user's hands into the global block: user 0's entries before a
    // session and while paused, else the user's own slot (nothing without
    // a user id).
    virtual void UpdateHandleTransforms(const glm::mat4& left, const glm::mat4& right);
    // Connected (2): this user's entry of the tool-name lists (slots 4 and
    // 5). Before a session (0) and paused (4): both lists become 32 names
    // with the given ones as element 0. Counted, for the tests.
    virtual void UpdateToolNames(const std::string& left, const std::string& right);
    int GetToolNameUpdates() const { return m_toolNameUpdates; }
    // Writable for tests, which fill other users' slots as a session would.
    StateSync::WorldState& GetWorldStateForWriting() override { return *m_world; }
    // Ignored before a session and while paused.
    void UpdateNarrationMenuState(uint16_t code) override;
    // The tablet's whiteboard: a stroke is appended to the session's list
    // (dynamic slot 13); the clear request is the flag every participant
    // acts on. Both are ignored before a session and while paused: the
    // tablet keeps its own board there.
    virtual void UpdateWhiteboardStrokes(const WhiteboardStroke& stroke);
    virtual void UpdateShouldClearWhiteboard(bool clear);
    // Sets or clears this user's bit (nothing without a user id); ignored
    // before a session and while paused.
    void UpdateAreMenusOpen(uint32_t menusOpen, bool open) override;
    void UpdateNarrationMenuTransform(const glm::mat4& m) override;
    // The library names of the projects the session opens as its main and
    // attached project; recorded in the world state, ignored while paused.
    void UpdateOpenedProject(const std::string& name) override;
    void UpdateAttachedProject(const std::string& name) override;
    // --- Tools ---
    // Whether a hand's radial menu is open; until sessions exist, the last
    // value is kept.
    void UpdateAreLeftRadialMenusOpen(bool open) { m_leftRadialMenusOpen = open; }
    void UpdateAreRightRadialMenusOpen(bool open) { m_rightRadialMenusOpen = open; }
    bool GetAreLeftRadialMenusOpen() const { return m_leftRadialMenusOpen; }
    bool GetAreRightRadialMenusOpen() const { return m_rightRadialMenusOpen; }

protected:
    // Whether updates write into the world state as the local view keeps
    // them: before a session (0) and while paused (4).
    bool IsLocalMode() const { return m_state == 0 || m_state == 4; }

    // The world state of a client made without one.
    std::unique_ptr<StateSync::WorldState> m_ownWorld;
    // The application's world state (or m_ownWorld); a session writes a
    // peer's updates into it.
    StateSync::WorldState* m_world = nullptr;
    int m_state = 0;
    int m_userId = -1;
    uint32_t m_clientSlots = 0;
    int m_toolNameUpdates = 0;
    bool m_isMuted = false;
    bool m_leftRadialMenusOpen = false;
    bool m_rightRadialMenusOpen = false;
    std::string m_outgoing;
};
