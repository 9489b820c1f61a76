// The colours of a volume project's channels: the named colour table, the
// colour matrix with its per-channel switches, the colour-blind preset and
// the colours stored in the project database.
#include "projects/VoxelProject.h"

#include "projects/MultiplayerHost.h"
#include "projects/ProjectHost.h"

#include "volumerender/DenseVoxelRenderer.h"
#include "projectstore/DBAccessor.h"
#include "foundation/ConfigManager.h"

#include <cstring>

namespace {

struct NamedColor {
    const char* name;
    glm::vec3 rgb;
};

// The row order is a contract: a row's index is the value of its Colors entry. GetColorNameStr and
// GetColorRGB index the table by colour, and GetColorTypeFromStr casts an index back. A row left
// out would end the table with a null name, which the string comparison there must not meet.
const NamedColor kColorTable[VoxelProject::kColorCount] = {
    {"red", {1.0f, 0.0f, 0.0f}},        {"orange", {1.0f, 0.4f, 0.0f}},
    {"yellow", {1.0f, 0.933f, 0.0f}},   {"green", {0.0f, 1.0f, 0.0f}},
    {"light blue", {0.0f, 0.6f, 1.0f}}, {"blue", {0.0f, 0.0f, 1.0f}},
    {"violet", {0.67f, 0.286f, 0.67f}}, {"white", {1.0f, 1.0f, 1.0f}},
    {"grey", {0.31f, 0.31f, 0.31f}},    {"black", {0.0f, 0.0f, 0.0f}},
};

// The narration player's state while a narration plays.
constexpr int kColorsNarrationPlaying = 2;

// Takes a plain integer so that ids read from the database can be tested before they are cast to
// Colors.
bool IsColor(int32_t value)
{
    return value >= 0 && value < VoxelProject::kColorCount;
}

// The database name of preset `preset` for a per-preset name: the name
// without its first `preset` characters.
std::string ColorPresetName(const char* name, int preset)
{
    // The skip is capped at the name's length, so the pointer stops at the terminator at the
    // latest. For "abc", preset 1 gives "bc", preset 5 gives an empty name, and a negative preset
    // counts as 0.
    const size_t skip = std::min(static_cast<size_t>(preset < 0 ? 0 : preset), std::strlen(name));
    return std::string(name + skip);
}

} // namespace

std::string VoxelProject::GetColorNameStr(Colors color)
{
    return IsColor(color) ? kColorTable[color].name : "";
}

// The match is exact, including case. An unknown name gives Black, so callers can't tell it from
// "black".
VoxelProject::Colors VoxelProject::GetColorTypeFromStr(const std::string& name)
{
    for (int32_t c = 0; c < kColorCount; ++c)
        if (name == kColorTable[c].name)
            return static_cast<Colors>(c);
    return Black;
}

glm::vec3 VoxelProject::GetColorRGB(Colors color)
{
    return IsColor(color) ? kColorTable[color].rgb : glm::vec3(0.0f);
}

int VoxelProject::GetChannelCount()
{
    return m_project.GetImplementation() ? static_cast<int>(m_project.GetChannelCount()) : 0;
}

// There is no range check here: the channel must lie between 0 and kMaxChannels - 1.
glm::vec3 VoxelProject::GetColorForChannel(int channel) const
{
    return glm::vec3(m_colorMatrix[channel]);
}

// Works on a copy, so a channel that is switched off keeps its colour in m_colorMatrix and gets it
// back when switched on. A column (1, 0.4, 0, 1) goes out as all zeros while off.
glm::mat4 VoxelProject::GetSwitchedColorMatrix() const
{
    glm::mat4 switched = m_colorMatrix;
    for (int i = 0; i < kMaxChannels; ++i)
        switched[i] *= m_channelSwitches[static_cast<size_t>(i)] ? 1.0f : 0.0f;
    return switched;
}

void VoxelProject::UploadColorMatrix()
{
    if (m_denseVoxelRenderer)
        m_denseVoxelRenderer->SetColorMatrix(GetSwitchedColorMatrix());
}

