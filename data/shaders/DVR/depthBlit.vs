#version 330 core
// Depth pass of the volume renderer: the grid is drawn into the depth target
// where the block programs will look for it (a_pos), and carries the
// undistorted screen position (a_uv) at which the scene depth is read.
in vec2 a_pos;
in vec2 a_uv;

out vec2 v_screen;

void main()
{
    v_screen = a_uv;
    gl_Position = vec4(a_pos, 0.0, 1.0);
}
