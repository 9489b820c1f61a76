/*
 * Turns failed checks and user prompts into text, echoes it to stdout and passes it to the message
 * box layer. A failed VXASSERT enters through AssertFailed, which logs before it prompts and then
 * acts on the answer; AssertMessage shows the same dialog but leaves acting on the answer to its
 * caller. The variadic functions share helpers that take a va_list, and formatting uses that list
 * up.
 */
#include "foundation/Assert.h"

#include "foundation/Log.h"
#include "foundation/MessageBox.h"

#include <csignal>
#include <cstdarg>
#include <cstdio>

namespace {

// Dialog texts are cut to what these buffers hold; the log gets the whole
// message because the host formats it.
constexpr size_t kMessageBufferSize = 2048;
constexpr size_t kCaptionBufferSize = 256;

std::string FormatMessage(const char* format, va_list arguments)
{
    char buffer[kMessageBufferSize];
    // Longer text is cut to 2047 characters plus the terminator, so a positive result may exceed
    // what the buffer holds. A negative result means formatting failed, and the message becomes
    // empty.
    int n = std::vsnprintf(buffer, sizeof(buffer), format ? format : "", arguments);
    if (n < 0)
        buffer[0] = '\0';
    return buffer;
}

void EchoToStdout(const char* caption, const std::string& text)
{
    std::printf("%s\n%s\n", caption, text.c_str());
    // Flushed now because the callers go on to open a dialog that blocks.
    std::fflush(stdout);
}

int AssertMessageV(const char* file, int line, const char* expression, const char* format,
                   va_list arguments)
{
    // The expression is appended after formatting, so cutting a long message cannot remove it.
    std::string text = FormatMessage(format, arguments);
    text += "\n";
    text += expression ? expression : "";
    text += " - is false\n";

    char caption[kCaptionBufferSize];
    std::snprintf(caption, sizeof(caption), "VXASSERT failed at: %s(%d)", file, line);
    EchoToStdout(caption, text);

    // The labels take the Yes, No and Cancel places in that order, so "Ignore" comes back as
    // MB_RESULT_NO.
    int result = SB::ShowLabelledMessageBox(
        nullptr, text.c_str(), caption,
        SB::MB_STYLE_YESNOCANCEL | SB::MB_STYLE_ICONEXCLAMATION | SB::MB_STYLE_SYSTEMMODAL,
        {"Debug", "Ignore", "Continue"});
    switch (result) {
    case SB::MB_RESULT_YES: return ASSERT_DEBUG;
    case SB::MB_RESULT_NO: return ASSERT_IGNORE;
    default: return ASSERT_CONTINUE; // Continue, or no dialog could be shown
    }
}

void ShowInformation(const char* caption, const char* format, va_list arguments)
{
    std::string text = FormatMessage(format, arguments) + "\n";
    EchoToStdout(caption, text);
    SB::ShowMessageBox(nullptr, text.c_str(), caption,
                       SB::MB_STYLE_OK | SB::MB_STYLE_ICONEXCLAMATION | SB::MB_STYLE_SYSTEMMODAL);
}

} // namespace

namespace SB::detail {

void AssertFailed(std::atomic<bool>& ignoreFlag, const char* file, int line, const char* expression,
                  const char* format, ...)
{
    Print(LOG_WARNING, "%s(%d): %s", file, line, expression);
    PrintLocation(file, line);
    va_list arguments;
    va_start(arguments, format);
    if (LoggingFunc) {
        // The callback consumes its va_list; give it a copy of ours.
        va_list copy;
        va_copy(copy, arguments);
        PrintFunc("W: ");
        PrintFunc(format, copy);
        PrintFunc("\n");
        va_end(copy);
    }
    PrintLocation(file, line);
    // The local copy makes the test and the call use the same hook. It runs before the dialog, so
    // the dump does not depend on the answer.
    if (DumpLogFuncType dump = DumpLog)
        dump();

    int answer = AssertMessageV(file, line, expression, format, arguments);
    va_end(arguments);

    // The flag belongs to the VXASSERT site and guards no other data, so relaxed order is enough.
    // A thread already past its own check may still prompt once more.
    if (answer == ASSERT_IGNORE)
        ignoreFlag.store(true, std::memory_order_relaxed);
    else if (answer == ASSERT_DEBUG)
        std::raise(SIGTRAP);
}

} // namespace SB::detail

int AssertMessage(const char* file, int line, const char* expression, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    int answer = AssertMessageV(file, line, expression, format, arguments);
    va_end(arguments);
    return answer;
}

int Ask(const std::vector<std::string>& options, const char* format, ...)
{
    // Execution goes on after a failed check; with any other number of options neither button
    // style below is added.
    VXASSERT(options.size() > 1 && options.size() < 4, "Should be 2 or 3");

    va_list arguments;
    va_start(arguments, format);
    std::string text = FormatMessage(format, arguments) + "\n";
    va_end(arguments);
    EchoToStdout("Question", text);

    unsigned style = SB::MB_STYLE_ICONQUESTION | SB::MB_STYLE_SYSTEMMODAL;
    if (options.size() == 2)
        style |= SB::MB_STYLE_YESNO;
    else if (options.size() == 3)
        style |= SB::MB_STYLE_YESNOCANCEL;

    // Maps the button back to an index into the options: with two options, the second button is No
    // and returns 1.
    switch (SB::ShowLabelledMessageBox(nullptr, text.c_str(), "Question", style, options)) {
    case SB::MB_RESULT_YES: return 0;
    case SB::MB_RESULT_NO: return 1;
    case SB::MB_RESULT_CANCEL: return 2;
    default: return -1;
    }
}

void ErrorMessage(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    ShowInformation("Error", format, arguments);
    va_end(arguments);
}

void NotificationMessage(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    ShowInformation("Notification", format, arguments);
    va_end(arguments);
}
