// Seeds of the volume sources' formats: TIFF stacks and PNG pictures as the
// engine writes them, JPEG pictures and DICOM slices made with their
// libraries, and CZI and LIF files made with the tests' byte-level writers.
#include "MakeFuzzSeeds.h"

#include "volumesources/CZIWriterForTests.h"
#include "volumesources/LIFWriterForTests.h"

#include "imagefiles/ImageWriters.h"

#include "foundation/Raster.h"

#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/dcmjpeg/djencode.h>
#include <dcmtk/dcmjpls/djencode.h>

#include <tiffio.h>

#include <cstdio>
#include <string>
#include <vector>

#include <jpeglib.h> // after <cstdio>: it needs FILE

namespace fs = std::filesystem;

namespace FuzzSeeds {

namespace {

// Gives byte i of a plane its value, wrapped to 8 bits. The shift term changes the run every 16
// bytes and each plane starts 40 higher, so pages of one file differ: byte 17 of plane 1 is 85 + 3
// + 40 = 128.
uint8_t Pattern(size_t i, int plane)
{
    return static_cast<uint8_t>(i * 5 + (i >> 4) * 3 + plane * 40);
}

// The defaults describe two 8 x 6 pages of 8-bit grey in strips of two rows. TIFFSeeds changes
// only the fields in which a seed departs from that.
struct TIFFLayout {
    uint32_t width = 8;
    uint32_t height = 6;
    uint32_t pages = 2;
    uint16_t bits = 8;
    uint16_t samples = 1;
    // Counted within samples, not on top of it: RGBA is samples = 4 with extraSamples = 1.
    // WriteTIFF supplies one kind, so the value must be 0 or 1.
    uint16_t extraSamples = 0; // an alpha channel after the colours
    uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    uint16_t compression = COMPRESSION_NONE;
    uint32_t rowsPerStrip = 2;
    // Borrowed, so the text must outlive the WriteTIFF call; null leaves the description tag out.
    const char* description = nullptr;
};

// Writes every page through libtiff into a scratch file, then returns the bytes of that file. A
// file that can't be created gives an empty result, while a failed row or page is reported and
// writing goes on.
Bytes WriteTIFF(Output& out, const fs::path& path, const TIFFLayout& l)
{
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (!tiff) {
        out.Fail("cannot create " + path.string());
        return {};
    }
    // Rounded up to whole bytes, since samples may be narrower than a byte: 19 one-bit pixels need
    // (19 + 7) / 8 = 3 bytes.
    const size_t rowBytes = (size_t(l.width) * l.samples * l.bits + 7) / 8;
    for (uint32_t page = 0; page < l.pages; ++page) {
        // The tags are set anew for every page because TIFFWriteDirectory starts the next one from
        // an empty directory.
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, l.width);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, l.height);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, l.bits);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, l.samples);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, l.photometric);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, l.compression);
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, l.rowsPerStrip);
        if (l.extraSamples) {
            const uint16_t kinds[1] = {EXTRASAMPLE_UNASSALPHA};
            // This tag takes a count and an array, and libtiff reads that many entries, so the
            // count must not exceed the length of kinds.
            TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, l.extraSamples, kinds);
        }
        if (l.description)
            TIFFSetField(tiff, TIFFTAG_IMAGEDESCRIPTION, l.description);
        // Page numbering is left out of single-page files. PAGENUMBER takes two 16-bit values: the
        // page, from zero, and the total.
        if (l.pages > 1) {
            TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
            TIFFSetField(tiff, TIFFTAG_PAGENUMBER, uint16_t(page), uint16_t(l.pages));
        }
        std::vector<uint8_t> row(rowBytes);
        for (uint32_t y = 0; y < l.height; ++y) {
            // The index runs on from row to row, so rows of a page don't simply repeat. Samples
            // wider than a byte are made of several pattern bytes.
            for (size_t i = 0; i < rowBytes; ++i)
                row[i] = Pattern(y * rowBytes + i, int(page));
            // Rows go in from the top down, as the compressed schemes need sequential writing
            // within a strip.
            if (TIFFWriteScanline(tiff, row.data(), y, 0) != 1)
                out.Fail("cannot write a row of " + path.string());
        }
        // Ends the current page; the next turn of the loop then fills a new directory.
        if (TIFFWriteDirectory(tiff) != 1)
            out.Fail("cannot write a page of " + path.string());
    }
    // Closing writes out what libtiff still buffers, so it has to come before the file is read
    // back.
    TIFFClose(tiff);
    return ReadFileBytes(path);
}

