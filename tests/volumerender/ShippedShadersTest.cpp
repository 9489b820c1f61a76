// The shipped volume-rendering data: the render-scheme file declares what the
// system relies on, every shader variant it implies exists, compiles and
// links under the software renderer with slider uniforms of the right types,
// the render shaders draw what their options promise, and the sixteen
// built-in colour maps load and differ.
#include "support/GLContextFixture.h"
#include "render/RenderTestSupport.h"

#include "volumerender/RenderSchemes.h"
#include "volumerender/TransferFunction.h"

#include "render/GL.h"
#include "render/Shader.h"
#include "render/Texture.h"
#include "render/TextureManager.h"
#include "foundation/FileSystem.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

using LumivoxTest::GLTest;

namespace {

// The engine's data folder and the folder of the generated shader variants
// as resources (once per process); every call sets the shader and texture
// folders again, which other tests may have changed.
void UseShippedData()
{
    static const bool registered = [] {
        LumivoxTest::RenderResources::Get();
        SB::FileSystem::AddResourcesSearchPath(LUMIVOX_GENERATED_DATA_DIR);
        return true;
    }();
    (void)registered;
    LumivoxTest::RenderResources::Get();
}

struct Option {
    std::string name;
    std::string defines;
};

struct Rule {
    std::vector<std::string> activated;
    std::vector<std::string> deactivated;
};

struct Parameter {
    std::string type;
    std::string name;
    std::string uniform;
    float min = 0;
    float defaultValue = 0;
};

struct Render {
    std::string name;
    std::string fragmentShader;
    std::string vertexShader;
    std::string defaultDefines;
    std::vector<Option> options;
    std::map<std::string, Rule> rules;
    std::vector<Parameter> parameters;

    const Parameter* Find(const std::string& type, const std::string& parameterName) const
    {
        for (const Parameter& parameter : parameters)
            if (parameter.type == type && parameter.name == parameterName)
                return &parameter;
        return nullptr;
    }
};

struct Schemes {
    std::vector<Option> globals;
    std::vector<Render> renders;
};

// The shipped file, read from the resources as the application reads it.
Schemes ReadShippedSchemes()
{
    UseShippedData();
    Schemes schemes;
    const SB::FileHandle file =
        SB::FileSystem::OpenFile("shaders/RenderSchemes.xml", SB::IFile::FILE_READ, SB::Location::Resources);
    EXPECT_TRUE(file.Valid()) << "shaders/RenderSchemes.xml is not among the resources";
    if (!file.Valid())
        return schemes;
    std::string text(file.GetSize(), '\0');
    file.Seek(0);
    EXPECT_TRUE(file.Read(text.data(), text.size()));
    pugi::xml_document document;
    const pugi::xml_parse_result parsed = document.load_buffer(text.data(), text.size());
    EXPECT_TRUE(parsed) << parsed.description();
    const pugi::xml_node root = document.first_child();
    for (pugi::xml_node node : root.children("global_option"))
        schemes.globals.push_back({node.attribute("name").value(), node.attribute("defines").value()});
    for (pugi::xml_node node : root.children("render")) {
        Render render;
        render.name = node.attribute("name").value();
        render.fragmentShader = node.attribute("fshader").value();
        render.vertexShader = node.attribute("vshader").value();
        render.defaultDefines = node.child("defaultDefines").attribute("list").value();
        for (pugi::xml_node parameter : node.children("parameter"))
            render.parameters.push_back({parameter.attribute("type").value(), parameter.attribute("name").value(),
                                         parameter.attribute("uniform").value(),
                                         parameter.attribute("min").as_float(),
                                         parameter.attribute("default").as_float()});
        for (pugi::xml_node option : node.children("option"))
            render.options.push_back({option.attribute("name").value(), option.attribute("defines").value()});
        for (pugi::xml_node ruleNode : node.children("option_rule")) {
            Rule rule;
            for (pugi::xml_node active : ruleNode.children("active"))
                rule.activated.push_back(active.attribute("name").value());
            for (pugi::xml_node inactive : ruleNode.children("inactive"))
                rule.deactivated.push_back(inactive.attribute("name").value());
            render.rules[ruleNode.attribute("condition").value()] = rule;
        }
        schemes.renders.push_back(std::move(render));
    }
    return schemes;
}

struct Variant {
    std::set<std::string> on; // option names
    std::string fragmentFile;
};

// The variants the runtime compiles, in its order: subsets of the render's
// options followed by the global ones, counted with the first option as the
// lowest bit, dropping those a rule (found by the option's defines) forbids.
void Enumerate(const Render& render, std::vector<Option> chosen, std::vector<Option> remaining,
               std::vector<Variant>& out)
{
    if (!remaining.empty()) {
        const Option last = remaining.back();
        remaining.pop_back();
        Enumerate(render, chosen, remaining, out);
        chosen.push_back(last);
        Enumerate(render, chosen, remaining, out);
        return;
    }
    Variant variant;
    std::string suffix = render.defaultDefines;
    for (const Option& option : chosen) {
        suffix += "-" + option.defines;
        variant.on.insert(option.name);
    }
    for (const Option& option : chosen) {
        const auto rule = render.rules.find(option.defines);
        if (rule == render.rules.end())
            continue;
        for (const std::string& name : rule->second.activated)
            if (!variant.on.count(name))
                return;
        for (const std::string& name : rule->second.deactivated)
            if (variant.on.count(name))
                return;
    }
    variant.fragmentFile = "shaders/DVR/" + render.fragmentShader + suffix + ".fs";
    out.push_back(std::move(variant));
}

std::vector<Variant> Variants(const Render& render, const std::vector<Option>& globals)
{
    std::vector<Option> all = render.options;
    all.insert(all.end(), globals.begin(), globals.end());
    std::vector<Variant> variants;
    Enumerate(render, {}, all, variants);
    return variants;
}

SB::FileHandle OpenResource(const std::string& path)
{
    return SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ, SB::Location::Resources);
}

