// The placement transform: decompositions, the floor, resets, conversions
// between world and data units, and the wire box.
#include "volumerender/UserCoordinateFrameTransformation.h"

#include "render/GeometryRenderer.h"
#include "foundation/MessageBox.h"

#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include <cmath>
#include <string>
#include <vector>

namespace {

// Drives a placement through its setters and checks the parts it stores: translation, rotation and
// one uniform scale, all kept relative to an optional frame with its own origin and rotation.
// Matrices with known parts go in, and the getters and point conversions must give the same parts
// back within kEps. Values that should be stored untouched are compared exactly. Switching the
// user frame resets the placement, so tests that use it switch it before they set anything else.
// The last test hands the placement to a renderer and inspects the dashes it produces.
constexpr float kEps = 1e-4f;

::testing::AssertionResult Near(const glm::vec3& a, const glm::vec3& b, float eps = kEps)
{
    // The comparison is negated so that a NaN in either vector fails: NaN <= eps is false, whereas
    // a test for "greater than eps" would let it pass.
    for (int i = 0; i < 3; ++i)
        if (!(std::fabs(a[i] - b[i]) <= eps))
            return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ") vs (" << b.x
                                                 << ", " << b.y << ", " << b.z << ")";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult Near(const glm::mat4& a, const glm::mat4& b, float eps = kEps)
{
    // glm indexes the column first, so a[3] is the translation column, and the failure text names
    // the element in the same order.
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            if (!(std::fabs(a[c][r] - b[c][r]) <= eps))
                return ::testing::AssertionFailure()
                       << "element column " << c << " row " << r << ": " << a[c][r] << " vs " << b[c][r];
    return ::testing::AssertionSuccess();
}

glm::mat4 Translation(const glm::vec3& v)
{
    return glm::translate(glm::mat4(1.0f), v);
}

glm::mat4 Rotation(float degrees, const glm::vec3& axis)
{
    // The axis is normalised here, so callers can pass plain directions such as (1, 2, 3). A zero
    // axis has no direction and would turn the matrix into NaNs.
    return glm::rotate(glm::mat4(1.0f), glm::radians(degrees), glm::normalize(axis));
}

glm::mat4 Scaling(const glm::vec3& v)
{
    return glm::scale(glm::mat4(1.0f), v);
}

// Collects assertion dialogs for the life of the object.
class AssertLog {
public:
    // The handler captures this, so the object has to stay where it is while the handler is
    // installed; the destructor takes the handler out before m_texts goes away. Answering Cancel
    // lets the code under test run on without a dialog.
    AssertLog()
    {
        SB::SetMessageBoxHandler([this](const SB::MessageBoxRequest& request) {
            m_texts.push_back(request.text);
            return int(SB::MB_RESULT_CANCEL);
        });
    }
    ~AssertLog() { SB::SetMessageBoxHandler({}); }
    // Looks for a part of the text, so a test need not repeat the whole message with its
    // surrounding details.
    bool Contains(const std::string& needle) const
    {
        for (const std::string& text : m_texts)
            if (text.find(needle) != std::string::npos)
                return true;
        return false;
    }
    size_t Count() const { return m_texts.size(); }

private:
    std::vector<std::string> m_texts;
};

TEST(UserCoordinateFrameTransformation, DecomposesMatrices)
{
    struct Row {
        const char* name;
        glm::vec3 translation;
        float degrees;
        glm::vec3 axis;
        glm::vec3 scale;
        // The single factor the placement should store: the mean of the three axis lengths, so (1,
        // 2, 3) gives 6 / 3 = 2.
        float expectedScale;
        glm::mat4 expectedRotation; // an identity entry means: the rotation itself
    };
    const Row rows[] = {
        {"identity", glm::vec3(0.0f), 0.0f, glm::vec3(0, 0, 1), glm::vec3(1.0f), 1.0f, glm::mat4(1.0f)},
        {"translation only", glm::vec3(1, -2, 3), 0.0f, glm::vec3(0, 0, 1), glm::vec3(1.0f), 1.0f, glm::mat4(1.0f)},
        {"turned and scaled", glm::vec3(0.5f, 0.25f, 1.2f), 30.0f, glm::vec3(1, 2, 3), glm::vec3(0.25f), 0.25f,
         glm::mat4(1.0f)},
        {"half turn, large", glm::vec3(-4, 0, 2), 180.0f, glm::vec3(0, 1, 0), glm::vec3(3.0f), 3.0f, glm::mat4(1.0f)},
        // Row lengths 1, 2 and 3: the mean scale 2, the rest left in the 3 x 3 part.
        {"non-uniform", glm::vec3(0.0f), 0.0f, glm::vec3(0, 0, 1), glm::vec3(1, 2, 3), 2.0f,
         Scaling(glm::vec3(0.5f, 1.0f, 1.5f))},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const glm::mat4 rotation = Rotation(row.degrees, row.axis);
        // Scale acts first, then the turn, then the move, so the translation ends up unscaled in
        // the last column: the "turned and scaled" row must give back (0.5, 0.25, 1.2) and not a
        // quarter of it.
        const glm::mat4 m = Translation(row.translation) * rotation * Scaling(row.scale);

        // SetTransform and SetWorldTransform (no frame) store the same parts.
        for (int via = 0; via < 2; ++via) {
            // A new object for each setter, so that a setter which stored nothing could not pass
            // on the values left by the other one.
            UserCoordinateFrameTransformation t;
            if (via == 0)
                t.SetTransform(m);
            else
                t.SetWorldTransform(m);
            EXPECT_TRUE(Near(t.GetTranslation(), row.translation));
            EXPECT_NEAR(t.GetScale(), row.expectedScale, kEps);
            // The identity serves as a marker and is compared exactly. Rows that really have no
            // rotation are unaffected, because both branches then give the identity.
            const glm::mat4 expectedRotation =
                row.expectedRotation == glm::mat4(1.0f) ? rotation : row.expectedRotation;
            EXPECT_TRUE(Near(t.GetLocalRotation(), expectedRotation));
            // The rebuilt matrix is compared only for uniform scales; the non-uniform row pins
            // down just the split into mean scale and remainder.
            if (row.scale.x == row.scale.y && row.scale.y == row.scale.z) {
                EXPECT_TRUE(Near(t.GetTransform(), m));
                EXPECT_TRUE(Near(t.GetLocalTransform(), m));
            }
        }
    }
}

TEST(UserCoordinateFrameTransformation, WorldTransformIsTakenRelativeToTheFrame)
{
    UserCoordinateFrameTransformation t;
    t.SetFrameOrigin(glm::vec3(1, 2, 3));
    t.SetFrameRotation(Rotation(90.0f, glm::vec3(0, 0, 1)));
    const glm::mat4 m = Translation(glm::vec3(0.5f, -1, 2)) * Rotation(40.0f, glm::vec3(1, 1, 0)) *
                        Scaling(glm::vec3(0.3f));
    t.SetWorldTransform(m);
    EXPECT_NEAR(t.GetScale(), 0.3f, kEps);
    // This product spells out the order of composition: local placement first, then the frame's
    // rotation, then its origin. Only the full product has to equal the world matrix that was set.
    EXPECT_TRUE(Near(Translation(t.GetFrameOrigin()) * t.GetFrameRotation() * t.GetLocalTransform(), m));
    // The translation is kept in the frame's turned axes.
    EXPECT_TRUE(Near(t.GetTranslation(), glm::vec3(-3.0f, 0.5f, -1.0f)));
    // GetRotation answers in world axes, so the frame's quarter turn must not show up in it. The
    // translation above is different: (0.5, -1, 2) - (1, 2, 3) = (-0.5, -3, -1), turned back by 90
    // degrees about z, gives (-3, 0.5, -1).
    EXPECT_TRUE(Near(t.GetRotation(), Rotation(40.0f, glm::vec3(1, 1, 0))));
}

TEST(UserCoordinateFrameTransformation, FreshValuesAndResetPlacement)
{
    UserCoordinateFrameTransformation t;
    EXPECT_EQ(t.GetBox().min, glm::vec3(-1.0f));
    EXPECT_EQ(t.GetBox().max, glm::vec3(1.0f));
    EXPECT_EQ(t.GetVoxelScale(), glm::vec3(1.0f));
    EXPECT_EQ(t.GetScale(), 1.0f);
    EXPECT_EQ(t.GetTransform(), glm::mat4(1.0f));
    EXPECT_FALSE(t.GetUseUserFrame());

    t.ResetPlacement();
    // The default box runs from -1 to 1, so its longest edge is 2 and the reset picks 1 / 2.
    EXPECT_FLOAT_EQ(t.GetScale(), 0.5f);
    EXPECT_TRUE(Near(t.GetTranslation(), glm::vec3(0.0f, 0.0f, 1.2f)));
    EXPECT_EQ(t.GetFrameOrigin(), glm::vec3(0.0f));

    // An off-centre box is centred above the origin at the default height.
    t.SetBox({glm::vec3(2, 0, 0), glm::vec3(6, 2, 1)});
    // A turn is applied first so that the reset has something to clear; the rotation must be
    // exactly the identity afterwards.
    t.Rotate(Rotation(45.0f, glm::vec3(0, 0, 1)));
    t.ResetPlacement();
    EXPECT_FLOAT_EQ(t.GetScale(), 0.25f);
    EXPECT_EQ(t.GetLocalRotation(), glm::mat4(1.0f));
    // (4, 1, 0.5) is the centre of the box. Its longest edge is 4, so the scale is 0.25 and the
    // scaled centre is (1, 0.25, 0.125); the translation has to be (-1, -0.25, 1.075) to bring it
    // to (0, 0, 1.2).
    EXPECT_TRUE(Near(t.ModelToWorld(glm::vec3(4, 1, 0.5f)), glm::vec3(0.0f, 0.0f, 1.2f)));
}

TEST(UserCoordinateFrameTransformation, NormalizingScale)
{
    struct Row {
        glm::vec3 min, max;
        float scale;
    };
    // The expected scale is 1 divided by the longest edge, whichever axis that is: edges 2, 4, 1
    // give 1 / 4, edges 10, 1, 1 give 1 / 10. A box without extent must still give a finite,
    // non-zero scale.
    const Row rows[] = {
        {glm::vec3(0.0f), glm::vec3(2, 4, 1), 0.25f},
        {glm::vec3(-1.0f), glm::vec3(1.0f), 0.5f},
        {glm::vec3(-5, 0, 0), glm::vec3(5, 1, 1), 0.1f},
        {glm::vec3(3.0f), glm::vec3(3.0f), 0.01f}, // no extent
    };
    for (const Row& row : rows) {
        UserCoordinateFrameTransformation t;
        t.SetBox({row.min, row.max});
        EXPECT_FLOAT_EQ(t.GetNormalizingScale(), row.scale);
    }
}

TEST(UserCoordinateFrameTransformation, UserFrameResetsOnlyOnChange)
{
    UserCoordinateFrameTransformation t;
    // A position far from the defaults makes the reset visible.
    t.SetPosition(glm::vec3(5, 5, 5));
    EXPECT_TRUE(t.SetUseUserFrame(true));
    // With the user frame on, the default place is held by the frame origin and the translation is
    // 0. With it off, further down, the origin is 0 and the translation holds the default height.
    EXPECT_EQ(t.GetTranslation(), glm::vec3(0.0f));
    EXPECT_TRUE(Near(t.GetFrameOrigin(), glm::vec3(0.0f, 0.3f, 1.3f)));
    EXPECT_FLOAT_EQ(t.GetScale(), 0.5f);
    // The frame origin places the project in the world.
    EXPECT_TRUE(Near(t.ModelToWorld(glm::vec3(0.0f)), glm::vec3(0.0f, 0.3f, 1.3f)));

    t.SetPosition(glm::vec3(1, 1, 2));
    // The return value tells whether the mode changed. Asking for the mode already in force must
    // leave the position just set alone.
    EXPECT_FALSE(t.SetUseUserFrame(true));
    EXPECT_TRUE(Near(t.GetPosition(), glm::vec3(1, 1, 2)));

    EXPECT_TRUE(t.SetUseUserFrame(false));
    EXPECT_EQ(t.GetFrameOrigin(), glm::vec3(0.0f));
    EXPECT_TRUE(Near(t.GetTranslation(), glm::vec3(0.0f, 0.0f, 1.2f)));
}

TEST(UserCoordinateFrameTransformation, SetTransformKeepsTheBoxAboveTheFloor)
{
    struct Row {
        const char* name;
        bool userFrame;
        float lowestCorner; // height of the box's lowest corner under the matrix
        float expectedLift;
    };
    // The expected lifts all follow from a floor at height 0.8: 0.5 needs 0.3, -2 needs 2.8, and a
    // corner at or above 0.8 needs none. Without the user frame no floor applies.
    const Row rows[] = {
        {"below the floor", true, 0.5f, 0.3f},
        {"far below", true, -2.0f, 2.8f},
        {"on the floor", true, 0.8f, 0.0f},
        {"above", true, 1.5f, 0.0f},
        {"no user frame", false, 0.5f, 0.0f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        UserCoordinateFrameTransformation t;
        // This has to come before SetTransform, since changing the mode resets the placement and
        // sets the frame origin that is read next.
        t.SetUseUserFrame(row.userFrame);
        const glm::vec3 origin = t.GetFrameOrigin();
        // Turned a quarter about x, scale 0.5: the box spans 1 in height. With
        // the frame, GetTransform adds the frame origin.
        const float centreHeight = row.lowestCorner + 0.5f - origin.z;
        // In the first row the origin is 1.3 high, so centreHeight is 0.5 + 0.5 - 1.3 = -0.3. The
        // lift of 0.3 brings the translation to 0, the box centre to 1.3 in the world and its
        // lowest corner to 0.8.
        const glm::mat4 m = Translation(glm::vec3(0.2f, -0.1f, centreHeight)) *
                            Rotation(90.0f, glm::vec3(1, 0, 0)) * Scaling(glm::vec3(0.5f));
        t.SetTransform(m);
        // Only the height may change; x, y, scale and rotation must come through the lift as they
        // were given.
        EXPECT_TRUE(Near(t.GetTranslation(), glm::vec3(0.2f, -0.1f, centreHeight + row.expectedLift)));
        EXPECT_NEAR(t.GetScale(), 0.5f, kEps);
        EXPECT_TRUE(Near(t.GetLocalRotation(), Rotation(90.0f, glm::vec3(1, 0, 0))));
    }
}

TEST(UserCoordinateFrameTransformation, RoundTripsThroughTheFrame)
{
    UserCoordinateFrameTransformation t;
    t.SetBox({glm::vec3(-10, -20, -5), glm::vec3(10, 20, 5)});
    t.SetVoxelScale(glm::vec3(1.0f, 1.0f, 2.5f));
    // The frame is switched on before the rotations and the scale are set, because the switch
    // would otherwise reset them.
    t.SetUseUserFrame(true);
    t.SetFrameRotation(Rotation(-35.0f, glm::vec3(0, 0, 1)));
    t.Rotate(Rotation(20.0f, glm::vec3(1, 0, 1)));
    t.SetScale(0.02f);

    const glm::mat4 rotation = Rotation(70.0f, glm::vec3(0, 1, 1));
    // SetRotation and SetPosition take world values although the parts are stored relative to the
    // frame. With the frame turned by -35 degrees, a conversion missing on one side would show
    // here.
    t.SetRotation(rotation);
    EXPECT_TRUE(Near(t.GetRotation(), rotation));
    t.SetPosition(glm::vec3(0.4f, -0.6f, 1.1f));
    EXPECT_TRUE(Near(t.GetPosition(), glm::vec3(0.4f, -0.6f, 1.1f)));

    // The tolerance is ten times wider than kEps because going back to data units divides by the
    // scale of 0.02, which enlarges rounding errors fifty times.
    for (const glm::vec3& p : {glm::vec3(0.0f), glm::vec3(10, -20, 5), glm::vec3(-3.5f, 7.25f, 1.0f)})
        EXPECT_TRUE(Near(t.WorldToModel(t.ModelToWorld(p)), p, 1e-3f));
    EXPECT_TRUE(Near(t.GetInverseCorrectedTransform() * t.GetCorrectedTransform(), glm::mat4(1.0f)));
    EXPECT_TRUE(Near(t.GetInverseTransform() * t.GetTransform(), glm::mat4(1.0f)));

    // Into the frame: the origin goes to 0, directions only turn.
    const glm::vec3 origin = t.GetFrameOrigin();
    EXPECT_TRUE(Near(t.WorldToFrame(origin), glm::vec3(0.0f)));
    // The direction has length 2 on purpose: it must come out with that length, neither normalised
    // nor shifted by the origin. The point loses the origin first and is then turned back.
    ITransformation::Ray ray{origin + glm::vec3(1, 0, 0), glm::vec3(0, 2, 0)};
    const ITransformation::Ray inFrame = t.WorldRayToFrame(ray);
    const glm::mat3 back = glm::mat3(glm::inverse(t.GetFrameRotation()));
    EXPECT_TRUE(Near(inFrame.point, back * glm::vec3(1, 0, 0)));
    EXPECT_TRUE(Near(inFrame.direction, back * glm::vec3(0, 2, 0)));
}

TEST(UserCoordinateFrameTransformation, WorldLengthsInDataUnits)
{
    UserCoordinateFrameTransformation t;
    t.SetScale(0.5f);
    t.SetVoxelScale(glm::vec3(4, 1, 1));
    // One world unit is 1 / (0.5 * 4) data units along x.
    EXPECT_FLOAT_EQ(t.WorldLengthToModel(1.0f), 0.5f);
    // Lengths convert linearly, 3 * 0.5 = 1.5. The factor is the one along x; along y and z, where
    // the voxel scale is 1, a world unit would be 1 / 0.5 = 2 data units.
    EXPECT_FLOAT_EQ(t.WorldLengthToModel(3.0f), 1.5f);
}

TEST(UserCoordinateFrameTransformation, CopiesAreIndependentWithEqualValues)
{
    UserCoordinateFrameTransformation a;
    a.SetBox({glm::vec3(0.0f), glm::vec3(8, 4, 2)});
    a.SetVoxelScale(glm::vec3(1, 1, 3));
    a.SetUseUserFrame(true);
    a.Rotate(Rotation(10.0f, glm::vec3(0, 0, 1)));
    // The copy is taken after box, voxel scale, frame and rotation were all changed from their
    // defaults, so a member left out of the copy could not hide behind its initial value.
    UserCoordinateFrameTransformation b(a);
    EXPECT_EQ(b.GetCorrectedTransform(), a.GetCorrectedTransform());
    EXPECT_EQ(b.GetFrameOrigin(), a.GetFrameOrigin());
    EXPECT_TRUE(b.GetUseUserFrame());
    b.SetScale(7.0f);
    EXPECT_NE(b.GetScale(), a.GetScale());
}

TEST(UserCoordinateFrameTransformation, DegenerateMatrixLeavesThePlacement)
{
    UserCoordinateFrameTransformation t;
    // The reset gives a placement other than the identity, so falling back to the identity would
    // be noticed.
    t.ResetPlacement();
    const glm::mat4 before = t.GetTransform();
    AssertLog asserts;
    t.SetTransform(glm::mat4(0.0f));
    // The translation in this matrix is usable by itself, but the zero scale must reject the
    // matrix as a whole: taking over (1, 2, 3) alone would change the transform compared below.
    t.SetWorldTransform(Translation(glm::vec3(1, 2, 3)) * Scaling(glm::vec3(0.0f)));
    EXPECT_TRUE(asserts.Contains("usable scale"));
    EXPECT_EQ(t.GetTransform(), before);
}

TEST(ITransformation, FrameDefaultsOfTheInterface)
{
    UserCoordinateFrameTransformation t;
    t.SetFrameOrigin(glm::vec3(1, 2, 3));
    t.SetFrameRotation(Rotation(90.0f, glm::vec3(0, 0, 1)));
    // The interface's own bodies: no frame at all.
    t.ITransformation::SetFrameOrigin(glm::vec3(9.0f));
    // The qualified call bypasses virtual dispatch and runs the interface's own setter, which
    // ignores its argument; the derived object's frame must stay as set above.
    t.ITransformation::SetFrameRotation(glm::mat4(2.0f));
    EXPECT_EQ(t.GetFrameOrigin(), glm::vec3(1, 2, 3));
    EXPECT_EQ(t.ITransformation::GetFrameOrigin(), glm::vec3(0.0f));
    EXPECT_EQ(t.ITransformation::GetFrameRotation(), glm::mat4(1.0f));
    // The point comes back unchanged. Through the derived frame it would lose (1, 2, 3) and be
    // turned back by 90 degrees, giving (3, -3, 3).
    EXPECT_EQ(t.ITransformation::WorldToFrame(glm::vec3(4, 5, 6)), glm::vec3(4, 5, 6));
}

TEST(UserCoordinateFrameTransformation, DrawBoxDrawsDashedEdgesOfTheDataBox)
{
    const glm::ivec4 colour(200, 100, 50, 255);
    UserCoordinateFrameTransformation t;
    t.ResetPlacement(); // scale 0.5: a tenth of a world unit is 0.2 data units
    GeometryRenderer renderer(0);
    t.DrawBox(renderer, colour);
    const std::vector<GlowVertex>& vertices = renderer.GetVertices();
    // A box has 12 edges, and one dash of two vertices on each is the least that can be drawn.
    ASSERT_GE(vertices.size(), 24u);
    EXPECT_EQ(vertices.size() % 2, 0u); // dashes, two vertices each
    for (const GlowVertex& v : vertices) {
        EXPECT_FLOAT_EQ(v.size, 0.005f);
        EXPECT_EQ(glm::ivec4(v.r, v.g, v.b, v.a), colour);
        // Vertices are in data units, so they stay within the default box of -1 to 1. In world
        // units the heights would lie around 1.2 instead.
        EXPECT_LE(std::fabs(v.x), 1.0f + kEps);
        EXPECT_LE(std::fabs(v.y), 1.0f + kEps);
        EXPECT_LE(std::fabs(v.z), 1.0f + kEps);
    }
    const glm::vec3 a(vertices[0].x, vertices[0].y, vertices[0].z);
    const glm::vec3 b(vertices[1].x, vertices[1].y, vertices[1].z);
    // The first two vertices form one full dash: 0.1 world units / 0.5 = 0.2 data units.
    EXPECT_NEAR(glm::length(b - a), 0.2f, kEps);
    EXPECT_FALSE(renderer.GetLineIndices().empty());

    struct Skip {
        const char* name;
        Box box;
        float scale;
    };
    // What counts is the box's size after scaling. The second box has a diagonal of about 34641
    // data units, which at scale 0.01 is still about 346, so it is skipped like the first, which
    // reaches 100. The last one has no edges to draw.
    const Skip skips[] = {
        {"diagonal x scale is 100", {glm::vec3(0.0f), glm::vec3(100, 0, 0)}, 1.0f},
        {"huge box, small scale", {glm::vec3(-1e4f), glm::vec3(1e4f)}, 0.01f},
        {"empty box", {glm::vec3(2.0f), glm::vec3(2.0f)}, 1.0f},
    };
    for (const Skip& skip : skips) {
        SCOPED_TRACE(skip.name);
        UserCoordinateFrameTransformation s;
        s.SetBox(skip.box);
        s.SetScale(skip.scale);
        GeometryRenderer empty(0);
        s.DrawBox(empty, colour);
        EXPECT_TRUE(empty.GetVertices().empty());
    }

    UserCoordinateFrameTransformation broken;
    // NaN compares false with every number, so size limits alone cannot be relied on to stop it.
    // The voxel scale feeds the corrected transform, where the NaN is reported and the drawing
    // given up.
    broken.SetVoxelScale(glm::vec3(NAN, 1, 1));
    GeometryRenderer none(0);
    AssertLog asserts;
    broken.DrawBox(none, colour);
    EXPECT_TRUE(asserts.Contains("GetCorrectedTransform returned NaNs"));
    EXPECT_TRUE(none.GetVertices().empty());
}

} // namespace
