/*
 * Drives DVIDConnection against a FakeWebService that answers from set routes and records the
 * requests it gets. A case usually sets its routes, sends through `Get` or straight through
 * send_request, then compares the returned body, the recorded requests or the text of the
 * exception. The cases share no state, but within a case the order of requests can matter, since
 * one connection object carries settings and an open socket from one request to the next.
 * Transport failures raise even when the last argument of send_request is false; that argument
 * only decides whether an HTTP error status raises.
 */
#include "dvid/DVIDConnection.h"
#include "dvid/DVIDErrors.h"

#include "support/FakeWebService.h"

#include "DVIDTestHelpers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>

using DVIDTest::ErrorOf;
using DVIDTest::QuickLimits;
using libdvid::BinaryData;
using libdvid::BodyKind;
using libdvid::DVIDConnection;
using libdvid::DVIDException;
using libdvid::HttpMethod;
using LumivoxTest::FakeWebService;

namespace {


// Sends a GET of `endpoint` and returns the status; the body lands in `body`.
int Get(DVIDConnection& connection, std::string endpoint, std::string* body = nullptr,
        BodyKind kind = BodyKind::PLAIN, HttpMethod method = HttpMethod::GET)
{
    // A fresh, empty container per call, because send_request refuses a null one and one that
    // already holds bytes.
    const auto results = BinaryData::create_binary_data();
    std::string error;
    // send_request rewrites its endpoint, so `endpoint` is taken by value and callers can pass
    // literals. With the final false, a 404 comes back as the return value; a transport failure
    // still throws and leaves `body` as it was.
    const int status = connection.send_request(endpoint, method, nullptr, results, error, kind, 10, false);
    if (body)
        *body = results->get_data();
    return status;
}

// A free loopback port: one a service listened on and gave back.
uint16_t ClosedPort()
{
    // Listening first proves that the port can be used on this machine. Stopping before the return
    // makes a later connect fail at once with a refusal instead of finding a listener.
    FakeWebService web;
    const uint16_t port = web.Port();
    web.Stop();
    return port;
}


} // namespace

TEST(DVIDConnection, TrailingSlashesAreDroppedFromTheAddress)
{
    // Only slashes at the end go; the two after "http:" must survive. The empty address checks
    // that the trimming stops at the start of the string. Nothing is sent, so the host need not
    // exist.
    EXPECT_EQ(DVIDConnection("http://host:8000///", "u", "a").get_addr(), "http://host:8000");
    EXPECT_EQ(DVIDConnection("", "u", "a").get_addr(), "");
}

TEST(DVIDConnection, EveryEndpointGetsTheUserAndApplication)
{
    struct Row {
        const char* endpoint;
        const char* user;
        const char* sent;
    };
    // The user and application join with "?" when the endpoint has no query and with "&" when it
    // has one, as in the "x=1" row. Both values are escaped: the space in "jane doe" becomes %20
    // and the slash in "lumi/vox" becomes %2F.
    const Row rows[] = {
        {"/repo/abc/info", "anonymous", "/api/repo/abc/info?u=anonymous&app=lumi%2Fvox"},
        {"/node/abc/grey/info?x=1", "anonymous", "/api/node/abc/grey/info?x=1&u=anonymous&app=lumi%2Fvox"},
        {"/server/info", "jane doe", "/api/server/info?u=jane%20doe&app=lumi%2Fvox"},
    };
    FakeWebService web;
    for (const Row& row : rows) {
        DVIDConnection connection(web.Base(), row.user, "lumi/vox");
        std::string endpoint = row.endpoint;
        const auto results = BinaryData::create_binary_data();
        std::string error;
        // No route is set, so 404 is the expected answer. What counts here is the target that the
        // service recorded, and the final false keeps the status from being thrown.
        EXPECT_EQ(connection.send_request(endpoint, HttpMethod::GET, nullptr, results, error, BodyKind::PLAIN, 10,
                                          false),
                  404);
        EXPECT_EQ(web.Requests().back().target, row.sent);
        // The caller's string gains the query but not the "/api" prefix, which is why the prefix
        // is added here before comparing.
        EXPECT_EQ("/api" + endpoint, row.sent) << "the endpoint is changed in place";
    }
}

