/*
 * Runs DVIDNodeService against a FakeDVIDServer whose instances produce block contents by formula,
 * so fetched blocks can be compared with the same formula. A case registers instances, builds the
 * service, which already sends one request to check its node, then makes calls and looks at the
 * latest request target, the decoded data or the error text. Script queues replies for coming
 * requests, and it is used after construction so that the node check is answered normally. Most
 * cases go through `Service`, which records the pauses between retries instead of sitting them
 * out.
 */
#include "dvid/BlockRecords.h"
#include "dvid/DVIDErrors.h"
#include "dvid/DVIDNodeService.h"

#include "support/FakeDVIDServer.h"

#include "DVIDTestHelpers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

using DVIDTest::ErrorOf;
using DVIDTest::QuickLimits;
using libdvid::BlockEncoding;
using libdvid::DVIDEncodedBlock;
using libdvid::DVIDException;
using libdvid::DVIDNodeService;
using libdvid::ErrMsg;
using libdvid::HttpMethod;
using LumivoxTest::FakeDVIDServer;
using LumivoxTest::FakeWebService;

namespace {


// The fields not set here keep the defaults of FakeDVIDServer::Instance. The block size is a
// parameter so that a case can choose a value other than the usual 64.
FakeDVIDServer::Instance Labels(uint32_t blockSize = 64)
{
    FakeDVIDServer::Instance instance;
    instance.typeName = "labelarray";
    instance.blockSize = blockSize;
    return instance;
}

// The type name is left at its default, which the server reports as "uint8blk".
FakeDVIDServer::Instance Grey(uint32_t blockSize = 64)
{
    FakeDVIDServer::Instance instance;
    instance.blockSize = blockSize;
    return instance;
}

std::string InfoWithBlockSize(const std::string& sizes)
{
    // The text goes between the brackets unchanged, so a row can supply too few, negative or
    // unequal numbers.
    return "{\"Base\": {\"TypeName\": \"uint8blk\"}, \"Extended\": {\"BlockSize\": [" + sizes + "]}}";
}

// Bundles a node with a record of the pauses it asks for. The pause function holds a pointer to
// this object, so a `Service` must stay where it was built and not be copied or moved.
struct Service {
    explicit Service(FakeDVIDServer& server, libdvid::DVIDLimits limits = QuickLimits())
        : node(server.Base(), server.Uuid(), "anonymous", "lumivox", limits)
    {
        // Replaces the waiting between retries; without it the busy server case would really wait
        // for minutes.
        node.set_pause_function([this](unsigned seconds) { pauses.push_back(seconds); });
    }
    DVIDNodeService node;
    std::vector<unsigned> pauses;
};


std::string Target(FakeDVIDServer& server, size_t fromEnd = 0)
{
    // `fromEnd` counts back from the latest request, which is 0. When there are too few requests
    // the empty string makes the comparison fail instead of indexing outside the list.
    const std::vector<std::string> targets = server.Targets();
    return targets.size() > fromEnd ? targets[targets.size() - 1 - fromEnd] : "";
}

} // namespace

TEST(DVIDNodeService, ConstructionChecksTheNode)
{
    FakeDVIDServer server;
    {
        Service service(server);
        // The request was made by the constructor itself; no method has been called yet.
        EXPECT_EQ(Target(server), "/api/repo/" + server.Uuid() + "/info?u=anonymous&app=lumivox");
    }
    // An unknown node must make the constructor throw, so that no service object exists for a node
    // the server does not have.
    try {
        DVIDNodeService unknown(server.Base(), "ffff", "anonymous", "lumivox", QuickLimits());
        FAIL() << "no exception";
    } catch (const DVIDException& error) {
        EXPECT_EQ(error.get_status(), 404);
        EXPECT_EQ(std::string(error.what()).rfind("DVID Error (404): DVIDException for /repo/ffff/info", 0), 0u)
            << error.what();
    }
    // A UUID from a project's database cannot leave its path segment.
    EXPECT_THROW(DVIDNodeService(server.Base(), "../../x?y=", "anonymous", "lumivox", QuickLimits()), DVIDException);
    // Escaped, the slashes become %2F and the question mark %3F, so the value stays one segment
    // and cannot climb out of /repo/ or start a query. The request does reach the server:
    // escaping, not a refusal on the client side, keeps the path in place.
    EXPECT_EQ(Target(server).rfind("/api/repo/..%2F..%2Fx%3Fy%3D/info?u=", 0), 0u) << Target(server);
}

