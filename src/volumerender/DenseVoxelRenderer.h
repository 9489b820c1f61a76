// DenseVoxelRenderer: the GPU renderer through which the octree driver draws
// the resident blocks of one volume project, and the owner of the project's
// mask pipeline and of the compute programs of the statistics passes.
//
// A frame runs BeginFrame, then per block BindColorTargetTexture and
// RenderBlock, then EndFrame. Each block is ray-cast by the render scheme's
// program over a screen-covering grid, or, where the driver gives its
// outline, over the outline (the grid cells under it while foveated): the
// pixels whose rays miss the block are then never shaded, and a few large
// triangles replace the grid's thousands. The blocks accumulate in an RGBA8
// colour target, which EndFrame composites over the framebuffer that was
// bound at BeginFrame. Before the blocks, a depth pass turns the scene's
// depth texture into a float target, so that opaque geometry cuts the volume.
//
// Contract with the block programs (the render schemes' shaders):
// - Vertex attributes `a_pos` (where the vertex lands in the colour target)
//   and `a_uv` (the undistorted screen position that the ray goes through),
//   both in normalised device coordinates. With foveation the colour target
//   has a fixed 512 x 512 size and the centre of the view is magnified in it.
// - Unit 3 ("u_texture") is the colour target itself, holding what earlier
//   blocks of the frame left. A program may read its own pixel there
//   (texelFetch at gl_FragCoord); a texture barrier before every block makes
//   that defined. Any other texel is undefined.
// - Unit 4 ("u_depth") holds, per colour-target pixel, the distance from the
//   eye to the opaque scene, measured in the volume's model space (the world
//   transform set before BeginFrame); 1e20 where the scene is empty.
//
// Ownership: the project owns its renderer (shared pointer); the octree
// driver holds a plain pointer. The renderer owns its grid buffers, the
// id-count buffer, both targets and its eight compute programs; the blit
// and depth programs belong to the shader cache.
//
// Thread safety: none; every operation runs on the thread that owns the GL
// context, and the renderer must be destroyed there.
#pragma once

#include "volumerender/ITransformation.h"
#include "volumerender/VolumeTexture.h"

#include "render/FBO.h"
#include "render/GLBuffer.h"

#include "foundation/Raster.h"

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

namespace SB {
class Camera;
class Shader;
class Texture;
} // namespace SB

// Sets the GL blend state of a renderer blend mode: 0 off; 1 max (one, one);
// 2 add (one, one); 3 add (source alpha, one minus source alpha); 4 add (one,
// one minus source alpha), premultiplied colour. Any other mode changes
// nothing.
void ApplyBlendMode(int32_t mode);

// Shortcuts of the block pass. Each leaves the picture as it is and can be
// switched off on its own: the tests compare the pictures drawn with and
// without it, and the render benchmark measures what it saves.
enum BlockShortcut : uint32_t {
    // A block is drawn over its outline on the screen (while foveated, over
    // the grid cells under it) instead of over the whole grid.
    kShortcutOutlines = 1u << 0,
    // The texture barrier is skipped while the outlines (not only the
    // rectangles) drawn since the last one are disjoint from the block's.
    kShortcutOutlineBarriers = 1u << 1,
    // The octree driver does not draw a block whose every voxel gives no
    // opacity under the current render and sliders.
    kShortcutSkipEmptyBlocks = 1u << 2,
    kAllShortcuts = kShortcutOutlines | kShortcutOutlineBarriers | kShortcutSkipEmptyBlocks,
};

// One block that the dilation step reads: its box normalised to the data box
// and the GL name of its data texture.
struct ROIBlockEntry {
    float minX, minY, minZ;
    float maxX, maxY, maxZ;
    uint32_t texture;
};

// A mask edit waiting in the renderer's queue. Flags: bits 0 to 7 the mask
// id, bit 9 erase, bit 10 clear that id instead of painting.
struct QueuedMaskOperation {
    glm::mat4 rotation;
    glm::vec4 positionAndRadius;
    int32_t flags;
};

