/*
 * Carries uniform values from C++ types and XML text to OpenGL through flat buffers of 32-bit
 * words. The setters and ReadValue write a value's words at the parameter's offset; Apply later
 * reads the same words and picks the GL call from the uniform's type. Writers and Apply must agree
 * on word count and bit format, because the buffer itself records neither.
 */
#include "render/MaterialParameter.h"

#include "render/GL.h"
#include "render/Shader.h"

#include "foundation/Assert.h"
#include "foundation/Log.h"
#include "foundation/ParameterReader.h"

#include <glm/glm.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <pugixml.hpp>

#include <cstring>

namespace SB {

namespace {

// Every value is a whole number of 4-byte words.
static_assert(sizeof(float) == 4 && sizeof(int) == 4, "value buffers hold 32-bit words");

// The offset counts words, not bytes, since it is added to a float pointer. The bits are copied
// unchanged: the int 1 is stored as 0x00000001, not as 1.0f.
void WriteWords(float* values, uint32_t offset, const void* source, size_t words)
{
    std::memcpy(values + offset, source, words * sizeof(float));
}

} // namespace

// Buffer layout and the size check in ReadValue both rest on these counts. A type added here gets
// room in the buffer, but needs a case in Apply as well before its value is uploaded.
int Parameter::WordsOfType(unsigned glType)
{
    switch (glType) {
    case GL_INT:
    case GL_SAMPLER_2D:
    case GL_SAMPLER_3D:
    case GL_FLOAT:
        return 1;
    case GL_FLOAT_VEC2:
    case GL_INT_VEC2:
        return 2;
    case GL_FLOAT_VEC3:
    case GL_INT_VEC3:
        return 3;
    case GL_FLOAT_VEC4:
    case GL_INT_VEC4:
        return 4;
    case GL_FLOAT_MAT3:
        return 9;
    case GL_FLOAT_MAT4:
        return 16;
    // A uniform of 0 words has no room of its own; the word at its offset may belong to the next
    // parameter.
    default:
        return 0;
    }
}

// The comparison is exact and case-sensitive. A missing "type" attribute arrives as empty text and
// gives -1.
int Parameter::WordsOfTypeName(const char* typeName)
{
    static const struct {
        const char* name;
        int words;
    } kTypes[] = {
        {"int", 1},  {"sampler2D", 1}, {"sampler3D", 1}, {"samplerCube", 1}, {"float", 1},
        {"vec2", 2}, {"vec3", 3},      {"vec4", 4},      {"mat3", 9},        {"mat4", 16},
    };
    for (const auto& type : kTypes) {
        if (std::strcmp(type.name, typeName) == 0)
            return type.words;
    }
    return -1;
}

// The type is tested again after the assertion, here and in the other setters, so that a
// mismatched write is dropped even where the assertion does not stop the program. For a sampler
// the value is a texture unit.
void Parameter::SetInt(float* values, int value) const
{
    VXASSERT(GetType() == Shader::SB_INT || GetType() == Shader::SB_SAMPLER_2D || GetType() == Shader::SB_SAMPLER_3D,
             "Parameter::SetInt: the uniform is of type 0x%X", GetType());
    if (GetType() == Shader::SB_INT || GetType() == Shader::SB_SAMPLER_2D || GetType() == Shader::SB_SAMPLER_3D)
        WriteWords(values, GetWordOffset(), &value, 1);
}

void Parameter::SetFloat(float* values, float value) const
{
    VXASSERT(GetType() == Shader::SB_FLOAT, "Parameter::SetFloat: the uniform is of type 0x%X", GetType());
    if (GetType() == Shader::SB_FLOAT)
        WriteWords(values, GetWordOffset(), &value, 1);
}

void Parameter::SetVec2(float* values, const glm::vec2& value) const
{
    VXASSERT(GetType() == Shader::SB_FLOAT_VEC2, "Parameter::SetVec2: the uniform is of type 0x%X", GetType());
    if (GetType() == Shader::SB_FLOAT_VEC2)
        WriteWords(values, GetWordOffset(), glm::value_ptr(value), 2);
}

// Components are packed without padding: a vec3 at offset 16 fills words 16 to 18.
void Parameter::SetVec3(float* values, const glm::vec3& value) const
{
    VXASSERT(GetType() == Shader::SB_FLOAT_VEC3, "Parameter::SetVec3: the uniform is of type 0x%X", GetType());
    if (GetType() == Shader::SB_FLOAT_VEC3)
        WriteWords(values, GetWordOffset(), glm::value_ptr(value), 3);
}

void Parameter::SetVec4(float* values, const glm::vec4& value) const
{
    VXASSERT(GetType() == Shader::SB_FLOAT_VEC4, "Parameter::SetVec4: the uniform is of type 0x%X", GetType());
    if (GetType() == Shader::SB_FLOAT_VEC4)
        WriteWords(values, GetWordOffset(), glm::value_ptr(value), 4);
}

// The nine floats are stored in glm's column order, which Apply uploads without transposing.
void Parameter::SetMat3(float* values, const glm::mat3& value) const
{
    VXASSERT(GetType() == Shader::SB_FLOAT_MAT3, "Parameter::SetMat3: the uniform is of type 0x%X", GetType());
    if (GetType() == Shader::SB_FLOAT_MAT3)
        WriteWords(values, GetWordOffset(), glm::value_ptr(value), 9);
}

void Parameter::SetMat4(float* values, const glm::mat4& value) const
{
    VXASSERT(GetType() == Shader::SB_FLOAT_MAT4, "Parameter::SetMat4: the uniform is of type 0x%X", GetType());
    if (GetType() == Shader::SB_FLOAT_MAT4)
        WriteWords(values, GetWordOffset(), glm::value_ptr(value), 16);
}

void Parameter::Apply(const float* materialValues, const float* globalValues) const
{
    // The global bit picks the buffer and is masked off before the offset is added: 0x80000005
    // reads word 5 of the global buffer.
    const float* value = (IsGlobal() ? globalValues : materialValues) + GetWordOffset();
    // Each upload passes a count of 1, because an array uniform has words for a single element
    // only.
    switch (m_type) {
    case GL_INT:
    case GL_SAMPLER_2D:
    case GL_SAMPLER_3D: {
        GLint integer = 0;
        // The word holds an int's bits, so they are copied out; converting it as a float would
        // turn a stored 1 into 0.
        std::memcpy(&integer, value, sizeof(integer));
        glUniform1iv(m_location, 1, &integer);
        break;
    }
    case GL_FLOAT:
        glUniform1fv(m_location, 1, value);
        break;
    case GL_FLOAT_VEC2:
        glUniform2fv(m_location, 1, value);
        break;
    case GL_FLOAT_VEC3:
        glUniform3fv(m_location, 1, value);
        break;
    case GL_FLOAT_VEC4:
        glUniform4fv(m_location, 1, value);
        break;
    case GL_FLOAT_MAT3:
        glUniformMatrix3fv(m_location, 1, GL_FALSE, value);
        break;
    case GL_FLOAT_MAT4:
        glUniformMatrix4fv(m_location, 1, GL_FALSE, value);
        break;
    default:
        // The integer vectors have words but no upload; other types neither.
        break;
    }
}

bool Parameter::ReadValue(const pugi::xml_node& element, float* values) const
{
    const char* const typeName = element.attribute("type").as_string();
    const int words = WordsOfTypeName(typeName);
    // An unknown type name leaves quietly here, before the size check that logs a warning.
    if (words < 0)
        return false;
    // The text is converted by its "type", not by the uniform's; a value of
    // another size would spill into the words of the next parameter or past
    // the end of the buffer.
    if (words != GetWords()) {
        VXLOG_WARNING("Material parameter \"%s\" of type \"%s\" does not fit its uniform (%d words, the uniform "
                      "has %d); the value is ignored",
                      element.attribute("name").as_string(), typeName, words, GetWords());
        return false;
    }

    const ParameterReader reader(element.attribute("value").as_string());
    const uint32_t offset = GetWordOffset();
    // "float" is told apart by name because int and the samplers also take one word but need
    // integer bits. From two words up the count alone identifies the type, as each larger size
    // occurs once in the name table.
    if (std::strcmp(typeName, "float") == 0) {
        float value = 0.0f;
        reader.GetFloat(value);
        WriteWords(values, offset, &value, 1);
    } else if (words == 1) {
        int value = 0;
        reader.GetInt(value);
        WriteWords(values, offset, &value, 1);
    } else if (words == 2) {
        glm::vec2 value(0.0f);
        reader.GetVec2(value);
        WriteWords(values, offset, glm::value_ptr(value), 2);
    } else if (words == 3) {
        glm::vec3 value(0.0f);
        reader.GetVec3(value);
        WriteWords(values, offset, glm::value_ptr(value), 3);
    } else if (words == 4) {
        glm::vec4 value(0.0f);
        reader.GetVec4(value);
        WriteWords(values, offset, glm::value_ptr(value), 4);
    } else if (words == 9) {
        // Matrices start from identity, where scalars and vectors start from zero.
        glm::mat3 value(1.0f);
        reader.GetMat3(value);
        WriteWords(values, offset, glm::value_ptr(value), 9);
    } else {
        // Just 16 words remain here: 1, 2, 3, 4 and 9 are handled above, and -1 has already
        // returned.
        glm::mat4 value(1.0f);
        reader.GetMat4(value);
        WriteWords(values, offset, glm::value_ptr(value), 16);
    }
    return true;
}

} // namespace SB
