// The small interfaces through which the projects reach the application
// above them: the application core and the application-wide objects a
// project calls each frame (the key-frame manager, the room). The projects
// never include the application's headers; the application core implements
// these (tests put recording doubles in their place). The neighbours with
// more to say have headers of their own beside this one: MultiplayerHost.h,
// LibraryHost.h, VoiceCommandHost.h, OnlineHost.h and CaptureHost.h.
//
// Ownership: the application owns every object behind these interfaces; a
// project holds plain pointers that stay valid while it is open.
//
// Thread safety: called on the application thread only.
#pragma once

#include "annotations/CountingPointHost.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

class GeometryRenderer;
class ICaptureManager;
class IDVIDGrabber;
class IMultiplayerClient;
class ITransformation;
class IVolumeLibrary;
class IVolumeRenderCore;
class LabelTextureFactory;
class ObjectScene;
class VoxelProject;

class ITablet;

namespace SB {
class Camera;
class EventManager;
class FBO;
class VRWorldTransform;
}

namespace VoiceCmd {
class IVoiceCommandManager;
}

namespace ProjectIO {
class DBAccessor;
}

// The key frames of narrations and video captures.
class IKeyFrameManager {
public:
    virtual ~IKeyFrameManager() = default;
    // Drops the user's key frames; a closing project calls it.
    virtual void ResetUserKeyFrames() = 0;
    // True while a key-frame capture (a video) runs.
    virtual bool GetIsCapturing() = 0;
    virtual void Update(float dt) = 0;
    // The key-frame clock and the end of the longest track, in ms.
    virtual int GetTime() = 0;
    virtual int GetEndTime() = 0;
    // Sets the clock; a negative time is ignored.
    virtual void SetTime(int timeMs, bool flag) = 0;
    virtual bool GetPlayIntroSequence() = 0;
    virtual bool GetPlayKeyFrameSequence() = 0;
    virtual void SetAreMenusDirty(bool menus, bool subMenus) = 0;
    // The world-state key frame covering the current time, if any, stores the
    // current world state again (keeping its start and hold).
    virtual void StoreWorldStateInCurrentKeyFrame() {}
    // --- Opening ---
    // Loads the key frames stored with a project.
    virtual void InjectDB(const ProjectIO::DBAccessor& db) { (void)db; }
    // Keeps the project's stride and foveation for a high-quality capture.
    virtual void SaveStrideAndFoveation(VoxelProject* project) { (void)project; }
};

// One shortcut of the input manager: the kinds of action it fires on, the
// object that made it (bulk enabling and removal select bindings by it) and
// what it calls. The manager owns every binding registered with it.
class KeyBinding {
public:
    // Trigger flags. Press, release and repeat combine as bits (3 fires on
    // press and release); the scroll steps match only as the whole value.
    static constexpr int kPress = 1;
    static constexpr int kRelease = 2;
    static constexpr int kRepeat = 4;
    static constexpr int kScrollUp = 8;
    static constexpr int kScrollDown = 16;

    KeyBinding(int flags, const void* owner, std::function<void()> callback)
        : m_flags(flags), m_owner(owner), m_callback(std::move(callback))
    {
    }
    virtual ~KeyBinding() = default;
    KeyBinding(const KeyBinding&) = delete;
    KeyBinding& operator=(const KeyBinding&) = delete;

    // A binding calling `method` on `owner`.
    template <class Owner>
    static std::unique_ptr<KeyBinding> Member(int flags, Owner* owner, void (Owner::*method)());

    // Whether an event of `action` (1 press, 2 release, 4 repeat, 8 scroll
    // step up, 16 scroll step down) fires the binding. Other actions (a
    // mouse button's "anything else", -1) fire nothing.
    bool Matches(int action) const
    {
        if (action == kScrollUp || action == kScrollDown)
            return m_flags == action;
        return action > 0 && (m_flags & action & (kPress | kRelease | kRepeat)) != 0;
    }

    // Calls the callback unless the binding is disabled. An enabled binding
    // without a callback throws std::bad_function_call.
    virtual void Invoke()
    {
        if (m_enabled)
            m_callback();
    }

