#include "projectstore/LZ4BlockWalk.h"

#include <algorithm>

namespace {

// One sequence of a walk: true when the sequence at `position` ends the
// block (its literals reach the end; `last` says whether exactly) or the
// block ends inside it (`last` not found); otherwise `position` moves to the
// next sequence.
inline bool StepSequence(const uint8_t* block, size_t length, size_t& position, LZ4LastSequence& last)
{
    const size_t start = position;
    const uint8_t token = block[position++];
    size_t literals = token >> 4;
    if (literals == 15) {
        uint8_t more = 255;
        while (more == 255 && position < length) {
            more = block[position++];
            literals += more;
        }
    }
    if (position + literals >= length) {
        last.start = start;
        last.literals = literals;
        last.found = position + literals == length;
        return true;
    }
    position += literals + 2; // the literals and the match offset
    if ((token & 15) == 15) {
        uint8_t more = 255;
        while (more == 255 && position < length)
            more = block[position++];
    }
    if (position >= length) {
        last = LZ4LastSequence();
        return true;
    }
    return false;
}

// A sequence whose literal and match counts fit in its token.
inline bool Plain(uint8_t token)
{
    return (token & 0xF0) != 0xF0 && (token & 0x0F) != 0x0F;
}

} // namespace

// Walking a block is a chain of dependent reads (each token says where the
// next one is): a few cycles per sequence of a few bytes, a sixth of the time
// LZ4 takes to pack them. To overlap four chains, the block is cut in four
// parts: the first part's walker starts at the first sequence, the others at
// their part's first byte, a guess. A walk from a wrong byte falls into step
// with the true one within a few sequences, as instruction decoding does, and
// from a shared position two walks are the same; so the true walk, reaching a
// part, looks for a position that part's walker went through among its first
// steps, and steps through the part itself only when it finds none. The
// result is the plain walk's, whatever the guesses.
LZ4LastSequence FindLastLZ4Sequence(const uint8_t* block, size_t length)
{
    constexpr int kParts = 4;
    constexpr size_t kRecorded = 32; // first positions a walker keeps
    constexpr size_t kLongest = 20;  // a plain sequence spans at most 17 bytes
    LZ4LastSequence last;
    size_t position = 0;
    if (length < 64 * kLongest) {
        while (position < length && !StepSequence(block, length, position, last)) {
        }
        return last;
    }

    struct Walker {
        size_t position = 0;
        size_t limit = 0; // the walker stops at its first position from here
        bool walking = true;
        bool ended = false; // reached the end of the block, `last` says how
        LZ4LastSequence last;
        size_t recorded[kRecorded];
        size_t count = 0;
    };
    Walker walkers[kParts];
    for (int k = 0; k < kParts; ++k) {
        Walker& w = walkers[k];
        w.position = length / kParts * k;
        w.limit = k + 1 < kParts ? length / kParts * (k + 1) : length;
        w.recorded[w.count++] = w.position;
    }
    // One checked step; a walker records its first positions.
    auto step = [&](Walker& w) {
        if (w.position >= w.limit) {
            w.walking = false;
        } else if (StepSequence(block, length, w.position, w.last)) {
            w.walking = false;
            w.ended = true;
        } else if (w.count < kRecorded) {
            w.recorded[w.count++] = w.position;
        }
    };
    bool walking = false;
    for (size_t i = 1; i < kRecorded; ++i) {
        for (Walker& w : walkers) {
            if (w.walking)
                step(w);
        }
    }
    for (const Walker& w : walkers)
        walking |= w.walking;
    while (walking) {
        // Plain steps of the four walkers side by side, each clear of its
        // limit; a walker that stopped reads the first byte and stays.
        size_t p[kParts], end[kParts], moving[kParts];
        for (int k = 0; k < kParts; ++k) {
            const Walker& w = walkers[k];
            p[k] = w.walking ? w.position : 0;
            moving[k] = w.walking ? 1 : 0;
            end[k] = w.walking ? w.limit - kLongest : SIZE_MAX;
        }
        for (;;) {
            const uint8_t t0 = block[p[0]], t1 = block[p[1]], t2 = block[p[2]], t3 = block[p[3]];
            if (!(p[0] < end[0] && p[1] < end[1] && p[2] < end[2] && p[3] < end[3]))
                break;
            if (!((Plain(t0) || !moving[0]) && (Plain(t1) || !moving[1]) && (Plain(t2) || !moving[2]) &&
                  (Plain(t3) || !moving[3])))
                break;
            p[0] += moving[0] * (3 + (t0 >> 4));
            p[1] += moving[1] * (3 + (t1 >> 4));
            p[2] += moving[2] * (3 + (t2 >> 4));
            p[3] += moving[3] * (3 + (t3 >> 4));
        }
        // Checked steps for a walker near its limit or at longer counts.
        walking = false;
        for (int k = 0; k < kParts; ++k) {
            Walker& w = walkers[k];
            if (!w.walking)
                continue;
            w.position = p[k];
            step(w);
            while (w.walking && w.position + kLongest >= w.limit)
                step(w);
            walking |= w.walking;
        }
    }

    // The true walk: the first walker's, then each next walker's from a
    // position both went through.
    if (walkers[0].ended)
        return walkers[0].last;
    position = walkers[0].position;
    for (int k = 1; k < kParts; ++k) {
        const Walker& w = walkers[k];
        if (position >= w.limit)
            continue;
        size_t i = 0;
        bool joined = false;
        while (position < w.limit) {
            while (i < w.count && w.recorded[i] < position)
                ++i;
            if (i < w.count && w.recorded[i] == position) {
                joined = true;
                break;
            }
            if (i == w.count && w.count == kRecorded)
                break; // past what the walker recorded
            if (StepSequence(block, length, position, last))
                return last;
        }
        if (joined) {
            if (w.ended)
                return w.last;
            position = w.position;
            continue;
        }
        while (position < w.limit) {
            if (StepSequence(block, length, position, last))
                return last;
        }
    }
    while (position < length && !StepSequence(block, length, position, last)) {
    }
    return last;
}

