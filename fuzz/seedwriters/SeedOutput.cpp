/*
 * Places seeds and regression inputs below the output root and keeps the outcome for the end of
 * the run. Seed and Regression build a path and end in Write, which refuses empty content and
 * counts the files it wrote. ReadFileBytes gives no bytes for a file it cannot open, so passing
 * its result straight on turns a missing file into a failure. A failure stops nothing: its text is
 * kept if it is the first, and later calls still write.
 */
#include "MakeFuzzSeeds.h"

#include <fstream>
#include <iterator>
#include <system_error>

namespace fs = std::filesystem;

namespace FuzzSeeds {

Output::Output(fs::path root) : m_root(std::move(root))
{
    // Seeds of an earlier run that this one no longer writes must not linger.
    std::error_code error;
    fs::remove_all(m_root / "seeds", error);
    fs::remove_all(m_root / "regressions", error);
}

void Output::Seed(const std::string& target, const std::string& name, const Bytes& bytes)
{
    Write(m_root / "seeds" / target / name, bytes);
}

void Output::Seed(const std::string& target, const std::string& name, const std::string& text)
{
    Seed(target, name, Bytes(text.begin(), text.end()));
}

void Output::Regression(const std::string& target, const std::string& name, const Bytes& bytes)
{
    Write(m_root / "regressions" / target / name, bytes);
}

fs::path Output::Scratch(const std::string& name)
{
    const fs::path folder = m_root / "scratch" / name;
    std::error_code error;
    fs::remove_all(folder, error);
    fs::create_directories(folder, error);
    return folder;
}

void Output::Fail(const std::string& what)
{
    if (m_error.empty())
        m_error = what;
}

void Output::Write(const fs::path& path, const Bytes& bytes)
{
    if (bytes.empty()) {
        Fail("nothing to write for " + path.string());
        return;
    }
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open leaves the stream in error too, so this one test covers the open and the
    // write.
    if (!file) {
        Fail("cannot write " + path.string());
        return;
    }
    ++m_count;
}

Bytes ReadFileBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace FuzzSeeds