// The sliders the system looks up by name and type.
const std::pair<const char*, const char*> kSystemSliders[] = {
    {"float", "Intensity"},          {"vec3", "Intensity"},           {"float", "Intensity  Ch. 4"},
    {"float", "Contrast"},           {"vec4", "Contrast"},            {"vec2", "Threshold"},
    {"vec2", "Window"},              {"vec4", "RGBA Threshold Low"},  {"vec4", "RGBA Threshold High"},
    {"vec4", "RGBA Window Low"},     {"vec4", "RGBA Window High"},
};

constexpr int kSliceRender = 3;

TEST(ShippedRenderSchemes, DeclaresTheRendersSlidersAndOptionsTheSystemUses)
{
    const Schemes schemes = ReadShippedSchemes();
    ASSERT_GE(schemes.renders.size(), 4u);
    EXPECT_NE(schemes.renders[kSliceRender].fragmentShader.find("Slice"), std::string::npos)
        << "render 3 draws the slice views";

    std::set<std::string> optionsInFile;
    for (size_t r = 0; r < schemes.renders.size(); ++r) {
        const Render& render = schemes.renders[r];
        SCOPED_TRACE(render.name);
        for (const auto& [type, name] : kSystemSliders) {
            const Parameter* slider = render.Find(type, name);
            ASSERT_NE(slider, nullptr) << type << " \"" << name << "\"";
            EXPECT_FALSE(slider->uniform.empty()) << name;
        }
        if (static_cast<int>(r) != kSliceRender) {
            // High-quality capture moves "Stride" to its minimum: the finest step.
            const Parameter* stride = render.Find("float", "Stride");
            ASSERT_NE(stride, nullptr) << "a ray-marching render needs a float \"Stride\"";
            EXPECT_GT(stride->min, 0.0f);
            EXPECT_LE(stride->min, stride->defaultValue);
        }
        std::set<std::string> names;
        for (const Option& option : render.options) {
            // Generation finds rules by defines, switching options by name.
            EXPECT_EQ(option.name, option.defines);
            names.insert(option.name);
            optionsInFile.insert(option.name);
        }
        for (const auto& [condition, rule] : render.rules) {
            EXPECT_TRUE(names.count(condition)) << "rule for an option the render lacks: " << condition;
            for (const std::string& name : rule.deactivated)
                EXPECT_TRUE(names.count(name)) << condition << " excludes an unknown option " << name;
            // Exclusions hold both ways, so switching either option on
            // switches the other one off.
            for (const std::string& name : rule.deactivated) {
                const auto other = render.rules.find(name);
                ASSERT_NE(other, render.rules.end()) << name;
                const auto& back = other->second.deactivated;
                EXPECT_NE(std::find(back.begin(), back.end(), condition), back.end()) << name << " / " << condition;
            }
        }

        const std::vector<Variant> variants = Variants(render, schemes.globals);
        ASSERT_FALSE(variants.empty());
        EXPECT_TRUE(variants.front().on.empty()) << "variant 0 has every option off";
        for (const Variant& variant : variants) {
            EXPECT_FALSE(variant.on.count("COLORRGB") && variant.on.count("COLORMAP")) << variant.fragmentFile;
            EXPECT_FALSE(variant.on.count("EMISSION") && variant.on.count("IMPROVED_EMISSION_MODEL"))
                << variant.fragmentFile;
        }
    }
    for (const char* option :
         {"COLORRGB", "CUT_PLANE", "COLORMAP", "ZMAP", "GRAD", "EMISSION", "IMPROVED_EMISSION_MODEL", "ROI"})
        EXPECT_TRUE(optionsInFile.count(option)) << option;
}

using ShippedShaderVariants = GLTest;

