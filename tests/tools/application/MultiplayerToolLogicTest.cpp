// The session tool's controller side in the application, the tool in the
// right hand of the scripted head set: the trigger's spin toggle in each
// session state, the radial menu's up and down directions over a small
// slide show (a picture and two card files), the launch prompt and what
// holds it back, mute, party mode, stopping the own confetti stream, and
// when the tool is disabled. A last test joins a scripted session server
// and clicks the trigger as a user would.
#include "tools/HandToolTest.h"
#include "tools/components/RadialMenuComponent.h"
#include "tools/scenetools/MultiplayerToolLogic.h"

#include "support/FakeSessionServer.h"
#include "support/TestMultiplayerClient.h"

#include "app/core/Core.h"
#include "app/vrscene/ConfettiManager.h"
#include "app/vrscene/Podium.h"
#include "foundation/Base64.h"
#include "foundation/ConfigManager.h"
#include "foundation/FileSystem.h"
#include "foundation/InteractiveObject.h"
#include "foundation/MemoryFile.h"
#include "foundation/Raster.h"
#include "imagefiles/ImageWriters.h"
#include "libraries/CardManager.h"
#include "libraries/CardRecord.h"
#include "libraries/SupplementalLibrary.h"
#include "multiplayer/MultiplayerClient.h"
#include "narration/NarrationPlayer.h"
#include "narration/SupplementalFileManager.h"
#include "statesync/GlobalBlock.h"
#include "statesync/StateProcessorRegister.h"
#include "statesync/WorldState.h"
#include "volumerender/UserCoordinateFrameTransformation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace LumivoxTest {
namespace {

using Dir = RadialMenuComponent;
using Logic = MultiplayerToolLogic;

// The session client of these tests: the test's session state, and the
// spin, confetti and party values the tool sends, in order.
class SessionToolClient : public TestMultiplayerClient {
public:
    using TestMultiplayerClient::TestMultiplayerClient;

    void UpdateSpinData(bool spin) override
    {
        spins.push_back(spin);
        TestMultiplayerClient::UpdateSpinData(spin);
    }
    void UpdateConfetti(const std::pair<double, bool>& confetti) override
    {
        confettis.push_back(confetti);
        TestMultiplayerClient::UpdateConfetti(confetti);
    }
    void UpdatePartyMode(double value) override
    {
        parties.push_back(value);
        TestMultiplayerClient::UpdatePartyMode(value);
    }
    void ClearSent()
    {
        spins.clear();
        confettis.clear();
        parties.clear();
    }

    std::vector<bool> spins;
    std::vector<std::pair<double, bool>> confettis;
    std::vector<double> parties;
};

// A project with nothing in it but a placement: what the spin flag is on.
class SessionToolProject : public VoxelProject {
public:
    explicit SessionToolProject(IProjectCore* core) : VoxelProject(core, false)
    {
        m_transformation = std::make_unique<UserCoordinateFrameTransformation>();
        SetProjectName("spin");
    }
};

class MultiplayerToolLogicTest : public HandToolTest {
protected:
    static constexpr int kGrip = VRController::GripButton;

    void SetUp() override
    {
        HandToolTest::SetUp();
        if (HasFatalFailure())
            return;
        auto client = std::make_unique<SessionToolClient>(&TheCore().GetWorldState());
        m_client = client.get();
        TheCore().SetMultiplayerClient(std::move(client));
        Frames(1); // the head set reports its controllers
        TakeRightTool("MultiplayerTool");
        ASSERT_NE(RightTool(), nullptr);
        ASSERT_EQ(RightTool()->m_name, "MultiplayerTool");
        ASSERT_NE(TheLogic(), nullptr);
        ASSERT_NE(Radial(), nullptr);
    }

