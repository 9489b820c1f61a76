#version 430 core
// Climber: the GPU climb of automatic counting, one invocation per climber.
// Climber i starts at voxel i x u_climberSpacingStride of the 8-bit field
// (u_voxels, inRasterSize voxels) and repeatedly moves to the rounded
// centroid of the voxels holding the largest value of the window from
// position - spacing to position + spacing (clipped to the field), until it
// stays put or has taken 201 windows. Texel i of the RGBA16 image 1 receives
// the end position (x, y, z) / 65535 and w = 1 when the value there is 128
// or more (a counted end point), else w = 0. This is the climb of the CPU
// climber step for step. The field has one channel, so u_channel and
// u_kernelSize, which the caller sets, change nothing here.
layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;

layout(rgba16, binding = 1) uniform writeonly image3D u_result;
uniform sampler3D u_voxels;

uniform ivec3 u_resultSize;
uniform ivec3 u_climberSpacingStride;
uniform ivec3 u_kernelSize;
uniform ivec3 inRasterSize;
uniform int u_channel;

int ValueAt(ivec3 p)
{
    return int(round(texelFetch(u_voxels, p, 0).r * 255.0));
}

void main()
{
    ivec3 climber = ivec3(gl_GlobalInvocationID);
    if (any(greaterThanEqual(climber, u_resultSize)))
        return;
    ivec3 spacing = max(u_climberSpacingStride, ivec3(1));
    ivec3 p = climber * spacing;
    ivec3 next = p;
    int value = 0;
    for (int step = 0;; ++step) {
        ivec3 lower = max(p - spacing, ivec3(0));
        ivec3 upper = min(p + spacing + 1, inRasterSize);
        int top = 0;
        for (int z = lower.z; z < upper.z; ++z)
            for (int y = lower.y; y < upper.y; ++y)
                for (int x = lower.x; x < upper.x; ++x)
                    top = max(top, ValueAt(ivec3(x, y, z)));
        ivec3 sum = ivec3(0);
        int count = 0;
        for (int z = lower.z; z < upper.z; ++z)
            for (int y = lower.y; y < upper.y; ++y)
                for (int x = lower.x; x < upper.x; ++x)
                    if (ValueAt(ivec3(x, y, z)) == top) {
                        sum += ivec3(x, y, z);
                        ++count;
                    }
        // The centroid rounded half away from zero, in integers.
        next = (2 * sum + count) / (2 * count);
        value = ValueAt(next);
        if (next == p || step >= 200)
            break;
        p = next;
    }
    imageStore(u_result, climber, vec4(vec4(next, value >= 128 ? 1 : 0) / vec4(65535.0, 65535.0, 65535.0, 1.0)));
}
