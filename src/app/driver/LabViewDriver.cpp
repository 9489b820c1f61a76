#include "app/driver/LabViewDriver.h"

#include "app/driver/ExecutionDriver.h"

namespace {

ExecutionDriver s_labViewDriver;

// Ends a worker that still runs when the library is unloaded, before any of
// the library's objects is destroyed: a shared library's destructor
// functions run before its C++ objects' destructors, and the worker's last
// steps (freeing the application) use objects that were made on first use,
// after the driver, and so would be destroyed before the driver's own
// destructor could stop it.
__attribute__((destructor)) void EndLabViewDriverWorker()
{
    s_labViewDriver.TerminateAtUnload();
}

} // namespace

ExecutionDriver& GetLabViewDriver()
{
    return s_labViewDriver;
}
