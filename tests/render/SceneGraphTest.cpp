/*
 * Checks scene nodes, render proxies and the render queue, first through their data alone and then
 * through pixels read back from an off-screen target. The data tests build small trees by hand and
 * follow matrices, ownership and flags through them. The drawing tests go the whole way: a model
 * file is written and loaded, or a proxy is filled by hand, meshes are uploaded, the tree is
 * queued, and the queue draws with a small shader whose output shows what it was fed. They share
 * one fixture, which supplies the context, the target and a camera set so that points of the z = 0
 * plane map directly to pixels.
 */
#include "support/GLContextFixture.h"
#include "render/RenderTestSupport.h"
#include "render/SceneTestSupport.h"

#include "render/FBO.h"
#include "render/GL.h"
#include "render/Mesh.h"
#include "render/ModelLoader.h"
#include "render/ModelWriter.h"
#include "render/RenderProxy.h"
#include "render/RenderQueue.h"
#include "render/SceneNode.h"

#include "foundation/Camera.h"
#include "foundation/MessageBox.h"

#include "support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using LumivoxTest::BuildProgram;
using LumivoxTest::GLTest;
using LumivoxTest::InstanceGeometry;
using LumivoxTest::PixelAt;
using LumivoxTest::ReadPixels;
using LumivoxTest::RecordingMaterialFactory;
using LumivoxTest::RenderResources;
using LumivoxTest::SceneText;
using LumivoxTest::ScopedVertexArray;
using LumivoxTest::SquareMesh;
using LumivoxTest::TempDir;
using LumivoxTest::WriteModelFile;
using testing::ElementsAre;

namespace {

glm::mat4 Translation(float x, float y, float z)
{
    return glm::translate(glm::mat4(1.0f), glm::vec3(x, y, z));
}

// A node of `root`'s tree, owned by its parent once added.
SB::SceneNode* NewChild(SB::SceneNode& parent, const std::string& name)
{
    // The parent takes ownership and the raw pointer returned is only a view, good until the node
    // is deleted or its tree goes. Passing the parent's root gives nodes at each depth the same
    // root.
    return parent.AddChild(std::make_unique<SB::SceneNode>(name, parent.m_root));
}

} // namespace

TEST(RenderProxy, StoresColoursLinearAndKeepsItsLists)
{
    SB::RenderProxy proxy;
    ASSERT_EQ(proxy.m_worldMatrix.size(), 1u);
    EXPECT_EQ(proxy.m_worldMatrix[0], glm::mat4(1.0f));
    ASSERT_EQ(proxy.m_colors.size(), 1u);
    EXPECT_EQ(proxy.GetColor(), glm::vec4(1.0f));
    EXPECT_EQ(proxy.m_uv0, glm::vec2(0.0f));
    EXPECT_EQ(proxy.m_uvt, glm::vec2(1.0f));
    EXPECT_EQ(proxy.m_mesh, nullptr);
    EXPECT_EQ(proxy.m_material, nullptr);

    // Colour channels are raised to the power 2.2 on the way in: 0.5 becomes 0.2176, while 0 and 1
    // stay as they are. Alpha skips the conversion, so 0.25 comes back as 0.25.
    proxy.SetColor(1.0f, 0.5f, 0.0f, 0.25f);
    ASSERT_EQ(proxy.m_colors.size(), 1u);
    const glm::vec4 stored = proxy.GetColor();
    EXPECT_FLOAT_EQ(stored.r, 1.0f);
    EXPECT_FLOAT_EQ(stored.g, 0.2176376f);
    EXPECT_FLOAT_EQ(stored.b, 0.0f);
    EXPECT_FLOAT_EQ(stored.a, 0.25f) << "alpha is stored as given";

    proxy.ClearColors();
    EXPECT_TRUE(proxy.m_colors.empty());
    proxy.AddColor(0.0f, 0.0f, 0.0f, 1.0f);
    // The vector overload must convert as well, which the red of the second entry shows.
    proxy.AddColor(glm::vec4(0.5f, 1.0f, 0.5f, 0.5f));
    ASSERT_EQ(proxy.m_colors.size(), 2u);
    EXPECT_FLOAT_EQ(proxy.m_colors[1].r, 0.2176376f);

    // The list holds one matrix, so index 5 lands at index 1; the gap is not filled with identity
    // matrices.
    proxy.SetWorldMatrixAt(Translation(1, 0, 0), 5);
    ASSERT_EQ(proxy.m_worldMatrix.size(), 2u) << "an index past the end appends once";
    EXPECT_EQ(proxy.m_worldMatrix[1], Translation(1, 0, 0));
    proxy.SetWorldMatrixAt(Translation(2, 0, 0), 0);
    EXPECT_EQ(proxy.m_worldMatrix[0], Translation(2, 0, 0));
    // Unlike the indexed setter, this replaces the whole list, so two instances become one.
    proxy.SetWorldMatrix(Translation(3, 0, 0));
    EXPECT_THAT(proxy.m_worldMatrix, ElementsAre(Translation(3, 0, 0)));

    // A copy shares the mesh and copies the lists.
    proxy.SetMesh(std::make_shared<SB::Mesh>());
    SB::RenderProxy copy = proxy;
    // Changing the copy's colours must leave the two entries added to the original above in place.
    copy.SetColor(0.0f, 0.0f, 1.0f, 1.0f);
    EXPECT_EQ(copy.m_mesh, proxy.m_mesh);
    EXPECT_EQ(proxy.m_colors.size(), 2u);
}

