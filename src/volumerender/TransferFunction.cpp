#include "volumerender/TransferFunction.h"

#include "render/GL.h"
#include "render/Texture.h"

#include "foundation/FileHandle.h"
#include "foundation/Serialisation.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Orders by position; a NaN position (a damaged list) sorts last instead of
// breaking the ordering the sort relies on.
bool PositionLess(float a, float b)
{
    return a < b || (!std::isnan(a) && std::isnan(b));
}

template <typename Anchor>
std::vector<Anchor> SortedByPosition(const std::vector<Anchor>& anchors)
{
    std::vector<Anchor> sorted = anchors;
    // Stable, so anchors at the same position keep their stored order.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Anchor& a, const Anchor& b) { return PositionLess(a.first, b.first); });
    return sorted;
}

// Walks one sorted anchor list row by row. The segment always encloses the
// row's position, however close the anchors lie: it moves on as far as the
// position has passed, not one anchor per row.
template <typename Value>
class AnchorWalk {
public:
    AnchorWalk(const std::vector<std::pair<float, Value>>& sorted, const Value& none)
        : m_sorted(sorted), m_none(none)
    {
    }

    // The value at t, scaled by 255; t must not decrease between calls.
    Value At(float t)
    {
        size_t n = m_sorted.size();
        if (n == 0)
            return m_none;
        if (n == 1)
            return m_sorted[0].second * 255.0f;
        while (m_segment + 1 < n && t > m_sorted[m_segment].first)
            ++m_segment;

        const auto& left = m_sorted[m_segment - 1];
        const auto& right = m_sorted[m_segment];
        if (!(t > m_sorted[0].first))
            return left.second * 255.0f;
        const float width = right.first - left.first;
        // A zero-width segment that the row has passed gives the later anchor.
        const float weight = width > 0.0f ? (t - left.first) / width : 1.0f;
        // Beyond the last anchor the weight passes 1: the last value holds.
        if (!(weight < 1.0f))
            return right.second * 255.0f;
        const Value l = left.second * 255.0f;
        const Value r = right.second * 255.0f;
        // Written as a step from the left value so that a flat segment keeps
        // its value exactly; l * (1 - w) + r * w can land just below it and
        // truncate to one less.
        return l + (r - l) * weight;
    }

private:
    const std::vector<std::pair<float, Value>>& m_sorted;
    Value m_none;
    size_t m_segment = 1;
};

// Truncation toward zero keeping the low 8 bits; values an int cannot hold
// (and NaN) would make the conversion undefined, so they become 0.
uint8_t LowByte(float value)
{
    if (!(value > -2147483648.0f && value < 2147483648.0f))
        return 0;
    return static_cast<uint8_t>(static_cast<int32_t>(value) & 0xFF);
}

template <typename Anchor>
bool IndexInRange(const std::vector<Anchor>& anchors, int index)
{
    return index >= 0 && static_cast<size_t>(index) < anchors.size();
}

Raster MakeRaster()
{
    return Raster::ConstructEmpty(Raster::RGBA8, glm::ivec3(1, TransferFunction::kRasterHeight, 1));
}

// A raster with bytes of its own holding the same texels.
Raster CopyRaster(const Raster& source)
{
    Raster copy = Raster::ConstructEmpty(source.GetDataType(), source.GetSize());
    if (copy.Valid() && source.Valid() && source.GetData() != nullptr)
        std::memcpy(copy.GetData(), source.GetData(), static_cast<size_t>(source.GetDataSize()));
    return copy;
}

} // namespace

TransferFunction::TransferFunction() : m_raster(MakeRaster()) {}

TransferFunction::TransferFunction(const std::vector<ColorAnchor>& colorAnchors,
                                   const std::vector<OpacityAnchor>& opacityAnchors)
    : m_raster(MakeRaster()), m_colorAnchors(colorAnchors), m_opacityAnchors(opacityAnchors)
{
    UpdateRaster();
}

TransferFunction::TransferFunction(const TransferFunction& other)
    : m_locked(other.m_locked),
      m_raster(CopyRaster(other.m_raster)),
      m_colorAnchors(other.m_colorAnchors),
      m_opacityAnchors(other.m_opacityAnchors)
{
}

TransferFunction& TransferFunction::operator=(const TransferFunction& other)
{
    if (this != &other) {
        m_locked = other.m_locked;
        m_raster = CopyRaster(other.m_raster);
        m_colorAnchors = other.m_colorAnchors;
        m_opacityAnchors = other.m_opacityAnchors;
        // The texture stays: the next bind uploads the new raster into it.
    }
    return *this;
}

TransferFunction::TransferFunction(TransferFunction&& other) noexcept = default;
TransferFunction& TransferFunction::operator=(TransferFunction&& other) noexcept = default;
TransferFunction::~TransferFunction() = default;

