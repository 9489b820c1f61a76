// The VR device selector in an initialised application: its state machine
// through the real Oculus and OpenVR back ends over the fake runtimes (or
// none, as on a plain machine), the activation protocol of a head set, the
// timers driven with explicit frame times, and the panel's actions.
#include "ApplicationTestSupport.h"

#include "FakeRuntimeSigning.h"
#include "NullAppToolchain.h"
#include "support/ScopedTaskPool.h"

#include "app/core/AppToolchain.h"
#include "app/core/Core.h"
#include "app/vrscene/VRSelector.h"

#include "vr/NullVR.h"
#include "vr/OculusVR.h"
#include "vr/OpenVRLibrary.h"
#include "vr/ViveVR.h"
#include "gui/Button.h"
#include "gui/CheckBox.h"
#include "gui/Label.h"
#include "foundation/Base64.h"
#include "foundation/BasicEvents.h"
#include "foundation/ConfigManager.h"
#include "foundation/TaskManager.h"
#include "narration/KeyFrameManager.h"

#include <png.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A connected head set that records the activation calls.
class ProtocolVR : public NullVR {
public:
    // The vector belongs to the test and is only pointed to, so it has to outlive every head set
    // made with it.
    explicit ProtocolVR(std::vector<std::string>* calls) : m_calls(calls) {}
    // The flag goes into the text, so one comparison of the vector checks the value as well as the
    // order. The call is passed on to NullVR, whose own handling of the setting still happens.
    void SetMirrorBothEyes(bool both) override
    {
        m_calls->push_back(both ? "SetMirrorBothEyes 1" : "SetMirrorBothEyes 0");
        NullVR::SetMirrorBothEyes(both);
    }
    // Recorded only: the base method is not called, so the protocol is checked without its
    // buffers.
    void CreateEyeBuffers() override { m_calls->push_back("CreateEyeBuffers"); }

private:
    std::vector<std::string>* m_calls;
};

// A tool chain that counts the requests to rebuild the tools' scenes.
class CountingToolchain : public LumivoxTest::NullAppToolchain {
public:
    void ResetToolScenes() override { ++resets; }

    int resets = 0;
};

// A main project that is not a volume, with no core to reach.
class CataloguedProject : public BaseProject {
public:
    // The name matters: the catalogue test looks up the saved card and the project's picture
    // folder by "named".
    CataloguedProject() : BaseProject(nullptr, false) { SetProjectName("named"); }
    Type GetType() override { return Type::Base; }
    // Draws nothing, so a picture taken with this project shows just the scene's plain colour,
    // which the pixel checks rely on.
    void OnNonUIRender(int, bool, SB::Camera*) override {}
};

class VRSelectorTest : public LumivoxTest::InitialisedApplicationTest {
protected:
    VRSelector& Selector() { return *m_app.GetCore()->GetVRSelector(); }

    // The real back ends, over the fake runtimes when `runtimes`, else over
    // runtimes that are not there.
    void UseRuntimes(bool runtimes)
    {
        // The signer is made and the fake library installed once per test. Later calls with true
        // find it in the same folder, and a call with false leaves it there and only points the
        // factories elsewhere.
        if (runtimes && !m_signer) {
            m_signer = std::make_unique<LumivoxTest::FakeRuntimeSigner>(m_work.Path());
            m_signer->Install(LumivoxTest::FakeRuntimeLibrary(), m_work.Path() / "ovr");
        }
        // Nothing in this fixture creates "none" or "none.so", so loading from there has to fail
        // as it does without a runtime.
        const std::string ovr = (m_work.Path() / (runtimes ? "ovr" : "none")).string();
        const std::string openVR = runtimes ? FAKE_OPENVR_LIBRARY : (m_work.Path() / "none.so").string();
        // The factories run later, when a head set is requested, so they hold their own copies of
        // the path strings, which are locals here. Each run makes a new back end.
        Selector().SetBackendFactory(VRSelector::kOculus, [ovr] { return std::make_shared<OculusVR>(ovr); });
        Selector().SetBackendFactory(VRSelector::kOpenVR, [openVR] {
            return std::make_shared<ViveVR>(std::make_shared<OpenVRLibrary>(openVR));
        });
    }

