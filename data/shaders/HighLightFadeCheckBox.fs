#version 330 core
// A faded icon check box: a palette of the palette list, or a render option
// that another option (or the surface render) rules out. Unchecked, the
// picture is dimmed and half transparent; checked, it shows in full with a
// frame in the element's colour; looking disabled, it is grey and faint.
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
    vec4 picture = texture(u_texture, v_uv);
    float grey = dot(picture.rgb, vec3(0.299, 0.587, 0.114));
    vec3 shown = mix(vec3(grey) * 0.4, picture.rgb * mix(0.5, 1.0, u_checked), u_enabled);
    float lit = u_checked * u_enabled;
    float frame = step(0.9, max(abs(v_quad.x), abs(v_quad.y))) * lit;
    vec3 colour = mix(shown, u_color.rgb, frame);
    float alpha = max(picture.a * mix(0.5, 1.0, lit) * mix(0.5, 1.0, u_enabled), frame * u_color.a);
    fragColor = vec4(colour * u_focus, alpha);
}
