// The avatars under the software renderer on an off-screen context. Printed
// in one run:
//   - loading a model of about 5 MB (a 100 x 100 face grid with 43 morph
//     targets): AddModel's parse and checks on the loader thread plus the
//     upload of its buffers and textures on the application thread, beside
//     tinygltf's LoadBinaryFromFile alone and beside that parse plus a plain
//     upload of the same buffer views on the application thread; the goal is
//     the load within 1.5 x the parse plus the plain upload. Judged three
//     ways, each on medians: the same model loaded again and again in one
//     process; a session filling up, each load another user's model, all
//     kept (the plain side keeps each model's buffers); and the first load
//     in a fresh process, each side in a child process (this program with
//     "--first-load plain|avatar <file>"), several times in turn. The minor
//     page faults per load of the whole process are printed beside the
//     repeated loads: memory a load touches for the first time costs one
//     each;
//   - drawing 31 avatars with morph targets into one eye target, beside the
//     same grids without morphs drawn as one SB::Mesh with 31 instances (the
//     quickest of the frames each); the goal is within 1.5 x, with no upload
//     per frame.
//
// Run: build-dir/bench/avatar_bench [frames]   (default 20)
#include "BenchSupport.h"
#include "OffscreenBenchSession.h"

#include "app/vrscene/AvatarManager.h"

#include "render/FBO.h"
#include "render/FrameOps.h"
#include "render/GltfPrimitive.h"
#include "render/Mesh.h"
#include "render/Shader.h"
#include "render/ShaderManager.h"

#include "foundation/Camera.h"
#include "foundation/FileSystem.h"
#include "foundation/ProcessHeap.h"

#include <tiny_gltf.h>

#include <sys/resource.h>

#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace LumivoxBench;

