/*
 * Keeps a table of presets as one JSON object and turns single entries into anchor lists, and
 * back, on demand. Loading parses the whole text and accepts it if the top level is an object; the
 * entries inside are not checked then. Get checks and clamps each time it reads an entry, so
 * oddities stay in the table until Set replaces that entry. ToText writes the whole table, and
 * Save passes that text on to the file.
 */
#include "app/menus/TransferFunctionPresets.h"

#include "foundation/JsonParse.h"
#include "foundation/FileSystem.h"
#include "foundation/SafeSave.h"

#include <json/json.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <sstream>

namespace {

// A number given as a JSON number or as text; nothing for anything else or
// a value that is not finite.
std::optional<float> NumberOf(const Json::Value& value)
{
    double number = 0.0;
    if (value.isNumeric() && !value.isBool()) {
        number = value.asDouble();
    } else if (value.isString()) {
        // Whatever the locale: the files always use a decimal point.
        const std::string text = value.asString();
        const char* begin = text.c_str();
        // std::from_chars takes neither leading blanks nor a plus sign, so both are stepped over
        // here. It stops at the first character that is not part of the number, so "0.5 x" still
        // reads as 0.5.
        while (*begin == ' ' || *begin == '\t')
            ++begin;
        if (*begin == '+')
            ++begin;
        if (std::from_chars(begin, text.c_str() + text.size(), number).ec != std::errc())
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    const float single = static_cast<float>(number);
    // Tested after the narrowing, since a double such as 1e300 is finite but too large for a
    // float. Such a value is dropped, while 1.7 is clamped to 1.
    if (!std::isfinite(single))
        return std::nullopt;
    return std::clamp(single, 0.0f, 1.0f);
}

std::optional<float> MemberNumber(const Json::Value& object, const char* name)
{
    if (!object.isObject() || !object.isMember(name))
        return std::nullopt;
    return NumberOf(object[name]);
}

// The styled writer prints every double with a fraction ("1.0"); an
// integral value goes in as an integer so that it reads "1".
Json::Value NumberValue(float value)
{
    const double widened = static_cast<double>(value);
    // The bound keeps the cast within what Int64 holds. 1.0f goes in as the integer 1, 0.1f as the
    // double 0.10000000149011612.
    if (std::trunc(widened) == widened && std::abs(widened) < 9.0e15)
        return Json::Value(static_cast<Json::Int64>(widened));
    return Json::Value(widened);
}

// The elements of an array member; none for anything else.
const Json::Value* ArrayMember(const Json::Value& entry, const char* name)
{
    // Members may only be asked of an object, so the type is tested first. The returned pointer
    // leads into `entry` and holds only as long as that does.
    if (!entry.isObject() || !entry.isMember(name))
        return nullptr;
    const Json::Value& member = entry[name];
    return member.isArray() ? &member : nullptr;
}

} // namespace

TransferFunctionPresets::TransferFunctionPresets() : m_table(std::make_unique<Json::Value>(Json::objectValue)) {}

// A deep copy, so that two tables share no entries. Declaring the copy operations also leaves the
// class without moves, which is why m_table is never null.
TransferFunctionPresets::TransferFunctionPresets(const TransferFunctionPresets& other)
    : m_table(std::make_unique<Json::Value>(*other.m_table))
{
}

TransferFunctionPresets& TransferFunctionPresets::operator=(const TransferFunctionPresets& other)
{
    if (this != &other)
        *m_table = *other.m_table;
    return *this;
}

// Defined here because the header only declares Json::Value, and unique_ptr needs the complete
// type to delete it.
TransferFunctionPresets::~TransferFunctionPresets() = default;

TransferFunctionPresets TransferFunctionPresets::ReadFile(const SB::Path& path, SB::Location::Type location)
{
    SB::FileHandle file = SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ, location);
    if (!file.Valid())
        return TransferFunctionPresets();
    return FromText(file.ReadAsString());
}

TransferFunctionPresets TransferFunctionPresets::FromText(const std::string& text)
{
    TransferFunctionPresets presets;
    Json::Value parsed;
    // Anything but an object leaves the empty object in place, because the other methods look
    // members up by name.
    if (SB::ParseJson(text, parsed) && parsed.isObject())
        *presets.m_table = std::move(parsed);
    return presets;
}

std::vector<std::string> TransferFunctionPresets::GetNames() const
{
    // The table's own order is the byte order of the names.
    return m_table->getMemberNames();
}

size_t TransferFunctionPresets::GetCount() const
{
    return m_table->size();
}

TransferFunctionPresets::Preset TransferFunctionPresets::Get(const std::string& name) const
{
    Preset preset;
    if (!m_table->isMember(name))
        return preset;
    const Json::Value& entry = (*m_table)[name];
    if (const Json::Value* colors = ArrayMember(entry, "colors")) {
        for (const Json::Value& anchor : *colors) {
            const std::optional<float> step = MemberNumber(anchor, "step");
            const Json::Value* color = ArrayMember(anchor, "color");
            // Numbers after the third are ignored. Skipping an anchor keeps the others in the
            // order of the file.
            if (!step || !color || color->size() < 3)
                continue;
            const std::optional<float> r = NumberOf((*color)[0]);
            const std::optional<float> g = NumberOf((*color)[1]);
            const std::optional<float> b = NumberOf((*color)[2]);
            if (r && g && b)
                preset.colors.emplace_back(*step, glm::vec3(*r, *g, *b));
        }
    }
    if (const Json::Value* opacity = ArrayMember(entry, "opacity")) {
        for (const Json::Value& anchor : *opacity) {
            const std::optional<float> step = MemberNumber(anchor, "step");
            const std::optional<float> value = MemberNumber(anchor, "value");
            if (step && value)
                preset.opacity.emplace_back(*step, *value);
        }
    }
    return preset;
}

// The entry is built anew, so further members that a hand-edited preset had are dropped. Values go
// in unclamped; Get clamps them on the way out.
void TransferFunctionPresets::Set(const std::string& name, const Preset& preset)
{
    Json::Value entry(Json::objectValue);
    Json::Value& colors = entry["colors"] = Json::Value(Json::arrayValue);
    for (const TransferFunction::ColorAnchor& anchor : preset.colors) {
        Json::Value element(Json::objectValue);
        element["step"] = NumberValue(anchor.first);
        // The reference leads into `element`, so the three numbers must be in before the element
        // is moved into the list.
        Json::Value& color = element["color"] = Json::Value(Json::arrayValue);
        for (int c = 0; c < 3; ++c)
            color.append(NumberValue(anchor.second[c]));
        colors.append(std::move(element));
    }
    Json::Value& opacity = entry["opacity"] = Json::Value(Json::arrayValue);
    for (const TransferFunction::OpacityAnchor& anchor : preset.opacity) {
        Json::Value element(Json::objectValue);
        element["step"] = NumberValue(anchor.first);
        element["value"] = NumberValue(anchor.second);
        opacity.append(std::move(element));
    }
    (*m_table)[name] = std::move(entry);
}

std::string TransferFunctionPresets::ToText() const
{
    std::ostringstream text;
    Json::StyledStreamWriter writer("\t");
    writer.write(text, *m_table);
    return text.str();
}

bool TransferFunctionPresets::Save(const SB::Path& path) const
{
    return SB::SaveFileSafely(path, ToText());
}
