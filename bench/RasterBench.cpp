// Throughput of the raster loops that every conversion runs through:
// DownSample2X (building each coarser level) and the 16- to 8-bit
// conversion. Rates are in source bytes; "MB/s" counts 10^6 bytes, and
// "vs_copy" is the rate as a fraction of a plain memcpy of a buffer larger
// than the caches, measured once in the same run (the memory-bandwidth bound).
//
// Run: build-dir/bench/raster_bench [--benchmark_filter=...]
#include "foundation/Raster.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

namespace {

// Bytes per second of memcpy between two 256 MiB buffers.
double CopyBandwidth()
{
    static const double rate = [] {
        const size_t size = size_t(256) << 20;
        std::vector<char> from(size, 1), to(size, 0);
        std::memcpy(to.data(), from.data(), size); // fault every page in first
        double best = 0.0;
        for (int i = 0; i < 3; ++i) {
            auto start = std::chrono::steady_clock::now();
            std::memcpy(to.data(), from.data(), size);
            benchmark::DoNotOptimize(to.data());
            std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
            best = std::max(best, static_cast<double>(size) / seconds.count());
        }
        return best;
    }();
    return rate;
}

// A cube of edge n filled with a pattern that no average flattens.
Raster MakeCube(Raster::DataType type, int n)
{
    Raster raster = Raster::ConstructEmpty(type, glm::ivec3(n));
    uint8_t* bytes = raster.GetData();
    if (type == Raster::RF) {
        float* values = reinterpret_cast<float*>(bytes);
        for (uint64_t i = 0; i < raster.GetDataSize() / sizeof(float); ++i)
            values[i] = static_cast<float>(i % 251) / 251.0f;
    } else {
        for (uint64_t i = 0; i < raster.GetDataSize(); ++i)
            bytes[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
    }
    return raster;
}

// Runs op once per iteration over source and reports its source bytes per
// second, in MB/s (10^6, plain numbers) and as a fraction of memcpy.
template <typename Op>
void Measure(benchmark::State& state, const Raster& source, Op op)
{
    const double copyRate = CopyBandwidth();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        Raster result = op(source);
        benchmark::DoNotOptimize(result.GetData());
        benchmark::ClobberMemory();
    }
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    const double total = static_cast<double>(source.GetDataSize()) * static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(total));
    state.counters["MB/s"] = total / seconds.count() / 1e6;
    state.counters["vs_copy"] = total / seconds.count() / copyRate;
}

void BM_DownSample2X(benchmark::State& state, Raster::DataType type)
{
    const Raster source = MakeCube(type, static_cast<int>(state.range(0)));
    Measure(state, source, [](const Raster& r) { return r.DownSample2X(); });
}

void BM_ConvertTo8Bit_R16(benchmark::State& state)
{
    const Raster source = MakeCube(Raster::R16, static_cast<int>(state.range(0)));
    Measure(state, source, [](const Raster& r) { return r.ConvertTo8Bit(); });
}

} // namespace

BENCHMARK_CAPTURE(BM_DownSample2X, R8, Raster::R8)->Arg(128)->Arg(256)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DownSample2X, R16, Raster::R16)->Arg(128)->Arg(256)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DownSample2X, RF, Raster::RF)->Arg(128)->Arg(256)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConvertTo8Bit_R16)->Arg(128)->Arg(256)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
