// Draggable handles and draggable windows driven by pointer records through
// a real event manager: the taken press, following and losing the pointer,
// the position stream of a window and its end when the pointer leaves.
#include "gui/GUIEventTestSupport.h"

#include "gui/Draggable.h"

#include <gtest/gtest.h>

using LumivoxTest::MakeWidget;
using LumivoxTest::PointerRig;
using SB::BasicEvents::GUIAction;

namespace {

// A handle 0.2 wide and high; its anchors would put it in the top-left corner.
std::unique_ptr<Draggable> MakeHandle(const std::string& action)
{
    auto handle = MakeWidget<Draggable>({{kAnchorLeft, kUnitAbs, 0.1f}, {kAnchorTop, kUnitAbs, 0.1f},
                                         {kAnchorWidth, kUnitAbs, 0.2f}, {kAnchorHeight, kUnitAbs, 0.2f}});
    handle->SetAction(action);
    return handle;
}

TEST(DraggableTest, NeverDraggedHandleSitsAtTheOriginWithItsSize)
{
    PointerRig rig;
    auto* handle = rig.Add(MakeHandle("point"));
    handle->AddChild(MakeWidget({{kAnchorWidth, kUnitAbs, 0.1f}, {kAnchorHeight, kUnitAbs, 0.1f}}));
    rig.AttachAndUpdate();
    EXPECT_EQ(handle->GetCentre(), glm::vec2(0.0f, 0.0f));
    EXPECT_NEAR(handle->GetHalfSize().x, 0.1f, 1e-6f);
    EXPECT_NEAR(handle->GetHalfSize().y, 0.1f, 1e-6f);
    // Its children are not laid out by its update.
    EXPECT_EQ(handle->GetChild(0)->GetHalfSize(), glm::vec2(0.0f, 0.0f));
}

TEST(DraggableTest, FirstOfTwoOverlappingHandlesTakesThePress)
{
    PointerRig rig;
    auto* first = rig.Add(MakeHandle("first"));
    auto* second = rig.Add(MakeHandle("second"));
    rig.AttachAndUpdate();
    rig.Move(0.05f, 0.0f);
    EXPECT_TRUE(first->IsHovered(0));
    EXPECT_TRUE(second->IsHovered(0));
    EXPECT_TRUE(rig.Press());
    EXPECT_TRUE(first->IsDragging());
    EXPECT_FALSE(second->IsDragging());
    EXPECT_FALSE(second->IsPressed());
}

TEST(DraggableTest, ReleaseOverTheHandleSendsItsAction)
{
    PointerRig rig;
    auto* handle = rig.Add(MakeHandle("point"));
    rig.AttachAndUpdate();
    rig.Move(0.0f, 0.0f);
    rig.Press();
    rig.Move(0.08f, 0.05f);
    EXPECT_EQ(handle->GetPosition(), glm::vec2(0.08f, 0.05f));
    rig.Update();
    EXPECT_EQ(handle->GetCentre(), glm::vec2(0.08f, 0.05f));
    rig.Release();
    EXPECT_FALSE(handle->IsDragging());
    ASSERT_EQ(rig.recorder.actions.size(), 1u);
    EXPECT_EQ(rig.recorder.actions[0].action, "point");
    EXPECT_EQ(rig.recorder.actions[0].argument, "");
    EXPECT_TRUE(rig.recorder.actions[0].inProgress); // the record's default
}

// A move that overshoots the handle stops the following but not the drag; a
// release elsewhere does not end it either, and moving back over the handle
// resumes it until a release over it or StopDragging.
TEST(DraggableTest, LosesAndResumesThePointer)
{
    PointerRig rig;
    auto* handle = rig.Add(MakeHandle("point"));
    rig.AttachAndUpdate();
    rig.Move(0.0f, 0.0f);
    rig.Press();
    rig.Move(0.08f, 0.05f);
    rig.Move(0.5f, 0.05f); // too far in one move
    EXPECT_EQ(handle->GetPosition(), glm::vec2(0.08f, 0.05f));
    EXPECT_TRUE(handle->IsDragging());
    rig.Release();
    EXPECT_TRUE(handle->IsDragging());

    rig.Move(0.1f, 0.1f);
    EXPECT_EQ(handle->GetPosition(), glm::vec2(0.1f, 0.1f));
    rig.Release(); // over it: the drag ends, though the press was lost
    EXPECT_FALSE(handle->IsDragging());
    EXPECT_TRUE(rig.recorder.actions.empty());

    rig.Press();
    handle->StopDragging();
    rig.Move(0.15f, 0.1f);
    EXPECT_EQ(handle->GetPosition(), glm::vec2(0.1f, 0.1f));
}

TEST(DraggableTest, DisabledHandleIgnoresThePointer)
{
    PointerRig rig;
    auto* handle = rig.Add(MakeHandle("point"));
    rig.AttachAndUpdate();
    rig.Move(0.0f, 0.0f);
    handle->SetEnabled(false);
    EXPECT_FALSE(rig.Press());
    EXPECT_FALSE(handle->IsDragging());
    rig.Move(0.01f, 0.0f);
    EXPECT_FALSE(handle->IsHovered(0));
}

// A window over the right half of the surface (x 0 to 1, y 0.5 to -0.5).
struct WindowRig : PointerRig {
    WindowRig()
    {
        auto made = MakeWidget<DraggableWindow>({{kAnchorLeft, kUnitAbs, 1.0f}, {kAnchorRight, kUnitAbs, 0.0f},
                                                 {kAnchorTop, kUnitAbs, 0.5f}, {kAnchorBottom, kUnitAbs, 0.5f}});
        made->SetAction("pan");
        made->SetArgument("view");
        window = Add(std::move(made));
        AttachAndUpdate();
    }
    DraggableWindow* window = nullptr;
};

::testing::AssertionResult IsPosition(const GUIAction& action, float x, float y, bool inProgress, int cursor)
{
    if (action.action != "pan" || action.argument != "view" || action.value != x || action.secondValue != y ||
        action.inProgress != inProgress || action.cursor != cursor)
        return ::testing::AssertionFailure() << action.action << " (" << action.argument << ") at " << action.value
                                             << ", " << action.secondValue << " in progress " << action.inProgress
                                             << " cursor " << action.cursor;
    return ::testing::AssertionSuccess();
}

TEST(DraggableWindowTest, LeavingEndsTheDragAtTheLastInsidePosition)
{
    WindowRig rig;
    rig.Move(0.5f, 0.0f, 1);
    EXPECT_TRUE(rig.Press(1));
    EXPECT_TRUE(rig.recorder.actions.empty());
    rig.Move(0.6f, 0.1f, 1);
    rig.Move(0.7f, 0.2f, 1);
    rig.Move(-0.5f, 0.2f, 1); // out of the window
    rig.Move(0.8f, 0.2f, 1);  // back: no resumption
    rig.Release(1);

    const auto& actions = rig.recorder.actions;
    ASSERT_GE(actions.size(), 3u);
    EXPECT_TRUE(IsPosition(actions[0], 0.6f, 0.1f, true, 1));
    EXPECT_TRUE(IsPosition(actions[1], 0.7f, 0.2f, true, 1));
    EXPECT_TRUE(IsPosition(actions[2], 0.7f, 0.2f, false, 1));
    // The element's press outlives the leave, so the release reports the
    // pointer's last inside position once more.
    ASSERT_EQ(actions.size(), 4u);
    EXPECT_TRUE(IsPosition(actions[3], 0.8f, 0.2f, false, 1));
    EXPECT_FALSE(rig.window->IsDragging(1));
}

TEST(DraggableWindowTest, ClickSendsOneFinalRecord)
{
    WindowRig rig;
    rig.Move(0.25f, -0.25f);
    rig.Press();
    rig.Release();
    ASSERT_EQ(rig.recorder.actions.size(), 1u);
    EXPECT_TRUE(IsPosition(rig.recorder.actions[0], 0.25f, -0.25f, false, 0));
    // Outside the window a press is not taken.
    rig.Move(-0.5f, 0.0f);
    EXPECT_FALSE(rig.Press());
}

// An editor that adds a point on a click asks for the press as well.
TEST(DraggableWindowTest, WindowThatSendsThePressReportsAClickAsPressAndRelease)
{
    WindowRig rig;
    rig.window->SetSendsPress(true);
    rig.Move(0.25f, -0.25f, 1);
    rig.Press(1);
    rig.Release(1);
    ASSERT_EQ(rig.recorder.actions.size(), 2u);
    EXPECT_TRUE(IsPosition(rig.recorder.actions[0], 0.25f, -0.25f, true, 1));
    EXPECT_TRUE(IsPosition(rig.recorder.actions[1], 0.25f, -0.25f, false, 1));
}

} // namespace
