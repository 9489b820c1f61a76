// RemoteController: a hand of another user of a shared session, as the menu
// machine places it from the world state each frame so that the remote menu
// display can show that user's pointer. The least the machine needs until
// the tracked-controller classes exist: a name, a hand, a pose and the
// button states; to be replaced by the tracked controller, not wrapped.
//
// Ownership: shared between the menu machine and the display it is given to.
//
// Thread safety: application thread only.
#pragma once

#include <glm/mat4x4.hpp>

#include <array>
#include <string>

struct RemoteController {
    // Button ids as the controllers number them: menu 0, grip 2, touchpad 3,
    // trigger 4, every other button 5.
    static constexpr int kButtonCount = 6;

    RemoteController(std::string controllerName, bool isRightHand)
        : name(std::move(controllerName)), rightHand(isRightHand)
    {
    }

    std::string name;
    bool rightHand = false;
    // Tracking space.
    glm::mat4 pose{1.0f};
    // Bit value 1 touched, 2 pressed.
    std::array<int, kButtonCount> buttons{};
};
