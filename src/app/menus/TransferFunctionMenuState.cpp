/*
 * Lets the user edit the open project's transfer function: opacity anchors dragged on a histogram,
 * colour anchors on a slider bar, a colour page and a preset page. GUI actions reach one
 * dispatcher, whose handlers change the project's transfer function, bring the thumbs into line
 * and end in a refresh that rebuilds a colour table, uploads it to the histogram and bar shaders
 * and may send the anchors to a session. The project can close under the open menu, so the
 * dispatcher checks its lifetime before it calls a handler that edits. Elements taken off the menu
 * are queued and unlinked in the next Update.
 */
#include "app/menus/TransferFunctionMenuState.h"

#include "app/core/Core.h"
#include "narration/NarrationPlayer.h"
#include "app/menus/MenuStateMachine.h"
#include "app/vrscene/VirtualDisplay.h"

#include "narration/KeyFrameManager.h"

#include "projects/MultiplayerHost.h"
#include "projects/VoxelProject.h"

#include "volumerender/OctreeDriver.h"
#include "volumerender/RenderSchemes.h"

#include "gui/Button.h"
#include "gui/Draggable.h"
#include "gui/GUILayout.h"
#include "gui/GUILoader.h"
#include "gui/Label.h"
#include "gui/MultiSlider.h"
#include "gui/Slider.h"

#include "render/FBO.h"
#include "render/FrameOps.h"
#include "render/Material.h"
#include "render/MaterialDefinition.h"
#include "render/MaterialParameter.h"
#include "render/Shader.h"
#include "render/UniformArrays.h"

#include "foundation/FileSystem.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

using SB::BasicEvents::GUIAction;

namespace {

// In GL, "[0]" names the first element of an array, and an array upload starts at that element's
// location. FindUniform passes the same string to the shader and to the material definition, so it
// has to match in both.
constexpr const char* kHistogramUniform = "u_histogram[0]";
constexpr const char* kOpacityColorUniform = "u_opacityColor";
constexpr const char* kColorsUniform = "u_colors[0]";
constexpr const char* kAnchorCountUniform = "u_numOpacityAnchors";
constexpr const char* kAnchorsUniform = "u_opacityAnchors[0]";
constexpr const char* kPickerColorUniform = "u_color";
// The frame's colour while nothing is isolated, RGBA 0-255.
const glm::vec4 kBackgroundColor = glm::vec4(40.0f, 120.0f, 0.0f, 250.0f) / 255.0f;
const glm::vec4 kTransparent(0.0f);
// Program-data location of the user's preset file.
constexpr SB::Location::Type kUserPresets = SB::Location::ProgramData;

// The material of an element's proxy when it has a program; null otherwise.
SB::Material* MaterialOf(GUIElement* element)
{
    SB::Material* material = element ? element->GetRenderProxy().GetMaterial().get() : nullptr;
    return material && material->GetShader() ? material : nullptr;
}

// The leading decimal digits of an action's argument; 0 when there are none.
int IndexOf(const std::string& argument)
{
    return std::atoi(argument.c_str());
}

// Null is accepted here and in the helpers below, so an element that the layout lacks costs only
// its own part of the menu and callers need no test of their own.
void SetTransferElementVisible(GUIElement* element, bool visible)
{
    if (element)
        element->SetVisible(visible);
}

void SetEnabled(GUIElement* element, bool enabled)
{
    if (element)
        element->SetEnabled(enabled);
}

void SetChildrenEnabled(GUIElement* element, bool enabled)
{
    if (element)
        element->ForEachChild([enabled](GUIElement* child) { child->SetEnabled(enabled); });
}

void SetChildrenVisible(GUIElement* element, bool visible)
{
    if (element)
        element->ForEachChild([visible](GUIElement* child) { child->SetVisible(visible); });
}

void SetColor(GUIElement* element, const glm::vec4& colour)
{
    if (element)
        element->GetRenderProxy().SetColor(colour);
}

glm::vec3 Pow(const glm::vec3& colour, float exponent)
{
    return glm::vec3(std::pow(colour.r, exponent), std::pow(colour.g, exponent), std::pow(colour.b, exponent));
}

} // namespace

// --- Uploads -------------------------------------------------------------------

TransferFunctionMenuState::Uniform TransferFunctionMenuState::FindUniform(GUIElement* element, const char* name,
                                                                          unsigned type)
{
    // Without a material and program the result keeps no shader, which each Upload takes as the
    // sign to do nothing. Callers can therefore resolve uniforms for missing elements too.
    Uniform uniform;
    SB::Material* material = MaterialOf(element);
    if (!material)
        return uniform;
    uniform.shader = material->GetShader();
    uniform.material = material;
    uniform.location = uniform.shader->GetUniform(name).location;
    // The material binds its own value again before each draw: it must hold
    // the value just uploaded (for an array, its first element).
    const SB::Parameter* parameter = material->GetDefinition()->GetParameter(name);
    // A parameter of another type is dropped: Upload picks its setter by the value's type, so a
    // mismatch would store, say, a vec4 into a parameter declared as something else.
    uniform.parameter = parameter && parameter->GetType() == type ? parameter : nullptr;
    return uniform;
}

// Needs the GL context. An empty list is skipped, as there would be no first element to give the
// material; a caller that wants to clear an array must send zeros, as Init does for the bins.
void TransferFunctionMenuState::Upload(const Uniform& uniform, const std::vector<glm::vec4>& values)
{
    if (!uniform.shader || values.empty())
        return;
    // The framework skips the switch when the program already is current.
    SB::UseProgram(*uniform.shader);
    SB::UploadVec4Array(uniform.location, values);
    if (uniform.parameter)
        uniform.parameter->SetVec4(uniform.material->GetValuesFor(*uniform.parameter), values.front());
}

