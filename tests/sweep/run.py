#!/usr/bin/env python3
"""The sweep: gathers the inputs, runs them in batches through the matrix's roads and readers
(the test program's Sweep.Batch, one batch a run), and writes the report.

Usage: run.py --build BUILD [--cores N] [--minutes M] [--sample all|ci] [--share N] [--work DIR]
              [--report FILE] [--batch N] [--keep] [--report-only] [--only RE]

--cores: the processors the sweep may use (batches run beside one another, two commands and
readers at a time in each); --minutes: no batch starts after that many minutes (the report
says how many ran); --sample ci: the fixed sample CI runs (gather.py); --share N: each input
takes one in N of the roads that read one document, and Chromium and epubcheck open one in N
of the roads that write many (the CI sample's default is 3; every such road still meets every
source: tests/sweep/README.md). The report (REPORT.md:
tests/sweep/REPORT.md for a whole run, WORK/REPORT.md for a sample) gives the inputs by kind,
the road runs, the readers' verdicts, the faults grouped by cause (each with its count and
three example inputs), the time and peak memory of each road and its slowest input.

Faults still open are listed by cause in open_faults.txt (faultlist.py reads it): a listed
fault is reported, not failed; a fault no pattern lists fails the run, and so does a cause that
holds more faults than its count and, in a whole run that every batch finished, a pattern that
matched nothing. --only RE: the inputs whose keys the expression finds, alone (a partial run,
its report in WORK/REPORT.md). Exits 0 when the run holds no unlisted fault, no cause past its
count (and no stale pattern), 1 otherwise.
"""
import argparse
import collections
import concurrent.futures
import datetime
import hashlib
import json
import os
import re
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, HERE)
import faultlist  # noqa: E402


CHAIN_EVERY = 12
# The wide draw's inputs in a batch: one road each, so many more than the sample's.
WIDE, WIDE_BATCH = "wide", 100


QUOTED = re.compile(r"'(?:[^'\\]|\\.)*'|\"(?:[^\"\\]|\\.)*\"")
FILE_LEAD = re.compile(r"^[^\s:|]+\.(?:x?html?|eml|json|xml|csv|ics|txt|mht|epub|rss)(?:/[^\s:]*)?: ")


def signature(line):
    """A fault's kind: its reader and what was wrong, with the words, numbers, names and file
    names of the one case taken out."""
    parts = line.split(" | ", 2)
    rest = parts[2] if len(parts) == 3 else line
    reader, _, what = rest.partition(": ")
    what = FILE_LEAD.sub("", what)
    what = QUOTED.sub("…", what)
    for _ in range(3):
        what = re.sub(r"\s*\([^()]*\)", "", what)
    what = re.sub(r"\bthe \w+ (export|conversion) of\b", r"the \1 of", what)
    what = re.sub(r"[\w.~-]*/[\w./~%-]*", "PATH", what)
    what = re.sub(r"\b[\w.~-]+\.(?:png|gif|jpe?g|svg|ico|bmp|html?|xhtml|eml|csv|xml|json|mht|epub|ics|css|js)\b",
                  "FILE", what)
    what = re.sub(r"\b[0-9A-F]{16,32}\b", "ID", what)
    what = re.sub(r"\d+", "N", what)
    return "%s: %s" % (reader, what[:160])


def road_of(line):
    parts = line.split(" | ", 2)
    return parts[1] if len(parts) == 3 else ""


def keys_of(line):
    return line.split(" | ", 1)[0].split(", ")


