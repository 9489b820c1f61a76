#version 430 core
// Emission-absorption ray casting of one block, front to back.
//
// Every sample's brightness (intensity * window^contrast, after the
// thresholds) times "Density" is its extinction per volume length (the
// volume's largest edge): at density 1 a brightness b across the whole
// volume is an optical depth of b, whatever the number of voxels and the
// level of detail. The colour is white, or:
//   COLORRGB  the four channels mixed by the channel colour matrix; the
//             opacity follows the brightest resulting colour component;
//   COLORMAP  the palette on unit 5 at the windowed value, its alpha scaling
//             the opacity (so the transfer function shapes opacity as well);
//   ZMAP      a hue by the sample's height in the volume.
// GRAD        shades the samples with a head light along the gradient;
//             "Gradient Weight" blends between flat and fully shaded.
// EMISSION    the samples glow: they emit in proportion to their brightness
//             and absorb at half the extinction, so dense bright structures
//             saturate instead of occluding; straight colour in the target.
// IMPROVED_EMISSION_MODEL
//             emission-absorption integrated per segment, with the mean
//             extinction of the segment's two ends and emission bounded by
//             what the segment absorbs; smoother at large strides; straight
//             colour in the target.
// CUT_PLANE   samples behind any cut plane are left out.
// ROI         only samples inside the region-of-interest box are drawn;
//             samples of the current ROI mask label are tinted amber, those
//             of other labels blue, and with "maskBlank" unmasked samples
//             nearly vanish.
// "Stride" is the step in voxels (the smallest voxel edge of the block);
// each step's opacity follows its length, so the picture keeps its density
// when the stride changes. Rays stop at the scene depth and once the pixel
// is opaque.
// A picture of one plane has no depth to gather light over: a voxel deep
// in a volume as wide as the picture, it would absorb next to nothing and
// show almost black. Its sheet is given the optical depth of a ray across
// the whole volume length of its value (Density times the brightness): the
// bright parts of the picture show opaque in their colours, the dark ones
// let what lies behind them through.
#include "VolumeCommon.glsl"

uniform float u_stride;
uniform float u_density;
uniform float u_gradientWeight;

#if defined(EMISSION) || defined(IMPROVED_EMISSION_MODEL)
#define STRAIGHT_TARGET 1
#endif

// Colour and extinction of the sample at p.
void Sample(vec3 p, out vec3 colour, out float extinction)
{
    vec4 value = Fetch(p);
#ifdef COLORRGB
    vec4 windowed, brightness;
    Channels(value, windowed, brightness);
    vec3 mixed = ChannelColour(brightness);
    float strength = max(mixed.r, max(mixed.g, mixed.b));
    colour = strength > 0.0 ? mixed / strength : vec3(0.0);
    extinction = strength;
#else
    float brightness;
    float windowed = Single(value.r, brightness);
    extinction = brightness;
#if defined(COLORMAP)
    vec4 palette = Palette(windowed);
    colour = palette.rgb;
    extinction *= palette.a;
#elif defined(ZMAP)
    colour = DepthColour(DataCoord(p));
#else
    colour = vec3(1.0);
#endif
#endif
    ApplyMask(p, colour, extinction);
    extinction *= max(u_density, 0.0) * DistanceFade(p);
#ifdef GRAD
    if (extinction > 0.0) {
        vec3 gradient = Gradient(p);
        float strength = length(gradient);
        if (strength > 1e-6) {
            vec3 eye = normalize((u_cameraTransform * vec4(0.0, 0.0, 0.0, 1.0)).xyz - p);
            float light = 0.25 + 0.75 * abs(dot(gradient / strength, eye));
            colour *= mix(1.0, light, clamp(u_gradientWeight, 0.0, 1.0));
        }
    }
#endif
}

