#!/usr/bin/env python3
"""The matrix's readers: every output of every road opened by the reader its users trust.

Usage: check_outputs.py MANIFEST.json   (in the folder the manifest's paths are relative to)

The manifest (written by matrix_test.cpp) lists the documents (their texts, pictures by size,
the folder their attachments were extracted to, the references their pages make to nothing)
and the outputs (command, format, media type, options, documents, folder, main file, the host's
exit code and standard error). Each output is read by the reader of its media type:

  text/html, application/xhtml+xml, and web archives: headless Chromium, one browser for every
      page, driven over its DevTools pipe (a web archive loads only as a top-level page, never
      in a frame): the documents' texts present and shown, no MIME header text, every img
      loaded at its natural size, every link to a written file or an in-page id resolving
      (in an archive: to one of its parts), no script run that the document did not carry (the
      debugger lists every script the page compiles; the documents' texts and data blocks never
      run), no table squeezed to a width of 0, an element placed where its page put it, no XML
      parse error; HTML 4.01 pages also through onsgmls (the W3C DTDs), XHTML pages through
      xmllint --valid. HTML that is no page (stored in a note, a mail's HTML body) is read by
      the HTML parser and onsgmls alone. Every page's bytes are in the character set it
      declares (an XHTML page that declares none: UTF-8).
  message/rfc822, multipart/related, application/mbox: Python's email (CR LF lines, none past
      998 characters, no defect of a part or of any of its headers, every part decodes, every
      cid: has its part).
  application/json: json.load (one object per document selected; the JSON form of a mail: the
      same parts, decoded alike, as the .eml of the same document).
  application/xml, application/rss+xml: xmllint, then Python's XML parser for the texts (one
      entry per document selected); a feed also through feedparser, with no bozo flag.
  text/csv: Python's csv (every row as long as the header, one row per document selected, over
      every file MaxRowsPerFile= makes, by the Separator= given).
  Rich text held as HTML inside a csv, json or xml value: the page it holds (a fragment put in a
      page) through xmllint --valid, or onsgmls for HTML 4.01, as the pages the roads write.
  application/epub+zip: epubcheck (no error, no warning; every book in one JVM), zipfile.
  text/calendar: python3-icalendar (CR LF lines of at most 75 octets, an entry per note, a VEVENT
      per calendar entry).
  text/plain: a UTF-8 decode (no HTML markup shown as text).

Nothing lost: every document's own words (the text of its paragraphs and cells, from its
records; a mail's, from the manifest) reach, in order and each a word of its own as the reader
splits them (two words glued into one are lost, and so is a word split in two but at a layer's
edge of the document's own), its own page, part, row or entry of every output that carries
text, with its punctuation and symbols, no more U+FFFD than it shows and no character reference
as text that it does not hold; a paragraph hidden from readers reaches none unless
RespectHiddenFormulas=No asks for it; its texts every output; its pictures (by size) and its
attachments (by their bytes, each under a name of its own) every output that carries files.
Nothing written names the folder the documents were made in or leaves an empty folder. A page
rendered again into its folder, where a user's files now hold the names of the files it wrote
beside itself, leaves them as they are and shows its own pictures.
Prints one line per fault, "FAULT<TAB>document | road | reader: what", then the matrix's size;
exits 1 when there is any fault.
"""
import base64
import binascii
import bisect
import collections
import concurrent.futures
import copy
import difflib
import email
import email.policy
import fcntl
import functools
import hashlib
import html
import html.parser
import io
import json
import mailbox
import os
import quopri
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time
import unicodedata
import urllib.parse
import xml.etree.ElementTree as ET
import zipfile

UNID = re.compile(r"[0-9A-F]{32}")
MIME_HEADER = re.compile(r"(Content-Type|Content-Transfer-Encoding|MIME-Version|Content-ID|Content-Location)\s*:"
                         r"|boundary=|=_(rel|alt|mix)\d", re.I)
HOSTILE = ("MATRIXPWN", "MATRIXDATA")  # text and data blocks of the documents: never a script that runs
CARRIED = "MATRIXCARRIED"              # the pass-through script a document carries
PAGE_ENDINGS = (".html", ".htm", ".xhtml")

faults = []
readers_used = set()
opened = collections.Counter()  # reader -> the files (outputs, pages, parts) it opened


def used(reader, files=1):
    readers_used.add(reader)
    opened[reader] += files


def fault(docs, output, reader, what):
    readers_used.add(reader)
    name = ", ".join(docs) if isinstance(docs, (list, tuple)) else docs
    faults.append("%s | %s | %s: %s" % (name, road(output), reader, " ".join(str(what).split())[:600]))


def utf8_text(raw, encoding, docs, output, reader):
    """The output's text, or None after a fault when it is not UTF-8."""
    try:
        return raw.decode(encoding)
    except UnicodeDecodeError as e:
        fault([d.key for d in docs], output, reader, "not UTF-8: %s" % e)
        return None


DECLARED_CHARSET = re.compile(rb"""<\?xml[^>]*\bencoding=["']([\w.:-]+)|<meta\b[^>]*\bcharset=["']?([\w.:-]+)""", re.I)


def page_charset(data, xhtml):
    """The character set a page declares (an XML declaration's encoding, a meta charset), XML's
    default UTF-8 for an XHTML page that declares none, else None."""
    m = DECLARED_CHARSET.search(data[:4096])
    if m:
        return (m.group(1) or m.group(2)).decode("ascii")
    return "utf-8" if xhtml else None


def expect_declared_charset(data, name, xhtml, docs, o, reader):
    """A page's bytes are in the character set it declares."""
    charset = page_charset(data, xhtml)
    if not charset:
        return
    try:
        data.decode(charset)
    except LookupError:
        fault([d.key for d in docs], o, reader, "%s declares the unknown character set %s" % (name, charset))
    except UnicodeDecodeError as e:
        fault([d.key for d in docs], o, reader, "%s is not in the character set it declares (%s): %s" % (name, charset, e))


def road(o):
    ending = os.path.splitext(o.get("file", ""))[1]
    return "%s %s%s%s%s%s" % (o["command"], o["format"], " [%s]" % o["options"] if o["options"] else "",
                              " (to %s)" % ending if ending and ending != o.get("extension", ending) else "",
                              " (by %s)" % o["selection"] if o.get("selection", "--ids") != "--ids" else "",
                              " (to standard output)" if o.get("stdout") and o["command"] == "export" else "")


def shown_title(title):
    """A title as a contents page or mail lists it: without control characters, and a long one
    may be cut after its first 60 characters."""
    return re.sub(r"[\x00-\x1f\x7f]", "", title)[:60]


def fold(text):
    return re.sub(r"\s+", " ", text.replace("\u00a0", " ")).strip()


def size_of(data):
    """The picture's size "WxH" (PIL, or an SVG's width and height), None for no picture."""
    head = data[:400].lstrip()
    if head.startswith(b"<svg") or (head.startswith(b"<?xml") and b"<svg" in data[:2000]):
        try:
            root = ET.fromstring(data)
            return "%dx%d" % (int(float(root.get("width"))), int(float(root.get("height"))))
        except Exception:
            return None
    try:
        from PIL import Image
        im = Image.open(io.BytesIO(data))
        return "%dx%d" % im.size
    except Exception:
        return None


def file_url(path):
    return "file://" + urllib.parse.quote(os.fsencode(os.path.abspath(path)))


def digest(data):
    return hashlib.sha256(data).hexdigest()


class Text(html.parser.HTMLParser):
    """The text of an HTML page or fragment (blocks as blanks), its ids and names, its links."""

    # A button is a box of its own: its label is never one word with the text beside it.
    BLOCKS = {"p", "div", "br", "hr", "li", "tr", "td", "th", "table", "h1", "h2", "h3", "h4", "h5", "h6", "title",
              "button"}

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.parts, self.anchors, self.refs, self.skip = [], set(), [], 0
        self.alts = {}  # each picture's source: its alternative text (the first given)

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        for k in ("id", "name"):
            if a.get(k):
                self.anchors.add(a[k])
        for k in ("href", "src"):
            if a.get(k) and tag in ("a", "area", "img", "link", "script", "frame", "iframe"):
                self.refs.append((tag, a[k]))
        if tag in ("script", "style"):
            self.skip += 1
        if tag in self.BLOCKS:
            self.parts.append(" ")
        if tag == "img" and a.get("alt"):
            self.parts.append(" %s " % a["alt"])
        if tag == "img" and a.get("src") and not self.alts.get(a["src"]):
            self.alts[a["src"]] = (a.get("alt") or "").strip()

    def handle_endtag(self, tag):
        if tag in ("script", "style") and self.skip:
            self.skip -= 1
        if tag in self.BLOCKS:
            self.parts.append(" ")

    def handle_data(self, data):
        if not self.skip:
            self.parts.append(data)


def missing_alt(d, name):
    """The alternative text the document's page gave the missing picture `name`: a picture the
    page gave none (or alt="") is decorative and need show nothing. The matrix's pages say none
    (their one missing picture's text is "gone"); the sweep's give `missing_alts`."""
    alts = getattr(d, "missing_alts", None)
    return "gone" if alts is None else alts.get(name, "")


def data_url(url):
    """The bytes of a data: URL."""
    head, _, body = url.partition(",")
    try:
        return base64.b64decode(body) if head.endswith(";base64") else urllib.parse.unquote_to_bytes(body)
    except Exception:
        return b""


# The roads write the same page more than once (a render and an export of one document, a page
# and its copy in an archive): each text is parsed once. Callers only read what the parser found.
@functools.lru_cache(maxsize=256)
def parse_html(text):
    p = Text()
    try:
        p.feed(text)
        p.close()
    except Exception:
        pass
    return p


@functools.lru_cache(maxsize=256)
def html_text(text):
    return fold("".join(parse_html(text).parts))


# ---- The documents ----

class Doc:
    def __init__(self, d):
        self.__dict__.update(d)
        self.picture_list = [tuple(p.split(" ", 1)) for p in d["pictures"]]
        self.placed_list = [(int(p.split(" ", 1)[0]), p.split(" ", 1)[1]) for p in d["placed"]]
        self.shown_runs, read_runs, self.hidden_runs, self.passthru = own_text(d["records"]) if d["records"] \
            else (list(d["texts"]), list(d["texts"]), [], False)
        self.hidden_runs += [t for t in d["hidden"] if t not in self.hidden_runs]
        self.unread = self.shown_runs is None  # the records were not written
        # Its words in record order, and in a page's reading order where a merged area moves them
        # (a word of runs on either side of a layer's edge with its joint there).
        self.words = words_of(" ".join(self.shown_runs or []))
        self.read_words = words_of(" ".join(read_runs or []))
        if self.shown_runs:
            self.shown_runs = [t.replace(JOINT, "") for t in self.shown_runs]
        self.files = {}
        folder = d["attachments"]
        for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
            with open(os.path.join(folder, name), "rb") as f:
                self.files[name] = f.read()
        # A mail's files are its attached parts as well (its stored message, beside the folder):
        # the files its pages write beside themselves and link. `part_blobs`: every leaf part's
        # bytes, which a page may lead to.
        self.part_files, self.part_blobs = {}, []
        # The defects the stored mail holds itself (a forwarded "message" that is no message):
        # written back as it came, an output holds them too, through no fault of the road.
        self.input_defects = set()
        if d["mime"] and os.path.isfile(folder + ".eml"):
            stored = open(folder + ".eml", "rb").read()
            self.part_files, self.part_blobs = attached_parts(stored)
            self.input_defects = mail_defects(stored)


def leaf_content(part):
    """A leaf part as its reader takes it: a text's characters (decoded by its charset as
    text_content reads it, UTF-16 without a byte-order mark big-endian, line ends as LF) in
    UTF-8, any other part's bytes. A
    text whose charset Python's email cannot decode (one no one knows) is its bytes, line ends
    as LF too: the decoded text of a copy written in UTF-8 then compares with them."""
    payload = part.get_payload(decode=True) or b""
    if part.get_content_maintype() != "text":
        return payload
    try:
        if part.get_content_charset() in ("utf-16", "utf16") and payload[:2] not in (b"\xff\xfe", b"\xfe\xff"):
            text = payload.decode("utf-16-be")
        else:
            text = text_content(part)
    except Exception:
        return payload.replace(b"\r\n", b"\n")
    return text.replace("\r\n", "\n").encode("utf-8", "surrogateescape")


# Labels under which senders write a wider table than the label's own, and which mail readers,
# browsers and the library read by that table: EUC-KR as UHC (windows-949), GB2312 and GBK as
# GB18030, Shift_JIS as Microsoft's (windows-31J).
WIDER_TABLE = {"euc-kr": "cp949", "euc_kr": "cp949", "ks_c_5601-1987": "cp949", "ks_c_5601": "cp949",
               "gb2312": "gb18030", "gbk": "gb18030", "shift_jis": "cp932", "sjis": "cp932"}
# A Latin-1 label, which mail readers read (as browsers do) as windows-1252: its bytes 0x80 to
# 0x9F are the quotes, dashes and signs of that code page, not controls (the five it leaves
# empty stay so).
LATIN1 = {"iso-8859-1", "iso8859-1", "iso_8859-1", "latin1", "latin-1", "l1", "cp819", "ibm819", "csisolatin1",
          "iso-ir-100", "iso88591", "iso_8859-1:1987"}
WINDOWS_1252 = {b: bytes([b]).decode("cp1252") for b in range(0x80, 0xA0) if b not in (0x81, 0x8D, 0x8F, 0x90, 0x9D)}


def text_content(part):
    """A text part's characters as a mail reader shows them: a label of WIDER_TABLE by its wider
    table, a Latin-1 label as windows-1252 (a mail written keeps the label and the bytes it came
    with). Python's email hands back the encoded text of a base64 body whose last group is one
    character alone (bpo-27397); a mail reader decodes it as far as it goes: characters outside
    the alphabet passed over, that lone last character dropped."""
    label = (part.get_content_charset() or "").lower()
    if label in WIDER_TABLE:
        return (part.get_payload(decode=True) or b"").decode(WIDER_TABLE[label], "replace")
    text = labelled_text(part)
    return text.translate(WINDOWS_1252) if label in LATIN1 and isinstance(text, str) else text


def labelled_text(part):
    """A text part's characters by its own label (see text_content)."""
    if (part.get("Content-Transfer-Encoding") or "").strip().lower() == "base64":
        raw = part.get_payload(decode=False)
        raw = raw.encode("ascii", "replace") if isinstance(raw, str) else bytes(raw)
        clean = re.sub(rb"[^A-Za-z0-9+/]", b"", raw.split(b"=")[0])
        if len(clean) % 4 == 1:
            data = base64.b64decode(clean[:-1] + b"=" * (-(len(clean) - 1) % 4))
            try:
                return data.decode(part.get_content_charset() or "us-ascii", "replace")
            except LookupError:
                return data.decode("latin-1")
    return part.get_content()


def message_of(data, blobs):
    """Whether `data` is a message (a forwarded mail the page wrote as a file) whose every leaf
    part is among the leaf parts `blobs` of a mail: that mail's own attached message."""
    if not blobs or not re.match(rb"[!-9;-~]+:", data):
        return False
    try:
        m = email.message_from_bytes(data, policy=email.policy.default)
        leaves = [part.get_payload(decode=True) or b"" for part in m.walk() if not part.is_multipart()]
    except Exception:
        return False
    have = {part_digest(b) for b in blobs}
    return bool(leaves) and all(part_digest(b) in have for b in leaves)


def part_digest(data):
    """The digest of a part's bytes, line ends as LF and without the ones that close them (a part
    the mail sent as text may be written with other line ends, and its last line end may belong
    to the delimiter after it)."""
    return digest(data.replace(b"\r\n", b"\n").rstrip(b"\n"))


