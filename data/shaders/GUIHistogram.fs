#version 330 core
// A histogram of up to 256 bins across the element, one bar per colour
// channel: bin b covers x from b / 256 to (b + 1) / 256 and channel c of
// u_colorMatrix * u_histogram[b] is the height its bar reaches (0 to 1,
// normalised by the owner). Bins outside the x thresholds (0 to 1 across
// the element) are dimmed. Bins past the number the owner uploads keep the
// values of an earlier upload.
in vec2 v_uv;

uniform vec4 u_histogram[256];
uniform mat4 u_colorMatrix;
uniform vec2 u_xThresholds;
uniform vec4 u_color;
uniform float u_focus;

out vec4 fragColor;

void main()
{
    int bin = clamp(int(v_uv.x * 256.0), 0, 255);
    vec4 counts = u_colorMatrix * u_histogram[bin];
    float height = 1.0 - v_uv.y;
    vec3 bars = step(vec3(height), counts.rgb);
    float coverage = max(max(bars.r, bars.g), bars.b);
    float inside = step(u_xThresholds.x, v_uv.x) * step(v_uv.x, u_xThresholds.y);
    fragColor = vec4(bars * u_color.rgb * u_focus * mix(0.35, 1.0, inside), coverage * u_color.a);
}