    void Act(const std::string& name, bool checked = false)
    {
        SB::BasicEvents::GUIAction action;
        action.action = name;
        action.checked = checked;
        // The tests read state and prompt right after this call with no frame in between, so they
        // depend on the action being handled before Send returns.
        m_app.GetCore()->GetEventManager()->Send(action, 255);
    }

    // Declared before the signer, which was given a path in it: members are destroyed in reverse
    // order, so the signer goes while the folder still exists.
    LumivoxTest::TempDir m_work;
    // Null until a test first asks for the fake runtimes.
    std::unique_ptr<LumivoxTest::FakeRuntimeSigner> m_signer;
};

TEST_F(VRSelectorTest, StatesAnswerWhetherAHeadSetIsInUse)
{
    const struct {
        int state;
        bool virtualDisplay;
        bool headTracked;
    } cases[] = {{0, false, false}, {1, false, false}, {2, true, true}, {3, true, false}};
    // The state is set directly instead of being requested through TrySetState, and this test
    // installs no back end. State 3 is the row that tells the two answers apart: a virtual
    // display, but no head-tracked pointer.
    for (const auto& c : cases) {
        Selector().SetCurrentState(c.state);
        EXPECT_EQ(Selector().ShouldUseVirtualDisplay(), c.virtualDisplay) << c.state;
        EXPECT_EQ(Selector().ShouldUseHeadTrackedPointer(), c.headTracked) << c.state;
    }
}

TEST_F(VRSelectorTest, TransitionsThroughTheBackEnds)
{
    const glm::ivec4 white = VRSelector::kPromptWhite, red = VRSelector::kPromptRed;
    const struct {
        const char* what;
        int from;
        std::string action; // a panel action, or empty for TrySetState(request)
        int request;
        bool runtimes;
        int state;
        // Compared only in rows that call TrySetState. Rows with a panel action have no return
        // value to check; their false here and their -1 as request are fillers.
        bool result;
        std::string prompt;
        glm::ivec4 colour;
    } cases[] = {
        {"off to selecting", 0, "", 1, false, 1, true, "Select VR device:", white},
        {"selecting again", 1, "", 1, false, 1, true, "Select VR device:", white},
        {"an unknown state", 1, "", 5, false, 1, false, "Select VR device:", white},
        {"no OpenVR runtime", 1, "", 3, false, 1, false, "No HMD detected", red},
        {"no Oculus runtime", 1, "", 2, false, 1, false, "No oculus detected", red},
        {"the fake OpenVR runtime", 1, "", 3, true, 3, true, "", white},
        {"the fake Oculus runtime", 1, "", 2, true, 2, true, "", white},
        {"switched off", 3, "", 0, true, 0, true, "", white},
        {"vr_enable from off", 0, "vr_enable", -1, false, 1, false, "Select VR device:", white},
        {"vr_enable in a head set", 2, "vr_enable", -1, true, 0, false, "", white},
        {"vr_vive in OpenVR", 3, "vr_vive", -1, true, 3, false, "", white},
        {"vr_oculus in Oculus", 2, "vr_oculus", -1, true, 2, false, "", white},
        {"vr_vive from Oculus", 2, "vr_vive", -1, true, 3, false, "", white},
        {"vr_oculus while off", 0, "vr_oculus", -1, true, 0, false, "", white},
        {"vr_vive without a runtime", 1, "vr_vive", -1, false, 1, false, "No HMD detected", red},
    };
    // Each row first reaches its start state over the fake runtimes and then makes one request.
    // "no OpenVR runtime", for example, goes from 0 to 1, loses the runtimes, asks for 3, and must
    // still be in 1 with the red prompt.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The row before may have taken the runtimes away, and a start in state 2 or 3 needs them.
        UseRuntimes(true);
        ASSERT_TRUE(Selector().TrySetState(0));
        // A head set is reached by way of selecting, as on the panel: a start in 3 goes through 0,
        // 1 and 3. The row "vr_oculus while off" shows that the button does nothing from state 0.
        if (c.from >= 1) {
            ASSERT_TRUE(Selector().TrySetState(1));
        }
        if (c.from >= 2) {
            ASSERT_TRUE(Selector().TrySetState(c.from));
        }
        // Changed only now, so that a missing runtime affects the request under test and not the
        // way to the start state.
        UseRuntimes(c.runtimes);
        if (c.action.empty()) {
            EXPECT_EQ(Selector().TrySetState(c.request), c.result);
        } else {
            Act(c.action);
        }
        EXPECT_EQ(Selector().GetCurrentState(), c.state);
        EXPECT_EQ(Selector().GetPromptText(), c.prompt);
        EXPECT_EQ(Selector().GetPromptColor(), c.colour);
        // GetVR must give a back end in every state, off included. One eye after a failed request
        // shows that the head set that did not start was not kept.
        const int eyes = Selector().GetVR()->GetEyeCount();
        EXPECT_EQ(eyes, Selector().ShouldUseVirtualDisplay() ? 2 : 1) << "the back end of the state";
    }
    Selector().TrySetState(0);
}

