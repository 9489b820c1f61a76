/*
 * Keeps a capped text buffer with a sorted list of its newline offsets, and lets readers follow it
 * cheaply. Messages are formatted outside the lock, then AppendText adds them, indexes the new
 * newlines and trims the front when needed. m_dropped counts the bytes removed from the front,
 * which gives each byte a lasting position that UpdateCopyLocked uses to work out what a reader
 * lacks.
 */
#include "foundation/ProfilerLog.h"

#include "foundation/Assert.h"
#include "foundation/FileHandle.h"
#include "foundation/KeptForever.h"
#include "foundation/ProfilerLogKey.h"
#include "foundation/Scrambler.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

// Only a reference to m_ownMutex is bound before that member is constructed; the lock is not used
// until construction has ended.
ProfilerLog::ProfilerLog(size_t capacity) : ProfilerLog(capacity, m_ownMutex) {}

ProfilerLog::ProfilerLog(size_t capacity, std::timed_mutex& lock)
    : m_capacity(std::clamp<size_t>(capacity, 4, INT32_MAX)), m_mutex(lock)
{
    VXASSERT(capacity >= 4 && capacity <= size_t(INT32_MAX),
             "ProfilerLog: capacity %zu outside 4 to INT32_MAX, using %zu", capacity, m_capacity);
}

ProfilerLog& ProfilerLog::GetInstance()
{
    static ProfilerLog* const instance = SB::KeptForever(new ProfilerLog(kDefaultCapacity, GetProcessLock()));
    return *instance;
}

std::timed_mutex& ProfilerLog::GetProcessLock()
{
    // Never destroyed, as the log and the profiler it guards.
    static std::timed_mutex* const lock = SB::KeptForever(new std::timed_mutex());
    return *lock;
}

void ProfilerLog::Append(const char* format, va_list arguments)
{
    GetInstance().AppendFormatted(format, arguments);
}

void ProfilerLog::AppendFormatted(const char* format, va_list arguments)
{
    if (!format)
        return;
    // Format before taking the lock so that the lock is held only for a copy.
    char small[1024];
    // Formatting uses up a va_list, so each pass works on a copy and `arguments` stays fresh for
    // the second one.
    va_list copy;
    va_copy(copy, arguments);
    int length = std::vsnprintf(small, sizeof(small), format, copy);
    va_end(copy);
    if (length < 0)
        return;
    // The length excludes the terminator: 1023 characters still fit in `small`, 1024 take the heap
    // path.
    if (size_t(length) < sizeof(small)) {
        AppendText(std::string_view(small, size_t(length)));
        return;
    }
    std::string large(size_t(length) + 1, '\0');
    va_copy(copy, arguments);
    std::vsnprintf(large.data(), large.size(), format, copy);
    va_end(copy);
    large.resize(size_t(length));
    AppendText(large);
}

void ProfilerLog::AppendText(std::string_view text)
{
    if (text.empty())
        return;
    std::unique_lock<std::timed_mutex> lock(m_mutex, kLockTimeout);
    if (!lock.owns_lock())
        return;
    const size_t oldSize = m_text.size();
    m_text.append(text.data(), text.size());
    const char* begin = m_text.data();
    const char* end = begin + m_text.size();
    // Scanning just the new bytes keeps m_lineEnds ascending, which the binary searches in Trim
    // and UpdateCopyLocked rely on.
    for (const char* p = begin + oldSize;
         (p = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)))) != nullptr; ++p)
        m_lineEnds.push_back(int32_t(p - begin));
    if (m_text.size() > m_capacity)
        Trim();
    m_scrollToBottom = true;
}

