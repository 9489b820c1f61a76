#include "volumesources/ReaderDecorators.h"

#include "foundation/Assert.h"

#include <initializer_list>
#include <memory>
#include <utility>

namespace {

// A source that failed its read has reported why; combining or converting
// its empty block would only add misleading assertions.
bool AllValid(std::initializer_list<const Raster*> blocks)
{
    for (const Raster* block : blocks)
        if (!block->Valid())
            return false;
    return true;
}

ProjectIO::Channels SumOfChannels(std::initializer_list<const IReaderPtr*> readers)
{
    int32_t sum = 0;
    for (const IReaderPtr* reader : readers)
        sum += static_cast<int32_t>((*reader)->GetChannelsCount());
    return static_cast<ProjectIO::Channels>(sum);
}

} // namespace

// ---- Operator ------------------------------------------------------------

Operator::Operator(IReaderPtr reader) : m_reader(std::move(reader)) {}

Operator::Operator(const Operator& other) : IReader(), m_reader(other.m_reader) {}

// A moved-from decorator must stay usable: it keeps sharing its first reader.
Operator::Operator(Operator&& other) noexcept : IReader(), m_reader(other.m_reader) {}

Operator& Operator::operator=(const Operator& other)
{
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

ChannelCombiner2::ChannelCombiner2(IReaderPtr first, IReaderPtr second)
    : Operator(std::move(first)), m_second(std::move(second))
{
}

Raster ChannelCombiner2::ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int32_t frame)
{
    Raster b = m_second->ReadBlock(offset, size, frame);
    Raster a = m_reader->ReadBlock(offset, size, frame);
    if (!AllValid({&a, &b}))
        return Raster();
    return Raster::Combine(std::move(a), std::move(b));
}

ProjectIO::Channels ChannelCombiner2::GetChannelsCount() const
{
    return SumOfChannels({&m_reader, &m_second});
}

ChannelCombiner3::ChannelCombiner3(IReaderPtr first, IReaderPtr second, IReaderPtr third)
    : Operator(std::move(first)), m_second(std::move(second)), m_third(std::move(third))
{
}

Raster ChannelCombiner3::ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int32_t frame)
{
    Raster c = m_third->ReadBlock(offset, size, frame);
    Raster b = m_second->ReadBlock(offset, size, frame);
    Raster a = m_reader->ReadBlock(offset, size, frame);
    if (!AllValid({&a, &b, &c}))
        return Raster();
    return Raster::Combine(std::move(a), std::move(b), std::move(c));
}

ProjectIO::Channels ChannelCombiner3::GetChannelsCount() const
{
    return SumOfChannels({&m_reader, &m_second, &m_third});
}

ChannelCombiner4::ChannelCombiner4(IReaderPtr first, IReaderPtr second, IReaderPtr third, IReaderPtr fourth)
    : Operator(std::move(first)), m_second(std::move(second)), m_third(std::move(third)), m_fourth(std::move(fourth))
{
}

Raster ChannelCombiner4::ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int32_t frame)
{
    Raster d = m_fourth->ReadBlock(offset, size, frame);
    Raster c = m_third->ReadBlock(offset, size, frame);
    Raster b = m_second->ReadBlock(offset, size, frame);
    Raster a = m_reader->ReadBlock(offset, size, frame);
    if (!AllValid({&a, &b, &c, &d}))
        return Raster();
    return Raster::Combine(std::move(a), std::move(b), std::move(c), std::move(d));
}

ProjectIO::Channels ChannelCombiner4::GetChannelsCount() const
{
    return SumOfChannels({&m_reader, &m_second, &m_third, &m_fourth});
}

// ---- Single-source decorators --------------------------------------------

ChannelExtracter::ChannelExtracter(IReaderPtr reader, int channel) : Operator(std::move(reader)), m_channel(channel) {}

Raster ChannelExtracter::ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int32_t frame)
{
    Raster block = m_reader->ReadBlock(offset, size, frame);
    if (!block.Valid())
        return block;
    return block.ExtractChannel(m_channel);
}

ProjectIO::Channels ChannelExtracter::GetChannelsCount() const
{
    return ProjectIO::SingleChannel;
}

ColorInverse::ColorInverse(IReaderPtr reader) : Operator(std::move(reader)) {}

Raster ColorInverse::ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int32_t frame)
{
    Raster block = m_reader->ReadBlock(offset, size, frame);
    if (!block.Valid())
        return block;
    return block.Inverse();
}

ConvertorTo8Bit::ConvertorTo8Bit(IReaderPtr reader) : Operator(std::move(reader)) {}

Raster ConvertorTo8Bit::ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int32_t frame)
{
    Raster block = m_reader->ReadBlock(offset, size, frame);
    if (!block.Valid())
        return block;
    return block.ConvertTo8Bit();
}

ProjectIO::DataType ConvertorTo8Bit::GetDataType() const
{
    return ProjectIO::UINT8;
}

ConverterTo16Bit::ConverterTo16Bit(IReaderPtr reader) : Operator(std::move(reader)) {}

Raster ConverterTo16Bit::ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int32_t frame)
{
    Raster block = m_reader->ReadBlock(offset, size, frame);
    if (!block.Valid())
        return block;
    return block.ConvertTo16Bit();
}

ProjectIO::DataType ConverterTo16Bit::GetDataType() const
{
    return ProjectIO::UINT16;
}

ConverterToFloat::ConverterToFloat(IReaderPtr reader) : Operator(std::move(reader)) {}

Raster ConverterToFloat::ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int32_t frame)
{
    Raster block = m_reader->ReadBlock(offset, size, frame);
    if (!block.Valid())
        return block;
    return block.ConvertToFloat();
}

ProjectIO::DataType ConverterToFloat::GetDataType() const
{
    return ProjectIO::FLOAT;
}

LinearTransform::LinearTransform(IReaderPtr reader, float scale, float offset)
    : Operator(std::move(reader)), m_scale(scale), m_offset(offset)
{
}

Raster LinearTransform::ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int32_t frame)
{
    Raster block = m_reader->ReadBlock(offset, size, frame);
    if (!block.Valid())
        return block;
    return block.LinearTransform(m_scale, m_offset);
}

// ---- Factory functions -----------------------------------------------------

namespace {

template <typename Decorator, typename... Arguments>
DataProvider Wrap(Arguments&&... arguments)
{
    return DataProvider(std::make_shared<Decorator>(std::forward<Arguments>(arguments)...));
}

} // namespace

DataProvider Combine2(DataProvider a, DataProvider b)
{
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
    return Wrap<LinearTransform>(provider.GetReader(), scale, offset);
}
