/*
 * Keeps a tree of rectangles that is placed, drawn and searched from the root down. Update
 * resolves an element's anchors against its parent's rectangle, lets the actor adjust the result,
 * and hands rectangle and clip to the children before they update. Draw turns the half size and
 * centre left by the last Update into a transform for the material, so Update must run first. The
 * material parameters it writes are looked up when SetRenderProxy installs a proxy, not at each
 * draw. The hit tests read the same rectangle and clip.
 */
#include "gui/GUIElement.h"

#include "render/Material.h"
#include "render/MaterialDefinition.h"
#include "render/MaterialParameter.h"
#include "render/Shader.h"

#include "foundation/Assert.h"

#include <algorithm>
#include <cmath>

namespace {

// The order must match MaterialParameterSlot, because the slot number indexes both this table and
// m_parameterIndex.
constexpr const char* kParameterNames[] = {"u_local2dTransform", "u_focus", "u_texture", "u_texture2"};

// The uniform type Draw writes into each slot; a program declaring one of
// the names with another type does not receive it.
bool HasExpectedType(int slot, unsigned type)
{
    // The two texture slots accept a sampler or an int, since WriteMaterialParameters sets both
    // with SetInt.
    switch (slot) {
    case 0: return type == SB::Shader::SB_FLOAT_MAT3;
    case 1: return type == SB::Shader::SB_FLOAT;
    default: return type == SB::Shader::SB_SAMPLER_2D || type == SB::Shader::SB_INT;
    }
}

// A rectangle as centre and half extents, as the overlap and hit tests use it.
struct CentredRect {
    glm::vec2 centre;
    glm::vec2 half;
};

// Edges left -1, top 1, right 3, bottom -1 give centre (1, 0) and half extents (2, 1). Crossed
// edges give a negative half extent, which a strict distance test can't pass.
CentredRect Centred(const LayoutRect& rect)
{
    return {glm::vec2((rect.left + rect.right) * 0.5f, (rect.top + rect.bottom) * 0.5f),
            glm::vec2((rect.right - rect.left) * 0.5f, (rect.top - rect.bottom) * 0.5f)};
}

} // namespace

GUIElement::~GUIElement() = default;

// m_children starts empty, since its unique pointers cannot be copied; CloneTree fills it. m_root
// is copied, so the clone of a root counts as a root until AddChild takes it.
GUIElement::GUIElement(const GUIElement& other)
    : m_proxy(other.m_proxy),
      m_unitsPerPixel(other.m_unitsPerPixel),
      m_pointsPerPixel(other.m_pointsPerPixel),
      m_name(other.m_name),
      m_pressed(other.m_pressed),
      m_time(other.m_time),
      m_parentRect(other.m_parentRect),
      m_halfSize(other.m_halfSize),
      m_centre(other.m_centre),
      m_textCorner(other.m_textCorner),
      m_anchors(other.m_anchors),
      m_local2DTransform(other.m_local2DTransform),
      m_actor(other.m_actor ? other.m_actor->Clone() : nullptr),
      m_clipRect(other.m_clipRect),
      m_root(other.m_root),
      m_attachMask(other.m_attachMask),
      m_visible(other.m_visible)
{
    // Built-in arrays cannot be copied from another array in the initialiser list.
    std::copy(std::begin(other.m_hovered), std::end(other.m_hovered), std::begin(m_hovered));
    std::copy(std::begin(other.m_parameterIndex), std::end(other.m_parameterIndex), std::begin(m_parameterIndex));
}

std::unique_ptr<GUIElement> GUIElement::Clone() const
{
    // make_unique cannot reach the protected copy constructor, hence the plain new.
    return std::unique_ptr<GUIElement>(new GUIElement(*this));
}

std::unique_ptr<GUIElement> GUIElement::CloneTree() const
{
    // Clone is virtual, so the copy has the widget's own class. Clearing its list drops children
    // an override may have brought along, which would otherwise stand beside the copies made
    // below.
    std::unique_ptr<GUIElement> copy = Clone();
    copy->m_children.clear();
    for (const std::unique_ptr<GUIElement>& child : m_children)
        copy->m_children.push_back(child->CloneTree());
    return copy;
}

