// ProjectFileBrowser: lets the desktop user point at a project file (a
// ".json" project description), as when a library entry's project has moved.
//
// Ownership: a plain value.
//
// Thread safety: application thread; Browse blocks it until the user answers.
#pragma once

#include <string>

class ProjectFileBrowser {
public:
    static constexpr const char* kFilter = "Project file (*.json)|*.json|";

    // An open dialog for project files. When the user picks one: stores its
    // path, prints "Opening file: <path>" and returns true; otherwise returns
    // false and keeps the path it had.
    bool Browse();
    const std::string& GetPath() const { return m_path; }

private:
    std::string m_path;
};
