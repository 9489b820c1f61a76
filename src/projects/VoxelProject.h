// VoxelProject: the scene object of one opened multi-resolution volume
// project. Besides what every project carries (BaseProject) it owns the
// project handle, the octree driver that streams its blocks, the volume
// renderer, the render schemes, the data-slice renderer, the crosshair, the
// mesh set, the scatter plots of its multivariate data and a worker pool of
// its own; it steps through the frames of a time series and keeps the
// colours of its channels.
//
// It is also the project as the volume renderer sees it
// (IVolumeRenderProject): the application core holds it as such, and the
// octree driver, the data slices and the render schemes reach its ROI
// manager, transform, front glow renderer, render schemes, colour matrix and
// analysis actions through that interface.
//
// Lifecycle, fixed by its callers: construction, Init, ResetFrameHz,
// OpenProjectFile, LoadFirstFrame; then each frame Update and the draws;
// then destruction.
//
// Ownership: whoever opens a project owns it; the application core only
// points at it. The project owns its placement transform (created by Init).
//
// Thread safety: application thread only; the workers of its pool and the
// skeleton build run the jobs it queues and are finished before its members
// go.
#pragma once

#include "projects/BaseProject.h"
#include "projects/ProjectPlotHost.h"
#include "projects/ProjectTaskManager.h"

#include "volumerender/OctreeDriver.h"
#include "volumerender/VolumeRenderHost.h"
#include "annotations/ROIManager.h"
#include "analysis/MVDVisualization.h"
#include "projectstore/Project.h"
#include "foundation/IFile.h"

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class AutoCounter;
class Crosshair;
class DataSliceRenderer;
class DenseVoxelRenderer;
class LiveProjectBuilder;
class MeshSet;
class RenderSchemes;

namespace SB {
class Texture;
}

class VoxelProject : public BaseProject, public IVolumeRenderProject {
public:
    // The ten channel colours; names and RGB values in GetColorNameStr and
    // GetColorRGB.
    enum Colors : int32_t {
        Red = 0,
        Orange = 1,
        Yellow = 2,
        Green = 3,
        LightBlue = 4,
        Blue = 5,
        Violet = 6,
        White = 7,
        Grey = 8,
        Black = 9,
    };
    static constexpr int kColorCount = 10;
    static constexpr int kMaxChannels = 4;

    // Which channel the volume menu works on; its values belong to that menu.
    enum ChannelControlState : int32_t { ChannelControlDefault = 0 };

    // The key codes bound by Init: M toggles foveation, F5 the current project.
    static constexpr int kKeyM = 28;
    static constexpr int kKeyF5 = 48;
    // The voice rule and command id of the channel colours.
    static constexpr int kColorVoiceCommandType = 2;

    VoxelProject(IProjectCore* core, bool isAttached);
    ~VoxelProject() override;

    // --- Virtual operations ----------------------------------------------------
    void EventReceiver_OnEvent(const VoiceCmd::VoiceCommandEvent& event) override;
    Type GetType() override { return Type::Voxel; }
    // Draws the project's non-GUI content into the current eye: data
    // slices, meshes, front geometry, the DVID view, then the volume (after
    // starting at most one queued mask-statistics pass). `depthTexture` and
    // `multisampled` describe the eye's depth texture.
    void OnNonUIRender(int depthTexture, bool multisampled, SB::Camera* camera) override;
    std::string GetProjectUnit() const override { return m_projectUnit; }
    VoxelProject* ToVoxelProject() override { return this; }
    using BaseProject::ToVoxelProject;
    // Renderers, render schemes, crosshair, transform, key bindings and the
    // voice subscription. Needs the GL context. Called once.
    virtual void Init();

    // --- IVolumeRenderProject ------------------------------------------------------
    // The const accessors of BaseProject stay visible beside these.
    using BaseProject::GetROIManager;
    using BaseProject::GetTransformation;
    ROIManager* GetROIManager() override { return BaseProject::GetROIManager(); }
    ITransformation* GetTransformation() override { return BaseProject::GetTransformation(); }
    // The renderer drawn this frame (the octree driver's debug boxes go
    // there).
    GeometryRenderer* GetGeometryRenderer() override { return GetGrFront(); }
    RenderSchemes* GetRenderSchemes() override { return m_renderSchemes.get(); }
    // The colour matrix the volume renderer draws with (switched-off
    // channels zeroed); identity until the driver is bound to the renderer.
    glm::mat4 GetVolumeColorMatrix() override { return m_octree.GetColorMatrix(); }
    OctreeDriver* GetOctreeDriver() override { return &m_octree; }
    DataSliceRenderer* GetDataSlices() override { return m_dataSliceRenderer.get(); }

