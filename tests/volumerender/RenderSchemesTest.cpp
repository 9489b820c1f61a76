// Renders, options, rules and variants: variant generation from the options
// and rules, switching options, the active variant and its parameter status,
// and the render list of a RenderSchemes object (construction, cycling,
// carrying state from one render to the next, the channel toggle).
#include "SchemeTestSupport.h"

#include "volumerender/VolumeRenderHost.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <map>
#include <set>
#include <string>
#include <vector>

using LumivoxTest::LogCapture;
using LumivoxTest::SchemeGLTest;
using Render = RenderSchemes::Render;
using Names = std::set<std::string>;

namespace {

Render::Option Opt(const std::string& name, const std::string& defines = "")
{
    Render::Option option;
    option.name = name;
    option.defines = defines.empty() ? name : defines;
    return option;
}

Render::Rule MakeRule(const std::string& condition, std::vector<std::string> activated,
                      std::vector<std::string> deactivated)
{
    return Render::Rule{condition, std::move(activated), std::move(deactivated)};
}

void AddParameters(Render& render, const std::string& elements)
{
    pugi::xml_document document;
    const std::string text = "<render>" + elements + "</render>";
    ASSERT_TRUE(document.load_string(text.c_str())) << text;
    for (pugi::xml_node element : document.first_child().children("parameter"))
        render.AddParameter(element);
}

// A render drawing with the shared test shaders "RS_v" / "RS_f": a float
// "Base" (u_base) and a vec3 "Intensity" (u_intensity) that every variant
// uses, and one float per option ("u_" + defines) that only its variants use.
Render MakeRender(const std::string& name, const std::vector<Render::Option>& options,
                  const std::map<std::string, Render::Rule>& rules = {}, float base = 1.0f)
{
    Render render(name, "RS_f", "RS_v", "");
    std::string parameters = R"(<parameter type="float" name="Base" uniform="u_base" min="0" max="10" default=")" +
                             std::to_string(base) + R"("/>
        <parameter type="vec3" name="Intensity" uniform="u_intensity" logScale="1" min="-19 -19 -19" max="2 2 2"
                   default="1 1 1"/>)";
    for (const Render::Option& option : options) {
        parameters += R"(<parameter type="float" name=")" + option.name + R"(" uniform="u_)" + option.defines +
                      R"(" min="0" max="1" default="0.5"/>)";
    }
    AddParameters(render, parameters);
    render.SetOptionsAndRules(options, rules);
    render.Reload({});
    return render;
}

bool Status(Render& render, const std::string& name)
{
    const Render::FloatParameter* parameter = render.FindFloatParameter(name);
    EXPECT_NE(parameter, nullptr) << name;
    return parameter && parameter->status;
}

class RenderSchemesTest : public SchemeGLTest {
protected:
    void SetUp() override
    {
        SchemeGLTest::SetUp();
        // Every combination of a, b, c in this order; renders list their
        // options in the same order so their suffixes are among these.
        WriteShaders("RS_v", "RS_f", "", {"a", "b", "c", "d"});
    }

    // Four renders: R0 {a, b}, R1 {a}, R2 {b, c}, R3 none; Base 1, 2, 3, 4.
    static void FillRenderTable()
    {
        auto& renders = RenderSchemes::GetRenders();
        renders.push_back(MakeRender("R0", {Opt("a"), Opt("b")}, {}, 1.0f));
        renders.push_back(MakeRender("R1", {Opt("a")}, {}, 2.0f));
        renders.push_back(MakeRender("R2", {Opt("b"), Opt("c")}, {}, 3.0f));
        renders.push_back(MakeRender("R3", {}, {}, 4.0f));
    }
};

// --- Variant generation ------------------------------------------------------------

