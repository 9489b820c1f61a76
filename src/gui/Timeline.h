// Timeline: a horizontal time axis for a duration. It builds its own tick
// marks (small sprites, each with a label of its second) at a spacing that
// adapts to its on-screen width and zoom, and builds them again only when
// the spacing changes or the duration does. Its owner's markers, children
// whose names do not contain "tickMark", are never touched.
//
// A tick mark is named <timeline name>_tickMark_<second>, its material
// <tick name>_material and its label <tick name>_label.
//
// Like the pointer widgets it is an event receiver of the GUI pointer
// events, but it handles none and Attach does not subscribe it.
//
// Ownership and thread safety: those of GUIElement; building tick marks
// needs the GL context (their sprites are uploaded).
#pragma once

#include "gui/GUIElement.h"

#include "foundation/BasicEvents.h"
#include "foundation/EventManager.h"

class Timeline : public GUIElement,
                 public SB::EventReceiver<SB::BasicEvents::GUICursorMoveEvent>,
                 public SB::EventReceiver<SB::BasicEvents::GUICursorButtonEvent> {
public:
    static constexpr const char* kTickMarkTag = "tickMark";

    Timeline() = default;

    std::unique_ptr<GUIElement> Clone() const override;
    void EventReceiver_OnEvent(const SB::BasicEvents::GUICursorMoveEvent&) override {}
    void EventReceiver_OnEvent(SB::BasicEvents::GUICursorButtonEvent&) override {}

    // Rebuilds the tick marks, always when the duration changed.
    void SetDurationMs(int milliseconds);
    int GetDurationMs() const { return m_durationMs; }
    // Rebuilds the tick marks when their step changes.
    void SetWidth(float width);
    float GetWidth() const { return m_width; }
    // Rebuilds the tick marks when their step changes, then sets the first
    // width anchor to zoom * width.
    void SetZoom(float zoom);
    float GetZoom() const { return m_zoom; }
    // Set by every rebuild; the owner clears it after refreshing what it
    // placed on the timeline.
    bool GetTickMarksChanged() const { return m_tickMarksChanged; }
    void SetTickMarksChanged(bool changed) { m_tickMarksChanged = changed; }
    int GetTickStep() const { return m_tickStep; }

    // Removes the tick marks and builds them anew when the step changed or
    // `force` is set. A duration of 0 gives none.
    void BuildTickMarks(bool force);

    // The step and first tick (whole seconds) for a duration, width and
    // zoom; step 0 when the duration is too short for any tick.
    struct TickRule {
        int seconds = 0; // the duration in whole seconds; ticks lie below it
        int step = 0;
        int first = 0;
    };
    static TickRule ComputeTickRule(int durationMs, float width, float zoom);

protected:
    Timeline(const Timeline&) = default;

private:
    void AddTickMark(int second);

    int m_durationMs = 0;
    int m_tickStep = 0;
    // Until a width is set (a layout without a width anchor) the ticks take
    // the widest spacing, 30 s.
    float m_width = 0.0f;
    float m_zoom = 1.0f;
    bool m_tickMarksChanged = false;
};
