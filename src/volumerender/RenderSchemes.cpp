/*
 * Offers volume renders whose fragment shader exists as one file per allowed combination of named
 * options, and switches between those files. SetOptionsAndRules and then Reload turn the options
 * into a list of variants; a variant only records its paths until its program is first asked for.
 * Switching an option searches that list for the wanted set of names, and activating the result
 * matches the slider parameters against the program's uniforms. A RenderSchemes object copies the
 * static render and palette lists when constructed, so they have to be filled before that.
 */
#include "volumerender/RenderSchemes.h"

#include "volumerender/VolumeRenderHost.h"

#include "render/FBO.h"
#include "render/GL.h"
#include "render/Shader.h"
#include "render/Texture.h"

#include "foundation/FileSystem.h"
#include "foundation/Log.h"

#include <json/value.h>
#include <json/writer.h>

#include <algorithm>

namespace {

// Rules that switch each other off in a circle would otherwise let
// EnableOption recurse without end; real rule sets never go this deep.
constexpr int kMaxRuleDepth = 64;
// Nesting level of SwitchOption on this thread. The limit is checked before the guard is made, so
// the count stops at 64 and the next nested call returns false.
thread_local int t_enableOptionDepth = 0;

// Ties the count to a scope, so that every way out of SwitchOption lowers it again. A copied guard
// would lower it twice, hence no copying.
struct DepthGuard {
    DepthGuard() { ++t_enableOptionDepth; }
    ~DepthGuard() { --t_enableOptionDepth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
};

} // namespace

// --- Variant ------------------------------------------------------------------

RenderSchemes::Render::Variant::Variant() : shader(std::make_shared<SB::Shader>()) {}

// Compares the option names alone: paths, label and program do not count, so variants of two
// different renders can be equal.
bool RenderSchemes::Render::Variant::operator==(const Variant& other) const
{
    return GetOptionNames() == other.GetOptionNames();
}

bool RenderSchemes::Render::Variant::HasOptionNames(const std::set<std::string>& names) const
{
    // The sizes must agree first, because std::equal reads as many entries from options as names
    // has. The pairwise walk relies on both containers being sorted by name.
    if (names.size() != options.size())
        return false;
    return std::equal(names.begin(), names.end(), options.begin(),
                      [](const std::string& name, const auto& entry) { return name == entry.first; });
}

// Builds the program on first use, so the first call for a variant reads files and needs the GL
// context; later calls return the same shader object.
SB::Shader& RenderSchemes::Render::Variant::Program() const
{
    if (IsBuilt())
        return *shader;
    SB::FileHandle vertex = SB::FileSystem::OpenFile(vertexPath, SB::IFile::FILE_READ, SB::Location::Resources);
    SB::FileHandle fragment = SB::FileSystem::OpenFile(fragmentPath, SB::IFile::FILE_READ, SB::Location::Resources);
    // The program is made either way: it does not link and draws nothing,
    // and having a GL name it is not built again.
    if (!vertex.Valid())
        VXLOG_ERROR("Missing file: %s", vertexPath.c_str());
    if (!fragment.Valid())
        VXLOG_ERROR("Missing file: %s", fragmentPath.c_str());
    shader->LoadFromFiles("", label, vertex, fragment, SB::FileHandle());
    return *shader;
}

bool RenderSchemes::Render::Variant::IsBuilt() const
{
    return shader->GetProgram() != SB::Shader::kNoProgram;
}

std::set<std::string> RenderSchemes::Render::Variant::GetOptionNames() const
{
    std::set<std::string> names;
    for (const auto& entry : options)
        names.insert(entry.first);
    return names;
}

// --- Render -------------------------------------------------------------------

RenderSchemes::Render::Render() = default;

RenderSchemes::Render::Render(const std::string& name, const std::string& fragmentShader,
                              const std::string& vertexShader, const std::string& defaultDefines)
    : m_name(name),
      m_defaultDefines(defaultDefines),
      m_fragmentShader(fragmentShader),
      m_vertexShader(vertexShader),
      m_sliders(glm::vec4(RenderSliders::kChannelOff))
{
}

// Each level decides one option both ways, so n options lead to 2^n calls of BuildVariant. Options
// A and B give the order none, A, B, B with A. The last option is always chosen first, which also
// fixes the order of the defines in the file name.
void RenderSchemes::Render::CompileVariants(std::vector<Option> chosen, std::vector<Option> remaining)
{
    if (!remaining.empty()) {
        // Taking options off the end and trying "off" before "on" yields the
        // combinations in counting order, first option as the lowest bit.
        Option last = remaining.back();
        remaining.pop_back();
        CompileVariants(chosen, remaining);
        chosen.push_back(std::move(last));
        CompileVariants(std::move(chosen), std::move(remaining));
        return;
    }
    BuildVariant(chosen);
}

// Adds the variant for one combination, or nothing if a rule of a chosen option forbids it.
// Dropped combinations leave no gap: if A deactivates B, then A and B give three variants (none,
// A, B) instead of four, so an index cannot be read as a bit pattern of options.
void RenderSchemes::Render::BuildVariant(const std::vector<Option>& chosen)
{
    std::string suffix = m_defaultDefines;
    for (const Option& option : chosen)
        suffix += "-" + option.defines;

    Variant variant;
    for (const Option& option : chosen)
        variant.options[option.name] = option;

    // Variant generation looks rules up by an option's defines.
    auto isChosen = [&chosen](const std::string& name) {
        return std::any_of(chosen.begin(), chosen.end(), [&name](const Option& o) { return o.name == name; });
    };
    for (const Option& option : chosen) {
        const auto rule = m_rules.find(option.defines);
        if (rule == m_rules.end())
            continue;
        // An activated name is a requirement here: the combination is dropped when it is absent,
        // not completed with it.
        for (const std::string& name : rule->second.activated) {
            if (!isChosen(name))
                return;
        }
        for (const std::string& name : rule->second.deactivated) {
            if (isChosen(name))
                return;
        }
    }

    Print(LOG_INFO, "Variant %s", suffix.c_str());
    // A variant whose files turn out missing is kept all the same, so that
    // the variant list keeps its shape.
    variant.vertexPath = "shaders/DVR/" + m_vertexShader + ".vs";
    // With fragment shader F, default defines D and the options A and B both chosen, this gives
    // shaders/DVR/FD-B-A.fs. The files on disk must be named in this reversed option order.
    variant.fragmentPath = "shaders/DVR/" + m_fragmentShader + suffix + ".fs";
    variant.label = m_name;
    m_variants.push_back(std::move(variant));
}

// Rebuilds the variant list without reading any shader file. The render's own options come before
// the global ones and so vary fastest in the variant order. The active index is left alone and may
// lie past the end of a shorter list, which is why its users check the range.
void RenderSchemes::Render::Reload(const std::vector<Option>& globalOptions)
{
    m_variants.clear();
    Print(LOG_INFO, "Compiling %s %s", m_vertexShader.c_str(), m_fragmentShader.c_str());
    std::vector<Option> remaining = m_options;
    remaining.insert(remaining.end(), globalOptions.begin(), globalOptions.end());
    CompileVariants({}, std::move(remaining));
}

// Only stores the options and rules; the variant list still reflects the old ones until Reload
// runs.
void RenderSchemes::Render::SetOptionsAndRules(const std::vector<Option>& options,
                                               const std::map<std::string, Rule>& rules)
{
    m_options = options;
    m_rules = rules;
}

bool RenderSchemes::Render::IsOptionEnabled(const std::string& name) const
{
    if (m_activeVariant < 0 || m_activeVariant >= static_cast<int>(m_variants.size()))
        return false;
    return m_variants[m_activeVariant].options.count(name) != 0;
}

// May build the program. The pointer is not an owning one: Reload drops this render's variants and
// with them its hold on the shader.
SB::Shader* RenderSchemes::Render::GetShader()
{
    if (m_activeVariant < 0 || m_activeVariant >= static_cast<int>(m_variants.size()))
        return nullptr;
    return &m_variants[m_activeVariant].Program();
}

void RenderSchemes::Render::SetParametersStatusIfName(const char* uniform, unsigned glType)
{
    m_sliders.SetParametersStatusIfName(uniform, glType);
}

void RenderSchemes::Render::ResetParametersStatus()
{
    m_sliders.ResetParametersStatus();
}

// The statuses are cleared first so that parameters used only by the previous variant do not stay
// marked. Without a valid active variant they all remain cleared.
void RenderSchemes::Render::ActivateVariant()
{
    ResetParametersStatus();
    SB::Shader* shader = GetShader();
    if (!shader)
        return;
    shader->BeginUniformIteration();
    std::string name;
    while (const SB::Shader::UniformInfo* info = shader->NextUniform(name)) {
        // GL gives location -1 to uniforms that cannot be set by location, such as members of
        // uniform blocks.
        if (info->location != -1)
            SetParametersStatusIfName(name.c_str(), info->type);
    }
}

void RenderSchemes::Render::SetActiveVariant(int index)
{
    const int count = static_cast<int>(m_variants.size());
    if (index < 0 || index >= count) {
        VXLOG_WARNING("Attempt to set active variant to %d ignored; only %d variants exist for current shader.", index,
                      count);
        return;
    }
    m_activeVariant = index;
    ActivateVariant();
}

void RenderSchemes::Render::EnableOption(const std::string& name, bool on, bool applyRules)
{
    if (SwitchOption(name, on, applyRules))
        ActivateVariant();
}

// Returns false if the option already has the wanted state or the depth limit is reached. True
// asks the caller to activate again, and is also returned when no variant matched and the index
// stayed. Example: A is on and the rule of B deactivates A. Switching B on finds no variant for A
// with B, so the nested call switches A off, and the second try finds the variant with B alone.
bool RenderSchemes::Render::SwitchOption(const std::string& name, bool on, bool applyRules)
{
    // Activation is left to the caller so that the variants passed on the
    // way (a rule switching others off first) are not built for nothing.
    if (t_enableOptionDepth >= kMaxRuleDepth)
        return false;
    const DepthGuard guard;

    std::set<std::string> wanted;
    if (m_activeVariant >= 0 && m_activeVariant < static_cast<int>(m_variants.size()))
        wanted = m_variants[m_activeVariant].GetOptionNames();

    if (IsOptionEnabled(name)) {
        if (on)
            return false;
        wanted.erase(name);
    } else {
        if (!on)
            return false;
        wanted.insert(name);
    }

    bool found = false;
    for (size_t i = 0; i < m_variants.size(); ++i) {
        if (m_variants[i].HasOptionNames(wanted)) {
            m_activeVariant = static_cast<int>(i);
            found = true;
            break;
        }
    }
    if (found || !applyRules)
        return true;

    // Switching looks rules up by the option's name.
    const auto rule = m_rules.find(name);
    if (rule == m_rules.end())
        return true;
    // Copied: the recursive calls below must not depend on the map entry.
    const std::vector<std::string> deactivated = rule->second.deactivated;
    for (const std::string& other : deactivated) {
        const bool ownOption = std::any_of(m_options.begin(), m_options.end(),
                                           [&other](const Option& o) { return o.name == other; });
        // Only options of this render that are on are switched off; a global option named by a
        // rule is left as it is.
        if (wanted.count(other) && ownOption)
            SwitchOption(other, false, true);
    }
    return SwitchOption(name, true, false);
}

void RenderSchemes::Render::Apply() const
{
    if (m_activeVariant < 0 || m_activeVariant >= static_cast<int>(m_variants.size()))
        return;
    m_sliders.Apply(m_variants[m_activeVariant].Program());
}

// Without a core the slider state still changes, but nothing is sent on. During narration playback
// only the uniform update is left out; the histogram and colocalisation are still recalculated.
void RenderSchemes::Render::ToggleIntensityByChannel(int channel, bool on, IVolumeRenderCore* core)
{
    if (!m_sliders.ToggleIntensityByChannel(channel, on, IsOptionEnabled("COLORRGB")))
        return;

    if (!core)
        return;
    IVolumeRenderProject* project = core->GetCurrentProject();
    // A narration that plays back drives the shared state itself.
    constexpr int kNarrationPlaying = 2;
    if (core->GetNarrationPlayerState() != kNarrationPlaying) {
        const std::string document = Json::writeString(Json::StreamWriterBuilder(), Serialize());
        if (project && project == core->GetAttachedProject())
            core->UpdateAttachedShaderUniforms(document);
        else
            core->UpdateShaderUniforms(document);
    }
    if (project) {
        project->CreateHistogram();
        project->CalculateColoc();
    }
}

// --- RenderSchemes --------------------------------------------------------------

RenderSchemes::RenderSchemes()
    : m_renders(GetRenders()),
      m_palettes(GetPalettes()),
      m_paletteRasters(GetPaletteRaster()),
      m_oldPalettes(GetOldPalettes())
{
    // Render 0 re-applies its own state, which gives its parameters their
    // status for the active program.
    ActivateRender(0, false);
    m_currentPaletteID.clear();

    // The palette target starts at 1 x 1: a 0 x 0 framebuffer is incomplete,
    // which would log an error for every project and leave it bound.
    // AddPalette resizes it to the palette anyway. The caller's framebuffer
    // bindings are kept.
    GLint drawFramebuffer = 0;
    GLint readFramebuffer = 0;
    // The draw and read bindings can differ, so each is saved and restored by itself.
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFramebuffer);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFramebuffer);
    m_paletteFBO = std::make_shared<SB::FBO>();
    m_paletteFBO->Init(1, 1, false, true, false, true);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(drawFramebuffer));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(readFramebuffer));
}

