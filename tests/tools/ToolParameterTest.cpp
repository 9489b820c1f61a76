/*
 * Feeds small XML elements to the tool parameter reader and checks the typed values that come
 * back. ReadFrom parses the text and returns a map by name, from which each test takes a parameter
 * and asks for its value as a given type. Unreadable numbers, unknown types, absent names and
 * mismatched reads all end in an empty value rather than an error.
 */
#include "tools/ToolParameter.h"

#include <gtest/gtest.h>

#include <pugixml.hpp>

namespace {

ToolParameterMap ReadFrom(const char* xml)
{
    // Local to this function, so the returned map has to hold its own values and not refer to the
    // XML.
    pugi::xml_document document;
    // An EXPECT is used because the ASSERT macros return without a value and do not compile in a
    // function that returns one.
    EXPECT_TRUE(document.load_string(xml));
    return ReadToolParameters(document.first_child());
}

TEST(ToolParameterTest, ScalarsReadTheNumberThatBeginsTheText)
{
    const ToolParameterMap parameters = ReadFrom(R"(<part>
        <parameter name="f" type="float" value="2.5abc"/>
        <parameter name="i" type="int" value="12.9"/>
        <parameter name="hex" type="int" value="0x10"/>
        <parameter name="neg" type="int" value="  -7x"/>
        <parameter name="none" type="float" value="abc"/>
        <parameter name="s" type="string" value=" kept  as is "/>
    </part>)");
    EXPECT_EQ(parameters.Get("f")->Get<float>(), 2.5f);
    // Reading stops at the point, so the fraction is cut off and not rounded.
    EXPECT_EQ(parameters.Get("i")->Get<int>(), 12);
    EXPECT_EQ(parameters.Get("hex")->Get<int>(), 0); // decimal only
    EXPECT_EQ(parameters.Get("neg")->Get<int>(), -7);
    // Text that does not begin with a number gives 0.
    EXPECT_EQ(parameters.Get("none")->Get<float>(), 0.0f);
    EXPECT_EQ(parameters.Get("s")->Get<std::string>(), " kept  as is ");
    EXPECT_EQ(parameters.Get("s")->m_name, "s");
    EXPECT_EQ(parameters.Get("s")->m_type, "string");
    EXPECT_FALSE(parameters.Get("s")->IsNull());
}

TEST(ToolParameterTest, VectorsSplitAtAnyWhiteSpaceAndMissingNumbersAreZero)
{
    const ToolParameterMap parameters = ReadFrom("<part>"
                                                 "<parameter name='v3' type='vec3' value='  1.5&#9;2&#10;3  4'/>"
                                                 "<parameter name='v2' type='vec2' value='1 x'/>"
                                                 "<parameter name='short' type='vec4' value='1 2'/>"
                                                 "<parameter name='q' type='quat' value='1 0 0 0'/>"
                                                 "<parameter name='qshort' type='quat' value='0.5'/>"
                                                 "<parameter name='m3' type='mat3' value='1 2 3 4 5 6 7 8 9'/>"
                                                 "<parameter name='m4' type='mat4' value='1 0 0 0 0 1 0 0 0 0 1 0 "
                                                 "5 6 7 1'/>"
                                                 "</part>");
    // The tab and line break are written as character references, because plain ones in an
    // attribute would be turned into spaces. The fourth number is surplus and ignored.
    EXPECT_EQ(parameters.Get("v3")->Get<glm::vec3>(), glm::vec3(1.5f, 2.0f, 3.0f));
    // "x" is no number, so its component becomes 0.
    EXPECT_EQ(parameters.Get("v2")->Get<glm::vec2>(), glm::vec2(1.0f, 0.0f));
    EXPECT_EQ(parameters.Get("short")->Get<glm::vec4>(), glm::vec4(1.0f, 2.0f, 0.0f, 0.0f));
    // Both the text and the constructor put w first, so "1 0 0 0" is the identity rotation.
    EXPECT_EQ(parameters.Get("q")->Get<glm::quat>(), glm::quat(1.0f, 0.0f, 0.0f, 0.0f));
    const glm::quat qshort = parameters.Get("qshort")->Get<glm::quat>();
    EXPECT_EQ(glm::vec4(qshort.w, qshort.x, qshort.y, qshort.z), glm::vec4(0.5f, 0.0f, 0.0f, 0.0f));
    const glm::mat3 m3 = parameters.Get("m3")->Get<glm::mat3>();
    // Matrices fill column by column: the first three numbers are the first column, not the first
    // row.
    EXPECT_EQ(m3[0], glm::vec3(1.0f, 2.0f, 3.0f));
    EXPECT_EQ(m3[2], glm::vec3(7.0f, 8.0f, 9.0f));
    // The last four numbers form the fourth column, which holds the translation.
    EXPECT_EQ(parameters.Get("m4")->Get<glm::mat4>()[3], glm::vec4(5.0f, 6.0f, 7.0f, 1.0f));
}

TEST(ToolParameterTest, UnknownTypesAndMissingNamesGiveTheNullParameter)
{
    const ToolParameterMap parameters = ReadFrom(R"(<part>
        <parameter name="d" type="double" value="1"/>
        <parameter name="cased" type="Float" value="1"/>
        <parameter name="late" type="int" value="1"/>
        <parameter name="late" type="int" value="2"/>
        <parameter name="n" type="vec3" value="1 2 3"/>
    </part>)");
    // An unknown type still files its name, so Has is true while the parameter itself is null.
    EXPECT_TRUE(parameters.Has("d"));
    EXPECT_TRUE(parameters.Get("d")->IsNull());
    // Type names are case-sensitive: "Float" is not "float".
    EXPECT_TRUE(parameters.Get("cased")->IsNull());
    EXPECT_FALSE(parameters.Has("absent"));
    EXPECT_EQ(parameters.Get("absent"), GetNullToolParameter());
    // A repeated name keeps the later value.
    EXPECT_EQ(parameters.Get("late")->Get<int>(), 2);

    // The null parameter, and a parameter read as a kind it does not hold,
    // give the empty value.
    const ToolParameter& null = *GetNullToolParameter();
    EXPECT_EQ(null.Get<std::string>(), "");
    EXPECT_EQ(null.Get<int>(), 0);
    EXPECT_EQ(null.Get<glm::mat4>(), glm::mat4(0.0f));
    // A vec3 is not widened to a vec4; the read gives zeros, not 1 2 3 0.
    EXPECT_EQ(parameters.Get("n")->Get<glm::vec4>(), glm::vec4(0.0f));
    EXPECT_EQ(parameters.Get("n")->Get<float>(), 0.0f);
}

TEST(ToolParameterTest, Vec4FromTextHasNoNameOrType)
{
    const ToolParameterPtr colour = MakeVec4ToolParameter("0.1 0.2 0.3 1");
    EXPECT_FALSE(colour->IsNull());
    EXPECT_EQ(colour->m_name, "");
    EXPECT_EQ(colour->m_type, "");
    EXPECT_EQ(colour->Get<glm::vec4>(), glm::vec4(0.1f, 0.2f, 0.3f, 1.0f));
}

} // namespace
