// ProjectExtractorReader: the region of interest of the main project served
// as a volume of its own, with a chosen subset of its channels, so that
// converting it makes a project of the region alone (the ROI project).
// CopyColorsToROIProject then carries the source's channel colours and the
// per-channel settings of its current render over to that project,
// rearranged for the channels kept.
//
// The region (the project's ROI manager, in physical units about the
// volume's centre) is taken when the reader is made and again at every
// GetSize, which the conversion asks once before it reads: every block of
// one conversion comes from the same region even when the user moves it
// meanwhile. Reads are at full resolution.
//
// Channels: SetIncludedChannels takes a list of 1 to 3 of the project's
// channels, in output order, or a list as long as the project's channel
// count, which keeps every channel in the project's own order. Any other
// list is refused (logged) and the previous one kept; without a list every
// channel is kept.
//
// Ownership: held through a DataProvider; shares the scene project's
// handle. The scene object is used only while the reader is made and at
// GetSize, on the application's thread; it must outlive those calls.
//
// Thread safety: ReadBlock may run on many threads at once; GetSize and
// SetIncludedChannels run while nothing reads.
#pragma once

#include "volumesources/DataProvider.h"
#include "volumesources/IReader.h"

#include "projectstore/Project.h"

#include <glm/vec3.hpp>

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class BaseProject;
class IProjectCore;
class VoxelProject;

namespace ProjectIO {
class DBAccessor;
}

class ProjectExtractorReader : public IReader {
public:
    // Preset indices that name a colour-switch entry: the entry drops the
    // first P characters of "colorSwitch::".
    static constexpr int32_t kMaxPreset = 13;

    explicit ProjectExtractorReader(IProjectCore* core);
    ~ProjectExtractorReader() override;

    Raster ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int32_t frame) override;
    using IReader::ReadBlock;
    glm::ivec3 GetSize() const override;
    int32_t GetFrameCount() const override;
    ProjectIO::DataType GetDataType() const override;
    ProjectIO::Channels GetChannelsCount() const override;
    bool HasSupportOfArbitraryReads() const override { return true; }
    void SetIncludedChannels(const std::vector<int32_t>& channels) override;

    // Whether the reader has a project to read.
    bool HasProject() const { return m_sceneProject != nullptr; }
    // Whether the list is one SetIncludedChannels takes for a project of
    // `projectChannels` channels; `why` receives the reason when not.
    static bool IsUsableChannelList(const std::vector<int32_t>& channels, int32_t projectChannels,
                                    std::string* why = nullptr);

    // Writes the source's colour switches of preset P and the per-channel
    // settings of its current render, rearranged for `channels` (the kept
    // source channels in output order), into the ROI project's database.
    // False, logged, and nothing written, when the arguments or the
    // source's settings cannot give a complete set (see CopyColors).
    static bool CopyColorsToROIProject(VoxelProject* source, ProjectIO::Project roiProject, int preset,
                                       const std::vector<int32_t>& channels);

    // What CopyColorsToROIProject writes, from the source's database, its
    // current render's name and settings (uniform name to value text), into
    // the ROI database. Refused, with nothing written, for an empty list, a
    // preset outside 0 to kMaxPreset, a kept channel beyond the source's
    // channels (`sourceChannels`), beyond a stored colour-switch list or
    // beyond a setting's components, and a missing "u_channelThresholdsLow"
    // or "u_intensity_alpha" where one is needed. A source without a stored
    // colour-switch list gives none to the ROI project.
    static bool CopyColors(const ProjectIO::DBAccessor& sourceDb, ProjectIO::DBAccessor& roiDb, int preset,
                           const std::vector<int32_t>& channels, int32_t sourceChannels,
                           const std::string& renderName, const std::map<std::string, std::string>& settings);

    // The colour-switch entry name of preset P ("colorSwitch::" less its
    // first P characters) and the render entry name "renders" + R + "::" +
    // render + "::" + uniform (R empty for preset 0).
    static std::string ColorSwitchEntry(int preset);
    static std::string RenderEntry(int preset, const std::string& render, const std::string& uniform);

private:
    struct Region {
        glm::vec3 minimum{0.0f};
        glm::vec3 dimensions{0.0f};
    };
    Region TakeRegion() const;
    Region GetRegion() const;

    ProjectIO::Project m_project;
    BaseProject* m_sceneProject = nullptr;
    int32_t m_includedChannelCount = 0;
    int32_t m_projectChannelCount = 0;
    glm::vec3 m_voxelSize{0.0f};
    // Fixed at construction so that reads never ask the store's header.
    glm::vec3 m_projectDimensions{0.0f};
    int32_t m_pyramidHeight = 0;

    mutable std::mutex m_regionMutex;
    mutable Region m_region; // guarded by m_regionMutex
};

// A provider over a new reader of the core's main project.
DataProvider GetProjectExtractorDataProvider(IProjectCore* core);
