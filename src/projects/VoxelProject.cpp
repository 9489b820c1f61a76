/*
 * Sets up and tears down a volume project and handles its voice commands and keys. The constructor
 * makes what needs no renderer; Init() then creates the placement and renderers and, given a core,
 * hooks the project up to input, voice and events. The voice rule lists the channels' colours, and
 * a recognised colour command comes back as an event that switches the matching channels. The
 * destructor first stops background work, then releases the managers, and finally clears what the
 * project had shared with a multiplayer session.
 */
#include "projects/VoxelProject.h"

#include "projects/Crosshair.h"
#include "projects/MultiplayerHost.h"
#include "projects/ProjectHost.h"

#include "volumesources/LiveProjectBuilder.h"
#include "volumerender/DataSliceRenderer.h"
#include "volumerender/DenseVoxelRenderer.h"
#include "volumerender/RenderSchemes.h"
#include "volumerender/UserCoordinateFrameTransformation.h"
#include "meshes/MeshManager.h"
#include "meshes/MeshSet.h"
#include "meshes/SurfaceMesh.h"
#include "annotations/ROIManager.h"
#include "foundation/BasicEvents.h"

namespace {

// The size of the volume renderer's distortion grid.
constexpr int16_t kRendererGridSize = 100;
// The delivery mask of the GUI action sent when a project closes.
constexpr uint8_t kHistogramTabMask = 0x40;
constexpr int kProjectSharedCutPlanes = 10;

} // namespace

VoxelProject::VoxelProject(IProjectCore* core, bool isAttached)
    : BaseProject(core, isAttached),
      m_frameHzValues{0.5f, 1.0f, 3.0f, 5.0f, 10.0f, 15.0f, 20.0f, 30.0f, 60.0f},
      m_voiceRule(std::make_shared<VoiceCmd::RuleNode>(VoiceCmd::RuleNode::kSequence, false)),
      m_plotHost(core)
{
    // These three sources get an empty visualization from the start, so looking them up finds an
    // object before any data is loaded.
    for (MVD::DataSource source : {MVD::DataSource::None, MVD::DataSource::Annotation, MVD::DataSource::MaskStatistics})
        m_multivariateDataMap[source] = std::make_shared<MVD::Visualization>(&m_plotHost, MVD::Dataset());
}

VoxelProject::~VoxelProject()
{
    // Work still running on the process pool (the skeleton build) or on the
    // project's own pool reads the managers released below (and the
    // transform, which the base releases last): finish it first. Work of the
    // own pool that has not started is dropped.
    WaitForSkeletonTask();
    m_tasks.Stop();
    // A live project's pushed frame still being written must not reach the
    // octree driver afterwards (the host may hold the builder longer).
    if (m_liveProjectBuilder)
        m_liveProjectBuilder->DetachRenderer();

    // Mesh selector menus that still hold the mesh manager rebuild their
    // lists without this project's meshes.
    m_roiManager.reset();
    if (m_meshManager)
        m_meshManager->SetAreMeshListsDirty(true, true);
    m_meshManager.reset();

    if (m_core) {
        if (IInputManager* input = m_core->GetInputManager())
            input->RemoveBindingsOf(this);

        IMultiplayerClient* client = m_core->GetMultiplayerClient();
        // Blank values are not published while a narration restores its state. Otherwise closing
        // the old project would overwrite the shared state.
        if (client && !m_core->GetIsNarrationRestoringState()) {
            if (m_isAttached)
                client->UpdateAttachedProjectTransform(glm::mat4(0.0f));
            else
                client->UpdateProjectTransform(glm::mat4(0.0f));
            // A full set of zero planes is sent, so that every shared slot is overwritten.
            client->UpdateCutplanes(std::vector<glm::vec4>(kProjectSharedCutPlanes, glm::vec4(0.0f)));
            if (m_meshSet)
                for (const std::shared_ptr<SurfaceMesh>& mesh : m_meshSet->CopyMeshOrder())
                    client->UpdateMeshTransforms(mesh->GetName(), glm::mat4(1.0f));
            client->UpdateCountingPoints({});
            client->UpdateCountingPointColorMap({});
            client->UpdateMultiTrackingSeries({});
            client->UpdateMultiTrackingHash("");
            client->UpdateArrowDecorations({});
            client->UpdateBoxDecorations({});
            client->UpdateAngleMeasurements({});
            client->UpdateLengthMeasurements({});
            client->UpdateSurfaceTagOpacities({});
            // Identity, not zeros: RayCaster::Follow() clears its sites on identity but ignores an
            // all-zero matrix.
            client->UpdateRayCasterTransform(glm::mat4(1.0f));
            client->UpdateIsRayCasterSaved(false);
            client->UpdateMVDSource(0);
        }
    }

    for (auto& [source, visualization] : m_multivariateDataMap)
        if (visualization)
            visualization->RemovePointObjects();

    if (m_core) {
        if (IMenuStateMachine* menus = m_core->GetMenuStateMachine())
            menus->SetToolbarDirty(true);
        if (SB::EventManager* events = m_core->GetEventManager()) {
            SB::BasicEvents::GUIAction action;
            action.action = "histogramTab";
            events->Send(action, kHistogramTabMask);
        }
    }
    // The members go in reverse declaration order: the worker pool first.
}

