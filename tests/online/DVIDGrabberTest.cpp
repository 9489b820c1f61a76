/*
 * Drives a DVIDGrabber against a fake DVID server and checks the slices it fetches, shows and
 * drops. The project database receives the server records first, then the grabber is created and
 * given that database; RequestSlice asks for an image, and repeated calls of Update bring finished
 * ones into the texture. The tests wait by running such frames until the applied count or the
 * slice centre is reached, always with a time limit. A gate inside the server's grey function can
 * hold an answer back, which makes the moments during a fetch repeatable. Expected images are
 * computed directly from the same grey function or from the library's checkerboard.
 */
#include "online/DVIDGrabber.h"

#include "render/RenderTestSupport.h"
#include "support/FakeDVIDServer.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include "dvid/SliceService.h"
#include "projectstore/DBAccessor.h"

#include "render/ShaderManager.h"
#include "render/Texture.h"

#include "foundation/Camera.h"
#include "foundation/ConfigManager.h"

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

using LumivoxTest::FakeDVIDServer;
using LumivoxTest::ReadPixels;
using LumivoxTest::ScopedVertexArray;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// Holds the server's block answers while closed: the grey function the
// answers are cut from waits on it.
class AnswerGate {
public:
    void Close()
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    void Open()
    {
        {
            // The inner scope releases the mutex before the notification, so the woken threads can
            // take it at once.
            std::lock_guard lock(m_mutex);
            m_closed = false;
        }
        m_changed.notify_all();
    }
    // Waits (bounded) while closed; counts the answers that waited.
    void Pass()
    {
        std::unique_lock lock(m_mutex);
        if (!m_closed)
            return;
        // Counted before waiting and announced at once, so WaitForHeld returns while the answer is
        // still being held.
        ++m_held;
        m_changed.notify_all();
        // The limit keeps a server thread from hanging for good when a test ends without opening
        // the gate.
        m_changed.wait_for(lock, 20s, [this] { return !m_closed; });
    }
    // Returns false if the count is not reached within 10 seconds, so callers must assert the
    // result before relying on a fetch being under way.
    bool WaitForHeld(int count)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 10s, [&] { return m_held >= count; });
    }

private:
    // Guards m_closed and m_held; the one condition variable serves both, which is why notify_all
    // is used.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_closed = false;
    // Only ever goes up. A test that closes the gate a second time would have to wait for a higher
    // count, as the old one is already reached.
    int m_held = 0;
};

// Builds a slice across z with its sides along x and y. The centre is in voxels and the first
// voxel lies half a size before it: 16 x 12 around (100, 100, 100) starts at (92, 94, 100).
DVIDSliceRequest AxisSlice(glm::vec3 centre, int width = 16, int height = 16)
{
    DVIDSliceRequest request;
    request.centre = centre;
    request.normal = {0, 0, 1};
    request.width = width;
    request.height = height;
    request.dim1 = {1, 0, 0};
    request.dim2 = {0, 1, 0};
    return request;
}

class DVIDGrabberTest : public LumivoxTest::GLTest {
protected:
    void SetUp() override
    {
        // Has to come first, as the shader built below needs the GL context.
        GLTest::SetUp();
        SB::FileSystem::AddResourcesSearchPath(LUMIVOX_DATA_DIR);
        ShaderManager::GetInstance().SetShaderDirectory("shaders/");
        // Built once here, so that the frames timed below do not compile it.
        ASSERT_NE(ShaderManager::GetInstance().GetShader("DvidSlice.fs", "DvidSlice.vs", "GeometryPlane.gs"), nullptr);
        // Short limits let the failure tests reach their checkerboard well within the 15 seconds
        // that FramesUntilApplied allows.
        ConfigManager::SetIntVariable("dvidConnectTimeoutSeconds", 2);
        ConfigManager::SetIntVariable("dvidStallSeconds", 2);
        FakeDVIDServer::Instance grey;
        // Must agree with the BlockSize in the info text below, from which a client learns how the
        // volume is cut.
        grey.blockSize = 16;
        grey.info = "{\"Base\": {\"TypeName\": \"uint8blk\", \"Compression\": \"LZ4\"}, "
                    "\"Extended\": {\"BlockSize\": [16, 16, 16]}}";
        // Runs on the server's side and uses m_gate through this, so the gate has to outlive the
        // server.
        grey.grey = [this](int64_t x, int64_t y, int64_t z) {
            m_gate.Pass();
            return FakeDVIDServer::DefaultGrey(x, y, z);
        };
        m_server.AddInstance("grey", grey);
        m_db.SetPath(m_folder.Path() / "db");
        ASSERT_TRUE(m_db.InitDB(ProjectIO::DBAccessor::OpenOptions::ForCreate()));
    }
    void TearDown() override
    {
        // Opened first, so that an answer still held after a failed test can finish before the
        // grabber and the server are taken down.
        m_gate.Open();
        // Null when SetUp failed early or when a test has released the grabber itself.
        if (m_grabber)
            m_grabber->Shutdown();
        // Released before the database it was given is closed.
        m_grabber.reset();
        m_db.CloseDB();
        ConfigManager::ResetConfig();
        GLTest::TearDown();
    }

