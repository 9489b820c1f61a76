// CountProofreader: checks a finished count by sampling. The counting box
// (the drawn ROI, or else the data box) is cut into equal regions of at most
// 100 counted points each; the user visits every n-th region (the stride),
// adds the points the count missed and deletes the wrong ones, and from the
// corrected counts of the visited regions the proofreader estimates the
// box's total with its sampling error. It times each region and keeps the
// record of the last finished session, which the counting-point manager
// stores under "proofSession" and the exports print.
//
// The counting-point manager drives a session: Reset, SetBounds and
// BuildRegions set it up; the user picks a stride (GetMaxStride,
// GetVolumePercentForStride, SetStride); Start (or Resume of the stored
// record) begins it; Update runs every frame, NextRegion and PreviousRegion
// step, RecordAddition and RecordDeletion follow the edits; Finish ends it
// and GetSession hands the record out.
//
// Ownership: each project holds one through a shared pointer, for its
// lifetime.
//
// Thread safety: application thread only.
#pragma once

#include "projectstore/DBAccessor.h"
#include "projectstore/KeyFamilies.h"

#include <glm/vec3.hpp>

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

class GeometryRenderer;
class ICountingPointProject;
class IRoomTextLines;

class CountProofreader {
public:
    using ProofSession = ProjectIO::ProofSessionRecord;

    struct ProofStatistics {
        float mean = 0.0f;
        float standardDeviation = 0.0f;
        float samplingError = 0.0f;
    };

    // A region holds at most this many points once the box is subdivided.
    static constexpr int32_t kMaxPointsPerRegion = 100;
    // Points piled on one spot, or spread only along an axis kept whole,
    // never fit in a region however fine the grid: the subdivision stops
    // raising the regions per axis here and keeps that pass.
    static constexpr int32_t kMaxRegionsPerAxis = 64;

    // Seeds the process-wide generator (std::rand) with the time in
    // seconds; Start draws the first region of a stride from it.
    CountProofreader();

    // Attaches the project's database and loads the stored session record
    // (an empty one when there is none or it cannot be read).
    void InjectDB(ProjectIO::DBAccessor db);
    bool HasDatabase() const { return m_db.IsOpen(); }

    // --- Setting a session up ---
    // Clears the regions, the visited list, the counters and the stride
    // table; the box, the stride and the stored record stay.
    void Reset();
    // The counting box, lower corner first.
    void SetBounds(const glm::vec3& firstCorner, const glm::vec3& secondCorner);
    // Cuts the box into regions of at most 100 of `positions` each (points
    // on a shared face count in both regions), numbered x fastest, then y,
    // then z. An axis that is at most a third of both others is kept whole.
    // Fills the stride table: for every stride from 1 to regions - 2 the
    // percentage of the box a session with it visits.
    void BuildRegions(const std::vector<glm::vec3>& positions);
    bool HasRegions() const { return !m_regionOrigins.empty(); }
    // The largest stride offered: 2 while the stride table is empty (after
    // Resume), else its largest stride (1 with a single region).
    int32_t GetMaxStride() const;
    // 100 while the table has fewer than two entries; else the entry of
    // `stride`, which must be one (throws std::out_of_range otherwise).
    float GetVolumePercentForStride(int32_t stride) const;
    int32_t GetStride() const { return m_stride; }
    // Any value is kept; a stride below 1 steps as 1.
    void SetStride(int32_t stride) { m_stride = stride; }

