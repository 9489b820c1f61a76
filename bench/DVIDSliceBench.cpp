// The remote slice view's retrieval: 512 x 512 slices of a 512^3 grey
// volume in blocks of 64 (JPEG, as most grey instances send them) from the
// fake DVID server of the tests, through the slice service, beside peers
// that share none of the client's code, in the same run, for an
// axis-aligned slice and one tilted by 30 degrees about y:
//  - cold (a new service: every block fetched and decoded) beside a bare
//    fetch: libcurl GETs the same request, plain code here splits the block
//    records, libjpeg decodes the blocks on as many threads as the service
//    has and keeps them, as a slice needs them; goal within 1.3 x. Each cold
//    run of either side is the first retrieval of a fresh process, as a user
//    meets it; the sides take turns, the first of them alternating;
//  - warm (the same slice again: decoded blocks from the cache) beside a
//    one-thread gather of the same voxels from the same decoded blocks (each
//    pixel's address in them worked out before the clock starts; goal within
//    4 x) and, for the axis-aligned slice, whose rows are copied a block's
//    run at a time, a memcpy of the 512 x 512 bytes of the image (goal
//    within 20 x).
// Every figure is taken once a round, over the rounds given (at least 5);
// the lines give min / median / max, and a goal is met when it is met in
// every round. Threads on both sides follow the process's CPU set
// (sched_getaffinity, lowered to a CPU quota): pin the run with taskset to
// judge it on given cores. The server's answers are encoded once, before
// timing, and served as they are.
//
// Usage: dvid_slice_bench [rounds] [warm]  ("warm": the warm figures only,
// for profiling)

#include "BenchSupport.h"

#include "dvid/SliceService.h"

#include "foundation/SystemInfo.h"

#include "support/FakeDVIDServer.h"

#include <curl/curl.h>
#include <jpeglib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using LumivoxBench::Clock;
using LumivoxBench::MedianSeconds;
using LumivoxBench::Seconds;
using LumivoxTest::FakeDVIDServer;

constexpr uint32_t kSide = 512;
constexpr int64_t kBlock = 64;
constexpr size_t kBlockBytes = size_t(kBlock * kBlock * kBlock);

struct Plane {
    const char* name;
    std::vector<double> dim1;
    std::vector<double> dim2;
};

std::vector<Plane> Planes()
{
    const double c30 = std::cos(M_PI / 6), s30 = std::sin(M_PI / 6);
    return {{"axis-aligned", {1, 0, 0}, {0, 1, 0}}, {"tilted 30 deg", {c30, 0, s30}, {0, 1, 0}}};
}

Plane PlaneNamed(const std::string& name)
{
    for (const Plane& plane : Planes())
        if (name == plane.name)
            return plane;
    return Planes().front();
}

const std::vector<int32_t> kCentre{256, 256, 256};

using BlockCoordinate = std::tuple<int64_t, int64_t, int64_t>;

// The voxel of every pixel of a slice centred at kCentre, the plane walked
// as the slice service defines it: the corner rounded, each sample summed
// from the one before along the row, a row starting where the one before
// ended stepped back along it and on by dim2, and a sample's voxel its
// coordinates + 0.5 truncated toward zero. Written here from that
// description, not from the service's code.
std::vector<std::array<int64_t, 3>> Voxels(const Plane& plane)
{
    double d1[3], d2[3];
    const auto unit = [](const std::vector<double>& v, double* out) {
        const double inverse = 1.0 / std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        for (int k = 0; k < 3; ++k)
            out[k] = v[k] * inverse;
    };
    unit(plane.dim1, d1);
    unit(plane.dim2, d2);
    double p[3];
    for (int k = 0; k < 3; ++k)
        p[k] = std::round(-double(kSide / 2) * d1[k] + kCentre[k] + -double(kSide / 2) * d2[k]);
    std::vector<std::array<int64_t, 3>> voxels;
    voxels.reserve(size_t(kSide) * kSide);
    for (uint32_t j = 0; j < kSide; ++j) {
        for (uint32_t i = 0; i < kSide; ++i) {
            std::array<int64_t, 3> v;
            for (int k = 0; k < 3; ++k) {
                v[k] = int64_t(std::trunc(p[k] + 0.5));
                p[k] += d1[k];
            }
            voxels.push_back(v);
        }
        for (int k = 0; k < 3; ++k) {
            p[k] -= double(kSide) * d1[k];
            p[k] += d2[k];
        }
    }
    return voxels;
}

