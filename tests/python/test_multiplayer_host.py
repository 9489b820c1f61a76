"""The multiplayer client on libLumivox.so's flat host interface, called
through ctypes as a front end calls it: a datagram built with
ConstructPacketBody and written through its handle, the address
conversions, and a client that sends the host's datagram to a server on
127.0.0.1 (a socket of this test) or records it into a file the host
opened."""
import ctypes
import os
import socket
import struct
import tempfile
import time
import unittest

from test_flat_interface import P, SIGNATURES, Host, text

U = ctypes.c_uint
BOOL = ctypes.c_uint
SIZE = ctypes.c_ulong
LOOPBACK = 0x7F000001
FILE_READ, FILE_WRITE = 0, 1

# The further flat functions this test calls: name -> (result, arguments).
MULTIPLAYER_SIGNATURES = {
    "CSharp_new_UDPPacketHeader": (P, []),
    "CSharp_delete_UDPPacketHeader": (None, [P]),
    "CSharp_UDPPacketHeader_sequence_set": (None, [P, U]),
    "CSharp_UDPPacketHeader_sequence_get": (U, [P]),
    "CSharp_UDPPacketHeader_type_set": (None, [P, ctypes.c_ubyte]),
    "CSharp_UDPPacketHeader_type_get": (ctypes.c_ubyte, [P]),
    "CSharp_UDPPacketHeader_time_get": (ctypes.c_ulonglong, [P]),
    "CSharp_UDPPacketHeader_groupSize_get": (ctypes.c_ushort, [P]),
    "CSharp_vx_protocol_id_get": (P, []),
    "CSharp_ConstructPacketBody": (P, [P, P]),
    "CSharp_ReadUDPPacketHeader": (BOOL, [P, P]),
    "CSharp_ByteVector_Repeat": (P, [ctypes.c_char, ctypes.c_int]),
    "CSharp_delete_ByteVector": (None, [P]),
    "CSharp_FileHandle_OpenFile": (P, [ctypes.c_char_p, ctypes.c_int]),
    "CSharp_delete_FileHandle": (None, [P]),
    "CSharp_FileHandle_Tell": (SIZE, [P]),
    "CSharp_FileHandle_Seek": (None, [P, SIZE]),
    "CSharp_FileHandle_Flush": (None, [P]),
    "CSharp_FileHandle_WriteUInt": (BOOL, [P, U]),
    "CSharp_FileHandle_WriteInt": (BOOL, [P, ctypes.c_int]),
    "CSharp_FileHandle_WriteByte": (BOOL, [P, ctypes.c_byte]),
    "CSharp_FileHandle_ReadUInt": (BOOL, [P, ctypes.POINTER(U)]),
    "CSharp_new_Packet__SWIG_1": (P, [P, SIZE]),
    "CSharp_Packet_GetBytes": (P, [P]),
    "CSharp_Packet_GetSize": (ctypes.c_ushort, [P]),
    "CSharp_delete_Packet": (None, [P]),
    "CSharp_ByteVector_size": (SIZE, [P]),
    "CSharp_ByteVector_getitem": (ctypes.c_char, [P, ctypes.c_int]),
    "CSharp_str2ip": (U, [ctypes.c_char_p]),
    "CSharp_ip2str": (P, [U]),
    "CSharp_new_ServerInfo": (P, []),
    "CSharp_delete_ServerInfo": (None, [P]),
    "CSharp_ServerInfo_address_set": (None, [P, U]),
    "CSharp_ServerInfo_name_set": (None, [P, ctypes.c_char_p]),
    "CSharp_new_MultiplayerClient__SWIG_1": (P, []),
    "CSharp_delete_MultiplayerClient": (None, [P]),
    "CSharp_MultiplayerClient_SWIGUpcast": (P, [P]),
    "CSharp_IMultiplayerClient_IsActiveState": (BOOL, [P]),
    "CSharp_MultiplayerClient_Init": (BOOL, [P]),
    "CSharp_MultiplayerClient_Deinit": (None, [P]),
    "CSharp_MultiplayerClient_SetServerUDPPort": (None, [P, ctypes.c_ushort]),
    "CSharp_MultiplayerClient_Connect": (None, [P, P, ctypes.c_char_p]),
    "CSharp_MultiplayerClient_Disconnect": (None, [P]),
    "CSharp_MultiplayerClient_Record": (None, [P, P]),
    "CSharp_MultiplayerClient_Update": (None, [P, ctypes.c_float]),
    "CSharp_MultiplayerClient_GetState": (ctypes.c_int, [P]),
    "CSharp_MultiplayerClient_GetUserId": (ctypes.c_int, [P]),
    "CSharp_MultiplayerClient_NewUDPPacketHeader": (P, [P, ctypes.c_int]),
    "CSharp_MultiplayerClient_PushUpdatePacket": (None, [P, P]),
    "CSharp_MultiplayerClient_GetAreMenusDirty": (P, [P]),
    "CSharp_BoolPair_first_get": (BOOL, [P]),
    "CSharp_BoolPair_second_get": (BOOL, [P]),
    "CSharp_delete_BoolPair": (None, [P]),
    "CSharp_new_MultiplayerServer": (P, []),
    "CSharp_delete_MultiplayerServer": (None, [P]),
    "CSharp_MultiplayerServer_SetPorts": (None, [P, ctypes.c_ushort, ctypes.c_ushort]),
    "CSharp_MultiplayerServer_SetAccessCode": (None, [P, ctypes.c_char_p]),
    "CSharp_MultiplayerServer_Run__SWIG_0": (BOOL, [P, ctypes.c_char_p]),
    "CSharp_MultiplayerServer_Stop": (None, [P]),
    "CSharp_MultiplayerServer_IsRunning": (BOOL, [P]),
    "CSharp_MultiplayerServer_GetServerName": (P, [P]),
    "CSharp_MultiplayerServer_GetClientInfo": (P, [P]),
    "CSharp_ServerClientInfoList_size": (SIZE, [P]),
    "CSharp_ServerClientInfoList_getitem": (P, [P, ctypes.c_int]),
    "CSharp_ClientInfo_ip_get": (U, [P]),
    "CSharp_ClientInfo_port_get": (U, [P]),
}
SIGNATURES.update(MULTIPLAYER_SIGNATURES)


