/*
 * Reads voxel volumes from a BossDB web service. Opening an experiment fetches its description,
 * its coordinate frame and its channels as JSON and keeps the results in the reader; a block read
 * then clips the request to the opened region, downloads one blosc-compressed cut-out per channel,
 * and decodes and combines them into one raster. A cut-out refused as too large is split into
 * octants that take the same path again. Opening has to come before reading, because a read takes
 * its names, resolutions, voxel type and region from what opening stored. The calling thread waits
 * for each answer of the request pool.
 */
#include "online/BossDBReader.h"

#include "online/RoomServiceRequest.h"
#include "online/ServiceAddresses.h"
#include "online/UrlRequest.h"
#include "online/UrlRequestPool.h"
#include "online/UrlWait.h"
#include "projectstore/ProjectTypes.h"
#include "foundation/Assert.h"
#include "foundation/ConfigManager.h"
#include "foundation/Log.h"
#include "foundation/SizeArithmetic.h"

#include <blosc.h>
#include <glm/vector_relational.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace {

// The code with which the server refuses a cut-out as too large.
constexpr int64_t kCutoutTooLarge = 2000;
// Room for a JSON failure body beside a cut-out's own length.
constexpr int64_t kFailureBodyRoom = int64_t(1) << 20;

// The blosc library's process-wide state, set up by the first reader alive
// and torn down by the last.
std::mutex g_bloscMutex;
int g_bloscUsers = 0; // guarded by g_bloscMutex

// Each call needs exactly one ReleaseBlosc. With two readers the count goes 0, 1, 2, and only the
// step from 0 initialises the library.
void HoldBlosc()
{
    std::lock_guard<std::mutex> lock(g_bloscMutex);
    if (g_bloscUsers++ == 0)
        blosc_init();
}

// Tears the library down when the count falls from 1 to 0. The lock covers the teardown as well,
// so a reader constructed at that moment waits and then initialises the library afresh.
void ReleaseBlosc()
{
    std::lock_guard<std::mutex> lock(g_bloscMutex);
    if (--g_bloscUsers == 0)
        blosc_destroy();
}

// A member of an object, null for anything else (a server's answer may be
// of any shape; jsoncpp throws on a member of a non-object).
Json::Value Member(const Json::Value& value, const char* name)
{
    return value.isObject() ? value.get(name, Json::Value()) : Json::Value();
}

// A scalar as text; nullopt for arrays, objects and null.
std::optional<std::string> TextOf(const Json::Value& value)
{
    // Null must not reach asString: jsoncpp turns it into an empty string, which a caller could
    // not tell from a real empty text.
    if (value.isString() || value.isBool() || value.isIntegral() || value.isDouble())
        return value.asString();
    return std::nullopt;
}

// A number as a whole number (a fraction is dropped); nullopt for anything
// else or a number past 64 bits.
std::optional<int64_t> IntegerOf(const Json::Value& value)
{
    if (value.isInt64())
        return value.asInt64();
    if (value.isDouble()) {
        const double number = value.asDouble();
        // The bound lies just below 2^63 (about 9.223e18), since converting a double outside the
        // 64-bit range is undefined. The cast truncates towards zero: 12.7 gives 12 and -12.7
        // gives -12.
        if (std::isfinite(number) && std::fabs(number) < 9.2e18)
            return static_cast<int64_t>(number);
    }
    return std::nullopt;
}

// Collects the texts of an array member. A missing member, or the null of a failed request, gives
// an empty list; elements that are not scalars are passed over, so positions may differ from those
// in the answer.
std::vector<std::string> StringsOf(const Json::Value& answer, const char* member)
{
    std::vector<std::string> strings;
    const Json::Value array = Member(answer, member);
    if (!array.isArray())
        return strings;
    for (const Json::Value& element : array)
        if (std::optional<std::string> text = TextOf(element))
            strings.push_back(*text);
    return strings;
}

// An int setting, or `fallback` where neither the settings nor their
// defaults hold it (a host that never loaded them).
int IntSetting(const char* name, int fallback)
{
    int value = 0;
    if (ConfigManager::m_variables.GetIntVariable(name, value))
        return value;
    // The value returned here does not tell whether the setting exists, so m_variables is asked a
    // second time and that answer decides between the value and the fallback.
    value = ConfigManager::GetIntVariable(name);
    return ConfigManager::m_variables.GetIntVariable(name, value) ? value : fallback;
}

// Why a request to `url` failed: the server's own message with the status
// and the address, else the address with the HTTP status or the transport's
// cause (a refused connection, a time-out).
std::string FailureText(const UrlResponse& response, const std::string& url)
{
    const std::optional<std::string> message = TextOf(Member(response.GetJson(), "message"));
    const int32_t code = response.GetResponseCode();
    // A status below 400 says nothing about the cause, so the transport's error is taken instead.
    // A 403 with the message "Denied" reads "Denied (HTTP status 403 from <url>)"; without a
    // message it reads "<url>: HTTP status 403".
    std::string cause = code >= 400 ? "HTTP status " + std::to_string(code) : response.GetError();
    if (cause.empty())
        cause = "no answer";
    if (message && !message->empty())
        return *message + " (" + cause + " from " + url + ")";
    return url + ": " + cause;
}

