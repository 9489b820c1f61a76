// Test helpers for the DICOM parser and reader: fixtures written by DCMTK's
// command-line tools (dump2dcm, dcmconv, dcmcjpeg, dcmcjpls) and OpenJPEG's
// opj_compress into a temporary folder, the sample files that Debian's
// pydicom package ships, and reference pixel values decoded by pydicom.
#pragma once

#include "support/ShellQuote.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace DICOMTestSupport {

using LumivoxTest::ShellQuote;

namespace fs = std::filesystem;

// pydicom's sample files; Debian's python3-pydicom installs them here.
inline fs::path PydicomSample(const std::string& name)
{
    return fs::path("/usr/lib/python3/dist-packages/pydicom/data/test_files") / name;
}

// Debian's interpreter, which sees the pydicom, numpy and Pillow packages
// (a python3 earlier on the PATH may not).
inline const char* Python()
{
    return "/usr/bin/python3";
}

inline std::vector<uint8_t> ReadBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void WriteText(const fs::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Runs a shell command with its output kept in the folder; a failure names
// the command and shows what it printed.
inline ::testing::AssertionResult RunTool(const std::string& command, const fs::path& folder)
{
    const fs::path log = folder / "tool-output.txt";
    const int status = std::system((command + " > " + ShellQuote(log) + " 2>&1").c_str());
    if (status == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "`" << command << "` failed (" << status << "):\n" << LumivoxTest::ReadText(log);
}

inline std::vector<uint8_t> Pack16(const std::vector<int32_t>& values)
{
    std::vector<uint8_t> bytes;
    for (int32_t v : values) {
        bytes.push_back(static_cast<uint8_t>(v & 0xFF));
        bytes.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
    }
    return bytes;
}

inline std::vector<uint8_t> Pack8(const std::vector<int32_t>& values)
{
    std::vector<uint8_t> bytes;
    for (int32_t v : values)
        bytes.push_back(static_cast<uint8_t>(v & 0xFF));
    return bytes;
}

// What a fixture holds; written as a dcmdump-style text and turned into a
// file by dump2dcm.
struct Image {
    int rows = 4;
    int columns = 4;
    int frames = 1; // written as Number of Frames when above 1
    int samples = 1;
    int allocated = 16;
    int stored = 16;
    int pixelRepresentation = 0;
    int planarConfiguration = 0;
    std::optional<int> instance;
    std::optional<std::string> sliceLocation;
    std::optional<std::string> pixelSpacing;
    std::optional<std::string> sliceThickness;
    std::string extraLines; // more dump lines, placed before the image attributes
    std::vector<uint8_t> pixels; // little-endian samples
};

inline std::string DumpText(const Image& image, const std::string& pixelFile)
{
    std::ostringstream d;
    d << "(0002,0010) UI =LittleEndianExplicit\n";
    d << "(0008,0016) UI =SecondaryCaptureImageStorage\n";
    d << "(0008,0018) UI [1.2.826.0.1.3680043.9.7777.1]\n";
    d << "(0008,0060) CS [OT]\n";
    d << image.extraLines;
    if (image.sliceThickness)
        d << "(0018,0050) DS [" << *image.sliceThickness << "]\n";
    d << "(0020,0011) IS [5]\n";
    if (image.instance)
        d << "(0020,0013) IS [" << *image.instance << "]\n";
    if (image.sliceLocation)
        d << "(0020,1041) DS [" << *image.sliceLocation << "]\n";
    d << "(0028,0002) US " << image.samples << "\n";
    d << "(0028,0004) CS [" << (image.samples == 3 ? "RGB" : "MONOCHROME2") << "]\n";
    if (image.samples == 3)
        d << "(0028,0006) US " << image.planarConfiguration << "\n";
    if (image.frames > 1)
        d << "(0028,0008) IS [" << image.frames << "]\n";
    d << "(0028,0010) US " << image.rows << "\n";
    d << "(0028,0011) US " << image.columns << "\n";
    if (image.pixelSpacing)
        d << "(0028,0030) DS [" << *image.pixelSpacing << "]\n";
    d << "(0028,0100) US " << image.allocated << "\n";
    d << "(0028,0101) US " << image.stored << "\n";
    d << "(0028,0102) US " << image.stored - 1 << "\n";
    d << "(0028,0103) US " << image.pixelRepresentation << "\n";
    d << "(7fe0,0010) " << (image.allocated > 8 ? "OW" : "OB") << " =" << pixelFile << "\n";
    return d.str();
}

// Writes the image as explicit VR little endian with dump2dcm, then, when
// `convert` is given, passes it through that DCMTK command (for example
// "dcmconv +tb" or "dcmcjpeg +el"), which reads the first file and writes
// the final one. Returns the final path.
inline fs::path WriteDICOM(const LumivoxTest::TempDir& dir, const std::string& name, const Image& image,
                           const std::string& convert = "", const std::string& dumpOptions = "")
{
    const fs::path pixels = dir / (name + ".raw");
    const fs::path dump = dir / (name + ".dump");
    const fs::path plain = dir / (convert.empty() ? name : name + ".plain.dcm");
    WriteBytes(pixels, image.pixels);
    WriteText(dump, DumpText(image, pixels.string()));
    EXPECT_TRUE(RunTool("dump2dcm " + dumpOptions + " " + ShellQuote(dump) + " " + ShellQuote(plain), dir.Path()));
    if (convert.empty())
        return plain;
    const fs::path final = dir / name;
    EXPECT_TRUE(RunTool(convert + " " + ShellQuote(plain) + " " + ShellQuote(final), dir.Path()));
    return final;
}

// The pixel values pydicom decodes from each file, normalised the way the
// reader normalises them (each plane raised by its own smallest sample when
// signed, 12-bit samples scaled to 8 bits by 0.062271 and truncated), as
// the reader's plane bytes: rows one after the other, channels interleaved,
// little-endian. `frame` picks one frame of a multi-frame file. All files
// are read in one run of the interpreter, whose start takes longer than
// reading a small file.
inline std::vector<std::vector<uint8_t>> PydicomPlanes(const LumivoxTest::TempDir& dir,
                                                       const std::vector<fs::path>& files, int frame = 0)
{
    static const char* const kScript = R"(import sys
import numpy as np
import pydicom
def plane(path, frame):
    ds = pydicom.dcmread(path)
    a = ds.pixel_array
    if int(ds.get('NumberOfFrames', 1) or 1) > 1:
        a = a[frame]
    # pydicom leaves JPEG-decoded colour in the file's YCbCr space; the reader
    # (through DCMTK) delivers RGB.
    if ds.file_meta.TransferSyntaxUID.is_compressed and str(ds.PhotometricInterpretation).startswith('YBR_FULL'):
        from pydicom.pixel_data_handlers.util import convert_color_space
        a = convert_color_space(a, str(ds.PhotometricInterpretation), 'RGB')
    bits = int(ds.BitsAllocated)
    if int(ds.PixelRepresentation) == 1:
        # Offset binary: 12-bit samples (scaled to 8 bits below) into 0..4095,
        # the others by half their width.
        a = a.astype(np.int64)
        a = a + (2048 if bits == 16 and int(ds.BitsStored) == 12 else 1 << (bits - 1))
        a = a & ((1 << bits) - 1)
    if bits == 16 and int(ds.BitsStored) == 12:
        a = np.minimum(a.astype(np.float32) * np.float32(0.062271), np.float32(255)).astype(np.uint8)
    elif bits == 16:
        a = a.astype('<u2')
    else:
        a = a.astype(np.uint8)
    return np.ascontiguousarray(a).tobytes()
frame = int(sys.argv[1])
for path, out in zip(sys.argv[2::2], sys.argv[3::2]):
    open(out, 'wb').write(plane(path, frame))
)";
    const fs::path script = dir / "reference.py";
    WriteText(script, kScript);
    std::string command = std::string(Python()) + " " + ShellQuote(script) + " " + std::to_string(frame);
    std::vector<fs::path> outputs;
    for (size_t i = 0; i < files.size(); ++i) {
        outputs.push_back(dir / ("reference-" + std::to_string(i) + ".bin"));
        std::error_code ec;
        fs::remove(outputs.back(), ec);
        command += " " + ShellQuote(files[i]) + " " + ShellQuote(outputs.back());
    }
    EXPECT_TRUE(RunTool(command, dir.Path()));
    std::vector<std::vector<uint8_t>> planes;
    for (const fs::path& output : outputs)
        planes.push_back(ReadBytes(output));
    return planes;
}

} // namespace DICOMTestSupport
