#version 430 core
// Maximum intensity projection of one block.
//
// The brightest sample along the ray (intensity * window^contrast, after the
// thresholds) gives the pixel; blocks combine by taking the per-component
// maximum with what the colour target already holds. Colour:
//   default   grey;
//   COLORRGB  each channel's own maximum, mixed by the channel colour matrix;
//   COLORMAP  the palette on unit 5 at the windowed value of the brightest
//             sample;
//   ZMAP      a hue by the height in the volume of the brightest sample.
// CUT_PLANE   samples behind any cut plane are left out.
// ROI         only samples inside the region-of-interest box count; with
//             "maskBlank", unmasked samples hardly count.
// "Stride" is the step in voxels; rays stop at the scene depth. The target
// holds premultiplied colour. The maximum along a ray through a picture of
// one plane is the plane's value where the ray meets it: the picture itself,
// drawn as an opaque sheet.
#include "VolumeCommon.glsl"

#ifdef ZMAP
const bool kDepthHue = true;
#else
const bool kDepthHue = false;
#endif

uniform float u_stride;

// A picture of one plane is the sheet where the ray meets it: true when the
// fragment was drawn so (a ray that misses the sheet is discarded).
bool DrawnAsSheet(Ray ray)
{
    if (u_onePlane == 0)
        return false;
    vec3 p;
    if (!PlanePoint(ray, u_dataPlane, p))
        discard;
    o_color = max(Previous(), SheetColour(p, kDepthHue));
    return true;
}

#ifndef PLAIN_MARCH
// The brightest sample of the march, its windowed value and where it lies.
// Called with constant `power` and `sampleTests` (see the emission march).
struct Brightest {
    vec4 brightness;
    float windowed;
    float t;
};

void MarchMaximum(inout Brightest b, March march, Ray ray, Transfer transfer, int power, bool sampleTests)
{
    // Where samples are tested, every one from the first, at the plain
    // march's position: the start stepped on by repeated addition.
    bool tested = sampleTests || kSampleVisibility;
    float stepped = march.tFirst;
    for (int i = tested ? 0 : march.first; i < march.end; ++i, stepped += march.step) {
        float t = MarchT(march, i);
        if (tested) {
            t = stepped;
            if (!Visible(ray.origin + t * ray.direction))
                continue;
        }
        vec4 value = MarchFetch(march, i);
        float fade = 1.0;
        if (sampleTests && u_distanceFade != 0)
            fade = DistanceFade(ray.origin + t * ray.direction);
#ifdef ROI
        vec3 unused = vec3(0.0);
        ApplyMask(ray.origin + t * ray.direction, unused, fade);
#endif
#ifdef COLORRGB
        vec4 windowed, brightness;
        ChannelValues(transfer, value, windowed, brightness, power);
        b.brightness = max(b.brightness, brightness * fade);
#else
        float windowed = SingleWindowed(transfer, value.r);
        float brightness = SingleBrightness(transfer, windowed, power) * fade;
        if (brightness > b.brightness.x) {
            b.brightness.x = brightness;
            b.windowed = windowed;
            b.t = t;
        }
#endif
    }
}

void main()
{
    Ray ray;
    if (!SetUpRay(ray, true))
        discard;
    if (DrawnAsSheet(ray))
        return;

    float step = SmallestVoxel() * (u_stride > 0.0 ? u_stride : 1.0);
    int steps = min(int(ceil((ray.tExit - ray.tEnter) / step)), kMaxSteps);
    // Samples at the jittered start and then every step, up to where the
    // ray leaves the block.
    March march = BeginMarch(ray, step, Jitter(), steps);
    march.end = min(march.end, int(clamp(ceil((ray.tExit - march.tFirst) / step), 0.0, float(steps))));
#ifdef COLORRGB
    Transfer transfer = ChannelTransfer();
#else
    Transfer transfer = SingleTransfer();
#endif
    Brightest b;
    b.brightness = vec4(0.0);
    b.windowed = 0.0;
    b.t = 0.0;
    int power = PowerOf(transfer);
    if (NeedsSampleTests())
        MarchMaximum(b, march, ray, transfer, kPowerAny, true);
    else if (power == kPowerOne)
        MarchMaximum(b, march, ray, transfer, kPowerOne, false);
    else if (power == kPowerTwo)
        MarchMaximum(b, march, ray, transfer, kPowerTwo, false);
    else
        MarchMaximum(b, march, ray, transfer, kPowerAny, false);
#ifdef COLORRGB
    vec4 colour = MaximumColour(b.brightness);
#else
    vec3 brightestAt = b.brightness.x == 0.0 ? vec3(0.0) : ray.origin + b.t * ray.direction;
    vec4 colour = MaximumColour(b.brightness.x, b.windowed, brightestAt, kDepthHue);
#endif
    o_color = max(Previous(), colour);
}
#else
void main()
{
    Ray ray;
    if (!SetUpRay(ray, true))
        discard;
    if (DrawnAsSheet(ray))
        return;

    float voxel = SmallestVoxel();
    float step = voxel * (u_stride > 0.0 ? u_stride : 1.0);
    int steps = min(int(ceil((ray.tExit - ray.tEnter) / step)), kMaxSteps);

#ifdef COLORRGB
    vec4 brightest = vec4(0.0);
#else
    float brightest = 0.0;
    float brightestWindowed = 0.0;
    vec3 brightestAt = vec3(0.0);
#endif
    float t = ray.tEnter + Jitter() * step;
    for (int i = 0; i < steps && t < ray.tExit; ++i, t += step) {
        vec3 p = ray.origin + t * ray.direction;
        if (!Visible(p))
            continue;
        vec4 value = Fetch(p);
        float fade = DistanceFade(p);
        vec3 unused = vec3(0.0);
        ApplyMask(p, unused, fade);
#ifdef COLORRGB
        vec4 windowed, brightness;
        Channels(value, windowed, brightness);
        brightest = max(brightest, brightness * fade);
#else
        float brightness;
        float windowed = Single(value.r, brightness);
        brightness *= fade;
        if (brightness > brightest) {
            brightest = brightness;
            brightestWindowed = windowed;
            brightestAt = p;
        }
#endif
    }

#ifdef COLORRGB
    vec4 colour = MaximumColour(brightest);
#else
    vec4 colour = MaximumColour(brightest, brightestWindowed, brightestAt, kDepthHue);
#endif
    o_color = max(Previous(), colour);
}
#endif
