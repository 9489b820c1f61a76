// AvatarManager: the users' avatars in the virtual room. Every participant
// of a session (and the local user, seen from outside by the drone camera) is
// shown as a binary glTF model that follows the user's head and moves its
// face by morph targets.
//
// Models are files in the cache folder "avatars" of the local application
// data: "avatar.glb" is the local user's own (model name "avatar"), every
// other user's model is named after its cache file (CacheFileName). A load
// reads and checks a file on the manager's loader thread and hands the model
// to the application thread, which makes its GL buffers and textures when the
// completions run (Update) and then frees the model's bytes and pixels: the
// GL objects hold them, and drawing reads only the model's structure. All
// loads run on that one long-lived thread, which keeps the file's bytes and
// the BIN chunk handed to the parse in buffers of its own from load to load:
// a load that touches fresh memory pays a page fault for every page, some
// 1,400 for a 5 MB model, while a load of the same size again touches none.
// The downloads run on the manager's own task pool. Models come from other
// users, so a load reads nothing but the glb itself (a buffer or image named
// by a path is refused) and refuses any file whose indices, byte ranges,
// node graph, morph targets or images could make drawing read or write
// outside the model (see Validate in the source), with "Failed to load the
// avatar.\n".
//
// Downloads: the host's DownloadAvatar fetches the local user's model from
// any address it gives; Update fetches the other users' models named in the
// world state, but only by http or https from a host and port in the setting
// "allowedAvatarHosts" (empty: the scheme, host and port of each configured
// online service), within a body of "avatarDownloadLimitMiB", and with no
// redirect to another scheme, host or port. An entry is "host", "host:port"
// or "scheme://host[:port]"; without a port it allows the scheme's default
// port only (80, 443), without a scheme http and https. A refused address is logged once and its user keeps the placeholder
// figure. A failed address and version is tried again only after
// kRetryPause, and not at all after kMaxFailures failures in this run.
// Cached files are never removed.
//
// Ownership: the application core owns the one manager; the session outlives
// it. The GL objects belong to the manager and are released with it.
//
// Thread safety: everything but DownloadAvatar and the static helpers runs on
// the application thread; Draw and Update (whose completions make the GL
// buffers and textures) with the GL context current. DownloadAvatar may run on any
// thread; it touches only the cache folder, the two avatar settings, the
// task pool and the loader.
#pragma once

#include "app/vrscene/AvatarSession.h"

#include "narration/AvatarHost.h"

#include "render/GLBuffer.h"
#include "render/GltfPrimitive.h"
#include "render/UniformInfo.h"

#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

class TaskManager;
class UrlRequestPool;

namespace SB {
class Camera;
class Shader;
class Texture;
} // namespace SB

namespace tinygltf {
class Model;
}

namespace Avatar {
// The facial expression an avatar is drawn with; 5 for a user the world state
// marks as inactive.
enum Emotion : int32_t { Neutral = 0, Happy = 1, Sad = 2, Angry = 3, Party = 4, EyesClosed = 5 };
} // namespace Avatar

class AvatarManager : public IAvatarManager {
public:
    static constexpr int kUserCount = 32;
    // The expressions use face targets up to number 42.
    static constexpr int kFaceTargetCount = 43;
    // Pixels of an image side above which a model is refused: decoding must
    // not take gigabytes on a peer's say-so.
    static constexpr int kMaxImageSide = 8192;
    static constexpr const char* kCacheFolder = "avatars";
    static constexpr const char* kLocalModelName = "avatar";
    static constexpr const char* kUrlSetting = "avatarGlbURL";
    static constexpr const char* kVersionSetting = "avatarGlbVersion";
    static constexpr const char* kAllowedHostsSetting = "allowedAvatarHosts";
    static constexpr const char* kDownloadLimitSetting = "avatarDownloadLimitMiB";
    static constexpr int kMaxFailures = 3;
    static constexpr std::chrono::seconds kRetryPause{60};
    static constexpr const char* kLoadFailure = "Failed to load the avatar.\n";

    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // What tests and benchmarks replace; the defaults are the application's.
    struct Options {
        // The requests' pool; null: the process's pool.
        UrlRequestPool* requests = nullptr;
        // The time retry pauses are measured in; empty: the steady clock.
        Clock clock;
        // Pseudo-random integers from 0 to 32767 for the blink timers;
        // empty: std::rand.
        std::function<int()> random;
        // Workers of the manager's pool (the downloads); 0: the usable CPUs
    // minus one. Loads have their own thread whatever this says.
        int workers = 0;
    };

