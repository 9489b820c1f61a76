/*
 * Puts bytes behind a shared handle: one overload moves the given string in, the other copies.
 */
#include "dvid/BinaryData.h"

namespace libdvid {

BinaryDataHandle BinaryData::create_binary_data(std::string data)
{
    return std::make_shared<BinaryData>(std::move(data));
}

BinaryDataHandle BinaryData::create_binary_data(const char* bytes, size_t length)
{
    return std::make_shared<BinaryData>(std::string(bytes, length));
}

} // namespace libdvid
