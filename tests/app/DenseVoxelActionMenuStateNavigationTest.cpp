// The volume action menu's header (thumbnails, frames, name and tablet
// switch), leaving it, showing the tablet, locking the menu screen, saving
// the display settings and choosing the edited project.
#include "VolumeMenuTestSupport.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include "app/core/Core.h"
#include "narration/NarrationPlayer.h"

#include "gui/Button.h"
#include "gui/CheckBox.h"

#include "libraries/PresentationFile.h"
#include "narration/PresentationManager.h"

#include "projectstore/DBAccessor.h"

#include "render/GL.h"
#include "render/Material.h"
#include "render/TextEngine.h"
#include "render/Texture.h"
#include "render/TextureManager.h"

#include "foundation/Base64.h"
#include "foundation/FileSystem.h"

#include <glm/gtc/matrix_transform.hpp>
#include <png.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using LumivoxTest::ProxyColour;
using LumivoxTest::VolumeMenuTest;
using Menu = DenseVoxelActionMenuState;

namespace {

// A 3 x 2 RGBA picture, top row first, and its PNG in Base64.
const std::vector<uint8_t> kNavPicture = {
    255, 0,   0,   255, 0,  255, 0,  255, 0,   0,   255, 255, //
    10,  20,  30,  40,  50, 60,  70, 80,  200, 210, 220, 230,
};

// Encodes in two passes, as libpng's simplified API provides: with a null buffer the first call
// only reports the size needed, and the second writes into a buffer of that size. The row stride 0
// stands for tightly packed rows.
std::string NavPictureBase64()
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = 3;
    image.height = 2;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, kNavPicture.data(), 0, nullptr));
    std::vector<uint8_t> png(size);
    EXPECT_TRUE(png_image_write_to_memory(&image, png.data(), &size, 0, kNavPicture.data(), 0, nullptr));
    return base64_encode(png.data(), static_cast<unsigned int>(size));
}

// A missing element gives -1 in every component, which lies outside the range of colours, so it
// cannot pass for one of the proxy colours.
glm::vec4 NavColour(GUIElement* element)
{
    return element ? element->GetRenderProxy().GetColor() : glm::vec4(-1.0f);
}

// The left anchor's value in percent; -1 without a relative left anchor.
float NavLeftRel(GUIElement* element)
{
    // The first left anchor in relative units decides; left anchors in other units are passed
    // over.
    if (element)
        for (const LayoutAnchor& anchor : element->GetLayoutAnchors())
            if (anchor.type == kAnchorLeft && anchor.unit == kUnitRel)
                return anchor.value;
    return -1.0f;
}

// Returns the texture only when the material holds exactly one; without an element, a material or
// a single texture the result is null.
std::shared_ptr<SB::Texture> NavFirstTexture(GUIElement* element)
{
    // The conditional makes a new shared pointer, and binding it to a const reference keeps it
    // alive to the end of the function.
    const std::shared_ptr<SB::Material>& material = element ? element->GetRenderProxy().GetMaterial() : nullptr;
    return material && material->GetTextures().size() == 1 ? material->GetTextures().front() : nullptr;
}

bool NavChecked(GUIElement* element)
{
    auto* box = dynamic_cast<CheckBox*>(element);
    return box && box->IsChecked();
}

// The button counts as enabled only if its actor is enabled too; a missing button or actor counts
// as disabled.
bool NavButtonEnabled(GUIElement* element)
{
    auto* button = dynamic_cast<Button*>(element);
    return button && button->IsEnabled() && button->GetActor() && button->GetActor()->IsEnabled();
}

// A volume project whose in-memory data has a project database in `folder`.
class NavDatabaseData : public OctreeTest::FakeProject {
public:
    // The paths have to be set before InitDB, which creates the database in the project folder.
    // Whether that worked is kept in m_open, as a constructor cannot return it.
    explicit NavDatabaseData(const std::filesystem::path& folder) : FakeProject(8, 1, glm::ivec3(8))
    {
        SetProjectPaths(folder, "saved", DatabasePlace::ProjectFolder);
        m_open = InitDB(ProjectIO::DBAccessor::OpenOptions::ForCreate());
    }
    bool m_open = false;
};

