// Keystream scrambler for data that is stored or sent in a scrambled form
// (zip entries flagged as scrambled, voice samples, diagnostic logs).
//
// XorScrambleWithString XORs a buffer in place with a keystream derived from a
// key string alone, so one call scrambles and the same call with the same key
// unscrambles. This hides bytes from casual inspection only: there is no
// authentication, no nonce and no way to tell that a key is wrong.
//
// Every call starts the keystream afresh: data scrambled in several calls
// (an entry's name, then its bytes) must be unscrambled with the same calls.
//
// Thread safety: the routine keeps its state on the stack; any number of
// threads may call it at once on different buffers.
#pragma once

#include <cstdint>

// Scrambles or unscrambles `length` bytes at `data` (no alignment needed).
// `key` is a zero-terminated string; bytes after its terminator do not count
// and the empty key is a valid key.
void XorScrambleWithString(void* data, uint64_t length, const char* key);
