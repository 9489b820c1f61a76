#include "online/RoomServiceRequest.h"

namespace RoomService {

std::string FormEscape(std::string_view value)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string escaped;
    escaped.reserve(value.size() * 3);
    for (const char c : value) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
            byte == '-' || byte == '.' || byte == '_' || byte == '~') {
            escaped += c;
        } else if (byte == ' ') {
            escaped += '+';
        } else {
            escaped += '%';
            escaped += kHex[byte >> 4];
            escaped += kHex[byte & 0xF];
        }
    }
    return escaped;
}

Request FindPrivateRoom(std::string_view accessCode)
{
    return Request{"POST", "serverApp/findPrivateInstance/", "application/x-www-form-urlencoded",
                   "access_code=" + FormEscape(accessCode)};
}

} // namespace RoomService
