// VideoMemoryProbe: how much video memory is free, in KB, for the octree
// drivers' budgets.
//
// With a context that lists GL_NVX_gpu_memory_info or GL_ATI_meminfo the
// driver's own query answers (glGetIntegerv with
// GL_GPU_MEMORY_INFO_CURRENT_AVAILABLE_VIDMEM_NVX or GL_TEXTURE_FREE_MEMORY_ATI;
// the ATI query writes four values). Without either (software renderers keep
// textures in system memory) the answer is an injected total minus the bytes
// that volume textures hold, so a budget shrinks as blocks arrive. The source
// is chosen at the first query and logged once.
//
// Ownership: the application core owns one probe (tests make their own);
// drivers hold a plain pointer through IVolumeRenderCore.
//
// Thread safety: Query runs on the GL thread. The held-bytes counter and the
// injected total are atomics and may be changed from any thread.
#pragma once

#include <atomic>
#include <cstdint>

class VideoMemoryProbe {
public:
    enum class Source { Unknown, NVX, ATI, Injected };

    static constexpr int32_t kQueryNVX = 0x9049; // GL_GPU_MEMORY_INFO_CURRENT_AVAILABLE_VIDMEM_NVX
    static constexpr int32_t kQueryATI = 0x87FC; // GL_TEXTURE_FREE_MEMORY_ATI

    // The injected total starts at 0 (nothing free) until the host sets it.
    VideoMemoryProbe() = default;

    // The total assumed when the driver has no memory query.
    void SetInjectedTotalKB(uint64_t kb) { m_injectedTotalKB = kb; }
    uint64_t GetInjectedTotalKB() const { return m_injectedTotalKB; }
    // Ignore the driver's query even when the context offers one (tests, and
    // hosts that want a fixed share).
    void SetForceInjected(bool force) { m_forceInjected = force; }

    // Writes the free KB into out[0] (the ATI query also fills out[1..3]);
    // the caller clears `out` first. GL thread only.
    void Query(int32_t out[4]);
    // The GL query name used (kQueryNVX, kQueryATI), 0 for the injected total.
    int32_t GetQueryName();
    Source GetSource();

    // Volume textures report the bytes of images they take and give back.
    void AddHeldBytes(int64_t bytes) { m_heldBytes += bytes; }
    int64_t GetHeldBytes() const { return m_heldBytes; }

private:
    void ChooseSource();

    std::atomic<uint64_t> m_injectedTotalKB{0};
    std::atomic<int64_t> m_heldBytes{0};
    std::atomic<bool> m_forceInjected{false};
    Source m_source = Source::Unknown;
};
