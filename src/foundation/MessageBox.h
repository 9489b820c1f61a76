// The dialog layer behind assertions and prompts.
//
// The engine shows its few modal boxes through one routine,
// ShowLabelledMessageBox, whose Yes, No and Cancel buttons carry the caller's
// labels. A host (or a test) installs a handler that presents the box and
// returns the pressed button. Without a handler the engine never blocks: it
// answers as a headless process must, with Cancel where the box has one
// (an assertion then continues), OK for a single-button box, and 0 (failure)
// for a Yes/No question.
//
// Thread safety: the handler may be called from any thread that asserts or
// asks; setting it is not synchronised with calls in flight.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace SB {

// Button results, with the platform's values.
enum MessageBoxResult : int { MB_RESULT_FAILED = 0, MB_RESULT_OK = 1, MB_RESULT_CANCEL = 2, MB_RESULT_YES = 6, MB_RESULT_NO = 7 };

// Style bits, with the platform's values.
enum MessageBoxStyle : unsigned {
    MB_STYLE_OK = 0x0,
    MB_STYLE_YESNOCANCEL = 0x3,
    MB_STYLE_YESNO = 0x4,
    MB_STYLE_ICONERROR = 0x10,
    MB_STYLE_ICONQUESTION = 0x20,
    MB_STYLE_ICONEXCLAMATION = 0x30,
    MB_STYLE_SYSTEMMODAL = 0x1000,
};
constexpr unsigned MB_STYLE_BUTTONS_MASK = 0xF;

// What a box shows.
struct MessageBoxRequest {
    std::string text;
    std::string caption;
    unsigned style = 0;
    // Labels of the Yes, No and Cancel buttons, in that order; empty for a
    // plain box.
    std::vector<std::string> labels;
};

// Presents a box and returns a MessageBoxResult.
using MessageBoxHandler = std::function<int(const MessageBoxRequest&)>;

// Installs the handler; an empty one restores the headless default.
void SetMessageBoxHandler(MessageBoxHandler handler);

// The answer given when no handler is installed.
int HeadlessMessageBoxAnswer(unsigned style);

// Shows a box with the Yes, No and Cancel buttons relabelled; returns the
// pressed button, or 0 on failure. `owner` is a native window or null.
int ShowLabelledMessageBox(void* owner, const char* text, const char* caption, unsigned style,
                           const std::vector<std::string>& labels);

// Shows a plain box (buttons keep their standard labels).
int ShowMessageBox(void* owner, const char* text, const char* caption, unsigned style);

} // namespace SB
