/*
 * Answers questions about a microscope file (size, frames, sample type, channels) and fills raster
 * blocks from it, through a table of library functions. OpenFile builds a Session step by step and
 * hands it to the reader only once the file is open. The queries then lock the session's mutex,
 * have AreaReader describe the first area afresh and derive their answer from that copy, so
 * nothing is cached between calls. ReadBlock walks groups, levels and areas, lets AxisPositions
 * address a plane and FrameManager fetch it, and interleaves the samples into the raster. A
 * separate process-wide mutex guards the reader count that governs the library's start and end.
 */
#include "volumesources/OlympusReader.h"

#include "volumesources/OlympusLibrary.h"
#include "projectstore/ProjectTypes.h"
#include "foundation/Assert.h"
#include "foundation/Log.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

using OlympusSdk::Handle;
using OlympusSdk::PropertyValue;

// Holds whatever part of the opening sequence has succeeded. A zero handle or a false flag means
// that step was not reached, so a half-built session can be destroyed like a complete one.
struct OlympusReader::Session {
    const OlympusSdk::Functions* library = nullptr;
    Handle accessor = 0;
    Handle file = 0;
    bool connected = false;
    // Serialises every library call made with this accessor.
    std::mutex mutex;

    ~Session()
    {
        // The guard is a local of the destructor body, so it unlocks before the mutex member
        // itself is destroyed.
        std::lock_guard<std::mutex> lock(mutex);
        // Teardown runs in the reverse of OpenFile's order: file, connection, accessor. Both later
        // calls still need the accessor, so it must go last.
        if (file != 0)
            library->Close(accessor, file);
        if (accessor != 0) {
            // An accessor whose Connect failed is released without a Disconnect.
            if (connected)
                library->Disconnect(accessor);
            library->ReleaseAccessor(&accessor);
        }
    }
};

namespace {

// ---- Area descriptions ------------------------------------------------------

struct OlympusAxisInfo {
    int64_t start = 0; // the 8 value bytes as read
    int64_t end = 0;
    int64_t step = 0;
    // Number of positions along the axis. Read it through AxisSize, which also covers a missing
    // axis and values below 1.
    int32_t maxSize = 0;
};

struct OlympusImageChannel {
    std::u16string id;
    std::u16string name;
    std::u16string deviceName;
    // Bytes per sample as DataTypeFor reads it: 1, 2 and 4 select the unsigned integer types.
    int32_t depth = 0;
    int32_t bitCount = 0;
    std::u16string format;
    std::u16string compression;
    std::u16string colorSpace;
    int64_t parent = 0;
    std::u16string imageType;
    // Colour table columns. They have equal lengths, or all three are empty when the table could
    // not be read.
    std::vector<int32_t> red, green, blue;
};

// The first two lists run in parallel: entry i of imageChannelIds belongs to entry i of
// enabledChannelIds, even when it is empty. imageChannels flattens the inner lists, so its length
// is the sum of theirs.
struct OlympusChannelInfo {
    std::vector<std::u16string> enabledChannelIds;
    // Per enabled channel index, its image channel ids.
    std::vector<std::vector<std::u16string>> imageChannelIds;
    // Every image channel, in reading order.
    std::vector<OlympusImageChannel> imageChannels;
};

struct OlympusRoiInfo {
    std::u16string id, name, type, shape;
    double rotation = 0.0;
    std::vector<std::pair<int32_t, int32_t>> points;
    // Filled only for regions of type MULTI_POINT; for other types they stay zero.
    double panX = 0.0, panY = 0.0, zoom = 0.0, zPosition = 0.0;
};

// Owns copies of everything it holds, so it stays usable after the area handle it was read from
// has been released.
struct AreaDescription {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<std::pair<std::u16string, OlympusAxisInfo>> axes;
    OlympusChannelInfo channels;
    std::vector<OlympusRoiInfo> rois;

