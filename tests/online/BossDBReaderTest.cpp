// The BossDB reader against the fake BossDB service on the loopback: the
// addresses and headers of every request, how answers map onto the reader's
// fields, channel combination, the octant split, and what failures, damaged
// bodies and a silent service give. Requests run on the process's pool, as
// the application starts it.
#include "online/BossDBReader.h"
#include "online/ServiceAddresses.h"
#include "online/UrlRequestPool.h"

#include "foundation/ConfigManager.h"

#include "support/AssertCapture.h"
#include "support/FakeBossDBService.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using LumivoxTest::FakeBossDBService;
using LumivoxTest::FakeWebService;
using Reply = FakeWebService::Reply;
using namespace std::chrono_literals;

// Gives each test a fake service of its own and points the process-wide settings at it. The old
// settings are read in the initializer list, before the constructor body overwrites them, and the
// destructor puts them back, so a test may change them freely.
class BossDBReaderTest : public ::testing::Test {
public:
    // Once for the suite: the pool belongs to the process and all tests here share it, except
    // where a test hands the reader a pool of its own.
    static void SetUpTestSuite() { UrlRequestPool::StartForApplication(); }

    BossDBReaderTest()
        : m_savedBase(ConfigManager::GetStringVariable(Online::kBossDbApiAddressSetting)),
          m_savedToken(ConfigManager::GetStringVariable(Online::kBossDbTokenSetting)),
          m_savedAttempts(ConfigManager::GetIntVariable(Online::kBossDbCutoutAttemptsSetting)),
          m_savedRetry(ConfigManager::GetIntVariable(Online::kBossDbRetrySecondsSetting))
    {
        ConfigManager::SetStringVariable(Online::kBossDbApiAddressSetting, m_service.Base());
        ConfigManager::SetStringVariable(Online::kBossDbTokenSetting, m_service.Token());
        // Tests rely on these two values: five attempts unless they set another number, and a wait
        // of 5 seconds, seen below as 5000 ms.
        ConfigManager::SetIntVariable(Online::kBossDbCutoutAttemptsSetting, 5);
        ConfigManager::SetIntVariable(Online::kBossDbRetrySecondsSetting, 5);
        FakeBossDBService::Frame frame;
        frame.name = "frame3d";
        // The x axis starts at 10 on purpose: its extent is 1010 - 10 = 1000, which shows that the
        // total size is stop minus start and not the stop alone.
        frame.xStart = "10";
        frame.xStop = "1010";
        frame.yStart = "0";
        frame.yStop = "600";
        frame.zStart = "0";
        frame.zStop = "500";
        frame.xVoxelSize = "0.5";
        frame.yVoxelSize = "0.5";
        frame.zVoxelSize = "2";
        m_service.AddFrame(frame);
        // The third value of a channel is its base resolution, 0 here. The channel "deep" below
        // has 2, which then appears in its cut-out addresses.
        m_service.AddExperiment({"col", "exp", "frame3d",
                                 {{"ch0", "uint8", 0}, {"ch1", "uint8", 0}, {"ch2", "uint8", 0}, {"ch3", "uint8", 0}}});
        m_service.AddExperiment({"col", "wide", "frame3d", {{"deep", "uint16", 2}}});
    }
    ~BossDBReaderTest() override
    {
        ConfigManager::SetStringVariable(Online::kBossDbApiAddressSetting, m_savedBase);
        ConfigManager::SetStringVariable(Online::kBossDbTokenSetting, m_savedToken);
        ConfigManager::SetIntVariable(Online::kBossDbCutoutAttemptsSetting, m_savedAttempts);
        ConfigManager::SetIntVariable(Online::kBossDbRetrySecondsSetting, m_savedRetry);
    }

    // A reader opened on `channel` of col/exp (or `experiment`) whose waits
    // between attempts are recorded, not slept.
    std::shared_ptr<BossDBReader> Opened(const std::string& channel, const glm::ivec3& offset,
                                         const glm::ivec3& size, const std::string& experiment = "exp")
    {
        auto reader = std::make_shared<BossDBReader>();
        // Set before opening, so that no wait is ever really slept. The lambda holds the fixture's
        // pointer, so the reader must not outlive the test.
        reader->SetRetrySleep([this](std::chrono::milliseconds wait) {
            std::lock_guard lock(m_sleepMutex);
            m_sleeps.push_back(wait);
        });
        // The outcome is not checked here, since some tests open readers that must fail; they ask
        // GetOpenStatus themselves.
        reader->OpenExperiment("col", experiment, channel, offset, size);
        return reader;
    }

    // The path of every request the service has received so far, in the order it recorded them.
    std::vector<std::string> Targets() const
    {
        std::vector<std::string> targets;
        for (const FakeWebService::Received& request : m_service.Web().Requests())
            targets.push_back(request.target);
        return targets;
    }

    // Returns a copy taken under the lock, so that the caller can go through it while a reader
    // might still add waits.
    std::vector<std::chrono::milliseconds> Sleeps()
    {
        std::lock_guard lock(m_sleepMutex);
        return m_sleeps;
    }

    std::string m_savedBase;
    std::string m_savedToken;
    int m_savedAttempts;
    int m_savedRetry;
    FakeBossDBService m_service;
    std::mutex m_sleepMutex;
    std::vector<std::chrono::milliseconds> m_sleeps; // guarded by m_sleepMutex
};

