// Seat placement: the seat-to-chair table, the rooms without seats, and the
// two placements' turn toward the presenter point.
#include "narration/SeatPlacement.h"

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/constants.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace SeatPlacementTesting {

class FakeRoom : public ISeatingRoom {
public:
    // `count` reported, `listed` chairs listed; chair c stands at (c, 10 + c, 0.5).
    FakeRoom(uint8_t count, size_t listed) : m_count(count)
    {
        for (size_t c = 0; c < listed; ++c)
            m_chairs.push_back(glm::translate(glm::mat4(1.0f), ChairAt(static_cast<int>(c))));
    }
    static glm::vec3 ChairAt(int c) { return glm::vec3(float(c), 10.0f + float(c), 0.5f); }
    uint8_t GetChairCount() const override { return m_count; }
    const std::vector<glm::mat4>& GetChairTransforms() const override { return m_chairs; }

private:
    uint8_t m_count;
    std::vector<glm::mat4> m_chairs;
};

bool Near(const glm::vec3& a, const glm::vec3& b)
{
    return glm::length(a - b) < 1e-5f;
}

TEST(SeatPlacementTest, EachSeatTakesItsChairAndOtherRoomsHaveNoSeats)
{
    const FakeRoom room(10, 10);
    const int chairOfSeat[] = {-1, 8, 6, 9, 5, 7, 4, 0, 3, 1, -1, -1};
    for (unsigned seat = 0; seat < std::size(chairOfSeat); ++seat) {
        SCOPED_TRACE(seat);
        const int chair = chairOfSeat[seat];
        const glm::vec3 expected = chair < 0 ? glm::vec3(0.0f) : FakeRoom::ChairAt(chair) + glm::vec3(0, 0, 1.1f);
        EXPECT_TRUE(Near(GetSeatHeadPosition(seat, room), expected));
    }
    const struct {
        uint8_t count;
        size_t listed;
    } seatless[] = {{9, 10}, {11, 11}, {0, 0}, {12, 12}, {10, 9}, {10, 0}};
    for (const auto& row : seatless) {
        SCOPED_TRACE(int(row.count));
        SCOPED_TRACE(row.listed);
        const FakeRoom other(row.count, row.listed);
        for (unsigned seat = 0; seat < 10; ++seat)
            EXPECT_TRUE(Near(GetSeatHeadPosition(seat, other), glm::vec3(0.0f))) << seat;
    }
}

// The angle of a seat at head position p, as the turn toward the
// presenter point.
float AngleAt(const glm::vec3& p, unsigned seat)
{
    const glm::vec2 d = glm::vec2(GetPresenterPoint()) - glm::vec2(p);
    const float c = d.x / glm::length(d);
    return seat <= 4 ? glm::pi<float>() + c * 3.0f * glm::pi<float>() / 8.0f : c * (-9.0f * glm::pi<float>() / 20.0f);
}

TEST(SeatPlacementTest, TheLocalUserTakesNoSeatAndBothPlacementsTurnTowardThePresenter)
{
    const FakeRoom room(10, 10);
    // A matrix with a turn, a translation and a w of its own.
    glm::mat4 pose = glm::rotate(glm::mat4(1.0f), 0.3f, glm::vec3(1, 0, 0));
    pose[3] = glm::vec4(0.2f, -0.4f, 0.6f, 0.75f);
    const struct {
        int slot;
        int local;
        unsigned seat;
        int chair; // -1: none
    } rows[] = {
        {3, 2, 2, 6}, {1, 2, 1, 8}, {5, 0, 4, 5}, {6, 0, 5, 7}, {10, 0, 9, 1}, {0, 2, 0, -1}, {11, 0, 10, -1},
        {1, -1, 0, -1}, // no slot of our own yet: slot 1 is seat 0
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.slot);
        SCOPED_TRACE(row.local);
        const glm::vec3 head = row.chair < 0 ? glm::vec3(0.0f) : FakeRoom::ChairAt(row.chair) + glm::vec3(0, 0, 1.1f);
        const glm::mat4 turn = glm::rotate(glm::mat4(1.0f), AngleAt(head, row.seat), glm::vec3(0, 0, 1));

        glm::mat4 seated = pose;
        PlaceAtSeat(seated, row.slot, row.local, room);
        const glm::mat4 turned = turn * pose;
        for (int column = 0; column < 3; ++column)
            EXPECT_TRUE(Near(glm::vec3(seated[column]), glm::vec3(turned[column]))) << column;
        EXPECT_TRUE(Near(glm::vec3(seated[3]), head));
        EXPECT_FLOAT_EQ(seated[3].w, turned[3].w) << "the fourth column's w stays";

        glm::mat4 relative = pose;
        PlaceAtSeatRelative(relative, row.slot, row.local, room);
        const glm::mat4 expected = glm::translate(glm::mat4(1.0f), head) * turned;
        for (int column = 0; column < 4; ++column)
            EXPECT_LT(glm::length(relative[column] - expected[column]), 1e-5f) << column;
    }
}

TEST(SeatPlacementTest, WithoutSeatsEveryUserStandsAtTheOriginTurnedByTheOriginsAngle)
{
    const FakeRoom room(8, 8);
    // From the origin the presenter point is straight along -y: c = 0, so
    // seats up to 4 turn by π and the others not at all.
    for (const auto& [slot, angle] : {std::pair<int, float>{1, glm::pi<float>()}, {7, 0.0f}}) {
        SCOPED_TRACE(slot);
        glm::mat4 pose(1.0f);
        pose[3] = glm::vec4(3.0f, 4.0f, 5.0f, 1.0f);
        PlaceAtSeat(pose, slot, 0, room);
        EXPECT_TRUE(Near(glm::vec3(pose[3]), glm::vec3(0.0f)));
        EXPECT_TRUE(Near(glm::vec3(pose[0]), glm::vec3(std::cos(angle), std::sin(angle), 0.0f)));
    }
}

} // namespace SeatPlacementTesting