TEST_F(VRSelectorTest, AHeadSetIsActivatedAndAChangeOfHeadSetRebuildsTheToolScenes)
{
    auto toolchain = std::make_shared<CountingToolchain>();
    // The selector is initialised with the application's own event manager and menus, and with a
    // tool chain whose counter can be read here.
    Selector().Init(m_app.GetCore()->GetEventManager(), m_app.GetCore()->GetMenuStateMachine(), toolchain);
    std::vector<std::string> calls;
    for (int state : {2, 3})
        Selector().SetBackendFactory(state, [&calls] { return std::make_shared<ProtocolVR>(&calls); });
    // Set before the head set is requested, because activation passes it on: it is the 1 in the
    // expected "SetMirrorBothEyes 1". It is put back at the end so that it does not carry over.
    ConfigManager::SetBoolVariable("splitEyeDisplay", true);

    ASSERT_TRUE(Selector().TrySetState(3));
    // The whole vector is compared, so an extra call, a missing one or eye buffers made before the
    // mirror setting would all fail.
    EXPECT_EQ(calls, (std::vector<std::string>{"SetMirrorBothEyes 1", "CreateEyeBuffers"}));
    EXPECT_EQ(toolchain->resets, 0) << "the first head set";

    // From 3 to 2 is a change and brings the count to 1. The second request for 2 also succeeds,
    // but leaves the count alone.
    ASSERT_TRUE(Selector().TrySetState(2));
    EXPECT_EQ(toolchain->resets, 1) << "another head set";
    ASSERT_TRUE(Selector().TrySetState(2));
    EXPECT_EQ(toolchain->resets, 1) << "the same head set again";

    // The next frame puts the virtual display in its head-set mode.
    m_app.Update(0.01f);
    EXPECT_EQ(m_app.GetCore()->GetVirtualDisplay()->GetMode(), VirtualDisplay::kHeadSetMode);
    // The way back also takes a frame: the display's mode is read only after the next Update.
    Selector().TrySetState(0);
    m_app.Update(0.01f);
    EXPECT_EQ(m_app.GetCore()->GetVirtualDisplay()->GetMode(), VirtualDisplay::kDesktopMode);
    ConfigManager::SetBoolVariable("splitEyeDisplay", false);
}

