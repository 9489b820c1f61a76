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

uniform int u_channelCount;
uniform uint u_offset;
uniform int u_resolution;
uniform float u_valueRange;
uniform int u_maskBlank;

uint Bin(float value, int c, bool blank)
{
    uint last = uint(u_resolution - 1);
    if (u_resolution > 256) {
        float range = u_valueRange > 0.0 ? u_valueRange : float(last);
        return min(uint(max(value, 0.0) * range + 0.5), last);
    }
    if (blank || !PassesThresholds(value, u_threshold_low[c], u_threshold_high[c]))
        return 0u;
    float shown = clamp(Brightness(value, u_intensity[c], u_contrast[c], u_window_low[c], u_window_high[c]), 0.0, 1.0);
    return min(uint(shown * float(last) + 0.5), last);
}

void main()
{
    ivec3 voxel;
    vec3 roi;
    if (!BlockVoxel(textureSize(u_voxels, 0), voxel, roi) || !InMeasuredMask(voxel, roi))
        return;
    bool unmasked = u_maskBlank != 0 && BlockMaskValue(voxel, roi) == 0u;

    vec4 value = texelFetch(u_voxels, voxel, 0);
    int channels = clamp(u_channelCount, 1, 4);
    for (int c = 0; c < channels; ++c) {
        uint bin = Bin(value[c], c, unmasked);
        atomicAdd(counts[(uint(u_listItem * channels + c)) * uint(u_resolution) + bin], 1u);
    }
    if (!PassesThresholds(value[0], u_threshold_low[0], u_threshold_high[0]))
        atomicAdd(counts[u_offset + uint(u_listItem)], 1u);
}
