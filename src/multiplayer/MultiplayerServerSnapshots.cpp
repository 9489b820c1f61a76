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

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bitset>
#include <cstdlib>
#include <cstring>
#include <ctime>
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

// A voice relay message (u32 400, u32 slot, f64 time stamp, u32 count, the
// samples) is cut as BuildFragmentPackets cuts a message: the first
// fragment's body from the message's start, each further one the 8-byte
// prefix and the next stretch. Every relay has the same length, so every
// one is cut alike: kRelayCuts, made once.
constexpr size_t kRelayHeadBytes = 20;
constexpr size_t kRelayMessageBytes = kRelayHeadBytes + A::kSampleBytes;
constexpr size_t kRelayStride = kMaxPayloadBytes - kMessagePrefix;
constexpr size_t kRelayFirst = std::min(kMaxPayloadBytes, kRelayMessageBytes);
constexpr size_t kRelayFragmentCount = 1 + (kRelayMessageBytes - kRelayFirst + kRelayStride - 1) / kRelayStride;
constexpr size_t kRelayBodyBytes = kRelayMessageBytes + (kRelayFragmentCount - 1) * kMessagePrefix;
static_assert(kRelayFragmentCount * kPacketPrefixBytes <= kMaxDatagramBytes, "a relay's headers fit one pooled buffer");

// One fragment of a relay: where its body starts in the relay's bodies, its
// length, and where the stretch it carries starts in the message.
struct RelayCut {
    size_t offset = 0;
    uint16_t length = 0;
    size_t from = 0;
};

constexpr std::array<RelayCut, kRelayFragmentCount> MakeRelayCuts()
{
    std::array<RelayCut, kRelayFragmentCount> cuts{};
    size_t position = 0;
    size_t offset = 0;
    for (size_t index = 0; index < kRelayFragmentCount; ++index) {
        const size_t prefix = index == 0 ? 0 : kMessagePrefix;
        const size_t take = std::min(kMaxPayloadBytes - prefix, kRelayMessageBytes - position);
        cuts[index] = RelayCut{offset, static_cast<uint16_t>(prefix + take), position};
        offset += prefix + take;
        position += take;
    }
    return cuts;
}

constexpr std::array<RelayCut, kRelayFragmentCount> kRelayCuts = MakeRelayCuts();
static_assert(kRelayCuts.back().offset + kRelayCuts.back().length == kRelayBodyBytes, "the cuts fill a relay's bodies");

// What a client's relay datagrams hold: its headers and the tick's shared
// bodies, under one count.
struct RelayHold {
    std::shared_ptr<uint8_t[]> heads;
    std::shared_ptr<uint8_t[]> bodies;
};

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
// The patches from one base to this tick's state, made once for every
// client that confirmed that base: the global block's and the dynamic
// state's, each a job of its own, so that two workers make them at once.
// A part is made by the worker that takes it first. A client whose part a
// helper is still making is put off until the tick thread has sent the
// clients it can; if the part is not done by then, the tick thread waits
// for it as long as such a part takes and then makes it too (the same
// bytes), and whichever is first is kept, so that a helper taken off its
// core does not hold the tick up.
struct MultiplayerServer::BasePatches {
    struct Part {
        std::string bytes;
        // Whether the coder could make it (memory); meaningful once done.
        bool made = false;
        bool done = false;
        // A worker is making it, since `takenAt`.
        bool taken = false;
        std::chrono::steady_clock::time_point takenAt;
    };
    const HistoryEntry* base = nullptr;
    Part parts[2];
    std::mutex mutex;
    // Told when a part is done.
    std::condition_variable doneCondition;
};

// One client of this tick, the patches it gets (null: the full form) and
// the snapshot it was sent.
struct MultiplayerServer::TickClient {
    uint64_t key = 0;
    ClientRecord* record = nullptr;
    BasePatches* patches = nullptr;
    SentSnapshot sent;
};

