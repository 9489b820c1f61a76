// Uploads and downloads move whole projects. Measured against the fake
// sharing service of the tests, run in a child process on the loopback (so
// that its copies of the bodies do not count here), each figure beside the
// bare libcurl work it rides on, in the same run:
//  - one 200 MB file through SpecivaultRelay (the storage address asked from
//    the upload service, then the PUT) beside a bare libcurl PUT of the same
//    file; goal within 1.2 x;
//  - one 200 MB download through PresentationsDataSupplier beside a bare
//    libcurl download into a file; goal within 1.2 x, and the download's
//    peak memory under 64 MB above its start (streamed, not held).
//
// Usage: sharing_bench [runs]
#include "BenchSupport.h"

#include "online/PresentationsDataSupplier.h"
#include "online/ServiceAddresses.h"
#include "online/SpecivaultRelay.h"
#include "online/UrlRequestPool.h"

#include "foundation/ConfigManager.h"
#include "foundation/KnownFolders.h"

#include "support/FakeSharingService.h"

#include <curl/curl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using LumivoxBench::Clock;

// Decimal megabytes: 200,000,000 bytes. The child's download body, the file written for the
// uploads and the size check after the downloads all use this one figure, so a change here keeps
// them in step.
constexpr size_t kBytes = size_t(200) * 1000 * 1000;

// Runs the fake service in a child; its base address, or empty.
std::string StartServiceProcess(pid_t& child, int& keepAlive)
{
    // Carries the service's base address from the child to the parent, ended by a newline.
    int address[2];
    // Carries no data. The parent holds the write end open, and the child serves until its read
    // reports the end of the pipe, which also happens when the parent dies.
    int alive[2];
    if (pipe(address) != 0 || pipe(alive) != 0)
        return {};
    // A failed fork returns -1 and takes the parent's path below: with no writer left on the
    // address pipe the read ends at once, and the empty string reports the failure.
    child = fork();
    if (child == 0) {
        close(address[0]);
        // The child must drop its own copy of this write end, or its read below would never see
        // the pipe close and the process would outlive the bench.
        close(alive[1]);
        LumivoxTest::FakeSharingService service;
        service.Web().Route("GET", "/data/big.bin", LumivoxTest::FakeWebService::Reply::Text(std::string(kBytes, 'd')));
        const std::string base = service.Base() + "\n";
        if (write(address[1], base.data(), base.size()) < 0)
            _exit(1);
        char byte;
        while (read(alive[0], &byte, 1) > 0) {
        }
        // Leaves without running the exit handlers or flushing the stdio buffers inherited from
        // the parent.
        _exit(0);
    }
    // With the parent's write end closed, a child that dies before writing its address ends the
    // read loop below instead of blocking it forever.
    close(address[1]);
    close(alive[0]);
    keepAlive = alive[1];
    std::string base;
    char c;
    while (read(address[0], &c, 1) == 1 && c != '\n')
        base += c;
    close(address[0]);
    return base;
}

// An element size of 1 makes fread return bytes, which is what libcurl expects; 0 at the end of
// the file ends the upload.
size_t ReadFromFile(char* buffer, size_t size, size_t count, void* user)
{
    return std::fread(buffer, 1, size * count, static_cast<std::FILE*>(user));
}

// Claims the whole response body as consumed. A smaller count would make libcurl fail the
// transfer, and with no callback the body would go to stdout among the results.
size_t Discard(char*, size_t size, size_t count, void*)
{
    return size * count;
}

// A short write, as on a full disk, returns fewer bytes than were offered, so libcurl stops the
// transfer and BareDownload returns false.
size_t WriteToFile(char* data, size_t size, size_t count, void* user)
{
    return std::fwrite(data, 1, size * count, static_cast<std::FILE*>(user));
}

// Takes a new handle for each call, so every run pays for its own connection. The file must hold
// kBytes bytes, since that is the length announced.
bool BarePut(const std::string& url, const fs::path& file)
{
    std::FILE* input = std::fopen(file.c_str(), "rb");
    if (!input)
        return false;
    CURL* handle = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, "x-amz-acl: public-read");
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(handle, CURLOPT_READFUNCTION, &ReadFromFile);
    curl_easy_setopt(handle, CURLOPT_READDATA, input);
    curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(kBytes));
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Discard);
    const bool ok = curl_easy_perform(handle) == CURLE_OK;
    // libcurl keeps only a pointer to this list, so it is freed after the transfer and not
    // straight after the option is set.
    curl_slist_free_all(headers);
    curl_easy_cleanup(handle);
    std::fclose(input);
    return ok;
}

