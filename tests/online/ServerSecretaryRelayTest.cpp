// The room-service client against the scripted web service: the request of
// each operation, how answers map onto servers and rooms, and what a failure
// gives. The relay runs on the process's request pool, started as the
// application starts it.
#include "multiplayer/ServerSecretaryRelay.h"
#include "online/RoomServiceRequest.h"
#include "online/ServiceAddresses.h"
#include "online/UrlRequest.h"
#include "online/UrlRequestPool.h"
#include "statesync/StateProcessorRegister.h"

#include "foundation/ConfigManager.h"
#include "foundation/FileSystem.h"

#include "support/FakeWebService.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

namespace {

using LumivoxTest::FakeWebService;
using Reply = FakeWebService::Reply;

// Points the room-service address at a fake service of the test's own. The destructor body runs
// before the members are destroyed, so the setting is back at its old value before the fake
// service goes away.
class ServerSecretaryRelayTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { UrlRequestPool::StartForApplication(); }

    ServerSecretaryRelayTest() : m_savedBase(ConfigManager::GetStringVariable(Online::kRoomServiceAddressSetting))
    {
        // With the trailing "/" a setting may carry; no path doubles it.
        ConfigManager::SetStringVariable(Online::kRoomServiceAddressSetting, m_service.Base() + "/");
    }
    ~ServerSecretaryRelayTest() override
    {
        ConfigManager::SetStringVariable(Online::kRoomServiceAddressSetting, m_savedBase);
    }

    // Returns the single request the test has made so far, so it has to be called before a second
    // one is sent. EXPECT does not stop the test, hence the guard: back() on an empty vector is
    // undefined, and a default Received fails the later comparisons instead.
    FakeWebService::Received Only()
    {
        const auto requests = m_service.Requests();
        EXPECT_EQ(requests.size(), 1u);
        return requests.empty() ? FakeWebService::Received{} : requests.back();
    }

    // Read straight from the register, to compare with the hash the relay puts into bodies and
    // paths.
    const std::string m_hash = StateSync::StateProcessorRegister::GetProcessorHash();
    std::string m_savedBase;
    FakeWebService m_service;
};

TEST_F(ServerSecretaryRelayTest, FindPrivateRoomMapsTheAnswerOrNamesTheServerDNE)
{
    // The answer's names differ from the struct's: `instance_id` becomes `name`, `public_ip`
    // becomes the numeric `address`. It holds no access code and no ping, so those two stay empty
    // and zero.
    m_service.Route("POST", "/serverApp/findPrivateInstance/abc123/",
                    Reply::Json(R"({"public_ip": "10.1.2.3", "region": "eu", "usercount": 4,)"
                                R"( "instance_id": "room-1", "proc_hash": "h1"})"));
    const ServerInfo found = ServerSecretaryRelay::FindPrivateRoom("abc123");
    EXPECT_EQ(found.name, "room-1");
    EXPECT_EQ(ip2str(found.address), "10.1.2.3");
    EXPECT_EQ(found.region, "eu");
    EXPECT_EQ(found.userCount, 4);
    EXPECT_EQ(found.procHash, "h1");
    EXPECT_EQ(found.accessCode, "");
    EXPECT_EQ(found.pingTime, 0.0);
    const FakeWebService::Received request = Only();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.body, "");

    // No route is set for this code. The failure is told by the name "DNE" with the other fields
    // cleared, not by an exception, so callers have to look at the name.
    const ServerInfo missing = ServerSecretaryRelay::FindPrivateRoom("zzzzzz"); // answered 404
    EXPECT_EQ(missing.name, "DNE");
    EXPECT_EQ(missing.address, 0u);
    EXPECT_EQ(missing.userCount, 0);
    EXPECT_EQ(missing.procHash, "");
}

