#version 430 core
// Colocal: the colocalisation counters of one drawn block, one invocation
// per voxel of the block on u_voxels.
//
// A channel is on at a voxel when the render shows it there: its value lies
// within u_threshold_low ... u_threshold_high and u_intensity times its
// windowed value (u_window_low ... u_window_high) raised to u_contrast is
// above 0. Of the voxels inside the ROI box (u_roiITransform) that, with
// u_useMask, hold the mask id u_maskID (with u_overlapMask, its bit):
//   Counts[3 * u_listItem + 0] counts those where both u_chn1 and u_chn2 are on,
//   Counts[3 * u_listItem + 1] those where u_chn1 is on,
//   Counts[3 * u_listItem + 2] those where u_chn2 is on,
// so the first over the second is the share of the first channel's volume
// that the second covers, and the first over the third the reverse.
layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;

layout(std430, binding = 2) buffer Counts {
    uint counts[];
};

uniform int u_chn1;
uniform int u_chn2;

bool On(vec4 value, int c)
{
    return c >= 0 && c <= 3 && PassesThresholds(value[c], u_threshold_low[c], u_threshold_high[c]) &&
           Brightness(value[c], u_intensity[c], u_contrast[c], u_window_low[c], u_window_high[c]) > 0.0;
}

void main()
{
    ivec3 voxel;
    vec3 roi;
    if (!BlockVoxel(textureSize(u_voxels, 0), voxel, roi) || !InMeasuredMask(voxel, roi))
        return;

    vec4 value = texelFetch(u_voxels, voxel, 0);
    bool first = On(value, u_chn1);
    bool second = On(value, u_chn2);
    uint base = 3u * uint(u_listItem);
    if (first && second)
        atomicAdd(counts[base], 1u);
    if (first)
        atomicAdd(counts[base + 1u], 1u);
    if (second)
        atomicAdd(counts[base + 2u], 1u);
}
