/*
 * Tests OlympusReader against a fake vendor library held in memory. The fixture points g_fake at
 * its own FakeOlympus and installs a table of functions that answer from it. A test first
 * describes its areas, then opens a reader; the reader's calls arrive at the table, which makes up
 * properties and pixels from the FakeArea and logs what was asked for. Tests compare the returned
 * raster, the logged requests or both. Readers must be gone before the fixture is torn down,
 * because handle counts are checked there. The last two tests run without the fake.
 */
#include "volumesources/OlympusLibrary.h"
#include "volumesources/OlympusReader.h"
#include "volumesources/OpeningFunctions.h"
#include "projectstore/ProjectIO.h"
#include "support/LogCapture.h"
#include "foundation/RasterTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using OlympusSdk::AxisPosition;
using OlympusSdk::Handle;
using OlympusSdk::PropertyValue;
using OlympusSdk::Result;
using RasterTestSupport::Get;

namespace {

// Returned wherever the fake refuses a call: an unknown property name, key, axis or channel, a
// rectangle outside the area, or an open while refuseOpen is set.
constexpr Result kFailed = 1;

// One image area of the fake library. Channel j (its position among the
// image channels of the area) holds at (x, y) of slice z, frame t the sample
// Sample(j, z, t, x, y).
struct FakeArea {
    int32_t width = 6;
    int32_t height = 4;
    std::map<std::u16string, int32_t> axes; // name -> maxSize
    std::vector<std::u16string> enabled = {u"CH1"};
    std::map<std::u16string, std::vector<std::u16string>> imageIds; // default: the enabled id itself
    std::map<std::u16string, std::u16string> names;
    // Bytes per sample. GetImageBody copies this many bytes out of a uint32_t, so a test that
    // reads pixels must keep it at 4 or less.
    int32_t depth = 2;
    std::vector<std::u16string> roiTypes;

    std::vector<std::u16string> ImageIds(const std::u16string& enabledId) const
    {
        auto found = imageIds.find(enabledId);
        return found == imageIds.end() ? std::vector<std::u16string>{enabledId} : found->second;
    }
    // Counts through the image ids of all enabled channels in order. With CH1 split into CH1a and
    // CH1b and a plain CH2, the numbers are 0, 1 and 2, so CH2 is not number 1 there. An unknown
    // id gives -1, which makes GetImage fail.
    int ChannelNumber(const std::u16string& id) const
    {
        int number = 0;
        for (const auto& e : enabled)
            for (const auto& i : ImageIds(e)) {
                if (i == id)
                    return number;
                ++number;
            }
        return -1;
    }
    // Gives each coordinate its own decimal digit, so a wrong pixel shows which coordinate was
    // mixed up: channel 0, z 3, t 2, x 5, y 3 gives 13235. This holds while z, t, x and y stay
    // below 10. Tests with 16-bit samples also need the value to stay within 65535.
    static uint32_t Sample(int channel, int64_t z, int64_t t, int64_t x, int64_t y)
    {
        return static_cast<uint32_t>((channel + 1) * 10000 + z * 1000 + t * 100 + y * 10 + x);
    }
};

// Positions stay in the order the reader passed them, because tests compare the whole list and
// thereby check the order as well.
struct ImageRequest {
    std::u16string channel;
    std::vector<std::pair<int32_t, int64_t>> positions;
};

struct FakeOlympus {
    std::vector<std::vector<FakeArea>> groups{std::vector<FakeArea>(1)}; // one level per group
    bool refuseOpen = false;

    // What the reader did.
    int initializes = 0, terminates = 0, opens = 0, closes = 0, disconnects = 0, releasedAccessors = 0;
    std::u16string openedPath;
    std::vector<ImageRequest> images;
    std::vector<OlympusSdk::Rect> rects;
    // Handles given out and not yet released. Each getter adds one and the matching release takes
    // one away, so a value above zero at the end of a test is a leak in the reader.
    int liveGroups = 0, liveAreas = 0, liveProperties = 0, liveImages = 0;
    // Both counters are atomic because they matter exactly when two threads are in the fake at
    // once. The other members have no lock and rely on the reader to make its calls one at a time.
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};

