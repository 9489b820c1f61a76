// The end of a GL context's life for the process-wide caches of GL objects.
//
// The shader cache, the texture cache, the text engine and the class-wide
// tables of higher layers (the volume renderer's palettes and compiled render
// variants) keep GL objects for the whole process, while the objects belong
// to the context that made them. Whoever destroys a context (a test fixture,
// a program that recreates its window) calls NotifyContextLost first, with
// that context current, so that the next context starts with empty caches
// instead of names that mean nothing to it, and so that objects are deleted
// in the context that owns them. Every SB::Shader pointer handed out by the
// shader cache is invalid afterwards; objects that hold one (renderers) are
// to be destroyed before the call.
//
// A layer above the rendering framework registers its own cache once with
// AddContextLostHandler; the framework's own caches are emptied first, then
// the handlers run in the order they were added.
//
// Thread safety: the handler list has its own lock; NotifyContextLost runs on
// the thread that owns the context.
#pragma once

#include <functional>

namespace SB {

// Adds a handler for the life of the process.
void AddContextLostHandler(std::function<void()> handler);

// Empties every cache of GL objects; the dying context must be current.
void NotifyContextLost();

} // namespace SB
