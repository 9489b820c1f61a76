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
// In a picture of one plane the surface is the plane itself, where its value
// reaches the iso value: lit face on by its own normal, in the colour the
// channels mix to there.
// The surface is a yes or no per ray: rays are unprojected per pixel.
#define PIXEL_RAYS 1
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

void WriteLitSurface(Ray ray, vec3 p, vec3 gradient, vec4 previous);

// Where a picture of one plane meets the ray, the surface where the plane's
// value reaches the iso value. True once written.
bool WritePlaneSurface(Ray ray, vec4 previous)
{
    if (u_onePlane == 0)
        return false;
    vec3 p;
    if (!PlanePoint(ray, u_dataPlane, p) || Above(p) < 0.0)
        discard;
    WriteLitSurface(ray, p, u_dataPlane.xyz, previous);
    return true;
}

// Refines the surface between the last sample below it (lastT, none when
// negative) and the first above (t), and writes it, lit and coloured, behind
// what the blocks in front left.
void WriteSurface(Ray ray, float t, float lastT, vec4 previous)
{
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
    WriteLitSurface(ray, p, Gradient(p), previous);
}

// Writes the surface at p, lit by the head light along `gradient` (its
// normal, of any length), behind what the blocks in front left.
void WriteLitSurface(Ray ray, vec3 p, vec3 gradient, vec4 previous)
{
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

#ifndef PLAIN_MARCH
// Sample() and Above() with the edge continuation and the transfer
// gathered once per pixel.
struct Edge {
    vec3 voxel; // a voxel's edge in the block frame
    vec3 inner; // the outermost texel centres
};

vec4 SampleWithin(Edge edge, vec3 p)
{
    vec3 q = clamp(p, -edge.inner, edge.inner);
    vec4 value = Fetch(q);
    vec3 beyond = p - q;
    if (beyond == vec3(0.0))
        return value;
    vec4 extra = vec4(0.0);
    for (int axis = 0; axis < 3; ++axis) {
        if (beyond[axis] == 0.0)
            continue;
        vec3 r = q;
        r[axis] -= sign(beyond[axis]) * edge.voxel[axis];
        extra += (value - Fetch(r)) * abs(beyond[axis]) / edge.voxel[axis];
    }
    return value + extra;
}

// The surface is where a value crosses the iso value, a yes or no per
// sample: the windowing divides as the plain search does, so that a value
// on the iso value to within rounding is found alike.
float AboveValue(Transfer transfer, vec4 value)
{
#ifdef COLORRGB
    vec4 windowed, brightness;
    Channels(value, windowed, brightness);
    return max(max(windowed.r, windowed.g), max(windowed.b, windowed.a)) - u_isoValue;
#else
    float brightness;
    return Single(value.r, brightness) - u_isoValue;
#endif
}

float AboveAt(Transfer transfer, Edge edge, vec3 p)
{
    return AboveValue(transfer, SampleWithin(edge, p));
}

void main()
{
    vec4 previous = Previous();
    if (previous.a >= 0.99)
        discard;

    Ray ray;
    if (!SetUpRay(ray, true))
        discard;
    if (WritePlaneSurface(ray, previous))
        return;

    Edge edge;
    edge.voxel = VoxelSize();
    edge.inner = max(u_map - 0.5 * edge.voxel, vec3(0.0));
#ifdef COLORRGB
    Transfer transfer = ChannelTransfer();
#else
    Transfer transfer = SingleTransfer();
#endif
    float step = min(edge.voxel.x, min(edge.voxel.y, edge.voxel.z));
    step = max(step, 1e-7) * (u_stride > 0.0 ? u_stride : 1.0);
    int steps = min(int(ceil((ray.tExit - ray.tEnter) / step)), kMaxSteps);

    // The search also tests the points where the ray enters and leaves the
    // block, not only the jittered samples between them. Otherwise a surface
    // lying between a block's last sample and its far face is found by the
    // block behind at its first sample, a step late and unrefined, and the
    // joins between blocks show. Between the texel centres the samples need
    // no edge continuation.
    float jitter = Jitter();
    March march = BeginMarch(ray, step, jitter, steps);
    // The samples before the exit, of which first ... end are visible.
    float beforeExit = ceil((ray.tExit - march.tFirst) / step);
    int reach = int(clamp(beforeExit, 0.0, float(steps)));
    int end = min(march.end, reach);
    float t = ray.tEnter;
    float lastT = -1.0;
    bool hit = false;
    if (Visible(ray.origin + t * ray.direction)) {
        hit = AboveAt(transfer, edge, ray.origin + t * ray.direction) >= 0.0;
        lastT = hit ? -1.0 : t;
    }
    if (!hit) {
        // Invisible samples break the bracket between a sample below and
        // one above. Where samples are tested, every one from the first is,
        // at the plain search's position: the start stepped on by repeated
        // addition.
        bool tested = NeedsSampleTests() || kSampleVisibility;
        int first = tested ? 0 : march.first;
        if (min(first, reach) > 0)
            lastT = -1.0;
        float stepped = march.tFirst;
        for (int i = first; i < end; ++i, stepped += step) {
            t = MarchT(march, i);
            if (tested) {
                t = stepped;
                if (!Visible(ray.origin + t * ray.direction)) {
                    lastT = -1.0;
                    continue;
                }
            }
            vec3 p = ray.origin + t * ray.direction;
            vec4 value = !tested && all(lessThanEqual(abs(p), edge.inner)) ? MarchFetch(march, i)
                                                                            : SampleWithin(edge, p);
            if (AboveValue(transfer, value) >= 0.0) {
                hit = true;
                break;
            }
            lastT = t;
        }
        if (!hit) {
            // A ray longer than the longest search never reaches its exit.
            if (beforeExit > float(steps))
                discard;
            if (end < reach)
                lastT = -1.0;
            t = ray.tExit;
        }
    }
    if (!hit) {
        vec3 p = ray.origin + t * ray.direction;
        if (Visible(p))
            hit = AboveAt(transfer, edge, p) >= 0.0;
        else
            lastT = -1.0;
    }
    if (!hit)
        discard;

    WriteSurface(ray, t, lastT, previous);
}
#else
void main()
{
    vec4 previous = Previous();
    if (previous.a >= 0.99)
        discard;

    Ray ray;
    if (!SetUpRay(ray, true))
        discard;
    if (WritePlaneSurface(ray, previous))
        return;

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

    WriteSurface(ray, t, lastT, previous);
}
#endif
