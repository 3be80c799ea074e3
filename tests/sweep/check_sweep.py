#!/usr/bin/env python3
"""The sweep's reading of one batch: the matrix's readers (tests/matrix/check_outputs.py) over
every output, with each document's words taken from its input as a reader of that input sees
them.

Usage: check_sweep.py MANIFEST.json RESULT.json   (in the batch's folder)

The manifest is the matrix's (documents, outputs) with the batch's inputs, the inputs the host
refused to take in, and what each import took. The words each input holds:
  a page: the words a browser shows (Chromium's rendered text of the page as it lies, its own
      scripts not run: scripts, styles, hidden inputs and what a script would write are no words); the imported document must hold those
      words in order, none glued, none split, and no word the page does not show (the import's
      road, "import-html"). The outputs are then held to the document's own words, as in the
      matrix, so that a word the import lost is one fault, not one per road.
  a mail: the words of every inline text part (plain or HTML) as Python's email reads them (of an alternative,
      the part a reader shows: the last one, the HTML one where there is one; an HTML part's
      words as the HTML parser reads them); every output that carries text must hold them.
  a rich-text body: its own records, as in the matrix.
Writes RESULT.json: the faults (one line each, as the matrix prints them), each road run with
its time and peak memory, what each reader opened, the inputs with their sizes.
"""
import codecs
import collections
import email
import email.policy
import html
import json
import mailbox
import os
import re
import shutil
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "matrix"))
import check_outputs as co  # noqa: E402

IMPORT = {"command": "import-html", "format": "page", "options": ""}
MAIL_IMPORT = {"command": "item import-mail", "format": "mail", "options": ""}


# The text parts a mail reader shows as text (a calendar or a card is data it reads): enriched
# and richtext too, their formatting commands no words.
SHOWN = ("text/plain", "text/html", "text/enriched", "text/richtext")
COMMAND = re.compile(r"<(/?)([A-Za-z0-9-]{1,60})>")
PARAM = re.compile(r"<param>.*?</param>", re.I | re.S)


def enriched_text(text, subtype):
    """An enriched (RFC 1896) or richtext (RFC 1341) text as it reads: its commands and their
    parameters dropped, "<<" (enriched) and <lt> (richtext) a "<", <nl> a line end."""
    if subtype == "richtext":
        text = re.sub(r"(?i)<nl>", "\n", text)
        text = re.sub(r"(?i)<lt>", "\x00", text)
    else:
        text = text.replace("<<", "\x00")
    return COMMAND.sub("", PARAM.sub("", text)).replace("\x00", "<")


# A tag or comment an HTML part leaves open at its end: a browser shows none of it (Python's
# parser would read it as text).
UNFINISHED_TAG = re.compile(r"""<(?:!--(?:(?!-->).)*|[A-Za-z/!?](?:[^>"']|"[^"]*"|'[^']*')*(?:"[^"]*|'[^']*)?)\Z""",
                            re.S)


def html_part_text(text):
    """The words a browser shows of an HTML part: its body, not its head's title, without a tag
    left open at its end."""
    return co.html_text(UNFINISHED_TAG.sub("", re.sub(r"(?is)<head\b.*?</head\s*>", " ", text)))


def part_text(part):
    """A text part's text as Python's email decodes it (a broken transfer encoding as far as it
    decodes). Bytes past ASCII in a part labelled US-ASCII (or not labelled), and the bytes of
    a part labelled with a charset nobody knows, are read as UTF-8 where they are valid UTF-8,
    else as windows-1252, as browsers and the library read them: such a label says nothing of
    them. A label of the checker's WIDER_TABLE is read by its wider table, a Latin-1
    label as windows-1252 (check_outputs.text_content)."""
    try:
        payload = part.get_payload(decode=True) or b""
        label = part.get_content_charset() or "us-ascii"
        if label in co.WIDER_TABLE:
            text = payload.decode(co.WIDER_TABLE[label], "replace")
            return as_shown(text, part)
        try:
            codecs.lookup(label)
            known = True
        except LookupError:
            known = False
        if not known or (label in ("us-ascii", "ascii") and max(payload, default=0) > 127):
            try:
                text = payload.decode("utf-8")
            except UnicodeDecodeError:
                text = payload.decode("cp1252", "replace")
            return as_shown(text, part)
    except (UnicodeDecodeError, LookupError):
        pass
    try:
        text = co.text_content(part)
    except Exception:
        payload = part.get_payload(decode=True) or b""
        text = payload.decode("latin-1")
    if not isinstance(text, str):
        text = text.decode("latin-1") if isinstance(text, bytes) else str(text)
    return as_shown(text, part)