    // --- Accessors ----------------------------------------------------------------
    SB::Path GetPathToProjectFile() const { return m_projectPath; }
    ProjectIO::Project GetProjectFile() const { return m_project; }
    OctreeDriver* GetOctree() { return &m_octree; }
    // Null before Init.
    RenderSchemes* GetRenderSchemes() const { return m_renderSchemes.get(); }
    std::weak_ptr<DenseVoxelRenderer> GetDVR() const { return m_denseVoxelRenderer; }
    // Expires when the project is destroyed: whoever keeps a pointer into
    // the project across frames (an open transfer-function editor, a
    // mirrored one) checks it before each use.
    std::weak_ptr<const void> GetLifetime() const { return m_lifetime; }
    // The dense renderer while the project still has one.
    std::shared_ptr<DenseVoxelRenderer> GetDenseRenderer() override { return m_denseVoxelRenderer; }
    glm::ivec3 GetStoreBlockSize() override { return m_project.GetBlockSize(); }
    std::shared_ptr<DataSliceRenderer> GetDataSliceRenderer() const { return m_dataSliceRenderer; }
    std::shared_ptr<Crosshair> GetCrosshair() const { return m_crosshair; }
    std::shared_ptr<MeshSet> GetMeshSetPtr() const { return m_meshSet; }
    std::shared_ptr<LiveProjectBuilder> GetLiveProjectBuilder() const { return m_liveProjectBuilder; }
    std::map<MVD::DataSource, std::shared_ptr<MVD::Visualization>>& GetMultivariateDataMap()
    {
        return m_multivariateDataMap;
    }
    // What the plots draw into and share through (made from the core).
    MVD::IPlotHost* GetPlotHost() { return &m_plotHost; }
    bool GetIsFoveatedEnabled() const;
    void SetFoveated(bool on);
    void OnFoveatedToggle();
    // True until a loaded frame has come in without failed block loads.
    bool IsBusy() const { return m_loadState != 2; }
    bool GetIsCurrent() const { return m_isCurrent; }
    void SetIsCurrent(bool current) { m_isCurrent = current; }
    bool GetIsBound() const { return m_isBound; }
    void SetIsBound(bool bound) { m_isBound = bound; }
    ProjectTaskManager& GetTaskManager() { return m_tasks; }
    int32_t GetLoadState() const { return m_loadState; }
    // How many times a time point has become complete (load state 2) since
    // the project was made. While a movie plays, playback steps on in the
    // update that completes a frame, so the load state itself is seldom 2
    // between updates; this count says that frames do complete.
    int64_t GetCompletedFrames() const { return m_completedFrames; }

    // --- Frames and playback -------------------------------------------------------
    int GetFrameCount();
    int32_t GetCurrentFrameId() const { return m_currentFrameId; }
    float GetCurrentFrameTime() const { return 0.0f; }
    float GetStartTime() const { return m_startTime; }
    float GetEndTime() const { return m_endTime; }
    float GetKeyFrameTime() const { return m_keyFrameTime; }
    int32_t GetFrameHzIndex() const { return m_frameHzIndex; }
    int32_t GetFrameHzIndexEnd() const { return static_cast<int32_t>(m_frameHzValues.size()); }
    float GetFrameHzValue() const { return m_frameHzValues[static_cast<size_t>(m_frameHzIndex)]; }
    bool IsPlaying() const { return m_isPlaying; }
    bool GetPlayState() const { return m_isPlaying; }
    bool IsLooping() const { return m_isLooping; }
    void ToggleLoop() { m_isLooping = !m_isLooping; }
    bool IsMovieStalling() const { return m_isMovieStalling; }
    bool AreMovieControlsDirty() const { return m_areMovieControlsDirty; }
    void SetAreMovieControlsDirty(bool dirty) { m_areMovieControlsDirty = dirty; }
    void LoadFirstFrame();
    // Out-of-range frames and the frame already shown are ignored.
    void LoadFrame(int frame, bool share);
    void LoadNextFrame() { SwitchFrame(true); }
    void LoadPreviousFrame() { SwitchFrame(false); }
    void SetPlayState(bool playing, bool share);
    // Any index is taken modulo the number of rates.
    void SetFrameHzIndex(int index, bool share);
    void ResetFrameHz();
    void UpdateKeyFrameTime();