class DenseVoxelRenderer {
public:
    // One vertex of a grid: where it is drawn (x, y) and the undistorted
    // screen position (u, v), in normalised device coordinates.
    struct GridVertex {
        float x, y, u, v;
    };

    // Generates the id-count buffer, so a GL context must be current.
    DenseVoxelRenderer();
    ~DenseVoxelRenderer();
    DenseVoxelRenderer(const DenseVoxelRenderer&) = delete;
    DenseVoxelRenderer& operator=(const DenseVoxelRenderer&) = delete;

    // Loads the programs, makes the targets, the noise texture and the grids
    // (columns x rows vertices, at most 65,536 in all). Called once. The
    // foveated target is foveatedEdge pixels square; a smaller one lets the
    // software renderer of the tests draw foveated frames quickly.
    static constexpr int kFoveatedTargetEdge = 512;
    void Init(int16_t columns, int16_t rows, int foveatedEdge = kFoveatedTargetEdge);

    // Grid of `columns` x `rows` vertices, row by row, distorted with
    // `coefficient` (1 = none; above 1 magnifies the centre); the rim
    // overhangs the screen by one cell when distorted.
    static std::vector<GridVertex> BuildGrid(int columns, int rows, float coefficient);
    // Two triangles per grid cell, 6 (rows - 1)(columns - 1) indices.
    static std::vector<uint16_t> BuildGridIndices(int columns, int rows);

    // Frame passes, in this order within one frame. BeginFrame expects the
    // scene's depth texture on unit 4 (multisampled when `multisampled`); a
    // size override of 0 in a component takes that component from the
    // viewport.
    void BeginFrame(const SB::Camera& camera, bool multisampled, int32_t overrideWidth = 0,
                    int32_t overrideHeight = 0);
    // The next block's outline: points whose convex hull holds every pixel
    // whose ray meets the block (its corners projected to undistorted
    // normalised device coordinates). Set before BindColorTargetTexture;
    // RenderBlock then draws the block over the hull, grown by a pixel
    // (while foveated, over the grid cells under it), and forgets it.
    // Without an outline a block is drawn over the whole grid.
    void SetBlockOutline(const std::vector<glm::vec2>& points);
    // Binds the colour target for the next block. `pixels` (x, y, width,
    // height) bounds what that block writes and reads; the barrier that makes
    // earlier writes readable is skipped while the rectangles drawn since the
    // last one are disjoint from it, since a block reads only its own pixels.
    // Where both have outlines, rectangles that meet still need no barrier
    // while the outlines are disjoint: a block writes only where its ray
    // meets it. Null means the whole target.
    void BindColorTargetTexture(const glm::ivec4* pixels = nullptr);
    // Texture barriers issued and blocks drawn since construction.
    uint64_t GetTextureBarrierCount() const { return m_textureBarriers; }
    uint64_t GetBlockDrawCount() const { return m_blockDraws; }
    // `shader` is the block program (the driver has made it current);
    // `headPosition` the viewer's head in world coordinates.
    void RenderBlock(const SB::Camera& camera, SB::Shader* shader, const glm::vec3& headPosition);
    // Draws the noise offsets of a block that is not drawn, as RenderBlock
    // would have: the blocks after it keep their jitter.
    static void SkipBlockNoise();
    void EndFrame();
    // The same frame without depth pass and mask, leaving the picture in the
    // colour target (GetColorTarget) instead of compositing it.
    void BeginCameraFrame(int32_t overrideWidth = 0, int32_t overrideHeight = 0);
    void EndCameraFrame();
    SB::FBO& GetColorTarget() { return m_colorTarget; }

    // Shortcuts in use (BlockShortcut bits); all of them after construction.
    void SetShortcuts(uint32_t shortcuts) { m_shortcuts = shortcuts; }
    uint32_t GetShortcuts() const { return m_shortcuts; }
    bool HasShortcut(BlockShortcut shortcut) const { return (m_shortcuts & shortcut) != 0; }
    // For measurements only: without barriers, what a block reads of pixels
    // that earlier blocks wrote is undefined.
    void SetTextureBarriersEnabled(bool on) { m_textureBarriersEnabled = on; }

