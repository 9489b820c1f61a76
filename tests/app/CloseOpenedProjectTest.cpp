// Closing the open project from the host: the stack goes back to the bottom
// state and every grammar rule the closed menus pushed is popped with them.
#include "ApplicationTestSupport.h"

#include "app/core/Core.h"
#include "app/menus/DefaultMenuState.h"
#include "app/menus/DenseVoxelViewerState.h"
#include "app/menus/MenuStateMachine.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The main menu's share of the voice rules: its rule from Init to Exit.
class RuleMenuState : public MenuState {
public:
    static constexpr int kRule = 1;
    using MenuState::MenuState;
    void Init() override { GetCore()->GetVoiceCommandManager()->PushGrammarRule(kRule); }
    void Exit() override { GetCore()->GetVoiceCommandManager()->PopGrammarRule(); }
    bool IsMenuOpen() override { return true; }
    uint8_t GetStateId() override { return kMainMenu; }
};

class CloseOpenedProjectTest : public LumivoxTest::InitialisedApplicationTest {};

} // namespace

TEST_F(CloseOpenedProjectTest, StackAndGrammarRulesReturnToTheBottom)
{
    Core& core = *m_app.GetCore();
    MenuStateMachine& menus = *core.GetMenuStateMachine();
    const VoiceCmd::GrammarRuleStack& rules = core.GetVoiceCommandManager()->GetGrammarRuleStack();
    ASSERT_TRUE(menus.IsAtBaseState());

    // Nothing open: nothing happens.
    menus.PushState<RuleMenuState>();
    m_app.CloseOpenedProject();
    EXPECT_EQ(menus.GetStackDepth(), 2u);
    EXPECT_EQ(rules.GetRules(), (std::vector<int>{0, RuleMenuState::kRule}));

    menus.PushState<DenseVoxelViewerState>();
    ASSERT_NE(core.GetProject(), nullptr);
    EXPECT_EQ(rules.GetRules(), (std::vector<int>{0, RuleMenuState::kRule, DenseVoxelViewerState::kGrammarRule}));
    m_app.CloseOpenedProject();
    EXPECT_EQ(core.GetProject(), nullptr);
    ASSERT_EQ(menus.GetStackDepth(), 1u);
    EXPECT_NE(dynamic_cast<DefaultMenuState*>(menus.GetTopState()), nullptr);
    EXPECT_EQ(rules.GetRules(), (std::vector<int>{0}));
}
