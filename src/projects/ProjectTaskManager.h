// ProjectTaskManager: the worker pool of one volume project. Its main-thread
// step runs at most one entry of each main-thread queue per call (the oldest
// finished task's completion, then the oldest callback), so that a burst of
// finished work spreads over several frames; the plain pool drains both
// queues at once.
//
// Ownership: a member object of the volume project, started with it and
// stopped (workers joined) before any other member of the project goes.
//
// Thread safety: as TaskManager.
#pragma once

#include "foundation/TaskManager.h"

class ProjectTaskManager : public TaskManager {
public:
    void ProcessMainThreadTasks() override { RunMainThreadWork(1, 1); }
};
