/*
 * Checks how a reference file is turned into a series: the wildcard matchers first, then
 * DirectoryDescription, which takes one path and yields a file type, a template string with
 * numbered keys, and an ordered file list. The series tests share one pattern: create names in a
 * temporary folder, call InspectByReferenceFile, then compare the results with the expected
 * values. Expected lists are written in the expected order, so each comparison checks membership
 * and sorting together. A description can be inspected again, and a chosen key position carries
 * over to the next inspection.
 */
#include "volumesources/DirectoryDescription.h"

#include "volumesources/Nd2Library.h"

#include "support/TempDir.h"
#include "volumesources/DICOMTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// GoogleTest builds a new fixture object for each test, so every test starts with its own folder
// and sees no names left by another one.
class FileSeriesTest : public ::testing::Test {
protected:
    // Empty files: the series detection of one-plane-per-file formats looks
    // at names only.
    void Touch(const std::vector<std::string>& names)
    {
        // Each file gets the single byte "x". The stream is a temporary, so the file is closed
        // before the next name is handled and before any inspection starts.
        for (const std::string& name : names)
            std::ofstream(m_dir / name) << "x";
    }
    std::string Path(const std::string& name) const { return (m_dir / name).string(); }
    // Keeps the order of the names, which makes the result usable as the expected sorted list.
    std::vector<std::string> Paths(const std::vector<std::string>& names) const
    {
        std::vector<std::string> paths;
        for (const std::string& name : names)
            paths.push_back(Path(name));
        return paths;
    }

    LumivoxTest::TempDir m_dir;
};

TEST(WildcardTest, MatchesTheTable)
{
    // wildCmp and wildDigit are the verdicts expected from the two matchers for the same pair.
    // They differ where "*" would have to take something other than digits: "abc" against "a*c"
    // passes only WildCmp. An empty run satisfies both, as "ac" against "a*c" shows.
    struct Case {
        const char* string;
        const char* pattern;
        bool wildCmp;
        bool wildDigit;
    };
    // "?" matches any one character for WildCmp, so "a?b" matches itself;
    // for WildDigit it is the literal "?".
    const Case cases[] = {
        {"abc", "a*c", true, false},          {"ac", "a*c", true, true},
        {"ac", "a?c", false, false},          {"img12.tif", "img*.tif", true, true},
        {"imgA.tif", "img*.tif", true, false}, {"a?b", "a?b", true, true},
        {"axb", "a?b", true, false},          {"", "*", true, true},
        {"abc", "abc*", true, true},          {"img.tif", "img*.tif", true, true},
        {"ab", "a?", true, false},            {"a", "a?", false, false},
        {"x12y", "x*y*", true, true},         {"IMG1.tif", "img*.tif", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WildCmp(c.string, c.pattern), c.wildCmp) << c.string << " " << c.pattern;
        EXPECT_EQ(WildDigit(c.string, c.pattern), c.wildDigit) << c.string << " " << c.pattern;
        // The overload that also reports a capture must give the same verdict as the plain one,
        // including for patterns that have no star 0, such as "a?c".
        const char* begin = nullptr;
        const char* end = nullptr;
        EXPECT_EQ(WildCmp(c.string, c.pattern, 0u, begin, end), c.wildCmp) << c.string << " " << c.pattern;
    }
}

TEST(WildcardTest, CapturesWhatTheNumberedStarConsumed)
{
    // star counts the stars of the pattern from zero: in "t*_z*.tif" star 0 takes "01" and star 1
    // takes "0005". digit chooses WildDigit over WildCmp.
    struct Case {
        const char* string;
        const char* pattern;
        int star;
        bool digit;
        const char* capture;
    };
    const Case cases[] = {
        {"t01_z0005.tif", "t*_z*.tif", 0, true, "01"},
        {"t01_z0005.tif", "t*_z*.tif", 1, true, "0005"},
        {"t01_z0005.tif", "t*_z*.tif", 1, false, "0005"},
        {"img_.tif", "img_*.tif", 0, true, ""},
        {"abXYcd", "ab*cd", 0, false, "XY"},
    };
    for (const Case& c : cases) {
        const char* begin = nullptr;
        const char* end = nullptr;
        const bool matched = c.digit ? WildDigit(c.string, c.pattern, c.star, begin, end)
                                     : WildCmp(c.string, c.pattern, uint32_t(c.star), begin, end);
        EXPECT_TRUE(matched) << c.string;
        // Stops the test here, since building a string from null pointers is undefined. An empty
        // capture, as for "img_.tif", must therefore still give a non-null begin equal to end.
        ASSERT_NE(begin, nullptr) << c.string;
        EXPECT_EQ(std::string(begin, end), c.capture) << c.string << " star " << c.star;
    }
}

