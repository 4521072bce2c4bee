#!/usr/bin/env python3
"""Soak run of the application under load, inside the end-to-end harness.

Serves the soak page (soak_page.html) as the panel, starts the application
against the stand-in server with the stall probe on, samples the process
tree once a second and reads the page's counters from the results mailbox.
At the end it prints the figures and their goals; the answer is 0 when every
goal is met, 1 otherwise. scripts/soak builds the application and runs this
under tests/e2e/harness/run-e2e --keyring.
"""

import argparse
import json
import os
import signal
import statistics
import subprocess
import sys
import threading
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
STALL_PREFIX = "[orvex-stall] "
SIGNIN_PREFIX = "[orvex-signin] "
FIRST_ROUND_OFFSET_S = 30  # sign-in rounds fall half-way through each minute
WINDOW_S = 15  # length of the sampling windows compared for growth


def control(method, path, body=None, timeout=130):
    base = os.environ["ORVEX_STANDIN_CONTROL"]
    data = None if body is None else json.dumps(body).encode("utf-8")
    request = urllib.request.Request(base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=timeout) as reply:
        return json.loads(reply.read() or b"{}")


def add_route(**route):
    return control("POST", "/routes", route)["id"]


# --- the process tree -------------------------------------------------------

def read_text(path):
    try:
        with open(path, "r", errors="replace") as f:
            return f.read()
    except OSError:
        return None


def children_by_parent():
    parents = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        stat = read_text("/proc/%s/stat" % name)
        if not stat:
            continue
        # The command name may hold blanks and parentheses: split after the last ')'.
        fields = stat[stat.rfind(")") + 2:].split()
        parents.setdefault(int(fields[1]), []).append(int(name))
    return parents


def descendants(root):
    parents, found, todo = children_by_parent(), [], [root]
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(parents.get(pid, []))
    return found


def status_kib(status, key):
    for line in status.splitlines():
        if line.startswith(key + ":"):
            return int(line.split()[1])
    return 0


def process_figures(pid):
    status = read_text("/proc/%d/status" % pid)
    if status is None:
        return None
    rollup = read_text("/proc/%d/smaps_rollup" % pid) or ""
    try:
        fds = len(os.listdir("/proc/%d/fd" % pid))
    except OSError:
        fds = 0
    return {"pid": pid, "name": (read_text("/proc/%d/comm" % pid) or "?").strip(),
            "rss": status_kib(status, "VmRSS"), "pss": status_kib(rollup, "Pss"),
            "threads": status_kib(status, "Threads"), "fds": fds}


def fd_kind(target):
    # socket:[123] -> socket, anon_inode:[eventfd] -> anon_inode:[eventfd], /a/b -> /a/b
    return target.split(":[")[0] if target.startswith(("socket:", "pipe:")) else target


def app_detail(pid):
    """What the application's threads and descriptors are, by name and kind."""
    threads, fds = {}, {}
    try:
        for task in os.listdir("/proc/%d/task" % pid):
            name = (read_text("/proc/%d/task/%s/comm" % (pid, task)) or "?").strip()
            threads[name] = threads.get(name, 0) + 1
        for fd in os.listdir("/proc/%d/fd" % pid):
            try:
                kind = fd_kind(os.readlink("/proc/%d/fd/%s" % (pid, fd)))
            except OSError:
                continue
            fds[kind] = fds.get(kind, 0) + 1
    except OSError:
        pass
    return {"threads": threads, "fds": fds}


def sample_tree(app_pid, t):
    processes = [p for p in (process_figures(pid) for pid in descendants(app_pid)) if p]
    app = next((p for p in processes if p["pid"] == app_pid), None)
    total = {key: sum(p[key] for p in processes) for key in ("rss", "pss", "threads", "fds")}
    names = {}
    for p in processes:
        names[p["name"]] = names.get(p["name"], 0) + 1
    return {"t": t, "app": app, "tree": total, "processes": len(processes), "names": names,
            "app_detail": app_detail(app_pid)}


