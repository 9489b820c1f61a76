// The Oculus runtime loader: its answers while no runtime is loaded, finding
// the runtime, refusing every copy not signed by the vendor's chain or
// lacking an export, initialising and unloading it, and the pose helpers.
#include "FakeOVRScript.h"
#include "FakeRuntimeSigning.h"

#include "vr/OVRLoader.h"
#include "vr/OVRRuntimeLayer.h"
#include "vr/OculusVR.h"

#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <glm/gtc/quaternion.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

namespace {

namespace fs = std::filesystem;
using LumivoxTest::RuntimeSigning;
using LumivoxTest::ScopedEnv;

std::string LastErrorText()
{
    ovr::ErrorInfo info;
    ovr::ovr_GetLastErrorInfo(&info);
    return std::to_string(info.result) + " " + info.errorString;
}

// The runtime is looked for nowhere but where a test puts it.
class LoaderTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        ovr::ovr_Shutdown();
        ovr::SetRuntimeFolder({});
    }

    LumivoxTest::TempDir m_work;
    LumivoxTest::FakeRuntimeSigner m_signer{m_work.Path()};
    ScopedEnv m_runtimeDir{"LIBOVR_DLL_DIR", nullptr};
    ScopedEnv m_libraryPath{"LD_LIBRARY_PATH", nullptr};
};

// The last-error record a process starts with, read in a fresh process so
// that no earlier test's runtime has written it.
TEST_F(LoaderTest, TheLastErrorRecordStartsAsNeverInitialised)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(LastErrorText() == "-1004 ovr_Initialize never called" ? 0 : 1),
                ::testing::ExitedWithCode(0), "");
}

TEST_F(LoaderTest, WithoutARuntimeEveryEntryPointGivesItsSafeAnswer)
{
    ovr::Session session = nullptr;
    ovr::GraphicsLuid luid;
    EXPECT_EQ(ovr::ovr_Create(&session, &luid), ovr::ErrorNotInitialized);
    EXPECT_EQ(ovr::ovr_GetHmdDesc(nullptr).type, ovr::HmdNone);
    ovr::SessionStatus status;
    status.hmdMounted = 1;
    EXPECT_EQ(ovr::ovr_GetSessionStatus(nullptr, &status), ovr::ErrorNotInitialized);
    EXPECT_EQ(status.hmdMounted, 0);
    ovr::InputState input;
    input.buttons = 7;
    EXPECT_EQ(ovr::ovr_GetInputState(nullptr, ovr::ControllerRTouch, &input), ovr::ErrorNotInitialized);
    EXPECT_EQ(input.buttons, 0u);
    EXPECT_EQ(ovr::ovr_GetTrackingState(nullptr, 0.0, 1).handStatusFlags[1], 0u);
    const ovr::Sizei size = ovr::ovr_GetFovTextureSize(nullptr, 0, ovr::FovPort{}, 1.0f);
    EXPECT_EQ(size.w + size.h, 0);
    EXPECT_EQ(ovr::ovr_GetPredictedDisplayTime(nullptr, 0), 0.0);
    EXPECT_EQ(ovr::ovr_GetTimeInSeconds(), 0.0);
    EXPECT_EQ(ovr::ovr_SubmitFrame2(nullptr, 0, nullptr, nullptr, 0), ovr::ErrorNotInitialized);
    ovr::TextureSwapChain chain = nullptr;
    EXPECT_EQ(ovr::ovr_CreateTextureSwapChainGL(nullptr, nullptr, &chain), ovr::ErrorNotInitialized);
    int value = 0;
    unsigned int texture = 0;
    EXPECT_EQ(ovr::ovr_GetTextureSwapChainLength(nullptr, chain, &value), ovr::ErrorNotInitialized);
    EXPECT_EQ(ovr::ovr_GetTextureSwapChainCurrentIndex(nullptr, chain, &value), ovr::ErrorNotInitialized);
    EXPECT_EQ(ovr::ovr_GetTextureSwapChainBufferGL(nullptr, chain, 0, &texture), ovr::ErrorNotInitialized);
    EXPECT_EQ(ovr::ovr_CommitTextureSwapChain(nullptr, chain), ovr::ErrorNotInitialized);
    ovr::MirrorTexture mirror = nullptr;
    EXPECT_EQ(ovr::ovr_CreateMirrorTextureWithOptionsGL(nullptr, nullptr, &mirror), ovr::ErrorNotInitialized);
    EXPECT_EQ(ovr::ovr_GetMirrorTextureBufferGL(nullptr, mirror, &texture), ovr::ErrorNotInitialized);
    EXPECT_EQ(ovr::ovr_SetControllerVibration(nullptr, 1, 0.0f, 1.0f), ovr::ErrorNotInitialized);
    ovr::ovr_DestroyTextureSwapChain(nullptr, chain);
    ovr::ovr_DestroyMirrorTexture(nullptr, mirror);
    ovr::ovr_Destroy(nullptr);
    ovr::ovr_Shutdown();

    // Too old a version is refused before anything is searched.
    ovr::InitParams old;
    old.flags = ovr::InitRequestVersion;
    old.requestedMinorVersion = 16;
    const std::string before = LastErrorText();
    EXPECT_EQ(ovr::ovr_Initialize(&old), ovr::ErrorLibVersion);
    EXPECT_EQ(LastErrorText(), before);

    // Nothing on any search path.
    EXPECT_EQ(ovr::ovr_Initialize(nullptr), ovr::ErrorLibLoad);
    EXPECT_EQ(LastErrorText(), "-3001 Unable to load LibOVRRT DLL");
    EXPECT_FALSE(ovr::IsRuntimeLoaded());

    // The back end reports no head set and does not start.
    OculusVR vr;
    EXPECT_FALSE(vr.IsConnected());
    EXPECT_FALSE(vr.Init(0, 0));
}

