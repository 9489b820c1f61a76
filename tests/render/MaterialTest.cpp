/*
 * Checks how material values travel from a parameter list into GL uniforms. A MaterialDefinition
 * turns a program's uniforms into word offsets in one float buffer, the XML list read by
 * MaterialFactory fills in defaults, each material gets its own values from them, and Bind uploads
 * them, which the tests confirm by reading the uniforms back from GL. Parameters marked global
 * read their words from the GlobalParameters singleton instead. That singleton, the ShaderManager
 * and the record of the current program are process-wide, so tests reset the record and use unique
 * names. The tests written with plain TEST use no GL fixture.
 */
#include "support/GLContextFixture.h"
#include "render/RenderTestSupport.h"

#include "render/GL.h"
#include "render/GlobalParameters.h"
#include "render/Material.h"
#include "render/MaterialDefinition.h"
#include "render/MaterialFactory.h"
#include "render/MaterialParameter.h"
#include "render/Shader.h"
#include "render/Texture.h"

#include "support/LogCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <glm/glm.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using LumivoxTest::BuildProgram;
using LumivoxTest::GLTest;
using LumivoxTest::LogCapture;
using LumivoxTest::RenderResources;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::Not;

namespace {

// Programs built on this shader have u_WVP as their first parameter, because an upper-case W sorts
// before the lower-case letters of the other uniforms. It takes words 0 to 15, so the next
// parameter starts at 16.
const char* const kPositionVertex = R"(#version 330 core
in vec3 a_pos;
uniform mat4 u_WVP;
void main() { gl_Position = u_WVP * vec4(a_pos, 1.0); }
)";

// Every kind of uniform the value table knows, each used so that none is
// optimised away.
const char* const kAllTypesVertex = R"(#version 330 core
in vec3 a_pos;
uniform mat4 u_m4;
uniform mat3 u_m3;
void main() { gl_Position = u_m4 * vec4(u_m3 * a_pos, 1.0); }
)";
// The material list test edits this text by searching for "out vec4" and "fragColor = u_v4". Keep
// both pieces when changing the shader, because a search that finds nothing makes
// std::string::replace throw.
const char* const kAllTypesFragment = R"(#version 330 core
uniform int u_i;
uniform float u_f;
uniform vec2 u_v2;
uniform vec3 u_v3;
uniform vec4 u_v4;
uniform ivec3 u_iv3;
uniform sampler2D u_s;
uniform samplerCube u_cube;
out vec4 fragColor;
void main()
{
    fragColor = u_v4 + vec4(u_v3, u_f) + vec4(u_v2, float(u_i), float(u_iv3.x + u_iv3.y + u_iv3.z))
              + texture(u_s, u_v2) + texture(u_cube, u_v3);
}
)";

// Reads a uniform back from the program, which need not be current for that. GL writes as many
// floats as the uniform's type has and takes no buffer size, so count must not be smaller than
// that: 3 for a vec3, 9 for a mat3, 16 for a mat4. Matrices come back column by column, the order
// glm::value_ptr gives.
std::vector<float> UniformFloats(GLuint program, const SB::Parameter& parameter, int count)
{
    std::vector<float> values(static_cast<size_t>(count));
    glGetUniformfv(program, parameter.m_location, values.data());
    return values;
}

GLint UniformInt(GLuint program, const SB::Parameter& parameter)
{
    // A failed query leaves the variable untouched, so it starts at a value that the callers do
    // not expect. For a sampler uniform the result is its texture unit.
    GLint value = -1;
    glGetUniformiv(program, parameter.m_location, &value);
    return value;
}

} // namespace

