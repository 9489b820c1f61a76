// Test helper: a BossDB REST service (version 1) on the scripted web service
// of the loopback, for the BossDB reader's tests, the command line's and the
// benchmark. It lists collections and experiments, describes experiments,
// coordinate frames and channels as JSON, and answers cut-outs of a volume
// generated from the voxel position (Voxel), blosc-compressed. It checks the
// "Authorization" header against its token (403 with a "code" and "message"
// body otherwise) and refuses, with code 2000, cut-outs of more voxels than
// a limit the test sets. Routes set on Web() take precedence over all of
// that, and a cut-out hook may answer cut-outs in its place. Each cut-out
// body is made once and kept, so that a benchmark measures the transfers
// rather than the service's compression.
//
// Thread safety: configure before the requests it answers; the hook and
// the limit may be changed between requests.
#pragma once

#include "support/FakeWebService.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace LumivoxTest {

class FakeBossDBService {
public:
    struct Channel {
        std::string name;
        std::string datatype = "uint8";
        int baseResolution = 0;
    };
    struct Frame {
        std::string name;
        // Each member's JSON text as it is sent (a number, or anything).
        std::string xStart = "0", xStop = "256", yStart = "0", yStop = "256", zStart = "0", zStop = "64";
        std::string xVoxelSize = "1", yVoxelSize = "1", zVoxelSize = "1";
        std::string voxelUnit = "\"micrometers\"";
    };
    struct Experiment {
        std::string collection;
        std::string name;
        std::string coordFrame;
        std::vector<Channel> channels;
    };
    // One cut-out as the service parsed it from the address.
    struct Cutout {
        std::string collection, experiment, channel;
        int resolution = 0;
        int64_t x0 = 0, x1 = 0, y0 = 0, y1 = 0, z0 = 0, z1 = 0, t0 = 0, t1 = 0;
    };
    using CutoutHook = std::function<std::optional<FakeWebService::Reply>(const Cutout&)>;

    explicit FakeBossDBService(std::string token = "testtoken");

    // "http://127.0.0.1:<port>/v1".
    std::string Base() const { return m_web.Base() + "/v1"; }
    const std::string& Token() const { return m_token; }
    FakeWebService& Web() { return m_web; }
    const FakeWebService& Web() const { return m_web; }

    void AddFrame(const Frame& frame);
    // Its collection is listed too.
    void AddExperiment(const Experiment& experiment);
    // Cut-outs of more voxels are refused with code 2000; 0 for no limit.
    void SetMaxCutoutVoxels(uint64_t voxels) { m_maxVoxels = voxels; }
    void SetCutoutHook(CutoutHook hook);

    // The voxel of the generated volume at (x, y, z) of the channel, as
    // many low bytes as its type has.
    static uint64_t Voxel(const std::string& channel, int64_t x, int64_t y, int64_t z);
    // The region's voxels, x fastest, little-endian, without padding.
    static std::string Region(const std::string& channel, int bytesPerVoxel, int64_t x0, int64_t y0, int64_t z0,
                              int64_t width, int64_t height, int64_t depth);
    // The bytes blosc-compressed as the service sends them.
    static std::string Compress(const std::string& bytes, int typeSize);
    // A failure body with "code" and "message", labelled as JSON.
    static FakeWebService::Reply Failure(int status, int code, const std::string& message);

    // The cut-out addresses received, in order.
    std::vector<std::string> CutoutTargets() const;

private:
    FakeWebService::Reply Answer(const FakeWebService::Received& request);
    FakeWebService::Reply AnswerCutout(const std::vector<std::string>& parts);
    const Experiment* FindExperiment(const std::string& collection, const std::string& name) const;

    std::string m_token;
    mutable std::mutex m_mutex;
    std::vector<Experiment> m_experiments; // guarded by m_mutex
    std::map<std::string, Frame> m_frames; // guarded by m_mutex
    CutoutHook m_hook;                     // guarded by m_mutex
    std::map<std::string, std::string> m_bodies; // cut-out bodies by address; guarded by m_mutex
    std::atomic<uint64_t> m_maxVoxels{0};
    FakeWebService m_web;
};

} // namespace LumivoxTest
