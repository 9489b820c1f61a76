/*
 * Turns a dataset into an interactive 3D scatter plot: slots 0 to 2 choose the columns for x, y
 * and z, slot 3 the one for colour. Rebuild scales those columns into m_points inside a unit cube,
 * and the handle's matrix carries the cube into the world. Update, called per frame, first
 * rebuilds a changed dataset, then exchanges transform and axis slots with the session through the
 * host, and draws last. The hover and click handlers keep copies of points as records, which the
 * drawing reads to highlight points and show their labels.
 */
#include "analysis/MVDVisualization.h"

#include "projectstore/DBAccessor.h"

#include "render/GeometryRenderer.h"
#include "render/TextEngine.h"

#include "foundation/FileSystem.h"
#include "foundation/Log.h"
#include "foundation/MemoryFile.h"
#include "foundation/ObjectScene.h"
#include "foundation/Serialisation.h"

#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace MVD {

namespace {

constexpr const char* kAxisIndexName = "mvdAxisIndex";
constexpr const char* kAxisLabelStyle = "Large";
constexpr const char* kPointLabelStyle = "ScaleBar";
const glm::ivec4 kGridColour(35, 35, 35, 35);
const glm::ivec4 kAxisColour(10, 10, 10, 255);
const glm::ivec4 kWhite(255, 255, 255, 255);
const glm::ivec4 kDimmedColour(100, 100, 100, 100);
const glm::ivec4 kPointLabelColour(200, 200, 0, 255);
// Label backgrounds run from 0 to 1, unlike the 0 to 255 colours above.
const glm::vec4 kTransparent(0.0f);
const glm::vec4 kOpaqueBlack(0.0f, 0.0f, 0.0f, 1.0f);

glm::vec3 Transform(const glm::mat4& m, const glm::vec3& p)
{
    return glm::vec3(m * glm::vec4(p, 1.0f));
}

// The categories of a column, read only (the column hands them out for
// writing).
const std::map<std::string, int32_t>& CategoriesOf(const Column& column)
{
    return const_cast<Column&>(column).GetCategories();
}

// The position of `text` among the categories in ascending order; their
// number when it is not among them.
float CategoryPosition(const std::map<std::string, int32_t>& categories, const std::string& text)
{
    auto found = categories.find(text);
    if (found == categories.end())
        return static_cast<float>(categories.size());
    return static_cast<float>(std::distance(categories.begin(), found));
}

// The tick of category n on an axis whose maximum is `max`.
float CategoryTick(size_t n, float max)
{
    // With a maximum of 2 the ticks fall at 0, 0.5 and 1, which is where BuildAxis puts categories
    // 0, 1 and 2 when the column's minimum is 0. A maximum of 0 would divide by zero.
    return max == 0.0f ? 0.0f : static_cast<float>(n) / max;
}

// The format must hold exactly one conversion for a double. The largest float written with "%.3f"
// takes 43 characters, so it fits the buffer; anything longer would be cut.
std::string FormatNumber(const char* format, float value)
{
    char text[64];
    std::snprintf(text, sizeof(text), format, static_cast<double>(value));
    return text;
}

// The four int32 stored under a whole key; `fallback` when there is none or
// the value is too short.
glm::ivec4 GetIVec4(const ProjectIO::DBAccessor& db, const std::string& key, const glm::ivec4& fallback)
{
    std::string bytes;
    if (!db.GetRaw(key, bytes))
        return fallback;
    // A longer value passes; only its first four numbers are read.
    if (bytes.size() < 4 * sizeof(int32_t)) {
        Print(LOG_ERROR, "The value under \"%s\" is %zu bytes, too short for four int32; it is ignored.", key.c_str(),
              bytes.size());
        return fallback;
    }
    // The file is handed the buffer of bytes, which is declared first and so is destroyed only
    // after the file and the stream.
    SB::FileHandle file(new SB::MemoryFileNoCopy(bytes.data(), bytes.size()), SB::Path());
    SB::SerialisationStream stream = SB::SerialisationStream::ForReading(file);
    glm::ivec4 value;
    for (int i = 0; i < 4; ++i)
        SB::Deserialise<int>(stream, value[i]);
    return value;
}

} // namespace

