// The remote slice view's retrieval: 512 x 512 slices of a 512^3 grey
// volume in blocks of 64 (JPEG, as most grey instances send them) from the
// fake DVID server of the tests, through the slice service, each figure
// beside the bare work it rides on, in the same run (medians):
//  - cold (a new service: every block fetched and decoded) beside a bare
//    libcurl GET of the same request, its block records parsed and the JPEG
//    blocks decoded with the client's decoder on every hardware thread and
//    kept, as a slice needs them; goal within 1.3 x. Each cold run of either
//    side is the first retrieval of a fresh process, as a user meets it, so
//    neither side reuses memory the other freed; the sides take turns;
//  - warm (the same slice again: decoded blocks from the cache) beside a
//    memcpy of the 512 x 512 bytes of the image; goal within 20 x. Beside the
//    tilted one, the floor under any retrieval of it from blocks laid out as
//    the service keeps them: only the reading of the slice's voxels, from
//    addresses worked out before the clock starts, shared among every
//    hardware thread, kept spinning between runs so that none waits to be
//    woken.
// Both for an axis-aligned slice and one tilted by 30 degrees about y. The
// server's answers are encoded once, before timing, and served as they are.
//
// Usage: dvid_slice_bench [runs] [warm]  ("warm": the warm figures only, for
// profiling)

#include "BenchSupport.h"

#include "dvid/BlockRecords.h"
#include "dvid/PayloadCodecs.h"
#include "dvid/SliceService.h"

#include "support/FakeDVIDServer.h"

#include <curl/curl.h>

#include <filesystem>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using LumivoxBench::Clock;
using LumivoxBench::Seconds;
using LumivoxTest::FakeDVIDServer;

constexpr uint32_t kSide = 512;
constexpr int64_t kBlock = 64;

using LumivoxBench::MedianSeconds;

void Report(const std::string& what, double measured, double bare, double goal, const char* bareName)
{
    const double ratio = measured / bare;
    std::printf("%-34s %9.3f ms/slice  %-22s %9.3f ms  ratio %6.2f  (goal %.1f x) %s\n", what.c_str(),
                measured * 1e3, bareName, bare * 1e3, ratio, goal, LumivoxBench::Verdict(ratio <= goal));
}

struct Plane {
    const char* name;
    std::vector<double> dim1;
    std::vector<double> dim2;
};

// The voxel of pixel (i, j) of a plane centred at `centre`, and its block.
struct Sample {
    int64_t voxel[3];
    int64_t block[3];
};

Sample SampleOf(const Plane& plane, const std::vector<int32_t>& centre, uint32_t i, uint32_t j)
{
    Sample sample;
    for (int k = 0; k < 3; ++k) {
        const double corner =
            std::round(-double(kSide / 2) * plane.dim1[k] + centre[k] - double(kSide / 2) * plane.dim2[k]);
        sample.voxel[k] = int64_t(std::floor(corner + i * plane.dim1[k] + j * plane.dim2[k] + 0.5));
        sample.block[k] = int64_t(std::floor(double(sample.voxel[k]) / double(kBlock)));
    }
    return sample;
}

// The blocks of the volume a plane's samples fall into, as block
// coordinates (the service's own listing is checked against this count).
std::set<std::tuple<int64_t, int64_t, int64_t>> BlocksOf(const Plane& plane, const std::vector<int32_t>& centre)
{
    std::set<std::tuple<int64_t, int64_t, int64_t>> blocks;
    for (uint32_t j = 0; j < kSide; ++j)
        for (uint32_t i = 0; i < kSide; ++i) {
            const Sample sample = SampleOf(plane, centre, i, j);
            blocks.emplace(sample.block[0], sample.block[1], sample.block[2]);
        }
    return blocks;
}

