#!/usr/bin/env python3
"""The soak's judging, on made-up runs: a run that meets every goal, and for
each goal a run that misses it or leaves it without the figures to judge it.
Each must end with that figure named among the goals missed."""

import copy
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import census  # noqa: E402
import soak  # noqa: E402

LAUNCHED = 1_000_000.0
MINUTES = 5


def good_run():
    end = LAUNCHED + MINUTES * 60
    run = {"rate": 1000, "window_every": 1.0, "launched": LAUNCHED, "mix_begin": LAUNCHED + 4, "end_time": end}
    docs = []
    rounds = soak.rounds_due(run)
    for i in range(rounds + 1):
        mix_s = 55.0
        doc = {"doc": "d%d" % i, "started_ms": (LAUNCHED + 4 + 60 * i) * 1000, "made": 55_000, "answered": 55_000,
               "mix_issued": 55_000, "mix_ms": mix_s * 1000, "mix_ms_now": mix_s * 1000, "errors": {},
               "by_kind": {"window": {"made": 55_000, "answered": 55_000, "errors": 0}},
               "events_sent": 11_000, "events_got": 11_000, "progress_got": 7_000, "chunks_ok": 7_000,
               "windows_opened": 54, "windows_open_failed": 0, "rounds": [], "final": i == rounds}
        if i < rounds:
            forget_ms = (LAUNCHED + 30 + 60 * i) * 1000
            doc["rounds"].append({"k": i + 1, "settled": True, "mint": {"ok": True}, "share": {"ok": True},
                                  "state": {"ok": {"signed_in": True}}, "forget_sent_ms": forget_ms,
                                  "forget": {"ok": True}, "forget_answered_ms": forget_ms + 20})
            doc["started_ms"] = forget_ms - 27_000
        docs.append(doc)
    for i in range(1, len(docs)):
        docs[i]["started_ms"] = docs[i - 1]["rounds"][-1]["forget_answered_ms"] + 1_600
    samples = [{"t": LAUNCHED + s + 0.5, "app": {"pss": 60_000, "rss": 90_000, "threads": 40, "fds": 30},
                "tree": {"pss": 240_000, "rss": 400_000, "threads": 120, "fds": 150}, "processes": 5,
                "app_detail": {"threads": {"pool": 3}, "fds": {"socket": 10}}}
               for s in range(int(end - LAUNCHED))]
    stalls = [(LAUNCHED + 5 + s, {"span_us": 1_000_000, "runs": 900, "late_us": 500, "longest_us": 3_000})
              for s in range(int(end - LAUNCHED) - 5)]
    return {"run": run, "docs": docs, "final_seen": True, "problems": [], "stalls": stalls, "samples": samples,
            "signin_lines": {}}


def judge(r):
    return soak.summarise(r["run"], r["docs"], r["final_seen"], r["problems"], r["stalls"], r["samples"],
                          r["signin_lines"])


def in_tail(r, key, value, where="app"):
    for s in r["samples"]:
        if s["t"] >= r["run"]["end_time"] - soak.WINDOW_S:
            s[where][key] = value


def stall_every(r, every, longest, late):
    for i, (t, line) in enumerate(r["stalls"]):
        if i % every == 0:
            r["stalls"][i] = (t, dict(line, longest_us=longest, late_us=late))


def forget_overtaken(r):
    last = r["docs"][1]["rounds"][-1]
    del last["forget"], last["forget_answered_ms"]
    r["docs"][1]["made"] += 1


def ended_outside_a_round(r):
    r["docs"][1]["rounds"] = []


def no_pss(r):
    for s in r["samples"]:
        s["app"]["pss"] = None


def pss_zero_in_first_window(r):
    for s in r["samples"]:
        if s["t"] < LAUNCHED + 60 + soak.WINDOW_S:
            s["app"]["pss"] = 0


def short_run(r):
    r["run"]["end_time"] = LAUNCHED + 70
    r["stalls"] = r["stalls"][:65]


