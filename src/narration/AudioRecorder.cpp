/*
 * Encodes mono 16-bit samples into MP3 files through FFmpeg, one file for each recording.
 * StartRecording picks a file name and has Open build the encoder, the output file and the
 * reusable frame and packets. PushSamples then cuts the incoming bytes into encoder frames, and
 * Encode takes the finished packets out, keeping the newest one back. StopRecording flushes the
 * encoder, corrects that last packet's padding, writes the trailer and has Close free everything.
 * A recording must be started before samples are pushed, and m_state enforces this.
 */
#include "narration/AudioRecorder.h"
#include "narration/FFmpegText.h"

#include "foundation/FileSystem.h"
#include "foundation/Log.h"

#include "narration/FFmpegLibrary.h"

extern "C" {
#include <libavutil/intreadwrite.h>
}

#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

// Logs a failed step with the file and the location line.
void LogRecorderFailure(const char* what, int error, const std::string& fileName, int line)
{
    // Zero means that the failure did not come from FFmpeg, so there is no error text to add.
    if (error != 0)
        Print(LOG_ERROR, "%s (%s): %s", what, FFmpegErrorText(error).c_str(), fileName.c_str());
    else
        Print(LOG_ERROR, "%s: %s", what, fileName.c_str());
    // The line comes from the caller's __LINE__, so the log points at the step that failed and not
    // at this helper.
    PrintLocation(__FILE__, line);
}

// Makes the folder when it is missing; false (logged) when it cannot be.
bool EnsureRecorderFolder(const std::filesystem::path& folder)
{
    std::error_code error;
    if (std::filesystem::is_directory(folder, error))
        return true;
    std::filesystem::create_directories(folder, error);
    // The return value of create_directories is no use here, as it is also false when nothing new
    // had to be made. The error and a second look at the folder decide instead.
    if (error || !std::filesystem::is_directory(folder)) {
        Print(LOG_ERROR, "Cannot make the voice notes' folder %s", folder.string().c_str());
        VXLOG_LOCATION();
        return false;
    }
    return true;
}

} // namespace

// A recording still running is finished with its trailer and kept, not thrown away.
AudioRecorder::~AudioRecorder()
{
    if (m_state == Recording)
        StopRecording();
}

// The state becomes Recording only once Open has succeeded, so after a failure the recorder is
// still Idle and can be started again. The folder name is kept, and later starts put their files
// beside the first.
bool AudioRecorder::StartRecording()
{
    if (m_state != Idle) {
        Print(LOG_ERROR, "Cannot start a voice recording while %s is being recorded", m_fileName.c_str());
        VXLOG_LOCATION();
        return false;
    }
    // The run's folder is named after its first start.
    if (m_recordingFolder.empty())
        m_recordingFolder =
            SB::FileSystem::GetAbsolutePath(SB::FileSystem::GenDateTimeSecStr(), SB::Location::UserMusic).string();
    if (!EnsureRecorderFolder(SB::FileSystem::GetAbsolutePath(SB::Path(), SB::Location::UserMusic)) ||
        !EnsureRecorderFolder(m_recordingFolder))
        return false;

    // Two starts within one second would share a name: the later one gets
    // a number rather than overwriting the earlier recording.
    const std::string stem = (std::filesystem::path(m_recordingFolder) / SB::FileSystem::GenDateTimeSecStr()).string();
    std::string fileName = stem + ".mp3";
    // With stem.mp3 taken the next tries are stem_2.mp3, then stem_3.mp3.
    for (int n = 2; std::filesystem::exists(fileName); ++n)
        fileName = stem + "_" + std::to_string(n) + ".mp3";
    // Open returns at its first failure and leaves what it has made so far, so Close must follow
    // to free it and to delete the started file.
    if (!Open(fileName)) {
        Close(true);
        return false;
    }
    m_state = Recording;
    return true;
}

