// The palette side of RenderSchemes and the render-settings document (JSON).
#include "volumerender/RenderSchemes.h"

#include "volumerender/PaletteReadBack.h"
#include "volumerender/SliderComponents.h"

#include "render/FBO.h"
#include "render/GL.h"
#include "render/GLContextLoss.h"
#include "render/Texture.h"

#include "foundation/JsonParse.h"
#include "foundation/Log.h"
#include "foundation/ParameterReader.h"

#include <json/json.h>

#include <charconv>
#include <iterator>
#include <memory>
#include <optional>
#include <set>

namespace {

// The palette textures and the variants' programs of the class-wide tables
// belong to the GL context that read the scheme file; a new context reads it
// again. The built-in palette numbers and the colour-map rasters are not GL
// objects and stay.
const bool kContextLossHandled = [] {
    // Runs while the globals of this file are initialised; the lambda returns a value only so that
    // a constant can hold it. The handler goes through class functions, so it needs no
    // RenderSchemes object to exist when the context is lost.
    SB::AddContextLostHandler([] {
        RenderSchemes::Free();
        RenderSchemes::GetRenders().clear();
    });
    return true;
}();

// The four overloads give DeserializeList one name to call for every slider type. The type of the
// second argument picks the reader call with the matching number of components.
void ReadPaletteValue(const SB::ParameterReader& reader, float& v)
{
    reader.GetFloat(v);
}
void ReadPaletteValue(const SB::ParameterReader& reader, glm::vec2& v)
{
    reader.GetVec2(v);
}
void ReadPaletteValue(const SB::ParameterReader& reader, glm::vec3& v)
{
    reader.GetVec3(v);
}
void ReadPaletteValue(const SB::ParameterReader& reader, glm::vec4& v)
{
    reader.GetVec4(v);
}

// The uniform is the member name, so of two parameters on one uniform the later one's text stays.
// What is written is the stored value, which for a logarithmic slider is the logarithm, and not
// the result of GetValue; reading it back therefore needs no conversion.
template <typename T>
void SerializeList(const std::vector<SliderParameter<T>>& parameters, Json::Value& sliders)
{
    for (const SliderParameter<T>& parameter : parameters)
        sliders[parameter.uniform] = SliderValueText(parameter.value);
}

// Sets each parameter on this uniform, not just the first. A uniform that the list does not hold
// changes nothing, so sliders that a document names but the mode lacks are passed over.
template <typename T>
void DeserializeList(std::vector<SliderParameter<T>>& parameters, const std::string& uniform,
                     const SB::ParameterReader& reader)
{
    for (SliderParameter<T>& parameter : parameters)
        if (parameter.uniform == uniform)
            ReadPaletteValue(reader, parameter.value);
}

// The text of the "Palette" member: a key, or the decimal text of a number.
// Nothing for a member of another type.
std::optional<std::string> PaletteText(const Json::Value& palette)
{
    if (palette.isString())
        return palette.asString();
    // jsoncpp also counts a real number without a fraction as an integer: 7.0 gives "7", while 7.5
    // passes all the tests and yields nothing.
    if (palette.isInt64())
        return std::to_string(palette.asInt64());
    // Reached only by numbers above the int64 range, since the test before takes the smaller ones.
    if (palette.isUInt64())
        return std::to_string(palette.asUInt64());
    return std::nullopt;
}

} // namespace

namespace PaletteReadBack {

// Copies mip level 0 back from GL as RGBA8, so the context that owns the texture must be current.
// For a texture without alpha GL supplies 1 for the absent component, which arrives here as 255.
Raster ReadTexture(SB::Texture& texture)
{
    const glm::ivec3 size(static_cast<int>(texture.GetWidth()), static_cast<int>(texture.GetHeight()), 1);
    Raster raster = Raster::ConstructEmpty(Raster::RGBA8, size);
    // Without a buffer there is nowhere for glGetTexImage to write, so the raster goes back to the
    // caller without pixels.
    if (!raster.GetData())
        return raster;
    // glGetTexImage has no texture argument: it reads whatever is bound to the active unit, so the
    // binding has to come first.
    texture.Bind(0);
    // RGBA8 rows are whole multiples of 4 bytes: the default pack alignment
    // matches the raster's rows.
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, raster.GetData());
    texture.Unbind();
    return raster;
}

