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

in vec2 v_ndc;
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
    ray.origin = Unproject(vec3(v_ndc, -1.0));
    vec3 middle = Unproject(vec3(v_ndc, 0.0));
    ray.direction = normalize(middle - ray.origin);

    vec3 inverse = 1.0 / ray.direction;
    vec3 t0 = (-u_map - ray.origin) * inverse;
    vec3 t1 = (u_map - ray.origin) * inverse;
    vec3 tMin = min(t0, t1);
    vec3 tMax = max(t0, t1);
    ray.tEnter = max(max(tMin.x, max(tMin.y, tMin.z)), 0.0);
    ray.tExit = min(tMax.x, min(tMax.y, tMax.z));

    // The far plane of the clip volume (absent for an infinite projection).
    vec4 farPoint = u_IWVP * vec4(v_ndc, 1.0, 1.0);
    if (farPoint.w > 1e-6)
        ray.tExit = min(ray.tExit, dot(farPoint.xyz / farPoint.w - ray.origin, ray.direction));

    if (useSceneDepth) {
        float sceneDistance = texelFetch(u_depth, ivec2(gl_FragCoord.xy), 0).r;
        if (sceneDistance > 0.0) {
            vec3 eye = (u_cameraTransform * vec4(0.0, 0.0, 0.0, 1.0)).xyz;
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

vec4 Fetch(vec3 p)
{
    return texture(u_voxels, TexCoord(p));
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

// What the blocks in front of this one left at this pixel.
vec4 Previous()
{
    return texelFetch(u_texture, ivec2(gl_FragCoord.xy), 0);
}
// ---- end of VolumeCommon.glsl
