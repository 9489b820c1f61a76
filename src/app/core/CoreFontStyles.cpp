// The application core's reading of the font file: the typefaces and named
// text styles of the process-wide text engine.
#include "app/core/Core.h"

#include "render/TextEngine.h"
#include "foundation/FileSystem.h"
#include "foundation/Log.h"

#include <pugixml.hpp>

#include <string>
#include <vector>

namespace {

constexpr const char* kFontFile = "fonts/fonts.xml";
constexpr const char* kFontFolder = "fonts/";

// The face file of one slot: empty when the element is absent, the folder
// alone (which loads no face) when it has no value.
std::string FacePath(const pugi::xml_node& typeface, const char* slot)
{
    const pugi::xml_node face = typeface.child(slot);
    return face ? kFontFolder + std::string(face.attribute("value").as_string()) : std::string();
}

int StyleValue(const pugi::xml_node& style, const char* name)
{
    return style.child(name).attribute("value").as_int(0);
}

} // namespace

void Core::LoadFontStyles()
{
    LoadFontStylesFrom(kFontFile);
}

void Core::LoadFontStylesFrom(const char* path)
{
    Print(LOG_INFO, "Reading Font File: %s", path);
    SB::FileHandle file = SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ, SB::Location::Resources);
    if (!file.Valid()) {
        VXLOG_ERROR("Missing file: %s", path);
        return;
    }
    const std::string text = file.ReadAsString();
    pugi::xml_document document;
    // Only the elements the reader delivers count, whatever the status.
    document.load_buffer(text.data(), text.size());

    const pugi::xml_node typefaces = document.child("typefaces");
    if (!typefaces) {
        VXLOG_ERROR("No root node in document!");
        return;
    }
    std::vector<FontDescription> fonts;
    for (const pugi::xml_node& typeface : typefaces.children("typeface")) {
        FontDescription font;
        font.paths = {FacePath(typeface, "styleNone"), FacePath(typeface, "styleBold"),
                      FacePath(typeface, "styleItalic"), FacePath(typeface, "styleBoldItalic")};
        font.faceIndex = 0;
        fonts.push_back(font);
    }

    TextEngine& engine = TextEngine::GetInstance();
    engine.Init(fonts);
    for (const pugi::xml_node& style : document.child("styles").children("style"))
        engine.AddStyle(style.attribute("name").as_string(), StyleValue(style, "height"), StyleValue(style, "stroke"),
                        StyleValue(style, "shadow"));
}
