// ServerSecretaryRelay: the client of the room service, the web service that
// keeps track of hosted session servers (rooms). Through it a user finds a
// private room by its access code, lists the servers offered to this build,
// gets a fresh access code, schedules, lists and cancels private rooms and
// checks a room hash. Every call sends one request through the request pool
// (online/UrlRequestPool.h) to the room service's base address (the setting
// "roomServiceAddress", read at each call; see online/RoomServiceRequest.h
// for the requests) and blocks the calling thread until the answer is in or
// the transfer has failed; there is no time limit besides the transfer's.
//
// Failures (a transport failure, any code other than 200) give false, an
// empty list, or a ServerInfo named "DNE"; the relay shows nothing itself.
//
// Ownership: the application core owns one relay; the static operations need
// none. The key says whose rooms are listed and booked ("-1" until set).
//
// Thread safety: any thread but a pool worker; several calls may wait at
// once, each with storage of its own.
#pragma once

#include "multiplayer/ServerInfo.h"

#include <cstdint>
#include <string>
#include <vector>

struct PrivateRoomInfo {
    int32_t year = 0;
    int32_t month = 0;
    int32_t day = 0;
    int32_t hour = 0;
    int32_t minute = 0;
    // Hours; GetPrivateRooms leaves it 0.
    double duration = 0.0;
    std::string accessCode;
};

class ServerSecretaryRelay {
public:
    // The characters and the length of an access code.
    static constexpr const char* kAccessCodeAlphabet = "0123456789abcdefghijklmnopqrstuvwxyz";
    static constexpr int kAccessCodeLength = 6;
    // Draws at most this many codes before giving up on one not in use.
    static constexpr int kMaxAccessCodeDraws = 1000;

    ServerSecretaryRelay() = default;

    const std::string& GetKey() const { return m_key; }
    void SetKey(std::string key) { m_key = std::move(key); }

    // The server of the private room with `accessCode`; `name` "DNE" when
    // the service does not answer 200.
    static ServerInfo FindPrivateRoom(const std::string& accessCode);
    // The servers the service offers to this build's processor hash.
    static std::vector<ServerInfo> GetServerInfos();
    // A new code not among those in use (a list that cannot be fetched
    // counts as empty). Empty, with a warning, when every draw clashed.
    std::string GetAccessCode() const;
    // The rooms scheduled under the key.
    std::vector<PrivateRoomInfo> GetPrivateRooms() const;
    // Books `room` under the key; true when the service answers 200.
    bool SchedulePrivateInstance(const PrivateRoomInfo& room) const;
    // True when the service answers 200.
    static bool DeleteScheduledRoom(const std::string& accessCode);
    // True only when the service answers 200 with the body "True" exactly.
    static bool checkValidRoomHash(const std::string& hash);
    // This build's state-processor hash, which the service's servers are
    // matched against.
    static std::string GetLocalProcessorHash();
    // Deletes the host's "token.json" in the shared program-data folder.
    static void DeleteTokenPath();

private:
    // kAccessCodeLength characters of kAccessCodeAlphabet from the system's
    // random source.
    std::string GenerateAccessCode() const;

    std::string m_key = "-1";
};