def decodes(part):
    """Whether a leaf part's body decodes: base64 strictly (blanks and line ends aside)."""
    if (part.get("Content-Transfer-Encoding") or "").strip().lower() != "base64":
        return True
    raw = part.get_payload(decode=False)
    raw = raw.encode("ascii", "replace") if isinstance(raw, str) else bytes(raw)
    try:
        base64.b64decode(b"".join(raw.split()), validate=True)
        return True
    except (binascii.Error, ValueError):
        return False


REPORT_TYPES = ("message/delivery-status", "message/disposition-notification", "message/global-delivery-status",
                "message/global-disposition-notification")


def uudecoded(body):
    """A uuencoded body's bytes, line by line up to "end" or to the first line that is none of
    the file's: one holding a character the encoding does not use (a cut "end" line, words
    after the data; Python's own reader makes bytes of them). A line shorter than its length
    character says is read with its missing characters as blanks, as uudecode, Python's
    binascii and the library read it."""
    out, started = b"", b"begin " not in body
    for line in body.splitlines():
        if not started:
            started = line.startswith(b"begin ")
            continue
        line = line.rstrip(b"\r")
        n = (line[0] - 0x20) & 0x3F if line else 0
        if not line or line == b"end" or n == 0 or any(c < 0x20 or c > 0x60 for c in line):
            break
        line += b" " * max(0, 1 + (n * 4 + 2) // 3 - len(line))
        try:
            out += binascii.a2b_uu(line)
        except binascii.Error:
            break
    return out


def part_payload(part):
    """A leaf part's bytes as it was sent: decoded by its transfer encoding."""
    if part.get("Content-Transfer-Encoding", "").strip().lower() in ("x-uuencode", "x-uue", "uuencode"):
        raw = part.get_payload(decode=False)
        return uudecoded(raw.encode("latin-1", "replace") if isinstance(raw, str) else b"")
    return part.get_payload(decode=True) or b""


def mail_defects(data):
    """The (part type, defect) pairs Python's email finds in a mail, and the (part type, defect,
    header name) triples it finds in the parts' headers."""
    try:
        m = email.message_from_bytes(data, policy=email.policy.default)
        found = {(part.get_content_type(), type(defect).__name__) for part in m.walk() for defect in part.defects}
        for part in m.walk():
            for name in part.keys():
                try:
                    found |= {(part.get_content_type(), type(d).__name__, name.lower())
                              for d in getattr(part[name], "defects", ())}
                except Exception:
                    pass
        return found
    except Exception:
        return set()


def attached_parts(data):
    """The files a mail carries beside its text (by name: parts marked as attachments, and the
    parts no reader shows inline, pictures and forwarded messages aside), and every leaf part's
    bytes. A part of a multipart/alternative is one rendering of the text the reader is shown
    (an invitation's calendar beside its plain and HTML text), not a file; nor is a part whose
    base64 does not decode: its bytes decoded as far as they go are no file its sender sent, so
    no road carries it."""
    try:
        m = email.message_from_bytes(data, policy=email.policy.default)
        files, blobs = {}, []
        renderings = set()
        for part in m.walk():
            if part.get_content_type() == "multipart/alternative":
                renderings |= {id(p) for p in part.iter_parts()}
        for i, part in enumerate(m.walk()):
            if part.get_content_type() in REPORT_TYPES:
                # A delivery report's fields are a body of their own, which a road may write as a
                # file; the reader takes them apart, so its bytes are read back unfolded.
                whole = part.as_bytes(policy=email.policy.compat32.clone(max_line_length=0))
                blobs.append(whole.split(b"\n\n", 1)[1] if b"\n\n" in whole else b"")
                continue
            if part.is_multipart():
                continue
            payload = part_payload(part)
            blobs.append(payload)
            inline_text = part.get_content_type() in ("text/plain", "text/html", "text/enriched", "text/richtext") and \
                not part.get_filename() and part.get_content_disposition() != "attachment"
            if inline_text or part.get_content_maintype() in ("image", "message", "multipart") or \
                    id(part) in renderings or not decodes(part):
                continue
            files[part.get_filename() or "part%d" % i] = payload
        return files, blobs
    except Exception:
        return {}, []


# ---- The words: each document's own text, word for word, on its own part of each output ----

WORD = re.compile(r"\w+")
# A control character (ESC, or a byte the page's code page leaves empty read as U+0081) shows as
# nothing: the letters on each side read as one word, as they do where a copy leaves it out.
# Tabs, line ends and form feeds are white space.
INVISIBLE = re.compile(r"[\x00-\x08\x0e-\x1f\x7f-\x9f]")


# Where a document's own text puts a block between two runs that run into one word (a layer's
# edge), the text holds JOINT: a reader may show the word split there and nowhere else (never
# inside a run of text, never in a page's or a mail's text as its reader shows it).
JOINT = "\ufdd0"
JOINED_WORD = re.compile(r"(?:\w|\ufdd0)+")


class Joined(str):
    """A word with the places (`joints`, offsets into it) where a block of the document's own
    stands between its letters: a reader may show it split there."""

    def __new__(cls, text, joints):
        word = super().__new__(cls, text)
        word.joints = frozenset(joints)
        return word


def words_of(text):
    text = INVISIBLE.sub("", text)
    if JOINT not in text:
        return WORD.findall(text)
    words = []
    for m in JOINED_WORD.finditer(text):
        w = m.group(0).strip(JOINT)
        if not w:
            continue
        joints, plain = set(), []
        for piece in w.split(JOINT):
            if piece:
                if plain:
                    joints.add(sum(len(x) for x in plain))
                plain.append(piece)
        word = "".join(plain)
        words.append(Joined(word, joints) if joints else word)
    return words


def split_at(word, cuts):
    """Whether a reader may show `word` cut at the offsets `cuts`: only at its joints."""
    return all(c in getattr(word, "joints", ()) for c in cuts)


# The punctuation and symbols of a text (Unicode categories P and S: "|", "©", "→", U+FFFD) as a
# multiset: what the words leave out. A character of a word ("_") is the words'.
SYMBOL = re.compile(r"[^\w\s]")
# A character reference written as text: what a reader shows where the writer meant a character.
CHARACTER_REFERENCE = re.compile(r"&(?:#[0-9]{1,8};?|#[xX][0-9A-Fa-f]{1,8};?|[A-Za-z][A-Za-z0-9]{1,31};)")


@functools.lru_cache(maxsize=512)
def symbols_of(text):
    return collections.Counter(c for c in SYMBOL.findall(INVISIBLE.sub("", text).replace(JOINT, ""))
                               if unicodedata.category(c)[0] in "PS")


@functools.lru_cache(maxsize=512)
def references_of(text):
    return collections.Counter(CHARACTER_REFERENCE.findall(text))


def split_url(ref):
    """urllib's parts of `ref`; what is no URL a reader resolves (a bracketed host never closed,
    "ftp://[user@]host") keeps its scheme and is all path."""
    try:
        return urllib.parse.urlsplit(ref)
    except ValueError:
        m = re.match(r"([A-Za-z][A-Za-z0-9+.-]*):", ref)
        return urllib.parse.SplitResult(m.group(1).lower() if m else "", "", ref[m.end():] if m else ref, "", "")


def cd_records(data):
    """The (signature, bytes) of each record of a CD file (a WORD, then the records)."""
    records, pos = [], 2
    while pos + 2 <= len(data):
        w = int.from_bytes(data[pos:pos + 2], "little")
        if w & 0xFF00 == 0xFF00:
            sig, length = w, int.from_bytes(data[pos + 2:pos + 4], "little")
        elif w & 0xFF00 == 0:
            sig, length = w, int.from_bytes(data[pos + 2:pos + 6], "little")
        else:
            sig, length = w & 0xFF, w >> 8
        if length < 2:
            break
        records.append((sig, data[pos:pos + length]))
        pos += length + (length & 1)
    return records


LISTED = re.compile(r"^(\d+) ([0-9A-F]+) (\d+)(?: [0-9A-F]+\t(.*))?$")
LISTED_CONTROL = re.compile(r"\\(\\|n|t|x[0-9A-F]{2})")


def shown_run(listed):
    """A run's text as a reader shows it, from its `tolva records` line (`listed`): the listing
    writes a line break as \\n, a tab as \\t, other controls as \\xHH and a backslash of the
    text as \\\\; a reader breaks the line, moves to the next stop, shows nothing and shows the
    backslash."""
    return LISTED_CONTROL.sub(lambda m: {"n": "\n", "t": "\t", "\\": "\\"}.get(m.group(1), ""), listed)


def merged_origins(records):
    """Where each cell of a merged area shows its text on a page: {cell's record index: its
    origin's}. An area is stored as its cells in record order: the origin (top left) and the
    other cells but the last covered (flag 0x04 or 0x08), the last (the span cell) carrying the
    spans; the page writes the text of all of them at the origin's place. An area an edit left
    broken (its origin missing or not covered) is written cell by cell, and so is left out."""
    cells, tables, origins = {}, [], {}
    for n, (sig, b) in enumerate(records):
        if sig in (0xA3, 0xCF):
            tables.append(n)
            cells[n] = []
        elif sig in (0xA5, 0xD1) and tables:
            tables.pop()
        elif sig in (0xA4, 0xD0) and tables and len(b) >= 16:
            cells[tables[-1]].append((n, b[2], b[3], b[14] or 1, b[15] or 1, bool(b[11] & 0x0C)))
    for table in cells.values():
        for k, (span, row, column, rows, columns, _) in enumerate(table):
            if rows == 1 and columns == 1:
                continue
            top, left = row - rows + 1, column - columns + 1
            before = [c for c in table[:k] if c[1] == top and c[2] == left]
            if not before or not before[-1][5]:
                continue
            origin = before[-1][0]
            for c in table[:k + 1]:
                if c[0] >= origin and c[0] != origin and top <= c[1] <= row and left <= c[2] <= column \
                        and (c[5] or c[0] == span):
                    origins[c[0]] = origin
    return origins


# The signature a begin or end record (0xDD, 0xDE) names when it brackets a layer.
LAYER = 108


def own_text(stem):
    """A document's own text from its records (`tolva records`, STEM.txt: each run's text) and
    its CD file (STEM.cd: which paragraph definitions hide a paragraph from readers, which cells
    make a merged area): the runs its paragraphs and cells show, in record order (a flat listing
    writes them so) and in a page's reading order (a merged area's text at its origin's place,
    merged_origins()), the runs of its hidden paragraphs, and whether it holds pass-through
    HTML. Pass-through HTML is markup, not the document's text. A JOINT stands where a layer
    begins or ends between two runs of one paragraph. None for the runs when the files were not
    written."""
    try:
        listing = open(stem + ".txt", encoding="utf-8", errors="replace").read().split("\n")
        records = cd_records(open(stem + ".cd", "rb").read())
    except OSError:
        return None, None, [], False
    texts = []
    for line in listing:
        m = LISTED.match(line)
        if m:
            texts.append([int(m.group(2), 16), m.group(4) or ""])
        elif texts and line:
            texts[-1][1] += "\n" + line  # a run that holds a line end
    # The CD file of an item whose text names fonts of its own begins with the font table those
    # fonts are read from, which the listing of the item's records does not hold.
    if records and records[0][0] == 0xFF8B and (not texts or texts[0][0] != 0xFF8B):
        records = records[1:]
    if len(texts) != len(records) or any(a[0] != b[0] for a, b in zip(texts, records)):
        raise ValueError("%s: the records listing (%d) and the CD file (%d) differ" % (stem, len(texts), len(records)))

    def word(b, at):
        return int.from_bytes(b[at:at + 2], "little") if len(b) >= at + 2 else 0

    origins = merged_origins(records)
    hiding, hidden_now, passthru, any_passthru = {}, False, 0, False
    # The tables around the record: [table begin's index, the cell's place, the cell's index],
    # a cell's place being its origin's when it belongs to a merged area.
    tables = []
    shown, hidden = [], []
    runs = [[]]  # the runs of the paragraph (or cell) so far: one text, no blank between them
    key = [None]  # where the text of the runs so far stands in reading order

    def place(n):
        k = (n,)
        for begin, at, cell in reversed(tables):
            k = (begin, at, cell, k)
        return k

    def close():
        if runs[-1]:
            (hidden if hidden_now else shown).append((key[0], "".join(runs[-1])))
            runs.append([])
    for n, ((sig, b), (_, text)) in enumerate(zip(records, texts)):
        # A rule (0xFFC9) stands on a line of its own: the words on either side of it are two.
        if sig in (0x81, 0x83, 0xA3, 0xA4, 0xA5, 0xCF, 0xD0, 0xD1, 183, 184, 185, 186, 192, 0xFFC9):
            close()
        if sig == 0xFF82:
            # Hidden when read (0x0010) or from Notes clients (0x8000): every road renders as
            # a client reading the document does.
            hiding[word(b, 4)] = bool(word(b, 62) & 0x8010)
        elif sig == 0x83:
            hidden_now = hiding.get(word(b, 2), False)
        elif sig == 0xFFCC:
            passthru += 1
            any_passthru = True
        elif sig == 0xFFCD:
            passthru = max(0, passthru - 1)
        elif sig in (0xA3, 0xCF):
            tables.append([n, n, n])
        elif sig in (0xA5, 0xD1) and tables:
            tables.pop()
        elif sig in (0xA4, 0xD0) and tables:
            tables[-1][1:] = [origins.get(n, n), n]
        elif sig in (0xDD, 0xDE) and word(b, 4) == LAYER and runs[-1]:
            # A layer is a box of its own, placed apart from the paragraph it stands in: its
            # first and last runs and the text on either side of it may show as words apart.
            runs[-1].append(JOINT)
        elif sig == 0xFF85 and text and not passthru:
            if not runs[-1]:
                key[0] = place(n)
            runs[-1].append(shown_run(text))
    close()
    shown = [(k, t) for k, t in shown if t.replace(JOINT, "").strip()]
    # A hidden text the document also shows elsewhere (a label in a hidden and a shown row) is
    # no sign of the hidden one in an output.
    all_shown = fold(" ".join(t.replace(JOINT, "") for _, t in shown))
    return [t for _, t in shown], [t for _, t in sorted(shown, key=lambda s: s[0])], \
        [t for _, t in hidden if t.strip() and fold(t) not in all_shown], any_passthru


CONTROL = re.compile(rb"[\x00-\x08\x0b\x0c\x0e-\x1f\x7f]")
BOUNDARY = re.compile(rb'boundary="?([^";\r\n]+)"?', re.I)


def mail_words(m):
    """The text of a message's text parts, as far as they decode: what tells whose it is."""
    texts = []
    for part in m.walk():
        if part.get_content_maintype() == "text" and not part.is_multipart():
            try:
                body = text_content(part)
            except Exception:
                continue
            texts.append(html_text(body) if part.get_content_subtype() == "html" else body)
    return " ".join(texts)


def mail_lines(data, name, o, docs):
    """A mail's lines as mail carries them: each ended by CR LF, none past 998 characters, a
    header line above all (the headers of the message and of each part), and no control
    character in a header."""
    keys = [d.key for d in docs]
    if data.count(b"\n") != data.count(b"\r\n") or data.count(b"\r") != data.count(b"\r\n"):
        fault(keys, o, "email", "%s: a line not ended by CR LF" % name)
    boundaries = {b"--" + b for b in BOUNDARY.findall(data)}
    in_header, worst_header, worst, control = True, 0, 0, None
    for line in re.split(rb"\r?\n", data):
        if in_header:
            worst_header = max(worst_header, len(line))
            in_header = line != b""
            control = control or (line if CONTROL.search(line) else None)
        else:
            worst = max(worst, len(line))
        if line.rstrip() in boundaries or line.startswith(b"From "):
            in_header = True
    if worst_header > 998:
        fault(keys, o, "email", "%s: a header line of %d characters, past 998" % (name, worst_header))
    if worst > 998:
        fault(keys, o, "email", "%s: a line of %d characters, past 998" % (name, worst))
    if control:
        fault(keys, o, "email", "%s: a header line holds control characters: %r" % (name, control[:80]))


def header_defects(part, path, o, keys, reader, known=()):
    """Each header of the part as Python's email parses it: a defect of any one (an invalid
    Content-Type, an address that does not parse) is a fault, as a defect of the part is, but
    for one the mail came with (`known`, mail_defects of the stored mail): carried as received."""
    for name in part.keys():
        try:
            value = part[name]
        except Exception as e:
            fault(keys, o, reader, "%s: the %s header does not parse: %s" % (os.path.basename(path), name, e))
            continue
        for defect in getattr(value, "defects", ()):
            if (part.get_content_type(), type(defect).__name__, name.lower()) in known:
                continue
            fault(keys, o, reader, "%s: %s in the %s header of a %s part (%r)" % (
                os.path.basename(path), type(defect).__name__, name, part.get_content_type(), str(value)[:80]))


MARKUP_AS_TEXT = re.compile(r"(?<![<\w])/?(br|span|div|p|strong|em|b|i|a|font|td|tr|table)\s*/?>|/>")


class Reading:
    """A reader's words (as it splits them) run together, with where each word starts and ends."""

    def __init__(self, text):
        words = words_of(text)
        self.joined, self.end_of, at = "".join(words), {}, 0
        for w in words:
            self.end_of[at] = at + len(w)
            at += len(w)

    def holds(self, w, at, split=False):
        """Whether the word `w` stands at `at` as the reader's own: beginning and ending where
        the reader's words do, and cut by none of them but at its joints (anywhere, `split`)."""
        end = self.end_of.get(at)
        if end is None or end == at + len(w):
            return end is not None
        if not split and not getattr(w, "joints", None):
            return False
        cuts = []
        while end is not None and end < at + len(w):
            cuts.append(end - at)
            end = self.end_of.get(end)
        return end == at + len(w) and (split or split_at(w, cuts))


def reached(want, reading, split=False):
    """How many of the words `want` the Reading `reading` holds in order, each a word of the
    reader's own: a word the reader split in two is lost (but where the document's own text
    puts a block between the two runs that made it: its joints), and so are two words it glued
    into one. With `split`, a word split anywhere still counts (to find which part of an
    output is a document's, whose splits are then faults of their own)."""
    at = 0
    for n, w in enumerate(want):
        at = reading.joined.find(w, at)
        while at >= 0 and not reading.holds(w, at, split):
            at = reading.joined.find(w, at + 1)
        if at < 0:
            return n
        at += len(w)
    return len(want)


def matched_pairs(a, b):
    """The pairs (i, j) of a longest-ish common subsequence of the word lists `a` and `b`, in
    order: common ends first, then words that stand once in each part as anchors (the longest
    run of them in the same order), each stretch between anchors matched the same way, and a
    stretch without such words by difflib when it is small."""
    pairs = []
    stack = [(0, len(a), 0, len(b))]
    # An explicit stack of stretches, worked from the end so that the pairs come out in order.
    out = []
    while stack:
        item = stack.pop()
        if item[0] == "pair":
            out.append(item[1])
            continue
        a0, a1, b0, b1 = item
        head = []
        while a0 < a1 and b0 < b1 and a[a0] == b[b0]:
            head.append((a0, b0))
            a0, b0 = a0 + 1, b0 + 1
        tail = []
        while a1 > a0 and b1 > b0 and a[a1 - 1] == b[b1 - 1]:
            a1, b1 = a1 - 1, b1 - 1
            tail.append((a1, b1))
        middle = []
        if a0 < a1 and b0 < b1:
            ca = collections.Counter(a[a0:a1])
            cb = collections.Counter(b[b0:b1])
            at_b = {b[j]: j for j in range(b0, b1) if cb[b[j]] == 1}
            anchors = [(i, at_b[a[i]]) for i in range(a0, a1) if ca[a[i]] == 1 and a[i] in at_b]
            chain = increasing(anchors)
            if chain:
                prev_a, prev_b = a0, b0
                for i, j in chain:
                    middle.append((prev_a, i, prev_b, j))
                    middle.append(("pair", (i, j)))
                    prev_a, prev_b = i + 1, j + 1
                middle.append((prev_a, a1, prev_b, b1))
            elif (a1 - a0) * (b1 - b0) <= 400000:
                sm = difflib.SequenceMatcher(None, a[a0:a1], b[b0:b1], autojunk=False)
                for blk in sm.get_matching_blocks():
                    for k in range(blk.size):
                        middle.append(("pair", (a0 + blk.a + k, b0 + blk.b + k)))
            else:
                middle += [("pair", p) for p in greedy(a, a0, a1, b, b0, b1)]
        # Pushed in reverse: head, middle, tail come off the stack in that order.
        seq = [("pair", p) for p in head] + middle + [("pair", p) for p in reversed(tail)]
        for x in reversed(seq):
            stack.append(x)
    return out


def greedy(a, a0, a1, b, b0, b1, confirm=3, look=200):
    """Pairs of a long stretch with no word that stands once on each side: each word of `a`
    at the place in `b` it has come to, else where it and the words after it stand together
    further on, else none (a lost word leaves the place in `b` as it was)."""
    places = collections.defaultdict(list)
    for j in range(b0, b1):
        places[b[j]].append(j)
    pairs, j = [], b0
    for i in range(a0, a1):
        ps = places.get(a[i])
        if not ps:
            continue
        n = bisect.bisect_left(ps, j)
        if n < len(ps) and ps[n] == j:
            pairs.append((i, j))
            j += 1
            continue
        for p in ps[n:n + look]:
            if all(i + k < a1 and p + k < b1 and a[i + k] == b[p + k] for k in range(confirm)):
                pairs.append((i, p))
                j = p + 1
                break
    return pairs


def increasing(pairs):
    """The longest run of `pairs` (sorted by their first) whose seconds increase."""
    if not pairs:
        return []
    tails, tails_at, back = [], [], [None] * len(pairs)
    for k, (_, j) in enumerate(pairs):
        n = bisect.bisect_left(tails, j)
        back[k] = tails_at[n - 1] if n else None
        if n == len(tails):
            tails.append(j)
            tails_at.append(k)
        else:
            tails[n] = j
            tails_at[n] = k
    chain, k = [], tails_at[-1]
    while k is not None:
        chain.append(pairs[k])
        k = back[k]
    return chain[::-1]


def divergences(want, got):
    """Where the words `want` (a document's, in order) differ from the words `got` a reader
    split an output's text into: [(kind, start, end, detail)] over want's indices, kind
    "missing" (the reader lacks them), "moved" (they stand elsewhere, `detail` the word they
    now follow), "glued" (joined with a neighbour into the reader's word `detail`) or "split"
    (the reader shows it as the words `detail`). A word the reader split at its joints (a block
    of the document's own between the two runs that made it) is still there."""
    pairs = matched_pairs(want, got)
    found = []
    used_b = set(j for _, j in pairs)
    # The stretches between matched words: want[i0:i1] against got[j0:j1].
    stretches, pa, pb = [], 0, 0
    for i, j in pairs + [(len(want), len(got))]:
        if i > pa:
            stretches.append((pa, i, pb, j))
        elif j > pb:
            pass
        pa, pb = i + 1, j + 1
    lost = []  # (start, end, j0, j1) of want's words no reader word gives
    for i0, i1, j0, j1 in stretches:
        # Words the reader split: a want word that is several reader words in a row; no fault
        # at its joints, else one of its own.
        run_start, j = None, j0
        for i in range(i0, i1):
            hit = None
            for t in range(j, j1):
                joined, cuts = "", []
                for k in range(t, min(j1, t + 4)):
                    joined += got[k]
                    if joined == want[i] and k > t:
                        hit = (t, k + 1, split_at(want[i], cuts))
                        break
                    if len(joined) >= len(want[i]) or not want[i].startswith(joined):
                        break
                    cuts.append(len(joined))
                if hit:
                    break
            if hit:
                for k in range(hit[0], hit[1]):
                    used_b.add(k)
                if run_start is not None:
                    lost.append((run_start, i, j0, j1))
                    run_start = None
                if not hit[2]:
                    found.append(("split", i, i + 1, " ".join(got[hit[0]:hit[1]])))
                j = hit[1]
            elif run_start is None:
                run_start = i
        if run_start is not None:
            lost.append((run_start, i1, j0, j1))
    free = collections.defaultdict(list)
    for j, w in enumerate(got):
        if j not in used_b:
            free[w].append(j)
    for start, end, j0, j1 in lost:
        words = want[start:end]
        # Glued: the stretch's reader words hold the lost words run together.
        joined = "".join(words)
        glue = next((got[j] for j in range(max(0, j0 - 1), min(len(got), j1 + 1))
                     if len(got[j]) > len(words[0]) and (joined in got[j] or got[j] in joined) and
                     got[j].startswith(words[0]) or (got[j].endswith(words[-1]) and words[-1] != got[j] and
                                                      joined in got[j])), None)
        if glue:
            found.append(("glued", start, end, glue))
            continue
        probe = words[:6]
        moved = None
        for j in free.get(probe[0], ()):
            if all(j + k < len(got) and got[j + k] == w and j + k not in used_b for k, w in enumerate(probe)):
                moved = got[j - 1] if j else ""
                break
        found.append(("moved" if moved is not None else "missing", start, end, moved))
    return sorted(found, key=lambda f: f[1])


def word_line(found):
    """The words of the text `found` as the reader splits them, for holds_text()."""
    return " %s " % " ".join(words_of(found)), fold(found)


def holds_text(line, text):
    """Whether the words of `text` stand in the word_line() `line` one after another, each a
    word of its own (a text without words: as it stands)."""
    want = words_of(text)
    return " %s " % " ".join(want) in line[0] if want else fold(text) in line[1]


ICS_ESCAPE = re.compile(r"\\([\\;,nN])")


def ics_texts(raw):
    """The text properties of each VEVENT, VTODO and VJOURNAL of a calendar, in file order: a
    dict of the first value of each property by its name, the lines unfolded and the TEXT
    escapes read once, as RFC 5545 says. icalendar 4 reads a value's escapes twice (its content
    line parser, then its text type), so that an escaped backslash before "n" ("\\\\n", the text
    "\\n") comes back a line break, and one before "N" loses its letter."""
    entries, stack = [], []
    for line in re.sub(r"\r\n[ \t]", "", raw.decode("utf-8", "replace")).split("\r\n"):
        quoted, split = False, -1
        for i, ch in enumerate(line):
            if ch == '"':
                quoted = not quoted
            elif ch == ":" and not quoted:
                split = i
                break
        if split < 0:
            continue
        name, value = line[:split].split(";", 1)[0].upper(), line[split + 1:]
        if name == "BEGIN":
            stack.append({} if value.upper() in ("VEVENT", "VTODO", "VJOURNAL") else None)
        elif name == "END" and stack:
            entry = stack.pop()
            if entry is not None:
                entries.append(entry)
        elif stack and stack[-1] is not None and name not in stack[-1]:
            stack[-1][name] = ICS_ESCAPE.sub(lambda m: "\n" if m.group(1) in "nN" else m.group(1), value)
    return entries


def quoted(words, n=6):
    """The first words of a run, as a fault names them."""
    return repr(" ".join(words[:n]) + (" …" if len(words) > n else ""))


def place(words, start, end, total=None):
    """Where a run of words stands: how many, from which word of how many, after which."""
    return "%d word%s from word %d of %d%s" % (end - start, "" if end - start == 1 else "s", start + 1,
                                              total if total is not None else len(words),
                                              ", after %r" % words[start - 1] if start else "")


def divergence_faults(want, got, what):
    """Each place where the words `want` part from the reader's words `got`, in words: `what`
    (a format with the words, their place and how they part)."""
    found = []
    for kind, start, end, detail in divergences(want, got):
        how = {"missing": "is missing", "moved": "stands elsewhere (after %r)" % detail,
               "glued": "is glued into %r" % detail, "split": "is split into %r" % detail}[kind]
        found.append((kind, want[start:end], what % (quoted(want[start:end]), place(want, start, end), how)))
    return found


def expect_words(parts, docs, o, reader):
    """Each document's own words, in order, within one of `parts` (the texts of the output's
    pages, parts, rows or entries): not spread over the pages of a collection. Every place
    where they part from the reader's words is a fault of its own: the words missing, moved
    and glued, each with its place. A document that came from a page (the sweep's) is held to
    the page's words too (`input_words`): those its import lost are missing from every road.
    Its own part then holds its punctuation and symbols too (expect_symbols). A part given as a
    tuple is an entry's renderings of the same text (an entry's plain and HTML text), each of
    which holds them."""
    renderings = [p if isinstance(p, tuple) else (p,) for p in parts]
    parts = [" ".join(p) for p in renderings]
    joined = [Reading(p) for p in parts]
    owned = {}
    for d in docs:
        if not d.words and not getattr(d, "input_words", None):
            continue
        best, own, order, score = 0, None, d.words, None
        for n, text in enumerate(joined):
            # A flat listing keeps the record order, a page its reading order. A word split in
            # two still shows which part is the document's (the split is a fault below); of two
            # parts that hold as many, the one with the fewer split is.
            flat = (reached(d.words, text, True), reached(d.words, text))
            read = flat if d.read_words is d.words else (reached(d.read_words, text, True), reached(d.read_words, text))
            got = max(flat, read)
            # Of the parts that hold all its words, the shortest is the document's own: a short
            # text ("This is a test message.") may stand within another document's too.
            if own is None or got > score or (got == score and got[0] == len(d.words) and len(parts[n]) < len(parts[own])):
                best, own, score = got[0], n, got
                order = d.words if flat >= read else d.read_words
        # Markup shown as text where the document's text holds none: a tag cut by the text
        # before it. A part that holds less than half the document's words in order may be
        # another's: its markup is not charged to this one.
        mine = own is not None and 2 * best >= len(d.words) and len(parts) >= len(docs)
        shown = MARKUP_AS_TEXT.search(parts[own]) if mine else None
        # A mail's header fields a road shows ("List-Archive: <http://x/>") are no markup.
        if shown and not d.passthru and not any(c in run for run in d.shown_runs for c in "<>") and \
                shown.group(0) not in getattr(d, "header_text", ""):
            around = parts[own][max(0, shown.start() - 30):shown.end() + 10]
            fault(d.key, o, reader, "its text shows markup: %r" % around)
        got = words_of(parts[own]) if own is not None else []
        lost = collections.Counter()
        if best < len(d.words) and len(parts) > 1 and 2 * best < len(d.words):
            # In an output of many documents, a part that holds less than half of its words in
            # order may be another document's: its words are missing as a whole, not piece by
            # piece against a stranger's text.
            fault(d.key, o, reader, "its own text is not all there, word for word: %s (%s) is missing from every "
                  "part" % (quoted(order), place(order, 0, len(order))))
            lost.update(order)
        elif best < len(d.words) or (own is not None and reached(order, joined[own]) < len(order)):
            for kind, words, what in divergence_faults(order, got, "its own text is not all there, word for word: "
                                                                   "%s (%s) %s"):
                fault(d.key, o, reader, what)
                lost.update(words)
        page = getattr(d, "input_words", None)
        if page and own is not None and reached(page, joined[own]) < len(page):
            for kind, words, what in divergence_faults(page, got, "the words of the page: %s (%s) %s"):
                # A road's own loss is charged once, above; the words the page shows that
                # the document does not hold (its import lost them) are charged here.
                if kind == "moved" or not (collections.Counter(words) - lost):
                    continue
                fault(d.key, o, reader, what)
        if own is not None and d.words:
            owned[d.key] = (d, own)
    # A part that is the own of several documents (a view's one page) holds all their symbols.
    sharing = collections.defaultdict(list)
    for d, own in owned.values():
        sharing[own].append(d)
    for own, group in sharing.items():
        for text in renderings[own]:
            expect_symbols(group, text, o, reader)


def own_symbols(d):
    """What of a document's text its words leave out, which every output that keeps its text
    must hold too: its punctuation and symbols (a multiset), and how many U+FFFD and character
    references written as text it shows. Its own text's, and a page's or a mail's as its reader
    shows it (`input_symbols`, `input_references`), the larger count of each; its title's
    besides, where an output shows it."""
    if getattr(d, "symbols_wanted", None) is None:
        text = " ".join(d.shown_runs or [])
        symbols = symbols_of(text) | getattr(d, "input_symbols", collections.Counter())
        references = references_of(text) | getattr(d, "input_references", collections.Counter())
        title = getattr(d, "title", "") or ""
        d.symbols_wanted = (symbols, symbols["\ufffd"] + title.count("\ufffd"), references + references_of(title))
    return d.symbols_wanted


def shown_symbols(counter, n=8):
    return ", ".join("%r%s" % (c, " x%d" % k if k > 1 else "") for c, k in counter.most_common(n)) + \
        (" …" if len(counter) > n else "")


def holds_run(d, words):
    """Whether the words `words` stand one after another among the document's own."""
    if getattr(d, "word_line", None) is None:
        d.word_line = " %s " % " ".join(d.words)
    return " %s " % " ".join(words) in d.word_line


def owners_at(text, at, docs):
    """The documents of `docs` whose own words stand right before the place `at` of `text`
    (else right after it): those a finding there is about; all of them when none is found."""
    if len(docs) < 2:
        return docs
    before, after = words_of(text[max(0, at - 400):at]), words_of(text[at:at + 400])
    for words in (before[-6:], before[-3:], before[-1:], after[:6], after[:3], after[:1]):
        found = [d for d in docs if words and holds_run(d, words)]
        if found:
            return found
    return docs


def expect_symbols(docs, text, o, reader):
    """The punctuation and symbols of each of `docs` (the documents whose own part `text` is)
    there, none lost; no more U+FFFD than their inputs show; no character reference shown as
    text that their inputs' readers resolved. A U+FFFD or a reference past what they show is
    charged to the document whose words stand beside it."""
    got = symbols_of(text)
    for d in docs:
        symbols = own_symbols(d)[0]
        lost = collections.Counter({c: k for c, k in symbols.items() if c != "\ufffd"}) - got
        if lost:
            fault(d.key, o, reader, "its punctuation and symbols are not all there: %s (of %d) missing" % (
                shown_symbols(lost), sum(symbols.values())))
    if got["\ufffd"] > sum(own_symbols(d)[1] for d in docs):
        charged = collections.Counter()
        for m in re.finditer("\ufffd", text):
            for d in owners_at(text, m.start(), docs):
                charged[d.key] += 1
        over = [d for d in docs if charged[d.key] > own_symbols(d)[1]] or docs
        for d in over:
            fault(d.key, o, reader, "it shows %d U+FFFD (\ufffd) where its input shows %d" % (
                charged[d.key] if len(docs) > 1 else got["\ufffd"], own_symbols(d)[1]))
    written = references_of(text)
    if written - sum((own_symbols(d)[2] for d in docs), collections.Counter()):
        charged = collections.defaultdict(collections.Counter)
        for m in CHARACTER_REFERENCE.finditer(text):
            for d in owners_at(text, m.start(), docs):
                charged[d.key][m.group(0)] += 1
        over = [d for d in docs if charged[d.key] - own_symbols(d)[2]] or docs
        for d in over:
            fault(d.key, o, reader, "it shows character references as text: %s" % shown_symbols(
                (charged[d.key] if len(docs) > 1 else written) - own_symbols(d)[2]))


CAPSULE_DOC = re.compile(r"<a\s+name=[\"']capsuleDoc", re.I)


def page_parts(markup):
    """The texts of a page's documents: a capsule's, each from its anchor on; else the page's."""
    return [html_text(piece) for piece in CAPSULE_DOC.split(markup)]


def expect_hidden(text, docs, o, reader):
    """The one rule for paragraphs hidden from readers, on every road: left out, unless
    RespectHiddenFormulas=No asks for them."""
    shown = "RespectHiddenFormulas=No" in o["options"]
    flat = fold(text)
    for d in docs:
        for t in d.hidden_runs:
            if (fold(t) in flat) != shown:
                fault(d.key, o, reader, "the hidden paragraph %r is %s" % (t[:60], "left out although "
                      "RespectHiddenFormulas=No asks for it" if shown else "shown"))


def expect_texts(found, docs, o, reader, where="the output"):
    """Each document's texts in the text `found`, word for word."""
    line = word_line(found)
    for d in docs:
        for t in d.texts:
            if not holds_text(line, t):
                fault(d.key, o, reader, "%s lacks the document's text %r" % (where, t[:80]))


picture_checks = collections.Counter()          # document key -> outputs that looked for its pictures
picture_misses = collections.defaultdict(list)  # (document key, size, source) -> [(output, reader, what)]


def expect_recipients(mails, docs, o):
    """A memo's every recipient in the To header of its mail, when its mail fields are asked for."""
    if "UseMailFields=Yes" not in o["options"]:
        return
    for d in docs:
        if not getattr(d, "recipients", 0):
            continue
        found = set()
        for data in mails:
            to = email.message_from_bytes(data, policy=email.policy.default).get("To", "")
            found |= set(re.findall(r"matrix\.recipient\.(\d+)@example\.com", str(to)))
        if len(found) != d.recipients:
            fault(d.key, o, "email", "%d of its %d recipients in the To header" % (len(found), d.recipients))


def expect_pictures(sizes, docs, o, reader):
    """Every picture of the documents among `sizes` (a list, one entry per picture found). A size
    that several documents' pictures share is one finding for all of them."""
    have = collections.Counter(sizes)
    want = collections.Counter(s for d in docs for s, _ in d.picture_list)
    for d in docs:
        picture_checks[d.key] += 1
    for s, n in want.items():
        if have[s] >= n:
            continue
        owners = [(d.key, source) for d in docs for size, source in d.picture_list if size == s]
        miss = {"owners": owners, "output": o, "reader": reader, "size": s, "found": have[s], "wanted": n,
                "all": " ".join(sorted(have.elements())) or "none"}
        for key, source in owners:
            picture_misses[(key, s, source)].append(miss)


def report_pictures(docs):
    """The pictures missing from outputs: one fault for a picture that reaches no output at all
    (the import dropped it: said once, and not at all when the import warned about it), else one
    per output without it."""
    gone = set()
    for (key, size, source), misses in sorted(picture_misses.items()):
        if len(misses) >= picture_checks[key]:
            gone.add((key, source))
            if source not in docs[key].warnings:
                fault(key, {"command": "import-html", "format": "page", "options": ""}, "every reader",
                      "the picture %s (%s) reaches no output: dropped without a word" % (size, source))
    told = set()
    for misses in picture_misses.values():
        for miss in misses:
            owners = [(k, src) for k, src in miss["owners"] if (k, src) not in gone]
            if id(miss) in told or not owners:
                continue
            told.add(id(miss))
            fault([k for k, _ in owners], miss["output"], miss["reader"],
                  "the picture of %s (%s) is missing (%d of %d found; pictures found: %s)" %
                  (miss["size"], ", ".join(src for _, src in owners), miss["found"], miss["wanted"], miss["all"]))


def expect_files(blobs, docs, o, reader):
    """Every attachment of the documents among the byte strings `blobs`, each once at least. A
    mail's forwarded message that its note keeps whole as a stored part (a file of the part's
    own name, "mimepart1") is carried by its contents: every file it holds among `blobs` (its
    text is held to the document's words)."""
    have = {digest(b) for b in blobs}
    parts = None
    for d in docs:
        for name, data in d.files.items():
            if digest(data) in have:
                continue
            if getattr(d, "mime", False) and re.match(rb"[!-9;-~]+:", data):
                parts = parts if parts is not None else {part_digest(b) for b in blobs}
                held, _ = attached_parts(data)
                if all(part_digest(b) in parts for b in held.values()):
                    continue
            fault(d.key, o, reader, "the attachment %s (%d bytes) is not carried" % (name, len(data)))


def carries(o):
    """What an output carries besides the texts: its documents' pictures and attachments."""
    if o["media"] == "text/plain" or (o["command"] == "export" and o["format"] == "html") or \
            o["command"] in ("item convert-html", "item mime-parts --html", "item dump --export") or \
            (o["command"] == "export" and o.get("stdout")):
        # The text alone: a view table of values; HTML stored in a note or a mail's HTML body;
        # rows written to standard output, with no folder beside them for files.
        return set()
    if o["media"] == "application/epub+zip":
        return {"pictures"}  # a book holds what its pages show; an attachment's file is no page
    return {"pictures", "attachments"}


# ---- Chromium over its DevTools pipe ----

PROBE = r"""(TEXTS, PLACED, CONTROLS) => {
  const fold = s => s.replace(/\s+/g, ' ').trim();
  const r = {href: location.href, parsererror: !!document.querySelector('parsererror'), texts: {}, imgs: [], links: [],
             squeezed: [], ids: []};
  const body = document.body || document.documentElement;
  if (CONTROLS) {
    // A page's words include what its shown controls show (a button's label, a field's text),
    // which innerText leaves out; a hidden input shows nothing.
    const shows = new Set(['', 'text', 'search', 'submit', 'button', 'reset', 'email', 'url', 'tel', 'number']);
    for (const e of Array.from(document.querySelectorAll('input'))) {
      const type = (e.getAttribute('type') || '').toLowerCase();
      if (!shows.has(type) || !e.value || !e.getClientRects().length) continue;
      e.after(document.createTextNode(' ' + e.value + ' '));
    }
    // A text area shows its text too.
    for (const e of Array.from(document.querySelectorAll('textarea'))) {
      if (!e.value || !e.getClientRects().length) continue;
      e.after(document.createTextNode(' ' + e.value + ' '));
    }
  }
  r.text = body ? body.innerText : '';
  const all = fold(r.text);
  // A text node shows when it has a box, is visible and is not too small to read.
  const seen = n => {
    const range = document.createRange();
    range.selectNodeContents(n);
    const box = range.getBoundingClientRect();
    const style = getComputedStyle(n.parentElement);
    const px = parseFloat(style.fontSize);
    if (box.width < 1 || box.height < 1 || style.visibility !== 'visible' || px < 6)
      return 'hidden (font-size ' + style.fontSize + ', box ' + Math.round(box.width) + 'x' + Math.round(box.height) + ')';
    return 'shown';
  };
  const squeeze = s => s.replace(/\s+/g, '');
  let nodes = null;  // every text node with its squeezed text's start in all of them joined
  for (const t of TEXTS) {
    const want = fold(t);
    let state = all.includes(want) ? 'present' : 'missing';
    if (state === 'present') {
      const probe = want.slice(0, 24);
      const walker = document.createTreeWalker(body, NodeFilter.SHOW_TEXT);
      for (let n = walker.nextNode(); n; n = walker.nextNode()) {
        if (!fold(n.data).includes(probe)) continue;
        state = seen(n);
        break;
      }
    }
    if (state === 'present') {
      // A text over several elements (a word in bold after plain words, a line after a break):
      // shown when each node it runs through shows.
      if (!nodes) {
        nodes = {list: [], joined: ''};
        const walker = document.createTreeWalker(body, NodeFilter.SHOW_TEXT);
        for (let n = walker.nextNode(); n; n = walker.nextNode()) {
          nodes.list.push({node: n, at: nodes.joined.length});
          nodes.joined += squeeze(n.data);
        }
      }
      const from = nodes.joined.indexOf(squeeze(want)), to = from + squeeze(want).length;
      if (from >= 0) {
        state = 'shown';
        nodes.list.forEach((e, k) => {
          const end = k + 1 < nodes.list.length ? nodes.list[k + 1].at : nodes.joined.length;
          if (state === 'shown' && end > from && e.at < to && end > e.at) state = seen(e.node);
        });
      }
    }
    r.texts[t] = state;
  }
  r.placed = {};
  for (const t of PLACED) {
    if (t.startsWith('#')) {
      const e = document.getElementById(t.slice(1));
      if (e) r.placed[t] = Math.round(e.getBoundingClientRect().left + window.scrollX);
      continue;
    }
    const walker = document.createTreeWalker(body, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      if (!fold(n.data).includes(fold(t))) continue;
      const range = document.createRange();
      range.selectNodeContents(n);
      r.placed[t] = Math.round(range.getBoundingClientRect().left + window.scrollX);
      break;
    }
  }
  // In a capsule each document begins at its anchor: a picture is the document's it follows.
  const starts = Array.from(document.querySelectorAll('a[name^="capsuleDoc"]'));
  const docOf = img => {
    let name = '';
    for (const a of starts)
      if (a.compareDocumentPosition(img) & Node.DOCUMENT_POSITION_FOLLOWING) name = a.getAttribute('name');
    return name;
  };
  for (const img of document.images)
    r.imgs.push({src: img.getAttribute('src') || '', url: img.currentSrc || img.src, alt: img.getAttribute('alt'),
                 complete: img.complete, w: img.naturalWidth, h: img.naturalHeight, shownW: img.width,
                 shownH: img.height, doc: docOf(img)});
  for (const a of document.querySelectorAll('a[href], area[href], link[href]'))
    r.links.push({raw: a.getAttribute('href'), url: a.href, text: fold(a.textContent || '').slice(0, 40)});
  for (const e of document.querySelectorAll('[id], a[name]')) r.ids.push(e.id || e.getAttribute('name'));
  for (const t of document.querySelectorAll('table, td, th')) {
    const w = t.getAttribute('width');
    if ((w !== null && parseFloat(w) === 0) && fold(t.textContent || ''))
      r.squeezed.push(t.tagName.toLowerCase() + ' width="' + w + '": ' + fold(t.textContent).slice(0, 40));
  }
  return JSON.stringify(r);
}"""


EPUBCHECK_JAR = "/usr/share/java/epubcheck.jar"
# The JVM's start-up is most of a small batch's check: the quick compiler alone (the books are
# few and short) and one collector thread take well under half the processor time of the
# defaults.
JAVA_QUICK = ["-XX:TieredStopAtLevel=1", "-XX:+UseSerialGC"]


def epubcheck_command(fixtures):
    """The command that checks the books named after it (EpubCheckMany), compiled once into the
    user's cache (keyed by the source and the jar) rather than at every start."""
    source = os.path.join(fixtures, "EpubCheckMany.java")
    fallback = ["java"] + JAVA_QUICK + ["-cp", EPUBCHECK_JAR, source]
    try:
        key = digest(open(source, "rb").read() + str(os.stat(EPUBCHECK_JAR).st_mtime_ns).encode())[:16]
    except OSError:
        return fallback
    cache = os.path.join(os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"), "tolva",
                         "epubcheck-" + key)
    if not os.path.exists(os.path.join(cache, "EpubCheckMany.class")):
        os.makedirs(os.path.dirname(cache), exist_ok=True)
        made = tempfile.mkdtemp(dir=os.path.dirname(cache))
        r = subprocess.run(["javac", "-cp", EPUBCHECK_JAR, "-d", made, source], capture_output=True)
        try:
            if r.returncode != 0:
                return fallback
            os.rename(made, cache)  # another run may have made it first: theirs serves as well
        except OSError:
            pass
        finally:
            shutil.rmtree(made, ignore_errors=True)
        if not os.path.exists(os.path.join(cache, "EpubCheckMany.class")):
            return fallback
    return ["java"] + JAVA_QUICK + ["-cp", EPUBCHECK_JAR + ":" + cache, "EpubCheckMany"]


class Browser:
    """One headless Chromium; pages are loaded in `tabs` tabs at once."""

    def __init__(self, profile, tabs):
        ours_r, theirs_w = os.pipe()
        theirs_r, ours_w = os.pipe()
        # The browser reads commands from descriptor 3 and writes answers to descriptor 4.
        high = [fcntl.fcntl(fd, fcntl.F_DUPFD, 10) for fd in (theirs_r, theirs_w)]

        def child():
            os.dup2(high[0], 3)
            os.dup2(high[1], 4)

        self.proc = subprocess.Popen(
            ["/usr/bin/chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--remote-debugging-pipe", "--user-data-dir=" + profile, "about:blank"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, preexec_fn=child,
            close_fds=False)
        for fd in [theirs_r, theirs_w] + high:
            os.close(fd)
        self.rfd, self.wfd = ours_r, ours_w
        self.buf, self.next_id, self.tabs = b"", 0, tabs

    def send(self, method, params=None, session=None):
        self.next_id += 1
        msg = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            msg["sessionId"] = session
        data = json.dumps(msg).encode() + b"\0"
        while data:
            data = data[os.write(self.wfd, data):]
        return self.next_id

    def read(self, timeout):
        while b"\0" not in self.buf:
            ready, _, _ = select.select([self.rfd], [], [], timeout)
            if not ready:
                return None
            chunk = os.read(self.rfd, 1 << 20)
            if not chunk:
                raise EOFError("the browser closed its pipe")
            self.buf += chunk
        message, self.buf = self.buf.split(b"\0", 1)
        return json.loads(message)

    def call(self, method, params=None, session=None):
        wanted = self.send(method, params, session)
        while True:
            m = self.read(60)
            if m is None:
                raise TimeoutError(method)
            if m.get("id") == wanted:
                return m.get("result", {})

    def visit(self, pages, timeout=60, scripts=True):
        """Loads each page (a dict with "path" and "texts"); answers the probe's findings and the
        sources of the scripts each page compiled, per page, in the pages' order. Without
        `scripts` the pages' own scripts do not run (the probe does)."""
        results = [None] * len(pages)
        sessions = []
        for _ in range(min(self.tabs, len(pages))):
            target = self.call("Target.createTarget", {"url": "about:blank"})["targetId"]
            s = self.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
            self.call("Page.enable", {}, s)
            self.call("Debugger.enable", {}, s)
            if not scripts:
                self.call("Emulation.setScriptExecutionDisabled", {"value": True}, s)
            sessions.append(s)
        queue = list(range(len(pages)))
        state = {}   # session -> dict(page, phase, scripts, deadline)
        pending = {}  # message id -> (session, what)

        def start(s):
            if not queue:
                state.pop(s, None)
                return
            i = queue.pop(0)
            state[s] = {"page": i, "phase": "load", "scripts": {}, "sources": [], "waiting": 0,
                        "deadline": time.time() + timeout, "probe": None}
            url = file_url(pages[i]["path"])
            pending[self.send("Page.navigate", {"url": url}, s)] = (s, "navigate")

        def probe(s):
            st = state[s]
            st["phase"] = "probe"
            page = pages[st["page"]]
            expr = "(%s)(%s, %s, %s)\n//# sourceURL=matrix-probe.js" % (
                PROBE, json.dumps(page["texts"]), json.dumps([t for _, t in page["placed"]]),
                json.dumps(bool(page.get("controls"))))
            pending[self.send("Runtime.evaluate", {"expression": expr, "returnByValue": True}, s)] = (s, "probe")

        def finish(s):
            st = state[s]
            results[st["page"]] = {"probe": st["probe"], "scripts": st["sources"]}
            start(s)

        for s in sessions:
            start(s)
        while state:
            m = self.read(1)
            now = time.time()
            for s, st in list(state.items()):
                if now > st["deadline"]:
                    results[st["page"]] = {"probe": None, "scripts": st["sources"], "timeout": st["phase"]}
                    self.send("Page.stopLoading", {}, s)
                    start(s)
            if m is None:
                continue
            s = m.get("sessionId")
            if "id" in m:
                owner = pending.pop(m["id"], None)
                if not owner or owner[0] not in state:
                    continue
                s, what = owner
                st = state[s]
                if what == "probe":
                    value = m.get("result", {}).get("result", {}).get("value")
                    st["probe"] = json.loads(value) if value else {"error": json.dumps(m)[:300]}
                    st["phase"] = "sources"
                    for sid in st["scripts"]:
                        pending[self.send("Debugger.getScriptSource", {"scriptId": sid}, s)] = (s, "source")
                        st["waiting"] += 1
                    if not st["waiting"]:
                        finish(s)
                elif what == "source":
                    st["sources"].append(m.get("result", {}).get("scriptSource", ""))
                    st["waiting"] -= 1
                    if not st["waiting"]:
                        finish(s)
                continue
            if s not in state:
                continue
            st = state[s]
            method = m.get("method")
            if method in ("Debugger.scriptParsed", "Debugger.scriptFailedToParse"):
                if m["params"].get("url") != "matrix-probe.js":
                    st["scripts"][m["params"]["scriptId"]] = m["params"].get("url", "")
            elif method == "Page.loadEventFired" and st["phase"] == "load":
                probe(s)
        return results

    def close(self):
        try:
            self.send("Browser.close")
            self.proc.wait(timeout=20)
        except Exception:
            self.proc.kill()


# ---- The readers ----

class Checker:
    def __init__(self, manifest):
        self.root = os.getcwd()
        self.made_in = manifest.get("root") or self.root  # the folder the documents were made in
        self.fixtures = manifest["fixtures"]
        self.threads = manifest.get("threads", 4)
        self.docs = {d["key"]: Doc(d) for d in manifest["documents"]}
        self.by_unid = {d.unid: d for d in self.docs.values()}
        self.outputs = manifest["outputs"]
        self.pages = []       # Chromium visits: dict(path, texts, output, docs, archive)
        self.books = []       # (path, output)
        self.xml = []         # (path, output, dtd)
        self.html4 = []       # (path, output): the HTML 4.01 pages, for onsgmls
        self.value_pages = set()  # the rich-text values of rows written for a reader, by digest
        # Digests of files a document the outputs hold beside the listed ones may link (a view's
        # road writes every document the view shows, the database's own among them).
        self.known_files = set()
        self.mails = {}       # (document key, read from cut.nsf) -> the leaf parts of its .eml, for the JSON form
        self.pending_forms = []  # (output, document, leaf parts) of the JSON forms

    def docs_of(self, o):
        return [self.docs[k] for k in o["documents"]]

    def written(self, o):
        """Every file the road wrote, as paths below its folder (a user's files there aside)."""
        found = []
        others = set(o.get("others", []))
        for d, _, files in os.walk(o["folder"]):
            for f in files:
                if os.path.join(d, f) not in others:
                    found.append(os.path.join(d, f))
        return sorted(found)

    def others_kept(self, o):
        """A road run again beside a user's files of its pictures' names leaves each as it was."""
        for path in o.get("others", []):
            if not os.path.isfile(path) or open(path, "rb").read() != b"a file of the user's: %s\n" % os.fsencode(path):
                fault([d.key for d in self.docs_of(o)], o, "file system", "the user's file %s was replaced" %
                      os.path.relpath(path, o["folder"]))

    def free_names_keep_endings(self, o):
        """Run beside a user's files of its pictures' names, the road writes its own under free
        names: each is one of those names with a number before its ending (a.gif: a-2.gif)."""
        others = o.get("others", [])
        if not others:
            return
        taken = set(others)
        for f in self.written(o):
            if f == o["file"] or f in taken:
                continue
            folder, name = os.path.split(f)
            if not any(os.path.dirname(t) == folder and
                       re.fullmatch(re.escape(os.path.splitext(os.path.basename(t))[0]) + r"-\d+" +
                                    re.escape(os.path.splitext(t)[1]), name) for t in others):
                fault([d.key for d in self.docs_of(o)], o, "file system",
                      "%s is no free name of a file the road wrote before (its name, a number, its ending)" %
                      os.path.relpath(f, o["folder"]))

    def again_and_through_link(self, o):
        """Run again into its folder as it left it, the road's own files serve: nothing is added
        beside the page. Through a relative link, the page goes where the link points, read from
        the link's folder, and its pictures beside it."""
        keys = [d.key for d in self.docs_of(o)]
        if o.get("again"):
            fault(keys, o, "file system", "run again beside its own files it wrote %d more: %s" %
                  (len(o["again"]), " ".join(os.path.relpath(f, o["folder"]) for f in o["again"][:4])))
        link, target = o.get("link"), o.get("linked")
        if not link:
            return
        if not os.path.islink(link):
            fault(keys, o, "file system", "the link %s is no longer a link" % link)
        if not os.path.isfile(target):
            fault(keys, o, "file system", "nothing written where the relative link %s points (%s)" %
                  (link, os.readlink(link) if os.path.islink(link) else "?"))
            return
        # The files the road wrote beside its page in its own folder: through the link, the page
        # names them beside itself.
        beside = {os.path.relpath(p, o["folder"]) for p in o.get("others", [])}
        page = open(target, "rb").read().decode("utf-8", "replace")
        for ref in re.findall(r"(?:src|href)=[\"']([^\"'#?]+)", page):
            name = os.path.normpath(urllib.parse.unquote(html.unescape(ref)))
            if name in beside and not os.path.isfile(os.path.join(os.path.dirname(target), name)):
                fault(keys, o, "file system", "the page written through the link %s names %s, which is not "
                      "beside it" % (link, ref))

    def check(self, o):
        docs = self.docs_of(o)
        keys = [d.key for d in docs]
        if o["refusal"]:
            if o["code"] == 0 or o["refusal"] not in o["err"]:
                fault(keys, o, "host", "exit code %d, not a failure saying %r: %s" %
                      (o["code"], o["refusal"], o["err"].strip()[:400]))
            if self.written(o):
                fault(keys, o, "file system", "a file left by a road that fails")
            return
        if o.get("cut"):
            # Its document's Body is cut short in the database: the road reads what loaded and
            # says so, naming the document, or fails naming it; never silent. What it writes is
            # read as any output is, but the words past the cut cannot be there.
            for d in docs:
                said = "Document %s (note %s): item Body did not load whole" % (d.unid, d.note)
                if o["code"] != 0 and d.unid not in o["err"] and "note %s" % d.note not in o["err"]:
                    fault(d.key, o, "host", "exit code %d without naming the document: %s" %
                          (o["code"], o["err"].strip()[:400]))
                elif o["code"] == 0 and said not in o["err"]:
                    fault(d.key, o, "host", "read its cut-short Body in silence: %s" % o["err"].strip()[:400])
            if o["code"] != 0:
                return
            docs = [copy.copy(d) for d in docs]
            for d in docs:
                d.words, d.read_words = [], []
        if o["code"] != 0:
            fault(keys, o, "host", "exit code %d: %s" % (o["code"], o["err"].strip()[:400]))
            return
        self.others_kept(o)
        self.free_names_keep_endings(o)
        self.again_and_through_link(o)
        files = self.written(o)
        bad = []
        for f in files:
            try:
                os.fsencode(f).decode("utf-8")
            except UnicodeDecodeError:
                bad.append(os.fsencode(os.path.relpath(f, o["folder"])))
        if bad:
            fault(keys, o, "file system", "%d file names are not UTF-8: %s" % (len(bad), " ".join(map(repr, bad[:4]))))
        if not os.path.exists(o["file"]) and not files:
            fault(keys, o, "file system", "nothing written")
            return
        # An option the command's help lists is one it reads.
        for name in re.findall(r"(\w+)=", o["options"]):
            if "'%s' is not an option this command reads" % name in o["err"]:
                fault(keys, o, "host", "says %s= is not an option it reads" % name)
        for d, subfolders, names in os.walk(o["folder"]):
            if not subfolders and not names:
                fault(keys, o, "file system", "an empty folder %s" % os.path.relpath(d, o["folder"]))
        # Nothing written names the folder the documents were made in (a book's members are
        # read in book()).
        for f in files:
            data = open(f, "rb").read() if not f.endswith(".epub") else b""
            at = data.find(self.made_in.encode())
            if at >= 0:
                around = data[max(0, at - 300):at + 300].decode("utf-8", "replace")
                fault([d.key for d in narrow(docs, around)], o, "file system", "%s names the folder the documents "
                      "were made in" % os.path.relpath(f, o["folder"]))
        self.names(o, docs, files)
        reader = {
            "text/html": self.page_files, "application/xhtml+xml": self.page_files,
            "text/plain": self.plain, "message/rfc822": self.mail_files, "application/mbox": self.mbox,
            "multipart/related": self.archive_files, "application/json": self.json_file,
            "application/xml": self.xml_file, "application/rss+xml": self.xml_file, "text/csv": self.csv_file,
            "application/epub+zip": self.book, "text/calendar": self.calendar,
        }.get(o["media"])
        if not reader:
            fault(keys, o, "matrix", "no reader for the media type %s" % o["media"])
            return
        reader(o, docs, files)

    # The file names UniqueIDFormula=Subject gives: UTF-8, the title's own words, the UNID for a
    # title that names no file. The file --out names is the export's own (its contents, or the
    # whole book or web archive), never a document's, even when one document is all it holds.
    def names(self, o, docs, files):
        names = [os.path.basename(f) for f in files]
        own = os.path.basename(o["file"])
        per_document = sum(n.endswith(own[own.rfind("."):]) and n != own for n in names) >= len(docs)
        if "UniqueIDFormula=Subject" not in o["options"] or not per_document:
            return
        for d in docs:
            if not d.imported:
                continue
            if d.title in ("", ".", ".."):
                if not any(d.unid in n for n in names):
                    fault(d.key, o, "file system", "the title %r names no file, yet no file is named by the UNID" % d.title)
                continue
            word = re.match(r"\w+", d.title)
            if word and not any(word.group(0) in n for n in names):
                fault(d.key, o, "file system", "no file named from the title %r (files: %s)" %
                      (d.title, " ".join(sorted(set(names)))[:300]))

    # -- Pages --
    def page_files(self, o, docs, files):
        pages = [f for f in files if f.endswith(PAGE_ENDINGS)]
        if not pages:
            fault([d.key for d in docs], o, "file system", "no page written")
            return
        contents = "IncludeTOC=1" in o["options"]
        parts, shown = [], []
        for p in pages:
            if not (contents and p == o["file"]):
                markup = open(p, encoding="utf-8", errors="replace").read()
                parts += page_parts(markup)
                shown.append(html_text(markup))
        used("HTML parser", len(shown))
        expect_words(parts, docs, o, "HTML parser")
        expect_hidden(" ".join(shown), docs, o, "HTML parser")
        for p in pages:
            texts = [] if contents and p == o["file"] else [t for d in docs for t in d.texts]
            if contents and p == o["file"]:
                texts = [shown_title(d.title) for d in docs if d.imported and d.title.strip() not in ("", ".", "..")]
            placed = [] if contents and p == o["file"] else [x for d in docs for x in d.placed_list]
            if not carries(o) and o["command"].startswith("item "):
                continue  # HTML text, no page: the HTML parser and onsgmls read it
            self.pages.append({"path": p, "texts": texts, "output": o, "docs": docs, "archive": None, "placed": placed,
                               "union": len(pages) > 1 and not (contents and p == o["file"])})
            with open(p, "rb") as f:
                data = f.read()
            head = data[:200]
            expect_declared_charset(data, os.path.relpath(p, o["folder"]),
                                    p.endswith(".xhtml") or b"//DTD XHTML 1.0" in head,
                                    [self.docs[k] for k in self.owners_of_file(o, p)] if len(docs) > 1 else docs,
                                    o, "charset")
            if p.endswith(".xhtml") or b"//DTD XHTML 1.0" in head:
                self.xml.append((p, o, True))
            elif b"//DTD HTML 4.01" in head:
                self.html4.append((p, o))
        if "attachments" in carries(o):
            # A picture kept in an attachment may travel inside its page (DataImages=).
            blobs = [open(f, "rb").read() for f in files]
            for p in pages:
                text = open(p, encoding="utf-8", errors="replace").read()
                blobs += [data_url(ref) for tag, ref in parse_html(text).refs if ref.startswith("data:")]
            expect_files(blobs, docs, o, "file system")
            # A page of a mail writes the files attached to it beside itself.
            if o["command"] in ("render", "item export-html"):
                have = {part_digest(b) for b in blobs}
                for d in docs:
                    for name, data in d.part_files.items():
                        if part_digest(data) not in have:
                            fault(d.key, o, "file system", "the mail's attached file %s (%d bytes) is not written "
                                  "beside its page" % (name, len(data)))

    def plain(self, o, docs, files):
        data = open(o["file"], "rb").read()
        text = utf8_text(data, "utf-8", docs, o, "UTF-8")
        if text is None:
            return
        used("UTF-8")
        markup = re.search(r"<!DOCTYPE|<html|<body|<p>|<div", text, re.I)
        if markup and not any(markup.group(0).lower() in " ".join(d.shown_runs or []).lower() for d in docs):
            fault([d.key for d in docs], o, "UTF-8", "the text shows HTML markup %r" % markup.group(0))
        expect_texts(text, docs, o, "UTF-8")
        expect_words([text], docs, o, "UTF-8")
        expect_hidden(text, docs, o, "UTF-8")

    # -- Mails and web archives --
    def read_mail(self, data, path, o, docs, crlf=True):
        """The message's checks; answers (text, picture sizes, payloads, leaf parts, locations).
        A fault of a mail of many documents' output is that of the documents it is about."""
        m = email.message_from_bytes(data, policy=email.policy.default)
        if len(docs) > 1:
            docs = [self.docs[k] for k in self.owners_of_file(o, path, mail_words(m))]
        keys = [d.key for d in docs]
        reader = "email"
        if crlf:
            mail_lines(data, os.path.basename(path), o, docs)
        used(reader)
        texts, sizes, payloads, leaves, ids, locations, html_parts = [], [], [], [], set(), set(), []
        for part in m.walk():
            for defect in part.defects:
                if all((part.get_content_type(), type(defect).__name__) in getattr(d, "input_defects", ()) for d in docs):
                    continue  # the mail came so, and goes out as it came
                fault(keys, o, reader, "%s: %s in a %s part" % (os.path.basename(path), type(defect).__name__,
                                                              part.get_content_type()))
            header_defects(part, path, o, keys, reader,
                           set.intersection(*[set(getattr(d, "input_defects", ())) for d in docs]) if docs else ())
            if part.get("Content-ID"):
                ids.add(part["Content-ID"].strip().strip("<>"))
            if part.get("Content-Location"):
                locations.add(part["Content-Location"].strip())
            if part.is_multipart():
                continue
            try:
                payload = part.get_payload(decode=True) or b""
                if part.get_content_charset() in ("utf-16", "utf16") and not payload[:2] in (b"\xff\xfe", b"\xfe\xff"):
                    body = payload.decode("utf-16-be")  # no byte-order mark: big-endian (RFC 2781)
                elif part.get_content_maintype() == "text":
                    body = text_content(part)
                else:
                    body = None
            except Exception as e:
                fault(keys, o, reader, "%s: a %s part does not decode: %s" % (os.path.basename(path),
                                                                            part.get_content_type(), e))
                # Still a part of the mail: the JSON form's copy compares with its text.
                leaves.append((part.get_content_type(), leaf_content(part)))
                continue
            payloads.append(payload)
            leaves.append((part.get_content_type(), leaf_content(part)))
            if part.get_content_type() == "text/html":
                html_parts.append(body)
                texts.append(html_text(body))
                self.parts += page_parts(body)
            elif part.get_content_type() == "text/plain" and (not part.get_filename() or
                                                              part.get_content_disposition() in ("inline", None)):
                # A named text sent inline (or with no disposition, inline by default) is read
                # where it stands, as a mail reader shows it.
                texts.append(body)
                self.parts.append(body)
            elif part.get_content_type() == "text/enriched" and not part.get_filename():
                # Its formatting commands are no words ("<<" is "<").
                texts.append(re.sub(r"<(?!<)/?[A-Za-z0-9-]{1,60}>", " ", body).replace("<<", "<"))
                self.parts.append(texts[-1])
            elif part.get_content_type() == "text/richtext" and not part.get_filename():
                # Its formatting commands are no words (<nl> a line end, <lt> a "<").
                body = re.sub(r"(?i)<lt>", "\x00", re.sub(r"(?i)<nl>", "\n", body))
                texts.append(re.sub(r"</?[A-Za-z0-9-]{1,60}>", " ", body).replace("\x00", "<"))
                self.parts.append(texts[-1])
            s = size_of(payload) if part.get_content_maintype() == "image" else None
            if s:
                sizes.append(s)
        for body in html_parts:
            page = parse_html(body)
            for tag, ref in page.refs:
                if tag == "img" and ref.startswith("data:"):
                    payloads.append(data_url(ref))
                    s = size_of(payloads[-1])
                    if s:
                        sizes.append(s)
                if ref.lower().startswith("cid:") and urllib.parse.unquote(ref[4:]) not in ids:
                    fault(keys, o, reader, "%s: %s names no part" % (os.path.basename(path), ref[:80]))
            shown = fold("".join(page.parts))
            hit = MIME_HEADER.search(shown)
            if hit and not any(hit.group(0).lower() in " ".join(d.shown_runs or []).lower() for d in docs):
                fault(keys, o, reader, "%s: the page shows MIME header text %r" % (os.path.basename(path), hit.group(0)))
        # A reader shows every inline text of a message one after another: as one part too.
        if len(texts) > 1:
            self.parts.append(" ".join(texts))
        return " ".join(texts), sizes, payloads, leaves, locations

    def read_mails(self, o, docs, sources, crlf=True):
        """Each (bytes, path) of `sources` read as a mail: the texts, picture sizes and payloads of
        them all, and each one's path, text, leaf parts and part locations. Each text part (each
        document's piece of a capsule) must hold a document's own words."""
        text, sizes, payloads, each = [], [], [], []
        self.parts = []
        for data, path in sources:
            t, s, p, leaves, locations = self.read_mail(data, path, o, docs, crlf)
            text.append(t)
            sizes += s
            payloads += p
            each.append((path, t, leaves, locations))
        expect_words([p for p in self.parts if p.strip()], docs, o, "email")
        expect_hidden(" ".join(text), docs, o, "email")
        return " ".join(text), sizes, payloads, each

    def mail_files(self, o, docs, files):
        mails = [f for f in files if f.endswith(".eml")]
        if not mails:
            fault([d.key for d in docs], o, "email", "no mail written")
            return
        text, sizes, payloads, each = self.read_mails(o, docs, [(open(f, "rb").read(), f) for f in mails])
        expect_recipients([open(f, "rb").read() for f in mails], docs, o)
        if "AttachmentHandling=Disk" in o["options"]:
            payloads += [open(f, "rb").read() for f in files if f not in mails]  # written beside the mail
        if o["command"] == "item export-mime" and not o["options"]:
            self.mails[docs[0].key, bool(o.get("cut"))] = each[0][2]
        if "IncludeTOC=1" in o["options"] and o["file"] not in mails:
            fault([d.key for d in docs], o, "email", "no contents mail %s" % os.path.basename(o["file"]))
        elif "IncludeTOC=1" in o["options"]:
            contents = fold(" ".join(t for path, t, _, _ in each if path == o["file"]))
            for d in docs:
                if d.imported and d.title.strip() not in ("", ".", "..") and fold(shown_title(d.title)) not in contents:
                    fault(d.key, o, "email", "the contents mail lacks the title %r" % d.title)
        self.nothing_lost(text, sizes, payloads, o, docs, "email")

    def mbox(self, o, docs, files):
        mail_lines(open(o["file"], "rb").read(), os.path.basename(o["file"]), o, docs)
        messages = list(mailbox.mbox(o["file"], create=False))
        if len(messages) != 1:
            fault([d.key for d in docs], o, "mailbox", "%d messages in the mail box, not 1" % len(messages))
        used("mailbox")
        text, sizes, payloads, _ = self.read_mails(o, docs, [(m.as_bytes(), o["file"]) for m in messages], crlf=False)
        self.nothing_lost(text, sizes, payloads, o, docs, "mailbox")

    def archive_files(self, o, docs, files):
        archives = [f for f in files if f.endswith(".mht")]
        if not archives:
            fault([d.key for d in docs], o, "email", "no web archive written")
            return
        text, sizes, payloads, each = self.read_mails(o, docs, [(open(f, "rb").read(), f) for f in archives])
        for path, _, _, locations in each:
            self.pages.append({"path": path, "texts": [t for d in docs for t in d.texts], "output": o, "docs": docs,
                               "placed": [x for d in docs for x in d.placed_list], "archive": locations,
                               "union": len(archives) > 1})
        # What the archive's pages show travels inside it: files beside it are no part of it.
        self.nothing_lost(text, sizes, payloads, o, docs, "email")

    def nothing_lost(self, text, sizes, payloads, o, docs, reader):
        expect_texts(text, docs, o, reader)
        if "pictures" in carries(o):
            expect_pictures(sizes, docs, o, reader)
        if "attachments" in carries(o):
            expect_files(payloads, docs, o, reader)

    # -- Rows --
    def row_values(self, o, docs, files, values, reader):
        """The texts of rows, `values` as (text, whether it is HTML): the documents' texts, and the
        links and pictures of the HTML values resolving to files the export wrote beside it."""
        folder = os.path.dirname(o["file"])
        sizes, seen, flat = [], set(), []
        for value, markup in values:
            if not markup:
                flat.append(fold(value))
                continue
            page = parse_html(value)
            flat.append(fold("".join(page.parts)))
            owners = owners_of(flat[-1], docs) if len(docs) > 1 else docs
            self.value_markup(value, o, owners)
            for tag, ref in page.refs:
                self.local_ref(ref, folder, o, owners, reader, sizes, seen, tag)
        text = word_line(" ".join(flat))
        for d in docs:
            for t in d.texts:
                if holds_text(text, t):
                    continue
                if o["media"] == "text/csv" and self.cut_reported(o, d):
                    continue
                fault(d.key, o, reader, "the output lacks the document's text %r" % t[:80])
        if "pictures" in carries(o):
            expect_pictures(sizes, docs, o, reader)
        if "attachments" in carries(o):
            expect_files([open(f, "rb").read() for f in files if f != o["file"]], docs, o, "file system")

    def value_markup(self, value, o, docs):
        """Rich text held as HTML inside a value (csv, json, xml) is markup of its own: the page,
        or a fragment put in a page, goes to xmllint or onsgmls as every page a road writes. One
        file for each distinct value, in values/."""
        text = value.strip()
        if "<" not in text:
            return
        # A CSV value cut at the field's limit (standard error names it) is no whole page; the
        # limit counts 32,666 bytes with quotes doubled, so a value under 16,000 was not cut.
        if (o["media"] == "text/csv" and len(text.encode("utf-8", "surrogatepass")) >= 16000
                and any(self.cut_reported(o, d) for d in docs)):
            return
        digest_of = hashlib.sha1(text.encode("utf-8", "surrogatepass")).hexdigest()[:16]
        if digest_of in self.value_pages:
            return
        self.value_pages.add(digest_of)
        folder = os.path.join(self.root, "values")
        os.makedirs(folder, exist_ok=True)
        owner = dict(o, documents=[d.key for d in docs])
        head = text[:400]
        if "DTD HTML 4.01" in head:
            path = os.path.join(folder, "value-%s.html" % digest_of)
            self.html4.append((path, owner))
        else:
            path = os.path.join(folder, "value-%s.xhtml" % digest_of)
            if "<!DOCTYPE" not in head:
                text = ('<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.0 Transitional//EN" '
                        '"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd">\n'
                        '<html xmlns="http://www.w3.org/1999/xhtml"><head><title>value</title></head>'
                        '<body><div>' + text + '</div></body></html>')
            self.xml.append((path, owner, True))
        with open(path, "w", encoding="utf-8", errors="surrogatepass") as f:
            f.write(text)

    def cut_reported(self, o, d):
        """A CSV value cut to the field's limit is allowed when standard error names the document
        and the column."""
        for line in o["err"].splitlines():
            if (d.note in re.findall(r"\d+", line) or d.unid in line) and "Body" in line:
                return True
        return False

    def local_ref(self, ref, folder, o, docs, reader, sizes, seen, tag):
        if tag == "img" and ref.startswith("data:"):
            s = size_of(data_url(ref))
            if s:
                sizes.append(s)
            return
        u = split_url(ref)
        if u.scheme or ref.startswith(("#", "/")) or not u.path:
            return
        target = os.path.normpath(os.path.join(folder, urllib.parse.unquote(u.path)))
        if os.path.isfile(target):
            if tag == "img" and target not in seen:
                seen.add(target)
                s = size_of(open(target, "rb").read())
                if s:
                    sizes.append(s)
            return
        if self.elsewhere(u.path, o, docs):
            return
        fault([d.key for d in narrow(docs, ref)], o, reader, "%s %s names nothing written" % (tag, ref[:120]))

    def elsewhere(self, path, o, docs):
        """A link the road may leave unresolved: to a document it does not write (a road of one
        document names the others' pages by their UNIDs, itself included), or a reference the
        document's own page makes to nothing."""
        # A picture on another host is the page's own reference, kept as it was; the readers here
        # have no network to fetch it, so only its alternative text can be held to.
        if re.match(r"(?i)(https?|ftp):", path):
            return True
        written = self.docs_of(o)
        for unid in UNID.findall(path.upper()):
            if unid in self.by_unid and (len(written) == 1 or unid not in {d.unid for d in written}):
                return True
        base = os.path.basename(urllib.parse.unquote(path))
        return any(base == x for d in docs for x in d.dangling)

    def json_file(self, o, docs, files):
        keys = [d.key for d in docs]
        try:
            data = json.load(open(o["file"], encoding="utf-8"))
        except Exception as e:
            fault(self.owners_of_place(o["file"], getattr(e, "pos", None), docs), o, "json", "json.load: %s" % e)
            return
        used("json")
        if "JSON=Yes" in o["options"]:
            self.json_form(data, o, docs)
            return
        values = []

        def walk(v, into):
            if isinstance(v, str):
                into.append((v, False))
            elif isinstance(v, dict):
                if v.get("type") == "html" and isinstance(v.get("content"), str):
                    into.append((v["content"], True))
                    return
                for x in v.values():
                    walk(x, into)
            elif isinstance(v, list):
                for x in v:
                    walk(x, into)
        walk(data, values)
        self.row_values(o, docs, files, values, "json")
        # One object per document selected, each with that document's words.
        found = find_list(data, "documents")
        if found is None:
            fault(keys, o, "json", "no list of documents")
            return
        unids = [x.get("UNID") or x.get("@unid") for x in found if isinstance(x, dict)]
        if len(found) != o["selected"] or (all(unids) and not {d.unid for d in docs} <= set(unids)):
            fault(keys, o, "json", "%d documents, not the %d selected%s" % (
                len(found), o["selected"], "" if not all(unids) else " (%s)" % ", ".join(
                    self.by_unid[u].key if u in self.by_unid else u for u in unids)[:300]))
        parts = []
        for x in found:
            row = []
            walk(x, row)
            # A value of an item is written HTML-escaped ("&amp;"), rich text as its HTML.
            parts.append(" ".join(html_text(v) if markup else html.unescape(v) for v, markup in row))
        expect_words(parts, [d for d in docs if not self.cut_reported(o, d)], o, "json")
        expect_hidden(" ".join(parts), docs, o, "json")

    def json_form(self, data, o, docs):
        """The JSON form of a mail: its parts put back together as a message (each part's
        Content- headers and data, under the part whose boundary it names) must read as the
        .eml of the document does: the same leaf parts with the same decoded bytes. A mail
        reader's rules apply to both alike (a part without a type is text/plain, a digest's
        part a message, a forwarded message's parts are read inside it)."""
        d = docs[0]
        parts = [p for p in (data.get("content", []) if isinstance(data, dict) else []) if isinstance(p, dict)]
        if not parts:
            self.pending_forms.append((o, d, []))
            return

        def header_name(member):
            return re.sub(r"(?<=[a-z])(?=[A-Z])", "-", member)[:1].upper() + \
                re.sub(r"(?<=[a-z])(?=[A-Z])", "-", member)[1:]

        def own_boundary(p):
            m = re.search(r'boundary\s*=\s*"?([^";]+)"?', p.get("contentType", ""), re.I)
            return m.group(1) if m else None

        def text_of(i):
            p = parts[i]
            head = "".join("%s: %s\r\n" % (header_name(k), v) for k, v in p.items()
                           if k not in ("data", "boundary") and isinstance(v, str))
            if "data" in p:
                return head + "\r\n" + p["data"]
            b = own_boundary(p)
            body = "".join("--%s\r\n%s\r\n" % (b, text_of(j)) for j in range(i + 1, len(parts))
                           if b and parts[j].get("boundary") == b)
            return head + "\r\n" + body + ("--%s--\r\n" % b if b else "")

        try:
            m = email.message_from_bytes(text_of(0).encode("utf-8", "surrogateescape"), policy=email.policy.default)
            leaves = [(part.get_content_type(), leaf_content(part)) for part in m.walk() if not part.is_multipart()]
        except Exception as e:
            fault(d.key, o, "json", "the JSON form's parts do not make a message: %s" % e)
            return
        self.pending_forms.append((o, d, leaves))

    def compare_forms(self):
        for o, d, leaves in self.pending_forms:
            mail = self.mails.get((d.key, bool(o.get("cut"))))  # the mail of the same database
            if mail is None:
                continue
            want = sorted((t, digest(p)) for t, p in mail)
            got = sorted((t, digest(p)) for t, p in leaves)
            if want == got:
                continue
            missing = [t for t, h in want if (t, h) not in got]
            extra = [t for t, h in got if (t, h) not in want]
            detail = ""
            for t, p in leaves:
                if (t, digest(p)) not in want:
                    other = [q for s, q in mail if s == t]
                    detail = "; the JSON form's %s: %r, the mail's: %r" % (
                        t, first_difference(p, other[0]) if other else p[:80], first_difference(other[0], p) if other else b"")
                    break
            fault(d.key, o, "json", "the parts differ from the document's .eml: the mail's %s not in the JSON form, "
                  "the JSON form's %s not in the mail%s" % (missing or "none", extra or "none", detail))

    def csv_file(self, o, docs, files):
        import csv
        keys = [d.key for d in docs]
        separator = re.search(r"Separator=(\S)", o["options"])
        # MaxRowsPerFile= goes on in doc2.csv, doc3.csv...: each file with its header.
        stem = o["file"][:-len(".csv")]
        sheets = [o["file"]] + sorted((f for f in files if re.fullmatch(re.escape(stem) + r"\d+\.csv", f)),
                                      key=lambda f: int(f[len(stem):-4]))
        csv.field_size_limit(1 << 30)
        values, parts, count = [], [], 0
        for sheet in sheets:
            if not os.path.exists(sheet):
                fault(keys, o, "csv", "no file %s" % os.path.basename(sheet))
                return
            text = utf8_text(open(sheet, "rb").read(), "utf-8-sig", docs, o, "csv")
            if text is None:
                return
            try:
                delimiter = separator.group(1) if separator else ","
                rows = list(csv.reader(io.StringIO(text, newline=""), delimiter=delimiter))
            except csv.Error as e:
                fault(keys, o, "csv", "csv.reader: %s" % e)
                return
            used("csv")
            if rows:
                width = len(rows[0])
                if width < 2:
                    fault(keys, o, "csv", "%s: a header of %d field" % (os.path.basename(sheet), width))
                for n, row in enumerate(rows[1:], 2):
                    if len(row) != width:
                        fault(keys, o, "csv", "%s: row %d has %d fields, the header %d" %
                              (os.path.basename(sheet), n, len(row), width))
            markup = [name == "Body" for name in rows[0]] if rows else []
            values += [(c, i < len(markup) and markup[i]) for row in rows[1:] for i, c in enumerate(row)]
            values += [(c, False) for c in (rows[0] if rows else [])]
            # A value of an item is written HTML-escaped ("&amp;"), the Body as its HTML.
            parts += [" ".join(html_text(c) if i < len(markup) and markup[i] else html.unescape(c)
                               for i, c in enumerate(row)) for row in rows[1:]]
            count += max(0, len(rows) - 1)
        if count != o["selected"]:
            fault(keys, o, "csv", "%d rows in %d file%s, not one for each of the %d documents selected" %
                  (count, len(sheets), "" if len(sheets) == 1 else "s", o["selected"]))
        self.row_values(o, docs, [f for f in files if f not in sheets] + [o["file"]], values, "csv")
        expect_words(parts, [d for d in docs if not self.cut_reported(o, d)], o, "csv")
        expect_hidden(" ".join(parts), docs, o, "csv")

    def xml_file(self, o, docs, files):
        self.xml.append((o["file"], o, False))
        try:
            root = ET.parse(o["file"]).getroot()
        except ET.ParseError as e:
            fault([d.key for d in docs], o, "Python's XML parser", str(e))
            return
        used("Python's XML parser")
        if o["media"] == "application/rss+xml" and root.tag != "rss":
            fault([d.key for d in docs], o, "Python's XML parser", "an RSS feed with the root <%s>" % root.tag)
        values = []
        for e in root.iter():
            if e.tag == "Body":
                values.append(("".join(e.itertext()), True))
            else:
                values.extend((t, False) for t in [e.text, e.tail] if t)
        self.row_values(o, docs, files, values, "Python's XML parser")
        entries = root.findall("./channel/item") if o["media"] == "application/rss+xml" else root.iter("document")
        parts = []
        for entry in entries:
            parts.append(" ".join(html_text("".join(e.itertext())) if e.tag in ("Body", "description")
                                  else (e.text or "") for e in entry.iter()))
        if len(parts) != o["selected"]:
            fault([d.key for d in docs], o, "Python's XML parser", "%d entries, not one for each of the %d documents "
                  "selected" % (len(parts), o["selected"]))
        expect_words(parts, docs, o, "Python's XML parser")
        expect_hidden(" ".join(parts), docs, o, "Python's XML parser")
        if o["media"] == "application/rss+xml":
            self.feed(o, docs)

    def feed(self, o, docs):
        """The feed as a feed reader takes it: no bozo flag (the reader's word for a feed it had
        to guess at), an entry per document."""
        try:
            import feedparser
        except ImportError:
            fault([d.key for d in docs], o, "feedparser", "python3-feedparser is not installed")
            return
        used("feedparser")
        feed = feedparser.parse(open(o["file"], "rb").read())
        if feed.bozo:
            fault([d.key for d in docs], o, "feedparser", "bozo: %s" % feed.get("bozo_exception"))
        if len(feed.entries) != o["selected"]:
            fault([d.key for d in docs], o, "feedparser", "%d entries, not %d" % (len(feed.entries), o["selected"]))

    # -- Books --
    def book(self, o, docs, files):
        self.books.append((o["file"], o))
        try:
            z = zipfile.ZipFile(o["file"])
        except zipfile.BadZipFile as e:
            fault([d.key for d in docs], o, "zipfile", str(e))
            return
        used("zipfile")
        text, sizes = [], []
        for n in z.namelist():
            data = z.read(n)
            if self.made_in.encode() in data:
                fault([d.key for d in docs], o, "zipfile", "%s names the folder the documents were made in" % n)
            if n.endswith(PAGE_ENDINGS):
                page = html_text(data.decode("utf-8", "replace"))
                text.append(page)
            elif re.search(r"\.(gif|png|jpe?g|svg|bmp|webp)$", n, re.I) and "/icons/" not in n and not n.endswith(".icon.gif"):
                s = size_of(data)
                if s:
                    sizes.append(s)
        expect_words(text, docs, o, "zipfile")
        self.in_page_links(z, docs, o)
        text = " ".join(text)
        expect_hidden(text, docs, o, "zipfile")
        expect_texts(text, docs, o, "zipfile")
        have = set(words_of(text))
        for d in docs:
            for ref in d.dangling:
                # Each missing picture's alt text stands in the book (word by word: the book
                # may break a line inside it).
                alt = missing_alt(d, ref)
                if ref.endswith((".png", ".gif", ".jpg")) and alt and not set(words_of(alt)) <= have:
                    fault(d.key, o, "zipfile", "the missing picture %s left no alt text" % ref)
        expect_pictures(sizes, docs, o, "zipfile")

    def in_page_links(self, z, docs, o):
        """A book keeps the links of a document's page to the page's own ids: each link the
        document lists (by its text) is there, and names an id of the book page it stands in."""
        wanted = [(d, t) for d in docs for t in getattr(d, "in_page", [])]
        if not wanted:
            return

        class Links(html.parser.HTMLParser):
            def __init__(self):
                super().__init__(convert_charrefs=True)
                self.ids, self.links, self.open = set(), [], None

            def handle_starttag(self, tag, attrs):
                a = dict(attrs)
                for name in ("id", "name") if tag == "a" else ("id",):
                    if a.get(name):
                        self.ids.add(a[name])
                if tag == "a":
                    self.open = [a.get("href") or "", ""]

            def handle_endtag(self, tag):
                if tag == "a" and self.open is not None:
                    self.links.append((self.open[0], fold(self.open[1])))
                    self.open = None

            def handle_data(self, data):
                if self.open is not None:
                    self.open[1] += data

        kept = set()
        for n in z.namelist():
            if not n.endswith(PAGE_ENDINGS):
                continue
            p = Links()
            p.feed(z.read(n).decode("utf-8", "replace"))
            p.close()
            kept |= {t for href, t in p.links if href.startswith("#") and urllib.parse.unquote(href[1:]) in p.ids}
        for d, t in wanted:
            if fold(t) not in kept:
                fault(d.key, o, "zipfile", "the in-page link %r is gone from the book (or names no id of its page)" % t)

    def calendar(self, o, docs, files):
        try:
            import icalendar
            cal = icalendar.Calendar.from_ical(open(o["file"], "rb").read())
        except Exception as e:
            fault([d.key for d in docs], o, "icalendar", "Calendar.from_ical: %s" % e)
            return
        used("icalendar")
        keys = [d.key for d in docs]
        raw = open(o["file"], "rb").read()
        lines = raw.split(b"\r\n")
        if lines and lines[-1] == b"":
            lines.pop()
        else:
            fault(keys, o, "icalendar", "the last line is not ended by CR LF")
        bare = sum(line.count(b"\n") + line.count(b"\r") for line in lines)
        if bare:
            fault(keys, o, "icalendar", "%d line ends are not CR LF" % bare)
        long = [n for n, line in enumerate(lines, 1) if len(line) > 75]
        if long:
            fault(keys, o, "icalendar", "%d lines longer than 75 octets (line %d: %d)" %
                  (len(long), long[0], len(lines[long[0] - 1])))
        # A calendar entry is a VEVENT, any other note a VJOURNAL.
        events = [c for c in cal.walk() if c.name in ("VEVENT", "VJOURNAL", "VTODO")]
        meetings = sum(c.name == "VEVENT" for c in events)
        if len(events) != len(docs) or meetings != sum(d.calendar for d in docs):
            fault(keys, o, "icalendar", "%d entries, %d of them VEVENTs, for %d notes, %d of them calendar entries" %
                  (len(events), meetings, len(docs), sum(d.calendar for d in docs)))
        # The texts as the file holds them (ics_texts: icalendar reads their escapes twice).
        texts = ics_texts(raw)
        if len(texts) != len(events):
            fault(keys, o, "icalendar", "%d entries read from the lines, %d by icalendar" % (len(texts), len(events)))
            texts = [{} for c in events]
        # An entry's plain text and its HTML one: each a rendering of the note's text.
        parts = [(" ".join(t[k] for k in ("SUMMARY", "DESCRIPTION", "LOCATION") if k in t),) +
                 ((html_text(t["X-ALT-DESC"]),) if "X-ALT-DESC" in t else ()) for t in texts]
        expect_words(parts, docs, o, "icalendar")
        expect_hidden(" ".join(" ".join(p) for p in parts), docs, o, "icalendar")
        text, sizes, payloads = [], [], []
        for t in texts:
            text += [t[key] for key in ("SUMMARY", "DESCRIPTION", "LOCATION") if key in t]
            if "X-ALT-DESC" in t:
                text.append(html_text(t["X-ALT-DESC"]))
                for tag, ref in parse_html(t["X-ALT-DESC"]).refs:
                    if tag == "img" and ref.startswith("data:"):
                        s = size_of(data_url(ref))
                        if s:
                            sizes.append(s)
        for c in cal.walk():
            attach = c.get("ATTACH")
            for a in attach if isinstance(attach, list) else [attach] if attach is not None else []:
                data = a if isinstance(a, bytes) else None
                if data is None:
                    try:
                        data = base64.b64decode(a.to_ical())
                    except Exception:
                        data = None
                if data is not None:
                    payloads.append(data)
                    s = size_of(data)
                    if s:
                        sizes.append(s)
        self.nothing_lost(" ".join(text), sizes, payloads, o, docs, "icalendar")

    # -- The readers that take many files at once --
    def owners_of_place(self, path, at, docs):
        """The keys of the documents a fault at character `at` of the file at `path` is about:
        in a collection's file of many documents, the one whose UNID stands last before it
        (each document's record opens with its UNID); all of `docs` when none does."""
        keys = [d.key for d in docs]
        if at is None or len(docs) < 2:
            return keys
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                head = f.read()[:at]
        except OSError:
            return keys
        mine = {d.unid: d.key for d in docs if d.unid}
        last = [u for u in UNID.findall(head.upper()) if u in mine]
        return [mine[last[-1]]] if last else keys

    def owners_of_file(self, o, path, text=None):
        """The documents a file an output wrote is about: the output's one document; the one whose
        UNID its path names (a collection's page or mail of that document); else those whose words
        it holds (owners_of); all of them when none is found."""
        docs = self.docs_of(o)
        if len(docs) < 2:
            return [d.key for d in docs]
        named = [d for d in docs if d.unid and d.unid in os.fsdecode(path).upper()]
        if len(named) == 1:
            return [named[0].key]
        if text is None:
            try:
                raw = open(path, "rb").read()
            except OSError:
                return [d.key for d in docs]
            text = html_text(raw.decode("utf-8", "replace")) if path.endswith(PAGE_ENDINGS) else \
                raw.decode("utf-8", "replace")
        return [d.key for d in owners_of(text, docs)]

    def run_xmllint(self):
        valid = [p for p, o, dtd in self.xml if dtd]
        plain = [p for p, o, dtd in self.xml if not dtd]
        by_path = {p: o for p, o, _ in self.xml}
        for files, flags in ((valid, ["--valid", "--nonet"]), (plain, ["--nonet"])):
            for i in range(0, len(files), 200):
                batch = files[i:i + 200]
                if not batch:
                    continue
                r = subprocess.run(["xmllint", "--noout"] + flags + batch, capture_output=True, text=True,
                                   errors="replace")
                used("xmllint", len(batch))
                for p in batch:
                    lines = [line for line in r.stderr.splitlines() if line.startswith(p + ":")]
                    if lines:
                        o = by_path[p]
                        fault(self.owners_of_file(o, p), o, "xmllint", "%s: %s" % (os.path.basename(p),
                                                                                   " / ".join(lines[:3])))

    def run_onsgmls(self):
        """Every HTML 4.01 page against its DTD (the W3C's, through a catalog), a few at once."""
        if not self.html4:
            return
        dtd = "/usr/share/xml/w3c-sgml-lib/schema/dtd"
        html4 = dtd + "/REC-html401-19991224/"
        catalog = os.path.join(self.root, "html4.cat")
        with open(catalog, "w") as f:
            f.write('SGMLDECL "%s/sgml.dcl"\n' % dtd)
            for public, system in (("DTD HTML 4.01 Transitional", "loose.dtd"), ("DTD HTML 4.01", "strict.dtd"),
                                   ("DTD HTML 4.01 Frameset", "frameset.dtd"), ("ENTITIES Latin1", "HTMLlat1.ent"),
                                   ("ENTITIES Symbols", "HTMLsymbol.ent"), ("ENTITIES Special", "HTMLspecial.ent")):
                f.write('PUBLIC "-//W3C//%s//EN%s" "%s%s"\n' % (public, "//HTML" if "ENTITIES" in public else "",
                                                              html4, system))
        env = dict(os.environ, SP_CHARSET_FIXED="YES", SP_ENCODING="UTF-8")
        used("onsgmls", len(self.html4))

        def one(page, r):
            path, o = page
            lines = [line.replace(r.args[-1], os.path.basename(path)) for line in r.stderr.splitlines()]
            if r.returncode != 0 or lines:
                # A page of a collection named by its document's UNID is that document's own.
                fault(self.owners_of_file(o, path), o, "onsgmls", "%s: %s" % (
                    os.path.relpath(path, o["folder"]), " / ".join(lines[:3]) or "exit %d" % r.returncode))
        # The roads write many pages byte for byte alike (a render and an export of one document):
        # the DTD says the same of each, so each text is read once and its finding goes to all.
        alike = collections.defaultdict(list)
        for page in self.html4:
            with open(page[0], "rb") as f:
                alike[digest(f.read())].append(page)

        def each(pages):
            path = pages[0][0]
            r = subprocess.run(["onsgmls", "-s", "-wnet", "-c", catalog, path], capture_output=True, text=True,
                               errors="replace", env=env)
            for page in pages:
                one(page, r)
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, self.threads)) as pool:
            list(pool.map(each, alike.values()))

    def run_epubcheck(self):
        if not self.books:
            return
        r = subprocess.run(epubcheck_command(self.fixtures) + [p for p, _ in self.books], capture_output=True,
                           text=True, errors="replace")
        used("epubcheck", len(self.books))
        reports = {}
        current = None
        for line in r.stdout.splitlines():
            if line.startswith("== "):
                current = line[3:]
                reports[current] = []
            elif current and re.match(r"(FATAL|ERROR|WARNING)", line):
                reports[current].append(line)
        if r.returncode != 0 and not reports:
            for p, o in self.books:
                fault(o["documents"], o, "epubcheck", "did not run: %s" % (r.stdout + r.stderr)[-400:])
            return
        for p, o in self.books:
            for line in reports.get(p, []):
                owners = [self.by_unid[u].key for u in UNID.findall(line) if u in self.by_unid] or o["documents"]
                fault(sorted(set(owners)), o, "epubcheck", line.replace(os.path.abspath(p), "").replace(p, ""))

    def run_chromium(self):
        if not self.pages:
            return
        profile = os.path.join(self.root, "chromium-profile")
        shutil.rmtree(profile, ignore_errors=True)
        browser = Browser(profile, tabs=max(2, min(6, self.threads)))
        try:
            results = browser.visit(self.pages)
        finally:
            browser.close()
        # A page the browser gave no answer for in time, or whose probe broke off, is read once
        # more, alone: on a machine of two cores busy with other readers a load can miss its
        # time. A page that fails again is a fault.
        again = [i for i, r in enumerate(results) if not r or not r.get("probe") or "error" in r["probe"]]
        if again:
            shutil.rmtree(profile, ignore_errors=True)
            browser = Browser(profile, tabs=1)
            try:
                retried = browser.visit([self.pages[i] for i in again], timeout=120)
            finally:
                browser.close()
            for i, r in zip(again, retried):
                if r and r.get("probe") and "error" not in r["probe"]:
                    results[i] = r
        used("Chromium", len(self.pages))
        carried_seen = False
        unions = collections.defaultdict(lambda: {"texts": {}, "sizes": []})
        ids_of = {}
        for page, result in zip(self.pages, results):
            if result and result.get("probe") and "ids" in result["probe"]:
                ids_of[os.path.abspath(page["path"])] = set(result["probe"]["ids"])
        for page, result in zip(self.pages, results):
            o, docs = page["output"], page["docs"]
            if result and result.get("probe") and "text" in result["probe"] and len(docs) > 1:
                docs = owners_of(result["probe"]["text"], docs)
            keys = [d.key for d in docs]
            name = os.fsdecode(os.path.relpath(page["path"], o["folder"]))
            if not result or not result.get("probe"):
                fault(keys, o, "Chromium", "%s: no page (%s)" % (name, (result or {}).get("timeout", "no answer")))
                continue
            p = result["probe"]
            if "error" in p:
                fault(keys, o, "Chromium", "%s: the probe failed: %s" % (name, p["error"]))
                continue
            for source in result["scripts"]:
                if CARRIED in source:
                    carried_seen = True
                for token in HOSTILE:
                    if token in source:
                        fault([d.key for d in narrow(docs, fold(source))], o, "Chromium", "%s: a script ran that the document did not carry: %r" %
                              (name, fold(source)[:120]))
            if p["parsererror"]:
                fault(keys, o, "Chromium", "%s: the XML parser stopped: %s" % (name, fold(p["text"])[:200]))
            hit = MIME_HEADER.search(fold(p["text"]))
            if hit and not any(hit.group(0).lower() in " ".join(d.shown_runs or []).lower() for d in docs):
                fault(keys, o, "Chromium", "%s: the page shows MIME header text %r" % (name, hit.group(0)))
            union = unions[id(o)]
            union["output"], union["docs"] = o, page["docs"]
            line = word_line(p["text"])
            for t, state in p["texts"].items():
                # Shown, but glued to the words beside it: not there as a reader reads it.
                if state == "shown" and any(t in d.texts for d in page["docs"]) and not holds_text(line, t):
                    state = "glued to the words beside it"
                if page["union"]:
                    if state == "shown" or t not in union["texts"] or union["texts"][t] == "missing":
                        union["texts"][t] = state
                elif state != "shown":
                    self.text_fault(docs, t, state, o, name)
            for least, t in page["placed"]:
                left = p["placed"].get(t)
                if left is not None and left < least:
                    owners = [d.key for d in docs if (least, t) in d.placed_list]
                    what = "the element " + t if t.startswith("#") else "the text %r" % t
                    fault(owners, o, "Chromium", "%s: %s stands %d px from the left, not %d or more" %
                          (name, what, left, least))
            seen = set()
            for img in p["imgs"]:
                if img["w"] and img["h"]:
                    size = "%dx%d" % (img["w"], img["h"])
                    # One picture shown twice in a document counts once; the same bytes shown by
                    # two documents of a capsule (one data: URL for both) count for each.
                    if (img["doc"], img["url"]) not in seen:
                        seen.add((img["doc"], img["url"]))
                        union["sizes"].append(size)
                    # A picture of the document shows at its own size.
                    owners = [d for d in docs if any(size == s for s, _ in d.picture_list)]
                    if owners and (img["shownW"], img["shownH"]) != (img["w"], img["h"]):
                        fault([d.key for d in owners], o, "Chromium", "%s: the picture %s shows at %dx%d" %
                              (name, size, img["shownW"], img["shownH"]))
                    continue
                mine = [d.key for d in narrow(docs, img["src"], img["alt"], "src=" + img["src"])]
                if self.elsewhere(img["src"], o, docs):
                    base = os.path.basename(urllib.parse.unquote(img["src"]))
                    if not img["alt"] and any(missing_alt(d, base) for d in docs if base in d.dangling):
                        fault(mine, o, "Chromium", "%s: the missing picture %s shows no alt text" % (name, img["src"][:80]))
                    continue
                fault(mine, o, "Chromium", "%s: img %s (alt %r) not loaded" % (name, img["src"][:100], img["alt"]))
            for s in p["squeezed"]:
                fault([d.key for d in narrow(docs, s)], o, "Chromium", "%s: a table is squeezed to no width: %s" % (name, s))
            self.links(p, page, name, ids_of, docs)
        for union in unions.values():
            o, docs = union["output"], union["docs"]
            for t, state in union["texts"].items():
                if state != "shown":
                    self.text_fault(docs, t, state, o, "every page")
            if "pictures" in carries(o):
                expect_pictures(union["sizes"], docs, o, "Chromium")
        if any("scripts" in page["output"]["documents"] and page["output"]["command"] == "render" and
               page["output"]["format"] == "HTML" for page in self.pages) and not carried_seen:
            fault("scripts", self.pages[0]["output"], "Chromium",
                  "the script watch saw no script run, not even the one the document carries")

    def text_fault(self, docs, t, state, o, name):
        owners = [d.key for d in self.docs_of(o) if t in d.texts or t == shown_title(d.title)] or [d.key for d in docs]
        if any(t == shown_title(d.title) for d in docs):
            fault(owners, o, "Chromium", "%s: the contents lack the title %r (%s)" % (name, t, state))
        else:
            fault(owners, o, "Chromium", "%s: the text %r is %s" % (name, t[:80], state))

    def links(self, p, page, name, ids_of, docs):
        o = page["output"]
        own_ids = set(p["ids"])
        for link in p["links"]:
            raw, url = link["raw"] or "", link["url"]
            keys = [d.key for d in narrow(docs, raw, link["text"])]
            u = split_url(url)
            if raw.startswith("#"):
                frag = urllib.parse.unquote(raw[1:])
                # The input's own dead link, as it wrote it or escaped ("#<S-End>", "#%3CS-End%3E").
                if frag and frag not in own_ids and not any(x.startswith("#") and urllib.parse.unquote(x[1:]) == frag
                                                            for d in docs for x in d.dangling):
                    fault(keys, o, "Chromium", "%s: the link %r (%s) names no id of the page" % (name, raw[:120], link["text"]))
                continue
            if u.scheme in ("http", "https", "ftp", "news", "mailto", "notes", "javascript", "data"):
                continue
            if raw.startswith("/") and not raw.startswith("//") and "?OpenDocument" in raw:
                continue  # the document's server form, as the row readers take a server path
            if u.scheme == "cid":
                continue  # the mail reader checks each cid: against the parts
            if u.scheme and u.scheme != "file" and any(raw == x for d in docs for x in d.dangling):
                continue  # a link to a scheme of the page's own, written as the page wrote it
            if page["archive"] is not None:
                base = url.split("#")[0]
                if base in page["archive"] or base == file_url(page["path"]):
                    continue
                if self.elsewhere(u.path, o, docs):
                    continue
                target = os.fsdecode(urllib.parse.unquote_to_bytes(u.path))
                if u.scheme == "file" and os.path.abspath(target) in ids_of and \
                        os.path.dirname(os.path.abspath(target)) == os.path.dirname(os.path.abspath(page["path"])):
                    # Another archive of the same export (one per document): a link between two
                    # documents, as between two pages.
                    if u.fragment and urllib.parse.unquote(u.fragment) not in ids_of[os.path.abspath(target)]:
                        fault(keys, o, "Chromium", "%s: the link %r names no id of %s" %
                              (name, raw[:160], os.path.basename(target)))
                    continue
                fault(keys, o, "Chromium", "%s: the link %r leads out of the archive (%s)" % (name, raw[:120], url[:160]))
                continue
            if u.scheme != "file":
                fault(keys, o, "Chromium", "%s: the link %r is a %s: URL" % (name, raw[:120], u.scheme))
                continue
            target = os.fsdecode(urllib.parse.unquote_to_bytes(u.path))
            if not os.path.isfile(target):
                if not self.elsewhere(u.path, o, docs):
                    fault(keys, o, "Chromium", "%s: the link %r names nothing written" % (name, raw[:160]))
                continue
            if u.fragment:
                ids = ids_of.get(target)
                if ids is None and target.endswith(PAGE_ENDINGS):
                    ids = parse_html(open(target, encoding="utf-8", errors="replace").read()).anchors
                if ids is not None and urllib.parse.unquote(u.fragment) not in ids:
                    fault(keys, o, "Chromium", "%s: the link %r names no id of %s" %
                          (name, raw[:160], os.path.basename(target)))
            if not target.endswith(PAGE_ENDINGS) and size_of(open(target, "rb").read()) is None and \
                    not any(os.path.basename(target) == x for d in docs for x in d.dangling):
                data = open(target, "rb").read()
                # Any document of the output may own it (one without words of its own, a mail
                # of only a file, is no owner by its text).
                if docs and digest(data) not in self.known_files and all(
                        digest(data) not in {digest(b) for b in d.files.values()} and
                        part_digest(data) not in {part_digest(b) for b in d.part_blobs} and
                        not message_of(data, d.part_blobs) for d in page["docs"]):
                    fault(keys, o, "Chromium", "%s: the link %r leads to a file that is none of the document's "
                          "attachments" % (name, raw[:120]))


