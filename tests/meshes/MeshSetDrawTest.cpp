// The mesh set's draw passes with the shipped Mesh and HighlightedSurface
// programs on the headless GL context: pictures read back, GL state asked.
#include "meshes/MeshManager.h"
#include "meshes/MeshSet.h"
#include "meshes/SurfaceMesh.h"

#include "MeshTestSupport.h"

#include "render/FBO.h"
#include "render/RenderTestSupport.h"

#include "render/GL.h"
#include "render/Shader.h"

#include "foundation/Camera.h"
#include "foundation/ConfigManager.h"
#include "foundation/Palette.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include <cstring>
#include <tuple>

using LumivoxTest::PixelAt;
using LumivoxTest::ReadPixels;
using testing::ElementsAre;

namespace MeshSetDrawTests {

// The side of the square target in pixels. The FBO, the viewport, the read-back and Pixel() share
// it, so a sample point keeps its meaning if the value changes.
constexpr int kSize = 64;

// A normal along the sun's direction: sky 0.3 plus sun 0.7 light it fully,
// so a lit pixel shows the colour itself.
constexpr uint32_t kSunNormal = 0x005A005Au; // bytes (90, 0, 90, 0)

// Window pixel of x (or y) in -1 .. 1.
int Pixel(float at)
{
    // The cast truncates: -0.3 gives 0.7 * 0.5 * 64 = 22.4, pixel 22, and 0 gives 32. An input of
    // 1 gives 64, one past the last pixel, so sample points must stay below 1.
    return static_cast<int>((at + 1.0f) * 0.5f * kSize);
}

// A square from (x0, y0) to (x1, y1) at depth z, counter-clockwise seen from
// +z unless `clockwise`, uploaded.
std::shared_ptr<SurfaceMesh> MakeSquare(const std::string& name, float x0, float y0, float x1, float y1, float z,
                                        bool clockwise = false)
{
    std::vector<float> words;
    for (const glm::vec2& corner : {glm::vec2(x0, y0), glm::vec2(x1, y0), glm::vec2(x1, y1), glm::vec2(x0, y1)}) {
        float normal = 0.0f;
        // The packed normal travels as a bit pattern in the fourth word of the vertex. A numeric
        // conversion would store 5898330.0f, whose bytes are no longer (90, 0, 90, 0).
        std::memcpy(&normal, &kSunNormal, 4);
        words.insert(words.end(), {corner.x, corner.y, z, normal});
    }
    auto mesh = std::make_shared<SurfaceMesh>(name);
    mesh->SetVertices(words, 4);
    // Both windings split the square along the diagonal from corner 0 to corner 2. Swapping the
    // last two indices of each triangle turns it round without touching the vertices.
    std::vector<uint16_t> indices = clockwise ? std::vector<uint16_t>{0, 2, 1, 0, 3, 2}
                                              : std::vector<uint16_t>{0, 1, 2, 0, 2, 3};
    mesh->SetIndices16(indices);
    mesh->SetBoundingBox(glm::vec3(x0, y0, z), glm::vec3(x1, y1, z));
    // Opaque unless the caller says otherwise later: Add() overwrites this with its own opacity
    // argument.
    mesh->SetOpacity(1.0f);
    mesh->Upload(false);
    return mesh;
}

std::vector<uint8_t> Bytes(const glm::vec3& colour)
{
    // Adding 0.5 before the cast rounds to the nearest byte: 0.5 becomes 128 and 1 becomes 255.
    // Nothing is clamped, so the channels must lie in 0 .. 1.
    return {static_cast<uint8_t>(colour.r * 255.0f + 0.5f), static_cast<uint8_t>(colour.g * 255.0f + 0.5f),
            static_cast<uint8_t>(colour.b * 255.0f + 0.5f)};
}

// Each byte within one of the expected.
MATCHER_P(NearRgb, expected, "")
{
    // Compares red, green and blue and leaves alpha out, so a three-entry expectation fits a
    // four-entry pixel. The casts to int keep the difference signed; the tolerance lets a half
    // blend of 127.5 come out as 127 or 128.
    for (size_t i = 0; i < 3; ++i)
        if (std::abs(int(arg[i]) - int(expected[i])) > 1)
            return false;
    return true;
}

// Gives each test an empty mesh set, a bound colour and depth target cleared to black and far, and
// a camera whose x and y match the picture's. Tests add squares, steer the set through m_core and
// the configuration, render, then read pixels, depth or GL state back. Several renders within one
// test share the target, so Clear() must separate them wherever earlier pixels or depths would
// interfere.
class MeshSetDrawTest : public LumivoxTest::GLTest {
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        LumivoxTest::RenderResources::Get();
        SB::SetCurrentProgram(-1);
        m_vertexArray = std::make_unique<LumivoxTest::ScopedVertexArray>();
        m_target = std::make_unique<SB::FBO>();
        // Init returns 0 on success. A failed assertion here ends SetUp and skips the test body,
        // but TearDown still runs.
        ASSERT_EQ(m_target->Init(kSize, kSize, true, false, true, false), 0);
        m_target->Bind();
        glViewport(0, 0, kSize, kSize);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LESS);
        Clear();
        // An orthographic view down -z from (0, 0, 5): world x and y are
        // the picture's.
        m_camera.SetMatrices(glm::lookAt(glm::vec3(0.0f, 0.0f, 5.0f), glm::vec3(0.0f), glm::vec3(0.0f, 1.0f, 0.0f)),
                             glm::ortho(-1.0f, 1.0f, -1.0f, 1.0f, 0.1f, 10.0f));
        m_set = std::make_unique<MeshSet>(&m_core, false);
        ASSERT_NE(m_set->GetMeshProgram(), nullptr);
        // Configuration values are set through static calls and outlive a test, so each test
        // starts by putting back the ones that the tests here change.
        for (const char* key : {"renderMeshBackFaces", "colorMeshesByLabel", "meshTexLuminanceOn"})
            ConfigManager::SetBoolVariable(key, false);
        ConfigManager::SetFloatVariable("surfaceCutOffset", 0.0f);
    }
    void TearDown() override
    {
        // The set, the target and the vertex array are released here because members left to the
        // fixture's destructor would go after GLTest::TearDown has run.
        m_set.reset();
        m_target->Unbind();
        m_target.reset();
        m_vertexArray.reset();
        SB::SetCurrentProgram(-1);
        GLTest::TearDown();
    }
    static void Clear(const glm::vec4& colour = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f), float depth = 1.0f)
    {
        // glClear obeys the depth mask. With writes off, as a test may leave them, the depth
        // buffer would keep its old contents.
        glDepthMask(GL_TRUE);
        glClearColor(colour.r, colour.g, colour.b, colour.a);
        glClearDepth(depth);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    std::shared_ptr<SurfaceMesh> Add(std::shared_ptr<SurfaceMesh> mesh, const glm::vec3& colour, float opacity = 1.0f)
    {
        m_set->AddMesh(mesh);
        // Colour and opacity are written after AddMesh, so the values passed in are the ones in
        // force when the set draws. The caller's pointer is to the mesh the set holds, and later
        // changes through it show in the next pass.
        mesh->SetColour(colour);
        mesh->SetOpacity(opacity);
        return mesh;
    }
    std::vector<uint8_t> At(float x, float y) const
    {
        // Reads the whole picture back on every call and returns the four RGBA bytes of one pixel.
        return PixelAt(ReadPixels(kSize, kSize), kSize, Pixel(x), Pixel(y));
    }
    float DepthAt(float x, float y) const
    {
        // Depth values lie in 0 .. 1, so a remaining -1 shows that the read failed.
        float depth = -1.0f;
        glReadPixels(Pixel(x), Pixel(y), 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
        return depth;
    }
    float MeshUniform(const char* name) const
    {
        // A uniform's value stays with its program after the draw, so it can be asked once Render
        // has returned. If the name has no location, the query fails and -1 remains, which matches
        // no expected value.
        float value = -1.0f;
        glGetUniformfv(m_set->GetMeshProgram()->GetProgram(), m_set->GetMeshProgram()->GetUniform(name).location,
                       &value);
        return value;
    }

    // Stands in for the application: placement, scale, shared session state and main manager are
    // plain fields the tests set. The mesh set keeps a pointer to it, so it must outlive the set.
    LumivoxTest::RecordingMeshCore m_core;
    SB::Camera m_camera;
    std::unique_ptr<MeshSet> m_set;
    std::unique_ptr<SB::FBO> m_target;
    std::unique_ptr<LumivoxTest::ScopedVertexArray> m_vertexArray;
};

TEST_F(MeshSetDrawTest, TheMainPassLeavesBlendingOffDepthWritesOnAndCullingAsAsked)
{
    const struct {
        const char* name;
        bool withMeshes;
        bool backFaces;
    } cases[] = {{"empty", false, false}, {"empty, back faces", false, true}, {"meshes", true, false},
                 {"meshes, back faces", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh set per case keeps the empty cases empty. The fixture's own set stays unused
        // until the back-face check below.
        MeshSet set(&m_core, false);
        if (c.withMeshes) {
            set.AddMesh(MakeSquare("opaque", -0.5f, -0.5f, 0.5f, 0.5f, 0.0f));
            auto glass = MakeSquare("glass", -0.5f, -0.5f, 0.5f, 0.5f, 0.2f);
            set.AddMesh(glass);
            glass->SetOpacity(0.5f);
            set.Update(nullptr, glm::vec3(0.0f, 0.0f, 5.0f), 0.0f);
        }
        ConfigManager::SetBoolVariable("renderMeshBackFaces", c.backFaces);
        // Blending, depth writes and culling start opposite to what a pass without back faces must
        // leave, so that Render has to set them itself, even with nothing to draw. With back faces
        // on, culling merely has to stay off.
        glEnable(GL_BLEND);
        glDepthMask(GL_FALSE);
        glDisable(GL_CULL_FACE);
        set.Render(&m_camera);
        EXPECT_FALSE(glIsEnabled(GL_BLEND));
        GLboolean writes = GL_FALSE;
        glGetBooleanv(GL_DEPTH_WRITEMASK, &writes);
        EXPECT_TRUE(writes);
        EXPECT_EQ(glIsEnabled(GL_CULL_FACE) == GL_TRUE, !c.backFaces);
    }

    // A clockwise square is a back face: drawn only with back faces on.
    Add(MakeSquare("back", -0.5f, -0.5f, 0.5f, 0.5f, 0.0f, true), glm::vec3(1.0f));
    for (const bool backFaces : {false, true}) {
        Clear();
        ConfigManager::SetBoolVariable("renderMeshBackFaces", backFaces);
        m_set->Render(&m_camera);
        EXPECT_EQ(At(0.0f, 0.0f)[0], backFaces ? 255 : 0) << backFaces;
    }
}

// Red opaque at z 0; green at half opacity in front (z 0.5) and behind
// (z -0.5) of it, each overlapping a side of the red one.
TEST_F(MeshSetDrawTest, OpaqueMeshesComeFirstAndTransparentOnesBlendOverThem)
{
    // The transparent squares are added before the red one, so insertion order would draw them
    // first; the sort in Update has to bring red to the front.
    Add(MakeSquare("front", -0.2f, -0.9f, 0.9f, -0.1f, 0.5f), glm::vec3(0.0f, 1.0f, 0.0f), 0.5f);
    Add(MakeSquare("behind", -0.2f, 0.1f, 0.9f, 0.9f, -0.5f), glm::vec3(0.0f, 1.0f, 0.0f), 0.5f);
    Add(MakeSquare("red", -0.9f, -0.9f, 0.3f, 0.9f, 0.0f), glm::vec3(1.0f, 0.0f, 0.0f));
    // Meshes counted as pending keep their places at the back of the order. With the count at 0
    // all three take part in the sort.
    m_set->ResetPendingCount();
    m_set->Update(nullptr, glm::vec3(0.0f, 0.0f, 5.0f), 0.0f);
    ASSERT_EQ(m_set->CopyMeshOrder()[0]->GetName(), "red");
    m_set->Render(&m_camera);

    EXPECT_THAT(At(-0.6f, 0.0f), NearRgb(std::vector<uint8_t>{255, 0, 0}));
    // Half of green over half of red is 127.5 in both channels.
    EXPECT_THAT(At(0.0f, -0.5f), NearRgb(std::vector<uint8_t>{128, 128, 0})) << "blended over the red";
    EXPECT_THAT(At(0.6f, -0.5f), NearRgb(std::vector<uint8_t>{0, 128, 0})) << "blended over the black";
    // Transparent meshes are still depth-tested: the red square at z 0 has already written its
    // depth, so the green one at z -0.5 fails there.
    EXPECT_THAT(At(0.0f, 0.5f), NearRgb(std::vector<uint8_t>{255, 0, 0})) << "behind the red: hidden";
    EXPECT_THAT(At(0.6f, 0.5f), NearRgb(std::vector<uint8_t>{0, 128, 0}));
    EXPECT_FLOAT_EQ(DepthAt(0.6f, -0.5f), 1.0f) << "a transparent mesh writes no depth";
}

TEST_F(MeshSetDrawTest, ActivePlanesCutTheNegativeSideMovedByTheScaledOffset)
{
    Add(MakeSquare("wide", -0.9f, -0.5f, 0.9f, 0.5f, 0.0f), glm::vec3(1.0f));
    // Keeps x >= 0.
    m_set->SetCutPlane(glm::vec4(1.0f, 0.0f, 0.0f, 0.0f), 0);
    // The offset times the scale moves the plane towards negative x. For 0.25 x 2 the kept side
    // starts at -0.5, so -0.3 is drawn and -0.75 is not; for the shared 0.1 x 2 it starts at -0.2
    // and both are cut. With no active plane, the one stored in slot 0 has no effect.
    const struct {
        const char* name;
        int planes;
        float offset;
        float scale;
        bool driven;
        float uniform;
        bool drawnAtMinusPoint3;
        bool drawnAtMinusPoint75;
    } cases[] = {
        {"no active plane", 0, 0.0f, 1.0f, false, 0.0f, true, true},
        {"cut at 0", 1, 0.0f, 1.0f, false, 0.0f, false, false},
        {"moved by 0.25 x 2", 1, 0.25f, 2.0f, false, 0.5f, true, false},
        // A session's offset replaces the user's.
        {"shared 0.1 x 2", 1, 0.25f, 2.0f, true, 0.2f, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Clear();
        m_set->SetCutPlaneCount(c.planes);
        ConfigManager::SetFloatVariable("surfaceCutOffset", c.offset);
        m_core.placementScale = c.scale;
        m_core.driven = c.driven;
        // Set in every case, though just the last one is driven: the earlier rows also show that
        // the shared offset is ignored outside a session.
        m_core.worldCutOffset = 0.1f;
        m_set->Render(&m_camera);
        EXPECT_FLOAT_EQ(MeshUniform("u_cutOffset"), c.uniform);
        EXPECT_EQ(At(0.5f, 0.0f)[0], 255) << "the kept side";
        EXPECT_EQ(At(-0.3f, 0.0f)[0], c.drawnAtMinusPoint3 ? 255 : 0);
        EXPECT_EQ(At(-0.75f, 0.0f)[0], c.drawnAtMinusPoint75 ? 255 : 0);
    }
    m_core.driven = false;
}

// A square of 0.2 at the mesh's origin placed by P (up 0.3) x U (scale 2)
// x T (right 0.2) x B (left 0.5): x from -0.6 to -0.2 of the picture, y from
// 0.3 to 0.7. The plane x >= -0.4 of project space (U x B) keeps its right
// half; the cutting happens in mesh-set space, where the mesh's own
// transform still applies.
TEST_F(MeshSetDrawTest, MeshesArePlacedByTheWholeChainAndCutInMeshSetSpace)
{
    // Along x the square's 0 .. 0.2 becomes -0.3 .. -0.1 after both shifts, then -0.6 .. -0.2
    // after the scale. Scaling before the shifts would give -0.3 .. 0.1 instead. The two shifts
    // commute, so their mutual order is not tested.
    auto mesh = Add(MakeSquare("placed", 0.0f, 0.0f, 0.2f, 0.2f, 0.0f), glm::vec3(1.0f));
    mesh->SetTransform(glm::translate(glm::mat4(1.0f), glm::vec3(0.2f, 0.0f, 0.0f)));
    m_set->SetBaseTransform(glm::translate(glm::mat4(1.0f), glm::vec3(-0.5f, 0.0f, 0.0f)));
    m_set->SetTransform(glm::scale(glm::mat4(1.0f), glm::vec3(2.0f)));
    m_core.placement = glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 0.3f, 0.0f));
    m_set->Render(&m_camera);
    for (const auto& [x, y, lit] : {std::make_tuple(-0.55f, 0.5f, true), std::make_tuple(-0.25f, 0.5f, true),
                                    std::make_tuple(-0.7f, 0.5f, false), std::make_tuple(-0.4f, 0.2f, false),
                                    std::make_tuple(-0.1f, 0.5f, false)})
        EXPECT_EQ(At(x, y)[0], lit ? 255 : 0) << x << ", " << y;

    Clear();
    // SetCutPlane converts the plane with the transforms in force at the call, so it has to follow
    // SetBaseTransform and SetTransform. Here x = -0.4 becomes -0.4 / 2 + 0.5 = 0.3 in mesh-set
    // space, the middle of the mesh, which its own shift puts at 0.2 .. 0.4.
    m_set->SetCutPlane(glm::vec4(1.0f, 0.0f, 0.0f, 0.4f), 0);
    m_set->SetCutPlaneCount(1);
    m_set->Render(&m_camera);
    EXPECT_EQ(At(-0.3f, 0.5f)[0], 255) << "kept";
    EXPECT_EQ(At(-0.5f, 0.5f)[0], 0) << "cut away";
    m_core.placement = glm::mat4(1.0f);
}

// Known 64-bit FNV-1a values: "a" 0xaf63dc4c8601ec8c, "foobar"
// 0x85944171f73967e8; the palette index is the low word, signed.
TEST_F(MeshSetDrawTest, IsolationDrawsTheCurrentTagsMeshesInLabelColours)
{
    auto tag = std::make_shared<MeshTag>();
    tag->name = "current";
    auto left = Add(MakeSquare("a", -0.9f, -0.5f, -0.4f, 0.5f, 0.0f), glm::vec3(1.0f));
    auto middle = Add(MakeSquare("untagged", -0.25f, -0.5f, 0.25f, 0.5f, 0.0f), glm::vec3(1.0f));
    auto right = Add(MakeSquare("foobar", 0.4f, -0.5f, 0.9f, 0.5f, 0.0f), glm::vec3(1.0f));
    left->SetTagRecords({tag});
    right->SetTagRecords({tag});
    left->SetIsInRoi(false); // isolation does not ask
    MeshManager manager;
    // Isolation needs a main manager, so this comes before SetIsolateCurrent. The manager is local
    // to the test, so the pointer is cleared again before it goes out of scope.
    m_core.mainManager = &manager;
    m_set->SetIsolateCurrent(true);

    m_set->SetCurrentMesh(nullptr);
    m_set->Render(&m_camera);
    for (const float x : {-0.6f, 0.0f, 0.6f})
        EXPECT_THAT(At(x, 0.0f), ElementsAre(0, 0, 0, 255)) << "no current tag, no mesh: " << x;

    m_set->SetCurrentMesh(tag);
    m_set->Render(&m_camera);
    // Both low words have their top bit set, so these are negative palette indices. The meshes'
    // own white must not show.
    EXPECT_THAT(At(-0.6f, 0.0f), NearRgb(Bytes(GetPaletteColor(static_cast<int32_t>(0x8601ec8cu)) / 255.0f)));
    EXPECT_THAT(At(0.6f, 0.0f), NearRgb(Bytes(GetPaletteColor(static_cast<int32_t>(0xf73967e8u)) / 255.0f)));
    EXPECT_THAT(At(0.0f, 0.0f), ElementsAre(0, 0, 0, 255));

    ConfigManager::SetBoolVariable("colorMeshesByLabel", true);
    // The squares are redrawn at the same depth, which GL_LESS rejects; without this clear the
    // name-derived colours would stay.
    Clear();
    m_set->Render(&m_camera);
    // Colouring by label gives both tagged squares the same blue, whatever their names.
    for (const float x : {-0.6f, 0.6f})
        EXPECT_THAT(At(x, 0.0f), NearRgb(std::vector<uint8_t>{0, 0, 179})) << x;
    m_core.mainManager = nullptr;
}

TEST_F(MeshSetDrawTest, ResetVisibilityShowsTheMeshesOutsideTheRegionOnce)
{
    auto mesh = Add(MakeSquare("outside", -0.5f, -0.5f, 0.5f, 0.5f, 0.0f), glm::vec3(1.0f));
    mesh->SetIsInRoi(false);
    m_set->Render(&m_camera);
    EXPECT_EQ(At(0.0f, 0.0f)[0], 0);

    m_set->ResetMeshVisibility();
    m_set->Render(&m_camera);
    EXPECT_EQ(At(0.0f, 0.0f)[0], 255);
    // The reset changes the mesh's own flag instead of merely bypassing it for one pass, so the
    // flag must be cleared again below to hide the mesh.
    EXPECT_TRUE(mesh->GetIsInRoi());
    EXPECT_FALSE(m_set->GetResetVisibility()) << "consumed by the pass";

    mesh->SetIsInRoi(false);
    Clear();
    m_set->Render(&m_camera);
    EXPECT_EQ(At(0.0f, 0.0f)[0], 0);
}

// Highlighted: "shown" (manager opacity 1) on the left, "clear" (a tag at
// opacity 0) on the right; "plain" in the middle is not highlighted. The
// target starts blue with every depth at 0, in front of everything.
TEST_F(MeshSetDrawTest, HighlightsPaintOverEverythingAndResetTheDepthOfVisibleMeshes)
{
    MeshManager manager;
    m_core.mainManager = &manager;
    auto shown = Add(MakeSquare("shown", -0.9f, -0.5f, -0.4f, 0.5f, 0.0f), glm::vec3(1.0f));
    auto plain = Add(MakeSquare("plain", -0.25f, -0.5f, 0.25f, 0.5f, 0.0f), glm::vec3(1.0f));
    // Wound clockwise, so it faces away from the camera and would vanish if the highlight draw
    // culled back faces.
    auto clear = Add(MakeSquare("clear", 0.4f, -0.5f, 0.9f, 0.5f, 0.0f, true), glm::vec3(1.0f));
    // The mesh's own opacity stays 1; the 0 reaches it through the manager by its tag name.
    manager.SetTagOpacity("gone", 0.0f, false);
    clear->SetTagNames({"gone"});
    shown->SetIsHighlighted(true);
    clear->SetIsHighlighted(true);

    // With every stored depth at 0, an ordinary depth test would reject all the squares, so a
    // highlight that appears has got past it.
    Clear(glm::vec4(0.0f, 0.0f, 1.0f, 1.0f), 0.0f);
    // GL_LEQUAL differs from the GL_LESS of SetUp, so the check below tells a restored function
    // from one reset to a fixed value.
    glDepthFunc(GL_LEQUAL);
    glEnable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    m_set->DrawHighlights(&m_camera);

    EXPECT_THAT(At(-0.6f, 0.0f), ElementsAre(255, 153, 5, 255)) << "the highlight, not the depth draw's colour";
    EXPECT_THAT(At(0.6f, 0.0f), ElementsAre(255, 153, 5, 255)) << "back faces too";
    EXPECT_THAT(At(0.0f, 0.0f), ElementsAre(0, 0, 255, 255));
    EXPECT_FLOAT_EQ(DepthAt(-0.6f, 0.0f), 1.0f) << "reset to the far plane";
    // z 0 lies 4.9 of the 9.9 between the near and the far plane.
    EXPECT_NEAR(DepthAt(0.6f, 0.0f), 4.9f / 9.9f, 1e-3f) << "opacity 0: only the highlight draw";
    // The square without a highlight leaves both the blue and the cleared depth untouched.
    EXPECT_FLOAT_EQ(DepthAt(0.0f, 0.0f), 0.0f);

    GLint function = 0;
    glGetIntegerv(GL_DEPTH_FUNC, &function);
    EXPECT_EQ(function, GL_LEQUAL);
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    // The depth range must be back at 0 .. 1 afterwards, or later draws would land at the wrong
    // depths.
    float range[2] = {-1.0f, -1.0f};
    glGetFloatv(GL_DEPTH_RANGE, range);
    EXPECT_EQ(range[0], 0.0f);
    EXPECT_EQ(range[1], 1.0f);
    m_core.mainManager = nullptr;
}

} // namespace MeshSetDrawTests
