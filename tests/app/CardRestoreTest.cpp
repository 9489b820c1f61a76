// Restoring cards in the application core: the card manager rebuilds the
// menu stack, opens the card's projects from the library (generated project
// files of two time points) and applies the card's view; a session that
// follows other projects gets the card handed over instead.
#include "MenuTestSupport.h"

#include "app/core/Core.h"

#include "libraries/CardManager.h"
#include "libraries/LegacyCardImport.h"

#include "imagefiles/ImageWriters.h"

#include "projects/ProjectOpener.h"
#include "projects/VoxelProject.h"

#include "projectstore/Project.h"
#include "projectstore/ProjectIO.h"
#include "statesync/DynamicState.h"

#include "foundation/MemoryReservation.h"
#include "foundation/TaskManager.h"
#include "foundation/VRWorldTransform.h"
#include "support/GlmExpect.h"
#include "support/LogCapture.h"

#include <glm/gtc/constants.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>

namespace {

using LumivoxTest::MenuMachineTest;

// Fixture that puts two small projects, "brain" and "heart", in the library before each test. A
// restore is queued for the main thread rather than run in the call, so the tests pump that queue
// themselves, through Restore() or directly, before they look at the result.
class CardRestoreTest : public MenuMachineTest {
protected:
    void SetUp() override
    {
        MenuMachineTest::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function, so without this check
        // the filing below would go on with a half-built core.
        if (HasFatalFailure())
            return;
        File("brain");
        File("heart");
    }
    void TearDown() override
    {
        // Worker tasks are waited for first, since they may still queue work for the main thread.
        // That work is then run while the core it may refer to still exists, so both steps come
        // before the base TearDown.
        TaskManager::GetInstance().WaitUntilIdle();
        TaskManager::GetInstance().ProcessMainThreadTasks();
        MenuMachineTest::TearDown();
    }

    // A 16-bit project of two time points filed in the library under `name`.
    void File(const std::string& name)
    {
        const std::filesystem::path folder = m_home / "projects";
        {
            // The inner block ends the writing project's lifetime before the library learns of the
            // file, so a test does not open it beside its writer.
            ProjectIO::Project project = ProjectIO::CreateProject(folder, name);
            project.Init(ProjectIO::UINT16, ProjectIO::Channels(1), glm::ivec3(8), 2, 0);
            for (int frame = 0; frame < 2; ++frame) {
                Raster block = Raster::ConstructEmpty(Raster::R16, glm::ivec3(8));
                // A failing ASSERT leaves only File(), with no library entry made. gtest still
                // counts the failure as fatal to SetUp and skips the test body.
                ASSERT_TRUE(project.AddBlock(block, frame, 0, MemoryReservation(), false));
            }
            // Pending block work has to end before the conversion is closed, so the order of these
            // two calls matters.
            project.Wait();
            project.FinilizeConversion();
        }
        IVolumeLibrary::LibraryEntry entry;
        entry.name = name;
        // Has to name the place where CreateProject put the project: for "brain" this is
        // projects/brain/brain.vxg under the test's home.
        entry.path = (folder / name / (name + ".vxg")).string();
        entry.dataType = "volume of " + name;
        m_core->Library().PutEntry(entry, "", false);
    }

    CardManager& Cards() { return *m_core->GetCardManager(); }
    // Asked anew on each call, because a restore can replace the open project. Tests check the
    // result for null before using it.
    VoxelProject* Main() { return BaseProject::ToVoxelProject(m_core->GetProject()); }
    std::string WorldName(int slot)
    {
        // Reads the client's world state, so a test that expects names just sent to a session
        // calls EchoOutgoingUpdate() first.
        return m_core->Client().World().Dynamic().GetSlotValue<std::string>(slot);
    }