class NavSavedProject : public VoxelProject {
public:
    // The data object needs a shared pointer to itself, which exists only once make_shared has
    // returned, so SetPointer is called here and not in its own constructor. The open flag is
    // copied out because gtest's ASSERT macros cannot be used in a constructor; the test asserts
    // it.
    NavSavedProject(IProjectCore* core, const std::filesystem::path& folder) : VoxelProject(core, false)
    {
        auto data = std::make_shared<NavDatabaseData>(folder);
        data->SetPointer(data);
        m_databaseOpen = data->m_open;
        m_project = ProjectIO::Project(data);
    }
    // Whether the database holds the record `name` of the current experiment.
    bool HasRecord(const std::string& name)
    {
        // Looks up in two steps: the name becomes the key for the current experiment, then the raw
        // bytes are read. Failing at either step counts as no record, and the content itself is
        // not looked at.
        ProjectIO::DBAccessor db = m_project.GetDBAccessor();
        std::string key, bytes;
        return db.ExperimentKey(name, key) && db.GetRaw(key, bytes);
    }
    bool m_databaseOpen = false;
};

} // namespace

// --- Leaving -----------------------------------------------------------------------------

TEST_F(VolumeMenuTest, CloseTellsTheSessionAndLeavesTheMenuAndTheViewerUnlessConnected)
{
    // The updates sent when a session is told that the projects are closed, in the order expected;
    // they are compared in sequence, so the order of this list matters.
    const std::vector<std::string> twelve = {
        "UpdateOpenedProject",         "UpdateAttachedProject",      "UpdateShaderUniforms",
        "UpdateAttachedShaderUniforms", "UpdateShaderVariant",        "UpdateAttachedShaderVariant",
        "UpdateColorMatrix",           "UpdateAttachedColorMatrix",  "UpdateColorPalette",
        "UpdateNewColorPalette",       "UpdateAttachedColorPalette", "UpdateNewAttachedColorPalette"};
    // The rows differ in two independent results: client states 2 and 3 are told of the closing,
    // and every state here but 2 leaves the menu. A playing or paused narration ends idle, while
    // one awaiting its save keeps its state.
    const struct {
        const char* name;
        int clientState;
        int narrationBefore;
        int narrationAfter;
        bool told;
        bool left;
    } cases[] = {
        {"connected, narration playing", 2, NarrationPlayer::kPlaying, NarrationPlayer::kIdle, true, false},
        {"recording, narration paused", 3, NarrationPlayer::kPaused, NarrationPlayer::kIdle, true, true},
        {"no session, narration awaiting its save", 0, NarrationPlayer::kAwaitingSave,
         NarrationPlayer::kAwaitingSave, false, true},
        {"paused for a playback", 4, NarrationPlayer::kIdle, NarrationPlayer::kIdle, false, true},
    };
    // A presentation of one narration (empty), among the resources.
    LumivoxTest::TempDir resources;
    PresentationFile::Narration narration;
    narration.narrationName = "intro";
    ASSERT_TRUE(PresentationFile::Save(PresentationFile::MakeNew("tour", "", "", 0, {}, {}, {narration}),
                                       resources / "tour.vxp", SB::Location::WorkingDir));
    // Makes the saved file available by its bare name, which is how PlayPresentation asks for it
    // below.
    SB::FileSystem::AddResourcesSearchPath(resources.Path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_machine->PopAllStates();
        // The popped states go only at an update, so the stack is really cleared before the next
        // row is built.
        m_machine->Update(0.0f);
        // The presentation plays before the menu opens: its narration's
        // start closes menus above the third.
        m_core->GetNarrationPlayer()->SetState(NarrationPlayer::kIdle);
        PresentationManager& presentations = *m_core->GetPresentationManager();
        ASSERT_TRUE(presentations.PlayPresentation(SB::PathFromUtf8("tour.vxp")));
        // Starting the presentation may have changed the narration's state. It is put back to idle
        // so that the state wanted by the row can be set later, with the menu open.
        m_core->GetNarrationPlayer()->SetState(NarrationPlayer::kIdle);
        VoxelProject& project = Open(1, ProjectIO::UINT8, 4);
        Menu* menu = PushMenu();
        const size_t depth = m_machine->GetStackDepth();
        // Set to playing so that leaving has something to stop; the play state is checked after
        // the close.
        project.SetPlayState(true, false);
        m_core->GetNarrationPlayer()->SetState(c.narrationBefore);
        LumivoxTest::RecordingMultiplayerClient& client = m_core->Client();
        client.SetState(c.clientState);
        StateSync::WorldState& world = client.World();
        // Each slot gets a text that differs from its cleared form, so that the checks after the
        // close show a real change. The numeric fields below are filled for the same reason, with
        // values other than -1.
        for (const auto& [slot, text] : {std::pair<int, const char*>(StateSync::DynamicState::OpenedProject, "cell"),
                                         {StateSync::DynamicState::AttachedProject, "cell"},
                                         {StateSync::DynamicState::ShaderUniforms, "{}"},
                                         {StateSync::DynamicState::AttachedShaderUniforms, "{}"},
                                         {StateSync::DynamicState::PaletteHash, "Fire"},
                                         {StateSync::DynamicState::AttachedPaletteHash, "Fire"}})
            world.Dynamic().SetSlot(slot, std::string(text));
        for (const StateSync::BlockField& field : {StateSync::GlobalBlock::ShaderVariant,
                                                    StateSync::GlobalBlock::AttachedShaderVariant})
            world.Set(field, int32_t(3));
        world.Set(StateSync::GlobalBlock::ColorMatrix, glm::ivec4(0, 1, 2, 3));
        world.Set(StateSync::GlobalBlock::AttachedColorMatrix, glm::ivec4(0, 1, 2, 3));
        world.Set(StateSync::GlobalBlock::ColorPalette, int32_t(2));
        world.Set(StateSync::GlobalBlock::AttachedColorPalette, int32_t(2));
        // Everything up to here was preparation; from now on the list holds only what the close
        // sends.
        client.ClearCalls();

        Send("volaction_close", "");
        EXPECT_EQ(m_core->GetNarrationPlayerState(), c.narrationAfter);
        EXPECT_EQ(presentations.GetState(), 0);
        // Leaving, a narration stops (clearing the mirrored menu), the time
        // series stops for everyone; the pops then tell the session which
        // menu is open.
        const bool stopped =
            c.narrationBefore == NarrationPlayer::kPlaying || c.narrationBefore == NarrationPlayer::kPaused;
        // Built in the order of the calls. The connected row expects 1 + 12 = 13 of them, the
        // recording row 1 + 12 + 1 = 14, and the other two rows just the one that stops the time
        // series.
        std::vector<std::string> expected;
        if (stopped)
            expected.push_back("UpdateNarrationMenuState");
        if (c.told)
            expected.insert(expected.end(), twelve.begin(), twelve.end());
        if (c.left)
            expected.push_back("UpdateIsMoviePlaying");
        const std::vector<std::string>& calls = client.GetCalls();
        // Must hold before the comparison below, since begin() + expected.size() would run past
        // the end of a shorter list.
        ASSERT_GE(calls.size(), expected.size());
        EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + expected.size()), expected);
        // Where the menu is left, the pops add calls of their own and only the beginning is
        // compared. Where it stays, nothing may follow the expected calls.
        if (!c.left) {
            EXPECT_EQ(calls.size(), expected.size());
        }
        if (c.told) {
            // The update goes through the client's echo first, so the world is read as it stands
            // after the round trip.
            client.EchoOutgoingUpdate();
            // The cleared forms differ by kind: a line break for the two project names, an empty
            // text for uniforms and palette hashes, and -1 for numbers and for each component of
            // the colour matrices.
            EXPECT_EQ(world.Dynamic().GetSlotValue<std::string>(StateSync::DynamicState::OpenedProject), "\n");
            EXPECT_EQ(world.Dynamic().GetSlotValue<std::string>(StateSync::DynamicState::AttachedProject), "\n");
            EXPECT_EQ(world.Dynamic().GetSlotValue<std::string>(StateSync::DynamicState::ShaderUniforms), "");
            EXPECT_EQ(world.Dynamic().GetSlotValue<std::string>(StateSync::DynamicState::AttachedShaderUniforms), "");
            EXPECT_EQ(world.Get<int32_t>(StateSync::GlobalBlock::ShaderVariant), -1);
            EXPECT_EQ(world.Get<int32_t>(StateSync::GlobalBlock::AttachedShaderVariant), -1);
            EXPECT_EQ(world.Get<glm::ivec4>(StateSync::GlobalBlock::ColorMatrix), glm::ivec4(-1));
            EXPECT_EQ(world.Get<glm::ivec4>(StateSync::GlobalBlock::AttachedColorMatrix), glm::ivec4(-1));
            EXPECT_EQ(world.Get<int32_t>(StateSync::GlobalBlock::ColorPalette), -1);
            EXPECT_EQ(world.Get<int32_t>(StateSync::GlobalBlock::AttachedColorPalette), -1);
            EXPECT_EQ(world.Dynamic().GetSlotValue<std::string>(StateSync::DynamicState::PaletteHash), "");
            EXPECT_EQ(world.Dynamic().GetSlotValue<std::string>(StateSync::DynamicState::AttachedPaletteHash), "");
        }
        // Playing was switched on before the close, so it must have been switched off where the
        // menu is left and be untouched where it stays.
        EXPECT_EQ(project.GetPlayState(), !c.left);
        if (c.left) {
            // Two states go, the menu and the viewer below it, which brings the main menu to the
            // top.
            ASSERT_EQ(m_machine->GetStackDepth(), depth - 2);
            EXPECT_EQ(m_machine->GetTopState()->GetStateId(), MenuState::kMainMenu);
        } else {
            ASSERT_EQ(m_machine->GetStackDepth(), depth);
            EXPECT_EQ(m_machine->GetTopState(), menu);
        }
        // The popped states go at the next update.
        m_machine->Update(0.0f);
        // Back to no session, so that the pops and openings of the next row are not made under
        // this row's client state.
        client.SetState(0);
    }
}

