#!/usr/bin/env python3
"""Stand-in for the platform's web server in end-to-end tests.

Serves HTTPS on 127.0.0.1:443 (and plain HTTP on :80) for every platform host
that the test hosts file maps to loopback, and a plain-HTTP control API on a
loopback port through which a test sets routes, injects faults and reads the
request log and the results mailbox. It runs inside the test's private network
namespace, so the fixed ports never collide with another test. README.md next
to this file documents the control API.
"""

import argparse
import base64
import json
import select
import socket
import ssl
import struct
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, unquote, urlsplit

SERVER_FAULTS = ("none", "refuse", "blackhole", "stall", "reset-at-accept", "reset-after-hello", "garbage")
ROUTE_FAULTS = ("", "stall", "stall-body", "reset", "garbage", "close")
GARBAGE = b"\x00\xffthis is not a reply\r\n\r\n\x16\x03\x01\x00\x00"
MAILBOX_PATH = "/__e2e/result"
REPORT_SCRIPT_PATH = "/__e2e/report.js"
DRIVER_SCRIPT_PATH = "/__e2e/driver.js"
STEP_PATH = "/__e2e/next-step/"  # + page name: the driver page's long-poll for its next step
STEP_POLL_SECONDS = 20
PANEL_PATH = "/app/legislation"
IDLE_CONNECTION_SECONDS = 60
FAULT_WAIT_SECONDS = 10  # how long a faulty connection waits for the client

REPORT_SCRIPT = b"""\
// Posts a value to the stand-in server's results mailbox on this page's origin.
window.e2eReport = function (value, name) {
  var path = "/__e2e/result" + (name ? "/" + encodeURIComponent(name) : "");
  return fetch(path, {
    method: "POST",
    headers: {"Content-Type": "application/json"},
    body: typeof value === "string" ? value : JSON.stringify(value),
  });
};
"""

DRIVER_SCRIPT = b"""\
// Runs the steps a test queues for this page (POST /steps on the control API),
// one after the other, and posts each outcome to the mailbox as
// "<page>-<n>": {"ok": value} or {"error": text}. A step is the body of an
// async function. The page's name is window.e2ePageName, else the e2e_page
// parameter of its address, else "main". Each document of the page first
// posts "<page>-ready" with its address, so a test knows when it can drive it.
(function () {
  if (window.__e2eDriverStarted) return;
  window.__e2eDriverStarted = true;
  var page = window.e2ePageName || new URLSearchParams(location.search).get("e2e_page") || "main";
  function pause(ms) { return new Promise(function (done) { setTimeout(done, ms); }); }
  async function next() {
    for (;;) {
      try {
        var reply = await fetch("/__e2e/next-step/" + encodeURIComponent(page), {cache: "no-store"});
        if (reply.status === 200) return {n: reply.headers.get("X-E2E-Step"), code: await reply.text()};
      } catch (error) {
        await pause(200);
      }
    }
  }
  async function run() {
    await e2eReport({href: location.href}, page + "-ready");
    for (;;) {
      var step = await next();
      var outcome;
      try {
        var body = new Function("return (async function () {\\n" + step.code + "\\n})();");
        var value = await body();
        outcome = {ok: value === undefined ? null : value};
      } catch (error) {
        outcome = {error: typeof error === "string" ? error : String(error)};
      }
      await e2eReport(outcome, page + "-" + step.n);
    }
  }
  run();
})();
"""

PANEL_PAGE = b"""\
<!doctype html>
<html lang="en"><head><meta charset="utf-8">
<title>Orvex stand-in panel</title>
<script src="/__e2e/report.js"></script>
</head><body>
<h1 id="panel">Orvex stand-in panel</h1>
<script>
(function () {
  function report() {
    var globals = Object.getOwnPropertyNames(window).filter(function (k) {
      return /^(__OX|__ORVEX|__ox)/.test(k);
    }).sort();
    e2eReport({event: "panel-load", href: location.href, title: document.title,
               userAgent: navigator.userAgent, globals: globals}, "panel-load");
  }
  if (document.readyState === "complete") report();
  else window.addEventListener("load", report);
})();
</script>
</body></html>
"""


