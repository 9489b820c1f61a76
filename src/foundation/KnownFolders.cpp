/*
 * Turns a Location value into a root folder, using environment variables, the account database and
 * the XDG user directory file. GetRoot lets the redirect variable settle the answer by itself when
 * it is set. Otherwise it deals first with the folders that need no home, then with those that
 * may. Helpers that can fail return false and fill a Path reference on success, which lets their
 * callers chain fallbacks.
 */
#include "foundation/KnownFolders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace SB::KnownFolders {
namespace {

// An environment value that is set, not empty and absolute; relative values
// are invalid by the XDG rules and would make the location depend on the
// working directory.
bool AbsoluteEnv(const char* name, Path& out)
{
    const char* value = std::getenv(name);
    // `out` is written only after these tests pass, so a failed lookup leaves the caller's value
    // as it was.
    if (!value || !*value || value[0] != '/')
        return false;
    out = Path(value);
    return true;
}

bool HomeFolder(Path& home)
{
    if (AbsoluteEnv("HOME", home))
        return true;
    // Without HOME (daemons, some sandboxes) the account database knows it.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* result = nullptr;
    // getpwuid_r can return 0 and still leave `result` null when the user has no entry, so both
    // are tested. The strings of the entry lie in `buffer`, so pw_dir is good only while that
    // vector lives.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_dir &&
        result->pw_dir[0] == '/') {
        home = Path(result->pw_dir);
        return true;
    }
    return false;
}

Path ConfigHome(const Path& home)
{
    Path config;
    if (AbsoluteEnv("XDG_CONFIG_HOME", config))
        return config;
    return home / ".config";
}

// Looks `key` (for example "XDG_PICTURES_DIR") up in user-dirs.dirs, whose
// lines read KEY="$HOME/Pictures" or KEY="/absolute/path".
bool UserDirectory(const Path& home, const std::string& key, Path& out)
{
    // If the file cannot be opened, the first getline fails and the function returns false, which
    // sends UserFolder to its default name.
    std::ifstream file(ConfigHome(home) / "user-dirs.dirs");
    std::string line;
    while (std::getline(file, line)) {
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#')
            continue;
        if (line.compare(start, key.size(), key) != 0)
            continue;
        // The key must be followed directly by '=', so a longer name that merely begins with it,
        // such as XDG_PICTURES_DIR_OLD, does not match.
        size_t equals = start + key.size();
        if (equals >= line.size() || line[equals] != '=')
            continue;
        std::string value = line.substr(equals + 1);
        if (value.size() < 2 || value.front() != '"')
            continue;
        // For "$HOME/Pictures" in quotes the closing quote is at index 15, so 14 characters are
        // kept. Text after that quote is ignored.
        size_t close = value.find('"', 1);
        if (close == std::string::npos)
            continue;
        value = value.substr(1, close - 1);
        static const std::string homePrefix = "$HOME";
        if (value.compare(0, homePrefix.size(), homePrefix) == 0) {
            std::string rest = value.substr(homePrefix.size());
            // Stripping the slashes leaves a relative rest to join: $HOME/Pictures yields
            // "Pictures" under home, while $HOME/ leaves nothing and yields home itself.
            while (!rest.empty() && rest.front() == '/')
                rest.erase(0, 1);
            out = rest.empty() ? home : home / rest;
            return true;
        }
        // A value that is neither under $HOME nor absolute is passed over, and the search goes on
        // with the next line.
        if (!value.empty() && value.front() == '/') {
            out = Path(value);
            return true;
        }
    }
    return false;
}

Path UserFolder(const Path& home, const char* xdgKey, const char* fallbackName)
{
    Path folder;
    if (UserDirectory(home, xdgKey, folder))
        return folder;
    return home / fallbackName;
}

bool RedirectedRoot(Location::Type type, const Path& root, Path& out)
{
    switch (type) {
    case Location::RoamingAppData: out = root / ".config"; return true;
    case Location::LocalAppData: out = root / ".local" / "share"; return true;
    case Location::UserPictures: out = root / "Pictures"; return true;
    case Location::UserVideos: out = root / "Videos"; return true;
    case Location::UserMusic: out = root / "Music"; return true;
    case Location::Documents: out = root / "Documents"; return true;
    case Location::ProgramData: out = root / "var" / "lib"; return true;
    case Location::ProgramFiles: out = root / "opt"; return true;
    case Location::Temp: out = root / "tmp"; return true;
    default: return false;
    }
}

} // namespace

bool GetRoot(Location::Type type, Path& root)
{
    // An empty value counts as unset. Once a redirect is set, its result is final: a false for a
    // type without a root does not fall through to the real folders.
    if (const char* redirect = std::getenv(HomeRootVariable); redirect && *redirect)
        return RedirectedRoot(type, Path(redirect), root);

    // These are answered before any home lookup, so they work for an account that has no home
    // folder.
    switch (type) {
    case Location::ProgramData: root = "/var/lib"; return true;
    case Location::ProgramFiles: root = "/opt"; return true;
    case Location::Temp:
        if (!AbsoluteEnv("TMPDIR", root))
            root = "/tmp";
        return true;
    default: break;
    }

    Path home;
    switch (type) {
    case Location::RoamingAppData:
        // The override is tried before HomeFolder, so a missing home is no failure when the
        // variable gives an absolute path.
        if (AbsoluteEnv("XDG_CONFIG_HOME", root))
            return true;
        if (!HomeFolder(home))
            return false;
        root = home / ".config";
        return true;
    case Location::LocalAppData:
        if (AbsoluteEnv("XDG_DATA_HOME", root))
            return true;
        if (!HomeFolder(home))
            return false;
        root = home / ".local" / "share";
        return true;
    case Location::UserPictures:
    case Location::UserVideos:
    case Location::UserMusic:
    case Location::Documents:
        // Home is required even if user-dirs.dirs holds an absolute path, because it locates that
        // file by default and is the base of the fallback.
        if (!HomeFolder(home))
            return false;
        if (type == Location::UserPictures)
            root = UserFolder(home, "XDG_PICTURES_DIR", "Pictures");
        else if (type == Location::UserVideos)
            root = UserFolder(home, "XDG_VIDEOS_DIR", "Videos");
        else if (type == Location::UserMusic)
            root = UserFolder(home, "XDG_MUSIC_DIR", "Music");
        else
            root = UserFolder(home, "XDG_DOCUMENTS_DIR", "Documents");
        return true;
    default: return false;
    }
}

} // namespace SB::KnownFolders