    // --- Channel colours -------------------------------------------------------------
    // "" outside 0 to 9.
    static std::string GetColorNameStr(Colors color);
    // The colour of that exact (lower-case) name; Black for any other text.
    static Colors GetColorTypeFromStr(const std::string& name);
    // RGB 0-1; black outside 0 to 9.
    static glm::vec3 GetColorRGB(Colors color);
    int GetChannelCount();
    glm::vec3 GetColorForChannel(int channel) const;
    Colors GetColorIdForChannel(int channel) const { return m_channelColorIds.at(static_cast<size_t>(channel)); }
    bool GetChannelSwitch(int channel) const { return m_channelSwitches.at(static_cast<size_t>(channel)); }
    const glm::mat4& GetColorMatrix() const { return m_colorMatrix; }
    // The colour matrix with the columns of switched-off channels zeroed.
    glm::mat4 GetSwitchedColorMatrix() const;
    void SetColorIdForChannel(int channel, Colors color);
    void ToggleColorChannelSwitch(unsigned channel);
    void SetColorBlindMode();
    ChannelControlState GetChannelControlState() const { return m_channelControlState; }
    void SetChannelControlState(ChannelControlState state) { m_channelControlState = state; }
    int32_t GetShaderPreset() const { return m_shaderPreset; }

    // --- Analysis actions ------------------------------------------------------
    // Most of these only ask the octree driver for a GPU pass; the results
    // come after its next draw, shown by Update or handed back through the
    // calls below that the driver makes.
    //
    // A histogram when it is on view: the transfer-function menu on top or
    // the tablet on its histogram page.
    void CreateHistogram() override;
    // A histogram when the tablet shows its histogram page.
    void UpdateHistogram();
    // New window sliders from the histogram (clipping 30 % at the low end).
    void AutoWindow();
    // New threshold sliders from the histogram.
    void AutoThreshold();
    // The colocalisation of two channels when the tablet shows its page and
    // the project has more than one channel.
    void CalculateColoc() override;
    // The ray caster's pass.
    void CastRays();
    // Makes `id` the current mask everywhere and refreshes its statistics:
    // a new volume pass and histogram with `recompute`; otherwise an id
    // without a recorded volume shows empty statistics at once, without a
    // pass.
    void SetMaskID(uint16_t id, bool recompute);
    // After the driver's mask-volume pass: while the mask-statistics plot is
    // the shared data source, every used mask id queues for its statistics.
    void CreateStackForMaskMVD() override;
    // One mask id's row of the mask-statistics plot from its histogram
    // fractions: id, volume, then per channel min, max, sum, mean and
    // standard deviation of the intensity.
    void UpdateMaskMVD(uint16_t id, std::vector<glm::vec4>& histogram) override;
    // That row as text ("%f" after the id): per channel c < `channels` the
    // lowest and highest bin holding any voxels (255 and 0 without any),
    // the intensity sum S (fractions x `factor` x bin), the mean from
    // `averages` and the standard deviation about it (0 where S is 0).
    static std::vector<std::string> MaskStatisticsRow(uint16_t id, float volume,
                                                      const std::vector<glm::vec4>& histogram, int channels,
                                                      double factor, const glm::vec4& averages);
    // The data source of the shared scatter plot (world state); None when
    // unset.
    MVD::DataSource GetCurrentMultivariateDataSource() const;
    // Meshes the used mask ids (nothing unless this is the current project;
    // logs and waits while a previous meshing job runs).
    void CreateMesh();
    // Meshes each intensity class present in channel 0: the first call asks
    // for the listing pass, the driver calls back once it has the list.
    void CreateMeshByIntensity() override;
    // Starts a dilation of the current mask within the current thresholds
    // of the dilation channel (when a mask exists and none runs), or stops
    // it.
    void DilateMasks(bool start);
    void AllowMaskDilation(bool allow);
    // Starts the automatic counter unless one runs (logged then):
    // asynchronously (GPU steps one per frame, climbing on the project's
    // workers) or, with false, all at once.
    void TiledConvolution(bool asynchronous = true);
    void ResetAutoCounter() { m_autoCounter.reset(); }
    std::shared_ptr<AutoCounter> GetAutoCounter() const { return m_autoCounter; }
    // Whether automatic counting has finished placing points.
    bool AreClimbersDone() const;
    const std::vector<uint16_t>& GetMaskStatisticsQueue() const { return m_maskStatisticsQueue; }
    using BaseProject::GetIsAttached;
    bool GetIsAttached() override { return m_isAttached; }
    using BaseProject::GetRayCaster;
    IRayCaster* GetRayCaster() override;