namespace {

constexpr double kGoalRatio = 1.5;
constexpr int kGrid = 100;
constexpr int kTargets = 43;
constexpr int kAvatars = 31;
constexpr int kEyeWidth = 1440;
constexpr int kEyeHeight = 1600;
// Repeated loads in one process.
constexpr int kLoads = 15;
// Fresh processes per side for the first loads.
constexpr int kFirstLoads = 7;
constexpr const char* kFirstLoadOption = "--first-load";

int AddView(tinygltf::Model& model, const void* bytes, size_t size, int target)
{
    std::vector<unsigned char>& data = model.buffers[0].data;
    tinygltf::BufferView view;
    view.buffer = 0;
    view.byteOffset = data.size();
    view.byteLength = size;
    view.target = target;
    const auto* first = static_cast<const unsigned char*>(bytes);
    data.insert(data.end(), first, first + size);
    model.bufferViews.push_back(view);
    return static_cast<int>(model.bufferViews.size()) - 1;
}

int AddAccessor(tinygltf::Model& model, int view, int componentType, int type, size_t count)
{
    tinygltf::Accessor accessor;
    accessor.bufferView = view;
    accessor.componentType = componentType;
    accessor.type = type;
    accessor.count = count;
    model.accessors.push_back(accessor);
    return static_cast<int>(model.accessors.size()) - 1;
}

struct Grid {
    std::vector<float> positions;
    std::vector<float> uvs;
    std::vector<uint32_t> indices;
};

Grid MakeGrid()
{
    Grid grid;
    for (int y = 0; y < kGrid; ++y)
        for (int x = 0; x < kGrid; ++x) {
            const float u = static_cast<float>(x) / (kGrid - 1);
            const float v = static_cast<float>(y) / (kGrid - 1);
            grid.positions.insert(grid.positions.end(), {u * 0.3f - 0.15f, v * 0.3f - 0.15f, 0.0f});
            grid.uvs.insert(grid.uvs.end(), {u, v});
        }
    for (int y = 0; y + 1 < kGrid; ++y)
        for (int x = 0; x + 1 < kGrid; ++x) {
            const auto i = static_cast<uint32_t>(y * kGrid + x);
            grid.indices.insert(grid.indices.end(), {i, i + 1, i + kGrid + 1, i, i + kGrid + 1, i + kGrid});
        }
    return grid;
}

std::string MakeModel(const Grid& grid)
{
    tinygltf::Model model;
    model.asset.version = "2.0";
    model.buffers.emplace_back();
    const size_t vertices = grid.positions.size() / 3;
    const int position = AddAccessor(model, AddView(model, grid.positions.data(), grid.positions.size() * 4, 34962),
                                     TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, vertices);
    std::vector<float> normals;
    for (size_t i = 0; i < vertices; ++i)
        normals.insert(normals.end(), {0.0f, 0.0f, 1.0f});
    const int normal = AddAccessor(model, AddView(model, normals.data(), normals.size() * 4, 34962),
                                   TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, vertices);
    const int uv = AddAccessor(model, AddView(model, grid.uvs.data(), grid.uvs.size() * 4, 34962),
                               TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC2, vertices);
    const int index = AddAccessor(model, AddView(model, grid.indices.data(), grid.indices.size() * 4, 34963),
                                  TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT, TINYGLTF_TYPE_SCALAR, grid.indices.size());
    tinygltf::Primitive primitive;
    primitive.attributes = {{"POSITION", position}, {"NORMAL", normal}, {"TEXCOORD_0", uv}};
    primitive.indices = index;
    primitive.mode = TINYGLTF_MODE_TRIANGLES;
    for (int t = 0; t < kTargets; ++t) {
        std::vector<float> offsets(vertices * 3, 0.0f);
        for (size_t i = 0; i < vertices; ++i)
            offsets[i * 3 + 2] = 0.001f * static_cast<float>((i + static_cast<size_t>(t)) % 7);
        primitive.targets.push_back({{"POSITION", AddAccessor(model, AddView(model, offsets.data(),
                                                                             offsets.size() * 4, 34962),
                                                              TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3,
                                                              vertices)}});
    }
    tinygltf::Mesh mesh;
    mesh.name = "Wolf3D_Head";
    mesh.primitives.push_back(primitive);
    model.meshes.push_back(mesh);
    tinygltf::Node node;
    node.mesh = 0;
    model.nodes.push_back(node);
    tinygltf::Scene scene;
    scene.nodes = {0};
    model.scenes.push_back(scene);
    model.defaultScene = 0;
    std::ostringstream out;
    tinygltf::TinyGLTF().WriteGltfSceneToStream(&model, out, false, true);
    return out.str();
}

// Minor page faults of the whole process so far: a load that lands on fresh
// memory pays one per page it touches.
double MinorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_minflt);
}

double Ratio(double value, double reference)
{
    return reference > 0.0 ? value / reference : 0.0;
}

// The plain peer: tinygltf's parse, then every buffer view uploaded as it is.
// Returns the model so that its release is not timed (the avatar keeps its
// model too).
std::unique_ptr<tinygltf::Model> ParseAndUploadPlainly(const std::string& file, std::vector<SB::GLBuffer>& buffers)
{
    auto model = std::make_unique<tinygltf::Model>();
    std::string error;
    std::string warning;
    tinygltf::TinyGLTF().LoadBinaryFromFile(model.get(), &error, &warning, file);
    for (const tinygltf::BufferView& view : model->bufferViews)
        buffers.push_back(SB::Gltf::UploadStaticBuffer(
            view.target == 34963 ? SB::Gltf::kElementArrayBuffer : SB::Gltf::kArrayBuffer,
            std::string_view(reinterpret_cast<const char*>(model->buffers[0].data.data()) + view.byteOffset,
                             view.byteLength)));
    return model;
}