TEST(SceneNode, MovesChildrenAndComputesWorldMatricesLazily)
{
    auto root = std::make_unique<SB::SceneNode>("root", false);
    SB::SceneNode* a = NewChild(*root, "a");
    SB::SceneNode* b = NewChild(*root, "b");
    SB::SceneNode* leaf = NewChild(*a, "leaf");
    // A second node of the same name, so that the lookup below has to choose: the walk goes
    // through a and its subtree before it reaches b.
    NewChild(*b, "leaf");
    EXPECT_EQ(root->m_root, root.get());
    EXPECT_EQ(leaf->m_root, root.get());
    EXPECT_EQ(root->GetChild(2), nullptr);
    EXPECT_EQ(root->GetChild(-1), nullptr);
    EXPECT_EQ(root->FindNode("leaf"), leaf) << "the first in pre-order";
    EXPECT_EQ(root->FindNode("none"), nullptr);

    // Writing a local matrix directly tells nobody, so the caller has to mark the node afterwards.
    // Marking the root reaches the leaf two levels down, whose world matrix is then (1, 0, 0) +
    // (0, 2, 0) = (1, 2, 0).
    a->m_localMatrix[0] = Translation(1, 0, 0);
    leaf->m_localMatrix[0] = Translation(0, 2, 0);
    root->MarkDirty();
    EXPECT_EQ(*leaf->GetWorldMatrix(), Translation(1, 2, 0));
    // Cached until marked dirty.
    a->m_localMatrix[0] = Translation(5, 0, 0);
    EXPECT_EQ(*leaf->GetWorldMatrix(), Translation(1, 2, 0));
    // Marking the changed node is enough, as the mark spreads down to its leaf.
    a->MarkDirty();
    EXPECT_EQ(*leaf->GetWorldMatrix(), Translation(5, 2, 0));
    // A root's world matrix is its local matrix, dirty or not.
    root->m_localMatrix[0] = Translation(0, 0, 3);
    EXPECT_EQ(*root->GetWorldMatrix(), Translation(0, 0, 3));

    // Moving a subtree into another tree takes it from its old parent and
    // gives its whole subtree the new root; it keeps its cached matrix until
    // someone marks it.
    auto other = std::make_unique<SB::SceneNode>("other", false);
    other->m_localMatrix[0] = Translation(0, 10, 0);
    // This overload takes a node that already has an owner: ownership passes from the old parent
    // to the new one, and the pointers a and leaf stay valid.
    other->AddChild(a);
    EXPECT_EQ(root->GetChildCount(), 1);
    EXPECT_EQ(root->GetChild(0), b);
    EXPECT_EQ(a->GetParent(), other.get());
    EXPECT_EQ(leaf->m_root, other.get());
    EXPECT_EQ(*leaf->GetWorldMatrix(), Translation(5, 2, 0));
    // The leaf now sums three levels: 10 up from the new root, 5 across from a and 2 up of its
    // own, giving (5, 12, 0).
    other->MarkDirty();
    EXPECT_EQ(*leaf->GetWorldMatrix(), Translation(5, 12, 0)) << "parent world x child local";

    // Mesh flags: true spreads down, false stays on the node.
    other->SetMeshFlag(true);
    EXPECT_TRUE(leaf->m_meshFlag);
    a->SetMeshFlag(false);
    EXPECT_FALSE(a->m_meshFlag);
    EXPECT_TRUE(leaf->m_meshFlag);
}

