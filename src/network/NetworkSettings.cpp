/*
 * Turns three user settings into packet and byte bounds and hands them to the objects that keep
 * them. A result of Read is a plain copy, so a setting changed later takes effect only through
 * another Read and ApplyTo.
 */
#include "network/NetworkSettings.h"

#include "network/PacketManager.h"
#include "network/TCPMessageReassembler.h"

#include "foundation/ConfigManager.h"

namespace Network {

NetworkSettings NetworkSettings::Read()
{
    const int packets = ConfigManager::GetIntVariable("networkReceiveQueuePackets");
    const int mebibytes = ConfigManager::GetIntVariable("networkMessageLimitMiB");
    const int sendMebibytes = ConfigManager::GetIntVariable("networkSendQueueMiB");
    NetworkSettings settings;
    settings.receiveQueuePackets = packets > 0 ? static_cast<size_t>(packets) : kDefaultReceiveQueueLimit;
    // Widened before multiplying, so 4,096 MiB becomes 4,294,967,296 bytes where int would
    // overflow; zero or a negative value takes the default.
    settings.messageLimitBytes =
        mebibytes > 0 ? static_cast<uint64_t>(mebibytes) * 1024 * 1024 : kDefaultMessageLimit;
    settings.sendQueueBytes =
        sendMebibytes > 0 ? static_cast<size_t>(sendMebibytes) * 1024 * 1024 : kDefaultSendQueueBytes;
    return settings;
}

void NetworkSettings::ApplyTo(PacketManager& manager) const
{
    manager.SetReceiveQueueLimit(receiveQueuePackets);
    manager.SetSendQueueLimit(sendQueueBytes);
}

void NetworkSettings::ApplyTo(TCPMessageReassembler& reassembler) const
{
    reassembler.SetMessageLimit(messageLimitBytes);
}

} // namespace Network