TEST(DVIDConnection, MethodsBodiesAndContentTypesFollowEachRequest)
{
    FakeWebService web;
    web.Route("GET", "/api/data", FakeWebService::Reply::Text("payload"));
    // A HEAD answer announces the length a GET would have, here the 7 bytes of "payload", and
    // sends no body. A client that waited for those bytes would hang. The lambda is called on the
    // spot to build the reply.
    web.Route("HEAD", "/api/data", [] {
        FakeWebService::Reply head;
        head.headers.emplace_back("Content-Length", "7");
        return head;
    }());
    web.Route("POST", "/api/data", FakeWebService::Reply::Text("stored"));
    // One connection serves the four requests on purpose: HEAD comes before a GET and a JSON POST
    // before a plain GET, so a setting left over from the earlier request would show in the later
    // one.
    DVIDConnection connection(web.Base(), "u", "a");

    // A value that no reply contains, so that the empty string below proves `Get` really wrote the
    // body.
    std::string body = "?";
    EXPECT_EQ(Get(connection, "/data", &body, BodyKind::JSON, HttpMethod::HEAD), 200);
    EXPECT_EQ(body, "");
    // This GET fails to deliver "payload" if the no-body mode of the HEAD request is still on.
    EXPECT_EQ(Get(connection, "/data", &body, BodyKind::PLAIN), 200);
    EXPECT_EQ(body, "payload");

    std::string endpoint = "/data";
    const auto results = BinaryData::create_binary_data();
    std::string error;
    // Sent directly, since `Get` always passes a null body.
    EXPECT_EQ(connection.send_request(endpoint, HttpMethod::POST, BinaryData::create_binary_data("{\"a\":1}"),
                                      results, error, BodyKind::JSON, 10, true),
              200);
    EXPECT_EQ(results->get_data(), "stored");
    EXPECT_EQ(Get(connection, "/data", &body, BodyKind::PLAIN), 200);

    const auto requests = web.Requests();
    // Fatal on a mismatch, because the lines below index up to requests[3].
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].method, "HEAD");
    // The body kind sets the Content-Type even when there is no body to describe; PLAIN sends no
    // such header.
    EXPECT_EQ(requests[0].HeaderValues("Content-Type"), std::vector<std::string>{"application/json"});
    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_TRUE(requests[1].HeaderValues("Content-Type").empty());
    EXPECT_EQ(requests[2].method, "POST");
    EXPECT_EQ(requests[2].body, "{\"a\":1}");
    EXPECT_EQ(requests[2].HeaderValues("Content-Type"), std::vector<std::string>{"application/json"});
    EXPECT_EQ(requests[3].method, "GET");
    EXPECT_TRUE(requests[3].HeaderValues("Content-Type").empty()) << "a PLAIN request after a JSON one";
    // The JSON body and its length belonged to the POST. If they stayed set, this GET would send
    // them again.
    EXPECT_TRUE(requests[3].body.empty());
    EXPECT_TRUE(requests[3].HeaderValues("Content-Length").empty());
    EXPECT_EQ(web.ConnectionCount(), 1u) << "the handle keeps its connection";
}

TEST(DVIDConnection, HttpErrorsAreWordedWithStatusEndpointAndBody)
{
    FakeWebService web;
    web.Route("GET", "/api/repo/zz/info", FakeWebService::Reply::Text("invalid node zz", 404));
    DVIDConnection connection(web.Base(), "anonymous", "app");
    std::string endpoint = "/repo/zz/info";
    try {
        const auto results = BinaryData::create_binary_data();
        std::string error;
        // The final true turns the 404 into a DVIDException. FAIL returns from the test and throws
        // nothing, so the handler below cannot swallow it.
        connection.send_request(endpoint, HttpMethod::GET, nullptr, results, error, BodyKind::PLAIN, 10, true);
        FAIL() << "no exception";
    } catch (const DVIDException& error) {
        EXPECT_EQ(error.get_status(), 404);
        // An HTTP error quotes the endpoint as it was sent, query included but without "/api",
        // then a blank line and the server's body. Transport failures quote the whole URL instead.
        EXPECT_STREQ(error.what(),
                     "DVID Error (404): DVIDException for /repo/zz/info?u=anonymous&app=app\n\ninvalid node zz");
    }
}

