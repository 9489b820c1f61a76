/*
 * Encodes pictures and voice with FFmpeg and interleaves both into one MP4. Open builds the whole
 * chain in the constructor; PushFrame converts a picture to the encoder's format and
 * PushAudioBuffer cuts the voice into encoder frames, and both hand their frame to an Encode
 * method that writes the finished packets. Those two methods share one packet and one format
 * context, so they must not run at the same time. The destructor flushes the voice carry, drains
 * the encoders and writes the trailer before Close frees everything. Fail clears the ready flag,
 * after which further input is not encoded.
 */
#include "narration/KeyFrameCaptureReceiver.h"
#include "narration/AvatarHost.h"
#include "narration/FFmpegText.h"
#include "narration/KeyFrameTrackHost.h"

#include "projects/BaseProject.h"
#include "projects/VoxelProject.h"
#include "meshes/MeshSet.h"
#include "statesync/DynamicState.h"
#include "statesync/WorldState.h"
#include "foundation/ConfigManager.h"
#include "foundation/FileSystem.h"
#include "foundation/Log.h"

#include "narration/FFmpegLibrary.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

// What m_endTime holds for the creators' "no end" (2147483647 ms, and the
// same in whole seconds through SetEndTime).
const float kNoEndFromMs = static_cast<float>(KeyFrameCaptureReceiver::kNoEndTimeMs * 0.001);
// Both conversions round: this one gives 2147483648, the one above 2147483.75. IsDone can still
// compare with ==, because m_endTime went through the same conversion and was rounded alike.
const float kNoEndFromSeconds = static_cast<float>(KeyFrameCaptureReceiver::kNoEndTimeMs);

// Bicubic luma, bilinear chroma.
constexpr int kScalerFlags = SWS_BICUBLIN;

// A project counts as awaiting while its mesh set still lists meshes; no project or no mesh set
// means there is nothing to wait for.
bool IsMeshSetAwaiting(VoxelProject* project)
{
    if (!project)
        return false;
    const std::shared_ptr<MeshSet> meshSet = project->GetMeshSetPtr();
    return meshSet && !meshSet->GetMeshes().empty();
}

} // namespace

// m_endTime is kept in seconds: an endTimeMs of 2500 becomes 2.5.
KeyFrameCaptureReceiver::KeyFrameCaptureReceiver(const std::string& path, const glm::ivec2& captureSize,
                                                 int endTimeMs, IKeyFrameTrackHost* core)
    : m_core(core), m_captureSize(captureSize), m_fileName(path + ".mp4"),
      m_endTime(static_cast<float>(endTimeMs * 0.001))
{
    // Open returns at its first failing step without freeing what it made so far; the Close below
    // does that.
    m_isReady = Open(path);
    if (!m_isReady) {
        // A file whose set-up failed holds no video: leave nothing behind.
        const bool created = m_fileOpen;
        // Close resets m_fileOpen, so the flag is copied first. The file is removed only after its
        // handle is closed, since some platforms refuse to delete an open file. The error_code
        // overload keeps a failed removal from throwing out of the constructor.
        Close();
        if (created) {
            std::error_code error;
            std::filesystem::remove(m_fileName, error);
        }
    }
}

// The order matters: silence comes first because its remainder lands in the carry, then the carry
// is flushed, then the encoders are drained, and the trailer is last because it indexes the
// packets written before it.
KeyFrameCaptureReceiver::~KeyFrameCaptureReceiver()
{
    if (m_isReady) {
        if (m_audioSamples == 0 && m_audioCarrySize == 0)
            PushSilence();
        // The voice short of one encoder frame goes in as the last frame.
        if (m_audioCarrySize > 0 && m_audioCodecContext) {
            // The carry is in bytes and a sample takes two, so 808 bytes are 404 samples. The
            // encoder accepts a frame shorter than frame_size only as the last one, so nothing may
            // be sent after it but the drain.
            const int samples = m_audioCarrySize / 2;
            const uint8_t* source = m_audioCarry.data();
            if (FFmpeg().av_frame_make_writable(m_audioFrame) >= 0) {
                m_audioFrame->nb_samples = samples;
                if (FFmpeg().swr_convert(m_swrContext, m_audioFrame->data, samples, &source, samples) >= 0) {
                    m_audioFrame->pts = m_audioSamples;
                    m_audioSamples += samples;
                    EncodeAudio(m_audioFrame);
                }
            }
            m_audioCarrySize = 0;
        }
        DrainEncoders();
        if (m_headerWritten) {
            const int result = FFmpeg().av_write_trailer(m_avFormatContext);
            if (result < 0)
                Fail("Writing the video's trailer failed", result, __LINE__);
        }
    }
    Close();
}

