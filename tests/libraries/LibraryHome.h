// Test helper: a home folder of its own for the file-backed libraries, whose
// files live in var/lib/Lumivox below it, and the index files of the
// narration and supplemental libraries as the tests write and read them.
#pragma once

#include "foundation/IFile.h"
#include "foundation/JsonParse.h"

#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <json/value.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace LumivoxTest {

using Strings = std::vector<std::string>;
// Library path to position.
using Positions = std::map<std::string, int>;

inline Strings Texts(const std::vector<SB::Path>& paths)
{
    Strings texts;
    for (const SB::Path& path : paths)
        texts.push_back(path.string());
    return texts;
}

inline Strings Sorted(Strings texts)
{
    std::sort(texts.begin(), texts.end());
    return texts;
}

// The text of an index file (or a slide show's index) in the layout the
// libraries write: one {"index", "path"} object per entry, in the order
// given.
template <typename Entries>
std::string IndexText(const Entries& entries)
{
    Json::Value root;
    for (const auto& [path, index] : entries) {
        Json::Value entry;
        entry["index"] = index;
        entry["path"] = path;
        root.append(entry);
    }
    return root.toStyledString();
}

class LibraryHome {
public:
    // `indexFileName`: the index file the tests read and write.
    explicit LibraryHome(std::string indexFileName = std::string()) : m_indexFileName(std::move(indexFileName)) {}

    std::filesystem::path Folder() const { return m_home.Path() / "var" / "lib" / "Lumivox"; }
    std::filesystem::path Index() const { return Folder() / m_indexFileName; }
    std::filesystem::path Disk(const std::string& relative) const { return Folder() / relative; }
    const std::filesystem::path& Path() const { return m_home.Path(); }

    // The index file by hand, in the layout the libraries write.
    void WriteIndex(const Positions& positions) const { WriteText(Index(), IndexText(positions)); }

    // The index file's entries; a marker entry when it does not parse.
    Positions IndexEntries() const
    {
        Json::Value root;
        if (!SB::ParseJson(ReadText(Index()), root))
            return {{"<does not parse>", -1}};
        Positions positions;
        for (const Json::Value& entry : root)
            positions[entry["path"].asString()] = entry["index"].asInt();
        return positions;
    }

    // The names of a library folder in the order the file system lists them.
    Strings Listing(const std::string& relative) const
    {
        Strings names;
        for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(Disk(relative)))
            names.push_back(entry.path().filename().string());
        return names;
    }

private:
    std::string m_indexFileName;
    TempDir m_home;
    ScopedEnv m_homeRoot{"LUMIVOX_HOME_ROOT", m_home.Path().string()};
};

} // namespace LumivoxTest