    // Handles the fake gave out.
    std::map<Handle, std::pair<int, int>> areas;
    struct Property {
        std::map<std::u16string, std::vector<PropertyValue>> values;
        // A list, because the values hold raw pointers into these strings. A vector would move its
        // strings when it grows, and short strings keep their characters inside the object, so
        // earlier pointers would dangle. Moving the whole property into the map keeps the list's
        // nodes, and with them the pointers.
        std::list<std::u16string> texts;
        void AddText(const std::u16string& key, const std::u16string& text)
        {
            texts.push_back(text);
            PropertyValue value;
            value.value.text = texts.back().c_str();
            values[key].push_back(value);
        }
        void AddInt(const std::u16string& key, int64_t number)
        {
            PropertyValue value;
            value.value.integer = number;
            values[key].push_back(value);
        }
    };
    std::map<Handle, Property> properties;
    // Holds a pointer into groups, so the groups and areas must not be resized while an image
    // handle is live.
    std::map<Handle, std::pair<const FakeArea*, ImageRequest>> imageHandles;
    Handle next = 100;
};

FakeOlympus* g_fake = nullptr;

// Every call of the fake checks that no other call of it runs meanwhile.
struct CallGuard {
    CallGuard()
    {
        // fetch_add returns the count before this call, so anything but 0 means another guarded
        // call has not finished yet.
        if (g_fake->inside.fetch_add(1) != 0)
            ++g_fake->overlaps;
        // Stretches each guarded call so that threads which are not kept apart are likely to meet
        // inside the fake instead of slipping past each other.
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    ~CallGuard() { --g_fake->inside; }
};

const FakeArea& AreaOf(Handle area)
{
    const auto& where = g_fake->areas.at(area);
    return g_fake->groups.at(where.first).at(where.second);
}

// Answers a property request from the area's fields and stores the answer under a new handle. The
// parameter is the axis name, channel id or region id, and is empty for properties that need none.
// The caller owns the handle until ReleaseProperty.
Result MakeProperty(const FakeArea& area, const std::u16string& name, const std::u16string& parameter, Handle* out)
{
    FakeOlympus::Property property;
    if (name == u"ImageSize") {
        PropertyValue size;
        size.value.pair[0] = area.width;
        size.value.pair[1] = area.height;
        property.values[u"size"].push_back(size);
    } else if (name == u"Axes") {
        // An area without axes leaves the axisName key out altogether, so GetPropertyValue then
        // fails for that key instead of reporting a count of 0. An empty list of regions behaves
        // the same way.
        for (const auto& axis : area.axes)
            property.AddText(u"axisName", axis.first);
    } else if (name == u"AxisInfo") {
        auto found = area.axes.find(parameter);
        if (found == area.axes.end())
            return kFailed;
        property.AddInt(u"maxSize", found->second);
        property.AddInt(u"start", 0);
        property.AddInt(u"end", found->second - 1);
        property.AddInt(u"step", 1);
    } else if (name == u"EnabledChannelIdList") {
        for (const auto& id : area.enabled)
            property.AddText(u"id", id);
    } else if (name == u"ImageChannelIdList") {
        for (const auto& id : area.ImageIds(parameter))
            property.AddText(u"id", id);
    } else if (name == u"ChannelInfo") {
        auto named = area.names.find(parameter);
        property.AddText(u"name", named == area.names.end() ? u"unnamed" : named->second);
        property.AddInt(u"depth", area.depth);
        property.AddInt(u"bitCount", area.depth * 8);
    } else if (name == u"ImagingROIList") {
        for (size_t i = 0; i < area.roiTypes.size(); ++i)
            property.AddText(u"id", u"ROI" + std::u16string(1, static_cast<char16_t>(u'0' + i)));
    } else if (name == u"ImagingROIInfo") {
        // The last character of the region id is its index in roiTypes, matching the ids made for
        // ImagingROIList: "ROI1" gives entry 1. One digit limits an area to ten regions.
        property.AddText(u"type", area.roiTypes.at(static_cast<size_t>(parameter.back() - u'0')));
        property.AddText(u"name", u"region");
    } else {
        return kFailed;
    }
    // Reached only when the property could be made, so a refused request neither uses up a handle
    // nor counts as live.
    const Handle handle = ++g_fake->next;
    g_fake->properties[handle] = std::move(property);
    ++g_fake->liveProperties;
    *out = handle;
    return OlympusSdk::Ok;
}

const OlympusSdk::Functions& FakeOlympusFunctions()
{
    // Built once and shared by the whole program. The lambdas capture nothing and find their state
    // through g_fake at the time of the call, which is why one table can serve each test's own
    // FakeOlympus.
    static OlympusSdk::Functions functions = [] {
        OlympusSdk::Functions f;
        f.Initialize = [](int32_t) -> Result {
            ++g_fake->initializes;
            return OlympusSdk::Ok;
        };
        f.Terminate = []() -> Result {
            ++g_fake->terminates;
            return OlympusSdk::Ok;
        };
        f.GetAccessor = [](const char16_t*, Handle* accessor) -> Result {
            *accessor = 7;
            return OlympusSdk::Ok;
        };
        f.Connect = [](Handle) -> Result { return OlympusSdk::Ok; };
        f.Disconnect = [](Handle) -> Result {
            ++g_fake->disconnects;
            return OlympusSdk::Ok;
        };
        f.ReleaseAccessor = [](Handle* accessor) -> Result {
            ++g_fake->releasedAccessors;
            *accessor = 0;
            return OlympusSdk::Ok;
        };
        f.Open = [](Handle accessor, const char16_t* path, int32_t, Handle* file) -> Result {
            ++g_fake->opens;
            g_fake->openedPath = path;
            if (g_fake->refuseOpen)
                return kFailed;
            *file = 9;
            return OlympusSdk::Ok;
        };
        f.Close = [](Handle, Handle file) -> Result {
            EXPECT_EQ(file, 9u);
            ++g_fake->closes;
            return OlympusSdk::Ok;
        };
        f.GetNumOfGroups = [](Handle, Handle, int32_t* count) -> Result {
            CallGuard guard;
            *count = static_cast<int32_t>(g_fake->groups.size());
            return OlympusSdk::Ok;
        };
        // The group handle carries its own index: group 0 is 1000, group 1 is 1001. GetNumOfArea
        // and GetArea subtract 1000 to get back to it, so no table of groups is needed.
        f.GetGroup = [](Handle, Handle, int32_t index, Handle* group) -> Result {
            CallGuard guard;
            ++g_fake->liveGroups;
            *group = 1000 + static_cast<Handle>(index);
            return OlympusSdk::Ok;
        };
        f.ReleaseGroup = [](Handle, Handle) -> Result {
            --g_fake->liveGroups;
            return OlympusSdk::Ok;
        };
        f.GetNumOfLevels = [](Handle, Handle, int32_t* count) -> Result {
            *count = 1;
            return OlympusSdk::Ok;
        };
        f.GetNumOfArea = [](Handle, Handle group, int32_t, int32_t* count) -> Result {
            *count = static_cast<int32_t>(g_fake->groups.at(group - 1000).size());
            return OlympusSdk::Ok;
        };
        f.GetArea = [](Handle, Handle group, int32_t, int32_t index, Handle* area) -> Result {
            CallGuard guard;
            const Handle handle = ++g_fake->next;
            // Remembers where the area lives so that AreaOf can find it. ReleaseArea erases the
            // entry, and using the handle after that makes the map's at() throw.
            g_fake->areas[handle] = {static_cast<int>(group - 1000), index};
            ++g_fake->liveAreas;
            *area = handle;
            return OlympusSdk::Ok;
        };
        f.ReleaseArea = [](Handle, Handle area) -> Result {
            g_fake->areas.erase(area);
            --g_fake->liveAreas;
            return OlympusSdk::Ok;
        };
        f.GetAreaProperty = [](Handle, Handle area, const char16_t* name,
                               const OlympusSdk::PropertyParameter* parameters, int32_t count,
                               Handle* property) -> Result {
            CallGuard guard;
            return MakeProperty(AreaOf(area), name, count == 1 ? std::u16string(parameters[0].value) : u"",
                                property);
        };
        // Always reports how many values the key has, even when values is null or capacity is
        // smaller, so a caller can ask for the count first and fetch afterwards. Text values point
        // into the property and are valid only until ReleaseProperty.
        f.GetPropertyValue = [](Handle, Handle property, const char16_t* key, PropertyValue* values,
                                int32_t capacity, int32_t* count) -> Result {
            const auto& all = g_fake->properties.at(property).values;
            auto found = all.find(key);
            if (found == all.end())
                return kFailed;
            *count = static_cast<int32_t>(found->second.size());
            for (int32_t i = 0; values && i < capacity && i < *count; ++i)
                values[i] = found->second[static_cast<size_t>(i)];
            return OlympusSdk::Ok;
        };
        f.ReleaseProperty = [](Handle, Handle property) -> Result {
            g_fake->properties.erase(property);
            --g_fake->liveProperties;
            return OlympusSdk::Ok;
        };
        // With red null only the count of 4 is reported. A caller that then passes a capacity of 4
        // gets the grey ramp 0, 85, 170, 255 in all three tables.
        f.GetLUT = [](Handle, Handle, const char16_t*, int32_t* red, int32_t* green, int32_t* blue, int32_t capacity,
                      int32_t* count) -> Result {
            *count = 4;
            for (int32_t i = 0; red && i < capacity; ++i)
                red[i] = green[i] = blue[i] = i * 85;
            return OlympusSdk::Ok;
        };
        f.GetImage = [](Handle, Handle area, const char16_t* channel, const AxisPosition* positions, int32_t count,
                        Handle* image) -> Result {
            CallGuard guard;
            ImageRequest request{channel, {}};
            for (int32_t i = 0; i < count; ++i)
                request.positions.emplace_back(positions[i].axis, positions[i].index);
            // Logged before the channel is checked, so a request for an unknown channel shows up
            // in images too.
            g_fake->images.push_back(request);
            const FakeArea& fakeArea = AreaOf(area);
            if (fakeArea.ChannelNumber(channel) < 0)
                return kFailed;
            const Handle handle = ++g_fake->next;
            g_fake->imageHandles[handle] = {&fakeArea, request};
            ++g_fake->liveImages;
            *image = handle;
            return OlympusSdk::Ok;
        };
        f.GetImageBody = [](Handle, Handle image, const OlympusSdk::Rect* rect, uint8_t* buffer, uint64_t size,
                            uint64_t* needed) -> Result {
            CallGuard guard;
            const auto& [area, request] = g_fake->imageHandles.at(image);
            // A rectangle that sticks out of the area is refused, not clipped. The reader
            // therefore has to cut its block to the image itself before asking.
            if (rect->x < 0 || rect->y < 0 || rect->x + rect->width > area->width ||
                rect->y + rect->height > area->height)
                return kFailed;
            *needed = static_cast<uint64_t>(rect->width * rect->height * area->depth);
            // Without a buffer the call only reports the size, for example 2 * 2 * 2 = 8 bytes for
            // a 2 x 2 rectangle at depth 2. Rectangles are logged here and not in the copying
            // call, so an image that is sized and then read counts once.
            if (!buffer) {
                g_fake->rects.push_back(*rect);
                return OlympusSdk::Ok;
            }
            EXPECT_GE(size, *needed);
            // An axis the reader did not pass counts as position 0, so a point region, which is
            // asked for by frame only, yields slice 0.
            int64_t z = 0, t = 0;
            for (const auto& position : request.positions) {
                if (position.first == OlympusSdk::AxisZ)
                    z = position.second;
                if (position.first == OlympusSdk::AxisTime)
                    t = position.second;
            }
            const int channel = area->ChannelNumber(request.channel);
            for (int64_t y = 0; y < rect->height; ++y)
                for (int64_t x = 0; x < rect->width; ++x) {
                    const uint32_t value = FakeArea::Sample(channel, z, t, rect->x + x, rect->y + y);
                    // Rows are packed without padding, rect->width samples each. Copying the first
                    // depth bytes keeps the low end of the value on a little-endian machine, so at
                    // depth 1 a sample is Sample modulo 256.
                    std::memcpy(buffer + (y * rect->width + x) * area->depth, &value,
                                static_cast<size_t>(area->depth));
                }
            return OlympusSdk::Ok;
        };
        f.ReleaseImage = [](Handle, Handle image) -> Result {
            g_fake->imageHandles.erase(image);
            --g_fake->liveImages;
            return OlympusSdk::Ok;
        };
        return f;
    }();
    return functions;
}

class OlympusReaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must be set before any function of the table runs, since they all go through it.
        // GoogleTest makes a new fixture for each test, so counters and logs start fresh.
        g_fake = &m_fake;
        OlympusSdk::SetFunctionsForTesting(&FakeOlympusFunctions());
    }
    void TearDown() override
    {
        // The test body's locals are destroyed by now, so any reader still counted has leaked. The
        // handle counts are checked while m_fake is still alive, and only then is the table taken
        // out.
        EXPECT_EQ(OlympusReader::GetInstanceCount(), 0);
        EXPECT_EQ(m_fake.liveGroups, 0);
        EXPECT_EQ(m_fake.liveAreas, 0);
        EXPECT_EQ(m_fake.liveProperties, 0);
        EXPECT_EQ(m_fake.liveImages, 0);
        EXPECT_EQ(m_fake.overlaps.load(), 0);
        OlympusSdk::SetFunctionsForTesting(nullptr);
        g_fake = nullptr;
    }

    // The only area of the only group in the default setup. Change it before OpenFile, so that the
    // reader sees the final description when it opens.
    FakeArea& Area() { return m_fake.groups[0][0]; }

    FakeOlympus m_fake;
};

