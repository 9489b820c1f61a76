/*
 * Offers the open dialog for project files and keeps the chosen path only when the dialog
 * succeeds.
 */
#include "app/desktop/ProjectFileBrowser.h"

#include "app/desktop/FileDialog.h"

#include <cstdio>

bool ProjectFileBrowser::Browse()
{
    FileDialog dialog;
    dialog.Show(kFilter, false);
    // A cancelled or refused choice returns before m_path is touched, so the earlier path
    // survives.
    if (!dialog.IsOk())
        return false;
    m_path = dialog.GetPath();
    std::printf("Opening file: %s\n", m_path.c_str());
    return true;
}
