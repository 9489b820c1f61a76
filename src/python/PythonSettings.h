// The settings a script runs with: the user's, over the shipped defaults, as
// the application has them.
//
// The application mounts its resources and loads the settings when it
// starts; a script that imports the scripting module has no such start.
// Load does it then: unless a host already serves the shipped defaults (an
// application that embeds Python), it adds the resource folders (those named
// by LUMIVOX_DATA_DIR, a list separated by ':', else the build's data
// folders) and loads the settings.
//
// Thread safety: at the module's import, before other threads look files up.
#pragma once

namespace PythonSettings {

// False, with the reason logged, when no resource folder holds the shipped
// defaults (the settings then stay empty).
bool Load();

} // namespace PythonSettings