// The voxels of `raster` (rows padded) against the channels' generated
// regions at `origin` of the frame, interleaved.
::testing::AssertionResult HoldsRegion(const Raster& raster, const std::vector<std::string>& channels,
                                       int bytesPerComponent, const glm::ivec3& origin)
{
    const glm::ivec3 size = raster.GetSize();
    if (!raster.Valid())
        return ::testing::AssertionFailure() << "the raster is not valid";
    // The channel count must match before any voxel is compared, as the step from voxel to voxel
    // within a row is computed from it.
    if (Raster::GetChannelCount(raster.GetDataType()) != channels.size())
        return ::testing::AssertionFailure() << "the raster has " << Raster::GetChannelCount(raster.GetDataType())
                                             << " channels";
    // One generated region for each channel, in the order in which the raster should interleave
    // them. These are tightly packed, with x running fastest.
    std::vector<std::string> regions;
    for (const std::string& channel : channels)
        regions.push_back(
            FakeBossDBService::Region(channel, bytesPerComponent, origin.x, origin.y, origin.z, size.x, size.y, size.z));
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y) {
            // Rows are reached through the raster itself because of their padding; a fixed step of
            // width times voxel size would drift from the second row on.
            const uint8_t* row = raster.GetScanLinePtr(y, z);
            for (int x = 0; x < size.x; ++x)
                for (size_t c = 0; c < channels.size(); ++c) {
                    // In a region of 6 x 5 x 4 voxels, voxel (1, 2, 3) is number (3 * 5 + 2) * 6 +
                    // 1 = 103. The cast of z makes the whole product size_t.
                    const size_t at = ((size_t(z) * size.y + y) * size.x + x) * bytesPerComponent;
                    // Channels lie side by side: with three of them, channel 1 of x = 2 is
                    // component 2 * 3 + 1 = 7 of the row.
                    const uint8_t* voxel = row + (size_t(x) * channels.size() + c) * bytesPerComponent;
                    if (std::memcmp(voxel, regions[c].data() + at, size_t(bytesPerComponent)) != 0)
                        return ::testing::AssertionFailure() << "voxel (" << x << ", " << y << ", " << z
                                                             << ") of channel " << c << " differs";
                }
        }
    return ::testing::AssertionSuccess();
}

// An invalid raster is not zero. Tests that expect a zero block therefore fail if the reader
// returns no block at all.
bool IsZero(const Raster& raster)
{
    if (!raster.Valid())
        return false;
    for (uint64_t i = 0; i < raster.GetDataSize(); ++i)
        if (raster.GetData()[i] != 0)
            return false;
    return true;
}