void TransferFunctionMenuState::Upload(const Uniform& uniform, const std::vector<glm::vec2>& values)
{
    if (!uniform.shader || values.empty())
        return;
    SB::UseProgram(*uniform.shader);
    SB::UploadVec2Array(uniform.location, values);
    if (uniform.parameter)
        uniform.parameter->SetVec2(uniform.material->GetValuesFor(*uniform.parameter), values.front());
}

void TransferFunctionMenuState::Upload(const Uniform& uniform, int value)
{
    if (!uniform.shader)
        return;
    SB::UseProgram(*uniform.shader);
    // A location of -1 means the program has no such active uniform. The material's parameter is
    // still set, since it is found by name and not by location.
    if (uniform.location != -1)
        SB::SetUniform(SB::Shader::UniformInfo{uniform.location, SB::Shader::SB_INT, 1}, value);
    if (uniform.parameter)
        uniform.parameter->SetInt(uniform.material->GetValuesFor(*uniform.parameter), value);
}

// The project's raw pointers are taken once, here. A project without render schemes counts as no
// project: the lifetime token then stays unset, GetTransferFunction answers null and Init builds
// nothing.
TransferFunctionMenuState::TransferFunctionMenuState(MenuStateMachine* machine)
    : MenuState(machine),
      m_anchorTemplate(GUILoader::GetInstance().LoadDOC(kAnchorTemplateFile)),
      m_presetButtonTemplate(GUILoader::GetInstance().LoadDOC(kPresetButtonTemplateFile)),
      m_colorTable(kColorTableSize, glm::vec4(0.0f))
{
    AddReceiverBase(static_cast<SB::EventReceiver<GUIAction>*>(this));
    m_project = GetCurrentProject();
    RenderSchemes* schemes = m_project ? m_project->GetRenderSchemes() : nullptr;
    if (schemes) {
        m_transferFunction = schemes->GetTransferFunction();
        m_projectLifetime = m_project->GetLifetime();
    } else {
        m_project = nullptr;
    }
}

TransferFunctionMenuState::~TransferFunctionMenuState()
{
    // The state can go away in the middle of a drag, while the transfer function is locked and the
    // toolbar and tool menu views are hidden. Both are undone here, as no release event will
    // arrive to do it.
    if (TransferFunction* function = GetTransferFunction()) {
        function->m_locked = false;
        IsolateHistogram(false);
    }
}

TransferFunction* TransferFunctionMenuState::GetTransferFunction() const
{
    // The token guards the raw pointer: once the project is gone it has expired, and the pointer
    // is not handed out. A token that was never set counts as expired too. The editing methods use
    // m_transferFunction directly and rely on their caller having asked here first.
    return m_projectLifetime.expired() ? nullptr : m_transferFunction;
}

VirtualDisplay* TransferFunctionMenuState::MenuDisplay() const
{
    MenuStateMachine* machine = GetMachine();
    return machine ? machine->GetMenuDisplay() : nullptr;
}

// --- Init and frame ------------------------------------------------------------

void TransferFunctionMenuState::Init()
{
    if (!GetTransferFunction())
        return;
    // Subscribing comes after the check above, so a menu without a project receives no actions and
    // has no GUI root.
    SubscribeReceiver<GUIAction>(this);
    m_guiRoot = GUILoader::GetInstance().LoadDOC(kLayoutFile);
    FindElements();
    SetTransferElementVisible(m_elements.removeLabel, m_removeMode);

    // The order matters. The presets must be read before a page of them is shown, and the thumbs
    // must exist before ShowColorMenu and ShowPresetMenu run, because both go through
    // EnableMainPage, which sets each thumb's button.
    LoadPresets();
    RebuildColorAnchors();
    ShowPresetPage(0);
    ShowColorMenu(false, false);
    ShowPresetMenu(false);
    ShowPresetOptions(!m_currentPreset.empty());

    std::vector<glm::vec4> bins = m_project->GetOctree()->GetHistogram();
    // An empty histogram has not been computed yet. One zero bin is uploaded in its place, since
    // Upload ignores an empty list, and the pending flag makes Update ask again each frame until
    // the bins are there.
    if (bins.empty()) {
        m_histogramPending = true;
        bins.assign(1, glm::vec4(0.0f));
        m_project->CreateHistogram();
    }
    Upload(m_uniforms.bins, bins);
    Upload(m_uniforms.opacityColor, std::vector<glm::vec4>{GUILoader::GetInstance().GetColorVariable("AccentSolid")});
    RefreshTransferFunction(true);
}

