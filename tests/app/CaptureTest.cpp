// The 360-degree pictures: the equirectangular table against the cameras
// that render its faces, the stereo picture of a scene with a coloured mark
// in each direction, and the room's cube map written as TGA files.
#include "ApplicationTestSupport.h"
#include "support/ScopedCurrentDirectory.h"

#include "app/core/EquirectangularMap.h"
#include "app/vrscene/RoomManager.h"

#include "narration/CaptureManager.h"
#include "statesync/WorldState.h"
#include "statesync/GlobalBlock.h"
#include "narration/KeyFrameManager.h"

#include "render/GeometryRenderer.h"
#include "render/GLCapabilities.h"
#include "render/GL.h"
#include "render/Material.h"
#include "render/MaterialFactory.h"
#include "render/MaterialDefinition.h"
#include "render/Mesh.h"
#include "render/SceneNode.h"
#include "foundation/Camera.h"
#include "foundation/ConfigManager.h"

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

TEST(EquirectangularMapTest, SizesFollowTheFaceSizeAndTheCoverage)
{
    const EquirectangularMap full(16, false);
    EXPECT_EQ(full.GetWidth(), 64);
    EXPECT_EQ(full.GetHeight(), 32);
    const EquirectangularMap half(16, true);
    EXPECT_EQ(half.GetWidth(), 32);
    EXPECT_EQ(half.GetHeight(), 32);
    EXPECT_TRUE(EquirectangularMap(0, false).Empty());
    EXPECT_FALSE(full.Empty());
}

// Every output pixel's entry names the face pixel where a camera posed as
// the capture poses it for that face (position at the origin, up the world's
// z, looking at the face's target) sees the pixel's direction.
TEST(EquirectangularMapTest, EntriesMatchTheFaceCameras)
{
    for (const bool halfTurn : {false, true}) {
        SCOPED_TRACE(halfTurn ? "half turn" : "whole turn");
        constexpr int f = 8;
        const EquirectangularMap map(f, halfTurn);
        // The world: viewing along +y, so the right is +x.
        const glm::vec3 forward(0, 1, 0), right(1, 0, 0), up(0, 0, 1);
        const glm::vec3 top(1e-5f * forward.x, 1e-5f * forward.y, 1.0f);
        const std::array<glm::vec3, 6> targets = {-right, right, forward, -forward, top,
                                                  glm::vec3(top.x, top.y, -1.0f)};
        std::array<SB::Camera, 6> cameras;
        for (size_t face = 0; face < cameras.size(); ++face) {
            cameras[face].SetUp(up);
            cameras[face].SetPosition(glm::vec3(0.0f));
            cameras[face].LookAt(targets[face]);
            cameras[face].SetNearFar(0.1f, 10.0f);
            cameras[face].SetPerspective(90.0f, 1.0f);
            cameras[face].UpdateProjection();
        }
        int faceUses[6] = {0, 0, 0, 0, 0, 0};
        for (int k = 0; k < map.GetHeight(); ++k)
            for (int j = 0; j < map.GetWidth(); ++j) {
                const glm::dvec3 d = map.DirectionOf(j, k);
                const glm::vec3 world = float(d.x) * forward + float(d.y) * up + float(d.z) * right;
                const EquirectangularMap::Entry& entry = map.At(j, k);
                ++faceUses[entry.face];
                const SB::Camera& camera = cameras[entry.face];
                const glm::vec4 clip = *camera.GetProjectionMatrix() * *camera.GetViewMatrix() * glm::vec4(world, 1.0f);
                ASSERT_GT(clip.w, 0.0f) << j << "," << k << " is behind face " << int(entry.face);
                const glm::vec2 pixel = (glm::vec2(clip) / clip.w + 1.0f) * 0.5f * float(f);
                EXPECT_NEAR(pixel.x, entry.x + 0.5f, 0.51f) << j << "," << k;
                EXPECT_NEAR(pixel.y, entry.y + 0.5f, 0.51f) << j << "," << k;
            }
        // A whole turn shows every face; half a turn never the back.
        for (int face = 0; face < 6; ++face)
            EXPECT_EQ(faceUses[face] > 0, !(halfTurn && face == EquirectangularMap::Back)) << face;
    }
}

