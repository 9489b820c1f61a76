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

// The data at p. Between a block's outermost texel centres and its faces the
// texture only repeats its edge texels, so the surface would run flat there
// and step at every join. There the value is carried on along the slope of
// the two outermost texels instead, so that the values of neighbouring
// blocks meet at their common face.
vec4 Sample(vec3 p)
{
    vec3 h = VoxelSize();
    vec3 inner = max(u_map - 0.5 * h, vec3(0.0));
    vec3 q = clamp(p, -inner, inner);
    vec4 value = Fetch(q);
    vec3 beyond = p - q;
    if (beyond == vec3(0.0))
        return value;
    vec4 extra = vec4(0.0);
    for (int axis = 0; axis < 3; ++axis) {
        if (beyond[axis] == 0.0)
            continue;
        vec3 r = q;
        r[axis] -= sign(beyond[axis]) * h[axis];
        extra += (value - Fetch(r)) * abs(beyond[axis]) / h[axis];
    }
    return value + extra;
}

// How far the sample at p lies above the iso value (negative: below).
float Above(vec3 p)
{
    vec4 value = Sample(p);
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

    // The search also tests the points where the ray enters and leaves the
    // block, not only the jittered samples between them. Otherwise a surface
    // lying between a block's last sample and its far face is found by the
    // block behind at its first sample, a step late and unrefined, and the
    // joins between blocks show.
    float t = ray.tEnter;
    float lastT = -1.0;
    bool hit = false;
    if (Visible(ray.origin + t * ray.direction)) {
        hit = Above(ray.origin + t * ray.direction) >= 0.0;
        lastT = hit ? -1.0 : t;
    }
    if (!hit) {
        t += Jitter() * step;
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
    }
    if (!hit && t >= ray.tExit) {
        t = ray.tExit;
        vec3 p = ray.origin + t * ray.direction;
        if (Visible(p))
            hit = Above(p) >= 0.0;
        else
            lastT = -1.0;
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
    Channels(Sample(p), windowed, brightness);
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
