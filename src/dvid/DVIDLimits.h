// DVIDLimits: the bounds the DVID client puts on a server it does not
// control. The remote slice view fills them from the user's settings; the
// defaults here are those settings' defaults.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace libdvid {

struct DVIDLimits {
    // A server that does not accept the connection in this long is given up.
    long connect_timeout_seconds = 10;
    // A transfer that moves less than one byte a second for this long is
    // ended: a stalled server must not hold the slice worker for ever.
    long stall_seconds = 30;
    // No transfer lasts longer than this in all, however steadily a server
    // trickles bytes: the bound of a request whose caller sets none (the
    // block requests) and the cap of one that sets more. The largest answer
    // the body limit lets through arrives within it at 7.2 Mbit/s; a
    // slice's blocks are a small part of that.
    long request_time_limit_seconds = 600;
    // The most bytes one answer (and one decompressed answer) may hold.
    uint64_t body_limit_bytes = uint64_t(512) << 20;
    // The largest block edge an instance may declare: a 512³ label block
    // already decodes to 1 GiB.
    uint32_t max_block_size = 512;
    // How often a busy (503) server is asked again before the request fails.
    int max_busy_retries = 6;
    // When set, shared by every connection made with these limits: setting
    // it ends their transfers and fails their later requests, also those of
    // a connection still being made on another thread.
    std::shared_ptr<std::atomic<bool>> cancel;
};

} // namespace libdvid