    // State for the following block draws.
    void SetWorldTransforms(const glm::mat4& inverseWorld, const glm::mat4& world);
    void SetBlockExtent(const glm::vec3& extent) { m_blockExtent = extent; }
    // Plane equation in the block's frame; an index above 9 is ignored.
    // Clearing a plane (all zero) shortens the list by one from its end.
    void SetCutPlane(int32_t index, const glm::vec4& plane);
    void ClearCutPlanes() { m_cutPlaneCount = 0; }
    int32_t GetCutPlaneCount() const { return m_cutPlaneCount; }
    const glm::vec4& GetCutPlane(int32_t index) const { return m_cutPlanes.at(static_cast<size_t>(index)); }
    void SetColorMatrix(const glm::mat4& matrix) { m_colorMatrix = matrix; }
    const glm::mat4& GetColorMatrix() const { return m_colorMatrix; }
    void SetTime(float time) { m_time = time; }
    float GetTime() const { return m_time; }
    void SetVolumeBlendMode(int32_t mode) { m_volumeBlendMode = mode; }
    int32_t GetVolumeBlendMode() const { return m_volumeBlendMode; }
    void SetCompositeBlendMode(int32_t mode) { m_compositeBlendMode = mode; }
    int32_t GetCompositeBlendMode() const { return m_compositeBlendMode; }
    void SetFillCarved(bool fill) { m_fillCarved = fill; }
    bool GetFillCarved() const { return m_fillCarved; }
    // With `reset` the ROI transforms become the identity; otherwise the unit
    // cube maps onto the box.
    void SetRoiBox(const glm::vec3& min, const glm::vec3& max, bool reset);
    const glm::mat4& GetRoiInverseTransform() const { return m_roiInverseTransform; }
    const glm::mat4& GetRoiTransform() const { return m_roiTransform; }
    // Off: no distortion from now on. On: reads "voxelDistortionCoeff" anew and
    // rebuilds the distorted grid with it.
    void SetFoveated(bool on);
    bool GetIsFoveatedEnabled() const { return m_isFoveated; }
    float GetDistortionCoefficient() const { return m_distortionCoefficient; }
    int32_t GetIndexCount() const { return m_indexCount; }

    // Compute programs of the statistics passes.
    SB::Shader* GetHistogramShader() const { return m_histogramShader.get(); }
    SB::Shader* GetCountShader() const { return m_countShader.get(); }
    SB::Shader* GetColocalShader() const { return m_colocalShader.get(); }
    SB::Shader* GetIntenVsDisShader() const { return m_intenVsDisShader.get(); }
    SB::Shader* GetMaskShader() const { return m_maskShader.get(); }
    SB::Shader* GetCarveShader() const { return m_carveShader.get(); }
    SB::Shader* GetDilateShader() const { return m_dilateShader.get(); }
    SB::Shader* GetMaskOctreeShader() const { return m_maskOctreeShader.get(); }