TEST(MaterialParameterWords, FollowTheUniformType)
{
    // A word is one float-sized slot of the value buffer, so a mat3 needs 3 * 3 = 9 words without
    // padding. The last five rows are types the value table does not hold: they give 0 words, mat2
    // included although it has four floats.
    const struct {
        const char* name;
        unsigned type;
        int words;
    } rows[] = {
        {"int", GL_INT, 1},          {"sampler2D", GL_SAMPLER_2D, 1},    {"sampler3D", GL_SAMPLER_3D, 1},
        {"float", GL_FLOAT, 1},      {"vec2", GL_FLOAT_VEC2, 2},         {"vec3", GL_FLOAT_VEC3, 3},
        {"vec4", GL_FLOAT_VEC4, 4},  {"ivec2", GL_INT_VEC2, 2},          {"ivec3", GL_INT_VEC3, 3},
        {"ivec4", GL_INT_VEC4, 4},   {"mat3", GL_FLOAT_MAT3, 9},         {"mat4", GL_FLOAT_MAT4, 16},
        {"samplerCube", GL_SAMPLER_CUBE, 0}, {"bool", GL_BOOL, 0},       {"uint", GL_UNSIGNED_INT, 0},
        {"double", GL_DOUBLE, 0},    {"mat2", GL_FLOAT_MAT2, 0},
    };
    for (const auto& row : rows)
        EXPECT_EQ(SB::Parameter::WordsOfType(row.type), row.words) << row.name;

    // The "type" texts of the material list; samplerCube reads one number
    // although its uniform takes none.
    EXPECT_EQ(SB::Parameter::WordsOfTypeName("samplerCube"), 1);
    EXPECT_EQ(SB::Parameter::WordsOfTypeName("mat4"), 16);
    // The two lookups differ in both range and failure value. GL_INT_VEC3 has three words as a
    // uniform type, but the text "ivec3" is unknown to the list and gives -1, where an unsupported
    // GL type gives 0.
    EXPECT_EQ(SB::Parameter::WordsOfTypeName("ivec3"), -1);
    EXPECT_EQ(SB::Parameter::WordsOfTypeName(""), -1);
}

TEST(MaterialFactoryNames, TextureNamesEndInPvr)
{
    // The last three characters are replaced by "pvr", whatever the extension's length.
    // "wood.jpeg" loses "peg" and keeps the j, which gives "wood.jpvr". A name with fewer than
    // three characters loses nothing and gets "pvr" appended.
    EXPECT_EQ(MaterialFactory::ToPVRName("wood.png"), "wood.pvr");
    EXPECT_EQ(MaterialFactory::ToPVRName("wood.jpeg"), "wood.jpvr");
    EXPECT_EQ(MaterialFactory::ToPVRName("ab"), "abpvr");
    EXPECT_EQ(MaterialFactory::ToPVRName(""), "pvr");
}

TEST(MaterialFactoryRules, NoDefinitionGivesNoMaterial)
{
    MaterialFactory factory;
    LogCapture log;
    // A default-constructed record resolves to the kind "UnlitColor", as the logged message shows.
    // The factory has read no list, so the lookup fails and the caller gets a null pointer that it
    // has to check for.
    EXPECT_EQ(factory.CreateMaterial(SB::EffectRecord(), "any"), nullptr);
    EXPECT_TRUE(log.Contains("Material kind \"UnlitColor\" is not defined in Materials.xml")) << log.Text();
}

// Fixture for the tests that need linked programs. It brings up the shared render resources before
// each test and clears the record of the current program.
class MaterialTest : public GLTest {
protected:
    void SetUp() override
    {
        // The base set-up has to come first, since the lines after it rely on what it prepares.
        // The result of RenderResources::Get is dropped because the call is made for its effect. A
        // new context may hand out a program name again, so a stale record could match a program
        // that was not made current; -1 matches none.
        GLTest::SetUp();
        RenderResources::Get();
        // The record of the current program outlives the last test's context.
        SB::SetCurrentProgram(-1);
    }
};

