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
layout(binding = 0) uniform sampler3D u_voxels;
layout(binding = 6) uniform sampler3D u_mask;

uniform int u_listItem;
uniform int u_chn1;
uniform int u_chn2;
uniform vec3 u_bbMin;
uniform vec3 u_bbMax;
uniform mat4 u_roiITransform;
uniform int u_useMask;
uniform uint u_maskID;
uniform float u_maskType;
uniform int u_overlapMask;
uniform vec4 u_intensity;
uniform vec4 u_contrast;
uniform vec4 u_threshold_low;
uniform vec4 u_threshold_high;
uniform vec4 u_window_low;
uniform vec4 u_window_high;

bool HoldsMaskID(ivec3 voxel, vec3 roi)
{
    uint value;
    if (u_maskType > 0.5) {
        if (any(greaterThanEqual(voxel, textureSize(u_mask, 0))))
            return false;
        value = uint(texelFetch(u_mask, voxel, 0).r * 65535.0 + 0.5);
    } else {
        value = uint(textureLod(u_mask, roi, 0.0).r * 65535.0 + 0.5);
    }
    if (u_overlapMask == 0)
        return value == u_maskID;
    return u_maskID >= 1u && u_maskID <= 16u && (value & (1u << (u_maskID - 1u))) != 0u;
}

bool On(vec4 value, int c)
{
    if (c < 0 || c > 3 || value[c] < u_threshold_low[c] || value[c] > u_threshold_high[c])
        return false;
    float windowed = clamp((value[c] - u_window_low[c]) / max(u_window_high[c] - u_window_low[c], 1e-6), 0.0, 1.0);
    return u_intensity[c] * pow(windowed, max(u_contrast[c], 1e-3)) > 0.0;
}

void main()
{
    ivec3 size = textureSize(u_voxels, 0);
    ivec3 voxel = ivec3(gl_GlobalInvocationID);
    if (any(greaterThanEqual(voxel, size)))
        return;
    vec3 data = mix(u_bbMin, u_bbMax, (vec3(voxel) + 0.5) / vec3(size));
    vec3 roi = (u_roiITransform * vec4(data, 1.0)).xyz;
    if (any(lessThan(roi, vec3(0.0))) || any(greaterThan(roi, vec3(1.0))))
        return;
    if (u_useMask != 0 && !HoldsMaskID(voxel, roi))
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