// The common start of the JSON and the cut-out requests; a caller may add headers and limits
// before handing it to the pool. Authorisation and time limit are asked for anew on each call,
// retries included.
UrlRequest AuthorisedGet(const std::string& url)
{
    UrlRequest request;
    request.SetMethod(UrlRequest::kGet);
    request.SetUrl(url);
    request.AddHeader("Authorization", Online::GetBossDbAuthorization());
    request.SetTimeLimit(Online::GetTimeLimitSeconds(Online::kBossDbRequestTimeLimitSetting, 300));
    return request;
}

// A half-open range as the address wants it: first 100 and extent 64 give "100:164", and frame 3
// with extent 1 gives "3:4". The 64-bit parameters keep the sum of two 32-bit values from
// overflowing.
std::string Range(int64_t first, int64_t extent)
{
    return std::to_string(first) + ":" + std::to_string(first + extent);
}

// A unit outside these four spellings, the empty text included, passes through unchanged. The
// micro sign is the single byte B5, its Latin-1 code, which matters to whoever displays the text.
std::string ShortUnit(const std::string& unit)
{
    if (unit == "nanometers")
        return "nm";
    if (unit == "micrometers")
        return "\xB5m";
    if (unit == "millimeters")
        return "mm";
    if (unit == "centimeters")
        return "cm";
    return unit;
}

// The comparison is case-sensitive, so "UINT8" gives `otherwise`, as does the empty text of a
// missing type.
ProjectIO::DataType TypeOfText(const std::string& text, ProjectIO::DataType otherwise)
{
    if (text == "uint8")
        return ProjectIO::UINT8;
    if (text == "uint16")
        return ProjectIO::UINT16;
    if (text == "uint32")
        return ProjectIO::UINT32;
    return otherwise;
}

// Has to accept the same texts as TypeOfText. That function falls back without a word, and this
// test is how opening notices that it did.
bool IsKnownType(const std::string& text)
{
    return text == "uint8" || text == "uint16" || text == "uint32";
}

// The empty text stands for a missing type as well as for a description that could not be fetched.
std::string DataTypeText(const Json::Value& description)
{
    return TextOf(Member(description, "datatype")).value_or(std::string());
}

} // namespace

// What is kept of the response to one cut-out request, so that the waiting thread can decide how
// to go on. kData comes with the body, kTooLarge and kFailed with a message. kOther, the default,
// is a response that reports neither success nor failure; it is retried like a failure, but
// without a message of its own.
struct BossDBReader::CutoutAnswer {
    enum Kind { kData, kTooLarge, kFailed, kOther };
    Kind kind = kOther;
    std::string body;
    std::string message;
};

// Takes the hold on blosc that the destructor gives back. A constructor without it would let the
// count reach 0 while another reader is still alive.
BossDBReader::BossDBReader()
{
    HoldBlosc();
}

// The copy takes over the opened state and can read without asking the service for the
// descriptions again. A member added to the class has to be added here and in the assignment, or
// copies silently lose its value.
BossDBReader::BossDBReader(const BossDBReader& other)
    : IReader(other), m_collection(other.m_collection), m_experiment(other.m_experiment),
      m_channel(other.m_channel), m_experimentDescription(other.m_experimentDescription),
      m_coordinateFrameDescription(other.m_coordinateFrameDescription), m_channelNames(other.m_channelNames),
      m_channelDescriptions(other.m_channelDescriptions), m_channelCount(other.m_channelCount),
      m_dataType(other.m_dataType), m_voxelUnit(other.m_voxelUnit), m_totalSize(other.m_totalSize),
      m_offset(other.m_offset), m_size(other.m_size), m_voxelDimensions(other.m_voxelDimensions),
      m_openStatus(other.m_openStatus), m_pool(other.m_pool), m_sleep(other.m_sleep)
{
    // Each reader holds the library's state once, copies too, so that the
    // last one alive tears it down.
    HoldBlosc();
}

// Both sides took their hold on blosc when they were constructed, so the count stays as it is; a
// further HoldBlosc here would have no matching release.
BossDBReader& BossDBReader::operator=(const BossDBReader& other)
{
    if (this == &other)
        return *this;
    IReader::operator=(other);
    m_collection = other.m_collection;
    m_experiment = other.m_experiment;
    m_channel = other.m_channel;
    m_experimentDescription = other.m_experimentDescription;
    m_coordinateFrameDescription = other.m_coordinateFrameDescription;
    m_channelNames = other.m_channelNames;
    m_channelDescriptions = other.m_channelDescriptions;
    m_channelCount = other.m_channelCount;
    m_dataType = other.m_dataType;
    m_voxelUnit = other.m_voxelUnit;
    m_totalSize = other.m_totalSize;
    m_offset = other.m_offset;
    m_size = other.m_size;
    m_voxelDimensions = other.m_voxelDimensions;
    m_openStatus = other.m_openStatus;
    m_pool = other.m_pool;
    m_sleep = other.m_sleep;
    return *this;
}

BossDBReader::~BossDBReader()
{
    ReleaseBlosc();
}

// A pool set on the reader goes before the process-wide one. Requests and shut-down checks both
// ask here, so they concern the same pool.
UrlRequestPool& BossDBReader::Pool() const
{
    return m_pool ? *m_pool : UrlRequestPool::GetInstance();
}

