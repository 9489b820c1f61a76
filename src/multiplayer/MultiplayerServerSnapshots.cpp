// MultiplayerServer: the second half of every tick: the turn of a spinning
// project, one snapshot per client (full, or two patches against the last
// snapshot that client confirmed), the voice relays, the supplemental image
// over TCP, the history of snapshots and the per-tick event slots.
#include "multiplayer/MultiplayerServer.h"
#include "multiplayer/bdelta.h"

#include "network/TCPMessageReassembler.h"
#include "network/TCPPacketManager.h"
#include "network/UDPPacketManager.h"

#include "statesync/DynamicState.h"
#include "statesync/GlobalBlock.h"

#include "foundation/Log.h"
#include "foundation/MemoryFile.h"
#include "foundation/TaskManager.h"

#include <glm/gtc/matrix_transform.hpp>
#include <glm/mat4x4.hpp>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace {
namespace ServerSend {

namespace G = StateSync::GlobalBlock;
namespace A = StateSync::AudioBlock;
using D = StateSync::DynamicState;

// Slot and snapshot id, or state id and slot: what every fragment repeats.
constexpr size_t kMessagePrefix = 8;

void AppendU32(std::string& bytes, uint32_t value)
{
    bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// The patch that turns `from` into `to`: the delta coder's whole-buffer
// search, whose patches every peer can check against the coder's
// description. False only when memory ran out.
bool MakePatch(const std::string& from, const char* to, size_t toSize, std::string& patch)
{
    void* made = nullptr;
    size_t size = 0;
    if (bdelta_make_patch(from.data(), from.size(), to, toSize, &made, &size) != BDELTA_OK)
        return false;
    patch.assign(static_cast<const char*>(made), size);
    std::free(made);
    return true;
}

std::string Serialised(const StateSync::DynamicState& dynamic)
{
    SB::FileHandle file(new SB::MemoryFileAppenable(), SB::Path());
    dynamic.Write(file);
    return std::string(file.GetPointerConst(), file.GetSize());
}

} // namespace ServerSend
} // namespace

using namespace ServerSend;

// One client of this tick and the snapshot it was sent.
struct MultiplayerServer::TickClient {
    uint64_t key = 0;
    ClientRecord* record = nullptr;
    SentSnapshot sent;
};

struct MultiplayerServer::TickShared {
    // The patches from one base to this tick's state, made once for every
    // client that confirmed that base.
    struct Patches {
        bool made = false;
        std::string global;
        std::string dynamic;
    };
    std::string global;
    std::string dynamic;
    // The slots whose voice records are relayed (0, a narration's, and every
    // client's), and the relay message of each: every client gets the same
    // bytes under its own header.
    std::vector<uint8_t> relaySlots;
    std::array<std::string, kSlotCount> relays;
    std::vector<TickClient> clients;
    // The order the workers take the clients in: one client of each base
    // first, so that the patches of different bases are made at once.
    std::vector<size_t> order;
    std::atomic<size_t> next{0};
    std::mutex patchMutex;
    std::map<uint32_t, std::shared_future<Patches>> patches;
    std::mutex finishedMutex;
    std::condition_variable finishedCondition;
    size_t finished = 0;
    std::atomic<int64_t> patchNanos{0};
};

