/*
 * Cuts a slice out of a remote volume on one worker thread and draws it as a textured plane.
 * InjectDB builds a SliceSource from the project's records, and RequestSlice queues a task that
 * runs FetchSlice on it. The filled buffer comes back as a completion, which Update runs on the
 * application thread; ApplySlice then sets the current slice, the plane's corners and the texture
 * together, and Render draws them. The source is the state both threads touch. Requests are
 * ignored before a source exists and after Shutdown.
 */
#include "online/DVIDGrabber.h"

#include "online/DVIDSettings.h"

#include "projects/BaseProject.h"

#include "dvid/DVIDErrors.h"
#include "dvid/LowtisErr.h"
#include "dvid/SliceService.h"

#include "volumerender/ITransformation.h"

#include "render/FrameOps.h"
#include "render/Mesh.h"
#include "render/Shader.h"
#include "render/ShaderManager.h"
#include "render/Texture.h"

#include "foundation/Camera.h"
#include "foundation/ConfigManager.h"
#include "foundation/Log.h"

#include <glm/gtc/matrix_transform.hpp>
#include <glm/geometric.hpp>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

// What a fetch needs from its source. Each task holds it by shared pointer, so it outlives being
// replaced in InjectDB. The config is complete before the first task can see it and is read
// without the lock.
struct DVIDGrabber::SliceSource {
    lowtis::DVIDSliceConfig config;
    // Shared by every connection of the service, also while the service is
    // still being made on the worker.
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
    std::mutex mutex;
    // Made by the first fetch, on the worker; guarded by mutex.
    std::shared_ptr<lowtis::SliceService> service;
    std::function<void(const std::string&)> errorSink; // guarded by mutex
    bool labelsNoted = false; // worker only

    // The sink is copied under the lock and called outside it, so a slow sink does not hold up
    // Interrupt, and one that calls SetErrorSink does not deadlock on the mutex.
    void ReportError(const std::string& text)
    {
        std::function<void(const std::string&)> sink;
        {
            std::lock_guard lock(mutex);
            sink = errorSink;
        }
        if (sink) {
            sink(text);
        } else {
            std::printf("DVID Error: %s\n", text.c_str());
            std::fflush(stdout);
        }
    }

    // The first call builds the service and later calls return the same one. If building throws,
    // the pointer stays null and the next fetch tries again. Only the single worker calls this, so
    // two builds cannot overlap.
    std::shared_ptr<lowtis::SliceService> Service()
    {
        {
            std::lock_guard lock(mutex);
            if (service)
                return service;
        }
        // Talks to the server; not under the lock, so that Interrupt never
        // waits for it.
        auto made = std::make_shared<lowtis::SliceService>(
            config, [this](const std::string& text) { ReportError(text); });
        std::lock_guard lock(mutex);
        service = made;
        // An Interrupt that came during the build found no service and could only set the flag, so
        // it is passed on here.
        if (cancel->load())
            service->interrupt();
        return service;
    }

    void Interrupt()
    {
        // The flag is set before the lock is taken. Either this call then sees the service, or
        // Service() sees the flag after storing it; in the other order an interrupt could fall
        // between the two.
        cancel->store(true);
        std::lock_guard lock(mutex);
        if (service)
            service->interrupt();
    }
};

namespace {

// The order matters: InjectDB reads index 0 as the server address, 1 as the uuid and 2 as the
// instance name.
constexpr const char* kRecordNames[3] = {"dvid_server", "dvid_uuid", "dvid_datatypename"};

} // namespace

std::shared_ptr<DVIDGrabber> DVIDGrabber::Create()
{
    std::shared_ptr<DVIDGrabber> grabber(new DVIDGrabber());
    // The constructor cannot fill this in, as the owning shared pointer does not exist yet.
    // Without it, completions would find no grabber and drop their images.
    grabber->m_self = grabber;
    return grabber;
}

DVIDGrabber::DVIDGrabber()
{
    // SliceSource::labelsNoted has no lock because there is just one worker.
    m_workers.Start(1);
}

DVIDGrabber::~DVIDGrabber()
{
    // Normally done by the project already; the texture and the mesh go with
    // the members, on this (the GL) thread.
    Shutdown();
}

int DVIDGrabber::MaxSide()
{
    const int side = ConfigManager::GetIntVariable(kMaxSideSetting);
    return side > 0 ? side : kDefaultMaxSide;
}