    // What one mesh draw used, kept from the last Draw (for tests and the
    // profiler): the mesh, its world matrix, the "u_t" it got and whether it
    // was the deferred blended mesh.
    struct DrawnMesh {
        int mesh = -1;
        glm::mat4 world{1.0f};
        glm::vec4 weights{0.0f};
        bool blended = false;
    };

    // Makes no GL call: the avatar program is built by the first Draw.
    // `session` may be null (nothing is shared).
    explicit AvatarManager(IAvatarSession* session);
    AvatarManager(IAvatarSession* session, Options options);
    // Stops the pool and the loader: queued loads and downloads are
    // dropped, running ones finish first.
    ~AvatarManager() override;
    AvatarManager(const AvatarManager&) = delete;
    AvatarManager& operator=(const AvatarManager&) = delete;

    // Queues the load of "avatars/<fileName>" for session user `user`, or of
    // "avatars/avatar.glb" (whatever the name) for -1. Returns at once; the
    // model is there after the Update that runs its completion.
    void AddModel(int user, const std::string& fileName = "");
    // Draws one avatar into the bound framebuffer: the local user's model
    // for a negative `user`, else the user's. Nothing when it is not loaded.
    void Draw(const SB::Camera& camera, int user, const glm::mat4& head, float mouth, Avatar::Emotion emotion);

    // Fetches one model and writes it to the cache; blocks until the
    // transfer ends. A session user's file is named by CacheFileName and
    // must pass the peer rules above. The local user's (user -1; any other
    // index is taken as -1) is written as "avatar.glb", the settings record
    // its address and version, and its load is queued. False when nothing
    // was written.
    bool DownloadAvatar(const std::string& url, uint8_t version = 0, int user = -1, bool sessionUser = false);
    // Per frame: runs the pool's completions, counts the blink timers down
    // and, in a session or while a narration plays, downloads or loads what
    // the world state names.
    void Update(float seconds);
    // -1: whether the model "avatar" is loaded; 0 to 31: whether the user has
    // a model; false otherwise.
    bool HasUserAvatar(int user) const override;

    // The SHA-256 of the whole address in hexadecimal, ".", the version in
    // decimal and ".glb": two addresses never share a file.
    static std::string CacheFileName(const std::string& url, uint8_t version);
    // Whether a peer's address may be fetched: http or https to the scheme,
    // host and port of an allowed entry.
    static bool IsPeerUrlAllowed(const std::string& url);

    // Inspection.
    bool IsModelLoaded(const std::string& name) const { return m_models.count(name) != 0; }
    // The bytes of buffers and decoded images a loaded model still holds
    // outside GL (none once its completion has run); 0 for no such model.
    size_t GetModelHeldBytes(const std::string& name) const;
    const std::string& GetUserModelName(int user) const { return m_userModelNames.at(static_cast<size_t>(user)); }
    uint32_t GetDownloadingMask() const { return m_downloading; }
    uint32_t GetLoadingMask() const { return m_loading; }
    const std::array<int32_t, 4>& GetMorphSlots() const { return m_morphSlots; }
    const glm::vec4& GetMorphWeights() const { return m_morphWeights; }
    float GetMouthOpening() const { return m_mouthOpening; }
    // The user's blink timer; false when the user has none yet.
    bool GetBlinkTimer(int user, float& seconds) const;
    const std::vector<DrawnMesh>& GetLastDraw() const { return m_lastDraw; }
    // Waits until the pool and the loader have no task queued or running
    // (tests, benchmark).
    void WaitForPool();

private:
    using ModelPtr = std::shared_ptr<tinygltf::Model>;
    // Where a session user's model came from, for the retry rules.
    struct Source {
        std::string url;
        uint8_t version = 0;
        bool operator<(const Source& other) const
        {
            return url != other.url ? url < other.url : version < other.version;
        }
    };
    struct Failures {
        int count = 0;
        std::chrono::steady_clock::time_point last;
    };
    enum class Fetch { Written, Failed, Refused };

