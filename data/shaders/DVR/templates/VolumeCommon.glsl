// ---- VolumeCommon.glsl: declarations and helpers shared by the volume
// templates (included by the generator, not a shader of its own).
//
// Spaces: a block is drawn in its own frame, centred on the block, spanning
// -u_map ... +u_map. u_IWVP takes clip space to that frame, u_cameraTransform
// the camera's frame to it. Data coordinates are the position in the whole
// volume normalised to 0 ... 1; the block covers u_bbMin ... u_bbMax of them.
// The ROI box (u_roiITransform maps it onto the unit cube) is given in data
// coordinates; so is the ROI mask of current-mask mode, whose texture spans
// the ROI box. Cut planes (n, d) are in the block frame; a point p is cut
// away where dot(n, p) + d < 0.
//
// Compositing: blending is off while blocks are drawn, so every block reads
// what the blocks in front of it left in the colour target (u_texture, its
// own pixel only) and writes the combined result. Blocks arrive front to
// back. The target holds premultiplied colour, except for the emission
// models, whose target the renderer composites with SRC_ALPHA and which
// therefore store straight colour.
//
// Scene depth (u_depth) holds the distance from the eye to the opaque scene
// in the volume's model units (the block frame only moves the origin), a
// huge value where the scene is empty; rays stop there. A value of 0 or less
// means that no depth pass ran (the camera frames) and is ignored.
//
// Marching: the vertex stage hands every pixel its ray as three homogeneous
// block-frame points (near plane, middle and far plane of the clip volume),
// which interpolate exactly, so a pixel only divides them. Before the loop
// the ray is clipped to the block, the clip volume and the scene, and to the
// part that the cut planes and the ROI box leave; the loop then steps the
// texture coordinate and keeps only what changes per sample. With PLAIN_MARCH
// defined the templates march as they first did: the ray unprojected per
// pixel and every test made per sample. That march is the reference the
// pictures of the other are compared with, and gives the before figures of
// the render benchmark.

in vec2 v_ndc;
#if !defined(PLAIN_MARCH) && !defined(CUT_PLANE) && !defined(ROI) && !defined(PIXEL_RAYS)
in vec4 v_near;
in vec4 v_middle;
in vec4 v_far;
#endif
layout(location = 0) out vec4 o_color;

layout(binding = 0) uniform sampler3D u_voxels;   // block data, channels in r, g, b, a
layout(binding = 2) uniform sampler2D u_noise;    // ray start jitter
layout(binding = 3) uniform sampler2D u_texture;  // colour target: what earlier blocks left
layout(binding = 4) uniform sampler2D u_depth;    // scene depth
layout(binding = 5) uniform sampler2D u_colormap; // palette: a column, first row = highest value

uniform mat4 u_IWVP;
uniform mat4 u_cameraTransform;
uniform vec3 u_map;
uniform vec3 u_bbMin;
uniform vec3 u_bbMax;
uniform mat4 u_colorMatrix;
uniform mat4 u_roiITransform;
uniform int u_planeSize;
uniform vec4 u_planeList[10];
uniform int u_useHeadClipping;
uniform vec3 u_headPosition;
uniform float u_headClippingRadius;
uniform float u_scale;
uniform int u_distanceFade;
uniform vec2 u_noise_vec2;

// Sliders.
uniform float u_intensity;
uniform float u_contrast;
uniform vec2 u_threshold;
uniform vec2 u_select;
uniform vec4 u_channelContrasts;
uniform vec4 u_channelThresholdsLow;
uniform vec4 u_channelThresholdsHigh;
uniform vec4 u_channelWindowsLow;
uniform vec4 u_channelWindowsHigh;
uniform vec3 u_intensityRGB;
uniform float u_intensityCh4;

const int kMaxSteps = 4096;

