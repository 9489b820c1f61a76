// MVD::Visualization: the 3-D scatter plot of one multivariate dataset in the
// scene. Every row is a lit sphere inside the unit cube; up to three columns
// give its x, y and z position and a fourth its colour on a red-blue-green
// ramp. A grabbable box handle places, turns and scales the cube in the
// world. Pointing at a sphere shows a label with its row's values; releasing
// a grab on it pins it. The plot draws itself every frame into the host's
// glow renderer and keeps its transform and axis slots in step with a
// multiplayer session through its host (MVD::IPlotHost).
//
// Rows are paired across the axis slots by their position in each column's
// key order. Rows holding a column's missing value in a used slot get no
// sphere and no pickable object.
//
// Ownership: a volume project holds one plot per data source and removes
// the plot's point objects from the scene (RemovePointObjects) before it
// lets the plot go. The plot shares its dataset's columns and its handle
// (GetHandle) with whoever added it to a scene; it holds its host by plain
// pointer, which must outlive it.
//
// Thread safety: application thread only; the callbacks of the handle and of
// the point objects run on it too.
#pragma once

#include "analysis/MVDDataset.h"
#include "analysis/MVDPlotHost.h"

#include "foundation/InteractiveObject.h"

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ProjectIO {
class DBAccessor;
}

namespace MVD {

// Where the data of a plot come from.
enum class DataSource : int { None = 0, Annotation = 1, MaskStatistics = 2 };

// One point of a plot, and the type of the plot's hover and pin records. A
// record "has a key" when its key is not empty; row keys never are.
struct Point {
    glm::vec3 m_position{0.0f}; // in the unit cube
    glm::ivec4 m_colour{255, 30, 10, 255};
    std::shared_ptr<InteractivePoint> m_object;
    std::string m_key;
    std::string m_label;
    // A used column holds its missing value for this row: not drawn, not
    // pickable.
    bool m_missing = false;

    bool HasKey() const { return !m_key.empty(); }
};

class Visualization {
public:
    static constexpr float kGridSize = 0.001f;
    static constexpr float kAxisSize = 0.005f;
    static constexpr float kLabelSize = 0.0005f;
    // Points pulse the controller on hover only in plots smaller than this.
    static constexpr size_t kPulsePointLimit = 30;

    // Copies the dataset; axis slot i takes column i where there is one.
    // The handle is a unit box whose hover exit ends the points' hovers.
    Visualization(IPlotHost* host, const Dataset& dataset);
    ~Visualization();
    Visualization(const Visualization&) = delete;
    Visualization& operator=(const Visualization&) = delete;

    // Shares the columns of `dataset` and resets the axis slots as the
    // constructor does. Points stay until the next Rebuild.
    void SetDataset(const Dataset& dataset);
    Dataset& GetDataset() { return m_dataset; }
    const Dataset& GetDataset() const { return m_dataset; }

    // Puts column `column` (-1: none) on slot `slot` (0-3: x, y, z,
    // colour) and publishes the slots when shared. Refuses (changes
    // nothing) a slot outside 0-3 and a column outside -1 to the column
    // count - 1. Does not rebuild.
    void SetAxisColumn(int column, int slot);
    glm::ivec4 GetAxisIndex() const { return m_axisIndex; }
    // Takes the slots stored under the experiment's "mvdAxisIndex" (four
    // int32). A stored (0, 0, 0, 0) or no record changes nothing; a stored
    // column the dataset lacks becomes the slot's own column, or -1.
    void LoadAxisIndex(const ProjectIO::DBAccessor& db);

    // Makes one point per row from the used slots' columns and one pickable
    // object per drawn point; ends every hover and pin.
    void Rebuild();
    // Removes the points and empties every column of the dataset (columns,
    // names and types stay). Does not rebuild.
    void Clear();
    // Takes every point's object out of the scene and ends every hover and
    // pin.
    void RemovePointObjects();

    // The per-frame work: rebuild after the dataset changed, follow and feed
    // the session, draw. Nothing while hidden.
    void Update();

