// ServerInfo: one session server as the room service or the local discovery
// describes it. A plain record, copied freely. str2ip and ip2str convert
// between a dotted IPv4 address and the u32 form of `address`.
#pragma once

#include <cstdint>
#include <string>

struct ServerInfo {
    // IPv4 address in host order, the first dotted number most significant
    // (as Network::Packet holds addresses).
    uint32_t address = 0;
    std::string accessCode;
    // The room service answers "DNE" when no server has the access code.
    std::string name;
    std::string region;
    // The state-processor hash the server runs with; a client of another
    // hash cannot follow its state.
    std::string procHash;
    int userCount = 0;
    double pingTime = 0.0;
};

// Four numbers from the most significant octet down, each the decimal digits
// before the next dot (none gives 0), its low 8 bits kept. Text with fewer
// than three dots repeats its last number ("10.1.2" gives 10.1.2.2). The
// string is consumed as far as the dots go.
uint32_t str2ip(std::string& text);
// "%d.%d.%d.%d" from the most significant byte.
std::string ip2str(uint32_t address);

// The port a setting names (the session's "serverUDPPort" and
// "serverTCPBasePort"), or `fallback` when it is not one from 1 to 65535.
uint16_t SessionPortSetting(const char* name, uint16_t fallback);
