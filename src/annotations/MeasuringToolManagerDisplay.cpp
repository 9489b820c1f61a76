// The per-frame side of the measurements: following the shared world state,
// the drawing of the measurements, their labels and the scale bar, and the
// search for the element under a hand's pointer.

#include "annotations/MeasuringToolManager.h"

#include "annotations/MeasuringHost.h"

#include "foundation/ConfigManager.h"
#include "foundation/InteractivePointDualTransformation.h"
#include "foundation/Palette.h"
#include "statesync/DynamicState.h"
#include "render/GeometryRenderer.h"
#include "render/LabelTextureFactory.h"
#include "render/TextEngine.h"

#include <glm/geometric.hpp>

#include <algorithm>
#include <cstdio>

namespace {

constexpr float kPointSize = 0.004f;
constexpr float kDashSize = 0.001f;
constexpr float kHighlightSize = 0.006f;
constexpr float kLabelVertexSize = 0.0012f;
constexpr float kAxisSize = 0.002f;
constexpr float kScaleBarHighlightSize = 0.008f;
const glm::ivec4 kHighlightColour(255, 60, 0, 255);
const glm::ivec4 kLeaderColour(25, 25, 25, 255);
const glm::ivec4 kBlack(0, 0, 0, 255);
const glm::ivec4 kRed(255, 0, 0, 255);
const glm::ivec4 kGreen(0, 255, 0, 255);
const glm::ivec4 kBlue(0, 0, 255, 255);
const glm::ivec4 kScaleBarOrigin(255, 240, 0, 255);
const glm::vec4 kMeasurementTextColour(255.0f, 255.0f, 255.0f, 255.0f);
const glm::vec4 kLabelBackground(0.0f, 0.0f, 0.0f, 1.0f); // (0, 0, 0, 255) in 0..1
const glm::vec4 kScaleBarBackground(0.1f, 0.1f, 0.1f, 1.0f);
const glm::ivec2 kAngleLabelSize(49, 15);
const glm::ivec2 kDistanceLabelSize(75, 15);
const glm::ivec2 kScaleBarLabelSize(59, 15);
constexpr const char* kLabelStyle = "ScaleBar";

// Packs the label's size and its centre, halved in whole pixels: (75, 15) gives (75, 15, 37, 7),
// the odd half pixel being dropped.
glm::ivec4 Pivot(const glm::ivec2& size)
{
    return glm::ivec4(size, size / 2);
}

int LabelStyleId()
{
    return TextEngine::GetInstance().GetStyleId(kLabelStyle);
}

} // namespace

// Rounds to two decimals, so 45.678 reads "45.68" followed by the degree sign, which is written
// out as its two UTF-8 bytes. Even the largest float fits the buffer.
std::string MeasuringToolManager::AngleLabelText(float degrees)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%.2f\xC2\xB0", static_cast<double>(degrees));
    return text;
}

// The unit is appended outside the fixed buffer, so a long unit name is not cut off. An empty unit
// leaves the number with a trailing space.
std::string MeasuringToolManager::DistanceLabelText(float length, const std::string& unit)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%.2f ", static_cast<double>(length));
    return text + unit;
}

// The cast drops the fraction instead of rounding: a length of 99.9 reads "99". Scale bar lengths
// are therefore best kept whole.
std::string MeasuringToolManager::ScaleBarLabelText(float length, const std::string& unit)
{
    return std::to_string(static_cast<int64_t>(length)) + " " + unit;
}

// Rebuilds both lists from the shared buffer; m_core is used without a test, so the caller checks
// it first. The lists are emptied before reading, so a null buffer or an empty slot leaves nothing
// stale behind. The highlights must go too because they hold pointers into these lists, and the
// labels because they are matched to the measurements by index.
void MeasuringToolManager::FollowWorldState()
{
    const StateSync::DynamicState* state = m_core->GetWorldStateBuffer();
    m_angles.clear();
    m_measurements.clear();
    ClearHighlights();
    if (state) {
        if (!state->IsSlotEmpty(StateSync::DynamicState::AngleMeasurements))
            ReadAngleList(state->SlotBytes(StateSync::DynamicState::AngleMeasurements), m_angles,
                          "angle measurements");
        if (!state->IsSlotEmpty(StateSync::DynamicState::LengthMeasurements))
            ReadMeasurementList(state->SlotBytes(StateSync::DynamicState::LengthMeasurements),
                                m_measurements, "distance measurements");
    }
    RemoveLabels();
}

