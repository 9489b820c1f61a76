// SB::GLBuffer: the sole owner of one OpenGL buffer object name.
//
// An owner starts empty (name 0, no GL call) or is made with Generate. Its
// name is deleted when the owner is destroyed, reset, or replaced by a
// buffer moved into it; an empty owner deletes nothing, and neither does one
// that outlives the GL entry points at shutdown (the names went with the
// context). Owners are move-only, so every name is deleted exactly once; a
// moved-from owner is empty.
//
// Buffers belong to the objects that draw with them, not to a process-wide
// cache, so a context's end (SB::NotifyContextLost) does not reach them: the
// objects holding them are destroyed while their context is current.
//
// Thread safety: none; generated, bound and destroyed on the thread that
// owns the GL context.
#pragma once

#include <cstdint>

namespace SB {

class GLBuffer {
public:
    GLBuffer() = default;
    // An owner of a freshly generated name, with no storage yet.
    static GLBuffer Generate();

    ~GLBuffer();
    GLBuffer(const GLBuffer&) = delete;
    GLBuffer& operator=(const GLBuffer&) = delete;
    GLBuffer(GLBuffer&& other) noexcept;
    GLBuffer& operator=(GLBuffer&& other) noexcept;

    // The name to bind; 0 when empty.
    uint32_t GetId() const { return m_id; }
    bool IsEmpty() const { return m_id == 0; }
    // Deletes the name now; the owner is empty afterwards.
    void Reset();

private:
    uint32_t m_id = 0;
};

} // namespace SB
