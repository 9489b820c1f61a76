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
// holds premultiplied colour.
#include "VolumeCommon.glsl"

uniform float u_stride;

void main()
{
    Ray ray;
    if (!SetUpRay(ray, true))
        discard;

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

    vec4 colour;
#ifdef COLORRGB
    vec3 mixed = clamp(ChannelColour(brightest), 0.0, 1.0);
    colour = vec4(mixed, max(mixed.r, max(mixed.g, mixed.b)));
#else
    float value = clamp(brightest, 0.0, 1.0);
#if defined(COLORMAP)
    vec4 palette = Palette(brightestWindowed);
    colour = vec4(palette.rgb * value, value * palette.a);
#elif defined(ZMAP)
    colour = vec4(DepthColour(DataCoord(brightestAt)) * value, value);
#else
    colour = vec4(value);
#endif
#endif
    o_color = max(Previous(), colour);
}
