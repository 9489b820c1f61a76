// The display presets of a volume project and the project-level records it
// keeps in its database: per preset the render settings (written by the
// render schemes), the channel colour ids and the playback rate; and the cut
// planes, the cut-plane colours and the annotation scatter plot's axes.
#include "projects/VoxelProject.h"
#include "projects/VoxelProjectPresets.h"

#include "projects/LibraryHost.h"
#include "projects/ProjectHost.h"

#include "volumerender/RenderSchemes.h"
#include "volumerender/RenderSettingsDatabase.h"
#include "annotations/CutPlaneManager.h"
#include "foundation/FileHandle.h"
#include "foundation/Log.h"
#include "foundation/MemoryFile.h"
#include "foundation/Serialisation.h"

#include <climits>
#include <cstring>

namespace {

// What the database reader answers for a missing mode record.
constexpr int32_t kNoPreset = INT32_MAX;
constexpr const char* kActiveRendererName = "activeRenderer";
constexpr const char* kCutPlaneListName = "cutPlaneList";
constexpr const char* kMvdAxisIndexName = "mvdAxisIndex";

bool IsPreset(int32_t preset)
{
    return preset >= 0 && preset < VoxelProject::kShaderPresetCount;
}

// The per-preset records of the project itself drop the first `preset`
// characters of their name (stored databases hold these names).
std::string PresetRecordName(const char* name, int32_t preset)
{
    const size_t skip = std::min(static_cast<size_t>(preset < 0 ? 0 : preset), std::strlen(name));
    return std::string(name + skip);
}

// The render-scheme records instead append the preset number.
std::string PresetSuffix(int32_t preset)
{
    return preset > 0 ? std::to_string(preset) : std::string();
}

std::string Int32Bytes(int32_t value)
{
    const auto v = static_cast<uint32_t>(value);
    const char bytes[4] = {static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff),
                           static_cast<char>((v >> 16) & 0xff), static_cast<char>((v >> 24) & 0xff)};
    return std::string(bytes, 4);
}

// A NaN component counts as zero: the comparisons are false for it.
bool IsUsedPresetPlane(const glm::vec4& plane)
{
    for (int i = 0; i < 4; ++i)
        if (plane[i] < 0.0f || plane[i] > 0.0f)
            return true;
    return false;
}

} // namespace

// --- Database functions --------------------------------------------------------

void ReadVec4ListFromExperiment(const ProjectIO::DBAccessor& db, std::vector<glm::vec4>& list,
                                const std::string& name, const std::vector<glm::vec4>& defaultList)
{
    std::string key;
    if (!db.ExperimentKey(name, key)) {
        list = defaultList;
        return;
    }
    list = db.GetVec4Vector(key, defaultList);
}

void WriteIntListToExperiment(ProjectIO::DBAccessor& db, const std::string& name, const std::vector<int32_t>& list)
{
    std::string key;
    if (db.ExperimentKey(name, key))
        db.WriteIntListToProject(key, list);
}

void WriteIVec4ToProject(ProjectIO::DBAccessor& db, const std::string& key, const glm::ivec4& value)
{
    SB::FileHandle file(new SB::MemoryFileAppenable(), SB::Path());
    SB::SerialisationStream stream = SB::SerialisationStream::ForWriting(file);
    for (int i = 0; i < 4; ++i)
        SB::Serialise<int>(stream, value[i]);
    db.PutRaw(key, std::string(file.GetPointerConst(), file.GetSize()));
}

// --- Presets ---------------------------------------------------------------------

bool VoxelProject::HasShaderPreset(int32_t preset)
{
    if (!IsPreset(preset) || !m_project.GetImplementation())
        return false;
    const ProjectIO::DBAccessor db = m_project.GetDBAccessor();
    return db.GetInt(kActiveRendererName + PresetSuffix(preset), kNoPreset) != kNoPreset;
}

