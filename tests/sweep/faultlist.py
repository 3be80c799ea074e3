#!/usr/bin/env python3
"""The list of faults the sweep still finds (open_faults.txt): its reading, the matching of a
run's faults against it, and the narrowed patterns a run's faults propose.

The list, after its first comment block (how it is read), holds causes. A cause is a comment
block whose first line starts with its kind, then its count, then its patterns:

    # By design: what the system does not do, and why (the README that says so, the limit it
    # rests on).
    count 12
    inputs gettext: gettext-doc~doc~gettext~gettext_24.html~0a5a65 mkdocs-doc~html~index.html~c9371a
    @gettext | render HTML [DataImages=Yes] | onsgmls: doc.html: *literal is missing closing delimiter*

Kinds: "By design:" (the README says the system does not do it, and why), "Checker:" (a
mistake of the checker, with the change that will end it), and, while another branch mends
the library, "Mending (BRANCH):". `count N`: the faults the cause may hold; a run in which it
holds more fails, so that a new input with an old symptom, or a new loss on a listed input,
fails the sweep. A pattern is "INPUTS | ROAD | READER: WHAT": INPUTS the keys of the inputs it
was seen on (separated by blanks or commas, "@NAME" for a set that an `inputs NAME:` line of
the cause defines; a line that starts with a blank goes on with the one above), ROAD a road's
name or "@NAME" for a set of roads (`roads NAME: ROAD; ROAD`), READER the reader's name, WHAT a
pattern of what it found ('*' any run of characters). A fault is the cause's when the road
and the reader are the pattern's, its WHAT matches, and every input it names is among the
pattern's. No pattern names no input: none may stand for every input of a source.
"""
import collections
import re

KINDS = ("By design:", "Checker:", "Mending (")


def glob_match(pattern, text):
    return glob_regex(pattern).fullmatch(text) is not None


_regexes = {}


def glob_regex(pattern):
    r = _regexes.get(pattern)
    if r is None:
        r = _regexes[pattern] = re.compile(".*".join(re.escape(p) for p in pattern.split("*")), re.S)
    return r


def split_fault(line):
    """(keys, road, reader, what) of a fault line "K1, K2 | ROAD | READER: WHAT"."""
    parts = line.split(" | ", 2)
    if len(parts) < 3:
        return [line], "", "", ""
    reader, _, what = parts[2].partition(": ")
    return parts[0].split(", "), parts[1], reader, what


class Pattern:
    def __init__(self, text, keys, roads, reader, what, cause):
        self.text, self.keys, self.roads, self.reader, self.what, self.cause = text, keys, roads, reader, what, cause

    def matches(self, keys, road, reader, what):
        return (reader == self.reader and road in self.roads and all(k in self.keys for k in keys) and
                glob_match(self.what, what))


class Cause:
    def __init__(self, comment):
        self.comment = comment
        self.text = " ".join(comment)
        self.kind = next((k for k in KINDS if self.text.startswith(k)), None)
        if self.kind == "Mending (":
            self.kind = self.text[:self.text.find("):") + 2] if "):" in self.text else None
        self.count = None
        self.patterns = []


class ListError(ValueError):
    pass