    int m_flags;
    bool m_enabled = true;
    const void* m_owner;

protected:
    std::function<void()> m_callback;
};

// A binding that calls a member function of its owner.
template <class Owner>
class MemberKeyBinding : public KeyBinding {
public:
    MemberKeyBinding(int flags, Owner* owner, void (Owner::*method)())
        : KeyBinding(flags, owner, nullptr), m_object(owner), m_method(method)
    {
    }
    void Invoke() override
    {
        if (!m_enabled)
            return;
        if (m_method)
            (m_object->*m_method)();
        else
            m_callback();
    }

private:
    Owner* m_object;
    void (Owner::*m_method)();
};

template <class Owner>
std::unique_ptr<KeyBinding> KeyBinding::Member(int flags, Owner* owner, void (Owner::*method)())
{
    return std::make_unique<MemberKeyBinding<Owner>>(flags, owner, method);
}

// The key bindings of the application.
class IInputManager {
public:
    virtual ~IInputManager() = default;
    // Takes the binding and appends it to the key's list. The binding's own
    // flags decide when it fires; `flags` must be the same value.
    virtual void RegisterBinding(int keyCode, int flags, std::unique_ptr<KeyBinding> binding) = 0;
    // Every binding of `owner` gets enabled = !hidden; hidden bindings stay
    // registered and do nothing.
    virtual void SetBindingsEnabledOf(const void* owner, bool hidden) = 0;
    // Deletes every binding of `owner` from every key's list; the others
    // keep their order.
    virtual void RemoveBindingsOf(const void* owner) = 0;
};

// The menu machine, as far as a project refreshes it.
class IMenuStateMachine {
public:
    virtual ~IMenuStateMachine() = default;
    virtual void SetToolbarDirty(bool dirty) = 0;
    // Rebuilds the wrist menu (the channel panel) for a channel count.
    virtual void BuildWristMenu(int channelCount, bool hasAttachedProject) = 0;
    // --- Shared display settings ---
    // True when exactly four states are on the menu stack.
    virtual bool IsStackDepthFour() { return false; }
    // The state on top of the stack rebuilds its shader slider panel.
    virtual void RebuildTopStateShaderSliders() {}
    // --- Analysis actions ---
    // The transfer-function menu, which shows the histogram.
    static constexpr int kTransferFunctionMenu = 5;
    // True when the stack is not empty and its top state has this id.
    virtual bool IsTopState(int id) { (void)id; return false; }
};

// The virtual room around the user. Its text lines are what the annotations
// write results into.
class IRoomManager : public IRoomTextLines {
public:
    virtual ~IRoomManager() = default;
    virtual bool GetRoomVisibilityState() = 0;
    virtual void SetRoomVisibleState(bool visible) = 0;
    // Places a project's transform in front of the user's chair.
    virtual void MoveTransformToFrontOfChair(ITransformation* transformation) = 0;

    // --- Per-frame update: information lines and progress bar ---
    // Adds one line to the room's information display for this frame (the
    // room shows the lines pushed during the frame). `format` holds exactly
    // one conversion, for `value`.
    void PushTextline(const char* format, const std::string& value);
    void PushTextline(const char* format, int value);
    void PushTextline(const char* format, double value);
    // The formatted line.
    void PushFormattedTextline(const std::string& line) override = 0;
    virtual bool HasProgressBar() = 0;
    virtual void OpenProgressBar(const std::string& title) = 0;
    // `progress` from 0 to 1.
    virtual void UpdateProgressBar(float progress) = 0;
    virtual void CloseProgressBar() = 0;
    // Refreshes what the room's screen shows (a capture that ended).
    virtual void UpdateDisplayContent() {}
};

// --- Opening ---
// The freehand drawings of the room.
class IDrawingManager {
public:
    virtual ~IDrawingManager() = default;
    // Clears the drawings (in a session only the own ones, announced).
    virtual void ClearDrawings() = 0;
};

// The narration player, as far as an opening project feeds it.
class INarrationPlayer {
public:
    virtual ~INarrationPlayer() = default;
    // Loads the narrations stored with a project.
    virtual void InjectDB(const ProjectIO::DBAccessor& db) = 0;
};

