// Test double: the host's side of the room's progress bar. It installs its
// three callback objects (open, update, close) in a room and records what
// the room told it, in order: "open TITLE", "update PERCENT", "close".
// Taken out of the room again when it goes.
#pragma once

#include "app/vrscene/RoomManager.h"

#include "libraries/CSharpCallback.h"

#include <cstdio>
#include <string>
#include <vector>

namespace LumivoxTest {

class RecordingProgressHost {
public:
    explicit RecordingProgressHost(RoomManager& room) : m_room(room)
    {
        room.SetProgressBarCallback(&m_open);
        room.SetUpdateProgressBarCallback(&m_update);
        room.SetCloseProgressBarCallback(&m_close);
    }
    ~RecordingProgressHost()
    {
        m_room.SetProgressBarCallback(nullptr);
        m_room.SetUpdateProgressBarCallback(nullptr);
        m_room.SetCloseProgressBarCallback(nullptr);
    }
    RecordingProgressHost(const RecordingProgressHost&) = delete;
    RecordingProgressHost& operator=(const RecordingProgressHost&) = delete;

    const std::vector<std::string>& GetCalls() const { return m_calls; }

private:
    class Callback : public CSharpCallback {
    public:
        Callback(std::vector<std::string>& calls, const char* name) : m_calls(calls), m_name(name) {}
        void PerformVoidCallback() override { m_calls.push_back(m_name); }
        void PerformVoidCallbackStringArg(const std::string& text) override { m_calls.push_back(m_name + " " + text); }
        void PerformVoidCallbackFloatArg(float value) override
        {
            char text[32];
            std::snprintf(text, sizeof(text), " %g", value);
            m_calls.push_back(m_name + text);
        }

    private:
        std::vector<std::string>& m_calls;
        std::string m_name;
    };

    RoomManager& m_room;
    std::vector<std::string> m_calls;
    Callback m_open{m_calls, "open"};
    Callback m_update{m_calls, "update"};
    Callback m_close{m_calls, "close"};
};

} // namespace LumivoxTest
