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
// ImportDragAndDroppedMouseLightJSON and ImportVoltageData read into memory
// only.
//
// Ownership: a project owns one for its lifetime; the project store also
// makes short-lived ones (construct, InjectDB, one operation, destroy).
//
// Editing (InsertPoint, InsertEdge, DeletePoint, UpdatePosition, UpdateType)
// changes the memory first, keeps the connected components up to date, and
// then writes or deletes the records; while the setting "demoMode" is on it
// changes the memory only. With the proofreading switch on, each tree is also
// reduced to its contracted graph (roots, branch points and leaves) whose
// nodes the user visits; the visits are kept in "<project>_proofread.json" in
// the local application data.
//
// The Sholl analysis keeps an origin vertex, a sphere spacing r and a sphere
// count n; Update draws the spheres, ComputeShollAnalysis writes the
// crossings per sphere as "sholl_<date-time>.csv" in the user's documents
// folder, with a picture of the view as the PNG beside it.
//
// Thread safety: the skeleton lock guards the vertex and edge lists, the
// tables derived from them, the component tables, the proofreading state,
// the voltage tables and the Sholl fields; loading and every edit hold it
// while they change them. The drawing job (Update, on a worker) only
// try-locks it. Exports and queries read without it and belong to the thread
// that loads and edits (one thread at a time per manager).
#pragma once

#include "projectstore/AnnotationServices.h"
#include "projectstore/DBAccessor.h"
#include "projectstore/SWCGraph.h"
#include "skeletons/detail/LinkTable.h"
#include "skeletons/detail/VertexIndex.h"

#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <atomic>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ProjectIO {
class CoordinateFrame;
}

namespace SB {
class Camera;
}

class GeometryRenderer;
struct GlowVertex;
class ISkeletonCapture;
class ISkeletonProject;
class ISkeletonScene;

// A vertex found by a query: its id, radius and position in project space.
struct SkeletonPoint {
    int64_t id = 0;
    float radius = 0.0f;
    glm::vec3 position{0.0f};
};

class SWCManager : public ProjectIO::ISWCIO {
public:
    // The proofreading switch of this build.
    static constexpr bool ProofreadMode = false;

    // One node of the contracted graph: the vertex the walk reached it
    // from, the node above it (-1 for a root), whether the user visited it
    // and whether it is ready (its parent node is visited, it is not).
    struct ContractedNode {
        int64_t parentVertex = 0;
        int64_t parentNode = -1;
        bool isVisited = false;
        bool isReady = false;
    };

    // A visited set of the walks: vertex id to true once reached.
    using VisitedSet = std::map<int64_t, bool>;

    // Reads "loopControl" and "componentColoring"; proofreading as built.
    SWCManager();
    // The same with the proofreading switch given (tests turn it on).
    explicit SWCManager(bool proofreadMode);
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

    // Replaces the experiment's skeleton by the SWC files (or skeleton CSV
    // files, which start with the CSV export's column line), read in the
    // frame the exports write. Records split at runs of spaces and tabs;
    // "#" lines may stand anywhere. Ids of each file move above the largest
    // id of the files before it; an id given twice in one file is refused.
    bool IngestSWCs(const std::vector<SB::Path>& paths, const std::string& projectName,
                    const ProjectIO::CoordinateFrame& frame) override;
    // Replaces the experiment's skeleton by an SWC file in Vaa3D's
    // convention (physical units from the volume's corner, on the axes of
    // the project's voxel indices, as for Vaa3D markers); `extent` is the
    // volume's size in voxels.
    bool IngestSWCFromVaa3D(const SB::Path& path, const glm::vec3& extent, const std::string& projectName) override;
    // Replaces the experiment's skeleton by NEURON .hoc files (also writing
    // "sectionMapping::" records).
    bool IngestHOCs(const std::vector<std::string>& paths, const std::string& projectName,
                    const ProjectIO::CoordinateFrame& frame) override;
    // Adds the graph's vertices and edges to the experiment, replacing
    // records of the same keys and keeping all others.
    bool IngestSWCGraph(const SWCP::Graph& graph, const ProjectIO::CoordinateFrame& frame) override;

