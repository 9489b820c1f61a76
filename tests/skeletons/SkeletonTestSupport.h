// Test helpers of the skeleton tests: a fresh project database in a
// temporary folder, known folders redirected there, "swcTypes" set, and
// record and file shortcuts.
#pragma once

#include "skeletons/SWCManager.h"

#include "projectstore/DBAccessor.h"
#include "projectstore/KeyFamilies.h"
#include "projectstore/ProjectMeta.h"

#include "foundation/ConfigManager.h"

#include "support/LogCapture.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

// Looks at what only the manager itself sees: its derived tables, and what
// RebuildIndex makes of its lists.
struct SWCManagerTestPeer {
    struct Tables {
        std::map<int64_t, size_t> index;
        std::vector<std::pair<size_t, size_t>> pairs;
        std::map<int64_t, std::vector<int64_t>> adjacency;
        bool operator==(const Tables& other) const
        {
            return index == other.index && pairs == other.pairs && adjacency == other.adjacency;
        }
    };
    static Tables Current(const SWCManager& manager)
    {
        // The tables by position run along the vertex list.
        EXPECT_EQ(manager.m_links.size(), manager.m_graph.vertices.size());
        EXPECT_EQ(manager.m_vertexIndex.Size(), manager.m_graph.vertices.size());
        // Each record carries its vertex's id, and every neighbour it names
        // is a vertex.
        for (size_t i = 0; i < manager.m_links.size() && i < manager.m_graph.vertices.size(); ++i) {
            EXPECT_EQ(manager.m_links[i].id, manager.m_graph.vertices[i].id) << "position " << i;
            for (uint32_t n : manager.m_links.Neighbours(i))
                EXPECT_LT(n, manager.m_links.size()) << "position " << i;
        }
        std::map<int64_t, size_t> index;
        manager.m_vertexIndex.ForEach([&index](int64_t id, size_t position) { index.emplace(id, position); });
        return {index, manager.m_edgePairs, manager.AdjacencyById()};
    }
    // The comment lines an SWC export writes before its header.
    static void SetCommentLines(SWCManager& manager, const std::vector<std::string>& lines)
    {
        manager.m_graph.meta = lines;
    }
    // The tables RebuildIndex builds from the current lists; the manager's
    // own are put back afterwards.
    static Tables Rebuilt(SWCManager& manager)
    {
        auto index = manager.m_vertexIndex;
        auto pairs = manager.m_edgePairs;
        auto links = manager.m_links;
        const int64_t largest = manager.m_largestId;
        manager.RebuildIndex();
        Tables rebuilt = Current(manager);
        EXPECT_EQ(largest, manager.m_largestId);
        manager.m_vertexIndex = index;
        manager.m_edgePairs = pairs;
        manager.m_links = links;
        return rebuilt;
    }
};

namespace SkeletonTest {

// Sets the skeleton settings for one test and clears them afterwards.
class ScopedSkeletonSettings {
public:
    explicit ScopedSkeletonSettings(bool loopControl = false, bool demoMode = false)
    {
        ConfigManager::SetBoolVariable("loopControl", loopControl);
        ConfigManager::SetBoolVariable("demoMode", demoMode);
    }
    ~ScopedSkeletonSettings()
    {
        ConfigManager::SetBoolVariable("loopControl", false);
        ConfigManager::SetBoolVariable("demoMode", false);
    }
};

// The ids of a vertex list, in order.
inline std::vector<int64_t> Ids(const std::vector<SWCP::Vertex>& vertices)
{
    std::vector<int64_t> ids;
    for (const SWCP::Vertex& v : vertices)
        ids.push_back(v.id);
    return ids;
}

inline std::string ReadFile(const SB::Path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// An export's text with its timestamp replaced by "<time>".
inline std::string WithoutTimestamp(const std::string& text)
{
    static const std::regex stamp(R"(Export Timestamp = \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)");
    return std::regex_replace(text, stamp, "Export Timestamp = <time>");
}

inline void WriteFile(const SB::Path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// The project store over a database of its own in `folder`, for the store's
// skeleton entry points.
class SpecimenProjectMeta : public ProjectMeta {
public:
    explicit SpecimenProjectMeta(const SB::Path& folder) { m_db.SetPath(folder); }
    std::string GetProjectName() override { return "specimen"; }
    ProjectIO::DBAccessor& Db() { return m_db; }
};

class SkeletonDatabase : public ::testing::Test {
protected:
    void SetUp() override
    {
        ConfigManager::SetStringVariable("swcTypes", "0:undefined;1:soma;2:axon;3:dendrite");
        m_db.SetPath(m_dir.Path() / "db");
        ASSERT_TRUE(m_db.InitDB(ProjectIO::DBAccessor::OpenOptions::ForCreate()));
    }
    void TearDown() override { m_db.CloseDB(); }

    std::string Key(const std::string& recordKey) const
    {
        std::string key;
        EXPECT_TRUE(m_db.ExperimentKey(recordKey, key));
        return key;
    }
    void PutVertex(int64_t id, double x, double y, double z, float radius, int32_t type)
    {
        m_db.PutRecord(Key(ProjectIO::SkeletonVertexKey(id)), ProjectIO::SkeletonVertexRecord{id, x, y, z, radius, 0, type});
    }
    void PutEdge(int64_t parent, int64_t child)
    {
        m_db.PutRecord(Key(ProjectIO::SkeletonEdgeKey(parent, child)), ProjectIO::SkeletonEdgeRecord{parent, child});
    }
    // The stored vertex records by id.
    std::map<int64_t, ProjectIO::SkeletonVertexRecord> StoredVertices() const
    {
        std::vector<std::pair<std::string, ProjectIO::SkeletonVertexRecord>> records;
        m_db.GetAllRecords(Key(ProjectIO::Keys::kSkeletonVertices), records);
        std::map<int64_t, ProjectIO::SkeletonVertexRecord> byId;
        for (const auto& [key, record] : records)
            byId[record.id] = record;
        return byId;
    }
    // The stored edges as (parent, child).
    std::set<std::pair<int64_t, int64_t>> StoredEdges() const
    {
        std::vector<std::pair<std::string, ProjectIO::SkeletonEdgeRecord>> records;
        m_db.GetAllRecords(Key(ProjectIO::Keys::kSkeletonEdges), records);
        std::set<std::pair<int64_t, int64_t>> edges;
        for (const auto& [key, record] : records)
            edges.emplace(record.parentId, record.childId);
        return edges;
    }
    std::vector<int64_t> LoadedIds()
    {
        SWCManager manager;
        manager.InjectDB(m_db);
        return Ids(manager.GetGraph().vertices);
    }
    // Vertices 0 .. count - 1 at (id, 0, 0), joined as a chain when asked.
    void PutChain(int64_t first, int64_t count, bool joined = true)
    {
        for (int64_t id = first; id < first + count; ++id) {
            PutVertex(id, static_cast<double>(id), 0, 0, 1, 0);
            if (joined && id > first)
                PutEdge(id - 1, id);
        }
    }
    SB::Path File(const std::string& name) const { return m_dir.Path() / name; }

    LumivoxTest::TempDir m_dir;
    LumivoxTest::ScopedEnv m_homeRoot{"LUMIVOX_HOME_ROOT", (m_dir.Path() / "home").string()};
    ProjectIO::DBAccessor m_db;
};

} // namespace SkeletonTest
