// Test helper: records the text of every assertion dialog, from any thread,
// while it lives, answering each as the headless dialog layer does (the
// code after the check goes on). Restores the default handler at the end.
// One lives at a time; it is safe to query while worker threads assert.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace LumivoxTest {

class ThreadSafeAssertCapture {
public:
    ThreadSafeAssertCapture();
    ~ThreadSafeAssertCapture();
    ThreadSafeAssertCapture(const ThreadSafeAssertCapture&) = delete;
    ThreadSafeAssertCapture& operator=(const ThreadSafeAssertCapture&) = delete;

    // Whether any recorded text contains `needle`; Saw is the same question.
    bool Contains(const std::string& needle) const;
    bool Saw(const std::string& needle) const { return Contains(needle); }
    size_t Count() const;
    // Every text, each followed by a separator line, for failure messages.
    std::string All() const;
    void Clear();

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_texts; // guarded by m_mutex
};

} // namespace LumivoxTest