TEST_F(VRSelectorTest, EveryRequestAppliesTheSavedAudioDevicesThatAreAvailable)
{
    Core& core = *m_app.GetCore();
    AudioDeviceSelector& devices = *core.GetAudioScene()->GetDeviceSelector();
    // The test supplies the device names, so the result does not depend on the machine. "Mic B" is
    // second in its list, so picking the first input would not pass.
    devices.SetAvailableDeviceNames({"Mic A", "Mic B"}, {"Speakers"});
    ConfigManager::SetStringVariable("defaultAudioInput", "Mic B");
    ConfigManager::SetStringVariable("defaultAudioOutput", "Headphones");
    // The drone is switched on first; otherwise finding it off after the request would prove
    // nothing.
    ASSERT_TRUE(core.GetDroneCamera()->SetDroneEnabled(true));
    // A request for off is enough to apply the saved devices; no head set has to start.
    Selector().TrySetState(0);
    EXPECT_EQ(devices.GetInputDevice(), "Mic B");
    EXPECT_EQ(devices.GetOutputDevice(), "") << "a saved device that is not there changes nothing";
    EXPECT_FALSE(core.GetDroneCamera()->GetIsDroneEnabled()) << "VR off disables the drone";
    EXPECT_EQ(core.GetCaptureManager()->GetCaptureReceiver(), nullptr) << "and its picture";
    ConfigManager::SetStringVariable("defaultAudioInput", "");
    ConfigManager::SetStringVariable("defaultAudioOutput", "");
}

TEST_F(VRSelectorTest, TheVrOffTimerSwitchesOffInTheFrameItRunsOutUnlessCancelled)
{
    Selector().SetBackendFactory(3, [] { return std::make_shared<NullVR>(); });
    const SB::ScreenBufferSizes sizes{64, 48, 64, 48};
    ASSERT_TRUE(Selector().TrySetState(3));
    Selector().SetVrOffTimer(1.0f);
    // Three frames of 0.3 s leave about 0.1 s of the second. The frame of 0.1 s uses that up, and
    // the state has to change within that same Update, not in the next one.
    for (int frame = 0; frame < 3; ++frame)
        Selector().Update(sizes, glm::vec2(1.0f), 0.3f);
    EXPECT_EQ(Selector().GetCurrentState(), 3) << "0.9 s";
    Selector().Update(sizes, glm::vec2(1.0f), 0.1f);
    EXPECT_EQ(Selector().GetCurrentState(), 0) << "1.0 s";

    ASSERT_TRUE(Selector().TrySetState(3));
    Selector().SetVrOffTimer(1.0f);
    Selector().Update(sizes, glm::vec2(1.0f), 0.5f);
    // Zero means no timer, not one that has run out: after half of the second has passed, a frame
    // of 5 s still leaves the head set on.
    Selector().SetVrOffTimer(0.0f);
    Selector().Update(sizes, glm::vec2(1.0f), 5.0f);
    EXPECT_EQ(Selector().GetCurrentState(), 3) << "cancelled";
    Selector().TrySetState(0);
}

TEST_F(VRSelectorTest, TheTitleFadesAfterTheIntroSequence)
{
    KeyFrameManager& keyFrames = *m_app.GetCore()->GetKeyFrameManager();
    const SB::ScreenBufferSizes sizes{64, 48, 64, 48};
    // The flag is set by hand, so no key frames need to play. After it is cleared, the two frames
    // add 1.0 s and 0.77 s, 1.77 s in all, by which the title must be gone.
    keyFrames.SetPlayIntroSequence(true);
    Selector().Update(sizes, glm::vec2(1.0f), 0.5f);
    EXPECT_EQ(Selector().GetTitleAlpha(), 200) << "during the intro";
    keyFrames.SetPlayIntroSequence(false);
    Selector().Update(sizes, glm::vec2(1.0f), 1.0f);
    EXPECT_EQ(Selector().GetTitleAlpha(), 50);
    Selector().Update(sizes, glm::vec2(1.0f), 0.77f);
    EXPECT_EQ(Selector().GetTitleAlpha(), 0) << "from about 1.78 s on";
}

