#!/usr/bin/python3
# A small web server for the web manager's tests: serves the files of a folder
# over HTTP, or HTTPS with the given certificate and key, on 127.0.0.1 at a
# free port (or the one asked for). Prints the port on its first line once it
# accepts connections, and appends the path of every GET request to the
# journal file. Files under /download/ are sent as attachments.
#
#   page_server.py --root DIR --journal FILE [--port N] [--tls CERT KEY]
import argparse
import functools
import http.server
import os
import ssl
import sys


class Handler(http.server.SimpleHTTPRequestHandler):
    journal = None

    def log_message(self, fmt, *args):
        pass

    def end_headers(self):
        if self.path.startswith("/download/"):
            name = os.path.basename(self.path)
            self.send_header("Content-Disposition", 'attachment; filename="%s"' % name)
        self.send_header("Cache-Control", "no-store")
        super().end_headers()

    def do_GET(self):
        with open(self.journal, "a") as out:
            out.write(self.path + "\n")
        super().do_GET()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--journal", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    args = parser.parse_args()

    Handler.journal = args.journal
    handler = functools.partial(Handler, directory=args.root)
    http.server.ThreadingHTTPServer.allow_reuse_address = True
    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), handler)
    if args.tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls[0], args.tls[1])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