// Expects the FFmpeg pointers to be null, as Close leaves them. On false the members are only
// partly set up, and the caller has to call Close.
bool AudioRecorder::Open(const std::string& fileName)
{
    m_fileName = fileName;
    std::string missing;
    if (!LoadFFmpeg(&missing)) {
        LogRecorderFailure(("The MP3 encoder is not available: " + missing).c_str(), 0, fileName, __LINE__);
        return false;
    }

    // The encoders' own chatter (the H.264 encoder's option banner) stays
    // below the log's warnings.
    RouteFFmpegLogging();
    const AVOutputFormat* outFormat = FFmpeg().av_guess_format(nullptr, fileName.c_str(), nullptr);
    if (!outFormat) {
        LogRecorderFailure("Could not find suitable output format", 0, fileName, __LINE__);
        return false;
    }
    const AVCodec* audioCodec = FFmpeg().avcodec_find_encoder(AV_CODEC_ID_MP3);
    if (!audioCodec) {
        LogRecorderFailure("Audio codec not found", 0, fileName, __LINE__);
        return false;
    }
    m_avFormatContext = FFmpeg().avformat_alloc_context();
    m_packet = FFmpeg().av_packet_alloc();
    m_heldPacket = FFmpeg().av_packet_alloc();
    m_audioFrame = FFmpeg().av_frame_alloc();
    if (!m_avFormatContext || !m_packet || !m_heldPacket || !m_audioFrame) {
        LogRecorderFailure("Memory error", 0, fileName, __LINE__);
        return false;
    }
    m_avFormatContext->oformat = outFormat;
    // avformat_free_context frees the url, so it has to be a copy made by FFmpeg's own allocator.
    m_avFormatContext->url = FFmpeg().av_strdup(fileName.substr(0, AudioRecorder::kMaxFileNameLength).c_str());
    m_audio_avstream = FFmpeg().avformat_new_stream(m_avFormatContext, nullptr);
    if (!m_audio_avstream) {
        LogRecorderFailure("Could not alloc audio stream", 0, fileName, __LINE__);
        return false;
    }
    m_audio_avstream->id = 0;

    m_codecContext = FFmpeg().avcodec_alloc_context3(audioCodec);
    if (!m_codecContext) {
        LogRecorderFailure("Memory error", 0, fileName, __LINE__);
        return false;
    }
    // Such formats keep the codec's headers once for the whole file instead of in the packets. The
    // encoder reads this flag when it is opened, so it must be set before.
    if (outFormat->flags & AVFMT_GLOBALHEADER)
        m_codecContext->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // Packed 16-bit, which the encoder opens as its planar form for one
    // channel; the frames follow the opened context. Timed in samples.
    m_codecContext->sample_fmt = AV_SAMPLE_FMT_S16;
    m_codecContext->bit_rate = kBitRate;
    m_codecContext->sample_rate = kSampleRate;
    FFmpeg().av_channel_layout_uninit(&m_codecContext->ch_layout);
    FFmpeg().av_channel_layout_default(&m_codecContext->ch_layout, 1);
    m_codecContext->time_base = AVRational{1, kSampleRate};
    // Only a proposal: writing the header may give the stream another time base, which is why
    // Encode rescales each packet's times.
    m_audio_avstream->time_base = m_codecContext->time_base;
    int result = FFmpeg().avcodec_open2(m_codecContext, audioCodec, nullptr);
    if (result != 0) {
        LogRecorderFailure("Could not open audio codec", result, fileName, __LINE__);
        return false;
    }
    // PushSamples cuts its input by this size; with zero its loop condition would hold forever.
    if (m_codecContext->frame_size <= 0) {
        LogRecorderFailure("The MP3 encoder has no fixed frame size", 0, fileName, __LINE__);
        return false;
    }
    // Comes after the encoder is opened, because opening it settles some of the parameters copied
    // here.
    result = FFmpeg().avcodec_parameters_from_context(m_audio_avstream->codecpar, m_codecContext);
    if (result < 0) {
        LogRecorderFailure("Could not copy the encoder's parameters", result, fileName, __LINE__);
        return false;
    }

    FFmpeg().av_dump_format(m_avFormatContext, 0, m_avFormatContext->url, 1);
    result = FFmpeg().avio_open(&m_avFormatContext->pb, m_avFormatContext->url, AVIO_FLAG_WRITE);
    if (result < 0) {
        LogRecorderFailure("Cannot open file", result, fileName, __LINE__);
        return false;
    }
    // From here on Close has a file to close and, when discarding, to delete.
    m_fileOpen = true;
    m_avFormatContext->strict_std_compliance = FF_COMPLIANCE_UNOFFICIAL;
    result = FFmpeg().avformat_write_header(m_avFormatContext, nullptr);
    if (result < 0) {
        LogRecorderFailure("Cannot write the voice note's header", result, fileName, __LINE__);
        return false;
    }

    m_audioFrame->format = m_codecContext->sample_fmt;
    m_audioFrame->sample_rate = m_codecContext->sample_rate;
    FFmpeg().av_channel_layout_copy(&m_audioFrame->ch_layout, &m_codecContext->ch_layout);
    m_audioFrame->nb_samples = m_codecContext->frame_size;
    // FFmpeg works out the buffer's size from the format, channel layout and sample count, so
    // those are set first.
    result = FFmpeg().av_frame_get_buffer(m_audioFrame, 0);
    if (result < 0) {
        LogRecorderFailure("Could not allocate audio frame", result, fileName, __LINE__);
        return false;
    }
    // The recorder is used again for later recordings, and MarkEndPadding calculates from these
    // counts, so each recording starts them afresh.
    m_audioSamples = 0;
    m_lastAudioDts = -1;
    m_packetCount = 0;
    m_hasHeldPacket = false;
    m_carry.clear();
    return true;
}

