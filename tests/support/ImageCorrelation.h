// Test and bench helper: the normalised cross-correlation of two images of
// the same size given as their voxel values in the same order, the measure
// the registration tests and the registration bench compare results by.
#pragma once

#include <vector>

namespace LumivoxTest {

// Between -1 and 1; 1 when one image is a positive linear function of the
// other. 0 when the sizes differ, either is empty or either is constant.
double NormalisedCrossCorrelation(const std::vector<double>& a, const std::vector<double>& b);

} // namespace LumivoxTest
