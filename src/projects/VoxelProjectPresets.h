// Small readers and writers of a volume project's own records in its project
// database (cut planes, channel colour ids, scatter-plot axes). Record names
// are joined to the current experiment as "<experiment>::<name>"; a key too
// long for the database is refused with a logged error (nothing read or
// written). Values are stored raw, little-endian.
//
// Thread safety: as the accessor's (one thread at a time per database use).
#pragma once

#include "projectstore/DBAccessor.h"

#include <glm/vec4.hpp>

#include <cstdint>
#include <string>
#include <vector>

// The list under "<experiment>::<name>" (int32 count, four float32 per
// element), or a copy of `defaultList` when the key is missing.
void ReadVec4ListFromExperiment(const ProjectIO::DBAccessor& db, std::vector<glm::vec4>& list,
                                const std::string& name, const std::vector<glm::vec4>& defaultList);
// Writes int32 count, then the values, under "<experiment>::<name>".
void WriteIntListToExperiment(ProjectIO::DBAccessor& db, const std::string& name,
                              const std::vector<int32_t>& list);
// Writes the 16 bytes of four int32 (no count) under the full key `key`.
void WriteIVec4ToProject(ProjectIO::DBAccessor& db, const std::string& key, const glm::ivec4& value);
