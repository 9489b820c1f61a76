#include "foundation/ThreadId.h"

#include <sys/syscall.h>
#include <unistd.h>

uint32_t GetCurrentThreadId()
{
    // The kernel's id, unlike std::thread::id, is small, stable for the
    // thread's life and what system tools (top, gdb) show.
    thread_local const uint32_t id = static_cast<uint32_t>(::syscall(SYS_gettid));
    return id;
}
