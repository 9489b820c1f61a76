// TIFFMetadata: what the image description of a TIFF file's first page says
// about the stack beyond the TIFF tags themselves, in the two forms
// microscopy software writes:
// - ImageJ ("ImageJ=1.53t\nimages=10\nchannels=2\nslices=5\nunit=micron\n
//   spacing=2.0\n..."): the counts of images, channels, slices and frames,
//   the z spacing, and the unit, which also applies to the XResolution and
//   YResolution tags (pixels per unit);
// - OME-XML (an <OME> document): the first image's Pixels element, with its
//   sizes, DimensionOrder, physical sizes and units, and the TiffData
//   elements that map its planes onto the file's pages.
//
// Units are given as projects name them: micrometres as "μm" (Greek mu,
// whatever spelling the file used: "micron", "um", "µm", ImageJ's
// "\u00B5m"), other units as the file writes them. An axis the file gives no
// length has 0.
//
// Plain functions of the text; any thread.
#pragma once

#include <glm/vec3.hpp>

#include <array>
#include <cstdint>
#include <string>

namespace TIFFMetadata {

// The unit a project uses for micrometres.
extern const char* const kMicrometre;

// An ImageJ description's fields; -1 (or 0 for lengths) where absent.
struct ImageJ {
    bool present = false; // the text starts with "ImageJ="
    int64_t images = -1;
    int64_t channels = -1;
    int64_t slices = -1;
    int64_t frames = -1;
    double spacing = 0.0;
    std::string unit; // normalised; empty when absent
};
ImageJ ParseImageJ(const std::string& description);

// The first image of an OME-XML description.
struct OME {
    bool present = false; // the text is an OME document with a Pixels element
    // Set when the document is one, but its layout is not one the reader
    // takes: the reason, for the user.
    std::string unsupported;
    int64_t sizeC = 1;
    int64_t sizeZ = 1;
    int64_t sizeT = 1;
    // Samples per pixel of each page (the first Channel's SamplesPerPixel):
    // SizeC counts them, so a page holds that many channels.
    int64_t samplesPerPixel = 1;
    // "XYCZT" and the others: the order in which pages step through c, z, t.
    std::string dimensionOrder = "XYCZT";
    // Physical sizes in `unit` (0 for an axis without one).
    glm::vec3 voxelSize{0.0f};
    std::string unit;

    // Pages that hold the image: SizeZ x SizeT x (SizeC / samples per pixel).
    int64_t PageCount() const;
    // The page of channel group c (a page's channels counted as one), slice
    // z and time point t, as DimensionOrder steps through them.
    int64_t PageOf(int64_t c, int64_t z, int64_t t) const;
};
// `fileName` is the name (without folder) of the file the text comes from:
// TiffData that points into other files makes the layout unsupported.
OME ParseOME(const std::string& description, const std::string& fileName);

// A unit as projects name it: the micrometre spellings become kMicrometre,
// "pixel" and empty stay as they are, anything else is kept (trimmed).
std::string NormalisedUnit(const std::string& unit);
// How many micrometres one `unit` is (nm, μm, mm, cm, m, inch, Å); 0 when
// the unit is not a length this knows.
double MicrometresPer(const std::string& unit);

} // namespace TIFFMetadata
