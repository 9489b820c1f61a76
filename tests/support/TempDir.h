// Test helper: a fresh temporary folder, removed with its contents at the end.
#pragma once

#include <filesystem>
#include <string>

namespace LumivoxTest {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

// The whole content of a file, byte for byte; empty when it cannot be read.
std::string ReadText(const std::filesystem::path& path);

// Writes `text` as the whole content of a file, byte for byte, making the
// folders above it first.
void WriteText(const std::filesystem::path& path, const std::string& text);

} // namespace LumivoxTest