    // Linear search by exact name; the first match wins. The pointer leads into the axes vector
    // and is valid only while that vector is neither changed nor destroyed.
    const OlympusAxisInfo* Axis(const std::u16string& name) const
    {
        for (const auto& axis : axes)
            if (axis.first == name)
                return &axis.second;
        return nullptr;
    }
    // An axis that is absent or reports 0 counts as one position, so loops over slices or lambda
    // positions still run once for a flat image.
    int32_t AxisSize(const std::u16string& name) const
    {
        const OlympusAxisInfo* axis = Axis(name);
        return axis ? std::max(axis->maxSize, 1) : 1;
    }
    bool HasRoi(const std::u16string& type) const
    {
        return std::any_of(rois.begin(), rois.end(), [&](const OlympusRoiInfo& roi) { return roi.type == type; });
    }
};

// Counts and texts from the library are trusted only this far.
constexpr int32_t kMaxValues = 1 << 20;
// Counted in UTF-16 units. Text beyond 65536 units is cut off, whereas a value count above
// kMaxValues makes the whole property read as empty.
constexpr size_t kMaxTextLength = 1 << 16;

// Copies the properties of one area into an AreaDescription. It borrows the accessor and area
// handles: the caller holds the session's mutex, keeps the area alive during Describe and releases
// it afterwards.
class AreaReader {
public:
    AreaReader(const OlympusSdk::Functions& library, Handle accessor, Handle area)
        : m_lib(library), m_accessor(accessor), m_area(area)
    {
    }

    // Cannot fail as a whole: a property the library refuses leaves its fields at their defaults,
    // for example a 0 by 0 size or an empty axis list.
    AreaDescription Describe()
    {
        AreaDescription area;
        ReadProperty(u"ImageSize", nullptr, nullptr, [&](Handle property) {
            const auto size = Values(property, u"size");
            // Width and height arrive together as the pair of a single value, so one element is
            // enough.
            if (!size.empty()) {
                area.width = size[0].value.pair[0];
                area.height = size[0].value.pair[1];
            }
        });
        ReadAxes(area);
        ReadChannels(area.channels);
        ReadRois(area.rois);
        return area;
    }

private:
    // Fetches a property, runs the callback on it and releases it. The handle is valid only inside
    // the callback, so anything needed later must be copied out there. Without a key no parameter
    // is passed; without a property the callback does not run and the result is false.
    template <typename Fn>
    bool ReadProperty(const char16_t* name, const char16_t* key, const char16_t* value, Fn&& use)
    {
        OlympusSdk::PropertyParameter parameter{key, value};
        Handle property = 0;
        if (m_lib.GetAreaProperty(m_accessor, m_area, name, key ? &parameter : nullptr, key ? 1 : 0, &property) !=
                OlympusSdk::Ok ||
            property == 0)
            return false;
        use(property);
        m_lib.ReleaseProperty(m_accessor, property);
        return true;
    }

    // Calls the library twice: with no buffer to learn the count, then with a buffer of that size.
    // Any failure gives an empty vector, which the First... helpers turn into a default.
    std::vector<PropertyValue> Values(Handle property, const char16_t* key)
    {
        int32_t count = 0;
        // The count is checked before it sizes an allocation; zero, negative and oversized counts
        // end here.
        if (m_lib.GetPropertyValue(m_accessor, property, key, nullptr, 0, &count) != OlympusSdk::Ok || count <= 0 ||
            count > kMaxValues)
            return {};
        std::vector<PropertyValue> values(static_cast<size_t>(count));
        int32_t written = 0;
        if (m_lib.GetPropertyValue(m_accessor, property, key, values.data(), count, &written) != OlympusSdk::Ok)
            return {};
        // Keeps only the entries reported as written. With a count of 5, a report of 3 leaves 3
        // values, and a report of 7 or -1 is clamped to 5 or 0.
        values.resize(static_cast<size_t>(std::clamp(written, 0, count)));
        return values;
    }

    // Copies up to the first zero unit or the length limit; a null pointer gives an empty string.
    // The copy lets the text outlive the property.
    static std::u16string Text(const PropertyValue& value)
    {
        const char16_t* text = value.value.text;
        std::u16string out;
        if (!text)
            return out;
        for (size_t i = 0; i < kMaxTextLength && text[i] != 0; ++i)
            out.push_back(text[i]);
        return out;
    }
    // Takes the first four of the value's bytes in native byte order. The memcpy reinterprets them
    // without an aliasing or alignment problem.
    static int32_t Int32(const PropertyValue& value)
    {
        int32_t number = 0;
        std::memcpy(&number, value.value.bytes, sizeof(number));
        return number;
    }

    std::u16string FirstText(Handle property, const char16_t* key)
    {
        const auto values = Values(property, key);
        return values.empty() ? std::u16string() : Text(values[0]);
    }
    int32_t FirstInt32(Handle property, const char16_t* key)
    {
        const auto values = Values(property, key);
        return values.empty() ? 0 : Int32(values[0]);
    }
    int64_t FirstInt64(Handle property, const char16_t* key)
    {
        const auto values = Values(property, key);
        return values.empty() ? 0 : values[0].value.integer;
    }
    double FirstReal(Handle property, const char16_t* key)
    {
        const auto values = Values(property, key);
        return values.empty() ? 0.0 : values[0].value.real;
    }
    std::vector<std::u16string> Texts(Handle property, const char16_t* key)
    {
        std::vector<std::u16string> texts;
        for (const PropertyValue& value : Values(property, key))
            texts.push_back(Text(value));
        return texts;
    }

