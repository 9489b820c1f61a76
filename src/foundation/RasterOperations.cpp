// The operations that make a raster from others or write one into another.
// The per-row loops are templates over the component type (and channel count
// where it matters) so that the type switch happens once per call and the
// compiler can vectorise the rows.
#include "foundation/Raster.h"

#include "foundation/Assert.h"
#include "foundation/Log.h"
#include "foundation/SystemInfo.h"

#include <glm/vector_relational.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <type_traits>
#include <vector>

namespace {

// Voxel buffers are byte arrays read and written as their component type;
// rows start on 4-byte boundaries, so every component is aligned. No buffer
// is accessed as two different component types in one operation.
using U8 = uint8_t;
using U16 = uint16_t;
using U32 = uint32_t;
using F32 = float;

// Rows are processed in blocks of this many components: a loop with a fixed
// count that fills whole vectors is vectorised even under -O2's cheapest cost
// model, which refuses loops that would need a scalar epilogue.
constexpr int kBlock = 16;

// The conversion factors are fixed bit patterns: the floats nearest 1/255
// and 1/65535, and 2^-32.
float FloatFromBits(uint32_t bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}
const float kFrom8Bit = FloatFromBits(0x3B808081);
const float kFrom16Bit = FloatFromBits(0x37800080);
const float kFrom32Bit = FloatFromBits(0x2F800000);

// Truncation toward zero where an out-of-range product (or NaN) gives the
// lowest value, as the processor's own conversion does, instead of being
// undefined: its low bits are then 0.
inline int32_t TruncToInt32(float v)
{
    return (v >= -2147483648.0f && v < 2147483648.0f) ? static_cast<int32_t>(v)
                                                       : std::numeric_limits<int32_t>::min();
}
inline int64_t TruncToInt64(float v)
{
    return (v >= -9223372036854775808.0f && v < 9223372036854775808.0f) ? static_cast<int64_t>(v)
                                                                         : std::numeric_limits<int64_t>::min();
}

uint64_t QuerySystemMemoryLoad()
{
    return GetSystemMemoryStatus().memoryLoad;
}
std::atomic<SB::detail::MemoryLoadFunc> g_memoryLoadFunc{&QuerySystemMemoryLoad};

// Placing into a mapped file waits on each row while physical memory is
// this full, so that the kernel can write the dirty pages out.
constexpr uint64_t kMemoryLoadLimit = 96;
constexpr auto kMemoryWait = std::chrono::milliseconds(10);

// Applies op to every component of every row: the source and result have
// the same size and channel count; padding bytes of the result stay zero.
template <typename S, typename D, typename Op>
void MapRow(const S* __restrict s, D* __restrict d, uint64_t count, Op op)
{
    uint64_t i = 0;
    for (; i + kBlock <= count; i += kBlock)
        for (int j = 0; j < kBlock; ++j)
            d[i + j] = op(s[i + j]);
    for (; i < count; ++i)
        d[i] = op(s[i]);
}

template <typename S, typename D, typename Op>
void MapComponents(const Raster& source, Raster& result, Op op)
{
    const glm::ivec3 size = source.GetSize();
    const uint64_t count = static_cast<uint64_t>(size.x) * Raster::GetChannelCount(source.GetDataType());
    for (int z = 0; z < size.z; ++z) {
        for (int y = 0; y < size.y; ++y) {
            MapRow(reinterpret_cast<const S*>(source.GetScanLinePtr(y, z)),
                   reinterpret_cast<D*>(result.GetScanLinePtr(y, z)), count, op);
        }
    }
}

// Applies op to one channel of every voxel, giving a one-channel 16-bit row.
template <typename S, typename Op>
void MapChannel(const Raster& source, Raster& result, int channel, Op op)
{
    const glm::ivec3 size = source.GetSize();
    const uint64_t channels = Raster::GetChannelCount(source.GetDataType());
    for (int z = 0; z < size.z; ++z) {
        for (int y = 0; y < size.y; ++y) {
            const S* __restrict s = reinterpret_cast<const S*>(source.GetScanLinePtr(y, z)) + channel;
            U16* __restrict d = reinterpret_cast<U16*>(result.GetScanLinePtr(y, z));
            for (int x = 0; x < size.x; ++x)
                d[x] = op(s[static_cast<uint64_t>(x) * channels]);
        }
    }
}

// ---- 2x downsampling -------------------------------------------------------

// One result row from the four source rows of its cell: a = (2y, 2z),
// b = (2y + 1, 2z), c = (2y, 2z + 1), d = (2y + 1, 2z + 1), where rows that
// the edge excludes are replaced by their even row. The eight samples are
// added in octant order, which fixes the float rounding. Result columns from
// `full` on read their even source column twice.
template <typename T, typename Acc, int C, typename Finish>
inline void DownSampleVoxel(const T* __restrict a, const T* __restrict b, const T* __restrict c,
                            const T* __restrict d, T* __restrict out, int x, Finish finish)
{
    for (int k = 0; k < C; ++k) {
        const int e = 2 * x * C + k, o = e + C;
        Acc sum = Acc(a[e]) + Acc(a[o]) + Acc(b[e]) + Acc(b[o]) + Acc(c[e]) + Acc(c[o]) + Acc(d[e]) + Acc(d[o]);
        out[x * C + k] = finish(sum);
    }
}

// The rounded mean of eight 16-bit samples, (sum + 4) / 8: a type of its
// own, so that the row loop can take one-channel rows eight voxels at a time.
struct RoundedMean16 {
    uint16_t operator()(uint32_t sum) const { return uint16_t((sum + 4) >> 3); }
};

#if defined(__SSE2__)
// Eight result voxels of a one-channel 16-bit row from 16 samples of each of
// its four source rows. Each sample is flipped into a signed 16-bit value
// (v - 32768) so that one multiply-add sums its pair exactly; the four rows'
// offsets (4 x 65536) come back with the rounding term. The means (at most
// 65535) are packed back through the signed range the same way.
inline void DownSampleEight16(const uint16_t* a, const uint16_t* b, const uint16_t* c, const uint16_t* d,
                              uint16_t* out)
{
    const __m128i flip = _mm_set1_epi16(static_cast<int16_t>(0x8000));
    const __m128i ones = _mm_set1_epi16(1);
    const __m128i bias = _mm_set1_epi32(4 * 65536 + 4);
    const __m128i middle = _mm_set1_epi32(32768);
    auto pairs = [&](const uint16_t* row) {
        return _mm_madd_epi16(_mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row)), flip), ones);
    };
    auto means = [&](int at) {
        const __m128i sum = _mm_add_epi32(_mm_add_epi32(pairs(a + at), pairs(b + at)),
                                          _mm_add_epi32(pairs(c + at), pairs(d + at)));
        return _mm_sub_epi32(_mm_srli_epi32(_mm_add_epi32(sum, bias), 3), middle);
    };
    const __m128i packed = _mm_xor_si128(_mm_packs_epi32(means(0), means(8)), flip);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), packed);
}
#endif