// Clears m_isReady on every call but logs only the first failure, so that follow-up errors do not
// hide the cause. An error of 0 means there is no FFmpeg code to explain. The caller passes its
// own line so that the logged location is the failing step.
void KeyFrameCaptureReceiver::Fail(const char* what, int error, int line)
{
    m_isReady = false;
    if (m_hasFailed)
        return;
    m_hasFailed = true;
    if (error != 0)
        Print(LOG_ERROR, "%s (%s): %s", what, FFmpegErrorText(error).c_str(), m_fileName.c_str());
    else
        Print(LOG_ERROR, "%s: %s", what, m_fileName.c_str());
    PrintLocation(__FILE__, line);
}

// Settings, folders and codecs are checked and the encoders opened before the file is created, so
// a failure in those steps leaves no file to remove. Each early return goes through Fail first,
// which logs the step.
bool KeyFrameCaptureReceiver::Open(const std::string& path)
{
    std::string missing;
    if (!LoadFFmpeg(&missing)) {
        Fail(("The video encoder is not available: " + missing).c_str(), 0, __LINE__);
        return false;
    }
    // YUV 4:2:0 stores colour at half the width and height, so both must divide by two: 1920x1080
    // has 960x540 colour planes.
    if (m_captureSize.x <= 0 || m_captureSize.y <= 0 || m_captureSize.x % 2 != 0 || m_captureSize.y % 2 != 0) {
        Fail("The video size must be positive and even", 0, __LINE__);
        return false;
    }
    m_frameRate = ConfigManager::GetIntVariable("captureFrameRate");
    if (m_frameRate <= 0) {
        Fail("The setting \"captureFrameRate\" must be positive", 0, __LINE__);
        return false;
    }

    // The application's videos folder, then the one sub-folder the video
    // goes into (none when it goes straight into the videos folder).
    const SB::Path videosFolder = SB::FileSystem::GetAbsolutePath(SB::Path(), SB::Location::UserVideos);
    std::error_code error;
    if (!SB::FileSystem::IsDirectory(SB::Path(), SB::Location::UserVideos)) {
        std::filesystem::create_directories(videosFolder, error);
        if (error || !std::filesystem::is_directory(videosFolder)) {
            Fail("Cannot make the videos folder", 0, __LINE__);
            return false;
        }
    }
    // Only the last folder name of the path counts: "Talks/intro" needs the folder "Talks" under
    // the videos folder. create_directory makes a single level, which is why the videos folder is
    // made first.
    const SB::Path folderName = SB::Path(path).parent_path().filename();
    if (!folderName.empty() && folderName != SB::FileSystem::ApplicationFolder &&
        !SB::FileSystem::IsDirectory(folderName, SB::Location::UserVideos)) {
        std::filesystem::create_directory(videosFolder / folderName, error);
        if (error) {
            Fail("Cannot make the video's folder", 0, __LINE__);
            return false;
        }
    }

    // The encoders' own chatter (the H.264 encoder's option banner) stays
    // below the log's warnings.
    RouteFFmpegLogging();
    // The container is picked from the file name's extension, which the constructor set to ".mp4".
    const AVOutputFormat* outFormat = FFmpeg().av_guess_format(nullptr, m_fileName.c_str(), nullptr);
    if (!outFormat) {
        Fail("Could not find suitable output format", 0, __LINE__);
        return false;
    }
    const AVCodec* videoCodec = FFmpeg().avcodec_find_encoder(AV_CODEC_ID_H264);
    if (!videoCodec) {
        Fail("Video codec not found", 0, __LINE__);
        return false;
    }
    const AVCodec* audioCodec = FFmpeg().avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!audioCodec) {
        Fail("Audio codec not found", 0, __LINE__);
        return false;
    }

    m_avFormatContext = FFmpeg().avformat_alloc_context();
    m_packet = FFmpeg().av_packet_alloc();
    if (!m_avFormatContext || !m_packet) {
        Fail("Memory error", 0, __LINE__);
        return false;
    }
    m_avFormatContext->oformat = outFormat;
    // The format context frees its url with FFmpeg's own allocator, so the name has to be copied
    // with av_strdup.
    m_avFormatContext->url = FFmpeg().av_strdup(m_fileName.substr(0, KeyFrameCaptureReceiver::kMaxFileNameLength).c_str());

    // Streams are numbered in the order they are made: video gets index 0 and audio index 1.
    m_video_avstream = FFmpeg().avformat_new_stream(m_avFormatContext, nullptr);
    if (!m_video_avstream) {
        Fail("Could not alloc video stream", 0, __LINE__);
        return false;
    }
    m_video_avstream->id = static_cast<int>(m_avFormatContext->nb_streams) - 1;
    m_audio_avstream = FFmpeg().avformat_new_stream(m_avFormatContext, nullptr);
    if (!m_audio_avstream) {
        Fail("Could not alloc audio stream", 0, __LINE__);
        return false;
    }
    m_audio_avstream->id = static_cast<int>(m_avFormatContext->nb_streams) - 1;

    m_videoCodecContext = FFmpeg().avcodec_alloc_context3(videoCodec);
    m_audioCodecContext = FFmpeg().avcodec_alloc_context3(audioCodec);
    if (!m_videoCodecContext || !m_audioCodecContext) {
        Fail("Memory error", 0, __LINE__);
        return false;
    }
    // Such a container keeps the codec headers once, in its own header, instead of in the packets.
    // The encoders must know this before they are opened.
    if (outFormat->flags & AVFMT_GLOBALHEADER) {
        m_videoCodecContext->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        m_audioCodecContext->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }

    // The setting is truncated to whole Mbit/s before it is scaled.
    const int megabits = static_cast<int>(ConfigManager::GetFloatVariable("captureBitRateMbps"));
    // A setting of 7.9 gives 7, hence 7000000 bits per second. The 64-bit product keeps a large
    // setting from overflowing.
    m_videoCodecContext->bit_rate = static_cast<int64_t>(megabits) * 1000000;
    m_videoCodecContext->width = m_captureSize.x;
    m_videoCodecContext->height = m_captureSize.y;
    // One tick is one picture, which lets PushFrame use a plain picture count as the time stamp:
    // at 30 frames per second, 45 means 1.5 s.
    m_videoCodecContext->time_base = AVRational{1, m_frameRate};
    m_videoCodecContext->framerate = AVRational{m_frameRate, 1};
    m_video_avstream->time_base = m_videoCodecContext->time_base;
    m_videoCodecContext->gop_size = 10;
    m_videoCodecContext->pix_fmt = AV_PIX_FMT_YUV420P;
    m_videoCodecContext->max_b_frames = 1;
    AVDictionary* options = nullptr;
    if (videoCodec->id == AV_CODEC_ID_H264) {
        FFmpeg().av_dict_set(&options, "preset", "fast", 0);
        FFmpeg().av_dict_set(&options, "tune", "zerolatency", 0);
        FFmpeg().av_dict_set(&options, "qp", "18", 0);
    }
    int result = FFmpeg().avcodec_open2(m_videoCodecContext, videoCodec, &options);
    // Opening takes out the entries the encoder knows and leaves the rest, so the dictionary is
    // freed whether or not it succeeded. Freeing also nulls the pointer, which the audio options
    // below reuse.
    FFmpeg().av_dict_free(&options);
    if (result != 0) {
        Fail("Could not open video codec", result, __LINE__);
        return false;
    }

    // Packed float is what the voice is converted to; for one channel the
    // encoder opens it as its planar float, and the frames follow the
    // opened context. Audio is timed in samples.
    m_audioCodecContext->sample_fmt = AV_SAMPLE_FMT_FLT;
    m_audioCodecContext->bit_rate = kAudioBitRate;
    m_audioCodecContext->sample_rate = kAudioSampleRate;
    FFmpeg().av_channel_layout_uninit(&m_audioCodecContext->ch_layout);
    FFmpeg().av_channel_layout_default(&m_audioCodecContext->ch_layout, 1);
    m_audioCodecContext->time_base = AVRational{1, kAudioSampleRate};
    m_audio_avstream->time_base = m_audioCodecContext->time_base;
    m_audioCodecContext->profile = FF_PROFILE_AAC_LOW;
    m_audioCodecContext->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
    // The fast coder keeps a voice buffer well under a millisecond on the
    // application thread; speech at 192 kbit/s does not need the slower
    // search.
    FFmpeg().av_dict_set(&options, "aac_coder", "fast", 0);
    result = FFmpeg().avcodec_open2(m_audioCodecContext, audioCodec, &options);
    FFmpeg().av_dict_free(&options);
    if (result != 0) {
        Fail("Could not open audio codec", result, __LINE__);
        return false;
    }
    // PushAudioBuffer steps through the voice by this size. With 0 its loop would never advance,
    // and the carry would have no room.
    if (m_audioCodecContext->frame_size <= 0) {
        Fail("The audio encoder has no fixed frame size", 0, __LINE__);
        return false;
    }

    // Copied only after both encoders are open, because opening fills in values the container
    // needs, such as the codec headers.
    result = FFmpeg().avcodec_parameters_from_context(m_video_avstream->codecpar, m_videoCodecContext);
    if (result >= 0)
        result = FFmpeg().avcodec_parameters_from_context(m_audio_avstream->codecpar, m_audioCodecContext);
    if (result < 0) {
        Fail("Could not copy the encoders' parameters", result, __LINE__);
        return false;
    }

    FFmpeg().av_dump_format(m_avFormatContext, 0, m_avFormatContext->url, 1);
    result = FFmpeg().avio_open(&m_avFormatContext->pb, m_avFormatContext->url, AVIO_FLAG_WRITE);
    if (result < 0) {
        Fail("Cannot open file", result, __LINE__);
        return false;
    }
    // From here on Close has a file handle to close, and the constructor a file to remove if a
    // later step fails.
    m_fileOpen = true;
    m_avFormatContext->strict_std_compliance = FF_COMPLIANCE_UNOFFICIAL;
    // Writing the header may replace the streams' time bases with ones the container prefers. That
    // is why the Encode methods rescale each packet instead of relying on the values set above.
    result = FFmpeg().avformat_write_header(m_avFormatContext, nullptr);
    if (result < 0) {
        Fail("Cannot write the video's header", result, __LINE__);
        return false;
    }
    m_headerWritten = true;

    m_videoFrame = FFmpeg().av_frame_alloc();
    m_audioFrame = FFmpeg().av_frame_alloc();
    if (!m_videoFrame || !m_audioFrame) {
        Fail("Could not allocate audio frame", 0, __LINE__);
        return false;
    }
    m_videoFrame->format = m_videoCodecContext->pix_fmt;
    m_videoFrame->width = m_captureSize.x;
    m_videoFrame->height = m_captureSize.y;
    // The buffer is sized from the format, width and height, so those three are set first.
    result = FFmpeg().av_frame_get_buffer(m_videoFrame, 0);
    if (result < 0) {
        Fail("Could not allocate the video frame", result, __LINE__);
        return false;
    }

    // The conversion runs in slices on the scaler's own threads (one per
    // CPU): on the application thread alone it costs a third of the encode.
    m_swsContext = FFmpeg().sws_alloc_context();
    // The options must be in place before sws_init_context, which reads them. If any call fails,
    // the context is freed and nulled, and the check below reports it.
    if (m_swsContext &&
        (FFmpeg().av_opt_set_int(m_swsContext, "srcw", m_captureSize.x, 0) < 0 ||
         FFmpeg().av_opt_set_int(m_swsContext, "srch", m_captureSize.y, 0) < 0 ||
         FFmpeg().av_opt_set_int(m_swsContext, "src_format", AV_PIX_FMT_RGB24, 0) < 0 ||
         FFmpeg().av_opt_set_int(m_swsContext, "dstw", m_captureSize.x, 0) < 0 ||
         FFmpeg().av_opt_set_int(m_swsContext, "dsth", m_captureSize.y, 0) < 0 ||
         FFmpeg().av_opt_set_int(m_swsContext, "dst_format", m_videoCodecContext->pix_fmt, 0) < 0 ||
         FFmpeg().av_opt_set_int(m_swsContext, "sws_flags", kScalerFlags, 0) < 0 ||
         FFmpeg().av_opt_set_int(m_swsContext, "threads", 0, 0) < 0 || FFmpeg().sws_init_context(m_swsContext, nullptr, nullptr) < 0)) {
        FFmpeg().sws_freeContext(m_swsContext);
        m_swsContext = nullptr;
    }
    if (!m_swsContext) {
        Fail("Could not make the picture converter", 0, __LINE__);
        return false;
    }

    AVChannelLayout mono;
    FFmpeg().av_channel_layout_default(&mono, 1);
    // Channel count and rate are the same on both sides, so only the sample format changes and n
    // samples in give n samples out. The calls to swr_convert rely on that when they pass one
    // count for both.
    result = FFmpeg().swr_alloc_set_opts2(&m_swrContext, &mono, m_audioCodecContext->sample_fmt,
                                 m_audioCodecContext->sample_rate, &mono, AV_SAMPLE_FMT_S16, kAudioSampleRate, 0,
                                 nullptr);
    if (result >= 0)
        result = FFmpeg().swr_init(m_swrContext);
    if (result < 0) {
        Fail("Could not make the audio converter", result, __LINE__);
        return false;
    }

    // The size is in bytes, two per sample: an encoder frame of 1024 samples gives 1024 * 2708 =
    // 2772992 bytes, or 1386496 samples, about 115 s of voice. The buffer does not grow later;
    // PushAudioBuffer checks against this size.
    m_audioCarry.assign(static_cast<size_t>(m_audioCodecContext->frame_size) * kAudioCarryFrames, 0);
    m_audioCarrySize = 0;

    m_audioFrame->format = m_audioCodecContext->sample_fmt;
    m_audioFrame->sample_rate = m_audioCodecContext->sample_rate;
    FFmpeg().av_channel_layout_copy(&m_audioFrame->ch_layout, &mono);
    m_audioFrame->nb_samples = m_audioCodecContext->frame_size;
    result = FFmpeg().av_frame_get_buffer(m_audioFrame, 0);
    if (result < 0) {
        Fail("Could not allocate audio frame", result, __LINE__);
        return false;
    }
    return true;
}

