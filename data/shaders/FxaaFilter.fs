#version 330 core
// Fast approximate anti-aliasing over the finished frame.
//
// The local contrast of the four diagonal neighbours tells where an edge
// runs; the pixel is then blended with samples taken along the edge. Two
// estimates are made: a narrow one (two taps near the centre) and a wide one
// (adds two taps at the ends of the search span). The wide estimate is used
// unless its brightness falls outside the range of the neighbourhood, which
// means the span reached across the edge into unrelated pixels.
//
// The frame texture is sampled as linear colour; brightness is compared in an
// approximately perceptual scale (square root of linear luminance), so that
// edges in dark areas are found as well as in bright ones.

uniform sampler2D u_filterTexture;
// 1 / width, 1 / height of the frame texture (z unused).
uniform vec3 u_inverseFilterTextureSize;
// Longest blur span along an edge, in pixels.
uniform float u_fxaaSpanMax;
// Floor of the direction damping, so that nearly flat areas stay sharp.
uniform float u_fxaaReduceMin;
// Share of the neighbourhood brightness that damps the direction.
uniform float u_fxaaReduceMul;

in vec2 v_uv;
out vec4 fragColor;

float Brightness(vec3 linearColor)
{
    return sqrt(max(dot(linearColor, vec3(0.2126, 0.7152, 0.0722)), 0.0));
}

vec3 Fetch(vec2 uv)
{
    return texture(u_filterTexture, uv).rgb;
}

void main()
{
    vec2 texel = u_inverseFilterTextureSize.xy;
    vec4 centreSample = texture(u_filterTexture, v_uv);

    float upLeft = Brightness(Fetch(v_uv + vec2(-1.0, 1.0) * texel));
    float upRight = Brightness(Fetch(v_uv + vec2(1.0, 1.0) * texel));
    float downLeft = Brightness(Fetch(v_uv + vec2(-1.0, -1.0) * texel));
    float downRight = Brightness(Fetch(v_uv + vec2(1.0, -1.0) * texel));
    float centre = Brightness(centreSample.rgb);

    float darkest = min(centre, min(min(upLeft, upRight), min(downLeft, downRight)));
    float brightest = max(centre, max(max(upLeft, upRight), max(downLeft, downRight)));

    // The edge runs at right angles to the brightness gradient (gx, gy):
    // along (gy, -gx). A horizontal edge shows as a difference between the
    // upper and the lower pair, and the blur then runs along x.
    vec2 along = vec2((upLeft + upRight) - (downLeft + downRight), (upLeft + downLeft) - (upRight + downRight));

    float damping = max((upLeft + upRight + downLeft + downRight) * 0.25 * u_fxaaReduceMul, u_fxaaReduceMin);
    float scale = 1.0 / (min(abs(along.x), abs(along.y)) + damping);
    along = clamp(along * scale, vec2(-u_fxaaSpanMax), vec2(u_fxaaSpanMax)) * texel;

    vec3 narrow = 0.5 * (Fetch(v_uv + along * (1.0 / 3.0 - 0.5)) + Fetch(v_uv + along * (2.0 / 3.0 - 0.5)));
    vec3 wide = 0.5 * narrow + 0.25 * (Fetch(v_uv - along * 0.5) + Fetch(v_uv + along * 0.5));

    float wideBrightness = Brightness(wide);
    vec3 result = (wideBrightness < darkest || wideBrightness > brightest) ? narrow : wide;
    fragColor = vec4(result, centreSample.a);
}
