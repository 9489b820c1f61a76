#include "Commands.h"
#include "EngineMessages.h"
#include "FramingCamera.h"

#include "app/Core.h"
#include "projects/VoxelProject.h"
#include "narration/ImageWriters.h"
#include "volumerender/ITransformation.h"
#include "volumerender/OctreeDriver.h"
#include "volumerender/RenderSchemes.h"
#include "render/FBO.h"
#include "render/GL.h"
#include "render/GLContextLoss.h"
#include "render/HeadlessContext.h"
#include "render/ShaderManager.h"
#include "render/Texture.h"
#include "render/TextureManager.h"
#include "projectstore/ProjectIO.h"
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

int Fail(const std::string& message)
{
    std::fprintf(stderr, "lumivox: %s\n", message.c_str());
    return EXIT_FAILED;
}

void ShowEngineErrors()
{
    for (const std::string& line : EngineMessages::Errors())
        std::fprintf(stderr, "  %s\n", line.c_str());
}

// The resource folders: those named by LUMIVOX_DATA_DIR (a list separated
// by ':') for an installed layout, else the source tree's data folder and
// the build's generated data.
std::vector<fs::path> DataFolders()
{
    std::vector<fs::path> folders;
    if (const char* list = std::getenv("LUMIVOX_DATA_DIR"); list && *list) {
        std::string rest = list;
        for (size_t at; !rest.empty(); rest.erase(0, at == std::string::npos ? rest.size() : at + 1)) {
            at = rest.find(':');
            const std::string folder = rest.substr(0, at);
            if (!folder.empty())
                folders.emplace_back(folder);
        }
        return folders;
    }
    return {fs::path(LUMIVOX_DATA_DIR), fs::path(LUMIVOX_GENERATED_DATA_DIR)};
}

// Why the picture could not be written to `out`, or empty when it can be:
// its folder exists and takes new files, and nothing but a file is there.
std::string OutputProblem(const fs::path& out)
{
    std::error_code error;
    if (out.filename().empty())
        return "names a folder, not a file";
    const fs::path folder = out.parent_path().empty() ? fs::path(".") : out.parent_path();
    const fs::file_status status = fs::status(folder, error);
    if (!fs::exists(status))
        return "its folder " + folder.string() + " does not exist";
    if (!fs::is_directory(status))
        return folder.string() + " is not a folder";
    if (fs::is_directory(out, error))
        return "it is a folder";
    if (::access(folder.c_str(), W_OK) != 0)
        return "the folder " + folder.string() + " is not writable (" + std::strerror(errno) + ")";
    if (fs::exists(out, error) && ::access(out.c_str(), W_OK) != 0)
        return std::string("the file is not writable (") + std::strerror(errno) + ")";
    return {};
}

// Writes the bytes beside `out` and renames them into place, so that a
// failed write never leaves a truncated picture (or destroys an older one).
std::string WriteFile(const fs::path& out, const std::vector<uint8_t>& bytes)
{
    const fs::path folder = out.parent_path().empty() ? fs::path(".") : out.parent_path();
    std::string temporary = (folder / ("." + out.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return std::string("cannot create a file in its folder (") + std::strerror(errno) + ")";
    size_t written = 0;
    std::string problem;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            problem = std::string("write failed (") + std::strerror(n < 0 ? errno : ENOSPC) + ")";
            break;
        }
        written += static_cast<size_t>(n);
    }
    // New files are made 0600 by mkstemp; a picture is an ordinary file.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    if (::close(fd) != 0 && problem.empty())
        problem = std::string("write failed (") + std::strerror(errno) + ")";
    if (problem.empty() && ::rename(temporary.c_str(), out.c_str()) != 0)
        problem = std::string("cannot put the file in place (") + std::strerror(errno) + ")";
    if (!problem.empty())
        ::unlink(temporary.c_str());
    return problem;
}

// The project file a path names (its folder or the file itself); empty when
// it names none.
std::string ProjectFileOf(const std::string& path)
{
    SB::Path folder;
    std::string name;
    bool isImaris = false;
    if (!ProjectIO::ResolveProjectPath(SB::PathFromUtf8(path), folder, name, isImaris))
        return {};
    return SB::PathToUtf8(folder / (name + (isImaris ? ".ims" : ".vxg")));
}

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

