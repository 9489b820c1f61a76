// A tool chain that does nothing: no tools, every event and per-frame call
// ignored. Tests derive from it to record or count the calls they check.
#pragma once

#include "app/core/AppToolchain.h"

#include <string>
#include <vector>

namespace LumivoxTest {

// Gives tests an object of the tool chain interface that they can hand over without any real
// tools. The event and update calls have empty bodies and the queries return null or empty values,
// so a derived class overrides just what it wants to observe. No call leaves state behind that a
// later one could see, so they may come in any order.
class NullAppToolchain : public IAppToolchain {
public:
    void Init() override {}
    void SetUsageReporter(UsageReporter*) override {}
    void UpdateWristwatch() override {}
    void Update(float) override {}
    void NonGUIDraw(const SB::Camera&) override {}
    void SelectDefaultTools() override {}
    void ResetToolScenes() override {}
    // True rather than a false-like default, so code that branches on the answer goes on as if the
    // preparation had worked.
    bool PrepareForHeadSet() override { return true; }
    ControllerPtr GetLeftControllerPtr() const override { return nullptr; }
    void OnButtonPress(ControllerPtr, ControllerPtr, int) override {}
    void OnButtonUnpress(ControllerPtr, ControllerPtr, int) override {}
    void OnButtonTouch(ControllerPtr, ControllerPtr, int) override {}
    void OnButtonUntouch(ControllerPtr, ControllerPtr, int) override {}
    void OnControllersChanged(const DeviceList&, ControllerPtr, ControllerPtr) override {}
    std::vector<std::string> GetSortedToolNames() override { return {}; }
    IMenuTool* FindRightTool(const std::string&) override { return nullptr; }
    IMenuTool* FindLeftTool(const std::string&) override { return nullptr; }
    IMenuTool* GetRightTool(const std::string&) override { return nullptr; }
    IMenuTool* GetLeftTool(const std::string&) override { return nullptr; }
    void SetRightTool(const std::string&) override {}
    void SetLeftTool(const std::string&) override {}
    std::string GetRightToolName() override { return {}; }
    std::string GetLeftToolName() override { return {}; }
    void UpdateDisabledToolNames() override {}
    // The interface returns a reference, so the empty list has to be a member; a local one would
    // dangle.
    const std::vector<std::string>& GetDisabledToolNames() override { return m_none; }

private:
    std::vector<std::string> m_none;
};

} // namespace LumivoxTest
