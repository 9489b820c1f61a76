// Reading the render-scheme file into the class-wide tables, and loading the
// built-in palettes and the user's colour maps.
#include "volumerender/RenderSchemes.h"

#include "volumerender/SchemeAttributes.h"

#include "render/GL.h"
#include "render/Texture.h"
#include "render/TextureManager.h"

#include "foundation/FileSystem.h"
#include "foundation/Log.h"
#include "foundation/Sha256.h"

#include <png.h>
#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

namespace {

// The files are numbered from 1, so this count covers ColorMap_1.pvr to ColorMap_16.pvr.
constexpr int kBuiltInPaletteCount = 16;
constexpr const char* kColorMapFolder = "LumivoxColorMaps";
// A colour map is a strip of a few hundred texels; anything far bigger is
// not one and is refused rather than allocated.
constexpr uint64_t kMaxColorMapPixels = 16u * 1024u * 1024u;
// Height of the one-texel-wide column that LoadColorMap resamples each user map to, whatever the
// size of the picture.
constexpr int kPaletteRows = 255;

using Option = RenderSchemes::Render::Option;
using Rule = RenderSchemes::Render::Rule;

// Fills only the name and the defines word; the other fields stay empty. OpenSchemeFile passes
// these options to the Reload of every render.
Option ReadGlobalOption(const pugi::xml_node& element)
{
    Option option;
    option.name = SchemeAttributes::ReadText(element, "name");
    option.defines = SchemeAttributes::ReadText(element, "defines");
    return option;
}

Option ReadOption(const pugi::xml_node& element)
{
    Option option;
    option.name = SchemeAttributes::ReadText(element, "name");
    option.icon = SchemeAttributes::ReadText(element, "icon");
    option.text = SchemeAttributes::ReadText(element, "text");
    option.defines = SchemeAttributes::ReadText(element, "defines");
    option.hideif = SchemeAttributes::ReadText(element, "hideif");
    option.addDivider = SchemeAttributes::ReadText(element, "addDivider");
    return option;
}

Rule ReadRule(const pugi::xml_node& element)
{
    Rule rule;
    rule.condition = SchemeAttributes::ReadText(element, "condition");
    for (const pugi::xml_node& active : element.children("active"))
        rule.activated.push_back(SchemeAttributes::ReadText(active, "name"));
    for (const pugi::xml_node& inactive : element.children("inactive"))
        rule.deactivated.push_back(SchemeAttributes::ReadText(inactive, "name"));
    return rule;
}

// The returned render has its sliders, options and rules but no variants yet. OpenSchemeFile calls
// Reload once all renders are in the table.
RenderSchemes::Render ReadRender(const pugi::xml_node& element)
{
    const std::string name = SchemeAttributes::ReadText(element, "name");
    Print(LOG_INFO, "render: %s", name.c_str());
    const std::string fragmentShader = SchemeAttributes::ReadText(element, "fshader");
    const std::string vertexShader = SchemeAttributes::ReadText(element, "vshader");
    const std::string defaultDefines = SchemeAttributes::ReadText(element.child("defaultDefines"), "list");

    RenderSchemes::Render render(name, fragmentShader, vertexShader, defaultDefines);
    for (const pugi::xml_node& parameter : element.children("parameter"))
        render.AddParameter(parameter); // other types are ignored

    std::vector<Option> options;
    for (const pugi::xml_node& option : element.children("option"))
        options.push_back(ReadOption(option));
    std::map<std::string, Rule> rules;
    for (const pugi::xml_node& ruleElement : element.children("option_rule")) {
        Rule rule = ReadRule(ruleElement);
        const std::string condition = rule.condition;
        rules[condition] = std::move(rule); // a later rule replaces an earlier one
    }
    render.SetOptionsAndRules(options, rules);
    return render;
}

// Reads one built-in palette texture back and files it under its key.
void LoadBuiltInPalette(int number)
{
    char name[32];
    std::snprintf(name, sizeof(name), "ColorMap_%d.pvr", number);

    // Asking the texture cache for a missing file would raise an assertion.
    const SB::Path path = SB::Path(TextureManager::GetInstance().GetBasePath()) / name;
    if (!SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ, SB::Location::Resources).Valid()) {
        VXLOG_ERROR("Missing palette texture: %s", name);
        return;
    }
    std::shared_ptr<SB::Texture> texture = TextureManager::GetInstance().GetTexture(name, 0);
    const int width = static_cast<int>(texture->GetWidth());
    const int height = static_cast<int>(texture->GetHeight());
    if (width <= 0 || height <= 0) {
        VXLOG_ERROR("Unreadable palette texture: %s", name);
        return;
    }

