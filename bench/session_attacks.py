#!/usr/bin/python3
"""Hostile peers against `lumivox serve`, each in a private network namespace.

Runs the server (serverUDPPort 80, TCP ports 27028 + slot, as a user runs
it), a well-behaved client that answers and confirms every frame (11 ms),
and one attack at a time; prints, per attack, the server's resident memory
(largest seen, and at the end), the good client's snapshots a second (the
lowest one-second window while the attack runs, and the mean), and what the
attack got back.

Attacks:
  fragments  1.8 M fragments of 38 bytes from one joined port, into groups
             of 5,000 under every variable-size state id (none completes)
  heartbeat  one 34-byte heartbeat from a port that never answers; the bytes
             that come back to it in 12 s
  flood      100,000 heartbeats from 500 ports; then a new client joins: the
             time until its first snapshot
  images     a joined client sends 12 supplemental images of 16 MiB over its
             side channel; the good client's side channel reads nothing
  names      a joined client sets its own UserNames entry (record 510) to an
             8 MiB string in 6,160 fragments, then five times to other 6 MiB
             strings (4,620 fragments each), paced so the fragments arrive
  strokes    a joined client sends WhiteboardStrokes appends (record 512, 34
             to a datagram) at 10,000 datagrams a second for 4 s

Usage: session_attacks.py LUMIVOX [attack ...]   (needs `unshare -rn`)
"""

import os
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

MAGIC = b"vx01"
HEADER = struct.Struct("<IIIBBQIHH")
HEARTBEAT, SNAPSHOT, UPDATE = ord("d"), ord("g"), ord("h")
SERVER = ("127.0.0.1", 80)


def datagram(kind, sequence, ack=0, bits=0, payload=b"", group_id=0, group_size=1):
    return MAGIC + HEADER.pack(sequence, ack, bits, kind, 0, int(time.time()), 0, group_id, group_size) + payload


class Acks:
    """What one side has received: the highest sequence and the last 33."""

    def __init__(self):
        self.highest = 0
        self.received = []

    def accept(self, sequence):
        if sequence > self.highest:
            self.highest = sequence
        self.received = (self.received + [sequence])[-33:]

    def bits(self):
        value = 0
        for i in range(32):
            if (self.highest - 1 - i) & 0xFFFFFFFF in self.received:
                value |= 1 << i
        return value


class GoodClient(threading.Thread):
    """Answers every frame with an empty update confirming what it read, and
    counts the whole snapshots it gets in each second."""

    def __init__(self):
        super().__init__(daemon=True)
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.setblocking(False)
        self.acks = Acks()
        self.sequence = 1
        self.groups = {}
        self.seen = set()
        self.per_second = []
        self.first_snapshot = None
        self.stop = False

    def run(self):
        start = time.time()
        second = int(start)
        count = 0
        while not self.stop:
            try:
                while True:
                    data = self.sock.recv(65536)
                    self.read(data)
            except BlockingIOError:
                pass
            now = time.time()
            if int(now) != second:
                self.per_second.append(count)
                count = 0
                second = int(now)
            count += self.take_new()
            self.sock.sendto(datagram(UPDATE, self.sequence, self.acks.highest, self.acks.bits()), SERVER)
            self.sequence += 1
            time.sleep(0.011)

    def read(self, data):
        if len(data) < 34 or data[:4] != MAGIC:
            return
        sequence, _, _, kind, _, _, _, group_id, group_size = HEADER.unpack_from(data, 4)
        if kind == UPDATE:
            return
        if kind != SNAPSHOT:
            self.acks.accept(sequence)
            return
        snapshot_id = struct.unpack_from("<I", data, 38)[0]
        group = self.groups.setdefault(snapshot_id, {})
        group[group_id] = data
        if len(group) == max(group_size, 1):
            self.acks.accept(sequence)
            self.seen.add(snapshot_id)
            if self.first_snapshot is None:
                self.first_snapshot = time.time()
            for old in [key for key in self.groups if key <= snapshot_id]:
                del self.groups[old]

    def take_new(self):
        count = len(self.seen)
        self.seen = set()
        return count


def resident(pid):
    values = {}
    try:
        with open("/proc/%d/status" % pid) as status:
            for line in status:
                if line.startswith(("VmRSS:", "VmHWM:")):
                    values[line.split(":")[0]] = int(line.split()[1]) // 1024
    except OSError:
        pass
    return values.get("VmRSS", 0), values.get("VmHWM", 0)


