// The ray caster's per-frame step: measuring new profiles, auto-saving,
// exporting, following a shared session or a narration, the launch cast, and
// the drawing of the caster, its rays, the sites and the labels.
#include "projects/RayCaster.h"

#include "projects/CaptureHost.h"
#include "projects/MultiplayerHost.h"
#include "projects/ProjectHost.h"
#include "projects/VoxelProject.h"

#include "volumerender/ITransformation.h"
#include "volumerender/OctreeDriver.h"
#include "render/FBO.h"
#include "render/GeometryRenderer.h"
#include "render/UserGeometrySync.h"
#include "foundation/ConfigManager.h"
#include "foundation/Log.h"

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>

namespace {

// The multiplayer client's and the narration player's state while the
// caster mirrors a shared one, and the client's state while it publishes.
constexpr int kFollowing = 2;
constexpr int kPublishing = 3;

// The twelve edges of a box, its corners coloured by their signs.
void DrawBox(GeometryRenderer& renderer, UserGeometrySync& sync, const glm::mat4& m, float width)
{
    // The box is the cube from -1 to 1 on each axis, mapped by m: the first three columns are its
    // half-axes and the fourth is its centre.
    const glm::vec3 x(m[0]), y(m[1]), z(m[2]), t(m[3]);
    const auto corner = [&](int sx, int sy, int sz) {
        const glm::vec3 p = t + static_cast<float>(sx) * x + static_cast<float>(sy) * y + static_cast<float>(sz) * z;
        renderer.AddVertex(p, width, glm::ivec4(sx > 0 ? 255 : 0, sy > 0 ? 255 : 0, sz > 0 ? 255 : 0, 255));
    };
    // The first corner is repeated at the end so that each strip closes; the uprights below use
    // just the first four entries.
    const int loop[5][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}, {-1, -1}};
    for (int sz : {-1, 1}) {
        for (const auto& xy : loop)
            corner(xy[0], xy[1], sz);
        sync.CommitLineStrip();
        renderer.CommitLineStrip();
    }
    // The two closed loops give eight edges, and these four uprights, each a strip of its own,
    // give the rest.
    for (int e = 0; e < 4; ++e) {
        corner(loop[e][0], loop[e][1], -1);
        corner(loop[e][0], loop[e][1], 1);
        sync.CommitLineStrip();
        renderer.CommitLineStrip();
    }
}

} // namespace

// Without a renderer nothing is drawn. Without a sync the commits go to a local one that is thrown
// away, so DrawBox() can take both by reference.
void DrawSiteBox(GeometryRenderer* renderer, UserGeometrySync* sync, const glm::mat4& box, float width)
{
    if (!renderer)
        return;
    UserGeometrySync sink;
    DrawBox(*renderer, sync ? *sync : sink, box, width);
}

// Results are handled first, then the export, then everything that needs a project. The export
// comes before the early return, so it goes on being served after the project has closed.
void RayCaster::Update(float dt)
{
    (void)dt;
    VoxelProject* project = GetCurrentVoxelProject();
    IMultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
    const int clientState = client ? client->GetState() : 0;
    const int narrationState = m_core ? m_core->GetNarrationPlayerState() : 0;

    if (m_hasResults) {
        // A pending export clears the current results as well, so their caster and rays are not
        // drawn from then on.
        if (!project || m_exportPending) {
            Reset();
        } else {
            DrawCaster(m_transform, nullptr);
            if (m_profilesChanged) {
                DetectSurfaces();
                // A follower does not save by itself, even with auto-save on: Follow() saves when
                // the shared state says that the publisher did.
                if (m_autoSave && clientState != kFollowing && narrationState != kFollowing) {
                    if (clientState == kPublishing && client)
                        client->UpdateIsRayCasterSaved(true);
                    // The box is copied because m_transform is a member that the calls below may
                    // change, while ShowResults() needs the box of this cast.
                    const glm::mat4 box = m_transform;
                    SaveSite();
                    ShowResults(box);
                    Reset();
                    m_dirtyFlags = {true, true};
                }
            }
            if (m_showRays)
                DrawRays();
        }
    }
    if (m_exportPending)
        ServeExport();
    if (!project)
        return;

    // Either state can be kFollowing only when m_core is set, since both are 0 without it;
    // Follow() relies on this and uses m_core unchecked.
    if (clientState == kFollowing || narrationState == kFollowing)
        Follow(*project);
    LaunchCast(*project);

    // Sites are looked up by number, and a number missing from the map is skipped.
    for (int i = 0; i < static_cast<int>(m_sites.size()); ++i) {
        const auto found = m_sites.find(i);
        if (found != m_sites.end())
            DrawSiteBox(project->GetGrFront(), nullptr, found->second.box, 0.003f);
    }
    DrawLabels(project->GetGrFront());
}