def run_batch(n, batch, args, work):
    folder = os.path.join(work, "batches")
    os.makedirs(folder, exist_ok=True)
    listing = os.path.join(folder, "%03d.tsv" % n)
    with open(listing, "w", encoding="utf-8") as f:
        f.write("".join("\t".join(row) + "\n" for row in batch))
    result = os.path.join(folder, "%03d.json" % n)
    env = dict(os.environ, TOLVA_SWEEP_INPUTS=listing, TOLVA_SWEEP_RESULT=result, TOLVA_SWEEP_THREADS=str(args.threads),
               TOLVA_BIN=os.path.join(args.build, "cli", "tolva"),
               TOLVA_SWEEP_EDITS=os.path.join(args.build, "tests", "test_edits"))
    # The batch's data folder and every file its roads write lie in a folder whose name holds a
    # letter past ASCII, so that every road opens such a path.
    env["TMPDIR"] = os.path.join(folder, "donn\u00e9es")
    os.makedirs(env["TMPDIR"], exist_ok=True)
    if args.share > 1:
        env["TOLVA_SWEEP_SHARE"] = "%d/%d" % (n % args.share, args.share)
    if args.keep:
        env["TOLVA_SWEEP_KEEP"] = os.path.join(folder, "%03d.kept" % n)
    started = time.time()
    r = subprocess.run([os.path.join(args.build, "tests", "test_sweep"), "--gtest_filter=Sweep.Batch"],
                       env=env, capture_output=True, text=True, errors="replace")
    with open(os.path.join(folder, "%03d.log" % n), "w", encoding="utf-8") as f:
        f.write(r.stdout + r.stderr)
    if r.returncode != 0 or not os.path.exists(result):
        return n, None, "batch %d (%s ...) did not finish: exit %d\n%s" % (
            n, batch[0][0], r.returncode, (r.stdout + r.stderr)[-1500:]), time.time() - started
    return n, json.load(open(result, encoding="utf-8")), None, time.time() - started


def batch_listing(work, shared, args):
    """The batches of the gathered inputs (WORK/inputs.tsv)."""
    inputs = [line.rstrip("\n").split("\t") for line in open(os.path.join(work, "inputs.tsv"), encoding="utf-8")]
    if getattr(args, "only", ""):
        inputs = [row for row in inputs if re.search(args.only, row[0])]
    # Batches of pages, mails and bodies mixed, by a hash of the keys: the collection roads take
    # many kinds at once.
    inputs.sort(key=lambda row: hashlib.sha256(row[0].encode()).hexdigest())
    # The wide draw (every other file of the sources: its import and the plain text alone) goes
    # in batches of its own after the sample's, which take every road.
    wide = [row for row in inputs if WIDE in row[4].split()]
    inputs = [row for row in inputs if WIDE not in row[4].split()]
    # One input in CHAIN_EVERY, by the same hash, also takes a chain of edits; every real
    # rich-text body does.
    for row in inputs:
        if row[1] == "richtext" or int(hashlib.sha256(row[0].encode()).hexdigest()[:8], 16) % CHAIN_EVERY == 0:
            row[4] = (row[4] + " chain").strip()
    # With a share of N, each input takes one in N of the roads that read one document at a time
    # (the collection roads still take every input): its place among the inputs of its kind and
    # source, by the same hash, says which, so that every such road still meets every source.
    if args.share > 1:
        rank = collections.Counter()
        for row in inputs:
            row[4] = (row[4] + " share=%d/%d" % (rank[(row[1], row[2])] % args.share, args.share)).strip()
            rank[(row[1], row[2])] += 1
    size = args.batch or (30 if args.sample == "ci" else 40)
    return [inputs[i:i + size] for i in range(0, len(inputs), size)] + \
        [wide[i:i + WIDE_BATCH] for i in range(0, len(wide), WIDE_BATCH)]