// Takes the whole text or nothing. "12" gives 12 and "-2" gives -2, while "12x", " 12", "+12", an
// empty text and a number too large for int all give nothing.
std::optional<int> ParseInt(const std::string& text)
{
    int value = 0;
    const char* begin = text.data();
    const char* end = begin + text.size();
    const auto [stop, error] = std::from_chars(begin, end, value);
    if (text.empty() || error != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

} // namespace PaletteReadBack

// --- RenderSchemes::Render ----------------------------------------------------

Json::Value RenderSchemes::Render::Serialize() const
{
    // Starts as null and turns into an object when the first slider is written. A mode without
    // sliders thus gives null, which Deserialize skips because it is not an object.
    Json::Value sliders(Json::nullValue);
    SerializeList(GetFloatVect(), sliders);
    SerializeList(GetVect2(), sliders);
    SerializeList(GetVect3(), sliders);
    SerializeList(GetVect4(), sliders);
    return sliders;
}

void RenderSchemes::Render::Deserialize(Json::Value sliders)
{
    // A document that has no slider values for this mode arrives here as null, and the sliders
    // then keep what they have.
    if (!sliders.isObject())
        return;
    for (auto it = sliders.begin(); it != sliders.end(); ++it) {
        const Json::Value& member = *it;
        // Arrays and objects have no text; they name no slider value.
        if (!member.isString() && !member.isNumeric())
            continue;
        const std::string uniform = it.name();
        const SB::ParameterReader reader(member.asString());
        // The number of components in the text chooses the list. A text with three numbers can
        // only reach vec3 sliders, so a value whose size does not fit the slider on that uniform
        // changes nothing instead of filling it in part.
        switch (reader.GetComponentCount()) {
        case 1:
            DeserializeList(*GetFloatVect(), uniform, reader);
            break;
        case 2:
            DeserializeList(*GetVect2(), uniform, reader);
            break;
        case 3:
            DeserializeList(*GetVect3(), uniform, reader);
            break;
        case 4:
            DeserializeList(*GetVect4(), uniform, reader);
            break;
        default:
            break;
        }
    }
}

// --- RenderSchemes: palettes ----------------------------------------------------

void RenderSchemes::ApplyCurrentPalette()
{
    // The transfer function makes and binds its own texture, so its key is handled before the
    // table is searched. With an empty key no palette is chosen and the bindings stay as they are.
    if (m_currentPaletteID == k_transferFunctionPaletteID) {
        m_transferFunction.BindTexture();
        return;
    }
    if (m_currentPaletteID.empty())
        return;
    const auto found = m_palettes.find(m_currentPaletteID);
    // Every way of making a key current checks that it has a texture; one
    // released since (Free) binds nothing rather than a stale name.
    if (found == m_palettes.end() || !found->second)
        return;
    // Bind has to leave the palette unit active, because glTexParameteri acts on the texture of
    // the active unit. Clamping keeps a filtered lookup at the ends of the palette from blending
    // the first colour with the last, as the repeating GL default would.
    found->second->Bind(TransferFunction::kTextureUnit);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Later code that binds without choosing a unit would otherwise replace the palette on its
    // unit.
    glActiveTexture(GL_TEXTURE0);
}

// Uploads the raster into the colour texture of a render target that is kept between calls, makes
// it the current palette and enters it in the table under the key. When the raster is refused or
// the target has no texture, the current palette and the table stay as they were.
void RenderSchemes::AddPalette(const std::string& key, const Raster& raster)
{
    const Raster::DataType type = raster.GetDataType();
    const glm::ivec3 size = raster.GetSize();
    // The upload reads width x height texels of 3 or 4 bytes from the
    // raster: any other layout, or fewer bytes, would read past its buffer.
    if ((type != Raster::RGB8 && type != Raster::RGBA8) || size.x <= 0 || size.y <= 0 || !raster.GetData() ||
        raster.GetDataSize() < Raster::GetAlignedDataSize(type, glm::ivec3(size.x, size.y, 1))) {
        Print(LOG_ERROR, "Palette %s not added: an RGB8 or RGBA8 raster with pixels is needed (type %d, %d x %d).",
              key.c_str(), static_cast<int>(type), size.x, size.y);
        VXLOG_LOCATION();
        return;
    }
    if (!m_paletteFBO)
        m_paletteFBO = std::make_shared<SB::FBO>();
    if (m_paletteFBO->GetName() == SB::FBO::kNotCreated)
        m_paletteFBO->Init(size.x, size.y, false, true, false, true);
    else
        m_paletteFBO->Resize(size.x, size.y);
    std::shared_ptr<SB::Texture> texture = m_paletteFBO->GetTexture();
    if (!texture) {
        Print(LOG_ERROR, "Palette %s not added: the palette render target has no colour texture.", key.c_str());
        VXLOG_LOCATION();
        return;
    }

    // glTexImage2D respecifies level 0 with the raster's own size and format. An RGB8 row of 5
    // texels holds 15 bytes, and GL steps 16 bytes to the next row, which is why the padding
    // matters.
    texture->Bind(0);
    const bool rgb = type == Raster::RGB8;
    // Raster rows are padded to 4 bytes, the default unpack alignment.
    glTexImage2D(GL_TEXTURE_2D, 0, rgb ? GL_RGB8 : GL_RGBA8, size.x, size.y, 0, rgb ? GL_RGB : GL_RGBA,
                 GL_UNSIGNED_BYTE, raster.GetData());
    texture->Unbind();
    // The upload went straight to GL, so the texture object is told its size here. Width, height
    // and the single mip level come from the raster, the format fields from the texture itself.
    SB::Texture::FileFormat format;
    format.pixelFormat = texture->GetPixelFormat();
    format.pixelFormatHigh = texture->GetPixelFormatHigh();
    format.colourSpace = texture->GetColourSpace();
    format.width = static_cast<uint32_t>(size.x);
    format.height = static_cast<uint32_t>(size.y);
    format.mipCount = 1;
    texture->SetFileFormat(format);

    m_currentPaletteID = key;
    m_currentPaletteRaster = raster;

    // The previously added palette goes before the new one is entered. Adding A and then B leaves
    // only B of the two, and adding A twice replaces its texture, because emplace would refuse a
    // key that is still in the table.
    if (!m_addedPaletteID.empty())
        m_palettes.erase(m_addedPaletteID);
    // A key already in the table (the same pixels as a loaded palette) keeps
    // its own texture. It is then not ours to remove next time: forgetting
    // it here keeps the next AddPalette from dropping a loaded palette.
    const bool inserted = m_palettes.emplace(key, texture).second;
    m_addedPaletteID = inserted ? key : std::string();
}

// The pixels that go with the last palette selection that stored any. The raster is empty after
// SetCurrentPalette chose a key that has no entry in the raster table.
Raster RenderSchemes::GetRaster() const
{
    return m_currentPaletteRaster;
}

// Null when no palette is chosen, when the key is not in the table, and for the transfer function,
// whose texture is not kept there. Searching with find avoids adding an entry for an unknown key.
std::shared_ptr<SB::Texture> RenderSchemes::GetCurrentPalette() const
{
    if (m_currentPaletteID.empty() || m_currentPaletteID == k_transferFunctionPaletteID)
        return nullptr;
    const auto found = m_palettes.find(m_currentPaletteID);
    return found == m_palettes.end() ? nullptr : found->second;
}

// Searches the number table backwards, from key to number, and takes the first match in table
// order. A result of 0 also stands for a current key that has no number.
int RenderSchemes::GetCurrentPaletteIDint() const
{
    for (const auto& [number, key] : m_oldPalettes)
        if (key == m_currentPaletteID)
            return number;
    return 0;
}

// A key whose texture pointer is null counts as absent, so callers that pass this test may
// dereference the entry.
bool RenderSchemes::HasPalette(const std::string& key) const
{
    const auto found = m_palettes.find(key);
    return found != m_palettes.end() && found->second != nullptr;
}

void RenderSchemes::NextPalette()
{
    if (m_palettes.empty())
        return;
    // Steps in key order and wraps round. With keys a, c, e the step from c goes to e and from e
    // to a. If the current key is b, which the table does not hold, upper_bound would give c, but
    // the find test sends it to a.
    auto next = m_palettes.upper_bound(m_currentPaletteID);
    if (m_palettes.find(m_currentPaletteID) == m_palettes.end() || next == m_palettes.end())
        next = m_palettes.begin();
    SetCurrentPalette(next->first);
}

void RenderSchemes::PreviousePalette()
{
    if (m_palettes.empty())
        return;
    // The mirror of NextPalette: from the first key, or from a key that is not in the table, it
    // goes to the last one. The std::prev calls are valid because the table is not empty and
    // current is not its beginning.
    auto current = m_palettes.find(m_currentPaletteID);
    if (current == m_palettes.end() || current == m_palettes.begin())
        SetCurrentPalette(std::prev(m_palettes.end())->first);
    else
        SetCurrentPalette(std::prev(current)->first);
}

void RenderSchemes::SetCurrentPalette(int number)
{
    if (number < 0)
        return;
    // The number is only a way to find the key. An unknown number, or one whose key has no
    // texture, is ignored without a message, unlike the overload that takes a key.
    const auto found = m_oldPalettes.find(number);
    if (found == m_oldPalettes.end() || !HasPalette(found->second))
        return;
    m_currentPaletteID = found->second;
}

// The empty key (no palette) and the transfer function have no table entry, so they skip the
// texture test. For other keys a failed test leaves both the current key and its raster unchanged.
void RenderSchemes::SetCurrentPalette(const std::string& key)
{
    if (!key.empty() && key != k_transferFunctionPaletteID && !HasPalette(key)) {
        Print(LOG_ERROR, "Palette %s is not loaded; the current palette stays.", key.c_str());
        VXLOG_LOCATION();
        return;
    }
    m_currentPaletteID = key;
    const auto raster = m_paletteRasters.find(key);
    m_currentPaletteRaster = raster == m_paletteRasters.end() ? Raster() : raster->second;
}

// --- RenderSchemes: the render-settings document ---------------------------------

Json::Value RenderSchemes::Serialize() const
{
    Json::Value renders(Json::objectValue);
    for (const Render& render : m_renders) {
        Json::Value mode(Json::objectValue);
        Json::Value options(Json::arrayValue);
        // Without a valid active variant the option list stays empty, but the member is still
        // written.
        if (render.m_activeVariant >= 0 && render.m_activeVariant < static_cast<int>(render.m_variants.size()))
            for (const auto& entry : render.m_variants[render.m_activeVariant].options)
                options.append(entry.first);
        mode["EnabledOptions"] = options;
        mode["Sliders"] = render.Serialize();
        renders[render.m_name] = mode;
    }

    Json::Value document(Json::objectValue);
    // An index outside the list writes an empty name. Deserialize finds no mode of that name and
    // falls back to mode 0.
    const bool hasCurrent = m_currentRenderID >= 0 && m_currentRenderID < GetRenderCount();
    document["ActiveRenderer"] = hasCurrent ? m_renders[m_currentRenderID].m_name : std::string();
    document["Renders"] = renders;
    document["Palette"] = m_currentPaletteID;
    return document;
}

// Accepts either a JSON object or a string holding its text. The palette comes first, then the
// sliders and options of the modes, and the activation last; a bad palette is logged and does not
// stop the rest.
void RenderSchemes::Deserialize(Json::Value value)
{
    if (value.isString()) {
        const std::string text = value.asString();
        Json::Value parsed;
        std::string errors;
        if (!SB::ParseJson(text, parsed, &errors)) {
            Print(LOG_ERROR, "Render settings not applied: the text is not JSON (%s).", errors.c_str());
            VXLOG_LOCATION();
            return;
        }
        value = parsed;
    }
    if (!value.isObject()) {
        Print(LOG_ERROR, "Render settings not applied: the document is not a JSON object.");
        VXLOG_LOCATION();
        return;
    }

    // The non-const operator[] adds a null member where there is none, so an absent entry reads as
    // null below. It changes only this function's own copy, because the document is passed by
    // value.
    const Json::Value& activeRenderer = value["ActiveRenderer"];
    const Json::Value& renders = value["Renders"];
    const Json::Value& palette = value["Palette"];

    // A document without a palette leaves the current one in place.
    if (!palette.isNull()) {
        const std::optional<std::string> text = PaletteText(palette);
        if (!text) {
            Print(LOG_ERROR, "Palette of the render settings ignored: neither a key nor a number.");
            VXLOG_LOCATION();
        } else if (text->empty() || *text == k_transferFunctionPaletteID) {
            m_currentPaletteID = *text;
            if (!text->empty())
                m_transferFunction.BindTexture();
        } else {
            std::string key = *text;
            bool known = true;
            // Shorter texts than a key are built-in palette numbers of older
            // documents.
            if (text->size() < 32) {
                // "7" is looked up as number 7 and replaced by the key found there. "7x" is no
                // number, so it counts as unknown and ends in the log message.
                const std::optional<int> number = PaletteReadBack::ParseInt(*text);
                const auto found = number ? m_oldPalettes.find(*number) : m_oldPalettes.end();
                known = found != m_oldPalettes.end();
                if (known)
                    key = found->second;
            }
            if (known && HasPalette(key)) {
                m_currentPaletteID = key;
                // The pixels come from the texture itself, so a GL context must be current here.
                // HasPalette has just confirmed the entry, so the [] neither inserts nor yields
                // null.
                m_currentPaletteRaster = PaletteReadBack::ReadTexture(*m_palettes[key]);
            } else {
                Print(LOG_ERROR, "Palette %s of the render settings names no loaded palette; the current one stays.",
                      text->c_str());
                VXLOG_LOCATION();
            }
        }
    }

    if (renders.isObject()) {
        for (auto member = renders.begin(); member != renders.end(); ++member) {
            const std::string name = member.name();
            const Json::Value& mode = *member;
            if (!mode.isObject())
                continue;
            // Entries that are not strings are dropped. Without an option array the set stays
            // empty, and the variants below are compared with an empty set.
            std::set<std::string> enabled;
            const Json::Value& options = mode["EnabledOptions"];
            if (options.isArray())
                for (const Json::Value& option : options)
                    if (option.isString())
                        enabled.insert(option.asString());
            for (Render& render : m_renders) {
                if (render.m_name != name)
                    continue;
                render.Deserialize(mode["Sliders"]);
                // The search runs from the last variant to the first, so of several matches the
                // one with the highest index wins. If none matches, the active variant stays.
                for (int i = static_cast<int>(render.m_variants.size()) - 1; i >= 0; --i) {
                    if (render.m_variants[i].HasOptionNames(enabled)) {
                        render.m_activeVariant = i;
                        break;
                    }
                }
            }
        }
    }

    // Mode 0 is used when the document names no mode or one that is not in the list.
    int index = 0;
    if (activeRenderer.isString()) {
        const std::string name = activeRenderer.asString();
        for (int i = 0; i < GetRenderCount(); ++i) {
            if (m_renders[i].m_name == name) {
                index = i;
                break;
            }
        }
    }
    // The document's mode becomes current first, so that activating it
    // re-applies the values and options just read for it. Carrying over the
    // mode that happened to be current would overwrite them with that mode's.
    if (GetRenderCount() > 0) {
        m_currentRenderID = index;
        ActivateRender(index, false);
    }
}
