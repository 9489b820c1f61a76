#version 330 core
// One wire of the channel colour menu: an S-shaped curve in the element's
// colour from (0, start height) to (end x, end height) of the element's unit
// square, x growing to the right and heights downwards from the top edge.
// u_splineParam holds (start height, end height, end x). The curve eases
// out of and into the horizontal at its two ends; its width is kept at
// about three pixels whatever its slope by measuring the distance in the
// pixel gradient of the curve's implicit function.
uniform vec4 u_color;
uniform float u_focus;
uniform vec3 u_splineParam;

in vec2 v_quad;

out vec4 fragColor;

const float kHalfWidthPixels = 1.5;

void main()
{
    float x = (v_quad.x + 1.0) * 0.5;
    float height = (1.0 - v_quad.y) * 0.5;
    float endX = max(u_splineParam.z, 1e-4);
    float t = clamp(x / endX, 0.0, 1.0);
    float eased = t * t * (3.0 - 2.0 * t);
    float curve = height - mix(u_splineParam.x, u_splineParam.y, eased);
    float pixels = abs(curve) / max(length(vec2(dFdx(curve), dFdy(curve))), 1e-6);
    float coverage = clamp(kHalfWidthPixels + 0.5 - pixels, 0.0, 1.0) * step(x, endX);
    fragColor = vec4(u_color.rgb * u_focus, u_color.a * coverage);
}