#ifdef COUNT_SAMPLES
// The render benchmark's profile counts the fragments that a block shades,
// the rays that meet the block and the samples they take.
layout(std430, binding = 7) buffer SampleCounts {
    uint counts[3];
};
void CountFragment()
{
    atomicAdd(counts[0], 1u);
}
void CountRay()
{
    atomicAdd(counts[1], 1u);
}
void CountSample()
{
    atomicAdd(counts[2], 1u);
}
#else
void CountFragment()
{
}
void CountRay()
{
}
void CountSample()
{
}
#endif

struct Ray {
    vec3 origin;    // on the near plane, block frame
    vec3 direction; // unit length
    float tEnter;   // where the ray enters the block (>= 0)
    float tExit;    // where it leaves the block, the clip volume or meets the scene
};

vec3 Unproject(vec3 ndc)
{
    vec4 p = u_IWVP * vec4(ndc, 1.0);
    return p.xyz / p.w;
}

// False when the ray misses the block.
bool SetUpRay(out Ray ray, bool useSceneDepth)
{
#if defined(PLAIN_MARCH) || defined(CUT_PLANE) || defined(ROI) || defined(PIXEL_RAYS)
    // Where a sample is drawn or not by a boundary (cut planes, the ROI
    // box, a surface) the ray is unprojected here as the plain march does,
    // so that a sample on the boundary to within rounding falls on the same
    // side.
    ray.origin = Unproject(vec3(v_ndc, -1.0));
    vec3 middle = Unproject(vec3(v_ndc, 0.0));
    vec4 farPoint = u_IWVP * vec4(v_ndc, 1.0, 1.0);
#else
    // Head clipping is such a boundary too, switched at run time: a block
    // drawn over its outline interpolates the ray points over other
    // triangles than the grid's, which moves a sample on the head's sphere
    // to its other side as often as not.
    vec3 middle;
    vec4 farPoint;
    if (u_useHeadClipping != 0 && u_headClippingRadius > 0.0) {
        ray.origin = Unproject(vec3(v_ndc, -1.0));
        middle = Unproject(vec3(v_ndc, 0.0));
        farPoint = u_IWVP * vec4(v_ndc, 1.0, 1.0);
    } else {
        ray.origin = v_near.xyz / v_near.w;
        middle = v_middle.xyz / v_middle.w;
        farPoint = v_far;
    }
#endif
    ray.direction = normalize(middle - ray.origin);

    vec3 inverse = 1.0 / ray.direction;
    vec3 t0 = (-u_map - ray.origin) * inverse;
    vec3 t1 = (u_map - ray.origin) * inverse;
    vec3 tMin = min(t0, t1);
    vec3 tMax = max(t0, t1);
    ray.tEnter = max(max(tMin.x, max(tMin.y, tMin.z)), 0.0);
    ray.tExit = min(tMax.x, min(tMax.y, tMax.z));

    // The far plane of the clip volume (absent for an infinite projection).
    if (farPoint.w > 1e-6)
        ray.tExit = min(ray.tExit, dot(farPoint.xyz / farPoint.w - ray.origin, ray.direction));

    if (useSceneDepth) {
        float sceneDistance = texelFetch(u_depth, ivec2(gl_FragCoord.xy), 0).r;
        if (sceneDistance > 0.0) {
            vec3 eye = u_cameraTransform[3].xyz;
            ray.tExit = min(ray.tExit, sceneDistance - dot(ray.origin - eye, ray.direction));
        }
    }
    return ray.tExit > ray.tEnter;
}

vec3 VoxelSize()
{
    return 2.0 * u_map / vec3(max(textureSize(u_voxels, 0), ivec3(1)));
}

// The whole volume's largest edge in block-frame units. Extinction is given
// per this length, so that an optical depth does not depend on how many
// voxels the volume has, nor on the level of detail a block is drawn at.
// A block whose place in the volume is not known counts as the whole.
float VolumeLength()
{
    vec3 span = u_bbMax - u_bbMin;
    vec3 block = 2.0 * u_map;
    vec3 whole = all(greaterThan(span, vec3(1e-6))) ? block / span : block;
    return max(max(whole.x, max(whole.y, whole.z)), 1e-7);
}

