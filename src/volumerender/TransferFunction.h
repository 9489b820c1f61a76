// TransferFunction: the user-editable colour map of a volume. Colour anchors
// and opacity anchors, each at a position in 0..1 of the normalised
// intensity, are baked into a 1 x 255 RGBA8 column that the volume shaders
// sample on the palette unit (5) like any other palette. The column is
// stored top-down: row 0 holds the highest intensity (254/255), row 254
// position 0.
//
// The anchor lists keep the order in which anchors were added; an anchor's
// index in the per-anchor operations is its place in that stored list. Every
// edit rebakes at once.
//
// Serialised anchor lists (project database, world state): an int32 count,
// then per colour anchor four float32 (position, red, green, blue), per
// opacity anchor two float32 (position, opacity). They are written with
// SB::WriteToFile<std::vector<glm::vec4>> and
// SB::WriteToFile<std::vector<std::pair<float, float>>> and read back with
// the ReadColorAnchors / ReadOpacityAnchors helpers below (or the
// SB::ReadFromFile instantiations they wrap).
//
// Ownership: a RenderSchemes object owns one by value. A copy gets its own
// raster bytes and its own texture, so editing one copy never shows through
// another. The texture is created by the first BindTexture and deleted with
// the object.
//
// Thread safety: none; application thread only. BindTexture needs the
// current GL context.
#pragma once

#include "foundation/Raster.h"

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <memory>
#include <utility>
#include <vector>

namespace SB {
class FileHandle;
class Texture;
} // namespace SB

class TransferFunction {
public:
    // (position, colour with components in 0..1).
    using ColorAnchor = std::pair<float, glm::vec3>;
    // (position, opacity in 0..1).
    using OpacityAnchor = std::pair<float, float>;

    static constexpr int kRasterHeight = 255;
    // The texture unit the volume shaders read the palette from.
    static constexpr int kTextureUnit = 5;

    // Empty anchor lists and a zero raster; no bake.
    TransferFunction();
    TransferFunction(const std::vector<ColorAnchor>& colorAnchors,
                     const std::vector<OpacityAnchor>& opacityAnchors);
    TransferFunction(const TransferFunction& other);
    TransferFunction& operator=(const TransferFunction& other);
    TransferFunction(TransferFunction&& other) noexcept;
    TransferFunction& operator=(TransferFunction&& other) noexcept;
    ~TransferFunction();

    // Appends an anchor at position 1.0.
    void AddColorAnchor(const glm::vec3& color);
    void AddOpacityAnchor(float opacity, float position);
    // The per-anchor edits change nothing for an index outside the list but
    // rebake in every case.
    void RemoveColorAnchor(int index);
    void RemoveOpacityAnchor(int index);
    void SetColorAnchorColor(int index, const glm::vec3& color);
    void SetColorAnchorPosition(int index, float position);
    void SetOpacityAnchorValue(int index, float opacity);
    void SetOpacityAnchorPosition(int index, float position);
    // Replaces both lists and rebakes, unless m_locked is set.
    void SetAnchors(const std::vector<ColorAnchor>& colorAnchors,
                    const std::vector<OpacityAnchor>& opacityAnchors);

    std::vector<ColorAnchor> GetColorAnchors() const { return m_colorAnchors; }
    std::vector<OpacityAnchor> GetOpacityAnchors() const { return m_opacityAnchors; }
    // Shares the bytes with the transfer function: later bakes show through.
    Raster GetRaster() const { return m_raster; }

    void UpdateRaster();
    // Enables alpha blending, uploads the raster to this transfer function's
    // texture on unit 5 and leaves it bound there; unit 0 is active after.
    void BindTexture();

    // The serialised forms. The readers start from an empty list, so a
    // value whose count the bytes cannot hold (or that is cut short) yields
    // an empty list, with the serialisation's "IO Error" assertion.
    static void WriteColorAnchors(const SB::FileHandle& file, const std::vector<ColorAnchor>& anchors);
    static void WriteOpacityAnchors(const SB::FileHandle& file, const std::vector<OpacityAnchor>& anchors);
    static std::vector<ColorAnchor> ReadColorAnchors(const SB::FileHandle& file);
    static std::vector<OpacityAnchor> ReadOpacityAnchors(const SB::FileHandle& file);

    // While set, SetAnchors changes nothing (the other edits ignore it).
    bool m_locked = false;

private:
    Raster m_raster;
    std::vector<ColorAnchor> m_colorAnchors;
    std::vector<OpacityAnchor> m_opacityAnchors;
    // Created by the first BindTexture; never shared with a copy.
    std::shared_ptr<SB::Texture> m_texture;
};
