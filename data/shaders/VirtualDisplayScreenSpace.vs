#version 330 core
// The desktop's menu view: the grid stretched flat over the whole target,
// texture (0, 0) at the lower-left corner. It takes the curved program's
// uniforms and ignores them.
in vec2 a_uv;

out vec2 v_uv;

void main()
{
    v_uv = a_uv;
    gl_Position = vec4(2.0 * a_uv - 1.0, 0.0, 1.0);
}
