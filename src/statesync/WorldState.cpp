/*
 * Builds, copies, checks and serialises the replicated session state, whose fixed blocks live as
 * raw bytes in memory files beside a dynamic state. Reset and the clone start from one default
 * block, built on first use and copied from then on. The versioned writer and reader walk the same
 * two range visitors, so a change to the order there changes both sides of the encoding at once.
 * File handles are shared on copy, so code that must not disturb other copies installs a new file
 * and overwrites bytes only where it is the sole holder.
 */
#include "statesync/WorldState.h"

#include "statesync/CheckedReader.h"

#include "foundation/Log.h"
#include "foundation/MemoryFile.h"

#include <glm/mat4x4.hpp>

#include <cstdlib>
#include <string_view>

namespace StateSync {

namespace {

// The allocation is one byte longer than the data, so empty input never asks malloc for zero
// bytes, which may return null and look like a failure. The file is given the true size, without
// that byte.
SB::FileHandle MemoryFileWith(std::string_view bytes)
{
    char* copy = static_cast<char*>(std::malloc(bytes.size() + 1));
    if (!copy)
        throw std::bad_alloc();
    std::memcpy(copy, bytes.data(), bytes.size());
    return SB::FileHandle(new SB::MemoryFileAppenable(copy, bytes.size()), SB::Path());
}

// Copies bytes because field offsets need not suit T's alignment. Nothing is checked here, unlike
// in WorldState::Set: the caller must keep offset plus (index + 1) * sizeof(T) inside both field
// and block.
template <typename T>
void Put(std::string& block, const BlockField& field, const T& value, uint32_t index = 0)
{
    std::memcpy(block.data() + field.offset + index * sizeof(T), &value, sizeof(T));
}

const std::string& DefaultGlobalBlock()
{
    static const std::string block = [] {
        namespace G = GlobalBlock;
        // Every field not named below starts as zero bytes, so a new field needs a line here only
        // when its default is something else.
        std::string bytes(G::kSize, '\0');
        glm::mat4 project(1.0f);
        // Column 3, row 3 is the last of the matrix's 16 floats, at byte 60 of the field.
        project[3][3] = 1.2f;
        Put(bytes, G::ProjectTransformation, project);
        Put(bytes, G::AttachedProjectTransformation, project);
        for (const BlockField& id : {G::ShaderVariant, G::ShaderRenderID, G::ColorMatrix, G::ColorPalette,
                                     G::AttachedShaderVariant, G::AttachedShaderRenderID, G::AttachedColorMatrix,
                                     G::AttachedColorPalette})
            std::memset(bytes.data() + id.offset, 0xFF, id.size); // -1 in every int32
        Put(bytes, G::BlockVersion, G::kVersion);
        Put(bytes, G::UserColors, uint32_t(0xFFDDDDDD));
        Put(bytes, G::IsRoomOn, uint8_t(1));
        Put(bytes, G::SkyboxID, int32_t(-1));
        Put(bytes, G::RoomBrightness, 1.0f);
        Put(bytes, G::UseAutoBrightness, uint8_t(1));
        Put(bytes, G::DroneCameraTransform, glm::mat4(1.0f));
        return bytes;
    }();
    return block;
}

// The byte ranges of the global block's version-1 fields in the order the
// encoding writes them: the client count comes second.
template <typename Visit>
void ForEachFirstVersionRange(Visit&& visit)
{
    namespace G = GlobalBlock;
    // The block version sits in the last range, so a reader knows it only after all four. The
    // third range stops where the client count begins and the fourth resumes at the cut planes, so
    // the count is not visited twice.
    visit(G::SnapshotId.offset, G::SnapshotId.size);
    visit(G::ClientCount.offset, G::ClientCount.size);
    visit(G::ProjectTransformation.offset, G::ClientCount.offset - G::ProjectTransformation.offset);
    visit(G::Cutplanes.offset, G::BlockVersion.End() - G::Cutplanes.offset);
}

// The fields of versions 2 to the stored one (at most the current), version
// by version, each version's in offset order.
template <typename Visit>
void ForEachLaterField(int32_t storedVersion, Visit&& visit)
{
    // A stored version of 3 visits the fields added in 2, then those added in 3; a version of 1 or
    // less visits nothing.
    const int32_t version = std::min(storedVersion, GlobalBlock::kVersion);
    for (int32_t v = 2; v <= version; ++v) {
        for (const BlockField& field : GlobalBlock::kFields) {
            if (field.since != v)
                continue;
            if (field.offset == GlobalBlock::ConfettiBuffer.offset) {
                // Stored without the padding: 32 pairs of double and bool.
                for (uint32_t user = 0; user < WorldState::kUserCount; ++user) {
                    // Entries lie a stride apart in the block but take 9 bytes each when stored,
                    // 288 for all 32 users.
                    const uint32_t entry = field.offset + user * GlobalBlock::kConfettiStride;
                    visit(entry, 8u);
                    visit(entry + GlobalBlock::kConfettiOnOffset, 1u);
                }
                continue;
            }
            visit(field.offset, field.size);
        }
    }
}

} // namespace

WorldState::WorldState() = default;

WorldState& WorldState::operator=(const WorldState& other)
{
    // Self-assignment has nothing to copy, so it skips the deep copy of the dynamic state.
    if (this == &other)
        return *this;
    m_global = other.m_global;
    m_audio = other.m_audio;
    m_imageName = other.m_imageName;
    m_image = other.m_image;
    m_dynamic = DynamicState(other.m_dynamic);
    m_changed = other.m_changed;
    m_counter = other.m_counter;
    return *this;
}

// The copy is complete before the old handle is released, so the bytes may come from this state's
// own block. With a wrong size the current block stays.
void WorldState::ReplaceGlobalBlock(std::string_view bytes)
{
    const bool whole = bytes.size() == GlobalBlock::kSize;
    VXASSERT(whole, "WorldState::ReplaceGlobalBlock: a block of %zu bytes", bytes.size());
    if (whole)
        m_global = MemoryFileWith(bytes);
}

// Installs new files instead of clearing the old ones, which other copies of this state may still
// share.
void WorldState::Reset()
{
    m_global = MemoryFileWith(DefaultGlobalBlock());
    m_audio = MemoryFileWith(std::string(AudioBlock::kSize, '\0'));
    m_imageName.clear();
    m_image = SB::FileHandle();
    m_dynamic = DynamicState();
    m_changed = false;
}

void WorldState::CloneGlobalState(WorldState& target) const
{
    // Taken before the target changes, which may be this state.
    DynamicState dynamic(m_dynamic);
    // A target that alone holds blocks of the right sizes is rewritten in
    // place: a state applied every frame then allocates no blocks.
    const auto ownedAlone = [](SB::FileHandle& file, size_t size) {
        // A use count above one means that another state sees the same bytes, and rewriting them
        // in place would change that state too.
        return file.Valid() && file.GetFile().use_count() == 1 && file.GetSize() == size &&
               file.GetPointer() != nullptr;
    };
    if (&target != this && ownedAlone(target.m_global, GlobalBlock::kSize) &&
        ownedAlone(target.m_audio, AudioBlock::kSize)) {
        std::memcpy(target.GlobalBlock(), HasBlocks() ? GlobalBlock() : DefaultGlobalBlock().data(), GlobalBlock::kSize);
        std::memset(target.AudioBlock(), 0, AudioBlock::kSize);
        target.m_imageName.clear();
        target.m_image = SB::FileHandle();
        target.m_changed = false;
        target.m_dynamic = dynamic;
        return;
    }
    // Copied out first because Reset replaces the files, which are this state's own when it is the
    // target. An empty string stands for a source without blocks, and the target then keeps the
    // defaults.
    const std::string global = HasBlocks() ? std::string(GlobalBlock(), GlobalBlock::kSize) : std::string();
    target.Reset();
    if (!global.empty())
        std::memcpy(target.GlobalBlock(), global.data(), global.size());
    target.m_dynamic = dynamic;
}

void WorldState::SetSupplementalImage(std::string name, SB::FileHandle image)
{
    m_imageName = std::move(name);
    m_image = std::move(image);
}

void WorldState::CheckFieldAccess(const BlockField& field, uint32_t index, size_t size)
{
    // For a 16-byte field of floats, index 3 gives 4 * 4 = 16 and passes, while index 4 gives 20
    // and fails. The sum is made in 64 bits so that the largest index cannot wrap round to zero.
    const bool inField = (static_cast<uint64_t>(index) + 1) * size <= field.size;
    VXASSERT(inField, "WorldState: %zu bytes at entry %u reach past the field %.*s", size, index,
             static_cast<int>(field.name.size()), field.name.data());
    if (!inField)
        std::abort(); // past the assertion the access would reach another field or past the block
}

// Needs the blocks that Reset creates, since the version is read from the global block itself.
// Audio and the supplemental image are not written.
void WorldState::WriteVersioned(SB::FileHandle& file) const
{
    const char* block = GlobalBlock();
    const auto write = [&](uint32_t offset, uint32_t size) { file.Write(block + offset, size); };
    const int32_t version = Get<int32_t>(GlobalBlock::BlockVersion);
    ForEachFirstVersionRange(write);
    ForEachLaterField(version, write);
    m_dynamic.Write(file);
}

bool WorldState::ReadVersioned(const SB::FileHandle& file)
{
    // Everything is read into a local state and taken over only after both parts succeed, which is
    // what leaves this state untouched on failure.
    WorldState read;
    read.Reset();
    char* block = read.GlobalBlock();
    bool whole = true;
    {
        // Gone before the dynamic state's reader takes the stream on.
        CheckedReader reader(file);
        const auto take = [&](uint32_t offset, uint32_t size) {
            // Once one read fails, the later ranges are skipped.
            whole = whole && reader.ReadBytes(block + offset, size);
        };
        ForEachFirstVersionRange(take);
        if (whole)
            ForEachLaterField(read.Get<int32_t>(GlobalBlock::BlockVersion), take);
    }
    if (!whole) {
        Print(LOG_ERROR, "World state: a stored state is cut short inside its global block; it is not read");
        return false;
    }
    if (!read.m_dynamic.Read(file))
        return false;

    // The local state goes away on return, leaving these files to this state alone. The counter is
    // not taken over.
    m_global = read.m_global;
    m_audio = read.m_audio;
    m_imageName.clear();
    m_image = SB::FileHandle();
    m_dynamic = read.m_dynamic;
    m_changed = false;
    return true;
}

} // namespace StateSync