void DVIDGrabber::Shutdown()
{
    // The project's call is usually followed by the destructor's, which then does nothing.
    if (m_shutDown)
        return;
    m_shutDown = true;
    if (m_source)
        m_source->Interrupt();
    // Drops the waiting request and the completions not yet run, and waits
    // for the running fetch, which the interrupt has ended.
    m_workers.Stop();
}

void DVIDGrabber::Update()
{
    // Completions run on the calling thread, which must hold the GL context because ApplySlice
    // uploads.
    m_workers.ProcessMainThreadTasks();
}

void DVIDGrabber::InjectDB(ProjectIO::DBAccessor db)
{
    m_db = db;
    std::string values[3];
    for (int i = 0; i < 3; ++i) {
        // Records are kept per experiment: for an experiment "a" the first key is
        // "a::dvid_server". A key longer than 1023 characters is cut.
        char key[1024];
        std::snprintf(key, sizeof(key), "%s::%s", m_db.GetExperiment().c_str(), kRecordNames[i]);
        values[i] = m_db.GetString(key, std::string());
    }
    // With none of the three records there is nothing to open, and the source and the configured
    // flag stay as they were.
    if (values[0].empty() && values[1].empty() && values[2].empty())
        return;

    lowtis::DVIDSliceConfig config;
    config.expiry_seconds = 0;
    config.cache_megabytes = 1000;
    config.decoded_cache_megabytes = 1000;
    config.empty_value = 0;
    config.user = "anonymous";
    config.bytes_per_voxel = 1;
    config.center_cut_size = 0;
    config.prefetch_enabled = false;
    config.server_address = values[0];
    config.uuid = values[1];
    config.instance_name = values[2];
    config.use_specific_blocks = true;
    config.limits = Online::ReadDVIDLimits();

    // A source opened before is let go: its fetch under way ends.
    if (m_source) {
        // The queue is emptied before the interrupt, so that the worker does not go on to a
        // waiting request for the old source.
        m_workers.ClearQueue();
        m_source->Interrupt();
    }
    // A new object, not the old one refilled: a running task may still hold the old source, whose
    // cancel flag stays set.
    m_source = std::make_shared<SliceSource>();
    m_source->errorSink = m_errorSink;
    // The limits carry the source's own flag, which lets Interrupt reach connections opened while
    // the service is still being built. This has to come before the config is copied into the
    // source.
    config.limits.cancel = m_source->cancel;
    m_source->config = config;
    m_configured = true;
}

void DVIDGrabber::SetErrorSink(std::function<void(const std::string&)> sink)
{
    // Kept here as well, for a source that InjectDB makes later.
    m_errorSink = sink;
    if (m_source) {
        std::lock_guard lock(m_source->mutex);
        m_source->errorSink = std::move(sink);
    }
}

void DVIDGrabber::RequestSlice(const DVIDSliceRequest& request)
{
    // A width of 0 is dropped without a log line; a negative side, or a height of 0 with a real
    // width, reaches the warning below.
    if (request.width == 0 || !m_source || m_shutDown)
        return;
    const int bound = MaxSide();
    if (request.width < 1 || request.height < 1 || request.width > bound || request.height > bound) {
        VXLOG_WARNING("DVIDGrabber::RequestSlice: a slice of %d x %d pixels is refused (each side 1 to %d)",
                      request.width, request.height, bound);
        return;
    }

    // Stored only after the checks, so a refused request does not become the start of the next
    // MoveAlongNormal.
    m_requestedSlice = request;
    m_workers.ClearQueue();
    // The buffer size is rounded up to a multiple of 4: a 5 x 3 slice needs 15 bytes and gets (15
    // + 3) & ~3 = 16. The sides are widened before they are multiplied.
    auto task = std::make_unique<TaskManager::Task>(
        [source = m_source, self = m_self, request](std::function<void()>& completion) {
            // At least width × height bytes, whole words.
            std::vector<uint8_t> buffer((size_t(request.width) * size_t(request.height) + 3) & ~size_t(3));
            if (!FetchSlice(*source, request, buffer))
                return; // the buffer goes with the task; the current slice stays
            completion = [self, request, buffer = std::move(buffer)] {
                if (const std::shared_ptr<DVIDGrabber> grabber = self.lock())
                    grabber->ApplySlice(request, buffer);
            };
        });
    m_workers.EnqueueTask(std::move(task));
}

