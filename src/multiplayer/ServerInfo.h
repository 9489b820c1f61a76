// ServerInfo: one session server as the room service or the local discovery
// describes it. A plain record, copied freely.
#pragma once

#include <cstdint>
#include <string>

struct ServerInfo {
    // "host:port" (or the bare host) the client connects to.
    std::string address;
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
