// RoomServiceRequest: the HTTP requests the room-service client sends, made
// in one place so that outside input (an access code handed over by another
// program) only ever travels as escaped form data: the path of every request
// is fixed, and no value reaches it or a command line.
//
// Thread safety: plain functions of their arguments.
#pragma once

#include <string>
#include <string_view>

namespace RoomService {

struct Request {
    std::string method;
    // Below the service's base address; never built from outside input.
    std::string path;
    std::string contentType;
    std::string body;
};

// application/x-www-form-urlencoded: letters, digits and "-._~" as they are,
// a space as "+", every other byte as "%XX".
std::string FormEscape(std::string_view value);

// The request that finds the private room of `accessCode`.
Request FindPrivateRoom(std::string_view accessCode);

} // namespace RoomService
