// The session tool's panel in the application with a session client: the
// user rows and buttons per world state, the actions, the two hands' panels
// refreshing each other frame by frame, and teleporting to a user, whose
// pose comes from a peer and may be unusable. The last test drives a
// session: the application's client joined to the scripted server, the
// panel the menu machine built, its clicks through the event manager, the
// scripted head set looking ahead.
#include "tools/HandToolTest.h"
#include "tools/scenetools/MultiplayerToolMenuHandler.h"

#include "app/core/Core.h"
#include "app/menus/MenuState.h"
#include "app/menus/MenuStateMachine.h"
#include "foundation/ConfigManager.h"
#include "foundation/EventManager.h"
#include "foundation/VRWorldTransform.h"
#include "gui/Button.h"
#include "gui/CheckBox.h"
#include "gui/GUILayout.h"
#include "gui/GUILoader.h"
#include "gui/Label.h"
#include "gui/ScrollWindow.h"
#include "gui/Slider.h"
#include "multiplayer/MultiplayerClient.h"
#include "narration/AudioScene.h"
#include "render/RenderProxy.h"
#include "statesync/WorldState.h"

#include "support/FakeSessionServer.h"
#include "support/TestMultiplayerClient.h"

#include "network/NetworkTestSupport.h"

#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/geometric.hpp>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace LumivoxTest {
namespace {

using SessionPanelHandler = MultiplayerToolMenuHandler;

// Stands for an unusable pose component in the tables below, and also as the starting value of an
// output that must be written: a NaN left in place fails every EXPECT_NEAR made from it.
constexpr float kSessionPanelNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kSessionPanelInfinity = std::numeric_limits<float>::infinity();

// Builds the slot mask the client keeps, one bit per slot: {0, 3, 7} gives 1 + 8 + 128 = 137. The
// slots must lie in 0 to 31, as the shift is undefined beyond the mask's width.
uint32_t SessionPanelSlots(std::initializer_list<int> slots)
{
    uint32_t mask = 0;
    for (const int slot : slots)
        mask |= 1u << slot;
    return mask;
}

// A colour as an element's render proxy keeps it.
glm::vec4 SessionPanelProxyColour(const glm::vec4& colour)
{
    // The tests compare colours with exact equality, so an expected colour takes the same way
    // through SetColor and GetColor as the element's own. Whatever the proxy does to a colour then
    // happens on both sides.
    SB::RenderProxy proxy;
    proxy.SetColor(colour);
    return proxy.GetColor();
}

glm::vec4 SessionPanelVariable(const char* variable)
{
    // Expectations name the theme variable rather than its value, so they hold when the theme's
    // colours change.
    return SessionPanelProxyColour(GUILoader::GetInstance().GetColorVariable(variable));
}

// A head pose as the world state keeps it: the third column the facing
// (pointing back, away from where the user looks), the fourth the head.
glm::mat4 SessionPanelHead(const glm::vec3& facing, const glm::vec3& head)
{
    // The first two columns stay those of the identity, so the result is not a proper rotation for
    // most facings. The tests rely on the third and fourth columns alone.
    glm::mat4 pose(1.0f);
    pose[2] = glm::vec4(facing, 0.0f);
    pose[3] = glm::vec4(head, 1.0f);
    return pose;
}

// The horizontal direction a pose whose third column is `back` looks along.
glm::vec2 SessionPanelLookDirection(const glm::vec3& back)
{
    // The third column points backwards, hence the minus signs; the height is dropped. A back of
    // (-0.6, -0.6, 0.2) gives (0.707, 0.707). The horizontal part must not be zero, or normalising
    // it yields NaN.
    return glm::normalize(glm::vec2(-back.x, -back.y));
}

// The head set's pose looking ahead (+y) and level: its -z is the world's +y.
const glm::mat4 kLookingAhead = glm::rotate(glm::mat4(1.0f), glm::radians(90.0f), glm::vec3(1, 0, 0));

// A user of the session as the world state holds it.
struct SessionPanelUser {
    // Used three ways: as the bit in the slot mask, as the index into the list of names and as the
    // index of the per-user values.
    int slot;
    const char* name;
    // Red sits in bits 16 to 23, green in 8 to 15 and blue in 0 to 7: 0x00FF8000 shows as (1,
    // 128/255, 0).
    uint32_t colour;
    glm::vec3 facing;
    glm::vec3 head;
};

// This user in slot 0; slot 3 looks along (1, 1) slightly down, slot 7
// along (-0.8, -0.1) slightly up.
const SessionPanelUser kSessionPanelUsers[] = {
    {0, "Me", 0x00FFFFFFu, {0.0f, -1.0f, 0.0f}, {0.0f, 0.0f, 1.6f}},
    {3, "Ada", 0x00FF8000u, {-0.6f, -0.6f, 0.2f}, {1.0f, 2.0f, 1.7f}},
    {7, "Grace", 0x000080FFu, {0.8f, 0.1f, -0.3f}, {-2.5f, 4.0f, 1.5f}},
};

// Writes one user's name, colour and head pose into any world state, so it serves both the
// client's own world and the scripted server's.
void PutSessionPanelUser(StateSync::WorldState& world, const SessionPanelUser& user)
{
    // The names are a single value holding the whole list, so it is copied, changed in one place
    // and set again. Writing a fresh list would wipe the names of the users put there before.
    auto names = world.Dynamic().GetSlotValue<std::vector<std::string>>(StateSync::DynamicState::UserNames);
    // Makes room for every slot before indexing, as the list may still be shorter. Names already
    // present are kept and new places are blank, which the panel treats as a name yet to arrive.
    names.resize(StateSync::WorldState::kUserCount);
    names[static_cast<size_t>(user.slot)] = user.name;
    world.Dynamic().SetSlot(StateSync::DynamicState::UserNames, names);
    world.Set(StateSync::GlobalBlock::UserColors, user.colour, static_cast<uint32_t>(user.slot));
    world.Set(StateSync::GlobalBlock::HeadTransform, SessionPanelHead(user.facing, user.head),
              static_cast<uint32_t>(user.slot));
}

// Gives nullptr for a null panel, for a name that is not found and for an element of another type,
// so callers can test one pointer for all three.
template <class T = GUIElement>
T* SessionPanelElement(GUIElement* panel, const std::string& name)
{
    return panel ? dynamic_cast<T*>(panel->FindElement(name)) : nullptr;
}

// One row of the user list as it shows.
struct SessionPanelRow {
    std::string name;
    // The -1 here and in sliderValue is no value a filled row is expected to have, so an anchor or
    // slider that was not found does not pass for a row at 0 or a gain of 0.
    float top = -1.0f;
    glm::vec4 colour{0.0f};
    std::string teleportArgument;
    std::string sliderArgument;
    float sliderValue = -1.0f;
    std::string valueText;
    bool muteShown = false;
    bool leaderShown = false;
};

// Reads the rows back from the built elements instead of asking the handler, so the tests see what
// a user would. The order is that of the list's children.
std::vector<SessionPanelRow> SessionPanelRows(GUIElement* panel)
{
    std::vector<SessionPanelRow> rows;
    // Without a panel or a list the loop does not run and the result is empty.
    auto* list = SessionPanelElement<ScrollWindow>(panel, SessionPanelHandler::kUserList);
    for (size_t i = 0; list && i < list->GetChildCount(); ++i) {
        GUIElement* item = list->GetChild(i);
        // Children under other names are passed over, so an index into the result counts user
        // rows, not children.
        if (item->GetName() != SessionPanelHandler::kUserRow)
            continue;
        SessionPanelRow row;
        if (auto* label = SessionPanelElement<Label>(item, "username"))
            row.name = label->m_text;
        // An element may carry several anchors; the one wanted is the top anchor measured in
        // points, which places the row in the list.
        for (const LayoutAnchor& anchor : item->GetLayoutAnchors())
            if (anchor.type == kAnchorTop && anchor.unit == kUnitPt)
                row.top = anchor.value;
        if (GUIElement* swatch = SessionPanelElement(item, "user_color"))
            row.colour = swatch->GetRenderProxy().GetColor();
        if (auto* teleport = SessionPanelElement<Button>(item, "multiplayer_teleport_button"))
            row.teleportArgument = teleport->GetArgument();
        if (auto* slider = SessionPanelElement<Slider>(item, "user_volume_slider")) {
            // The slider's argument is the slot as text, and it must be read before the two
            // lookups below. They build their names from it, such as "user_volume_value_7" and
            // "mute_icon_7".
            row.sliderArgument = slider->GetArgument();
            row.sliderValue = slider->GetValue();
        }
        if (auto* value = SessionPanelElement<Label>(item, "user_volume_value_" + row.sliderArgument))
            row.valueText = value->m_text;
        if (GUIElement* mute = SessionPanelElement(item, "mute_icon_" + row.sliderArgument))
            row.muteShown = mute->IsVisible();
        if (GUIElement* leader = SessionPanelElement(item, "leader_icon"))
            row.leaderShown = leader->IsVisible();
        rows.push_back(row);
    }
    return rows;
}

// The application with a test client that is put straight into a connected session, so no network
// is involved. Tests change the client's state or world, send actions directly to the handler and
// read the panel back. EchoOutgoingUpdate plays the server's part by bringing what the client
// would send into its own world.
class MultiplayerToolMenuTest : public HandToolTest {
protected:
    using User = SessionPanelUser;
    static constexpr int kOwnSlot = 0;