void BossDBReader::Sleep(std::chrono::milliseconds duration) const
{
    // A replacement set in m_sleep takes over the whole pause, and with it any reaction to a
    // shut-down.
    if (m_sleep) {
        m_sleep(duration);
        return;
    }
    // A pool that shuts down (Ctrl-C) ends the pause.
    constexpr std::chrono::milliseconds kStep{50};
    const auto end = std::chrono::steady_clock::now() + duration;
    // Sleeping in steps of at most 50 ms lets a shut-down be noticed about that soon; a pause of
    // 120 ms takes steps of about 50, 50 and 20. If the clock passes `end` between the test and
    // the step, the remaining time is negative and sleep_for returns at once.
    while (!Pool().IsShutDown() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kStep, end - std::chrono::steady_clock::now()));
}

// ---- JSON requests and the catalogue ----------------------------------------

Json::Value BossDBReader::GetJsonRequest(const std::string& url, std::string* failure) const
{
    struct JsonAnswer {
        bool succeeded = false;
        Json::Value json;
        std::string message;
    };
    // Blocks the calling thread until the answer is there. The lambda holds its own copy of the
    // address and takes out of the response only what is needed afterwards.
    JsonAnswer answer =
        WaitForAnswer<JsonAnswer>(Pool(), AuthorisedGet(url), [url](const UrlResponse& response) {
            JsonAnswer taken;
            if (response.IsSucceeded()) {
                taken.succeeded = true;
                taken.json = response.GetJson();
            } else {
                taken.message = FailureText(response, url);
            }
            return taken;
        });
    // A null result means a failed request or a success without usable JSON. `failure` is written
    // only in the first case, so callers pass it in empty and read a still empty text as the
    // second.
    if (!answer.succeeded) {
        VXLOG_WARNING("%s", answer.message.c_str());
        if (failure)
            *failure = answer.message;
        return Json::Value();
    }
    return answer.json;
}

// A failed request and an empty catalogue both give an empty list; only the logged warning tells
// them apart.
std::vector<std::string> BossDBReader::GetCollections()
{
    return StringsOf(GetJsonRequest(JoinUrlPath(Online::GetBossDbApiAddress(), "collection")), "collections");
}

std::vector<std::string> BossDBReader::GetCollectionExperiments(const std::string& collection)
{
    return StringsOf(GetJsonRequest(JoinUrlPath(Online::GetBossDbApiAddress(), "collection",
                                                RoomService::PathPart(collection), "experiment")),
                     "experiments");
}

// Takes the names from the experiment's own description, whereas opening asks the separate channel
// list. Channels of 64 bits are not filtered out here.
std::vector<std::string> BossDBReader::GetCollectionExperimentsChannels(const std::string& collection,
                                                                         const std::string& experiment)
{
    return StringsOf(GetJsonRequest(JoinUrlPath(Online::GetBossDbApiAddress(), "collection",
                                                RoomService::PathPart(collection), "experiment",
                                                RoomService::PathPart(experiment))),
                     "channels");
}

// Returns 0 for an unknown type and for a failed request alike. Letter case is ignored here,
// although opening compares the type as it stands, and uint64 is reported even though opening
// leaves such channels out.
int32_t BossDBReader::GetChannelBitDepth(const std::string& collection, const std::string& experiment,
                                         const std::string& channel)
{
    const Json::Value description = GetJsonRequest(JoinUrlPath(
        Online::GetBossDbApiAddress(), "collection", RoomService::PathPart(collection), "experiment",
        RoomService::PathPart(experiment), "channel", RoomService::PathPart(channel)));
    std::string type = DataTypeText(description);
    // The detour over unsigned char is needed because tolower is undefined for negative values
    // other than EOF, which a plain char above 127 may be.
    for (char& c : type)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (type == "uint8")
        return 8;
    if (type == "uint16")
        return 16;
    if (type == "uint32")
        return 32;
    if (type == "uint64")
        return 64;
    return 0;
}

// ---- Opening ----------------------------------------------------------------

