// The readers, decorators and exporters on the generated surfaces: one
// LUMIVOX_WRAP line per header (see lumivox/Wrap.i).
LUMIVOX_WRAP("volumesources/IReader.h")
LUMIVOX_WRAP("volumesources/DataProvider.h")
LUMIVOX_WRAP("volumesources/EmptyReader.h")
LUMIVOX_WRAP("volumesources/TIFFReader.h")
LUMIVOX_WRAP("volumesources/ImageSeriesReader.h")
LUMIVOX_WRAP("volumesources/PNGReader.h")
LUMIVOX_WRAP("volumesources/JPEGReader.h")
LUMIVOX_WRAP("volumesources/DICOMReader.h")
LUMIVOX_WRAP("volumesources/HDF5Reader.h")
LUMIVOX_WRAP("volumesources/CZIReader.h")
LUMIVOX_WRAP("volumesources/LIFReader.h")
LUMIVOX_WRAP("volumesources/Nd2Reader.h")
LUMIVOX_WRAP("volumesources/OlympusReader.h")
LUMIVOX_WRAP("volumesources/OpeningFunctions.h")
// A conversion records its source's calibration itself.
%ignore SourceOpener::CalibrationOf;
LUMIVOX_WRAP("volumesources/SourceOpener.h")
LUMIVOX_WRAP("volumesources/ReaderDecorators.h")
LUMIVOX_WRAP("volumesources/ConversionDriver.h")
LUMIVOX_WRAP("volumesources/LiveProjectBuilder.h")
