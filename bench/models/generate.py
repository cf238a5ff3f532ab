#!/usr/bin/env python3
"""Writes a classic scalable timed-automata benchmark as an XML model document.

    generate.py <model> <N> [--variant V] [--queries]

prints the model with N processes (or stations, or trains) on standard
output; with --queries it prints instead its properties, one a line: the
property text, a tab, and the expected verdict ("satisfied" or
"not satisfied"). Models and variants:

    fischer           Fischer's mutual exclusion protocol (variant: nonstrict)
    csma_cd           stations on a bus with collision detection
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
    return document(declaration, [process], "system P;"), queries


# CSMA/CD: a station in Start transmits; the bus goes Active on the first
# begin and to Collision on a second begin within SIGMA. Collision lasts
# less than SIGMA and ends with the broadcast cd, which every station
# in Start receives (no guard), and a bus in Collision accepts no further
# begin or end. Hence two stations are in Start only while the bus is in
# Collision, less than 2 * SIGMA after the first of them began (less than
# SIGMA before the collision, less than SIGMA in it: cd is not urgent, the
# collision takes time to be seen); and a station is in Start only while
# the bus is Active (it alone) or in Collision, never Idle. The bound SIGMA
# itself can be exceeded: begins at 0 and just under SIGMA, then a collision
# of just under SIGMA. No deadlock: an Idle bus takes a begin from any
# station (none is in Start, and Retry's invariant keeps its guard true), an
# Active bus takes a begin from a waiting or retrying station or, for the
# station alone, lets time pass to busy or end, and Collision can end at once.
def csma_cd(n, variant):
    if variant is not None:
        raise ValueError("csma_cd has no variants")
    declaration = "// Stations share one bus and back off after collisions.\n" \
        "const int N = %d;\nconst int LAMBDA = 808;\nconst int SIGMA = 26;\ntypedef int[0,N-1] id_t;\n" \
        "chan begin, end;\nbroadcast chan busy, cd;\n" % n
    bus = template(
        "Bus", None, "clock y;",
        [("Idle", None, None), ("Active", None, None), ("Collision", "y < SIGMA", None)], "Idle",
        [("Idle", "Active", {"synchronisation": "begin?", "assignment": "y = 0"}),
         ("Active", "Idle", {"synchronisation": "end?", "assignment": "y = 0"}),
         ("Active", "Active", {"guard": "y >= SIGMA", "synchronisation": "busy!"}),
         ("Active", "Collision", {"guard": "y < SIGMA", "synchronisation": "begin?", "assignment": "y = 0"}),
         ("Collision", "Idle", {"synchronisation": "cd!", "assignment": "y = 0"})])
    station = template(
        "Station", "const id_t id", "clock x;",
        [("Wait", None, None), ("Start", "x <= LAMBDA", None), ("Retry", "x < 2 * SIGMA", None)], "Wait",
        [("Wait", "Start", {"synchronisation": "begin!", "assignment": "x = 0"}),
         ("Wait", "Retry", {"synchronisation": "busy?", "assignment": "x = 0"}),
         ("Wait", "Retry", {"synchronisation": "cd?", "assignment": "x = 0"}),
         ("Start", "Wait", {"guard": "x == LAMBDA", "synchronisation": "end!", "assignment": "x = 0"}),
         ("Start", "Retry", {"synchronisation": "cd?", "assignment": "x = 0"}),
         ("Retry", "Start", {"guard": "x < 2 * SIGMA", "synchronisation": "begin!", "assignment": "x = 0"}),
         ("Retry", "Retry", {"synchronisation": "busy?", "assignment": "x = 0"}),
         ("Retry", "Retry", {"synchronisation": "cd?", "assignment": "x = 0"})])
    both = "forall (i : id_t) forall (j : id_t) i != j && Station(i).Start && Station(j).Start imply Station(i).x < %s"
    queries = [
        ("A[] " + both % "2 * SIGMA", True),
        ("A[] " + both % "SIGMA", False),
        ("A[] forall (i : id_t) Station(i).Start imply not Bus.Idle", True),
        ("E<> Station(0).Start && Station(1).Start", True),
        ("A[] not deadlock", True),
    ]
    return document(declaration, [bus, station], "system Bus, Station;"), queries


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
    return document(declaration, [train, gate], "system Train, Gate;"), queries


# FDDI token ring: the ring hands the token to the stations in turn, each
# hop taking TD. A station sends synchronous frames for exactly SA, then
# asynchronous frames only if less than TTRT has passed since it last
# released the token, and for no longer than that; it releases the token
# to the ring, which alone hands it on. So one station at most holds the
# token. Station 0 gets it first at TD with trt = TD + SA < TTRT at the end
# of its synchronous frames, so it may send asynchronous ones. No deadlock:
# the ring hands the token on at TD to a station that is Idle (it holds no
# token), and the holder leaves Sync at SA by one of its two edges and
# Async at any time.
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
    station = template(
        "Station", "const id_t id", "clock trt, z;",
        [("Idle", None, None), ("Sync", "z <= SA", None), ("Async", "trt <= TTRT", None)], "Idle",
        [("Idle", "Sync", {"synchronisation": "take[id]?", "assignment": "z = 0"}),
         ("Sync", "Async", {"guard": "z == SA && trt < TTRT"}),
         ("Sync", "Idle", {"guard": "z == SA && trt >= TTRT", "synchronisation": "release[id]!",
                           "assignment": "trt = 0"}),
         ("Async", "Idle", {"synchronisation": "release[id]!", "assignment": "trt = 0"})])
    holds = "forall (i : id_t) forall (j : id_t) " \
        "(Station(i).Sync || Station(i).Async) && (Station(j).Sync || Station(j).Async) imply i == j"
    queries = [
        ("A[] " + holds, True),
        ("A[] forall (i : id_t) Station(i).Sync imply Station(i).z <= SA", True),
        ("E<> Station(0).Async", True),
        ("E<> Station(0).Sync && Station(1).Sync", False),
        ("A[] not deadlock", True),
    ]
    return document(declaration, [ring, station], "system Ring, Station;"), queries


# Critical region: a round-robin arbiter offers the region to one process
# at a time (turn) and passes the turn on each time unit unless that
# process enters; it accepts no entry while Busy and only from the process
# whose turn it is. So at most one process is in CS. A process that wants
# in need not be let in: the arbiter may pass its turn by forever, one time
# unit each, so Req --> CS fails. No deadlock: an offering arbiter can
# always pass the turn at 1, and a process in CS can leave from 1 on and
# must by 3.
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
    return document(declaration, [arbiter, process], "system Arbiter, P;"), queries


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
        model, queries = MODELS[args.model](args.n, args.variant)
    except ValueError as error:
        parser.error(str(error))
    if args.queries:
        for text, holds in queries:
            sys.stdout.write("%s\t%s\n" % (text, "satisfied" if holds else "not satisfied"))
    else:
        sys.stdout.write(model)


if __name__ == "__main__":
    main()