    using Row = SessionPanelRow;

    void SetUp() override
    {
        HandToolTest::SetUp();
        // A fatal failure in the base SetUp ends that function only, so it has to be checked here
        // before the application is used.
        if (HasFatalFailure())
            return;
        // The users' gains live in the voices' sources: the application's
        // audio devices are opened, as the interactive driver does (on
        // OpenAL Soft's null back end, which the tests' main chooses).
        TheCore().GetAudioScene()->GetDeviceSelector()->OpenDevices();
        // The client, its slots and its users are all in place before the tool is taken and the
        // panel created, so the first panel already lists Ada and Grace.
        m_client = &InstallTestClient(TheCore());
        m_client->SetState(MultiplayerClient::kStateConnected);
        m_client->SetUserId(kOwnSlot);
        m_client->SetClientSlots(SessionPanelSlots({0, 3, 7}));
        for (const User& user : kSessionPanelUsers)
            PutUser(user);
        // Configuration variables are reached through static calls and outlast the fixture. The
        // emotion is set to 0 here and again in TearDown so that no test inherits another's
        // choice.
        ConfigManager::SetIntVariable("avatarEmotion", 0);
        TakeRightTool("MultiplayerTool");
        ASSERT_NE(Menu(), nullptr);
        // The caller owns the panel, while the handler goes on updating it through a pointer of
        // its own, as GetPanel shows.
        m_panel = Menu()->CreateMenu();
        ASSERT_NE(m_panel, nullptr);
    }
    void TearDown() override
    {
        // The panels go before the base class takes the application down. Left to the fixture's
        // destructor, they would be destroyed after TearDown.
        m_panel.reset();
        m_leftPanel.reset();
        // The client is still null when SetUp stopped early.
        if (m_client)
            m_client->SetState(MultiplayerClient::kStateIdle);
        ConfigManager::SetIntVariable("avatarEmotion", 0);
        HandToolTest::TearDown();
    }

    Core& TheCore() { return *m_app.GetCore(); }
    // Writing here stands for news from the server: the panel reads this world as the replicated
    // session.
    StateSync::WorldState& World() { return m_client->GetWorldStateForWriting(); }
    SB::VRWorldTransform& Transform() { return *TheCore().GetVRWorldTransform(); }
    SessionPanelHandler* Menu() { return HandlerOf(RightTool()); }
    // Gives nullptr for a hand without a tool and for a tool whose menu handler is of another
    // kind.
    static SessionPanelHandler* HandlerOf(Tool* tool)
    {
        return tool ? dynamic_cast<SessionPanelHandler*>(tool->GetComponent<ToolMenuHandler>()) : nullptr;
    }

    void PutUser(const User& user) { PutSessionPanelUser(World(), user); }
    // The value is 16 bits wide and read as slot * 256 + menu id in the teacher test. Index 1
    // addresses its second byte, the slot, and leaves the menu id in the first byte alone.
    void SetTeacher(int slot) { World().Set(StateSync::GlobalBlock::NarrationMenuState, uint8_t(slot), 1); }

    // Calls the handler directly, without the event manager or an attach mask, so the effect can
    // be checked on the next line. The progress flag is set afterwards because MakeGUIAction does
    // not take it.
    void Act(SessionPanelHandler& handler, const std::string& action, const std::string& argument = "", float value = 0.0f,
             bool checked = false, bool inProgress = false)
    {
        SB::BasicEvents::GUIAction event = MakeGUIAction(action, argument, value, checked);
        event.inProgress = inProgress;
        handler.EventReceiver_OnEvent(event);
    }
    // The same for the right hand's handler, which owns m_panel's content.
    void Act(const std::string& action, const std::string& argument = "", float value = 0.0f, bool checked = false,
             bool inProgress = false)
    {
        Act(*Menu(), action, argument, value, checked, inProgress);
    }

