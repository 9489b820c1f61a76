#include "meshes/LinearOctree.h"

namespace LinearOctree {

namespace {

// Axis bits of the child index (x = 1, y = 2, z = 4); a direction is a set of
// axes, and its bit set is also the sibling offset that moves a child across.
constexpr int kDirectionAxes[7] = {1, 2, 4, 3, 5, 6, 7};

int NeighbourAcross(int node, int axes)
{
    if (node <= 0)
        return -1;
    const int child = (node - 1) % 8;
    const int parent = (node - 1) / 8;
    // Axes on which the node already is the upper half: the step leaves the
    // parent there, so the parent's neighbour along those axes holds it.
    const int carried = child & axes;
    if (carried == 0)
        return node + axes;
    int parentNeighbour = -1;
    switch (carried) {
    case 1: parentNeighbour = NeighbourX(parent); break;
    case 2: parentNeighbour = NeighbourY(parent); break;
    case 4: parentNeighbour = NeighbourZ(parent); break;
    case 3: parentNeighbour = NeighbourXY(parent); break;
    case 5: parentNeighbour = NeighbourXZ(parent); break;
    case 6: parentNeighbour = NeighbourYZ(parent); break;
    default: parentNeighbour = NeighbourXYZ(parent); break;
    }
    if (parentNeighbour == -1)
        return -1;
    return 8 * parentNeighbour + 1 + (child ^ axes);
}

} // namespace

int Neighbour(int node, int direction)
{
    switch (direction) {
    case kPlusX: return NeighbourX(node);
    case kPlusY: return NeighbourY(node);
    case kPlusZ: return NeighbourZ(node);
    case kPlusXY: return NeighbourXY(node);
    case kPlusXZ: return NeighbourXZ(node);
    case kPlusYZ: return NeighbourYZ(node);
    case kPlusXYZ: return NeighbourXYZ(node);
    default: return -1;
    }
}

int NeighbourX(int node) { return NeighbourAcross(node, kDirectionAxes[kPlusX]); }
int NeighbourY(int node) { return NeighbourAcross(node, kDirectionAxes[kPlusY]); }
int NeighbourZ(int node) { return NeighbourAcross(node, kDirectionAxes[kPlusZ]); }
int NeighbourXY(int node) { return NeighbourAcross(node, kDirectionAxes[kPlusXY]); }
int NeighbourXZ(int node) { return NeighbourAcross(node, kDirectionAxes[kPlusXZ]); }
int NeighbourYZ(int node) { return NeighbourAcross(node, kDirectionAxes[kPlusYZ]); }
int NeighbourXYZ(int node) { return NeighbourAcross(node, kDirectionAxes[kPlusXYZ]); }

} // namespace LinearOctree