void VoxelProject::SetShaderPreset(int32_t preset)
{
    // Any preset becomes current, one never saved as well: the next save
    // goes there (and is refused for a preset that has no records).
    m_shaderPreset = preset;
    if (!HasShaderPreset(preset))
        return;

    if (m_renderSchemes)
        m_renderSchemes->LoadShaderSettings(m_project, preset);
    const ProjectIO::DBAccessor db = m_project.GetDBAccessor();
    const int32_t frameHzIndex = db.GetInt(PresetRecordName(kPlaybackHzName, preset), m_frameHzIndex);
    // A rate index is read as stored; one that names no rate keeps the
    // current rate rather than index past the table.
    if (frameHzIndex >= 0 && frameHzIndex < GetFrameHzIndexEnd())
        m_frameHzIndex = frameHzIndex;
    else
        Print(LOG_ERROR, "Display preset %d stores the playback rate index %d, which names no rate", preset,
              frameHzIndex);
    LoadSavedColorMatrix(false);
    ShareShaderSettings();
}

void VoxelProject::SaveShaderSettings()
{
    if (!m_project.GetImplementation())
        return;
    // Only presets 0 to 2 have record names; another preset's names would
    // lie past them.
    if (!IsPreset(m_shaderPreset)) {
        Print(LOG_ERROR, "Display preset %d does not exist (presets are 0 to %d); nothing is saved", m_shaderPreset,
              kShaderPresetCount - 1);
        return;
    }
    if (m_renderSchemes)
        m_renderSchemes->SaveShaderSettings(m_project, m_shaderPreset);

    ProjectIO::DBAccessor db = m_project.GetDBAccessor();
    std::vector<int32_t> ids;
    for (Colors id : m_channelColorIds)
        ids.push_back(static_cast<int32_t>(id));
    WriteIntListToExperiment(db, PresetRecordName(kColorSwitchName, m_shaderPreset), ids);

    std::string key;
    if (db.ExperimentKey(PresetRecordName(kPlaybackHzName, m_shaderPreset), key))
        db.PutRaw(key, Int32Bytes(m_frameHzIndex));

    if (m_core)
        if (IVolumeLibrary* library = m_core->GetVolumeLibrary())
            if (library->GetEntry(GetProjectName()).thumbnail.empty())
                SetAutoThumbnail();
}

void VoxelProject::SaveCutPlanes()
{
    if (!m_project.GetImplementation())
        return;
    std::vector<glm::vec4> planes;
    for (const glm::vec4& plane : m_octree.GetPlaneList())
        if (IsUsedPresetPlane(plane))
            planes.push_back(plane);
    ProjectIO::DBAccessor db = m_project.GetDBAccessor();
    std::string key;
    if (db.ExperimentKey(kCutPlaneListName, key))
        WriteVec4ListToProject(db, key, planes);
}

void VoxelProject::SaveCutPlanesColorList()
{
    if (!m_project.GetImplementation() || !m_cutPlaneManager)
        return;
    std::vector<glm::vec4> colors;
    for (int n = 0; n < CutPlaneManager::kColorCount; ++n)
        colors.push_back(m_cutPlaneManager->GetColor(n));
    ProjectIO::DBAccessor db = m_project.GetDBAccessor();
    std::string key;
    if (db.ExperimentKey(CutPlaneManager::kColorListName, key))
        WriteVec4ListToProject(db, key, colors);
}

void VoxelProject::SaveAnnotationMVDAxisIndex()
{
    if (!m_project.GetImplementation())
        return;
    const auto found = m_multivariateDataMap.find(MVD::DataSource::Annotation);
    if (found == m_multivariateDataMap.end() || !found->second)
        return;
    ProjectIO::DBAccessor db = m_project.GetDBAccessor();
    std::string key;
    if (db.ExperimentKey(kMvdAxisIndexName, key))
        WriteIVec4ToProject(db, key, found->second->GetAxisIndex());
}
