#!/usr/bin/env python3
"""The sweep's inputs, gathered where they lie: the pages and mails of the packages that
packages.tsv names, the generated mails and pages (mailgen.py, pagegen.py, written into
WORK/générés: a folder whose name holds a letter past ASCII, so that every road opens such a
path), the shared real rich-text bodies.

Usage: gather.py WORK [--pages N] [--package-mails N] [--sample ci] [--seed S]
Writes WORK/inputs.tsv ("key<TAB>kind<TAB>source<TAB>path<TAB>flags<TAB>name<TAB>root", one input
a line: the name is its source and its path inside the package, or the generator and its seed; a
page's root is its package's documentation folder, the folder holding all the pages the package
gives, which the import takes as the site's root) and
prints what it took. A package that packages.tsv names and that is not installed fails with a
line naming it.

Pages: each generator's pages are chosen by a hash of their paths (the same every run), the
generators sharing N so that none holds more than a fifth of them (a generator with fewer pages
leaves its share to the others); of the pages that declare a charset other than UTF-8, up to
half a generator's share is taken first. `--sample ci`: the fixed sample that CI runs, taken
from the whole run's inputs by the hash: 150 pages spread over every generator, 40 package
mails, one generated mail of each variant, one generated page of each variant of its shapes
(of the character sets, those of CI_CHARSETS), 6 rich-text bodies.

A whole run also takes every other file of every listed source (the wide draw, flagged "wide":
its import and the plain-text render alone), and writes WORK/sources.tsv, each source's files
held and drawn, for the report.
"""
import argparse
import collections
import email
import email.policy
import gzip
import hashlib
import mailbox
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import mailgen  # noqa: E402
import pagegen  # noqa: E402

NON_UTF8 = re.compile(rb"charset=[\"']?(?!utf-?8)[\w-]+", re.I)
# A page that sends its reader on at once (a language chooser's meta refresh of 0 seconds): a
# browser shows the other page, so its own words have no reader to be held to.
# A CD file begins with the type word of a composite (rich-text) item, little-endian.
CD_TYPE_WORD = b"\x01\x00"
REFRESH_AT_ONCE = re.compile(rb"<meta[^>]+http-equiv=[\"']?refresh[\"']?[^>]*content=[\"']?\s*0\s*[;,]", re.I)


# The CI sample: pages over every generator, mails of the packages, rich-text bodies (and one
# generated mail of each variant).
CI_PAGES, CI_PACKAGE_MAILS, CI_BODIES = 150, 40, 6
# The generated pages' character sets the CI sample takes (the others the whole run takes): the
# sets of the wider tables, the Cyrillic ones, the marked ones and the one browsers refuse.
CI_CHARSETS = {"EUC-KR", "ks_c_5601-1987", "ISO-2022-KR", "KOI8-R", "windows-1251", "Shift_JIS", "EUC-JP",
               "gb18030", "gb2312", "Big5", "windows-1258", "utf-16le-bom", "utf-8-undeclared"}
# Where the generated inputs go inside the work folder: a name past ASCII.
GENERATED = "g\u00e9n\u00e9r\u00e9s"


def rank(name):
    return hashlib.sha256(name.encode()).hexdigest()


def sources(listing):
    rows = []
    for line in open(listing, encoding="utf-8"):
        if line.strip() and not line.startswith("#"):
            kind, generator, package, pattern = line.rstrip("\n").split("\t")
            rows.append((kind, generator, package, re.compile(pattern)))
    return rows


def installed(package):
    r = subprocess.run(["dpkg-query", "-W", "-f=${Status}", package], capture_output=True, text=True)
    return r.returncode == 0 and "install ok installed" in r.stdout


def files_of(package, pattern):
    r = subprocess.run(["dpkg", "-L", package], capture_output=True, text=True, check=True)
    return sorted(p for p in r.stdout.splitlines() if pattern.search(p) and os.path.isfile(p) and
                  not os.path.islink(p))


def key_of(prefix, path):
    """A key for the input: its source and the tail of its path, in characters any file name
    takes, with a hash that keeps two alike apart."""
    tail = "~".join(path.split("/")[-3:])
    tail = re.sub(r"[^A-Za-z0-9._~-]", "_", tail)[-60:]
    return "%s~%s~%s" % (prefix, tail, rank(path)[:6])


