#include "volumesources/ConversionDriver.h"
#include "volumesources/ConversionTasks.h"
#include "volumesources/SourceOpener.h"

#include "projectstore/BlockFileValidation.h"
#include "projectstore/ProjectIO.h"
#include "projectstore/ProjectImplStandard.h"

#include "foundation/Log.h"
#include "foundation/SizeArithmetic.h"
#include "foundation/SystemInfo.h"
#include "foundation/Time.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>

using ConversionTasks::BeginRun;
using ConversionTasks::EndRun;
using ConversionTasks::Fail;
using ConversionTasks::RunOperation;

namespace {

using State = ConversionDriver::State;
using Clock = std::chrono::steady_clock;

// What a project answers for the voxel unit when none was recorded.
constexpr const char* kNoVoxelUnit = "??";

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Nodes of one time point's tree of `levels` halvings; 0 when a project's
// index cannot hold them (a source far larger than any project).
int32_t NodesPerFrame(int32_t levels)
{
    const uint64_t nodes = BlockFile::NodesPerFrame(BlockFile::kTreeArity, levels);
    return nodes < BlockIndex::kMaxSlots ? static_cast<int32_t>(nodes) : 0;
}

// Voxels of a box, saturating instead of overflowing (sides below 0 count 0).
uint64_t Voxels(const glm::ivec3& size)
{
    const glm::ivec3 positive = glm::max(size, glm::ivec3(0));
    return SB::MultiplySizes(uint64_t(positive.x), uint64_t(positive.y), uint64_t(positive.z));
}

// blockSize x 2^levels, or (0, 0, 0) when an axis passes INT32_MAX.
glm::ivec3 CoveredSize(const glm::ivec3& blockSize, int32_t levels)
{
    if (levels < 0 || levels > 30)
        return glm::ivec3(0);
    glm::ivec3 covered(0);
    for (int axis = 0; axis < 3; ++axis) {
        const int64_t extent = int64_t(blockSize[axis]) << levels;
        if (extent > INT32_MAX)
            return glm::ivec3(0);
        covered[axis] = static_cast<int32_t>(extent);
    }
    return covered;
}

// Starts the pool with one worker per CPU this process may use (its affinity
// mask and cgroup quota, not the machine's count) and shows them in the
// profiler's thread table.
void StartPool(State& s)
{
    s.workerCount = GetUsableCpuCount();
    // Idle between runs: the workers of an earlier run are kept unless the
    // CPUs this process may use changed.
    if (s.pool.GetWorkerCount() != s.workerCount)
        s.pool.Start(s.workerCount);
    s.pool.ShowInProfiler("ConversionDriver");
}

void AddPhaseTime(State& s, double ConversionStatistics::*field, double seconds)
{
    std::lock_guard<std::mutex> lock(s.runMutex);
    s.phases.*field += seconds;
}

void SetPlan(State& s, const ConversionPlan& plan)
{
    std::lock_guard<std::mutex> lock(s.runMutex);
    s.plan = plan;
}

// The native project counts the blocks it accepted and the blocks whose
// records reached the file; at a quiet moment a difference that grew during
// the run means writes failed (a full disk, a lost file).
struct WriteCheck {
    ProjectIO::ProjectImplStandard* project = nullptr;
    uint64_t deficitAtStart = 0;
};

WriteCheck BeginWriteCheck(State& s)
{
    WriteCheck check;
    check.project = dynamic_cast<ProjectIO::ProjectImplStandard*>(s.output.GetImplementation().get());
    if (check.project)
        check.deficitAtStart = check.project->GetBlocksAdded() - check.project->GetBlocksWritten();
    return check;
}

// Call after the project's Wait.
void CheckWrites(State& s, const WriteCheck& check)
{
    if (!check.project)
        return;
    const uint64_t added = check.project->GetBlocksAdded();
    const uint64_t written = check.project->GetBlocksWritten();
    if (added - written > check.deficitAtStart) {
        Fail(s, std::to_string(added - written - check.deficitAtStart) + " blocks could not be written to " +
                    SB::PathToUtf8(check.project->GetPathToVxgFile()) + " (is the disk full?)");
    }
}

// A new project whose conversion failed must not be finished with a closing
// index: closing it would then make it look complete. Reading its block file
// again judges it as it is (no closing index: interrupted), and an
// interrupted project is closed without an index.
void LeaveUnfinished(State& s)
{
    s.output.Wait();
    const ProjectIO::ProjectStatus status = s.output.GetStatus();
    if (status != ProjectIO::PS_CONVERTING && status != ProjectIO::PS_CONVERSION_DONE)
        return;
    auto project = std::dynamic_pointer_cast<ProjectIO::ProjectImplStandard>(s.output.GetImplementation());
    if (!project)
        return;
    project->CreateIndex();
    Print(LOG_WARNING, "%s: the conversion did not complete; the project is left unfinished.",
          SB::PathToUtf8(project->GetPathToVxgFile()).c_str());
}

// Leaves, then the inner nodes deepest first, of one time point. Returns
// with the last down-sampling task possibly still running.
void RunFrame(State& s, const WriteCheck& check, int32_t frame, int32_t readFrame)
{
    const Clock::time_point leavesStart = Clock::now();
    if (s.input.HasSupportOfArbitraryReads())
        ConversionTasks::Process(s, 0, 0, glm::ivec3(0), frame, readFrame);
    else
        ConversionTasks::ProcessImagePlaneWise(s, frame, readFrame);
    s.pool.WaitUntilIdle();
    s.output.Wait();
    s.output.Wait();
    CheckWrites(s, check);
    AddPhaseTime(s, &ConversionStatistics::leafPhaseSeconds, SecondsSince(leavesStart));
    if (s.aborted)
        return;

    // Every node of a depth is down-sampled only after all nodes of the
    // depth below are stored: the barrier falls before the highest path of
    // each depth.
    const Clock::time_point innerStart = Clock::now();
    const int32_t n = s.plan.blockCountPerFrame;
    int32_t barrier = 0;
    bool first = true;
    for (int32_t j = (n - 1) / 8 - 1; j >= 0; --j) {
        if (first) {
            barrier = j / 8 - 1;
            first = false;
        }
        if (j == barrier || j == 0) {
            s.pool.WaitUntilIdle();
            s.output.Wait();
            CheckWrites(s, check);
            if (s.aborted)
                break;
            barrier = barrier / 8 - 1;
            Print(LOG_INFO, "Passing level barrier with path of %d.", j);
        }
        ConversionTasks::EnqueueDownSample(s, j, frame);
    }
    AddPhaseTime(s, &ConversionStatistics::downSamplePhaseSeconds, SecondsSince(innerStart));
}

std::string SizeText(const glm::ivec3& size)
{
    return std::to_string(size.x) + " x " + std::to_string(size.y) + " x " + std::to_string(size.z);
}

// Why a source of this plan, time points and voxel type cannot be converted
// at all; "" when it can.
std::string RefusalOf(const ConversionPlan& plan, int32_t frameCount, ProjectIO::DataType dataType,
                      ProjectIO::Channels channels)
{
    const glm::ivec3 size = plan.sourceSize;
    if (size.x <= 0 || size.y <= 0 || size.z <= 0)
        return "the source has no voxels (size " + SizeText(size) + ")";
    if (frameCount <= 0)
        return "the source has no time points";
    if (ProjectIO::DataTypeAndChannelToRasterType(dataType, channels) == Raster::INVALID_TYPE)
        return "the source's data type " + std::to_string(dataType) + " with " + std::to_string(channels) +
               " channels has no voxel type";
    ProjectHeader header;
    header.blockSize = plan.blockSize;
    header.frameCount = frameCount;
    header.pyramidHeight = plan.levels;
    if (plan.blockCountPerFrame == 0 || plan.coveredSize.x == 0 || !HeaderWithinFormatLimits(header))
        return "the source (" + SizeText(size) + " voxels, " + std::to_string(frameCount) +
               " time points) is larger than a project holds";
    return std::string();
}

// The conversion of the whole input (Start, and the thread of
// StartAsynchronous). The start time is set by the caller.
void RunStart(State& s)
{
    const Clock::time_point runStart = Clock::now();
    BeginRun(s);
    StartPool(s);
    s.percentage = 0.0f;
    s.workDone = 0;

    auto finish = [&s, runStart] { EndRun(s, SecondsSince(runStart)); };
    if (!s.input.Valid()) {
        Fail(s, "ConversionDriver::Start: no input was set");
        finish();
        return;
    }
    const uint64_t minimal = ConversionDriver::GetMinimalNeededRAM(s.input.GetSize(), s.input.GetBytesPerVoxel());
    ConversionTasks::SetBudget(s, minimal);

    SetPlan(s, ConversionDriver::MakePlan(s.input.GetSize()));
    const int32_t frameCount = s.input.GetFrameCount();
    s.blockType = ProjectIO::DataTypeAndChannelToRasterType(s.input.GetDataType(), s.input.GetChannelsCount());
    s.bytesPerVoxel = Raster::GetBytesPerVoxel(s.blockType);
    const std::string refusal = RefusalOf(s.plan, frameCount, s.input.GetDataType(), s.input.GetChannelsCount());
    if (!refusal.empty())
        Fail(s, "ConversionDriver::Start: " + refusal);
    if (s.aborted) {
        finish();
        return;
    }
    // Below 2^31: the index holds fewer than 2^30 nodes of all time points.
    s.workTotal = frameCount * s.plan.workPerFrame;

    s.output.Init(s.input.GetDataType(), s.input.GetChannelsCount(), s.plan.blockSize, frameCount, s.plan.levels);
    if (s.output.GetStatus() != ProjectIO::PS_CONVERTING) {
        Fail(s, "ConversionDriver::Start: the project " + SB::PathToUtf8(s.output.GetPathToVxgFile()) +
                    " could not be prepared for writing");
        finish();
        return;
    }
    const WriteCheck check = BeginWriteCheck(s);

    if (s.input.HasSupportOfArbitraryReads()) {
        const uint64_t b = ConversionTasks::BlockBytes(s);
        const uint64_t largest = std::max(ConversionTasks::LeafReservation(b),
                                          s.plan.levels > 0 ? ConversionTasks::DownSampleReservation(b) : 0);
        ConversionTasks::SetBudget(s, ConversionTasks::RequiredBudget(minimal, largest, 0));
    }

    for (int32_t frame = 0; frame < frameCount && !s.aborted; ++frame) {
        if (frame >= s.input.GetFrameCount()) {
            Fail(s, "ConversionDriver::Start: the source lost time points during the conversion");
            break;
        }
        RunFrame(s, check, frame, frame);
    }

    const Clock::time_point drainStart = Clock::now();
    s.pool.WaitUntilIdle();
    AddPhaseTime(s, &ConversionStatistics::downSamplePhaseSeconds, SecondsSince(drainStart));

    const Clock::time_point finishStart = Clock::now();
    s.output.Wait();
    CheckWrites(s, check);
    if (!s.aborted) {
        s.output.FinilizeConversion();
        auto native = std::dynamic_pointer_cast<ProjectIO::ProjectImplStandard>(s.output.GetImplementation());
        const bool indexWritten = s.output.GetStatus() == ProjectIO::PS_CONVERSION_DONE &&
                                  (!native || FileEndsWithIndex(native->GetBlockFile()));
        if (!indexWritten)
            Fail(s, "ConversionDriver::Start: the block index of " + SB::PathToUtf8(s.output.GetPathToVxgFile()) +
                        " could not be written");
    }
    // Values stored otherwise than the source had them (signed samples as
    // offset binary, wide samples scaled down): the project keeps the way
    // back.
    const IReader::ValueMapping mapping = s.input.GetValueMapping();
    if (!s.aborted && !(mapping == IReader::ValueMapping()))
        s.output.SetSourceValueMapping(mapping.scale, mapping.offset);
    // The project keeps the voxel size and unit its source gives, as when it
    // is converted from the files by name, unless its caller has set them.
    if (!s.aborted && s.output.GetVoxelUnit() == kNoVoxelUnit && s.output.GetVoxelSize() == glm::vec3(1.0f)) {
        const std::pair<glm::vec3, std::string> calibration = SourceOpener::CalibrationOf(s.input);
        s.output.SetVoxelSize(calibration.first);
        s.output.SetVoxelUnit(calibration.second);
    }
    // The block tree rounds the data's size up; the data's own is kept.
    if (!s.aborted)
        s.output.SetSourceSize(s.input.GetSize());
    // When it was made, as the library and the project's description show
    // it; a project that already has a time keeps it.
    if (!s.aborted && s.output.GetProjectCreationTime().empty())
        s.output.SetProjectCreationTime();
    if (s.aborted)
        LeaveUnfinished(s);
    else
        s.percentage = 100.0f;
    AddPhaseTime(s, &ConversionStatistics::finishSeconds, SecondsSince(finishStart));
    finish();
}

// Appends the input as one more time point of the project (AddTimepoint).
void RunAddTimepoint(State& s)
{
    const Clock::time_point runStart = Clock::now();
    BeginRun(s);
    StartPool(s);
    s.startTime = GetTimeMilliseconds();
    s.percentage = 0.0f;
    auto finish = [&s, runStart] { EndRun(s, SecondsSince(runStart)); };

    if (!s.input.Valid()) {
        Fail(s, "ConversionDriver::AddTimepoint: no input was set");
        finish();
        return;
    }
    const ProjectIO::ProjectStatus status = s.output.GetStatus();
    // Appending reads stored blocks back, which only an opened project serves
    // (a conversion just finished must be reopened first).
    if (status != ProjectIO::PS_VALID) {
        Fail(s, "ConversionDriver::AddTimepoint: the project " + SB::PathToUtf8(s.output.GetPathToVxgFile()) +
                    " is not open for appending (status " + std::to_string(status) + ")");
        finish();
        return;
    }
    const uint64_t minimal = ConversionDriver::GetMinimalNeededRAM(s.input.GetSize(), s.input.GetBytesPerVoxel());
    ConversionTasks::SetBudget(s, minimal);

    ConversionPlan plan;
    plan.sourceSize = s.input.GetSize();
    plan.blockSize = s.output.GetBlockSize();
    plan.levels = s.output.GetPyramidHeight();
    plan.coveredSize = CoveredSize(plan.blockSize, plan.levels);
    plan.blockCountPerFrame = NodesPerFrame(plan.levels);
    plan.workPerFrame = 2 * plan.blockCountPerFrame - plan.blockCountPerFrame / 8;
    SetPlan(s, plan);
    s.workTotal = plan.workPerFrame;
    s.workDone = 0;
    s.blockType = ProjectIO::DataTypeAndChannelToRasterType(s.output.GetDataType(), s.output.GetChannelCount());
    s.bytesPerVoxel = Raster::GetBytesPerVoxel(s.blockType);

    // A time point of another shape or type would be cut into blocks that
    // do not fit the project's tree.
    const Raster::DataType inputType =
        ProjectIO::DataTypeAndChannelToRasterType(s.input.GetDataType(), s.input.GetChannelsCount());
    if (inputType != s.blockType) {
        Fail(s, "ConversionDriver::AddTimepoint: the new time point's voxel type differs from the project's");
    } else if (glm::any(glm::greaterThan(plan.sourceSize, plan.coveredSize)) ||
               glm::any(glm::lessThanEqual(plan.sourceSize, glm::ivec3(0)))) {
        Fail(s, "ConversionDriver::AddTimepoint: the new time point (" + std::to_string(plan.sourceSize.x) + " x " +
                    std::to_string(plan.sourceSize.y) + " x " + std::to_string(plan.sourceSize.z) +
                    ") does not fit the project's tree (" + std::to_string(plan.coveredSize.x) + " x " +
                    std::to_string(plan.coveredSize.y) + " x " + std::to_string(plan.coveredSize.z) + ")");
    }
    if (s.aborted) {
        finish();
        return;
    }

    const int32_t frame = s.output.GetFrameCount();
    const WriteCheck check = BeginWriteCheck(s);
    if (s.input.HasSupportOfArbitraryReads()) {
        const uint64_t b = ConversionTasks::BlockBytes(s);
        const uint64_t largest = std::max(ConversionTasks::LeafReservation(b),
                                          plan.levels > 0 ? ConversionTasks::DownSampleReservation(b) : 0);
        ConversionTasks::SetBudget(s, ConversionTasks::RequiredBudget(minimal, largest, 0));
    }
    // The input holds the new time point as its only one.
    RunFrame(s, check, frame, 0);
    s.pool.WaitUntilIdle();
    s.output.Wait();
    CheckWrites(s, check);
    if (!s.aborted)
        s.percentage = 100.0f;
    finish();
}

} // namespace

