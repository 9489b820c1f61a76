#version 330 core
// A glow point: a view-facing square around the vertex, its half side the
// vertex size; the fragment program rounds it off.
layout(points) in;
layout(triangle_strip, max_vertices = 4) out;

uniform mat4 u_P;

in VertexData {
    vec3 modelPos;
    vec3 viewPos;
    float size;
    vec4 color;
} vertexIn[];

out vec2 v_offset; // -1 to 1 across the square
out vec4 v_color;

void main()
{
    float radius = vertexIn[0].size;
    if (!(radius > 0.0))
        return;
    for (int i = 0; i < 4; ++i) {
        vec2 corner = vec2((i & 1) == 0 ? -1.0 : 1.0, (i & 2) == 0 ? -1.0 : 1.0);
        v_offset = corner;
        v_color = vertexIn[0].color;
        gl_Position = u_P * vec4(vertexIn[0].viewPos + vec3(corner * radius, 0.0), 1.0);
        EmitVertex();
    }
    EndPrimitive();
}