// The rounded mean of eight 8-bit samples, (sum + 4) / 8, in a 16-bit sum.
struct RoundedMean8 {
    uint8_t operator()(uint16_t sum) const { return uint8_t((sum + 4) >> 3); }
};

#if defined(__SSE2__)
// The means of an 8-bit row of C channels from its four source rows, as many
// result voxels as whole steps fit before the row's last pair; returns how
// many it wrote. Each step sums the four rows in 16-bit lanes twice, once
// from its first byte and once from the voxel after it, so lane i holds the
// pair sum for byte i; the lanes of even voxels are then picked out. A step
// reads one voxel past its own bytes, which is why the last pair is left to
// the scalar loop. Photos (three channels) take 12 bytes a step, the period
// of their pairs that a 16-byte load holds whole.
//
// Flat: the rows of the second slice are those of the first (c is a and d
// is b, as in a picture one plane deep, whose second plane lies past the
// source): each sum is twice that of the first slice's rows, the same
// means for half the loads and additions.
template <int C, bool Flat>
int DownSampleRow8(const uint8_t* a, const uint8_t* b, const uint8_t* c, const uint8_t* d, uint8_t* out,
                   int full)
{
    constexpr int kStep = C == 3 ? 12 : 16;
    const __m128i zero = _mm_setzero_si128();
    const __m128i four = _mm_set1_epi16(4);
    auto sums = [&](int at, __m128i& lo, __m128i& hi) {
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + at));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + at));
        if constexpr (Flat) {
            lo = _mm_slli_epi16(_mm_add_epi16(_mm_unpacklo_epi8(va, zero), _mm_unpacklo_epi8(vb, zero)), 1);
            hi = _mm_slli_epi16(_mm_add_epi16(_mm_unpackhi_epi8(va, zero), _mm_unpackhi_epi8(vb, zero)), 1);
        } else {
            const __m128i vc = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + at));
            const __m128i vd = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + at));
            lo = _mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi8(va, zero), _mm_unpacklo_epi8(vb, zero)),
                               _mm_add_epi16(_mm_unpacklo_epi8(vc, zero), _mm_unpacklo_epi8(vd, zero)));
            hi = _mm_add_epi16(_mm_add_epi16(_mm_unpackhi_epi8(va, zero), _mm_unpackhi_epi8(vb, zero)),
                               _mm_add_epi16(_mm_unpackhi_epi8(vc, zero), _mm_unpackhi_epi8(vd, zero)));
        }
    };
    const int bytes = 2 * full * C;
    int at = 0;
    for (; at + C + 16 <= bytes; at += kStep) {
        __m128i s0, s1, t0, t1;
        sums(at, s0, s1);
        sums(at + C, t0, t1);
        const __m128i m0 = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(s0, t0), four), 3);
        const __m128i m1 = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(s1, t1), four), 3);
        uint8_t* o = out + at / 2;
        const __m128i m = _mm_packus_epi16(m0, m1);
        if constexpr (C == 1) {
            const __m128i even = _mm_and_si128(m, _mm_set1_epi16(0x00FF));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_packus_epi16(even, zero));
        } else {
            if constexpr (C == 2) {
                __m128i v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(m, _MM_SHUFFLE(3, 1, 2, 0)),
                                                _MM_SHUFFLE(3, 1, 2, 0));
                v = _mm_shuffle_epi32(v, _MM_SHUFFLE(3, 1, 2, 0));
                _mm_storel_epi64(reinterpret_cast<__m128i*>(o), v);
            } else if constexpr (C == 4) {
                _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_shuffle_epi32(m, _MM_SHUFFLE(3, 1, 2, 0)));
            } else {
                alignas(16) uint8_t means[16];
                _mm_store_si128(reinterpret_cast<__m128i*>(means), m);
                std::memcpy(o, means, 3);
                std::memcpy(o + 3, means + 6, 3);
            }
        }
    }
    return at / (2 * C);
}
#endif