    template <class T = GUIElement>
    static T* In(GUIElement* panel, const std::string& name)
    {
        return SessionPanelElement<T>(panel, name);
    }
    template <class T = GUIElement>
    T* Element(const std::string& name)
    {
        return In<T>(m_panel.get(), name);
    }
    static glm::vec4 ColourIn(GUIElement* panel, const std::string& name)
    {
        // A missing element gives -1 in each channel, which no theme colour is expected to equal,
        // so the comparison fails instead of crashing the test.
        GUIElement* element = In(panel, name);
        return element ? element->GetRenderProxy().GetColor() : glm::vec4(-1.0f);
    }
    glm::vec4 ColourOf(const std::string& name) { return ColourIn(m_panel.get(), name); }
    bool Enabled(const std::string& name)
    {
        // A button that is not found counts as disabled, so a check for true also proves that the
        // button exists.
        auto* button = Element<Button>(name);
        return button && button->IsEnabled();
    }

    static std::vector<Row> RowsIn(GUIElement* panel) { return SessionPanelRows(panel); }
    std::vector<Row> Rows() { return RowsIn(m_panel.get()); }
    static std::vector<std::string> NamesIn(GUIElement* panel)
    {
        std::vector<std::string> names;
        for (const Row& row : RowsIn(panel))
            names.push_back(row.name);
        return names;
    }
    // A frame updated and drawn: drawing the eyes gives the world transform
    // the head set's pose.
    void DrawnFrame()
    {
        m_app.Update(kFrame);
        m_app.DrawAll();
    }
    // The list must exist here, as the pointer is used unchecked.
    float ScrollLength() { return Element<ScrollWindow>(SessionPanelHandler::kUserList)->GetInternalLength(); }

    // The left hand takes the tool too, with a panel of its own.
    SessionPanelHandler* TakeLeftToolWithPanel()
    {
        // A frame runs between choosing the tool and asking for the active one, so that the chain
        // has taken it up. The handler returned belongs to the tool; its panel is kept in
        // m_leftPanel and stays valid until TearDown.
        Chain()->SetLeftTool("MultiplayerTool");
        Frames(1);
        SessionPanelHandler* left = HandlerOf(Chain()->GetActiveTool(m_vr->Left()).get());
        if (left)
            m_leftPanel = left->CreateMenu();
        return left;
    }

    // Not owned: it points at the client that InstallTestClient placed in the application.
    TestMultiplayerClient* m_client = nullptr;
    std::unique_ptr<GUIElement> m_panel;
    std::unique_ptr<GUIElement> m_leftPanel;
};

// Each case sets the state, the own slot, the mask and the leader afresh, so no case depends on
// the one before it.
TEST_F(MultiplayerToolMenuTest, RowsAndButtonsFollowTheSession)
{
    const struct {
        const char* name;
        int state;
        int own;
        uint32_t slots;
        // Slot 0 here means that nobody leads. In "alone" the own slot is 0 as well, yet the panel
        // offers to take the lead and not to give it up.
        int teacher;
        // The own slot is left out whichever it is: with own slot 3 the list holds "Me" from slot
        // 0 and "Grace" from slot 7.
        std::vector<std::string> rows; // names, in slot order
        // Counts rows, not slots: when slot 7 leads, the marker is on row 1, Grace's. A user who
        // leads sees no marker, having no row.
        int leaderRow;                 // -1: no row shows the leader marker
        // Taking the lead is possible while nobody leads, giving it up while this user leads, and
        // disconnecting in the connected cases.
        bool set, reset, disconnect;
    } cases[] = {
        {"alone", 2, 0, SessionPanelSlots({0}), 0, {}, -1, true, false, true},
        {"two others", 2, 0, SessionPanelSlots({0, 3, 7}), 0, {"Ada", "Grace"}, -1, true, false, true},
        {"a peer leads", 2, 0, SessionPanelSlots({0, 3, 7}), 7, {"Ada", "Grace"}, 1, false, false, true},
        {"this user leads", 2, 3, SessionPanelSlots({0, 3, 7}), 3, {"Me", "Grace"}, -1, false, true, true},
        {"a user left", 2, 0, SessionPanelSlots({0, 7}), 0, {"Grace"}, -1, true, false, true},
        {"paused", 4, 0, SessionPanelSlots({0, 3, 7}), 0, {}, -1, true, false, false},
        {"idle", 0, 0, SessionPanelSlots({0, 3, 7}), 0, {}, -1, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_client->SetState(c.state);
        m_client->SetUserId(c.own);
        m_client->SetClientSlots(c.slots);
        SetTeacher(c.teacher);
        // Called directly, so the case does not depend on the handler noticing the change during a
        // frame.
        Menu()->RebuildUserList();

        const std::vector<Row> rows = Rows();
        // Fatal, because the loop below indexes both lists with the same counter.
        ASSERT_EQ(rows.size(), c.rows.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].name, c.rows[i]);
            // Rows follow each other without a gap for the own user: the first is at 0 and the
            // second at 165.
            EXPECT_FLOAT_EQ(rows[i].top, 165.0f * static_cast<float>(i));
            EXPECT_EQ(rows[i].leaderShown, static_cast<int>(i) == c.leaderRow) << i;
        }
        // The scrollable length covers exactly the rows: 330 for two, 0 for none.
        EXPECT_FLOAT_EQ(ScrollLength(), 165.0f * static_cast<float>(c.rows.size()));
        EXPECT_EQ(Enabled("set_teacher_button"), c.set);
        // The colour has to change together with the enabled flag, as it is what tells the user
        // that a button is dead.
        EXPECT_EQ(ColourOf("set_teacher_button"), SessionPanelVariable(c.set ? "AccentDarker" : "InactiveGray"));
        EXPECT_EQ(Enabled("reset_teacher_button"), c.reset);
        EXPECT_EQ(ColourOf("reset_teacher_button"), SessionPanelVariable(c.reset ? "RedButton" : "InactiveGray"));
        EXPECT_EQ(Enabled("disconnect_server_button"), c.disconnect);
        EXPECT_EQ(ColourOf("disconnect_server_button"), SessionPanelVariable(c.disconnect ? "RedButton" : "InactiveGray"));
    }
}

