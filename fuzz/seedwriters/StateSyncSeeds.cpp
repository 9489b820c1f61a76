// Seeds of the world state's readers: streams of state update records, a
// serialised dynamic state, and stored world states of the current and an
// older block version. The first byte picks the reader (see the target).
#include "MakeFuzzSeeds.h"

#include "statesync/WorldState.h"

#include "foundation/FileHandle.h"
#include "foundation/MemoryFile.h"

#include <cstring>
#include <string>
#include <type_traits>

namespace FuzzSeeds {

namespace {

// Builds one input by appending values in the machine's own byte order, with no padding or type
// marks. The appending methods return the record itself, so calls chain in the order of the bytes.
class Record {
public:
    // The reader byte always comes first: 0 for update records, 1 for a dynamic state and 2 for a
    // stored world state.
    explicit Record(uint8_t reader) { m_bytes.push_back(reader); }
    template <typename T>
    Record& Put(T value)
    {
        // Copying an object's raw bytes is only valid for such types. The argument's type sets the
        // width, hence the casts at the calls; a bare 2.5 goes in as an 8-byte double.
        static_assert(std::is_trivially_copyable_v<T>);
        const auto* p = reinterpret_cast<const uint8_t*>(&value);
        m_bytes.insert(m_bytes.end(), p, p + sizeof(T));
        return *this;
    }
    Record& Str(const std::string& s)
    {
        // A 32-bit length precedes the characters and no terminator follows: "pen" takes 4 + 3 = 7
        // bytes.
        Put(static_cast<int32_t>(s.size()));
        m_bytes.insert(m_bytes.end(), s.begin(), s.end());
        return *this;
    }
    // Writes the values alone; where a format needs a count, the caller puts it first.
    Record& Floats(int count, float v)
    {
        for (int i = 0; i < count; ++i)
            Put(v);
        return *this;
    }
    Record& Zeros(size_t count)
    {
        m_bytes.insert(m_bytes.end(), count, 0);
        return *this;
    }
    // Copies the file's whole content, so the file may be closed afterwards. It must be one that
    // has its bytes in memory.
    Record& Append(const SB::FileHandle& file)
    {
        const auto* p = reinterpret_cast<const uint8_t*>(file.GetPointerConst());
        m_bytes.insert(m_bytes.end(), p, p + file.GetSize());
        return *this;
    }
    // The reference lasts only as long as the record, which for a temporary is the end of the full
    // expression.
    const Bytes& Get() const { return m_bytes; }

private:
    Bytes m_bytes;
};

} // namespace

void WriteStateSyncSeeds(Output& out)
{
    const std::string target = "world_state";
    // One stream of many records, each a 32-bit id and its payload with nothing between them. A
    // payload of the wrong length would shift everything after it: the first takes 4 + 16 * 4 = 68
    // bytes.
    Record records(0);
    records.Put(uint32_t(201)).Floats(16, 1.0f);                              // project transform
    // The count and the floats go together: 10 planes of 4 floats are 40.
    records.Put(uint32_t(203)).Put(int32_t(10)).Floats(40, 0.5f);             // cut planes
    records.Put(uint32_t(204)).Put(uint32_t(2)).Floats(16, 2.0f);             // a head
    records.Put(uint32_t(225)).Put(int32_t(3));                               // skybox
    records.Put(uint32_t(228)).Put(uint32_t(4)).Put(uint8_t(1));              // muted
    records.Put(uint32_t(504)).Put(uint32_t(1)).Str("pen").Str("eraser");     // tool names
    records.Put(uint32_t(506)).Put(int32_t(1)).Floats(3, 1.0f).Put(int32_t(2)).Put(int32_t(9)); // a point
    records.Put(uint32_t(512)).Floats(9, 0.25f);                              // a whiteboard stroke
    records.Put(uint32_t(519)).Str("mesh").Floats(16, 2.0f);                  // a mesh transform
    records.Put(uint32_t(520)).Put(int32_t(0)).Put(int32_t(1)).Put(int32_t(1)).Put(int32_t(1)).Zeros(4); // a raster
    records.Put(uint32_t(524)).Put(int32_t(1)).Put(int32_t(5)).Floats(3, 1.0f).Put(int32_t(1)).Put(int32_t(0)).Floats(3, 2.0f);
    records.Put(uint32_t(526)).Put(uint32_t(3)).Floats(10, 1.0f).Put(uint16_t(1)).Put(int32_t(1)).Put(int32_t(0));
    records.Put(uint32_t(700)).Str("shot.png").Put(uint64_t(3)).Put(uint8_t(1)).Put(uint8_t(2)).Put(uint8_t(3));
    // The 16 before the zeros is their length in bytes, so the two must change together.
    records.Put(uint32_t(400)).Put(uint32_t(1)).Put(2.5).Put(uint32_t(16)).Zeros(16);
    out.Seed(target, "records", records.Get());

    StateSync::WorldState state;
    state.Reset();
    // Set once and kept, so the stored versions below are written from a state with this slot
    // filled too.
    state.Dynamic().SetSlot(StateSync::DynamicState::OpenedProject, std::string("brain"));
    {
        SB::FileHandle file(new SB::MemoryFileAppenable(), "dynamic");
        state.Dynamic().Write(file);
        out.Seed(target, "dynamic_state", Record(1).Append(file).Get());
    }
    for (int32_t version : {27, 12, 1}) {
        // The version must be set before writing. Each turn opens a fresh file, so a seed holds
        // one state only.
        state.Set(StateSync::GlobalBlock::BlockVersion, version);
        SB::FileHandle file(new SB::MemoryFileAppenable(), "stored");
        state.WriteVersioned(file);
        out.Seed(target, "stored_version_" + std::to_string(version), Record(2).Append(file).Get());
    }
}

} // namespace FuzzSeeds
