// KeptForever: marks an object made on the heap to live until the process
// ends on purpose (a singleton that stays so that the destructors of other
// statics can still use it). Under the leak checker such an object, and all
// it points to, is never reported as lost, also not once the library that
// held the only pointer to it has been unloaded. Outside sanitizer builds it
// does nothing.
//
// Any thread.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace SB {

template <typename T> T* KeptForever(T* object)
{
#if defined(__SANITIZE_ADDRESS__)
    if (object)
        __lsan_ignore_object(object);
#endif
    return object;
}

} // namespace SB