def joined_port():
    """A UDP socket that has joined and answered the server."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 0))
    sock.settimeout(2.0)
    sock.sendto(datagram(HEARTBEAT, 1), SERVER)
    answer = sock.recv(65536)
    sequence = HEADER.unpack_from(answer, 4)[0]
    sock.sendto(datagram(HEARTBEAT, 2, sequence), SERVER)
    return sock


def attack_fragments():
    sock = joined_port()
    sock.setblocking(False)
    sent = 0
    sequence = 10
    while sent < 1_800_000:
        for state in range(500, 600):
            for group_id in range(5000):
                sock.sendto(datagram(UPDATE, sequence, 0, 0, struct.pack("<I", state), group_id, 5000), SERVER)
                sent += 1
                if sent % 20000 == 0:
                    time.sleep(0.001)
                if sent >= 1_800_000:
                    return "%d fragments sent (%.0f MB)" % (sent, sent * 38 / 1e6)
    return "%d fragments sent" % sent


def attack_heartbeat():
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8 << 20)
    sock.bind(("127.0.0.1", 0))
    sock.sendto(datagram(HEARTBEAT, 1), SERVER)
    total = 0
    datagrams = 0
    last = None
    end = time.time() + 12.0
    sock.settimeout(0.2)
    while time.time() < end:
        try:
            data = sock.recv(65536)
            total += len(data)
            datagrams += 1
            last = time.time()
        except socket.timeout:
            pass
    return "one 34-byte heartbeat brought back %d bytes in %d datagrams%s" % (
        total, datagrams, "" if last is None else " (the last %.1f s after it)" % (last - (end - 12.0)))


def attack_flood():
    socks = []
    for _ in range(500):
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sock.bind(("127.0.0.1", 0))
        sock.setblocking(False)
        socks.append(sock)
    started = time.time()
    for round_ in range(200):
        for sock in socks:
            sock.sendto(datagram(HEARTBEAT, round_ + 1), SERVER)
    flood_seconds = time.time() - started
    late = GoodClient()
    late.start()
    joined_at = started + flood_seconds
    deadline = time.time() + 20.0
    while late.first_snapshot is None and time.time() < deadline:
        time.sleep(0.05)
    late.stop = True
    for sock in socks:
        sock.close()
    if late.first_snapshot is None:
        return "100,000 heartbeats from 500 ports in %.1f s; a new client got no snapshot within 20 s" % flood_seconds
    return "100,000 heartbeats from 500 ports in %.1f s; a new client's first snapshot %.1f s after the flood" % (
        flood_seconds, late.first_snapshot - joined_at)


def attack_images():
    sock = joined_port()
    # The attacker's own side channel, from its own process.
    tcp = None
    deadline = time.time() + 5.0
    slot = None
    sock.settimeout(0.5)
    while slot is None and time.time() < deadline:
        try:
            data = sock.recv(65536)
        except socket.timeout:
            continue
        if len(data) >= 42 and data[16] == SNAPSHOT:
            slot = struct.unpack_from("<I", data, 34)[0]
    if slot is None:
        return "no slot"
    tcp = socket.create_connection(("127.0.0.1", 27028 + slot))
    image = bytes(16 << 20)
    for i in range(12):
        name = ("slide%d.png" % i).encode()
        body = struct.pack("<I", 700) + struct.pack("<i", len(name)) + name + struct.pack("<Q", len(image)) + image
        tcp.sendall(struct.pack("<Q", len(body) + 8) + body)
        sock.sendto(datagram(HEARTBEAT, 100 + i, 0), SERVER)
        time.sleep(0.3)
    time.sleep(2.0)
    tcp.close()
    return "12 images of 16 MiB sent over the side channel"


def joined_slot(sock):
    """The slot the server gave a joined port, from its first snapshot."""
    deadline = time.time() + 5.0
    sock.settimeout(0.5)
    while time.time() < deadline:
        try:
            data = sock.recv(65536)
        except socket.timeout:
            continue
        if len(data) >= 42 and data[16] == SNAPSHOT:
            return struct.unpack_from("<I", data, 34)[0]
    return None


class Drain(threading.Thread):
    """Reads (and drops) what the server sends a socket, so that it answers
    as a live client's port would."""

    def __init__(self, sock):
        super().__init__(daemon=True)
        self.sock = sock
        self.stop = False

    def run(self):
        self.sock.settimeout(0.1)
        while not self.stop:
            try:
                self.sock.recv(65536)
            except (socket.timeout, OSError):
                pass