    // --- Files dropped on an open project: memory only, no database ------

    // Replaces the in-memory vertices and edges by the neurons of a
    // MouseLight JSON file (comments allowed). In each neuron the members
    // "axon", "dendrite" and "soma" are taken in name order; sample ids are
    // offset by a running count. False, logged, when the file cannot be read
    // or is not such a file; the lists are then empty. Holds the skeleton
    // lock while it changes them.
    bool ImportDragAndDroppedMouseLightJSON(const std::string& path);
    // Reads the voltage series of the folder named by the setting
    // "voltageFolder" (a relative name lies in the documents folder): one
    // file per vertex, named by its id, with one value per line and time
    // step. Files are taken in name order. False, logged, with the tables
    // left as they were, when the folder is missing or a file name or line
    // does not start with a number.
    bool ImportVoltageData();
    // Copies, taken under the skeleton lock: one id-to-value table per time
    // step, the smallest and largest value read (the largest float and the
    // lowest before any value), and whether a folder was read.
    std::vector<std::map<int64_t, float>> GetVoltageSteps() const;
    std::pair<float, float> GetVoltageRange() const;
    bool IsVoltageDataLoaded() const;

    // --- The skeleton held in memory ---------------------------------------

    bool GetShowSWC() const { return m_show; }
    void SetShowSWC(bool show) { m_show = show; }
    bool GetLoopControl() const { return m_loopControl.load(std::memory_order_relaxed); }
    bool GetComponentColoring() const { return m_componentColoring.load(std::memory_order_relaxed); }
    bool GetProofreadMode() const { return m_proofreadMode; }
    const glm::mat4& GetTransform() const { return m_transform; }
    void SetTransform(const glm::mat4& transform) { m_transform = transform; }
    // How Update fills the renderer: a skeleton of `fromVertices` vertices
    // or more in slices on up to `helpers` of the task pool's workers
    // besides the job's own thread; with no helpers on the job's thread
    // alone. The lists are the same either way. Any thread.
    void SetDrawSlicing(size_t helpers, size_t fromVertices)
    {
        m_drawHelpers = helpers;
        m_drawSlicedFrom = fromVertices;
    }
    size_t GetDrawHelpers() const { return m_drawHelpers; }
    size_t GetDrawSlicedFrom() const { return m_drawSlicedFrom; }

    // --- Editing -------------------------------------------------------------
    // Positions are given in project space and overwritten with the
    // skeleton-space position. An id that is not in the skeleton changes
    // nothing and is logged.

    // A new vertex (visited, in no component until an edge joins it) with
    // the largest id plus one (0 in an empty skeleton); returns its id.
    int64_t InsertPoint(glm::vec3& position, float radius, int32_t type);
    // Joins two vertices, merging their components (the smaller into the
    // larger, on a tie the child's into the parent's). With loop control on,
    // an edge inside one component is refused silently.
    void InsertEdge(int64_t child, int64_t parent);
    // Removes the vertex and its edges; each neighbour but the last starts
    // a component of its own unless an earlier one's repaint reached it.
    void DeletePoint(int64_t id);
    void UpdatePosition(int64_t id, glm::vec3& position);
    void UpdateType(int64_t id, int32_t type);

    // Builds the skeleton geometry into `renderer`: a lit cylinder per edge,
    // a lit sphere per vertex (both persistent, see
    // GeometryRenderer::MarkPersistent) and the Sholl spheres as glow points.
    // A project runs it on a worker thread into the renderer it is not
    // drawing. Adds nothing when the skeleton is hidden or when another
    // thread holds the skeleton lock: it never waits for it. Reads the
    // settings "loopControl", "componentColoring" and "cutSWC" (the scene's
    // cut planes clip the skeleton); a null scene has scale 1 and no cut
    // planes. `dt` is not used. Virtual so that a test can stand in a slow
    // build.
    virtual void Update(GeometryRenderer* renderer, const ISkeletonScene* scene, float dt);

