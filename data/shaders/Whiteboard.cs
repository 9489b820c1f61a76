#version 430 core
// Whiteboard: paints the tablet's whiteboard image, one invocation per
// texel in 4 x 4 groups. With u_clear 1 every texel becomes transparent
// black; otherwise every texel whose centre lies within u_radius texels of
// the segment from u_lineSegmentPoint1 to u_lineSegmentPoint2 becomes
// u_color and the others keep theirs. Segments may reach outside the image
// (a point in the tab bar, or another user's stroke): only texels inside
// the image are ever written.
layout(local_size_x = 4, local_size_y = 4, local_size_z = 1) in;

layout(rgba8ui, binding = 0) uniform uimage2D u_image;

uniform ivec2 u_lineSegmentPoint1;
uniform ivec2 u_lineSegmentPoint2;
uniform float u_radius;
uniform ivec4 u_color;
uniform int u_clear;

void main()
{
    const ivec2 texel = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(texel, imageSize(u_image))))
        return;
    if (u_clear == 1) {
        imageStore(u_image, texel, uvec4(0u));
        return;
    }
    const vec2 centre = vec2(texel) + 0.5;
    const vec2 a = vec2(u_lineSegmentPoint1) + 0.5;
    const vec2 b = vec2(u_lineSegmentPoint2) + 0.5;
    const vec2 ab = b - a;
    const float lengthSquared = dot(ab, ab);
    const float t = lengthSquared > 0.0 ? clamp(dot(centre - a, ab) / lengthSquared, 0.0, 1.0) : 0.0;
    if (distance(centre, a + t * ab) <= u_radius)
        imageStore(u_image, texel, uvec4(clamp(u_color, 0, 255)));
}
