// StateSync::WorldState: the replicated session state. The global block
// (GlobalBlock.h) and the audio block are byte images in memory files, so
// they are shipped, compared and delta-coded raw and a state update rewrites
// one field in place; the variable-size values live in the DynamicState; a
// supplemental image (a name and one embedded file) travels beside them.
//
// Ownership: copying shares the three files (both copies see the same
// global, audio and image bytes) and copies the dynamic state deeply, the
// name, the changed flag and the counter; assignment does the same. The
// application core, the multiplayer client and server each own their states;
// key-frame tracks keep copies.
//
// Thread safety: none. A state is touched only by the thread that owns it
// (the frame thread, or the server's tick thread).
#pragma once

#include "statesync/DynamicState.h"
#include "statesync/GlobalBlock.h"

#include "foundation/Assert.h"
#include "foundation/FileHandle.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

namespace StateSync {

class WorldState {
public:
    static constexpr int kUserCount = 32;

    // Empty files, no name, a default dynamic state, the changed flag clear:
    // the blocks exist only after Reset.
    WorldState();
    WorldState(const WorldState& other) = default;
    WorldState& operator=(const WorldState& other);
    ~WorldState() = default;

    // The defaults: new global and audio blocks (identity project transforms
    // with 1.2 as their last element, -1 ids, version 27, the first user's
    // colour, brightness 1, the room and automatic brightness on), no
    // supplemental image, a default dynamic state, the changed flag clear.
    // The counter stays.
    void Reset();
    bool HasBlocks() const { return m_global.Valid() && m_audio.Valid(); }

    const SB::FileHandle& GlobalBlockFile() const { return m_global; }
    const SB::FileHandle& AudioBlockFile() const { return m_audio; }
    // Gives this state a new global block holding a copy of `bytes` (the
    // block's 7,976 bytes, asserted); copies made before keep the old block.
    void ReplaceGlobalBlock(std::string_view bytes);
    char* GlobalBlock() { return m_global.GetPointer(); }
    const char* GlobalBlock() const { return m_global.GetPointerConst(); }
    char* AudioBlock() { return m_audio.GetPointer(); }
    const char* AudioBlock() const { return m_audio.GetPointerConst(); }

    // Typed field access by copy (offsets are unaligned). `index` steps by
    // sizeof(T) inside the field: entry n of a user array, element n of a
    // matrix. Reaching outside the field is a programming error.
    template <typename T>
    T Get(const BlockField& field, uint32_t index = 0) const;
    template <typename T>
    void Set(const BlockField& field, const T& value, uint32_t index = 0);

    DynamicState& Dynamic() { return m_dynamic; }
    const DynamicState& Dynamic() const { return m_dynamic; }

    const std::string& SupplementalImageName() const { return m_imageName; }
    // An empty handle when there is no image.
    const SB::FileHandle& SupplementalImage() const { return m_image; }
    void SetSupplementalImage(std::string name, SB::FileHandle image);

    // Makes `target` a reset state holding a copy of this state's global
    // block and of its dynamic state: nothing is shared with this state, and
    // the audio block, the supplemental image and the changed flag are those
    // of a reset state; target's counter stays. Key frames are taken and
    // applied this way.
    void CloneGlobalState(WorldState& target) const;

    // Set by every applied update; cleared by Reset and at the end of the
    // application's frame.
    bool IsChanged() const { return m_changed; }
    void SetChanged(bool changed) { m_changed = changed; }
    // The server keeps its snapshot counter in the low 32 bits.
    uint64_t Counter() const { return m_counter; }
    void SetCounter(uint64_t counter) { m_counter = counter; }

    // The versioned encoding of stored states (key-frame tracks): the
    // global block field by field up to the block's version, then the
    // dynamic state.
    void WriteVersioned(SB::FileHandle& file) const;
    // Resets this state and reads the encoding from the file's position;
    // fields of versions the stored state does not have keep their
    // defaults, a version above 27 reads as 27. False (logged) when the
    // input is cut short or its dynamic state is refused: this state is then
    // as it was.
    bool ReadVersioned(const SB::FileHandle& file);

private:
    static void CheckFieldAccess(const BlockField& field, uint32_t index, size_t size);

    SB::FileHandle m_global;
    SB::FileHandle m_audio;
    std::string m_imageName;
    SB::FileHandle m_image;
    DynamicState m_dynamic;
    bool m_changed = false;
    uint64_t m_counter = 0;
};

template <typename T>
T WorldState::Get(const BlockField& field, uint32_t index) const
{
    static_assert(std::is_trivially_copyable_v<T>);
    CheckFieldAccess(field, index, sizeof(T));
    T value;
    std::memcpy(&value, GlobalBlock() + field.offset + index * sizeof(T), sizeof(T));
    return value;
}

template <typename T>
void WorldState::Set(const BlockField& field, const T& value, uint32_t index)
{
    static_assert(std::is_trivially_copyable_v<T>);
    CheckFieldAccess(field, index, sizeof(T));
    std::memcpy(GlobalBlock() + field.offset + index * sizeof(T), &value, sizeof(T));
}

} // namespace StateSync
