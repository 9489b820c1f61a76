// ScreenSaver: in exhibit mode, turns an unattended head set into an
// exhibit. When the head set, in use with the virtual display, has not
// moved by more than 0.005 for 15 seconds, the key frames' intro sequence
// starts; while it runs, every 38 seconds the next project of the projects
// library whose notes hold one of the "exhibitModeKeywords" is opened; a
// head movement of more than 0.05 stops it. Putting the head set on again
// (worn after not worn) resets the key-frame camera once, whether or not the
// screen saver runs.
//
// Switching exhibit mode on puts both hands that hold a tool on the
// transform tool and hides views 1 and 2 of the menu display. The frame update calls Update only in exhibit mode, so
// outside it the screen saver never starts.
//
// The next-exhibit walk goes round the library once from its first entry:
// past the open project's entry, the first matching entry with a project
// file is chosen; coming back to the open project's entry, having gone
// round the library once without finding it, or finding nothing to match
// changes nothing.
//
// Ownership: Core owns the one screen saver; it holds the tool chain shared.
//
// Thread safety: application thread only.
#pragma once

#include "app/menus/MenuToolchain.h"

#include "libraries/VolumeLibrary.h"

#include <glm/vec3.hpp>

#include <memory>
#include <string>
#include <vector>

class Core;

class ScreenSaver {
public:
    static constexpr const char* kKeywordsSetting = "exhibitModeKeywords";
    // Seconds of stillness before it starts, seconds per exhibit.
    static constexpr float kIdleSeconds = 15.0f;
    static constexpr float kExhibitSeconds = 38.0f;
    // Head movements: what counts as moving while off, what stops it.
    static constexpr float kIdleMovement = 0.005f;
    static constexpr float kWakeMovement = 0.05f;

    explicit ScreenSaver(Core* core) : m_core(core) {}

    void SetToolchain(std::shared_ptr<IMenuToolchain> toolchain) { m_toolchain = std::move(toolchain); }
    // On: each hand that holds a tool goes to "CutplaneTool", then to
    // "transformTool" (the left hand first), and views 1 and 2 of the menu
    // display are hidden. Off only clears the flag.
    void SetIsExhibitMode(bool on);
    bool GetIsExhibitMode() const { return m_isExhibitMode; }
    bool GetIsScreenSaverOn() const { return m_isOn; }
    void Update(float dt);

    // The names of the library entries that match the keywords setting, in
    // keyword order and then library order, each once.
    static std::vector<std::string> MatchingNames(const std::vector<IVolumeLibrary::LibraryEntry>& entries,
                                                  const std::string& keywords);
    // The keywords of the setting's text: split at commas (a run of commas
    // counts as one), each trimmed; an empty text or a comma at either end
    // gives an empty keyword.
    static std::vector<std::string> SplitKeywords(const std::string& keywords);

    float GetIdleTimer() const { return m_idleTimer; }
    float GetExhibitTimer() const { return m_exhibitTimer; }

private:
    void ShowNextExhibit();
    float HeadMovement(const glm::vec3& head) const;

    Core* m_core;
    glm::vec3 m_referenceHead{0.0f};
    float m_exhibitTimer = 0.0f;
    float m_idleTimer = 0.0f;
    std::shared_ptr<IMenuToolchain> m_toolchain;
    bool m_isOn = false;
    bool m_isExhibitMode = false;
    bool m_wasWorn = false;
};