    // Reads the axis names first, then asks for each axis by name. An axis whose AxisInfo is
    // refused is left out entirely, so Axis returns null for it and AxisPositions treats it as
    // absent.
    void ReadAxes(AreaDescription& area)
    {
        std::vector<std::u16string> names;
        ReadProperty(u"Axes", nullptr, nullptr, [&](Handle property) { names = Texts(property, u"axisName"); });
        for (const std::u16string& name : names) {
            ReadProperty(u"AxisInfo", u"axisName", name.c_str(), [&](Handle property) {
                OlympusAxisInfo info;
                info.start = FirstInt64(property, u"start");
                info.end = FirstInt64(property, u"end");
                info.step = FirstInt64(property, u"step");
                info.maxSize = FirstInt32(property, u"maxSize");
                area.axes.emplace_back(name, info);
            });
        }
    }

    // Resolves each enabled channel to its image channel ids and describes every one of those.
    // ReadBlock later fetches images by these ids.
    void ReadChannels(OlympusChannelInfo& channels)
    {
        ReadProperty(u"EnabledChannelIdList", nullptr, nullptr,
                     [&](Handle property) { channels.enabledChannelIds = Texts(property, u"id"); });
        for (const std::u16string& enabled : channels.enabledChannelIds) {
            std::vector<std::u16string> ids;
            ReadProperty(u"ImageChannelIdList", u"channelId", enabled.c_str(), [&](Handle property) {
                ids = Texts(property, u"id");
                // A single image channel is addressed by the enabled channel's own id instead of
                // the listed one. Two or more ids are kept as the library gave them.
                if (ids.size() == 1)
                    ids = {enabled};
            });
            for (const std::u16string& id : ids)
                channels.imageChannels.push_back(ReadImageChannel(id));
            // Pushed even when no ids were found, so that positions keep matching
            // enabledChannelIds; ReadBlock compares these positions with the included indices. The
            // move must come after the loop above, which still reads ids.
            channels.imageChannelIds.push_back(std::move(ids));
        }
    }

    // Always returns a channel carrying its id. If ChannelInfo is refused, depth stays 0, which
    // DataTypeFor maps to FLOAT.
    OlympusImageChannel ReadImageChannel(const std::u16string& id)
    {
        OlympusImageChannel channel;
        channel.id = id;
        ReadProperty(u"ChannelInfo", u"channelId", id.c_str(), [&](Handle property) {
            channel.name = FirstText(property, u"name");
            channel.deviceName = FirstText(property, u"deviceName");
            channel.depth = FirstInt32(property, u"depth");
            channel.bitCount = FirstInt32(property, u"bitCount");
            channel.format = FirstText(property, u"format");
            channel.compression = FirstText(property, u"compression");
            channel.colorSpace = FirstText(property, u"colorSpace");
            channel.parent = FirstInt64(property, u"parent");
            channel.imageType = FirstText(property, u"imageType");
        });
        int32_t count = 0;
        // The same ask-then-fill pattern as in Values: the first call passes no arrays and only
        // obtains the entry count.
        if (m_lib.GetLUT(m_accessor, m_area, id.c_str(), nullptr, nullptr, nullptr, 0, &count) == OlympusSdk::Ok &&
            count > 0 && count <= kMaxValues) {
            // The library is told one count for all three arrays, so each must have that many
            // entries before the second call.
            channel.red.resize(static_cast<size_t>(count));
            channel.green.resize(static_cast<size_t>(count));
            channel.blue.resize(static_cast<size_t>(count));
            int32_t written = 0;
            if (m_lib.GetLUT(m_accessor, m_area, id.c_str(), channel.red.data(), channel.green.data(),
                             channel.blue.data(), count, &written) != OlympusSdk::Ok) {
                // A failed read may have left the arrays partly written or zeroed; emptying them
                // keeps that from passing for a real table.
                channel.red.clear();
                channel.green.clear();
                channel.blue.clear();
            }
        }
        return channel;
    }

