/*
 * Loads label texts, colours and offsets from an XML resource and draws labels beside the buttons
 * of tracked controllers. Loading fills maps keyed by joined names, and drawing rebuilds the same
 * keys from the tool, the button suffix, the state, the headset and the hand. DrawButtonLabels
 * chooses the suffixes, DrawLabel places and renders each one, and ResolveLabel decides whether
 * there is a label at all. Load has to run first, since a missing key gives an empty text and so
 * no label.
 */
#include "tools/ControllerConstants.h"

#include "tools/ControllerModel.h"
#include "tools/Tool.h"
#include "tools/components/RadialMenuComponent.h"

#include "app/core/Core.h"
#include "app/vrscene/ScreenSaver.h"
#include "app/vrscene/VRSelector.h"
#include "render/GeometryRenderer.h"
#include "render/LabelTextureFactory.h"
#include "render/TextEngine.h"
#include "vr/VRDevice.h"
#include "foundation/ConfigManager.h"
#include "foundation/FileSystem.h"
#include "foundation/Log.h"
#include "foundation/ParameterReader.h"
#include "foundation/VRWorldTransform.h"

#include <pugixml.hpp>

#include <iterator>

namespace {

// The density label textures are rendered at (LabelTextureFactory).
constexpr int kLabelDPI = 72;

bool IsRadialSuffix(const std::string& suffix)
{
    for (const char* radial : ControllerConstants::kRadialSuffixes)
        if (suffix == radial)
            return true;
    return false;
}

// Starts from zero, so a component that the reader does not set stays zero.
glm::vec4 ReadVec4(const pugi::xml_node& element)
{
    glm::vec4 value(0.0f);
    SB::ParameterReader(element.attribute("value").as_string()).GetVec4(value);
    return value;
}

// A missing key gives an empty string or a zero vector and, unlike the subscript operator, adds no
// entry, so the const getters can use it.
template <typename Map>
typename Map::mapped_type Lookup(const Map& map, const std::string& key)
{
    const auto found = map.find(key);
    return found == map.end() ? typename Map::mapped_type{} : found->second;
}

} // namespace

ControllerConstants::ControllerConstants() : m_styleId(TextEngine::GetInstance().GetStyleId(kStyleName)) {}

// Colours are read before the strings because measuring a text needs the font colour. A section
// absent from the document yields an empty range, and its loop does nothing.
void ControllerConstants::Load()
{
    SB::FileHandle file = SB::FileSystem::OpenFile(kFileName, SB::IFile::FILE_READ, SB::Location::Resources);
    if (!file.Valid()) {
        Print(LOG_ERROR, "Missing file: %s", kFileName);
        return;
    }
    const std::string text = file.ReadAsString();
    pugi::xml_document document;
    document.load_buffer(text.data(), text.size());
    const pugi::xml_node root = document.child("constants");

    for (const pugi::xml_node& vec : root.child("colors").children("vec4"))
        m_vectors[vec.attribute("name").as_string()] = ReadVec4(vec);
    for (const char* group : {"device", "component"}) {
        for (const pugi::xml_node& parent : root.child("offsets").children(group)) {
            const std::string prefix = parent.attribute("name").as_string();
            // The two names are joined without a separator, so together they must spell the keys
            // that ResolveLabel builds, such as "oculus_r_grip_offset".
            for (const pugi::xml_node& vec : parent.children("vec4"))
                m_vectors[prefix + vec.attribute("name").as_string()] = ReadVec4(vec);
        }
    }

    TextEngine& engine = TextEngine::GetInstance();
    const glm::ivec4 fontColour(GetVector("font_color"));
    for (const pugi::xml_node& tool : root.child("strings").children("tool")) {
        const std::string toolName = tool.attribute("name").as_string();
        for (const pugi::xml_node& entry : tool.children("string")) {
            std::string state = entry.attribute("state").as_string();
            if (state.empty())
                state = "0";
            // ResolveLabel looks texts up as tool name, suffix, "_str" and state. For a tool named
            // "Foo", an entry "_grip_str" without a state is stored as "Foo_grip_str0".
            const std::string key = toolName + entry.attribute("name").as_string() + state;
            const std::string value = entry.attribute("value").as_string();
            m_strings[key] = value;
            // Without fonts there is nothing to measure (nor to draw).
            m_textSizes[key] =
                engine.IsInitialised() ? engine.GetTextSize(value, fontColour, m_styleId) : glm::ivec2(0);
        }
    }
}

glm::vec4 ControllerConstants::GetVector(const std::string& key) const
{
    return Lookup(m_vectors, key);
}

glm::ivec2 ControllerConstants::GetTextSize(const std::string& key) const
{
    return Lookup(m_textSizes, key);
}

std::string ControllerConstants::GetString(const std::string& key) const
{
    return Lookup(m_strings, key);
}

