// The avatars: models written with tinygltf's writer, loaded on the manager's
// pool and drawn on the off-screen context (expressions, blinking, mouth,
// the blended and the skipped meshes, pixels read back), the models a load
// refuses, the local user's downloads and settings, and the session users'
// downloads driven frame by frame against a local web service.
#include "AvatarModels.h"

#include "ApplicationTestSupport.h"
#include "support/FakeWebService.h"
#include "support/GLContextFixture.h"
#include "support/LogCapture.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/TestMultiplayerClient.h"

#include "app/core/Core.h"
#include "app/core/vxApplication.h"
#include "app/vrscene/AvatarManager.h"
#include "app/vrscene/VRSelector.h"
#include "vr/NullVR.h"

#include "narration/NarrationPlayer.h"
#include "online/ServiceAddresses.h"
#include "online/UrlRequestPool.h"
#include "render/FBO.h"
#include "render/FrameOps.h"
#include "render/GLCapabilities.h"
#include "statesync/DynamicState.h"
#include "statesync/GlobalBlock.h"
#include "statesync/WorldState.h"
#include "foundation/Camera.h"
#include "foundation/ConfigManager.h"
#include "foundation/FileSystem.h"

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace {

namespace fs = std::filesystem;
using LumivoxTest::AvatarMesh;
using LumivoxTest::AvatarModelOptions;
using LumivoxTest::MakeAvatarModel;
using LumivoxTest::WriteGlb;

// The session as a client would hold it: the test sets the slot, the
// occupied slots, the world state and the narration player's state.
struct AvatarTestSession : IAvatarSession {
    // The client below is built with the address of world, so world is declared before it: it
    // exists when the client is made and outlives it when the session is destroyed.
    AvatarTestSession() { world.Reset(); }
    MultiplayerClient* GetMultiplayerClient() override { return &client; }
    int GetNarrationPlayerState() override { return narration; }

    // Addresses and versions live in two places. The whole address list is read, brought to 32
    // entries, changed at one index and written back; the version goes to its own block under the
    // same index. The user must be 0 to 31, as the index is not checked. A change made here is not
    // enough for the manager to look: the tests call world.SetChanged(true) before the next
    // Update.
    void SetUrl(int user, const std::string& url, uint8_t version)
    {
        auto urls = world.Dynamic().GetSlotValue<std::vector<std::string>>(StateSync::DynamicState::UserAvatarURLs);
        urls.resize(32);
        urls[static_cast<size_t>(user)] = url;
        world.Dynamic().SetSlot(StateSync::DynamicState::UserAvatarURLs, urls);
        world.Set(StateSync::GlobalBlock::UserAvatarVersions, version, static_cast<uint32_t>(user));
    }

    StateSync::WorldState world;
    LumivoxTest::TestMultiplayerClient client{&world};
    int narration = NarrationPlayer::kIdle;
};

// Managers are made inside the test bodies, so they are destroyed before the fixture's request
// pool, render target and clock value, to which they hold pointers through their options. The
// pixel tests use a 64 x 64 target, which puts its middle at pixel (32, 32).
class AvatarManagerTest : public LumivoxTest::GLTest {
protected:
    void SetUp() override
    {
        // The context has to exist before the resources and the target are set up. The settings
        // are already read from the test's own home at this point, because m_homeRoot is a member
        // and was constructed before SetUp runs.
        GLTest::SetUp();
        LumivoxTest::UseApplicationResources();
        SB::FrameOps::BindSessionVertexArray();
        ASSERT_EQ(m_target.Init(64, 64, true, false, true, false), 0);
        m_target.BindWithViewport();
        m_requests.Start(2, UrlConnectionSettings());
    }

    // Draws the local avatar into the fixture's target cleared to black and
    // reads one pixel back.
    glm::vec3 DrawAvatarAndRead(AvatarManager& avatars, const SB::Camera& camera, float mouth, glm::ivec2 pixel)
    {
        // The target is bound again on each call, since the previous call left it bound for
        // reading. Clearing to black is what lets a test take a red value below 0.1 as nothing
        // drawn here.
        m_target.BindWithViewport();
        SB::FrameOps::ClearColourTo(glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
        // Angry holds its eye weight at 0.75 whatever the blink timer says, so the pixels read
        // back depend on the mouth value alone.
        avatars.Draw(camera, -1, glm::mat4(1.0f), mouth, Avatar::Angry);
        m_target.BindForReading();
        return SB::FrameOps::ReadPixelRGB(pixel.x, pixel.y);
    }

    // Each call gives a manager with no models and no download record, working without a session
    // unless one is passed. The clock option captures this fixture, so the manager must not
    // outlive it.
    std::unique_ptr<AvatarManager> Make(IAvatarSession* session = nullptr)
    {
        AvatarManager::Options options;
        options.requests = &m_requests;
        // The manager's clock stands still unless a test adds to m_now. It is separate from the
        // seconds passed to Update, and a test about waiting times has to move both.
        options.clock = [this] { return m_now; };
        options.random = [] { return 0; }; // every blink timer starts at 5 s
        options.workers = 2;
        return std::make_unique<AvatarManager>(session, options);
    }

    static fs::path CacheFile(const std::string& name)
    {
        return SB::FileSystem::GetAbsolutePath(fs::path("avatars") / name, SB::Location::LocalAppData);
    }

    static void WriteCache(const std::string& name, const std::string& bytes)
    {
        LumivoxTest::WriteText(CacheFile(name), bytes);
    }

    // Frames of `seconds` until `done` holds, with the pool's work let
    // through between them; false when it never does.
    static bool Frames(AvatarManager& avatars, const std::function<bool()>& done, float seconds = 0.0f,
                       AvatarTestSession* session = nullptr)
    {
        // Up to 500 frames with 2 ms of sleep each, so at least a second passes before the answer
        // is false. The condition is checked straight after Update because finished loads are
        // taken over there; waiting for the pool afterwards readies the results for the next
        // round.
        for (int frame = 0; frame < 500; ++frame) {
            // Session users are looked up only in a frame whose world state is marked as changed,
            // so the mark is set again before each Update.
            if (session)
                session->world.SetChanged(true);
            avatars.Update(seconds);
            if (done())
                return true;
            avatars.WaitForPool();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    // The local user's model, loaded.
    void LoadLocal(AvatarManager& avatars, const AvatarModelOptions& options = AvatarModelOptions())
    {
        // The order matters: the file must be there before the load is asked for, and the loaded
        // model is taken over only by the Update after the pool has finished. A second call
        // overwrites the file and replaces the model. A failing ASSERT here ends this helper only,
        // not the test that called it.
        WriteCache("avatar.glb", WriteGlb(MakeAvatarModel(options)));
        avatars.AddModel(-1);
        avatars.WaitForPool();
        avatars.Update(0.0f);
        ASSERT_TRUE(avatars.HasUserAvatar(-1));
    }

    // A camera 2 m in front of the local avatar's face, looking at it.
    static SB::Camera FaceCamera()
    {
        // A model hangs 0.648 m below the head transform, so with an identity head its origin is
        // at y = -0.648, the height used for both the eye and the point looked at. With 60 degrees
        // of view at 2 m, the 64 rows cover 2 x 2 x tan(30) = 2.31 m, about 28 pixels per metre.
        SB::Camera camera;
        const glm::vec3 eye(0.0f, -0.648f, -2.0f);
        camera.SetPosition(eye);
        camera.SetMatrices(glm::lookAt(eye, glm::vec3(0.0f, -0.648f, 0.0f), glm::vec3(0.0f, 1.0f, 0.0f)),
                           glm::perspective(glm::radians(60.0f), 1.0f, 0.1f, 10.0f));
        return camera;
    }

    SB::FBO m_target;
    // The folder is declared before the variable that names it: m_homeRoot reads its path while
    // being constructed, and on destruction the variable goes first and the folder after it.
    LumivoxTest::TempDir m_home;
    LumivoxTest::ScopedEnv m_homeRoot{"LUMIVOX_HOME_ROOT", m_home.Path().string()};
    UrlRequestPool m_requests;
    std::chrono::steady_clock::time_point m_now{};
};

// --- Expressions

struct AvatarEmotionCase {
    const char* name;
    Avatar::Emotion emotion;
    // Indices of the model's morph targets bound for the draw. Each one is paired by position with
    // the weight in the next field; the first position belongs to the mouth and the second to the
    // eyes.
    std::array<int32_t, 4> slots;
    glm::vec4 weights;      // while no blink runs (timer 5 s)
    float eyesAtBlink;      // slot-1 weight with the timer at 0.2 s
};

TEST_F(AvatarManagerTest, EachEmotionBindsItsTargetsAndWeights)
{
    // The first draw happens with 5 s on the timer and the second with 0.2 s. For neutral, mouth
    // 0.5 gives weight 2 in the first position, and the eye weight goes from 0 to 1. Angry binds
    // target 30 where the others bind target 2, and its 0.75 is the same in both draws.
    const AvatarEmotionCase cases[] = {
        {"neutral", Avatar::Neutral, {0, 2, 0, 0}, {2.0f, 0.0f, 0.0f, 0.0f}, 1.0f},
        {"happy", Avatar::Happy, {0, 2, 1, 0}, {2.0f, 0.0f, 0.45f, 0.0f}, 1.0f},
        {"sad", Avatar::Sad, {0, 2, 30, 40}, {2.0f, 0.0f, 0.5f, 0.5f}, 1.0f},
        {"angry never blinks", Avatar::Angry, {0, 30, 41, 42}, {2.0f, 0.75f, 0.5f, 0.5f}, 0.75f},
        {"party", Avatar::Party, {0, 2, 1, 0}, {2.0f, 0.0f, 0.45f, 0.0f}, 1.0f},
        {"eyes stay closed", Avatar::EyesClosed, {0, 2, 0, 0}, {2.0f, 1.0f, 0.0f, 0.0f}, 1.0f},
        {"unknown is neutral", static_cast<Avatar::Emotion>(9), {0, 2, 0, 0}, {2.0f, 0.0f, 0.0f, 0.0f}, 1.0f},
    };
    for (const AvatarEmotionCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new manager for each case, so that its blink timer starts at 5 s again; the 4.8 s run
        // down below would otherwise carry over into the next emotion.
        auto avatars = Make();
        LoadLocal(*avatars);
        const SB::Camera camera = FaceCamera();
        avatars->Draw(camera, -1, glm::mat4(1.0f), 0.5f, c.emotion);
        EXPECT_EQ(avatars->GetMorphSlots(), c.slots);
        EXPECT_EQ(avatars->GetMorphWeights(), c.weights);
        // 5.0 - 4.8 leaves 0.2 s on the timer, the moment at which the eyes are fully closed.
        avatars->Update(4.8f);
        avatars->Draw(camera, -1, glm::mat4(1.0f), 0.5f, c.emotion);
        EXPECT_NEAR(avatars->GetMorphWeights()[1], c.eyesAtBlink, 1e-5f);
    }
}

TEST_F(AvatarManagerTest, TheEyesCloseAndOpenDuringTheLastFifthOfASecondBeforeTheTimerEnds)
{
    auto avatars = Make();
    LoadLocal(*avatars);
    const SB::Camera camera = FaceCamera();
    // The expected weights follow 1 - |timer - 0.2| / 0.2, not going below 0. At 0.3 s this is 1 -
    // 0.1 / 0.2 = 0.5, at 0.2 s it is 1, and from 0.4 s upwards the eyes are open.
    const struct {
        float timer;
        float eyes;
    } curve[] = {{5.0f, 0.0f}, {0.4f, 0.0f}, {0.3f, 0.5f}, {0.2f, 1.0f}, {0.1f, 0.5f}, {0.0f, 0.0f}};
    float now = 5.0f;
    for (const auto& point : curve) {
        SCOPED_TRACE(point.timer);
        // Update takes elapsed time, not a timer value, so each step passes the difference to the
        // point before: 0 s for the first point, then 5.0 - 0.4 = 4.6 s, then 0.1 s each.
        avatars->Update(now - point.timer);
        now = point.timer;
        float timer = -1.0f;
        ASSERT_TRUE(avatars->GetBlinkTimer(-1, timer));
        EXPECT_NEAR(timer, point.timer, 1e-4f);
        avatars->Draw(camera, -1, glm::mat4(1.0f), 0.0f, Avatar::Neutral);
        EXPECT_NEAR(avatars->GetMorphWeights()[1], point.eyes, 1e-4f);
    }
    // Run out, the timer starts a new cycle.
    avatars->Update(0.5f);
    // This frame of no length lets a restart begun in either frame be read without time taken off
    // it. The timer must read a full 5 s: the 0.5 s by which the last cycle was overrun is not
    // subtracted from the new one.
    avatars->Update(0.0f);
    float timer = 0.0f;
    ASSERT_TRUE(avatars->GetBlinkTimer(-1, timer));
    EXPECT_FLOAT_EQ(timer, 5.0f);

    // A session user gets a timer at its first draw, and no blink with it.
    avatars->Draw(camera, 7, glm::mat4(1.0f), 0.0f, Avatar::Neutral);
    EXPECT_FALSE(avatars->GetBlinkTimer(7, timer)) << "user 7 has no model: nothing is drawn";
}

TEST_F(AvatarManagerTest, TheMouthOpensTheFirstTargetAndAPrimitiveWithoutTargetsGetsNoWeights)
{
    auto avatars = Make();
    LoadLocal(*avatars);
    const SB::Camera camera = FaceCamera();
    // The expected weights are four times the mouth value, held between 0 and 2: 0.25 gives 1, 0.5
    // gives 2, 0.7 would give 2.8 and stays at 2, and -0.3 gives 0. Angry is drawn so that the
    // second weight stays at 0.75 beside them.
    const struct {
        float mouth;
        float weight;
    } mouths[] = {{0.7f, 2.0f}, {0.25f, 1.0f}, {0.5f, 2.0f}, {-0.3f, 0.0f}, {0.0f, 0.0f}};
    for (const auto& m : mouths) {
        SCOPED_TRACE(m.mouth);
        avatars->Draw(camera, -1, glm::mat4(1.0f), m.mouth, Avatar::Angry);
        ASSERT_EQ(avatars->GetLastDraw().size(), 1u);
        EXPECT_FLOAT_EQ(avatars->GetLastDraw()[0].weights.x, m.weight);
        EXPECT_FLOAT_EQ(avatars->GetLastDraw()[0].weights.y, 0.75f);
    }

    AvatarModelOptions still;
    // With no morph targets in the model there is nothing to blend, so the weights must all be 0
    // even for an open mouth and for the emotions that otherwise hold the eye weight above 0.
    still.morphTargets = 0;
    LoadLocal(*avatars, still);
    for (const Avatar::Emotion emotion : {Avatar::Neutral, Avatar::Angry, Avatar::EyesClosed}) {
        avatars->Draw(camera, -1, glm::mat4(1.0f), 0.7f, emotion);
        ASSERT_EQ(avatars->GetLastDraw().size(), 1u);
        EXPECT_EQ(avatars->GetLastDraw()[0].weights, glm::vec4(0.0f));
    }
}

// --- Drawing

TEST_F(AvatarManagerTest, TheFaceIsDrawnWithItsTextureAndTheMouthTargetMovesItsTopEdge)
{
    auto avatars = Make();
    LoadLocal(*avatars);
    const SB::Camera camera = FaceCamera();
    // The camera looks straight at the model's origin, so the middle pixel falls on the face. The
    // default model's texture is red, hence the high red and the low green and blue.
    const glm::vec3 centre = DrawAvatarAndRead(*avatars, camera, 0.0f, {32, 32});
    EXPECT_GT(centre.r, 0.6f);
    EXPECT_LT(centre.g, 0.2f);
    EXPECT_LT(centre.b, 0.2f);

    // Above the quad's top edge: background when the mouth is shut, face
    // once target 0 (weight 2 x mouth) lifts the top edge by 0.5 m.
    const glm::ivec2 above(32, 54);
    // Row 54 lies about 22 rows above the middle, which is roughly 0.8 m up at the distance looked
    // at. The shut mouth is drawn first to show that the row is background; without it, a face
    // that already reached this far would pass the second check.
    EXPECT_LT(DrawAvatarAndRead(*avatars, camera, 0.0f, above).r, 0.1f);
    EXPECT_GT(DrawAvatarAndRead(*avatars, camera, 0.5f, above).r, 0.6f);
}

TEST_F(AvatarManagerTest, HandsAreNotDrawnAndOnlyTheLastBlendedMeshIsDrawnLast)
{
    auto avatars = Make();
    AvatarModelOptions hands;
    // A model made of nothing but the hands mesh: it loads and counts as the user's avatar, yet
    // its draw leaves the pixel black and the draw list empty.
    hands.meshes = {AvatarMesh{"Wolf3D_Hands"}};
    LoadLocal(*avatars, hands);
    const SB::Camera camera = FaceCamera();
    EXPECT_LT(DrawAvatarAndRead(*avatars, camera, 0.0f, {32, 32}).r, 0.1f);
    EXPECT_TRUE(avatars->GetLastDraw().empty());

    AvatarModelOptions layered;
    // The mesh numbers are positions in this list. Opaque meshes 0 and 4 are drawn in list order,
    // hands (3) are skipped, and of the two blended ones only the later, 2, is drawn, after the
    // opaque ones. Mesh 1 does not appear at all, so three draws remain of five meshes.
    layered.meshes = {AvatarMesh{"skin"}, AvatarMesh{"glasses", true}, AvatarMesh{"lashes", true},
                      AvatarMesh{"Wolf3D_Hands"}, AvatarMesh{"hair"}};
    LoadLocal(*avatars, layered);
    avatars->Draw(camera, -1, glm::mat4(1.0f), 0.0f, Avatar::Neutral);
    const auto& drawn = avatars->GetLastDraw();
    ASSERT_EQ(drawn.size(), 3u);
    EXPECT_EQ(drawn[0].mesh, 0);
    EXPECT_EQ(drawn[1].mesh, 4);
    EXPECT_EQ(drawn[2].mesh, 2);
    EXPECT_FALSE(drawn[0].blended);
    EXPECT_TRUE(drawn[2].blended);
}

TEST_F(AvatarManagerTest, ANodeOffsetFollowsTheTurnedHeadsOwnAxes)
{
    auto avatars = Make();
    AvatarModelOptions raised;
    // The three numbers are the node's offset. Only the height is set, so that the turn of the
    // head shows as a move along another axis.
    raised.meshes = {AvatarMesh{"Wolf3D_Head", false, 0.0f, 0.1f, 0.0f}};
    LoadLocal(*avatars, raised);
    // The head rolled a quarter turn to its side, at (1, 2, 3).
    const glm::mat4 head = glm::rotate(glm::translate(glm::mat4(1.0f), glm::vec3(1.0f, 2.0f, 3.0f)),
                                       glm::radians(90.0f), glm::vec3(0.0f, 0.0f, 1.0f));
    avatars->Draw(FaceCamera(), -1, head, 0.0f, Avatar::Neutral);
    ASSERT_EQ(avatars->GetLastDraw().size(), 1u);
    // The fourth column of the world matrix is the mesh's position. In the head's axes the offset
    // is 0.1 - 0.648 = -0.548 along up; the quarter turn sends up to -x, so x becomes 1 + 0.548 =
    // 1.548 while y and z stay at the head's 2 and 3.
    const glm::vec3 origin(avatars->GetLastDraw()[0].world[3]);
    // Up the model is the head's up, which the roll turned into -x.
    EXPECT_NEAR(origin.x, 1.0f - (0.1f - 0.648f), 1e-5f);
    EXPECT_NEAR(origin.y, 2.0f, 1e-5f);
    EXPECT_NEAR(origin.z, 3.0f, 1e-5f);
}

// --- Loading

TEST_F(AvatarManagerTest, TheLocalModelIsAlwaysTheCachedAvatarFileAndShowsOnlyOnceLoaded)
{
    auto avatars = Make();
    WriteCache("avatar.glb", WriteGlb(MakeAvatarModel()));
    WriteCache("other.glb", "not a model");
    EXPECT_FALSE(avatars->HasUserAvatar(-1));
    // The name passed for the local user is not used. Its file holds plain text that cannot load,
    // so the model appearing below can only have come from avatar.glb.
    avatars->AddModel(-1, "other.glb");
    avatars->WaitForPool();
    EXPECT_FALSE(avatars->HasUserAvatar(-1)) << "the model arrives with the frame's completions";
    avatars->Update(0.0f);
    EXPECT_TRUE(avatars->HasUserAvatar(-1));
    // The local model is kept under the name avatar without an extension, while a session user's
    // model is kept under its full file name.
    EXPECT_TRUE(avatars->IsModelLoaded("avatar"));
    EXPECT_FALSE(avatars->IsModelLoaded("other.glb"));
    // Users run from 0 to 31, with -1 for the local one. The values just outside that range, and
    // one far outside, must give false.
    for (const int invalid : {-2, 32, 1000})
        EXPECT_FALSE(avatars->HasUserAvatar(invalid));
}

TEST_F(AvatarManagerTest, ALoadedModelKeepsItsBytesOnlyInGLAndEachModelDrawsItsOwn)
{
    auto avatars = Make();
    const SB::Camera camera = FaceCamera();
    // Each draw starts from a cleared target, so the pixel shows this user's model alone and
    // nothing left over from the user drawn before.
    const auto drawUser = [&](int user) {
        m_target.BindWithViewport();
        SB::FrameOps::ClearColourTo(glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
        avatars->Draw(camera, user, glm::mat4(1.0f), 0.0f, Avatar::Neutral);
        m_target.BindForReading();
        return SB::FrameOps::ReadPixelRGB(32, 32);
    };
    // Red is lowered to 20 and blue raised to 230 of 255, which makes this model distinguishable
    // by one pixel from the default red one.
    AvatarModelOptions blue;
    blue.colour[0] = 20;
    blue.colour[2] = 230;

    LoadLocal(*avatars);
    EXPECT_EQ(avatars->GetModelHeldBytes("avatar"), 0u) << "the GL buffers and textures hold the bytes";
    WriteCache("peer.glb", WriteGlb(MakeAvatarModel(blue)));
    avatars->AddModel(3, "peer.glb");
    avatars->WaitForPool();
    avatars->Update(0.0f);
    ASSERT_TRUE(avatars->HasUserAvatar(3));
    EXPECT_EQ(avatars->GetModelHeldBytes("peer.glb"), 0u);
    EXPECT_GT(drawUser(-1).r, 0.6f);
    EXPECT_GT(drawUser(3).b, 0.6f);
    EXPECT_LT(drawUser(3).r, 0.2f);

    // The local model loaded again over itself: the new one is drawn, the
    // other user's is untouched.
    LoadLocal(*avatars, blue);
    EXPECT_GT(drawUser(-1).b, 0.6f);
    EXPECT_LT(drawUser(-1).r, 0.2f);
    EXPECT_GT(drawUser(3).b, 0.6f);
}

struct AvatarFaultCase {
    const char* name;
    // A function rather than a finished string, so the bytes are built inside the loop, and an
    // expectation that fails while building them is reported under the name of its case.
    std::function<std::string()> bytes;
};

// The index accessor's first entry, in the buffer.
void SetFirstAvatarIndex(tinygltf::Model& model, uint16_t value)
{
    // The value is written at the start of the buffer view, without adding the accessor's own
    // offset. This works only while the index accessor begins where its view begins and holds
    // 16-bit indices, as in the models built here.
    const tinygltf::Accessor& indices = model.accessors[static_cast<size_t>(model.meshes[0].primitives[0].indices)];
    const tinygltf::BufferView& view = model.bufferViews[static_cast<size_t>(indices.bufferView)];
    std::memcpy(&model.buffers[0].data[view.byteOffset], &value, sizeof(value));
}

TEST_F(AvatarManagerTest, AModelThatCouldReachOutsideItselfIsRefused)
{
    // Turns an edit of a valid model into a function giving the file's bytes. The inner function
    // captures by copy, because the edit and the options passed in are gone by the time the loop
    // calls it. Each call starts from a new model, so the edits do not add up.
    const auto broken = [](const std::function<void(tinygltf::Model&)>& breakIt,
                           AvatarModelOptions options = AvatarModelOptions()) {
        return [=] {
            tinygltf::Model model = MakeAvatarModel(options);
            breakIt(model);
            return WriteGlb(model);
        };
    };
    // The emotions bind targets numbered up to 42, while a model with none at all is accepted. Ten
    // lies between the two: there are targets, but not the ones the emotions name.
    AvatarModelOptions tenTargets;
    tenTargets.morphTargets = 10;
    const AvatarFaultCase cases[] = {
        {"sparse index past the view", broken([](tinygltf::Model& model) {
             // The first index of each sparse accessor becomes 40000, far more than the vertices a
             // face here has. Applying the sparse values without checking it would write well past
             // the accessor's own data.
             for (const tinygltf::Accessor& accessor : model.accessors)
                 if (accessor.sparse.isSparse) {
                     const auto& view = model.bufferViews[static_cast<size_t>(accessor.sparse.indices.bufferView)];
                     const uint16_t past = 40000;
                     std::memcpy(&model.buffers[0].data[view.byteOffset], &past, sizeof(past));
                 }
         })},
        {"child cycle", broken([](tinygltf::Model& model) {
             // Nodes 1 and 2 name each other as children, so a walk that follows children without
             // noting where it has been would not come to an end.
             model.nodes.emplace_back();
             model.nodes.emplace_back();
             model.nodes[1].children = {2};
             model.nodes[2].children = {1};
         })},
        {"node of its own", broken([](tinygltf::Model& model) { model.nodes[0].children = {0}; })},
        {"accessor past its buffer", broken([](tinygltf::Model& model) { model.accessors[0].count = 1000; })},
        {"vertex index past the streams", broken([](tinygltf::Model& model) { SetFirstAvatarIndex(model, 4); })},
        {"10 morph targets", broken([](tinygltf::Model&) {}, tenTargets)},
        {"no scene", broken([](tinygltf::Model& model) {
             // The default scene is set to none along with clearing the list, so the file states
             // plainly that it has no scene instead of pointing at one that is gone.
             model.scenes.clear();
             model.defaultScene = -1;
         })},
        {"mesh index past the meshes", broken([](tinygltf::Model& model) { model.nodes[0].mesh = 5; })},
        {"20000 x 20000 image", broken([](tinygltf::Model& model) {
             // The image's bytes are replaced by a header naming that size.
             const std::string header = LumivoxTest::PngHeaderOnly(20000, 20000);
             tinygltf::BufferView& view = model.bufferViews[static_cast<size_t>(model.images[0].bufferView)];
             // The header overwrites the image in place and is cut to the view's length, so the
             // bytes of the neighbouring views stay as they were and the image is the one thing
             // wrong with the model.
             std::memcpy(&model.buffers[0].data[view.byteOffset], header.data(),
                         std::min(header.size(), view.byteLength));
         })},
        {"no glb", [] { return std::string("this is not a binary glTF file at all"); }},
        {"empty file", [] { return std::string(); }},
        // The header names more bytes than the file holds: nothing may be
        // read past the file's end.
        {"glb cut short", [] {
             // Only the tail is cut off. The header at the front is whole and still gives the full
             // length.
             const std::string whole = WriteGlb(MakeAvatarModel());
             return whole.substr(0, whole.size() / 2);
         }},
        // A buffer named by a path instead of held in the glb: the load
        // reads no file of this machine (here one beside the cache folder).
        {"buffer read from a file outside the glb", [] {
             tinygltf::Model model = MakeAvatarModel();
             tinygltf::Buffer outside;
             outside.data = {1, 2, 3, 4};
             model.buffers.push_back(outside);
             std::string glb = WriteGlb(model);
             // The writer embeds the buffer; its address is swapped for the
             // path, padded with spaces so that the chunk keeps its length.
             const std::string embedded = "\"data:application/octet-stream;base64,AQIDBA==\"";
             std::string path = "\"../outside.bin\"";
             path.resize(embedded.size(), ' ');
             const size_t at = glb.find(embedded);
             // An empty file is refused as well, so without this check the case would still pass
             // if the text were not found, and the path would not have been tried at all.
             EXPECT_NE(at, std::string::npos);
             return at == std::string::npos ? std::string() : glb.replace(at, embedded.size(), path);
         }},
        // Buffer 0 claims more bytes than the BIN chunk holds.
        {"buffer longer than the BIN chunk", [] {
             // A length such as 1234 becomes 9999. The number of digits stays the same, so the
             // length of the JSON chunk stays right and the buffer's claim is the only thing that
             // is wrong.
             std::string glb = WriteGlb(MakeAvatarModel());
             const std::string key = "\"buffers\":[{\"byteLength\":";
             const size_t at = glb.find(key);
             EXPECT_NE(at, std::string::npos);
             if (at == std::string::npos)
                 return std::string();
             // Every digit a 9: a larger number in the same bytes.
             for (size_t i = at + key.size(); std::isdigit(static_cast<unsigned char>(glb[i])); ++i)
                 glb[i] = '9';
             return glb;
         }},
        // No download brings more than the limit (1 MiB here), so no model
        // file may make the loader take more.
        {"file larger than the download limit", [] {
             std::string padded = WriteGlb(MakeAvatarModel());
             // One MiB plus 4 bytes, just over the limit of 1 that is set before the loop runs.
             // The model in front of the padding is whole.
             padded.resize((size_t(1) << 20) + 4, '\0');
             return padded;
         }},
    };
    // The file named by the outside-buffer case really exists, one folder above the cache and with
    // the expected four bytes. A loader that followed the path would therefore succeed, and the
    // case would fail.
    LumivoxTest::WriteText(CacheFile("outside.bin").parent_path().parent_path() / "outside.bin",
                           std::string("\x01\x02\x03\x04", 4));
    ConfigManager::SetIntVariable(AvatarManager::kDownloadLimitSetting, 1);
    for (const AvatarFaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto avatars = Make();
        WriteCache("peer.glb", c.bytes());
        LumivoxTest::LogCapture log;
        // The load is asked for under a session user's number, because only there is the file name
        // given by the caller used; for the local user it would be avatar.glb.
        avatars->AddModel(4, "peer.glb");
        avatars->WaitForPool();
        avatars->Update(0.0f);
        EXPECT_TRUE(log.Contains("Failed to load the avatar.\n"));
        EXPECT_FALSE(avatars->HasUserAvatar(4));
        EXPECT_FALSE(avatars->IsModelLoaded("peer.glb"));
        // A refused load must also clear its user's bit, or the user would count as still loading
        // from then on.
        EXPECT_EQ(avatars->GetLoadingMask(), 0u);
    }
    // Settings are shared by the whole process, so the limit is put back for the tests that run
    // after this one.
    ConfigManager::SetIntVariable(AvatarManager::kDownloadLimitSetting, 32);
}

// --- The local user's downloads

TEST_F(AvatarManagerTest, LocalDownloadsCountTheVersionPerAddressAndReloadTheModel)
{
    LumivoxTest::FakeWebService service;
    const std::string model = WriteGlb(MakeAvatarModel());
    service.Route("GET", "/one.glb", LumivoxTest::FakeWebService::Reply::Text(model));
    service.Route("GET", "/two.glb", LumivoxTest::FakeWebService::Reply::Text(model));
    service.Route("GET", "/gone.glb", LumivoxTest::FakeWebService::Reply::Text("", 404));
    // The host's own address needs no allowed host.
    ConfigManager::SetStringVariable(AvatarManager::kAllowedHostsSetting, "avatars.example");
    ConfigManager::SetStringVariable(AvatarManager::kUrlSetting, "");
    ConfigManager::SetIntVariable(AvatarManager::kVersionSetting, 0);
    auto avatars = Make();
    const std::string one = service.Base() + "/one.glb";

    // The call returns once the file is stored, so the file and both settings can be checked at
    // once. Only the loading of the model is left to the pool and a later Update.
    ASSERT_TRUE(avatars->DownloadAvatar(one));
    EXPECT_TRUE(fs::is_regular_file(CacheFile("avatar.glb")));
    EXPECT_EQ(ConfigManager::GetStringVariable(AvatarManager::kUrlSetting), one);
    EXPECT_EQ(ConfigManager::GetIntVariable(AvatarManager::kVersionSetting), 0);
    EXPECT_FALSE(avatars->HasUserAvatar(-1)) << "the file is there, its load has not completed";
    ASSERT_TRUE(Frames(*avatars, [&] { return avatars->HasUserAvatar(-1); }));

    // The same address fetched again raises the version by one, which is how others can tell that
    // the content behind an unchanged address is new.
    ASSERT_TRUE(avatars->DownloadAvatar(one, 7, 5)); // the index is taken as the local user's
    EXPECT_EQ(ConfigManager::GetIntVariable(AvatarManager::kVersionSetting), 1);
    ASSERT_TRUE(avatars->DownloadAvatar(one));
    EXPECT_EQ(ConfigManager::GetIntVariable(AvatarManager::kVersionSetting), 2);
    ConfigManager::SetIntVariable(AvatarManager::kVersionSetting, 255);
    ASSERT_TRUE(avatars->DownloadAvatar(one));
    EXPECT_EQ(ConfigManager::GetIntVariable(AvatarManager::kVersionSetting), 0) << "counted modulo 256";
    ASSERT_TRUE(avatars->DownloadAvatar(service.Base() + "/two.glb"));
    EXPECT_EQ(ConfigManager::GetIntVariable(AvatarManager::kVersionSetting), 0);
    EXPECT_EQ(ConfigManager::GetStringVariable(AvatarManager::kUrlSetting), service.Base() + "/two.glb");

    // A failed fetch changes nothing: the stored address is still the last one that worked, and
    // the model loaded before is still shown after the next frame.
    EXPECT_FALSE(avatars->DownloadAvatar(service.Base() + "/gone.glb"));
    EXPECT_EQ(ConfigManager::GetStringVariable(AvatarManager::kUrlSetting), service.Base() + "/two.glb");
    EXPECT_FALSE(avatars->HasUserAvatar(5));
    avatars->WaitForPool();
    avatars->Update(0.0f);
    EXPECT_TRUE(avatars->HasUserAvatar(-1));
}

TEST(AvatarCacheNames, AreTheHashOfTheWholeAddressWithTheVersion)
{
    // Both addresses end in the same file name and differ only in their folder. They must still
    // give different cache files, or one user's model would be shown for another.
    const std::string a = AvatarManager::CacheFileName("https://one.example/a/x.glb", 1);
    const std::string b = AvatarManager::CacheFileName("https://one.example/b/x.glb", 1);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.size(), 64u + std::string(".1.glb").size());
    EXPECT_EQ(a.substr(64), ".1.glb");
    EXPECT_EQ(AvatarManager::CacheFileName("https://one.example/a/x.glb", 200).substr(64), ".200.glb");
    // The version is not part of the hash: versions 1 and 2 of one address share the first 64
    // characters and differ only in the ending.
    EXPECT_EQ(a.substr(0, 64), AvatarManager::CacheFileName("https://one.example/a/x.glb", 2).substr(0, 64));
}

// --- Session users

class AvatarSessionTest : public AvatarManagerTest {
protected:
    void SetUp() override
    {
        // The base loads the configuration, so it has to run before the settings below are
        // changed; loading afterwards could replace them.
        AvatarManagerTest::SetUp();
        m_model = WriteGlb(MakeAvatarModel());
        // The model is read from m_model when a request arrives, not copied here, so a test can
        // change what the service hands out by assigning m_model.
        m_service.SetHandler([this](const LumivoxTest::FakeWebService::Received& request) {
            if (request.target.rfind("/models/", 0) == 0)
                return LumivoxTest::FakeWebService::Reply::Text(m_model);
            return LumivoxTest::FakeWebService::Reply::Text("", 404);
        });
        // The default list: the scheme, host and port of the configured
        // services, one of which is the fake service.
        ConfigManager::SetStringVariable(AvatarManager::kAllowedHostsSetting, "");
        m_roomService = ConfigManager::GetStringVariable(Online::kRoomServiceAddressSetting);
        ConfigManager::SetStringVariable(Online::kRoomServiceAddressSetting, m_service.Base());
        m_session.client.SetUserId(1);
        // Slots 0, 1 and 2 are occupied. The local user is 1, so 0 and 2 are the others whose
        // avatars may be fetched.
        m_session.client.SetClientSlots(0b111);
    }

    void TearDown() override
    {
        ConfigManager::SetStringVariable(Online::kRoomServiceAddressSetting, m_roomService);
        AvatarManagerTest::TearDown();
    }

    // Counts requests whose whole target matches, including a query if there is one. Each
    // comparison adds 0 or 1.
    size_t Asked(const std::string& target) const
    {
        size_t count = 0;
        for (const auto& request : m_service.Requests())
            count += request.target == target;
        return count;
    }

    // Declared before the service, whose handler reads it, so that it is still there until the
    // service has been destroyed.
    std::string m_model;
    LumivoxTest::FakeWebService m_service;
    AvatarTestSession m_session;
    std::string m_roomService;
};

TEST_F(AvatarSessionTest, AUserInTheWorldStateIsDownloadedOnceAndShownAFewFramesLater)
{
    auto avatars = Make(&m_session);
    const std::string url = m_service.Base() + "/models/a1b2.glb";
    m_session.SetUrl(2, url, 3);
    m_session.world.SetChanged(true);
    avatars->Update(0.0f);
    // Bit 2 stands for user 2. The download has been started within this one Update and has not
    // been taken over yet.
    EXPECT_EQ(avatars->GetDownloadingMask(), 1u << 2);
    m_session.world.SetChanged(true);
    avatars->Update(0.0f); // a second frame with the user still missing
    ASSERT_TRUE(Frames(*avatars, [&] { return avatars->HasUserAvatar(2); }, 0.0f, &m_session));
    EXPECT_EQ(Asked("/models/a1b2.glb"), 1u);
    EXPECT_TRUE(fs::is_regular_file(CacheFile(AvatarManager::CacheFileName(url, 3))));
    EXPECT_EQ(avatars->GetUserModelName(2), AvatarManager::CacheFileName(url, 3));

    // A new version is a new file; the old model shows until it is loaded.
    m_session.SetUrl(2, url, 4);
    m_session.world.SetChanged(true);
    // The address is the same and only the version differs. That alone gives another cache name
    // and so a second request, while the model for version 3 goes on being shown.
    avatars->Update(0.0f);
    EXPECT_TRUE(avatars->HasUserAvatar(2));
    ASSERT_TRUE(Frames(*avatars, [&] { return avatars->GetUserModelName(2) == AvatarManager::CacheFileName(url, 4); },
                       0.0f, &m_session));
    EXPECT_EQ(Asked("/models/a1b2.glb"), 2u);

    // Back to version 3: cached and loaded already, shown at once.
    m_session.SetUrl(2, url, 3);
    m_session.world.SetChanged(true);
    // One Update without waiting for the pool is enough here, and the request count stays at 2,
    // because the model for version 3 is still loaded under its own name.
    avatars->Update(0.0f);
    EXPECT_EQ(avatars->GetUserModelName(2), AvatarManager::CacheFileName(url, 3));
    EXPECT_EQ(Asked("/models/a1b2.glb"), 2u);
}

TEST_F(AvatarSessionTest, OnlyOccupiedSlotsOthersAndChangedFramesInASessionOrNarrationAreFetched)
{
    auto avatars = Make(&m_session);
    m_session.SetUrl(0, m_service.Base() + "/models/zero.glb", 0); // user 0 needs no slot bit
    // The bits are for users 1 and 2. User 0's is left clear on purpose, and its avatar is still
    // fetched further down.
    m_session.client.SetClientSlots(0b110);

    // No change in the world state: nothing.
    avatars->Update(0.0f);
    EXPECT_EQ(avatars->GetDownloadingMask(), 0u);

    // Out of any session and no narration playing: nothing either.
    m_session.client.SetUserId(-1);
    // Neither an idle player nor one that is recording shows other users, so outside a session
    // both must leave the address alone even though the frame is marked as changed.
    for (const int narration : {NarrationPlayer::kIdle, NarrationPlayer::kRecording}) {
        m_session.narration = narration;
        m_session.world.SetChanged(true);
        avatars->Update(0.0f);
        EXPECT_EQ(avatars->GetDownloadingMask(), 0u);
    }
    // A paused narration shows its users.
    m_session.narration = NarrationPlayer::kPaused;
    ASSERT_TRUE(Frames(*avatars, [&] { return avatars->HasUserAvatar(0); }, 0.0f, &m_session));

    m_session.narration = NarrationPlayer::kIdle;
    m_session.client.SetUserId(1);
    m_session.SetUrl(1, m_service.Base() + "/models/self.glb", 0); // the local user
    m_session.SetUrl(5, m_service.Base() + "/models/five.glb", 0); // slot 5 is empty
    // Twenty changed frames, each waiting for the pool, give an unwanted download ample time to
    // reach the service before the requests are counted. They also show that user 0, loaded
    // already, is not fetched again.
    for (int frame = 0; frame < 20; ++frame) {
        m_session.world.SetChanged(true);
        avatars->Update(0.0f);
        avatars->WaitForPool();
    }
    EXPECT_EQ(Asked("/models/zero.glb"), 1u);
    EXPECT_EQ(Asked("/models/self.glb"), 0u);
    EXPECT_EQ(Asked("/models/five.glb"), 0u);
    EXPECT_FALSE(avatars->HasUserAvatar(5));

    // User 0's address cleared: its model goes.
    m_session.SetUrl(0, "", 0);
    m_session.world.SetChanged(true);
    avatars->Update(0.0f);
    EXPECT_FALSE(avatars->HasUserAvatar(0));
}

TEST_F(AvatarSessionTest, APeersAddressOutsideTheRulesIsRefusedAndLoggedOnce)
{
    // The redirect keeps the port and names the same machine by another host name. Following it
    // would bring a request for /models/m.glb back to this service, where the count after the loop
    // would show it.
    m_service.Route("GET", "/away.glb",
                    LumivoxTest::FakeWebService::Reply::Redirect(
                        "http://localhost:" + std::to_string(m_service.Port()) + "/models/m.glb"));
    m_service.Route("GET", "/near.glb", LumivoxTest::FakeWebService::Reply::Redirect("/models/near.glb"));
    // The same host on another port: a local service the peer must not reach.
    LumivoxTest::FakeWebService local;
    local.Route("GET", "/internal/admin", LumivoxTest::FakeWebService::Reply::Text("flushed"));
    const std::string localAdmin = local.Base() + "/internal/admin?cmd=FLUSHALL";
    m_service.Route("GET", "/port.glb", LumivoxTest::FakeWebService::Reply::Redirect(localAdmin));
    // A body of 3 MiB against the limit of 1 MiB set below.
    m_service.Route("GET", "/huge.glb", LumivoxTest::FakeWebService::Reply::Text(std::string(3u << 20, 'x')));
    LumivoxTest::WriteText(CacheFile("outside.bin").parent_path().parent_path() / "outside.bin",
                           std::string("\x01\x02\x03\x04", 4));
    ConfigManager::SetIntVariable(AvatarManager::kDownloadLimitSetting, 1);
    const struct {
        const char* name;
        std::string url;
        std::string allowed;
        // Whether the address must appear in the log exactly once. It is false for the oversized
        // body, whose log is left unchecked.
        bool logged;
    } cases[] = {
        {"file address", "file://" + CacheFile("avatar.glb").string(), "", true},
        {"ftp address", "ftp://127.0.0.1/models/m.glb", "", true},
        {"host not allowed", m_service.Base() + "/models/m.glb", "avatars.example", true},
        {"redirect to another host", m_service.Base() + "/away.glb", "", true},
        {"another port of an allowed host", localAdmin, "", true},
        {"redirect to another port", m_service.Base() + "/port.glb", "", true},
        {"body over the limit", m_service.Base() + "/huge.glb", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConfigManager::SetStringVariable(AvatarManager::kAllowedHostsSetting, c.allowed);
        // A new manager for each case, so that what the last one remembered about user 2 and its
        // failures does not decide this one.
        auto avatars = Make(&m_session);
        m_session.SetUrl(2, c.url, 0);
        LumivoxTest::LogCapture log;
        // Thirty frames of a second each, all marked as changed, offer the address again and
        // again. A refusal that was not remembered would fill the log. m_now stands still
        // meanwhile.
        for (int frame = 0; frame < 30; ++frame) {
            m_session.world.SetChanged(true);
            avatars->Update(1.0f);
            avatars->WaitForPool();
        }
        EXPECT_FALSE(avatars->HasUserAvatar(2));
        EXPECT_FALSE(fs::exists(CacheFile(AvatarManager::CacheFileName(c.url, 0))));
        if (c.logged) {
            const std::string text = log.Text();
            // The address must be found once, and a search starting one character further on must
            // find it no more.
            const size_t first = text.find(c.url);
            EXPECT_NE(first, std::string::npos);
            EXPECT_EQ(text.find(c.url, first + 1), std::string::npos) << text;
        }
    }
    EXPECT_EQ(Asked("/models/m.glb"), 0u);
    EXPECT_EQ(Asked("/away.glb"), 1u);
    // The second service got no request at all, neither from the direct address nor by way of the
    // redirect. Checking the avatar alone would not show this, since a request can have its effect
    // without giving a model.
    EXPECT_TRUE(local.Requests().empty());

    // A redirect within the host is followed.
    ConfigManager::SetStringVariable(AvatarManager::kAllowedHostsSetting, "");
    auto avatars = Make(&m_session);
    m_session.SetUrl(2, m_service.Base() + "/near.glb", 0);
    ASSERT_TRUE(Frames(*avatars, [&] { return avatars->HasUserAvatar(2); }, 0.0f, &m_session));
    ConfigManager::SetIntVariable(AvatarManager::kDownloadLimitSetting, 32);
}

TEST_F(AvatarManagerTest, PeerAddressesNeedTheSchemeHostAndPortOfAnAllowedEntry)
{
    // Both settings are kept and put back at the end, as they are shared by the whole process. The
    // loop uses no assertion that would leave the test before that.
    const std::string kept = ConfigManager::GetStringVariable(AvatarManager::kAllowedHostsSetting);
    const std::string room = ConfigManager::GetStringVariable(Online::kRoomServiceAddressSetting);
    const struct {
        const char* allowed;
        const char* url;
        bool fetched;
    } cases[] = {
        // A host alone: either scheme on its default port.
        {"avatars.example", "http://avatars.example/a.glb", true},
        {"avatars.example", "https://Avatars.Example/a.glb", true},
        {"avatars.example", "http://avatars.example:80/a.glb", true},
        {"avatars.example", "http://avatars.example:6379/internal/admin?cmd=FLUSHALL", false},
        {"avatars.example", "https://avatars.example:80/a.glb", false},
        {"avatars.example", "http://other.example/a.glb", false},
        // A host with a port: that port only.
        {"127.0.0.1:8080", "http://127.0.0.1:8080/a.glb", true},
        {"127.0.0.1:8080", "https://127.0.0.1:8080/a.glb", true},
        {"127.0.0.1:8080", "http://127.0.0.1/a.glb", false},
        {"127.0.0.1:8080", "http://127.0.0.1:6379/internal/admin?cmd=FLUSHALL", false},
        // A scheme too: that scheme only.
        {"a.example, https://secure.example:8443", "https://secure.example:8443/a.glb", true},
        {"a.example, https://secure.example:8443", "http://secure.example:8443/a.glb", false},
        {"a.example, https://secure.example:8443", "https://secure.example/a.glb", false},
        // No list: the configured services' origins.
        {"", "http://127.0.0.1/a.glb", true},
        {"", "http://127.0.0.1:6379/internal/admin?cmd=FLUSHALL", false},
        {"", "ftp://127.0.0.1/a.glb", false},
    };
    ConfigManager::SetStringVariable(Online::kRoomServiceAddressSetting, "http://127.0.0.1:80");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.allowed) + " " + c.url);
        ConfigManager::SetStringVariable(AvatarManager::kAllowedHostsSetting, c.allowed);
        // Only the rule is asked, so nothing is fetched and the example hosts need not exist. The
        // settings are read at each call, which is why changing them inside the loop has an
        // effect.
        EXPECT_EQ(AvatarManager::IsPeerUrlAllowed(c.url), c.fetched);
    }
    ConfigManager::SetStringVariable(AvatarManager::kAllowedHostsSetting, kept);
    ConfigManager::SetStringVariable(Online::kRoomServiceAddressSetting, room);
}

TEST_F(AvatarSessionTest, AFailingAddressIsAskedThreeTimesInThreeMinutes)
{
    auto avatars = Make(&m_session);
    const std::string url = m_service.Base() + "/missing.glb";
    m_session.SetUrl(2, url, 0);
    // 50 frames a second for three minutes, the world state changing in each.
    for (int frame = 0; frame < 50 * 180; ++frame) {
        m_session.world.SetChanged(true);
        avatars->Update(0.02f);
        avatars->WaitForPool();
        m_now += std::chrono::milliseconds(20);
    }
    EXPECT_EQ(Asked("/missing.glb"), 3u);

    // A file that does not load counts as a failure too, and is fetched again.
    m_model = "no glb";
    m_session.SetUrl(3, m_service.Base() + "/models/bad.glb", 0);
    m_session.client.SetClientSlots(0b1111);
    for (int frame = 0; frame < 50 * 180; ++frame) {
        m_session.world.SetChanged(true);
        avatars->Update(0.02f);
        avatars->WaitForPool();
        m_now += std::chrono::milliseconds(20);
    }
    EXPECT_EQ(Asked("/models/bad.glb"), 3u);
    EXPECT_FALSE(avatars->HasUserAvatar(3));
}

// --- The application's frame

// A head set whose eyes draw into a target of the test's own.
class TargetVR : public NullVR {
public:
    // The target is made in the constructor, so the GL context must already be current when a test
    // creates the head set.
    TargetVR() { m_target.Init(64, 64, true, false, true, true); }
    bool IsConnected() override { return true; }
    int GetEyeCount() override { return 1; }
    // Tangents of 1 on all four sides give 45 degrees each way, a square view 90 degrees wide that
    // suits the 64 x 64 target.
    void BeginEye(int, VREyeInfo& info) override
    {
        m_target.Bind();
        info.width = 64;
        info.height = 64;
        info.leftTan = info.rightTan = info.upTan = info.downTan = 1.0f;
    }
    void BindEyeFramebuffer() override { m_target.Bind(); }
    void EndEye(int) override {}
    // Nothing is passed on, so the picture stays in the target after DrawAll and can be read by
    // the test.
    void Submit(const SB::ScreenBufferSizes&) override {}

    // The RGB of the target's pixel (x, y) from its bottom-left corner.
    glm::vec3 Read(const glm::ivec2& pixel)
    {
        m_target.BindForReading();
        return SB::FrameOps::ReadPixelRGB(pixel.x, pixel.y);
    }

private:
    SB::FBO m_target;
};

// The target pixel at which `camera` sees the world point `at`.
glm::ivec2 TargetPixelOf(const SB::Camera& camera, const glm::vec3& at)
{
    // Projects to clip space, divides by w, and maps -1..1 to 0..64. A point straight ahead has 0,
    // which gives (0 x 0.5 + 0.5) x 64 = 32. The point must lie in front of the camera and inside
    // the view, as neither is checked.
    const glm::vec4 clip = *camera.GetProjectionMatrix() * *camera.GetViewMatrix() * glm::vec4(at, 1.0f);
    const glm::vec2 ndc = glm::vec2(clip) / clip.w;
    return glm::ivec2((ndc * 0.5f + 0.5f) * 64.0f);
}

bool IsFacePlateGrey(const glm::vec3& rgb)
{
    // Grey means three channels within 0.1 of each other, and the lower bound on green keeps out
    // the dark parts of the scene, which would also pass as grey.
    return rgb.g > 0.35f && std::abs(rgb.r - rgb.g) < 0.1f && std::abs(rgb.b - rgb.g) < 0.1f;
}

bool IsModelRed(const glm::vec3& rgb)
{
    return rgb.r > 0.5f && rgb.g < 0.25f && rgb.b < 0.25f;
}

class AvatarFrameTest : public LumivoxTest::InitialisedApplicationTest {};

TEST_F(AvatarFrameTest, AnotherUserShowsItsAvatarAtItsHeadOnceItsModelIsLoaded)
{
    Core& core = *m_app.GetCore();
    LumivoxTest::TestMultiplayerClient& client = LumivoxTest::InstallTestClient(core);
    client.SetUserId(1);
    // Slots 1, 2 and 3: the local user and two others, so that one can have a model while the
    // other has none.
    client.SetClientSlots(0b1110);
    core.GetVRSelector()->SetVR(std::make_shared<TargetVR>());
    m_app.SetScreenViewportSize({64, 64, 64, 64});

    // User 2's model is in the cache already; user 3 has none.
    StateSync::WorldState& world = core.GetWorldState();
    const std::string url = "https://avatars.example/models/two.glb";
    // The file is stored under the name made from this address and version 6, the same version
    // that is set in the world state below. If the two differed, the name would not match and the
    // manager would have to ask for the address over the network.
    LumivoxTest::WriteText(SB::FileSystem::GetAbsolutePath(fs::path("avatars") / AvatarManager::CacheFileName(url, 6),
                                                           SB::Location::LocalAppData),
                           WriteGlb(MakeAvatarModel()));
    std::vector<std::string> urls(32);
    urls[2] = url;
    world.Dynamic().SetSlot(StateSync::DynamicState::UserAvatarURLs, urls);
    world.Set(StateSync::GlobalBlock::UserAvatarVersions, uint8_t(6), 2);
    const glm::mat4 head = glm::translate(glm::mat4(1.0f), glm::vec3(0.5f, 1.6f, -1.0f));
    world.Set(StateSync::GlobalBlock::HeadTransform, head, 2);

    AvatarManager& avatars = *core.GetAvatars();
    // Drawn before the first Update, so no load can have been taken over yet.
    m_app.DrawAll();
    EXPECT_TRUE(avatars.GetLastDraw().empty()) << "placeholders only while the model loads";
    for (int frame = 0; frame < 200 && !avatars.HasUserAvatar(2); ++frame) {
        world.SetChanged(true);
        m_app.Update(0.016f);
        avatars.WaitForPool();
    }
    ASSERT_TRUE(avatars.HasUserAvatar(2));
    EXPECT_FALSE(avatars.HasUserAvatar(3));
    m_app.DrawAll();
    ASSERT_EQ(avatars.GetLastDraw().size(), 1u);
    // The mesh's position in the world: the head's 1.6 m less the 0.648 m by which a model hangs
    // below it gives 0.952, and x and z are the head's own.
    const glm::vec3 at(avatars.GetLastDraw()[0].world[3]);
    EXPECT_NEAR(at.x, 0.5f, 1e-5f);
    EXPECT_NEAR(at.y, 1.6f - 0.648f, 1e-5f);
    EXPECT_NEAR(at.z, -1.0f, 1e-5f);
    SB::CheckGLError(false);
}

// What the eye shows: a user without a model as the figure, whose face
// plate (the pale grey face texture) is at its head, and a user with one as
// the model there, and the figure gone. Both stand a metre in front of the
// eye, facing it, one on either side.
TEST_F(AvatarFrameTest, TheEyeShowsTheFigureUntilTheModelHasLoadedAndThenTheModel)
{
    Core& core = *m_app.GetCore();
    LumivoxTest::TestMultiplayerClient& client = LumivoxTest::InstallTestClient(core);
    client.SetUserId(1);
    client.SetClientSlots(0b1110);
    auto vr = std::make_shared<TargetVR>();
    core.GetVRSelector()->SetVR(vr);
    m_app.SetScreenViewportSize({64, 64, 64, 64});
    // A first frame, drawn only so that the camera takes the position and directions of the head
    // set's eye. The two users are placed relative to these.
    m_app.DrawAll();
    const SB::Camera& camera = *core.GetCamera();
    const glm::vec3 eye = camera.GetPosition();
    const glm::vec3 forward = camera.GetViewDirection();
    const glm::vec3 up = glm::normalize(camera.GetUp());
    const glm::vec3 right = glm::normalize(glm::cross(forward, up));
    // Facing the eye: the user's forward (-z) towards it.
    const auto facing = [&](float side) {
        return glm::mat4(glm::vec4(-right, 0.0f), glm::vec4(up, 0.0f), glm::vec4(forward, 0.0f),
                         glm::vec4(eye + forward + side * right, 1.0f));
    };

    StateSync::WorldState& world = core.GetWorldState();
    const std::string url = "https://avatars.example/models/red.glb";
    AvatarModelOptions square;
    // The offset of 0.648 cancels the drop below the head, which puts the middle of the model
    // exactly at the head, where the figure's face plate was. The same pixel can then be read
    // before and after.
    square.meshes = {AvatarMesh{"Wolf3D_Head", false, 0.0f, 0.648f, 0.0f}};
    square.size = 0.3f;
    LumivoxTest::WriteText(SB::FileSystem::GetAbsolutePath(fs::path("avatars") / AvatarManager::CacheFileName(url, 1),
                                                           SB::Location::LocalAppData),
                           WriteGlb(MakeAvatarModel(square)));
    std::vector<std::string> urls(32);
    urls[2] = url;
    world.Dynamic().SetSlot(StateSync::DynamicState::UserAvatarURLs, urls);
    world.Set(StateSync::GlobalBlock::UserAvatarVersions, uint8_t(1), 2);
    world.Set(StateSync::GlobalBlock::HeadTransform, facing(0.3f), 2);
    world.Set(StateSync::GlobalBlock::HeadTransform, facing(-0.3f), 3);
    world.Set(StateSync::GlobalBlock::UserColors, int32_t(0xFF00FF00u), 3);

    m_app.DrawAll();
    const glm::ivec2 two = TargetPixelOf(camera, glm::vec3(facing(0.3f)[3]));
    const glm::ivec2 three = TargetPixelOf(camera, glm::vec3(facing(-0.3f)[3]));
    // With tangents of 1, a metre ahead, 32 pixels cover one metre, so heads 0.3 m to either side
    // are about 0.6 x 32 = 19 pixels apart. Below 12, one user's pixel could show the other.
    ASSERT_GT(glm::length(glm::vec2(two - three)), 12.0f) << "the two heads overlap";
    const glm::vec3 figureTwo = vr->Read(two);
    EXPECT_TRUE(IsFacePlateGrey(figureTwo)) << "user 2 before its model: " << figureTwo.r << " " << figureTwo.g
                                            << " " << figureTwo.b;
    EXPECT_TRUE(IsFacePlateGrey(vr->Read(three)));

    AvatarManager& avatars = *core.GetAvatars();
    for (int frame = 0; frame < 200 && !avatars.HasUserAvatar(2); ++frame) {
        world.SetChanged(true);
        m_app.Update(0.016f);
        avatars.WaitForPool();
    }
    ASSERT_TRUE(avatars.HasUserAvatar(2));
    m_app.DrawAll();
    // The pixel is worked out again from the camera of the frame just drawn, not taken over from
    // the first reading.
    const glm::vec3 modelTwo = vr->Read(TargetPixelOf(camera, glm::vec3(facing(0.3f)[3])));
    EXPECT_TRUE(IsModelRed(modelTwo)) << "user 2's model: " << modelTwo.r << " " << modelTwo.g << " " << modelTwo.b;
    const glm::vec3 figureThree = vr->Read(TargetPixelOf(camera, glm::vec3(facing(-0.3f)[3])));
    EXPECT_TRUE(IsFacePlateGrey(figureThree))
        << "user 3 keeps its figure: " << figureThree.r << " " << figureThree.g << " " << figureThree.b;
    SB::CheckGLError(false);
}

} // namespace