// Sorting by bytes fixes both index and offset. The mat4 u_WVP takes words 0 to 15, the vec4
// u_color 16 to 19 and the sampler u_texture word 20, 21 words in total.
TEST_F(MaterialTest, ParametersFollowTheByteOrderOfUniformNames)
{
    const auto shader = BuildProgram(kPositionVertex, R"(#version 330 core
uniform vec4 u_color;
uniform sampler2D u_texture;
out vec4 fragColor;
void main() { fragColor = u_color * texture(u_texture, vec2(0.5)); }
)");
    const auto definition = MaterialDefinition::Create("Layout", shader.get());

    ASSERT_EQ(definition->GetParameters().size(), 3u);
    const struct {
        const char* name;
        unsigned type;
        uint32_t offset;
    } expected[] = {{"u_WVP", GL_FLOAT_MAT4, 0}, {"u_color", GL_FLOAT_VEC4, 16}, {"u_texture", GL_SAMPLER_2D, 20}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(definition->GetParameterIndex(expected[i].name), i);
        const SB::Parameter* parameter = definition->GetParameterAt(i);
        // Both lookups must give the same object, not an equal copy. A missing parameter ends the
        // test here, before the pointer is used.
        ASSERT_EQ(parameter, definition->GetParameter(expected[i].name));
        EXPECT_EQ(parameter->GetType(), expected[i].type);
        // The raw offset equals the word offset just for local parameters, since bit 31 marks a
        // global one. Code that indexes a buffer should use GetWordOffset.
        EXPECT_EQ(parameter->m_offset, expected[i].offset) << "local: bit 31 clear";
        EXPECT_EQ(parameter->m_location, shader->GetUniform(expected[i].name).location);
        EXPECT_EQ(parameter->m_size, 1);
    }
    EXPECT_EQ(definition->GetValueCount(), 21u);
    EXPECT_EQ(definition->GetParameterIndex("u_absent"), -1);
    EXPECT_EQ(definition->GetParameter("u_absent"), nullptr);

    const auto material = definition->CreateMaterial("instance");
    EXPECT_EQ(material->GetName(), "instance");
    EXPECT_EQ(material->GetValueCount(), 21u);
    EXPECT_EQ(material->GetDefinition(), definition);
    EXPECT_EQ(material->GetShader(), shader.get());
    EXPECT_EQ(material->GetParameterIndex("u_texture"), 2);
    // A sampler uniform reserves a word for its unit but brings no texture with it; textures are
    // added to each material separately.
    EXPECT_TRUE(material->GetTextures().empty());
}