void MeasuringToolManager::DashedLine(GeometryRenderer& renderer, const glm::vec3& a, const glm::vec3& b, float dash,
                                      const glm::ivec4& colour) const
{
    // The negated comparisons below also turn away NaN, which a plain test for zero or less would
    // let through.
    const float d = glm::distance(a, b);
    // Equal points have no direction; a dash of no length would never end.
    if (!(d > 0.0f) || !(dash > 0.0f))
        return;
    const glm::vec3 u = (b - a) * (1.0f / d);
    // The last piece is cut at d so that the line never runs past b: with d = 0.05 and a dash of
    // 0.02 it covers 0.04 to 0.05. Each piece is committed as a strip of its own.
    for (float t = 0.0f; t < d; t += dash) {
        renderer.AddVertex(a + u * t, kDashSize, colour);
        renderer.AddVertex(a + u * std::min(t + dash, d), kDashSize, colour);
        renderer.CommitLineStrip();
    }
}

// Keeps one texture per list index and asks the factory again only when the text at that index
// changes. Size and style are not compared, so one cache must serve labels of a single size and
// style. The resize fills skipped indexes with empty entries, which happens when an empty
// measurement comes before this one.
std::shared_ptr<SB::Texture> MeasuringToolManager::LabelTexture(std::vector<CachedLabel>& cache, size_t index,
                                                                LabelTextureFactory& labels, const std::string& text,
                                                                const glm::ivec2& size, int styleId)
{
    if (cache.size() <= index)
        cache.resize(index + 1);
    CachedLabel& entry = cache[index];
    // A missing texture counts as stale, so a request that gave none is repeated on the next call
    // even though the text is the same.
    if (!entry.texture || entry.text != text) {
        entry.text = text;
        entry.texture = labels.GetTexture(text, kMeasurementTextColour, kLabelBackground, styleId, size, false);
    }
    return entry.texture;
}