// --- State record ----------------------------------------------------------------

// One worker per CPU this process may use, as a run wants them: the run
// keeps them unless that number changed meanwhile.
ConversionDriver::State::State() : pool(GetUsableCpuCount()), workerCount(pool.GetWorkerCount()) {}

ConversionDriver::State::~State()
{
    if (conversionThread && conversionThread->joinable())
        conversionThread->join();
    pool.Stop();
}

// --- Construction and settings -----------------------------------------------------

ConversionDriver::ConversionDriver() : m_impl(std::make_shared<State>()) {}

ConversionDriver::~ConversionDriver() = default;

void ConversionDriver::SetInput(DataProvider input)
{
    m_impl->input = std::move(input);
}

void ConversionDriver::SetOutput(ProjectIO::Project output)
{
    m_impl->output = std::move(output);
}

void ConversionDriver::SetRAMLimit(size_t bytes)
{
    if (m_impl->input.Valid())
        m_impl->output.SetMaxCacheSize(bytes);
}

size_t ConversionDriver::GetRAMLimit() const
{
    if (!m_impl->input.Valid())
        return 0;
    return static_cast<size_t>(m_impl->output.GetCacheSize());
}

size_t ConversionDriver::GetFreeRAM() const
{
    if (m_impl->freeMemory)
        return static_cast<size_t>(m_impl->freeMemory());
    return static_cast<size_t>(GetSystemMemoryStatus().availPhys);
}

