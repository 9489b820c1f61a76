// The FBX token tree: binary records of both widths, typed properties, the
// text grammar, the array readers and the failures of damaged input.
#include "openfbx/FbxTestSupport.h"

#include "openfbx/OfbxInternals.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

using namespace FbxBytes;
using FbxTest::Load;
using FbxTest::Text;

namespace {

// Tokenizes bytes kept in a buffer of their size plus the zero the scene
// keeps after its copy.
struct Tree {
    explicit Tree(const Bytes& bytes) : data(bytes)
    {
        // The zero goes in before data() is taken, since push_back may move the buffer. The
        // tokenizer is still given bytes.size(), the length without the zero, so the extra byte
        // does not count as input.
        data.push_back(0);
        root = ofbx::tokenize(data.data(), bytes.size(), version, allocator);
    }
    Bytes data;
    // Handed to tokenize and kept beside the bytes, so that the tree under root can be used for as
    // long as the Tree lives. Nothing here deletes root.
    ofbx::Allocator allocator;
    ofbx::u32 version = 0;
    ofbx::Element* root = nullptr;
};

// Follows the sibling links from the first child, so grandchildren are not counted. The element
// must not be null; callers assert the root first.
int ChildCount(const ofbx::Element* element)
{
    int n = 0;
    for (const ofbx::Element* c = element->first_child(); c; c = c->sibling()) {
        ++n;
    }
    return n;
}

} // namespace

TEST(FbxBinaryTokens, HeaderAndNullRecordOfEachWidth)
{
    // Header and a lone null record give a root without children.
    Bytes empty7400 = Header(7400);
    // A null record of this width is three 4-byte fields and a name length byte, all zero: 3 * 4 +
    // 1 = 13 bytes.
    empty7400.resize(empty7400.size() + 13, 0);
    Tree tree(empty7400);
    ASSERT_NE(tree.root, nullptr) << ofbx::last_error();
    EXPECT_EQ(tree.version, 7400u);
    EXPECT_EQ(tree.root->first_child(), nullptr);
    EXPECT_TRUE(tree.root->id().empty());

    // The same nested file in both widths: 4-byte fields and 13-byte null
    // records before 7500, 8-byte fields and 25-byte ones from 7500 on.
    for (uint32_t version : {7400u, 7500u, 7700u}) {
        SCOPED_TRACE(version);
        const Node inner{"Inner", {I(7)}, {}};
        const Node outer{"Outer", {S("x")}, {inner, Node{"Empty", {}, {}}}};
        Tree t(Binary({outer, Node{"Second", {L(-5)}, {}}}, version));
        ASSERT_NE(t.root, nullptr) << ofbx::last_error();
        // The null records that close the lists must not show up as children: "Outer" and "Second"
        // make two here, "Inner" and "Empty" two below. These are assertions because the lines
        // after them follow the links without a null check.
        ASSERT_EQ(ChildCount(t.root), 2);
        const ofbx::Element* o = t.root->first_child();
        EXPECT_TRUE(o->id() == "Outer");
        ASSERT_EQ(ChildCount(o), 2);
        EXPECT_EQ(o->first_child()->first_property()->value().to_int(), 7);
        EXPECT_TRUE(o->first_child()->sibling()->id() == "Empty");
        EXPECT_EQ(o->sibling()->first_property()->value().to_i64(), -5);
    }

    // 7500 fields read as 4-byte ones (and back) do not make the same tree.
    Bytes wide = Binary({Node{"A", {I(1)}, {}}}, 7500);
    // The version is the last four bytes of the 27-byte header, so it starts at 23. Little-endian
    // 1c 1d is 0x1d1c = 7452, just below 7500, so the 8-byte fields that follow are read as 4-byte
    // ones.
    std::memcpy(wide.data() + 23, "\x1c\x1d\0\0", 4); // 7452
    Tree misread(wide);
    // Both a refusal and a different tree are accepted. The order of the conditions matters: the
    // null test comes first, and the child is looked at only when there is exactly one.
    EXPECT_TRUE(misread.root == nullptr || ChildCount(misread.root) != 1 ||
                !(misread.root->first_child()->id() == "A"));
}

