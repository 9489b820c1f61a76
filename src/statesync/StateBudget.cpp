/*
 * Judges an incoming record against byte limits before it is applied, using only its size and the
 * lengths it states. The constructor fixes the limits; Check then picks a growth estimate by the
 * row's kind and compares it with what the state already holds. Growth of shared values
 * accumulates in the caller's Pending, while per-user entries are measured against the state each
 * time and leave Pending untouched.
 */
#include "statesync/StateBudget.h"

#include <algorithm>
#include <cstring>

namespace StateSync {

namespace {

using D = DynamicState;

// The per-user vectors of strings, and every per-user vector.
constexpr int kUserStringSlots[] = {D::FirstToolNames, D::SecondToolNames, D::UserGeometry,
                                    D::UserNames,      D::UserAffiliations, D::UserAvatarURLs};
constexpr int kPerUserSlots[] = {D::FirstToolNames,   D::SecondToolNames, D::UserGeometry, D::UserNames,
                                 D::UserAffiliations, D::UserAvatarURLs,  D::DrawingPoints};
// What the per-user vectors hold beside the users' entries: their counts
// and the 32 drawing nodes.
constexpr uint64_t kPerUserFixedBytes = 4 * std::size(kUserStringSlots) + 4 + 50 * D::kUserCount;

int32_t LoadI32(const char* data)
{
    int32_t value = 0;
    std::memcpy(&value, data, sizeof value);
    return value;
}

// The bytes (length and text) entry [user] takes in a stored vector of
// strings; 0 when the vector has no such entry or is damaged.
uint64_t EntryBytes(std::string_view vector, uint32_t user)
{
    if (vector.size() < 4 || LoadI32(vector.data()) <= static_cast<int32_t>(user))
        return 0;
    size_t at = 4;
    for (uint32_t i = 0;; ++i) {
        if (vector.size() - at < 4)
            return 0;
        const int32_t length = LoadI32(vector.data() + at);
        if (length < 0 || static_cast<uint64_t>(length) > vector.size() - at - 4)
            return 0;
        if (i == user)
            return 4 + static_cast<uint64_t>(length);
        at += 4 + static_cast<size_t>(length);
    }
}

} // namespace

StateBudget::StateBudget(Limits limits) : m_limits(limits)
{
    if (m_limits.recordBytes == 0)
        m_limits.recordBytes = kDefaults.recordBytes;
    if (m_limits.stateBytes == 0)
        m_limits.stateBytes = kDefaults.stateBytes;
    if (m_limits.userEntryBytes == 0)
        m_limits.userEntryBytes = kDefaults.userEntryBytes;
    // Must follow the defaults above: a stateBytes still at 0 would cap the user bound at 0.
    m_limits.userEntryBytes = std::min(m_limits.userEntryBytes, m_limits.stateBytes / 64);
    const uint64_t users = D::kUserCount * m_limits.userEntryBytes + kPerUserFixedBytes;
    // With the defaults, users is 32 * 65536 + 1628 = 2098780, leaving 2095524 for shared values.
    // The comparison keeps a small state bound from wrapping the unsigned subtraction; the shared
    // limit is then 0 and any shared growth is refused.
    m_sharedLimit = m_limits.stateBytes > users ? m_limits.stateBytes - users : 0;
}

uint64_t StateBudget::UserEntryBytes(const DynamicState& state, uint32_t user)
{
    uint64_t bytes = 0;
    for (const int slot : kUserStringSlots)
        bytes += EntryBytes(state.SlotBytes(slot), user);
    return bytes;
}

uint64_t StateBudget::SharedBytes(const DynamicState& state)
{
    uint64_t perUser = 0;
    // SlotSize and ValueBytes both count waiting appends, so the difference is consistent without
    // settling them.
    for (const int slot : kPerUserSlots)
        perUser += state.SlotSize(slot);
    const uint64_t all = state.ValueBytes();
    return all > perUser ? all - perUser : 0;
}

StateBudget::Verdict StateBudget::Check(const DynamicState& state, const ProcessorRow& row, std::string_view record,
                                        Pending& pending) const
{
    if (record.size() > m_limits.recordBytes)
        return Verdict::RecordTooLarge;
    const size_t payload = record.size() >= 4 ? record.size() - 4 : 0;
    int64_t growth = 0;
    switch (row.kind) {
    case ProcessorKind::WholeValue:
        // Signed, because a replacement may be smaller: 40 bytes over a stored 100 gives -60.
        growth = static_cast<int64_t>(payload) - static_cast<int64_t>(state.SlotSize(row.slots[0]));
        break;
    case ProcessorKind::Appender:
        growth = static_cast<int64_t>(payload);
        break;
    case ProcessorKind::MeshTransforms:
        // At most a new entry: the key and its matrix.
        growth = static_cast<int64_t>(payload);
        break;
    case ProcessorKind::UserEntry: {
        // The user slot, then one string per slot of the row.
        if (payload < 4)
            return Verdict::Fits;
        uint32_t user = 0;
        std::memcpy(&user, record.data() + 4, sizeof user);
        if (user >= D::kUserCount)
            return Verdict::Fits;
        int64_t userGrowth = 0;
        size_t at = 8;
        for (int i = 0; i < row.slotCount && record.size() - at >= 4; ++i) {
            const int32_t length = LoadI32(record.data() + at);
            const int64_t entry = 4 + static_cast<int64_t>(std::max(length, 0));
            // A missing or damaged old entry counts as 0, so the new one is charged in full.
            userGrowth += entry - static_cast<int64_t>(EntryBytes(state.SlotBytes(row.slots[i]), user));
            at += static_cast<size_t>(entry);
            // Stops before the loop condition subtracts at from a smaller size, which would wrap.
            if (at > record.size())
                break;
        }
        // Testing for growth first lets a user already above the bound still shorten an entry.
        if (userGrowth > 0 &&
            UserEntryBytes(state, user) + static_cast<uint64_t>(userGrowth) > m_limits.userEntryBytes)
            return Verdict::UserEntriesFull;
        return Verdict::Fits;
    }
    default:
        return Verdict::Fits;
    }
    if (growth > 0) {
        if (pending.sharedBytes < 0)
            pending.sharedBytes = static_cast<int64_t>(SharedBytes(state));
        if (pending.sharedBytes + pending.growth + growth > static_cast<int64_t>(m_sharedLimit))
            return Verdict::StateFull;
    }
    // Negative growth is added too, so a shrinking record makes room for later ones in the same
    // batch.
    pending.growth += growth;
    return Verdict::Fits;
}

} // namespace StateSync