void TIFFSeeds(Output& out)
{
    const fs::path folder = out.Scratch("tiff");
    TIFFLayout grey;
    out.Seed("tiff", "grey8.tif", WriteTIFF(out, folder / "grey8.tif", grey));
    TIFFLayout deflated;
    // Two bytes per sample make each row of the default width 16 bytes before compression.
    deflated.bits = 16;
    deflated.pages = 3;
    deflated.compression = COMPRESSION_ADOBE_DEFLATE;
    out.Seed("tiff", "grey16-deflate.tif", WriteTIFF(out, folder / "grey16.tif", deflated));
    TIFFLayout lzw;
    lzw.compression = COMPRESSION_LZW;
    lzw.samples = 3;
    lzw.photometric = PHOTOMETRIC_RGB;
    lzw.pages = 1;
    out.Seed("tiff", "rgb8-lzw.tif", WriteTIFF(out, folder / "rgb8.tif", lzw));
    TIFFLayout rgba;
    rgba.samples = 4;
    rgba.extraSamples = 1;
    rgba.photometric = PHOTOMETRIC_RGB;
    rgba.compression = COMPRESSION_PACKBITS;
    rgba.pages = 1;
    out.Seed("tiff", "rgba8-packbits.tif", WriteTIFF(out, folder / "rgba8.tif", rgba));
    TIFFLayout channels;
    // The page count has to agree with the description: 2 channels x 2 slices = 4 images.
    channels.pages = 4;
    channels.description = "ImageJ=1.53t\nimages=4\nchannels=2\nslices=2\n";
    out.Seed("tiff", "imagej-channels.tif", WriteTIFF(out, folder / "channels.tif", channels));
    TIFFLayout bilevel;
    bilevel.bits = 1;
    // A width that isn't a multiple of 8 leaves padding: 19 pixels use 3 of the 24 bits less than
    // a full 22, so 5 bits of each row's last byte are unused.
    bilevel.width = 19;
    bilevel.pages = 1;
    out.Seed("tiff", "bilevel.tif", WriteTIFF(out, folder / "bilevel.tif", bilevel));
    TIFFLayout floats;
    // No sample format tag is set, and TIFF then takes samples as unsigned integers, so this is a
    // uint32 file despite the variable's name.
    floats.bits = 32;
    floats.pages = 1;
    out.Seed("tiff", "uint32.tif", WriteTIFF(out, folder / "uint32.tif", floats));
}

// Fills a raster one voxel deep byte by byte, without regard to channel or sample borders, so a
// 16-bit sample is two neighbouring pattern bytes.
Raster Picture(Raster::DataType type, int width, int height)
{
    Raster picture = Raster::ConstructEmpty(type, glm::ivec3(width, height, 1));
    for (uint64_t i = 0; i < picture.GetDataSize(); ++i)
        picture.GetData()[i] = Pattern(i, 0);
    return picture;
}

// Raster2PNG's result goes straight to the seed, so unlike the TIFF and JPEG seeds these need no
// scratch folder.
void PNGSeeds(Output& out)
{
    out.Seed("png", "grey8.png", Raster2PNG(Picture(Raster::R8, 9, 5)));
    out.Seed("png", "grey16.png", Raster2PNG(Picture(Raster::R16, 6, 4)));
    out.Seed("png", "grey-alpha.png", Raster2PNG(Picture(Raster::RG8, 5, 5)));
    out.Seed("png", "rgb8.png", Raster2PNG(Picture(Raster::RGB8, 7, 3)));
    out.Seed("png", "rgba8.png", Raster2PNG(Picture(Raster::RGBA8, 4, 4)));
}

// Compresses a pattern picture into a scratch file and returns its bytes. Components must be 1 for
// grey or 3 for RGB, since any value but 1 is declared as RGB.
Bytes WriteJPEG(Output& out, const fs::path& path, int width, int height, int components, bool progressive)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        out.Fail("cannot create " + path.string());
        return {};
    }
    jpeg_compress_struct compressor;
    jpeg_error_mgr errors;
    // The error manager must be in place before the compressor is created, as creation can already
    // report errors. The standard one ends the process on a fatal error, which is why the calls
    // below have no results to check.
    compressor.err = jpeg_std_error(&errors);
    jpeg_create_compress(&compressor);
    jpeg_stdio_dest(&compressor, file);
    compressor.image_width = static_cast<JDIMENSION>(width);
    compressor.image_height = static_cast<JDIMENSION>(height);
    compressor.input_components = components;
    // Must be set before jpeg_set_defaults, which picks the file's colour space and component
    // settings from it.
    compressor.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&compressor);
    // TRUE keeps the quantisation values within the 8-bit range of baseline JPEG.
    jpeg_set_quality(&compressor, 90, TRUE);
    // The scan script depends on the components chosen by the defaults, so it comes after them and
    // before compression starts.
    if (progressive)
        jpeg_simple_progression(&compressor);
    jpeg_start_compress(&compressor, TRUE);
    std::vector<uint8_t> row(size_t(width) * components);
    // libjpeg takes rows from the top, and jpeg_finish_compress treats it as an error if fewer
    // than image_height rows were given.
    for (int y = 0; y < height; ++y) {
        for (size_t i = 0; i < row.size(); ++i)
            row[i] = Pattern(size_t(y) * row.size() + i, 0);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&compressor, rows, 1);
    }
    jpeg_finish_compress(&compressor);
    jpeg_destroy_compress(&compressor);
    // Finishing only hands the data to the stdio stream; closing that stream puts it all in the
    // file before it is read.
    std::fclose(file);
    return ReadFileBytes(path);
}