// --- Tablet and lock -----------------------------------------------------------------------

TEST_F(VolumeMenuTest, ShowingTheTabletPlacesItBeforeTheViewerAndRequestsItsAnalyses)
{
    VoxelProject& project = Open(2);
    Menu* menu = PushMenu();
    m_machine->Update(0.0f);
    Tablet& tablet = *m_core->GetTablet();
    SB::Camera& camera = *m_core->GetCamera();
    // The camera stands away from the origin and looks 45 degrees to the side, so a tablet placed
    // in world space instead of before the eye would fail the checks.
    camera.SetPosition(glm::vec3(1.0f, 2.0f, 3.0f));
    camera.SetDirection(glm::vec3(1.0f, 0.0f, -1.0f));
    camera.UpdateView();
    // A copy and not the pointer, since the camera is moved again further down.
    const glm::mat4 eye = *camera.GetInverseViewMatrix();

    // Histogram page.
    Send("volaction_show_tablet", "", 0.0f, 0.0f, false, true);
    EXPECT_TRUE(tablet.IsShown());
    EXPECT_TRUE(project.GetOctree()->GetStatsRequested());
    EXPECT_TRUE(menu->IsRebuildPending());
    // Kept by value, to be compared with the transform after the tablet has been hidden.
    const glm::mat4 placed = tablet.GetTransform();
    // 0.05 left, 0.4 down and 0.75 ahead of the eye.
    const glm::vec3 expectedOrigin = glm::vec3(eye * glm::vec4(-0.05f, -0.4f, -0.75f, 1.0f));
    // In glm's column order the fourth column, index 3, holds the translation.
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(placed[3][i], expectedOrigin[i], 1e-4f) << i;
    // Each turn is multiplied on the right, so a point of the tablet is first turned 72 degrees
    // about x, then 200 about y and 180 about z; after that it is shifted and taken from eye to
    // world space.
    glm::mat4 turn = glm::rotate(glm::mat4(1.0f), glm::radians(180.0f), glm::vec3(0, 0, 1));
    turn = turn * glm::rotate(glm::mat4(1.0f), glm::radians(200.0f), glm::vec3(0, 1, 0));
    turn = turn * glm::rotate(glm::mat4(1.0f), glm::radians(72.0f), glm::vec3(1, 0, 0));
    const glm::mat4 expected = eye * glm::translate(glm::mat4(1.0f), glm::vec3(-0.05f, -0.4f, -0.75f)) * turn;
    // The whole matrix is compared within a tolerance, as the two sides may round differently on
    // their way to the same product.
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            EXPECT_NEAR(placed[c][r], expected[c][r], 1e-4f) << c << "," << r;
    // The switch in the header is read after an update, which carries out the rebuild found
    // pending above.
    m_machine->Update(0.0f);
    EXPECT_TRUE(NavChecked(Find(*menu, "TabletIconBorder")));

    // Hiding only hides it.
    camera.SetPosition(glm::vec3(-5.0f, 0.0f, 0.0f));
    // The camera has moved, so a tablet placed again while hiding would get another transform and
    // fail the exact comparison below.
    camera.UpdateView();
    // Withdrawn first, so that a request found after the hiding could only have come from the
    // hiding itself.
    project.GetOctree()->RequestColocalisation(false);
    Send("volaction_show_tablet", "", 0.0f, 0.0f, false, false);
    EXPECT_FALSE(tablet.IsShown());
    EXPECT_FALSE(project.GetOctree()->GetColocRequested());
    EXPECT_EQ(tablet.GetTransform(), placed);
    EXPECT_TRUE(menu->IsRebuildPending());

    // Colocalisation page: a project of two channels has its pass asked for.
    tablet.SelectTab("Colocalization");
    // Choosing the page must not ask for the pass on its own; otherwise the check after showing
    // the tablet would prove nothing.
    ASSERT_FALSE(project.GetOctree()->GetColocRequested());
    Send("volaction_show_tablet", "", 0.0f, 0.0f, false, true);
    EXPECT_TRUE(project.GetOctree()->GetColocRequested());
}

