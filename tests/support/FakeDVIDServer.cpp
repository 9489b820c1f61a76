/*
 * Answers each request by one order of precedence: repository info, instance info, prefetch, a
 * scripted reply, a fixed body, and last the generated blocks. Answer takes the target apart and
 * chooses, and BlockAnswer cuts the blocks from the instance's voxel functions, encodes them and
 * joins them as records. The instances, the script and the fixed body share m_mutex, which stays
 * held while blocks are generated, so an instance's voxel functions must not call back into
 * AddInstance, Script or SetBlockBody. The block cutters and encoders use only their arguments, so
 * a test can make the bytes it expects with them.
 */
#include "support/FakeDVIDServer.h"

#include "support/LabelBlockEncoder.h"
#include "support/SplitText.h"

#include <jpeglib.h>
#include <lz4.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace LumivoxTest {

namespace {

// "64_64_128" split at '_' gives {64, 64, 128}, and a part such as "-64" keeps its sign.
// std::stoll throws on a part that does not start with a number.
std::vector<int64_t> Numbers(const std::string& text, char separator)
{
    std::vector<int64_t> numbers;
    for (const std::string& part : SplitText(text, separator))
        numbers.push_back(std::stoll(part));
    return numbers;
}

// Rounds towards minus infinity, for b above 0, where plain division would put voxels on both
// sides of zero into block 0. With b = 64, -1 and -64 give -1, and -65 gives -(128 / 64) = -2.
int64_t FloorDiv(int64_t a, int64_t b)
{
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

} // namespace

FakeDVIDServer::FakeDVIDServer(std::string uuid) : m_uuid(std::move(uuid))
{
    // The handler keeps this pointer, so the object must stay where it was built. m_web is
    // declared last and so destroyed first, while the members the handler reads still exist.
    m_web.SetHandler([this](const FakeWebService::Received& request) { return Answer(request); });
}

void FakeDVIDServer::AddInstance(const std::string& name, Instance instance)
{
    std::lock_guard lock(m_mutex);
    // A name used before gets the new instance in place of the old one.
    m_instances[name] = std::move(instance);
}

void FakeDVIDServer::Script(std::vector<FakeWebService::Reply> replies)
{
    std::lock_guard lock(m_mutex);
    // Replies still waiting from an earlier call go out first.
    m_script.insert(m_script.end(), replies.begin(), replies.end());
}

void FakeDVIDServer::SetBlockBody(std::optional<std::string> body)
{
    std::lock_guard lock(m_mutex);
    // An empty string is still a fixed body, as only the null pointer brings the generated answers
    // back.
    m_blockBody = body ? std::make_shared<const std::string>(std::move(*body)) : nullptr;
}

std::vector<std::string> FakeDVIDServer::Targets() const
{
    std::vector<std::string> targets;
    for (const FakeWebService::Received& request : m_web.Requests())
        targets.push_back(request.target);
    return targets;
}

FakeWebService::Reply FakeDVIDServer::Answer(const FakeWebService::Received& request)
{
    const size_t mark = request.target.find('?');
    // Without a '?' mark is npos, and substr then takes the whole target.
    const std::string path = request.target.substr(0, mark);
    std::map<std::string, std::string> query;
    if (mark != std::string::npos)
        for (const std::string& item : SplitText(request.target.substr(mark + 1), '&')) {
            const size_t equals = item.find('=');
            // An item without '=' becomes a key with an empty value, and a repeated key keeps its
            // last value. Nothing is percent-decoded.
            query[item.substr(0, equals)] = equals == std::string::npos ? "" : item.substr(equals + 1);
        }

    // The lambda lets each case return early and still pass through the HEAD handling below.
    FakeWebService::Reply reply = [&]() -> FakeWebService::Reply {
        const std::vector<std::string> parts = SplitText(path, '/'); // "", "api", ...
        if (parts.size() == 5 && parts[1] == "api" && parts[2] == "repo" && parts[4] == "info") {
            if (parts[3] != m_uuid)
                return FakeWebService::Reply::Text("invalid node " + parts[3], 404);
            return FakeWebService::Reply::Json("{\"Root\": \"" + m_uuid + "\"}");
        }
        if (parts.size() < 6 || parts[1] != "api" || parts[2] != "node" || parts[3] != m_uuid)
            return FakeWebService::Reply::Text("not found", 404);
        // Held until the lambda returns, since instance refers into m_instances and BlockAnswer
        // looks it up again.
        std::lock_guard lock(m_mutex);
        const auto found = m_instances.find(parts[4]);
        if (found == m_instances.end())
            return FakeWebService::Reply::Text("no data instance " + parts[4], 400);
        const Instance& instance = found->second;
        if (parts.size() == 6 && parts[5] == "info") {
            // Sent exactly as the test gave it, without a check that it is JSON.
            if (instance.info)
                return FakeWebService::Reply::Json(*instance.info);
            const bool labels = instance.typeName == "labelarray";
            const std::string edge = std::to_string(instance.blockSize);
            return FakeWebService::Reply::Json(
                "{\"Base\": {\"TypeName\": \"" + instance.typeName + "\", \"Name\": \"" + parts[4] +
                "\", \"Compression\": \"" + (labels ? "LZ4 compression, level -1" : "JPEG") +
                "\"}, \"Extended\": {\"BlockSize\": [" + edge + ", " + edge + ", " + edge +
                "], \"MaxDownresLevel\": 3}}");
        }
        // Comes before the script and the fixed body, so that a prefetch uses up no scripted reply
        // meant for a block request. The key alone decides, whatever its value.
        if (query.count("prefetch"))
            return FakeWebService::Reply::Text("");
        // Each scripted reply serves one request, and a HEAD request uses one up as well.
        if (!m_script.empty()) {
            FakeWebService::Reply scripted = m_script.front();
            m_script.pop_front();
            return scripted;
        }
        if (m_blockBody) {
            FakeWebService::Reply fixed = FakeWebService::Reply::Text(std::string());
            // The reply shares the string rather than copying it, and a later SetBlockBody leaves
            // it unchanged.
            fixed.sharedBody = m_blockBody;
            return fixed;
        }
        std::string rest;
        // Rebuilds the path behind the instance with its leading slash, as in
        // "/blocks/64_64_64/0_0_0", which BlockAnswer splits into four parts, the first empty.
        for (size_t i = 5; i < parts.size(); ++i)
            rest += "/" + parts[i];
        return BlockAnswer(parts[4], rest, query);
    }();
    if (request.method == "HEAD") {
        // The length has to be taken before the body is dropped, so that HEAD reports what GET
        // would send.
        reply.headers.emplace_back("Content-Length", std::to_string(reply.Body().size()));
        reply.body.clear();
        reply.sharedBody.reset();
    }
    return reply;
}

// Called with m_mutex held.
FakeWebService::Reply FakeDVIDServer::BlockAnswer(const std::string& instanceName, const std::string& rest,
                                                  const std::map<std::string, std::string>& query)
{
    const Instance& instance = m_instances.at(instanceName);
    const int64_t B = instance.blockSize;
    const bool labels = instance.typeName == "labelarray";
    std::vector<std::array<int64_t, 3>> blocks;
    std::string body;
    const std::vector<std::string> parts = SplitText(rest, '/'); // "", word, sizes, offset
    // The word in the path chooses between grey JPEG and LZ4 labels here; the instance's type is
    // not consulted.
    if (parts.size() == 4 && (parts[1] == "subvolblocks" || parts[1] == "blocks")) {
        const std::vector<int64_t> sizes = Numbers(parts[2], '_');
        const std::vector<int64_t> offset = Numbers(parts[3], '_');
        if (sizes.size() != 3 || offset.size() != 3)
            return FakeWebService::Reply::Text("bad box", 400);
        // Sizes are in voxels and only whole blocks count: with B = 64, "128_64_100" gives two
        // blocks along x and one along y and z. A size below B gives an empty body with status
        // 200.
        for (int64_t z = 0; z < sizes[2] / B; ++z)
            for (int64_t y = 0; y < sizes[1] / B; ++y)
                for (int64_t x = 0; x < sizes[0] / B; ++x) {
                    const int64_t bx = FloorDiv(offset[0], B) + x, by = FloorDiv(offset[1], B) + y,
                                  bz = FloorDiv(offset[2], B) + z;
                    // The z slices are stacked into one image, B wide and B * B high, so 64 gives
                    // 64 × 4096. libjpeg takes at most 65500 rows, which limits B to 255 for JPEG
                    // blocks.
                    const std::string data =
                        parts[1] == "subvolblocks"
                            ? JpegGrey(GreyBlock(instance, bx, by, bz), unsigned(B), unsigned(B * B),
                                       instance.jpegQuality)
                            : Lz4(LabelBlock(instance, bx, by, bz));
                    body += Record(int32_t(bx), int32_t(by), int32_t(bz), data);
                }
        return FakeWebService::Reply::Text(body);
    }
    if (parts.size() == 2 && parts[1] == "specificblocks" && query.count("blocks")) {
        const std::vector<int64_t> coords = Numbers(query.at("blocks"), ',');
        const bool raw = query.count("compression") && query.at("compression") == "uncompressed";
        // Numbers left over after the last full triple are ignored, so seven numbers give two
        // blocks.
        for (size_t i = 0; i + 2 < coords.size(); i += 3) {
            const int64_t bx = coords[i], by = coords[i + 1], bz = coords[i + 2];
            std::string data;
            if (labels) {
                const std::string voxels = LabelBlock(instance, bx, by, bz);
                if (raw) {
                    data = voxels;
                } else {
                    // Copied into real 64-bit values, because the string's bytes need not be
                    // aligned for them.
                    std::vector<uint64_t> values(voxels.size() / 8);
                    std::memcpy(values.data(), voxels.data(), voxels.size());
                    data = Gzip(EncodeLabelBlock(values));
                }
            } else {
                const std::string voxels = GreyBlock(instance, bx, by, bz);
                data = raw ? voxels : JpegGrey(voxels, unsigned(B), unsigned(B * B), instance.jpegQuality);
            }
            body += Record(int32_t(bx), int32_t(by), int32_t(bz), data);
        }
        return FakeWebService::Reply::Text(body);
    }
    return FakeWebService::Reply::Text("unknown request", 400);
}

// The 16 bytes before the data are four 32-bit values, low byte first on any host. A size of 300
// is written as 2C 01 00 00, and a coordinate of -1 as four FF bytes, the cast to unsigned keeping
// the shift well defined.
std::string FakeDVIDServer::Record(int32_t x, int32_t y, int32_t z, const std::string& data)
{
    std::string record;
    for (int32_t value : {x, y, z, int32_t(data.size())})
        for (int i = 0; i < 4; ++i)
            record.push_back(static_cast<char>((uint32_t(value) >> (8 * i)) & 0xFF));
    return record + data;
}

std::string FakeDVIDServer::GreyBlock(const Instance& instance, int64_t bx, int64_t by, int64_t bz)
{
    const int64_t B = instance.blockSize;
    std::string voxels(size_t(B * B * B), '\0');
    size_t at = 0;
    // The voxel functions get positions in the whole volume, so neighbouring blocks join up: with
    // B = 64, block -1 starts at voxel -64.
    for (int64_t z = 0; z < B; ++z)
        for (int64_t y = 0; y < B; ++y)
            for (int64_t x = 0; x < B; ++x)
                voxels[at++] = static_cast<char>(instance.grey(bx * B + x, by * B + y, bz * B + z));
    return voxels;
}

std::string FakeDVIDServer::LabelBlock(const Instance& instance, int64_t bx, int64_t by, int64_t bz)
{
    const int64_t B = instance.blockSize;
    std::string voxels(size_t(B * B * B * 8), '\0');
    size_t at = 0;
    for (int64_t z = 0; z < B; ++z)
        for (int64_t y = 0; y < B; ++y)
            for (int64_t x = 0; x < B; ++x) {
                const uint64_t label = instance.label(bx * B + x, by * B + y, bz * B + z);
                // Eight bytes per label, in the host's byte order.
                std::memcpy(voxels.data() + at, &label, 8);
                at += 8;
            }
    return voxels;
}

std::string FakeDVIDServer::JpegGrey(const std::string& samples, unsigned width, unsigned height, int quality)
{
    jpeg_compress_struct encoder;
    jpeg_error_mgr errors;
    // The standard handler ends the process on a fatal libjpeg error, so no failure comes back to
    // the caller.
    encoder.err = jpeg_std_error(&errors);
    jpeg_create_compress(&encoder);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // With a null buffer libjpeg allocates the memory itself, and it must be freed here once
    // copied. The pointer and size are final only after jpeg_finish_compress.
    jpeg_mem_dest(&encoder, &buffer, &size);
    encoder.image_width = width;
    encoder.image_height = height;
    encoder.input_components = 1;
    encoder.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&encoder);
    jpeg_set_quality(&encoder, quality, TRUE);
    jpeg_start_compress(&encoder, TRUE);
    while (encoder.next_scanline < height) {
        JSAMPROW row = reinterpret_cast<JSAMPROW>(const_cast<char*>(samples.data()) + size_t(encoder.next_scanline) * width);
        jpeg_write_scanlines(&encoder, &row, 1);
    }
    jpeg_finish_compress(&encoder);
    jpeg_destroy_compress(&encoder);
    std::string jpeg(reinterpret_cast<const char*>(buffer), size);
    std::free(buffer);
    return jpeg;
}

