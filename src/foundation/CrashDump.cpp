#include "foundation/CrashDump.h"

#include "foundation/FileHandle.h"
#include "foundation/FileSystem.h"
#include "foundation/Log.h"
#include "foundation/MessageBox.h"
#include "foundation/Profiler.h"

#include <execinfo.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <mutex>
#include <thread>

namespace {

constexpr size_t kNameSize = 520;
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr size_t kFatalSignalCount = sizeof(kFatalSignals) / sizeof(kFatalSignals[0]);
constexpr int kBacktraceDepth = 128;
// MB_ICONERROR | MB_SYSTEMMODAL.
constexpr unsigned kCrashMessageStyle = SB::MB_STYLE_ICONERROR | SB::MB_STYLE_SYSTEMMODAL;
constexpr const char* kCrashCaption = "Something went wrong...";
constexpr const char* kCrashMessage =
    "Lumivox encountered an error and is about to close.\n\nWe have saved debugging information for this crash "
    "into a file:\n\n%s\n\nPlease send us that file, along with a detailed description of what you did before "
    "the crash occurred.\n\nHaving this information will help us make Lumivox better. Thanks!";

// Bytes the crash thread sends to the handler, and the handler's to it.
constexpr char kWakeCrash = 'C';
constexpr char kWakeQuit = 'Q';
constexpr char kLogWritten = 'L';
constexpr char kReportDone = 'D';

// Process-wide settings. The strings are mirrored into fixed buffers that the
// signal handler reads without a lock (it must not take one).
std::mutex g_settingsMutex;
std::function<void()> g_postMortem; // guarded by g_settingsMutex
bool g_folderSet = false;           // guarded by g_settingsMutex
char g_folder[kNameSize];           // written under g_settingsMutex
char g_buildNumber[kNameSize];      // written under g_settingsMutex
char g_versionDescription[kNameSize];

// The last base name built. The handler writes it without a lock; other
// builders hold g_nameMutex.
std::mutex g_nameMutex;
char g_baseName[kNameSize];

// Local time minus UTC in seconds, refreshed outside the handler so that the
// handler, which cannot read the time zone, can still give local time.
std::atomic<long> g_utcOffset{0};

// The crash in progress: the thread that reports it, 0 while there is none.
std::atomic<pid_t> g_reportingThread{0};
std::atomic<pid_t> g_crashThread{0};
std::atomic<int> g_wakeWrite{-1};
std::atomic<int> g_doneRead{-1};
char g_terminateReason[1024];

void CopyInto(char (&buffer)[kNameSize], const std::string& text)
{
    const size_t length = std::min(text.size(), kNameSize - 1);
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
}

// snprintf-like appending into a fixed buffer with only async-signal-safe
// work: cuts like snprintf does and stays NUL-terminated.
class FixedText {
public:
    FixedText(char* buffer, size_t capacity) : m_buffer(buffer), m_capacity(capacity) { m_buffer[0] = '\0'; }