    // Collects the imaging regions. Their types matter beyond description: AxisPositions decides
    // from them which axes address an image.
    void ReadRois(std::vector<OlympusRoiInfo>& rois)
    {
        std::vector<std::u16string> ids;
        ReadProperty(u"ImagingROIList", nullptr, nullptr, [&](Handle property) { ids = Texts(property, u"id"); });
        for (const std::u16string& id : ids) {
            ReadProperty(u"ImagingROIInfo", u"roiId", id.c_str(), [&](Handle property) {
                OlympusRoiInfo roi;
                roi.id = id;
                roi.name = FirstText(property, u"name");
                roi.type = FirstText(property, u"type");
                roi.shape = FirstText(property, u"shape");
                roi.rotation = FirstReal(property, u"rotation");
                for (const PropertyValue& point : Values(property, u"data"))
                    roi.points.emplace_back(point.value.pair[0], point.value.pair[1]);
                if (roi.type == u"MULTI_POINT") {
                    roi.panX = FirstReal(property, u"panX");
                    roi.panY = FirstReal(property, u"panY");
                    roi.zoom = FirstReal(property, u"zoom");
                    roi.zPosition = FirstReal(property, u"zPosition");
                }
                rois.push_back(std::move(roi));
            });
        }
    }

    const OlympusSdk::Functions& m_lib;
    Handle m_accessor;
    Handle m_area;
};

// The description of group 0, level 0, area 0; none without a file or area.
std::optional<AreaDescription> DescribeFirstArea(const OlympusReader::Session* session)
{
    // The caller must already hold the session's mutex. It is not recursive, so locking it here
    // would deadlock the queries.
    if (!session)
        return std::nullopt;
    const OlympusSdk::Functions& lib = *session->library;
    Handle group = 0;
    if (lib.GetGroup(session->accessor, session->file, 0, &group) != OlympusSdk::Ok || group == 0)
        return std::nullopt;
    std::optional<AreaDescription> description;
    Handle area = 0;
    if (lib.GetArea(session->accessor, group, 0, 0, &area) == OlympusSdk::Ok && area != 0) {
        // The description copies all it needs, so the area and then its group can be released
        // before returning.
        description = AreaReader(lib, session->accessor, area).Describe();
        lib.ReleaseArea(session->accessor, area);
    }
    lib.ReleaseGroup(session->accessor, group);
    return description;
}

// A positive override wins even without an area. Override 2 gives 2 channels, override 0 with 6
// enabled channels gives 4, and neither an override nor an area gives 1.
ProjectIO::Channels ChannelsFor(const std::optional<AreaDescription>& area, int32_t channelCountOverride)
{
    const int32_t count = channelCountOverride > 0
                              ? channelCountOverride
                              : (area ? static_cast<int32_t>(area->channels.enabledChannelIds.size()) : 0);
    // Rasters hold at most four channels; a source without channels still
    // delivers (zero) blocks of one.
    return static_cast<ProjectIO::Channels>(std::clamp(count, 1, 4));
}

ProjectIO::DataType DataTypeFor(const std::optional<AreaDescription>& area)
{
    // The first image channel sets the sample type for the whole raster. A channel whose body has
    // a different byte size is turned away by the size check in FetchBody and stays zero.
    const int32_t depth =
        area && !area->channels.imageChannels.empty() ? area->channels.imageChannels.front().depth : 0;
    switch (depth) {
    case 1:
        return ProjectIO::UINT8;
    case 2:
        return ProjectIO::UINT16;
    case 4:
        return ProjectIO::UINT32;
    // Also reached with depth 0, when there is no area or no channel.
    default:
        return ProjectIO::FLOAT;
    }
}

glm::ivec3 SizeFor(const std::optional<AreaDescription>& area)
{
    // No width and height but one slice: the same depth that an area without a ZSTACK axis gets.
    if (!area)
        return glm::ivec3(0, 0, 1);
    return glm::ivec3(area->width, area->height, area->AxisSize(u"ZSTACK"));
}

// The axis positions that address one image of the area.
int32_t AxisPositions(const AreaDescription& area, int32_t lambda, int32_t z, int32_t t,
                      OlympusSdk::AxisPosition positions[3])
{
    // Fills at most three entries, one each for lambda, z and time, which is why the array has
    // room for three. The return value says how many are set; the rest are uninitialised and must
    // not be read.
    const bool hasTime = area.Axis(u"TIMELAPSE") != nullptr;
    const bool hasZ = area.Axis(u"ZSTACK") != nullptr;
    const bool hasLambda = area.Axis(u"LAMBDA") != nullptr;
    int32_t count = 0;
    auto add = [&](OlympusSdk::AxisCode axis, int64_t index) {
        positions[count].axis = axis;
        positions[count].unused = 0;
        positions[count].index = index;
        ++count;
    };
    // The region type is tested before the axes. Point regions are addressed by time alone,
    // whether or not a TIMELAPSE axis is listed.
    if (area.HasRoi(u"PointROI") || area.HasRoi(u"MultiPointROI")) {
        add(OlympusSdk::AxisTime, t);
    } else if (area.HasRoi(u"MappingROI")) {
        if (hasZ)
            add(OlympusSdk::AxisZ, z);
        add(OlympusSdk::AxisTime, t);
    } else if (!area.HasRoi(u"LineROI") && !area.HasRoi(u"FreeLineROI")) {
        // No special region. With all three axes the entries are lambda, z, time, in that order.
        if (hasLambda) {
            add(OlympusSdk::AxisLambda, lambda);
            if (hasZ)
                add(OlympusSdk::AxisZ, z);
            if (hasTime)
                add(OlympusSdk::AxisTime, t);
        } else if (hasZ && !hasTime) {
            // A pure z stack gets no time entry: slice 7 gives one position, z = 7.
            add(OlympusSdk::AxisZ, z);
        } else {
            // Time is added here even without a TIMELAPSE axis. A plain single image in frame 0 is
            // therefore addressed by one entry, time = 0.
            if (hasZ)
                add(OlympusSdk::AxisZ, z);
            add(OlympusSdk::AxisTime, t);
        }
    } else if (!hasLambda) {
        // Line regions: with neither axis (or with a lambda axis) no
        // position is chosen and the library picks the image.
        if (hasZ)
            add(OlympusSdk::AxisZ, z);
        if (hasTime)
            add(OlympusSdk::AxisTime, t);
    }
    return count;
}

// One fetched image of a channel: the image handle from GetImage and the
// body of one rectangle of it.
class FrameManager {
public:
    FrameManager(const OlympusSdk::Functions& library, Handle accessor, Handle area, const std::u16string& channelId,
                 const OlympusSdk::AxisPosition* positions, int32_t positionCount)
        : m_lib(library), m_accessor(accessor)
    {
        // The handle is reset on failure whatever the library wrote to it, so HasImage and the
        // destructor can rely on zero meaning no image.
        if (m_lib.GetImage(accessor, area, channelId.c_str(), positions, positionCount, &m_hImage) != OlympusSdk::Ok)
            m_hImage = 0;
    }
    // A copy would release the same image handle a second time.
    FrameManager(const FrameManager&) = delete;
    FrameManager& operator=(const FrameManager&) = delete;
    ~FrameManager()
    {
        if (m_hImage != 0)
            m_lib.ReleaseImage(m_accessor, m_hImage);
    }