// The shipped file read as the application reads it at start-up: every
// render gets the variants the rules allow, all linked; the sixteen built-in
// colour maps get sixteen different palette keys; and the two-way exclusions
// work when options are switched at run time. Linking every shipped variant
// is the point, so with Mesa's cache empty (a fresh build) this takes about
// 10 s on two cores; a second run reads the programs from the cache.
TEST_F(ShippedShaderVariants, LoadThroughTheRenderSchemes)
{
    const Schemes schemes = ReadShippedSchemes();
    // Reading the scheme file creates the user's colour-map folder.
    LumivoxTest::TempDir home;
    LumivoxTest::ScopedEnv homeRoot("LUMIVOX_HOME_ROOT", home.Path().string());
    auto clearTables = [] {
        RenderSchemes::GetRenders().clear();
        RenderSchemes::GetPalettes().clear();
        RenderSchemes::GetOldPalettes().clear();
        RenderSchemes::GetPaletteRaster().clear();
    };
    clearTables();
    RenderSchemes::OpenSchemeFile("shaders/RenderSchemes.xml");
    const std::vector<RenderSchemes::Render>& renders = RenderSchemes::GetRenders();
    ASSERT_EQ(renders.size(), schemes.renders.size());
    for (size_t r = 0; r < renders.size(); ++r) {
        SCOPED_TRACE(schemes.renders[r].name);
        const std::vector<Variant> expected = Variants(schemes.renders[r], schemes.globals);
        const auto& variants = renders[r].GetVariants();
        ASSERT_EQ(variants.size(), expected.size());
        for (size_t v = 0; v < variants.size(); ++v) {
            EXPECT_EQ(variants[v].GetOptionNames(), expected[v].on) << expected[v].fragmentFile;
            ASSERT_TRUE(variants[v].shader);
            GLint linked = GL_FALSE;
            if (const unsigned program = variants[v].Program().GetProgram(); program != SB::Shader::kNoProgram)
                glGetProgramiv(program, GL_LINK_STATUS, &linked);
            EXPECT_EQ(linked, GL_TRUE) << expected[v].fragmentFile;
        }
    }
    std::set<std::string> keys;
    for (const auto& [number, key] : RenderSchemes::GetOldPalettes())
        keys.insert(key);
    EXPECT_EQ(RenderSchemes::GetOldPalettes().size(), 16u);
    EXPECT_EQ(keys.size(), 16u) << "two built-in colour maps are alike";

    {
        RenderSchemes project;
        RenderSchemes::Render* render = project.GetCurrentRender();
        ASSERT_NE(render, nullptr);
        render->EnableOption("COLORMAP", true, true);
        render->EnableOption("CUT_PLANE", true, true);
        EXPECT_TRUE(render->IsOptionEnabled("COLORMAP"));
        render->EnableOption("COLORRGB", true, true);
        EXPECT_TRUE(render->IsOptionEnabled("COLORRGB"));
        EXPECT_FALSE(render->IsOptionEnabled("COLORMAP"));
        EXPECT_TRUE(render->IsOptionEnabled("CUT_PLANE"));
        render->EnableOption("COLORMAP", true, true);
        EXPECT_TRUE(render->IsOptionEnabled("COLORMAP"));
        EXPECT_FALSE(render->IsOptionEnabled("COLORRGB"));
        render->EnableOption("EMISSION", true, true);
        render->EnableOption("IMPROVED_EMISSION_MODEL", true, true);
        EXPECT_TRUE(render->IsOptionEnabled("IMPROVED_EMISSION_MODEL"));
        EXPECT_FALSE(render->IsOptionEnabled("EMISSION"));
    }
    clearTables();
}

// Whether a slider's GL type matches the type of the uniform it feeds.
unsigned SliderGLType(const std::string& type)
{
    if (type == "float")
        return SB::Shader::SB_FLOAT;
    if (type == "vec2")
        return SB::Shader::SB_FLOAT_VEC2;
    if (type == "vec3")
        return SB::Shader::SB_FLOAT_VEC3;
    return SB::Shader::SB_FLOAT_VEC4;
}

