// The wristwatch over the application's data: its digits follow an injected
// clock, replacing a face's texture only when that face's digit changes,
// and its controller offset follows the head set's vendor.
#include "ApplicationTestSupport.h"

#include "app/core/Core.h"
#include "app/vrscene/Wristwatch.h"

#include "render/Material.h"

#include <glm/gtc/matrix_transform.hpp>

#include <array>
#include <utility>

namespace {

class WristwatchTest : public LumivoxTest::InitialisedApplicationTest {
protected:
    Wristwatch& Watch() { return *m_app.GetCore()->GetWristwatch(); }

    void ShowTime(int hour, int minute)
    {
        Watch().SetClock([hour, minute] { return std::make_pair(hour, minute); });
        Watch().Update();
    }

    // The first texture of each digit face.
    std::array<const SB::Texture*, 4> Faces()
    {
        std::array<const SB::Texture*, 4> faces{};
        for (int face = 0; face < 4; ++face) {
            SB::SceneNode* node = Watch().GetModel()->FindNode("segDisplay_" + std::to_string(face));
            EXPECT_NE(node, nullptr) << face;
            if (node && !node->m_renderProxies.empty() && node->m_renderProxies[0].m_material &&
                !node->m_renderProxies[0].m_material->GetTextures().empty())
                faces[static_cast<size_t>(face)] = node->m_renderProxies[0].m_material->GetTextures()[0].get();
        }
        return faces;
    }

    const SB::Texture* Digit(int digit) { return Watch().GetDigitTexture(digit).get(); }

    // Puts a texture of its own on a face, which no digit texture can be
    // mistaken for: a face rewritten with the digit it already showed loses
    // it.
    const SB::Texture* Mark(int face)
    {
        SB::SceneNode* node = Watch().GetModel()->FindNode("segDisplay_" + std::to_string(face));
        SB::Material& material = *node->m_renderProxies[0].m_material;
        std::vector<std::shared_ptr<SB::Texture>> textures = material.GetTextures();
        textures.front() = SB::Texture::Create();
        material.SetTextures(textures);
        return textures.front().get();
    }
};

TEST_F(WristwatchTest, TheDataHasTheTenDigitsAndTheFourTexturedFaces)
{
    ASSERT_NE(Watch().GetModel(), nullptr);
    for (int digit = 0; digit < 10; ++digit)
        EXPECT_NE(Digit(digit), nullptr) << digit;
    for (const SB::Texture* face : Faces())
        EXPECT_NE(face, nullptr);
}

TEST_F(WristwatchTest, OnlyTheDigitsThatChangeAreReplaced)
{
    ASSERT_NE(Watch().GetModel(), nullptr);
    const auto atStart = Faces();
    ShowTime(0, 0);
    EXPECT_EQ(Faces(), atStart) << "midnight right after start replaces nothing";

    const SB::Texture* hourTens = Mark(0);
    ShowTime(9, 59);
    EXPECT_EQ(Faces()[0], hourTens) << "the hour's tens stay 0: the face is not rewritten";
    EXPECT_EQ(Faces()[1], Digit(9));
    EXPECT_EQ(Faces()[2], Digit(5));
    EXPECT_EQ(Faces()[3], Digit(9));

    ShowTime(10, 0);
    EXPECT_EQ(Faces(), (std::array<const SB::Texture*, 4>{Digit(1), Digit(0), Digit(0), Digit(0)}))
        << "09:59 to 10:00 changes all four";

    // 10:00 to 10:01 touches only the minute's units: the other faces keep
    // even a texture no digit has.
    const std::array<const SB::Texture*, 3> marks{Mark(0), Mark(1), Mark(2)};
    ShowTime(10, 1);
    const auto after = Faces();
    EXPECT_EQ(after[0], marks[0]);
    EXPECT_EQ(after[1], marks[1]);
    EXPECT_EQ(after[2], marks[2]);
    EXPECT_EQ(after[3], Digit(1));
}

TEST_F(WristwatchTest, TheOffsetFollowsTheVendorAndMovesTheModel)
{
    const glm::mat4 pose = glm::translate(glm::mat4(1.0f), glm::vec3(1.0f, 2.0f, 3.0f));
    const struct {
        int vendor;
        glm::vec3 position;
    } cases[] = {
        {0, {1.0f, 1.985f, 2.99f}},
        {1, {1.0f, 1.99f, 2.89f}},
        {2, {1.0f, 2.0f, 3.0f}},
        {3, {1.0f, 2.0f, 3.0f}},
    };
    for (const auto& c : cases) {
        Watch().SetControllerOffset(1); // a previous offset is not kept
        Watch().SetControllerOffset(c.vendor);
        Watch().SetTransform(pose);
        const glm::vec3 position(Watch().GetTransform()[3]);
        EXPECT_NEAR(position.x, c.position.x, 1e-5f) << c.vendor;
        EXPECT_NEAR(position.y, c.position.y, 1e-5f) << c.vendor;
        EXPECT_NEAR(position.z, c.position.z, 1e-5f) << c.vendor;
        ASSERT_NE(Watch().GetModel(), nullptr);
        EXPECT_EQ(glm::vec3((*Watch().GetModel()->GetWorldMatrix())[3]), position) << "the model moves with it";
    }
}

} // namespace