TEST_F(VRSelectorTest, TheCataloguePictureIsAFileWithoutAProjectAndACardWithOne)
{
    // The scene is a plain colour the picture must show.
    ConfigManager::SetIntVariable("skyboxID", -2);
    // The setting is packed as alpha, red, green, blue, so 0xFF20C040 gives red 0x20, green 0xC0
    // and blue 0x40, the order of the expected vector. The cast is needed because the value does
    // not fit a positive int.
    ConfigManager::SetIntVariable("greenScreenColorARGB", static_cast<int>(0xFF20C040u));
    const glm::ivec4 sceneColour(0x20, 0xC0, 0x40, 255);
    const SB::ScreenBufferSizes sizes{64, 48, 64, 48};
    m_app.SetScreenViewportSize(sizes);
    CaptureManager& capture = *m_app.GetCore()->GetCaptureManager();
    EXPECT_FALSE(capture.GetLastRaster().Valid());

    // The action only asks for the picture. Prompt and receiver are there at once, while the
    // pixels come with the next DrawAll. The receiver's 2560 by 1440 does not follow the 64 by 48
    // window.
    Act("catalogue");
    EXPECT_EQ(Selector().GetPromptText(), "Saving image...");
    EXPECT_EQ(Selector().GetPromptColor(), VRSelector::kPromptWhite);
    ASSERT_NE(capture.GetReciever(), nullptr) << "a picture is asked for";
    EXPECT_EQ(capture.GetReciever()->GetSize(), glm::ivec2(2560, 1440));

    // The next frame renders the picture; it is written in the background.
    const LumivoxTest::ScopedTaskPool pool;
    // A worker has to be running to write the picture that DrawAll hands over, and the wait until
    // idle ensures the file is complete before it is looked for.
    TaskManager::GetInstance().Start(1);
    m_app.DrawAll();
    TaskManager::GetInstance().WaitUntilIdle();
    TaskManager::GetInstance().Stop();
    // The receiver is done and leaves at the frame's capture update.
    capture.Update(0.016f);
    EXPECT_EQ(capture.GetReciever(), nullptr) << "one picture, then the capture stops";
    const fs::path pictures = SB::FileSystem::GetLocationFolder(SB::Location::UserPictures);
    // Neither the file's name nor its subfolder is assumed: every PNG below the pictures folder is
    // collected, and there must be exactly one.
    std::vector<fs::path> pngs;
    if (fs::exists(pictures))
        for (const auto& entry : fs::recursive_directory_iterator(pictures))
            if (entry.path().extension() == ".png")
                pngs.push_back(entry.path());
    ASSERT_EQ(pngs.size(), 1u);
    // libpng's simplified reading needs a zeroed structure with the version set. The first call
    // reads the header, the format is chosen next, and only then does PNG_IMAGE_SIZE give the
    // right buffer size.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, pngs[0].c_str())) << image.message;
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) << image.message;
    ASSERT_EQ(glm::ivec2(image.width, image.height), glm::ivec2(2560, 1440));
    // First, middle and last pixel. For the last one the offset is (1439 * 2560 + 2559) * 4 =
    // 14745596, the final four bytes of a buffer of 14745600.
    for (const glm::ivec2 at : {glm::ivec2(0, 0), glm::ivec2(1280, 720), glm::ivec2(2559, 1439)}) {
        const uint8_t* p = &pixels[(static_cast<size_t>(at.y) * 2560 + static_cast<size_t>(at.x)) * 4];
        EXPECT_EQ(glm::ivec4(p[0], p[1], p[2], p[3]), sceneColour) << at.x << "," << at.y;
    }

    // The prompt stays for two seconds: it is still there at 1.75 s and gone at 2.0 s. Both steps
    // are exact in binary, so rounding cannot shift the limit.
    Selector().Update(sizes, glm::vec2(1.0f), 1.75f);
    EXPECT_EQ(Selector().GetPromptText(), "Saving image...");
    Selector().Update(sizes, glm::vec2(1.0f), 0.25f);
    EXPECT_EQ(Selector().GetPromptText(), "");

    // With a project the picture is the image of a card, saved from the
    // application thread: in the card store, and as a file in the project's
    // folder of the pictures.
    m_app.GetCore()->SetProject(std::make_unique<CataloguedProject>());
    // Another colour than before, so that the first picture cannot pass for the card's. 0xFFC02010
    // reads as red 0xC0, green 0x20, blue 0x10.
    ConfigManager::SetIntVariable("greenScreenColorARGB", static_cast<int>(0xFFC02010u));
    Act("catalogue");
    TaskManager::GetInstance().Start(1);
    m_app.DrawAll();
    TaskManager::GetInstance().WaitUntilIdle();
    // The card is saved by a task for the application thread, which runs only when the test
    // processes that queue. The first wait lets the background work before it finish, the second
    // any work the saving hands back to the pool.
    TaskManager::GetInstance().ProcessMainThreadTasks();
    TaskManager::GetInstance().WaitUntilIdle();
    TaskManager::GetInstance().Stop();
    const CardManager::ProjectCards saved = m_app.GetCore()->GetCardManager()->GetProjectCards("named");
    ASSERT_EQ(saved.size(), 1u);
    const CardRecord& card = saved.begin()->second;
    EXPECT_EQ(card.m_description, "No Description");
    // The card keeps its picture as the base64 text of a PNG. The decoded bytes may contain zeros,
    // so libpng is given the size and not just a pointer.
    const std::string full = base64_decode(card.m_imageDataFull);
    png_image decoded{};
    decoded.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&decoded, full.data(), full.size())) << decoded.message;
    // Three bytes a pixel here, without alpha, hence the factor 3 in the offsets below.
    decoded.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> cardPixels(PNG_IMAGE_SIZE(decoded));
    ASSERT_TRUE(png_image_finish_read(&decoded, nullptr, cardPixels.data(), 0, nullptr)) << decoded.message;
    ASSERT_EQ(glm::ivec2(decoded.width, decoded.height), glm::ivec2(2560, 1440));
    // The scene's colour, as in the first frame's picture.
    for (const glm::ivec2 at : {glm::ivec2(0, 0), glm::ivec2(1280, 720), glm::ivec2(2559, 1439)}) {
        const uint8_t* p = &cardPixels[(static_cast<size_t>(at.y) * 2560 + static_cast<size_t>(at.x)) * 3];
        EXPECT_EQ(glm::ivec3(p[0], p[1], p[2]), glm::ivec3(0xC0, 0x20, 0x10)) << at.x << "," << at.y;
    }
    // Counts the PNG of the first part together with the one written beside the card, hence 2.
    int after = 0;
    for (const auto& entry : fs::recursive_directory_iterator(pictures))
        after += entry.path().extension() == ".png";
    EXPECT_EQ(after, 2);
    EXPECT_TRUE(fs::is_directory(SB::FileSystem::GetAbsolutePath("named", SB::Location::UserPictures)));

    // With a head set in use the action takes no picture and shows a red prompt that points to the
    // camera tool.
    Selector().SetBackendFactory(3, [] { return std::make_shared<NullVR>(); });
    ASSERT_TRUE(Selector().TrySetState(3));
    Act("catalogue");
    EXPECT_EQ(Selector().GetPromptText(), "Use VR camera tool");
    EXPECT_EQ(Selector().GetPromptColor(), VRSelector::kPromptRed);
    Selector().TrySetState(0);
}

