// Assertions and the three user prompts (question, error, notification).
//
// VXASSERT(condition, format, ...) checks a condition at one site. When it
// fails the site logs the expression and the message (each followed by the
// location line), calls the host's DumpLog hook and asks the dialog layer
// (MessageBox.h) whether to debug, ignore this site from now on, or continue.
// Execution always goes on after the check: the code after it decides what a
// failed condition means. The condition is evaluated even when the site has
// been silenced, so a condition that does work still does it.
//
// Thread safety: any thread may assert; every prompt blocks its caller until
// the dialog layer answers.
#pragma once

#include <atomic>
#include <string>
#include <vector>

namespace SB::detail {
// Reports one failed check; `ignoreFlag` is the site's own flag.
void AssertFailed(std::atomic<bool>& ignoreFlag, const char* file, int line,
                  const char* expression, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
}

// The answers of the assertion dialog.
enum AssertAnswer : int { ASSERT_DEBUG = 0, ASSERT_IGNORE = 1, ASSERT_CONTINUE = 2 };

// Shows the assertion dialog ("Debug", "Ignore", "Continue") and returns the
// answer: 0 debug, 1 ignore this site, 2 continue.
int AssertMessage(const char* file, int line, const char* expression, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// Asks a question whose buttons carry the two or three option texts; returns
// the index of the chosen option, or -1 for any other outcome.
int Ask(const std::vector<std::string>& options, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Informational boxes with a single OK button.
void ErrorMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
void NotificationMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

#define VXASSERT(condition, ...)                                                            \
    do {                                                                                    \
        static std::atomic<bool> vxAssertIgnoreSite_{false};                                \
        if (!(condition) && !vxAssertIgnoreSite_.load(std::memory_order_relaxed))           \
            ::SB::detail::AssertFailed(vxAssertIgnoreSite_, __FILE__, __LINE__, #condition, \
                                       __VA_ARGS__);                                        \
    } while (0)
