/*
 * Keeps one ordered list of panels and a separate list of types on show, and turns both into draw
 * commands each frame. A panel is drawn only when its own flag is set and its type is listed, so
 * SetTypeVisible changes the two together, while the image arc changes only the flags to pick its
 * window of panels. Order matters in both lists: highlighting counts entries from the front, and
 * the active type is read from the second listed type.
 */
#include "app/vrscene/ImageRender.h"

#include "app/core/Core.h"
#include "app/vrscene/ImagePanel.h"

#include "render/GeometryRenderer.h"

#include "foundation/InteractiveObject.h"

#include <algorithm>
#include <utility>

namespace {

constexpr float kPanelCornerVertexSize = 0.01f;
// The handle box's depth, and what it adds to the picture's height.
constexpr float kPanelHandleDepth = 0.1f;
constexpr float kPanelHandleExtraHeight = 0.02f;

} // namespace

ImageRender::ImageRender(Core* core) : m_core(core), m_visibleTypes{ImagePanel::kCameraFeed} {}

void ImageRender::AddImage(std::shared_ptr<ImagePanel> panel)
{
    // Refusing null here lets every loop over the list use entry.panel unchecked. The type is
    // copied into the entry, so a later SetType on the panel does not regroup it.
    if (!panel)
        return;
    const int type = panel->GetType();
    // A panel of a hidden type is not pickable either.
    if (type != ImagePanel::kCameraFeed && !IsTypeVisible(type))
        panel->SetVisible(false);
    m_images.push_back(Entry{type, std::move(panel)});
}

bool ImageRender::RemoveImage(const ImagePanel* panel)
{
    const auto found =
        std::find_if(m_images.begin(), m_images.end(), [panel](const Entry& entry) { return entry.panel.get() == panel; });
    if (found == m_images.end())
        return false;
    // Drops only the list's share of the panel. Entries behind it move up one, which shifts the
    // indices SetHighlightedIndex counts by.
    m_images.erase(found);
    return true;
}

ImageRender::Panels ImageRender::GetImages(bool includeCameraFeed) const
{
    Panels shown;
    // Filters by type and not by the panel's own flag, so the image arc still gets the panels it
    // has hidden outside its window and can scroll them back in.
    for (const Entry& entry : m_images)
        if (IsTypeVisible(entry.type) && (entry.type != ImagePanel::kCameraFeed || includeCameraFeed))
            shown.push_back(entry.panel);
    return shown;
}

ImageRender::Panels ImageRender::GetImagesOfType(int type) const
{
    Panels ofType;
    for (const Entry& entry : m_images)
        if (entry.type == type)
            ofType.push_back(entry.panel);
    return ofType;
}

std::vector<std::string> ImageRender::GetImageNames() const
{
    std::vector<std::string> names;
    names.reserve(m_images.size());
    for (const Entry& entry : m_images)
        names.push_back(entry.panel->GetName());
    return names;
}

int ImageRender::GetActiveType() const
{
    if (m_visibleTypes.empty())
        return ImagePanel::kCameraFeed;
    // Showing type 0 turns [2] into [2, 0] and makes 0 active. Showing type 1 as well gives [2, 0,
    // 1] and 0 stays active, so the old type has to be hidden before a new one can take over.
    return m_visibleTypes.size() >= 2 ? m_visibleTypes[1] : m_visibleTypes[0];
}

bool ImageRender::IsTypeVisible(int type) const
{
    return std::find(m_visibleTypes.begin(), m_visibleTypes.end(), type) != m_visibleTypes.end();
}

void ImageRender::SetTypeVisible(int type, bool visible)
{
    if (type == ImagePanel::kHideAll) {
        for (const Entry& entry : m_images)
            if (entry.type != ImagePanel::kCameraFeed)
                entry.panel->SetVisible(false);
        return;
    }
    if (visible) {
        if (!IsTypeVisible(type))
            m_visibleTypes.push_back(type);
        // Panels of other types lose their flag, but those types stay listed. Showing a type
        // already listed sets all its panels visible again without listing it twice.
        for (const Entry& entry : m_images) {
            if (entry.type == type)
                entry.panel->SetVisible(true);
            else if (entry.type != ImagePanel::kCameraFeed)
                entry.panel->SetVisible(false);
        }
        return;
    }
    const auto found = std::find(m_visibleTypes.begin(), m_visibleTypes.end(), type);
    if (found == m_visibleTypes.end())
        return;
    m_visibleTypes.erase(found);
    for (const Entry& entry : m_images)
        if (entry.type == type)
            entry.panel->SetVisible(false);
}