// Where the runtime lies and how it is signed decide whether it is loaded.
TEST_F(LoaderTest, OnlyTheVendorsSignedRuntimeIsLoaded)
{
    const fs::path empty = m_work.Path() / "empty";
    fs::create_directories(empty);
    struct Case {
        const char* what;
        RuntimeSigning signing;
        bool lacksExport;
        bool onLibraryPath; // installed on LD_LIBRARY_PATH, LIBOVR_DLL_DIR names an empty folder
        ovr::Result expected;
        const char* error;
    };
    const Case cases[] = {
        {"trusted, in LIBOVR_DLL_DIR", RuntimeSigning::Trusted, false, false, ovr::Success, ""},
        {"trusted, found by the second candidate", RuntimeSigning::Trusted, false, true, ovr::Success, ""},
        {"signed by another chain", RuntimeSigning::OtherChain, false, false, ovr::ErrorLibSignCheck,
         "-3021 Unable to load LibOVRRT DLL"},
        {"signed by another leaf under the trusted root", RuntimeSigning::WrongSigner, false, false,
         ovr::ErrorLibSignCheck, "-3021 Unable to load LibOVRRT DLL"},
        {"unsigned", RuntimeSigning::Unsigned, false, false, ovr::ErrorLibSignCheck,
         "-3021 Unable to load LibOVRRT DLL"},
        {"changed after signing", RuntimeSigning::Tampered, false, false, ovr::ErrorLibSignCheck,
         "-3021 Unable to load LibOVRRT DLL"},
        {"lacking one export", RuntimeSigning::Trusted, true, false, ovr::ErrorLibSymbols,
         "-3023 Unable to locate LibOVRRT symbol: ovr_GetFovStencil"},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = m_work.Path() / ("runtime" + std::to_string(index++));
        m_signer.Install(c.lacksExport ? LumivoxTest::FakeRuntimeLackingAnExport() : LumivoxTest::FakeRuntimeLibrary(),
                         folder, c.signing);
        ScopedEnv dir("LIBOVR_DLL_DIR", (c.onLibraryPath ? empty : folder).string());
        ScopedEnv path("LD_LIBRARY_PATH", c.onLibraryPath ? "/nonexistent:" + folder.string() : std::string());
        EXPECT_EQ(ovr::ovr_Initialize(nullptr), c.expected);
        EXPECT_EQ(ovr::IsRuntimeLoaded(), c.expected == ovr::Success);
        if (c.expected == ovr::Success) {
            ASSERT_NE(LumivoxTest::LoadedFakeScript(), nullptr);
            EXPECT_EQ(LumivoxTest::LoadedFakeScript()->initializeCalls, 1);
        } else {
            EXPECT_EQ(LastErrorText(), c.error);
            EXPECT_EQ(ovr::ovr_GetHmdDesc(nullptr).type, ovr::HmdNone) << "nothing left resolved";
        }
        ovr::ovr_Shutdown();
        EXPECT_FALSE(ovr::IsRuntimeLoaded());
    }

    // An empty LIBOVR_DLL_DIR and nothing on the search path: the first
    // candidate's failure is what remains.
    ScopedEnv dir("LIBOVR_DLL_DIR", empty.string());
    EXPECT_EQ(ovr::ovr_Initialize(nullptr), ovr::ErrorLibPath);
    EXPECT_EQ(LastErrorText(), "-3022 Unable to load LibOVRRT DLL");

    // A folder the caller prefers stands in for the variable, still checked.
    const fs::path preferred = m_work.Path() / "preferred";
    m_signer.Install(LumivoxTest::FakeRuntimeLibrary(), preferred, RuntimeSigning::OtherChain);
    ovr::SetRuntimeFolder(preferred.string());
    EXPECT_EQ(ovr::ovr_Initialize(nullptr), ovr::ErrorLibSignCheck);
    m_signer.Install(LumivoxTest::FakeRuntimeLibrary(), preferred);
    EXPECT_EQ(ovr::ovr_Initialize(nullptr), ovr::Success);
}

