#version 330 core
// A screen on a controller model: the node's mesh placed by u_WVP, with the
// texture coordinates of its surface, for the picture a tool scene renders
// into its screen framebuffer.
in vec3 a_pos;
in vec2 a_uv;

uniform mat4 u_WVP;

out vec2 v_uv;

void main()
{
    v_uv = a_uv;
    gl_Position = u_WVP * vec4(a_pos, 1.0);
}