TEST_F(RenderSchemesTest, VariantsComeInCountingOrderWithTheirFragmentFiles)
{
    struct Case {
        std::string defaultDefines;
        std::vector<Render::Option> options;
        std::vector<Render::Option> globalOptions;
        std::vector<Names> sets;
        std::vector<std::string> suffixes;
    };
    const std::vector<Case> cases = {
        {"", {Opt("a"), Opt("b")}, {}, {{}, {"a"}, {"b"}, {"a", "b"}}, {"", "-a", "-b", "-b-a"}},
        // Global options follow the render's own; the name is the key.
        {"-x", {Opt("A", "a")}, {Opt("G", "g")}, {{}, {"A"}, {"G"}, {"A", "G"}}, {"-x", "-x-a", "-x-g", "-x-g-a"}},
    };
    WriteShaders("RS_v", "RS_f", "-x", {"a", "g"});
    for (const Case& c : cases) {
        Render render("R", "RS_f", "RS_v", c.defaultDefines);
        render.SetOptionsAndRules(c.options, {});
        LogCapture log;
        render.Reload(c.globalOptions);
        EXPECT_EQ(OptionSets(render), c.sets) << c.defaultDefines;
        EXPECT_EQ(LoggedVariants(log), c.suffixes);
        EXPECT_TRUE(log.Contains("Compiling RS_v RS_f"));
        EXPECT_EQ(render.GetOptions().size(), c.options.size()) << "global options stay out of the render's list";
        for (const auto& variant : render.GetVariants())
            EXPECT_TRUE(Linked(&variant.Program())) << c.defaultDefines;
    }

    // The program of each variant was built from the file its options name.
    Render render = MakeRender("R", {Opt("a"), Opt("b")});
    const SB::Shader& both = render.GetVariants()[3].Program();
    const SB::Shader& onlyB = render.GetVariants()[2].Program();
    EXPECT_NE(both.GetUniform("u_a").location, -1);
    EXPECT_NE(both.GetUniform("u_b").location, -1);
    EXPECT_EQ(onlyB.GetUniform("u_a").location, -1);
    EXPECT_NE(onlyB.GetUniform("u_b").location, -1);
    // A second Reload replaces the variants rather than adding to them.
    render.Reload({});
    EXPECT_EQ(render.GetVariants().size(), 4u);
}

TEST_F(RenderSchemesTest, RulesDropTheCombinationsTheyForbid)
{
    // c forbids b; a needs b. Generation looks rules up by defines, so a rule
    // filed under the option's name alone ("Dee") does not apply.
    Render render = MakeRender("R", {Opt("a"), Opt("b"), Opt("c"), Opt("Dee", "d")},
                               {{"c", MakeRule("c", {}, {"b"})},
                                {"a", MakeRule("a", {"b"}, {})},
                                {"Dee", MakeRule("Dee", {}, {"a", "b", "c"})}});
    const std::vector<Names> withoutD = {{}, {"b"}, {"a", "b"}, {"c"}};
    std::vector<Names> expected = withoutD;
    for (Names set : withoutD) {
        set.insert("Dee");
        expected.push_back(set);
    }
    EXPECT_EQ(OptionSets(render), expected);
    // Variant 0 is the one with nothing on, and a render starts there.
    EXPECT_EQ(render.GetActiveVariant(), 0);
    EXPECT_FALSE(render.IsOptionEnabled("b"));
}

TEST_F(RenderSchemesTest, VariantsCompareByOptionNamesOnly)
{
    Render::Variant a;
    Render::Variant b;
    a.options["x"] = Opt("x", "one");
    b.options["x"] = Opt("x", "two");
    EXPECT_EQ(a, b);
    b.options["y"] = Opt("y");
    EXPECT_NE(a, b);
    // Copies share the program record.
    Render::Variant copy = a;
    EXPECT_EQ(copy.shader, a.shader);
}

TEST_F(RenderSchemesTest, AVariantWhoseFileIsMissingStaysAndDrawsNothing)
{
    std::filesystem::remove(Resources() / "shaders" / "DVR" / "RS_f-b.fs");
    LogCapture log;
    Render render = MakeRender("R", {Opt("b")});
    ASSERT_EQ(render.GetVariants().size(), 2u);
    // The missing file is found when the variant's program is first built.
    EXPECT_FALSE(log.Contains("Missing file"));
    EXPECT_TRUE(Linked(&render.GetVariants()[0].Program()));
    EXPECT_FALSE(Linked(&render.GetVariants()[1].Program()));
    EXPECT_TRUE(log.Contains("Missing file: shaders/DVR/RS_f-b.fs"));
    EXPECT_TRUE(log.Contains("File:"));

    render.EnableOption("b", true, true);
    ASSERT_TRUE(render.IsOptionEnabled("b"));
    EXPECT_FALSE(Status(render, "Base"));
    glUseProgram(0);
    SB::SetCurrentProgram(-1);
    render.Apply();
    GLint current = -1;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(current, 0);
    EXPECT_EQ(SB::GetCurrentProgram(), -1);

    // The linked variant draws.
    render.EnableOption("b", false, true);
    render.Apply();
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(static_cast<unsigned>(current), render.GetShader()->GetProgram());
    glUseProgram(0);
    SB::SetCurrentProgram(-1);
}

