/*
 * Reads what a TIFF image description states about its planes and calibration, in two dialects:
 * ImageJ's "key=value" lines and OME-XML. Both parsers hand back a result whose present flag stays
 * false when the text is not in their dialect. Small helpers turn text into counts, lengths and
 * unit names, marking bad values with -1 or 0 instead of throwing. The OME parser goes further: it
 * checks sizes, plane order and the stated page map against PageOf, and puts the first reason it
 * cannot accept them in unsupported.
 */
#include "volumesources/TIFFMetadata.h"

#include <pugixml.hpp>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace TIFFMetadata {

const char* const kMicrometre = "\xCE\xBCm";

namespace {

std::string Trimmed(const std::string& text)
{
    // Quotes are stripped along with white space, so "\"um\"" becomes "um"; text made of nothing
    // else becomes empty.
    const size_t first = text.find_first_not_of(" \t\r\n\"");
    if (first == std::string::npos)
        return std::string();
    const size_t last = text.find_last_not_of(" \t\r\n\"");
    return text.substr(first, last - first + 1);
}

// A whole non-negative number, or -1.
int64_t Count(const std::string& text)
{
    const std::string value = Trimmed(text);
    // Signs, decimal points and inner blanks all fail the digit test. The cap of 15 digits keeps
    // strtoll within 64 bits, so its result needs no range check.
    if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos || value.size() > 15)
        return -1;
    return std::strtoll(value.c_str(), nullptr, 10);
}

// A finite length above 0, or 0.
double Length(const std::string& text)
{
    const std::string value = Trimmed(text);
    char* end = nullptr;
    const double length = std::strtod(value.c_str(), &end);
    // The whole text must be consumed, so "0.5um" gives 0 rather than 0.5. The finite test is
    // needed because strtod accepts "inf" and "nan" and turns 1e999 into infinity.
    if (value.empty() || end != value.c_str() + value.size() || !std::isfinite(length) || length <= 0.0)
        return 0.0;
    return length;
}

// The element's name without a namespace prefix ("ome:Pixels" -> "Pixels").
const char* LocalName(const pugi::xml_node& node)
{
    const char* name = node.name();
    const char* colon = std::strrchr(name, ':');
    return colon ? colon + 1 : name;
}

// Returns the first matching element, or a null node. pugixml lets a null node be queried like an
// empty one, so calls can be nested without a check between them.
pugi::xml_node Child(const pugi::xml_node& parent, const char* name)
{
    for (pugi::xml_node child : parent.children())
        if (child.type() == pugi::node_element && std::strcmp(LocalName(child), name) == 0)
            return child;
    return pugi::xml_node();
}

// A missing attribute and a malformed one stay distinct: the first gives the caller's default, the
// second gives -1, which ParseOME refuses.
int64_t CountAttribute(const pugi::xml_node& node, const char* name, int64_t absent)
{
    const pugi::xml_attribute attribute = node.attribute(name);
    return attribute ? Count(attribute.value()) : absent;
}

} // namespace

std::string NormalisedUnit(const std::string& given)
{
    const std::string unit = Trimmed(given);
    // Micrometre spellings are matched byte for byte: the micro sign in UTF-8, the same sign as a
    // single Latin-1 byte, and the escape written out as literal characters. Any other unit passes
    // through trimmed but otherwise unchanged.
    if (unit == "micron" || unit == "microns" || unit == "um" || unit == "\xC2\xB5m" || unit == "\xB5m" ||
        unit == "\\u00B5m" || unit == "\\u00b5m" || unit == kMicrometre)
        return kMicrometre;
    return unit;
}

