// The server applies every record of every client each tick, and the world
// state's slots are rewritten and shipped whole. Each figure is measured
// beside the bare memory work it rides on, in the same run:
//  - one frame of 31 users (a head and a hands record each) beside a memcpy
//    of the payload bytes the records carry (all but their ids); goal within
//    3 x. Applied twice: by ProcessState record after record until the
//    input's end, as a caller loops, and by ProcessStates in one call;
//  - ProcessState of a 1,000-point CountingPoints record beside a memcpy of
//    its payload; goal within 3 x;
//  - SetSlot on slot 0 of a 1 MB dynamic state (its length changes, so every
//    later byte moves) beside a memmove of the bytes behind it; goal 2 x;
//  - serialising that state and reading it back, each beside a memcpy of
//    its bytes; goal 2 x.
// Times are medians over batches, each after one untimed warm-up batch.
//
// Usage: statesync_bench [batches]
#include "BenchSupport.h"

#include "statesync/StateProcessorRegister.h"
#include "statesync/WorldState.h"

#include "foundation/MemoryFile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

template <typename T>
void Put(std::string& bytes, T value)
{
    bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// The median time of one call of `work`, in nanoseconds, over `batches`
// batches of `repeats` calls.
template <typename Work>
double MedianNanoseconds(int batches, int repeats, Work&& work)
{
    for (int r = 0; r < repeats; ++r)
        work();
    std::vector<double> times;
    for (int b = 0; b < batches; ++b) {
        const LumivoxBench::Clock::time_point start = LumivoxBench::Clock::now();
        for (int r = 0; r < repeats; ++r)
            work();
        times.push_back(LumivoxBench::Seconds(start) * 1e9 / repeats);
    }
    return LumivoxBench::Percentile(times, 0.5);
}

// Keeps the compiler from dropping or shrinking a copy nobody reads.
inline void KeepBytes(const void* bytes)
{
    asm volatile("" : : "r"(bytes) : "memory");
}

void Report(const char* what, double measured, double bare, double goal)
{
    const double ratio = measured / bare;
    std::printf("%-44s %10.0f ns  bare %10.0f ns  %5.2f x (goal %.0f x) %s\n", what, measured, bare, ratio, goal,
                LumivoxBench::Verdict(ratio <= goal));
}

void ReportPerRecord(const char* what, double measured, double bare, int records)
{
    std::printf("%-44s %10.1f ns per record  bare %6.1f ns\n", what, measured / records, bare / records);
}

} // namespace

