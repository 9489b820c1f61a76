/*
 * Checks how a material list becomes definitions and how an effect's channels select one of them.
 * The first test loads the shipped list, inspects programs and defaults, and draws one triangle to
 * see material and instance colour multiplied. The second parses a small list of its own, in which
 * all five kinds share one program, and runs a table of effects through the factory to pin the
 * order of the rules. Both depend on the record of the current program being reset, because that
 * record and the shader cache outlive a test's context.
 */
#include "support/GLContextFixture.h"
#include "render/RenderTestSupport.h"

#include "render/FBO.h"
#include "render/GL.h"
#include "render/Material.h"
#include "render/MaterialDefinition.h"
#include "render/MaterialFactory.h"
#include "render/Mesh.h"
#include "render/Shader.h"
#include "render/Texture.h"
#include "render/TextureManager.h"

#include "support/LogCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <glm/glm.hpp>

#include <cstring>
#include <string>
#include <vector>

using LumivoxTest::GLTest;
using LumivoxTest::LogCapture;
using LumivoxTest::MakeTriangleMesh;
using LumivoxTest::PixelAt;
using LumivoxTest::ReadPixels;
using LumivoxTest::RenderResources;
using LumivoxTest::ScopedVertexArray;
using LumivoxTest::SolidPVRFile;
using testing::ElementsAre;

namespace {

// Both tests walk this list, and the second builds its material list from it, so the expected
// parse count of 5 has to follow its length.
const char* const kKinds[] = {"GlassDisplay", "UnlitColor", "UnlitTexture", "LitTextureLightmap", "LitTexture"};

// Reads a parameter's default as count floats, starting at its word offset in the definition's
// shared value array. An unknown name gives an empty vector, which fails the caller's matcher
// instead of crashing. The count is not checked against the parameter's size, so the caller must
// pass the right one.
std::vector<float> Words(const std::shared_ptr<MaterialDefinition>& definition, const char* name, int count)
{
    const SB::Parameter* parameter = definition->GetParameter(name);
    if (!parameter)
        return {};
    const auto begin = definition->GetDefaultValues().begin() + parameter->GetWordOffset();
    return std::vector<float>(begin, begin + count);
}

// Integer defaults sit bit for bit in the array of float words, so the bytes are copied rather
// than converted: the integer 1 read as a float would be a tiny denormal that converts to 0. The
// parameter must exist in the definition.
int IntDefault(const std::shared_ptr<MaterialDefinition>& definition, const char* name)
{
    int value = -1;
    std::memcpy(&value, &definition->GetDefaultValues()[definition->GetParameter(name)->GetWordOffset()],
                sizeof(value));
    return value;
}

} // namespace

class MaterialFactoryTest : public GLTest {
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        RenderResources::Get();
        // The record of the current program outlives the last test's context.
        SB::SetCurrentProgram(-1);
    }
};