void GUIElement::SetNameAndActor(std::string name, std::unique_ptr<GUIActor> actor)
{
    m_name = std::move(name);
    m_actor = actor ? std::move(actor) : std::make_unique<DefaultGUIActor>();
}

void GUIElement::SetRenderProxy(const SB::RenderProxy& proxy)
{
    m_proxy = proxy;
    // The old indices must go before the early return: they belong to the former material's
    // definition and would select unrelated parameters in another one.
    std::fill(std::begin(m_parameterIndex), std::end(m_parameterIndex), -1);
    const std::shared_ptr<SB::Material>& material = m_proxy.GetMaterial();
    if (!material || !material->GetDefinition())
        return;
    MaterialDefinition& definition = *material->GetDefinition();
    for (int slot = 0; slot < kParameterSlotCount; ++slot) {
        const int index = definition.GetParameterIndex(kParameterNames[slot]);
        // The -1 test has to come first, as the index is then used on the parameter list. A slot
        // left at -1 is passed over by WriteMaterialParameters.
        if (index != -1 && HasExpectedType(slot, definition.GetParameters()[static_cast<size_t>(index)].GetType()))
            m_parameterIndex[slot] = index;
    }
}

void GUIElement::AddChild(std::unique_ptr<GUIElement> child)
{
    VXASSERT(child != nullptr, "GUIElement::AddChild: no element given");
    // Loops over m_children dereference without a null test, so a null must stay out of the list
    // even if execution goes on past the assertion.
    if (!child)
        return;
    // A root overwrites its parent and clip rectangles with the viewport in Update; a child must
    // keep the ones its parent gives it.
    child->m_root = false;
    m_children.push_back(std::move(child));
}

void GUIElement::DeleteChildren()
{
    m_children.clear();
}

GUIElement* GUIElement::FindElement(const std::string& name)
{
    if (m_name == name)
        return this;
    // With duplicate names, a deep match under an earlier child wins over a later direct child.
    for (const std::unique_ptr<GUIElement>& child : m_children) {
        if (GUIElement* found = child->FindElement(name))
            return found;
    }
    return nullptr;
}

template <class Matches>
std::unique_ptr<GUIElement> GUIElement::RemoveFirst(const Matches& matches)
{
    for (auto child = m_children.begin(); child != m_children.end(); ++child) {
        if (matches(**child)) {
            // Ownership moves out before the erase, which would otherwise destroy the element.
            // Returning at once matters too, because the erase invalidates the loop's iterator.
            std::unique_ptr<GUIElement> found = std::move(*child);
            m_children.erase(child);
            return found;
        }
        if (std::unique_ptr<GUIElement> found = (*child)->RemoveFirst(matches))
            return found;
    }
    return nullptr;
}

std::unique_ptr<GUIElement> GUIElement::RemoveElement(const std::string& name)
{
    return RemoveFirst([&name](const GUIElement& element) { return element.m_name == name; });
}

std::unique_ptr<GUIElement> GUIElement::RemoveChild(const GUIElement* element)
{
    // Only addresses are compared, so null or a pointer from another tree simply matches nothing.
    return RemoveFirst([element](const GUIElement& candidate) { return &candidate == element; });
}

void GUIElement::ForEachChild(const std::function<void(GUIElement*)>& function)
{
    // The copy holds plain pointers: a child added by the function is not visited, and the
    // function must not delete a sibling still waiting for its turn.
    std::vector<GUIElement*> children;
    children.reserve(m_children.size());
    for (const std::unique_ptr<GUIElement>& child : m_children)
        children.push_back(child.get());
    for (GUIElement* child : children)
        function(child);
}

void GUIElement::ApplyToChild(size_t index, const std::function<void(GUIElement*)>& function)
{
    VXASSERT(index < m_children.size(), "GUIElement::ApplyToChild: index %zu of %zu children", index,
             m_children.size());
    if (index < m_children.size())
        function(m_children[index].get());
}

void GUIElement::AddLayoutAnchor(int type, int unit, float value)
{
    m_anchors.push_back({type, unit, value});
}

void GUIElement::SetLayoutAnchor(int type, int unit, float value)
{
    // All matches are written, because LayOut lets the last edge anchor of a type win but the
    // first width or height; changing just one could have no effect.
    for (LayoutAnchor& anchor : m_anchors) {
        if (anchor.type == type) {
            anchor.unit = unit;
            anchor.value = value;
        }
    }
}

