// MenuStateMachine: the menus of the VR interface. This is the least the
// projects need until the menu machine is built: it records the refreshes it
// was asked for; it is to be replaced, not wrapped, by that subsystem.
//
// Ownership: the application core owns the one machine.
//
// Thread safety: application thread only.
#pragma once

#include "projects/ProjectHost.h"

#include <string>

class MenuStateMachine : public IMenuStateMachine {
public:
    void SetToolbarDirty(bool dirty) override { m_toolbarDirty = dirty; }
    void BuildWristMenu(int channelCount, bool hasAttachedProject) override
    {
        m_wristMenuChannelCount = channelCount;
        m_wristMenuHasAttached = hasAttachedProject;
        ++m_wristMenuBuilds;
    }

    // --- Shared display settings ---
    bool IsStackDepthFour() override { return m_isStackDepthFour; }
    void RebuildTopStateShaderSliders() override { ++m_shaderSliderRebuilds; }
    void SetIsStackDepthFour(bool four) { m_isStackDepthFour = four; }
    // --- Analysis actions ---
    // The id of the state on top, as SetTopStateID stored it (-1: the stack
    // is empty).
    bool IsTopState(int id) override { return m_topStateID >= 0 && m_topStateID == id; }
    void SetTopStateID(int id) { m_topStateID = id; }
    int GetShaderSliderRebuilds() const { return m_shaderSliderRebuilds; }

    // Whether a menu (not the bottom or viewing state) is on top; the
    // desktop controllers hold still while one is.
    bool IsMenuOpen() const { return m_menuOpen; }
    void SetMenuOpen(bool open) { m_menuOpen = open; }

    // Makes the tool the active tool of that hand and shows it in the tool
    // menu; the stand-in only keeps the names.
    void SetHandTool(bool rightHand, const std::string& toolName)
    {
        (rightHand ? m_rightHandTool : m_leftHandTool) = toolName;
    }
    const std::string& GetHandTool(bool rightHand) const { return rightHand ? m_rightHandTool : m_leftHandTool; }

    bool GetToolbarDirty() const { return m_toolbarDirty; }
    int GetWristMenuBuilds() const { return m_wristMenuBuilds; }
    int GetWristMenuChannelCount() const { return m_wristMenuChannelCount; }

private:
    bool m_toolbarDirty = false;
    int m_wristMenuBuilds = 0;
    int m_wristMenuChannelCount = 0;
    bool m_wristMenuHasAttached = false;
    bool m_isStackDepthFour = false;
    int m_shaderSliderRebuilds = 0;
    int m_topStateID = -1;
    bool m_menuOpen = false;
    std::string m_rightHandTool;
    std::string m_leftHandTool;
};
