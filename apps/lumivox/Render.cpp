#include "Commands.h"
#include "DisplayWindow.h"
#include "EngineMessages.h"
#include "FramingCamera.h"
#include "HostFiles.h"

#include "app/core/Core.h"
#include "app/core/vxApplication.h"
#include "app/vrscene/RoomManager.h"
#include "meshes/MeshSet.h"
#include "meshes/MeshStorage.h"
#include "online/DVIDGrabber.h"
#include "projects/ProjectOpener.h"
#include "projects/VoxelProject.h"
#include "imagefiles/ImageWriters.h"
#include "volumerender/ITransformation.h"
#include "volumerender/OctreeDriver.h"
#include "volumerender/RenderSchemes.h"
#include "render/FrameOps.h"
#include "render/GLCapabilities.h"
#include "render/GLContextLoss.h"
#include "render/HeadlessContext.h"
#include "render/SharedGLContext.h"
#include "render/ShaderManager.h"
#include "render/TextureManager.h"
#include "projectstore/DBAccessor.h"
#include "projectstore/KeyFamilies.h"
#include "projectstore/ProjectIO.h"
#include "foundation/ConfigManager.h"
#include "foundation/FileHandle.h"
#include "foundation/FileSystem.h"
#include "foundation/Raster.h"
#include "foundation/VRWorldTransform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace LumivoxCli {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const char* const kSchemeFile = "shaders/RenderSchemes.xml";
// Frames are drawn at most this often while blocks stream in, leaving the
// loader threads the processor in between.
constexpr std::chrono::milliseconds kFramePause(5);
// The longest a frame waits for the skeleton build of the frame before, in
// milliseconds; a skeleton of millions of vertices builds in a few.
constexpr int kSkeletonWaitSteps = 2000;

// The null head set: its head stands at the picture's camera and looks
// where it looks, so the driver's viewer, culling and level of detail follow
// the picture.
void PlaceHead(SB::VRWorldTransform& world, const SB::Camera& camera)
{
    world.SetRotation(0.0f);
    world.SetTranslation(glm::vec3(0.0f));
    world.SetTrackingMatrix(*camera.GetInverseViewMatrix());
    world.SetHeadPosition(camera.GetPosition());
    world.SetViewerPosition(camera.GetPosition());
}

// Frames the picture waits, once the volume is in, for stored meshes still on
// their way; a mesh whose record never arrives leaves the picture without it
// after these.
constexpr int kMeshWaitFrames = 600;

// Whether every mesh the main and the attached project announced has
// arrived.
bool MeshesArrived(Core& core)
{
    for (VoxelProject* project : {BaseProject::ToVoxelProject(core.GetProject()), core.GetAttachedProject()}) {
        const std::shared_ptr<MeshSet> meshes = project ? project->GetMeshSetPtr() : nullptr;
        if (meshes && !meshes->GetMeshes().empty())
            return false;
    }
    return true;
}

// What the render loop ended with.
struct LoopResult {
    bool complete = false;
    // Every announced mesh had arrived by the last frame.
    bool meshesArrived = true;
    int frames = 0;
    int failedLoads = 0;
    double seconds = 0.0;
    Raster picture;
};