TEST(SceneNode, RefusesCyclesAndLeavesItsParentWhenDeleted)
{
    std::string dialog;
    // The refusal is reported through a message box, so the handler collects its text and gives
    // the headless answer in place of a user.
    SB::SetMessageBoxHandler([&dialog](const SB::MessageBoxRequest& request) {
        dialog += request.text;
        return SB::HeadlessMessageBoxAnswer(request.style);
    });
    auto root = std::make_unique<SB::SceneNode>("root", false);
    SB::SceneNode* a = NewChild(*root, "a");
    SB::SceneNode* b = NewChild(*a, "b");
    // b is already below a, so accepting this would close a ring with no root. The refusal must
    // leave both links as they were: a under the root, b without children.
    b->AddChild(a);
    EXPECT_NE(dialog.find("cannot become a child of its own subtree"), std::string::npos) << dialog;
    EXPECT_EQ(a->GetParent(), root.get());
    EXPECT_EQ(b->GetChildCount(), 0);
    // A node is refused as its own child too; the one child still counted is b.
    a->AddChild(a);
    EXPECT_EQ(a->GetChildCount(), 1);
    // The handler holds a reference to the local string, so it is taken out before that string
    // goes out of scope.
    SB::SetMessageBoxHandler({});

    // A user deleting a node of a tree must not leave its parent dangling.
    delete a;
    EXPECT_EQ(root->GetChildCount(), 0);
    NewChild(*root, "c");
    NewChild(*root, "d");
    root->Clear();
    EXPECT_EQ(root->GetChildCount(), 0);
}

TEST(RenderQueue, QueuesVisibleSubtreesWithWorldMatrices)
{
    auto root = std::make_unique<SB::SceneNode>("root", false);
    root->m_renderProxies.resize(1);
    // Hides the very node handed to the queue, to show that the flag counts only for nodes below
    // it.
    root->m_visible = false;
    root->m_localMatrix[0] = Translation(1, 0, 0);
    SB::SceneNode* shown = NewChild(*root, "shown");
    shown->m_renderProxies.resize(2);
    shown->m_localMatrix[0] = Translation(0, 1, 0);
    // The value of this second local matrix does not reach the queue; only the number of local
    // matrices does, as the instance count.
    shown->m_localMatrix.push_back(Translation(0, 0, 9));
    SB::SceneNode* hidden = NewChild(*root, "hidden");
    hidden->m_visible = false;
    hidden->m_renderProxies.resize(1);
    // Visible itself, but under a hidden parent. Of the five proxies in the tree, the root's one
    // and the two of the shown node are queued.
    NewChild(*hidden, "below")->m_renderProxies.resize(1);
    root->MarkDirty();

    SB::RenderQueue queue;
    // A null node is accepted and adds nothing.
    queue.Add(*root).Add(nullptr);
    const auto& proxies = queue.GetProxies();
    ASSERT_EQ(proxies.size(), 3u) << "the node given is queued whatever its flag; hidden subtrees are not";
    EXPECT_THAT(proxies[0].m_worldMatrix, ElementsAre(Translation(1, 0, 0)));
    // A node with two local matrices gives two instances at its world matrix.
    EXPECT_THAT(proxies[1].m_worldMatrix, ElementsAre(Translation(1, 1, 0), Translation(1, 1, 0)));
    EXPECT_EQ(root->m_renderProxies[0].m_worldMatrix.size(), 1u) << "the node's own proxies are not touched";
    queue.Clear();
    EXPECT_TRUE(queue.GetProxies().empty());

    // The elapsed time stays at 0 until the clock is updated. The bounds around the 30 ms sleep
    // are wide so that timer precision or a busy machine does not fail the test.
    EXPECT_EQ(queue.GetElapsed(), 0.0f);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    queue.UpdateClock();
    EXPECT_GE(queue.GetElapsed(), 0.02f);
    EXPECT_LT(queue.GetElapsed(), 5.0f);
}