    FixedText& Add(const char* text)
    {
        for (; text && *text && m_length + 1 < m_capacity; ++text)
            m_buffer[m_length++] = *text;
        m_buffer[m_length] = '\0';
        return *this;
    }
    FixedText& Add(char c)
    {
        const char text[2] = {c, '\0'};
        return Add(text);
    }
    FixedText& Number(long long value, int width = 0)
    {
        char digits[24];
        int count = 0;
        const bool negative = value < 0;
        unsigned long long magnitude = negative ? 0ULL - static_cast<unsigned long long>(value) : value;
        do {
            digits[count++] = char('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude);
        while (count < width && count < int(sizeof(digits)))
            digits[count++] = '0';
        if (negative)
            Add('-');
        while (count > 0)
            Add(digits[--count]);
        return *this;
    }
    FixedText& Hex(uintptr_t value)
    {
        Add("0x");
        for (int shift = int(sizeof(value) * 8) - 4; shift >= 0; shift -= 4)
            Add("0123456789abcdef"[(value >> shift) & 0xF]);
        return *this;
    }
    const char* Text() const { return m_buffer; }
    size_t Length() const { return m_length; }

private:
    char* m_buffer;
    size_t m_capacity;
    size_t m_length = 0;
};

// Days since 1970-01-01 to the proleptic Gregorian calendar date.
void CivilFromDays(long long days, long long& year, int& month, int& day)
{
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long dayOfEra = days - era * 146097;
    const long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const long long shiftedMonth = (5 * dayOfYear + 2) / 153;
    day = int(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
    month = int(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
    year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
}

void RefreshUtcOffset()
{
    const time_t now = std::time(nullptr);
    struct tm local {};
    if (localtime_r(&now, &local))
        g_utcOffset.store(local.tm_gmtoff);
}

// Builds the base name into g_baseName. Async-signal-safe.
void BuildBaseName()
{
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    const long long seconds = static_cast<long long>(now.tv_sec) + g_utcOffset.load();
    long long days = seconds / 86400;
    long long secondOfDay = seconds % 86400;
    if (secondOfDay < 0) {
        secondOfDay += 86400;
        --days;
    }
    long long year = 0;
    int month = 0, day = 0;
    CivilFromDays(days, year, month, day);

    FixedText name(g_baseName, kNameSize);
    name.Add(g_folder).Add('/');
    name.Number(year, 4).Add('-').Number(month, 2).Add('-').Number(day, 2);
    name.Add("-(").Number(secondOfDay / 3600, 2).Add('-').Number(secondOfDay / 60 % 60, 2).Add(")-");
    name.Add(g_buildNumber).Add('-').Add(g_versionDescription);
}

// Fills in the default folder when none was set. Not for the handler.
void EnsureFolder()
{
    {
        std::lock_guard<std::mutex> lock(g_settingsMutex);
        if (g_folderSet)
            return;
    }
    const std::string folder = CrashDump::GetDefaultCrashFolder();
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    if (!g_folderSet) {
        CopyInto(g_folder, folder);
        g_folderSet = true;
    }
}

// Creates `folder` and its missing parents. True when it exists afterwards.
// Async-signal-safe.
bool MakeFolders(const char* folder)
{
    char path[kNameSize];
    FixedText(path, sizeof(path)).Add(folder);
    if (!path[0])
        return false;
    for (char* p = path + 1; *p; ++p) {
        if (*p != '/')
            continue;
        *p = '\0';
        mkdir(path, 0755);
        *p = '/';
    }
    if (mkdir(path, 0755) == 0 || errno == EEXIST) {
        struct stat status {};
        return stat(path, &status) == 0 && S_ISDIR(status.st_mode);
    }
    return false;
}

void WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        data += written;
        size -= size_t(written);
    }
}

void WriteLine(int fd, const FixedText& line)
{
    WriteAll(fd, line.Text(), line.Length());
    WriteAll(fd, "\n", 1);
}

const char* SignalName(int signal)
{
    switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
    }
}

// The dump: what failed, where, and the failing thread's backtrace.
// Async-signal-safe once backtrace has run outside a handler.
void WriteDumpText(int fd, int signal, const siginfo_t* info, const char* reason)
{
    char buffer[kNameSize * 2 + 64];
    WriteLine(fd, FixedText(buffer, sizeof(buffer)).Add("Lumivox crash report"));
    FixedText build(buffer, sizeof(buffer));
    build.Add("Build: ").Add(g_buildNumber).Add(" (").Add(g_versionDescription).Add(')');
    WriteLine(fd, build);
    FixedText what(buffer, sizeof(buffer));
    what.Add("Signal: ").Number(signal).Add(" (").Add(SignalName(signal)).Add(')');
    if (info && signal != SIGABRT)
        what.Add(", code ").Number(info->si_code).Add(", address ").Hex(reinterpret_cast<uintptr_t>(info->si_addr));
    WriteLine(fd, what);
    if (reason && *reason)
        WriteLine(fd, FixedText(buffer, sizeof(buffer)).Add("Reason: ").Add(reason));
    WriteLine(fd, FixedText(buffer, sizeof(buffer)).Add("Thread: ").Number(gettid()));
    WriteLine(fd, FixedText(buffer, sizeof(buffer)).Add("Backtrace:"));
    void* frames[kBacktraceDepth];
    const int depth = backtrace(frames, kBacktraceDepth);
    backtrace_symbols_fd(frames, depth, fd);
}

// Builds the base name, creates the folder and writes base + ".dmp".
// Async-signal-safe.
void WriteCrashDump(int signal, const siginfo_t* info, const char* reason)
{
    BuildBaseName();
    char dumpPath[kNameSize + 8];
    FixedText(dumpPath, sizeof(dumpPath)).Add(g_baseName).Add(".dmp");
    if (!MakeFolders(g_folder))
        return;
    const int fd = open(dumpPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_SYNC, 0644);
    if (fd < 0)
        return;
    WriteDumpText(fd, signal, info, reason);
    close(fd);
}

// Ends the process with the signal's default action. Async-signal-safe.
[[noreturn]] void DieBySignal(int signal)
{
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signal);
    pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
    raise(signal);
    _exit(128 + signal);
}

// Waits for `wanted` from the crash thread; false on time-out or a closed
// pipe. A negative timeout waits for ever. Async-signal-safe.
bool WaitForCrashThread(int fd, char wanted, int timeoutMs)
{
    for (;;) {
        struct pollfd ready {fd, POLLIN, 0};
        const int result = poll(&ready, 1, timeoutMs);
        if (result < 0 && errno == EINTR)
            continue;
        if (result <= 0)
            return false;
        char received = 0;
        const ssize_t count = read(fd, &received, 1);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        if (received == wanted)
            return true;
    }
}

// The one road of every fatal error. Async-signal-safe.
[[noreturn]] void HandleFatal(int signal, const siginfo_t* info, const char* reason)
{
    const pid_t self = gettid();
    // The crash thread, or the reporting thread, failing in turn: no report
    // can be made any more.
    if (self == g_crashThread.load() || self == g_reportingThread.load())
        DieBySignal(signal);
    pid_t none = 0;
    if (!g_reportingThread.compare_exchange_strong(none, self)) {
        // Another thread reports; its report ends the process.
        for (;;)
            pause();
    }

    WriteCrashDump(signal, info, reason);

    const int wake = g_wakeWrite.load();
    const int done = g_doneRead.load();
    if (wake >= 0 && done >= 0) {
        WriteAll(wake, &kWakeCrash, 1);
        if (WaitForCrashThread(done, kLogWritten, CrashDump::kLogTimeoutSeconds * 1000))
            WaitForCrashThread(done, kReportDone, -1);
    }
    DieBySignal(signal);
}

void CrashSignalHandler(int signal, siginfo_t* info, void* /*context*/)
{
    HandleFatal(signal, info, nullptr);
}

[[noreturn]] void CrashTerminateHandler()
{
    // No allocation here: the exception may be std::bad_alloc.
    std::snprintf(g_terminateReason, sizeof(g_terminateReason), "std::terminate, no active exception");
    if (std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            std::snprintf(g_terminateReason, sizeof(g_terminateReason), "std::terminate, uncaught exception: %s",
                          e.what());
        } catch (...) {
            std::snprintf(g_terminateReason, sizeof(g_terminateReason),
                          "std::terminate, uncaught exception of unknown type");
        }
    }
    HandleFatal(SIGABRT, nullptr, g_terminateReason);
}