TEST_F(RenderSchemesTest, ProgramsAreBuiltOnFirstUseOnly)
{
    // Options a, b, c; c forbids b, so switching c on from {a, b} passes
    // through {a} to {a, c}. The fragment file of {a, b} does not compile.
    const std::map<std::string, Render::Rule> rules = {{"c", MakeRule("c", {}, {"b"})}};
    LumivoxTest::WriteTextFile(Resources() / "shaders" / "DVR" / "RS_f-b-a.fs", "#version 330 core\nnot a shader;\n");
    LogCapture log;
    Render render = MakeRender("R", {Opt("a"), Opt("b"), Opt("c")}, rules);
    const auto& variants = render.GetVariants();
    ASSERT_EQ(OptionSets(render), (std::vector<Names>{{}, {"a"}, {"b"}, {"a", "b"}, {"c"}, {"a", "c"}}));
    auto built = [&variants] {
        std::vector<bool> flags;
        for (const auto& variant : variants)
            flags.push_back(variant.IsBuilt());
        return flags;
    };
    EXPECT_EQ(built(), std::vector<bool>(6, false)) << "reading the variants builds nothing";

    // Asking for the active program builds that one; a copy shares the build.
    const Render copy = render;
    ASSERT_NE(render.GetShader(), nullptr);
    EXPECT_TRUE(Linked(render.GetShader()));
    EXPECT_TRUE(copy.GetVariants()[0].IsBuilt());
    EXPECT_EQ(built(), (std::vector<bool>{true, false, false, false, false, false}));

    // The broken variant fails when it becomes active: reported then, kept,
    // drawing nothing, and not built again.
    EXPECT_FALSE(log.Contains("is not linked"));
    render.SetActiveVariant(3);
    EXPECT_TRUE(log.Contains("Program 'R' is not linked"));
    EXPECT_FALSE(Linked(render.GetShader()));
    EXPECT_FALSE(Status(render, "Base"));
    const unsigned failed = render.GetShader()->GetProgram();
    render.ActivateVariant();
    EXPECT_EQ(render.GetShader()->GetProgram(), failed);

    // A rule that switches b off on the way: only the variant it ends on is
    // built, not {a}, which it passes.
    render.EnableOption("c", true, true);
    ASSERT_EQ(render.GetActiveVariant(), 5);
    EXPECT_EQ(built(), (std::vector<bool>{true, false, false, true, false, true}));
    EXPECT_TRUE(Status(render, "c"));

    // Drawing a render nobody activated builds its program first.
    Render fresh = MakeRender("F", {Opt("a")});
    glUseProgram(0);
    SB::SetCurrentProgram(-1);
    fresh.Apply();
    ASSERT_TRUE(fresh.GetVariants()[0].IsBuilt());
    GLint current = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(static_cast<unsigned>(current), fresh.GetVariants()[0].Program().GetProgram());
    EXPECT_FALSE(fresh.GetVariants()[1].IsBuilt());
    glUseProgram(0);
    SB::SetCurrentProgram(-1);
}

// --- Active variant and options --------------------------------------------------------

TEST_F(RenderSchemesTest, EnableOptionMovesToTheVariantAndRecomputesStatus)
{
    Render render = MakeRender("R", {Opt("a"), Opt("b")});
    render.ActivateVariant();
    EXPECT_TRUE(Status(render, "Base"));
    EXPECT_FALSE(Status(render, "a"));
    EXPECT_TRUE(render.GetVect3()->front().status);

    struct Step {
        std::string option;
        bool on;
        int variant;
    };
    const std::vector<Step> steps = {{"a", true, 1}, {"b", true, 3}, {"a", false, 2}, {"b", false, 0}};
    for (const Step& step : steps) {
        render.EnableOption(step.option, step.on, true);
        EXPECT_EQ(render.GetActiveVariant(), step.variant) << step.option << step.on;
        EXPECT_EQ(render.IsOptionEnabled(step.option), step.on);
        EXPECT_EQ(Status(render, "a"), render.IsOptionEnabled("a"));
        EXPECT_EQ(Status(render, "b"), render.IsOptionEnabled("b"));
    }

    // Already in the wanted state: nothing is touched, not even the status.
    render.GetFloatVect()->at(1).status = true; // "a", which variant 0 lacks
    render.EnableOption("a", false, true);
    render.EnableOption("Base", false, false);
    EXPECT_EQ(render.GetActiveVariant(), 0);
    EXPECT_TRUE(Status(render, "a"));

    // No variant for the wanted set: the variant stays, the status is redone.
    render.EnableOption("unknown", true, true);
    EXPECT_EQ(render.GetActiveVariant(), 0);
    EXPECT_FALSE(Status(render, "a"));
}