    // --- Mask set-up ---------------------------------------------------------
    // The value that stands for mask `id`: the id itself, or in overlap mode
    // its bit (1 << (id - 1), 16 bits, so ids above 16 and 0 give 0).
    static uint16_t MaskValueOf(uint32_t id, bool overlap);
    // The id of a probe's counts (65,536, one per mask value): the value 1 to
    // 65,535 counted most often, the lowest on a tie; 0 when none was met.
    // Shorter lists count as zero beyond their end.
    static uint16_t MostFrequentMaskID(const uint32_t* counts, size_t count);
    VolumeTexture GetMaskTexture() const { return m_maskTexture; }
    std::shared_ptr<Raster> GetMaskRaster() const { return m_maskRaster; }
    // Without `keep` the CPU copy becomes a new zero mask of the mask size;
    // either way it is uploaded into the mask texture with nearest filtering.
    void ResetMask(bool keep);
    // A zero texture of the mask size (`full`) or of 4 x 4 x 4 for the
    // scratch and second image.
    void ResetOverlapMaskTexture(bool full);
    VolumeTexture GetOverlapTexture() const { return m_overlapTexture; }
    void SetHasRoiMask(bool has) { m_hasRoiMask = has; }
    bool GetHasRoiMask() const { return m_hasRoiMask; }
    void SetOverlapMode(bool on) { m_overlapMode = on; }
    bool GetOverlapMode() const { return m_overlapMode; }
    void SetUseBlockMasks(bool on) { m_useBlockMasks = on; }
    // The mask dimensions (the octree driver's block size), each rounded up
    // to a multiple of 4 for the 4 x 4 x 4 work groups.
    void SetMaskSize(const glm::ivec3& size) { m_maskSize = (size + 3) / 4 * 4; }
    glm::ivec3 GetMaskSize() const { return m_maskSize; }
    bool GetUseBlockMasks() const { return m_useBlockMasks; }
    // The value painting writes and the block programs highlight.
    void SetMaskID(uint16_t id) { m_currentMaskValue = MaskValueOf(id, m_overlapMode); }
    uint16_t GetCurrentMaskValue() const { return m_currentMaskValue; }
    uint16_t GetClearMaskValue() const { return m_clearMaskValue; }
    // The inverse rotation of a cube brush; its last element carries the
    // brush type.
    void SetCubeRotation(const glm::mat4& rotation) { m_cubeRotation = rotation; }
    const glm::mat4& GetCubeRotation() const { return m_cubeRotation; }
    // Block-mask mode: the pass touches every block (and sends the id pair);
    // ending it also ends a clear of an id.
    void SetMaskPassAllBlocks(bool all)
    {
        m_maskPassAllBlocks = all;
        if (!all)
            m_clearMaskValue = 0;
    }
    bool GetMaskPassAllBlocks() const { return m_maskPassAllBlocks; }
    // Block-mask mode: a probe result asks for one more pass.
    void SetMaskPassRerun(bool rerun) { m_maskPassRerun = rerun; }
    bool GetMaskPassRerun() const { return m_maskPassRerun; }
    void SetDataExtent(const glm::vec3& extent) { m_dataExtent = extent; }

    // --- Edits (applied by the next mask pass) -------------------------------
    // A brush stroke at `position` (model space, the data box centred on the
    // origin); brush type 1 is a cube turned by the cube rotation, any other
    // a sphere.
    void Paint(const glm::vec3& position, float radius, bool erase, int32_t brushType);
    void ClearMaskID(uint16_t id);
    // Mode 0 identifies the id under the probe, 1 pairs it with the id
    // identified before, 2 clears it.
    void ProbeMask(const glm::vec3& position, float radius, int32_t mode);
    // Ignored unless `first` is non-zero.
    void SetIDPair(uint32_t first, uint32_t second);
    // (paired id, probed id).
    std::pair<uint16_t, uint16_t> GetIDPair() const { return {m_pairedMaskID, m_probedMaskID}; }
    uint16_t GetProbedMaskID() const { return m_probedMaskID; }
    void ClearProbedMaskID()
    {
        m_probedMaskID = 0;
        m_pairedMaskID = 0;
    }
    bool GetMaskPassPending() const { return m_maskPassPending; }
    bool GetProbeRequested() const { return m_probeRequested; }
    bool GetErase() const { return m_erase; }
    void QueueMaskOperation(int32_t flags, const glm::vec4& positionAndRadius, const glm::mat4& rotation)
    {
        m_maskQueue.push_back({rotation, positionAndRadius, flags});
    }
    bool HasQueuedMaskOperations() const { return !m_maskQueue.empty(); }
    void ClearMaskQueue() { m_maskQueue.clear(); }