// The shipped programs are cached for the whole process by their file names,
// which outlive each test's context, so only this test draws with them.
TEST_F(MaterialFactoryTest, ShippedListDefinesTheFiveKindsWithWorkingPrograms)
{
    MaterialFactory factory;
    LogCapture log;
    // Both captures have to be running before the list is loaded, since the reports they look for
    // are made during loading.
    testing::internal::CaptureStdout();
    factory.LoadMaterialList();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "the shipped programs compile without a report";
    EXPECT_TRUE(log.Contains("Reading material list: Materials.xml")) << log.Text();
    EXPECT_FALSE(log.Contains("E: ")) << log.Text();
    EXPECT_FALSE(log.Contains("W: ")) << log.Text();

    for (const char* kind : kKinds) {
        SCOPED_TRACE(kind);
        const auto definition = factory.GetDefinition(kind);
        ASSERT_NE(definition, nullptr);
        const SB::Shader* shader = definition->GetShader();
        ASSERT_NE(shader, nullptr);
        // GL gives location -1 to a name that is not active in a linked program, so a location of
        // 0 or more shows that the program linked and really uses the name.
        EXPECT_GE(shader->a_pos.location, 0) << "linked";
        EXPECT_GE(shader->u_VP.location, 0);
        EXPECT_GE(shader->GetUniform("u_model_matrix_tbo").location, 0);
        EXPECT_GE(shader->GetUniform("u_color_tbo").location, 0);
    }
    const auto unlitColor = factory.GetDefinition("UnlitColor");
    EXPECT_THAT(Words(unlitColor, "u_unlitColor", 3), ElementsAre(1, 1, 1));
    EXPECT_EQ(IntDefault(factory.GetDefinition("UnlitTexture"), "u_texture"), 0);
    const auto lightmap = factory.GetDefinition("LitTextureLightmap");
    // These defaults are texture units and match the order in which CreateMaterial lists the
    // textures: colour on unit 0, light map on unit 1, as the table in the next test expects.
    EXPECT_EQ(IntDefault(lightmap, "u_texture"), 0);
    EXPECT_EQ(IntDefault(lightmap, "u_lightmap"), 1);
    for (const char* kind : {"LitTexture", "LitTextureLightmap"}) {
        for (const char* name : {"u_sunDirection", "u_sunLuminance"}) {
            const SB::Parameter* parameter = factory.GetDefinition(kind)->GetParameter(name);
            ASSERT_NE(parameter, nullptr) << kind << " " << name;
            EXPECT_TRUE(parameter->IsGlobal()) << kind << " " << name;
        }
    }
    EXPECT_TRUE(factory.GetDefinition("GlassDisplay")->GetParameter("u_skyLuminance")->IsGlobal());

    // An unlit-colour effect drawn as the render proxy would: the material's
    // colour times the instance colour.
    ScopedVertexArray vertexArray;
    SB::FBO target;
    ASSERT_EQ(target.Init(8, 8, false, false, true, false), 0);
    target.Bind();
    glViewport(0, 0, 8, 8);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);

    SB::EffectRecord effect;
    // Channel 2 carries the unlit colour; with no texture and no glass value set, the effect
    // becomes an UnlitColor material.
    effect.channels[2].color = glm::vec4(0.2f, 0.4f, 0.6f, 1.0f);
    const auto material = factory.CreateMaterial(effect, "");
    ASSERT_NE(material, nullptr);
    const auto mesh = MakeTriangleMesh(-1.0f, 1.0f, 1.0f, 1.0f, 1.0f);
    mesh->Upload(true, false);
    const glm::mat4 identity(1.0f);
    const glm::vec4 tint(1.0f, 0.5f, 1.0f, 1.0f);
    // The matrix and colour are locals that outlive both uploads and the draw, so the pointers
    // handed over stay valid throughout.
    mesh->SetInstanceMatrices(&identity[0][0]);
    mesh->SetInstanceColors(&tint.x);
    mesh->UploadInstanceColors();
    mesh->UploadInstanceMatrices();

    SB::SetCurrentProgram(-1);
    // Must come before the uniform calls, because glUniform writes to the program in use.
    material->Bind();
    const SB::Shader& shader = *material->GetShader();
    glUniformMatrix4fv(shader.u_VP.location, 1, GL_FALSE, &identity[0][0]);
    // The samplers are pointed at units 0 and 1, so Draw has to supply the instance colours on the
    // first and the matrices on the second.
    glUniform1i(shader.GetUniform("u_color_tbo").location, 0);
    glUniform1i(shader.GetUniform("u_model_matrix_tbo").location, 1);
    mesh->Draw(shader);
    material->Unbind();

    const auto pixels = ReadPixels(8, 8);
    const auto inside = PixelAt(pixels, 8, 1, 1);
    // Material times tint, scaled to bytes: red 0.2 * 1 * 255 = 51, green 0.4 * 0.5 * 255 = 51,
    // blue 0.6 * 1 * 255 = 153. The tolerance of 1 allows for rounding.
    EXPECT_NEAR(inside[0], 51, 1);
    EXPECT_NEAR(inside[1], 51, 1);
    EXPECT_NEAR(inside[2], 153, 1);
    // This pixel lies outside the triangle and keeps the clear colour.
    EXPECT_THAT(PixelAt(pixels, 8, 6, 6), ElementsAre(0, 0, 0, 255));
    target.Unbind();
    // The record is reset together with the real binding, so it does not go on naming a program
    // that is no longer in use.
    SB::SetCurrentProgram(-1);
    glUseProgram(0);
}

