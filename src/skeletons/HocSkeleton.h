// NEURON .hoc morphologies: the reader that turns section lists, connect
// statements and pt3dadd points into a skeleton graph, and the export model
// that cuts a skeleton into unbranched sections of one type each and writes
// them as such a file.
//
// Plain values owned by their caller; no sharing, no locks.
#pragma once

#include "projectstore/SWCGraph.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Skeletons {

// A run of points of one type; `parent` is an index into the owner's section
// store (-1 for none).
struct HocSection {
    int32_t index = 0; // the number in "sections[n]"
    int32_t type = 0;
    // Export: the points written. Import: the vertices this section adds.
    std::vector<SWCP::Vertex> points;
    int64_t parent = -1;
    bool atParentStart = false; // hangs at the parent's first point, not its last
    // Import: the vertex of every point written, in order; a point that
    // repeats a vertex (the point a section hangs at) names that vertex.
    std::vector<int64_t> chain;
};

// The name of a type's section list: the letters of the type name, every
// other character dropped ("basal dendrite" gives "basaldendrite"), or
// "Unknown" when none is left. Such a name is a NEURON identifier and reads
// back whole through the list statement, which takes only letters.
std::string HocListName(const std::string& typeName);

class HocReader {
public:
    // `types`: type name to id (from "swcTypes"), compared with the list
    // names of the files after HocListName; names met in the files that it
    // lacks are added with new ids.
    explicit HocReader(const std::map<std::string, int32_t>& types);

    // Reads every file into sections (the last section read first). A file
    // whose every point names its row ("// SWC ID = n", as the export writes
    // them) gets the vertex ids of those rows, each tree of sections above
    // the ids of the trees before it, and a point naming a row already read
    // in its tree is that vertex; so the first row, the root the export
    // started from, has the smallest id. Points of other files are numbered
    // in reading order, and a section's first point that repeats the point
    // it hangs at is that point. Ids of later files follow those of earlier
    // ones. False, with the file, line and reason in `error`, when a file
    // cannot be read, holds no point or a number cannot be converted.
    bool ReadHocSkeleton(const std::vector<std::string>& paths, std::string& error);

    // The vertices of the sections in order, each section's points joined in
    // a chain and its first point to the point it hangs at; an edge is made
    // once, and never from a vertex to itself.
    void BuildGraph(SWCP::Graph& graph) const;

    // Sections in list order (indices into the store).
    const std::vector<int64_t>& GetSectionList() const { return m_list; }
    const std::vector<HocSection>& GetSections() const { return m_store; }
    // List name (see HocListName) to type id.
    const std::map<std::string, int32_t>& GetTypes() const { return m_types; }

private:
    struct ParsedPoint {
        SWCP::Vertex vertex;
        int64_t row = 0; // its "SWC ID", 0 without
    };
    struct ParsedSection {
        int32_t index = 0;
        int32_t type = 0;
        int64_t parent = -1; // among the file's sections
        bool atParentStart = false;
        std::vector<ParsedPoint> points;
    };
    bool ParseFile(const std::string& path, std::vector<ParsedSection>& sections, std::string& error);
    bool NumberByRows(const std::vector<ParsedSection>& parsed, size_t first, int64_t& nextId);
    void NumberInOrder(const std::vector<ParsedSection>& parsed, size_t first, int64_t& nextId);
    // The vertex a section hangs at: its parent's first or last point, or,
    // for a parent without points, the nearest section above that has
    // them; null for none.
    const int64_t* JointOf(const HocSection& section) const;
    int32_t TypeOfList(const std::string& name);

    std::map<std::string, int32_t> m_types;
    std::vector<HocSection> m_store;
    std::vector<int64_t> m_list;
};

// The sections of a skeleton for export.
struct HocExportModel {
    SWCP::Graph graph;                           // positions already in the caller's frame
    std::map<int32_t, std::string> typeNames;    // id to name
    std::map<int64_t, std::vector<int64_t>> adjacency; // id to ascending neighbour ids
    std::vector<int64_t> roots;                  // where the walk of each component starts
    std::vector<HocSection> store;               // every section started
    std::vector<int64_t> sections;               // the sections kept, in order
};

// Builds the model of `graph` and cuts it into sections (BuildHocSections).
// Each component is walked depth first from its root (the first of `roots`
// in it, else its first vertex), neighbours in ascending id, as the SWC
// export numbers its rows, so the root section holds the root (a soma) and
// is the one without a parent. A section runs from where it hangs to the
// next branch point (its last point), tip or vertex of another type; each
// further section starts with the point it hangs at. The root's section
// goes on into a neighbour of the root's type, the root's other neighbours
// hang at its start ("(0)"); a root without a neighbour of its type is a
// section of its point twice (no length), so that only a vertex without
// edges is a section of one point. An edge that closes a ring is a section
// of its own from the later vertex of the walk, which ends its section, to
// the earlier one; NEURON joins it at that first end only.
HocExportModel ExportHocSkeleton(const SWCP::Graph& graph, const std::map<int32_t, std::string>& typeNames,
                                 const std::vector<int64_t>& roots = {});
void BuildHocSections(HocExportModel& model);
// The whole .hoc text ("\r\n" line ends). `pointNumbers` maps a vertex id to
// its row in its component's SWC export.
std::string WriteHocText(const HocExportModel& model, const std::string& projectName,
                         const std::map<int64_t, int64_t>& pointNumbers);

} // namespace Skeletons