// Every variant compiled and linked with its sliders' uniforms: like the
// test above, about 10 s on two cores with Mesa's cache empty, because no
// smaller set of programs checks every variant.
TEST_F(ShippedShaderVariants, EveryVariantCompilesAndLinksWithItsSliders)
{
    const Schemes schemes = ReadShippedSchemes();
    ASSERT_FALSE(schemes.renders.empty());
    for (size_t r = 0; r < schemes.renders.size(); ++r) {
        const Render& render = schemes.renders[r];
        const std::string vertexFile = "shaders/DVR/" + render.vertexShader + ".vs";
        for (const Variant& variant : Variants(render, schemes.globals)) {
            SCOPED_TRACE(variant.fragmentFile);
            SB::FileHandle vertex = OpenResource(vertexFile);
            SB::FileHandle fragment = OpenResource(variant.fragmentFile);
            ASSERT_TRUE(vertex.Valid()) << vertexFile << " is missing";
            ASSERT_TRUE(fragment.Valid()) << "the variant's file is missing";
            SB::Shader shader;
            ASSERT_EQ(shader.LoadFromFiles("", render.name, vertex, fragment, SB::FileHandle()), 0);
            EXPECT_NE(shader.GetUniform("u_voxels").location, -1);
            EXPECT_NE(shader.a_uv.location, -1);
            for (const Parameter& slider : render.parameters) {
                const SB::Shader::UniformInfo uniform = shader.GetUniform(slider.uniform);
                if (uniform.location != -1) {
                    EXPECT_EQ(uniform.type, SliderGLType(slider.type)) << slider.type << " " << slider.uniform;
                }
            }
            if (static_cast<int>(r) != kSliceRender) {
                const Parameter* stride = render.Find("float", "Stride");
                ASSERT_NE(stride, nullptr);
                EXPECT_NE(shader.GetUniform(stride->uniform).location, -1) << "the stride slider reaches nothing";
            }
            glDeleteProgram(shader.GetProgram());
        }
    }
}

// Per-draw uniforms that the cases vary.
struct Settings {
    glm::mat4 colorMatrix{1.0f};
    glm::mat4 roiInverse{1.0f};
    int planeCount = 0;
    glm::vec4 plane{0.0f};
    // Distance from the eye to the opaque scene, as the depth pass leaves it.
    float sceneDistance = 1e20f;
    // The ROI mask (every voxel holds maskValue) and its uniforms.
    uint16_t maskValue = 0;
    unsigned currentMask = 1;
    int overlap = 0;
    float maskBlank = 0.0f;
    float stride = 1.0f;
    // The block: voxels along each edge, and where it lies in the volume
    // (data coordinates).
    int voxels = 8;
    glm::vec3 bbMin{0.0f};
    glm::vec3 bbMax{1.0f};
    // The value of every voxel.
    uint8_t value = 128;
    // Bound as the colour map instead of the palette texture.
    TransferFunction* transfer = nullptr;
};

// Draws one 2 x 2 x 2 block (by default 8^3 voxels of a constant value, the
// whole volume) seen from z = 4 through the given variant into a 32 x 32
// target, as the renderer does: a screen-covering quad, blending off, what
// earlier blocks left on unit 3 (nothing here), the scene depth on unit 4
// (nothing there).
class VolumeDraw : public GLTest {
protected:
    static constexpr int kSize = 32;

    void SetUp() override
    {
        GLTest::SetUp();
        UseShippedData();
        glGenTextures(1, &m_volume);
        glBindTexture(GL_TEXTURE_3D, m_volume);
        glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        for (GLenum wrap : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R})
            glTexParameteri(GL_TEXTURE_3D, wrap, GL_CLAMP_TO_EDGE);
        // One channel reads as (v, v, v, 0), as the engine's volume textures do.
        const GLint swizzle[4] = {GL_RED, GL_RED, GL_RED, GL_ZERO};
        glTexParameteriv(GL_TEXTURE_3D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);

        glGenTextures(1, &m_mask);
        glBindTexture(GL_TEXTURE_3D, m_mask);
        glTexImage3D(GL_TEXTURE_3D, 0, GL_R16, 4, 4, 4, 0, GL_RED, GL_UNSIGNED_SHORT, nullptr);
        glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glBindTexture(GL_TEXTURE_3D, 0);

