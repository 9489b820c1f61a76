/*
 * Builds GUI element trees from XML layouts. LoadDOC reads a file from the GUI folder and
 * LoadFromText parses it, after which CreateElement turns the body node and, by recursion, its
 * nested element nodes into widgets with proxy, anchors, actor and actions. Colour variables and
 * actor prototypes are shared state of the single loader: the folder must be set and the actors
 * registered before a layout that names them is loaded. An unknown class, actor or colour does not
 * stop a load; the element falls back to a default.
 */
#include "gui/GUILoader.h"

#include "gui/Button.h"
#include "gui/CheckBox.h"
#include "gui/DoubleSlider.h"
#include "gui/Draggable.h"
#include "gui/GUIElement.h"
#include "gui/GUIRendering.h"
#include "gui/Histogram.h"
#include "gui/Label.h"
#include "gui/MultiSlider.h"
#include "gui/RadioButton.h"
#include "gui/ScrollWindow.h"
#include "gui/Slider.h"
#include "gui/Timeline.h"

#include "render/Material.h"
#include "render/TextEngine.h"
#include "render/TextureManager.h"

#include "foundation/FileSystem.h"
#include "foundation/Log.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

// Appended directly to the folder, as layout names are, so a folder passed to SetGUIFolder has to
// end with its separator.
constexpr const char* kColorFile = "_ColorVariables.xml";
constexpr float kDefaultSeconds = 10.0f;
// The alignment a label gets when "align0" names no alignment: RIGHT and BOTTOM.
constexpr int kDefaultAlignment = Label::kRight | Label::kBottom;

// The element classes this library builds; any other value is a container.
enum class ElementClass {
    // Also the result for a missing or unknown class; such an element gets no proxy and serves to
    // place its children.
    Container,
    Static,
    Label,
    Timeline,
    Button,
    CheckBox,
    Slider,
    ScrubbingSlider,
    DoubleSlider,
    DoubleScrubbingSlider,
    MultiSlider,
    MultiScrubbingSlider,
    ScrollWindow,
    Draggable,
    DraggableWindow,
    Histogram,
    RadioButton,
};

// The match is exact and case-sensitive, so "button" yields a Container, not a Button.
ElementClass ClassOf(const std::string& name)
{
    static const std::pair<const char*, ElementClass> kClasses[] = {
        {"Static", ElementClass::Static},
        {"Label", ElementClass::Label},
        {"Timeline", ElementClass::Timeline},
        {"Button", ElementClass::Button},
        {"CheckBox", ElementClass::CheckBox},
        {"Slider", ElementClass::Slider},
        {"ScrubbingSlider", ElementClass::ScrubbingSlider},
        {"DoubleSlider", ElementClass::DoubleSlider},
        {"DoubleScrubbingSlider", ElementClass::DoubleScrubbingSlider},
        {"MultiSlider", ElementClass::MultiSlider},
        {"MultiScrubbingSlider", ElementClass::MultiScrubbingSlider},
        {"ScrollWindow", ElementClass::ScrollWindow},
        {"Draggable", ElementClass::Draggable},
        {"DraggableWindow", ElementClass::DraggableWindow},
        {"Histogram", ElementClass::Histogram},
        {"RadioButton", ElementClass::RadioButton},
    };
    for (const auto& [className, elementClass] : kClasses) {
        if (name == className)
            return elementClass;
    }
    return ElementClass::Container;
}

// A slider of the single or multi family with its range, wheel step, action
// and argument from the node.
template <class SliderClass>
std::unique_ptr<GUIElement> MakeSlider(const pugi::xml_node& node)
{
    auto slider = std::make_unique<SliderClass>();
    // Without min and max the range is 0 to 0.
    slider->SetRange(node.attribute("min").as_float(0.0f), node.attribute("max").as_float(0.0f));
    slider->SetIncrement(node.attribute("increment").as_float(-1.0f));
    // Action and argument are set here because CreateElement later sets them only on what it can
    // cast to Button or CheckBox.
    slider->SetAction(node.attribute("action").as_string());
    slider->SetArgument(node.attribute("argument").as_string());
    return slider;
}

