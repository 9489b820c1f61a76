#version 330 core
// A glow line: a solid core along the segment in the full colour, fading
// into a soft halo towards the band's edges and around the caps.
in vec2 v_offset;
in vec4 v_color;
out vec4 fragColor;

void main()
{
    float d = length(v_offset);
    if (d >= 1.0)
        discard;
    float core = 1.0 - smoothstep(0.3, 0.5, d);
    float halo = (1.0 - d) * (1.0 - d);
    fragColor = vec4(v_color.rgb, v_color.a * max(core, 0.6 * halo));
}
