#!/usr/bin/env python3
"""Writes a classic scalable timed-automata benchmark as an XML model document.

    generate.py <model> <N> [--variant V] [--queries]

prints the model with N processes (or stations, or trains) on standard
output; with --queries it prints instead its properties, one a line: the
property text, a tab, and the expected verdict ("satisfied" or
"not satisfied"), after a comment line "# discrete states: D" for the
models whose number of reachable discrete states (locations and
variables) is derived by hand. Models and variants:

    fischer           Fischer's mutual exclusion protocol (variant: nonstrict)
    csma_cd           stations on a bus with collision detection (variant:
                      binary, the collision told station by station)
    train_gate        trains on a one-track bridge with a queueing controller
    fddi              FDDI token ring with synchronous and asynchronous frames
    critical_region   processes that take turns at a round-robin arbiter

The comments at each model say why each verdict holds; they hold for every
N >= 2.
"""
import argparse
import sys
from xml.sax.saxutils import escape


def template(name, parameter, declaration, locations, init, transitions):
    """One template. locations: (id, invariant or None, "urgent"/"committed"/None);
    transitions: (source, target, {label kind: text})."""
    out = ["<template>", "<name>%s</name>" % name]
    if parameter:
        out.append("<parameter>%s</parameter>" % escape(parameter))
    if declaration:
        out.append("<declaration>%s</declaration>" % escape(declaration))
    for ident, invariant, mark in locations:
        line = '<location id="%s"><name>%s</name>' % (ident.lower(), ident)
        if invariant:
            line += '<label kind="invariant">%s</label>' % escape(invariant)
        if mark:
            line += "<%s/>" % mark
        out.append(line + "</location>")
    out.append('<init ref="%s"/>' % init.lower())
    for source, target, labels in transitions:
        out.append('<transition><source ref="%s"/><target ref="%s"/>' % (source.lower(), target.lower()))
        for kind in ("select", "guard", "synchronisation", "assignment"):
            if kind in labels:
                out.append('<label kind="%s">%s</label>' % (kind, escape(labels[kind])))
        out.append("</transition>")
    out.append("</template>")
    return "\n".join(out)


def document(declaration, templates, system):
    return "\n".join(
        ['<?xml version="1.0" encoding="utf-8"?>', "<nta>", "<declaration>%s</declaration>" % escape(declaration)]
        + templates
        + ["<system>%s</system>" % escape(system), "</nta>", ""]
    )


def pairwise(process, location, index_type):
    """No two distinct processes are in the location at once."""
    return "forall (i : %s) forall (j : %s) %s(i).%s && %s(j).%s imply i == j" % (
        index_type, index_type, process, location, process, location)


# Fischer: a process may set id only within k of seeing it free, and enters
# the critical section only once more than k has passed since it set id. So
# when it enters, every process that saw id free before it wrote has written
# already, and the last writer alone finds its own pid: mutual exclusion
# holds. With x >= k a process may enter at exactly k while another, which
# saw id free at the same instant, still writes its pid at k and enters k
# later: both are in cs, so the property fails. Neither variant deadlocks:
# a process in wait with its own id can always enter after k, one in cs can
# always leave, and when id is 0 every waiting process can retry.
def fischer(n, variant):
    if variant not in (None, "nonstrict"):
        raise ValueError("fischer variants: nonstrict")
    enter = "x >= k" if variant else "x > k"
    declaration = "// Mutual exclusion by timing: processes share one id variable.\n" \
        "const int N = %d;\ntypedef int[1,N] pid_t;\nconst int k = 2;\nint[0,N] id;\n" % n
    process = template(
        "P", "const pid_t pid", "clock x;",
        [("A", None, None), ("req", "x <= k", None), ("wait", None, None), ("cs", None, None)], "A",
        [("A", "req", {"guard": "id == 0", "assignment": "x = 0"}),
         ("req", "wait", {"guard": "x <= k", "assignment": "x = 0, id = pid"}),
         ("wait", "req", {"guard": "id == 0", "assignment": "x = 0"}),
         ("wait", "cs", {"guard": "%s && id == pid" % enter}),
         ("cs", "A", {"assignment": "id = 0"})])
    queries = [
        ("A[] " + pairwise("P", "cs", "pid_t"), variant is None),
        ("E<> P(1).cs", True),
        ("E<> P(1).cs && P(2).cs", variant is not None),
        ("A[] not deadlock", True),
    ]
    return document(declaration, [process], "system P;"), queries, None