TEST_F(RenderSchemesTest, RulesWhenSwitchingOptions)
{
    // Conditions equal both name and defines. C forbids B; A needs D.
    const std::map<std::string, Render::Rule> rules = {{"C", MakeRule("C", {}, {"B"})},
                                                       {"A", MakeRule("A", {"D"}, {})}};
    WriteShaders("RS_v", "RS_f", "", {"A", "B", "C", "D"});
    Render render = MakeRender("R", {Opt("A"), Opt("B"), Opt("C"), Opt("D")}, rules);

    render.EnableOption("B", true, true);
    ASSERT_EQ(render.GetVariants()[render.GetActiveVariant()].GetOptionNames(), Names({"B"}));
    // Without rules there is no variant with B and C: nothing changes.
    render.EnableOption("C", true, false);
    EXPECT_EQ(render.GetVariants()[render.GetActiveVariant()].GetOptionNames(), Names({"B"}));
    // With rules B is switched off first.
    render.EnableOption("C", true, true);
    EXPECT_EQ(render.GetVariants()[render.GetActiveVariant()].GetOptionNames(), Names({"C"}));

    // A needs D, which is off: the variant does not change.
    const int before = render.GetActiveVariant();
    render.EnableOption("A", true, true);
    EXPECT_EQ(render.GetActiveVariant(), before);
    EXPECT_FALSE(render.IsOptionEnabled("A"));
}

TEST_F(RenderSchemesTest, RulesThatSwitchEachOtherOffDoNotRecurseWithoutEnd)
{
    // Generation (rules by defines) keeps only "neither" and "both" of X and
    // Y; switching (rules by name) has X and Y switch each other off. Turning
    // X off then finds no variant and the two rules chase each other.
    Render render("R", "RS_f", "RS_v", "");
    render.SetOptionsAndRules({Opt("X", "a"), Opt("Y", "b")},
                              {{"a", MakeRule("a", {"Y"}, {})},
                               {"b", MakeRule("b", {"X"}, {})},
                               {"X", MakeRule("X", {}, {"Y"})},
                               {"Y", MakeRule("Y", {}, {"X"})}});
    render.Reload({});
    ASSERT_EQ(OptionSets(render), std::vector<Names>({{}, {"X", "Y"}}));
    render.SetActiveVariant(1);
    render.EnableOption("X", false, true);
    EXPECT_EQ(render.GetActiveVariant(), 1);
}

TEST_F(RenderSchemesTest, SetActiveVariantRefusesIndicesOutsideTheList)
{
    Render render = MakeRender("R", {Opt("a"), Opt("b")});
    render.SetActiveVariant(1);
    EXPECT_TRUE(Status(render, "a"));
    for (int index : {-1, 4}) {
        LogCapture log;
        render.SetActiveVariant(index);
        EXPECT_TRUE(log.Contains("Attempt to set active variant to " + std::to_string(index) +
                                 " ignored; only 4 variants exist for current shader."))
            << log.Text();
        EXPECT_TRUE(log.Contains("File:"));
        EXPECT_EQ(render.GetActiveVariant(), 1);
        EXPECT_TRUE(Status(render, "a"));
    }
    render.SetActiveVariant(2);
    EXPECT_FALSE(Status(render, "a"));
    EXPECT_TRUE(Status(render, "b"));
}

// --- The render list of a project ----------------------------------------------------------