class BadRequest(Exception):
    pass


def log(message):
    sys.stderr.write("[standin] %s\n" % message)
    sys.stderr.flush()


def force_shutdown(sock):
    # The base class call works on both plain and TLS sockets and wakes a thread
    # blocked reading from the socket, without touching the TLS object it uses.
    try:
        socket.socket.shutdown(sock, socket.SHUT_RDWR)
    except OSError:
        pass


def reset_close(sock):
    """Closes with an RST instead of an orderly FIN."""
    try:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    except OSError:
        pass
    socket.socket.close(sock)


def read_first_record(sock):
    """Reads the client's first TLS record (its ClientHello), or whatever the
    client sends before it pauses, closes or FAULT_WAIT_SECONDS pass."""
    sock.settimeout(FAULT_WAIT_SECONDS)
    try:
        head = sock.recv(5, socket.MSG_WAITALL)
        if len(head) == 5 and head[0] == 0x16:
            sock.recv(struct.unpack("!H", head[3:5])[0], socket.MSG_WAITALL)
    except OSError:
        pass


def wait_for_client_close(sock):
    """Reads and drops what the client sends until it closes: a close of our
    own with its bytes unread would be a reset, which may overtake what we sent."""
    sock.settimeout(FAULT_WAIT_SECONDS)
    try:
        while sock.recv(4096):
            pass
    except OSError:
        pass


def host_without_port(value):
    value = value.strip().lower()
    if ":" in value.rsplit("]", 1)[-1]:
        value = value.rsplit(":", 1)[0]
    return value


def text_of(data):
    return data.decode("utf-8", errors="replace")


def parse_headers(value):
    if value is None:
        return []
    if isinstance(value, dict):
        items = list(value.items())
    elif isinstance(value, list):
        items = [tuple(pair) for pair in value]
    else:
        raise BadRequest("headers must be an object or a list of [name, value] pairs")
    for item in items:
        if len(item) != 2 or not all(isinstance(x, str) for x in item):
            raise BadRequest("every header needs a name and a value, both strings")
        if any(c in "\r\n" for c in item[0] + item[1]):
            raise BadRequest("header names and values may not hold line breaks")
    return items


def parse_route(spec):
    if not isinstance(spec, dict):
        raise BadRequest("a route is a JSON object")
    path, prefix = spec.get("path"), spec.get("prefix")
    if (path is None) == (prefix is None):
        raise BadRequest("a route needs exactly one of path and prefix")
    match = path if path is not None else prefix
    if not isinstance(match, str) or not match.startswith("/"):
        raise BadRequest("path and prefix start with /")
    fault = spec.get("fault", "")
    if fault not in ROUTE_FAULTS:
        raise BadRequest("unknown route fault: %s" % fault)
    status = spec.get("status", 200)
    if not isinstance(status, int) or not 100 <= status <= 999:
        raise BadRequest("status must be a number from 100 to 999")
    if "body_base64" in spec:
        body = base64.b64decode(spec["body_base64"])
    else:
        body = str(spec.get("body", "")).encode("utf-8")
    return {
        "method": str(spec.get("method", "*")).upper(),
        "path": path,
        "prefix": prefix,
        "host": str(spec.get("host", "")).lower(),
        "status": status,
        "headers": parse_headers(spec.get("headers")),
        "body": body,
        "delay_ms": int(spec.get("delay_ms", 0)),
        "fault": fault,
        "times": int(spec.get("times", 0)),
        "served": 0,
    }


def route_view(route_id, route):
    view = {k: v for k, v in route.items() if k != "body"}
    view["id"] = route_id
    view["body"] = text_of(route["body"])
    return view