float SmallestVoxel()
{
    vec3 voxel = VoxelSize();
    return max(min(voxel.x, min(voxel.y, voxel.z)), 1e-7);
}

// A random fraction of one step per pixel, against wood-grain artefacts.
float Jitter()
{
    vec2 size = vec2(max(textureSize(u_noise, 0), ivec2(1)));
    return texture(u_noise, gl_FragCoord.xy / size + u_noise_vec2).r;
}

vec3 TexCoord(vec3 p)
{
    return (p + u_map) / (2.0 * u_map);
}

vec3 DataCoord(vec3 p)
{
    return mix(u_bbMin, u_bbMax, TexCoord(p));
}

// The volume has no mipmaps: level 0 is what an implicit level would give,
// without the derivatives that a level needs.
vec4 Fetch(vec3 p)
{
    return textureLod(u_voxels, TexCoord(p), 0.0);
}

#ifdef ROI
// The ROI mask: 16-bit labels, covering the ROI box (current-mask mode) or
// the block (block-mask mode).
layout(binding = 6) uniform sampler3D u_mask;
uniform float u_maskType;      // 1: the mask covers the block
uniform int u_overlapMask;     // labels are bit sets
uniform uint u_overlapMaskID;  // the value painting writes
uniform float u_maskBlank;     // > 0: opacity factor of unmasked samples

const vec3 kCurrentMaskTint = vec3(1.0, 0.8, 0.2);
const vec3 kOtherMaskTint = vec3(0.3, 0.8, 1.0);

// 0: not masked, 1: masked by another label, 2: by the current one.
int MaskState(vec3 p)
{
    vec3 coord = u_maskType > 0.5 ? TexCoord(p) : (u_roiITransform * vec4(DataCoord(p), 1.0)).xyz;
    uint value = uint(texture(u_mask, coord).r * 65535.0 + 0.5);
    if (value == 0u)
        return 0;
    bool current = u_overlapMask != 0 ? (value & u_overlapMaskID) != 0u : value == u_overlapMaskID;
    return current ? 2 : 1;
}

// Highlights masked samples; with "maskBlank" the unmasked ones fade out.
void ApplyMask(vec3 p, inout vec3 colour, inout float opacity)
{
    int state = MaskState(p);
    if (state == 2)
        colour = mix(colour, kCurrentMaskTint, 0.6);
    else if (state == 1)
        colour = mix(colour, kOtherMaskTint, 0.4);
    else if (u_maskBlank > 0.0)
        opacity *= u_maskBlank;
}
#else
void ApplyMask(vec3 p, inout vec3 colour, inout float opacity)
{
}
#endif

// Whether a sample at p (block frame) is drawn at all.
bool Visible(vec3 p)
{
    if (u_useHeadClipping != 0 && u_headClippingRadius > 0.0 &&
        length(p - u_headPosition) * u_scale < u_headClippingRadius)
        return false;
#ifdef CUT_PLANE
    for (int i = 0; i < min(u_planeSize, 10); ++i)
        if (dot(u_planeList[i].xyz, p) + u_planeList[i].w < 0.0)
            return false;
#endif
#ifdef ROI
    vec3 q = (u_roiITransform * vec4(DataCoord(p), 1.0)).xyz;
    if (any(lessThan(q, vec3(0.0))) || any(greaterThan(q, vec3(1.0))))
        return false;
#endif
    return true;
}

// Where the ray meets `plane` ((n, d) in the block frame, dot(n, p) + d = 0)
// inside this block and in view; false where it meets it elsewhere, or runs
// along it.
bool PlanePoint(Ray ray, vec4 plane, out vec3 p)
{
    p = vec3(0.0);
    float facing = dot(plane.xyz, ray.direction);
    if (abs(facing) < 1e-7)
        return false;
    float t = -(dot(plane.xyz, ray.origin) + plane.w) / facing;
    if (t < ray.tEnter || t > ray.tExit)
        return false;
    p = ray.origin + t * ray.direction;
    return Visible(p);
}

