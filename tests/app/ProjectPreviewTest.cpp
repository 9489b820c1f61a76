// The narration preview as the application runs it: a presentation played
// from the library turns the podium to the viewer's side, the frame update
// rebuilds the scene panels, and releasing a panel's handle after a tap
// plays the presentation from that narration.
#include "ApplicationTestSupport.h"

#include "app/core/Core.h"
#include "app/vrscene/ImagePanel.h"
#include "app/vrscene/ImageRender.h"
#include "app/vrscene/Podium.h"

#include "narration/PresentationManager.h"
#include "narration/ProjectPreview.h"
#include "narration/SupplementalFileManager.h"

#include "libraries/PresentationLibrary.h"

#include "render/TextureManager.h"

#include "foundation/InteractiveObject.h"
#include "foundation/MemoryFile.h"
#include "foundation/ObjectScene.h"
#include "foundation/Raster.h"
#include "foundation/Serialisation.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace ProjectPreviewTests {

constexpr float kFrame = 1.0f / 30.0f;

class ProjectPreviewTest : public LumivoxTest::InitialisedApplicationTest {
protected:
    Core& TheCore() { return *m_app.GetCore(); }
    PresentationManager& Manager() { return *TheCore().GetPresentationManager(); }
    ImageRender::Panels Scenes() { return TheCore().GetImageRender()->GetImagesOfType(ImagePanel::kScene); }
    bool InObjectScene(const std::shared_ptr<InteractiveObject>& handle)
    {
        const auto& objects = TheCore().GetObjectScene()->GetObjects();
        return std::find(objects.begin(), objects.end(), handle) != objects.end();
    }

    // The narrations hold no recordings: a frame would play through them
    // and end the presentation, so the tests stop it once it has started.
    void StopBoth()
    {
        TheCore().GetNarrationPlayer()->StopPlaying();
        Manager().StopPlaying();
    }

    // "Tour": a narration with a 160 x 90 thumbnail, then one without.
    void CreateTour()
    {
        std::vector<PresentationFile::Narration> narrations(2);
        narrations[0].narrationName = "with";
        narrations[1].narrationName = "without";
        Raster thumbnail = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(160, 90, 1));
        narrations[0].narrationThumbnail = SB::FileHandle(new SB::MemoryFileAppenable(), SB::Path());
        SB::WriteToFile(narrations[0].narrationThumbnail, thumbnail);
        ASSERT_TRUE(TheCore().GetPresentationLibrary()->CreatePresentationFile("Tour", "Ann", "", 0, {}, {},
                                                                                 narrations));
    }
};

TEST_F(ProjectPreviewTest, PlayingAPresentationShowsItsNarrationsAndATapPlaysFromOne)
{
    CreateTour();
    LumivoxTest::LogCapture log; // the narrations hold no recordings
    Podium& podium = *TheCore().GetPodium();
    EXPECT_EQ(TheCore().GetPreview(), podium.GetRecorderPreview());
    Manager().PlayPresentation("Tour", 0);
    EXPECT_EQ(podium.GetMode(), Podium::kViewerMode);
    EXPECT_EQ(TheCore().GetPreview(), podium.GetViewerPreview());
    EXPECT_FALSE(TheCore().GetPreview()->IsSlidePreview());
    EXPECT_TRUE(TheCore().GetPreview()->GetDirty());

    StopBoth();
    // The podium's preview button shows the arc, which shows the panels.
    TheCore().GetImageArc()->SetVisible(true);
    m_app.Update(kFrame);
    EXPECT_FALSE(TheCore().GetPreview()->GetDirty());
    ImageRender::Panels scenes = Scenes();
    ASSERT_EQ(scenes.size(), 2u);
    EXPECT_EQ(scenes[0]->GetTextureSize(), glm::ivec2(160, 90));
    EXPECT_EQ(scenes[1]->GetTextureSize(), glm::ivec2(106, 106));
    const auto fallback = TextureManager::GetInstance().GetTexture("defaultProjectThumbnail.pvr", 1);
    EXPECT_NE(scenes[0]->GetTexture(), fallback);
    EXPECT_EQ(scenes[1]->GetTexture(), fallback);
    for (const auto& panel : scenes) {
        EXPECT_TRUE(panel->IsVisible());
        EXPECT_TRUE(panel->GetName().empty());
        EXPECT_TRUE(InObjectScene(panel->GetHandle()));
    }

    // Nothing to step through.
    const int slide = TheCore().GetSupplementalFileManager()->GetSlideIndex();
    TheCore().GetPreview()->Next();
    TheCore().GetPreview()->Previous();
    EXPECT_EQ(TheCore().GetSupplementalFileManager()->GetSlideIndex(), slide);
    EXPECT_EQ(Scenes(), scenes);

    // A release after a drag of the arc (the tapped flag clear) is no tap.
    scenes[1]->SetTapped(false);
    scenes[1]->GetHandle()->Release();
    EXPECT_EQ(Manager().GetNarrationIndex(), 0);
    scenes[1]->SetTapped(true);
    scenes[1]->GetHandle()->Release();
    EXPECT_EQ(Manager().GetNarrationIndex(), 1);
    EXPECT_TRUE(TheCore().GetPreview()->GetDirty());

    // A panel the next rebuild removed: its handle's release does nothing.
    StopBoth();
    const std::shared_ptr<InteractiveObject> oldHandle = scenes[0]->GetHandle();
    scenes[0]->SetTapped(true);
    scenes.clear();
    m_app.Update(kFrame);
    EXPECT_FALSE(InObjectScene(oldHandle));
    EXPECT_EQ(Scenes().size(), 2u);
    oldHandle->Release();
    EXPECT_EQ(Manager().GetNarrationIndex(), 0);
    EXPECT_EQ(Manager().GetState(), 0);

    // Back on the recorder's side the slide preview is current and the
    // scene panels are hidden and cannot be picked.
    podium.SetMode(Podium::kRecorderMode);
    EXPECT_EQ(TheCore().GetPreview(), podium.GetRecorderPreview());
    EXPECT_TRUE(TheCore().GetPreview()->IsSlidePreview());
    for (const auto& panel : Scenes()) {
        EXPECT_FALSE(panel->IsVisible());
        EXPECT_FALSE(panel->GetHandle()->m_enabled);
    }
    EXPECT_TRUE(TheCore().GetImageRender()->GetImages().empty());
}

// A dirty preview that is not the current one waits until it is.
TEST_F(ProjectPreviewTest, ADirtyPreviewThatIsNotCurrentIsNotRebuilt)
{
    CreateTour();
    LumivoxTest::LogCapture log;
    Manager().PlayPresentation("Tour", 0);
    StopBoth();
    Podium& podium = *TheCore().GetPodium();
    podium.SetMode(Podium::kRecorderMode);
    m_app.Update(kFrame);
    EXPECT_TRUE(podium.GetViewerPreview()->GetDirty());
    EXPECT_TRUE(Scenes().empty());

    // Current but hidden by the podium's toggle: still waiting.
    podium.SetMode(Podium::kViewerMode);
    podium.SetPreviewShown(false);
    m_app.Update(kFrame);
    EXPECT_TRUE(Scenes().empty());
    podium.SetPreviewShown(true);
    m_app.Update(kFrame);
    EXPECT_EQ(Scenes().size(), 2u);
}

} // namespace ProjectPreviewTests
