#version 330 core
// A glow cylinder: a view-facing band along the segment whose half width,
// the radius, grows from one end's vertex size to the other's, with a round
// cap beyond each end, so that the segments of a strip join smoothly.
layout(lines) in;
layout(triangle_strip, max_vertices = 8) out;

uniform mat4 u_P;

in VertexData {
    vec3 modelPos;
    vec3 viewPos;
    float size;
    vec4 color;
} vertexIn[];

out vec2 v_offset; // x across the band (-1 to 1), y along the caps (-1 to 1, 0 between the ends)
out vec4 v_color;

void Emit(vec3 position, vec2 offset, vec4 color)
{
    v_offset = offset;
    v_color = color;
    gl_Position = u_P * vec4(position, 1.0);
    EmitVertex();
}

void main()
{
    vec3 p0 = vertexIn[0].viewPos;
    vec3 p1 = vertexIn[1].viewPos;
    float w0 = vertexIn[0].size;
    float w1 = vertexIn[1].size;
    vec3 axis = p1 - p0;
    float len = length(axis);
    vec3 dir = len > 0.0 ? axis / len : vec3(1.0, 0.0, 0.0);
    vec3 middle = 0.5 * (p0 + p1);
    vec3 toEye = length(middle) > 0.0 ? -normalize(middle) : vec3(0.0, 0.0, 1.0);
    vec3 side = cross(dir, toEye);
    if (length(side) < 1e-6)
        side = cross(dir, abs(dir.y) < 0.9 ? vec3(0.0, 1.0, 0.0) : vec3(1.0, 0.0, 0.0));
    side = normalize(side);
    vec4 c0 = vertexIn[0].color;
    vec4 c1 = vertexIn[1].color;
    Emit(p0 - dir * w0 - side * w0, vec2(-1.0, -1.0), c0);
    Emit(p0 - dir * w0 + side * w0, vec2(1.0, -1.0), c0);
    Emit(p0 - side * w0, vec2(-1.0, 0.0), c0);
    Emit(p0 + side * w0, vec2(1.0, 0.0), c0);
    Emit(p1 - side * w1, vec2(-1.0, 0.0), c1);
    Emit(p1 + side * w1, vec2(1.0, 0.0), c1);
    Emit(p1 + dir * w1 - side * w1, vec2(-1.0, 1.0), c1);
    Emit(p1 + dir * w1 + side * w1, vec2(1.0, 1.0), c1);
    EndPrimitive();
}
