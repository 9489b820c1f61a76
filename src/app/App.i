// The application core on the host interface: one LUMIVOX_WRAP line per
// header (see lumivox/Wrap.i).

// Ownership passed as std::unique_ptr stays inside the engine, and the eye
// targets are a type of the renderer's interface, not the host's.
%ignore Core::SetProject;
%ignore Core::SetAttachedProject;
%ignore Core::ReplaceVRSelector;
%ignore Core::GetEyeTarget;

LUMIVOX_WRAP("app/vxApplication.h")
LUMIVOX_WRAP("app/ExecutionDriver.h")
LUMIVOX_WRAP("app/Core.h")
LUMIVOX_WRAP("app/DesktopProjectController.h")
LUMIVOX_WRAP("app/Quorvel.h")
LUMIVOX_WRAP("app/VirtualDisplay.h")
