#version 330 core
// Textured planes and lit triangles from three corners v0, v1, v2.
// Unlit: the parallelogram v0, v1, v2, v1 + v2 - v0, with v0 at the top left
// of the texture, v1 at its top right and v2 at its bottom left.
// Lit (u_isLit): the triangle itself in its vertex colours, with its normal
// in model space, where the lighting directions are given.
layout(triangles) in;
layout(triangle_strip, max_vertices = 4) out;

uniform mat4 u_P;
uniform int u_isLit;

in VertexData {
    vec3 modelPos;
    vec3 viewPos;
    float size;
    vec4 color;
} vertexIn[];

out vec2 v_uv;
out vec4 v_color;
out vec3 v_normal;

void Emit(vec3 viewPos, vec2 uv, vec4 color, vec3 normal)
{
    v_uv = uv;
    v_color = color;
    v_normal = normal;
    gl_Position = u_P * vec4(viewPos, 1.0);
    EmitVertex();
}

void main()
{
    vec3 normal = cross(vertexIn[1].modelPos - vertexIn[0].modelPos, vertexIn[2].modelPos - vertexIn[0].modelPos);
    normal = length(normal) > 0.0 ? normalize(normal) : vec3(0.0, 0.0, 1.0);
    Emit(vertexIn[0].viewPos, vec2(0.0, 1.0), vertexIn[0].color, normal);
    Emit(vertexIn[1].viewPos, vec2(1.0, 1.0), vertexIn[1].color, normal);
    Emit(vertexIn[2].viewPos, vec2(0.0, 0.0), vertexIn[2].color, normal);
    if (u_isLit == 0) {
        vec3 opposite = vertexIn[1].viewPos + vertexIn[2].viewPos - vertexIn[0].viewPos;
        Emit(opposite, vec2(1.0, 0.0), vertexIn[1].color + vertexIn[2].color - vertexIn[0].color, normal);
    }
    EndPrimitive();
}
