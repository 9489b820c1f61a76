#version 430 core
// DistanceField: one jump-flooding pass of automatic counting's distance
// field, one invocation per voxel of u_resultSize. Each texel of the sampled
// RGBA8 field (u_voxels) names the nearest background voxel found so far,
// (x, y, z) / 255 with alpha 1 (alpha 0: none yet). A voxel looks at itself
// and at its 26 neighbours u_neighborStride voxels away, keeps the seed
// nearest to it in project units (u_voxelSize per voxel) and writes it into
// image 1. Strides halving from the field's size down to 1 leave every voxel
// with its nearest background voxel.
layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;

layout(rgba8, binding = 1) uniform writeonly image3D u_result;
uniform sampler3D u_voxels;

uniform ivec3 u_resultSize;
uniform ivec3 u_neighborStride;
uniform vec3 u_voxelSize;

void main()
{
    ivec3 voxel = ivec3(gl_GlobalInvocationID);
    if (any(greaterThanEqual(voxel, u_resultSize)))
        return;
    vec4 best = vec4(0.0);
    float bestDistance = 3.4e38;
    for (int dz = -1; dz <= 1; ++dz) {
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                ivec3 q = voxel + ivec3(dx, dy, dz) * u_neighborStride;
                if (any(lessThan(q, ivec3(0))) || any(greaterThanEqual(q, u_resultSize)))
                    continue;
                vec4 seed = texelFetch(u_voxels, q, 0);
                if (seed.a < 0.5)
                    continue;
                float d = length((round(seed.xyz * 255.0) - vec3(voxel)) * u_voxelSize);
                if (d < bestDistance) {
                    bestDistance = d;
                    best = seed;
                }
            }
        }
    }
    imageStore(u_result, voxel, best);
}