// Works after a failure at any step of Open, since FFmpeg's free functions accept null and clear
// the pointers they are given. It writes no trailer and leaves m_state to the caller.
void AudioRecorder::Close(bool discard)
{
    if (!LoadFFmpeg()) {
        // Nothing was opened without the encoder.
        m_fileOpen = false;
        return;
    }
    // The encoder goes before the stream that carries its parameters.
    FFmpeg().avcodec_free_context(&m_codecContext);
    FFmpeg().av_frame_free(&m_audioFrame);
    FFmpeg().av_packet_free(&m_packet);
    FFmpeg().av_packet_free(&m_heldPacket);
    m_hasHeldPacket = false;
    if (m_avFormatContext) {
        // Freeing the format context does not close its file, so the file is closed first, while
        // pb can still be reached.
        if (m_fileOpen)
            FFmpeg().avio_closep(&m_avFormatContext->pb);
        FFmpeg().avformat_free_context(m_avFormatContext);
        m_avFormatContext = nullptr;
    }
    // The stream belonged to the format context and went with it; only the pointer is left to
    // clear.
    m_audio_avstream = nullptr;
    // m_fileOpen is still set if this recording opened the file, so a failure before that point
    // deletes nothing. It is cleared only afterwards.
    if (discard && m_fileOpen) {
        std::error_code error;
        std::filesystem::remove(m_fileName, error);
    }
    m_fileOpen = false;
    m_carry.clear();
}

// The length is in bytes, not samples, and an odd last byte is dropped to keep m_carry in whole
// samples. With a frame size of 1152 a frame is 2304 bytes: a push of 2708 bytes encodes one frame
// and carries 404, and a second push makes 3112, encodes one more and carries 808.
void AudioRecorder::PushSamples(const int16_t* samples, int byteCount)
{
    if (m_state != Recording || !samples || byteCount <= 0)
        return;
    const int frameBytes = m_codecContext->frame_size * 2;
    // The rest of the last buffer comes first: only the encoder's last
    // frame may be short.
    m_carry.insert(m_carry.end(), reinterpret_cast<const uint8_t*>(samples),
                   reinterpret_cast<const uint8_t*>(samples) + (byteCount & ~1));
    size_t offset = 0;
    while (m_carry.size() - offset >= static_cast<size_t>(frameBytes)) {
        if (!EncodeFrom(m_carry.data() + offset, frameBytes / 2))
            break;
        offset += static_cast<size_t>(frameBytes);
    }
    // The encoded bytes are removed in one go after the loop, so the rest is moved only once.
    m_carry.erase(m_carry.begin(), m_carry.begin() + static_cast<std::ptrdiff_t>(offset));
}

bool AudioRecorder::EncodeFrom(const uint8_t* bytes, int sampleCount)
{
    // The encoder may still hold a reference to the previous frame's buffer; in that case FFmpeg
    // gives the frame a fresh one, so that data is not overwritten.
    int result = FFmpeg().av_frame_make_writable(m_audioFrame);
    if (result >= 0) {
        m_audioFrame->nb_samples = sampleCount;
        // The time is the number of samples sent before this frame: 0, 1152, 2304 for full frames
        // of 1152.
        m_audioFrame->pts = m_audioSamples;
        // One channel: packed and planar 16-bit lay the samples alike.
        std::memcpy(m_audioFrame->data[0], bytes, static_cast<size_t>(sampleCount) * 2);
        m_audioSamples += sampleCount;
        return Encode(m_audioFrame);
    }
    LogRecorderFailure("Error filling audio frame", result, m_fileName, __LINE__);
    return false;
}