double MicrometresPer(const std::string& given)
{
    const std::string unit = NormalisedUnit(given);
    if (unit == kMicrometre)
        return 1.0;
    if (unit == "nm")
        return 1e-3;
    if (unit == "\xC3\x85" || unit == "\xE2\x84\xAB" || unit == "A")
        return 1e-4;
    if (unit == "mm")
        return 1e3;
    if (unit == "cm")
        return 1e4;
    if (unit == "m")
        return 1e6;
    if (unit == "inch" || unit == "in")
        return 25400.0;
    // Units without a known length, such as "pixel", give 0; a length multiplied by it becomes 0,
    // the same value as a length that was not given.
    return 0.0;
}

ImageJ ParseImageJ(const std::string& description)
{
    ImageJ result;
    if (description.compare(0, 7, "ImageJ=") != 0)
        return result;
    result.present = true;
    std::istringstream lines(description);
    std::string line;
    while (std::getline(lines, line)) {
        // Splits at the first equals sign only, so a value may contain more of them. Lines without
        // one are skipped, and a repeated key keeps its last value.
        const size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string key = Trimmed(line.substr(0, equals));
        const std::string value = line.substr(equals + 1);
        if (key == "images")
            result.images = Count(value);
        else if (key == "channels")
            result.channels = Count(value);
        else if (key == "slices")
            result.slices = Count(value);
        else if (key == "frames")
            result.frames = Count(value);
        else if (key == "spacing")
            result.spacing = Length(value);
        else if (key == "unit")
            result.unit = NormalisedUnit(value);
    }
    return result;
}

int64_t OME::PageCount() const
{
    // Pages are counted per group of samples, since one page holds samplesPerPixel channels. The
    // division needs a divisor of at least 1 and is exact only for a multiple, both of which
    // ParseOME checks before calling this.
    return sizeZ * sizeT * (sizeC / samplesPerPixel);
}

// Here c numbers the channel groups, not single channels. With order XYCZT, 2 groups, 5 slices and
// 3 time points, c=1, z=2, t=1 runs 1, then 1*5+2=7, then 7*2+1=15. Letters 0 and 1 of the order
// are the plane itself and are skipped.
int64_t OME::PageOf(int64_t c, int64_t z, int64_t t) const
{
    int64_t page = 0;
    // From the slowest axis to the fastest.
    for (int i = 4; i >= 2; --i) {
        switch (dimensionOrder[static_cast<size_t>(i)]) {
        case 'C': page = page * (sizeC / samplesPerPixel) + c; break;
        case 'Z': page = page * sizeZ + z; break;
        default: page = page * sizeT + t; break;
        }
    }
    return page;
}