TEST(DVIDConnection, TransportFailuresNameTheCodeAndTheUrl)
{
    const std::string base = "http://127.0.0.1:" + std::to_string(ClosedPort());
    DVIDConnection refused(base, "u", "a", QuickLimits());
    try {
        Get(refused, "/repo/x/info");
        FAIL() << "no exception";
    } catch (const DVIDException& error) {
        // Status 0 stands for no HTTP answer, since the connection was refused before a status
        // line could arrive.
        EXPECT_EQ(error.get_status(), 0);
        EXPECT_EQ(std::string(error.what()), "DVID Error (0): DVIDConnection error (CURLE_COULDNT_CONNECT): " + base +
                                                 "/api/repo/x/info?u=u&app=a");
    }
    EXPECT_EQ(refused.get_pinned_address(), "") << "only an answer pins an address";

    // Code 8 has no row: libcurl's own text names it.
    FakeWebService web;
    // "abc" cannot be read as a length, and libcurl gives this up as a weird server reply.
    FakeWebService::Reply weird = FakeWebService::Reply::Text("");
    weird.headers.emplace_back("Content-Length", "abc");
    web.Route("GET", "/api/weird", weird);
    DVIDConnection odd(web.Base(), "u", "a", QuickLimits());
    // The status is 200 here, not 0, because the status line had already been read when the bad
    // header ended the transfer.
    EXPECT_EQ(ErrorOf([&] { Get(odd, "/weird"); }),
              "DVID Error (200): DVIDConnection error (Weird server reply): " + web.Base() + "/api/weird?u=u&app=a");

    // Only http and https: a project's address must not read local files.
    for (const char* address : {"file:///etc", "ftp://127.0.0.1", "gopher://127.0.0.1"}) {
        DVIDConnection other(address, "u", "a", QuickLimits());
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test; the URL that ends the message is left unchecked.
        EXPECT_EQ(ErrorOf([&] { Get(other, "/passwd"); }).rfind("DVID Error (0): DVIDConnection error "
                                                                "(CURLE_UNSUPPORTED_PROTOCOL): ",
                                                                0),
                  0u)
            << address;
    }
}

TEST(DVIDConnection, CurlErrorNamesHaveOneRowPerCodeButEight)
{
    // Codes 0 to 91 are 92 numbers, and leaving out 8 gives 91 rows. Together with the absent 8
    // and the highest key of 91, the size would reveal a further missing code.
    EXPECT_EQ(libdvid::curl_error_names.size(), 91u);
    EXPECT_EQ(libdvid::curl_error_names.count(8), 0u);
    EXPECT_EQ(libdvid::curl_error_names.at(0), "CURLE_OK");
    EXPECT_EQ(libdvid::curl_error_names.at(7), "CURLE_COULDNT_CONNECT");
    // The row right after the gap: a table numbered by position would be off by one from here on.
    EXPECT_EQ(libdvid::curl_error_names.at(9), "CURLE_REMOTE_ACCESS_DENIED");
    EXPECT_EQ(libdvid::curl_error_names.at(28), "CURLE_OPERATION_TIMEDOUT");
    EXPECT_EQ(libdvid::curl_error_names.at(91), "CURLE_SSL_INVALIDCERTSTATUS");
    EXPECT_EQ(libdvid::curl_error_names.rbegin()->first, 91);
}

TEST(DVIDConnection, ResultsMustBeGivenAndEmpty)
{
    // Wrong arguments must surface as std::invalid_argument and not as the DVIDException that a
    // failed transfer raises, so they have to be refused before the connection is tried.
    DVIDConnection connection("http://127.0.0.1:1", "u", "a");
    std::string endpoint = "/x";
    std::string error;
    EXPECT_THROW(connection.send_request(endpoint, HttpMethod::GET, nullptr, nullptr, error, BodyKind::PLAIN, 1),
                 std::invalid_argument);
    // A single byte already in the container is enough for a refusal.
    EXPECT_THROW(connection.send_request(endpoint, HttpMethod::GET, nullptr, BinaryData::create_binary_data("x"),
                                         error, BodyKind::PLAIN, 1),
                 std::invalid_argument);
}

