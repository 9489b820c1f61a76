// Build identification of the engine library, for hosts that load it.
#pragma once

extern "C" {
// Always -1: the build number of a run is read from the data archive's
// buildInfo.txt by the application (vxApplication::GetBuildNumber).
int GetBuildNumber();
}