// The floor of a warm retrieval: the decoded blocks `BlocksOf` lists, one
// after another in one arena, x fastest in each; every pixel's voxel address
// in it worked out before timing; then only the reads, on `threads` threads
// (this one among them) that spin between runs.
double GatherFloor(const Plane& plane, const std::vector<int32_t>& centre, const FakeDVIDServer::Instance& grey,
                   unsigned threads, int runs)
{
    const auto blocks = BlocksOf(plane, centre);
    const size_t blockBytes = size_t(kBlock * kBlock * kBlock);
    std::vector<uint8_t> arena(blocks.size() * blockBytes);
    std::map<std::tuple<int64_t, int64_t, int64_t>, size_t> slot;
    for (const auto& [bx, by, bz] : blocks) {
        const std::string voxels = FakeDVIDServer::GreyBlock(grey, bx, by, bz);
        const size_t at = slot.size() * blockBytes;
        std::memcpy(arena.data() + at, voxels.data(), std::min(voxels.size(), blockBytes));
        slot[{bx, by, bz}] = at;
    }
    std::vector<uint32_t> address(size_t(kSide) * kSide);
    for (uint32_t j = 0; j < kSide; ++j)
        for (uint32_t i = 0; i < kSide; ++i) {
            const Sample sample = SampleOf(plane, centre, i, j);
            const int64_t* v = sample.voxel;
            const int64_t* b = sample.block;
            const size_t inBlock = size_t(((v[2] - b[2] * kBlock) * kBlock + (v[1] - b[1] * kBlock)) * kBlock +
                                          (v[0] - b[0] * kBlock));
            address[size_t(j) * kSide + i] = uint32_t(slot[{b[0], b[1], b[2]}] + inBlock);
        }

    std::vector<uint8_t> image(address.size());
    const auto readShare = [&](unsigned share) {
        const size_t first = address.size() * share / threads, last = address.size() * (share + 1) / threads;
        const uint8_t* from = arena.data();
        for (size_t k = first; k < last; ++k)
            image[k] = from[address[k]];
    };
    std::atomic<unsigned> started{0}, finished{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> spinners;
    for (unsigned t = 1; t < threads; ++t)
        spinners.emplace_back([&, t] {
            for (unsigned seen = 0; !stop.load(std::memory_order_acquire);) {
                if (started.load(std::memory_order_acquire) == seen)
                    continue;
                ++seen;
                readShare(t);
                finished.fetch_add(1, std::memory_order_acq_rel);
            }
        });
    const double seconds = MedianSeconds(runs, [&] {
        finished.store(0, std::memory_order_release);
        started.fetch_add(1, std::memory_order_acq_rel);
        readShare(0);
        while (finished.load(std::memory_order_acquire) != threads - 1) {
        }
    });
    stop.store(true, std::memory_order_release);
    for (std::thread& spinner : spinners)
        spinner.join();
    return seconds;
}

constexpr const char* kColdOption = "--cold-run";

Plane PlaneNamed(const std::vector<Plane>& planes, const std::string& name)
{
    for (const Plane& plane : planes)
        if (name == plane.name)
            return plane;
    return planes.front();
}

std::vector<Plane> Planes()
{
    const double c30 = std::cos(M_PI / 6), s30 = std::sin(M_PI / 6);
    return {{"axis-aligned", {1, 0, 0}, {0, 1, 0}}, {"tilted 30 deg", {c30, 0, s30}, {0, 1, 0}}};
}

const std::vector<int32_t> kCentre{256, 256, 256};

// One cold retrieval in this fresh process; prints its seconds.
//   ours: a new service retrieves the plane from the server at `base`;
//   bare: `base` + `target` fetched with libcurl, records parsed, blocks
//         decoded on every hardware thread and kept until the end.
int RunCold(const std::string& side, const std::string& planeName, const std::string& base,
            const std::string& uuid, const std::string& target)
{
    const Plane plane = PlaneNamed(Planes(), planeName);
    std::vector<uint8_t> image(size_t(kSide) * kSide);
    if (side == "ours") {
        lowtis::DVIDSliceConfig config;
        config.expiry_seconds = 0;
        config.decoded_cache_megabytes = 1000;
        config.server_address = base;
        config.uuid = uuid;
        config.instance_name = "grey";
        lowtis::SliceService service(config);
        const Clock::time_point start = Clock::now();
        service.retrieve_slice(kSide, kSide, kCentre, plane.dim1, plane.dim2, image.data());
        const double seconds = Seconds(start);
        std::printf("%.9f %zu %zu\n", seconds, service.block_cache()->entry_count(),
                    service.decoded_cache()->entry_count());
        return 0;
    }
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    CURL* bare = curl_easy_init();
    curl_easy_setopt(bare, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(bare, CURLOPT_WRITEFUNCTION, &LumivoxBench::AppendToString);
    const std::string url = base + target;
    std::vector<libdvid::BinaryDataHandle> decodedBlocks;
    const Clock::time_point start = Clock::now();
    std::string answer;
    curl_easy_setopt(bare, CURLOPT_URL, url.c_str());
    curl_easy_setopt(bare, CURLOPT_WRITEDATA, &answer);
    const CURLcode code = curl_easy_perform(bare);
    std::vector<libdvid::DVIDEncodedBlock> records;
    libdvid::parse_block_records(answer, uint64_t(kBlock), 1, libdvid::BlockEncoding::JPEG, records);
    decodedBlocks.resize(records.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> group;
    for (unsigned t = 0; t < threads; ++t)
        group.emplace_back([&] {
            for (size_t i = next++; i < records.size(); i = next++) {
                unsigned width = 0, height = 0;
                decodedBlocks[i] = libdvid::decompress_jpeg(records[i].get_data(), width, height);
            }
        });
    for (std::thread& thread : group)
        thread.join();
    const double seconds = Seconds(start);
    curl_easy_cleanup(bare);
    if (code != CURLE_OK || records.empty())
        return 1;
    std::printf("%.9f %zu %zu\n", seconds, records.size(), decodedBlocks.size());
    return 0;
}

struct ColdRun {
    double seconds = -1.0;
    size_t fetched = 0;
    size_t decoded = 0;
};

// One side's cold retrieval in a fresh process; negative seconds when the
// child failed.
ColdRun ColdRunInChild(const std::string& side, const Plane& plane, const FakeDVIDServer& server,
                       const std::string& target)
{
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string command = "'" + self + "' " + kColdOption + " " + side + " '" + plane.name + "' '" +
                                server.Base() + "' '" + server.Uuid() + "' '" + (target.empty() ? "-" : target) +
                                "'";
    ColdRun run;
    FILE* child = popen(command.c_str(), "r");
    if (!child)
        return run;
    if (std::fscanf(child, "%lf %zu %zu", &run.seconds, &run.fetched, &run.decoded) != 3)
        run.seconds = -1.0;
    if (pclose(child) != 0)
        run.seconds = -1.0;
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 7 && std::string(argv[1]) == kColdOption)
        return RunCold(argv[2], argv[3], argv[4], argv[5], argv[6]);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const bool warmOnly = argc > 2 && std::string(argv[2]) == "warm";
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());

    FakeDVIDServer server;
    FakeDVIDServer::Instance grey;
    grey.blockSize = uint32_t(kBlock);
    server.AddInstance("grey", grey);

    lowtis::DVIDSliceConfig config;
    config.expiry_seconds = 0;
    config.decoded_cache_megabytes = 1000;
    config.server_address = server.Base();
    config.uuid = server.Uuid();
    config.instance_name = "grey";

    const std::vector<int32_t>& centre = kCentre;
    const std::vector<Plane> planes = Planes();
    std::vector<uint8_t> image(size_t(kSide) * kSide);

    // The image's own copy, by the wall clock as the retrievals are, in
    // batches of 100 (one copy is below the clock's resolution).
    std::vector<uint8_t> source(image.size(), 7);
    const double copy = MedianSeconds(runs * 3, [&] {
                            for (int i = 0; i < 100; ++i) {
                                std::memcpy(image.data(), source.data(), image.size());
                                source[size_t(i)] = image[size_t(i) + 1]; // keeps the copies
                            }
                        }) /
                        100.0;
    std::printf("memcpy of %u x %u bytes: %.4f ms; %u hardware threads\n", kSide, kSide, copy * 1e3, threads);

    for (const Plane& plane : planes) {
        // The answer to this plane's request, encoded once.
        const auto blocks = BlocksOf(plane, centre);
        std::string body;
        for (const auto& [bx, by, bz] : blocks)
            body += FakeDVIDServer::Record(int32_t(bx), int32_t(by), int32_t(bz),
                                           FakeDVIDServer::JpegGrey(FakeDVIDServer::GreyBlock(grey, bx, by, bz),
                                                                    unsigned(kBlock), unsigned(kBlock * kBlock)));
        server.SetBlockBody(body);

        // Cold: each side's first retrieval in a fresh process, in turns
        // (ours first, so that the bare side knows the request to repeat).
        std::vector<double> colds;
        std::vector<double> bares;
        size_t fetched = 0, decoded = 0;
        std::string target;
        for (int run = 0; run < (warmOnly ? 0 : runs); ++run) {
            const ColdRun ours = ColdRunInChild("ours", plane, server, target);
            if (ours.seconds < 0.0) {
                std::fprintf(stderr, "a cold retrieval failed\n");
                return 1;
            }
            colds.push_back(ours.seconds);
            fetched = ours.fetched;
            decoded = ours.decoded;
            target = server.Targets().back();
            const ColdRun bare = ColdRunInChild("bare", plane, server, target);
            if (bare.seconds < 0.0) {
                std::fprintf(stderr, "the bare fetch and decode failed\n");
                return 1;
            }
            bares.push_back(bare.seconds);
        }
        const double cold = warmOnly ? 0.0 : LumivoxBench::Percentile(colds, 0.5);
        const double bareFetch = warmOnly ? 0.0 : LumivoxBench::Percentile(bares, 0.5);

        // Warm: the same slice again.
        lowtis::SliceService service(config);
        service.retrieve_slice(kSide, kSide, centre, plane.dim1, plane.dim2, image.data());
        const double warm = MedianSeconds(runs * 10, [&] {
            service.retrieve_slice(kSide, kSide, centre, plane.dim1, plane.dim2, image.data());
        });

        std::printf("%s: %zu blocks listed, %zu fetched, %zu decoded per cold slice\n", plane.name, blocks.size(),
                    fetched, decoded);
        Report(std::string(plane.name) + ", cold", cold, bareFetch, 1.3, "bare fetch+decode");
        Report(std::string(plane.name) + ", warm", warm, copy, 20.0, "memcpy");
        // Rows along an axis are copied in runs, faster than voxel by
        // voxel: the floor is for planes sampled voxel by voxel.
        if (std::count(plane.dim1.begin(), plane.dim1.end(), 0.0) == 2)
            continue;
        const double reads = GatherFloor(plane, centre, grey, threads, runs * 10);
        std::printf("%-34s %9.3f ms/slice  = %.2f x memcpy; the warm retrieval takes %.2f x it%s\n",
                    (std::string(plane.name) + ", floor (reads only)").c_str(), reads * 1e3, reads / copy,
                    warm / reads, reads / copy > 20.0 ? "; the warm goal lies below it here" : "");
    }
    return 0;
}