template <typename T, typename Acc, int C, typename Finish>
void DownSampleRow(const T* __restrict a, const T* __restrict b, const T* __restrict c, const T* __restrict d,
                   T* __restrict out, int full, int width, Finish finish)
{
    int x = 0;
#if defined(__SSE2__)
    if constexpr (std::is_same_v<Finish, RoundedMean16> && C == 1) {
        for (; x + 8 <= full; x += 8)
            DownSampleEight16(a + 2 * x, b + 2 * x, c + 2 * x, d + 2 * x, out + x);
    }
    if constexpr (std::is_same_v<Finish, RoundedMean8>)
        x = a == c && b == d ? DownSampleRow8<C, true>(a, b, c, d, out, full)
                             : DownSampleRow8<C, false>(a, b, c, d, out, full);
#endif
    for (; x + kBlock <= full; x += kBlock)
        for (int i = 0; i < kBlock; ++i)
            DownSampleVoxel<T, Acc, C>(a, b, c, d, out, x + i, finish);
    for (; x < full; ++x)
        DownSampleVoxel<T, Acc, C>(a, b, c, d, out, x, finish);
    for (int x = full; x < width; ++x) {
        for (int k = 0; k < C; ++k) {
            const int e = 2 * x * C + k;
            Acc sum = Acc(a[e]) + Acc(a[e]) + Acc(b[e]) + Acc(b[e]) + Acc(c[e]) + Acc(c[e]) + Acc(d[e]) + Acc(d[e]);
            out[x * C + k] = finish(sum);
        }
    }
}

// Writes the half of source into the box at `at` of result: its slices from
// beginZ to before endZ.
// Source planes from zerosFrom on are read as zeroRow (one row of zeros).
template <typename T, typename Acc, int C, typename Finish>
void DownSampleVolume(const Raster& source, Raster& result, const glm::ivec3& at, const glm::ivec3& limit,
                      int beginZ, int endZ, int zerosFrom, const uint8_t* zeroRow, Finish finish)
{
    const glm::ivec3 size = source.GetSize() / 2;
    const int full = std::clamp(limit.x, 0, size.x);
    auto row = [&](int y, int z) {
        return reinterpret_cast<const T*>(z < zerosFrom ? source.GetScanLinePtr(y, z) : zeroRow);
    };
    for (int z = beginZ; z < endZ; ++z) {
        const int z1 = 2 * z + (z < limit.z ? 1 : 0);
        for (int y = 0; y < size.y; ++y) {
            const int y1 = 2 * y + (y < limit.y ? 1 : 0);
            DownSampleRow<T, Acc, C>(row(2 * y, 2 * z), row(y1, 2 * z), row(2 * y, z1), row(y1, z1),
                                     reinterpret_cast<T*>(result.GetScanLinePtr(at.y + y, at.z + z)) + at.x * C,
                                     full, size.x, finish);
        }
    }
}

template <typename T, typename Acc, typename Finish>
void DownSampleChannels(const Raster& source, Raster& result, const glm::ivec3& at, const glm::ivec3& limit,
                        int beginZ, int endZ, int zerosFrom, uint32_t channels, Finish finish)
{
    // Only a source with planes taken as zeros needs the row of zeros.
    std::vector<uint8_t> zeros(zerosFrom < source.GetSize().z ? source.GetScanLineSizeAligned() : 0, 0);
    const uint8_t* zeroRow = zeros.data();
    switch (channels) {
    case 1: DownSampleVolume<T, Acc, 1>(source, result, at, limit, beginZ, endZ, zerosFrom, zeroRow, finish); break;
    case 2: DownSampleVolume<T, Acc, 2>(source, result, at, limit, beginZ, endZ, zerosFrom, zeroRow, finish); break;
    case 3: DownSampleVolume<T, Acc, 3>(source, result, at, limit, beginZ, endZ, zerosFrom, zeroRow, finish); break;
    case 4: DownSampleVolume<T, Acc, 4>(source, result, at, limit, beginZ, endZ, zerosFrom, zeroRow, finish); break;
    default: break;
    }
}

// ---- Resampling ------------------------------------------------------------


// Copies voxels of N bytes along one row through an index table.
template <int N>
void GatherRow(const uint8_t* __restrict source, uint8_t* __restrict destination, const int* indices, int count)
{
    for (int x = 0; x < count; ++x)
        std::memcpy(destination + static_cast<size_t>(x) * N, source + static_cast<size_t>(indices[x]) * N, N);
}

using GatherFunc = void (*)(const uint8_t*, uint8_t*, const int*, int);

GatherFunc GatherFor(uint32_t bytesPerVoxel)
{
    switch (bytesPerVoxel) {
    case 1: return &GatherRow<1>;
    case 2: return &GatherRow<2>;
    case 3: return &GatherRow<3>;
    case 4: return &GatherRow<4>;
    case 6: return &GatherRow<6>;
    case 8: return &GatherRow<8>;
    case 12: return &GatherRow<12>;
    case 16: return &GatherRow<16>;
    default: return nullptr;
    }
}

// Row stride of a raster as Place reads it from the byte length: rows of a
// length that is not a multiple of 4 per row are taken as tightly packed.
uint64_t PlaceStride(const Raster& raster)
{
    const glm::ivec3 size = raster.GetSize();
    const uint64_t perRow = raster.GetDataSize() / static_cast<uint64_t>(size.y) / static_cast<uint64_t>(size.z);
    return perRow % 4 != 0 ? raster.GetScanLineSize() : raster.GetScanLineSizeAligned();
}

bool NonNegative(const glm::ivec3& v)
{
    return glm::all(glm::greaterThanEqual(v, glm::ivec3(0)));
}

} // namespace

