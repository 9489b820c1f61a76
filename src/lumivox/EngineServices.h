// Start-up wiring of the engine's layers.
//
// Lower layers reach the subsystems above them only through registered
// services (annotation file formats, project back ends). A host calls
// RegisterEngineServices once at start-up, before it opens a project; calling
// it again is harmless. Not thread-safe against projects opening at the same
// time.
#pragma once

namespace Lumivox {

void RegisterEngineServices();

} // namespace Lumivox
