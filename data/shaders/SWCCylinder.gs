#version 330 core
// A skeleton cylinder: a band facing the eye along the segment, as wide on
// each side as the end's radius; the fragment program shades it as a round
// tube. The spheres at the strip's vertices close the joints.
layout(lines) in;
layout(triangle_strip, max_vertices = 4) out;

uniform mat4 u_P;

in VertexData {
    vec3 viewPos;
    float radius;
    vec4 color;
} vertexIn[];

out vec3 v_viewPos;
out float v_across; // -1 to 1
out float v_radius;
out vec4 v_color;
flat out vec3 v_side;
flat out vec3 v_toEye;

void Emit(vec3 position, float across, float radius, vec4 color, vec3 side, vec3 toEye)
{
    v_viewPos = position;
    v_across = across;
    v_radius = radius;
    v_color = color;
    v_side = side;
    v_toEye = toEye;
    gl_Position = u_P * vec4(position, 1.0);
    EmitVertex();
}

void main()
{
    vec3 p0 = vertexIn[0].viewPos;
    vec3 p1 = vertexIn[1].viewPos;
    float r0 = max(vertexIn[0].radius, 0.0);
    float r1 = max(vertexIn[1].radius, 0.0);
    vec3 axis = p1 - p0;
    float len = length(axis);
    if (!(len > 0.0) || !(max(r0, r1) > 0.0))
        return;
    vec3 dir = axis / len;
    vec3 middle = 0.5 * (p0 + p1);
    vec3 toEye = length(middle) > 0.0 ? -normalize(middle) : vec3(0.0, 0.0, 1.0);
    vec3 side = cross(dir, toEye);
    if (length(side) < 1e-6)
        return; // seen end-on: the spheres show it
    side = normalize(side);
    // The direction to the eye, made square to the axis, is the surface's
    // normal along the band's middle.
    vec3 facing = normalize(cross(side, dir));
    if (dot(facing, toEye) < 0.0)
        facing = -facing;
    Emit(p0 - side * r0, -1.0, r0, vertexIn[0].color, side, facing);
    Emit(p0 + side * r0, 1.0, r0, vertexIn[0].color, side, facing);
    Emit(p1 - side * r1, -1.0, r1, vertexIn[1].color, side, facing);
    Emit(p1 + side * r1, 1.0, r1, vertexIn[1].color, side, facing);
    EndPrimitive();
}
