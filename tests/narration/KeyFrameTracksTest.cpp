// The key-frame tracks in memory: which key frame a time falls on, the
// edits, the blends of both kinds and the world-state track's applying.
#include "narration/CameraTrack.h"
#include "narration/KeyFrameManager.h"
#include "narration/WorldStateInterpolation.h"
#include "narration/WorldStateTrack.h"

#include "support/LogCapture.h"
#include "support/WorldOnlyTrackHost.h"

#include <glm/gtc/constants.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>
#include <json/reader.h>

#include <string>
#include <vector>

using StateSync::DynamicState;
using StateSync::WorldState;
namespace G = StateSync::GlobalBlock;

namespace {

using TrackHost = LumivoxTest::WorldOnlyTrackHost;

// A pure shift along x, so one float identifies a key frame and a test can read it back as
// position.x or compare the whole matrix.
glm::mat4 At(float x) { return glm::translate(glm::mat4(1.0f), glm::vec3(x, 0.0f, 0.0f)); }

// A camera track of key frames {start, hold, x}.
struct Frame {
    int start;
    // The hold covers [start, start + hold); with 0 the key frame is found only at its exact
    // start.
    int hold;
    float x;
};

// Adds in list order through AddKeyFrame, which updates an existing key frame when the new one
// fits inside its hold. Lists meant to give separate key frames must therefore not nest.
void Fill(CameraTrack& track, const std::vector<Frame>& frames)
{
    for (const Frame& f : frames)
        track.AddKeyFrame(f.start, f.hold, At(f.x));
}

Json::Value Parse(const std::string& text)
{
    Json::Value value;
    Json::Reader().parse(text, value);
    return value;
}

} // namespace

TEST(KeyFrameTracks, ATimeTakesItsKeyFramesValueOrBlendsAcrossAGapLongerThan100)
{
    struct Case {
        const char* name;
        std::vector<Frame> frames;
        int time;
        float x;
    };
    // Time 1050 is 50 into the gap that runs from the first hold's end at 1000 to the next start
    // at 1101, so the fraction is 50/101. The expected x is 10 * s, about 4.95: the camera
    // position blends linearly, without the easing that world states get.
    const float s = 50.0f / 101.0f;
    // A gap is counted from the end of the hold, not from the start. With starts 0 and 1101 and a
    // hold of 1000 it is 101 and blends; with 1100 it is exactly 100, so the first value stays
    // through 1099 and the second begins at 1100.
    const Case cases[] = {
        {"a gap of 1 is a cut: the first", {{6000, 0, 1}, {6001, 0, 2}}, 6000, 1},
        {"a gap of 1 is a cut: the second", {{6000, 0, 1}, {6001, 0, 2}}, 6001, 2},
        {"after the last", {{6000, 0, 1}, {6001, 0, 2}}, 9000, 2},
        {"before the first", {{6000, 0, 1}, {6001, 0, 2}}, 10, 1},
        {"inside the hold", {{0, 1000, 0}, {1101, 0, 10}}, 600, 0},
        {"the transition's start", {{0, 1000, 0}, {1101, 0, 10}}, 1000, 0},
        {"inside a gap of 101", {{0, 1000, 0}, {1101, 0, 10}}, 1050, 10 * s},
        {"a gap of 100 holds", {{0, 1000, 0}, {1100, 0, 10}}, 1099, 0},
        {"a gap of 100 then cuts", {{0, 1000, 0}, {1100, 0, 10}}, 1100, 10},
    };
    TrackHost host;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new track for each case, because adding to a used one would update or mix with the key
        // frames of the case before.
        CameraTrack track(&host);
        Fill(track, c.frames);
        EXPECT_NEAR(track.Evaluate(c.time).position.x, c.x, 1e-5f);
    }
    CameraTrack empty(&host);
    EXPECT_EQ(empty.Evaluate(10).position, glm::vec3(0.0f));
    EXPECT_EQ(empty.GetEndTime(), 0);
}

