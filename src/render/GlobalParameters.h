// GlobalParameters: the process-wide table of material parameters whose
// value is shared by every material that uses them (the sun and sky light).
//
// A definition that marks a uniform global registers it here; the first
// registration of a name reserves its words in the global value buffer, and
// every definition registering the same name later points at those words.
// Values are written with SB::Parameter's setters into GetValues() and are
// seen by every material at its next Bind. The table only grows.
//
// Ownership: one instance, created on first use, lives until the process
// exits.
//
// Thread safety: none; every call runs on the thread that owns the GL context.
#pragma once

#include "render/MaterialParameter.h"

#include <glm/vec3.hpp>

#include <map>
#include <string>
#include <vector>

class GlobalParameters {
public:
    static GlobalParameters& GetInstance();

    // Makes `parameter` (a definition's parameter of the uniform `name`)
    // refer to the global value of that name. An unknown name gets new words
    // in the global buffer (zero) and is recorded with the parameter's type;
    // a known name gives the parameter the recorded offset. The parameter
    // keeps its own location, which belongs to its own program. False, with a
    // warning and the parameter left as it was, when the name is already
    // global with another type: the two could not share words.
    bool Register(const std::string& name, SB::Parameter& parameter);
    // The registered entry (its location is that of the first registrant),
    // or null.
    const SB::Parameter* Find(const std::string& name) const;
    // Writes a vec3 value of the global `name`. False, changing nothing, when
    // no material made `name` global or it is not a vec3 there.
    bool SetVec3(const std::string& name, const glm::vec3& value);
    // The first word of the global buffer; valid until the next Register.
    float* GetValues() { return m_values.data(); }
    size_t GetValueCount() const { return m_values.size(); }

    GlobalParameters(const GlobalParameters&) = delete;
    GlobalParameters& operator=(const GlobalParameters&) = delete;

private:
    GlobalParameters() = default;

    std::vector<SB::Parameter> m_parameters;
    std::map<std::string, int> m_parameterIndex;
    // Starts with one word so that the buffer is never empty.
    std::vector<float> m_values = std::vector<float>(1, 0.0f);
};
