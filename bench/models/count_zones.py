#!/usr/bin/env python3
"""Counts the zone graph of a benchmark model independently of the engine.

    count_zones.py <model> <N> [--variant V]

prints the reachable discrete states (locations and variables) and the
maximal reachable zones of the model generate.py writes, explored here from
a description of its own: zones as difference bound matrices, the classical
maximal-constant extrapolation with constants per location (a clock's
largest constant before it is next reset; a clock reset before it is read
again is free), breadth-first, keeping only zones no other zone of the same
discrete state includes. A search that stores every maximal zone once must
store as many. Slow and simple on purpose: small N only.
"""
import argparse
from collections import deque

INF = 1 << 40


def bound(c, strict):
    """(c, <) and (c, <=) as one ordered integer."""
    return 2 * c + (0 if strict else 1)


LE0 = bound(0, False)


def plus(a, b):
    if a >= INF or b >= INF:
        return INF
    return ((a >> 1) + (b >> 1)) * 2 + (a & b & 1)


def edge(src, dst, clock_guard=(), resets=(), sync=None, guard=None, update=None):
    """sync: a function of the variables giving ((channel, index...), "!" or "?")."""
    return {"src": src, "dst": dst, "clock_guard": list(clock_guard), "resets": list(resets), "sync": sync,
            "guard": guard or (lambda v: True), "update": update or (lambda v: None)}


def channel(name, direction, index=None):
    return lambda v: ((name,) + (() if index is None else (index(v) if callable(index) else index,)), direction)


