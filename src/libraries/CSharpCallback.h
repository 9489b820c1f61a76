// CSharpCallback: the callback object a host registers with a manager to be
// told that something happened (a remote project was opened, a narration was
// saved, ...). The host derives from it on its side of the host interface;
// C++ callers may derive from it too. The operations are in the order the
// host's callback table lays them out; each does nothing unless overridden.
//
// Ownership: the host owns the object; a manager keeps a plain pointer and
// must be given null before the object goes away.
//
// Thread safety: managers call it on the application thread only.
#pragma once

#include <string>

class CSharpCallback {
public:
    virtual ~CSharpCallback() = default;
    virtual void PerformVoidCallback() {}
    virtual void PerformVoidCallbackStringArg(const std::string& text) { (void)text; }
    virtual void PerformVoidCallbackIntArg(int value) { (void)value; }
    virtual void PerformVoidCallbackFloatArg(float value) { (void)value; }
};
