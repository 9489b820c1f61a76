// lumivox launch: hands one launch command to the running application of
// this user, as a desktop link or another program would.
#include "Commands.h"

#include "app/core/DDEHandler.h"
#include "app/core/LaunchCommandChannel.h"

#include <cstdio>

namespace LumivoxCli {

int Launch(const std::string& command)
{
    if (command.size() > DDEHandler::kMaxCommandBytes)
        std::fprintf(stderr, "lumivox launch: the command is longer than %zu bytes; the application reads only "
                             "its start\n",
                     DDEHandler::kMaxCommandBytes);
    std::string problem;
    const LaunchCommandChannel::SendResult result =
        LaunchCommandChannel::SendLaunchCommand(DDEHandler::kService, DDEHandler::kTopic, command, &problem);
    if (result == LaunchCommandChannel::SendResult::kProcessed) {
        std::fprintf(Results(), "Sent %s\n", command.c_str());
        return EXIT_OK;
    }
    std::fprintf(stderr, "lumivox launch: %s\n", problem.c_str());
    return EXIT_FAILED;
}

} // namespace LumivoxCli