TEST_F(ServerSecretaryRelayTest, AnAccessCodeTravelsAsOnePathPart)
{
    struct Row {
        const char* code;
        const char* target;
    };
    // A raw "/" would add a path part, and "?" or "#" would end the path. A part that is just ".."
    // needs its dots escaped too, because URL handling may resolve it as a step up; in
    // "../../admin" escaping the slashes is enough, since the part is then no longer dots alone.
    const Row rows[] = {
        {"a/b", "/serverApp/findPrivateInstance/a%2Fb/"},
        {"..", "/serverApp/findPrivateInstance/%2E%2E/"},
        {"x?y#z", "/serverApp/findPrivateInstance/x%3Fy%23z/"},
        {"../../admin", "/serverApp/findPrivateInstance/..%2F..%2Fadmin/"},
        {"a b", "/serverApp/findPrivateInstance/a%20b/"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        const size_t before = m_service.RequestCount();
        EXPECT_EQ(ServerSecretaryRelay::FindPrivateRoom(row.code).name, "DNE");
        // Stops here if nothing was sent; otherwise back() below would compare the previous row's
        // request.
        ASSERT_EQ(m_service.RequestCount(), before + 1);
        EXPECT_EQ(m_service.Requests().back().target, row.target);
    }
}

TEST_F(ServerSecretaryRelayTest, CheckValidRoomHashWantsExactlyTrue)
{
    struct Row {
        const char* name;
        Reply reply;
        bool valid;
    };
    // The body is compared as it stands, with no trimming and no case folding, and the right text
    // under status 403 still counts as invalid.
    const Row rows[] = {
        {"True", Reply::Text("True"), true},
        {"lower case", Reply::Text("true"), false},
        {"with a line feed", Reply::Text("True\n"), false},
        {"refused", Reply::Text("True", 403), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The same path is routed again for each row, so the newest reply has to replace the one
        // before. The hash "h/1" is escaped like an access code.
        m_service.Route("GET", "/serverApp/checkValidRoomHash/h%2F1/", row.reply);
        EXPECT_EQ(ServerSecretaryRelay::checkValidRoomHash("h/1"), row.valid);
    }
}

TEST_F(ServerSecretaryRelayTest, GetServerInfosSendsTheProcessorHashAndListsTheServers)
{
    // The second server has nothing but its id, to show that missing fields read as zero or empty
    // and do not drop the entry.
    m_service.Route("POST", "/serverApp/prepareAndSendRooms/",
                    Reply::Json(R"([{"instance_id": "a", "public_ip": "192.168.1.20", "region": "us",)"
                                R"( "usercount": 2, "proc_hash": "p"}, {"instance_id": "b"}])"));
    const std::vector<ServerInfo> servers = ServerSecretaryRelay::GetServerInfos();
    ASSERT_EQ(servers.size(), 2u);
    EXPECT_EQ(servers[0].name, "a");
    EXPECT_EQ(ip2str(servers[0].address), "192.168.1.20");
    EXPECT_EQ(servers[0].userCount, 2);
    EXPECT_EQ(servers[1].name, "b");
    EXPECT_EQ(servers[1].userCount, 0);
    EXPECT_EQ(servers[1].region, "");
    // Hex digits need no JSON escaping, so the hash can be pasted into the expected body below.
    // That body ends in a line feed, which is part of what is sent.
    ASSERT_TRUE(std::regex_match(m_hash, std::regex("[0-9a-f]{64}")));
    EXPECT_EQ(Only().body, "{\"Processor hash\":\"" + m_hash + "\"}\n");

    // An answer not labelled JSON lists nothing.
    m_service.Route("POST", "/serverApp/prepareAndSendRooms/", Reply::Text(R"([{"instance_id": "a"}])"));
    EXPECT_TRUE(ServerSecretaryRelay::GetServerInfos().empty());
}

TEST_F(ServerSecretaryRelayTest, SchedulePrivateInstanceSendsTheRoomInItsPath)
{
    // `sent` is the duration as it appears in the path: rounded up, then wrapped to 16 signed
    // bits. So 1.5 gives 2, and 40000 gives 40000 - 65536 = -25536.
    struct Row {
        double duration;
        const char* sent;
    };
    const Row rows[] = {{1.5, "2"}, {2.0, "2"}, {40000.0, "-25536"}, {0.0, "0"}};
    // A handler instead of routes, because the path changes with each row. The empty body with
    // status 200 already counts as success.
    m_service.SetHandler([](const FakeWebService::Received&) { return Reply::Text(""); });
    ServerSecretaryRelay relay;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.duration);
        // Filled by position: year, month, day, hour, minute, duration, access code. In the path
        // the code comes before the duration, with the relay's key between them; here that is the
        // starting key "-1".
        PrivateRoomInfo room{2026, 3, 9, 14, 5, row.duration, "q7x2k9"};
        EXPECT_TRUE(relay.SchedulePrivateInstance(room));
        EXPECT_EQ(m_service.Requests().back().target, "/serverApp/schedulePrivateInstance/2026/3/9/14/5/q7x2k9/-1/" +
                                                          std::string(row.sent) + "/" + m_hash + "/");
    }
    // The key is escaped as one path part as well. The find below looks for code "c", key "k%2Fy"
    // and duration 1 side by side, in a request that was sent although the answer is 500.
    relay.SetKey("k/y");
    m_service.SetHandler([](const FakeWebService::Received&) { return Reply::Text("", 500); });
    EXPECT_FALSE(relay.SchedulePrivateInstance(PrivateRoomInfo{2026, 1, 1, 0, 0, 1.0, "c"}));
    EXPECT_NE(m_service.Requests().back().target.find("/c/k%2Fy/1/"), std::string::npos);
}