    // --- Dilation ------------------------------------------------------------
    void SetAllowDilation(bool allow) { m_dilationAllowed = allow; }
    void RequestDilation(int32_t channel, const glm::vec2& thresholds);
    int32_t GetDilateState() const { return m_dilateState; }
    void ResetDilateState() { m_dilateState = 0; }
    void SetDilateRegions(std::vector<ROIBlockEntry> regions) { m_dilateRegions = std::move(regions); }
    // Limits the growth to the voxel count the last count pass found for
    // `maskValue`; 0, or no count pass yet, sets no limit.
    void SetDilateCountLimit(uint16_t maskValue);
    bool GetHasDilateCountLimit() const { return m_hasDilateCountLimit; }
    uint32_t GetDilateCountLimit() const { return m_dilateCountLimit; }
    // Counts the voxels of every mask value of the current mask.
    void CountMaskVoxels();
    const std::vector<int32_t>& GetMaskIDCounts() const { return m_maskIDCounts; }

    // --- Meshing ---------------------------------------------------------------
    // The block-independent uniforms with which the mesher's GPU pre-pass
    // classifies voxels through the Mask program; the per-block ones are the
    // pre-pass's own.
    struct MaskMeshing {
        bool overlapMask = false;
        bool useColorMap = false;
        glm::vec2 nativeThreshold{0.0f, 1.0f};
        // Sent only with useColorMap; the channel's values of the render's
        // sliders.
        float contrast = 1.0f;
        float intensity = 1.0f;
        glm::vec2 threshold{0.0f, 1.0f};
        glm::vec2 window{0.0f, 1.0f};
    };
    // Makes the Mask program current (the process-wide record follows),
    // sets these uniforms ("u_cullPaint" 0: meshing never edits the mask)
    // and returns it; null before Init.
    SB::Shader* PrepareMaskForMeshing(const MaskMeshing& settings);

    // --- Passes --------------------------------------------------------------
    // The per-frame mask pass of current-mask mode, run before BeginFrame.
    void RunMaskPass();
    // Applies the queued edits, oldest first, each as its own pass; the
    // brush's erase flag, the clear value and the current value are kept.
    void ProcessMaskQueue();
    // Block-mask mode: whether the pending edit may skip the block with this
    // model-space box: always once a rerun is asked for (a probe answered
    // in this pass), never in the all-blocks pass, else when the box around
    // the brush (radius times the square root of 2) misses it.
    bool IsBlockOutsideBrush(const glm::vec3& boxMin, const glm::vec3& boxMax);
    // Block-mask mode: the edit on the mask block bound as image 0, for a
    // block of `block` in the data box `data` with the ROI box `roi` (model
    // space). True when it ran a probe.
    bool EditMaskBlock(const Box& block, const Box& data, const Box& roi);

private:
    // Target size of the next frame (foveated or viewport, then override).
    void ComputeTargetSize(int32_t overrideWidth, int32_t overrideHeight, int32_t& width, int32_t& height) const;
    // The grid drawn by every pass: distorted while foveated, else identity.
    uint32_t CurrentGridBuffer() const;
    // Draws the current grid with `shader`'s attributes.
    void DrawGrid(const SB::Shader& shader);
    // Draws the block over its outline: the hull grown by a pixel, or the
    // cells of the distorted grid under it.
    void DrawOutline(const SB::Shader& shader);
    void BindVertices(const SB::Shader& shader, uint32_t buffer);
    void UnbindVertices(const SB::Shader& shader);
    void UploadDistortedGrid();

    // --- Mask passes ---
    // Steps 5 to 13 of the mask pass: the brush, clear, probe and pair edit
    // of the current mask.
    void RunEditPass();
    // One step of the dilation state machine.
    void RunDilationStep();
    // The brush uniforms shared by the current-mask and block-mask edits.
    void SetBrushUniforms(const SB::Shader& shader) const;