void ConversionDriver::SetFreeMemoryFunc(FreeMemoryFunc func)
{
    m_impl->freeMemory = std::move(func);
}

size_t ConversionDriver::GetMaxBlockSize() const
{
    return kMaxBlockVoxels;
}

size_t ConversionDriver::GetMinimalNeededRAM() const
{
    if (!m_impl->input.Valid())
        return 0;
    return GetMinimalNeededRAM(m_impl->input.GetSize(), m_impl->input.GetBytesPerVoxel());
}

size_t ConversionDriver::GetMinimalNeededRAM(const glm::ivec3& sourceSize, size_t bytesPerVoxel)
{
    glm::ivec3 size = glm::max(sourceSize, glm::ivec3(0));
    bool halved = false;
    while (Voxels(size) > kMaxBlockVoxels) {
        size /= 2;
        halved = true;
    }
    const uint64_t voxels =
        static_cast<uint64_t>(size.x) * static_cast<uint64_t>(size.y) * static_cast<uint64_t>(size.z);
    uint64_t bytes = static_cast<uint64_t>(bytesPerVoxel) * voxels * 3;
    if (halved)
        bytes *= 8;
    return static_cast<size_t>(bytes);
}

ConversionPlan ConversionDriver::MakePlan(const glm::ivec3& sourceSize)
{
    ConversionPlan plan;
    plan.sourceSize = sourceSize;
    glm::ivec3 size = glm::max(sourceSize, glm::ivec3(0));
    while (Voxels(size) > kMaxBlockVoxels) {
        size = size / 2 + size % 2;
        ++plan.levels;
    }
    // Rounded up to a multiple of 4 without passing INT32_MAX (a side that
    // large only remains beside an empty one).
    for (int axis = 0; axis < 3; ++axis)
        plan.blockSize[axis] = static_cast<int32_t>(std::min<int64_t>((int64_t(size[axis]) + 3) / 4 * 4, INT32_MAX / 4 * 4));
    plan.coveredSize = CoveredSize(plan.blockSize, plan.levels);
    plan.blockCountPerFrame = NodesPerFrame(plan.levels);
    plan.workPerFrame = 2 * plan.blockCountPerFrame - plan.blockCountPerFrame / 8;
    return plan;
}

