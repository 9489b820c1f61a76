// Test helper: a DVID server on the scripted web service (127.0.0.1, a port
// the system chooses), answering what the DVID client relies on:
//   GET /api/repo/<UUID>/info                              200 "{}" (404 for another UUID)
//   GET /api/node/<UUID>/<instance>/info                   the instance's description
//   GET .../<instance>/subvolblocks/<sizes>/<offset>       records of JPEG grey blocks
//   GET .../<instance>/blocks/<sizes>/<offset>             records of LZ4 label blocks
//   GET .../<instance>/specificblocks?blocks=x,y,z,...     records of JPEG grey blocks or gzip label
//                                                          blocks, raw with "compression=uncompressed"
//   GET .../specificblocks?prefetch=on&blocks=...          200, no body
// The blocks are cut from a generated volume (a function of the voxel).
// Scripted replies (a 404, runs of 503, a stall) go out, in order, before
// the generated answers of block requests. Every request is kept.
//
// Thread safety: set up before the client runs; the inspection calls may be
// made from any thread.
#pragma once

#include "support/FakeWebService.h"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace LumivoxTest {

class FakeDVIDServer {
public:
    struct Instance {
        // "uint8blk" for grey, "labelarray" for labels.
        std::string typeName = "uint8blk";
        uint32_t blockSize = 64;
        std::function<uint8_t(int64_t, int64_t, int64_t)> grey = DefaultGrey;
        std::function<uint64_t(int64_t, int64_t, int64_t)> label = DefaultLabel;
        // Replaces the generated description ("Base", "Extended").
        std::optional<std::string> info;
        int jpegQuality = 95;
    };

    explicit FakeDVIDServer(std::string uuid = "a1b2c3d4");

    void AddInstance(const std::string& name, Instance instance);
    // Replies sent, in order, to the next block requests instead of their
    // generated answers.
    void Script(std::vector<FakeWebService::Reply> replies);
    // The body of every later block request's answer, in place of the
    // generated one.
    void SetBlockBody(std::optional<std::string> body);

    FakeWebService& Web() { return m_web; }
    std::string Base() const { return m_web.Base(); }
    const std::string& Uuid() const { return m_uuid; }
    // The targets (path and query) of the requests received, in order.
    std::vector<std::string> Targets() const;

    // One block record: coordinate in blocks, byte count, bytes.
    static std::string Record(int32_t x, int32_t y, int32_t z, const std::string& data);
    // The raw voxels of block (bx, by, bz), x fastest.
    static std::string GreyBlock(const Instance& instance, int64_t bx, int64_t by, int64_t bz);
    static std::string LabelBlock(const Instance& instance, int64_t bx, int64_t by, int64_t bz);
    // A grey JPEG of `width` × `height` samples.
    static std::string JpegGrey(const std::string& samples, unsigned width, unsigned height, int quality = 95);
    static std::string Gzip(const std::string& data);
    static std::string Lz4(const std::string& data);

    static uint8_t DefaultGrey(int64_t x, int64_t y, int64_t z);
    // Sixteen labels in stripes, so that sub-blocks hold one to a few labels.
    static uint64_t DefaultLabel(int64_t x, int64_t y, int64_t z);

private:
    FakeWebService::Reply Answer(const FakeWebService::Received& request);
    FakeWebService::Reply BlockAnswer(const std::string& instanceName, const std::string& rest,
                                      const std::map<std::string, std::string>& query);

    std::string m_uuid;
    mutable std::mutex m_mutex;
    std::map<std::string, Instance> m_instances;     // guarded by m_mutex
    std::deque<FakeWebService::Reply> m_script;      // guarded by m_mutex
    std::shared_ptr<const std::string> m_blockBody; // guarded by m_mutex
    FakeWebService m_web;
};

} // namespace LumivoxTest
