#!/usr/bin/env python3
"""The renderer's fixture documents through `tolva render`, checked by real parsers.

Usage: check_rtcorpus.py RTCORPUS TOLVA FOLDER [--all]

Makes the fixture database (rtcorpus) in FOLDER's data folder. Documents flagged "t" are
rendered through `tolva render` and loaded by headless Chromium: the text of the body (blocks as
blanks, white space and no-break spaces folded) must equal the plain-text rendering, and hostile
text must stay text. With --all, every document is also rendered as XHTML and HTML 4.01 under
each option set through `tolva render`, and checked with `xmllint --valid --nonet` and `onsgmls
-s -wnet` (local W3C DTDs); the test suite makes that check in process (tests/render).
Prints one line per problem; exit status 1 when there is any.
"""
import concurrent.futures
import html.parser
import os
import re
import shutil
import subprocess
import sys
import tempfile

OPTION_SETS = ["", "MoveStylesInline=Yes", "StandardFontTags=Yes",
               "UsePTags=Yes ForceParagraphs=Yes", "SectionsInCSS=Yes KreoLinksSections=Yes",
               "CSSBorders=Yes RespectHiddenFormulas=Yes"]
DTD = "/usr/share/xml/w3c-sgml-lib/schema/dtd"
CHROMIUM_FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                  "--disable-background-networking", "--disable-component-update", "--disable-sync"]
BLOCKS = {"div", "p", "li", "br", "h1", "h2", "h3", "h4", "h5", "h6", "tr", "td", "th", "table",
          "ul", "ol", "hr", "blockquote", "pre", "address", "body"}


class BodyText(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.parts, self.in_body, self.skip = [], False, 0
        self.elements, self.attributes = set(), set()

    def handle_starttag(self, tag, attrs):
        self.elements.add(tag)
        self.attributes.update(name for name, _ in attrs)
        if tag == "body":
            self.in_body = True
        if tag in ("script", "style"):
            self.skip += 1
        if tag in BLOCKS:
            self.parts.append(" ")

    def handle_endtag(self, tag):
        if tag in ("script", "style"):
            self.skip -= 1
        if tag in BLOCKS:
            self.parts.append(" ")

    def handle_data(self, data):
        if self.in_body and not self.skip:
            self.parts.append(data)


def fold(text):
    return re.sub(r"\s+", " ", text.replace("\u00a0", " ")).strip()


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, **kw)


def main():
    rtcorpus, tolva, folder = sys.argv[1:4]
    everything = "--all" in sys.argv[4:]
    problems = []
    env = dict(os.environ)
    data = os.path.join(folder, "data")
    os.makedirs(data, exist_ok=True)
    ini = os.path.join(folder, "notes.ini")
    with open(ini, "w") as f:
        f.write("[Notes]\nDirectory=%s\n" % data)
    env["NOTES_INI"] = ini
    listing = run([rtcorpus, "fixtures.nsf"], env=env)
    if listing.returncode != 0:
        print("rtcorpus failed: " + listing.stderr)
        return 1
    docs = [line.split("\t") for line in listing.stdout.splitlines() if line.count("\t") == 2]
    have_xmllint = shutil.which("xmllint") is not None
    have_onsgmls = shutil.which("onsgmls") is not None and os.path.isdir(DTD)
    catalog = os.path.join(folder, "html4.cat")
    with open(catalog, "w") as f:
        f.write('SGMLDECL "%s/sgml.dcl"\n' % DTD)
        f.write('PUBLIC "-//W3C//DTD HTML 4.01 Transitional//EN" "%s/REC-html401-19991224/loose.dtd"\n' % DTD)
        for name, file in (("Latin1", "HTMLlat1"), ("Symbols", "HTMLsymbol"), ("Special", "HTMLspecial")):
            f.write('PUBLIC "-//W3C//ENTITIES %s//EN//HTML" "%s/REC-html401-19991224/%s.ent"\n' % (name, DTD, file))
    sgml_env = dict(env, SP_CHARSET_FIXED="YES", SP_ENCODING="utf-8")

    def render(note, fmt, options, out):
        r = run([tolva, "render", "fixtures.nsf", note, "--format", fmt, "--options", options,
                 "--out", out], env=env)
        return r.returncode == 0

    jobs = []
    for note, name, flags in (docs if everything else []):
        for k, options in enumerate(OPTION_SETS):
            jobs.append((note, name, k, options))

    def check(job):
        note, name, k, options = job
        found = []
        x = os.path.join(folder, "%s-%d.xhtml" % (name, k))
        h = os.path.join(folder, "%s-%d.html" % (name, k))
        if not render(note, "XHTML", options, x):
            found.append("%s [%s]: XHTML rendering failed" % (name, options))
        elif have_xmllint:
            r = run(["xmllint", "--valid", "--nonet", "--noout", x])
            if r.returncode != 0:
                found.append("%s [%s]: xmllint: %s" % (name, options, r.stderr[:400]))
        if not render(note, "HTML", options, h):
            found.append("%s [%s]: HTML rendering failed" % (name, options))
        elif have_onsgmls:
            r = run(["onsgmls", "-s", "-wnet", "-c", catalog, h], env=sgml_env)
            if r.returncode != 0 or r.stdout or r.stderr:
                found.append("%s [%s]: onsgmls: %s" % (name, options, (r.stderr or r.stdout)[:400]))
        return found

    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        for found in pool.map(check, jobs):
            problems.extend(found)

    chromium = shutil.which("chromium") or shutil.which("chromium-browser")

    def visible(job):
        note, name, fmt = job
        page = os.path.join(folder, "%s-t.%s" % (name, "xhtml" if fmt == "XHTML" else "html"))
        plain = os.path.join(folder, "%s.txt" % name)
        if not render(note, fmt, "", page) or not render(note, "Plain Text", "", plain):
            return ["%s: rendering for the visible-text check failed" % name]
        profile = tempfile.mkdtemp(dir=folder)
        r = run([chromium] + CHROMIUM_FLAGS + ["--user-data-dir=" + profile, "--dump-dom",
                                               "file://" + page], timeout=120)
        shutil.rmtree(profile, ignore_errors=True)
        parser = BodyText()
        parser.feed(r.stdout)
        with open(plain, encoding="utf-8") as f:
            expected = fold(f.read())
        got = fold("".join(parser.parts))
        found = []
        if got != expected:
            found.append("%s (%s): visible text differs:\n  html:  %r\n  plain: %r" % (name, fmt, got[:300], expected[:300]))
        if "script" in parser.elements or "onclick" in parser.attributes:
            found.append("%s (%s): hostile text became markup" % (name, fmt))
        return found

    if chromium:
        tjobs = [(note, name, fmt) for note, name, flags in docs if "t" in flags for fmt in ("HTML", "XHTML")]
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            for found in pool.map(visible, tjobs):
                problems.extend(found)

    for p in problems:
        print(p)
    print("%d documents, %d option sets, %d problems" % (len(docs), len(OPTION_SETS), len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
