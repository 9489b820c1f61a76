// The project store's public classes on the generated surfaces: one
// LUMIVOX_WRAP line per header (see lumivox/Wrap.i).
LUMIVOX_WRAP("projectstore/ProjectTypes.h")
LUMIVOX_WRAP("projectstore/CoordinateFrame.h")
LUMIVOX_WRAP("projectstore/SWCGraph.h")
// Handing over a block still being filled is the conversion's own business.
%ignore ProjectIO::Project::BeginBlock;
LUMIVOX_WRAP("projectstore/Project.h")
LUMIVOX_WRAP("projectstore/ProjectIO.h")
LUMIVOX_WRAP("projectstore/SWCText.h")
