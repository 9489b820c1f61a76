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
#include <type_traits>

namespace pugi {
class xml_node;
}

enum class ToolParameterKind { None, Int, Float, String, Vec2, Vec3, Vec4, Quat, Mat3, Mat4 };

// The kind a value type is stored as.
template <typename T>
constexpr ToolParameterKind ToolParameterKindOf()
{
    if constexpr (std::is_same_v<T, int>)
        return ToolParameterKind::Int;
    else if constexpr (std::is_same_v<T, float>)
        return ToolParameterKind::Float;
    else if constexpr (std::is_same_v<T, std::string>)
        return ToolParameterKind::String;
    else if constexpr (std::is_same_v<T, glm::vec2>)
        return ToolParameterKind::Vec2;
    else if constexpr (std::is_same_v<T, glm::vec3>)
        return ToolParameterKind::Vec3;
    else if constexpr (std::is_same_v<T, glm::vec4>)
        return ToolParameterKind::Vec4;
    else if constexpr (std::is_same_v<T, glm::quat>)
        return ToolParameterKind::Quat;
    else if constexpr (std::is_same_v<T, glm::mat3>)
        return ToolParameterKind::Mat3;
    else {
        static_assert(std::is_same_v<T, glm::mat4>, "not a tool parameter kind");
        return ToolParameterKind::Mat4;
    }
}

// 0, the zero vector, quaternion or matrix, or the empty text.
template <typename T>
T EmptyToolParameterValue()
{
    if constexpr (std::is_same_v<T, std::string>)
        return T();
    else if constexpr (std::is_same_v<T, glm::quat>)
        return glm::quat(0.0f, 0.0f, 0.0f, 0.0f);
    else
        return T(0);
}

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
        if (m_kind != ToolParameterKindOf<T>())
            return EmptyToolParameterValue<T>();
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
        : ToolParameter(std::move(name), std::move(type), ToolParameterKindOf<T>()), m_value(std::move(value))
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
