#version 330 core
// GUI elements: the sprite quad (-1 to 1) mapped onto the element's rectangle
// of layout space by the element's 2-D transform, then by the surface's
// view-projection matrix.
in vec2 a_pos;

uniform mat4 u_WVP;
uniform mat3 u_local2dTransform;

void main()
{
    vec3 position = u_local2dTransform * vec3(a_pos, 1.0);
    gl_Position = u_WVP * vec4(position.xy, 0.0, 1.0);
}