TEST_F(VolumeMenuTest, LockButtonShowsAndSetsTheMenuScreenLock)
{
    Open(1);
    Menu* menu = PushMenu();
    // Goes through both directions and ends locked, the state that the new menu further down has
    // to pick up.
    for (bool locked : {true, false, true}) {
        SCOPED_TRACE(locked);
        Send("lock_menu_transform", "", 0.0f, 0.0f, false, locked);
        EXPECT_EQ(m_core->GetVirtualDisplay()->GetIsLocationLocked(), locked);
        EXPECT_EQ(NavColour(Find(*menu, "LockButton")), ProxyColour(locked ? "Accent" : "InactiveGray"));
    }
    // A new menu shows the lock as it stands.
    m_machine->PopState();
    m_machine->Update(0.0f);
    Menu* again = m_machine->PushState<Menu>();
    // No lock message has reached this menu, so it can have the colour only from the display's own
    // state.
    EXPECT_EQ(NavColour(Find(*again, "LockButton")), ProxyColour("Accent"));
}

// --- Header --------------------------------------------------------------------------------

TEST_F(VolumeMenuTest, HeaderOfOneProjectHidesTheSecondFrameAndLocksTheThumbnail)
{
    // The name is given before the menu is pushed, as the header is checked right after the push,
    // with no update in between.
    Open(1).SetProjectName("cell");
    Menu* menu = PushMenu();
    EXPECT_FALSE(Find(*menu, "SecondThumbnailBackground")->IsVisible());
    EXPECT_FLOAT_EQ(NavLeftRel(Find(*menu, "ProjectNameLabel")), Menu::kNameLeftOneProject);
    EXPECT_EQ(LabelText(Find(*menu, "ProjectNameLabel")), "cell");
    // With one project there is nothing to choose between, so its thumbnail does not react to
    // clicks.
    EXPECT_FALSE(NavButtonEnabled(Find(*menu, "FirstProjectThumbnail")));
    EXPECT_EQ(NavColour(Find(*menu, "ThumbnailBackground")), ProxyColour("Accent"));
    // Without a library thumbnail, the default picture.
    EXPECT_EQ(NavFirstTexture(Find(*menu, "FirstProjectThumbnail")),
              TextureManager::GetInstance().GetTexture(Menu::kDefaultThumbnail, 0));
}

