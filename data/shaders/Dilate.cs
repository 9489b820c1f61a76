#version 430 core
// Dilate: one step of growing the current mask, one invocation per mask
// voxel. A cycle runs three dispatches on three frames:
// - u_dilate 0 copies image 0 into image 1: first the mask (image 0) into
//   the scratch (image 1), then, after the growth, the scratch (image 0)
//   back into the mask (image 1);
// - u_dilate 1 grows: image 1 is the mask, read; image 0 the scratch, which
//   already holds the mask's copy and receives the new voxels. A voxel that
//   holds no id takes the id of a face neighbour in the mask (the lowest id
//   where several touch it) when its data value on channel u_channel lies
//   within u_thresholds. The neighbourhood is the six face neighbours; the
//   bits of u_dirLock take axes out of it (bit 0 x, bit 1 y, bit 2 z), so 4
//   grows within the slices of constant z. A non-zero u_maskID grows only
//   that value; with u_hasCountLimit a value stops growing once Counts
//   holds u_countLimit voxels or more for it.
// The data of one drawn block lies on u_voxels and covers u_bbMin ...
// u_bbMax of the data box; u_roiTransform maps the mask's unit cube into the
// data box. A voxel outside the block is left to the dispatches of the
// other blocks.
layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;

layout(r16ui, binding = 0) uniform uimage3D u_image0;
layout(r16ui, binding = 1) uniform uimage3D u_image1;
layout(std430, binding = 4) buffer Counts {
    int counts[];
};
layout(binding = 2) uniform sampler3D u_voxels;

uniform int u_dilate;
uniform ivec3 u_maxCoords;
uniform uint u_countLimit;
uniform int u_hasCountLimit;
uniform mat4 u_roiTransform;
uniform vec3 u_bbMin;
uniform vec3 u_bbMax;
uniform vec2 u_thresholds;
uniform int u_channel;
uniform uint u_maskID;
uniform int u_dirLock;

bool MayGrow(uint value)
{
    if (value == 0u || (u_maskID != 0u && value != u_maskID))
        return false;
    return u_hasCountLimit == 0 || uint(max(counts[value], 0)) < u_countLimit;
}

void main()
{
    ivec3 voxel = ivec3(gl_GlobalInvocationID);
    if (any(greaterThan(voxel, u_maxCoords)))
        return;
    if (u_dilate == 0) {
        imageStore(u_image1, voxel, imageLoad(u_image0, voxel));
        return;
    }
    if (imageLoad(u_image1, voxel).r != 0u)
        return;

    vec3 unit = (vec3(voxel) + 0.5) / vec3(u_maxCoords + 1);
    vec3 data = (u_roiTransform * vec4(unit, 1.0)).xyz;
    if (any(lessThan(data, u_bbMin)) || any(greaterThan(data, u_bbMax)))
        return;
    vec3 span = max(u_bbMax - u_bbMin, vec3(1e-9));
    float value = texture(u_voxels, (data - u_bbMin) / span)[clamp(u_channel, 0, 3)];
    if (value < u_thresholds.x || value > u_thresholds.y)
        return;

    uint grown = 0u;
    for (int axis = 0; axis < 3; ++axis) {
        if ((u_dirLock & (1 << axis)) != 0)
            continue;
        for (int side = -1; side <= 1; side += 2) {
            ivec3 neighbour = voxel;
            neighbour[axis] += side;
            if (neighbour[axis] < 0 || neighbour[axis] > u_maxCoords[axis])
                continue;
            uint id = imageLoad(u_image1, neighbour).r;
            if (MayGrow(id) && (grown == 0u || id < grown))
                grown = id;
        }
    }
    if (grown != 0u)
        imageStore(u_image0, voxel, uvec4(grown));
}