std::string ConversionDriver::CheckSource(const DataProvider& input, uint64_t freeMemory)
{
    if (!input.Valid())
        return "no input was given";
    const ConversionPlan plan = MakePlan(input.GetSize());
    const std::string refusal =
        RefusalOf(plan, input.GetFrameCount(), input.GetDataType(), input.GetChannelsCount());
    if (!refusal.empty())
        return refusal;
    // The largest single piece a run reserves: a leaf block, and for a
    // source read plane by plane a plane and its decoded picture. The
    // project's budget is a share of the memory free when it opens.
    const uint64_t bytesPerVoxel = Raster::GetBytesPerVoxel(
        ProjectIO::DataTypeAndChannelToRasterType(input.GetDataType(), input.GetChannelsCount()));
    const uint64_t width = (static_cast<uint64_t>(plan.blockSize.x) + 3) & ~uint64_t(3);
    const uint64_t blockBytes =
        SB::MultiplySizes(bytesPerVoxel, width, SB::MultiplySizes(uint64_t(plan.blockSize.y), uint64_t(plan.blockSize.z)));
    uint64_t largest = ConversionTasks::LeafReservation(blockBytes);
    if (!input.HasSupportOfArbitraryReads())
        largest = std::max(largest, SB::MultiplySizes(2, bytesPerVoxel,
                                                      SB::MultiplySizes(uint64_t(plan.coveredSize.x),
                                                                        uint64_t(plan.coveredSize.y))));
    const uint64_t budget = SB::MultiplySizes(freeMemory, ProjectIO::ProjectImplInterface::kDefaultCacheSharePercent) / 100;
    if (largest >= budget)
        return "converting " + SizeText(input.GetSize()) + " voxels needs " + std::to_string(largest) +
               " bytes at once, more than the memory budget of " + std::to_string(budget) + " bytes";
    return std::string();
}

