#include "narration/PresentationManager.h"

#include "foundation/FileHandle.h"
#include "foundation/FileSystem.h"
#include "foundation/Log.h"

bool PresentationManager::PlayPresentation(const SB::Path& name, int option)
{
    (void)option;
    m_requests.push_back(name);
    if (!SB::FileSystem::IsFile(name, SB::Location::Resources)) {
        Print(LOG_WARNING, "Presentation '%s' is not among the resources", SB::PathToUtf8(name).c_str());
        return false;
    }
    m_playing = name;
    m_state = 1;
    return true;
}

void PresentationManager::StopPlaying()
{
    m_playing.clear();
    m_state = 0;
}