# (what is wrong, how, the figure the run must name as missed or not judged)
CASES = [
    ("the loop blocked 100 ms of every second", lambda r: stall_every(r, 1, 101_000, 100_000),
     "event-loop late share"),
    ("the loop blocked 100 ms of every second", lambda r: stall_every(r, 1, 101_000, 100_000),
     "event-loop stall, longest per second p99"),
    ("a 40 ms stall in one second of fifty", lambda r: stall_every(r, 50, 40_000, 39_000),
     "event-loop stall, longest per second p99"),
    ("no stall lines", lambda r: r.update(stalls=[]), "event-loop stall, longest per second p99 (ms) not judged"),
    ("stall lines unreadable", lambda r: r.update(stalls=[(t, None) for t, _ in r["stalls"]]),
     "event-loop late share of the run not judged"),
    ("stall lines for half the run", lambda r: r.update(stalls=r["stalls"][::2]),
     "event-loop late share of the run not judged"),
    ("app PSS +6%", lambda r: in_tail(r, "pss", 63_600), "app PSS after 1 min -> end"),
    ("tree PSS +6%", lambda r: in_tail(r, "pss", 254_400, "tree"), "tree PSS after 1 min -> end"),
    ("app PSS never read", no_pss, "app PSS after 1 min -> end not judged"),
    ("app PSS read 0 in the first minute's window", pss_zero_in_first_window, "app PSS after 1 min -> end not judged"),
    ("threads +3", lambda r: in_tail(r, "threads", 43), "app threads after 1 min -> end"),
    ("descriptors +3", lambda r: in_tail(r, "fds", 33), "app descriptors after 1 min -> end"),
    ("a run shorter than the first minute's window and the last 15 s", short_run,
     "tree PSS after 1 min -> end not judged"),
    ("mix at 85% of the rate", lambda r: [d.update(mix_issued=int(d["mix_issued"] * 0.85)) for d in r["docs"]],
     "mix rate"),
    ("the mix never ran", lambda r: [d.update(mix_ms=0, mix_ms_now=0) for d in r["docs"]], "mix rate (calls/s while running) not judged"),
    ("windows at 85% of one a second", lambda r: [d.update(windows_opened=int(d["mix_ms"] / 1000 * 0.85))
                                                  for d in r["docs"]], "further windows opened"),
    ("a window refused", lambda r: r["docs"][0].update(windows_open_failed=1), "further windows refused"),
    ("a minute's sign-in round missing", lambda r: r["docs"][2].update(rounds=[]) or r["docs"].pop(3),
     "sign-in rounds done"),
    ("a round's state read wrong", lambda r: r["docs"][0]["rounds"][0].update(state={"ok": {"signed_in": False}}),
     "sign-in rounds with a wrong answer"),
    ("a forget whose answer the reload overtook", forget_overtaken, "calls made / answered"),
    ("a document that ended outside a round", ended_outside_a_round, "calls made / answered not judged"),
    ("no final counters", lambda r: r.update(final_seen=False), "calls made / answered not judged"),
    ("one call never answered", lambda r: r["docs"][-1].update(made=r["docs"][-1]["made"] + 1), "calls made / answered"),
    ("an error", lambda r: r["docs"][0].update(errors={"x -> boom": 1}), "errors"),
    ("an event lost", lambda r: r["docs"][0].update(events_got=10_999), "soak events received / emitted"),
    ("no event emitted", lambda r: [d.update(events_sent=0, events_got=0) for d in r["docs"]],
     "soak events received / emitted not judged"),
    ("a progress event lost", lambda r: r["docs"][0].update(progress_got=6_999), "update-progress events"),
    ("a page problem", lambda r: r["problems"].append({"error": "x"}), "page problems reported"),
]


