#!/usr/bin/env python3
"""Packs the Basic Multilingual Plane part of UnicodeData.txt into the constant tables that
BuildUnicodeTable (RixLib/TextOut/UnicodeCharInfo.cpp) expands at start-up.

Usage: UnicodeInfoConst.py UnicodeData.txt output.cpp

The tables are in the form the expansion walks (cased runs, case deltas, decompositions over
the cased letters, titlecase letters, irregular lowercase letters, category runs, combining
class runs). The script expands its own tables the same way and stops with an error when the
categories or combining classes that come out differ from the database, so a table that
would make the program see a mark as a letter is never written.
"""
import sys

GROUPS = {
    "Lu": 1, "Ll": 1, "Lt": 1, "Lm": 1, "Lo": 1,
    "Mn": 2, "Mc": 2, "Me": 2,
    "Nd": 3, "Nl": 3, "No": 3,
    "Zs": 4, "Zl": 4, "Zp": 4,
    "Cc": 5, "Cf": 5, "Cs": 5, "Co": 5,
    "Pc": 6, "Pd": 6, "Ps": 6, "Pe": 6, "Pi": 6, "Pf": 6, "Po": 6,
    "Sm": 7, "Sk": 7, "Sc": 7, "So": 7,
}


def read_database(path):
    gc = {}
    upper, lower, title, decomp, ccc = {}, {}, {}, {}, {}
    first = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split(";")
            if len(fields) < 15:
                continue
            code = int(fields[0], 16)
            name = fields[1]
            if name.endswith(", First>"):
                first = code
                continue
            if name.endswith(", Last>"):
                for c in range(first, min(code, 0xFFFF) + 1):
                    gc[c] = fields[2]
                first = None
                continue
            if code > 0xFFFF:
                continue
            gc[code] = fields[2]
            if fields[3] != "0":
                ccc[code] = int(fields[3])
            d = fields[5]
            if d and not d.startswith("<"):
                parts = [int(x, 16) for x in d.split()]
                if len(parts) == 2 and all(p <= 0xFFFF for p in parts):
                    decomp[code] = tuple(parts)
            for table, idx in ((upper, 12), (lower, 13), (title, 14)):
                if fields[idx]:
                    v = int(fields[idx], 16)
                    if v <= 0xFFFF and v != code:
                        table[code] = v
    return gc, upper, lower, title, decomp, ccc


class Rec:
    __slots__ = ("upper", "lower", "cat", "composes", "uflag", "tflag", "paired",
                 "assigned", "ccc", "decomp", "title", "comps")

    def __init__(self):
        self.upper = 0
        self.lower = 0
        self.cat = 0
        self.composes = 0
        self.uflag = 0
        self.tflag = 0
        self.paired = 0
        self.assigned = 0
        self.ccc = 0
        self.decomp = ()
        self.title = []
        self.comps = []


