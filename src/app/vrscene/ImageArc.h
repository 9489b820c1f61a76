// ImageArc: lays up to five panels of the image render's active type out
// on an arc in front of the podium and lets the user scroll through them by
// grabbing a panel and swinging the controller around the arc. Each slot
// has an angle in degrees about the podium frame's Z axis (90 straight
// ahead); the slots start at 130, 110, 90, 70, 50. Dragging the first slot
// past 150 scrolls forward one panel (a new one enters at 50), dragging it
// back under 130 scrolls back one (the previous one enters at 150); at the
// end of the list the first slot sticks at 150, and at the start the arc
// snaps back to 110, 90, 70, 50, 30 once the last slot falls under 30. The
// index of the first panel shown is remembered per type, across hiding and
// showing. A drag that stays under 5 degrees in total leaves the held
// panel's tap flag set (the preview then treats the release as a tap).
//
// The hands come from the tool chain every frame; a trigger press gives the
// dragging hand and where the drag starts. The drag is incremental: each
// frame turns the slots by the angle between the start and the hand, seen
// from above the arc's base, and the hand becomes the new start.
//
// Ownership: the application core owns the one arc (a null core gives an
// arc that keeps its fields only). Thread safety: application thread only.
#pragma once

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include <map>
#include <vector>

class Core;

class ImageArc {
public:
    static constexpr float kRadius = 0.6f;
    static constexpr int kSlotCount = 5;
    // Past these the first slot scrolls forward or back.
    static constexpr float kForwardAngle = 150.0f;
    static constexpr float kBackAngle = 130.0f;
    // The angle a new panel enters at the end of the arc.
    static constexpr float kEnterAngle = 50.0f;
    // Under this the last slot snaps the arc back at the start of the list.
    static constexpr float kLastSlotLimit = 30.0f;
    // A drag shorter than this in total is a tap.
    static constexpr float kTapAngle = 5.0f;

    explicit ImageArc(Core* core = nullptr);

    void SetVisible(bool visible) { m_visible = visible; }
    bool GetVisible() const { return m_visible; }
    void SetSlotCount(int count) { m_slotCount = count; }
    int GetSlotCount() const { return m_slotCount; }
    void SetCentre(const glm::vec3& centre) { m_centre = centre; }
    // The podium frame: X right, Y facing, Z up, translation T.
    void SetFrame(const glm::mat4& frame) { m_frame = frame; }
    void SetRadius(float radius) { m_radius = radius; }
    // The angles back to 130, 110, 90, 70, 50.
    void ResetSlots();
    const std::vector<float>& GetSlotAngles() const { return m_slotAngles; }
    // The index of the first panel shown for `type` (0 when none is kept).
    int GetFirstIndex(int type) const;
    void SetFirstIndex(int type, int index) { m_firstIndex[type] = index; }

    // World positions, written every frame by the tool chain.
    void SetLeftHandPosition(const glm::vec3& position) { m_leftHand = position; }
    void SetRightHandPosition(const glm::vec3& position) { m_rightHand = position; }
    const glm::vec3& GetLeftHandPosition() const { return m_leftHand; }
    const glm::vec3& GetRightHandPosition() const { return m_rightHand; }
    // On a trigger press: the hand, then where the drag starts (the
    // controller's world position; the drag's total goes back to 0).
    void SetDragHand(bool right) { m_dragHand = right ? 1 : 0; }
    bool GetDragHand() const { return m_dragHand == 1; }
    void BeginDrag(const glm::vec3& start);
    const glm::vec3& GetDragStart() const { return m_dragStart; }
    float GetDragTotal() const { return m_dragTotal; }

    // Once per frame, after the podium: shows the window of panels of the
    // active type, scrolls, turns the slots by a drag of a held panel and
    // places the panels (hides every panel but the camera feed while hidden
    // or empty).
    void Update(float dt);

    // The turn in degrees from the unit direction u to the unit direction v
    // seen from above: asin of their cross product, held to [-1, 1] (rounding
    // can put it just past).
    static float TurnDegrees(const glm::vec2& u, const glm::vec2& v);

private:
    // The turn in degrees of one frame's drag about the arc's base: 0 where
    // the start or the hand lies straight above or below it.
    float DragStep(const glm::vec3& base) const;

    Core* m_core;
    float m_radius = kRadius;
    std::map<int, int> m_firstIndex{{0, 0}, {1, 0}};
    int m_slotCount = kSlotCount;
    bool m_visible = false;
    std::vector<float> m_slotAngles;
    glm::vec3 m_centre{0.0f};
    glm::mat4 m_frame{1.0f};
    glm::vec3 m_dragStart{0.0f};
    glm::vec3 m_rightHand{0.0f};
    glm::vec3 m_leftHand{0.0f};
    int m_dragHand = 1;
    float m_dragTotal = 0.0f;
};
