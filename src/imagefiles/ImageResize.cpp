/*
 * Shrinks or enlarges a picture by area averaging, one axis after the other. Resize rejects what
 * cannot be resampled and chooses the sample type; Spans then works out, for one axis, which
 * source pixels each output pixel covers and by how much. Resample applies the column shares into
 * a float buffer and the row shares to that buffer. Samples are rounded once, after the second
 * pass, so the first adds no rounding to whole numbers.
 */
#include "imagefiles/ImageResize.h"

#include "foundation/Log.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

// The source pixels that output pixel i covers, with the share of each.
struct Span {
    // The weight at index k belongs to source pixel first + k.
    int first = 0;
    std::vector<float> weights;
};

// Both sizes must be above 0. From 5 to 2 pixels the step is 2.5: output 0 takes pixels 0 to 2
// with 0.4, 0.4 and 0.2, output 1 takes pixels 2 to 4 with 0.2, 0.4 and 0.4. The weights of a
// pixel add up to 1, which keeps the brightness.
std::vector<Span> Spans(int from, int to)
{
    std::vector<Span> spans(static_cast<size_t>(to));
    const double step = static_cast<double>(from) / to;
    for (int i = 0; i < to; ++i) {
        const double a = i * step, b = (i + 1) * step;
        Span& span = spans[static_cast<size_t>(i)];
        // The limit keeps a rounding error in the product from starting a span past the last
        // source pixel.
        span.first = std::min(static_cast<int>(std::floor(a)), from - 1);
        for (int j = span.first; j < from && j < b; ++j) {
            const double overlap = std::min<double>(j + 1, b) - std::max<double>(j, a);
            span.weights.push_back(static_cast<float>(std::max(overlap, 0.0) / step));
        }
    }
    return spans;
}

template <typename T>
void Resample(const Raster& source, Raster& target, int channels)
{
    const glm::ivec3 in = source.GetSize();
    const glm::ivec3 out = target.GetSize();
    const std::vector<Span> columns = Spans(in.x, out.x);
    const std::vector<Span> rows = Spans(in.y, out.y);

    // Along x first, into floats, then along y.
    std::vector<float> horizontal(static_cast<size_t>(in.y) * out.x * channels, 0.0f);
    // The buffer has the source's height and the target's width, with no row padding; the rasters'
    // rows are padded and so are reached through GetScanLinePtr.
    for (int y = 0; y < in.y; ++y) {
        const T* row = reinterpret_cast<const T*>(source.GetScanLinePtr(y, 0));
        float* dst = &horizontal[static_cast<size_t>(y) * out.x * channels];
        for (int x = 0; x < out.x; ++x) {
            const Span& span = columns[static_cast<size_t>(x)];
            for (size_t k = 0; k < span.weights.size(); ++k) {
                const T* pixel = row + static_cast<size_t>(span.first + static_cast<int>(k)) * channels;
                for (int c = 0; c < channels; ++c)
                    dst[x * channels + c] += span.weights[k] * static_cast<float>(pixel[c]);
            }
        }
    }
    const float top = static_cast<float>(std::numeric_limits<T>::max());
    for (int y = 0; y < out.y; ++y) {
        const Span& span = rows[static_cast<size_t>(y)];
        T* dst = reinterpret_cast<T*>(target.GetScanLinePtr(y, 0));
        // A row is treated as one run of samples, because the row weights are the same for all
        // channels.
        for (int i = 0; i < out.x * channels; ++i) {
            float sum = 0.0f;
            for (size_t k = 0; k < span.weights.size(); ++k)
                sum += span.weights[k] *
                       horizontal[static_cast<size_t>(span.first + static_cast<int>(k)) * out.x * channels + i];
            // Rounded, as the cast alone would cut 11.9 to 11. The clamp catches float sums
            // slightly above the type's maximum, which the cast could not represent.
            dst[i] = static_cast<T>(std::clamp(std::round(sum), 0.0f, top));
        }
    }
}

} // namespace

Raster Resize(const Raster& picture, const glm::ivec2& size)
{
    const glm::ivec3 in = picture.GetSize();
    if (!picture.Valid() || in.x <= 0 || in.y <= 0) {
        Print(LOG_ERROR, "Resize: the picture is empty (%d x %d)", in.x, in.y);
        return Raster();
    }
    if (size.x <= 0 || size.y <= 0) {
        Print(LOG_ERROR, "Resize: cannot resample to %d x %d pixels", size.x, size.y);
        return Raster();
    }
    const Raster::DataType type = picture.GetDataType();
    const Raster::ComponentKind kind = Raster::GetComponentKind(type);
    const int channels = static_cast<int>(Raster::GetChannelCount(type));
    // Resample reinterprets the rows as 8 or 16 bit unsigned samples, so other kinds must stop
    // here.
    if ((kind != Raster::KIND_UINT8 && kind != Raster::KIND_UINT16) || channels < 1 || channels > 4) {
        Print(LOG_ERROR, "Resize: pictures of data type %d are not resampled", static_cast<int>(type));
        return Raster();
    }
    Raster result = Raster::ConstructEmpty(type, glm::ivec3(size.x, size.y, 1));
    if (kind == Raster::KIND_UINT8)
        Resample<uint8_t>(picture, result, channels);
    else
        Resample<uint16_t>(picture, result, channels);
    return result;
}
