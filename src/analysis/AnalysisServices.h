// Hands the lower subsystems the image-analysis services they call: the
// project store the multivariate CSV loader, the volume renderer the
// automatic threshold of its histogram pass. Call once at start-up, before
// any project opens (the store reads its factories without a lock
// afterwards).
#pragma once

namespace Analysis {

void RegisterServices();

} // namespace Analysis