using Positions = std::vector<std::pair<int32_t, int64_t>>;

TEST_F(OlympusReaderTest, ZStackAndTimeLapseGiveSizeFramesAndPositions)
{
    Area().axes = {{u"ZSTACK", 30}, {u"TIMELAPSE", 5}};
    {
        // The reader lives in an inner scope because the counts after it, such as one Terminate
        // and one Close, are only reached once it is destroyed.
        OlympusReader reader;
        reader.OpenFile("/data/stack.oir");
        ASSERT_TRUE(reader.IsOpen());
        EXPECT_EQ(m_fake.openedPath, u"/data/stack.oir");
        EXPECT_EQ(reader.GetSize(), glm::ivec3(6, 4, 30));
        EXPECT_EQ(reader.GetFrameCount(), 5);
        EXPECT_EQ(reader.GetDataType(), ProjectIO::UINT16);
        EXPECT_EQ(reader.GetChannelsCount(), ProjectIO::SingleChannel);
        EXPECT_TRUE(reader.HasSupportOfArbitraryReads());

        // Slices 3 and 4 of frame 2 should cost one image request each. Pixel (5, 3) of the
        // block's first slice is 10000 + 3000 + 200 + 30 + 5 = 13235.
        const Raster block = reader.ReadBlock(glm::ivec3(0, 0, 3), glm::ivec3(6, 4, 2), 2);
        ASSERT_EQ(m_fake.images.size(), 2u);
        EXPECT_EQ(m_fake.images[0].positions, (Positions{{OlympusSdk::AxisZ, 3}, {OlympusSdk::AxisTime, 2}}));
        EXPECT_EQ(m_fake.images[1].positions, (Positions{{OlympusSdk::AxisZ, 4}, {OlympusSdk::AxisTime, 2}}));
        EXPECT_EQ(Get<uint16_t>(block, 5, 3, 0), FakeArea::Sample(0, 3, 2, 5, 3));
        EXPECT_EQ(Get<uint16_t>(block, 1, 2, 1), FakeArea::Sample(0, 4, 2, 1, 2));
    }
    EXPECT_EQ(m_fake.initializes, 1);
    EXPECT_EQ(m_fake.terminates, 1);
    EXPECT_EQ(m_fake.closes, 1);
    EXPECT_EQ(m_fake.disconnects, 1);
    EXPECT_EQ(m_fake.releasedAccessors, 1);
}

