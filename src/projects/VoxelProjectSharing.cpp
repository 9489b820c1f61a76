// Sharing a volume project's display settings through the world state: the
// project publishes its rendering state (mode, variant, sliders, channel
// colours, palette) and the rest of its display state (cut planes, surface
// opacities, transfer function, mesh transforms) through the multiplayer
// client, and adopts what the world state holds when it changes. The main
// project uses the main variables, the attached one their "Attached" twins
// where the world state has them.
#include "projects/VoxelProject.h"

#include "projects/MultiplayerHost.h"
#include "projects/ProjectHost.h"

#include "volumerender/RenderSchemes.h"
#include "meshes/MeshManager.h"
#include "meshes/MeshSet.h"
#include "annotations/OnionTrackingManager.h"
#include "annotations/ROIManager.h"
#include "foundation/JsonParse.h"
#include "foundation/ConfigManager.h"
#include "foundation/Log.h"

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

namespace {

// The narration player's state while a narration plays.
constexpr int kSharingNarrationPlaying = 2;
constexpr int kSharingSharedCutPlanes = 10;
// The built-in palette that a world state without a palette leaves alone.
constexpr int kKeptBuiltInPalette = 1;

// One line, no indentation: the same text for publishing and comparing.
std::string CompactJson(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

// A NaN component counts as zero: the comparisons are false for it.
bool IsUsedSharedPlane(const glm::vec4& plane)
{
    for (int i = 0; i < 4; ++i)
        if (plane[i] < 0.0f || plane[i] > 0.0f)
            return true;
    return false;
}

void RebuildShaderSliders(IProjectCore* core)
{
    IMenuStateMachine* menus = core->GetMenuStateMachine();
    if (menus && menus->IsStackDepthFour())
        menus->RebuildTopStateShaderSliders();
}

} // namespace

void VoxelProject::ShareShaderSettings() const
{
    if (!m_core || !m_renderSchemes)
        return;
    IMultiplayerClient* client = m_core->GetMultiplayerClient();
    if (!client)
        return;

    RenderSchemes::Render* render = m_renderSchemes->GetCurrentRender();
    const int mode = m_renderSchemes->GetCurrentRenderID();
    const glm::ivec4 ids(m_channelColorIds[0], m_channelColorIds[1], m_channelColorIds[2], m_channelColorIds[3]);
    const std::string palette = m_renderSchemes->GetCurrentPaletteID();

    if (m_isAttached) {
        if (render) {
            client->UpdateAttachedShaderRenderID(mode);
            client->UpdateAttachedShaderVariant(render->GetActiveVariant());
            client->UpdateAttachedShaderUniforms(CompactJson(render->Serialize()));
        }
        client->UpdateAttachedColorMatrix(ids);
        client->UpdateNewAttachedColorPalette(palette);
        return;
    }
    if (render) {
        client->UpdateShaderRenderID(mode);
        client->UpdateShaderVariant(render->GetActiveVariant());
        client->UpdateShaderUniforms(CompactJson(render->Serialize()));
    }
    client->UpdateColorMatrix(ids);
    client->UpdateNewColorPalette(palette);
    client->UpdateRasterPalette(m_renderSchemes->GetRaster());
}

void VoxelProject::ShareProjectSettings()
{
    if (!m_core || m_core->GetNarrationPlayerState() == kSharingNarrationPlaying)
        return;
    IMultiplayerClient* client = m_core->GetMultiplayerClient();
    if (!client)
        return;

    ShareShaderSettings();
    client->UpdateCutplanes(m_octree.GetPlaneList());
    if (m_roiManager)
        m_roiManager->SetPerformRoi(true);
    if (m_meshManager) {
        client->UpdateSurfaceTagOpacities(m_meshManager->GetTagOpacities());
        client->UpdateSurfaceGlobalOpacity(m_meshManager->GetGlobalOpacity());
    }
    if (m_renderSchemes) {
        TransferFunction* transfer = m_renderSchemes->GetTransferFunction();
        client->UpdateTransferFunctionColors(transfer->GetColorAnchors());
        client->UpdateTransferFunctionOpacity(transfer->GetOpacityAnchors());
    }
    if (m_meshSet) {
        if (m_isAttached) {
            client->UpdateAttachedMeshTransform(m_meshSet->GetTransform());
        } else {
            client->UpdateMeshTransform(m_meshSet->GetTransform());
            m_meshSet->ShareMeshTransforms(
                [client](const std::string& name, const glm::mat4& m) { client->UpdateMeshTransforms(name, m); });
        }
    }
    if (m_onionTrackingManager)
        m_onionTrackingManager->UpdateWorldState();
}

void VoxelProject::ReceiveSharedProjectSettings()
{
    if (!m_core)
        return;
    IMultiplayerClient* client = m_core->GetMultiplayerClient();
    if (!client)
        return;
    namespace G = StateSync::GlobalBlock;
    using D = StateSync::DynamicState;
    const StateSync::WorldState& state = client->GetWorldState();
    const StateSync::DynamicState& slots = state.Dynamic();

    // Cut planes: always re-applied. The used planes of the shared list go
    // into consecutive slots; the plane being edited stays where it was.
    const int32_t editedPlane = m_octree.GetCurrentPlaneIndex();
    m_isSlabSet = false;
    m_octree.ResetCutPlaneObject(false);
    if (m_meshSet)
        m_meshSet->SetPlaneCount(0);
    for (int step = 0; step < kSharingSharedCutPlanes && m_octree.GetCurrentPlaneIndex() != 0; ++step)
        NextCutplaneObject();
    constexpr uint32_t kBlockPlanes = G::Cutplanes.size / sizeof(glm::vec4);
    std::vector<glm::vec4> planes(std::max<size_t>(kSharingSharedCutPlanes, kBlockPlanes), glm::vec4(0.0f));
    for (uint32_t i = 0; i < kBlockPlanes; ++i)
        planes[i] = state.Get<glm::vec4>(G::Cutplanes, i);
    planes.resize(kSharingSharedCutPlanes);
    for (const glm::vec4& plane : planes) {
        if (!IsUsedSharedPlane(plane))
            continue;
        SetCutPlaneObject(plane, false);
        NextCutplaneObject();
    }
    for (int step = 0; step < kSharingSharedCutPlanes && m_octree.GetCurrentPlaneIndex() != editedPlane; ++step)
        NextCutplaneObject();

    if (m_renderSchemes) {
        // Mode. An index from a peer that names no mode here is refused.
        const int mode = m_isAttached ? state.Get<int32_t>(G::AttachedShaderRenderID)
                                     : state.Get<int32_t>(G::ShaderRenderID);
        if (mode != -1 && mode != m_renderSchemes->GetCurrentRenderID()) {
            if (mode < 0 || mode >= m_renderSchemes->GetRenderCount()) {
                Print(LOG_ERROR, "Shared display settings name rendering mode %d; this project has %d modes", mode,
                      m_renderSchemes->GetRenderCount());
            } else {
                m_renderSchemes->ActivateRender(mode, false);
                RebuildShaderSliders(m_core);
            }
        }

        // Variant. A mode with fewer variants refuses the index (logged);
        // the shared mode then falls back to the first.
        const int variant = m_isAttached ? state.Get<int32_t>(G::AttachedShaderVariant)
                                        : state.Get<int32_t>(G::ShaderVariant);
        RenderSchemes::Render* render = m_renderSchemes->GetCurrentRender();
        if (render && variant != -1 && variant != render->GetActiveVariant()) {
            render->SetActiveVariant(variant);
            if (render->GetActiveVariant() != variant) {
                if (m_isAttached)
                    client->UpdateAttachedShaderRenderID(0);
                else
                    client->UpdateShaderRenderID(0);
            }
            RebuildShaderSliders(m_core);
        }

        // Slider values, unless the local user is dragging a slider.
        const std::string sliders =
            slots.GetSlotValue<std::string>(m_isAttached ? D::AttachedShaderUniforms : D::ShaderUniforms);
        render = m_renderSchemes->GetCurrentRender();
        if (render && !m_isAdjustingUniforms && !sliders.empty() && sliders != CompactJson(render->Serialize())) {
            Json::Value document;
            std::string errors;
            if (SB::ParseJson(sliders, document, &errors)) {
                render->Deserialize(document);
                // A video captured while a narration plays uses the finest
                // ray step when high data quality is asked for.
                IKeyFrameManager* keyFrames = m_core->GetKeyFrameManager();
                if (m_core->GetNarrationPlayerState() == kSharingNarrationPlaying && keyFrames &&
                    keyFrames->GetIsCapturing() && ConfigManager::GetBoolVariable("useHighDataQuality"))
                    if (RenderSchemes::Render::FloatParameter* stride = render->FindFloatParameter("Stride"))
                        stride->value = stride->min;
            } else {
                Print(LOG_ERROR, "Shared slider values do not parse: %s", errors.c_str());
            }
        }
    }

    // Channel colours. An id that names no colour keeps that channel's.
    const glm::ivec4 ids = m_isAttached ? state.Get<glm::ivec4>(G::AttachedColorMatrix)
                                        : state.Get<glm::ivec4>(G::ColorMatrix);
    if (ids != glm::ivec4(-1)) {
        bool differs = false;
        for (int i = 0; i < kMaxChannels; ++i)
            differs = differs || ids[i] != m_channelColorIds[static_cast<size_t>(i)];
        for (int i = 0; differs && i < kMaxChannels; ++i) {
            if (ids[i] < 0 || ids[i] >= kColorCount) {
                if (ids[i] != m_channelColorIds[static_cast<size_t>(i)])
                    Print(LOG_ERROR, "Shared channel colours name colour %d for channel %d; kept", ids[i], i);
                continue;
            }
            m_channelColorIds[static_cast<size_t>(i)] = static_cast<Colors>(ids[i]);
            SetColorForChannel(i, GetColorRGB(static_cast<Colors>(ids[i])));
        }
    }

    if (!m_renderSchemes)
        return;

    // Palette: a built-in number, then a key; a key this machine lacks is
    // made from the shared pixels.
    const std::string key = slots.GetSlotValue<std::string>(m_isAttached ? D::AttachedPaletteHash : D::PaletteHash);
    const int number =
        m_isAttached ? state.Get<int32_t>(G::AttachedColorPalette) : state.Get<int32_t>(G::ColorPalette);
    if (number != -1 && number != m_renderSchemes->GetCurrentPaletteIDint())
        m_renderSchemes->SetCurrentPalette(number);
    if (!key.empty() && key != m_renderSchemes->GetCurrentPaletteID()) {
        if (m_renderSchemes->HasPalette(key)) {
            m_renderSchemes->SetCurrentPalette(key);
        } else {
            const Raster raster =
                slots.GetSlotValue<Raster>(m_isAttached ? D::AttachedPaletteRaster : D::PaletteRaster);
            if (raster.Valid())
                m_renderSchemes->AddPalette(key, raster);
        }
    } else if (key.empty() && number == -1) {
        if (m_renderSchemes->GetCurrentPaletteIDint() != kKeptBuiltInPalette)
            m_renderSchemes->SetCurrentPalette(0);
    }

    // Transfer function: always, for main and attached projects alike.
    m_renderSchemes->GetTransferFunction()->SetAnchors(
        slots.GetSlotValue<ColorAnchorList>(D::TransferFunctionColors),
        slots.GetSlotValue<OpacityAnchorList>(D::TransferFunctionOpacity));
}