// Call after m_guiRoot is loaded. The uniforms are looked up on the elements found just before, so
// the lookups have to stay below them. Histogram and colour bar have separate materials, hence two
// entries for the same colour array name.
void TransferFunctionMenuState::FindElements()
{
    m_elements.background = FindElement("Background");
    m_elements.body = FindElement("body");
    m_elements.mainPage = FindElement("TransferFunctionMenu");
    m_elements.histogram = FindElement("TransferFunctionHistogram");
    m_elements.colorSlider = FindElement("ColorSlider");
    m_elements.removeLabel = FindElement("RemoveOpacityAnchorLabel");
    m_elements.presetOptions = FindElement("PresetOptions");
    m_elements.colorPage = FindElement("TransferFunctionColorMenu");
    m_elements.colorMenuBackground = FindElement("ColorMenuBackground");
    m_elements.editSliderButtons = FindElement("EditSliderButtons");
    m_elements.colorPicker = FindElement("ColorPicker");
    // The field's "u_color" is the vec3 hue the editor sets; the proxy's
    // RGBA tint, uploaded under the same name at each draw, would not fit it.
    if (m_elements.colorPicker)
        m_elements.colorPicker->GetRenderProxy().ClearColors();
    m_elements.colorPickerCursor = FindElement("ColorPickerCursor");
    m_elements.hueSlider = FindElement("HueSlider");
    m_elements.colorPreview = FindElement("ColorPreview");
    m_elements.editColorPreview = FindElement("EditColorPreview");
    m_elements.editColorLabels = FindElement("EditColorLabels");
    m_elements.addButton = FindElement("AddButton");
    m_elements.presetPage = FindElement("TransferFunctionPresetMenu");
    m_elements.presetWindow = FindElement("PresetWindow");

    m_uniforms.bins = FindUniform(m_elements.histogram, kHistogramUniform, SB::Shader::SB_FLOAT_VEC4);
    m_uniforms.opacityColor = FindUniform(m_elements.histogram, kOpacityColorUniform, SB::Shader::SB_FLOAT_VEC4);
    m_uniforms.histogramColors = FindUniform(m_elements.histogram, kColorsUniform, SB::Shader::SB_FLOAT_VEC4);
    m_uniforms.anchorCount = FindUniform(m_elements.histogram, kAnchorCountUniform, SB::Shader::SB_INT);
    m_uniforms.anchors = FindUniform(m_elements.histogram, kAnchorsUniform, SB::Shader::SB_FLOAT_VEC2);
    m_uniforms.colorBarColors = FindUniform(m_elements.colorSlider, kColorsUniform, SB::Shader::SB_FLOAT_VEC4);
}

void TransferFunctionMenuState::Update(float seconds)
{
    (void)seconds;
    // Removal waits until here because the requests come from inside event handlers, where
    // unlinking an element could pull it from under the code that is still walking the tree.
    // Detach comes first so that the element gets no more input, then ownership moves from the
    // tree to m_removed.
    for (GUIElement* element : m_pendingRemoval) {
        element->Detach();
        if (m_guiRoot)
            if (std::unique_ptr<GUIElement> unlinked = m_guiRoot->RemoveChild(element))
                m_removed.push_back(std::move(unlinked));
    }
    m_pendingRemoval.clear();

    // Polls for the histogram that Init requested. The flag is cleared only once bins have
    // arrived, so the upload happens once.
    if (!m_histogramPending || !GetTransferFunction())
        return;
    std::vector<glm::vec4> bins = m_project->GetOctree()->GetHistogram();
    if (bins.empty())
        return;
    m_histogramPending = false;
    Upload(m_uniforms.bins, bins);
    RefreshTransferFunction(true);
}

void TransferFunctionMenuState::OnMenuButton()
{
    Leave();
}

// The templates are dropped before the pop. The state itself outlives the pop until the machine's
// next Update, and AddColorAnchorElement and AddPresetButton test for a missing template, so they
// add nothing in that time.
void TransferFunctionMenuState::Leave()
{
    m_anchorTemplate.reset();
    m_presetButtonTemplate.reset();
    GetMachine()->PopState();
}

// --- Dispatch ----------------------------------------------------------------

void TransferFunctionMenuState::EventReceiver_OnEvent(const GUIAction& action)
{
    const std::string& name = action.action;
    if (name == "transferFunction_exit") {
        // Exit goes one level back: from the colour or preset page to the main page, and from the
        // main page out of the menu. It is handled before the project check below, so the menu can
        // still be closed after its project is gone.
        if (!m_elements.mainPage || m_elements.mainPage->IsVisible()) {
            OnMenuButton();
        } else {
            ShowColorMenu(false, false);
            ShowPresetMenu(false);
        }
        return;
    }
    // The project may have been closed under an open editor: nothing else
    // may touch its transfer function.
    if (!GetTransferFunction())
        return;
    if (name == "dragHistogram")
        DragHistogram(action);
    else if (name == "dragColor")
        DragColor(action);
    else if (name == "openColorMenu")
        ShowColorMenu(true, false);
    else if (name == "openEditColorMenu")
        OpenEditColorMenu(action.argument);
    else if (name == "removeOpacityAnchor")
        ToggleRemoveMode();
    else if (name == "closeMenu") {
        ShowColorMenu(false, false);
        ShowPresetMenu(false);
    } else if (name == "openPresetMenu")
        ShowPresetMenu(true);
    else if (name == "slide_hue")
        SlideHue(action.value);
    else if (name == "addColor")
        AddColor();
    else if (name == "editColor")
        EditColor();
    else if (name == "removeColor")
        RemoveColor();
    else if (name == "colorSliderChange")
        MoveColorAnchor(action);
    else if (name == "savePreset")
        SavePreset(m_currentPreset);
    else if (name == "applyPreset")
        OnApplyPreset(action.argument);
    else if (name == "applyDefaultPreset")
        OnApplyDefaultPreset();
    else if (name == "clearPreset")
        OnClearPreset();
    else if (name == "previousPresetPage")
        PreviousPresetPage();
    else if (name == "nextPresetPage")
        NextPresetPage();
}

// --- Opacity anchors -----------------------------------------------------------