def expand(t):
    """The expansion of BuildUnicodeTable, step for step, over the packed tables t."""
    r = [Rec() for _ in range(0x10000)]
    marked = []
    for start, b in t["cased"]:
        step = 1 + (b >> 7)
        for k in range(b & 0x7F):
            c = start + k * step
            r[c].upper = c
            marked.append(c)
    marked.sort()
    pos = 0
    for di, n in t["deltaRuns"]:
        for _ in range(n):
            c = marked[pos]
            pos += 1
            r[c].lower = (r[c].upper + t["deltas"][di]) & 0xFFFF
            r[c].uflag = 1
            r[c].cat = 1
    d = t["decomps"]
    i = 0
    pos = 0
    while i < len(d):
        s, n = d[i], d[i + 1]
        i += 2
        pos += s
        for _ in range(n):
            r[marked[pos]].decomp = (d[i], d[i + 1])
            i += 2
            pos += 1
    for code, up, lo, base, mark in t["titles"]:
        x = r[code]
        x.tflag, x.uflag, x.cat, x.upper, x.lower = 1, 0, 1, up, lo
        if base:
            x.decomp = (base, mark)
        for form in (up, lo):
            if form != code:
                r[form].title = [code]
                r[form].cat = 1
    for code, up in t["irregular"]:
        x = r[code]
        x.lower, x.upper, x.uflag, x.cat = code, up, 0, 1
    for c in range(0x10000):
        x = r[c]
        if (x.uflag or x.tflag) and r[x.lower].upper == 0 and x.lower != c:
            y = r[x.lower]
            y.upper, y.lower, y.decomp = x.upper, x.lower, x.decomp
            if not y.title:
                y.title = list(x.title)
            y.composes, y.ccc, y.assigned = x.composes, x.ccc, x.assigned
            y.cat, y.uflag, y.tflag = 1, 0, 0
    for key, cat, uflag in (("caseless", 1, 0), ("upperOnly", 1, 1)):
        for start, count in t[key]:
            for c in range(start, start + count):
                r[c].cat, r[c].uflag = cat, uflag
    for cat in range(2, 8):
        for start, count in t["runs%d" % cat]:
            for c in range(start, start + count):
                r[c].cat = cat
    for c in range(0x10000):
        x = r[c]
        if x.cat:
            x.assigned = 1
            if x.upper == 0:
                x.upper = x.lower = c
    marks = [c for c in range(0x10000) if r[c].assigned and r[c].cat == 2]
    pos = 0
    for cls, count in t["classes"]:
        for _ in range(count):
            r[marks[pos]].ccc = cls
            pos += 1
    for c in range(0x10000):
        x = r[c]
        if not x.uflag and not x.tflag and len(x.decomp) == 2:
            x.decomp = (r[x.decomp[0]].lower, x.decomp[1])
    for c in range(0x10000):
        x = r[c]
        if len(x.decomp) == 2:
            m = r[x.decomp[1]]
            m.composes = 1
            m.comps.append((x.decomp[0], c))
    for c in range(0x10000):
        x = r[c]
        if x.cat != 1:
            x.uflag = x.paired = 0
        elif x.upper != x.lower and not x.tflag:
            x.paired = int(r[x.lower].upper == x.upper and r[x.upper].lower == x.lower)
    for c in range(0x10000):
        x = r[c]
        if not x.assigned or x.composes:
            x.upper = x.lower = c
    return r


def runs_of(codes):
    """Maximal runs (start, count) of a sorted list of code units."""
    out = []
    for c in codes:
        if out and out[-1][0] + out[-1][1] == c:
            out[-1][1] += 1
        else:
            out.append([c, 1])
    return [tuple(x) for x in out]


def pack(gc, upper, lower, title, decomp, ccc):
    cat = [GROUPS.get(gc.get(c, "Cn"), 0) for c in range(0x10000)]
    t = {}
    # Cased letters: everything with its own lowercase mapping, titlecase letters apart.
    marked = sorted(c for c in lower if gc.get(c) != "Lt")
    cased, i = [], 0
    while i < len(marked):
        best_step, best_n = 1, 1
        for step in (1, 2):
            n = 1
            while (i + n < len(marked) and n < 127 and marked[i + n] == marked[i] + n * step):
                n += 1
            if n > best_n:
                best_step, best_n = step, n
        cased.append((marked[i], best_n | (0x80 if best_step == 2 else 0)))
        i += best_n
    t["cased"] = cased
    deltas, delta_runs = [], []
    for c in marked:
        dv = (lower[c] - c) & 0xFFFF
        if dv not in deltas:
            deltas.append(dv)
        di = deltas.index(dv)
        if delta_runs and delta_runs[-1][0] == di and delta_runs[-1][1] < 255:
            delta_runs[-1][1] += 1
        else:
            delta_runs.append([di, 1])
    t["deltas"] = deltas
    t["deltaRuns"] = [tuple(x) for x in delta_runs]
    d, skip, pending = [], 0, []
    for c in marked:
        if c in decomp:
            pending.append(decomp[c])
        else:
            if pending:
                d += [skip, len(pending)] + [u for p in pending for u in p]
                skip, pending = 0, []
            skip += 1
    if pending:
        d += [skip, len(pending)] + [u for p in pending for u in p]
    t["decomps"] = d
    titles = []
    for c in sorted(c for c in range(0x10000) if gc.get(c) == "Lt"):
        base, mark = decomp.get(c, (0, 0))
        titles.append((c, upper.get(c, c), lower.get(c, c), base, mark))
    t["titles"] = titles
    # Lowercase letters that the copy from their uppercase would get wrong, or not at all.
    t["irregular"] = []
    for _ in range(2):
        r = expand_partial(t)
        irregular = list(t["irregular"])
        have = {code for code, _ in irregular}
        for c in range(0x10000):
            if c in have or c in lower or gc.get(c) == "Lt":
                continue
            want = upper.get(c, c)
            if r[c].upper != want and (c in upper or r[c].upper != 0):
                irregular.append((c, want))
        t["irregular"] = sorted(irregular)
    r = expand_partial(t)
    caseless, upper_only = [], []
    for c in range(0x10000):
        if cat[c] == 1 and r[c].cat != 1:
            (upper_only if gc.get(c) == "Lu" else caseless).append(c)
    t["caseless"] = runs_of(caseless)
    t["upperOnly"] = runs_of(upper_only)
    for k in range(2, 8):
        t["runs%d" % k] = runs_of([c for c in range(0x10000) if cat[c] == k])
    classes = []
    for c in range(0x10000):
        if cat[c] != 2:
            continue
        cls = ccc.get(c, 0)
        if classes and classes[-1][0] == cls and classes[-1][1] < 0xFFFF:
            classes[-1][1] += 1
        else:
            classes.append([cls, 1])
    t["classes"] = [tuple(x) for x in classes]
    return t, cat


