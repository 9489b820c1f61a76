// Typed values kept as short texts (settings, materials, render schemes,
// key-frame tracks, tool parameters).
//
// The text carries no type: the caller knows what it expects and asks for it.
// Numbers are separated by any white space; a quaternion is written w x y z
// (scalar first); matrices are written column by column. Numbers are read
// like atoi/atof (leading blanks skipped, longest numeric prefix taken, the
// rest ignored, no number gives 0) but always with the decimal point, and
// written like printf("%f"), also whatever the process locale says.
//
// A reader that is given fewer numbers than its type needs fills the
// components it has numbers for and leaves the others as the caller set them;
// callers that may meet short texts initialise the output (zero vector,
// identity) or count with GetComponentCount first.
//
// A ParameterReader is a plain value holding a copy of its text; readers share
// nothing, and ToString is a pure function, so both are safe on any thread.
#pragma once

#include <glm/fwd.hpp>

#include <string>

namespace SB {

class ParameterReader {
public:
    explicit ParameterReader(const std::string& text) : m_string(text) {}

    void GetInt(int& out) const;
    void GetFloat(float& out) const;
    // Accepts exactly "True", "False", "1" and "0"; any other text raises an
    // assertion and reads as false.
    void GetBool(bool& out) const;
    void GetVec2(glm::vec2& out) const;
    void GetVec3(glm::vec3& out) const;
    void GetVec4(glm::vec4& out) const;
    // Text order w x y z.
    void GetQuat(glm::quat& out) const;
    // Column-major: the first numbers are column 0.
    void GetMat3(glm::mat3& out) const;
    void GetMat4(glm::mat4& out) const;
    void GetString(std::string& out) const;
    // The number of white-space separated tokens (0 for a blank text).
    int GetComponentCount() const;

    static std::string ToString(int value);
    // Six decimals in fixed notation; infinities and NaNs as "inf", "-inf",
    // "nan", which read back as such.
    static std::string ToString(float value);
    static std::string ToString(bool value);
    static std::string ToString(const glm::vec2& value);
    static std::string ToString(const glm::vec3& value);
    static std::string ToString(const glm::vec4& value);
    static std::string ToString(const glm::quat& value);
    static std::string ToString(const glm::mat3& value);
    static std::string ToString(const glm::mat4& value);
    // A text is already its own text form; without this a character pointer
    // would silently convert to bool and write "True".
    static std::string ToString(const char* value) = delete;

private:
    // Reads up to `count` tokens into `out[0..count)`; components without a
    // token keep their value.
    void ReadFloats(float* out, int count) const;

    std::string m_string;
};

}  // namespace SB
