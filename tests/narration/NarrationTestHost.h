// Test support of the narration player's suites: a host that records what
// the player asks of the application (HUD lines, fades, menus, drone,
// pictures, presentation clock), a narration library in a home folder of
// its own, a real multiplayer client (or the session double) over the
// host's world state, and recordings built byte by byte.
#pragma once

#include "narration/CaptureManager.h"
#include "narration/KeyFrameManager.h"
#include "narration/NarrationPlayer.h"
#include "narration/NarrationPlayerHost.h"

#include "libraries/NarrationLibrary.h"

#include "multiplayer/MultiplayerClient.h"

#include "statesync/GlobalBlock.h"
#include "statesync/WorldState.h"

#include "foundation/Camera.h"
#include "foundation/ConfigManager.h"
#include "foundation/MemoryFile.h"
#include "foundation/Serialisation.h"
#include "foundation/VRWorldTransform.h"

#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/TestMultiplayerClient.h"

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <type_traits>
#include <string>
#include <utility>
#include <vector>

namespace NarrationTest {

// A recording written record by record: float64 time, int32 length, payload.
class RecordingBytes {
public:
    // Copies the value's bytes as they lie in memory, so the width of T decides how much is
    // written: uint32_t{400} gives 4 bytes, a double 8. Callers therefore spell out the type or
    // cast; a bare size_t would shift every field after it.
    template <typename T>
    static void Append(std::string& bytes, const T& value)
    {
        bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
    }
    // One update of a global variable: its id, then its value.
    template <typename T>
    static std::string Update(uint32_t id, const T& value)
    {
        // Without this check a std::string would compile and Append would copy the string object
        // itself, its pointer and size, instead of its characters.
        static_assert(std::is_trivially_copyable_v<T>, "texts go through TextUpdate");
        std::string bytes;
        Append(bytes, id);
        Append(bytes, value);
        return bytes;
    }
    // One update of a user slot's variable.
    template <typename T>
    static std::string UserUpdate(uint32_t id, int32_t slot, const T& value)
    {
        // The slot sits between id and value: id at byte 0, slot at 4, value at 8, so a float
        // value makes an update of 12 bytes.
        std::string bytes;
        Append(bytes, id);
        Append(bytes, slot);
        Append(bytes, value);
        return bytes;
    }
    // One update whose value is a text.
    static std::string TextUpdate(uint32_t id, const std::string& text)
    {
        std::string bytes;
        Append(bytes, id);
        return bytes + String(text);
    }
    // Writes an int32 count of bytes, then the characters with no terminator: "abc" takes 7 bytes
    // and an empty text is just the four bytes of a zero count.
    static std::string String(const std::string& text)
    {
        std::string bytes;
        Append(bytes, static_cast<int32_t>(text.size()));
        return bytes + text;
    }
    // The narrator's voice: 2708 bytes of `sample`.
    static std::string Voice(double time, int16_t sample)
    {
        std::string bytes;
        Append(bytes, uint32_t{400});
        Append(bytes, int32_t{0});
        Append(bytes, time);
        Append(bytes, uint32_t{2708});
        // 1354 samples of two bytes fill exactly the 2708 announced just before, so the two
        // numbers must change together. With id, zero, time and size in front, the whole update is
        // 4 + 4 + 8 + 4 + 2708 = 2728 bytes.
        for (int i = 0; i < 1354; ++i)
            Append(bytes, sample);
        return bytes;
    }