void BossDBReader::OpenExperiment(const std::string& collection, const std::string& experiment,
                                  const std::string& channel, const glm::ivec3& offset, const glm::ivec3& size)
{
    // The steps below run on after a failure, and m_openStatus keeps the first one, since later
    // steps set it only while it is still good. A failed opening therefore leaves the members
    // partly filled, and the caller has to ask for the status before reading.
    m_collection = collection;
    m_experiment = experiment;
    m_channel = channel;
    m_offset = offset;
    m_size = size;
    // A second opening starts over: the channels, sizes and descriptions of
    // the first must not mix with this experiment's.
    m_channelNames.clear();
    // Runs parallel to m_channelNames: entry i of both belongs to the same channel, so the two
    // must be cleared and filled together.
    m_channelDescriptions.clear();
    m_experimentDescription = Json::Value();
    m_coordinateFrameDescription = Json::Value();
    m_totalSize = glm::ivec3(0);
    // ReadCoordinateFrame replaces this only on axes with a usable size; the others keep the 1.
    m_voxelDimensions = glm::vec3(1.0f);
    m_voxelUnit.clear();
    m_dataType = ProjectIO::UINT8;
    m_openStatus = SB::Status::Ok();

    const std::string base = Online::GetBossDbApiAddress();
    const std::string experimentAddress = JoinUrlPath(base, "collection", RoomService::PathPart(collection),
                                                      "experiment", RoomService::PathPart(experiment));
    const std::string where = collection + "/" + experiment;
    std::string failure;
    m_experimentDescription = GetJsonRequest(experimentAddress, &failure);
    if (m_experimentDescription.isNull())
        m_openStatus = SB::Status::Failed("the BossDB service gave no description of the experiment " + where +
                                          ": " + (failure.empty() ? std::string("not JSON") : failure));

    const std::string frame = TextOf(Member(m_experimentDescription, "coord_frame")).value_or(std::string());
    if (!frame.empty()) {
        failure.clear();
        m_coordinateFrameDescription =
            GetJsonRequest(JoinUrlPath(base, "coord", RoomService::PathPart(frame)), &failure);
        if (m_coordinateFrameDescription.isNull() && m_openStatus)
            m_openStatus = SB::Status::Failed("the BossDB service gave no coordinate frame " + frame + " for " +
                                              where + ": " + (failure.empty() ? std::string("not JSON") : failure));
    } else if (m_openStatus) {
        // Reached only while the status is still good, so an experiment without a description is
        // not also reported as one without a frame.
        m_openStatus = SB::Status::Invalid("the BossDB experiment " + where + " names no coordinate frame");
    }
    m_voxelUnit = TextOf(Member(m_coordinateFrameDescription, "voxel_unit")).value_or(std::string());

    const std::string channelList = JoinUrlPath(base, "collection", RoomService::PathPart(collection), "experiment",
                                                RoomService::PathPart(experiment), "channel");
    failure.clear();
    const Json::Value channels = Member(GetJsonRequest(channelList, &failure), "channels");
    std::string openedType;
    bool openedFound = false;
    if (channels.isArray() && !channels.empty()) {
        for (const Json::Value& element : channels) {
            const std::optional<std::string> name = TextOf(element);
            if (!name)
                continue;
            // The one address without a trailing "/".
            const Json::Value description = GetJsonRequest(channelList + RoomService::PathPart(*name));
            // A description that could not be fetched gives an empty type, and the channel stays
            // in the list. Only if it is the opened channel does the status turn to unsupported
            // further down.
            const std::string type = DataTypeText(description);
            // Indices into m_channelNames count the kept channels, not the server's list: of a
            // uint8, a uint64 and a uint16 channel, the last gets index 1. Included channels are
            // given by these indices.
            if (type == "uint64")
                continue;
            m_channelNames.push_back(*name);
            m_channelDescriptions.push_back(description);
            if (*name == channel) {
                openedFound = true;
                openedType = type;
            }
        }
        // The opened channel is what a read without included channels
        // fetches, so its type is the reader's; other channels are read
        // only when included.
        if (!m_channelDescriptions.empty())
            m_dataType = TypeOfText(openedFound ? openedType : DataTypeText(m_channelDescriptions.front()),
                                    static_cast<ProjectIO::DataType>(m_dataType));
    } else {
        VXLOG_WARNING("Experiment has no channels");
    }
    // The order of the tests matters, since openedType means something only once the opened
    // channel was found. A named uint64 channel ends as "no usable channel" if others are left,
    // because the loop skips it before comparing names.
    if (m_openStatus) {
        if (m_channelNames.empty())
            m_openStatus = channels.isArray() && !channels.empty()
                               ? SB::Status::Unsupported("the BossDB experiment " + where +
                                                         " has no channel of 8, 16 or 32 bits")
                               : SB::Status::NotFound("the BossDB experiment " + where + " lists no channels" +
                                                      (failure.empty() ? std::string() : ": " + failure));
        else if (!openedFound)
            m_openStatus = SB::Status::NotFound("the BossDB experiment " + where + " has no usable channel " +
                                                channel);
        else if (!IsKnownType(openedType))
            m_openStatus = SB::Status::Unsupported("the BossDB channel " + where + "/" + channel +
                                                   " holds voxels of type \"" + openedType +
                                                   "\"; uint8, uint16 and uint32 are read");
    }
    if (m_channelNames.empty() && channels.isArray() && !channels.empty())
        VXLOG_WARNING("Experiment %s has no channel of 8, 16 or 32 bits", where.c_str());

    m_voxelUnit = ShortUnit(m_voxelUnit);
    // ReadCoordinateFrame stands before the status test so that sizes are read even when an
    // earlier step has failed.
    if (!m_coordinateFrameDescription.isNull() && !ReadCoordinateFrame() && m_openStatus)
        m_openStatus = SB::Status::Invalid("the BossDB coordinate frame of " + where +
                                           " has stops below its starts or an extent past 2^31 voxels");
    // Included channels are indices into the previous opening's list and would point at the wrong
    // channels now. Until SetIncludedChannels is called again, reads fetch the opened channel
    // alone.
    m_channelCount = 1;
    m_includedChannels.clear();
}

