// Requests and responses on their own: the address helpers, the data a
// request collects, the refusals while it runs, and how a response reads its
// body as JSON.
#include "online/UrlRequest.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

TEST(UrlEncodeTest, KeepsTheSafeCharactersAndEncodesEveryOtherByte)
{
    struct Row {
        const char* text;
        const char* encoded;
    };
    const Row rows[] = {
        {" ", "%20"},
        {"/", "%2F"},
        {"~", "%7E"},
        {"\xE9", "%E9"},
        {"$-_.+!*'(),", "$-_.+!*'(),"},
        {"AZaz09", "AZaz09"},
        {"a b/c?d=e&f#g%", "a%20b%2Fc%3Fd%3De%26f%23g%25"},
        {"", ""},
    };
    for (const Row& row : rows)
        EXPECT_EQ(UrlEncode(row.text), row.encoded) << row.text;
    EXPECT_EQ(UrlEncode(std::string("a\0b", 3)), "a%00b");
}

TEST(JoinUrlPathTest, PutsASlashAfterEveryPart)
{
    EXPECT_EQ(JoinUrlPath("x"), "x/");
    EXPECT_EQ(JoinUrlPath("http://h:80", "serverApp", "latestVersion"), "http://h:80/serverApp/latestVersion/");
    const std::string base = "http://h";
    EXPECT_EQ(JoinUrlPath(base, std::string("a"), "b"), "http://h/a/b/");
}

TEST(UrlRequestTest, AddDataJoinsPairsWithAmpersands)
{
    UrlRequest request;
    request.AddData("a", "1");
    request.AddData("b", "2");
    EXPECT_EQ(request.GetData(), "a=1&b=2");
    request.SetData("");
    request.AddData("x y", "1&2");
    EXPECT_EQ(request.GetData(), "x y=1&2"); // unescaped, as callers escape
}

TEST(UrlRequestTest, CopiesShareOneState)
{
    UrlRequest request;
    UrlRequest copy = request;
    copy.SetUrl("http://h/");
    copy.AddHeader("A", "b");
    EXPECT_EQ(request.GetUrl(), "http://h/");
    EXPECT_EQ(request.GetHeaders(), std::vector<std::string>{"A: b"});
    request.ClearHeaders();
    EXPECT_TRUE(copy.GetHeaders().empty());
}

TEST(UrlRequestTest, ARunningRequestRefusesEveryChangeWithItsWarning)
{
    UrlRequest request;
    request.SetUrl("http://h/x");
    request.SetMethod(UrlRequest::kPost);
    request.SetData("d");
    request.AddHeader("A", "b");
    request.SetState(UrlRequest::kRunning);

    LumivoxTest::LogCapture log;
    request.SetMethod(UrlRequest::kGet);
    request.SetUrl("http://other/");
    request.SetData("e");
    request.AddData("k", "v");
    request.AddHeader("C", "d");
    request.ClearHeaders();

    EXPECT_EQ(request.GetMethod(), UrlRequest::kPost);
    EXPECT_EQ(request.GetUrl(), "http://h/x");
    EXPECT_EQ(request.GetData(), "d");
    EXPECT_EQ(request.GetHeaders(), std::vector<std::string>{"A: b"});
    EXPECT_EQ(request.GetState(), UrlRequest::kRunning);
    const std::string text = log.Text();
    EXPECT_NE(text.find("Cannot modify method of a running request [http://h/x]"), std::string::npos);
    EXPECT_NE(text.find("Cannot modify url of a running request"), std::string::npos);
    EXPECT_NE(text.find("Cannot modify data of a running request [http://h/x]"), std::string::npos);
    EXPECT_NE(text.find("Cannot modify headers of a running request [http://h/x]"), std::string::npos);
    EXPECT_NE(text.find("File:"), std::string::npos);
}

