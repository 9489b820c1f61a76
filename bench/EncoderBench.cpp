// The video encoder's cost per captured frame, which the application thread
// pays in every frame of a capture: 300 generated 1280 x 720 RGB8 pictures
// (30 distinct ones, cycled) through KeyFrameCaptureReceiver::PushFrame,
// and in the same run the same pictures encoded by a bare libx264 context
// with the same options after one YUV conversion (only the encoding timed),
// and piped as raw RGB24 into the ffmpeg program with the same codec
// options (wall time of the whole run). Also the cost of one microphone
// buffer (2708 bytes) through PushAudioBuffer and through the voice-note
// recorder's PushSamples. The three contenders take turns over three
// rounds; each one's median round is reported.
// Goals: PushFrame within 1.2 x the bare encode, at least 30 frames per
// second, not slower than the ffmpeg program; a voice buffer under 1 ms.
//
// Usage: encoder_bench [frames]
#include "BenchSupport.h"

#include "narration/AudioRecorder.h"
#include "narration/KeyFrameCaptureReceiver.h"

#include "foundation/ConfigManager.h"
#include "foundation/Raster.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kDistinct = 30;
constexpr int kVoiceBytes = 2708;
constexpr int kRounds = 3;

using LumivoxBench::Clock;
using LumivoxBench::Seconds;

// Picture i: a moving diagonal pattern with a bar, stored bottom-up.
Raster MakePicture(int index)
{
    Raster picture = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(kWidth, kHeight, 1));
    for (int y = 0; y < kHeight; ++y) {
        uint8_t* row = picture.GetScanLinePtr(y, 0);
        for (int x = 0; x < kWidth; ++x) {
            const bool bar = std::abs(x - index * 40) < 30;
            row[3 * x + 0] = bar ? 250 : static_cast<uint8_t>((x + y + index * 8) & 0xff);
            row[3 * x + 1] = bar ? 250 : static_cast<uint8_t>((x / 4 + index * 5) & 0xff);
            row[3 * x + 2] = static_cast<uint8_t>((y / 3 + index * 3) & 0xff);
        }
    }
    return picture;
}

// The receiver: conversion and encoding per frame, then the drain and the
// trailer at destruction. Seconds spent in those calls.
double ReceiverEncode(const std::vector<Raster>& pictures, int frames, const std::filesystem::path& folder)
{
    auto receiver = std::make_unique<KeyFrameCaptureReceiver>(
        (folder / "Videos" / "Lumivox" / "Bench" / "frames").string(), glm::ivec2(kWidth, kHeight),
        KeyFrameCaptureReceiver::kNoEndTimeMs, nullptr);
    if (!receiver->IsRecording()) {
        std::fprintf(stderr, "the receiver could not start\n");
        std::exit(2);
    }
    double seconds = 0.0;
    for (int i = 0; i < frames; ++i) {
        const Raster picture = pictures[static_cast<size_t>(i % kDistinct)];
        const Clock::time_point start = Clock::now();
        receiver->PushFrame(picture);
        seconds += Seconds(start);
    }
    const Clock::time_point start = Clock::now();
    receiver.reset();
    return seconds + Seconds(start);
}

// The bare encoder: libx264 with the receiver's options, fed YUV frames
// converted beforehand. Seconds spent encoding (drain included).
double BareEncode(const std::vector<Raster>& pictures, int frames)
{
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_H264);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    context->width = kWidth;
    context->height = kHeight;
    context->time_base = AVRational{1, 30};
    context->framerate = AVRational{30, 1};
    context->gop_size = 10;
    context->max_b_frames = 1;
    context->pix_fmt = AV_PIX_FMT_YUV420P;
    context->bit_rate = 20000000;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "preset", "fast", 0);
    av_dict_set(&options, "tune", "zerolatency", 0);
    av_dict_set(&options, "qp", "18", 0);
    if (avcodec_open2(context, codec, &options) != 0) {
        std::fprintf(stderr, "libx264 does not open\n");
        std::exit(2);
    }
    av_dict_free(&options);
    SwsContext* scaler = sws_getContext(kWidth, kHeight, AV_PIX_FMT_RGB24, kWidth, kHeight, AV_PIX_FMT_YUV420P,
                                        SWS_BICUBLIN, nullptr, nullptr, nullptr);
    std::vector<AVFrame*> yuv;
    for (const Raster& picture : pictures) {
        AVFrame* frame = av_frame_alloc();
        frame->format = AV_PIX_FMT_YUV420P;
        frame->width = kWidth;
        frame->height = kHeight;
        av_frame_get_buffer(frame, 0);
        const uint8_t* source[1] = {picture.GetScanLinePtr(kHeight - 1, 0)};
        const int stride[1] = {-static_cast<int>(picture.GetScanLineSizeAligned())};
        sws_scale(scaler, source, stride, 0, kHeight, frame->data, frame->linesize);
        yuv.push_back(frame);
    }
    AVPacket* packet = av_packet_alloc();
    int64_t bytes = 0;
    const auto drain = [&]() {
        while (avcodec_receive_packet(context, packet) == 0) {
            bytes += packet->size;
            av_packet_unref(packet);
        }
    };
    double seconds = 0.0;
    for (int i = 0; i < frames; ++i) {
        AVFrame* frame = yuv[static_cast<size_t>(i % kDistinct)];
        frame->pts = i;
        const Clock::time_point start = Clock::now();
        avcodec_send_frame(context, frame);
        drain();
        seconds += Seconds(start);
    }
    const Clock::time_point start = Clock::now();
    avcodec_send_frame(context, nullptr);
    drain();
    seconds += Seconds(start);
    for (AVFrame* frame : yuv)
        av_frame_free(&frame);
    av_packet_free(&packet);
    sws_freeContext(scaler);
    avcodec_free_context(&context);
    return seconds;
}