Visualization::Visualization(IPlotHost* host, const Dataset& dataset)
    : m_dataset(dataset), m_handle(std::make_shared<InteractiveBox>()), m_host(host)
{
    ResetAxisIndex();
    m_handle->SetSize(glm::vec3(1.0f));
    // The tools mark a hand's hover (and later end it) only on objects with
    // a hover-begin callback, so the handle needs one for its hover exit to
    // ever come.
    m_handle->SetOnHoverBegin([](bool) {});
    m_handle->SetOnHoverEnd([this](bool hand) { OnHandleHoverExit(hand); });
}

Visualization::~Visualization()
{
    // Whoever still holds the handle or a point must not call back into a
    // plot that is gone.
    m_handle->SetOnHoverEnd({});
    for (Point& point : m_points) {
        if (!point.m_object)
            continue;
        point.m_object->SetOnHoverBegin({});
        point.m_object->SetOnHoverEnd({});
        point.m_object->SetOnDeactivate({});
        point.m_object->SetOnUnselect({});
    }
}

// Shares the columns of the given dataset and copies its changed flag; that flag is what makes the
// next visible Update rebuild the points.
void Visualization::SetDataset(const Dataset& dataset)
{
    m_dataset = dataset;
    ResetAxisIndex();
}

// Slot i shows column i as far as there are columns: three columns give (0, 1, 2, -1), where -1
// leaves the slot unused.
void Visualization::ResetAxisIndex()
{
    const size_t columns = m_dataset.GetColumns().size();
    for (int i = 0; i < 4; ++i)
        m_axisIndex[i] = static_cast<size_t>(i) < columns ? i : -1;
}

// The records are copies of points, not references, so they must be dropped whenever m_points is
// emptied or they would go on showing points that no longer exist.
void Visualization::ResetRecords()
{
    m_hover[0] = Point();
    m_hover[1] = Point();
    m_pinned = Point();
    m_lastUnpinned = Point();
}

// Keeps -1 and valid column numbers and puts the default of ResetAxisIndex in place of others.
// With three columns, (0, 5, -1, 3) becomes (0, 1, -1, -1).
glm::ivec4 Visualization::FitAxisIndex(const glm::ivec4& axes) const
{
    const int columns = static_cast<int>(m_dataset.GetColumns().size());
    glm::ivec4 fitted;
    for (int i = 0; i < 4; ++i)
        fitted[i] = axes[i] >= -1 && axes[i] < columns ? axes[i] : (i < columns ? i : -1);
    return fitted;
}

// An invalid slot or column changes nothing; column -1 switches the slot off. The existing points
// keep their positions and colours until Rebuild runs.
void Visualization::SetAxisColumn(int column, int slot)
{
    const int columns = static_cast<int>(m_dataset.GetColumns().size());
    if (slot < 0 || slot > 3 || column < -1 || column >= columns)
        return;
    m_axisIndex[slot] = column;
    if (m_shared && m_host)
        m_host->SendAxisIndex(m_axisIndex);
}

void Visualization::LoadAxisIndex(const ProjectIO::DBAccessor& db)
{
    std::string key;
    if (!db.ExperimentKey(kAxisIndexName, key))
        return;
    // Four zeros stand for "nothing stored", both as the fallback and as a stored value, and leave
    // the current slots alone. Other values may come from a dataset with more columns, hence the
    // fitting.
    const glm::ivec4 stored = GetIVec4(db, key, glm::ivec4(0));
    if (stored == glm::ivec4(0))
        return;
    m_axisIndex = FitAxisIndex(stored);
}

