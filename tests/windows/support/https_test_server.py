#!/usr/bin/env python3
"""HTTPS server on 127.0.0.1 for the Windows HTTP client's tests under Wine.

Usage: https_test_server.py CERT KEY PORT_FILE
Writes the port it listens on to PORT_FILE, then serves until killed. The
path picks the behaviour:
  /echo              200, a JSON object telling what arrived
  /status/N          status N with the body {}
  /head-delay/MS     waits MS before the status line
  /body-stall/MS     sends half the body, waits MS, sends the rest
  /body-trickle/MS   sends the body one byte every MS
  /size/N            200 with N bytes of JSON
  /redirect          302 to /echo
  /api/sso/ticket    a ticket for "Bearer good-token", else 401
  /api/auth/logout   200; the body is kept for /last-logout
  /last-logout       200, {"body": the last logout body, or null}
"""
import http.server
import json
import socketserver
import ssl
import sys
import time


last_logout = {"body": None}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_json(self, status, body, headers=()):
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        return body

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        received = self.rfile.read(length)
        if self.path.startswith("/api/"):
            kind, arg = self.path, ""
        else:
            parts = self.path.strip("/").split("/")
            kind, arg = parts[0], (parts[1] if len(parts) > 1 else "0")
        try:
            self.answer(kind, arg, received)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass

    def answer(self, kind, arg, received):
        if kind == "echo":
            body = json.dumps({
                "method": self.command,
                "path": self.path,
                "user_agent": self.headers.get("User-Agent"),
                "content_type": self.headers.get("Content-Type"),
                "authorization": self.headers.get("Authorization"),
                "body": received.decode("utf-8", "replace"),
            }, separators=(",", ":")).encode()
            self.wfile.write(self.send_json(200, body))
        elif kind == "status":
            self.wfile.write(self.send_json(int(arg), b"{}"))
        elif kind == "head-delay":
            time.sleep(int(arg) / 1000)
            self.wfile.write(self.send_json(200, b"{}"))
        elif kind == "body-stall":
            body = self.send_json(200, b'{"ticket":"0123456789abcdef"}')
            self.wfile.write(body[:10])
            self.wfile.flush()
            time.sleep(int(arg) / 1000)
            self.wfile.write(body[10:])
        elif kind == "body-trickle":
            body = self.send_json(200, b'{"ticket":"0123456789abcdef0123456789"}')
            for i in range(len(body)):
                self.wfile.write(body[i:i + 1])
                self.wfile.flush()
                time.sleep(int(arg) / 1000)
        elif kind == "size":
            size = int(arg)
            body = b'"' + b"x" * (size - 2) + b'"'
            self.wfile.write(self.send_json(200, body))
        elif kind == "redirect":
            self.wfile.write(self.send_json(302, b"{}", [("Location", "/echo")]))
        elif kind == "/api/sso/ticket":
            if self.headers.get("Authorization") == "Bearer good-token":
                self.wfile.write(self.send_json(200, b'{"ticket":"ticket-0123456789abcdef"}'))
            else:
                self.wfile.write(self.send_json(401, b"{}"))
        elif kind == "/api/auth/logout":
            last_logout["body"] = received.decode("utf-8", "replace")
            self.wfile.write(self.send_json(200, b"{}"))
        elif kind == "last-logout":
            self.wfile.write(self.send_json(200, json.dumps(last_logout).encode()))
        else:
            self.wfile.write(self.send_json(404, b"{}"))


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def main():
    cert, key, port_file = sys.argv[1:4]
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server = Server(("127.0.0.1", 0), Handler)
    server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    with open(port_file + ".tmp", "w") as out:
        out.write(str(server.server_address[1]))
    import os
    os.replace(port_file + ".tmp", port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
