// The annotation managers a host drives, on the host interface: one
// LUMIVOX_WRAP line per header (see lumivox/Wrap.i).

// The decorations' records (which their manager names as its own) are
// classes of their own on the host's side, and the lists carry them by value.
%ignore SerialiseFields;
LUMIVOX_WRAP("annotations/DecorationRecords.h")
%template(ArrowList) std::vector<Annotations::Arrow>;
%template(BoxList) std::vector<Annotations::Box>;
// The link to the core is the engine's own wiring.
%ignore DecoratorToolManager::SetCore;
%ignore DecoratorToolManager::GetCore;
LUMIVOX_WRAP("annotations/DecoratorToolManager.h")
LUMIVOX_WRAP("annotations/LabelManager.h")
LUMIVOX_WRAP("annotations/OnionTrackingManager.h")
