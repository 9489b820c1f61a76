// The names of the SWC structure types, kept in the string setting
// "swcTypes" as entries "id:name" joined by ";" (for example
// "0:undefined;1:soma;2:axon").
//
// Plain functions of their arguments; GetSwcTypesSetting reads the settings
// store, which has a lock of its own.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Skeletons {

struct SwcTypeEntry {
    std::string idText; // as it stands, unparsed
    std::string name;
};

// The entries in setting order. An entry without ":" (an empty one
// included) names nothing and is left out.
std::vector<SwcTypeEntry> SplitSwcTypes(const std::string& setting);

// Type id to name; a later entry for the same id wins. False, with the
// reason in `error`, when an id does not start with a number.
bool ParseSwcTypeNames(const std::string& setting, std::map<int32_t, std::string>& names, std::string& error);
// Type name to id; a later entry for the same name wins. False, with the
// reason in `error`, when an id does not start with a number.
bool ParseSwcTypeMapping(const std::string& setting, std::map<std::string, int32_t>& types, std::string& error);

// The current value of the setting "swcTypes".
std::string GetSwcTypesSetting();

} // namespace Skeletons