void GUIElement::SetFirstLayoutAnchorValue(float value)
{
    // The value is in layout units (sliders compute their thumbs' offsets in
    // them), whatever unit the layout file gave the anchor.
    if (m_anchors.empty())
        return;
    m_anchors.front().unit = kUnitAbs;
    m_anchors.front().value = value;
}

void GUIElement::SetLastLayoutAnchorValue(float value)
{
    // The unit stays, unlike in SetFirstLayoutAnchorValue, so 50 on a percent anchor means half
    // the parent's extent.
    if (!m_anchors.empty())
        m_anchors.back().value = value;
}

void GUIElement::SetClipRect(const glm::vec2& leftTop, const glm::vec2& rightBottom)
{
    // The base Update copies the parent's clip over a child's, so a narrower clip has to be set
    // again after each update that comes down from the parent.
    m_clipRect = {leftTop.x, leftTop.y, rightBottom.x, rightBottom.y};
    for (const std::unique_ptr<GUIElement>& child : m_children)
        child->SetClipRect(leftTop, rightBottom);
}

LayoutRect GUIElement::GetRect() const
{
    return {m_centre.x - m_halfSize.x, m_centre.y + m_halfSize.y, m_centre.x + m_halfSize.x,
            m_centre.y - m_halfSize.y};
}

void GUIElement::IsolateChild(const std::string& name, bool isolate, const glm::vec4& colour)
{
    for (const std::unique_ptr<GUIElement>& child : m_children) {
        // The named child's own flag is left alone, so a hidden one stays hidden. Ending the
        // isolation shows the other children, including those hidden before it began.
        if (child->m_name != name)
            child->m_visible = !isolate;
    }
    m_proxy.SetColor(isolate ? glm::vec4(0.0f) : colour);
}

bool GUIElement::HitTestRect(const glm::vec2& point) const
{
    // The comparison is strict, so a point on the edge misses and an element of zero width or
    // height is never hit.
    return std::abs(m_centre.x - point.x) < m_halfSize.x && std::abs(m_centre.y - point.y) < m_halfSize.y;
}

bool GUIElement::HitTest(const glm::vec2& point) const
{
    // An element from x -0.5 to 0.5 under a clip from -0.2 to 0.2 is not hit at 0.3: the point is
    // inside the rectangle, but 0.3 is not below the clip's half width of 0.2.
    const CentredRect clip = Centred(m_clipRect);
    return HitTestRect(point) && std::abs(clip.centre.x - point.x) < clip.half.x &&
           std::abs(clip.centre.y - point.y) < clip.half.y;
}

void GUIElement::Attach(SB::EventManager* manager, uint8_t mask)
{
    for (const std::unique_ptr<GUIElement>& child : m_children)
        child->Attach(manager, mask);
}

void GUIElement::Detach()
{
    for (const std::unique_ptr<GUIElement>& child : m_children)
        child->Detach();
}

void GUIElement::SetEnabled(bool enabled)
{
    for (const std::unique_ptr<GUIElement>& child : m_children)
        child->SetEnabled(enabled);
}

