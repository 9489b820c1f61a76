#include "projects/ProjectTaskManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

// Finished work spreads over frames: one completion and one callback per step.
TEST(ProjectTaskManagerTest, OneEntryPerQueuePerStep)
{
    ProjectTaskManager tasks;
    std::vector<std::string> ran;
    for (int i = 0; i < 3; ++i)
        tasks.AddTask([i, &ran](std::function<void()>& completion) {
            completion = [i, &ran] { ran.push_back("task " + std::to_string(i)); };
        });
    tasks.AddMainThreadCallback([&ran] { ran.push_back("callback 0"); });
    tasks.AddMainThreadCallback([&ran] { ran.push_back("callback 1"); });
    tasks.WaitUntilIdle();

    tasks.ProcessMainThreadTasks();
    ASSERT_EQ(ran.size(), 2u);
    EXPECT_EQ(ran[1], "callback 0");
    tasks.ProcessMainThreadTasks();
    EXPECT_EQ(ran.size(), 4u);
    EXPECT_EQ(ran[3], "callback 1");
    tasks.ProcessMainThreadTasks();
    EXPECT_EQ(ran.size(), 5u);
    tasks.ProcessMainThreadTasks();
    EXPECT_EQ(ran.size(), 5u);
    // Completions come in the order their tasks finished; each ran once.
    std::vector<std::string> completions;
    for (const std::string& entry : ran)
        if (entry.rfind("task", 0) == 0)
            completions.push_back(entry);
    std::sort(completions.begin(), completions.end());
    EXPECT_EQ(completions, (std::vector<std::string>{"task 0", "task 1", "task 2"}));
}

// A completion may queue more work on its own queue without blocking: the
// new completion waits for a later step.
TEST(ProjectTaskManagerTest, CompletionMayPostToItsOwnQueue)
{
    ProjectTaskManager tasks;
    int followUps = 0;
    tasks.AddTask([&tasks, &followUps](std::function<void()>& completion) {
        completion = [&tasks, &followUps] {
            tasks.AddTask([&followUps](std::function<void()>& next) { next = [&followUps] { ++followUps; }; });
        };
    });
    tasks.WaitUntilIdle();
    tasks.ProcessMainThreadTasks();
    EXPECT_EQ(followUps, 0);
    tasks.WaitUntilIdle();
    tasks.ProcessMainThreadTasks();
    EXPECT_EQ(followUps, 1);
}
