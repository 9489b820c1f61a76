// The opening functions: each builds one reader on the heap, lets it open its
// input and returns it wrapped in a DataProvider. Callers pick the function
// by the file type they detected.
//
// The functions neither catch nor check: what a reader does with an input it
// cannot open (throw its error, or stay open but unusable) is that reader's
// contract, and an exception passes to the caller with no provider returned.
//
// Only sources built into this library have a function here; a format gets
// its function together with its reader. The decorator factories (Combine2,
// ConvertTo8Bit, ...) are in ReaderDecorators.h.
//
// Thread safety: the functions share nothing; call them from any thread.
#pragma once

#include "volumesources/DataProvider.h"

// An empty source: size (0, 0, 0), one UINT8 channel, one frame.
DataProvider OpenEmptyReader();
// A source of that shape whose blocks are all zero.
DataProvider OpenEmptyReader(const glm::ivec3& size, ProjectIO::Channels channels, ProjectIO::DataType dataType,
                             int32_t frameCount = 1);