ConversionPlan ConversionDriver::GetPlan() const
{
    std::lock_guard<std::mutex> lock(m_impl->runMutex);
    return m_impl->plan;
}

// --- Runs ----------------------------------------------------------------------------

void ConversionDriver::Start()
{
    m_impl->startTime = GetTimeMilliseconds();
    RunOperation(*m_impl, [this] { RunStart(*m_impl); });
}

void ConversionDriver::StartAsynchronous()
{
    State& s = *m_impl;
    s.startTime = GetTimeMilliseconds();
    if (s.conversionThread && s.conversionThread->joinable())
        s.conversionThread->join();
    {
        // Running before the thread exists, so that a caller waiting for the
        // end right after this call does not see the previous run's end.
        std::lock_guard<std::mutex> lock(s.runMutex);
        s.runState = ConversionState::Running;
    }
    State* state = m_impl.get();
    s.conversionThread =
        std::make_shared<std::thread>([state] { RunOperation(*state, [state] { RunStart(*state); }); });
}

void ConversionDriver::AddTimepoint()
{
    RunOperation(*m_impl, [this] { RunAddTimepoint(*m_impl); });
}

// --- Progress ----------------------------------------------------------------------

float ConversionDriver::GetPercentage() const
{
    return m_impl->percentage.load();
}

