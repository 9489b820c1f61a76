// The automatic threshold of an intensity histogram: the split that best
// separates a lower (background) from an upper (foreground) class under a
// generalised histogram-thresholding criterion with a weak prior on the
// class spreads (22 bins). The volume renderer's automatic threshold asks it
// once per channel.
//
// Thread safety: a pure function of its argument.
#pragma once

#include <cstdint>
#include <vector>

// `histogram` holds non-negative counts of bins 0 ... N - 1 (N >= 1). The
// result t (0 ... N - 2, 0 for N <= 1) puts bins 0 to t in the lower class;
// of equally good splits the lowest wins.
int32_t ComputeAutoThreshold(const std::vector<double>& histogram);