// Null means the slot is unused, and callers skip it. The dataset keeps ownership of the column.
const Column* Visualization::SlotColumn(int slot) const
{
    const int index = m_axisIndex[slot];
    if (index < 0 || index >= static_cast<int>(m_dataset.GetColumns().size()))
        return nullptr;
    return m_dataset.GetColumns()[index].get();
}

// Writes one coordinate, or the colour, of the points from one column. The n-th value in the
// column's order goes to the n-th point, whatever its key: the first slot built creates the points
// and gives them their keys, later slots fill them in. The columns must therefore hold the same
// keys for a point to describe one row. Coordinates are scaled to 0 to 1: with a range of 10 to
// 20, the value 15 lands at 0.5.
void Visualization::BuildAxis(int slot, const Column& column)
{
    const float min = column.GetMin();
    const float max = column.GetMax();
    const float range = max - min;
    size_t i = 0;
    const auto place = [&](const std::string& key, float value, bool missing) {
        if (i >= m_points.size()) {
            m_points.emplace_back();
            m_points.back().m_key = key;
        }
        Point& point = m_points[i++];
        // One missing value in any slot's column marks the whole point, and a later slot cannot
        // undo that.
        point.m_missing = point.m_missing || missing;
        // A column whose values are all equal has no range to divide by; its points lie at 0.
        if (slot < 3)
            point.m_position[slot] = range == 0.0f ? 0.0f : (value - min) / range;
        else
            point.m_colour = RampColour(value, min, max);
    };

    switch (column.GetType()) {
    case ColumnType::Int:
        for (const auto& [key, value] : static_cast<const IntColumn&>(column).GetValues())
            place(key, static_cast<float>(value), value == kMissingInt);
        break;
    case ColumnType::Float:
        for (const auto& [key, value] : static_cast<const FloatColumn&>(column).GetValues())
            place(key, value, value == kMissingFloat);
        break;
    default: {
        const auto& categories = CategoriesOf(column);
        for (const auto& [key, text] : static_cast<const StringColumn&>(column).GetValues())
            place(key, CategoryPosition(categories, text), false);
        break;
    }
    }
}

void Visualization::Rebuild()
{
    // Must come before m_points is emptied, since the scene's objects are reached only through the
    // points.
    RemovePointObjects();
    m_points.clear();
    for (int slot = 0; slot < 4; ++slot)
        if (const Column* column = SlotColumn(slot))
            BuildAxis(slot, *column);

    ObjectScene* scene = m_host ? m_host->GetObjectScene() : nullptr;
    // Points with missing values count here too, as they do for the sizes in DrawPoints.
    const bool pulse = m_points.size() < kPulsePointLimit;
    for (size_t i = 0; i < m_points.size(); ++i) {
        Point& point = m_points[i];
        // The point stays in m_points without an object, so the indexes of the other points still
        // match their rows.
        if (point.m_missing)
            continue;
        point.m_object = std::make_shared<InteractivePoint>();
        // The callbacks hold the index rather than the address of the point. It is good until the
        // next Rebuild; after Clear it is out of range, which the hover-begin and click handlers
        // check.
        point.m_object->SetOnHoverBegin([this, i](bool hand) { OnPointHoverEnter(i, hand); });
        point.m_object->SetOnHoverEnd([this, i](bool hand) { OnPointHoverExit(i, hand); });
        point.m_object->SetOnDeactivate([this, i] { OnPointClicked(i); });
        point.m_object->SetOnUnselect([this] { OnPointDeselected(); });
        point.m_object->m_hapticFeedback = pulse;
        point.m_object->m_priority = 1;
        if (scene)
            scene->AddObject(point.m_object);
    }
}

// Empties the column objects themselves, so other datasets sharing these columns lose their values
// as well.
void Visualization::Clear()
{
    RemovePointObjects();
    m_points.clear();
    for (const std::shared_ptr<Column>& column : m_dataset.GetColumns())
        if (column)
            column->Clear();
}