TEST_F(BossDBReaderTest, EveryRequestGoesToItsAddressWithItsHeaders)
{
    // A call and the exact list of addresses it must request, in order. The call receives the
    // fixture because Opened is one of its members.
    struct Row {
        const char* name;
        std::function<void(BossDBReaderTest&)> call;
        std::vector<std::string> targets;
    };
    // Opening asks for the experiment, its coordinate frame, the channel list and then each
    // channel in turn. The single channels are asked for without a closing slash there, while
    // GetChannelBitDepth sends one. In the last row the slash and the blank of the name are
    // escaped, so the name cannot add a path part.
    const Row rows[] = {
        {"collections", [](BossDBReaderTest&) { BossDBReader().GetCollections(); }, {"/v1/collection/"}},
        {"experiments", [](BossDBReaderTest&) { BossDBReader().GetCollectionExperiments("col"); },
         {"/v1/collection/col/experiment/"}},
        {"channels", [](BossDBReaderTest&) { BossDBReader().GetCollectionExperimentsChannels("col", "exp"); },
         {"/v1/collection/col/experiment/exp/"}},
        {"bit depth", [](BossDBReaderTest&) { BossDBReader().GetChannelBitDepth("col", "exp", "ch1"); },
         {"/v1/collection/col/experiment/exp/channel/ch1/"}},
        {"opening",
         [](BossDBReaderTest& t) { t.Opened("ch0", glm::ivec3(0), glm::ivec3(8)); },
         {"/v1/collection/col/experiment/exp/", "/v1/coord/frame3d/", "/v1/collection/col/experiment/exp/channel/",
          "/v1/collection/col/experiment/exp/channel/ch0", "/v1/collection/col/experiment/exp/channel/ch1",
          "/v1/collection/col/experiment/exp/channel/ch2", "/v1/collection/col/experiment/exp/channel/ch3"}},
        {"a name is one path part", [](BossDBReaderTest&) { BossDBReader().GetCollectionExperiments("../a b"); },
         {"/v1/collection/..%2Fa%20b/experiment/"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The service keeps its requests from row to row, so only those after this count belong to
        // the current call.
        const size_t before = m_service.Web().RequestCount();
        row.call(*this);
        const std::vector<std::string> all = Targets();
        EXPECT_EQ(std::vector<std::string>(all.begin() + long(before), all.end()), row.targets);
    }

    // Cut-outs: the block moved into the region, frame 3 as 3:4, the
    // opened channel's base resolution.
    auto reader = Opened("deep", glm::ivec3(100, 200, 300), glm::ivec3(128, 128, 192), "wide");
    // The region's offset is added to the block's: z runs from 300 + 64 = 364 to 428, while x and
    // y start at 100 and 200. The frame's x start of 10 is not added.
    reader->ReadBlock(glm::ivec3(0, 0, 64), glm::ivec3(64), 3);
    // Asserted because back() on an empty list is undefined.
    ASSERT_FALSE(m_service.CutoutTargets().empty());
    EXPECT_EQ(m_service.CutoutTargets().back(), "/v1/cutout/col/wide/deep/2/100:164/200:264/364:428/3:4/");

    // This runs over all requests since the test began, the catalogue ones as well as the cut-out.
    for (const FakeWebService::Received& request : m_service.Web().Requests()) {
        SCOPED_TRACE(request.target);
        EXPECT_EQ(request.method, "GET");
        // Compared as a list, so a header sent twice fails as much as a missing one.
        EXPECT_EQ(request.HeaderValues("Authorization"), std::vector<std::string>{"Token testtoken"});
        const bool cutout = request.target.rfind("/v1/cutout/", 0) == 0;
        // Works in both directions: a cut-out must ask for blosc, and any other request must not.
        EXPECT_EQ(request.HeaderValues("Accept") == std::vector<std::string>{"application/blosc"}, cutout);
    }
}

TEST_F(BossDBReaderTest, CatalogueAnswersBecomeLists)
{
    // A second collection, whose experiment has no channels. "col" already has two experiments and
    // must still be listed once.
    m_service.AddExperiment({"other", "e2", "frame3d", {}});
    BossDBReader reader;
    EXPECT_EQ(reader.GetCollections(), (std::vector<std::string>{"col", "other"}));
    EXPECT_EQ(reader.GetCollectionExperiments("col"), (std::vector<std::string>{"exp", "wide"}));
    EXPECT_EQ(reader.GetCollectionExperimentsChannels("col", "exp"),
              (std::vector<std::string>{"ch0", "ch1", "ch2", "ch3"}));
    // No such member, or not an array: an empty list.
    m_service.Web().Route("GET", "/v1/collection/", Reply::Json(R"({"collection": ["x"]})"));
    EXPECT_TRUE(reader.GetCollections().empty());
    m_service.Web().Route("GET", "/v1/collection/", Reply::Json(R"({"collections": {"a": 1}})"));
    EXPECT_TRUE(reader.GetCollections().empty());
    m_service.Web().Route("GET", "/v1/collection/", Reply::Json(R"(["a", "b"])"));
    EXPECT_TRUE(reader.GetCollections().empty());

    struct Depth {
        const char* datatype;
        int32_t bits;
    };
    // The bit depth ignores letter case, so "UINT16" gives 16, whereas opening a channel of that
    // spelling fails. Types that are not unsigned integers, and an empty one, give 0.
    const Depth depths[] = {{"uint8", 8}, {"uint16", 16}, {"UINT16", 16}, {"Uint32", 32},
                            {"uint64", 64}, {"float32", 0}, {"", 0}};
    for (const Depth& depth : depths) {
        SCOPED_TRACE(depth.datatype);
        // Only the answer for this one channel is replaced in each round; the collection and the
        // experiment stay as the fixture made them.
        m_service.Web().Route("GET", "/v1/collection/col/experiment/exp/channel/ch0/",
                              Reply::Json(std::string(R"({"datatype": ")") + depth.datatype + "\"}"));
        EXPECT_EQ(reader.GetChannelBitDepth("col", "exp", "ch0"), depth.bits);
    }
}

TEST_F(BossDBReaderTest, OpeningMapsTheAnswers)
{
    // A reader never opened.
    {
        // The getters must be usable before any opening: they give defaults and a failed status
        // rather than fail.
        BossDBReader reader;
        EXPECT_EQ(reader.GetDataType(), ProjectIO::UINT8);
        EXPECT_EQ(reader.GetChannelsCount(), ProjectIO::SingleChannel);
        EXPECT_EQ(reader.GetSize(), glm::ivec3(0));
        EXPECT_EQ(reader.GetTotalSize(), glm::ivec3(0));
        EXPECT_FALSE(reader.GetOpenStatus());
    }

    auto reader = Opened("ch1", glm::ivec3(1, 2, 3), glm::ivec3(4, 5, 6));
    EXPECT_TRUE(reader->GetOpenStatus()) << reader->GetOpenStatus().GetMessage();
    // GetSize is the region asked for, GetTotalSize the extent of the whole frame.
    EXPECT_EQ(reader->GetSize(), glm::ivec3(4, 5, 6));
    EXPECT_EQ(reader->GetTotalSize(), glm::ivec3(1000, 600, 500));
    EXPECT_EQ(reader->GetVoxelDimensions(), glm::vec3(0.5f, 0.5f, 2.0f));
    // The micro sign is the single byte B5, not its two-byte UTF-8 form. The escape ends there
    // because m is not a hexadecimal digit.
    EXPECT_EQ(reader->GetVoxelUnit(), "\xB5m");
    EXPECT_EQ(reader->GetChannelNames(), (std::vector<std::string>{"ch0", "ch1", "ch2", "ch3"}));
    EXPECT_EQ(reader->GetFrameCount(), 1);
    EXPECT_EQ(reader->GetResolutionLayersCount(), 1);
    EXPECT_TRUE(reader->HasSupportOfArbitraryReads());

    // Units and voxel sizes.
    struct Frame {
        const char* name;
        const char* unit;
        const char* xSize;
        const char* expectedUnit;
        float expectedX;
        bool warns;
    };
    // The three common units are shortened and any other is passed on unchanged. A size that is
    // zero, negative, not a number in JSON or too large becomes 1 with a warning; 1e300 fits a
    // double but not a float, whose largest value is about 3.4e38.
    const Frame frames[] = {
        {"nanometres", "\"nanometers\"", "4.0", "nm", 4.0f, false},
        {"millimetres", "\"millimeters\"", "0.25", "mm", 0.25f, false},
        {"centimetres", "\"centimeters\"", "3", "cm", 3.0f, false},
        {"another unit", "\"parsecs\"", "1e-3", "parsecs", 1e-3f, false},
        {"no unit", "null", "2", "", 2.0f, false},
        {"zero size", "\"nanometers\"", "0", "nm", 1.0f, true},
        {"negative size", "\"nanometers\"", "-2", "nm", 1.0f, true},
        {"size as text", "\"nanometers\"", "\"0.5\"", "nm", 1.0f, true},
        {"size past float", "\"nanometers\"", "1e300", "nm", 1.0f, true},
    };
    for (const Frame& row : frames) {
        SCOPED_TRACE(row.name);
        FakeBossDBService::Frame frame;
        frame.name = "f";
        frame.voxelUnit = row.unit;
        frame.xVoxelSize = row.xSize;
        m_service.AddFrame(frame);
        m_service.AddExperiment({"col", "units", "f", {{"c", "uint8", 0}}});
        // A fresh capture for each row, so that a warning from the row before cannot satisfy or
        // spoil this one.
        LumivoxTest::LogCapture log;
        auto opened = Opened("c", glm::ivec3(0), glm::ivec3(1), "units");
        EXPECT_EQ(opened->GetVoxelUnit(), row.expectedUnit);
        EXPECT_EQ(opened->GetVoxelDimensions().x, row.expectedX);
        // Equality with the flag also catches a warning given for a good size.
        EXPECT_EQ(log.Contains("x_voxel_size"), row.warns) << log.Text();
    }
}

TEST_F(BossDBReaderTest, UsableChannelsAndTheirTypes)
{
    struct Row {
        const char* name;
        std::vector<FakeBossDBService::Channel> channels;
        const char* opened;
        std::vector<std::string> names;
        ProjectIO::DataType type;
        bool usable;
        const char* logged;
    };
    // Channels of uint64 are left out of the names, so the first row lists only "b". A type in
    // upper case keeps its channel listed, yet that channel cannot be opened, and the data type
    // stays at the default UINT8. The same holds when the opened channel is not in the experiment.
    const Row rows[] = {
        {"uint64 first, uint16 second", {{"a", "uint64", 0}, {"b", "uint16", 0}}, "b", {"b"}, ProjectIO::UINT16,
         true, ""},
        {"upper-case type is not taken", {{"a", "UINT16", 0}}, "a", {"a"}, ProjectIO::UINT8, false, ""},
        {"uint32", {{"a", "uint32", 0}}, "a", {"a"}, ProjectIO::UINT32, true, ""},
        {"the opened channel's type", {{"a", "uint8", 0}, {"b", "uint16", 0}}, "b", {"a", "b"}, ProjectIO::UINT16,
         true, ""},
        {"all uint64", {{"a", "uint64", 0}, {"b", "uint64", 0}}, "a", {}, ProjectIO::UINT8, false,
         "has no channel of 8, 16 or 32 bits"},
        {"no channels", {}, "a", {}, ProjectIO::UINT8, false, "Experiment has no channels"},
        {"a channel the experiment lacks", {{"a", "uint8", 0}}, "zz", {"a"}, ProjectIO::UINT8, false, ""},
    };
    int experiment = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets an experiment name of its own, e0, e1 and so on, so no row sees the
        // channels of another.
        const std::string name = "e" + std::to_string(experiment++);
        m_service.AddExperiment({"col", name, "frame3d", row.channels});
        LumivoxTest::LogCapture log;
        auto reader = Opened(row.opened, glm::ivec3(0), glm::ivec3(8), name);
        EXPECT_EQ(reader->GetChannelNames(), row.names);
        EXPECT_EQ(reader->GetDataType(), row.type);
        // The status is converted by hand because the comparison needs a plain bool.
        EXPECT_EQ(bool(reader->GetOpenStatus()), row.usable) << reader->GetOpenStatus().GetMessage();
        EXPECT_TRUE(log.Contains(row.logged)) << log.Text();
        // The provider must reach the same verdict as the reader's open status for the same
        // arguments.
        EXPECT_EQ(GetBossDBDataProvider("col", name, row.opened, glm::ivec3(0), glm::ivec3(8)).Valid(), row.usable);
    }

    // A second opening replaces the first one's channels.
    auto reader = Opened("ch0", glm::ivec3(0), glm::ivec3(8));
    // Opening again must not add to the earlier list: after ch0 to ch3 only "deep" is left, and
    // the type follows from UINT8 to UINT16.
    reader->OpenExperiment("col", "wide", "deep", glm::ivec3(0), glm::ivec3(8));
    EXPECT_EQ(reader->GetChannelNames(), std::vector<std::string>{"deep"});
    EXPECT_EQ(reader->GetDataType(), ProjectIO::UINT16);
}

TEST_F(BossDBReaderTest, TheProviderWantsAValidFrameAndARegionInsideIt)
{
    struct Row {
        const char* name;
        const char* xStart;
        const char* xStop;
        glm::ivec3 offset;
        glm::ivec3 size;
        bool valid;
        glm::ivec3 total;
    };
    // The total tells the two kinds of refusal apart: a region that does not fit leaves the
    // frame's extent in place, while a frame with unusable bounds gives 0 on all axes. The second
    // row fails because 1 + 100 = 101 passes 100. The bounds of the sixth row are 4294967296
    // apart, more than an int32 holds. Fractional bounds 0.5 and 100.9 still give an extent of
    // 100.
    const Row rows[] = {
        {"inside", "0", "100", glm::ivec3(0), glm::ivec3(100, 256, 64), true, glm::ivec3(100, 256, 64)},
        {"one voxel past x", "0", "100", glm::ivec3(1, 0, 0), glm::ivec3(100, 8, 8), false, glm::ivec3(100, 256, 64)},
        {"an empty region", "0", "100", glm::ivec3(0), glm::ivec3(0, 8, 8), false, glm::ivec3(100, 256, 64)},
        {"a negative offset", "0", "100", glm::ivec3(-1, 0, 0), glm::ivec3(8), false, glm::ivec3(100, 256, 64)},
        {"stops below starts", "100", "50", glm::ivec3(0), glm::ivec3(1), false, glm::ivec3(0)},
        {"extent past int32", "-2147483648", "2147483648", glm::ivec3(0), glm::ivec3(1), false, glm::ivec3(0)},
        {"a start that is text", "\"0\"", "100", glm::ivec3(0), glm::ivec3(1), false, glm::ivec3(0)},
        {"a fractional bound", "0.5", "100.9", glm::ivec3(0), glm::ivec3(1), true, glm::ivec3(100, 256, 64)},
    };
    int experiment = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string name = "p" + std::to_string(experiment++);
        // Only x is set; y and z keep the defaults of the fake frame, which the totals show as 256
        // and 64.
        FakeBossDBService::Frame frame;
        frame.name = name + "frame";
        frame.xStart = row.xStart;
        frame.xStop = row.xStop;
        m_service.AddFrame(frame);
        m_service.AddExperiment({"col", name, frame.name, {{"c", "uint8", 0}}});
        SB::Status why;
        const DataProvider provider = GetBossDBDataProvider("col", name, "c", row.offset, row.size, &why);
        EXPECT_EQ(provider.Valid(), row.valid) << why.GetMessage();
        // The reader is opened separately because the provider, when it is refused, cannot tell
        // the total size.
        EXPECT_EQ(Opened("c", row.offset, row.size, name)->GetTotalSize(), row.total);
        // Compared as std::string, since == on two char pointers would compare addresses and not
        // the text.
        if (std::string(row.name) == "one voxel past x")
            EXPECT_EQ(why.GetMessage(), "the region 1,0,0:100,8,8 does not lie inside the experiment col/" + name +
                                            " of 100 x 256 x 64 voxels");
    }
}