def as_shown(text, part):
    """A text part's characters as its reader shows them: an HTML part's words, an enriched
    part's without its commands."""
    if part.get_content_subtype() in ("enriched", "richtext"):
        return enriched_text(text, part.get_content_subtype())
    if part.get_content_subtype() != "html":
        return text
    return html_part_text(text)


def shown_parts(part):
    """The inline text parts a reader shows, in order."""
    if part.get_content_type() == "message/rfc822":
        if part.get_content_disposition() == "attachment":
            return []
        inner = part.get_payload()
        inner = inner[0] if isinstance(inner, list) and inner else inner
        return shown_parts(inner) if isinstance(inner, email.message.Message) else []
    if part.get_content_maintype() == "multipart" and not part.is_multipart():
        # Its boundary never comes: the body is one text, as mail readers show it.
        return [part_text(part)]
    if part.is_multipart():
        subtype = part.get_content_subtype()
        children = list(part.iter_parts())
        if subtype == "alternative":
            texts = [c for c in children if c.get_content_type() in SHOWN or c.get_content_maintype() == "multipart"]
            html = [c for c in texts if c.get_content_type() == "text/html"]
            chosen = html[-1:] or texts[-1:]
            return [t for c in chosen for t in shown_parts(c)]
        return [t for c in children for t in shown_parts(c)]
    if part.get_content_type() not in SHOWN or part.get_content_disposition() == "attachment":
        return []
    return [part_text(part)]


def mail_texts(path, number=1, headers=None):
    """The texts a reader shows of the mail at `path`; of a mail box (its first line a "From "
    separator), of its message `number`. `headers`, a list, takes its header fields' values as
    they stand."""
    with open(path, "rb") as f:
        boxed = f.read(5) == b"From "
    if boxed:
        box = mailbox.mbox(path, create=False)
        data = box.get_bytes(box.keys()[number - 1])
        if headers is not None:
            headers += [str(v) for v in email.message_from_bytes(data, policy=email.policy.compat32).values()]
        return shown_parts(email.message_from_bytes(data, policy=email.policy.default))
    with open(path, "rb") as f:
        message = email.message_from_binary_file(f, policy=email.policy.compat32 if headers is not None else
                                                 email.policy.default)
    if headers is not None:
        headers += [str(v) for v in message.values()]
        with open(path, "rb") as f:
            message = email.message_from_binary_file(f, policy=email.policy.default)
    return shown_parts(message)


# A mail box gives a document per message: the first keeps the input's key, message K (from 2)
# is KEY~mK (sweep_test.cpp).
MESSAGE_OF_BOX = re.compile(r"~m(\d+)$")


def input_of(key):
    """The key of the input a document came from, and which of its messages it holds."""
    m = MESSAGE_OF_BOX.search(key)
    return (key[:m.start()], int(m.group(1))) if m else (key, 1)


# What the import does not apply of a page's style: its style sheets (linked, in a style element,
# or named by an XML processing instruction), and of its elements' own style the properties that
# decide whether and how a word shows (the import reads every word as written).
# A tag's attributes, a quoted value whole (a ">" inside its quotes, as a PHP site's reference
# "<?=$book?>/mh.css", ends nothing).
ATTRIBUTES = rb"""(?:[^>"']|"[^"]*"|'[^']*')*"""
STYLE_SHEET = re.compile(rb"<style\b[^>]*>.*?</style\s*>|<link\b(?=" + ATTRIBUTES +
                         rb"""\brel\s*=\s*["']?[^"'>]*stylesheet)""" + ATTRIBUTES + rb">"
                         rb"|<\?xml-stylesheet\b.*?\?>", re.I | re.S)
