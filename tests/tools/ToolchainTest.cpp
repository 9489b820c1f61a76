// The tool chain as the head set's event receiver: the hands it is given.
#include "tools/Toolchain.h"

#include "app/core/Core.h"
#include "app/vrscene/VirtualDisplay.h"
#include "vr/VRDevice.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(ToolchainControllersTest, HandsAreMarkedAndGivenToTheDisplayRightFirst)
{
    Core core(glm::ivec2(Core::kDefaultDPI), true);
    auto chain = std::make_shared<Toolchain>(&core);
    VirtualDisplay& display = *core.GetVirtualDisplay();
    display.SetViewVisible(4, true);
    display.SetViewVisible(5, true);
    auto left = std::make_shared<VRController>("left");
    auto right = std::make_shared<VRController>("right");
    left->SetIsRight(true);

    chain->OnControllersChanged({left, right}, left, right);
    EXPECT_EQ(chain->GetLeftController(), left);
    EXPECT_EQ(chain->GetRightController(), right);
    EXPECT_TRUE(right->GetIsRight());
    EXPECT_FALSE(left->GetIsRight());
    // The right hand is the display's first controller: its pointer is id 0.
    EXPECT_EQ(display.GetIntersection(right, false).id, 0);
    EXPECT_EQ(display.GetIntersection(left, false).id, 1);

    // Only a right hand: the radial view of the first controller shows,
    // that of the second does not.
    chain->OnControllersChanged({right}, nullptr, right);
    EXPECT_EQ(chain->GetLeftController(), nullptr);
    EXPECT_TRUE(display.IsViewVisible(5));
    EXPECT_FALSE(display.IsViewVisible(4));
}

} // namespace