// Takes the total size and the voxel sizes from the coordinate frame and returns false if the
// bounds of an axis are unusable. The total is all or nothing: one bad axis sets all three to 0,
// so no region of at least one voxel fits. Voxel sizes are taken axis by axis, whatever became of
// the bounds.
bool BossDBReader::ReadCoordinateFrame()
{
    const char* const axes[3] = {"x", "y", "z"};
    glm::ivec3 total(0);
    bool valid = true;
    for (int axis = 0; axis < 3; ++axis) {
        const std::string start = std::string(axes[axis]) + "_start";
        const std::string stop = std::string(axes[axis]) + "_stop";
        const std::optional<int64_t> first = IntegerOf(Member(m_coordinateFrameDescription, start.c_str()));
        const std::optional<int64_t> last = IntegerOf(Member(m_coordinateFrameDescription, stop.c_str()));
        if (!first || !last || *last < *first || *last - *first > std::numeric_limits<int32_t>::max() ||
            (*first < 0 && *last > std::numeric_limits<int64_t>::max() + *first)) {
            valid = false;
            continue;
        }
        // The total is an extent, not an end: a start of 100 and a stop of 612 give 512.
        total[axis] = static_cast<int32_t>(*last - *first);
    }
    if (!valid) {
        VXLOG_WARNING("The BossDB coordinate frame of %s/%s is refused: its stops lie below its starts, a bound is "
                      "missing or its extent passes 2^31 voxels",
                      m_collection.c_str(), m_experiment.c_str());
        m_totalSize = glm::ivec3(0);
    } else {
        m_totalSize = total;
    }

    // Voxel sizes are lengths: fractions count, and a size that is not a
    // finite length above 0 keeps 1 so that no spacing derived from it breaks.
    for (int axis = 0; axis < 3; ++axis) {
        const std::string name = std::string(axes[axis]) + "_voxel_size";
        const Json::Value value = Member(m_coordinateFrameDescription, name.c_str());
        // An absent size keeps the 1 without a warning; only a size that is present but unusable
        // is logged.
        if (value.isNull())
            continue;
        const double number = value.isNumeric() ? value.asDouble() : std::nan("");
        const float size = static_cast<float>(number);
        // The value is tested as a float too, because narrowing can spoil it: 1e-60 is a positive
        // double but 0 as a float. Anything that is not a number arrives as NaN and fails the
        // first test.
        if (std::isfinite(number) && std::isfinite(size) && size > 0.0f)
            m_voxelDimensions[axis] = size;
        else
            VXLOG_WARNING("The BossDB coordinate frame of %s/%s gives %s as %s; 1 is used", m_collection.c_str(),
                          m_experiment.c_str(), name.c_str(), value.toStyledString().c_str());
    }
    return valid;
}

// The clamp keeps the result within the enumeration. m_channelCount itself may be larger, in which
// case ReadBlock returns an empty raster.
ProjectIO::Channels BossDBReader::GetChannelsCount() const
{
    return static_cast<ProjectIO::Channels>(std::clamp(m_channelCount, 1, 4));
}

// An empty list means the opened channel alone, hence a count of 1. The cap of 2^20 keeps the
// narrowing cast in range. The indices are not checked here; CutoutChannel does that when a block
// is read.
void BossDBReader::SetIncludedChannels(const std::vector<int32_t>& channels)
{
    IReader::SetIncludedChannels(channels);
    m_channelCount = channels.empty() ? 1 : static_cast<int32_t>(std::min<size_t>(channels.size(), 1 << 20));
}

// ---- Reading ----------------------------------------------------------------