void SignalCrashThreadProgress(int fd, char what)
{
    if (fd >= 0)
        WriteAll(fd, &what, 1);
}

// Everything of a report that is not safe inside a signal handler.
void ReportCrash(int doneWrite)
{
    try {
        CrashDump::DumpLog();
    } catch (...) {
    }
    SignalCrashThreadProgress(doneWrite, kLogWritten);

    try {
        char message[1024];
        {
            std::lock_guard<std::mutex> lock(g_nameMutex);
            std::snprintf(message, sizeof(message), kCrashMessage, g_baseName);
        }
        SB::ShowMessageBox(nullptr, message, kCrashCaption, kCrashMessageStyle);
    } catch (...) {
    }

    std::function<void()> postMortem;
    {
        std::lock_guard<std::mutex> lock(g_settingsMutex);
        postMortem = g_postMortem;
    }
    if (postMortem) {
        try {
            postMortem();
        } catch (...) {
        }
    }
    SignalCrashThreadProgress(doneWrite, kReportDone);
}

void CrashThreadMain(int wakeRead, int doneWrite)
{
    g_crashThread.store(gettid());
    for (;;) {
        struct pollfd ready {wakeRead, POLLIN, 0};
        // Waking once a minute keeps the handler's UTC offset current
        // across changes of daylight saving time.
        const int result = poll(&ready, 1, 60 * 1000);
        if (result == 0) {
            RefreshUtcOffset();
            continue;
        }
        if (result < 0 && errno == EINTR)
            continue;
        if (result < 0)
            return;
        char command = 0;
        const ssize_t count = read(wakeRead, &command, 1);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0 || command == kWakeQuit)
            return;
        if (command == kWakeCrash) {
            ReportCrash(doneWrite);
            return;
        }
    }
}