TEST_F(BossDBReaderTest, IncludedChannelsAreCombinedInListOrder)
{
    auto reader = Opened("ch0", glm::ivec3(5, 6, 7), glm::ivec3(64, 64, 32));
    const glm::ivec3 offset(3, 2, 1);
    const glm::ivec3 size(6, 5, 4); // rows of 6, 12, 18 and 24 bytes: padded and not
    struct Row {
        std::vector<int32_t> included;
        std::vector<std::string> channels;
    };
    // An empty list means the opened channel alone. Otherwise the numbers are indices into the
    // channel names, and their order is the order of interleaving, so {1, 0} puts ch1 first.
    const Row rows[] = {
        {{}, {"ch0"}},
        {{2}, {"ch2"}},
        {{1, 0}, {"ch1", "ch0"}},
        {{0, 3, 1}, {"ch0", "ch3", "ch1"}},
        {{3, 2, 1, 0}, {"ch3", "ch2", "ch1", "ch0"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.channels.size());
        // The same reader serves all rows, so each call must replace the previous selection, not
        // add to it.
        reader->SetIncludedChannels(row.included);
        EXPECT_EQ(int(reader->GetChannelsCount()), int(row.channels.size()));
        const Raster block = reader->ReadBlock(offset, size, 0);
        EXPECT_EQ(block.GetSize(), size);
        // The expected origin is the block's offset plus the region's: (3, 2, 1) + (5, 6, 7) = (8,
        // 8, 8).
        EXPECT_TRUE(HoldsRegion(block, row.channels, 1, offset + glm::ivec3(5, 6, 7)));
    }

    // Six indices: four channels reported, nothing combined or requested.
    reader->SetIncludedChannels({0, 1, 2, 3, 0, 1});
    EXPECT_EQ(reader->GetChannelsCount(), ProjectIO::FourChannels);
    const size_t before = m_service.CutoutTargets().size();
    // Here the result is an invalid raster, unlike the zero block that a failed cut-out gives.
    EXPECT_FALSE(reader->ReadBlock(offset, size, 0).Valid());
    EXPECT_EQ(m_service.CutoutTargets().size(), before);

    // A copy keeps the included channels.
    reader->SetIncludedChannels({1, 2});
    // Reading through the copy shows that it took over the opened experiment and region as well,
    // not just the list of indices.
    BossDBReader copy(*reader);
    EXPECT_EQ(copy.GetIncludedChannels(), (std::vector<int32_t>{1, 2}));
    EXPECT_TRUE(HoldsRegion(copy.ReadBlock(offset, size, 0), {"ch1", "ch2"}, 1, offset + glm::ivec3(5, 6, 7)));
    // Assignment is checked apart from copying, on a reader that was never opened.
    BossDBReader assigned;
    assigned = copy;
    EXPECT_EQ(assigned.GetChannelNames(), copy.GetChannelNames());
    EXPECT_EQ(int(assigned.GetChannelsCount()), 2);
}

TEST_F(BossDBReaderTest, ABlockReachingPastTheRegionIsZeroOutsideIt)
{
    auto reader = Opened("deep", glm::ivec3(10, 20, 30), glm::ivec3(40, 40, 40), "wide");
    // The block covers 32 to 48 on each axis of a region that ends at 40, so only its first 8
    // voxels on each axis lie inside.
    const Raster block = reader->ReadBlock(glm::ivec3(32, 32, 32), glm::ivec3(16), 0);
    ASSERT_TRUE(block.Valid());
    // Only the inside part is requested: x from 10 + 32 = 42 to 10 + 40 = 50, not to 58.
    EXPECT_EQ(m_service.CutoutTargets().back(), "/v1/cutout/col/wide/deep/2/42:50/52:60/62:70/0:1/");
    EXPECT_TRUE(HoldsRegion(block.Crop(glm::ivec3(0), glm::ivec3(8)), {"deep"}, 2, glm::ivec3(42, 52, 62)));
    Raster outside = block;
    // With the inside corner cleared, whatever is left non-zero must lie outside the region.
    outside.Clear(glm::ivec3(0), glm::ivec3(8));
    EXPECT_TRUE(IsZero(outside));
}

TEST_F(BossDBReaderTest, ARefusedCutOutIsAssembledFromOctants)
{
    struct Row {
        const char* name;
        glm::ivec3 size;
        uint64_t limit;
        size_t requests;
    };
    // Each limit is in voxels and may be reached exactly. A block of 16 cubed has 4096, over 2048,
    // but its octants have 512. For 5 x 3 x 7 the largest part is 3 x 2 x 4 = 24, just allowed. An
    // axis of one voxel is not halved, so the flat block gives four parts of 3 x 3. In the last
    // row the octants of 512 are over 256 too, and each splits again into eight of 64.
    const Row rows[] = {
        {"one refusal", glm::ivec3(16), 16 * 16 * 8, 1 + 8},
        {"odd extents", glm::ivec3(5, 3, 7), 3 * 2 * 4, 1 + 8},
        {"a flat block", glm::ivec3(6, 6, 1), 9, 1 + 4},
        {"two levels", glm::ivec3(16), 8 * 8 * 4, 1 + 8 + 64},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        m_service.SetMaxCutoutVoxels(row.limit);
        auto reader = Opened("deep", glm::ivec3(1, 2, 3), glm::ivec3(64), "wide");
        const size_t before = m_service.CutoutTargets().size();
        LumivoxTest::LogCapture log;
        const Raster block = reader->ReadBlock(glm::ivec3(4, 5, 6), row.size, 0);
        // The origin is the sum of both offsets, (1, 2, 3) + (4, 5, 6). Parts put in the wrong
        // place would show here as differing voxels.
        EXPECT_TRUE(HoldsRegion(block, {"deep"}, 2, glm::ivec3(5, 7, 9)));
        EXPECT_EQ(m_service.CutoutTargets().size() - before, row.requests);
        // A refusal for size is an answer and not a failure: it leads to a split at once, with no
        // retry and no wait.
        EXPECT_FALSE(log.Contains("retrying")) << log.Text();
        EXPECT_TRUE(Sleeps().empty());
    }
}

TEST_F(BossDBReaderTest, AFailedCutOutIsTriedAgain)
{
    int answered = 0;
    // A hook may answer in place of the service; nullopt lets the service answer as usual. So the
    // first cut-out gets status 503 and the second the real voxels.
    m_service.SetCutoutHook([&answered](const FakeBossDBService::Cutout&) -> std::optional<Reply> {
        if (answered++ == 0)
            return Reply::Text("busy", 503);
        return std::nullopt;
    });
    auto reader = Opened("ch0", glm::ivec3(0), glm::ivec3(64));
    LumivoxTest::LogCapture log;
    const Raster block = reader->ReadBlock(glm::ivec3(0), glm::ivec3(8), 0);
    EXPECT_TRUE(HoldsRegion(block, {"ch0"}, 1, glm::ivec3(0)));
    // One failed request and one good one: the retry repeats the whole block and does not split
    // it.
    EXPECT_EQ(m_service.CutoutTargets().size(), 2u);
    EXPECT_TRUE(log.Contains(m_service.Base() + "/cutout/col/")) << log.Text();
    EXPECT_TRUE(log.Contains("/0:1/: HTTP status 503")) << log.Text();
    EXPECT_TRUE(log.Contains("BossDB request failed; retrying...")) << log.Text();
    // Exactly one wait, of the 5 seconds set by the fixture, between the two attempts.
    EXPECT_EQ(Sleeps(), std::vector<std::chrono::milliseconds>{5000ms});
}

TEST_F(BossDBReaderTest, AFailedRequestLogsTheServersMessageOrTheFallback)
{
    struct Row {
        const char* name;
        Reply reply;
        const char* logged;
    };
    // The server's own message comes first when there is one, followed by status and address. An
    // empty message counts as none.
    const Row rows[] = {
        // The address with the status where the server says nothing more.
        {"no JSON body", Reply::Text("down", 502), "/v1/collection/: HTTP status 502"},
        {"an empty message", FakeBossDBService::Failure(404, 4004, ""), "/v1/collection/: HTTP status 404"},
        {"a message", FakeBossDBService::Failure(404, 4004, "Collection nope not found"),
         "Collection nope not found (HTTP status 404 from http://127.0.0.1:"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        m_service.Web().Route("GET", "/v1/collection/", row.reply);
        LumivoxTest::LogCapture log;
        // To the caller a failure looks like an empty catalogue; the reason is found only in the
        // log.
        EXPECT_TRUE(BossDBReader().GetCollections().empty());
        EXPECT_TRUE(log.Contains(row.logged)) << log.Text();
        EXPECT_TRUE(log.Contains("File:")) << log.Text();
    }

    // A refused token: no experiment, an empty provider that says why.
    ConfigManager::SetStringVariable(Online::kBossDbTokenSetting, "wrong");
    SB::Status why;
    EXPECT_FALSE(GetBossDBDataProvider("col", "exp", "ch0", glm::ivec3(0), glm::ivec3(8), &why).Valid());
    EXPECT_EQ(why.GetCode(), SB::Status::Code::Failed);
    EXPECT_NE(why.GetMessage().find("Invalid token"), std::string::npos) << why.GetMessage();
}

TEST_F(BossDBReaderTest, FaultsEndInAZeroBlockWithoutReadingPastABuffer)
{
    // The compressed bytes of an 8 x 8 x 8 block of one-byte voxels, 512 bytes when unpacked.
    // Several rows below damage it in different ways.
    const std::string good = FakeBossDBService::Compress(FakeBossDBService::Region("ch0", 1, 0, 0, 0, 8, 8, 8), 1);
    // attempts is written to the setting before the read, requests counts the cut-outs asked for,
    // and sleeps the waits between them.
    struct Row {
        const char* name;
        std::function<std::optional<Reply>(const FakeBossDBService::Cutout&)> hook;
        glm::ivec3 size;
        int attempts;
        size_t requests;
        size_t sleeps;
        const char* logged;
    };
    // Wraps bytes in a reply that claims to be blosc, so that the reader has to find the damage in
    // the body itself.
    const auto body = [](std::string bytes) {
        Reply reply;
        reply.headers = {{"Content-Type", "application/blosc"}};
        reply.body = std::move(bytes);
        return reply;
    };
    // Waits come only between attempts, so five attempts make four waits. A block refused at every
    // size is asked for once whole and once at each level of splitting: after the failure at the
    // deepest level the neighbouring octants are no longer requested.
    const Row rows[] = {
        {"2000 on every request",
         [](const FakeBossDBService::Cutout&) { return FakeBossDBService::Failure(400, 2000, "too large"); },
         glm::ivec3(128), 5,
         1 + BossDBReader::kMaxSplitDepth, 0, "refuses the cut-out"},
        {"500 for ever", [](const FakeBossDBService::Cutout&) { return FakeBossDBService::Failure(500, 5000, "down"); },
         glm::ivec3(8), 5, 5, 4, "failed 5 times"},
        {"not blosc", [&](const FakeBossDBService::Cutout&) { return body(std::string(600, 'x')); },
         glm::ivec3(8), 2, 2, 1,
         "is not a blosc buffer"},
        {"a short blosc buffer", [&](const FakeBossDBService::Cutout&) { return body(good.substr(0, 20)); },
         glm::ivec3(8), 2, 2, 1,
         "is not a blosc buffer"},
        {"one byte less than the block",
         [&](const FakeBossDBService::Cutout&) {
             // This is a sound blosc buffer whose content is one byte short, 511 instead of 512.
             // Only the comparison with the block's size can find it.
             return body(FakeBossDBService::Compress(FakeBossDBService::Region("ch0", 1, 0, 0, 0, 8, 8, 8).substr(1), 1));
         },
         glm::ivec3(8), 2, 2, 1, "holds 511 bytes where the block has 512"},
        {"a damaged stream",
         [&](const FakeBossDBService::Cutout&) {
             std::string damaged = good;
             // The first 16 bytes are the blosc header and stay as they are, so the sizes in it
             // still look right and the fault appears only on decompressing.
             for (size_t i = 16; i < damaged.size(); ++i)
                 damaged[i] = char(0xFF);
             return body(damaged);
         },
         glm::ivec3(8), 2, 2, 1, "does not decompress"},
        {"cut mid-transfer",
         [&](const FakeBossDBService::Cutout&) {
             Reply reply = body(good);
             // The connection closes after half of the body, so the transfer itself fails before
             // there is a whole buffer to look at.
             reply.closeAfterBodyBytes = good.size() / 2;
             return reply;
         },
         glm::ivec3(8), 2, 2, 1, "retrying"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ConfigManager::SetIntVariable(Online::kBossDbCutoutAttemptsSetting, row.attempts);
        m_service.SetCutoutHook(row.hook);
        {
            // The waits collect over the whole test, so they are emptied before each row to make
            // its count its own.
            std::lock_guard lock(m_sleepMutex);
            m_sleeps.clear();
        }
        // The region is as large as the largest block in the table, so no row is zero merely
        // because it reaches outside.
        auto reader = Opened("ch0", glm::ivec3(0), glm::ivec3(128));
        const size_t before = m_service.CutoutTargets().size();
        LumivoxTest::LogCapture log;
        const Raster block = reader->ReadBlock(glm::ivec3(0), row.size, 0);
        // Even after a failure the block has the size asked for, so a caller can use it like any
        // other.
        EXPECT_EQ(block.GetSize(), row.size);
        EXPECT_TRUE(IsZero(block));
        EXPECT_EQ(m_service.CutoutTargets().size() - before, row.requests);
        EXPECT_EQ(Sleeps().size(), row.sleeps);
        for (const std::chrono::milliseconds wait : Sleeps())
            EXPECT_EQ(wait, 5000ms);
        EXPECT_TRUE(log.Contains(row.logged)) << log.Text();
    }
}

TEST_F(BossDBReaderTest, ASilentServiceEndsByTheIdleLimit)
{
    ConfigManager::SetIntVariable(Online::kBossDbCutoutAttemptsSetting, 2);
    // Every cut-out is accepted and then never answered, so nothing but a time limit on the
    // client's side can end the request.
    m_service.SetCutoutHook([](const FakeBossDBService::Cutout&) -> std::optional<Reply> {
        Reply reply;
        reply.silent = true;
        return reply;
    });
    UrlRequestPool pool;
    UrlConnectionSettings settings;
    // One second without traffic ends a request. The limit belongs to the pool, which is why this
    // test needs its own instead of the shared one.
    settings.idleTimeoutSeconds = 1;
    pool.Start(2, settings);
    auto reader = Opened("ch0", glm::ivec3(0), glm::ivec3(64));
    // Set after opening, so the catalogue requests still went through the process's pool and only
    // the cut-outs meet the short limit.
    reader->SetRequestPool(&pool);
    const auto start = std::chrono::steady_clock::now();
    const Raster block = reader->ReadBlock(glm::ivec3(0), glm::ivec3(4), 0);
    // Two attempts of about one second each, with the wait between them recorded and not slept,
    // stay well below 10 seconds even on a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_TRUE(IsZero(block));
    EXPECT_EQ(m_service.CutoutTargets().size(), 2u);
    // The service is stopped first and the pool after it, while both the pool and the reader still
    // exist.
    m_service.Web().Stop();
    pool.Shutdown();
}

TEST_F(BossDBReaderTest, ThreadsReadingOneReaderGetTheSameBytes)
{
    // The blocks read below have 32 * 32 * 32 = 32768 voxels against a limit of 4096, so each is
    // refused whole and put together from eight parts of 16 cubed.
    m_service.SetMaxCutoutVoxels(16 * 16 * 16); // some blocks come in octants
    auto reader = Opened("deep", glm::ivec3(7, 0, 3), glm::ivec3(96, 64, 64), "wide");
    constexpr int kThreads = 8;
    // The corners of 3 x 2 x 2 = 12 blocks that fill the region without overlap.
    std::vector<glm::ivec3> origins;
    for (int z = 0; z < 64; z += 32)
        for (int y = 0; y < 64; y += 32)
            for (int x = 0; x < 96; x += 32)
                origins.emplace_back(x, y, z);
    // Every thread appends to a vector of its own, and the outer one has its full size before the
    // threads start, so no lock is needed.
    std::vector<std::vector<Raster>> results(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Thread t begins at origin t and wraps around, so at any moment the threads tend to
            // read different blocks through the same reader, and each still reads all 12.
            for (size_t i = 0; i < origins.size(); ++i)
                results[t].push_back(reader->ReadBlock(origins[(i + t) % origins.size()], glm::ivec3(32), 0));
        });
    // All threads must have ended before the results are compared, as the vectors are not guarded.
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        for (size_t i = 0; i < origins.size(); ++i) {
            // The same formula as in the threads, which leads from a result back to the block it
            // was read from.
            const glm::ivec3 origin = origins[(i + t) % origins.size()];
            EXPECT_TRUE(HoldsRegion(results[t][i], {"deep"}, 2, origin + glm::ivec3(7, 0, 3)))
                << "thread " << t << " block " << i;
        }
}

TEST_F(BossDBReaderTest, ARegionOutsideTheFrameAsserts)
{
    // The region ends at 990 + 20 = 1010, past the frame's extent of 1000. The block read below
    // would cover only 990 to 998, inside the frame, so it is the region as a whole that is
    // rejected.
    auto reader = Opened("ch0", glm::ivec3(990, 0, 0), glm::ivec3(20, 8, 8));
    // Captures the assertion so that the test can check its text and carry on.
    LumivoxTest::ThreadSafeAssertCapture asserts;
    const size_t before = m_service.CutoutTargets().size();
    EXPECT_TRUE(IsZero(reader->ReadBlock(glm::ivec3(0), glm::ivec3(8), 0)));
    EXPECT_TRUE(asserts.Contains("Invalid dimensions.")) << asserts.All();
    // The rejection comes before any traffic: no cut-out reaches the service.
    EXPECT_EQ(m_service.CutoutTargets().size(), before);
}

} // namespace
