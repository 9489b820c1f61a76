// A conversion from BossDB waits on one cut-out per block and channel, so
// the reader's cost over the bare transfer is what every remote conversion
// pays. Against the fake BossDB service of the tests on the loopback, a
// 512 x 512 x 256 region of 16-bit voxels is read as 64^3 blocks, one after
// the other:
//  - through BossDBReader::ReadBlock (the request pool, the wait for the
//    answer, the checks of the body and the raster);
//  - as bare libcurl GETs of the same cut-out addresses on one reused handle,
//    each body decompressed with blosc_decompress_ctx into a buffer.
// Both print MB/s of voxels delivered; goal: the reader within 1.3 x the bare
// time. The same region read by 8 threads through one reader is printed
// beside, for the conversion's way of reading.
//
// Usage: bossdb_bench [runs]
#include "BenchSupport.h"

#include "online/BossDBReader.h"
#include "online/ServiceAddresses.h"
#include "online/UrlRequestPool.h"
#include "foundation/ConfigManager.h"
#include "foundation/ProcessHeap.h"

#include "support/FakeBossDBService.h"

#include <blosc.h>
#include <curl/curl.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using LumivoxTest::FakeBossDBService;
using LumivoxBench::Clock;

constexpr int kBlock = 64;
const glm::ivec3 kRegion(512, 512, 256);
constexpr int kBytesPerVoxel = 2;

size_t AppendToString(char* data, size_t size, size_t count, void* user)
{
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

std::vector<glm::ivec3> BlockOrigins()
{
    std::vector<glm::ivec3> origins;
    for (int z = 0; z < kRegion.z; z += kBlock)
        for (int y = 0; y < kRegion.y; y += kBlock)
            for (int x = 0; x < kRegion.x; x += kBlock)
                origins.emplace_back(x, y, z);
    return origins;
}

std::string CutoutAddress(const std::string& base, const glm::ivec3& o)
{
    const auto range = [](int first) { return std::to_string(first) + ":" + std::to_string(first + kBlock); };
    return base + "/cutout/bench/vol/em/0/" + range(o.x) + "/" + range(o.y) + "/" + range(o.z) + "/0:1/";
}

// The bare road: GET and decompress each block; bytes delivered, or -1.
long long BareRead(CURL* handle, const std::string& base, const std::string& authorization)
{
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, ("Authorization: " + authorization).c_str());
    headers = curl_slist_append(headers, "Accept: application/blosc");
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &AppendToString);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    std::vector<uint8_t> voxels(size_t(kBlock) * kBlock * kBlock * kBytesPerVoxel);
    long long delivered = 0;
    std::string body;
    for (const glm::ivec3& origin : BlockOrigins()) {
        body.clear();
        const std::string url = CutoutAddress(base, origin);
        curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
        if (curl_easy_perform(handle) != CURLE_OK) {
            delivered = -1;
            break;
        }
        const int n = blosc_decompress_ctx(body.data(), voxels.data(), voxels.size(), 1);
        if (n != static_cast<int>(voxels.size())) {
            delivered = -1;
            break;
        }
        delivered += n;
    }
    curl_slist_free_all(headers);
    return delivered;
}

void Report(const char* what, double measured, double bare, bool met, const char* goal)
{
    std::printf("%-44s %9.1f MB/s  bare %9.1f MB/s  time ratio %5.2f  (goal %s) %s\n", what, measured, bare,
                bare / measured, goal, LumivoxBench::Verdict(met));
}

} // namespace

int main(int argc, char** argv)
{
    // The heap policy of the lumivox program, which a conversion runs under.
    SB::ConfigureProcessHeap();
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    FakeBossDBService service;
    FakeBossDBService::Frame frame;
    frame.name = "benchframe";
    frame.xStop = std::to_string(kRegion.x);
    frame.yStop = std::to_string(kRegion.y);
    frame.zStop = std::to_string(kRegion.z);
    service.AddFrame(frame);
    service.AddExperiment({"bench", "vol", "benchframe", {{"em", "uint16", 0}}});
    ConfigManager::SetStringVariable(Online::kBossDbApiAddressSetting, service.Base());
    ConfigManager::SetStringVariable(Online::kBossDbTokenSetting, service.Token());

    UrlRequestPool pool;
    pool.Start(UrlRequestPool::kApplicationWorkers, UrlConnectionSettings());
    BossDBReader reader;
    reader.SetRequestPool(&pool);
    reader.OpenExperiment("bench", "vol", "em", glm::ivec3(0), kRegion);
    if (!reader.GetOpenStatus()) {
        std::fprintf(stderr, "the fake experiment did not open: %s\n", reader.GetOpenStatus().GetMessage().c_str());
        return 1;
    }
    const std::vector<glm::ivec3> origins = BlockOrigins();
    const double megabytes = double(kRegion.x) * kRegion.y * kRegion.z * kBytesPerVoxel / 1e6;
    CURL* bare = curl_easy_init();
    const std::string authorization = Online::GetBossDbAuthorization();

    // The service makes each body once: a first pass of each road warms it.
    if (BareRead(bare, service.Base(), authorization) < 0)
        return 1;

    std::vector<double> readerRates;
    std::vector<double> bareRates;
    std::vector<double> threadedRates;
    for (int run = 0; run < runs; ++run) {
        Clock::time_point start = Clock::now();
        for (const glm::ivec3& origin : origins)
            if (!reader.ReadBlock(origin, glm::ivec3(kBlock), 0).Valid())
                return 1;
        readerRates.push_back(megabytes / LumivoxBench::Seconds(start));

        start = Clock::now();
        if (BareRead(bare, service.Base(), authorization) < 0)
            return 1;
        bareRates.push_back(megabytes / LumivoxBench::Seconds(start));

        start = Clock::now();
        std::atomic<size_t> next{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&] {
                for (size_t i = next++; i < origins.size(); i = next++)
                    reader.ReadBlock(origins[i], glm::ivec3(kBlock), 0);
            });
        for (std::thread& thread : threads)
            thread.join();
        threadedRates.push_back(megabytes / LumivoxBench::Seconds(start));
    }
    const double readerRate = LumivoxBench::Percentile(readerRates, 0.5);
    const double bareRate = LumivoxBench::Percentile(bareRates, 0.5);
    const double threadedRate = LumivoxBench::Percentile(threadedRates, 0.5);
    std::printf("512 x 512 x 256 region of uint16 voxels, 64^3 blocks, %zu cut-outs a pass, median of %d passes\n",
                origins.size(), runs);
    Report("ReadBlock, one block after the other", readerRate, bareRate, bareRate / readerRate <= 1.3,
           "time <= 1.3 x bare");
    std::printf("%-44s %9.1f MB/s  (2 pool workers)\n", "ReadBlock from 8 threads", threadedRate);

    curl_easy_cleanup(bare);
    pool.Shutdown();
    return 0;
}
