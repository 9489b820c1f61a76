/*
 * Drives a two-state machine from the head position read once per Update: off, it measures
 * stillness until the intro starts; on, it times exhibits until the head moves. Both states share
 * one reference head position, so drift is summed from that point, not from frame to frame.
 * ShowNextExhibit picks the next library entry from the names MatchingNames returns, which in turn
 * rest on SplitKeywords. The core must supply a VR backend before Update runs.
 */
#include "app/vrscene/ScreenSaver.h"

#include "app/core/Core.h"
#include "app/menus/MenuStateMachine.h"
#include "app/vrscene/VRSelector.h"

#include "projectstore/ProjectIO.h"
#include "foundation/ConfigManager.h"
#include "narration/KeyFrameManager.h"

#include <glm/geometric.hpp>

#include <algorithm>

namespace {

// Applied in array order, so the last name is the tool the hand ends up with.
constexpr const char* kExhibitTools[] = {"CutplaneTool", "transformTool"};

std::string Trim(const std::string& text)
{
    const char* blanks = " \t\r\n\v\f";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

} // namespace

void ScreenSaver::SetIsExhibitMode(bool on)
{
    m_isExhibitMode = on;
    if (!on)
        return;
    for (const bool rightHand : {false, true}) {
        if (!m_toolchain)
            break;
        // Read before any tool is set, since an empty hand must stay empty.
        const std::string held = rightHand ? m_toolchain->GetRightToolName() : m_toolchain->GetLeftToolName();
        if (held.empty())
            continue;
        for (const char* tool : kExhibitTools)
            m_core->GetMenuStateMachine()->SetHandTool(rightHand, tool);
    }
    if (VirtualDisplay* display = m_core->GetVirtualDisplay()) {
        display->SetViewVisible(1, false);
        display->SetViewVisible(2, false);
    }
}

float ScreenSaver::HeadMovement(const glm::vec3& head) const
{
    return glm::distance(m_referenceHead, head);
}

void ScreenSaver::Update(float dt)
{
    const std::shared_ptr<VRBackend> vr = m_core->GetVRSelector()->GetVR();
    const bool worn = vr->IsHeadsetWorn();
    if (worn && !m_wasWorn)
        m_core->GetKeyFrameManager()->ResetCameraTransformation();
    m_wasWorn = worn;
    const glm::vec3 head = vr->GetHeadPosition();
    BaseProject* project = m_core->GetProject();

    if (m_isOn) {
        // The reference stays fixed while the saver runs, so several small moves add up to a
        // wake-up.
        if (HeadMovement(head) > kWakeMovement) {
            m_referenceHead = head;
            m_core->GetKeyFrameManager()->SetPlayIntroSequence(false);
            m_exhibitTimer = 0.0f;
            m_idleTimer = 0.0f;
            m_isOn = false;
            if (VoxelProject* voxel = BaseProject::ToVoxelProject(project))
                voxel->SetFoveated(true);
            return;
        }
        m_exhibitTimer += dt;
        // Without an open project there is nothing to wait for, so the next exhibit is tried on
        // every frame.
        if (m_exhibitTimer < kExhibitSeconds && project)
            return;
        m_exhibitTimer = 0.0f;
        ShowNextExhibit();
        return;
    }

    if (!m_core->ShouldUseVirtualDisplay())
        return;
    // Slow drift counts too: at 0.002 per frame the third frame is 0.006 from the reference and
    // restarts the idle time.
    if (HeadMovement(head) > kIdleMovement) {
        m_referenceHead = head;
        m_idleTimer = 0.0f;
        return;
    }
    m_idleTimer += dt;
    if (m_idleTimer < kIdleSeconds)
        return;
    // Taken afresh so that the wake distance is measured from the pose at the start.
    m_referenceHead = head;
    // The drone camera is switched off here once it exists.
    if (project)
        project->ResetPositionInRoom();
    m_core->GetKeyFrameManager()->SetPlayIntroSequence(true);
    m_exhibitTimer = 0.0f;
    m_isOn = true;
    if (VoxelProject* voxel = BaseProject::ToVoxelProject(project))
        voxel->SetFoveated(false);
}

// Splits "a,,b," into "a", "b" and an empty keyword. Blanks break a run of commas, so "a, ,b" also
// yields an empty keyword between the two.
std::vector<std::string> ScreenSaver::SplitKeywords(const std::string& keywords)
{
    std::vector<std::string> result;
    std::string current;
    for (size_t i = 0; i < keywords.size(); ++i) {
        if (keywords[i] != ',') {
            current += keywords[i];
            continue;
        }
        result.push_back(Trim(current));
        current.clear();
        while (i + 1 < keywords.size() && keywords[i + 1] == ',')
            ++i;
    }
    result.push_back(Trim(current));
    return result;
}

std::vector<std::string> ScreenSaver::MatchingNames(const std::vector<IVolumeLibrary::LibraryEntry>& entries,
                                                    const std::string& keywords)
{
    std::vector<std::string> names;
    for (const std::string& keyword : SplitKeywords(keywords))
        for (const IVolumeLibrary::LibraryEntry& entry : entries) {
            if (std::find(names.begin(), names.end(), entry.name) != names.end())
                continue;
            // An empty keyword matches every entry, so an empty setting selects the whole library.
            // The search is case-sensitive.
            if (keyword.empty() || entry.notes.find(keyword) != std::string::npos)
                names.push_back(entry.name);
        }
    return names;
}

void ScreenSaver::ShowNextExhibit()
{
    const std::vector<IVolumeLibrary::LibraryEntry> entries = m_core->GetVolumeLibrary()->GetLibraryEntries();
    BaseProject* project = m_core->GetProject();
    const std::string current = project ? project->GetProjectName() : std::string();
    const std::vector<std::string> matching =
        MatchingNames(entries, ConfigManager::GetStringVariable(kKeywordsSetting));
    if (entries.empty() || matching.empty())
        return;

    // One pass round the library, and once the open project's entry is
    // passed, at most one more up to that entry again.
    const IVolumeLibrary::LibraryEntry* chosen = nullptr;
    // With no project open there is no entry to get past, so the first match can be chosen at
    // once.
    bool found = project == nullptr;
    size_t limit = entries.size();
    for (size_t step = 0; step < limit && !chosen; ++step) {
        const IVolumeLibrary::LibraryEntry& entry = entries[step % entries.size()];
        if (project && entry.name == current) {
            if (found)
                return;
            found = true;
            // With entries A, B, C and B open, B is met at step 1 and the limit becomes 5: C and A
            // are tried, then step 4 meets B again and returns.
            limit = step + entries.size() + 1;
            continue;
        }
        if (found && std::find(matching.begin(), matching.end(), entry.name) != matching.end() &&
            ProjectIO::IsAProjectFile(SB::PathFromUtf8(entry.path)))
            chosen = &entry;
    }
    if (!chosen)
        return;

    m_core->GetCardManager()->RestoreState(*CardManager::MakeProjectCard(chosen->name), false, false);
    // The project is fetched again because restoring the card may have replaced the one read
    // above.
    if (BaseProject* open = m_core->GetProject())
        open->ResetPositionInRoom();
    m_core->GetKeyFrameManager()->SetPlayIntroSequence(true);
}
