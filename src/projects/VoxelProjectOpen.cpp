// Opening a project file into a volume project: the projects library,
// channel colours and render settings, the octree driver's binding, the
// scatter-plot data sets, the annotation managers' records, the mesh set,
// the stored cut planes and the citation panel.
#include "projects/VoxelProject.h"

#include "projects/LibraryHost.h"
#include "projects/MultiplayerHost.h"
#include "projects/OnlineHost.h"
#include "projects/ProjectHost.h"
#include "projects/SkeletonLink.h"

#include "volumerender/DenseVoxelRenderer.h"
#include "volumerender/RenderSchemes.h"
#include "volumerender/ITransformation.h"
#include "meshes/MeshManager.h"
#include "meshes/MeshSet.h"
#include "skeletons/SWCManager.h"
#include "annotations/CountProofreader.h"
#include "annotations/CountingPointManager.h"
#include "annotations/CutPlaneManager.h"
#include "annotations/DecoratorToolManager.h"
#include "annotations/LabelManager.h"
#include "annotations/MeasuringToolManager.h"
#include "annotations/MeshReviewPointManager.h"
#include "annotations/OnionTrackingManager.h"
#include "annotations/PointTraceManager.h"
#include "annotations/ROIManager.h"
#include "analysis/MVDColumn.h"
#include "analysis/MVDDataset.h"
#include "render/TextEngine.h"
#include "render/TextureManager.h"
#include "render/LabelTextureFactory.h"
#include "projectstore/DBAccessor.h"
#include "projectstore/ProjectIO.h"
#include "foundation/Assert.h"
#include "foundation/ObjectScene.h"
#include "foundation/ConfigManager.h"
#include "foundation/Log.h"

#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Where a scatter plot's handle stands when a project opens.
const glm::vec3 kPlotHandlePosition(-2.5f, 0.0f, 0.5f);
constexpr const char* kMaskStatisticsName = "Mask Statistics";
constexpr const char* kMaskStatisticsChannelColumns[] = {" Min Intensity", " Max Intensity", " Sum Intensity",
                                                         " Mean Intensity", " Standard Deviation"};
constexpr const char* kCitationStyle = "Large";
constexpr const char* kCitationBackground = "citationBackground.pvr";
// The citation panel's margin around the text, in pixels each way.
constexpr int kCitationMargin = 50;

