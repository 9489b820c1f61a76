/*
 * Decorators hold a shared reader and build their answers from it on demand. Operator forwards
 * shape queries to that reader, and subclasses override the answers their transformation changes.
 * A block read takes one of two paths: ChannelCombiner reads the same region from its sources and
 * merges the results, while BlockTransformer reads one block and hands it to the subclass's
 * Transform. The factory functions at the end check their providers, take out the readers and wrap
 * them in a new provider, so a chain of decorators resolves as nested ReadBlock calls.
 */
#include "volumesources/ReaderDecorators.h"

#include "foundation/Assert.h"

#include <array>
#include <memory>
#include <tuple>
#include <utility>

// ---- Operator ------------------------------------------------------------

Operator::Operator(IReaderPtr reader) : m_reader(std::move(reader)) {}

// The base is default-constructed instead of copied from other, which is what leaves the
// included-channels list empty in the copy.
Operator::Operator(const Operator& other) : IReader(), m_reader(other.m_reader) {}

// A moved-from decorator must stay usable: it keeps sharing its first reader.
Operator::Operator(Operator&& other) noexcept : IReader(), m_reader(other.m_reader) {}

Operator& Operator::operator=(const Operator& other)
{
    // Unlike construction, assignment has to carry the list over by hand, since the base's own
    // assignment is not called here.
    m_includedChannels = other.m_includedChannels;
    m_reader = other.m_reader;
    return *this;
}

Operator& Operator::operator=(Operator&& other) noexcept
{
    m_includedChannels = other.m_includedChannels;
    m_reader = other.m_reader;
    return *this;
}

Operator::~Operator() = default;

glm::ivec3 Operator::GetSize() const
{
    return m_reader->GetSize();
}

int32_t Operator::GetFrameCount() const
{
    return m_reader->GetFrameCount();
}

ProjectIO::DataType Operator::GetDataType() const
{
    return m_reader->GetDataType();
}

ProjectIO::Channels Operator::GetChannelsCount() const
{
    return m_reader->GetChannelsCount();
}

bool Operator::HasSupportOfArbitraryReads() const
{
    return m_reader->HasSupportOfArbitraryReads();
}

// ---- Channel combiners ---------------------------------------------------
// The sources are read from the last to the first; the channels are combined
// in source order.

template <size_t Sources>
Raster ChannelCombiner<Sources>::ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int32_t frame)
{
    std::array<Raster, Sources> blocks;
    // The index is unsigned, so the loop stops before 0 and the first source is read separately.
    // With three sources, i = 2 reads m_others[1], i = 1 reads m_others[0], then m_reader fills
    // blocks[0].
    for (size_t i = Sources - 1; i > 0; --i)
        blocks[i] = m_others[i - 1]->ReadBlock(offset, size, frame);
    blocks[0] = m_reader->ReadBlock(offset, size, frame);
    // Validity is checked only after all reads, so one failed source does not stop the others from
    // being read, but it does void the whole result.
    for (const Raster& block : blocks)
        if (!block.Valid())
            return Raster();
    // std::apply unpacks the array into separate arguments, in index order. The blocks are locals
    // not used again, so they can be given away with std::move.
    return std::apply([](auto&... sources) { return Raster::Combine(std::move(sources)...); }, blocks);
}

template <size_t Sources>
ProjectIO::Channels ChannelCombiner<Sources>::GetChannelsCount() const
{
    // Sources may differ in channel count: 3 and 1 give 4. The sum goes through int32_t because
    // the enum is only the return type.
    int32_t sum = static_cast<int32_t>(m_reader->GetChannelsCount());
    for (const IReaderPtr& reader : m_others)
        sum += static_cast<int32_t>(reader->GetChannelsCount());
    return static_cast<ProjectIO::Channels>(sum);
}

// The template members are defined in this file, so other files link against these instantiations.
// They must match the extern declarations in the header.
template class ChannelCombiner<2>;
template class ChannelCombiner<3>;
template class ChannelCombiner<4>;

// ---- Single-source decorators --------------------------------------------