TEST_F(VolumeMenuTest, HeaderFramesTheEditedOfTwoProjectsAndMovesTheName)
{
    Open(1).SetProjectName("cell");
    // Opening the attached project makes it the edited one, so the header starts with its name and
    // with its frame lit.
    VoxelProject& attached = OpenAttached(1);
    attached.SetProjectName("nucleus");
    Menu* menu = PushMenu();
    // This pointer is used again after RebuildShaderSliders, so the test also relies on the
    // rebuild keeping the element.
    GUIElement* second = Find(*menu, "SecondThumbnailBackground");
    EXPECT_TRUE(second->IsVisible());
    EXPECT_EQ(NavColour(second), ProxyColour("Accent"));
    EXPECT_EQ(NavColour(Find(*menu, "ThumbnailBackground")), ProxyColour("Line"));
    // Guards the frame checks: if both names gave the same colour, they could not tell which
    // project is framed.
    EXPECT_NE(ProxyColour("Line"), ProxyColour("Accent"));
    EXPECT_FLOAT_EQ(NavLeftRel(Find(*menu, "ProjectNameLabel")), Menu::kNameLeftTwoProjects);
    EXPECT_EQ(LabelText(Find(*menu, "ProjectNameLabel")), "nucleus");
    // With two projects the thumbnail becomes a choice and is enabled, unlike in the header of one
    // project.
    EXPECT_TRUE(NavButtonEnabled(Find(*menu, "FirstProjectThumbnail")));

    // The main project edited: the frames swap at the next rebuild.
    attached.SetIsCurrent(false);
    menu->RebuildShaderSliders();
    EXPECT_EQ(NavColour(second), ProxyColour("Line"));
    EXPECT_EQ(NavColour(Find(*menu, "ThumbnailBackground")), ProxyColour("Accent"));
}

