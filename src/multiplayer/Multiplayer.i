// The multiplayer client on the host interface: one LUMIVOX_WRAP line per
// header (see lumivox/Wrap.i). The host drives the application's client
// (Core.GetMultiplayerClient) once per frame, polls its flags, and may build
// datagrams of its own: it starts one in a byte vector with
// ConstructPacketBody, writes the payload through the handle it returns and
// hands the first Tell() bytes to the client as a Packet (PushUpdatePacket).
// The vector must outlive the handle, which writes into it.
%include <std_pair.i>
%include <std_set.i>

%template(BoolPair) std::pair<bool, bool>;
%template(StringSet) std::set<std::string>;
%template(UIntVector) std::vector<uint32_t>;

// The host's form of the address conversion: its text is taken as given
// (the C++ form consumes what it reads).
%apply const std::string& { std::string& text };
LUMIVOX_WRAP("multiplayer/ServerInfo.h")
%clear std::string& text;
%template(ServerInfoList) std::vector<ServerInfo>;

// The room service's client (Core.GetServerSecretaryRelay): the host finds,
// lists, books and cancels rooms through it; the scheduled rooms come as a
// list of their records.
LUMIVOX_WRAP("multiplayer/ServerSecretaryRelay.h")
%template(PrivateRoomInfoList) std::vector<PrivateRoomInfo>;

// The datagram layout. The raw-byte reader and the acknowledgement window
// are the engine's; a host reads a header through a handle. A host's buffer
// too short for the magic and the header is an error.
%ignore ReadDatagramHeader;
%ignore AckWindow;
%ignore ConstructPacketBody;
%rename(ConstructPacketBody) ConstructHostPacketBody;
LUMIVOX_WRAP("multiplayer/UDPPacketHeader.h")
%inline %{
SB::FileHandle ConstructHostPacketBody(std::vector<char>& buffer, const UDPPacketHeader& header)
{
    if (buffer.size() < kPacketPrefixBytes)
        throw std::invalid_argument("a datagram needs a buffer of at least 34 bytes, not " +
                                    std::to_string(buffer.size()));
    return ConstructPacketBody(buffer, header);
}
%}

// The datagram a host hands the client is the network's packet; only the
// client takes one, so it is wrapped here. Its bytes cross as a byte vector.
%ignore Network::Packet::Packet(const void*, uint16_t);
%ignore Network::Packet::Packet(std::shared_ptr<const uint8_t[]>, uint16_t);
%ignore Network::Packet::Packet(std::shared_ptr<const uint8_t[]>, uint16_t, std::shared_ptr<const uint8_t[]>, uint16_t);
%ignore Network::Packet::Packet(const std::shared_ptr<const void>&, const uint8_t*, uint16_t, const uint8_t*, uint16_t);
%ignore Network::Packet::GetData;
%ignore Network::Packet::GetTail;
%extend Network::Packet {
    // The first `size` bytes of `bytes`.
    Packet(const std::vector<char>& bytes, size_t size)
    {
        if (size > bytes.size() || size > UINT16_MAX)
            throw std::invalid_argument("a packet of " + std::to_string(size) + " bytes from " +
                                        std::to_string(bytes.size()));
        return new Network::Packet(bytes.data(), static_cast<uint16_t>(size));
    }
    std::vector<char> GetBytes() const
    {
        const char* data = reinterpret_cast<const char*>($self->GetData());
        return data ? std::vector<char>(data, data + $self->GetSize()) : std::vector<char>();
    }
}
LUMIVOX_WRAP("network/Packet.h")

// The client. Its interface as the projects see it is implemented here
// alone, so it is wrapped here. The liveness clock and the acknowledgement
// window are the tests' seams.
%ignore MultiplayerClient::SetClock;
%ignore MultiplayerClient::GetAckWindow;
LUMIVOX_WRAP("projects/MultiplayerHost.h")
// The operations table the client's declarations are generated from.
LUMIVOX_WRAP("multiplayer/UpdateOperations.h")
LUMIVOX_WRAP("multiplayer/MultiplayerClient.h")

// The session server the application may run on this machine
// (Core.GetLocalServer): the host runs and stops it, names it, sets its
// access code and the status report, and reads its client table. The
// tick-by-tick state, the clock and the tick itself are the tests' seams.
%feature("flatnested") MultiplayerServer::ClientInfo;
%feature("flatnested") MultiplayerServer::Traffic;
%feature("flatnested") MultiplayerServer::TickTiming;
%ignore MultiplayerServer::ClientRecord;
%ignore MultiplayerServer::SentSnapshot;
%ignore MultiplayerServer::Clock;
%ignore MultiplayerServer::SetClock;
%ignore MultiplayerServer::SetTickObserver;
%ignore MultiplayerServer::SetTickThreadEnabled;
%ignore MultiplayerServer::Tick;
%ignore MultiplayerServer::GetClientRecords;
%ignore MultiplayerServer::GetSentSnapshots;
%ignore MultiplayerServer::ApplyUpdateRecords(std::string_view, uint64_t, uint8_t);
%ignore MultiplayerServer::GetWorldState;
%ignore MultiplayerServer::GetWorldStateForWriting;
%ignore MultiplayerServer::GetHistoryIds;
%ignore MultiplayerServer::ClientKey;
LUMIVOX_WRAP("multiplayer/MultiplayerServer.h")
%template(ServerClientInfoList) std::vector<MultiplayerServer::ClientInfo>;
%template(UShortVector) std::vector<uint16_t>;
