// The request pool and its transfers against the scripted web service: how
// each request form goes on the wire, every way a transfer fails, the idle
// limit, redirects and interim answers, the size callback, load from many
// threads and shutdown with requests queued.
#include "online/UrlRequestPool.h"
#include "online/UrlWait.h"

#include "foundation/MemoryFile.h"

#include "support/FakeWebService.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

using LumivoxTest::FakeWebService;
using Reply = FakeWebService::Reply;

// Short limits, so that the idle cases take a second or two.
UrlConnectionSettings TestSettings()
{
    UrlConnectionSettings settings;
    settings.idleTimeoutSeconds = 1;
    settings.connectTimeoutSeconds = 2;
    return settings;
}

// Counts the completions of one request and waits for them, bounded.
struct Completion {
    std::mutex mutex;
    std::condition_variable done;
    int count = 0;
    std::shared_ptr<UrlResponse> response;

    UrlRequest::Callback Callback()
    {
        return [this](const std::shared_ptr<UrlResponse>& r) {
            std::lock_guard lock(mutex);
            ++count;
            response = r;
            done.notify_all();
        };
    }
    bool Wait(int timeoutMs = 30000)
    {
        std::unique_lock lock(mutex);
        return done.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return count > 0; });
    }
    int Count()
    {
        std::lock_guard lock(mutex);
        return count;
    }
};

class UrlRequestPoolTest : public ::testing::Test {
protected:
    UrlRequestPoolTest() { m_pool.Start(2, TestSettings()); }

    UrlRequest Request(int32_t method, const std::string& path)
    {
        UrlRequest request;
        request.SetMethod(method);
        request.SetUrl(m_service.Base() + path);
        return request;
    }

    // Submits and waits for the completion; the response it carried.
    std::shared_ptr<UrlResponse> Send(UrlRequest request, Completion& completion)
    {
        request.SetCallback(completion.Callback());
        const std::shared_ptr<UrlResponse> submitted = m_pool.Submit(request);
        EXPECT_TRUE(completion.Wait());
        EXPECT_EQ(completion.response, submitted);
        return submitted;
    }
    std::shared_ptr<UrlResponse> Send(UrlRequest request)
    {
        Completion completion;
        auto response = Send(std::move(request), completion);
        // A second completion would come straight after the first.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(completion.Count(), 1);
        return response;
    }

    FakeWebService m_service;
    UrlRequestPool m_pool;
};

TEST_F(UrlRequestPoolTest, EachRequestFormGoesOnTheWireAsItsMethodSays)
{
    struct Row {
        const char* name;
        int32_t method;
        const char* data;
        const char* wireMethod;
        const char* target;
        const char* body;
    };
    const Row rows[] = {
        {"GET without data", UrlRequest::kGet, "", "GET", "/r", ""},
        {"GET with data", UrlRequest::kGet, "a=1&b=2", "GET", "/r?a=1&b=2", ""},
        {"POST", UrlRequest::kPost, "a=1&b=2", "POST", "/r", "a=1&b=2"},
        {"POST without data", UrlRequest::kPost, "", "POST", "/r", ""},
        {"DELETE ignores its data", UrlRequest::kDelete, "a=1", "DELETE", "/r", ""},
        {"GET after the others", UrlRequest::kGet, "", "GET", "/r", ""},
    };
    m_service.SetHandler([](const FakeWebService::Received&) { return Reply::Text("ok"); });
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const size_t before = m_service.RequestCount();
        UrlRequest request = Request(row.method, "/r");
        request.SetData(row.data);
        request.AddHeader("X-Test", row.name);
        const auto response = Send(request);
        EXPECT_TRUE(response->IsSucceeded());
        EXPECT_EQ(request.GetState(), UrlRequest::kDone);
        EXPECT_EQ(response->GetResponseCode(), 200);
        EXPECT_EQ(response->GetBody(), "ok");
        ASSERT_EQ(m_service.RequestCount(), before + 1);
        const FakeWebService::Received received = m_service.Requests().back();
        EXPECT_EQ(received.method, row.wireMethod);
        EXPECT_EQ(received.target, row.target);
        EXPECT_EQ(received.body, row.body);
        EXPECT_EQ(received.HeaderValues("X-Test"), std::vector<std::string>{row.name});
        EXPECT_EQ(received.HeaderValues("User-Agent"), std::vector<std::string>{"Lumivox"});
    }
}

