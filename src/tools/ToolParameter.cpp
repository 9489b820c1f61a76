/*
 * Turns the name, value and type text of a tool's parameters into typed objects and keeps them by
 * name. ReadToolParameters walks the XML children, MakeToolParameter picks the C++ type from the
 * type text, and MakeTyped lets the matching ParameterReader method fill the value. Lookups go
 * through ToolParameterMap::Get, which hands out one shared null parameter instead of an empty
 * pointer.
 */
#include "tools/ToolParameter.h"

#include "foundation/ParameterReader.h"

#include <pugixml.hpp>

namespace {

// Its kind, None, is returned by ToolParameterKindOf for no type, so Get<T> takes the empty-value
// branch for each T and never reaches the downcast.
class NullToolParameter : public ToolParameter {
public:
    NullToolParameter() : ToolParameter(std::string(), std::string(), ToolParameterKind::None) {}
    bool IsNull() const override { return true; }
};

// Numbers the text lacks stay at the empty value, 0.
template <typename T, typename Read>
ToolParameterPtr MakeTyped(const std::string& name, const std::string& type, const std::string& value, Read read)
{
    T parsed = EmptyToolParameterValue<T>();
    (SB::ParameterReader(value).*read)(parsed);
    return std::make_shared<TypedToolParameter<T>>(name, type, parsed);
}

} // namespace

const ToolParameterPtr& GetNullToolParameter()
{
    static const ToolParameterPtr null = std::make_shared<NullToolParameter>();
    return null;
}

const ToolParameterPtr& ToolParameterMap::Get(const std::string& name) const
{
    const auto found = m_parameters.find(name);
    // A name filed with an empty pointer counts as absent here, so callers can dereference the
    // result without a check.
    if (found == m_parameters.end() || !found->second)
        return GetNullToolParameter();
    return found->second;
}

void ToolParameterMap::Set(const std::string& name, ToolParameterPtr parameter)
{
    m_parameters[name] = std::move(parameter);
}

ToolParameterPtr MakeToolParameter(const std::string& name, const std::string& value, const std::string& type)
{
    using Reader = SB::ParameterReader;
    if (type == "int")
        return MakeTyped<int>(name, type, value, &Reader::GetInt);
    if (type == "float")
        return MakeTyped<float>(name, type, value, &Reader::GetFloat);
    // Text needs no parsing and is kept exactly as written.
    if (type == "string")
        return std::make_shared<TypedToolParameter<std::string>>(name, type, value);
    if (type == "vec2")
        return MakeTyped<glm::vec2>(name, type, value, &Reader::GetVec2);
    if (type == "vec3")
        return MakeTyped<glm::vec3>(name, type, value, &Reader::GetVec3);
    if (type == "vec4")
        return MakeTyped<glm::vec4>(name, type, value, &Reader::GetVec4);
    if (type == "quat")
        return MakeTyped<glm::quat>(name, type, value, &Reader::GetQuat);
    if (type == "mat3")
        return MakeTyped<glm::mat3>(name, type, value, &Reader::GetMat3);
    if (type == "mat4")
        return MakeTyped<glm::mat4>(name, type, value, &Reader::GetMat4);
    // ReadToolParameters still files this empty pointer, so Has finds the name while Get gives the
    // null parameter.
    return nullptr;
}

ToolParameterMap ReadToolParameters(const pugi::xml_node& element)
{
    ToolParameterMap parameters;
    for (const pugi::xml_node& child : element.children("parameter")) {
        const std::string name = child.attribute("name").as_string();
        parameters.Set(name, MakeToolParameter(name, child.attribute("value").as_string(),
                                               child.attribute("type").as_string()));
    }
    return parameters;
}

ToolParameterPtr MakeVec4ToolParameter(const std::string& text)
{
    // The empty type text does no harm: Get compares the kind, which comes from glm::vec4.
    return MakeTyped<glm::vec4>(std::string(), std::string(), text, &SB::ParameterReader::GetVec4);
}
