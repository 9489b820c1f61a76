/*
 * Shows a clock's hour and minute on four digit faces of a loaded model, and poses and draws that
 * model. Init comes first: it loads the digit textures and the model that the other steps work on.
 * Update compares the time with the last one shown and sends changed digits to ShowDigit, which
 * swaps a texture in the face's material. SetTransform joins the given pose with the offset stored
 * by SetControllerOffset.
 */
#include "app/vrscene/Wristwatch.h"

#include "app/core/Core.h"
#include "foundation/Log.h"
#include "render/Material.h"
#include "render/ModelLoader.h"
#include "render/TextureManager.h"

#include <glm/gtc/matrix_transform.hpp>

#include <ctime>
#include <string>

namespace {

constexpr const char* kWristwatchModelFile = "models/Wristwatch/Wristwatch.bdae";
constexpr int kDigitCount = 10;
constexpr int kFaceCount = 4;

std::pair<int, int> LocalTime()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // Fills the caller's own struct, where plain localtime would return a static buffer that other
    // calls can overwrite.
    localtime_r(&now, &local);
    return {local.tm_hour, local.tm_min};
}

} // namespace

Wristwatch::Wristwatch(Core* core) : m_core(core), m_clock(LocalTime) {}

Wristwatch::~Wristwatch() = default;

void Wristwatch::Init()
{
    m_digits.resize(kDigitCount);
    TextureManager& textures = TextureManager::GetInstance();
    for (int digit = 0; digit < kDigitCount; ++digit)
        m_digits[static_cast<size_t>(digit)] = textures.GetTexture("7_segment_" + std::to_string(digit) + ".pvr", 1);
    SB::ModelLoader loader;
    if (m_core)
        loader.SetMaterialFactory(m_core->GetMaterialFactory());
    m_model = loader.Load(kWristwatchModelFile, false);
    // Returning here leaves the queue empty too, so later calls to ShowDigit and Draw do nothing.
    if (!m_model) {
        VXLOG_ERROR("The wristwatch has no model: %s did not load", kWristwatchModelFile);
        return;
    }
    m_model->UploadMeshes(true);
    m_queue = std::make_unique<SB::RenderQueue>();
    SetTransform(m_transform);
}

const std::shared_ptr<SB::Texture>& Wristwatch::GetDigitTexture(int digit) const
{
    // A static empty pointer gives the returned reference something lasting to refer to when the
    // digit is out of range or Init has not run.
    static const std::shared_ptr<SB::Texture> none;
    return digit >= 0 && digit < static_cast<int>(m_digits.size()) ? m_digits[static_cast<size_t>(digit)] : none;
}

void Wristwatch::ShowDigit(int face, int digit)
{
    if (!m_model)
        return;
    SB::SceneNode* node = m_model->FindNode("segDisplay_" + std::to_string(face));
    if (!node || node->m_renderProxies.empty() || !node->m_renderProxies.front().m_material) {
        VXLOG_WARNING("The wristwatch model has no textured digit face %d", face);
        return;
    }
    SB::Material& material = *node->m_renderProxies.front().m_material;
    // This list is a local copy, so the change reaches the material only through SetTextures;
    // textures after the first are handed back as they were.
    std::vector<std::shared_ptr<SB::Texture>> textures = material.GetTextures();
    if (textures.empty())
        textures.resize(1);
    textures.front() = GetDigitTexture(digit);
    material.SetTextures(std::move(textures));
}

void Wristwatch::Update()
{
    const auto [hour, minute] = m_clock();
    // Each pair of faces is hours or minutes: tens on the first face, units
    // on the second; the tens face only changes when its digit does.
    auto show = [this](int value, int& shown, int firstFace) {
        if (value == shown)
            return;
        // Going from 19 to 20 changes both faces, while 20 to 21 changes only the units face.
        if (value / 10 != shown / 10)
            ShowDigit(firstFace, value / 10);
        ShowDigit(firstFace + 1, value % 10);
        shown = value;
    };
    static_assert(kFaceCount == 4, "hours and minutes take two faces each");
    show(hour, m_hour, 0);
    show(minute, m_minute, 2);
}

void Wristwatch::SetTransform(const glm::mat4& pose)
{
    // The offset stands on the right, so it is applied in the controller's own axes and turns with
    // it.
    m_transform = pose * m_offset;
    if (m_model) {
        m_model->m_localMatrix[0] = m_transform;
        m_model->MarkDirty();
    }
}

void Wristwatch::SetControllerOffset(int vendor)
{
    // Starting again from identity keeps repeated calls from adding up. The new offset reaches the
    // model at the next SetTransform.
    m_offset = glm::mat4(1.0f);
    if (vendor == 0)
        m_offset = glm::translate(m_offset, glm::vec3(0.0f, -0.015f, -0.01f));
    else if (vendor == 1)
        m_offset = glm::translate(m_offset, glm::vec3(0.0f, -0.01f, -0.11f));
}

void Wristwatch::Draw()
{
    if (!m_model || !m_queue || !m_core || !m_core->GetCamera())
        return;
    m_queue->Add(m_model.get()).Draw(*m_core->GetCamera());
}
