// make_sample_stack: writes a synthetic microscopy stack as TIFF, for demos
// and end-to-end tests of the converter.
//
//   make_sample_stack <output> [--size WxHxD] [--bits 8|16] [--series] [--compress]
//
// The volume is a phantom with structure at several scales, so that every
// resolution level of a converted project shows something: a cell-like
// hollow shell over a gradient background, a textured nucleus, bright
// vesicles and thin filaments. Without --series <output> is one multi-page
// file; with it <output> is a folder that receives one single-page file per
// plane, "plane_0000.tif" onwards.
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

// Builds a synthetic volume from simple shapes and writes it as TIFF planes. main turns the
// arguments into an Options, constructs one Phantom and calls WritePlane for z = 0 upwards, either
// on one open file or on a new file per plane. WritePlane maps each voxel to a point of the unit
// cube, asks Phantom::At for its brightness from several threads, then writes the finished rows
// from the calling thread. The shapes are fixed once Phantom is constructed, so the threads read
// them without a lock.
struct Vec {
    double x, y, z;
};
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec operator*(Vec a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double Dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double Length(Vec a) { return std::sqrt(Dot(a, a)); }

struct Sphere {
    Vec centre;
    double radius;
    double intensity;
};
struct Tube {
    Vec from, to;
    double radius;
    double intensity;
};

// 1 inside, 0 outside, a smooth step `width` wide across the surface at
// signed distance 0, so down-sampled levels stay smooth too.
double Soft(double signedDistance, double width)
{
    // Gives 0.5 exactly on the surface. With width 0.004, a point 0.008 outside gives 1 / (1 +
    // e^2), about 0.12, and a point as far inside gives about 0.88.
    return 1.0 / (1.0 + std::exp(signedDistance / width));
}

// Projects p onto the line through a and b and clamps the position to 0..1, so points beyond an
// end measure to that end and tubes get round caps. a and b must differ, because the squared
// length is the divisor.
double DistanceToSegment(Vec p, Vec a, Vec b)
{
    const Vec ab = b - a;
    const double t = std::clamp(Dot(p - a, ab) / Dot(ab, ab), 0.0, 1.0);
    return Length(p - (a + ab * t));
}

// A fixed pseudo-random sequence, so every run writes the same phantom.
double Random(uint32_t& state)
{
    // Unsigned arithmetic wraps modulo 2^32, which the sequence relies on.
    state = state * 1664525u + 1013904223u;
    // Drops the low 8 bits, the weakest of such a generator, and divides the other 24 by 2^24, so
    // the result is at least 0 and below 1.
    return (state >> 8) / double(1u << 24);
}

class Phantom {
    // Edge widths beyond which a feature adds less than 1e-8.
    static constexpr double kFade = 20.0;

public:
    Phantom()
    {
        // Every draw advances this one seed, so adding, removing or reordering a Random call
        // changes all vesicles after it.
        uint32_t seed = 12345;
        for (int i = 0; i < 14; ++i) {
            const double angle = Random(seed) * 6.2832;
            const double elevation = (Random(seed) - 0.5) * 2.4;
            // Centres lie at most 0.3 from the middle and radii stay below 0.035, so the vesicles
            // keep inside the shell at 0.38.
            const double distance = 0.2 + 0.1 * Random(seed);
            const Vec centre{0.5 + distance * std::cos(angle) * std::cos(elevation),
                             0.5 + distance * std::sin(angle) * std::cos(elevation),
                             0.5 + distance * std::sin(elevation) * 0.8};
            // Braces evaluate their items from left to right, so the radius is drawn before the
            // intensity with any compiler.
            m_vesicles.push_back({centre, 0.015 + 0.02 * Random(seed), 0.55 + 0.4 * Random(seed)});
        }
        for (int i = 0; i < 6; ++i) {
            // Steps of 1.047 radians, about 60 degrees, spread the six filaments round the centre.
            // Their outer ends turn 0.5 radians further and climb from z 0.2 to 0.7.
            const double a = i * 1.047 + 0.3;
            m_filaments.push_back({{0.5 + 0.08 * std::cos(a), 0.5 + 0.08 * std::sin(a), 0.45},
                                   {0.5 + 0.34 * std::cos(a + 0.5), 0.5 + 0.34 * std::sin(a + 0.5), 0.2 + 0.1 * i},
                                   0.008,
                                   0.6});
        }
    }

    // Intensity 0..1 at a point of the unit cube. Each feature is skipped
    // where its edge has faded below what 16 bits can show.
    double At(Vec p) const
    {
        const Vec centre{0.5, 0.5, 0.5};
        double v = 0.03 + 0.05 * p.z; // background gradient along the depth

        const double r = Length(p - centre);
        v += 0.08 * Soft(r - 0.38, 0.01); // cytoplasm
        // 0.06 is five times the shell's 0.012 scale. There the Gaussian has dropped to e^-25, so
        // skipping the rest leaves no visible step.
        if (std::abs(r - 0.38) < 0.06)
            v += 0.35 * std::exp(-std::pow((r - 0.38) / 0.012, 2)); // membrane shell

        const Vec nucleus{0.46, 0.53, 0.5};
        const double toNucleus = Length(p - nucleus) - 0.14;
        // The cut-off is 20 * 0.008 = 0.16 outside the surface, so the nucleus is evaluated up to
        // 0.30 from its centre.
        if (toNucleus < kFade * 0.008) {
            // The product of sines lies in -1..1, so texture lies in 0..1 and the nucleus adds
            // between 0.25 and 0.40.
            const double texture = 0.5 + 0.5 * std::sin(p.x * 70.0) * std::sin(p.y * 63.0) * std::sin(p.z * 57.0);
            v += Soft(toNucleus, 0.008) * (0.25 + 0.15 * texture);
        }

        for (const Sphere& s : m_vesicles) {
            const double d = Length(p - s.centre) - s.radius;
            if (d < kFade * 0.004)
                v += s.intensity * Soft(d, 0.004);
        }
        for (const Tube& t : m_filaments) {
            const double d = DistanceToSegment(p, t.from, t.to) - t.radius;
            if (d < kFade * 0.003)
                v += t.intensity * Soft(d, 0.003);
        }
        // Overlapping features add up and can pass 1. The cap keeps the scaled value within 255 or
        // 65535, which WritePlane's integer casts need; no term is negative, so there is no lower
        // clamp.
        return std::min(v, 1.0);
    }

private:
    std::vector<Sphere> m_vesicles;
    std::vector<Tube> m_filaments;
};

struct Options {
    std::string output;
    int width = 256, height = 256, depth = 128;
    int bits = 16;
    bool series = false;
    bool compress = false;
};

// Returns 2 so that main can pass it straight on as the exit status; failed TIFF writes return 1
// instead.
int Usage(const char* problem)
{
    std::fprintf(stderr, "make_sample_stack: %s\n"
                         "usage: make_sample_stack <output> [--size WxHxD] [--bits 8|16] [--series] [--compress]\n",
                 problem);
    return 2;
}

// Writes plane z as the current directory of tiff.
bool WritePlane(TIFF* tiff, const Options& o, const Phantom& phantom, int z, int pages)
{
    // These tags belong to one directory, so they are set again for every page. TIFFSetField is
    // variadic and the compiler cannot check the values against the tag, hence the explicit casts.
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(o.width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(o.height));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, uint16_t(o.bits));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1));
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, o.compress ? COMPRESSION_ADOBE_DEFLATE : COMPRESSION_NONE);
    // libtiff derives the strip size from the row size and the codec, so width, bits, samples and
    // compression must be set first.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff, 0));
    TIFFSetField(tiff, TIFFTAG_IMAGEDESCRIPTION, "Lumivox sample phantom");
    if (pages > 1) {
        TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(tiff, TIFFTAG_PAGENUMBER, uint16_t(z), uint16_t(pages));
    }
    // Cubic voxels: the phantom is scaled by the largest extent.
    const double scale = 1.0 / std::max({o.width, o.height, o.depth});
    // Centres the volume in the unit cube. For 256 x 256 x 128 the scale is 1/256 and the z offset
    // 0.25, so the depth covers 0.25 to 0.75 and the phantom is cut at both ends, not squashed.
    const Vec offset{0.5 - 0.5 * o.width * scale, 0.5 - 0.5 * o.height * scale, 0.5 - 0.5 * o.depth * scale};
    const double top = o.bits == 8 ? 255.0 : 65535.0;
    const size_t rowBytes = static_cast<size_t>(o.width) * size_t(o.bits / 8);
    std::vector<uint8_t> plane(rowBytes * size_t(o.height));
    // Rows are independent: share them out over the cores.
    const int workers = std::max(1u, std::min(16u, std::thread::hardware_concurrency()));
    // Worker w takes rows w, w + workers and so on, which spreads the costly middle rows evenly. w
    // is captured by value because the loop changes it; the other captures are references, valid
    // because the threads are joined before this function returns.
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w)
        threads.emplace_back([&, w] {
            for (int y = w; y < o.height; y += workers)
                for (int x = 0; x < o.width; ++x) {
                    // The 0.5 samples voxel centres instead of corners, which keeps the volume
                    // symmetric about the middle of the cube.
                    const Vec p = offset + Vec{(x + 0.5) * scale, (y + 0.5) * scale, (z + 0.5) * scale};
                    const double value = std::round(phantom.At(p) * top);
                    uint8_t* target = &plane[size_t(y) * rowBytes + size_t(x) * size_t(o.bits / 8)];
                    if (o.bits == 8) {
                        *target = static_cast<uint8_t>(value);
                    } else {
                        const uint16_t v = static_cast<uint16_t>(value);
                        // The buffer holds bytes, so the sample is copied in the machine's own
                        // byte order, the order libtiff expects from its caller.
                        std::memcpy(target, &v, 2);
                    }
                }
        });
    // All rows must be complete before the first is written, and destroying an unjoined thread
    // would end the program.
    for (std::thread& t : threads)
        t.join();
    // Rows go out in ascending order, as compressed strips require, and from one thread because
    // they share the TIFF handle.
    for (int y = 0; y < o.height; ++y)
        if (TIFFWriteScanline(tiff, &plane[size_t(y) * rowBytes], uint32_t(y), 0) != 1)
            return false;
    // Finishes this page and leaves the handle ready for the tags of the next one.
    return TIFFWriteDirectory(tiff) == 1;
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--size" && i + 1 < argc) {
            if (std::sscanf(argv[++i], "%dx%dx%d", &o.width, &o.height, &o.depth) != 3 || o.width < 1 ||
                o.height < 1 || o.depth < 1)
                return Usage("--size wants WxHxD, each at least 1");
        } else if (a == "--bits" && i + 1 < argc) {
            // atoi gives 0 for text that is no number, which the check below rejects.
            o.bits = std::atoi(argv[++i]);
            if (o.bits != 8 && o.bits != 16)
                return Usage("--bits wants 8 or 16");
        } else if (a == "--series") {
            o.series = true;
        } else if (a == "--compress") {
            o.compress = true;
        } else if (!a.empty() && a[0] == '-') {
            return Usage(("unknown option " + a).c_str());
        } else if (o.output.empty()) {
            o.output = a;
        } else {
            return Usage("only one output");
        }
    }
    if (o.output.empty())
        return Usage("no output given");

    TIFFSetWarningHandler(nullptr);
    const Phantom phantom;
    std::error_code error;
    if (o.series) {
        // An existing folder is no error, though the call then returns false, so error is tested
        // and not the result.
        std::filesystem::create_directories(o.output, error);
        if (error)
            return Usage(("cannot create folder " + o.output).c_str());
        for (int z = 0; z < o.depth; ++z) {
            char name[32];
            // Four digits are a minimum: names sort in plane order up to plane_9999.tif, and plane
            // 10000 gets five digits.
            std::snprintf(name, sizeof(name), "plane_%04d.tif", z);
            const std::string path = (std::filesystem::path(o.output) / name).string();
            TIFF* tiff = TIFFOpen(path.c_str(), "w");
            if (!tiff || !WritePlane(tiff, o, phantom, z, 1)) {
                std::fprintf(stderr, "make_sample_stack: cannot write %s\n", path.c_str());
                // tiff is null when the open itself failed. Planes written before the failure stay
                // in the folder.
                if (tiff)
                    TIFFClose(tiff);
                return 1;
            }
            TIFFClose(tiff);
        }
    } else {
        const std::filesystem::path parent = std::filesystem::path(o.output).parent_path();
        // A bare file name has no parent, and creating an empty path would fail. A failure for a
        // real parent shows up when TIFFOpen cannot create the file.
        if (!parent.empty())
            std::filesystem::create_directories(parent, error);
        TIFF* tiff = TIFFOpen(o.output.c_str(), "w");
        if (!tiff) {
            std::fprintf(stderr, "make_sample_stack: cannot write %s\n", o.output.c_str());
            return 1;
        }
        for (int z = 0; z < o.depth; ++z)
            if (!WritePlane(tiff, o, phantom, z, o.depth)) {
                std::fprintf(stderr, "make_sample_stack: cannot write %s\n", o.output.c_str());
                TIFFClose(tiff);
                return 1;
            }
        TIFFClose(tiff);
    }
    std::printf("Wrote a %d x %d x %d %d-bit phantom to %s\n", o.width, o.height, o.depth, o.bits,
                o.output.c_str());
    return 0;
}