namespace SB::detail {
MemoryLoadFunc SetRasterMemoryLoadFunc(MemoryLoadFunc func)
{
    return g_memoryLoadFunc.exchange(func ? func : &QuerySystemMemoryLoad);
}
} // namespace SB::detail

Raster Raster::ConstructLike(DataType type) const
{
    Raster result = ConstructEmpty(type, m_size);
    if (result.m_dataSize == 0 && GetAlignedDataSize(type, m_size) != 0)
        return result; // allocation failed: stay invalid
    result.m_reservation = m_reservation;
    result.m_fileMapped = m_fileMapped;
    return result;
}

// ---- Conversions -----------------------------------------------------------

Raster Raster::ConvertTo8Bit() const
{
    const ComponentKind kind = GetComponentKind(m_dataType);
    VXASSERT(kind != KIND_HALF && kind != KIND_INVALID, "Data type not supported");
    VXASSERT(CoversSize(), "Raster::ConvertTo8Bit: the data does not cover the raster's size");
    if (kind == KIND_HALF || kind == KIND_INVALID || !CoversSize())
        return Raster();

    Raster result = ConstructLike(GetDataType(KIND_UINT8, GetChannelCount(m_dataType)));
    if (!result.m_data)
        return result;
    switch (kind) {
    case KIND_UINT8: std::memcpy(result.m_data.get(), m_data.get(), result.m_dataSize); break;
    case KIND_UINT16: MapComponents<U16, U8>(*this, result, [](uint16_t v) { return uint8_t(v >> 8); }); break;
    case KIND_UINT32: MapComponents<U32, U8>(*this, result, [](uint32_t v) { return uint8_t(v >> 24); }); break;
    case KIND_FLOAT:
        MapComponents<F32, U8>(*this, result, [](float v) { return uint8_t(TruncToInt32(v * 255.0f)); });
        break;
    default: break;
    }
    return result;
}

Raster Raster::ConvertTo16Bit() const
{
    const ComponentKind kind = GetComponentKind(m_dataType);
    VXASSERT(kind != KIND_HALF && kind != KIND_INVALID, "Data type not supported");
    VXASSERT(CoversSize(), "Raster::ConvertTo16Bit: the data does not cover the raster's size");
    if (kind == KIND_HALF || kind == KIND_INVALID || !CoversSize())
        return Raster();

    Raster result = ConstructLike(GetDataType(KIND_UINT16, GetChannelCount(m_dataType)));
    if (!result.m_data)
        return result;
    switch (kind) {
    case KIND_UINT8: MapComponents<U8, U16>(*this, result, [](uint8_t v) { return uint16_t(v << 8); }); break;
    case KIND_UINT16: std::memcpy(result.m_data.get(), m_data.get(), result.m_dataSize); break;
    case KIND_UINT32: MapComponents<U32, U16>(*this, result, [](uint32_t v) { return uint16_t(v >> 16); }); break;
    case KIND_FLOAT:
        MapComponents<F32, U16>(*this, result, [](float v) { return uint16_t(TruncToInt32(v * 65535.0f)); });
        break;
    default: break;
    }
    return result;
}

Raster Raster::ConvertToFloat() const
{
    const ComponentKind kind = GetComponentKind(m_dataType);
    VXASSERT(kind != KIND_HALF && kind != KIND_INVALID, "Data type not supported");
    VXASSERT(CoversSize(), "Raster::ConvertToFloat: the data does not cover the raster's size");
    if (kind == KIND_HALF || kind == KIND_INVALID || !CoversSize())
        return Raster();

    Raster result = ConstructLike(GetDataType(KIND_FLOAT, GetChannelCount(m_dataType)));
    if (!result.m_data)
        return result;
    const float from8 = kFrom8Bit, from16 = kFrom16Bit, from32 = kFrom32Bit;
    switch (kind) {
    case KIND_UINT8: MapComponents<U8, F32>(*this, result, [from8](uint8_t v) { return float(v) * from8; }); break;
    case KIND_UINT16:
        MapComponents<U16, F32>(*this, result, [from16](uint16_t v) { return float(v) * from16; });
        break;
    case KIND_UINT32:
        MapComponents<U32, F32>(*this, result, [from32](uint32_t v) { return float(v) * from32; });
        break;
    case KIND_FLOAT: std::memcpy(result.m_data.get(), m_data.get(), result.m_dataSize); break;
    default: break;
    }
    return result;
}

Raster Raster::ConvertToR16Bit(int channel) const
{
    VXASSERT(m_dataType != Raster::R16 && m_dataType != Raster::RHF, "This conversion is redundant.");
    const ComponentKind kind = GetComponentKind(m_dataType);
    VXASSERT(kind != KIND_HALF && kind != KIND_INVALID, "Wrong data type for conversion.");
    const int channels = static_cast<int>(GetChannelCount(m_dataType));
    VXASSERT(channel >= 0 && channel < channels, "Raster::ConvertToR16Bit: no channel %d in %d", channel, channels);
    VXASSERT(CoversSize(), "Raster::ConvertToR16Bit: the data does not cover the raster's size");
    if (kind == KIND_HALF || kind == KIND_INVALID || channel < 0 || channel >= channels || !CoversSize())
        return Raster();

    Raster result = ConstructEmpty(R16, m_size);
    if (!result.m_data)
        return result;
    switch (kind) {
    case KIND_UINT8:
        MapChannel<U8>(*this, result, channel, [](uint8_t v) { return uint16_t(v << 8); });
        break;
    case KIND_UINT16: MapChannel<U16>(*this, result, channel, [](uint16_t v) { return v; }); break;
    case KIND_UINT32:
        MapChannel<U32>(*this, result, channel, [](uint32_t v) { return uint16_t(v >> 16); });
        break;
    case KIND_FLOAT:
        MapChannel<F32>(*this, result, channel, [](float v) { return uint16_t(TruncToInt32(v * 65535.0f)); });
        break;
    default: break;
    }
    return result;
}

