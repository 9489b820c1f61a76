// ImageSeriesReader: what the readers of a stack of 2-D pictures share (one
// file per z-plane, typically a numbered series; a one-element list is a
// plain picture). It keeps the file list, takes the plane layout from the
// first file, serves whole planes only (plane z reads file z modulo the
// number of files) and fails the read of a later file that cannot be read,
// or that does not fit the first file's plane, with a std::runtime_error
// naming it (and a warning in the log). A format adds describing its first file and decoding one file into a
// plane; ImageSeriesFormat does that for a format given as two functions.
//
// Ownership: shared through IReaderPtr / DataProvider; copies are
// independent. Thread safety: OpenFiles must finish before reads start; then
// ReadBlock may run on any number of threads at once as long as the
// format's DoReadPlane may (it is const and gets a plane of its own).
#pragma once

#include "volumesources/IReader.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

class ImageSeriesReader : public IReader {
public:
    // The layout of a plane, as the first file fixes it.
    struct PlaneLayout {
        ProjectIO::DataType dataType = ProjectIO::UINT8;
        ProjectIO::Channels channelCount = ProjectIO::SingleChannel;
        uint32_t width = 0;
        uint32_t height = 0;
    };

    ~ImageSeriesReader() override = default;

    // Keeps the list, describes its first file and starts its decode. False,
    // logged, when the list is empty, the first file cannot be read, its
    // plane would not fit the memory limit or its decode cannot start; the
    // reader then has no planes to give (width and height 0).
    bool OpenFiles(const std::vector<std::string>& paths);
    // Why the last OpenFiles failed; empty after a success.
    const std::string& GetLastError() const { return m_lastError; }

    // The most bytes reading one plane may take: the plane and the decoded
    // picture it is copied from, twice the plane's bytes. A plane that needs
    // more is refused with a logged error naming the file before anything is
    // allocated for it. By default the machine's physical memory (no limit
    // when that cannot be read); set it before OpenFiles.
    void SetMemoryLimit(uint64_t bytes) { m_memoryLimit = bytes; }
    uint64_t GetMemoryLimit() const { return m_memoryLimit; }

    // One whole plane: offset (0, 0, z), size (width, height, 1); the frame
    // is ignored. Anything else asserts and gives an invalid Raster.
    Raster ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int32_t frame) override;
    using IReader::ReadBlock;

    // First file's width and height, the number of files as depth.
    glm::ivec3 GetSize() const override;
    int32_t GetFrameCount() const override { return 1; }
    ProjectIO::DataType GetDataType() const override { return m_layout.dataType; }
    ProjectIO::Channels GetChannelsCount() const override { return m_layout.channelCount; }
    bool HasSupportOfArbitraryReads() const override { return false; }

protected:
    // `format` names the files in messages ("JPEG"), `readerName` starts
    // the reader's assertion messages, and `arbitraryReadMessage` is asserted
    // for a request other than a whole plane. All three are literals.
    ImageSeriesReader(const char* format, const char* readerName, const char* arbitraryReadMessage);
    ImageSeriesReader(const ImageSeriesReader&) = default;
    ImageSeriesReader& operator=(const ImageSeriesReader&) = default;

    struct FileCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    using FilePtr = std::unique_ptr<std::FILE, FileCloser>;
    // The file at `path` opened for reading; empty, with the reason in
    // `error`, when it cannot be.
    static FilePtr OpenFile(const std::string& path, std::string& error);

private:
    // Describes the file at `path`: its plane layout, and whatever the
    // format keeps to check later files against. False, with the reason in
    // `error`, when it cannot be opened or decoded; the format then forgets
    // what it kept.
    virtual bool DoDescribeFirstFile(const std::string& path, PlaneLayout& layout, std::string& error) = 0;
    // Decodes the file at `path` into `plane`, which it allocates with
    // AllocatePlane (zeros, of the first file's layout) only once the file's
    // data are decoded: a file that states a huge picture and ends early
    // fails before its plane takes the memory. False, with the reason in
    // `error`, when the file cannot be opened or decoded, does not fit the
    // first file's plane or the plane cannot be allocated.
    virtual bool DoReadPlane(const std::string& path, Raster& plane, std::string& error) const = 0;
    // Starts decoding the first file once its plane is known to fit the
    // memory limit: the codec's headers and tables are read, nothing of the
    // stated plane size is allocated. False, with the reason in `error`,
    // when the decode cannot start (a file that states a picture but holds
    // no decodable data fails here, in milliseconds). By default nothing.
    virtual bool DoStartDecode(const std::string& /*path*/, std::string& /*error*/) const { return true; }

