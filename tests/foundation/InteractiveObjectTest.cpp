// Pickable objects and the object scene: the hit tests, the nearest-object
// rule with its priorities, the hover bookkeeping, the transforms and the
// per-frame drop of objects only the scene holds.
#include "foundation/InteractiveObject.h"
#include "foundation/ObjectScene.h"

#include "support/AssertCapture.h"

#include <glm/gtc/matrix_transform.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

std::shared_ptr<InteractivePoint> PointAt(const glm::vec3& position, int priority = 0)
{
    auto point = std::make_shared<InteractivePoint>();
    point->SetTransform(position, glm::mat4(1.0f));
    point->m_priority = priority;
    return point;
}

std::shared_ptr<InteractiveBox> UnitBox()
{
    auto box = std::make_shared<InteractiveBox>();
    box->SetSize(glm::vec3(1.0f));
    return box;
}

struct HitCase {
    const char* name;
    glm::vec3 query;
    float radius;
    bool hit;
};

}  // namespace

TEST(InteractiveObjectTest, PointHitsWithinBothRadiiAndOnlyWhenEnabled)
{
    // Own radius 0.1 plus query radius 0.2: the boundary 0.3 is outside.
    constexpr HitCase kCases[] = {
        {"inside", {0.29f, 0.0f, 0.0f}, 0.2f, true},
        {"on the boundary", {0.3f, 0.0f, 0.0f}, 0.2f, false},
        {"own radius only", {0.0f, 0.09f, 0.0f}, 0.0f, true},
        {"beyond own radius", {0.0f, 0.0f, 0.11f}, 0.0f, false},
    };
    const auto point = PointAt(glm::vec3(0.0f));
    for (const HitCase& c : kCases)
        EXPECT_EQ(point->Hit(c.query, c.radius), c.hit) << c.name;
    point->m_enabled = false;
    EXPECT_FALSE(point->Hit(glm::vec3(0.0f), 1.0f));
}

TEST(InteractiveObjectTest, BoxHitsWithinToleranceOfItsFaces)
{
    // The box spans 0 to size from its position, so (0.5, 0.5, 0.5) is its
    // centre; 0.05 of slack outside each face.
    constexpr HitCase kCases[] = {
        {"centre", {0.5f, 0.5f, 0.5f}, 0.0f, true},
        {"just outside the face", {1.04f, 0.5f, 0.5f}, 0.0f, true},
        {"beyond the slack", {1.06f, 0.5f, 0.5f}, 0.0f, false},
        {"beyond the slack, reached by the radius", {1.06f, 0.5f, 0.5f}, 0.02f, true},
        {"below the origin corner", {0.5f, -0.04f, 0.5f}, 0.0f, true},
        {"diagonal off the corner", {1.04f, 1.04f, 1.04f}, 0.0f, false},
    };
    const auto box = UnitBox();
    for (const HitCase& c : kCases)
        EXPECT_EQ(box->Hit(c.query, c.radius), c.hit) << c.name;

    // Turned a quarter about z and doubled, the box spans x from -2 to 0.
    box->SetMatrix(glm::rotate(glm::mat4(1.0f), glm::radians(90.0f), glm::vec3(0, 0, 1)) *
                   glm::scale(glm::mat4(1.0f), glm::vec3(2.0f)));
    EXPECT_TRUE(box->Hit(glm::vec3(-1.9f, 1.0f, 1.0f), 0.0f));
    EXPECT_FALSE(box->Hit(glm::vec3(1.0f, 1.0f, 1.0f), 0.0f));
}

TEST(InteractiveObjectTest, BoxMatrixSplitsIntoScaleAndPureRotation)
{
    const glm::mat4 rotation = glm::rotate(glm::mat4(1.0f), 0.7f, glm::normalize(glm::vec3(1, 2, 3)));
    const glm::mat4 matrix =
        glm::translate(glm::mat4(1.0f), glm::vec3(1, -2, 3)) * rotation * glm::scale(glm::mat4(1.0f), glm::vec3(2.0f));
    InteractiveBox box;
    box.SetMatrix(matrix);
    EXPECT_NEAR(box.GetScale(), 2.0f, 1e-5f);
    EXPECT_EQ(box.GetPosition(), glm::vec3(1, -2, 3));
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) {
            EXPECT_NEAR(box.GetRotation()[c][r], rotation[c][r], 1e-5f);
            EXPECT_NEAR(box.GetMatrix()[c][r], matrix[c][r], 1e-5f);
        }

    // A point keeps the columns as they are.
    InteractivePoint point;
    point.SetMatrix(matrix);
    EXPECT_EQ(point.GetMatrix(), matrix);
    EXPECT_FALSE(point.IsScalable());
    EXPECT_TRUE(point.IsMovable());
    EXPECT_FALSE(InteractiveButton().IsMovable());
    EXPECT_TRUE(box.IsScalable());
}