SHOWING = re.compile(rb"(?<![\w-])(display|visibility|text-transform|content)\s*:[^;\"']*;?", re.I)
STYLE_ATTRIBUTE = re.compile(rb"""(\bstyle\s*=\s*)("[^"]*"|'[^']*')""", re.I)
# The hidden attribute is a browser's own "display: none" (a tabbed page's other panels), which
# the import does not apply either; an input's type="hidden" is no such attribute.
START_TAG = re.compile(rb"<[A-Za-z][^<>]*>")
HIDDEN_ATTRIBUTE = re.compile(rb"""(?<=\s)hidden(?:\s*=\s*(?:"[^"]*"|'[^']*'|[^\s"'>]+))?(?=[\s/>])\s*""", re.I)
HEAD = re.compile(rb"<head\b[^>]*>", re.I)


# What a reader of the page can open or choose, which the import takes as the page's text: a
# closed details element's content (opened), a frame set's alternative for readers without
# frames (the import takes no frame's page), and an SVG picture's alternative text (the import
# leaves the drawing out and puts its alternative text in its place).
DETAILS = re.compile(rb"<details\b", re.I)
FRAMES = re.compile(rb"</?frameset\b[^>]*>|<frame\b[^>]*>", re.I)
NOFRAMES = re.compile(rb"<(/?)noframes\b[^>]*>", re.I)
SVG_PICTURE = re.compile(rb"""<img\b(?=[^>]*\bsrc\s*=\s*["']?[^"'>\s]*\.svg\b)[^>]*>""", re.I)
ALT = re.compile(rb"""\balt\s*=\s*("[^"]*"|'[^']*'|[^\s>]+)""", re.I)


SRC = re.compile(rb"""\bsrc\s*=\s*("[^"]*"|'[^']*'|[^\s>]+)""", re.I)
# A page written as XHTML closes an empty iframe with "/>" (ImageMagick's site pages). The
# import reads it closed, as the page's writer meant; an HTML parser takes it for an open
# element and the whole rest of the page for its fallback text, which no browser shows: the
# copy closes it, so that the browser shows the words the page holds after it.
SELF_CLOSED_IFRAME = re.compile(rb"<iframe\b([^>]*?)/>", re.I)


def svg_alt(m, folder, root=""):
    """An SVG picture the import reads (a file inside the page's folder, or its site root
    `root`) as its alternative text; any other stays a picture."""
    src = SRC.search(m.group(0)).group(1).strip(b"\"'").decode("utf-8", "replace")
    if co.split_url(src).scheme or not picture_file(folder, urllib.parse.unquote(src), root):
        return m.group(0)
    alt = ALT.search(m.group(0))
    # Blanks that do not collapse: the picture's box parts its words from those beside it, also
    # at the edge of an inline block (a button), where a plain blank would be dropped.
    return b"&#160;" + alt.group(1).strip(b"\"'") + b"&#160;" if alt else b""


def shown_tag(tag):
    """A start tag without what decides whether and how its words show: in its own tag only, not
    in words that merely quote one (a page explaining markup shows `<div style="...">` as text)."""
    tag = STYLE_ATTRIBUTE.sub(lambda m: m.group(1) + SHOWING.sub(b"", m.group(2)), tag)
    return HIDDEN_ATTRIBUTE.sub(b"", tag) if b"idden" in tag.lower() else tag


def without_style_sheets(data, folder, root=""):
    """The page's bytes as the import reads its words: without its style sheets and without the
    showing properties of its style attributes or a hidden attribute, its relative references still resolving in
    `folder` (a base element at the head's start); its closed details open, a frame set's words
    those it gives readers without frames, an SVG picture its alternative text, a self-closed
    iframe closed."""
    data = STYLE_SHEET.sub(b"", data)
    data = SELF_CLOSED_IFRAME.sub(rb"<iframe\1></iframe>", data)
    data = START_TAG.sub(lambda m: shown_tag(m.group(0)), data)
    data = DETAILS.sub(b"<details open", data)
    if FRAMES.search(data):
        data = NOFRAMES.sub(lambda m: b"<" + m.group(1) + b"div>", FRAMES.sub(b"", data))
    data = SVG_PICTURE.sub(lambda m: svg_alt(m, folder, root), data)
    head = HEAD.search(data)
    if head:
        base = b'<base href="' + co.file_url(folder).encode("ascii") + b'/"/>'
        data = data[:head.end()] + base + data[head.end():]
    return data


