/*
 * Places one button of the desk for the frame and turns its label text into a texture. SetLabel
 * always keeps the text and style but renders them only after EnableLabelTextures has run and the
 * text engine is ready, so buttons can be named early. Update moves the handle first, then queues
 * a model instance or draws a sphere, and draws the label last. The instance lists are shared by
 * the buttons and only grow here, so they must be cleared between frames.
 */
#include "app/vrscene/PodiumButton.h"

#include "app/core/Core.h"

#include "render/GeometryRenderer.h"
#include "render/LabelTextureFactory.h"
#include "render/TextEngine.h"

#include "foundation/InteractiveObject.h"

#include <glm/trigonometric.hpp>

#include <cmath>

namespace {

// Labels are measured and rendered at this DPI, whatever the screen's.
constexpr int kPodiumLabelDPI = 72;
constexpr float kPodiumLabelAbove = 0.05f;
constexpr float kPodiumAbsoluteLabelAhead = 0.025f;
const glm::vec4 kPodiumWhite(1.0f);

} // namespace

// The lists are emptied together because entry i of each one belongs to the same button.
void PodiumButtonInstances::Clear()
{
    matrices.clear();
    sphere.clear();
    cylinder.clear();
    cylinder001.clear();
}

const std::vector<glm::vec4>* PodiumButtonInstances::ColoursOf(const std::string& node) const
{
    if (node == "Sphere")
        return &sphere;
    if (node == "Cylinder")
        return &cylinder;
    if (node == "Cylinder.001")
        return &cylinder001;
    return nullptr;
}

PodiumButton::PodiumButton(Core* core, PodiumButtonInstances* instances)
    : m_core(core), m_instances(instances), m_handle(std::make_shared<InteractiveButton>())
{
    m_handle->SetRadius(kHandleRadius);
    // Matches the initial m_visible of false, so the button cannot be pressed before the first
    // Show(true).
    m_handle->m_enabled = false;
}

void PodiumButton::SetLabel(const std::string& text, const std::string& style)
{
    // The texture is part of the test: the same text without a texture still goes on to be
    // rendered, which EnableLabelTextures relies on after its reset.
    if (text == m_label && style == m_labelStyle && m_labelTexture)
        return;
    m_label = text;
    m_labelStyle = style;
    if (!m_renderLabels || !CanRenderLabels(m_core)) {
        // The texture of an earlier text would show the wrong label.
        m_labelTexture.reset();
        return;
    }
    TextEngine& engine = TextEngine::GetInstance();
    LabelTextureFactory* labels = m_core->GetLabelTextureFactory();
    const glm::ivec2 previousDPI = engine.GetDPI();
    // The DPI belongs to the shared engine, so it is set before measuring, to make size and
    // texture agree, and put back afterwards for other text.
    engine.SetDPI(kPodiumLabelDPI, kPodiumLabelDPI);
    const int styleId = engine.GetStyleId(style);
    const glm::ivec4 white(255);
    m_labelSize = engine.GetTextSize(text, white, styleId);
    m_labelTexture = labels->GetTexture(text, glm::vec4(white), glm::vec4(0.0f), styleId, m_labelSize, false);
    engine.SetDPI(previousDPI.x, previousDPI.y);
}

bool PodiumButton::CanRenderLabels(Core* core)
{
    const TextEngine& engine = TextEngine::GetInstance();
    return core && core->GetLabelTextureFactory() && engine.IsInitialised() && engine.GetShader();
}

void PodiumButton::EnableLabelTextures()
{
    m_renderLabels = true;
    m_labelTexture.reset();
    // Copies are passed because SetLabel takes references and assigns to these same two members.
    if (!m_label.empty())
        SetLabel(std::string(m_label), std::string(m_labelStyle));
}

void PodiumButton::SetCallback(std::function<void()> callback)
{
    m_handle->SetOnActivate(std::move(callback));
}

void PodiumButton::Show(bool shown)
{
    m_visible = shown;
    m_handle->m_enabled = shown;
}

glm::vec3 PodiumButton::ArcPoint(const glm::vec3& podium, const glm::mat4& frame, float degrees, float radius)
{
    const glm::vec3 x(frame[0]);
    const glm::vec3 y(frame[1]);
    const float a = glm::radians(degrees);
    return podium - kArcCentreBehind * y + radius * (std::cos(a) * x + std::sin(a) * y);
}

glm::vec3 PodiumButton::Position(const glm::vec3& podium) const
{
    // m_place has two meanings: a world position when absolute, otherwise degrees in x and radius
    // in y with z unused.
    return m_absolute ? m_place : ArcPoint(podium, m_frame, m_place.x, m_place.y);
}

void PodiumButton::Update(const glm::vec3& podium)
{
    if (!m_visible)
        return;
    const glm::vec3 position = Position(podium);
    m_handle->SetTransform(position, m_absolute ? m_frame : glm::mat4(1.0f));
    GeometryRenderer* renderer = m_core ? m_core->GetGeometryRenderer() : nullptr;
    if (!m_useModel) {
        if (renderer) {
            // Colour components from 0 to 1 become whole numbers up to 255, cut off rather than
            // rounded: 0.5 gives 127.
            renderer->AddVertex(position, m_sphereSize, glm::ivec4(m_colour * 255.0f));
            renderer->CommitSWCSpheres();
        }
    } else if (m_instances) {
        // The frame supplies the orientation; its translation is replaced by the button's own
        // position.
        glm::mat4 instance = m_frame;
        instance[3] = glm::vec4(position, 1.0f);
        m_instances->matrices.push_back(instance);
        m_instances->sphere.push_back(m_colour);
        m_instances->cylinder.push_back(kPodiumWhite);
        m_instances->cylinder001.push_back(kPodiumWhite);
    }
    if (m_showLabel && m_labelTexture && renderer) {
        const glm::vec3 at = m_absolute ? m_place + kPodiumAbsoluteLabelAhead * glm::vec3(m_frame[1])
                                        : position + kPodiumLabelAbove * glm::vec3(m_frame[2]);
        renderer->SetBillboardTexture(m_labelTexture,
                                      glm::ivec4(m_labelSize.x, m_labelSize.y, m_labelSize.x / 2, m_labelSize.y / 2));
        renderer->AddVertex(at, kLabelVertexSize, glm::ivec4(255));
        renderer->CommitBillboards();
    }
}
