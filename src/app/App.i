// The application core on the host interface: one LUMIVOX_WRAP line per
// header (see lumivox/Wrap.i).

// Ownership passed as std::unique_ptr stays inside the engine, and the eye
// targets are a type of the renderer's interface, not the host's.
%ignore Core::SetProject;
%ignore Core::SetAttachedProject;
%ignore Core::ReplaceVRSelector;
%ignore Core::SetMultiplayerClient;
%ignore Core::GetEyeTarget;
// The previews' panels are the engine's own business.
%ignore Core::AddPreviewPanel;
%ignore Core::GetDefaultProjectThumbnail;
%ignore Core::GetImageRender;

LUMIVOX_WRAP("app/core/vxApplication.h")
LUMIVOX_WRAP("app/driver/ExecutionDriver.h")
LUMIVOX_WRAP("app/core/Core.h")
LUMIVOX_WRAP("app/desktop/DesktopProjectController.h")
LUMIVOX_WRAP("app/core/Quorvel.h")
LUMIVOX_WRAP("app/core/DDEHandler.h")
LUMIVOX_WRAP("app/vrscene/VirtualDisplay.h")
LUMIVOX_WRAP("app/vrscene/VRSelector.h")
// The room: the host installs its progress-bar callbacks (directors of
// CSharpCallback) and drives the display; the printf-style line takes its
// text whole.
%ignore RoomManager::PushTextline(const char*, const std::string&);
%ignore RoomManager::PushTextline(const char*, int);
%ignore RoomManager::PushTextline(const char*, double);
LUMIVOX_WRAP("app/vrscene/RoomManager.h")

// The avatars: the host fetches the local user's model (DownloadAvatar) and
// asks whether a user's model is shown, on the manager the core owns
// (Core.GetAvatars). The test seams (the manager's options, its last draw,
// its timers and morph slots) stay on the C++ side.
%ignore AvatarManager::AvatarManager;
%ignore AvatarManager::Options;
%ignore AvatarManager::Clock;
%ignore AvatarManager::DrawnMesh;
%ignore AvatarManager::GetLastDraw;
%ignore AvatarManager::GetMorphSlots;
%ignore AvatarManager::GetBlinkTimer;
%ignore AvatarManager::kRetryPause;
LUMIVOX_WRAP("app/vrscene/AvatarManager.h")

// The studio camera the core owns (Core.GetDroneCamera): the host switches
// it, moves and aims it and keeps its menu flags (a pair of flags).
%ignore DroneCamera::DroneCamera;
LUMIVOX_WRAP("app/vrscene/DroneCamera.h")