TEST_F(OlympusReaderTest, BlockPastTheImageOrTheStackKeepsZeros)
{
    Area().axes = {{u"ZSTACK", 3}};
    OlympusReader reader;
    reader.OpenFile("/data/stack.oir");
    // The image is 6 x 4 with 3 slices, so from (4, 2, 2) only 2 columns, 2 rows and 1 slice
    // exist. The rest of the 4 x 4 x 2 block has to come back as zeros.
    const Raster block = reader.ReadBlock(glm::ivec3(4, 2, 2), glm::ivec3(4, 4, 2), 0);
    ASSERT_EQ(m_fake.rects.size(), 1u); // slice 3 is past the stack: never asked for
    EXPECT_EQ(m_fake.rects[0].x, 4);
    EXPECT_EQ(m_fake.rects[0].y, 2);
    EXPECT_EQ(m_fake.rects[0].width, 2);
    EXPECT_EQ(m_fake.rects[0].height, 2);
    EXPECT_EQ(Get<uint16_t>(block, 1, 1, 0), FakeArea::Sample(0, 2, 0, 5, 3));
    EXPECT_EQ(Get<uint16_t>(block, 2, 0, 0), 0);
    EXPECT_EQ(Get<uint16_t>(block, 0, 2, 0), 0);
    EXPECT_EQ(Get<uint16_t>(block, 0, 0, 1), 0);
}

