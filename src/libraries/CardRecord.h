// CardRecord: a saved view of the user's library (a "card"): which projects
// it shows. Only the fields that opening by path writes exist until the
// cards library is built.
//
// Plain value type.
#pragma once

#include <string>

struct CardRecord {
    // The one-character name that stands for "no project".
    static constexpr const char* kNoProject = "\n";

    // The main project's library name.
    std::string m_projectName;
    // The attached project's library name, or kNoProject.
    std::string m_projectName_2 = kNoProject;
    bool m_has_2 = false;
};