// Called each frame while an export is pending. The first call starts it; later calls count the
// frames spent waiting and give up when the count reaches kMaxExportPictureFrames. The starting
// frame is not counted.
void RayCaster::ServeExport()
{
    if (!m_exportStarted) {
        m_exportStarted = true;
        ExportSites();
        return;
    }
    if (++m_exportWaitFrames < kMaxExportPictureFrames)
        return;
    Print(LOG_WARNING, "The ray caster's export got no picture in %d frames; only its table was written.",
          kMaxExportPictureFrames);
    ICaptureManager* capture = m_core ? m_core->GetCaptureManager() : nullptr;
    const std::shared_ptr<ICaptureReceiver> receiver = m_exportReceiver.lock();
    // The capture manager is reset only if it still holds this export's receiver. A receiver set
    // by someone else in the meantime stays in place, together with its thumbnail switch.
    if (capture && receiver && capture->GetReciever() == receiver) {
        capture->SetReciever(nullptr);
        capture->SetIsThumbnailCapture(false);
    }
    m_exportPending = false;
}

// Compares the shared box with the local state each frame, so it must recognise what it has
// already handled. One call can both cast a new box and save it, if the saved flag is already set.
void RayCaster::Follow(VoxelProject& project)
{
    IMultiplayerClient* client = m_core->GetMultiplayerClient();
    if (!client)
        return;
    const StateSync::WorldState& world = client->GetWorldState();
    const glm::mat4 shared = world.Get<glm::mat4>(StateSync::GlobalBlock::RayCasterTransform);
    // All zeros: nobody has cast in this session yet, nothing to follow.
    if (shared == glm::mat4(0.0f))
        return;
    // Identity is the signal to clear everything, as VoxelProject's destructor publishes it when a
    // project closes. Site numbering starts again at 0.
    if (shared == glm::mat4(1.0f)) {
        m_sites.clear();
        m_resultLabels.clear();
        m_nextSiteNumber = 0;
        Reset();
        m_dirtyFlags = {true, true};
    } else if (shared != m_transform && !m_reprojectPending &&
               (m_sites.empty() || m_sites.rbegin()->second.box != shared)) {
        // Reached only for a box that is neither the current one nor that of the highest-numbered
        // site. The second test keeps a box that was just saved from being cast again when
        // m_transform no longer holds it.
        CastFollowed(project, shared);
    }
    // The flag alone is not enough: m_sitePending is set by a cast and cleared by CastFollowed()
    // on failure, so a shared save after a failed cast stores nothing.
    if (world.Get<bool>(StateSync::GlobalBlock::IsRayCasterSaved) && m_sitePending) {
        SaveSite();
        ShowResults(shared);
        Reset();
        m_dirtyFlags = {true, true};
    }
}

