// Test helper: records the text of every assertion dialog, from any thread,
// while it lives, answering each as the headless dialog layer does (the
// code after the check goes on). Restores the default handler at the end.
// One lives at a time; it is safe to query while worker threads assert.
#pragma once

#include "foundation/MessageBox.h"

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace LumivoxTest {

class ThreadSafeAssertCapture {
public:
    ThreadSafeAssertCapture()
    {
        SB::SetMessageBoxHandler([this](const SB::MessageBoxRequest& request) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_texts.push_back(request.text);
            return int(SB::MB_RESULT_CANCEL);
        });
    }
    ~ThreadSafeAssertCapture() { SB::SetMessageBoxHandler({}); }
    ThreadSafeAssertCapture(const ThreadSafeAssertCapture&) = delete;
    ThreadSafeAssertCapture& operator=(const ThreadSafeAssertCapture&) = delete;

    // Whether any recorded text contains `needle`; Saw is the same question.
    bool Contains(const std::string& needle) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const std::string& text : m_texts)
            if (text.find(needle) != std::string::npos)
                return true;
        return false;
    }
    bool Saw(const std::string& needle) const { return Contains(needle); }
    size_t Count() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_texts.size();
    }
    // Every text, each followed by a separator line, for failure messages.
    std::string All() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::string all;
        for (const std::string& text : m_texts)
            all += text + "\n---\n";
        return all;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_texts.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_texts; // guarded by m_mutex
};

} // namespace LumivoxTest
