#include "network/UDPPacketManager.h"

#include "foundation/Log.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace Network {

UDPPacketManager::UDPPacketManager(uint16_t port) : m_socket(port) {}

UDPPacketManager::~UDPPacketManager()
{
    m_stop = true;
    Print(LOG_INFO, "UDPPacketManager. Waiting for workers to finish");
    WakeAll();
    if (m_sendThread.joinable())
        m_sendThread.join();
    m_socket.Close();
    if (m_receiveThread.joinable())
        m_receiveThread.join();
    Print(LOG_INFO, "UDPPacketManager. Done, all workers are deleted");
}

void UDPPacketManager::Start()
{
    m_stop = false;
    m_receiveBuffer.assign(UDPSocket::kReceiveBytes * kReceiveBatch, 0);
    if (m_socket.IsBound()) {
        m_receiving = true;
        m_receiveThread = std::thread(&UDPPacketManager::ReceiveLoop, this);
    }
    m_sendThread = std::thread(&UDPPacketManager::SendLoop, this);
}

void UDPPacketManager::Close()
{
    m_socket.Close();
}

void UDPPacketManager::ReceiveLoop()
{
    UDPSocket::Received received[kReceiveBatch];
    std::vector<Packet> packets;
    while (!m_stop.load()) {
        if (m_socket.IsClosed()) {
            // Closed by the owner: nothing to read until the destructor stops us.
            std::this_thread::sleep_for(std::chrono::milliseconds(kReceivePollMs));
            continue;
        }
        // What has arrived, in one call: a burst costs one wake-up.
        const int count = m_socket.ReceiveMany(m_receiveBuffer.data(), UDPSocket::kReceiveBytes, received,
                                               kReceiveBatch, kReceivePollMs);
        if (count < 0) {
            if (LastSocketError() == kSocketWouldBlock || m_socket.IsClosed())
                continue;
            VXLOG_WARNING("recvfrom");
            // A lasting fault is retried at the poll's pace, not in a spin.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        for (int i = 0; i < count; ++i) {
            const uint8_t* bytes = m_receiveBuffer.data() + static_cast<size_t>(i) * UDPSocket::kReceiveBytes;
            // Datagrams handed over at once are cut back into the ones sent;
            // a single one is taken up to the receive buffer's size.
            const size_t step = received[i].segment > 0 ? received[i].segment : kReceiveBufferBytes;
            const size_t size = received[i].segment > 0 ? received[i].size : std::min(received[i].size, step);
            if (size == 0)
                packets.emplace_back(bytes, static_cast<uint16_t>(0)).SetAddress(received[i].port, received[i].address);
            for (size_t at = 0; at < size; at += step) {
                Packet& packet = packets.emplace_back(bytes + at, static_cast<uint16_t>(std::min(step, size - at)));
                packet.SetAddress(received[i].port, received[i].address);
            }
        }
        QueueReceived(packets);
    }
}

void UDPPacketManager::SendLoop()
{
    PacketQueue batch;
    std::vector<UDPSocket::Outgoing> outgoing;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_sendMutex);
            m_sendBusy = false;
            while (m_sendQueue.Empty()) {
                NotifyDrained();
                if (m_stop.load())
                    return;
                m_sendCondition.wait(lock);
            }
            // Everything queued goes out in one turn of the loop.
            TakeSendQueue(batch);
            m_sendBusy = true;
        }
        // Runs of plain datagrams in as few system calls as the system
        // allows; a broadcast on its own, with the option switched on.
        for (size_t at = 0; at < batch.Size();) {
            if (batch[at].IsBroadcast()) {
                Send(batch[at++]);
                continue;
            }
            outgoing.clear();
            for (; at < batch.Size() && !batch[at].IsBroadcast(); ++at)
                outgoing.push_back(UDPSocket::Outgoing{batch[at].GetData(), batch[at].GetSize(), batch[at].GetAddress(),
                                                       batch[at].GetPort(), batch[at].GetTail(),
                                                       batch[at].GetTailSize()});
            const int sent = m_socket.SendMany(outgoing.data(), static_cast<int>(outgoing.size()));
            if (sent < static_cast<int>(outgoing.size()))
                VXLOG_WARNING("sendto");
            if (sent > 0)
                StartReceivingOnceBound();
        }
        batch.Clear();
    }
}

void UDPPacketManager::StartReceivingOnceBound()
{
    // A port-0 socket is bound by its first send.
    if (!m_receiving.load() && m_socket.IsBound() && !m_stop.load()) {
        m_receiving = true;
        m_receiveThread = std::thread(&UDPPacketManager::ReceiveLoop, this);
    }
}

void UDPPacketManager::Send(const Packet& packet)
{
    if (packet.IsBroadcast())
        m_socket.SetBroadcast(true);
    std::vector<uint8_t> whole;
    if (packet.GetTailSize() > 0) {
        whole.assign(packet.GetData(), packet.GetData() + packet.GetSize());
        whole.insert(whole.end(), packet.GetTail(), packet.GetTail() + packet.GetTailSize());
    }
    const long sent = whole.empty() ? m_socket.SendTo(packet.GetData(), packet.GetSize(), packet.GetAddress(), packet.GetPort())
                                    : m_socket.SendTo(whole.data(), whole.size(), packet.GetAddress(), packet.GetPort());
    if (sent < 0)
        VXLOG_WARNING("sendto");
    else
        StartReceivingOnceBound();
    if (packet.IsBroadcast())
        m_socket.SetBroadcast(false);
}
} // namespace Network
