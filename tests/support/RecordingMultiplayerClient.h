// Test double: the multiplayer client that also records every operation
// called on it, in order, so that a test can check what a project published.
// It keeps the world state as the application's client does; a test writes
// into World() what a peer would have published.
#pragma once

#include "support/TestMultiplayerClient.h"

#include <string>
#include <vector>

namespace LumivoxTest {

// A project under test calls these overrides through the client pointer its core gives it, which
// is why they must be virtual. An operation is recorded just when it is overridden here; a further
// base operation would still run, but without an entry, so a test that expects it in the list
// needs a new override with its own Record call.
class RecordingMultiplayerClient : public TestMultiplayerClient {
public:
    // The operations called, by name, in order.
    const std::vector<std::string>& GetCalls() const { return m_calls; }
    // Empties the list but leaves the world state alone, so a test can set a project up, clear,
    // and then check one step by itself. A reference taken earlier from GetCalls sees the same
    // vector and becomes empty too.
    void ClearCalls() { m_calls.clear(); }

    // The world state, as a peer would write it (not recorded).
    StateSync::WorldState& World() { return *m_world; }
    // The display variables in the world state's reset form: ids -1, empty
    // texts, lists and rasters, planes of zeros.
    void ResetSharedDisplayState();

    // The override keyword guards this whole list: if a base signature changes, the compiler
    // rejects the method here instead of letting it become an unrelated one that is not called.
    void UpdateProjectTransform(const glm::mat4& m) override;
    void UpdateAttachedProjectTransform(const glm::mat4& m) override;
    void UpdateCutplanes(const std::vector<glm::vec4>& planes) override;
    void UpdateNarrationMenuState(uint16_t code) override;
    void UpdateAreMenusOpen(uint32_t menusOpen, bool open) override;
    void UpdateNarrationMenuTransform(const glm::mat4& m) override;
    // Takes a name as well as a matrix, unlike UpdateMeshTransform further down; the two have
    // separate entries.
    void UpdateMeshTransforms(const std::string& name, const glm::mat4& m) override;
    void UpdateCountingPoints(const std::vector<Annotations::ColorPoint>& points) override;
    void UpdateCountingPointColorMap(const std::map<int32_t, int32_t>& counts) override;
    void UpdateCountingPointUniqueID(int32_t id) override;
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
    void UpdateROI(const std::pair<glm::vec3, glm::vec3>& box, bool locked, bool overlap) override;
    void UpdateRoiMask(const MaskStroke& stroke) override;
    void UpdateMVDTransform(const glm::mat4& m) override;
    void UpdateMVDAxisIndex(const glm::ivec4& axes) override;
    // From here on, many operations come in pairs, one for the opened project and one for the
    // attached one, each recorded under its own name.
    void UpdateFrameHz(uint8_t index) override;
    void UpdateAttachedFrameHz(uint8_t index) override;
    void UpdateIsMoviePlaying(bool playing) override;
    void UpdateIsAttachedMoviePlaying(bool playing) override;
    void UpdateTimepointID(unsigned frame) override;
    void UpdateAttachedTimepointID(unsigned frame) override;
    void UpdateShaderRenderID(int id) override;
    void UpdateAttachedShaderRenderID(int id) override;
    void UpdateShaderVariant(int variant) override;
    void UpdateAttachedShaderVariant(int variant) override;
    void UpdateShaderUniforms(const std::string& text) override;
    void UpdateAttachedShaderUniforms(const std::string& text) override;
    void UpdateColorMatrix(const glm::ivec4& ids) override;
    void UpdateAttachedColorMatrix(const glm::ivec4& ids) override;
    void UpdateColorPalette(int number) override;
    void UpdateAttachedColorPalette(int number) override;
    void UpdateNewColorPalette(const std::string& key) override;
    void UpdateNewAttachedColorPalette(const std::string& key) override;
    void UpdateRasterPalette(const Raster& raster) override;
    void UpdateAttachedRasterPalette(const Raster& raster) override;
    void UpdateTransferFunctionColors(const ColorAnchorList& anchors) override;
    void UpdateTransferFunctionOpacity(const OpacityAnchorList& anchors) override;
    void UpdateSurfaceGlobalOpacity(float opacity) override;
    void UpdateMeshTransform(const glm::mat4& m) override;
    void UpdateAttachedMeshTransform(const glm::mat4& m) override;
    void UpdateCutMeshes(bool cut) override;
    void UpdateMeshCutDistance(float distance) override;
    void UpdateSkyboxID(int32_t word) override;
    void UpdateIsRoomOn(bool on) override;
    void UpdateAutoBrightness(bool on) override;
    void UpdateRoomBrightnessValue(float brightness) override;
    void UpdateConferenceTableID(uint8_t mode) override;
    void UpdateChairCount(uint8_t count) override;
    void UpdateOpenedProject(const std::string& name) override;
    void UpdateAttachedProject(const std::string& name) override;

private:
    // The text is typed by hand in each override and nothing compares it with the method's name,
    // so renaming a method means changing its text and the tests that look for it. The vector
    // stores its own std::string copy.
    void Record(const char* operation) { m_calls.emplace_back(operation); }

    // Grows by one entry for each recorded call, repeats included, until ClearCalls: two transform
    // updates in a row give two equal entries.
    std::vector<std::string> m_calls;
};

} // namespace LumivoxTest
