// The one execution driver behind the LabVIEW interface: every function of
// that interface works on it. It exists from the moment the library is
// loaded until it is unloaded, and is only constructed at load: it opens no
// window and starts no thread until that interface initialises it. When the
// library is unloaded (dlclose) a worker that still runs is ended and joined
// first, before any object of the library is destroyed, so that no thread
// of the library outlives its code or its objects. A host that exits the
// process instead ends the worker itself first (Terminate).
//
// Ownership: the library owns the driver; callers borrow it.
//
// Thread safety: that of ExecutionDriver.
#pragma once

class ExecutionDriver;

ExecutionDriver& GetLabViewDriver();