class MultiplayerHost(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.host = Host(os.environ["LUMIVOX_LIBRARY"])

    def setUp(self):
        self.host.exceptions.clear()

    def bytes_of(self, vector, count):
        return b"".join(self.host.CSharp_ByteVector_getitem(vector, i) for i in range(count))

    def build_datagram(self, header, payload):
        """A datagram built as a host builds one: ConstructPacketBody in a
        1,400-byte vector, the payload's u32 values written through the
        handle. Returns the vector, the handle and the datagram's bytes."""
        host = self.host
        buffer = host.CSharp_ByteVector_Repeat(b"\0", 1400)
        self.addCleanup(host.CSharp_delete_ByteVector, buffer)
        body = host.CSharp_ConstructPacketBody(buffer, header)
        self.assertIsNotNone(body, host.exceptions)
        self.addCleanup(host.CSharp_delete_FileHandle, body)
        self.assertEqual(host.CSharp_FileHandle_Tell(body), 34)
        for value in payload:
            self.assertTrue(host.CSharp_FileHandle_WriteUInt(body, value))
        length = host.CSharp_FileHandle_Tell(body)
        return buffer, body, self.bytes_of(buffer, length)

    def client(self):
        client = self.host.CSharp_new_MultiplayerClient__SWIG_1()
        self.addCleanup(self.host.CSharp_delete_MultiplayerClient, client)
        return client

    def push(self, client, buffer, length):
        packet = self.host.CSharp_new_Packet__SWIG_1(buffer, length)
        self.assertIsNotNone(packet, self.host.exceptions)
        self.host.CSharp_MultiplayerClient_PushUpdatePacket(client, packet)
        self.host.CSharp_delete_Packet(packet)

    def test_a_datagram_built_by_the_host_has_the_wire_layout(self):
        host = self.host
        header = host.CSharp_new_UDPPacketHeader()
        self.addCleanup(host.CSharp_delete_UDPPacketHeader, header)
        host.CSharp_UDPPacketHeader_sequence_set(header, 0x01020304)
        host.CSharp_UDPPacketHeader_type_set(header, ord("h"))
        self.assertEqual(host.CSharp_UDPPacketHeader_sequence_get(header), 0x01020304)
        self.assertEqual(host.CSharp_UDPPacketHeader_groupSize_get(header), 1)
        before = int(time.time())
        buffer, body, datagram = self.build_datagram(header, [218, 4, 0x445566])
        after = int(time.time())

        self.assertEqual(text(host.CSharp_vx_protocol_id_get()), "vx01")
        self.assertEqual(len(datagram), 34 + 12)
        self.assertEqual(datagram[:4], b"vx01")
        sequence, ack, bits, kind, retries, stamped, slots, group, size = struct.unpack("<IIIBBQIHH", datagram[4:34])
        self.assertEqual((sequence, ack, bits, kind, retries, slots, group, size),
                         (0x01020304, 0, 0, ord("h"), 0, 0, 0, 1))
        self.assertTrue(before <= stamped <= after, stamped)
        self.assertEqual(struct.unpack("<III", datagram[34:]), (218, 4, 0x445566))

        # Read back through the same handle, as a receiver would.
        host.CSharp_FileHandle_Seek(body, 4)
        read = host.CSharp_new_UDPPacketHeader()
        self.addCleanup(host.CSharp_delete_UDPPacketHeader, read)
        self.assertTrue(host.CSharp_ReadUDPPacketHeader(body, read))
        self.assertEqual((host.CSharp_UDPPacketHeader_sequence_get(read), host.CSharp_UDPPacketHeader_type_get(read),
                          host.CSharp_UDPPacketHeader_time_get(read)), (0x01020304, ord("h"), stamped))
        value = U()
        self.assertTrue(host.CSharp_FileHandle_ReadUInt(body, ctypes.byref(value)))
        self.assertEqual(value.value, 218)

        # A buffer too short for the magic and the header is an error.
        short = host.CSharp_ByteVector_Repeat(b"\0", 10)
        self.addCleanup(host.CSharp_delete_ByteVector, short)
        self.assertIsNone(host.CSharp_ConstructPacketBody(short, header))
        self.assertEqual(host.exceptions, [(0, "a datagram needs a buffer of at least 34 bytes, not 10")])

    def test_addresses_convert_both_ways(self):
        host = self.host
        for dotted, value, back in [(b"192.168.1.20", 0xC0A80114, "192.168.1.20"),
                                  (b"10.1.2", 0x0A010202, "10.1.2.2"),
                                  (b"127.0.0.1", LOOPBACK, "127.0.0.1")]:
            self.assertEqual(host.CSharp_str2ip(dotted), value, dotted)
            self.assertEqual(text(host.CSharp_ip2str(value)), back)

    def test_the_client_sends_the_hosts_datagram_to_its_server(self):
        host = self.host
        server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(server.close)
        server.bind(("127.0.0.1", 0))
        server.settimeout(0.2)
        client = self.client()
        self.assertTrue(host.CSharp_MultiplayerClient_Init(client), host.exceptions)
        host.CSharp_MultiplayerClient_SetServerUDPPort(client, server.getsockname()[1])
        info = host.CSharp_new_ServerInfo()
        self.addCleanup(host.CSharp_delete_ServerInfo, info)
        host.CSharp_ServerInfo_address_set(info, LOOPBACK)
        host.CSharp_ServerInfo_name_set(info, b"test server")
        host.CSharp_MultiplayerClient_Connect(client, info, b"")
        self.assertEqual(host.CSharp_MultiplayerClient_GetState(client), 2)
        as_interface = host.CSharp_MultiplayerClient_SWIGUpcast(client)
        self.assertTrue(host.CSharp_IMultiplayerClient_IsActiveState(as_interface))

        header = host.CSharp_MultiplayerClient_NewUDPPacketHeader(client, ord("h"))
        self.addCleanup(host.CSharp_delete_UDPPacketHeader, header)
        buffer, _, datagram = self.build_datagram(header, [222, 0xFFFFFFFF, 0x7070])
        self.push(client, buffer, 10)  # no header: refused, not sent
        self.push(client, buffer, len(datagram))
        host.CSharp_MultiplayerClient_Update(client, 0.016)

        received = []
        deadline = time.monotonic() + 5
        while datagram not in received and time.monotonic() < deadline:
            try:
                received.append(server.recv(2048))
            except socket.timeout:
                pass
        self.assertIn(datagram, received)
        self.assertTrue(all(len(d) >= 34 and d[:4] == b"vx01" for d in received), received)

        host.CSharp_MultiplayerClient_Disconnect(client)
        self.assertEqual(host.CSharp_MultiplayerClient_GetState(client), 0)
        self.assertFalse(host.CSharp_IMultiplayerClient_IsActiveState(as_interface))
        self.assertEqual(host.CSharp_MultiplayerClient_GetUserId(client), -1)
        dirty = host.CSharp_MultiplayerClient_GetAreMenusDirty(client)
        self.assertEqual((host.CSharp_BoolPair_first_get(dirty), host.CSharp_BoolPair_second_get(dirty)), (1, 1))
        host.CSharp_delete_BoolPair(dirty)
        host.CSharp_MultiplayerClient_Deinit(client)
        self.assertEqual(host.exceptions, [])

    def test_recording_goes_into_a_file_the_host_opened(self):
        host = self.host
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        path = os.path.join(folder.name, "session.rec")
        self.assertIsNone(host.CSharp_FileHandle_OpenFile(os.path.join(folder.name, "no", "such.rec").encode(),
                                                          FILE_READ))
        self.assertEqual(len(host.exceptions), 1)
        self.assertIn("cannot open", host.exceptions[0][1])
        host.exceptions.clear()

        stream = host.CSharp_FileHandle_OpenFile(path.encode(), FILE_WRITE)
        self.assertIsNotNone(stream)
        client = self.client()
        self.assertTrue(host.CSharp_MultiplayerClient_Init(client))
        host.CSharp_MultiplayerClient_Record(client, stream)
        self.assertEqual(host.CSharp_MultiplayerClient_GetState(client), 3)
        header = host.CSharp_MultiplayerClient_NewUDPPacketHeader(client, ord("h"))
        self.addCleanup(host.CSharp_delete_UDPPacketHeader, header)
        buffer, _, datagram = self.build_datagram(header, [222, 0, 5])
        self.push(client, buffer, len(datagram))
        host.CSharp_MultiplayerClient_Update(client, 0.5)
        host.CSharp_MultiplayerClient_Deinit(client)
        host.CSharp_FileHandle_Flush(stream)
        host.CSharp_delete_FileHandle(stream)

        with open(path, "rb") as recorded:
            data = recorded.read()
        bodies = []
        at = 0
        while at + 12 <= len(data):
            stamp, length = struct.unpack_from("<dI", data, at)
            if length:
                bodies.append((stamp, data[at + 12:at + 12 + length]))
            at += 12 + length
        self.assertEqual(at, len(data))
        self.assertEqual(bodies, [(0.5, datagram[34:])])
        self.assertEqual(host.exceptions, [])

    def test_the_host_runs_a_server_that_answers_and_lists_its_clients(self):
        host = self.host
        server = host.CSharp_new_MultiplayerServer()
        self.addCleanup(host.CSharp_delete_MultiplayerServer, server)
        peer = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(peer.close)
        peer.bind(("127.0.0.1", 0))
        peer.settimeout(3.0)
        # Free ports: the UDP one the system hands out, TCP ones tried.
        started = False
        for base in range(41000, 60000, 1500):
            probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
            probe.close()
            host.CSharp_MultiplayerServer_SetPorts(server, port, base)
            if host.CSharp_MultiplayerServer_Run__SWIG_0(server, b"Lab"):
                started = True
                break
            host.CSharp_MultiplayerServer_Stop(server)
        self.assertTrue(started)
        host.CSharp_MultiplayerServer_SetAccessCode(server, b"k1")
        self.assertTrue(host.CSharp_MultiplayerServer_IsRunning(server))
        self.assertEqual(text(host.CSharp_MultiplayerServer_GetServerName(server)), "Lab")

        header = struct.pack("<IIIBBQIHH", 1, 0, 0, ord("e"), 0, 0, 0, 0, 1)
        peer.sendto(b"vx01" + header, ("127.0.0.1", port))
        answer = peer.recv(2048)
        self.assertEqual(answer[16], ord("f"))
        self.assertEqual(answer[34:38], struct.pack("<i", 3))
        self.assertEqual(answer[38:41], b"Lab")
        self.assertEqual(answer[41:47], struct.pack("<i", 2) + b"k1")

        peer.sendto(b"vx01" + struct.pack("<IIIBBQIHH", 2, 0, 0, ord("d"), 0, 0, 0, 0, 1), ("127.0.0.1", port))
        deadline = time.time() + 3.0
        count = 0
        while time.time() < deadline and count == 0:
            clients = host.CSharp_MultiplayerServer_GetClientInfo(server)
            count = host.CSharp_ServerClientInfoList_size(clients)
            time.sleep(0.02)
        self.assertEqual(count, 1)
        entry = host.CSharp_ServerClientInfoList_getitem(clients, 0)
        self.assertEqual(host.CSharp_ClientInfo_ip_get(entry), LOOPBACK)
        self.assertEqual(host.CSharp_ClientInfo_port_get(entry), peer.getsockname()[1])
        host.CSharp_MultiplayerServer_Stop(server)
        self.assertFalse(host.CSharp_MultiplayerServer_IsRunning(server))
        self.assertEqual(host.exceptions, [])


if __name__ == "__main__":
    unittest.main()
