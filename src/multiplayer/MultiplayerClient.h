// MultiplayerClient: the client of a multiplayer session, which publishes
// this user's changes into the shared world state. This is the least the
// projects need until the multiplayer subsystem is built: without a session
// every update is written straight into a local world state, here a record
// of the operations called and the last value each one carried. It is to be
// replaced, not wrapped, by that subsystem.
//
// Ownership: the application core owns the one client.
//
// Thread safety: application thread only.
#pragma once

#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class MultiplayerClient {
public:
    // 2 while following a shared session.
    int GetState() const { return m_state; }
    void SetState(int state) { m_state = state; }

    void UpdateProjectTransform(const glm::mat4& m) { Record("UpdateProjectTransform"); m_projectTransform = m; }
    void UpdateAttachedProjectTransform(const glm::mat4& m)
    {
        Record("UpdateAttachedProjectTransform"); m_attachedProjectTransform = m;
    }
    void UpdateCutplanes(const std::vector<glm::vec4>& planes) { Record("UpdateCutplanes"); m_cutplanes = planes; }
    void UpdateMeshTransforms(const std::string& name, const glm::mat4& m)
    {
        Record("UpdateMeshTransforms"); m_meshTransforms[name] = m;
    }
    // The annotation lists below are published empty by a closing project;
    // their element types come with their subsystems.
    void UpdateCountingPoints() { Record("UpdateCountingPoints"); }
    void UpdateCountingPointColorMap() { Record("UpdateCountingPointColorMap"); }
    void UpdateMultiTrackingSeries() { Record("UpdateMultiTrackingSeries"); }
    void UpdateMultiTrackingHash(const std::string& hash) { Record("UpdateMultiTrackingHash"); m_multiTrackingHash = hash; }
    void UpdateArrowDecorations() { Record("UpdateArrowDecorations"); }
    void UpdateBoxDecorations() { Record("UpdateBoxDecorations"); }
    void UpdateAngleMeasurements() { Record("UpdateAngleMeasurements"); }
    void UpdateLengthMeasurements() { Record("UpdateLengthMeasurements"); }
    void UpdateSurfaceTagOpacities(const std::map<std::string, float>& opacities)
    {
        Record("UpdateSurfaceTagOpacities"); m_surfaceTagOpacities = opacities;
    }
    void UpdateRayCasterTransform(const glm::mat4& m) { Record("UpdateRayCasterTransform"); m_rayCasterTransform = m; }
    void UpdateIsRayCasterSaved(bool saved) { Record("UpdateIsRayCasterSaved"); m_isRayCasterSaved = saved; }
    void UpdateMVDSource(int source) { Record("UpdateMVDSource"); m_mvdSource = source; }
    void UpdateColorMatrix(const glm::ivec4& ids) { Record("UpdateColorMatrix"); m_colorMatrix = ids; }
    void UpdateAttachedColorMatrix(const glm::ivec4& ids) { Record("UpdateAttachedColorMatrix"); m_attachedColorMatrix = ids; }
    void UpdateFrameHz(uint8_t index) { Record("UpdateFrameHz"); m_frameHz = index; }
    void UpdateAttachedFrameHz(uint8_t index) { Record("UpdateAttachedFrameHz"); m_attachedFrameHz = index; }
    void UpdateIsMoviePlaying(bool playing) { Record("UpdateIsMoviePlaying"); m_isMoviePlaying = playing; }
    void UpdateIsAttachedMoviePlaying(bool playing)
    {
        Record("UpdateIsAttachedMoviePlaying"); m_isAttachedMoviePlaying = playing;
    }
    void UpdateTimepointID(unsigned frame) { Record("UpdateTimepointID"); m_timepointID = frame; }
    void UpdateAttachedTimepointID(unsigned frame) { Record("UpdateAttachedTimepointID"); m_attachedTimepointID = frame; }

    // The local world state: every operation called, in order, and the last
    // values.
    const std::vector<std::string>& GetCalls() const { return m_calls; }
    void ClearCalls() { m_calls.clear(); }

    glm::mat4 m_projectTransform{1.0f};
    glm::mat4 m_attachedProjectTransform{1.0f};
    std::vector<glm::vec4> m_cutplanes;
    std::map<std::string, glm::mat4> m_meshTransforms;
    std::string m_multiTrackingHash;
    std::map<std::string, float> m_surfaceTagOpacities;
    glm::mat4 m_rayCasterTransform{1.0f};
    bool m_isRayCasterSaved = false;
    int m_mvdSource = -1;
    glm::ivec4 m_colorMatrix{-1};
    glm::ivec4 m_attachedColorMatrix{-1};
    int m_frameHz = -1;
    int m_attachedFrameHz = -1;
    bool m_isMoviePlaying = false;
    bool m_isAttachedMoviePlaying = false;
    int64_t m_timepointID = -1;
    int64_t m_attachedTimepointID = -1;

private:
    void Record(const char* operation) { m_calls.emplace_back(operation); }

    int m_state = 0;
    std::vector<std::string> m_calls;
};