TEST(KeyFrameTracks, GetKeyFrameFindsAStartOrACoveringHoldWhoseEndIsExcluded)
{
    TrackHost host;
    CameraTrack track(&host);
    Fill(track, {{0, 1000, 0}, {1500, 0, 1}});
    EXPECT_EQ(track.GetKeyFrame(0), (KeyFrameSpan{0, 1000}));
    EXPECT_EQ(track.GetKeyFrame(999), (KeyFrameSpan{0, 1000}));
    // Time 1000 lies in the gap before 1500, where no key frame is found and a default span comes
    // back.
    EXPECT_EQ(track.GetKeyFrame(1000), KeyFrameSpan{}) << "start + hold";
    // A hold of 0 covers no time at all, so this one is found by its start alone.
    EXPECT_EQ(track.GetKeyFrame(1500), (KeyFrameSpan{1500, 0}));
    EXPECT_EQ(track.GetEndTime(), 1500);
    EXPECT_EQ(track.GetKeyFrameTimes(), (std::map<int, int>{{0, 1000}, {1500, 0}}));
}

TEST(KeyFrameTracks, AddingUpdatesTheKeyFrameAtItsStartOrInsideItsHoldAndMovingRefusesOverlaps)
{
    TrackHost host;
    CameraTrack track(&host);
    Fill(track, {{0, 1000, 0}, {2000, 500, 1}});

    track.AddKeyFrame(2000, 50, At(5)); // at a start: the value, not the hold
    // The new span ends at 100 + 200 = 300, within the first hold, so only the value of the key
    // frame at 0 changes; its start and hold stay.
    track.AddKeyFrame(100, 200, At(7)); // inside [0, 1000) without passing its end
    EXPECT_EQ(track.GetKeyFrameTimes(), (std::map<int, int>{{0, 1000}, {2000, 500}}));
    EXPECT_EQ(track.Evaluate(2000).position.x, 5.0f);
    EXPECT_EQ(track.Evaluate(0).position.x, 7.0f);
    // Its end is 900 + 200 = 1100. Adding does not refuse the overlap with [0, 1000), unlike
    // moving, which does.
    track.AddKeyFrame(900, 200, At(9)); // reaches past 1000: a new key frame
    EXPECT_EQ(track.GetKeyFrameTimes(), (std::map<int, int>{{0, 1000}, {900, 200}, {2000, 500}}));
    // Time 1050 is outside [0, 1000) but inside [900, 1100), so the key frame at 900 goes and the
    // one at 0 stays.
    track.DeleteKeyFrame(1050); // the first key frame covering 1050
    EXPECT_EQ(track.GetKeyFrameTimes(), (std::map<int, int>{{0, 1000}, {2000, 500}}));

    // The moves run in order on one track, so `after` is the whole track after that move and the
    // starting point of the next. A refused move must leave every start and hold as it was.
    struct Move {
        const char* name;
        int time, newTime, newHold;
        bool result;
        std::map<int, int> after;
    };
    // The refused holds and starts sit right at the limits: 999 is the last time inside [0, 1000),
    // and 1000 + 1001 = 2001 passes the next start by 1. Landing on the next start is refused even
    // with a hold of 0.
    const Move moves[] = {
        {"below 0", 2000, -1, 10, false, {{0, 1000}, {2000, 500}}},
        {"into the previous hold", 2000, 999, 10, false, {{0, 1000}, {2000, 500}}},
        {"onto the previous start", 2000, 0, 10, false, {{0, 1000}, {2000, 500}}},
        {"a hold past the next start", 0, 1000, 1001, false, {{0, 1000}, {2000, 500}}},
        {"onto the next start", 0, 2000, 0, false, {{0, 1000}, {2000, 500}}},
        {"no key frame there", 1500, 1600, 10, false, {{0, 1000}, {2000, 500}}},
        {"the same start: the hold only", 0, 0, 400, true, {{0, 400}, {2000, 500}}},
        {"to a free place", 2000, 1200, 300, true, {{0, 400}, {1200, 300}}},
    };
    for (const Move& m : moves) {
        SCOPED_TRACE(m.name);
        EXPECT_EQ(track.MoveKeyFrame(m.time, m.newTime, m.newHold), m.result);
        EXPECT_EQ(track.GetKeyFrameTimes(), m.after);
    }
    // The 5 was stored at 2000 by the update above, before the move to 1200.
    EXPECT_EQ(track.Evaluate(1200).position.x, 5.0f) << "the value moved with it";

    LumivoxTest::LogCapture log;
    // The bool argument picks the overload that world-state tracks use. A camera track only logs a
    // message for it and adds nothing.
    track.AddKeyFrame(5000, 10, false);
    EXPECT_TRUE(log.Contains("Attempt to use not implemented keyframe addition.")) << log.Text();
    EXPECT_EQ(track.GetKeyFrameTimes().size(), 2u);
}