# CSMA/CD: stations share one bus; a signal takes up to SIGMA to cross it.
# The bus goes Active on the first begin, and to Collision on a second begin
# less than SIGMA later; it tells a station that begins SIGMA or later that
# it is busy (a binary busy: one station at a time is told and backs off, so
# the stations' back-off clocks drift apart and the state space grows
# exponentially with N). A collision is seen by every station less than
# SIGMA after the second begin: the bus leaves Collision by one broadcast
# cd, taken by every station in every location, which sends all to Retry
# (with binary channels, a run of committed steps: variant binary); a
# station in Retry must begin again within 2 * SIGMA unless told busy or cd
# again.
# Verdicts, for every N >= 2. A transmitter's x and the bus's y are reset
# together at its begin, so in Active the transmitter's x equals y; a second
# transmitter begins at y < SIGMA and the collision ends within SIGMA
# after, so of two transmitters the later one has x < SIGMA and the earlier
# x < 2 * SIGMA: no two transmit with both x >= 2 * SIGMA (the collision is
# detected in time), but the earlier can be at SIGMA or more (begins at 0
# and at just under SIGMA, cd just under SIGMA later), and Collision takes
# no begin, so never three transmit. A transmitter keeps the bus out of
# Idle (it leaves Transm only by end or cd). Deadlock-free: an Idle bus
# takes a begin from any station (each is in Wait or in Retry with its
# guard true under the invariant), an Active bus lets its transmitter reach
# LAMBDA and end unless a Retry invariant stops time first, and then busy
# or begin is enabled; Collision can send cd at once. Station 0 may starve:
# while station 1 transmits the bus tells station 0 busy every < 2 * SIGMA,
# and station 1 ends and at once begins again, for ever, with time
# diverging; so Retry --> Transm fails.
# Discrete states: Idle with every station in Wait or Retry (2^N), Active
# with one transmitter and the others in Wait or Retry (N * 2^(N-1)),
# Collision with two (C(N,2) * 2^(N-2)); each mix is reached by telling
# busy to just the chosen stations of an Active bus.
# Variant binary: cd is an array of binary channels, and the bus tells the
# stations one after the other from a committed location (Detect), as a
# network without broadcast channels must; the verdicts stay (no time
# passes in Detect, and a station not yet told is still transmitting with
# the bus out of Idle), and Detect adds states with the stations before j
# told.
def csma_cd(n, variant):
    if variant not in (None, "binary"):
        raise ValueError("csma_cd variants: binary")
    declaration = "// Stations share one bus and back off after collisions.\n" \
        "const int N = %d;\nconst int LAMBDA = 808;\nconst int SIGMA = 26;\ntypedef int[0,N-1] id_t;\n" \
        "chan begin, end, busy;\n%s\n" % (n, "chan cd[N];" if variant else "broadcast chan cd;")
    bus_locations = [("Idle", None, None), ("Active", None, None), ("Collision", "y < SIGMA", None)]
    bus_transitions = [
        ("Idle", "Active", {"synchronisation": "begin?", "assignment": "y = 0"}),
        ("Active", "Idle", {"synchronisation": "end?", "assignment": "y = 0"}),
        ("Active", "Active", {"guard": "y >= SIGMA", "synchronisation": "busy!"}),
        ("Active", "Collision", {"guard": "y < SIGMA", "synchronisation": "begin?", "assignment": "y = 0"})]
    if variant:
        # The collision is told to one station after the other, in no time.
        bus_locations.append(("Detect", None, "committed"))
        bus_transitions += [
            ("Collision", "Detect", {"guard": "y < SIGMA", "synchronisation": "cd[0]!", "assignment": "j = 1"}),
            ("Detect", "Detect", {"guard": "j < N - 1", "synchronisation": "cd[j]!", "assignment": "j++"}),
            ("Detect", "Idle", {"guard": "j == N - 1", "synchronisation": "cd[j]!", "assignment": "j = 0, y = 0"})]
    else:
        bus_transitions.append(
            ("Collision", "Idle", {"guard": "y < SIGMA", "synchronisation": "cd!", "assignment": "y = 0"}))
    bus = template("Bus", None, "clock y;\nid_t j;" if variant else "clock y;", bus_locations, "Idle",
                   bus_transitions)
    cd = "cd[id]?" if variant else "cd?"
    station = template(
        "Station", "const id_t id", "clock x;",
        [("Wait", None, None), ("Transm", "x <= LAMBDA", None), ("Retry", "x < 2 * SIGMA", None)], "Wait",
        [("Wait", "Transm", {"synchronisation": "begin!", "assignment": "x = 0"}),
         ("Wait", "Retry", {"synchronisation": "busy?", "assignment": "x = 0"}),
         ("Wait", "Retry", {"synchronisation": cd, "assignment": "x = 0"}),
         ("Transm", "Wait", {"guard": "x == LAMBDA", "synchronisation": "end!", "assignment": "x = 0"}),
         ("Transm", "Retry", {"synchronisation": cd, "assignment": "x = 0"}),
         ("Retry", "Transm", {"guard": "x < 2 * SIGMA", "synchronisation": "begin!", "assignment": "x = 0"}),
         ("Retry", "Retry", {"synchronisation": "busy?", "assignment": "x = 0"}),
         ("Retry", "Retry", {"synchronisation": cd, "assignment": "x = 0"})])
    pair = "forall (i : id_t) forall (j : id_t) i != j && Station(i).Transm && Station(j).Transm imply "
    # The first is the classic property, stated for one pair as the stations
    # are symmetric: it leaves the other stations' clocks out of the search
    # where they do not matter, so it is the one to time.
    queries = [
        ("A[] Station(0).Transm && Station(1).Transm imply Station(0).x < 2 * SIGMA || Station(1).x < 2 * SIGMA",
         True),
        ("A[] " + pair + "Station(i).x < 2 * SIGMA || Station(j).x < 2 * SIGMA", True),
        ("A[] " + pair + "Station(i).x < SIGMA", False),
        ("A[] forall (i : id_t) forall (j : id_t) forall (k : id_t) "
         "Station(i).Transm && Station(j).Transm && Station(k).Transm imply i == j || j == k || i == k", True),
        ("A[] forall (i : id_t) Station(i).Transm imply not Bus.Idle", True),
        ("E<> Bus.Collision", True),
        ("E<> Station(0).Transm && Station(1).Transm", True),
        ("Station(0).Retry --> Station(0).Transm", False),
        ("A[] not deadlock", True),
    ]
    discrete = 2 ** n + n * 2 ** (n - 1) + n * (n - 1) // 2 * 2 ** (n - 2)
    if variant:
        # Detect with j told: those before j in Retry, the others as at the
        # collision: with both transmitters, one (the other told) or none
        # (both told, j >= 2) among them.
        for told in range(1, n):
            m = n - told
            discrete += m * (m - 1) // 2 * 2 ** max(m - 2, 0) + m * 2 ** (m - 1) + (2 ** m if told >= 2 else 0)
    return document(declaration, [bus, station], "system Bus, Station;"), queries, discrete


