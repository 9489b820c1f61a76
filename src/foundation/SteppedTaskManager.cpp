/*
 * Runs one completion, then one callback, which that completion may have posted.
 */
#include "foundation/SteppedTaskManager.h"

void SteppedTaskManager::ProcessMainThreadTasks()
{
    RunMainThreadWork(1, 1);
}
