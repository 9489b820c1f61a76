// libcurl, opened on first use, for the DVID client and the online services
// above it. Every file of theirs that calls libcurl includes this header
// instead of libcurl's own.
//
// Only a program that talks to a server needs libcurl, while it and its
// dependencies (TLS, Kerberos, LDAP, SSH, the IDN and compression libraries)
// were a fifth of the shared objects every process loaded before its first
// line, and its start-up (curl_global_init) ran in each. So the engine does
// not link it; the first transfer, handle or URL parse opens it here, starts
// it for the process, and calls it through this table.
//
// Thread safety: LoadCurl and Curl may be called from any thread; the first
// call opens the library, the others wait for it and share its outcome.
#pragma once

// The table holds plain function pointers: libcurl's option type checks are
// macros over the function names, which would rewrite calls through it.
#ifndef CURL_DISABLE_TYPECHECK
#define CURL_DISABLE_TYPECHECK
#endif
#include <curl/curl.h>

#include <string>

// Each libcurl function the engine calls.
#define LUMIVOX_CURL_FUNCTIONS(X)                                                                           \
    X(curl_global_init)                                                                                     \
    X(curl_global_cleanup)                                                                                  \
    X(curl_easy_init)                                                                                       \
    X(curl_easy_cleanup)                                                                                    \
    X(curl_easy_setopt)                                                                                     \
    X(curl_easy_getinfo)                                                                                    \
    X(curl_easy_perform)                                                                                    \
    X(curl_easy_strerror)                                                                                   \
    X(curl_easy_escape)                                                                                     \
    X(curl_free)                                                                                            \
    X(curl_slist_append)                                                                                    \
    X(curl_slist_free_all)                                                                                  \
    X(curl_url)                                                                                             \
    X(curl_url_cleanup)                                                                                     \
    X(curl_url_get)                                                                                         \
    X(curl_url_set)

struct CurlFunctions {
#define LUMIVOX_CURL_POINTER(name) decltype(&::name) name = nullptr;
    LUMIVOX_CURL_FUNCTIONS(LUMIVOX_CURL_POINTER)
#undef LUMIVOX_CURL_POINTER
};

// The table, once libcurl was opened, every function found and the library
// started for the process (curl_global_init, cleaned up at exit); nullptr
// otherwise, with the reason in `error`. The first failure is logged.
const CurlFunctions* LoadCurl(std::string* error = nullptr);

// The table of a successful LoadCurl. Where libcurl cannot be loaded it
// throws std::runtime_error with the reason, so code that has no transfer
// handle to fall back on yet fails with a message instead of a null call.
const CurlFunctions& Curl();