TEST_F(FileSeriesTest, FindsTheVaryingNumberOfASeries)
{
    std::vector<std::string> names;
    // Makes 121 names, z 0 to 120. With four padded digits their text order equals their numeric
    // order, so the list as built is also the expected result.
    for (int z = 0; z <= 120; ++z) {
        char name[64];
        std::snprintf(name, sizeof(name), "scan_t01_z%04d.tif", z);
        names.push_back(name);
    }
    Touch(names);
    // Two names that must stay out of the series: one with another stem, and one that differs from
    // a member only in its extension.
    Touch({"other.tif", "scan_t01_z0005.png"});
    DirectoryDescription description;
    // Null is the state before any inspection, distinct from the Invalid that a failed inspection
    // leaves.
    EXPECT_EQ(description.GetFileType(), DirectoryDescription::Null);
    description.InspectByReferenceFile(Path("scan_t01_z0005.tif"));
    EXPECT_EQ(description.GetFileType(), DirectoryDescription::TIFF);
    // "t01" is the same in every member, so it stays literal; only the z number becomes a key. The
    // extension is not part of the template.
    EXPECT_EQ(description.GetTemplateString(), "scan_t01_z<0>");
    EXPECT_EQ(description.GetKeyPosCount(), 1);
    EXPECT_EQ(description.GetOnlyReferenceFile(), "scan_t01_z0005.tif");
    EXPECT_EQ(description.GetFileList(), Paths(names));
}

TEST_F(FileSeriesTest, SortsByValueAndKeepsEqualRunsLiteral)
{
    // As text "img10" would come before "img9"; by value the order is 7, 9, 10. "img_.tif" is left
    // out because "_" is not a number.
    Touch({"img10.tif", "img9.tif", "img007.tif", "img_.tif"});
    DirectoryDescription description;
    description.InspectByReferenceFile(Path("img9.tif"));
    EXPECT_EQ(description.GetTemplateString(), "img<0>");
    EXPECT_EQ(description.GetFileList(), Paths({"img007.tif", "img9.tif", "img10.tif"}));

    // Inspects a second series with the same object: type, template and list must all be replaced.
    // The "1" after "a" is equal in all three names and so gets no key.
    Touch({"a1_b001.png", "a1_b002.png", "a1_b003.png"});
    description.InspectByReferenceFile(Path("a1_b001.png"));
    EXPECT_EQ(description.GetFileType(), DirectoryDescription::PNG);
    EXPECT_EQ(description.GetTemplateString(), "a1_b<0>");
    EXPECT_EQ(description.GetFileList(), Paths({"a1_b001.png", "a1_b002.png", "a1_b003.png"}));
}

TEST_F(FileSeriesTest, EmptyCaptureSortsAsOne)
{
    // The empty number counts as 1, which puts "img_.jpg" between 0 and 2, although no file states
    // a 1.
    Touch({"img_.jpg", "img_0.jpg", "img_2.jpg"});
    DirectoryDescription description;
    description.InspectByReferenceFile(Path("img_2.jpg"));
    EXPECT_EQ(description.GetFileType(), DirectoryDescription::JPEG);
    EXPECT_EQ(description.GetFileList(), Paths({"img_0.jpg", "img_.jpg", "img_2.jpg"}));
}

TEST_F(FileSeriesTest, TwoKeysAndTheChosenOne)
{
    // Two t values and three z values, with t02_z003 absent. The list therefore has two entries by
    // t and three by z, which tells the two keys apart.
    Touch({"t01_z001.tif", "t02_z001.tif", "t01_z002.tif", "t02_z002.tif", "t01_z003.tif"});
    DirectoryDescription description;
    description.InspectByReferenceFile(Path("t01_z001.tif"));
    EXPECT_EQ(description.GetTemplateString(), "t<0>_z<1>");
    ASSERT_EQ(description.GetKeyPosCount(), 2);
    // By t: the files of one t value collapse to the last one listed.
    EXPECT_EQ(description.GetFileList().size(), 2u);

    // With two keys the valid positions are 0 and 1, so -1 and 2 lie just outside and must leave
    // the choice unchanged.
    for (int ignored : {-1, 2})
        description.SetKeyPos(ignored);
    EXPECT_EQ(description.GetFileList().size(), 2u);

    description.SetKeyPos(1);
    const std::vector<std::string> byZ = description.GetFileList();
    ASSERT_EQ(byZ.size(), 3u);
    // Only t01 has z003, so the last entry is certain whichever file stands for the other z
    // values.
    EXPECT_EQ(fs::path(byZ[2]).filename().string(), "t01_z003.tif");

    // The chosen key survives a later inspection.
    description.InspectByReferenceFile(Path("t02_z002.tif"));
    EXPECT_EQ(description.GetFileList().size(), 3u);
}

TEST_F(FileSeriesTest, AStemWithoutDigitsIsItsOwnSeries)
{
    // The two other names start with "brain" as well, one followed by letters and one by a digit;
    // neither may join a reference without a number.
    Touch({"brain.tif", "brainstem.tif", "brain2.tif"});
    DirectoryDescription description;
    description.InspectByReferenceFile(Path("brain.tif"));
    EXPECT_EQ(description.GetKeyPosCount(), 0);
    EXPECT_EQ(description.GetTemplateString(), "brain");
    EXPECT_EQ(description.GetFileList(), Paths({"brain.tif"}));
}

