#include "app/vrscene/RoomManager.h"

#include <glm/gtc/matrix_transform.hpp>

#include <cmath>

namespace {

// Height of a seated user's head above the chair's origin.
constexpr float kSeatedHeadHeight = 1.2f;

} // namespace

void PlaceHandAtSeat(glm::mat4& hand, int slot, int localUserId, const RoomManager& room)
{
    const int seat = localUserId < slot ? slot - 1 : slot;
    const std::vector<glm::mat4>& chairs = room.GetChairTransforms();
    if (seat < 0 || seat >= static_cast<int>(chairs.size()))
        return;
    const glm::vec3 chair(chairs[static_cast<size_t>(seat)][3]);
    const glm::vec3 toPresenter = GetPresenterPoint() - chair;
    const float yaw = std::atan2(toPresenter.y, toPresenter.x);
    const glm::mat4 seatPose = glm::rotate(glm::translate(glm::mat4(1.0f), chair + glm::vec3(0.0f, 0.0f, kSeatedHeadHeight)),
                                           yaw, glm::vec3(0.0f, 0.0f, 1.0f));
    hand = seatPose * hand;
}
