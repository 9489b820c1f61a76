// DVIDGrabber: the remote DVID slice of a project: a flat textured plane in
// the project's voxel space whose image the slice service cuts out of a
// volume on a DVID server. A request names its centre in the project's
// voxel coordinates, which are the remote volume's (voxel v at v, from the
// data box's lower corner); each pixel is drawn over the voxel its sample
// falls into, with the bytes as the server holds them (no window, no sRGB
// encoding), as an opaque plane among the project's other geometry. The project hands it its database when the file
// is opened (the records "dvid_server", "dvid_uuid" and "dvid_datatypename"
// of the current experiment name the source), runs its finished work every
// frame (Update) and lets it draw (Render). A request is fetched on the
// grabber's own worker thread, one at a time; requests that arrive while one
// runs collapse to the latest. The image is uploaded and the plane rebuilt
// on the application thread, and until then the previous slice stays.
//
// A source that cannot be reached, or refuses a request, shows the 5-pixel
// checkerboard (the service writes one "DVID Error" line); a request the
// service cannot serve (an unknown level, a block it cannot decode) is
// logged and leaves the current slice. Requests of a size outside 1 to the
// setting "dvidSliceMaxSide" are refused.
//
// Lifetime: the fetch holds the request, its buffer and the slice source,
// never the grabber; its completion finds the grabber through a weak
// pointer and drops the image when the grabber is gone. Shutdown (from the
// project's destructor, and from the grabber's own) interrupts the
// transfer under way and stops the worker on the calling thread, so that a
// stalled server holds the closing project no longer than the connection's
// own limits and the worker is never joined from itself.
//
// Ownership: the project holds it through a shared pointer (Create);
// the application core makes it (Core::CreateDVIDGrabber). GL objects are
// made on the first frame that needs them and freed with the grabber.
//
// Thread safety: application thread only (the thread that owns the GL
// context); the worker touches only the slice source.
#pragma once

#include "projects/OnlineHost.h"

#include "foundation/TaskManager.h"

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include <array>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace SB {
class Mesh;
class Shader;
class Texture;
} // namespace SB

class DVIDGrabber : public IDVIDGrabber {
public:
    // The largest side the setting "dvidSliceMaxSide" allows when it is not
    // set (or set below 1).
    static constexpr int kDefaultMaxSide = 4096;
    static constexpr const char* kMaxSideSetting = "dvidSliceMaxSide";

    static std::shared_ptr<DVIDGrabber> Create();
    ~DVIDGrabber() override;

    void Update() override;
    void Render(const SB::Camera* camera, BaseProject* project) override;
    void InjectDB(ProjectIO::DBAccessor db) override;
    void Shutdown() override;

    // Replaces any waiting request by this one. Ignored when no source is
    // configured, after Shutdown, and (logged) for a size outside 1 to the
    // bound.
    void RequestSlice(const DVIDSliceRequest& request) override;
    // The slice last asked for (the current one once its image is in)
    // moved by n along its normal: moves made before an image arrives add
    // up, and a move of 0 asks for the slice last asked for again.
    void MoveAlongNormal(int n) override;

    bool IsVisible() const override { return m_visible; }
    void SetVisible(bool visible) override { m_visible = visible; }
    // Read by the remote-slice tool only: it moves the slice with the
    // controller while the flag is clear.
    bool IsFrozen() const override { return m_frozen; }
    void SetFrozen(bool frozen) override { m_frozen = frozen; }
    bool IsConfigured() const override { return m_configured; }
    glm::vec3 GetNormal() const override { return m_currentSlice.normal; }

    // Where the slice service's error lines go (the text after "DVID
    // Error: "); standard output until set. Called on the worker.
    void SetErrorSink(std::function<void(const std::string&)> sink);

    // The request whose image the texture holds.
    const DVIDSliceRequest& GetCurrentSlice() const { return m_currentSlice; }
    // Slices applied so far (tests and the render command).
    uint64_t GetAppliedCount() const { return m_appliedCount; }
    // Null until the first frame that draws or applies a slice.
    const std::shared_ptr<SB::Texture>& GetTexture() const { return m_sliceTexture; }
    // The largest side a request may have, from the settings.
    static int MaxSide();

    // The slice's corners in the project's voxel coordinates (voxel v at
    // v): the outer corner of its first pixel, of the end of its first row
    // and of the start of its last row, each pixel the voxel its sample
    // falls into.
    static std::array<glm::vec3, 3> SliceCorners(const DVIDSliceRequest& request);
    // The project's voxel coordinates into its model space, whose data box
    // holds voxel v's cube [v, v + 1) from its lower corner.
    static glm::mat4 VoxelsToModel(const BaseProject* project);

    // Where the fetches go; shared with the work on the worker.
    struct SliceSource;

private:
    DVIDGrabber();

    // Worker thread: the image of `request`, or nothing when the service
    // could not serve it (logged).
    static bool FetchSlice(SliceSource& source, const DVIDSliceRequest& request, std::vector<uint8_t>& buffer);
    void ApplySlice(const DVIDSliceRequest& request, const std::vector<uint8_t>& buffer);
    void UpdatePlaneGeometry();
    void UploadSlice(const uint8_t* buffer, int width, int height);
    // The program, mesh and texture, made on first use.
    void MakeGLObjects();

    std::shared_ptr<SB::Mesh> m_planeMesh;
    SB::Shader* m_sliceProgram = nullptr;
    std::shared_ptr<SB::Texture> m_sliceTexture;
    DVIDSliceRequest m_currentSlice;
    // The last request taken into the queue.
    DVIDSliceRequest m_requestedSlice;
    ProjectIO::DBAccessor m_db;
    std::shared_ptr<SliceSource> m_source;
    std::weak_ptr<DVIDGrabber> m_self;
    bool m_visible = false;
    bool m_frozen = false;
    bool m_configured = false;
    bool m_shutDown = false;
    bool m_hasGeometry = false;
    std::function<void(const std::string&)> m_errorSink;
    uint64_t m_appliedCount = 0;
    TaskManager m_workers;
};