template <class SliderClass>
std::unique_ptr<GUIElement> MakeDoubleSlider(const pugi::xml_node& node)
{
    // Separate from MakeSlider because this family takes four step values in place of one.
    auto slider = std::make_unique<SliderClass>();
    slider->SetRange(node.attribute("min").as_float(0.0f), node.attribute("max").as_float(0.0f));
    slider->SetMinIncrement(node.attribute("minIncrement").as_float(-1.0f));
    slider->SetMinDecrement(node.attribute("minDecrement").as_float(-1.0f));
    slider->SetMaxIncrement(node.attribute("maxIncrement").as_float(-1.0f));
    slider->SetMaxDecrement(node.attribute("maxDecrement").as_float(-1.0f));
    slider->SetAction(node.attribute("action").as_string());
    slider->SetArgument(node.attribute("argument").as_string());
    return slider;
}

// The widget of one of the classes the caller does not build itself, with
// the attributes it reads; null for classes without a widget.
std::unique_ptr<GUIElement> MakeWidget(ElementClass elementClass, const pugi::xml_node& node)
{
    // Label, Timeline, Button and CheckBox never arrive here, since CreateElement makes them
    // itself. Static and Container end in the null default, which the caller replaces with a plain
    // GUIElement.
    switch (elementClass) {
    case ElementClass::Slider: return MakeSlider<Slider>(node);
    case ElementClass::ScrubbingSlider: return MakeSlider<ScrubbingSlider>(node);
    case ElementClass::MultiSlider: return MakeSlider<MultiSlider>(node);
    case ElementClass::MultiScrubbingSlider: return MakeSlider<MultiScrubbingSlider>(node);
    case ElementClass::DoubleSlider: return MakeDoubleSlider<DoubleSlider>(node);
    case ElementClass::DoubleScrubbingSlider: return MakeDoubleSlider<DoubleScrubbingSlider>(node);
    case ElementClass::ScrollWindow: {
        auto window = std::make_unique<ScrollWindow>();
        window->SetInternalLength(node.attribute("internalLengthPt").as_float(0.0f));
        // Only the exact word "horizontal" selects that direction; a missing or different value
        // means vertical.
        const bool horizontal = std::strcmp(node.attribute("direction").as_string(), "horizontal") == 0;
        window->SetDirection(horizontal ? ScrollWindow::Direction::Horizontal : ScrollWindow::Direction::Vertical);
        return window;
    }
    case ElementClass::Draggable: {
        // A handle's action carries no argument.
        auto draggable = std::make_unique<Draggable>();
        draggable->SetAction(node.attribute("action").as_string());
        return draggable;
    }
    case ElementClass::DraggableWindow: {
        auto window = std::make_unique<DraggableWindow>();
        window->SetAction(node.attribute("action").as_string());
        window->SetArgument(node.attribute("argument").as_string());
        window->SetSendsPress(node.attribute("sendPress").as_bool(false));
        return window;
    }
    case ElementClass::Histogram: return std::make_unique<Histogram>();
    case ElementClass::RadioButton:
        return std::make_unique<RadioButton>(node.attribute("action").as_string(), node.attribute("name").as_string());
    default: return nullptr;
    }
}

// The parts are views into the caller's text, which must outlive them. Empty parts are kept, so
// "1,,2" gives three and empty text gives one; callers rely on the count to reject malformed
// values.
std::vector<std::string_view> SplitAtCommas(std::string_view text)
{
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        parts.push_back(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (comma == std::string_view::npos)
            return parts;
        start = comma + 1;
    }
}

// Each component as a decimal integer prefix (leading white space skipped,
// as atoi reads it), reduced to its low eight bits.
std::vector<int> ReadBytes(const std::string& text)
{
    std::vector<int> values;
    for (std::string_view part : SplitAtCommas(text)) {
        // strtol needs a terminated string, and a view into the middle of the text has no
        // terminator at its comma.
        const std::string component(part);
        const long value = std::strtol(component.c_str(), nullptr, 10);
        // The conversion to unsigned makes negative values wrap in a defined way: 300 becomes 44,
        // -1 becomes 255, and a part without digits becomes 0.
        values.push_back(static_cast<int>(static_cast<unsigned long>(value) & 0xFFu));
    }
    return values;
}