// A picture of one plane (u_onePlane 1) is a sheet, not a volume: every
// render takes each ray's one sample where it meets the plane's voxel
// centres, u_dataPlane (as PlanePoint's plane). Marched through the block,
// which is deeper than the plane, the samples would fall anywhere between
// the plane and the empty planes that pad it, and the picture would fade
// and speckle as they fall.
uniform int u_onePlane;
uniform vec4 u_dataPlane;

// Opacity factor for samples far from the viewer (world units).
float DistanceFade(vec3 p)
{
    if (u_distanceFade == 0)
        return 1.0;
    vec3 eye = (u_cameraTransform * vec4(0.0, 0.0, 0.0, 1.0)).xyz;
    return 1.0 - smoothstep(3.0, 7.0, length(p - eye) * u_scale);
}

// The windowed value of a sample, 0 ... 1; negative when the value lies
// outside the thresholds.
float Windowed(float value, float thresholdLow, float thresholdHigh, float windowLow, float windowHigh)
{
    if (value < thresholdLow || value > thresholdHigh)
        return -1.0;
    return clamp((value - windowLow) / max(windowHigh - windowLow, 1e-6), 0.0, 1.0);
}

// Brightness of a windowed value: intensity * window^contrast, so that the
// darkest visible value is where this reaches 1/65535.
float Brightness(float windowed, float intensity, float contrast)
{
    return windowed < 0.0 ? 0.0 : intensity * pow(windowed, max(contrast, 1e-3));
}

// Per-channel contrast; a contrast never uploaded (0) counts as 1.
float ChannelContrast(int channel)
{
    float c = u_channelContrasts[channel];
    return c > 0.0 ? c : 1.0;
}

vec4 ChannelIntensities()
{
#ifdef SLICE_INTENSITY
    // The slice views set the four intensities in one vector; drawn as an
    // ordinary render, the sliders feed the pair below instead.
    if (u_intensity_rgba != vec4(0.0))
        return u_intensity_rgba;
#endif
    return vec4(u_intensityRGB, u_intensityCh4);
}

// Windowed values (negative: outside the thresholds) and brightness of each
// of the four channels.
void Channels(vec4 value, out vec4 windowed, out vec4 brightness)
{
    vec4 intensities = ChannelIntensities();
    for (int c = 0; c < 4; ++c) {
        float low = max(u_threshold.x, u_channelThresholdsLow[c]);
        float high = min(u_threshold.y, u_channelThresholdsHigh[c]);
        float windowLow = max(u_select.x, u_channelWindowsLow[c]);
        float windowHigh = min(u_select.y, u_channelWindowsHigh[c]);
        windowed[c] = Windowed(value[c], low, min(high, 1.0), min(windowLow, windowHigh), windowHigh);
        brightness[c] = Brightness(windowed[c], u_intensity * intensities[c], u_contrast * ChannelContrast(c));
    }
}

// The single-channel value: windowed (negative outside the thresholds) and
// its brightness.
float Single(float value, out float brightness)
{
    float windowed = Windowed(value, u_threshold.x, u_threshold.y, u_select.x, u_select.y);
    brightness = Brightness(windowed, u_intensity, u_contrast * ChannelContrast(0));
    return windowed;
}

// Channel brightnesses mixed by the channel colours; the colour matrix's
// columns are the colours of channels 0 ... 3.
vec3 ChannelColour(vec4 brightness)
{
    return max((u_colorMatrix * brightness).rgb, vec3(0.0));
}

vec3 Hue(float h)
{
    vec3 k = clamp(abs(mod(h * 6.0 + vec3(0.0, 4.0, 2.0), 6.0) - 3.0) - 1.0, 0.0, 1.0);
    return k;
}

// Colour of the data's depth: blue at the bottom of the volume, red at the top.
vec3 DepthColour(vec3 dataCoord)
{
    return Hue(0.66 * (1.0 - clamp(dataCoord.z, 0.0, 1.0)));
}

vec4 Palette(float windowed)
{
    return texture(u_colormap, vec2(0.5, 1.0 - clamp(windowed, 0.0, 1.0)));
}

