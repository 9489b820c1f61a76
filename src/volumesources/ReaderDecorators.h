// Reader decorators: IReader implementations that wrap one to four other
// readers and transform every block read through them (merge channels, pick
// one channel, invert, convert the sample type, scale and shift values). A
// source built this way costs no disk space: everything happens at read
// time, block by block, and nothing is cached.
//
// Every decorator reads its sources at full resolution (a level passed to
// ReadBlock is ignored) and reports voxel dimensions (1, 1, 1): the wrapped
// readers' dimensions are not passed on. Its included-channels list is its
// own and changes nothing it reads; select channels on the source before
// wrapping it, or use ExtractChannel.
//
// Ownership: the wrapped readers are shared (IReaderPtr); a copy of a
// decorator shares them too. The factory functions at the end wrap the
// reader a provider holds (not the provider) and return a new provider, so
// decorators chain: ConvertTo8Bit(Combine2(a, b)).
//
// Thread safety: decorators take no lock and change nothing while reading;
// concurrent reads are as safe as concurrent reads of the wrapped readers.
#pragma once

#include "volumesources/DataProvider.h"

// The base of every decorator: shapes come from the wrapped (first) reader.
class Operator : public IReader {
public:
    explicit Operator(IReaderPtr reader);
    // Copies share the wrapped reader; the new object's included-channels
    // list starts empty.
    Operator(const Operator& other);
    Operator(Operator&& other) noexcept;
    // Assignment copies the included-channels list too.
    Operator& operator=(const Operator& other);
    Operator& operator=(Operator&& other) noexcept;
    ~Operator() override;

    Raster ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int32_t frame) override = 0;
    using IReader::ReadBlock;

    glm::ivec3 GetSize() const override;
    int32_t GetFrameCount() const override;
    ProjectIO::DataType GetDataType() const override;
    ProjectIO::Channels GetChannelsCount() const override;
    bool HasSupportOfArbitraryReads() const override;

protected:
    IReaderPtr m_reader;
};

// The channels of two to four sources side by side, the first source's
// first. Shapes, type and arbitrary-read support are the first source's; the
// others must deliver blocks of the same size and component type, with at
// most four channels in all, or the read asserts and returns an invalid
// Raster. The channel count is reported unclamped.
class ChannelCombiner2 : public Operator {
public:
    ChannelCombiner2(IReaderPtr first, IReaderPtr second);
    ChannelCombiner2(const ChannelCombiner2&) = default;
    ChannelCombiner2(ChannelCombiner2&&) noexcept = default;
    ChannelCombiner2& operator=(const ChannelCombiner2&) = default;
    ChannelCombiner2& operator=(ChannelCombiner2&&) noexcept = default;

    Raster ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int32_t frame) override;
    using Operator::ReadBlock;
    ProjectIO::Channels GetChannelsCount() const override;

private:
    IReaderPtr m_second;
};

class ChannelCombiner3 : public Operator {
public:
    ChannelCombiner3(IReaderPtr first, IReaderPtr second, IReaderPtr third);
    ChannelCombiner3(const ChannelCombiner3&) = default;
    ChannelCombiner3(ChannelCombiner3&&) noexcept = default;
    ChannelCombiner3& operator=(const ChannelCombiner3&) = default;
    ChannelCombiner3& operator=(ChannelCombiner3&&) noexcept = default;

    Raster ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int32_t frame) override;
    using Operator::ReadBlock;
    ProjectIO::Channels GetChannelsCount() const override;

private:
    IReaderPtr m_second;
    IReaderPtr m_third;
};

class ChannelCombiner4 : public Operator {
public:
    ChannelCombiner4(IReaderPtr first, IReaderPtr second, IReaderPtr third, IReaderPtr fourth);
    ChannelCombiner4(const ChannelCombiner4&) = default;
    ChannelCombiner4(ChannelCombiner4&&) noexcept = default;
    ChannelCombiner4& operator=(const ChannelCombiner4&) = default;
    ChannelCombiner4& operator=(ChannelCombiner4&&) noexcept = default;

    Raster ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int32_t frame) override;
    using Operator::ReadBlock;
    ProjectIO::Channels GetChannelsCount() const override;

private:
    IReaderPtr m_second;
    IReaderPtr m_third;
    IReaderPtr m_fourth;
};

// One channel (index from 0) of the source. An index outside the source's
// channels asserts on read and gives an invalid Raster.
class ChannelExtracter : public Operator {
public:
    ChannelExtracter(IReaderPtr reader, int channel);

    Raster ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int32_t frame) override;
    using Operator::ReadBlock;
    ProjectIO::Channels GetChannelsCount() const override;

private:
    int32_t m_channel;
};

// Integer samples become their bitwise complement (max - v), floats 1 - v.
class ColorInverse : public Operator {
public:
    explicit ColorInverse(IReaderPtr reader);

    Raster ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int32_t frame) override;
    using Operator::ReadBlock;
};

// The sample-type converters keep the channel count. Integers keep their top
// bits; floats are scaled by 255 or 65535 and truncated, and the low bits are
// stored without clamping; integers become floats in 0..1.
class ConvertorTo8Bit : public Operator {
public:
    explicit ConvertorTo8Bit(IReaderPtr reader);

    Raster ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int32_t frame) override;
    using Operator::ReadBlock;
    ProjectIO::DataType GetDataType() const override;
};

class ConverterTo16Bit : public Operator {
public:
    explicit ConverterTo16Bit(IReaderPtr reader);

    Raster ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int32_t frame) override;
    using Operator::ReadBlock;
    ProjectIO::DataType GetDataType() const override;
};

class ConverterToFloat : public Operator {
public:
    explicit ConverterToFloat(IReaderPtr reader);

    Raster ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int32_t frame) override;
    using Operator::ReadBlock;
    ProjectIO::DataType GetDataType() const override;
};

// v * scale + offset in single precision, same type: 8- and 16-bit results
// are clamped to their range, 32-bit ones keep their low 32 bits, floats are
// stored as computed.
class LinearTransform : public Operator {
public:
    LinearTransform(IReaderPtr reader, float scale, float offset);

    Raster ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int32_t frame) override;
    using Operator::ReadBlock;

private:
    float m_scale;
    float m_offset;
};

// ---- Factory functions ---------------------------------------------------
// Each wraps the readers of valid providers in a new decorator.

DataProvider Combine2(DataProvider a, DataProvider b);
DataProvider Combine3(DataProvider a, DataProvider b, DataProvider c);
DataProvider Combine4(DataProvider a, DataProvider b, DataProvider c, DataProvider d);
DataProvider ExtractChannel(DataProvider provider, int channel);
DataProvider Invert(DataProvider provider);
DataProvider ConvertTo8Bit(DataProvider provider);
DataProvider ConvertTo16Bit(DataProvider provider);
DataProvider ConvertToFloat(DataProvider provider);
DataProvider ApplyTransform(DataProvider provider, float scale, float offset);
