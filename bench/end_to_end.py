#!/usr/bin/env python3
"""End-to-end benchmark: the classic scalable models at several sizes,
checked through the real server ("setOptions", "newXMLSystem2", then
"modelCheck"), one fresh server process per check.

For each check the table gives the verdict the server answered (and whether
it is the generator's), the states explored and stored (from the in-process
search driver under the same options: the protocol reports no statistics),
the wall time of the "modelCheck" request alone, the states explored per
second, and the server's peak resident memory. The table is printed and
written to a file (Markdown).

With --in-process the checks run in bench/search_driver instead of the
server: the time is the search's alone and the memory the driver's.

usage: end_to_end.py BUILD_DIR [--output FILE] [--only MODEL[:N,N...]]...
                     [--orders 0,1] [--timeout SECONDS] [--in-process]
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
GENERATOR = os.path.join(HERE, "models", "generate.py")

# (model, sizes breadth-first, sizes depth-first); the property is the
# generator's first, which holds: mutual exclusion or its model's analogue.
PLAN = [
    ("fischer", [6, 8, 10], [6, 8]),
    ("csma_cd", [8, 10, 12], [8, 10]),
    ("csma_cd_binary", [8, 10, 12], [8, 10]),
    ("train_gate", [6, 8], [6, 8]),
    ("fddi", [8, 12], [8, 12]),
    ("critical_region", [6, 8, 10], [6, 8, 10]),
]

ORDER_NAMES = {0: "breadth-first", 1: "depth-first"}


class ServerError(Exception):
    pass


class Server:
    """One zalmir-server child process, spoken to line by line."""

    def __init__(self, path):
        self.process = subprocess.Popen(
            [path], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            universal_newlines=True, bufsize=1)
        self.expect_line("ok")
        self.expect_line(".")

    def send(self, text):
        self.process.stdin.write(text)
        self.process.stdin.flush()

    def line(self):
        text = self.process.stdout.readline()
        if text == "":
            raise ServerError("the server ended: " + self.process.stderr.read().strip())
        return text.rstrip("\n")

    def expect_line(self, wanted):
        got = self.line()
        if got != wanted:
            raise ServerError("expected %r, got %r" % (wanted, got))

    def reply_head(self):
        """"ok", or the message of an error frame raised as ServerError."""
        first = self.line()
        if first == "error":
            message = self.line()
            self.line()
            raise ServerError(message)
        if first != "ok":
            raise ServerError("unexpected reply %r" % first)

    def sync(self):
        """Skips what is left of the last reply: asks for the version and
        reads up to its answer, the only line ending in "server..."."""
        self.send("version\n")
        while not self.line().endswith("server..."):
            pass

    def set_options(self, options):
        self.send("setOptions\n" + "".join("%s %s\n" % item for item in options) + ".\n")
        self.reply_head()
        self.expect_line(".")

    def load(self, document):
        self.send("newXMLSystem2\n" + document.rstrip("\n") + "\n.\n")
        self.reply_head()
        # Diagnostics, then "." and "1" when the model loaded, "0" when not;
        # the description of a loaded system is skipped by sync.
        seen = []
        while True:
            text = self.line()
            seen.append(text)
            if text == ".":
                status = self.line()
                if status in ("0", "1"):
                    break
                seen.append(status)
        if status != "1":
            raise ServerError("the model did not load: " + " / ".join(seen[:6]))
        self.sync()

    def model_check(self, formula):
        self.send("modelCheck\n" + formula + "\n.\n")
        self.reply_head()
        letter = self.line()
        self.sync()
        return letter

    def peak_memory(self):
        """The server's peak resident memory so far in KiB (VmHWM: the
        process's own, unlike the rusage of a child, which also counts the
        copy of this script it was forked from)."""
        return read_peak_memory(self.process.pid)

    def close(self):
        """Ends the server."""
        try:
            self.send("quit\n")
            self.process.stdin.close()
        except (BrokenPipeError, OSError):
            pass
        self.process.wait()


def read_peak_memory(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


# Plan names of the generator's variants.
VARIANTS = {"csma_cd_binary": ("csma_cd", "binary")}


def generate(model, size, queries=False):
    model, variant = VARIANTS.get(model, (model, None))
    args = [sys.executable, GENERATOR, model, str(size)] + (["--variant", variant] if variant else []) \
        + (["--queries"] if queries else [])
    return subprocess.run(args, check=True, stdout=subprocess.PIPE, universal_newlines=True).stdout


def first_property(model, size):
    """(property, expected verdict) of the generator's first property."""
    lines = [line for line in generate(model, size, queries=True).splitlines() if not line.startswith("#")]
    return lines[0].split("\t")


