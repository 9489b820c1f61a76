#version 430 core
// Convolution: the first stage of automatic counting, one invocation per
// result voxel. Smooths channel u_channel of the sampled block texture
// (u_voxels, u_inputSize texels) with a box of u_kernelSize texels around
// input voxel u_min + the result voxel (texels outside the input count as
// 0), and writes the box mean (0 to 1) into the 8-bit image 1 where it
// reaches u_threshold, 0 elsewhere. Objects of about the kernel's size keep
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
    ivec3 first = u_min + voxel - (kernel - 1) / 2;
    ivec3 lower = max(first, ivec3(0));
    ivec3 upper = min(first + kernel, u_inputSize);
    int channel = clamp(u_channel, 0, 3);
    float sum = 0.0;
    for (int z = lower.z; z < upper.z; ++z)
        for (int y = lower.y; y < upper.y; ++y)
            for (int x = lower.x; x < upper.x; ++x)
                sum += texelFetch(u_voxels, ivec3(x, y, z), 0)[channel];
    float mean = sum / float(kernel.x * kernel.y * kernel.z);
    imageStore(u_result, voxel, vec4(mean >= u_threshold ? mean : 0.0));
}