bool DVIDGrabber::FetchSlice(SliceSource& source, const DVIDSliceRequest& request, std::vector<uint8_t>& buffer)
{
    // Failures end here as a log line and a false result, so that the task leaves its completion
    // empty. Building the service is inside the block too, since it can fail like a fetch.
    try {
        const std::shared_ptr<lowtis::SliceService> service = source.Service();
        if (service->is_label_source() && !source.labelsNoted) {
            source.labelsNoted = true;
            Print(LOG_INFO, "DVIDGrabber: the source \"%s\" holds labels; the slice shows the low byte of each",
                  source.config.instance_name.c_str());
        }
        // The casts cut towards zero: 10.9 becomes 10 and -0.5 becomes 0. SliceCorners does the
        // same, and the two must agree or the plane is drawn beside its samples.
        const std::vector<int32_t> centre{int32_t(request.centre.x), int32_t(request.centre.y),
                                          int32_t(request.centre.z)};
        service->retrieve_slice(uint32_t(request.width), uint32_t(request.height), centre,
                                {double(request.dim1.x), double(request.dim1.y), double(request.dim1.z)},
                                {double(request.dim2.x), double(request.dim2.y), double(request.dim2.z)},
                                buffer.data(), 0, false);
        return true;
    } catch (const lowtis::LowtisErr& error) {
        VXLOG_ERROR("DVIDGrabber: the slice could not be fetched: %s", error.what());
    } catch (const libdvid::ErrMsg& error) {
        VXLOG_ERROR("DVIDGrabber: a block of the slice could not be decoded: %s", error.what());
    } catch (const std::exception& error) {
        VXLOG_ERROR("DVIDGrabber: the slice could not be made: %s", error.what());
    }
    return false;
}

void DVIDGrabber::ApplySlice(const DVIDSliceRequest& request, const std::vector<uint8_t>& buffer)
{
    // Set first because UpdatePlaneGeometry reads it. The GL objects must exist before the two
    // calls after them, which use the mesh and the texture unchecked.
    m_currentSlice = request;
    MakeGLObjects();
    UpdatePlaneGeometry();
    UploadSlice(buffer.data(), request.width, request.height);
    ++m_appliedCount;
}

void DVIDGrabber::MakeGLObjects()
{
    // The texture stands for all three objects, as they are made together.
    if (m_sliceTexture)
        return;
    m_sliceProgram = ShaderManager::GetInstance().GetShader("DvidSlice.fs", "DvidSlice.vs", "GeometryPlane.gs");
    m_planeMesh = std::make_shared<SB::Mesh>();
    m_sliceTexture = SB::Texture::Create();
    // One byte for each of 4 x 4 texels. Render does not show this placeholder, since it waits for
    // m_hasGeometry.
    const uint8_t black[16] = {};
    m_sliceTexture->UploadR8(0, {4, 4}, black, true);
}

std::array<glm::vec3, 3> DVIDGrabber::SliceCorners(const DVIDSliceRequest& request)
{
    // As the service places the samples: the centre truncated to whole
    // voxels, unit directions, the first sample at the rounded corner and
    // each pixel a voxel around its sample.
    const glm::dvec3 centre(double(int32_t(request.centre.x)), double(int32_t(request.centre.y)),
                            double(int32_t(request.centre.z)));
    const auto unit = [](const glm::vec3& v) {
        const glm::dvec3 d(v);
        const double length = glm::length(d);
        // A direction of zero length gives a zero vector instead of a division by zero.
        return length > 0.0 ? d * (1.0 / length) : glm::dvec3(0.0);
    };
    const glm::dvec3 d1 = unit(request.dim1), d2 = unit(request.dim2);
    // The halves are whole-number divisions. For 5 x 3 pixels along x and y around (10.7, 20, 30),
    // the centre becomes (10, 20, 30) and the corner (10 - 2, 20 - 1, 30) = (8, 19, 30).
    glm::dvec3 corner;
    for (int k = 0; k < 3; ++k)
        corner[k] = std::round(-double(request.width / 2) * d1[k] + centre[k] + -double(request.height / 2) * d2[k]);
    // Half a pixel back along both directions, from the sample to its pixel's outer corner. The
    // example gives (7.5, 18.5, 30), with the row ending at x = 12.5 and the column at y = 21.5.
    const glm::dvec3 first = corner - 0.5 * (d1 + d2);
    return {glm::vec3(first), glm::vec3(first + double(request.width) * d1),
            glm::vec3(first + double(request.height) * d2)};
}