# --- the application --------------------------------------------------------

class App:
    def __init__(self, program, env, log_path):
        self.stalls = []  # (time, [lateness in microseconds])
        self.signin_lines = {}
        self.log = open(log_path, "w")
        self.process = subprocess.Popen([program], env=env, stdin=subprocess.DEVNULL,
                                        stdout=self.log, stderr=subprocess.PIPE, start_new_session=True)
        self.reader = threading.Thread(target=self.read_stderr, daemon=True)
        self.reader.start()

    def read_stderr(self):
        for raw in self.process.stderr:
            line = raw.decode("utf-8", errors="replace").rstrip("\n")
            if line.startswith(STALL_PREFIX):
                values = [int(v) for v in line[len(STALL_PREFIX):].split(",") if v]
                self.stalls.append((time.time(), values))
                continue
            self.log.write(line + "\n")
            if line.startswith(SIGNIN_PREFIX):
                self.signin_lines[line] = self.signin_lines.get(line, 0) + 1

    def stop(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()
        self.reader.join(5)
        self.log.flush()
        return self.process.returncode


# --- the page's counters ----------------------------------------------------

class Mailbox:
    def __init__(self):
        self.since = 0
        self.docs = {}  # doc id -> its newest counters
        self.doc_order = []
        self.problems = []  # soak-error and soak-window-error posts
        self.final = None

    def poll(self, timeout_ms):
        results = control("GET", "/results?since=%d&timeout_ms=%d" % (self.since, timeout_ms))["results"]
        for entry in results:
            self.since = max(self.since, entry["index"] + 1)
            try:
                body = json.loads(entry["body"])
            except ValueError:
                continue
            name = entry["name"]
            if name == "soak-counters":
                doc = body["doc"]
                if doc not in self.docs:
                    self.doc_order.append(doc)
                old = self.docs.get(doc)
                if old is None or body["posted_ms"] >= old["posted_ms"]:
                    self.docs[doc] = body
                if body.get("final"):
                    self.final = body
            elif name == "soak-doc":
                if body["doc"] not in self.docs:
                    self.doc_order.append(body["doc"])
                    self.docs[body["doc"]] = dict(body, made=0, answered=0, posted_ms=0)
            elif name in ("soak-error", "soak-window-error"):
                self.problems.append(body)


# --- figures ----------------------------------------------------------------

def percentile(values, fraction):
    if not values:
        return None
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def window_median(samples, begin, end, pick):
    values = [pick(s) for s in samples if begin <= s["t"] < end and pick(s) is not None]
    return statistics.median(values) if values else None


def add_counts(into, more):
    for key, value in more.items():
        into[key] = into.get(key, 0) + value


def summarise(args, app, mailbox, samples, launched, mix_begin, end_time):
    docs = [mailbox.docs[d] for d in mailbox.doc_order]
    made = sum(d.get("made", 0) for d in docs)
    answered = sum(d.get("answered", 0) for d in docs)
    errors, kinds, lag = {}, {}, {}
    for d in docs:
        add_counts(errors, d.get("errors", {}))
        for kind, k in d.get("by_kind", {}).items():
            add_counts(kinds.setdefault(kind, {}), k)
        add_counts(lag, {int(b): n for b, n in d.get("lag_hist", {}).items()})
    mix_s = sum(d.get("mix_ms_now", d.get("mix_ms", 0)) if not d.get("final") else d.get("mix_ms", 0)
                for d in docs) / 1000
    rounds = [r for d in docs for r in d.get("rounds", [])]
    # A forget whose answer the reload overtook: made in a document that then went.
    cut = [r for r in rounds if "forget_sent_ms" in r and "forget" not in r]

    reloads = []
    for i, doc_id in enumerate(mailbox.doc_order[:-1]):
        last_round = (mailbox.docs[doc_id].get("rounds") or [None])[-1]
        following = mailbox.docs[mailbox.doc_order[i + 1]]
        if last_round and "forget_sent_ms" in last_round:
            since = last_round.get("forget_answered_ms", last_round["forget_sent_ms"])
            reloads.append((following.get("started_ms", 0) - since) / 1000)

    stall_values = [v for (t, values) in app.stalls if mix_begin <= t <= end_time for v in values]
    base = (launched + 60, launched + 60 + WINDOW_S)
    tail = (end_time - WINDOW_S, end_time)

    def growth(pick):
        before, after = window_median(samples, *base, pick), window_median(samples, *tail, pick)
        if not before or after is None:
            return before, after, None
        return before, after, 100.0 * (after - before) / before

    rows, missed = [], []

    def row(name, value, goal="", ok=None):
        rows.append((name, value, goal, "" if ok is None else ("met" if ok else "MISSED")))
        if ok is False:
            missed.append(name)

    row("run (minutes)", "%.1f" % ((end_time - launched) / 60))
    row("documents of the main window", len(docs))
    row("calls made", made)
    row("calls answered", answered, "= made", answered == made)
    row("mix rate (calls/s while running)", "%.0f" % (made / mix_s if mix_s else 0), "~%d" % args.rate)
    for kind in sorted(kinds):
        k = kinds[kind]
        row("  %s made / answered / errors" % kind, "%d / %d / %d" % (k["made"], k["answered"], k["errors"]))
    row("errors", sum(errors.values()), "0", not errors)
    for text, count in sorted(errors.items(), key=lambda item: -item[1]):
        row("  " + text[:90], count)
    got, sent = sum(d.get("events_got", 0) for d in docs), sum(d.get("events_sent", 0) for d in docs)
    row("soak events received / emitted", "%d / %d" % (got, sent), "equal", got == sent)
    row("update-progress events / chunks answered",
        "%d / %d" % (sum(d.get("progress_got", 0) for d in docs), sum(d.get("chunks_ok", 0) for d in docs)),
        "equal", sum(d.get("progress_got", 0) for d in docs) == sum(d.get("chunks_ok", 0) for d in docs))
    opened = sum(d.get("windows_opened", 0) for d in docs)
    row("further windows opened", opened, "~%d" % int(args.minutes * 60 / args.window_every)
        if args.window_every else "none")
    row("further windows refused", sum(d.get("windows_open_failed", 0) for d in docs), "0",
        sum(d.get("windows_open_failed", 0) for d in docs) == 0)
    row("further windows open at the end (max at once)",
        "%d (%d)" % (docs[-1].get("windows_lingering", 0) if docs else 0,
                     max([d.get("windows_max_open", 0) for d in docs] or [0])))
    row("sign-in rounds", len(rounds), "~%d" % int(args.minutes))
    bad_rounds = [r for r in rounds if r.get("mint") != {"ok": True} or r.get("share") != {"ok": True}
                  or r.get("state") != {"ok": {"signed_in": True}}
                  or ("forget" in r and r["forget"] != {"ok": True}) or r.get("no_reload")]
    row("sign-in rounds with a wrong answer or no reload", len(bad_rounds), "0", not bad_rounds)
    row("forget answers overtaken by the reload", len(cut))
    if reloads:
        row("reload after forget, max (s)", "%.2f" % max(reloads), "<= 1.5 + load", max(reloads) <= 2.5)
    row("page problems reported", len(mailbox.problems), "0", not mailbox.problems)

    for label, pick in (("tree PSS (MiB)", lambda s: s["tree"]["pss"]),
                        ("tree RSS (MiB)", lambda s: s["tree"]["rss"]),
                        ("app PSS (MiB)", lambda s: s["app"]["pss"] if s["app"] else None)):
        before, after, pct = growth(pick)
        if pct is None:
            row(label + " after 1 min -> end", "n/a")
            continue
        goal = label.startswith("tree PSS") or label.startswith("app PSS")
        row(label + " after 1 min -> end", "%.1f -> %.1f (%+.1f%%)" % (before / 1024, after / 1024, pct),
            "<= +5%" if goal else "", pct <= 5.0 if goal else None)
    for label, pick in (("app fds", lambda s: s["app"]["fds"] if s["app"] else None),
                        ("app threads", lambda s: s["app"]["threads"] if s["app"] else None),
                        ("tree fds", lambda s: s["tree"]["fds"]),
                        ("tree threads", lambda s: s["tree"]["threads"]),
                        ("tree processes", lambda s: s["processes"])):
        before, after, _ = growth(pick)
        peak = max([pick(s) for s in samples if pick(s) is not None] or [0])
        if before is None or after is None:
            row(label + " after 1 min -> end", "n/a")
            continue
        row(label + " after 1 min -> end (max)", "%g -> %g (%d)" % (before, after, peak),
            "no growth" if label.startswith("app") else "", after <= before if label.startswith("app") else None)
    for what in ("threads", "fds"):
        before = next((s["app_detail"][what] for s in samples if s["t"] >= base[0]), {})
        after = next((s["app_detail"][what] for s in reversed(samples) if s["t"] < tail[1]), {})
        changed = {k: after.get(k, 0) - before.get(k, 0) for k in set(before) | set(after)
                   if after.get(k, 0) != before.get(k, 0)}
        if changed:
            row("  app %s changed after 1 min -> end" % what,
                ", ".join("%s %+d" % (k, v) for k, v in sorted(changed.items(), key=lambda kv: -abs(kv[1])))[:80])
    p99 = percentile(stall_values, 0.99)
    row("event-loop stall samples", len(stall_values))
    if p99 is not None:
        row("event-loop stall p50 / p99 / max (ms)", "%.2f / %.2f / %.1f" % (
            percentile(stall_values, 0.5) / 1000, p99 / 1000, max(stall_values) / 1000), "p99 <= 5", p99 <= 5000)
    else:
        row("event-loop stall p99", "no samples", "p99 <= 5", False)
    lag_values = [b for b, n in lag.items() for _ in range(n)]
    if lag_values:
        row("page timer lateness p99 / max (ms)", "%d / %d" % (percentile(lag_values, 0.99), max(lag_values)))
    for line, count in sorted(app.signin_lines.items()):
        row("  log: " + line[len(SIGNIN_PREFIX):][:80], count)
    return rows, missed


def print_table(rows):
    width = max(len(r[0]) for r in rows)
    vwidth = max(len(str(r[1])) for r in rows)
    print("\n%-*s  %-*s  %-14s  %s" % (width, "figure", vwidth, "value", "goal", ""))
    print("-" * (width + vwidth + 24))
    for name, value, goal, verdict in rows:
        print("%-*s  %-*s  %-14s  %s" % (width, name, vwidth, value, goal, verdict))
    sys.stdout.flush()


# --- the run ----------------------------------------------------------------

def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--app", default=os.environ.get("ORVEX_APP"), help="the application's executable")
    parser.add_argument("--minutes", type=float, default=10)
    parser.add_argument("--rate", type=int, default=1000, help="page commands per second")
    parser.add_argument("--max-inflight", type=int, default=256)
    parser.add_argument("--stall-period-ms", type=int, default=5)
    parser.add_argument("--window-every", type=float, default=1.0,
                        help="seconds between further windows (0: none)")
    parser.add_argument("--leave-out", default="", help="kinds of calls left out of the mix, comma separated "
                        "(window, tts, signin_state, events, update)")
    args = parser.parse_args()
    if not args.app or not os.access(args.app, os.X_OK):
        sys.exit("soak: no application to run (--app or ORVEX_APP)")
    out = os.environ.get("ORVEX_TEST_OUTPUT", ".")
    os.makedirs(out, exist_ok=True)

    control("POST", "/reset")
    with open(os.path.join(HERE, "soak_page.html"), "rb") as f:
        page = f.read().decode("utf-8")
    add_route(method="GET", host="app.orvex.ir", path="/app/legislation", body=page,
              headers={"Content-Type": "text/html; charset=utf-8"})
    json_headers = {"Content-Type": "application/json"}
    add_route(method="POST", path="/api/sso/ticket", body='{"ticket":"ticket-0123456789abcdef"}', headers=json_headers)
    add_route(method="POST", path="/api/sso/client-session", headers=json_headers,
              body='{"user":{"id":"user_soak"},"token":"session-access","refreshToken":"session-refresh-0123456789"}')
    add_route(method="POST", path="/api/auth/logout", body="{}", headers=json_headers)

    launched = time.time()
    end_time = launched + args.minutes * 60
    config = {"start_ms": int(launched * 1000), "end_ms": int(end_time * 1000), "rate": args.rate,
              "max_inflight": args.max_inflight, "window_every_ms": int(args.window_every * 1000), "round_every_ms": 60000, "leave_out": [k for k in args.leave_out.split(",") if k],
              "round_offset_ms": FIRST_ROUND_OFFSET_S * 1000 - 60000}
    add_route(method="GET", path="/soak/config", body=json.dumps(config), headers=json_headers)

    signin_dir = os.path.join(os.environ.get("ORVEX_E2E_SCRATCH", "/tmp"), "signin")
    os.makedirs(signin_dir, exist_ok=True)
    env = dict(os.environ, ORVEX_SIGNIN_DIR=signin_dir, ORVEX_STALL_PROBE=str(args.stall_period_ms))
    env.pop("ORVEX_SHARED_SIGNIN", None)
    app = App(args.app, env, os.path.join(out, "soak-app.log"))
    print("soak: application %d started, %.1f minutes at %d calls/s" % (app.process.pid, args.minutes, args.rate))
    sys.stdout.flush()

    samples, stop = [], threading.Event()

    def sampler():
        while not stop.wait(1.0 - (time.time() - launched) % 1.0):
            samples.append(sample_tree(app.process.pid, time.time()))

    sampling = threading.Thread(target=sampler, daemon=True)
    sampling.start()

    mailbox = Mailbox()
    mix_begin = None
    last_note = 0
    deadline = end_time + 90
    while mailbox.final is None and time.time() < deadline and app.process.poll() is None:
        mailbox.poll(1000)
        if mix_begin is None and mailbox.docs:
            mix_begin = time.time()
        if time.time() - last_note >= 60:
            last_note = time.time()
            made = sum(d.get("made", 0) for d in mailbox.docs.values())
            s = samples[-1] if samples else None
            print("soak: %4.0f s, %d calls, %d documents%s" % (
                time.time() - launched, made, len(mailbox.docs),
                ", tree PSS %.0f MiB" % (s["tree"]["pss"] / 1024) if s else ""))
            sys.stdout.flush()
    stop.set()
    crashed = app.process.poll()
    code = app.stop()
    if mix_begin is None:
        mix_begin = launched
    if mailbox.final is None:
        print("soak: the page did not post its final counters%s" % (
            " (the application ended with %s)" % crashed if crashed is not None else ""))

    with open(os.path.join(out, "soak-samples.json"), "w") as f:
        json.dump({"samples": samples, "docs": [mailbox.docs[d] for d in mailbox.doc_order],
                   "problems": mailbox.problems, "stalls": app.stalls, "launched": launched}, f)
    rows, missed = summarise(args, app, mailbox, samples, launched, mix_begin, end_time)
    if crashed is not None:
        rows.insert(0, ("APPLICATION ENDED EARLY", crashed, "runs on", "MISSED"))
        missed.append("application ended early")
    if mailbox.final is None:
        missed.append("final counters")
    print_table(rows)
    print("\nsoak: application log, samples and counters in %s (exit code %s)" % (out, code))
    if missed:
        print("soak: goals missed: " + "; ".join(missed))
        return 1
    print("soak: every goal met")
    return 0


if __name__ == "__main__":
    sys.exit(main())