TEST(FbxBinaryTokens, PropertyValuesCoverTheirBytes)
{
    Tree tree(Binary({Node{"N", {S("abc"), R("xyz"), C(1), I(-2), F(1.5f), D(2.25), L(1LL << 40)}, {}}}));
    ASSERT_NE(tree.root, nullptr) << ofbx::last_error();
    const ofbx::Property* p = tree.root->first_child()->first_property();
    EXPECT_EQ(p->type(), 'S');
    EXPECT_EQ(Text(p->value()), "abc"); // without the length prefix
    p = p->next();
    EXPECT_EQ(p->type(), 'R');
    // The raw value is the 4-byte little-endian length 3 and then the three characters, 7 bytes in
    // all. The length is passed to std::string because the text holds zeros, at which a plain
    // literal would end.
    EXPECT_EQ(Text(p->value()), std::string("\x03\0\0\0xyz", 7)); // from the prefix on
    p = p->next();
    EXPECT_EQ(p->value().size(), 1u);
    p = p->next();
    EXPECT_EQ(p->value().to_int(), -2);
    p = p->next();
    EXPECT_EQ(p->value().size(), 4u);
    p = p->next();
    EXPECT_EQ(p->value().to_double(), 2.25);
    p = p->next();
    // 2^40 does not fit in 32 bits, so a reader that took only the low half of the value would
    // give 0 here.
    EXPECT_EQ(p->value().to_u64(), 1ull << 40);
    EXPECT_EQ(p->next(), nullptr);
}

TEST(FbxBinaryTokens, NodeEndingWithItsPropertiesHasNoChildrenAndNoNullRecord)
{
    // "Leaf" carries properties and no null record; its sibling follows at
    // once. Were a null record skipped, "Next" would be lost.
    Tree tree(Binary({Node{"Parent", {}, {Node{"Leaf", {I(1)}, {}}, Node{"Next", {I(2)}, {}}}}}));
    ASSERT_NE(tree.root, nullptr) << ofbx::last_error();
    const ofbx::Element* parent = tree.root->first_child();
    ASSERT_EQ(ChildCount(parent), 2);
    EXPECT_EQ(parent->first_child()->first_child(), nullptr);
    EXPECT_EQ(parent->first_child()->sibling()->first_property()->value().to_int(), 2);
}