TEST_F(LoaderTest, InitializeRequestsAVersionReportsTheClientAndUnloadsOnFailure)
{
    const fs::path folder = m_work.Path() / "runtime";
    m_signer.Install(LumivoxTest::FakeRuntimeLibrary(), folder);
    ScopedEnv dir("LIBOVR_DLL_DIR", folder.string());

    // No version requested: 43 is, and the flag is added.
    ovr::InitParams params;
    params.flags = 0x12345601;
    params.requestedMinorVersion = 5;
    params.connectionTimeoutMS = 250;
    ASSERT_EQ(ovr::ovr_Initialize(&params), ovr::Success);
    FakeOVR::Script* script = LumivoxTest::LoadedFakeScript();
    ASSERT_NE(script, nullptr);
    EXPECT_EQ(script->lastInitParams.flags, 0x00345605u) << "the low 24 bits, with the version flag";
    EXPECT_EQ(script->lastInitParams.requestedMinorVersion, 43u);
    EXPECT_EQ(script->lastInitParams.connectionTimeoutMS, 250u);
    EXPECT_EQ(script->clientInfo, (std::vector<int32_t>{191627032, 1, 1, 43, 0, 0}));

    // A version of its own is kept; loaded already, nothing is searched
    // again (the same library answers).
    params.flags = ovr::InitRequestVersion;
    params.requestedMinorVersion = 17;
    ASSERT_EQ(ovr::ovr_Initialize(&params), ovr::Success);
    EXPECT_EQ(LumivoxTest::LoadedFakeScript(), script);
    EXPECT_EQ(script->initializeCalls, 2);
    EXPECT_EQ(script->lastInitParams.requestedMinorVersion, 17u);

    // The runtime refusing: its error is kept and the library unloaded.
    script->initializeResult = -6001;
    EXPECT_EQ(ovr::ovr_Initialize(nullptr), -6001);
    EXPECT_FALSE(ovr::IsRuntimeLoaded());
    EXPECT_EQ(LastErrorText(), "-6001 The fake runtime was told to fail");

    // Loaded again from scratch, then shut down.
    ASSERT_EQ(ovr::ovr_Initialize(nullptr), ovr::Success);
    EXPECT_EQ(LumivoxTest::LoadedFakeScript()->initializeCalls, 1);
    EXPECT_EQ(ovr::ovr_GetHmdDesc(nullptr).type, ovr::HmdRift);
    ovr::ovr_Shutdown();
    EXPECT_FALSE(ovr::IsRuntimeLoaded());
    EXPECT_EQ(ovr::ovr_GetHmdDesc(nullptr).type, ovr::HmdNone);
}

ovr::Quatf AboutY(float radians)
{
    const glm::quat q = glm::angleAxis(radians, glm::vec3(0.0f, 1.0f, 0.0f));
    return {q.x, q.y, q.z, q.w};
}

void ExpectNear(const ovr::Vector3f& actual, const ovr::Vector3f& expected)
{
    EXPECT_NEAR(actual.x, expected.x, 1e-5f);
    EXPECT_NEAR(actual.y, expected.y, 1e-5f);
    EXPECT_NEAR(actual.z, expected.z, 1e-5f);
}

TEST(OVRPoseTest, PosesComposeRotationFirstThenTranslation)
{
    const float quarter = static_cast<float>(M_PI / 2.0);
    ovr::Posef head;
    head.orientation = AboutY(quarter);
    head.position = {0.0f, 1.0f, 0.0f};
    // A quarter turn about y takes +x to -z.
    ExpectNear(ovr::TransformPosePoint(head, {1.0f, 0.0f, 0.0f}), {0.0f, 1.0f, -1.0f});

    ovr::Posef toEye[2];
    toEye[0].position = {-0.032f, 0.0f, 0.0f};
    toEye[1].orientation = AboutY(quarter);
    toEye[1].position = {0.032f, 0.0f, 0.0f};
    ovr::Posef eyes[2];
    ovr::CalcEyePoses(head, toEye, eyes);
    ExpectNear(eyes[0].position, {0.0f, 1.0f, 0.032f});
    ExpectNear(eyes[1].position, {0.0f, 1.0f, -0.032f});
    // Two quarter turns: a half turn about y.
    EXPECT_NEAR(std::fabs(eyes[1].orientation.y), 1.0f, 1e-5f);
    EXPECT_NEAR(eyes[1].orientation.w, 0.0f, 1e-5f);
    const ovr::Posef composed = ovr::ComposePoses(head, toEye[1]);
    ExpectNear(composed.position, eyes[1].position);

    // A null list does nothing.
    ovr::Posef untouched[2];
    untouched[0].position = {5.0f, 5.0f, 5.0f};
    ovr::CalcEyePoses(head, nullptr, untouched);
    ExpectNear(untouched[0].position, {5.0f, 5.0f, 5.0f});
}

} // namespace