        m_empty = Make2D(GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, std::vector<uint8_t>(kSize * kSize * 4, 0).data());
        m_depth = Make2D(GL_R32F, GL_RED, GL_FLOAT, nullptr);
        m_target = Make2D(GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glGenFramebuffers(1, &m_fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, m_fbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_target, 0);
        ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));

        const float quad[] = {-1, -1, -1, -1, 1, -1, 1, -1, 1, 1, 1, 1, -1, -1, -1, -1, 1, 1, 1, 1, -1, 1, -1, 1};
        glGenBuffers(1, &m_quad);
        glBindBuffer(GL_ARRAY_BUFFER, m_quad);
        glBufferData(GL_ARRAY_BUFFER, sizeof(quad), quad, GL_STATIC_DRAW);
    }

    void TearDown() override
    {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glDeleteBuffers(1, &m_quad);
        glDeleteFramebuffers(1, &m_fbo);
        const GLuint textures[] = {m_volume, m_mask, m_empty, m_depth, m_target};
        glDeleteTextures(5, textures);
        m_palette.reset();
        GLTest::TearDown();
    }

    static GLuint Make2D(GLenum internalFormat, GLenum format, GLenum type, const void* pixels)
    {
        GLuint texture = 0;
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, kSize, kSize, 0, format, type, pixels);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glBindTexture(GL_TEXTURE_2D, 0);
        return texture;
    }

    // The RGBA of the centre and of the lower left corner pixel.
    std::pair<std::vector<uint8_t>, std::vector<uint8_t>> Draw(const std::string& fragmentFile,
                                                               const Settings& settings = Settings())
    {
        SB::Shader shader;
        EXPECT_EQ(shader.LoadFromFiles("", "draw test", OpenResource("shaders/DVR/Volume.vs"),
                                       OpenResource("shaders/DVR/" + fragmentFile), SB::FileHandle()),
                  0);
        const GLuint program = shader.GetProgram();
        glUseProgram(program);
        auto location = [&](const char* name) { return glGetUniformLocation(program, name); };

        const glm::mat4 projection = glm::perspective(glm::radians(60.0f), 1.0f, 0.1f, 100.0f);
        const glm::mat4 view = glm::lookAt(glm::vec3(0, 0, 4), glm::vec3(0), glm::vec3(0, 1, 0));
        const glm::mat4 inverseViewProjection = glm::inverse(projection * view);
        const glm::mat4 cameraToBlock = glm::inverse(view);
        glUniformMatrix4fv(location("u_IWVP"), 1, GL_FALSE, glm::value_ptr(inverseViewProjection));
        glUniformMatrix4fv(location("u_cameraTransform"), 1, GL_FALSE, glm::value_ptr(cameraToBlock));
        glUniformMatrix4fv(location("u_colorMatrix"), 1, GL_FALSE, glm::value_ptr(settings.colorMatrix));
        glUniformMatrix4fv(location("u_roiITransform"), 1, GL_FALSE, glm::value_ptr(settings.roiInverse));
        glUniform3f(location("u_map"), 1, 1, 1);
        glUniform3fv(location("u_bbMin"), 1, glm::value_ptr(settings.bbMin));
        glUniform3fv(location("u_bbMax"), 1, glm::value_ptr(settings.bbMax));
        glUniform1i(location("u_planeSize"), settings.planeCount);
        glUniform4fv(location("u_planeList[0]"), 1, glm::value_ptr(settings.plane));
        glUniform1f(location("u_scale"), 1);
        // The sliders at neutral values (contrast 1: a value of 0.5 has the
        // brightness 0.5).
        glUniform1f(location("u_intensity"), 1);
        glUniform3f(location("u_intensityRGB"), 1, 1, 1);
        glUniform1f(location("u_intensityCh4"), 1);
        glUniform1f(location("u_contrast"), 1);
        glUniform4f(location("u_channelContrasts"), 1, 1, 1, 1);
        glUniform2f(location("u_threshold"), 0, 1);
        glUniform2f(location("u_select"), 0, 1);
        glUniform4f(location("u_channelThresholdsLow"), 0, 0, 0, 0);
        glUniform4f(location("u_channelThresholdsHigh"), 1, 1, 1, 1);
        glUniform4f(location("u_channelWindowsLow"), 0, 0, 0, 0);
        glUniform4f(location("u_channelWindowsHigh"), 1, 1, 1, 1);
        glUniform1f(location("u_stride"), settings.stride);
        // Extinction is per volume length: at density 8 the value 0.5 has an
        // optical depth of 4 across the volume, 1 across a quarter of it.
        glUniform1f(location("u_density"), 8);
        glUniform1f(location("u_gradientWeight"), 0.7f);
        glUniform1f(location("u_isoValue"), 0.25f);
        glUniform1f(location("u_maskType"), 0.0f);
        glUniform1i(location("u_overlapMask"), settings.overlap);
        glUniform1ui(location("u_overlapMaskID"), settings.currentMask);
        glUniform1f(location("u_maskBlank"), settings.maskBlank);
        glUniform1i(location("u_mask"), 6);
        const char* samplers[] = {"u_voxels", "u_voxelsG", "u_noise", "u_texture", "u_depth", "u_colormap"};
        for (int unit = 0; unit < 6; ++unit)
            glUniform1i(location(samplers[unit]), unit);

        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_3D, m_volume);
        const int n = settings.voxels;
        const std::vector<uint8_t> voxels(size_t(n) * size_t(n) * size_t(n), settings.value);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage3D(GL_TEXTURE_3D, 0, GL_R8, n, n, n, 0, GL_RED, GL_UNSIGNED_BYTE, voxels.data());
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glActiveTexture(GL_TEXTURE3);
        glBindTexture(GL_TEXTURE_2D, m_empty);
        glActiveTexture(GL_TEXTURE4);
        glBindTexture(GL_TEXTURE_2D, m_depth);
        const std::vector<float> scene(kSize * kSize, settings.sceneDistance);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kSize, kSize, GL_RED, GL_FLOAT, scene.data());
        glActiveTexture(GL_TEXTURE5);
        glBindTexture(GL_TEXTURE_2D, m_palette ? m_palette->GetId() : 0);
        if (settings.transfer)
            settings.transfer->BindTexture();
        glActiveTexture(GL_TEXTURE6);
        glBindTexture(GL_TEXTURE_3D, m_mask);
        const std::vector<uint16_t> labels(4 * 4 * 4, settings.maskValue);
        glTexSubImage3D(GL_TEXTURE_3D, 0, 0, 0, 0, 4, 4, 4, GL_RED, GL_UNSIGNED_SHORT, labels.data());
        glActiveTexture(GL_TEXTURE0);

        glBindFramebuffer(GL_FRAMEBUFFER, m_fbo);
        glViewport(0, 0, kSize, kSize);
        glDisable(GL_BLEND);
        glDisable(GL_DEPTH_TEST);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        LumivoxTest::ScopedVertexArray vertexArray;
        glBindBuffer(GL_ARRAY_BUFFER, m_quad);
        const GLint position = shader.a_pos.location;
        const GLint uv = shader.a_uv.location;
        EXPECT_NE(position, -1);
        EXPECT_NE(uv, -1);
        glEnableVertexAttribArray(position);
        glVertexAttribPointer(position, 2, GL_FLOAT, GL_FALSE, 16, nullptr);
        glEnableVertexAttribArray(uv);
        glVertexAttribPointer(uv, 2, GL_FLOAT, GL_FALSE, 16, reinterpret_cast<const void*>(8));
        glDrawArrays(GL_TRIANGLES, 0, 6);
        glDisableVertexAttribArray(position);
        glDisableVertexAttribArray(uv);
        glUseProgram(0);
        glDeleteProgram(program);

        const std::vector<uint8_t> pixels = LumivoxTest::ReadPixels(kSize, kSize);
        glActiveTexture(GL_TEXTURE6);
        glBindTexture(GL_TEXTURE_3D, 0);
        for (int unit : {5, 4, 3, 0}) {
            glActiveTexture(GL_TEXTURE0 + unit);
            glBindTexture(GL_TEXTURE_2D, 0);
        }
        glBindTexture(GL_TEXTURE_3D, 0);
        return {LumivoxTest::PixelAt(pixels, kSize, kSize / 2, kSize / 2), LumivoxTest::PixelAt(pixels, kSize, 0, 0)};
    }

    GLuint m_volume = 0, m_mask = 0, m_empty = 0, m_depth = 0, m_target = 0, m_fbo = 0, m_quad = 0;
    std::shared_ptr<SB::Texture> m_palette;
};