# Train gate: the controller lets a train onto the bridge only when it is
# Free with an empty queue (the train crosses on its own after 10) or by go
# to the front of its queue; while Occ every approaching train is queued and
# stopped at once (committed Stopping, and stop is taken at x = 0 <= 10).
# It returns to Free only when the front train leaves, and a Free gate with
# a non-empty queue accepts no approach and sends go without delay. So at
# most one train is between its crossing and its leave, and the queue is
# served in order: a train that approaches crosses (every crossing ends
# within 5 and no cycle takes zero time). Nothing blocks: Free and Occ wait
# for trains, whose invariants are always met by some move.
def train_gate(n, variant):
    if variant is not None:
        raise ValueError("train_gate has no variants")
    declaration = "// Trains approach a one-track bridge; the gate controller queues them.\n" \
        "const int N = %d;\ntypedef int[0,N-1] id_t;\nchan appr[N], stop[N], leave[N];\nurgent chan go[N];\n" % n
    train = template(
        "Train", "const id_t id", "clock x;",
        [("Safe", None, None), ("Appr", "x <= 20", None), ("Stop", None, None), ("Start", "x <= 15", None),
         ("Cross", "x <= 5", None)], "Safe",
        [("Safe", "Appr", {"synchronisation": "appr[id]!", "assignment": "x = 0"}),
         ("Appr", "Cross", {"guard": "x >= 10", "assignment": "x = 0"}),
         ("Appr", "Stop", {"guard": "x <= 10", "synchronisation": "stop[id]?"}),
         ("Stop", "Start", {"synchronisation": "go[id]?", "assignment": "x = 0"}),
         ("Start", "Cross", {"guard": "x >= 7", "assignment": "x = 0"}),
         ("Cross", "Safe", {"guard": "x >= 3", "synchronisation": "leave[id]!"})])
    queue = ("id_t list[N + 1];\nint[0,N] len;\n\n"
             "void enqueue(id_t element)\n{\n    list[len++] = element;\n}\n\n"
             "void dequeue()\n{\n    int i = 0;\n    len -= 1;\n    while (i < len) {\n"
             "        list[i] = list[i + 1];\n        i++;\n    }\n    list[i] = 0;\n}\n\n"
             "id_t front()\n{\n    return list[0];\n}\n\n"
             "id_t tail()\n{\n    return list[len - 1];\n}")
    gate = template(
        "Gate", None, queue,
        [("Free", None, None), ("Occ", None, None), ("Stopping", None, "committed")], "Free",
        [("Free", "Occ", {"guard": "len > 0", "synchronisation": "go[front()]!"}),
         ("Free", "Occ", {"select": "e : id_t", "guard": "len == 0", "synchronisation": "appr[e]?",
                          "assignment": "enqueue(e)"}),
         ("Occ", "Stopping", {"select": "e : id_t", "synchronisation": "appr[e]?", "assignment": "enqueue(e)"}),
         ("Stopping", "Occ", {"synchronisation": "stop[tail()]!"}),
         ("Occ", "Free", {"select": "e : id_t", "guard": "e == front()", "synchronisation": "leave[e]?",
                          "assignment": "dequeue()"})])
    queries = [
        ("A[] " + pairwise("Train", "Cross", "id_t"), True),
        ("E<> Train(0).Cross && Train(1).Stop", True),
        ("E<> Train(0).Cross && Train(1).Cross", False),
        ("Train(0).Appr --> Train(0).Cross", True),
        ("A[] not deadlock", True),
    ]
    return document(declaration, [train, gate], "system Train, Gate;"), queries, None