void MultiplayerServer::SendWorldState(TickClient& client, TickShared& shared, SendScratch& scratch)
{
    ClientRecord& record = *client.record;
    const uint32_t counter = static_cast<uint32_t>(m_world.Counter());
    const uint32_t acknowledged = record.acknowledgedSnapshot;

    // 1. The form: patches against the confirmed snapshot when the history
    // still holds it by its id, else the whole state.
    const TickShared::Patches* patches = nullptr;
    uint32_t baseId = 0;
    if (acknowledged != 0 && counter - acknowledged < kMaxBaseDistance) {
        const HistoryEntry* base = nullptr;
        for (auto it = m_history.rbegin(); it != m_history.rend() && !base; ++it)
            if (it->id == acknowledged)
                base = &*it;
        const size_t baseSize = base ? base->dynamic->size() : 0;
        const size_t currentSize = shared.dynamic.size();
        const size_t jump = baseSize > currentSize ? baseSize - currentSize : currentSize - baseSize;
        if (base && jump <= kMaxDynamicSizeJump) {
            std::promise<TickShared::Patches> promise;
            std::shared_future<TickShared::Patches> future;
            bool make = false;
            {
                std::lock_guard<std::mutex> lock(shared.patchMutex);
                auto it = shared.patches.find(acknowledged);
                if (it == shared.patches.end()) {
                    it = shared.patches.emplace(acknowledged, promise.get_future().share()).first;
                    make = true;
                }
                future = it->second;
            }
            if (make) {
                const auto started = std::chrono::steady_clock::now();
                TickShared::Patches made;
                made.made = MakePatch(base->global, shared.global.data(), shared.global.size(), made.global) &&
                            MakePatch(*base->dynamic, shared.dynamic.data(), shared.dynamic.size(), made.dynamic);
                shared.patchNanos += std::chrono::duration_cast<std::chrono::nanoseconds>(
                                         std::chrono::steady_clock::now() - started)
                                         .count();
                promise.set_value(std::move(made));
            }
            patches = &future.get();
            if (patches->made)
                baseId = acknowledged;
        }
    }
    const std::string& p1 = baseId != 0 ? patches->global : shared.global;
    const std::string& p2 = baseId != 0 ? patches->dynamic : shared.dynamic;

    std::string& message = scratch.message;
    message.clear();
    AppendU32(message, record.slot);
    AppendU32(message, counter);
    AppendU32(message, baseId);
    AppendU32(message, static_cast<uint32_t>(p1.size()));
    message += p1;
    AppendU32(message, static_cast<uint32_t>(p2.size()));
    message += p2;

    // 2. The snapshot: every fragment its own sequence.
    std::vector<Network::Packet>& packets = scratch.packets;
    packets.clear();
    UDPPacketHeader header = HeaderFor(record, PacketType::WorldSnapshot);
    BuildFragmentPackets(scratch.pool, header, message, kMessagePrefix, true, packets);
    record.nextSequence += static_cast<uint32_t>(packets.size());
    size_t bytes = 0;
    for (const Network::Packet& packet : packets)
        bytes += packet.GetSize();
    m_snapshotBytes += bytes;
    // The full form: 24 bytes of prefix and lengths, a header a datagram.
    const size_t full = 24 + shared.global.size() + shared.dynamic.size();
    m_fullFormBytes += full + kPacketPrefixBytes * ((full + kMaxPayloadBytes - 1) / kMaxPayloadBytes);
    (baseId != 0 ? m_deltaSnapshots : m_fullSnapshots) += 1;
    client.sent = SentSnapshot{client.key, record.nextSequence - 1, counter};

    // 3. The voice relay: every user's record, slot 0 (a narration's) too,
    // every tick, so that a relay lost on the way is sent again in the next;
    // all fragments of one relay carry the client's next sequence.
    header.type = static_cast<uint8_t>(PacketType::StateUpdate);
    header.sequence = record.nextSequence;
    const size_t snapshotPackets = packets.size();
    for (const uint8_t slot : shared.relaySlots)
        BuildFragmentPackets(scratch.pool, header, shared.relays[slot], kMessagePrefix, false, packets);
    size_t relayBytes = 0;
    for (size_t i = snapshotPackets; i < packets.size(); ++i)
        relayBytes += packets[i].GetSize();
    m_relayBytes += relayBytes;

    // 4. Out, in one go: the send thread takes the shared buffers as they are.
    if (!m_stopped.load() && m_udp) {
        for (Network::Packet& packet : packets)
            packet.SetAddress(static_cast<uint16_t>(client.key >> 32), static_cast<uint32_t>(client.key));
        m_udp->PushPackets(packets);
    }
    packets.clear();
    {
        std::lock_guard<std::mutex> lock(shared.finishedMutex);
        ++shared.finished;
    }
    shared.finishedCondition.notify_all();
}

void MultiplayerServer::PrepareRelays(TickShared& shared) const
{
    shared.relaySlots.push_back(0);
    for (const auto& [key, record] : m_clients)
        shared.relaySlots.push_back(record.slot);
    const char* audio = m_world.AudioBlock();
    for (const uint8_t slot : shared.relaySlots) {
        if (!shared.relays[slot].empty())
            continue;
        const char* entry = audio + static_cast<size_t>(slot) * A::kRecordSize;
        std::string& relay = shared.relays[slot];
        relay.reserve(20 + A::kSampleBytes);
        AppendU32(relay, kVoiceRecordStateId);
        AppendU32(relay, slot);
        relay.append(entry + A::kTimestampOffset, sizeof(double));
        AppendU32(relay, static_cast<uint32_t>(A::kSampleBytes));
        relay.append(entry, A::kSampleBytes);
    }
}