TEST(KeyFrameTracks, WorldStateKeyFramesSnapshotTheSessionAndKeepTheirCameraUnlessAsked)
{
    TrackHost host;
    KeyFrameManager manager(&host);
    // The track is taken from the manager because the use-previous-camera flag is held there, and
    // adding a world-state key frame reads and clears it.
    WorldStateTrack& track = *manager.GetWorldStateTrack();
    // The head transform at index 0 stands for the camera in these checks.
    const auto head = [](const WorldState& state) { return state.Get<glm::mat4>(G::HeadTransform, 0); };

    LumivoxTest::LogCapture log;
    // The matrix overload belongs to camera tracks; here it logs and adds nothing, which the check
    // for an empty track below also covers.
    track.AddKeyFrame(0, 10, glm::mat4(1.0f));
    EXPECT_TRUE(log.Contains("Attempt to use not implemented keyframe addition."));

    // The use-previous-camera flag on an empty track is only cleared.
    manager.SetUsePrevCamera(true);
    track.AddKeyFrame(0, 100, true);
    EXPECT_FALSE(manager.GetUsePrevCamera());
    EXPECT_TRUE(track.GetKeyFrameTimes().empty());

    host.m_world.Set(G::HeadTransform, At(1), 0);
    track.AddKeyFrame(0, 100, true);
    host.m_world.Set(G::HeadTransform, At(2), 0);
    host.m_world.Set(G::SkyboxID, int32_t(4));
    // The session now holds At(2) and skybox 4. With false the skybox is taken over, while the
    // stored At(1) survives.
    track.AddKeyFrame(0, 100, false); // stores the state again, its camera stays
    EXPECT_EQ(head(track.GetKeyFrames().at(0).state), At(1));
    EXPECT_EQ(track.GetKeyFrames().at(0).state.Get<int32_t>(G::SkyboxID), 4);
    EXPECT_NE(track.GetKeyFrames().at(0).state.GlobalBlock(), host.m_world.GlobalBlock()) << "a copy";

    track.AddKeyFrame(1000, 0, true);
    EXPECT_EQ(head(track.GetKeyFrames().at(1000).state), At(2));
    host.m_world.Set(G::HeadTransform, At(3), 0);
    manager.SetUsePrevCamera(true);
    // Three cameras are possible here: the session's At(3), this key frame's own At(2) and At(1)
    // from the key frame at 0. The flag makes the earlier key frame win, even though the last
    // argument is true, and it is cleared after one use.
    track.AddKeyFrame(1000, 0, true); // the key frame before 1000 gives its camera
    EXPECT_EQ(head(track.GetKeyFrames().at(1000).state), At(1));
    EXPECT_FALSE(manager.GetUsePrevCamera());
}