def human(kib):
    return "%.0f MiB" % (kib / 1024) if kib >= 10240 else "%d KiB" % kib


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--cores", type=int, default=4)
    ap.add_argument("--minutes", type=float, default=0)
    ap.add_argument("--sample", choices=["all", "ci"], default="all")
    ap.add_argument("--work", default="")
    ap.add_argument("--report", default="")
    ap.add_argument("--batch", type=int, default=0)
    ap.add_argument("--share", type=int, default=0, help="each input takes one in N of the one-document roads "
                    "(default: 3 for the CI sample, 1 for a whole run)")
    ap.add_argument("--keep", action="store_true")
    ap.add_argument("--only", default="", help="the inputs whose keys this regular expression finds, alone")
    ap.add_argument("--shared", default=os.path.join(ROOT, "..", "shared"))
    ap.add_argument("--report-only", action="store_true", help="write the report again from the batches a run left")
    args = ap.parse_args()
    args.build = os.path.abspath(args.build)
    args.share = args.share or (3 if args.sample == "ci" else 1)
    work = os.path.abspath(args.work or os.path.join(args.build, "sweep-" + args.sample))
    report_path = args.report or (os.path.join(HERE, "REPORT.md") if args.sample == "all" and not args.only else
                                  os.path.join(work, "REPORT.md"))
    shared = args.shared if os.path.isdir(args.shared) else os.path.join(ROOT, "..", "..", "shared")
    if args.report_only:
        folder = os.path.join(work, "batches")
        listed = sorted(f for f in os.listdir(folder) if f.endswith(".tsv"))
        results = [json.load(open(os.path.join(folder, f[:-4] + ".json"), encoding="utf-8")) for f in listed
                   if os.path.exists(os.path.join(folder, f[:-4] + ".json"))]
        batches = len(batch_listing(work, shared, args))
        # The run's wall time: from its first batch's listing to its last result.
        stamps = [os.path.getmtime(os.path.join(folder, f)) for f in os.listdir(folder)]
        wall = max(stamps) - min(stamps) if stamps else 0
        return write_report(args, work, results, [], batches, batches - len(results), wall,
                            len(results) == batches, report_path)
    started = time.time()
    os.makedirs(work, exist_ok=True)
    g = subprocess.run([sys.executable, os.path.join(HERE, "gather.py"), work, "--sample", args.sample,
                        "--shared", shared], text=True, capture_output=True)
    print(g.stdout + g.stderr, end="")
    if g.returncode != 0:
        return 1
    batches = batch_listing(work, shared, args)
    # A batch reads its outputs one after another in Python between its two parallel phases (the
    # roads, the outside readers): with few cores, two lanes of one thread keep both busy.
    args.threads = 2 if args.cores >= 4 else 1
    lanes = max(1, args.cores // args.threads)
    results, failures, done, skipped = [], [], 0, 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=lanes) as pool:
        pending = set()
        queue = list(enumerate(batches))
        while queue or pending:
            while queue and len(pending) < lanes:
                if args.minutes and time.time() - started > args.minutes * 60:
                    skipped = len(queue)
                    queue = []
                    break
                n, batch = queue.pop(0)
                pending.add(pool.submit(run_batch, n, batch, args, work))
            if not pending:
                break
            finished, pending = concurrent.futures.wait(pending, return_when=concurrent.futures.FIRST_COMPLETED)
            for f in finished:
                n, result, failure, seconds = f.result()
                done += 1
                if failure:
                    failures.append(failure)
                else:
                    results.append(result)
                print("sweep: batch %d done in %.0f s (%d of %d)%s" % (n, seconds, done, len(batches),
                                                                      " FAILED" if failure else ""), flush=True)
    wall = time.time() - started
    whole = not skipped and not failures
    return write_report(args, work, results, failures, len(batches), skipped, wall, whole, report_path)


def input_names(work, flags=None):
    """Each input's name (its source and its path inside the package, or the generator and its
    seed), from the run's listing; `flags`, a dict, takes each input's flags."""
    names = {}
    try:
        for line in open(os.path.join(work, "inputs.tsv"), encoding="utf-8"):
            row = line.rstrip("\n").split("\t")
            if len(row) >= 6:
                names[row[0]] = row[5]
            if flags is not None and len(row) >= 5:
                flags[row[0]] = row[4].split()
    except OSError:
        pass
    return names


def machine_free(line, work):
    """A fault line without the folders of the machine that ran it (the run's work folder)."""
    return line.replace(work + "/", "WORK/").replace(work, "WORK")


def judge(faults, causes):
    """Each fault's cause: (by cause [(cause, faults)], unlisted faults, stale patterns, causes
    past their count [(cause, faults)])."""
    matcher = faultlist.Matcher(causes)
    by_cause = collections.OrderedDict((c, []) for c in causes)
    seen, unlisted = collections.Counter(), []
    for f in faults:
        p = matcher.find(f)
        if p:
            seen[id(p)] += 1
            by_cause[p.cause].append(f)
        else:
            unlisted.append(f)
    stale = [p for c in causes for p in c.patterns if not seen[id(p)]]
    grown = [(c, fs) for c, fs in by_cause.items() if len(fs) > c.count]
    return by_cause, unlisted, stale, grown


def fault_rate(faults, runs):
    """The faults beside the road runs, as a reader takes it in: one in N runs while faults are
    the fewer, else how many a run holds on average (a run can find many)."""
    if not faults or not runs:
        return ""
    if faults <= runs:
        return "; one in %.0f road runs" % (runs / faults)
    return "; %.1f per road run" % (faults / runs)


