// SWCManager: the neuron skeletons of one project, an undirected graph of
// vertices (points with a radius and an SWC type) joined by edges, held in
// memory for export and mirrored record by record in the project database
// ("swcVertices::" and "edge::" of the current experiment).
//
// In memory, positions are physical lengths about the volume's centre (the
// stored voxel coordinates times the project's "voxelSize") and radii are the
// stored radii times the mean voxel size. The database keeps voxel units.
//
// The imports (IngestSWCs, IngestSWCFromVaa3D, IngestHOCs, IngestSWCGraph)
// write the database only and leave the in-memory skeleton as it is; a later
// InjectDB loads their result. A file import reads and checks all of its
// input before it replaces anything, so bad input loses no stored skeleton.
//
// Ownership: a project owns one for its lifetime; the project store also
// makes short-lived ones (construct, InjectDB, one operation, destroy).
//
// Thread safety: the skeleton lock guards the vertex and edge lists and the
// tables derived from them; InjectDB holds it while it replaces them. Exports
// and queries read without it and belong to the thread that loads and edits
// (one thread at a time per manager).
#pragma once

#include "projectstore/AnnotationServices.h"
#include "projectstore/DBAccessor.h"
#include "projectstore/SWCGraph.h"

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace ProjectIO {
class CoordinateFrame;
}

class BaseProject;
class GeometryRenderer;

class SWCManager : public ProjectIO::ISWCIO {
public:
    SWCManager();
    ~SWCManager() override;

    SWCManager(const SWCManager&) = delete;
    SWCManager& operator=(const SWCManager&) = delete;

    // Attaches to a project's database and reloads the whole skeleton of
    // its current experiment (migrating legacy "vertex::" records first).
    // Records whose stored size does not match their layout are skipped with
    // a warning naming the key.
    void InjectDB(ProjectIO::DBAccessor db) override;

    // --- Exports: true when every file was completely written ------------

    // One SWC file per connected component: the path without its last four
    // characters, the component number in five digits, ".swc".
    bool DumpSWC(const SB::Path& path, const ProjectIO::CoordinateFrame& frame,
                 const std::string& projectName) override;
    // One CSV file per component: the path itself, then "<path stem> (k).csv".
    bool DumpCSV(const SB::Path& path, const ProjectIO::CoordinateFrame& frame) override;
    // One NEURON .hoc file of unbranched sections.
    bool DumpHOC(const SB::Path& path, const ProjectIO::CoordinateFrame& frame,
                 const std::string& projectName) override;
    // Every vertex's neighbours, ids plus 1.
    bool DumpAdjListCSV(const SB::Path& path) override;
    // Every vertex's position, radius and type, ids plus 1.
    bool DumpPositionsCSV(const SB::Path& path, const ProjectIO::CoordinateFrame& frame) override;

    // --- Imports: false, with a logged reason and nothing changed, on bad input

    // Replaces the experiment's skeleton by the SWC files; ids of later files
    // are offset by the record counts of the earlier ones.
    bool IngestSWCs(const std::vector<SB::Path>& paths, const std::string& projectName,
                    const ProjectIO::CoordinateFrame& frame) override;
    // Replaces the experiment's skeleton by an SWC file in Vaa3D's
    // convention (physical units from the volume's corner, y reversed);
    // `extent` is the volume's size in voxels.
    bool IngestSWCFromVaa3D(const SB::Path& path, const glm::vec3& extent, const std::string& projectName) override;
    // Replaces the experiment's skeleton by NEURON .hoc files (also writing
    // "sectionMapping::" records).
    bool IngestHOCs(const std::vector<std::string>& paths, const std::string& projectName,
                    const ProjectIO::CoordinateFrame& frame) override;
    // Adds the graph's vertices and edges to the experiment, replacing
    // records of the same keys and keeping all others.
    bool IngestSWCGraph(const SWCP::Graph& graph, const ProjectIO::CoordinateFrame& frame) override;

    // --- The skeleton held in memory ---------------------------------------

    bool GetShowSWC() const { return m_show; }
    void SetShowSWC(bool show) { m_show = show; }
    const glm::mat4& GetTransform() const { return m_transform; }
    void SetTransform(const glm::mat4& transform) { m_transform = transform; }

    // Builds the skeleton geometry into `renderer` for `project`; a project
    // runs it on a worker thread into the renderer it is not drawing. The
    // drawing of skeletons comes with the skeleton tools; until then it adds
    // nothing. Virtual so that a test can stand in a slow build.
    virtual void Update(GeometryRenderer* renderer, BaseProject* project, float dt)
    {
        (void)renderer, (void)project, (void)dt;
    }

    // Copies, taken under the skeleton lock.
    SWCP::Graph GetGraph() const;
    std::map<int64_t, std::vector<int64_t>> GetAdjacency() const;

    // Components: ids from 1 in the order of their first vertex; each member
    // list starts with that vertex.
    const std::map<int64_t, int64_t>& GetComponentOfVertex() const { return m_componentOf; }
    const std::map<int64_t, std::vector<int64_t>>& GetComponents() const { return m_components; }
    void RecomputeComponents();

    bool IsLeaf(int64_t id) const;

    // The export walk: depth first in preorder from `root`, neighbours in
    // adjacency order; `rows` gets the vertices in walk order and
    // `parentRows` the 1-based row of each one's parent (-1 for the root).
    // Uses its own stack, so chains of any length are walked.
    void CollectTree(int64_t root, std::vector<SWCP::Vertex>& rows, std::vector<int64_t>& parentRows) const;

private:
    // Rebuilds the vertex index, edge pairs and adjacency from the lists;
    // the caller holds m_mutex.
    void RebuildIndex();
    // The component trees in ascending component id (non-empty ones only).
    std::vector<std::pair<std::vector<SWCP::Vertex>, std::vector<int64_t>>> ComponentTrees() const;

    glm::mat4 m_transform{1.0f};

    mutable std::mutex m_mutex; // the skeleton lock
    // Guarded by m_mutex:
    SWCP::Graph m_graph;
    std::map<int64_t, std::vector<int64_t>> m_adjacency;
    std::map<int64_t, size_t> m_vertexIndex;
    std::vector<std::pair<size_t, size_t>> m_edgePairs;

    bool m_show = true;

    std::map<int64_t, int64_t> m_componentOf;
    std::map<int64_t, std::vector<int64_t>> m_components;
    int64_t m_lastComponentId = 0;

    ProjectIO::DBAccessor m_db;
    bool m_attached = false;
};
