#include "volumesources/J2KDecoder.h"

#include "volumesources/SignedSamples.h"

#include "foundation/Log.h"

#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

// The caller's bytes as OpenJPEG reads them; the memory stays the caller's.
struct MemoryStream {
    const uint8_t* start = nullptr;
    const uint8_t* end = nullptr;
    const uint8_t* current = nullptr;
};

OPJ_SIZE_T ReadFromMemory(void* buffer, OPJ_SIZE_T count, void* userData)
{
    auto* stream = static_cast<MemoryStream*>(userData);
    const size_t left = static_cast<size_t>(stream->end - stream->current);
    if (left == 0)
        return static_cast<OPJ_SIZE_T>(-1);
    const size_t n = std::min(static_cast<size_t>(count), left);
    std::memcpy(buffer, stream->current, n);
    stream->current += n;
    return n;
}

OPJ_OFF_T SkipInMemory(OPJ_OFF_T count, void* userData)
{
    auto* stream = static_cast<MemoryStream*>(userData);
    const OPJ_OFF_T position = stream->current - stream->start;
    const OPJ_OFF_T length = stream->end - stream->start;
    if (position + count < 0)
        return -1;
    // Never past the end: a later read must not start outside the block.
    const OPJ_OFF_T skipped = std::min(count, length - position);
    stream->current += skipped;
    return skipped;
}

OPJ_BOOL SeekInMemory(OPJ_OFF_T position, void* userData)
{
    auto* stream = static_cast<MemoryStream*>(userData);
    if (position < 0 || position > stream->end - stream->start)
        return OPJ_FALSE;
    stream->current = stream->start + position;
    return OPJ_TRUE;
}

OPJ_SIZE_T WriteToMemory(void* /*buffer*/, OPJ_SIZE_T /*count*/, void* /*userData*/)
{
    return 0; // an input stream only
}

void KeepMemory(void* /*userData*/)
{
    // The caller owns the bytes.
}

// The library's messages end in a line break; the log adds its own.
std::string Trimmed(const char* message)
{
    std::string text = message ? message : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// The first error the library reported during one decode. The library is C:
// its handlers must not throw through it, so the error is kept here and
// raised once the library call has returned.
struct Messages {
    std::string error;
};

void OnInfo(const char* message, void* /*clientData*/)
{
    Print(LOG_INFO, "[INFO] %s", Trimmed(message).c_str());
}

void OnWarning(const char* message, void* /*clientData*/)
{
    VXLOG_WARNING("[WARNING] %s", Trimmed(message).c_str());
}

void OnError(const char* message, void* clientData)
{
    auto* messages = static_cast<Messages*>(clientData);
    const std::string text = Trimmed(message);
    VXLOG_ERROR("[ERROR] %s", text.c_str());
    if (messages->error.empty())
        messages->error = text;
}

struct StreamDeleter {
    void operator()(opj_stream_t* stream) const { opj_stream_destroy(stream); }
};
struct CodecDeleter {
    void operator()(opj_codec_t* codec) const { opj_destroy_codec(codec); }
};
struct ImageDeleter {
    void operator()(opj_image_t* image) const { opj_image_destroy(image); }
};

// Raises the library's own message when it reported an error, else the
// step's message when the step failed.
void Check(bool succeeded, const Messages& messages, const char* failure)
{
    if (!messages.error.empty())
        throw std::logic_error(messages.error);
    if (!succeeded)
        throw std::logic_error(failure);
}

} // namespace

namespace J2KDecoder {

DICOMReader::Description DecodeFromMemory(const uint8_t* data, size_t length)
{
    if (!data)
        throw std::logic_error("input data is null");

    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);

    // A raw codestream (J2K): DICOM carries no JP2 boxes around it.
    MemoryStream memory{data, data + length, data};
    std::unique_ptr<opj_stream_t, StreamDeleter> stream(opj_stream_create(0x100000, OPJ_TRUE));
    if (!stream)
        throw std::logic_error("fail to ceate stream:opj_stream_create");
    opj_stream_set_user_data(stream.get(), &memory, KeepMemory);
    opj_stream_set_user_data_length(stream.get(), length);
    opj_stream_set_read_function(stream.get(), ReadFromMemory);
    opj_stream_set_write_function(stream.get(), WriteToMemory);
    opj_stream_set_skip_function(stream.get(), SkipInMemory);
    opj_stream_set_seek_function(stream.get(), SeekInMemory);

    std::unique_ptr<opj_codec_t, CodecDeleter> codec(opj_create_decompress(OPJ_CODEC_J2K));
    if (!codec)
        throw std::logic_error("[ERROR] openjpeg - failed to setup the decoder");
    Messages messages;
    opj_set_info_handler(codec.get(), OnInfo, &messages);
    opj_set_warning_handler(codec.get(), OnWarning, &messages);
    opj_set_error_handler(codec.get(), OnError, &messages);