    // --- Sholl analysis ------------------------------------------------------
    // Sphere k (1 .. n) has radius k x r about the origin vertex, in
    // skeleton-space lengths; only the origin's component counts.

    // The largest sphere count; a radius that would need more draws none.
    static constexpr int32_t kMaxShollSpheres = 125;

    // The setters hold the skeleton lock (the drawing job reads the fields);
    // the getters and the analysis belong to the thread that edits.
    // Stores the id unchecked. The count stays until the radius is set again.
    void SetShollOrigin(int64_t id);
    // The origin vertex in skeleton space; a zeroed vertex when the id is
    // not a vertex.
    SWCP::Vertex GetShollOrigin() const;
    // Stores r and sets n to the spheres that reach the origin component's
    // farthest vertex; 0 without a component, and 0 for an r that is not
    // positive and finite. More than kMaxShollSpheres sets r and n to 0.
    void SetShollRadius(float r);
    float GetShollRadius() const;
    int32_t GetShollCount() const;
    // Application thread. Writes the crossings of the origin's component
    // with spheres 1 .. n, and its dendrite length, to
    // "sholl_<date-time>.csv" in the documents folder (`units` names the
    // length unit; empty gives "units"), then asks `capture` for a
    // 1024 x 1024 picture of the view, which a pool job writes as
    // "sholl_<date-time>.png" there. Nothing without an origin component. A
    // CSV that cannot be opened is logged and left out; the picture is
    // still taken.
    void ComputeShollAnalysis(const std::string& units, std::shared_ptr<ISkeletonCapture> capture);

    // Copies, taken under the skeleton lock.
    SWCP::Graph GetGraph() const;
    std::map<int64_t, std::vector<int64_t>> GetAdjacency() const;

    // Components: ids from 1 in the order of their first vertex; each member
    // list starts with that vertex. GetComponentOfVertex is a copy of the
    // vertices that have one.
    std::unordered_map<int64_t, int64_t> GetComponentOfVertex() const;
    const std::map<int64_t, std::vector<int64_t>>& GetComponents() const { return m_components; }
    void RecomputeComponents();

    bool IsLeaf(int64_t id) const;

    // --- Walks and queries ------------------------------------------------
    // Depth first from `start` in adjacency order, never through `excluded`;
    // every vertex reached is marked in `visited`. The painter also moves
    // each vertex it reaches into `component`. Both keep their own stack.
    void DfsComponentPainter(const SWCP::Vertex& start, VisitedSet& visited, int64_t component, int64_t excluded);
    void Dfs(const SWCP::Vertex& start, VisitedSet& visited, int64_t excluded) const;
    // The palette colour of the vertex's component modulo 255 (entry 0
    // without a component).
    glm::ivec3 GetColorByComponent(int64_t id) const;
    // The vertex nearest to a project-space position (overwritten with the
    // skeleton-space position); of equally near ones the earlier in the
    // list. An empty skeleton answers id 0, radius 0 at the transformed
    // origin. GetNearestNode searches the contracted nodes only.
    SkeletonPoint GetNearestPoint(glm::vec3& position) const;
    SkeletonPoint GetNearestNode(glm::vec3& position) const;
    // The vertex's radius and project-space position; radius 0.000001 at
    // (0, 0, 0) for an unknown id.
    SkeletonPoint GetVertex(int64_t id) const;
    // The unit quaternion turning direction u onto v; for opposite
    // directions a half turn about an axis perpendicular to u.
    static glm::quat RotationBetweenVectors(glm::vec3 u, glm::vec3 v);

    // --- Proofreading (only with the switch on; otherwise nothing is ready)