TEST_F(VRSelectorTest, ThePanelHasItsElementsAndTheMouseClicksThem)
{
    GUIElement* panel = Selector().GetPanel();
    ASSERT_NE(panel, nullptr);
    for (const char* name :
         {"Promt", "vr_enable", "vr_oculus", "vr_vive", "catalogue", "split_eye", "fullscreen", "muteButton2D"})
        EXPECT_NE(panel->FindElement(name), nullptr) << name;

    // Lay the panel out in a window and click the middle of "vr_enable".
    const SB::ScreenBufferSizes sizes{640, 480, 640, 480};
    // The panel has to be laid out before its rectangles mean anything. A frame time of zero does
    // that without moving the timers on.
    Selector().Update(sizes, glm::vec2(1.0f), 0.0f);
    const LayoutRect rect = panel->FindElement("vr_enable")->GetRect();
    const glm::vec2 centre((rect.left + rect.right) * 0.5f, (rect.top + rect.bottom) * 0.5f);
    SB::BasicEvents::OnMouseMoveEvent move;
    // Layout units are half a window height, with zero in the middle and y pointing up. A centre
    // of (0, 0) becomes pixel (320, 240), x = 640/480 the right edge at 640, and y = 1 the top
    // edge at 0.
    move.x = (centre.x * 480.0f + 640.0f) / 2.0f;
    move.y = (1.0f - centre.y) * 480.0f / 2.0f;
    SB::EventManager& events = *m_app.GetCore()->GetEventManager();
    // The button events carry no position, so the pointer has to be over the button before the
    // press.
    events.Send(move, 255);
    for (int action : {SB::BasicEvents::MOUSE_PRESS, SB::BasicEvents::MOUSE_RELEASE}) {
        SB::BasicEvents::OnMouseButtonEvent button;
        button.button = 0;
        button.action = action;
        events.Send(button, 255);
    }
    EXPECT_EQ(Selector().GetCurrentState(), 1);
    EXPECT_EQ(Selector().GetPromptText(), "Select VR device:");
    Selector().TrySetState(0);
}