void MultiplayerServer::SendSupplementalImage(uint32_t maskAtStart)
{
    const std::string name = m_world.SupplementalImageName();
    const SB::FileHandle& image = m_world.SupplementalImage();
    const bool changed = name != m_lastImageName;
    const bool joined = m_clientSlots != maskAtStart && m_clientSlots != 0;
    if ((changed || joined) && image.Valid()) {
        // One copy of the message, which the chunks of every slot share.
        const size_t imageSize = image.GetSize();
        const uint64_t dataSize = name.size() + imageSize + 24;
        const std::shared_ptr<uint8_t[]> bytes(new uint8_t[dataSize]);
        std::string head;
        head.append(reinterpret_cast<const char*>(&dataSize), sizeof dataSize);
        AppendU32(head, kSupplementalImageStateId);
        AppendU32(head, static_cast<uint32_t>(name.size()));
        head += name;
        const uint64_t embedded = imageSize;
        head.append(reinterpret_cast<const char*>(&embedded), sizeof embedded);
        std::memcpy(bytes.get(), head.data(), head.size());
        if (const char* pixels = image.GetPointerConst()) {
            std::memcpy(bytes.get() + head.size(), pixels, imageSize);
        } else {
            image.Seek(0);
            image.Read(reinterpret_cast<char*>(bytes.get()) + head.size(), imageSize);
        }
        // Only the slots that joined, unless the image is new to everyone.
        const uint32_t targets = changed ? m_clientSlots : (m_clientSlots & ~maskAtStart);
        std::vector<Network::Packet> chunks;
        for (const auto& [key, record] : m_clients) {
            if ((targets & (1u << record.slot)) == 0)
                continue;
            const auto& tcp = m_tcp[record.slot];
            if (!tcp)
                continue;
            // Only the newest image counts: one still waiting for this slot
            // (not begun) gives way to it.
            if (const size_t replaced = tcp->DropWaitingMessages(); replaced > 0) {
                m_imagesReplaced += replaced;
                Print(LOG_INFO, "S: Slot %u: %zu supplemental image(s) still queued give way to \"%s\"",
                      static_cast<unsigned>(record.slot), replaced, name.c_str());
            }
            chunks.clear();
            for (uint64_t offset = 0; offset < dataSize; offset += kTCPChunkBytes) {
                const size_t length = static_cast<size_t>(std::min<uint64_t>(kTCPChunkBytes, dataSize - offset));
                chunks.emplace_back(std::shared_ptr<const uint8_t[]>(bytes, bytes.get() + offset),
                                    static_cast<uint16_t>(length));
            }
            if (!tcp->PushPackets(chunks)) {
                ++m_imagesDropped;
                Print(LOG_WARNING,
                      "S: Slot %u: supplemental image \"%s\" (%llu bytes) not sent: the slot's side channel holds "
                      "%zu bytes of its bound of %zu",
                      static_cast<unsigned>(record.slot), name.c_str(), static_cast<unsigned long long>(dataSize),
                      tcp->GetQueuedSendBytes(), tcp->GetSendQueueLimit());
            }
        }
    }
    m_lastImageName = name;
}

void MultiplayerServer::TrimSentSnapshots()
{
    // At most kHistory unconfirmed snapshots per client, the newest kept.
    std::map<uint64_t, size_t> kept;
    std::deque<SentSnapshot> trimmed;
    for (auto it = m_sentSnapshots.rbegin(); it != m_sentSnapshots.rend(); ++it)
        if (++kept[it->clientKey] <= kHistory)
            trimmed.push_front(*it);
    m_sentSnapshots.swap(trimmed);
}

