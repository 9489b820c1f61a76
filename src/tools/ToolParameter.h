// Typed parameters of a tool component: the `parameter` children (name,
// value, type) of an element of the tool list, read once into a map. The
// scene reads its model settings this way, the controller constants their
// colours.
//
// A parameter read as a kind it does not hold, and the null parameter that
// stands for a missing one, give that kind's empty value (0, zero vector or
// matrix, empty text).
//
// Ownership: parameters are shared; the null parameter lives for the
// process.
//
// Thread safety: parameters are not changed after reading; the null
// parameter is safe to read from any thread.
#pragma once

#include <glm/gtc/quaternion.hpp>
#include <glm/mat3x3.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <map>
#include <memory>
#include <string>

namespace pugi {
class xml_node;
}

enum class ToolParameterKind { None, Int, Float, String, Vec2, Vec3, Vec4, Quat, Mat3, Mat4 };

template <typename T>
struct ToolParameterTraits;
#define LUMIVOX_TOOL_PARAMETER_KIND(Type, Kind, value)                                                                 \
    template <>                                                                                                        \
    struct ToolParameterTraits<Type> {                                                                                 \
        static constexpr ToolParameterKind kKind = ToolParameterKind::Kind;                                            \
        static Type Empty() { return value; }                                                                          \
    };
LUMIVOX_TOOL_PARAMETER_KIND(int, Int, 0)
LUMIVOX_TOOL_PARAMETER_KIND(float, Float, 0.0f)
LUMIVOX_TOOL_PARAMETER_KIND(std::string, String, std::string())
LUMIVOX_TOOL_PARAMETER_KIND(glm::vec2, Vec2, glm::vec2(0.0f))
LUMIVOX_TOOL_PARAMETER_KIND(glm::vec3, Vec3, glm::vec3(0.0f))
LUMIVOX_TOOL_PARAMETER_KIND(glm::vec4, Vec4, glm::vec4(0.0f))
LUMIVOX_TOOL_PARAMETER_KIND(glm::quat, Quat, glm::quat(0.0f, 0.0f, 0.0f, 0.0f))
LUMIVOX_TOOL_PARAMETER_KIND(glm::mat3, Mat3, glm::mat3(0.0f))
LUMIVOX_TOOL_PARAMETER_KIND(glm::mat4, Mat4, glm::mat4(0.0f))
#undef LUMIVOX_TOOL_PARAMETER_KIND

template <typename T>
class TypedToolParameter;

class ToolParameter {
public:
    ToolParameter(std::string name, std::string type, ToolParameterKind kind)
        : m_name(std::move(name)), m_type(std::move(type)), m_kind(kind)
    {
    }
    virtual ~ToolParameter() = default;
    // True only for the null parameter.
    virtual bool IsNull() const { return false; }

    // The value when the parameter holds a T, else T's empty value.
    template <typename T>
    T Get() const
    {
        if (m_kind != ToolParameterTraits<T>::kKind)
            return ToolParameterTraits<T>::Empty();
        return static_cast<const TypedToolParameter<T>*>(this)->m_value;
    }

    // The `name` attribute, and the `type` text as written.
    const std::string m_name;
    const std::string m_type;
    const ToolParameterKind m_kind;
};

template <typename T>
class TypedToolParameter : public ToolParameter {
public:
    TypedToolParameter(std::string name, std::string type, T value)
        : ToolParameter(std::move(name), std::move(type), ToolParameterTraits<T>::kKind), m_value(std::move(value))
    {
    }

    const T m_value;
};

using ToolParameterPtr = std::shared_ptr<ToolParameter>;

// The stand-in for a missing parameter.
const ToolParameterPtr& GetNullToolParameter();

class ToolParameterMap {
public:
    // The parameter of that name; the null parameter when it is absent or
    // its type was not recognised.
    const ToolParameterPtr& Get(const std::string& name) const;
    // True for every name read, whether its type was recognised or not.
    bool Has(const std::string& name) const { return m_parameters.count(name) != 0; }

    // An empty pointer files a name whose type was not recognised.
    void Set(const std::string& name, ToolParameterPtr parameter);

private:
    std::map<std::string, ToolParameterPtr> m_parameters;
};

// One parameter from its value and type text; empty when the type is none of
// "int", "float", "string", "vec2", "vec3", "vec4", "quat" (w x y z), "mat3"
// and "mat4" (column by column). Missing numbers read as 0.
ToolParameterPtr MakeToolParameter(const std::string& name, const std::string& value, const std::string& type);
// The `parameter` children of `element`; a later name replaces an earlier.
ToolParameterMap ReadToolParameters(const pugi::xml_node& element);
// A vec4 without name or type, from text as a "vec4" value.
ToolParameterPtr MakeVec4ToolParameter(const std::string& text);