bool BareDownload(const std::string& url, const fs::path& file)
{
    std::FILE* output = std::fopen(file.c_str(), "wb");
    if (!output)
        return false;
    CURL* handle = curl_easy_init();
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &WriteToFile);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, output);
    const bool ok = curl_easy_perform(handle) == CURLE_OK;
    curl_easy_cleanup(handle);
    std::fclose(output);
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    pid_t child = -1;
    int keepAlive = -1;
    // Forked before the request pool and libcurl are started: a fork copies only the calling
    // thread, so the child must not inherit state that other threads are using.
    const std::string base = StartServiceProcess(child, keepAlive);
    if (base.empty()) {
        std::fprintf(stderr, "sharing_bench: the fake service did not start\n");
        return 1;
    }

    // The process id keeps two benches running at once out of each other's files.
    const fs::path folder = fs::temp_directory_path() / ("sharing_bench_" + std::to_string(getpid()));
    fs::create_directories(folder);
    // Set before the first ConfigManager call, so that a lookup of the home root from here on
    // finds the temporary folder.
    setenv(SB::KnownFolders::HomeRootVariable, (folder / "home").c_str(), 1);
    ConfigManager::SetStringVariable(Online::kUploadServiceAddressSetting, base);
    ConfigManager::SetStringVariable(Online::kShareFrontEndAddressSetting, base);
    ConfigManager::SetStringVariable(Online::kCatalogueServiceAddressSetting, base + "/");
    UrlRequestPool::StartForApplication();
    curl_global_init(CURL_GLOBAL_DEFAULT);

    const fs::path file = folder / "bench.bin";
    {
        // The inner scope closes the stream, so the whole file is flushed before the first upload
        // reads it.
        std::ofstream out(file, std::ios::binary);
        // 200,000,000 is no multiple of 1,048,576: 190 full blocks give 199,229,440 bytes, and the
        // min below cuts the 191st to the remaining 770,560.
        const std::string block(1 << 20, 'u');
        for (size_t written = 0; written < kBytes; written += block.size())
            out.write(block.data(), std::streamsize(std::min(block.size(), kBytes - written)));
    }

    SpecivaultRelay relay;
    bool uploaded = true;
    // The relay's outcome is asked after each upload, and one failed run keeps the flag false for
    // the rest.
    const double relaySeconds = LumivoxBench::MedianSeconds(runs, [&] {
        relay.HandleUpload("presentations", "bench", "", false, false, file.string(), "");
        uploaded = uploaded && relay.WasEveryFileStored();
    });
    bool barePut = true;
    // The transfer stands before the && so that it still runs after an earlier failure; the other
    // way round, skipped runs would take almost no time and spoil the median.
    const double bareUploadSeconds =
        LumivoxBench::MedianSeconds(runs, [&] { barePut = BarePut(base + "/storage/bare/bench.bin", file) && barePut; });

    PresentationsDataSupplier supplier;
    const fs::path destination = folder / "download.bin";
    bool downloaded = true;
    uint64_t peakAbove = 0;
    const double supplierSeconds = LumivoxBench::MedianSeconds(runs, [&] {
        // On Linux, writing 5 here resets the peak resident size (VmHWM) to the current one, so
        // each run measures its own peak. The temporary stream closes at the end of the statement,
        // before the start value is read.
        std::ofstream("/proc/self/clear_refs") << "5";
        const uint64_t start = LumivoxBench::ProcessStatusBytes("VmRSS:");
        downloaded = supplier.DownloadPresentation(base + "/data/big.bin", destination.string()) && downloaded;
        const uint64_t peak = LumivoxBench::ProcessStatusBytes("VmHWM:");
        // The sizes are unsigned, so a peak below the start counts as 0 instead of wrapping round.
        // The largest growth of all runs is kept.
        peakAbove = std::max(peakAbove, peak > start ? peak - start : 0);
    });
    // file_size throws when the file is missing, so it is asked only when every download reported
    // success. It sees the last run's file.
    downloaded = downloaded && fs::file_size(destination) == kBytes;
    bool bareGet = true;
    const double bareDownloadSeconds = LumivoxBench::MedianSeconds(
        runs, [&] { bareGet = BareDownload(base + "/data/big.bin", folder / "bare.bin") && bareGet; });

    const double uploadRatio = relaySeconds / bareUploadSeconds;
    const double downloadRatio = supplierSeconds / bareDownloadSeconds;
    std::printf("200 MB upload:   SpecivaultRelay %.3f s, bare libcurl PUT %.3f s, ratio %.2f (goal <= 1.2: %s)%s\n",
                relaySeconds, bareUploadSeconds, uploadRatio, LumivoxBench::Verdict(uploadRatio <= 1.2),
                uploaded && barePut ? "" : " [a transfer FAILED]");
    std::printf("200 MB download: supplier %.3f s, bare libcurl to a file %.3f s, ratio %.2f (goal <= 1.2: %s)%s\n",
                supplierSeconds, bareDownloadSeconds, downloadRatio, LumivoxBench::Verdict(downloadRatio <= 1.2),
                downloaded && bareGet ? "" : " [a transfer FAILED]");
    std::printf("download peak memory above its start: %.1f MB (goal < 64 MB: %s)\n", double(peakAbove) / 1e6,
                LumivoxBench::Verdict(peakAbove < (uint64_t(64) << 20)));

    // The pool is shut down first, because curl_global_cleanup must not run while another thread
    // still uses libcurl.
    UrlRequestPool::GetInstance().Shutdown();
    curl_global_cleanup();
    // Closing the pipe is what ends the child; waiting for it first would block forever.
    close(keepAlive);
    waitpid(child, nullptr, 0);
    // With an error code, remove_all reports a failure instead of throwing, so leftover files
    // cannot turn a finished run into a crash.
    std::error_code error;
    fs::remove_all(folder, error);
    return 0;
}