// A flag attribute: true when its value begins with 1, t, T, y or Y.
bool IsTrueText(const char* text)
{
    // strchr also finds the terminating zero, so without the second test an empty value would
    // count as true. "true" and "yes" pass, "on" does not.
    return std::strchr("1tTyY", text[0]) != nullptr && text[0] != '\0';
}

int AlignmentOf(const char* word)
{
    static const std::pair<const char*, int> kWords[] = {{"TOP", Label::kTop},       {"BOTTOM", Label::kBottom},
                                                         {"VCENTER", Label::kVCenter}, {"LEFT", Label::kLeft},
                                                         {"RIGHT", Label::kRight},   {"HCENTER", Label::kHCenter}};
    for (const auto& [name, flag] : kWords) {
        if (std::strcmp(word, name) == 0)
            return flag;
    }
    // Zero is no flag, which lets CreateElement tell an unknown word from a real alignment.
    return 0;
}

// The attribute's name carries type and unit, its value the number: left.pt="12" becomes a left
// anchor of 12 points.
LayoutAnchor AnchorOf(const pugi::xml_attribute& attribute)
{
    static const std::pair<std::string_view, int> kPrefixes[] = {
        {"left.", kAnchorLeft},     {"cleft.", kAnchorCLeft},     {"right.", kAnchorRight},
        {"cright.", kAnchorCRight}, {"top.", kAnchorTop},         {"ctop.", kAnchorCTop},
        {"bottom.", kAnchorBottom}, {"cbottom.", kAnchorCBottom}, {"height.", kAnchorHeight},
        {"width.", kAnchorWidth},   {"constAspect.", kAnchorConstAspect}};
    const std::string_view name = attribute.name();
    LayoutAnchor anchor;
    anchor.value = attribute.as_float(0.0f);
    // No prefix is the beginning of another, so the order of the table does not matter. A name
    // that matches none keeps kAnchorNone, which LayOut ignores, though it still takes a place in
    // the list of anchors.
    for (const auto& [prefix, type] : kPrefixes) {
        if (name.substr(0, prefix.size()) != prefix)
            continue;
        anchor.type = type;
        const std::string_view unit = name.substr(prefix.size());
        // Any other unit text, or none after the dot, counts as layout units.
        anchor.unit = unit == "rel" ? kUnitRel : unit == "pt" ? kUnitPt : kUnitAbs;
        break;
    }
    return anchor;
}

// A duration in whole milliseconds from seconds, within the range of an int.
int MillisecondsOf(float seconds)
{
    // Computed in double and clamped below, because converting an out-of-range value to int is
    // undefined. 2.5 seconds give 2500, while 1e7 seconds would be 1e10 and give INT_MAX.
    const double milliseconds = static_cast<double>(seconds) * 1000.0;
    // NaN fails both range comparisons, so it has to be caught before the cast.
    if (std::isnan(milliseconds))
        return 0;
    if (milliseconds >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (milliseconds <= static_cast<double>(INT_MIN))
        return INT_MIN;
    return static_cast<int>(milliseconds);
}

// One colour-file value: exactly four numbers, each trimmed and read as a
// float. False when the text is anything else.
bool ParseColorValue(const std::string& text, glm::vec4& colour)
{
    // "255, 127.5, 0, 255" becomes 1, 0.5, 0, 1. When the result is false, the first components
    // may already be written, so the caller must not use the colour.
    constexpr float kInverse255 = 1.0f / 255.0f;
    const std::vector<std::string_view> parts = SplitAtCommas(text);
    if (parts.size() != 4)
        return false;
    for (int i = 0; i < 4; ++i) {
        std::string component(parts[static_cast<size_t>(i)]);
        // strtof skips leading white space but stops before trailing space, which the end check
        // would then reject. A blank part has nothing to trim and fails here.
        const size_t first = component.find_first_not_of(" \t\r\n");
        const size_t last = component.find_last_not_of(" \t\r\n");
        if (first == std::string::npos)
            return false;
        component = component.substr(first, last - first + 1);
        char* end = nullptr;
        // strtof sets errno on a range error but does not clear it on success, so a value left by
        // an earlier call would be mistaken for one.
        errno = 0;
        const float value = std::strtof(component.c_str(), &end);
        // The whole part must be a number: "12px" fails the end check, "1e99" sets ERANGE, and
        // "inf" and "nan" parse but are not finite.
        if (end != component.c_str() + component.size() || errno == ERANGE || !std::isfinite(value))
            return false;
        colour[i] = value * kInverse255;
    }
    return true;
}

} // namespace

