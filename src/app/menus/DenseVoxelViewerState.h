// DenseVoxelViewerState: the open project shown with no menu in front of
// it, the third state of the stack (over the bottom state and the main
// menu). Its Init makes the empty main project the caller then opens a file
// into; while it is on top, the keyboard steps through the time series
// (comma, period on release) and turns the project about its own axes
// (keypad 4/6 about x, 2/8 about y, 1/7 about z, one radian per second while
// held). Its bindings are off while a menu is open over it. Deleting the
// state closes every open project, so a popped viewing state closes them at
// the machine's next update, unless another viewing state is on the stack
// by then (the project opened next is that state's).
//
// Pushed anywhere but over exactly two states it makes no project and binds
// nothing: the frame keys would otherwise act on a project it does not own.
//
// Outside exhibit mode the menu button opens the volume action menu over
// it.
//
// Ownership and thread safety: those of MenuState.
#pragma once

#include "app/menus/MenuState.h"

class DenseVoxelViewerState : public MenuState {
public:
    // Key codes of the view's keys.
    static constexpr int kCommaKey = 39;
    static constexpr int kPeriodKey = 40;
    static constexpr int kKeypad1 = 56;
    static constexpr int kKeypad2 = 57;
    static constexpr int kKeypad4 = 59;
    static constexpr int kKeypad6 = 61;
    static constexpr int kKeypad7 = 62;
    static constexpr int kKeypad8 = 63;
    // The voice grammar of the open project.
    static constexpr int kGrammarRule = 2;

    explicit DenseVoxelViewerState(MenuStateMachine* machine) : MenuState(machine) {}
    ~DenseVoxelViewerState() override;

    void Init() override;
    // Pops the grammar rule and removes the wrist menu.
    void Exit() override;
    // Turns the project while rotation keys are held.
    void Update(float seconds) override;
    // Draws nothing, so that no state below it draws either.
    void NonGUIDraw(SB::Camera* camera) override { (void)camera; }
    bool WantsNonGUIDraw() override { return true; }
    void OnMenuButton() override;

    // Bit 1: the first key of the pair held, bit 2: the second.
    int GetXAxisKeys() const { return m_xAxisKeys; }
    int GetYAxisKeys() const { return m_yAxisKeys; }
    int GetZAxisKeys() const { return m_zAxisKeys; }

private:
    // Press and release of both keys, in that order: first key sets and
    // clears bit 1 of `keys`, the second bit 2.
    void BindAxisKeys(int firstKey, int secondKey, int& keys);
    void LoadPreviousFrame();
    void LoadNextFrame();

    int m_xAxisKeys = 0;
    int m_yAxisKeys = 0;
    int m_zAxisKeys = 0;
};