TEST_F(MaterialFactoryTest, EffectChannelsChooseTheKindAndItsTextures)
{
    // The five kinds over one program of this test's own: the shipped
    // programs belong to the test above.
    const std::string vertex = RenderResources::Unique("kinds.vs");
    // Unique names keep these shaders apart from other entries in the process-wide cache, which is
    // keyed by file name.
    const std::string fragment = RenderResources::Unique("kinds.fs");
    RenderResources::Get().WriteShader(vertex, "#version 330 core\nin vec3 a_pos;\n"
                                               "void main() { gl_Position = vec4(a_pos, 1.0); }\n");
    RenderResources::Get().WriteShader(fragment, "#version 330 core\nuniform vec3 u_unlitColor;\nout vec4 fragColor;\n"
                                                 "void main() { fragColor = vec4(u_unlitColor, 1.0); }\n");
    std::string list = "<materials>";
    // Since every kind gets the same two shader files, the program cannot tell the kinds apart;
    // the rows below compare definitions and names instead.
    for (const char* kind : kKinds)
        list += std::string("<material name=\"") + kind + "\"><shader fs=\"" + fragment + "\" vs=\"" + vertex +
                "\" /></material>";
    list += "</materials>";
    MaterialFactory factory;
    ASSERT_EQ(factory.ParseMaterialList(list, "kinds"), 5);
    const std::string colour = RenderResources::Unique("colour.png");
    const std::string detail = RenderResources::Unique("detail.tga");
    // Three different image extensions, each mapped by ToPVRName to the name under which the file
    // is actually written.
    const std::string light = RenderResources::Unique("light.bmp");
    for (const std::string& name : {colour, detail, light})
        RenderResources::Get().WriteTexture(MaterialFactory::ToPVRName(name), SolidPVRFile(10, 20, 30, 255));

    auto channel = [](int kind, const std::string& texture = std::string(), float value = 0.0f) {
        SB::EffectChannel result;
        result.kind = kind;
        result.texture = texture;
        result.value = value;
        return result;
    };
    // One effect and its expected outcome. Channels that are not listed keep their default values,
    // and textures are listed in unit order.
    struct Row {
        const char* name;
        std::vector<std::pair<int, SB::EffectChannel>> channels;
        const char* kind;
        std::vector<std::string> textures;
    };
    // The rows fix the precedence: glass in channel 8, then a texture in channel 0, then one in
    // channel 1 with or without a light map in channel 2, and finally the plain colour. Glass
    // needs kind 1 and a value strictly above 0.8. As 0.8f is slightly larger than the double 0.8,
    // the row at the limit also requires the comparison to be made in float.
    const Row rows[] = {
        {"all zero", {}, "UnlitColor", {}},
        {"glass value above 0.8 wins over everything",
         {{8, channel(1, "", 0.9f)}, {1, channel(2, colour)}, {0, channel(2, detail)}},
         "GlassDisplay",
         {}},
        {"glass value of exactly 0.8 goes on", {{8, channel(1, "", 0.8f)}, {1, channel(1)}}, "UnlitColor", {}},
        {"a glass value in a texture channel goes on",
         {{8, channel(2, "", 0.9f)}, {1, channel(2, colour)}},
         "LitTexture",
         {colour}},
        {"texture in channel 0", {{1, channel(2, colour)}, {0, channel(2, detail)}}, "UnlitTexture", {detail}},
        {"texture with light map",
         {{1, channel(2, colour)}, {2, channel(2, light)}},
         "LitTextureLightmap",
         {colour, light}},
        {"texture only", {{1, channel(2, colour)}}, "LitTexture", {colour}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SB::EffectRecord effect;
        for (const auto& [number, value] : row.channels)
            effect.channels[static_cast<size_t>(number)] = value;
        const auto material = factory.CreateMaterial(effect, "ignored");
        ASSERT_NE(material, nullptr);
        EXPECT_EQ(material->GetDefinition(), factory.GetDefinition(row.kind));
        // The name is built from the kind alone, for example MaterialFactoryLitTexture; the second
        // argument of CreateMaterial leaves no trace in it.
        EXPECT_EQ(material->GetName(), std::string("MaterialFactory") + row.kind);
        // Has to be fatal, because the loop below indexes the material's textures by the expected
        // count.
        ASSERT_EQ(material->GetTextures().size(), row.textures.size());
        for (size_t i = 0; i < row.textures.size(); ++i) {
            const std::shared_ptr<SB::Texture>& texture = material->GetTextures()[i];
            // Compares pointers: the material must hold the very object the texture manager
            // returns for the converted name, not a second copy.
            EXPECT_EQ(texture, TextureManager::GetInstance().GetTexture(MaterialFactory::ToPVRName(row.textures[i]), 1))
                << "unit " << i;
            EXPECT_EQ(texture->GetWidth(), 4u) << "read from the .pvr file";
        }
    }

    // An untextured effect takes its colour from channel 2.
    SB::EffectRecord effect;
    effect.channels[2].color = glm::vec4(0.1f, 0.2f, 0.3f, 0.4f);
    const auto material = factory.CreateMaterial(effect, "");
    ASSERT_NE(material, nullptr);
    // The offset belongs to the UnlitColor definition, so it serves for the black material below
    // as well.
    const uint32_t offset = material->GetDefinition()->GetParameter("u_unlitColor")->GetWordOffset();
    // Three words are compared because the uniform is a vec3; the channel's alpha of 0.4 has no
    // place in it.
    EXPECT_THAT(std::vector<float>(material->GetValues() + offset, material->GetValues() + offset + 3),
                ElementsAre(0.1f, 0.2f, 0.3f));
    const auto black = factory.CreateMaterial(SB::EffectRecord(), "");
    EXPECT_THAT(std::vector<float>(black->GetValues() + offset, black->GetValues() + offset + 3),
                ElementsAre(0, 0, 0));
}