TEST(DVIDConnection, LaterRequestsKeepTheSchemeAndHostNameOfTheAddress)
{
    FakeWebService web;
    web.Route("GET", "/api/one", FakeWebService::Reply::Text("1"));
    web.Route("GET", "/api/two", FakeWebService::Reply::Text("2"));
    // A name, not a number: the server sees its own name in every request.
    DVIDConnection connection("http://localhost:" + std::to_string(web.Port()), "u", "a");
    std::string body;
    ASSERT_EQ(Get(connection, "/one", &body), 200);
    // The pinned entry starts with name and port, and the resolved address follows. Only the start
    // is compared, because localhost may resolve to an IPv4 or an IPv6 address.
    EXPECT_EQ(connection.get_pinned_address().rfind("localhost:" + std::to_string(web.Port()) + ":", 0), 0u)
        << connection.get_pinned_address();
    // The first request after the pin is set, and so the one that could go wrong by using the
    // number in place of the name.
    ASSERT_EQ(Get(connection, "/two", &body), 200);
    EXPECT_EQ(body, "2");
    for (const auto& request : web.Requests())
        EXPECT_EQ(request.HeaderValues("Host"), std::vector<std::string>{"localhost:" + std::to_string(web.Port())});

    // An https address stays https on every request (the plain service
    // cannot speak TLS, so both fail in the handshake, at the https URL).
    libdvid::DVIDLimits limits = QuickLimits();
    // libcurl counts the TLS handshake as part of connecting, so this bounds how long each attempt
    // can wait on a service that does not speak TLS.
    limits.connect_timeout_seconds = 1;
    DVIDConnection secure("https://127.0.0.1:" + std::to_string(web.Port()), "u", "a", limits);
    // The second round covers a later request on the same object. The searched text begins with
    // the bracket that closes the error name, so whichever code the handshake ends with, the
    // scheme after it must be https.
    for (int i = 0; i < 2; ++i)
        EXPECT_NE(ErrorOf([&] { Get(secure, "/one"); }).find("): https://127.0.0.1:"), std::string::npos);
}

TEST(DVIDConnection, StalledAndOversizedAnswersEndAsTransportFailures)
{
    FakeWebService web;
    FakeWebService::Reply silent;
    silent.silent = true;
    web.Route("GET", "/api/stall", silent);
    web.Route("GET", "/api/big", FakeWebService::Reply::Text(std::string(4096, 'x')));
    FakeWebService::Reply chunked = FakeWebService::Reply::Text(std::string(4096, 'y'));
    // Chunked transfer carries no total length, so this body cannot be refused from its headers.
    chunked.chunked = true;
    web.Route("GET", "/api/chunked", chunked);

    libdvid::DVIDLimits limits = QuickLimits();
    // Well below the 4096 bytes of both large bodies.
    limits.body_limit_bytes = 1000;
    DVIDConnection connection(web.Base(), "u", "a", limits);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NE(ErrorOf([&] { Get(connection, "/stall"); }).find("(CURLE_OPERATION_TIMEDOUT)"), std::string::npos);
    // `Get` passes a limit of 10 seconds, so ending within 5 shows that the connection's own
    // limits cut the stall off, not the caller's.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // The announced 4096 bytes exceed the limit of 1000, so libcurl can refuse by size. The
    // chunked body shows its size only as it arrives; there the receiver declines the data, which
    // libcurl reports as a write error.
    EXPECT_NE(ErrorOf([&] { Get(connection, "/big"); }).find("(CURLE_FILESIZE_EXCEEDED)"), std::string::npos);
    EXPECT_NE(ErrorOf([&] { Get(connection, "/chunked"); }).find("(CURLE_WRITE_ERROR)"), std::string::npos);
}

