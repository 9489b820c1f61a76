// MultiplayerToolMenuHandler: the hand panel of the session tool
// ("MultiplayerToolMenu.xml"). The scroll window "user_volumes_scrollwindow"
// holds one row of "MultiplayerUserItemTemplate.xml" for every other user of
// the session, in slot order, 165 points apart: the user's name and colour,
// a slider for the gain of that user's voice with its "%.1fx" text, a mute
// marker shown at gain 0, a leader marker on the teacher's row and a button
// that teleports the viewer to that user. Below the rows: the own microphone
// mute, the five avatar emotions (the setting "avatarEmotion"), the teacher
// controls, the mirror-mode box and the disconnect button.
//
// Everything shown comes from the session client and its replicated world
// state; the handler keeps only the slot mask, client state and teacher slot
// it last built the rows for, and rebuilds when one of them changes.
//
// Both hands run a panel. A change made in one (a gain, an emotion, the
// mute) marks the other hand's element of the client's menu-refresh pair
// (first the right hand's, second the left hand's); each panel rebuilds in
// its Update when it finds its own element set and clears only that one. A
// row whose user has no name yet sets both elements and keeps them set, so
// that both panels rebuild every frame until the name is there.
//
// Teleporting reads the other user's facing and head position from the
// world state, which a peer wrote: a facing with no horizontal part or with
// a value that is not finite keeps the current world rotation, and a head
// position that is not finite leaves the translation alone, so a bad pose
// never turns the world transform into NaN.
//
// The row template is loaded with the first panel (the tool list is read
// before a GL context is current, and loading makes sprites).
//
// Ownership: owned by its tool; m_menu points into the last built panel,
// which the menu machine owns (null once it deleted it); the row template is
// owned. Thread safety: application thread only.
#pragma once

#include "tools/ToolMenuHandler.h"

#include <glm/vec3.hpp>

#include <cstdint>
#include <memory>
#include <string>

class MultiplayerClient;
class ScrollWindow;

class MultiplayerToolMenuHandler : public ToolMenuHandler {
public:
    static constexpr const char* kLayout = "MultiplayerToolMenu.xml";
    static constexpr const char* kUserItemLayout = "MultiplayerUserItemTemplate.xml";
    static constexpr const char* kUserList = "user_volumes_scrollwindow";
    static constexpr const char* kUserRow = "item_root";
    // Height of one user row.
    static constexpr float kRowPoints = 165.0f;
    // The avatar emotions in the order of their values.
    static constexpr int kEmotionCount = 5;
    static constexpr const char* kEmotions[kEmotionCount] = {"neutral", "happy", "sad", "angry", "party"};
    // What "enable_mirror_mode" sends with the flag.
    static constexpr uint8_t kMirrorTableId = 1;
    static constexpr uint8_t kMirrorChairCount = 10;

    explicit MultiplayerToolMenuHandler(Tool* tool);
    ~MultiplayerToolMenuHandler() override;

    // Loads the panel and fills it: the rows, the emotions and the mute.
    std::unique_ptr<GUIElement> CreateMenu() override;
    // The same panel for a mirror of this user's menu, attached to nothing.
    std::unique_ptr<GUIElement> CreateMenuCopy() override;
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action) override;
    using ToolMenuHandler::EventReceiver_OnEvent;
    // Rebuilds on a change of the session or of this hand's refresh
    // element, and shows the replicated mirror-mode flag.
    void Update(float seconds) override;
    bool ListensToWristMenu() override { return true; }

    // Empties the list and fills it from the world state (rows only while
    // connected), sets the teacher and disconnect buttons and attaches the
    // panel with this hand's mask. Without the list it marks the other hand
    // instead. True when a row's user has no name yet (both elements of the
    // refresh pair are set then).
    bool RebuildUserList();
    // The emotion buttons and faces, the chosen one highlighted.
    void RefreshEmotionButtons();
    // The own microphone's button as the client's mute says.
    void RefreshMuteButton();
    // Moves the viewer to the head of the user in `slot`, looking along that
    // user's horizontal facing; keeps the rotation or the position where the
    // world state holds no usable facing or head position.
    void TeleportToUser(int slot);

    // The value of an emotion's name; 0 ("neutral") for any other text.
    static int EmotionOf(const std::string& name);
    // The world rotation about the vertical that turns the viewer's view,
    // whose back axis is `viewBack` (the third column of its tracking
    // pose), onto the horizontal direction opposite to `facing` (another
    // user's third column). False, `angle` untouched, when either has no
    // horizontal part or a value that is not finite.
    static bool FacingRotation(const glm::vec3& facing, const glm::vec3& viewBack, float& angle);
    // A gain as the panel shows it: one decimal and an "x".
    static std::string GainText(float gain);

    // What the last rebuild saw (255 and 0 before the first).
    uint8_t GetLastClientState() const { return m_lastClientState; }
    uint32_t GetLastClientSlots() const { return m_lastClientSlots; }
    uint8_t GetLastTeacherSlot() const { return m_lastTeacherSlot; }

private:
    MultiplayerClient* Client() const;
    bool IsRight() const;
    uint8_t PanelMask() const;
    ScrollWindow* UserList() const;
    // Sets the other hand's element of the refresh pair and leaves this
    // hand's as it is.
    void MarkOtherHand();
    // Detaches and deletes every user row of the list.
    static void RemoveUserRows(ScrollWindow& list);
    void AttachPanel();
    void SetButton(const char* name, bool enabled, const char* enabledColour);

    std::unique_ptr<GUIElement> m_userItemTemplate;
    uint8_t m_lastClientState = 255;
    uint32_t m_lastClientSlots = 0;
    uint8_t m_lastTeacherSlot = 0;
    // While CreateMenuCopy builds: the tree is not attached.
    bool m_buildingCopy = false;
};
