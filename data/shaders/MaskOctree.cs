#version 430 core
// MaskOctree: the edits of one octree block's mask block (image 0), one
// invocation per mask voxel.
//
// u_sampleMode 0, the brush of block-mask mode: as the current mask's edits
// (Carve), for a mask block that covers the block box u_bbMin ... u_bbMax
// of the data box (both normalised to it). Clear (u_clear 1) takes the
// value u_maskID out of every voxel; the brush paints u_maskID, or erases
// it (every id when u_eraseCurrent is 0), only in voxels inside the ROI box
// u_roibbMin ... u_roibbMax; a probe (u_probe 1) counts the ids inside the
// brush in ProbeCounts and paints nothing; u_idPair (x, y), both non-zero,
// relabels id y as id x, and that pass (the rerun of a pair probe) paints
// nothing either. With u_overlap, id n is bit n - 1 and u_maskID is
// already that bit.
//
// u_sampleMode 1, the rebuild of a parent from its children: the children
// of the parent lie on units 0 ... u_treeK - 1 (u_mask0 ... u_mask7); child
// i covers the parent's octant i (bit 0: upper half in x, bit 1: in y,
// bit 2: in z; a quadtree does not split z). Only the octants of children
// whose bit is set in u_bitMask are rewritten; the others keep what they
// hold. A parent voxel takes the most frequent non-zero value among the 2 x
// 2 x 2 (quadtree: 2 x 2 x 1) child voxels it covers, the lower value on a
// tie, and 0 only where all of them are 0, so thin masks stay visible at
// coarse levels.
layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;

layout(r16ui, binding = 0) uniform uimage3D u_maskImage;

uniform uint u_sampleMode;
uniform int u_overlap;
uniform int u_clear;
uniform uint u_maskID;
uniform vec3 u_bbMin;
uniform vec3 u_bbMax;
uniform vec3 u_roibbMin;
uniform vec3 u_roibbMax;
uniform vec3 u_position;
uniform vec3 u_scale;
uniform float u_radius;
uniform int u_erase;
uniform int u_eraseCurrent;
uniform mat4 u_iCubeRotation;
uniform int u_probe;
uniform uvec2 u_idPair;

uniform uint u_bitMask;
uniform int u_treeK;
uniform sampler3D u_mask0;
uniform sampler3D u_mask1;
uniform sampler3D u_mask2;
uniform sampler3D u_mask3;
uniform sampler3D u_mask4;
uniform sampler3D u_mask5;
uniform sampler3D u_mask6;
uniform sampler3D u_mask7;

void Edit(ivec3 voxel, ivec3 size)
{
    bool overlap = u_overlap != 0;
    vec3 data = mix(u_bbMin, u_bbMax, (vec3(voxel) + 0.5) / vec3(size));
    bool inside = InsideBrush(data, u_position, u_scale, u_radius, u_iCubeRotation);
    bool inRoi = all(greaterThanEqual(data, u_roibbMin)) && all(lessThanEqual(data, u_roibbMax));
    bool pairing = u_idPair.x != 0u && u_idPair.y != 0u;
    uint old = imageLoad(u_maskImage, voxel).r;
    uint value = old;
    if (u_clear != 0)
        value = Cleared(old, u_maskID, overlap);
    else if (u_probe == 0 && !pairing && inside && inRoi)
        value = Stroked(old, u_maskID, u_erase != 0, u_eraseCurrent != 0, overlap);
    value = Relabel(value, u_idPair, overlap) & 0xFFFFu;
    if (u_probe != 0 && inside)
        CountIds(old, overlap);
    if (value != old)
        imageStore(u_maskImage, voxel, uvec4(value));
}

uint ChildValue(int child, ivec3 p)
{
    float v = 0.0;
    switch (child) {
    case 0: v = texelFetch(u_mask0, p, 0).r; break;
    case 1: v = texelFetch(u_mask1, p, 0).r; break;
    case 2: v = texelFetch(u_mask2, p, 0).r; break;
    case 3: v = texelFetch(u_mask3, p, 0).r; break;
    case 4: v = texelFetch(u_mask4, p, 0).r; break;
    case 5: v = texelFetch(u_mask5, p, 0).r; break;
    case 6: v = texelFetch(u_mask6, p, 0).r; break;
    default: v = texelFetch(u_mask7, p, 0).r; break;
    }
    return uint(v * 65535.0 + 0.5);
}

void Rebuild(ivec3 voxel, ivec3 size)
{
    bool octree = u_treeK == 8;
    ivec3 halfSize = size / 2;
    ivec3 upper = ivec3(greaterThanEqual(voxel, halfSize));
    if (!octree)
        upper.z = 0;
    int child = upper.x | (upper.y << 1) | (upper.z << 2);
    if (child >= u_treeK || (u_bitMask & (1u << uint(child))) == 0u)
        return;
    ivec3 origin = (voxel - upper * halfSize) * ivec3(2, 2, octree ? 2 : 1);
    if (!octree)
        origin.z = voxel.z;
    int depth = octree ? 2 : 1;
    uint values[8];
    int count = 0;
    for (int z = 0; z < depth; ++z)
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x)
                values[count++] = ChildValue(child, origin + ivec3(x, y, z));
    uint best = 0u;
    int bestCount = 0;
    for (int i = 0; i < count; ++i) {
        if (values[i] == 0u)
            continue;
        int n = 0;
        for (int j = 0; j < count; ++j)
            n += values[j] == values[i] ? 1 : 0;
        if (n > bestCount || (n == bestCount && values[i] < best)) {
            best = values[i];
            bestCount = n;
        }
    }
    imageStore(u_maskImage, voxel, uvec4(best));
}

void main()
{
    ivec3 size = imageSize(u_maskImage);
    ivec3 voxel = ivec3(gl_GlobalInvocationID);
    if (any(greaterThanEqual(voxel, size)))
        return;
    if (u_sampleMode == 1u)
        Rebuild(voxel, size);
    else
        Edit(voxel, size);
}