TEST_F(ServerSecretaryRelayTest, GetPrivateRoomsReadsTheRoomsOfTheKey)
{
    ServerSecretaryRelay relay;
    relay.SetKey("key1");
    // `minute` and `duration` are left out of the answer on purpose; they must read as zero while
    // the room is kept.
    m_service.Route("POST", "/serverApp/getScheduledRoomsForKey/key1/",
                    Reply::Json(R"([{"year": 2026, "month": 5, "day": 4, "hour": 3, "accessCode": "abc"}])"));
    const std::vector<PrivateRoomInfo> rooms = relay.GetPrivateRooms();
    ASSERT_EQ(rooms.size(), 1u);
    EXPECT_EQ(rooms[0].year, 2026);
    EXPECT_EQ(rooms[0].month, 5);
    EXPECT_EQ(rooms[0].day, 4);
    EXPECT_EQ(rooms[0].hour, 3);
    EXPECT_EQ(rooms[0].minute, 0);
    EXPECT_EQ(rooms[0].duration, 0.0);
    EXPECT_EQ(rooms[0].accessCode, "abc");

    // The key is part of the path, so changing it asks for a path that has no route; the failure
    // gives an empty list.
    relay.SetKey("other");
    EXPECT_TRUE(relay.GetPrivateRooms().empty()); // answered 404
}

TEST_F(ServerSecretaryRelayTest, GetAccessCodeDrawsSixCharactersNotInUse)
{
    ServerSecretaryRelay relay;
    // Six characters out of 36 allow 36^6 = 2176782336 codes, so a chance repeat between two draws
    // is negligible.
    const std::regex form("[0-9a-z]{6}");
    // The service failing counts as no codes in use.
    const std::string first = relay.GetAccessCode();
    EXPECT_TRUE(std::regex_match(first, form)) << first;

    // Set after the first draw, so that draw ran against a service without this route.
    m_service.Route("GET", "/serverApp/getAccessCodes/", Reply::Json(R"(["aaaaaa", "bbbbbb"])"));
    for (int i = 0; i < 20; ++i) {
        const std::string code = relay.GetAccessCode();
        EXPECT_TRUE(std::regex_match(code, form)) << code;
        EXPECT_NE(code, "aaaaaa");
        EXPECT_NE(code, "bbbbbb");
    }
    // Drawn from the system's random source: two calls in one second differ.
    EXPECT_NE(relay.GetAccessCode(), relay.GetAccessCode());
    EXPECT_EQ(m_service.Requests().back().method, "GET");
}

TEST_F(ServerSecretaryRelayTest, DeleteScheduledRoomIsTrueOnlyFor200)
{
    // The body is empty here, so the result rests on the status; "abd" has no route and gives
    // false.
    m_service.Route("POST", "/serverApp/cancelScheduledRoom/abc/", Reply::Text(""));
    EXPECT_TRUE(ServerSecretaryRelay::DeleteScheduledRoom("abc"));
    EXPECT_FALSE(ServerSecretaryRelay::DeleteScheduledRoom("abd"));
}

TEST_F(ServerSecretaryRelayTest, ARelayStartsWithTheKeyMinusOne)
{
    ServerSecretaryRelay relay;
    EXPECT_EQ(relay.GetKey(), "-1");
    // The copy owns its key: changing the original afterwards must not reach it.
    ServerSecretaryRelay copy = relay;
    relay.SetKey("x");
    EXPECT_EQ(copy.GetKey(), "-1");
}

