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