void Visualization::RemovePointObjects()
{
    ObjectScene* scene = m_host ? m_host->GetObjectScene() : nullptr;
    if (scene)
        for (const Point& point : m_points)
            if (point.m_object)
                scene->RemoveObject(point.m_object);
    ResetRecords();
}

void Visualization::SetVisible(bool visible)
{
    // Update returns at once while the plot is hidden, so a changed dataset keeps its flag and is
    // rebuilt by the first Update after showing.
    m_visible = visible;
    m_handle->m_enabled = visible;
}

glm::vec3 Visualization::ToWorld(const glm::vec3& point) const
{
    return Transform(m_handle->GetMatrix(), point);
}

// Runs from red at the minimum through blue in the middle to green at the maximum. Halfway, d is
// 127.5: red and green come to 0 and blue to 255. At a quarter, d is 63.75 and red and blue are
// both 127. The clamp stops a channel from going negative; none can pass 255, as only absolute
// values are subtracted.
glm::ivec4 Visualization::RampColour(float value, float min, float max)
{
    if (max == min)
        return glm::ivec4(255, 0, 0, 255);
    const float d = (value - min) / (max - min) * 255.0f;
    const auto channel = [](float v) { return static_cast<int>(std::max(v, 0.0f)); };
    return glm::ivec4(channel(255.0f - 2.0f * std::fabs(d)), channel(255.0f - 2.0f * std::fabs(d - 255.0f)),
                      channel(255.0f - 2.0f * std::fabs(d - 127.5f)), 255);
}

// The radius shrinks with the number of points, within limits: 1 point gives 0.025, 10 give 0.01,
// and 50 or more give 0.002.
float Visualization::BaseSize(size_t count)
{
    return std::min(std::max(0.1f / static_cast<float>(count), 0.002f), 0.025f);
}

// The floor of 0.008 keeps highlighted points visible in large sets: 10 points give 0.011, 100
// give 0.008 against a base of 0.002.
float Visualization::HighlightSize(size_t count)
{
    return std::max(1.1f * BaseSize(count), 0.008f);
}

// Lists every column of the dataset, one per line, not just those on an axis. Names of columns in
// a slot get a star and a colour tag, as in "<c#FFFF00FF>*Area: </c>12". Values are looked up by
// the point's key; a column without that key shows its name alone.
std::string Visualization::BuildPointLabel(const Point& point) const
{
    std::ostringstream label;
    for (const std::shared_ptr<Column>& column : m_dataset.GetColumns()) {
        bool used = false;
        for (int slot = 0; slot < 4; ++slot)
            used = used || SlotColumn(slot) == column.get();
        if (used)
            label << "<c#FFFF00FF>*";
        label << column->GetName() << ": ";
        if (used)
            label << "</c>";
        const auto write = [&](const auto& values) {
            auto found = values.find(point.m_key);
            if (found != values.end())
                label << found->second;
        };
        switch (column->GetType()) {
        case ColumnType::Int: write(static_cast<const IntColumn&>(*column).GetValues()); break;
        case ColumnType::Float: write(static_cast<const FloatColumn&>(*column).GetValues()); break;
        default: write(static_cast<const StringColumn&>(*column).GetValues()); break;
        }
        label << '\n';
    }
    return label.str();
}

