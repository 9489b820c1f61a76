// SWC text without a project: SWCP::Parser reads the seven-column records
// (id, type, x, y, z, radius, parent) and the "#" comment lines into an
// SWCP::Graph, and SWCP::Generator writes a graph back as such text. Neither
// converts coordinates, renumbers ids or touches a database; the project's
// own skeleton import and export keep their own text handling.
//
// Both report failures as false plus a line in their error text, which
// collects the messages of every call on the object and is never emptied.
// Neither throws. Numbers are read and written with a decimal point whatever
// the process locale.
//
// Each object is used by one thread at a time; distinct objects are
// independent.
#pragma once

#include "projectstore/SWCGraph.h"

#include <cstdint>
#include <iosfwd>
#include <sstream>
#include <string>

namespace SWCP {

class Parser {
public:
    // Reads the whole file (binary) and parses it. A file that cannot be
    // opened leaves `graph` untouched.
    bool ReadSWCFromFile(const char* path, Graph& graph);
    // Reads the stream to its end; the text ends at its first NUL.
    bool ReadSWC(std::istream& input, Graph& graph);
    // Parses NUL-terminated text. The graph is emptied first; a read that
    // stops at a fault keeps what was read before it.
    bool ReadSWC(const char* text, Graph& graph);

    // Every message appended so far, the oldest first.
    std::string GetErrorMessage() const { return m_errors.str(); }

private:
    bool ParseLine(Graph& graph);
    // One field each: white space (line ends included) before the number is
    // skipped; false, with the position unmoved, when nothing converts.
    bool ReadInt64(int64_t& value);
    bool ReadDouble(double& value);
    void SkipBlanks();
    void SkipWhiteSpace();
    void Fail(const char* message);

    const char* m_position = nullptr;
    int32_t m_line = 1;
    std::ostringstream m_errors;
};

class Generator {
public:
    // Writes into the file (created or truncated).
    bool WriteToFile(const char* path, const Graph& graph);
    // One " id type x y z radius parent" row per vertex, in the order of
    // `vertices`, after the comment lines. Parents come from the edges,
    // whichever way they point; a cycle is reported ("Loop detected!") and
    // the result is still true.
    bool Write(std::ostream& output, const Graph& graph);
    // Replaces `text` with the SWC text.
    bool Write(std::string& text, const Graph& graph);

    std::string GetErrorMessage() const { return m_errors.str(); }

private:
    std::ostringstream m_errors;
};

} // namespace SWCP
