// DVIDNodeService: the DVID client's view of one version node (UUID) of a
// DVID server: instance descriptions and block sizes, block-aligned
// sub-volumes of grey (JPEG) or label (LZ4) blocks, lists of chosen blocks
// and a prefetch hint. Every request runs synchronously on the caller's
// thread through the service's one DVIDConnection; blocks come back still
// encoded (DVIDEncodedBlock::decode_payload decodes them).
//
// The UUID and instance names come from a project's database and are
// percent-encoded into the paths. A busy server (503) is asked again after a
// random pause of 0 to N - 1 whole seconds, N running 20, 40, 80, ... up to
// 640, at most DVIDLimits::max_busy_retries times; then the request fails
// with status 503. interrupt() ends a pause or a transfer at once, and every
// later request fails, so that closing a project never waits on a server.
//
// Failures: DVIDException (from the connection, or a status the operation
// does not accept), ErrMsg with the fixed texts of each operation below and
// the codecs' texts. A failed operation returns nothing and caches nothing.
//
// Ownership: each user (a block fetcher) owns its own. Thread safety: one
// operation at a time; interrupt() may be called from any thread.
#pragma once

#include "dvid/BinaryData.h"
#include "dvid/DVIDConnection.h"
#include "dvid/DVIDEncodedBlock.h"
#include "dvid/DVIDLimits.h"

#include <json/value.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace libdvid {

class DVIDNodeService {
public:
    // Waits `seconds` before a busy server is asked again.
    using PauseFunction = std::function<void(unsigned seconds)>;

    // Checks the node with GET "/repo/<UUID>/info"; raises DVIDException
    // unless it answers 200.
    DVIDNodeService(std::string server_address, std::string uuid, std::string user = "anonymous",
                    std::string app = "lumivox", DVIDLimits limits = {});
    ~DVIDNodeService();

    DVIDNodeService(const DVIDNodeService&) = delete;
    DVIDNodeService& operator=(const DVIDNodeService&) = delete;

    // `endpoint` below "/node/<UUID>" (a leading "/" is added when missing);
    // with `compress` the query asks for LZ4, a POST or PUT payload is
    // compressed and a GET answer decompressed. Accepts 200 and 206.
    BinaryDataHandle node_request(std::string endpoint, const BinaryDataHandle& payload, HttpMethod method,
                                  bool compress);

    // "Could not decode JSON".
    Json::Value read_instance_info(const std::string& instance);
    // The instance's block edge, asked once per instance. "Instance does not
    // contain blocksize information", "Instance does not have a block size
    // with equal dimensions", "Invalid block size: <n>" (0 or above
    // DVIDLimits::max_block_size).
    uint32_t read_block_size(const std::string& instance);

    // The blocks of a block-aligned box: `sizes` and `offset` in voxels,
    // three numbers each. "Did not correctly specify 3D volume", "Label block
    // GET error: Not block aligned", "Label block GET error: Region is not a
    // multiple of block size", "Malformed block records".
    std::vector<DVIDEncodedBlock> fetch_grey_blocks(const std::string& instance, const std::vector<uint32_t>& sizes,
                                                    const std::vector<int32_t>& offset, bool throttle);
    std::vector<DVIDEncodedBlock> fetch_label_blocks(const std::string& instance, const std::vector<uint32_t>& sizes,
                                                     const std::vector<int32_t>& offset, bool throttle);

    // Appends the listed blocks (x, y, z in blocks, three at a time) to
    // `blocks`. "Did not specify a multiple of 3 block coords", "Malformed
    // block records".
    void fetch_listed_blocks(const std::string& instance, const std::vector<int32_t>& block_coords, bool grey,
                             std::vector<DVIDEncodedBlock>& blocks, int scale = 0, bool uncompressed = false);
    // Asks the server to warm its caches for the listed blocks (of level
    // `scale` of a label array).
    void prefetch_listed_blocks(const std::string& instance, const std::vector<int32_t>& block_coords,
                                int scale = 0);

    // Ends the pause or transfer under way and fails every later request.
    // Any thread.
    void interrupt();

    // In place of the interruptible sleep between busy answers (tests).
    void set_pause_function(PauseFunction pause) { m_pause = std::move(pause); }
    void set_random_seed(uint32_t seed) { m_random.seed(seed); }

    const DVIDConnection& get_connection() const { return m_connection; }

private:
    std::vector<DVIDEncodedBlock> FetchBlockRun(const std::string& instance, const std::vector<uint32_t>& sizes,
                                                const std::vector<int32_t>& offset, bool throttle,
                                                BlockEncoding encoding);
    void Pause(unsigned seconds);

    DVIDConnection m_connection;
    std::string m_uuid;
    // "/node/" + the encoded UUID.
    std::string m_nodePath;
    std::unique_ptr<char[]> m_decompressionBuffer;
    size_t m_decompressionBufferSize = 0;
    std::unordered_map<std::string, uint32_t> m_blockSizes;
    std::mt19937 m_random;
    PauseFunction m_pause;
    std::mutex m_pauseMutex;
    std::condition_variable m_pauseWake; // signalled by interrupt()
};

} // namespace libdvid
