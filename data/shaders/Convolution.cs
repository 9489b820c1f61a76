#version 430 core
// Convolution: the first stage of automatic counting, one invocation per
// result voxel. Smooths channel u_channel of the sampled block texture
// (u_voxels, u_inputSize texels) with a box of u_kernelSize texels centred
// on input voxel u_min + the result voxel (texels outside the input count
// as 0), and writes the box mean (0 to 1) into the 8-bit image 1 where it
// reaches u_threshold, 0 elsewhere. An even box stays centred: it reaches
// half its size to either side, its two end texels weighing one half. Objects of about the kernel's size keep
// a solid core; specks much smaller than the kernel fall below the
// threshold.
layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;

layout(r8, binding = 1) uniform writeonly image3D u_result;
uniform sampler3D u_voxels;

uniform ivec3 u_kernelSize;
uniform ivec3 u_resultSize;
uniform ivec3 u_inputSize;
uniform ivec3 u_min;
uniform int u_channel;
uniform float u_threshold;

void main()
{
    ivec3 voxel = ivec3(gl_GlobalInvocationID);
    if (any(greaterThanEqual(voxel, u_resultSize)))
        return;
    ivec3 kernel = max(u_kernelSize, ivec3(1));
    ivec3 centre = u_min + voxel;
    ivec3 first = centre - kernel / 2;
    ivec3 last = centre + kernel / 2;
    // The weight of the end texels per axis: 1 for odd sizes, 0.5 for even.
    vec3 endWeight = vec3(equal(kernel % 2, ivec3(1))) * 0.5 + 0.5;
    ivec3 lower = max(first, ivec3(0));
    ivec3 upper = min(last, u_inputSize - 1);
    int channel = clamp(u_channel, 0, 3);
    float sum = 0.0;
    for (int z = lower.z; z <= upper.z; ++z) {
        float wz = (z == first.z || z == last.z) ? endWeight.z : 1.0;
        for (int y = lower.y; y <= upper.y; ++y) {
            float wy = wz * ((y == first.y || y == last.y) ? endWeight.y : 1.0);
            for (int x = lower.x; x <= upper.x; ++x) {
                float w = wy * ((x == first.x || x == last.x) ? endWeight.x : 1.0);
                sum += w * texelFetch(u_voxels, ivec3(x, y, z), 0)[channel];
            }
        }
    }
    float mean = sum / float(kernel.x * kernel.y * kernel.z);
    imageStore(u_result, voxel, vec4(mean >= u_threshold ? mean : 0.0));
}
