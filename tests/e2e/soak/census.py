"""Reads the snapshots object_census.so appends (one JSON line each: the
seconds since the process started and its live GObjects by type) and tells
which types grew between the first snapshot at or after a start time and the
last one.

    python3 census.py FILE [--since SECONDS]   prints the growth
    python3 census.py --build DIR              builds object_census.so into
                                               DIR and prints its path
"""
import argparse
import json
import os
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))


def build_library(out_dir):
    """object_census.c built into out_dir; its path."""
    library = os.path.join(out_dir, "object_census.so")
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "gobject-2.0"], check=True,
                           capture_output=True, text=True).stdout.split()
    subprocess.run(["cc", "-shared", "-fPIC", "-O1", "-Wall", "-Wextra", "-o", library,
                    os.path.join(HERE, "object_census.c")] + flags + ["-ldl"], check=True)
    return library


def read_snapshots(path):
    snapshots = []
    try:
        with open(path) as lines:
            for line in lines:
                try:
                    snapshot = json.loads(line)
                except ValueError:
                    continue  # a line cut by the process's end
                if isinstance(snapshot, dict) and "t" in snapshot and "alive" in snapshot:
                    snapshots.append(snapshot)
    except OSError:
        pass
    return snapshots


def growth(snapshots, since_s=60.0):
    """(first, last, {type: change}) with every type whose count changed, or
    None when there is no snapshot at or after since_s followed by another."""
    later = [s for s in snapshots if s["t"] >= since_s]
    if len(later) < 2:
        return None
    first, last = later[0], later[-1]
    names = set(first["alive"]) | set(last["alive"])
    changes = {n: last["alive"].get(n, 0) - first["alive"].get(n, 0) for n in names}
    return first, last, {n: c for n, c in changes.items() if c}


def describe(snapshots, since_s=60.0, shown=16):
    """One line: the types that grew most, or why there is no reading."""
    found = growth(snapshots, since_s)
    if found is None:
        return "no reading (fewer than two snapshots after %.0f s)" % since_s
    first, last, changes = found
    grown = sorted(((c, n) for n, c in changes.items() if c > 0), reverse=True)
    total = sum(c for c, _ in grown)
    head = "%.0f s -> %.0f s: %d more live objects" % (first["t"], last["t"], total)
    if not grown:
        return head
    listed = ", ".join("%s %+d" % (n, c) for c, n in grown[:shown])
    more = "" if len(grown) <= shown else ", %d more types" % (len(grown) - shown)
    return "%s (%s%s)" % (head, listed, more)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("file", nargs="?")
    parser.add_argument("--since", type=float, default=60.0)
    parser.add_argument("--build", metavar="DIR")
    args = parser.parse_args()
    if args.build:
        print(build_library(args.build))
    elif args.file:
        print(describe(read_snapshots(args.file), args.since))
    else:
        parser.error("a census file or --build DIR")


if __name__ == "__main__":
    main()
