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

import census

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
    """The figure, or None when the file does not hold it (never 0 for unread)."""
    for line in status.splitlines():
        if line.startswith(key + ":"):
            return int(line.split()[1])
    return None


def process_figures(pid):
    status = read_text("/proc/%d/status" % pid)
    if status is None:
        return None
    rollup = read_text("/proc/%d/smaps_rollup" % pid) or ""
    try:
        fds = len(os.listdir("/proc/%d/fd" % pid))
    except OSError:
        fds = None
    return {"pid": pid, "name": (read_text("/proc/%d/comm" % pid) or "?").strip(),
            "rss": status_kib(status, "VmRSS"), "pss": status_kib(rollup, "Pss"),
            "pss_anon": status_kib(rollup, "Pss_Anon"), "pss_file": status_kib(rollup, "Pss_File"),
            "pss_shmem": status_kib(rollup, "Pss_Shmem"),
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
    # A sum with a process whose figure could not be read is no reading.
    total = {key: None if any(p[key] is None for p in processes) else sum(p[key] for p in processes)
             for key in ("rss", "pss", "threads", "fds")}
    names = {}
    for p in processes:
        names[p["name"]] = names.get(p["name"], 0) + 1
    load = (read_text("/proc/loadavg") or "").split()
    # The event loop's thread: nanoseconds on a CPU and waiting for one.
    sched = (read_text("/proc/%d/task/%d/schedstat" % (app_pid, app_pid)) or "").split()
    return {"t": t, "app": app, "tree": total, "processes": len(processes), "names": names,
            "pss_by_pid": {str(p["pid"]): [p["name"], p["pss"]] for p in processes},
            "app_detail": app_detail(app_pid), "load": float(load[0]) if load else None,
            "loop_sched": [int(sched[0]), int(sched[1])] if len(sched) >= 2 else None}


# --- the application --------------------------------------------------------

class App:
    def __init__(self, program, env, log_path):
        self.stalls = []  # (time, the probe's line as a dict, or None when unreadable)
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
                self.stalls.append((time.time(), parse_stall_line(line[len(STALL_PREFIX):])))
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


MIN_WINDOW_SAMPLES = 5  # of the 15 a comparison window should hold


def window_median(samples, begin, end, pick):
    """The median of a window, or None when it holds too few readings (a
    reading of 0 or None is no reading: a PSS that could not be read)."""
    values = [v for v in (pick(s) for s in samples if begin <= s["t"] < end) if v]
    return statistics.median(values) if len(values) >= MIN_WINDOW_SAMPLES else None


def add_counts(into, more):
    for key, value in more.items():
        into[key] = into.get(key, 0) + value


def parse_stall_line(text):
    """'span_us=… runs=… late_us=… longest_us=…' -> dict, or None."""
    try:
        fields = dict(field.split("=", 1) for field in text.split())
        return {key: int(fields[key]) for key in ("span_us", "runs", "late_us", "longest_us")}
    except (KeyError, ValueError):
        return None


def rounds_due(run):
    """The sign-in rounds the page must have run: one half-way through every
    minute, none in the last 20 s."""
    length, k = run["end_time"] - run["launched"], 0
    while FIRST_ROUND_OFFSET_S + 60 * k < length - 20:
        k += 1
    return k


class Table:
    """Rows of figures; a goal's verdict is met, MISSED or NOT JUDGED, and
    one that is not met names the figure in `missed`."""

    def __init__(self):
        self.rows, self.missed = [], []

    def info(self, name, value):
        self.rows.append((name, value, "", ""))

    def goal(self, name, value, goal, ok, why_not_judged=""):
        """ok: True, False, or None when the figure could not be judged."""
        if ok is None:
            self.rows.append((name, "n/a" if value in (None, "") else value, goal, "NOT JUDGED"))
            self.missed.append("%s not judged%s" % (name, ": " + why_not_judged if why_not_judged else ""))
        else:
            self.rows.append((name, value, goal, "met" if ok else "MISSED"))
            if not ok:
                self.missed.append(name)


def tally_calls(docs, final_seen):
    """Calls made and answered over every document. A document that went
    (reloaded) has its calls counted up to its last snapshot; the page posts
    one before the forget, the only call it makes after its mix stopped, so a
    document whose last snapshot came before a forget was sent may have made
    calls nobody counted."""
    made = sum(d.get("made", 0) for d in docs)
    answered = sum(d.get("answered", 0) for d in docs)
    uncounted = []
    for d in docs[:-1]:
        last_round = (d.get("rounds") or [None])[-1]
        if d.get("made", 0) and not (last_round and "forget_sent_ms" in last_round):
            uncounted.append(d.get("doc", "?"))
    if docs and not final_seen:
        uncounted.append(docs[-1].get("doc", "?") + " (no final counters)")
    return made, answered, uncounted


def stall_figures(stalls, begin, end):
    """Per-second stall figures from the probe's lines between begin and end:
    (seconds covered, p99 and max of each line's longest stall, late share)."""
    lines = [line for (t, line) in stalls if begin <= t <= end and line]
    covered = sum(line["span_us"] for line in lines) / 1e6
    if not lines:
        return {"covered_s": 0.0, "lines": 0}
    longest = [line["longest_us"] for line in lines]
    return {"covered_s": covered, "lines": len(lines), "p50_longest_ms": percentile(longest, 0.5) / 1000,
            "p99_longest_ms": percentile(longest, 0.99) / 1000, "max_longest_ms": max(longest) / 1000,
            "late_share": sum(line["late_us"] for line in lines) / 1e6 / covered if covered else None,
            "worst_at_s": next(t for (t, line) in stalls if begin <= t <= end and line
                               and line["longest_us"] == max(longest))}


STALL_P99_MS = 16.0  # one frame at 60 Hz
LATE_SHARE = 0.01
MEMORY_GROWTH_PCT = 5.0
HANDLES_GROWTH = 2
RATE_SHARE = 0.9
WINDOW_SHARE = 0.9


def summarise(run, docs, final_seen, problems, stalls, samples, signin_lines):
    """The table of a run and the goals it missed. run: rate, window_every,
    launched, mix_begin, end_time (seconds since the epoch). docs: each
    document's newest counters, in order. stalls: (time, parsed probe line)."""
    t = Table()
    made, answered, uncounted = tally_calls(docs, final_seen)
    errors, kinds, lag = {}, {}, {}
    for d in docs:
        add_counts(errors, d.get("errors", {}))
        for kind, k in d.get("by_kind", {}).items():
            add_counts(kinds.setdefault(kind, {}), k)
        add_counts(lag, {int(b): n for b, n in d.get("lag_hist", {}).items()})
    mix_s = sum(max(d.get("mix_ms", 0), d.get("mix_ms_now", 0)) for d in docs) / 1000
    issued = sum(d.get("mix_issued", 0) for d in docs)
    rounds = [r for d in docs for r in d.get("rounds", [])]
    overtaken = [r for r in rounds if "forget_sent_ms" in r and "forget" not in r]

    t.info("run (minutes)", "%.1f" % ((run["end_time"] - run["launched"]) / 60))
    t.info("documents of the main window", len(docs))
    lost = made - answered
    calls = "%d / %d" % (made, answered) + (", %d lost" % lost if lost else "")
    if overtaken:
        calls += " (%d of them forgets the reload overtook)" % len(overtaken)
    if not docs or made == 0:
        t.goal("calls made / answered", calls, "all answered", None, "no calls counted")
    elif uncounted:
        t.goal("calls made / answered", calls, "all answered", None,
               "calls after the last counters of %s were not counted" % ", ".join(uncounted))
    else:
        t.goal("calls made / answered", calls, "all answered", lost == 0)
    asked = run["rate"]
    if mix_s > 0:
        rate = issued / mix_s
        t.goal("mix rate (calls/s while running)", "%.0f" % rate, ">= %d" % (RATE_SHARE * asked),
               rate >= RATE_SHARE * asked)
    else:
        t.goal("mix rate (calls/s while running)", None, ">= %d" % (RATE_SHARE * asked), None, "the mix never ran")
    for kind in sorted(kinds):
        k = kinds[kind]
        t.info("  %s made / answered / errors" % kind, "%d / %d / %d" % (k["made"], k["answered"], k["errors"]))
    t.goal("errors", sum(errors.values()), "0", not errors)
    for text, count in sorted(errors.items(), key=lambda item: -item[1]):
        t.info("  " + text[:90], count)
    got, sent = sum(d.get("events_got", 0) for d in docs), sum(d.get("events_sent", 0) for d in docs)
    t.goal("soak events received / emitted", "%d / %d" % (got, sent), "equal", got == sent if sent else None,
           "no event was emitted")
    progress, chunks = sum(d.get("progress_got", 0) for d in docs), sum(d.get("chunks_ok", 0) for d in docs)
    t.goal("update-progress events / chunks answered", "%d / %d" % (progress, chunks), "equal",
           progress == chunks if chunks else None, "no chunk was answered")

    opened = sum(d.get("windows_opened", 0) for d in docs)
    refused = sum(d.get("windows_open_failed", 0) for d in docs)
    if run["window_every"]:
        due = mix_s / run["window_every"]
        t.goal("further windows opened (due while the mix ran)", "%d (%.0f)" % (opened, due),
               ">= %d" % (WINDOW_SHARE * due), opened >= WINDOW_SHARE * due if due >= 1 else None,
               "no window was due")
        t.goal("further windows refused", refused, "0", refused == 0)
        t.info("further windows open at the end (max at once)",
               "%d (%d)" % (docs[-1].get("windows_lingering", 0) if docs else 0,
                            max([d.get("windows_max_open", 0) for d in docs] or [0])))
    else:
        t.info("further windows opened", "%d (none asked)" % opened)

    due_rounds = rounds_due(run)
    done = [r for r in rounds if "forget" in r or "forget_sent_ms" in r]
    t.goal("sign-in rounds done (due)", "%d (%d)" % (len(done), due_rounds), "all due",
           len(done) >= due_rounds if due_rounds else None, "no round was due in a run this short")
    bad_rounds = [r for r in rounds if r.get("mint") != {"ok": True} or r.get("share") != {"ok": True}
                  or r.get("state") != {"ok": {"signed_in": True}}
                  or ("forget" in r and r["forget"] != {"ok": True}) or r.get("no_reload")
                  or not r.get("settled", True)]
    t.goal("sign-in rounds with a wrong answer or no reload", len(bad_rounds), "0", not bad_rounds)
    reloads = []
    for i, d in enumerate(docs[:-1]):
        last_round = (d.get("rounds") or [None])[-1]
        if last_round and "forget_sent_ms" in last_round:
            since = last_round.get("forget_answered_ms", last_round["forget_sent_ms"])
            reloads.append((docs[i + 1].get("started_ms", 0) - since) / 1000)
    if done:
        t.goal("reload after forget, max (s)", "%.2f" % max(reloads) if reloads else None, "<= 1.5 + load",
               max(reloads) <= 2.5 if reloads else None, "no document followed a forget")
    t.goal("page problems reported", len(problems), "0", not problems)

    base = (run["launched"] + 60, run["launched"] + 60 + WINDOW_S)
    tail = (run["end_time"] - WINDOW_S, run["end_time"])
    short = tail[0] < base[1]

    def compare(label, pick, goal_text, judge):
        before = None if short else window_median(samples, *base, pick)
        after = None if short else window_median(samples, *tail, pick)
        if before is None or after is None:
            why = ("the run is shorter than the first minute's window and the last 15 s" if short else
                   "fewer than %d readings in the %s window" % (MIN_WINDOW_SAMPLES,
                                                                "first minute's" if before is None else "last"))
            if judge:
                t.goal(label, None, goal_text, None, why)
            else:
                t.info(label, "n/a")
            return None
        value, ok = judge(before, after) if judge else (None, None)
        if judge:
            t.goal(label, value, goal_text, ok)
        return before, after

    def memory(before, after):
        pct = 100.0 * (after - before) / before
        return "%.1f -> %.1f MiB (%+.1f%%)" % (before / 1024, after / 1024, pct), pct <= MEMORY_GROWTH_PCT

    app = lambda key: (lambda s: s["app"][key] if s.get("app") else None)
    compare("tree PSS after 1 min -> end", lambda s: s["tree"]["pss"], "<= +5%", memory)
    compare("app PSS after 1 min -> end", app("pss"), "<= +5%", memory)
    # PSS of file pages (libraries) is shared with every process that maps them,
    # other programs on the machine too: it moves when they start and end.
    parts = []
    for key in ("pss_anon", "pss_file", "pss_shmem"):
        seen = compare("app " + key, app(key), "", None) if samples and samples[0].get("app") and \
            key in samples[0]["app"] else None
        if seen:
            parts.append("%s %.1f -> %.1f" % (key[4:], seen[0] / 1024, seen[1] / 1024))
    if parts:
        t.info("app PSS by kind after 1 min -> end (MiB)", ", ".join(parts))
    seen = compare("tree RSS after 1 min -> end", lambda s: s["tree"]["rss"], "", None)
    if seen:
        t.info("tree RSS after 1 min -> end", "%.1f -> %.1f MiB" % (seen[0] / 1024, seen[1] / 1024))
    for label, pick in (("app threads", app("threads")), ("app descriptors", app("fds"))):
        peak = max([v for v in (pick(s) for s in samples) if v] or [0])
        compare(label + " after 1 min -> end", pick, "<= +%d" % HANDLES_GROWTH,
                lambda before, after, peak=peak: ("%g -> %g (max %d)" % (before, after, peak),
                                                  after <= before + HANDLES_GROWTH))
    # Where the tree's memory is: WebKit's network process, and the web
    # process of the main window (of the web processes, the one seen longest).
    seen_pids = {}
    for s in samples:
        for pid, (name, _) in s.get("pss_by_pid", {}).items():
            seen_pids.setdefault(name, {}).setdefault(pid, 0)
            seen_pids[name][pid] += 1
    for name, label in (("WebKitWebProces", "main web process PSS"), ("WebKitNetworkPr", "network process PSS")):
        if name not in seen_pids:
            continue
        pid = max(seen_pids[name], key=seen_pids[name].get)
        seen = compare(label + " after 1 min -> end", lambda s, pid=pid: (s.get("pss_by_pid", {}).get(pid) or
                                                                           [None, None])[1], "", None)
        if seen:
            t.info(label + " after 1 min -> end", "%.1f -> %.1f MiB (%+.1f%%)" % (
                seen[0] / 1024, seen[1] / 1024, 100.0 * (seen[1] - seen[0]) / seen[0]))
    for label, pick in (("tree descriptors", lambda s: s["tree"]["fds"]),
                        ("tree threads", lambda s: s["tree"]["threads"]),
                        ("tree processes", lambda s: s["processes"])):
        seen = compare(label + " after 1 min -> end", pick, "", None)
        if seen:
            t.info(label + " after 1 min -> end", "%g -> %g" % seen)
    for what in ("threads", "fds"):
        before = next((s["app_detail"][what] for s in samples if s["t"] >= base[0] and "app_detail" in s), {})
        after = next((s["app_detail"][what] for s in reversed(samples) if s["t"] < tail[1] and "app_detail" in s),
                     {})
        changed = {k: after.get(k, 0) - before.get(k, 0) for k in set(before) | set(after)
                   if after.get(k, 0) != before.get(k, 0)}
        if changed:
            t.info("  app %s changed after 1 min -> end" % what,
                   ", ".join("%s %+d" % (k, v) for k, v in sorted(changed.items(), key=lambda kv: -abs(kv[1])))[:80])

    begin = run["mix_begin"] if run["mix_begin"] is not None else run["launched"]
    stall = stall_figures(stalls, begin, run["end_time"])
    length = run["end_time"] - begin
    goal_p99 = "<= %g" % STALL_P99_MS
    if stall["lines"] == 0 or stall["covered_s"] < 0.9 * length:
        why = "the probe's lines cover %.0f of the %.0f s" % (stall["covered_s"], length)
        t.goal("event-loop stall, longest per second p99 (ms)", None, goal_p99, None, why)
        t.goal("event-loop late share of the run", None, "<= 1%", None, why)
    else:
        t.goal("event-loop stall, longest per second p99 (ms)", "%.1f (p50 %.1f, over %d s)" % (
            stall["p99_longest_ms"], stall["p50_longest_ms"], stall["lines"]), goal_p99,
            stall["p99_longest_ms"] <= STALL_P99_MS)
        t.goal("event-loop late share of the run", "%.2f%%" % (100 * stall["late_share"]), "<= 1%",
               stall["late_share"] <= LATE_SHARE)
        t.info("event-loop longest stall (ms, at s)", "%.1f (at %.0f s)" % (
            stall["max_longest_ms"], stall["worst_at_s"] - run["launched"]))
    sched = [s for s in samples if s.get("loop_sched") and begin <= s["t"] <= run["end_time"]]
    if len(sched) >= 2 and sched[-1]["t"] > sched[0]["t"]:
        span_ns = (sched[-1]["t"] - sched[0]["t"]) * 1e9
        on_cpu, waiting = (sched[-1]["loop_sched"][i] - sched[0]["loop_sched"][i] for i in (0, 1))
        t.info("event-loop thread on a CPU / runnable, waiting for a CPU", "%.1f%% / %.1f%%" % (
            100 * on_cpu / span_ns, 100 * waiting / span_ns))
    loads = [s["load"] for s in samples if s.get("load") is not None]
    if loads:
        t.info("machine load average (1 min): min / median / max", "%.1f / %.1f / %.1f (%d CPUs)" % (
            min(loads), statistics.median(loads), max(loads), os.cpu_count() or 0))
    lag_values = [b for b, n in lag.items() for _ in range(n)]
    if lag_values:
        t.info("page timer lateness p99 / max (ms)", "%d / %d" % (percentile(lag_values, 0.99), max(lag_values)))
    for line, count in sorted(signin_lines.items()):
        t.info("  log: " + line[len(SIGNIN_PREFIX):][:80], count)
    return t.rows, t.missed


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
    parser.add_argument("--stall-period-ms", type=int, default=1)
    parser.add_argument("--window-every", type=float, default=1.0,
                        help="seconds between further windows (0: none)")
    parser.add_argument("--leave-out", default="", help="kinds of calls left out of the mix, comma separated "
                        "(window, tts, signin_state, events, update)")
    parser.add_argument("--census", action="store_true",
                        help="count the application's live GObjects by type (object_census.c) and report "
                        "the types that grew after the first minute")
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
    census_file = None
    if args.census:
        census_file = os.path.join(out, "soak-census.jsonl")
        if os.path.exists(census_file):
            os.remove(census_file)
        env.update(LD_PRELOAD=census.build_library(out), ORVEX_CENSUS_FILE=census_file)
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
                ", tree PSS %.0f MiB" % (s["tree"]["pss"] / 1024) if s and s["tree"]["pss"] else ""))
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
    run = {"rate": args.rate, "window_every": args.window_every, "launched": launched, "mix_begin": mix_begin,
           "end_time": end_time}
    rows, missed = summarise(run, [mailbox.docs[d] for d in mailbox.doc_order], mailbox.final is not None,
                             mailbox.problems, app.stalls, samples, app.signin_lines)
    if census_file:
        # The census counts from the application's start, about when it was launched.
        rows.append(("app live GObjects after 1 min -> end",
                     census.describe(census.read_snapshots(census_file), 60.0, shown=6), "", ""))
    if crashed is not None:
        rows.insert(0, ("APPLICATION ENDED EARLY", crashed, "runs on", "MISSED"))
        missed.append("application ended early")
    print_table(rows)
    print("\nsoak: application log, samples and counters in %s (exit code %s)" % (out, code))
    if missed:
        print("soak: goals missed: " + "; ".join(missed))
        return 1
    print("soak: every goal met")
    return 0


if __name__ == "__main__":
    sys.exit(main())