// A child's side: one load in this fresh process, its seconds on stdout.
// The model file is copied into the cache folder by the kernel, so that no
// memory of this process is touched before the load.
int RunFirstLoad(const std::string& side, const std::string& file)
{
    OffscreenBenchSession session;
    if (!session.Ready())
        return 1;
    if (side == "plain") {
        std::vector<SB::GLBuffer> buffers;
        const Clock::time_point start = Clock::now();
        const auto model = ParseAndUploadPlainly(file, buffers);
        SB::FrameOps::Finish();
        std::printf("%.9f\n", Seconds(start));
        return model->bufferViews.empty() ? 1 : 0;
    }
    const std::filesystem::path cached =
        SB::FileSystem::GetAbsolutePath("avatars/avatar.glb", SB::Location::LocalAppData);
    std::filesystem::create_directories(cached.parent_path());
    std::filesystem::copy_file(file, cached, std::filesystem::copy_options::overwrite_existing);
    AvatarManager::Options options;
    options.random = [] { return 0; };
    AvatarManager avatars(nullptr, options);
    // Until the completion has run, as frames would find it: the loader
    // may go on after the load (a first load leaves it growing its buffer
    // for the next), which is no part of this one.
    const Clock::time_point start = Clock::now();
    avatars.AddModel(-1);
    while (!avatars.HasUserAvatar(-1) && Seconds(start) < 60.0) {
        avatars.Update(0.0f);
        std::this_thread::yield();
    }
    SB::FrameOps::Finish();
    const double seconds = Seconds(start);
    if (!avatars.HasUserAvatar(-1))
        return 1;
    std::printf("%.9f\n", seconds);
    return 0;
}

// Runs one side's first load in a fresh process; a negative value when the
// child failed.
double FirstLoadInChild(const std::string& side, const std::string& file)
{
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string command =
        "'" + self + "' " + kFirstLoadOption + " " + side + " '" + file + "'";
    FILE* child = popen(command.c_str(), "r");
    if (!child)
        return -1.0;
    double seconds = -1.0;
    if (std::fscanf(child, "%lf", &seconds) != 1)
        seconds = -1.0;
    return pclose(child) == 0 ? seconds : -1.0;
}

} // namespace

