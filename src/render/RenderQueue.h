// SB::RenderQueue: collects copies of the render proxies of visible scene
// nodes for one frame and draws them with a camera, which empties it. The
// application's main queue also draws the scene's background: a cube-map
// skybox chosen by id ("skybox_%d.pvr"), nothing (-1) or a plain green-screen
// clear (-2) for keying the picture over other footage.
//
// Each frame: the owner calls UpdateClock (the queue's elapsed time is every
// proxy's "u_time"), Adds roots or sub-trees, and Draws into the current
// framebuffer; the main queue's DrawSkybox comes first, for each eye.
//
// Ownership: the queue owns its proxy copies (which share meshes and
// materials with the nodes), the skybox cube's vertex buffer and a reference
// to the current cube texture; the skybox program belongs to ShaderManager.
//
// Thread safety: none; used on the thread that owns the GL context.
#pragma once

#include "render/GLBuffer.h"
#include "render/RenderProxy.h"

#include <functional>
#include <memory>
#include <vector>

namespace SB {

class Camera;
class SceneNode;
class Shader;
class Texture;

class RenderQueue {
public:
    RenderQueue();
    ~RenderQueue();
    RenderQueue(const RenderQueue&) = delete;
    RenderQueue& operator=(const RenderQueue&) = delete;

    // Queues the node's proxies with the node's world matrix, then the
    // subtrees of its visible children. The node itself is queued whatever
    // its own visible flag. A null node adds nothing.
    RenderQueue& Add(SceneNode* node);
    RenderQueue& Add(SceneNode& node) { return Add(&node); }
    // Queues one instanced draw of `source` (its mesh, material and
    // uniforms): one instance per matrix of `instances`, in the sRGB colour
    // of `colours` (white where it is null or short). Fills the mesh's
    // instance buffers and count now, so the draw must come before another
    // instanced draw of the same mesh is queued. No instances queue nothing.
    RenderQueue& AddInstances(const RenderProxy& source, const std::vector<glm::mat4>& instances,
                              const std::vector<glm::vec4>* colours = nullptr);

    // Draws every queued proxy with its material, then empties the queue.
    void Draw(const Camera& camera);
    // Draws every queued proxy with `program` instead of its material; keeps
    // the proxies for another pass unless `clear`.
    void DrawWithShader(const Camera& camera, const Shader& program, bool clear);
    void Clear() { m_proxies.clear(); }

    // One instanced draw (AddInstances, then Draw) per proxy of each
    // visible child of `model`: one instance per matrix of `instances`, each
    // at that matrix times the child's local matrix, in the sRGB colour of
    // the child's list from `colours` (white where it has none or the list
    // is short). Proxies queued before are drawn with the first.
    using InstanceColours = std::function<const std::vector<glm::vec4>*(const SceneNode& child)>;
    void DrawInstances(const Camera& camera, SceneNode& model, const std::vector<glm::mat4>& instances,
                       const InstanceColours& colours);

    // Advances the elapsed time by the time since construction or the last call.
    void UpdateClock();
    float GetElapsed() const { return m_elapsed; }

    const std::vector<RenderProxy>& GetProxies() const { return m_proxies; }

    // Background: with createGeometry, builds the program ("skybox.vs",
    // "skybox.fs") and the cube; then selects `id`, loading "skybox_<id>.pvr"
    // for an id of 0 or more (a negative id keeps the last texture loaded).
    void InitSkybox(bool createGeometry, int id);
    // Draws the background for `id` (switching to it first when it changed):
    // the cube without depth writes for an id of 0 or more, a colour-only
    // clear to the setting "greenScreenColorARGB" for -2, nothing for -1 or
    // any other negative id.
    void DrawSkybox(const Camera& camera, int id);
    int GetSkyboxId() const { return m_skyboxId; }
    const std::shared_ptr<Texture>& GetSkyboxTexture() const { return m_skyboxTexture; }

    static constexpr int kNoSkybox = -1;
    static constexpr int kGreenScreen = -2;

private:
    // viewProjection and eye position of the camera.
    static void CameraInputs(const Camera& camera, glm::mat4& viewProjection, glm::vec3& eyePosition);
    static double Now();

    std::vector<RenderProxy> m_proxies;
    float m_elapsed = 0.0f;
    double m_clock = 0.0;
    Shader* m_skyboxShader = nullptr;
    std::shared_ptr<Texture> m_skyboxTexture;
    GLBuffer m_skyboxBuffer;
    int m_skyboxId = kNoSkybox;
};

} // namespace SB