// The alternate stack is given to the thread for good: it may still be in
// place when the handlers are gone, so it is never freed.
void UseAlternateSignalStack()
{
    stack_t current {};
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE))
        return;
    const size_t size = std::max<size_t>(size_t(64) << 10, size_t(sysconf(_SC_MINSIGSTKSZ)) * 4);
    stack_t stack {};
    stack.ss_sp = new char[size];
    stack.ss_size = size;
    stack.ss_flags = 0;
    if (sigaltstack(&stack, nullptr) != 0) {
        delete[] static_cast<char*>(stack.ss_sp);
        Print(LOG_WARNING, "CrashDump: no alternate signal stack (%s); a stack overflow will not be reported",
              std::strerror(errno));
    }
}

std::mutex g_installationMutex;
std::weak_ptr<CrashHandlerInstallation> g_installation; // guarded by g_installationMutex

} // namespace

// Installing the handlers is constructing this; removing them, destroying it.
class CrashHandlerInstallation {
public:
    CrashHandlerInstallation();
    ~CrashHandlerInstallation();
    CrashHandlerInstallation(const CrashHandlerInstallation&) = delete;
    CrashHandlerInstallation& operator=(const CrashHandlerInstallation&) = delete;

private:
    void StartCrashThread();
    void StopCrashThread();

    struct sigaction m_previousActions[kFatalSignalCount] {};
    bool m_installed[kFatalSignalCount] {};
    std::terminate_handler m_previousTerminate = nullptr;
    std::thread m_crashThread;
    int m_wake[2] = {-1, -1};
    int m_done[2] = {-1, -1};
};

CrashHandlerInstallation::CrashHandlerInstallation()
{
    // backtrace loads the unwinder (and allocates) on its first call, which
    // must not happen inside a handler.
    void* frames[4];
    backtrace(frames, 4);
    RefreshUtcOffset();
    EnsureFolder();
    StartCrashThread();
    UseAlternateSignalStack();

    struct sigaction action {};
    action.sa_sigaction = &CrashSignalHandler;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signal : kFatalSignals)
        sigaddset(&action.sa_mask, signal);
    for (size_t i = 0; i < kFatalSignalCount; ++i)
        m_installed[i] = sigaction(kFatalSignals[i], &action, &m_previousActions[i]) == 0;
    m_previousTerminate = std::set_terminate(&CrashTerminateHandler);
}

