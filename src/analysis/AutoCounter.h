// AutoCounter: the interface of an automatic counter of a volume project.
// The project creates one, calls Run once at once, shows GetProgress every
// frame as the "Auto Counting" bar and drops the counter when the count is
// reset.
//
// Ownership: the volume project that started the count holds it through a
// shared pointer until the count is reset.
//
// Thread safety: Run and GetProgress are called on the application thread.
#pragma once

class AutoCounter {
public:
    virtual ~AutoCounter() = default;
    // Counts, or starts counting; called once.
    virtual void Run() = 0;
    // From 0 at the start to 1 when the count is complete.
    virtual float GetProgress() = 0;
};
