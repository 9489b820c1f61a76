/*
 * Serves a box cut out of the open volume project as blocks of voxels, and copies the matching
 * colour settings into the region's own project. The constructor takes the main project and its
 * geometry once. GetSize stores the region as it stands at that moment and ReadBlock works from
 * the stored one, so the size is to be asked before the blocks are read. A mutex guards that
 * stored region. SetIncludedChannels narrows both the reported channel count and the contents of
 * each block. The colour copy is independent of a reader's state and takes its channel list as an
 * argument.
 */
#include "projects/ProjectExtractorReader.h"

#include "projects/BaseProject.h"
#include "projects/ProjectHost.h"
#include "projects/VoxelProject.h"
#include "projects/VoxelProjectPresets.h"

#include "annotations/ROIManager.h"
#include "volumesources/CustomBlocks.h"
#include "volumerender/RenderSchemes.h"
#include "volumerender/VolumeRenderHost.h"

#include "projectstore/DBAccessor.h"
#include "projectstore/ProjectIO.h"

#include "foundation/Log.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Each space separates, so double, leading or trailing spaces give empty tokens, and an empty text
// gives one empty token. Positions therefore stay reliable as channel numbers, and Join can
// restore the exact text.
std::vector<std::string> SplitAtSpaces(const std::string& text)
{
    std::vector<std::string> tokens(1);
    for (char c : text) {
        if (c == ' ')
            tokens.emplace_back();
        else
            tokens.back() += c;
    }
    return tokens;
}

std::string Join(const std::vector<std::string>& tokens)
{
    std::string text;
    for (size_t i = 0; i < tokens.size(); ++i)
        text += (i ? " " : "") + tokens[i];
    return text;
}

// Decides by the number of tokens alone, whatever the uniform is called; CopyColors passes over
// settings with 1, 2 or 5 tokens.
bool IsPerChannel(const std::vector<std::string>& tokens)
{
    return tokens.size() == 3 || tokens.size() == 4;
}

} // namespace

ProjectExtractorReader::ProjectExtractorReader(IProjectCore* core)
{
    IVolumeRenderCore* renderCore = core ? core->GetVolumeRenderCore() : nullptr;
    auto* scene = renderCore ? dynamic_cast<VoxelProject*>(renderCore->GetMainProject()) : nullptr;
    // Leaving here sets none of the members below; GetProjectExtractorDataProvider tells this case
    // by HasProject.
    if (!scene || !scene->GetProjectFile().GetImplementation())
        return;
    m_sceneProject = scene;
    m_project = scene->GetProjectFile();
    m_projectChannelCount = static_cast<int32_t>(m_project.GetChannelCount());
    // Every channel counts as included until SetIncludedChannels accepts a list.
    m_includedChannelCount = m_projectChannelCount;
    m_voxelSize = m_project.GetVoxelSize();
    m_projectDimensions = m_project.GetProjectDimensions();
    m_pyramidHeight = m_project.GetPyramidHeight();
    m_region = TakeRegion();
}

ProjectExtractorReader::~ProjectExtractorReader() = default;

// Reads the live region from the scene's ROI manager and takes no lock. Without a project or a
// manager the result is a default Region.
ProjectExtractorReader::Region ProjectExtractorReader::TakeRegion() const
{
    Region region;
    if (m_sceneProject) {
        if (const ROIManager* roi = m_sceneProject->GetROIManager()) {
            region.minimum = roi->GetMin();
            region.dimensions = roi->GetROIDimensions();
        }
    }
    return region;
}

// Hands out a copy made under the lock, so a caller never sees a minimum from one region and
// dimensions from another.
ProjectExtractorReader::Region ProjectExtractorReader::GetRegion() const
{
    std::lock_guard<std::mutex> lock(m_regionMutex);
    return m_region;
}

// Besides measuring, this refreshes the region that later ReadBlock calls use. Each axis is
// rounded up so that a partly covered voxel is included: 10.2 units at a voxel size of 0.5 are
// 20.4 voxels and give 21.
glm::ivec3 ProjectExtractorReader::GetSize() const
{
    const Region region = TakeRegion();
    {
        // The region is read before the lock is taken, which is then held for the assignment only.
        std::lock_guard<std::mutex> lock(m_regionMutex);
        m_region = region;
    }
    glm::ivec3 size(0);
    for (int axis = 0; axis < 3; ++axis) {
        // Such an axis keeps the size 0, which also avoids the division.
        if (m_voxelSize[axis] <= 0.0f)
            continue;
        const float cells = std::ceil(region.dimensions[axis] / m_voxelSize[axis]);
        // The range is tested before the cast because converting NaN or too large a float to int
        // is undefined. As a float the limit rounds up to 2147483648, which the strict comparison
        // still keeps out.
        size[axis] = cells > 0.0f && cells < 2147483647.0f ? static_cast<int>(cells) : 0;
    }
    return size;
}

