// RayCaster: the measuring object of a project. It casts a square grid of
// parallel rays through a box (the caster box) across a layer of sample
// material, finds where each ray enters and leaves the material, and from
// these and the voxels of the box measures the layer's thickness, porosity
// and grey-level content; a measurement the user keeps becomes a numbered
// site, which can be exported as a CSV table with a picture.
//
// Conventions: project space is the project's physical unit with the origin
// at the volume's centre. The box transform maps box coordinates [-1, 1]^3 to
// project space; rays enter at y = +1 and travel towards y = -1. Ray
// i = c + n r crosses the box at x = (c + 0.5) / n x 2 - 1, z = (r + 0.5) / n
// x 2 - 1; sample s of K lies at depth y = 1 - (2s + 1) / K.
//
// Ownership: the project holds it through a shared pointer; the export
// picture's pool job holds another, so the caster outlives the job.
//
// Thread safety: application thread only, except m_exportPending, which the
// export picture's pool job clears.
#pragma once

#include "volumerender/VolumeRenderHost.h"

#include "foundation/IFile.h"
#include "foundation/Raster.h"

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class GeometryRenderer;
class ICaptureReceiver;
class IProjectCore;
class UserGeometrySync;
class VoxelProject;

namespace SB {
class Texture;
}

// The surfaces one ray met: depths in box space, then the thickness.
struct RaySurfaceRecord {
    float front = 0.0f;
    // The back surface's depth; the measured thickness (project units) once
    // the ray's thickness cast hit.
    float back = 0.0f;
    // Thickness over the measurement's largest; 0 until measured, -1 when
    // the thickness cast missed.
    float relativeThickness = 0.0f;
};

// One saved measurement.
struct RayCasterSite {
    float thickness = 0.0f;
    float averageGrayLevel = 0.0f;
    float porosity = 0.0f;
    double grayLevelSum = 0.0;
    float crossSectionArea = 0.0f;
    double bandVoxelCount = 0.0;
    double bandGrayLevelSum = 0.0;
    glm::mat4 box{1.0f};
};

// One label billboard beside a caster box.
struct RayCasterLabel {
    glm::ivec2 pixelSize{0};
    std::shared_ptr<SB::Texture> texture;
    glm::mat4 box{1.0f};
};

class RayCaster : public IRayCaster, public std::enable_shared_from_this<RayCaster> {
public:
    // Rays per side of the grid at the most.
    static constexpr float kMaxRayGridSize = 256.0f;
    // Entries of the intensity profile.
    static constexpr int kProfileSlots = 256;
    // Rays on each side of the grid that a widened pass adds.
    static constexpr int kWideningMargin = 12;
    // The median window reaches this many rays on each side.
    static constexpr int kMedianReach = 11;
    // The measured region is read from the coarsest level that keeps it
    // within this many bytes.
    static constexpr double kRegionBudgetBytes = 1000000.0;
    // Size of the export picture.
    static constexpr int kExportPictureSize = 1024;
    // How long "Exported CSV" stays on the HUD.
    static constexpr int kExportMessageMs = 2000;
    // Frames the following loop waits for its pass before it gives up
    // (the pass needs only the root block, which a working store delivers
    // in far fewer).
    static constexpr int kMaxFollowFrames = 240;
    // Updates an export waits for its picture after writing the table
    // before it ends without one (the capture pass of the next frame takes
    // it where capture works).
    static constexpr int kMaxExportPictureFrames = 240;

    explicit RayCaster(IProjectCore* core);
    ~RayCaster() override;
    RayCaster(const RayCaster&) = delete;
    RayCaster& operator=(const RayCaster&) = delete;

    // --- Box and ray grid (the ray-cast pass) ---
    glm::mat4 GetTransform() const override { return m_transform; }
    void SetTransform(const glm::mat4& transform) override { m_transform = transform; }
    glm::vec2 GetRayGridSize() const override { return m_rayGridSize; }
    void SetRayGridSize(const glm::vec2& size) override { m_rayGridSize = size; }
    float GetMaxRayGridSize() const override { return kMaxRayGridSize; }
    // The grid side becomes round(0.8 x the box's width in voxels of
    // `voxelSize`), from 1 to 256, in both directions.
    void SetRayGridFromVoxelSize(const glm::vec3& voxelSize) override;
    void SetReprojection(bool pending, const glm::mat4& unwidened) override;
    bool GetReprojectPending() const { return m_reprojectPending; }
    glm::mat4 GetUnwidenedTransform() const { return m_unwidenedTransform; }
    // Empty sums change nothing. Otherwise the profiles, the average profile
    // and the intensity profile are taken in and the surfaces are to be
    // detected again.
    void ReceiveRayProfiles(const std::vector<std::vector<float>>& sums, const std::vector<std::vector<float>>& seconds,
                            const std::vector<std::vector<float>>& counts) override;
    // Needs a colour-map raster, which nothing fills yet: false until then.
    bool IsReady() const override;
    void UploadMapTexture() override;

