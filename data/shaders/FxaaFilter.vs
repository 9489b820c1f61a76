#version 330 core
// Full-screen pass over the sprite that covers -1..1. The sprite's texture
// coordinates grow downwards (v = 0 at the top edge), while row 0 of a frame
// copied into a texture is the bottom of the picture: flip v so that the
// picture keeps its orientation.
in vec2 a_pos;
in vec2 a_uv;

out vec2 v_uv;

void main()
{
    v_uv = vec2(a_uv.x, 1.0 - a_uv.y);
    gl_Position = vec4(a_pos, 0.0, 1.0);
}
