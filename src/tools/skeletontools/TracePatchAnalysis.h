// TracePatchAnalysis: the image half of assisted tracing. Given the 512 x 512
// byte patch rendered in front of the tracing hand, it finds the brightness
// centroid (every pixel weighs v^4) and estimates the spread of the
// structure there from the medians of the rings around the centroid.
//
// Tables: the analysis keeps two process-wide tables, made at the first
// use. One holds the rings' shape (each pixel offset's ring, and where each
// ring starts in a row), so rings are added a run of pixels at a time with
// no square root per pixel; the other holds 512 rings, each a sample count
// and a 256-bin histogram of its values (what the medians need of the
// samples), left cleared after every use. An analysis allocates nothing.
//
// Thread safety: the tables are shared, so one thread at a time (the
// application thread, which runs the tracing tool).
#pragma once

#include <cstddef>
#include <cstdint>

struct TracePatchEstimate {
    // Centroid pixel: column and row (row 0 is the first row of the patch).
    int centreX = 0;
    int centreY = 0;
    // Spread of the structure in pixels; 5 for a dark patch, not a number
    // when no ring has a median (then no radius can be taken from it).
    float spread = 0.0f;
};

class TracePatchAnalysis {
public:
    static constexpr int kSize = 512;
    static constexpr int kRings = 512;

    // `rows` holds kSize rows of kSize bytes, row r starting at
    // rows + r * rowStride; it is only read during the call.
    static TracePatchEstimate Analyse(const uint8_t* rows, size_t rowStride);
};
