// The drawing manager's and the user-geometry sync's per-frame work in a full
// session, under the software renderer's context:
// - 31 peers each sending one drawing node a frame until the lists hold
//   100,000 nodes, and then DrawingManager::Update (replay and rebuild) of
//   the 100,000 nodes in 31 lists, beside transforming the same points with
//   a plain loop into a preallocated array;
// - UserGeometrySync::ParseGeometryString of 31 users' strings of 2,000
//   vertices each, beside std::from_chars over the same fields.
// Goals: the rebuild within 2x its loop, the parse within 3x, both under
// 5 ms a frame. Times are the median thread CPU time of 60 runs.
#include "BenchSupport.h"
#include "OffscreenBenchSession.h"

#include "support/TestMultiplayerClient.h"

#include "app/core/Core.h"
#include "app/vrscene/DrawingManager.h"
#include "projects/BaseProject.h"
#include "render/FrameOps.h"
#include "render/GeometryRenderer.h"
#include "render/UserGeometrySync.h"
#include "statesync/DynamicState.h"
#include "volumerender/UserCoordinateFrameTransformation.h"

#include <glm/gtc/matrix_transform.hpp>

#include <charconv>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using LumivoxBench::ThreadCpuMicroseconds;
using LumivoxBench::Verdict;
using Node = DrawingManager::DrawingNode;

constexpr int kPeers = 31;
constexpr int kTotalNodes = 100000;
constexpr int kNodesPerStroke = 50;
constexpr int kVerticesPerString = 2000;
constexpr int kRuns = 60;

// The median CPU seconds of `runs` runs of `work` on this thread: the
// machine the bench runs on may be shared, and time spent waiting for a core
// is not the work's.
template <typename Work>
double MedianSeconds(int runs, Work work)
{
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        const double start = ThreadCpuMicroseconds();
        work();
        times.push_back((ThreadCpuMicroseconds() - start) * 1e-6);
    }
    return LumivoxBench::Percentile(times, 0.5);
}

class PlacedProject : public BaseProject {
public:
    PlacedProject() : BaseProject(nullptr, false)
    {
        SetProjectName("drawn");
        m_transformation = std::make_unique<UserCoordinateFrameTransformation>();
    }
    Type GetType() override { return Type::Base; }
    void OnNonUIRender(int, bool, SB::Camera*) override {}
    void Update(float) override {}
};

// The n-th node a peer sends: a wandering stroke point.
Node PeerNode(int peer, int n, std::mt19937& random)
{
    std::uniform_real_distribution<float> step(-0.01f, 0.01f);
    Node node;
    node.position = glm::vec3(static_cast<float>(peer) * 0.1f + step(random), static_cast<float>(n) * 0.001f,
                              step(random));
    node.normal = glm::vec3(0.0f, 0.0f, 1.0f);
    node.color = glm::vec3(255.0f, 127.0f, 0.0f);
    node.width = 0.01f;
    node.strokeID = static_cast<uint16_t>(n / kNodesPerStroke);
    node.command = Node::AddPoint;
    return node;
}

std::string GeometryString(int user, std::mt19937& random)
{
    std::uniform_real_distribution<float> coordinate(-2.0f, 2.0f);
    std::string text;
    char record[128];
    for (int i = 0; i < kVerticesPerString; ++i) {
        const int length = std::snprintf(record, sizeof record, "%.3f,%.3f,%.3f,%.3f,%d,%d,%d,%d;",
                                         static_cast<double>(coordinate(random)), static_cast<double>(coordinate(random)),
                                         static_cast<double>(coordinate(random)), 0.003, user * 8, 255 - user, 40, 255);
        text.append(record, static_cast<size_t>(length));
        if (i % 100 == 99)
            text += "l:";
    }
    return text;
}

// std::from_chars over every field of the strings, the floats and ints
// where the records have them; the sum keeps the work.
double FromCharsOver(const std::vector<std::string>& strings)
{
    double sum = 0.0;
    for (const std::string& text : strings) {
        const char* at = text.data();
        const char* end = at + text.size();
        int field = 0;
        while (at < end) {
            if (*at == ':' || *at == 'l') {
                ++at;
                continue;
            }
            if (field < 4) {
                float value = 0.0f;
                at = std::from_chars(at, end, value).ptr;
                sum += static_cast<double>(value);
            } else {
                int value = 0;
                at = std::from_chars(at, end, value).ptr;
                sum += value;
            }
            field = *at == ';' ? 0 : field + 1;
            ++at;
        }
    }
    return sum;
}

} // namespace

