#version 330 core
// An icon check box: the icon at full strength while checked and framed in
// the element's colour, dimmed while unchecked, faint while it looks
// disabled. u_focus dims it out of focus like every GUI sprite.
uniform sampler2D u_texture;
uniform vec4 u_color;
uniform float u_focus;
uniform float u_checked;
uniform float u_enabled;

in vec2 v_uv;
in vec2 v_quad;

out vec4 fragColor;

void main()
{
    vec4 icon = texture(u_texture, v_uv);
    float strength = mix(0.55, 1.0, u_checked) * mix(0.3, 1.0, u_enabled);
    float frame = step(0.88, max(abs(v_quad.x), abs(v_quad.y))) * u_checked;
    vec3 colour = mix(icon.rgb * strength, u_color.rgb, frame);
    float alpha = max(icon.a * mix(0.5, 1.0, u_enabled), frame * u_color.a);
    fragColor = vec4(colour * u_focus, alpha);
}