    // Writes the three records under the experiment's prefix and only then creates the grabber and
    // hands it the database, so the records are there whenever it reads them.
    void Configure(const std::string& server, const std::string& uuid, const std::string& instance)
    {
        const std::string experiment = m_db.GetExperiment();
        m_db.PutSerializedString(experiment + "::dvid_server", server);
        m_db.PutSerializedString(experiment + "::dvid_uuid", uuid);
        m_db.PutSerializedString(experiment + "::dvid_datatypename", instance);
        m_grabber = DVIDGrabber::Create();
        m_grabber->InjectDB(m_db);
    }
    void ConfigureFake() { Configure(m_server.Base(), m_server.Uuid(), "grey"); }

    // Runs frames until `count` slices are applied (bounded); every frame
    // must return quickly.
    bool FramesUntilApplied(uint64_t count, std::chrono::milliseconds* longest = nullptr)
    {
        const auto end = Clock::now() + 15s;
        while (Clock::now() < end) {
            // Only Update is timed, not the pause after it, so longest shows what a frame would
            // lose. Durations are cut to whole milliseconds.
            const auto start = Clock::now();
            m_grabber->Update();
            if (longest)
                *longest = std::max(*longest,
                                    std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start));
            // The count runs from the grabber's creation, so a test waiting for its second slice
            // passes 2, not 1.
            if (m_grabber->GetAppliedCount() >= count)
                return true;
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }

    // The texture's bytes (red channel).
    std::vector<uint8_t> TextureBytes(int width, int height)
    {
        std::vector<uint8_t> rgba(size_t(width) * height * 4);
        m_grabber->GetTexture()->ReadRGBA8(0, rgba.data());
        std::vector<uint8_t> red(size_t(width) * height);
        for (size_t i = 0; i < red.size(); ++i)
            red[i] = rgba[4 * i];
        return red;
    }

    // The expected image, row by row with x running fastest, as TextureBytes returns it. It calls
    // the grey function directly and so does not pass the gate.
    static std::vector<uint8_t> Voxels(glm::ivec3 corner, int width, int height)
    {
        std::vector<uint8_t> bytes;
        for (int j = 0; j < height; ++j)
            for (int i = 0; i < width; ++i)
                bytes.push_back(FakeDVIDServer::DefaultGrey(corner.x + i, corner.y + j, corner.z));
        return bytes;
    }

    // Takes the pattern from the library itself, so the tests do not fix what it looks like.
    static std::vector<uint8_t> Checkerboard(int width, int height)
    {
        std::vector<uint8_t> bytes(size_t(width) * height);
        lowtis::SliceService::fill_checkerboard(uint32_t(width), uint32_t(height), bytes.data());
        return bytes;
    }

    // Counts only requests for voxel blocks; a configured grabber may ask the server for other
    // things without failing a test.
    size_t BlockRequests() const
    {
        size_t count = 0;
        for (const std::string& target : m_server.Targets())
            count += target.find("specificblocks") != std::string::npos;
        return count;
    }

    // Declared before the server and therefore destroyed after it, as the grey function refers to
    // the gate. In the same way the folder outlives the database inside it.
    AnswerGate m_gate;
    FakeDVIDServer m_server;
    LumivoxTest::TempDir m_folder;
    ProjectIO::DBAccessor m_db;
    std::shared_ptr<DVIDGrabber> m_grabber;
};

} // namespace

