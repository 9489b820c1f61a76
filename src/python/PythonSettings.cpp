/*
 * Makes the shipped defaults reachable and then loads the configuration. The order matters:
 * folders are mounted only if the defaults file is not found yet, and loading starts only once it
 * is found.
 */
#include "python/PythonSettings.h"

#include "foundation/ConfigManager.h"
#include "foundation/FileSystem.h"
#include "foundation/Log.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace PythonSettings {
namespace {

constexpr const char* kDefaultsFile = "DefaultVarConfig.xml";

std::vector<std::string> DataFolders()
{
    std::vector<std::string> folders;
    if (const char* list = std::getenv("LUMIVOX_DATA_DIR"); list && *list) {
        const std::string text = list;
        // Splits at ':' and drops empty pieces: "/a::/b" gives "/a" and "/b". Each pass moves
        // start past the separator, so the last piece leaves it at size() + 1 and ends the loop.
        for (size_t start = 0; start <= text.size();) {
            size_t end = text.find(':', start);
            if (end == std::string::npos)
                end = text.size();
            if (end > start)
                folders.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return folders;
    }
    return {LUMIVOX_DATA_DIR, LUMIVOX_GENERATED_DATA_DIR};
}

} // namespace

bool Load()
{
    // A host that already serves the defaults keeps its settings: nothing is mounted or loaded
    // again.
    if (SB::FileSystem::IsFile(kDefaultsFile, SB::Location::Resources))
        return true;
    const std::vector<std::string> folders = DataFolders();
    for (const std::string& folder : folders)
        SB::FileSystem::AddResourcesSearchPath(SB::Path(folder));
    if (!SB::FileSystem::IsFile(kDefaultsFile, SB::Location::Resources)) {
        std::string searched;
        for (const std::string& folder : folders)
            searched += (searched.empty() ? "" : ", ") + folder;
        Print(LOG_ERROR, "The shipped settings were not found: no %s in %s (set LUMIVOX_DATA_DIR to the data folder)",
              kDefaultsFile, searched.c_str());
        return false;
    }
    ConfigManager::LoadConfig();
    return true;
}

} // namespace PythonSettings
