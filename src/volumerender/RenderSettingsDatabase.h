// Small readers and writers of display settings in a project database:
// experiment strings and the anchor and vector lists that the render
// settings (and the saved cut planes of a display preset) keep there.
//
// Record names are joined to the current experiment as "<experiment>::<name>";
// the list functions take complete keys. A key longer than the database
// allows is refused with a logged error (nothing read or written), never
// shortened. A stored list whose count the bytes cannot hold is reported
// (logged) and read as an empty list.
//
// Thread safety: as the accessor's (one thread at a time per database use).
#pragma once

#include "projectstore/DBAccessor.h"

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <string>
#include <utility>
#include <vector>

// The string under "<experiment>::<name>", or `defaultValue` when the key is
// missing (or cannot be formed).
void ReadExperimentValue(const ProjectIO::DBAccessor& db, std::string& value, const std::string& name,
                         const std::string& defaultValue);

// The (float, float) list under `key`: int32 count, then two float32 per
// element. A copy of `defaultList` when the key is missing.
void ReadFloatPairListFromProject(const ProjectIO::DBAccessor& db, std::vector<std::pair<float, float>>& list,
                                  const std::string& key, const std::vector<std::pair<float, float>>& defaultList);

// The (float, vec3) list under `key`: int32 count, then four float32 per
// element. A copy of `defaultList` when the key is missing.
void ReadFloatVec3PairListFromProject(const ProjectIO::DBAccessor& db,
                                      std::vector<std::pair<float, glm::vec3>>& list, const std::string& key,
                                      const std::vector<std::pair<float, glm::vec3>>& defaultList);

void WriteFloatPairListToProject(ProjectIO::DBAccessor& db, const std::string& key,
                                 const std::vector<std::pair<float, float>>& list);

// int32 count, then four float32 per element. (float, vec3) lists are stored
// this way too, the float as each element's x.
void WriteVec4ListToProject(ProjectIO::DBAccessor& db, const std::string& key, const std::vector<glm::vec4>& list);
