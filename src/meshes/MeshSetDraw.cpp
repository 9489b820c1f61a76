// The mesh set's two draw passes per eye: the main pass with the Mesh
// program and the highlight pass with the HighlightedSurface program.
#include "meshes/MeshSet.h"

#include "meshes/MeshCoreHost.h"
#include "meshes/MeshManager.h"
#include "meshes/SurfaceMesh.h"

#include "render/FrameOps.h"
#include "render/Shader.h"

#include "foundation/Camera.h"
#include "foundation/ConfigManager.h"
#include "foundation/Palette.h"

#include <glm/mat4x4.hpp>
#include <glm/matrix.hpp>

#include <string>

namespace {

// The colour of every mesh of the current tag in isolation with
// "colorMeshesByLabel".
constexpr glm::vec4 kLabelColour(0.0f, 0.0f, 0.7f, 1.0f);
constexpr glm::vec4 kHighlightColour(1.0f, 0.6f, 0.02f, 1.0f);

// 64-bit FNV-1a of the name's bytes.
uint64_t HashName(const std::string& name)
{
    uint64_t hash = 14695981039346656037ull;
    for (const char c : name) {
        hash ^= static_cast<uint8_t>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

} // namespace

glm::vec3 MeshSet::LabelColour(const std::string& name)
{
    const int32_t index = static_cast<int32_t>(static_cast<uint32_t>(HashName(name)));
    return GetPaletteColor(index) * (1.0f / 255.0f);
}

void MeshSet::Render(const SB::Camera* camera)
{
    ++m_renderCount;
    SB::FrameOps::SetBlend(SB::FrameOps::Blend::Off);
    if (!camera || !m_meshProgram) {
        m_resetVisibility = false;
        SB::FrameOps::SetDepthWrites(true);
        return;
    }
    SB::FrameOps::SetFaceCulling(!ConfigManager::GetBoolVariable("renderMeshBackFaces"));
    const SB::Shader& program = *m_meshProgram;
    SB::UseProgram(program);

    const glm::mat4 placement = m_core ? m_core->GetProjectPlacement(m_isAttached) : glm::mat4(1.0f);
    const glm::mat4 placedUser = placement * m_userTransform;
    SB::SetUniform(program.GetUniform("u_meshSetTransform"), placedUser * m_baseTransform);
    // A session or a playing narration shares its cut offset.
    float cutOffset = ConfigManager::GetFloatVariable("surfaceCutOffset");
    if (m_core)
        m_core->GetDrivingSurfaceCutOffset(cutOffset);
    const float scale = m_core ? m_core->GetProjectPlacementScale(m_isAttached) : 1.0f;
    SB::SetUniform(program.GetUniform("u_cutOffset"), scale * cutOffset);
    SB::UploadVec4Array(program.GetUniform("u_planeDirections[0]").location, m_planeDirections);
    SB::UploadVec4Array(program.GetUniform("u_planePoints[0]").location, m_planePoints);
    SB::SetUniform(program.GetUniform("u_planeCount"), m_planeCount);
    const glm::vec3 eye(*camera->GetInverseViewMatrix() * glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
    SB::SetUniform(program.u_eyePosition, eye);

    // Looked up once: the program does not change within the pass.
    const SB::Shader::UniformInfo hasColor = program.GetUniform("u_hasColor");
    const SB::Shader::UniformInfo hasTexture = program.GetUniform("u_hasTexture");
    const SB::Shader::UniformInfo texLuminanceOff = program.GetUniform("u_texLuminanceOff");
    const float luminanceOff = ConfigManager::GetBoolVariable("meshTexLuminanceOn") ? 0.0f : 1.0f;
    const bool byLabel = ConfigManager::GetBoolVariable("colorMeshesByLabel");
    const bool wantsInverse = program.u_IWVP.location != -1;
    const glm::mat4 viewProjection = *camera->GetProjectionMatrix() * *camera->GetViewMatrix();
    const MeshTag* current = m_currentTag.get();

    bool blending = false;
    const size_t count = m_meshes.size();
    for (size_t i = 0; i < count; ++i) {
        SurfaceMesh& mesh = *m_meshes[i];
        glm::vec4 colour;
        if (m_isolateCurrent) {
            // The current tag's meshes, whether inside the region of
            // interest or not; nothing without a current tag.
            if (!mesh.HasTagRecord(current))
                continue;
            colour = byLabel ? kLabelColour : glm::vec4(LabelColour(mesh.GetName()), mesh.GetOpacity());
        } else {
            if (m_resetVisibility)
                mesh.SetIsInRoi(true);
            if (!mesh.GetIsInRoi())
                continue;
            colour = glm::vec4(mesh.GetColour(), mesh.GetOpacity());
        }

        const glm::mat4 world = placedUser * mesh.GetTransform() * m_baseTransform;
        const glm::mat4 wvp = viewProjection * world;
        m_lastWvp = wvp;
        SB::SetUniform(program.u_WVP, wvp);
        if (wantsInverse)
            SB::SetUniform(program.u_IWVP, glm::inverse(wvp));
        SB::SetUniform(program.u_W, world);
        SB::SetUniform(program.u_color, colour);
        SB::SetUniform(hasColor, mesh.HasVertexColors() ? 1.0f : 0.0f);
        SB::SetUniform(hasTexture, mesh.HasMaterial() ? 1.0f : 0.0f);
        SB::SetUniform(texLuminanceOff, luminanceOff);
        // Opaque meshes come first in the draw order: from the first
        // transparent one on, everything blends over them without writing
        // depth.
        if (!blending && mesh.GetOpacity() != 1.0f) {
            SB::FrameOps::SetBlend(SB::FrameOps::Blend::Alpha);
            SB::FrameOps::SetDepthWrites(false);
            blending = true;
        }
        mesh.Draw(program);
    }

    m_resetVisibility = false;
    SB::FrameOps::SetBlend(SB::FrameOps::Blend::Off);
    SB::FrameOps::SetDepthWrites(true);
}

void MeshSet::DrawHighlights(const SB::Camera* camera)
{
    if (!camera || !m_highlightProgram)
        return;
    const SB::Shader& program = *m_highlightProgram;
    MeshManager* manager = SetManager();

    // Culling off, depth test always passing, depth writes on.
    const int depthFunction = SB::FrameOps::BeginOverlayPass();
    // The depth-reset draw writes alpha 0: blended, it leaves the colours.
    SB::FrameOps::SetBlend(SB::FrameOps::Blend::Alpha);
    SB::UseProgram(program);
    SB::SetUniform(program.GetUniform("u_instanced"), 0.0f);
    SB::SetUniform(program.GetUniform("u_useWVP"), 1.0f);
    const SB::Shader::UniformInfo highlightColour = program.GetUniform("u_highlightColor");
    const SB::Shader::UniformInfo mode = program.GetUniform("u_mode");
    const glm::mat4 viewProjection = *camera->GetProjectionMatrix() * *camera->GetViewMatrix();
    const glm::mat4 placement = m_core ? m_core->GetProjectPlacement(m_isAttached) : glm::mat4(1.0f);
    const glm::mat4 placedUser = placement * m_userTransform;

    for (const std::shared_ptr<SurfaceMesh>& mesh : m_meshes) {
        if (!mesh->GetIsHighlighted())
            continue;
        const glm::mat4 wvp = viewProjection * placedUser * mesh->GetTransform() * m_baseTransform;
        m_lastWvp = wvp;
        SB::SetUniform(program.u_WVP, wvp);
        SB::SetUniform(highlightColour, kHighlightColour);
        SB::SetUniform(mode, 1.0f);
        mesh->Draw(program);
        // A visible mesh is drawn again at the far plane, so that what the
        // projects draw next covers it only where it lies in front.
        const float opacity = manager ? manager->GetMeshOpacity(mesh) : mesh->GetOpacity();
        if (opacity > 0.0f) {
            SB::FrameOps::SetDepthRange(1.0f, 1.0f);
            SB::SetUniform(mode, 0.0f);
            mesh->Draw(program);
            SB::FrameOps::SetDepthRange(0.0f, 1.0f);
        }
    }

    SB::FrameOps::EndOverlayPass(depthFunction);
    SB::FrameOps::SetBlend(SB::FrameOps::Blend::Off);
}