struct MultiplayerServer::TickShared {
    std::string global;
    std::string dynamic;
    // The slots whose voice records are relayed (0, a narration's, and every
    // client's), and the relay message of each cut into its fragments'
    // bodies (what follows magic and header), kRelayBodyBytes a slot, at
    // the slot's place (kRelayCuts): every client gets the same bytes under
    // its own headers, so each datagram is sent as the client's header and
    // the shared body, neither copied.
    std::vector<uint8_t> relaySlots;
    std::shared_ptr<uint8_t[]> relayBodies;
    size_t relayBytes = 0;
    std::vector<TickClient> clients;
    // Per base id; filled before the workers start, then only read.
    std::map<uint32_t, BasePatches> patches;
    // The jobs the workers take in order: every patch part first (the base
    // and whether it is the dynamic state's), then every client; helpers
    // take clients only when the state is large (clientHelpers).
    std::vector<std::pair<BasePatches*, bool>> patchJobs;
    bool clientHelpers = false;
    std::atomic<size_t> next{0};
    std::mutex finishedMutex;
    std::condition_variable finishedCondition;
    size_t finished = 0;
    std::atomic<int64_t> patchNanos{0};
    // The delta coder's part on the tick thread alone, its time handing
    // datagrams to the send queue, the clients it put off and the patch
    // parts it made; the parts all workers made; when the helpers' jobs were
    // posted and how long the first helper took to start (the timing's).
    int64_t tickPatchNanos = 0;
    int64_t tickPushNanos = 0;
    size_t tickPutOff = 0;
    size_t tickPatchParts = 0;
    std::atomic<size_t> patchParts{0};
    std::chrono::steady_clock::time_point posted;
    std::atomic<int64_t> helperStartNanos{-1};
    // The longest a part of each kind (the global block's, the dynamic
    // state's) has taken a worker this tick; 0 before the first is done.
    std::atomic<int64_t> partNanos[2] = {};
};

bool MultiplayerServer::SendWorldState(TickClient& client, TickShared& shared, SendScratch& scratch, bool mayPutOff)
{
    ClientRecord& record = *client.record;
    const uint32_t counter = static_cast<uint32_t>(m_world.Counter());
    const uint32_t acknowledged = record.acknowledgedSnapshot;

    // 1. The form: the patches against the confirmed snapshot when the
    // history still holds it (chosen with the jobs), made here when no
    // worker has taken them yet (or, when the client cannot be put off,
    // finished them).
    BasePatches* patches = client.patches;
    uint32_t baseId = 0;
    if (patches) {
        bool made = true;
        for (int part = 0; part < 2; ++part) {
            bool done = false;
            bool taken = false;
            {
                std::lock_guard<std::mutex> lock(patches->mutex);
                done = patches->parts[part].done;
                taken = patches->parts[part].taken;
            }
            if (!done && taken && mayPutOff)
                return false;
            // A helper still making it, on a core of its own, is done
            // sooner than a second making: it is waited for until it has
            // had half as long again as the longest part of its kind so
            // far, and made again only past that (a helper taken off its
            // core).
            if (!done && taken) {
                const int64_t longest = shared.partNanos[part].load();
                std::unique_lock<std::mutex> lock(patches->mutex);
                const auto until = patches->parts[part].takenAt + std::chrono::nanoseconds(longest + longest / 2);
                done = patches->doneCondition.wait_until(lock, until, [patches, part] {
                    return patches->parts[part].done;
                });
            }
            if (!done)
                MakePatchPart(*patches, part == 1, shared, &scratch == m_sendScratch[0].get(), true);
            std::lock_guard<std::mutex> lock(patches->mutex);
            made = made && patches->parts[part].made;
        }
        if (made)
            baseId = acknowledged;
    }
    // Settled once done: read without the lock.
    const std::string& p1 = baseId != 0 ? patches->parts[0].bytes : shared.global;
    const std::string& p2 = baseId != 0 ? patches->parts[1].bytes : shared.dynamic;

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
    const size_t snapshotPackets = packets.size();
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
    // all fragments of one relay carry the client's next sequence. The
    // client's headers (one per groupID) are written once, in one buffer;
    // each datagram is one of them and a shared body.
    header.type = static_cast<uint8_t>(PacketType::StateUpdate);
    header.sequence = record.nextSequence;
    header.time = static_cast<uint64_t>(std::time(nullptr));
    header.groupSize = static_cast<uint16_t>(kRelayFragmentCount);
    std::shared_ptr<uint8_t[]> heads = scratch.pool.Acquire();
    const uint8_t* headBytes = heads.get();
    for (uint16_t index = 0; index < kRelayFragmentCount; ++index) {
        header.groupID = index;
        WriteDatagramPrefix(reinterpret_cast<char*>(heads.get()) + index * kPacketPrefixBytes, header);
    }
    // The client's datagrams hold its headers and the shared bodies through
    // an owner of their own, one count a datagram: the send thread lets go
    // of one client's datagrams while this thread makes the next client's,
    // and one count for all clients would pass between the two cores at
    // every datagram.
    const uint8_t* bodies = shared.relayBodies.get();
    const std::shared_ptr<const void> hold = std::make_shared<const RelayHold>(RelayHold{std::move(heads), shared.relayBodies});
    const uint16_t port = static_cast<uint16_t>(client.key >> 32);
    const uint32_t address = static_cast<uint32_t>(client.key);
    for (const uint8_t slot : shared.relaySlots) {
        const uint8_t* body = bodies + static_cast<size_t>(slot) * kRelayBodyBytes;
        for (size_t index = 0; index < kRelayFragmentCount; ++index)
            packets
                .emplace_back(hold, headBytes + index * kPacketPrefixBytes, static_cast<uint16_t>(kPacketPrefixBytes),
                              body + kRelayCuts[index].offset, kRelayCuts[index].length)
                .SetAddress(port, address);
    }
    m_relayBytes += shared.relayBytes;

    // 4. Out, in one go: the send thread takes the shared buffers as they
    // are, once the tick is over (the tick's pushes are a burst: Tick).
    if (!m_stopped.load() && m_udp) {
        for (size_t i = 0; i < snapshotPackets; ++i)
            packets[i].SetAddress(port, address);
        const auto pushing = std::chrono::steady_clock::now();
        m_udp->PushPackets(packets);
        if (&scratch == m_sendScratch[0].get())
            shared.tickPushNanos +=
                std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - pushing)
                    .count();
    }
    packets.clear();
    {
        std::lock_guard<std::mutex> lock(shared.finishedMutex);
        ++shared.finished;
    }
    shared.finishedCondition.notify_all();
    return true;
}