// May run twice, after a failed set-up and again from the destructor. Each pointer is therefore
// null afterwards, and the FFmpeg free functions accept null.
void KeyFrameCaptureReceiver::Close()
{
    if (!LoadFFmpeg()) {
        // Nothing was opened without the encoders.
        m_fileOpen = false;
        return;
    }
    // The encoders go before the streams that carry their parameters.
    FFmpeg().avcodec_free_context(&m_videoCodecContext);
    FFmpeg().avcodec_free_context(&m_audioCodecContext);
    FFmpeg().av_frame_free(&m_videoFrame);
    FFmpeg().av_frame_free(&m_audioFrame);
    FFmpeg().av_packet_free(&m_packet);
    // Unlike the calls around it, this one takes the pointer by value and cannot null it, hence
    // the next line.
    FFmpeg().sws_freeContext(m_swsContext);
    m_swsContext = nullptr;
    FFmpeg().swr_free(&m_swrContext);
    if (m_avFormatContext) {
        // Freeing the format context does not close the file, so the handle is closed first, which
        // also flushes its buffer.
        if (m_fileOpen)
            FFmpeg().avio_closep(&m_avFormatContext->pb);
        FFmpeg().avformat_free_context(m_avFormatContext);
        m_avFormatContext = nullptr;
    }
    // The streams belong to the format context and went with it; only the pointers are cleared.
    m_video_avstream = nullptr;
    m_audio_avstream = nullptr;
    m_fileOpen = false;
    // Swapping with an empty vector releases the memory, which clear() would keep.
    std::vector<uint8_t>().swap(m_audioCarry);
    m_audioCarrySize = 0;
}