TEST_F(RenderSchemesTest, ConstructionCopiesTheTablesAndStartsOnRenderZero)
{
    FillRenderTable();
    RenderSchemes schemes;
    ASSERT_EQ(schemes.GetRenderCount(), 4);
    EXPECT_EQ(schemes.GetCurrentRenderID(), 0);
    EXPECT_EQ(schemes.GetCurrentRender(), schemes.GetRender(0));
    EXPECT_EQ(schemes.GetSliceRender(), schemes.GetRender(3));
    EXPECT_NE(schemes.GetTransferFunction(), nullptr);
    EXPECT_TRUE(schemes.GetCurrentPaletteID().empty());
    for (int i = 0; i < schemes.GetRenderCount(); ++i) {
        for (const auto& option : schemes.GetRender(i)->GetOptions())
            EXPECT_FALSE(schemes.GetRender(i)->IsOptionEnabled(option.name));
    }
    // Render 0 was activated, the others not yet.
    EXPECT_TRUE(Status(*schemes.GetRender(0), "Base"));
    EXPECT_FALSE(Status(*schemes.GetRender(1), "Base"));

    // The object works on its own copies.
    RenderSchemes::GetRenders()[0].GetFloatVect()->front().value = 9.0f;
    EXPECT_EQ(schemes.GetRender(0)->GetFloatVect()->front().value, 1.0f);
    RenderSchemes copy = schemes;
    copy.GetRender(0)->GetFloatVect()->front().value = 7.0f;
    EXPECT_EQ(schemes.GetRender(0)->GetFloatVect()->front().value, 1.0f);

    // ApplyCurrentRender draws with render 0's program.
    SB::SetCurrentProgram(-1);
    schemes.ApplyCurrentRender();
    GLint current = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(static_cast<unsigned>(current), schemes.GetRender(0)->GetShader()->GetProgram());
    glUseProgram(0);
    SB::SetCurrentProgram(-1);
}

TEST_F(RenderSchemesTest, CyclingWrapsAroundAndKeepsEachRendersOwnValues)
{
    FillRenderTable();
    RenderSchemes schemes;
    schemes.GetRender(0)->GetFloatVect()->front().value = 0.25f;

    schemes.DecreaseCurrentRender();
    EXPECT_EQ(schemes.GetCurrentRenderID(), 3);
    EXPECT_EQ(schemes.GetCurrentRender()->GetFloatVect()->front().value, 4.0f);
    EXPECT_TRUE(Status(*schemes.GetCurrentRender(), "Base"));

    schemes.IncreaseCurrentRender();
    EXPECT_EQ(schemes.GetCurrentRenderID(), 0);
    EXPECT_EQ(schemes.GetCurrentRender()->GetFloatVect()->front().value, 0.25f);
    schemes.IncreaseCurrentRender();
    EXPECT_EQ(schemes.GetCurrentRenderID(), 1);
    EXPECT_EQ(schemes.GetCurrentRender()->GetFloatVect()->front().value, 2.0f);
}

TEST_F(RenderSchemesTest, ActivateRenderCarriesValuesAndOptionsOver)
{
    FillRenderTable();
    RenderSchemes schemes;
    Render& from = *schemes.GetRender(0);
    Render& to = *schemes.GetRender(2);
    from.GetFloatVect()->front().value = 0.75f;
    from.GetVect3()->front().value = glm::vec3(0.1f, 0.2f, 0.3f);
    from.EnableOption("a", true, true);
    from.EnableOption("b", true, true);
    to.EnableOption("c", true, true); // R0 has no c: it keeps its state

    schemes.ActivateRender(2, false);
    EXPECT_EQ(schemes.GetCurrentRenderID(), 2);
    EXPECT_FLOAT_EQ(to.GetFloatVect()->front().value, 0.75f);
    EXPECT_EQ(to.GetVect3()->front().value, glm::vec3(0.1f, 0.2f, 0.3f));
    // Its own parameter "c" has no partner in R0.
    EXPECT_FLOAT_EQ(to.FindFloatParameter("c")->value, 0.5f);
    EXPECT_EQ(to.GetVariants()[to.GetActiveVariant()].GetOptionNames(), Names({"b", "c"}));
    EXPECT_TRUE(Status(to, "b"));
    EXPECT_TRUE(Status(to, "c"));

    // Switching only: nothing is carried.
    from.GetFloatVect()->front().value = 0.5f;
    schemes.ActivateRender(0, true);
    schemes.ActivateRender(2, true);
    EXPECT_FLOAT_EQ(to.GetFloatVect()->front().value, 0.75f);
}

TEST_F(RenderSchemesTest, SetCurrentRenderIDDoesNotActivate)
{
    FillRenderTable();
    RenderSchemes schemes;
    schemes.SetCurrentRenderID(1);
    EXPECT_EQ(schemes.GetCurrentRender(), schemes.GetRender(1));
    EXPECT_FALSE(Status(*schemes.GetRender(1), "Base"));
}

