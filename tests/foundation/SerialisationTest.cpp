/*
 * Pins the bytes that SB::WriteToFile and SB::ReadFromFile use for numbers, strings, containers,
 * records, embedded files and rasters, and their behaviour when a stream ends early, refuses a
 * write or holds a damaged count. Values are encoded into memory files and compared as hex text,
 * or read back from bytes put together by hand; LimitedFile supplies a stream that fails at a
 * chosen position. Reports replaces the process-wide message box handler while it lives, turning
 * failed checks into a list of expressions to compare. A check answered with Ignore stays silent
 * for later tests too, so tests are not fully independent of one another.
 */
#include "foundation/Serialisation.h"

#include "foundation/DiskFile.h"
#include "foundation/FileHandle.h"
#include "foundation/MemoryFile.h"
#include "foundation/MessageBox.h"
#include "foundation/Raster.h"
#include "support/MemoryFiles.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <array>
#include <climits>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

using SB::FileHandle;

namespace {

// Gives two digits a byte, high half first, with single spaces between: 0xC8 becomes digits[12]
// and digits[8], "C8". The loop variable is unsigned because a negative char would index before
// the digit table.
std::string Hex(const std::string& bytes)
{
    static const char* digits = "0123456789ABCDEF";
    std::string text;
    for (unsigned char c : bytes) {
        if (!text.empty())
            text += ' ';
        text += digits[c >> 4];
        text += digits[c & 15];
    }
    return text;
}

// Copies the integer as it lies in memory, so the result is little-endian only on a little-endian
// machine; there Le32(2) is 02 00 00 00. The tests use it to forge counts, lengths and raster
// headers.
std::string Le32(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

// Writes the value alone into a fresh memory file and returns what the file then holds, so the
// result is exactly what the value adds to a stream, with nothing before or after it.
template <typename T>
std::string Encode(const T& value)
{
    FileHandle h = LumivoxTest::AppendableMemoryFile("mem");
    SB::WriteToFile(h, value);
    return LumivoxTest::MemoryBytes(h);
}

// A stream that keeps its bytes out of reach (like a disk file) and fails
// every read or write that crosses the given limits, delivering what lies
// before the read limit.
class LimitedFile final : public SB::IFile {
public:
    // Both limits are absolute positions in the stream, not sizes of a single call. SIZE_MAX
    // switches a limit off, and a write limit of 0 refuses whatever carries at least one byte.
    LimitedFile(std::string bytes, size_t readLimit, size_t writeLimit)
        : m_bytes(std::move(bytes)), m_readLimit(readLimit), m_writeLimit(writeLimit)
    {
    }
    // A null pointer says that the bytes cannot be reached in memory, which leaves the serialiser
    // only Read and Write. Returning m_bytes here would make the tests of that path repeat the
    // memory file ones.
    const char* GetPointerConst() const override { return nullptr; }
    char* GetPointer() override { return nullptr; }
    bool Open(const SB::Path&, MODE) override { return false; }
    bool Valid() const override { return true; }
    // Accepts positions past the end: a later read there delivers nothing, and a later write fills
    // the gap with zeros.
    void Seek(size_t offset) const override { m_position = offset; }
    size_t Tell() const override { return m_position; }
    size_t GetSize() const override { return m_bytes.size(); }
    bool Read(char* buffer, size_t size, size_t* count) const override
    {
        size_t end = std::min(m_bytes.size(), m_readLimit);
        // Delivers what lies before the nearer of the data's end and the limit. With seven bytes,
        // a limit of 5 and the position at 4, a request for three gets one byte, moves the
        // position to 5 and returns false.
        size_t got = m_position < end ? std::min(size, end - m_position) : 0;
        // When the position lies past the end nothing is copied, but the source pointer must still
        // stay within the string, hence the second min.
        std::memcpy(buffer, m_bytes.data() + std::min(m_position, m_bytes.size()), got);
        m_position += got;
        if (count)
            *count = got;
        return got == size;
    }
    bool Write(const wchar_t*, size_t) override { return false; }
    bool Write(const char* data, size_t size) override
    {
        // Unlike a read, a write is taken whole or not at all, and a refused one moves nothing.
        // With a limit of 6, single bytes at positions 4 and 5 fit, and the next is refused
        // because 6 + 1 > 6.
        if (m_position + size > m_writeLimit)
            return false;
        // Grows only when the write passes the end, so writing after a seek back replaces bytes in
        // place and keeps those behind them.
        if (m_position + size > m_bytes.size())
            m_bytes.resize(m_position + size);
        std::memcpy(&m_bytes[m_position], data, size);
        m_position += size;
        return true;
    }
    void Flush() override {}

    const std::string& Contents() const { return m_bytes; }

private:
    std::string m_bytes;
    size_t m_readLimit;
    size_t m_writeLimit;
    // Mutable because the interface declares Seek and Read const although both move the position.
    mutable size_t m_position = 0;
};

// Records the assertion dialogs and answers them.
class Reports {
public:
    // The handler captures this object's address, so the object must not be copied or moved while
    // installed; the deleted copy operations below see to that.
    Reports()
    {
        SB::SetMessageBoxHandler([this](const SB::MessageBoxRequest& request) {
            m_texts.push_back(request.text);
            return m_answer;
        });
    }
    // Removes the handler that points at this object before its members go away; a later failed
    // check would otherwise call into a dead object.
    ~Reports() { SB::SetMessageBoxHandler({}); }
    Reports(const Reports&) = delete;
    Reports& operator=(const Reports&) = delete;

    // MB_RESULT_NO is the answer that silences the failing check from then on, not just for the
    // current report.
    void AnswerIgnore() { m_answer = SB::MB_RESULT_NO; }
    void Clear() { m_texts.clear(); }
    // The failed expression of each report, in order; every report must
    // carry the family's message.
    std::vector<std::string> Expressions() const
    {
        std::vector<std::string> expressions;
        for (const std::string& text : m_texts) {
            // rfind with position 0 looks only at the start of the text, so this is a prefix test.
            EXPECT_EQ(text.rfind("IO Error\n", 0), 0u) << text;
            // Cuts out what stands between the first line and the marker. In "IO
            // Error\nfile.ReadInt(x) - is false" the newline is at 8, so the expression starts at
            // 9 and runs for 15 characters.
            size_t start = text.find('\n') + 1;
            expressions.push_back(text.substr(start, text.find(" - is false") - start));
        }
        return expressions;
    }

private:
    std::vector<std::string> m_texts;
    // Cancel leaves a failing check active, so the same check can report again; the test that
    // expects two reports from one string write depends on this.
    int m_answer = SB::MB_RESULT_CANCEL;
};

// The two bytes of Dark differ, so its encoding, 03 02, shows both the width of the underlying
// type and the byte order.
enum class Shade : uint16_t { Light = 1, Dark = 0x0203 };

// A record that mixes a vector, a matrix, a map, pairs and an enum, so one round trip covers how
// they nest.
struct Stroke {
    std::vector<glm::vec4> points;
    glm::mat4 transform{1.0f};
    unsigned int colour = 0;
    bool selected = false; // a view flag, never stored
    std::map<std::string, float> tags;
    std::vector<std::pair<float, glm::vec3>> ramp;
    Shade shade = Shade::Light;
};

// One routine serves both writing and reading, so the two cannot drift apart. The order of the
// calls is the order of the bytes: moving, adding or removing a line changes the stored format.
void SerialiseFields(SB::SerialisationStream& stream, Stroke& stroke)
{
    SB::TransferField(stream, stroke.points);
    SB::TransferField(stream, stroke.transform);
    SB::TransferField(stream, stroke.colour);
    SB::TransferField(stream, stroke.tags);
    SB::TransferField(stream, stroke.ramp);
    SB::TransferField(stream, stroke.shade);
}

} // namespace

TEST(Serialisation, ValuesHaveTheirDocumentedBytes)
{
    // Element r of column c holds c * 4 + r, so writing column by column gives 0, 1, 2 up to 15. A
    // row-first writer would begin 0, 4, 8 and fail the comparison.
    glm::mat4 columns;
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            columns[c][r] = float(c * 4 + r);
    std::string mat4Bytes;
    for (int i = 0; i < 16; ++i) {
        float f = float(i);
        mat4Bytes.append(reinterpret_cast<const char*>(&f), 4);
    }
    int fixedInts[3] = {1, 2, 3};

    struct Case {
        const char* name;
        std::function<std::string()> encode;
        std::string expected;
    };
    // Strings, vectors and maps start with a four-byte count. In the row on unsigned keys, 0xC3 is
    // 195 and sorts after 'a', which is 97; compared as signed chars it would be -61 and come
    // first, and the stored order would change.
    const Case cases[] = {
        {"int 1", [] { return Encode(1); }, "01 00 00 00"},
        {"float 1", [] { return Encode(1.0f); }, "00 00 80 3F"},
        {"bool true", [] { return Encode(true); }, "01"},
        {"bool false", [] { return Encode(false); }, "00"},
        {"int8", [] { return Encode(int8_t(-2)); }, "FE"},
        {"uint8", [] { return Encode(uint8_t(200)); }, "C8"},
        {"char", [] { return Encode('A'); }, "41"},
        {"int16", [] { return Encode(int16_t(-2)); }, "FE FF"},
        {"uint16", [] { return Encode(uint16_t(0x1234)); }, "34 12"},
        {"unsigned int", [] { return Encode(0xDEADBEEFu); }, "EF BE AD DE"},
        {"int64", [] { return Encode(int64_t(-2)); }, "FE FF FF FF FF FF FF FF"},
        {"uint64", [] { return Encode(uint64_t(0x0102030405060708ull)); }, "08 07 06 05 04 03 02 01"},
        {"double 1", [] { return Encode(1.0); }, "00 00 00 00 00 00 F0 3F"},
        {"enum as its underlying type", [] { return Encode(Shade::Dark); }, "03 02"},
        {"empty string", [] { return Encode(std::string()); }, "00 00 00 00"},
        {"string keeps NUL and high bytes", [] { return Encode(std::string("a\0\xFF", 3)); },
         "03 00 00 00 61 00 FF"},
        {"vector of char", [] { return Encode(std::vector<char>{'x', 'y'}); }, "02 00 00 00 78 79"},
        {"vector of float pairs",
         [] { return Encode(std::vector<std::pair<float, float>>{{0.5f, 1.0f}}); },
         "01 00 00 00 00 00 00 3F 00 00 80 3F"},
        {"vector of strings", [] { return Encode(std::vector<std::string>{"a", ""}); },
         "02 00 00 00 01 00 00 00 61 00 00 00 00"},
        {"map in ascending key order", [] { return Encode(std::map<std::string, float>{{"b", 1.0f}, {"a", 2.0f}}); },
         "02 00 00 00 01 00 00 00 61 00 00 00 40 01 00 00 00 62 00 00 80 3F"},
        {"string keys compare as unsigned bytes, shorter first",
         [] { return Encode(std::map<std::string, bool>{{"\xC3", true}, {"ab", true}, {"a", false}}); },
         "03 00 00 00 01 00 00 00 61 00 02 00 00 00 61 62 01 01 00 00 00 C3 01"},
        {"map of int", [] { return Encode(std::map<int, int>{{2, 20}, {1, 10}}); },
         "02 00 00 00 01 00 00 00 0A 00 00 00 02 00 00 00 14 00 00 00"},
        {"vec3", [] { return Encode(glm::vec3(1.0f, 2.0f, -2.0f)); }, "00 00 80 3F 00 00 00 40 00 00 00 C0"},
        {"vec4", [] { return Encode(glm::vec4(0.0f, 0.0f, 0.0f, 1.0f)); },
         "00 00 00 00 00 00 00 00 00 00 00 00 00 00 80 3F"},
        {"ivec4", [] { return Encode(glm::ivec4(1, -1, 2, 3)); },
         "01 00 00 00 FF FF FF FF 02 00 00 00 03 00 00 00"},
        {"mat4 column by column", [&] { return Encode(columns); }, Hex(mat4Bytes)},
        {"fixed array has no count", [&] { return Encode(fixedInts); }, "01 00 00 00 02 00 00 00 03 00 00 00"},
        {"std::array has no count", [] { return Encode(std::array<uint16_t, 2>{1, 2}); }, "01 00 02 00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Hex(c.encode()), c.expected) << c.name;
}

TEST(Serialisation, RecordsRoundTripThroughTheirFieldRoutine)
{
    Stroke stroke;
    stroke.points = {{1, 2, 3, 4}, {-1, 0.5f, 0, 1e30f}};
    stroke.transform[3] = glm::vec4(7, 8, 9, 1);
    stroke.colour = 0xFF00FF80u;
    // Set to true, the opposite of the default, so that finding false after the read proves the
    // flag was not stored.
    stroke.selected = true;
    stroke.tags = {{"skin", 0.25f}, {"", 1.0f}};
    stroke.ramp = {{0.0f, {1, 0, 0}}, {1.0f, {0, 0, 1}}};
    stroke.shade = Shade::Dark;

    FileHandle h = LumivoxTest::AppendableMemoryFile("mem");
    SB::WriteToFile(h, std::vector<Stroke>{stroke, Stroke()});
    // count + two strokes, each: points, 64, colour, tags, ramp, shade.
    const size_t expected = 4 + (4 + 32 + 64 + 4 + (4 + 8 + 12) + (4 + 32) + 2) +
                            (4 + 64 + 4 + 4 + 4 + 2);
    // The first stroke takes 166 bytes and the default one 82, which with the count of 4 makes
    // 252. Among the tags the empty key costs 8 bytes, a length and a float, and "skin" costs 12.
    EXPECT_EQ(h.GetSize(), expected);
    EXPECT_EQ(h.Tell(), expected) << "the caller's handle sees the position move";

    Reports reports;
    std::vector<Stroke> back;
    // Writing and reading share one position, which stands at the end after the write.
    h.Seek(0);
    SB::ReadFromFile(h, back);
    EXPECT_EQ(h.Tell(), expected);
    EXPECT_TRUE(reports.Expressions().empty());
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].points, stroke.points);
    EXPECT_EQ(back[0].transform, stroke.transform);
    EXPECT_EQ(back[0].colour, stroke.colour);
    EXPECT_FALSE(back[0].selected) << "a field the routine leaves out is not stored";
    EXPECT_EQ(back[0].tags, stroke.tags);
    EXPECT_EQ(back[0].ramp, stroke.ramp);
    EXPECT_EQ(back[0].shade, Shade::Dark);
    EXPECT_TRUE(back[1].points.empty());
    EXPECT_EQ(back[1].transform, glm::mat4(1.0f));

    // Values of every kind come back as they went, also through a stream
    // whose bytes are not in memory.
    std::vector<bool> flags = {true, false, true};
    std::map<int, std::vector<std::string>> lists = {{-3, {"x", std::string("\0y", 2)}}, {9, {}}};
    int16_t samples[3] = {-32768, 0, 32767};
    // Has no limits in effect; it is used here only because it gives out no pointer to its bytes.
    auto file = std::make_shared<LimitedFile>("", SIZE_MAX, SIZE_MAX);
    FileHandle limited(file, "limited");
    SB::WriteToFile(limited, flags);
    SB::WriteToFile(limited, lists);
    SB::WriteToFile(limited, samples);
    SB::WriteToFile(limited, int64_t(INT64_MIN));
    SB::WriteToFile(limited, 0.1);

    // The bytes carry no type marks, so the values must be read back in the order and with the
    // types they were written.
    limited.Seek(0);
    std::vector<bool> flagsBack;
    std::map<int, std::vector<std::string>> listsBack;
    int16_t samplesBack[3] = {};
    int64_t wideBack = 0;
    double doubleBack = 0;
    SB::ReadFromFile(limited, flagsBack);
    SB::ReadFromFile(limited, listsBack);
    SB::ReadFromFile(limited, samplesBack);
    SB::ReadFromFile(limited, wideBack);
    SB::ReadFromFile(limited, doubleBack);
    EXPECT_EQ(flagsBack, flags);
    EXPECT_EQ(listsBack, lists);
    EXPECT_EQ(std::vector<int16_t>(samplesBack, samplesBack + 3), std::vector<int16_t>(samples, samples + 3));
    EXPECT_EQ(wideBack, INT64_MIN);
    EXPECT_EQ(doubleBack, 0.1);
    // Ending exactly at the end shows that the reads together consumed as many bytes as the writes
    // produced.
    EXPECT_EQ(limited.Tell(), limited.GetSize());
    EXPECT_TRUE(reports.Expressions().empty());
}

TEST(Serialisation, ReadingResizesVectorsAndMergesIntoMaps)
{
    // The stored "a" replaces 9 with 1, "b" is added, and the keys missing from the file stay. A
    // caller who wants only the stored entries has to clear the map first.
    std::map<std::string, float> map = {{"a", 9.0f}, {"c", 3.0f}, {"d", 4.0f}, {"e", 5.0f}};
    SB::ReadFromFile(LumivoxTest::MemoryFileOf(Encode(std::map<std::string, float>{{"a", 1.0f}, {"b", 2.0f}}), "mem"), map);
    EXPECT_EQ(map, (std::map<std::string, float>{{"a", 1.0f}, {"b", 2.0f}, {"c", 3.0f}, {"d", 4.0f}, {"e", 5.0f}}));

    // A vector, unlike a map, takes the stored size: three elements shrink to one and the old ones
    // are gone.
    std::vector<int> vector = {7, 8, 9};
    SB::ReadFromFile(LumivoxTest::MemoryFileOf(Encode(std::vector<int>{5}), "mem"), vector);
    EXPECT_EQ(vector, std::vector<int>{5});

    std::string text = "old";
    // Four zero bytes are a length of zero, which must replace the old text and not leave it
    // standing.
    SB::ReadFromFile(LumivoxTest::MemoryFileOf(std::string(4, '\0'), "mem"), text);
    EXPECT_EQ(text, "");
}

TEST(Serialisation, ShortReadsReportAndKeepWhatTheFileHad)
{
    Reports reports;
    // The four bytes all differ, so the result shows which ones were replaced: 34 12 overwrite DD
    // CC, the low bytes, while AA BB keep their old value.
    int32_t value = int32_t(0xAABBCCDD);
    FileHandle h = LumivoxTest::MemoryFileOf("\x34\x12", "mem");
    SB::ReadFromFile(h, value);
    EXPECT_EQ(uint32_t(value), 0xAABB1234u) << "the two bytes land in the low half";
    EXPECT_EQ(reports.Expressions(), std::vector<std::string>{"file.ReadInt(x)"});

    // A file that ends before a string's length yields an empty string.
    reports.Clear();
    std::string text = "old";
    SB::ReadFromFile(LumivoxTest::MemoryFileOf("", "mem"), text);
    EXPECT_EQ(text, "");
    EXPECT_EQ(reports.Expressions(), std::vector<std::string>{"file.ReadInt(s)"});

    // A short read inside a container leaves that element as far as it got
    // and the container's size as stored.
    reports.Clear();
    std::vector<std::string> strings = {"x", "y", "z"};
    // After the count come eight bytes, just enough for the lengths of two strings, so the count
    // is accepted. The first string uses six of them; the second finds only two of its four length
    // bytes and ends up empty.
    SB::ReadFromFile(LumivoxTest::MemoryFileOf(Le32(2) + Le32(2) + "ab" + std::string("\x05\0", 2), "mem"), strings);
    EXPECT_EQ(strings, (std::vector<std::string>{"ab", ""}));
    EXPECT_EQ(reports.Expressions(), std::vector<std::string>{"file.ReadInt(s)"});
}

TEST(Serialisation, EveryKindReportsItsOwnOperation)
{
    struct Case {
        // The literal source text of the failed check. Renaming a variable or changing a cast
        // inside such a check in the serialiser changes the report, and these strings must then
        // follow.
        const char* expression;
        std::function<void(const FileHandle&)> transfer;
    };
    // Int writes are covered by the Ignore test, which silences that site.
    const Case writes[] = {
        {"file.WriteBool(x)", [](const FileHandle& f) { SB::WriteToFile(f, true); }},
        {"file.WriteByte(reinterpret_cast<int8_t&>(x))", [](const FileHandle& f) { SB::WriteToFile(f, 'c'); }},
        {"file.WriteByte(x)", [](const FileHandle& f) { SB::WriteToFile(f, int8_t(1)); }},
        {"file.WriteByte(x)", [](const FileHandle& f) { SB::WriteToFile(f, uint8_t(1)); }},
        {"file.WriteInt16(x)", [](const FileHandle& f) { SB::WriteToFile(f, int16_t(1)); }},
        {"file.WriteUInt16(x)", [](const FileHandle& f) { SB::WriteToFile(f, uint16_t(1)); }},
        {"file.WriteUInt(x)", [](const FileHandle& f) { SB::WriteToFile(f, 1u); }},
        {"file.WriteInt64(x)", [](const FileHandle& f) { SB::WriteToFile(f, int64_t(1)); }},
        {"file.WriteUInt64(x)", [](const FileHandle& f) { SB::WriteToFile(f, uint64_t(1)); }},
        {"file.WriteFloat(x)", [](const FileHandle& f) { SB::WriteToFile(f, 1.0f); }},
        {"file.WriteDouble(x)", [](const FileHandle& f) { SB::WriteToFile(f, 1.0); }},
        {"file.WriteUInt64(x)", [](const FileHandle& f) { SB::WriteToFile(f, LumivoxTest::MemoryFileOf("abc", "mem")); }},
    };
    // The variables start fresh in each row because the reads fail at once. A vector fails on its
    // count, read as a plain int, while a string's length has a check of its own, which is why one
    // row ends in (s) and the other in (x).
    const Case reads[] = {
        {"file.ReadBool(x)", [](const FileHandle& f) { bool v{}; SB::ReadFromFile(f, v); }},
        {"file.ReadByte(reinterpret_cast<int8_t&>(x))", [](const FileHandle& f) { char v{}; SB::ReadFromFile(f, v); }},
        {"file.ReadByte(x)", [](const FileHandle& f) { int8_t v{}; SB::ReadFromFile(f, v); }},
        {"file.ReadByte((int8_t&)x)", [](const FileHandle& f) { uint8_t v{}; SB::ReadFromFile(f, v); }},
        {"file.ReadInt16(x)", [](const FileHandle& f) { int16_t v{}; SB::ReadFromFile(f, v); }},
        {"file.ReadUInt16(x)", [](const FileHandle& f) { uint16_t v{}; SB::ReadFromFile(f, v); }},
        {"file.ReadInt(x)", [](const FileHandle& f) { int v{}; SB::ReadFromFile(f, v); }},
        {"file.ReadUInt(x)", [](const FileHandle& f) { unsigned v{}; SB::ReadFromFile(f, v); }},
        {"file.ReadInt64(x)", [](const FileHandle& f) { int64_t v{}; SB::ReadFromFile(f, v); }},
        {"file.ReadUInt64(x)", [](const FileHandle& f) { uint64_t v{}; SB::ReadFromFile(f, v); }},
        {"file.ReadFloat(x)", [](const FileHandle& f) { float v{}; SB::ReadFromFile(f, v); }},
        {"file.ReadDouble(x)", [](const FileHandle& f) { double v{}; SB::ReadFromFile(f, v); }},
        {"file.ReadInt(s)", [](const FileHandle& f) { std::string v; SB::ReadFromFile(f, v); }},
        {"file.ReadInt(x)", [](const FileHandle& f) { std::vector<int> v; SB::ReadFromFile(f, v); }},
        {"file.ReadUInt64(x)", [](const FileHandle& f) { FileHandle v = LumivoxTest::AppendableMemoryFile("mem"); SB::ReadFromFile(f, v); }},
    };
    Reports reports;
    for (const Case& c : writes) {
        reports.Clear();
        // A write limit of 0 makes the first byte fail. The embedded file still gives a single
        // report: once its size is refused, its three bytes cause no second one.
        c.transfer(FileHandle(std::make_shared<LimitedFile>("", SIZE_MAX, 0), "full"));
        EXPECT_EQ(reports.Expressions(), std::vector<std::string>{c.expression});
    }
    for (const Case& c : reads) {
        reports.Clear();
        c.transfer(LumivoxTest::MemoryFileOf("", "mem"));
        EXPECT_EQ(reports.Expressions(), std::vector<std::string>{c.expression});
    }

    // The string reader takes the bytes in one read; a disk error in the
    // middle of them leaves the bytes that did arrive.
    reports.Clear();
    std::string text;
    // A read limit of 5 lets through the four length bytes and one character. The string already
    // has its full length of 3 when the read fails, so the two characters that never came stay
    // zero.
    SB::ReadFromFile(FileHandle(std::make_shared<LimitedFile>(Le32(3) + "abc", 5, 0), "broken"), text);
    EXPECT_EQ(text, std::string("a\0\0", 3));
    EXPECT_EQ(reports.Expressions(), std::vector<std::string>{"file.Read(&x[0], x.size())"});

    // A string is written one byte at a time, so a full file takes the
    // bytes that still fit.
    reports.Clear();
    auto full = std::make_shared<LimitedFile>("", SIZE_MAX, 6);
    // The limit of 6 leaves room for the length and two characters. 'c' and 'd' are each tried and
    // refused, which gives the two reports expected below.
    SB::WriteToFile(FileHandle(full, "full"), std::string("abcd"));
    EXPECT_EQ(full->Contents(), Le32(4) + "ab");
    EXPECT_EQ(reports.Expressions(),
              std::vector<std::string>(2, "file.WriteByte(reinterpret_cast<int8_t&>(x))"));
}

TEST(Serialisation, IgnoredSiteStaysSilentButStillWrites)
{
    Reports reports;
    reports.AnswerIgnore();
    auto file = std::make_shared<LimitedFile>("", SIZE_MAX, 4);
    FileHandle h(file, "small");
    SB::WriteToFile(h, 1);
    // The first int filled the four bytes the file accepts, so this one fails, is reported and
    // gets the Ignore answer.
    SB::WriteToFile(h, 2);
    EXPECT_EQ(reports.Expressions(), std::vector<std::string>{"file.WriteInt(x)"});

    reports.Clear();
    SB::WriteToFile(h, 3);
    EXPECT_TRUE(reports.Expressions().empty()) << "the site was silenced";
    // Back at the start there is room again, so the silenced check meets a write that succeeds.
    h.Seek(0);
    SB::WriteToFile(h, 9);
    EXPECT_EQ(Hex(file->Contents()), "09 00 00 00") << "silencing stops the report, not the write";
}

TEST(Serialisation, CountsBeyondTheDataAllocateNothing)
{
    // Each reader gets a stored count and then eight bytes of data, and must
    // leave its container as it was without allocating for the count.
    struct Case {
        const char* name;
        int32_t count;
        std::function<void(const FileHandle&)> readAndCheck;
    };
    const Case cases[] = {
        {"vector of char", INT_MAX,
         [](const FileHandle& f) {
             std::vector<char> v = {'q'};
             SB::ReadFromFile(f, v);
             EXPECT_EQ(v, std::vector<char>{'q'});
             // The size alone would not reveal a reader that reserved room before it refused the
             // count; an unchanged capacity does.
             EXPECT_EQ(v.capacity(), 1u);
         }},
        {"vector of strings", INT_MAX,
         [](const FileHandle& f) {
             std::vector<std::string> v;
             SB::ReadFromFile(f, v);
             EXPECT_EQ(v.capacity(), 0u);
         }},
        {"map", INT_MAX,
         [](const FileHandle& f) {
             std::map<int, int> m = {{1, 1}};
             SB::ReadFromFile(f, m);
             EXPECT_EQ(m, (std::map<int, int>{{1, 1}}));
         }},
        {"string", INT_MAX,
         [](const FileHandle& f) {
             std::string s = "old";
             SB::ReadFromFile(f, s);
             // A refused length empties the string, whereas a vector or map keeps its old content
             // after a refused count.
             EXPECT_EQ(s, "");
             // An empty string may own a small built-in buffer, so its capacity is only bounded
             // here and not compared with zero.
             EXPECT_LT(s.capacity(), 100u);
         }},
        {"negative vector count", -1,
         [](const FileHandle& f) {
             std::vector<char> v = {'q'};
             SB::ReadFromFile(f, v);
             EXPECT_EQ(v, std::vector<char>{'q'});
         }},
        {"negative string length", -5,
         [](const FileHandle& f) {
             std::string s;
             SB::ReadFromFile(f, s);
             EXPECT_EQ(s, "");
         }},
        {"three ints in eight bytes", 3,
         [](const FileHandle& f) {
             // Three ints need twelve bytes and only eight follow the count, so it is refused
             // although the number itself is small.
             std::vector<int> v;
             SB::ReadFromFile(f, v);
             EXPECT_TRUE(v.empty());
         }},
        {"three strings in eight bytes", 3,
         [](const FileHandle& f) {
             // An empty string still takes four bytes for its length, so three strings need at
             // least twelve.
             std::vector<std::string> v;
             SB::ReadFromFile(f, v);
             EXPECT_TRUE(v.empty());
         }},
    };
    Reports reports;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reports.Clear();
        FileHandle h = LumivoxTest::MemoryFileOf(Le32(c.count) + "12345678", "mem");
        c.readAndCheck(h);
        EXPECT_EQ(reports.Expressions().size(), 1u);
        // Twelve is the count's four bytes plus the eight of data. Skipping to the end keeps later
        // reads from decoding leftover bytes as values, which the failing int read below confirms.
        EXPECT_EQ(h.Tell(), 12u) << "the rest of a damaged stream is abandoned";

        reports.Clear();
        int next = 0;
        SB::ReadFromFile(h, next);
        EXPECT_EQ(reports.Expressions(), std::vector<std::string>{"file.ReadInt(x)"});
    }