TEST_F(DVIDGrabberTest, ProjectWithoutDVIDRecordsIgnoresRequests)
{
    m_grabber = DVIDGrabber::Create();
    m_grabber->InjectDB(m_db);
    EXPECT_FALSE(m_grabber->IsConfigured());
    m_grabber->RequestSlice(AxisSlice({100, 100, 100}));
    // Gives a request sent by mistake time to reach the server before the list is checked.
    std::this_thread::sleep_for(50ms);
    m_grabber->Update();
    EXPECT_EQ(m_grabber->GetAppliedCount(), 0u);
    EXPECT_EQ(m_server.Targets().size(), 0u);
}

TEST_F(DVIDGrabberTest, SliceArrivesAsTextureAndPlane)
{
    ConfigureFake();
    EXPECT_TRUE(m_grabber->IsConfigured());
    // Width and height differ so that swapped sides would show.
    m_grabber->RequestSlice(AxisSlice({100, 100, 100}, 16, 12));
    ASSERT_TRUE(FramesUntilApplied(1));
    EXPECT_EQ(m_grabber->GetCurrentSlice().centre, glm::vec3(100, 100, 100));
    EXPECT_EQ(TextureBytes(16, 12), Voxels({92, 94, 100}, 16, 12));

    // Drawn: a 16 × 12 target looking down at the plane shows one voxel a
    // pixel.
    SB::SetCurrentProgram(-1);
    ScopedVertexArray vertexArray;
    SB::FBO target;
    ASSERT_EQ(target.Init(16, 12, false, false, true, false), 0);
    target.Bind();
    glViewport(0, 0, 16, 12);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    SB::Camera camera;
    // The view is 16 x 12 units for 16 x 12 pixels, so pixel (0, 0) covers voxel (92, 94). The
    // depth range of 1000 either way includes the plane at z 100.
    camera.SetMatrices(glm::mat4(1.0f), glm::ortho(92.0f, 108.0f, 94.0f, 106.0f, -1000.0f, 1000.0f));

    m_grabber->Render(&camera, nullptr); // hidden: nothing drawn
    std::vector<uint8_t> pixels = ReadPixels(16, 12);
    EXPECT_EQ(pixels[0], 0);

    m_grabber->SetVisible(true);
    m_grabber->Render(&camera, nullptr);
    pixels = ReadPixels(16, 12);
    target.Unbind();
    const std::vector<uint8_t> expected = Voxels({92, 94, 100}, 16, 12);
    // A difference of 1 is allowed for rounding on the way through the shader and the target.
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_NEAR(pixels[4 * i], expected[i], 1) << i;
    SB::SetCurrentProgram(-1);
}

TEST_F(DVIDGrabberTest, WaitingRequestsCollapseToTheLatest)
{
    ConfigureFake();
    // Closed before the first request, so that one stays unfinished while the next three are made.
    m_gate.Close();
    m_grabber->RequestSlice(AxisSlice({100, 100, 100}));
    ASSERT_TRUE(m_gate.WaitForHeld(1)); // its answer is under way
    m_grabber->RequestSlice(AxisSlice({100, 100, 200}));
    m_grabber->RequestSlice(AxisSlice({100, 100, 300}));
    m_grabber->RequestSlice(AxisSlice({100, 100, 400}));

    std::chrono::milliseconds longest{0};
    m_gate.Open();
    // Two images are expected from four requests: the running one at z 100 and the latest at z
    // 400.
    ASSERT_TRUE(FramesUntilApplied(2, &longest));
    EXPECT_EQ(m_grabber->GetCurrentSlice().centre.z, 400.0f);
    EXPECT_EQ(TextureBytes(16, 16), Voxels({92, 92, 400}, 16, 16));
    // Further time and one more frame, so that a third image, if one were coming, would be
    // counted.
    std::this_thread::sleep_for(100ms);
    m_grabber->Update();
    EXPECT_EQ(m_grabber->GetAppliedCount(), 2u);
    // The running request (blocks at z 96) and the last one (z 400), no
    // other.
    std::vector<std::string> asked;
    for (const std::string& target : m_server.Targets())
        if (target.find("specificblocks") != std::string::npos)
            asked.push_back(target);
    ASSERT_EQ(asked.size(), 2u);
    // Blocks are 16 voxels wide. The slice starts at x and y 92, in block 5 (80 to 95); z 100 lies
    // in block 6 and z 400 in block 25.
    EXPECT_NE(asked[0].find("blocks=5,5,6,"), std::string::npos) << asked[0];
    EXPECT_NE(asked[1].find("blocks=5,5,25,"), std::string::npos) << asked[1];
    EXPECT_LT(longest, 100ms);
}