class Listener:
    """One listening socket that a server-wide fault can close and reopen."""

    def __init__(self, state, port, tls):
        self.state, self.port, self.tls = state, port, tls
        self.sock = None
        self.thread = None
        self.stop = threading.Event()
        self.blackhole = None  # (listening socket, connections filling its queue)

    def open_blackhole(self):
        """Listens without accepting, with the queue full: a new connection's
        handshake is never answered, so a client's connect times out."""
        if self.blackhole is not None:
            return
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        sock.bind(("127.0.0.1", self.port))
        sock.listen(0)
        fillers = []
        for _ in range(8):
            filler = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            filler.settimeout(0.2)
            fillers.append(filler)
            try:
                filler.connect(("127.0.0.1", self.port))
            except OSError:
                break  # the queue is full
        self.blackhole = (sock, fillers)

    def close_blackhole(self):
        if self.blackhole is None:
            return
        sock, fillers = self.blackhole
        for filler in fillers:
            filler.close()
        sock.close()
        self.blackhole = None

    def open(self):
        if self.sock is not None:
            return
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        sock.bind(("127.0.0.1", self.port))
        sock.listen(64)
        sock.settimeout(0.1)
        self.sock, self.stop = sock, threading.Event()
        self.thread = threading.Thread(target=self.accept_loop, args=(sock, self.stop), daemon=True)
        self.thread.start()

    def close(self):
        if self.sock is None:
            return
        self.stop.set()
        self.thread.join()
        self.sock.close()
        self.sock = self.thread = None

    def accept_loop(self, sock, stop):
        while not stop.is_set():
            try:
                conn, addr = sock.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            conn.settimeout(None)
            threading.Thread(target=self.state.serve_connection, args=(conn, addr, self.tls),
                             daemon=True).start()