LZ4LastSequence FindLastLZ4SequenceOf(const uint8_t* block, size_t length, const uint8_t* raw, size_t rawLength)
{
    // The longest run the block and the raw bytes end with alike, looked
    // for up to a length past which the walk is short anyway: a block whose
    // closing literals are that many holds few sequences per byte.
    constexpr size_t kLongestRun = 4096;
    size_t same = 0;
    const size_t most = std::min({length, rawLength, kLongestRun + 1});
    while (same < most && block[length - 1 - same] == raw[rawLength - 1 - same])
        ++same;
    if (same > kLongestRun)
        return FindLastLZ4Sequence(block, length);
    LZ4LastSequence found;
    int runs = 0;
    // The last five raw bytes are always literals (the format allows no
    // match among them), so a run is never shorter.
    for (size_t literals = std::min<size_t>(5, rawLength); literals <= same && runs < 2; ++literals) {
        // The token and the count bytes after it for this many literals.
        const size_t countBytes = literals < 15 ? 0 : (literals - 15) / 255 + 1;
        if (literals + countBytes + 1 > length)
            break;
        const size_t start = length - literals - countBytes - 1;
        if ((block[start] >> 4) != std::min<size_t>(literals, 15))
            continue;
        bool fits = true;
        for (size_t i = 1; i < countBytes && fits; ++i)
            fits = block[start + i] == 255;
        if (countBytes > 0 && block[start + countBytes] != (literals - 15) % 255)
            fits = false;
        if (!fits)
            continue;
        ++runs;
        found.start = start;
        found.literals = literals;
        found.found = true;
    }
    return runs == 1 ? found : FindLastLZ4Sequence(block, length);
}