TEST_F(VRSelectorTest, TheWidgetsFollowTheState)
{
    GUIElement* panel = Selector().GetPanel();
    ASSERT_NE(panel, nullptr);
    auto* oculus = dynamic_cast<Button*>(panel->FindElement("vr_oculus"));
    auto* vive = dynamic_cast<Button*>(panel->FindElement("vr_vive"));
    auto* split = dynamic_cast<CheckBox*>(panel->FindElement("split_eye"));
    auto* prompt = dynamic_cast<Label*>(panel->FindElement("Promt"));
    // A cast gives null both for a missing element and for one of another type; this stops the
    // test before any of them is used.
    ASSERT_TRUE(oculus && vive && split && prompt);
    Selector().SetBackendFactory(3, [] { return std::make_shared<NullVR>(); });
    const struct {
        int state;
        bool devicesEnabled;
        bool splitEnabled;
    } cases[] = {{0, false, false}, {1, true, false}, {3, false, true}};
    for (const auto& c : cases) {
        // The head set is entered from selecting, so the device buttons must go from enabled back
        // to disabled while the split box becomes usable.
        if (c.state == 3) {
            ASSERT_TRUE(Selector().TrySetState(1));
        }
        ASSERT_TRUE(Selector().TrySetState(c.state));
        EXPECT_EQ(oculus->IsEnabled(), c.devicesEnabled) << c.state;
        EXPECT_EQ(vive->IsEnabled(), c.devicesEnabled) << c.state;
        EXPECT_EQ(split->IsInputEnabled(), c.splitEnabled) << c.state;
        // Read right after the request, with no frame between, so the label has to be updated by
        // the change of state itself.
        EXPECT_EQ(prompt->m_text, Selector().GetPromptText()) << c.state;
    }
    // A failed head set shows its red prompt in the label.
    Selector().SetBackendFactory(3, [] { return nullptr; });
    // Back to selecting first, since the row before ended in state 3. A factory that returns null
    // then counts as no head set: the request fails with the same prompt as a missing runtime.
    ASSERT_TRUE(Selector().TrySetState(1));
    EXPECT_FALSE(Selector().TrySetState(3));
    EXPECT_EQ(prompt->m_text, "No HMD detected");
    EXPECT_EQ(prompt->m_color, VRSelector::kPromptRed);
    Selector().TrySetState(0);
}

} // namespace