// The ffmpeg program with the same codec options, fed raw top-down RGB24
// through a pipe: wall seconds of the whole run.
double FfmpegProgram(const std::vector<Raster>& pictures, int frames, const std::filesystem::path& output)
{
    const std::string command = "ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt rgb24 -s " +
                                std::to_string(kWidth) + "x" + std::to_string(kHeight) +
                                " -r 30 -i - -c:v libx264 -preset fast -tune zerolatency -qp 18 -g 10 -bf 1 "
                                "-pix_fmt yuv420p '" +
                                output.string() + "'";
    // Top-down rows, made before the clock starts.
    std::vector<std::vector<uint8_t>> rows;
    for (const Raster& picture : pictures) {
        std::vector<uint8_t> bytes(static_cast<size_t>(kWidth) * kHeight * 3);
        for (int y = 0; y < kHeight; ++y)
            std::copy_n(picture.GetScanLinePtr(kHeight - 1 - y, 0), kWidth * 3,
                        bytes.begin() + static_cast<std::ptrdiff_t>(y) * kWidth * 3);
        rows.push_back(std::move(bytes));
    }
    const Clock::time_point start = Clock::now();
    FILE* pipe = popen(command.c_str(), "w");
    if (!pipe) {
        std::fprintf(stderr, "ffmpeg does not start\n");
        return 0.0;
    }
    for (int i = 0; i < frames; ++i) {
        const std::vector<uint8_t>& bytes = rows[static_cast<size_t>(i % kDistinct)];
        if (std::fwrite(bytes.data(), 1, bytes.size(), pipe) != bytes.size())
            break;
    }
    const int status = pclose(pipe);
    const double seconds = Seconds(start);
    if (status != 0)
        std::fprintf(stderr, "ffmpeg ended with status %d\n", status);
    return seconds;
}

// A voice: a gliding tone with a little noise, 12000 Hz.
std::vector<int16_t> MakeVoice(int buffers)
{
    std::vector<int16_t> voice(static_cast<size_t>(buffers) * kVoiceBytes / 2);
    uint32_t noise = 12345;
    for (size_t i = 0; i < voice.size(); ++i) {
        noise = noise * 1664525u + 1013904223u;
        const double t = static_cast<double>(i) / 12000.0;
        voice[i] = static_cast<int16_t>(8000.0 * std::sin(2.0 * M_PI * (180.0 + 40.0 * std::sin(t)) * t) +
                                        static_cast<double>(static_cast<int>(noise >> 24) - 128) * 4.0);
    }
    return voice;
}

} // namespace