TEST_F(VolumeMenuTest, TabletSwitchLightsTheHalfThatHolds)
{
    Open(1);
    Menu* menu = PushMenu();
    // The half that holds is bold and coloured, the other one plain grey. The text style is
    // Regular in the row with the virtual display in use and Small in the row without it.
    const struct {
        bool shown;
        bool headSet;
        const char* on;
        const char* off;
        const char* style;
    } cases[] = {
        {true, true, "<b><c#e89c38ff>ON</c></b>", "<c#555555FF>OFF</c>", "Regular"},
        {false, false, "<c#555555FF>ON</c>", "<b><c#e89c38ff>OFF</c></b>", "Small"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        m_core->GetTablet()->SetShown(c.shown);
        m_core->SetUseVirtualDisplay(c.headSet);
        // Rebuilt directly, because the tablet and the display were changed behind the menu's back
        // and not through one of its messages.
        menu->RebuildShaderSliders();
        auto* on = dynamic_cast<Label*>(Find(*menu, "TabletOnText"));
        auto* off = dynamic_cast<Label*>(Find(*menu, "TabletOffText"));
        // Both labels are dereferenced below, so a missing one has to end the test here.
        ASSERT_TRUE(on && off);
        EXPECT_EQ(on->m_text, c.on);
        EXPECT_EQ(off->m_text, c.off);
        // A label keeps the number of its style, so the name is turned into that number through
        // the text engine.
        const int style = TextEngine::GetInstance().GetStyleId(c.style);
        EXPECT_EQ(on->m_style, style);
        EXPECT_EQ(off->m_style, style);
        EXPECT_EQ(NavChecked(Find(*menu, "TabletIconBorder")), c.shown);
    }
}

TEST_F(VolumeMenuTest, ThumbnailsComeFromTheLibraryAndFallBackToTheDefaultPicture)
{
    // The library is searched by project name, so these two names have to match the entries put in
    // below.
    Open(1).SetProjectName("cell");
    OpenAttached(1).SetProjectName("broken");
    IVolumeLibrary::LibraryEntry good;
    good.name = "cell";
    good.thumbnail = NavPictureBase64();
    m_core->Library().PutEntry(good, "", false);
    IVolumeLibrary::LibraryEntry broken;
    broken.name = "broken";
    // Valid Base64 of the 13 characters, so decoding it succeeds and the failure comes only when
    // the bytes are read as a picture.
    broken.thumbnail = base64_encode(reinterpret_cast<const unsigned char*>("not a picture"), 13);
    m_core->Library().PutEntry(broken, "", false);

    // Capturing starts before the push, since the menu loads the thumbnails, and warns, while it
    // is being built.
    LumivoxTest::LogCapture log;
    Menu* menu = PushMenu();
    const std::shared_ptr<SB::Texture> fallback = TextureManager::GetInstance().GetTexture(Menu::kDefaultThumbnail, 0);

    // The library's picture, uploaded as it decodes: sRGB with alpha, linear.
    const std::shared_ptr<SB::Texture> picture = NavFirstTexture(Find(*menu, "FirstProjectThumbnail"));
    ASSERT_NE(picture, nullptr);
    // Without this check a silent fall back to the default picture would show up only as puzzling
    // sizes below.
    EXPECT_NE(picture, fallback);
    // The queries below all act on the texture currently bound to this target.
    glBindTexture(GL_TEXTURE_2D, picture->GetId());
    GLint width = 0, height = 0, format = 0, minify = 0, magnify = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minify);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &magnify);
    EXPECT_EQ(width, 3);
    EXPECT_EQ(height, 2);
    EXPECT_EQ(format, GL_SRGB8_ALPHA8);
    EXPECT_EQ(minify, GL_LINEAR);
    EXPECT_EQ(magnify, GL_LINEAR);
    // Room for 3 x 2 texels of 4 bytes, 24 in all, the same as the source picture.
    std::vector<uint8_t> texels(kNavPicture.size());
    // An alignment of 1 makes GL write the rows without padding, so the result can be compared
    // with the picture as one block.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    // Equality also settles the row order and the alpha: the top row comes first, so nothing is
    // flipped, and the texel 10, 20, 30, 40 is not multiplied by its alpha.
    EXPECT_EQ(texels, kNavPicture);

    // A thumbnail that is no picture: the default one, with a warning.
    EXPECT_EQ(NavFirstTexture(Find(*menu, "SecondProjectThumbnail")), fallback);
    EXPECT_TRUE(log.Contains("\"broken\" is not a picture")) << log.Text();
    // The argument picks the project: true asks for the attached one, which falls back, and false
    // for the main one, which has its own picture.
    EXPECT_EQ(menu->GetProjectThumbnail(true), fallback);
    EXPECT_NE(menu->GetProjectThumbnail(false), fallback);
}

