// MeshTag: one tag, a label shared by several surface meshes, with the
// review state that the mesh review tools give it. Held by shared pointer in
// the mesh manager's tag map; a plain value otherwise.
#pragma once

#include <cstdint>
#include <string>

struct MeshTag {
    std::string name;
    int32_t grade = 0;       // 0 unreviewed, 1 good, 2 bad
    float reviewTime = 0.0f;
};