class Network:
    def __init__(self, clocks, variables, processes, broadcast=(), urgent=()):
        """processes: dicts of "locations" (name: invariant list of (clock, op, constant)),
        "committed" (a set of names), "init" and "edges"."""
        self.clocks = clocks
        self.size = len(clocks) + 1
        self.variables = variables
        self.processes = processes
        self.broadcast = set(broadcast)
        self.urgent = set(urgent)
        self.constants = [self.location_constants(p) for p in processes]

    def index(self, clock):
        return self.clocks.index(clock) + 1

    def location_constants(self, process):
        """Per location, each clock's largest constant before its next reset; -1: free."""
        table = {l: [-1] * self.size for l in process["locations"]}
        for l, invariant in process["locations"].items():
            for x, _, c in invariant:
                table[l][self.index(x)] = max(table[l][self.index(x)], c)
        for e in process["edges"]:
            for x, _, c in e["clock_guard"]:
                table[e["src"]][self.index(x)] = max(table[e["src"]][self.index(x)], c)
        changed = True
        while changed:
            changed = False
            for e in process["edges"]:
                for x in range(1, self.size):
                    if self.clocks[x - 1] not in e["resets"] and table[e["dst"]][x] > table[e["src"]][x]:
                        table[e["src"]][x] = table[e["dst"]][x]
                        changed = True
        return table

    def moves(self, locations, v):
        """Each move as its list of (process, edge)."""
        enabled = [[e for e in p["edges"] if e["src"] == locations[i] and e["guard"](v)]
                   for i, p in enumerate(self.processes)]
        committed = [i for i, p in enumerate(self.processes) if locations[i] in p.get("committed", ())]
        moves = []
        for i, edges in enumerate(enabled):
            for e in edges:
                if e["sync"] is None:
                    moves.append([(i, e)])
                    continue
                name, direction = e["sync"](v)
                if direction != "!":
                    continue
                receivers = [[(j, f) for f in enabled[j] if f["sync"] and f["sync"](v) == (name, "?")]
                             for j in range(len(locations)) if j != i]
                if name[0] in self.broadcast:
                    moves.append([(i, e)] + [r for options in receivers for r in options[:1]])
                else:
                    moves += [[(i, e), r] for options in receivers for r in options]
        if committed:
            moves = [m for m in moves if any(i in committed for i, _ in m)]
        return moves

    def invariant(self, locations):
        return [c for i, l in enumerate(locations) for c in self.processes[i]["locations"][l]]

    def no_delay(self, locations, v):
        if any(l in p.get("committed", ()) for l, p in zip(locations, self.processes)):
            return True
        return any(e["sync"] and e["sync"](v)[0][0] in self.urgent for m in self.moves(locations, v) for _, e in m)

    # zones
    def close(self, d):
        n = self.size
        for k in range(n):
            dk = d[k]
            for i in range(n):
                dik = d[i][k]
                if dik >= INF:
                    continue
                di = d[i]
                for j in range(n):
                    w = plus(dik, dk[j])
                    if w < di[j]:
                        di[j] = w
        return all(d[i][i] >= LE0 for i in range(n))

    def constrain(self, d, constraints):
        for x, op, c in constraints:
            x = self.index(x)
            if op in ("<", "<=", "=="):
                d[x][0] = min(d[x][0], bound(c, op == "<"))
            if op in (">", ">=", "=="):
                d[0][x] = min(d[0][x], bound(-c, op == ">"))
        return self.close(d)

    def reset(self, d, x):
        for j in range(self.size):
            d[x][j] = d[0][j]
            d[j][x] = d[j][0]
        d[x][x] = LE0

    def delay(self, d):
        for i in range(1, self.size):
            d[i][0] = INF

    def extrapolate(self, d, locations):
        m = [0] + [max(self.constants[p][l][x] for p, l in enumerate(locations)) for x in range(1, self.size)]
        for x in range(1, self.size):
            if m[x] < 0:
                for j in range(self.size):
                    if j != x:
                        d[x][j] = INF
                        d[j][x] = d[j][0]
        for i in range(self.size):
            for j in range(self.size):
                if i != j:
                    if i != 0 and d[i][j] < INF and d[i][j] > bound(m[i], False):
                        d[i][j] = INF
                    if j != 0 and d[i][j] < bound(-m[j], True):
                        d[i][j] = bound(-m[j], True)
        self.close(d)
        return tuple(tuple(row) for row in d)

    def explore(self):
        """(discrete states, maximal zones)"""
        def key(locations, v):
            return locations, tuple(sorted((k, tuple(x) if isinstance(x, list) else x) for k, x in v.items()))

        def includes(a, b):
            return all(a[i][j] >= b[i][j] for i in range(self.size) for j in range(self.size))

        start = tuple(p["init"] for p in self.processes)
        d = [[LE0] * self.size for _ in range(self.size)]
        if not self.no_delay(start, self.variables):
            self.delay(d)
        self.constrain(d, self.invariant(start))
        zone = self.extrapolate(d, start)
        passed = {key(start, self.variables): [zone]}
        waiting = deque([(start, self.variables, zone)])
        while waiting:
            locations, v, zone = waiting.popleft()
            if zone not in passed[key(locations, v)]:
                continue  # a larger zone came meanwhile
            for move in self.moves(locations, v):
                d = [list(row) for row in zone]
                if not self.constrain(d, [g for _, e in move for g in e["clock_guard"]]):
                    continue
                after = {k: list(x) if isinstance(x, list) else x for k, x in v.items()}
                target = list(locations)
                for i, e in move:
                    e["update"](after)
                    target[i] = e["dst"]
                    for x in e["resets"]:
                        self.reset(d, self.index(x))
                target = tuple(target)
                invariant = self.invariant(target)
                if not self.constrain(d, invariant):
                    continue
                if not self.no_delay(target, after):
                    self.delay(d)
                    self.constrain(d, invariant)
                new = self.extrapolate(d, target)
                zones = passed.setdefault(key(target, after), [])
                if any(includes(z, new) for z in zones):
                    continue
                zones[:] = [z for z in zones if not includes(new, z)]
                zones.append(new)
                waiting.append((target, after, new))
        return len(passed), sum(len(z) for z in passed.values())


def fischer(n, variant, k=2):
    processes = []
    for i in range(n):
        pid, x = i + 1, "x%d" % i

        def write(v, pid=pid):
            v["id"] = pid

        def clear(v):
            v["id"] = 0
        processes.append({"locations": {"A": [], "req": [(x, "<=", k)], "wait": [], "cs": []}, "init": "A", "edges": [
            edge("A", "req", resets=[x], guard=lambda v: v["id"] == 0),
            edge("req", "wait", [(x, "<=", k)], [x], update=write),
            edge("wait", "req", resets=[x], guard=lambda v: v["id"] == 0),
            edge("wait", "cs", [(x, ">=" if variant else ">", k)], guard=lambda v, pid=pid: v["id"] == pid),
            edge("cs", "A", update=clear)]})
    return Network(["x%d" % i for i in range(n)], {"id": 0}, processes)


