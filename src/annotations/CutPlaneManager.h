// CutPlaneManager: the colours of a project's cut planes (colour n belongs to
// cut plane n) and the pair of flags that tell the cut-plane menus of the two
// hands to rebuild their lists of cut planes.
//
// Colours are RGBA with components 0 to 255 (not 0 to 1). The list starts as
// ten fixed colours; a project's stored list ("cutPlanesColorList" of the
// current experiment) replaces it when the project is opened, whatever its
// length. The project writes colours 0 to 9 back under the same key.
//
// Ownership: the project holds it through a shared pointer; the core pointer
// is kept for the tools and never used here.
//
// Thread safety: application thread only.
#pragma once

#include "projectstore/DBAccessor.h"

#include <glm/vec4.hpp>

#include <utility>
#include <vector>

class IProjectCore;

class CutPlaneManager {
public:
    // The number of default colours, and of colours the project stores.
    static constexpr int kColorCount = 10;
    // The record of the current experiment that holds the list.
    static constexpr const char* kColorListName = "cutPlanesColorList";

    // Both flags set, the ten default colours.
    explicit CutPlaneManager(IProjectCore* core);

    IProjectCore* GetCore() const { return m_core; }

    // Colour n of the list. An index outside the list gives the default
    // colour of n modulo 10 (colour 0 for a negative n): a stored list may be
    // shorter than the ten planes the tools ask about.
    glm::vec4 GetColor(int n) const;
    // Takes colour n out of the list and appends it, so that the remaining
    // planes keep their colours and the freed one is given out last. Does
    // nothing for n above 9 or outside the list.
    void MoveColorToBack(int n);
    // Replaces the list with the stored one when that holds at least one
    // colour; a missing, empty or unreadable record keeps the current list.
    void LoadColorList(ProjectIO::DBAccessor db);
    const std::vector<glm::vec4>& GetColors() const { return m_colors; }

    // The rebuild flags of the (first, second) hand's menu, set and read
    // together: a hand that changed the planes sets the other's flag and
    // clears its own; a menu that rebuilt its list clears its own.
    std::pair<bool, bool> GetAreCutListsDirty() const { return m_cutListsDirty; }
    void SetAreCutListsDirty(std::pair<bool, bool> dirty) { m_cutListsDirty = dirty; }

    // Default colour n (0 to 9), components 0 to 255.
    static glm::vec4 GetDefaultColor(int n);

private:
    IProjectCore* m_core;
    std::pair<bool, bool> m_cutListsDirty{true, true};
    std::vector<glm::vec4> m_colors;
};
