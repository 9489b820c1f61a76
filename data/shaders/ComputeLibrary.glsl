// ComputeLibrary.glsl: the helpers the mask and statistics compute programs
// share. The volume renderer puts this text after the "#version" line of
// each of them; it is no program of its own. The edits with a probe, built
// with PROBE_COUNTS, share its counts; the statistics passes, built with
// STATISTICS_PASS, their uniforms and the voxel they work on.
//
// Mask values are 16-bit: a voxel holds the id of its mask (0 = none), or,
// with overlapping masks, id n as bit n - 1 (ids 1 to 16).

uint IdBit(uint id)
{
    return id >= 1u && id <= 16u ? 1u << (id - 1u) : 0u;
}

// Whether a mask value holds the mask id `id`.
bool HoldsId(uint value, uint id, bool overlap)
{
    return overlap ? (value & IdBit(id)) != 0u : value == id;
}

bool InUnitBox(vec3 p)
{
    return all(greaterThanEqual(p, vec3(0.0))) && all(lessThanEqual(p, vec3(1.0)));
}

// The mask value under a voxel: texel for texel from a mask that covers the
// block (maskType 1), else at the voxel's place in the ROI box, `roi`.
uint MaskValueAt(sampler3D mask, float maskType, ivec3 voxel, vec3 roi)
{
    if (maskType > 0.5) {
        if (any(greaterThanEqual(voxel, textureSize(mask, 0))))
            return 0u;
        return uint(texelFetch(mask, voxel, 0).r * 65535.0 + 0.5);
    }
    return uint(textureLod(mask, roi, 0.0).r * 65535.0 + 0.5);
}

// Whether a data value passes the render's thresholds on a channel, and its
// brightness there: intensity * windowed^contrast (0 when it does not pass).
bool PassesThresholds(float value, float low, float high)
{
    return value >= low && value <= high;
}

float Brightness(float value, float intensity, float contrast, float windowLow, float windowHigh)
{
    float windowed = clamp((value - windowLow) / max(windowHigh - windowLow, 1e-6), 0.0, 1.0);
    return intensity * pow(windowed, max(contrast, 1e-3));
}

// --- Brush edits ---------------------------------------------------------------
// A brush of radius `radius` about `position`, in model units of the data box
// centred on the origin (`scale` is 1 / its extent): a sphere, or, when the
// last element of `iCubeRotation` is 1, a cube of half edge `radius` turned
// by that inverse rotation. `data` is the voxel's place in the data box.
bool InsideBrush(vec3 data, vec3 position, vec3 scale, float radius, mat4 iCubeRotation)
{
    vec3 extent = vec3(scale.x > 0.0 ? 1.0 / scale.x : 0.0, scale.y > 0.0 ? 1.0 / scale.y : 0.0,
                       scale.z > 0.0 ? 1.0 / scale.z : 0.0);
    vec3 delta = (data - 0.5) * extent - position;
    if (iCubeRotation[3][3] > 0.5) {
        vec3 turned = (iCubeRotation * vec4(delta, 0.0)).xyz;
        return all(lessThanEqual(abs(turned), vec3(radius)));
    }
    return dot(delta, delta) <= radius * radius;
}

// A voxel's value after a clear of `value` (its bit with overlap).
uint Cleared(uint old, uint value, bool overlap)
{
    return overlap ? old & ~value : (old == value ? 0u : old);
}

// After a stroke over the voxel: paints `value` (adds its bit), or erases
// it, or every id when `eraseCurrent` is false.
uint Stroked(uint old, uint value, bool erase, bool eraseCurrent, bool overlap)
{
    if (!erase)
        return overlap ? old | value : value;
    return eraseCurrent ? Cleared(old, value, overlap) : 0u;
}

// Id pair.y becomes id pair.x (bit for bit with overlap); a pair with an id
// 0, or of one id twice, changes nothing.
uint Relabel(uint value, uvec2 pair, bool overlap)
{
    if (pair.x == 0u || pair.y == 0u || pair.x == pair.y)
        return value;
    if (!overlap)
        return value == pair.y ? pair.x : value;
    uint fromBit = IdBit(pair.y), toBit = IdBit(pair.x);
    return fromBit != 0u && (value & fromBit) != 0u ? (value & ~fromBit) | toBit : value;
}
#ifdef PROBE_COUNTS
// The ids met by a probe: one counter per mask value (binding 5).
layout(std430, binding = 5) buffer ProbeCounts {
    uint probeCounts[];
};

// Counts the ids of a mask value: the value itself, or with overlap each id
// whose bit it holds (0 for none).
void CountIds(uint value, bool overlap)
{
    if (!overlap || value == 0u) {
        atomicAdd(probeCounts[value], 1u);
        return;
    }
    for (uint id = 1u; id <= 16u; ++id)
        if ((value & IdBit(id)) != 0u)
            atomicAdd(probeCounts[id], 1u);
}
#endif

#ifdef STATISTICS_PASS
// The uniforms every statistics pass is given: the drawn block on unit 0
// covering u_bbMin ... u_bbMax of the data box, entry u_listItem of the
// draw list; the mask on unit 6 (covering the block when u_maskType is 1,
// else the ROI box) and the id u_maskID measured with u_useMask; the ROI box
// (u_roiITransform maps the data box onto it); the render's sliders.
layout(binding = 0) uniform sampler3D u_voxels;
layout(binding = 6) uniform sampler3D u_mask;
uniform int u_listItem;
uniform vec3 u_bbMin;
uniform vec3 u_bbMax;
uniform mat4 u_roiITransform;
uniform int u_useMask;
uniform uint u_maskID;
uniform float u_maskType;
uniform int u_overlapMask;
uniform vec4 u_intensity;
uniform vec4 u_contrast;
uniform vec4 u_threshold_low;
uniform vec4 u_threshold_high;
uniform vec4 u_window_low;
uniform vec4 u_window_high;

// The voxel of the invocation within `size` voxels of the block, and its
// place in the ROI box; false for a voxel beyond the block or outside the
// ROI box.
bool BlockVoxel(ivec3 size, out ivec3 voxel, out vec3 roi)
{
    voxel = ivec3(gl_GlobalInvocationID);
    roi = vec3(-1.0);
    if (any(greaterThanEqual(voxel, size)))
        return false;
    roi = (u_roiITransform * vec4(mix(u_bbMin, u_bbMax, (vec3(voxel) + 0.5) / vec3(size)), 1.0)).xyz;
    return InUnitBox(roi);
}

uint BlockMaskValue(ivec3 voxel, vec3 roi)
{
    return MaskValueAt(u_mask, u_maskType, voxel, roi);
}

// Whether the voxel counts for the mask measured: always without u_useMask.
bool InMeasuredMask(ivec3 voxel, vec3 roi)
{
    return u_useMask == 0 || HoldsId(BlockMaskValue(voxel, roi), u_maskID, u_overlapMask != 0);
}
#endif
// ---- end of ComputeLibrary.glsl
