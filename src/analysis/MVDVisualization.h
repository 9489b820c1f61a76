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

class IProjectCore;

namespace MVD {

// Where the data of a plot come from.
enum class DataSource : int { None = 0, Annotation = 1, MaskStatistics = 2 };

class Visualization {
public:
    Visualization(IProjectCore* core, Dataset dataset) : m_core(core), m_dataset(std::move(dataset)) {}

    // Takes the plot's point objects and its handle out of the scene.
    void RemoveFromScene() { m_inScene = false; }
    bool GetIsInScene() const { return m_inScene; }
    const Dataset& GetDataset() const { return m_dataset; }

private:
    IProjectCore* m_core;
    Dataset m_dataset;
    bool m_inScene = true;
};

} // namespace MVD