// Copies have their own renders and active indices but share the palette textures and the
// framebuffer through shared pointers.
RenderSchemes::RenderSchemes(const RenderSchemes&) = default;
RenderSchemes& RenderSchemes::operator=(const RenderSchemes&) = default;
RenderSchemes::RenderSchemes(RenderSchemes&&) noexcept = default;
RenderSchemes& RenderSchemes::operator=(RenderSchemes&&) noexcept = default;
RenderSchemes::~RenderSchemes() = default;

std::vector<RenderSchemes::Render>& RenderSchemes::GetRenders()
{
    static std::vector<Render> renders;
    return renders;
}

std::map<std::string, std::shared_ptr<SB::Texture>>& RenderSchemes::GetPalettes()
{
    static std::map<std::string, std::shared_ptr<SB::Texture>> palettes;
    return palettes;
}

std::map<int, std::string>& RenderSchemes::GetOldPalettes()
{
    static std::map<int, std::string> oldPalettes;
    return oldPalettes;
}

std::map<std::string, Raster>& RenderSchemes::GetPaletteRaster()
{
    static std::map<std::string, Raster> rasters;
    return rasters;
}

void RenderSchemes::Free()
{
    // Releases only the static map's references. A RenderSchemes object that still exists holds
    // its own, so those textures live until it is gone too.
    GetPalettes().clear();
}

