// SupplementalFileManager: the user's supplemental images (pictures shown on
// the room's display). For now only what the tablet asks of it: the name of
// the image chosen for the display, empty while none is chosen (and, until
// the library of supplemental files exists, always).
//
// Ownership: one per application, owned by Core.
//
// Thread safety: application thread only.
#pragma once

#include <string>

class SupplementalFileManager {
public:
    const std::string& GetDisplayImageName() const { return m_displayImageName; }
    // Until the library exists, tests choose the image the display shows.
    void SetDisplayImageName(std::string name) { m_displayImageName = std::move(name); }
    // The picture a narration asks to show ("supplemental/" and its name;
    // empty: none) and the slide shown (-1: none), kept until the library
    // shows them.
    void SetDisplayImage(std::string path) { m_displayImagePath = std::move(path); }
    const std::string& GetDisplayImagePath() const { return m_displayImagePath; }
    void SetSlideIndex(int index) { m_slideIndex = index; }
    int GetSlideIndex() const { return m_slideIndex; }

private:
    std::string m_displayImageName;
    std::string m_displayImagePath;
    int m_slideIndex = -1;
};