int64_t FloorDiv(int64_t a, int64_t b)
{
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

BlockCoordinate BlockOf(const std::array<int64_t, 3>& v)
{
    return {FloorDiv(v[0], kBlock), FloorDiv(v[1], kBlock), FloorDiv(v[2], kBlock)};
}

// libjpeg straight: a grey JPEG into `out`; false for a broken one.
struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

bool DecodeGreyJpeg(const uint8_t* data, size_t length, std::vector<uint8_t>& out)
{
    jpeg_decompress_struct decoder{};
    JpegError error{};
    decoder.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = [](j_common_ptr info) { std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1); };
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&decoder);
        return false;
    }
    jpeg_create_decompress(&decoder);
    jpeg_mem_src(&decoder, data, static_cast<unsigned long>(length));
    jpeg_read_header(&decoder, TRUE);
    decoder.out_color_space = JCS_GRAYSCALE;
    jpeg_start_decompress(&decoder);
    const size_t row = decoder.output_width;
    out.resize(row * decoder.output_height);
    while (decoder.output_scanline < decoder.output_height) {
        JSAMPROW rows[1] = {out.data() + row * decoder.output_scanline};
        jpeg_read_scanlines(&decoder, rows, 1);
    }
    jpeg_finish_decompress(&decoder);
    jpeg_destroy_decompress(&decoder);
    return true;
}

// A DVID block answer split into its records: x, y, z and a byte count n
// (signed 32-bit little-endian each), then n bytes.
struct RawRecord {
    int32_t x, y, z;
    const uint8_t* data;
    size_t length;
};

bool SplitRecords(const std::string& body, std::vector<RawRecord>& records)
{
    const auto* at = reinterpret_cast<const uint8_t*>(body.data());
    const auto* end = at + body.size();
    const auto int32At = [](const uint8_t* p) {
        return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
    };
    while (at < end) {
        if (end - at < 16)
            return false;
        RawRecord record{int32At(at), int32At(at + 4), int32At(at + 8), at + 16, 0};
        const int32_t n = int32At(at + 12);
        if (n < 0 || end - record.data < n)
            return false;
        record.length = size_t(n);
        records.push_back(record);
        at = record.data + n;
    }
    return true;
}

unsigned Threads()
{
    return unsigned(std::max(1, GetUsableCpuCount()));
}

constexpr const char* kColdOption = "--cold-run";