    bool HasImage() const { return m_hImage != 0; }

    // The rectangle's samples, expectedSize bytes; empty when the library
    // fails or offers a body of another size.
    std::vector<uint8_t> FetchBody(const OlympusSdk::Rect& rect, uint64_t expectedSize)
    {
        // The explicit test below repeats the condition in case execution continues past the
        // assertion.
        VXASSERT(m_hImage != 0, "m_hImage != NULL");
        std::vector<uint8_t> body;
        if (m_hImage == 0)
            return body;
        uint64_t needed = 0;
        const OlympusSdk::Result result = m_lib.GetImageBody(m_accessor, m_hImage, &rect, nullptr, 0, &needed);
        if (result != OlympusSdk::Ok) {
            Print(LOG_ERROR, "Error:GetImageBody: error code: %d", result);
            return body;
        }
        // ReadBlock copies expectedSize bytes out of the body without further checks, so any other
        // size must be refused. A 100 by 50 rectangle of 2-byte samples has to be exactly 10000
        // bytes.
        if (needed != expectedSize) {
            Print(LOG_ERROR, "OlympusReader: the library offers %llu bytes for a rectangle of %llu bytes",
                  static_cast<unsigned long long>(needed), static_cast<unsigned long long>(expectedSize));
            return body;
        }
        try {
            // The size can be very large; a failed allocation is logged and reported as an empty
            // body, like the library's own errors.
            body.resize(static_cast<size_t>(needed));
        } catch (const std::exception& error) {
            Print(LOG_ERROR, "exception %s", error.what() ? error.what() : "Unknown exception");
            return {};
        }
        uint64_t written = 0;
        const OlympusSdk::Result second =
            m_lib.GetImageBody(m_accessor, m_hImage, &rect, body.data(), needed, &written);
        if (second != OlympusSdk::Ok) {
            Print(LOG_ERROR, "Error:GetImageBody: error code: %d", second);
            return {};
        }
        return body;
    }

private:
    const OlympusSdk::Functions& m_lib;
    Handle m_accessor;
    Handle m_hImage = 0;
};

// ---- Library lifetime ------------------------------------------------------

std::mutex s_instanceMutex;
// Counts living readers, copies included. It changes only under s_instanceMutex.
int32_t s_instanceCount = 0;
const OlympusSdk::Functions* s_initialised = nullptr; // guarded by s_instanceMutex

// Initialises the library once while readers exist. Call with the lock held.
void InitialiseLocked()
{
    // Makes repeated calls harmless. When the library is unavailable the pointer stays null, so
    // the next constructor or OpenFile tries again.
    if (s_initialised)
        return;
    if (const OlympusSdk::Functions* library = OlympusSdk::GetFunctions()) {
        library->Initialize(0);
        s_initialised = library;
    }
}

// Emits one byte per UTF-16 unit, its low half, so ASCII names such as "CH1" come through
// unchanged.
std::string Narrow(const std::u16string& text)
{
    std::string out;
    for (char16_t unit : text)
        out.push_back(static_cast<char>(unit & 0xFF));
    return out;
}

} // namespace