TEST(KeyFrameTracks, ASpinTurnsWholeTurnsAboutTheNextPivotEasedFromAngleZero)
{
    WorldState from, to;
    from.Reset();
    to.Reset();
    from.Set(G::ProjectTransformation, glm::mat4(1.0f));
    to.Set(G::ProjectTransformation, glm::mat4(1.0f));
    // Count, axis and pivot are set on the later state only: the key frame a transition leads to
    // describes the spin.
    to.Set(G::RotationCount, int32_t(2));
    to.Set(G::RotationDirection, glm::vec3(0, 0, 1));
    to.Set(G::RotationPoint, glm::vec3(1, 0, 0));
    for (int time : {1000, 1100, 1250, 1500, 1900, 2000}) {
        SCOPED_TRACE(time);
        const WorldState state = Narration::InterpolateWorldState(1000, from, 2000, to, time);
        const float s = (time - 1000) / 1000.0f;
        // Two turns scaled by the eased fraction. At 1500 the fraction is 0.5, so the angle is 2 *
        // 2π * 0.5 = 2π, one whole turn, and the point is back where it began.
        const float angle = 2.0f * glm::two_pi<float>() * Narration::EaseTransition(s);
        // The point (2, 0, 0) is 1 away from the pivot (1, 0, 0), so a turn about z takes it to (1
        // + cos, sin).
        const glm::vec4 moved = state.Get<glm::mat4>(G::ProjectTransformation) * glm::vec4(2, 0, 0, 1);
        EXPECT_NEAR(moved.x, 1.0f + std::cos(angle), 1e-4f);
        EXPECT_NEAR(moved.y, std::sin(angle), 1e-4f);
        // The pivot must map to itself at every angle; a turn about the origin would move it.
        const glm::vec4 pivot = state.Get<glm::mat4>(G::ProjectTransformation) * glm::vec4(1, 0, 0, 1);
        EXPECT_NEAR(glm::distance(glm::vec3(pivot), glm::vec3(1, 0, 0)), 0.0f, 1e-5f);
        EXPECT_EQ(state.Get<int32_t>(G::RotationCount), time == 1000 ? 0 : 2) << "the earlier one's at the start";
        EXPECT_TRUE(state.IsChanged());
    }
}