// One cold retrieval in this fresh process; prints its seconds and two
// counts (blocks fetched and decoded).
//   ours: a new service retrieves the plane from the server at `base`;
//   bare: `base` + `target` fetched with libcurl, the records split, the
//         blocks decoded with libjpeg on Threads() threads and kept.
int RunCold(const std::string& side, const std::string& planeName, const std::string& base,
            const std::string& uuid, const std::string& target)
{
    const Plane plane = PlaneNamed(planeName);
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
    const unsigned threads = Threads();
    CURL* bare = curl_easy_init();
    curl_easy_setopt(bare, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(bare, CURLOPT_WRITEFUNCTION, &LumivoxBench::AppendToString);
    const std::string url = base + target;
    const Clock::time_point start = Clock::now();
    std::string answer;
    curl_easy_setopt(bare, CURLOPT_URL, url.c_str());
    curl_easy_setopt(bare, CURLOPT_WRITEDATA, &answer);
    const CURLcode code = curl_easy_perform(bare);
    std::vector<RawRecord> records;
    const bool split = SplitRecords(answer, records);
    std::vector<std::vector<uint8_t>> decoded(records.size());
    std::atomic<size_t> next{0};
    std::atomic<bool> broken{false};
    const auto decode = [&] {
        for (size_t i = next++; i < records.size(); i = next++)
            if (!DecodeGreyJpeg(records[i].data, records[i].length, decoded[i]) || decoded[i].size() != kBlockBytes)
                broken = true;
    };
    std::vector<std::thread> group;
    for (unsigned t = 1; t < threads; ++t)
        group.emplace_back(decode);
    decode();
    for (std::thread& thread : group)
        thread.join();
    const double seconds = Seconds(start);
    curl_easy_cleanup(bare);
    if (code != CURLE_OK || !split || records.empty() || broken)
        return 1;
    std::printf("%.9f %zu %zu\n", seconds, records.size(), decoded.size());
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

// The one-thread gather: the decoded blocks of a slice one after another in
// one arena, every pixel's address in it, and the reads, taken in the
// arena's order (each pixel's voxel read once, the reads running forward
// through the blocks) so that a tilted slice's reads do not jump from line
// to line of a block.
struct Gather {
    std::vector<uint8_t> arena;
    std::vector<uint32_t> address; // a pixel's voxel, in pixel order
    std::vector<uint8_t> image;
    // The pixels sorted by their voxels' addresses: pairs (address, pixel).
    std::vector<std::pair<uint32_t, uint32_t>> order;

    void Prepare()
    {
        order.clear();
        for (uint32_t k = 0; k < address.size(); ++k)
            order.emplace_back(address[k], k);
        std::sort(order.begin(), order.end());
        image.resize(address.size());
    }

    void Run()
    {
        const uint8_t* from = arena.data();
        uint8_t* to = image.data();
        for (const auto& [at, pixel] : order)
            to[pixel] = from[at];
    }
};

// Figures of one contender, one a round.
struct Series {
    std::vector<double> seconds;
    double Min() const { return *std::min_element(seconds.begin(), seconds.end()); }
    double Median() const { return LumivoxBench::Percentile(seconds, 0.5); }
    double Max() const { return *std::max_element(seconds.begin(), seconds.end()); }
};

// "name  min / median / max ms  beside  peer min / median / max ms  ratio
// min / median / max (goal) met in every round or MISSED in k of n".
void Report(const std::string& what, const Series& ours, const char* peerName, const Series& peer, double goal)
{
    Series ratio;
    int missed = 0;
    for (size_t r = 0; r < ours.seconds.size(); ++r) {
        ratio.seconds.push_back(ours.seconds[r] / peer.seconds[r]);
        missed += ratio.seconds.back() > goal ? 1 : 0;
    }
    std::printf("%-22s %8.3f /%8.3f /%8.3f ms  %-20s %8.3f /%8.3f /%8.3f ms  ratio %5.2f /%5.2f /%5.2f  (goal %.1f x) ",
                what.c_str(), ours.Min() * 1e3, ours.Median() * 1e3, ours.Max() * 1e3, peerName, peer.Min() * 1e3,
                peer.Median() * 1e3, peer.Max() * 1e3, ratio.Min(), ratio.Median(), ratio.Max(), goal);
    if (missed == 0)
        std::printf("met in every round\n");
    else
        std::printf("MISSED in %d of %zu rounds\n", missed, ours.seconds.size());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 7 && std::string(argv[1]) == kColdOption)
        return RunCold(argv[2], argv[3], argv[4], argv[5], argv[6]);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const bool warmOnly = argc > 2 && std::string(argv[2]) == "warm";
    constexpr int kWarmRuns = 21; // a round's warm figure: the median of these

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

    std::printf("%u CPUs in the process's set; %d rounds%s; figures min / median / max over the rounds\n", Threads(),
                rounds, rounds < 5 ? " (fewer than 5: the goals are not judged on enough rounds)" : "");
    std::vector<uint8_t> image(size_t(kSide) * kSide);

    for (const Plane& plane : Planes()) {
        // The answer to this plane's request, encoded once, and the same
        // blocks decoded by libjpeg for the gather.
        const std::vector<std::array<int64_t, 3>> voxels = Voxels(plane);
        std::map<BlockCoordinate, size_t> slot;
        for (const auto& v : voxels)
            slot.emplace(BlockOf(v), 0);
        std::string body;
        Gather gather;
        gather.arena.resize(slot.size() * kBlockBytes);
        size_t at = 0;
        for (auto& [block, offset] : slot) {
            const auto& [bx, by, bz] = block;
            const std::string jpeg = FakeDVIDServer::JpegGrey(FakeDVIDServer::GreyBlock(grey, bx, by, bz),
                                                              unsigned(kBlock), unsigned(kBlock * kBlock));
            body += FakeDVIDServer::Record(int32_t(bx), int32_t(by), int32_t(bz), jpeg);
            std::vector<uint8_t> decoded;
            if (!DecodeGreyJpeg(reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size(), decoded) ||
                decoded.size() != kBlockBytes) {
                std::fprintf(stderr, "a block could not be decoded for the gather\n");
                return 1;
            }
            offset = at;
            std::memcpy(gather.arena.data() + at, decoded.data(), kBlockBytes);
            at += kBlockBytes;
        }
        for (const auto& v : voxels) {
            const auto [bx, by, bz] = BlockOf(v);
            const size_t inBlock =
                size_t(((v[2] - bz * kBlock) * kBlock + (v[1] - by * kBlock)) * kBlock + (v[0] - bx * kBlock));
            gather.address.push_back(uint32_t(slot[BlockOf(v)] + inBlock));
        }
        gather.Prepare();
        server.SetBlockBody(body);

        // The request the bare side repeats, learnt from a cold run of ours
        // that is not counted.
        const ColdRun first = warmOnly ? ColdRun{} : ColdRunInChild("ours", plane, server, "");
        if (!warmOnly && first.seconds < 0.0) {
            std::fprintf(stderr, "a cold retrieval failed\n");
            return 1;
        }
        const std::string target = warmOnly ? std::string() : server.Targets().back();

        lowtis::SliceService service(config);
        service.retrieve_slice(kSide, kSide, kCentre, plane.dim1, plane.dim2, image.data());
        gather.Run();
        size_t differing = 0;
        for (size_t k = 0; k < image.size(); ++k)
            differing += image[k] != gather.image[k];

        std::vector<uint8_t> source(image.size(), 7);
        Series cold, bare, warm, gathered, copied;
        for (int round = 0; round < rounds; ++round) {
            if (!warmOnly) {
                ColdRun runs[2];
                for (int turn = 0; turn < 2; ++turn) {
                    const bool oursNow = (turn == 0) == (round % 2 == 0);
                    runs[oursNow ? 0 : 1] = ColdRunInChild(oursNow ? "ours" : "bare", plane, server, target);
                }
                if (runs[0].seconds < 0.0 || runs[1].seconds < 0.0) {
                    std::fprintf(stderr, "a cold retrieval (%s) failed\n", runs[0].seconds < 0.0 ? "ours" : "bare");
                    return 1;
                }
                cold.seconds.push_back(runs[0].seconds);
                bare.seconds.push_back(runs[1].seconds);
            }
            warm.seconds.push_back(MedianSeconds(kWarmRuns, [&] {
                service.retrieve_slice(kSide, kSide, kCentre, plane.dim1, plane.dim2, image.data());
            }));
            gathered.seconds.push_back(MedianSeconds(kWarmRuns, [&] { gather.Run(); }));
            // By the wall clock as the retrievals are, in batches of 100 (one
            // copy is below the clock's resolution).
            copied.seconds.push_back(MedianSeconds(kWarmRuns, [&] {
                                         for (int i = 0; i < 100; ++i) {
                                             std::memcpy(image.data(), source.data(), image.size());
                                             source[size_t(i)] = image[size_t(i) + 1]; // keeps the copies
                                         }
                                     }) /
                                     100.0);
        }

        std::printf("\n%s: %zu blocks; %zu fetched and %zu decoded by a cold slice; the warm slice and the gather "
                    "differ in %zu of %zu pixels\n",
                    plane.name, slot.size(), first.fetched, first.decoded, differing, image.size());
        if (!warmOnly)
            Report("cold", cold, "bare fetch+decode", bare, 1.3);
        Report("warm", warm, "gather (1 thread)", gathered, 4.0);
        // Rows along an axis are copied a block's run at a time: those have
        // the image's own copy as their yardstick too.
        if (std::count(plane.dim1.begin(), plane.dim1.end(), 0.0) == 2)
            Report("warm", warm, "memcpy", copied, 20.0);
    }
    return 0;
}