void MultiplayerServer::FinishTick(double seconds, uint32_t maskAtStart,
                                   std::chrono::steady_clock::time_point started)
{
    // 6. A spinning project turns about z through its origin.
    if (m_world.Get<uint8_t>(G::SpinData) != 0) {
        const glm::mat4 p = m_world.Get<glm::mat4>(G::ProjectTransformation);
        const glm::vec3 t(p[3][0], p[3][1], p[3][2]);
        glm::mat4 p0 = p;
        p0[3] = glm::vec4(0.0f, 0.0f, 0.0f, p[3][3]);
        const glm::mat4 r = glm::rotate(glm::mat4(1.0f), static_cast<float>(-0.5 * seconds), glm::vec3(0, 0, 1));
        const glm::mat4 translation = glm::translate(glm::mat4(1.0f), t);
        m_world.Set<glm::mat4>(G::ProjectTransformation, translation * r * p0);
    }

    // 7. The snapshot of this tick, to every client on the server's pool.
    const uint32_t counter = static_cast<uint32_t>(m_world.Counter());
    m_world.Set<uint32_t>(G::SnapshotId, counter);
    m_world.Set<uint32_t>(G::ClientCount, static_cast<uint32_t>(m_clients.size()));
    // The tick thread works through the clients itself; the server's pool
    // helps with large states (kStateBytesPerHelper) and with the patches
    // of different bases, each a search of its own. A helper that starts
    // after the last client was taken finds nothing to do (it holds the
    // shared data alive).
    const auto shared = std::make_shared<TickShared>();
    shared->global.assign(m_world.GlobalBlock(), G::kSize);
    shared->dynamic = Serialised(m_world.Dynamic());
    // A client that has confirmed nothing yet (its address may be forged)
    // gets no snapshot and no relay: heartbeats until it answers.
    for (auto& [key, record] : m_clients)
        if (record.answered)
            shared->clients.push_back(TickClient{key, &record, SentSnapshot{}});
    PrepareRelays(*shared);
    const size_t submitted = shared->clients.size();
    std::vector<uint32_t> bases;
    for (size_t i = 0; i < submitted; ++i) {
        const uint32_t base = shared->clients[i].record->acknowledgedSnapshot;
        const bool patched = base != 0 && counter - base < kMaxBaseDistance;
        if (patched && std::find(bases.begin(), bases.end(), base) == bases.end()) {
            bases.push_back(base);
            shared->order.push_back(i);
        }
    }
    for (size_t i = 0; i < submitted; ++i)
        if (std::find(shared->order.begin(), shared->order.begin() + static_cast<std::ptrdiff_t>(bases.size()), i) ==
            shared->order.begin() + static_cast<std::ptrdiff_t>(bases.size()))
            shared->order.push_back(i);
    // Each worker has its own scratch (0 is the tick thread's): a helper
    // takes clients only while the tick waits for them, so no scratch is
    // used by two at once.
    const auto work = [this](TickShared& tick, size_t worker) {
        for (size_t i = tick.next++; i < tick.order.size(); i = tick.next++)
            SendWorldState(tick.clients[tick.order[i]], tick, *m_sendScratch[worker]);
    };
    if (submitted > 0) {
        const size_t stateBytes = (shared->global.size() + shared->dynamic.size()) * submitted;
        const size_t wanted = std::max(stateBytes / m_stateBytesPerHelper, bases.size() > 1 ? bases.size() - 1 : 0);
        const size_t helpers = std::min({submitted - 1, m_poolWorkers, wanted});
        while (m_sendScratch.size() < helpers + 1)
            m_sendScratch.push_back(std::make_unique<SendScratch>());
        for (size_t helper = 0; helper < helpers; ++helper)
            m_pool->AddTask([shared, work, helper](std::function<void()>&) { work(*shared, helper + 1); });
        work(*shared, 0);
        std::unique_lock<std::mutex> lock(shared->finishedMutex);
        shared->finishedCondition.wait(lock, [&shared, submitted] { return shared->finished >= submitted; });
    }
    for (const TickClient& client : shared->clients)
        m_sentSnapshots.push_back(client.sent);

    // 8. The supplemental image, to everyone when it changed, else to
    // those who joined.
    SendSupplementalImage(maskAtStart);

    // 9. Departed slots lose what was queued for them.
    const uint32_t departed = maskAtStart & ~m_clientSlots;
    for (int slot = 0; slot < kSlotCount; ++slot)
        if ((departed & (1u << slot)) && m_tcp[static_cast<size_t>(slot)])
            m_tcp[static_cast<size_t>(slot)]->ClearSendQueue();
    if (maskAtStart != 0 && m_clientSlots == 0)
        ResetSessionState();

    // 10. The history.
    m_world.SetCounter(counter + 1u);
    // A state the tick left as it was shares the last entry's copy, so a
    // large state that stands still is held once, not once per entry.
    std::shared_ptr<const std::string> dynamic;
    if (!m_history.empty() && *m_history.back().dynamic == shared->dynamic)
        dynamic = m_history.back().dynamic;
    else
        dynamic = std::make_shared<const std::string>(std::move(shared->dynamic));
    m_history.push_back(HistoryEntry{counter, std::move(shared->global), std::move(dynamic)});
    while (m_history.size() > kHistory)
        m_history.pop_front();
    TrimSentSnapshots();

    const auto ended = std::chrono::steady_clock::now();
    TickTiming timing;
    timing.tickMicros = std::chrono::duration<double, std::micro>(ended - started).count();
    timing.patchMicros = static_cast<double>(shared->patchNanos.load()) / 1000.0;
    {
        std::lock_guard<std::mutex> lock(m_timingMutex);
        m_lastTiming = timing;
    }
    ++m_tickCount;
    if (m_tickObserver)
        m_tickObserver(timing);

    // 11. Strokes and drawing commands live for one snapshot.
    static const D defaults;
    for (int slot : {D::WhiteboardStrokes, D::MaskStrokes, D::DrawingPoints})
        m_world.Dynamic().SetSlotBytes(slot, defaults.SlotBytes(slot));
}
