// Image analysis on the host interface: one LUMIVOX_WRAP line per header
// (see lumivox/Wrap.i). Automatic counting is started through the volume
// project and needs no surface of its own.
LUMIVOX_WRAP("analysis/MaskStatsCalculator.h")
// The records by value, their list as the host's list.
%template(MaskStatList) std::vector<MaskStat>;
LUMIVOX_WRAP("analysis/ElastixRegistration.h")