// Leaves m_channelColorIds alone; callers that pick a named colour must store the id themselves.
void VoxelProject::SetColorForChannel(int channel, const glm::vec3& rgb)
{
    if (channel < 0 || channel >= kMaxChannels)
        return;
    m_colorMatrix[channel] = glm::vec4(rgb, 1.0f);
    UploadColorMatrix();
}

void VoxelProject::ToggleColorChannelSwitch(unsigned channel)
{
    if (channel < static_cast<unsigned>(kMaxChannels))
        m_channelSwitches[channel] = !m_channelSwitches[channel];
    // Gives channel 0 the colour it already has, because that call also uploads the matrix with
    // the new switches.
    SetColorForChannel(0, GetColorForChannel(0));
}

void VoxelProject::SetColorIdForChannel(int channel, Colors color)
{
    // While a narration plays, the colours come from the narration.
    if (m_core && m_core->GetNarrationPlayerState() == kColorsNarrationPlaying)
        return;
    if (channel < 0 || channel >= kMaxChannels)
        return;
    // The id must be stored before the client update below, which sends the ids of all four
    // channels.
    m_channelColorIds[static_cast<size_t>(channel)] = color;
    SetColorForChannel(channel, GetColorRGB(color));

    if (m_core) {
        if (IMultiplayerClient* client = m_core->GetMultiplayerClient())
            client->UpdateColorMatrix(
                glm::ivec4(m_channelColorIds[0], m_channelColorIds[1], m_channelColorIds[2], m_channelColorIds[3]));
        if (IMenuStateMachine* menus = m_core->GetMenuStateMachine())
            menus->BuildWristMenu(GetChannelCount(), m_core->HasAttachedProject());
    }
    UpdateVCmdGrammarRule();
}

// The steps add up: three channels become violet, yellow and light blue, while a single channel
// keeps its colour.
void VoxelProject::SetColorBlindMode()
{
    if (!ConfigManager::GetBoolVariable("useColorBlindMode"))
        return;
    const int channels = GetChannelCount();
    if (channels > 1) {
        SetColorIdForChannel(0, Violet);
        SetColorIdForChannel(1, Yellow);
    }
    if (channels > 2)
        SetColorIdForChannel(2, LightBlue);
    if (channels > 3)
        SetColorIdForChannel(3, Blue);
}

void VoxelProject::LoadSavedColorMatrix(bool migrate)
{
    if (!m_project.GetImplementation())
        return;
    ProjectIO::DBAccessor db = m_project.GetDBAccessor();
    std::string key;

    if (migrate) {
        // Every preset is migrated, not just the current one, which alone is loaded further down.
        for (int preset = 0; preset < 3; ++preset) {
            const std::string legacyName = ColorPresetName(kLegacyColorMatrixName, preset);
            if (!db.ExperimentKey(legacyName, key))
                continue;
            std::vector<int32_t> list = db.GetIntVector(key);
            db.Delete(legacyName);
            if (list.empty())
                continue;
            if (GetChannelCount() == 1)
                list[0] = White;
            // This lookup overwrites key, so the old list has to be read before it.
            if (db.ExperimentKey(ColorPresetName(kColorSwitchName, preset), key))
                db.WriteIntListToProject(key, list);
        }
    }

    if (!db.ExperimentKey(ColorPresetName(kColorSwitchName, m_shaderPreset), key))
        return;
    const std::vector<int32_t> list = db.GetIntVector(key);
    if (list.empty() || ConfigManager::GetBoolVariable("useColorBlindMode"))
        return;
    // Stored lists come with the project: entries past the fourth channel
    // are ignored, and an id that names no colour keeps that channel's.
    for (size_t k = 0; k < list.size() && k < static_cast<size_t>(kMaxChannels); ++k) {
        // With {0, 99, 3, 2, 5}, channel 0 turns red, channel 1 stays as it was, channel 2 turns
        // green, channel 3 yellow, and the 5 is never read.
        if (!IsColor(list[k]))
            continue;
        // Sets id and colour directly instead of through SetColorIdForChannel, so loading sends no
        // client update and rebuilds no menu.
        m_channelColorIds[k] = static_cast<Colors>(list[k]);
        SetColorForChannel(static_cast<int>(k), GetColorRGB(m_channelColorIds[k]));
    }
}