namespace {

// Every mesh draw is instanced: matrix and colour come from the buffer textures.
const char* const kInstanceVertex = R"(#version 330 core
in vec3 a_pos;
uniform mat4 u_VP;
uniform samplerBuffer u_model_matrix_tbo;
uniform samplerBuffer u_color_tbo;
flat out vec4 v_color;
void main()
{
    int first = gl_InstanceID * 4;
    mat4 world = mat4(texelFetch(u_model_matrix_tbo, first), texelFetch(u_model_matrix_tbo, first + 1),
                      texelFetch(u_model_matrix_tbo, first + 2), texelFetch(u_model_matrix_tbo, first + 3));
    v_color = texelFetch(u_color_tbo, gl_InstanceID);
    gl_Position = u_VP * world * vec4(a_pos, 1.0);
}
)";
// Passes the instance's colour through unchanged, so a pixel tells which entry of the colour
// buffer its instance read. A matrix takes four texels and a colour one: instance 2 reads matrix
// texels 8 to 11 and colour texel 2.
const char* const kInstanceFragment = R"(#version 330 core
flat in vec4 v_color;
out vec4 fragColor;
void main() { fragColor = v_color; }
)";

// Shows what the proxy fed the program.
const char* const kUniformVertex = R"(#version 330 core
in vec3 a_pos;
uniform mat4 u_WVP;
void main() { gl_Position = u_WVP * vec4(a_pos, 1.0); }
)";
// Gives each output channel one fact to report: red the time, green the second colour, blue the
// sun direction and alpha the lit flag. A sun of (1, 0, 1) gives 0.5 in blue, stored as 128; a
// normalised one would give about 0.35.
const char* const kUniformFragment = R"(#version 330 core
uniform float u_time;
uniform vec4 u_color[2];
uniform vec3 u_sunDirection;
uniform float u_fullyLit;
out vec4 fragColor;
void main() { fragColor = vec4(u_time, u_color[1].g, u_sunDirection.z * 0.5 + u_sunDirection.y, u_fullyLit); }
)";
// Uses none of the proxy's uniforms, so a blue pixel can only come from the program handed to the
// queue and not from the material's own.
const char* const kBlueFragment = R"(#version 330 core
out vec4 fragColor;
void main() { fragColor = vec4(0.0, 0.0, 1.0, 1.0); }
)";

// With 64 pixels for the range -1 to 1, the points -0.5, 0 and 0.5 fall on columns 16, 32 and 48.
constexpr int kQueueTargetSize = 64;

} // namespace

