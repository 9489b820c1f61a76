#version 330 core
// The transfer-function editor's picker cursor: the sprite quad mapped onto
// element's rectangle, with its texture coordinates (0, 0 at the top-left
// corner) as the position inside the plot.
in vec2 a_pos;
in vec2 a_uv;

uniform mat4 u_WVP;
uniform mat3 u_local2dTransform;

out vec2 v_uv;

void main()
{
    v_uv = a_uv;
    vec3 position = u_local2dTransform * vec3(a_pos, 1.0);
    gl_Position = u_WVP * vec4(position.xy, 0.0, 1.0);
}
