#version 330 core
// A skeleton sphere: a square facing the eye, in front of the sphere and as
// wide as it, which covers its outline in any perspective; the fragment
// program traces the sphere itself. Wound counter-clockwise as seen, since
// the sphere pass culls back faces.
layout(points) in;
layout(triangle_strip, max_vertices = 4) out;

uniform mat4 u_P;

in VertexData {
    vec3 viewPos;
    float radius;
    vec4 color;
} vertexIn[];

out vec3 v_viewPos;
flat out vec3 v_center;
flat out float v_radius;
flat out vec4 v_color;

void main()
{
    float r = vertexIn[0].radius;
    vec3 c = vertexIn[0].viewPos;
    float dist = length(c);
    // No radius, or the eye inside the sphere: nothing to see.
    if (!(r > 0.0) || dist <= r)
        return;
    vec3 forward = c / dist;
    vec3 right = cross(forward, vec3(0.0, 1.0, 0.0));
    if (length(right) < 1e-4)
        right = cross(forward, vec3(1.0, 0.0, 0.0));
    right = normalize(right);
    vec3 up = cross(right, forward);
    vec3 front = c - forward * r;
    for (int i = 0; i < 4; ++i) {
        vec2 corner = vec2((i & 1) == 0 ? -1.0 : 1.0, (i & 2) == 0 ? -1.0 : 1.0);
        vec3 position = front + (corner.x * right + corner.y * up) * r;
        v_viewPos = position;
        v_center = c;
        v_radius = r;
        v_color = vertexIn[0].color;
        gl_Position = u_P * vec4(position, 1.0);
        EmitVertex();
    }
    EndPrimitive();
}
