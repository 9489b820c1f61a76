/*
 * Runs a TCP connection with worker threads: the receive loop turns socket reads into queued
 * packets, the send loop writes queued packets out, and a server's accept loop takes in its peer.
 * m_stop ends the loops for a disconnect and can be cleared again, while m_shutdown ends them for
 * good. A client that loses its connection recovers through the send loop, where a failed send
 * leads to Reconnect. m_connectMutex covers connection changes and is taken before m_sendMutex,
 * which guards the send queue and the pending keep-alive.
 */
#include "network/TCPPacketManager.h"

#include "foundation/Log.h"
#include "foundation/Time.h"

#include <chrono>

namespace Network {

TCPPacketManager::TCPPacketManager(uint16_t port) : m_server(true), m_socket(port, 0, true) {}

TCPPacketManager::TCPPacketManager(uint16_t basePort, uint16_t maxPort)
    : m_server(false), m_socket(basePort, maxPort, false)
{
}

TCPPacketManager::~TCPPacketManager()
{
    // Set before m_stop and never cleared: a reconnect under way may clear m_stop, but the loops
    // still see this flag.
    m_shutdown = true;
    m_stop = true;
    Print(LOG_INFO, "TCPPacketManager. Waiting for workers to finish");
    WakeAll();
    // The send thread goes first because its reconnect can replace m_receiveThread, which must not
    // change while it is joined below.
    if (m_sendThread.joinable())
        m_sendThread.join();
    WakeAll();
    m_socket.Close();
    m_remoteAddress = 0;
    m_remotePort = 0;
    if (m_receiveThread.joinable())
        m_receiveThread.join();
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    Print(LOG_INFO, "TCPPacketManager. Done, all workers are deleted");
    std::lock_guard<std::mutex> lock(m_sendMutex);
    m_keepAlive.reset();
}

void TCPPacketManager::PrepareReceive()
{
    m_stop = false;
    m_receiveBuffer.assign(kReceiveBufferBytes, 0);
}

void TCPPacketManager::StartListening()
{
    m_socket.Listen();
    {
        std::lock_guard<std::mutex> lock(m_sendMutex);
        m_sendLoopEnded = false;
    }
    m_acceptThread = std::thread(&TCPPacketManager::AcceptLoop, this);
    m_receiveThread = std::thread(&TCPPacketManager::ReceiveLoop, this);
    m_sendThread = std::thread(&TCPPacketManager::SendLoop, this);
}

bool TCPPacketManager::Connect(uint32_t address, uint16_t port)
{
    std::lock_guard<std::mutex> lock(m_connectMutex);
    return ConnectLocked(address, port, false);
}

bool TCPPacketManager::ConnectLocked(uint32_t address, uint16_t port, bool fromSendLoop)
{
    if (m_shutdown.load())
        return false;
    // Connecting elsewhere while connected: the old connection ends first.
    if (m_receiveThread.joinable())
        DisconnectLocked();
    bool startSendLoop = false;
    {
        // The send loop looks at the stop flag under this mutex: it has either
        // ended already, or it sees the flag cleared and goes on.
        std::lock_guard<std::mutex> lock(m_sendMutex);
        m_stop = false;
        // The send loop cannot join and replace itself, so a reconnect from there keeps the
        // running thread.
        startSendLoop = !fromSendLoop && m_sendLoopEnded.load();
    }
    if (m_receiveBuffer.size() != kReceiveBufferBytes)
        m_receiveBuffer.assign(kReceiveBufferBytes, 0);
    // A failure leaves m_sendLoopEnded as it was, so the next Connect still knows whether a send
    // loop has to be started.
    if (m_socket.Connect(address, port) != 0) {
        m_connectFailed = true;
        return false;
    }
    m_connectFailed = false;
    m_remoteAddress = address;
    m_remotePort = port;
    if (startSendLoop) {
        // After a Disconnect from outside, the ended send loop is replaced.
        if (m_sendThread.joinable())
            m_sendThread.join();
        // Cleared before the thread starts, or it could overwrite the true that a quickly stopped
        // loop stores.
        m_sendLoopEnded = false;
        m_sendThread = std::thread(&TCPPacketManager::SendLoop, this);
    }
    StartReceiveThread();
    return true;
}

void TCPPacketManager::StartReceiveThread()
{
    // Assigning to a thread object that is still joinable would terminate the program, so the old
    // one is joined first.
    if (m_receiveThread.joinable())
        m_receiveThread.join();
    m_receiveThread = std::thread(&TCPPacketManager::ReceiveLoop, this);
}

void TCPPacketManager::Disconnect()
{
    std::lock_guard<std::mutex> lock(m_connectMutex);
    DisconnectLocked();
}

void TCPPacketManager::DisconnectLocked()
{
    // The flag comes before the wake-up, so a woken loop finds it. Closing then waits until calls
    // in progress on the socket have ended.
    m_stop = true;
    WakeAll();
    m_socket.Close();
    m_remoteAddress = 0;
    m_remotePort = 0;
    // A thread cannot join itself, so a call from the receive thread leaves the join to a later
    // one.
    if (m_receiveThread.joinable() && m_receiveThread.get_id() != std::this_thread::get_id())
        m_receiveThread.join();
}

void TCPPacketManager::ClearSendQueue()
{
    std::lock_guard<std::mutex> lock(m_sendMutex);
    ClearSendQueueLocked();
}

std::vector<int> TCPPacketManager::Sockets() const
{
    std::vector<int> sockets = m_socket.GetClients();
    // After a close the handle can be -1. It is still listed, so that the client's send fails on
    // it, and that failure leads to a reconnect.
    if (!m_server && sockets.empty())
        sockets.push_back(m_socket.GetHandle());
    return sockets;
}

void TCPPacketManager::AcceptLoop()
{
    while (!Stopping()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kIdlePollMs));
        // Checked again because a stop may have come during the sleep.
        if (!Stopping())
            m_socket.AcceptPending();
    }
}

