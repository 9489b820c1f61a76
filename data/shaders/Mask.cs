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

uniform ivec3 u_rasterSize;
uniform ivec3 u_rangeMin;
uniform ivec3 u_rangeMax;
uniform float u_positiveMask;
uniform int u_cullOnly;
uniform int u_cullValue;
uniform vec4 u_nativeThresholdLow;
uniform vec4 u_nativeThresholdHigh;
uniform int u_cullPaint;

bool Passes(vec4 value)
{
    if (u_cullPaint == 0)
        return true;
    bool inside = false;
    for (int c = 0; c < 4; ++c)
        inside = inside || (u_intensity[c] > 0.0 &&
                            PassesThresholds(value[c], u_nativeThresholdLow[c], u_nativeThresholdHigh[c]));
    return u_positiveMask > 0.5 ? inside : !inside;
}

void main()
{
    ivec3 voxel;
    vec3 roi;
    if (!BlockVoxel(u_rasterSize, voxel, roi) || any(greaterThanEqual(voxel, textureSize(u_voxels, 0))))
        return;
    if (u_rangeMin.x >= 0 && (any(lessThan(voxel, u_rangeMin)) || any(greaterThan(voxel, u_rangeMax))))
        return;

    ivec3 maskSize = imageSize(u_maskOut);
    ivec3 texel = u_maskType > 0.5 ? voxel : min(ivec3(roi * vec3(maskSize)), maskSize - 1);
    if (any(greaterThanEqual(texel, maskSize)))
        return;
    uint old = uint(texelFetch(u_mask, texel, 0).r * 65535.0 + 0.5);
    uint cull = uint(u_cullValue) & 0xFFFFu;
    bool overlap = u_overlapMask != 0;
    bool holds = overlap ? (old & cull) != 0u : old == cull && cull != 0u;
    bool passes = Passes(texelFetch(u_voxels, voxel, 0));

    uint value = old;
    if (holds && !passes)
        value = overlap ? old & ~cull : 0u;
    else if (!holds && passes && u_cullOnly == 0 && (overlap || old == 0u))
        value = old | cull;
    if (value != old)
        imageStore(u_maskOut, texel, vec4(float(value) / 65535.0));
}
