#!/usr/bin/python3
"""A peer of the packet managers in another process, with only the socket
module: exchanges datagrams with a UDP manager, then sends one framed 8 MiB
message to a TCP server manager in chunks of random sizes and reads the
framed reply.

    network_peer.py UDP_PORT TCP_PORT whole|stall

"stall" sends half of the message and waits to be killed."""
import random
import socket
import struct
import sys
import time

HOST = "127.0.0.1"
BODY_SIZE = 8 * 1024 * 1024


def body_bytes():
    pattern = bytes((i * 31 + 7) % 251 for i in range(251))
    return (pattern * (BODY_SIZE // len(pattern) + 1))[:BODY_SIZE]


def exchange_datagrams(port):
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.settimeout(5)
    for i in range(20):
        payload = ("datagram %d " % i).encode().ljust(1400, b".")
        udp.sendto(payload, (HOST, port))
        echo, _ = udp.recvfrom(2048)
        if echo != payload:
            sys.exit("datagram %d came back changed" % i)
    print("udp ok", flush=True)


def read_exact(sock, count):
    data = b""
    while len(data) < count:
        chunk = sock.recv(count - len(data))
        if not chunk:
            sys.exit("the server closed the connection")
        data += chunk
    return data


def send_message(port, stall):
    message = struct.pack("<Q", 8 + BODY_SIZE) + body_bytes()
    tcp = socket.create_connection((HOST, port), timeout=20)
    rng = random.Random(5)
    at = 0
    end = len(message) // 2 if stall else len(message)
    while at < end:
        size = min(rng.choice((1, 7, 8, 1400, 4000, 65536)), end - at)
        tcp.sendall(message[at:at + size])
        at += size
    if stall:
        print("half", flush=True)
        time.sleep(60)
        return
    head = read_exact(tcp, 8)
    (size,) = struct.unpack("<Q", head)
    reply = read_exact(tcp, size - 8)
    if reply != b"got %d" % BODY_SIZE:
        sys.exit("unexpected reply %r" % reply)
    print("tcp ok", flush=True)


def main():
    udp_port, tcp_port, mode = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    if mode == "whole":
        exchange_datagrams(udp_port)
    send_message(tcp_port, mode == "stall")


if __name__ == "__main__":
    main()