class RenderQueueDrawTest : public GLTest {
protected:
    void SetUp() override
    {
        // The context must exist before the GL objects below are made.
        GLTest::SetUp();
        RenderResources::Get();
        // The recorded program may belong to an earlier test's context, so it is forgotten before
        // this test draws.
        SB::SetCurrentProgram(-1);
        m_vertexArray = std::make_unique<ScopedVertexArray>();
        m_target = std::make_unique<SB::FBO>();
        // A fatal failure here skips the test body, but TearDown still runs.
        ASSERT_EQ(m_target->Init(kQueueTargetSize, kQueueTargetSize, true, false, true, false), 0);
        m_target->Bind();
        glViewport(0, 0, kQueueTargetSize, kQueueTargetSize);
        // One unit in front of the z = 0 plane with a 90 degree view: the
        // plane's -1..1 fills the picture.
        m_camera.SetPerspective(90.0f, 1.0f);
        m_camera.SetNearFar(0.1f, 10.0f);
        m_camera.SetUp(glm::vec3(0, 1, 0));
        m_camera.SetPosition(glm::vec3(0, 0, 1));
        m_camera.SetDirection(glm::vec3(0, 0, -1));
        m_camera.UpdateProjection();
    }
    void TearDown() override
    {
        // GL objects go before the context does.
        m_target.reset();
        m_vertexArray.reset();
        GLTest::TearDown();
    }
    // Clears to zero alpha as well, so that (0, 0, 0, 0) means nothing was drawn, which opaque
    // black would not show. Binds the target first because reading a pixel changes the binding.
    void ClearTarget()
    {
        m_target->Bind();
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    // The pixel at the plane's point (x, y).
    std::vector<uint8_t> PixelOf(float x, float y)
    {
        // Both coordinates must be at least -1 and below 1: exactly 1 would give column or row 64,
        // one past the last. Rows are read bottom first, so y needs no flip.
        m_target->BindForReading();
        const auto pixels = ReadPixels(kQueueTargetSize, kQueueTargetSize);
        return PixelAt(pixels, kQueueTargetSize, static_cast<int>((x + 1.0f) * 0.5f * kQueueTargetSize),
                       static_cast<int>((y + 1.0f) * 0.5f * kQueueTargetSize));
    }

    std::unique_ptr<ScopedVertexArray> m_vertexArray;
    std::unique_ptr<SB::FBO> m_target;
    SB::Camera m_camera;
    TempDir m_folder;
};

// Two nodes instance one geometry: its mesh is uploaded once, and both draw.
TEST_F(RenderQueueDrawTest, SharedGeometryIsUploadedOnceAndDrawnByEveryNode)
{
    const auto program = BuildProgram(kInstanceVertex, kInstanceFragment);
    SB::ModelWriter writer;
    writer.AddEffect("effect", SB::ModelWriter::MakeColorEffect(1, 1, 1, 1));
    writer.AddMaterial("material", "effect");
    writer.AddGeometry("quad", {SquareMesh(0.2f, "slot")});
    writer.SetScene(SceneText(
        "<node name=\"left\"><translate>-0.5 0 0</translate>" + InstanceGeometry("#quad", "slot", "#material") +
        "</node><node name=\"right\"><translate>0.5 0 0</translate>" +
        InstanceGeometry("#quad", "slot", "#material") + "</node><node name=\"bare\">" + InstanceGeometry("#quad") +
        "</node>"));
    RecordingMaterialFactory factory(program.get());
    SB::ModelLoader loader;
    // The loader is given only a pointer; the factory is declared before it and so outlives it.
    loader.SetMaterialFactory(&factory);
    const auto root = loader.Load(WriteModelFile(m_folder, "pair.bdae", writer.ToBytes()), false);
    SB::SceneNode* left = root->FindNode("left");
    SB::SceneNode* right = root->FindNode("right");
    ASSERT_NE(left, nullptr);
    ASSERT_NE(right, nullptr);
    ASSERT_EQ(left->m_renderProxies.at(0).m_mesh, right->m_renderProxies.at(0).m_mesh);
    const auto* mesh = dynamic_cast<const SB::Mesh*>(left->m_renderProxies[0].m_mesh.get());
    ASSERT_NE(mesh, nullptr);

    root->UploadMeshes(true);
    const uint32_t vertexBuffer = mesh->GetGeometryBuffer().GetVertexBuffer();
    EXPECT_NE(vertexBuffer, 0u);
    EXPECT_EQ(mesh->GetGeometryBuffer().GetIndexCount(), 6);
    EXPECT_EQ(mesh->m_rawVertices, nullptr) << "the raw arrays are dropped after the upload";
    // The raw arrays are gone by now, so a repeated call has to recognise the uploaded mesh and
    // keep its buffer and index count.
    root->UploadMeshes(true);
    EXPECT_EQ(mesh->GetGeometryBuffer().GetVertexBuffer(), vertexBuffer) << "no second upload";
    EXPECT_EQ(mesh->GetGeometryBuffer().GetIndexCount(), 6);

    // Zeros and ones are unchanged by the conversion to linear, so the pixels can be compared
    // exactly.
    left->m_renderProxies[0].SetColor(1, 0, 0, 1);
    right->m_renderProxies[0].SetColor(0, 1, 0, 1);
    ClearTarget();
    SB::RenderQueue queue;
    queue.Add(*root).Draw(m_camera);
    EXPECT_TRUE(queue.GetProxies().empty());
    EXPECT_THAT(PixelOf(-0.5f, 0.0f), ElementsAre(255, 0, 0, 255));
    EXPECT_THAT(PixelOf(0.5f, 0.0f), ElementsAre(0, 255, 0, 255));
    EXPECT_THAT(PixelOf(0.0f, 0.0f), ElementsAre(0, 0, 0, 0)) << "a proxy without a material is not drawn";
    EXPECT_THAT(PixelOf(-0.5f, 0.5f), ElementsAre(0, 0, 0, 0));
}

TEST_F(RenderQueueDrawTest, ProxiesGetTheQueueTimeTheirColoursAndTheSun)
{
    const auto program = BuildProgram(kUniformVertex, kUniformFragment);
    const auto definition = MaterialDefinition::Create("Uniforms", program.get());
    // The slanted edge runs from (3, -1) to (-1, 3), so this one triangle covers the whole visible
    // square.
    std::shared_ptr<SB::Mesh> mesh = LumivoxTest::MakeTriangleMesh(-1.0f, 3.0f, 1, 1, 1);
    mesh->Upload(true, false);

    auto root = std::make_unique<SB::SceneNode>("root", false);
    root->m_renderProxies.resize(1);
    SB::RenderProxy& proxy = root->m_renderProxies[0];
    proxy.SetMesh(mesh);
    proxy.SetMaterial(definition->CreateMaterial("uniforms"));
    EXPECT_NE(proxy.m_sunDirection.location, -1);
    // A decoy: 0.9 would give a red of about 230, while the queue's time, kept below 0.8, stays at
    // 204 or less.
    proxy.SetTime(0.9f);
    proxy.ClearColors();
    // The two entries differ only in green, so 255 there proves that the second one reached the
    // program.
    proxy.AddColor(0, 0, 0, 1);
    proxy.AddColor(0, 1, 0, 1);
    proxy.SetFullyLit(true);

    SB::RenderQueue queue;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    queue.UpdateClock();
    // Read just before the draw, because the red channel may differ by only 1.5 steps of 255,
    // about 6 ms.
    const float elapsed = queue.GetElapsed();
    ASSERT_GT(elapsed, 0.15f);
    ASSERT_LT(elapsed, 0.8f);

    ClearTarget();
    queue.Add(*root).Draw(m_camera);
    const auto pixel = PixelOf(0.0f, 0.0f);
    EXPECT_NEAR(pixel[0], elapsed * 255.0f, 1.5f) << "the queue's time, not the proxy's own";
    EXPECT_EQ(pixel[1], 255) << "the second entry of u_color";
    EXPECT_EQ(pixel[2], 128) << "u_sunDirection is (1, 0, 1), not normalised";
    EXPECT_EQ(pixel[3], 255) << "u_fullyLit";

    // The queue emptied itself: a second draw draws nothing.
    ClearTarget();
    queue.Draw(m_camera);
    EXPECT_THAT(PixelOf(0.0f, 0.0f), ElementsAre(0, 0, 0, 0));

    // With another program the proxies can stay for another pass.
    const auto blue = BuildProgram(kUniformVertex, kBlueFragment);
    queue.Add(*root);
    // The last argument decides whether the queue is emptied: false keeps the proxy for the next
    // pass, true drops it.
    queue.DrawWithShader(m_camera, *blue, false);
    EXPECT_THAT(PixelOf(0.0f, 0.0f), ElementsAre(0, 0, 255, 255));
    EXPECT_EQ(queue.GetProxies().size(), 1u);
    queue.DrawWithShader(m_camera, *blue, true);
    EXPECT_TRUE(queue.GetProxies().empty());
}

// A model drawn as instances: each visible part once per matrix, in its
// instance's colour (white past the list).
TEST_F(RenderQueueDrawTest, InstancesDrawEachVisiblePartPerMatrixInItsColour)
{
    const auto program = BuildProgram(kInstanceVertex, kInstanceFragment);
    SB::ModelWriter writer;
    writer.AddEffect("effect", SB::ModelWriter::MakeColorEffect(1, 1, 1, 1));
    writer.AddMaterial("material", "effect");
    writer.AddGeometry("quad", {SquareMesh(0.2f, "slot")});
    writer.SetScene(SceneText("<node name=\"part\">" + InstanceGeometry("#quad", "slot", "#material") +
                              "</node><node name=\"hidden\"><translate>0 -0.5 0</translate>" +
                              InstanceGeometry("#quad", "slot", "#material") + "</node>"));
    RecordingMaterialFactory factory(program.get());
    SB::ModelLoader loader;
    loader.SetMaterialFactory(&factory);
    const auto model = loader.Load(WriteModelFile(m_folder, "button.bdae", writer.ToBytes()), false);
    ASSERT_NE(model->FindNode("part"), nullptr);
    ASSERT_NE(model->FindNode("hidden"), nullptr);
    model->FindNode("hidden")->m_visible = false;
    model->UploadMeshes(true);

    // Three matrices but two colours, so the last instance has no entry of its own.
    const std::vector<glm::mat4> instances = {Translation(-0.5f, 0, 0), Translation(0.5f, 0, 0),
                                              Translation(0, 0.5f, 0)};
    const std::vector<glm::vec4> colours = {{1, 0, 0, 1}, {0, 1, 0, 1}};
    ClearTarget();
    SB::RenderQueue queue;
    queue.AddInstances(model->FindNode("part")->m_renderProxies.at(0), {});
    EXPECT_TRUE(queue.GetProxies().empty()) << "no instances, nothing queued";
    // The callback picks the colour list for each node by pointer, null meaning none. It points at
    // the local list, which outlives the call.
    queue.DrawInstances(m_camera, *model, instances, [&colours](const SB::SceneNode& node) {
        return node.GetName() == "part" ? &colours : nullptr;
    });
    EXPECT_TRUE(queue.GetProxies().empty());
    EXPECT_THAT(PixelOf(-0.5f, 0.0f), ElementsAre(255, 0, 0, 255));
    EXPECT_THAT(PixelOf(0.5f, 0.0f), ElementsAre(0, 255, 0, 255));
    EXPECT_THAT(PixelOf(0.0f, 0.5f), ElementsAre(255, 255, 255, 255)) << "past the colour list: white";
    // The hidden part sits at (0, -0.5) in the model, so the first instance would put it exactly
    // here.
    EXPECT_THAT(PixelOf(-0.5f, -0.5f), ElementsAre(0, 0, 0, 0)) << "a hidden part is not drawn";
    // The model's own place at the origin stays empty, as it is drawn only at the matrices given.
    EXPECT_THAT(PixelOf(0.0f, 0.0f), ElementsAre(0, 0, 0, 0));
}