void TransferFunctionMenuState::DragHistogram(const GUIAction& action)
{
    GUIElement* histogram = m_elements.histogram;
    if (!histogram)
        return;
    const bool held = action.inProgress;
    const glm::vec2& centre = histogram->GetCentre();
    const glm::vec2& half = histogram->GetHalfSize();
    // Written as a negated test so that a NaN size is turned away along with zero, before the
    // divisions below.
    if (!(half.x > 0.0f && half.y > 0.0f))
        return; // not laid out yet
    // Maps the pointer from menu coordinates to 0..1 across the histogram. With centre.x 0.2 and
    // half.x 0.4 the element spans -0.2 to 0.6, and a value of 0.4 gives (0.4 - 0.2 + 0.4) / 0.8 =
    // 0.75. Points outside are clamped in EditOpacityAnchor.
    const glm::vec2 point((action.value - centre.x + half.x) / (2.0f * half.x),
                          (action.secondValue - centre.y + half.y) / (2.0f * half.y));
    EditOpacityAnchor(point, held);
    // The lock follows the button: set on each held event and cleared by the release. The
    // destructor clears it as well, for a drag that gets no release.
    m_transferFunction->m_locked = held;
    SetEnabled(m_elements.presetWindow, false);
}

// Handles one pointer event at a point where x is the position and y the opacity. Near an anchor
// it moves that anchor or, in remove mode, deletes it on release. Away from anchors, a fresh press
// adds one, and a drag already under way keeps moving the nearest.
void TransferFunctionMenuState::EditOpacityAnchor(glm::vec2 point, bool held)
{
    TransferFunction& function = *m_transferFunction;
    point = glm::clamp(point, glm::vec2(0.0f), glm::vec2(1.0f));

    const std::vector<TransferFunction::OpacityAnchor> anchors = function.GetOpacityAnchors();
    // With no anchors, nearest stays 1000 and index -1. Otherwise the closest wins: for point
    // (0.5, 0.5) and anchors (0.2, 0.1) and (0.6, 0.5) the distances are 0.5 and 0.1, so index
    // becomes 1. On a tie the earlier anchor is kept.
    double nearest = 1000.0;
    int index = -1;
    for (size_t i = 0; i < anchors.size(); ++i) {
        const double dx = static_cast<double>(anchors[i].first) - static_cast<double>(point.x);
        const double dy = static_cast<double>(anchors[i].second) - static_cast<double>(point.y);
        const double distance = std::sqrt(dx * dx + dy * dy);
        if (distance < nearest) {
            nearest = distance;
            index = static_cast<int>(i);
        }
    }

    if (nearest < kNearDistance) {
        if (!m_removeMode) {
            IsolateHistogram(held);
            function.SetOpacityAnchorPosition(index, point.x);
            function.SetOpacityAnchorValue(index, point.y);
            // Each step of the drag redraws locally, but only the release asks for a broadcast.
            RefreshTransferFunction(!held);
        } else if (held) {
            // In remove mode a held press changes nothing yet; the anchor goes on release, so the
            // user can still slide away from it first.
            RefreshTransferFunction(false);
        } else {
            function.RemoveOpacityAnchor(index);
            // Remove mode covers a single deletion and has to be chosen again for the next.
            m_removeMode = false;
            SetTransferElementVisible(m_elements.removeLabel, false);
            RefreshTransferFunction(true);
        }
    } else if (held) {
        // A quick drag can move farther than kNearDistance between two events. m_wasHeld tells
        // that case from a new press on an empty spot, which would otherwise drop extra anchors
        // along the way.
        if (m_wasHeld) {
            IsolateHistogram(true);
            function.SetOpacityAnchorPosition(index, point.x);
            function.SetOpacityAnchorValue(index, point.y);
        } else if (!m_removeMode) {
            // The argument order differs from the point's: value (y) first, then position (x).
            function.AddOpacityAnchor(point.y, point.x);
        }
    }
    m_wasHeld = held;
}

void TransferFunctionMenuState::ToggleRemoveMode()
{
    // Without anchors there is nothing to remove, so the mode is left as it is.
    if (m_transferFunction->GetOpacityAnchors().empty())
        return;
    m_removeMode = !m_removeMode;
    SetTransferElementVisible(m_elements.removeLabel, m_removeMode);
}

// --- Colour anchors ------------------------------------------------------------

GUIElement* TransferFunctionMenuState::Thumb(int index) const
{
    // A thumb's element name is its index in decimal. That index is also the one passed to the
    // transfer function's colour anchors, so thumbs and anchors must be added, removed and
    // renumbered together.
    return m_elements.colorSlider ? m_elements.colorSlider->FindElement(std::to_string(index)) : nullptr;
}

void TransferFunctionMenuState::AddColorAnchorElement(const glm::vec3& color, float position)
{
    auto* slider = dynamic_cast<MultiSlider*>(m_elements.colorSlider);
    if (!m_anchorTemplate || !slider)
        return;
    std::unique_ptr<GUIElement> clone = m_anchorTemplate->CloneTree();
    // The template's root may be the thumb itself or a tree that contains it. In the second case
    // the thumb is taken out and the rest of the clone is deleted at the end of this method.
    std::unique_ptr<GUIElement> thumb =
        clone->GetName() == "SliderAnchor" ? std::move(clone) : clone->RemoveElement("SliderAnchor");
    if (!thumb)
        return;
    const std::string name = std::to_string(m_colorAnchorCount);
    thumb->SetName(name);
    thumb->RemoveElement("SliderValue");
    if (auto* button = dynamic_cast<Button*>(thumb->FindElement("SliderButton"))) {
        button->SetAction("openEditColorMenu");
        // The button carries its index, which comes back through openEditColorMenu to say which
        // anchor to edit. RemoveColor must keep this argument in step with the name.
        button->SetArgument(name);
        SetColor(button->FindElement("SliderButtonBackground"), glm::vec4(color, 1.0f));
    }
    GUIElement* added = thumb.get();
    slider->AddAnchor(std::move(thumb), position);
    // The thumb joins a tree that may already be attached, so it is attached by itself, with the
    // main menu's mask. The raw pointer is needed because AddAnchor has taken ownership.
    if (SB::EventManager* events = MenuState::GetEventManager())
        added->Attach(events, MenuStateMachine::kMainMenuMask);
    ++m_colorAnchorCount;
}