def write_report(args, work, results, failures, batches, skipped, wall, whole, report_path):
    inputs = {i["key"]: i for r in results for i in r["inputs"]}
    flags = {}
    names = input_names(work, flags)
    for k, i in inputs.items():
        i["name"] = names.get(k) or machine_free(i["path"], work)
        i["wide"] = WIDE in flags.get(k, [])
    faults = [machine_free(f, work) for r in results for f in r["faults"]]
    try:
        causes = faultlist.read(os.path.join(HERE, "open_faults.txt"))
    except faultlist.ListError as e:
        print("sweep: the open-faults list does not read: %s" % e)
        return 1
    by_cause, unlisted, stale, grown = judge(faults, causes)
    if not (whole and args.sample == "all" and args.share == 1 and not args.only):
        stale = []
    new_kinds = collections.defaultdict(list)
    for f in unlisted:
        new_kinds[signature(f)].append(f)

    out = []
    w = out.append
    w("# The sweep's report\n")
    w("Written by `scripts/sweep` (%s run, %d cores) on %s; not edited by hand.\n" % (
        "whole" if args.sample == "all" and not args.only else "CI sample" if args.sample == "ci" else "partial",
        args.cores, datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")))
    w("- batches: %d of %d finished%s%s; wall time %.0f s" % (
        len(results), batches, ", %d not run%s" % (skipped, "" if args.report_only else " (time limit)") if skipped else "",
        ", %d failed" % len(failures) if failures else "", wall))
    kinds = collections.Counter(i["kind"] for i in inputs.values())
    w("- inputs: %d (%s)" % (len(inputs), ", ".join("%d %ss" % (n, k) for k, n in sorted(kinds.items()))))
    runs = [run for r in results for run in r["runs"]]
    imports = [i for r in results for i in r["imports"]]
    w("- road runs: %d, and %d imports%s" % (len(runs), len(imports), "; each input took one in %d of the roads that "
                                            "read one document" % args.share if args.share > 1 else ""))
    w("- edit chains: %d documents, %d steps" % (sum(r["chains"]["documents"] for r in results),
                                                sum(r["chains"]["steps"] for r in results)))
    listed = sum(len(fs) for fs in by_cause.values())
    w("- faults: %d (%d listed in %d causes, %d not listed in %d kinds)%s" % (
        len(faults), listed, sum(1 for fs in by_cause.values() if fs), len(unlisted), len(new_kinds),
        fault_rate(len(faults), len(runs) + len(imports))))
    kinds_of = collections.Counter(c.kind for c, fs in by_cause.items() if fs)
    w("- causes by kind: %s" % (", ".join("%s %d" % (k.rstrip(":"), n) for k, n in sorted(kinds_of.items())) or "none"))
    clean = passing(inputs, faults)
    w("- inputs that pass every road: %d of %d (%.1f %%)" % (len(clean), len(inputs), 100.0 * len(clean) / max(1, len(inputs))))
    if grown:
        w("- causes past their count: %d" % len(grown))
    if stale:
        w("- listed patterns that matched nothing: %d" % len(stale))
    w("")
    drawn = source_table(work, inputs, imports)
    if drawn:
        w("## Sources: files held and imported\n")
        w("Each listed source's files (those its pattern finds in the package), its pages that send "
          "their reader on at once (no input), the inputs of the sample (every road) and of the wide "
          "draw (a whole run's every other file: the import and the plain text alone), and the "
          "inputs its import took in.\n")
        w("| kind | source | files held | sent on | sample | wide draw | imported |")
        w("| --- | --- | ---: | ---: | ---: | ---: | ---: |")
        for row in drawn:
            w("| %s | %s | %d | %d | %d | %d | %d |" % row)
        w("")
    w("## Inputs by kind\n")
    w("| kind | source | inputs | bytes |")
    w("| --- | --- | ---: | ---: |")
    for (kind, source), items in sorted(group_inputs(inputs.values()).items()):
        w("| %s | %s | %d | %d |" % (kind, source, len(items), sum(i["size"] for i in items)))
    w("")
    w("## Road runs, time and peak memory\n")
    w("Seconds are the wall time of one run of the road (its commands, one after another; a road "
      "that changes its note and is read through another command counts both), the mean over its "
      "runs and the most; a road that also runs again beside its own output, through a link and "
      "beside a user's files counts those runs apart (repeats). The peak is the largest resident "
      "size of any of its commands. The slowest input is the one whose run took longest.\n")
    w("| road | runs | failed | s per run | most s | slowest input (size) | repeats | s per repeat | peak |")
    w("| --- | ---: | ---: | ---: | ---: | --- | ---: | ---: | ---: |")
    per_road = collections.defaultdict(list)
    for run in runs:
        per_road[run["road"]].append(run)
    for key, _, seconds, peak, *_ in imports:
        kind = inputs.get(key, {}).get("kind", "")
        per_road[{"page": "import-html", "mail": "item import-mail", "richtext": "new + chunk import-file"}.get(
            kind, "import")].append({"documents": [key], "seconds": seconds, "peak_kib": peak, "code": 0})
    for road, rs in sorted(per_road.items(), key=lambda x: -sum(r["seconds"] for r in x[1]) / len(x[1])):
        slow = max(rs, key=lambda r: r["seconds"])
        who = slow["documents"][0] if len(slow["documents"]) == 1 else None
        size = inputs.get(who, {}).get("size")
        named = "%d inputs at once" % len(slow["documents"]) if who is None else \
            "%s (%d bytes)" % (inputs[who]["name"], size) if who in inputs else who
        repeats = sum(r.get("repeats", 0) for r in rs)
        w("| %s | %d | %d | %.2f | %.2f | %s | %s | %s | %s |" % (
            road.replace("|", "\\|"), len(rs), sum(r["code"] != 0 for r in rs),
            sum(r["seconds"] for r in rs) / len(rs), slow["seconds"], named.replace("|", "\\|"), repeats or "",
            "%.2f" % (sum(r.get("repeat_seconds", 0) for r in rs) / repeats) if repeats else "",
            human(max(r["peak_kib"] for r in rs))))
    w("")
    large = large_pages(inputs, runs, imports)
    if large:
        w("## Pages over 1 MB: each road's time beside the import's\n")
        w("A road that reads one document and takes more than %d times the import of the same page "
          "is a fault (the reader \"time\").\n" % SLOWER)
        w("| input (size) | import s | roads | slowest road | its s | times the import |")
        w("| --- | ---: | ---: | --- | ---: | ---: |")
        for name, size, took, n, slow, seconds in large:
            w("| %s (%d bytes) | %.2f | %d | %s | %.2f | %.1f |" % (name.replace("|", "\\|"), size, took, n,
                                                                  slow.replace("|", "\\|"), seconds,
                                                                  seconds / took if took else 0))
        w("")
    w("## Readers' verdicts\n")
    w("| reader | files opened | faults |")
    w("| --- | ---: | ---: |")
    verdicts = collections.defaultdict(lambda: [0, 0])
    for r in results:
        for reader, v in r["verdicts"].items():
            verdicts[reader][0] += v["files"]
            verdicts[reader][1] += v["faults"]
    for reader, (files, n) in sorted(verdicts.items()):
        w("| %s | %d | %d |" % (reader, files, n))
    w("")
    w("## Faults by cause\n")
    w("Listed causes come from open_faults.txt, with the count each may hold; a fault no pattern "
      "lists is grouped by its kind (its reader and what was wrong, the case's own words and "
      "numbers taken out).\n")

    def section(title, fs):
        examples = []
        for f in fs:
            for k in faultlist.split_fault(f)[0]:
                if k in inputs and k not in examples:
                    examples.append(k)
            if len(examples) >= 3:
                break
        roads = collections.Counter(road_of(f) for f in fs)
        w("### %s\n" % title)
        w("- %d faults, on %d roads (%s)" % (len(fs), len(roads), ", ".join("%s %d" % r for r in roads.most_common(3))))
        w("- inputs: " + "; ".join("`%s` (%s)" % (k, inputs[k]["name"]) for k in examples[:3]))
        w("- e.g. `%s`\n" % fs[0][:400].replace("`", "'"))
    for sig, fs in sorted(new_kinds.items(), key=lambda x: -len(x[1])):
        section("NOT LISTED: %s" % sig, fs)
    for c, fs in sorted(by_cause.items(), key=lambda x: -len(x[1])):
        if fs:
            section("%s %s (%d of at most %d)%s" % ("PAST ITS COUNT:" if len(fs) > c.count else "Listed:",
                                                   c.text.replace("\n", " "), len(fs), c.count,
                                                   ""), fs)
    if stale:
        w("## Listed patterns that matched nothing\n")
        for p in stale:
            w("- `%s`" % p.text)
        w("")
    if failures:
        w("## Batches that did not finish\n")
        for f in failures:
            w("```\n%s\n```" % machine_free(f[-1200:], work))
    with open(report_path, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")
    # The faults, one a line, beside the report, and the narrowed patterns they propose.
    with open(os.path.join(work, "faults.txt"), "w", encoding="utf-8") as f:
        f.write("".join(x + "\n" for x in faults))
    proposed = faultlist.propose(dict([(c.text, fs) for c, fs in by_cause.items() if fs] +
                                      [("NOT LISTED: " + sig, fs) for sig, fs in new_kinds.items()]))
    with open(os.path.join(work, "proposed.txt"), "w", encoding="utf-8") as f:
        for cause, lines in proposed.items():
            f.write("# %s\n%s\n\n" % (cause, "\n".join(lines)))
    for f in unlisted:
        print("FAULT\t" + f)
    for c, fs in grown:
        print("sweep: the cause '%s' holds %d faults, past its count %d (a new input or a new loss with its "
              "symptom)" % (c.text[:100], len(fs), c.count))
    for p in stale:
        print("sweep: the listed open fault '%s' no longer shows: take it off open_faults.txt" % p.text[:200])
    print("sweep: %d inputs, %d road runs, %d faults (%d listed, %d not listed) in %d kinds; %d batches of "
          "%d in %.0f s; report in %s" % (len(inputs), len(runs) + len(imports), len(faults), listed,
                                          len(unlisted), len(new_kinds) + sum(1 for fs in by_cause.values() if fs),
                                          len(results), batches, wall, report_path))
    # The closing count: an input passes when no fault that the list does not hold names it.
    failing = {k for f in unlisted for k in faultlist.split_fault(f)[0] if k in inputs}
    failing |= {k for _, fs in grown for f in fs for k in faultlist.split_fault(f)[0] if k in inputs}
    print("sweep: %d passed, %d failed; %d of %d inputs pass every road" % (
        len(inputs) - len(failing), len(failing) + len(stale) + len(failures), len(passing(inputs, faults)), len(inputs)))
    return 1 if unlisted or stale or failures or grown else 0


def passing(inputs, faults):
    """The inputs no fault names, listed or not: those that pass every road."""
    named = {k for f in faults for k in faultlist.split_fault(f)[0]}
    return [k for k in inputs if k not in named]


def source_table(work, inputs, imports):
    """Each source of WORK/sources.tsv (gather.py) that the run took an input of: (kind, source,
    files held, pages that send on, inputs of the sample, of the wide draw, inputs imported),
    the last three from the run's inputs and imports (exit code 0)."""
    try:
        rows = [line.rstrip("\n").split("\t") for line in open(os.path.join(work, "sources.tsv"), encoding="utf-8")]
    except OSError:
        return []
    taken, wide, took = collections.Counter(), collections.Counter(), collections.Counter()
    for i in inputs.values():
        (wide if i.get("wide") else taken)[(i["kind"], i["source"])] += 1
    for entry in imports:
        key = entry[0]
        if key in inputs and (len(entry) < 5 or entry[4] == 0):
            took[(inputs[key]["kind"], inputs[key]["source"])] += 1
    return [(kind, source, int(files), int(sent_on), taken[(kind, source)], wide[(kind, source)], took[(kind, source)])
            for kind, source, files, sent_on in (r[:4] for r in rows if len(r) >= 4)
            if taken[(kind, source)] or wide[(kind, source)]]


# A road that reads one page over LARGE bytes may take at most SLOWER times its import.
LARGE, SLOWER = 1000 * 1000, 5


def large_pages(inputs, runs, imports):
    """The pages over LARGE bytes, slowest against their import first: (name, size, import
    seconds, roads of that page alone, its slowest such road, its seconds)."""
    took = {entry[0]: entry[2] for entry in imports}
    found = []
    for key, i in inputs.items():
        if i["kind"] != "page" or i.get("size", 0) <= LARGE or key not in took:
            continue
        own = [r for r in runs if r["documents"] == [key]]
        if not own:
            continue
        slow = max(own, key=lambda r: r["seconds"])
        found.append((i.get("name", key), i["size"], took[key], len(own), slow["road"], slow["seconds"]))
    return sorted(found, key=lambda x: -x[5] / max(x[2], 1e-6))


def group_inputs(items):
    groups = collections.defaultdict(list)
    for i in items:
        groups[(i["kind"], i["source"])].append(i)
    return groups


if __name__ == "__main__":
    sys.exit(main())
