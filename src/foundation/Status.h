// SB::Status: the outcome of an operation that can fail for reasons outside
// the program (a missing or damaged file, a refused format, a full disk).
// Either ok, or a code saying what kind of failure it was and one line for
// the user that names the file or thing concerned. Callers branch on the
// code (a host maps it to an exit code) and show the message as it is; they
// never parse it.
//
// Thread safety: a value; copies are independent.
#pragma once

#include <string>
#include <utility>

namespace SB {

class Status {
public:
    enum class Code {
        Ok = 0,
        NotFound,      // the file or thing named does not exist
        Unreadable,    // it exists but cannot be read (rights, I/O error)
        Unsupported,   // a kind of input this build does not take
        Invalid,       // damaged or inconsistent input
        Usage,         // the caller's request itself is wrong (options, names)
        TooLarge,      // does not fit the memory budget or a limit
        Cancelled,     // stopped on request
        Failed,        // any other failure
    };

    // Ok.
    Status() = default;

    static Status Ok() { return Status(); }
    static Status Error(Code code, std::string message) { return Status(code, std::move(message)); }
    static Status NotFound(std::string message) { return Status(Code::NotFound, std::move(message)); }
    static Status Unreadable(std::string message) { return Status(Code::Unreadable, std::move(message)); }
    static Status Unsupported(std::string message) { return Status(Code::Unsupported, std::move(message)); }
    static Status Invalid(std::string message) { return Status(Code::Invalid, std::move(message)); }
    static Status Usage(std::string message) { return Status(Code::Usage, std::move(message)); }
    static Status TooLarge(std::string message) { return Status(Code::TooLarge, std::move(message)); }
    static Status Cancelled(std::string message) { return Status(Code::Cancelled, std::move(message)); }
    static Status Failed(std::string message) { return Status(Code::Failed, std::move(message)); }

    bool IsOk() const { return m_code == Code::Ok; }
    explicit operator bool() const { return IsOk(); }
    Code GetCode() const { return m_code; }
    // One line for the user; empty when ok.
    const std::string& GetMessage() const { return m_message; }

    // The name of a code, for logs and tests ("not found", "invalid", ...).
    static const char* CodeName(Code code);

private:
    Status(Code code, std::string message) : m_code(code), m_message(std::move(message))
    {
        // An error always says what failed.
        if (m_code != Code::Ok && m_message.empty())
            m_message = CodeName(m_code);
    }

    Code m_code = Code::Ok;
    std::string m_message;
};

} // namespace SB
