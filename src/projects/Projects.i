// The projects a host opens, on the host interface: one LUMIVOX_WRAP line
// per header (see lumivox/Wrap.i).
LUMIVOX_WRAP("projects/BaseProject.h")
LUMIVOX_WRAP("projects/VoxelProject.h")
LUMIVOX_WRAP("projects/CombinedVolumeReader.h")
LUMIVOX_WRAP("projects/ProjectExtractorReader.h")
