#version 330 core
// Glow geometry: points, lines, cylinders, billboards and planes. Every
// vertex goes to view space, where the geometry programs build their shapes.
// A vertex size is a length in the room (metres, or metres per texel for
// billboards) whatever world matrix places the vertices: a project draws its
// marks in voxel coordinates under a placement that shrinks a 512-voxel
// volume to a metre, and its points, dashes and labels must keep the size
// their owners give them. The view matrix is rigid, so view space keeps room
// lengths. The colour arrives as bytes 0-255 (not normalised) in sRGB and
// leaves linear.
in vec3 a_pos;
in float a_weight;
in vec4 a_color;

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
    vertexOut.size = a_weight;
    vec4 color = a_color * (1.0 / 255.0);
    vertexOut.color = vec4(pow(color.rgb, vec3(2.2)), color.a);
    gl_Position = view;
}
