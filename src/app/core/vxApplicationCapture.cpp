// The 360-degree pictures of vxApplication: the stereo equirectangular
// capture built from cube-face renders, and the room's cube map written as
// picture files.
#include "app/core/vxApplication.h"

#include "app/core/EquirectangularMap.h"
#include "app/vrscene/RoomManager.h"

#include "projects/VoxelProject.h"
#include "volumerender/OctreeDriver.h"

#include "render/FrameOps.h"
#include "render/RenderQueue.h"
#include "render/SceneNode.h"
#include "foundation/ConfigManager.h"
#include "foundation/FileSystem.h"
#include "foundation/SafeSave.h"
#include "foundation/Log.h"

#include <glm/geometric.hpp>

#include <array>
#include <cstring>

namespace {

// Half the distance between the eyes, in metres.
constexpr float kHalfEyeDistance = 0.016f;
// The top and bottom faces look this little off the vertical, towards the
// view direction, so that their pictures have a defined orientation: the
// backward direction at the top of the top face, as the map expects.
constexpr float kPoleLean = 1e-5f;
// A face is square, and the TGA header below takes this number for both its width and its height.
constexpr int kCubeMapSize = 512;

}  // namespace

// Renders six square 90-degree faces around each eye through OffScreenRender, then fills that
// eye's picture by looking up, for each pixel, the face and texel the map names. The two eye
// pictures are stacked in one RGB8 raster. Only size.x matters, the flag is ignored, and an empty
// raster means that no picture was made.
Raster vxApplication::OffScreenRenderStereoVR(glm::ivec2 size, bool)
{
    if (!m_core || !m_core->IsFullMode())
        return Raster();
    const bool phone = ConfigManager::GetStringVariable("videoCaptureMode") == "Stereo for Phone";
    // Integer division: a width of 4096 gives faces of 1024 pixels, or 2048 in the phone mode.
    const int faceSize = size.x / (phone ? 2 : 4);
    const EquirectangularMap map(faceSize, phone);
    if (map.Empty())
        return Raster();
    const int eyeHeight = phone ? map.GetHeight() / 2 : map.GetHeight();
    const int side = faceSize * (phone ? 2 : 4);
    Raster result = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(side, side, 1));
    if (!result.Valid())
        return result;

    // OffScreenRender draws with this same camera, so the pose set here is what each face sees.
    SB::Camera* camera = m_core->GetCamera();
    // Copied before the loop moves the camera, so that both eyes are offset from the same middle
    // point.
    const glm::vec3 viewer = camera->GetPosition();
    const glm::vec3 view = camera->GetViewDirection();
    // Only the heading is kept: a viewer looking up or down still gets a level horizon.
    const glm::vec2 flat(view.x, view.y);
    // Straight up or down: the heading is 0, looking along +x.
    const glm::vec2 heading = glm::length(flat) > 0.0f ? glm::normalize(flat) : glm::vec2(1.0f, 0.0f);
    const glm::vec3 forward(heading, 0.0f);
    // Forward turned a quarter clockwise seen from above: a heading of (1, 0) gives (0, -1, 0).
    const glm::vec3 right(heading.y, -heading.x, 0.0f);
    const glm::vec3 top(kPoleLean * heading, 1.0f);
    const glm::vec3 up = camera->GetUp();
    camera->SetUp(glm::vec3(0.0f, 0.0f, 1.0f));

    VoxelProject* main = BaseProject::ToVoxelProject(m_core->GetProject());
    VoxelProject* attached = m_core->GetAttachedProject();
    for (int eye = 0; eye < 2; ++eye) {
        // Eye 0 is the right eye and fills the upper rows of the result's indexing, from row 0;
        // eye 1 is the left one.
        const glm::vec3 position = viewer + right * (eye == 0 ? kHalfEyeDistance : -kHalfEyeDistance);
        camera->SetPosition(position);
        // The octrees hold a viewer position of their own, which has to follow the eye before its
        // faces are drawn. Either project may be null.
        for (VoxelProject* project : {main, attached})
            if (project && project->GetOctree())
                project->GetOctree()->SetViewerPosition(position);
        // In the order of the map's faces.
        const std::array<glm::vec3, EquirectangularMap::kFaceCount> targets = {
            position - right, position + right, position + forward,
            position - forward, position + top, position + glm::vec3(top.x, top.y, -1.0f)};
        std::array<Raster, EquirectangularMap::kFaceCount> faces;
        for (int face = 0; face < EquirectangularMap::kFaceCount; ++face) {
            camera->LookAt(targets[static_cast<size_t>(face)]);
            // 90 degrees on a square target makes neighbouring faces meet at their edges without
            // gap or overlap.
            faces[static_cast<size_t>(face)] = OffScreenRender(glm::ivec2(faceSize), false, 90.0f);
            if (!faces[static_cast<size_t>(face)].Valid()) {
                camera->SetUp(up);
                return Raster();
            }
        }
        Raster picture = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(map.GetWidth(), eyeHeight, 1));
        for (int k = 0; k < eyeHeight; ++k) {
            uint8_t* row = picture.GetScanLinePtr(k, 0);
            for (int j = 0; j < map.GetWidth(); ++j) {
                // The phone picture has half the map's rows, so it takes every second one: k = 0,
                // 1, 2 reads rows 0, 2, 4.
                const EquirectangularMap::Entry& from = map.At(j, phone ? 2 * k : k);
                const uint8_t* source = faces[from.face].GetScanLinePtr(from.y, 0) + 3 * from.x;
                std::memcpy(row + 3 * j, source, 3);
            }
        }
        result.Place(std::move(picture), glm::ivec3(0, eye * eyeHeight, 0));
    }
    camera->SetUp(up);
    camera->SetDirection(glm::vec3(0.0f, 1.0f, 0.0f));
    camera->SetPosition(glm::vec3(0.0f, 1.0f, 2.0f));
    return result;
}