def driver_counts(build, path, formula, order, timeout):
    """(explored, stored) from the in-process driver, or None."""
    driver = os.path.join(build, "bench", "search_driver")
    if not os.access(driver, os.X_OK):
        return None
    try:
        out = subprocess.run([driver, path, formula, str(order)], stdout=subprocess.PIPE,
                             universal_newlines=True, timeout=timeout).stdout.split()
    except subprocess.TimeoutExpired:
        return None
    return (int(out[1]), int(out[2])) if len(out) >= 3 else None


def run_in_process(build, model, size, order, timeout):
    """The same check in bench/search_driver, without the server."""
    formula, expected = first_property(model, size)
    row = {"model": "%s %d" % (model, size), "order": ORDER_NAMES.get(order, str(order))}
    with tempfile.NamedTemporaryFile("w", suffix=".xml", delete=False) as f:
        f.write(generate(model, size))
        path = f.name
    try:
        out = subprocess.run([os.path.join(build, "bench", "search_driver"), path, formula, str(order)],
                             stdout=subprocess.PIPE, universal_newlines=True, timeout=timeout).stdout.split()
        if len(out) < 6:
            row["verdict"] = "error: the driver failed"
            return row
        verdict = out[0].replace("-", " ")
        row["verdict"] = verdict + ("" if verdict == expected else " (expected %s)" % expected)
        row["counts"] = (int(out[1]), int(out[2]))
        row["seconds"] = float(out[3])
        row["rss"] = int(out[5])
    finally:
        os.unlink(path)
    return row


def run_one(build, model, size, order, timeout):
    document = generate(model, size)
    formula, expected = first_property(model, size)
    row = {"model": "%s %d" % (model, size), "order": ORDER_NAMES.get(order, str(order))}
    with tempfile.NamedTemporaryFile("w", suffix=".xml", delete=False) as f:
        f.write(document)
        path = f.name
    try:
        server = Server(os.path.join(build, "server", "zalmir-server"))
        try:
            server.set_options([("order", order)])
            server.load(document)
            start = time.monotonic()
            letter = server.model_check(formula)
            row["seconds"] = time.monotonic() - start
            row["rss"] = server.peak_memory()
        finally:
            server.close()
        verdict = {"T": "satisfied", "F": "not satisfied"}.get(letter, "result " + letter)
        row["verdict"] = verdict + ("" if verdict == expected else " (expected %s)" % expected)
        row["counts"] = driver_counts(build, path, formula, order, timeout)
    except ServerError as e:
        row["verdict"] = "error: %s" % e
    finally:
        os.unlink(path)
    return row


def table(rows):
    head = ["model", "order", "verdict", "explored", "stored", "time (s)", "states/s", "peak RSS (MB)"]
    lines = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    for row in rows:
        counts = row.get("counts")
        seconds = row.get("seconds")
        explored = "%d" % counts[0] if counts else "-"
        stored = "%d" % counts[1] if counts else "-"
        rate = "%.0f" % (counts[0] / seconds) if counts and seconds else "-"
        lines.append("| " + " | ".join([
            row["model"], row["order"], row["verdict"], explored, stored,
            "%.3f" % seconds if seconds is not None else "-", rate,
            "%.1f" % (row["rss"] / 1024.0) if "rss" in row else "-"]) + " |")
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build")
    parser.add_argument("--output", default=None)
    parser.add_argument("--only", action="append", default=[])
    parser.add_argument("--orders", default="0,1")
    parser.add_argument("--timeout", type=float, default=600)
    parser.add_argument("--in-process", action="store_true")
    args = parser.parse_args()

    plan = PLAN
    if args.only:
        chosen = []
        for item in args.only:
            name, _, sizes = item.partition(":")
            sizes = [int(s) for s in sizes.split(",")] if sizes else None
            for model, bfs, dfs in PLAN:
                if model == name:
                    chosen.append((model, sizes or bfs, sizes or dfs))
        plan = chosen
    orders = [int(o) for o in args.orders.split(",")]

    rows = []
    for order in orders:
        for model, bfs, dfs in plan:
            for size in (bfs if order == 0 else dfs):
                run = run_in_process if args.in_process else run_one
                row = run(args.build, model, size, order, args.timeout)
                print("  %s, %s: %s" % (row["model"], row["order"], row["verdict"]), file=sys.stderr)
                rows.append(row)
    text = table(rows)
    sys.stdout.write(text)
    output = args.output or os.path.join(args.build, "end_to_end.md")
    with open(output, "w") as f:
        f.write(text)
    print("written to %s" % output, file=sys.stderr)
    return 0 if all(not r["verdict"].startswith("error") and "expected" not in r["verdict"] for r in rows) else 1


if __name__ == "__main__":
    sys.exit(main())