int main(int argc, char** argv)
{
    // The heap policy of the lumivox program, which avatars load under.
    SB::ConfigureProcessHeap();
    if (argc == 4 && std::string(argv[1]) == kFirstLoadOption)
        return RunFirstLoad(argv[2], argv[3]);
    const int frames = argc >= 2 ? std::max(3, std::atoi(argv[1])) : 20;
    OffscreenBenchSession session;
    if (!session.Ready())
        return 1;
    SB::FrameOps::BindSessionVertexArray();

    const Grid grid = MakeGrid();
    const std::string bytes = MakeModel(grid);
    const std::filesystem::path file =
        SB::FileSystem::GetAbsolutePath("avatars/avatar.glb", SB::Location::LocalAppData);
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
    std::printf("model: %.2f MB, %d vertices, %d morph targets\n", static_cast<double>(bytes.size()) / 1e6,
                kGrid * kGrid, kTargets);

    // --- Loading
    // Like AddModel after the first run, each plain run replaces the model
    // and buffers of the run before it, releasing those in its time.
    std::vector<double> parseSeconds;
    std::vector<double> plainSeconds;
    std::vector<double> plainFaults;
    auto kept = std::make_unique<tinygltf::Model>();
    std::vector<SB::GLBuffer> keptBuffers;
    for (int run = 0; run < kLoads; ++run) {
        std::string error;
        std::string warning;
        Clock::time_point start = Clock::now();
        {
            tinygltf::Model parsed;
            tinygltf::TinyGLTF().LoadBinaryFromFile(&parsed, &error, &warning, file.string());
            parseSeconds.push_back(Seconds(start));
        }
        const double faults = MinorFaults();
        start = Clock::now();
        std::vector<SB::GLBuffer> buffers;
        kept = ParseAndUploadPlainly(file.string(), buffers);
        keptBuffers = std::move(buffers);
        SB::FrameOps::Finish();
        plainSeconds.push_back(Seconds(start));
        plainFaults.push_back(MinorFaults() - faults);
    }
    AvatarManager::Options options;
    options.random = [] { return 0; };
    AvatarManager avatars(nullptr, options);
    std::vector<double> loadSeconds;
    std::vector<double> loadFaults;
    for (int run = 0; run < kLoads; ++run) {
        const double faults = MinorFaults();
        const Clock::time_point start = Clock::now();
        avatars.AddModel(-1);
        avatars.WaitForPool();
        avatars.Update(0.0f);
        SB::FrameOps::Finish();
        loadSeconds.push_back(Seconds(start));
        loadFaults.push_back(MinorFaults() - faults);
    }
    if (!avatars.HasUserAvatar(-1)) {
        std::fprintf(stderr, "the model did not load\n");
        return 1;
    }
    // The median and the quickest: a load that lands on fresh memory is
    // many times slower than one that reuses it, and the quickest alone
    // would hide that.
    const auto medianMs = [](const std::vector<double>& values) { return Percentile(values, 0.5) * 1e3; };
    const auto bestMs = [](const std::vector<double>& values) {
        return *std::min_element(values.begin(), values.end()) * 1e3;
    };
    const auto verdict = [](double ratio) { return ratio <= kGoalRatio ? "met" : "MISSED"; };
    const double repeatedRatio = Ratio(medianMs(loadSeconds), medianMs(plainSeconds));
    std::printf("load, repeated in one process (median / best of %d): parse alone %.1f / %.1f ms, parse + plain "
                "upload %.1f / %.1f ms, AddModel to loaded %.1f / %.1f ms (%.2f x / %.2f x, goal %.1f x on the "
                "medians: %s)\n",
                kLoads, medianMs(parseSeconds), bestMs(parseSeconds), medianMs(plainSeconds), bestMs(plainSeconds),
                medianMs(loadSeconds), bestMs(loadSeconds), repeatedRatio,
                Ratio(bestMs(loadSeconds), bestMs(plainSeconds)), kGoalRatio, verdict(repeatedRatio));
    std::printf("       minor page faults per load (median, whole process): parse + plain upload %.0f, AddModel to "
                "loaded %.0f\n",
                Percentile(plainFaults, 0.5), Percentile(loadFaults, 0.5));

    // A session filling up: each load is another user's model, and every
    // model stays. The plain side keeps each model's buffers and lets its
    // parse go, as the manager keeps only GL objects and the model's
    // structure.
    std::vector<double> plainJoinSeconds;
    std::vector<double> plainJoinFaults;
    std::vector<std::vector<SB::GLBuffer>> plainUsers;
    for (int user = 0; user < kLoads; ++user) {
        const double faults = MinorFaults();
        const Clock::time_point start = Clock::now();
        std::vector<SB::GLBuffer> buffers;
        ParseAndUploadPlainly(file.string(), buffers);
        plainUsers.push_back(std::move(buffers));
        SB::FrameOps::Finish();
        plainJoinSeconds.push_back(Seconds(start));
        plainJoinFaults.push_back(MinorFaults() - faults);
    }
    std::vector<double> joinSeconds;
    std::vector<double> joinFaults;
    for (int user = 0; user < kLoads; ++user) {
        const std::string name = "user" + std::to_string(user) + ".glb";
        std::filesystem::copy_file(file, file.parent_path() / name, std::filesystem::copy_options::overwrite_existing);
        const double faults = MinorFaults();
        const Clock::time_point start = Clock::now();
        avatars.AddModel(user, name);
        avatars.WaitForPool();
        avatars.Update(0.0f);
        SB::FrameOps::Finish();
        joinSeconds.push_back(Seconds(start));
        joinFaults.push_back(MinorFaults() - faults);
        if (!avatars.HasUserAvatar(user)) {
            std::fprintf(stderr, "user %d's model did not load\n", user);
            return 1;
        }
    }
    const double joinRatio = Ratio(medianMs(joinSeconds), medianMs(plainJoinSeconds));
    std::printf("load, %d users' models in turn, all kept (median / best): parse + plain upload %.1f / %.1f ms, "
                "AddModel to loaded %.1f / %.1f ms (%.2f x, goal %.1f x on the medians: %s); minor page faults per "
                "load %.0f and %.0f\n",
                kLoads, medianMs(plainJoinSeconds), bestMs(plainJoinSeconds), medianMs(joinSeconds),
                bestMs(joinSeconds), joinRatio, kGoalRatio, verdict(joinRatio), Percentile(plainJoinFaults, 0.5),
                Percentile(joinFaults, 0.5));
    plainUsers.clear();

    // The first loads, each side in turn in a fresh process.
    std::vector<double> plainFirst;
    std::vector<double> avatarFirst;
    for (int run = 0; run < kFirstLoads; ++run) {
        plainFirst.push_back(FirstLoadInChild("plain", file.string()));
        avatarFirst.push_back(FirstLoadInChild("avatar", file.string()));
    }
    if (*std::min_element(plainFirst.begin(), plainFirst.end()) < 0.0 ||
        *std::min_element(avatarFirst.begin(), avatarFirst.end()) < 0.0) {
        std::fprintf(stderr, "a first load in a child process failed\n");
        return 1;
    }
    const double plainMedian = Percentile(plainFirst, 0.5);
    const double avatarMedian = Percentile(avatarFirst, 0.5);
    std::printf("load, first in a fresh process (median of %d, range): parse + plain upload %.1f ms (%.1f-%.1f), "
                "AddModel to loaded %.1f ms (%.1f-%.1f) (%.2f x, goal %.1f x: %s)\n",
                kFirstLoads, plainMedian * 1e3, *std::min_element(plainFirst.begin(), plainFirst.end()) * 1e3,
                *std::max_element(plainFirst.begin(), plainFirst.end()) * 1e3, avatarMedian * 1e3,
                *std::min_element(avatarFirst.begin(), avatarFirst.end()) * 1e3,
                *std::max_element(avatarFirst.begin(), avatarFirst.end()) * 1e3, Ratio(avatarMedian, plainMedian),
                kGoalRatio, Ratio(avatarMedian, plainMedian) <= kGoalRatio ? "met" : "MISSED");

    // --- Drawing
    SB::FBO eye;
    if (eye.Init(kEyeWidth, kEyeHeight, true, false, true, false) != 0)
        return 1;
    eye.BindWithViewport();
    SB::Camera camera;
    const glm::vec3 viewer(0.0f, 0.0f, -3.0f);
    camera.SetPosition(viewer);
    camera.SetMatrices(glm::lookAt(viewer, glm::vec3(0.0f), glm::vec3(0.0f, 1.0f, 0.0f)),
                       glm::perspective(glm::radians(90.0f), static_cast<float>(kEyeWidth) / kEyeHeight, 0.1f,
                                        20.0f));
    std::vector<glm::mat4> heads;
    for (int i = 0; i < kAvatars; ++i)
        heads.push_back(glm::translate(glm::mat4(1.0f), glm::vec3(0.5f * static_cast<float>(i % 8) - 1.75f,
                                                                  0.5f * static_cast<float>(i / 8) - 0.75f + 0.648f,
                                                                  0.0f)));

    // The quickest frame: on a shared machine a frame now and then waits for
    // the renderer's threads far longer than it draws, and the mean would
    // measure the machine's load rather than the drawing.
    const auto timeFrames = [&](const std::function<void()>& frame) {
        frame(); // warm-up
        SB::FrameOps::Finish();
        double best = 1e9;
        for (int f = 0; f < frames; ++f) {
            const Clock::time_point start = Clock::now();
            SB::FrameOps::ClearColourTo(glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
            frame();
            SB::FrameOps::Finish();
            best = std::min(best, Seconds(start));
        }
        return best;
    };

    const auto drawAvatars = [&] {
        for (int i = 0; i < kAvatars; ++i)
            avatars.Draw(camera, -1, heads[static_cast<size_t>(i)], 0.3f, Avatar::Sad);
    };
    const double avatarSeconds = timeFrames(drawAvatars);
    // As the application's frame does: the scene's sRGB conversion on, off
    // once around the avatars (the software renderer pays for each switch).
    const double switchedSeconds = timeFrames([&] {
        SB::FrameOps::EnableFramebufferSRGB(false);
        drawAvatars();
        SB::FrameOps::EnableFramebufferSRGB(true);
    });
    SB::FrameOps::EnableFramebufferSRGB(false);

    auto mesh = std::make_shared<SB::Mesh>();
    const size_t vertices = grid.positions.size() / 3;
    mesh->m_verticesCount = static_cast<int32_t>(vertices);
    mesh->m_vertexStride = 20;
    mesh->m_positionOffset = 0;
    mesh->m_uvOffset = 12;
    mesh->m_rawVertices = std::make_unique<uint8_t[]>(vertices * 20);
    for (size_t i = 0; i < vertices; ++i) {
        std::memcpy(&mesh->m_rawVertices[i * 20], &grid.positions[i * 3], 12);
        std::memcpy(&mesh->m_rawVertices[i * 20 + 12], &grid.uvs[i * 2], 8);
    }
    mesh->m_indicesCount = static_cast<int32_t>(grid.indices.size());
    mesh->m_rawIntIndices = std::make_unique<int32_t[]>(grid.indices.size());
    std::memcpy(mesh->m_rawIntIndices.get(), grid.indices.data(), grid.indices.size() * 4);
    mesh->Upload(true, false);
    std::vector<glm::mat4> worlds;
    std::vector<glm::vec4> colours(kAvatars, glm::vec4(0.8f, 0.6f, 0.5f, 1.0f));
    const glm::mat4 base(glm::vec4(-1, 0, 0, 0), glm::vec4(0, 1, 0, 0), glm::vec4(0, 0, -1, 0),
                         glm::vec4(0, -0.648f, 0, 1));
    for (const glm::mat4& head : heads)
        worlds.push_back(head * base);
    mesh->SetInstanceCount(kAvatars);
    mesh->SetInstanceMatrices(&worlds[0][0][0]);
    mesh->SetInstanceColors(&colours[0].x);
    mesh->UploadInstanceColors();
    mesh->UploadInstanceMatrices();
    SB::Shader* plain = ShaderManager::GetInstance().GetShader("MaterialUnlitColor.fs", "MaterialUnlit.vs", "");
    const double meshSeconds = timeFrames([&] {
        SB::UseProgram(*plain);
        SB::SetUniform(plain->GetUniform("u_VP"), *camera.GetProjectionMatrix() * *camera.GetViewMatrix());
        SB::SetUniform(plain->GetUniform("u_color_tbo"), 0);
        SB::SetUniform(plain->GetUniform("u_model_matrix_tbo"), 1);
        mesh->Draw(*plain);
    });
    std::printf("draw:  %d avatars with morph targets %.2f ms per eye, the same grids as one SB::Mesh %.2f ms "
                "(%.2f x, goal %.1f x: %s)\n",
                kAvatars, avatarSeconds * 1e3, meshSeconds * 1e3, Ratio(avatarSeconds, meshSeconds), kGoalRatio,
                Ratio(avatarSeconds, meshSeconds) <= kGoalRatio ? "met" : "MISSED");
    std::printf("       with the sRGB conversion switched off and on around them once per frame: %.2f ms "
                "(%.2f x the plain meshes)\n",
                switchedSeconds * 1e3, Ratio(switchedSeconds, meshSeconds));
    return 0;
}