TEST_F(RenderSchemesTest, AnEmptyRenderListIsSafe)
{
    RenderSchemes schemes;
    EXPECT_EQ(schemes.GetRenderCount(), 0);
    EXPECT_EQ(schemes.GetCurrentRender(), nullptr);
    EXPECT_EQ(schemes.GetRender(0), nullptr);
    EXPECT_EQ(schemes.GetSliceRender(), nullptr);
    schemes.IncreaseCurrentRender();
    schemes.DecreaseCurrentRender();
    schemes.ActivateRender(0, false);
    schemes.ApplyCurrentRender();
    EXPECT_EQ(schemes.GetCurrentRenderID(), 0);

    // Fewer than four renders: no slice render; an index past the end is
    // refused.
    RenderSchemes::GetRenders().push_back(MakeRender("Only", {}));
    RenderSchemes one;
    EXPECT_EQ(one.GetSliceRender(), nullptr);
    LogCapture log;
    one.ActivateRender(5, false);
    EXPECT_EQ(one.GetCurrentRenderID(), 0);
    EXPECT_TRUE(log.Contains("File:"));
}

// --- Switching a channel off and on -------------------------------------------------------

class StandInProject : public IVolumeRenderProject {
public:
    IROIManager* GetROIManager() override { return nullptr; }
    ITransformation* GetTransformation() override { return nullptr; }
    GeometryRenderer* GetGeometryRenderer() override { return nullptr; }
    void CreateHistogram() override { calls += "histogram "; }
    void CalculateColoc() override { calls += "coloc "; }
    std::string calls;
};

class StandInCore : public IVolumeRenderCore {
public:
    VideoMemoryProbe* GetVideoMemoryProbe() override { return nullptr; }
    SB::VRWorldTransform* GetVRWorldTransform() override { return nullptr; }
    IVolumeRenderProject* GetCurrentProject() override { return attachedCurrent ? &attached : &main; }
    IVolumeRenderProject* GetMainProject() override { return &main; }
    IVolumeRenderProject* GetAttachedProject() override { return &attached; }
    ITablet* GetTablet() override { return nullptr; }
    int GetNarrationPlayerState() override { return narrationState; }
    void UpdateShaderUniforms(const std::string& document) override { shared.push_back("main:" + document); }
    void UpdateAttachedShaderUniforms(const std::string& document) override
    {
        shared.push_back("attached:" + document);
    }

    StandInProject main;
    StandInProject attached;
    bool attachedCurrent = false;
    int narrationState = 0;
    std::vector<std::string> shared;
};

TEST_F(RenderSchemesTest, ToggleIntensityByChannelSharesAndRecomputes)
{
    Render render = MakeRender("R", {});
    render.SetSliderValue(1, 0.5f);
    StandInCore core;

    render.ToggleIntensityByChannel(1, false, &core);
    EXPECT_EQ(render.GetVect3()->front().value.y, RenderSliders::kChannelOff);
    ASSERT_EQ(core.shared.size(), 1u);
    EXPECT_EQ(core.shared[0].rfind("main:", 0), 0u);
    EXPECT_NE(core.shared[0].find("u_intensity"), std::string::npos);
    EXPECT_EQ(core.main.calls, "histogram coloc ");

    // Playing a narration back: nothing is shared, the analysis still runs.
    core.narrationState = 2;
    core.attachedCurrent = true;
    render.ToggleIntensityByChannel(1, true, &core);
    EXPECT_FLOAT_EQ(render.GetVect3()->front().value.y, 0.5f);
    EXPECT_EQ(core.shared.size(), 1u);
    EXPECT_EQ(core.attached.calls, "histogram coloc ");

    core.narrationState = 0;
    render.ToggleIntensityByChannel(2, false, &core);
    ASSERT_EQ(core.shared.size(), 2u);
    EXPECT_EQ(core.shared[1].rfind("attached:", 0), 0u);

    // Channels outside 0 to 3 change nothing at all.
    render.ToggleIntensityByChannel(4, false, &core);
    render.ToggleIntensityByChannel(-1, false, &core);
    EXPECT_EQ(core.shared.size(), 2u);
    EXPECT_EQ(core.attached.calls, "histogram coloc histogram coloc ");
    // Without a core the slider still changes.
    render.ToggleIntensityByChannel(1, false, nullptr);
    EXPECT_EQ(render.GetVect3()->front().value.y, RenderSliders::kChannelOff);
}

} // namespace