// ---- Channels --------------------------------------------------------------

namespace {

// Checks the inputs of Combine against the first; asserts for each fault.
bool CombinableWith(const Raster& a, const Raster& other, uint32_t& channels)
{
    const Raster::ComponentKind ad = Raster::GetComponentKind(a.GetDataType());
    const Raster::ComponentKind od = Raster::GetComponentKind(other.GetDataType());
    VXASSERT(ad == od, "Different datatypes!");
    VXASSERT(a.GetSize() == other.GetSize(), "Different size!");
    channels += Raster::GetChannelCount(other.GetDataType());
    return ad == od && a.GetSize() == other.GetSize();
}

} // namespace

static Raster CombineRasters(const Raster* inputs[], int count)
{
    const Raster& a = *inputs[0];
    uint32_t channels = Raster::GetChannelCount(a.GetDataType());
    bool compatible = Raster::GetComponentKind(a.GetDataType()) != Raster::KIND_INVALID;
    for (int i = 1; i < count; ++i)
        compatible = CombinableWith(a, *inputs[i], channels) && compatible;
    VXASSERT(channels < 5, "Too many channels. 4 is maximum!");
    bool covered = true;
    for (int i = 0; i < count; ++i) {
        const Raster& r = *inputs[i];
        covered = covered && (Raster::GetAlignedDataSize(r.GetDataType(), r.GetSize()) == 0 ||
                              (r.GetData() && r.GetDataSize() >= Raster::GetAlignedDataSize(r.GetDataType(), r.GetSize())));
    }
    VXASSERT(covered, "Raster::Combine: the data of an input does not cover its size");
    if (!compatible || channels >= 5 || !covered)
        return Raster();

    const Raster::DataType type = Raster::GetDataType(Raster::GetComponentKind(a.GetDataType()), channels);
    Raster result = Raster::ConstructEmpty(type, a.GetSize());
    if (!result.GetData())
        return result;

    const glm::ivec3 size = a.GetSize();
    const uint64_t outBytes = result.GetBytesPerVoxel();
    uint64_t offset = 0;
    for (int i = 0; i < count; ++i) {
        const Raster& r = *inputs[i];
        const uint64_t bytes = r.GetBytesPerVoxel();
        for (int z = 0; z < size.z; ++z) {
            for (int y = 0; y < size.y; ++y) {
                const uint8_t* __restrict s = r.GetScanLinePtr(y, z);
                uint8_t* __restrict d = result.GetScanLinePtr(y, z) + offset;
                for (int x = 0; x < size.x; ++x)
                    for (uint64_t b = 0; b < bytes; ++b)
                        d[static_cast<uint64_t>(x) * outBytes + b] = s[static_cast<uint64_t>(x) * bytes + b];
            }
        }
        offset += bytes;
    }
    return result;
}

Raster Raster::Combine(Raster a, Raster b)
{
    const Raster* inputs[] = {&a, &b};
    return CombineRasters(inputs, 2);
}

Raster Raster::Combine(Raster a, Raster b, Raster c)
{
    const Raster* inputs[] = {&a, &b, &c};
    return CombineRasters(inputs, 3);
}

Raster Raster::Combine(Raster a, Raster b, Raster c, Raster d)
{
    const Raster* inputs[] = {&a, &b, &c, &d};
    return CombineRasters(inputs, 4);
}

Raster Raster::ExtractChannel(int channel) const
{
    const ComponentKind kind = GetComponentKind(m_dataType);
    const uint32_t channels = GetChannelCount(m_dataType);
    VXASSERT(channel < (int)channels, "Wrong channel to extract");
    VXASSERT(channel >= 0, "Wrong channel to extract");
    VXASSERT(CoversSize(), "Raster::ExtractChannel: the data does not cover the raster's size");
    if (kind == KIND_INVALID || channel < 0 || channel >= static_cast<int>(channels) || !CoversSize())
        return Raster();

    Raster result = ConstructEmpty(GetDataType(kind, 1), m_size);
    if (!result.m_data)
        return result;
    const uint64_t component = GetBytesPerComponent(kind);
    const uint64_t voxel = GetBytesPerVoxel();
    const uint64_t first = component * static_cast<uint64_t>(channel);
    for (int z = 0; z < m_size.z; ++z) {
        for (int y = 0; y < m_size.y; ++y) {
            const uint8_t* __restrict s = GetScanLinePtr(y, z) + first;
            uint8_t* __restrict d = result.GetScanLinePtr(y, z);
            for (int x = 0; x < m_size.x; ++x)
                for (uint64_t b = 0; b < component; ++b)
                    d[static_cast<uint64_t>(x) * component + b] = s[static_cast<uint64_t>(x) * voxel + b];
        }
    }
    return result;
}

// ---- Value transforms ------------------------------------------------------