// The order matters: the lists are brought up to date first, from the world state or the database,
// and only then drawn. The scale bar has its own switch and is drawn even while the measurements
// are hidden.
void MeasuringToolManager::Update(GeometryRenderer& renderer, LabelTextureFactory* factory)
{
    ++m_updateCount;
    // Label textures are drawn with the text engine's fonts and program.
    const TextEngine& engine = TextEngine::GetInstance();
    // While the text engine is not ready this is null, and the points, lines and scale bar are
    // drawn without their texts.
    LabelTextureFactory* labels = engine.IsInitialised() && engine.GetShader() ? factory : nullptr;

    // 1. The lists follow a session or a playback, without labels.
    if (m_core && m_followWorldState && m_core->GetWorldStateHasChanged())
        FollowWorldState();

    // 2. Their end brings back what the database holds.
    if (m_core) {
        const int narration = m_core->GetNarrationPlayerState();
        // Both states count as playing, so a change from 2 to 3 or back is not taken for the end
        // of a playback.
        const bool playing = narration == 2 || narration == 3;
        const bool connected = m_core->GetMultiplayerState() == 2;
        // Compares with the flags of the previous call, so the reload happens once, on the call
        // that first sees the session or playback ended, and not on each call afterwards.
        if ((m_wasMultiplayerConnected && !connected) || (m_wasNarrationPlaying && !playing)) {
            if (m_db.IsOpen()) {
                InjectDB(m_db);
            } else {
                // A project without a database stores nothing to come back to.
                m_measurements.clear();
                m_angles.clear();
                RemoveLabels();
                ClearHighlights();
            }
        }
        // Stored only after the comparison above; set any earlier, the end of a session would
        // never be noticed.
        m_wasMultiplayerConnected = connected;
        m_wasNarrationPlaying = playing;
    }

    if (ConfigManager::GetBoolVariable("scaleBar"))
        DrawScaleBar(renderer, labels);

    // Returning here also leaves m_lastModelMatrix untouched, so a placement moved while the
    // measurements are hidden is still seen as changed once they are shown again.
    if (!m_showMeasurements)
        return;

    // 4.1 Highlights.
    if (m_anyHighlighted) {
        // The kind tells which type the element pointer is cast to. The pointers lead into
        // m_angles and m_measurements, so whatever rebuilds those lists has to clear the
        // highlights before this loop runs.
        for (const MeasurementHighlight& record : m_highlight) {
            glm::vec3 point(0.0f);
            if (record.kind == MeasurementHighlight::kAnchor && record.element) {
                point = static_cast<const Anchor*>(record.element)->position;
            } else if (record.kind == MeasurementHighlight::kAnglePoint && record.element) {
                const auto* angle = static_cast<const AngleAnchor*>(record.element);
                if (record.pointIndex == 1)
                    point = angle->position;
                else if (record.pointIndex == 2)
                    point = angle->ref1;
                else if (record.pointIndex == 3)
                    point = angle->ref2;
            }
            // Zero stands for "no point found", the value left by an empty record or an unknown
            // point index.
            if (point == glm::vec3(0.0f))
                continue;
            renderer.AddVertex(point, kHighlightSize, kHighlightColour);
            renderer.CommitPoints();
        }
    }

    // 4.2 Labels hang below what they name, whatever the placement's turn.
    const glm::vec3 offset = ModelLabelOffset();
    // Tied to the label offset, so the dashes change with it; an offset of zero makes DashedLine
    // draw nothing.
    const float dash = 2.0f * glm::length(offset);
    // The -1 is never handed on, because both loops below skip their label step when there are no
    // labels.
    const int styleId = labels ? LabelStyleId() : -1;

    // 4.3 Angles.
    for (size_t i = 0; i < m_angles.size(); ++i) {
        const AngleAnchor& angle = m_angles[i];
        // The colour follows the position in the list, so removing an angle shifts the colours of
        // those after it. Distance measurements count from 0 as well, so angle 2 and measurement 2
        // look alike.
        const glm::ivec4 colour = GetPaletteColorIntRGBA(static_cast<int32_t>(i));
        renderer.AddVertex(angle.position, kPointSize, colour);
        renderer.AddVertex(angle.ref1, kPointSize, colour);
        renderer.AddVertex(angle.ref2, kPointSize, colour);
        renderer.CommitPoints();
        DashedLine(renderer, angle.ref1, angle.position, dash, colour);
        DashedLine(renderer, angle.ref2, angle.position, dash, colour);
        if (!labels)
            continue;
        auto texture =
            LabelTexture(m_angleTextures, i, *labels, AngleLabelText(angle.angle), kAngleLabelSize, styleId);
        renderer.AddVertex(angle.position + offset, kLabelVertexSize, kBlack);
        renderer.SetBillboardTexture(texture, Pivot(kAngleLabelSize));
        renderer.CommitBillboards();
    }
    // Lets go of textures whose angles are gone: five cached for three angles become three. The
    // minimum keeps this from growing the cache when labels were never made.
    m_angleTextures.resize(std::min(m_angleTextures.size(), m_angles.size()));

    // 4.4 A moved placement moves the labels' grab handles.
    const glm::mat4 model = ModelMatrix();
    const bool changed = model != m_lastModelMatrix;
    m_lastModelMatrix = model;

    // 4.5 Distance measurements.
    const std::string unit = m_project ? m_project->GetProjectUnit() : std::string();
    for (size_t i = 0; i < m_measurements.size(); ++i) {
        const Measurement& anchors = m_measurements[i];
        if (anchors.empty())
            continue;
        const glm::ivec4 colour = GetPaletteColorIntRGBA(static_cast<int32_t>(i));
        renderer.AddVertex(anchors.front().position, kPointSize, colour);
        renderer.CommitPoints();
        for (size_t k = 0; k < anchors.size(); ++k) {
            renderer.AddVertex(anchors[k].position, kPointSize, colour);
            renderer.CommitPoints();
            if (k > 0)
                DashedLine(renderer, anchors[k - 1].position, anchors[k].position, dash, colour);
        }
        const glm::vec3& last = anchors.back().position;
        // Labels pair with measurements by index, and an empty measurement still uses up its
        // index. Measurements beyond the end of m_labels, such as those just read from the world
        // state, get their text at a fixed offset from the last anchor and no leader line.
        if (i < m_labels.size()) {
            InteractivePointDualTransformation& label = *m_labels[i];
            if (changed)
                label.SetTransform(glm::vec3(model * glm::vec4(label.GetSecondPosition(), 1.0f)), glm::mat4(1.0f));
            DashedLine(renderer, last, label.GetSecondPosition(), dash, kLeaderColour);
            // The vertex is added only when a billboard is committed for it below, and only after
            // the leader line has committed its own vertices.
            if (labels)
                renderer.AddVertex(label.GetSecondPosition(), kLabelVertexSize, kBlack);
        } else if (labels) {
            renderer.AddVertex(last + offset, kLabelVertexSize, kBlack);
        }
        if (!labels)
            continue;
        auto texture = LabelTexture(m_distanceTextures, i, *labels,
                                    DistanceLabelText(anchors.back().totalLength, unit), kDistanceLabelSize, styleId);
        renderer.SetBillboardTexture(texture, Pivot(kDistanceLabelSize));
        renderer.CommitBillboards();
    }
    m_distanceTextures.resize(std::min(m_distanceTextures.size(), m_measurements.size()));
}