// The mask says which hand's panel an element's clicks belong to. A mirrored copy is for display,
// so its buttons must stay unattached, or a click could be taken twice.
TEST_F(MultiplayerToolMenuTest, PanelIsAttachedWithTheHandsMaskAndAMirrorCopyIsNot)
{
    GUIElement* panel = m_panel.get();
    EXPECT_EQ(In<Button>(panel, "multiplayer_teleport_button")->GetAttachMask(), MenuStateMachine::kRightPanelMask);
    EXPECT_EQ(In<Button>(panel, "mute_button")->GetAttachMask(), MenuStateMachine::kRightPanelMask);

    const std::unique_ptr<GUIElement> copy = Menu()->CreateMenuCopy();
    ASSERT_NE(copy, nullptr);
    // The copy still gets its user rows, though it is not attached.
    EXPECT_EQ(NamesIn(copy.get()), (std::vector<std::string>{"Ada", "Grace"}));
    // 255: the mask of an element never attached.
    EXPECT_EQ(In<Button>(copy.get(), "multiplayer_teleport_button")->GetAttachMask(), 255);
    EXPECT_EQ(In<Button>(copy.get(), "mute_button")->GetAttachMask(), 255);
    // Making a copy must not replace the handler's panel, or later updates would go to the copy.
    EXPECT_EQ(Menu()->GetPanel(), panel);

    SessionPanelHandler* left = TakeLeftToolWithPanel();
    ASSERT_NE(left, nullptr);
    EXPECT_EQ(In<Button>(m_leftPanel.get(), "multiplayer_teleport_button")->GetAttachMask(),
              MenuStateMachine::kLeftPanelMask);
}

TEST_F(MultiplayerToolMenuTest, RowsCarryTheirSlotColourAndGain)
{
    // The gains are set before the rebuild, since a row takes its slider, text and marker from the
    // gain at that time.
    AudioScene& audio = *TheCore().GetAudioScene();
    audio.SetUserGain(3, 0.0f);
    audio.SetUserGain(7, 0.5f);
    Menu()->RebuildUserList();
    const std::vector<Row> rows = Rows();
    ASSERT_EQ(rows.size(), 2u);
    // In row order. The colours are those of kSessionPanelUsers split into channels, so Ada's
    // 0x00FF8000 becomes 255, 128 and 0 over 255. The mute marker goes with a gain of 0, and the
    // text has one decimal.
    const struct {
        const char* slot;
        glm::vec4 colour;
        float gain;
        const char* text;
        bool muted;
    } expected[] = {
        {"3", {1.0f, 128.0f / 255.0f, 0.0f, 1.0f}, 0.0f, "0.0x", true},
        {"7", {0.0f, 128.0f / 255.0f, 1.0f, 1.0f}, 0.5f, "0.5x", false},
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(expected[i].slot);
        EXPECT_EQ(rows[i].teleportArgument, expected[i].slot);
        EXPECT_EQ(rows[i].sliderArgument, expected[i].slot);
        EXPECT_EQ(rows[i].colour, SessionPanelProxyColour(expected[i].colour));
        EXPECT_FLOAT_EQ(rows[i].sliderValue, expected[i].gain);
        EXPECT_EQ(rows[i].valueText, expected[i].text);
        EXPECT_EQ(rows[i].muteShown, expected[i].muted);
    }
}

