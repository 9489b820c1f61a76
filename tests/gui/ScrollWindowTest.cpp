// The scroll window's motion driven by pointer and wheel records through a
// real event manager: the drag's dead zone with the children disabled, the
// throw, springs and snapping, the wheel at the start of the list, short
// content, and the wheel notch that comes in the same instant as a press.
#include "gui/GUIEventTestSupport.h"

#include "gui/Draggable.h"
#include "gui/ScrollWindow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <typeinfo>

using LumivoxTest::MakeWidget;
using LumivoxTest::PointerRig;

namespace {

// The window spans x -0.5 to 0.5 and y 0.5 to -0.5 (half size 0.5); one
// point is 0.002 layout units, so 2000 points of content are 4 units.
constexpr float kUnitsPerPoint = 0.002f;

struct ScrollRig : PointerRig {
    explicit ScrollRig(float internalPoints)
    {
        auto made = MakeWidget<ScrollWindow>({{kAnchorLeft, kUnitAbs, 0.5f}, {kAnchorWidth, kUnitAbs, 1.0f},
                                               {kAnchorTop, kUnitAbs, 0.5f}, {kAnchorHeight, kUnitAbs, 1.0f}});
        made->SetInternalLength(internalPoints);
        // An item of the list that would take a click.
        auto item = MakeWidget<Draggable>({{kAnchorWidth, kUnitAbs, 0.2f}, {kAnchorHeight, kUnitAbs, 0.2f}});
        this->item = item.get();
        made->AddChild(std::move(item));
        window = Add(std::move(made));
        AttachAndUpdate();
    }
    void Run(float seconds)
    {
        for (float t = 0.0f; t < seconds; t += 0.016f)
            Update(0.016f);
    }

