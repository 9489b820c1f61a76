#version 430 core
// Slice render: the brightest sample along the ray, stepped one voxel at a
// time without jitter, with no scene depth test. The slice views draw with
// it through a camera whose clip volume is a thin slab, so each pixel shows
// the data in that slab. Drawn as an ordinary render (u_slicePlaneOn 1) a
// maximum over the whole depth would be a second maximum projection, so
// each pixel shows instead the one sample where its ray meets the plane
// u_slicePlane, (n, d) in the block frame with dot(n, p) + d = 0. The slice views set the slider uniforms themselves
// (they are not uploaded from this render's sliders there): the four channel
// intensities as u_intensity_rgba and, without COLORRGB, u_useZMap.
// Colour:
//   default   grey, or the depth hue when u_useZMap is 1;
//   COLORRGB  each channel's own maximum, mixed by the channel colour matrix;
//   COLORMAP  the palette on unit 5 at the windowed value of the brightest
//             sample.
// Blocks combine by the per-component maximum with the target, which holds
// premultiplied colour.
#define SLICE_INTENSITY 1
uniform vec4 u_intensity_rgba;
#include "VolumeCommon.glsl"

uniform float u_useZMap;
uniform int u_slicePlaneOn;
uniform vec4 u_slicePlane;

// The colour of the plane's sample at p, as the maximum would colour it.
vec4 PlaneColour(vec3 p)
{
    vec4 value = Fetch(p);
#ifdef COLORRGB
    vec4 windowed, brightness;
    Channels(value, windowed, brightness);
    return MaximumColour(brightness);
#else
    float brightness;
    float windowed = Single(value.r, brightness);
    return MaximumColour(brightness, windowed, p, u_useZMap > 0.5);
#endif
}

// With the slice plane on, a ray shows only the plane where it meets it
// (and nothing where it misses it): true once that colour is written.
bool DrawSlicePlane(Ray ray)
{
    if (u_slicePlaneOn == 0)
        return false;
    // The one plane of a picture is itself the slice (a cut plane only cuts
    // it), a sheet that hides what lies behind it.
    vec3 onPlane;
    if (!PlanePoint(ray, u_onePlane != 0 ? u_dataPlane : u_slicePlane, onPlane))
        discard;
    vec4 colour = u_onePlane != 0 ? SheetColour(onPlane, u_useZMap > 0.5) : PlaneColour(onPlane);
    o_color = max(Previous(), colour);
    return true;
}

#ifndef PLAIN_MARCH
void main()
{
    Ray ray;
    if (!SetUpRay(ray, false))
        discard;
    if (DrawSlicePlane(ray))
        return;

    float step = SmallestVoxel();
    int steps = min(int(ceil((ray.tExit - ray.tEnter) / step)) + 1, kMaxSteps);
    // Centred steps, so that a slab thinner than a voxel still gets a sample.
    float spacing = (ray.tExit - ray.tEnter) / float(max(steps, 1));
    March march = BeginMarch(ray, spacing, 0.5, steps);
#ifdef COLORRGB
    Transfer transfer = ChannelTransfer();
    vec4 brightest = vec4(0.0);
#else
    Transfer transfer = SingleTransfer();
    float brightest = 0.0;
    float brightestWindowed = 0.0;
    float brightestT = 0.0;
#endif
    for (int i = march.first; i < march.end; ++i) {
        float t = MarchT(march, i);
        if (NeedsSampleTests() || kSampleVisibility) {
            // The plain march's position.
            t = ray.tEnter + (float(i) + 0.5) * spacing;
            if (!Visible(ray.origin + t * ray.direction))
                continue;
        }
        vec4 value = MarchFetch(march, i);
#ifdef COLORRGB
        vec4 windowed, brightness;
        ChannelValues(transfer, value, windowed, brightness);
        brightest = max(brightest, brightness);
#else
        float windowed = SingleWindowed(transfer, value.r);
        float brightness = SingleBrightness(transfer, windowed);
        if (brightness > brightest) {
            brightest = brightness;
            brightestWindowed = windowed;
            brightestT = t;
        }
#endif
    }

#ifdef COLORRGB
    vec4 colour = MaximumColour(brightest);
#else
    vec3 brightestAt = brightest > 0.0 ? ray.origin + brightestT * ray.direction : vec3(0.0);
    vec4 colour = MaximumColour(brightest, brightestWindowed, brightestAt, u_useZMap > 0.5);
#endif
    o_color = max(Previous(), colour);
}
#else
void main()
{
    Ray ray;
    if (!SetUpRay(ray, false))
        discard;
    if (DrawSlicePlane(ray))
        return;

    float step = SmallestVoxel();
    int steps = min(int(ceil((ray.tExit - ray.tEnter) / step)) + 1, kMaxSteps);

#ifdef COLORRGB
    vec4 brightest = vec4(0.0);
#else
    float brightest = 0.0;
    float brightestWindowed = 0.0;
    vec3 brightestAt = vec3(0.0);
#endif
    // Centred steps, so that a slab thinner than a voxel still gets a sample.
    float span = ray.tExit - ray.tEnter;
    float spacing = span / float(max(steps, 1));
    for (int i = 0; i < steps; ++i) {
        vec3 p = ray.origin + (ray.tEnter + (float(i) + 0.5) * spacing) * ray.direction;
        if (!Visible(p))
            continue;
        vec4 value = Fetch(p);
#ifdef COLORRGB
        vec4 windowed, brightness;
        Channels(value, windowed, brightness);
        brightest = max(brightest, brightness);
#else
        float brightness;
        float windowed = Single(value.r, brightness);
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
    vec4 colour = MaximumColour(brightest, brightestWindowed, brightestAt, u_useZMap > 0.5);
#endif
    o_color = max(Previous(), colour);
}
#endif
