// BinaryData: one byte string that the DVID client's payloads, answers and
// decoded blocks travel in, always held through a BinaryDataHandle (a shared
// pointer), so that a block handed on is shared, not copied.
//
// Ownership: shared by every handle. Thread safety: a handle may be read
// from several threads at once; nothing changes its bytes once it is handed
// on, except the connection that appends an answer before returning it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace libdvid {

class BinaryData;
using BinaryDataHandle = std::shared_ptr<BinaryData>;

class BinaryData {
public:
    // Takes the string over.
    static BinaryDataHandle create_binary_data(std::string data = {});
    // Copies `length` bytes from `bytes`.
    static BinaryDataHandle create_binary_data(const char* bytes, size_t length);

    explicit BinaryData(std::string data) : m_data(std::move(data)) {}

    const uint8_t* get_raw() const { return reinterpret_cast<const uint8_t*>(m_data.data()); }
    std::string& get_data() { return m_data; }
    const std::string& get_data() const { return m_data; }
    std::string_view view() const { return m_data; }
    size_t length() const { return m_data.size(); }

private:
    std::string m_data;
};

} // namespace libdvid