// The base variant of every render draws the block where it is and nothing
// beside it. The value 128/255 at full intensity and contrast 1 is 0.5.
TEST_F(VolumeDraw, EachRenderDrawsTheBlockAndNothingElse)
{
    struct Row {
        const char* file;
        int minAlpha, maxAlpha;
    };
    const Row rows[] = {
        {"VolumeEA.fs", 240, 255},   // optical depth 4: nearly opaque
        {"VolumeMIP.fs", 124, 132},  // the value itself
        {"VolumeIso.fs", 255, 255},  // an opaque surface
        {"VolumeSlice.fs", 124, 132},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        const auto [centre, corner] = Draw(row.file);
        EXPECT_GE(centre[3], row.minAlpha);
        EXPECT_LE(centre[3], row.maxAlpha);
        EXPECT_EQ(centre[0], centre[1]) << "grey without a colour option";
        EXPECT_EQ(centre[1], centre[2]);
        EXPECT_GT(centre[0], 100);
        EXPECT_EQ(corner, (std::vector<uint8_t>{0, 0, 0, 0})) << "the corner ray misses the block";
    }
}

TEST_F(VolumeDraw, CutPlanesAndTheRegionOfInterestLeaveSamplesOut)
{
    Settings cutAll;
    cutAll.planeCount = 1;
    cutAll.plane = glm::vec4(0, 0, 1, -5); // z - 5 < 0 everywhere in the block
    EXPECT_EQ(Draw("VolumeEA-CUT_PLANE.fs", cutAll).first[3], 0);
    EXPECT_EQ(Draw("VolumeMIP-CUT_PLANE.fs", cutAll).first[3], 0);

    Settings cutNone = cutAll;
    cutNone.plane = glm::vec4(0, 0, 1, 5);
    EXPECT_GT(Draw("VolumeEA-CUT_PLANE.fs", cutNone).first[3], 200);

    // The ROI box in data coordinates; the centre ray runs through x = y = 0.5.
    auto roi = [](float low, float high) {
        Settings settings;
        settings.roiInverse =
            glm::inverse(glm::scale(glm::translate(glm::mat4(1.0f), glm::vec3(low)), glm::vec3(high - low)));
        return settings;
    };
    EXPECT_EQ(Draw("VolumeEA-ROI.fs", roi(0.6f, 0.9f)).first[3], 0);
    EXPECT_GT(Draw("VolumeMIP-ROI.fs", roi(0.25f, 0.75f)).first[3], 120);
    EXPECT_EQ(Draw("VolumeIso-ROI.fs", roi(0.6f, 0.9f)).first[3], 0);
}