class Judging(unittest.TestCase):
    def test_a_run_that_meets_every_goal_misses_none(self):
        rows, missed = judge(good_run())
        self.assertEqual(missed, [])
        verdicts = {name: verdict for name, _, _, verdict in rows}
        for name in ("calls made / answered", "mix rate (calls/s while running)", "errors",
                     "further windows opened (due while the mix ran)", "sign-in rounds done (due)",
                     "tree PSS after 1 min -> end", "app PSS after 1 min -> end", "app threads after 1 min -> end",
                     "app descriptors after 1 min -> end", "event-loop stall, longest per second p99 (ms)",
                     "event-loop late share of the run"):
            self.assertEqual(verdicts.get(name), "met", name)

    def test_each_goal_can_fail(self):
        for what, spoil, figure in CASES:
            with self.subTest(what=what):
                r = copy.deepcopy(good_run())
                spoil(r)
                _, missed = judge(r)
                self.assertTrue(any(m.startswith(figure) for m in missed), "%s: missed %s" % (figure, missed))

    def test_what_is_within_the_goals_is_met(self):
        r = good_run()
        in_tail(r, "threads", 42)
        in_tail(r, "fds", 32)
        in_tail(r, "pss", 63_000)  # +5.0%
        stall_every(r, 200, 100_000, 99_000)  # one 100 ms stall in 200 s: p99 still small
        self.assertEqual(judge(r)[1], [])

    def test_rounds_due_one_half_way_through_each_minute_none_in_the_last_20_s(self):
        for minutes, due in ((0.5, 0), (0.9, 1), (1, 1), (1.5, 1), (10, 10)):
            run = {"launched": 0, "end_time": minutes * 60}
            self.assertEqual(soak.rounds_due(run), due, minutes)

    def test_stall_lines_are_read_or_refused(self):
        self.assertEqual(soak.parse_stall_line("span_us=1000100 runs=900 late_us=12 longest_us=3400"),
                         {"span_us": 1000100, "runs": 900, "late_us": 12, "longest_us": 3400})
        self.assertIsNone(soak.parse_stall_line("120,340,5000"))
        self.assertIsNone(soak.parse_stall_line("span_us=1 runs=x late_us=0 longest_us=0"))


class Census(unittest.TestCase):
    def test_growth_is_taken_from_the_first_snapshot_after_the_start_to_the_last(self):
        snapshots = [{"t": 55, "alive": {"GtkTextView": 1}}, {"t": 60, "alive": {"GtkTextView": 5, "GtkWindow": 2}},
                     {"t": 90, "alive": {"GtkTextView": 35, "GtkWindow": 1, "PangoContext": 60}}]
        first, last, changes = census.growth(snapshots, 60)
        self.assertEqual((first["t"], last["t"]), (60, 90))
        self.assertEqual(changes, {"GtkTextView": 30, "GtkWindow": -1, "PangoContext": 60})
        self.assertEqual(census.describe(snapshots, 60),
                         "60 s -> 90 s: 90 more live objects (PangoContext +60, GtkTextView +30)")

    def test_too_few_snapshots_or_an_unreadable_file_read_as_no_reading(self):
        for snapshots in ([], [{"t": 10, "alive": {}}, {"t": 70, "alive": {}}]):
            self.assertTrue(census.describe(snapshots, 60).startswith("no reading"))
        self.assertEqual(census.read_snapshots("/nonexistent/census"), [])

    def test_a_line_cut_by_the_end_of_the_process_is_passed_over(self):
        path = os.path.join(os.environ.get("TMPDIR", "/tmp"), "census-test-%d.jsonl" % os.getpid())
        with open(path, "w") as f:
            f.write('{"t": 60, "alive": {"A": 1}}\n{"t": 65, "alive": {"A": 3}}\n{"t": 70, "ali')
        try:
            self.assertEqual([s["t"] for s in census.read_snapshots(path)], [60, 65])
        finally:
            os.remove(path)


if __name__ == "__main__":
    unittest.main()
