// Hands the project store the project kinds whose files the volume sources
// read: Imaris files (ProjectImplImaris), so that OpenProject and
// Project::CreateImaris can present them as projects. Call once at start-up,
// before any project opens; calling it again changes nothing.
#pragma once

namespace VolumeSources {

void RegisterProjectBackends();

} // namespace VolumeSources