void TCPPacketManager::ReceiveLoop()
{
    uint64_t lastData = GetTimeMilliseconds();
    while (!Stopping()) {
        const std::vector<int> sockets = Sockets();
        if (m_server && sockets.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kIdlePollMs));
            continue;
        }
        // A full queue is not read further: the byte stream must lose
        // nothing, and the peer waits until the owner catches up.
        if (GetReceivedCount() >= GetReceiveQueueLimit()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
            continue;
        }
        const bool ownSocket = !m_server && m_socket.GetClients().empty();
        bool received = false;
        for (int socket : sockets) {
            if (Stopping())
                break;
            uint32_t address = 0;
            uint16_t port = 0;
            long count = m_socket.Receive(socket, m_receiveBuffer.data(), m_receiveBuffer.size(), address, port);
            if (count > 0) {
                lastData = GetTimeMilliseconds();
                // A full buffer means more is waiting: read on before looking
                // at the socket list again, up to the queue's bound.
                for (;;) {
                    // The cast loses nothing, as one read gives at most 1400 bytes. With 1500
                    // waiting, the first read fills the buffer and the second brings 100, which
                    // ends the loop.
                    Packet packet(m_receiveBuffer.data(), static_cast<uint16_t>(count));
                    packet.SetAddress(port, address);
                    QueueReceived(packet);
                    if (static_cast<size_t>(count) < m_receiveBuffer.size() || Stopping() ||
                        GetReceivedCount() >= GetReceiveQueueLimit())
                        break;
                    count = m_socket.Receive(socket, m_receiveBuffer.data(), m_receiveBuffer.size(), address, port);
                    if (count <= 0)
                        break; // would-block, or a close the next pass sees
                }
                received = true;
            } else if (count == 0) {
                char text[16];
                Print(LOG_INFO, "TCPPacketManager. Connection with %s:%u closed by the peer",
                      AddressText(address, text), static_cast<unsigned>(port));
                // Takes the handle out at once, so the next pass no longer reads from it. A client
                // keeps the remote address: its next keep-alive fails on the missing socket, and
                // the send loop reconnects.
                m_socket.CloseClient(socket, m_server);
            } else if (ownSocket && !m_holdKeepAlive.load() && !m_connectFailed.load() &&
                       GetTimeMilliseconds() - lastData > kKeepAliveAfterMs) {
                static const uint8_t zeros[8] = {};
                auto keepAlive = std::make_unique<Packet>(zeros, static_cast<uint16_t>(sizeof zeros));
                keepAlive->SetAddress(m_remotePort.load(), m_remoteAddress.load());
                {
                    std::lock_guard<std::mutex> lock(m_sendMutex);
                    // One slot is enough: a newer keep-alive replaces one not yet sent, so they
                    // cannot pile up behind a slow peer.
                    m_keepAlive = std::move(keepAlive);
                }
                m_sendCondition.notify_one();
                // Restarts the wait, so an idle client makes one keep-alive about every 1000 ms,
                // not one per poll.
                lastData = GetTimeMilliseconds();
            }
        }
        if (!received)
            m_socket.WaitReadable(sockets, kPollMs);
    }
}