int main()
{
    LumivoxBench::OffscreenBenchSession session;
    if (!session.Ready())
        return 1;
    SB::FrameOps::BindSessionVertexArray();
    Core core(glm::ivec2(72, 72), true);
    core.InitGraphics();
    LumivoxTest::TestMultiplayerClient& client = LumivoxTest::InstallTestClient(core);
    client.SetState(MultiplayerClient::kStateConnected);
    client.SetUserId(0);
    client.SetClientSlots(0xFFFFFFFFu);
    auto project = std::make_unique<PlacedProject>();
    ITransformation& placement = *project->GetTransformation();
    placement.SetPosition(glm::vec3(0.5f, 1.0f, 1.2f));
    placement.SetRotation(glm::rotate(glm::mat4(1.0f), 0.3f, glm::vec3(0.0f, 0.0f, 1.0f)));
    placement.SetScale(0.8f);
    core.SetProject(std::move(project));
    DrawingManager& drawings = *core.GetDrawingManager();

    // 31 peers, a node each per frame, until the lists hold 100,000 nodes;
    // the last frames' updates are the load figure.
    std::mt19937 random(156);
    std::vector<Node> latest(32);
    std::vector<double> loadedFrames;
    const int frames = (kTotalNodes + kPeers - 1) / kPeers;
    int sent = 0;
    for (int frame = 0; frame < frames; ++frame) {
        for (int peer = 1; peer <= kPeers && sent < kTotalNodes; ++peer, ++sent)
            latest[static_cast<size_t>(peer)] = PeerNode(peer, frame, random);
        client.GetWorldStateForWriting().Dynamic().SetSlot(StateSync::DynamicState::DrawingPoints, latest);
        drawings.ClearRenderStrokes();
        const double start = ThreadCpuMicroseconds();
        drawings.Update(0.011f);
        if (frame >= frames - kRuns)
            loadedFrames.push_back((ThreadCpuMicroseconds() - start) * 1e-6);
    }
    size_t held = 0;
    for (int user = 0; user < 32; ++user)
        for (const auto& stroke : drawings.GetStrokes(user))
            held += stroke.size();

    // The rebuild alone: nothing new arrives.
    const double rebuild = MedianSeconds(kRuns, [&] {
        drawings.ClearRenderStrokes();
        drawings.Update(0.011f);
    });
    // The same nodes through a plain loop into one preallocated array, and
    // the same points packed alone, for scale.
    std::vector<glm::vec3> points;
    for (int user = 0; user < 32; ++user)
        for (const auto& stroke : drawings.GetStrokes(user))
            for (const Node& node : stroke)
                points.push_back(node.position);
    std::vector<BrushVertex> out(points.size());
    const glm::mat4 m = placement.GetTransform();
    const glm::mat3 turn(m);
    const float scale = placement.GetScale();
    const auto place = [&](BrushVertex& vertex, const glm::vec3& position, const Node* node) {
        vertex.position = glm::vec3(m * glm::vec4(position, 1.0f));
        vertex.weight = scale * (node ? node->width : 0.01f);
        vertex.normal = turn * (node ? node->normal : glm::vec3(0.0f, 0.0f, 1.0f));
        const glm::vec3 colour = node ? node->color : glm::vec3(255.0f, 127.0f, 0.0f);
        vertex.r = static_cast<uint8_t>(colour.r);
        vertex.g = static_cast<uint8_t>(colour.g);
        vertex.b = static_cast<uint8_t>(colour.b);
        vertex.a = 255;
    };
    const double plain = MedianSeconds(kRuns, [&] {
        size_t i = 0;
        for (int user = 0; user < 32; ++user)
            for (const auto& stroke : drawings.GetStrokes(user))
                for (const Node& node : stroke)
                    place(out[i++], node.position, &node);
    });
    const double packed = MedianSeconds(kRuns, [&] {
        for (size_t i = 0; i < points.size(); ++i)
            place(out[i], points[i], nullptr);
    });
    const double loaded = LumivoxBench::Percentile(loadedFrames, 0.5);
    std::printf("DrawingManager::Update, %zu nodes in %d lists: %.3f ms (plain loop over the nodes %.3f ms, ratio "
                "%.2f; goal 2x: %s; under 5 ms: %s; over packed points %.3f ms)\n",
                held, kPeers, rebuild * 1e3, plain * 1e3, rebuild / plain, Verdict(rebuild <= 2.0 * plain),
                Verdict(rebuild < 0.005), packed * 1e3);
    std::printf("DrawingManager::Update with %d peers sending a node each frame: %.3f ms (under 5 ms: %s)\n", kPeers,
                loaded * 1e3, Verdict(loaded < 0.005));

    // The geometry strings of 31 users.
    std::vector<std::string> strings;
    for (int user = 1; user <= kPeers; ++user)
        strings.push_back(GeometryString(user, random));
    GeometryRenderer renderer(0);
    UserGeometrySync sync(&renderer);
    const double parse = MedianSeconds(kRuns, [&] {
        renderer.Clear(false);
        for (size_t user = 0; user < strings.size(); ++user)
            sync.ParseGeometryString(strings[user], static_cast<int>(user) + 1);
    });
    double sum = 0.0;
    const double fields = MedianSeconds(kRuns, [&] { sum += FromCharsOver(strings); });
    std::printf("ParseGeometryString, %d strings of %d vertices (%zu vertices drawn): %.3f ms (from_chars %.3f ms, "
                "ratio %.2f; goal 3x: %s; under 5 ms: %s)%s\n",
                kPeers, kVerticesPerString, renderer.GetVertices().size(), parse * 1e3, fields * 1e3, parse / fields,
                Verdict(parse <= 3.0 * fields), Verdict(parse < 0.005), sum == 0.5 ? " " : "");
    return 0;
}
