/*
 * Turns each room-service operation into one blocking exchange: a request built by RoomService
 * goes through Ask, which reduces the response to an Answer, and the calling method maps its JSON
 * or body to plain records. Members are read through helpers that replace a missing or mistyped
 * value with an empty string or 0, so an odd answer gives default fields instead of an error. The
 * one piece of state is m_key, used only to list and book scheduled rooms.
 */
#include "multiplayer/ServerSecretaryRelay.h"

#include "online/RoomServiceRequest.h"
#include "online/ServiceAddresses.h"
#include "online/UrlWait.h"
#include "statesync/StateProcessorRegister.h"

#include "foundation/FileSystem.h"
#include "foundation/Log.h"

#include <json/value.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>

namespace {

// What a call takes from an answer: the JSON document and the body of a 200.
struct Answer {
    bool ok = false;
    Json::Value json;
    std::string body;
};

Answer Ask(const RoomService::Request& request)
{
    return WaitForAnswer<Answer>(request.ToUrlRequest(), [](const UrlResponse& response) {
        Answer answer;
        // For any other code the Answer keeps its defaults (false, null JSON, empty body), so the
        // content of an error response never reaches a caller.
        if (response.GetResponseCode() == 200) {
            answer.ok = true;
            answer.json = response.GetJson();
            answer.body = response.GetBody();
        }
        return answer;
    });
}

std::string StringMember(const Json::Value& object, const char* name)
{
    // JsonCpp accepts a lookup by name only on an object or null, hence the test before it. The
    // const lookup adds nothing to the object and yields the shared null value for a missing
    // member, which then fails isString.
    const Json::Value& member = object.isObject() ? object[name] : Json::Value::nullSingleton();
    return member.isString() ? member.asString() : std::string();
}

int32_t IntMember(const Json::Value& object, const char* name)
{
    const Json::Value& member = object.isObject() ? object[name] : Json::Value::nullSingleton();
    // isInt holds only for whole numbers that fit 32 signed bits: 3000000000 or the string "5"
    // gives 0, the same as a missing member.
    return member.isInt() ? member.asInt() : 0;
}

ServerInfo ServerFrom(const Json::Value& object)
{
    // accessCode and pingTime are not taken from the answer and keep their defaults.
    ServerInfo server;
    // str2ip consumes its argument, so it gets a string of its own. Without a "public_ip" the
    // address comes out as 0.
    std::string address = StringMember(object, "public_ip");
    server.address = str2ip(address);
    server.name = StringMember(object, "instance_id");
    server.region = StringMember(object, "region");
    server.userCount = IntMember(object, "usercount");
    server.procHash = StringMember(object, "proc_hash");
    return server;
}

} // namespace

ServerInfo ServerSecretaryRelay::FindPrivateRoom(const std::string& accessCode)
{
    const Answer answer = Ask(RoomService::FindPrivateRoom(Online::GetRoomServiceAddress(), accessCode));
    if (!answer.ok) {
        ServerInfo none;
        none.name = "DNE";
        return none;
    }
    // A 200 whose JSON has no "instance_id" gives an empty name, not "DNE".
    return ServerFrom(answer.json);
}

std::vector<ServerInfo> ServerSecretaryRelay::GetServerInfos()
{
    const Answer answer = Ask(RoomService::PrepareAndSendRooms(Online::GetRoomServiceAddress(),
                                                               GetLocalProcessorHash()));
    // An empty list can mean a failed request, an answer that is no array, or no servers; the
    // caller cannot tell these apart.
    std::vector<ServerInfo> servers;
    if (answer.ok && answer.json.isArray())
        for (const Json::Value& entry : answer.json)
            servers.push_back(ServerFrom(entry));
    return servers;
}

std::string ServerSecretaryRelay::GenerateAccessCode() const
{
    static constexpr std::string_view alphabet = kAccessCodeAlphabet;
    std::random_device source;
    // Both bounds are inclusive, so the 36 characters need indexes 0 to 35.
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    std::string code;
    for (int i = 0; i < kAccessCodeLength; ++i)
        code += alphabet[pick(source)];
    return code;
}

std::string ServerSecretaryRelay::GetAccessCode() const
{
    // Fetched once before the loop, so even 1000 draws cost a single request, and each draw is
    // checked against this same list.
    const Answer answer = Ask(RoomService::GetAccessCodes(Online::GetRoomServiceAddress()));
    std::vector<std::string> inUse;
    if (answer.ok && answer.json.isArray())
        for (const Json::Value& entry : answer.json)
            if (entry.isString())
                inUse.push_back(entry.asString());
    // Six characters out of 36 make 2,176,782,336 codes, so a clash is rare and the limit mainly
    // keeps the loop finite.
    for (int draw = 0; draw < kMaxAccessCodeDraws; ++draw) {
        std::string code = GenerateAccessCode();
        if (std::find(inUse.begin(), inUse.end(), code) == inUse.end())
            return code;
    }
    Print(LOG_WARNING, "No free access code was found in %d draws", kMaxAccessCodeDraws);
    return {};
}

std::vector<PrivateRoomInfo> ServerSecretaryRelay::GetPrivateRooms() const
{
    const Answer answer = Ask(RoomService::GetScheduledRoomsForKey(Online::GetRoomServiceAddress(), m_key));
    std::vector<PrivateRoomInfo> rooms;
    if (!answer.ok || !answer.json.isArray())
        return rooms;
    // Each entry yields a room, in the service's order; an entry that is not an object becomes one
    // with zeros and an empty access code.
    for (const Json::Value& entry : answer.json) {
        PrivateRoomInfo room;
        room.year = IntMember(entry, "year");
        room.month = IntMember(entry, "month");
        room.day = IntMember(entry, "day");
        room.hour = IntMember(entry, "hour");
        room.minute = IntMember(entry, "minute");
        room.accessCode = StringMember(entry, "accessCode");
        rooms.push_back(std::move(room));
    }
    return rooms;
}

bool ServerSecretaryRelay::SchedulePrivateInstance(const PrivateRoomInfo& room) const
{
    RoomService::ScheduledRoom scheduled;
    scheduled.year = room.year;
    scheduled.month = room.month;
    scheduled.day = room.day;
    scheduled.hour = room.hour;
    scheduled.minute = room.minute;
    scheduled.accessCode = room.accessCode;
    scheduled.duration = room.duration;
    return Ask(RoomService::SchedulePrivateInstance(Online::GetRoomServiceAddress(), scheduled, m_key,
                                                    GetLocalProcessorHash()))
        .ok;
}

bool ServerSecretaryRelay::DeleteScheduledRoom(const std::string& accessCode)
{
    return Ask(RoomService::CancelScheduledRoom(Online::GetRoomServiceAddress(), accessCode)).ok;
}

bool ServerSecretaryRelay::checkValidRoomHash(const std::string& hash)
{
    const Answer answer = Ask(RoomService::CheckValidRoomHash(Online::GetRoomServiceAddress(), hash));
    // Here a 200 only means that the question was answered; the verdict is in the body, which is
    // compared as plain text and not as JSON.
    return answer.ok && answer.body == "True";
}

std::string ServerSecretaryRelay::GetLocalProcessorHash()
{
    return StateSync::StateProcessorRegister::GetProcessorHash();
}

void ServerSecretaryRelay::DeleteTokenPath()
{
    SB::FileSystem::Delete(SB::Path("token.json"), SB::Location::ProgramData);
}
