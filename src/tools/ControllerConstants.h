// ControllerConstants: the button labels drawn on the hand controllers.
// "ControllerConstants.xml" says where on each controller model the label
// of each button sits (per head-set family and hand), in which colours the
// labels are drawn and what every tool's labels say. Each frame the tool
// chain asks it to draw the labels of the tool a controller holds: the menu,
// grip, trigger and dial labels, or, while the hand's radial menu is open,
// the five direction labels the tool's RadialMenuComponent holds.
//
// The file: root `constants` with
// - `colors`: `vec4` elements (`name`, `value` "x y z w"), keyed by name;
//   "font_color" and "bg_color" colour the labels;
// - `offsets`: `device` and `component` elements (`name`, the prefix) of
//   `vec4` elements, keyed by prefix + name: "<prefix><suffix>_offset" is
//   where the label sits and "<prefix><suffix>_ref_offset" where its leader
//   line ends, both in the controller's frame (metres);
// - `strings`: `tool` elements (`name`) of `string` elements (`state`,
//   `name`, `value`), keyed by tool + name + state ("0" when absent); a
//   label is looked up as tool + suffix + "_str" + state.
// Later entries of one key replace earlier ones.
//
// Nothing is drawn without a head set in force, with the setting
// "showButtonLabels" off or while a key-frame capture runs.
//
// Ownership: the tool chain owns one. Thread safety: application thread
// only; Load and the drawing need the text engine (fonts) for the label
// sizes and textures, and the drawing the GL context.
#pragma once

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include <map>
#include <memory>
#include <optional>
#include <string>

class Tool;
class VRController;

class ControllerConstants {
public:
    using ControllerPtr = std::shared_ptr<VRController>;

    static constexpr const char* kFileName = "ControllerConstants.xml";
    static constexpr const char* kStyleName = "ControllerLabel";
    // The suffixes of the buttons and of the radial directions.
    static constexpr const char* kButtonSuffixes[] = {"_menu", "_grip", "_trigger", "_dial"};
    static constexpr const char* kRadialSuffixes[] = {"_up", "_down", "_left", "_right", "_center"};

    // Takes the text style "ControllerLabel" (0 when the fonts lack it).
    ControllerConstants();

    // Reads the file; a missing file leaves every map empty (and so every
    // label blank).
    void Load();

    // The labels of the tool that `controller` holds; either may be null.
    void DrawButtonLabels(const ControllerPtr& controller, Tool* tool);
    // One label (and its leader line when asked).
    void DrawLabel(const ControllerPtr& controller, Tool* tool, const std::string& suffix, bool drawLeader, int state);

    // What DrawLabel would draw: the text, its offset keys and its pixel
    // size; empty when nothing is drawn for it.
    struct Label {
        std::string text;
        std::string offsetKey;
        std::string refOffsetKey;
        glm::ivec2 size{0};
    };
    std::optional<Label> ResolveLabel(const VRController& controller, Tool& tool, const std::string& suffix,
                                      int state);

    // The stored values; missing keys give zero, (0, 0) and "".
    glm::vec4 GetVector(const std::string& key) const;
    glm::ivec2 GetTextSize(const std::string& key) const;
    std::string GetString(const std::string& key) const;
    int GetStyleId() const { return m_styleId; }

private:
    int m_styleId = 0;
    std::map<std::string, glm::vec4> m_vectors;
    std::map<std::string, glm::ivec2> m_textSizes;
    std::map<std::string, std::string> m_strings;
};
