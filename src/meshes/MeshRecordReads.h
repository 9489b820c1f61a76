// The checked readers of the mesh record families of a project database
// (projectstore/KeyFamilies.h): every value is checked against its stored
// shape before it is decoded, so that a short, over-long or inconsistent
// value (a damaged or hostile project) never reaches the serialisation's
// "IO Error" assertion nor allocates for a count its bytes cannot hold. Such
// a value gives one warning naming its key and reads as the caller's
// default; the get-all readers skip it. An absent key gives the default, an
// absent family an empty list.
//
// The writers are DBAccessor::PutRecord of the same record types.
//
// Plain functions over the caller's accessor; safe on any thread as far as
// the database is (each read is one store read or one walk of a prefix).
#pragma once

#include "projectstore/KeyFamilies.h"

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include <string>
#include <utility>
#include <vector>

namespace ProjectIO {
class DBAccessor;
}

namespace Meshes {

// Whole keys (experiment included), used as given.

// The mesh record under `key`, told apart from an absent one: true when it
// is there, decodes and is not the absent form (index size -1). False with
// `problem` set otherwise ("there is no such mesh", "its stored record is
// damaged (N bytes)", "its stored record holds no geometry"); nothing is
// logged.
bool ReadMeshRecord(const ProjectIO::DBAccessor& db, const std::string& key, ProjectIO::MeshRecord& record,
                    std::string& problem);
ProjectIO::MeshRecord GetMeshRecord(const ProjectIO::DBAccessor& db, const std::string& key,
                                    const ProjectIO::MeshRecord& defaultValue = ProjectIO::MeshRecord());
ProjectIO::MeshMaterialRecord GetMaterialRecord(
    const ProjectIO::DBAccessor& db, const std::string& key,
    const ProjectIO::MeshMaterialRecord& defaultValue = ProjectIO::MeshMaterialRecord());
float GetFloat(const ProjectIO::DBAccessor& db, const std::string& key, float defaultValue);
glm::mat4 GetMat4(const ProjectIO::DBAccessor& db, const std::string& key, const glm::mat4& defaultValue);
std::vector<std::string> GetStringList(const ProjectIO::DBAccessor& db, const std::string& key,
                                       const std::vector<std::string>& defaultValue = {});

// Every (whole key, value) under a whole-key prefix, in key order; `values`
// is emptied first. False when no database is open.
bool GetAllMeshRecords(const ProjectIO::DBAccessor& db, const std::string& prefix,
                       std::vector<std::pair<std::string, ProjectIO::MeshRecord>>& values);
bool GetAllBoxes(const ProjectIO::DBAccessor& db, const std::string& prefix,
                 std::vector<std::pair<std::string, ProjectIO::BoundingBoxRecord>>& values);
bool GetAllMeshSizes(const ProjectIO::DBAccessor& db, const std::string& prefix,
                     std::vector<std::pair<std::string, ProjectIO::MeshSizeRecord>>& values);
bool GetAllVec3(const ProjectIO::DBAccessor& db, const std::string& prefix,
                std::vector<std::pair<std::string, glm::vec3>>& values);

} // namespace Meshes