Raster BossDBReader::ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int32_t frame)
{
    // Only one to four channels make a raster.
    if (m_channelCount < 1 || m_channelCount > 4)
        return Raster();
    // Each channel is fetched as a raster of one component, and the rasters are combined at the
    // end.
    const Raster::DataType type = ProjectIO::DataTypeAndChannelToRasterType(GetDataType(), ProjectIO::SingleChannel);
    if (glm::any(glm::lessThan(size, glm::ivec3(0))))
        return Raster();
    // Kept in a variable because reading goes on where the assertion does not stop the program: a
    // region that reaches past the experiment then gives zero voxels and sends no requests.
    const bool fits = glm::all(glm::lessThanEqual(m_offset + m_size, m_totalSize));
    VXASSERT(glm::all(glm::lessThanEqual(m_offset + m_size, m_totalSize)), "Invalid dimensions.");

    // The part of the block inside the region; the rest stays zero.
    glm::ivec3 first(0);
    glm::ivec3 extent(0);
    for (int axis = 0; axis < 3; ++axis) {
        // `offset` counts from the corner of the opened region. In a region 100 wide, offset -10
        // with size 64 leaves 0 to 54, and offset 90 leaves 90 to 100. A block wholly outside
        // gives a negative difference, which becomes 0. The sum is taken in 64 bits so that it
        // cannot overflow.
        const int64_t from = std::max<int64_t>(offset[axis], 0);
        const int64_t to = std::min<int64_t>(int64_t(offset[axis]) + size[axis], m_size[axis]);
        first[axis] = static_cast<int32_t>(from);
        extent[axis] = static_cast<int32_t>(std::max<int64_t>(to - from, 0));
    }
    const bool whole = first == offset && extent == size;

    std::vector<int32_t> indices = m_includedChannels;
    // CutoutChannel takes a negative index as the opened channel.
    if (indices.empty())
        indices.push_back(-1);
    std::vector<Raster> rasters;
    for (const int32_t index : indices) {
        // Even with nothing to fetch, a raster is added for each index, so the number of rasters
        // still matches the channels when they are combined.
        if (!fits || glm::any(glm::equal(extent, glm::ivec3(0)))) {
            rasters.push_back(Raster::ConstructEmpty(type, size));
            continue;
        }
        bool refused = false;
        // Here the region's corner is added, and from this call on offsets are in experiment
        // coordinates. `refused` starts anew for each channel, so one refused channel does not
        // affect the others.
        Raster part = GetRasterFromRequest(first + m_offset, extent, frame, index, type, 0, refused);
        if (refused)
            VXLOG_WARNING("The BossDB service refuses the cut-out at (%d, %d, %d) of %d x %d x %d voxels even in "
                          "parts of a %d-fold split; the block is left empty",
                          first.x + m_offset.x, first.y + m_offset.y, first.z + m_offset.z, extent.x, extent.y,
                          extent.z, kMaxSplitDepth);
        if (whole) {
            rasters.push_back(std::move(part));
        } else {
            Raster full = Raster::ConstructEmpty(type, size);
            // `first - offset` is where the fetched part begins inside the block: for offset -10
            // it is 0 - (-10) = 10, and the ten voxels before it stay zero.
            full.Place(std::move(part), first - offset);
            rasters.push_back(std::move(full));
        }
    }
    // The rasters stand in the order in which the channels were included, not in the order of
    // their indices.
    switch (rasters.size()) {
    case 1: return rasters[0];
    case 2: return Raster::Combine(rasters[0], rasters[1]);
    case 3: return Raster::Combine(rasters[0], rasters[1], rasters[2]);
    case 4: return Raster::Combine(rasters[0], rasters[1], rasters[2], rasters[3]);
    default: return Raster();
    }
}

// Resolves a channel index to the name and the resolution level of the cut-out address. Returns
// false only for an index past the list.
bool BossDBReader::CutoutChannel(int32_t channelIndex, std::string& name, int64_t& resolution) const
{
    const auto resolutionOf = [](const Json::Value& description) {
        return IntegerOf(Member(description, "base_resolution")).value_or(0);
    };
    if (channelIndex < 0) {
        name = m_channel;
        const auto found = std::find(m_channelNames.begin(), m_channelNames.end(), m_channel);
        // The opened channel may be missing from the list, for instance after a failed opening.
        // Its name is used all the same, with the first channel's resolution or 0.
        if (found != m_channelNames.end())
            resolution = resolutionOf(m_channelDescriptions[size_t(found - m_channelNames.begin())]);
        else
            resolution = m_channelDescriptions.empty() ? 0 : resolutionOf(m_channelDescriptions.front());
        return true;
    }
    if (size_t(channelIndex) >= m_channelNames.size())
        return false;
    name = m_channelNames[size_t(channelIndex)];
    resolution = resolutionOf(m_channelDescriptions[size_t(channelIndex)]);
    return true;
}