TEST_F(MaterialTest, BindUploadsEveryValueAndBindsTexturesInOrder)
{
    const auto shader = BuildProgram(kAllTypesVertex, kAllTypesFragment);
    const auto definition = MaterialDefinition::Create("AllTypes", shader.get());
    // Names sorted by bytes; samplerCube takes no words, ivec3 takes three.
    const std::vector<std::pair<std::string, uint32_t>> layout = {
        {"u_cube", 0}, {"u_f", 0},  {"u_i", 1},  {"u_iv3", 2}, {"u_m3", 5},
        {"u_m4", 14},  {"u_s", 30}, {"u_v2", 31}, {"u_v3", 33}, {"u_v4", 36},
    };
    // Each offset is the previous one plus the previous type's words. u_cube adds none, so u_f
    // shares offset 0 with it; u_m3 at 5 plus 9 puts u_m4 at 14, and 16 more put u_s at 30.
    for (const auto& [name, offset] : layout) {
        const SB::Parameter* parameter = definition->GetParameter(name);
        ASSERT_NE(parameter, nullptr) << name;
        EXPECT_EQ(parameter->GetWordOffset(), offset) << name;
    }
    EXPECT_EQ(definition->GetValueCount(), 40u);

    const auto material = definition->CreateMaterial("all");
    float* values = material->GetValues();
    const glm::mat3 m3(1, 2, 3, 4, 5, 6, 7, 8, 9);
    // The loop sets all sixteen elements, from 0.5 to 8.0 in steps that floats hold exactly. As no
    // two are equal, a transposed or shifted upload would show in the comparison.
    glm::mat4 m4;
    for (int i = 0; i < 16; ++i)
        glm::value_ptr(m4)[i] = static_cast<float>(i + 1) * 0.5f;
    // The parameter setters write straight into the buffer they are given, at the parameter's own
    // offset. Integers keep their bit pattern in a float word, so such a word must not be read as
    // a float number.
    definition->GetParameter("u_i")->SetInt(values, -7);
    definition->GetParameter("u_s")->SetInt(values, 3);
    definition->GetParameter("u_f")->SetFloat(values, 0.25f);
    definition->GetParameter("u_v2")->SetVec2(values, glm::vec2(1, 2));
    definition->GetParameter("u_v3")->SetVec3(values, glm::vec3(3, 4, 5));
    definition->GetParameter("u_v4")->SetVec4(values, glm::vec4(6, 7, 8, 9));
    definition->GetParameter("u_m3")->SetMat3(values, m3);
    definition->GetParameter("u_m4")->SetMat4(values, m4);
    // Setting by name through the material overwrites the 3, 4, 5 written above, so the uniform
    // must read 10, 11, 12 after Bind.
    material->SetVec3("u_v3", glm::vec3(10, 11, 12));
    material->SetVec3("u_absent", glm::vec3(1)); // nothing happens

    // The unit follows the order in which textures are added: the first goes to unit 0, the second
    // to unit 1. The 3 stored in u_s plays no part in that.
    const std::shared_ptr<SB::Texture> first = SB::Texture::Create();
    const std::shared_ptr<SB::Texture> second = SB::Texture::Create();
    material->AddTexture(first);
    material->AddTexture(second);

    // With the record cleared, Bind cannot take the program for current already and has to make it
    // so.
    SB::SetCurrentProgram(-1);
    material->Bind();
    const GLuint program = shader->GetProgram();
    GLint current = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(static_cast<GLuint>(current), program);

    EXPECT_EQ(UniformInt(program, *definition->GetParameter("u_i")), -7);
    EXPECT_EQ(UniformInt(program, *definition->GetParameter("u_s")), 3);
    EXPECT_THAT(UniformFloats(program, *definition->GetParameter("u_f"), 1), ElementsAre(0.25f));
    EXPECT_THAT(UniformFloats(program, *definition->GetParameter("u_v2"), 2), ElementsAre(1, 2));
    EXPECT_THAT(UniformFloats(program, *definition->GetParameter("u_v3"), 3), ElementsAre(10, 11, 12));
    EXPECT_THAT(UniformFloats(program, *definition->GetParameter("u_v4"), 4), ElementsAre(6, 7, 8, 9));
    EXPECT_THAT(UniformFloats(program, *definition->GetParameter("u_m3"), 9),
                ElementsAreArray(glm::value_ptr(m3), 9));
    EXPECT_THAT(UniformFloats(program, *definition->GetParameter("u_m4"), 16),
                ElementsAreArray(glm::value_ptr(m4), 16));

    for (GLint unit = 0; unit < 2; ++unit) {
        // GL reports the texture binding of the active unit, so each unit has to be made active
        // before the query.
        glActiveTexture(GL_TEXTURE0 + unit);
        GLint bound = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        EXPECT_EQ(static_cast<uint32_t>(bound), (unit == 0 ? first : second)->GetId()) << "unit " << unit;
    }
    material->Unbind();
    for (GLint unit = 0; unit < 2; ++unit) {
        glActiveTexture(GL_TEXTURE0 + unit);
        // Starts at -1 because 0 is the expected answer here; a query that failed would otherwise
        // pass.
        GLint bound = -1;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        EXPECT_EQ(bound, 0) << "unit " << unit;
    }
    // The record and GL are cleared together. If just one were, the record would no longer tell
    // which program GL has current.
    SB::SetCurrentProgram(-1);
    glUseProgram(0);
}

