#!/usr/bin/env python3
"""A DNS server on 127.0.0.1:53 (UDP) whose answers take as long as the name says.

Usage: slow_resolver.py READY_FILE
A name whose first label is d<MS> under resolve.test (d2500.resolve.test)
answers 127.0.0.1 after MS milliseconds (AAAA: no address, after the same
time); any other name answers NXDOMAIN at once. Writes READY_FILE once it
listens, then serves until killed.
"""
import re
import socket
import struct
import sys
import threading
import time

DELAYED = re.compile(rb"^d(\d{1,5})\.resolve\.test$", re.IGNORECASE)
TYPE_A = 1


def question(packet):
    """(name, qtype, end of the question) of a query with one question."""
    labels, at = [], 12
    while packet[at] != 0:
        length = packet[at]
        labels.append(packet[at + 1 : at + 1 + length])
        at += 1 + length
    qtype = struct.unpack("!H", packet[at + 1 : at + 3])[0]
    return b".".join(labels), qtype, at + 5


def answer(sock, packet, peer):
    name, qtype, end = question(packet)
    match = DELAYED.match(name)
    flags = 0x8180 if match else 0x8183  # response, recursion available; NXDOMAIN when unknown
    records = b""
    if match:
        time.sleep(int(match.group(1)) / 1000)
        if qtype == TYPE_A:
            records = b"\xc0\x0c" + struct.pack("!HHIH", TYPE_A, 1, 60, 4) + socket.inet_aton("127.0.0.1")
    count = 1 if records else 0
    header = packet[:2] + struct.pack("!HHHHH", flags, 1, count, 0, 0)
    sock.sendto(header + packet[12:end] + records, peer)


def main():
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 53))
    with open(sys.argv[1], "w") as ready:
        ready.write("ready\n")
    while True:
        packet, peer = sock.recvfrom(4096)
        threading.Thread(target=answer, args=(sock, packet, peer), daemon=True).start()


if __name__ == "__main__":
    main()
