#version 330 core
// A textured GUI rectangle (icons, pictures), tinted by the element's colour.
uniform sampler2D u_texture;
uniform vec4 u_color;
uniform float u_focus;

in vec2 v_uv;
out vec4 fragColor;

void main()
{
    vec4 texel = texture(u_texture, v_uv) * u_color;
    fragColor = vec4(texel.rgb * u_focus, texel.a);
}