    void CompleteLoad(int user, bool loaded, const std::string& name, const ModelPtr& model);
    void CreateBuffers(const std::string& name, const tinygltf::Model& model);
    void CreateTextures(const std::string& name, const tinygltf::Model& model);
    void DrawModel(const tinygltf::Model& model);
    void DrawNode(const tinygltf::Model& model, int node, const glm::mat4& parent);
    void DrawMesh(const tinygltf::Model& model, int mesh, const glm::mat4& world);
    float NewBlinkTime();
    // Builds the program and reads its attribute locations, once.
    bool EnsureProgram();
    void UpdateSessionUsers();
    Fetch FetchBody(const std::string& url, bool peer, std::string& body);
    Fetch DownloadInto(const std::string& url, uint8_t version, int user, bool sessionUser);
    bool MayTry(const Source& source) const;
    void NoteFailure(const Source& source);

    IAvatarSession* m_session;
    Options m_options;
    std::unique_ptr<TaskManager> m_pool;
    // One worker for every load (see above); the pool's downloads queue the
    // local user's load here, never the other way round.
    std::unique_ptr<TaskManager> m_loader;
    // The model file being parsed; the loader thread's alone. Kept from load
    // to load, grown to the largest file up to kKeptFileBytes.
    std::vector<unsigned char> m_fileBytes;
    // The BIN chunk handed to the parse (see the source); the loader
    // thread's alone, lent to each loaded model until its upload.
    std::vector<unsigned char> m_binChunk;
    static constexpr size_t kKeptFileBytes = size_t(64) << 20;

    std::map<std::string, std::map<int, SB::GLBuffer>> m_buffers;
    std::map<std::string, int32_t> m_attributes;
    SB::Shader* m_program = nullptr;
    // The program's uniforms, looked up once when it is built.
    struct Uniforms {
        SB::UniformInfo viewProjection;
        SB::UniformInfo eyePosition;
        SB::UniformInfo baseTexture;
        SB::UniformInfo normalTexture;
        SB::UniformInfo world;
        SB::UniformInfo weights;
        SB::UniformInfo useNormalTexture;
    } m_uniforms;
    // The streams of the mesh being drawn, kept between draws so that a draw
    // allocates nothing.
    std::vector<SB::Gltf::Stream> m_streams;
    bool m_programTried = false;
    std::array<int32_t, 4> m_morphSlots{0, 0, 0, 0};
    std::unordered_map<std::string, std::vector<std::shared_ptr<SB::Texture>>> m_textures;
    std::unordered_map<std::string, ModelPtr> m_models;
    std::unordered_map<int32_t, float> m_blinkTimers;
    int32_t m_currentUser = -1;
    int32_t m_deferredMesh = -1;
    glm::mat4 m_deferredWorld{1.0f};
    bool m_drawingDeferred = false;
    glm::mat4 m_headTransform{1.0f};
    glm::vec4 m_morphWeights{0.0f};
    float m_mouthOpening = 0.0f;
    std::string m_drawnModelName;
    std::vector<DrawnMesh> m_lastDraw;

    std::array<std::string, kUserCount> m_userModelNames;
    uint32_t m_downloading = 0;
    uint32_t m_loading = 0;
    // The address and version each user's pending download or load is for.
    std::array<Source, kUserCount> m_pending;
    std::map<Source, Failures> m_failures;
    // Peer addresses refused once, never asked for again in this run.
    std::set<std::string> m_refused;
    // The settings are written by one download at a time.
    std::mutex m_settingsMutex;
};