// A longer step carries more opacity, so the picture keeps its density: the
// block is nearly opaque at strides 1 and 2 alike (it would be 220 at stride
// 2 without the correction), and a half-covered block stays half covered.
TEST_F(VolumeDraw, OpacityDoesNotDependOnTheStride)
{
    Settings coarse;
    coarse.stride = 2.0f;
    const int fine = Draw("VolumeEA.fs").first[3];
    EXPECT_NEAR(Draw("VolumeEA.fs", coarse).first[3], fine, 4);
    coarse.sceneDistance = 3.5f;
    EXPECT_NEAR(Draw("VolumeEA.fs", coarse).first[3], 161, 8);
}

// Opacity is physical: it follows the length travelled through the volume,
// not the number of voxels a block has at its level of detail. Half a unit
// (a quarter of the volume, optical depth 1) gives 1 - e^-1 at 8, 32 or 2
// voxels per edge, with any model; a block that is only half of the
// volume's extent is half as long in volume units (optical depth 2 across).
TEST_F(VolumeDraw, OpacityFollowsTheLengthInTheVolumeNotTheVoxels)
{
    for (const char* file : {"VolumeEA.fs", "VolumeEA-IMPROVED_EMISSION_MODEL.fs"})
        for (int voxels : {8, 32, 2}) {
            SCOPED_TRACE(std::string(file) + " at " + std::to_string(voxels) + " voxels");
            Settings settings;
            settings.voxels = voxels;
            settings.sceneDistance = 3.5f;
            EXPECT_NEAR(Draw(file, settings).first[3], 161, 8);
        }
    // The emission model absorbs at half the extinction.
    Settings glowing;
    glowing.voxels = 32;
    glowing.sceneDistance = 3.5f;
    EXPECT_NEAR(Draw("VolumeEA-EMISSION.fs", glowing).first[3], 100, 8);

    Settings half;
    half.bbMax = glm::vec3(0.5f, 1.0f, 1.0f);
    EXPECT_NEAR(Draw("VolumeEA.fs", half).first[3], 220, 8);
    half.voxels = 32;
    EXPECT_NEAR(Draw("VolumeEA.fs", half).first[3], 220, 8);
}

// The ROI variants show the ROI mask: the current label amber, other labels
// blue, and with "maskBlank" the unmasked samples nearly vanish.
TEST_F(VolumeDraw, TheRegionOfInterestShowsItsMask)
{
    Settings current;
    current.maskValue = 1;
    const std::vector<uint8_t> amber = Draw("VolumeEA-ROI.fs", current).first;
    EXPECT_GT(amber[3], 200);
    EXPECT_GT(amber[0], amber[2] + 60);

    Settings other = current;
    other.maskValue = 2;
    const std::vector<uint8_t> blue = Draw("VolumeEA-ROI.fs", other).first;
    EXPECT_GT(blue[2], blue[0] + 40);

    // Overlapping labels are bit sets: label 3 (bit 2) is among 1 and 3.
    Settings overlapping;
    overlapping.overlap = 1;
    overlapping.maskValue = 0b101;
    overlapping.currentMask = 0b100;
    const std::vector<uint8_t> shared = Draw("VolumeIso-ROI.fs", overlapping).first;
    EXPECT_GT(shared[0], shared[2] + 60);

    Settings blank;
    blank.maskBlank = 0.001f;
    EXPECT_LT(Draw("VolumeEA-ROI.fs", blank).first[3], 10);
    EXPECT_LT(Draw("VolumeMIP-ROI.fs", blank).first[3], 10);
    EXPECT_LT(Draw("VolumeIso-ROI.fs", blank).first[3], 10);
    // Without the setting unmasked samples are drawn as ever.
    EXPECT_GT(Draw("VolumeEA-ROI.fs").first[3], 200);
}

// The eye is at z = 4 and the block's front face at z = 1, three units away.
TEST_F(VolumeDraw, RaysStopAtTheOpaqueScene)
{
    Settings inFront;
    inFront.sceneDistance = 2.0f;
    EXPECT_EQ(Draw("VolumeEA.fs", inFront).first[3], 0);
    EXPECT_EQ(Draw("VolumeIso.fs", inFront).first[3], 0);

    // Half a unit of the block, optical depth 1, remains.
    Settings inside;
    inside.sceneDistance = 3.5f;
    EXPECT_NEAR(Draw("VolumeEA.fs", inside).first[3], 161, 8);
    EXPECT_EQ(Draw("VolumeIso.fs", inside).first[3], 255);

    // The slice views run no depth pass: the slice render ignores the depth.
    EXPECT_GT(Draw("VolumeSlice.fs", inFront).first[3], 120);
}

