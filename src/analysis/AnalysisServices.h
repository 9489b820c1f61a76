// Hands the project store the image-analysis side of its annotation services:
// the multivariate CSV loader. Call once at start-up, before any project
// opens (the store reads its factories without a lock afterwards).
#pragma once

namespace Analysis {

void RegisterServices();

} // namespace Analysis
