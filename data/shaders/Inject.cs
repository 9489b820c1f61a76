#version 430 core
// Inject: marks counting points in the current mask, one invocation per
// point. Global invocation (x, y, z) takes point x + 512 y + 512 * 512 z of
// u_points when that is below u_pointCount; u_iTransform takes its position
// (project space) to continuous mask texel coordinates, and the one texel
// holding it is set to 65535, the whole 16-bit range, so that every mask
// threshold and every id view shows it. A point that lands outside the mask
// writes nothing.
layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;

layout(r16, binding = 2) writeonly uniform image3D u_mask;

// x, y, z of each point, tightly packed (a vec3 array would be padded to 16
// bytes per element).
layout(std430, binding = 3) readonly buffer Points {
    float u_points[];
};

uniform uint u_pointCount;
uniform mat4 u_iTransform;

void main()
{
    const uvec3 id = gl_GlobalInvocationID;
    const uint index = id.x + 512u * id.y + 512u * 512u * id.z;
    if (index >= u_pointCount)
        return;
    const vec3 position = vec3(u_points[3u * index], u_points[3u * index + 1u], u_points[3u * index + 2u]);
    const ivec3 texel = ivec3(floor((u_iTransform * vec4(position, 1.0)).xyz));
    if (any(lessThan(texel, ivec3(0))) || any(greaterThanEqual(texel, imageSize(u_mask))))
        return;
    imageStore(u_mask, texel, vec4(1.0));
}
