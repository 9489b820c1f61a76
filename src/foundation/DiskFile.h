// SB::DiskFile: a file on disk behind one C stream, with 64-bit offsets.
#pragma once

#include "foundation/IFile.h"

#include <cstdio>

namespace SB {

class DiskFile final : public IFile {
public:
    DiskFile(const Path& path, MODE mode);
    ~DiskFile() override;

    DiskFile(const DiskFile&) = delete;
    DiskFile& operator=(const DiskFile&) = delete;

    // The C mode string of a MODE, or "" for an unknown one.
    static const char* ModeString(int mode);

    const char* GetPointerConst() const override { return nullptr; }
    char* GetPointer() override { return nullptr; }
    // Closes the current stream, if any, before opening the new one.
    bool Open(const Path& path, MODE mode) override;
    bool Valid() const override { return m_file != nullptr; }
    void Seek(size_t offset) const override;
    size_t Tell() const override;
    size_t GetSize() const override;
    bool Read(char* buffer, size_t size, size_t* count = nullptr) const override;
    bool Write(const wchar_t* data, size_t size) override;
    bool Write(const char* data, size_t size) override;
    void Flush() override;

private:
    void Close();

    std::FILE* m_file = nullptr;
};

} // namespace SB
