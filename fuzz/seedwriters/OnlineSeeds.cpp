// Seeds of what web services answer: the room service's, catalogue's,
// upload service's and usage service's JSON as they send it, BossDB
// cut-outs compressed with blosc, and DVID block answers with a block in
// every payload codec (the engine's LZ4 and JPEG writers, a label block as
// DVID encodes it, gzip as DVID streams it, raw).
#include "MakeFuzzSeeds.h"

#include "support/LabelBlockEncoder.h"

#include "dvid/BinaryData.h"
#include "dvid/PayloadCodecs.h"

#include "imagefiles/ImageWriters.h"

#include "foundation/Raster.h"

#include <blosc.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

namespace FuzzSeeds {

namespace {

// Lays out an answer as the exchange, the status and then the body, which has no length because it
// runs to the end. Answer(6, 0x80, ...) starts with the bytes 06 80, followed by the body's first
// character.
Bytes Answer(uint8_t exchange, uint8_t status, const std::string& body)
{
    Bytes bytes{exchange, status};
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

// Appends the four bytes in the machine's own order; on a little-endian one, -2 becomes fe ff ff
// ff.
void AppendI32(Bytes& bytes, int32_t value)
{
    const auto* p = reinterpret_cast<const uint8_t*>(&value);
    bytes.insert(bytes.end(), p, p + sizeof value);
}

// Appends a 16-byte head, made of `x`, 1, -2 and the payload's length, then the payload. Records
// follow each other with no separator, so the length is what marks where the next one begins. 512
// bytes of voxels make a record of 528.
void AppendRecord(Bytes& bytes, int32_t x, const std::string& payload)
{
    AppendI32(bytes, x);
    AppendI32(bytes, 1);
    AppendI32(bytes, -2);
    AppendI32(bytes, static_cast<int32_t>(payload.size()));
    bytes.insert(bytes.end(), payload.begin(), payload.end());
}

std::string Gzip(const std::string& text)
{
    z_stream stream{};
    // 15 is the largest window, and adding 16 asks zlib for a gzip wrapper instead of its own.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return std::string();
    // The bound depends on the settings made above, so it is asked after them. With that much room
    // a single deflate with Z_FINISH ends the stream, and total_out then cuts off the spare bytes.
    std::string out(deflateBound(&stream, text.size()) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// Makes the same bytes on every run. The shifted term keeps the pattern from repeating each 256
// bytes: byte 0 is 0, while byte 256, the low eight bits of 3328 ^ 8, is 8.
std::string Voxels(size_t count)
{
    std::string voxels(count, '\0');
    for (size_t i = 0; i < count; ++i)
        voxels[i] = static_cast<char>((i * 13) ^ (i >> 5));
    return voxels;
}

} // namespace

void WriteOnlineSeeds(Output& out)
{
    // The exchanges of the service target, by its first byte.
    const std::string rooms = R"([{"public_ip": "127.0.0.1", "instance_id": "i-0a1", "region": "eu-west-1",)"
                              R"( "usercount": 2, "proc_hash": "5f3a"}])";
    out.Seed("service_answers", "private_room", Answer(0, 0, rooms));
    out.Seed("service_answers", "rooms", Answer(1, 0, rooms));
    out.Seed("service_answers", "scheduled_rooms",
             Answer(2, 0, R"([{"year": 2026, "month": 12, "day": 17, "hour": 9, "minute": 30,)"
                          R"( "accessCode": "QWERTY"}])"));
    out.Seed("service_answers", "access_codes", Answer(2, 0, R"(["ABCDEF", "QWERTY"])"));
    const std::string entry = R"({"id": 1, "title": "Brain", "author": "Ana", "date_submitted": "2026-01-02",)"
                              R"( "description": "A brain", "hyperlink": "http://127.0.0.1:9/brain.zip",)"
                              R"( "thumbnailUrl": "http://127.0.0.1:9/brain.png", "dataSize": "12.5",)"
                              R"( "is_active": true})";
    out.Seed("service_answers", "presentation", Answer(3, 0, entry));
    out.Seed("service_answers", "view", Answer(4, 0, entry));
    out.Seed("service_answers", "upload_address", Answer(5, 0, R"({"url": "http://127.0.0.1:9/store/item.png"})"));
    out.Seed("service_answers", "latest_version", Answer(6, 0, R"({"version": "99", "fileName": "setup.exe"})"));
    out.Seed("service_answers", "refused", Answer(6, 0x80, R"({"message": "no"})"));

    // BossDB: a cut-out of each voxel size, with byte and bit shuffles.
    blosc_init();
    struct Cutout {
        const char* name;
        uint8_t type; // the target's type index
        int bytesPerVoxel;
        int shuffle;
    };
    for (const Cutout& cutout : {Cutout{"uint8", 0, 1, BLOSC_SHUFFLE}, Cutout{"uint16", 1, 2, BLOSC_SHUFFLE},
                                 Cutout{"uint32", 2, 4, BLOSC_BITSHUFFLE}, Cutout{"float", 3, 4, BLOSC_NOSHUFFLE}}) {
        const int x = 12, y = 5, z = 3;
        const std::string voxels = Voxels(size_t(x) * y * z * cutout.bytesPerVoxel);
        std::vector<char> packed(voxels.size() + BLOSC_MAX_OVERHEAD);
        const int made = blosc_compress(5, cutout.shuffle, cutout.bytesPerVoxel, voxels.size(), voxels.data(),
                                        packed.data(), packed.size());
        // Zero means that the result did not fit, a negative number an error. The loop goes on, so
        // that the remaining voxel sizes are still tried and blosc_destroy is reached.
        if (made <= 0) {
            out.Fail("blosc could not compress a cut-out");
            continue;
        }
        // Each edge is stored less one, so a byte can state 1 to 256: 12 x 5 x 3 becomes 11, 4, 2.
        // Only the first `made` bytes of `packed` hold data.
        Bytes bytes{cutout.type, uint8_t(x - 1), uint8_t(y - 1), uint8_t(z - 1)};
        bytes.insert(bytes.end(), packed.begin(), packed.begin() + made);
        out.Seed("bossdb_cutout", cutout.name, bytes);
    }
    blosc_destroy();

    // DVID: the first byte is the codec (bits 0-2 by value mod 6), the edge
    // (bits 3-4: 8, 16, 32) and the voxel size (bit 5: 1 or 2 bytes).
    const std::string block8 = Voxels(8 * 8 * 8);
    {
        Bytes bytes{0};
        const libdvid::BinaryDataHandle lz4 = libdvid::compress_lz4(libdvid::BinaryData::create_binary_data(block8));
        AppendRecord(bytes, 0, lz4->get_data());
        AppendRecord(bytes, 1, lz4->get_data());
        out.Seed("dvid_payload", "lz4", bytes);
    }
    {
        // The block's eight 8 x 8 planes are stacked into one picture 8 wide and 64 high. Its 512
        // bytes equal the size of `block8`, so the copy fills the whole uninitialised raster.
        Raster picture = Raster::ConstructUninitialised(Raster::R8, glm::ivec3(8, 64, 1));
        std::memcpy(picture.GetData(), block8.data(), block8.size());
        const std::vector<uint8_t> jpeg = Raster2JPEG(picture, 90);
        Bytes bytes{1};
        AppendRecord(bytes, 0, std::string(jpeg.begin(), jpeg.end()));
        out.Seed("dvid_payload", "jpeg", bytes);
    }
    {
        std::vector<uint64_t> labels(64 * 64 * 64);
        // Three labels, one of them too large for 32 bits. The first 20 of each run of 64 are 7;
        // of the rest, index 100 lies in plane 0 and gets 1234567890123, index 122900 lies in
        // plane 30 and gets 42.
        for (size_t i = 0; i < labels.size(); ++i)
            labels[i] = (i % 64) < 20 ? 7 : ((i / 4096) < 30 ? 1234567890123ull : 42);
        const std::string encoded = LumivoxTest::EncodeLabelBlock(labels);
        Bytes plain{2};
        AppendRecord(plain, 0, encoded);
        out.Seed("dvid_payload", "labels", plain);
        Bytes lz4{3};
        AppendRecord(lz4, 0, libdvid::compress_lz4(libdvid::BinaryData::create_binary_data(encoded))->get_data());
        out.Seed("dvid_payload", "lz4_labels", lz4);
        Bytes gzip{4};
        AppendRecord(gzip, 0, Gzip(encoded));
        out.Seed("dvid_payload", "gzip_labels", gzip);
    }
    {
        Bytes bytes{5};
        AppendRecord(bytes, 0, block8);
        out.Seed("dvid_payload", "raw", bytes);
        // 5 + 8 + 32 = 45: codec 5, edge 16 and two bytes a voxel, hence a payload of 16 * 16 * 16
        // * 2 = 8192 bytes.
        Bytes wide{5 | (1 << 3) | (1 << 5)};
        AppendRecord(wide, 3, Voxels(16 * 16 * 16 * 2));
        out.Seed("dvid_payload", "raw_16_wide", wide);
    }
}

} // namespace FuzzSeeds
