// GUILoader: builds GUI trees from XML layout files and keeps the two
// process-wide tables layouts refer to: the registry of GUI actor classes
// and the colour variables of "_ColorVariables.xml".
//
// A layout's first top-level element holds a "body", the root element; every
// element node names its widget class ("class"), optionally a "proxy" (the
// GUI program, up to four textures, texture window and colour, a literal or
// "$Variable"), a "position" (one layout anchor per attribute, such as
// "left.rel" or "height.pt") and child "element" nodes. Classes this library
// does not build yet give a plain container without proxy, as an unknown
// class does.
//
// Errors in a layout are logged at the error level with the location line;
// a missing file or a document without "body" gives no tree, a bad value
// falls back to its default. Nothing in a user's file raises an assertion.
//
// Ownership: one process-wide loader, created on first use; it owns the
// actor prototypes. LoadDOC hands the new tree to the caller and keeps
// nothing of it.
//
// Thread safety: creation on first use is thread-safe; everything else runs
// on the application thread (building proxies needs the GL context).
#pragma once

#include "gui/GUIActor.h"

#include <glm/vec4.hpp>

#include <map>
#include <memory>
#include <string>
#include <vector>

class GUIElement;

namespace pugi {
class xml_node;
}

class GUILoader {
public:
    static GUILoader& GetInstance();

    // The folder every layout name and the colour file are read from
    // ("Menus/" in the application); reloads the colour variables.
    void SetGUIFolder(const std::string& folder);
    const std::string& GetGUIFolder() const { return m_guiFolder; }

    // Reads "_ColorVariables.xml" of the GUI folder: the colours are
    // replaced, the value texts of the same names overwritten. A missing file
    // leaves no colours; a variable whose value is not four numbers is
    // logged and skipped.
    void LoadColorVariables();
    // RGBA 0-1; an unknown name is logged and gives (0, 0, 0, 0).
    glm::vec4 GetColorVariable(const std::string& name) const;
    // Defines a colour for code that needs one without a colour file.
    void SetColorVariable(const std::string& name, const glm::vec4& colour) { m_colors[name] = colour; }
    // The value text a layout's "$name" stands for; null when unknown.
    const std::string* FindColorText(const std::string& name) const;

    // The tree of a layout file relative to the GUI folder; null (logged)
    // when the file is missing or has no "body". The root always fills the
    // viewport it is updated in.
    std::unique_ptr<GUIElement> LoadDOC(const char* fileName);
    // The same from layout text, for layouts made by code; `source` names it
    // in the log.
    std::unique_ptr<GUIElement> LoadFromText(const std::string& text, const char* source);
    // The names of the layout files of the GUI folder (every ".xml" file but
    // the colour file), sorted; empty when the folder is found nowhere.
    std::vector<std::string> ListLayouts() const;
    // One element node and, recursively, its children.
    std::unique_ptr<GUIElement> CreateElement(const pugi::xml_node& node);

    // Keeps the prototype under `name`, replacing an earlier one
    // (RegisterGUIActor logs and calls this).
    void RegisterActor(const std::string& name, std::unique_ptr<GUIActor> prototype);
    // A new actor of the class registered under `name`; null when none is.
    std::unique_ptr<GUIActor> CreateActor(const std::string& name) const;

    GUILoader(const GUILoader&) = delete;
    GUILoader& operator=(const GUILoader&) = delete;

private:
    GUILoader() = default;
    ~GUILoader();

    std::map<std::string, std::unique_ptr<GUIActor>> m_actors;
    std::map<std::string, glm::vec4> m_colors;
    // The value texts exactly as the colour file gives them, for "$name".
    std::map<std::string, std::string> m_colorTexts;
    std::string m_guiFolder;
};