class State:
    def __init__(self, tls_context):
        self.tls_context = tls_context
        self.cond = threading.Condition()
        self.routes = []  # (id, route), newest last
        self.next_route_id = 1
        self.requests = []
        self.next_request_index = 0
        self.results = []
        self.next_result_index = 0
        self.steps = {}  # page name -> [(step number, code)], oldest first
        self.next_step = {}  # page name -> number of its next queued step
        self.connections = 0
        self.fault = "none"
        self.open_connections = set()
        self.drop = threading.Event()  # set to release every stalled connection
        self.listeners = []

    # --- connections -------------------------------------------------------

    def serve_connection(self, conn, addr, tls):
        holder = [conn]
        with self.cond:
            self.connections += 1
            fault = self.fault
            drop = self.drop
            self.open_connections.add(holder[0])
        try:
            if fault == "stall":
                drop.wait()
                return
            # The client's view of a reset at accept depends on how far it got
            # meanwhile: still connecting, or its ClientHello sent or not.
            if fault == "reset-at-accept":
                reset_close(conn)
                return
            # The client has sent its ClientHello and waits for the reply.
            if fault == "reset-after-hello":
                read_first_record(conn)
                reset_close(conn)
                return
            if fault == "garbage":
                conn.sendall(GARBAGE)
                wait_for_client_close(conn)
                return
            sock = conn
            if tls:
                conn.settimeout(10)
                sock = self.tls_context.wrap_socket(conn, server_side=True)
                sock.settimeout(None)
                with self.cond:
                    self.open_connections.discard(holder[0])
                    holder[0] = sock
                    self.open_connections.add(sock)
            PlatformHandler(sock, addr, self)
        except Exception:  # a client that goes away mid-way is routine here
            pass
        finally:
            with self.cond:
                self.open_connections.discard(holder[0])
            try:
                socket.socket.close(holder[0])
            except OSError:
                pass

    def drop_connections(self):
        with self.cond:
            self.drop.set()
            self.drop = threading.Event()
            victims = list(self.open_connections)
        for sock in victims:
            force_shutdown(sock)

    def set_fault(self, mode):
        if mode not in SERVER_FAULTS:
            raise BadRequest("unknown server fault: %s" % mode)
        with self.cond:
            self.fault = mode
        # Connections kept alive from before would otherwise bypass the new mode.
        self.drop_connections()
        for listener in self.listeners:
            if mode in ("refuse", "blackhole"):
                listener.close()
            else:
                listener.close_blackhole()
                listener.open()
            if mode == "blackhole":
                listener.open_blackhole()
            elif mode == "refuse":
                listener.close_blackhole()
        log("server fault: %s" % mode)

    # --- routes, log, mailbox ---------------------------------------------

    def add_route(self, route):
        with self.cond:
            route_id = self.next_route_id
            self.next_route_id += 1
            self.routes.append((route_id, route))
        return route_id

    def remove_route(self, route_id):
        with self.cond:
            before = len(self.routes)
            self.routes = [(i, r) for i, r in self.routes if i != route_id]
            return len(self.routes) != before

    def clear_routes(self):
        with self.cond:
            self.routes = []

    def take_route(self, method, host, path):
        with self.cond:
            for route_id, route in reversed(self.routes):
                if route["method"] not in ("*", method):
                    continue
                if route["host"] and route["host"] != host:
                    continue
                if route["path"] is not None and route["path"] != path:
                    continue
                if route["prefix"] is not None and not path.startswith(route["prefix"]):
                    continue
                route["served"] += 1
                if route["times"] and route["served"] >= route["times"]:
                    self.routes = [(i, r) for i, r in self.routes if i != route_id]
                return route
        return None

    def log_request(self, entry):
        with self.cond:
            entry["index"] = self.next_request_index
            self.next_request_index += 1
            self.requests.append(entry)
            self.cond.notify_all()

    def requests_since(self, since):
        with self.cond:
            return [r for r in self.requests if r["index"] >= since]

    def clear_requests(self):
        with self.cond:
            self.requests = []

    def post_result(self, entry):
        with self.cond:
            entry["index"] = self.next_result_index
            self.next_result_index += 1
            self.results.append(entry)
            self.cond.notify_all()

    def wait_results(self, since, timeout):
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                found = [r for r in self.results if r["index"] >= since]
                left = deadline - time.monotonic()
                if found or left <= 0:
                    return found
                self.cond.wait(left)

    def clear_results(self):
        with self.cond:
            self.results = []

    def queue_step(self, page, code):
        with self.cond:
            n = self.next_step.get(page, 0)
            self.next_step[page] = n + 1
            self.steps.setdefault(page, []).append((n, code))
            self.cond.notify_all()
            return n

    def take_step(self, page, timeout, client_alive):
        """The page's next step, or None after `timeout`. A page that has gone
        (navigated away, closed) while it waited gets none, so that its step
        stays queued for the page's next document."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                if not client_alive():
                    log("step poll of %s ended: the page went away" % page)
                    return None
                queue = self.steps.get(page)
                if queue:
                    return queue.pop(0)
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self.cond.wait(min(left, 0.25))

    def clear_steps(self):
        with self.cond:
            self.steps = {}
            self.next_step = {}

    def reset(self):
        self.clear_steps()
        self.clear_routes()
        self.clear_requests()
        self.clear_results()
        self.set_fault("none")


class PlatformHandler(BaseHTTPRequestHandler):
    """Answers the platform hosts on :443 and :80."""

    protocol_version = "HTTP/1.1"
    server_version = "OrvexStandIn/1"
    timeout = IDLE_CONNECTION_SECONDS

    def __init__(self, sock, addr, state):
        self.state = state
        super().__init__(sock, addr, None)

    def log_message(self, fmt, *args):
        pass

    def read_body(self):
        if "chunked" in (self.headers.get("Transfer-Encoding") or "").lower():
            body = b""
            while True:
                size = int(self.rfile.readline().split(b";", 1)[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass  # trailers
                    return body
                body += self.rfile.read(size)
                self.rfile.readline()
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def do_any(self):
        body = self.read_body()
        host = host_without_port(self.headers.get("Host") or "")
        url = urlsplit(self.path)
        # The driver's long-polls are not logged: they would bury the requests
        # a test looks for.
        if self.command == "GET" and url.path.startswith(STEP_PATH):
            return self.give_step(unquote(url.path[len(STEP_PATH):]))
        self.state.log_request({
            "time": time.time(),
            "method": self.command,
            "host": host,
            "target": self.path,
            "path": url.path,
            "query": url.query,
            "headers": [[k, v] for k, v in self.headers.items()],
            "body": text_of(body),
            "body_base64": base64.b64encode(body).decode("ascii"),
        })
        log("%s %s%s" % (self.command, host, self.path))
        if url.path == MAILBOX_PATH or url.path.startswith(MAILBOX_PATH + "/"):
            return self.take_result(host, url, body)
        route = self.state.take_route(self.command, host, url.path)
        if route is not None:
            return self.play_route(route)
        if self.command == "GET" and url.path == REPORT_SCRIPT_PATH:
            return self.reply(200, [("Content-Type", "text/javascript")], REPORT_SCRIPT)
        if self.command == "GET" and url.path == DRIVER_SCRIPT_PATH:
            return self.reply(200, [("Content-Type", "text/javascript")], DRIVER_SCRIPT)
        if self.command == "GET" and (url.path == PANEL_PATH or url.path.startswith(PANEL_PATH + "/")):
            return self.reply(200, [("Content-Type", "text/html; charset=utf-8")], PANEL_PAGE)
        self.reply(404, [("Content-Type", "text/plain")], b"not found\n")

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = do_OPTIONS = do_any

    def give_step(self, page):
        def client_alive():
            # While it waits for this reply, a browser sends nothing more: a
            # readable socket means it closed the connection (or sent an alert).
            return not select.select([self.connection], [], [], 0)[0]
        step = self.state.take_step(page, STEP_POLL_SECONDS, client_alive)
        if step is None:
            return self.reply(204, [], b"")
        n, code = step
        log("step %s-%d to the page" % (page, n))
        self.reply(200, [("Content-Type", "text/javascript; charset=utf-8"), ("X-E2E-Step", str(n))],
                   code.encode("utf-8"))

    def take_result(self, host, url, body):
        # Open to every origin: a page without one of its own (a page loaded
        # from a string, say) can report too.
        cors = [("Access-Control-Allow-Origin", "*"), ("Access-Control-Allow-Methods", "POST"),
                ("Access-Control-Allow-Headers", "*")]
        if self.command == "OPTIONS":
            return self.reply(204, cors, b"")
        name = url.path[len(MAILBOX_PATH) + 1:] if url.path != MAILBOX_PATH else ""
        self.state.post_result({"time": time.time(), "host": host, "name": name,
                                "path": url.path, "body": text_of(body)})
        self.reply(204, cors, b"")

    def play_route(self, route):
        if route["delay_ms"] > 0:
            time.sleep(route["delay_ms"] / 1000)
        fault = route["fault"]
        if fault == "stall":
            self.stall()
        elif fault == "reset":
            self.close_connection = True
            reset_close(self.connection)
        elif fault == "close":
            self.close_connection = True
            force_shutdown(self.connection)
        elif fault == "garbage":
            self.close_connection = True
            self.wfile.write(GARBAGE)
            force_shutdown(self.connection)
        elif fault == "stall-body":
            body = route["body"] or b"x" * 4096
            self.send_head(route["status"], route["headers"], len(body))
            self.wfile.write(body[: len(body) // 2])
            self.wfile.flush()
            self.stall()
        else:
            self.reply(route["status"], route["headers"], route["body"])

    def stall(self):
        self.close_connection = True
        with self.state.cond:
            drop = self.state.drop
        drop.wait()

    def send_head(self, status, headers, length):
        self.send_response_only(status)
        names = {name.lower() for name, _ in headers}
        for name, value in headers:
            self.send_header(name, value)
        if "content-length" not in names:
            self.send_header("Content-Length", str(length))
        if "cache-control" not in names:
            self.send_header("Cache-Control", "no-store")
        self.end_headers()

    def reply(self, status, headers, body):
        self.send_head(status, headers, len(body))
        if self.command != "HEAD":
            self.wfile.write(body)
        self.wfile.flush()


class ControlHandler(BaseHTTPRequestHandler):
    """The control API: JSON in, JSON out."""

    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    @property
    def state(self):
        return self.server.state

    def send_json(self, status, value):
        data = json.dumps(value).encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def read_json(self):
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length) if length else b""
        if not raw:
            return {}
        try:
            return json.loads(raw)
        except ValueError as e:
            raise BadRequest("body is not JSON: %s" % e)

    def dispatch(self):
        url = urlsplit(self.path)
        query = {k: v[-1] for k, v in parse_qs(url.query).items()}
        key = (self.command, url.path.rstrip("/") or "/")
        try:
            status, value = self.route(key, url.path, query)
        except BadRequest as e:
            status, value = 400, {"error": str(e)}
        except Exception as e:  # report, never kill the control thread
            status, value = 500, {"error": "%s: %s" % (type(e).__name__, e)}
        self.send_json(status, value)

    def route(self, key, path, query):
        state = self.state
        since = int(query.get("since", 0))
        if key == ("GET", "/health"):
            return 200, {"ok": True}
        if key == ("POST", "/reset"):
            state.reset()
            return 200, {"ok": True}
        if key == ("POST", "/routes"):
            route = parse_route(self.read_json())
            return 200, {"id": state.add_route(route)}
        if key == ("GET", "/routes"):
            with state.cond:
                return 200, {"routes": [route_view(i, r) for i, r in state.routes]}
        if key == ("DELETE", "/routes"):
            state.clear_routes()
            return 200, {"ok": True}
        if self.command == "DELETE" and path.startswith("/routes/"):
            if not state.remove_route(int(path[len("/routes/"):])):
                return 404, {"error": "no such route"}
            return 200, {"ok": True}
        if key == ("GET", "/requests"):
            return 200, {"requests": state.requests_since(since)}
        if key == ("DELETE", "/requests"):
            state.clear_requests()
            return 200, {"ok": True}
        if key == ("GET", "/results"):
            timeout = min(int(query.get("timeout_ms", 0)), 120000) / 1000
            return 200, {"results": state.wait_results(since, timeout)}
        if key == ("DELETE", "/results"):
            state.clear_results()
            return 200, {"ok": True}
        if key == ("POST", "/fault"):
            state.set_fault(str(self.read_json().get("mode", "")))
            return 200, {"ok": True}
        if key == ("GET", "/fault"):
            return 200, {"mode": state.fault}
        if key == ("POST", "/listen"):
            state.set_fault("none" if self.read_json().get("on", True) else "refuse")
            return 200, {"ok": True}
        if key == ("POST", "/drop"):
            state.drop_connections()
            return 200, {"ok": True}
        if key == ("POST", "/steps"):
            spec = self.read_json()
            page, code = spec.get("page", "main"), spec.get("code")
            if not isinstance(page, str) or not isinstance(code, str):
                raise BadRequest("a step needs a page name and code, both strings")
            return 200, {"page": page, "step": state.queue_step(page, code)}
        if key == ("DELETE", "/steps"):
            state.clear_steps()
            return 200, {"ok": True}
        if key == ("GET", "/stats"):
            with state.cond:
                return 200, {"connections": state.connections, "fault": state.fault,
                             "requests": state.next_request_index,
                             "results": state.next_result_index}
        return 404, {"error": "unknown control call: %s %s" % key}

    do_GET = do_POST = do_DELETE = do_PUT = dispatch


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cert", required=True, help="server certificate chain (PEM)")
    parser.add_argument("--key", required=True, help="server private key (PEM)")
    parser.add_argument("--control-port", type=int, default=9080)
    parser.add_argument("--https-port", type=int, default=443)
    parser.add_argument("--http-port", type=int, default=80)
    parser.add_argument("--ready-file", help="written once every socket listens")
    args = parser.parse_args()

    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(args.cert, args.key)
    context.set_alpn_protocols(["http/1.1"])

    state = State(context)
    state.listeners = [Listener(state, args.https_port, True), Listener(state, args.http_port, False)]
    for listener in state.listeners:
        listener.open()

    control = ThreadingHTTPServer(("127.0.0.1", args.control_port), ControlHandler)
    control.daemon_threads = True
    control.state = state
    if args.ready_file:
        with open(args.ready_file, "w") as f:
            f.write("ready\n")
    log("listening: https :%d, http :%d, control :%d" % (args.https_port, args.http_port, args.control_port))
    control.serve_forever()


if __name__ == "__main__":
    main()
