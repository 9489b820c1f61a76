// CrashDump: turns a fatal error anywhere in the process into a crash report
// the user can send back, then hands over to the application's post-mortem
// callback.
//
// Fatal errors are the signals SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT,
// and std::terminate (an uncaught exception, a pure virtual call). A report
// is three things, named after one base name, CrashFileBaseName():
//   base + ".dmp"  the dump: the signal, the faulting address and a text
//                  backtrace of the failing thread;
//   base + ".txt"  the in-application log, scrambled (Profiler::WriteLogDump);
//   a message box naming the base (the dialog layer, MessageBox.h).
//
// What runs where. A signal handler may only do async-signal-safe work, and
// the post-mortem callback closes projects and frees the application, so:
// - the handler (on an alternate signal stack on the thread that installed
//   the handlers; on the failing thread's own stack elsewhere, which is
//   enough for everything but a stack overflow) builds the base name from
//   the clock and a cached UTC offset, creates the crash folder and writes
//   the dump with open, write and backtrace_symbols_fd, then wakes the crash
//   thread and waits;
// - the crash thread, started with the handlers, writes the log (DumpLog),
//   shows the message, calls the post-mortem callback once and tells the
//   handler it is done;
// - the handler then ends the process with the signal's default action
//   (SIGABRT after std::terminate), unless the callback ended it first. If
//   the crash thread has not written the log within kLogTimeoutSeconds (it
//   may wait for a lock the failing thread held), the handler ends the
//   process without message or callback.
// A second thread failing while a report is under way waits for that report
// to end the process. Should the crash thread fail to start, a crash writes
// the dump only.
//
// Ownership: copies of a CrashDump share one installation of the handlers;
// a CrashDump created while another is alive shares its installation too.
// When the last one goes, the handlers that were there before come back.
// The folder, build strings and callback are process-wide and keep their
// last values after the handlers are removed.
// Thread safety: create and destroy CrashDump objects on one thread. The
// setters may be called from any thread, but not while a crash is reported.
#pragma once

#include <functional>
#include <memory>
#include <string>

class CrashHandlerInstallation;

class CrashDump {
public:
    // How long the handler waits for the crash thread to write the log.
    static constexpr int kLogTimeoutSeconds = 30;

    // Installs the handlers (or shares the installation that is alive).
    CrashDump();

    // The folder that receives the crash files. Never set or set empty, it
    // is GetDefaultCrashFolder(). Missing folders are created at the crash.
    static void SetPathForSavingCrashDumps(const std::string& folder);
    static void SetBuildNumber(const std::string& buildNumber, const std::string& versionDescription);
    // Replaces the one post-mortem callback. The application's callback ends
    // the process; when it returns, the crash handler ends it.
    static void AddPostMortem(std::function<void()> callback);

    // Writes the scrambled in-application log to CrashFileBaseName() + ".txt".
    static void DumpLog();

    // "<folder>/<YYYY>-<MM>-<DD>-(<hh>-<mm>)-<build>-<version>" in local time,
    // at most 519 bytes.
    static std::string CrashFileBaseName();

    // "CrashDumps" in the documents location's application folder.
    static std::string GetDefaultCrashFolder();

private:
    std::shared_ptr<CrashHandlerInstallation> m_installation;
};