TEST_F(OlympusReaderTest, IncludedChannelsAreDeliveredInAscendingOrder)
{
    Area().enabled = {u"CH1", u"CH2", u"CH3"};
    Area().names = {{u"CH1", u"DAPI"}, {u"CH2", u"GFP"}, {u"CH3", u"mCherry"}};
    OlympusReader reader;
    reader.OpenFile("/data/three.oir");
    EXPECT_EQ(reader.GetChannelNames(), (std::vector<std::string>{"DAPI", "GFP", "mCherry"}));
    EXPECT_EQ(reader.GetChannelsCount(), ProjectIO::ThreeChannels);
    // Given out of order on purpose: raster channel 0 must still be CH1 and channel 1 must be CH3,
    // so pixel (3, 1) reads 10013 and 30013. CH2 must not even be requested.
    reader.SetIncludedChannels({2, 0});
    EXPECT_EQ(reader.GetChannelsCount(), ProjectIO::TwoChannels);

    const Raster block = reader.ReadBlock(glm::ivec3(0), glm::ivec3(6, 4, 1), 0);
    EXPECT_EQ(block.GetDataType(), ProjectIO::DataTypeAndChannelToRasterType(ProjectIO::UINT16,
                                                                               ProjectIO::TwoChannels));
    EXPECT_EQ(Get<uint16_t>(block, 3, 1, 0, 0), FakeArea::Sample(0, 0, 0, 3, 1));
    EXPECT_EQ(Get<uint16_t>(block, 3, 1, 0, 1), FakeArea::Sample(2, 0, 0, 3, 1));
    for (const ImageRequest& request : m_fake.images)
        EXPECT_NE(request.channel, u"CH2");
}