TEST_F(VolumeDraw, ColourOptionsUseThePaletteAndTheChannelColours)
{
    // "hot" at the value 0.5 is orange: full red, a quarter green, no blue,
    // premultiplied by the brightness 0.5.
    m_palette = TextureManager::GetInstance().GetTexture("ColorMap_2.pvr", 0);
    const auto [mapped, mappedCorner] = Draw("VolumeMIP-COLORMAP.fs");
    EXPECT_NEAR(mapped[0], 128, 4);
    EXPECT_NEAR(mapped[1], 32, 6);
    EXPECT_LE(mapped[2], 2);

    // Channel 0 shown in green; the other channels have no colour.
    Settings green;
    green.colorMatrix = glm::mat4(0.0f);
    green.colorMatrix[0] = glm::vec4(0, 1, 0, 0);
    const auto [channels, channelsCorner] = Draw("VolumeMIP-COLORRGB.fs", green);
    EXPECT_LE(channels[0], 2);
    EXPECT_NEAR(channels[1], 128, 4);
    EXPECT_LE(channels[2], 2);
    // Every sample is equally bright, so the first one, at the block's top
    // face (data height 1), is shown: red.
    const auto [depthHue, depthHueCorner] = Draw("VolumeMIP-ZMAP.fs");
    EXPECT_GT(depthHue[0], 120);
    EXPECT_LE(depthHue[2], 2);

    const auto [emission, emissionCorner] = Draw("VolumeEA-EMISSION-COLORRGB.fs", green);
    EXPECT_LE(emission[0], 2);
    EXPECT_GT(emission[1], 200) << "straight colour for the emission models";
    EXPECT_GT(emission[3], 100);
}

// Every colour map holds the highest value in its first row, as the transfer
// function bakes it: red at 0 and blue at 1 show red for dim samples and
// blue for bright ones, and the built-in "hot" map goes from dark red to
// yellow.
TEST_F(VolumeDraw, ColourMapsReadTheirFirstRowAsTheHighestValue)
{
    TransferFunction transfer({{0.0f, glm::vec3(1, 0, 0)}, {1.0f, glm::vec3(0, 0, 1)}}, {{0.0f, 1.0f}, {1.0f, 1.0f}});
    Settings dim;
    dim.value = 26; // 0.1
    dim.transfer = &transfer;
    Settings bright = dim;
    bright.value = 230; // 0.9
    for (const char* variant : {"VolumeMIP-COLORMAP.fs", "VolumeEA-COLORMAP.fs"}) {
        SCOPED_TRACE(variant);
        const std::vector<uint8_t> low = Draw(variant, dim).first;
        const std::vector<uint8_t> high = Draw(variant, bright).first;
        EXPECT_GT(low[0], low[2] + 5) << "0.1 is mostly red";
        EXPECT_GT(high[2], high[0] + 60) << "0.9 is mostly blue";
    }

    m_palette = TextureManager::GetInstance().GetTexture("ColorMap_2.pvr", 0);
    dim.transfer = bright.transfer = nullptr;
    const std::vector<uint8_t> low = Draw("VolumeMIP-COLORMAP.fs", dim).first;
    const std::vector<uint8_t> high = Draw("VolumeMIP-COLORMAP.fs", bright).first;
    EXPECT_GT(low[0], low[1]) << "hot at 0.1: red";
    EXPECT_GT(high[1], 150) << "hot at 0.9: yellow";
}

using ShippedColourMaps = GLTest;

TEST_F(ShippedColourMaps, SixteenDistinctOpaqueColumnsLoad)
{
    UseShippedData();
    std::vector<std::vector<uint8_t>> maps;
    for (int i = 1; i <= 16; ++i) {
        const std::string name = "ColorMap_" + std::to_string(i) + ".pvr";
        SCOPED_TRACE(name);
        const std::shared_ptr<SB::Texture> texture = TextureManager::GetInstance().GetTexture(name, 0);
        ASSERT_TRUE(texture);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, texture->GetId());
        GLint width = 0, height = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
        ASSERT_EQ(width, 1) << "a palette is one column";
        ASSERT_GE(height, 2);
        std::vector<uint8_t> pixels(static_cast<size_t>(height) * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        for (int row = 0; row < height; ++row)
            ASSERT_EQ(pixels[row * 4 + 3], 255) << "row " << row;
        maps.push_back(std::move(pixels));
    }
    for (size_t a = 0; a < maps.size(); ++a)
        for (size_t b = a + 1; b < maps.size(); ++b)
            EXPECT_NE(maps[a], maps[b]) << "ColorMap_" << a + 1 << " and ColorMap_" << b + 1 << " are alike";
    // The first map runs from black at the lowest value to white; its first
    // row holds the highest value.
    EXPECT_EQ(std::vector<uint8_t>(maps[0].begin(), maps[0].begin() + 3), (std::vector<uint8_t>{255, 255, 255}));
    EXPECT_EQ(std::vector<uint8_t>(maps[0].end() - 4, maps[0].end() - 1), (std::vector<uint8_t>{0, 0, 0}));
}

} // namespace