TEST(DVIDNodeService, NodeRequestsFormTheirPaths)
{
    FakeDVIDServer server;
    server.AddInstance("grey", Grey());
    Service service(server);
    const std::string node = "/api/node/" + server.Uuid();
    // Given without a leading slash, which the service puts in; the next calls give one, and it is
    // not doubled.
    service.node.node_request("grey/info", nullptr, HttpMethod::GET, false);
    EXPECT_EQ(Target(server), node + "/grey/info?u=anonymous&app=lumivox");

    server.Web().Route("GET", node + "/grey/raw", FakeWebService::Reply::Text(FakeDVIDServer::Lz4("decompressed")));
    // The final true asks for LZ4 and unpacks the answer. The compression parameter follows an
    // existing query with "&", and starts one with "?" in the call after this.
    EXPECT_EQ(service.node.node_request("/grey/raw?a=1", nullptr, HttpMethod::GET, true)->get_data(), "decompressed");
    EXPECT_EQ(Target(server), node + "/grey/raw?a=1&compression=lz4&u=anonymous&app=lumivox");
    service.node.node_request("/grey/raw", nullptr, HttpMethod::GET, true);
    EXPECT_EQ(Target(server), node + "/grey/raw?compression=lz4&u=anonymous&app=lumivox");

    // Status 206 must count as success. The reply is empty, so it also shows that an answer
    // without bytes is accepted although it is no LZ4 data.
    server.Web().Route("POST", node + "/grey/raw", FakeWebService::Reply::Text("", 206));
    service.node.node_request("/grey/raw", libdvid::BinaryData::create_binary_data(std::string(1000, 'z')),
                              HttpMethod::POST, true);
    // For a POST the same flag compresses the outgoing body; the caller hands over plain bytes.
    EXPECT_EQ(server.Web().Requests().back().body, FakeDVIDServer::Lz4(std::string(1000, 'z')));

    EXPECT_EQ(ErrorOf([&] { service.node.node_request("/missing", nullptr, HttpMethod::GET, false); }),
              "DVID Error (404): DVIDException for /node/" + server.Uuid() +
                  "/missing?u=anonymous&app=lumivox\n\nnot found");
}

TEST(DVIDNodeService, BlockSizeIsReadOnceAndBounded)
{
    FakeDVIDServer server;
    // An edge of 32, so that the result below cannot come from an assumed 64.
    server.AddInstance("grey", Grey(32));
    struct Row {
        const char* name;
        std::string info;
        const char* error;
    };
    // The checks come in steps: the text must parse, BlockSize must hold three suitable numbers,
    // these must be equal, and the value must lie in 1 to 512. A negative size already fails the
    // second step, so it gets the same message as a missing one. The row names double as instance
    // names in the URL.
    const Row rows[] = {
        {"unequal", InfoWithBlockSize("32, 32, 16"), "Instance does not have a block size with equal dimensions"},
        {"zero", InfoWithBlockSize("0, 0, 0"), "Invalid block size: 0 (must be 1 to 512)"},
        {"huge", InfoWithBlockSize("4096, 4096, 4096"), "Invalid block size: 4096 (must be 1 to 512)"},
        {"two-numbers", InfoWithBlockSize("64, 64"), "Instance does not contain blocksize information"},
        {"negative", InfoWithBlockSize("-64, -64, -64"), "Instance does not contain blocksize information"},
        {"no-Extended", "{\"Base\": {}}", "Instance does not contain blocksize information"},
        {"null-BlockSize", "{\"Extended\": {\"BlockSize\": null}}", "Instance does not contain blocksize information"},
        {"not-JSON", "{\"Extended\": ", "Could not decode JSON"},
        // Nested past the parser's stack: refused, not thrown out of the reader.
        {"deep", std::string(5000, '['), "Could not decode JSON"},
    };
    // Each row gets an instance of its own, because a service remembers a block size per instance.
    for (const Row& row : rows) {
        FakeDVIDServer::Instance instance = Grey();
        instance.info = row.info;
        server.AddInstance(row.name, instance);
    }
    Service service(server);
    for (const Row& row : rows)
        EXPECT_EQ(ErrorOf([&] { service.node.read_block_size(row.name); }), row.error) << row.name;

    // Two reads may cost only one request; the second is answered from what the service kept.
    const size_t before = server.Web().RequestCount();
    EXPECT_EQ(service.node.read_block_size("grey"), 32u);
    EXPECT_EQ(service.node.read_block_size("grey"), 32u);
    EXPECT_EQ(server.Web().RequestCount(), before + 1);
    // Returns the parsed JSON, not just the block size taken from it.
    EXPECT_EQ(service.node.read_instance_info("grey")["Base"]["TypeName"].asString(), "uint8blk");
}

