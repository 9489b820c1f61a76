// UsageReporter: the local usage log. So far it keeps the seconds spent
// under each name (the tool pair in the hands, for one); sending reports
// comes with the rest of the online services and replaces this class.
//
// Ownership: the application owns the one reporter.
//
// Thread safety: application thread only.
#pragma once

#include <map>
#include <string>

class UsageReporter {
public:
    // Adds the seconds to the total kept under the name, starting a new
    // total for a new name.
    void UpdateLogTime(const std::string& name, float seconds) { m_logTimes[name] += seconds; }
    // 0 for a name never logged.
    float GetLogTime(const std::string& name) const
    {
        const auto found = m_logTimes.find(name);
        return found == m_logTimes.end() ? 0.0f : found->second;
    }
    const std::map<std::string, float>& GetLogTimes() const { return m_logTimes; }

private:
    std::map<std::string, float> m_logTimes;
};