TEST_F(FileSeriesTest, ClassifiesByExtension)
{
    struct Case {
        const char* name;
        DirectoryDescription::FileType type;
    };
    // The extension is compared without regard to case. "j.dcm" is Invalid despite its extension
    // because its content is the one byte "x", which is no DICOM data.
    const Case cases[] = {
        {"a.TIFF", DirectoryDescription::TIFF}, {"b.Tif", DirectoryDescription::TIFF},
        {"c.ims", DirectoryDescription::Imaris}, {"d.jpeg", DirectoryDescription::JPEG},
        {"e.vsi", DirectoryDescription::VSI},   {"f.oir", DirectoryDescription::OIR},
        {"g.czi", DirectoryDescription::CZI},   {"h.lif", DirectoryDescription::LIF},
        {"i.bmp", DirectoryDescription::Invalid}, {"noext", DirectoryDescription::Invalid},
        {"j.dcm", DirectoryDescription::Invalid},
    };
    for (const Case& c : cases) {
        Touch({c.name});
        DirectoryDescription description;
        description.InspectByReferenceFile(Path(c.name));
        EXPECT_EQ(description.GetFileType(), c.type) << c.name;
    }

    // Uses the "c.ims" made in the loop above. A container file is listed by its stem alone, not
    // as a path.
    DirectoryDescription container;
    container.InspectByReferenceFile(Path("c.ims"));
    EXPECT_EQ(container.GetFileList(), std::vector<std::string>{"c"});

    // An unknown extension still yields a template string; a missing file
    // yields nothing.
    Touch({"scan7.xyz", "scan8.xyz"});
    DirectoryDescription unknown;
    unknown.InspectByReferenceFile(Path("scan7.xyz"));
    EXPECT_EQ(unknown.GetFileType(), DirectoryDescription::Invalid);
    EXPECT_EQ(unknown.GetTemplateString(), "scan<0>");
    EXPECT_TRUE(unknown.GetFileList().empty());

    DirectoryDescription missing;
    missing.InspectByReferenceFile(Path("gone.tif"));
    EXPECT_EQ(missing.GetFileType(), DirectoryDescription::Invalid);
    EXPECT_EQ(missing.GetTemplateString(), "");
}

// ".nd2" is ND2 only when the ND2 reader opens the file, which it never does
// without the vendor's reading library; the folder is not scanned then.
TEST_F(FileSeriesTest, AnND2FileTheReaderCannotOpenIsInvalid)
{
    if (Nd2Sdk::GetFunctions())
        GTEST_SKIP() << "the ND2 reading library is installed here";
    // Both names would give the template "cells<0>" if the folder were scanned, so the empty
    // template below shows that it was not.
    Touch({"cells1.nd2", "cells2.nd2"});
    DirectoryDescription description;
    description.InspectByReferenceFile(Path("cells1.nd2"));
    EXPECT_EQ(description.GetFileType(), DirectoryDescription::Invalid);
    EXPECT_EQ(description.GetTemplateString(), "");
    EXPECT_TRUE(description.GetFileList().empty());
}

TEST_F(FileSeriesTest, TheListingIsCaseSensitive)
{
    // The type check ignores case, but the members must repeat the reference's extension exactly,
    // so "a3.tif" drops out.
    Touch({"a1.TIF", "a2.TIF", "a3.tif"});
    DirectoryDescription description;
    description.InspectByReferenceFile(Path("a1.TIF"));
    EXPECT_EQ(description.GetFileList(), Paths({"a1.TIF", "a2.TIF"}));
}

TEST_F(FileSeriesTest, ADICOMSeriesIsOrderedByInstanceNumber)
{
    // The images are written here and only the finished files are copied, so the inspected folder
    // holds nothing but the files placed there on purpose.
    LumivoxTest::TempDir scratch;
    const fs::path folder = m_dir.Path();
    // Paired with the names by index: x10 is instance 3, x20 is 1 and x30 is 2. The expected order
    // x20, x30, x10 thus differs from the order by name.
    const int instances[] = {3, 1, 2};
    const char* names[] = {"x10.dcm", "x20.dcm", "x30.dcm"};
    for (int i = 0; i < 3; ++i) {
        DICOMTestSupport::Image image;
        image.instance = instances[i];
        image.pixels = DICOMTestSupport::Pack16(std::vector<int32_t>(16, i));
        const fs::path written = DICOMTestSupport::WriteDICOM(scratch, names[i], image);
        fs::copy_file(written, folder / names[i]);
    }
    // A file with the right extension but no DICOM content must be missing from the list without
    // spoiling the series.
    Touch({"broken.dcm"});
    DirectoryDescription description;
    description.InspectByReferenceFile(Path("x10.dcm"));
    EXPECT_EQ(description.GetFileType(), DirectoryDescription::DICOM);
    // The digits of the names would give "x<0>"; the bare key shows that the order does not come
    // from the names.
    EXPECT_EQ(description.GetTemplateString(), "<0>");
    EXPECT_EQ(description.GetKeyPosCount(), 1);
    EXPECT_EQ(description.GetFileList(), Paths({"x20.dcm", "x30.dcm", "x10.dcm"}));
}

} // namespace