# FDDI token ring: the ring hands the token on to the stations in turn,
# each hop taking TD. A station holding the token sends synchronous frames
# for exactly SA, then asynchronous frames only if the token came early:
# its rotation time (between its last two token arrivals) was below TTRT,
# and for no longer than TTRT minus that rotation time. Each station keeps
# two rotation timers and swaps them at every arrival: at an arrival the
# timer of the last round (a, in the A locations) holds the rotation time
# and keeps running, while the other (b) starts the next round. After SA of
# synchronous frames a is rotation time + SA: asynchronous frames are
# allowed while a < TTRT + SA and end by a == TTRT + SA. The B locations
# are the same with a and b swapped.
# Verdicts, for every N >= 2. Only the holder of the token leaves Idle and
# it goes back before the ring hands the token on: at most one station
# sends. Every station may send asynchronous frames: with none sent, a
# round takes N * (TD + SA) = 21 * N < TTRT = 50 * N (and the first round
# less); station 0, first given the token at a = TD, may send them until a
# reaches TTRT + SA, past TTRT. No deadlock: the ring hands the token on at TD to an Idle
# station, and the holder leaves Sync at SA by one of two edges with
# complementary guards and Async at any time up to its bound; every round
# takes at least N * TD, so time diverges on every run, and every run
# brings the token back to station 0: Idle --> Sync holds.
# Discrete states: next and the parity of the round fix every station's
# timer phase (those before next have swapped once more than the rest);
# with the token passing (all Idle) or held (the holder in Sync or Async)
# that gives 2N + 4N = 6N.
def fddi(n, variant):
    if variant is not None:
        raise ValueError("fddi has no variants")
    declaration = "// A token ring: stations send synchronous, then (when the token is early) asynchronous frames.\n" \
        "const int N = %d;\nconst int TD = 1;\nconst int SA = 20;\nconst int TTRT = 50 * N;\n" \
        "typedef int[0,N-1] id_t;\nchan take[N], release[N];\n" % n
    ring = template(
        "Ring", None, "clock r;\nid_t next;",
        [("Pass", "r <= TD", None), ("Held", None, None)], "Pass",
        [("Pass", "Held", {"guard": "r == TD", "synchronisation": "take[next]!"}),
         ("Held", "Pass", {"synchronisation": "release[next]?", "assignment": "r = 0, next = (next + 1) % N"})])
    locations, transitions = [], []
    for this, other in (("a", "b"), ("b", "a")):
        idle, sync, asynchronous = ("%s_%s" % (name, this.upper()) for name in ("Idle", "Sync", "Async"))
        following = "Idle_" + other.upper()
        locations += [(idle, None, None), (sync, "z <= SA", None), (asynchronous, "%s <= TTRT + SA" % this, None)]
        transitions += [
            (idle, sync, {"synchronisation": "take[id]?", "assignment": "z = 0, %s = 0" % other}),
            (sync, asynchronous, {"guard": "z == SA && %s < TTRT + SA" % this}),
            (sync, following, {"guard": "z == SA && %s >= TTRT + SA" % this, "synchronisation": "release[id]!"}),
            (asynchronous, following, {"synchronisation": "release[id]!"})]
    station = template("Station", "const id_t id", "clock z, a, b;", locations, "Idle_A", transitions)
    holding = "(Station(%s).Sync_A || Station(%s).Async_A || Station(%s).Sync_B || Station(%s).Async_B)"
    queries = [
        ("A[] forall (i : id_t) forall (j : id_t) %s && %s imply i == j" % (holding % (("i",) * 4), holding % (("j",) * 4)),
         True),
        ("E<> Station(0).Async_A", True),
        ("A[] forall (i : id_t) Station(i).Async_A imply Station(i).a < TTRT", False),
        ("E<> Station(%d).Async_B" % (n - 1), True),
        ("E<> Station(0).Sync_A && Ring.next != 0", False),
        ("Station(0).Idle_B --> Station(0).Sync_B", True),
        ("A[] not deadlock", True),
    ]
    return document(declaration, [ring, station], "system Ring, Station;"), queries, 6 * n


