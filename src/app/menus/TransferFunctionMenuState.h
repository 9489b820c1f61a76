// TransferFunctionMenuState: the in-scene editor of the current project's
// transfer function (shared under identifier 5). Opacity anchors are edited
// with the pointer on the histogram ("dragHistogram"); colour anchors are
// thumbs of the colour bar ("ColorSlider"), added, recoloured and removed
// through the colour page, whose colour is read back from the rendered menu
// under the picker's cursor. Named presets of both lists live in the user's
// "transferFunctionPresets.json" (program data), which starts as a copy of
// the shipped "transferFunctionDefaultPresets.json"; the preset page lists
// them six to a page.
//
// Every edit rebakes the function, uploads the 256-entry colour table to the
// histogram's and the colour bar's programs, re-records a world-state key
// frame standing at the current time and, when the session calls for it,
// sends both anchor lists to the other users.
//
// The volume action menu opens it, once it has switched the render schemes
// to the transfer-function palette, with
// MenuStateMachine::PushStateById(MenuState::kTransferFunction), the entry
// the machine's table also builds another user's mirror from.
//
// Actions are compared with a fixed list; any other action is ignored
// without a message (this state keeps no action table).
//
// The layout ("TransferFunctionMenu.xml") and the two templates
// ("MultiSliderAnchorTemplate.xml", "PresetMenuButtonTemplate.xml") may lack
// an element or be unreadable: every use of an element that is not there is
// skipped.
//
// Ownership: those of MenuState; the state owns the templates, the preset
// table and the elements it took off the layout. The transfer function is
// the project's: it is used only while that project lives (a weak lifetime
// token), so an editor still open, or mirrored, when its project is closed
// touches nothing of it any more, its destructor included.
//
// Thread safety: application thread only; the uploads and the colour read-
// back need the GL context.
#pragma once

#include "app/menus/MenuState.h"
#include "app/menus/TransferFunctionPresets.h"

#include "volumerender/TransferFunction.h"

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <memory>
#include <string>
#include <vector>

class VirtualDisplay;
class VoxelProject;

namespace SB {
class Material;
class Shader;
struct Parameter;
} // namespace SB

class TransferFunctionMenuState : public MenuState, public SB::EventReceiver<SB::BasicEvents::GUIAction> {
public:
    static constexpr const char* kLayoutFile = "TransferFunctionMenu.xml";
    static constexpr const char* kAnchorTemplateFile = "MultiSliderAnchorTemplate.xml";
    static constexpr const char* kPresetButtonTemplateFile = "PresetMenuButtonTemplate.xml";
    // In the resources; only read.
    static constexpr const char* kDefaultPresetsFile = "transferFunctionDefaultPresets.json";
    // In program data; rewritten by "savePreset".
    static constexpr const char* kPresetsFile = "transferFunctionPresets.json";
    // A pointer nearer than this to an opacity anchor (in the histogram's
    // 0..1 square) takes that anchor.
    static constexpr double kNearDistance = 0.1;
    static constexpr int kPresetsPerPage = 6;
    // Between the tops of consecutive preset buttons, absolute units.
    static constexpr float kPresetPitch = 0.17f;
    // The picker's cursor keeps this far inside the picking field.
    static constexpr float kPickerInset = 0.02f;
    static constexpr int kColorTableSize = 256;
    // The display colour of a new or recoloured anchor is stored with its
    // components raised to this power.
    static constexpr float kColorGamma = 2.2f;

    // Loads both templates and takes the current project's transfer function
    // (none without a current project).
    explicit TransferFunctionMenuState(MenuStateMachine* machine);
    // Unlocks the transfer function and shows the layout and the menu
    // display's views again, also when popped in the middle of a drag.
    ~TransferFunctionMenuState() override;

    void Init() override;
    // Unlinks the elements queued for removal; asks again for a histogram
    // that was not there yet.
    void Update(float seconds) override;
    void OnMenuButton() override;
    bool IsMenuOpen() override { return true; }
    bool WantsNonGUIDraw() override { return false; }
    uint8_t GetStateId() override { return kTransferFunction; }

    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action) override;

    // The fully saturated colour of a hue in degrees (red at 0, yellow at
    // 60, ... magenta at 300, red again at 360).
    static glm::vec3 HueColor(float degrees);

    // --- Inspection -----------------------------------------------------------
    // Null without a project, or once the project is gone.
    TransferFunction* GetTransferFunction() const;
    bool IsRemoveMode() const { return m_removeMode; }
    int GetColorAnchorCount() const { return m_colorAnchorCount; }
    const std::string& GetCurrentPresetName() const { return m_currentPreset; }
    int GetPresetPage() const { return m_presetPage; }
    const TransferFunctionPresets& GetPresets() const { return m_presets; }
    const glm::vec3& GetPickedColor() const { return m_pickedColor; }
    // The baked function as last uploaded, RGBA 0-1.
    const std::vector<glm::vec4>& GetColorTable() const { return m_colorTable; }
    size_t GetPendingRemovalCount() const { return m_pendingRemoval.size(); }
    bool IsHistogramPending() const { return m_histogramPending; }
    int GetEditIndex() const { return m_editIndex; }

