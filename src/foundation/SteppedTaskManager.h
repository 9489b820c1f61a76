// A TaskManager whose owner spreads the posted-back work over frames: each
// ProcessMainThreadTasks runs at most one completion and one callback.
//
// Ownership and thread safety as for TaskManager.
#pragma once

#include "foundation/TaskManager.h"

class SteppedTaskManager : public TaskManager {
public:
    void ProcessMainThreadTasks() override;
};
