// ProjectIO::IncomingBlock: a block handed to a project before all its bytes
// are written (ProjectImplInterface::BeginBlock). The writer fills the
// raster from its first byte to its last and says how far it has come; a
// project that packs blocks in pieces starts on the pieces already final
// while the rest is still being written.
//
// Thread safety: MarkWritten may be called from several threads, but the
// figures must not fall; callers serialise their calls to one block.
#pragma once

#include <cstdint>

namespace ProjectIO {

class IncomingBlock {
public:
    virtual ~IncomingBlock() = default;

    // The raster's first `bytes` bytes are final and will not change again.
    // The call that reaches the raster's length hands the whole block over,
    // as AddBlock would, and gives AddBlock's answer; earlier calls give
    // true. A block let go before that is never written.
    virtual bool MarkWritten(uint64_t bytes) = 0;

    // Offers to take the raster's bytes from `from` on as zeros, so that the
    // writer need not write them (a block whose last planes lie past its
    // source). Only before the first MarkWritten. True when the project
    // took them: the raster's bytes there are then never read, and the block
    // is stored as if they were zeros. False: the writer writes them as any
    // other bytes.
    virtual bool TakeTailAsZeros(uint64_t from)
    {
        (void)from;
        return false;
    }

    // How many of the raster's first bytes the project will not read again
    // (packed already, and sure not to be needed for the record): the writer
    // may give their memory back. Asked while the project is idle (after
    // its Wait) and before the block is handed over whole.
    virtual uint64_t GetBytesNoLongerRead() { return 0; }

    // A block whose next bytes are marked written much later: the project
    // may give back memory it holds for them meanwhile. Asked as
    // GetBytesNoLongerRead is.
    virtual void Pause() {}
};

} // namespace ProjectIO
