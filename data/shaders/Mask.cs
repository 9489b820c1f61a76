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
//
// Meshing classification (u_meshClassify 1, set by the mesher around its
// dispatch only): the block is the mesher's raster of u_rasterSize voxels on
// u_voxels, covering u_bbMin ... u_bbMax of the volume, and every voxel of it
// is written:
// - label mode (u_splitByID 1), image 2 (R16): the voxel's label, with
//   u_cullOnly (segmentation meshing) the data value itself as a 16-bit
//   segment id, else its mask id (with overlapping masks the lowest id it
//   holds); 0 for none;
// - byte mode (u_splitByID 0), image 1 (R8, one texel per raster byte): 1 at
//   the byte of channel u_channel (u_bpChn bytes per channel, u_channelCount
//   channels) where the voxel is meshed, else 0. A voxel is meshed when its
//   data passes u_nativeThreshold, or with u_useColorMap when it lies within
//   u_threshold and is shown (u_intensity, u_contrast, u_window); with
//   u_positiveMask 1 it must also hold a mask id.
// In both modes 0 for a voxel beyond the volume (its place in the volume
// outside 0..1, so that voxels past the grid are always outside), outside
// the ROI box (u_roiITransform), or below u_rangeMin or above u_rangeMax on
// an axis whose bound is not -1.
layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;

layout(r16, binding = 2) writeonly uniform image3D u_maskOut;
layout(r8, binding = 1) writeonly uniform image3D u_byteOut;

uniform ivec3 u_rasterSize;
uniform ivec3 u_rangeMin;
uniform ivec3 u_rangeMax;
uniform float u_positiveMask;
uniform int u_cullOnly;
uniform int u_cullValue;
uniform vec4 u_nativeThresholdLow;
uniform vec4 u_nativeThresholdHigh;
uniform int u_cullPaint;

uniform int u_meshClassify;
uniform int u_splitByID;
uniform int u_channelCount;
uniform int u_channel;
uniform int u_bpChn;
uniform int u_useColorMap;
uniform vec2 u_nativeThreshold;
uniform vec2 u_threshold;
uniform vec2 u_window;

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

// Whether the voxel lies in the volume, the ROI box and the cell range.
bool InMeshedRegion(ivec3 voxel, out vec3 roi)
{
    vec3 place = mix(u_bbMin, u_bbMax, (vec3(voxel) + 0.5) / vec3(u_rasterSize));
    roi = (u_roiITransform * vec4(place, 1.0)).xyz;
    if (!InUnitBox(place) || !InUnitBox(roi))
        return false;
    for (int a = 0; a < 3; ++a) {
        if (u_rangeMin[a] >= 0 && voxel[a] < u_rangeMin[a])
            return false;
        if (u_rangeMax[a] >= 0 && voxel[a] > u_rangeMax[a])
            return false;
    }
    return true;
}

uint MeshLabel(ivec3 voxel, vec3 roi)
{
    if (u_cullOnly != 0)
        return uint(texelFetch(u_voxels, voxel, 0).r * 65535.0 + 0.5);
    uint value = BlockMaskValue(voxel, roi);
    if (u_overlapMask != 0)
        return value == 0u ? 0u : uint(findLSB(value) + 1);
    return value;
}

bool Meshed(ivec3 voxel, vec3 roi)
{
    int c = clamp(u_channel, 0, 3);
    float data = texelFetch(u_voxels, voxel, 0)[c];
    bool passes = u_useColorMap == 0 ? PassesThresholds(data, u_nativeThreshold.x, u_nativeThreshold.y)
                                     : PassesThresholds(data, u_threshold.x, u_threshold.y) &&
                                           Brightness(data, u_intensity[c], u_contrast[c], u_window.x, u_window.y) > 0.0;
    if (u_positiveMask > 0.5)
        passes = passes && BlockMaskValue(voxel, roi) != 0u;
    return passes;
}

void Classify()
{
    ivec3 voxel = ivec3(gl_GlobalInvocationID);
    if (any(greaterThanEqual(voxel, u_rasterSize)))
        return;
    vec3 roi;
    bool inside = InMeshedRegion(voxel, roi);
    if (u_splitByID != 0) {
        uint label = inside ? MeshLabel(voxel, roi) & 0xFFFFu : 0u;
        imageStore(u_maskOut, voxel, vec4(float(label) / 65535.0));
    } else {
        int bytesPerVoxel = u_channelCount * u_bpChn;
        ivec3 texel = ivec3(voxel.x * bytesPerVoxel + u_channel * u_bpChn, voxel.y, voxel.z);
        imageStore(u_byteOut, texel, vec4(inside && Meshed(voxel, roi) ? 1.0 : 0.0));
    }
}

void main()
{
    if (u_meshClassify != 0) {
        Classify();
        return;
    }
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
