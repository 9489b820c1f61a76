// The annotation managers a host drives, on the host interface: one
// LUMIVOX_WRAP line per header (see lumivox/Wrap.i).

// The decorations' records are nested in their manager; the host sees them
// as classes of their own, and the lists carry them by value.
%feature("flatnested") DecoratorToolManager::Arrow;
%feature("flatnested") DecoratorToolManager::Box;
%ignore SerialiseFields;
// The link to the core is the engine's own wiring.
%ignore DecoratorToolManager::SetCore;
%ignore DecoratorToolManager::GetCore;
LUMIVOX_WRAP("annotations/DecoratorToolManager.h")
%template(ArrowList) std::vector<DecoratorToolManager::Arrow>;
%template(BoxList) std::vector<DecoratorToolManager::Box>;
LUMIVOX_WRAP("annotations/LabelManager.h")
LUMIVOX_WRAP("annotations/OnionTrackingManager.h")