def expand_partial(t):
    """The state after the copies of the lowercase records (before the category runs)."""
    full = dict(t)
    for key in ("caseless", "upperOnly", "classes") + tuple("runs%d" % k for k in range(2, 8)):
        full[key] = []
    return expand(full)


def emit(t, out):
    def rows(items, per_line):
        text = []
        for i in range(0, len(items), per_line):
            text.append("    " + " ".join(items[i:i + per_line]))
        return "\n".join(text)

    def table(ctype, name, entries, fmt, per_line=6):
        body = rows([fmt(e) + "," for e in entries], per_line) if entries else ""
        size = max(len(entries), 1)
        filler = "" if entries else "    {},"
        return ("const %s %s[%d] = {\n%s%s\n};\nconst int32_t %sCount = %d;\n\n"
                % (ctype, name, size, body, filler, name, len(entries)))

    h = lambda v: "0x%04X" % v
    parts = [
        "// Generated at build time from UnicodeData.txt; do not edit.\n",
        '#include "RixLib/TextOut/UnicodeInfoConst.h"\n\n',
        table("TUnicodeCasedRun", "UnicodeCasedRuns", t["cased"],
              lambda e: "{%s, %d}" % (h(e[0]), e[1])),
        table("uint16_t", "UnicodeCaseDeltas", t["deltas"], h, 10),
        table("TUnicodeDeltaRun", "UnicodeDeltaRuns", t["deltaRuns"],
              lambda e: "{%d, %d}" % e, 8),
        table("uint16_t", "UnicodeDecompositions", t["decomps"], h, 10),
        table("TUnicodeTitlecase", "UnicodeTitlecaseLetters", t["titles"],
              lambda e: "{%s}" % ", ".join(h(v) for v in e), 3),
        table("TUnicodeIrregularLower", "UnicodeIrregularLowers", t["irregular"],
              lambda e: "{%s, %s}" % (h(e[0]), h(e[1])), 5),
    ]
    names = (("caseless", "UnicodeCaselessLetterRuns"), ("upperOnly", "UnicodeUpperOnlyRuns"),
             ("runs2", "UnicodeMarkRuns"), ("runs3", "UnicodeNumberRuns"),
             ("runs4", "UnicodeSeparatorRuns"), ("runs5", "UnicodeControlRuns"),
             ("runs6", "UnicodePunctuationRuns"), ("runs7", "UnicodeSymbolRuns"))
    for key, name in names:
        parts.append(table("TUnicodeRun", name, t[key],
                           lambda e: "{%s, %d}" % (h(e[0]), e[1])))
    parts.append(table("TUnicodeClassRun", "UnicodeCombiningClassRuns", t["classes"],
                       lambda e: "{%d, %d}" % e, 6))
    with open(out, "w", encoding="utf-8") as f:
        f.write("".join(parts))


def main():
    src, out = sys.argv[1], sys.argv[2]
    gc, upper, lower, title, decomp, ccc = read_database(src)
    t, cat = pack(gc, upper, lower, title, decomp, ccc)
    r = expand(t)
    bad_cat = [c for c in range(0x10000) if r[c].cat != cat[c]]
    bad_ccc = [c for c in range(0x10000) if cat[c] == 2 and r[c].ccc != ccc.get(c, 0)]
    if bad_cat or bad_ccc:
        sys.exit("unicode table: %d categories and %d combining classes differ (first %s)"
                 % (len(bad_cat), len(bad_ccc), [hex(c) for c in (bad_cat + bad_ccc)[:5]]))
    emit(t, out)


if __name__ == "__main__":
    main()
