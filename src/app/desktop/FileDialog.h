// FileDialog: asks the desktop user for one file through the file chooser
// (FileChooser.h). The filter is "description|patterns|" pairs, patterns
// separated by ';' ("Project file (*.json)|*.json|"). Open and save dialogs
// alike accept only a file that exists in a folder that exists; anything
// else, a cancelled dialog, or no display leaves IsOk false and the path
// empty.
//
// Ownership: a plain value.
//
// Thread safety: application thread; Show blocks it until the user answers.
#pragma once

#include "app/desktop/FileChooser.h"

#include <string>

class FileDialog {
public:
    // The characters of the filter that are read, and the longest path
    // accepted (each with its terminating NUL).
    static constexpr size_t kFilterCharacters = 2048;
    static constexpr size_t kPathCharacters = 2048;

    void Show(const std::string& filter, bool save);
    std::string GetPath() const { return m_path; }
    bool IsOk() const { return m_ok; }

    // The chooser's request for a filter and kind: the title "Save dialog"
    // or "Open dialog", and the filter's pairs up to the first empty
    // description (an unpaired description at the end is dropped).
    static FileChooser::Request RequestFor(const std::string& filter, bool save);

private:
    std::string m_path;
    bool m_ok = false;
};
