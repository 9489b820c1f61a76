// Hands the project store the skeleton side of its annotation services: the
// SWC, CSV and NEURON imports and exports of SWCManager. Call once at
// start-up, before any project opens (the store reads its factories without a
// lock afterwards).
#pragma once

namespace Skeletons {

void RegisterServices();

} // namespace Skeletons