// Works in four passes over the anchors, each relying on the ones before: edges, then extents,
// then aspect ratio, then centres. With a parent from x -1 to 1, a left anchor of 0.5 units and a
// width of 25 percent give left -0.5, width 2 * 25 * 0.01 = 0.5 and right 0.
void GUIElement::LayOut()
{
    const LayoutRect& parent = m_parentRect;
    const float parentWidth = parent.right - parent.left;
    const float parentHeight = parent.top - parent.bottom;
    auto measureX = [&](const LayoutAnchor& anchor) {
        switch (anchor.unit) {
        case kUnitRel: return parentWidth * anchor.value * 0.01f;
        // Points become pixels, then layout units: 36 points at 0.5 points per pixel are 72
        // pixels, and at 0.002 units per pixel that is 0.144 units.
        case kUnitPt: return anchor.value / m_pointsPerPixel.x * m_unitsPerPixel.x;
        default: return anchor.value;
        }
    };
    auto measureY = [&](const LayoutAnchor& anchor) {
        switch (anchor.unit) {
        case kUnitRel: return parentHeight * anchor.value * 0.01f;
        case kUnitPt: return anchor.value / m_pointsPerPixel.y * m_unitsPerPixel.y;
        default: return anchor.value;
        }
    };

    // An edge that no anchor sets stays 0, so an element without anchors collapses to a point at
    // the layout origin.
    float left = 0.0f, top = 0.0f, right = 0.0f, bottom = 0.0f;
    bool leftSet = false, topSet = false, rightSet = false, bottomSet = false;

    // Edges; a later anchor of a type replaces an earlier one.
    for (const LayoutAnchor& anchor : m_anchors) {
        switch (anchor.type) {
        case kAnchorLeft: left = parent.left + measureX(anchor); leftSet = true; break;
        // Right and top offsets are subtracted, so positive values move all four edges inward: a
        // parent's right edge at 1 with value 0.25 gives 0.75.
        case kAnchorRight: right = parent.right - measureX(anchor); rightSet = true; break;
        case kAnchorTop: top = parent.top - measureY(anchor); topSet = true; break;
        case kAnchorBottom: bottom = parent.bottom + measureY(anchor); bottomSet = true; break;
        default: break;
        }
    }
    // Extents complete the edges that are missing.
    for (const LayoutAnchor& anchor : m_anchors) {
        if (anchor.type == kAnchorWidth) {
            const float width = measureX(anchor);
            if (leftSet && !rightSet) {
                right = left + width;
            } else if (rightSet && !leftSet) {
                left = right - width;
            } else if (!leftSet && !rightSet) {
                left = parent.left;
                right = parent.left + width;
            }
            // Setting both flags makes further width anchors do nothing and keeps the aspect pass
            // from recomputing this side. A width given beside both edges is ignored.
            leftSet = rightSet = true;
        } else if (anchor.type == kAnchorHeight) {
            const float height = measureY(anchor);
            if (topSet && !bottomSet) {
                bottom = top - height;
            } else if (bottomSet && !topSet) {
                top = bottom + height;
            } else if (!topSet && !bottomSet) {
                top = parent.top;
                bottom = parent.top - height;
            }
            topSet = bottomSet = true;
        }
    }
    // The aspect ratio gives the missing extent; the flags stay as they are.
    for (const LayoutAnchor& anchor : m_anchors) {
        if (anchor.type != kAnchorConstAspect)
            continue;
        const float ratio = anchor.value;
        // The vertical edge is tried first and takes its height from the width found so far: left
        // -1, right 1, top 1 and ratio 4 give bottom 1 - 2 / 4 = 0.5.
        if (topSet && !bottomSet) {
            bottom = top - (right - left) / ratio;
        } else if (bottomSet && !topSet) {
            top = bottom + (right - left) / ratio;
        } else if (leftSet && !rightSet) {
            right = left + (top - bottom) * ratio;
        } else if (rightSet && !leftSet) {
            left = right - (top - bottom) * ratio;
        } else if (!leftSet && !rightSet) {
            // This starts at the layout origin, not at the parent's left edge; a centre anchor in
            // the last pass can still move it.
            left = 0.0f;
            right = (top - bottom) * ratio;
        }
    }
    // Centres move the rectangle, keeping its size.
    auto centreOn = [](float& low, float& high, float centre) {
        // The extent must be read before low changes. Low 0 and high 0.4 centred on 1 become 0.8
        // and 1.2.
        const float extent = high - low;
        low = centre - extent * 0.5f;
        high = low + extent;
    };
    for (const LayoutAnchor& anchor : m_anchors) {
        switch (anchor.type) {
        case kAnchorCLeft: centreOn(left, right, parent.left + measureX(anchor)); break;
        case kAnchorCRight: centreOn(left, right, parent.right - measureX(anchor)); break;
        case kAnchorCBottom: centreOn(bottom, top, parent.bottom + measureY(anchor)); break;
        case kAnchorCTop: centreOn(bottom, top, parent.top - measureY(anchor)); break;
        default: break;
        }
    }
    m_halfSize = glm::vec2((right - left) * 0.5f, (top - bottom) * 0.5f);
    m_centre = glm::vec2((right + left) * 0.5f, (top + bottom) * 0.5f);
}