void TransferFunctionMenuState::QueueThumb(GUIElement& thumb)
{
    m_pendingRemoval.push_back(&thumb);
    // It stays a child of the bar until the next Update, while a new thumb
    // may take its name: it must not answer that name any more.
    thumb.SetName(std::string());
}

void TransferFunctionMenuState::RebuildColorAnchors()
{
    auto* slider = dynamic_cast<MultiSlider*>(m_elements.colorSlider);
    // Runs from the highest index down, so that removing one anchor does not shift those still to
    // go: with three thumbs it removes 2, 1, 0. The count is back at 0 before the new thumbs are
    // named from it.
    for (int n = m_colorAnchorCount - 1; n >= 0; --n) {
        if (GUIElement* thumb = Thumb(n))
            QueueThumb(*thumb);
        if (slider)
            slider->RemoveAnchor(n);
        --m_colorAnchorCount;
    }
    // A colour anchor is a pair of position and colour, while AddColorAnchorElement takes the
    // colour first.
    for (const TransferFunction::ColorAnchor& anchor : m_transferFunction->GetColorAnchors())
        AddColorAnchorElement(anchor.second, anchor.first);
}

void TransferFunctionMenuState::AddColor()
{
    // Closing the page leaves m_pickedColor alone, since ShowColorMenu resets it only when
    // opening. That is why the colour can be read after this call, here and in EditColor.
    ShowColorMenu(false, false);
    // The transfer function stores the picked colour raised to kColorGamma; the thumb is painted
    // with the colour as it was picked.
    m_transferFunction->AddColorAnchor(Pow(m_pickedColor, kColorGamma));
    AddColorAnchorElement(m_pickedColor, 1.0f);
    RefreshTransferFunction(true);
}

void TransferFunctionMenuState::EditColor()
{
    ShowColorMenu(false, false);
    m_transferFunction->SetColorAnchorColor(m_editIndex, Pow(m_pickedColor, kColorGamma));
    if (GUIElement* thumb = Thumb(m_editIndex))
        SetColor(thumb->FindElement("SliderButtonBackground"), glm::vec4(m_pickedColor, 1.0f));
    RefreshTransferFunction(true);
}

void TransferFunctionMenuState::RemoveColor()
{
    ShowColorMenu(false, false);
    m_transferFunction->RemoveColorAnchor(m_editIndex);
    // A stale index (no such thumb) leaves the bar as it is.
    if (m_editIndex >= 0 && m_editIndex < m_colorAnchorCount) {
        if (GUIElement* thumb = Thumb(m_editIndex))
            QueueThumb(*thumb);
        if (auto* slider = dynamic_cast<MultiSlider*>(m_elements.colorSlider))
            slider->RemoveAnchor(m_editIndex);
        // Closes the gap in the numbering. With four thumbs and index 1 removed, i runs from 1 to
        // 2: thumb 2 becomes 1 and thumb 3 becomes 2, each with its button's argument, and the
        // count drops to 3. Going upwards keeps names unique, as each new name has just been given
        // up.
        for (int i = m_editIndex; i <= m_colorAnchorCount - 2; ++i) {
            GUIElement* next = Thumb(i + 1);
            if (!next)
                continue;
            next->SetName(std::to_string(i));
            if (auto* button = dynamic_cast<Button*>(next->FindElement("SliderButton")))
                button->SetArgument(std::to_string(i));
        }
        --m_colorAnchorCount;
    }
    RefreshTransferFunction(true);
}

void TransferFunctionMenuState::MoveColorAnchor(const GUIAction& action)
{
    // The surroundings are hidden while the thumb is held and come back with the event that ends
    // the drag. Unlike a histogram drag, each step here asks for a broadcast.
    IsolateHistogram(action.inProgress);
    m_transferFunction->SetColorAnchorPosition(IndexOf(action.argument), action.value);
    RefreshTransferFunction(true);
}

void TransferFunctionMenuState::OpenEditColorMenu(const std::string& argument)
{
    // Set before the page opens, because ShowColorMenu uses it to find the thumb whose colour it
    // previews. EditColor and RemoveColor use it later.
    m_editIndex = IndexOf(argument);
    ShowColorMenu(true, true);
}

// --- Colour page ---------------------------------------------------------------

glm::vec3 TransferFunctionMenuState::HueColor(float degrees)
{
    // Splits the circle into six sectors of 60 degrees. One channel is full, a second is f, which
    // rises and falls between 0 and 1, and the third stays 0. For 90 degrees the sector is 1 and f
    // is 1 - |1.5 - 1| = 0.5; green is full and red gets f, giving (0.5, 1, 0). For 330 degrees
    // the sector is 5 and f is again 0.5, giving (1, 0, 0.5).
    const float h = degrees;
    const int sector = h > 300.0f ? 5 : h > 240.0f ? 4 : h > 180.0f ? 3 : h > 120.0f ? 2 : h > 60.0f ? 1 : 0;
    const float f = 1.0f - std::fabs(std::fmod(h * (1.0f / 60.0f), 2.0f) - 1.0f);
    glm::vec3 colour(0.0f);
    colour[((sector + 1) / 2) % 3] = 1.0f;
    colour[((sector + 1) / 2 + (sector % 2) + 1) % 3] = f;
    return colour;
}