// Draws the room's node alone, without projects, menus or users, from a fixed point 1.5 above the
// origin, and writes one file per direction. A face that fails is passed over and the others are
// still written.
void vxApplication::GenerateCubeMap()
{
    if (!m_core || !m_core->IsFullMode())
        return;
    const glm::ivec2 size(kCubeMapSize);
    SB::FBO target;
    if (target.Init(size.x, size.y, false, false, false, true) != 0) {
        Print(LOG_ERROR, "No %dx%d framebuffer for the cube map.", size.x, size.y);
        return;
    }
    SB::Camera* camera = m_core->GetCamera();
    camera->SetPosition(glm::vec3(0.0f, 0.0f, 1.5f));
    SB::SceneNode* room = static_cast<RoomManager*>(m_core->GetRoomManager())->GetNode();

    struct Face {
        const char* file;
        glm::vec3 up;
        glm::vec3 direction;
    };
    // The faces looking along y take z as their up vector, because one parallel to the view
    // direction would leave the picture's rotation undefined.
    const Face faces[] = {
        {"xp.tga", {0, 1, 0}, {1, 0, 0}},  {"xn.tga", {0, 1, 0}, {-1, 0, 0}}, {"yp.tga", {0, 0, -1}, {0, -1, 0}},
        {"yn.tga", {0, 0, 1}, {0, 1, 0}},  {"zp.tga", {0, 1, 0}, {0, 0, 1}},  {"zn.tga", {0, 1, 0}, {0, 0, -1}},
    };
    for (const Face& face : faces) {
        camera->SetUp(face.up);
        camera->SetDirection(face.direction);
        camera->SetPerspective(90.0f, 1.0f);
        camera->UpdateProjection();
        target.Bind();
        SB::FrameOps::BeginSceneTarget(size, false);
        m_renderQueue->Clear();
        m_renderQueue->Add(room).Draw(*camera);
        target.Unbind();
        // GrabScreen reads the texture that is bound, not the framebuffer, so the face's colour
        // texture must be bound first.
        target.BindColorTexture(0);
        const Raster picture = GrabScreen(size, false);
        if (!picture.Valid())
            continue;

        // An uncompressed true-colour TGA, bottom row first, blue green red.
        std::array<uint8_t, 18> header{};
        header[2] = 2;
        // Width and then height, low byte first: 512 is stored as 0, 2.
        header[12] = kCubeMapSize & 0xFF;
        header[13] = kCubeMapSize >> 8;
        header[14] = kCubeMapSize & 0xFF;
        header[15] = kCubeMapSize >> 8;
        header[16] = 24;
        std::vector<char> bytes(header.begin(), header.end());
        // 18 header bytes and 512 * 512 * 3 of pixels, 786450 in all, so the inserts below never
        // reallocate.
        bytes.reserve(header.size() + static_cast<size_t>(size.x) * size.y * 3);
        for (int y = 0; y < size.y; ++y) {
            const uint8_t* row = picture.GetScanLinePtr(y, 0);
            for (int x = 0; x < size.x; ++x)
                bytes.insert(bytes.end(), {static_cast<char>(row[3 * x + 2]), static_cast<char>(row[3 * x + 1]),
                                           static_cast<char>(row[3 * x])});
        }
        std::string reason;
        if (!SB::WriteWholeFileSafely(SB::Path(face.file), std::string_view(bytes.data(), bytes.size()), reason))
            Print(LOG_ERROR, "The cube map face %s could not be written (%s).", face.file, reason.c_str());
    }
}
