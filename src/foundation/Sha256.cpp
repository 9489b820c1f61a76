/*
 * Turns memory ranges, strings and open files into SHA-256 digests written as hexadecimal text.
 * The buffer and file routines cut their input into pieces and feed them to a local SHA256 object.
 * Its update gathers bytes in m_block and hands whole blocks to Transform, which folds them into
 * m_h; final pads what is left, folds that in too and writes m_h out. How the input was cut does
 * not affect the digest.
 */
#include "foundation/Sha256.h"

#include "foundation/FileHandle.h"
#include "foundation/Log.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr uint32_t kInitialHash[8] = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

// Bounded so that every piece fits SHA256::update's 32-bit length and a file
// is never held whole in memory.
constexpr size_t kPieceSize = 65535;

// n must stay within 1 to 31, since n = 0 would shift a 32-bit value by 32, which is undefined;
// the calls here use 2 to 25.
inline uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Assembling the word byte by byte gives the same value on any host byte order and needs no
// alignment of p.
inline uint32_t LoadBE32(const unsigned char* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline void StoreBE32(uint32_t v, unsigned char* p)
{
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

std::string ToHex(const unsigned char* digest)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex(2 * SHA256::DIGEST_SIZE, '0');
    for (unsigned int i = 0; i < SHA256::DIGEST_SIZE; ++i) {
        // The high four bits come first, so a byte of 0x3C becomes "3c".
        hex[2 * i] = kDigits[digest[i] >> 4];
        hex[2 * i + 1] = kDigits[digest[i] & 0xF];
    }
    return hex;
}

} // namespace

void SHA256::init()
{
    std::copy(std::begin(kInitialHash), std::end(kInitialHash), m_h);
    m_totalLength = 0;
    m_pending = 0;
}

// Expands each block's 16 words to 64, runs 64 rounds on a copy of m_h and adds the result back. A
// blockCount of zero changes nothing, which update relies on when no whole block follows. The
// unsigned sums wrap modulo 2^32, as the algorithm requires.
void SHA256::Transform(const unsigned char* message, size_t blockCount)
{
    uint32_t w[64];
    for (size_t block = 0; block < blockCount; ++block) {
        const unsigned char* chunk = message + block * BLOCK_SIZE;
        for (int j = 0; j < 16; ++j)
            w[j] = LoadBE32(chunk + 4 * j);
        for (int j = 16; j < 64; ++j) {
            const uint32_t s0 = Rotr(w[j - 15], 7) ^ Rotr(w[j - 15], 18) ^ (w[j - 15] >> 3);
            const uint32_t s1 = Rotr(w[j - 2], 17) ^ Rotr(w[j - 2], 19) ^ (w[j - 2] >> 10);
            w[j] = w[j - 16] + s0 + w[j - 7] + s1;
        }
        uint32_t a = m_h[0], b = m_h[1], c = m_h[2], d = m_h[3];
        uint32_t e = m_h[4], f = m_h[5], g = m_h[6], h = m_h[7];
        for (int j = 0; j < 64; ++j) {
            const uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) +
                                kRoundConstants[j] + w[j];
            const uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            // The shift runs from h down to a, so each variable takes its neighbour's old value;
            // t1 and t2 must be computed before it.
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        m_h[0] += a;
        m_h[1] += b;
        m_h[2] += c;
        m_h[3] += d;
        m_h[4] += e;
        m_h[5] += f;
        m_h[6] += g;
        m_h[7] += h;
    }
}

void SHA256::update(const unsigned char* message, unsigned int length)
{
    // An empty piece may come with no buffer at all, which memcpy must not see.
    if (length == 0)
        return;
    // m_pending is below BLOCK_SIZE between calls. With 60 bytes pending and 200 arriving, 4
    // complete the block, 192 are compressed straight from the caller's buffer and 4 are left
    // pending.
    const unsigned int fill = std::min(length, BLOCK_SIZE - m_pending);
    std::memcpy(m_block + m_pending, message, fill);
    if (m_pending + length < BLOCK_SIZE) {
        m_pending += length;
        return;
    }
    Transform(m_block, 1);
    m_totalLength += BLOCK_SIZE;

    const unsigned char* rest = message + fill;
    const unsigned int restLength = length - fill;
    const unsigned int wholeBlocks = restLength / BLOCK_SIZE;
    Transform(rest, wholeBlocks);
    // m_totalLength counts compressed bytes only; final adds the pending ones.
    m_totalLength += uint64_t(wholeBlocks) * BLOCK_SIZE;

    m_pending = restLength % BLOCK_SIZE;
    std::memcpy(m_block, rest + size_t(wholeBlocks) * BLOCK_SIZE, m_pending);
}

void SHA256::final(unsigned char* digest)
{
    // 0x80 and the 8-byte length need 9 free bytes in the last block.
    const unsigned int blocks = (m_pending % BLOCK_SIZE) > BLOCK_SIZE - 9 ? 2 : 1;
    // With 55 bytes pending the padding fits in one block of 64; with 56 it takes two, 128 bytes,
    // which is all m_block holds.
    const unsigned int paddedLength = blocks * BLOCK_SIZE;
    const uint64_t bitLength = (m_totalLength + m_pending) * 8;

    // The zeros must go in before the 0x80 marker and the length, or they would erase them.
    std::memset(m_block + m_pending, 0, paddedLength - m_pending);
    m_block[m_pending] = 0x80;
    StoreBE32(static_cast<uint32_t>(bitLength >> 32), m_block + paddedLength - 8);
    StoreBE32(static_cast<uint32_t>(bitLength), m_block + paddedLength - 4);
    Transform(m_block, blocks);

    for (int i = 0; i < 8; ++i)
        StoreBE32(m_h[i], digest + 4 * i);
}

std::string sha256(const uint8_t* data, size_t length)
{
    SHA256 hash;
    for (size_t offset = 0; offset < length; offset += kPieceSize) {
        const size_t piece = std::min(kPieceSize, length - offset);
        hash.update(data + offset, static_cast<unsigned int>(piece));
    }
    unsigned char digest[SHA256::DIGEST_SIZE];
    hash.final(digest);
    return ToHex(digest);
}

std::string sha256(const std::string& input)
{
    return sha256(reinterpret_cast<const uint8_t*>(input.data()), input.size());
}

std::string sha256(SB::FileHandle file, size_t length)
{
    if (!file.Valid()) {
        Print(LOG_ERROR, "sha256: cannot hash \"%s\": the file is not open", file.GetPath().string().c_str());
        VXLOG_LOCATION();
        return {};
    }
    const size_t position = file.Tell();
    // The digest starts at the beginning of the stream wherever the caller's position was.
    file.Seek(0);

    SHA256 hash;
    std::vector<char> buffer(std::min(kPieceSize, length));
    size_t done = 0;
    while (done < length) {
        const size_t piece = std::min(kPieceSize, length - done);
        // Starting at zero means a read that reports no count ends the loop as a short read.
        size_t count = 0;
        file.Read(buffer.data(), piece, &count);
        count = std::min(count, piece);
        hash.update(reinterpret_cast<const unsigned char*>(buffer.data()), static_cast<unsigned int>(count));
        done += count;
        if (count < piece) {
            Print(LOG_WARNING, "sha256: \"%s\" ended after %zu of %zu bytes; the digest covers only those",
                  file.GetPath().string().c_str(), done, length);
            VXLOG_LOCATION();
            break;
        }
    }
    file.Seek(position);

    unsigned char digest[SHA256::DIGEST_SIZE];
    hash.final(digest);
    return ToHex(digest);
}
