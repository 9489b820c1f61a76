// LowtisErr: a request the slice service's block fetcher cannot make the
// way it is configured (an instance type fetched the wrong way, a scale
// level the instance lacks). Thread safety: immutable once made.
#pragma once

#include <exception>
#include <string>

namespace lowtis {

class LowtisErr : public std::exception {
public:
    explicit LowtisErr(std::string message) : m_message(std::move(message)) {}
    const char* what() const noexcept override { return m_message.c_str(); }

private:
    std::string m_message;
};

} // namespace lowtis