GUILoader& GUILoader::GetInstance()
{
    // Constructed at the first call and shared by all later ones.
    static GUILoader loader;
    return loader;
}

GUILoader::~GUILoader() = default;

void GUILoader::SetGUIFolder(const std::string& folder)
{
    m_guiFolder = folder;
    LoadColorVariables();
}

void GUILoader::LoadColorVariables()
{
    m_colors.clear();
    const std::string path = m_guiFolder + kColorFile;
    SB::FileHandle file = SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ, SB::Location::Resources);
    if (!file.Valid())
        return;
    const std::string text = file.ReadAsString();
    pugi::xml_document document;
    document.load_buffer(text.data(), text.size());

    // pugixml drops the declaration and comments by default, so the document's first child is the
    // root element. Null nodes return null children, so an empty document makes the loop run zero
    // times.
    const pugi::xml_node first = document.first_child().first_child();
    for (pugi::xml_node node = first; node; node = node.next_sibling("color")) {
        const std::string name = node.attribute("name").as_string();
        const std::string value = node.attribute("value").as_string();
        glm::vec4 colour(0.0f);
        if (!ParseColorValue(value, colour)) {
            VXLOG_ERROR("Color variable %s in %s has the value \"%s\"; four numbers 0 to 255 were expected. It is "
                        "skipped.",
                        name.c_str(), path.c_str(), value.c_str());
            continue;
        }
        // The value is kept in two forms: floats for GetColorVariable and the text for
        // CreateElement, which reads it with ReadBytes. A fraction survives only in the first:
        // "127.5" is 0.5 here but 127 / 255 in a layout. A repeated name takes the later value.
        m_colors[name] = colour;
        m_colorTexts[name] = value;
    }
}

glm::vec4 GUILoader::GetColorVariable(const std::string& name) const
{
    const auto found = m_colors.find(name);
    if (found == m_colors.end()) {
        VXLOG_ERROR("Unknown color variable %s requested.", name.c_str());
        // All components are zero, alpha included, so a caller that cannot tell failure from a
        // result gets a transparent colour.
        return glm::vec4(0.0f);
    }
    return found->second;
}

const std::string* GUILoader::FindColorText(const std::string& name) const
{
    const auto found = m_colorTexts.find(name);
    // The pointer leads into m_colorTexts, so it should be used before colours are loaded again.
    // An unknown name is left to the caller to report.
    return found == m_colorTexts.end() ? nullptr : &found->second;
}

void GUILoader::RegisterActor(const std::string& name, std::unique_ptr<GUIActor> prototype)
{
    // Registering a name again replaces its prototype; elements already built keep the clones they
    // own.
    m_actors[name] = std::move(prototype);
}

std::unique_ptr<GUIActor> GUILoader::CreateActor(const std::string& name) const
{
    const auto found = m_actors.find(name);
    // Each element gets its own clone, so actor state is not shared through the prototype. For an
    // unknown name the null makes SetNameAndActor install a DefaultGUIActor.
    return found == m_actors.end() || !found->second ? nullptr : found->second->Clone();
}

std::unique_ptr<GUIElement> GUILoader::LoadDOC(const char* fileName)
{
    Print(LOG_INFO, "GUILoader::LoadDOC Reading GUI xml file: %s", fileName);
    Print(LOG_INFO, "Reading SchemeFile: %s", fileName);
    SB::FileHandle file =
        SB::FileSystem::OpenFile(m_guiFolder + fileName, SB::IFile::FILE_READ, SB::Location::Resources);
    if (!file.Valid()) {
        VXLOG_ERROR("Missing file: %s", fileName);
        return nullptr;
    }
    return LoadFromText(file.ReadAsString(), fileName);
}

