#version 330 core
// The remote DVID slice: three corners of the slice in the project's voxel
// coordinates (its first pixel, the end of its first row, the start of its
// last row). Each goes to view space for GeometryPlane.gs, which completes
// the rectangle; the slice has no colour or size of its own.
in vec3 a_pos;

uniform mat4 u_WV;

out VertexData {
    vec3 modelPos;
    vec3 viewPos;
    float size;
    vec4 color;
} vertexOut;

void main()
{
    vec4 view = u_WV * vec4(a_pos, 1.0);
    vertexOut.modelPos = a_pos;
    vertexOut.viewPos = view.xyz;
    vertexOut.size = 0.0;
    vertexOut.color = vec4(1.0);
    gl_Position = view;
}
