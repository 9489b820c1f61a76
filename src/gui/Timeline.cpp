/*
 * Picks a spacing for the time axis from duration, width and zoom, and replaces the tick children
 * when that spacing changes. The three setters store their value and call BuildTickMarks, which
 * gets a step from ComputeTickRule and compares it with the step last built. Ticks are placed
 * relative to the duration, so a new width or zoom with the same step needs no rebuild. Old ticks
 * are found by the tag in their names, which AddTickMark must therefore keep.
 */
#include "gui/Timeline.h"

#include "gui/GUIRendering.h"
#include "gui/Label.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr const char* kTickProgram = "Sprite";
const glm::vec4 kTickColour(49.0f / 255.0f, 100.0f / 255.0f, 121.0f / 255.0f, 1.0f);
constexpr int kTickLabelStyle = 4;
// Past this density every interval is one second already; the bound keeps
// the conversion to int defined for any width.
constexpr float kMaxDensity = 1000.0f;

} // namespace

std::unique_ptr<GUIElement> Timeline::Clone() const
{
    return std::unique_ptr<GUIElement>(new Timeline(*this));
}

void Timeline::SetDurationMs(int milliseconds)
{
    // Compared before the store. A new duration forces the rebuild because it moves the ticks even
    // when the step stays the same.
    const bool changed = milliseconds != m_durationMs;
    m_durationMs = milliseconds;
    BuildTickMarks(changed);
}

void Timeline::SetWidth(float width)
{
    m_width = width;
    BuildTickMarks(false);
}

void Timeline::SetZoom(float zoom)
{
    m_zoom = zoom;
    BuildTickMarks(false);
    for (LayoutAnchor& anchor : m_anchors) {
        if (anchor.type == kAnchorWidth) {
            anchor.value = zoom * m_width;
            break;
        }
    }
}

Timeline::TickRule Timeline::ComputeTickRule(int durationMs, float width, float zoom)
{
    TickRule rule;
    // Single precision throughout: the density truncates to an int, and the
    // spacing depends on which side of an integer it falls.
    const float seconds = static_cast<float>(durationMs) * 0.001f;
    rule.seconds = static_cast<int>(seconds);
    // No duration, no density: the division would give infinity.
    float density = seconds > 0.0f ? width / seconds * zoom : 0.0f;
    if (!(density < kMaxDensity)) // NaN included
        density = kMaxDensity;
    const int p = static_cast<int>(density);
    // The wanted seconds between ticks shrink by 5% for each unit of density: 30 at density 0, 18
    // at 10, and 1 from 67 on.
    int wanted = static_cast<int>(std::ceil(30.0 * std::pow(0.95, p)));
    if (wanted == 0)
        wanted = 1;
    // The number of intervals. For 100 s and a wanted 18 it is 5, so the step is 20 and the ticks
    // fall at 20, 40, 60 and 80.
    int q = rule.seconds / wanted;
    if (q == 0)
        q = 1;
    // At least 1 even for a duration under a second, because the loop in BuildTickMarks advances
    // by it.
    rule.step = std::max(rule.seconds / q, 1);
    const int remainder = rule.seconds % q;
    // A remainder is shared between both ends. 103 s in 5 intervals has step 20 and remainder 3,
    // so the first tick is at 12 and the last at 92, 11 s before the end.
    rule.first = remainder == 0 ? rule.step : (remainder + rule.step + 1) / 2;
    return rule;
}

void Timeline::BuildTickMarks(bool force)
{
    if (m_width < 0.0f || m_durationMs < 0 || m_zoom < 0.0f)
        return;
    const TickRule rule = ComputeTickRule(m_durationMs, m_width, m_zoom);
    // The stored step starts at 0 and a rule's step is at least 1, so the first build is not
    // skipped.
    if (rule.step == m_tickStep && !force)
        return;

    m_tickMarksChanged = true;
    m_children.erase(std::remove_if(m_children.begin(), m_children.end(),
                                    [](const std::unique_ptr<GUIElement>& child) {
                                        return child->GetName().find(kTickMarkTag) != std::string::npos;
                                    }),
                     m_children.end());
    m_tickStep = rule.step;
    for (int second = rule.first; second < rule.seconds; second += rule.step)
        AddTickMark(second);
}

void Timeline::AddTickMark(int second)
{
    const std::string name = GetName() + "_tickMark_" + std::to_string(second);

    SB::RenderProxy proxy = MakeGUISpriteProxy();
    proxy.SetMaterial(MakeGUIMaterial(kTickProgram, name + "_material"));
    proxy.SetColor(kTickColour);
    auto tick = std::make_unique<GUIElement>();
    tick->SetNameAndActor(name, nullptr);
    tick->SetRenderProxy(proxy);
    tick->AddLayoutAnchor(kAnchorWidth, kUnitPt, 5.0f);
    tick->AddLayoutAnchor(kAnchorHeight, kUnitPt, 80.0f);
    tick->AddLayoutAnchor(kAnchorTop, kUnitPt, -35.0f);
    // The second's share of the duration in hundredths: 20 s of 100000 ms gives 20. The duration
    // cannot be 0 here, as ticks lie below its whole seconds.
    tick->AddLayoutAnchor(kAnchorLeft, kUnitRel, 100000.0f / static_cast<float>(m_durationMs) * second);

    auto label = std::make_unique<Label>();
    label->SetNameAndActor(name + "_label", nullptr);
    char text[16];
    std::snprintf(text, sizeof(text), " %d ", second);
    label->m_text = text;
    label->m_style = kTickLabelStyle;
    label->m_alignment = Label::kBottom;
    label->AddLayoutAnchor(kAnchorLeft, kUnitPt, -20.0f);
    label->AddLayoutAnchor(kAnchorTop, kUnitPt, -15.0f);
    label->AddLayoutAnchor(kAnchorWidth, kUnitAbs, 0.0f);
    label->AddLayoutAnchor(kAnchorHeight, kUnitAbs, 0.0f);

    // The label belongs to its tick, so erasing the tick removes both.
    tick->AddChild(std::move(label));
    AddChild(std::move(tick));
}