TEST_F(OlympusReaderTest, MoreThanFourEnabledChannelsDeliverTheFirstFour)
{
    Area().enabled = {u"A", u"B", u"C", u"D", u"E", u"F"};
    Area().depth = 1;
    OlympusReader reader;
    reader.OpenFile("/data/six.oir");
    EXPECT_EQ(reader.GetChannelsCount(), ProjectIO::FourChannels);
    // The names cover all six channels although a raster takes at most four, so the two counts
    // differ here.
    EXPECT_EQ(reader.GetChannelNames().size(), 6u);
    const Raster block = reader.ReadBlock(glm::ivec3(0), glm::ivec3(2, 2, 1), 0);
    EXPECT_EQ(block.GetDataType(), ProjectIO::DataTypeAndChannelToRasterType(ProjectIO::UINT8,
                                                                               ProjectIO::FourChannels));
    // At depth 1 only the low byte survives: 10011, 20011, 30011 and 40011 become 27, 43, 59 and
    // 75. They differ, so swapped channels would still be noticed.
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(Get<uint8_t>(block, 1, 1, 0, c), static_cast<uint8_t>(FakeArea::Sample(c, 0, 0, 1, 1)));
    EXPECT_EQ(m_fake.images.size(), 4u);
}

TEST_F(OlympusReaderTest, SeveralImageChannelsOfOneEnabledChannelShareItsRasterChannel)
{
    Area().enabled = {u"CH1", u"CH2"};
    // CH1a, CH1b and CH2 are numbers 0, 1 and 2 for Sample. Raster channel 0 must therefore end up
    // with number 1, value 20022 at (2, 2), and raster channel 1 with number 2, value 30022.
    Area().imageIds = {{u"CH1", {u"CH1a", u"CH1b"}}};
    OlympusReader reader;
    reader.OpenFile("/data/split.oir");
    const Raster block = reader.ReadBlock(glm::ivec3(0), glm::ivec3(6, 4, 1), 0);
    ASSERT_EQ(m_fake.images.size(), 3u);
    // The later image channel overwrites the earlier one.
    EXPECT_EQ(Get<uint16_t>(block, 2, 2, 0, 0), FakeArea::Sample(1, 0, 0, 2, 2));
    EXPECT_EQ(Get<uint16_t>(block, 2, 2, 0, 1), FakeArea::Sample(2, 0, 0, 2, 2));
}

struct PositionRow {
    const char* name;
    std::map<std::u16string, int32_t> axes;
    std::vector<std::u16string> rois;
    Positions expected; // for lambda 0, slice 1, frame 2
};

