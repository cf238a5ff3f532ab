#!/usr/bin/env python3
"""Writes the seed corpus under fuzz/corpus/ from the small models and texts
below (the same kinds of models the unit tests use). Run it after changing
them; the seeds are kept in the repository."""
import hashlib
import os
import random

ROOT = os.path.dirname(os.path.abspath(__file__))

DECLARATIONS = [
    "",
    "int x;",
    "const int K = 4;\nint[0,K] a[K];\nbool b = true;\n",
    "clock t; chan c; urgent chan u; broadcast chan bc; meta int z;",
    "typedef struct { int x; int[0,3] y; } rec_t;\nrec_t r = { 1, 2 };\nrec_t rs[2] = { {1, 0}, {x: 2, y: 3} };",
    "typedef scalar[3] pid_t;\npid_t owner;\nint q[pid_t];",
    "int f(int a, int &b) { int i; for (i = 0; i < a; i++) { b += i; } return b; }",
    "void g() { int k = 0; while (k < 3) k++; do { k--; } while (k > 0); if (k == 0) return; else k = 1; }",
    "int h(int n) { return n > 0 ? n * h(n - 1) : 1; }",
    "int m() { return forall (i : int[0,3]) i >= 0 ? 1 : exists (j : int[0,2]) j == 1; }",
    "void loop() { for (i : int[0,4]) { v = v + i; } }",
    "int x = 1 << 3 | 5 & 6 ^ 7; int y = x >? 2 <? 9; bool b = x != 2 && !(y == 3) || x >= y;",
    "int x = 32767; int y = -32768; int z = 2147483647; int w = 99999999999;",
    "int a[2][3]; int b[N][N] = {{1,2},{3,4}};",
    "const int x = twice(3); int y = p.a;",
    "chan priority go[0] < hurry, default < all;",
    "int x; int x;",
    "int x = ;",
    "struct { int a; } s;",
    "/* comment */ int x; // line\nint y; /* unclosed",
    "int 1x; $ # @",
    "int v2 = v + w; void set() { v = 1; w = 2; flags[0] = true; p.b = false; c = 0; }",
    "before_update { v = 0; } after_update { v = 1; }",
    # Arithmetic at the edges of the int range and of array sizes.
    "const int x = 1 / 0; int a[x]; const int y = 1 << 40; int b[y];",
    "const int m = -2147483647 - 1; const int d = m / -1; int a[d]; int[m, 2147483647] r;",
    "int a[2147483647][2147483647]; int[2147483647, -2147483647] e; typedef scalar[0] S0;",
    "int f() { return f(); } int a[f()];",
]

PROPERTIES = [
    "",
    "E<> P1.busy",
    "A[] not deadlock",
    "E<> P1.busy and P2.busy\nA[] v >= 0",
    "A<> P1.done\nE[] P2.idle",
    "P1.busy --> P1.idle",
    "A[] forall (i : id_t) flags[i] imply v == 0",
    "E<> exists (i : int[0,1]) go[i] == go[i]",
    "A[ P1.idle U P1.busy ]\nA[ v == 0 W P2.busy ]",
    "E<> c > 3 && P1.y < 2",
    "E<> deadlock\n\nA[] w <= 7",
    "A[] p.a == twice(1)",
    "E<> v = 1",
    "E<> P3.busy",
    "A[] (",
]

SCANNER = [
    "int x = 0x1F; // hex is not a token\n",
    "process P() { state a, b; commit a; urgent b; init a; trans a -> b { guard x >= 1; sync c!; assign x := 0; }; }\nsystem P;",
    "E<> P.a and not deadlock --> A[] x < 3\nA<> y => 2 =< 3",
    "a -u-> b; x <?= 3; y >?= 2; z <<= 1; w >>= 2; s %= 3; t ^= 1; u |= 2; v &= 4;",
    "\\\n  continued line\r\n\r\nnext\n/* comment\nover lines */ done",
    "const oldconst; control: A[] safe; imply or and not forall exists true false meta",
    "/* unclosed comment",
    "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa name_t 12345678901234567890",
    "\x01\x7f\xff\xc3\xa9 \t\x00 x",
]

FIXED_XML_HEAD = """<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE nta PUBLIC "-//Zalmir//DTD model//EN" "flat.dtd">
"""