def csma_cd(n, variant, lam=808, sigma=26):
    bus = {"locations": {"Idle": [], "Active": [], "Collision": [("y", "<", sigma)]}, "init": "Idle", "edges": [
        edge("Idle", "Active", resets=["y"], sync=channel("begin", "?")),
        edge("Active", "Idle", resets=["y"], sync=channel("end", "?")),
        edge("Active", "Active", [("y", ">=", sigma)], sync=channel("busy", "!")),
        edge("Active", "Collision", [("y", "<", sigma)], ["y"], channel("begin", "?"))]}
    if variant:  # the collision told station by station from a committed location
        def step(v):
            v["j"] += 1

        def done(v):
            v["j"] = 0
        bus["locations"]["Detect"] = []
        bus["committed"] = {"Detect"}
        bus["edges"] += [
            edge("Collision", "Detect", [("y", "<", sigma)], sync=channel("cd", "!", 0), update=step),
            edge("Detect", "Detect", guard=lambda v: v["j"] < n - 1, sync=channel("cd", "!", lambda v: v["j"]),
                 update=step),
            edge("Detect", "Idle", resets=["y"], guard=lambda v: v["j"] == n - 1,
                 sync=channel("cd", "!", lambda v: v["j"]), update=done)]
    else:
        bus["edges"].append(edge("Collision", "Idle", [("y", "<", sigma)], ["y"], channel("cd", "!")))
    processes = [bus]
    for i in range(n):
        x = "x%d" % i
        cd = channel("cd", "?", i) if variant else channel("cd", "?")
        processes.append({
            "locations": {"Wait": [], "Transm": [(x, "<=", lam)], "Retry": [(x, "<", 2 * sigma)]}, "init": "Wait",
            "edges": [edge("Wait", "Transm", resets=[x], sync=channel("begin", "!")),
                      edge("Wait", "Retry", resets=[x], sync=channel("busy", "?")),
                      edge("Wait", "Retry", resets=[x], sync=cd),
                      edge("Transm", "Wait", [(x, "==", lam)], [x], channel("end", "!")),
                      edge("Transm", "Retry", resets=[x], sync=cd),
                      edge("Retry", "Transm", [(x, "<", 2 * sigma)], [x], channel("begin", "!")),
                      edge("Retry", "Retry", resets=[x], sync=channel("busy", "?")),
                      edge("Retry", "Retry", resets=[x], sync=cd)]})
    return Network(["y"] + ["x%d" % i for i in range(n)], {"j": 0} if variant else {}, processes,
                   broadcast=[] if variant else ["cd"])


def train_gate(n, variant):
    processes = []
    for i in range(n):
        x = "x%d" % i
        processes.append({
            "locations": {"Safe": [], "Appr": [(x, "<=", 20)], "Stop": [], "Start": [(x, "<=", 15)],
                          "Cross": [(x, "<=", 5)]}, "init": "Safe",
            "edges": [edge("Safe", "Appr", resets=[x], sync=channel("appr", "!", i)),
                      edge("Appr", "Cross", [(x, ">=", 10)], [x]),
                      edge("Appr", "Stop", [(x, "<=", 10)], sync=channel("stop", "?", i)),
                      edge("Stop", "Start", resets=[x], sync=channel("go", "?", i)),
                      edge("Start", "Cross", [(x, ">=", 7)], [x]),
                      edge("Cross", "Safe", [(x, ">=", 3)], sync=channel("leave", "!", i))]})

    def enqueue(e):
        def update(v):
            v["list"][v["len"]] = e
            v["len"] += 1
        return update

    def dequeue(v):
        v["len"] -= 1
        v["list"] = v["list"][1:] + [0]
    gate = [edge("Free", "Occ", guard=lambda v: v["len"] > 0, sync=channel("go", "!", lambda v: v["list"][0])),
            edge("Stopping", "Occ", sync=channel("stop", "!", lambda v: v["list"][v["len"] - 1]))]
    for e in range(n):
        gate += [edge("Free", "Occ", guard=lambda v: v["len"] == 0, sync=channel("appr", "?", e), update=enqueue(e)),
                 edge("Occ", "Stopping", sync=channel("appr", "?", e), update=enqueue(e)),
                 edge("Occ", "Free", guard=lambda v, e=e: v["list"][0] == e, sync=channel("leave", "?", e),
                      update=dequeue)]
    processes.append({"locations": {"Free": [], "Occ": [], "Stopping": []}, "committed": {"Stopping"},
                      "init": "Free", "edges": gate})
    return Network(["x%d" % i for i in range(n)], {"list": [0] * (n + 1), "len": 0}, processes, urgent=["go"])


