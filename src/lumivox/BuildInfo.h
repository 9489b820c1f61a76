// Build identification of the engine library, for hosts that load it.
#pragma once

extern "C" {
// A number that grows with every release of the engine.
int GetBuildNumber();
}
