// INarrationPlayerHost: what the narration player needs of the application
// core, which sits above the narration and implements it. The neighbours
// below the narration (the multiplayer client and its world state, the
// narration library, the key-frame and capture managers, the projects, the
// view) are handed out as they are; the application's own objects (menus,
// HUD, room, drone, VR selector, the supplemental file manager and the
// presentation manager) are reached through the operations below, so that
// the narration never links the application.
//
// Ownership: the core outlives the player; the player keeps a plain pointer.
//
// Thread safety: application thread only.
#pragma once

#include <glm/vec3.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

class BaseProject;
class CaptureManager;
class IKeyFrameTrackHost;
class KeyFrameManager;
class MultiplayerClient;
class NarrationLibrary;
class VoxelProject;

namespace SB {
class Camera;
class VRWorldTransform;
} // namespace SB

namespace StateSync {
class WorldState;
}

class INarrationPlayerHost {
public:
    virtual ~INarrationPlayerHost() = default;

    // --- Neighbours (null where the application has none) ---
    virtual MultiplayerClient* GetMultiplayerClient() = 0;
    virtual StateSync::WorldState& GetWorldState() = 0;
    virtual NarrationLibrary* GetNarrationLibrary() const = 0;
    virtual KeyFrameManager* GetKeyFrameManager() = 0;
    virtual CaptureManager* GetCaptureManager() = 0;
    // What a narration's video asks before each frame (the projects'
    // meshes, the avatars); null: every frame is needed.
    virtual IKeyFrameTrackHost* GetKeyFrameTrackHost() = 0;
    virtual SB::VRWorldTransform* GetVRWorldTransform() = 0;
    virtual SB::Camera* GetCamera() const = 0;
    // The two project slots; null while empty.
    virtual BaseProject* GetProject() const = 0;
    virtual VoxelProject* GetAttachedProject() = 0;
    // Ends the main and the attached project.
    virtual void CloseProjects() = 0;
    // The build number that saved narrations carry.
    virtual int GetBuildNumber() const = 0;

    // --- View ---
    // True when the view is head-tracked through the virtual display.
    virtual bool ShouldUseVirtualDisplay() = 0;
    // One timed information line on the HUD.
    virtual void ShowHUDMessage(const std::string& text, int durationMs) = 0;
    // A black veil of that opacity (0 to 1) in front of the viewer, this
    // frame.
    virtual void DrawNarrationFade(float opacity) = 0;

    // --- Menus ---
    // The number of states on the menu stack (1 is the base state).
    virtual size_t GetMenuStackDepth() = 0;
    virtual void PopMenuState() = 0;
    // The top state's shared identifier; 0 with no state.
    virtual uint8_t GetTopMenuStateId() = 0;
    // Mirrors another user's menu (owner x 256 + identifier; 0: none).
    virtual void SetSyncedMenuState(uint16_t code) = 0;
    virtual void SetHandTool(bool rightHand, const std::string& toolName) = 0;

    // --- Room ---
    virtual bool GetRoomVisibilityState() = 0;
    virtual bool GetRoomKeepTVandFloor() = 0;
    virtual uint8_t GetRoomTableMode() = 0;
    virtual uint8_t GetRoomChairCount() = 0;
    virtual void OpenRoomProgressBar(const std::string& title) = 0;

    // --- Drone camera ---
    virtual bool GetIsDroneEnabled() = 0;
    virtual glm::vec3 GetDronePosition() = 0;
    virtual glm::vec3 GetDroneFocusPoint() = 0;
    virtual void SetDronePosition(const glm::vec3& position) = 0;
    virtual void SetDroneEnabled(bool enabled) = 0;

    // --- Supplemental pictures ---
    // The name of the picture shown now; empty while none is.
    virtual std::string GetSupplementalDisplayImageName() = 0;
    // Shows the picture at that path (empty: none).
    virtual void SetSupplementalDisplayImage(const std::string& path) = 0;
    virtual void SetSupplementalSlideIndex(int index) = 0;

    // --- Presentation manager ---
    // 1 while a presentation plays, else 0.
    virtual int GetPresentationState() = 0;
    virtual double GetPresentationElapsedSeconds() = 0;
    virtual void SetPresentationElapsedSeconds(double seconds) = 0;
};
