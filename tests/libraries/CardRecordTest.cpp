// The card record: its binary form (the card store's values and card files)
// byte for byte, with the optional attached-project block, and its JSON form
// in both directions.
#include "libraries/CardRecord.h"

#include "foundation/Serialisation.h"
#include "support/AssertCapture.h"
#include "support/LogCapture.h"
#include "support/MemoryFiles.h"

#include <gtest/gtest.h>
#include <json/reader.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

using LumivoxTest::AppendableMemoryFile;
using LumivoxTest::MemoryBytes;
using LumivoxTest::MemoryFileOf;

// Writes the record to a file in memory and returns the bytes, so the tests can compare sizes and
// single offsets without touching the disk.
std::string Bytes(const CardRecord& card)
{
    SB::FileHandle file = AppendableMemoryFile("card");
    SB::WriteToFile(file, card);
    return MemoryBytes(file);
}

// Starts from a default record, so whatever the bytes do not supply shows its default. The tests
// of damaged input rely on that.
CardRecord Read(const std::string& bytes)
{
    CardRecord card;
    SB::ReadFromFile(MemoryFileOf(bytes, "card"), card);
    return card;
}

// The four bytes in the host's order, to build expected records by hand; Int32(-1) is four bytes
// of 0xFF.
std::string Int32(int32_t v)
{
    std::string s(4, '\0');
    std::memcpy(s.data(), &v, 4);
    return s;
}

// The float's bit pattern, not its text, since the records are compared byte for byte.
std::string Float(float v)
{
    std::string s(4, '\0');
    std::memcpy(s.data(), &v, 4);
    return s;
}

// Compares field by field with EXPECT, so one run names each field that differs. Floats are
// compared exactly, since storing them must not round. A field added to CardRecord has to be added
// here too, or the copy, move and binary tests will not notice its loss.
void ExpectSame(const CardRecord& a, const CardRecord& b)
{
    EXPECT_EQ(a.m_user_position, b.m_user_position);
    EXPECT_EQ(a.m_user_rotation, b.m_user_rotation);
    EXPECT_EQ(a.m_scene_position, b.m_scene_position);
    EXPECT_EQ(a.m_scene_rotation, b.m_scene_rotation);
    EXPECT_EQ(a.m_scene_scale, b.m_scene_scale);
    EXPECT_EQ(a.m_position_2, b.m_position_2);
    EXPECT_EQ(a.m_rotation_2, b.m_rotation_2);
    EXPECT_EQ(a.m_scale_2, b.m_scale_2);
    EXPECT_EQ(a.m_title, b.m_title);
    EXPECT_EQ(a.m_description, b.m_description);
    EXPECT_EQ(a.m_projectName, b.m_projectName);
    EXPECT_EQ(a.m_projectName_2, b.m_projectName_2);
    EXPECT_EQ(a.m_shaderSettings, b.m_shaderSettings);
    EXPECT_EQ(a.m_shaderSettings_2, b.m_shaderSettings_2);
    EXPECT_EQ(a.m_imageFilename, b.m_imageFilename);
    EXPECT_EQ(a.m_imageDataFull, b.m_imageDataFull);
    EXPECT_EQ(a.m_imageDataThumbnail, b.m_imageDataThumbnail);
    EXPECT_EQ(a.m_currentFrame, b.m_currentFrame);
    EXPECT_EQ(a.m_hasPose, b.m_hasPose);
    EXPECT_EQ(a.m_has_2, b.m_has_2);
}

// Sets each field that ExpectSame compares to something other than its default, so a field that is
// dropped on the way cannot pass unnoticed. Several tests count on the exact values and text
// lengths.
CardRecord FullCard()
{
    CardRecord card;
    card.m_user_position = {1, 2, 3};
    // glm's constructor takes w first, so here x is 0.5, y is -0.5 and z is 0.5. The single
    // negative component is what makes the stored order visible.
    card.m_user_rotation = glm::quat(0.5f, 0.5f, -0.5f, 0.5f);
    card.m_scene_position = {4, 5, 6};
    card.m_scene_rotation = glm::quat(0.0f, 1.0f, 0.0f, 0.0f);
    card.m_scene_scale = glm::vec3(2.5f);
    card.m_position_2 = {7, 8, 9};
    card.m_rotation_2 = glm::quat(0.0f, 0.0f, 1.0f, 0.0f);
    card.m_scale_2 = glm::vec3(0.5f);
    card.m_title = "20261215103000";
    card.m_description = "No Description";
    card.m_projectName = "Brain";
    card.m_projectName_2 = "Heart";
    // The blank after the colon matters: it counts in the record's size and disappears when the
    // settings pass through JSON.
    card.m_shaderSettings = "{\"a\": 1}";
    card.m_shaderSettings_2 = "{\"b\": 2}";
    card.m_imageFilename = "x.png";
    card.m_imageDataFull = "iVBOR";
    card.m_imageDataThumbnail = "iVB";
    card.m_currentFrame = 7;
    card.m_hasPose = true;
    card.m_has_2 = true;
    return card;
}

