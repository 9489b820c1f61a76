#version 430 core
// Count: voxels per mask value, one invocation per voxel of the texture on
// u_voxels (a drawn block, or the mask itself when the renderer recounts
// its mask). Counts[u_listItem * 65536 + value] is raised by one for the
// mask value at every voxel the current settings let through: inside the
// ROI box (u_roiITransform of the voxel's place u_bbMin ... u_bbMax in the
// data box), and with at least one channel of non-zero u_intensity whose
// value lies within u_threshold_low ... u_threshold_high. Value 0 (no mask)
// is counted too. The mask lies on u_mask: texel for texel when it covers
// the block (u_maskType 1), else spanning the ROI box.
layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;

layout(std430, binding = 3) buffer Counts {
    uint counts[];
};


void main()
{
    ivec3 voxel;
    vec3 roi;
    if (!BlockVoxel(textureSize(u_voxels, 0), voxel, roi))
        return;
    vec4 value = texelFetch(u_voxels, voxel, 0);
    bool shown = false;
    for (int c = 0; c < 4; ++c)
        shown = shown || (u_intensity[c] > 0.0 && PassesThresholds(value[c], u_threshold_low[c], u_threshold_high[c]));
    if (!shown || (u_maskType > 0.5 && any(greaterThanEqual(voxel, textureSize(u_mask, 0)))))
        return;
    atomicAdd(counts[uint(u_listItem) * 65536u + BlockMaskValue(voxel, roi)], 1u);
}
