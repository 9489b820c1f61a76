// Seat placement: in mirror mode every participant sees himself at the
// presenter point and the others on the chairs of the room, turned toward
// that point. These free functions compute the placements for the frame
// update and drawing, the other users' hands and tools and the positions of
// their voices. They read only the room's chairs (through ISeatingRoom,
// which the room implements) and keep no state.
//
// Seats: a user's slot counted without the local user picks a chair by a
// fixed table; only a room of exactly ten chairs has seats, and a room that
// says ten chairs but lists fewer transforms has none. A user without a
// seat is placed at the origin.
//
// Thread safety: free functions; as safe as the room they read.
#pragma once

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include <cstdint>
#include <vector>

// What seating needs of the room.
class ISeatingRoom {
public:
    virtual ~ISeatingRoom() = default;
    virtual uint8_t GetChairCount() const = 0;
    // In chair order; each chair's position is its fourth column.
    virtual const std::vector<glm::mat4>& GetChairTransforms() const = 0;
};

// The point the chairs face, where the presenter stands.
glm::vec3 GetPresenterPoint();

// The head position of a user on seat `seat` (1 to 9): 1.1 above the
// seat's chair; (0, 0, 0) for another seat or a room without seats.
glm::vec3 GetSeatHeadPosition(unsigned seat, const ISeatingRoom& room);

// Turns `matrix` about z toward the presenter point from user `slot`'s seat
// (the local user, in `localSlot`, takes none) and replaces its translation
// by the seat's head position; the fourth column's w stays.
void PlaceAtSeat(glm::mat4& matrix, int slot, int localSlot, const ISeatingRoom& room);

// The same turn, then the whole matrix moved by the seat's head position:
// a matrix relative to the user's head (a hand, a tool) lands at his seat.
void PlaceAtSeatRelative(glm::mat4& matrix, int slot, int localSlot, const ISeatingRoom& room);