void Visualization::Update()
{
    if (!m_visible)
        return;
    if (m_dataset.IsChanged()) {
        Rebuild();
        m_dataset.SetChanged(false);
    }
    if (m_host) {
        // While the handle is activated m_moved stays set, so the transform goes out on each
        // Update, and once more after release before the flag is cleared. The session's transform
        // is taken over only when the handle is neither moved nor activated, so it cannot pull the
        // plot away from the user.
        if (m_handle->m_moved) {
            m_host->SendTransform(m_handle->GetMatrix());
            if (!m_handle->m_activated)
                m_handle->m_moved = false;
        } else if (!m_handle->m_activated) {
            const glm::mat4 shared = m_host->GetSharedTransform();
            if (shared != glm::mat4(0.0f) && shared != m_handle->GetMatrix())
                m_handle->SetMatrix(shared);
        }
        if (m_shared) {
            const glm::ivec4 shared = m_host->GetSharedAxisIndex();
            if (shared != glm::ivec4(0)) {
                const glm::ivec4 fitted = FitAxisIndex(shared);
                // Compared first because Rebuild drops the hover and pin records and makes the
                // point objects anew, which must not happen every frame.
                if (fitted != m_axisIndex) {
                    m_axisIndex = fitted;
                    Rebuild();
                }
            }
        }
    }

    GeometryRenderer* renderer = m_host ? m_host->GetGeometryRenderer() : nullptr;
    if (!renderer)
        return;
    const glm::mat4 m = m_handle->GetMatrix();
    const float scale = m_handle->GetScale();
    DrawGrid(*renderer, m);
    DrawAxes(*renderer, m, scale);
    DrawColourAxis(*renderer, m, scale);
    DrawPoints(*renderer, m);
    DrawPointLabel(*renderer, m, m_hover[0]);
    DrawPointLabel(*renderer, m, m_hover[1]);
    DrawPointLabel(*renderer, m, m_pinned);
}

void Visualization::DrawGrid(GeometryRenderer& renderer, const glm::mat4& m)
{
    const auto segment = [&](const glm::vec3& a, const glm::vec3& b) {
        renderer.AddVertex(Transform(m, a), kGridSize, kGridColour);
        renderer.AddVertex(Transform(m, b), kGridSize, kGridColour);
        renderer.CommitCylinderStrip();
    };
    // Five positions each way, 0 to 1 in steps of 0.25, give 25 lines along each direction and 75
    // in all. Each is committed by itself, or the strip would join one line to the next.
    for (int i = 0; i <= 4; ++i) {
        for (int j = 0; j <= 4; ++j) {
            const float a = i / 4.0f;
            const float b = j / 4.0f;
            segment(glm::vec3(a, b, 0.0f), glm::vec3(a, b, 1.0f));
            segment(glm::vec3(0.0f, a, b), glm::vec3(1.0f, a, b));
            segment(glm::vec3(b, 0.0f, a), glm::vec3(b, 1.0f, a));
        }
    }
}

void Visualization::DrawLabel(GeometryRenderer& renderer, const std::string& text, const glm::vec4& textColour,
                              const glm::vec4& background, int style, const glm::vec3& world, float size,
                              const glm::ivec4& colour)
{
    TextEngine& engine = TextEngine::GetInstance();
    // Without the text engine's typefaces a label cannot be measured; it is
    // still asked for at no size, so that the request shows.
    const glm::ivec2 pixels = engine.IsInitialised() ? engine.GetTextSize(text, glm::ivec4(textColour), style)
                                                     : glm::ivec2(0);
    std::shared_ptr<SB::Texture> texture = m_host->GetLabelTexture(text, textColour, background, style, pixels);
    if (!texture)
        return;
    // The last two numbers are the middle of the texture: 80 by 20 pixels gives (80, 20, 40, 10).
    renderer.SetBillboardTexture(std::move(texture), glm::ivec4(pixels, pixels / 2));
    renderer.AddVertex(world, size, colour);
    renderer.CommitBillboards();
}

void Visualization::DrawAxes(GeometryRenderer& renderer, const glm::mat4& m, float scale)
{
    // All axes share one strip that returns to the origin before each new axis, so the joining
    // pieces only retrace an axis already drawn.
    for (int slot = 0; slot < 3; ++slot) {
        if (!SlotColumn(slot))
            continue;
        glm::vec3 end(0.0f);
        end[slot] = 1.0f;
        renderer.AddVertex(Transform(m, glm::vec3(0.0f)), kAxisSize * scale, kAxisColour);
        renderer.AddVertex(Transform(m, end), kAxisSize * scale, kAxisColour);
    }
    renderer.CommitCylinderStrip();

    for (int slot = 0; slot < 3; ++slot) {
        const Column* column = SlotColumn(slot);
        if (!column)
            continue;
        DrawAxisLabels(renderer, *column, kLabelSize * scale, column->GetType() == ColumnType::Float ? "%.3f" : "%.f",
                       false, [&](float at) {
                           // Sets the label just outside the cube's edge: the middle of the y axis
                           // is (-0.01, 0.5, -0.01).
                           glm::vec3 p(-0.01f);
                           p[slot] = at;
                           return Transform(m, p);
                       });
    }
}

