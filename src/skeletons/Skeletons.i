// The skeleton manager on the host interface: one LUMIVOX_WRAP line per
// header (see lumivox/Wrap.i). Its records (SWCP) are wrapped with the
// project store.

// The drawing job's view of the lists is the engine's own.
%ignore SWCManager::TryLockSkeleton;
%ignore SWCManager::LockedGraph;
%ignore SWCManager::LockedEdgePairs;
LUMIVOX_WRAP("skeletons/SkeletonHost.h")
LUMIVOX_WRAP("skeletons/SWCManager.h")