std::vector<std::string> GUILoader::ListLayouts() const
{
    std::vector<std::string> names;
    SB::FileSystem::GetFileList(m_guiFolder + "*.xml", names);
    // The colour file lies in the same folder and matches the pattern, but it is not a layout.
    names.erase(std::remove(names.begin(), names.end(), std::string(kColorFile)), names.end());
    // unique removes only neighbouring duplicates, so the sort has to come first.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

std::unique_ptr<GUIElement> GUILoader::LoadFromText(const std::string& text, const char* source)
{
    pugi::xml_document document;
    const pugi::xml_parse_result parsed = document.load_buffer(text.data(), text.size());
    // The body is looked up whatever the parse result says: pugixml keeps the nodes read before an
    // error, so a damaged text can still give a tree. The error's description and offset are
    // printed only when there is no body.
    const pugi::xml_node body = document.first_child().child("body");
    if (!body) {
        VXLOG_ERROR("No root node in document!");
        if (!parsed)
            Print(LOG_ERROR, "%s: %s at byte %lld", source, parsed.description(),
                  static_cast<long long>(parsed.offset));
        return nullptr;
    }
    std::unique_ptr<GUIElement> root = CreateElement(body);
    // Later anchors of a type replace earlier ones: the root always takes the
    // viewport's edges, whatever its own position says.
    root->AddLayoutAnchor(kAnchorTop, kUnitAbs, 0.0f);
    // With all four edges set, LayOut also ignores any width, height or aspect ratio the body
    // carries.
    root->AddLayoutAnchor(kAnchorLeft, kUnitAbs, 0.0f);
    root->AddLayoutAnchor(kAnchorRight, kUnitAbs, 0.0f);
    root->AddLayoutAnchor(kAnchorBottom, kUnitAbs, 0.0f);
    return root;
}

// Works in a fixed order: the widget by class, its proxy, the anchors, name and actor, actions,
// then the children by recursion. The result is never null, since an unknown class becomes a plain
// GUIElement.
std::unique_ptr<GUIElement> GUILoader::CreateElement(const pugi::xml_node& node)
{
    const std::string name = node.attribute("name").as_string();
    const ElementClass elementClass = ClassOf(node.attribute("class").as_string());

    std::unique_ptr<GUIElement> element;
    Label* label = nullptr;
    // Not an owner: element holds the object. The typed pointer is kept because the width can be
    // set only after the anchors are read.
    Timeline* timeline = nullptr;
    switch (elementClass) {
    case ElementClass::Label: {
        auto made = std::make_unique<Label>();
        label = made.get();
        element = std::move(made);
        label->m_style = TextEngine::GetInstance().GetStyleId(node.attribute("font").as_string());
        const pugi::xml_attribute align0 = node.attribute("align0");
        // A missing and an unrecognised align0 both give 0 and so the default. align1 is added in
        // either case: "TOP" with "LEFT" gives kTop + kLeft.
        const int first = align0 ? AlignmentOf(align0.as_string()) : 0;
        label->m_alignment = (first != 0 ? first : kDefaultAlignment) + AlignmentOf(node.attribute("align1").as_string());
        label->m_text = node.attribute("text").as_string();
        break;
    }
    case ElementClass::Timeline: {
        auto made = std::make_unique<Timeline>();
        timeline = made.get();
        element = std::move(made);
        break;
    }
    case ElementClass::Button: element = std::make_unique<Button>(); break;
    case ElementClass::CheckBox: element = std::make_unique<CheckBox>(); break;
    default:
        element = MakeWidget(elementClass, node);
        // Static and unknown classes both end here; what separates them is that a Static is drawn.
        if (!element)
            element = std::make_unique<GUIElement>();
        break;
    }
    const bool drawn = elementClass != ElementClass::Container && elementClass != ElementClass::Label;

    SB::RenderProxy proxy;
    if (const pugi::xml_node proxyNode = node.child("proxy")) {
        std::string colour = proxyNode.attribute("color").as_string();
        // A leading $ names a colour variable: "$accent" is replaced by the stored text of accent.
        // This happens before the drawn test, so an unknown variable is reported for containers
        // and labels too.
        if (!colour.empty() && colour[0] == '$') {
            const std::string variable = colour.substr(1);
            if (const std::string* text = FindColorText(variable)) {
                colour = *text;
            } else {
                VXLOG_ERROR("Unknown color variable %s found while parsing GUI XML.", variable.c_str());
                colour = variable; // one component: the colour is not applied
            }
        }
        if (drawn) {
            proxy = MakeGUISpriteProxy();
            std::shared_ptr<SB::Material> material = MakeGUIMaterial(proxyNode.attribute("shader").as_string(), name);
            // Textures are added in slot order and empty slots are skipped, so a gap adds no
            // placeholder.
            for (const char* slot : {"texture0", "texture1", "texture2", "texture3"}) {
                const std::string texture = proxyNode.attribute(slot).as_string();
                if (!texture.empty())
                    material->AddTexture(TextureManager::GetInstance().GetTexture(texture, 0));
            }
            proxy.SetMaterial(std::move(material));
            // Four components are required, otherwise the proxy keeps the colour it has. "255,0,0"
            // is therefore ignored, and "255,0,0,51" gives red with alpha 0.2.
            const std::vector<int> rgba = ReadBytes(colour);
            if (rgba.size() == 4)
                proxy.SetColor(rgba[0] / 255.0f, rgba[1] / 255.0f, rgba[2] / 255.0f, rgba[3] / 255.0f);
            // ReadBytes takes whole numbers only, so "0.5,1" would give 0 and 1.
            const std::vector<int> uv0 = ReadBytes(proxyNode.attribute("uv0").as_string("0,0"));
            if (uv0.size() == 2)
                proxy.SetUV0(static_cast<float>(uv0[0]), static_cast<float>(uv0[1]));
            const std::vector<int> uvt = ReadBytes(proxyNode.attribute("uvt").as_string("1,1"));
            if (uvt.size() == 2)
                proxy.SetUVT(static_cast<float>(uvt[0]), static_cast<float>(uvt[1]));
        }
    }

    // Attribute order is kept, because LayOut and the setters for the first and last anchor depend
    // on it. Without a position node the list stays empty.
    std::vector<LayoutAnchor> anchors;
    for (const pugi::xml_attribute& attribute : node.child("position").attributes())
        anchors.push_back(AnchorOf(attribute));

    const pugi::xml_attribute actorName = node.attribute("actor");
    // A radio button's items are its look; it takes no actor.
    const bool takesActor = actorName && elementClass != ElementClass::RadioButton;
    element->SetNameAndActor(name, takesActor ? CreateActor(actorName.as_string()) : nullptr);
    // This comes after the material is in the proxy, since SetRenderProxy looks up the parameter
    // indices in it and stores a copy; later changes to the local proxy would be lost.
    if (drawn)
        element->SetRenderProxy(proxy);
    const std::string action = node.attribute("action").as_string();
    const std::string argument = node.attribute("argument").as_string();
    // The cast, unlike a test of elementClass, also accepts any widget class derived from Button.
    if (auto* button = dynamic_cast<Button*>(element.get())) {
        button->SetAction(action);
        button->SetArgument(argument);
    } else if (auto* checkBox = dynamic_cast<CheckBox*>(element.get())) {
        checkBox->SetAction(action);
        checkBox->SetArgument(argument);
        checkBox->SetChecked(IsTrueText(node.attribute("checked").as_string()));
    }
    if (timeline) {
        timeline->SetDurationMs(MillisecondsOf(node.attribute("seconds").as_float(kDefaultSeconds)));
        for (const LayoutAnchor& anchor : anchors) {
            // The first width anchor decides, and its number is passed on as written, without
            // regard to its unit.
            if (anchor.type == kAnchorWidth) {
                timeline->SetWidth(anchor.value);
                break;
            }
        }
    }

    for (const LayoutAnchor& anchor : anchors)
        element->AddLayoutAnchor(anchor.type, anchor.unit, anchor.value);
    // Document order becomes child order, so later nodes are drawn over earlier ones. AddChild
    // clears the root flag of each child, leaving only the element of the body as root.
    for (const pugi::xml_node& child : node.children("element"))
        element->AddChild(CreateElement(child));
    return element;
}