// The steps build on each other: the gain left by one is the starting point of the next, so the
// refused "7x" has to leave the 1.5 of the step before it.
TEST_F(MultiplayerToolMenuTest, VolumeSliderSetsTheGainAndTellsTheOtherHandWhenDone)
{
    AudioScene& audio = *TheCore().GetAudioScene();
    const struct {
        const char* name;
        const char* slot;
        float value;
        // During a drag the gain and the own row follow at once, but the other hand is told when
        // the slider is released, which spares it a rebuild per movement.
        bool inProgress;
        float gain7;
        const char* text7;
        bool muted7;
        bool otherMarked;
    } steps[] = {
        {"dragged to 0", "7", 0.0f, true, 0.0f, "0.0x", true, false},
        {"released at 1.5", "7", 1.5f, false, 1.5f, "1.5x", false, true},
        {"a slot that is not a number", "7x", 0.0f, false, 1.5f, "1.5x", false, false},
        {"released at 0", "7", 0.0f, false, 0.0f, "0.0x", true, true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // Cleared before each step, so that a mark seen afterwards comes from this step. The pair
        // holds the right hand's flag first and the left hand's second.
        m_client->SetAreMenusDirty({false, false});
        Act("user_volume", step.slot, step.value, false, step.inProgress);
        EXPECT_FLOAT_EQ(audio.GetUserGain(7), step.gain7);
        EXPECT_EQ(Element<Label>("user_volume_value_7")->m_text, step.text7);
        EXPECT_EQ(Element("mute_icon_7")->IsVisible(), step.muted7);
        EXPECT_FALSE(Element("mute_icon_3")->IsVisible()) << "the other row keeps its marker";
        // The right panel sent the action, so its own flag stays clear and the left one is marked.
        EXPECT_EQ(m_client->GetAreMenusDirty(), std::make_pair(false, step.otherMarked));
    }
}

TEST_F(MultiplayerToolMenuTest, EmotionIsStoredSentAndHighlighted)
{
    // The number is the index into kEmotions. Names that are not in that list fall back to 0, and
    // the match is case-sensitive: "Sad" is not taken for "sad".
    const struct {
        const char* argument;
        int emotion;
    } cases[] = {{"happy", 1}, {"party", 4}, {"neutral", 0}, {"grumpy", 0}, {"", 0}, {"Sad", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        // From "angry", so that falling back to "neutral" shows.
        ConfigManager::SetIntVariable("avatarEmotion", 3);
        m_client->SetAreMenusDirty({false, false});
        Act("emotion", c.argument);
        EXPECT_EQ(ConfigManager::GetIntVariable("avatarEmotion"), c.emotion);
        // Goes over all the buttons rather than the chosen one, so a highlight left on the
        // previous emotion is noticed too.
        for (int i = 0; i < SessionPanelHandler::kEmotionCount; ++i) {
            const std::string name = SessionPanelHandler::kEmotions[i];
            EXPECT_EQ(ColourOf(name + "_button"), SessionPanelVariable(i == c.emotion ? "AccentDark" : "AccentDarker"))
                << name;
            EXPECT_EQ(ColourOf(name + "_face"), SessionPanelVariable(i == c.emotion ? "OffWhite" : "InactiveLightGray"))
                << name;
        }
        // A value none of the cases expects. Without it a world already holding 0 would satisfy
        // the cases that fall back to 0 even if nothing had been sent.
        World().Set(StateSync::GlobalBlock::UserEmotions, uint8_t(9), kOwnSlot);
        m_client->EchoOutgoingUpdate();
        EXPECT_EQ(World().Get<uint8_t>(StateSync::GlobalBlock::UserEmotions, kOwnSlot), c.emotion);
        EXPECT_EQ(m_client->GetAreMenusDirty(), std::make_pair(false, true));
    }
}

// The same action is sent twice: the first click mutes and the second opens the microphone again.
// Button and icon have to follow both times.
TEST_F(MultiplayerToolMenuTest, MuteTogglesTheMicrophoneAndItsButton)
{
    const struct {
        bool muted;
        const char* button;
        const char* icon;
    } steps[] = {{true, "RedButtonSolid", "OffWhite"}, {false, "RedButton", "InactiveLightGray"}};
    EXPECT_EQ(ColourOf("mute_button"), SessionPanelVariable("RedButton"));
    for (const auto& step : steps) {
        m_client->SetAreMenusDirty({false, false});
        Act("mute");
        EXPECT_EQ(m_client->GetIsMuted(), step.muted);
        EXPECT_EQ(ColourOf("mute_button"), SessionPanelVariable(step.button));
        EXPECT_EQ(ColourOf("mute_icon"), SessionPanelVariable(step.icon));
        EXPECT_EQ(m_client->GetAreMenusDirty(), std::make_pair(false, true));
    }
    m_client->SetIsMuted(false);
}

TEST_F(MultiplayerToolMenuTest, TeacherCodeCarriesTheOwnSlotAndTheTopMenu)
{
    // A slot other than 0 is needed, because a leader slot of 0 reads as nobody leading.
    m_client->SetUserId(3);
    MenuStateMachine& menus = *TheCore().GetMenuStateMachine();
    // Puts a known menu on top of the stack, since its id becomes the low byte of the code that is
    // sent.
    ASSERT_NE(menus.PushStateById(MenuState::kMainMenu), nullptr);
    ASSERT_EQ(menus.GetTopState()->GetStateId(), MenuState::kMainMenu);

    Act("set_teacher");
    m_client->EchoOutgoingUpdate();
    // The slot is the high byte, so slot 3 contributes 768 and the menu's id is added to it.
    EXPECT_EQ(World().Get<uint16_t>(StateSync::GlobalBlock::NarrationMenuState), 3 * 256 + MenuState::kMainMenu);
    // The next frame of the panel finds the session led by this user.
    Menu()->Update(kFrame);
    EXPECT_EQ(Menu()->GetLastTeacherSlot(), 3);
    EXPECT_FALSE(Enabled("set_teacher_button"));
    EXPECT_TRUE(Enabled("reset_teacher_button"));

    Act("reset_teacher");
    m_client->EchoOutgoingUpdate();
    // Giving up the lead clears the whole value, the menu id as well as the slot.
    EXPECT_EQ(World().Get<uint16_t>(StateSync::GlobalBlock::NarrationMenuState), 0);
    Menu()->Update(kFrame);
    EXPECT_TRUE(Enabled("set_teacher_button"));
    EXPECT_FALSE(Enabled("reset_teacher_button"));
    // Takes off the main menu pushed above.
    menus.PopState();
}

// The box shows what the session says, not what was clicked: a click sends a request, and the box
// changes when the flag comes back and the panel is next updated.
TEST_F(MultiplayerToolMenuTest, MirrorModeBoxFollowsTheReplicatedFlagNotTheClick)
{
    auto* box = Element<CheckBox>("enable_mirror_mode_checkbox");
    ASSERT_NE(box, nullptr);
    // Both start away from the values expected later, 1 and 10, so finding those proves that the
    // request carried them along with the flag.
    World().Set(StateSync::GlobalBlock::FurnitureSettingID, uint8_t(0));
    World().Set(StateSync::GlobalBlock::ChairCount, uint8_t(4));

    // Imitates the check box, which has already ticked itself when its action arrives. The handler
    // has to undo that.
    box->SetChecked(true);
    Act("enable_mirror_mode", "", 0.0f, true);
    EXPECT_FALSE(box->IsChecked()) << "a click alone";
    // An update without an answer must not tick the box either, as the request has not been echoed
    // yet.
    Menu()->Update(kFrame);
    EXPECT_FALSE(box->IsChecked()) << "the session has not answered";

    m_client->EchoOutgoingUpdate();
    EXPECT_EQ(World().Get<uint8_t>(StateSync::GlobalBlock::IsMirrorModeEnabled), 1);
    EXPECT_EQ(World().Get<uint8_t>(StateSync::GlobalBlock::FurnitureSettingID), 1);
    EXPECT_EQ(World().Get<uint8_t>(StateSync::GlobalBlock::ChairCount), 10);
    Menu()->Update(kFrame);
    EXPECT_TRUE(box->IsChecked());

    // Switching it off: the box stays on until the flag goes.
    Act("enable_mirror_mode", "", 0.0f, false);
    // The request is out but not echoed, so the flag in the world is still 1 and the box stays
    // ticked.
    Menu()->Update(kFrame);
    EXPECT_TRUE(box->IsChecked());
    m_client->EchoOutgoingUpdate();
    Menu()->Update(kFrame);
    EXPECT_FALSE(box->IsChecked());
}

TEST_F(MultiplayerToolMenuTest, DisconnectLeavesTheSessionAndEmptiesTheList)
{
    // One update while connected lets the handler record that state, so that the later change to
    // idle is a change to it.
    Menu()->Update(kFrame);
    ASSERT_EQ(Rows().size(), 2u);
    Act("disconnect_multiplayer");
    EXPECT_EQ(m_client->GetState(), MultiplayerClient::kStateIdle);
    // The rows vanish with the action itself, before the next update runs.
    EXPECT_TRUE(Rows().empty());
    Menu()->Update(kFrame);
    // The buttons follow on the next frame, when the handler compares the client's state with the
    // one it last saw.
    EXPECT_EQ(Menu()->GetLastClientState(), MultiplayerClient::kStateIdle);
    EXPECT_FALSE(Enabled("disconnect_server_button"));
    EXPECT_EQ(ColourOf("disconnect_server_button"), SessionPanelVariable("InactiveGray"));
    EXPECT_FLOAT_EQ(ScrollLength(), 0.0f);
    // Once more while idle: nothing to leave.
    Act("disconnect_multiplayer");
    EXPECT_EQ(m_client->GetState(), MultiplayerClient::kStateIdle);
}

// The hands share nothing but the client and its pair of flags. An action marks the other hand's
// flag, and that hand's handler refreshes its panel and clears the flag in the next frame.
TEST_F(MultiplayerToolMenuTest, BothHandsPanelsRefreshEachOtherFrameByFrame)
{
    SessionPanelHandler* left = TakeLeftToolWithPanel();
    ASSERT_NE(left, nullptr);
    ASSERT_NE(left, Menu());
    GUIElement* leftPanel = m_leftPanel.get();
    // Drops the marks left by setting up the second panel, so the pairs below show the effects of
    // the actions alone.
    m_client->SetAreMenusDirty({false, false});

    // An emotion chosen on the right shows on the left from the next frame.
    Act("emotion", "happy");
    // The left panel still has the old colour: the action itself touches the right panel and the
    // flag.
    EXPECT_EQ(ColourIn(leftPanel, "happy_button"), SessionPanelVariable("AccentDarker"));
    EXPECT_EQ(m_client->GetAreMenusDirty(), std::make_pair(false, true));
    Frames(1);
    EXPECT_EQ(ColourIn(leftPanel, "happy_button"), SessionPanelVariable("AccentDark"));
    EXPECT_EQ(m_client->GetAreMenusDirty(), std::make_pair(false, false));

    // The mute from the left, the other way round.
    Act(*left, "mute");
    EXPECT_EQ(ColourOf("mute_button"), SessionPanelVariable("RedButton"));
    EXPECT_EQ(m_client->GetAreMenusDirty(), std::make_pair(true, false));
    Frames(1);
    EXPECT_EQ(ColourOf("mute_button"), SessionPanelVariable("RedButtonSolid"));
    EXPECT_EQ(m_client->GetAreMenusDirty(), std::make_pair(false, false));

    // A user joins before the name arrives: both panels keep rebuilding
    // until it is there, and both then show it.
    m_client->SetClientSlots(SessionPanelSlots({0, 3, 5, 7}));
    // Several frames, to show that the flags are raised again each time while the name is missing,
    // not just once on joining.
    for (int frame = 0; frame < 3; ++frame) {
        Frames(1);
        EXPECT_EQ(m_client->GetAreMenusDirty(), std::make_pair(true, true)) << frame;
    }
    // The nameless user already has a row, at the place slot 5 has between 3 and 7.
    EXPECT_EQ(NamesIn(m_panel.get()), (std::vector<std::string>{"Ada", "", "Grace"}));
    PutUser({5, "Lin", 0x00808080u, {0.0f, -1.0f, 0.0f}, {0.0f, 1.0f, 1.6f}});
    // One frame with the name present is enough to fill both panels and end the rebuilding.
    Frames(1);
    EXPECT_EQ(m_client->GetAreMenusDirty(), std::make_pair(false, false));
    EXPECT_EQ(NamesIn(m_panel.get()), (std::vector<std::string>{"Ada", "Lin", "Grace"}));
    EXPECT_EQ(NamesIn(leftPanel), (std::vector<std::string>{"Ada", "Lin", "Grace"}));
    m_client->SetIsMuted(false);
}

// Checks the angle by applying it: the view's back vector is turned about z and its horizontal
// direction compared with the facing's. Angles a full turn apart therefore count as equal, and the
// test repeats no formula of the handler's.
TEST_F(MultiplayerToolMenuTest, FacingRotationTurnsTheViewOntoTheFacing)
{
    // The first looks along +y, the second is tilted and askew, the third looks along +x. Together
    // with the facings they include no turn at all, quarter turns and half turns.
    const glm::vec3 viewBacks[] = {glm::vec3(kLookingAhead[2]), {0.3f, -0.9f, 0.2f}, {-1.0f, 0.0f, 0.0f}};
    const glm::vec3 facings[] = {{-0.6f, -0.6f, 0.2f}, {0.8f, 0.1f, -0.3f}, {0.0f, 1.0f, 0.0f},
                                 {1.0f, 0.0f, 0.0f},   {-1.0f, 0.0f, 0.0f}, {0.2f, 0.0f, 0.98f}};
    // The assertions inside end this lambda and not the test, so the remaining pairs are still
    // tried.
    const auto expectTurnsOnto = [](const glm::vec3& facing, const glm::vec3& back, float tolerance = 1e-5f) {
        SCOPED_TRACE(testing::Message() << back.x << "," << back.y << " onto " << facing.x << "," << facing.y);
        // If the function reported success without writing the angle, the NaN would carry through
        // to the comparisons and fail them.
        float angle = kSessionPanelNaN;
        ASSERT_TRUE(SessionPanelHandler::FacingRotation(facing, back, angle));
        // Looking along +y with a facing of (-1, 0, 0), which looks along +x, needs a turn of -90
        // degrees, as positive angles go from x towards y.
        const glm::mat4 turn = glm::rotate(glm::mat4(1.0f), angle, glm::vec3(0, 0, 1));
        const glm::vec2 turned = SessionPanelLookDirection(glm::vec3(turn * glm::vec4(back, 0.0f)));
        const glm::vec2 wanted = SessionPanelLookDirection(facing);
        EXPECT_NEAR(turned.x, wanted.x, tolerance);
        EXPECT_NEAR(turned.y, wanted.y, tolerance);
    };
    for (const glm::vec3& back : viewBacks)
        for (const glm::vec3& facing : facings)
            expectTurnsOnto(facing, back);
    // Directions nearly at right angles whose normalised cross product
    // rounds to -1.00000012, past what asin takes; near a right angle asin
    // resolves the turn to about 1e-4 only.
    expectTurnsOnto({0.468906701f, -0.820896745f, 0.0f}, {0.876318216f, 0.500603437f, 0.0f}, 1e-3f);
    // Poses without a usable horizontal direction: no horizontal part, one too small to trust such
    // as 1e-9, or a component that is not finite. Either the facing or the view can be the cause.
    const struct {
        const char* name;
        glm::vec3 facing;
        glm::vec3 back;
    } unusable[] = {
        {"facing straight up", {0.0f, 0.0f, 1.0f}, glm::vec3(kLookingAhead[2])},
        {"facing straight down", {0.0f, 0.0f, -1.0f}, glm::vec3(kLookingAhead[2])},
        {"facing with a NaN", {kSessionPanelNaN, 1.0f, 0.0f}, glm::vec3(kLookingAhead[2])},
        {"facing with an infinity", {kSessionPanelInfinity, 0.0f, 0.0f}, glm::vec3(kLookingAhead[2])},
        {"facing nearly vertical", {1e-9f, 0.0f, 1.0f}, glm::vec3(kLookingAhead[2])},
        {"view straight down", {1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}},
        {"view with a NaN", {1.0f, 0.0f, 0.0f}, {0.0f, kSessionPanelNaN, 0.0f}},
    };
    for (const auto& c : unusable) {
        // A recognisable start value: on failure the output must be left as it was, so the
        // caller's angle is not spoiled.
        float angle = 0.25f;
        EXPECT_FALSE(SessionPanelHandler::FacingRotation(c.facing, c.back, angle)) << c.name;
        EXPECT_EQ(angle, 0.25f) << c.name;
    }
}

// Turning and moving are judged separately. A facing that cannot be used still lets the user move
// to the head position, and a head that cannot be used still lets the view turn.
TEST_F(MultiplayerToolMenuTest, TeleportToAnUnusablePoseKeepsTheWorldTransformFinite)
{
    // Set directly because no frame is drawn in this test, and drawing is what would otherwise
    // supply the pose.
    Transform().SetTrackingMatrix(kLookingAhead);
    const struct {
        const char* name;
        glm::vec3 facing;
        glm::vec3 head;
        bool turns;
        bool moves;
    } cases[] = {
        {"facing straight up", {0.0f, 0.0f, 1.0f}, {2.0f, -1.0f, 1.5f}, false, true},
        {"facing with a NaN", {kSessionPanelNaN, -1.0f, 0.0f}, {-1.0f, 3.0f, 1.2f}, false, true},
        {"head with a NaN", {-1.0f, 0.0f, 0.0f}, {kSessionPanelNaN, 0.0f, 1.0f}, true, false},
        {"head at infinity", {0.0f, 0.0f, 1.0f}, {kSessionPanelInfinity, 0.0f, 1.0f}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the same rotation and translation, both away from zero, so a value
        // that was reset shows up as well as one that was changed.
        Transform().SetRotation(0.3f);
        Transform().SetTranslation(glm::vec3(0.5f, -0.5f, 0.0f));
        PutUser({5, "Lin", 0x00808080u, c.facing, c.head});
        Act("teleport_to", "5");
        const float angle = Transform().GetRotation();
        const glm::vec3 translation = Transform().GetTranslation();
        // Must come before the comparisons below: a NaN differs from 0.3 and would satisfy the
        // EXPECT_NE.
        ASSERT_TRUE(std::isfinite(angle));
        ASSERT_TRUE(std::isfinite(translation.x) && std::isfinite(translation.y) && std::isfinite(translation.z));
        if (c.turns)
            EXPECT_NE(angle, 0.3f);
        else
            EXPECT_EQ(angle, 0.3f);
        if (c.moves) {
            // Compares the head's place in the world, not the translation, as the head's position
            // also depends on the rotation and the tracked pose.
            const glm::vec3 head = Transform().GetWorldHeadPosition();
            EXPECT_NEAR(glm::distance(head, c.head), 0.0f, 1e-4f);
        } else {
            // Exact equality, since the translation must not have been written at all.
            EXPECT_EQ(translation, glm::vec3(0.5f, -0.5f, 0.0f));
        }
    }
}

TEST_F(MultiplayerToolMenuTest, TeleportOutsideASessionOnlyRunsTheMenuButton)
{
    MenuStateMachine& menus = *TheCore().GetMenuStateMachine();
    // Taken before the main menu is pushed, so coming back to this depth means that the action
    // closed that menu and nothing else.
    const size_t depth = menus.GetStackDepth();
    ASSERT_NE(menus.PushStateById(MenuState::kMainMenu), nullptr);
    // Slot 7 still has a usable pose in the world, so it is the paused state alone that must hold
    // the teleport back.
    m_client->SetState(MultiplayerClient::kStatePaused);
    Transform().SetTrackingMatrix(kLookingAhead);
    Transform().SetRotation(0.3f);
    Transform().SetTranslation(glm::vec3(0.5f));
    Act("teleport_to", "7");
    EXPECT_EQ(menus.GetStackDepth(), depth) << "the main menu's button closed it";
    // Exact, as neither the rotation nor the translation may be touched.
    EXPECT_EQ(Transform().GetRotation(), 0.3f);
    EXPECT_EQ(Transform().GetTranslation(), glm::vec3(0.5f));
}

// A session as a user has it: the application's own client joined to the
// scripted server on 127.0.0.1, which assigns slot 1 (slot 0 is no client's
// in a session) and sends the users of slots 3 and 7 in its snapshot; the
// head set looks ahead.
class MultiplayerToolPanelSessionTest : public HandToolTest {
protected:
    static constexpr int kOwnSlot = 1;
    // Bits 1, 3 and 7: 2 + 8 + 128 = 138.
    static constexpr uint32_t kSlots = (1u << kOwnSlot) | (1u << 3) | (1u << 7);

    void SetUp() override
    {
        HandToolTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(m_server.Valid());
        // Saved before it is overwritten below, so that TearDown can put it back for the tests
        // that follow.
        m_localUDP = ConfigManager::GetIntVariable("localUDP");
        m_server.UseForClient();
        ConfigManager::SetIntVariable("localUDP", 0);
        // The client works on the application's own world state, so what the server sends is what
        // the panel and the teleport read.
        auto client = std::make_unique<MultiplayerClient>(&TheCore().GetWorldState());
        m_client = client.get();
        // The liveness clock stands still: the session never times out.
        m_client->SetClock([] { return int64_t(1000); });
        // Ownership passes to the application here; m_client stays as a plain pointer for the
        // tests.
        TheCore().SetMultiplayerClient(std::move(client));
        ASSERT_TRUE(m_client->Init());
        ServerInfo server;
        server.address = kLoopbackAddress;
        server.name = "fake";
        m_client->Connect(server, "");
        ASSERT_EQ(m_client->GetState(), MultiplayerClient::kStateConnected);
        // This update sends the client's first datagram. The server has to receive it before the
        // snapshot goes out.
        m_client->Update(0.01f);
        ASSERT_TRUE(m_server.Receive(2000).has_value());

        m_serverState.Reset();
        // The own user sits in slot 1 here, so the row of slot 0 in kSessionPanelUsers is not
        // used; its entries 1 and 2 are Ada and Grace.
        PutSessionPanelUser(m_serverState, {kOwnSlot, "Me", 0x00FFFFFFu, {0.0f, -1.0f, 0.0f}, {0.0f, 0.0f, 1.6f}});
        PutSessionPanelUser(m_serverState, kSessionPanelUsers[1]);
        PutSessionPanelUser(m_serverState, kSessionPanelUsers[2]);
        m_server.SetClientSlots(kSlots);
        // Snapshot number 1, complete, which the later delta names as its base.
        Deliver(m_server.FullSnapshot(kOwnSlot, 1, m_serverState));
        // Confirms that the snapshot was applied. A failed assertion inside Deliver returns from
        // Deliver alone, so it would not end SetUp by itself.
        ASSERT_EQ(m_client->GetUserId(), kOwnSlot);
        ASSERT_EQ(m_client->GetClientSlots(), kSlots);
        // Reaches the world transform with the next drawn frame. The offset from the origin makes
        // the teleport account for where the user stands in the room.
        m_vr->SetHeadOrientation(kLookingAhead);
        m_vr->SetHeadPosition(glm::vec3(0.2f, -0.1f, 1.6f));
    }
    void TearDown() override
    {
        // The client is null if SetUp stopped before creating it. The session is left before the
        // client is shut down.
        if (m_client) {
            m_client->Disconnect();
            m_client->Deinit();
        }
        ConfigManager::SetIntVariable("localUDP", m_localUDP);
        // These settings outlast the fixture too, so they are put back to fixed values rather than
        // left pointing at the scripted server.
        ConfigManager::SetIntVariable("serverUDPPort", 80);
        ConfigManager::SetIntVariable("serverTCPBasePort", 27028);
        HandToolTest::TearDown();
    }

    Core& TheCore() { return *m_app.GetCore(); }
    SB::VRWorldTransform& Transform() { return *TheCore().GetVRWorldTransform(); }
    // The right hand must hold a tool already, as the pointer is used unchecked.
    SessionPanelHandler* Menu() { return dynamic_cast<SessionPanelHandler*>(RightTool()->GetComponent<ToolMenuHandler>()); }
    // A frame updated and drawn: drawing the eyes gives the world transform
    // the head set's pose.
    void DrawnFrame()
    {
        m_app.Update(kFrame);
        m_app.DrawAll();
    }
    // The server's datagrams, taken in by the application's next frame.
    void Deliver(const std::vector<std::string>& datagrams)
    {
        // Counted before sending, because a datagram may arrive at any moment afterwards. The
        // frame is not run until the queue has grown by the number sent, so it takes in the whole
        // snapshot and not a part of it.
        const size_t before = m_client->GetQueuedDatagramCount();
        m_server.Send(datagrams);
        ASSERT_TRUE(NetworkTest::WaitFor(
            [&] { return m_client->GetQueuedDatagramCount() >= before + datagrams.size(); }, 3000));
        DrawnFrame();
    }
    // A click on the right hand's panel as the panel sends it.
    void ClickPanel(const std::string& action, const std::string& argument)
    {
        // Goes through the event manager with the right panel's mask, so unlike the other
        // fixture's Act it also tests that the handler is registered for its panel's clicks.
        TheCore().GetEventManager()->Send(MakeGUIAction(action, argument, 0.0f, false),
                                          MenuStateMachine::kRightPanelMask);
    }
    // Whether a datagram the server received holds a record of `id` with
    // the 16-bit value `value`.
    bool ServerReceived(uint32_t id, uint16_t value)
    {
        // Puts together the bytes as they lie in memory, four of id followed by two of value, and
        // searches for them anywhere in a datagram. The records before and after it do not matter.
        std::string record(reinterpret_cast<const char*>(&id), sizeof id);
        record.append(reinterpret_cast<const char*>(&value), sizeof value);
        for (const FakeSessionServer::Datagram& datagram : m_server.Drain(500))
            if (datagram.bytes.find(record) != std::string::npos)
                return true;
        return false;
    }

    FakeSessionServer m_server;
    // The session as the server last sent it in full. It has to stay equal to what the client
    // holds, since the delta is computed against it.
    StateSync::WorldState m_serverState;
    MultiplayerClient* m_client = nullptr;
    int m_localUDP = 0;
};

TEST_F(MultiplayerToolPanelSessionTest, PanelListsTheUsersAndTeleportsToThem)
{
    // Picked in the tool menu, which builds the hand's panel.
    TheCore().GetMenuStateMachine()->SetHandTool(true, "MultiplayerTool");
    // Gives the hand its tool and the menu machine the chance to build the panel, which the test
    // reads without creating one itself.
    DrawnFrame();
    ASSERT_NE(Menu(), nullptr);
    GUIElement* panel = Menu()->GetPanel();
    ASSERT_NE(panel, nullptr) << "the menu machine's panel";
    const std::vector<SessionPanelRow> rows = SessionPanelRows(panel);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].name, "Ada");
    EXPECT_EQ(rows[1].name, "Grace");
    EXPECT_EQ(rows[0].teleportArgument, "3");
    EXPECT_EQ(rows[1].teleportArgument, "7");
    EXPECT_FLOAT_EQ(rows[1].top - rows[0].top, 165.0f);

    const SessionPanelUser& grace = kSessionPanelUsers[2];
    ClickPanel("teleport_to", "7");
    DrawnFrame();
    const glm::vec3 head = Transform().GetWorldHeadPosition();
    EXPECT_NEAR(head.x, grace.head.x, 1e-4f);
    EXPECT_NEAR(head.y, grace.head.y, 1e-4f);
    // The height is matched too: the head set is at 1.6 while Grace's head is at 1.5.
    EXPECT_NEAR(head.z, grace.head.z, 1e-4f);
    // The third column of the tracked pose in the world points back, just like a user's facing, so
    // both go through the same helper. Grace's (0.8, 0.1) looks along (-0.992, -0.124).
    const glm::vec2 view = SessionPanelLookDirection(glm::vec3(Transform().GetWorldTrackingMatrix()[2]));
    const glm::vec2 wanted = SessionPanelLookDirection(grace.facing);
    EXPECT_NEAR(view.x, wanted.x, 1e-5f);
    EXPECT_NEAR(view.y, wanted.y, 1e-5f);

    // Slot 3 now looks straight up: the head goes there, the view stays.
    StateSync::WorldState next;
    // Changes are made in a copy, because the delta needs the old state unchanged as its base.
    m_serverState.CloneGlobalState(next);
    PutSessionPanelUser(next, {3, "Ada", 0x00FF8000u, {0.0f, 0.0f, 1.0f}, {3.0f, -2.0f, 1.4f}});
    // Snapshot 2 against base 1, the full one from SetUp, so it carries the difference made by
    // Ada's new pose.
    Deliver(m_server.DeltaSnapshot(kOwnSlot, 2, 1, m_serverState, next));
    // The angle left by the teleport to Grace. The next teleport has no usable facing and must
    // keep it exactly.
    const float angle = Transform().GetRotation();
    ClickPanel("teleport_to", "3");
    DrawnFrame();
    EXPECT_EQ(Transform().GetRotation(), angle);
    EXPECT_NEAR(glm::distance(Transform().GetWorldHeadPosition(), glm::vec3(3.0f, -2.0f, 1.4f)), 0.0f, 1e-4f);

    // Leading the session from the main menu sends the own slot with the
    // menu's id to the server.
    MenuStateMachine& menus = *TheCore().GetMenuStateMachine();
    // Pushed only when it is not already on top, so the id sent is the main menu's in either case.
    if (menus.GetTopState()->GetStateId() != MenuState::kMainMenu) {
        ASSERT_NE(menus.PushStateById(MenuState::kMainMenu), nullptr);
    }
    // Throws away what the server has received so far, so that a matching record found below was
    // sent after the click.
    m_server.Drain(50);
    ClickPanel("set_teacher", "");
    DrawnFrame();
    // Slot 1 in the high byte gives 256, to which the main menu's id is added.
    EXPECT_TRUE(ServerReceived(231, kOwnSlot * 256 + MenuState::kMainMenu));
}

} // namespace
} // namespace LumivoxTest