    // With four bytes per texel every row length is a multiple of 4, so the default GL pack
    // alignment adds no padding and the rows come out contiguous.
    Raster raster = Raster::ConstructEmpty(Raster::RGBA8, glm::ivec3(width, height, 1));
    texture->Bind(0);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, raster.GetData());
    texture->Unbind();

    // The key is the hash of the pixels as RGBA, not the file name. Two files with the same pixels
    // share one key, and emplace keeps the texture that came first.
    const std::string key = sha256(raster.GetData(), static_cast<size_t>(raster.GetDataSize()));
    RenderSchemes::GetPalettes().emplace(key, texture);
    // The table counts from 0: ColorMap_1.pvr is filed under 0 and ColorMap_16.pvr under 15. A
    // file that was skipped leaves a gap, and the other numbers do not shift.
    RenderSchemes::GetOldPalettes().emplace(number - 1, key);
}

// One decoded colour map: 8-bit RGB or RGBA, rows packed.
struct ColorMapPixels {
    int width = 0;
    int height = 0;
    int channels = 0;
    std::vector<uint8_t> bytes;
};

// Owns the file and the libpng structures, so every return from DecodeColorMap, including the one
// after a decoding error, releases them. The info pointer may still be null when the read
// structure exists.
struct PngFile {
    FILE* file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngFile()
    {
        if (png)
            png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        if (file)
            std::fclose(file);
    }
};

