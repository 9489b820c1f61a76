// MVD::Visualization: the scatter plot of one source of multivariate data in
// the scene. This is the least the projects need until the plots are built:
// it keeps its data set and records its removal from the scene; it is to be
// replaced, not wrapped, when they are.
//
// Ownership: a volume project holds one per data source.
//
// Thread safety: application thread only.
#pragma once

#include "analysis/MVDDataset.h"

#include "foundation/InteractiveObject.h"

#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>

#include <memory>

class IProjectCore;

namespace MVD {

// The pickable handle by which the user moves a plot.
class PlotHandle : public InteractivePoint {};

// Where the data of a plot come from.
enum class DataSource : int { None = 0, Annotation = 1, MaskStatistics = 2 };

class Visualization {
public:
    Visualization(IProjectCore* core, Dataset dataset) : m_core(core), m_dataset(std::move(dataset)) {}

    // Takes the plot's point objects and its handle out of the scene.
    void RemoveFromScene() { m_inScene = false; }
    bool GetIsInScene() const { return m_inScene; }
    const Dataset& GetDataset() const { return m_dataset; }
    // --- Per-frame update (stand-in: counts the calls) ---
    void Update() { ++m_updateCount; }
    int GetUpdateCount() const { return m_updateCount; }

    // --- Opening ---
    // Replaces the data set; the axes (x, y, z, colour) become columns 0 to 3
    // where the data set has them, else -1.
    void SetDataset(Dataset dataset)
    {
        m_dataset = std::move(dataset);
        const int columns = static_cast<int>(m_dataset.GetColumns().size());
        for (int i = 0; i < 4; ++i)
            m_axisIndex[i] = i < columns ? i : -1;
    }
    glm::ivec4 GetAxisIndex() const { return m_axisIndex; }
    void SetAxisIndex(const glm::ivec4& axes) { m_axisIndex = axes; }
    // Restores the axes stored under the experiment key "mvdAxisIndex" (four
    // int32) when any stored value is non-zero. A stored index that names no
    // column falls back to the axis's own number, or -1 when that names none
    // either.
    static void RestoreAxisIndex(Visualization& visualization, const ProjectIO::DBAccessor& db);
    // Rebuilds the points from the data set and axes; the points come with
    // the plots, so for now the rebuilds are counted.
    void Rebuild() { ++m_rebuildCount; }
    int GetRebuildCount() const { return m_rebuildCount; }
    // Empties the plot: every column of the data set loses its values
    // (columns, names and types stay); nothing is rebuilt. The plot's points
    // come with the plots. Counted, for the tests.
    void Clear()
    {
        for (const std::shared_ptr<Column>& column : m_dataset.GetColumns())
            if (column)
                column->Clear();
        ++m_clearCount;
    }
    int GetClearCount() const { return m_clearCount; }
    const std::shared_ptr<PlotHandle>& GetHandle() const { return m_handle; }

private:
    glm::ivec4 m_axisIndex{-1}; // --- Opening ---
    std::shared_ptr<PlotHandle> m_handle = std::make_shared<PlotHandle>();
    int m_rebuildCount = 0;
    int m_clearCount = 0;
    IProjectCore* m_core;
    Dataset m_dataset;
    bool m_inScene = true;
    int m_updateCount = 0;
};

} // namespace MVD
