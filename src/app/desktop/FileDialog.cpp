/*
 * Turns a filter string separated by bars into a chooser request, shows the chooser and accepts
 * its answer only if it names an existing file. RequestFor does the parsing, and Show runs the
 * request and keeps the result in m_ok and m_path.
 */
#include "app/desktop/FileDialog.h"

#include "foundation/Log.h"

#include <sys/stat.h>

#include <sstream>

FileChooser::Request FileDialog::RequestFor(const std::string& filter, bool save)
{
    FileChooser::Request request;
    request.save = save;
    request.title = save ? "Save dialog" : "Open dialog";
    // Text beyond the limit is cut before splitting, so a long list may lose its last filters or
    // end in a shortened pattern.
    const std::string text = filter.substr(0, kFilterCharacters - 1);
    std::vector<std::string> fields;
    std::istringstream pieces(text);
    for (std::string field; std::getline(pieces, field, '|');)
        fields.push_back(field);
    // Pairs run up to the first empty description, as in the double NUL
    // that ends the list.
    for (size_t i = 0; i + 1 < fields.size() && !fields[i].empty(); i += 2) {
        // "Projects|*.json;*.txt|All|*" gives two filters, the first with two patterns. A last
        // description without patterns is dropped.
        FileChooser::Filter pair{fields[i], {}};
        std::istringstream patterns(fields[i + 1]);
        for (std::string pattern; std::getline(patterns, pattern, ';');)
            if (!pattern.empty())
                pair.patterns.push_back(pattern);
        request.filters.push_back(std::move(pair));
    }
    return request;
}

void FileDialog::Show(const std::string& filter, bool save)
{
    // The old result is cleared first, so every early return below leaves no path from an earlier
    // dialog.
    m_ok = false;
    m_path.clear();
    const FileChooser::Answer answer = FileChooser::Run(RequestFor(filter, save));
    if (!answer.chosen)
        return;
    if (answer.path.size() >= kPathCharacters) {
        Print(LOG_WARNING, "The chosen path is longer than %zu characters", kPathCharacters - 1);
        return;
    }
    // The path must exist and so must the file, for a save dialog too.
    const size_t slash = answer.path.find_last_of('/');
    // "a.json" gives ".", "/a.json" gives "/" and "/x/a.json" gives "/x".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : answer.path.substr(0, slash);
    struct stat info {};
    if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        Print(LOG_WARNING, "The chosen file's folder %s does not exist", folder.c_str());
        return;
    }
    if (stat(answer.path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) {
        Print(LOG_WARNING, "The chosen file %s does not exist", answer.path.c_str());
        return;
    }
    m_path = answer.path;
    m_ok = true;
}