OlympusReader::OlympusReader()
{
    // Counting and initialising under one lock keeps another thread's last destructor from
    // terminating the library between the two steps.
    std::lock_guard<std::mutex> lock(s_instanceMutex);
    ++s_instanceCount;
    InitialiseLocked();
}

OlympusReader::OlympusReader(const OlympusReader& other)
    : IReader(other),
      m_channelCountOverride(other.m_channelCountOverride),
      m_session(other.m_session),
      m_lastError(other.m_lastError)
{
    // A copy is one more living reader: the library must outlive it too.
    std::lock_guard<std::mutex> lock(s_instanceMutex);
    ++s_instanceCount;
}

// Both readers already exist, so the count does not change. Replacing m_session closes the
// previous file if this was its last holder.
OlympusReader& OlympusReader::operator=(const OlympusReader& other)
{
    IReader::operator=(other);
    m_channelCountOverride = other.m_channelCountOverride;
    m_session = other.m_session;
    m_lastError = other.m_lastError;
    return *this;
}

OlympusReader::~OlympusReader()
{
    // Must come before the count drops: closing the session calls the library, which Terminate
    // below may shut down.
    CloseAccessor();
    std::lock_guard<std::mutex> lock(s_instanceMutex);
    // At zero no reader is left to hold a session. Clearing the pointer lets a later reader
    // initialise the library again.
    if (--s_instanceCount == 0 && s_initialised) {
        s_initialised->Terminate();
        s_initialised = nullptr;
    }
}

int32_t OlympusReader::GetInstanceCount()
{
    std::lock_guard<std::mutex> lock(s_instanceMutex);
    return s_instanceCount;
}

void OlympusReader::CloseAccessor()
{
    // The session closes the file and the accessor when its last reader lets go.
    m_session.reset();
}

void OlympusReader::OpenFile(const std::string& path)
{
    // The old file is dropped first, so a failed open leaves the reader closed and not still
    // showing the previous file.
    CloseAccessor();
    m_lastError.clear();
    auto fail = [&](const std::string& why) {
        m_lastError = why;
        Print(LOG_ERROR, "OlympusReader: cannot read \"%s\": %s", path.c_str(), why.c_str());
    };
    const OlympusSdk::Functions* library = OlympusSdk::GetFunctions();
    if (!library) {
        fail(OlympusSdk::UnavailableReason());
        return;
    }
    {
        std::lock_guard<std::mutex> lock(s_instanceMutex);
        // Covers a library that was not available when the reader was constructed.
        InitialiseLocked();
    }
    std::u16string widePath;
    if (!OlympusSdk::Utf8ToUtf16(path, widePath)) {
        fail("the path is not valid UTF-8");
        return;
    }
    // Kept local until every step has succeeded. An early return destroys it, and its destructor
    // undoes exactly the steps recorded so far. No other thread can see it yet, so its mutex is
    // not needed.
    auto session = std::make_shared<Session>();
    session->library = library;
    if (library->GetAccessor(widePath.c_str(), &session->accessor) != OlympusSdk::Ok || session->accessor == 0) {
        // Clears whatever a failed call may have stored, so the destructor does not release an
        // invalid accessor.
        session->accessor = 0;
        fail("the Olympus library gives no accessor for the file");
        return;
    }
    if (library->Connect(session->accessor) != OlympusSdk::Ok) {
        fail("the Olympus library cannot connect to the file");
        return;
    }
    // Set only after Connect succeeded, since it makes the destructor call Disconnect.
    session->connected = true;
    if (library->Open(session->accessor, widePath.c_str(), 0, &session->file) != OlympusSdk::Ok ||
        session->file == 0) {
        session->file = 0;
        fail("the Olympus library cannot open the file");
        return;
    }
    m_session = std::move(session);
}