# Labels browsers read as the Encoding Standard's "replacement" (one U+FFFD for the whole page)
# that the library reads in the set they name, as their senders wrote them and as it reads
# them in mails (library README, "Character sets"): a page so labelled is read in that set.
DECODED_REPLACEMENT_LABELS = {b"iso-2022-kr": "iso2022_kr", b"csiso2022kr": "iso2022_kr"}
DECLARED_SET = re.compile(rb"""(?is)^\s*<\?xml[^>]*?\sencoding\s*=\s*["']([^"']+)["']|<meta\s[^>]*?charset\s*=\s*["']?([^"'\s;/>]+)""")


def as_the_library_reads(data):
    """The page as the library reads its character set: a page a replacement label names (and
    no byte-order mark) is given to the browser in UTF-8, decoded in the set the label names."""
    if data[:2] in (b"\xff\xfe", b"\xfe\xff") or data[:3] == b"\xef\xbb\xbf":
        return data
    head = data[:data.lower().find(b"<body")] if b"<body" in data.lower() else data[:4096]
    m = DECLARED_SET.search(head)
    label = (m.group(1) or m.group(2)).strip().lower() if m else b""
    codec = DECODED_REPLACEMENT_LABELS.get(label)
    if not codec:
        return data
    text = data.decode(codec, "replace")
    return re.sub(r"(?i)(encoding\s*=\s*[\"']|charset\s*=\s*[\"']?)" + re.escape(label.decode()), r"\1utf-8", text,
                  count=1).encode("utf-8")


def page_words(pages, threads, folder="input-pages", roots=None):
    """The text Chromium shows of each page with the style sheets the import does not apply
    left out (a copy of the page in `folder`), its shown controls' values among it (None where
    it showed none); `roots`, each page's site root."""
    if not pages:
        return []
    os.makedirs(folder, exist_ok=True)
    copies = []
    for n, p in enumerate(pages):
        with open(p, "rb") as f:
            data = without_style_sheets(as_the_library_reads(f.read()), os.path.dirname(os.path.abspath(p)),
                                        (roots or {}).get(p, ""))
        copy = os.path.join(folder, "%d%s" % (n, ".xhtml" if p.endswith(".xhtml") else ".html"))
        with open(copy, "wb") as f:
            f.write(data)
        copies.append(copy)
    profile = os.path.abspath("input-profile")
    shutil.rmtree(profile, ignore_errors=True)
    browser = co.Browser(profile, tabs=max(2, min(6, threads)))
    try:
        results = browser.visit([{"path": p, "texts": [], "placed": [], "controls": True} for p in copies], timeout=90,
                                scripts=False)
    finally:
        browser.close()
    co.used("Chromium", len(pages))
    texts = []
    for r in results:
        probe = (r or {}).get("probe") or {}
        texts.append(probe.get("text") if "text" in probe else None)
    return texts


def within(path, folder):
    """Whether `path` is `folder` or lies below it (both as the system finds them)."""
    return os.path.commonpath([path, folder]) == folder


def picture_file(folder, ref, root):
    """The file a picture's path names as the import reads it: from the page's folder, ".."
    climbing at most to the site root (else the folder), "/x" starting at the root (else an
    absolute path), and nothing whose real path leaves that limit; None when it leaves it."""
    limit = root if root and within(os.path.realpath(folder), os.path.realpath(root)) else folder
    real_limit = os.path.realpath(limit)
    tries = []
    if ref.startswith("/"):
        if limit == root:
            tries.append(os.path.join(root, ref.lstrip("/")))
        tries.append(ref)
    else:
        tries.append(os.path.join(folder, ref))
    for target in tries:
        target = os.path.normpath(target)
        # ".." is folded by the text of the path, never above the limit.
        if not within(target, os.path.normpath(limit)) and not within(target, real_limit):
            continue
        if within(os.path.realpath(target), real_limit) and os.path.isfile(os.path.realpath(target)):
            return target
    return None


# Schemes a page's link may not claim as its own reference to nothing: the readers follow the
# first ones, and a script or a file of the machine is never harmless.
OWN_SCHEMES_NOT = {"http", "https", "ftp", "mailto", "news", "cid", "notes", "file", "javascript", "vbscript", "data"}


