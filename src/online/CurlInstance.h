// CurlInstance: the process-wide start-up of the transport library (libcurl).
// Every user of libcurl holds one instance for as long as it makes
// transfers; the first live instance initialises the library, the last one
// to go cleans it up. A failed initialisation is logged and tried again by
// the next instance.
//
// Ownership: by value in its user (the request pool holds one for its
// whole life; other direct users of libcurl hold their own). Not in an
// object destroyed among the statics at exit: the last one logs and cleans
// the library up, which then may run after the loggers are gone.
//
// Thread safety: construction and destruction take one process-wide mutex.
#pragma once

class CurlInstance {
public:
    CurlInstance();
    ~CurlInstance();

    CurlInstance(const CurlInstance&) = delete;
    CurlInstance& operator=(const CurlInstance&) = delete;

    // Whether the library is initialised (any live instance made it so).
    static bool IsInitialized();
    // The number of live instances that count (those made while the library
    // was initialised).
    static int GetInstanceCount();

private:
    // Whether this instance was counted, so that only counted ones give
    // back their count.
    bool m_counted = false;
};