TEST(FbxBinaryTokens, DamagedInputFailsWithItsMessage)
{
    const Bytes good = Binary({Node{"Objects", {}, {Node{"A", {L(1), Doubles({1, 2, 3})}, {}}}}});
    struct Case {
        const char* name;
        Bytes bytes;
        const char* message;
    };
    Bytes unknownType = good;
    // The first property's type byte: header, three 4-byte fields, the name
    // length and "Objects", then "A"'s three fields, length and name.
    const size_t firstType = 27 + 13 + 7 + 13 + 1;
    // The offset adds up to 61. Checking for the 'L' first makes sure that the next line damages
    // the type byte; if the layout of the record changed, the case would otherwise test something
    // else.
    ASSERT_EQ(unknownType[firstType], 'L');
    unknownType[firstType] = 'Q';
    Bytes hugeString = Binary({Node{"N", {S("abc")}, {}}});
    // The type byte is at 27 + 13 + 1 = 41 and the string's length follows at 42. It becomes
    // 0x7fffffff, far more than the few bytes left.
    std::memcpy(hugeString.data() + 27 + 13 + 1 + 1, "\xff\xff\xff\x7f", 4);
    Bytes hugeArray = Binary({Node{"N", {Doubles({1})}, {}}});
    // After the type byte an array has three 4-byte fields: count, encoding and payload length.
    // Skipping the first two (8 bytes) reaches the payload length at offset 50, while the count of
    // 1 stays intact.
    std::memcpy(hugeArray.data() + 27 + 13 + 1 + 1 + 8, "\xff\xff\xff\xff", 4);
    const Bytes header = Header(7400);
    // 22 of the 27 header bytes: the file stops one byte before the version field at 23.
    const Bytes magicOnly(header.begin(), header.begin() + 22);
    const std::vector<Case> cases = {
        {"unknown type byte", unknownType, "Unknown property type"},
        {"string longer than the file", hugeString, "Reading past the end"},
        {"array payload longer than the file", hugeArray, "Reading past the end"},
        {"magic shorter than the header", magicOnly, "Reading past the end"},
        {"header without records", Header(7400), "Reading past the end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Load(c.bytes), nullptr);
        // Read straight after the load it belongs to, before another load can replace the message.
        // The texts are compared, not the pointers.
        EXPECT_STREQ(ofbx::last_error(), c.message);
    }
    // Every truncation of a good file fails cleanly, or loads what is left.
    for (size_t size = 0; size < good.size(); ++size) {
        // The result is left unchecked because a shorter file may still load. The temporary
        // ScenePtr destroys such a scene at the end of the statement, and the exact-size buffer in
        // Load lets a sanitizer catch a read past the cut.
        Load(Bytes(good.begin(), good.begin() + static_cast<long>(size)));
    }
}

TEST(FbxBinaryTokens, OldVersionsAreRefusedEvenWhenTheirRecordsAreDamaged)
{
    const char* message = "Unsupported FBX file format version. Minimum supported version is 6.2";
    EXPECT_EQ(Load(Binary({Node{"A", {I(1)}, {}}}, 6100)), nullptr);
    EXPECT_STREQ(ofbx::last_error(), message);
    Bytes damaged = Binary({Node{"A", {I(1)}, {}}}, 6100);
    // 27 header bytes and 3 of the first record, so not even its first 4-byte field is complete.
    // The version message is still expected, which means the version has to be judged ahead of a
    // failure in the records.
    damaged.resize(30);
    EXPECT_EQ(Load(damaged), nullptr);
    EXPECT_STREQ(ofbx::last_error(), message);
    // The same content at 6200 loads, so 6100 above is refused for its version and not for its
    // records.
    EXPECT_NE(Load(Binary({Node{"A", {I(1)}, {}}}, 6200)), nullptr) << ofbx::last_error();
}

TEST(FbxBinaryTokens, DeepNestingFailsInsteadOfExhaustingTheStack)
{
    // Nested node records, each opening the next: 100,000 levels.
    const int depth = 100000;
    Bytes bytes = Header(7400);
    const size_t recordHead = 13 + 1; // three fields, name length, name
    // Each level takes a 14-byte head and a 13-byte closing null record, and one more null record
    // ends the top level: 27 + 100,000 * 27 + 13 = 2,700,040 bytes.
    const size_t total = bytes.size() + depth * (recordHead + 13) + 13;
    for (int level = 0; level < depth; ++level) {
        // The closing records lie innermost first, so each level ends 13 bytes before its parent.
        // Level 0 ends at 2,700,027, just before the last null record, and level 1 at 2,700,014.
        const uint32_t end = static_cast<uint32_t>(total - 13 - static_cast<size_t>(level) * 13);
        Append(bytes, end);
        // No properties: both their count and the byte length of their list are 0, so the children
        // start right after the name.
        Append(bytes, uint32_t(0));
        Append(bytes, uint32_t(0));
        bytes.push_back(1);
        bytes.push_back('N');
    }
    // The zeros added here are the closing records of all the levels and the one of the top level:
    // 100,001 * 13 = 1,300,013 bytes.
    bytes.resize(total, 0);
    EXPECT_EQ(Load(bytes), nullptr);
    EXPECT_STREQ(ofbx::last_error(), ofbx::kNestingMessage);

    std::string text;
    for (int level = 0; level < depth; ++level) {
        // The braces are left open, so the text is also incomplete. The nesting message is
        // expected, so the depth limit has to be met before the end of the text.
        text += "N: {";
    }
    EXPECT_EQ(Load(Text(text)), nullptr);
    EXPECT_STREQ(ofbx::last_error(), ofbx::kNestingMessage);

    // Real files nest far less than the limit.
    std::string nested;
    for (int level = 0; level < 50; ++level) {
        nested += "N: {\n";
    }
    nested += std::string(50, '}') + "\n";
    EXPECT_NE(Load(Text(nested)), nullptr) << ofbx::last_error();
}

TEST(FbxTextTokens, ArraysCountTheirItemsAndTakeTheirType)
{
    struct Case {
        const char* text;
        char type;
        int count;
    };
    // The count comes from the items found and not from the number after the star: the last case
    // declares 3, but its blank item is passed over and 2 remain. One item with a decimal point
    // makes the whole list 'd', and an empty list stays 'l'.
    const Case cases[] = {
        {"A: *3 {\n a: 1,2,3\n}\n", 'l', 3},
        {"A: *2 {\n a: 1.5,2\n}\n", 'd', 2},
        {"A: *0 {\n a: \n}\n", 'l', 0},
        {"A: *3 { a: 1, ,2 }\n", 'l', 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Tree tree(Text(c.text));
        ASSERT_NE(tree.root, nullptr) << ofbx::last_error();
        const ofbx::Property* p = tree.root->first_child()->first_property();
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->type(), c.type);
        EXPECT_EQ(p->count(), c.count);
        // The whole list is a single property, not one for each item.
        EXPECT_EQ(p->next(), nullptr);
    }
}

TEST(FbxTextTokens, ScalarsStringsAndContinuedLists)
{
    Tree tree(Text("; comment\n"
                   "Node: \"a b\", -12, 3.5e-1, Y,\n"
                   "   ; between\n"
                   "   \"next line\" {\n"
                   "  Child: 7\n"
                   "}\n"));
    ASSERT_NE(tree.root, nullptr) << ofbx::last_error();
    const ofbx::Element* node = tree.root->first_child();
    ASSERT_NE(node, nullptr);
    const ofbx::Property* p = node->first_property();
    EXPECT_EQ(p->type(), 'S');
    EXPECT_EQ(Text(p->value()), "a b");
    p = p->next();
    EXPECT_EQ(p->type(), 'L');
    EXPECT_EQ(p->value().to_i64(), -12);
    p = p->next();
    EXPECT_EQ(p->type(), 'D');
    EXPECT_DOUBLE_EQ(p->value().to_double(), 0.35);
    p = p->next();
    EXPECT_EQ(p->type(), 'Y');
    p = p->next();
    // The comma after Y continues the list across the line end and the comment line. Were the list
    // ended at the line, there would be no fifth property.
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Text(p->value()), "next line");
    ASSERT_NE(node->find_child("Child"), nullptr);
    EXPECT_EQ(node->find_child("Child")->first_property()->value().to_int(), 7);
    // Names are matched with their case.
    EXPECT_EQ(node->find_child("child"), nullptr);
}