// A map that cannot be decoded is skipped without a message.
void SilentPngWarning(png_structp, png_const_charp) {}
// libpng requires that an error handler never returns. The jump lands at the setjmp in
// DecodeColorMap, which then returns false.
[[noreturn]] void SilentPngError(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

// Decodes `path`. 8-bit RGB and RGBA maps keep their stored bytes; every
// other kind (palette, grey, grey with alpha, fewer or 16 bits per sample)
// is expanded to 8-bit RGBA. False when the file cannot be opened or decoded.
bool DecodeColorMap(const SB::Path& path, ColorMapPixels& out)
{
    PngFile png;
    png.file = std::fopen(path.c_str(), "rb");
    if (!png.file)
        return false;
    png.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, SilentPngError, SilentPngWarning);
    if (!png.png)
        return false;
    png.info = png_create_info_struct(png.png);
    if (!png.info)
        return false;
    // Declared before setjmp so that a decoding error jumping back leaves
    // them in a defined state; they are cleaned up normally afterwards.
    std::vector<png_bytep> rows;
    // The first pass yields 0 and goes on; an error in a libpng call below comes back here with 1.
    // By then out.bytes may be partly filled, so the caller must ignore the result when this
    // function returns false.
    if (setjmp(png_jmpbuf(png.png)))
        return false;

    png_init_io(png.png, png.file);
    png_read_info(png.png, png.info);
    const png_uint_32 width = png_get_image_width(png.png, png.info);
    const png_uint_32 height = png_get_image_height(png.png, png.info);
    const int colorType = png_get_color_type(png.png, png.info);
    const int bitDepth = png_get_bit_depth(png.png, png.info);
    // The product is formed in 64 bits because two large 32-bit sizes would wrap around and pass
    // the test. The limit is inclusive: 4096 x 4096 is exactly 16777216 pixels and is accepted.
    if (width == 0 || height == 0 || static_cast<uint64_t>(width) * height > kMaxColorMapPixels)
        return false;

    const bool asStored =
        bitDepth == 8 && (colorType == PNG_COLOR_TYPE_RGB || colorType == PNG_COLOR_TYPE_RGB_ALPHA);
    if (!asStored) {
        // Turns palette entries into RGB, widens grey samples below 8 bits and turns a
        // transparency chunk into alpha. The calls below cut 16-bit samples to 8, spread grey over
        // three channels and add opaque alpha where there is none.
        png_set_expand(png.png);
        png_set_strip_16(png.png);
        png_set_gray_to_rgb(png.png);
        png_set_add_alpha(png.png, 0xFF, PNG_FILLER_AFTER);
    }
    // Has to be set before png_read_update_info; png_read_image then merges the passes of an
    // interlaced file into whole rows.
    png_set_interlace_handling(png.png);
    // Brings the info structure in line with the conversions chosen above, so the channel count
    // and row size read next describe the output, not the stored file.
    png_read_update_info(png.png, png.info);

    const int channels = png_get_channels(png.png, png.info);
    const size_t rowBytes = png_get_rowbytes(png.png, png.info);
    // LoadColorMap finds rows at multiples of width * channels, so any layout other than packed
    // 8-bit RGB or RGBA is refused here.
    if ((channels != 3 && channels != 4) || png_get_bit_depth(png.png, png.info) != 8 ||
        rowBytes != static_cast<size_t>(width) * channels)
        return false;

    out.bytes.assign(rowBytes * height, 0);
    // The row pointers point into out.bytes, which must not be resized until the image has been
    // read.
    rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y)
        rows[y] = out.bytes.data() + y * rowBytes;
    png_read_image(png.png, rows.data());
    // Reads on to the end of the file, so an error found after the last pixel row still rejects
    // the map.
    png_read_end(png.png, nullptr);

    out.width = static_cast<int>(width);
    out.height = static_cast<int>(height);
    out.channels = channels;
    return true;
}

// Files a user map twice under one key: the full-size texture for drawing and a narrow raster
// column. Built-in palettes get only the texture.
void LoadColorMap(const SB::Path& path)
{
    ColorMapPixels pixels;
    if (!DecodeColorMap(path, pixels))
        return;
    const bool rgb = pixels.channels == 3;

    std::shared_ptr<SB::Texture> texture = SB::Texture::Create();
    texture->Bind(0);
    // Rows are packed: an RGB row need not be a multiple of 4 bytes.
    GLint unpackAlignment = 4;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &unpackAlignment);
    // A row of 5 RGB texels takes 15 bytes; at an alignment of 4, GL would step 16 and shift each
    // following row. The previous value is put back after the upload because it is context-wide
    // state.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, rgb ? GL_RGB8 : GL_RGBA8, pixels.width, pixels.height, 0, rgb ? GL_RGB : GL_RGBA,
                 GL_UNSIGNED_BYTE, pixels.bytes.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, unpackAlignment);
    // The default minifying filter expects mipmaps. Only level 0 is uploaded, so without this the
    // texture would be incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    texture->Unbind();
    SB::Texture::FileFormat format;
    format.width = static_cast<uint32_t>(pixels.width);
    format.height = static_cast<uint32_t>(pixels.height);
    format.mipCount = 1;
    texture->SetFileFormat(format);

    // Hashes the packed bytes before any row padding. The same picture stored as RGB and as RGBA
    // therefore gets two different keys.
    const std::string key = sha256(pixels.bytes.data(), pixels.bytes.size());

    // Raster rows are padded to 4 bytes; the decoded rows are packed.
    Raster raster = Raster::ConstructEmpty(rgb ? Raster::RGB8 : Raster::RGBA8, glm::ivec3(pixels.width, pixels.height, 1));
    const size_t packedRow = static_cast<size_t>(pixels.width) * pixels.channels;
    for (int y = 0; y < pixels.height; ++y)
        std::copy_n(pixels.bytes.data() + y * packedRow, packedRow, raster.GetScanLinePtr(y, 0, true));
    const Raster column = raster.Resize(glm::ivec3(1, kPaletteRows, 1), true);

    RenderSchemes::GetPalettes().emplace(key, texture);
    RenderSchemes::GetPaletteRaster().emplace(key, column);
}