    // Takes the length field from the payload itself, so the record is consistent. Like
    // AddWithLength it returns the builder, which lets a test chain its records in the order they
    // are to lie in the file.
    RecordingBytes& Add(double time, const std::string& payload)
    {
        return AddWithLength(time, static_cast<int32_t>(payload.size()), payload);
    }
    // A record whose length field says `length`, whatever follows.
    RecordingBytes& AddWithLength(double time, int32_t length, const std::string& payload)
    {
        // The header is 12 bytes, so a 5-byte payload makes a record of 17. The length is written
        // without comparing it to the payload, which is how a test gets a record that claims too
        // much, too little or a negative size.
        Append(m_bytes, time);
        Append(m_bytes, length);
        m_bytes += payload;
        return *this;
    }
    // Refers to the builder's own string: it changes with the next Add and ends with the builder,
    // so copy it when the builder is a temporary.
    const std::string& Bytes() const { return m_bytes; }

private:
    std::string m_bytes;
};

inline SB::FileHandle MemoryFileWith(const std::string& bytes, const std::string& name = std::string())
{
    SB::FileHandle file(new SB::MemoryFileAppenable(), SB::PathFromUtf8(name));
    if (!bytes.empty())
        file.Write(bytes.data(), bytes.size());
    // Writing leaves the position behind the last byte; a reader handed the file without this
    // rewind would start at the end and find nothing.
    file.Seek(0);
    return file;
}

// Takes the whole buffer by pointer and size, so the read position doesn't matter and zero bytes
// inside a recording survive. An invalid handle gives the same empty string as an empty file; a
// test that must tell them apart has to check Valid() itself.
inline std::string BytesOf(const SB::FileHandle& file)
{
    return file.Valid() ? std::string(file.GetPointerConst(), file.GetSize()) : std::string();
}

// The host, with a narration library under a home folder of its own.
class Host : public INarrationPlayerHost {
public:
    // A real client (recording, idle), or the session double.
    explicit Host(bool sessionDouble = false)
    {
        // Set before either kind of client is made, so that the value is in place during its
        // construction.
        ConfigManager::SetIntVariable("localUDP", 0);
        world.Reset();
        if (sessionDouble)
            client = std::make_unique<LumivoxTest::TestMultiplayerClient>(&world);
        else
            client = std::make_unique<MultiplayerClient>(&world);
        // The folder has to exist before the library is read. Its path lies under the temporary
        // home, which the environment already names because the members are initialised before
        // this body runs.
        std::filesystem::create_directories(NarrationFolder());
        library.ReloadLibrary();
    }
    ~Host() override
    {
        // Closes the client while world and the other members still exist; they are destroyed only
        // after this body. The check allows for a test that has already released the client.
        if (client) {
            client->Disconnect();
            client->Deinit();
        }
    }

    std::filesystem::path NarrationFolder() const { return m_home.Path() / "var" / "lib" / "Lumivox" / "narration"; }
    std::filesystem::path VideosFolder() const { return m_home.Path() / "Videos" / "Lumivox"; }
    // The cast is unchecked: call this only on a host built with sessionDouble = true. It reaches
    // the host's own client, even after UseClient has put another in front of the player.
    LumivoxTest::TestMultiplayerClient& Session() { return static_cast<LumivoxTest::TestMultiplayerClient&>(*client); }

    // A narration in the library whose recording is `recording`.
    void PutNarration(const std::string& name, const std::string& recording, int seconds = 5,
                      std::vector<std::string> projects = {})
    {
        // The 7 is the number GetBuildNumber() reports to the player, so keep the two equal.
        library.CreateNarrationFile(7, name, MemoryFileWith(recording), seconds, projects, {}, MemoryFileWith(""));
    }
    // The recording the library holds for `name`.
    std::string RecordingInLibrary(NarrationPlayer& player, const std::string& name)
    {
        // Reads through the player and not from the library directly, so the test sees the bytes
        // the player itself would get.
        return BytesOf(player.ReadNarrationFile(name).narration.recording);
    }