// The application core as the projects see it. Every getter returns an
// object that the core owns and that is never null while a project is open,
// except where said.
class IProjectCore {
public:
    virtual ~IProjectCore() = default;
    // The same core as the volume renderer sees it (a project's ROI manager
    // reaches the octree drivers through it).
    virtual IVolumeRenderCore* GetVolumeRenderCore() = 0;
    virtual SB::EventManager* GetEventManager() = 0;
    virtual VoiceCmd::IVoiceCommandManager* GetVoiceCommandManager() = 0;
    virtual IKeyFrameManager* GetKeyFrameManager() = 0;
    virtual IRoomManager* GetRoomManager() = 0;
    // The application's own glow renderer (geometry not tied to a project).
    virtual GeometryRenderer* GetGeometryRenderer() = 0;
    // Its textures need the render target that the application makes once
    // its GL context is current.
    virtual LabelTextureFactory* GetLabelTextureFactory() = 0;
    // The multiplayer session's mirror mode (the world state's global block):
    // projects are then placed relative to the user coordinate frame.
    virtual bool GetIsMirrorMode() = 0;
    // The placement of the main project; null while none is open.
    virtual ITransformation* GetMainProjectTransformation() = 0;
    virtual bool HasAttachedProject() = 0;
    virtual IInputManager* GetInputManager() = 0;
    virtual IMenuStateMachine* GetMenuStateMachine() = 0;
    virtual IMultiplayerClient* GetMultiplayerClient() = 0;
    // The narration player: its state (2 while a narration plays) and
    // whether it is restoring the world state.
    virtual int GetNarrationPlayerState() = 0;
    virtual bool GetIsNarrationRestoringState() = 0;
    // The card manager: whether a shared card is being restored, and which.
    virtual std::pair<bool, std::string> GetIsRestoringSharedCard() = 0;
    // The VR selector: whether the desktop virtual display is used.
    virtual bool ShouldUseVirtualDisplay() = 0;

    // --- Opening ---
    // Null where the application has none.
    virtual IVolumeLibrary* GetVolumeLibrary() { return nullptr; }
    virtual IDrawingManager* GetDrawingManager() { return nullptr; }
    virtual ObjectScene* GetObjectScene() { return nullptr; }
    virtual INarrationPlayer* GetNarrationPlayer() { return nullptr; }
    // A new DVID grabber for a project; null where the application has none.
    // Made with its control block, as the grabber hands out shared pointers
    // to itself.
    virtual std::shared_ptr<IDVIDGrabber> CreateDVIDGrabber() { return nullptr; }
    // Reads the font file again into the text engine's typefaces and styles.
    virtual void LoadFontStyles() {}
    // --- Thumbnail ---
    // The capture manager; null where the application has none.
    virtual ICaptureManager* GetCaptureManager() { return nullptr; }

    // --- Ray caster ---
    // One timed information line on the HUD.
    virtual void ShowHUDMessage(const std::string& text, int durationMs) { (void)text, (void)durationMs; }
    // Replaces the HUD's persistent line (the proofreading counts).
    virtual void ShowHUDPersistentMessage(const std::string& text) { (void)text; }
    // What a pass drawn outside the frame (the ray caster's following loop)
    // draws into: the framebuffer of an eye of the head set with its depth
    // texture, whether it is multisampled, and the application camera. A
    // null camera or framebuffer: none.
    struct EyeTarget {
        SB::FBO* framebuffer = nullptr;
        uint32_t depthTexture = 0;
        bool multisampled = false;
        SB::Camera* camera = nullptr;
    };
    virtual EyeTarget GetEyeTarget(int eye) { (void)eye; return {}; }

    // --- Per-frame update ---
    virtual bool GetIsScreenSaverOn() = 0;
    // The user's head and the world; never null.
    virtual SB::VRWorldTransform* GetVRWorldTransform() = 0;
    // The tablet, which shows the statistics of the current project.
    virtual ITablet* GetTablet() = 0;
};
