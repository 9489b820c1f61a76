// The readers, decorators and exporters on the generated surfaces: one
// LUMIVOX_WRAP line per header (see lumivox/Wrap.i).
LUMIVOX_WRAP("volumesources/IReader.h")
LUMIVOX_WRAP("volumesources/DataProvider.h")
LUMIVOX_WRAP("volumesources/TIFFReader.h")
LUMIVOX_WRAP("volumesources/OpeningFunctions.h")
LUMIVOX_WRAP("volumesources/ReaderDecorators.h")
LUMIVOX_WRAP("volumesources/ConversionDriver.h")
