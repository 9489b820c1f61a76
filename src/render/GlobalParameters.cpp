/*
 * Shares material values by name across programs: registering gives a parameter an offset into one
 * float array, and later registrants of that name and type get the same offset, so a single set by
 * name reaches them all.
 */
#include "render/GlobalParameters.h"

#include "render/Shader.h"
#include "foundation/Log.h"

GlobalParameters& GlobalParameters::GetInstance()
{
    static GlobalParameters instance;
    return instance;
}

bool GlobalParameters::Register(const std::string& name, SB::Parameter& parameter)
{
    if (const auto found = m_parameterIndex.find(name); found != m_parameterIndex.end()) {
        const SB::Parameter& registered = m_parameters[static_cast<size_t>(found->second)];
        // On a type mismatch the caller's parameter is left untouched.
        if (registered.m_type != parameter.m_type) {
            VXLOG_WARNING("Global material parameter \"%s\" is registered with type 0x%X; a uniform of type 0x%X "
                          "cannot share it and stays local",
                          name.c_str(), registered.m_type, parameter.m_type);
            return false;
        }
        // Only the words are shared: the registered location belongs to the
        // program of the first registrant.
        parameter.m_offset = registered.m_offset;
        return true;
    }

    // New words start zeroed at the end: after a lone three-word parameter at 0, the next starts
    // at 3. Growing may move the array, so parameters keep offsets, not pointers.
    const size_t first = m_values.size();
    m_values.resize(first + static_cast<size_t>(parameter.GetWords()), 0.0f);
    parameter.m_offset = static_cast<uint32_t>(first) | SB::Parameter::kGlobalBit;
    m_parameterIndex.emplace(name, static_cast<int>(m_parameters.size()));
    // Copied only after the offset is set, so later registrants inherit the global bit too.
    m_parameters.push_back(parameter);
    return true;
}

const SB::Parameter* GlobalParameters::Find(const std::string& name) const
{
    const auto found = m_parameterIndex.find(name);
    return found == m_parameterIndex.end() ? nullptr : &m_parameters[static_cast<size_t>(found->second)];
}

bool GlobalParameters::SetVec3(const std::string& name, const glm::vec3& value)
{
    const SB::Parameter* parameter = Find(name);
    // Checked before writing, so three floats cannot spill into a neighbour's words.
    if (!parameter || parameter->GetWords() != 3 || parameter->GetType() != SB::Shader::SB_FLOAT_VEC3)
        return false;
    parameter->SetVec3(m_values.data(), value);
    return true;
}