private:
    // The layout's elements the state uses, looked up once after loading;
    // null for an element the layout lacks.
    struct Elements {
        GUIElement* background = nullptr;
        GUIElement* body = nullptr;
        GUIElement* mainPage = nullptr;
        GUIElement* histogram = nullptr;
        GUIElement* colorSlider = nullptr;
        GUIElement* removeLabel = nullptr;
        GUIElement* presetOptions = nullptr;
        GUIElement* colorPage = nullptr;
        GUIElement* colorMenuBackground = nullptr;
        GUIElement* editSliderButtons = nullptr;
        GUIElement* colorPicker = nullptr;
        GUIElement* colorPickerCursor = nullptr;
        GUIElement* hueSlider = nullptr;
        GUIElement* colorPreview = nullptr;
        GUIElement* editColorPreview = nullptr;
        GUIElement* editColorLabels = nullptr;
        GUIElement* addButton = nullptr;
        GUIElement* presetPage = nullptr;
        GUIElement* presetWindow = nullptr;
    };

    // A uniform of an element's program that the editor uploads, found once
    // after the layout is loaded, so that a drag looks nothing up.
    struct Uniform {
        SB::Shader* shader = nullptr; // null: the element or its program is missing
        SB::Material* material = nullptr;
        int location = -1; // -1: the program lacks it; only the material gets it
        const SB::Parameter* parameter = nullptr; // the material's own, when of the uploaded type
    };
    struct Uniforms {
        Uniform bins;
        Uniform opacityColor;
        Uniform histogramColors;
        Uniform anchorCount;
        Uniform anchors;
        Uniform colorBarColors;
    };

    void FindElements();
    static Uniform FindUniform(GUIElement* element, const char* name, unsigned type);
    // Makes the uniform's program current and writes the values into the
    // program's uniform and the material's parameter.
    static void Upload(const Uniform& uniform, const std::vector<glm::vec4>& values);
    static void Upload(const Uniform& uniform, const std::vector<glm::vec2>& values);
    static void Upload(const Uniform& uniform, int value);
    VirtualDisplay* MenuDisplay() const;

    // --- Opacity anchors ---
    void DragHistogram(const SB::BasicEvents::GUIAction& action);
    void EditOpacityAnchor(glm::vec2 point, bool held);
    void ToggleRemoveMode();

    // --- Colour anchors ---
    void AddColorAnchorElement(const glm::vec3& color, float position);
    void RebuildColorAnchors();
    // Puts a thumb on the pending-removal list.
    void QueueThumb(GUIElement& thumb);
    // Thumb `index` of the colour bar, by its name; null when there is none.
    GUIElement* Thumb(int index) const;
    void AddColor();
    void EditColor();
    void RemoveColor();
    void MoveColorAnchor(const SB::BasicEvents::GUIAction& action);
    void OpenEditColorMenu(const std::string& argument);

    // --- Colour page ---
    void SlideHue(float degrees);
    void DragColor(const SB::BasicEvents::GUIAction& action);
    void PickColor(const glm::vec2& point);
    void ShowColorMenu(bool open, bool edit);
    // The main page's controls and the thumbs' buttons, while no sub-page is open.
    void EnableMainPage(bool enabled);

    // --- Layout and sharing ---
    void IsolateHistogram(bool isolate);
    void RefreshTransferFunction(bool broadcast);
    // Deletes the templates and pops the state.
    void Leave();

    // --- Presets ---
    void LoadPresets();
    void ShowPresetPage(int page);
    void AddPresetButton(const std::string& name, float top);
    void ShowPresetMenu(bool open);
    void ApplyPreset(const std::string& name, bool fromDefaults);
    void SavePreset(const std::string& name);
    void OnApplyPreset(const std::string& name);
    void OnApplyDefaultPreset();
    void OnClearPreset();
    void ShowPresetOptions(bool shown);
    void PreviousPresetPage();
    void NextPresetPage();

    std::unique_ptr<GUIElement> m_anchorTemplate;
    std::unique_ptr<GUIElement> m_presetButtonTemplate;
    VoxelProject* m_project = nullptr;
    // Expires with m_project; m_transferFunction is valid only while it lives.
    std::weak_ptr<const void> m_projectLifetime;
    TransferFunction* m_transferFunction = nullptr;
    Elements m_elements;
    Uniforms m_uniforms;

    bool m_removeMode = false;
    bool m_wasHeld = false;
    int m_editIndex = 0;
    int m_colorAnchorCount = 0;
    int m_presetPage = 0;
    TransferFunctionPresets m_presets;
    std::string m_currentPreset;
    glm::vec3 m_pickedColor{0.0f};
    std::vector<glm::vec4> m_colorTable;
    // Scratch of the refresh, kept so that a drag allocates nothing.
    std::vector<glm::vec2> m_opacityPoints;
    // Taken off the colour bar or the preset window; unlinked at the next
    // Update.
    std::vector<GUIElement*> m_pendingRemoval;
    // What the Update unlinked; the state keeps them until it is destroyed.
    std::vector<std::unique_ptr<GUIElement>> m_removed;
    bool m_histogramPending = false;
};
