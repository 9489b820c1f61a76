// A volume project that changes while it is open: a live project growing
// through its builder, the records re-read after another party changed the
// database, the automatic library thumbnail, and the citation panel drawn
// under the volume.
#include "projects/VoxelProject.h"

#include "projects/CaptureHost.h"
#include "projects/LibraryHost.h"
#include "projects/MeshCoreLink.h"
#include "projects/ProjectHost.h"

#include "volumesources/LiveProjectBuilder.h"
#include "volumerender/ITransformation.h"
#include "meshes/MeshManager.h"
#include "meshes/MeshSet.h"
#include "skeletons/SWCManager.h"
#include "render/GeometryRenderer.h"
#include "foundation/Base64.h"
#include "foundation/FileSystem.h"
#include "foundation/Log.h"
#include "foundation/TaskManager.h"

#include <glm/gtc/matrix_transform.hpp>

#include <utility>

namespace {

// Model units per pixel of the citation label, at a world scale of 1.
constexpr float kCitationUnitsPerPixel = 0.00015f;
// How far the background reaches beyond the label on every side.
constexpr float kCitationBorder = 0.0015f;

// Makes the thumbnail of the picture and stores it in the library entry of
// that project, if the library has one with a path.
void StoreThumbnail(IProjectCore* core, ICaptureManager* capture, const std::string& projectName, Raster picture)
{
    // Resampling and encoding on a worker; the library, which belongs to the
    // application thread, learns the result in the completion.
    auto shared = std::make_shared<Raster>(std::move(picture));
    TaskManager::GetInstance().AddTask([core, capture, projectName, shared](std::function<void()>& completion) {
        const Raster small = capture->Resize(*shared, glm::ivec2(VoxelProject::kThumbnailSize));
        const std::vector<uint8_t> png = small.Valid() ? capture->EncodePNG(small) : std::vector<uint8_t>();
        if (png.empty()) {
            Print(LOG_ERROR, "The thumbnail of %s could not be made.", projectName.c_str());
            return;
        }
        std::string text = base64_encode(png.data(), static_cast<unsigned int>(png.size()));
        completion = [core, projectName, text = std::move(text)] {
            IVolumeLibrary* library = core ? core->GetVolumeLibrary() : nullptr;
            if (!library)
                return;
            IVolumeLibrary::LibraryEntry entry = library->GetEntry(projectName);
            if (entry.path.empty())
                return;
            entry.thumbnail = text;
            library->PutEntry(entry, std::string(), true);
        };
    });
}

} // namespace

// --- Live projects -----------------------------------------------------------

void VoxelProject::MakeLiveProject()
{
    if (m_liveProjectBuilder)
        m_liveProjectBuilder->DetachRenderer();
    m_liveProjectBuilder =
        std::make_shared<LiveProjectBuilder>(m_project, [this] { m_octree.UnloadAllBlocks(); });
}

void VoxelProject::MakeLiveProjectIfWatched()
{
    ProjectIO::DBAccessor db = m_project.GetDBAccessor();
    const std::string folder = LiveProjectBuilder::ReadLiveDirectory(db);
    if (folder.empty())
        return;
    if (!SB::FileSystem::IsDirectory(SB::PathFromUtf8(folder), SB::Location::WorkingDir)) {
        Print(LOG_WARNING, "The live folder \"%s\" of %s does not exist; the project is not live.", folder.c_str(),
              GetProjectName().c_str());
        return;
    }
    MakeLiveProject();
}

void VoxelProject::UpdateLiveProject()
{
    if (!m_liveProjectBuilder || !m_transformation)
        return;
    // The first time point of an empty live project sets its shape.
    const glm::vec3 dimensions = GetStackSize();
    if (dimensions != m_liveProjectDimensions) {
        m_liveProjectDimensions = dimensions;
        m_transformation->SetBox(Box{dimensions * -0.5f, dimensions * 0.5f});
        BindOctree();
        if (IMenuStateMachine* menus = m_core->GetMenuStateMachine())
            menus->BuildWristMenu(GetChannelCount(), m_core->HasAttachedProject());
        ResetPositionInRoom();
    }
    const int frames = GetFrameCount();
    if (frames != m_liveFrameCount) {
        m_liveFrameCount = frames;
        LoadFrame(frames - 1, true);
    }
    IRoomManager* room = m_core->GetRoomManager();
    if (!room)
        return;
    if (m_liveFrameCount > 0)
        room->PushTextline("<c#ff7777ff>Live Project Frames Dropped:<b> %d%%</b></c>",
                           m_liveProjectBuilder->GetDroppedFramesCount() * 100 / m_liveFrameCount);
    const float seconds = m_liveProjectBuilder->GetLastFrameSeconds();
    if (seconds != -1.0f)
        room->PushTextline("<c#ff7777ff>Latency for Last Frame:<b> %.2f seconds</b></c>",
                           static_cast<double>(seconds));
}

