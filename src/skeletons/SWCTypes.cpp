/*
 * Turns the setting's text into lookup maps, by id or by name. Both parsers split the text first,
 * then convert each id through one shared helper that words the error. They add to the caller's
 * map without clearing it, and a bad id stops them with the earlier entries already stored.
 */
#include "skeletons/SWCTypes.h"

#include "skeletons/detail/SkeletonText.h"

#include "foundation/ConfigManager.h"

namespace Skeletons {

namespace {

// Reads only the leading number, so "12abc" gives 12; on failure `id` keeps its value and `error`
// is replaced.
bool ParseId(const SwcTypeEntry& entry, int32_t& id, std::string& error)
{
    detail::FieldError result = detail::ParseInt32Prefix(entry.idText, id);
    if (result == detail::FieldError::None)
        return true;
    error = "the id \"" + entry.idText + "\" of the type \"" + entry.name + "\" in the setting \"swcTypes\" " +
            detail::FieldErrorText(result);
    return false;
}

} // namespace

std::vector<SwcTypeEntry> SplitSwcTypes(const std::string& setting)
{
    std::vector<SwcTypeEntry> entries;
    for (std::string_view entry : detail::SplitAt(setting, ';')) {
        size_t colon = entry.find(':');
        if (colon == std::string_view::npos)
            continue;
        // Only the first colon splits: "1:a:b" gives the id text "1" and the name "a:b".
        entries.push_back({std::string(entry.substr(0, colon)), std::string(entry.substr(colon + 1))});
    }
    return entries;
}

bool ParseSwcTypeNames(const std::string& setting, std::map<int32_t, std::string>& names, std::string& error)
{
    for (const SwcTypeEntry& entry : SplitSwcTypes(setting)) {
        int32_t id = 0;
        if (!ParseId(entry, id, error))
            return false;
        names[id] = entry.name;
    }
    return true;
}

bool ParseSwcTypeMapping(const std::string& setting, std::map<std::string, int32_t>& types, std::string& error)
{
    for (const SwcTypeEntry& entry : SplitSwcTypes(setting)) {
        int32_t id = 0;
        if (!ParseId(entry, id, error))
            return false;
        types[entry.name] = id;
    }
    return true;
}

std::string GetSwcTypesSetting()
{
    return ConfigManager::GetStringVariable("swcTypes");
}

} // namespace Skeletons
