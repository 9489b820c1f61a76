#version 430 core
// Iso-surface of one block: the first point along the ray where the windowed
// value (after the thresholds) reaches "Iso Value", refined by bisection and
// lit by a head light along the data gradient; "Intensity" scales the
// brightness. The surface is opaque: the block writes it behind whatever the
// blocks in front of it left. Colour:
//   default   grey;
//   COLORRGB  the surface is where the first channel whose windowed value
//             reaches the iso value; its colour is the channel colours mixed
//             by the channels' values there;
//   COLORMAP  the palette on unit 5 by the height in the volume.
// CUT_PLANE   the surface is not searched behind any cut plane (the cut shows
//             the inside as the surface starts behind it).
// ROI         only the part of the surface inside the region-of-interest box;
//             tinted where ROI mask labels are (amber the current one), and
//             nearly transparent where unmasked while "maskBlank" is on.
// "Stride" is the search step in voxels; rays stop at the scene depth. The
// target holds premultiplied colour.
#include "VolumeCommon.glsl"

uniform float u_stride;
uniform float u_isoValue;

// How far the sample at p lies above the iso value (negative: below).
float Above(vec3 p)
{
    vec4 value = Fetch(p);
#ifdef COLORRGB
    vec4 windowed, brightness;
    Channels(value, windowed, brightness);
    return max(max(windowed.r, windowed.g), max(windowed.b, windowed.a)) - u_isoValue;
#else
    float brightness;
    return Single(value.r, brightness) - u_isoValue;
#endif
}

void main()
{
    vec4 previous = Previous();
    if (previous.a >= 0.99)
        discard;

    Ray ray;
    if (!SetUpRay(ray, true))
        discard;

    float voxel = SmallestVoxel();
    float step = voxel * (u_stride > 0.0 ? u_stride : 1.0);
    int steps = min(int(ceil((ray.tExit - ray.tEnter) / step)), kMaxSteps);

    float t = ray.tEnter + Jitter() * step;
    float lastT = -1.0;
    bool hit = false;
    for (int i = 0; i < steps && t < ray.tExit; ++i, t += step) {
        vec3 p = ray.origin + t * ray.direction;
        if (!Visible(p)) {
            lastT = -1.0;
            continue;
        }
        if (Above(p) >= 0.0) {
            hit = true;
            break;
        }
        lastT = t;
    }
    if (!hit)
        discard;

    // Bisection between the last sample below and the first one above.
    if (lastT >= 0.0) {
        float below = lastT, above = t;
        for (int i = 0; i < 5; ++i) {
            float middle = 0.5 * (below + above);
            if (Above(ray.origin + middle * ray.direction) >= 0.0)
                above = middle;
            else
                below = middle;
        }
        t = above;
    }
    vec3 p = ray.origin + t * ray.direction;

    vec3 gradient = Gradient(p);
    float strength = length(gradient);
    float light = 1.0;
    if (strength > 1e-6) {
        float facing = abs(dot(gradient / strength, ray.direction));
        light = 0.2 + 0.7 * facing + 0.3 * pow(facing, 32.0);
    }

#if defined(COLORRGB)
    vec4 windowed, brightness;
    Channels(Fetch(p), windowed, brightness);
    vec3 mixed = ChannelColour(max(windowed, vec4(0.0)));
    float strongest = max(mixed.r, max(mixed.g, mixed.b));
    vec3 colour = strongest > 0.0 ? mixed / strongest : vec3(1.0);
#elif defined(COLORMAP)
    vec3 colour = Palette(DataCoord(p).z).rgb;
#else
    vec3 colour = vec3(1.0);
#endif
    float opacity = 1.0;
    ApplyMask(p, colour, opacity);
    colour *= light * clamp(u_intensity, 0.0, 4.0) * DistanceFade(p);

    vec4 result = previous + (1.0 - previous.a) * opacity * vec4(clamp(colour, 0.0, 1.0), 1.0);
    o_color = clamp(result, 0.0, 1.0);
}