    // --- INarrationPlayerHost ---
    MultiplayerClient* GetMultiplayerClient() override { return m_sessionClient ? m_sessionClient : client.get(); }
    StateSync::WorldState& GetWorldState() override { return m_sessionWorld ? *m_sessionWorld : world; }
    // Plays through a client of the test's (joined to a scripted server)
    // over its world state.
    void UseClient(MultiplayerClient& session, StateSync::WorldState& sessionWorld)
    {
        // Both pointers are set together so that client and world state match in the getters
        // above. The host doesn't own them: they must outlive the player's use of them, and the
        // destructor closes only the host's own client.
        m_sessionClient = &session;
        m_sessionWorld = &sessionWorld;
    }
    NarrationLibrary* GetNarrationLibrary() const override { return &library; }
    KeyFrameManager* GetKeyFrameManager() override { return keyFrames.get(); }
    CaptureManager* GetCaptureManager() override { return &capture; }
    IKeyFrameTrackHost* GetKeyFrameTrackHost() override { return nullptr; }
    SB::VRWorldTransform* GetVRWorldTransform() override { return &vrWorld; }
    SB::Camera* GetCamera() const override { return &camera; }
    BaseProject* GetProject() const override { return nullptr; }
    VoxelProject* GetAttachedProject() override { return nullptr; }
    void CloseProjects() override { ++closeProjectsCalls; }
    int GetBuildNumber() const override { return 7; }
    bool ShouldUseVirtualDisplay() override { return virtualDisplay; }
    void ShowHUDMessage(const std::string& text, int durationMs) override { messages.emplace_back(text, durationMs); }
    void DrawNarrationFade(float opacity) override { fades.push_back(opacity); }
    size_t GetMenuStackDepth() override { return menuDepth; }
    void PopMenuState() override
    {
        // The depth is unsigned, so popping at zero would wrap to a huge number and a loop that
        // pops down to some depth would not end. From the initial 1, the first pop gives 0 and a
        // second leaves it there.
        if (menuDepth > 0)
            --menuDepth;
    }
    uint8_t GetTopMenuStateId() override { return topMenuId; }
    void SetSyncedMenuState(uint16_t code) override { syncedMenus.push_back(code); }
    void SetHandTool(bool rightHand, const std::string& toolName) override
    {
        handTools.emplace_back(rightHand, toolName);
    }
    bool GetRoomVisibilityState() override { return true; }
    bool GetRoomKeepTVandFloor() override { return false; }
    uint8_t GetRoomTableMode() override { return 0; }
    uint8_t GetRoomChairCount() override { return 4; }
    void OpenRoomProgressBar(const std::string& title) override { progressBars.push_back(title); }
    bool GetIsDroneEnabled() override { return droneEnabled; }
    glm::vec3 GetDronePosition() override { return dronePosition; }
    glm::vec3 GetDroneFocusPoint() override { return droneFocus; }
    // Writes the field that GetDronePosition returns, so the player reads back what it set; only
    // the latest position is kept.
    void SetDronePosition(const glm::vec3& position) override { dronePosition = position; }
    void SetDroneEnabled(bool enabled) override
    {
        droneEnabled = enabled;
        // Counts calls, not changes: enabling a drone that is already enabled still adds one,
        // which lets a test notice a needless switch.
        ++droneSwitches;
    }
    std::string GetSupplementalDisplayImageName() override { return displayImage; }
    // Only logs the path. GetSupplementalDisplayImageName keeps answering with displayImage, which
    // the test sets by hand.
    void SetSupplementalDisplayImage(const std::string& path) override { shownImages.push_back(path); }
    void SetSupplementalSlideIndex(int index) override { slideIndex = index; }
    int GetPresentationState() override { return presentationState; }
    double GetPresentationElapsedSeconds() override { return presentationSeconds; }
    void SetPresentationElapsedSeconds(double seconds) override { presentationSeconds = seconds; }

private:
    // Must stay ahead of m_homeRoot, whose initialiser reads its path, and both ahead of the
    // library, so that the home is in place before the library is built and outlasts it.
    LumivoxTest::TempDir m_home;
    LumivoxTest::ScopedEnv m_homeRoot{"LUMIVOX_HOME_ROOT", m_home.Path().string()};
    // Null means the host's own client and world are used; UseClient fills both.
    MultiplayerClient* m_sessionClient = nullptr;
    StateSync::WorldState* m_sessionWorld = nullptr;

public:
    // Declared before client, which holds a pointer to it, so the world is destroyed after the
    // client.
    StateSync::WorldState world;
    std::unique_ptr<MultiplayerClient> client;
    // Mutable because the const getter hands out a non-const pointer; the same holds for camera.
    mutable NarrationLibrary library;
    CaptureManager capture;
    // None unless a test needs one.
    std::unique_ptr<KeyFrameManager> keyFrames;
    SB::VRWorldTransform vrWorld;
    mutable SB::Camera camera;
    bool virtualDisplay = false;
    std::vector<std::pair<std::string, int>> messages;
    std::vector<float> fades;
    size_t menuDepth = 1;
    uint8_t topMenuId = 0;
    std::vector<uint16_t> syncedMenus;
    std::vector<std::pair<bool, std::string>> handTools;
    std::vector<std::string> progressBars;
    bool droneEnabled = false;
    int droneSwitches = 0;
    glm::vec3 dronePosition{0.0f};
    glm::vec3 droneFocus{0.0f};
    std::string displayImage;
    std::vector<std::string> shownImages;
    int slideIndex = 0;
    int presentationState = 0;
    double presentationSeconds = 0.0;
    int closeProjectsCalls = 0;
};

} // namespace NarrationTest