def demo_files(data):
    """The digests of the demo database's own files in the data folder `data` (demo-*): the
    roads that select by a view write the demo's documents beside the inputs, and link those."""
    try:
        names = sorted(n for n in os.listdir(data) if n.startswith("demo-"))
    except OSError:
        return set()
    return {co.digest(open(os.path.join(data, n), "rb").read()) for n in names if os.path.isfile(os.path.join(data, n))}


def beside(path, root="", alts=None):
    """The file names of a page's relative links (a, area, link) and of the pictures it names
    that are not there (or lie outside the folder the import reads them from: the page's own, or
    the site root `root` the sweep gives it), and its links to ids it lacks: references it makes
    to nothing. `alts`, a dict, takes each missing picture's alternative text by its name."""
    with open(path, "rb") as f:
        data = f.read()
    charset = co.page_charset(data, False) or "utf-8"
    try:
        text = data.decode(charset, "replace")
    except LookupError:
        text = data.decode("utf-8", "replace")
    names = set()
    page = co.parse_html(text)
    for tag, ref in page.refs:
        try:
            u = urllib.parse.urlsplit(ref)
        except ValueError:
            continue  # no URL a reader resolves ("http://[x/"): it names no file beside the page
        # A link to an id the page itself lacks ("#" alone leads to the page's top: no id).
        if ref.startswith("#") and ref != "#" and urllib.parse.unquote(ref[1:]) not in page.anchors:
            names.add(ref)
        # A file: URL of the page's own machine that names nothing there.
        if u.scheme == "file" and not os.path.exists(urllib.parse.unquote(u.path)):
            names.add(os.path.basename(urllib.parse.unquote(u.path)))
        # A link to a scheme of the page's own (a browser's help linking its command words,
        # "LYNXKEYMAP:"): written as the page wrote it, it leads where the page's did, and no
        # road resolves it. The schemes a road's reader follows or must never meet are not that.
        if u.scheme and tag in ("a", "area") and len(u.scheme) > 1 and u.scheme.lower() not in OWN_SCHEMES_NOT:
            names.add(ref)
        if u.scheme or ref.startswith("#") or not u.path:
            continue
        local = urllib.parse.unquote(u.path).replace("\\", "/")
        # A picture the page names that is not there (a package may leave its pictures out).
        if tag in ("a", "area", "link") or not picture_file(os.path.dirname(path), local, root):
            names.add(os.path.basename(local))
            if tag == "img" and alts is not None and not alts.get(os.path.basename(local)):
                alts[os.path.basename(local)] = page.alts.get(ref, "")
    return names


def account(d, shown, reader, road):
    """The document's own words against the words its input shows: each of them, in order, and
    none the input does not show. Every place where the two part is a fault of its own. Then
    its punctuation and symbols: each the input shows (a multiset), and no more U+FFFD and no
    character reference as text than the input shows."""
    want = co.words_of(shown)
    faults = []
    # The document's words in its reading order (a merged area's at its origin), else in record
    # order, whichever parts from the page the less.
    for mine in (d.read_words, d.words):
        found = co.divergence_faults(want, mine, "the input shows %s (%s), which the document %s")
        if not faults or len(found) < len(faults):
            faults = found
        if not found:
            break
    for _, _, what in faults:
        co.fault(d.key, road, reader, what.replace("document is missing", "document lacks")
                 .replace("document stands elsewhere", "document holds elsewhere")
                 .replace("document is glued into", "document glues into")
                 .replace("document is split into", "document splits into"))
    # Words the document holds that the input does not show (those it holds elsewhere are said
    # above).
    for kind, words, what in co.divergence_faults(d.read_words, want, "%s (%s) %s"):
        if kind == "missing":
            co.fault(d.key, road, reader, "the document holds %s, which the input does not show there" %
                     what[:what.rindex(") is missing") + 1])
    # Its punctuation and symbols: each the input shows, no U+FFFD it does not show, no character
    # reference as text where the browser showed its character.
    page, mine = co.symbols_of(shown), co.symbols_of(" ".join(d.shown_runs or []))
    lost = collections.Counter({c: k for c, k in page.items() if c != "\ufffd"}) - mine
    if lost:
        co.fault(d.key, road, reader, "the input shows the punctuation and symbols %s (of %d), which the document "
                 "lacks" % (co.shown_symbols(lost), sum(page.values())))
    if mine["\ufffd"] > page["\ufffd"]:
        co.fault(d.key, road, reader, "the document holds %d U+FFFD (\ufffd) where the input shows %d" %
                 (mine["\ufffd"], page["\ufffd"]))
    extra = co.references_of(" ".join(d.shown_runs or [])) - co.references_of(shown)
    if extra:
        co.fault(d.key, road, reader, "the document holds character references as text, which the browser "
                 "reads as characters: %s" % co.shown_symbols(extra))