def fddi(n, variant, td=1, sa=20):
    ttrt = 50 * n

    def advance(v):
        v["next"] = (v["next"] + 1) % n
    ring = {"locations": {"Pass": [("r", "<=", td)], "Held": []}, "init": "Pass", "edges": [
        edge("Pass", "Held", [("r", "==", td)], sync=channel("take", "!", lambda v: v["next"])),
        edge("Held", "Pass", resets=["r"], sync=channel("release", "?", lambda v: v["next"]), update=advance)]}
    processes = [ring]
    for i in range(n):
        z, a, b = "z%d" % i, "a%d" % i, "b%d" % i
        locations, edges = {}, []
        for this, other, phase, following in ((a, b, "A", "B"), (b, a, "B", "A")):
            locations.update({"Idle" + phase: [], "Sync" + phase: [(z, "<=", sa)],
                              "Async" + phase: [(this, "<=", ttrt + sa)]})
            edges += [edge("Idle" + phase, "Sync" + phase, resets=[z, other], sync=channel("take", "?", i)),
                      edge("Sync" + phase, "Async" + phase, [(z, "==", sa), (this, "<", ttrt + sa)]),
                      edge("Sync" + phase, "Idle" + following, [(z, "==", sa), (this, ">=", ttrt + sa)],
                           sync=channel("release", "!", i)),
                      edge("Async" + phase, "Idle" + following, sync=channel("release", "!", i))]
        processes.append({"locations": locations, "init": "IdleA", "edges": edges})
    return Network(["r"] + [c + str(i) for i in range(n) for c in "zab"], {"next": 0}, processes)


def critical_region(n, variant):
    def advance(v):
        v["turn"] = (v["turn"] + 1) % n
    arbiter = {"locations": {"Offer": [("z", "<=", 1)], "Busy": []}, "init": "Offer", "edges": [
        edge("Offer", "Offer", [("z", "==", 1)], ["z"], update=advance),
        edge("Offer", "Busy", sync=channel("enter", "?", lambda v: v["turn"])),
        edge("Busy", "Offer", resets=["z"], sync=channel("leave", "?", lambda v: v["turn"]), update=advance)]}
    processes = [arbiter]
    for i in range(n):
        x = "x%d" % i
        processes.append({"locations": {"Idle": [], "Req": [], "CS": [(x, "<=", 3)]}, "init": "Idle", "edges": [
            edge("Idle", "Req"), edge("Req", "CS", resets=[x], sync=channel("enter", "!", i)),
            edge("CS", "Idle", [(x, ">=", 1)], sync=channel("leave", "!", i))]})
    return Network(["z"] + ["x%d" % i for i in range(n)], {"turn": 0}, processes)


MODELS = {"fischer": fischer, "csma_cd": csma_cd, "train_gate": train_gate, "fddi": fddi,
          "critical_region": critical_region}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("model", choices=sorted(MODELS))
    parser.add_argument("n", type=int, metavar="N")
    parser.add_argument("--variant", choices=["nonstrict", "binary"])
    args = parser.parse_args()
    discrete, zones = MODELS[args.model](args.n, args.variant).explore()
    print("discrete states: %d\nmaximal zones: %d" % (discrete, zones))


if __name__ == "__main__":
    main()