// The folder, created when missing; false when it cannot be made.
bool EnsureDirectory(const SB::Path& folder)
{
    std::error_code error;
    if (std::filesystem::is_directory(folder, error))
        return true;
    // Also makes missing parent folders. It sets the error code afresh, so a failure reported by
    // the check above does not count.
    std::filesystem::create_directories(folder, error);
    if (error) {
        VXLOG_ERROR("Cannot create folder %s: %s", folder.string().c_str(), error.message().c_str());
        return false;
    }
    return true;
}

// Creates the folder even when there are no maps yet. Subfolders are not searched.
void LoadUserColorMaps()
{
    const SB::Path pictures = SB::FileSystem::GetAbsolutePath(SB::Path(), SB::Location::UserPictures);
    if (pictures.empty() || !EnsureDirectory(pictures))
        return;
    const SB::Path folder = SB::FileSystem::GetAbsolutePath(kColorMapFolder, SB::Location::UserPictures);
    if (folder.empty() || !EnsureDirectory(folder))
        return;

    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error)
        return;
    for (const auto& entry : entries) {
        std::string extension = entry.path().extension().string();
        // Lower-casing lets "MAP.PNG" through as well. The unsigned char parameter matters because
        // tolower is undefined for negative values.
        std::transform(extension.begin(), extension.end(), extension.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (extension != ".png")
            continue;
        LoadColorMap(entry.path());
    }
}

} // namespace

// Must run before the first RenderSchemes is constructed, since each object copies the tables.
// Renders are appended, so a second call would add to the list. A file that is missing or has no
// root returns before any palette is loaded.
void RenderSchemes::OpenSchemeFile(const char* path)
{
    Print(LOG_INFO, "Reading SchemeFile: %s", path);
    const SB::FileHandle file = SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ, SB::Location::Resources);
    if (!file.Valid()) {
        VXLOG_ERROR("Missing file: %s", path);
        return;
    }
    const size_t size = file.GetSize();
    std::vector<char> buffer(size);
    size_t count = 0;
    if (size > 0)
        file.Read(buffer.data(), size, &count);
    // Drops the tail that a short read left unfilled, so the parser sees only bytes from the file.
    buffer.resize(std::min(count, size));

    // Whatever the parser built is used, even from malformed XML.
    pugi::xml_document document;
    document.load_buffer(buffer.data(), buffer.size());
    // By default pugixml discards the XML declaration and comments, so the first child is the root
    // element.
    const pugi::xml_node root = document.first_child();
    if (!root) {
        VXLOG_ERROR("No root node in document!");
        return;
    }

    std::vector<Render::Option> globalOptions;
    for (const pugi::xml_node& element : root.children("global_option"))
        globalOptions.push_back(ReadGlobalOption(element));

    Print(LOG_INFO, "loading: renderArray");
    std::vector<Render>& renders = GetRenders();
    bool anyRender = false;
    for (const pugi::xml_node& element : root.children("render")) {
        renders.push_back(ReadRender(element));
        anyRender = true;
    }
    if (!anyRender)
        VXLOG_ERROR("No render in scheme file: %s", path);

    // Runs after the whole file is read, because the variants combine each render's own options
    // with the complete list of global ones.
    for (Render& render : renders)
        render.Reload(globalOptions);

    // Built-in palettes go in first, so a user map whose key matches one does not replace its
    // texture.
    for (int number = 1; number <= kBuiltInPaletteCount; ++number)
        LoadBuiltInPalette(number);
    LoadUserColorMaps();
}