def template(name, parameter, declaration, locations, init, transitions):
    text = "<template><name>%s</name>" % name
    if parameter is not None:
        text += "<parameter>%s</parameter>" % parameter
    if declaration is not None:
        text += "<declaration>%s</declaration>" % declaration
    for ident, lname, invariant, mark in locations:
        text += '<location id="%s" x="0" y="0">' % ident
        if lname is not None:
            text += "<name>%s</name>" % lname
        if invariant is not None:
            text += '<label kind="invariant">%s</label>' % invariant
        if mark:
            text += "<%s/>" % mark
        text += "</location>"
    text += '<init ref="%s"/>' % init
    for source, target, labels in transitions:
        text += '<transition><source ref="%s"/><target ref="%s"/>' % (source, target)
        for kind, label in labels:
            text += '<label kind="%s">%s</label>' % (kind, label)
        text += '<nail x="1" y="2"/></transition>'
    return text + "</template>"

def document(declaration, templates, instantiation, system):
    text = FIXED_XML_HEAD + "<nta>"
    if declaration is not None:
        text += "<declaration>%s</declaration>" % declaration
    text += "".join(templates)
    if instantiation is not None:
        text += "<instantiation>%s</instantiation>" % instantiation
    return text + "<system>%s</system></nta>\n" % system

WORKER = template(
    "Worker", "const id_t i, int &shared", "clock y; int[0,3] count;",
    [("id0", "idle", None, None), ("id1", "busy", "y &lt;= 3", None),
     ("id2", "done", None, "committed"), ("id3", "hurry", None, "urgent")],
    "id0",
    [("id0", "id1", [("guard", "shared == 0"), ("synchronisation", "go[i]?"),
                     ("assignment", "y = 0, count++")]),
     ("id1", "id2", [("select", "k : id_t"), ("guard", "y &gt;= 1 &amp;&amp; k == i"),
                     ("synchronisation", "go[k]!"), ("comments", "ignored")]),
     ("id2", "id0", [("assignment", "shared = twice(i)")]),
     ("id0", "id3", [("synchronisation", "all!")]),
     ("id3", "id0", [])])

LISTENER = template("Listener", None, None, [("a", "a", None, None)], "a",
                    [("a", "a", [("synchronisation", "all?")])])

GLOBALS = ("const int N = 2;\ntypedef int[0,N-1] id_t;\nint v;\nchan go[N];\n"
           "broadcast chan all;\nint twice(int x) { return 2 * x; }")

XML = [
    document(GLOBALS, [WORKER, LISTENER], "W1 = Worker(0, v);\nW2 = Worker(1, v);",
             "system W1, W2, Listener;"),
    document(GLOBALS, [WORKER, LISTENER], "W1 = Worker(0, v);\nW2 = Worker(1, v);",
             "system W1 &lt; W2, Listener;"),
    document("int x;", [template("P", None, "clock c;", [("a", "A", "c &lt;= 2", None)], "a",
                                 [("a", "a", [("guard", "c == 2"), ("assignment", "c = 0, x = (x + 1) % 4")])])],
             None, "system P;"),
    # The old syntax's constants and assignments, read as the new syntax.
    document("const N 2; int x;", [template("P", None, None, [("a", "A", None, None)], "a",
                                            [("a", "a", [("assignment", "x := 1")])])], None, "system P;"),
    document("int x", [template("P", None, None, [("a", "A", None, None)], "a", [])], None, "system P;"),
    document("int x; int x;", [template("P", "int y", None, [("a", "A", "x + ", None)], "a", [])],
             None, "system Q;"),
    document("chan c;", [template("P", None, None, [("a", "A", None, None), ("b", "B", None, "urgent")], "a",
                                  [("a", "b", [("guard", "c"), ("synchronisation", "c")])])],
             "Q = P();", "system Q;"),
    document(None, [template("P", None, None, [("a", None, None, None)], "zz", [])], None, "system P;"),
    document(None, [template("P", None, None, [("a", "A", None, None)], "a",
                             [("a", "b", [])])], None, "system P;"),
    "<nta><template><name>P</name></nta></template>",
    "<nta/>",
    "<system>system P;</system>",
    # An entity loop, an external entity, a duplicate location id, an
    # instantiation chain.
    '<?xml version="1.0"?>\n<!DOCTYPE nta [\n<!ENTITY a "x">\n<!ENTITY b "&a;&a;&a;&a;">\n'
    '<!ENTITY c "&b;&b;&b;&b;">\n]>\n<nta><declaration>int &c;;</declaration><system>system P;</system></nta>',
    '<?xml version="1.0"?>\n<!DOCTYPE nta [<!ENTITY e SYSTEM "file:///etc/passwd">]>\n'
    '<nta><declaration>&e;</declaration><template><name>P</name><location id="a"/>'
    '<init ref="a"/></template><system>system P;</system></nta>',
    '<nta><template><name>P</name><location id="a"><name>a</name></location><location id="a">'
    '<name>b</name></location><init ref="a"/><transition><source ref="a"/><target ref="a"/>'
    '</transition></template><system>system P;</system></nta>',
    '<nta><template><name>P</name><parameter>int &amp;a, int &amp;a</parameter><location id="a"/>'
    '<init ref="a"/></template><instantiation>Q = P(1, 2); R = Q(); S = R;</instantiation>'
    '<system>system P, Q, R, S, Q;</system></nta>',
    "<nta><declaration><![CDATA[int x = 1 < 2;]]></declaration><template><name>P</name>"
    "<location id=\"a\"/><init ref=\"a\"/></template><system>system P;</system><unknown/></nta>",
]

