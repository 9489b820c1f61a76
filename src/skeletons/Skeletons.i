// The skeleton manager on the host interface: one LUMIVOX_WRAP line per
// header (see lumivox/Wrap.i). Its records (SWCP) are wrapped with the
// project store.

// The drawing job's view of the lists is the engine's own.
%ignore SWCManager::TryLockSkeleton;
%ignore SWCManager::LockedGraph;
%ignore SWCManager::LockedEdgePairs;
// The tables are copies for the engine's own callers; the host reads the
// skeleton through GetGraph and the queries.
%ignore SWCManager::GetAdjacency;
%ignore SWCManager::GetComponents;
%ignore SWCManager::GetComponentOfVertex;
%ignore SWCManager::GetContractedNodes;
%ignore SWCManager::GetBranchStack;
%ignore SWCManager::GetVisitHistory;
// The voltage tables stay with the engine; the host asks IsVoltageDataLoaded.
%ignore SWCManager::GetVoltageSteps;
%ignore SWCManager::GetVoltageRange;
LUMIVOX_WRAP("skeletons/SkeletonHost.h")
LUMIVOX_WRAP("skeletons/SWCManager.h")