TEST(KeyFrameTracks, CutPlanesBlendAsTurnsAndAPlaneFacingDownKeepsItsNormal)
{
    // `h` is the eased parameter, not the fraction of time, so the expected planes do not depend
    // on the shape of the easing curve.
    struct Case {
        const char* name;
        glm::vec4 from, to;
        float h;
        glm::vec4 expected;
    };
    // The cosine of 45 degrees: x and z of the unit normal halfway between +z and +x.
    const float r = std::sqrt(0.5f);
    // If either plane is all zero there is no blend and the earlier one is kept, even when that is
    // the zero one. In the last case averaging the normals would give a zero vector, so a turn
    // through -y is expected; the offset comes out as 0, not as the average of 1 and 1.
    const Case cases[] = {
        {"facing down in both", {0, 0, -1, 0.2f}, {0, 0, -1, 0.2f}, 0.5f, {0, 0, -1, 0.2f}},
        {"facing down, at the start", {0, 0, -1, 0.2f}, {0, 0, -1, 0.2f}, 0.0f, {0, 0, -1, 0.2f}},
        {"all zero in the later", {0, 1, 0, 0.5f}, {0, 0, 0, 0}, 0.5f, {0, 1, 0, 0.5f}},
        {"all zero in the earlier", {0, 0, 0, 0}, {0, 1, 0, 0.5f}, 0.5f, {0, 0, 0, 0}},
        {"a quarter turn halfway", {0, 0, 1, 0}, {1, 0, 0, 0}, 0.5f, {r, 0, r, 0}},
        {"up to down halfway stays a unit normal", {0, 0, 1, 1}, {0, 0, -1, 1}, 0.5f, {0, -1, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorldState from, to;
        from.Reset();
        to.Reset();
        from.Set(G::Cutplanes, c.from, 3);
        to.Set(G::Cutplanes, c.to, 3);
        // s for which the eased parameter is h.
        float s = 0.0f;
        // Bisection, which relies on the easing never decreasing; 60 halvings are more than a
        // float can resolve. For h = 0.5 it closes in on s = 0.5, and for h = 0 on a value so
        // small that it rounds to the start time.
        for (float lo = 0.0f, hi = 1.0f, i = 0; i < 60; ++i) {
            s = 0.5f * (lo + hi);
            (Narration::EaseTransition(s) < c.h ? lo : hi) = s;
        }
        // The transition lasts 10000 so that rounding to a whole time shifts s by at most 0.00005,
        // which fits the tolerance of 0.002 below. For s = 0.5 the time is 6000.
        const int time = 1000 + static_cast<int>(std::lround(s * 10000.0f));
        const WorldState state = Narration::InterpolateWorldState(1000, from, 11000, to, time);
        const glm::vec4 plane = state.Get<glm::vec4>(G::Cutplanes, 3);
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(plane[i], c.expected[i], 2e-3f) << i;
        EXPECT_EQ(state.Get<glm::vec4>(G::Cutplanes, 0), glm::vec4(0.0f)) << "planes unset in both stay unset";
    }
}

TEST(KeyFrameTracks, SettingsTransferFunctionsAndTheRegionBlendEasedAndTheRestIsTheEarlierOnes)
{
    // The numbers of a string blend one by one: "0.5 1" and "1.5 3" give "1 2". Strings of one,
    // two and four numbers blend here, while the five in "b" give an empty string.
    const Json::Value blended = Narration::InterpolateUniformsJson(
        Parse(R"({"a": "0.5 1", "b": "1 2 3 4 5", "c": "2", "d": "1 1 1 1", "e": "3"})"),
        Parse(R"({"a": "1.5 3", "b": "0 0 0 0 0", "c": "4", "d": "0 2 3 5"})"), 0.5f);
    EXPECT_EQ(blended["a"].asString(), "1 2");
    EXPECT_EQ(blended["b"].asString(), "");
    EXPECT_EQ(blended["c"].asString(), "3");
    EXPECT_EQ(blended["d"].asString(), "0.5 1.5 2 3");
    EXPECT_EQ(blended["e"].asString(), "3") << "a member the later key frame lacks stays";
    // With a null earlier value the later member comes through as it is, not scaled by 0.5.
    EXPECT_EQ(Narration::InterpolateUniformsJson(Json::Value(), Parse(R"({"a": "1"})"), 0.5f)["a"].asString(), "1");

    WorldState from, to;
    from.Reset();
    to.Reset();
    from.Dynamic().SetSlot(DynamicState::ShaderUniforms, std::string(R"({"a": "0.5 1"})"));
    to.Dynamic().SetSlot(DynamicState::ShaderUniforms, std::string(R"({"a": "1.5 3"})"));
    from.Dynamic().SetSlot(DynamicState::AttachedShaderUniforms, std::string(R"({"b": "0"})"));
    to.Dynamic().SetSlot(DynamicState::AttachedShaderUniforms, std::string(R"({"b": "4"})"));
    // The lists differ in length on purpose. The first points blend to (0.5, 1), and the second
    // point, which has no partner, is taken from the later list unchanged.
    from.Dynamic().SetSlot(DynamicState::TransferFunctionOpacity, std::vector<std::pair<float, float>>{{0, 0}});
    to.Dynamic().SetSlot(DynamicState::TransferFunctionOpacity,
                         std::vector<std::pair<float, float>>{{1, 2}, {5, 6}});
    from.Set(G::ROI, std::array<float, 6>{0, 0, 0, 1, 1, 1});
    to.Set(G::ROI, std::array<float, 6>{1, 1, 1, 3, 3, 3});
    // Averaging would give (3, 4, 5, 6); the earlier value is expected instead.
    from.Set(G::ColorMatrix, glm::ivec4(1, 2, 3, 4));
    to.Set(G::ColorMatrix, glm::ivec4(5, 6, 7, 8));
    from.Set(G::SurfaceGlobalOpacity, 0.0f);
    to.Set(G::SurfaceGlobalOpacity, 1.0f);
    // This and the opened project below are set only to show that they do not reach the result,
    // which has 0 and an empty string for them.
    from.Set(G::CountingPointUniqueID, int32_t(12));
    from.Dynamic().SetSlot(DynamicState::OpenedProject, std::string("brain"));

    const WorldState half = Narration::InterpolateWorldState(0, from, 1000, to, 500); // h = 0.5
    std::string uniforms, attached, project;
    half.Dynamic().GetString(DynamicState::ShaderUniforms, uniforms);
    half.Dynamic().GetString(DynamicState::AttachedShaderUniforms, attached);
    half.Dynamic().GetString(DynamicState::OpenedProject, project);
    // Compared as exact text, so the compact form without a space after the colon matters,
    // although the inputs have one.
    EXPECT_EQ(uniforms, R"({"a":"1 2"})");
    EXPECT_EQ(attached, "") << "no attached project in the earlier key frame";
    EXPECT_EQ(project, "") << "not blended: a reset state's";
    using Pairs = std::vector<std::pair<float, float>>;
    using Box = std::array<float, 6>;
    EXPECT_EQ(half.Dynamic().GetSlotValue<Pairs>(DynamicState::TransferFunctionOpacity), (Pairs{{0.5f, 1.0f}, {5, 6}}));
    EXPECT_EQ(half.Get<Box>(G::ROI), (Box{0.5f, 0.5f, 0.5f, 2, 2, 2}));
    EXPECT_EQ(half.Get<glm::ivec4>(G::ColorMatrix), glm::ivec4(1, 2, 3, 4));
    EXPECT_FLOAT_EQ(half.Get<float>(G::SurfaceGlobalOpacity), 0.5f);
    EXPECT_EQ(half.Get<int32_t>(G::CountingPointUniqueID), 0);

    // With an attached project in the earlier key frame its settings blend.
    from.Dynamic().SetSlot(DynamicState::AttachedProject, std::string("second"));
    Narration::InterpolateWorldState(0, from, 1000, to, 500)
        .Dynamic()
        .GetString(DynamicState::AttachedShaderUniforms, attached);
    EXPECT_EQ(attached, R"({"b":"2"})");
    // A region unset in either key frame is the earlier one's.
    to.Set(G::ROI, Box{});
    EXPECT_EQ(Narration::InterpolateWorldState(0, from, 1000, to, 500).Get<Box>(G::ROI), (Box{0, 0, 0, 1, 1, 1}));
}

TEST(KeyFrameTracks, DrawingEveryFrameAtOneTimeAppliesTheWorldStateTrackOnce)
{
    TrackHost host;
    KeyFrameManager manager(&host);
    WorldStateTrack& track = *manager.GetWorldStateTrack();
    EXPECT_FALSE(track.HasSpin(0));
    track.Apply(0); // empty: nothing
    EXPECT_FALSE(host.m_world.IsChanged());

    host.m_world.Set(G::SkyboxID, int32_t(1));
    track.AddKeyFrame(0, 1000, true);
    host.m_world.Set(G::SkyboxID, int32_t(2));
    host.m_world.Set(G::RotationCount, int32_t(1));
    track.AddKeyFrame(3000, 0, true);
    EXPECT_FALSE(track.HasSpin(500));
    // Time 2000 lies in the gap from 1000 to 3000, which leads to the key frame with a rotation
    // count of 1; time 500 is still inside the first hold.
    EXPECT_TRUE(track.HasSpin(2000));

    // The session has skybox 2 from the second snapshot, so reading 1 afterwards proves that the
    // first key frame was applied.
    track.DrawIndicators(500);
    EXPECT_EQ(host.m_world.Get<int32_t>(G::SkyboxID), 1);
    EXPECT_TRUE(host.m_world.IsChanged());
    // A value that neither key frame holds: if a later draw at 500 applied the track again, it
    // would turn back into 1.
    host.m_world.Set(G::SkyboxID, int32_t(9));
    host.m_world.SetChanged(false);
    for (int frame = 0; frame < 3; ++frame)
        track.DrawIndicators(500);
    EXPECT_EQ(host.m_world.Get<int32_t>(G::SkyboxID), 9) << "not applied again";
    // A new time differs from the last one drawn, so the track is applied again.
    track.DrawIndicators(3000);
    EXPECT_EQ(host.m_world.Get<int32_t>(G::SkyboxID), 2);
    EXPECT_EQ(track.GetLastDrawnTime(), 3000);

    // Applying never changes the stored key frames.
    host.m_world.Set(G::SkyboxID, int32_t(5));
    EXPECT_EQ(track.GetKeyFrames().at(3000).state.Get<int32_t>(G::SkyboxID), 2);
    track.DeleteKeyFrame(3000);
    // Deleting a key frame also forgets the last drawn time. -1 can't be mistaken for a key
    // frame's start, since moving refuses times below 0.
    EXPECT_EQ(track.GetLastDrawnTime(), -1);
}