def share_readings(checker, share):
    """With a share "K/N" (TOLVA_SWEEP_SHARE, the batch's place in turn), Chromium and epubcheck
    open the outputs of one in N of the roads that write many documents at once: those whose
    place among such roads, plus K, is a multiple of N. The batches take the places in turn, so
    each such road is still opened in every N-th batch; every output is still read by the
    Python readers. (The roads that write one document are shared by input: sweep_test.cpp.)"""
    k, n = (int(x) for x in share.split("/"))
    place = {}
    for o in checker.outputs:
        if len(o["documents"]) > 1:
            place.setdefault(co.road(o), len(place))

    def opened(o):
        return len(o["documents"]) <= 1 or (place.get(co.road(o), 0) + k) % n == 0
    read_pages, read_books = checker.run_chromium, checker.run_epubcheck

    def run_chromium():
        checker.pages = [p for p in checker.pages if opened(p["output"])]
        read_pages()

    def run_epubcheck():
        checker.books = [(p, o) for p, o in checker.books if opened(o)]
        read_books()
    checker.run_chromium, checker.run_epubcheck = run_chromium, run_epubcheck


def read_chains(folder):
    """The edit chains' count and faults (Edits.SweepChains wrote them into `folder`), each fault
    as "input | edit METHOD | edits: chunk 'definition': what broke (where in its chain)"."""
    if not folder:
        return {"documents": 0, "steps": 0}
    try:
        documents, steps = open(os.path.join(folder, "chains.count")).read().split()[:2]
        lines = open(os.path.join(folder, "chains.faults"), encoding="utf-8", errors="replace").read().splitlines()
    except (OSError, ValueError):
        co.faults.append("sweep | edit chains | edits: the chains did not finish")
        return {"documents": 0, "steps": 0}
    for line in lines:
        f = line.split(" | ", 3)
        co.faults.append("%s | edit %s | edits: %s: %s" % tuple(f) if len(f) == 4 else "sweep | edit chains | edits: " + line)
    co.used("edits", int(steps))
    return {"documents": int(documents), "steps": int(steps)}


# A road that reads one page over LARGE bytes may take at most SLOWER times the import of the
# same page: a render that grows faster than its page shows on a large one.
LARGE, SLOWER = 1000 * 1000, 5


def slow_roads(manifest, inputs):
    """Each road of one large page (over LARGE bytes) that took more than SLOWER times the
    page's import, as a fault of the reader "time"."""
    took = {entry[0]: entry[2] for entry in manifest.get("imports", [])}
    for o in manifest["outputs"]:
        key = o["documents"][0] if len(o["documents"]) == 1 else None
        i = inputs.get(key)
        if not i or i["kind"] != "page" or key not in took or not os.path.exists(i["path"]):
            continue
        size = os.path.getsize(i["path"])
        if size > LARGE and o.get("seconds", 0) > SLOWER * took[key]:
            co.fault(key, o, "time", "the road took %.2f s, more than %d times the import's %.2f s on a page of %d "
                     "bytes" % (o["seconds"], SLOWER, took[key], size))


