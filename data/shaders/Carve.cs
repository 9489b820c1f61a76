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

void MeshCut(ivec3 voxel)
{
    uint value = imageLoad(u_maskImage, voxel).r;
    bool overlap = u_overlapMask != 0;
    bool holds = value != 0u && HoldsId(value, u_maskID, overlap);
    float data = texelFetch(u_voxels, voxel, 0).r;
    bool passes = u_useColorMap == 0 ? PassesThresholds(data, u_nativeThreshold.x, u_nativeThreshold.y)
                                     : PassesThresholds(data, u_threshold.x, u_threshold.y) &&
                                           Brightness(data, u_intensity, u_contrast, u_window.x, u_window.y) > 0.0;
    imageStore(u_secondImage, voxel, uvec4(holds && passes ? 1u : 0u));
    if (u_cullPaint != 0 && holds && !passes)
        imageStore(u_maskImage, voxel, uvec4(overlap ? value & ~IdBit(u_maskID) : 0u));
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
    bool overlap = u_overlap != 0;
    vec3 data = (u_roiTransform * vec4((vec3(voxel) + 0.5) / vec3(size), 1.0)).xyz;
    bool inside = InsideBrush(data, u_position, u_scale, u_radius, u_iCubeRotation);
    uint value = old;
    if (u_clear != 0)
        value = Cleared(old, u_maskID, overlap);
    else if (u_probe == 0 && u_idPair.z == 0u && inside)
        value = Stroked(old, u_maskID, u_erase != 0, u_eraseCurrent != 0, overlap);
    value = Relabel(value, u_idPair.xy, overlap) & 0xFFFFu;

    if (u_probe != 0 && inside)
        CountIds(old, overlap);
    if (value != old)
        imageStore(u_maskImage, voxel, uvec4(value));
    if (u_clear != 0 || u_probe != 0 || u_idPair.z != 0u)
        imageStore(u_secondImage, voxel, uvec4(value != old ? old : 0u));
}