    Core& TheCore() { return *m_app.GetCore(); }
    Logic* TheLogic() { return RightTool()->GetComponent<Logic>(); }
    RadialMenuComponent* Radial() { return RightTool()->GetComponent<RadialMenuComponent>(); }
    ConfettiManager& Confetti() { return *TheCore().GetConfettiManager(); }
    SupplementalFileManager& Files() { return *TheCore().GetSupplementalFileManager(); }
    SupplementalLibrary& Library() { return *TheCore().GetSupplementalLibrary(); }

    // The slide show "Talk": a picture and two card files, each card titled
    // by its file name. Starts on the blank place after the last slide.
    void MakeSlides()
    {
        const SB::Path folder = SB::FileSystem::GetAbsolutePath("supplemental/Talk", SB::Location::ProgramData);
        std::filesystem::create_directories(folder);
        Raster picture = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(30, 20, 1));
        ASSERT_TRUE(WritePngFile(picture, folder / "picture.png", SB::Location::WorkingDir, false));
        const std::vector<uint8_t> png = Raster2PNG(picture);
        for (const char* name : {"first.vxc", "second.VXC"}) {
            CardRecord card;
            card.m_title = name;
            card.m_imageDataFull = base64_encode(png.data(), static_cast<unsigned int>(png.size()));
            card.m_imageDataThumbnail = card.m_imageDataFull;
            ASSERT_TRUE(CardManager::SaveCardToFile(card, folder / name));
        }
        Library().SetActiveFilesList("Talk");
        Frames(1);
        ASSERT_EQ(Library().GetActiveFilesList().size(), 3u);
        ASSERT_EQ(Files().GetSlideIndex(), 3);
    }
    // The index of a slide of the show by its file name.
    int SlideIndex(const std::string& name)
    {
        const SupplementalLibrary::PathList slides = Library().GetActiveFilesList();
        for (size_t i = 0; i < slides.size(); ++i)
            if (slides[i].filename().string() == name)
                return static_cast<int>(i);
        ADD_FAILURE() << "no slide " << name;
        return -1;
    }
    std::string SlidePath(const std::string& name)
    {
        return SB::PathToUtf8(Library().GetActiveFilesList()[static_cast<size_t>(SlideIndex(name))]);
    }

    // A click of a radial direction with the right thumb, as a user makes
    // it: the touchpad pressed (the menu opens) and released on it.
    void ClickDirection(int direction)
    {
        static const glm::vec2 kThumb[] = {{0.0f, 0.9f}, {0.0f, -0.9f}, {-0.9f, 0.0f}, {0.9f, 0.0f}, {0.0f, 0.0f}};
        RadialClick(kThumb[direction].x, kThumb[direction].y);
        Frames(1);
    }
    // Steps with the right direction until the named slide is current.
    void StepTo(const std::string& name)
    {
        const int wanted = SlideIndex(name);
        for (int i = 0; i < 4 && Files().GetSlideIndex() != wanted; ++i)
            ClickDirection(Dir::kRight);
        ASSERT_EQ(Files().GetSlideIndex(), wanted);
    }
    std::pair<std::string, std::string> UpDown() { return {Radial()->GetLabel(Dir::kUp), Radial()->GetLabel(Dir::kDown)}; }

    SessionToolClient* m_client = nullptr;
};

using Labels = std::pair<std::string, std::string>;
const Labels kNormal{"Party Mode", "Mute"};
const Labels kPrompt{"Launch Data", "Don't Launch Data"};

// --- The trigger --------------------------------------------------------------