void Visualization::DrawAxisLabels(GeometryRenderer& renderer, const Column& column, float size,
                                   const char* numberFormat, bool withMinimum,
                                   const std::function<glm::vec3(float)>& at)
{
    TextEngine& engine = TextEngine::GetInstance();
    engine.SetDPI(72, 72);
    const int style = engine.GetStyleId(kAxisLabelStyle);
    const auto label = [&](const std::string& text, float fraction) {
        DrawLabel(renderer, text, glm::vec4(kWhite), kTransparent, style, at(fraction), size, kWhite);
    };
    // A text column is labelled with its categories alone; the column name and the limits are for
    // number columns.
    if (column.GetType() == ColumnType::String) {
        size_t n = 0;
        for (const auto& [text, count] : CategoriesOf(column))
            label(text, CategoryTick(n++, column.GetMax()));
        return;
    }
    label(column.GetName(), 0.5f);
    label(FormatNumber(numberFormat, column.GetMax()), 1.0f);
    if (withMinimum)
        label(FormatNumber(numberFormat, column.GetMin()), 0.0f);
}

void Visualization::DrawColourAxis(GeometryRenderer& renderer, const glm::mat4& m, float scale)
{
    const Column* column = SlotColumn(3);
    if (!column)
        return;
    // The colours must match RampColour: green for the maximum at z = 1, blue halfway, red for the
    // minimum at z = 0.
    renderer.AddVertex(Transform(m, glm::vec3(1.0f, 1.0f, 1.0f)), kAxisSize * scale, glm::ivec4(0, 255, 0, 255));
    renderer.AddVertex(Transform(m, glm::vec3(1.0f, 1.0f, 0.5f)), kAxisSize * scale, glm::ivec4(0, 0, 255, 255));
    renderer.AddVertex(Transform(m, glm::vec3(1.0f, 1.0f, 0.0f)), kAxisSize * scale, glm::ivec4(255, 0, 0, 255));
    renderer.CommitCylinderStrip();

    DrawAxisLabels(renderer, *column, kLabelSize * scale, column->GetType() == ColumnType::Int ? "%.0f" : "%.3f", true,
                   [&](float z) { return Transform(m, glm::vec3(1.01f, 1.01f, z)); });
}

