// The automatic threshold: single-class histograms, the two-peak split and
// its independence of the count scale, and the lowest of equally good splits.
#include "analysis/AutoThreshold.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

// Two overlapping peaks, at bins 50 and 120, of 255 bins.
std::vector<double> TwoPeaks(double scale)
{
    std::vector<double> histogram(255);
    // Before scaling the peaks reach 400 and 160, and both are nonzero from bin 81 to 89; bin 85
    // holds 10 * 5 + 4 * 5 = 70.
    for (int i = 0; i < 255; ++i)
        histogram[i] = scale * (10.0 * std::max(0, 40 - std::abs(i - 50)) + 4.0 * std::max(0, 40 - std::abs(i - 120)));
    return histogram;
}

struct ThresholdCase {
    const char* name;
    std::vector<double> histogram;
    int expected;
};

// Whichever bin is filled, every split leaves one side empty, so the cases expect 0, not the
// filled bin. The bin must be below size.
std::vector<double> OneBin(size_t size, size_t bin)
{
    std::vector<double> histogram(size, 0.0);
    histogram[bin] = 37.0;
    return histogram;
}

std::vector<double> EqualScores()
{
    std::vector<double> histogram(255, 0.0);
    for (int i = 10; i < 30; ++i)
        histogram[i] = 100.0;
    // Bins 30 to 99 stay empty, so moving the split from 29 to 99 shifts no counts: 2000 below and
    // 800 above each time.
    for (int i = 100; i < 140; ++i)
        histogram[i] = 20.0;
    return histogram;
}

} // namespace

TEST(AutoThreshold, SplitsTheHistogramAsTheCriterionScoresIt)
{
    const ThresholdCase cases[] = {
        {"all counts in the first bin", OneBin(255, 0), 0},
        {"all counts in a middle bin", OneBin(255, 131), 0},
        {"all counts in the last bin", OneBin(255, 254), 0},
        {"a single entry", {12.0}, 0},
        {"two overlapping peaks", TwoPeaks(1.0), 83},
        {"two peaks scaled by 0.01", TwoPeaks(0.01), 83},
        {"two peaks scaled by 10", TwoPeaks(10.0), 83},
        {"two peaks scaled by 1000", TwoPeaks(1000.0), 83},
        {"equal scores from 29 to 99: the lowest wins", EqualScores(), 29},
        {"an empty histogram of two bins", {0.0, 0.0}, 0},
    };
    // A failed row does not stop the later ones, and its name identifies it.
    for (const ThresholdCase& c : cases)
        EXPECT_EQ(ComputeAutoThreshold(c.histogram), c.expected) << c.name;
}
