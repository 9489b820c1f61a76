#include "gui/GUIActor.h"

#include "gui/GUILoader.h"

#include "foundation/Log.h"

namespace {

constexpr float kSlideFraction = 0.3f; // of the half width: 15 % of the width
constexpr float kGrowFactor = 1.03f;

// The load-time registrations, in the order every start logs them. The
// loader is created on first use, so it exists whatever the order in which
// the library's units are initialised.
struct GUIActorRegistrations {
    GUIActorRegistrations()
    {
        RegisterGUIActor("SlidingButton", std::make_unique<SlidingButton>());
        RegisterGUIActor("HighlightGrowButton", std::make_unique<HighlightGrowButton>());
        // The layouts' spelling; it behaves exactly as "HighlightGrowButton".
        RegisterGUIActor("VRSelectorButtom", std::make_unique<HighlightGrowButton>());
    }
};
const GUIActorRegistrations s_registrations;

} // namespace

// Out of line, so that every user of the default actor links this unit and
// with it the load-time registrations.
void DefaultGUIActor::Update(float, SB::RenderProxy*, glm::vec2&, glm::vec2&, bool, bool) {}

std::unique_ptr<GUIActor> DefaultGUIActor::Clone() const
{
    return std::make_unique<DefaultGUIActor>();
}

void SlidingButton::Update(float, SB::RenderProxy*, glm::vec2& halfSize, glm::vec2& centre, bool hovered, bool)
{
    if (hovered && IsEnabled())
        centre.x += halfSize.x * kSlideFraction;
}

void HighlightGrowButton::Update(float, SB::RenderProxy*, glm::vec2& halfSize, glm::vec2&, bool hovered, bool)
{
    if (hovered && IsEnabled())
        halfSize *= kGrowFactor;
}

void RegisterGUIActor(const char* name, std::unique_ptr<GUIActor> prototype)
{
    Print(LOG_INFO, "Registered GUI actor %s class", name);
    GUILoader::GetInstance().RegisterActor(name, std::move(prototype));
}