// Updates the project and takes the application's off-screen picture of it
// until its time point is loaded, the driver misses no block and the stored
// meshes have arrived, or until `wait` has passed (at least one frame is always drawn). The picture is
// the last frame's. Each frame first lets the skeleton build of the frame
// before finish, so that the frame shows it: a complete picture shows the
// skeleton as it is (the first frame has no build to show yet).
LoopResult RenderUntilLoaded(vxApplication& app, VoxelProject& project, const LumivoxCli::FramedView& view,
                             const glm::ivec2& size, std::chrono::milliseconds wait,
                             const std::function<bool()>& othersReady)
{
    LoopResult result;
    Core& core = *app.GetCore();
    SB::Camera& camera = *core.GetCamera();
    OctreeDriver* driver = project.GetOctree();
    driver->SetLodCamera(camera);
    driver->SetLodFactor(camera.GetProjectionScale());
    const auto start = Clock::now();
    auto last = start;
    int meshFrames = 0;
    for (;;) {
        const auto now = Clock::now();
        const float dt = std::min(std::chrono::duration<float>(now - last).count(), 0.1f);
        last = now;
        PlaceHead(*core.GetVRWorldTransform(), camera);
        for (int waited = 0; waited < kSkeletonWaitSteps && !project.GetIsSkeletonGeometryReady(); ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        project.Update(dt);
        core.EndFrame();

        // The slice-view pass of the frame's draw, before the eye (it draws
        // nothing while the slice views are off).
        driver->RenderSliceViews();
        // The volume renderer offsets each block's ray noise by a draw from
        // std::rand(). How many frames a run draws depends on when its block
        // reads finish, so without a fixed sequence per frame the last frame,
        // and with it the picture, would differ from run to run.
        std::srand(1);
        result.picture = app.OffScreenRender(size, false, view.verticalFovDegrees);
        ++result.frames;

        result.failedLoads = driver->GetFailedLoads();
        const bool loaded = project.GetLoadState() == 2 && result.failedLoads == 0 && result.frames >= 2;
        // The meshes arrive on the application thread, through the frames'
        // updates: a picture of a loaded volume waits a bounded number of
        // frames for them.
        result.meshesArrived = MeshesArrived(core);
        if (loaded && !result.meshesArrived && ++meshFrames >= kMeshWaitFrames)
            result.complete = true;
        else
            result.complete = loaded && result.meshesArrived;
        result.complete = result.complete && othersReady();
        result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (result.complete || Clock::now() - start >= wait)
            return result;
        std::this_thread::sleep_for(kFramePause);
    }
}

// Everything that needs the context, in an order that lets each part go
// before what it uses.
int RenderWithContext(const RenderOptions& options, const std::string& projectFile, const fs::path& out)
{
    const glm::ivec2 size(options.width, options.height);
    // The settings are read below; the DVID slice's bound is one of them.
    const int largest = SB::MaxPictureSide();
    if (size.x > largest || size.y > largest)
        return Fail("--size " + std::to_string(size.x) + "x" + std::to_string(size.y) +
                    " is larger than this OpenGL draws (at most " + std::to_string(largest) + " on a side)");

    for (const fs::path& folder : DataFolders())
        SB::FileSystem::AddResourcesSearchPath(folder);
    if (!SB::FileSystem::IsFile(kSchemeFile, SB::Location::Resources)) {
        std::string searched;
        for (const fs::path& folder : DataFolders())
            searched += (searched.empty() ? "" : ", ") + folder.string();
        return Fail(std::string("the data folder was not found: no ") + kSchemeFile + " in " + searched +
                    " (set LUMIVOX_DATA_DIR to the data folder)");
    }
    // The application saves the settings while it starts: the user's, not
    // the defaults alone.
    ConfigManager::LoadConfig();
    if (options.dvidSlice && (options.dvidWidth > DVIDGrabber::MaxSide() || options.dvidHeight > DVIDGrabber::MaxSide())) {
        std::fprintf(stderr, "lumivox: --dvid-slice %dx%d is larger than the setting dvidSliceMaxSide allows (%d)\n",
                     options.dvidWidth, options.dvidHeight, DVIDGrabber::MaxSide());
        return EXIT_USAGE;
    }
    ShaderManager::GetInstance().SetShaderDirectory("shaders/");
    TextureManager::GetInstance().SetBasePath("Textures/");
    // Process-wide caches of GL objects (shaders, textures, the text engine,
    // the render schemes' tables) go while the context is still current,
    // after the application and the project that use them.
    struct SessionTables {
        ~SessionTables() { SB::NotifyContextLost(); }
    } sessionTables;
    SB::FrameOps::BindSessionVertexArray();

    // The application draws the picture as it draws the window's captures;
    // the off-screen context stands in for a window's, and no window frame
    // is ever drawn.
    vxApplication app;
    app.SetDPI(Core::kDefaultDPI, Core::kDefaultDPI);
    app.SetHasGlfw(true);
    app.Init();
    // The picture shows the data on black, whatever the room's sky and
    // without the room, and without the measurements' scale bar beside it;
    // memory only, the user's settings stay.
    ConfigManager::SetIntVariable("skyboxID", -1);
    app.GetCore()->GetRoom()->SetRoomVisibleState(false);
    ConfigManager::SetBoolVariable("useMSAA", false);
    ConfigManager::SetBoolVariable("scaleBar", false);
    if (RenderSchemes::GetRenders().empty()) {
        std::fprintf(stderr, "lumivox: the render schemes (%s) could not be read\n", kSchemeFile);
        EngineMessages::PrintErrors();
        return EXIT_FAILED;
    }
    const int renderCount = static_cast<int>(RenderSchemes::GetRenders().size());
    if (options.render != RenderOptions::kProjectsRender && (options.render < 0 || options.render >= renderCount)) {
        std::fprintf(stderr, "lumivox: --render %d is out of range: the render schemes have %d renders (0 to %d)\n",
                     options.render, renderCount, renderCount - 1);
        return EXIT_USAGE;
    }

    Core& core = *app.GetCore();
    ProjectOpener opener(&core);
    std::unique_ptr<VoxelProject> owned = opener.Make(false);
    VoxelProject& project = *owned;
    project.ResetFrameHz();
    // A still picture draws the whole view at full resolution, and changes
    // nothing in the project, which may be on a read-only folder.
    ProjectOpener::Options opening;
    opening.readOnly = true;
    opening.wholeView = true;
    if (const SB::Status status = ProjectOpener::OpenFile(project, projectFile, opening); !status) {
        // The command names its own way out of an interrupted conversion.
        if (project.GetProjectFile().GetStatus() == ProjectIO::PS_CONVERSION_WAS_INTERRUPTED)
            return Fail(InterruptedProjectMessage(options.project));
        Fail(status.GetMessage());
        EngineMessages::PrintErrors();
        return EXIT_FAILED;
    }
    // A stored mesh that cannot be read would only be waited for: refused
    // before anything is drawn.
    {
        ProjectIO::Project file = project.GetProjectFile();
        const std::string experiment = file.GetCurrentExperiment();
        const ProjectIO::DBAccessor db = file.GetDBAccessor();
        for (const auto& entry : file.GetMeshNamesAndSizes(experiment))
            if (const std::string problem = Meshes::StoredMeshProblem(db, experiment, entry.first); !problem.empty())
                return Fail(options.project + ": the mesh \"" + entry.first + "\" cannot be drawn: " + problem);
    }
    core.SetProject(std::move(owned));
    // Opening without sharing leaves the placement alone; the picture shows
    // the volume where the room puts it (largest extent 1, above the floor),
    // within the renderer's reach.
    project.ResetPositionInRoom();
    project.LoadFirstFrame();
    if (const int frames = project.GetFrameCount(); options.frame >= frames) {
        std::fprintf(stderr, "lumivox: --frame %d is out of range: the project has %d time point%s (0 to %d)\n",
                     options.frame, frames, frames == 1 ? "" : "s", frames - 1);
        return EXIT_USAGE;
    }
    // A still picture of that time point: a time series opens playing.
    project.SetPlayState(false, true);
    project.LoadFrame(options.frame, false);
    // The chosen render with its own defaults, not the sliders of the one
    // the project opened with; without a choice, the one it opened with.
    RenderSchemes* schemes = project.GetRenderSchemes();
    const int render = options.render == RenderOptions::kProjectsRender && schemes ? schemes->GetCurrentRenderID()
                                                                                  : options.render;
    if (schemes && render != schemes->GetCurrentRenderID())
        schemes->ActivateRender(render, true);
    // A project without display settings of its own is drawn through the
    // automatic window of its data; windows given by hand replace it.
    {
        ProjectIO::Project file = project.GetProjectFile();
        const bool stored = schemes && schemes->HasStoredRenderSettings(file, 0, render);
        if (!stored || !options.windows.empty()) {
            DataWindows windows = DataWindows::Automatic(project);
            OverrideWindows(windows, options.windows, file.GetSourceValueScale(), file.GetSourceValueOffset());
            windows.Apply(project);
        }
    }

    ITransformation* placement = project.GetTransformation();
    glm::vec3 boxMin(-1.0f), boxMax(1.0f);
    glm::mat4 model(1.0f);
    if (placement) {
        boxMin = placement->GetBox().min;
        boxMax = placement->GetBox().max;
        model = placement->GetCorrectedTransform();
    }
    const FramedView view = FrameBox(boxMin, boxMax, model, size, options.turnDegrees);
    *core.GetCamera() = MakeCamera(view);
    PlaceHead(*core.GetVRWorldTransform(), *core.GetCamera());

    // The remote slice is asked for now and drawn once it has arrived.
    DVIDGrabber* grabber = nullptr;
    if (options.dvidSlice) {
        grabber = dynamic_cast<DVIDGrabber*>(project.GetDVIDGrabber());
        if (!grabber || !grabber->IsConfigured())
            return Fail(options.project + " names no DVID source: --dvid-slice needs its records dvid_server, "
                                          "dvid_uuid and dvid_datatypename");
        DVIDSliceRequest request;
        request.centre = glm::vec3(options.dvidCentre[0], options.dvidCentre[1], options.dvidCentre[2]);
        request.normal = glm::vec3(0.0f, 0.0f, 1.0f);
        request.width = options.dvidWidth;
        request.height = options.dvidHeight;
        request.dim1 = glm::vec3(1.0f, 0.0f, 0.0f);
        request.dim2 = glm::vec3(0.0f, 1.0f, 0.0f);
        // The engine's standard output is not the command's: the service's
        // error lines are the user's to see.
        grabber->SetErrorSink([](const std::string& text) {
            std::fprintf(Results(), "DVID Error: %s\n", text.c_str());
            std::fflush(Results());
        });
        grabber->SetVisible(true);
        grabber->RequestSlice(request);
    }
    const auto sliceArrived = [grabber] { return !grabber || grabber->GetAppliedCount() > 0; };

    const LoopResult loop = RenderUntilLoaded(app, project, view, size,
                                              std::chrono::milliseconds(options.waitSeconds * 1000), sliceArrived);
    if (grabber && !sliceArrived())
        std::fprintf(stderr, "lumivox: warning: the DVID slice had not arrived after %.1f s; the picture is without it\n",
                     loop.seconds);
    if (!loop.complete)
        std::fprintf(stderr,
                     "lumivox: warning: the view is incomplete after %.1f s (%d frames; %d blocks still missing); "
                     "the picture shows what had arrived\n",
                     loop.seconds, loop.frames, loop.failedLoads);
    // A picture without a mesh it was asked to draw is no picture of the
    // project: the run fails, naming the mesh, and writes nothing.
    for (VoxelProject* shown : {&project, core.GetAttachedProject()}) {
        const std::shared_ptr<MeshSet> meshes = shown ? shown->GetMeshSetPtr() : nullptr;
        if (!meshes)
            continue;
        for (const auto& [name, reason] : meshes->GetUnreadableMeshes())
            return Fail(options.project + ": the mesh \"" + ProjectIO::NameFromKey(name) + "\" cannot be drawn: " +
                        reason);
        if (const std::vector<std::string> awaited = meshes->GetMeshes(); !awaited.empty())
            return Fail(options.project + ": the mesh \"" + ProjectIO::NameFromKey(awaited.front()) +
                        "\" had not arrived after " + std::to_string(static_cast<int>(loop.seconds)) + " s");
    }
    if (const unsigned error = SB::TakeGLError(); error != 0)
        std::fprintf(stderr, "lumivox: warning: OpenGL reported error 0x%04X while drawing\n", error);

    const std::vector<uint8_t> png = Raster2PNG(loop.picture);
    if (png.empty()) {
        std::fprintf(stderr, "lumivox: the picture could not be encoded\n");
        EngineMessages::PrintErrors();
        return EXIT_FAILED;
    }
    if (const std::string problem = WriteFile(out, png); !problem.empty())
        return Fail("cannot write " + options.output + ": " + problem);
    std::fprintf(Results(), "Rendered %s (%dx%d%s) to %s\n", options.project.c_str(), size.x, size.y,
                 loop.complete ? "" : ", incomplete", options.output.c_str());
    return EXIT_OK;
}

} // namespace

int Render(const RenderOptions& options)
{
    std::string projectFile;
    if (const SB::Status status = ProjectOpener::CheckFile(options.project, projectFile); !status)
        return Fail(status.GetMessage());

    const fs::path out = SB::PathFromUtf8(options.output);
    if (const std::string problem = OutputProblem(out); !problem.empty())
        return Fail("cannot write " + options.output + ": " + problem);

    SB::HeadlessContext context;
    if (!context.Valid())
        return Fail("no usable OpenGL: " + context.Error());
    // The mesh loads may upload on their workers through a context sharing
    // this one, while it lives.
    struct SharingOffer {
        explicit SharingOffer(const SB::HeadlessContext& context)
            : owner(&context)
        {
            SB::SetSharedGLContextMaker(owner, [&context] { return context.MakeShared(); });
        }
        ~SharingOffer() { SB::WithdrawSharedGLContextMaker(owner); }
        const void* owner;
    } offer(context);
    return RenderWithContext(options, projectFile, out);
}

} // namespace LumivoxCli