// What the blocks in front left (discarding the pixel where that is
// already opaque; premultiplied) and the ray (discarding it where it misses
// the block).
void BeginBlock(out vec4 previous, out Ray ray)
{
    CountFragment();
    previous = Previous();
    if (previous.a >= 0.99)
        discard; // already opaque in front of this block
#ifdef STRAIGHT_TARGET
    previous.rgb *= previous.a;
#endif
    if (!SetUpRay(ray, true))
        discard;
    CountRay();
}

// Writes this block's premultiplied `sum` behind `previous`.
void WriteBlock(vec4 previous, vec4 sum)
{
    vec4 result = previous + (1.0 - previous.a) * sum;
#ifdef STRAIGHT_TARGET
    result.rgb = result.a > 0.0 ? result.rgb / result.a : vec3(0.0);
#endif
    o_color = clamp(result, 0.0, 1.0);
}

// The sheet of a picture of one plane, where the ray meets it: one sample
// over one volume length. True once written.
bool WriteSheet(vec4 previous, Ray ray)
{
    if (u_onePlane == 0)
        return false;
    vec3 p;
    if (!PlanePoint(ray, u_dataPlane, p))
        discard;
    vec3 colour;
    float extinction;
    Sample(p, colour, extinction);
#if defined(EMISSION)
    vec4 sum = vec4(colour * extinction, 1.0 - exp(-0.5 * extinction));
#else
    float absorbed = 1.0 - exp(-extinction);
    vec4 sum = vec4(colour * absorbed, absorbed);
#endif
    WriteBlock(previous, sum);
    return true;
}

#ifndef PLAIN_MARCH
// Colour and extinction of a sample of value `value` at t along the ray;
// Sample() with the transfer gathered. The colour stays white without a
// colour option, gradient shading or ROI tint.
#if !defined(COLORRGB) && !defined(COLORMAP) && !defined(ZMAP) && !defined(GRAD) && !defined(ROI)
#define WHITE 1
#endif

void Shade(Transfer transfer, Ray ray, float t, vec4 value, int power, bool sampleTests, out vec3 colour,
           out float extinction)
{
#ifdef COLORRGB
    vec4 windowed, brightness;
    ChannelValues(transfer, value, windowed, brightness, power);
    vec3 mixed = ChannelColour(brightness);
    float strength = max(mixed.r, max(mixed.g, mixed.b));
    colour = strength > 0.0 ? mixed / strength : vec3(0.0);
    extinction = strength;
#else
    float windowed = SingleWindowed(transfer, value.r);
    extinction = SingleBrightness(transfer, windowed, power);
#if defined(COLORMAP)
    vec4 palette = Palette(windowed);
    colour = palette.rgb;
    extinction *= palette.a;
#elif defined(ZMAP)
    colour = DepthColour(DataCoord(ray.origin + t * ray.direction));
#else
    colour = vec3(1.0);
#endif
#endif
#ifdef ROI
    ApplyMask(ray.origin + t * ray.direction, colour, extinction);
#endif
    extinction *= max(u_density, 0.0);
    if (sampleTests && u_distanceFade != 0)
        extinction *= DistanceFade(ray.origin + t * ray.direction);
#ifdef GRAD
    if (extinction > 0.0) {
        vec3 p = ray.origin + t * ray.direction;
        vec3 gradient = Gradient(p);
        float strength = length(gradient);
        if (strength > 1e-6) {
            vec3 eye = normalize(u_cameraTransform[3].xyz - p);
            float light = 0.25 + 0.75 * abs(dot(gradient / strength, eye));
            colour *= mix(1.0, light, clamp(u_gradientWeight, 0.0, 1.0));
        }
    }
#endif
}

// The accumulation of one block: premultiplied colour; what the blocks in
// front left is folded in at the end. `stop` is the block's own opacity at
// which the pixel reaches 0.99.
struct Accumulation {
    vec4 sum;
    float opticalDepth; // white: the colour needs no per-sample opacity
    float lastExtinction;
    float stop;
    float stopDepth;
};

