#include "network/UDPPacketManager.h"

#include "foundation/Log.h"

#include <chrono>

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
    m_receiveBuffer.assign(kReceiveBufferBytes, 0);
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
    while (!m_stop.load()) {
        if (m_socket.IsClosed()) {
            // Closed by the owner: nothing to read until the destructor stops us.
            std::this_thread::sleep_for(std::chrono::milliseconds(kReceivePollMs));
            continue;
        }
        uint32_t address = 0;
        uint16_t port = 0;
        const long received =
            m_socket.Receive(m_receiveBuffer.data(), m_receiveBuffer.size(), address, port, kReceivePollMs);
        if (received < 0) {
            if (LastSocketError() == kSocketWouldBlock || m_socket.IsClosed())
                continue;
            VXLOG_WARNING("recvfrom");
            // A lasting fault is retried at the poll's pace, not in a spin.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        Packet packet(m_receiveBuffer.data(), static_cast<uint16_t>(received));
        packet.SetAddress(port, address);
        QueueReceived(packet);
    }
}

void UDPPacketManager::SendLoop()
{
    std::deque<Packet> batch;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_sendMutex);
            m_sendBusy = false;
            while (m_sendQueue.empty()) {
                NotifyDrained();
                if (m_stop.load())
                    return;
                m_sendCondition.wait(lock);
            }
            // Everything queued goes out in one turn of the loop.
            batch.swap(m_sendQueue);
            m_sendBusy = true;
        }
        for (const Packet& packet : batch)
            Send(packet);
        batch.clear();
    }
}

void UDPPacketManager::Send(const Packet& packet)
{
    if (packet.IsBroadcast())
        m_socket.SetBroadcast(true);
    const long sent = m_socket.SendTo(packet.GetData(), packet.GetSize(), packet.GetAddress(), packet.GetPort());
    if (sent < 0) {
        VXLOG_WARNING("sendto");
    } else if (!m_receiving.load() && m_socket.IsBound() && !m_stop.load()) {
        // A port-0 socket is bound by its first send.
        m_receiving = true;
        m_receiveThread = std::thread(&UDPPacketManager::ReceiveLoop, this);
    }
    if (packet.IsBroadcast())
        m_socket.SetBroadcast(false);
}
} // namespace Network