// The derivative along one axis of the sum of the channels, in block-frame
// units. A block's texture holds no voxels of its neighbours: beyond its
// outermost texel centres it only repeats its own edge, and a central
// difference reaching there flattens the slope (a bright seam where blocks
// meet). Within a voxel of a face the slope is therefore taken from the
// parabola through the three outermost texel centres on that side, which
// follows the data's curvature as a central difference would.
float AxisDerivative(vec3 p, int axis, float h, float halfSpan)
{
    const vec4 weights = vec4(1.0);
    float inner = max(halfSpan - 0.5 * h, 0.0); // the outermost texel centre
    vec3 ahead = p, behind = p;
    if (abs(p[axis]) + h <= inner || inner < h) {
        // Inside, or a block too thin for the parabola: the samples are
        // kept within the texel centres.
        ahead[axis] = clamp(p[axis] + h, -inner, inner);
        behind[axis] = clamp(p[axis] - h, -inner, inner);
        float apart = ahead[axis] - behind[axis];
        if (apart < 0.25 * h)
            return 0.0;
        return dot(Fetch(ahead) - Fetch(behind), weights) / apart;
    }
    float side = p[axis] < 0.0 ? -1.0 : 1.0;
    vec3 q0 = p, q1 = p, q2 = p;
    q0[axis] = side * inner;
    q1[axis] = side * (inner - h);
    q2[axis] = side * (inner - 2.0 * h);
    float f0 = dot(Fetch(q0), weights), f1 = dot(Fetch(q1), weights), f2 = dot(Fetch(q2), weights);
    float s = inner - abs(p[axis]); // inwards from the outermost texel centre
    float inwards = (f1 - f0) / h + (f0 - 2.0 * f1 + f2) * (s - 0.5 * h) / (h * h);
    return -side * inwards;
}

vec3 Gradient(vec3 p)
{
    vec3 h = VoxelSize();
    return vec3(AxisDerivative(p, 0, h.x, u_map.x), AxisDerivative(p, 1, h.y, u_map.y),
                AxisDerivative(p, 2, h.z, u_map.z));
}

// The colour of a maximum projection: the channels' maxima mixed by the
// channel colours, or the brightest sample's brightness coloured by the
// palette at its windowed value, or by the depth hue where it lies (when
// `depthHue`), or grey. Premultiplied.
#ifdef COLORRGB
vec4 MaximumColour(vec4 brightest)
{
    vec3 mixed = clamp(ChannelColour(brightest), 0.0, 1.0);
    return vec4(mixed, max(mixed.r, max(mixed.g, mixed.b)));
}
#else
vec4 MaximumColour(float brightest, float windowed, vec3 at, bool depthHue)
{
    float value = clamp(brightest, 0.0, 1.0);
#ifdef COLORMAP
    vec4 palette = Palette(windowed);
    return vec4(palette.rgb * value, value * palette.a);
#else
    vec3 tint = depthHue ? DepthColour(DataCoord(at)) : vec3(1.0);
    return vec4(tint * value, value);
#endif
}
#endif

// The colour of a picture's sheet at p, as the maximum colours its one
// sample but opaque wherever a channel lies within its thresholds (with a
// palette, as opaque as the palette says), so that nothing behind the
// picture shows through it. Premultiplied.
vec4 SheetColour(vec3 p, bool depthHue)
{
    vec4 value = Fetch(p);
    float opacity = DistanceFade(p);
    vec3 unused = vec3(0.0);
    ApplyMask(p, unused, opacity);
#ifdef COLORRGB
    vec4 windowed, brightness;
    Channels(value, windowed, brightness);
    vec4 colour = MaximumColour(brightness * opacity);
    bool shown = any(greaterThanEqual(windowed, vec4(0.0)));
    colour.a = shown ? opacity : 0.0;
#else
    float brightness;
    float windowed = Single(value.r, brightness);
    vec4 colour = MaximumColour(brightness * opacity, windowed, p, depthHue);
#ifdef COLORMAP
    float sheet = Palette(windowed).a;
#else
    float sheet = 1.0;
#endif
    colour.a = windowed >= 0.0 ? sheet * opacity : 0.0;
#endif
    return colour;
}

