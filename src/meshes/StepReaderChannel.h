// What the STEP reader program (StepReaderModule.h) sends its caller on its
// standard output: a stream of frames, each a kind byte, the payload's
// length (8 bytes) and the payload. Both ends are the same build on one
// machine, so numbers travel in host order. The reader's own messages, and
// anything OpenCASCADE prints, never share this stream: the program moves
// its standard output aside before the read starts.
//
// The frames of one read, in order: any number of log lines; one reserve
// (the vertex count, 8 bytes) before the first vertices; vertex frames of
// at most kVerticesPerFrame corners (three floats each); and at the end one
// done frame (empty) or one failed frame (the reason). Log lines may come
// between any of them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace StepReaderChannel {

enum Kind : uint8_t {
    kLog = 'L',
    kReserve = 'R',
    kVertices = 'V',
    kFailed = 'E',
    kDone = 'D',
};

constexpr size_t kHeaderSize = 1 + sizeof(uint64_t);
constexpr size_t kBytesPerVertex = 3 * sizeof(float);
// 48 KB a frame: large enough that the frames cost nothing, small enough
// that the caller reads one in a few pipe reads.
constexpr size_t kVerticesPerFrame = 4096;
// Nothing the reader sends is longer; a longer frame means the stream is
// damaged.
constexpr size_t kMaxPayload = 1u << 20;

} // namespace StepReaderChannel