# Critical region: a round-robin arbiter offers the region to one process
# at a time (turn) and passes the turn on each time unit unless that
# process enters; it accepts no entry while Busy and only from the process
# whose turn it is. So at most one process is in CS. A process that wants
# in need not be let in: the arbiter may pass its turn by forever, one time
# unit each, so Req --> CS fails. No deadlock: an offering arbiter can
# always pass the turn at 1, and a process in CS can leave from 1 on and
# must by 3. Discrete states: an offering arbiter with any turn and each
# process Idle or Req (N * 2^N; a process leaves Req only through CS), a
# busy one with the process of its turn in CS and the others Idle or Req
# (N * 2^(N-1)): 3N * 2^(N-1).
def critical_region(n, variant):
    if variant is not None:
        raise ValueError("critical_region has no variants")
    declaration = "// Processes enter a critical region when a round-robin arbiter gives them the turn.\n" \
        "const int N = %d;\ntypedef int[0,N-1] id_t;\nchan enter[N], leave[N];\n" % n
    arbiter = template(
        "Arbiter", None, "clock z;\nid_t turn;",
        [("Offer", "z <= 1", None), ("Busy", None, None)], "Offer",
        [("Offer", "Offer", {"guard": "z == 1", "assignment": "z = 0, turn = (turn + 1) % N"}),
         ("Offer", "Busy", {"synchronisation": "enter[turn]?"}),
         ("Busy", "Offer", {"synchronisation": "leave[turn]?", "assignment": "z = 0, turn = (turn + 1) % N"})])
    process = template(
        "P", "const id_t id", "clock x;",
        [("Idle", None, None), ("Req", None, None), ("CS", "x <= 3", None)], "Idle",
        [("Idle", "Req", {}),
         ("Req", "CS", {"synchronisation": "enter[id]!", "assignment": "x = 0"}),
         ("CS", "Idle", {"guard": "x >= 1", "synchronisation": "leave[id]!"})])
    queries = [
        ("A[] " + pairwise("P", "CS", "id_t"), True),
        ("A[] forall (i : id_t) P(i).CS imply Arbiter.Busy && Arbiter.turn == i", True),
        ("E<> P(%d).CS" % (n - 1), True),
        ("P(0).Req --> P(0).CS", False),
        ("A[] not deadlock", True),
    ]
    return document(declaration, [arbiter, process], "system Arbiter, P;"), queries, 3 * n * 2 ** (n - 1)


MODELS = {"fischer": fischer, "csma_cd": csma_cd, "train_gate": train_gate, "fddi": fddi,
          "critical_region": critical_region}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("model", choices=sorted(MODELS))
    parser.add_argument("n", type=int, metavar="N")
    parser.add_argument("--variant")
    parser.add_argument("--queries", action="store_true", help="print the properties and verdicts")
    args = parser.parse_args()
    if args.n < 2:
        parser.error("N must be at least 2")
    try:
        model, queries, discrete = MODELS[args.model](args.n, args.variant)
    except ValueError as error:
        parser.error(str(error))
    if args.queries:
        if discrete is not None:
            sys.stdout.write("# discrete states: %d\n" % discrete)
        for text, holds in queries:
            sys.stdout.write("%s\t%s\n" % (text, "satisfied" if holds else "not satisfied"))
    else:
        sys.stdout.write(model)


if __name__ == "__main__":
    main()
