/*
 * Loads the licence list from a JSON resource into memory and looks entries up by name. Parsing
 * empties the list first and fills it last, so each early return leaves it empty rather than
 * stale.
 */
#include "foundation/AboutJSONParser.h"

#include "foundation/FileHandle.h"
#include "foundation/FileSystem.h"
#include "foundation/JsonParse.h"
#include "foundation/Log.h"

#include <json/json.h>

#include <memory>

namespace {

// A member as text; "" when it is missing or has no text form (an object or
// an array), so that odd input never throws.
std::string MemberText(const Json::Value& object, const char* member)
{
    // JsonCpp rejects a lookup by name on a value such as a string or a number, so this test has
    // to come first.
    if (!object.isObject())
        return std::string();
    const Json::Value& value = object[member];
    if (value.isNull() || !value.isConvertibleTo(Json::stringValue))
        return std::string();
    return value.asString();
}

} // namespace

void AboutJSONParser::ParseAboutInfo()
{
    m_licenses.clear();
    const char* name = m_resourceName.c_str();
    Print(LOG_INFO, "Reading Licenses JSON file: %s", name);

    SB::FileHandle file = SB::FileSystem::OpenFile(m_resourceName, SB::IFile::FILE_READ, SB::Location::Resources);
    if (!file.Valid()) {
        Print(LOG_WARNING, "Missing About JSON file: %s", name);
        VXLOG_LOCATION();
        return;
    }
    const std::string text = file.ReadAsString();

    Json::Value root;
    std::string errors;
    if (!SB::ParseJson(text, root, &errors)) {
        Print(LOG_WARNING, "Failed to parse %s: %s", name, errors.c_str());
        VXLOG_LOCATION();
        return;
    }

    if (!root.isObject())
        return;
    // A missing member reads as null, which fails the array test below.
    const Json::Value& libraries = root["LumivoxLibs"];
    if (!libraries.isArray())
        return;
    m_licenses.reserve(libraries.size());
    // An element that is not an object still adds an entry, with three empty strings, so the list
    // keeps the array's length and order.
    for (const Json::Value& library : libraries) {
        AboutLicenseEntry entry;
        entry.license = MemberText(library, "license");
        entry.name = MemberText(library, "name");
        entry.website = MemberText(library, "website");
        m_licenses.push_back(std::move(entry));
    }
}

// Scans the list in file order and returns a copy, which a later parse does not affect. An empty
// name matches the first entry that has no name.
AboutJSONParser::AboutLicenseEntry AboutJSONParser::GetLicenseEntry(std::string name) const
{
    for (const AboutLicenseEntry& entry : m_licenses)
        if (entry.name == name)
            return entry;
    return AboutLicenseEntry();
}