TEST(FbxTextTokens, MalformedTextFailsWithItsMessage)
{
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"A: 1e5\n", "TODO"},
        {"A: ,1\n", "TODO"},
        {"Name", "Unexpected end of file"},
        {"Name:   ", "Unexpected end of file"},
        {"Name = 1\n", "Unexpected character"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Load(Text(c.text)), nullptr);
        EXPECT_STREQ(ofbx::last_error(), c.message);
    }
    // "1e5": the number ends before the 'e', which starts an unknown value.
    Bytes text = Text("A: 1e5\n");
    ofbx::Allocator allocator;
    ofbx::u32 version;
    // tokenize is called directly here, so the null shows that the tokenizer itself refuses the
    // text and not a later step of the load. In the test above 3.5e-1 is read as one number; 1e5
    // has no decimal point and stops at its 'e'.
    EXPECT_EQ(ofbx::tokenize(text.data(), text.size(), version, allocator), nullptr);
}

TEST(FbxTextTokens, NumbersAtTheEndOfTheFileAndUnderADecimalCommaLocale)
{
    // The file ends inside a number: the value is read from the copy alone.
    const std::string texts[] = {"A: 123", "A: -1.25", "A: *2 { a: 4,5"};
    for (const std::string& text : texts) {
        // Load frees its own buffer before it returns, so the values must come from memory the
        // scene holds. The scene has to stay alive while p is used.
        FbxTest::ScenePtr scene = Load(Text(text));
        ASSERT_NE(scene, nullptr) << ofbx::last_error();
        const ofbx::Property* p = scene->root_element()->first_child()->first_property();
        EXPECT_NE(p->value().to_double(), 0.0);
    }

    // Copied into a string because the next setlocale call may overwrite the text that the
    // returned pointer refers to.
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    // A null result means that the locale is not installed. The current locale then stays in force
    // and the checks below still run under it.
    const bool german = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    // Under a decimal comma, a conversion that follows the locale, such as strtod, would stop at
    // the point and read 1.5 as 1. Both the parsing and the conversions have to happen before the
    // old locale is restored.
    Tree tree(Text("A: 1.5, *2 { a: 2.5,0.25 }\n"));
    ASSERT_NE(tree.root, nullptr);
    const ofbx::Property* p = tree.root->first_child()->first_property();
    EXPECT_EQ(p->value().to_double(), 1.5);
    std::vector<double> values;
    EXPECT_TRUE(ofbx::parse_vec_data(*p->next(), &values));
    EXPECT_EQ(values, (std::vector<double>{2.5, 0.25}));
    // The locale belongs to the whole process, so tests run later would otherwise inherit the
    // decimal comma.
    std::setlocale(LC_NUMERIC, previous.c_str());
    if (!german) {
        GTEST_SKIP() << "de_DE.UTF-8 is not installed; read under the C locale only";
    }
}