// A picture turned away by the checks still raises the skipped count, so GetNextFrameTime moves on
// and the capture does not wait at the same moment for ever.
void KeyFrameCaptureReceiver::PushFrame(Raster picture)
{
    if (!m_isReady || !picture.Valid() || !picture.GetData()) {
        ++m_skippedFrames;
        return;
    }
    if (picture.GetDataType() != Raster::RGB8 || picture.GetSize() != glm::ivec3(m_captureSize, 1)) {
        if (!m_wrongSizeLogged) {
            m_wrongSizeLogged = true;
            const glm::ivec3 size = picture.GetSize();
            Print(LOG_ERROR, "The video %s takes RGB pictures of %dx%d; one of %dx%d (type %d) is skipped",
                  m_fileName.c_str(), m_captureSize.x, m_captureSize.y, size.x, size.y,
                  static_cast<int>(picture.GetDataType()));
            VXLOG_LOCATION();
        }
        ++m_skippedFrames;
        return;
    }

    // The encoder may still hold a reference to the previous picture's buffer; this gives the
    // frame a buffer of its own before it is overwritten.
    const int result = FFmpeg().av_frame_make_writable(m_videoFrame);
    if (result < 0) {
        Fail("Could not make the video frame writable", result, __LINE__);
        return;
    }
    // Rows are stored bottom-up: read from the last one with a negative
    // stride.
    AVFrame source{};
    source.format = AV_PIX_FMT_RGB24;
    source.width = m_captureSize.x;
    source.height = m_captureSize.y;
    // The source frame only points into the picture, and the converter does not write to its
    // source, so the const_cast changes nothing. The stride includes the row padding: 1922 pixels
    // take 5766 bytes, padded to 5768.
    source.data[0] = const_cast<uint8_t*>(picture.GetScanLinePtr(m_captureSize.y - 1, 0));
    source.linesize[0] = -static_cast<int>(picture.GetScanLineSizeAligned());
    const int scaled = FFmpeg().sws_scale_frame(m_swsContext, m_videoFrame, &source);
    if (scaled < 0) {
        Fail("Could not convert the picture", scaled, __LINE__);
        return;
    }
    // Skipped pictures are not counted here: after 10 encoded and 3 skipped, the next picture gets
    // time stamp 10, although the clock stands at 13.
    m_videoFrame->pts = m_encodedFrames;
    if (EncodeVideo(m_videoFrame))
        ++m_encodedFrames;
    else
        ++m_skippedFrames;
}