    ScrollWindow* window = nullptr;
    Draggable* item = nullptr;
};

TEST(ScrollWindowTest, ShortContentNeverMoves)
{
    ScrollRig rig(100.0f); // 0.2 units in a window 1 unit high
    rig.Run(0.1f);
    rig.Move(0.0f, 0.0f);
    rig.Wheel(1.0f);
    rig.Update();
    EXPECT_EQ(rig.window->GetScrollPosition(), 0.0f);
    rig.Press();
    rig.Update();
    rig.Move(0.0f, 0.3f);
    rig.Update();
    EXPECT_EQ(rig.window->GetScrollPosition(), 0.0f);
    rig.Release();
    for (int frame = 0; frame < 30; ++frame) {
        rig.Update();
        EXPECT_EQ(rig.window->GetScrollPosition(), 0.0f) << "frame " << frame;
    }
}

// A drag moves nothing inside the dead zone (scroll factor 0.1 of the half
// size: 0.05); past it the content jumps by the movement since the last
// event, the list's items are disabled for the rest of the drag, and the
// release throws the content on.
TEST(ScrollWindowTest, DragPastTheDeadZoneDisablesTheItemsAndThrows)
{
    ScrollRig rig(2000.0f);
    rig.Run(0.1f);
    rig.Move(0.0f, 0.0f);
    rig.Press();
    rig.Update();
    rig.Move(0.0f, 0.04f);
    EXPECT_EQ(rig.window->GetScrollPosition(), 0.0f);
    EXPECT_TRUE(rig.item->IsEnabled());
    rig.Update();
    rig.Move(0.0f, 0.1f);
    EXPECT_NEAR(rig.window->GetScrollPosition(), 0.06f, 1e-5f);
    EXPECT_FALSE(rig.item->IsEnabled());
    rig.Update(); // held: no motion, still disabled
    EXPECT_NEAR(rig.window->GetScrollPosition(), 0.06f, 1e-5f);
    EXPECT_FALSE(rig.item->IsEnabled());

    rig.Release();
    rig.Update();
    EXPECT_TRUE(rig.item->IsEnabled());
    EXPECT_GT(rig.window->GetScrollPosition(), 0.06f) << "the throw carries on";
    // The children follow the content: the item's top edge is the content's.
    EXPECT_NEAR(rig.item->GetParentRect().top, 0.5f + rig.window->GetScrollPosition(), 1e-5f);
}

TEST(ScrollWindowTest, ClickWithoutMovingKeepsPositionAndItems)
{
    ScrollRig rig(2000.0f);
    rig.Run(0.1f);
    rig.Move(0.0f, 0.0f);
    rig.Press();
    rig.Update();
    rig.Release();
    rig.Run(0.5f);
    EXPECT_EQ(rig.window->GetScrollPosition(), 0.0f);
    EXPECT_TRUE(rig.item->IsEnabled());
}

// At the start a notch up moves the content 0.15 past it and it springs
// back (the spring's overshoot coasts a little way in); further notches up
// while it is past the start do nothing.
TEST(ScrollWindowTest, WheelAtTheStartSpringsBack)
{
    ScrollRig rig(2000.0f);
    rig.Run(0.1f);
    rig.Wheel(1.0f);
    EXPECT_NEAR(rig.window->GetScrollPosition(), -0.15f, 1e-6f);
    rig.Wheel(1.0f);
    EXPECT_NEAR(rig.window->GetScrollPosition(), -0.15f, 1e-6f);
    rig.Run(3.0f);
    EXPECT_GE(rig.window->GetScrollPosition(), 0.0f);
    EXPECT_LT(rig.window->GetScrollPosition(), 0.03f);
}

TEST(ScrollWindowTest, FirstNotchDownKeepsTheListMoving)
{
    ScrollRig rig(2000.0f);
    rig.Run(0.1f);
    rig.Wheel(-1.0f);
    EXPECT_NEAR(rig.window->GetScrollPosition(), 0.15f, 1e-6f);
    EXPECT_TRUE(rig.window->IsHeld());
    rig.Run(0.2f);
    EXPECT_FALSE(rig.window->IsHeld());
    EXPECT_GT(rig.window->GetScrollPosition(), 0.17f);
}

// A sideways scroll (amount 0) in the same instant as the press divided
// 0 by 0: the position became NaN for good.
TEST(ScrollWindowTest, WheelInTheInstantOfAPressKeepsTheVelocity)
{
    ScrollRig rig(2000.0f);
    rig.Run(0.1f);
    rig.Move(0.0f, 0.0f);
    rig.Press();
    rig.Release();
    rig.Wheel(0.0f);
    EXPECT_TRUE(std::isfinite(rig.window->GetVelocity()));
    rig.Run(1.0f);
    EXPECT_TRUE(std::isfinite(rig.window->GetScrollPosition()));
    EXPECT_NEAR(rig.window->GetScrollPosition(), 0.0f, 1e-3f);
}

TEST(ScrollWindowTest, SnapsToMultiplesOfTheInterval)
{
    ScrollRig rig(2000.0f);
    rig.window->SetSnapInterval(40.0f);
    const float step = 40.0f * kUnitsPerPoint;
    for (float start : {0.5f, 1.13f}) {
        rig.window->SetScrollPosition(start);
        rig.Run(6.0f);
        const float position = rig.window->GetScrollPosition();
        EXPECT_NEAR(position, std::round(position / step) * step, 1e-3f) << start;
        EXPECT_NEAR(position, start, step) << start;
    }
    // Past the end it springs back to the largest resting position: the
    // content's end 0.7 of the half size rounded down to whole items
    // (0.32) below the window's top.
    rig.window->SetScrollPosition(5.0f);
    rig.Run(6.0f);
    EXPECT_NEAR(rig.window->GetScrollPosition(), 4.0f - 0.32f, 1e-3f);
}

TEST(ScrollWindowTest, HorizontalAxisAndLocking)
{
    ScrollRig rig(2000.0f);
    rig.window->SetDirection(ScrollWindow::Direction::Horizontal);
    rig.Run(0.1f);
    rig.Move(0.0f, 0.0f);
    rig.Press();
    rig.Update();
    rig.Move(-0.2f, 0.3f); // left: towards the end; the vertical part is ignored
    EXPECT_NEAR(rig.window->GetScrollPosition(), 0.2f, 1e-5f);
    rig.Update();
    EXPECT_NEAR(rig.item->GetParentRect().left, -0.5f - 0.2f, 1e-5f);
    rig.Release();

    rig.window->SetLocked(true);
    rig.Move(5.0f, 5.0f); // ignored: the pointer still counts as over the window
    rig.Wheel(-1.0f, true);
    EXPECT_TRUE(rig.window->IsHeld());
    rig.window->Detach();
    EXPECT_FALSE(rig.window->IsHeld());
    rig.Move(5.0f, 5.0f);
    rig.Press();
    EXPECT_FALSE(rig.window->IsPressed()) << "detached";

    // A copied tree loses the scrolling: the copy is a plain element.
    std::unique_ptr<GUIElement> copy = rig.window->CloneTree();
    EXPECT_EQ(typeid(*copy), typeid(GUIElement));
    EXPECT_EQ(copy->GetChildCount(), 1u);
}

} // namespace