TEST(FbxArrays, TextVectorsGroupTheirValues)
{
    Tree tree(Text("A: *6 { a: 1,2,3,4,5,6 }\nB: *7 { a: 1,2,3,4,5,6,7 }\n"));
    ASSERT_NE(tree.root, nullptr);
    std::vector<ofbx::Vec3> vectors;
    std::vector<float> tmp;
    ASSERT_TRUE(ofbx::parse_double_vec_data(*tree.root->first_child()->first_property(), &vectors, &tmp));
    ASSERT_EQ(vectors.size(), 2u);
    EXPECT_EQ(vectors[1].x, 4);
    EXPECT_EQ(vectors[1].z, 6);
    std::vector<ofbx::Vec2> pairs;
    ASSERT_TRUE(
        ofbx::parse_double_vec_data(*tree.root->first_child()->sibling()->first_property(), &pairs, &tmp));
    // Seven values make three pairs; the one left over is dropped and the call still succeeds.
    EXPECT_EQ(pairs.size(), 3u);
}

TEST(FbxArrays, BinaryArraysConvertBetweenElementTypes)
{
    Tree tree(Binary({Node{"N",
                           {Floats({1.5f, -2.0f, 3.25f}), Doubles({0.5, 7.75}, true), Ints({1, -2, 3}, true),
                            Longs({5, 6}), Floats({1, 2, 3, 4, 5, 6, 7}, true)},
                           {}}}));
    ASSERT_NE(tree.root, nullptr) << ofbx::last_error();
    const ofbx::Property* floats = tree.root->first_child()->first_property();
    const ofbx::Property* doubles = floats->next();
    const ofbx::Property* ints = doubles->next();
    const ofbx::Property* longs = ints->next();
    const ofbx::Property* seven = longs->next();

    std::vector<double> d;
    ASSERT_TRUE(ofbx::parse_vec_data(*floats, &d));
    EXPECT_EQ(d, (std::vector<double>{1.5, -2.0, 3.25}));
    std::vector<int> i;
    ASSERT_TRUE(ofbx::parse_vec_data(*doubles, &i));
    // Conversion to int cuts off the fraction and does not round: 0.5 gives 0 and 7.75 gives 7.
    EXPECT_EQ(i, (std::vector<int>{0, 7}));
    std::vector<float> f;
    ASSERT_TRUE(ofbx::parse_vec_data(*ints, &f));
    EXPECT_EQ(f, (std::vector<float>{1, -2, 3}));
    EXPECT_FALSE(ofbx::parse_vec_data(*longs, &i)); // 64-bit lists are no vector data
    ofbx::i64 times[3] = {0, 0, 0};
    // The target is 24 bytes for three 32-bit source values, so each has to be widened to 64 bits.
    // The -2 in the middle shows that the sign is kept.
    EXPECT_TRUE(ints->values(times, sizeof(times)));
    EXPECT_EQ(times[1], -2);

    // Floats widen to vectors of doubles; the seventh float makes no vector.
    std::vector<ofbx::Vec3> vectors;
    std::vector<float> tmp;
    ASSERT_TRUE(ofbx::parse_double_vec_data(*seven, &vectors, &tmp));
    ASSERT_EQ(vectors.size(), 2u);
    EXPECT_EQ(vectors[1].z, 6);
    // The same integers were accepted by parse_vec_data above. Vectors are made from floats or
    // doubles, so integer lists of either width are refused here.
    EXPECT_FALSE(ofbx::parse_double_vec_data(*ints, &vectors, &tmp));
    EXPECT_FALSE(ofbx::parse_double_vec_data(*longs, &vectors, &tmp));
}