    // The bound is exact: two ints fit in eight bytes.
    reports.Clear();
    std::vector<int> two;
    SB::ReadFromFile(LumivoxTest::MemoryFileOf(Le32(2) + "12345678", "mem"), two);
    EXPECT_EQ(two.size(), 2u);
    EXPECT_TRUE(reports.Expressions().empty());
}

TEST(Serialisation, EmbeddedFilesCarryTheirSizeAndBytes)
{
    Reports reports;

    // An empty inner file is eight zero bytes, and reading one leaves the
    // inner file alone.
    EXPECT_EQ(Hex(Encode(LumivoxTest::AppendableMemoryFile("mem"))), "00 00 00 00 00 00 00 00");
    FileHandle untouched = LumivoxTest::MemoryFileOf("zzz", "mem");
    // Moves off the start so that the check below would notice a reader that rewinds the inner
    // file as well as one that rewrites it.
    untouched.Seek(2);
    SB::ReadFromFile(LumivoxTest::MemoryFileOf(std::string(8, '\0'), "mem"), untouched);
    EXPECT_EQ(LumivoxTest::MemoryBytes(untouched), "zzz");
    EXPECT_EQ(untouched.Tell(), 2u);

    // From a memory stream the position moves by exactly 8 + n.
    FileHandle packet = LumivoxTest::AppendableMemoryFile("mem");
    SB::WriteToFile(packet, LumivoxTest::MemoryFileOf("abc", "mem"));
    // Something has to follow the embedded file, or a reader that stops a few bytes early or late
    // would go unnoticed.
    SB::WriteToFile(packet, 42);
    EXPECT_EQ(Hex(LumivoxTest::MemoryBytes(packet)), "03 00 00 00 00 00 00 00 61 62 63 2A 00 00 00");
    packet.Seek(0);
    FileHandle inner = LumivoxTest::AppendableMemoryFile("mem");
    SB::ReadFromFile(packet, inner);
    // Eight bytes of size and three of content.
    EXPECT_EQ(packet.Tell(), 11u);
    EXPECT_EQ(LumivoxTest::MemoryBytes(inner), "abc");
    int after = 0;
    SB::ReadFromFile(packet, after);
    EXPECT_EQ(after, 42);

    // Streams and inner files whose bytes are not in memory go through a copy.
    LumivoxTest::TempDir dir;
    {
        FileHandle disk(new SB::DiskFile(dir / "inner.bin", SB::IFile::FILE_WRITE_UPDATE), "inner.bin");
        ASSERT_TRUE(disk.Valid());
        // Leaves the inner file's position at 7, its end. The whole payload must be stored all the
        // same, not just what lies after the position.
        disk.Write("payload", 7);
        FileHandle outer(new SB::DiskFile(dir / "outer.bin", SB::IFile::FILE_WRITE_UPDATE), "outer.bin");
        SB::WriteToFile(outer, disk);
        SB::WriteToFile(outer, 7);
        outer.Seek(0);
        FileHandle back = LumivoxTest::AppendableMemoryFile("mem");
        SB::ReadFromFile(outer, back);
        EXPECT_EQ(LumivoxTest::MemoryBytes(back), "payload");
        int seven = 0;
        SB::ReadFromFile(outer, seven);
        EXPECT_EQ(seven, 7);
    }
    EXPECT_TRUE(reports.Expressions().empty());
}