// Returns nothing when no label should show: without a headset, for a hidden teleport label or for
// an empty text. Otherwise it gives the text, its size and the keys of its two offsets.
std::optional<ControllerConstants::Label> ControllerConstants::ResolveLabel(const VRController& controller, Tool& tool,
                                                                            const std::string& suffix, int state)
{
    Core* core = tool.m_core;
    // Labels belong to a head set's controllers: none without one.
    const std::shared_ptr<VRBackend> vr = core && core->GetVRSelector() ? core->GetVRSelector()->GetVR() : nullptr;
    if (!vr || !core->ShouldUseVirtualDisplay())
        return std::nullopt;

    const bool right = controller.GetIsRight();
    const std::string key = tool.m_name + suffix + "_str" + std::to_string(state);
    Label label;
    label.text = GetString(key);
    std::string prefix;
    switch (vr->GetHeadsetVendor()) {
    case VRBackend::Oculus: prefix = "oculus"; break;
    case VRBackend::WindowsMixedReality:
        prefix = IsReverbController(vr->GetControllerModel(right)) ? "reverb" : "win";
        break;
    default: prefix = "vive"; break;
    }
    const bool radial = IsRadialSuffix(suffix);
    if (radial) {
        prefix = "radialMenu";
        const RadialMenuComponent* menu = tool.GetComponent<RadialMenuComponent>();
        // Replaces the text looked up above, so the state has no effect on radial labels. A tool
        // without a radial menu gets an empty text and no label.
        label.text = menu ? menu->GetLabel(ParseDirectionSuffix(suffix)) : std::string();
    }
    // Tested after the radial text is set, so that a teleport entry in the radial menu is hidden
    // as well.
    if (label.text.find("Teleport") != std::string::npos) {
        const ScreenSaver* screenSaver = core->GetScreenSaver();
        if ((screenSaver && screenSaver->GetIsExhibitMode()) || ConfigManager::GetBoolVariable("demoMode") ||
            !ConfigManager::GetBoolVariable("enableTeleport"))
            return std::nullopt;
    }
    if (label.text.empty())
        return std::nullopt;

    // Vive and radial offsets are shared by both hands, the others are kept per hand: "_grip"
    // gives "vive_grip_offset" on either controller, but "win_l_grip_offset" on a left Windows
    // one.
    const std::string stem = prefix == "vive" || radial ? prefix + suffix : prefix + (right ? "_r" : "_l") + suffix;
    label.offsetKey = stem + "_offset";
    label.refOffsetKey = stem + "_ref_offset";
    if (radial) {
        // A radial label's text comes from the tool, so it is measured now,
        // at the 72 DPI the label textures are rendered at (whatever DPI
        // the menus left the engine at).
        TextEngine& engine = TextEngine::GetInstance();
        if (engine.IsInitialised()) {
            // The engine is shared, so its DPI is saved here and put back after measuring.
            const glm::ivec2 dpi = engine.GetDPI();
            engine.SetDPI(kLabelDPI, kLabelDPI);
            label.size = engine.GetTextSize(label.text, glm::ivec4(GetVector("font_color")), m_styleId);
            engine.SetDPI(dpi.x, dpi.y);
        }
    } else {
        // Fixed texts were measured once, in Load.
        label.size = GetTextSize(key);
    }
    return label;
}

void ControllerConstants::DrawLabel(const ControllerPtr& controller, Tool* tool, const std::string& suffix,
                                    bool drawLeader, int state)
{
    if (!controller || !tool)
        return;
    const std::optional<Label> label = ResolveLabel(*controller, *tool, suffix, state);
    Core* core = tool->m_core;
    // The label is tested first: a tool without a core never gets one, so the core is not
    // dereferenced when null.
    if (!label || !core->GetLabelTextureFactory() || !TextEngine::GetInstance().IsInitialised())
        return;
    const SB::VRWorldTransform* world = core->GetVRWorldTransform();
    GeometryRenderer* renderer = core->GetGeometryRenderer();
    const glm::mat4& orientation = controller->GetOrientation();
    const glm::vec3 position = controller->GetTrackedPosition();
    // The offset is turned with the controller and added to its tracked position before the
    // conversion to world space, so a label follows the hand's rotation.
    const auto toWorld = [&](const std::string& key) {
        return world->ToWorldPoint(position + glm::vec3(orientation * GetVector(key)));
    };

    const glm::vec3 anchor = toWorld(label->offsetKey);
    auto texture = core->GetLabelTextureFactory()->GetTexture(label->text, GetVector("font_color"),
                                                              GetVector("bg_color"), m_styleId, label->size, true);
    renderer->AddVertex(anchor, 0.00065f, glm::ivec4(255, 0, 0, 255));
    // The halves are integer divisions: a label of 101 by 20 passes 101, 20, 50, 10.
    renderer->SetBillboardTexture(texture, glm::ivec4(label->size, label->size / 2));
    // Committed before the leader's vertices are added, which go through the same AddVertex.
    renderer->CommitBillboards();
    if (drawLeader) {
        const glm::ivec4 leader(255, 255, 255, 10);
        renderer->AddVertex(anchor, 0.0005f, leader);
        renderer->AddVertex(toWorld(label->refOffsetKey), 0.0005f, leader);
        renderer->CommitLineStrip();
    }
}

// Draws nothing when the setting is off or while key frames are being captured.
void ControllerConstants::DrawButtonLabels(const ControllerPtr& controller, Tool* tool)
{
    if (!controller || !tool || !tool->m_core)
        return;
    Core* core = tool->m_core;
    if (!ConfigManager::GetBoolVariable("showButtonLabels") || !core->GetKeyFrameManager() ||
        core->GetKeyFrameManager()->GetIsCapturing())
        return;
    const VirtualDisplay* display = core->GetVirtualDisplay();
    // While the view for this hand is visible, the radial labels take the place of the button
    // labels.
    if (display && display->IsViewVisible(controller->GetIsRight() ? 5 : 4)) {
        for (const char* suffix : kRadialSuffixes)
            DrawLabel(controller, tool, suffix, true, 0);
        return;
    }
    DrawLabel(controller, tool, "_menu", true, 0);
    DrawLabel(controller, tool, "_grip", true, 0);
    // Trigger and dial follow the tool's label variant: variant 1 looks up "_trigger_str1" after
    // the tool's name. A variant without a text draws nothing.
    DrawLabel(controller, tool, "_trigger", true, tool->m_labelVariant);
    DrawLabel(controller, tool, "_dial", true, tool->m_labelVariant);
}