// Runs the whole cast within this call instead of over several frames, by driving the octree
// driver in a loop with the detail level lowered. The level is put back whether or not the pass
// succeeds.
void RayCaster::CastFollowed(VoxelProject& project, const glm::mat4& box)
{
    m_transform = box;
    m_sitePending = true;
    OctreeDriver* driver = project.GetOctree();
    driver->RequestHistogram(true, 0, false);
    driver->RequestCastRays(true);
    // The coarsest level needs only the root block, so the pass can
    // complete within this frame.
    const int maxLevel = ConfigManager::GetIntVariable("maxLevel");
    ConfigManager::SetIntVariable("maxLevel", 1);
    ConfigManager::SaveConfig();
    const IProjectCore::EyeTarget eye = m_core->GetEyeTarget(0);
    int frames = 0;
    if (eye.framebuffer)
        eye.framebuffer->BindWithViewport();
    // The driver drops the request when the pass is done; the frame limit keeps a pass that never
    // completes from hanging the application.
    while (driver->GetCastRaysRequested() && frames < kMaxFollowFrames) {
        driver->Update();
        driver->Render(eye.depthTexture, eye.multisampled, eye.camera);
        ++frames;
    }
    if (eye.framebuffer)
        eye.framebuffer->Unbind();
    const bool refused = driver->GetCastRaysRefused();
    // Success needs both tests: a request that is gone may have been refused, and one still
    // standing has run out of frames.
    if (!refused && !driver->GetCastRaysRequested()) {
        DetectSurfaces();
    } else {
        if (refused)
            Print(LOG_WARNING, "The ray caster could not follow a shared cast: its pass was refused.");
        else
            Print(LOG_WARNING,
                  "The ray caster gave up following a shared cast: the pass did not complete in %d frames.",
                  kMaxFollowFrames);
        // Withdraws the request, so that a pass that ran out of frames is not left for later
        // frames to finish.
        driver->RequestCastRays(false);
        // Nothing is measured or saved for the shared box; it is followed
        // again once it changes.
        Reset();
        // Set again after Reset(), because Follow() compares the shared box with m_transform and
        // would otherwise repeat the failed cast every frame.
        m_transform = box;
        m_sitePending = false;
    }
    ConfigManager::SetIntVariable("maxLevel", maxLevel);
    ConfigManager::SaveConfig();
    m_dirtyFlags = {true, true};
}

// Casts once, on the first frame that has a placement. Until then m_launchCastDone stays false and
// the next frame tries again.
void RayCaster::LaunchCast(VoxelProject& project)
{
    // With the setting off the launch cast counts as done, so turning the setting on later does
    // not start one.
    if (!ConfigManager::GetBoolVariable("rayCastOnLaunch")) {
        m_launchCastDone = true;
        return;
    }
    ITransformation* placement = project.GetTransformation();
    if (m_launchCastDone || !placement)
        return;
    const Box data = placement->GetBox();
    const glm::vec3 a = placement->GetVoxelScale();
    const float s = placement->GetScale();
    const glm::vec3 c((data.min.x + data.max.x) / 2.0f, (data.min.y + data.max.y) / 2.0f,
                      (data.max.z - data.min.z) / 2.0f);
    const glm::vec3 e = data.max - data.min;
    // Half the data's extent after voxel and overall scaling. With s = 1, a = (1, 1, 2) and e =
    // (200, 100, 50), h is (100, 50, 50) and w is 50, the smaller of the x and y halves, which
    // keeps the cross-section square.
    const glm::vec3 h = 0.5f * s * a * e;
    const float w = std::min(h.x, h.y);
    // A quarter turn about x takes the box's ray axis (y) to +z.
    const glm::mat4 quarterTurn(glm::vec4(1, 0, 0, 0), glm::vec4(0, 0, 1, 0), glm::vec4(0, -1, 0, 0),
                                glm::vec4(0, 0, 0, 1));
    glm::mat4 p = quarterTurn * placement->GetInverseCorrectedTransform() * placement->GetRotation();
    // Overwrites whatever translation the product carried; only its rotation and scale part is
    // kept.
    p[3] = glm::vec4(c, 1.0f);
    // Read from the right: the shift moves the box's y range from -1..1 to -2..0, then the scale
    // stretches it. With h.z = 50 the box runs from -100 to 0 along p's y axis, its y = 1 face on
    // p's origin.
    m_transform = p * glm::scale(glm::mat4(1.0f), glm::vec3(w, h.z, w)) *
                  glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, -1.0f, 0.0f));
    m_sitePending = true;
    project.CastRays();
    m_dirtyFlags = {true, true};
    m_launchCastDone = true;
}

