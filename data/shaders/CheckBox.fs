#version 330 core
// A check box in the element's colour: a frame, filled inside while checked.
// A box that looks disabled is drawn at a third of its opacity; u_focus dims
// it out of focus like every GUI sprite.
uniform vec4 u_color;
uniform float u_focus;
uniform float u_checked;
uniform float u_enabled;

in vec2 v_quad;

out vec4 fragColor;

void main()
{
    float inner = max(abs(v_quad.x), abs(v_quad.y));
    float frame = step(0.75, inner);
    float mark = step(inner, 0.5) * u_checked;
    float coverage = max(frame, mark);
    float opacity = mix(0.33, 1.0, u_enabled);
    fragColor = vec4(u_color.rgb * u_focus, u_color.a * coverage * opacity);
}
