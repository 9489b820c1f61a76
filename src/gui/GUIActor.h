// GUIActor: a small behaviour object of one GUI element. Every frame, after
// the element's anchors have placed it, the element hands its actor the half
// size and centre it computed; the actor may change them for this frame only
// (the next update starts again from the anchors, so nothing accumulates).
//
// The actor classes are registered by name in the loader's registry when the
// library is loaded ("SlidingButton", "HighlightGrowButton" and, spelled as
// the layouts have always spelled it, "VRSelectorButtom"); a layout names one
// in an element's "actor" attribute. An element naming none, or an unknown
// one, gets DefaultGUIActor, which does nothing.
//
// Ownership: each element owns its own actor (never shared); the registry
// owns its prototypes until the library is unloaded.
//
// Thread safety: application thread only; registration runs during the
// library's static initialisation.
#pragma once

#include <glm/vec2.hpp>

#include <memory>

namespace SB {
class RenderProxy;
}

class GUIActor {
public:
    virtual ~GUIActor() = default;

    // `halfSize` and `centre` are the element's rectangle for this frame,
    // which the actor may change. `hovered` is true while pointer 0 or 1 is
    // over the element, `pressed` the element's pressed flag.
    virtual void Update(float seconds, SB::RenderProxy* proxy, glm::vec2& halfSize, glm::vec2& centre, bool hovered,
                        bool pressed) = 0;
    // A new actor of the same class, enabled whatever this one is.
    virtual std::unique_ptr<GUIActor> Clone() const = 0;
    virtual void SetEnabled(bool enabled) { m_enabled = enabled; }
    virtual bool IsEnabled() const { return m_enabled; }

protected:
    GUIActor() = default;
    GUIActor(const GUIActor&) = delete;
    GUIActor& operator=(const GUIActor&) = delete;

private:
    bool m_enabled = true;
};

// Does nothing; what every element gets when it names no registered actor.
class DefaultGUIActor : public GUIActor {
public:
    void Update(float seconds, SB::RenderProxy* proxy, glm::vec2& halfSize, glm::vec2& centre, bool hovered,
                bool pressed) override;
    std::unique_ptr<GUIActor> Clone() const override;
};

// While hovered, the element slides right by 15 % of its width.
class SlidingButton : public GUIActor {
public:
    void Update(float seconds, SB::RenderProxy* proxy, glm::vec2& halfSize, glm::vec2& centre, bool hovered,
                bool pressed) override;
    std::unique_ptr<GUIActor> Clone() const override { return std::make_unique<SlidingButton>(); }
};

// While hovered, the element grows by 3 % about its centre.
class HighlightGrowButton : public GUIActor {
public:
    void Update(float seconds, SB::RenderProxy* proxy, glm::vec2& halfSize, glm::vec2& centre, bool hovered,
                bool pressed) override;
    std::unique_ptr<GUIActor> Clone() const override { return std::make_unique<HighlightGrowButton>(); }
};

// Logs "Registered GUI actor <name> class" and stores `prototype` under
// `name` in the loader's registry, replacing an earlier one of that name.
void RegisterGUIActor(const char* name, std::unique_ptr<GUIActor> prototype);