// One frame in may give no packet or several, so packets are read until the encoder asks for more
// input (EAGAIN) or is fully drained (EOF). Returns false only after Fail.
bool KeyFrameCaptureReceiver::EncodeVideo(AVFrame* frame)
{
    int result = FFmpeg().avcodec_send_frame(m_videoCodecContext, frame);
    // Draining an encoder that is already drained reports EOF, which is not an error here.
    if (result < 0 && !(frame == nullptr && result == AVERROR_EOF)) {
        Fail("Error encoding video frame", result, __LINE__);
        return false;
    }
    for (;;) {
        result = FFmpeg().avcodec_receive_packet(m_videoCodecContext, m_packet);
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
            return true;
        if (result < 0) {
            Fail("Error encoding video frame", result, __LINE__);
            return false;
        }
        // Each picture lasts one frame; without a duration the muxer's edit
        // list would end before the last picture.
        if (m_packet->duration <= 0)
            m_packet->duration = 1;
        // Turns encoder ticks into stream ticks: with a stream time base of 1/15360 at 30 frames
        // per second, one picture becomes 512. The duration is set before this so that it is
        // scaled too.
        FFmpeg().av_packet_rescale_ts(m_packet, m_videoCodecContext->time_base, m_video_avstream->time_base);
        m_packet->stream_index = m_video_avstream->index;
        // This call takes over the packet's data and leaves the packet blank, so it can be reused
        // without an unref.
        result = FFmpeg().av_interleaved_write_frame(m_avFormatContext, m_packet);
        if (result != 0) {
            Fail("Error writing video frame", result, __LINE__);
            return false;
        }
    }
}