// A vertex array stays bound for the whole session: core profiles draw
// nothing without one.
class SessionVertexArray {
public:
    SessionVertexArray()
    {
        glGenVertexArrays(1, &m_name);
        glBindVertexArray(m_name);
    }
    ~SessionVertexArray()
    {
        glBindVertexArray(0);
        glDeleteVertexArrays(1, &m_name);
    }
    SessionVertexArray(const SessionVertexArray&) = delete;
    SessionVertexArray& operator=(const SessionVertexArray&) = delete;

private:
    GLuint m_name = 0;
};

// What the render loop ended with.
struct LoopResult {
    bool complete = false;
    int frames = 0;
    int failedLoads = 0;
    double seconds = 0.0;
};

// Updates and draws the project into `target` until its time point is
// loaded and the driver misses no block, or until `wait` has passed (at
// least one frame is always drawn).
LoopResult RenderUntilLoaded(VoxelProject& project, Core& core, SB::Camera& camera, SB::FBO& target,
                             const glm::ivec2& size, std::chrono::milliseconds wait)
{
    LoopResult result;
    OctreeDriver* driver = project.GetOctree();
    driver->SetLodCamera(camera);
    driver->SetLodFactor(camera.GetProjectionScale());
    const GLuint depth = target.GetDepthTexture() ? target.GetDepthTexture()->GetId() : 0;
    const auto start = Clock::now();
    auto last = start;
    for (;;) {
        const auto now = Clock::now();
        const float dt = std::min(std::chrono::duration<float>(now - last).count(), 0.1f);
        last = now;
        PlaceHead(*core.GetVRWorldTransform(), camera);
        project.Update(dt);
        core.EndFrame();

        // The slice-view pass of the frame's draw, before the eye (it draws
        // nothing while the slice views are off).
        driver->RenderSliceViews();
        target.Bind();
        glViewport(0, 0, size.x, size.y);
        glDisable(GL_SCISSOR_TEST);
        glDepthMask(GL_TRUE);
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClearDepth(1.0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        project.OnNonUIRender(static_cast<int>(depth), false, &camera);
        target.Unbind();
        glFinish();
        ++result.frames;

        result.failedLoads = driver->GetFailedLoads();
        result.complete = project.GetLoadState() == 2 && result.failedLoads == 0;
        result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (result.complete || Clock::now() - start >= wait)
            return result;
        std::this_thread::sleep_for(kFramePause);
    }
}

// The colour picture of the target, bottom row first as Rasters keep it.
Raster ReadPicture(SB::FBO& target, const glm::ivec2& size)
{
    Raster picture = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(size, 1));
    if (!picture.Valid())
        return picture;
    target.BindForReading();
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    // Raster rows are padded to 4 bytes, as this alignment reads them.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, size.x, size.y, GL_RGB, GL_UNSIGNED_BYTE, picture.GetData());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return picture;
}

