#version 430 core
// Carve: the edits of the current mask, the 16-bit label volume that spans
// the ROI box (image 0), one invocation per mask voxel.
//
// Mask values: without u_overlap a voxel holds one id (0 = none); with it,
// id n is bit n - 1 and u_maskID is already that bit.
//
// - Clear (u_clear 1): every voxel loses the value u_maskID (its bit).
// - Brush (u_clear 0, u_probe 0, no explicit pair: u_idPair.z 0): a voxel
//   inside the brush gets u_maskID (overlap: the bit is added); with u_erase
//   it loses it instead, or loses every id when u_eraseCurrent is 0. The brush is a sphere of radius
//   u_radius about u_position, or, when the last element of u_iCubeRotation
//   is 1, a cube of half edge u_radius turned by that inverse rotation.
//   Positions are in model units, the data box centred on the origin;
//   u_roiTransform maps the mask's unit cube into the data box and u_scale
//   is 1 / the data box's extent.
// - Probe (u_probe 1): the ids met inside the brush are counted in
//   ProbeCounts, one counter per id (overlap: per bit, id = bit + 1); the
//   pass paints nothing.
// - Pair (u_idPair.x and .y both non-zero and different): every voxel
//   holding id y is relabelled to id x, whatever else the pass does (z is 1
//   for a pair asked for explicitly, 0 for one found by a probe).
// - Second image (image 1, bound only when the pass clears, probes or pairs
//   explicitly): receives the old value of every voxel the pass changed and
//   0 elsewhere, the pass's undo record.
//
// For the mesher (u_meshCut 1, set by the mesher alone): the data lies on
// unit 0 at the mask's resolution. Image 1 becomes 1 where the mask holds
// u_maskID (bit rules of u_overlapMask) and the data value passes, 0
// elsewhere. A value passes u_nativeThreshold, or with u_useColorMap, it is
// shown: inside u_threshold and intensity * windowed^contrast above 0 with
// u_window, u_intensity and u_contrast. With u_cullPaint the voxels that
// hold the id but fail are also taken out of the mask.
layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;

layout(r16ui, binding = 0) uniform uimage3D u_maskImage;
layout(r16ui, binding = 1) uniform uimage3D u_secondImage;
layout(std430, binding = 5) buffer ProbeCounts {
    uint probeCounts[];
};
layout(binding = 0) uniform sampler3D u_voxels;

uniform int u_overlap;
uniform int u_clear;
uniform uint u_maskID;
uniform vec3 u_position;
uniform vec3 u_scale;
uniform float u_radius;
uniform int u_erase;
uniform int u_eraseCurrent;
uniform mat4 u_roiTransform;
uniform mat4 u_iCubeRotation;
uniform int u_probe;
uniform uvec3 u_idPair;

uniform int u_meshCut;
uniform int u_overlapMask;
uniform int u_useColorMap;
uniform vec2 u_nativeThreshold;
uniform int u_cullPaint;
uniform float u_contrast;
uniform float u_intensity;
uniform vec2 u_threshold;
uniform vec2 u_window;

uint IdBit(uint id)
{
    return id >= 1u && id <= 16u ? 1u << (id - 1u) : 0u;
}

bool InsideBrush(ivec3 voxel, ivec3 size)
{
    vec3 unit = (vec3(voxel) + 0.5) / vec3(size);
    vec3 data = (u_roiTransform * vec4(unit, 1.0)).xyz;
    vec3 extent = vec3(u_scale.x > 0.0 ? 1.0 / u_scale.x : 0.0, u_scale.y > 0.0 ? 1.0 / u_scale.y : 0.0,
                       u_scale.z > 0.0 ? 1.0 / u_scale.z : 0.0);
    vec3 delta = (data - 0.5) * extent - u_position;
    if (u_iCubeRotation[3][3] > 0.5) {
        vec3 turned = (u_iCubeRotation * vec4(delta, 0.0)).xyz;
        return all(lessThanEqual(abs(turned), vec3(u_radius)));
    }
    return dot(delta, delta) <= u_radius * u_radius;
}

uint Relabel(uint value)
{
    uint from = u_idPair.y, to = u_idPair.x;
    if (from == 0u || to == 0u || from == to)
        return value;
    if (u_overlap == 0)
        return value == from ? to : value;
    uint fromBit = IdBit(from), toBit = IdBit(to);
    return fromBit != 0u && (value & fromBit) != 0u ? (value & ~fromBit) | toBit : value;
}

void CountIds(uint value)
{
    if (u_overlap == 0) {
        atomicAdd(probeCounts[value], 1u);
        return;
    }
    if (value == 0u)
        atomicAdd(probeCounts[0], 1u);
    for (uint bit = 0u; bit < 16u; ++bit)
        if ((value & (1u << bit)) != 0u)
            atomicAdd(probeCounts[bit + 1u], 1u);
}

bool Passes(float value)
{
    if (u_useColorMap == 0)
        return value >= u_nativeThreshold.x && value <= u_nativeThreshold.y;
    if (value < u_threshold.x || value > u_threshold.y)
        return false;
    float windowed = clamp((value - u_window.x) / max(u_window.y - u_window.x, 1e-6), 0.0, 1.0);
    return u_intensity * pow(windowed, max(u_contrast, 1e-3)) > 0.0;
}

void MeshCut(ivec3 voxel)
{
    uint value = imageLoad(u_maskImage, voxel).r;
    bool holds = u_overlapMask != 0 ? (value & IdBit(u_maskID)) != 0u : value == u_maskID && value != 0u;
    bool passes = Passes(texelFetch(u_voxels, voxel, 0).r);
    imageStore(u_secondImage, voxel, uvec4(holds && passes ? 1u : 0u));
    if (u_cullPaint != 0 && holds && !passes)
        imageStore(u_maskImage, voxel, uvec4(u_overlapMask != 0 ? value & ~IdBit(u_maskID) : 0u));
}

void main()
{
    ivec3 size = imageSize(u_maskImage);
    ivec3 voxel = ivec3(gl_GlobalInvocationID);
    if (any(greaterThanEqual(voxel, size)))
        return;
    if (u_meshCut != 0) {
        MeshCut(voxel);
        return;
    }

    uint old = imageLoad(u_maskImage, voxel).r;
    uint value = old;
    bool inside = InsideBrush(voxel, size);
    if (u_clear != 0) {
        value = u_overlap != 0 ? value & ~u_maskID : (value == u_maskID ? 0u : value);
    } else if (u_probe == 0 && u_idPair.z == 0u && inside) {
        if (u_erase == 0)
            value = u_overlap != 0 ? value | u_maskID : u_maskID;
        else if (u_eraseCurrent == 0)
            value = 0u;
        else
            value = u_overlap != 0 ? value & ~u_maskID : (value == u_maskID ? 0u : value);
    }
    value = Relabel(value) & 0xFFFFu;

    if (u_probe != 0 && inside)
        CountIds(old);
    if (value != old)
        imageStore(u_maskImage, voxel, uvec4(value));
    if (u_clear != 0 || u_probe != 0 || u_idPair.z != 0u)
        imageStore(u_secondImage, voxel, uvec4(value != old ? old : 0u));
}