    // --- Settings and state ---
    // Fractions (near, far) of the ray length; the next update measures
    // again from the stored profiles.
    void SetDistanceThresholds(const glm::vec2& thresholds);
    glm::vec2 GetDistanceThresholds() const { return m_distanceThresholds; }
    void SetMapMode(int mode) { m_mapMode = mode; }
    void SetShowRays(bool show) { m_showRays = show; }
    bool GetShowRays() const { return m_showRays; }
    void SetAutoSave(bool on) { m_autoSave = on; }
    bool GetAutoSave() const { return m_autoSave; }
    void SetSitePending(bool pending) { m_sitePending = pending; }
    bool IsSitePending() const { return m_sitePending; }
    bool HasResults() const { return m_hasResults; }
    bool GetProfilesChanged() const { return m_profilesChanged; }
    // The next update writes the table and asks for the picture, once.
    void RequestExport()
    {
        m_exportStarted = false;
        m_exportWaitFrames = 0;
        m_exportPending = true;
    }
    bool IsExportPending() const { return m_exportPending; }
    void SetDirtyFlags(bool a, bool b) { m_dirtyFlags = {a, b}; }
    std::array<bool, 2> GetDirtyFlags() const { return m_dirtyFlags; }
    std::vector<glm::vec4> GetIntensityProfile() const { return m_intensityProfile; }
    // The three edge lengths of the caster box.
    glm::vec3 GetBoxSize() const;
    // Back to idle: no results, a zero box; profiles, records and results
    // stay.
    void Reset();

    // --- Measurement ---
    // Finds each ray's front and back surface and, when some ray has a
    // positive extent, measures the sample.
    void DetectSurfaces();
    // Smooths and crops the surfaces, measures the thickness and classifies
    // the voxels of the box region of the current project.
    void MeasureSample();

    // --- Read access for the tool and tests ---
    int GetSamplesPerRay() const { return m_samplesPerRay; }
    const std::vector<float>& GetAverageProfile() const { return m_averageProfile; }
    const std::vector<std::vector<float>>& GetRayProfiles() const { return m_rayProfiles; }
    const std::vector<RaySurfaceRecord>& GetRayRecords() const { return m_rayRecords; }
    const std::vector<glm::vec2>& GetRayPositions() const { return m_rayPositions; }
    glm::vec3 GetSurfaceNormal() const { return m_surfaceNormal; }
    float GetAverageThickness() const { return m_averageThickness; }
    double GetAverageGrayLevel() const { return m_averageGrayLevel; }
    double GetBandGrayLevelSum() const { return m_bandGrayLevelSum; }
    double GetBandVoxelCount() const { return m_bandVoxelCount; }
    float GetPorosity() const { return m_porosity; }
    double GetGrayLevelSum() const { return m_grayLevelSum; }
    float GetCrossSectionArea() const { return m_crossSectionArea; }
    // The level step the last measurement read its region at.
    int GetLastLevelStep() const { return m_lastLevelStep; }
    // Puts a measurement's rays in place as MeasureSample leaves them (one
    // record and one cross-section position per ray, the mean normal), for a
    // measurement shown again without its profiles.
    void SetRaySurfaces(std::vector<RaySurfaceRecord> records, std::vector<glm::vec2> positions,
                        const glm::vec3& normal)
    {
        m_rayRecords = std::move(records);
        m_rayPositions = std::move(positions);
        m_surfaceNormal = normal;
    }