// An answer of announced length lands in storage of exactly that length;
// one without a length (chunked) grows as it comes; one cut short of its
// announced length fails. Each whole answer arrives byte for byte.
TEST(DVIDConnection, AnAnnouncedAnswerIsTakenIntoStorageOfItsLength)
{
    // The factor 131 is odd, so the pattern runs through the byte values, and i / 977 shifts it by
    // one every 977 bytes. The content thus does not simply repeat every 256 bytes, and a lost,
    // doubled or swapped piece would show.
    std::string payload(300000, '\0');
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = char(i * 131 + i / 977);
    FakeWebService web;
    web.Route("GET", "/api/announced", FakeWebService::Reply::Text(payload));
    FakeWebService::Reply chunked = FakeWebService::Reply::Text(payload);
    chunked.chunked = true;
    web.Route("GET", "/api/chunked", chunked);
    FakeWebService::Reply cut = FakeWebService::Reply::Text(payload);
    // Half of the 300,000 announced bytes are sent before the connection closes.
    cut.closeAfterBodyBytes = payload.size() / 2;
    web.Route("GET", "/api/cut", cut);
    DVIDConnection connection(web.Base(), "u", "a", QuickLimits());

    // Returns the container itself and not a copy of its bytes, because the capacity checked below
    // belongs to the storage the answer was received into.
    const auto fetch = [&](const std::string& path) {
        std::string endpoint = path;
        const auto results = BinaryData::create_binary_data();
        std::string error;
        EXPECT_EQ(connection.send_request(endpoint, HttpMethod::GET, nullptr, results, error, BodyKind::PLAIN, 10,
                                          true),
                  200);
        return results;
    };
    const auto announced = fetch("/announced");
    // A plain comparison, so that a failure does not print 300,000 bytes twice.
    EXPECT_TRUE(announced->get_data() == payload);
    // Storage that grew step by step would usually end with spare capacity; equality means it was
    // sized once from the announced length.
    EXPECT_EQ(announced->get_data().capacity(), payload.size());
    EXPECT_TRUE(fetch("/chunked")->get_data() == payload);
    EXPECT_NE(ErrorOf([&] { Get(connection, "/cut"); }).find("(CURLE_PARTIAL_FILE)"), std::string::npos);
}

// A server that trickles a byte every 300 ms never stalls, yet every
// transfer ends at its total limit: the limits' own for a request that sets
// none (as the block requests do) and for one that sets a longer one, the
// caller's when that is shorter.
TEST(DVIDConnection, ATricklingServerIsCutOffAtTheTotalTimeLimit)
{
    FakeWebService web;
    // 100 bytes at 300 ms each would take about 30 seconds, far beyond the 1 or 2 seconds expected
    // below.
    FakeWebService::Reply trickle = FakeWebService::Reply::Text(std::string(100, 'z'));
    trickle.trickleMs = 300;
    web.Route("GET", "/api/slow", trickle);

    // The shorter of the two limits wins, and a caller's 0 means none: 2 and 0 give 2, 2 and 10
    // give 2, 600 and 1 give 1.
    const struct {
        const char* name;
        long ownLimit;
        unsigned long long callerLimit;
        int expectedSeconds;
    } cases[] = {
        {"no limit from the caller", 2, 0, 2},
        {"a longer one from the caller", 2, 10, 2},
        {"a shorter one from the caller", 600, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        libdvid::DVIDLimits limits = QuickLimits();
        limits.request_time_limit_seconds = c.ownLimit;
        DVIDConnection connection(web.Base(), "u", "a", limits);
        const auto start = std::chrono::steady_clock::now();
        const std::string error = ErrorOf([&] {
            std::string endpoint = "/slow";
            std::string text;
            // Called directly, since `Get` fixes the caller's limit at 10.
            connection.send_request(endpoint, HttpMethod::GET, nullptr, BinaryData::create_binary_data(), text,
                                    BodyKind::OCTETS, c.callerLimit, false);
        });
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_NE(error.find("(CURLE_OPERATION_TIMEDOUT): " + web.Base() + "/api/slow"), std::string::npos) << error;
        // For an expected 2 seconds the window is 1.9 to 4 seconds. The lower edge shows that the
        // transfer was not ended early by the stall check; the upper one leaves room for a slow
        // machine yet stays below the unused limit of 10.
        EXPECT_GE(took, std::chrono::milliseconds(c.expectedSeconds * 1000 - 100));
        EXPECT_LT(took, std::chrono::milliseconds(c.expectedSeconds * 1000 + 2000));
    }
}
