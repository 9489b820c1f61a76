#include "app/vrscene/ImageArc.h"

#include "app/core/Core.h"
#include "app/vrscene/ImagePanel.h"
#include "app/vrscene/ImageRender.h"

#include "narration/SlidePreview.h"

#include "foundation/InteractiveObject.h"

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <cmath>

namespace {

const std::vector<float> kArcStartAngles{130.0f, 110.0f, 90.0f, 70.0f, 50.0f};
// The snapped layout at the start of the list: 110 for the first of five
// slots, 20 degrees apart.
constexpr float kArcSnapFirstAngle = 110.0f;
constexpr float kArcSlotSpacing = 20.0f;
// How far behind the centre the arc's base lies, and how high above it.
constexpr float kArcBaseBehind = 0.6f;
constexpr float kArcSlideLift = 0.1f;
constexpr float kArcSceneLift = 0.3f;
// Horizontal directions shorter than this have none.
constexpr float kArcTinyHorizontal = 1e-5f;
constexpr float kArcDegreesPerRadian = 57.29577951f;

// The unit direction from `from` to `to` seen from above; false when `to`
// lies (nearly) straight above or below `from`.
bool ArcHorizontalDirection(const glm::vec3& from, const glm::vec3& to, glm::vec2& direction)
{
    const glm::vec2 flat(to.x - from.x, to.y - from.y);
    const float length = glm::length(flat);
    if (!(length > kArcTinyHorizontal))
        return false;
    direction = flat / length;
    return true;
}

} // namespace

ImageArc::ImageArc(Core* core) : m_core(core), m_slotAngles(kArcStartAngles) {}

void ImageArc::ResetSlots()
{
    m_slotAngles = kArcStartAngles;
}

int ImageArc::GetFirstIndex(int type) const
{
    const auto found = m_firstIndex.find(type);
    return found == m_firstIndex.end() ? 0 : found->second;
}

void ImageArc::BeginDrag(const glm::vec3& start)
{
    m_dragStart = start;
    m_dragTotal = 0.0f;
}

float ImageArc::DragStep(const glm::vec3& base) const
{
    const glm::vec3& hand = m_dragHand == 1 ? m_rightHand : m_leftHand;
    glm::vec2 u;
    glm::vec2 v;
    // A hand straight above the base has no direction to measure from.
    if (!ArcHorizontalDirection(base, m_dragStart, u) || !ArcHorizontalDirection(base, hand, v))
        return 0.0f;
    return TurnDegrees(u, v);
}

float ImageArc::TurnDegrees(const glm::vec2& u, const glm::vec2& v)
{
    const float sine = std::clamp(u.x * v.y - v.x * u.y, -1.0f, 1.0f);
    const float turn = std::asin(sine) * kArcDegreesPerRadian;
    return std::isfinite(turn) ? turn : 0.0f;
}

void ImageArc::Update(float dt)
{
    (void)dt;
    ImageRender* images = m_core ? m_core->GetImageRender() : nullptr;
    if (!images)
        return;
    const ImageRender::Panels panels = images->GetImages(false);
    const int count = static_cast<int>(panels.size());
    if (!m_visible || count == 0 || m_slotCount <= 0) {
        images->SetTypeVisible(ImagePanel::kHideAll, true);
        ResetSlots();
        return;
    }

    const int key = images->GetActiveType();
    if (count < m_slotCount)
        m_slotCount = count;
    // A slot count beyond the angles kept is held to them.
    if (m_slotAngles.size() != kArcStartAngles.size())
        ResetSlots();
    const int n = std::min(m_slotCount, static_cast<int>(m_slotAngles.size()));
    // The first index is remembered per type while panels come and go: one
    // that would leave slots past the last panel is brought back.
    int first = std::max(0, GetFirstIndex(key));
    if (first + n > count)
        first = std::max(0, count - n);
    const auto show = [&panels](int index, bool visible) { panels[static_cast<size_t>(index)]->SetVisible(visible); };

    // Only the window of panels on the arc shows.
    for (int i = 0; i < count; ++i)
        if (i < first || i >= first + n)
            show(i, false);

    const auto at = [this](int slot) -> float& { return m_slotAngles[static_cast<size_t>(slot)]; };
    if (at(0) > kForwardAngle && first != count - n) {
        show(first, false);
        ++first;
        show(first + n - 1, true);
        m_slotAngles.erase(m_slotAngles.begin());
        m_slotAngles.insert(m_slotAngles.begin() + (n - 1), kEnterAngle);
    } else if (at(0) < kBackAngle && first != 0) {
        --first;
        show(first + n, false);
        show(first, true);
        m_slotAngles.erase(m_slotAngles.begin() + (n - 1));
        m_slotAngles.insert(m_slotAngles.begin(), kForwardAngle);
    } else if (at(0) > kForwardAngle) {
        // At the end the first slot sticks; the others keep their spacing.
        const float back = at(0) - kForwardAngle;
        for (int j = 0; j < n; ++j)
            at(j) -= back;
    } else if (at(n - 1) < kLastSlotLimit) {
        for (int j = 0; j < n; ++j)
            at(j) = kArcSnapFirstAngle + kArcSlotSpacing * static_cast<float>(n - 5) - kArcSlotSpacing * static_cast<float>(j);
    }

    const bool slides = dynamic_cast<SlidePreview*>(m_core->GetPreview()) != nullptr;
    const glm::vec3 x(m_frame[0]);
    const glm::vec3 y(m_frame[1]);
    const glm::vec3 z(m_frame[2]);
    const glm::vec3 t(m_frame[3]);
    const glm::vec3 base = m_centre + t - kArcBaseBehind * y + (slides ? kArcSlideLift : kArcSceneLift) * z;
    glm::mat4 orientation = m_frame;
    orientation[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
    if (slides)
        orientation[2] = -orientation[2];

    const int end = std::min(count, first + n);
    for (int i = first; i < end; ++i) {
        ImagePanel& panel = *panels[static_cast<size_t>(i)];
        // The window shows again when the arc does.
        panel.SetVisible(true);
        const std::shared_ptr<InteractiveBox>& handle = panel.GetHandle();
        const bool held = handle && handle->m_activated;
        if (held) {
            const float step = DragStep(base);
            for (int j = 0; j < n; ++j)
                at(j) += step;
            m_dragTotal += step;
            panel.SetTapped(std::fabs(m_dragTotal) < kTapAngle);
            m_dragStart = m_dragHand == 1 ? m_rightHand : m_leftHand;
        }
        const float alpha = at(i - first);
        const float radians = alpha / kArcDegreesPerRadian;
        const glm::vec3 position = base + m_radius * (std::cos(radians) * x + std::sin(radians) * y);
        const glm::mat4 transform =
            glm::rotate(orientation, (alpha - 90.0f) / kArcDegreesPerRadian, glm::vec3(0.0f, 0.0f, 1.0f));
        panel.SetPosition(position);
        panel.SetTransform(transform);
        if (held) {
            glm::mat4 rotation = transform;
            rotation[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
            handle->SetTransform(position, rotation);
        }
    }
    m_firstIndex[key] = first;
}