TEST(DVIDNodeService, LabelBlocksOfABoxMatchTheVolume)
{
    FakeDVIDServer server;
    server.AddInstance("segmentation", Labels());
    Service service(server);
    // The box is 128 voxels wide in x and starts at 64, so it covers the blocks with grid x of 1
    // and 2 and a single block in y and z.
    const std::vector<DVIDEncodedBlock> blocks =
        service.node.fetch_label_blocks("segmentation", {128, 64, 64}, {64, 0, 0}, false);
    EXPECT_EQ(Target(server), "/api/node/" + server.Uuid() +
                                  "/segmentation/blocks/128_64_64/64_0_0?compression=lz4&scale=0&u=anonymous&app=lumivox");
    // Fatal on a mismatch, so that the loop below deals with exactly the two expected blocks.
    ASSERT_EQ(blocks.size(), 2u);
    for (size_t i = 0; i < blocks.size(); ++i) {
        const DVIDEncodedBlock& block = blocks[i];
        // Offsets are in voxels: 64 for the first block and 128 for the second.
        EXPECT_EQ(block.get_offset(), (std::array<int32_t, 3>{int32_t(64 + 64 * i), 0, 0}));
        EXPECT_EQ(block.get_compression(), BlockEncoding::LZ4);
        EXPECT_EQ(block.get_type_size(), 8u);
        // The generator takes grid coordinates, hence 1 + i and not the voxel offset. Comparing
        // with it shows that the blocks hold the right region as well as the right position.
        EXPECT_EQ(block.decode_payload()->get_data(),
                  FakeDVIDServer::LabelBlock(Labels(), int64_t(1 + i), 0, 0));
    }

    // Only the form of the request matters here, so the label instance will do. Grey blocks use
    // another path and JPEG, the final true adds throttle=on, and a negative offset keeps its
    // minus sign between the underscores.
    service.node.fetch_grey_blocks("segmentation", {64, 64, 64}, {0, 0, -64}, true);
    EXPECT_EQ(Target(server), "/api/node/" + server.Uuid() +
                                  "/segmentation/subvolblocks/64_64_64/0_0_-64?compression=jpeg&throttle=on&scale=0"
                                  "&u=anonymous&app=lumivox");
}

