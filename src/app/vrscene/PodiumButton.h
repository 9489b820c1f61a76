// PodiumButton: one round button of the presenter's podium. It stands on an
// arc place of the desk (an angle and radius around the arc centre 0.6 m
// behind the podium position), or at a world position when absolute, and
// carries a pressable handle, an optional text label and a colour. While
// visible, each update moves the handle to the button's place, adds one
// instance of the shared button model (or a glowing sphere) and draws the
// label as a billboard.
//
// The shared button model is drawn once per frame for all buttons: each
// button appends its instance matrix and its colours to the lists its podium
// keeps (PodiumButtonInstances), which the podium empties every frame.
//
// Ownership: the podium owns its buttons and the instance lists; the handle
// is shared with the core's object scene. Thread safety: application thread.
#pragma once

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class Core;
class InteractiveButton;

namespace SB {
class Texture;
}

// The instances of the button model for one frame: a matrix per shown
// button, and the colour of each instance for the model's three parts.
struct PodiumButtonInstances {
    std::vector<glm::mat4> matrices;
    std::vector<glm::vec4> sphere;        // node "Sphere": the button colour
    std::vector<glm::vec4> cylinder;      // node "Cylinder": white
    std::vector<glm::vec4> cylinder001;   // node "Cylinder.001": white

    // Empties the lists, keeping their storage.
    void Clear();
    // The colour list of a node of the button model; null for other names.
    const std::vector<glm::vec4>* ColoursOf(const std::string& node) const;
};

class PodiumButton {
public:
    static constexpr float kHandleRadius = 0.045f;
    static constexpr float kDefaultSphereSize = 0.03f;
    static constexpr float kLabelVertexSize = 0.0005f;
    // The arc centre lies this far behind the podium position.
    static constexpr float kArcCentreBehind = 0.6f;

    // `instances` (the podium's, may be null) receives the model instances.
    PodiumButton(Core* core, PodiumButtonInstances* instances);
    PodiumButton(const PodiumButton&) = delete;
    PodiumButton& operator=(const PodiumButton&) = delete;

    // Renders the label with the text engine at 72 DPI (restored after) in
    // the named style, white on transparent; the same text and style again
    // keep the texture. Before EnableLabelTextures, or while labels cannot
    // be rendered (CanRenderLabels), only the text and style are kept: the
    // label has no texture and is not drawn until a later call renders it.
    void SetLabel(const std::string& text, const std::string& style);
    // From now on labels are rendered (the core's label factory exists);
    // renders the label already set.
    void EnableLabelTextures();
    // Labels can be rendered: the core has its label factory and the text
    // engine is initialised with its program (a core without a window, as
    // in tests of projects, has none).
    static bool CanRenderLabels(Core* core);
    const std::string& GetLabel() const { return m_label; }
    const std::string& GetLabelStyle() const { return m_labelStyle; }
    const std::shared_ptr<SB::Texture>& GetLabelTexture() const { return m_labelTexture; }
    glm::ivec2 GetLabelSize() const { return m_labelSize; }

    // The handle's activate callback: what the tool chain's trigger press
    // on the button runs.
    void SetCallback(std::function<void()> callback);

    // Shows (visible flag and handle enabled) or hides both.
    void Show(bool shown);
    bool IsVisible() const { return m_visible; }

    // The arc place (angle in degrees, radius) or, when absolute, a world
    // position.
    void SetPlace(const glm::vec3& place) { m_place = place; }
    const glm::vec3& GetPlace() const { return m_place; }
    void SetArcPlace(float degrees, float radius) { m_place = glm::vec3(degrees, radius, 0.0f); }
    void SetAbsolute(bool absolute) { m_absolute = absolute; }
    bool IsAbsolute() const { return m_absolute; }
    void SetFrame(const glm::mat4& frame) { m_frame = frame; }
    const glm::mat4& GetFrame() const { return m_frame; }
    void SetColour(const glm::vec4& colour) { m_colour = colour; }
    const glm::vec4& GetColour() const { return m_colour; }
    void SetShowLabel(bool show) { m_showLabel = show; }
    bool GetShowLabel() const { return m_showLabel; }
    void SetUseModel(bool useModel) { m_useModel = useModel; }
    bool GetUseModel() const { return m_useModel; }
    void SetSphereSize(float size) { m_sphereSize = size; }
    float GetSphereSize() const { return m_sphereSize; }

    const std::shared_ptr<InteractiveButton>& GetHandle() const { return m_handle; }

    // Where the button stands for the podium position `podium` with the
    // button's frame: the arc place, or the absolute place.
    glm::vec3 Position(const glm::vec3& podium) const;
    // The point of an arc place (degrees, radius) for the podium position
    // and a frame whose first two columns are the podium's side and facing.
    static glm::vec3 ArcPoint(const glm::vec3& podium, const glm::mat4& frame, float degrees, float radius);

    // Places and draws the button (nothing while hidden).
    void Update(const glm::vec3& podium);

private:
    Core* m_core;
    PodiumButtonInstances* m_instances;
    std::shared_ptr<InteractiveButton> m_handle;
    std::shared_ptr<SB::Texture> m_labelTexture;
    glm::ivec2 m_labelSize{0};
    std::string m_label;
    std::string m_labelStyle;
    glm::vec4 m_colour{1.0f, 0.0f, 0.0f, 1.0f};
    glm::vec3 m_place{0.0f};
    glm::mat4 m_frame{1.0f};
    bool m_showLabel = false;
    bool m_visible = false;
    bool m_absolute = false;
    bool m_useModel = true;
    bool m_renderLabels = false;
    float m_sphereSize = kDefaultSphereSize;
};
