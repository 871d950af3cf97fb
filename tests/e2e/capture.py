"""A packet capture on a network interface, as anyone on a switch can make:
every frame that crosses it, the interface in promiscuous mode, appended
to a file as it comes. Prints "capturing" once it captures, and stops when
it is ended or the file has reached its bound.

Usage: capture.py INTERFACE FILE"""
import socket
import struct
import sys

ETH_P_ALL = 0x0003
SOL_PACKET = 263
PACKET_ADD_MEMBERSHIP = 1
PACKET_MR_PROMISC = 1
BOUND = 64 * 1024 * 1024


def main():
    interface, path = sys.argv[1:3]
    with socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ALL)) as tap, \
            open(path, "wb") as out:
        tap.bind((interface, 0))
        # A bridge hands up the frames it forwards between its ports only
        # while it is promiscuous; the membership ends with the socket.
        request = struct.pack("iHH8s", socket.if_nametoindex(interface), PACKET_MR_PROMISC, 0, b"")
        tap.setsockopt(SOL_PACKET, PACKET_ADD_MEMBERSHIP, request)
        print("capturing", flush=True)
        written = 0
        while written < BOUND:
            frame = tap.recv(65536)
            out.write(frame)
            out.flush()
            written += len(frame)


if __name__ == "__main__":
    main()