def share(pools, total, cap=None):
    """How many of each pool to take: equal shares of `total`, a pool with fewer giving the rest
    to the others, none past `cap` (a fifth of `total` unless given)."""
    cap = cap or total // 5
    want = {g: 0 for g in pools}
    left = total
    open_ = [g for g in pools if pools[g]]
    while left > 0 and open_:
        each = max(1, left // len(open_))
        for g in list(open_):
            room = min(len(pools[g]), cap) - want[g]
            take = min(each, room, left)
            want[g] += take
            left -= take
            if want[g] >= min(len(pools[g]), cap):
                open_.remove(g)
            if left <= 0:
                break
    return want


def unpacked(path, work):
    """The page itself: a page the package keeps compressed (NAME.html.gz) is read from its
    copy unpacked into WORK/pages (made once)."""
    if not path.endswith(".gz"):
        return path
    copy = os.path.join(work, "pages", rank(path)[:12] + "-" + os.path.basename(path)[:-3])
    if not os.path.exists(copy):
        os.makedirs(os.path.dirname(copy), exist_ok=True)
        with gzip.open(path, "rb") as f, open(copy + ".part", "wb") as out:
            out.write(f.read())
        os.rename(copy + ".part", copy)
    return copy


LIST_AT_END = re.compile(rb"</(ul|ol|dl)>\s*(</(div|td|tr|table|section|main|article|center)>\s*)*</body>", re.I)
SCRIPT = re.compile(rb"<script\b.*?</script\s*>", re.I | re.S)


def ends_in_list(path):
    """Whether the page's body ends in a list."""
    with open(path, "rb") as f:
        return bool(LIST_AT_END.search(SCRIPT.sub(b"", f.read())))


def declares_other_charset(path):
    with open(path, "rb") as f:
        return bool(NON_UTF8.search(f.read(2048)))


def redirects_at_once(path):
    with open(path, "rb") as f:
        return bool(REFRESH_AT_ONCE.search(f.read(2048)))


def pick_pages(paths, n, work):
    other = sorted((p for p in paths if declares_other_charset(unpacked(p, work))), key=rank)[:n // 2]
    rest = sorted((p for p in paths if p not in set(other)), key=rank)
    return sorted(other + rest[:n - len(other)], key=rank)


# A mail's first line is a header field ("Name: value", blanks before it aside), or a mail box's
# "From " line.
FIRST_LINE = re.compile(rb"^[ \t]*(From |[!-9;-~]+:)")


def mail_flags(path):
    """"html" for a mail with an HTML part of its own (one inside a forwarded mail is that
    mail's, and one attached as a file is a file); "noheaders" for a file that is no mail (its
    first line is no header field): the import must refuse it, naming why; "box" for a mail box
    (its first line a "From " separator: a document per message), with "html:K" for each of its
    messages from the second on that has an HTML part ("html" is the first message's)."""
    with open(path, "rb") as f:
        first = f.read(1000)
    if not FIRST_LINE.match(first):
        return "noheaders"

    def html(part):
        if part.get_content_type() == "message/rfc822":
            return False
        if part.is_multipart():
            return any(html(p) for p in part.get_payload())
        return part.get_content_type() == "text/html" and part.get_content_disposition() != "attachment"
    if first.startswith(b"From "):
        flags = ["box"]
        for k, m in enumerate(mailbox.mbox(path, create=False)):
            if html(m):
                flags.append("html" if k == 0 else "html:%d" % (k + 1))
        return " ".join(flags)
    with open(path, "rb") as f:
        m = email.message_from_binary_file(f, policy=email.policy.compat32)
    return "html" if html(m) else ""


def rich_text(shared, work):
    """The real rich-text bodies: each Body or $Body item of the shared corpus (form, subform and
    page bodies, an about document's), made into a CD file as `item export` writes one: the type
    word (1) and then the item's values in order (the corpus keeps each value without it).
    Answers (id, path of the CD file, name)."""
    folder = os.path.join(shared, "corpora", "real-rich-text")
    table = os.path.join(folder, "provenance.tsv")
    if not os.path.isfile(table):
        sys.exit("sweep: the shared corpus folder %s is missing" % folder)
    made = os.path.join(work, "richtext")
    os.makedirs(made, exist_ok=True)
    found = []
    for line in open(table, encoding="utf-8"):
        f = line.rstrip("\n").split("\t")
        if line.startswith("#") or len(f) < 8 or f[7] not in ("Body", "$Body"):
            continue
        values = [os.path.join(folder, "values", "%s.%d.cd" % (f[0], k)) for k in range(int(f[1]))]
        if not values or not all(os.path.isfile(v) for v in values):
            sys.exit("sweep: the corpus lacks a value of %s (%s values)" % (f[0], f[1]))
        path = os.path.join(made, f[0] + ".cd")
        with open(path, "wb") as out:
            out.write(CD_TYPE_WORD)
            for v in values:
                out.write(open(v, "rb").read())
        found.append((f[0], os.path.abspath(path), "real-rich-text: %s of %s (%s)" % (
            "values/%s.0.cd" % f[0] if len(values) == 1 else "values/%s.0-%d.cd" % (f[0], len(values) - 1),
            f[5], f[6])))
    return sorted(found, key=lambda x: rank(x[0]))


def ci_mails(generated):
    """The generated mails of the CI sample: one of each variant the generator makes (each
    charset in each transfer encoding, each kind of broken part, each long-line shape...), the
    first of each by the hash."""
    first = {}
    for p in sorted(generated, key=lambda p: rank(os.path.basename(p))):
        first.setdefault(mailgen.variant(os.path.basename(p)), p)
    return sorted(first.values(), key=lambda p: rank(os.path.basename(p)))


def ci_pages(generated):
    """The generated pages of the CI sample: one of each variant of each shape (of the character
    sets, those of CI_CHARSETS), the first of each by the hash."""
    first = {}
    for p in sorted(generated, key=lambda p: rank(os.path.basename(p))):
        shape, which = pagegen.variant(os.path.basename(p))
        if shape != "charset" or which in CI_CHARSETS:
            first.setdefault((shape, which), p)
    return sorted(first.values(), key=lambda p: rank(os.path.basename(p)))


WIDE = "wide"


def the_rest(pages, mails, inputs, roots, work):
    """The inputs of every file of every listed source that `inputs` (the sample) does not take,
    each flagged "wide": it goes through its import and the plain-text render alone, its words
    checked there (the other roads keep their sample)."""
    taken = {row[0] for row in inputs}
    rest = []
    for generator in sorted(pages):
        for pkg, p in sorted(pages[generator], key=lambda x: rank(x[1])):
            if key_of(pkg, p) not in taken:
                rest.append((key_of(pkg, p), "page", generator + "/" + pkg, unpacked(p, work), WIDE, "%s %s" % (pkg, p),
                             roots[pkg] if unpacked(p, work) == p else ""))
    for source in sorted(mails):
        for pkg, p in sorted(mails[source], key=lambda x: rank(x[1])):
            if key_of(source, p) not in taken:
                rest.append((key_of(source, p), "mail", source + "/" + pkg, p, (mail_flags(p) + " " + WIDE).strip(),
                             "%s %s" % (pkg, p)))
    return rest


def write_sources(path, held, inputs):
    """WORK/sources.tsv: each listed source's kind and name, the files it holds, its pages that
    send their reader on at once (no input), the inputs the sample takes and those of the wide
    draw (flagged "wide")."""
    taken = collections.Counter((row[1], row[2]) for row in inputs if WIDE not in row[4].split())
    wide = collections.Counter((row[1], row[2]) for row in inputs if WIDE in row[4].split())
    with open(path, "w", encoding="utf-8") as f:
        for (kind, source), (files, sent_on) in held.items():
            f.write("%s\t%s\t%d\t%d\t%d\t%d\n" % (kind, source, files, sent_on, taken[(kind, source)],
                                                 wide[(kind, source)]))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("work")
    ap.add_argument("--pages", type=int, default=1500)
    ap.add_argument("--package-mails", type=int, default=120)
    ap.add_argument("--sample", choices=["all", "ci"], default="all")
    ap.add_argument("--seed", type=int, default=87)
    ap.add_argument("--shared", default=os.path.join(HERE, "..", "..", "..", "shared"))
    ap.add_argument("--packages", default=os.path.join(HERE, "packages.tsv"))
    a = ap.parse_args()
    listing = sources(a.packages)
    missing = sorted({p for _, _, p, _ in listing if not installed(p)})
    if missing:
        for p in missing:
            print("sweep: the package %s is not installed (scripts/setup --sweep installs it)" % p)
        return 1
    ci = a.sample == "ci"
    pages, mails = collections.defaultdict(list), collections.defaultdict(list)
    held = collections.OrderedDict()  # (kind, source): [files the package holds, pages that send on]
    for kind, generator, package, pattern in listing:
        found = files_of(package, pattern)
        if not found:
            print("sweep: the package %s holds no file matching %s" % (package, pattern.pattern))
            return 1
        source = (kind, "%s/%s" % (generator, package))
        held.setdefault(source, [0, 0])[0] += len(found)
        if kind == "page":
            kept = [p for p in found if not redirects_at_once(unpacked(p, a.work))]
            held[source][1] += len(found) - len(kept)
            found = kept
        (pages if kind == "page" else mails)[generator] += [(package, p) for p in found]
    # Each package's documentation folder: the one that holds all its pages, where a page's
    # "/x" starts and up to which its "../" climbs.
    roots = {}
    for generator in pages:
        for pkg, p in pages[generator]:
            roots.setdefault(pkg, []).append(os.path.dirname(p))
    roots = {pkg: os.path.commonpath(folders) for pkg, folders in roots.items()}
    # The whole run's inputs first; the CI sample is taken from them, so that every input of the
    # sample is one of the whole run's (a cause's count in the list holds for both).
    inputs = []
    for generator, n in share({g: v for g, v in pages.items()}, a.pages).items():
        by_path = dict((p, pkg) for pkg, p in pages[generator])
        chosen = pick_pages(list(by_path), n, a.work)
        if ci:
            whole = chosen
            chosen = pick_pages(chosen, share({g: v for g, v in pages.items()}, CI_PAGES)[generator], a.work)
            # A body that ends in a list (a road that drops a page's last element shows there).
            ends = next((p for p in whole if ends_in_list(unpacked(p, a.work))), None)
            if ends and ends not in chosen and not any(ends_in_list(unpacked(p, a.work)) for p in chosen):
                chosen.append(ends)
        for p in chosen:
            inputs.append((key_of(by_path[p], p), "page", generator + "/" + by_path[p], unpacked(p, a.work), "",
                           "%s %s" % (by_path[p], p),
                           # A page read from a compressed file lies in the work folder, outside
                           # its package's folder: its own folder is its limit.
                           roots[by_path[p]] if unpacked(p, a.work) == p else ""))
    whole_share = share(mails, a.package_mails, cap=10 ** 6)
    ci_share = share(mails, CI_PACKAGE_MAILS, cap=10 ** 6)
    for source, n in whole_share.items():
        for pkg, p in sorted(mails[source], key=lambda x: rank(x[1]))[:min(n, ci_share[source]) if ci else n]:
            inputs.append((key_of(source, p), "mail", source + "/" + pkg, p, mail_flags(p), "%s %s" % (pkg, p)))
    # A whole run also takes every other file of every source, through the import and the plain
    # text alone.
    if not ci:
        inputs += the_rest(pages, mails, inputs, roots, a.work)
    made = os.path.join(a.work, GENERATED)
    folder = os.path.join(made, "pages")
    for p in ci_pages(pagegen.generate(folder, a.seed)) if ci else \
            sorted(pagegen.generate(folder, a.seed), key=lambda p: rank(os.path.basename(p))):
        inputs.append(("pgen~" + os.path.splitext(os.path.basename(p))[0][5:], "page", "generator",
                       os.path.abspath(p), "", "pagegen.py (seed %d) %s" % (a.seed, os.path.basename(p)),
                       os.path.abspath(folder)))
    generated = mailgen.generate(os.path.join(made, "mails"), a.seed)
    for p in ci_mails(generated) if ci else sorted(generated, key=lambda p: rank(os.path.basename(p))):
        inputs.append(("gen~" + os.path.basename(p)[4:-4], "mail", "generator", os.path.abspath(p), mail_flags(p),
                       "mailgen.py (seed %d) %s" % (a.seed, os.path.basename(p))))
    for ident, path, name in rich_text(a.shared, a.work)[:CI_BODIES if ci else None]:
        inputs.append(("rt~" + ident, "richtext", "real-rich-text", path, "", name))
    os.makedirs(a.work, exist_ok=True)
    with open(os.path.join(a.work, "inputs.tsv"), "w", encoding="utf-8") as f:
        for row in inputs:
            f.write("\t".join(row + ("",) * (7 - len(row))) + "\n")
    write_sources(os.path.join(a.work, "sources.tsv"), held, inputs)
    kinds = collections.Counter(row[1] for row in inputs)
    gens = collections.Counter(row[2].split("/")[0] for row in inputs if row[1] == "page")
    print("sweep: %d pages (%s), %d mails, %d rich-text bodies" % (
        kinds["page"], ", ".join("%s %d" % g for g in sorted(gens.items())), kinds["mail"], kinds["richtext"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