TEST(CardRecordTest, DefaultsCopiesAndMoves)
{
    const CardRecord card;
    // glm::quat(1, 0, 0, 0) has w = 1 and is the identity, so a default card is not rotated.
    EXPECT_EQ(card.m_user_rotation, glm::quat(1, 0, 0, 0));
    EXPECT_EQ(card.m_scene_scale, glm::vec3(1));
    EXPECT_EQ(card.m_scale_2, glm::vec3(1));
    EXPECT_EQ(card.m_projectName_2, "");
    EXPECT_EQ(card.m_currentFrame, -1);
    EXPECT_FALSE(card.m_hasPose);
    EXPECT_FALSE(card.m_has_2);

    CardRecord source = FullCard();
    // Copied before the move below, and compared with a fresh FullCard() so that a change to the
    // source would show as well.
    const CardRecord copy = source;
    ExpectSame(copy, FullCard());
    const CardRecord moved = std::move(source);
    ExpectSame(moved, FullCard());
    // The strings went; the numbers and flags stay.
    EXPECT_TRUE(source.m_title.empty());
    EXPECT_TRUE(source.m_imageDataFull.empty());
    // A move of plain numbers is a copy, so the source still holds them.
    EXPECT_EQ(source.m_user_position, glm::vec3(1, 2, 3));
    EXPECT_TRUE(source.m_has_2);
}

TEST(CardRecordTest, ADefaultRecordIs101BytesAndReadsBackDefault)
{
    const std::string bytes = Bytes(CardRecord());
    // 17 floats make 68 bytes, seven empty strings 28 (a 4-byte length each), the frame 4 and the
    // pose flag 1: 101 in all.
    ASSERT_EQ(bytes.size(), 101u);
    std::string expected;
    // User position (3), user rotation (4, with w last as the 1), scene position (3), scene
    // rotation (4) and scene scale (3).
    for (float f : {0.f, 0.f, 0.f, 0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 0.f, 0.f, 0.f, 1.f, 1.f, 1.f, 1.f})
        expected += Float(f);
    // An empty string is stored as its length alone, a zero.
    for (int i = 0; i < 7; ++i)
        expected += Int32(0);
    expected += Int32(-1);
    // The pose flag. As it is 0, the record ends here and no attached block follows.
    expected += '\0';
    EXPECT_EQ(bytes, expected);
    // Captures before reading, so a complaint from the reader is counted even if the resulting
    // record looks right.
    LumivoxTest::ThreadSafeAssertCapture asserts;
    ExpectSame(Read(bytes), CardRecord());
    EXPECT_EQ(asserts.Count(), 0u) << asserts.All();
}

