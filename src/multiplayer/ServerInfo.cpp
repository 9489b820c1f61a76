/*
 * Converts between dotted IPv4 text and a 32-bit number and reads port settings. Parsing reports
 * no errors: malformed text still yields some address.
 */
#include "multiplayer/ServerInfo.h"

#include "foundation/ConfigManager.h"

#include <cstdio>

namespace {

// Decimal digits up to the first other character; 0 for none.
uint32_t LeadingNumber(const std::string& text)
{
    uint32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            break;
        // Too many digits wrap modulo 2^32, which leaves the low 8 bits that str2ip keeps
        // unchanged.
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    return value;
}

} // namespace

uint32_t str2ip(std::string& text)
{
    uint32_t address = 0;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const size_t dot = text.find('.');
        const uint32_t octet = LeadingNumber(dot == std::string::npos ? text : text.substr(0, dot)) & 0xFFu;
        address |= octet << shift;
        if (dot != std::string::npos)
            text.erase(0, dot + 1);
    }
    return address;
}

std::string ip2str(uint32_t address)
{
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", (address >> 24) & 0xFFu, (address >> 16) & 0xFFu,
                  (address >> 8) & 0xFFu, address & 0xFFu);
    return text;
}

uint16_t SessionPortSetting(const char* name, uint16_t fallback)
{
    const int value = ConfigManager::GetIntVariable(name);
    // The range is tested before narrowing, since 65536 would become 0.
    return (value > 0 && value <= 65535) ? static_cast<uint16_t>(value) : fallback;
}
