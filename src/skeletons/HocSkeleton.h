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
    std::vector<SWCP::Vertex> points;
    int64_t parent = -1;
    bool atParentStart = false; // hangs at the parent's first point, not its last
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

    // Reads every file into sections (the last section read first). Points
    // are numbered down to 0 in reading order across all files (the first
    // point read has the largest id). A section's first point that repeats
    // the last point of its parent section is that point, not a new one. False, with the file, line and reason in `error`,
    // when a file cannot be read or a number cannot be converted.
    bool ReadHocSkeleton(const std::vector<std::string>& paths, std::string& error);

    // The vertices of the sections in order, each section's points joined in
    // a chain and its first point to the last point of its parent section.
    void BuildGraph(SWCP::Graph& graph) const;

    // Sections in list order (indices into the store).
    const std::vector<int64_t>& GetSectionList() const { return m_list; }
    const std::vector<HocSection>& GetSections() const { return m_store; }
    // List name (see HocListName) to type id.
    const std::map<std::string, int32_t>& GetTypes() const { return m_types; }

private:
    bool ReadFile(const std::string& path, int64_t& nextPoint, std::string& error);
    // The last point of a section, or of the nearest section above it that
    // has points; null for none (-1 included).
    const SWCP::Vertex* LastPoint(int64_t section) const;
    // The point a section hangs at: its parent's first or last point.
    const SWCP::Vertex* JointOf(const HocSection& section) const;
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
    std::vector<int64_t> leaves;                 // ids with exactly one neighbour, ascending
    std::vector<HocSection> store;               // every section started
    std::vector<int64_t> sections;               // the sections kept, in order
};

// Builds the model of `graph` and cuts it into sections (BuildHocSections):
// walks start at the tips, largest id first; a section runs to the next
// branch point (its last point) or tip, and a vertex of another type than
// the section starts a new section below it. Every section below another
// starts with the point it hangs at: its parent's last point, or, for the
// first section of a walk that starts beside tips of another type (written
// "(0)" in its connect line), its first. A vertex without edges is a
// section of one point; a ring is walked from its largest id. An edge that
// closes a ring is left out.
HocExportModel ExportHocSkeleton(const SWCP::Graph& graph, const std::map<int32_t, std::string>& typeNames);
void BuildHocSections(HocExportModel& model);
// The whole .hoc text ("\r\n" line ends). `pointNumbers` maps a vertex id to
// its row in its component's SWC export.
std::string WriteHocText(const HocExportModel& model, const std::string& projectName,
                         const std::map<int64_t, int64_t>& pointNumbers);

} // namespace Skeletons