bool TCPPacketManager::SendWhole(int socket, const Packet& packet)
{
    const uint8_t* data = packet.GetData();
    size_t left = packet.GetSize();
    while (left > 0) {
        const long sent = m_socket.Send(socket, data, left);
        if (sent > 0) {
            // The system may take only part: of 1400 bytes it might accept 1000, and the next turn
            // sends the last 400.
            data += sent;
            left -= static_cast<size_t>(sent);
            continue;
        }
        if (sent < 0 && (LastSocketError() == kSocketWouldBlock || errno == EINTR)) {
            // Looked at whenever the socket has no room, so a peer that does not read holds up a
            // stop by about one 10 ms wait.
            if (Stopping())
                return false;
            m_socket.WaitWritable(socket, kPollMs);
            continue;
        }
        return false;
    }
    return true;
}

void TCPPacketManager::Reconnect()
{
    std::lock_guard<std::mutex> lock(m_connectMutex);
    // Read before DisconnectLocked, which sets both to 0.
    const uint32_t address = m_remoteAddress.load();
    const uint16_t port = m_remotePort.load();
    if (m_shutdown.load() || m_stop.load() || (address == 0 && port == 0))
        return; // stopped, or disconnected from outside meanwhile
    DisconnectLocked();
    if (m_shutdown.load())
        return;
    ConnectLocked(address, port, true);
}

void TCPPacketManager::SendLoop()
{
    for (;;) {
        Packet packet;
        bool fromQueue = false;
        uint64_t generation = 0;
        {
            std::unique_lock<std::mutex> lock(m_sendMutex);
            for (;;) {
                if (Stopping()) {
                    m_sendBusy = false;
                    m_sendLoopEnded = true;
                    NotifyDrained();
                    return;
                }
                if (!m_sendQueue.Empty()) {
                    packet = m_sendQueue.Front(); // stays queued until it is out
                    fromQueue = true;
                    // Remembered to tell, after the lock was released, whether this packet still
                    // belongs to the queue.
                    generation = m_sendGeneration;
                    break;
                }
                // Comes after the queue, so that a keep-alive does not land between packets
                // already queued for one message.
                if (m_keepAlive && !m_holdKeepAlive.load()) {
                    packet = *m_keepAlive;
                    m_keepAlive.reset();
                    break;
                }
                m_sendBusy = false;
                NotifyDrained();
                // Waits without a predicate; the enclosing loop checks everything again, which
                // also covers spurious wake-ups.
                m_sendCondition.wait(lock);
            }
            m_sendBusy = true;
        }

        const std::vector<int> sockets = Sockets();
        if (m_server && sockets.empty()) {
            // Queued packets wait for a peer.
            std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
            // Only a copy was taken, so the packet is still in the queue for the next pass.
            continue;
        }
        if (fromQueue) {
            // Its message begins now, and DropWaitingMessages keeps the rest
            // of it; unless the message was dropped meanwhile.
            std::lock_guard<std::mutex> lock(m_sendMutex);
            if (generation != m_sendGeneration)
                continue;
            m_frontPacketLeaving = true;
        }
        for (int socket : sockets) {
            if (SendWhole(socket, packet)) {
                if (!fromQueue)
                    ++m_keepAlivesSent;
                continue;
            }
            // SendWhole also returns false on a stop, which is no reason to replace the
            // connection.
            if (Stopping())
                break;
            if (m_server)
                m_socket.CloseClient(socket, true); // the peer is gone; listen on
            else
                Reconnect();
        }
        if (fromQueue) {
            std::lock_guard<std::mutex> lock(m_sendMutex);
            // ClearSendQueue may have emptied the queue while the packet was out.
            m_frontPacketLeaving = false;
            PopSentFront(generation);
        }
    }
}

} // namespace Network
