// The tool chain's frame under the software renderer: two local
// transformation tools of nine components each and 31 remote users with
// both hands (mirror mode off). Prints the CPU time per frame of
// Toolchain::Update and of Toolchain::NonGUIDraw (p50, p99) and, in the
// same run, of drawing the same 64 scenes directly with
// DefaultToolScene::Draw and of the 62 remote hands' grab indicators
// alone, with the goals: Update under 20 us (idle, and with a project open
// while one hand grabs it), NonGUIDraw within 1.1 x the direct drawing of
// the scenes and the indicators. The glow geometry is emptied every frame,
// as the application empties it after drawing.
//
//   toolchain_bench [frames]
#include "support/GLContextFixture.h"
#include "support/TempDir.h"
#include "support/TestMultiplayerClient.h"

#include "BenchSupport.h"

#include "tools/DefaultToolScene.h"
#include "tools/Toolchain.h"
#include "tools/scenetools/TransformationTool.h"

#include "app/core/Core.h"
#include "foundation/Camera.h"
#include "foundation/FileSystem.h"
#include "foundation/VRWorldTransform.h"
#include "statesync/DynamicState.h"
#include "multiplayer/MultiplayerClient.h"
#include "projects/VoxelProject.h"
#include "render/FBO.h"
#include "render/GeometryRenderer.h"
#include "render/GL.h"
#include "render/ShaderManager.h"
#include "render/TextureManager.h"
#include "volumerender/UserCoordinateFrameTransformation.h"
#include "vr/VRDevice.h"

#include <glm/gtc/matrix_transform.hpp>

#include <pugixml.hpp>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace LumivoxBench;

// Side of the square render target and viewport in pixels. The camera's aspect ratio of 1.0 below
// relies on width and height being equal.
constexpr int kSize = 256;
// Remote users take the slots 1 to 31 and slot 0 stays with the local user, so 31 is the most that
// fits the 32-bit slot mask built in main.
constexpr int kRemoteUsers = 31;
// Microseconds of CPU time, held against the median of a series; the p99 is printed beside it but
// decides nothing.
constexpr double kUpdateGoalMicroseconds = 20.0;
constexpr double kDrawGoalRatio = 1.1;

// The shipped transformation tool without its menu handler: eight
// components, under the two default tool names.
bool WriteBenchToolList(const std::filesystem::path& folder)
{
    pugi::xml_document shipped;
    if (!shipped.load_file((std::string(LUMIVOX_DATA_DIR) + "/Toolchain.xml").c_str()))
        return false;
    // pugixml answers a failed lookup with a null node that can be queried further, so the one
    // test below covers a missing "tools" element as well as a missing tool.
    pugi::xml_node transform = shipped.child("tools").find_child_by_attribute("tool", "name", "transformTool");
    if (!transform)
        return false;
    // Removed before the two copies are made, so that neither has it. If the component is absent,
    // the lookup gives a null node and nothing is removed.
    transform.remove_child(transform.find_child_by_attribute("component", "class", "TransformationToolMenuHandler"));
    pugi::xml_document list;
    pugi::xml_node tools = list.append_child("tools");
    tools.append_copy(transform);
    // append_copy copies the whole subtree and returns the new node, so the rename touches this
    // second copy alone and both tools keep the same components.
    tools.append_copy(transform).attribute("name").set_value("CutplaneTool");
    return list.save_file((folder / "Toolchain.xml").c_str());
}

// A project the hands can grab: a placement over a box of 1 at the hands,
// no volume.
class BenchProject : public VoxelProject {
public:
    explicit BenchProject(Core* core) : VoxelProject(core, false)
    {
        m_transformation = std::make_unique<UserCoordinateFrameTransformation>();
        m_transformation->SetBox(Box{glm::vec3(-0.5f), glm::vec3(0.5f)});
        // Midway between the local hands, which main puts at x = -0.2 and x = 0.2 with the same y
        // and z; both offsets are well inside the box's half extent of 0.5.
        m_transformation->SetPosition(glm::vec3(0.0f, 0.0f, 1.2f));
    }
};

// The translation is the left factor, so the turn of 0.3 radians about x leaves the position
// untouched in column 3, where poseRemoteHand reads it back.
glm::mat4 HandAt(const glm::vec3& position)
{
    return glm::rotate(glm::translate(glm::mat4(1.0f), position), 0.3f, glm::vec3(1.0f, 0.0f, 0.0f));
}

} // namespace

