// The octree geometry of a meshing run: border slabs, child boxes, the node
// enclosing the region, the region within a node and box overlap.
#include "meshes/MarchingCubes.h"

#include "foundation/Assert.h"
#include "foundation/ConfigManager.h"

#include <algorithm>

namespace MarchingCubes {

// Gives the slab's extent (x, y, z) followed by its offset (x, y, z). Directions 0 to 2 are the
// faces just past the block's high sides, 3 to 5 the edges between two of them, 6 the corner. For
// a 32-cubed block, direction 3 gives {1, 1, 32, 32, 32, 0}: a one-voxel column at x = y = 32.
// Another direction gives an empty extent.
std::array<int, 6> BorderSlab(const glm::ivec3& blockSize, int direction)
{
    const int w = blockSize.x, h = blockSize.y, d = blockSize.z;
    switch (direction) {
    case 0: return {1, h, d, w, 0, 0};
    case 1: return {w, 1, d, 0, h, 0};
    case 2: return {w, h, 1, 0, 0, d};
    case 3: return {1, 1, d, w, h, 0};
    case 4: return {1, h, 1, w, 0, d};
    case 5: return {w, 1, 1, 0, h, d};
    case 6: return {1, 1, 1, w, h, d};
    default: return {0, 0, 0, 0, 0, 0};
    }
}

// Bit `axis` of the child number picks the upper half on that axis. Child 5 (binary 101) of the
// unit box is {0.5, 0, 0.5, 1, 0.5, 1}.
Box ChildBox(const Box& box, int child)
{
    if (child < 0 || child > 7) {
        VXASSERT(false, "MarchingCubes::ChildBox: child %d outside 0..7", child);
        return box;
    }
    Box result = box;
    for (int axis = 0; axis < 3; ++axis) {
        const float mid = (box[axis] + box[axis + 3]) / 2.0f;
        if ((child >> axis) & 1)
            result[axis] = mid;
        else
            result[axis + 3] = mid;
    }
    return result;
}

// Descends from the unit box while one child holds the whole region. A region of 0.6 to 0.7 on
// each axis goes to child 7 (index 8 * 0 + 1 + 7 = 8), then to child 0 (index 65, depth 2), and
// stops there because 0.625 splits it.
Box FindEnclosingNode(const Box& roiBox, int maxLevels, int& nodeIndex, int& depth)
{
    Box current{0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f};
    nodeIndex = 0;
    depth = 0;
    for (int level = 0; level < maxLevels; ++level) {
        bool found = false;
        for (int c = 0; c < 8 && !found; ++c) {
            const Box child = ChildBox(current, c);
            bool contains = true;
            for (int axis = 0; axis < 3; ++axis)
                contains = contains && child[axis] <= roiBox[axis] && child[axis + 3] >= roiBox[axis + 3];
            if (contains) {
                nodeIndex = 8 * nodeIndex + 1 + c;
                depth = level + 1;
                current = child;
                found = true;
            }
        }
        if (!found)
            break;
    }
    return current;
}

// Expresses the region in the node's own 0..1 coordinates. For a node at 0.5 of size 0.25, a
// region of 0.6 to 0.9 gives 0.4 and 1.6, clamped to 1. Only the minimum face is then flagged, as
// 0.9 lies outside the node.
Box RasterSubBox(const Box& roiBox, const glm::vec3& nodeMin, float nodeSize, FaceFlags& faceFlags)
{
    const bool watertight = ConfigManager::GetBoolVariable("watertight");
    Box sub{};
    for (int axis = 0; axis < 3; ++axis) {
        const float low = nodeMin[axis];
        const float high = low + nodeSize;
        const float roiMin = roiBox[axis], roiMax = roiBox[axis + 3];
        faceFlags[axis] = watertight && low <= roiMin && roiMin <= high;
        faceFlags[axis + 3] = watertight && low <= roiMax && roiMax <= high;
        sub[axis] = std::min(std::max((roiMin - low) / nodeSize, 0.0f), 1.0f);
        sub[axis + 3] = std::min(std::max((roiMax - low) / nodeSize, 0.0f), 1.0f);
    }
    return sub;
}

// Bounds are inclusive: boxes that merely touch count as overlapping.
bool BoxesOverlap(const Box& a, const Box& b)
{
    for (int axis = 0; axis < 3; ++axis)
        if (a[axis] > b[axis + 3] || a[axis + 3] < b[axis])
            return false;
    return true;
}

} // namespace MarchingCubes
