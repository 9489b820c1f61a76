// Test helper: makes a folder the process's working directory and puts the
// old one back at the end of the scope, also when an assertion leaves the
// test early. The working directory is the process's: change it only while
// no other thread resolves relative paths.
#pragma once

#include <filesystem>
#include <system_error>

namespace LumivoxTest {

class ScopedCurrentDirectory {
public:
    explicit ScopedCurrentDirectory(const std::filesystem::path& folder) : m_previous(std::filesystem::current_path())
    {
        std::filesystem::current_path(folder);
    }
    ~ScopedCurrentDirectory()
    {
        std::error_code ignored;
        std::filesystem::current_path(m_previous, ignored);
    }
    ScopedCurrentDirectory(const ScopedCurrentDirectory&) = delete;
    ScopedCurrentDirectory& operator=(const ScopedCurrentDirectory&) = delete;

private:
    std::filesystem::path m_previous;
};

} // namespace LumivoxTest
