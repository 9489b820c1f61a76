// LinearOctree: node numbering of a complete octree stored as a linear array,
// and the same-level neighbour of a node towards +x, +y, +z and their
// diagonals. The meshing run walks the project's block octree with it to find
// the blocks whose voxels border a block on its far sides.
//
// Numbering: the root is node 0; the children of node n are 8n + 1 + c with
// child index c = xBit + 2 yBit + 4 zBit (a bit is 1 for the upper half along
// that axis). Node -1 means none.
//
// Thread safety: stateless; any thread.
#pragma once

namespace LinearOctree {

// Direction codes of Neighbour (and of MarchingCubes::BorderSlab).
enum Direction : int {
    kPlusX = 0,
    kPlusY = 1,
    kPlusZ = 2,
    kPlusXY = 3,
    kPlusXZ = 4,
    kPlusYZ = 5,
    kPlusXYZ = 6,
};

// The node of the same level adjacent to `node` in `direction`, or -1 when
// the node lies on the far side of the tree in that direction. Node 0 (and
// any node <= 0) and a direction outside 0..6 give -1.
int Neighbour(int node, int direction);

// One routine per direction; each answers -1 for a node <= 0.
int NeighbourX(int node);
int NeighbourY(int node);
int NeighbourZ(int node);
int NeighbourXY(int node);
int NeighbourXZ(int node);
int NeighbourYZ(int node);
int NeighbourXYZ(int node);

} // namespace LinearOctree
