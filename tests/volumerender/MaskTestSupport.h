// Test support for the mask passes: a 16-bit mask volume held on the CPU
// with the edits the compute programs make (the reference they are checked
// against), and the upload and read-back of mask textures.
//
// Thread safety: the application (GL) thread of the test.
#pragma once

#include "volumerender/VolumeTexture.h"

#include "render/GL.h"

#include "foundation/Raster.h"

#include <glm/glm.hpp>

#include <cstdint>
#include <cstring>
#include <vector>

namespace MaskTest {

// A mask of `size` voxels, x fastest.
struct MaskVolume {
    glm::ivec3 size{0};
    std::vector<uint16_t> values;

    explicit MaskVolume(glm::ivec3 s = glm::ivec3(0)) : size(s), values(static_cast<size_t>(s.x) * s.y * s.z, 0) {}
    size_t Index(const glm::ivec3& v) const { return (static_cast<size_t>(v.z) * size.y + v.y) * size.x + v.x; }
    uint16_t& At(const glm::ivec3& v) { return values[Index(v)]; }
    uint16_t At(const glm::ivec3& v) const { return values[Index(v)]; }
    template <typename F>
    void ForEach(F f)
    {
        for (int z = 0; z < size.z; ++z)
            for (int y = 0; y < size.y; ++y)
                for (int x = 0; x < size.x; ++x)
                    f(glm::ivec3(x, y, z));
    }
    template <typename F>
    void Fill(F value)
    {
        ForEach([&](const glm::ivec3& v) { At(v) = static_cast<uint16_t>(value(v)); });
    }
    int Count(uint16_t value) const
    {
        int n = 0;
        for (uint16_t v : values)
            n += v == value ? 1 : 0;
        return n;
    }
    bool operator==(const MaskVolume& other) const { return size == other.size && values == other.values; }
};

// The number of voxels in which two masks differ.
inline int Differences(const MaskVolume& a, const MaskVolume& b)
{
    if (a.size != b.size)
        return -1;
    int n = 0;
    for (size_t i = 0; i < a.values.size(); ++i)
        n += a.values[i] != b.values[i] ? 1 : 0;
    return n;
}

inline Raster ToRaster(const MaskVolume& mask)
{
    Raster raster = Raster::ConstructEmpty(Raster::R16, mask.size);
    for (int z = 0; z < mask.size.z; ++z)
        for (int y = 0; y < mask.size.y; ++y)
            std::memcpy(raster.GetScanLinePtr(y, z), &mask.values[mask.Index(glm::ivec3(0, y, z))],
                        static_cast<size_t>(mask.size.x) * 2);
    return raster;
}

// A mask texture of the volume, nearest filtering, as the renderer keeps
// its masks.
inline VolumeTexture MakeMaskTexture(const MaskVolume& mask)
{
    VolumeTexture texture;
    texture.Reset();
    texture.Upload(ToRaster(mask));
    texture.Bind(6);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    texture.Unbind();
    return texture;
}

inline MaskVolume ReadMask(const VolumeTexture& texture)
{
    MaskVolume mask(texture.GetSize());
    // Rows of an even width need no padding at an alignment of 2.
    glPixelStorei(GL_PACK_ALIGNMENT, 2);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_3D, texture.GetTextureID());
    glGetTexImage(GL_TEXTURE_3D, 0, GL_RED, GL_UNSIGNED_SHORT, mask.values.data());
    glBindTexture(GL_TEXTURE_3D, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    return mask;
}

inline uint16_t IdBit(uint32_t id)
{
    return id >= 1 && id <= 16 ? static_cast<uint16_t>(1u << (id - 1)) : 0;
}

// The brush of the edits: a sphere, or with `cube` a cube turned by
// `rotation`, in model units of a data box of `extent` centred on the
// origin.
struct Brush {
    glm::vec3 position{0.0f};
    float radius = 0.0f;
    bool cube = false;
    glm::mat4 rotation{1.0f};
    glm::vec3 extent{2.0f};

    bool Contains(const glm::vec3& dataCoordinate) const
    {
        const glm::vec3 delta = (dataCoordinate - 0.5f) * extent - position;
        if (cube) {
            const glm::vec3 turned(rotation * glm::vec4(delta, 0.0f));
            return glm::all(glm::lessThanEqual(glm::abs(turned), glm::vec3(radius)));
        }
        return glm::dot(delta, delta) <= radius * radius;
    }
};

// One voxel's edit: `value` is the id (or bit in overlap mode) painted,
// erased or cleared.
enum class Edit { Paint, Erase, EraseCurrent, Clear, None };

inline uint16_t Apply(uint16_t old, Edit edit, uint16_t value, bool overlap)
{
    switch (edit) {
    case Edit::Paint:
        return overlap ? static_cast<uint16_t>(old | value) : value;
    case Edit::Erase:
        return 0;
    case Edit::EraseCurrent:
    case Edit::Clear:
        return overlap ? static_cast<uint16_t>(old & ~value) : (old == value ? 0 : old);
    default:
        return old;
    }
}

// Id `from` becomes id `to` (bit for bit in overlap mode).
inline uint16_t Relabel(uint16_t value, uint32_t to, uint32_t from, bool overlap)
{
    if (from == 0 || to == 0 || from == to)
        return value;
    if (!overlap)
        return value == from ? static_cast<uint16_t>(to) : value;
    const uint16_t fromBit = IdBit(from), toBit = IdBit(to);
    return fromBit && (value & fromBit) ? static_cast<uint16_t>((value & ~fromBit) | toBit) : value;
}

// Probe counts of the ids in `value`.
inline void CountIds(std::vector<uint32_t>& counts, uint16_t value, bool overlap)
{
    if (!overlap) {
        ++counts[value];
        return;
    }
    if (value == 0)
        ++counts[0];
    for (int bit = 0; bit < 16; ++bit)
        if (value & (1u << bit))
            ++counts[static_cast<size_t>(bit) + 1];
}

} // namespace MaskTest
