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
layout(binding = 0) uniform sampler3D u_voxels;
layout(binding = 6) uniform sampler3D u_mask;

uniform int u_listItem;
uniform vec3 u_bbMin;
uniform vec3 u_bbMax;
uniform mat4 u_roiITransform;
uniform float u_maskType;
uniform vec4 u_intensity;
uniform vec4 u_threshold_low;
uniform vec4 u_threshold_high;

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

    vec4 value = texelFetch(u_voxels, voxel, 0);
    bool shown = false;
    for (int c = 0; c < 4; ++c)
        shown = shown || (u_intensity[c] > 0.0 && value[c] >= u_threshold_low[c] && value[c] <= u_threshold_high[c]);
    if (!shown)
        return;

    float mask;
    if (u_maskType > 0.5) {
        if (any(greaterThanEqual(voxel, textureSize(u_mask, 0))))
            return;
        mask = texelFetch(u_mask, voxel, 0).r;
    } else {
        mask = textureLod(u_mask, roi, 0.0).r;
    }
    atomicAdd(counts[uint(u_listItem) * 65536u + uint(mask * 65535.0 + 0.5)], 1u);
}