// --- Saving and project choice ---------------------------------------------------------

TEST_F(VolumeMenuTest, SaveStoresTheDisplaySettingsAndTheAxesOnlyOfTheAnnotationPlot)
{
    // The axes are stored for source 1 only. Source 2 also has a plot, which shows that the kind
    // of plot decides and not merely whether there is one.
    const struct {
        const char* name;
        int source;
        bool axes;
    } cases[] = {
        {"annotation plot", 1, true},
        {"mask statistics plot", 2, false},
        {"no plot", 0, false},
    };
    // Numbers the folders, saved-1 to saved-3, so each row has its own database and cannot find
    // records stored by the row before.
    int folder = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_machine->PopAllStates();
        const std::filesystem::path place = m_home / ("saved-" + std::to_string(++folder));
        std::filesystem::create_directories(place);
        auto made = std::make_unique<NavSavedProject>(m_core.get(), place);
        // Ownership goes to the core a few lines down. Moving the unique_ptr leaves the object
        // where it is, so this reference stays valid while the core holds the project.
        NavSavedProject& project = *made;
        ASSERT_TRUE(project.m_databaseOpen);
        // The project is initialised before the core gets it and the menu binds to it.
        project.Init();
        m_core->SetProject(std::move(made));
        m_core->Client().World().Set(StateSync::GlobalBlock::MVDSource, uint8_t(c.source));
        Menu* menu = PushMenu();
        // An option click makes a change worth saving and turns the icon to Accent; without it,
        // the darker colour after the save could be the one it had from the start.
        Send("checkbox_action", "GRAD", 0.0f, 0.0f, false, true);
        ASSERT_EQ(NavColour(Find(*menu, "Save icon")), ProxyColour("Accent"));

        Send("volaction_save", "");
        EXPECT_EQ(NavColour(Find(*menu, "Save icon")), ProxyColour("AccentDark"));
        // The preset is looked up under the name the project reports after the save, so the test
        // does not fix that name.
        EXPECT_TRUE(project.HasShaderPreset(project.GetShaderPreset()));
        // The cut planes and their colours are stored in every row, whatever the plot; only the
        // axis record depends on it.
        EXPECT_TRUE(project.HasRecord("cutPlaneList"));
        EXPECT_TRUE(project.HasRecord("cutPlanesColorList"));
        EXPECT_EQ(project.HasRecord("mvdAxisIndex"), c.axes);
    }
}

