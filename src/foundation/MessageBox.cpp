/*
 * Routes both kinds of message box through one Show, which asks the installed handler or, without
 * one, derives the answer from the button style; null texts become empty strings first.
 */
#include "foundation/MessageBox.h"

#include <mutex>

namespace SB {

namespace {

std::mutex g_handlerMutex;
MessageBoxHandler g_handler; // guarded by g_handlerMutex

int Show(const MessageBoxRequest& request)
{
    MessageBoxHandler handler;
    {
        std::lock_guard<std::mutex> lock(g_handlerMutex);
        // Copied so that the handler runs with the mutex free: it may wait long for a press, or
        // install another handler itself, without deadlock.
        handler = g_handler;
    }
    if (!handler)
        return HeadlessMessageBoxAnswer(request.style);
    return handler(request);
}

} // namespace

void SetMessageBoxHandler(MessageBoxHandler handler)
{
    std::lock_guard<std::mutex> lock(g_handlerMutex);
    g_handler = std::move(handler);
}

int HeadlessMessageBoxAnswer(unsigned style)
{
    // Icon and modality bits are masked off: 0x13 leaves 0x3, so Cancel.
    switch (style & MB_STYLE_BUTTONS_MASK) {
    case MB_STYLE_OK: return MB_RESULT_OK;
    case MB_STYLE_YESNOCANCEL: return MB_RESULT_CANCEL;
    default: return MB_RESULT_FAILED;
    }
}

int ShowLabelledMessageBox(void* /*owner*/, const char* text, const char* caption, unsigned style,
                           const std::vector<std::string>& labels)
{
    return Show(MessageBoxRequest{text ? text : "", caption ? caption : "", style, labels});
}

int ShowMessageBox(void* /*owner*/, const char* text, const char* caption, unsigned style)
{
    return Show(MessageBoxRequest{text ? text : "", caption ? caption : "", style, {}});
}

} // namespace SB