void KeyFrameCaptureReceiver::PushAudioBuffer(const int16_t* samples, int byteCount)
{
    if (!m_isReady || !samples || byteCount <= 0)
        return;
    // Whole samples only.
    byteCount &= ~1;
    // The whole buffer must fit behind the carry, even if most of it would be encoded at once.
    // This keeps the memcpy below and the remainder at the end within the carry.
    const int freeRoom = static_cast<int>(m_audioCarry.size()) - m_audioCarrySize;
    if (byteCount > freeRoom) {
        if (!m_carryFullLogged) {
            m_carryFullLogged = true;
            Print(LOG_ERROR, "A voice buffer of %d bytes is larger than the %d bytes the video %s has room for; "
                             "it is left out",
                  byteCount, freeRoom, m_fileName.c_str());
            VXLOG_LOCATION();
        }
        return;
    }

    const int frameBytes = m_audioCodecContext->frame_size * 2;
    const uint8_t* data = reinterpret_cast<const uint8_t*>(samples);
    int length = byteCount;
    // With an empty carry the samples are read straight from the caller's buffer; otherwise they
    // are joined to the carry first so that the frames run on without a break.
    if (m_audioCarrySize > 0) {
        std::memcpy(m_audioCarry.data() + m_audioCarrySize, data, static_cast<size_t>(byteCount));
        data = m_audioCarry.data();
        length = m_audioCarrySize + byteCount;
    }

    int offset = 0;
    // With 1024-sample frames of 2048 bytes, a carry of 1500 and a buffer of 3000 make 4500 bytes:
    // two frames are encoded and 404 bytes stay for the next call.
    while (length - offset >= frameBytes) {
        int result = FFmpeg().av_frame_make_writable(m_audioFrame);
        if (result < 0) {
            Fail("Could not make the audio frame writable", result, __LINE__);
            return;
        }
        const int sampleCount = frameBytes / 2;
        const uint8_t* source = data + offset;
        m_audioFrame->nb_samples = sampleCount;
        result = FFmpeg().swr_convert(m_swrContext, m_audioFrame->data, sampleCount, &source, sampleCount);
        if (result < 0) {
            Fail("Audio format conversion failed", result, __LINE__);
            return;
        }
        // Audio time stamps count samples, so 12000 is one second. The count rises before
        // encoding, so the next frame's stamp moves on even if the encoder rejects this one.
        m_audioFrame->pts = m_audioSamples;
        m_audioSamples += sampleCount;
        offset += frameBytes;
        if (!EncodeAudio(m_audioFrame))
            return;
    }
    // memmove: the rest may lie inside the carry itself.
    m_audioCarrySize = length - offset;
    if (m_audioCarrySize > 0)
        std::memmove(m_audioCarry.data(), data + offset, static_cast<size_t>(m_audioCarrySize));
}