TEST(CardRecordTest, TheAttachedBlockFollowsOnlyAPoseAndIsReadOnlyWhenFlagged)
{
    // The flags to write, the size they must lead to and the attached flag expected after reading.
    // The last two differ from has2 in two of the rows.
    struct Row {
        const char* name;
        bool hasPose;
        bool has2;
        size_t size;
        bool readHas2;
    };
    // Full card: 68 + 7 strings (4 each + text) + 4 + 1; the block adds
    // 1 + 40 + two strings.
    const size_t strings = 4 * 7 + 14 + 14 + 5 + 8 + 5 + 5 + 3;
    // The texts have 54 characters and their seven lengths take 28 bytes, so strings is 82 and the
    // whole 68 + 82 + 5 = 155.
    const size_t fixed = 68 + strings + 5;
    // The flag, ten floats (position, rotation and scale) and two strings of 8 and 5 characters:
    // 62 bytes. A card with a pose therefore takes 217.
    const size_t block = 1 + 40 + 4 + 8 + 4 + 5;
    // The pose flag alone decides whether the block is written. The attached flag is stored inside
    // the block and decides whether its values are taken, so the first two rows have the same size
    // but read differently.
    const Row rows[] = {
        {"pose and attached", true, true, fixed + block, true},
        {"pose without attached", true, false, fixed + block, false},
        {"attached without pose", false, true, fixed, false},
        {"neither", false, false, fixed, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts from the full card, so the attached values are present even when a flag
        // is off. Defaults after reading thus come from the flags and not from empty fields.
        CardRecord card = FullCard();
        card.m_hasPose = row.hasPose;
        card.m_has_2 = row.has2;
        const std::string bytes = Bytes(card);
        EXPECT_EQ(bytes.size(), row.size);
        LumivoxTest::ThreadSafeAssertCapture asserts;
        const CardRecord read = Read(bytes);
        EXPECT_EQ(asserts.Count(), 0u) << asserts.All();
        EXPECT_EQ(read.m_has_2, row.readHas2);
        EXPECT_EQ(read.m_projectName, "Brain");
        EXPECT_EQ(read.m_hasPose, row.hasPose);
        if (row.readHas2) {
            EXPECT_EQ(read.m_projectName_2, "Heart");
            EXPECT_EQ(read.m_shaderSettings_2, "{\"b\": 2}");
            EXPECT_EQ(read.m_position_2, glm::vec3(7, 8, 9));
            EXPECT_EQ(read.m_rotation_2, glm::quat(0, 0, 1, 0));
            EXPECT_EQ(read.m_scale_2, glm::vec3(0.5f));
        } else {
            EXPECT_EQ(read.m_projectName_2, "");
            EXPECT_EQ(read.m_shaderSettings_2, "");
            EXPECT_EQ(read.m_position_2, glm::vec3(0));
            EXPECT_EQ(read.m_scale_2, glm::vec3(1));
        }
    }
    // Quaternions are stored x, y, z, w.
    const std::string bytes = Bytes(FullCard());
    // Offset 12 lies behind the three floats of the user position. The -0.5 is y, and it comes
    // second; with w stored first it would come third.
    EXPECT_EQ(bytes.substr(12, 16), Float(0.5f) + Float(-0.5f) + Float(0.5f) + Float(0.5f));
}

TEST(CardRecordTest, ALyingLengthReadsAsADefaultCardWithoutAllocating)
{
    // A default record whose title claims 2 GB.
    std::string bytes = Bytes(CardRecord());
    // Offset 68 is the title's length, right behind the 17 floats. It now claims 2147483632 bytes
    // while only 29 follow, so the reader has to check the length against the data before it makes
    // room for the text.
    bytes.replace(68, 4, Int32(0x7FFFFFF0));
    LumivoxTest::ThreadSafeAssertCapture asserts;
    const CardRecord read = Read(bytes);
    EXPECT_TRUE(asserts.Contains("IO Error")) << asserts.All();
    ExpectSame(read, CardRecord());

    // A record cut inside its fixed part keeps what was read.
    asserts.Clear();
    // 30 bytes hold the user position (0 to 11), the user rotation (12 to 27) and two bytes of the
    // scene position, so the read stops inside that vector.
    const CardRecord cut = Read(Bytes(FullCard()).substr(0, 30));
    EXPECT_TRUE(asserts.Contains("IO Error"));
    EXPECT_EQ(cut.m_user_position, glm::vec3(1, 2, 3));
    EXPECT_EQ(cut.m_title, "");
    EXPECT_FALSE(cut.m_has_2);
}

// The parser's result is not checked, so the documents given here must be valid JSON. Its default
// settings also accept a bare number or string as the root, which some tests need.
Json::Value Parse(const std::string& text)
{
    Json::Value value;
    Json::Reader().parse(text, value);
    return value;
}

TEST(CardRecordTest, ToJsonWritesTheViewAndEmbedsTheRenderSettings)
{
    CardRecord card = FullCard();
    Json::Value json = card.ToJson();
    // JsonCpp lists member names in sorted order, so the expected list is alphabetical whatever
    // order ToJson sets them in.
    EXPECT_EQ(json.getMemberNames(),
              (std::vector<std::string>{"description", "frame", "name", "pose", "satelliteData", "scenePose", "title"}));
    EXPECT_EQ(json["title"], "20261215103000");
    EXPECT_EQ(json["name"], "Brain");
    EXPECT_EQ(json["frame"], 7);
    // Components are JSON reals.
    const auto components = [](const Json::Value& v) {
        // Joins the components into one text, so a missing, extra or renamed key fails the
        // comparison too. A value that is not a number shows as "?".
        std::string text;
        for (const std::string& key : v.getMemberNames())
            text += key + "=" + (v[key].isDouble() ? std::to_string(v[key].asDouble()) : "?") + " ";
        return text;
    };
    EXPECT_EQ(components(json["pose"]["position"]), "X=1.000000 Y=2.000000 Z=3.000000 ");
    // The keys are sorted, so W comes first here, unlike in the binary form, where w is last.
    EXPECT_EQ(components(json["pose"]["rotation"]), "W=0.500000 X=0.500000 Y=-0.500000 Z=0.500000 ");
    EXPECT_EQ(components(json["scenePose"]["position"]), "X=4.000000 Y=5.000000 Z=6.000000 ");
    EXPECT_EQ(components(json["scenePose"]["rotation"]), "W=0.000000 X=1.000000 Y=0.000000 Z=0.000000 ");
    EXPECT_EQ(components(json["scenePose"]["scale"]), "X=2.500000 Y=2.500000 Z=2.500000 ");
    // Compared as parsed values, so the blank in the stored text makes no difference.
    EXPECT_EQ(json["satelliteData"], Parse(R"({"a": 1})"));

    // Settings that do not parse are kept as a JSON string instead of being dropped, and the same
    // goes for empty settings.
    for (const char* settings : {"", "not json"}) {
        SCOPED_TRACE(settings);
        card.m_shaderSettings = settings;
        EXPECT_EQ(card.ToJson()["satelliteData"], Json::Value(settings));
    }
}

// A document and the record expected after it is applied to FullCard(). Where the document is
// silent, the expected value is FullCard()'s own, except for hasPose.
struct FromJsonRow {
    const char* name;
    const char* document;
    // The expectations on the record filled from FullCard().
    const char* title;
    glm::vec3 position;
    // Starts out true in FullCard(), yet is expected false wherever the document gives no usable
    // pose: FromJson sets it anew each time.
    bool hasPose;
    const char* settings;
    int frame;
};

// Values of the wrong type (a number as title, a text as frame) leave the field alone. In the
// second row the pose would give (1, 0, 0), since its missing components read 0, but sceneSpec is
// applied later and leaves (9, 8, 7). Settings end up as text whatever their kind: 12 becomes
// "12", an object its compact form.
const FromJsonRow kFromJson[] = {
    {"a number title is ignored", R"({"title": 5, "name": "Q"})", "20261215103000", {1, 2, 3}, false, "{\"a\": 1}", 7},
    {"sceneSpec after pose", R"({"pose": {"position": {"X": 1}}, "sceneSpec": {"position": {"X": 9, "Y": 8, "Z": 7}}})",
     "20261215103000", {9, 8, 7}, true, "{\"a\": 1}", 7},
    {"pose as text", R"({"title": "T", "pose": "{\"position\": {\"X\": 1, \"Y\": 2, \"Z\": 3}}"})", "T", {1, 2, 3}, true,
     "{\"a\": 1}", 7},
    {"settings of every kind: text", R"({"satelliteData": "abc", "frame": 3})", "20261215103000", {1, 2, 3}, false,
     "abc", 3},
    {"settings as a number", R"({"satelliteData": 12})", "20261215103000", {1, 2, 3}, false, "12", 7},
    {"settings as an object", R"({"satelliteData": {"b": [1, 2]}})", "20261215103000", {1, 2, 3}, false,
     R"({"b":[1,2]})", 7},
    {"a pose that is no object", R"({"pose": 4, "frame": "x"})", "20261215103000", {1, 2, 3}, false, "{\"a\": 1}", 7},
    {"not an object", R"([1, 2])", "20261215103000", {1, 2, 3}, false, "{\"a\": 1}", 7},
};