// Everything that needs the context, in an order that lets each part go
// before what it uses.
int RenderWithContext(const RenderOptions& options, const std::string& projectFile, const fs::path& out)
{
    const glm::ivec2 size(options.width, options.height);
    GLint maxTexture = 0;
    GLint maxViewport[2] = {0, 0};
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture);
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, maxViewport);
    const int largest = std::min<int>(maxTexture, std::min(maxViewport[0], maxViewport[1]));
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
    ShaderManager::GetInstance().SetShaderDirectory("shaders/");
    TextureManager::GetInstance().SetBasePath("Textures/");
    RenderSchemes::OpenSchemeFile(kSchemeFile);
    // Process-wide caches of GL objects (shaders, textures, the text engine,
    // the render schemes' tables) go while the context is still current,
    // after the project that uses them.
    struct SessionTables {
        ~SessionTables() { SB::NotifyContextLost(); }
    } sessionTables;
    if (RenderSchemes::GetRenders().empty()) {
        std::fprintf(stderr, "lumivox: the render schemes (%s) could not be read\n", kSchemeFile);
        ShowEngineErrors();
        return EXIT_FAILED;
    }
    const int renderCount = static_cast<int>(RenderSchemes::GetRenders().size());
    if (options.render < 0 || options.render >= renderCount) {
        std::fprintf(stderr, "lumivox: --render %d is out of range: the render schemes have %d renders (0 to %d)\n",
                     options.render, renderCount, renderCount - 1);
        return EXIT_USAGE;
    }

    const SessionVertexArray vertexArray;
    SB::FBO target;
    if (target.Init(size.x, size.y, true, false, true, false) != 0) {
        std::fprintf(stderr, "lumivox: no %dx%d framebuffer could be made\n", size.x, size.y);
        ShowEngineErrors();
        return EXIT_FAILED;
    }

    Core core;
    VoxelProject project(&core, false);
    project.Init();
    // A still picture draws the whole view at full resolution.
    project.SetFoveated(false);
    project.ResetFrameHz();
    project.OpenProjectFile(projectFile.c_str(), false, false);
    if (project.GetProjectFile().GetStatus() != ProjectIO::PS_VALID) {
        std::fprintf(stderr, "lumivox: %s does not open as a project\n", options.project.c_str());
        ShowEngineErrors();
        return EXIT_FAILED;
    }
    core.SetProject(&project);
    struct ProjectShown {
        Core& core;
        ~ProjectShown() { core.CloseProjects(); }
    } projectShown{core};
    // Opening without sharing leaves the placement alone; the picture shows
    // the volume where the room puts it (largest extent 1, above the floor),
    // within the renderer's reach.
    project.ResetPositionInRoom();
    project.LoadFirstFrame();
    // The chosen render with its own defaults, not the sliders of the one
    // the project opened with.
    if (RenderSchemes* schemes = project.GetRenderSchemes(); schemes && options.render != schemes->GetCurrentRenderID())
        schemes->ActivateRender(options.render, true);

    ITransformation* placement = project.GetTransformation();
    glm::vec3 boxMin(-1.0f), boxMax(1.0f);
    glm::mat4 model(1.0f);
    if (placement) {
        boxMin = placement->GetBox().min;
        boxMax = placement->GetBox().max;
        model = placement->GetCorrectedTransform();
    }
    SB::Camera camera = MakeCamera(FrameBox(boxMin, boxMax, model, size));
    PlaceHead(*core.GetVRWorldTransform(), camera);

    const LoopResult loop =
        RenderUntilLoaded(project, core, camera, target, size, std::chrono::milliseconds(options.waitSeconds * 1000));
    const Raster picture = ReadPicture(target, size);
    if (!loop.complete)
        std::fprintf(stderr,
                     "lumivox: warning: the view is incomplete after %.1f s (%d frames; %d blocks still missing); "
                     "the picture shows what had arrived\n",
                     loop.seconds, loop.frames, loop.failedLoads);
    if (const GLenum error = glGetError(); error != GL_NO_ERROR)
        std::fprintf(stderr, "lumivox: warning: OpenGL reported error 0x%04X while drawing\n", error);

    const std::vector<uint8_t> png = Raster2PNG(picture);
    if (png.empty()) {
        std::fprintf(stderr, "lumivox: the picture could not be encoded\n");
        ShowEngineErrors();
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
    const fs::path projectPath = SB::PathFromUtf8(options.project);
    std::error_code error;
    if (!fs::exists(projectPath, error))
        return Fail("project not found: " + options.project);
    if (!ProjectIO::IsAProjectFile(projectPath))
        return Fail(options.project + " is not a Lumivox project");
    const std::string projectFile = ProjectFileOf(options.project);
    if (projectFile.empty())
        return Fail(options.project + " is not a Lumivox project");

    const fs::path out = SB::PathFromUtf8(options.output);
    if (const std::string problem = OutputProblem(out); !problem.empty())
        return Fail("cannot write " + options.output + ": " + problem);

    SB::HeadlessContext context;
    if (!context.Valid())
        return Fail("no usable OpenGL: " + context.Error());
    return RenderWithContext(options, projectFile, out);
}

} // namespace LumivoxCli
