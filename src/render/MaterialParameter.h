// SB::Parameter: one uniform of a material's program and where its value
// lives in a value buffer.
//
// A value buffer is an array of 32-bit words (floats; integers are stored
// bit for bit): a material's own buffer, or the process-wide global buffer of
// GlobalParameters. Bits 0-30 of m_offset are the word offset of the value;
// bit 31 selects the global buffer. Each uniform type has a fixed number of
// words (WordsOfType); an array uniform gets the words of one element.
//
// Ownership: a plain record, copied by value; it refers to no memory of its
// own. The buffers handed to its operations must hold the parameter's words
// at its offset, which holds for the buffers a MaterialDefinition lays out.
//
// Thread safety: Apply calls OpenGL and runs on the thread that owns the GL
// context; the setters touch only the given buffer.
#pragma once

#include <glm/fwd.hpp>

#include <cstdint>

namespace pugi {
class xml_node;
}

namespace SB {

struct Parameter {
    static constexpr uint32_t kGlobalBit = 0x80000000u;
    static constexpr uint32_t kOffsetMask = 0x7FFFFFFFu;

    int m_location = -1;   // in the program of the definition that owns the parameter
    unsigned m_type = 0;   // GL type enum of the uniform
    int m_size = 0;        // array size the driver reported
    uint32_t m_offset = 0; // word offset, plus kGlobalBit for a global value

    unsigned GetType() const { return m_type; }
    uint32_t GetWordOffset() const { return m_offset & kOffsetMask; }
    bool IsGlobal() const { return (m_offset & kGlobalBit) != 0; }
    // Words of this parameter's value (0 for types the engine does not upload).
    int GetWords() const { return WordsOfType(m_type); }

    // Words of a value of a GL uniform type: 1 for int and the 2-D and 3-D
    // samplers, 1 to 4 for float and its vectors, 2 to 4 for the integer
    // vectors, 9 and 16 for the float matrices, 0 for everything else.
    static int WordsOfType(unsigned glType);
    // Words of a "type" text of the material list: 1 for "int", the three
    // sampler names and "float", 2 to 4 for "vec2" to "vec4", 9 for "mat3",
    // 16 for "mat4"; -1 for any other text (its value is ignored).
    static int WordsOfTypeName(const char* typeName);

    // Write the value at this parameter's word offset of `values`. The
    // parameter's type must match the setter (a programming error otherwise:
    // the assertion fires and nothing is written, because a value of another
    // type may be larger than the parameter's words).
    void SetInt(float* values, int value) const;
    void SetFloat(float* values, float value) const;
    void SetVec2(float* values, const glm::vec2& value) const;
    void SetVec3(float* values, const glm::vec3& value) const;
    void SetVec4(float* values, const glm::vec4& value) const;
    void SetMat3(float* values, const glm::mat3& value) const; // column after column
    void SetMat4(float* values, const glm::mat4& value) const;

    // Uploads the value from the material's or the global buffer (bit 31) to
    // the current program with the call of its type; types without words do
    // nothing.
    void Apply(const float* materialValues, const float* globalValues) const;

    // Parses the "value" text of a "parameter" element by its "type" into
    // `values` at this parameter's offset. A type the list does not know is
    // ignored; a type whose size differs from the uniform's is refused with a
    // warning (its words would not fit the parameter's). False when nothing
    // was written.
    bool ReadValue(const pugi::xml_node& element, float* values) const;
};

} // namespace SB