void ImageRender::SetHighlightedIndex(int i)
{
    if (i < -1)
        return;
    // The check above keeps this from wrapping below zero. With 6 entries, i = -1 highlights entry
    // 0, i = 4 the last one, i = 5 matches none and so clears all, and i = 6 returns with nothing
    // changed.
    const size_t next = static_cast<size_t>(i) + 1;
    if (next > m_images.size())
        return;
    for (size_t k = 0; k < m_images.size(); ++k)
        m_images[k].panel->SetHighlighted(k == next);
}

void ImageRender::ClearHighlights()
{
    for (const Entry& entry : m_images)
        entry.panel->SetHighlighted(false);
}

void ImageRender::Update(float dt)
{
    (void)dt;
    // Handles are placed further down, so they are not moved by this method either while no
    // virtual display is used.
    if (!m_core || !m_core->ShouldUseVirtualDisplay())
        return;
    GeometryRenderer* renderer = m_core->GetGeometryRenderer();
    if (!renderer)
        return;
    const glm::ivec4 white(255, 255, 255, 255);
    const glm::ivec4 orange(kOutlineRed, kOutlineGreen, kOutlineBlue, 255);
    for (const Entry& entry : m_images) {
        const ImagePanel& panel = *entry.panel;
        const glm::ivec2 size = panel.GetTextureSize();
        const int longer = std::max(size.x, size.y);
        // Nothing to draw before the picture has a size.
        if (!panel.IsVisible() || !IsTypeVisible(entry.type) || longer <= 0 || !panel.GetTexture())
            continue;
        const glm::mat4& transform = panel.GetTransform();
        const glm::vec3 x(transform[0]);
        const glm::vec3 y(transform[1]);
        const glm::vec3 z(transform[2]);
        const glm::vec3 t(transform[3]);
        const float s = panel.GetScale();
        const float a = ImagePanel::kSide * static_cast<float>(size.x) / static_cast<float>(longer);
        // Zero or negative: how far the top edge drops below the anchor when the picture is wider
        // than tall. For 870 x 546 at scale 1, a is 0.1 and b about -0.037; the bottom lies 0.1
        // below the anchor, leaving a height of about 0.063. A 500 x 1000 picture gives a = 0.05
        // and b = 0.
        const float b = -ImagePanel::kSide * (1.0f - static_cast<float>(size.y) / static_cast<float>(longer));
        const glm::vec3 anchor = panel.GetPosition() + t + ImagePanel::kSide * y;
        const glm::vec3 half = (a * s / 2.0f) * x;
        const glm::vec3 bottom = anchor - ImagePanel::kSide * s * z;
        const glm::vec3 top = anchor + b * s * z;
        const glm::vec3 bottomLeft = bottom - half;
        const glm::vec3 bottomRight = bottom + half;
        const glm::vec3 topLeft = top - half;
        const glm::vec3 topRight = top + half;

        if (const std::shared_ptr<InteractiveBox>& handle = panel.GetHandle()) {
            handle->SetSize(glm::vec3(a, b + kPanelHandleExtraHeight, kPanelHandleDepth));
            glm::mat4 rotation = transform;
            // The offset translation is already part of bottomLeft through the anchor, so it is
            // cleared here to leave pure orientation.
            rotation[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
            handle->SetTransform(bottomLeft, rotation);
        }

        renderer->SetBillboardTexture(panel.GetTexture(), glm::ivec4(size, 0, 0));
        renderer->AddVertex(bottomLeft, kPanelCornerVertexSize, white);
        renderer->AddVertex(bottomRight, kPanelCornerVertexSize, white);
        renderer->AddVertex(topLeft, kPanelCornerVertexSize, white);
        renderer->CommitTriangles();

        if (panel.IsHighlighted()) {
            // Corners run once around the picture, each edge starting where the last ended, so the
            // four separate strips close the outline.
            const glm::vec3 edges[4][2] = {
                {bottomLeft, bottomRight}, {bottomRight, topRight}, {topRight, topLeft}, {topLeft, bottomLeft}};
            for (const auto& edge : edges) {
                renderer->AddVertex(edge[0], kOutlineWidth, orange);
                renderer->AddVertex(edge[1], kOutlineWidth, orange);
                renderer->CommitLineStrip();
            }
        }
    }
}