TEST(FbxArrays, DeflatedStreamsMustEndWithinTheTarget)
{
    // Four doubles deflated, declared as three: the stream does not end
    // within 24 bytes.
    Prop tooLong = Array<double>('d', {1, 2, 3, 4}, true, 3);
    // Two doubles deflated, declared as four: the stream ends early.
    Prop early = Array<double>('d', {1, 2}, true, 4);
    Tree tree(Binary({Node{"N", {tooLong, early}, {}}}));
    ASSERT_NE(tree.root, nullptr);
    const ofbx::Property* first = tree.root->first_child()->first_property();
    std::vector<double> values;
    EXPECT_FALSE(ofbx::parse_vec_data(*first, &values));
    std::vector<double> resized;
    ASSERT_TRUE(ofbx::parse_vec_data(*first->next(), &resized));
    // The vector has the declared size of 4. The stream fills the first two places and the others
    // hold zero.
    EXPECT_EQ(resized, (std::vector<double>{1, 2, 0, 0}));
    // The nines mark the places that values() does not write. Unlike the vector above, this buffer
    // belongs to the caller and is not cleared first.
    double target[4] = {9, 9, 9, 9};
    EXPECT_TRUE(first->next()->values(target, sizeof(target)));
    EXPECT_EQ(target[2], 9); // left as it was
}