def read(path):
    """The causes of the list, in order. Raises ListError naming the line of a list that does
    not read: a cause of no kind or without its count, a pattern that names no input, a set
    that no line defines."""
    lines = open(path, encoding="utf-8").read().split("\n")
    at = 0
    while at < len(lines) and lines[at].startswith("#"):
        at += 1
    # Lines that start with a blank go on with the line above.
    joined = []
    for n, line in enumerate(lines[at:], at + 1):
        if line[:1] in (" ", "\t") and line.strip() and joined and not joined[-1][1].startswith("#"):
            joined[-1] = (joined[-1][0], joined[-1][1] + " " + line.strip())
        else:
            joined.append((n, line))
    causes, comment, sets = [], [], {}
    for n, line in joined:
        where = "%s:%d" % (path, n)
        if line.startswith("#"):
            if causes and causes[-1].patterns and not comment:
                sets = {}
            if not comment and causes and not causes[-1].patterns:
                raise ListError("%s: the cause %r holds no pattern" % (where, causes[-1].text[:60]))
            comment.append(line.lstrip("#").strip())
            continue
        if not line.strip():
            continue
        if comment:
            causes.append(Cause(comment))
            comment, sets = [], {}
            if not causes[-1].kind:
                raise ListError("%s: the cause %r is of no kind (its comment starts with %s)" % (
                    where, causes[-1].text[:60], ", ".join('"%s"' % k if k != "Mending (" else '"Mending (BRANCH):"'
                                                          for k in KINDS)))
        if not causes:
            raise ListError("%s: a pattern with no cause above it" % where)
        cause = causes[-1]
        m = re.fullmatch(r"count (\d+)", line.strip())
        if m:
            cause.count = int(m.group(1))
            continue
        m = re.fullmatch(r"(inputs|roads) ([\w.~+-]+): (.*)", line.strip())
        if m:
            items = m.group(3).split("; ") if m.group(1) == "roads" else re.split(r"[\s,]+", m.group(3).strip())
            sets[(m.group(1), m.group(2))] = [x.strip() for x in items if x.strip()]
            continue
        parts = line.split(" | ", 2)
        if len(parts) != 3 or ": " not in parts[2]:
            raise ListError("%s: not a pattern 'INPUTS | ROAD | READER: WHAT': %r" % (where, line[:100]))
        keys = set()
        for k in re.split(r"[\s,]+", parts[0].strip()):
            if k.startswith("@"):
                if ("inputs", k[1:]) not in sets:
                    raise ListError("%s: no 'inputs %s:' line in the cause above" % (where, k[1:]))
                keys |= set(sets[("inputs", k[1:])])
            elif k:
                keys.add(k)
        if not keys or any("*" in k for k in keys):
            raise ListError("%s: a pattern must name the inputs it was seen on, not %r" % (where, parts[0][:60]))
        road = parts[1].strip()
        if road.startswith("@"):
            if ("roads", road[1:]) not in sets:
                raise ListError("%s: no 'roads %s:' line in the cause above" % (where, road[1:]))
            roads = set(sets[("roads", road[1:])])
        else:
            roads = {road}
        reader, _, what = parts[2].partition(": ")
        cause.patterns.append(Pattern(line, keys, roads, reader, what, cause))
    if comment:
        raise ListError("%s: a comment at the end with no pattern" % path)
    for c in causes:
        if c.count is None:
            raise ListError("%s: the cause %r has no 'count N' line" % (path, c.text[:60]))
        if not c.patterns:
            raise ListError("%s: the cause %r holds no pattern" % (path, c.text[:60]))
    return causes


class Matcher:
    """Finds the pattern of each fault quickly: by reader, then by road."""

    def __init__(self, causes):
        self.by = collections.defaultdict(list)
        for c in causes:
            for p in c.patterns:
                for road in p.roads:
                    self.by[(p.reader, road)].append(p)

    def find(self, line):
        keys, road, reader, what = split_fault(line)
        for p in self.by.get((reader, road), ()):
            if p.matches(keys, road, reader, what):
                return p
        return None


# ---- Narrowed patterns from a run's faults ----

QUOTED_START = re.compile(r"^(.*?'(?:[^'\\]|\\.){0,60}')")


def what_pattern(what):
    """A fault's WHAT narrowed to its first words: numbers (places, line and column numbers,
    counts) become '*', and what follows the first quoted words (or the first 100 characters)
    too."""
    m = QUOTED_START.match(what)
    head = m.group(1) if m and len(m.group(1)) < 200 else what[:100]
    head = re.sub(r"[0-9A-Fa-f]{16,32}", "*", head)  # a UNID or a replica id: new every run
    head = re.sub(r"\d+", "*", head)
    head = re.sub(r"\*+", "*", head)
    return head + ("*" if len(head) < len(what) or not head.endswith("*") else "")


def propose(causes_faults, width=100):
    """The lines of narrowed patterns for each cause: {cause: [lines]} from {cause: [fault
    lines]}. Faults alike but for their inputs share a pattern; patterns alike but for their
    road share a set of roads; a long list of inputs becomes a set of the cause."""
    out = {}
    for cause, faults in causes_faults.items():
        by_what = collections.defaultdict(lambda: collections.defaultdict(set))
        for f in faults:
            keys, road, reader, what = split_fault(f)
            by_what[(reader, what_pattern(what))][road] |= set(keys)
        lines, sets = [], {}
        n_roads = 0
        for (reader, what), roads in sorted(by_what.items()):
            by_keys = collections.defaultdict(list)
            for road, keys in roads.items():
                by_keys[tuple(sorted(keys))].append(road)
            for keys, rs in sorted(by_keys.items()):
                name = sets.get(keys)
                if len(keys) > 3 and name is None:
                    name = sets[keys] = "i%d" % (len(sets) + 1)
                    lines.append(wrap("inputs %s: %s" % (name, " ".join(keys)), width))
                if len(rs) > 1:
                    n_roads += 1
                    lines.append("roads r%d: %s" % (n_roads, "; ".join(sorted(rs))))
                road = "@r%d" % n_roads if len(rs) > 1 else rs[0]
                lines.append("%s | %s | %s: %s" % ("@" + name if name else ", ".join(keys), road, reader, what))
        out[cause] = ["count %d" % len(faults)] + lines
    return out


def wrap(line, width):
    words, out, cur = line.split(" "), [], ""
    for w in words:
        if cur and len(cur) + 1 + len(w) > width:
            out.append(cur)
            cur = "  " + w
        else:
            cur = (cur + " " + w) if cur else w
    out.append(cur)
    return "\n".join(out)