class CaptureTest : public LumivoxTest::InitialisedApplicationTest {
protected:
    // Which mark a pixel shows: its channels above half, as bits (red 1,
    // green 2, blue 4); 0 for the dark background.
    static int Mark(const Raster& picture, int x, int y)
    {
        const uint8_t* pixel = picture.GetScanLinePtr(y, 0) + 3 * x;
        return (pixel[0] > 128 ? 1 : 0) | (pixel[1] > 128 ? 2 : 0) | (pixel[2] > 128 ? 4 : 0);
    }
};

// Marks 3 m away in each direction around a viewer looking along +y: every
// direction of each eye's picture shows its own mark.
TEST_F(CaptureTest, StereoPicturesShowEachDirectionWhereTheMapPutsIt)
{
    // The marks alone, without the room around them.
    m_app.GetCore()->GetRoom()->SetRoomVisibleState(false);
    const glm::vec3 viewer(0.0f, 0.0f, 1.0f);
    SB::Camera& camera = *m_app.GetCore()->GetCamera();
    camera.SetPosition(viewer);
    camera.SetDirection(glm::vec3(0.0f, 1.0f, 0.0f));
    GeometryRenderer& marks = *m_app.GetCore()->GetGeometryRenderer();
    // Red ahead, green behind, blue right, yellow left, magenta above, cyan
    // below.
    const struct {
        glm::vec3 direction;
        int mark;
    } placed[] = {{{0, 1, 0}, 1}, {{0, -1, 0}, 2}, {{1, 0, 0}, 4}, {{-1, 0, 0}, 3}, {{0, 0, 1}, 5}, {{0, 0, -1}, 6}};
    for (const auto& p : placed)
        marks.AddVertex(viewer + 3.0f * p.direction, 2.0f,
                        glm::ivec3((p.mark & 1) * 255, ((p.mark >> 1) & 1) * 255, ((p.mark >> 2) & 1) * 255));
    marks.CommitPoints();

    ConfigManager::SetStringVariable("videoCaptureMode", "Stereo for PC");
    const Raster pc = m_app.OffScreenRenderStereoVR(glm::ivec2(64, 1), false);
    ASSERT_TRUE(pc.Valid());
    ASSERT_EQ(pc.GetSize(), glm::ivec3(64, 64, 1));
    for (const int eye : {0, 1}) {
        SCOPED_TRACE(eye);
        const int base = eye * 32;
        // Longitude -180 .. 180 across, latitude -90 .. 90 up each half.
        EXPECT_EQ(Mark(pc, 32, base + 16), 1) << "ahead";
        EXPECT_EQ(Mark(pc, 48, base + 16), 4) << "right";
        EXPECT_EQ(Mark(pc, 16, base + 16), 3) << "left";
        EXPECT_EQ(Mark(pc, 0, base + 16), 2) << "behind";
        EXPECT_EQ(Mark(pc, 63, base + 16), 2) << "behind";
        EXPECT_EQ(Mark(pc, 20, base + 31), 5) << "above";
        EXPECT_EQ(Mark(pc, 40, base + 0), 6) << "below";
        EXPECT_EQ(Mark(pc, 40, base + 8), 0) << "between the marks";
    }
    // The capture leaves the camera where it always does.
    EXPECT_EQ(camera.GetPosition(), glm::vec3(0.0f, 1.0f, 2.0f));
    EXPECT_EQ(camera.GetViewDirection(), glm::vec3(0.0f, 1.0f, 0.0f));

    // A phone gets half a turn per eye from faces of half the width.
    camera.SetPosition(viewer);
    camera.SetDirection(glm::vec3(0.0f, 1.0f, 0.0f));
    ConfigManager::SetStringVariable("videoCaptureMode", "Stereo for Phone");
    const Raster phone = m_app.OffScreenRenderStereoVR(glm::ivec2(32, 32), false);
    ASSERT_EQ(phone.GetSize(), glm::ivec3(32, 32, 1));
    for (const int base : {0, 16}) {
        EXPECT_EQ(Mark(phone, 16, base + 8), 1) << "ahead";
        EXPECT_EQ(Mark(phone, 0, base + 8), 3) << "left edge";
        EXPECT_EQ(Mark(phone, 31, base + 8), 4) << "right edge";
        EXPECT_EQ(Mark(phone, 16, base + 15), 5) << "above";
    }

    // Faces smaller than a pixel: no picture.
    ConfigManager::SetStringVariable("videoCaptureMode", "Stereo for PC");
    EXPECT_FALSE(m_app.OffScreenRenderStereoVR(glm::ivec2(3, 3), false).Valid());
    marks.Clear(false);
}

