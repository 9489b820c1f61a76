#version 330 core
// A glow cube around the vertex: six faces of two triangles, half an edge as
// long as the vertex size, turned by u_orientation in model space and placed
// by the world matrix.
layout(points) in;
layout(triangle_strip, max_vertices = 24) out;

uniform mat4 u_VP;
uniform mat4 u_W;
uniform mat4 u_orientation;

in VertexData {
    vec3 center;
    float halfEdge;
    vec4 color;
} vertexIn[];

out vec3 v_worldPos;
out vec3 v_normal;
out vec2 v_face; // -1 to 1 across the face
out vec4 v_color;

void main()
{
    float h = vertexIn[0].halfEdge;
    if (!(h > 0.0))
        return;
    mat3 turn = mat3(u_orientation);
    mat3 toWorld = mat3(u_W);
    for (int face = 0; face < 6; ++face) {
        int axis = face / 2;
        float side = (face & 1) == 0 ? 1.0 : -1.0;
        vec3 n = vec3(0.0);
        n[axis] = side;
        vec3 u = vec3(0.0);
        u[(axis + 1) % 3] = 1.0;
        vec3 v = vec3(0.0);
        v[(axis + 2) % 3] = side;
        vec3 worldNormal = toWorld * (turn * n);
        worldNormal = length(worldNormal) > 0.0 ? normalize(worldNormal) : vec3(0.0, 0.0, 1.0);
        for (int i = 0; i < 4; ++i) {
            vec2 corner = vec2((i & 1) == 0 ? -1.0 : 1.0, (i & 2) == 0 ? -1.0 : 1.0);
            vec3 model = vertexIn[0].center + turn * ((n + corner.x * u + corner.y * v) * h);
            vec4 world = u_W * vec4(model, 1.0);
            v_worldPos = world.xyz;
            v_normal = worldNormal;
            v_face = corner;
            v_color = vertexIn[0].color;
            gl_Position = u_VP * world;
            EmitVertex();
        }
        EndPrimitive();
    }
}
