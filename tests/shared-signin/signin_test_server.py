#!/usr/bin/env python3
"""A loopback HTTPS server standing in for the sign-in API in tests.

Usage: signin_test_server.py DIR

Makes a test CA and a server certificate for 127.0.0.1 in DIR (ca.pem is
what the client under test trusts) and listens on three free ports of
127.0.0.1: the server's own (TLS), another origin (TLS, same certificate)
and plain HTTP. Prints the three ports on one line, in that order. Every
request is appended to DIR/requests.jsonl (listener "main", "other" or
"plain", method, path, headers in order, body as hex). How each path
answers, on every listener alike, is read from DIR/scenario.json before
every request: {"/path": {"status": 200, "body": "...", "mode": "normal",
"headers": {"Name": "value"}}}; modes: normal, stall_body (headers and
part of the body, then nothing; "head_delay" seconds first), no_reply
(nothing at all), reset (a TCP reset instead of a reply), big (a body of
"size" bytes). Other paths get 404.
"""
import json
import os
import socket
import ssl
import struct
import subprocess
import sys
import threading
import time

STALL_SECONDS = 30


def make_certificates(directory):
    def run(*args):
        subprocess.run(["openssl", *args], check=True, cwd=directory,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
        "-days", "2", "-subj", "/CN=orvex test CA",
        "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign")
    run("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr",
        "-subj", "/CN=127.0.0.1")
    with open(os.path.join(directory, "server.ext"), "w") as ext:
        ext.write("subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n")
    run("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
        "-out", "server.pem", "-days", "2", "-extfile", "server.ext")


def read_request(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            return None
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    method, path, _ = lines[0].split(" ", 2)
    headers = []
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers.append([name, value.strip()])
    length = next((int(v) for n, v in headers if n.lower() == "content-length"), 0)
    while len(body) < length:
        chunk = conn.recv(65536)
        if not chunk:
            break
        body += chunk
    return {"method": method, "path": path, "headers": headers, "body_hex": body.hex()}


def reply(conn, status, body, length=None, headers=()):
    payload = body.encode() if isinstance(body, str) else body
    pairs = headers.items() if isinstance(headers, dict) else headers
    extra = "".join(f"{name}: {value}\r\n" for name, value in pairs)
    head = (f"HTTP/1.1 {status} Test\r\nContent-Type: application/json\r\n{extra}"
            f"Content-Length: {len(payload) if length is None else length}\r\nConnection: close\r\n\r\n")
    conn.sendall(head.encode() + payload)


def serve(conn, directory, lock, listener):
    try:
        request = read_request(conn)
        if request is None:
            return
        request["listener"] = listener
        with lock, open(os.path.join(directory, "requests.jsonl"), "a") as log:
            log.write(json.dumps(request) + "\n")
        try:
            with open(os.path.join(directory, "scenario.json")) as f:
                scenario = json.load(f)
        except (OSError, ValueError):
            scenario = {}
        answer = scenario.get(request["path"], {"status": 404, "body": ""})
        mode = answer.get("mode", "normal")
        status, body = answer.get("status", 200), answer.get("body", "")
        if mode == "normal":
            reply(conn, status, body, headers=answer.get("headers", ()))
        elif mode == "stall_body":
            time.sleep(answer.get("head_delay", 0))
            reply(conn, status, body, length=len(body) + 100)
            time.sleep(STALL_SECONDS)
        elif mode == "no_reply":
            time.sleep(STALL_SECONDS)
        elif mode == "reset":
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            return
        elif mode == "big":
            reply(conn, status, b'"' + b"x" * (answer["size"] - 2) + b'"')
    except (OSError, ssl.SSLError):
        pass
    finally:
        try:
            conn.close()
        except OSError:
            pass


def main():
    directory = sys.argv[1]
    make_certificates(directory)
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(os.path.join(directory, "server.pem"), os.path.join(directory, "server.key"))
    lock = threading.Lock()
    listeners = {name: socket.socket(socket.AF_INET, socket.SOCK_STREAM) for name in ("main", "other", "plain")}
    for listener in listeners.values():
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", 0))
        listener.listen(16)

    def handle(raw, name):
        if name == "plain":
            return serve(raw, directory, lock, name)
        try:
            conn = context.wrap_socket(raw, server_side=True)
        except (OSError, ssl.SSLError):
            raw.close()
            return
        serve(conn, directory, lock, name)

    def accept_on(name):
        while True:
            raw, _ = listeners[name].accept()
            threading.Thread(target=handle, args=(raw, name), daemon=True).start()

    for name in ("other", "plain"):
        threading.Thread(target=accept_on, args=(name,), daemon=True).start()
    print(" ".join(str(listeners[name].getsockname()[1]) for name in ("main", "other", "plain")), flush=True)
    accept_on("main")


if __name__ == "__main__":
    main()