// What the blocks in front of this one left at this pixel.
vec4 Previous()
{
    return texelFetch(u_texture, ivec2(gl_FragCoord.xy), 0);
}
// ---- The march. Sample i lies at t = tFirst + i * step along the ray, at the
// texture coordinate texFirst + i * texStep.
//
// Cut planes and the ROI box leave one interval of the ray (both are linear
// along it), so samples outside it are not visited. Samples at its ends, and
// every sample while head clipping is on, are still tested one by one with
// Visible(), at the very position the plain march tests: a sample that lies
// on a boundary to within rounding is then drawn or left out alike.
#if defined(CUT_PLANE) || defined(ROI)
const bool kSampleVisibility = true;
#else
const bool kSampleVisibility = false;
#endif

struct March {
    float tFirst;
    float step;
    vec3 texFirst;
    vec3 texStep;
    // Samples before `first` or from `end` on lie outside the interval,
    // widened by a sample on each side.
    int first;
    int end;
};

// The part of the ray that the cut planes and the ROI box leave: the cut
// planes keep dot(n, p) + d >= 0, the box its inside.
void VisibleInterval(Ray ray, out float low, out float high)
{
    low = -1e30;
    high = 1e30;
#ifdef CUT_PLANE
    for (int i = 0; i < min(u_planeSize, 10); ++i) {
        float along = dot(u_planeList[i].xyz, ray.direction);
        float at = dot(u_planeList[i].xyz, ray.origin) + u_planeList[i].w;
        if (along > 0.0)
            low = max(low, -at / along);
        else if (along < 0.0)
            high = min(high, -at / along);
        else if (at < 0.0)
            high = -1e30;
    }
#endif
#ifdef ROI
    vec3 start = (u_roiITransform * vec4(DataCoord(ray.origin), 1.0)).xyz;
    vec3 along = (u_roiITransform * vec4((u_bbMax - u_bbMin) * ray.direction / (2.0 * u_map), 0.0)).xyz;
    for (int axis = 0; axis < 3; ++axis) {
        if (along[axis] != 0.0) {
            float t0 = -start[axis] / along[axis];
            float t1 = (1.0 - start[axis]) / along[axis];
            low = max(low, min(t0, t1));
            high = min(high, max(t0, t1));
        } else if (start[axis] < 0.0 || start[axis] > 1.0) {
            high = -1e30;
        }
    }
#endif
}

// Sets the march up for `samples` samples, the first `offset` steps into
// the block.
March BeginMarch(Ray ray, float step, float offset, int samples)
{
    March march;
    march.step = step;
    march.tFirst = ray.tEnter + offset * step;
    vec3 toTexture = 0.5 / u_map;
    march.texFirst = (ray.origin + march.tFirst * ray.direction + u_map) * toTexture;
    march.texStep = step * ray.direction * toTexture;
    float low, high;
    VisibleInterval(ray, low, high);
    float first = ceil((low - march.tFirst) / step) - 1.0;
    float last = floor((high - march.tFirst) / step) + 1.0;
    march.first = int(clamp(first, 0.0, float(samples)));
    march.end = int(clamp(last + 1.0, float(march.first), float(samples)));
    return march;
}

float MarchT(March march, int i)
{
    return march.tFirst + float(i) * march.step;
}

vec4 MarchFetch(March march, int i)
{
    return textureLod(u_voxels, march.texFirst + float(i) * march.texStep, 0.0);
}

// The sliders' windowing, gathered once per pixel. A value v of a channel is
// shown when low <= v <= high, windowed to clamp((v - windowLow) *
// windowScale, 0, 1) and brightened to intensity * windowed^contrast. The
// single-channel renders use component x.
struct Transfer {
    vec4 low;
    vec4 high;
    vec4 windowLow;
    vec4 windowScale;
    vec4 intensity;
    vec4 contrast;
};

