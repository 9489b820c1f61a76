#version 430 core
// Mask: trims a mask by the data, one invocation per voxel of the drawn
// block on u_voxels (u_rasterSize voxels). The mask is read on u_mask and
// written through image 2, the same texture: a mask block that covers the
// block texel for texel (u_maskType 1), or the current mask spanning the ROI
// box (u_maskType 0), whose texel under the voxel is taken.
//
// A voxel passes when, on some channel of non-zero u_intensity, its value
// lies within u_nativeThresholdLow ... u_nativeThresholdHigh, the data
// values the render's sliders let through (every voxel passes when
// u_cullPaint is 0); u_positiveMask below 0.5 turns that round. Where the
// mask holds the value u_cullValue (with u_overlapMask, any of its bits) and
// the voxel does not pass, the value is taken out of the mask. With
// u_cullOnly 0 the value is also put into mask voxels without it whose data
// passes. Voxels outside the ROI box (u_roiITransform), and, when
// u_rangeMin.x is 0 or more, outside the voxel range u_rangeMin ...
// u_rangeMax, are left as they are.
layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;

layout(r16, binding = 2) writeonly uniform image3D u_maskOut;
layout(binding = 0) uniform sampler3D u_voxels;
layout(binding = 6) uniform sampler3D u_mask;

uniform ivec3 u_rasterSize;
uniform ivec3 u_rangeMin;
uniform ivec3 u_rangeMax;
uniform float u_positiveMask;
uniform int u_cullOnly;
uniform int u_cullValue;
uniform vec4 u_nativeThresholdLow;
uniform vec4 u_nativeThresholdHigh;
uniform int u_cullPaint;
uniform vec3 u_bbMin;
uniform vec3 u_bbMax;
uniform mat4 u_roiITransform;
uniform float u_maskType;
uniform int u_overlapMask;
uniform vec4 u_intensity;

bool Passes(vec4 value)
{
    if (u_cullPaint == 0)
        return true;
    bool inside = false;
    for (int c = 0; c < 4; ++c)
        inside = inside || (u_intensity[c] > 0.0 && value[c] >= u_nativeThresholdLow[c] &&
                            value[c] <= u_nativeThresholdHigh[c]);
    return u_positiveMask > 0.5 ? inside : !inside;
}

void main()
{
    ivec3 voxel = ivec3(gl_GlobalInvocationID);
    if (any(greaterThanEqual(voxel, u_rasterSize)) || any(greaterThanEqual(voxel, textureSize(u_voxels, 0))))
        return;
    if (u_rangeMin.x >= 0 && (any(lessThan(voxel, u_rangeMin)) || any(greaterThan(voxel, u_rangeMax))))
        return;
    vec3 data = mix(u_bbMin, u_bbMax, (vec3(voxel) + 0.5) / vec3(u_rasterSize));
    vec3 roi = (u_roiITransform * vec4(data, 1.0)).xyz;
    if (any(lessThan(roi, vec3(0.0))) || any(greaterThan(roi, vec3(1.0))))
        return;

    ivec3 maskSize = imageSize(u_maskOut);
    ivec3 texel = u_maskType > 0.5 ? voxel : min(ivec3(roi * vec3(maskSize)), maskSize - 1);
    if (any(greaterThanEqual(texel, maskSize)))
        return;
    uint old = uint(texelFetch(u_mask, texel, 0).r * 65535.0 + 0.5);
    uint cull = uint(u_cullValue) & 0xFFFFu;
    bool holds = u_overlapMask != 0 ? (old & cull) != 0u : old == cull && cull != 0u;
    bool passes = Passes(texelFetch(u_voxels, voxel, 0));

    uint value = old;
    if (holds && !passes)
        value = u_overlapMask != 0 ? old & ~cull : 0u;
    else if (!holds && passes && u_cullOnly == 0 && (u_overlapMask != 0 || old == 0u))
        value = old | cull;
    if (value != old)
        imageStore(u_maskOut, texel, vec4(float(value) / 65535.0));
}