int32_t ProjectExtractorReader::GetFrameCount() const
{
    ProjectIO::Project project = m_project;
    return HasProject() ? project.GetFrameCount() : 0;
}

ProjectIO::DataType ProjectExtractorReader::GetDataType() const
{
    ProjectIO::Project project = m_project;
    return HasProject() ? project.GetDataType() : ProjectIO::UINT8;
}

ProjectIO::Channels ProjectExtractorReader::GetChannelsCount() const
{
    // Capped at 4, so a project with 6 channels, all included, reports 4.
    return static_cast<ProjectIO::Channels>(std::min(m_includedChannelCount, 4));
}

// Accepts the counts ReadBlock can deliver: one to three channels are extracted and recombined,
// and a list as long as the project's own count means the whole block. With 5 project channels,
// lists of 1, 2, 3 or 5 pass and one of 4 is refused. The reason is written only when the caller
// gives a string for it.
bool ProjectExtractorReader::IsUsableChannelList(const std::vector<int32_t>& channels, int32_t projectChannels,
                                                 std::string* why)
{
    const auto refuse = [why](const std::string& reason) {
        if (why)
            *why = reason;
        return false;
    };
    const int32_t count = static_cast<int32_t>(channels.size());
    if (count == 0 || (count > 3 && count != projectChannels))
        return refuse("a list of " + std::to_string(count) + " channels; keep 1 to 3 channels or all " +
                      std::to_string(projectChannels));
    for (int32_t channel : channels)
        if (channel < 0 || channel >= projectChannels)
            return refuse("channel " + std::to_string(channel) + " is not one of the project's " +
                          std::to_string(projectChannels));
    return true;
}

// List and count change together, and a refused list leaves the earlier selection in force.
void ProjectExtractorReader::SetIncludedChannels(const std::vector<int32_t>& channels)
{
    std::string why;
    if (!IsUsableChannelList(channels, m_projectChannelCount, &why)) {
        Print(LOG_ERROR, "ProjectExtractorReader: the channel list is refused: %s.", why.c_str());
        return;
    }
    m_includedChannels = channels;
    m_includedChannelCount = static_cast<int32_t>(channels.size());
}

Raster ProjectExtractorReader::ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int32_t frame)
{
    if (!HasProject() || m_voxelSize.x <= 0.0f || m_voxelSize.y <= 0.0f || m_voxelSize.z <= 0.0f)
        return Raster();
    // The stored region, not the live one, so the blocks read after one GetSize share an origin
    // even if the user moves the box meanwhile.
    const Region region = GetRegion();
    const glm::vec3 minimum = region.minimum / m_voxelSize;
    const glm::vec3 dimensions = m_projectDimensions / m_voxelSize;
    // The region's minimum is measured from the project's centre, so half the dimensions are added
    // to count from its corner. With 100 voxels on an axis, a minimum of -20 voxels and an offset
    // of 5, the start is 50 - 20 + 5 = 35. Truncating before the offset is added keeps
    // neighbouring blocks on the same whole-voxel grid.
    const glm::vec3 start = glm::vec3(glm::ivec3(glm::trunc(dimensions * 0.5f + minimum)) + offset);
    Raster block = GetCustomBlock(m_project, frame, m_pyramidHeight, start, glm::vec3(size), false);

    const std::vector<int32_t> kept = m_includedChannels;
    // No selection or a full one needs no extraction, so the block goes out as read.
    if (!block.Valid() || kept.empty() || static_cast<int32_t>(kept.size()) == m_projectChannelCount)
        return block;
    std::vector<Raster> parts;
    // List order becomes channel order: {2, 0} puts the project's channel 2 first.
    for (int32_t channel : kept)
        parts.push_back(block.ExtractChannel(channel));
    switch (parts.size()) {
    case 1:
        return parts[0];
    case 2:
        return Raster::Combine(parts[0], parts[1]);
    case 3:
        return Raster::Combine(parts[0], parts[1], parts[2]);
    default:
        return Raster();
    }
}