void ProfilerLog::Trim()
{
    const size_t target = m_capacity - m_capacity / 4;
    // With a capacity of 100 the target is 75. A text of 110 bytes has an excess of 35, so with
    // newlines at 20, 40 and 109 the search for 34 finds 40. 41 bytes go, 69 stay, and the last
    // newline moves to 68.
    const size_t excess = m_text.size() - target;
    // The first line whose end lets at least `excess` bytes go.
    auto firstKept = std::lower_bound(m_lineEnds.begin(), m_lineEnds.end(), int32_t(excess - 1));
    // Without a newline far enough along, exactly `excess` bytes go, cutting into a line, and no
    // line ends remain.
    size_t drop = excess;
    if (firstKept != m_lineEnds.end()) {
        drop = size_t(*firstKept) + 1;
        ++firstKept;
    }
    m_text.erase(0, drop);
    m_dropped += drop;
    m_lineEnds.erase(m_lineEnds.begin(), firstKept);
    for (int32_t& offset : m_lineEnds)
        offset -= int32_t(drop);
}

std::string ProfilerLog::GetText() const
{
    std::lock_guard<std::timed_mutex> lock(m_mutex);
    return m_text;
}

std::vector<int32_t> ProfilerLog::GetLineEnds() const
{
    std::lock_guard<std::timed_mutex> lock(m_mutex);
    return m_lineEnds;
}

size_t ProfilerLog::GetSize() const
{
    std::lock_guard<std::timed_mutex> lock(m_mutex);
    return m_text.size();
}

void ProfilerLog::Clear()
{
    std::lock_guard<std::timed_mutex> lock(m_mutex);
    m_dropped += m_text.size();
    m_text.clear();
    m_lineEnds.clear();
    ++m_clears;
}

void ProfilerLog::UpdateCopy(Copy& copy) const
{
    std::lock_guard<std::timed_mutex> lock(m_mutex);
    UpdateCopyLocked(copy);
}

void ProfilerLog::UpdateCopyLocked(Copy& copy) const
{
    // Positions count from the log's first byte. If a copy holds 0 to 50 and the log now holds 41
    // to 110, fromHere is 9: 60 bytes are appended, then 41 dropped from the front, leaving the
    // same 69 bytes. New line ends are first stored relative to the copy's old start, so the
    // trimming step below shifts them along with the rest.
    const uint64_t copyEnd = copy.start + copy.text.size();
    if (copy.clears != m_clears || copyEnd < m_dropped) {
        // Cleared, or trimmed past all the copy holds: nothing of it is kept.
        copy.text = m_text;
        copy.lineEnds = m_lineEnds;
        copy.start = m_dropped;
        copy.clears = m_clears;
        return;
    }
    // What was appended since: the log's bytes from the copy's end.
    const auto fromHere = int32_t(copyEnd - m_dropped);
    copy.text.append(m_text, size_t(fromHere), std::string::npos);
    for (auto it = std::lower_bound(m_lineEnds.begin(), m_lineEnds.end(), fromHere); it != m_lineEnds.end(); ++it)
        copy.lineEnds.push_back(int32_t(uint64_t(*it) + m_dropped - copy.start));
    // What was trimmed off the front since.
    if (m_dropped > copy.start) {
        const auto drop = int32_t(m_dropped - copy.start);
        copy.text.erase(0, size_t(drop));
        copy.lineEnds.erase(copy.lineEnds.begin(),
                            std::lower_bound(copy.lineEnds.begin(), copy.lineEnds.end(), drop));
        for (int32_t& offset : copy.lineEnds)
            offset -= drop;
        copy.start = m_dropped;
    }
}

void ProfilerLog::WriteScrambled(SB::FileHandle file) const
{
    if (!file.Valid())
        return;
    // Scrambling and writing work on a private copy, so logging threads wait for the copying and
    // not for the disk.
    std::string copy;
    {
        std::unique_lock<std::timed_mutex> lock(m_mutex, kLockTimeout);
        if (!lock.owns_lock())
            return;
        copy = m_text;
    }
    if (copy.empty())
        return;
    const std::string key = SB::GetProfilerLogKey();
    XorScrambleWithString(copy.data(), copy.size(), key.c_str());
    file.Seek(0);
    file.Write(copy.data(), copy.size());
}
