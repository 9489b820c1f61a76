#version 330 core
// The screen's picture as it is: text drawn on transparent black shows on a
// black screen.
uniform sampler2D u_texture;

in vec2 v_uv;
out vec4 fragColor;

void main()
{
    fragColor = vec4(texture(u_texture, v_uv).rgb, 1.0);
}
