// The project store's public classes on the generated surfaces: one
// LUMIVOX_WRAP line per header (see lumivox/Wrap.i).
LUMIVOX_WRAP("projectstore/ProjectTypes.h")
LUMIVOX_WRAP("projectstore/SWCGraph.h")
LUMIVOX_WRAP("projectstore/Project.h")
LUMIVOX_WRAP("projectstore/ProjectIO.h")
