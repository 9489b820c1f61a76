#include "network/LocalPeer.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace Network {

namespace {

std::string ReadText(const char* path)
{
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// "0100007F:1F90" (IPv4: the address word as the system prints it) or 32
// hex digits and a port (IPv6: four such words); an IPv6 address counts
// only when it is IPv4-mapped or unspecified. False for anything else.
bool ParseEnd(const std::string& text, uint32_t& address, uint16_t& port)
{
    const size_t colon = text.find(':');
    if (colon == std::string::npos)
        return false;
    const std::string host = text.substr(0, colon);
    port = static_cast<uint16_t>(std::strtoul(text.c_str() + colon + 1, nullptr, 16));
    const auto word = [&host](size_t index) {
        return static_cast<uint32_t>(std::strtoul(host.substr(index * 8, 8).c_str(), nullptr, 16));
    };
    if (host.size() == 8) {
        address = ntohl(word(0));
        return true;
    }
    if (host.size() != 32 || word(0) != 0 || word(1) != 0)
        return false;
    const uint32_t third = word(2);
    if (third == 0 && word(3) == 0) {
        address = 0; // "::", any address
        return true;
    }
    if (ntohl(third) != 0x0000FFFFu)
        return false;
    address = ntohl(word(3));
    return true;
}

// The inodes of the sockets a process holds; false when its descriptors
// cannot be read.
bool SocketInodes(const std::string& pid, std::vector<uint64_t>& inodes)
{
    const std::string folder = "/proc/" + pid + "/fd";
    DIR* directory = opendir(folder.c_str());
    if (!directory)
        return false;
    while (const dirent* entry = readdir(directory)) {
        if (entry->d_name[0] == '.')
            continue;
        char target[64];
        const std::string link = folder + "/" + entry->d_name;
        const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
        if (length <= 0)
            continue;
        target[length] = '\0';
        if (std::strncmp(target, "socket:[", 8) == 0)
            inodes.push_back(std::strtoull(target + 8, nullptr, 10));
    }
    closedir(directory);
    return true;
}

bool FindIn(const char* family, uint32_t address, uint16_t port, uint16_t remotePort, SocketRow& row)
{
    for (const char* suffix : {"", "6"}) {
        const std::string path = std::string("/proc/thread-self/net/") + family + suffix;
        if (FindSocketRow(ReadText(path.c_str()), address, port, remotePort, row))
            return true;
    }
    return false;
}

} // namespace

bool FindSocketRow(const std::string& table, uint32_t address, uint16_t port, uint16_t remotePort, SocketRow& row)
{
    std::istringstream lines(table);
    std::string line;
    std::getline(lines, line); // the column names
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
            continue;
        uint32_t localAddress = 0;
        uint16_t localPort = 0;
        uint32_t remoteAddress = 0;
        uint16_t remotePortFound = 0;
        if (!ParseEnd(local, localAddress, localPort) || !ParseEnd(remote, remoteAddress, remotePortFound))
            continue;
        if (localPort != port || (localAddress != 0 && localAddress != address) ||
            (remotePort != 0 && remotePortFound != remotePort))
            continue;
        row.uid = static_cast<uint32_t>(std::strtoul(uid.c_str(), nullptr, 10));
        row.inode = std::strtoull(inode.c_str(), nullptr, 10);
        return true;
    }
    return false;
}

PeerProof CheckLocalPeer(uint32_t peerAddress, uint16_t peerPort, uint16_t localPort, uint32_t udpAddress,
                         uint16_t udpPort)
{
    SocketRow connecting;
    if (peerAddress == 0 || !FindIn("tcp", peerAddress, peerPort, localPort, connecting))
        return PeerProof::Remote;
    SocketRow client;
    if (!FindIn("udp", udpAddress, udpPort, 0, client) || client.uid != connecting.uid)
        return PeerProof::Stranger;
    // A process seen to hold the connecting socket must hold the client's
    // too. Processes whose descriptors cannot be read (another user's) are
    // passed over: then the owners' being the same is all that is known.
    DIR* processes = opendir("/proc");
    if (!processes)
        return PeerProof::Proven;
    PeerProof proof = PeerProof::Proven;
    std::vector<uint64_t> inodes;
    while (const dirent* entry = readdir(processes)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        inodes.clear();
        if (!SocketInodes(entry->d_name, inodes))
            continue;
        bool holdsConnecting = false;
        bool holdsClient = false;
        for (const uint64_t inode : inodes) {
            holdsConnecting = holdsConnecting || inode == connecting.inode;
            holdsClient = holdsClient || inode == client.inode;
        }
        if (!holdsConnecting)
            continue;
        if (holdsClient) {
            proof = PeerProof::Proven;
            break;
        }
        // The socket may be shared (inherited by a child): look on.
        proof = PeerProof::Stranger;
    }
    closedir(processes);
    return proof;
}

} // namespace Network
