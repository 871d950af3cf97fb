"""Sends one spoofed mDNS goodbye, as anyone on a network can: a response
whose only record is the PTR record of another host's Quillory service
with a TTL of 0, from port 5353 (beside the host's own Avahi daemon) to
one host's mDNS port. Multicast would reach the service's own host too,
whose daemon answers a goodbye for its record with the record at once.

Usage: goodbye.py TO_ADDRESS INSTANCE_NAME"""
import socket
import struct
import sys

MDNS_PORT = 5353
SERVICE = ["_quillory", "_tcp", "local"]


def label(text):
    return bytes([len(text.encode())]) + text.encode()


def goodbye(instance):
    # A response with one answer and no question; the instance's name ends
    # in a pointer to the service's name, written right after the header.
    header = struct.pack("!HHHHHH", 0, 0x8400, 0, 1, 0, 0)
    owner = b"".join(label(part) for part in SERVICE) + b"\0"
    target = label(instance) + struct.pack("!H", 0xC000 | len(header))
    record = struct.pack("!HHIH", 12, 1, 0, len(target))
    return header + owner + record + target


def main():
    to, instance = sys.argv[1:]
    sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM, socket.IPPROTO_UDP)
    # Avahi holds the port too, and takes responses only from it.
    sender.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sender.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
    sender.bind(("0.0.0.0", MDNS_PORT))
    packet = goodbye(instance)
    sender.sendto(packet, (to, MDNS_PORT))
    print(f"sent {len(packet)} bytes", flush=True)


if __name__ == "__main__":
    main()