void Visualization::DrawPoints(GeometryRenderer& renderer, const glm::mat4& m)
{
    const size_t n = m_points.size();
    if (n > 0) {
        const float base = BaseSize(n);
        const float highlight = HighlightSize(n);
        const bool anyHover = m_hover[0].HasKey() || m_hover[1].HasKey();
        glm::mat4 objectTransform = m;
        for (const Point& point : m_points) {
            if (point.m_missing)
                continue;
            const bool pinned = m_pinned.HasKey() && point.m_key == m_pinned.m_key;
            // With a point pinned the others are neither drawn nor given a new position; their
            // objects stay where the last drawing put them.
            if (m_pinned.HasKey() && !pinned)
                continue;
            glm::ivec4 colour = point.m_colour;
            float size = base;
            // With 100 points and one hovered, that one is drawn at 0.008 in its own colour and
            // the rest at 0.0005, dimmed. Without hover or pin all have 0.002.
            if (pinned || anyHover) {
                const bool highlighted =
                    pinned || point.m_key == m_hover[0].m_key || point.m_key == m_hover[1].m_key;
                colour = highlighted ? point.m_colour : kDimmedColour;
                size = highlighted ? highlight : 0.25f * base;
            }
            const glm::vec3 world = Transform(m, point.m_position);
            renderer.AddVertex(world, size, colour);
            if (point.m_object) {
                // The object gets the highlight radius even when the point is drawn smaller, so
                // tiny points can still be picked.
                point.m_object->SetRadius(highlight);
                // The position is passed separately as world, so the matrix keeps only the
                // rotation and scale of the plot.
                objectTransform[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
                point.m_object->SetTransform(world, objectTransform);
            }
        }
    }
    renderer.CommitSWCSpheres();
}

void Visualization::DrawPointLabel(GeometryRenderer& renderer, const glm::mat4& m, const Point& record)
{
    if (!record.HasKey())
        return;
    TextEngine& engine = TextEngine::GetInstance();
    const int style = engine.GetStyleId(kPointLabelStyle);
    const glm::vec4 white(kWhite);
    const glm::ivec2 pixels = engine.IsInitialised() ? engine.GetTextSize(record.m_label, kWhite, style)
                                                     : glm::ivec2(0);
    glm::vec3 world = Transform(m, record.m_position);
    // Lifts the label clear of its point, more for taller text and fewer points: 300 pixels and
    // 100 points give 0.1 + 0.001. The lower limit of 1 avoids a division by zero.
    world.z += static_cast<float>(pixels.y) / 3000.0f + 0.1f / static_cast<float>(std::max<size_t>(m_points.size(), 1));
    std::shared_ptr<SB::Texture> texture = m_host->GetLabelTexture(record.m_label, white, kOpaqueBlack, style, pixels);
    if (!texture)
        return;
    renderer.AddVertex(world, kLabelSize, kPointLabelColour);
    renderer.SetBillboardTexture(std::move(texture), glm::ivec4(pixels, pixels / 2));
    renderer.CommitBillboards();
}

// --- Interaction ---

void Visualization::OnPointHoverEnter(size_t index, bool hand)
{
    if (m_pinned.HasKey() || index >= m_points.size())
        return;
    // The label must be built before the copy below, because the record carries it to
    // DrawPointLabel.
    m_points[index].m_label = BuildPointLabel(m_points[index]);
    m_hover[hand ? 0 : 1] = m_points[index];
}

void Visualization::OnPointHoverExit(size_t index, bool hand)
{
    (void)index;
    if (m_pinned.HasKey())
        return;
    m_lastUnpinned = Point();
    m_hover[hand ? 0 : 1] = Point();
}

// While a point is pinned no hover is recorded, so a click on any point reaches the second branch
// and unpins. The hand may then still be on the point without a hover record, which is why
// m_lastUnpinned remembers it: a second click pins it again, until a hover exit forgets it.
void Visualization::OnPointClicked(size_t index)
{
    if (index >= m_points.size())
        return;
    Point& point = m_points[index];
    if (point.m_key == m_hover[0].m_key || point.m_key == m_hover[1].m_key || point.m_key == m_lastUnpinned.m_key) {
        m_pinned = point;
        point.m_label = BuildPointLabel(point);
        m_hover[0] = Point();
        m_hover[1] = Point();
        m_lastUnpinned = Point();
    } else if (m_pinned.HasKey()) {
        m_lastUnpinned = m_pinned;
        m_pinned = Point();
    }
}

void Visualization::OnPointDeselected()
{
    m_pinned = Point();
}

// Leaving the handle also ends that hand's hover on the points. Both hover records are cleared
// whichever hand left, and after the loop, so nothing the calls in it do to them remains; a pinned
// point stays pinned.
void Visualization::OnHandleHoverExit(bool hand)
{
    for (const Point& point : m_points)
        if (point.m_object && point.m_object->IsHovered(hand))
            point.m_object->SetHovered(false, hand);
    m_hover[0] = Point();
    m_hover[1] = Point();
}

} // namespace MVD
