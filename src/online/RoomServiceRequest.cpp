/*
 * Builds the method, address and body of each room-service call without sending anything. The
 * functions put the address together from Action or JoinUrlPath, pass caller-supplied text through
 * PathPart, and write JSON bodies through OneLineJson. ToUrlRequest then turns the plain record
 * into a request for the pool.
 */
#include "online/RoomServiceRequest.h"

#include "online/UrlRequest.h"

#include <json/value.h>
#include <json/writer.h>

#include <cmath>

namespace RoomService {
namespace {

// The result ends in "/", so callers append an encoded part and a closing "/" directly.
std::string Action(const std::string& base, std::string_view action)
{
    return JoinUrlPath(base, "serverApp", action);
}

// Compact, members in key order, a line feed after it.
std::string OneLineJson(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, value) + "\n";
}

} // namespace

UrlRequest Request::ToUrlRequest() const
{
    UrlRequest request;
    request.SetMethod(method);
    request.SetUrl(url);
    // SetData is called only when there is a body, so a POST without one carries no data.
    if (!body.empty())
        request.SetData(body);
    return request;
}

std::string PathPart(std::string_view value)
{
    std::string part = UrlEncode(value);
    // Percent-encoding leaves dots alone, yet "." and ".." have a meaning of their own in a path.
    // So ".." becomes "%2E%2E", while "a..b" stays as it is. An empty value stays empty.
    if (!part.empty() && part.find_first_not_of('.') == std::string::npos) {
        std::string dots;
        for (size_t i = 0; i < part.size(); ++i)
            dots += "%2E";
        return dots;
    }
    return part;
}

std::string ProcessorHashBody(std::string_view processorHash)
{
    Json::Value body(Json::objectValue);
    body["Processor hash"] = std::string(processorHash);
    // The JSON writer escapes quotes and control characters in the hash, so the body stays one
    // valid line.
    return OneLineJson(body);
}

int16_t DurationPart(double hours)
{
    const double rounded = std::ceil(hours);
    // NaN and infinity have no whole-number value and are sent as 0.
    if (!std::isfinite(rounded))
        return 0;
    // Wraps as the service's 16-bit field does; the value is taken modulo
    // 2^16 first, so that no conversion is out of range.
    const int64_t whole = static_cast<int64_t>(std::fmod(rounded, 65536.0));
    // The mask takes negative values to their 16-bit pattern. 70000.2 rounds up to 70001, leaves
    // 4465 and is sent as that; -1.5 rounds up to -1, becomes 65535 and is read back as -1.
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(whole) & 0xFFFFu));
}

Request GetAccessCodes(const std::string& base)
{
    return Request{UrlRequest::kGet, Action(base, "getAccessCodes"), {}};
}

Request FindPrivateRoom(const std::string& base, std::string_view accessCode)
{
    return Request{UrlRequest::kPost, Action(base, "findPrivateInstance") + PathPart(accessCode) + "/", {}};
}

Request PrepareAndSendRooms(const std::string& base, std::string_view processorHash)
{
    return Request{UrlRequest::kPost, Action(base, "prepareAndSendRooms"), ProcessorHashBody(processorHash)};
}

Request GetScheduledRoomsForKey(const std::string& base, std::string_view key)
{
    return Request{UrlRequest::kPost, Action(base, "getScheduledRoomsForKey") + PathPart(key) + "/", {}};
}

Request SchedulePrivateInstance(const std::string& base, const ScheduledRoom& room, std::string_view key,
                                std::string_view processorHash)
{
    // The service takes these parts by position, so their order is fixed. The numbers go in as
    // they are, being digits with at most a minus sign; the three texts are encoded.
    const std::string url = JoinUrlPath(base, "serverApp", "schedulePrivateInstance", std::to_string(room.year),
                                        std::to_string(room.month), std::to_string(room.day),
                                        std::to_string(room.hour), std::to_string(room.minute),
                                        PathPart(room.accessCode), PathPart(key),
                                        std::to_string(DurationPart(room.duration)), PathPart(processorHash));
    return Request{UrlRequest::kPost, url, {}};
}

Request CancelScheduledRoom(const std::string& base, std::string_view accessCode)
{
    return Request{UrlRequest::kPost, Action(base, "cancelScheduledRoom") + PathPart(accessCode) + "/", {}};
}

Request CheckValidRoomHash(const std::string& base, std::string_view hash)
{
    return Request{UrlRequest::kGet, Action(base, "checkValidRoomHash") + PathPart(hash) + "/", {}};
}

Request AcceptServerStatus(const std::string& base, std::string_view processorHash, int32_t userCount)
{
    Json::Value body(Json::objectValue);
    body["Processor hash"] = std::string(processorHash);
    // Stored as an integer, so it is written as a JSON number without quotes.
    body["User count"] = userCount;
    return Request{UrlRequest::kPost, Action(base, "acceptServerStatus"), OneLineJson(body)};
}

} // namespace RoomService