TEST(Serialisation, DamagedEmbeddedFilesNeverReadPastTheData)
{
    Reports reports;
    // A size far beyond the data: the inner file gets the bytes that are
    // there and the stream stops at its end.
    uint64_t huge = uint64_t(1) << 40;
    std::string stored(reinterpret_cast<const char*>(&huge), 8);
    // Runs both ways of fetching the bytes, through a pointer and through reads into a copy, since
    // each has to bound the announced size by itself.
    for (bool inMemory : {true, false}) {
        SCOPED_TRACE(inMemory ? "memory stream" : "stream without memory");
        reports.Clear();
        FileHandle source = inMemory ? LumivoxTest::MemoryFileOf(stored + "abc", "mem")
                                     : FileHandle(std::make_shared<LimitedFile>(stored + "abc", SIZE_MAX, 0), "f");
        FileHandle inner = LumivoxTest::AppendableMemoryFile("mem");
        SB::ReadFromFile(source, inner);
        EXPECT_EQ(LumivoxTest::MemoryBytes(inner), "abc");
        // The position stops after the eight size bytes and the three that exist, far short of the
        // announced 2^40.
        EXPECT_EQ(source.Tell(), 11u);
        EXPECT_EQ(reports.Expressions().size(), 1u);
    }

    // With no inner file to fill, the bytes are stepped over.
    reports.Clear();
    FileHandle packet = LumivoxTest::AppendableMemoryFile("mem");
    SB::WriteToFile(packet, LumivoxTest::MemoryFileOf("abc", "mem"));
    SB::WriteToFile(packet, 42);
    packet.Seek(0);
    FileHandle nothing;
    SB::ReadFromFile(packet, nothing);
    // Only the missing inner file is reported. The stream still moves past the three bytes, so the
    // 42 behind them is read correctly below.
    EXPECT_EQ(reports.Expressions(), std::vector<std::string>{"inner.Valid()"});
    int after = 0;
    SB::ReadFromFile(packet, after);
    EXPECT_EQ(after, 42);

    // A handle without a stream is reported, not dereferenced.
    reports.Clear();
    SB::WriteToFile(FileHandle(), 1);
    EXPECT_EQ(reports.Expressions(), std::vector<std::string>{"file.Valid()"});
}

