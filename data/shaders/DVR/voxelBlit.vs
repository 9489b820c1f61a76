#version 330 core
// Composite of the volume renderer's colour target over the eye framebuffer.
// Each grid vertex lands at its undistorted screen position (a_uv) and reads
// the target where the blocks drew that screen position (a_pos), which undoes
// the magnification of a foveated target; without foveation both are equal.
in vec2 a_pos;
in vec2 a_uv;

out vec2 v_texcoord;

void main()
{
    v_texcoord = a_pos * 0.5 + 0.5;
    gl_Position = vec4(a_uv, 0.0, 1.0);
}