    // The per-preset database names of the channel colour ids: preset p
    // drops the first p characters of these.
    static constexpr const char* kLegacyColorMatrixName = "colorMatrix";
    static constexpr const char* kColorSwitchName = "colorSwitch::";

    // --- Cut planes and slab ---
    // The planes live in the octree driver; the mesh set keeps its copy.
    // Setting one plane ends a slab and starts again from no planes.
    void SetCutPlaneObject(const glm::vec4& plane, bool share) override;
    // Replaces every plane by the slab between `a` and `b`, and always
    // publishes the plane list (whatever `share` says).
    void SetSlab(const glm::vec4& a, const glm::vec4& b, bool share) override;
    void ResetCutPlaneObject() override;
    void NextCutplaneObject() override;
    void PreviousCutplaneObject() override;
    int32_t GetPlaneCount() const { return m_octree.GetPlaneCount(); }
    std::vector<glm::vec4> GetPlaneList() { return m_octree.GetPlaneList(); }
    bool GetIsSlabSet() const { return m_isSlabSet; }
    bool HasOnScreenCutPlaneConfig() const { return m_hasOnScreenCutPlaneConfig; }
    void SetHasOnScreenCutPlaneConfig(bool has) { m_hasOnScreenCutPlaneConfig = has; }
    // While set (the local user drags a slider), shared slider values are
    // not applied.
    void SetIsAdjustingUniforms(bool adjusting) { m_isAdjustingUniforms = adjusting; }
    bool GetIsAdjustingUniforms() const { return m_isAdjustingUniforms; }
    // Removes every slice of the data-slice renderer.
    void ResetDataSliceRenderer();
    // The volume size in voxels; zero without a project file.
    glm::vec3 GetStackSize();
    std::string GetCitation() const { return m_citation; }

    // --- Display presets ---
    // Presets 0 to 2 of the display settings in the project database.
    static constexpr int32_t kShaderPresetCount = 3;
    static constexpr const char* kPlaybackHzName = "playbackHz";
    // Whether preset `preset` was ever saved (its mode record exists).
    bool HasShaderPreset(int32_t preset);
    // Makes `preset` current and, when it was saved, restores its render
    // settings, playback rate and channel colours and shares them. A preset
    // outside 0 to 2 becomes current but was never saved.
    void SetShaderPreset(int32_t preset);
    // The render settings, channel colours and playback rate under the
    // current preset; refused with a logged error while the current preset
    // lies outside 0 to 2.
    void SaveShaderSettings();
    // The cut planes in use, in the driver's order.
    void SaveCutPlanes();
    void SaveCutPlanesColorList();
    // The column indexes of the annotation scatter plot; nothing without one.
    void SaveAnnotationMVDAxisIndex();
    // Asks the capture manager for the next picture of the scene, which
    // becomes the project's library thumbnail (kThumbnailSize pixels square,
    // a Base64 PNG) when the library has an entry with a path under the
    // project's name; the capture manager leaves thumbnail capture when the
    // picture comes. The picture is resampled and encoded on the
    // process-wide pool and stored by its completion; the project is not
    // reached once the capture is asked for, so it may close meanwhile.
    void SetAutoThumbnail();
    static constexpr int kThumbnailSize = 135;

