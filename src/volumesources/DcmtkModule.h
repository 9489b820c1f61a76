// DcmtkModule: what the DICOM reader asks of DCMTK (JPEG-family pixel data,
// the series of a file its own parser refuses), kept in a module of its own
// (lumivox_dicom_dcmtk, dcmtk/DcmtkModule.cpp) that the reader loads on
// first use. DCMTK's libraries and theirs (the JPEG codecs, libxml2, ICU)
// are otherwise loaded and started by every process, while only DICOM files
// in a JPEG transfer syntax, or that the parser refuses, need them.
//
// Thread safety: Get, Decode and SeriesUID may be called from any thread;
// RouteLog, RegisterCodecs and CleanupCodecs one at a time, while no decode
// runs (the reader calls them under its codec lock, at start and at exit).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The sample layout of pixel data DCMTK decoded; a field the file does not
// state is left as it was.
struct DcmtkSampleLayout {
    int32_t planarConfig = 0;
    int32_t components = 1;
    int32_t allocated = 0;
    int32_t stored = 0;
    bool isSigned = false;
};

class DcmtkModule {
public:
    // Where DCMTK's diagnostics go: its errors as warnings, the rest as
    // notices.
    using LogFunction = void (*)(bool warning, const char* text);

    virtual ~DcmtkModule() = default;

    // Routes DCMTK's diagnostics to `log` instead of the standard error; a
    // null function drops them (a host unloading the engine calls this
    // before the function's code goes).
    virtual void RouteLog(LogFunction log) = 0;
    // Registers, or removes, DCMTK's JPEG and JPEG-LS decoders; each is safe
    // to call twice.
    virtual void RegisterCodecs() = 0;
    virtual void CleanupCodecs() = 0;
    // Decodes the file's pixel data to little-endian explicit samples into
    // `data` and fills `layout`; false with the reason when DCMTK cannot
    // load or decode the file.
    virtual bool Decode(const std::string& path, std::vector<uint8_t>& data, DcmtkSampleLayout& layout,
                        std::string& reason) = 0;
    // The file's Series Instance UID, read up to the pixel data; empty when
    // DCMTK cannot read it.
    virtual std::string SeriesUID(const std::string& path) = 0;

    // The module's one instance, loaded on first call; null, with the reason
    // in `error`, when it cannot be loaded.
    static DcmtkModule* Get(std::string* error = nullptr);
};

// The module's entry point: its one instance, made on first call.
extern "C" DcmtkModule* LumivoxDcmtkModule();