    // --- Running it ---
    // Starts at region 0 with stride 1, else at a region drawn from
    // 0 to stride - 2.
    void Start();
    // Moves on by the stride; false, with nothing changed, when that leaves
    // the regions. A region is counted as visited once however often it is
    // entered.
    bool NextRegion();
    // Moves back by the stride when that stays at region 0 or above.
    void PreviousRegion();
    // A temporary point was added (true) or one added before taken away
    // (false); the current region's count follows.
    void RecordAddition(bool added);
    // A counting point was deleted (true) or a deletion undone (false).
    void RecordDeletion(bool deleted);
    // Mean and population deviation of the corrected counts of the regions
    // sampled so far (time above 0, or the current one), and the sampling
    // error of the mean with the finite-population factor and t = 1.96 below
    // 30 visited regions, 4.3 from 30 on; 0 with fewer than 2 regions.
    ProofStatistics ComputeStatistics() const;
    // The current region (lower, upper); widened by 10% of its size on each
    // side while "showProofRegionOvelap" is on. Without regions, a box that
    // holds everything.
    std::pair<glm::vec3, glm::vec3> GetRegionBox() const;
    // A running session's frame: times the current region, writes the live
    // results into the room, draws the region's twelve edges and, while the
    // project's counting-point manager is proofreading, crops the volume
    // display to the region. `front`, `room` and `project` may be null.
    void Update(float dt, GeometryRenderer* front, IRoomTextLines* room, ICountingPointProject* project);

    // --- Ending and taking up again ---
    // Keeps the session's record (GetSession) and clears the working state;
    // storing the record is the caller's part.
    void Finish();
    // Restores the working state from the record; the stride table stays
    // empty, so the stride choices read as maximum 2 and 100%.
    void Resume();
    ProofSession GetSession() const { return m_session; }
    // Empties the record and deletes its key (always: a stale session must
    // never outlive an edit of the points).
    void ClearSession();
    // Writes the record's results into the room's text.
    void PrintResults(IRoomTextLines* room) const;

    // --- State, for the counting tool and the tests ---
    int32_t GetTotalRegions() const { return m_totalRegions; }
    int32_t GetCurrentRegion() const { return m_currentRegion; }
    int32_t GetRegionsProofed() const { return m_regionsProofed; }
    int32_t GetAdditions() const { return m_additions; }
    int32_t GetDeletions() const { return m_deletions; }
    int32_t GetOriginalCount() const { return m_originalCount; }
    float GetPercentProofed() const { return m_percentProofed; }
    glm::vec3 GetRegionSize() const { return m_regionSize; }
    std::pair<glm::vec3, glm::vec3> GetBounds() const { return {m_firstCorner, m_secondCorner}; }
    const std::vector<glm::vec3>& GetRegionOrigins() const { return m_regionOrigins; }
    const std::vector<int32_t>& GetProofedRegions() const { return m_proofedRegions; }
    const std::map<int32_t, float>& GetRegionTimes() const { return m_regionTimes; }
    const std::map<int32_t, int32_t>& GetRegionCounts() const { return m_regionCounts; }

private:
    // One subdivision pass with k regions per axis; false when a region
    // holds too many points and `keepFull` is not set. `largest` receives
    // the fullest region's count.
    bool SubdividePass(const std::vector<glm::vec3>& positions, int32_t k, bool keepFull, int32_t& largest);
    // The box's volume and a region's, for the coverage percentages.
    float BoxVolume() const;
    float RegionVolume() const { return m_regionSize.x * m_regionSize.y * m_regionSize.z; }
    void ClearWorkingState();
    int32_t EffectiveStride() const { return m_stride < 1 ? 1 : m_stride; }
    void CropDisplayToRegion(ICountingPointProject& project) const;
    // Hands each field that the record and the working state share to
    // `copy` as (record field, member); Finish and Resume copy one way each.
    template <typename Copy>
    void PairSessionFields(ProofSession& s, Copy copy);

    glm::vec3 m_firstCorner{0.0f};
    glm::vec3 m_secondCorner{0.0f};
    std::vector<glm::vec3> m_regionOrigins;      // by region index
    std::vector<int32_t> m_proofedRegions;       // in order of first visit
    std::map<int32_t, float> m_regionTimes;      // seconds, by region index
    std::map<int32_t, int32_t> m_regionCounts;   // corrected, by region index
    std::map<int32_t, float> m_strideVolumePercent;
    int32_t m_originalCount = 0;
    glm::vec3 m_regionSize{0.0f};
    int32_t m_deletions = 0;
    int32_t m_additions = 0;
    int32_t m_totalRegions = 0;
    int32_t m_regionsProofed = 0;
    int32_t m_currentRegion = 0;
    int32_t m_stride = 1;
    float m_percentProofed = 0.0f;
    ProjectIO::DBAccessor m_db;
    ProofSession m_session;
};