// Each picture has a side that isn't a multiple of 8, such as 9, 10 or 17, so the encoder has to
// fill out partial blocks at the edge.
void JPEGSeeds(Output& out)
{
    const fs::path folder = out.Scratch("jpeg");
    out.Seed("jpeg", "grey.jpg", WriteJPEG(out, folder / "grey.jpg", 16, 9, 1, false));
    out.Seed("jpeg", "rgb.jpg", WriteJPEG(out, folder / "rgb.jpg", 10, 12, 3, false));
    out.Seed("jpeg", "rgb-progressive.jpg", WriteJPEG(out, folder / "progressive.jpg", 17, 8, 3, true));
}

// Bytes that rise by one from base, wrapping after 255: Counting(12, 50) gives 50 to 61. Different
// bases keep the pixel data of tiles and memory blocks apart.
std::vector<uint8_t> Counting(size_t count, uint8_t base = 0)
{
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<uint8_t>(base + i);
    return bytes;
}

void CZISeeds(Output& out)
{
    using namespace CZIWriterForTests;
    const std::string scaling = "<Scaling><Items><Distance Id=\"X\"><Value>1.0E-07</Value></Distance>"
                                "<Distance Id=\"Y\"><Value>2.5e-7</Value></Distance></Items></Scaling>";
    // The data length must fit the tile: 5 x 4 pixels of one byte are 20.
    out.Seed("czi", "one-tile.czi", Build(Metadata(5, 4, 1, 1, "Gray8", scaling), {Tile(0, 0, 5, 4, 0, Counting(20))}).bytes);
    // Sixteen-bit pixels double the length: 3 x 2 x 2 = 12 bytes for each half tile and 3 x 4 x 2
    // = 24 for the full one.
    out.Seed("czi", "two-channels.czi",
             Build(Metadata(3, 4, 2, 2, "Gray16"), {Tile(0, 0, 3, 2, 0, Counting(12), 0),
                                                    Tile(0, 2, 3, 2, 0, Counting(12, 50), 0),
                                                    Tile(0, 0, 3, 4, 1, Counting(24, 100), 1)})
                 .bytes);
    out.Seed("czi", "time-series.czi",
             Build(Metadata(2, 2, 1, 1, "Gray8", "<TimeSeries>true</TimeSeries>"),
                   {Tile(0, 0, 2, 2, 0, Counting(4), 0, 1, 0), Tile(0, 0, 2, 2, 0, Counting(4, 9), 0, 1, 1)})
                 .bytes);
}

void LIFSeeds(Output& out)
{
    using namespace LIFWriterForTests;
    // Each of the two memory blocks holds 3 x 2 x 4 = 24 one-byte voxels.
    out.Seed("lif", "stack-v1.lif",
             Build(1, Description(1, {{8}}, {{3, "3e-006"}, {2, "2e-006"}, {4, "4e-006"}}, 2),
                   {{"first", Counting(24, 0)}, {"second", Counting(24, 100)}})
                 .bytes);
    out.Seed("lif", "channels-v2.lif",
             Build(2, Description(2, {{16}, {16}}, {{2}, {1}, {2}}), {{"data", Counting(32)}}).bytes);
    // Six 8-bit channels of 2 x 2 pixels make the 24 bytes.
    out.Seed("lif", "six-channels-v2.lif",
             Build(2, Description(2, {{8}, {8}, {8}, {8}, {8}, {8}}, {{2}, {2}}), {{"data", Counting(24)}}).bytes);
}