// The entry's name is the switch name with its first `preset` characters cut off: preset 0 keeps
// it whole, preset 2 drops two. The clamp treats a negative preset as 0 and stops at the
// terminating zero for one beyond the name's length.
std::string ProjectExtractorReader::ColorSwitchEntry(int preset)
{
    const char* name = VoxelProject::kColorSwitchName;
    const size_t skip = std::min(static_cast<size_t>(std::max(preset, 0)), std::strlen(name));
    return std::string(name + skip);
}

// Preset 0 carries no number: it gives "renders::" and preset 2 gives "renders2::", each followed
// by the render and the uniform.
std::string ProjectExtractorReader::RenderEntry(int preset, const std::string& render, const std::string& uniform)
{
    return "renders" + (preset > 0 ? std::to_string(preset) : std::string()) + "::" + render + "::" + uniform;
}

// Carries over the preset's colour switches and the render's per-channel settings, with channel i
// of the region's project taken from channels[i] of the source. A refusal is logged, returns false
// and leaves roiDb untouched. A source with neither switches nor per-channel settings is no
// failure: nothing is written and the result is true.
bool ProjectExtractorReader::CopyColors(const ProjectIO::DBAccessor& sourceDb, ProjectIO::DBAccessor& roiDb,
                                        int preset, const std::vector<int32_t>& channels, int32_t sourceChannels,
                                        const std::string& renderName,
                                        const std::map<std::string, std::string>& settings)
{
    const auto refuse = [](const std::string& why) {
        Print(LOG_ERROR, "The colours are not copied to the region's project: %s.", why.c_str());
        return false;
    };
    if (preset < 0 || preset > kMaxPreset)
        return refuse("preset " + std::to_string(preset) + " names no colour entry");
    if (channels.empty())
        return refuse("no channel is kept");
    for (int32_t channel : channels)
        if (channel < 0 || channel >= sourceChannels)
            return refuse("channel " + std::to_string(channel) + " is not one of the project's " +
                          std::to_string(sourceChannels));

    // Everything is worked out before anything is written.
    std::vector<std::pair<std::string, std::string>> texts;
    const std::string switchEntry = ColorSwitchEntry(preset);
    std::string sourceKey;
    std::vector<int32_t> switches;
    // A source key that cannot be made counts as no switches, not as a refusal.
    if (sourceDb.ExperimentKey(switchEntry, sourceKey))
        switches = sourceDb.GetIntVector(sourceKey);
    // Switches {4, 1, 7} with channels {2, 0} give {7, 4}.
    std::vector<int32_t> keptSwitches;
    if (!switches.empty()) {
        for (int32_t channel : channels) {
            if (channel >= static_cast<int32_t>(switches.size()))
                return refuse("channel " + std::to_string(channel) + " has no colour in the source's list of " +
                              std::to_string(switches.size()));
            keptSwitches.push_back(switches[static_cast<size_t>(channel)]);
        }
    }

    const auto tokensOf = [&settings](const std::string& uniform, std::vector<std::string>& tokens) {
        const auto found = settings.find(uniform);
        if (found == settings.end())
            return false;
        tokens = SplitAtSpaces(found->second);
        return true;
    };
    for (const auto& [uniform, value] : settings) {
        const std::vector<std::string> tokens = SplitAtSpaces(value);
        if (!IsPerChannel(tokens))
            continue;
        // Checks the upper bound only, because negative channels were refused above.
        const auto token = [](const std::vector<std::string>& from, int32_t channel, std::string& out) {
            if (channel >= static_cast<int32_t>(from.size()))
                return false;
            out = from[static_cast<size_t>(channel)];
            return true;
        };
        const auto beyond = [&](int32_t channel, const std::string& of) {
            return refuse("channel " + std::to_string(channel) + " has no value in \"" + of + "\"");
        };
        // One kept channel turns the per-channel uniforms into their single-value counterparts
        // under other names. Only the three handled here produce an entry; any other per-channel
        // setting is left out.
        if (channels.size() == 1) {
            const int32_t c = channels[0];
            std::string picked;
            if (uniform == "u_channelContrasts") {
                if (!token(tokens, c, picked))
                    return beyond(c, uniform);
                texts.emplace_back(RenderEntry(preset, renderName, "u_contrast"), picked);
            } else if (uniform == "u_channelThresholdsHigh") {
                // Both limits go into one entry, so it is built on meeting the high uniform and
                // the low one is looked up. Low "10 20 30" and high "200 210 220" give "20 210"
                // for channel 1.
                std::vector<std::string> low;
                if (!tokensOf("u_channelThresholdsLow", low))
                    return refuse("the render has no \"u_channelThresholdsLow\"");
                std::string lowToken;
                if (!token(low, c, lowToken))
                    return beyond(c, "u_channelThresholdsLow");
                if (!token(tokens, c, picked))
                    return beyond(c, uniform);
                texts.emplace_back(RenderEntry(preset, renderName, "u_threshold"), lowToken + " " + picked);
            } else if (uniform == "u_intensity_rgb") {
                // The fourth channel's intensity is kept in a uniform of its own, whose whole text
                // is taken.
                if (c == 3) {
                    const auto alpha = settings.find("u_intensity_alpha");
                    if (alpha == settings.end())
                        return refuse("the render has no \"u_intensity_alpha\"");
                    picked = alpha->second;
                } else if (!token(tokens, c, picked)) {
                    return beyond(c, uniform);
                }
                texts.emplace_back(RenderEntry(preset, renderName, "u_intensity"), picked);
            }
            continue;
        }
        // Kept channels move to the front and positions after them keep their own value, so the
        // number of tokens stays the same: channels {2, 0} turn "5 6 7" into "7 5 7".
        std::vector<std::string> rearranged(tokens.size());
        for (size_t i = 0; i < tokens.size(); ++i) {
            if (i < channels.size()) {
                if (!token(tokens, channels[i], rearranged[i]))
                    return beyond(channels[i], uniform);
            } else {
                rearranged[i] = tokens[i];
            }
        }
        texts.emplace_back(RenderEntry(preset, renderName, uniform), Join(rearranged));
    }

    // The keys too: one too long for the database refuses the whole copy.
    std::string switchKey;
    // The key is needed only when there are switches to write, so without them it cannot cause a
    // refusal.
    if (!keptSwitches.empty() && !roiDb.ExperimentKey(switchEntry, switchKey))
        return refuse("the colour entry's key is too long");
    std::vector<std::pair<std::string, std::string>> writes;
    for (const auto& [entry, text] : texts) {
        std::string key;
        if (!roiDb.ExperimentKey(entry, key))
            return refuse("the key of \"" + entry + "\" is too long");
        writes.emplace_back(key, text);
    }
    // From here on nothing refuses; a new check belongs above this line, or a failed copy could
    // leave half its entries behind.
    if (!keptSwitches.empty())
        roiDb.WriteIntListToProject(switchKey, keptSwitches);
    for (const auto& [key, text] : writes)
        roiDb.PutSerializedString(key, text);
    return true;
}

