#version 330 core
// The radial menu's icons: textures whose texels hold gamma-encoded colours
// drawn into a view that encodes its output itself. The texel is taken back
// to linear light first (gamma 2.2), so that the icon is not brightened twice;
// then tinted by the element's colour as SpriteTextured.fs does.
uniform sampler2D u_texture;
uniform vec4 u_color;
uniform float u_focus;

in vec2 v_uv;
out vec4 fragColor;

void main()
{
    vec4 texel = texture(u_texture, v_uv);
    texel.rgb = pow(texel.rgb, vec3(2.2));
    texel *= u_color;
    fragColor = vec4(texel.rgb * u_focus, texel.a);
}