void TransferFunctionMenuState::SlideHue(float degrees)
{
    if (SB::Material* picker = MaterialOf(m_elements.colorPicker))
        picker->SetVec3(kPickerColorUniform, HueColor(degrees));
    // Where the cursor was last put: its centre follows in the next layout.
    if (auto* cursor = dynamic_cast<Draggable*>(m_elements.colorPickerCursor))
        PickColor(cursor->GetTargetPosition());
}

void TransferFunctionMenuState::DragColor(const GUIAction& action)
{
    GUIElement* picker = m_elements.colorPicker;
    if (!picker)
        return;
    const glm::vec2& centre = picker->GetCentre();
    const glm::vec2& half = picker->GetHalfSize();
    const glm::vec2 low = centre - half + kPickerInset;
    const glm::vec2 high = centre + half - kPickerInset;
    // std::clamp needs its upper bound not below its lower. In a picker smaller than twice the
    // inset they would cross: with centre 0, half size 1 and inset 3, low is 2 and high -2.
    // std::max then makes both 2.
    const glm::vec2 point(std::clamp(action.value, low.x, std::max(low.x, high.x)),
                          std::clamp(action.secondValue, low.y, std::max(low.y, high.y)));
    if (VirtualDisplay* display = MenuDisplay())
        display->HideCursor(action.cursor);
    if (auto* cursor = dynamic_cast<Draggable*>(m_elements.colorPickerCursor))
        cursor->SetTargetPosition(point);
    PickColor(point);
}

// Takes the colour from the menu's own framebuffer instead of computing it, so it yields what is
// drawn at that point. Without graphics or a laid-out root it returns and m_pickedColor keeps its
// value.
void TransferFunctionMenuState::PickColor(const glm::vec2& point)
{
    VirtualDisplay* display = MenuDisplay();
    SB::FBO* framebuffer = display && display->HasGraphics() ? display->GetFrameBuffer(0) : nullptr;
    if (!m_guiRoot || !framebuffer)
        return;
    const glm::vec2& rootHalf = m_guiRoot->GetHalfSize();
    if (rootHalf.x <= 0.0f || rootHalf.y <= 0.0f)
        return;
    // The root is centred on the origin, so -half to +half maps to 0..1 and then to pixels. A
    // point at x 0 gives 0.5, which is pixel 512 on a surface 1024 wide.
    const float a = (point.x + rootHalf.x) / (2.0f * rootHalf.x);
    const float b = (point.y + rootHalf.y) / (2.0f * rootHalf.y);
    const GUIViewport surface = display->GetSurface(0);
    const int x = static_cast<int>(static_cast<float>(surface.width) * a);
    const int y = static_cast<int>(static_cast<float>(surface.height) * b);
    framebuffer->Bind();
    m_pickedColor = SB::FrameOps::ReadPixelRGB(x, y);
    framebuffer->Unbind();
    SetColor(m_elements.colorPreview, glm::vec4(m_pickedColor, 1.0f));
}

void TransferFunctionMenuState::EnableMainPage(bool enabled)
{
    SetTransferElementVisible(m_elements.mainPage, enabled);
    SetChildrenEnabled(m_elements.mainPage, enabled);
    // The buttons inside the thumbs are switched one by one, by index. Otherwise they could still
    // open the edit page from under another page.
    for (int i = 0; i < m_colorAnchorCount; ++i)
        if (GUIElement* thumb = Thumb(i))
            SetEnabled(thumb->FindElement("SliderButton"), enabled);
}

void TransferFunctionMenuState::ShowColorMenu(bool open, bool edit)
{
    SetTransferElementVisible(m_elements.colorPage, open);
    SetChildrenEnabled(m_elements.colorMenuBackground, open);
    SetChildrenEnabled(m_elements.editSliderButtons, open);
    EnableMainPage(!open);
    // Closing stops here and leaves m_pickedColor and m_editIndex untouched, because AddColor,
    // EditColor and RemoveColor close the page first and use them afterwards.
    if (!open)
        return;

    // Each opening starts from pure red, with the hue slider at 0 and the cursor in the corner of
    // largest x and y, at the same inset that DragColor allows.
    m_pickedColor = glm::vec3(1.0f, 0.0f, 0.0f);
    if (SB::Material* picker = MaterialOf(m_elements.colorPicker))
        picker->SetVec3(kPickerColorUniform, m_pickedColor);
    if (auto* cursor = dynamic_cast<Draggable*>(m_elements.colorPickerCursor)) {
        if (GUIElement* picker = m_elements.colorPicker)
            cursor->SetTargetPosition(picker->GetCentre() + picker->GetHalfSize() - kPickerInset);
        cursor->SetEnabled(false);
    }
    if (auto* hue = dynamic_cast<Slider*>(m_elements.hueSlider))
        hue->SetValue(0.0f);
    SetColor(m_elements.colorPreview, glm::vec4(m_pickedColor, 1.0f));

    SetTransferElementVisible(m_elements.editColorPreview, edit);
    SetTransferElementVisible(m_elements.editColorLabels, edit);
    SetTransferElementVisible(m_elements.editSliderButtons, edit);
    // The children were enabled above for any opening. When a new colour is being added they are
    // disabled again here, together with hiding their parent.
    SetChildrenEnabled(m_elements.editSliderButtons, edit);
    SetTransferElementVisible(m_elements.addButton, !edit);
    SetEnabled(m_elements.addButton, !edit);
    if (edit) {
        GUIElement* thumb = Thumb(m_editIndex);
        GUIElement* face = thumb ? thumb->FindElement("SliderButtonBackground") : nullptr;
        if (face && m_elements.editColorPreview)
            m_elements.editColorPreview->GetRenderProxy().SetColor(face->GetRenderProxy().GetColor());
    }
}

