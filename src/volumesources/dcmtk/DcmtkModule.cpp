// DCMTK behind DcmtkModule, built as the module lumivox_dicom_dcmtk: the only
// code that includes DCMTK's headers. It links DCMTK and nothing of the
// engine; what it logs goes through the function the reader hands it.
#include "volumesources/DcmtkModule.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/dcmjpeg/djdecode.h>
#include <dcmtk/dcmjpls/djdecode.h>
#include <dcmtk/oflog/appender.h>
#include <dcmtk/oflog/logger.h>
#include <dcmtk/oflog/spi/logevent.h>

#include <atomic>

namespace {

// DCMTK's diagnostics go to the engine's log rather than to the standard
// error: its warnings about files that still decode are common and
// harmless.
class LogAppender : public dcmtk::log4cplus::Appender {
public:
    explicit LogAppender(std::atomic<DcmtkModule::LogFunction>& log) : m_log(log) {}
    ~LogAppender() override { destructorImpl(); }
    void close() override { closed = true; }

protected:
    void append(const dcmtk::log4cplus::spi::InternalLoggingEvent& event) override
    {
        const DcmtkModule::LogFunction log = m_log.load();
        if (!log)
            return;
        log(event.getLogLevel() >= dcmtk::log4cplus::ERROR_LOG_LEVEL,
            (std::string("DCMTK: ") + event.getMessage().c_str()).c_str());
    }

private:
    std::atomic<DcmtkModule::LogFunction>& m_log;
};

class Module final : public DcmtkModule {
public:
    void RouteLog(LogFunction log) override
    {
        m_log.store(log);
        if (m_routed)
            return;
        // Our appender alone in DCMTK's root logger, so nothing reaches the
        // terminal even before a function is given.
        dcmtk::log4cplus::Logger root = dcmtk::log4cplus::Logger::getRoot();
        root.removeAllAppenders();
        root.addAppender(dcmtk::log4cplus::SharedAppenderPtr(new LogAppender(m_log)));
        m_routed = true;
    }

    void RegisterCodecs() override
    {
        if (m_registered.load())
            return;
        DJDecoderRegistration::registerCodecs();
        DJLSDecoderRegistration::registerCodecs();
        m_registered.store(true);
    }

    void CleanupCodecs() override
    {
        if (!m_registered.load())
            return;
        DJDecoderRegistration::cleanup();
        DJLSDecoderRegistration::cleanup();
        m_registered.store(false);
    }

    bool Decode(const std::string& path, std::vector<uint8_t>& data, DcmtkSampleLayout& layout,
                std::string& reason) override
    {
        DcmFileFormat fileFormat;
        OFCondition status = fileFormat.loadFile(path.c_str(), EXS_Unknown, EGL_noChange, 4096, ERM_autoDetect);
        if (status.bad()) {
            reason = std::string("DCMTK cannot load the file: ") + status.text();
            return false;
        }
        DcmDataset* dataset = fileFormat.getDataset();
        status = dataset->chooseRepresentation(EXS_LittleEndianExplicit, nullptr);
        if (status.bad() || !dataset->canWriteXfer(EXS_LittleEndianExplicit)) {
            reason = std::string("DCMTK cannot decode the pixel data: ") +
                     (status.bad() ? status.text() : "no decoder for its transfer syntax");
            if (!m_registered.load())
                reason += " (the JPEG decoders are not registered)";
            return false;
        }
        DcmElement* pixels = nullptr;
        if (dataset->findAndGetElement(DCM_PixelData, pixels).bad() || pixels == nullptr) {
            reason = "DCMTK finds no pixel data";
            return false;
        }
        const Uint32 length = pixels->getLength();
        const uint8_t* bytes = nullptr;
        Uint8* bytes8 = nullptr;
        Uint16* bytes16 = nullptr;
        if (pixels->getUint8Array(bytes8).good() && bytes8)
            bytes = bytes8;
        else if (pixels->getUint16Array(bytes16).good() && bytes16)
            bytes = reinterpret_cast<const uint8_t*>(bytes16);
        if (!bytes || length == 0) {
            reason = "DCMTK gives no decoded pixel data";
            return false;
        }
        data.assign(bytes, bytes + length);

        // The decoder may change how colour samples are laid out; the rest
        // of the shape is the file's.
        Uint16 value = 0;
        if (dataset->findAndGetUint16(DCM_PlanarConfiguration, value).good())
            layout.planarConfig = value;
        else
            layout.planarConfig = 0;
        if (dataset->findAndGetUint16(DCM_SamplesPerPixel, value).good())
            layout.components = value;
        if (dataset->findAndGetUint16(DCM_BitsAllocated, value).good())
            layout.allocated = value;
        if (dataset->findAndGetUint16(DCM_BitsStored, value).good())
            layout.stored = value;
        if (dataset->findAndGetUint16(DCM_PixelRepresentation, value).good())
            layout.isSigned = value == 1;
        return true;
    }

    std::string SeriesUID(const std::string& path) override
    {
        DcmFileFormat file;
        if (file.loadFileUntilTag(path.c_str(), EXS_Unknown, EGL_noChange, 4096, ERM_autoDetect, DCM_PixelData)
                .bad())
            return std::string();
        OFString uid;
        if (file.getDataset()->findAndGetOFString(DCM_SeriesInstanceUID, uid).bad())
            return std::string();
        return uid.c_str();
    }

private:
    std::atomic<LogFunction> m_log{nullptr};
    bool m_routed = false;
    // Read by decodes on any thread.
    std::atomic<bool> m_registered{false};
};

} // namespace

extern "C" __attribute__((visibility("default"))) DcmtkModule* LumivoxDcmtkModule()
{
    // Kept for the process: DCMTK's libraries are never unloaded, and the
    // root logger holds our appender.
    static Module* const module = new Module();
    return module;
}