    // Marks the node visited and the vertices back to its parent node, and
    // makes its children ready. An id that is no node is ignored.
    void SetVisited(int64_t id);
    // Undoes the last visit unless the history is empty or ends at a root;
    // saves the visits.
    bool UndoLastVisit(ISkeletonProject& project);
    bool IsReady(int64_t id) const;
    // Turns and moves the project so that the next unfinished branch points
    // up and its node lies 0.25 in front of `target` (world space) along the
    // camera's view direction. Nothing when every branch is finished.
    void TeleportToNextNode(ISkeletonProject& project, const SB::Camera& camera, const glm::vec3& target);
    // The visited nodes, replacing the visits file safely; false, logged,
    // when it could not be written.
    bool WriteJSON(ISkeletonProject& project);
    // Replays the visits of the file; false for a missing or unreadable one.
    bool ReadJSON(ISkeletonProject& project);
    int GetVisitedCount() const;
    int GetContractedNodeCount() const;
    // Copies, taken under the skeleton lock.
    std::map<int64_t, ContractedNode> GetContractedNodes() const;
    std::vector<int64_t> GetBranchStack() const;
    std::vector<int64_t> GetVisitHistory() const;
    // The two visit-count lines on the project's HUD; the project calls it
    // every frame. Nothing with proofreading off.
    void ShowProofreadingLines(ISkeletonProject& project) const;

    // The export walk: depth first in preorder from `root`, neighbours in
    // ascending id; `rows` gets the vertices in walk order and
    // `parentRows` the 1-based row of each one's parent (-1 for the root).
    // Uses its own stack, so chains of any length are walked.
    void CollectTree(int64_t root, std::vector<SWCP::Vertex>& rows, std::vector<int64_t>& parentRows) const;

protected:
    // For the drawing job: the skeleton lock if it is free, else an empty
    // lock (the job then skips the frame); the lists while it is held.
    std::unique_lock<std::mutex> TryLockSkeleton() const
    {
        return std::unique_lock<std::mutex>(m_mutex, std::try_to_lock);
    }
    const SWCP::Graph& LockedGraph() const { return m_graph; }
    const std::vector<std::pair<size_t, size_t>>& LockedEdgePairs() const { return m_edgePairs; }

private:
    friend struct SWCManagerTestPeer;

    // Neighbour ids, in the order of the edges that join them.
    using NeighbourList = Skeletons::detail::NeighbourIds;
    using Position = Skeletons::detail::LinkTable::Position;

    // Rebuilds the vertex index, edge pairs and adjacency from the lists;
    // the caller holds m_mutex.
    void RebuildIndex();
    // The same with the vertex index already built.
    void RebuildEdgeTables();
    // The derived tables after DeletePoint removed a vertex: what
    // RebuildIndex would build, changing only what the removal touched.
    // `neighbours` are the positions the removed vertex's neighbours have
    // now, `movedEdgeEnds` the ids of the ends of the edges that moved to
    // other slots; `oldLast` the position the moved vertex came from.
    // Caller holds m_mutex.
    void UpdateIndexAfterRemoval(const std::vector<Position>& neighbours, const std::vector<int64_t>& movedEdgeEnds,
                                 size_t position, size_t oldLast, bool pairsFollowEdges);
    // The painter without the lock: the caller holds m_mutex. From the
    // vertex at position `start`, never onto position `excluded`. A vertex
    // is reached when it is unmarked in `visited`, or, without a visited
    // set, when its component is `reachable` or lower; the walk marks it.
    // `startFormer` is the list the start is still in (0 for none).
    void PaintComponent(size_t start, int64_t component, size_t excluded, int64_t reachable,
                        VisitedSet* visited = nullptr, int64_t startFormer = 0);
    // The neighbours of a vertex (an empty list when it has none).
    NeighbourList Neighbours(int64_t id) const;
    // The vertices with neighbours, by id.
    std::map<int64_t, std::vector<int64_t>> AdjacencyById() const;
    // Appends a vertex to the list and its tables; the caller holds m_mutex.
    void AppendVertex(const SWCP::Vertex& vertex);
    int64_t ComponentOf(int64_t id) const;
    // After a new skeleton was loaded into memory: the contracted graph of
    // it and no visits, when proofreading. Takes m_mutex.
    void RestartProofreading();
    // Proofreading, all with m_mutex held.
    void BuildContractedGraph();
    void SetVisitedLocked(int64_t id);
    // The top of the branch stack that still has an unvisited neighbour,
    // popping finished ones; false when none is left.
    bool NextNode(int64_t& node);
    bool IsVertexVisited(int64_t id) const;
    void SetVertexVisited(int64_t id, bool visited);
    // The Sholl origin's vertex; a zeroed one when the id is not a vertex.
    // Caller holds m_mutex.
    SWCP::Vertex ShollOriginLocked() const;
    // Project space to skeleton space.
    glm::vec3 ToSkeletonSpace(const glm::vec3& position) const;
    // Writes the vertex record of the vertex at `position` unless the
    // setting "demoMode" is on or no database is attached.
    void StoreVertex(const SWCP::Vertex& vertex);
    bool MayWrite() const;
    // The component trees in ascending component id (non-empty ones only).
    std::vector<std::pair<std::vector<SWCP::Vertex>, std::vector<int64_t>>> ComponentTrees() const;