    // Rendering state.
    SB::GLBuffer m_distortedGridBuffer;
    SB::GLBuffer m_indexBuffer;
    SB::GLBuffer m_identityGridBuffer;
    int32_t m_indexCount = 0;
    glm::vec3 m_blockExtent{0.0f};
    glm::mat4 m_roiInverseTransform{1.0f};
    glm::mat4 m_roiTransform{1.0f};
    int32_t m_cutPlaneCount = 0;
    std::array<glm::vec4, 10> m_cutPlanes{};
    SB::FBO m_colorTarget;
    float m_time = 0.0f;
    int32_t m_targetSize[2] = {kFoveatedTargetEdge, kFoveatedTargetEdge};
    uint32_t m_savedFramebuffer = 0;
    // Binding the colour target changes the read binding too, so it is put
    // back with the draw binding.
    uint32_t m_savedReadFramebuffer = 0;
    int32_t m_savedViewport[4] = {0, 0, 0, 0};
    bool m_savedDepthMask = true;
    bool m_savedSRGB = false;
    int32_t m_savedDepthFunc = 0;
    bool m_distanceFade = false;
    SB::Shader* m_blitShader = nullptr;
    std::unique_ptr<SB::Shader> m_carveShader, m_maskShader, m_countShader, m_histogramShader, m_colocalShader,
        m_intenVsDisShader, m_dilateShader, m_maskOctreeShader;
    glm::mat4 m_worldTransform{1.0f};
    glm::mat4 m_inverseWorldTransform{1.0f};
    glm::mat4 m_cubeRotation{1.0f};
    glm::mat4 m_colorMatrix{1.0f};
    bool m_isFoveated = false;
    std::shared_ptr<SB::Texture> m_noiseTexture;
    int32_t m_volumeBlendMode = 0;
    int32_t m_compositeBlendMode = 4;
    int16_t m_gridColumns = 100;
    int16_t m_gridRows = 100;
    float m_distortionCoefficient = 1.0f;
    SB::FloatFBO m_depthTarget;
    SB::Shader* m_depthShader = nullptr;
    SB::Shader* m_depthShaderMS = nullptr;

    // Mask state.
    VolumeTexture m_maskTexture;
    std::shared_ptr<Raster> m_maskRaster;
    bool m_maskPassAllBlocks = false;
    bool m_maskPassRerun = false;
    bool m_useBlockMasks = false;
    VolumeTexture m_overlapTexture;
    std::deque<QueuedMaskOperation> m_maskQueue;
    glm::ivec3 m_maskSize{0};
    glm::vec3 m_dataExtent{0.0f};
    bool m_hasRoiMask = false;
    bool m_maskPassPending = false;
    glm::vec3 m_brushPosition{0.0f};
    float m_brushRadius = 0.0f;
    bool m_erase = false;
    bool m_fillCarved = true;
    bool m_overlapMode = false;
    bool m_maskBlank = false;
    uint16_t m_currentMaskValue = 1;
    uint16_t m_clearMaskValue = 0;
    uint16_t m_probedMaskID = 0;
    uint16_t m_pairedMaskID = 0;
    bool m_probeRequested = false;
    bool m_probePairMode = false;
    bool m_probeClearMode = false;
    bool m_pairRequested = false;
    uint32_t m_requestedPair[2] = {0, 0};
    bool m_dilationAllowed = false;
    glm::vec2 m_dilateThresholds{0.0f, 1.0f};
    int32_t m_dilateChannel = 0;
    std::vector<ROIBlockEntry> m_dilateRegions;
    int32_t m_dilateState = 0;
    std::vector<int32_t> m_maskIDCounts;
    bool m_hasDilateCountLimit = false;
    uint32_t m_dilateCountLimit = 0;
    SB::GLBuffer m_countBuffer;
    // What was written since the last texture barrier: rectangles and, where
    // known, outlines (convex, counter-clockwise, empty when unknown); a
    // whole-target write (a clear, a block without rectangle) sets the flag
    // instead.
    struct Footprint {
        glm::ivec4 pixels;
        std::vector<glm::vec2> outline;
    };
    std::vector<Footprint> m_writtenSinceBarrier;
    bool m_targetWrittenSinceBarrier = true;
    uint64_t m_textureBarriers = 0;
    uint64_t m_blockDraws = 0;
    bool m_textureBarriersEnabled = true;
    uint32_t m_shortcuts = kAllShortcuts;
    // The next block's outline (convex hull, counter-clockwise) and the
    // buffer it is drawn from.
    std::vector<glm::vec2> m_outline;
    SB::GLBuffer m_outlineBuffer;
};
