/*
 * Swaps in a message box handler for the object's lifetime that stores the text of each request
 * and answers Cancel. The handler and the query methods take the same mutex, so asserting threads
 * and the test can use the list together.
 */
#include "support/AssertCapture.h"

#include "foundation/MessageBox.h"

namespace LumivoxTest {

ThreadSafeAssertCapture::ThreadSafeAssertCapture()
{
    SB::SetMessageBoxHandler([this](const SB::MessageBoxRequest& request) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_texts.push_back(request.text);
        return int(SB::MB_RESULT_CANCEL);
    });
}

ThreadSafeAssertCapture::~ThreadSafeAssertCapture()
{
    // The installed handler holds this, so it must be gone before the members are destroyed.
    SB::SetMessageBoxHandler({});
}

bool ThreadSafeAssertCapture::Contains(const std::string& needle) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const std::string& text : m_texts)
        if (text.find(needle) != std::string::npos)
            return true;
    return false;
}

// Counts since construction or the last Clear.
size_t ThreadSafeAssertCapture::Count() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_texts.size();
}

std::string ThreadSafeAssertCapture::All() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string all;
    for (const std::string& text : m_texts)
        all += text + "\n---\n";
    return all;
}

void ThreadSafeAssertCapture::Clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_texts.clear();
}

} // namespace LumivoxTest