glm::mat4 DVIDGrabber::VoxelsToModel(const BaseProject* project)
{
    // Voxel v of the project fills [v, v + 1) from the data box's lower
    // corner: its centre lies half a voxel in.
    const ITransformation* placement = project ? project->GetTransformation() : nullptr;
    // Without a placement the box is taken to start at 0. With a lower corner at x = -50, voxel 3
    // has its centre at -46.5.
    const glm::vec3 lower = placement ? placement->GetBox().min : glm::vec3(0.0f);
    return glm::translate(glm::mat4(1.0f), lower + glm::vec3(0.5f));
}

void DVIDGrabber::UpdatePlaneGeometry()
{
    const std::array<glm::vec3, 3> corners = SliceCorners(m_currentSlice);
    SB::Mesh& mesh = *m_planeMesh;
    // Three corners fix the plane, so the mesh is a single triangle. They are copied as tightly
    // packed floats, 36 bytes in all, which the stride of 12 below must match.
    mesh.m_rawVertices.reset(new uint8_t[sizeof(corners)]);
    std::memcpy(mesh.m_rawVertices.get(), corners.data(), sizeof(corners));
    mesh.m_rawShortIndices.reset(new uint16_t[3]{0, 1, 2});
    mesh.m_verticesCount = 3;
    mesh.m_indicesCount = 3;
    mesh.m_vertexStride = 12;
    mesh.m_positionOffset = 0;
    mesh.Upload(true, false);
    m_hasGeometry = true;
}

void DVIDGrabber::UploadSlice(const uint8_t* buffer, int width, int height)
{
    m_sliceTexture->UploadR8(0, {width, height}, buffer, true);
}

void DVIDGrabber::MoveAlongNormal(int n)
{
    // The stored centre keeps its fraction and is cut only when fetched. With a normal of (0.6, 0,
    // 0.8), two moves of 1 from x = 10 reach 11.2 and fetch voxel 11; cutting after each move
    // would stay at 10.
    DVIDSliceRequest request = m_requestedSlice;
    request.centre += float(n) * request.normal;
    RequestSlice(request);
}

void DVIDGrabber::Render(const SB::Camera* camera, BaseProject* project)
{
    if (!m_visible || !camera)
        return;
    MakeGLObjects();
    // There is nothing to place until a first slice has been applied, and nothing to draw with if
    // the program is null.
    if (!m_hasGeometry || !m_sliceProgram)
        return;
    // The plane has no back: it is to be seen from either side.
    SB::FrameOps::DisableFaceCulling();
    SB::FrameOps::DisableBlending();
    // The slice's bytes are the colours stored, not light to be encoded:
    // an sRGB target takes them as they are.
    const bool srgb = SB::FrameOps::IsFramebufferSRGBEnabled();
    SB::FrameOps::EnableFramebufferSRGB(false);
    const SB::Shader& program = *m_sliceProgram;
    SB::UseProgram(program);
    glm::mat4 model(1.0f);
    if (project && project->GetTransformation())
        model = project->GetTransformation()->GetCorrectedTransform();
    // Read from right to left: voxel coordinates to model space, then the project's corrected
    // transform, then the view.
    SB::SetUniform(program.u_WV, *camera->GetViewMatrix() * model * VoxelsToModel(project));
    SB::SetUniform(program.u_P, *camera->GetProjectionMatrix());
    // Texture unit 0, the one bound below.
    SB::SetUniform(program.u_texture, 0);
    // The halves are whole-number divisions as in SliceCorners: a width of 5 gives 2, not 2.5.
    SB::SetUniform(program.u_textureTransform,
                   glm::vec4(float(m_currentSlice.width), float(m_currentSlice.height),
                             float(m_currentSlice.width / 2), float(m_currentSlice.height / 2)));
    m_sliceTexture->Bind(0);
    m_planeMesh->Draw(program);
    m_sliceTexture->Unbind();
    // Puts back the state found on entry, for whatever is drawn next.
    SB::FrameOps::EnableFramebufferSRGB(srgb);
}
