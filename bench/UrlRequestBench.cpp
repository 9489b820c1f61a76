// Every web client runs through the request pool, so its overhead over a
// bare libcurl transfer is what each of them pays. Measured against the
// scripted web service of the tests on the loopback, each figure beside the
// bare libcurl work it rides on, in the same run:
//  - 1,000 small GETs submitted at once to a pool of two workers, per
//    second, beside a loop of the same GETs on one bare easy handle; goal at
//    least half the bare rate;
//  - one waiting call (WaitForAnswer, which looks every 10 ms) beside one
//    bare GET; goal at most 12 ms over it (median of the runs);
//  - one 64 MiB body through the pool beside a bare download into memory;
//    goal within 1.5 x.
//
// Usage: url_request_bench [runs]
#include "BenchSupport.h"

#include "online/UrlRequestPool.h"
#include "online/UrlWait.h"

#include "support/FakeWebService.h"

#include <curl/curl.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using LumivoxTest::FakeWebService;
using LumivoxBench::Clock;

constexpr int kSmallRequests = 1000;
constexpr size_t kLargeBody = size_t(64) << 20;

size_t AppendToString(char* data, size_t size, size_t count, void* user)
{
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// One bare GET on `handle` (reused, as the pool's connections are); the body
// length, or -1 on a failure.
long long BareGet(CURL* handle, const std::string& url)
{
    std::string body;
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &AppendToString);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    return curl_easy_perform(handle) == CURLE_OK ? static_cast<long long>(body.size()) : -1;
}

UrlRequest Get(const std::string& url)
{
    UrlRequest request;
    request.SetMethod(UrlRequest::kGet);
    request.SetUrl(url);
    return request;
}

void Report(const char* what, const char* unit, double measured, double bare, bool met, const char* goal)
{
    std::printf("%-40s %12.2f %s  bare %12.2f %s  ratio %5.2f  (goal %s) %s\n", what, measured, unit, bare, unit,
                measured / bare, goal, LumivoxBench::Verdict(met));
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    FakeWebService service;
    service.Route("GET", "/small", FakeWebService::Reply::Text("ok"));
    service.Route("GET", "/large", FakeWebService::Reply::Text(std::string(kLargeBody, 'L')));
    const std::string small = service.Base() + "/small";
    const std::string large = service.Base() + "/large";

    UrlRequestPool pool;
    UrlConnectionSettings settings;
    pool.Start(UrlRequestPool::kApplicationWorkers, settings);
    CURL* bare = curl_easy_init();

    // 1,000 small GETs.
    std::vector<double> poolRates;
    std::vector<double> bareRates;
    for (int run = 0; run < runs; ++run) {
        std::atomic<int> done{0};
        Clock::time_point start = Clock::now();
        for (int i = 0; i < kSmallRequests; ++i) {
            UrlRequest request = Get(small);
            request.SetCallback([&done](const std::shared_ptr<UrlResponse>&) { ++done; });
            pool.Submit(request);
        }
        while (done.load() < kSmallRequests)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        poolRates.push_back(kSmallRequests / LumivoxBench::Seconds(start));

        start = Clock::now();
        for (int i = 0; i < kSmallRequests; ++i)
            if (BareGet(bare, small) < 0)
                return 1;
        bareRates.push_back(kSmallRequests / LumivoxBench::Seconds(start));
    }
    const double poolRate = LumivoxBench::Percentile(poolRates, 0.5);
    const double bareRate = LumivoxBench::Percentile(bareRates, 0.5);
    Report("1,000 small GETs submitted at once", "req/s", poolRate, bareRate, poolRate >= 0.5 * bareRate,
           ">= 0.5 x bare rate");

    // One waiting call beside one bare request.
    std::vector<double> waits;
    std::vector<double> bares;
    for (int run = 0; run < runs * 10; ++run) {
        Clock::time_point start = Clock::now();
        const int code =
            WaitForAnswer<int>(pool, Get(small), [](const UrlResponse& r) { return r.GetResponseCode(); });
        waits.push_back(LumivoxBench::Seconds(start) * 1e3);
        if (code != 200)
            return 1;
        start = Clock::now();
        if (BareGet(bare, small) < 0)
            return 1;
        bares.push_back(LumivoxBench::Seconds(start) * 1e3);
    }
    const double wait = LumivoxBench::Percentile(waits, 0.5);
    const double one = LumivoxBench::Percentile(bares, 0.5);
    Report("one waiting call", "ms", wait, one, wait - one <= 12.0, "<= bare + 12 ms");

    // One 64 MiB body.
    std::vector<double> poolLarge;
    std::vector<double> bareLarge;
    for (int run = 0; run < runs; ++run) {
        Clock::time_point start = Clock::now();
        const size_t size = WaitForAnswer<size_t>(pool, Get(large), [](const UrlResponse& r) {
            size_t bytes = 0;
            r.GetData(nullptr, &bytes);
            return r.IsSucceeded() ? bytes : 0;
        });
        poolLarge.push_back(LumivoxBench::Seconds(start) * 1e3);
        if (size != kLargeBody) {
            std::fprintf(stderr, "the large body arrived with %zu bytes\n", size);
            return 1;
        }
        start = Clock::now();
        if (BareGet(bare, large) != static_cast<long long>(kLargeBody))
            return 1;
        bareLarge.push_back(LumivoxBench::Seconds(start) * 1e3);
    }
    const double largePool = LumivoxBench::Percentile(poolLarge, 0.5);
    const double largeBare = LumivoxBench::Percentile(bareLarge, 0.5);
    Report("one 64 MiB body", "ms", largePool, largeBare, largePool <= 1.5 * largeBare, "<= 1.5 x bare");

    curl_easy_cleanup(bare);
    pool.Shutdown();
    return 0;
}