glm::ivec3 OlympusReader::GetSize() const
{
    if (!m_session)
        return SizeFor(std::nullopt);
    std::lock_guard<std::mutex> lock(m_session->mutex);
    return SizeFor(DescribeFirstArea(m_session.get()));
}

int32_t OlympusReader::GetFrameCount() const
{
    if (!m_session)
        return 1;
    std::lock_guard<std::mutex> lock(m_session->mutex);
    const auto area = DescribeFirstArea(m_session.get());
    return area ? area->AxisSize(u"TIMELAPSE") : 1;
}

ProjectIO::DataType OlympusReader::GetDataType() const
{
    if (!m_session)
        return DataTypeFor(std::nullopt);
    std::lock_guard<std::mutex> lock(m_session->mutex);
    return DataTypeFor(DescribeFirstArea(m_session.get()));
}

ProjectIO::Channels OlympusReader::GetChannelsCount() const
{
    // With an override the answer does not depend on the file, so the library is not asked and the
    // mutex is not taken.
    if (m_channelCountOverride > 0 || !m_session)
        return ChannelsFor(std::nullopt, m_channelCountOverride);
    std::lock_guard<std::mutex> lock(m_session->mutex);
    return ChannelsFor(DescribeFirstArea(m_session.get()), m_channelCountOverride);
}

std::vector<std::string> OlympusReader::GetChannelNames()
{
    if (!m_session)
        return IReader::GetChannelNames();
    std::lock_guard<std::mutex> lock(m_session->mutex);
    const auto area = DescribeFirstArea(m_session.get());
    std::vector<std::string> names;
    // An open file without a readable first area gives an empty list, unlike a closed reader,
    // which uses the base class names.
    if (!area)
        return names;
    for (size_t i = 0; i < area->channels.enabledChannelIds.size(); ++i)
        names.push_back(i < area->channels.imageChannels.size() ? Narrow(area->channels.imageChannels[i].name)
                                                                 : "Channel " + std::to_string(i + 1));
    return names;
}

void OlympusReader::SetIncludedChannels(const std::vector<int32_t>& channels)
{
    IReader::SetIncludedChannels(channels);
    // An empty list sets this back to 0, which restores the file's own count; ReadBlock likewise
    // takes an empty list to mean all channels.
    m_channelCountOverride = static_cast<int32_t>(channels.size());
}