    glm::mat4 m_transform{1.0f};

    mutable std::mutex m_mutex; // the skeleton lock
    // Guarded by m_mutex:
    SWCP::Graph m_graph;
    // What a walk reads at each step, in one record per vertex indexed by
    // its position in the list (id, component, neighbour positions): maps
    // of a million vertices, or tables apart, spend most of a walk on cache
    // misses. m_links[at].component is the component of vertex `at`.
    Skeletons::detail::VertexIndex m_vertexIndex; // id to position
    Skeletons::detail::LinkTable m_links;
    // The painter's stack and reached ids, kept so their memory is reused.
    std::vector<Skeletons::detail::NeighbourSpan> m_walkStack;
    std::vector<int64_t> m_walkReached;
    int64_t m_largestId = -1; // of the vertex list; -1 when empty
    std::vector<std::pair<size_t, size_t>> m_edgePairs;

    std::atomic<bool> m_show{true};
    // Refreshed by the drawing job from the settings, read by edits.
    std::atomic<bool> m_loopControl{false};
    std::atomic<bool> m_componentColoring{false};
    bool m_proofreadMode = ProofreadMode;

    // Guarded by m_mutex:
    std::map<int64_t, std::vector<int64_t>> m_components;
    int64_t m_lastComponentId = 0;

    ProjectIO::DBAccessor m_db;
    bool m_attached = false;

    // Guarded by m_mutex: the contracted graph, the node ids whose branches
    // may hold unvisited nodes, and the visits oldest first.
    std::map<int64_t, ContractedNode> m_contracted;
    std::vector<int64_t> m_branchStack;
    std::vector<int64_t> m_visitHistory;
    int32_t m_visitedCount = 0;

    // The drawing job's table of placed and coloured vertices, as the
    // renderer stores them, kept between frames so that its memory is
    // reused. Guarded by m_mutex.
    std::vector<GlowVertex> m_drawnEnds;
    // The drawing's slicing (SetDrawSlicing). The fill is bound by memory
    // traffic, which a few threads saturate; below 65536 vertices waking
    // workers costs more than they save.
    std::atomic<size_t> m_drawHelpers{3};
    std::atomic<size_t> m_drawSlicedFrom{size_t(1) << 16};

    // Guarded by m_mutex: the voltage series, one table per time step.
    std::vector<std::map<int64_t, float>> m_voltageSteps;
    float m_voltageMin = std::numeric_limits<float>::max();
    float m_voltageMax = std::numeric_limits<float>::lowest();
    bool m_voltageLoaded = false;

    // Guarded by m_mutex: the Sholl origin (none until set), spacing and count.
    bool m_hasShollOrigin = false;
    int64_t m_shollOrigin = 0;
    float m_shollRadius = 0.0f;
    int32_t m_shollCount = 0;
};