Raster Raster::Inverse() const
{
    const ComponentKind kind = GetComponentKind(m_dataType);
    VXASSERT(kind != KIND_HALF && kind != KIND_INVALID, "Data type not supported");
    VXASSERT(CoversSize(), "Raster::Inverse: the data does not cover the raster's size");
    if (kind == KIND_HALF || kind == KIND_INVALID || !CoversSize())
        return Raster();

    Raster result = ConstructEmpty(*this);
    if (!result.m_data)
        return result;
    if (kind == KIND_FLOAT) {
        MapComponents<F32, F32>(*this, result, [](float v) { return 1.0f - v; });
    } else {
        // The complement of an unsigned integer is the complement of its
        // bytes, so every integer kind is one byte loop over the voxels.
        const uint64_t rowBytes = GetScanLineSize();
        for (int z = 0; z < m_size.z; ++z) {
            for (int y = 0; y < m_size.y; ++y) {
                const uint8_t* __restrict s = GetScanLinePtr(y, z);
                uint8_t* __restrict d = result.GetScanLinePtr(y, z);
                for (uint64_t i = 0; i < rowBytes; ++i)
                    d[i] = uint8_t(~s[i]);
            }
        }
    }
    return result;
}

Raster Raster::LinearTransform(float factor, float offset) const
{
    const ComponentKind kind = GetComponentKind(m_dataType);
    VXASSERT(kind != KIND_HALF && kind != KIND_INVALID, "Data type not supported");
    VXASSERT(CoversSize(), "Raster::LinearTransform: the data does not cover the raster's size");
    if (kind == KIND_HALF || kind == KIND_INVALID || !CoversSize())
        return Raster();

    Raster result = ConstructEmpty(*this);
    if (!result.m_data)
        return result;
    // Clamping before the truncation gives the same value as truncating and
    // clamping the integer, and NaN lands on 0 as the processor's conversion
    // would make it.
    auto clampTo = [](float v, float top) {
        v = v > 0.0f ? v : 0.0f;
        return v < top ? v : top;
    };
    switch (kind) {
    case KIND_UINT8:
        MapComponents<U8, U8>(*this, result, [=](uint8_t v) {
            return uint8_t(static_cast<int32_t>(clampTo(float(v) * factor + offset, 255.0f)));
        });
        break;
    case KIND_UINT16:
        MapComponents<U16, U16>(*this, result, [=](uint16_t v) {
            return uint16_t(static_cast<int32_t>(clampTo(float(v) * factor + offset, 65535.0f)));
        });
        break;
    case KIND_UINT32:
        MapComponents<U32, U32>(*this, result,
                                [=](uint32_t v) { return uint32_t(TruncToInt64(float(v) * factor + offset)); });
        break;
    case KIND_FLOAT:
        MapComponents<F32, F32>(*this, result, [=](float v) { return factor * v + offset; });
        break;
    default: break;
    }
    return result;
}

// ---- Cropping and resampling -------------------------------------------------

Raster Raster::Crop(const glm::ivec3& pos, const glm::ivec3& size) const
{
    VXASSERT(glm::all(glm::lessThanEqual(size + pos, GetSize())), "Can not crop, out of bounds!");
    VXASSERT(NonNegative(pos) && NonNegative(size), "Can not crop, out of bounds!");
    VXASSERT(CoversSize(), "Raster::Crop: the data does not cover the raster's size");
    if (!glm::all(glm::lessThanEqual(size + pos, GetSize())) || !NonNegative(pos) || !NonNegative(size) ||
        !CoversSize())
        return Raster();

    // Every byte of the result is written below, so it is not zero-filled first.
    Raster result = ConstructUninitialised(m_dataType, size);
    if (!result.m_data)
        return result;
    if (pos == glm::ivec3(0) && size == m_size) {
        std::memcpy(result.m_data.get(), m_data.get(), result.m_dataSize);
    } else {
        const uint64_t bpv = GetBytesPerVoxel();
        const uint64_t rowBytes = static_cast<uint64_t>(size.x) * bpv;
        const uint64_t padding = result.GetScanLineSizeAligned() - rowBytes;
        for (int z = 0; z < size.z; ++z) {
            for (int y = 0; y < size.y; ++y) {
                uint8_t* row = result.GetScanLinePtr(y, z);
                std::memcpy(row, GetScanLinePtr(pos.y + y, pos.z + z) + static_cast<uint64_t>(pos.x) * bpv, rowBytes);
                if (padding != 0)
                    std::memset(row + rowBytes, 0, padding);
            }
        }
    }
    if (m_fileMapped)
        ReleasePages(0, m_dataSize);
    return result;
}

Raster Raster::DownSample2X(const glm::ivec3& edge) const
{
    VXASSERT(CoversSize(), "Raster::DownSample2X: the data does not cover the raster's size");
    if (!CoversSize() || GetComponentKind(m_dataType) == KIND_INVALID)
        return Raster();

    // Every voxel of a supported kind is written below; only the row padding
    // needs clearing. An unsupported kind (half floats) gives zeros.
    const bool written = GetComponentKind(m_dataType) != KIND_HALF;
    Raster result = written ? ConstructUninitialised(m_dataType, m_size / 2) : ConstructEmpty(m_dataType, m_size / 2);
    if (!result.m_data)
        return result;
    result.ClearRowPadding();
    DownSampleInto(result, glm::ivec3(0), edge, 0, result.m_size.z, std::numeric_limits<int>::max());
    return result;
}

void Raster::DownSample2XInto(Raster& target, const glm::ivec3& pos, const glm::ivec3& edge) const
{
    DownSample2XInto(target, pos, edge, 0, m_size.z / 2);
}