void VoxelProject::Init()
{
    m_transformation = std::make_unique<UserCoordinateFrameTransformation>();

    m_denseVoxelRenderer = std::make_shared<DenseVoxelRenderer>();
    m_denseVoxelRenderer->Init(kRendererGridSize, kRendererGridSize);
    m_dataSliceRenderer = std::make_shared<DataSliceRenderer>();
    m_dataSliceRenderer->Init();
    m_renderSchemes = std::make_unique<RenderSchemes>();
    m_crosshair = std::make_shared<Crosshair>(m_core);

    m_playbackTimer = 0.0f;
    m_loadState = 0;
    m_transformation->SetBox(Box{glm::vec3(-1.0f), glm::vec3(1.0f)});

    // Without a core the project still has its placement and renderers, but no key bindings, voice
    // rule or event subscription.
    if (!m_core)
        return;

    if (m_core->GetIsRestoringSharedCard().first) {
        ResetPositionInRoom();
        SetIsTransformationDirty(true);
    }

    // Both keys act on release. The bindings point at this object, which is why the destructor
    // removes them.
    if (IInputManager* input = m_core->GetInputManager()) {
        input->RegisterBinding(kKeyM, KeyBinding::kRelease,
                               KeyBinding::Member(KeyBinding::kRelease, this, &VoxelProject::OnFoveatedToggle));
        input->RegisterBinding(kKeyF5, KeyBinding::kRelease,
                               KeyBinding::Member(KeyBinding::kRelease, this, &VoxelProject::ToggleIsCurrent));
    }

    // The rule has to be registered before the update below, which has the manager rebuild it from
    // its registered sources. The registry's reference is weak, so m_voiceRule is what keeps the
    // source alive.
    if (VoiceCmd::IVoiceCommandManager* voice = m_core->GetVoiceCommandManager())
        voice->GetGrammarRegistry().AddRuleSource(kVoiceRuleId, m_voiceRule);
    UpdateVCmdGrammarRule();

    if (SB::EventManager* events = m_core->GetEventManager())
        events->Subscribe<VoiceCmd::VoiceCommandEvent>(this, 255);

    if (!m_core->ShouldUseVirtualDisplay())
        m_denseVoxelRenderer->SetFoveated(false);
}

bool VoxelProject::GetIsFoveatedEnabled() const
{
    return m_denseVoxelRenderer && m_denseVoxelRenderer->GetIsFoveatedEnabled();
}

void VoxelProject::SetFoveated(bool on)
{
    if (m_denseVoxelRenderer)
        m_denseVoxelRenderer->SetFoveated(on);
}

// Does nothing before Init() has made the renderer.
void VoxelProject::OnFoveatedToggle()
{
    if (m_denseVoxelRenderer)
        m_denseVoxelRenderer->SetFoveated(!m_denseVoxelRenderer->GetIsFoveatedEnabled());
}

// Has to run again when the channel colours change, since the rule and its pattern are built from
// them. It can be const because it changes the node that m_voiceRule points to, not the pointer.
void VoxelProject::UpdateVCmdGrammarRule() const
{
    // Without this, colours from an earlier call would stay in the rule.
    m_voiceRule->ClearChildren();
    auto alternatives = std::make_shared<VoiceCmd::RuleNode>(VoiceCmd::RuleNode::kAlternatives, true);
    for (Colors color : m_channelColorIds)
        alternatives->AddPattern(GetColorNameStr(color));
    m_voiceRule->AddChild(alternatives);

    if (!m_core)
        return;
    if (VoiceCmd::IVoiceCommandManager* voice = m_core->GetVoiceCommandManager()) {
        // The recogniser's rule and the pattern that recognised text is matched against come from
        // the same tree, so they have to be updated together.
        voice->ApplyGrammarRule(kVoiceRuleId);
        voice->SetCommandPattern(kColorVoiceCommandType, m_voiceRule->ToRegex());
    }
}

void VoxelProject::EventReceiver_OnEvent(const VoiceCmd::VoiceCommandEvent& event)
{
    BaseProject::EventReceiver_OnEvent(event);
    // The colour is the second word, so a shorter command is ignored.
    if (event.m_commandType != kColorVoiceCommandType || event.m_words.size() < 2)
        return;
    const Colors color = GetColorTypeFromStr(event.m_words[1]);
    // Every channel of that colour is flipped: with red, green, red, the word for red switches
    // channels 0 and 2. The loop runs over the switches, so m_channelColorIds must be at least as
    // long.
    for (size_t i = 0; i < m_channelSwitches.size(); ++i)
        if (m_channelColorIds[i] == color)
            m_channelSwitches[i] = !m_channelSwitches[i];
    // Channel 0 is given the colour it already has; the call is made for its side effects.
    SetColorForChannel(0, GetColorForChannel(0));
}

void VoxelProject::ToggleIsCurrent()
{
    if (!m_core || m_core->ShouldUseVirtualDisplay())
        return;
    DilateMasks(false);
    // With no attached project there is nothing to switch to, so this one becomes or stays current
    // and no event is sent.
    if (!m_core->HasAttachedProject()) {
        m_isCurrent = true;
        FadeBoundingBox();
        return;
    }
    // Each project binds the key for itself and flips its own flag, so two projects with opposite
    // flags trade places.
    m_isCurrent = !m_isCurrent;
    // The histogram and colocalisation are recalculated only on becoming current.
    if (m_isCurrent) {
        CreateHistogram();
        CalculateColoc();
        FadeBoundingBox();
    } else {
        StopFadingBoundingBox();
    }
    // Sent for both outcomes; the argument tells which project flipped, attached or not, and not
    // whether it is now current.
    if (SB::EventManager* events = m_core->GetEventManager()) {
        SB::BasicEvents::GUIAction action;
        action.action = "wrist_selection_action";
        action.argument = m_isAttached ? "1" : "0";
        events->Send(action, 255);
    }
}