TEST_F(MaterialTest, SetterOfTheWrongTypeAssertsAndWritesNothing)
{
    const auto shader = BuildProgram(kAllTypesVertex, kAllTypesFragment);
    const auto definition = MaterialDefinition::Create("WrongType", shader.get());
    // The buffer has the full 40 words, so even a wrongly accepted mat4 at u_f's offset 0 would
    // stay inside it and show up as changed words instead of damaging other memory.
    std::vector<float> values(definition->GetValueCount(), 0.5f);
    const SB::Parameter& single = *definition->GetParameter("u_f");
    const SB::Parameter& sampler = *definition->GetParameter("u_s");

    // The texts are the setters' own conditions as the assertion logs them, so rewording a
    // condition in a setter means changing it here as well. The float parameter refuses six
    // setters; SetFloat would suit it, so the sampler takes that row.
    const struct {
        const char* expression;
        std::function<void()> call;
    } rows[] = {
        {"GetType() == Shader::SB_FLOAT_MAT4", [&] { single.SetMat4(values.data(), glm::mat4(2.0f)); }},
        {"GetType() == Shader::SB_FLOAT_MAT3", [&] { single.SetMat3(values.data(), glm::mat3(2.0f)); }},
        {"GetType() == Shader::SB_FLOAT_VEC4", [&] { single.SetVec4(values.data(), glm::vec4(2.0f)); }},
        {"GetType() == Shader::SB_FLOAT_VEC3", [&] { single.SetVec3(values.data(), glm::vec3(2.0f)); }},
        {"GetType() == Shader::SB_FLOAT_VEC2", [&] { single.SetVec2(values.data(), glm::vec2(2.0f)); }},
        {"GetType() == Shader::SB_INT || GetType() == Shader::SB_SAMPLER_2D || GetType() == Shader::SB_SAMPLER_3D",
         [&] { single.SetInt(values.data(), 2); }},
        {"GetType() == Shader::SB_FLOAT", [&] { sampler.SetFloat(values.data(), 2.0f); }},
    };
    for (const auto& row : rows) {
        // A new capture for each row keeps the text logged by an earlier row from satisfying this
        // one.
        LogCapture log;
        row.call();
        EXPECT_TRUE(log.Contains(row.expression)) << log.Text();
    }
    EXPECT_EQ(values, std::vector<float>(definition->GetValueCount(), 0.5f))
        << "a value of another type may be larger than the parameter's words";
}

