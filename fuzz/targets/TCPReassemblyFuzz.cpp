// What a peer's TCP side channel hands the session: a byte stream cut into
// messages by their 8-byte heads, arriving in chunks of any size. The first
// byte picks the chunk size (1 to 256 bytes) and the message limit (the
// default or a small one); the rest is the stream. Every message handed out
// must lie within the limit and within what was fed, and once the framing
// breaks nothing more is handed out.
#include "FuzzTarget.h"

#include "network/TCPMessageReassembler.h"

#include <algorithm>
#include <cstdlib>

LUMIVOX_FUZZ_TARGET(tcp_reassembly)
{
    if (size < 1)
        return 0;
    const size_t chunk = (data[0] & 0x7f) * 2 + 1;
    const uint64_t limit = (data[0] & 0x80) ? 4096 : Network::kDefaultMessageLimit;
    size_t handed = 0;
    bool brokenBefore = false;
    Network::TCPMessageReassembler reassembler([&](const uint8_t* body, size_t length) {
        LUMIVOX_FUZZ_CHECK(!brokenBefore);
        LUMIVOX_FUZZ_CHECK(length + Network::kTCPHeaderBytes >= Network::kMinimumMessageBytes);
        LUMIVOX_FUZZ_CHECK(length + Network::kTCPHeaderBytes <= limit);
        // The body is readable whole.
        volatile uint8_t sum = 0;
        for (size_t i = 0; i < length; ++i)
            sum += body[i];
        handed += length + Network::kTCPHeaderBytes;
    });
    reassembler.SetMessageLimit(limit);
    for (size_t position = 1; position < size; position += chunk) {
        const size_t take = std::min(chunk, size - position);
        const bool ok = reassembler.Feed(data + position, take);
        LUMIVOX_FUZZ_CHECK(ok == !reassembler.IsBroken());
        if (!ok) {
            brokenBefore = true;
            LUMIVOX_FUZZ_CHECK(reassembler.GetBufferedBytes() == 0);
        }
        LUMIVOX_FUZZ_CHECK(reassembler.GetBufferedBytes() <= limit);
    }
    LUMIVOX_FUZZ_CHECK(handed <= size);
    return 0;
}