TEST(Serialisation, RastersCarryTypeSizeAndPaddedRows)
{
    Raster raster = Raster::ConstructEmpty(Raster::R8, glm::ivec3(2, 1, 1));
    ASSERT_TRUE(raster.Valid());
    raster.GetData()[0] = 7;
    raster.GetData()[1] = 9;
    // Four ints come first, the type and the three dimensions, then the pixels. A row of two
    // one-byte pixels is padded to four bytes, hence the two zeros after 07 09.
    EXPECT_EQ(Hex(Encode(raster)), "00 00 00 00 02 00 00 00 01 00 00 00 01 00 00 00 07 09 00 00");

    Raster rgb = Raster::ConstructEmpty(Raster::RGB16, glm::ivec3(3, 2, 2));
    // Neighbouring bytes differ, so rows that were shifted or swapped in storage would fail the
    // comparison.
    for (uint64_t i = 0; i < rgb.GetDataSize(); ++i)
        rgb.GetData()[i] = uint8_t(i * 7 + 1);
    FileHandle h = LumivoxTest::AppendableMemoryFile("mem");
    SB::WriteToFile(h, std::vector<Raster>{raster, rgb, Raster()});
    // For a raster, size() covers the stored header as well as the data, so the sum needs only the
    // vector's own four-byte count on top.
    EXPECT_EQ(h.GetSize(), 4 + raster.size() + rgb.size() + Raster().size());

    Reports reports;
    h.Seek(0);
    // Begins with a raster of another type and size, which the read must replace completely
    // instead of keeping its old shape or bytes.
    std::vector<Raster> back = {Raster::ConstructEmpty(Raster::RF, glm::ivec3(5, 5, 5))};
    SB::ReadFromFile(h, back);
    EXPECT_EQ(h.Tell(), h.GetSize());
    ASSERT_EQ(back.size(), 3u);
    EXPECT_TRUE(reports.Expressions().empty());
    for (size_t i = 0; i < 2; ++i) {
        const Raster& expected = i == 0 ? raster : rgb;
        ASSERT_TRUE(back[i].Valid()) << i;
        EXPECT_EQ(back[i].GetDataType(), expected.GetDataType());
        EXPECT_EQ(back[i].GetSize(), expected.GetSize());
        EXPECT_EQ(std::memcmp(back[i].GetData(), expected.GetData(), expected.GetDataSize()), 0);
        EXPECT_NE(back[i].GetData(), expected.GetData()) << "a read raster has bytes of its own";
    }
    // An empty raster is stored too and comes back invalid with zero size, without counting as
    // damage: no report was made above.
    EXPECT_FALSE(back[2].Valid());
    EXPECT_EQ(back[2].GetSize(), glm::ivec3(0));
}

