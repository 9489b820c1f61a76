// SHA-256 (FIPS 180-4) with lowercase hexadecimal digests.
//
// SHA256 is the incremental hashing state: init, any number of update calls,
// then final. The length is counted in 64 bits, so inputs of any practical
// size hash right. A SHA256 object belongs to one thread at a time; the free
// functions are reentrant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace SB {
class FileHandle;
}

class SHA256 {
public:
    static constexpr unsigned int DIGEST_SIZE = 32;

    SHA256() { init(); }

    // Starts a new message: zero lengths, the standard initial hash values.
    void init();
    // Appends bytes; whole 64-byte blocks are compressed at once, the rest
    // waits in the block buffer.
    void update(const unsigned char* message, unsigned int length);
    // Pads the message and writes the DIGEST_SIZE-byte digest. Call init
    // before hashing another message.
    void final(unsigned char* digest);

private:
    static constexpr unsigned int BLOCK_SIZE = 64;

    void Transform(const unsigned char* message, size_t blockCount);

    uint64_t m_totalLength = 0; // bytes already compressed
    uint32_t m_pending = 0;     // bytes waiting in m_block
    // Two blocks, so that the final padding can spill into a second one.
    unsigned char m_block[2 * BLOCK_SIZE] = {};
    uint32_t m_h[8] = {};
};

// The 64-character lowercase hexadecimal digest of `length` bytes.
std::string sha256(const uint8_t* data, size_t length);
// The hexadecimal digest of the string's bytes.
std::string sha256(const std::string& input);
// The hexadecimal digest of the first `length` bytes of the stream, read in
// pieces of at most 65,535 bytes; the handle's position is restored. When the
// stream holds fewer bytes the digest covers those read (and a warning is
// logged); an empty or invalid handle yields "".
std::string sha256(SB::FileHandle file, size_t length);
