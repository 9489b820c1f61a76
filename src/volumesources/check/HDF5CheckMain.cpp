// The HDF5 check program: opens one file with the Imaris reader and asks of
// the HDF5 library everything the reader can come to ask of it short of the
// voxels (HDF5Reader::OpenEveryPart). HDF5Reader::OpenFile runs it before it
// opens a file itself, so that a file on which the library crashes, reads
// past its buffers or never finishes costs only this process.
//
//   lumivox_hdf5_check <caller's process id> <file>
//
// Exits 0 when the walk ended, after writing LUMIVOX_HDF5_CHECK_DONE as its
// last line, whether or not the reader accepted the file
// (a refusal is the caller's own reader's to tell, with its reasons); 2
// when the caller is gone or the arguments are wrong. A crash ends it by a
// signal; in a build with AddressSanitizer a read past a buffer ends it
// with the sanitizer's report on standard error (which the caller logs)
// and status 1. The program is built with AddressSanitizer wherever the
// compiler has it: its interceptors of the string and memory functions
// also catch the library's reads past the blocks it allocated.
#include "volumesources/HDF5Reader.h"

#include "foundation/Log.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#define LUMIVOX_CHECK_HAS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LUMIVOX_CHECK_HAS_ASAN 1
#endif
#endif

#ifdef LUMIVOX_CHECK_HAS_ASAN
// A damaged file may make the library ask for more memory than there is:
// the library's own answer to a failed allocation is a clean error, which
// the caller's reader then reports. What the library keeps until exit is
// not this program's concern.
extern "C" const char* __asan_default_options()
{
    return "allocator_may_return_null=1:detect_leaks=0";
}
#endif

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    // Ends with the caller, even when the caller is killed.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (std::to_string(getppid()) != argv[1])
        return 2;
    // Whatever the caller left open without close-on-exec stays the caller's.
    close_range(3, ~0u, 0);
    // The caller's reader logs the file's faults itself.
    LoggingFunc = nullptr;

    HDF5Reader reader;
    reader.OpenFileInThisProcess(argv[2]);
    reader.OpenEveryPart();
    // The last word, for a caller that cannot learn the exit status.
    static const char done[] = "\n" LUMIVOX_HDF5_CHECK_DONE "\n";
    if (write(STDOUT_FILENO, done, sizeof(done) - 1) < 0)
        _exit(2);
    // The library's tables need no tidying on the way out.
    _exit(0);
}
