// MaskStatsCalculator: measures the masks painted inside one region of
// interest of a volume project. For every mask id met in the region's mask it
// counts the voxels, sums their physical volume, finds the centroid and, per
// image channel, the minimum, maximum, sum, mean and sample standard
// deviation of the intensities, in one pass over the full-resolution blocks of
// the first time point. The results are exported as a CSV table.
//
// Calling order: SetProject, Calculate (only from Idle), any number of
// ExportResultsToCSV, then Clear or SetProject before the next Calculate.
// Calculate never clears the results itself.
//
// Ownership: the calculator holds a handle on the project it measures (the
// project lives as long as any handle does). The application core owns one;
// a host may make its own.
//
// Thread safety: Calculate runs wholly on its caller's thread (block reads
// are synchronous) and blocks it. Meanwhile any thread may call
// GetMaskStatisticsProgress, GetMaskStatisticsStatus and Stop, which touch
// only the status and the two counters (atomics, no lock). SetProject, Clear
// and ExportResultsToCSV are refused, with a logged warning, while a
// calculation runs: they would free or read the results under it. The
// results (GetResults) must not be read while a calculation runs.
#pragma once

#include "projectstore/Project.h"

#include <cstdint>
#include <string>
#include <vector>

#ifndef SWIG
#include <atomic>
#include <mutex>
#endif

// One mask id's measurements. A plain value; a new record is all zeros but
// its maskId. Channels at and beyond numChannels stay zero.
struct MaskStat {
    // 1 to 65535; 0 is background and never gets a record.
    int32_t maskId = 0;
    uint64_t voxelCount = 0;
    // The voxel count times the voxel volume, in cubed project units.
    double voxelVolumes = 0.0;
    // Per channel: minimum, maximum and sum of the intensities, the running
    // mean, the sum of squared deviations from it, and the sample variance.
    double minR = 0.0, maxR = 0.0, sumR = 0.0, meanR = 0.0, sumSqrsR = 0.0, varianceR = 0.0;
    double minG = 0.0, maxG = 0.0, sumG = 0.0, meanG = 0.0, sumSqrsG = 0.0, varianceG = 0.0;
    double minB = 0.0, maxB = 0.0, sumB = 0.0, meanB = 0.0, sumSqrsB = 0.0, varianceB = 0.0;
    double minA = 0.0, maxA = 0.0, sumA = 0.0, meanA = 0.0, sumSqrsA = 0.0, varianceA = 0.0;
    // The mean voxel position, in voxels, relative to the centre of the box.
    double centroidX = 0.0, centroidY = 0.0, centroidZ = 0.0;
    // Channels measured: 0 (half-float projects) to 4.
    int32_t numChannels = 0;
    // The sum of the voxel positions relative to the centre of the box (x, y, z).
    double voxelPositionsFromCenterSum[3] = {0.0, 0.0, 0.0};
};

enum class MaskStatsStatus : int32_t {
    // Nothing computed, or cleared.
    Idle = 0,
    Running = 1,
    // The whole box was visited.
    Done = 2,
    // A stop was asked for.
    Stopped = 3,
};

class MaskStatsCalculator {
public:
    // An empty project handle, Idle, both counters 0, no results.
    MaskStatsCalculator();
    MaskStatsCalculator(const MaskStatsCalculator&) = delete;
    MaskStatsCalculator& operator=(const MaskStatsCalculator&) = delete;

    // Stores the project and returns to Idle with no results and both
    // counters 0. Refused while a calculation runs.
    void SetProject(ProjectIO::Project project);

    // Measures the masks of region `roiId` of `experiment`; blocks until the
    // whole box was visited or a stop ends the walk. False at once, changing
    // nothing, unless the status is Idle; false, logged, before anything
    // starts when no project is set or the region has no stored mask. False
    // when the walk visits fewer voxels than the box holds (a stop, a block
    // type without statistics): the status then stays Running or Stopped
    // and the records keep what they gathered. The parts of the box outside
    // the block tree hold no data: they count as visited.
    bool Calculate(const std::string& experiment, int roiId);

    // The share of the box visited, 0 to 100 (0 before any calculation and for
    // an empty box).
    int GetMaskStatisticsProgress() const;
    MaskStatsStatus GetMaskStatisticsStatus() const;

    // Sets Stopped from any state; a running calculation ends at its next row.
    void Stop();
    // Drops the results, zeroes both counters, Idle. Refused while a
    // calculation runs.
    void Clear();

    // Sorts the results by mask id and writes them as a CSV table (single-byte
    // text, rows after line feeds, no line end at the end; empty without
    // results). False when the file cannot be opened or a calculation runs.
    bool ExportResultsToCSV(const std::string& path);

    // The records, in the order their ids were first met (by mask id after an
    // export). Not while a calculation runs.
    const std::vector<MaskStat>& GetResults() const { return m_results; }

private:
    // Drops the results, zeroes both counters, Idle; the caller holds
    // m_calculation.
    void Reset();

    ProjectIO::Project m_project;
#ifndef SWIG
    std::atomic<MaskStatsStatus> m_status{MaskStatsStatus::Idle};
    // Voxels of the box visited so far, and the box's voxels.
    std::atomic<uint64_t> m_processedVoxels{0};
    std::atomic<uint64_t> m_totalVoxels{0};
    // Held by Calculate for its whole run; the calls that touch the results
    // only try it, so that they never overlap a calculation.
    std::mutex m_calculation;
#endif
    // Guarded by m_calculation.
    std::vector<MaskStat> m_results;
};