int main(int argc, char** argv)
{
    const int batches = argc > 1 ? std::atoi(argv[1]) : 31;
    if (batches < 1) {
        std::fprintf(stderr, "usage: statesync_bench [batches]\n");
        return 2;
    }

    StateSync::WorldState state;
    state.Reset();

    // One frame of 31 users: their heads and hands.
    std::string frame;
    size_t framePayload = 0;
    constexpr int kFrameRecords = 62;
    for (uint32_t user = 1; user <= 31; ++user) {
        Put(frame, uint32_t(StateSync::IStateProcessor::HeadTransform));
        Put(frame, user);
        for (int i = 0; i < 16; ++i)
            Put(frame, float(user + i));
        Put(frame, uint32_t(StateSync::IStateProcessor::HandleTransforms));
        Put(frame, user);
        for (int i = 0; i < 32; ++i)
            Put(frame, float(user * i));
        framePayload += (4 + 64) + (4 + 128);
    }
    SB::FileHandle frameInput(new SB::MemoryFileNoCopy(frame.data(), frame.size()), "frame");
    std::vector<char> copyTarget(2 << 20);
    const double frameTime = MedianNanoseconds(batches, 2000, [&] {
        frameInput.Seek(0);
        while (frameInput.Tell() < frameInput.GetSize()) {
            if (!StateSync::StateProcessorRegister::ProcessState(&state, frameInput, false))
                std::abort();
        }
    });
    const double frameAtOnceTime = MedianNanoseconds(batches, 2000, [&] {
        frameInput.Seek(0);
        if (!StateSync::StateProcessorRegister::ProcessStates(&state, frameInput, false))
            std::abort();
    });
    const char* frameBytes = frame.data();
    const double frameCopy = MedianNanoseconds(batches, 2000, [&] {
        std::memcpy(copyTarget.data(), frameBytes, framePayload);
        KeepBytes(copyTarget.data());
    });
    std::printf("frame of 31 users: %d records, %zu payload bytes\n", kFrameRecords, framePayload);
    Report("frame, ProcessState record by record", frameTime, frameCopy, 3);
    ReportPerRecord("  ProcessState", frameTime, frameCopy, kFrameRecords);
    Report("frame, ProcessStates at once", frameAtOnceTime, frameCopy, 3);
    ReportPerRecord("  ProcessStates", frameAtOnceTime, frameCopy, kFrameRecords);

    // 1,000 counting points.
    std::string points;
    Put(points, uint32_t(StateSync::IStateProcessor::CountingPoints));
    Put(points, int32_t(1000));
    for (int i = 0; i < 1000; ++i) {
        Put(points, float(i));
        Put(points, float(i) * 2);
        Put(points, float(i) * 3);
        Put(points, int32_t(i % 7));
        Put(points, int32_t(i));
    }
    SB::FileHandle pointsInput(new SB::MemoryFileNoCopy(points.data(), points.size()), "points");
    const double pointsTime = MedianNanoseconds(batches, 500, [&] {
        pointsInput.Seek(0);
        if (!StateSync::StateProcessorRegister::ProcessState(&state, pointsInput, false))
            std::abort();
    });
    const double pointsCopy = MedianNanoseconds(batches, 500, [&] {
        std::memcpy(copyTarget.data(), points.data() + 4, points.size() - 4);
        KeepBytes(copyTarget.data());
    });
    Report("CountingPoints, 1,000 points", pointsTime, pointsCopy, 3);

    // A dynamic state of about 1 MB: 52,000 points behind slot 0.
    StateSync::DynamicState dynamic;
    {
        std::string many;
        Put(many, int32_t(52000));
        many.append(size_t(52000) * 20, '\1');
        dynamic.SetSlotBytes(StateSync::DynamicState::CountingPoints, many);
    }
    const std::string shortName = "a", longName = "abcdefghijklmnop";
    bool longer = false;
    const size_t behind = dynamic.Size() - dynamic.Offset(1);
    const double setTime = MedianNanoseconds(batches, 50, [&] {
        longer = !longer;
        dynamic.SetSlot(StateSync::DynamicState::OpenedProject, longer ? longName : shortName);
    });
    std::vector<char> moving(dynamic.Size() + 64);
    bool right = false;
    const double moveTime = MedianNanoseconds(batches, 50, [&] {
        right = !right;
        std::memmove(moving.data() + (right ? 16 : 0), moving.data() + (right ? 0 : 16), behind);
        KeepBytes(moving.data());
    });
    std::printf("dynamic state: %zu bytes\n", dynamic.Size());
    Report("SetSlot on slot 0", setTime, moveTime, 2);

    SB::FileHandle serialised(new SB::MemoryFileAppenable(), "serialised");
    const double writeTime = MedianNanoseconds(batches, 50, [&] {
        serialised.Seek(0);
        dynamic.Write(serialised);
    });
    StateSync::DynamicState readBack;
    const double readTime = MedianNanoseconds(batches, 50, [&] {
        serialised.Seek(0);
        if (!readBack.Read(serialised))
            std::abort();
    });
    const double copyTime = MedianNanoseconds(batches, 50, [&] {
        std::memcpy(copyTarget.data(), dynamic.Data(), dynamic.Size());
        KeepBytes(copyTarget.data());
    });
    Report("serialising the dynamic state", writeTime, copyTime, 2);
    Report("reading the dynamic state", readTime, copyTime, 2);
    return 0;
}