void VoxelProject::BindOctree()
{
    m_octree.Init(m_project, m_transformation.get(), m_renderSchemes.get(), m_denseVoxelRenderer.get(),
                  m_core ? m_core->GetVolumeRenderCore() : nullptr, m_isAttached);
}

// --- Records changed by another party ---------------------------------------------

void VoxelProject::ReinjectDB()
{
    if (!m_project.GetImplementation())
        return;
    if (m_swcManager)
        m_swcManager->InjectDB(m_project.GetDBAccessor());
    // The mesh set is always made as the main project's.
    MakeMeshSet(false, m_currentExperiment);
}

void VoxelProject::MakeMeshSet(bool isAttached, const std::string& experiment)
{
    const Box dataBox = m_transformation ? m_transformation->GetBox() : Box{};
    m_meshSet = std::make_shared<MeshSet>(GetMeshCoreLink(), isAttached);
    m_meshSet->SetBaseTransform(glm::translate(glm::mat4(1.0f), -(dataBox.max - dataBox.min) / 2.0f));
    if (m_meshManager) {
        m_meshManager->InjectDB(m_project.GetDBAccessor());
        m_meshManager->LoadMeshes(*m_meshSet);
        m_meshManager->LoadMeshAttributes(*m_meshSet, experiment);
    }
}

// --- Automatic thumbnail ---------------------------------------------------------

void VoxelProject::SetAutoThumbnail()
{
    ICaptureManager* capture = m_core ? m_core->GetCaptureManager() : nullptr;
    if (!capture)
        return;
    // The callable outlives nothing it points at: the core and its capture
    // manager live for the session, and the project itself is not reached
    // (it may be closed before the picture comes).
    IProjectCore* core = m_core;
    std::string name = GetProjectName();
    capture->SetReciever(capture->CreateCallbackReceiver(
        glm::ivec2(kThumbnailSize), false,
        [core, capture, name = std::move(name)](Raster picture) {
            capture->SetIsThumbnailCapture(false);
            StoreThumbnail(core, capture, name, std::move(picture));
        }));
    capture->SetIsThumbnailCapture(true);
}

// --- Citation panel -------------------------------------------------------------

void VoxelProject::DrawCitationPanel()
{
    GeometryRenderer* front = GetGrFront();
    if (!front || !m_transformation)
        return;
    const int w = m_citationLabelSize.x;
    const int h = m_citationLabelSize.y;
    const float k = kCitationUnitsPerPixel;
    const float s = m_transformation->WorldLengthToModel(1.0f);
    const glm::vec3 p = m_transformation->GetBox().min;
    const float labelX = 2.0f * static_cast<float>(w) * k * s;
    const float labelZ = 2.0f * static_cast<float>(h) * k * s;

    // Each plane: a corner, the corner along x, the corner along z.
    const auto plane = [front](const glm::vec3& corner, const glm::vec3& alongX, const glm::vec3& alongZ,
                               const std::shared_ptr<SB::Texture>& texture, const glm::ivec4& transform) {
        const glm::ivec4 white(255);
        front->AddVertex(corner, 0.0f, white);
        front->AddVertex(alongX, 0.0f, white);
        front->AddVertex(alongZ, 0.0f, white);
        front->SetBillboardTexture(texture, transform);
        front->CommitTriangles();
    };

    const glm::vec2 centre(p.x + static_cast<float>(w) * k * s, p.z + static_cast<float>(h) * k * s);
    const glm::vec2 half((static_cast<float>(w) * k + kCitationBorder) * s,
                         (static_cast<float>(h) * k + kCitationBorder) * s);
    const float backY = p.y - 0.009f * s;
    plane(glm::vec3(centre.x - half.x, backY, centre.y - half.y), glm::vec3(centre.x + half.x, backY, centre.y - half.y),
          glm::vec3(centre.x - half.x, backY, centre.y + half.y), m_citationBackground,
          glm::ivec4(w + 10, h + 10, w / 2, h / 2));

    // The label twice, mirrored, so that it reads from above and below.
    const glm::ivec4 labelTransform(w, h, w / 2, h / 2);
    const float frontY = p.y - 0.01f * s;
    plane(glm::vec3(p.x, frontY, p.z), glm::vec3(p.x + labelX, frontY, p.z), glm::vec3(p.x, frontY, p.z + labelZ),
          m_citationLabel, labelTransform);
    const float backLabelY = p.y - 0.008f * s;
    plane(glm::vec3(p.x + labelX, backLabelY, p.z), glm::vec3(p.x, backLabelY, p.z),
          glm::vec3(p.x + labelX, backLabelY, p.z + labelZ), m_citationLabel, labelTransform);
}