TEST(InteractiveObjectTest, TransformWithoutUnitCornerAssertsAndIsStoredAnyway)
{
    LumivoxTest::ThreadSafeAssertCapture asserts;
    InteractivePoint point;
    glm::mat4 rotation(1.0f);
    rotation[3][3] = 2.0f;
    point.SetTransform(glm::vec3(1, 2, 3), rotation);
    EXPECT_TRUE(asserts.Contains("RotationMatrix[3].w is not equal to 1.0")) << asserts.All();
    EXPECT_EQ(point.GetRotation(), rotation);
    EXPECT_EQ(point.GetPosition(), glm::vec3(1, 2, 3));
}

TEST(InteractiveObjectTest, HoverCallsEachCallbackOncePerChangeAndKeepsHandsApart)
{
    InteractivePoint point;
    std::vector<std::string> calls;
    // Without callbacks the flags do not move.
    point.SetHovered(true, true);
    EXPECT_FALSE(point.IsHovered(true));

    point.SetOnHoverBegin([&](bool hand) { calls.push_back(hand ? "begin first" : "begin second"); });
    point.SetHovered(true, true);
    point.SetHovered(true, true);
    point.SetHovered(true, false);
    EXPECT_TRUE(point.IsHovered(true));
    EXPECT_TRUE(point.IsHovered(false));
    // No hover-end callback: the flag stays set.
    point.SetHovered(false, true);
    EXPECT_TRUE(point.IsHovered(true));

    point.SetOnHoverEnd([&](bool hand) { calls.push_back(hand ? "end first" : "end second"); });
    point.SetHovered(false, true);
    point.SetHovered(false, true);
    EXPECT_FALSE(point.IsHovered(true));
    EXPECT_TRUE(point.IsHovered(false));
    EXPECT_EQ(calls, (std::vector<std::string>{"begin first", "begin second", "end first"}));
}

TEST(InteractiveObjectTest, NearestObjectFollowsDistanceAndPriorityInListOrder)
{
    // Both hit from the origin with a large radius: the near one at 3 with
    // priority 0, the far one at 5 with priority 1.
    const auto nearPoint = PointAt(glm::vec3(3, 0, 0), 0);
    const auto farPoint = PointAt(glm::vec3(0, 5, 0), 1);
    const glm::vec3 origin(0.0f);

    ObjectScene nearFirst;
    nearFirst.AddObject(nearPoint);
    nearFirst.AddObject(farPoint);
    EXPECT_EQ(nearFirst.FindNearestObject(origin, 10.0f), farPoint);

    ObjectScene farFirst;
    farFirst.AddObject(farPoint);
    farFirst.AddObject(nearPoint);
    EXPECT_EQ(farFirst.FindNearestObject(origin, 10.0f), nearPoint);

    // Nothing hit, everything disabled, or nothing listed: empty.
    EXPECT_EQ(nearFirst.FindNearestObject(origin, 1.0f), nullptr);
    EXPECT_EQ(ObjectScene().FindNearestObject(origin, 10.0f), nullptr);
    nearPoint->m_enabled = false;
    farPoint->m_enabled = false;
    EXPECT_EQ(nearFirst.FindNearestObject(origin, 10.0f), nullptr);

    // A box ignores its enabled flag in its own test; the scene does not.
    auto box = UnitBox();
    box->m_enabled = false;
    ObjectScene boxes;
    boxes.AddObject(box);
    EXPECT_TRUE(box->Hit(glm::vec3(0.5f), 0.0f));
    EXPECT_EQ(boxes.FindNearestObject(glm::vec3(0.5f), 0.0f), nullptr);

    // Beyond the search distance only a positive priority is chosen.
    const auto remote = PointAt(glm::vec3(2.0e6f, 0, 0), 0);
    ObjectScene far;
    far.AddObject(remote);
    EXPECT_EQ(far.FindNearestObject(glm::vec3(0.0f), 3.0e6f), nullptr);
    remote->m_priority = 1;
    EXPECT_EQ(far.FindNearestObject(glm::vec3(0.0f), 3.0e6f), remote);
}

TEST(InteractiveObjectTest, SceneRemovesFirstEntryAndDropsObjectsOnlyItHolds)
{
    auto a = PointAt(glm::vec3(1, 0, 0));
    auto b = PointAt(glm::vec3(2, 0, 0));
    auto c = PointAt(glm::vec3(3, 0, 0));
    auto d = PointAt(glm::vec3(4, 0, 0));
    ObjectScene scene;
    for (const auto& object : {a, b, a, c, d})
        scene.AddObject(object);

    EXPECT_FALSE(scene.RemoveObject(PointAt(glm::vec3(0.0f))));
    EXPECT_EQ(scene.GetObjects().size(), 5u);
    EXPECT_TRUE(scene.RemoveObject(a));
    EXPECT_EQ(scene.GetObjects(), (std::vector<InteractiveObjectPtr>{b, a, c, d}));

    // b's owner lets go: the last entry takes its place.
    b.reset();
    scene.Update();
    EXPECT_EQ(scene.GetObjects(), (std::vector<InteractiveObjectPtr>{d, a, c}));

    // Two dropped, one of them the entry moved into the freed place.
    c.reset();
    d.reset();
    scene.Update();
    EXPECT_EQ(scene.GetObjects(), (std::vector<InteractiveObjectPtr>{a}));
    a.reset();
    scene.Update();
    EXPECT_TRUE(scene.GetObjects().empty());
}
