#version 330 core
// A glow cylinder: shaded as a round tube seen side-on, brightest along its
// axis, with an edge that fades out over the outer part of the radius.
in vec2 v_offset;
in vec4 v_color;
out vec4 fragColor;

void main()
{
    float d = length(v_offset);
    if (d >= 1.0)
        discard;
    float facing = sqrt(1.0 - d * d);
    float edge = 1.0 - smoothstep(0.8, 1.0, d);
    fragColor = vec4(v_color.rgb * (0.45 + 0.55 * facing), v_color.a * edge);
}