TEST_F(OlympusReaderTest, AxesAndRegionsChooseTheAxisPositions)
{
    using OlympusSdk::AxisLambda;
    using OlympusSdk::AxisTime;
    using OlympusSdk::AxisZ;
    // Point regions drop z even if the file has a stack. Point, multi-point and mapping regions
    // pass the time even without a TIMELAPSE axis, while line regions and files without regions
    // pass only the axes they have. Where several axes are passed, the order is lambda, z, time.
    const PositionRow rows[] = {
        {"point region reads the frame only", {{u"ZSTACK", 4}, {u"TIMELAPSE", 3}}, {u"PointROI"}, {{AxisTime, 2}}},
        {"multi-point region", {{u"ZSTACK", 4}}, {u"MultiPointROI"}, {{AxisTime, 2}}},
        {"mapping region with z", {{u"ZSTACK", 4}}, {u"MappingROI"}, {{AxisZ, 1}, {AxisTime, 2}}},
        {"lambda, z and time", {{u"LAMBDA", 1}, {u"ZSTACK", 4}, {u"TIMELAPSE", 3}}, {},
         {{AxisLambda, 0}, {AxisZ, 1}, {AxisTime, 2}}},
        {"lambda and z", {{u"LAMBDA", 1}, {u"ZSTACK", 4}}, {}, {{AxisLambda, 0}, {AxisZ, 1}}},
        {"z only", {{u"ZSTACK", 4}}, {}, {{AxisZ, 1}}},
        {"line region with z", {{u"ZSTACK", 4}}, {u"LineROI"}, {{AxisZ, 1}}},
        {"free line region with z and time", {{u"ZSTACK", 4}, {u"TIMELAPSE", 3}}, {u"FreeLineROI"},
         {{AxisZ, 1}, {AxisTime, 2}}},
    };
    for (const PositionRow& row : rows) {
        SCOPED_TRACE(row.name);
        Area().axes = row.axes;
        Area().roiTypes = row.rois;
        // The rows share one fake, so the requests of the row before have to go for the count of 1
        // to hold.
        m_fake.images.clear();
        OlympusReader reader;
        reader.OpenFile("/data/regions.oir");
        reader.ReadBlock(glm::ivec3(0, 0, 1), glm::ivec3(6, 4, 1), 2);
        ASSERT_EQ(m_fake.images.size(), 1u);
        EXPECT_EQ(m_fake.images[0].positions, row.expected);
    }
}

TEST_F(OlympusReaderTest, PointRegionReadsEverySliceAtTheFrameOnly)
{
    Area().axes = {{u"ZSTACK", 3}, {u"TIMELAPSE", 4}};
    Area().roiTypes = {u"PointROI"};
    OlympusReader reader;
    reader.OpenFile("/data/point.oir");
    // Three slices give three requests that are all alike, since the z position is left out for a
    // point region.
    reader.ReadBlock(glm::ivec3(0), glm::ivec3(6, 4, 3), 1);
    ASSERT_EQ(m_fake.images.size(), 3u);
    for (const ImageRequest& request : m_fake.images)
        EXPECT_EQ(request.positions, (Positions{{OlympusSdk::AxisTime, 1}}));
}

TEST_F(OlympusReaderTest, DepthGivesTheDataType)
{
    // Depths 1, 2 and 4 map to the unsigned types of that size. A depth of 3 stands for the
    // remaining case, which ends up as FLOAT.
    const std::pair<int32_t, ProjectIO::DataType> rows[] = {
        {1, ProjectIO::UINT8}, {2, ProjectIO::UINT16}, {4, ProjectIO::UINT32}, {3, ProjectIO::FLOAT}};
    for (const auto& [depth, type] : rows) {
        SCOPED_TRACE(depth);
        Area().depth = depth;
        OlympusReader reader;
        reader.OpenFile("/data/depth.oir");
        EXPECT_EQ(reader.GetDataType(), type);
    }
}

TEST_F(OlympusReaderTest, CopiesShareOneSessionThatIsClosedOnce)
{
    {
        auto original = std::make_unique<OlympusReader>();
        original->OpenFile("/data/shared.oir");
        OlympusReader copy(*original);
        OlympusReader assigned;
        assigned = copy;
        EXPECT_EQ(OlympusReader::GetInstanceCount(), 3);
        // The reader that opened the file goes first. The session has to survive it, because copy
        // and assigned still use it.
        original.reset();
        EXPECT_EQ(m_fake.closes, 0);
        EXPECT_EQ(m_fake.terminates, 0);
        EXPECT_EQ(copy.GetSize(), glm::ivec3(6, 4, 1));

        // Opening another file moves only copy to a new session. The first one stays open for
        // assigned, so nothing may be closed yet.
        copy.OpenFile("/data/other.oir"); // the assigned reader still holds the first file
        EXPECT_EQ(m_fake.closes, 0);
    }
    EXPECT_EQ(m_fake.opens, 2);
    EXPECT_EQ(m_fake.closes, 2);
    EXPECT_EQ(m_fake.releasedAccessors, 2);
    // Two sessions overlap in time but share a single Initialize, and Terminate comes once, after
    // both are closed.
    EXPECT_EQ(m_fake.initializes, 1);
    EXPECT_EQ(m_fake.terminates, 1);
}