void GUIElement::Update(const GUIViewport& viewport, float seconds, bool recurse)
{
    const float halfHeight = viewport.halfHeight;
    const float halfWidth = viewport.halfHeight * viewport.aspect;
    if (m_root) {
        m_parentRect = {-halfWidth, halfHeight, halfWidth, -halfHeight};
        m_clipRect = m_parentRect;
    }
    // A surface of no pixels keeps the last scale rather than an infinite one.
    if (viewport.width > 0 && viewport.height > 0) {
        m_unitsPerPixel = glm::vec2(2.0f * halfWidth / static_cast<float>(viewport.width),
                                    2.0f * halfHeight / static_cast<float>(viewport.height));
    }
    m_pointsPerPixel = glm::vec2(viewport.pointsPerPixelX, viewport.pointsPerPixelY);

    // LayOut overwrites half size and centre, so it has to run before the actor. Each frame the
    // actor starts from the plain layout and its changes to the rectangle do not add up.
    LayOut();
    if (m_actor)
        m_actor->Update(seconds, &m_proxy, m_halfSize, m_centre, m_hovered[0] || m_hovered[1], m_pressed);
    m_time += seconds;
    m_proxy.SetTime(m_time);
    m_textCorner = glm::vec2(halfWidth + m_centre.x - m_halfSize.x, halfHeight - (m_centre.y - m_halfSize.y));

    if (!recurse)
        return;
    // Read after the actor ran, so the children are laid out in the adjusted rectangle and follow
    // its movement.
    const LayoutRect rect = GetRect();
    for (const std::unique_ptr<GUIElement>& child : m_children) {
        child->m_parentRect = rect;
        child->m_clipRect = m_clipRect; // copied, not intersected
        child->Update(viewport, seconds, true);
    }
}

void GUIElement::WriteMaterialParameters()
{
    SB::Material& material = *m_proxy.GetMaterial();
    MaterialDefinition& definition = *material.GetDefinition();
    auto parameter = [&](int slot) -> const SB::Parameter* {
        // The indices are valid only for the definition SetRenderProxy looked them up in.
        return m_parameterIndex[slot] == -1 ? nullptr : definition.GetParameterAt(m_parameterIndex[slot]);
    };
    // Copied proxies share one material, so the transform is written right before this element's
    // own draw; an earlier value may belong to another element.
    if (const SB::Parameter* transform = parameter(kLocal2DTransform))
        transform->SetMat3(material.GetValuesFor(*transform), m_local2DTransform);
    // Every element is drawn in focus: widgets that never record a hover
    // look like those that do.
    if (const SB::Parameter* focus = parameter(kFocus))
        focus->SetFloat(material.GetValuesFor(*focus), 1.0f);
    if (const SB::Parameter* texture = parameter(kTexture))
        texture->SetInt(material.GetValuesFor(*texture), 0);
    if (const SB::Parameter* texture2 = parameter(kTexture2))
        texture2->SetInt(material.GetValuesFor(*texture2), 1);
}

void GUIElement::Draw(const glm::mat4& viewProjection, bool recurse)
{
    if (!m_visible)
        return;
    // Touching the clip rectangle counts as overlapping it.
    const CentredRect clip = Centred(m_clipRect);
    // This skips whole elements and cuts nothing: with a clip half width of 1 around 0, an element
    // of half width 0.2 centred at 1.5 is skipped, while one at 1.1 is drawn in full.
    if (std::abs(clip.centre.x - m_centre.x) > clip.half.x + m_halfSize.x ||
        std::abs(clip.centre.y - m_centre.y) > clip.half.y + m_halfSize.y)
        return;

    // glm takes columns, so the centre sits in the third one. Half size (0.5, 0.25) and centre
    // (0.1, 0) map the corner (1, 1) to (0.6, 0.25) and (-1, -1) to (-0.4, -0.25).
    m_local2DTransform = glm::mat3(glm::vec3(m_halfSize.x, 0.0f, 0.0f), glm::vec3(0.0f, m_halfSize.y, 0.0f),
                                   glm::vec3(m_centre.x, m_centre.y, 1.0f));
    if (m_proxy.GetMesh() && m_proxy.GetMaterial() && m_proxy.GetMaterial()->GetDefinition()) {
        WriteMaterialParameters();
        m_proxy.Draw(viewProjection, glm::vec3(0.0f));
    }
    if (!recurse)
        return;
    for (const std::unique_ptr<GUIElement>& child : m_children)
        child->Draw(viewProjection, true);
}