def find_list(v, name):
    """The first list named `name` in a JSON value."""
    if isinstance(v, dict):
        if isinstance(v.get(name), list):
            return v[name]
        v = list(v.values())
    if isinstance(v, list):
        for x in v:
            found = find_list(x, name)
            if found is not None:
                return found
    return None


def first_difference(a, b):
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return a[max(0, i - 20):i + 40]
    return a[min(len(a), len(b)) - 20:min(len(a), len(b)) + 40]


def read_all(checker):
    """Every output of the manifest through its readers; the faults go to `faults`."""
    for d in checker.docs.values():
        if d.unread:
            fault(d.key, {"command": "records", "format": "", "options": ""}, "matrix",
                  "its records were not written: no words to look for")
    for o in checker.outputs:
        try:
            checker.check(o)
        except Exception as e:
            fault(o["documents"], o, "matrix", "the reader stopped: %s: %s" % (type(e).__name__, e))
    checker.compare_forms()
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        jobs = [pool.submit(f) for f in (checker.run_chromium, checker.run_epubcheck, checker.run_xmllint,
                                         checker.run_onsgmls)]
        for j in jobs:
            try:
                j.result()
            except Exception as e:
                fault("all", checker.outputs[0], "matrix", "a reader stopped: %s: %s" % (type(e).__name__, e))
    report_pictures(checker.docs)