Raster BossDBReader::GetRasterFromRequest(const glm::ivec3& offset, const glm::ivec3& size, int32_t frame,
                                          int32_t channelIndex, Raster::DataType type, int32_t depth,
                                          bool& refused) const
{
    // Fetches one box of one channel, with retries, and by way of GetRasterChunksFromRequest in
    // parts if the server finds it too large. The result has the asked size, with zeros where
    // nothing could be read. `refused` is set only when splitting comes to its end, not by failed
    // requests, so the caller can tell the two apart.
    std::string channel;
    int64_t resolution = 0;
    if (!CutoutChannel(channelIndex, channel, resolution)) {
        VXLOG_WARNING("Channel %d is not a channel of the BossDB experiment %s/%s; its voxels are left empty",
                      channelIndex, m_collection.c_str(), m_experiment.c_str());
        return Raster::ConstructEmpty(type, size);
    }
    // Offset (0, 512, 16) with size (64, 64, 16) at resolution 0 and frame 0 ends the address with
    // the parts 0, 0:64, 512:576, 16:32 and 0:1.
    const std::string address =
        JoinUrlPath(Online::GetBossDbApiAddress(), "cutout", RoomService::PathPart(m_collection),
                    RoomService::PathPart(m_experiment), RoomService::PathPart(channel), std::to_string(resolution),
                    Range(offset.x, size.x), Range(offset.y, size.y), Range(offset.z, size.z), Range(frame, 1));
    const uint64_t expected = SB::MultiplySizes(Raster::GetBytesPerVoxel(type), uint64_t(size.x), uint64_t(size.y),
                                                uint64_t(size.z));
    // Data that does not compress makes a blosc buffer longer than its contents by at most
    // BLOSC_MAX_OVERHEAD. For 64 x 64 x 64 voxels of 16 bits the limit is 524288 + 16 + 1048576 =
    // 1572880 bytes.
    const int64_t bodyLimit = expected < uint64_t(std::numeric_limits<int64_t>::max() / 2)
                                  ? int64_t(expected) + BLOSC_MAX_OVERHEAD + kFailureBodyRoom
                                  : std::numeric_limits<int64_t>::max() / 2;

    // Whatever the settings hold, there is at least one attempt and no negative pause. With the
    // fallbacks, a failing cut-out makes five attempts with four pauses of 5 seconds between them.
    // Each octant of a split starts its own count.
    const int attempts = std::max(1, IntSetting(Online::kBossDbCutoutAttemptsSetting, 5));
    const int retrySeconds = std::max(0, IntSetting(Online::kBossDbRetrySecondsSetting, 5));
    for (int attempt = 1;; ++attempt) {
        UrlRequest request = AuthorisedGet(address);
        request.AddHeader("Accept", "application/blosc");
        request.SetBodyLimit(bodyLimit);
        const CutoutAnswer answer =
            WaitForAnswer<CutoutAnswer>(Pool(), std::move(request), [address](const UrlResponse& response) {
                CutoutAnswer taken;
                if (response.IsSucceeded()) {
                    taken.kind = CutoutAnswer::kData;
                    taken.body = response.GetBody();
                } else if (response.IsFailed()) {
                    const Json::Value body = response.GetJson();
                    // The code in the JSON body goes before the HTTP status, because the refusal
                    // as too large is told by that code. Without one the HTTP status stands in,
                    // and the answer counts as an ordinary failure.
                    const int64_t code = IntegerOf(Member(body, "code")).value_or(response.GetResponseCode());
                    taken.kind = code == kCutoutTooLarge ? CutoutAnswer::kTooLarge : CutoutAnswer::kFailed;
                    taken.message = FailureText(response, address);
                }
                return taken;
            });
        switch (answer.kind) {
        case CutoutAnswer::kData: {
            std::string why;
            // A body that arrives but does not decode uses up an attempt and is fetched again,
            // just like a failed request.
            Raster raster = DecodeCutout(answer.body, type, size, why);
            if (raster.Valid())
                return raster;
            VXLOG_WARNING("The BossDB cut-out %s is refused: %s", address.c_str(), why.c_str());
            break;
        }
        case CutoutAnswer::kTooLarge:
            // The split runs here, on the reading thread: a pool worker never
            // waits for requests of its own pool.
            return GetRasterChunksFromRequest(offset, size, frame, channelIndex, type, depth + 1, refused);
        case CutoutAnswer::kFailed: VXLOG_WARNING("%s", answer.message.c_str()); break;
        case CutoutAnswer::kOther: break;
        }
        // Tested after the attempt, so the last failure returns without a pause, and a pool that
        // has shut down gets no further requests from this loop.
        if (attempt >= attempts || Pool().IsShutDown()) {
            VXLOG_WARNING("BossDB request failed %d times; the cut-out %s is left empty", attempts, address.c_str());
            return Raster::ConstructEmpty(type, size);
        }
        VXLOG_WARNING("BossDB request failed; retrying...");
        Sleep(std::chrono::seconds(retrySeconds));
    }
}

// Splits a refused box into up to eight octants and fetches each through GetRasterFromRequest,
// which comes back here one level deeper if an octant is refused as well. The octants cover the
// box without gap or overlap and are fetched one after another. The first one refused for good
// ends the whole split, since `refused` is handed up through the levels.
Raster BossDBReader::GetRasterChunksFromRequest(const glm::ivec3& offset, const glm::ivec3& size, int32_t frame,
                                                int32_t channelIndex, Raster::DataType type, int32_t depth,
                                                bool& refused) const
{
    // Halves that keep at least one voxel, and a bounded depth: a server
    // that refuses every size must not make the split go on for ever.
    if (depth > kMaxSplitDepth || glm::all(glm::lessThan(size, glm::ivec3(2)))) {
        refused = true;
        return Raster::ConstructEmpty(type, size);
    }
    Raster result = Raster::ConstructEmpty(type, size);
    for (int part = 0; part < 8; ++part) {
        const glm::ivec3 upper = Raster::GetMask(part);
        glm::ivec3 first(0);
        glm::ivec3 extent(0);
        bool present = true;
        for (int axis = 0; axis < 3; ++axis) {
            // With an odd extent the upper part gets the extra voxel: 5 becomes 2 voxels at 0 and
            // 3 voxels at 2. A box of 5 x 1 x 4 is not split along y, which leaves four octants.
            const int half = size[axis] / 2;
            if (half == 0) {
                // An extent of 1 is not split: only the lower part exists.
                present = present && upper[axis] == 0;
                extent[axis] = size[axis];
                continue;
            }
            first[axis] = upper[axis] ? half : 0;
            extent[axis] = upper[axis] ? size[axis] - half : half;
        }
        if (!present)
            continue;
        // `depth` goes on unchanged because it counts splits, not requests; GetRasterFromRequest
        // raises it when it asks for the next split.
        Raster octant = GetRasterFromRequest(offset + first, extent, frame, channelIndex, type, depth, refused);
        // Octants already placed are dropped, so a refused box comes back wholly empty rather than
        // partly filled.
        if (refused)
            return Raster::ConstructEmpty(type, size);
        // `first` is relative to this box, whereas the request above needed it added to the box's
        // own offset.
        result.Place(std::move(octant), first);
    }
    return result;
}

