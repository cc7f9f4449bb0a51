#!/usr/bin/env python3
"""relay.py PORT TARGET_PORT LOG: a TCP relay on loopback that counts what
crosses it. For each connection it appends "sent received" to LOG (bytes from
the client, bytes to it) when the connection ends: the bytes on the wire,
TLS and all, less the TCP/IP headers."""
import socket
import sys
import threading


def pump(source, sink, counts, index):
    while True:
        try:
            data = source.recv(65536)
        except OSError:
            data = b""
        if not data:
            break
        counts[index] += len(data)
        try:
            sink.sendall(data)
        except OSError:
            break
    for end in (source, sink):
        try:
            end.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def serve(client, target_port, log, lock):
    with client, socket.create_connection(("127.0.0.1", target_port)) as server:
        counts = [0, 0]
        back = threading.Thread(target=pump, args=(server, client, counts, 1))
        back.start()
        pump(client, server, counts, 0)
        back.join()
    with lock, open(log, "a") as out:
        out.write(f"{counts[0]} {counts[1]}\n")


def main():
    port, target_port, log = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    lock = threading.Lock()
    listener = socket.create_server(("127.0.0.1", port))
    print("relaying", flush=True)
    while True:
        client, _ = listener.accept()
        threading.Thread(target=serve, args=(client, target_port, log, lock), daemon=True).start()


if __name__ == "__main__":
    main()