TEST(CardRecordTest, FromJsonTakesWhatTheDocumentGivesAndKeepsTheRest)
{
    for (const FromJsonRow& row : kFromJson) {
        SCOPED_TRACE(row.name);
        CardRecord card = FullCard();
        // FromJson prints the document to standard output. Capturing keeps that out of the test
        // log and lets the print be checked.
        testing::internal::CaptureStdout();
        card.FromJson(Parse(row.document));
        const std::string printed = testing::internal::GetCapturedStdout();
        // The print must be the styled form of the whole document, including members that are then
        // ignored.
        EXPECT_EQ(printed, Parse(row.document).toStyledString()) << printed;
        EXPECT_EQ(card.m_title, row.title);
        EXPECT_EQ(card.m_user_position, row.position);
        EXPECT_EQ(card.m_hasPose, row.hasPose);
        EXPECT_EQ(card.m_shaderSettings, row.settings);
        EXPECT_EQ(card.m_currentFrame, row.frame);
        // Never part of the JSON form.
        EXPECT_TRUE(card.m_has_2);
        EXPECT_EQ(card.m_projectName_2, "Heart");
    }
}

TEST(CardRecordTest, ARoundTripThroughJsonKeepsTheView)
{
    const CardRecord card = FullCard();
    CardRecord read;
    // Only one capture of standard output may be active at a time, so each one is ended by
    // GetCapturedStdout, here with the text thrown away.
    testing::internal::CaptureStdout();
    read.FromJson(card.ToJson());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(read.m_user_position, card.m_user_position);
    // Exact equality is fair because a JSON real is a double, which holds a float without
    // rounding.
    EXPECT_EQ(read.m_user_rotation, card.m_user_rotation);
    EXPECT_EQ(read.m_scene_position, card.m_scene_position);
    EXPECT_EQ(read.m_scene_rotation, card.m_scene_rotation);
    EXPECT_EQ(read.m_scene_scale, card.m_scene_scale);
    EXPECT_EQ(read.m_projectName, "Brain");
    EXPECT_EQ(read.m_currentFrame, 7);
    EXPECT_TRUE(read.m_hasPose);
    // The embedded settings come back as their compact text.
    EXPECT_EQ(read.m_shaderSettings, R"({"a":1})");
}

