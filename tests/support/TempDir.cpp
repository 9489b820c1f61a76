/*
 * Makes randomly named test folders, and reads and writes whole files in binary mode, so line ends
 * stay as they are.
 */
#include "support/TempDir.h"

#include <fstream>
#include <random>
#include <sstream>
#include <system_error>

namespace LumivoxTest {

TempDir::TempDir()
{
    std::random_device rd;
    auto base = std::filesystem::temp_directory_path();
    // Draws another number for as long as the name is taken.
    do {
        m_path = base / ("lumivox-test-" + std::to_string(rd()));
    } while (std::filesystem::exists(m_path));
    std::filesystem::create_directories(m_path);
}

TempDir::~TempDir()
{
    // Takes up a removal error, which would otherwise be thrown out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

std::string ReadText(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void WriteText(const std::filesystem::path& path, const std::string& text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

} // namespace LumivoxTest