void Raster::DownSample2XInto(Raster& target, const glm::ivec3& pos, const glm::ivec3& edge, int beginZ, int endZ,
                              int zerosFrom) const
{
    const glm::ivec3 half = m_size / 2;
    VXASSERT(0 <= beginZ && beginZ <= endZ && endZ <= half.z, "Raster::DownSample2XInto: slices %d to %d of %d",
             beginZ, endZ, half.z);
    beginZ = std::clamp(beginZ, 0, std::max(half.z, 0));
    endZ = std::clamp(endZ, beginZ, std::max(half.z, 0));
    const bool fits = target.m_dataType == m_dataType && NonNegative(pos) &&
                      glm::all(glm::lessThanEqual(pos + half, target.m_size));
    VXASSERT(fits, "Raster::DownSample2XInto: a half of %d x %d x %d does not fit at %d %d %d", half.x, half.y,
             half.z, pos.x, pos.y, pos.z);
    VXASSERT(CoversSize() && target.CoversSize(), "Raster::DownSample2XInto: the data does not cover the size");
    if (!fits || !CoversSize() || !target.CoversSize() || !glm::all(glm::greaterThan(half, glm::ivec3(0))))
        return;
    if (GetComponentKind(m_dataType) == KIND_HALF) {
        // As DownSample2X: an unsupported kind gives zeros (and the
        // assertion below).
        const uint64_t rowBytes = static_cast<uint64_t>(half.x) * GetBytesPerVoxel();
        const uint64_t offset = static_cast<uint64_t>(pos.x) * GetBytesPerVoxel();
        for (int z = beginZ; z < endZ; ++z)
            for (int y = 0; y < half.y; ++y)
                std::memset(target.GetScanLinePtr(pos.y + y, pos.z + z) + offset, 0, rowBytes);
    }
    DownSampleInto(target, pos, edge, beginZ, endZ, zerosFrom);
}

void Raster::DownSampleInto(Raster& target, const glm::ivec3& pos, const glm::ivec3& edge, int beginZ,
                            int endZ, int zerosFrom) const
{
    const glm::ivec3 limit = m_size / 2 - edge;
    const uint32_t channels = GetChannelCount(m_dataType);
    switch (GetComponentKind(m_dataType)) {
    case KIND_UINT8:
        // Eight 8-bit samples fit a 16-bit sum, which doubles the lanes.
        DownSampleChannels<U8, uint16_t>(*this, target, pos, limit, beginZ, endZ, zerosFrom, channels,
                                         RoundedMean8());
        break;
    case KIND_UINT16:
        DownSampleChannels<U16, uint32_t>(*this, target, pos, limit, beginZ, endZ, zerosFrom, channels,
                                            RoundedMean16());
        break;
    case KIND_UINT32:
        DownSampleChannels<U32, uint64_t>(*this, target, pos, limit, beginZ, endZ, zerosFrom, channels,
                                          [](uint64_t sum) { return uint32_t((sum + 4) >> 3); });
        break;
    case KIND_FLOAT:
        // The plain mean: float voxels hold fractions (0..1 after
        // ConvertToFloat), which rounding to whole numbers would destroy.
        DownSampleChannels<F32, float>(*this, target, pos, limit, beginZ, endZ, zerosFrom, channels,
                                       [](float sum) { return sum * 0.125f; });
        break;
    default: VXASSERT(false, "Data type not supported"); break;
    }
}

// The product is clamped to the last source index: rounding of the float
// ratio must never reach one past the end.
std::vector<int> Raster::NearestIndices(int sourceExtent, int resultExtent)
{
    std::vector<int> indices(static_cast<size_t>(std::max(resultExtent, 0)));
    const float ratio = static_cast<float>(sourceExtent) / static_cast<float>(resultExtent);
    for (int i = 0; i < resultExtent; ++i) {
        int index = static_cast<int>((static_cast<float>(i) + 0.5f) * ratio);
        indices[static_cast<size_t>(i)] = std::clamp(index, 0, std::max(sourceExtent - 1, 0));
    }
    return indices;
}

Raster Raster::Resize(const glm::ivec3& size, bool aligned) const
{
    // Unaligned callers address tightly packed rows, which need fewer bytes.
    const uint64_t needed = aligned ? ExpectedDataSize()
                                    : GetScanLineSize() * static_cast<uint64_t>(std::max(m_size.y, 0)) *
                                          static_cast<uint64_t>(std::max(m_size.z, 0));
    const bool readable = (needed == 0 || (m_data && m_dataSize >= needed)) &&
                          (glm::all(glm::greaterThan(m_size, glm::ivec3(0))) ||
                           !glm::all(glm::greaterThan(size, glm::ivec3(0))));
    VXASSERT(readable, "Raster::Resize: no voxels to sample (size %d %d %d, %llu bytes)", m_size.x, m_size.y,
             m_size.z, static_cast<unsigned long long>(m_dataSize));
    VXASSERT(NonNegative(size), "Raster::Resize: negative size %d %d %d", size.x, size.y, size.z);
    if (!readable || !NonNegative(size))
        return Raster();

    Raster result = ConstructEmpty(m_dataType, size);
    GatherFunc gather = GatherFor(GetBytesPerVoxel());
    if (!result.m_data || !gather)
        return result;
    const std::vector<int> xs = NearestIndices(m_size.x, size.x);
    const std::vector<int> ys = NearestIndices(m_size.y, size.y);
    const std::vector<int> zs = NearestIndices(m_size.z, size.z);
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
            gather(GetScanLinePtr(ys[static_cast<size_t>(y)], zs[static_cast<size_t>(z)], aligned),
                   result.GetScanLinePtr(y, z, aligned), xs.data(), size.x);
    return result;
}

