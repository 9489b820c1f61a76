/*
 * Checks the crosshair's defaults and the lines it adds to the core's geometry renderer. Its
 * position is given in model coordinates, and each update that draws puts the point through the
 * main project's placement and adds one segment per world axis around the result. Nothing is added
 * while it is hidden or while the core has no project, so the drawing test goes through both
 * states before it hands its project over.
 */
#include "projects/Crosshair.h"

#include "app/core/Core.h"
#include "volumerender/UserCoordinateFrameTransformation.h"
#include "render/GeometryRenderer.h"

#include <glm/gtc/quaternion.hpp>

#include <gtest/gtest.h>

namespace {

// The main project as the core sees it: only its placement matters here.
class PlacedProject : public BaseProject {
public:
    PlacedProject() : BaseProject(nullptr, false)
    {
        auto placement = std::make_unique<UserCoordinateFrameTransformation>();
        // Taken before the move, which leaves `placement` null; the base class's member owns the
        // object and this pointer only gives access to its concrete type.
        m_placement = placement.get();
        m_transformation = std::move(placement);
    }
    Type GetType() override { return Type::Base; }
    void OnNonUIRender(int, bool, SB::Camera*) override {}

    UserCoordinateFrameTransformation& Placement() { return *m_placement; }

private:
    UserCoordinateFrameTransformation* m_placement = nullptr;
};

} // namespace

TEST(CrosshairTest, StartsHiddenAtTheCentre)
{
    Crosshair crosshair(nullptr);
    EXPECT_FALSE(crosshair.GetVisible());
    EXPECT_EQ(crosshair.GetPosition(), glm::vec3(0.0f));
    crosshair.SetVisible(true);
    crosshair.Update(); // no core: nothing to draw into
}

TEST(CrosshairTest, DrawsThreeSegmentsThroughThePlacedPoint)
{
    Core core(glm::ivec2(Core::kDefaultDPI));
    auto owned = std::make_unique<PlacedProject>();
    PlacedProject& project = *owned;
    project.Placement().SetBox(Box{glm::vec3(-50.0f), glm::vec3(50.0f)});
    project.Placement().SetVoxelScale(glm::vec3(1.0f, 1.0f, 2.0f));
    project.Placement().SetPosition(glm::vec3(0.2f, 1.0f, -0.3f));
    // The turn and the small scale tell world axes from model axes: segments laid out in model
    // space would come out tilted and shortened.
    project.Placement().SetRotation(glm::mat4_cast(glm::angleAxis(0.6f, glm::vec3(0, 0, 1))));
    project.Placement().SetScale(0.01f);
    GeometryRenderer& renderer = *core.GetGeometryRenderer();

    Crosshair crosshair(&core);
    const glm::vec3 point(10.0f, -5.0f, 3.0f);
    crosshair.SetPosition(point);

    // Hidden, or visible without a main project: nothing.
    crosshair.Update();
    crosshair.SetVisible(true);
    crosshair.Update();
    EXPECT_TRUE(renderer.GetVertices().empty());

    // Ownership passes to the core but the object stays where it is, so `project` can still be
    // used below.
    core.SetProject(std::move(owned));
    crosshair.Update();
    const auto& vertices = renderer.GetVertices();
    ASSERT_EQ(vertices.size(), 6u);
    EXPECT_EQ(renderer.GetLineIndices().size(), 6u);
    const glm::vec3 w = project.Placement().ModelToWorld(point);
    for (int axis = 0; axis < 3; ++axis) {
        SCOPED_TRACE(axis);
        const GlowVertex& p = vertices[2 * axis];
        const GlowVertex& q = vertices[2 * axis + 1];
        const glm::vec3 a(p.x, p.y, p.z), b(q.x, q.y, q.z);
        glm::vec3 along(0.0f);
        // The first vertex is the positive end: each segment runs from w + 0.025 to w - 0.025 on
        // its axis, whatever the placement's scale.
        along[axis] = 0.05f;
        EXPECT_NEAR(glm::length(a - b - along), 0.0f, 1e-6f); // world axes, 0.05 long
        EXPECT_NEAR(glm::length((a + b) * 0.5f - w), 0.0f, 1e-5f);
        for (const GlowVertex* v : {&p, &q}) {
            EXPECT_FLOAT_EQ(v->size, 0.003f);
            EXPECT_EQ(glm::ivec4(v->r, v->g, v->b, v->a), glm::ivec4(100, 10, 10, 255));
        }
    }
    core.CloseProjects();
}