protected:
    // A plane of the first file's layout, zero-filled; invalid when it
    // cannot be allocated.
    Raster AllocatePlane() const;
    // The first file's layout (width 0 when no readable files are open).
    const PlaneLayout& GetLayout() const { return m_layout; }
    // The file plane z is read from.
    const std::string& GetPlaneFile(int32_t z) const { return m_files[static_cast<size_t>(z) % m_files.size()]; }
    // The failure of a later file's read: logged as a warning, then thrown as
    // a std::runtime_error naming the file.
    [[noreturn]] void FailRead(const std::string& path, const std::string& error) const;

private:

    Raster ReadImagePlane(int32_t z) const;
    // False, logged naming `path`, when reading a plane of the layout would
    // take more than the memory limit.
    bool PlaneFitsMemoryLimit(const PlaneLayout& layout, const std::string& path) const;

    const char* m_format;
    const char* m_readerName;
    const char* m_arbitraryReadMessage;
    PlaneLayout m_layout; // the first file's
    std::vector<std::string> m_files;
    uint64_t m_memoryLimit;
    std::string m_lastError;
};

// The two steps of ImageSeriesReader for a format given as two functions,
// with its own file description (deriving from PlaneLayout). Keeps the first
// file's description, against which later files are checked.
template <class Description>
class ImageSeriesFormat : public ImageSeriesReader {
public:
    // Describes the open `file` (named by `path` in messages). Given the
    // first file's description, the file must fit its plane and its samples
    // are decoded too. False, with the reason in `error`, when the file
    // cannot be decoded or does not fit.
    using Decoder = bool (*)(std::FILE* file, const std::string& path, const Description* first,
                             Description& description, std::string& error);
    // Copies the decoded samples into a plane of the first file's layout.
    using Copier = void (*)(const Description& description, Raster& plane);
    // Starts decoding the open `file` (the codec's headers and tables, no
    // plane-sized buffer); false, with the reason in `error`, when it cannot.
    using Starter = bool (*)(std::FILE* file, const std::string& path, std::string& error);

protected:
    ImageSeriesFormat(const char* format, const char* readerName, const char* arbitraryReadMessage, Decoder decode,
                      Copier copy, Starter start = nullptr)
        : ImageSeriesReader(format, readerName, arbitraryReadMessage), m_decode(decode), m_copy(copy), m_start(start)
    {
    }

private:
    bool DoDescribeFirstFile(const std::string& path, PlaneLayout& layout, std::string& error) override
    {
        if (!Decode(path, nullptr, m_first, error)) {
            m_first = Description();
            return false;
        }
        layout = m_first;
        return true;
    }
    bool DoReadPlane(const std::string& path, Raster& plane, std::string& error) const override
    {
        Description description;
        if (!Decode(path, &m_first, description, error))
            return false;
        plane = AllocatePlane();
        if (!plane.Valid()) {
            error = "not enough memory for its plane";
            return false;
        }
        m_copy(description, plane);
        return true;
    }
    bool DoStartDecode(const std::string& path, std::string& error) const override
    {
        if (!m_start)
            return true;
        FilePtr file = OpenFile(path, error);
        return file && m_start(file.get(), path, error);
    }
    bool Decode(const std::string& path, const Description* first, Description& description,
                std::string& error) const
    {
        description = Description();
        FilePtr file = OpenFile(path, error);
        return file && m_decode(file.get(), path, first, description, error);
    }

    Decoder m_decode;
    Copier m_copy;
    Starter m_start; // null: the format has nothing to start before a plane read
    Description m_first; // without decoded samples
};