// The database name of a per-preset record: the name without its first
// `preset` characters.
std::string OpenPresetName(const char* name, int preset)
{
    const size_t skip = std::min(static_cast<size_t>(std::max(preset, 0)), std::strlen(name));
    return std::string(name + skip);
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// The citation as the panel's markup: a bold heading, then the lines.
std::string CitationMarkup(const std::string& citation)
{
    std::string text = "<b>Citation</b><n>" + citation;
    ReplaceAll(text, "\n", "<n>");
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

MVD::Dataset MakeMaskStatisticsDataset(int channels)
{
    std::vector<std::shared_ptr<MVD::Column>> columns;
    columns.push_back(std::make_shared<MVD::FloatColumn>("Mask ID"));
    columns.push_back(std::make_shared<MVD::FloatColumn>("Volume"));
    for (int c = 1; c <= channels; ++c)
        for (const char* suffix : kMaskStatisticsChannelColumns)
            columns.push_back(std::make_shared<MVD::FloatColumn>("Ch. " + std::to_string(c) + suffix));
    return MVD::Dataset(kMaskStatisticsName, columns);
}

} // namespace

void VoxelProject::OpenProjectFile(const char* path, bool isAttached, bool share)
{
    VXASSERT(m_transformation && m_renderSchemes, "VoxelProject::OpenProjectFile: Init has not run");
    if (!m_transformation || !m_renderSchemes)
        return;
    const std::string narrowPath = path ? path : "";
    IVolumeLibrary* library = m_core ? m_core->GetVolumeLibrary() : nullptr;
    IMultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
    IMenuStateMachine* menus = m_core ? m_core->GetMenuStateMachine() : nullptr;

    // 1. The library entry of the path; a path not in the library gets a
    // default (unnamed, local) entry, which is never stored.
    IVolumeLibrary::LibraryEntry entry = library ? library->GetEntryFromPath(narrowPath) : IVolumeLibrary::LibraryEntry();
    if (!entry.local && library)
        library->TriggerRemoteProjectOpenedCallback(entry.name);

    // 2. Open. Paths are byte strings here: the path is kept as given, so
    // that any file name opens whatever the process locale.
    m_projectPath = SB::Path(narrowPath);
    m_project = ProjectIO::OpenProject(m_projectPath,
                                       m_openReadOnly ? ProjectIO::OpenMode::ReadOnly : ProjectIO::OpenMode::ReadWrite);
    // The getters of a project that did not open answer nothing useful, and
    // the steps below would bind the driver and the managers to it: stop
    // here and leave the status for the caller to test.
    if (m_project.GetStatus() != ProjectIO::PS_VALID) {
        VXLOG_ERROR("Cannot open the project \"%s\": it is not a readable project (status %d).", narrowPath.c_str(),
                    static_cast<int>(m_project.GetStatus()));
        return;
    }

    // 3. The library learns the project's creation date and data type.
    if (library && !entry.name.empty()) {
        entry.creationDate = m_project.GetProjectCreationTime();
        entry.dataType = ProjectIO::GetDataTypeAsString(m_project.GetDataType());
        library->PutEntry(entry, "", true);
    }

    // 4. Channel switches and colours: red, green, blue, violet; a single
    // channel is white.
    const int channels = GetChannelCount();
    for (int i = 0; i < kMaxChannels; ++i)
        m_channelSwitches[static_cast<size_t>(i)] = i < channels;
    m_channelColorIds = {channels == 1 ? White : Red, Green, Blue, Violet};
    for (int i = 0; i < kMaxChannels; ++i)
        SetColorForChannel(i, GetColorRGB(m_channelColorIds[static_cast<size_t>(i)]));

    // 5. Unit, name, colour-blind palette.
    m_projectUnit = m_project.GetVoxelUnit();
    SetProjectName(m_project.GetProjectName());
    SetColorBlindMode();

    // 6. Bind the octree driver (no blocks are loaded yet).
    BindOctree();

    // 7. A running video capture with high data quality asks for the
    // high-quality traversal and no foveation.
    IKeyFrameManager* keyFrames = m_core ? m_core->GetKeyFrameManager() : nullptr;
    if (keyFrames && keyFrames->GetIsCapturing() && ConfigManager::GetBoolVariable("useHighDataQuality")) {
        m_octree.SetHighQualityMode(true);
        keyFrames->SaveStrideAndFoveation(this);
        if (m_denseVoxelRenderer)
            m_denseVoxelRenderer->SetFoveated(false);
    }

    // 8. Block hash.
    if (m_project.GetBlockHash().empty())
        m_project.CreateBlockHash();

    // 9. Render settings of preset 0; the colour option follows the channels
    // in every render that has it, the maximum projection too: without it
    // a multi-channel project would draw its first channel alone, in grey,
    // and the channels' windows would change nothing.
    m_renderSchemes->LoadShaderSettings(m_project, 0);
    for (int index = 0; index < m_renderSchemes->GetRenderCount(); ++index) {
        RenderSchemes::Render* render = m_renderSchemes->GetRender(index);
        if (!render)
            continue;
        const std::vector<RenderSchemes::Render::Option>& options = render->GetOptions();
        if (std::any_of(options.begin(), options.end(),
                        [](const RenderSchemes::Render::Option& o) { return o.name == "COLORRGB"; }))
            render->EnableOption("COLORRGB", channels > 1, false);
    }

    // 10. Skeleton transform.
    if (m_swcManager)
        m_swcManager->SetTransform(m_project.GetSWCTransform());

    ProjectIO::DBAccessor db = m_project.GetDBAccessor();
    std::string key;

    // 11. The annotation scatter plot (source 1).
    {
        std::string name;
        if (db.ExperimentKey("mvdName", key))
            name = db.GetString(key, "");
        MVD::Dataset dataset = MVD::LoadMultivariateData(db, name);
        if (dataset.GetColumns().empty()) {
            if (client)
                client->UpdateMVDSource(0);
        } else {
            MVD::Visualization& plot = *m_multivariateDataMap[MVD::DataSource::Annotation];
            plot.SetDataset(dataset);
            plot.GetHandle()->SetMatrix(glm::translate(glm::mat4(1.0f), kPlotHandlePosition));
            plot.LoadAxisIndex(db);
            plot.Rebuild();
            if (client) {
                client->UpdateMVDSource(1);
                client->UpdateMVDTransform(plot.GetHandle()->GetMatrix());
                client->UpdateMVDAxisIndex(plot.GetAxisIndex());
            }
            if (ObjectScene* scene = m_core ? m_core->GetObjectScene() : nullptr)
                scene->AddObject(plot.GetHandle());
        }
    }

    // 12. The mask-statistics plot stands where the annotation plot does.
    MVD::Visualization& maskPlot = *m_multivariateDataMap[MVD::DataSource::MaskStatistics];
    maskPlot.GetHandle()->SetMatrix(glm::translate(glm::mat4(1.0f), kPlotHandlePosition));
    if (menus)
        menus->SetToolbarDirty(true);

    // 13. The mask-statistics data set: empty columns, filled per mask later.
    maskPlot.SetDataset(MakeMaskStatisticsDataset(channels));

    // 14. The annotation managers load their records, each with its own
    // accessor.
    if (m_core)
        if (INarrationPlayer* narration = m_core->GetNarrationPlayer())
            narration->InjectDB(m_project.GetDBAccessor());
    // The managers share no base class, so one generic step visits each.
    const auto inject = [this](const auto& manager) {
        if (manager)
            manager->InjectDB(m_project.GetDBAccessor());
    };
    const auto injectEach = [&inject](const auto&... managers) { (inject(managers), ...); };
    injectEach(m_countingPointManager, m_countProofreader, m_pointTraceManager, m_measuringToolManager, m_swcManager,
               m_onionTrackingManager, m_decoratorToolManager, m_dvidGrabber, m_meshReviewPointManager);
    // The proofreading visits, after the skeleton is loaded.
    if (m_swcManager && m_skeletonLink && m_swcManager->GetProofreadMode())
        m_swcManager->ReadJSON(*m_skeletonLink);
    if (m_cutPlaneManager)
        m_cutPlaneManager->LoadColorList(m_project.GetDBAccessor());
    // The attached project does not bring key frames.
    if (!isAttached && keyFrames)
        keyFrames->InjectDB(m_project.GetDBAccessor());

    // 15. Live-project bookkeeping and the data box, centred on the origin.
    const glm::vec3 stackSize = GetStackSize();
    m_liveProjectDimensions = stackSize;
    m_liveFrameCount = GetFrameCount();
    m_transformation->SetBox(Box{-stackSize / 2.0f, stackSize / 2.0f});

    // 16. Placement.
    if (share) {
        ResetPositionInRoom();
        SetIsTransformationDirty(true);
    }

    // 17. A new mesh set, its model space centred like the data box.
    MakeMeshSet(isAttached, m_project.GetCurrentExperiment());
    const Box dataBox = m_transformation->GetBox();

    // 18. The scale bar beside the volume.
    if (m_measuringToolManager)
        m_measuringToolManager->InitScaleBar(dataBox.max);

    // 19. The stored cut planes, in order; the plane being edited is the last
    // one restored.
    std::vector<glm::vec4> planes;
    if (db.ExperimentKey("cutPlaneList", key))
        planes = db.GetVec4Vector(key, {});
    for (const glm::vec4& plane : planes) {
        m_octree.SetCutPlaneObject(plane, share);
        m_meshSet->SetCutPlane(plane, m_octree.GetCurrentPlaneIndex());
        m_octree.NextCutplaneObject();
    }
    m_octree.PreviousCutplaneObject();

    // 20. Fonts and toolbar.
    if (m_core)
        m_core->LoadFontStyles();
    if (menus)
        menus->SetToolbarDirty(true);

    // 21. Labels.
    LabelTextureFactory* labels = m_core ? m_core->GetLabelTextureFactory() : nullptr;
    if (m_labelManager)
        m_labelManager->InjectDB(m_project.GetDBAccessor(), labels);

    // 22. The citation panel.
    const std::string citation = m_project.GetCitation();
    if (!citation.empty()) {
        const std::string text = CitationMarkup(citation);
        TextEngine& engine = TextEngine::GetInstance();
        if (!engine.IsInitialised()) {
            VXLOG_WARNING("The citation of \"%s\" is not shown: the text engine has no fonts.", narrowPath.c_str());
        } else {
            engine.SetDPI(72, 72);
            const int style = engine.GetStyleId(kCitationStyle);
            m_citationLabelSize = engine.GetTextSize(text, glm::ivec4(255), style);
            m_citationLabelSize += glm::ivec2(kCitationMargin);
            if (labels && engine.GetShader())
                m_citationLabel = labels->GetTexture(text, glm::vec4(255.0f), glm::vec4(0.01f), style,
                                                     m_citationLabelSize, true);
            else
                VXLOG_WARNING("The citation of \"%s\" is not rendered: no label textures or text program.",
                              narrowPath.c_str());
        }
        m_citationBackground = TextureManager::GetInstance().GetTexture(kCitationBackground, 0);
    }

    // 23. Playback rate of the current preset. A stored index outside the
    // rate table would index past it: such a value keeps the current rate.
    const int32_t storedHz = db.GetInt(OpenPresetName(kPlaybackHzName, m_shaderPreset), m_frameHzIndex);
    if (storedHz >= 0 && storedHz < GetFrameHzIndexEnd())
        m_frameHzIndex = storedHz;
    else
        VXLOG_WARNING("The stored playback rate %d of \"%s\" is not one of the %d rates; keeping rate %d.",
                      storedHz, narrowPath.c_str(), GetFrameHzIndexEnd(), m_frameHzIndex);

    // 24. Colour matrix.
    LoadSavedColorMatrix(true);

    // 25. Regions of interest.
    if (m_roiManager)
        m_roiManager->InjectDB(m_project.GetDBAccessor());

    // 26. Live project: only when its folder exists.
    MakeLiveProjectIfWatched();

    // 27. Share the settings and the placement.
    if (share) {
        ShareProjectSettings();
        if (client) {
            if (m_isAttached)
                client->UpdateAttachedProjectTransform(m_transformation->GetTransform());
            else
                client->UpdateProjectTransform(m_transformation->GetTransform());
        }
    }

    // 28. A time series starts playing.
    if (GetFrameCount() > 1 && !m_liveProjectBuilder)
        SetPlayState(true, true);

    // 29. Total grey value.
    EstimateTotalGrayValue();

    // 30. Texts.
    m_citation = citation;
    m_currentExperiment = db.ReadCurrentExperiment();

    // 31. Drawings.
    if (m_core)
        if (IDrawingManager* drawings = m_core->GetDrawingManager())
            drawings->ClearDrawings();
}
