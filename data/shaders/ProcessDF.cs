#version 430 core
// ProcessDF: the two ends of the distance field of automatic counting, one
// invocation per voxel of u_resultSize.
// - u_preProcess 1 seeds the flooding: a voxel of the 8-bit field (image 1)
//   below u_threshold (or 0) is background and becomes its own seed; image 2
//   (RGBA8) receives (x, y, z) / 255 of the seed with alpha 1, or all 0 for
//   a voxel that has no seed yet.
// - u_preProcess 0 writes the result back: image 2 holds each voxel's
//   nearest background voxel after the flooding; image 1 receives 0 on the
//   background and (126 + 2 d) / 255 inside objects (at most 1), d being the
//   distance in voxels to the nearest background voxel, so that every
//   object voxel is 128 or more and the values rise towards the middle of
//   each object and peak there. A field without any background is 255.
layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;

layout(r8, binding = 1) uniform image3D u_field;
layout(rgba8, binding = 2) uniform image3D u_seeds;

uniform ivec3 u_resultSize;
uniform float u_threshold;
uniform int u_preProcess;

void main()
{
    ivec3 voxel = ivec3(gl_GlobalInvocationID);
    if (any(greaterThanEqual(voxel, u_resultSize)))
        return;
    if (u_preProcess != 0) {
        float value = imageLoad(u_field, voxel).r;
        bool background = value < max(u_threshold, 0.5 / 255.0);
        imageStore(u_seeds, voxel, background ? vec4(vec3(voxel) / 255.0, 1.0) : vec4(0.0));
        return;
    }
    vec4 seed = imageLoad(u_seeds, voxel);
    float value = 1.0;
    if (seed.a > 0.5) {
        float d = distance(round(seed.xyz * 255.0), vec3(voxel));
        value = d == 0.0 ? 0.0 : min(126.0 + 2.0 * d, 255.0) / 255.0;
    }
    imageStore(u_field, voxel, vec4(value));
}