TEST_F(VolumeMenuTest, ProjectThumbnailsChooseTheEditedProject)
{
    VoxelProject& main = Open(1);
    VoxelProject& attached = OpenAttached(2);
    // Opening made the attached project the edited one. This hands the role back, so that the
    // first click below has something to change.
    attached.SetIsCurrent(false);
    Menu* menu = PushMenu();
    ASSERT_EQ(menu->GetProject(), &main);

    Send("second_project_settings", "");
    EXPECT_EQ(m_core->GetCurrentProject(), &attached);
    EXPECT_EQ(menu->GetProject(), &attached) << "the selection message re-binds the menu at once";
    // Choosing one project takes the role from the other; the two flags are never both set after a
    // choice.
    EXPECT_FALSE(main.GetIsCurrent());
    EXPECT_FALSE(attached.GetIsBound());
    // The frames are read without an update or a rebuild by hand, so the choice itself must have
    // refreshed them.
    EXPECT_EQ(NavColour(Find(*menu, "SecondThumbnailBackground")), ProxyColour("Accent"));
    EXPECT_EQ(NavColour(Find(*menu, "ThumbnailBackground")), ProxyColour("Line"));

    // The way back is tested as well, since it must restore the main project's flag and clear the
    // attached one's.
    Send("first_project_settings", "");
    EXPECT_EQ(m_core->GetCurrentProject(), &main);
    EXPECT_EQ(menu->GetProject(), &main);
    EXPECT_TRUE(main.GetIsCurrent());
    EXPECT_FALSE(attached.GetIsCurrent());
    EXPECT_EQ(NavColour(Find(*menu, "ThumbnailBackground")), ProxyColour("Accent"));
    EXPECT_EQ(NavColour(Find(*menu, "SecondThumbnailBackground")), ProxyColour("Line"));
}

TEST_F(VolumeMenuTest, ProjectChoiceWithoutAnAttachedProjectIsIgnored)
{
    VoxelProject& main = Open(1);
    Menu* menu = PushMenu();
    // Settles the rebuild of the push, so that one found pending in the loop could only come from
    // a choice.
    m_machine->Update(0.0f);
    const glm::vec4 frame = NavColour(Find(*menu, "ThumbnailBackground"));
    LumivoxTest::LogCapture log;
    // Both buttons are tried: choosing the first project is ignored too, since the main project is
    // already the edited one.
    for (const char* action : {"second_project_settings", "first_project_settings"}) {
        SCOPED_TRACE(action);
        Send(action, "");
        EXPECT_EQ(m_core->GetCurrentProject(), &main);
        EXPECT_EQ(menu->GetProject(), &main);
        EXPECT_FALSE(menu->IsRebuildPending()) << "no selection message";
        EXPECT_EQ(NavColour(Find(*menu, "ThumbnailBackground")), frame);
    }
    // The actions are ignored on purpose and not for want of a handler: the menu must still
    // recognise them, so no complaint about an unknown event may be logged.
    EXPECT_FALSE(log.Contains("Unknown event")) << log.Text();
}
