#version 330 core
// Glow cubes: the centre stays in model space, where the geometry program
// turns the cube by its orientation before the world matrix places it. The
// colour arrives as bytes 0-255 (not normalised) in sRGB and leaves linear.
in vec3 a_pos;
in float a_weight;
in vec4 a_color;

out VertexData {
    vec3 center;
    float halfEdge;
    vec4 color;
} vertexOut;

void main()
{
    vertexOut.center = a_pos;
    vertexOut.halfEdge = a_weight;
    vec4 color = a_color * (1.0 / 255.0);
    vertexOut.color = vec4(pow(color.rgb, vec3(2.2)), color.a);
    gl_Position = vec4(a_pos, 1.0);
}