// --- Layout and sharing --------------------------------------------------------

void TransferFunctionMenuState::IsolateHistogram(bool isolate)
{
    if (m_elements.background)
        m_elements.background->IsolateChild("body", isolate, kBackgroundColor);
    if (m_elements.body)
        m_elements.body->IsolateChild("TransferFunctionMenu", isolate, kTransparent);
    // Set again after the isolation whichever way it went, so both sub-pages end up hidden, and
    // the preset options are shown only while a preset is current.
    SetTransferElementVisible(m_elements.colorPage, false);
    SetTransferElementVisible(m_elements.presetPage, false);
    SetChildrenVisible(m_elements.presetOptions, !m_currentPreset.empty());
    if (m_elements.mainPage) {
        m_elements.mainPage->IsolateChild("TransferFunctionHistogram", isolate, kTransparent);
        // The isolation above names the histogram alone, so the colour bar copies its visibility
        // and the two are seen together.
        if (m_elements.histogram)
            SetTransferElementVisible(m_elements.colorSlider, m_elements.histogram->IsVisible());
    }
    SetTransferElementVisible(m_elements.removeLabel, m_removeMode);
    if (VirtualDisplay* display = MenuDisplay()) {
        // Views 1 and 2 are the toolbar and the tool menu of the menu display.
        display->SetViewVisible(1, !isolate);
        display->SetViewVisible(2, !isolate);
    }
}

// Call after each change to the anchors. It updates the world state's key frame, rebuilds the
// colour table and uploads it with the opacity anchors; `broadcast` only affects the sending at
// the end. The caller must have made sure that the transfer function still exists.
void TransferFunctionMenuState::RefreshTransferFunction(bool broadcast)
{
    TransferFunction& function = *m_transferFunction;
    Core* core = GetCore();

    if (core)
        core->GetKeyFrameManager()->UpdateWorldStateKeyFrame();

    // Sample k of the raster is the function at k / 255; the raster keeps
    // the highest position in its first row.
    Raster raster = function.GetRaster();
    const int samples = raster.Valid() && raster.GetData() ? std::min(raster.GetSize().y, kColorTableSize - 1) : 0;
    const bool coloured = !function.GetColorAnchors().empty();
    const uint8_t* lastRow = samples > 0 ? raster.GetScanLinePtr(samples - 1, 0) : nullptr;
    // The distance between two rows is measured from their pointers, so padding and either storage
    // direction work. The walk starts at the last row used: with 256 samples, k = 0 reads row 255
    // and k = 255 reads row 0. A single row needs no step.
    const ptrdiff_t rowStep = samples > 1 ? raster.GetScanLinePtr(samples - 2, 0) - lastRow : 0;
    for (int k = 0; k < kColorTableSize - 1; ++k) {
        glm::vec4 entry(0.0f);
        if (k < samples) {
            const uint8_t* texel = lastRow + rowStep * k;
            entry = glm::vec4(texel[0], texel[1], texel[2], texel[3]) * (1.0f / 255.0f);
        }
        // Without colour anchors the curve is drawn white and keeps the raster's alpha. Entries
        // beyond the samples have alpha 0.
        if (!coloured)
            entry = glm::vec4(1.0f, 1.0f, 1.0f, entry.a);
        m_colorTable[static_cast<size_t>(k)] = entry;
    }
    m_colorTable[kColorTableSize - 1] = m_colorTable[kColorTableSize - 2];

    const std::vector<TransferFunction::OpacityAnchor> opacity = function.GetOpacityAnchors();
    m_opacityPoints.clear();
    for (const TransferFunction::OpacityAnchor& anchor : opacity)
        m_opacityPoints.emplace_back(anchor.first, anchor.second);

    Upload(m_uniforms.histogramColors, m_colorTable);
    // The count is sent even when it is 0. The anchor upload after it skips an empty list and
    // leaves the old values in the shader, so the count alone says that there are none.
    Upload(m_uniforms.anchorCount, static_cast<int>(m_opacityPoints.size()));
    Upload(m_uniforms.anchors, m_opacityPoints);
    Upload(m_uniforms.colorBarColors, m_colorTable);

    IMultiplayerClient* client = core ? core->GetMultiplayerClient() : nullptr;
    if (!client)
        return;
    const int narration = core->GetNarrationPlayerState();
    const bool playing = narration == NarrationPlayer::kPlaying || narration == NarrationPlayer::kPaused;
    const bool connected = client->GetState() == 2;
    // An edit is sent when the caller asks for it, the client is in state 2 and no narration is
    // playing or paused. While a narration is being recorded it is sent regardless, so the steps
    // of a histogram drag, which pass false, go out too.
    if ((broadcast && connected && !playing) || narration == NarrationPlayer::kRecording) {
        client->UpdateTransferFunctionColors(function.GetColorAnchors());
        client->UpdateTransferFunctionOpacity(opacity);
    }
}

// --- Presets -------------------------------------------------------------------

void TransferFunctionMenuState::LoadPresets()
{
    // The shipped presets are copied only when the user has no file yet, so presets saved earlier
    // are not overwritten.
    if (!SB::FileSystem::IsFile(kPresetsFile, kUserPresets))
        SB::FileSystem::Copy(kDefaultPresetsFile, SB::Location::Resources, kPresetsFile, kUserPresets);
    m_presets = TransferFunctionPresets::ReadFile(kPresetsFile, kUserPresets);
}