    Check(opj_setup_decoder(codec.get(), &parameters) != OPJ_FALSE, messages,
          "[ERROR] openjpeg - failed to setup the decoder");
    opj_image_t* header = nullptr;
    const bool headerRead = opj_read_header(stream.get(), codec.get(), &header) != OPJ_FALSE;
    std::unique_ptr<opj_image_t, ImageDeleter> image(header);
    Check(headerRead, messages, "[ERROR] openjpeg - failed to read the header");
    Check(opj_decode(codec.get(), stream.get(), image.get()) != OPJ_FALSE, messages,
          "[ERROR] openjpeg - failed to decode image");
    Check(opj_end_decompress(codec.get(), stream.get()) != OPJ_FALSE, messages,
          "[ERROR] openjpeg - failed to decode image");
    codec.reset();

    return ConvertImage(image.get());
}

DICOMReader::Description ConvertImage(const opj_image* image)
{
    DICOMReader::Description description;
    description.m_depth = 1;
    if (!image || image->numcomps == 0 || !image->comps)
        return description;

    const opj_image_comp_t& first = image->comps[0];
    for (OPJ_UINT32 c = 1; c < image->numcomps; ++c) {
        const opj_image_comp_t& component = image->comps[c];
        if (component.w != first.w || component.h != first.h || component.prec != first.prec)
            throw std::logic_error("Components have different sizes or precisions.");
    }
    for (OPJ_UINT32 c = 0; c < image->numcomps; ++c) {
        if (!image->comps[c].data)
            throw std::logic_error("[ERROR] openjpeg - failed to decode image");
    }

    // Only four channels fit a plane; further components are left out.
    const uint32_t channels = std::min<uint32_t>(image->numcomps, 4);
    const uint32_t precision = first.prec;
    const bool sixteenBit = precision >= 16;
    const size_t samples = size_t(first.w) * first.h * channels;

    description.m_dataType = sixteenBit ? ProjectIO::UINT16 : ProjectIO::UINT8;
    description.m_bitDepth = sixteenBit ? 16 : 8;
    description.m_channels = static_cast<ProjectIO::Channels>(channels);
    description.m_colorchannels = static_cast<uint16_t>(channels);
    description.m_width = static_cast<int32_t>(first.w);
    description.m_height = static_cast<int32_t>(first.h);
    description.m_pData.resize(samples * (sixteenBit ? 2 : 1));

    // One decoded value as a stored sample. Precisions between 8 and 16 bits
    // (12 in practice) are scaled into 8 bits, 4095 -> 255 for 12 bits;
    // wider ones keep their top 16 bits.
    const bool isSigned = first.sgnd != 0;
    const int64_t top = (int64_t(1) << std::min<uint32_t>(precision, 31)) - 1;
    auto sample = [&](OPJ_INT32 value) -> uint32_t {
        if (sixteenBit)
            return static_cast<uint32_t>(value >> (precision - 16)) & 0xFFFFu;
        if (precision <= 8)
            return static_cast<uint32_t>(value) & 0xFFu;
        // Truncated toward zero, so a signed value keeps its sign as a byte.
        int64_t scaled = int64_t(value) * 255 / top;
        scaled = isSigned ? std::clamp<int64_t>(scaled, -128, 127) : std::clamp<int64_t>(scaled, 0, 255);
        return static_cast<uint32_t>(scaled) & 0xFFu;
    };

    const size_t pixels = size_t(first.w) * first.h;
    uint8_t* out = description.m_pData.data();
    for (size_t i = 0; i < pixels; ++i) {
        for (uint32_t c = 0; c < channels; ++c) {
            const uint32_t value = sample(image->comps[c].data[i]);
            const size_t index = i * channels + c;
            if (sixteenBit) {
                const uint16_t v16 = static_cast<uint16_t>(value);
                std::memcpy(out + index * 2, &v16, 2);
            } else {
                out[index] = static_cast<uint8_t>(value);
            }
        }
    }

    // Signed samples become offset binary; the mapping back undoes that and
    // the scaling into the stored width.
    double scale = 1.0;
    if (sixteenBit)
        scale = double(int64_t(1) << (precision - 16));
    else if (precision > 8)
        scale = double(top) / 255.0;
    description.m_valueMapping.scale = scale;
    if (isSigned) {
        if (sixteenBit)
            SignedSamples::ToOffsetBinary<int16_t>(description.m_pData.data(), samples);
        else
            SignedSamples::ToOffsetBinary<int8_t>(description.m_pData.data(), samples);
        description.m_valueMapping.offset =
            -scale * double(sixteenBit ? SignedSamples::Shift<int16_t>() : SignedSamples::Shift<int8_t>());
    }
    return description;
}

} // namespace J2KDecoder