TEST_F(MaterialTest, MaterialListGivesDefaultsAndRefusesValuesThatDoNotFit)
{
    // The shader store and the ShaderManager are shared by all tests, so the names must not meet
    // those of another test.
    const std::string vertex = RenderResources::Unique("list.vs");
    const std::string fragment = RenderResources::Unique("list.fs");
    const std::string other = RenderResources::Unique("other.fs");
    RenderResources::Get().WriteShader(vertex, kAllTypesVertex);
    std::string lastFragment = kAllTypesFragment;
    // Replacing zero characters inserts the new declaration in front of the output.
    lastFragment.replace(lastFragment.find("out vec4"), 0, "uniform float u_zlast;\n");
    // The 16 characters replaced are exactly "fragColor = u_v4". The new factor uses u_zlast in
    // the result, without which the linker could drop it and the parameter would not exist.
    lastFragment.replace(lastFragment.find("fragColor = u_v4"), 16, "fragColor = u_zlast * u_v4");
    RenderResources::Get().WriteShader(fragment, lastFragment);
    RenderResources::Get().WriteShader(other, "#version 330 core\nuniform vec4 u_tint;\nout vec4 fragColor;\n"
                                              "void main() { fragColor = u_tint; }\n");
    // u_zlast's words are the last of the buffer: a mat4 there would run 15
    // words past its end.
    const std::string list = R"(<?xml version="1.0"?>
<materials>
  <material name="Kind">
    <shader fs=")" + other + R"(" vs=")" + vertex + R"(" />
  </material>
  <material name="Typed">
    <shader fs=")" + fragment + R"(" vs=")" + vertex + R"(" />
    <parameter name="u_i" type="int" value="-4" />
    <parameter name="u_s" type="sampler2D" value="2" />
    <parameter name="u_f" type="float" value="0.5" />
    <parameter name="u_v2" type="vec2" value="1 2" />
    <parameter name="u_v3" type="vec3" value=" 3
      4	5 " />
    <parameter name="u_v4" type="vec4" value="6 7 8 9" />
    <parameter name="u_m3" type="mat3" value="1 2 3 4 5 6 7 8 9" />
    <parameter name="u_m4" type="mat4" value="1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16" />
    <parameter name="u_missing" type="float" value="1" />
    <parameter name="u_iv3" type="weird" value="1 2 3" />
    <parameter name="u_zlast" type="mat4" value="1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16" />
    <parameter name="u_cube" type="samplerCube" value="5" />
  </material>
  <material name="Kind">
    <shader fs=")" + fragment + R"(" vs=")" + vertex + R"(" />
  </material>
</materials>
)";
    MaterialFactory factory;
    LogCapture log;
    // The return value counts the material elements read, three with the repeated "Kind", while
    // the factory keeps one definition per name and so holds two.
    EXPECT_EQ(factory.ParseMaterialList(list, "test list"), 3);
    EXPECT_EQ(factory.GetDefinitionCount(), 2u);

    const auto kind = factory.GetDefinition("Kind");
    ASSERT_NE(kind, nullptr);
    // The first "Kind" used the other fragment shader. The manager gives the same object for the
    // same files, so comparing pointers is enough to tell which definition was kept.
    EXPECT_EQ(kind->GetShader(), ShaderManager::GetInstance().GetShader(fragment, vertex, ""))
        << "the later definition of a name replaces the earlier";

    const auto typed = factory.GetDefinition("Typed");
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->GetName(), "Typed");
    const std::vector<float>& defaults = typed->GetDefaultValues();
    // The 40 words of the unedited shaders plus one for u_zlast, which sorts after u_v4 and
    // therefore sits at word 40.
    ASSERT_EQ(defaults.size(), 41u);
    // Copies the words of a parameter out of the defaults. The lookup is not checked for null, so
    // the name must be a uniform of the program.
    auto words = [&](const char* name, int count) {
        const uint32_t offset = typed->GetParameter(name)->GetWordOffset();
        return std::vector<float>(defaults.begin() + offset, defaults.begin() + offset + count);
    };
    // Integer defaults are stored as raw bits in a float word, so they are copied out as bytes;
    // converting the float would give another number.
    auto integer = [&](const char* name) {
        int value = 0;
        std::memcpy(&value, &defaults[typed->GetParameter(name)->GetWordOffset()], sizeof(value));
        return value;
    };
    EXPECT_EQ(integer("u_i"), -4);
    EXPECT_EQ(integer("u_s"), 2);
    EXPECT_THAT(words("u_f", 1), ElementsAre(0.5f));
    EXPECT_THAT(words("u_v2", 2), ElementsAre(1, 2));
    // The text of this value has leading and trailing blanks, a line break and a tab, and all of
    // them count as plain separators.
    EXPECT_THAT(words("u_v3", 3), ElementsAre(3, 4, 5));
    EXPECT_THAT(words("u_v4", 4), ElementsAre(6, 7, 8, 9));
    EXPECT_THAT(words("u_m3", 9), ElementsAre(1, 2, 3, 4, 5, 6, 7, 8, 9));
    EXPECT_THAT(words("u_m4", 16), ElementsAre(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16));
    EXPECT_THAT(words("u_iv3", 3), ElementsAre(0, 0, 0)) << "an unknown type is ignored";
    // The text starts with 1, so writing just the first number would leave 1 here. The 0 shows
    // that the whole value was turned down.
    EXPECT_THAT(words("u_zlast", 1), ElementsAre(0)) << "refused, not cut";

    // Only the two values that do not fit are reported; a uniform the
    // program lacks and an unknown type are skipped quietly.
    EXPECT_TRUE(log.Contains("Material parameter \"u_zlast\" of type \"mat4\" does not fit its uniform")) << log.Text();
    // For samplerCube the text gives one number but the uniform has zero words, so even a single
    // value does not fit.
    EXPECT_TRUE(log.Contains("Material parameter \"u_cube\" of type \"samplerCube\" does not fit its uniform"))
        << log.Text();
    EXPECT_THAT(log.Text(), Not(HasSubstr("u_missing")));
    EXPECT_THAT(log.Text(), Not(HasSubstr("u_iv3")));

    // Instances start from the defaults and change only themselves.
    const auto first = typed->CreateMaterial("first");
    const auto second = typed->CreateMaterial("second");
    // Compared bit for bit: integer words read as floats may be NaN.
    ASSERT_EQ(first->GetValueCount(), defaults.size());
    EXPECT_EQ(std::memcmp(first->GetValues(), defaults.data(), defaults.size() * sizeof(float)), 0);
    // Word 33 is where u_v3 starts. Writing it in one material must leave the other material and
    // the definition at 3, which holds as long as each material has its own copy of the defaults.
    first->SetVec3("u_v3", glm::vec3(-1, -2, -3));
    const uint32_t v3 = typed->GetParameter("u_v3")->GetWordOffset();
    EXPECT_EQ(first->GetValues()[v3], -1.0f);
    EXPECT_EQ(second->GetValues()[v3], 3.0f);
    EXPECT_EQ(typed->GetDefaultValues()[v3], 3.0f);
}