void TransferFunctionMenuState::ShowPresetPage(int page)
{
    GUIElement* window = m_elements.presetWindow;
    if (!window)
        return;
    // The old buttons are only queued and remain children of the window until the next Update,
    // beside the new ones added below.
    window->ForEachChild([this](GUIElement* child) { m_pendingRemoval.push_back(child); });
    const std::vector<std::string> names = m_presets.GetNames();
    // With 5 presets a page and 7 names, page 1 would run from 5 to min(7, 10) = 7 and show
    // entries 5 and 6. A page past the end shows nothing, as first is then not below last.
    const size_t first = static_cast<size_t>(page) * kPresetsPerPage;
    const size_t last = std::min(names.size(), first + kPresetsPerPage);
    float top = 0.0f;
    for (size_t i = first; i < last; ++i, top += kPresetPitch)
        AddPresetButton(names[i], top);
    if (SB::EventManager* events = MenuState::GetEventManager())
        window->Attach(events, MenuStateMachine::kMainMenuMask);
}

void TransferFunctionMenuState::AddPresetButton(const std::string& name, float top)
{
    if (!m_presetButtonTemplate || !m_elements.presetWindow)
        return;
    std::unique_ptr<GUIElement> clone = m_presetButtonTemplate->CloneTree();
    std::unique_ptr<GUIElement> button = clone->GetName() == "Button" ? std::move(clone) : clone->RemoveElement("Button");
    if (!button)
        return;
    button->AddLayoutAnchor(kAnchorTop, kUnitAbs, top);
    // The preset's name serves as element name, action argument and label. The argument is what
    // OnApplyPreset receives and looks up.
    button->SetName(name);
    if (auto* pressable = dynamic_cast<Button*>(button.get())) {
        pressable->SetAction("applyPreset");
        pressable->SetArgument(name);
    }
    if (auto* label = dynamic_cast<Label*>(button->FindElement("ButtonLabel")))
        label->m_text = name;
    GUIElement* added = button.get();
    m_elements.presetWindow->AddChild(std::move(button));
    if (SB::EventManager* events = MenuState::GetEventManager())
        added->Attach(events, MenuStateMachine::kMainMenuMask);
}

void TransferFunctionMenuState::ShowPresetMenu(bool open)
{
    SetChildrenEnabled(m_elements.presetWindow, open);
    SetTransferElementVisible(m_elements.presetPage, open);
    EnableMainPage(!open);
    if (!open)
        SetChildrenVisible(m_elements.presetOptions, !m_currentPreset.empty());
}

void TransferFunctionMenuState::ShowPresetOptions(bool shown)
{
    SetTransferElementVisible(m_elements.presetOptions, shown);
    SetChildrenEnabled(m_elements.presetOptions, shown);
}

// Replaces both anchor lists of the transfer function but touches neither thumbs nor shaders;
// callers follow with RebuildColorAnchors and RefreshTransferFunction. The defaults are read
// afresh from the resources, so the user's table stays as it is.
void TransferFunctionMenuState::ApplyPreset(const std::string& name, bool fromDefaults)
{
    const TransferFunctionPresets::Preset preset =
        fromDefaults ? TransferFunctionPresets::ReadFile(kDefaultPresetsFile, SB::Location::Resources).Get(name)
                     : m_presets.Get(name);
    m_transferFunction->SetAnchors(preset.colors, preset.opacity);
}

void TransferFunctionMenuState::OnApplyPreset(const std::string& name)
{
    ApplyPreset(name, false);
    // Set before ShowPresetMenu closes the page, which shows or hides the preset options' children
    // by whether a preset is current.
    m_currentPreset = name;
    RebuildColorAnchors();
    RefreshTransferFunction(true);
    ShowPresetMenu(false);
    ShowPresetOptions(true);
}

void TransferFunctionMenuState::OnApplyDefaultPreset()
{
    // Puts the shipped values of the current preset back into the transfer function. The user's
    // saved version changes only if savePreset follows.
    ApplyPreset(m_currentPreset, true);
    RebuildColorAnchors();
    RefreshTransferFunction(true);
}

void TransferFunctionMenuState::OnClearPreset()
{
    // Cleared first, so the refresh and the options below already see no current preset. With both
    // anchor lists empty, the colour table takes its white form.
    m_currentPreset.clear();
    m_transferFunction->SetAnchors({}, {});
    RebuildColorAnchors();
    RefreshTransferFunction(true);
    ShowPresetOptions(false);
}

void TransferFunctionMenuState::SavePreset(const std::string& name)
{
    // Stores the present anchors under the name, replacing the table's entry before the whole
    // table is written to the user's file.
    m_presets.Set(name, {m_transferFunction->GetColorAnchors(), m_transferFunction->GetOpacityAnchors()});
    // Logged by the save; the table keeps the preset for this session.
    m_presets.Save(SB::FileSystem::GetAbsolutePath(kPresetsFile, kUserPresets));
}

void TransferFunctionMenuState::PreviousPresetPage()
{
    if (m_presetPage < 1)
        return;
    --m_presetPage;
    ShowPresetPage(m_presetPage);
}

void TransferFunctionMenuState::NextPresetPage()
{
    const int count = static_cast<int>(m_presets.GetCount());
    // (count - 1) / kPresetsPerPage is the index of the last page. With 5 a page, 10 presets give
    // 9 / 5 = 1 and 11 give 2, so a full last page is not followed by an empty one.
    if (m_presetPage >= (count - 1) / kPresetsPerPage)
        return;
    ++m_presetPage;
    ShowPresetPage(m_presetPage);
}