    // Runs the queued restore; the opening's status.
    SB::Status Restore(const CardRecord& card, bool sharedCard = false)
    {
        // Shared with the queued restore, which reports through it. One pass over the main-thread
        // queue has to finish the opening, otherwise the status returned here would mean nothing.
        auto opening = std::make_shared<ProjectOpening>();
        Cards().RestoreState(card, sharedCard, false, opening);
        TaskManager::GetInstance().ProcessMainThreadTasks();
        EXPECT_TRUE(opening->IsFinished());
        return opening->GetStatus();
    }
};

TEST_F(CardRestoreTest, ACardNamingAProjectOpensItAtItsFirstFrameWithNoView)
{
    SB::VRWorldTransform& world = *m_core->GetVRWorldTransform();
    // The head's x of 0.5 is what the expected translation of -0.5 cancels: 0.5 - 0.5 = 0. In y, 0
    // - 1 gives -1.
    world.SetHeadPosition(glm::vec3(0.5f, 0.0f, 1.6f));
    // Set beforehand so that the check at the end shows the restore clearing it, not merely a
    // default of false.
    Cards().SetIsRestoringSharedCard(true);
    CardRecord card;
    card.m_projectName = "brain";
    EXPECT_TRUE(Restore(card).IsOk());

    // One level deeper than the two that remain when the project cannot be opened.
    EXPECT_EQ(m_machine->GetStackDepth(), 3u);
    ASSERT_NE(Main(), nullptr);
    EXPECT_EQ(Main()->GetProjectName(), "brain");
    EXPECT_EQ(Main()->GetProjectFile().GetStatus(), ProjectIO::PS_VALID);
    EXPECT_EQ(Main()->GetCurrentFrameId(), 0);
    EXPECT_TRUE(Main()->GetIsBoundingBoxFading());
    EXPECT_EQ(m_core->GetAttachedProject(), nullptr);
    // No view of its own: the viewing state's view reset puts the head at
    // x = 0, half a unit before the project's far edge (y 0.5), the heading
    // kept.
    EXPECT_EQ(world.GetTranslation(), glm::vec3(-0.5f, -1.0f, 0.0f));
    EXPECT_EQ(world.GetRotation(), 0.0f);
    EXPECT_FALSE(Cards().GetIsRestoringSharedCard().first);
}

TEST_F(CardRestoreTest, ACardWithAPoseAndAnAttachedProjectRestoresTheView)
{
    SB::VRWorldTransform& world = *m_core->GetVRWorldTransform();
    world.SetHeadPosition(glm::vec3(0.5f, 0.0f, 1.6f));
    CardRecord card;
    card.m_projectName = "brain";
    card.m_projectName_2 = "heart";
    card.m_has_2 = true;
    card.m_hasPose = true;
    // The second of the two time points, so a restore that ignored the card and stayed at frame 0
    // would be noticed.
    card.m_currentFrame = 1;
    card.m_user_position = glm::vec3(2.0f, -3.0f, 1.7f);
    // Looking along +x: the view direction is the negated third column.
    card.m_user_rotation = glm::quat_cast(glm::mat3(glm::vec3(0, 1, 0), glm::vec3(0, 0, 1), glm::vec3(-1, 0, 0)));
    card.m_scene_position = glm::vec3(0.25f, 0.5f, 1.0f);
    card.m_scene_scale = glm::vec3(0.75f);
    card.m_position_2 = glm::vec3(-1.0f, 0.0f, 1.0f);
    EXPECT_TRUE(Restore(card).IsOk());

    ASSERT_NE(Main(), nullptr);
    EXPECT_EQ(Main()->GetCurrentFrameId(), 1);
    // Compared in world space. The tracked head was set to (0.5, 0, 1.6), so leaving the world
    // transform as it was would not give the card's (2, -3, 1.7).
    LumivoxTest::ExpectVecNear(world.GetWorldHeadPosition(), card.m_user_position, 1e-5f);
    LumivoxTest::ExpectVecNear(Main()->GetTransformation()->GetPosition(), card.m_scene_position, 1e-5f);
    // The card holds a scale per axis while the transformation gives back a single number, hence
    // the equal components of 0.75.
    EXPECT_NEAR(Main()->GetTransformation()->GetScale(), 0.75f, 1e-6f);
    VoxelProject* attached = m_core->GetAttachedProject();
    ASSERT_NE(attached, nullptr);
    EXPECT_EQ(attached->GetProjectName(), "heart");
    LumivoxTest::ExpectVecNear(attached->GetTransformation()->GetPosition(), card.m_position_2, 1e-5f);
    EXPECT_FALSE(m_core->GetKeyFrameManager()->GetPlayIntroSequence());
}

// A card of the older release, imported into the core's store, opens its
// project at its frame and placement.
TEST_F(CardRestoreTest, AnImportedOldCardOpensItsProject)
{
    const std::filesystem::path data = m_home.Path() / ".local" / "share" / "Lumivox";
    // The card row below names a.png as its image, so a real 8 x 8 PNG is put in the media folder.
    const std::vector<uint8_t> png = Raster2PNG(Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(8, 8, 1)));
    LumivoxTest::WriteText(data / "media" / "a.png", std::string(png.begin(), png.end()));
    // The card's attachment column holds 1, the id of the volume row. That row supplies the
    // project name "brain", frame 1 and the placement, whose X, Y and Z of 0.25, 0.5 and 1 become
    // the project's position.
    const std::string sql =
        "CREATE TABLE OstrelNotebookBackend_volumeattachment (id, name, renderer, placement, options, frame);"
        "CREATE TABLE OstrelNotebookBackend_slidertable (id, name, value, attachment);"
        "CREATE TABLE OstrelNotebookBackend_card (c0, title, image, c3, c4, c5, c6, pose, c8, c9, identifier, c11,"
        " attachment, c13, c14, c15, c16);"
        "INSERT INTO OstrelNotebookBackend_volumeattachment VALUES (1, 'brain', 'm',"
        " '{\"position\":{\"X\":0.25,\"Y\":0.5,\"Z\":1}}', '', 1);"
        "INSERT INTO OstrelNotebookBackend_card VALUES (1, 'Old', 'a.png', '', '', '', '', '', '', '', 'old-1', '',"
        " 1, '', 0, 0, 0);";
    LumivoxTest::WriteText(m_home.Path() / "fixture.sql", sql);
    // The database is built by the sqlite3 command-line tool, which must therefore be installed
    // where the tests run.
    const std::string command =
        "sqlite3 '" + (data / "localdb.sqlite").string() + "' < '" + (m_home.Path() / "fixture.sql").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    ASSERT_TRUE(ImportLegacyCards(Cards()).complete);

