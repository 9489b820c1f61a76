// Opening an existing block file: reading its headers and its index and
// deciding whether the project can be used.
//
// The functions keep no state; the caller owns the file handle and the
// values read into, and keeps other users of the file away while they run
// (they move the file position).
#pragma once

#include "projectstore/BlockFileFormat.h"
#include "projectstore/BlockIndex.h"

#include "foundation/FileHandle.h"
#include "foundation/Status.h"

// What a block file is fit for; the project maps it onto its status.
enum class BlockFileState {
    // Headers, index and root record check out.
    Valid,
    // Not a block file, written by a newer version, a damaged index or root
    // record: unusable.
    Invalid,
    // The file does not end with "INDX": its writer stopped before writing
    // the index (an unfinished conversion, or an empty file).
    ConversionInterrupted,
};

// Reads the first header, the main header and the index of a block file and
// checks them; each failed check logs an error naming the file and what is
// wrong, and ends the reading (a damaged file is an outside failure, never
// an assertion). The same line, without its full stop, is kept in `why`
// (when given) as a status of the code in brackets below; `why` is ok when
// the file is Valid.
//  - magic not "vxpj": "not a project block file" (Invalid; Invalid);
//  - version (low 16 bits; flag bits are ignored) above 2: "block file
//    version V is newer than 2" (Invalid; Unsupported);
//  - no "INDX" in the last 4 bytes: "the block file does not end with its
//    index" (ConversionInterrupted; Invalid);
//  - an index that does not stand whole between its offset and the end of
//    the file, whose stored offset or magic is wrong, whose count N differs
//    from its slot count, or whose slot count lies outside 1 .. 2^30 - 1:
//    "the block index ..." with what is wrong (Invalid; Invalid), and one
//    that does not read (Invalid; Unreadable) or does not fit in memory
//    (Invalid; TooLarge);
//  - a main header with a negative block size, frame count or pyramid
//    height: "the main header holds a negative size" (Invalid; Invalid);
//  - any other main header outside HeaderWithinFormatLimits or
//    BlockWithinFormatLimits, or one of no
//    time points over an index that holds blocks: "the block
//    file is damaged: its main header ... lies outside what a block file
//    addresses" (Invalid; Invalid): the file was written whole, with its
//    index, and damaged afterwards;
//  - an index numbered for another tree height than the main header's, or
//    too small for its time points: "the block index (...) does not hold
//    the main header's ..." (Invalid; Invalid);
//  - a root block (time point 0, node 0) whose record cannot be read: "the
//    root block cannot be read" (Invalid; Invalid).
// A handle that is not open is Invalid (Unreadable: "the block file is not
// open").
// A file too short for its headers keeps the defaults of the missing fields
// ("IO Error" assertions of the serialiser) and goes on to the index check.
// The headers are read into `firstHeader` and `mainHeader` in every case;
// `index` is replaced only when the file is Valid, with its cache emptied
// (every block empty, every key BlockIndex::kNotCached). Nothing is read
// outside the file.
BlockFileState ReadBlockFile(const SB::FileHandle& file, FirstHeader& firstHeader, ProjectHeader& mainHeader,
                             BlockIndex& index, SB::Status* why = nullptr);

// True when the file's last 4 bytes are "INDX" (an index was written after
// the last record). Moves the file position.
bool FileEndsWithIndex(const SB::FileHandle& file);

// True when the main header's values are ones a block file can address:
// blocks of at least one voxel (of any size while there are no time points:
// a live project waiting for its first one), a tree whose index
// of every time point stays below BlockIndex::kMaxSlots, and a covered
// extent (block size times 2^height along each axis) within 32 bits, so
// that sizes and positions computed from it fit an int.
bool HeaderWithinFormatLimits(const ProjectHeader& header);

// True when the main header's block is one a record holds: a Raster type
// from its channel count (1 to 4) and data type (0 to 4), which a header of
// no time points may still lack, and a block whose padded bytes fit one
// record's payload stored raw, so that a block's byte count fits an int.
bool BlockWithinFormatLimits(const ProjectHeader& header);