    // --- Sharing display settings ---
    // Publishes mode, variant, sliders, channel colours and palette.
    void ShareShaderSettings() const;
    // Publishes all display state; nothing while a narration plays.
    void ShareProjectSettings() override;
    // Adopts the display variables of the world state.
    void ReceiveSharedProjectSettings();

    // --- Per-frame update ---
    // Everything that depends on time, once per application frame: the base
    // update, block scheduling, playback and following shared playback, the
    // statistics for the tablet, the room's text lines, the replicated
    // cut-plane option, the mesh set and the crosshair; last, at most one
    // completion per queue of the project's worker pool.
    void Update(float dt) override;
    // Mask ids waiting for a statistics pass; the draw takes them from the
    // end, one per frame.
    void QueueMaskStatistics(uint16_t maskId) { m_maskStatisticsQueue.push_back(maskId); }
    // True while the shared session or a playing narration drives playback.
    bool FollowsSharedPlayback() const;

    // --- Opening ---
    // Opens the project file at `path` (narrow, in the current code page)
    // into this initialised project: records it in the projects library,
    // sets up channel colours and render settings, binds the octree driver,
    // builds the scatter-plot data sets, has every annotation manager load
    // its records, makes the mesh set, restores the cut planes and renders
    // the citation. Loads no blocks (LoadFirstFrame does). `isAttached`: this
    // is the attached second project. `share`: place the project in the
    // room and announce it to the session. Failures are not reported here:
    // the project file's status tells.
    virtual void OpenProjectFile(const char* path, bool isAttached, bool share);
    // Projects opened from now on change no file of their own (a picture or
    // a description of a project on a read-only folder):
    // ProjectIO::OpenMode::ReadOnly.
    void SetOpenReadOnly(bool readOnly) { m_openReadOnly = readOnly; }
    // The citation panel's textures and size (text size plus 50 each way);
    // empty when the project has no citation.
    std::shared_ptr<SB::Texture> GetCitationLabel() const { return m_citationLabel; }
    std::shared_ptr<SB::Texture> GetCitationBackground() const { return m_citationBackground; }
    glm::ivec2 GetCitationLabelSize() const { return m_citationLabelSize; }
    std::string GetCurrentExperiment() const { return m_currentExperiment; }
    // --- Live projects and changed records ---
    // Makes the project live: a new builder for it (replacing any earlier
    // one) watches the folder its database names and grows it; Update then
    // follows its shape and time points. The builder's pushed frames make
    // the octree driver drop its blocks.
    void MakeLiveProject();
    // Reloads the skeletons and, into a new mesh set (always made as the
    // main project's), the meshes and their attributes from the database.
    void ReinjectDB() override;
    glm::vec3 GetLiveProjectDimensions() const { return m_liveProjectDimensions; }
    int32_t GetLiveFrameCount() const { return m_liveFrameCount; }
    // The names under which the grey-value estimate of channel c (1 to 4) is
    // kept in the project database, without an experiment.
    static constexpr const char* kEstimatedGrayLevelName = "estimatedGrayLevelCh";

protected:
    // --- Opening ---
    // Estimates each channel's total grey value at full resolution from the
    // root block and stores it, once per project database.
    void EstimateTotalGrayValue();

    void UpdateVCmdGrammarRule() const;
    void ToggleIsCurrent();
    // The citation label flat under the data box, from its minimum corner,
    // on a background reaching a little beyond it, into the front geometry.
    void DrawCitationPanel();
    void SetColorForChannel(int channel, const glm::vec3& rgb);
    // Restores the colour ids stored for the current shader preset; with
    // `migrate`, first moves the lists under the legacy names.
    void LoadSavedColorMatrix(bool migrate);
    // --- Analysis actions ---
    // The automatic counter of the project's region of interest, built from
    // the project's octree driver, counting points, task pool and block
    // tree; null without counting points.
    virtual std::shared_ptr<AutoCounter> CreateAutoCounter(float threshold, bool asynchronous);
    // Meshing with "positiveMask" off (unless the desktop display is used).
    void CreateMeshCallBack();
    // The mesh manager when this project may start a meshing job (it is the
    // current project and no job runs; a running one is logged), with the
    // box to mesh set from the ROI; null otherwise.
    MeshManager* MeshManagerForNewJob();

