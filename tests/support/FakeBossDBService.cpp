/*
 * Answers BossDB-style web requests from data held in memory. Requests arrive through the handler
 * on m_web and go to Answer, which checks the token, serves the catalogue of experiments and
 * frames, and passes cut-outs to AnswerCutout. Voxel values are computed from channel name and
 * position, so a test can call Region itself and compare. The catalogue, hook and finished cut-out
 * bodies are shared between requests and guarded by m_mutex.
 */
#include "support/FakeBossDBService.h"

#include "support/SplitText.h"

#include <blosc.h>
#include <json/value.h>
#include <json/writer.h>

#include <sstream>

namespace LumivoxTest {

namespace {

using Reply = FakeWebService::Reply;

std::string Compact(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    // An empty indentation makes JsonCpp write the value on one line.
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

// Reads "10:20" as 10 and 20. Both numbers must use up their side of the colon, so "1x:2" fails;
// empty or overflowing numbers throw and fail too. Negative values pass here and are left to the
// caller.
bool ParseRange(const std::string& text, int64_t& first, int64_t& last)
{
    const size_t colon = text.find(':');
    if (colon == std::string::npos)
        return false;
    try {
        size_t used = 0;
        first = std::stoll(text.substr(0, colon), &used);
        if (used != colon)
            return false;
        last = std::stoll(text.substr(colon + 1), &used);
        return used == text.size() - colon - 1;
    } catch (...) {
        return false;
    }
}

// Gives 0 for a type name it does not know.
int BytesOf(const std::string& datatype)
{
    if (datatype == "uint8")
        return 1;
    if (datatype == "uint16")
        return 2;
    if (datatype == "uint32")
        return 4;
    return datatype == "uint64" ? 8 : 0;
}

} // namespace

FakeBossDBService::FakeBossDBService(std::string token) : m_token(std::move(token))
{
    // The handler keeps this, so the object must stay at its address while m_web can call it.
    m_web.SetHandler([this](const FakeWebService::Received& request) { return Answer(request); });
}

void FakeBossDBService::AddFrame(const Frame& frame)
{
    std::lock_guard lock(m_mutex);
    // A second frame with the same name replaces the first. Experiments are appended instead, and
    // FindExperiment returns the earliest match.
    m_frames[frame.name] = frame;
}

void FakeBossDBService::AddExperiment(const Experiment& experiment)
{
    std::lock_guard lock(m_mutex);
    m_experiments.push_back(experiment);
}

void FakeBossDBService::SetCutoutHook(CutoutHook hook)
{
    std::lock_guard lock(m_mutex);
    m_hook = std::move(hook);
}

// Channel "a" at (1, 2, 3) has salt 97: low is 1 + 6 + 21 + 1067 = 1095, whose low byte is 71, and
// high is 5 + 6 = 11. With z and y above them, the bytes from lowest up are 71, 11, 3, 2. high is
// at most 12 + 6 = 18 for coordinates from zero up, so it stays within its byte.
uint64_t FakeBossDBService::Voxel(const std::string& channel, int64_t x, int64_t y, int64_t z)
{
    uint64_t salt = 0;
    for (const char c : channel)
        salt = salt * 31 + static_cast<unsigned char>(c);
    const uint64_t low = uint64_t(x) + 3 * uint64_t(y) + 7 * uint64_t(z) + 11 * salt;
    const uint64_t high = (uint64_t(x * y + z) % 13) + salt % 7;
    return (low & 0xFF) | (high << 8) | (uint64_t(z & 0xFF) << 16) | (uint64_t(y & 0xFF) << 24);
}

std::string FakeBossDBService::Region(const std::string& channel, int bytesPerVoxel, int64_t x0, int64_t y0,
                                      int64_t z0, int64_t width, int64_t height, int64_t depth)
{
    std::string bytes(size_t(width * height * depth * bytesPerVoxel), '\0');
    size_t at = 0;
    // x runs fastest, then y, then z, and a voxel's bytes go lowest first.
    for (int64_t z = z0; z < z0 + depth; ++z)
        for (int64_t y = y0; y < y0 + height; ++y)
            for (int64_t x = x0; x < x0 + width; ++x) {
                const uint64_t value = Voxel(channel, x, y, z);
                // A narrow type keeps the low bytes of the value. The test on b avoids shifting a
                // 64-bit value by 64 or more, which is undefined.
                for (int b = 0; b < bytesPerVoxel; ++b)
                    bytes[at++] = static_cast<char>(b < 8 ? (value >> (8 * b)) & 0xFF : 0);
            }
    return bytes;
}

std::string FakeBossDBService::Compress(const std::string& bytes, int typeSize)
{
    // Blosc can need up to this much more than the input when the data does not compress.
    std::string compressed(bytes.size() + BLOSC_MAX_OVERHEAD, '\0');
    // The ctx form uses no global Blosc state, so requests can compress at the same time without
    // an init call. The 0 leaves the block size to Blosc, and the 1 is the thread count.
    const int size = blosc_compress_ctx(5, BLOSC_SHUFFLE, size_t(typeSize), bytes.size(), bytes.data(),
                                        compressed.data(), compressed.size(), "blosclz", 0, 1);
    // A result of zero or less means nothing was compressed, and gives an empty string.
    compressed.resize(size > 0 ? size_t(size) : 0);
    return compressed;
}

// The code in the body is the service's own and is separate from the HTTP status.
Reply FakeBossDBService::Failure(int status, int code, const std::string& message)
{
    Json::Value body(Json::objectValue);
    body["code"] = code;
    body["message"] = message;
    return Reply::Json(Compact(body), status);
}

std::vector<std::string> FakeBossDBService::CutoutTargets() const
{
    std::vector<std::string> targets;
    for (const FakeWebService::Received& request : m_web.Requests())
        if (request.target.rfind("/v1/cutout/", 0) == 0)
            targets.push_back(request.target);
    return targets;
}

// Takes no lock itself. Callers hold m_mutex, and must keep holding it while they use the returned
// pointer, since AddExperiment changes the container.
const FakeBossDBService::Experiment* FakeBossDBService::FindExperiment(const std::string& collection,
                                                                       const std::string& name) const
{
    for (const Experiment& experiment : m_experiments)
        if (experiment.collection == collection && experiment.name == name)
            return &experiment;
    return nullptr;
}

Reply FakeBossDBService::Answer(const FakeWebService::Received& request)
{
    const std::vector<std::string> authorization = request.HeaderValues("Authorization");
    // Comes before any routing, so a wrong token gets 403 even for an unknown address. A repeated
    // header is refused as well.
    if (authorization.size() != 1 || authorization[0] != "Token " + m_token)
        return Failure(403, 4000, "Invalid token");
    if (request.target.rfind("/v1/", 0) != 0)
        return Failure(404, 4004, "Not found");
    // "/v1/a/b/" and "/v1/a/b" alike.
    std::vector<std::string> parts = SplitText(request.target.substr(4), '/');
    if (!parts.empty() && parts.back().empty())
        parts.pop_back();
    // Must stay above the lock below, because AnswerCutout locks m_mutex itself.
    if (!parts.empty() && parts[0] == "cutout")
        return AnswerCutout(parts);

    std::lock_guard lock(m_mutex);
    Json::Value body(Json::objectValue);
    if (parts.size() == 1 && parts[0] == "collection") {
        body["collections"] = Json::Value(Json::arrayValue);
        // Collections exist only as names on experiments, so they are listed once each, in order
        // of first appearance.
        std::vector<std::string> seen;
        for (const Experiment& experiment : m_experiments)
            if (std::find(seen.begin(), seen.end(), experiment.collection) == seen.end()) {
                seen.push_back(experiment.collection);
                body["collections"].append(experiment.collection);
            }
        return Reply::Json(Compact(body));
    }
    if (parts.size() == 3 && parts[0] == "collection" && parts[2] == "experiment") {
        body["experiments"] = Json::Value(Json::arrayValue);
        for (const Experiment& experiment : m_experiments)
            if (experiment.collection == parts[1])
                body["experiments"].append(experiment.name);
        return Reply::Json(Compact(body));
    }
    if (parts.size() == 2 && parts[0] == "coord") {
        const auto found = m_frames.find(parts[1]);
        if (found == m_frames.end())
            return Failure(404, 4004, "Coordinate frame not found");
        const Frame& f = found->second;
        // Put together as text so that the numbers reach the client spelled exactly as the test
        // gave them. voxelUnit goes in without added quotes, so a string value has to bring its
        // own.
        const std::string text = "{\"name\": \"" + f.name + "\", \"x_start\": " + f.xStart + ", \"x_stop\": " +
                                 f.xStop + ", \"y_start\": " + f.yStart + ", \"y_stop\": " + f.yStop +
                                 ", \"z_start\": " + f.zStart + ", \"z_stop\": " + f.zStop +
                                 ", \"x_voxel_size\": " + f.xVoxelSize + ", \"y_voxel_size\": " + f.yVoxelSize +
                                 ", \"z_voxel_size\": " + f.zVoxelSize + ", \"voxel_unit\": " + f.voxelUnit + "}";
        return Reply::Json(text);
    }
    if (parts.size() >= 4 && parts[0] == "collection" && parts[2] == "experiment") {
        const Experiment* experiment = FindExperiment(parts[1], parts[3]);
        if (!experiment)
            return Failure(404, 4004, "Experiment not found");
        if (parts.size() == 4) {
            body["name"] = experiment->name;
            body["coord_frame"] = experiment->coordFrame;
            body["channels"] = Json::Value(Json::arrayValue);
            for (const Channel& channel : experiment->channels)
                body["channels"].append(channel.name);
            return Reply::Json(Compact(body));
        }
        if (parts.size() == 5 && parts[4] == "channel") {
            body["channels"] = Json::Value(Json::arrayValue);
            for (const Channel& channel : experiment->channels)
                body["channels"].append(channel.name);
            return Reply::Json(Compact(body));
        }
        // An unknown channel drops out of the loop to the 404 at the end.
        if (parts.size() == 6 && parts[4] == "channel")
            for (const Channel& channel : experiment->channels)
                if (channel.name == parts[5]) {
                    body["name"] = channel.name;
                    body["datatype"] = channel.datatype;
                    body["base_resolution"] = channel.baseResolution;
                    return Reply::Json(Compact(body));
                }
    }
    return Failure(404, 4004, "Not found");
}

Reply FakeBossDBService::AnswerCutout(const std::vector<std::string>& parts)
{
    // cutout/collection/experiment/channel/resolution/x/y/z/t
    Cutout cutout;
    // The count is tested first, so the indexing after it stays in range.
    if (parts.size() != 9 || !ParseRange(parts[5], cutout.x0, cutout.x1) ||
        !ParseRange(parts[6], cutout.y0, cutout.y1) || !ParseRange(parts[7], cutout.z0, cutout.z1) ||
        !ParseRange(parts[8], cutout.t0, cutout.t1))
        return Failure(400, 4001, "Malformed cut-out address");
    cutout.collection = parts[1];
    cutout.experiment = parts[2];
    cutout.channel = parts[3];
    cutout.resolution = std::atoi(parts[4].c_str());
    CutoutHook hook;
    std::string datatype;
    {
        // The hook is copied under the lock and called after it is released, so a slow hook does
        // not hold up other requests and may call methods that lock.
        std::lock_guard lock(m_mutex);
        hook = m_hook;
        if (const Experiment* experiment = FindExperiment(cutout.collection, cutout.experiment))
            for (const Channel& channel : experiment->channels)
                if (channel.name == cutout.channel)
                    datatype = channel.datatype;
    }
    // Asked before the channel and range checks, so it can answer for addresses that would fail
    // them. An empty result goes on to the normal answer.
    if (hook)
        if (std::optional<Reply> reply = hook(cutout))
            return *reply;
    if (datatype.empty())
        return Failure(404, 4004, "Channel not found");
    // Ranges exclude their end: 0:64 is 64 voxels wide. Time must span exactly one step, such as
    // 0:1.
    const int64_t width = cutout.x1 - cutout.x0, height = cutout.y1 - cutout.y0, depth = cutout.z1 - cutout.z0;
    if (width <= 0 || height <= 0 || depth <= 0 || cutout.t1 != cutout.t0 + 1 || cutout.x0 < 0 || cutout.y0 < 0 ||
        cutout.z0 < 0)
        return Failure(400, 4001, "Invalid cut-out range");
    const uint64_t voxels = uint64_t(width) * uint64_t(height) * uint64_t(depth);
    // A limit of 0 means no limit.
    if (m_maxVoxels.load() > 0 && voxels > m_maxVoxels.load())
        return Failure(400, 2000, "Cutout request is over 1GB when uncompressed. Reduce range.");
    const int bytes = BytesOf(datatype);
    Reply reply;
    reply.headers = {{"Content-Type", "application/blosc"}};
    // Joins all address parts, so resolution and ranges tell bodies apart, even though Region
    // takes no resolution.
    std::string key;
    for (const std::string& part : parts)
        key += part + "/";
    {
        std::lock_guard lock(m_mutex);
        const auto kept = m_bodies.find(key);
        if (kept != m_bodies.end()) {
            reply.body = kept->second;
            return reply;
        }
    }
    // Done without the lock, as large regions take time. Two requests may build the same body at
    // once; emplace then keeps the one stored first.
    reply.body = Compress(Region(cutout.channel, bytes, cutout.x0, cutout.y0, cutout.z0, width, height, depth), bytes);
    std::lock_guard lock(m_mutex);
    m_bodies.emplace(key, reply.body);
    return reply;
}

} // namespace LumivoxTest