TEST(FbxArrays, CountsBeyondTheirDataAreRefusedBeforeAnyAllocation)
{
    // Counts near 2^31 with a few bytes of data: a raw one, a deflated one,
    // and a count that does not fit an int.
    Tree tree(Binary({Node{"N",
                           {Array<double>('d', {1, 2}, false, 0x7fffffff), Array<float>('f', {1}, true, 0x7ffffff0),
                            Array<int32_t>('i', {1}, false, 0xffffffffLL)},
                           {}}}));
    ASSERT_NE(tree.root, nullptr);
    const ofbx::Property* p = tree.root->first_child()->first_property();
    std::vector<double> d;
    // The property holds 16 bytes, but its count of 2,147,483,647 doubles would ask for about 16
    // GiB. The count has to be checked against the data before the vector is sized.
    EXPECT_FALSE(ofbx::parse_vec_data(*p, &d));
    std::vector<float> f;
    EXPECT_FALSE(ofbx::parse_vec_data(*p->next(), &f));
    std::vector<int> i;
    // 4,294,967,295 is above the largest int and would turn into -1 if it were simply cast, which
    // a check for large counts alone would let through.
    EXPECT_FALSE(ofbx::parse_vec_data(*p->next()->next(), &i));
    std::vector<ofbx::Vec3> v;
    std::vector<float> tmp;
    EXPECT_FALSE(ofbx::parse_double_vec_data(*p, &v, &tmp));
}

TEST(FbxArrays, WrongSizesAndNonArraysFailTheLoad)
{
    // A UV set number stored as a 64-bit value, and a non-array counted.
    using FbxTest::MeshGeometry;
    const Node uvLayer{"LayerElementUV", {L(0)}, {Node{"UV", {Doubles({0, 0})}, {}}}};
    // A single triangle: ~2 is -3, the FBX way to mark index 2 as the last corner of its polygon.
    // The connection list is empty, so the fault fails the load even though no model uses the
    // geometry.
    const Bytes wrongSize = FbxTest::SceneFile({MeshGeometry(10, {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, ~2}, {uvLayer})},
                                               {});
    EXPECT_EQ(Load(wrongSize), nullptr);
    EXPECT_STREQ(ofbx::last_error(), ofbx::kConversionFaultMessage);

    Tree tree(Binary({Node{"N", {I(3), S("abc")}, {}}}));
    ASSERT_NE(tree.root, nullptr);
    // The fault is a flag that outlives the call that raised it. Clearing it before each probe
    // ties the check that follows to that one call.
    ofbx::clear_conversion_fault();
    EXPECT_EQ(tree.root->first_child()->first_property()->count(), 0);
    EXPECT_TRUE(ofbx::conversion_fault());
    ofbx::clear_conversion_fault();
    // The string is 3 bytes and a u64 needs 8. The result 0 could also be a real value, so only
    // the flag tells the two apart.
    EXPECT_EQ(tree.root->first_child()->first_property()->next()->value().to_u64(), 0u);
    EXPECT_TRUE(ofbx::conversion_fault());
    // Leaves no fault behind for code that runs after this test.
    ofbx::clear_conversion_fault();
}

TEST(FbxArena, PagesHoldAlignedObjectsUntilTheArenaEnds)
{
    ofbx::Allocator allocator;
    // The first page is made by the first allocation, not by the constructor.
    EXPECT_EQ(allocator.page_count(), 0u);
    void* a = allocator.allocate(3);
    void* b = allocator.allocate(8);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 8, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 8, 0u);
    // The 3 bytes are rounded up to 8, so b follows a directly and 16 bytes of the page are in
    // use.
    EXPECT_EQ(static_cast<char*>(b) - static_cast<char*>(a), 8);
    EXPECT_EQ(allocator.page_count(), 1u);
    // 16 bytes are taken; the rest of the page holds exactly this much.
    void* c = allocator.allocate(ofbx::Allocator::kPageData - 16);
    EXPECT_EQ(allocator.page_count(), 1u);
    // Writes the whole block, so that a sanitizer reports a page shorter than its stated size.
    std::memset(c, 0xab, ofbx::Allocator::kPageData - 16);
    // The first page is now full to the last byte, so even a single byte needs a second one.
    allocator.allocate(1);
    EXPECT_EQ(allocator.page_count(), 2u);
    EXPECT_EQ(ofbx::Allocator::kPageHeader + ofbx::Allocator::kPageData + 4, ofbx::Allocator::kPageBytes);
}
