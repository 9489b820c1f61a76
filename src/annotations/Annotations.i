// The annotation managers a host drives, on the host interface: one
// LUMIVOX_WRAP line per header (see lumivox/Wrap.i).

%include <std_map.i>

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

// The point traces; the trace list and its maps stay on the engine's side.
LUMIVOX_WRAP("annotations/PointTraceHost.h")
%ignore PointTraceManager::GetTraces;
%ignore PointTraceManager::Trace;
LUMIVOX_WRAP("annotations/PointTraceManager.h")

// The counting points: the point record (CountingPointManager::ColorPoint)
// by value, the point list and the per-colour counts as the host's lists.
LUMIVOX_WRAP("annotations/ColorPoint.h")
%template(ColorPointList) std::vector<Annotations::ColorPoint>;
%template(CountMap) std::map<int32_t, int32_t>;
LUMIVOX_WRAP("annotations/CountProofreader.h")
LUMIVOX_WRAP("annotations/CountingPointManager.h")

// The region of interest and its saved ROIs (the records by value, the list
// as the host's list); the host and the job pool are the engine's own wiring.
LUMIVOX_WRAP("projectstore/RoiMetaRecord.h")
%template(RoiMetaList) std::vector<RoiMetaRecord>;
%ignore ROIManager::GetHost;
%ignore ROIManager::GetTaskManager;
%ignore ROIManager::MeshToMask;
%ignore ROIManager::RasteriseMesh;
LUMIVOX_WRAP("annotations/ROIManager.h")
