// What the point traces need of the project that draws them, named here so
// that the annotations library never includes the projects' headers: its
// current frame and its number of frames, both -1 where the project has no
// frames (it is not a volume project).
//
// Thread safety: a plain value.
#pragma once

#include <cstdint>

struct PointTraceFrames {
    int32_t current = -1;
    int32_t count = -1;
};