// Sends one frame and then takes out every packet that is ready, which may be none or several. A
// null frame tells the encoder that the input has ended and draws out what it still holds.
bool AudioRecorder::Encode(AVFrame* frame)
{
    int result = FFmpeg().avcodec_send_frame(m_codecContext, frame);
    // End of file in answer to a null frame only means that the flush had already begun.
    if (result < 0 && !(frame == nullptr && result == AVERROR_EOF)) {
        LogRecorderFailure("Error encoding audio frame", result, m_fileName, __LINE__);
        return false;
    }
    for (;;) {
        result = FFmpeg().avcodec_receive_packet(m_codecContext, m_packet);
        // Either the encoder wants more input or it is fully drained; both are the normal way out.
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
            return true;
        if (result < 0) {
            LogRecorderFailure("Error encoding audio frame", result, m_fileName, __LINE__);
            return false;
        }
        FFmpeg().av_packet_rescale_ts(m_packet, m_codecContext->time_base, m_audio_avstream->time_base);
        m_packet->stream_index = m_audio_avstream->index;
        // A packet that repeats the previous time is dropped before it is counted, so it does not
        // distort the padding sum.
        if (m_packet->dts == m_lastAudioDts) {
            FFmpeg().av_packet_unref(m_packet);
            continue;
        }
        m_lastAudioDts = m_packet->dts;
        // One packet is held back: the last one learns at the stop how many
        // of its samples are padding.
        if (m_hasHeldPacket && !WriteHeldPacket())
            return false;
        // Moving hands over the data and leaves m_packet blank for the next receive. The held
        // packet is blank by now, as writing it gave its data to the muxer.
        FFmpeg().av_packet_move_ref(m_heldPacket, m_packet);
        m_hasHeldPacket = true;
        ++m_packetCount;
    }
}

bool AudioRecorder::WriteHeldPacket()
{
    // Cleared before the write, so a packet that fails is not written a second time.
    m_hasHeldPacket = false;
    const int result = FFmpeg().av_interleaved_write_frame(m_avFormatContext, m_heldPacket);
    if (result != 0) {
        LogRecorderFailure("Error writing audio frame", result, m_fileName, __LINE__);
        return false;
    }
    return true;
}

// Must run after the flush and before the held packet is written. For example, 4 packets of 1152
// hold 4608 samples; less an initial padding of 1105 and 3000 pushed samples, 503 are padding.
void AudioRecorder::MarkEndPadding()
{
    // The encoder counts the padding of its last frame wrongly when that
    // frame holds only a few samples, and players then play it as voice:
    // the count follows from the samples pushed and the frames written.
    const int64_t padding = m_packetCount * m_codecContext->frame_size - m_codecContext->initial_padding -
                            m_audioSamples;
    // A count below zero or of two frames and more cannot be right for the last packet, so the
    // encoder's own mark is left alone.
    if (padding < 0 || padding >= m_codecContext->frame_size * 2)
        return;
    size_t size = 0;
    uint8_t* skip = FFmpeg().av_packet_get_side_data(m_heldPacket, AV_PKT_DATA_SKIP_SAMPLES, &size);
    // A mark that the encoder already made is changed in place, which keeps its other fields; a
    // new one starts zeroed.
    if (!skip || size < 10) {
        skip = FFmpeg().av_packet_new_side_data(m_heldPacket, AV_PKT_DATA_SKIP_SAMPLES, 10);
        if (!skip)
            return;
        std::memset(skip, 0, 10);
    }
    // The first four bytes count the samples to skip at the start and the next four those at the
    // end, both little-endian.
    AV_WL32(skip + 4, static_cast<uint32_t>(padding));
}

// A failed step does not end the stop: the later steps still run, so the file is closed and the
// recorder is Idle again. False means that something was lost, but the file stays on disk.
bool AudioRecorder::StopRecording()
{
    if (m_state != Recording) {
        Print(LOG_ERROR, "Cannot stop recording in current state.");
        VXLOG_LOCATION();
        return false;
    }
    // The short rest as the last frame, then whatever the encoder holds back.
    bool ok = true;
    if (!m_carry.empty())
        ok = EncodeFrom(m_carry.data(), static_cast<int>(m_carry.size() / 2));
    // Encode stands first so that the flush runs even when ok is already false.
    ok = Encode(nullptr) && ok;
    if (m_hasHeldPacket) {
        MarkEndPadding();
        ok = WriteHeldPacket() && ok;
    }
    // Has to follow the last packet and come before Close, which closes the file.
    const int result = FFmpeg().av_write_trailer(m_avFormatContext);
    if (result < 0) {
        LogRecorderFailure("Writing the voice note's trailer failed", result, m_fileName, __LINE__);
        ok = false;
    }
    Close(false);
    m_state = Idle;
    return ok;
}

std::vector<std::string> AudioRecorder::GetRecordings() const
{
    std::vector<std::string> names;
    if (m_recordingFolder.empty())
        return names;
    SB::FileSystem::GetFileList(m_recordingFolder + "/*", names);
    return names;
}