// Adds a sample of `extinction` over `depth` volume lengths; true once the
// pixel is opaque.
bool Accumulate(inout Accumulation a, vec3 colour, float extinction, float depth)
{
#if defined(WHITE) && !defined(EMISSION) && !defined(IMPROVED_EMISSION_MODEL)
    a.opticalDepth += extinction * depth;
    return a.opticalDepth >= a.stopDepth;
#else
#if defined(EMISSION)
    float absorbed = 1.0 - exp(-0.5 * extinction * depth);
    a.sum.rgb += (1.0 - a.sum.a) * colour * extinction * depth;
    a.sum.a += (1.0 - a.sum.a) * absorbed;
#elif defined(IMPROVED_EMISSION_MODEL)
    float mean = a.lastExtinction < 0.0 ? extinction : 0.5 * (extinction + a.lastExtinction);
    a.lastExtinction = extinction;
    float absorbed = 1.0 - exp(-mean * depth);
    a.sum.rgb += (1.0 - a.sum.a) * colour * absorbed;
    a.sum.a += (1.0 - a.sum.a) * absorbed;
#else
    float alpha = 1.0 - exp(-extinction * depth);
    a.sum.rgb += (1.0 - a.sum.a) * alpha * colour;
    a.sum.a += (1.0 - a.sum.a) * alpha;
#endif
    return a.sum.a >= a.stop;
#endif
}

// The whole steps of the march, then the last, shorter one (`last`: one
// sample, none when `first` is 1; `end` 2 when invisible samples lie between
// the two). Called with constant `power` and
// `sampleTests`, so that each call is a loop of its own without the work it
// does not need.
void MarchBlock(inout Accumulation a, March march, March last, Ray ray, Transfer transfer, float depth,
                float lastDepth, int power, bool sampleTests)
{
    // Where samples are tested, at the plain march's position: segment
    // start plus the jittered fraction of a step.
    float jittered = march.tFirst - ray.tEnter;
    for (int i = march.first; i < march.end; ++i) {
        float t = MarchT(march, i);
        if (sampleTests || kSampleVisibility) {
            t = (ray.tEnter + float(i) * march.step) + jittered;
            if (!Visible(ray.origin + t * ray.direction)) {
                a.lastExtinction = -1.0;
                continue;
            }
        }
        vec3 colour;
        float extinction;
        CountSample();
        Shade(transfer, ray, t, MarchFetch(march, i), power, sampleTests, colour, extinction);
        if (Accumulate(a, colour, extinction, depth))
            return;
    }
    if (last.end == 2)
        a.lastExtinction = -1.0;
    if (last.first == 0) {
        vec3 colour;
        float extinction;
        CountSample();
        Shade(transfer, ray, last.tFirst, MarchFetch(last, 0), power, sampleTests, colour, extinction);
        Accumulate(a, colour, extinction, lastDepth);
    }
}