def main():
    manifest = json.load(open(sys.argv[1], encoding="utf-8"))
    checker = Checker(manifest)
    started = time.time()
    read_all(checker)
    roads = {road(o) for o in checker.outputs}
    for f in dict.fromkeys(faults):
        print("FAULT\t" + f)
    formats = {(o["command"], o["format"]) for o in checker.outputs}
    readers = sorted(readers_used - {"every reader", "matrix", "host", "file system"})
    print("matrix: %d documents x %d roads (%d formats with their option sets; %d outputs) x %d readers; %d faults; "
          "read in %.0f s" % (len(checker.docs), len(roads), len(formats), len(checker.outputs), len(readers),
                              len(set(faults)), time.time() - started))
    print("matrix: files each reader opened: " + ", ".join("%s %d" % (r, opened[r]) for r in readers))
    return 1 if faults else 0


def narrow(docs, *clues):
    """The documents a finding about one element is about: those whose UNID, own dangling
    reference, title or one of whose texts the clues (a reference, the element's text) name;
    all of them when none is named."""
    found = []
    for d in docs:
        for clue in clues:
            clue = clue or ""
            if (d.unid in clue.upper() or any(x and x in clue for x in d.dangling) or
                    any(t and fold(t) in fold(clue) for t in d.texts) or (len(d.title) > 2 and d.title in clue) or
                    (len(clue) > 3 and clue in d.title)):
                found.append(d)
                break
    return found or docs


def owners_of(text, docs):
    """The documents whose first text `text` holds (all of them when it holds none): the ones a
    page or a value of a many-document output is about. A document without such texts (the
    sweep's) is known by runs of its own words: its first, middle and last six, each of which
    the text must hold (a text of fewer than four words, "content", tells no document apart)."""
    flat = fold(text)
    found = [d for d in docs if d.texts and fold(d.texts[0]) in flat]
    if not found and len(docs) > 1:
        line = None
        for d in docs:
            words = getattr(d, "words", None)
            if d.texts or not words or len(words) < 4:
                continue
            if line is None:
                line = " %s " % " ".join(words_of(text))
            n = min(6, len(words))
            runs = {tuple(words[:n]), tuple(words[(len(words) - n) // 2:][:n]), tuple(words[-n:])}
            if all(" %s " % " ".join(r) in line for r in runs):
                found.append(d)
    return found or docs


if __name__ == "__main__":
    sys.exit(main())