// ---- Placement ---------------------------------------------------------------

void Raster::Place(Raster r, const glm::ivec3& pos)
{
    VXASSERT(r.m_dataType == m_dataType, "Different datatypes!");
    VXASSERT(glm::all(glm::lessThanEqual(r.GetSize() + pos, GetSize())), "Can not place, out of bounds!");
    VXASSERT(NonNegative(pos), "Can not place, out of bounds!");
    if (r.m_dataType != m_dataType || !glm::all(glm::lessThanEqual(r.GetSize() + pos, GetSize())) ||
        !NonNegative(pos))
        return;
    if (r.m_dataSize == 0 || !glm::all(glm::greaterThan(r.m_size, glm::ivec3(0))))
        return;

    if (pos == glm::ivec3(0) && r.m_size == m_size) {
        const bool fits = r.m_data && m_data && r.m_dataSize <= m_dataSize;
        VXASSERT(fits, "Raster::Place: %llu bytes do not fit into %llu", static_cast<unsigned long long>(r.m_dataSize),
                 static_cast<unsigned long long>(m_dataSize));
        if (!fits)
            return;
        std::memcpy(m_data.get(), r.m_data.get(), r.m_dataSize);
        ReleasePages(0, r.m_dataSize);
        return;
    }

    // Either raster may hold tightly packed rows; its length tells which.
    const uint64_t sourceStride = PlaceStride(r);
    const uint64_t targetStride = PlaceStride(*this);
    const uint64_t bpv = GetBytesPerVoxel();
    const uint64_t rowBytes = static_cast<uint64_t>(r.m_size.x) * bpv;
    const bool covered =
        r.m_data && m_data &&
        sourceStride * static_cast<uint64_t>(r.m_size.y) * static_cast<uint64_t>(r.m_size.z) <= r.m_dataSize &&
        targetStride * static_cast<uint64_t>(m_size.y) * static_cast<uint64_t>(m_size.z) <= m_dataSize;
    VXASSERT(covered, "Raster::Place: the data does not cover the rasters' sizes");
    if (!covered)
        return;

    using Clock = std::chrono::steady_clock;
    const SB::detail::MemoryLoadFunc memoryLoad = g_memoryLoadFunc.load();
    // Reading the memory status is far slower than copying a row; a fresh
    // value every wait interval is enough to notice pressure in time.
    uint64_t load = 0;
    Clock::time_point lastQuery{};
    for (int z = 0; z < r.m_size.z; ++z) {
        for (int y = 0; y < r.m_size.y; ++y) {
            const uint64_t sourceRow = static_cast<uint64_t>(z) * static_cast<uint64_t>(r.m_size.y) + y;
            const uint64_t targetRow =
                static_cast<uint64_t>(pos.z + z) * static_cast<uint64_t>(m_size.y) + static_cast<uint64_t>(pos.y + y);
            const uint64_t target = targetRow * targetStride + static_cast<uint64_t>(pos.x) * bpv;
            std::memcpy(m_data.get() + target, r.m_data.get() + sourceRow * sourceStride, rowBytes);
            if (!m_fileMapped)
                continue;
            ReleasePages(target, rowBytes);
            const Clock::time_point now = Clock::now();
            if (now - lastQuery >= kMemoryWait) {
                load = memoryLoad();
                lastQuery = now;
            }
            if (load >= kMemoryLoadLimit) {
                std::this_thread::sleep_for(kMemoryWait);
                load = memoryLoad();
                lastQuery = Clock::now();
            }
        }
    }
}

void Raster::PlaceResized(Raster r, const glm::ivec3& pos, const glm::ivec3& size)
{
    VXASSERT(r.m_dataType == m_dataType, "Different datatypes!");
    VXASSERT(glm::all(glm::lessThanEqual(size + pos, GetSize())), "Can not place, out of bounds!");
    VXASSERT(NonNegative(pos) && NonNegative(size), "Can not place, out of bounds!");
    if (r.m_dataType != m_dataType || !glm::all(glm::lessThanEqual(size + pos, GetSize())) || !NonNegative(pos) ||
        !NonNegative(size))
        return;
    if (!glm::all(glm::greaterThan(size, glm::ivec3(0))))
        return; // an empty box

    const bool covered = CoversSize() && r.CoversSize() && glm::all(glm::greaterThan(r.m_size, glm::ivec3(0)));
    VXASSERT(covered, "Raster::PlaceResized: the data does not cover the rasters' sizes");
    GatherFunc gather = GatherFor(GetBytesPerVoxel());
    if (!covered || !gather)
        return;

    if (pos == glm::ivec3(0) && r.m_size == size && size == m_size) {
        std::memcpy(m_data.get(), r.m_data.get(), std::min(r.m_dataSize, m_dataSize));
    } else {
        const std::vector<int> xs = NearestIndices(r.m_size.x, size.x);
        const std::vector<int> ys = NearestIndices(r.m_size.y, size.y);
        const std::vector<int> zs = NearestIndices(r.m_size.z, size.z);
        const uint64_t bpv = GetBytesPerVoxel();
        for (int z = 0; z < size.z; ++z)
            for (int y = 0; y < size.y; ++y)
                gather(r.GetScanLinePtr(ys[static_cast<size_t>(y)], zs[static_cast<size_t>(z)]),
                       GetScanLinePtr(pos.y + y, pos.z + z) + static_cast<uint64_t>(pos.x) * bpv, xs.data(), size.x);
    }
    if (m_fileMapped)
        ReleasePages(0, m_dataSize);
}