TEST_F(UrlRequestPoolTest, FailuresCompleteOnceWithStatusZeroAndTheirWarning)
{
    struct Row {
        const char* name;
        Reply reply;
        int64_t bodyLimit;
        const char* warning;
        int32_t code;
        // What the response says of the failure.
        const char* cause;
    };
    Reply trailingClose = Reply::Text(std::string(4000, 'x'));
    trailingClose.closeAfterBodyBytes = 1000;
    Reply chunked = Reply::Text(std::string(5000, 'c'));
    chunked.chunked = true;
    Reply silent = Reply::Text("late");
    silent.pauseAfterHeadMs = 10000;
    Reply neverAnswers;
    neverAnswers.silent = true;
    const Row rows[] = {
        {"404 keeps its body", Reply::Text("missing", 404), 0, "Server returned error: [404]", 404, "HTTP status 404"},
        {"500", Reply::Text("", 500), 0, "Server returned error: [500]", 500, "HTTP status 500"},
        {"redirect to file:", Reply::Redirect("file:///etc/hostname"), 0, "Request ended with error : [1]", 0,
         "file"},
        {"redirect to gopher:", Reply::Redirect("gopher://127.0.0.1:1/"), 0, "Request ended with error : [1]", 0,
         "gopher"},
        {"announced body past its limit", Reply::Text(std::string(5000, 'x')), 1000,
         "Request ended with error : [63]", 0, "larger than its limit of 1000 bytes"},
        {"chunked body past its limit", chunked, 1000, "Request ended with error : [23]", 0,
         "larger than its limit of 1000 bytes"},
        {"server closing mid-body", trailingClose, 0, "Request ended with error : [18]", 0, "bytes remaining"},
        {"silent after the head", silent, 0, "Request ended with error : [42]", 0,
         "nothing was received for 1 seconds"},
        {"silent from the start", neverAnswers, 0, "Request ended with error : [42]", 0,
         "nothing was received for 1 seconds"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        m_service.Route("GET", "/fail", row.reply);
        UrlRequest request = Request(UrlRequest::kGet, "/fail");
        if (row.bodyLimit > 0)
            request.SetBodyLimit(row.bodyLimit);
        LumivoxTest::LogCapture log;
        const auto response = Send(request);
        EXPECT_TRUE(response->IsFailed());
        EXPECT_EQ(request.GetState(), UrlRequest::kFailed);
        EXPECT_EQ(response->GetResponseCode(), row.code);
        EXPECT_TRUE(log.Contains(row.warning)) << log.Text();
        EXPECT_NE(response->GetError().find(row.cause), std::string::npos) << response->GetError();
        if (row.code == 404) {
            EXPECT_EQ(response->GetBody(), "missing");
        }
    }
}

TEST_F(UrlRequestPoolTest, ARefusedConnectionCompletesAsATransportError)
{
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
    ::close(probe); // nothing listens there now

    UrlRequest request;
    request.SetMethod(UrlRequest::kGet);
    request.SetUrl("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/");
    LumivoxTest::LogCapture log;
    const auto response = Send(request);
    EXPECT_TRUE(response->IsFailed());
    EXPECT_EQ(response->GetResponseCode(), 0);
    EXPECT_TRUE(log.Contains("Request ended with error : [7]")) << log.Text();
    // The cause names the address it could not reach.
    EXPECT_NE(response->GetError().find("127.0.0.1 port " + std::to_string(ntohs(address.sin_port))),
              std::string::npos)
        << response->GetError();
}

// A server that trickles a byte every 300 ms never trips the idle limit of a
// second; the total limit (the request's own, else the connection's) ends the
// transfer all the same, and the response says why.
TEST(UrlRequestPoolTimeLimitTest, ATricklingServerIsCutOffAtTheTotalLimit)
{
    FakeWebService service;
    Reply trickle = Reply::Text(std::string(1000, 't'));
    trickle.trickleMs = 300;
    service.Route("GET", "/slow", trickle);
    const struct {
        const char* name;
        int32_t poolLimit;
        int32_t requestLimit;
    } cases[] = {
        {"the request's own limit", 600, 1},
        {"the connection's limit", 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UrlConnectionSettings settings = TestSettings();
        settings.totalTimeoutSeconds = c.poolLimit;
        UrlRequestPool pool;
        pool.Start(1, settings);
        UrlRequest request;
        request.SetMethod(UrlRequest::kGet);
        request.SetUrl(service.Base() + "/slow");
        request.SetTimeLimit(c.requestLimit);
        const auto started = std::chrono::steady_clock::now();
        const auto [failed, cause] = WaitForAnswer<std::pair<bool, std::string>>(
            pool, request, [](const UrlResponse& response) { return std::make_pair(response.IsFailed(), response.GetError()); });
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_TRUE(failed);
        EXPECT_NE(cause.find("timed out"), std::string::npos) << cause;
        EXPECT_GE(took, std::chrono::milliseconds(900));
        EXPECT_LT(took, std::chrono::seconds(3));
    }
}

TEST_F(UrlRequestPoolTest, SchemesOtherThanHttpAreRefusedOutright)
{
    for (const char* url : {"file:///etc/hostname", "gopher://127.0.0.1:1/", "dict://127.0.0.1:1/"}) {
        SCOPED_TRACE(url);
        UrlRequest request;
        request.SetMethod(UrlRequest::kGet);
        request.SetUrl(url);
        LumivoxTest::LogCapture log;
        const auto response = Send(request);
        EXPECT_TRUE(response->IsFailed());
        EXPECT_EQ(response->GetBody(), "");
        EXPECT_TRUE(log.Contains("Request ended with error : [1]")) << log.Text();
    }
}

TEST_F(UrlRequestPoolTest, AnEndedRequestSubmittedAgainCompletesWithStatusAndCodeZero)
{
    m_service.Route("GET", "/once", Reply::Text("one"));
    UrlRequest request = Request(UrlRequest::kGet, "/once");
    ASSERT_TRUE(Send(request)->IsSucceeded());

    LumivoxTest::LogCapture log;
    const auto again = Send(request);
    EXPECT_TRUE(again->IsFailed());
    EXPECT_EQ(again->GetResponseCode(), 0);
    EXPECT_TRUE(log.Contains("Request is not initialized properly"));
    EXPECT_TRUE(log.Contains("failed to run request"));
    EXPECT_EQ(m_service.RequestCount(), 1u);
}

TEST_F(UrlRequestPoolTest, ARequestSentTwiceCarriesTheUserAgentTwice)
{
    m_service.Route("GET", "/twice", Reply::Text("ok"));
    UrlRequest request = Request(UrlRequest::kGet, "/twice");
    ASSERT_TRUE(Send(request)->IsSucceeded());
    request.SetUrl(m_service.Base() + "/twice");
    ASSERT_TRUE(Send(request)->IsSucceeded());
    ASSERT_EQ(m_service.RequestCount(), 2u);
    EXPECT_EQ(m_service.Requests()[1].HeaderValues("User-Agent"), (std::vector<std::string>{"Lumivox", "Lumivox"}));
}

TEST_F(UrlRequestPoolTest, OnlyTheLastAnswersHeadersAreKept)
{
    Reply redirect = Reply::Redirect("/to");
    redirect.headers.emplace_back("X-First", "1");
    Reply answer = Reply::Json(R"({"v": 2})");
    answer.headers.emplace_back("X-Second", "2");
    answer.interimContinue = true;
    m_service.Route("GET", "/from", redirect);
    m_service.Route("GET", "/to", answer);

    const auto response = Send(Request(UrlRequest::kGet, "/from"));
    ASSERT_TRUE(response->IsSucceeded());
    EXPECT_EQ(response->GetResponseCode(), 200);
    EXPECT_EQ(response->GetHeader("X-Second"), std::optional<std::string>("2"));
    EXPECT_EQ(response->GetHeader("X-First"), std::nullopt);
    EXPECT_EQ(response->GetHeader("X-Interim"), std::nullopt);
    EXPECT_EQ(response->GetHeader("Location"), std::nullopt);
    EXPECT_EQ(response->GetJson()["v"].asInt(), 2);
}

TEST_F(UrlRequestPoolTest, BodiesArriveWholeTrickledOrChunked)
{
    Reply trickle = Reply::Text("abcde");
    trickle.trickleMs = 400; // within the idle limit of one second
    Reply chunked = Reply::Text(std::string(100000, 'z'));
    chunked.chunked = true;
    m_service.Route("GET", "/trickle", trickle);
    m_service.Route("GET", "/chunked", chunked);

    const auto slow = Send(Request(UrlRequest::kGet, "/trickle"));
    EXPECT_TRUE(slow->IsSucceeded());
    EXPECT_EQ(slow->GetBody(), "abcde");
    const auto whole = Send(Request(UrlRequest::kGet, "/chunked"));
    EXPECT_TRUE(whole->IsSucceeded());
    EXPECT_EQ(whole->GetBody(), std::string(100000, 'z'));
}

// An answer of announced length lands in storage of that length; one
// without a length (chunked) grows as it comes; one cut short of its
// announced length fails. Each whole answer arrives byte for byte.
TEST_F(UrlRequestPoolTest, AnAnnouncedBodyIsTakenIntoStorageOfItsLength)
{
    std::string payload(300000, '\0');
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = char(i * 131 + i / 977);
    Reply chunked = Reply::Text(payload);
    chunked.chunked = true;
    Reply cut = Reply::Text(payload);
    cut.closeAfterBodyBytes = payload.size() / 2;
    m_service.Route("GET", "/announced", Reply::Text(payload));
    m_service.Route("GET", "/chunked", chunked);
    m_service.Route("GET", "/cut", cut);
    const auto capacityOf = [](const std::shared_ptr<UrlResponse>& response) {
        auto* memory = dynamic_cast<SB::MemoryFileAppenable*>(response->GetBodyHandle().GetFile().get());
        return memory ? memory->GetCapacity() : 0;
    };

    const auto announced = Send(Request(UrlRequest::kGet, "/announced"));
    EXPECT_TRUE(announced->IsSucceeded());
    EXPECT_TRUE(announced->GetBody() == payload);
    EXPECT_EQ(capacityOf(announced), payload.size() + 1);
    const auto grown = Send(Request(UrlRequest::kGet, "/chunked"));
    EXPECT_TRUE(grown->IsSucceeded());
    EXPECT_TRUE(grown->GetBody() == payload);
    EXPECT_EQ(capacityOf(grown), size_t(1) << 19);
    LumivoxTest::LogCapture log;
    EXPECT_FALSE(Send(Request(UrlRequest::kGet, "/cut"))->IsSucceeded());
}

TEST_F(UrlRequestPoolTest, TheSizeCallbackLearnsAnAnnouncedSizeAndEndsTheTransfer)
{
    Reply chunked = Reply::Text(std::string(3000, 'c'));
    chunked.chunked = true;
    m_service.Route("GET", "/sized", Reply::Text(std::string(200000, 's')));
    m_service.Route("GET", "/unsized", chunked);

    std::vector<double> sizes;
    UrlRequest sized = Request(UrlRequest::kGet, "/sized");
    sized.SetSizeCallback([&](double bytes) { sizes.push_back(bytes); });
    const auto announced = Send(sized);
    EXPECT_EQ(sizes, std::vector<double>{200000.0});
    // Ended by the callback, however much of the body was in already.
    EXPECT_TRUE(announced->IsFailed());

    sizes.clear();
    UrlRequest unsized = Request(UrlRequest::kGet, "/unsized");
    unsized.SetSizeCallback([&](double bytes) { sizes.push_back(bytes); });
    const auto whole = Send(unsized);
    EXPECT_TRUE(sizes.empty());
    EXPECT_TRUE(whole->IsSucceeded());
    EXPECT_EQ(whole->GetBody().size(), 3000u);
}

TEST_F(UrlRequestPoolTest, ProgressEndsAtAHundredPercent)
{
    m_service.Route("GET", "/big", Reply::Text(std::string(1 << 20, 'b')));
    std::vector<int32_t> percents;
    UrlRequest request = Request(UrlRequest::kGet, "/big");
    request.SetProgressCallback([&](int32_t percent) { percents.push_back(percent); });
    ASSERT_TRUE(Send(request)->IsSucceeded());
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(percents.back(), 100);
}

TEST_F(UrlRequestPoolTest, WaitForAnswerReturnsWhatTheCompletionTook)
{
    m_service.Route("GET", "/w", Reply::Text("answer"));
    const std::string body = WaitForAnswer<std::string>(
        m_pool, Request(UrlRequest::kGet, "/w"), [](const UrlResponse& r) { return r.GetBody(); });
    EXPECT_EQ(body, "answer");
    const int code = WaitForAnswer<int>(m_pool, Request(UrlRequest::kGet, "/none"),
                                        [](const UrlResponse& r) { return r.GetResponseCode(); });
    EXPECT_EQ(code, 404);
}

TEST_F(UrlRequestPoolTest, ThousandRequestsFromEightThreadsCompleteExactlyOnce)
{
    m_service.SetHandler([](const FakeWebService::Received& r) { return Reply::Text(r.target); });
    constexpr int kThreads = 8;
    constexpr int kPerThread = 125;
    std::vector<std::atomic<int>> completions(kThreads * kPerThread);
    std::vector<std::shared_ptr<UrlResponse>> responses(completions.size());
    std::atomic<int> total{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                const int index = t * kPerThread + i;
                UrlRequest request = Request(UrlRequest::kGet, "/n/" + std::to_string(index));
                request.SetCallback([&, index](const std::shared_ptr<UrlResponse>&) {
                    ++completions[index];
                    ++total;
                });
                responses[index] = m_pool.Submit(request);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (total.load() < int(completions.size()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(total.load(), int(completions.size()));
    for (size_t i = 0; i < completions.size(); ++i) {
        ASSERT_EQ(completions[i].load(), 1) << i;
        ASSERT_TRUE(responses[i]->IsSucceeded()) << i;
        ASSERT_EQ(responses[i]->GetBody(), "/n/" + std::to_string(i));
    }
}

TEST_F(UrlRequestPoolTest, ASecondStartIsIgnored)
{
    LumivoxTest::LogCapture log;
    m_pool.Start(5, UrlConnectionSettings());
    EXPECT_EQ(m_pool.GetWorkerCount(), 2);
    EXPECT_EQ(m_pool.GetSettings().idleTimeoutSeconds, 1);
    EXPECT_TRUE(log.Contains("is not started again"));
}

TEST(UrlRequestPoolShutdownTest, EveryQueuedAndRunningRequestCompletesOnceAsAFailure)
{
    FakeWebService service;
    Reply silent;
    silent.silent = true;
    service.Route("GET", "/hold", silent);
    auto pool = std::make_unique<UrlRequestPool>();
    UrlConnectionSettings settings;
    settings.idleTimeoutSeconds = 600; // only the shutdown ends the held transfer
    pool->Start(1, settings);

    constexpr int kQueued = 100;
    std::vector<std::atomic<int>> completions(kQueued + 1);
    std::vector<std::shared_ptr<UrlResponse>> responses;
    for (int i = 0; i <= kQueued; ++i) {
        UrlRequest request;
        request.SetMethod(UrlRequest::kGet);
        request.SetUrl(service.Base() + "/hold");
        request.SetCallback([&completions, i](const std::shared_ptr<UrlResponse>&) { ++completions[i]; });
        responses.push_back(pool->Submit(request));
    }
    ASSERT_TRUE(service.WaitForRequests(1, 10000)); // the first one runs
    const auto started = std::chrono::steady_clock::now();
    pool->Shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    for (int i = 0; i <= kQueued; ++i) {
        EXPECT_EQ(completions[i].load(), 1) << i;
        EXPECT_TRUE(responses[i]->IsFailed()) << i;
    }
    EXPECT_EQ(service.RequestCount(), 1u);

    // After shutdown a request completes at once, failed.
    std::atomic<int> late{0};
    UrlRequest request;
    request.SetMethod(UrlRequest::kGet);
    request.SetUrl(service.Base() + "/hold");
    request.SetCallback([&late](const std::shared_ptr<UrlResponse>&) { ++late; });
    EXPECT_TRUE(pool->Submit(request)->IsFailed());
    EXPECT_EQ(late.load(), 1);
    pool.reset();
}

TEST(UrlRequestPoolStartTest, TheApplicationStartsTwoWorkersWithTheStartUpSettings)
{
    UrlRequestPool& pool = UrlRequestPool::StartForApplication();
    EXPECT_TRUE(pool.IsStarted());
    EXPECT_EQ(pool.GetWorkerCount(), 2);
    const UrlConnectionSettings& settings = pool.GetSettings();
    EXPECT_EQ(settings.idleTimeoutSeconds, 20);
    EXPECT_EQ(settings.connectTimeoutSeconds, 5);
    EXPECT_EQ(settings.totalTimeoutSeconds, 60);
    EXPECT_EQ(settings.userAgent, "Lumivox");
    EXPECT_TRUE(settings.followRedirects);
    EXPECT_TRUE(settings.acceptEncoding);
    EXPECT_FALSE(settings.verboseTrace);
    EXPECT_TRUE(CurlInstance::IsInitialized());
    EXPECT_GE(CurlInstance::GetInstanceCount(), 1);
}

} // namespace