TEST(CardRecordTest, PoseFromJsonReadsObjectsOrTheirTextAndRefusesTheRest)
{
    CardRecord card;
    // The constructor makes a JSON string that holds the text and does not parse it, so
    // PoseFromJson has to parse it itself.
    EXPECT_TRUE(card.PoseFromJson(Json::Value(R"({"position": {"X": 1, "Y": 2, "Z": 3}})")));
    EXPECT_EQ(card.m_user_position, glm::vec3(1, 2, 3));
    // The document has no rotation, so the default identity stays. A missing member is left alone;
    // only missing components inside a given member read as 0.
    EXPECT_EQ(card.m_user_rotation, glm::quat(1, 0, 0, 0));
    // A missing component reads 0 (so w = 0 here); booleans are numbers.
    EXPECT_TRUE(card.PoseFromJson(Parse(R"({"rotation": {"X": true, "Y": 0.5}})")));
    // In glm's w, x, y, z order: w was missing, x came from true, y was given and z was missing.
    EXPECT_EQ(card.m_user_rotation, glm::quat(0, 1, 0.5f, 0));

    LumivoxTest::LogCapture log;
    // In turn: an object without a known member, a number, an array, a string that is not JSON,
    // and a string whose JSON is not an object.
    for (const char* document : {R"({"other": 1})", "3", "[1]", R"("not json")", R"("[1, 2]")"}) {
        SCOPED_TRACE(document);
        // A full card, so a partial write before the refusal would show as a changed value.
        CardRecord untouched = FullCard();
        EXPECT_FALSE(untouched.PoseFromJson(Parse(document)));
        EXPECT_EQ(untouched.m_user_position, glm::vec3(1, 2, 3));
        untouched.ScenePoseFromJson(Parse(document));
        EXPECT_EQ(untouched.m_scene_position, glm::vec3(4, 5, 6));
        EXPECT_EQ(untouched.m_scene_scale, glm::vec3(2.5f));
    }
    card.ScenePoseFromJson(Parse(R"({"scale": {"X": 3, "Y": 3, "Z": 3}, "rotation": {"W": 1}})"));
    EXPECT_EQ(card.m_scene_scale, glm::vec3(3));
    EXPECT_EQ(card.m_scene_rotation, glm::quat(1, 0, 0, 0));
    // No position was given, so it still has its default, although scale and rotation were taken
    // from the same document.
    EXPECT_EQ(card.m_scene_position, glm::vec3(0));
}

} // namespace