TEST_F(MultiplayerToolLogicTest, TheTriggerTogglesTheSpinAsTheSessionStateSays)
{
    SessionToolProject* project = OpenProject(std::make_unique<SessionToolProject>(m_app.GetCore()));
    const struct {
        const char* name;
        int state;
        bool projectSpin;
        bool replicatedSpin;
        std::vector<bool> sent;
        bool projectAfter;
    } rows[] = {
        {"recording: the negated project flag, sent and applied", 3, false, true, {true}, true},
        {"recording, spinning", 3, true, true, {false}, false},
        {"connected: the negated replicated flag, nothing local", 2, false, true, {false}, false},
        {"connected, the project ahead of the session", 2, true, false, {true}, true},
        {"idle: local only", 0, false, true, {}, true},
        {"ready: local only", 1, true, false, {}, false},
        {"paused: local only", 4, false, false, {}, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        m_client->SetState(row.state);
        TheCore().GetWorldState().Set(StateSync::GlobalBlock::SpinData, uint8_t{row.replicatedSpin});
        project->SetRotateZ(row.projectSpin);
        m_client->ClearSent();
        EXPECT_TRUE(TheLogic()->OnButtonPress(m_vr->Right(), nullptr, kTrigger));
        EXPECT_EQ(m_client->spins, row.sent);
        EXPECT_EQ(project->GetRotateZ(), row.projectAfter);
    }

    // Connected, two presses before the world state comes back send the
    // same value twice.
    m_client->SetState(MultiplayerClient::kStateConnected);
    TheCore().GetWorldState().Set(StateSync::GlobalBlock::SpinData, uint8_t{0});
    project->SetRotateZ(false);
    m_client->ClearSent();
    TheLogic()->OnButtonPress(m_vr->Right(), nullptr, kTrigger);
    TheLogic()->OnButtonPress(m_vr->Right(), nullptr, kTrigger);
    EXPECT_EQ(m_client->spins, (std::vector<bool>{true, true}));
    EXPECT_FALSE(project->GetRotateZ());
}

TEST_F(MultiplayerToolLogicTest, TheTriggerIsConsumedWithoutAProjectAndChangesNothing)
{
    ASSERT_EQ(TheCore().GetProject(), nullptr);
    for (const int state : {0, 2, 3}) {
        SCOPED_TRACE(state);
        m_client->SetState(state);
        m_client->ClearSent();
        EXPECT_TRUE(TheLogic()->OnButtonPress(m_vr->Right(), nullptr, kTrigger));
        EXPECT_TRUE(m_client->spins.empty());
    }
    // The other buttons are passed on.
    EXPECT_FALSE(TheLogic()->OnButtonPress(m_vr->Right(), nullptr, VRController::MenuButton));
    EXPECT_FALSE(TheLogic()->OnButtonRelease(m_vr->Right(), nullptr, kGrip));
}

// --- The radial menu ----------------------------------------------------------

TEST_F(MultiplayerToolLogicTest, TheFixedDirectionsAndTheFirstLayout)
{
    Frames(1);
    EXPECT_EQ(Radial()->GetLabel(Dir::kCenter), "Cancel");
    EXPECT_EQ(Radial()->GetLabel(Dir::kRight), "Next Slide");
    EXPECT_EQ(Radial()->GetLabel(Dir::kLeft), "Previous Slide");
    EXPECT_EQ(TheLogic()->GetShownIcon(Dir::kRight), Logic::kNext);
    EXPECT_EQ(TheLogic()->GetShownIcon(Dir::kLeft), Logic::kPrevious);
    EXPECT_EQ(UpDown(), kNormal);
    EXPECT_EQ(TheLogic()->GetShownIcon(Dir::kUp), Logic::kConfetti);
    EXPECT_EQ(TheLogic()->GetShownIcon(Dir::kDown), Logic::kMicOff);
    EXPECT_TRUE(TheLogic()->GetLaunchPromptSuppressed());
    EXPECT_FALSE(TheLogic()->GetRadialDirty());
}

TEST_F(MultiplayerToolLogicTest, UpAndDownFollowTheCurrentSlideAndTheMuteState)
{
    MakeSlides();
    const struct {
        const char* name;
        const char* slide; // "" the blank place after the last slide
        bool muted;
        Labels labels;
        int upIcon;
        int downIcon;
    } rows[] = {
        {"no slide", "", false, kNormal, Logic::kConfetti, Logic::kMicOff},
        {"no slide, muted", "", true, {"Party Mode", "Unmute"}, Logic::kConfetti, Logic::kMicOn},
        {"a picture", "picture.png", false, kNormal, Logic::kConfetti, Logic::kMicOff},
        {"a card", "first.vxc", false, kPrompt, Logic::kCheckMark, Logic::kCross},
        {"a card in capitals", "second.VXC", true, kPrompt, Logic::kCheckMark, Logic::kCross},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        m_client->SetIsMuted(row.muted);
        Files().SetSlideIndex(*row.slide ? SlideIndex(row.slide) : 3);
        // The thumb rests on the centre: the menu opens and closes.
        ClickDirection(Dir::kCenter);
        EXPECT_EQ(UpDown(), row.labels);
        EXPECT_EQ(TheLogic()->GetShownIcon(Dir::kUp), row.upIcon);
        EXPECT_EQ(TheLogic()->GetShownIcon(Dir::kDown), row.downIcon);
    }

    // An index past the blank place is no slide either.
    Files().SetSlideIndex(-1);
    TheLogic()->OnButtonPress(m_vr->Right(), nullptr, kTouchpad);
    TheLogic()->Update(kFrame);
    EXPECT_EQ(UpDown(), Labels("Party Mode", "Unmute"));
}

TEST_F(MultiplayerToolLogicTest, TheSlideButtonsStepTheShowOnThePodiumAndBringThePrompt)
{
    MakeSlides();
    Podium& podium = *TheCore().GetPodium();
    podium.SetMode(0);
    StepTo("first.vxc");
    EXPECT_EQ(podium.GetMode(), 1) << "the podium shows the slides";
    EXPECT_FALSE(TheLogic()->GetLaunchPromptSuppressed());
    EXPECT_EQ(UpDown(), kPrompt);

    // Back to the blank place and on: the prompt comes with the card only.
    const int card = Files().GetSlideIndex();
    ClickDirection(Dir::kLeft);
    EXPECT_EQ(Files().GetSlideIndex(), (card + 3) % 4);
    ClickDirection(Dir::kRight);
    EXPECT_EQ(Files().GetSlideIndex(), card);
    EXPECT_EQ(UpDown(), kPrompt);
    StepTo("picture.png");
    EXPECT_EQ(UpDown(), kNormal);
}

TEST_F(MultiplayerToolLogicTest, DecliningHoldsThePromptBackForThatCardUntilTheSlideChanges)
{
    MakeSlides();
    StepTo("first.vxc");
    ASSERT_EQ(UpDown(), kPrompt);
    ClickDirection(Dir::kDown);
    EXPECT_EQ(TheLogic()->GetDeclinedSlidePath(), SlidePath("first.vxc"));
    EXPECT_TRUE(TheLogic()->GetLaunchPromptSuppressed());
    EXPECT_EQ(UpDown(), kNormal);
    EXPECT_EQ(TheCore().GetCardManager()->GetLastRestoredCard().m_title, "") << "nothing was launched";

    // Opening the menu again on the same card keeps party mode and mute.
    ClickDirection(Dir::kCenter);
    EXPECT_EQ(UpDown(), kNormal);

    // While the prompt is held back, the touchpad's release shows the mute
    // state at once.
    m_client->SetIsMuted(true);
    EXPECT_FALSE(TheLogic()->OnButtonRelease(m_vr->Right(), nullptr, kTouchpad));
    EXPECT_EQ(UpDown(), Labels("Party Mode", "Unmute"));
    EXPECT_EQ(TheLogic()->GetShownIcon(Dir::kDown), Logic::kMicOn);
    m_client->SetIsMuted(false);

    // Next and back again: the prompt returns for the declined card.
    ClickDirection(Dir::kRight);
    ClickDirection(Dir::kLeft);
    EXPECT_EQ(Files().GetSlideIndex(), SlideIndex("first.vxc"));
    EXPECT_EQ(TheLogic()->GetDeclinedSlidePath(), "");
    EXPECT_EQ(UpDown(), kPrompt);

    // Declined, another card reached without the slide buttons gets the
    // prompt when the menu opens.
    ClickDirection(Dir::kDown);
    ASSERT_EQ(UpDown(), kNormal);
    Files().SetSlideIndex(SlideIndex("second.VXC"));
    ClickDirection(Dir::kCenter);
    EXPECT_EQ(UpDown(), kPrompt);
    EXPECT_FALSE(TheLogic()->GetLaunchPromptSuppressed());

    // The touchpad's release while the prompt shows leaves it alone.
    EXPECT_FALSE(TheLogic()->OnButtonRelease(m_vr->Right(), nullptr, kTouchpad));
    EXPECT_EQ(Radial()->GetLabel(Dir::kDown), "Don't Launch Data");

    // Declining with no slide current keeps no path.
    Files().SetSlideIndex(3);
    TheLogic()->DeclineCard();
    EXPECT_EQ(TheLogic()->GetDeclinedSlidePath(), "");
    EXPECT_TRUE(TheLogic()->GetLaunchPromptSuppressed());
}

TEST_F(MultiplayerToolLogicTest, LaunchingOpensTheCardAndKeepsThePrompt)
{
    MakeSlides();
    StepTo("second.VXC");
    ClickDirection(Dir::kUp);
    EXPECT_EQ(TheCore().GetCardManager()->GetLastRestoredCard().m_title, "second.VXC");
    EXPECT_FALSE(TheLogic()->GetLaunchPromptSuppressed());
    EXPECT_EQ(UpDown(), kPrompt);

    // With no card current a launch opens nothing and keeps the suppression.
    TheLogic()->DeclineCard();
    Files().SetSlideIndex(SlideIndex("picture.png"));
    TheLogic()->LaunchCard();
    EXPECT_TRUE(TheLogic()->GetLaunchPromptSuppressed());
    EXPECT_TRUE(TheLogic()->GetRadialDirty());
    EXPECT_EQ(TheCore().GetCardManager()->GetLastRestoredCard().m_title, "second.VXC");
}

TEST_F(MultiplayerToolLogicTest, MuteTogglesTheOwnMicrophoneAndRefreshesBothPanels)
{
    m_client->SetState(MultiplayerClient::kStateConnected);
    m_client->SetAreMenusDirty({false, false});
    ClickDirection(Dir::kDown);
    EXPECT_TRUE(m_client->GetIsMuted());
    // Both panels are marked; this hand's own panel has already rebuilt in
    // the frames the click ran, the other hand's waits for its own update.
    EXPECT_EQ(m_client->GetAreMenusDirty(), std::make_pair(false, true));
    // The next opening of the menu offers the way back.
    ClickDirection(Dir::kCenter);
    EXPECT_EQ(Radial()->GetLabel(Dir::kDown), "Unmute");
    ClickDirection(Dir::kDown);
    EXPECT_FALSE(m_client->GetIsMuted());
}

// --- Party mode and confetti --------------------------------------------------

TEST_F(MultiplayerToolLogicTest, PartyModeSendsThePartyTimeAndBurstsLocallyOnlyWhenItMust)
{
    const struct {
        const char* name;
        int state;
        int narration;
        bool sent;
        bool burst;
    } rows[] = {
        {"connected", 2, NarrationPlayer::kIdle, true, false},
        {"recording a narration", 3, NarrationPlayer::kRecording, true, true},
        {"session recording, the player playing", 3, NarrationPlayer::kPlaying, true, false},
        {"idle", 0, NarrationPlayer::kIdle, false, true},
        {"paused", 4, NarrationPlayer::kRecording, false, true},
    };
    NarrationPlayer& player = *TheCore().GetNarrationPlayer();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        m_client->SetState(row.state);
        player.SetState(row.narration);
        m_client->ClearSent();
        const int parties = Confetti().GetPartyCount();
        TheLogic()->PartyMode();
        const std::vector<double> expected = row.sent ? std::vector<double>{m_client->GetTime()} : std::vector<double>{};
        EXPECT_EQ(m_client->parties, expected);
        EXPECT_EQ(Confetti().GetPartyCount(), parties + (row.burst ? 1 : 0));
    }
    player.SetState(NarrationPlayer::kIdle);

    // The up direction's click in the normal layout is the party.
    m_client->SetState(MultiplayerClient::kStateIdle);
    const int parties = Confetti().GetPartyCount();
    ClickDirection(Dir::kUp);
    EXPECT_EQ(Confetti().GetPartyCount(), parties + 1);
}