// Collects what CopyColors needs from a live project: its database, its channel count and the name
// and settings of its current render.
bool ProjectExtractorReader::CopyColorsToROIProject(VoxelProject* source, ProjectIO::Project roiProject, int preset,
                                                    const std::vector<int32_t>& channels)
{
    if (!source || !roiProject.GetImplementation()) {
        Print(LOG_ERROR, "The colours are not copied to the region's project: %s.",
              source ? "there is no region project" : "there is no source project");
        return false;
    }
    // A handle of its own on the source, for its database.
    ProjectIO::Project sourceProject = ProjectIO::OpenProject(source->GetPathToProjectFile());
    // When the file cannot be opened a second time, or opens without a valid status, the handle
    // the project already holds is used.
    if (!sourceProject.GetImplementation() || sourceProject.GetStatus() != ProjectIO::PS_VALID)
        sourceProject = source->GetProjectFile();
    // Without a current render both stay empty, and CopyColors then has only the colour switches
    // to carry over.
    std::string renderName;
    std::map<std::string, std::string> settings;
    if (RenderSchemes* schemes = source->GetRenderSchemes()) {
        if (const RenderSchemes::Render* render = schemes->GetCurrentRender()) {
            renderName = render->GetName();
            settings = render->ToMap();
        }
    }
    const ProjectIO::DBAccessor sourceDb = sourceProject.GetDBAccessor();
    ProjectIO::DBAccessor roiDb = roiProject.GetDBAccessor();
    return CopyColors(sourceDb, roiDb, preset, channels, static_cast<int32_t>(sourceProject.GetChannelCount()),
                      renderName, settings);
}

// The reader is bound to the project that is the main one at this call. Without an open volume
// project the result is an empty provider, which the caller has to check for.
DataProvider GetProjectExtractorDataProvider(IProjectCore* core)
{
    auto reader = std::make_shared<ProjectExtractorReader>(core);
    if (!reader->HasProject()) {
        Print(LOG_ERROR, "Cannot extract the region of interest: no volume project is open.");
        return DataProvider();
    }
    return DataProvider(reader);
}