def send_fragmented(sock, sequence, message):
    """One record as fragments of 1,400 bytes: the first carries the message
    from its start, the others the state id and the next stretch."""
    state = message[:4]
    pieces = [message[:1366]]
    at = 1366
    while at < len(message):
        pieces.append(state + message[at:at + 1362])
        at += 1362
    for group_id, piece in enumerate(pieces):
        sock.sendto(datagram(UPDATE, sequence, 0, 0, piece, group_id, len(pieces)), SERVER)
        if group_id % 200 == 199:
            time.sleep(0.004)
    return len(pieces)


def attack_names():
    sock = joined_port()
    slot = joined_slot(sock)
    if slot is None:
        return "no slot"
    drain = Drain(sock)
    drain.start()
    sizes = [8 << 20] + [6 << 20] * 5
    fragments = 0
    for i, size in enumerate(sizes):
        name = bytes([65 + i]) * size
        record = struct.pack("<IIi", 510, slot, len(name)) + name
        fragments += send_fragmented(sock, 1000 + i, record)
        time.sleep(0.5)
    time.sleep(2.0)
    drain.stop = True
    return "UserNames of slot %d set to 8 MiB, then 5 x 6 MiB: %d fragments" % (slot, fragments)


def attack_strokes():
    sock = joined_port()
    if joined_slot(sock) is None:
        return "no slot"
    drain = Drain(sock)
    drain.start()
    stroke = struct.pack("<I9f", 512, *([0.5] * 9))
    payload = stroke * 34
    sent = 0
    started = time.time()
    sequence = 100
    while time.time() - started < 4.0:
        due = started + sent / 10000.0
        now = time.time()
        if due > now:
            time.sleep(due - now)
        for _ in range(50):
            sock.sendto(datagram(UPDATE, sequence, 0, 0, payload), SERVER)
            sequence += 1
            sent += 1
    drain.stop = True
    return "%d datagrams of 34 strokes in %.1f s" % (sent, time.time() - started)


ATTACKS = {"fragments": attack_fragments, "heartbeat": attack_heartbeat, "flood": attack_flood,
           "images": attack_images, "names": attack_names, "strokes": attack_strokes}


def run(lumivox, name):
    home = tempfile.mkdtemp(prefix="attack-")
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home, XDG_DATA_HOME=home)
    server = subprocess.Popen([lumivox, "serve", "--name", "Lab", "--seconds", "40"], env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(1.5)
    idle, _ = resident(server.pid)
    good = GoodClient()
    good.start()
    time.sleep(2.0)
    samples = []
    stop = threading.Event()

    def watch():
        while not stop.is_set():
            samples.append(resident(server.pid)[0])
            time.sleep(0.1)

    watcher = threading.Thread(target=watch, daemon=True)
    watcher.start()
    before = len(good.per_second)
    started = time.time()
    result = ATTACKS[name]()
    ended = time.time()
    time.sleep(3.0)
    during = good.per_second[before + 1:] or [0]
    stop.set()
    good.stop = True
    final, peak = resident(server.pid)
    server.terminate()
    server.wait()
    print("%-9s %s" % (name, result))
    print("          server RSS: idle %d MB, largest %d MB (high-water %d MB), %d MB at the end; attack %.1f s" % (
        idle, max(samples or [0]), peak, final, ended - started))
    print("          good client: lowest %d snapshots/s, mean %.1f over %d s" % (
        min(during), sum(during) / len(during), len(during)))
    sys.stdout.flush()


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    if os.environ.get("ATTACK_INSIDE") != "1":
        script = "ip link set lo up && exec python3 \"$0\" \"$@\""
        return subprocess.call(["unshare", "-rn", "sh", "-c", script, os.path.abspath(__file__)] + sys.argv[1:],
                               env=dict(os.environ, ATTACK_INSIDE="1"))
    names = sys.argv[2:] or list(ATTACKS)
    for name in names:
        run(os.path.abspath(sys.argv[1]), name)
    return 0


if __name__ == "__main__":
    sys.exit(main())