TEST(DVIDNodeService, BoxesAreCheckedBeforeAnyBlockRequest)
{
    FakeDVIDServer server;
    server.AddInstance("segmentation", Labels());
    Service service(server);
    struct Row {
        const char* name;
        std::vector<uint32_t> sizes;
        std::vector<int32_t> offset;
        const char* error;
    };
    // With blocks of 64, an offset of 32 starts inside a block and a size of 96 is one and a half
    // blocks. The first two rows have the wrong number of dimensions, which has to be noticed
    // before a third value is read.
    const Row rows[] = {
        {"two offsets", {64, 64, 64}, {0, 0}, "Did not correctly specify 3D volume"},
        {"four sizes", {64, 64, 64, 64}, {0, 0, 0}, "Did not correctly specify 3D volume"},
        {"offset 32", {64, 64, 64}, {32, 0, 0}, "Label block GET error: Not block aligned"},
        {"size 96", {64, 96, 64}, {0, 0, 0}, "Label block GET error: Region is not a multiple of block size"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(ErrorOf([&] { service.node.fetch_label_blocks("segmentation", row.sizes, row.offset, false); }),
                  row.error)
            << row.name;
    // Looks through the whole history, since a single block request sent before its check would
    // already break the rule.
    for (const std::string& target : server.Targets())
        EXPECT_EQ(target.find("/blocks/"), std::string::npos) << target;
    // Four refused calls cost one block size read at most, because the size is kept after the
    // first.
    EXPECT_EQ(server.Web().RequestCount(), 2u) << "the node check and one block size";
}

TEST(DVIDNodeService, ListedBlocksFormTheirQueries)
{
    FakeDVIDServer server;
    server.AddInstance("grey", Grey());
    server.AddInstance("segmentation", Labels());
    Service service(server);
    const std::string node = "/api/node/" + server.Uuid();
    struct Row {
        const char* instance;
        bool grey;
        int scale;
        bool uncompressed;
        const char* query;
        BlockEncoding encoding;
    };
    // A scale of 0 adds no parameter here, unlike the box requests, which send scale=0. Grey
    // blocks come as JPEG unless uncompressed ones are asked for, and label blocks as gzip. The
    // encoding is expected to follow from the request.
    const Row rows[] = {
        {"grey", true, 2, true, "/grey/specificblocks?blocks=1,2,3,4,5,6&scale=2&compression=uncompressed",
         BlockEncoding::RAW},
        {"grey", true, 0, false, "/grey/specificblocks?blocks=1,2,3,4,5,6", BlockEncoding::JPEG},
        {"segmentation", false, 1, false, "/segmentation/specificblocks?blocks=1,2,3,4,5,6&scale=1",
         BlockEncoding::GZIP_LABELS},
    };
    for (const Row& row : rows) {
        std::vector<DVIDEncodedBlock> blocks;
        // The list is flat, x, y, z for each block in block units: here the blocks (1, 2, 3) and
        // (4, 5, 6).
        service.node.fetch_listed_blocks(row.instance, {1, 2, 3, 4, 5, 6}, row.grey, blocks, row.scale,
                                         row.uncompressed);
        EXPECT_EQ(Target(server), node + row.query + "&u=anonymous&app=lumivox");
        ASSERT_EQ(blocks.size(), 2u) << row.query;
        // Grid position (4, 5, 6) times the edge of 64 gives the voxel offset (256, 320, 384).
        EXPECT_EQ(blocks[1].get_offset(), (std::array<int32_t, 3>{4 * 64, 5 * 64, 6 * 64}));
        EXPECT_EQ(blocks[1].get_compression(), row.encoding);
        const std::string expected = row.grey ? FakeDVIDServer::GreyBlock(Grey(), 4, 5, 6)
                                              : FakeDVIDServer::LabelBlock(Labels(), 4, 5, 6);
        const std::string decoded = blocks[1].decode_payload()->get_data();
        // Fatal on a mismatch, because the loop below reads both strings up to the length of the
        // first.
        ASSERT_EQ(decoded.size(), expected.size());
        if (row.encoding == BlockEncoding::JPEG) {
            // JPEG is lossy, so the largest difference is bounded at 8 grey levels instead of
            // asking for equality. The bytes go through uint8_t because char may be signed, which
            // would make 200 and 100 look like -56 and 100.
            int worst = 0;
            for (size_t i = 0; i < decoded.size(); ++i)
                worst = std::max(worst, std::abs(int(uint8_t(decoded[i])) - int(uint8_t(expected[i]))));
            EXPECT_LE(worst, 8);
        } else {
            EXPECT_EQ(decoded, expected);
        }
    }

    // Starts with one block, so that a call that cleared the list could be told from one that
    // appended nothing. Its null data is never decoded.
    std::vector<DVIDEncodedBlock> blocks(1, DVIDEncodedBlock(nullptr, {0, 0, 0}, 1, 1, BlockEncoding::RAW));
    EXPECT_EQ(ErrorOf([&] { service.node.fetch_listed_blocks("grey", {1, 2, 3, 4, 5, 6, 7}, true, blocks); }),
              "Did not specify a multiple of 3 block coords");
    // Counted after the refused call, so that only what the empty list itself causes is measured.
    const size_t before = server.Web().RequestCount();
    service.node.fetch_listed_blocks("grey", {}, true, blocks);
    EXPECT_EQ(blocks.size(), 1u) << "an empty list appends nothing";
    EXPECT_EQ(server.Web().RequestCount(), before) << "the block size is known already";

    // A prefetch names the blocks but hands nothing back, so the request is the only thing to
    // check.
    service.node.prefetch_listed_blocks("grey", {7, 8, 9});
    EXPECT_EQ(Target(server), node + "/grey/specificblocks?prefetch=on&blocks=7,8,9&u=anonymous&app=lumivox");
    EXPECT_EQ(ErrorOf([&] { service.node.prefetch_listed_blocks("grey", {7, 8}); }),
              "Did not specify a multiple of 3 block coords");
    const size_t afterPrefetch = server.Web().RequestCount();
    // An empty list sends nothing, which the unchanged request count shows.
    service.node.prefetch_listed_blocks("grey", {});
    EXPECT_EQ(server.Web().RequestCount(), afterPrefetch);
}

TEST(DVIDNodeService, BusyServerIsAskedAgainAfterGrowingPauses)
{
    FakeDVIDServer server;
    server.AddInstance("segmentation", Labels());
    Service service(server);
    // A fixed seed makes the random pauses the same on every run; the bounds below do not depend
    // on which seed it is.
    service.node.set_random_seed(7);
    const FakeWebService::Reply busy = FakeWebService::Reply::Text("busy", 503);
    // Three busy answers and then the normal one, so the call succeeds after three pauses and the
    // caller sees no error.
    server.Script({busy, busy, busy});
    const auto blocks = service.node.fetch_label_blocks("segmentation", {64, 64, 64}, {0, 0, 0}, false);
    EXPECT_EQ(blocks.size(), 1u);
    ASSERT_EQ(service.pauses.size(), 3u);
    // Each pause is drawn below a bound that doubles from 20. Only the upper bounds are checked,
    // as a drawn pause may be short.
    EXPECT_LT(service.pauses[0], 20u);
    EXPECT_LT(service.pauses[1], 40u);
    EXPECT_LT(service.pauses[2], 80u);

    // Pauses of the first call must not be counted with those of the second.
    service.pauses.clear();
    // More busy replies than the service has patience for, so the call ends by giving up and not
    // because the server recovers.
    server.Script(std::vector<FakeWebService::Reply>(20, busy));
    try {
        service.node.fetch_label_blocks("segmentation", {64, 64, 64}, {0, 0, 0}, false);
        FAIL() << "no exception";
    } catch (const DVIDException& error) {
        // After the last attempt the server's own status comes through, in the same wording as an
        // HTTP error that is not retried.
        EXPECT_EQ(error.get_status(), 503);
        EXPECT_EQ(std::string(error.what()).rfind("DVID Error (503): DVIDException for /node/", 0), 0u);
    }
    EXPECT_EQ(service.pauses.size(), 6u);
    // The growth starts again at 20 for each call: the second call does not carry on from the 80
    // reached by the first.
    const unsigned bounds[] = {20, 40, 80, 160, 320, 640};
    for (size_t i = 0; i < service.pauses.size(); ++i)
        EXPECT_LT(service.pauses[i], bounds[i]);
}

TEST(DVIDNodeService, InterruptEndsAPauseAndEveryLaterRequest)
{
    FakeDVIDServer server;
    server.AddInstance("segmentation", Labels());
    // Built without `Service`, whose pause function would return at once and leave nothing to
    // interrupt.
    DVIDNodeService node(server.Base(), server.Uuid(), "anonymous", "lumivox", QuickLimits());
    node.set_random_seed(1);
    server.Script(std::vector<FakeWebService::Reply>(20, FakeWebService::Reply::Text("busy", 503)));
    // The pauses are real here: at least one is long enough to be cut short.
    std::thread closer([&] {
        // Lets the exchange with the busy server get under way and then a little longer, so that
        // the interrupt comes from another thread while the call is retrying.
        server.Web().WaitForRequests(3, 5000);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        node.interrupt();
    });
    const auto start = std::chrono::steady_clock::now();
    // Stays empty when nothing is raised, and then the search for the error name fails.
    std::string error;
    try {
        node.fetch_label_blocks("segmentation", {64, 64, 64}, {0, 0, 0}, false);
    } catch (const DVIDException& raised) {
        error = raised.what();
    }
    // The thread uses `node` and `server` by reference, so it must have ended before either goes
    // out of scope.
    closer.join();
    EXPECT_NE(error.find("(CURLE_ABORTED_BY_CALLBACK)"), std::string::npos) << error;
    // Left alone, the pauses could add up to many minutes, so ending within 10 seconds shows that
    // one was cut short.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    // The interrupt is not used up by the call it ended; a new call on the same node fails too.
    EXPECT_THROW(node.read_instance_info("segmentation"), DVIDException);
}

TEST(DVIDNodeService, FaultsOfTheServerEndInErrors)
{
    FakeDVIDServer server;
    server.AddInstance("grey", Grey());
    server.AddInstance("segmentation", Labels());
    libdvid::DVIDLimits limits = QuickLimits();
    // One MiB, which the body of 2 MiB in the table exceeds.
    limits.body_limit_bytes = 1 << 20;
    Service service(server, limits);
    const std::string blockOne(100, 'b');
    // A record header is 16 bytes: three 4-byte coordinates and a 4-byte length. The first 12 are
    // kept and the length is replaced, so it can disagree with the data that follows.
    const auto Header = [](int32_t count) { return FakeDVIDServer::Record(0, 0, 0, "").substr(0, 12) +
                                                   std::string(reinterpret_cast<const char*>(&count), 4); };
    std::string tinyJpeg = FakeDVIDServer::JpegGrey(std::string(16, 'a'), 4, 4, 90);
    const size_t frame = tinyJpeg.find("\xFF\xC0", 0, 2);
    // Keeps the 2-byte start marker, the 13 bytes of the frame header for one grey component, and
    // one byte of a next marker: 16 in total, with no image data.
    tinyJpeg = tinyJpeg.substr(0, 2) + tinyJpeg.substr(frame, 13) + "\xFF";
    // In the frame header, height is at bytes 5 and 6 and width at 7 and 8, high byte first; the 2
    // skips the start marker. 0xEA60 is 60,000, so 16 bytes claim an image of 3,600,000,000
    // pixels.
    tinyJpeg[2 + 5] = char(0xEA), tinyJpeg[2 + 6] = char(0x60), tinyJpeg[2 + 7] = char(0xEA), tinyJpeg[2 + 8] = char(0x60);
    ASSERT_EQ(tinyJpeg.size(), 16u);

    FakeWebService::Reply silent;
    silent.silent = true;
    struct Row {
        const char* name;
        std::optional<FakeWebService::Reply> reply;
        bool labels;
        const char* error;
    };
    // Lengths are tried below zero, at the largest 32-bit value, where adding the position could
    // wrap, and at 101 with only 100 bytes present. The cut header leaves 3 of 16 bytes after a
    // whole record. The coordinate row is valid as stored, but INT32_MAX times 64 no longer fits a
    // 32-bit voxel offset.
    const Row rows[] = {
        {"length -1", FakeWebService::Reply::Text(Header(-1)), false, "Malformed block records"},
        {"length 2^31-1", FakeWebService::Reply::Text(Header(INT32_MAX) + blockOne), false, "Malformed block records"},
        {"one byte past the body", FakeWebService::Reply::Text(Header(101) + blockOne), false,
         "Malformed block records"},
        {"header cut off", FakeWebService::Reply::Text(FakeDVIDServer::Record(0, 0, 0, "") + "123"), false,
         "Malformed block records"},
        {"coordinate beyond 32 bits", FakeWebService::Reply::Text(FakeDVIDServer::Record(INT32_MAX, 0, 0, "x")), false,
         "Malformed block records"},
        {"stall", silent, false, "(CURLE_OPERATION_TIMEDOUT)"},
        {"body over the limit", FakeWebService::Reply::Text(std::string(2 << 20, 'x')), false,
         "(CURLE_FILESIZE_EXCEEDED)"},
        {"16-byte JPEG of 60,000 x 60,000", FakeWebService::Reply::Text(FakeDVIDServer::Record(0, 0, 0, tinyJpeg)),
         false, "JPEG"},
    };
    for (const Row& row : rows) {
        server.Script({*row.reply});
        const std::string error = ErrorOf([&] {
            std::vector<DVIDEncodedBlock> blocks;
            service.node.fetch_listed_blocks(row.labels ? "segmentation" : "grey", {0, 0, 0}, !row.labels, blocks);
            // Decoding belongs in the same step, because a damaged payload can pass the fetch and
            // fail only when it is unpacked, as the cut gzip streams below do.
            for (const DVIDEncodedBlock& block : blocks)
                block.decode_payload();
        });
        // Only a part is searched for, since transport errors also name the URL.
        EXPECT_NE(error.find(row.error), std::string::npos) << row.name << ": " << error;
    }

    // A label block cut at every 97th byte of its gzip stream.
    const std::string gzip = FakeDVIDServer::Gzip(LumivoxTest::EncodeLabelBlock([] {
        std::vector<uint64_t> labels(64 * 64 * 64);
        // Turns the running index back into x, y and z with x fastest: 4161 = 4096 + 64 + 1 is
        // voxel (1, 1, 1).
        for (size_t i = 0; i < labels.size(); ++i)
            labels[i] = FakeDVIDServer::DefaultLabel(int64_t(i % 64), int64_t(i / 64 % 64), int64_t(i / 4096));
        return labels;
    }()));
    // Starts at length 0 and stops short of the whole stream, so no round decodes a complete
    // block.
    for (size_t length = 0; length < gzip.size(); length += 97) {
        server.Script({FakeWebService::Reply::Text(FakeDVIDServer::Record(0, 0, 0, gzip.substr(0, length)))});
        std::vector<DVIDEncodedBlock> blocks;
        // The record around the cut stream is intact, its length matching the shortened payload.
        // The fetch must therefore succeed, and the error must come from decoding.
        service.node.fetch_listed_blocks("segmentation", {0, 0, 0}, false, blocks);
        ASSERT_EQ(blocks.size(), 1u);
        EXPECT_THROW(blocks[0].decode_payload(), ErrMsg) << length;
    }
}

TEST(DVIDNodeService, BlockRecordsParseInTheOrderOfTheBody)
{
    // Three records of 19, 16 and 17 bytes, the middle one without data, so the parser has to find
    // each start from the length before it.
    const std::string body = FakeDVIDServer::Record(1, -2, 3, "abc") + FakeDVIDServer::Record(0, 0, 0, "") +
                             FakeDVIDServer::Record(4, 5, 6, "z");
    std::vector<DVIDEncodedBlock> blocks;
    libdvid::parse_block_records(body, 32, 1, BlockEncoding::RAW, blocks);
    ASSERT_EQ(blocks.size(), 3u);
    // Grid coordinates times the edge of 32, with the sign kept: (1, -2, 3) becomes (32, -64, 96).
    EXPECT_EQ(blocks[0].get_offset(), (std::array<int32_t, 3>{32, -64, 96}));
    EXPECT_EQ(blocks[0].get_data()->get_data(), "abc");
    // A record of length 0 still yields a block, with an empty container and not a null one.
    EXPECT_EQ(blocks[1].get_data()->length(), 0u);
    EXPECT_EQ(blocks[2].get_data()->get_data(), "z");
    // An empty body is a valid answer without records: it neither raises nor touches the blocks
    // already in the list.
    libdvid::parse_block_records("", 32, 1, BlockEncoding::RAW, blocks);
    EXPECT_EQ(blocks.size(), 3u);
    // Only the last record has lost its single data byte; the two before it are whole. They must
    // not be appended either, so a caller never has to sort out a partly filled list.
    EXPECT_THROW(libdvid::parse_block_records(body.substr(0, body.size() - 1), 32, 1, BlockEncoding::RAW, blocks),
                 ErrMsg);
    EXPECT_EQ(blocks.size(), 3u) << "nothing appended from a malformed body";
}