    std::shared_ptr<const void> m_lifetime = std::make_shared<char>('\0');
    SB::Path m_projectPath;
    bool m_openReadOnly = false;
    std::unique_ptr<RenderSchemes> m_renderSchemes;
    std::string m_projectUnit;
    std::shared_ptr<DenseVoxelRenderer> m_denseVoxelRenderer;
    std::shared_ptr<DataSliceRenderer> m_dataSliceRenderer;
    std::shared_ptr<LiveProjectBuilder> m_liveProjectBuilder;
    std::shared_ptr<AutoCounter> m_autoCounter;
    std::shared_ptr<Crosshair> m_crosshair;
    std::shared_ptr<SB::Texture> m_citationLabel;
    std::shared_ptr<SB::Texture> m_citationBackground;
    glm::ivec2 m_citationLabelSize{0};
    bool m_playForward = true;
    bool m_isLooping = true;
    std::shared_ptr<MeshSet> m_meshSet;
    ChannelControlState m_channelControlState = ChannelControlDefault;
    // No operation sets the key-frame time range.
    float m_startTime = 0.0f;
    float m_endTime = 0.0f;
    int32_t m_currentFrameId = -1;
    int32_t m_stallCheckFrameId = -1;
    float m_keyFrameTime = 0.0f;
    std::string m_currentExperiment;
    std::string m_citation;
    int32_t m_defaultFrameHzIndex = 5;
    int32_t m_frameHzIndex = 5;
    std::vector<float> m_frameHzValues;
    bool m_isPlaying = false;
    float m_playbackTimer = 0.0f;
    int32_t m_loadState = 0;
    int64_t m_completedFrames = 0;
    glm::mat4 m_colorMatrix{1.0f};
    std::array<Colors, kMaxChannels> m_channelColorIds{Red, Green, Blue, White};
    std::array<bool, kMaxChannels> m_channelSwitches{false, false, false, false};
    std::shared_ptr<VoiceCmd::RuleNode> m_voiceRule;
    ProjectIO::Project m_project;
    OctreeDriver m_octree;
    std::vector<uint16_t> m_maskStatisticsQueue;
    // The plots' way to the core and the session; outlives the plots.
    ProjectPlotHost m_plotHost;
    std::map<MVD::DataSource, std::shared_ptr<MVD::Visualization>> m_multivariateDataMap;
    bool m_restoreMaskAfterStatistics = false;
    bool m_isSlabSet = false;
    bool m_isMovieStalling = false;
    bool m_isAdjustingUniforms = false;
    bool m_areMovieControlsDirty = false;
    bool m_hasOnScreenCutPlaneConfig = false;
    int32_t m_shaderPreset = 0;
    bool m_isCurrent = true;
    bool m_isBound = true;
    glm::vec3 m_liveProjectDimensions{0.0f};
    int32_t m_liveFrameCount = 0;
    // Declared last so that it goes first: its workers are joined before
    // anything they might touch is destroyed.
    ProjectTaskManager m_tasks;

private:
    // --- Opening ---
    // Binds the octree driver to the project, as the opening does.
    void BindOctree();
    // A new mesh set centred like the data box, filled from the database.
    void MakeMeshSet(bool isAttached, const std::string& experiment);
    // Makes the project live when its database names an existing folder.
    void MakeLiveProjectIfWatched();

    // --- Per-frame update ---
    // A live project: a new shape rebinds the driver and resets the data
    // box and placement, a new time point is shown, and the dropped frames
    // and latency go to the room.
    void UpdateLiveProject();
    // The voxel scale that turns anisotropic voxels into cubes, or (1, 1, 1).
    void UpdateVoxelAspect();
    // Advances the movie once its period is up and the frame is complete.
    void StepPlayback();
    // Takes over the shared playing flag, rate and (while stopped) time point.
    void FollowSharedPlayback();
    void PushRoomTextlines();
    void UpdateAutoCountProgress();
    void ShowStatisticsOnTablet();
    // Switches "CUT_PLANE" on while the driver has planes, and shares the variant.
    void UpdateCutPlaneOption();

    // Steps the frame position by one and shows the frame it leads to.
    void SwitchFrame(bool forward);
    // The switched colour matrix to the renderer.
    void UploadColorMatrix();
};