TEST_F(MultiplayerToolLogicTest, TheGripStopsAnyStreamAndTheTriggersReleaseOnlyThisHands)
{
    const auto emitter = std::make_shared<InteractivePoint>();
    const VRController* right = m_vr->Right().get();
    const VRController* left = m_vr->Left().get();
    const struct {
        const char* name;
        int state;
        int button;
        const VRController* source;
        bool stopped;
    } rows[] = {
        {"grip, connected, this hand's stream", 2, kGrip, right, true},
        {"grip, recording, the other hand's stream", 3, kGrip, left, true},
        {"grip, idle", 0, kGrip, right, true},
        {"trigger release, connected, this hand's stream", 2, kTrigger, right, true},
        {"trigger release, connected, the other hand's stream", 2, kTrigger, left, false},
        {"trigger release, a stream of no controller", 2, kTrigger, nullptr, false},
        {"trigger release, paused, this hand's stream", 4, kTrigger, right, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        m_client->SetState(row.state);
        Confetti().SetEmitterObject(emitter, row.source);
        m_client->ClearSent();
        const bool consumed = row.button == kGrip ? TheLogic()->OnButtonPress(m_vr->Right(), nullptr, kGrip)
                                                  : TheLogic()->OnButtonRelease(m_vr->Right(), nullptr, kTrigger);
        EXPECT_EQ(consumed, row.button == kTrigger);
        EXPECT_EQ(Confetti().GetEmitterObject() == nullptr, row.stopped);
        const bool active = row.state == 2 || row.state == 3;
        using Sent = std::vector<std::pair<double, bool>>;
        const Sent expected = row.stopped && active ? Sent{{0.0, true}} : Sent{};
        EXPECT_EQ(m_client->confettis, expected);
    }

    // The left hand's tool names the left hand.
    const auto leftTool = Chain()->GetToolFactory()->FindLeftTool("MultiplayerTool");
    ASSERT_TRUE(leftTool);
    m_client->SetState(MultiplayerClient::kStateConnected);
    m_client->ClearSent();
    leftTool->GetComponent<Logic>()->OnButtonPress(m_vr->Left(), nullptr, kGrip);
    EXPECT_EQ(m_client->confettis, (std::vector<std::pair<double, bool>>{{0.0, false}}));
}

TEST_F(MultiplayerToolLogicTest, AStreamFromThisControllerStopsOnceItsTriggerIsLetGo)
{
    const auto emitter = std::make_shared<InteractivePoint>();
    m_vr->Queue(ScriptedVR::Press, true, kTrigger);
    Frames(1);
    Confetti().SetEmitterObject(emitter, m_vr->Right().get());
    Frames(2);
    EXPECT_EQ(Confetti().GetEmitterObject(), emitter) << "the trigger is held";

    // A stream of the other hand is not this tool's to stop.
    Confetti().SetEmitterObject(emitter, m_vr->Left().get());
    m_vr->Queue(ScriptedVR::Unpress, true, kTrigger);
    Frames(1);
    EXPECT_EQ(Confetti().GetEmitterObject(), emitter);

    // Attached while the trigger is up (its release went by): the next
    // update stops it.
    Confetti().SetEmitterObject(emitter, m_vr->Right().get());
    TheLogic()->Update(kFrame);
    EXPECT_EQ(Confetti().GetEmitterObject(), nullptr);
}

// --- Disabled -----------------------------------------------------------------

TEST_F(MultiplayerToolLogicTest, TheToolIsUsableOnlyWhileConnected)
{
    const struct {
        int state;
        bool disabled;
    } rows[] = {{0, true}, {1, true}, {2, false}, {3, true}, {4, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.state);
        m_client->SetState(row.state);
        EXPECT_EQ(TheLogic()->IsDisabled(), row.disabled);
        Chain()->UpdateDisabledToolNames();
        const std::vector<std::string>& names = Chain()->GetDisabledToolNames();
        EXPECT_EQ(std::find(names.begin(), names.end(), "Session Tool") != names.end(), row.disabled);
    }
}

// --- Driven against a session server ------------------------------------------

// The application's own session client joined to a scripted server on
// 127.0.0.1 in slot kSlot.
class MultiplayerToolSessionTest : public HandToolTest {
protected:
    static constexpr int kSlot = 3;

    void SetUp() override
    {
        HandToolTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(m_server.Valid());
        ASSERT_NE(m_server.ListenTCP(kSlot), 0);
        m_server.UseForClient(kSlot);
        ConfigManager::SetIntVariable("localUDP", 0);
        MultiplayerClient& client = *m_app.GetCore()->GetMultiplayerClient();
        client.SetClock([] { return int64_t{1000}; });
        ASSERT_TRUE(client.Init());
        ServerInfo info;
        info.address = kLoopbackAddress;
        info.name = "fake";
        client.Connect(info, "");
        ASSERT_EQ(client.GetState(), MultiplayerClient::kStateConnected);
        Frames(1);
        ASSERT_TRUE(m_server.Receive(2000).has_value());
        StateSync::WorldState state;
        state.Reset();
        m_server.SetClientSlots(1u << kSlot);
        const std::vector<std::string> snapshot = m_server.FullSnapshot(kSlot, 1, state);
        const size_t before = client.GetQueuedDatagramCount();
        m_server.Send(snapshot);
        for (int i = 0; i < 2000 && client.GetQueuedDatagramCount() < before + snapshot.size(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Frames(1);
        ASSERT_EQ(client.GetUserId(), kSlot);
        ASSERT_TRUE(m_server.AcceptTCP(2000));
    }
    void TearDown() override
    {
        m_server.CloseTCP();
        if (MultiplayerClient* client = m_app.GetCore() ? m_app.GetCore()->GetMultiplayerClient() : nullptr)
            client->Deinit();
        ConfigManager::SetIntVariable("serverUDPPort", 80);
        ConfigManager::SetIntVariable("serverTCPBasePort", 27028);
        HandToolTest::TearDown();
    }

    FakeSessionServer m_server;
};

TEST_F(MultiplayerToolSessionTest, ATriggerClickSendsTheSpinToTheServer)
{
    OpenProject(std::make_unique<SessionToolProject>(m_app.GetCore()));
    TakeRightTool("MultiplayerTool");
    ASSERT_NE(RightTool()->GetComponent<MultiplayerToolLogic>(), nullptr);
    EXPECT_FALSE(RightTool()->GetComponent<MultiplayerToolLogic>()->IsDisabled());
    m_server.Drain(50);

    Click(kTrigger);
    // What reached the server, applied to a state of its own as the server
    // applies a client's records.
    StateSync::WorldState received;
    received.Reset();
    ASSERT_EQ(received.Get<uint8_t>(StateSync::GlobalBlock::SpinData), 0);
    for (const FakeSessionServer::Datagram& datagram : m_server.Drain(500)) {
        if (datagram.header.type != static_cast<uint8_t>(PacketType::StateUpdate) || datagram.header.groupID != 0 ||
            datagram.bytes.size() <= kPacketPrefixBytes)
            continue;
        const std::string records = datagram.bytes.substr(kPacketPrefixBytes);
        SB::FileHandle file(new SB::MemoryFile(records.data(), records.size()), SB::Path());
        StateSync::StateProcessorRegister::ProcessStates(&received, file, false);
    }
    EXPECT_EQ(received.Get<uint8_t>(StateSync::GlobalBlock::SpinData), 1);
    EXPECT_FALSE(m_project->GetRotateZ()) << "the project follows the server's snapshot";
}

} // namespace
} // namespace LumivoxTest