// A slice of a CT-like series: 16-bit grey, position and spacing set, saved
// in the transfer syntax given (the JPEG-family ones through DCMTK's
// encoders).
Bytes WriteDICOM(Output& out, const fs::path& path, int instance, E_TransferSyntax syntax, int frames = 1)
{
    DcmFileFormat format;
    DcmDataset* data = format.getDataset();
    // Only the instance UID varies between calls; study and series stay the same, so the slices
    // belong together.
    const std::string instanceUid = "1.2.826.0.1.3680043.10.1234.1." + std::to_string(instance);
    data->putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage);
    data->putAndInsertString(DCM_SOPInstanceUID, instanceUid.c_str());
    data->putAndInsertString(DCM_StudyInstanceUID, "1.2.826.0.1.3680043.10.1234.2");
    data->putAndInsertString(DCM_SeriesInstanceUID, "1.2.826.0.1.3680043.10.1234.3");
    data->putAndInsertString(DCM_Modality, "CT");
    data->putAndInsertString(DCM_InstanceNumber, std::to_string(instance).c_str());
    data->putAndInsertString(DCM_SliceLocation, std::to_string(instance * 2.5).c_str());
    data->putAndInsertString(DCM_SliceThickness, "2.5");
    data->putAndInsertString(DCM_PixelSpacing, "0.5\\0.75");
    // A backslash separates the values of a DICOM element. Instance 2 lies at z = 2 * 2.5 = 5, in
    // step with its slice location.
    data->putAndInsertString(DCM_ImagePositionPatient, ("0\\0\\" + std::to_string(instance * 2.5)).c_str());
    data->putAndInsertUint16(DCM_Rows, 6);
    data->putAndInsertUint16(DCM_Columns, 9);
    data->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    data->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    data->putAndInsertUint16(DCM_BitsAllocated, 16);
    // Twelve of the 16 allocated bits are used, with bit 11 on top; the pixel mask below keeps to
    // this.
    data->putAndInsertUint16(DCM_BitsStored, 12);
    data->putAndInsertUint16(DCM_HighBit, 11);
    data->putAndInsertUint16(DCM_PixelRepresentation, 0);
    data->putAndInsertString(DCM_RescaleIntercept, "-1024");
    data->putAndInsertString(DCM_RescaleSlope, "1");
    if (frames > 1)
        data->putAndInsertString(DCM_NumberOfFrames, std::to_string(frames).c_str());
    std::vector<Uint16> pixels(size_t(6) * 9 * frames);
    // The mask keeps values at 4095 or below: pixel 161 of instance 3 is 5957 + 303 = 6260, stored
    // as 2164.
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<Uint16>((i * 37 + instance * 101) & 0x0FFF);
    data->putAndInsertUint16Array(DCM_PixelData, pixels.data(), static_cast<unsigned long>(pixels.size()));
    // The dataset is filled as explicit little endian, so other syntaxes need a representation
    // made first. For the JPEG-family ones this finds an encoder only while DICOMSeeds has the
    // codecs registered.
    if (syntax != EXS_LittleEndianExplicit && data->chooseRepresentation(syntax, nullptr).bad()) {
        out.Fail("DCMTK cannot encode " + path.string());
        return {};
    }
    if (format.saveFile(path.c_str(), syntax).bad()) {
        out.Fail("DCMTK cannot write " + path.string());
        return {};
    }
    return ReadFileBytes(path);
}

void DICOMSeeds(Output& out)
{
    // Registration is global to DCMTK and must span every WriteDICOM call that compresses, so
    // cleanup waits until the last seed is made.
    DJEncoderRegistration::registerCodecs();
    DJLSEncoderRegistration::registerCodecs();
    const fs::path folder = out.Scratch("dicom");
    out.Seed("dicom", "explicit.dcm", WriteDICOM(out, folder / "explicit.dcm", 1, EXS_LittleEndianExplicit));
    out.Seed("dicom", "implicit.dcm", WriteDICOM(out, folder / "implicit.dcm", 2, EXS_LittleEndianImplicit));
    out.Seed("dicom", "multi-frame.dcm", WriteDICOM(out, folder / "frames.dcm", 3, EXS_LittleEndianExplicit, 3));
    out.Seed("dicom", "jpeg-lossless.dcm", WriteDICOM(out, folder / "jpeg.dcm", 4, EXS_JPEGProcess14SV1));
    out.Seed("dicom", "jpeg-ls.dcm", WriteDICOM(out, folder / "jpegls.dcm", 5, EXS_JPEGLSLossless));
    DJLSEncoderRegistration::cleanup();
    DJEncoderRegistration::cleanup();
}

} // namespace

// The groups share nothing but out, and each one that writes files has its own scratch folder.
void WriteSourceSeeds(Output& out)
{
    TIFFSeeds(out);
    PNGSeeds(out);
    JPEGSeeds(out);
    CZISeeds(out);
    LIFSeeds(out);
    DICOMSeeds(out);
}

} // namespace FuzzSeeds
