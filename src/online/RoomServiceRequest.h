// RoomServiceRequest: the HTTP requests of the room-service client, made in
// one place so that outside input (an access code handed over by another
// program, a key, a hash) never shapes an address: every such value travels
// as one percent-encoded path part (UrlEncode), a part of nothing but dots
// included, so that it can neither add a part nor climb out of its action.
// Valid codes and hashes are unchanged on the wire.
//
// Every action is addressed as base/serverApp/<action>/<parts>/, each part
// followed by "/" (JoinUrlPath); the base carries no trailing "/".
//
// Thread safety: plain functions of their arguments.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class UrlRequest;

namespace RoomService {

struct Request {
    // UrlRequest::kGet or UrlRequest::kPost.
    int32_t method = 0;
    std::string url;
    // The body of a POST; none for the others.
    std::string body;

    // A request ready for the pool.
    UrlRequest ToUrlRequest() const;
};

// One outside value as one path part: UrlEncode, and a part made only of
// dots with its dots encoded too.
std::string PathPart(std::string_view value);

// The JSON body {"Processor hash": hash} on one line, with a line feed.
std::string ProcessorHashBody(std::string_view processorHash);

// The access codes in use (a JSON array of strings).
Request GetAccessCodes(const std::string& base);
// The private room of `accessCode` (a JSON server object).
Request FindPrivateRoom(const std::string& base, std::string_view accessCode);
// The servers the service offers to this build's processor hash.
Request PrepareAndSendRooms(const std::string& base, std::string_view processorHash);
// The rooms scheduled under `key`.
Request GetScheduledRoomsForKey(const std::string& base, std::string_view key);

struct ScheduledRoom {
    int32_t year = 0;
    int32_t month = 0;
    int32_t day = 0;
    int32_t hour = 0;
    int32_t minute = 0;
    std::string accessCode;
    // Hours, sent rounded up to a whole number taken as a signed 16-bit
    // value, as the service reads it.
    double duration = 0.0;
};
Request SchedulePrivateInstance(const std::string& base, const ScheduledRoom& room, std::string_view key,
                                std::string_view processorHash);
// Cancels the scheduled room of `accessCode`.
Request CancelScheduledRoom(const std::string& base, std::string_view accessCode);
// Whether `hash` names a valid room (the body "True").
Request CheckValidRoomHash(const std::string& base, std::string_view hash);
// A running server's status: {"Processor hash": hash, "User count": n}.
Request AcceptServerStatus(const std::string& base, std::string_view processorHash, int32_t userCount);

// The duration part of SchedulePrivateInstance: rounded up, then taken as a
// signed 16-bit value (1.5 gives 2, 40000 gives -25536).
int16_t DurationPart(double hours);

} // namespace RoomService
