// The skeleton graph types: vertices (points with a radius and an SWC
// structure type), edges between vertex ids, and the graph that readers,
// writers and the skeleton manager exchange whole.
//
// Plain values with no sharing and no locks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace SWCP {

struct Vertex {
    int64_t id = 0;
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    float radius = 0.0f;
    int32_t type = 0;     // SWC structure type; names come from the setting "swcTypes"
    bool visited = false; // proofreading flag

    Vertex() = default;
    Vertex(int64_t id_, int32_t type_, double x_, double y_, double z_, float radius_)
        : id(id_), x(x_), y(y_), z(z_), radius(radius_), type(type_)
    {
    }
};

// Stored with a direction (the parent is the vertex traced from, or the SWC
// parent); walks and drawing treat edges as undirected.
struct Edge {
    int64_t idParent = 0;
    int64_t idChild = 0;
};

struct Graph {
    std::vector<int64_t> rootIDs;
    std::vector<Vertex> vertices;
    std::vector<Edge> edges;
    std::vector<std::string> meta; // comment lines of an SWC file, without their "#"
};

} // namespace SWCP