TEST_F(OlympusReaderTest, ConcurrentReadsCallTheLibraryOneAtATime)
{
    Area().axes = {{u"ZSTACK", 8}, {u"TIMELAPSE", 2}};
    Area().enabled = {u"CH1", u"CH2"};
    DataProvider provider = OpenOlympus("/data/busy.oir");
    std::vector<std::thread> threads;
    // Threads only count their mismatches, and the main thread checks the total after joining
    // them.
    std::atomic<int> wrong{0};
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            for (int z = 0; z < 8; ++z) {
                // Threads 0 and 2 read frame 0 while 1 and 3 read frame 1, so the same slices are
                // requested both at once and for different frames. A position mixed up between
                // threads would change the z or t digit of the sample.
                const Raster block = provider.ReadBlock(glm::ivec3(0, 0, z), glm::ivec3(6, 4, 1), i % 2);
                if (Get<uint16_t>(block, 2, 1, 0, 1) != FakeArea::Sample(1, z, i % 2, 2, 1))
                    ++wrong;
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(m_fake.overlaps.load(), 0);
}

TEST_F(OlympusReaderTest, RefusedFileLeavesTheReaderClosedWithAReason)
{
    m_fake.refuseOpen = true;
    LumivoxTest::LogCapture log;
    OlympusReader reader;
    // The bytes C3 A9 are UTF-8 for U+00E9, which must reach the library as one UTF-16 unit. The
    // log is searched only for the part after that letter.
    reader.OpenFile("/data/r\xC3\xA9sultat.oir");
    EXPECT_EQ(m_fake.openedPath, u"/data/r\u00E9sultat.oir");
    EXPECT_FALSE(reader.IsOpen());
    EXPECT_NE(reader.GetLastError().find("cannot open"), std::string::npos);
    EXPECT_TRUE(log.Contains("sultat.oir"));
    // The accessor was connected before the open failed, so it still has to be disconnected and
    // released. No file handle was given out, hence no Close.
    EXPECT_EQ(m_fake.disconnects, 1);
    EXPECT_EQ(m_fake.releasedAccessors, 1);
    EXPECT_EQ(m_fake.closes, 0);
    // Reading from a closed reader must still give a raster of the requested size, so callers need
    // not treat it as a special case.
    const Raster block = reader.ReadBlock(glm::ivec3(0), glm::ivec3(2, 2, 1), 0);
    EXPECT_EQ(block.GetSize(), glm::ivec3(2, 2, 1));
}

TEST(OlympusLibraryTest, WithoutTheVendorLibraryTheReaderSaysSo)
{
    // Takes out any table set for testing, so that GetFunctions looks for a real library. If there
    // is one, the messages expected below would not appear and the test is skipped.
    OlympusSdk::SetFunctionsForTesting(nullptr);
    if (OlympusSdk::GetFunctions())
        GTEST_SKIP() << "an Olympus library is installed here";
    LumivoxTest::LogCapture log;
    DataProvider provider = OpenOlympus("/data/cells.oir");
    auto* reader = dynamic_cast<OlympusReader*>(provider.GetReader().get());
    ASSERT_NE(reader, nullptr);
    EXPECT_FALSE(reader->IsOpen());
    EXPECT_NE(reader->GetLastError().find("Olympus image data access library is not available"), std::string::npos);
    EXPECT_NE(reader->GetLastError().find("LUMIVOX_OLYMPUS_LIBRARY"), std::string::npos);
    EXPECT_TRUE(log.Contains("/data/cells.oir"));
    EXPECT_EQ(provider.GetSize(), glm::ivec3(0, 0, 1));
    const Raster block = provider.ReadBlock(glm::ivec3(0), glm::ivec3(2, 2, 1), 0);
    EXPECT_EQ(block.GetSize(), glm::ivec3(2, 2, 1));

    OlympusSdk::Functions functions;
    std::string error;
    // The math library can be loaded on Linux but has no Initialize. The error must therefore name
    // the missing function, and not just say that loading failed.
    EXPECT_FALSE(OlympusSdk::LoadFunctions("libm.so.6", functions, error));
    EXPECT_NE(error.find("Initialize"), std::string::npos);
}

TEST(OlympusLibraryTest, Utf8PathsBecomeUtf16)
{
    std::u16string wide;
    // One character each of 1, 2, 3 and 4 UTF-8 bytes. The last, U+1F52C, lies past U+FFFF and
    // becomes the surrogate pair D83D DD2C, so the result has 5 units.
    EXPECT_TRUE(OlympusSdk::Utf8ToUtf16("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x94\xAC", wide));
    EXPECT_EQ(wide, u"a\u00E9\u20AC\U0001F52C");
    // The string ends in a lead byte whose second byte is missing. The next case, C0 AF, would
    // decode to 2F, a slash, which must be written in one byte.
    EXPECT_FALSE(OlympusSdk::Utf8ToUtf16("bad\xC3", wide));
    EXPECT_FALSE(OlympusSdk::Utf8ToUtf16("\xC0\xAF", wide)); // overlong
}

} // namespace