TEST(ServerSecretaryRelayFileTest, DeleteTokenPathRemovesTheHostsTokenFile)
{
    const std::filesystem::path folder =
        SB::FileSystem::GetAbsolutePath(SB::Path("token.json"), SB::Location::ProgramData).parent_path();
    // The folder may not exist yet, and an ofstream does not create folders. The unnamed stream on
    // the next line closes at the end of its statement, so the file is complete and no longer open
    // when it is deleted.
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "token.json") << "{}";
    ASSERT_TRUE(std::filesystem::exists(folder / "token.json"));
    ServerSecretaryRelay::DeleteTokenPath();
    EXPECT_FALSE(std::filesystem::exists(folder / "token.json"));
    ServerSecretaryRelay::DeleteTokenPath(); // nothing left: no harm
}

TEST(ServerAddressTest, DottedAddressesReadLeniently)
{
    // Gives str2ip a named string to work on, so the rows can pass literals.
    const auto parse = [](std::string text) { return str2ip(text); };
    // The first part lands in the highest byte: 192, 168, 1, 20 are C0, A8, 01, 14 in hex.
    EXPECT_EQ(parse("192.168.1.20"), 0xC0A80114u);
    EXPECT_EQ(ip2str(0xC0A80114u), "192.168.1.20");
    // With a part missing, the last one read fills the remaining place: "10.1.2" becomes 10.1.2.2.
    EXPECT_EQ(ip2str(parse("10.1.2")), "10.1.2.2");
    EXPECT_EQ(parse(""), 0u);
    // Parsing keeps a part's leading digits and its low eight bits: "1x" reads as 1, and 300
    // becomes 300 - 256 = 44.
    EXPECT_EQ(ip2str(parse("1x.300.2.3")), "1.44.2.3");
}

TEST(RoomServiceRequestTest, RequestsOfEveryAction)
{
    const std::string base = "http://h";
    // These functions build requests without sending them, so no service is needed and `base` can
    // be a made-up host.
    struct Row {
        const char* name;
        RoomService::Request request;
        int32_t method;
        const char* url;
        const char* body;
    };
    RoomService::ScheduledRoom room;
    room.year = 2026;
    room.month = 12;
    room.day = 31;
    room.hour = 23;
    room.minute = 59;
    room.accessCode = "c";
    // A fraction that rounds up to the "1" in the expected schedule path.
    room.duration = 0.2;
    const Row rows[] = {
        {"codes", RoomService::GetAccessCodes(base), UrlRequest::kGet, "http://h/serverApp/getAccessCodes/", ""},
        {"find", RoomService::FindPrivateRoom(base, "a b"), UrlRequest::kPost,
         "http://h/serverApp/findPrivateInstance/a%20b/", ""},
        {"servers", RoomService::PrepareAndSendRooms(base, "ff"), UrlRequest::kPost,
         "http://h/serverApp/prepareAndSendRooms/", "{\"Processor hash\":\"ff\"}\n"},
        {"rooms", RoomService::GetScheduledRoomsForKey(base, "-1"), UrlRequest::kPost,
         "http://h/serverApp/getScheduledRoomsForKey/-1/", ""},
        {"schedule", RoomService::SchedulePrivateInstance(base, room, "k", "ff"), UrlRequest::kPost,
         "http://h/serverApp/schedulePrivateInstance/2026/12/31/23/59/c/k/1/ff/", ""},
        {"cancel", RoomService::CancelScheduledRoom(base, "c"), UrlRequest::kPost,
         "http://h/serverApp/cancelScheduledRoom/c/", ""},
        {"hash", RoomService::CheckValidRoomHash(base, "h"), UrlRequest::kGet,
         "http://h/serverApp/checkValidRoomHash/h/", ""},
        {"status", RoomService::AcceptServerStatus(base, "ff", 3), UrlRequest::kPost,
         "http://h/serverApp/acceptServerStatus/", "{\"Processor hash\":\"ff\",\"User count\":3}\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.request.method, row.method);
        EXPECT_EQ(row.request.url, row.url);
        EXPECT_EQ(row.request.body, row.body);
    }
    // The same conversion on its own: round up, then keep 16 signed bits. 65536 therefore wraps to
    // 0, and -1.5 goes up to -1, not down to -2.
    EXPECT_EQ(RoomService::DurationPart(1.5), 2);
    EXPECT_EQ(RoomService::DurationPart(40000.0), -25536);
    EXPECT_EQ(RoomService::DurationPart(65536.0), 0);
    EXPECT_EQ(RoomService::DurationPart(-1.5), -1);
}

} // namespace