float ConversionDriver::GetElapsedTime() const
{
    const uint64_t elapsed = GetTimeMilliseconds() - m_impl->startTime.load();
    return static_cast<float>(elapsed) * 0.001f;
}

float ConversionDriver::GetRemainingTime() const
{
    const float elapsed = GetElapsedTime();
    const float remaining = elapsed / (GetPercentage() * 0.01f + 0.000001f) - elapsed;
    return remaining > 0.0f ? remaining : 0.0f;
}

// --- Error channel -------------------------------------------------------------------

ConversionState ConversionDriver::GetState() const
{
    std::lock_guard<std::mutex> lock(m_impl->runMutex);
    return m_impl->runState;
}

bool ConversionDriver::HasFailed() const
{
    return GetState() == ConversionState::Failed;
}

std::string ConversionDriver::GetErrorMessage() const
{
    std::lock_guard<std::mutex> lock(m_impl->runMutex);
    return m_impl->errorMessage;
}

bool ConversionDriver::WaitUntilFinished(std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(m_impl->runMutex);
    return m_impl->runChanged.wait_for(lock, timeout,
                                       [this] { return m_impl->runState != ConversionState::Running; });
}

void ConversionDriver::Cancel()
{
    if (GetState() == ConversionState::Running)
        Fail(*m_impl, "Conversion cancelled");
}

glm::ivec3 ConversionDriver::GetBorderEntry(int32_t path) const
{
    std::lock_guard<std::mutex> lock(m_impl->borderMutex);
    auto found = m_impl->borders.find(path);
    return found == m_impl->borders.end() ? glm::ivec3(0) : found->second;
}

ConversionStatistics ConversionDriver::GetStatistics() const
{
    ConversionStatistics statistics;
    {
        std::lock_guard<std::mutex> lock(m_impl->runMutex);
        statistics = m_impl->phases;
    }
    statistics.readTaskSeconds = static_cast<double>(m_impl->readMicros.load()) * 1e-6;
    statistics.placeTaskSeconds = static_cast<double>(m_impl->placeMicros.load()) * 1e-6;
    statistics.downSampleTaskSeconds = static_cast<double>(m_impl->downSampleMicros.load()) * 1e-6;
    statistics.addBlockTaskSeconds = static_cast<double>(m_impl->addBlockMicros.load()) * 1e-6;
    statistics.blocksStored = m_impl->blocksStored.load();
    statistics.bytesRead = m_impl->bytesRead.load();
    return statistics;
}