// A source that failed its read has reported why; transforming its empty
// block would only add misleading assertions.
Raster BlockTransformer::ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int32_t frame)
{
    Raster block = m_reader->ReadBlock(offset, size, frame);
    if (!block.Valid())
        return block;
    return Transform(block);
}

ChannelExtracter::ChannelExtracter(IReaderPtr reader, int channel)
    : BlockTransformer(std::move(reader)), m_channel(channel)
{
}

// Without this override the base would report the source's count, which would disagree with the
// one-channel blocks Transform returns.
ProjectIO::Channels ChannelExtracter::GetChannelsCount() const
{
    return ProjectIO::SingleChannel;
}

Raster ChannelExtracter::Transform(const Raster& block) const
{
    return block.ExtractChannel(m_channel);
}

Raster ColorInverse::Transform(const Raster& block) const
{
    return block.Inverse();
}

LinearTransform::LinearTransform(IReaderPtr reader, float scale, float offset)
    : BlockTransformer(std::move(reader)), m_scale(scale), m_offset(offset)
{
}

Raster LinearTransform::Transform(const Raster& block) const
{
    return block.LinearTransform(m_scale, m_offset);
}

// ---- Factory functions -----------------------------------------------------

namespace {

// Arguments are forwarded to the decorator's constructor in the order given, so for the combiners
// that order fixes the channel order.
template <typename Decorator, typename... Arguments>
DataProvider Wrap(Arguments&&... arguments)
{
    return DataProvider(std::make_shared<Decorator>(std::forward<Arguments>(arguments)...));
}

} // namespace

DataProvider Combine2(DataProvider a, DataProvider b)
{
    // Operator dereferences its reader without a null check, so an empty provider has to be caught
    // here, before wrapping.
    VXASSERT(a.Valid() && b.Valid(), "Combine2: a provider holds no reader");
    return Wrap<ChannelCombiner2>(a.GetReader(), b.GetReader());
}

DataProvider Combine3(DataProvider a, DataProvider b, DataProvider c)
{
    VXASSERT(a.Valid() && b.Valid() && c.Valid(), "Combine3: a provider holds no reader");
    return Wrap<ChannelCombiner3>(a.GetReader(), b.GetReader(), c.GetReader());
}

DataProvider Combine4(DataProvider a, DataProvider b, DataProvider c, DataProvider d)
{
    VXASSERT(a.Valid() && b.Valid() && c.Valid() && d.Valid(), "Combine4: a provider holds no reader");
    return Wrap<ChannelCombiner4>(a.GetReader(), b.GetReader(), c.GetReader(), d.GetReader());
}

DataProvider ExtractChannel(DataProvider provider, int channel)
{
    VXASSERT(provider.Valid(), "ExtractChannel: the provider holds no reader");
    // The index counts channels as the wrapped reader delivers them: over Combine2 of two
    // single-channel sources, 1 picks the second source.
    return Wrap<ChannelExtracter>(provider.GetReader(), channel);
}

DataProvider Invert(DataProvider provider)
{
    VXASSERT(provider.Valid(), "Invert: the provider holds no reader");
    return Wrap<ColorInverse>(provider.GetReader());
}

DataProvider ConvertTo8Bit(DataProvider provider)
{
    VXASSERT(provider.Valid(), "ConvertTo8Bit: the provider holds no reader");
    return Wrap<ConvertorTo8Bit>(provider.GetReader());
}

DataProvider ConvertTo16Bit(DataProvider provider)
{
    VXASSERT(provider.Valid(), "ConvertTo16Bit: the provider holds no reader");
    return Wrap<ConverterTo16Bit>(provider.GetReader());
}

DataProvider ConvertToFloat(DataProvider provider)
{
    VXASSERT(provider.Valid(), "ConvertToFloat: the provider holds no reader");
    return Wrap<ConverterToFloat>(provider.GetReader());
}

DataProvider ApplyTransform(DataProvider provider, float scale, float offset)
{
    VXASSERT(provider.Valid(), "ApplyTransform: the provider holds no reader");
    // Order matters when chaining: an 8-bit 200 scaled by 2 clamps to 255 and then converts to
    // 1.0, whereas converting to float first gives about 1.57.
    return Wrap<LinearTransform>(provider.GetReader(), scale, offset);
}