void TransferFunction::AddColorAnchor(const glm::vec3& color)
{
    m_colorAnchors.emplace_back(1.0f, color);
    UpdateRaster();
}

void TransferFunction::AddOpacityAnchor(float opacity, float position)
{
    m_opacityAnchors.emplace_back(position, opacity);
    UpdateRaster();
}

void TransferFunction::RemoveColorAnchor(int index)
{
    if (IndexInRange(m_colorAnchors, index))
        m_colorAnchors.erase(m_colorAnchors.begin() + index);
    UpdateRaster();
}

void TransferFunction::RemoveOpacityAnchor(int index)
{
    if (IndexInRange(m_opacityAnchors, index))
        m_opacityAnchors.erase(m_opacityAnchors.begin() + index);
    UpdateRaster();
}

void TransferFunction::SetColorAnchorColor(int index, const glm::vec3& color)
{
    if (IndexInRange(m_colorAnchors, index))
        m_colorAnchors[static_cast<size_t>(index)].second = color;
    UpdateRaster();
}

void TransferFunction::SetColorAnchorPosition(int index, float position)
{
    if (IndexInRange(m_colorAnchors, index))
        m_colorAnchors[static_cast<size_t>(index)].first = position;
    UpdateRaster();
}

void TransferFunction::SetOpacityAnchorValue(int index, float opacity)
{
    if (IndexInRange(m_opacityAnchors, index))
        m_opacityAnchors[static_cast<size_t>(index)].second = opacity;
    UpdateRaster();
}

void TransferFunction::SetOpacityAnchorPosition(int index, float position)
{
    if (IndexInRange(m_opacityAnchors, index))
        m_opacityAnchors[static_cast<size_t>(index)].first = position;
    UpdateRaster();
}

void TransferFunction::SetAnchors(const std::vector<ColorAnchor>& colorAnchors,
                                  const std::vector<OpacityAnchor>& opacityAnchors)
{
    if (m_locked)
        return;
    m_colorAnchors = colorAnchors;
    m_opacityAnchors = opacityAnchors;
    UpdateRaster();
}

void TransferFunction::UpdateRaster()
{
    if (!m_raster.Valid())
        return;
    const std::vector<ColorAnchor> colors = SortedByPosition(m_colorAnchors);
    const std::vector<OpacityAnchor> opacities = SortedByPosition(m_opacityAnchors);
    AnchorWalk<glm::vec3> colorWalk(colors, glm::vec3(255.0f));
    AnchorWalk<float> opacityWalk(opacities, 255.0f);

    const int height = m_raster.GetSize().y;
    const float step = 1.0f / static_cast<float>(height);
    for (int i = 0; i < height; ++i) {
        const float t = static_cast<float>(i) * step;
        const glm::vec3 color = colorWalk.At(t);
        const float alpha = opacityWalk.At(t);
        // Top-down: the highest intensity goes to the first row.
        uint8_t* texel = m_raster.GetScanLinePtr(height - 1 - i, 0);
        texel[0] = LowByte(color.r);
        texel[1] = LowByte(color.g);
        texel[2] = LowByte(color.b);
        texel[3] = LowByte(alpha);
    }
}

void TransferFunction::BindTexture()
{
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    if (!m_texture)
        m_texture = SB::Texture::Create();
    m_texture->Bind(kTextureUnit);
    const glm::ivec3 size = m_raster.GetSize();
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, size.x, size.y, 0, GL_RGBA, GL_UNSIGNED_BYTE, m_raster.GetData());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glActiveTexture(GL_TEXTURE0);
}

void TransferFunction::WriteColorAnchors(const SB::FileHandle& file, const std::vector<ColorAnchor>& anchors)
{
    std::vector<glm::vec4> flat;
    flat.reserve(anchors.size());
    for (const ColorAnchor& anchor : anchors)
        flat.emplace_back(anchor.first, anchor.second.r, anchor.second.g, anchor.second.b);
    SB::WriteToFile<std::vector<glm::vec4>>(file, flat);
}

void TransferFunction::WriteOpacityAnchors(const SB::FileHandle& file, const std::vector<OpacityAnchor>& anchors)
{
    SB::WriteToFile<std::vector<OpacityAnchor>>(file, anchors);
}

std::vector<TransferFunction::ColorAnchor> TransferFunction::ReadColorAnchors(const SB::FileHandle& file)
{
    // The reader checks the count against the bytes left (16 per anchor)
    // before it allocates anything.
    std::vector<ColorAnchor> anchors;
    SB::ReadFromFile<std::vector<ColorAnchor>>(file, anchors);
    return anchors;
}

std::vector<TransferFunction::OpacityAnchor> TransferFunction::ReadOpacityAnchors(const SB::FileHandle& file)
{
    std::vector<OpacityAnchor> anchors;
    SB::ReadFromFile<std::vector<OpacityAnchor>>(file, anchors);
    return anchors;
}
