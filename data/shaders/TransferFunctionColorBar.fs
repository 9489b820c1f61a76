#version 330 core
// The transfer-function editor's colour bar: the baked function's colour
// across the element (u_colors, 256 entries, 0 at the left), drawn over a
// checkerboard by its opacity so that transparent stretches show.
in vec2 v_uv;

uniform vec4 u_colors[256];

out vec4 fragColor;

void main()
{
    vec4 entry = u_colors[clamp(int(v_uv.x * 256.0), 0, 255)];
    vec2 cell = floor(v_uv * vec2(64.0, 4.0));
    vec3 checker = mod(cell.x + cell.y, 2.0) < 1.0 ? vec3(0.35) : vec3(0.2);
    fragColor = vec4(mix(checker, entry.rgb, clamp(entry.a * 0.5 + 0.5, 0.0, 1.0)), 1.0);
}