RenderSchemes::Render* RenderSchemes::GetRender(int index)
{
    if (index < 0 || index >= static_cast<int>(m_renders.size()))
        return nullptr;
    return &m_renders[index];
}

RenderSchemes::Render* RenderSchemes::GetCurrentRender()
{
    return GetRender(m_currentRenderID);
}

RenderSchemes::Render* RenderSchemes::GetSliceRender()
{
    // The position is fixed, so the order of the render list matters; with fewer than four renders
    // the result is null.
    return GetRender(3);
}

void RenderSchemes::ApplyCurrentRender()
{
    if (Render* render = GetCurrentRender())
        render->Apply();
}

// With switchOnly the target keeps its own sliders and variant. Otherwise the state must be taken
// before the current index changes, since it is read through GetCurrentRender.
void RenderSchemes::ActivateRender(int index, bool switchOnly)
{
    Render* target = GetRender(index);
    if (!target) {
        if (!m_renders.empty())
            VXLOG_WARNING("Attempt to activate render %d ignored; only %d renders exist.", index, GetRenderCount());
        return;
    }
    if (switchOnly) {
        m_currentRenderID = index;
        target->ActivateVariant();
        return;
    }

    // Carry the current render's slider values and option states over.
    Json::Value state;
    std::map<std::string, bool> enabled;
    if (const Render* current = GetCurrentRender()) {
        state = current->Serialize();
        for (const Render::Option& option : current->GetOptions())
            enabled[option.name] = current->IsOptionEnabled(option.name);
    }
    m_currentRenderID = index;
    target->Deserialize(state);
    // Goes through the options in name order, so with conflicting rules the later name wins.
    // SwitchOption is used so that only the final variant gets built, by the single activation
    // below.
    for (const auto& [name, on] : enabled)
        target->SwitchOption(name, on, true);
    target->ActivateVariant();
}

void RenderSchemes::IncreaseCurrentRender()
{
    const int count = GetRenderCount();
    // An empty list has to leave here, as the modulo below would divide by zero.
    if (count == 0)
        return;
    m_currentRenderID = ((m_currentRenderID + 1) % count + count) % count;
    ActivateRender(m_currentRenderID, false);
}

void RenderSchemes::DecreaseCurrentRender()
{
    const int count = GetRenderCount();
    if (count == 0)
        return;
    // In C++ the remainder of a negative number is negative or zero, so count is added before the
    // second modulo. From render 0 of 5: -1 % 5 is -1, plus 5 is 4, and 4 % 5 selects the last
    // render.
    m_currentRenderID = ((m_currentRenderID - 1) % count + count) % count;
    ActivateRender(m_currentRenderID, false);
}