def main():
    manifest = json.load(open(sys.argv[1], encoding="utf-8"))
    started = time.time()
    inputs = {i["key"]: i for i in manifest["inputs"]}
    for line in manifest.get("refused", []):
        co.faults.append(line)
    # A document whose records the reader cannot take apart is a fault of its own, and leaves.
    documents = []
    for d in manifest["documents"]:
        try:
            co.Doc(d)
            documents.append(d)
        except Exception as e:
            co.fault(d["key"], {"command": "records", "format": "", "options": ""}, "sweep",
                     "its records do not read: %s: %s" % (type(e).__name__, e))
    keep = {d["key"] for d in documents}
    manifest["documents"] = documents
    manifest["outputs"] = [o for o in manifest["outputs"] if set(o["documents"]) <= keep]
    # A page's links to the pages and files beside it name nothing a road writes: references
    # the document makes to nothing, as the matrix's own pages' dangling ones (its pictures are
    # not among them: the import carries those).
    for d in documents:
        if inputs[input_of(d["key"])[0]]["kind"] == "page":
            d["missing_alts"] = {}
            d["dangling"] = sorted(beside(inputs[d["key"]]["path"], inputs[d["key"]].get("root", ""),
                                          d["missing_alts"]))
    checker = co.Checker(manifest)
    checker.known_files = demo_files(os.path.join(checker.root, "data"))
    if os.environ.get("TOLVA_SWEEP_SHARE"):
        share_readings(checker, os.environ["TOLVA_SWEEP_SHARE"])
    # The words of each input.
    pages = [k for k, d in checker.docs.items() if inputs[input_of(k)[0]]["kind"] == "page"]
    shown = page_words([inputs[k]["path"] for k in pages], checker.threads,
                       roots={inputs[k]["path"]: inputs[k].get("root", "") for k in pages})
    for k, text in zip(pages, shown):
        d = checker.docs[k]
        if text is None:
            co.fault(k, IMPORT, "Chromium words", "the browser showed nothing of the input")
            continue
        d.input_words = co.words_of(text)
        d.input_symbols, d.input_references = co.symbols_of(text), co.references_of(text)
        if not d.unread:
            account(d, text, "Chromium words", IMPORT)
    for k, d in checker.docs.items():
        box, number = input_of(k)
        if inputs[box]["kind"] != "mail":
            continue
        headers = []
        try:
            texts = mail_texts(inputs[box]["path"], number, headers)
        except Exception as e:
            co.fault(k, MAIL_IMPORT, "email", "Python's email does not read the input: %s: %s" % (type(e).__name__, e))
            texts = []
        d.shown_runs = [t for t in texts if t.strip()]
        d.header_text = " ".join(headers)
        d.words = d.read_words = co.words_of(" ".join(d.shown_runs))
        co.used("email words")
    if checker.outputs:
        co.read_all(checker)
    chains = read_chains(manifest.get("chains", ""))
    slow_roads(manifest, inputs)
    # A collection road that fails on one document names it: the fault is that document's.
    for n, f in enumerate(co.faults):
        named = re.search(r"\| host: .*Document ([0-9A-F]{32})\b", f)
        if named and named.group(1) in checker.by_unid:
            co.faults[n] = checker.by_unid[named.group(1)].key + " | " + f.split(" | ", 1)[1]
    reading = time.time() - started

    verdicts = collections.defaultdict(lambda: {"files": 0, "faults": 0})
    for r, n in co.opened.items():
        verdicts[r]["files"] = n
    faults = list(dict.fromkeys(co.faults))
    for f in faults:
        reader = f.split(" | ")[2].split(":")[0] if f.count(" | ") >= 2 else "sweep"
        verdicts[reader]["faults"] += 1
    result = {
        "faults": faults,
        "runs": [{"road": co.road(o), "command": o["command"], "documents": o["documents"], "seconds": o.get("seconds", 0),
                  "repeats": o.get("repeats", 0), "repeat_seconds": o.get("repeat_seconds", 0),
                  "peak_kib": o.get("peak_kib", 0), "code": o["code"]} for o in manifest["outputs"]],
        "imports": manifest.get("imports", []),
        "inputs": [dict(i, size=os.path.getsize(i["path"]) if os.path.exists(i["path"]) else 0)
                   for i in manifest["inputs"]],
        "verdicts": verdicts,
        "seconds": {"roads": manifest.get("roads_seconds", 0), "chains": manifest.get("chains_seconds", 0),
                    "reading": reading},
        "chains": chains,
    }
    with open(sys.argv[2], "w", encoding="utf-8") as f:
        json.dump(result, f)
    print("sweep batch: %d inputs, %d documents, %d road runs, %d faults; read in %.0f s" %
          (len(inputs), len(checker.docs), len(manifest["outputs"]), len(faults), reading))
    return 0


if __name__ == "__main__":
    sys.exit(main())