int main(int argc, char** argv)
{
    const int frames = argc > 1 ? std::max(kDistinct, std::atoi(argv[1])) : 300;
    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         ("lumivox-encoder-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    setenv("LUMIVOX_HOME_ROOT", folder.c_str(), 1);
    ConfigManager::SetIntVariable("captureFrameRate", 30);
    ConfigManager::SetFloatVariable("captureBitRateMbps", 20.0f);
    av_log_set_level(AV_LOG_ERROR);

    std::vector<Raster> pictures;
    for (int i = 0; i < kDistinct; ++i)
        pictures.push_back(MakePicture(i));

    // Three rounds, the contenders taking turns, so that a busy spell of
    // the machine falls on all of them; each one's median round counts.
    std::vector<double> receiverRounds, bareRounds, programRounds;
    for (int round = 0; round < kRounds; ++round) {
        receiverRounds.push_back(ReceiverEncode(pictures, frames, folder));
        bareRounds.push_back(BareEncode(pictures, frames));
        programRounds.push_back(FfmpegProgram(pictures, frames, folder / "program.mp4"));
    }
    const double receiverSeconds = LumivoxBench::Percentile(receiverRounds, 0.5);
    const double bareSeconds = LumivoxBench::Percentile(bareRounds, 0.5);
    const double programSeconds = LumivoxBench::Percentile(programRounds, 0.5);

    // Voice buffers: ten seconds of voice, each buffer timed.
    constexpr int kBuffers = 89;
    const std::vector<int16_t> voice = MakeVoice(kBuffers);
    std::vector<double> receiverBuffer, recorderBuffer;
    {
        KeyFrameCaptureReceiver receiver((folder / "Videos" / "Lumivox" / "Bench" / "voice").string(),
                                         glm::ivec2(64, 48), KeyFrameCaptureReceiver::kNoEndTimeMs, nullptr);
        for (int i = 0; i < kBuffers; ++i) {
            const Clock::time_point start = Clock::now();
            receiver.PushAudioBuffer(voice.data() + i * kVoiceBytes / 2, kVoiceBytes);
            receiverBuffer.push_back(Seconds(start) * 1e3);
        }
    }
    {
        AudioRecorder recorder;
        recorder.StartRecording();
        for (int i = 0; i < kBuffers; ++i) {
            const Clock::time_point start = Clock::now();
            recorder.PushSamples(voice.data() + i * kVoiceBytes / 2, kVoiceBytes);
            recorderBuffer.push_back(Seconds(start) * 1e3);
        }
        recorder.StopRecording();
    }

    const double pushMs = receiverSeconds * 1e3 / frames;
    const double bareMs = bareSeconds * 1e3 / frames;
    const double programMs = programSeconds * 1e3 / frames;
    const auto mean = [](const std::vector<double>& values) {
        double sum = 0.0;
        for (double v : values)
            sum += v;
        return sum / static_cast<double>(values.size());
    };
    const double audioMs = mean(receiverBuffer);
    const double recorderMs = mean(recorderBuffer);
    std::printf("%d pictures of %d x %d, RGB8 (median of %d rounds)\n", frames, kWidth, kHeight, kRounds);
    std::printf("  PushFrame (conversion + encode)   %7.2f ms/frame  (%.1f fps)\n", pushMs, 1e3 / pushMs);
    std::printf("  bare libx264 encode               %7.2f ms/frame\n", bareMs);
    std::printf("  ffmpeg program (raw RGB24 pipe)   %7.2f ms/frame\n", programMs);
    std::printf("  PushFrame / bare encode           %7.2f x\n", pushMs / bareMs);
    std::printf("  PushFrame / ffmpeg program        %7.2f x\n", pushMs / programMs);
    std::printf("voice buffers of %d bytes\n", kVoiceBytes);
    std::printf("  PushAudioBuffer   mean %6.3f ms   p99 %6.3f ms\n", audioMs,
                LumivoxBench::Percentile(receiverBuffer, 0.99));
    std::printf("  PushSamples       mean %6.3f ms   p99 %6.3f ms\n", recorderMs,
                LumivoxBench::Percentile(recorderBuffer, 0.99));

    const bool nearBare = pushMs <= 1.2 * bareMs;
    const bool rate = pushMs <= 1e3 / 30.0;
    const bool program = pushMs <= programMs;
    const bool voiceFast = audioMs < 1.0 && recorderMs < 1.0;
    std::printf("goal: PushFrame within 1.2 x the bare encode: %.2f x, %s\n", pushMs / bareMs,
                LumivoxBench::Verdict(nearBare));
    std::printf("goal: at least 30 frames per second: %.1f fps, %s\n", 1e3 / pushMs, LumivoxBench::Verdict(rate));
    std::printf("goal: not slower than the ffmpeg program: %.2f x, %s\n", pushMs / programMs,
                LumivoxBench::Verdict(program));
    std::printf("goal: a voice buffer under 1 ms: %.3f / %.3f ms, %s\n", audioMs, recorderMs,
                LumivoxBench::Verdict(voiceFast));
    std::error_code error;
    std::filesystem::remove_all(folder, error);
    return nearBare && rate && program && voiceFast ? 0 : 1;
}
