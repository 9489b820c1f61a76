// An off-screen OpenGL context for the targets whose parsers upload what they
// read (PVR textures, mask blocks): made once per process on Mesa's software
// renderer, and current on the fuzzing thread from then on.
#pragma once

namespace LumivoxFuzz {

// True when the context is current; false (logged once on standard error)
// when none can be made, and the target then reads nothing.
bool GLContextIsCurrent();

} // namespace LumivoxFuzz