    // The imported card is found by its project's name and the text in the identifier column, not
    // by its row number.
    const CardRecord card = Cards().GetCard("brain", "old-1");
    EXPECT_EQ(card.m_title, "Old");
    EXPECT_TRUE(Restore(card).IsOk());
    ASSERT_NE(Main(), nullptr);
    EXPECT_EQ(Main()->GetProjectName(), "brain");
    EXPECT_EQ(Main()->GetCurrentFrameId(), 1);
    LumivoxTest::ExpectVecNear(Main()->GetTransformation()->GetPosition(), glm::vec3(0.25f, 0.5f, 1.0f), 1e-5f);
}

TEST_F(CardRestoreTest, ACardWhoseProjectIsNotInTheLibraryLeavesTheMenus)
{
    Cards().SetIsRestoringSharedCard(true);
    CardRecord card;
    card.m_projectName = "absent";
    // Has to exist before the restore runs, to catch the message that names the lacking project.
    LumivoxTest::LogCapture log;
    const SB::Status status = Restore(card);
    EXPECT_EQ(status.GetCode(), SB::Status::Code::NotFound);
    EXPECT_EQ(m_machine->GetStackDepth(), 2u);
    EXPECT_EQ(m_core->GetProject(), nullptr);
    // A failed opening ends the shared-card state as well: both the flag and the remembered card
    // are reset.
    EXPECT_FALSE(Cards().GetIsRestoringSharedCard().first);
    EXPECT_EQ(Cards().GetIsRestoringSharedCard().second.m_projectName, "");
    EXPECT_TRUE(log.Contains("absent")) << log.Text();
}

TEST_F(CardRestoreTest, FollowingASessionOfOtherProjectsTheCardIsHandedOver)
{
    // The stand-in client's own setter: connected to a session.
    m_core->Client().SetState(2);
    CardRecord card;
    card.m_projectName = "brain";
    // Handing the card over counts as success, although no project is open afterwards.
    EXPECT_TRUE(Restore(card).IsOk());
    EXPECT_EQ(m_core->GetProject(), nullptr);
    const auto [restoring, remembered] = Cards().GetIsRestoringSharedCard();
    EXPECT_TRUE(restoring);
    EXPECT_EQ(remembered.m_projectName, "brain");
    m_core->Client().EchoOutgoingUpdate();
    EXPECT_EQ(WorldName(StateSync::DynamicState::OpenedProject), "brain");
    // The card's second name was left unset, and the session is told kNoProject for it.
    EXPECT_EQ(WorldName(StateSync::DynamicState::AttachedProject), CardRecord::kNoProject);

    // The session's own opening of the same projects restores it.
    card.m_projectName_2 = CardRecord::kNoProject;
    // The sharedCard argument makes the difference: the client is still connected, yet this time
    // the project opens here and the remembered card is dropped.
    EXPECT_TRUE(Restore(card, true).IsOk());
    ASSERT_NE(Main(), nullptr);
    EXPECT_EQ(Main()->GetProjectName(), "brain");
    EXPECT_FALSE(Cards().GetIsRestoringSharedCard().first);
}