void RayCaster::DrawCaster(const glm::mat4& box, UserGeometrySync* sync)
{
    VoxelProject* project = GetCurrentVoxelProject();
    GeometryRenderer* renderer = m_core ? m_core->GetGeometryRenderer() : nullptr;
    if (!project || !renderer || !project->GetTransformation())
        return;
    UserGeometrySync sink;
    UserGeometrySync& target = sync ? *sync : sink;
    // The box is given in the volume's space; the corrected transform carries it to where the
    // volume is currently placed.
    const glm::mat4 w = project->GetTransformation()->GetCorrectedTransform() * box;
    DrawBox(*renderer, target, w, 0.003f);

    const glm::vec3 x(w[0]), y(w[1]), z(w[2]), t(w[3]);
    // A box flattened to zero length along y gets a zero direction instead of a division by zero.
    const float yLength = glm::length(y);
    const glm::vec3 u = yLength > 0.0f ? y / yLength : glm::vec3(0.0f);
    const glm::ivec4 grey(127);
    for (int sx : {-1, 1})
        for (int sz : {-1, 1}) {
            // Each corner of the y = 1 face carries a spike pointing away from the box. Since u
            // has unit length, the spike is 0.05 long whatever the box's size, and it widens
            // tenfold towards its tip.
            const glm::vec3 corner = t + y + static_cast<float>(sx) * x + static_cast<float>(sz) * z;
            renderer->AddVertex(corner, 0.0006f, grey);
            renderer->AddVertex(corner + 0.05f * u, 0.006f, grey);
            target.CommitCylinderStrip();
            renderer->CommitCylinderStrip();
        }

    // Thresholds are fractions of the depth from the y = 1 face: 0 maps to y = 1, 0.25 to 0.5 and
    // 1 to -1. Spheres mark the box's four long edges at both depths.
    const float yNear = 1.0f - 2.0f * m_distanceThresholds.x;
    const float yFar = 1.0f - 2.0f * m_distanceThresholds.y;
    for (float depth : {yNear, yFar})
        for (const glm::vec2& xz : {glm::vec2(-1, 1), glm::vec2(-1, -1), glm::vec2(1, -1), glm::vec2(1, 1)})
            renderer->AddVertex(glm::vec3(w * glm::vec4(xz.x, depth, xz.y, 1.0f)), 0.006f, grey);
    target.CommitSWCSpheres();
    renderer->CommitSWCSpheres();
}

void RayCaster::DrawRays()
{
    VoxelProject* project = GetCurrentVoxelProject();
    GeometryRenderer* renderer = project ? project->GetGrFront() : nullptr;
    if (!renderer)
        return;
    const glm::vec4 low(63, 0, 0, 255), high(255, 255, 127, 255);
    // Records and positions are paired by index; the smaller size keeps the loop within both.
    const size_t rays = std::min(m_rayRecords.size(), m_rayPositions.size());
    for (size_t i = 0; i < rays; ++i) {
        const RaySurfaceRecord& record = m_rayRecords[i];
        // A negative relative thickness marks a ray that has nothing to draw.
        if (record.relativeThickness < 0.0f)
            continue;
        const glm::vec2 p = m_rayPositions[i];
        // The front is a y coordinate inside the box and goes through m_transform, whereas the
        // back is a distance from that point along the surface normal, already in the transformed
        // space.
        const glm::vec3 front(m_transform * glm::vec4(p.x, record.front, p.y, 1.0f));
        const glm::vec3 end = front + record.back * m_surfaceNormal;
        // Blends linearly from dark red at 0 to pale yellow at 1, and the conversion to integers
        // truncates: 0.5 gives (159, 127, 63, 255).
        const glm::ivec4 colour(low + (high - low) * record.relativeThickness);
        renderer->AddVertex(front, 0.005f, colour);
        renderer->AddVertex(end, 0.005f, colour);
        renderer->CommitLineStrip();
    }
}
