#include "narration/SeatPlacement.h"

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include <array>

namespace {

constexpr uint8_t kSeatedChairCount = 10;
// A seated head above its chair's origin.
constexpr float kSeatedHeadHeight = 1.1f;
// The chair of each seat; seat 0 has none and chair 2 is never taken.
constexpr std::array<int, 10> kChairOfSeat = {-1, 8, 6, 9, 5, 7, 4, 0, 3, 1};
// The turn toward the presenter point, per unit of the direction's x:
// 3π/8 for the seats of one side, -9π/20 for the others.
constexpr float kNearSideTurn = 1.1780972f;
constexpr float kFarSideTurn = -1.4137167f;
constexpr unsigned kLastNearSideSeat = 4;
constexpr float kPi = 3.14159265358979f;

struct SeatPose {
    glm::vec3 head;
    glm::mat4 rotation;
};

SeatPose PoseOf(int slot, int localSlot, const ISeatingRoom& room)
{
    const int seat = slot > localSlot ? slot - 1 : slot;
    SeatPose pose;
    pose.head = seat < 0 ? glm::vec3(0.0f) : GetSeatHeadPosition(static_cast<unsigned>(seat), room);
    const glm::vec2 toPresenter = glm::vec2(GetPresenterPoint()) - glm::vec2(pose.head);
    const float c = toPresenter.x / glm::length(toPresenter);
    const float angle = seat <= static_cast<int>(kLastNearSideSeat) ? kPi + c * kNearSideTurn : c * kFarSideTurn;
    pose.rotation = glm::rotate(glm::mat4(1.0f), angle, glm::vec3(0.0f, 0.0f, 1.0f));
    return pose;
}

} // namespace

glm::vec3 GetPresenterPoint()
{
    return glm::vec3(0.0f, -0.9f, 1.3f);
}

glm::vec3 GetSeatHeadPosition(unsigned seat, const ISeatingRoom& room)
{
    if (room.GetChairCount() != kSeatedChairCount || seat < 1 || seat >= kChairOfSeat.size())
        return glm::vec3(0.0f);
    const std::vector<glm::mat4>& chairs = room.GetChairTransforms();
    const auto chair = static_cast<size_t>(kChairOfSeat[seat]);
    // A room whose list is shorter than its count has no seats.
    if (chairs.size() < kSeatedChairCount)
        return glm::vec3(0.0f);
    const glm::vec3 position(chairs[chair][3]);
    return position + glm::vec3(0.0f, 0.0f, kSeatedHeadHeight);
}

void PlaceAtSeat(glm::mat4& matrix, int slot, int localSlot, const ISeatingRoom& room)
{
    const SeatPose pose = PoseOf(slot, localSlot, room);
    glm::mat4 turned = pose.rotation * matrix;
    turned[3] = glm::vec4(pose.head, turned[3].w);
    matrix = turned;
}

void PlaceAtSeatRelative(glm::mat4& matrix, int slot, int localSlot, const ISeatingRoom& room)
{
    const SeatPose pose = PoseOf(slot, localSlot, room);
    matrix = glm::translate(glm::mat4(1.0f), pose.head) * pose.rotation * matrix;
}