Raster OlympusReader::ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int32_t frame)
{
    if (!m_session) {
        return Raster::ConstructEmpty(
            ProjectIO::DataTypeAndChannelToRasterType(DataTypeFor(std::nullopt),
                                                      ChannelsFor(std::nullopt, m_channelCountOverride)),
            size);
    }
    Session& session = *m_session;
    const OlympusSdk::Functions& lib = *session.library;
    // Held for the whole block, because the handles obtained below all belong to this one
    // accessor.
    std::lock_guard<std::mutex> lock(session.mutex);

    const auto first = DescribeFirstArea(&session);
    const ProjectIO::Channels channels = ChannelsFor(first, m_channelCountOverride);
    // The type comes from the first area only and applies to samples from every area. The raster
    // starts at zero, so whatever cannot be read simply stays zero.
    Raster raster = Raster::ConstructEmpty(
        ProjectIO::DataTypeAndChannelToRasterType(DataTypeFor(first), channels), size);
    const glm::ivec3 imageSize = SizeFor(first);
    const std::vector<int32_t> included = m_includedChannels;
    const size_t bytesPerVoxel = raster.GetBytesPerVoxel();
    // Bytes of one channel's sample: a UINT16 raster with 3 channels has 6 bytes per voxel and 2
    // per sample.
    const size_t sampleBytes = bytesPerVoxel / static_cast<size_t>(channels);

    // The block's rectangle inside the image; the rest of the block stays zero.
    const int32_t x0 = std::max(offset.x, 0);
    // With offset.x = -10, size.x = 64 and an image 40 wide, x0 is 0 and x1 is 40, so block
    // columns 10 to 49 are filled.
    const int32_t x1 = std::min(offset.x + size.x, imageSize.x);
    const int32_t y0 = std::max(offset.y, 0);
    const int32_t y1 = std::min(offset.y + size.y, imageSize.y);
    // Catches blocks wholly outside the image and also an image of size 0 by 0.
    if (x0 >= x1 || y0 >= y1)
        return raster;
    OlympusSdk::Rect rect;
    rect.x = x0;
    rect.y = y0;
    rect.width = x1 - x0;
    rect.height = y1 - y0;
    // Widened before multiplying: 50000 by 50000 samples of 2 bytes is 5000000000, more than 32
    // bits hold.
    const uint64_t bodySize = static_cast<uint64_t>(rect.width) * static_cast<uint64_t>(rect.height) * sampleBytes;

    int32_t groupCount = 0;
    // A failed count is treated as zero, here and for levels and areas, so that branch is skipped
    // and the rest of the block is still read.
    if (lib.GetNumOfGroups(session.accessor, session.file, &groupCount) != OlympusSdk::Ok)
        groupCount = 0;
    for (int32_t g = 0; g < groupCount; ++g) {
        Handle group = 0;
        if (lib.GetGroup(session.accessor, session.file, g, &group) != OlympusSdk::Ok || group == 0)
            continue;
        int32_t levelCount = 0;
        if (lib.GetNumOfLevels(session.accessor, group, &levelCount) != OlympusSdk::Ok)
            levelCount = 0;
        for (int32_t level = 0; level < levelCount; ++level) {
            int32_t areaCount = 0;
            if (lib.GetNumOfArea(session.accessor, group, level, &areaCount) != OlympusSdk::Ok)
                areaCount = 0;
            for (int32_t a = 0; a < areaCount; ++a) {
                Handle areaHandle = 0;
                if (lib.GetArea(session.accessor, group, level, a, &areaHandle) != OlympusSdk::Ok || areaHandle == 0)
                    continue;
                // Each area is described anew, since its axes, regions and channel ids may differ
                // from those of the first area.
                const AreaDescription area = AreaReader(lib, session.accessor, areaHandle).Describe();
                const int32_t lambdas = area.AxisSize(u"LAMBDA");
                const int32_t slices = area.AxisSize(u"ZSTACK");
                for (int32_t k = 0; k < lambdas; ++k) {
                    // Clipped to both the block and this area's slices. With offset.z = -1, size.z
                    // = 4 and 2 slices, z runs over 0 and 1 and lands in raster slices 1 and 2.
                    for (int32_t z = std::max(offset.z, 0); z < slices && z < offset.z + size.z; ++z) {
                        OlympusSdk::AxisPosition positions[3];
                        const int32_t positionCount = AxisPositions(area, k, z, frame, positions);
                        int32_t n = -1; // the raster channel of the enabled channel
                        const auto& enabled = area.channels.imageChannelIds;
                        for (size_t l = 0; l < enabled.size(); ++l) {
                            const bool wanted = included.empty() || std::find(included.begin(), included.end(),
                                                                              static_cast<int32_t>(l)) != included.end();
                            if (!wanted)
                                continue;
                            // Only wanted channels advance n, so they are packed without gaps:
                            // included {2, 0} puts channel 0 in raster channel 0 and channel 2 in
                            // raster channel 1. Stopping at the channel count keeps writes inside
                            // the voxel.
                            if (++n >= channels)
                                break;
                            for (const std::u16string& id : enabled[l]) {
                                // Lives for one pass of the loop, so the image handle is released
                                // on every path, including the continues, before the area is
                                // released.
                                FrameManager image(lib, session.accessor, areaHandle, id, positions, positionCount);
                                if (!image.HasImage())
                                    continue;
                                const std::vector<uint8_t> body = image.FetchBody(rect, bodySize);
                                if (body.empty())
                                    continue;
                                for (int64_t r = 0; r < rect.height; ++r) {
                                    uint8_t* row = raster.GetScanLinePtr(static_cast<int>(y0 - offset.y + r),
                                                                         z - offset.z);
                                    // Body rows are read as tightly packed, rect.width samples
                                    // each, which is what the exact size check guarantees room
                                    // for.
                                    const uint8_t* source = body.data() + static_cast<size_t>(r * rect.width) *
                                                                              sampleBytes;
                                    // Source samples are contiguous while the target is
                                    // interleaved. For UINT16 with 3 channels, n = 1, c = 5 and x0
                                    // equal to offset.x, bytes 10 and 11 of the source row go to
                                    // bytes 32 and 33 of the scan line.
                                    for (int64_t c = 0; c < rect.width; ++c)
                                        std::memcpy(row + static_cast<size_t>(x0 - offset.x + c) * bytesPerVoxel +
                                                        sampleBytes * static_cast<size_t>(n),
                                                    source + static_cast<size_t>(c) * sampleBytes, sampleBytes);
                                }
                            }
                        }
                    }
                }
                lib.ReleaseArea(session.accessor, areaHandle);
            }
        }
        lib.ReleaseGroup(session.accessor, group);
    }
    return raster;
}