// Draws the origin and one arm of the same length along each of the x, y and z axes, coloured red,
// green and blue in that order. The four points share one commit, while each arm is a cylinder
// strip of its own.
void MeasuringToolManager::DrawScaleBar(GeometryRenderer& renderer, LabelTextureFactory* labels)
{
    const glm::vec3 p = m_scaleBarPosition;
    const float length = m_scaleBarLength;
    const glm::vec3 ends[3] = {p + glm::vec3(length, 0, 0), p + glm::vec3(0, length, 0), p + glm::vec3(0, 0, length)};
    const glm::ivec4 colours[3] = {kRed, kGreen, kBlue};

    if (m_isScaleBarHighlighted)
        renderer.AddVertex(p, kScaleBarHighlightSize, kRed);
    else
        renderer.AddVertex(p, kPointSize, kScaleBarOrigin);
    for (int axis = 0; axis < 3; ++axis)
        renderer.AddVertex(ends[axis], kPointSize, colours[axis]);
    renderer.CommitPoints();
    for (int axis = 0; axis < 3; ++axis) {
        renderer.AddVertex(p, kAxisSize, colours[axis]);
        renderer.AddVertex(ends[axis], kAxisSize, colours[axis]);
        renderer.CommitCylinderStrip();
    }

    if (!labels)
        return;
    const std::string unit = m_project ? m_project->GetProjectUnit() : std::string();
    auto texture = labels->GetTexture(ScaleBarLabelText(length, unit), kMeasurementTextColour, kScaleBarBackground,
                                      LabelStyleId(), kScaleBarLabelSize, true);
    renderer.AddVertex(glm::vec3(p.x, p.y - 12.0f, p.z - 12.0f), kLabelVertexSize, kRed);
    renderer.SetBillboardTexture(texture, Pivot(kScaleBarLabelSize));
    renderer.CommitBillboards();
}

// Finds the nearest anchor or angle point within reach of the pointer and stores it for the given
// hand. The returned reference is to that stored record, so the next call for the same hand
// overwrites it. Its pointers hold only until the measurement lists change.
const MeasuringToolManager::MeasurementHighlight& MeasuringToolManager::UpdateHighlight(const glm::vec3& pointer,
                                                                                        uint8_t hand)
{
    const glm::mat4 model = ModelMatrix();
    auto toWorld = [&](const glm::vec3& p) { return glm::vec3(model * glm::vec4(p, 1.0f)); };
    // Starting from the reach instead of infinity means that anything farther away can never win.
    // Both loops share this value, so an angle point must be strictly nearer than the best anchor,
    // and a tie stays with the one found first.
    float best = kHighlightDistance;
    MeasurementHighlight record;
    for (Measurement& measurement : m_measurements)
        for (Anchor& anchor : measurement) {
            const float distance = glm::distance(pointer, toWorld(anchor.position));
            if (distance < best) {
                record = MeasurementHighlight{&anchor, MeasurementHighlight::kAnchor, &measurement, 0};
                best = distance;
            }
        }
    for (AngleAnchor& angle : m_angles) {
        // This order fixes the 1-based point index: 1 is the position, 2 is ref1 and 3 is ref2.
        // Update reads the index the same way, and 0 is left to mean no angle point.
        const glm::vec3* points[3] = {&angle.position, &angle.ref1, &angle.ref2};
        for (int32_t index = 1; index <= 3; ++index) {
            const float distance = glm::distance(pointer, toWorld(*points[index - 1]));
            if (distance < best) {
                record = MeasurementHighlight{&angle, MeasurementHighlight::kAnglePoint, nullptr, index};
                best = distance;
            }
        }
    }
    // Two slots serve all hands: hand 0 has the first, and any other number shares the second.
    MeasurementHighlight& stored = m_highlight[hand == 0 ? 0 : 1];
    stored = record;
    // Worked out again from both slots, so one hand losing its target does not switch off the
    // highlight of the other.
    m_anyHighlighted = false;
    for (const MeasurementHighlight& entry : m_highlight)
        m_anyHighlighted = m_anyHighlighted || entry.kind != MeasurementHighlight::kNone || entry.pointIndex != 0;
    return stored;
}