// Runs from the destructor, when the number of pictures is final. It goes through PushAudioBuffer
// like a real voice, so the last partial frame ends in the carry and is flushed there.
void KeyFrameCaptureReceiver::PushSilence()
{
    if (!m_audioCodecContext || m_frameRate <= 0)
        return;
    const int frameSamples = m_audioCodecContext->frame_size;
    const std::vector<int16_t> silence(static_cast<size_t>(frameSamples), 0);
    // 45 pictures at 30 per second give 45 * 12000 / 30 = 18000 samples: 17 frames of 1024, with
    // 592 left for the carry. Multiplying first keeps the precision, and 64 bits hold the product
    // for long videos.
    int64_t left = static_cast<int64_t>(m_encodedFrames) * kAudioSampleRate / m_frameRate;
    while (left > 0 && m_isReady) {
        const int samples = static_cast<int>(std::min<int64_t>(left, frameSamples));
        PushAudioBuffer(silence.data(), samples * 2);
        left -= samples;
    }
}

// An encoder error costs only some voice: it is logged and true is returned, so the video goes on.
// Only a failed write to the file calls Fail and returns false.
bool KeyFrameCaptureReceiver::EncodeAudio(AVFrame* frame)
{
    int result = FFmpeg().avcodec_send_frame(m_audioCodecContext, frame);
    if (result < 0 && !(frame == nullptr && result == AVERROR_EOF)) {
        Print(LOG_ERROR, "Failed to encode audio (%s)", FFmpegErrorText(result).c_str());
        VXLOG_LOCATION();
        return true;
    }
    for (;;) {
        result = FFmpeg().avcodec_receive_packet(m_audioCodecContext, m_packet);
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
            return true;
        if (result < 0) {
            Print(LOG_ERROR, "Failed to encode audio (%s)", FFmpegErrorText(result).c_str());
            VXLOG_LOCATION();
            return true;
        }
        FFmpeg().av_packet_rescale_ts(m_packet, m_audioCodecContext->time_base, m_audio_avstream->time_base);
        m_packet->stream_index = m_audio_avstream->index;
        // The muxer needs rising time stamps, so a packet that repeats the last one is dropped. It
        // was not handed over, so its data is released here.
        if (m_audioWritten && m_packet->dts == m_lastAudioDts) {
            FFmpeg().av_packet_unref(m_packet);
            continue;
        }
        m_lastAudioDts = m_packet->dts;
        m_audioWritten = true;
        result = FFmpeg().av_interleaved_write_frame(m_avFormatContext, m_packet);
        if (result != 0) {
            Fail("Error writing audio frame", result, __LINE__);
            return false;
        }
    }
}