// Turns a blosc buffer into a raster, or returns an invalid raster with the cause in `why`. The
// lengths are compared before memory is allocated, so a wrong answer costs no allocation of the
// block's size.
Raster BossDBReader::DecodeCutout(const std::string& body, Raster::DataType type, const glm::ivec3& size,
                                  std::string& why)
{
    const uint32_t bytesPerVoxel = Raster::GetBytesPerVoxel(type);
    const uint64_t row = uint64_t(bytesPerVoxel) * uint64_t(size.x);
    const uint64_t expected = SB::MultiplySizes(row, uint64_t(size.y), uint64_t(size.z));
    // The upper limit is also what keeps the cast of `expected` to int in range further down.
    if (expected == 0 || expected > uint64_t(BLOSC_MAX_BUFFERSIZE)) {
        why = "a block of " + std::to_string(size.x) + " x " + std::to_string(size.y) + " x " +
              std::to_string(size.z) + " voxels cannot be a cut-out";
        return Raster();
    }
    size_t announced = 0;
    // This checks the header against the body's length and reports the uncompressed size. It does
    // not decompress anything, so the result of the decompression has to be tested as well.
    if (blosc_cbuffer_validate(body.data(), body.size(), &announced) != 0) {
        why = "its body of " + std::to_string(body.size()) + " bytes is not a blosc buffer";
        return Raster();
    }
    if (announced != expected) {
        why = "it holds " + std::to_string(announced) + " bytes where the block has " + std::to_string(expected);
        return Raster();
    }
    Raster raster = Raster::ConstructUninitialised(type, size);
    if (!raster.Valid()) {
        why = "no memory for the block";
        return Raster();
    }
    // The ctx variant does not use blosc's global state, so several threads can decode at once.
    // The last argument keeps each call to one thread.
    const auto decompress = [&](void* into) {
        return blosc_decompress_ctx(body.data(), into, size_t(expected), 1) == static_cast<int>(expected);
    };
    // Cut-out rows lie end to end, while raster rows are padded to a multiple of 4 bytes. 16
    // voxels of 8 bits make 16 bytes and fit directly; 5 voxels of 16 bits make 10 bytes, take 12
    // in the raster and need the copy below.
    if (row % 4 == 0) {
        // Rows without padding: the raster's bytes are the cut-out's.
        if (!decompress(raster.GetData())) {
            why = "it does not decompress";
            return Raster();
        }
        return raster;
    }
    // For as long as the copy takes, the block is in memory twice. The nothrow form turns a lack
    // of memory into a reported cause instead of an exception.
    std::unique_ptr<uint8_t[]> tight(new (std::nothrow) uint8_t[size_t(expected)]);
    if (!tight) {
        why = "no memory for the block";
        return Raster();
    }
    if (!decompress(tight.get())) {
        why = "it does not decompress";
        return Raster();
    }
    // The source advances by the unpadded row, while GetScanLinePtr gives the start of each padded
    // one. The order is x fastest, then y, then z.
    const uint8_t* from = tight.get();
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y, from += row)
            std::memcpy(raster.GetScanLinePtr(y, z), from, size_t(row));
    // The raster was constructed uninitialised and the copies fill only the voxels, so without
    // this the padding would hold arbitrary bytes.
    raster.ClearRowPadding();
    return raster;
}

// ---- Opening function -------------------------------------------------------

DataProvider GetBossDBDataProvider(const std::string& collection, const std::string& experiment,
                                   const std::string& channel, const glm::ivec3& offset, const glm::ivec3& size,
                                   SB::Status* why)
{
    auto reader = std::make_shared<BossDBReader>();
    reader->OpenExperiment(collection, experiment, channel, offset, size);
    // Opening stores the region without comparing it to the experiment. That happens here, and
    // only after a good opening, because the total may otherwise be 0 and would hide the real
    // cause.
    SB::Status status = reader->GetOpenStatus();
    const glm::ivec3 total = reader->GetTotalSize();
    if (status) {
        // Added in 64 bits: an offset and a size of 2000000000 each make 4000000000, which in 32
        // bits could wrap to a negative end and pass the test.
        const glm::i64vec3 end = glm::i64vec3(offset) + glm::i64vec3(size);
        if (glm::any(glm::lessThan(offset, glm::ivec3(0))) || glm::any(glm::lessThan(size, glm::ivec3(1))) ||
            glm::any(glm::greaterThan(end, glm::i64vec3(total))))
            status = SB::Status::TooLarge(
                "the region " + std::to_string(offset.x) + "," + std::to_string(offset.y) + "," +
                std::to_string(offset.z) + ":" + std::to_string(size.x) + "," + std::to_string(size.y) + "," +
                std::to_string(size.z) + " does not lie inside the experiment " + collection + "/" + experiment +
                " of " + std::to_string(total.x) + " x " + std::to_string(total.y) + " x " +
                std::to_string(total.z) + " voxels");
    }
    // Written on success too, so the caller need not reset it between calls.
    if (why)
        *why = status;
    if (!status) {
        Print(LOG_WARNING, "%s", status.GetMessage().c_str());
        // An empty provider signals the failure. The reader goes with its last shared pointer,
        // which also gives back its hold on blosc.
        return DataProvider();
    }
    return DataProvider(reader);
}