CrashHandlerInstallation::~CrashHandlerInstallation()
{
    std::set_terminate(m_previousTerminate);
    for (size_t i = 0; i < kFatalSignalCount; ++i)
        if (m_installed[i])
            sigaction(kFatalSignals[i], &m_previousActions[i], nullptr);
    StopCrashThread();
}

void CrashHandlerInstallation::StartCrashThread()
{
    if (pipe2(m_wake, O_CLOEXEC) != 0 || pipe2(m_done, O_CLOEXEC) != 0) {
        Print(LOG_WARNING, "CrashDump: cannot create the crash thread's pipes (%s); a crash will write the dump only",
              std::strerror(errno));
        for (int* fd : {&m_wake[0], &m_wake[1], &m_done[0], &m_done[1]})
            if (*fd >= 0) {
                close(*fd);
                *fd = -1;
            }
        return;
    }
    // The crash thread takes no asynchronous signal: a process-directed
    // SIGABRT must land on a thread that can be reported.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    try {
        m_crashThread = std::thread(&CrashThreadMain, m_wake[0], m_done[1]);
    } catch (const std::system_error& e) {
        Print(LOG_WARNING, "CrashDump: cannot start the crash thread (%s); a crash will write the dump only",
              e.what());
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (m_crashThread.joinable()) {
        g_wakeWrite.store(m_wake[1]);
        g_doneRead.store(m_done[0]);
    }
}

void CrashHandlerInstallation::StopCrashThread()
{
    if (g_reportingThread.load() != 0) {
        // A report is under way and will end the process; leave it its thread
        // and pipes.
        if (m_crashThread.joinable())
            m_crashThread.detach();
        return;
    }
    g_wakeWrite.store(-1);
    g_doneRead.store(-1);
    if (m_crashThread.joinable()) {
        WriteAll(m_wake[1], &kWakeQuit, 1);
        if (m_crashThread.get_id() == std::this_thread::get_id())
            m_crashThread.detach();
        else
            m_crashThread.join();
    }
    g_crashThread.store(0);
    for (int fd : {m_wake[0], m_wake[1], m_done[0], m_done[1]})
        if (fd >= 0)
            close(fd);
}

CrashDump::CrashDump()
{
    std::lock_guard<std::mutex> lock(g_installationMutex);
    m_installation = g_installation.lock();
    if (!m_installation) {
        m_installation = std::make_shared<CrashHandlerInstallation>();
        g_installation = m_installation;
    }
}

void CrashDump::SetPathForSavingCrashDumps(const std::string& folder)
{
    // An empty folder would put the files at the root of the file system.
    const std::string chosen = folder.empty() ? GetDefaultCrashFolder() : folder;
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    CopyInto(g_folder, chosen);
    g_folderSet = true;
}

void CrashDump::SetBuildNumber(const std::string& buildNumber, const std::string& versionDescription)
{
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    CopyInto(g_buildNumber, buildNumber);
    CopyInto(g_versionDescription, versionDescription);
}

void CrashDump::AddPostMortem(std::function<void()> callback)
{
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    g_postMortem = std::move(callback);
}

std::string CrashDump::CrashFileBaseName()
{
    EnsureFolder();
    RefreshUtcOffset();
    std::lock_guard<std::mutex> settingsLock(g_settingsMutex);
    std::lock_guard<std::mutex> nameLock(g_nameMutex);
    BuildBaseName();
    return g_baseName;
}

void CrashDump::DumpLog()
{
    const std::string base = CrashFileBaseName();
    {
        std::lock_guard<std::mutex> lock(g_settingsMutex);
        MakeFolders(g_folder);
    }
    SB::FileHandle file = SB::FileSystem::OpenFile(base + ".txt", SB::IFile::FILE_WRITE, SB::Location::WorkingDir);
    if (file.Valid())
        Profiler::GetInstance().WriteLogDump(file);
}

std::string CrashDump::GetDefaultCrashFolder()
{
    return SB::FileSystem::GetNativePathString(
        SB::FileSystem::GetAbsolutePath("CrashDumps", SB::Location::Documents));
}
