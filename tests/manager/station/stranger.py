#!/usr/bin/env python3
"""Another local user's doings against the station, for the station tests
(run as uid 65534). DIR is a folder the user may write; the script ends when
DIR/stop exists and then writes DIR/done.

  stranger.py flood DIR PORT   serves pages at a free port of its own (each
                               request is a line in DIR/requests) and sends
                               "ROOM_URL_CHANGED" with that address to PORT,
                               in turns from a new socket closed at once and
                               from one kept socket; DIR/sent counts them
  stranger.py hold DIR PORT    holds 127.0.0.1:PORT (DIR/ready once bound)
  stranger.py orders DIR PORT  after some junk, sends "ROOM_MANAGER_CLOSE" from 127.0.0.2 at the
                               service's port 12345 and "ROOM_MANAGER_SHOW" to
                               PORT, each from a kept socket and from one closed
                               at once, then ends (DIR/done)
  stranger.py forge-url DIR PORT ROOMPORT ADDRESS...
                               serves pages as flood does and sends
                               "ROOM_URL_CHANGED" with that address to PORT with
                               the room's address 127.0.0.1:ROOMPORT as its
                               source (IP_PKTINFO) from sockets bound at ROOMPORT
                               on each ADDRESS, kept and closed at once;
                               DIR/url is that address, DIR/sent counts them
  stranger.py close DIR PORT   sends "ROOM_MANAGER_CLOSE" to PORT with the
                               service's address 127.0.0.1:12345 as its source
                               (IP_PKTINFO) from a socket bound at
                               127.0.0.2:12345, in rounds from one kept socket
                               and from new sockets closed at once; DIR/sent
                               counts them
"""
import http.server
import os
import socket
import struct
import sys
import threading
import time


def frame(name, payload=b""):
    name = name.encode()
    return struct.pack("<Q", len(name)) + name + struct.pack("<Q", len(payload)) + payload


def text(value):
    value = value.encode()
    return struct.pack("<Q", len(value)) + value


def stopped(folder):
    return os.path.exists(os.path.join(folder, "stop"))


def finish(folder):
    with open(os.path.join(folder, "done"), "w") as f:
        f.write("done\n")


def serve_pages(folder):
    """A page server of the stranger's at a free port; each request is a line in DIR/requests."""
    requests = os.path.join(folder, "requests")

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            with open(requests, "a") as f:
                f.write(self.path + "\n")
            self.send_response(200)
            self.end_headers()
            self.wfile.write(b"<html><body>not the room</body></html>")

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def count_sent(folder, sent):
    with open(os.path.join(folder, "sent.new"), "w") as f:
        f.write("%d\n" % sent)
    os.rename(os.path.join(folder, "sent.new"), os.path.join(folder, "sent"))


def flood(folder, port):
    server = serve_pages(folder)
    datagram = frame("ROOM_URL_CHANGED", text("http://127.0.0.1:%d/" % server.server_address[1]))
    kept = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    kept.bind(("127.0.0.1", 0))
    sent = 0
    while not stopped(folder):
        if sent % 2:
            kept.sendto(datagram, ("127.0.0.1", port))
        else:
            once = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            once.sendto(datagram, ("127.0.0.1", port))
            once.close()
        sent += 1
        if sent % 50 == 0:
            count_sent(folder, sent)
        time.sleep(0.002)  # a steady flood that leaves the machine some time
    server.shutdown()
    finish(folder)


def hold(folder, port):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", port))
    with open(os.path.join(folder, "ready"), "w") as f:
        f.write("ready\n")
    while not stopped(folder):
        time.sleep(0.05)  # only looks for the stop file
    s.close()
    finish(folder)


# Not named by every Python's socket module: Linux's value.
IP_PKTINFO = getattr(socket, "IP_PKTINFO", 8)


def send_as_service(s, datagram, port):
    # struct in_pktinfo: interface index, ipi_spec_dst (the source address
    # the datagram gives), ipi_addr (not used for sending).
    pktinfo = struct.pack("=I4s4s", 0, socket.inet_aton("127.0.0.1"), socket.inet_aton("0.0.0.0"))
    s.sendmsg([datagram], [(socket.IPPROTO_IP, IP_PKTINFO, pktinfo)], 0, ("127.0.0.1", port))


def close(folder, port):
    datagram = frame("ROOM_MANAGER_CLOSE")
    sent = 0
    while not stopped(folder):
        kept = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        kept.bind(("127.0.0.2", 12345))
        for _ in range(25):
            send_as_service(kept, datagram, port)
            sent += 1
            time.sleep(0.002)
        kept.close()
        for _ in range(25):
            once = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            once.bind(("127.0.0.2", 12345))
            send_as_service(once, datagram, port)
            once.close()
            sent += 1
            time.sleep(0.002)
        with open(os.path.join(folder, "sent.new"), "w") as f:
            f.write("%d\n" % sent)
        os.rename(os.path.join(folder, "sent.new"), os.path.join(folder, "sent"))
    finish(folder)


def forge_url(folder, port, room_port, addresses):
    """ROOM_URL_CHANGED with the stranger's page address, given the room's
    own source address 127.0.0.1:room_port (IP_PKTINFO) from sockets bound at
    room_port on each of the other local addresses, in rounds from one socket
    kept half a second and from new sockets closed at once."""
    server = serve_pages(folder)
    url = "http://127.0.0.1:%d/" % server.server_address[1]
    with open(os.path.join(folder, "url"), "w") as f:
        f.write(url)
    datagram = frame("ROOM_URL_CHANGED", text(url))
    pktinfo = struct.pack("=I4s4s", 0, socket.inet_aton("127.0.0.1"), socket.inet_aton("0.0.0.0"))

    def send(s):
        s.sendmsg([datagram], [(socket.IPPROTO_IP, IP_PKTINFO, pktinfo)], 0, ("127.0.0.1", port))

    sent = 0
    while not stopped(folder):
        for address in addresses:
            kept = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            kept.bind((address, room_port))
            until = time.monotonic() + 0.5
            while time.monotonic() < until:
                send(kept)
                sent += 1
                time.sleep(0.01)
            kept.close()
            for _ in range(25):
                once = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                once.bind((address, room_port))
                send(once)
                once.close()
                sent += 1
                time.sleep(0.002)
        count_sent(folder, sent)
    server.shutdown()
    finish(folder)


def orders(folder, port):
    # Junk from a kept socket first keeps the manager's listener busy, so
    # that the sockets closed at once are gone when it looks at them.
    kept = [socket.socket(socket.AF_INET, socket.SOCK_DGRAM)]
    kept[0].bind(("127.0.0.1", 0))
    for _ in range(150):
        kept[0].sendto(frame("NOT_A_MESSAGE"), ("127.0.0.1", port))
    for source, name in ((("127.0.0.2", 12345), "ROOM_MANAGER_CLOSE"), (("127.0.0.1", 0), "ROOM_MANAGER_SHOW")):
        for keep in (False, True):
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            s.bind(source)
            s.sendto(frame(name), ("127.0.0.1", port))
            if keep:
                kept.append(s)
            else:
                s.close()
    finish(folder)
    for s in kept:
        s.close()


if __name__ == "__main__":
    mode, folder, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
    if mode == "forge-url":
        forge_url(folder, port, int(sys.argv[4]), sys.argv[5:])
    else:
        {"flood": flood, "hold": hold, "orders": orders, "close": close}[mode](folder, port)