int main(int argc, char** argv)
{
    // At least 10 frames are timed; an argument that is not a number becomes 0 in atoi and is
    // raised to 10 too.
    const int frames = argc >= 2 ? std::max(10, std::atoi(argv[1])) : 500;
    // Declared ahead of every object that may own GL resources: locals are destroyed in reverse
    // order, so the context outlives the target, the core and the tool chain.
    LumivoxTest::OffscreenGLContext context;
    if (!context.Valid() || !context.MakeCurrent()) {
        std::fprintf(stderr, "no off-screen GL context: %s\n", context.Error().c_str());
        return 1;
    }
    LumivoxTest::TempDir folder;
    if (!WriteBenchToolList(folder.Path())) {
        std::fprintf(stderr, "the shipped tool list could not be read\n");
        return 1;
    }
    // The folder with the reduced tool list goes in ahead of the data folder, which has a
    // Toolchain.xml of its own. Both must be known before the chain is initialised.
    SB::FileSystem::AddResourcesSearchPath(folder.Path());
    SB::FileSystem::AddResourcesSearchPath(LUMIVOX_DATA_DIR);
    ShaderManager::GetInstance().SetShaderDirectory("shaders/");
    TextureManager::GetInstance().SetBasePath("Textures/");
    // Core profile contexts refuse to draw without a bound vertex array, so one stays bound for
    // the whole run.
    GLuint vertexArray = 0;
    glGenVertexArrays(1, &vertexArray);
    glBindVertexArray(vertexArray);
    SB::FBO target;
    target.Init(kSize, kSize, true, false, true, true);
    target.Bind();
    glViewport(0, 0, kSize, kSize);

    Core core(glm::ivec2(96), true);
    auto chain = std::make_shared<Toolchain>(&core);
    chain->Init();
    auto left = std::make_shared<VRController>("benchLeft", 1);
    auto right = std::make_shared<VRController>("benchRight", 2);
    left->SetPosition(glm::vec3(-0.2f, 0.0f, 1.2f));
    right->SetPosition(glm::vec3(0.2f, 0.0f, 1.2f));
    chain->OnControllersChanged({left, right}, left, right);
    const Toolchain::ToolPtr local = chain->GetActiveTool(right);
    // With no tool on the right hand, or another one than transformTool on the left, the figures
    // would describe a different load than the one printed, so the run ends here.
    if (!local || chain->GetLeftToolName() != "transformTool") {
        std::fprintf(stderr, "the hands have no tools\n");
        return 1;
    }
    // Scenes without their controller model would cost less to draw, and the ratio to the direct
    // drawing would say little.
    if (!local->GetComponent<DefaultToolScene>()->GetControllerModel()) {
        std::fprintf(stderr, "the controller model did not load\n");
        return 1;
    }
    // Counted from the right hand's tool, skipping empty entries, so that the report prints what
    // was really loaded.
    int components = 0;
    for (const Tool::ComponentPtr& component : local->m_components)
        components += component ? 1 : 0;

    LumivoxTest::TestMultiplayerClient& client = LumivoxTest::InstallTestClient(core);
    client.SetState(2);
    client.SetUserId(0);
    StateSync::WorldState& world = client.GetWorldStateForWriting();
    // Indexed by user id: entry 0 belongs to the local user and is cleared, entries 1 to 31 name
    // the tool that each remote user holds in either hand.
    std::vector<std::string> names(32, "transformTool");
    names[0].clear();
    uint32_t slots = 0;
    std::vector<glm::mat4> remoteHands;
    for (int i = 1; i <= kRemoteUsers; ++i) {
        // The shift is unsigned because user 31 sets the top bit. After the loop bits 1 to 31 are
        // set and bit 0 is clear.
        slots |= 1u << i;
        // Eight seats to a row, one unit apart: user 1 sits at x = -2.5, y = 2, user 8 starts the
        // next row at x = -3.5, y = 3, and user 31 ends at x = 3.5, y = 5.
        const glm::vec3 seat(static_cast<float>(i % 8) - 3.5f, 2.0f + static_cast<float>(i / 8), 1.2f);
        world.Set(StateSync::GlobalBlock::HeadTransform,
                  glm::mat4(glm::translate(glm::mat4(1.0f), seat + glm::vec3(0, 0, 0.5f))), static_cast<size_t>(i));
        world.Set(StateSync::GlobalBlock::FirstHandTransforms, glm::mat4(HandAt(seat - glm::vec3(0.2f, 0, 0))),
                  static_cast<size_t>(i));
        world.Set(StateSync::GlobalBlock::SecondHandTransforms, glm::mat4(HandAt(seat + glm::vec3(0.2f, 0, 0))),
                  static_cast<size_t>(i));
        // Read back from the world state, so the direct drawing uses the very matrices stored
        // there. The push order fixes the index: even k is a first (left) hand, odd k a second
        // (right) one, and the user is k / 2 + 1, so k = 5 is user 3's right hand.
        remoteHands.push_back(
            world.Get<glm::mat4>(StateSync::GlobalBlock::FirstHandTransforms, static_cast<size_t>(i)));
        remoteHands.push_back(
            world.Get<glm::mat4>(StateSync::GlobalBlock::SecondHandTransforms, static_cast<size_t>(i)));
    }
    client.SetClientSlots(slots);
    world.Dynamic().SetSlot(StateSync::DynamicState::FirstToolNames, names);
    world.Dynamic().SetSlot(StateSync::DynamicState::SecondToolNames, names);

    SB::Camera camera;
    camera.SetPosition(glm::vec3(0.0f, -3.0f, 2.0f));
    camera.SetUp(glm::vec3(0.0f, 0.0f, 1.0f));
    camera.LookAt(glm::vec3(0.0f, 2.0f, 1.2f));
    camera.SetPerspective(70.0f, 1.0f);
    camera.SetNearFar(0.05f, 100.0f);
    camera.UpdateProjection();

    // The direct drawing: the same 64 scenes, posed as the chain poses them.
    const SB::VRWorldTransform& transform = *core.GetVRWorldTransform();
    SB::RenderQueue directQueue;
    // The chain's stand-in controller, posed at remote hand k.
    const auto poseRemoteHand = [&](size_t k) -> const auto& {
        // One controller serves all remote hands, and each call overwrites the previous pose.
        // Callers must finish with a hand before posing the next.
        const auto& fake = chain->GetFakeController();
        const glm::mat4& hand = remoteHands[k];
        fake->SetPosition(transform.FromWorldPoint(glm::vec3(hand[3])));
        // Position and orientation are converted separately; the translation column is reset first
        // so that the position does not enter the orientation as well.
        glm::mat4 rotation = hand;
        rotation[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
        fake->SetOrientation(transform.FromWorldMatrix(rotation));
        return fake;
    };
    const auto drawDirectly = [&] {
        for (const bool isRight : {true, false}) {
            const Toolchain::ToolPtr tool = chain->GetActiveTool(isRight ? right : left);
            tool->GetComponent<DefaultToolScene>()->Draw(directQueue, camera);
        }
        for (size_t k = 0; k < remoteHands.size(); ++k) {
            const bool isRight = k % 2 == 1;
            const auto& fake = poseRemoteHand(k);
            fake->SetIsRight(isRight);
            const Toolchain::ToolPtr tool = chain->GetToolFactory()->GetDisplayTool("transformTool", isRight);
            // The display tool comes from the factory by name and side, so it has to be given the
            // controller and the side before its scene is drawn.
            tool->m_controller = fake;
            tool->m_isRight = isRight;
            tool->GetComponent<DefaultToolScene>()->Draw(directQueue, camera);
        }
    };

    // The remote hands' grab indicators alone, posed as the chain poses them.
    GeometryRenderer& glow = *core.GetGeometryRenderer();
    const auto drawIndicators = [&] {
        for (size_t k = 0; k < remoteHands.size(); ++k) {
            const bool isRight = k % 2 == 1;
            const auto& fake = poseRemoteHand(k);
            const Toolchain::ToolPtr tool = chain->GetToolFactory()->GetDisplayTool("transformTool", isRight);
            tool->m_controller = fake;
            // The indicator is asked for by user id: k = 0 and 1 give user 1, k = 60 and 61 give
            // user 31.
            tool->GetComponent<TransformationTool>()->DrawGrabIndicator(static_cast<int>(k / 2) + 1);
        }
    };

    std::vector<double> updates, draws, direct, indicators;
    // The 20 frames with negative numbers do the full work but are not recorded, which keeps
    // first-use costs out of the percentiles.
    for (int frame = -20; frame < frames; ++frame) {
        glow.Clear(false);
        double start = ThreadCpuMicroseconds();
        chain->Update(1.0f / 90.0f);
        const double update = ThreadCpuMicroseconds() - start;
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        start = ThreadCpuMicroseconds();
        chain->NonGUIDraw(camera);
        const double draw = ThreadCpuMicroseconds() - start;
        // Waits outside the timed stretches, so that the GL work left over from the chain is not
        // charged to the direct drawing that follows.
        glFinish();
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        start = ThreadCpuMicroseconds();
        directQueue.Clear();
        drawDirectly();
        const double plain = ThreadCpuMicroseconds() - start;
        glFinish();
        // Drops the glow geometry gathered so far in this frame, so the indicators are timed from
        // emptied lists.
        glow.Clear(false);
        start = ThreadCpuMicroseconds();
        drawIndicators();
        const double indicator = ThreadCpuMicroseconds() - start;
        if (frame < 0)
            continue; // warm-up
        updates.push_back(update);
        draws.push_back(draw);
        direct.push_back(plain);
        indicators.push_back(indicator);
    }

    // A project open, idle, then grabbed by the right hand that moves.
    core.SetProject(std::make_unique<BenchProject>(&core));
    // Times Update alone, again after 20 warm-up frames. The callback runs before the clock
    // starts, so moving a hand is not counted, and it also receives the negative warm-up frame
    // numbers.
    const auto updatesOf = [&](const std::function<void(int)>& before) {
        std::vector<double> times;
        for (int frame = -20; frame < frames; ++frame) {
            glow.Clear(false);
            before(frame);
            const double start = ThreadCpuMicroseconds();
            chain->Update(1.0f / 90.0f);
            const double update = ThreadCpuMicroseconds() - start;
            if (frame >= 0)
                times.push_back(update);
        }
        return times;
    };
    const std::vector<double> idleWithProject = updatesOf([](int) {});
    // The press must come after the idle series and before the moving one. The grab state is read
    // at once and kept, because a press that took hold of nothing would leave the next series
    // timing idle frames.
    chain->OnButtonPress(right, left, VRController::TriggerButton);
    const bool grabbing = local->GetComponent<TransformationTool>()->GetGrabState() != 0;
    const std::vector<double> oneHandGrabbing = updatesOf([&right](int frame) {
        // Moves the hand by 0.001 a frame so that the grab has new work each time: x runs from
        // 0.18 to 0.199 in the warm-up, then from 0.2 to 0.249, and jumps back to 0.2 every 50
        // frames.
        right->SetPosition(glm::vec3(0.2f + 0.001f * static_cast<float>(frame % 50), 0.0f, 1.2f));
    });
    chain->OnButtonUnpress(right, left, VRController::TriggerButton);
    const double updateP50 = Percentile(updates, 0.5);
    const double drawP50 = Percentile(draws, 0.5);
    const double directP50 = Percentile(direct, 0.5);
    std::printf("Tool chain bench: 2 local tools of %d components, %d remote users with both hands (mirror off), "
                "%d frames at %d x %d, llvmpipe\n",
                components, kRemoteUsers, frames, kSize, kSize);
    std::printf("Toolchain::Update, no project: p50 %.1f us, p99 %.1f us CPU (goal < %.0f us: %s)\n", updateP50,
                Percentile(updates, 0.99), kUpdateGoalMicroseconds, Verdict(updateP50 < kUpdateGoalMicroseconds));
    const double idleP50 = Percentile(idleWithProject, 0.5);
    std::printf("Toolchain::Update, a project open: p50 %.1f us, p99 %.1f us CPU (goal < %.0f us: %s)\n", idleP50,
                Percentile(idleWithProject, 0.99), kUpdateGoalMicroseconds,
                Verdict(idleP50 < kUpdateGoalMicroseconds));
    const double grabP50 = Percentile(oneHandGrabbing, 0.5);
    // A fast median is not enough here: without a grab the line is marked and the goal counts as
    // missed.
    std::printf("Toolchain::Update, one hand grabbing the project%s: p50 %.1f us, p99 %.1f us CPU (goal < %.0f us: %s)\n",
                grabbing ? "" : " (NOT GRABBED)", grabP50, Percentile(oneHandGrabbing, 0.99),
                kUpdateGoalMicroseconds, Verdict(grabbing && grabP50 < kUpdateGoalMicroseconds));
    std::printf("Toolchain::NonGUIDraw: p50 %.1f us, p99 %.1f us CPU\n", drawP50, Percentile(draws, 0.99));
    std::printf("The 64 scenes drawn directly: p50 %.1f us, p99 %.1f us CPU\n", directP50, Percentile(direct, 0.99));
    const double indicatorP50 = Percentile(indicators, 0.5);
    std::printf("The 62 remote grab indicators alone: p50 %.1f us, p99 %.1f us CPU (%.1f %% of NonGUIDraw)\n",
                indicatorP50, Percentile(indicators, 0.99), 100.0 * indicatorP50 / drawP50);
    std::printf("NonGUIDraw / direct drawing of the scenes: %.3f\n", drawP50 / directP50);
    // The sum of two medians, not the median of per-frame sums. With scenes at 1000 us and
    // indicators at 200 us, NonGUIDraw may take up to 1320 us.
    const double directTotal = directP50 + indicatorP50;
    std::printf("NonGUIDraw / direct drawing of the scenes and indicators: %.3f (goal <= %.1f: %s)\n",
                drawP50 / directTotal, kDrawGoalRatio, Verdict(drawP50 <= kDrawGoalRatio * directTotal));
    // Missed goals show only in the printed verdicts; a non-zero exit code means that the setup
    // failed.
    return 0;
}