// The room's scene seen along the six axes: a red wall on the +x side shows
// in "xp.tga" only.
TEST_F(CaptureTest, TheCubeMapWritesSixRoomViews)
{
    auto mesh = std::make_shared<SB::Mesh>();
    const float d = 2.0f, s = 20.0f;
    // Facing the viewer at (0, 0, 1.5), counter-clockwise as it sees them.
    const float vertices[] = {d, -s, -s, d, -s, s, d, s, s, d, s, -s};
    mesh->m_verticesCount = 4;
    mesh->m_vertexStride = 12;
    mesh->m_positionOffset = 0;
    mesh->m_rawVertices = std::make_unique<uint8_t[]>(sizeof(vertices));
    std::memcpy(mesh->m_rawVertices.get(), vertices, sizeof(vertices));
    mesh->m_indicesCount = 6;
    mesh->m_rawShortIndices = std::unique_ptr<uint16_t[]>(new uint16_t[6]{0, 1, 2, 0, 2, 3});
    mesh->Upload(true, false);
    const auto definition = static_cast<MaterialFactory*>(m_app.GetCore()->GetMaterialFactory())->GetDefinition("UnlitColor");
    ASSERT_NE(definition, nullptr);
    auto material = definition->CreateMaterial("wall");
    material->SetVec3("u_unlitColor", glm::vec3(1.0f, 0.0f, 0.0f));
    auto wall = std::make_unique<SB::SceneNode>("wall", false);
    wall->m_renderProxies.resize(1);
    wall->m_renderProxies[0].SetMesh(mesh);
    wall->m_renderProxies[0].SetMaterial(material);
    // The room's own parts hidden, the red wall its only one shown.
    RoomManager& room = static_cast<RoomManager&>(*m_app.GetCore()->GetRoomManager());
    ASSERT_NE(room.GetNode(), nullptr);
    SB::SceneNode& model = *room.GetNode();
    for (int i = 0; i < model.GetChildCount(); ++i)
        model.GetChild(i)->m_visible = false;
    SB::SceneNode* added = model.AddChild(std::move(wall));

    {
        LumivoxTest::ScopedCurrentDirectory inHome(m_home.Path());
        m_app.GenerateCubeMap();
    }
    // A child deleted takes itself out of the room.
    delete added;
    for (int i = 0; i < model.GetChildCount(); ++i)
        model.GetChild(i)->m_visible = true;

    for (const char* name : {"xp.tga", "xn.tga", "yp.tga", "yn.tga", "zp.tga", "zn.tga"}) {
        SCOPED_TRACE(name);
        std::ifstream file(m_home / name, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        ASSERT_EQ(bytes.size(), 18u + 512u * 512u * 3u);
        std::array<uint8_t, 18> header{};
        header[2] = 2;
        header[13] = 2;
        header[15] = 2;
        header[16] = 24;
        EXPECT_TRUE(std::equal(header.begin(), header.end(), bytes.begin()));
        // The middle pixel, blue green red.
        const size_t middle = 18 + (256u * 512u + 256u) * 3u;
        const std::vector<uint8_t> centre(bytes.begin() + middle, bytes.begin() + middle + 3);
        const std::vector<uint8_t> red{0, 0, 255}, black{0, 0, 0};
        EXPECT_EQ(centre, std::string(name) == "xp.tga" ? red : black);
    }
}

// The picture a capture receiver gets is drawn in the frame's capture pass,
// after the start-up or the previous frame has left its GL state behind: an
// unchanged scene gives the same picture in the first frame and in the
// next ones, the keying colour exactly as set, and the sRGB writes are on
// again for the frame's later passes.
TEST_F(CaptureTest, AnUnchangedSceneIsCapturedAlikeInTheFirstAndTheSecondFrame)
{
    ConfigManager::SetIntVariable("skyboxID", -2);
    ConfigManager::SetIntVariable("greenScreenColorARGB", static_cast<int>(0xFF305070u));
    m_app.SetScreenViewportSize({64, 48, 64, 48});
    SB::Camera& camera = *m_app.GetCore()->GetCamera();
    camera.SetPosition(glm::vec3(0.0f, 0.0f, 1.0f));
    camera.SetDirection(glm::vec3(0.0f, 1.0f, 0.0f));
    GeometryRenderer& marks = *m_app.GetCore()->GetGeometryRenderer();

    CaptureManager& capture = *m_app.GetCore()->GetCaptureManager();
    // As the window's start-up leaves it.
    SB::FrameOps::EnableFramebufferSRGB(true);
    std::vector<Raster> pictures;
    for (int frame = 0; frame < 3; ++frame) {
        // The frame's marks are drawn once: each frame places them again.
        marks.AddVertex(glm::vec3(0.0f, 3.0f, 1.0f), 1.0f, glm::ivec3(128, 64, 32));
        marks.CommitPoints();
        capture.SetReciever(capture.CreateCallbackReceiver({32, 24}, false,
                                                           [&pictures](Raster picture) { pictures.push_back(picture); }));
        m_app.DrawAll();
        EXPECT_TRUE(SB::FrameOps::IsFramebufferSRGBEnabled());
    }
    SB::CheckGLError(false);
    ASSERT_EQ(pictures.size(), 3u);
    const auto pixel = [](const Raster& picture, int x, int y) {
        const uint8_t* p = picture.GetScanLinePtr(y, 0) + 3 * x;
        return glm::ivec3(p[0], p[1], p[2]);
    };
    ASSERT_EQ(pictures[0].GetSize(), glm::ivec3(32, 24, 1));
    EXPECT_EQ(pixel(pictures[0], 0, 0), glm::ivec3(0x30, 0x50, 0x70)) << "the keying colour as set";
    const glm::ivec3 mark = pixel(pictures[0], 16, 12);
    EXPECT_NE(mark, glm::ivec3(0x30, 0x50, 0x70)) << "the mark in the middle";
    for (size_t frame = 1; frame < pictures.size(); ++frame) {
        SCOPED_TRACE(frame);
        ASSERT_EQ(pictures[frame].GetSize(), pictures[0].GetSize());
        EXPECT_EQ(pixel(pictures[frame], 0, 0), pixel(pictures[0], 0, 0));
        EXPECT_EQ(pixel(pictures[frame], 16, 12), mark);
        EXPECT_TRUE(std::equal(pictures[0].GetData(), pictures[0].GetData() + pictures[0].GetDataSize(),
                               pictures[frame].GetData()));
    }
}

// A key-frame video as the key-frame tool starts it: the capture begins at
// the next capture pass, then every drawn frame the key frames' time is the
// video's next frame time (a 30-per-second clock: 0, 33, 66, 100 ms ...),
// the camera takes each key frame's view, and the video's end ends the
// capture with the time back at 0.
TEST_F(CaptureTest, AKeyFrameVideoRunsByItsOwnClockAndShowsEachKeyFramesView)
{
    namespace G = StateSync::GlobalBlock;
    ConfigManager::SetIntVariable("skyboxID", -2);
    ConfigManager::SetIntVariable("greenScreenColorARGB", static_cast<int>(0xFF305070u));
    ConfigManager::SetStringVariable("videoCaptureMode", "Normal");
    m_app.SetScreenViewportSize({64, 48, 64, 48});
    Core& core = *m_app.GetCore();
    KeyFrameManager& keyFrames = *core.GetKeyFrameManager();
    CaptureManager& capture = *core.GetCaptureManager();
    GeometryRenderer& marks = *core.GetGeometryRenderer();
    // A capture shows the room even on the green screen while it is on.
    core.GetRoom()->SetRoomVisibleState(false);

    // At 0 ms looking along +y at the mark, at 2000 ms along -y away from it
    // (each key frame with the camera of its own state).
    const auto head = [](float angle) {
        return glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 0.0f, 1.0f)) *
               glm::rotate(glm::mat4(1.0f), glm::radians(angle), glm::vec3(1.0f, 0.0f, 0.0f));
    };
    StateSync::WorldState& world = core.GetWorldState();
    world.Set(G::HeadTransform, head(90.0f), 0);
    keyFrames.GetWorldStateTrack()->AddKeyFrame(0, 0, true);
    world.Set(G::HeadTransform, head(-90.0f), 0);
    keyFrames.GetWorldStateTrack()->AddKeyFrame(2000, 0, true);

    // A video of 2 s at 30 frames per second; its clock counts the frames
    // it was given.
    class Video : public ICaptureReceiver {
    public:
        void Update(float) override {}
        void PushFrame(Raster picture) override { pictures.push_back(picture); }
        bool IsFrameNeeded() override { return true; }
        bool IsDone() override { return GetNextFrameTime() > 2.0f; }
        bool IsOffscreen() override { return true; }
        glm::ivec2 GetSize() const override { return {32, 24}; }
        bool IsAlphaNeeded() override { return false; }
        float GetNextFrameTime() override { return static_cast<float>(pictures.size()) / 30.0f; }
        std::vector<Raster> pictures;
    };
    auto video = std::make_shared<Video>();
    keyFrames.SetTime(0, true);
    keyFrames.SetPlayKeyFrameSequence(false);
    capture.SetReciever(video);
    keyFrames.SetShouldStartCapture(true);

    std::vector<int> times;
    for (int frame = 0; frame < 70 && capture.GetCaptureReceiver(); ++frame) {
        m_app.Update(1.0f / 60.0f);
        if (keyFrames.GetIsCapturing())
            times.push_back(keyFrames.GetTime());
        marks.AddVertex(glm::vec3(0.0f, 3.0f, 1.0f), 1.0f, glm::ivec3(255, 255, 255));
        marks.CommitPoints();
        m_app.DrawAll();
    }
    ASSERT_GE(times.size(), 4u);
    EXPECT_EQ(std::vector<int>(times.begin(), times.begin() + 4), (std::vector<int>{0, 33, 66, 100}))
        << "one video frame per drawn frame";
    ASSERT_EQ(video->pictures.size(), 61u);
    EXPECT_EQ(times.back(), 2000);
    const Raster& first = video->pictures.front();
    const Raster& last = video->pictures.back();
    ASSERT_TRUE(first.Valid() && last.Valid());
    EXPECT_NE(Mark(first, 16, 12), 0) << "the mark ahead at 0 ms";
    EXPECT_EQ(Mark(last, 16, 12), 0) << "turned away at 2000 ms";
    EXPECT_FALSE(keyFrames.GetIsCapturing());
    EXPECT_EQ(keyFrames.GetTime(), 0);
    EXPECT_EQ(capture.GetCaptureReceiver(), nullptr);
}

} // namespace