// A null frame tells an encoder that no more input follows, so it gives up the packets it held
// back. If writing the last video packets fails, m_isReady is cleared and the audio is not
// drained.
void KeyFrameCaptureReceiver::DrainEncoders()
{
    if (m_videoCodecContext)
        EncodeVideo(nullptr);
    if (m_audioCodecContext && m_isReady)
        EncodeAudio(nullptr);
}

bool KeyFrameCaptureReceiver::IsFrameNeeded()
{
    if (!m_core)
        return true;
    if (IsMeshSetAwaiting(BaseProject::ToVoxelProject(m_core->GetProject())) ||
        IsMeshSetAwaiting(m_core->GetAttachedProject()))
        return false;
    const IAvatarManager* avatars = m_core->GetAvatarManager();
    // A shown avatar settles it. Otherwise the first URL decides: an empty list or an empty first
    // entry means no avatar is expected, while a filled one means it is still to come and the
    // frame is not needed yet.
    if (avatars && avatars->HasUserAvatar(0))
        return true;
    const auto urls = m_core->GetWorldState().Dynamic().GetSlotValue<std::vector<std::string>>(
        StateSync::DynamicState::UserAvatarURLs);
    return urls.empty() || urls.front().empty();
}

// A failure is tested first, so it ends even a video without an end time.
bool KeyFrameCaptureReceiver::IsDone()
{
    if (m_hasFailed)
        return true;
    if (m_endTime == kNoEndFromMs || m_endTime == kNoEndFromSeconds)
        return false;
    const float frames = static_cast<float>(m_encodedFrames + m_skippedFrames);
    // The comparison is strict, so the picture at the end time itself is included: 2 s at 30 per
    // second is done at 61 pictures, not 60, and the last lies at 2.0 s.
    return frames > static_cast<float>(m_frameRate) * m_endTime / 1.0f;
}

float KeyFrameCaptureReceiver::GetNextFrameTime()
{
    // Skipped pictures count as well: 40 encoded and 5 skipped at 30 per second give 1.5 s.
    return static_cast<float>(m_encodedFrames + m_skippedFrames) / static_cast<float>(m_frameRate);
}

// Takes whole seconds, unlike the constructor's milliseconds. An earlier time than the clock makes
// IsDone true at its next call.
void KeyFrameCaptureReceiver::SetEndTime(int seconds)
{
    m_endTime = static_cast<float>(seconds);
}

int64_t KeyFrameCaptureReceiver::GetVideoBitRate() const
{
    // The context is also gone after a failed set-up, so 0 is returned then too.
    return m_videoCodecContext ? m_videoCodecContext->bit_rate : 0;
}
