// The slice view's cost in the DVID client: fetching and decoding blocks.
// Measured against the fake DVID server of the tests on the loopback, each
// figure beside the bare work it rides on, in the same run (medians):
//  - fetch_listed_blocks of 64 uncompressed blocks of 64³ bytes beside a
//    bare libcurl GET of the same body plus parsing its block records; goal
//    within 1.2 x;
//  - decode_label_block of blocks with 1, 40 and 300 labels per sub-block
//    beside a memcpy of the 2 MiB it writes; goal within 10 x;
//  - decompress_jpeg of a 64³ grey block beside libjpeg called directly;
//    goal within 1.1 x.
// The fetch is timed by the wall clock (the server runs on other threads),
// the rest by the CPU time of the bench's thread.
//
// Usage: dvid_bench [runs]
#include "BenchSupport.h"

#include "dvid/BlockRecords.h"
#include "dvid/DVIDLabelCodec.h"
#include "dvid/DVIDNodeService.h"
#include "dvid/PayloadCodecs.h"

#include "support/FakeDVIDServer.h"
#include "support/LabelBlockEncoder.h"

#include <curl/curl.h>
#include <jpeglib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using LumivoxBench::Clock;
using LumivoxBench::Seconds;
using LumivoxTest::FakeDVIDServer;

using LumivoxBench::MedianSeconds;

// The median of the calling thread's CPU time: work that stays on this
// thread is measured apart from the other load of a shared machine.
template <typename Work>
double MedianCpuSeconds(int runs, Work work)
{
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        const double start = LumivoxBench::ThreadCpuMicroseconds();
        work();
        times.push_back((LumivoxBench::ThreadCpuMicroseconds() - start) * 1e-6);
    }
    return LumivoxBench::Percentile(times, 0.5);
}

void Report(const std::string& what, double measured, double bare, double goal)
{
    const double ratio = measured / bare;
    std::printf("%-44s %10.3f ms  bare %10.3f ms  ratio %6.2f  (goal %.1f x) %s\n", what.c_str(), measured * 1e3,
                bare * 1e3, ratio, goal, LumivoxBench::Verdict(ratio <= goal));
}

// libjpeg straight into a buffer, as the codec does without its checks.
size_t DirectJpeg(const std::string& jpeg, std::vector<unsigned char>& output)
{
    jpeg_decompress_struct decoder;
    jpeg_error_mgr errors;
    decoder.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&decoder);
    jpeg_mem_src(&decoder, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size());
    jpeg_read_header(&decoder, TRUE);
    jpeg_start_decompress(&decoder);
    const size_t row = size_t(decoder.output_width) * size_t(decoder.output_components);
    output.resize(row * decoder.output_height);
    while (decoder.output_scanline < decoder.output_height) {
        JSAMPROW line = output.data() + row * decoder.output_scanline;
        jpeg_read_scanlines(&decoder, &line, 1);
    }
    jpeg_finish_decompress(&decoder);
    jpeg_destroy_decompress(&decoder);
    return output.size();
}

std::vector<uint64_t> LabelsPerSubBlock(unsigned count)
{
    std::vector<uint64_t> labels(64 * 64 * 64);
    for (size_t z = 0; z < 64; ++z)
        for (size_t y = 0; y < 64; ++y)
            for (size_t x = 0; x < 64; ++x) {
                const size_t sub = 64 * (z / 8) + 8 * (y / 8) + x / 8;
                const size_t voxel = 64 * (z % 8) + 8 * (y % 8) + x % 8;
                labels[4096 * z + 64 * y + x] = 1000000 + sub * 3 + (voxel * 37) % count;
            }
    return labels;
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;

    // Fetching: one body of 64 records served as it is.
    FakeDVIDServer server;
    FakeDVIDServer::Instance grey;
    server.AddInstance("grey", grey);
    std::vector<int32_t> coords;
    std::string body;
    for (int32_t i = 0; i < 64; ++i) {
        coords.insert(coords.end(), {i % 4, (i / 4) % 4, i / 16});
        body += FakeDVIDServer::Record(i % 4, (i / 4) % 4, i / 16, std::string(64 * 64 * 64, char(i)));
    }
    server.SetBlockBody(body);
    libdvid::DVIDNodeService service(server.Base(), server.Uuid(), "anonymous", "lumivox");
    std::string query = "/api/node/" + server.Uuid() + "/grey/specificblocks?blocks=";
    for (size_t i = 0; i < coords.size(); ++i)
        query += (i ? "," : "") + std::to_string(coords[i]);
    const std::string url = server.Base() + query + "&compression=uncompressed&u=anonymous&app=lumivox";

    CURL* bare = curl_easy_init();
    curl_easy_setopt(bare, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(bare, CURLOPT_WRITEFUNCTION, &LumivoxBench::AppendToString);
    const double bareFetch = MedianSeconds(runs, [&] {
        std::string answer;
        curl_easy_setopt(bare, CURLOPT_URL, url.c_str());
        curl_easy_setopt(bare, CURLOPT_WRITEDATA, &answer);
        curl_easy_perform(bare);
        std::vector<libdvid::DVIDEncodedBlock> blocks;
        libdvid::parse_block_records(answer, 64, 1, libdvid::BlockEncoding::RAW, blocks);
        if (blocks.size() != 64)
            std::printf("bare fetch: %zu blocks\n", blocks.size());
    });
    curl_easy_cleanup(bare);
    const double fetch = MedianSeconds(runs, [&] {
        std::vector<libdvid::DVIDEncodedBlock> blocks;
        service.fetch_listed_blocks("grey", coords, true, blocks, 0, true);
        if (blocks.size() != 64)
            std::printf("fetch_listed_blocks: %zu blocks\n", blocks.size());
    });
    Report("fetch_listed_blocks, 64 blocks of 64^3", fetch, bareFetch, 1.2);

    // Label decoding.
    std::string scratch(64 * 64 * 64 * 8, '\0');
    std::string source(scratch.size(), 'x');
    const double copy = MedianCpuSeconds(runs * 20, [&] { std::memcpy(scratch.data(), source.data(), source.size()); });
    for (unsigned count : {1u, 40u, 300u}) {
        const std::string encoded = LumivoxTest::EncodeLabelBlock(LabelsPerSubBlock(count));
        const double decode = MedianCpuSeconds(runs * 20, [&] {
            if (libdvid::decode_label_block(encoded.data(), encoded.size())->length() != scratch.size())
                std::printf("decode_label_block: wrong size\n");
        });
        Report("decode_label_block, " + std::to_string(count) + " labels per sub-block", decode, copy, 10.0);
    }

    // JPEG.
    const std::string samples = FakeDVIDServer::GreyBlock(grey, 1, 2, 3);
    const std::string jpeg = FakeDVIDServer::JpegGrey(samples, 64, 4096);
    const auto jpegData = libdvid::BinaryData::create_binary_data(jpeg);
    std::vector<unsigned char> direct;
    const double bareJpeg = MedianCpuSeconds(runs * 10, [&] { DirectJpeg(jpeg, direct); });
    const double codecJpeg = MedianCpuSeconds(runs * 10, [&] {
        unsigned width = 0, height = 0;
        libdvid::decompress_jpeg(jpegData, width, height);
    });
    Report("decompress_jpeg, 64^3 grey block", codecJpeg, bareJpeg, 1.1);
    return 0;
}