Transfer SingleTransfer()
{
    Transfer transfer;
    transfer.low = vec4(u_threshold.x);
    transfer.high = vec4(u_threshold.y);
    transfer.windowLow = vec4(u_select.x);
    transfer.windowScale = vec4(1.0 / max(u_select.y - u_select.x, 1e-6));
    transfer.intensity = vec4(u_intensity);
    transfer.contrast = vec4(max(u_contrast * ChannelContrast(0), 1e-3));
    return transfer;
}

Transfer ChannelTransfer()
{
    Transfer transfer;
    vec4 intensities = ChannelIntensities();
    for (int c = 0; c < 4; ++c) {
        float windowHigh = min(u_select.y, u_channelWindowsHigh[c]);
        float windowLow = min(max(u_select.x, u_channelWindowsLow[c]), windowHigh);
        transfer.low[c] = max(u_threshold.x, u_channelThresholdsLow[c]);
        transfer.high[c] = min(min(u_threshold.y, u_channelThresholdsHigh[c]), 1.0);
        transfer.windowLow[c] = windowLow;
        transfer.windowScale[c] = 1.0 / max(windowHigh - windowLow, 1e-6);
        transfer.intensity[c] = u_intensity * intensities[c];
        transfer.contrast[c] = max(u_contrast * ChannelContrast(c), 1e-3);
    }
    return transfer;
}

// Single() with the transfer gathered.
float SingleWindowed(Transfer transfer, float value)
{
    if (value < transfer.low.x || value > transfer.high.x)
        return -1.0;
    return clamp((value - transfer.windowLow.x) * transfer.windowScale.x, 0.0, 1.0);
}

// Contrasts of exactly 1 or 2 (the shipped defaults) raise by multiplying,
// which costs a fraction of pow on a software renderer. The marches pick
// their loop by the contrast, so `power` is a constant in each loop.
const int kPowerAny = 0;
const int kPowerOne = 1;
const int kPowerTwo = 2;

int PowerOf(Transfer transfer)
{
    if (all(equal(transfer.contrast, vec4(1.0))))
        return kPowerOne;
    if (all(equal(transfer.contrast, vec4(2.0))))
        return kPowerTwo;
    return kPowerAny;
}

float Raise(float x, float contrast, int power)
{
    return power == kPowerOne ? x : (power == kPowerTwo ? x * x : pow(x, contrast));
}

vec4 Raise(vec4 x, vec4 contrast, int power)
{
    return power == kPowerOne ? x : (power == kPowerTwo ? x * x : pow(x, contrast));
}

float SingleBrightness(Transfer transfer, float windowed, int power)
{
    return windowed < 0.0 ? 0.0 : transfer.intensity.x * Raise(windowed, transfer.contrast.x, power);
}

float SingleBrightness(Transfer transfer, float windowed)
{
    return SingleBrightness(transfer, windowed, kPowerAny);
}

// Channels() with the transfer gathered.
void ChannelValues(Transfer transfer, vec4 value, out vec4 windowed, out vec4 brightness, int power)
{
    bvec4 outside = greaterThan(vec4(lessThan(value, transfer.low)) + vec4(greaterThan(value, transfer.high)),
                                vec4(0.0));
    vec4 inside = clamp((value - transfer.windowLow) * transfer.windowScale, 0.0, 1.0);
    windowed = mix(inside, vec4(-1.0), outside);
    brightness = mix(transfer.intensity * Raise(inside, transfer.contrast, power), vec4(0.0), outside);
}

void ChannelValues(Transfer transfer, vec4 value, out vec4 windowed, out vec4 brightness)
{
    ChannelValues(transfer, value, windowed, brightness, kPowerAny);
}

// Whether a march needs the per-sample tests that are usually off: the
// distance fade and the head-clipping sphere.
bool NeedsSampleTests()
{
    return u_distanceFade != 0 || (u_useHeadClipping != 0 && u_headClippingRadius > 0.0);
}
// ---- end of VolumeCommon.glsl
