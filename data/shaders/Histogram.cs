#version 430 core
// Histogram: the intensity histogram of one drawn block at the current
// render settings, one invocation per voxel of the block on u_voxels.
//
// A voxel counts when it lies inside the ROI box (u_roiITransform of its
// place u_bbMin ... u_bbMax in the data box) and, with u_useMask, holds the
// mask id u_maskID (with u_overlapMask, its bit). For each of the
// u_channelCount channels the bin is the value as the render shows it:
// windowed by u_window_low ... u_window_high, raised to u_contrast and
// scaled by u_intensity, in u_resolution bins; a value outside
// u_threshold_low ... u_threshold_high, and with u_maskBlank a voxel
// without any mask, shows nothing and goes to bin 0. With 65536 bins (the
// mesh-by-intensity pass, neutral settings) the bin is the stored value
// itself: the value times u_valueRange, the data type's largest value.
// Counts[(u_listItem * u_channelCount + c) * u_resolution + bin] += 1.
//
// The extra counter, Counts[u_offset + u_listItem], counts the voxels whose
// first channel lies outside its thresholds: the space the render leaves
// empty, whose share of all voxels the tablet shows as the porosity.
layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;

layout(std430, binding = 4) buffer Counts {
    uint counts[];
};
layout(binding = 0) uniform sampler3D u_voxels;
layout(binding = 6) uniform sampler3D u_mask;

uniform int u_listItem;
uniform int u_channelCount;
uniform uint u_offset;
uniform int u_resolution;
uniform float u_valueRange;
uniform int u_maskBlank;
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

uint MaskValue(ivec3 voxel, vec3 roi)
{
    if (u_maskType > 0.5) {
        if (any(greaterThanEqual(voxel, textureSize(u_mask, 0))))
            return 0u;
        return uint(texelFetch(u_mask, voxel, 0).r * 65535.0 + 0.5);
    }
    return uint(textureLod(u_mask, roi, 0.0).r * 65535.0 + 0.5);
}

bool HoldsMaskID(uint value)
{
    if (u_overlapMask == 0)
        return value == u_maskID;
    return u_maskID >= 1u && u_maskID <= 16u && (value & (1u << (u_maskID - 1u))) != 0u;
}

bool Hidden(float value, int c)
{
    return value < u_threshold_low[c] || value > u_threshold_high[c];
}

uint Bin(float value, int c, bool blank)
{
    uint last = uint(u_resolution - 1);
    if (u_resolution > 256) {
        float range = u_valueRange > 0.0 ? u_valueRange : float(last);
        return min(uint(max(value, 0.0) * range + 0.5), last);
    }
    if (blank || Hidden(value, c))
        return 0u;
    float windowed = clamp((value - u_window_low[c]) / max(u_window_high[c] - u_window_low[c], 1e-6), 0.0, 1.0);
    float shown = clamp(u_intensity[c] * pow(windowed, max(u_contrast[c], 1e-3)), 0.0, 1.0);
    return min(uint(shown * float(last) + 0.5), last);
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
    bool masked = false;
    if (u_useMask != 0 || u_maskBlank != 0) {
        uint mask = MaskValue(voxel, roi);
        if (u_useMask != 0 && !HoldsMaskID(mask))
            return;
        masked = mask != 0u;
    }

    vec4 value = texelFetch(u_voxels, voxel, 0);
    int channels = clamp(u_channelCount, 1, 4);
    for (int c = 0; c < channels; ++c) {
        uint bin = Bin(value[c], c, u_maskBlank != 0 && !masked);
        atomicAdd(counts[(uint(u_listItem * channels + c)) * uint(u_resolution) + bin], 1u);
    }
    if (Hidden(value[0], 0))
        atomicAdd(counts[u_offset + uint(u_listItem)], 1u);
}
