/*
 * Talks to one node of a DVID server: it builds endpoint paths, sends them through the one
 * connection and turns the answers into JSON or still encoded blocks. Block fetches first read the
 * instance's block size, which is asked for once and then cached, because the record parser needs
 * it. Box fetches go through FetchBlockRun, which waits and asks again while the server is busy;
 * listed blocks and instance info go through node_request, which does not. interrupt() ends a
 * running transfer as well as a wait between two attempts.
 */
#include "dvid/DVIDNodeService.h"

#include "dvid/BlockRecords.h"
#include "dvid/DVIDErrors.h"
#include "dvid/PayloadCodecs.h"

#include <json/reader.h>

#include <chrono>
#include <climits>
#include <exception>

namespace libdvid {

namespace {

// The time-out of every request but the block runs, which rely on the stall
// limit alone since a large box may take long.
constexpr unsigned long long kRequestTimeoutSeconds = 120;

// Puts the separator between numbers only: {64, 64, 128} with "_" gives "64_64_128", and an empty
// list gives an empty string.
std::string JoinNumbers(const std::vector<int64_t>& numbers, const char* separator)
{
    std::string joined;
    for (size_t i = 0; i < numbers.size(); ++i) {
        if (i > 0)
            joined += separator;
        joined += std::to_string(numbers[i]);
    }
    return joined;
}

// int64_t holds every int32_t and uint32_t value, so sizes and signed offsets share JoinNumbers
// with no change of value.
template <typename T>
std::vector<int64_t> Widened(const std::vector<T>& values)
{
    return std::vector<int64_t>(values.begin(), values.end());
}

// A server's answer nests no deeper than a few levels; a deeper one is
// refused like any other that does not parse.
constexpr int kJsonDepthLimit = 256;

Json::Value ParseJson(const BinaryDataHandle& body)
{
    Json::CharReaderBuilder builder;
    builder["stackLimit"] = kJsonDepthLimit;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    const char* begin = body->get_data().data();
    bool parsed = false;
    // The reader throws when the nesting passes stackLimit but returns false on bad syntax; both
    // end in the same ErrMsg.
    try {
        parsed = reader->parse(begin, begin + body->length(), &value, &errors);
    } catch (const std::exception&) {
        parsed = false;
    }
    if (!parsed)
        throw ErrMsg("Could not decode JSON");
    return value;
}

} // namespace

// m_nodePath is built from m_uuid because the parameter uuid has been moved from by then; m_uuid
// must therefore stay declared ahead of m_nodePath in the class.
DVIDNodeService::DVIDNodeService(std::string server_address, std::string uuid, std::string user, std::string app,
                                 DVIDLimits limits)
    : m_connection(std::move(server_address), std::move(user), std::move(app), limits), m_uuid(std::move(uuid)),
      m_nodePath("/node/" + DVIDConnection::escape(m_uuid)), m_random(std::random_device{}())
{
    // The answer's body is dropped. With status checking on, anything but a 200 raises here, so no
    // service object exists for a node whose info the server won't give.
    std::string endpoint = "/repo/" + DVIDConnection::escape(m_uuid) + "/info";
    std::string error;
    m_connection.send_request(endpoint, HttpMethod::GET, nullptr, BinaryData::create_binary_data(), error,
                              BodyKind::PLAIN, kRequestTimeoutSeconds, true);
}

DVIDNodeService::~DVIDNodeService() = default;

// The flag is set under the mutex that Pause holds while it tests the flag. Without the lock, the
// flag and the notification could both fall between that test and the start of the wait, and the
// pause would run its full length.
void DVIDNodeService::interrupt()
{
    {
        std::lock_guard lock(m_pauseMutex);
        m_connection.interrupt();
    }
    m_pauseWake.notify_all();
}

// A callback in m_pause replaces the wait altogether. Otherwise the wait ends after the given
// seconds or as soon as interrupt() is called; the caller isn't told which, but its next request
// then fails on the interrupted connection.
void DVIDNodeService::Pause(unsigned seconds)
{
    if (m_pause) {
        m_pause(seconds);
        return;
    }
    std::unique_lock lock(m_pauseMutex);
    m_pauseWake.wait_for(lock, std::chrono::seconds(seconds), [this] { return m_connection.is_interrupted(); });
}

// Sends one request below the node's path and raises DVIDException unless the status is 200 or
// 206. With `compress`, the server is asked for LZ4, a POST or PUT payload is compressed before
// sending, and only a GET answer is decompressed.
BinaryDataHandle DVIDNodeService::node_request(std::string endpoint, const BinaryDataHandle& payload,
                                               HttpMethod method, bool compress)
{
    if (!endpoint.empty() && endpoint[0] != '/')
        endpoint = "/" + endpoint;
    BinaryDataHandle body = payload;
    if (compress) {
        endpoint += endpoint.find('?') != std::string::npos ? "&compression=lz4" : "?compression=lz4";
        if ((method == HttpMethod::POST || method == HttpMethod::PUT) && payload)
            body = compress_lz4(payload);
    }
    std::string path = m_nodePath + endpoint;
    const BinaryDataHandle results = BinaryData::create_binary_data();
    std::string error;
    // Checking is off because the connection would raise for 206 too, which is accepted here.
    const int status = m_connection.send_request(path, method, body, results, error, BodyKind::OCTETS,
                                                 kRequestTimeoutSeconds, false);
    if (status != 200 && status != 206)
        throw DVIDException("DVIDException for " + path + "\n" + error + "\n" + results->get_data(), status);
    if (compress && method == HttpMethod::GET) {
        // One buffer for the service's life; a decompressed answer is held to
        // the body limit as a plain one is.
        if (!m_decompressionBuffer) {
            // LZ4 counts sizes in int, hence the cap at INT_MAX. The default body limit of 512 MiB
            // (536,870,912) lies below it and is used as it stands.
            m_decompressionBufferSize =
                static_cast<size_t>(std::min<uint64_t>(INT_MAX, m_connection.get_limits().body_limit_bytes));
            // Not cleared: the pages are only touched as answers fill them.
            m_decompressionBuffer.reset(new char[m_decompressionBufferSize]);
        }
        return decompress_lz4(results, 0, m_decompressionBuffer.get(), m_decompressionBufferSize);
    }
    return results;
}

Json::Value DVIDNodeService::read_instance_info(const std::string& instance)
{
    return ParseJson(node_request("/" + DVIDConnection::escape(instance) + "/info", nullptr, HttpMethod::GET, false));
}

// Only an edge that passed every check is cached, so a failed call asks the server again next
// time. A cached edge is not refreshed during the service's life.
uint32_t DVIDNodeService::read_block_size(const std::string& instance)
{
    const auto cached = m_blockSizes.find(instance);
    if (cached != m_blockSizes.end())
        return cached->second;

    const Json::Value info = read_instance_info(instance);
    const char* const missing = "Instance does not contain blocksize information";
    if (!info.isObject() || !info.isMember("Extended") || !info["Extended"].isObject())
        throw ErrMsg(missing);
    // On a const value, a missing member reads as null, so an absent BlockSize fails the array
    // test below instead of being created.
    const Json::Value& blockSize = info["Extended"]["BlockSize"];
    if (!blockSize.isArray() || blockSize.size() < 3)
        throw ErrMsg(missing);
    uint64_t edges[3];
    for (Json::ArrayIndex i = 0; i < 3; ++i) {
        // Refuses negative and fractional numbers as well as text, which asUInt64 could not
        // convert.
        if (!blockSize[i].isUInt64())
            throw ErrMsg(missing);
        edges[i] = blockSize[i].asUInt64();
    }
    if (edges[0] != edges[1] || edges[0] != edges[2])
        throw ErrMsg("Instance does not have a block size with equal dimensions");
    // Zero must not get through, since FetchBlockRun divides by the edge. The upper bound also
    // makes the narrowing to 32 bits lossless.
    if (edges[0] == 0 || edges[0] > m_connection.get_limits().max_block_size)
        throw ErrMsg("Invalid block size: " + std::to_string(edges[0]) + " (must be 1 to " +
                     std::to_string(m_connection.get_limits().max_block_size) + ")");
    const auto edge = static_cast<uint32_t>(edges[0]);
    m_blockSizes.emplace(instance, edge);
    return edge;
}

// JPEG also selects the "/subvolblocks/" endpoint and one byte per voxel.
std::vector<DVIDEncodedBlock> DVIDNodeService::fetch_grey_blocks(const std::string& instance,
                                                                 const std::vector<uint32_t>& sizes,
                                                                 const std::vector<int32_t>& offset, bool throttle)
{
    return FetchBlockRun(instance, sizes, offset, throttle, BlockEncoding::JPEG);
}

// Labels arrive as LZ4 of the raw 8-byte voxels, not as label blocks, so decoding them is not tied
// to an edge of 64.
std::vector<DVIDEncodedBlock> DVIDNodeService::fetch_label_blocks(const std::string& instance,
                                                                  const std::vector<uint32_t>& sizes,
                                                                  const std::vector<int32_t>& offset, bool throttle)
{
    return FetchBlockRun(instance, sizes, offset, throttle, BlockEncoding::LZ4);
}

// Fetches a box of whole blocks, checked for alignment before the box is requested. Sizes {128,
// 64, 64} at offset {0, 64, -64} with LZ4 and throttling ask for
// "/blocks/128_64_64/0_64_-64?compression=lz4&throttle=on&scale=0" below the instance.
std::vector<DVIDEncodedBlock> DVIDNodeService::FetchBlockRun(const std::string& instance,
                                                             const std::vector<uint32_t>& sizes,
                                                             const std::vector<int32_t>& offset, bool throttle,
                                                             BlockEncoding encoding)
{
    if (sizes.size() != 3 || offset.size() != 3)
        throw ErrMsg("Did not correctly specify 3D volume");
    const uint32_t blockSize = read_block_size(instance);
    // The signed 64-bit operand keeps negative offsets right. In unsigned 32-bit arithmetic, -100
    // with an edge of 100 would become 4,294,967,196, leave 96 and be refused.
    for (int32_t start : offset)
        if (start % int64_t(blockSize) != 0)
            throw ErrMsg("Label block GET error: Not block aligned");
    for (uint32_t size : sizes)
        if (size % blockSize != 0)
            throw ErrMsg("Label block GET error: Region is not a multiple of block size");

    const bool grey = encoding == BlockEncoding::JPEG;
    const char* word = encoding == BlockEncoding::LZ4            ? "lz4"
                       : encoding == BlockEncoding::JPEG        ? "jpeg"
                       : encoding == BlockEncoding::GZIP_LABELS ? "blocks"
                                                                 : "";
    const std::string request = m_nodePath + "/" + DVIDConnection::escape(instance) +
                                (grey ? "/subvolblocks/" : "/blocks/") + JoinNumbers(Widened(sizes), "_") + "/" +
                                JoinNumbers(Widened(offset), "_") + "?compression=" + word +
                                (throttle ? "&throttle=on" : "") + "&scale=0";

    // Each busy answer doubles the range the random pause is drawn from: 0 to 19 seconds, then 0
    // to 39, up to 0 to 639, where it stays because 640 is no longer below 600. The default six
    // retries just reach that last range.
    unsigned bound = 20;
    int pauses = 0;
    for (;;) {
        // Every attempt needs a fresh copy, since send_request appends its parameters in place and
        // a reused string would gather them twice. The results must likewise start empty.
        std::string endpoint = request;
        const BinaryDataHandle results = BinaryData::create_binary_data();
        std::string error;
        // A time-out of 0 leaves the transfer to the connection's own limits, and checking is off
        // so that a 503 comes back as a status instead of an exception.
        const int status =
            m_connection.send_request(endpoint, HttpMethod::GET, nullptr, results, error, BodyKind::OCTETS, 0, false);
        if (status == 503 && pauses < m_connection.get_limits().max_busy_retries) {
            Pause(std::uniform_int_distribution<unsigned>(0, bound - 1)(m_random));
            ++pauses;
            if (bound < 600)
                bound *= 2;
            continue;
        }
        // A 503 that has used up its retries ends here too, and so does a 206, which node_request
        // would accept.
        if (status != 200)
            throw DVIDException("DVIDException for " + endpoint + "\n" + error + "\n" + results->get_data(), status);
        std::vector<DVIDEncodedBlock> blocks;
        parse_block_records(results->view(), blockSize, grey ? 1 : 8, encoding, blocks);
        return blocks;
    }
}

// Fetches blocks named by coordinate triples: {0, 0, 0, 1, 0, 0} names two. The block size is read
// first, so a bad instance raises even when the list is empty.
void DVIDNodeService::fetch_listed_blocks(const std::string& instance, const std::vector<int32_t>& block_coords,
                                          bool grey, std::vector<DVIDEncodedBlock>& blocks, int scale,
                                          bool uncompressed)
{
    const uint32_t blockSize = read_block_size(instance);
    if (block_coords.size() % 3 != 0)
        throw ErrMsg("Did not specify a multiple of 3 block coords");
    if (block_coords.empty())
        return;
    std::string endpoint =
        "/" + DVIDConnection::escape(instance) + "/specificblocks?blocks=" + JoinNumbers(Widened(block_coords), ",");
    if (scale > 0)
        endpoint += "&scale=" + std::to_string(scale);
    if (uncompressed)
        endpoint += "&compression=uncompressed";
    const BinaryDataHandle body = node_request(endpoint, nullptr, HttpMethod::GET, false);
    // `uncompressed` wins over `grey` for the encoding, while `grey` still sets the voxel size.
    // Without either flag the request names no compression and the answer is taken as gzipped
    // label blocks, which decode only at an edge of 64.
    const BlockEncoding encoding = uncompressed ? BlockEncoding::RAW
                                   : grey       ? BlockEncoding::JPEG
                                                : BlockEncoding::GZIP_LABELS;
    parse_block_records(body->view(), blockSize, grey ? 1 : 8, encoding, blocks);
}

// Needs no block size, as no blocks are parsed. The answer's body is dropped, but the call still
// waits for it and raises if the request fails.
void DVIDNodeService::prefetch_listed_blocks(const std::string& instance, const std::vector<int32_t>& block_coords,
                                             int scale)
{
    if (block_coords.size() % 3 != 0)
        throw ErrMsg("Did not specify a multiple of 3 block coords");
    if (block_coords.empty())
        return;
    std::string endpoint = "/" + DVIDConnection::escape(instance) + "/specificblocks?prefetch=on&blocks=" +
                           JoinNumbers(Widened(block_coords), ",");
    if (scale > 0)
        endpoint += "&scale=" + std::to_string(scale);
    node_request(endpoint, nullptr, HttpMethod::GET, false);
}

} // namespace libdvid