void main()
{
    vec4 previous;
    Ray ray;
    BeginBlock(previous, ray);
    if (WriteSheet(previous, ray))
        return;

    float step = SmallestVoxel() * (u_stride > 0.0 ? u_stride : 1.0);
    float volumeLength = VolumeLength();
    int steps = min(int(ceil((ray.tExit - ray.tEnter) / step)), kMaxSteps);
#ifdef COLORRGB
    Transfer transfer = ChannelTransfer();
#else
    Transfer transfer = SingleTransfer();
#endif

    // The ray's path through the block is cut into segments of one step, the
    // last one shorter; each is sampled once, at the same jittered fraction.
    // The segments add up to the path exactly, so a block's opacity does not
    // depend on how its length divides into steps, and blocks meet without
    // seams. All segments but the last are whole steps.
    float jitter = Jitter();
    March march = BeginMarch(ray, step, jitter, steps - 1);
    Accumulation a;
    a.sum = vec4(0.0);
    a.opticalDepth = 0.0;
    a.lastExtinction = -1.0;
    // The pixel is opaque once previous.a + (1 - previous.a) * sum.a >= 0.99.
    a.stop = (0.99 - previous.a) / (1.0 - previous.a);
    a.stopDepth = -log(1.0 - a.stop);
    // The last segment, up to where the ray leaves; after a gap in the
    // visible part of the ray the emission model starts afresh.
    float start = ray.tEnter + float(steps - 1) * step;
    float segment = min(step, ray.tExit - start);
    float t = start + jitter * segment;
    March last = march;
    last.first = segment > 0.0 && Visible(ray.origin + t * ray.direction) ? 0 : 1;
    // 2: a gap in the visible part of the ray lies before it.
    last.end = march.end < steps - 1 ? 2 : 1;
    last.tFirst = t;
    last.texFirst = TexCoord(ray.origin + t * ray.direction);

    float depth = step / volumeLength; // extinction is per volume length
    int power = PowerOf(transfer);
    if (NeedsSampleTests())
        MarchBlock(a, march, last, ray, transfer, depth, segment / volumeLength, kPowerAny, true);
    else if (power == kPowerTwo)
        MarchBlock(a, march, last, ray, transfer, depth, segment / volumeLength, kPowerTwo, false);
    else if (power == kPowerOne)
        MarchBlock(a, march, last, ray, transfer, depth, segment / volumeLength, kPowerOne, false);
    else
        MarchBlock(a, march, last, ray, transfer, depth, segment / volumeLength, kPowerAny, false);
#if defined(WHITE) && !defined(EMISSION) && !defined(IMPROVED_EMISSION_MODEL)
    a.sum = vec4(1.0 - exp(-a.opticalDepth));
#endif

    WriteBlock(previous, a.sum);
}
#else
void main()
{
    vec4 previous;
    Ray ray;
    BeginBlock(previous, ray);
    if (WriteSheet(previous, ray))
        return;

    float voxel = SmallestVoxel();
    float step = voxel * (u_stride > 0.0 ? u_stride : 1.0);
    float volumeLength = VolumeLength();
    int steps = min(int(ceil((ray.tExit - ray.tEnter) / step)), kMaxSteps);

    // The ray's path through the block is cut into segments of one step, the
    // last one shorter; each is sampled once, at the same jittered fraction.
    // The segments add up to the path exactly, so a block's opacity does not
    // depend on how its length divides into steps, and blocks meet without
    // seams.
    vec4 sum = vec4(0.0); // premultiplied, this block only
    float jitter = Jitter();
#ifdef IMPROVED_EMISSION_MODEL
    float lastExtinction = -1.0;
#endif
    for (int i = 0; i < steps; ++i) {
        float start = ray.tEnter + float(i) * step;
        float segment = min(step, ray.tExit - start);
        if (segment <= 0.0)
            break;
        // Extinction is per volume length (see VolumeLength).
        float depth = segment / volumeLength;
        vec3 p = ray.origin + (start + jitter * segment) * ray.direction;
        if (!Visible(p)) {
#ifdef IMPROVED_EMISSION_MODEL
            lastExtinction = -1.0;
#endif
            continue;
        }
        vec3 colour;
        float extinction;
        CountSample();
        Sample(p, colour, extinction);
#if defined(EMISSION)
        float absorbed = 1.0 - exp(-0.5 * extinction * depth);
        sum.rgb += (1.0 - sum.a) * colour * extinction * depth;
        sum.a += (1.0 - sum.a) * absorbed;
#elif defined(IMPROVED_EMISSION_MODEL)
        float mean = lastExtinction < 0.0 ? extinction : 0.5 * (extinction + lastExtinction);
        lastExtinction = extinction;
        float absorbed = 1.0 - exp(-mean * depth);
        sum.rgb += (1.0 - sum.a) * colour * absorbed;
        sum.a += (1.0 - sum.a) * absorbed;
#else
        float alpha = 1.0 - exp(-extinction * depth);
        sum.rgb += (1.0 - sum.a) * alpha * colour;
        sum.a += (1.0 - sum.a) * alpha;
#endif
        if (sum.a >= 0.99 || previous.a + (1.0 - previous.a) * sum.a >= 0.99)
            break;
    }

    WriteBlock(previous, sum);
}
#endif