TEST(Serialisation, DamagedRasterHeadersAllocateNothing)
{
    struct Case {
        const char* name;
        int32_t type;
        glm::ivec3 size;
    };
    // Eight bytes follow each header. Three rows of four one-byte pixels need twelve, while two
    // would have fitted. The product of three INT_MAX sides is near 2^93, too large for 64 bits,
    // so a size check that let it wrap could accept it.
    const Case cases[] = {
        {"larger than the data", Raster::RGBAF, {INT_MAX, INT_MAX, INT_MAX}},
        {"one row more than the data", Raster::R8, {4, 3, 1}},
        {"negative size", Raster::R8, {-1, 2, 2}},
    };
    Reports reports;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reports.Clear();
        FileHandle h = LumivoxTest::MemoryFileOf(Le32(c.type) + Le32(c.size.x) + Le32(c.size.y) + Le32(c.size.z) + "12345678", "mem");
        // Starts out valid, so the checks below show that a refused header clears the old raster
        // and does not leave it in place.
        Raster raster = Raster::ConstructEmpty(Raster::R8, glm::ivec3(1, 1, 1));
        SB::ReadFromFile(h, raster);
        EXPECT_FALSE(raster.Valid());
        EXPECT_EQ(raster.GetData(), nullptr);
        EXPECT_EQ(reports.Expressions(), std::vector<std::string>{"rasterFitsStream"});
        EXPECT_EQ(h.Tell(), h.GetSize());
    }

    // A header cut short reports each missing dimension and gives no raster.
    reports.Clear();
    Raster raster = Raster::ConstructEmpty(Raster::R8, glm::ivec3(4, 4, 4));
    // The type and the width are there, the other two dimensions are missing. Each gives one
    // report, and no further one comes from the size check.
    SB::ReadFromFile(LumivoxTest::MemoryFileOf(Le32(0) + Le32(2), "mem"), raster);
    EXPECT_FALSE(raster.Valid());
    EXPECT_EQ(reports.Expressions(), std::vector<std::string>(2, "file.ReadInt(x)"));

    // A raster whose bytes were moved away still writes as many bytes as its
    // header announces, so the values after it stay readable.
    reports.Clear();
    Raster source = Raster::ConstructEmpty(Raster::R8, glm::ivec3(3, 1, 1));
    // The move takes the pixels but leaves the dimensions in source, so its header still announces
    // a 3 by 1 by 1 raster.
    Raster taken = std::move(source);
    FileHandle packet = LumivoxTest::AppendableMemoryFile("mem");
    SB::WriteToFile(packet, source);
    SB::WriteToFile(packet, 5);
    // Three pixels make one padded row of four bytes, written as zeros, and the 5 follows right
    // after it, where a reader that trusts the header will look.
    EXPECT_EQ(Hex(LumivoxTest::MemoryBytes(packet)), "00 00 00 00 03 00 00 00 01 00 00 00 01 00 00 00 00 00 00 00 05 00 00 00");
    EXPECT_EQ(reports.Expressions(), std::vector<std::string>{"bytesMatchSize"});
}
