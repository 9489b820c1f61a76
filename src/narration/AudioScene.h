// AudioScene: the 3-D audio scene of voices and sounds. This is the least
// the application needs until the audio subsystem is built: the device
// selector, whose lists of device names are scripted and whose choices are
// recorded. It is to be replaced here, not wrapped.
//
// Ownership: the application core owns the one scene; the scene owns its
// device selector.
//
// Thread safety: application thread only.
#pragma once

#include <string>
#include <vector>

class AudioDeviceSelector {
public:
    const std::vector<std::string>& GetAvailableInputDeviceNames() const { return m_inputs; }
    const std::vector<std::string>& GetAvailableOutputDeviceNames() const { return m_outputs; }
    void SetInputDevice(const std::string& name) { m_input = name; }
    void SetOutputDevice(const std::string& name) { m_output = name; }
    const std::string& GetInputDevice() const { return m_input; }
    const std::string& GetOutputDevice() const { return m_output; }

    // Scripted by tests and by hosts without audio devices.
    void SetAvailableDeviceNames(std::vector<std::string> inputs, std::vector<std::string> outputs)
    {
        m_inputs = std::move(inputs);
        m_outputs = std::move(outputs);
    }

private:
    std::vector<std::string> m_inputs;
    std::vector<std::string> m_outputs;
    std::string m_input;
    std::string m_output;
};

class AudioScene {
public:
    AudioDeviceSelector* GetDeviceSelector() { return &m_deviceSelector; }

private:
    AudioDeviceSelector m_deviceSelector;
};