# Programs for fuzz_fed_ops: the first byte picks the dimension (1 to 4), the
# rest are choices. Pseudo-random, from a fixed seed, four per dimension, of
# growing length; each starts by loading zones into the registers.
def fed_programs():
    rng = random.Random(18)
    programs = []
    for dimension in range(4):
        for length in (24, 48, 96, 160):
            loads = bytes(b for r in range(4) for b in (1, r, r, 0) + tuple(rng.randrange(256) for _ in range(9)))
            programs.append(bytes([dimension]) + loads + bytes(rng.randrange(256) for _ in range(length)))
    return programs

# Sessions for fuzz_server, after the harness has loaded its small model:
# every command with a valid request, and the readers' error paths. States
# are in the model's shape: three locations, constraints over four clocks
# (the reference clock first), the values of id, n and the meta m.
STATE = "0\n0\n0\n.\n1\n0\n20\n.\n0\n3\n0\n.\n.\n0\n0\n0\n.\n"
SERVER = [
    "version\n",
    "getOptionsInfo\n",
    "setOptions\norder 1\nreduction 2\ntrace 1\n.\n",
    "setOptions\nzoneFormat 0\nhashsize 5\nreuse T\nextrapolation 4\nrepresentation 0\n.\n",
    "setOptions\ntrace 9\norder 2\n.\nversion\n",
    "setOptions\nreuse t\n.\n",
    "getInitialState\n",
    "getTransitions\n" + STATE,
    "getTransitions\n1\n2\n1\n.\n.\n1\n0\n0\n.\n",
    "getTransitions\n-1\n0\n0\n.\n.\n0\n0\n0\n.\n",
    "getTransitions\n0\n0\n0\n.\n4\n0\n2\n.\n.\n0\n0\n0\n.\n",
    "getTransitions\n0\n0\n0\n.\n1\n0\n-3\n.\n.\n0\n0\n0\n.\n",
    "getTransitions\n0\n0\n2\n.\n.\n0\n0\n2147483647\n.\n",
    "getTransitions\n0\n0\n0\nx\n",
    "modelCheck\nE<> P1.cs\n.\n",
    "setOptions\ntrace 1\n.\nmodelCheck\nE<> Q.got && m > 0\n.\n",
    "setOptions\ntrace 2\n.\nmodelCheck\nE<> P1.cs && P2.x > 3\n.\n",
    "modelCheck\nA[] not deadlock\n.\nmodelCheck\nP1.req --> P1.cs\n.\n",
    "modelCheck\nA<> Q.idle\nE[] P1.A\n.\n",
    "modelCheck\nE<> P3.cs\n.\nmodelCheck\nE<> (\n.\n",
    "modelCheck\nE<> P1.cs",
    "newXMLSystem2\n<nta><system>system P;</system></nta>\n.\ngetInitialState\n",
    "newXMLSystem2\n<nta>",
    "quit\nversion\n",
    "\n\nquit \n.\nx\n" + "a" * 300 + "\n",
]

# Choices for fuzz_server_session: pseudo-random, from a fixed seed.
def session_choices():
    rng = random.Random(36)
    return [bytes(rng.randrange(256) for _ in range(length)) for length in (8, 16, 24, 32, 48, 64, 96, 128) * 2]


def write(target, texts):
    folder = os.path.join(ROOT, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    for text in texts:
        data = text if isinstance(text, bytes) else text.encode("latin-1" if target == "scanner" else "utf-8")
        name = hashlib.sha1(data).hexdigest()[:16]
        with open(os.path.join(folder, name), "wb") as out:
            out.write(data)

write("scanner", SCANNER + DECLARATIONS + PROPERTIES)
write("declarations", [d.encode() + b"\0" + p.encode()
                       for d in DECLARATIONS for p in PROPERTIES[: (3 if d else len(PROPERTIES))]])
write("xml_model", XML)
write("fed_ops", fed_programs())
write("server", SERVER)
write("server_session", session_choices())
