#!/usr/bin/env python3
"""Another local user (run as uid 65534) who knows the room's port, for the
room port race test:

  room_port_stranger.py DIR ROOM_PORT SERVICE_PORT MANAGER_PORT MASTER PAGE

Over and over, whenever 127.0.0.1:ROOM_PORT is free: binds it, sends
"ROOM_MASTER_SERVER_CREATED" with MASTER to SERVICE_PORT and closes, binds it
again, sends "ROOM_URL_CHANGED" with PAGE to MANAGER_PORT and closes; then
pauses half a millisecond. Meanwhile a second process of it keeps the
receive queue at SERVICE_PORT busy: whenever fewer than 160 KiB wait there (the kernel's UDP
table says), it sends sixteen more master server announcements, each from a
new socket at a free port closed at once, so that what is read after them
waits behind some hundred others (below the default receive buffer, so that
its own from ROOM_PORT still find room). Writes DIR/ready once it runs; ends
when DIR/stop exists, and then writes the number of datagrams it sent from
ROOM_PORT to DIR/sent and makes DIR/done.
"""
import errno
import os
import socket
import struct
import sys
import time

BACKLOG = 160 * 1024


def frame(name, text):
    name = name.encode()
    text = text.encode()
    payload = struct.pack("<Q", len(text)) + text
    return struct.pack("<Q", len(name)) + name + struct.pack("<Q", len(payload)) + payload


def queued(port):
    local = "0100007F:%04X" % port
    with open("/proc/net/udp") as table:
        return sum(int(f[4].split(":")[1], 16) for f in (line.split() for line in table.readlines()[1:])
                   if f[1] == local)


def send_from(port, datagram, to):
    """Sends from 127.0.0.1:port (0: a free one) and closes; False when the
    port is taken."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        s.bind(("127.0.0.1", port))
        s.sendto(datagram, ("127.0.0.1", to))
        return True
    except OSError as e:
        if e.errno in (errno.EADDRINUSE, errno.ECONNREFUSED):
            return False
        raise
    finally:
        s.close()


def fill(service_port, master, stop):
    while not os.path.exists(stop):
        if queued(service_port) < BACKLOG:
            for _ in range(16):
                send_from(0, master, service_port)
        else:
            time.sleep(0.0005)  # until the reader has taken some


def main():
    folder = sys.argv[1]
    room_port, service_port, manager_port = (int(a) for a in sys.argv[2:5])
    master = frame("ROOM_MASTER_SERVER_CREATED", sys.argv[5])
    page = frame("ROOM_URL_CHANGED", sys.argv[6])
    stop = os.path.join(folder, "stop")
    # The filler in a process of its own: the loop on the room's port never
    # waits for it.
    filler = os.fork()
    if filler == 0:
        fill(service_port, master, stop)
        os._exit(0)
    open(os.path.join(folder, "ready"), "w").close()
    sent = 0
    while not os.path.exists(stop):
        sent += send_from(room_port, master, service_port)
        sent += send_from(room_port, page, manager_port)
        time.sleep(0.0005)  # the pace of the loop: the room finds its port free most of the time
    os.waitpid(filler, 0)
    with open(os.path.join(folder, "sent"), "w") as f:
        f.write("%d\n" % sent)
    open(os.path.join(folder, "done"), "w").close()


if __name__ == "__main__":
    main()
