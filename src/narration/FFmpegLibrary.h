// FFmpeg's libraries, opened on first use. Private to the narration library:
// only its encoders include this header (and FFmpeg's with it).
//
// Only videos and voice notes need FFmpeg, while its libraries and theirs
// are most of the shared objects the engine would otherwise load in every
// process: a conversion or an `info` run started with an empty page cache
// read them all before their first line. So the engine does not link them;
// the encoders open them here, by the major versions of the headers they were
// built with, and call them through this table.
//
// Thread safety: LoadFFmpeg may be called from any thread; the first call
// opens the libraries, the others wait for it and share its outcome.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <string>

// Each function the encoders call, with the library that holds it.
#define LUMIVOX_FFMPEG_FUNCTIONS(X)                                                                         \
    X(avutil, av_channel_layout_copy)                                                                       \
    X(avutil, av_channel_layout_default)                                                                    \
    X(avutil, av_channel_layout_uninit)                                                                     \
    X(avutil, av_dict_free)                                                                                 \
    X(avutil, av_dict_set)                                                                                  \
    X(avutil, av_frame_alloc)                                                                               \
    X(avutil, av_frame_free)                                                                                \
    X(avutil, av_frame_get_buffer)                                                                          \
    X(avutil, av_frame_make_writable)                                                                       \
    X(avutil, av_log_format_line2)                                                                          \
    X(avutil, av_log_set_callback)                                                                          \
    X(avutil, av_log_set_level)                                                                             \
    X(avutil, av_opt_set_int)                                                                               \
    X(avutil, av_strdup)                                                                                    \
    X(avutil, av_strerror)                                                                                  \
    X(avcodec, av_packet_alloc)                                                                             \
    X(avcodec, av_packet_free)                                                                              \
    X(avcodec, av_packet_get_side_data)                                                                     \
    X(avcodec, av_packet_move_ref)                                                                          \
    X(avcodec, av_packet_new_side_data)                                                                     \
    X(avcodec, av_packet_rescale_ts)                                                                        \
    X(avcodec, av_packet_unref)                                                                             \
    X(avcodec, avcodec_alloc_context3)                                                                      \
    X(avcodec, avcodec_find_encoder)                                                                        \
    X(avcodec, avcodec_free_context)                                                                        \
    X(avcodec, avcodec_open2)                                                                               \
    X(avcodec, avcodec_parameters_from_context)                                                             \
    X(avcodec, avcodec_receive_packet)                                                                      \
    X(avcodec, avcodec_send_frame)                                                                          \
    X(avformat, av_dump_format)                                                                             \
    X(avformat, av_guess_format)                                                                            \
    X(avformat, av_interleaved_write_frame)                                                                 \
    X(avformat, av_write_trailer)                                                                           \
    X(avformat, avformat_alloc_context)                                                                     \
    X(avformat, avformat_free_context)                                                                      \
    X(avformat, avformat_new_stream)                                                                        \
    X(avformat, avformat_write_header)                                                                      \
    X(avformat, avio_closep)                                                                                \
    X(avformat, avio_open)                                                                                  \
    X(swresample, swr_alloc_set_opts2)                                                                      \
    X(swresample, swr_convert)                                                                              \
    X(swresample, swr_free)                                                                                 \
    X(swresample, swr_init)                                                                                 \
    X(swscale, sws_alloc_context)                                                                           \
    X(swscale, sws_freeContext)                                                                             \
    X(swscale, sws_init_context)                                                                            \
    X(swscale, sws_scale_frame)

struct FFmpegFunctions {
#define LUMIVOX_FFMPEG_POINTER(library, name) decltype(&::name) name = nullptr;
    LUMIVOX_FFMPEG_FUNCTIONS(LUMIVOX_FFMPEG_POINTER)
#undef LUMIVOX_FFMPEG_POINTER
};

// The table, once every library opened and every function was found;
// nullptr otherwise, with the reason in `error` (the library or function
// that is missing).
const FFmpegFunctions* LoadFFmpeg(std::string* error = nullptr);

// The table of a successful LoadFFmpeg. Only code that runs after one may
// call it.
const FFmpegFunctions& FFmpeg();