std::string FakeDVIDServer::Gzip(const std::string& data)
{
    z_stream stream{};
    // The 31 is a window of 15 bits plus 16, which makes zlib write a gzip header and trailer
    // instead of its own.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // The bound leaves room for the whole result, so one deflate call with Z_FINISH is enough.
    std::string out(deflateBound(&stream, uLong(data.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    const int code = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    // Checked after deflateEnd, so that the stream's memory is released before a throw too.
    if (code != Z_STREAM_END)
        throw std::runtime_error("deflate");
    return out;
}

// Gives a bare LZ4 block without its decoded size, which the reader must know: 64 × 64 × 64 labels
// of 8 bytes are 2097152 bytes. The sizes pass through int, which limits the input.
std::string FakeDVIDServer::Lz4(const std::string& data)
{
    std::string out(size_t(LZ4_compressBound(int(data.size()))), '\0');
    const int written = LZ4_compress_default(data.data(), out.data(), int(data.size()), int(out.size()));
    out.resize(size_t(written));
    return out;
}

// Values run from 64 to 191. The remainder is taken twice because it may be negative: x = -1 with
// y = z = 0 gives -1, then 127, and so 191.
uint8_t FakeDVIDServer::DefaultGrey(int64_t x, int64_t y, int64_t z)
{
    // Smooth, so that JPEG keeps it within a few grey levels.
    return static_cast<uint8_t>(64 + ((x + 2 * y + 3 * z) % 128 + 128) % 128);
}

uint64_t FakeDVIDServer::DefaultLabel(int64_t x, int64_t y, int64_t z)
{
    // Labels run from 1000 to 1015: (5, 7, 11) gives 1 + 3 + 5 = 9 and so 1009. Division truncates
    // towards zero, so the stripe around x = 0 covers -4 to 4, wider than the others.
    return 1000 + uint64_t(((x / 5) + 3 * (y / 7) + 5 * (z / 11)) % 16 + 16) % 16;
}

} // namespace LumivoxTest