void MultiplayerServer::MakePatchPart(BasePatches& patches, bool dynamicPart, TickShared& shared, bool tickThread,
                                      bool again)
{
    {
        std::lock_guard<std::mutex> lock(patches.mutex);
        BasePatches::Part& part = patches.parts[dynamicPart ? 1 : 0];
        if (part.done || (part.taken && !again))
            return;
        ++(part.taken ? m_patchPartsRemade : m_patchParts);
        if (!part.taken)
            part.takenAt = std::chrono::steady_clock::now();
        part.taken = true;
    }
    const auto started = std::chrono::steady_clock::now();
    std::string bytes;
    const bool made = dynamicPart
                          ? MakePatch(*patches.base->dynamic, shared.dynamic.data(), shared.dynamic.size(), bytes)
                          : MakePatch(patches.base->global, shared.global.data(), shared.global.size(), bytes);
    const int64_t nanos =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started).count();
    shared.patchNanos += nanos;
    ++shared.patchParts;
    if (tickThread) {
        shared.tickPatchNanos += nanos;
        ++shared.tickPatchParts;
    }
    std::atomic<int64_t>& longest = shared.partNanos[dynamicPart ? 1 : 0];
    for (int64_t seen = longest.load(); nanos > seen && !longest.compare_exchange_weak(seen, nanos);) {
    }
    {
        std::lock_guard<std::mutex> lock(patches.mutex);
        BasePatches::Part& part = patches.parts[dynamicPart ? 1 : 0];
        if (part.done)
            return;
        part.bytes = std::move(bytes);
        part.made = made;
        part.done = true;
    }
    patches.doneCondition.notify_all();
}

void MultiplayerServer::KeepHelpersOffCore(int core)
{
    if (core < 0 || core == m_helpersOffCore || !m_pool)
        return;
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (sched_getaffinity(0, sizeof cores, &cores) != 0 || !CPU_ISSET(core, &cores) || CPU_COUNT(&cores) < 2)
        return;
    CPU_CLR(core, &cores);
    for (const uint32_t thread : m_pool->GetThreadIds())
        sched_setaffinity(static_cast<pid_t>(thread), sizeof cores, &cores);
    m_helpersOffCore = core;
}

