// GUILoader: the GUI's colour variables. This is the least the projects need
// until the GUI toolkit is built: a table of named colours with the accent
// colour defined; it is to be replaced, not wrapped, by that subsystem.
//
// Ownership: one process-wide loader.
//
// Thread safety: application thread only.
#pragma once

#include "foundation/Log.h"

#include <glm/vec4.hpp>

#include <map>
#include <string>

class GUILoader {
public:
    static GUILoader& GetInstance()
    {
        static GUILoader loader;
        return loader;
    }

    // RGBA 0-1; an undefined name is logged and gives vec4(0).
    glm::vec4 GetColorVariable(const std::string& name) const
    {
        const auto found = m_colors.find(name);
        if (found == m_colors.end()) {
            Print(LOG_ERROR, "GUI colour variable \"%s\" is not defined.", name.c_str());
            return glm::vec4(0.0f);
        }
        return found->second;
    }
    void SetColorVariable(const std::string& name, const glm::vec4& colour) { m_colors[name] = colour; }

private:
    GUILoader() { m_colors["AccentSolid"] = glm::vec4(0.91f, 0.61f, 0.22f, 1.0f); }

    std::map<std::string, glm::vec4> m_colors;
};