OME ParseOME(const std::string& description, const std::string& fileName)
{
    OME result;
    // A cheap text search that spares other descriptions the XML parse; the second pattern finds a
    // root with a namespace prefix.
    if (description.find("<OME") == std::string::npos && description.find(":OME") == std::string::npos)
        return result;
    pugi::xml_document document;
    if (!document.load_string(description.c_str()))
        return result;
    pugi::xml_node ome;
    for (pugi::xml_node child : document.children())
        if (child.type() == pugi::node_element && std::strcmp(LocalName(child), "OME") == 0)
            ome = child;
    const pugi::xml_node pixels = Child(Child(ome, "Image"), "Pixels");
    if (!pixels)
        return result;
    // From here on the description counts as OME-XML, so later problems are reported through
    // unsupported with present still set.
    result.present = true;
    const auto refuse = [&result](const std::string& why) {
        if (result.unsupported.empty())
            result.unsupported = why;
        return result;
    };

    result.sizeC = CountAttribute(pixels, "SizeC", 1);
    result.sizeZ = CountAttribute(pixels, "SizeZ", 1);
    result.sizeT = CountAttribute(pixels, "SizeT", 1);
    result.samplesPerPixel = CountAttribute(Child(pixels, "Channel"), "SamplesPerPixel", 1);
    if (result.sizeC < 1 || result.sizeZ < 1 || result.sizeT < 1 || result.samplesPerPixel < 1)
        return refuse("its OME-XML sizes are not counts of at least 1");
    if (result.sizeC % result.samplesPerPixel != 0)
        return refuse("its OME-XML SizeC (" + std::to_string(result.sizeC) + ") is not a multiple of its " +
                      std::to_string(result.samplesPerPixel) + " samples per pixel");
    if (result.sizeC > 1e6 || result.sizeZ > 1e9 || result.sizeT > 1e9 || result.PageCount() > int64_t(1) << 40)
        return refuse("its OME-XML sizes are out of range");

    const std::string order = pixels.attribute("DimensionOrder").value();
    static const char* const kOrders[] = {"XYCZT", "XYCTZ", "XYZCT", "XYZTC", "XYTCZ", "XYTZC"};
    bool known = order.empty();
    for (const char* candidate : kOrders)
        known = known || order == candidate;
    if (!known)
        return refuse("its OME-XML DimensionOrder \"" + order + "\" is not one of XYCZT, XYCTZ, XYZCT, XYZTC, XYTCZ, "
                      "XYTZC");
    // Without the attribute the order the result was constructed with stays. PageOf indexes
    // letters 2 to 4, so nothing but a checked five-letter order may be stored.
    if (!order.empty())
        result.dimensionOrder = order;

    // Lengths, each in its own unit (micrometres unless named), given in
    // X's unit; in micrometres when the units differ.
    static const char* const kAxes[3][2] = {{"PhysicalSizeX", "PhysicalSizeXUnit"},
                                            {"PhysicalSizeY", "PhysicalSizeYUnit"},
                                            {"PhysicalSizeZ", "PhysicalSizeZUnit"}};
    std::string units[3];
    bool sameUnit = true;
    for (int axis = 0; axis < 3; ++axis) {
        result.voxelSize[axis] = static_cast<float>(Length(pixels.attribute(kAxes[axis][0]).value()));
        const pugi::xml_attribute unit = pixels.attribute(kAxes[axis][1]);
        // An axis without a unit counts as micrometres even if it has no length either. X and Y in
        // nm beside a bare Z therefore take the conversion below: 65 nm becomes 0.065.
        units[axis] = NormalisedUnit(unit ? unit.value() : kMicrometre);
        sameUnit = sameUnit && units[axis] == units[0];
    }
    result.unit = units[0];
    if (!sameUnit) {
        result.unit = kMicrometre;
        for (int axis = 0; axis < 3; ++axis)
            result.voxelSize[axis] = static_cast<float>(result.voxelSize[axis] * MicrometresPer(units[axis]));
    }

    // The planes must lie in this file, each at the page its place in the
    // dimension order gives.
    for (pugi::xml_node data : pixels.children()) {
        if (data.type() != pugi::node_element || std::strcmp(LocalName(data), "TiffData") != 0)
            continue;
        const pugi::xml_node uuid = Child(data, "UUID");
        const std::string file = uuid ? uuid.attribute("FileName").value() : "";
        // An absent or empty FileName means this file. The comparison is exact, so fileName must
        // have the form the XML uses.
        if (!file.empty() && file != fileName)
            return refuse("its planes lie in other files of an OME-TIFF set (" + file +
                          "); only single-file OME-TIFF is read");
        const int64_t ifd = CountAttribute(data, "IFD", 0);
        const int64_t c = CountAttribute(data, "FirstC", 0);
        const int64_t z = CountAttribute(data, "FirstZ", 0);
        const int64_t t = CountAttribute(data, "FirstT", 0);
        // The ranges are tested before PageOf is used. FirstC counts single channels and is
        // divided down to its group: with 3 samples per pixel, channels 0 to 2 all lie on the page
        // of group 0.
        if (ifd < 0 || c < 0 || z < 0 || t < 0 || c >= result.sizeC || z >= result.sizeZ || t >= result.sizeT ||
            ifd != result.PageOf(c / result.samplesPerPixel, z, t))
            return refuse("its OME-XML TiffData maps planes onto pages out of their dimension order");
    }
    return result;
}

} // namespace TIFFMetadata