TEST_F(CardRestoreTest, ACardMadeOfTheViewAndStoredPutsTheUserBackWhereItWasMade)
{
    SB::VRWorldTransform& world = *m_core->GetVRWorldTransform();
    world.SetHeadPosition(glm::vec3(0.3f, -0.2f, 1.6f));
    // The head set looks level, along +y of the room.
    world.SetTrackingMatrix(glm::rotate(glm::mat4(1.0f), glm::half_pi<float>(), glm::vec3(1, 0, 0)));
    CardRecord opened;
    opened.m_projectName = "brain";
    ASSERT_TRUE(Restore(opened).IsOk());
    ASSERT_NE(Main(), nullptr);
    // The user walked and turned; the project stands elsewhere.
    world.SetRotation(0.7f);
    world.SetTranslation(glm::vec3(4.0f, 1.0f, 0.0f));
    Main()->GetTransformation()->SetPosition(glm::vec3(0.1f, 0.2f, 0.3f));
    // Taken after the moves and before the card is made, as the position the stored card has to
    // bring back.
    const glm::vec3 head = world.GetWorldHeadPosition();

    CardRecord made = Cards().CreateCard();
    EXPECT_TRUE(std::regex_match(made.m_title, std::regex(R"(\d{14})"))) << made.m_title;
    EXPECT_EQ(made.m_description, "No Description");
    EXPECT_EQ(made.m_projectName, "brain");
    EXPECT_TRUE(made.m_hasPose);
    EXPECT_EQ(made.m_currentFrame, 0);
    EXPECT_FALSE(made.m_shaderSettings.empty());
    EXPECT_FALSE(made.m_has_2);
    EXPECT_TRUE(made.m_projectName_2.empty());
    EXPECT_TRUE(made.m_shaderSettings_2.empty());
    Cards().SaveCard(made, Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(64, 32, 1)));
    // Saving may go on in worker tasks, so the store is read only once they are done.
    TaskManager::GetInstance().WaitUntilIdle();
    const CardManager::ProjectCards stored = Cards().GetProjectCards("brain");
    ASSERT_EQ(stored.size(), 1u);

    // Elsewhere again, then the stored card.
    world.SetRotation(-1.2f);
    world.SetTranslation(glm::vec3(-3.0f, 2.0f, 0.5f));
    // Restores the copy read from the store, not `made`, so the view has to survive saving and
    // reading too.
    ASSERT_TRUE(Restore(stored.begin()->second).IsOk());
    LumivoxTest::ExpectVecNear(world.GetWorldHeadPosition(), head, 1e-4f);
    // Headings a whole turn apart are the same: for 0.7 - 2π the difference is -2π and its
    // remainder 0.
    EXPECT_NEAR(std::remainder(world.GetRotation() - 0.7f, glm::two_pi<float>()), 0.0f, 1e-4f);
    ASSERT_NE(Main(), nullptr);
    LumivoxTest::ExpectVecNear(Main()->GetTransformation()->GetPosition(), glm::vec3(0.1f, 0.2f, 0.3f), 1e-5f);

    // With an attached project open, the card names it.
    CardRecord pair;
    pair.m_projectName = "brain";
    pair.m_projectName_2 = "heart";
    pair.m_has_2 = true;
    ASSERT_TRUE(Restore(pair).IsOk());
    made = Cards().CreateCard();
    EXPECT_TRUE(made.m_has_2);
    EXPECT_EQ(made.m_projectName_2, "heart");
    EXPECT_FALSE(made.m_shaderSettings_2.empty());
}

// Covers the overload that takes the attached project's name as a string. Even in a session it
// opens the projects here as well as announcing them, where the other overload handed the card
// over.
TEST_F(CardRestoreTest, RestoringWithAnAttachedNameOpensThatProjectBesideTheCardsOwn)
{
    m_core->Client().SetState(2);
    CardRecord card;
    card.m_projectName = "brain";
    // The name passed to RestoreState has to win over this one: "absent" is not in the library, so
    // using it could not open "heart".
    card.m_projectName_2 = "absent";
    card.m_has_2 = true;
    card.m_shaderSettings_2 = "not applied";
    Cards().RestoreState(card, "heart");
    EXPECT_EQ(m_core->GetProject(), nullptr) << "queued";
    TaskManager::GetInstance().ProcessMainThreadTasks();
    // In a session, the session hears of both projects.
    m_core->Client().EchoOutgoingUpdate();
    EXPECT_EQ(WorldName(StateSync::DynamicState::OpenedProject), "brain");
    EXPECT_EQ(WorldName(StateSync::DynamicState::AttachedProject), "heart");
    EXPECT_EQ(m_machine->GetStackDepth(), 3u);
    ASSERT_NE(Main(), nullptr);
    EXPECT_EQ(Main()->GetProjectName(), "brain");
    ASSERT_NE(m_core->GetAttachedProject(), nullptr);
    EXPECT_EQ(m_core->GetAttachedProject()->GetProjectName(), "heart");
    EXPECT_EQ(m_core->GetAttachedProject()->GetProjectFile().GetStatus(), ProjectIO::PS_VALID);

    // A main project the library lacks leaves the shared-card state alone.
    Cards().SetIsRestoringSharedCard(true);
    card.m_projectName = "absent";
    Cards().RestoreState(card, "");
    TaskManager::GetInstance().ProcessMainThreadTasks();
    EXPECT_EQ(m_machine->GetStackDepth(), 2u);
    // Unlike the other overload, whose failed opening clears this flag.
    EXPECT_TRUE(Cards().GetIsRestoringSharedCard().first);
}

} // namespace