    // --- Sites and export ---
    // Stores the current results under the next number when a site is
    // pending, then resets.
    void SaveSite();
    // Makes the result label and the next number label at `box`.
    void ShowResults(const glm::mat4& box);
    // Publishes the identity as the session's caster and forgets the sites;
    // number labels go on counting.
    void DeleteSavedSites();
    void ClearResultLabels() { m_resultLabels.clear(); }
    // Writes "RayCaster/<name><time>.csv" in the documents location and asks
    // the capture manager for the picture; without a capture manager the
    // export ends with the table.
    void ExportSites();
    // The picture job (any thread): resized, encoded and written as
    // base + ".png" in the documents location by a further pool job; then
    // the export is no longer pending.
    void WriteExportPicture(const Raster& picture, const SB::Path& base);
    void DrawLabels(GeometryRenderer* renderer);
    const std::map<int, RayCasterSite>& GetSites() const { return m_sites; }
    const std::vector<RayCasterLabel>& GetResultLabels() const { return m_resultLabels; }
    const std::vector<RayCasterLabel>& GetNumberLabels() const { return m_numberLabels; }
    // The text of the result label of the current results.
    std::string FormatResults();
    // The CSV table of the sites, as ExportSites writes it.
    std::string FormatSiteTable();

    // --- Per-frame step ---
    // Measures new profiles, saves, exports, follows a shared session or a
    // narration, casts once after opening, and draws.
    void Update(float dt);
    void DrawCaster(const glm::mat4& box, UserGeometrySync* sync);
    void DrawRays();

private:
    VoxelProject* GetCurrentVoxelProject() const;
    // Cross-section position of ray i of an n x n grid.
    static glm::vec2 RayPosition(int i, int n);
    void MedianSmooth(int n);
    int Reproject(int n);
    void ClassifyRegion(VoxelProject& project, const std::vector<glm::vec3>& fronts,
                        const std::vector<glm::vec3>& backs, const std::vector<int32_t>& grid, int n);
    void Follow(VoxelProject& project);
    void CastFollowed(VoxelProject& project, const glm::mat4& box);
    void LaunchCast(VoxelProject& project);
    // The export's per-frame step: the table at the first update after the
    // request, then the wait for the picture, which ends (logged) after
    // kMaxExportPictureFrames updates.
    void ServeExport();
    RayCasterLabel MakeLabel(const std::string& text, const char* style, const glm::mat4& box);

    IProjectCore* m_core;
    std::array<bool, 2> m_dirtyFlags{false, false};
    glm::vec2 m_distanceThresholds{0.0f, 1.0f};
    std::vector<glm::vec4> m_intensityProfile;
    std::vector<float> m_averageProfile;
    std::vector<std::vector<float>> m_rayProfiles;
    std::vector<RaySurfaceRecord> m_rayRecords;
    std::vector<glm::vec2> m_rayPositions;
    // Colour-map slices (width x height RGBA8 each); nothing fills it yet.
    std::shared_ptr<Raster> m_mapRaster;
    bool m_sitePending = false;
    // Cleared by the picture job on a pool worker.
    std::atomic<bool> m_exportPending{false};
    // The table of the pending export is written; its picture is awaited
    // by this receiver for so many updates.
    bool m_exportStarted = false;
    int m_exportWaitFrames = 0;
    std::weak_ptr<ICaptureReceiver> m_exportReceiver;
    bool m_showRays = true;
    float m_averageThickness = 0.0f;
    double m_averageGrayLevel = 0.0;
    double m_bandGrayLevelSum = 0.0;
    double m_bandVoxelCount = 0.0;
    float m_porosity = 0.0f;
    double m_grayLevelSum = 0.0;
    float m_crossSectionArea = 0.0f;
    bool m_hasResults = false;
    bool m_profilesChanged = false;
    bool m_launchCastDone = false;
    bool m_autoSave = true;
    bool m_reprojectPending = false;
    glm::mat4 m_unwidenedTransform{1.0f};
    glm::vec3 m_surfaceNormal{0.0f};
    // All zeros until a box is cast and after a reset.
    glm::mat4 m_transform{0.0f};
    glm::vec2 m_rayGridSize{3.0f, 3.0f};
    int m_samplesPerRay = 256;
    // Made on the first upload (it needs the GL context).
    std::shared_ptr<SB::Texture> m_mapTexture;
    // The slice shown; 3 is off.
    int m_mapMode = 0;
    std::map<int, RayCasterSite> m_sites;
    std::vector<RayCasterLabel> m_resultLabels;
    // Never emptied: number labels go on counting across deletions.
    std::vector<RayCasterLabel> m_numberLabels;
    int m_nextSiteNumber = 0;
    int m_lastLevelStep = 0;
};

// Draws the twelve edges of `box` (corners coloured by their signs: red +x,
// green +y, blue +z) as six line strips of `width`, recorded in `sync` (a
// throw-away one when null) for the session.
void DrawSiteBox(GeometryRenderer* renderer, UserGeometrySync* sync, const glm::mat4& box, float width);