TEST(UrlRequestTest, SetUrlMakesAnEndedRequestReadyAgain)
{
    UrlRequest request;
    request.SetState(UrlRequest::kDone);
    request.SetUrl("http://h/");
    EXPECT_EQ(request.GetState(), UrlRequest::kReady);
    request.SetState(UrlRequest::kFailed);
    request.SetUrl("http://h/");
    EXPECT_EQ(request.GetState(), UrlRequest::kReady);
}

// Apply refuses before it touches the transport handle, so none is needed.
TEST(UrlRequestTest, ApplyRefusesARequestNotReadyOrWithoutAKnownMethod)
{
    struct Row {
        const char* name;
        int32_t method;
        int32_t state;
    };
    const Row rows[] = {
        {"ended", UrlRequest::kGet, UrlRequest::kDone},
        {"failed", UrlRequest::kGet, UrlRequest::kFailed},
        {"running", UrlRequest::kGet, UrlRequest::kRunning},
        {"no method", UrlRequest::kNoMethod, UrlRequest::kReady},
        {"unknown method", 7, UrlRequest::kReady},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        UrlRequest request;
        request.SetUrl("http://h/");
        request.SetMethod(row.method);
        request.SetState(row.state);
        LumivoxTest::LogCapture log;
        EXPECT_FALSE(request.Apply(nullptr));
        EXPECT_TRUE(log.Contains("Request is not initialized properly"));
        EXPECT_EQ(request.GetState(), row.state);
    }
}

TEST(UrlRequestTest, BodyLimitDefaultsTo64MiB)
{
    UrlRequest request;
    EXPECT_EQ(request.GetBodyLimit(), int64_t(64) << 20);
    request.SetBodyLimit(10);
    EXPECT_EQ(request.GetBodyLimit(), 10);
    request.SetBodyLimit(0);
    EXPECT_EQ(request.GetBodyLimit(), UrlRequest::kDefaultBodyLimit);
}

std::unique_ptr<UrlResponse> ResponseWith(const std::string& header, const std::string& type, const std::string& body)
{
    auto response = std::make_unique<UrlResponse>();
    if (!header.empty())
        response->SetHeader(header, type);
    response->GetBodyHandle().Write(body.data(), body.size());
    return response;
}

TEST(UrlResponseTest, GetJsonParsesOnlyBodiesLabelledJson)
{
    struct Row {
        const char* name;
        const char* header;
        const char* type;
        bool parsed;
    };
    const Row rows[] = {
        {"json with a charset", "Content-Type", "application/json; charset=utf-8", true},
        {"json, lower-case t", "Content-type", "application/json", true},
        {"json api", "Content-Type", "application/vnd.api+json", true},
        {"all lower-case name", "content-type", "application/json", false},
        {"plain text", "Content-Type", "text/plain", false},
        {"no type", "", "", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Json::Value value = ResponseWith(row.header, row.type, R"({"a": 1})")->GetJson();
        if (row.parsed) {
            ASSERT_TRUE(value.isObject());
            EXPECT_EQ(value["a"].asInt(), 1);
        } else {
            EXPECT_TRUE(value.isNull());
        }
    }
}

TEST(UrlResponseTest, AMalformedJsonBodyIsNotReported)
{
    LumivoxTest::LogCapture log;
    const Json::Value value = ResponseWith("Content-Type", "application/json", "{\"a\": ")->GetJson();
    EXPECT_FALSE(value.isMember("b"));
    EXPECT_EQ(log.Text(), "");
}

TEST(UrlResponseTest, HeadersAreMatchedExactlyAndReplaced)
{
    UrlResponse response;
    response.SetHeader("X-A", "1");
    response.SetHeader("X-A", "2");
    EXPECT_EQ(response.GetHeader("X-A"), std::optional<std::string>("2"));
    EXPECT_EQ(response.GetHeader("x-a"), std::nullopt);
    EXPECT_EQ(response.GetResponseCode(), 0);
    EXPECT_EQ(response.GetStatus(), UrlResponse::kQueued);
    EXPECT_EQ(response.GetBody(), "");
}

} // namespace
