// The DVID client's two failures. ErrMsg is every failure that is not an
// HTTP or transport one (malformed data, a refused argument), with a fixed
// text; DVIDException adds the HTTP status (0 when no answer arrived) and
// words its message "DVID Error (<status>): <text>".
//
// Thread safety: immutable once made.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace libdvid {

class ErrMsg : public std::exception {
public:
    explicit ErrMsg(std::string message) : m_message(std::move(message)) {}
    const char* what() const noexcept override { return m_message.c_str(); }

private:
    std::string m_message;
};

class DVIDException : public ErrMsg {
public:
    DVIDException(const std::string& text, int status);

    int get_status() const { return m_status; }

private:
    int32_t m_status;
};

} // namespace libdvid