TEST_F(MaterialTest, MaterialListThatDoesNotParseAddsNothing)
{
    MaterialFactory factory;
    LogCapture log;
    // The text breaks off inside the shader tag, after a complete material tag. The list is taken
    // whole or not at all, so material A is not defined and the count is 0.
    EXPECT_EQ(factory.ParseMaterialList("<materials><material name=\"A\"><shader", "broken list"), 0);
    EXPECT_EQ(factory.GetDefinitionCount(), 0u);
    EXPECT_TRUE(log.Contains("Material list broken list does not parse")) << log.Text();
}

TEST_F(MaterialTest, GlobalParametersShareOneValueAcrossPrograms)
{
    const std::string vertex = RenderResources::Unique("sun.vs");
    const std::string firstFragment = RenderResources::Unique("sunA.fs");
    const std::string secondFragment = RenderResources::Unique("sunB.fs");
    // Registered globals outlive a test run because GlobalParameters is a singleton. When the test
    // is repeated in one process, an old tint name would already be registered, so each run makes
    // a new one. u_sunDirection keeps its type and can be reused.
    static int runs = 0;
    const std::string tint = "u_sharedTint" + std::to_string(++runs);
    RenderResources::Get().WriteShader(vertex, kPositionVertex);
    // Explicit locations make the two programs disagree on where the shared
    // uniform lives.
    RenderResources::Get().WriteShader(firstFragment, "#version 430 core\nlayout(location = 2) uniform vec3 "
                                                      "u_sunDirection;\nuniform vec3 " + tint +
                                                      ";\nout vec4 fragColor;\nvoid main() { fragColor = "
                                                      "vec4(u_sunDirection + " + tint + ", 1.0); }\n");
    RenderResources::Get().WriteShader(secondFragment, "#version 430 core\nlayout(location = 7) uniform vec3 "
                                                       "u_sunDirection;\nuniform vec4 " + tint +
                                                       ";\nout vec4 fragColor;\nvoid main() { fragColor = "
                                                       "vec4(u_sunDirection, 1.0) + " + tint + "; }\n");
    // The global flag is spelt "yes", "1", "True" and "t", and each spelling must switch it on.
    // For the last one this shows in the logged type conflict, as that parameter ends up local.
    const std::string list = R"(<materials>
  <material name="SunA">
    <shader fs=")" + firstFragment + R"(" vs=")" + vertex + R"(" />
    <parameter name="u_sunDirection" type="vec3" value="1 2 3" global="yes" />
    <parameter name=")" + tint + R"(" type="vec3" value="0 0 0" global="1" />
  </material>
  <material name="SunB">
    <shader fs=")" + secondFragment + R"(" vs=")" + vertex + R"(" />
    <parameter name="u_sunDirection" type="vec3" value="4 5 6" global="True" />
    <parameter name=")" + tint + R"(" type="vec4" value="0.5 0.5 0.5 0.5" global="t" />
  </material>
</materials>)";
    MaterialFactory factory;
    LogCapture log;
    // The order of the two materials matters: SunA comes first and registers the tint as vec3, so
    // it is SunB's vec4 that is refused.
    ASSERT_EQ(factory.ParseMaterialList(list, "sun list"), 2);
    const auto a = factory.GetDefinition("SunA");
    const auto b = factory.GetDefinition("SunB");
    SB::Parameter* sunA = a->GetParameter("u_sunDirection");
    SB::Parameter* sunB = b->GetParameter("u_sunDirection");
    ASSERT_TRUE(sunA && sunB);
    EXPECT_TRUE(sunA->IsGlobal());
    EXPECT_TRUE(sunB->IsGlobal());
    EXPECT_EQ(sunA->m_offset, sunB->m_offset);
    EXPECT_EQ(sunA->m_location, 2);
    EXPECT_EQ(sunB->m_location, 7) << "a location belongs to its own program";
    // SunA's layout: u_WVP (16 words), the tint (3), u_sunDirection (3).
    EXPECT_THAT(std::vector<float>(a->GetDefaultValues().begin() + 19, a->GetDefaultValues().end()),
                ElementsAre(1, 2, 3))
        << "the default read stays in the definition";

    // The same name with another type cannot share the words.
    EXPECT_TRUE(a->GetParameter(tint)->IsGlobal());
    // After the refusal the parameter remains usable as a local one with words in its own
    // material.
    EXPECT_FALSE(b->GetParameter(tint)->IsGlobal());
    EXPECT_TRUE(log.Contains("Global material parameter \"" + tint + "\" is registered with type")) << log.Text();

    GlobalParameters& globals = GlobalParameters::GetInstance();
    const SB::Parameter* registered = globals.Find("u_sunDirection");
    ASSERT_NE(registered, nullptr);
    EXPECT_EQ(registered->m_offset, sunA->m_offset);
    // 7, 8, 9 differs from both lists' defaults, so finding it in a uniform proves that Bind took
    // the value from the shared buffer.
    registered->SetVec3(globals.GetValues(), glm::vec3(7, 8, 9));

    const auto materialA = a->CreateMaterial("a");
    const auto materialB = b->CreateMaterial("b");
    materialA->Bind();
    // Values reach a program when its material is bound, so each check follows a Bind. Each
    // program is read through its own parameter because the locations are 2 and 7.
    EXPECT_THAT(UniformFloats(a->GetShader()->GetProgram(), *sunA, 3), ElementsAre(7, 8, 9));
    materialB->Bind();
    EXPECT_THAT(UniformFloats(b->GetShader()->GetProgram(), *sunB, 3), ElementsAre(7, 8, 9));

    // Set through a material, a global parameter changes the one shared value
    // (its offset is not a word of the material's own buffer).
    materialB->SetVec3("u_sunDirection", glm::vec3(-1, 0, 1));
    materialA->Bind();
    EXPECT_THAT(UniformFloats(a->GetShader()->GetProgram(), *sunA, 3), ElementsAre(-1, 0, 1));

    // Set by name, as the application sets the sun at start-up; a name no
    // material made global is skipped.
    EXPECT_TRUE(globals.SetVec3("u_sunDirection", glm::vec3(3, 2, 1)));
    materialB->Bind();
    EXPECT_THAT(UniformFloats(b->GetShader()->GetProgram(), *sunB, 3), ElementsAre(3, 2, 1));
    // The whole shared buffer is compared, so a write to any wrong word would be noticed, not just
    // one to the sun's.
    const std::vector<float> before(globals.GetValues(), globals.GetValues() + globals.GetValueCount());
    EXPECT_FALSE(globals.SetVec3("u_noSuchGlobal", glm::vec3(5)));
    EXPECT_EQ(std::vector<float>(globals.GetValues(), globals.GetValues() + globals.GetValueCount()), before);
    SB::SetCurrentProgram(-1);
    glUseProgram(0);
}