    void SetVisible(bool visible);
    bool IsVisible() const { return m_visible; }
    // Whether the axis slots follow and feed the session (on by default).
    void SetShared(bool shared) { m_shared = shared; }
    bool IsShared() const { return m_shared; }

    // Two flags the multivariate-data tool keeps here for its two hands'
    // panels; the plot never reads them.
    std::pair<bool, bool> GetMenuRefreshFlags() const { return {m_menuRefresh[0] != 0, m_menuRefresh[1] != 0}; }
    void SetMenuRefreshFlags(const std::pair<bool, bool>& flags)
    {
        m_menuRefresh[0] = flags.first ? 1 : 0;
        m_menuRefresh[1] = flags.second ? 1 : 0;
    }

    std::shared_ptr<InteractiveObject> GetHandle() const { return m_handle; }
    // The world position of a point of the unit cube.
    glm::vec3 ToWorld(const glm::vec3& point) const;

    // The label of a point: one line per column, "name: value", the used
    // slots' columns marked yellow with an asterisk.
    std::string BuildPointLabel(const Point& point) const;

    const std::vector<Point>& GetPoints() const { return m_points; }
    const Point& GetHoverRecord(bool hand) const { return m_hover[hand ? 0 : 1]; }
    const Point& GetPinnedRecord() const { return m_pinned; }

    // The ramp colour of `value` between `min` (red) and `max` (green),
    // blue in the middle; red everywhere when the range is empty.
    static glm::ivec4 RampColour(float value, float min, float max);
    // Base and highlight sphere size of a plot of `count` points.
    static float BaseSize(size_t count);
    static float HighlightSize(size_t count);

    // The interaction callbacks, public for the tools' tests.
    void OnPointHoverEnter(size_t index, bool hand);
    void OnPointHoverExit(size_t index, bool hand);
    void OnPointClicked(size_t index);
    void OnPointDeselected();
    void OnHandleHoverExit(bool hand);

private:
    // Maps the entries of `column` onto slot `slot` (Rebuild step 2).
    void BuildAxis(int slot, const Column& column);
    // Slots for `axes` as LoadAxisIndex takes them: a column the dataset
    // lacks (or a negative one other than -1) becomes the slot's own column,
    // or -1.
    glm::ivec4 FitAxisIndex(const glm::ivec4& axes) const;
    void ResetAxisIndex();
    void ResetRecords();
    const Column* SlotColumn(int slot) const;

    void DrawGrid(GeometryRenderer& renderer, const glm::mat4& m);
    void DrawAxes(GeometryRenderer& renderer, const glm::mat4& m, float scale);
    void DrawColourAxis(GeometryRenderer& renderer, const glm::mat4& m, float scale);
    // The labels of one axis: a text column's categories at their ticks,
    // else its name in the middle, its maximum at the end and, with
    // `withMinimum`, its minimum at the start. `at` maps a fraction of the
    // axis to the world.
    void DrawAxisLabels(GeometryRenderer& renderer, const Column& column, float size, const char* numberFormat,
                        bool withMinimum, const std::function<glm::vec3(float)>& at);
    void DrawPoints(GeometryRenderer& renderer, const glm::mat4& m);
    void DrawPointLabel(GeometryRenderer& renderer, const glm::mat4& m, const Point& record);
    void DrawLabel(GeometryRenderer& renderer, const std::string& text, const glm::vec4& textColour,
                   const glm::vec4& background, int style, const glm::vec3& world, float size,
                   const glm::ivec4& colour);

    Dataset m_dataset;
    std::vector<Point> m_points;
    std::shared_ptr<InteractiveBox> m_handle;
    std::array<Point, 2> m_hover; // hand flag true, hand flag false
    Point m_pinned;
    Point m_lastUnpinned;
    IPlotHost* m_host;
    bool m_visible = true;
    bool m_shared = true;
    std::array<uint8_t, 2> m_menuRefresh{0, 0};
    glm::ivec4 m_axisIndex{-1};
};

} // namespace MVD
