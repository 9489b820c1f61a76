#version 430 core
// IntenVsDis: intensity against distance along the rays of the ray caster,
// one invocation per voxel of the drawn block on u_voxels.
//
// The caster box maps [-1, 1]^3 to project space, the data box centred on
// the origin with the extent u_objectDimensions; u_boxITransform is its
// inverse. Rays run along the box's y axis from +1 to -1 on a u_planeRes
// grid over x (columns) and z (rows), ray = column + u_planeRes.x * row;
// each ray has u_disIntervalCount intervals of equal depth, interval 0 at
// y = +1. A voxel inside the box (and the ROI box, and with u_useMask the
// mask id u_maskID) adds to the cell of its ray and interval, words
// ((ray * K + interval) * 3 + component), for every block alike (the cells
// gather the whole drawn volume):
//   0: its intensity times u_voxelWeight (the full-resolution voxels one
//      voxel of this block stands for),
//   1: the largest intensity met,
//   2: u_voxelWeight, so that 0 / 2 is the mean intensity.
// The intensity is 255 times the u_weights-weighted sum of the channels,
// rounded; a channel outside u_threshold_low ... u_threshold_high adds 0.
layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;

layout(std430, binding = 1) buffer Profiles {
    uint profiles[];
};

uniform int u_disIntervalCount;
uniform mat4 u_boxITransform;
uniform vec3 u_objectDimensions;
uniform vec2 u_planeRes;
uniform vec4 u_weights;
uniform uint u_voxelWeight;

void main()
{
    ivec3 size = textureSize(u_voxels, 0);
    ivec2 grid = ivec2(u_planeRes);
    int intervals = u_disIntervalCount;
    ivec3 voxel;
    vec3 roi;
    if (grid.x <= 0 || grid.y <= 0 || intervals <= 0 || !BlockVoxel(size, voxel, roi) || !InMeasuredMask(voxel, roi))
        return;
    vec3 data = mix(u_bbMin, u_bbMax, (vec3(voxel) + 0.5) / vec3(size));
    vec3 box = (u_boxITransform * vec4((data - 0.5) * u_objectDimensions, 1.0)).xyz;
    if (any(lessThan(box, vec3(-1.0))) || any(greaterThan(box, vec3(1.0))))
        return;

    vec4 value = texelFetch(u_voxels, voxel, 0);
    float sum = 0.0;
    for (int c = 0; c < 4; ++c)
        if (PassesThresholds(value[c], u_threshold_low[c], u_threshold_high[c]))
            sum += u_weights[c] * value[c];
    uint intensity = uint(clamp(sum, 0.0, 1.0) * 255.0 + 0.5);

    int column = min(int(floor((box.x + 1.0) * 0.5 * float(grid.x))), grid.x - 1);
    int row = min(int(floor((box.z + 1.0) * 0.5 * float(grid.y))), grid.y - 1);
    int interval = min(int(floor((1.0 - box.y) * 0.5 * float(intervals))), intervals - 1);
    uint cell = (uint(column + grid.x * row) * uint(intervals) + uint(interval)) * 3u;
    atomicAdd(profiles[cell], intensity * u_voxelWeight);
    atomicMax(profiles[cell + 1u], intensity);
    atomicAdd(profiles[cell + 2u], u_voxelWeight);
}