TEST_F(DVIDGrabberTest, MovesAlongTheNormalAddUp)
{
    ConfigureFake();
    uint64_t applied = 0;
    // Each pass asks for z 100 again, so the steps lead to 99 and then to 101, not on from each
    // other.
    for (const int n : {-1, 1}) {
        m_grabber->RequestSlice(AxisSlice({100, 100, 100}));
        ASSERT_TRUE(FramesUntilApplied(++applied));
        EXPECT_EQ(m_grabber->GetNormal(), glm::vec3(0, 0, 1));
        m_grabber->MoveAlongNormal(n);
        ASSERT_TRUE(FramesUntilApplied(++applied));
        EXPECT_EQ(m_grabber->GetCurrentSlice().centre, glm::vec3(100, 100, 100 + n));
        EXPECT_EQ(TextureBytes(16, 16), Voxels({92, 92, 100 + n}, 16, 16));
    }
    // Moves made before an image arrives add up, and a move of 0 does not
    // take the slice back to the one shown (a hand following the slice
    // moves it every frame, by 0 too).
    m_grabber->MoveAlongNormal(5);
    m_grabber->MoveAlongNormal(6);
    m_grabber->MoveAlongNormal(0);
    const auto end = Clock::now() + 10s;
    // Waits for the position, not for a count: depending on timing, the image at z 106 may be
    // shown in between or skipped.
    while (Clock::now() < end && m_grabber->GetCurrentSlice().centre.z != 112.0f) {
        m_grabber->Update();
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_EQ(m_grabber->GetCurrentSlice().centre, glm::vec3(100, 100, 112));
    // Twenty further frames, to catch a late image that would take the slice away from 112 again.
    for (int i = 0; i < 20; ++i) {
        m_grabber->Update();
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_EQ(m_grabber->GetCurrentSlice().centre, glm::vec3(100, 100, 112));
}

TEST_F(DVIDGrabberTest, InstanceNameAloneShowsTheCheckerboard)
{
    Configure("", "", "grey");
    EXPECT_TRUE(m_grabber->IsConfigured());
    testing::internal::CaptureStdout();
    m_grabber->RequestSlice(AxisSlice({10, 10, 10}, 12, 11));
    // The result is kept and asserted only after the capture has ended; a fatal check in between
    // would leave standard output redirected.
    const bool applied = FramesUntilApplied(1);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(applied);
    EXPECT_EQ(TextureBytes(12, 11), Checkerboard(12, 11));
    EXPECT_NE(out.find("DVID Error: "), std::string::npos) << out;
}

TEST_F(DVIDGrabberTest, SizesOutsideTheBoundAreRefused)
{
    ConfigureFake();
    LumivoxTest::LogCapture log;
    // Covers negative sides, a zero side and sides that are too long. 4097 x 1 has few pixels and
    // is still refused, so the bound applies to a side and not to the area.
    for (const auto& size : {glm::ivec2(-1, 16), glm::ivec2(16, -1), glm::ivec2(100000, 16), glm::ivec2(16, 0),
                             glm::ivec2(4097, 1)})
        m_grabber->RequestSlice(AxisSlice({100, 100, 100}, size.x, size.y));
    std::this_thread::sleep_for(50ms);
    m_grabber->Update();
    EXPECT_EQ(m_grabber->GetAppliedCount(), 0u);
    EXPECT_EQ(BlockRequests(), 0u);
    EXPECT_NE(log.Text().find("100000 x 16 pixels is refused"), std::string::npos) << log.Text();

    // The bound is a setting.
    ConfigManager::SetIntVariable(DVIDGrabber::kMaxSideSetting, 8);
    m_grabber->RequestSlice(AxisSlice({100, 100, 100}, 9, 8));
    m_grabber->RequestSlice(AxisSlice({100, 100, 100}, 8, 8));
    ASSERT_TRUE(FramesUntilApplied(1));
    EXPECT_EQ(m_grabber->GetCurrentSlice().width, 8);
}

TEST_F(DVIDGrabberTest, AServerDyingDuringAFetchShowsTheCheckerboard)
{
    ConfigureFake();
    m_grabber->RequestSlice(AxisSlice({100, 100, 100}));
    ASSERT_TRUE(FramesUntilApplied(1));
    // Closed only after the first slice has been shown, so the first held answer belongs to the
    // second request.
    m_gate.Close();
    m_grabber->RequestSlice(AxisSlice({300, 300, 300}));
    ASSERT_TRUE(m_gate.WaitForHeld(1));
    testing::internal::CaptureStdout();
    // Stopping runs on its own thread so that frames go on meanwhile and their length can be
    // measured.
    std::thread stopper([this] { m_server.Web().Stop(); });
    std::chrono::milliseconds longest{0};
    // The checkerboard counts as an applied slice too, so a failed fetch still brings the count to
    // 2.
    const bool applied = FramesUntilApplied(2, &longest);
    // Opened before the join, in case stopping has to wait for the held answer. The join precedes
    // the fatal check below, because destroying a thread that is still joinable ends the program.
    m_gate.Open();
    stopper.join();
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(applied);
    EXPECT_EQ(TextureBytes(16, 16), Checkerboard(16, 16));
    EXPECT_NE(out.find("DVID Error: "), std::string::npos) << out;
    EXPECT_LT(longest, 100ms);
}

TEST_F(DVIDGrabberTest, ClosingDuringAStalledFetchReturnsPromptly)
{
    ConfigureFake();
    m_gate.Close();
    m_grabber->RequestSlice(AxisSlice({100, 100, 100}));
    ASSERT_TRUE(m_gate.WaitForHeld(1));
    m_grabber->RequestSlice(AxisSlice({100, 100, 200})); // waits; dropped

    const auto start = Clock::now();
    m_grabber->Shutdown();
    const auto took = Clock::now() - start;
    // The gate is still closed and the stall limit is 2 seconds, so staying below 1.5 shows that
    // the fetch was broken off, not waited out.
    EXPECT_LT(took, 1500ms);
    m_grabber->Update();
    EXPECT_EQ(m_grabber->GetAppliedCount(), 0u);
    m_grabber->RequestSlice(AxisSlice({100, 100, 300})); // ignored once shut down
    std::weak_ptr<DVIDGrabber> weak = m_grabber;
    m_grabber.reset();
    // No worker may still own the grabber after Shutdown, so dropping this one pointer must
    // destroy it.
    EXPECT_TRUE(weak.expired());
}

TEST_F(DVIDGrabberTest, ManyRequestsASecondEndWithTheLastShown)
{
    ConfigureFake();
    const auto end = Clock::now() + 5s;
    DVIDSliceRequest last;
    int z = 0;
    std::chrono::milliseconds longest{0};
    while (Clock::now() < end) {
        // z runs from 0 to 399 and starts again, which makes neighbouring requests differ.
        last = AxisSlice({100, 100, float(z++ % 400)});
        m_grabber->RequestSlice(last);
        const auto start = Clock::now();
        m_grabber->Update();
        longest = std::max(longest, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start));
        std::this_thread::sleep_for(10ms);
    }
    const auto settled = Clock::now() + 10s;
    // How many images are applied depends on timing, as waiting requests are replaced, so the loop
    // looks for the last centre.
    while (Clock::now() < settled &&
           !(m_grabber->GetAppliedCount() > 0 && m_grabber->GetCurrentSlice().centre == last.centre)) {
        m_grabber->Update();
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(m_grabber->GetCurrentSlice().centre, last.centre);
    EXPECT_EQ(TextureBytes(16, 16), Voxels({92, 92, int(last.centre.z)}, 16, 16));
    EXPECT_LT(longest, 100ms);
}