void MultiplayerServer::PrepareRelays(TickShared& shared)
{
    shared.relaySlots.reserve(m_clients.size() + 1);
    shared.relaySlots.push_back(0);
    for (const auto& [key, record] : m_clients)
        shared.relaySlots.push_back(record.slot);
    if (m_relayBodies && m_relayBodies.use_count() == 1) {
        // The last holder let go on its thread: what it read of the bytes
        // comes before what this thread writes.
        std::atomic_thread_fence(std::memory_order_acquire);
    } else {
        m_relayBodies.reset(new uint8_t[kRelayBodyBytes * kSlotCount]);
    }
    shared.relayBodies = m_relayBodies;
    const char* audio = m_world.AudioBlock();
    std::bitset<kSlotCount> made;
    for (const uint8_t slot : shared.relaySlots) {
        shared.relayBytes += kRelayFragmentCount * kPacketPrefixBytes + kRelayBodyBytes;
        if (made.test(slot))
            continue;
        made.set(slot);
        // The message's head; its samples are copied from the audio block
        // straight into the fragments' bodies.
        const char* entry = audio + static_cast<size_t>(slot) * A::kRecordSize;
        char head[kRelayHeadBytes];
        const uint32_t id = kVoiceRecordStateId;
        const uint32_t slotId = slot;
        const uint32_t count = static_cast<uint32_t>(A::kSampleBytes);
        std::memcpy(head, &id, 4);
        std::memcpy(head + 4, &slotId, 4);
        std::memcpy(head + 8, entry + A::kTimestampOffset, sizeof(double));
        std::memcpy(head + 16, &count, 4);
        uint8_t* body = shared.relayBodies.get() + static_cast<size_t>(slot) * kRelayBodyBytes;
        for (const RelayCut& cut : kRelayCuts) {
            uint8_t* to = body + cut.offset;
            const size_t prefix = cut.from == 0 ? 0 : kMessagePrefix;
            std::memcpy(to, head, prefix);
            // The stretch [from, from + take) of the message: what lies in
            // the head, then the samples.
            size_t from = cut.from;
            size_t take = cut.length - prefix;
            to += prefix;
            if (from < kRelayHeadBytes) {
                const size_t inHead = std::min(take, kRelayHeadBytes - from);
                std::memcpy(to, head + from, inHead);
                to += inHead;
                from += inHead;
                take -= inHead;
            }
            std::memcpy(to, entry + (from - kRelayHeadBytes), take);
        }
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
    for (auto& [key, sent] : m_sentSnapshots)
        while (sent.size() > kHistory)
            sent.pop_front();
}

void MultiplayerServer::FinishTick(double seconds, uint32_t maskAtStart, const TickStart& start)
{
    const auto started = start.started;
    const auto received = std::chrono::steady_clock::now();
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
    // helps with large states (kStateBytesPerHelper) and with the patches,
    // two searches of their own for each base. A helper that starts after
    // the last job was taken finds nothing to do (it holds the shared data
    // alive).
    const auto shared = std::make_shared<TickShared>();
    shared->global.assign(m_world.GlobalBlock(), G::kSize);
    shared->dynamic = Serialised(m_world.Dynamic());
    // A client that has confirmed nothing yet (its address may be forged)
    // gets no snapshot and no relay: heartbeats until it answers.
    shared->clients.reserve(m_clients.size());
    for (auto& [key, record] : m_clients)
        if (record.answered)
            shared->clients.push_back(TickClient{key, &record, nullptr, SentSnapshot{}});
    PrepareRelays(*shared);
    const size_t submitted = shared->clients.size();
    // Each client's form: patches against the snapshot it confirmed while
    // the history holds it by its id and the dynamic state has not jumped in
    // size, else the whole state. Every base's two patch parts are jobs.
    for (TickClient& client : shared->clients) {
        const uint32_t acknowledged = client.record->acknowledgedSnapshot;
        if (acknowledged == 0 || counter - acknowledged >= kMaxBaseDistance)
            continue;
        const auto known = shared->patches.find(acknowledged);
        if (known != shared->patches.end()) {
            client.patches = &known->second;
            continue;
        }
        const HistoryEntry* base = nullptr;
        for (auto it = m_history.rbegin(); it != m_history.rend() && !base; ++it)
            if (it->id == acknowledged)
                base = &*it;
        if (!base)
            continue;
        const size_t baseSize = base->dynamic->size();
        const size_t currentSize = shared->dynamic.size();
        const size_t jump = baseSize > currentSize ? baseSize - currentSize : currentSize - baseSize;
        if (jump > kMaxDynamicSizeJump)
            continue;
        BasePatches& patches = shared->patches[acknowledged];
        patches.base = base;
        client.patches = &patches;
        shared->patchJobs.emplace_back(&patches, false);
        shared->patchJobs.emplace_back(&patches, true);
    }
    // Each worker has its own scratch (0 is the tick thread's): a helper
    // takes jobs only while the tick waits for them, so no scratch is used
    // by two at once.
    const auto work = [this](TickShared& tick, size_t worker) {
        // The helpers run as batch threads: the system puts a helper the
        // tick wakes on the tick's own core as often as not, where a plain
        // thread would take the core from the tick at once; a batch thread
        // waits for it (the tick makes that helper's parts itself) and
        // helps only from a core of its own. The pool is the server's.
        if (worker != 0) {
            int64_t none = -1;
            tick.helperStartNanos.compare_exchange_strong(
                none, std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - tick.posted)
                          .count());
            static thread_local bool batch = false;
            if (!batch) {
                batch = true;
                sched_param param{};
                pthread_setschedparam(pthread_self(), SCHED_BATCH, &param);
            }
        }
        const size_t jobs = tick.patchJobs.size() + (worker == 0 || tick.clientHelpers ? tick.clients.size() : 0);
        // A job is taken only below the worker's limit: one past it stays
        // for the tick thread.
        const auto take = [&tick, jobs] {
            size_t i = tick.next.load();
            while (i < jobs && !tick.next.compare_exchange_weak(i, i + 1)) {
            }
            return i;
        };
        // The scratch is looked at only with a client taken: a helper that
        // finds nothing left leaves it to the worker of its index in a later
        // tick. Its list of clients put off is empty between ticks.
        SendScratch* scratch = nullptr;
        for (size_t i = take(); i < jobs; i = take()) {
            if (i < tick.patchJobs.size()) {
                MakePatchPart(*tick.patchJobs[i].first, tick.patchJobs[i].second, tick, worker == 0, false);
                continue;
            }
            scratch = m_sendScratch[worker].get();
            if (!SendWorldState(tick.clients[i - tick.patchJobs.size()], tick, *scratch, true))
                scratch->putOff.push_back(i - tick.patchJobs.size());
        }
        if (!scratch)
            return;
        // The clients whose patches another worker was making when they
        // came up, now that this worker has nothing else to do: those whose
        // patches are done by now first.
        std::vector<size_t>& putOff = scratch->putOff;
        if (worker == 0)
            tick.tickPutOff = putOff.size();
        size_t waiting = 0;
        for (const size_t client : putOff)
            if (!SendWorldState(tick.clients[client], tick, *scratch, true))
                putOff[waiting++] = client;
        putOff.resize(waiting);
        for (const size_t client : putOff)
            SendWorldState(tick.clients[client], tick, *scratch, false);
        putOff.clear();
    };
    const auto prepared = std::chrono::steady_clock::now();
    if (submitted > 0) {
        const size_t stateBytes = (shared->global.size() + shared->dynamic.size()) * submitted;
        const size_t patchJobs = shared->patchJobs.size();
        const size_t stateHelpers = stateBytes / m_stateBytesPerHelper;
        shared->clientHelpers = stateHelpers > 0;
        const size_t wanted = std::max(stateHelpers, patchJobs > 1 ? patchJobs - 1 : 0);
        const size_t helpers = std::min({submitted + patchJobs - 1, m_poolWorkers, wanted});
        while (m_sendScratch.size() < helpers + 1)
            m_sendScratch.push_back(std::make_unique<SendScratch>());
        // The system wakes a thread on the core it last ran on, or beside
        // its waker: a helper woken on the tick's core would wait there for
        // the tick (or take the core from it) while another core idles.
        if (helpers > 0)
            KeepHelpersOffCore(sched_getcpu());
        shared->posted = std::chrono::steady_clock::now();
        for (size_t helper = 0; helper < helpers; ++helper)
            m_pool->AddTask([shared, work, helper](std::function<void()>&) { work(*shared, helper + 1); });
        work(*shared, 0);
        std::unique_lock<std::mutex> lock(shared->finishedMutex);
        shared->finishedCondition.wait(lock, [&shared, submitted] { return shared->finished >= submitted; });
    }
    const auto sent = std::chrono::steady_clock::now();
    for (const TickClient& client : shared->clients)
        m_sentSnapshots[client.key].push_back(client.sent);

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
    const auto micros = [](auto from, auto to) { return std::chrono::duration<double, std::micro>(to - from).count(); };
    timing.receiveMicros = micros(started, received);
    timing.prepareMicros = micros(received, prepared);
    timing.sendMicros = micros(prepared, sent);
    timing.tickPatchMicros = static_cast<double>(shared->tickPatchNanos) / 1000.0;
    timing.historyMicros = micros(sent, ended);
    const TickStart end = TickStart::Now();
    timing.cpuMicros = static_cast<double>(end.cpuMicros - start.cpuMicros);
    timing.voluntarySwitches = end.voluntarySwitches - start.voluntarySwitches;
    timing.involuntarySwitches = end.involuntarySwitches - start.involuntarySwitches;
    timing.pushMicros = static_cast<double>(shared->tickPushNanos) / 1000.0;
    timing.datagrams = start.datagrams;
    timing.putOff = shared->tickPutOff;
    timing.tickPatchParts = shared->tickPatchParts;
    timing.patchParts = shared->patchParts.load();
    timing.helperStartMicros = static_cast<double>(shared->helperStartNanos.load()) / 1000.0;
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
