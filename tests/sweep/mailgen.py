#!/usr/bin/env python3
"""Mails in the shapes real mail programs send, made from a seed: the same mails every run.

Usage: mailgen.py FOLDER [SEED]   writes FOLDER/gen-SHAPE-N.eml and prints how many.

The shapes (SHAPES below, each with how many mails it makes):
  list-footer       a mailing-list post: the text, then the list's footer as a second text/plain
                    part of a multipart/mixed (or appended to the text, or to an HTML alternative)
  forward-inline    a forward quoted in the text ("Forwarded message" block, the original's
                    headers and words), plain or with an HTML alternative
  forward-attached  a forward as a message/rfc822 part beside a short text (inline or as an
                    attachment)
  invitation        an invitation: text/plain and text/html with a text/calendar alternative,
                    and an .ics attachment
  signed            multipart/signed (PGP or S/MIME) around a text or an alternative
  encrypted         multipart/encrypted (PGP) or application/pkcs7-mime: no text a reader shows
  charset           every transfer encoding (7bit, 8bit, quoted-printable, base64) x eleven
                    charsets, plain and HTML
  attachment-only   a multipart/mixed or single part of nothing but a file
  broken            parts whose encodings are broken: base64 with stray characters or cut short,
                    quoted-printable with bad escapes, a charset no one knows, 8bit text
                    labelled 7bit, a part labelled with another charset than its bytes
  long              very long lines (a paragraph of 5,000 characters in 8bit, in quoted-
                    printable) and headers (a subject of 1,500 characters, 300 recipients)
  related           an HTML part with its pictures as cid: parts of a multipart/related
  qp-long-line      quoted-printable whose paragraphs are encoded lines of hundreds of
                    characters, without soft line breaks
  html-list         an HTML alternative whose body ends in a list (bulleted or numbered)
  forward-nested    a forward of a forward ... ten messages deep, each level with a line of its
                    own above the message it forwards, or forwarding it alone
  big-header        a header block past 64 KB: a To of 4,000 addresses and a Subject of 70,000
                    characters (kept as far as an item holds, with a warning)
The part shapes (PART_SHAPES, made after the others from a generator of their own, numbered
from 20001):
  inline-file       a text file sent inline (a name, Content-Disposition inline) between the
                    text and its closing words, after a plain text or an alternative
  cut-html          an HTML part after a text part that ends inside a tag or a comment
  page-named-file   a file named as the page the roads write (doc.html) and one without a
                    name, attached beside the text
  forward-multipart a forward inline whose message is a multipart: its text (plain, or an
                    alternative), an inline text after it and an attached PDF
  headers           headers as some senders write them: a parameter given twice, a file name
                    in raw 8-bit bytes, specials unquoted in a parameter, a forwarded message
                    sent binary, a Message-ID with a quoted local part, an HTML mail without
                    MIME-Version whose header alone names its charset, a text in UTF-8 under a
                    label nobody knows
The shapes of LATE_PART_SHAPES, from a generator of their own too (numbered from 30001):
  from-line         body lines that start "from " and "From " (escaped as ">From " or not): the
                    first line of a text, lines of a quoted-printable text, of an HTML part, of
                    a forwarded message, of a mail box's one message (its first, or after a
                    blank line)
  forward-deep      inline forwards nested 12 and 16 messages deep, a file at every level
  uuencode          uuencoded files in a text: an empty one, one whose length line overstates
                    its bytes ("begin 644 lie.bin"), one sent as an x-uuencode part
  empty-file        files of no bytes attached beside the text (an empty __init__.py beside a
                    main.py; an empty file sent 7bit, an empty named text inline)
  rfc2231-name      a file named only by RFC 2231 `name*` on its Content-Type (no filename in
                    its Content-Disposition, or no Content-Disposition), with continuations
  korean            Korean in the extended range of UHC under the labels euc-kr and
                    ks_c_5601-1987 (plain and HTML, 8bit, base64, quoted-printable), and
                    ISO-2022-KR as RFC 1557 sends it
  no-boundary       a multipart whose boundary never comes: its boundary over plain lines, or a
                    boundary parameter other than its lines'
  long-subject      a Subject of 5,000 and of 20,000 characters (plain, and encoded words)
  mail-box          a mail box of several messages ("From " lines, a body line escaped
                    ">From ", a multipart, an HTML and a Korean message among them)
  label-junk        a charset label with junk after its quotes, a Subject's encoded word in
                    ISO-8859-1 holding 0x85, a body under that label holding it too
  empty-html        an alternative whose HTML part is empty, alone or beside a file
  spam-html         a spam mail's HTML among words: a link whose tag a "<" runs into
                    (`<a href=http://x.example/ this</a>`), a tag opening inside a tag
                    (`<x <y`), a picture aligned "baseline" (a value HTML 4.01 refuses); the
                    HTML alone, or as the alternative of a text, ending inside a tag ("<t <")
"""
import base64
import os
import random
import re
import sys
from email.message import EmailMessage
from email.policy import SMTP
from email.utils import format_datetime
import datetime

VOCABULARY = ("account agenda answer april budget chart client copy draft figure garden harbour invoice "
              "journal kitchen ledger meeting minutes notice office orchard parcel planner quarter record "
              "review river schedule session summary table ticket timber travel update valley weekly window "
              "winter yellow").split()

# Charsets with words of their own, each text written wholly in its charset.
CHARSETS = {
    "utf-8": "Grüße aus Köln, naïve café, 東京 und ☃ Schnee",
    "iso-8859-1": "Grüße aus Köln, garçon, señor, déjà vu",
    "iso-8859-2": "Zażółć gęślą jaźń, Příliš žluťoučký kůň",
    "iso-8859-15": "Œuvre coûte cinq €, façade, Ÿvonne",
    "windows-1252": "“Smart quotes” – a dash … an ellipsis and € euro",
    "windows-1251": "Съешь же ещё этих мягких французских булок",
    "koi8-r": "Широкая электрификация южных губерний",
    "shift_jis": "いろはにほへと ちりぬるを 日本語の文章",
    "euc-kr": "다람쥐 헌 쳇바퀴에 타고파",
    "gb2312": "我能吞下玻璃 而不伤身体",
    "big5": "我能吞下玻璃 而不傷身體",
}


class Maker:
    def __init__(self, seed):
        self.rng = random.Random(seed)
        self.when = datetime.datetime(2024, 3, 1, 9, 0, tzinfo=datetime.timezone.utc)

    def words(self, n, lead=""):
        return (lead + " " if lead else "") + " ".join(self.rng.choice(VOCABULARY) for _ in range(n)) + "."

    def paragraphs(self, lead, k=None):
        k = k or self.rng.randint(1, 4)
        return "\n\n".join(self.words(self.rng.randint(6, 40), lead if i == 0 else "") for i in range(k))

    def headers(self, m, subject, n):
        self.when += datetime.timedelta(minutes=self.rng.randint(1, 600))
        m["From"] = "Sender %d <sender%d@example.org>" % (n, n)
        m["To"] = "Reader <reader@example.com>"
        m["Subject"] = subject
        m["Date"] = format_datetime(self.when)
        m["Message-ID"] = "<gen.%d.%d@example.org>" % (n, self.rng.randint(1, 10 ** 9))
        return m

    def html(self, text):
        return "<html><body>" + "".join("<p>%s</p>" % p.replace("&", "&amp;").replace("<", "&lt;")
                                        for p in text.split("\n\n")) + "</body></html>"


def list_footer(mk, n):
    m = mk.headers(EmailMessage(), "[team-list] " + mk.words(4), n)
    m["List-Id"] = "Team list <team.lists.example.org>"
    text = mk.paragraphs("List post %d begins" % n)
    footer = "_______________________________________________\nteam-list mailing list\nteam-list@lists.example.org\n" \
             "To unsubscribe send a mail to team-list-leave@lists.example.org"
    style = n % 3
    if style == 0:  # the footer as a part of its own, after the post
        m.make_mixed()
        body = EmailMessage()
        body.set_content(text)
        m.attach(body)
        foot = EmailMessage()
        foot.set_content(footer)
        foot["Content-Disposition"] = "inline"
        m.attach(foot)
    elif style == 1:  # appended to the text
        m.set_content(text + "\n\n" + footer)
    else:  # after an alternative of text and HTML
        inner = EmailMessage()
        inner.set_content(text)
        inner.add_alternative(mk.html(text), subtype="html")
        m.make_mixed()
        m.attach(inner)
        foot = EmailMessage()
        foot.set_content(footer)
        m.attach(foot)
    return m


def forward_inline(mk, n):
    m = mk.headers(EmailMessage(), "Fwd: " + mk.words(3), n)
    original = mk.paragraphs("Forwarded words %d" % n)
    text = mk.words(8, "Have a look") + "\n\n---------- Forwarded message ---------\nFrom: Someone " \
        "<someone@example.net>\nDate: Mon, 4 Mar 2024 10:00:00 +0000\nSubject: " + mk.words(3) + "\n\n" + \
        "\n".join("> " + line if n % 2 else line for line in original.split("\n"))
    m.set_content(text)
    if n % 3 == 0:
        m.add_alternative(mk.html(text), subtype="html")
    return m


def forward_attached(mk, n):
    m = mk.headers(EmailMessage(), "Fwd: " + mk.words(3), n)
    m.set_content(mk.words(10, "See the mail attached %d" % n))
    inner = mk.headers(EmailMessage(), mk.words(4), n + 1000)
    inner.set_content(mk.paragraphs("Attached mail %d says" % n))
    if n % 2:
        inner.add_alternative(mk.html(inner.get_content()), subtype="html")
    m.add_attachment(inner, disposition="inline" if n % 3 == 0 else "attachment")
    return m


def invitation(mk, n):
    m = mk.headers(EmailMessage(), "Invitation: " + mk.words(3), n)
    text = mk.paragraphs("Invitation %d to" % n, 2)
    start = mk.when + datetime.timedelta(days=3)
    ics = "\r\n".join([
        "BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//Example//Calendar 1.0//EN", "METHOD:REQUEST", "BEGIN:VEVENT",
        "UID:gen-%d@example.org" % n, "DTSTAMP:" + mk.when.strftime("%Y%m%dT%H%M%SZ"),
        "DTSTART:" + start.strftime("%Y%m%dT%H%M%SZ"),
        "DTEND:" + (start + datetime.timedelta(hours=1)).strftime("%Y%m%dT%H%M%SZ"),
        "SUMMARY:Planning " + str(n), "ORGANIZER:mailto:sender%d@example.org" % n,
        "ATTENDEE;RSVP=TRUE:mailto:reader@example.com", "END:VEVENT", "END:VCALENDAR", ""])
    m.set_content(text)
    m.add_alternative(mk.html(text), subtype="html")
    m.add_alternative(ics, subtype="calendar", params={"method": "REQUEST"})
    if n % 2:
        m.add_attachment(ics.encode(), maintype="application", subtype="ics", filename="invite.ics")
    return m


def signed(mk, n):
    m = mk.headers(EmailMessage(), "Signed: " + mk.words(3), n)
    inner = EmailMessage()
    text = mk.paragraphs("Signed mail %d states" % n)
    inner.set_content(text)
    if n % 2:
        inner.add_alternative(mk.html(text), subtype="html")
    pgp = n % 3 != 0
    sig = EmailMessage()
    if pgp:
        sig.set_content("-----BEGIN PGP SIGNATURE-----\n\n" + base64.b64encode(mk.rng.randbytes(120)).decode() +
                        "\n-----END PGP SIGNATURE-----\n")
        sig.replace_header("Content-Type", "application/pgp-signature; name=\"signature.asc\"")
    else:
        sig.set_content(mk.rng.randbytes(300), maintype="application", subtype="pkcs7-signature",
                        filename="smime.p7s")
    m.make_mixed()
    m.attach(inner)
    m.attach(sig)
    m.replace_header("Content-Type", m["Content-Type"].replace("multipart/mixed", "multipart/signed") +
                     ('; protocol="application/pgp-signature"; micalg=pgp-sha256' if pgp else
                      '; protocol="application/pkcs7-signature"; micalg=sha-256'))
    return m


def encrypted(mk, n):
    m = mk.headers(EmailMessage(), "Encrypted " + str(n), n)
    if n % 2:
        control = EmailMessage()
        control.set_content("Version: 1\n")
        control.replace_header("Content-Type", "application/pgp-encrypted")
        data = EmailMessage()
        data.set_content(mk.rng.randbytes(400), maintype="application", subtype="octet-stream",
                         filename="encrypted.asc")
        m.make_mixed()
        m.attach(control)
        m.attach(data)
        m.replace_header("Content-Type", m["Content-Type"].replace("multipart/mixed", "multipart/encrypted") +
                         '; protocol="application/pgp-encrypted"')
    else:
        m.set_content(mk.rng.randbytes(500), maintype="application", subtype="pkcs7-mime",
                      params={"smime-type": "enveloped-data"}, filename="smime.p7m")
    return m


def charset_mails(mk, start):
    mails = []
    n = start
    for charset, words in CHARSETS.items():
        for cte in ("7bit", "8bit", "quoted-printable", "base64"):
            for subtype in ("plain", "html"):
                n += 1
                text = "Charset mail %d in %s: %s" % (n, charset, words) if cte != "7bit" else \
                    "Charset mail %d in %s: %s" % (n, charset, mk.words(12))
                body = mk.html(text) if subtype == "html" else text + "\n"
                m = mk.headers(EmailMessage(), mk.words(3), n)
                m["MIME-Version"] = "1.0"
                m["Content-Type"] = 'text/%s; charset="%s"' % (subtype, charset)
                m["Content-Transfer-Encoding"] = cte
                data = body.encode(charset)
                if cte == "quoted-printable":
                    import quopri
                    data = quopri.encodestring(data)
                elif cte == "base64":
                    data = base64.encodebytes(data)
                mails.append(("charset", n, m.as_bytes(policy=SMTP).rstrip(b"\r\n") + b"\r\n\r\n" +
                              data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")))
    return mails


def attachment_only(mk, n):
    m = mk.headers(EmailMessage(), "Scan %d" % n, n)
    data = mk.rng.randbytes(mk.rng.randint(200, 3000))
    if n % 2:
        m.set_content(data, maintype="application", subtype="pdf", filename="scan-%d.pdf" % n)
    else:
        m.make_mixed()
        part = EmailMessage()
        part.set_content(data, maintype="application", subtype="octet-stream", filename="data-%d.bin" % n)
        m.attach(part)
    return m


def broken(mk, n):
    """Raw bytes: a part whose encoding is broken in one of the ways real mails break it."""
    head = mk.headers(EmailMessage(), "Broken %d" % n, n).as_bytes(policy=SMTP).rstrip(b"\r\n")
    text = mk.paragraphs("Broken part %d carries" % n, 2)
    kind = n % 6
    boundary = b"==broken%d==" % n
    if kind == 0:
        body = base64.encodebytes(text.encode())
        body = body[:len(body) // 2] + b"!!*?" + body[len(body) // 2:]
        part = b"Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n" + body
    elif kind == 1:
        body = base64.encodebytes(text.encode()).rstrip(b"\n")[:-3]
        part = b"Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n" + body
    elif kind == 2:
        part = b"Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n" + \
            text.encode().replace(b" ", b" =ZZ ", 1) + b"=\r\n=4"
    elif kind == 3:
        part = b"Content-Type: text/plain; charset=x-unknown-charset\r\n\r\n" + text.encode()
    elif kind == 4:
        part = b"Content-Type: text/plain; charset=us-ascii\r\nContent-Transfer-Encoding: 7bit\r\n\r\n" + \
            ("Füße und Grüße. " + text).encode("utf-8")
    else:
        part = b"Content-Type: text/plain; charset=iso-8859-1\r\n\r\n" + ("Déjà vu, naïve. " + text).encode("utf-8")
    body = b"--" + boundary + b"\r\n" + part.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n") + b"\r\n--" + \
        boundary + b"--\r\n"
    return head + b'\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary="' + boundary + b'"\r\n\r\n' + body


def long_lines(mk, n):
    m = EmailMessage()
    mk.headers(m, ("Long subject %d " % n) + " ".join(mk.rng.choice(VOCABULARY) for _ in range(200)), n)
    if n % 2:
        del m["To"]
        m["To"] = ", ".join("Reader %d <reader%d@example.com>" % (i, i) for i in range(300))
    long_paragraph = " ".join(mk.rng.choice(VOCABULARY) for _ in range(800))
    text = "Long line mail %d.\n\n%s\n\nThe end of mail %d." % (n, long_paragraph, n)
    m.set_content(text, cte="quoted-printable" if n % 3 == 0 else "8bit" if n % 3 == 1 else "base64")
    return m


def related(mk, n):
    m = mk.headers(EmailMessage(), "Pictures " + mk.words(2), n)
    text = mk.paragraphs("Picture mail %d shows" % n, 2)
    m.set_content(text)
    m.add_alternative("<html><body><p>%s</p><p><img src=\"cid:pic%d@example.org\" alt=\"a picture\"></p>"
                      "</body></html>" % (text.replace("\n\n", "</p><p>"), n), subtype="html")
    gif = base64.b64decode(b"R0lGODlhAwACAIAAAP8AAP///ywAAAAAAwACAAACAoRRADs=")
    m.get_payload()[1].add_related(gif, maintype="image", subtype="gif", cid="<pic%d@example.org>" % n)
    return m


def qp_long_line(mk, n):
    """Quoted-printable as some mail programs write it: each paragraph one encoded line of
    hundreds of characters, without soft line breaks (plain, or HTML)."""
    m = mk.headers(EmailMessage(), "Long quoted line %d" % n, n)
    text = "Quoted line mail %d: Grüße aus Köln, déjà vu. %s" % (n, mk.words(60))
    body = mk.html(text) if n % 2 else text
    import quopri
    data = b"\r\n".join(quopri.encodestring(line.encode("utf-8")).replace(b"=\n", b"")
                         for line in body.split("\n")) + b"\r\n"
    head = m.as_bytes(policy=SMTP).rstrip(b"\r\n")
    return head + (b"\r\nMIME-Version: 1.0\r\nContent-Type: text/%s; charset=utf-8\r\n"
                   b"Content-Transfer-Encoding: quoted-printable\r\n\r\n" % (b"html" if n % 2 else b"plain")) + data


def html_list(mk, n):
    """An HTML mail whose body ends in a list (bulleted or numbered), as agendas and release
    notes are sent."""
    m = mk.headers(EmailMessage(), "Agenda " + mk.words(2), n)
    items = [mk.words(mk.rng.randint(3, 9), "Item %d" % k) for k in range(1, mk.rng.randint(3, 6) + 1)]
    text = mk.paragraphs("List mail %d covers" % n, 1)
    m.set_content(text + "\n\n" + "\n".join("- " + i for i in items))
    tag = "ol" if n % 2 else "ul"
    m.add_alternative("<html><body><p>%s</p><%s>%s</%s></body></html>" % (
        text, tag, "".join("<li>%s</li>" % i for i in items), tag), subtype="html")
    return m


def inline_file(mk, n):
    m = mk.headers(EmailMessage(), "Notes " + mk.words(2), n)
    text = mk.paragraphs("Inline file mail %d says" % n, 1)
    m.make_mixed()
    body = EmailMessage()
    body.set_content(text)
    if n % 2:
        body.add_alternative(mk.html(text), subtype="html")
    m.attach(body)
    notes = EmailMessage()
    notes.set_content(mk.paragraphs("Notes file %d lists" % n, 2))
    notes["Content-Disposition"] = 'inline; filename="notes-%d.txt"' % n
    m.attach(notes)
    closing = EmailMessage()
    closing.set_content(mk.words(6, "Closing words %d" % n))
    m.attach(closing)
    return m


CUTS = ["<a ", '<img src="pic>ture.gif', "<!-- not closed "]


def cut_html(mk, n):
    m = mk.headers(EmailMessage(), "Cut " + mk.words(2), n)
    m.make_mixed()
    lead = EmailMessage()
    lead.set_content(mk.words(8, "Cut mail %d leads" % n))
    m.attach(lead)
    page = EmailMessage()
    page.set_content(mk.html(mk.paragraphs("Kept words %d" % n, 2)).replace("</body></html>", "") +
                     CUTS[n % len(CUTS)], subtype="html")
    m.attach(page)
    return m


def page_named_file(mk, n):
    m = mk.headers(EmailMessage(), "Files " + mk.words(2), n)
    m.set_content(mk.paragraphs("Page named mail %d carries" % n, 1))
    # A whole page of its own, as a saved page is sent (its readers find nothing amiss in it).
    page = ('<!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.01 Transitional//EN">\n'
            '<html><head><title>Attached %d</title></head><body><p>%s</p></body></html>\n' %
            (n, mk.words(5, "Attached page %d" % n)))
    m.add_attachment(page.encode(), maintype="text", subtype="html", filename="doc.html")
    unnamed = EmailMessage()
    unnamed.set_content(mk.rng.randbytes(64), maintype="application", subtype="octet-stream")
    unnamed["Content-Disposition"] = "attachment"
    m.attach(unnamed)
    return m


def forward_multipart(mk, n):
    m = mk.headers(EmailMessage(), "Fwd: " + mk.words(3), n)
    m.set_content(mk.words(8, "Forwarded post %d follows" % n))
    inner = mk.headers(EmailMessage(), "[team-list] " + mk.words(3), n + 1000)
    text = mk.paragraphs("Carried post %d begins" % n)
    inner.set_content(text)
    if n % 2:
        inner.add_alternative(mk.html(text), subtype="html")
    inner.make_mixed()
    footer = EmailMessage()
    footer.set_content(mk.words(6, "Carried footer %d" % n))
    footer["Content-Disposition"] = "inline"
    inner.attach(footer)
    inner.add_attachment(b"%PDF-1.4\n" + mk.rng.randbytes(200), maintype="application", subtype="pdf",
                         filename="carried-%d.pdf" % n)
    m.add_attachment(inner, disposition="inline")
    return m


def forward_nested(mk, n):
    """Ten messages each forwarding the next as a message/rfc822 part, as a thread forwarded on
    and on comes; each with words of its own (n odd) or nothing but the forward."""
    levels = 10
    inner = mk.headers(EmailMessage(), "Nested level %d %s" % (levels, mk.words(2)), n * 100 + levels)
    inner.set_content(mk.words(8, "Nested mail %d level %d says" % (n, levels)))
    for level in range(levels - 1, -1, -1):
        outer = mk.headers(EmailMessage(), "Nested level %d %s" % (level, mk.words(2)), n * 100 + level)
        if n % 2:
            outer.set_content(mk.words(6, "Nested mail %d level %d says" % (n, level)))
            outer.add_attachment(inner, disposition="inline" if level % 2 else "attachment")
        else:
            outer.make_mixed()
            outer.attach(inner)
        inner = outer
    return inner


def big_header(mk, n):
    """A mail to a whole organisation: 4,000 addresses, a subject pasted from a document."""
    m = mk.headers(EmailMessage(), "Big header %d %s" % (n, "word " * 14000), n)
    del m["To"]
    m["To"] = ", ".join("Person %d <person%d@example.org>" % (i, i) for i in range(4000))
    m.set_content(mk.paragraphs("Big header mail %d says" % n))
    return m


SHAPES = [("list-footer", list_footer, 36), ("forward-inline", forward_inline, 24),
          ("forward-attached", forward_attached, 24), ("invitation", invitation, 20), ("signed", signed, 24),
          ("encrypted", encrypted, 8), ("attachment-only", attachment_only, 10), ("broken", broken, 24),
          ("long", long_lines, 12), ("related", related, 16), ("qp-long-line", qp_long_line, 4),
          ("html-list", html_list, 4)]
# Shapes made after the charset mails, from the same generator, so that adding one leaves every
# earlier mail as it was (the open faults name mails by their shape and number).
LATE_SHAPES = [("forward-nested", forward_nested, 2), ("big-header", big_header, 1)]

# Shapes of parts that stand beside the text (files inline, cut HTML, carried multiparts).
PART_SHAPES = [("inline-file", inline_file, 4), ("cut-html", cut_html, 6), ("page-named-file", page_named_file, 2),
               ("forward-multipart", forward_multipart, 4)]

# What makes a mail of a shape differ from the others of its shape, from its number (the shapes
# choose by it): the CI sample takes one mail of each.
VARIANTS = {
    "list-footer": lambda n: n % 3, "forward-inline": lambda n: (n % 2, n % 3 == 0),
    "forward-attached": lambda n: (n % 2, n % 3 == 0), "invitation": lambda n: n % 2,
    "signed": lambda n: (n % 2, n % 3 != 0), "encrypted": lambda n: n % 2, "attachment-only": lambda n: n % 2,
    "broken": lambda n: n % 6, "long": lambda n: (n % 2, n % 3), "related": lambda n: 0,
    "qp-long-line": lambda n: n % 2, "html-list": lambda n: n % 2, "forward-nested": lambda n: n % 2, "big-header": lambda n: 0,
    "inline-file": lambda n: n % 2, "cut-html": lambda n: n % len(CUTS), "page-named-file": lambda n: 0,
    "forward-multipart": lambda n: n % 2,
    # Each charset in each transfer encoding (plain or HTML, whichever comes first).
    "charset": lambda n: ((n - 10001) // 8, (n - 10001) // 2 % 4),
    "headers": lambda n: n - 20001,
    "from-line": lambda n: n % 6, "forward-deep": lambda n: n % 2, "uuencode": lambda n: n % 3,
    "empty-file": lambda n: n % 2, "rfc2231-name": lambda n: n % 3, "korean": lambda n: n % len(KOREAN),
    "no-boundary": lambda n: n % 2, "long-subject": lambda n: n % 2, "mail-box": lambda n: n % 2,
    "label-junk": lambda n: 0, "empty-html": lambda n: n % 2, "spam-html": lambda n: n % 2,
}


def header_mails(seed, start):
    """Raw mails whose headers are written as some senders write them (one of each kind), from
    a generator of their own: the other shapes' mails stay as they were."""
    mk = Maker(seed + 1)
    mails = []
    for kind in range(7):
        n = start + 1 + kind
        head = mk.headers(EmailMessage(), "Headers %d" % n, n).as_bytes(policy=SMTP).rstrip(b"\r\n")
        text = mk.paragraphs("Header mail %d carries" % n, 2).encode()
        b = b"==headers%d==" % n
        mixed = b'\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary="' + b + b'"\r\n\r\n--' + b + \
            b"\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + text + b"\r\n--" + b + b"\r\n"
        end = b"\r\n--" + b + b"--\r\n"
        pdf = b"Content-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQK\r\n"
        if kind == 0:
            data = head + mixed + b'Content-Type: application/pdf; name="test.pdf"; name="test.pdf"\r\n' \
                b'Content-Disposition: attachment; filename="test.pdf"; filename="test.pdf"\r\n' + pdf + end[2:]
        elif kind == 1:
            name = "管理.doc".encode()
            data = head + mixed + b"Content-Type: application/msword;\r\n\tname=" + name + \
                b"\r\nContent-Disposition: attachment;\r\n\tfilename=" + name + b"\r\n" + pdf + end[2:]
        elif kind == 2:
            data = head + mixed + b"Content-Type: application/pdf; name=Invoice_(%d).pdf\r\n" % n + \
                b"Content-Disposition: attachment; filename=Invoice_(%d).pdf\r\n" % n + pdf + end[2:]
        elif kind == 3:
            inner = b"From: Someone <someone@example.net>\r\nTo: Reader <reader@example.com>\r\n" \
                b"Subject: Forwarded %d\r\n\r\n" % n + mk.paragraphs("Forwarded words of %d" % n, 1).encode()
            data = head + mixed + b"Content-Type: message/rfc822\r\nContent-Transfer-Encoding: binary\r\n\r\n" + \
                inner + end
        elif kind == 4:
            head = re.sub(rb"Message-ID: <gen\.([^@]*)@", lambda m: b'Message-ID: <"gen:' + m.group(1) + b':%d"@' % n, head)
            data = head + b"\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + text + b"\r\n"
        elif kind == 5:
            page = ("<html>\n<head><title>Page %d</title></head>\n<body>\nTest M\u00fcller und Gr\u00fc\u00dfe %s\n"
                    "</body>\n</html>\n" % (n, mk.words(6))).encode("latin-1")
            import quopri
            data = head + b'\r\nContent-Type: text/html;charset="iso-8859-1"\r\nContent-Disposition: inline\r\n' \
                b"Content-Transfer-Encoding: quoted-printable\r\n\r\n" + \
                quopri.encodestring(page).replace(b"\n", b"\r\n")
        else:
            data = head + mixed + b'Content-Type: text/plain; charset="us-askey"\r\n' \
                b"Content-Transfer-Encoding: 8bit\r\n\r\n" + ("Gr\u00fc\u00dfe aus K\u00f6ln, %s" % mk.words(5)).encode() + end
        mails.append(("headers", n, data))
    return mails


def lines(text):
    """`text` with its line ends as CR LF, as a mail carries them."""
    return text.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


def raw_head(mk, subject, n):
    return mk.headers(EmailMessage(), subject, n).as_bytes(policy=SMTP).rstrip(b"\r\n")


def mixed(boundary, parts):
    """The body of a multipart of `parts` (each its header lines, a blank line and its body)."""
    return b"".join(b"--" + boundary + b"\n" + p.rstrip(b"\n") + b"\n" for p in parts) + b"--" + boundary + b"--\n"


def from_line(mk, n):
    """Body lines that start "from " and "From ", as people write them (the first line of a text
    among them), escaped as ">From " by a mail box that held the mail, or not."""
    kind = n % 6
    text = ("from the harbour we sailed at %d, %s\n\nFrom here on the %s\n>From the record: %s\n"
            "from %s\nFrom %s\n" % (n, mk.words(6), mk.words(5), mk.words(4), mk.words(4), mk.words(5)))
    head = raw_head(mk, "From line %d" % n, n) + b"\r\nMIME-Version: 1.0\r\n"
    if kind >= 4:
        # A mail box of one message (as a list archive keeps it), whose text starts "from " or
        # holds a paragraph that does; a capital "From " is escaped, as a mail box must.
        body = ("from slate's papers %d: %s\n%s\n" % (n, mk.words(6), mk.words(8)) if kind == 4 else
                "%s\n\nfrom the market %s\n>From the record %s\n" % (mk.words(8, "Boxed %d" % n), mk.words(5),
                                                                       mk.words(4)))
        return b"From sender%d@example.org  Tue Sep 24 15:52:24 2002\n" % n + \
            head.replace(b"\r\n", b"\n") + b"\nContent-Type: text/plain; charset=us-ascii\n\n" + body.encode()
    if kind == 0:
        return head + lines(b"Content-Type: text/plain; charset=us-ascii\n\n" + text.encode())
    if kind == 1:
        import quopri
        body = ("From K\u00f6ln to the %s\nfrom the river %s\n" % (mk.words(4), mk.words(4)) + text).encode()
        # The encoder leaves a line's leading "From " as it is (only a mail box escapes it).
        return head + lines(b"Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n\n" +
                            quopri.encodestring(body))
    b = b"from-line-%d" % n
    if kind == 2:
        page = "<html><body><p>\nfrom the office, %s\nFrom the board: %s\n</p><p>%s</p></body></html>\n" % (
            mk.words(5), mk.words(5), mk.words(6, "From line HTML %d" % n))
        return head + lines(b'Content-Type: multipart/alternative; boundary="' + b + b'"\n\n' + mixed(b, [
            b"Content-Type: text/plain; charset=us-ascii\n\n" + text.encode(),
            b"Content-Type: text/html; charset=us-ascii\n\n" + page.encode()]))
    inner = ("From: Someone <someone@example.net>\nSubject: Carried %d\n\nFrom the desk of %s\nfrom %s\n"
             ">From %s\n" % (n, mk.words(3), mk.words(5), mk.words(4))).encode()
    return head + lines(b'Content-Type: multipart/mixed; boundary="' + b + b'"\n\n' + mixed(b, [
        b"Content-Type: text/plain; charset=us-ascii\n\n" + text.encode(),
        b"Content-Type: message/rfc822\nContent-Disposition: inline\n\n" + inner]))


def forward_deep(mk, n):
    """Forwards nested 12 or 16 deep, each inline, each level with words and a file of its own."""
    levels = 12 if n % 2 else 16
    inner = mk.headers(EmailMessage(), "Deep level %d" % levels, n * 100 + levels)
    inner.set_content(mk.words(8, "Deep mail %d level %d says" % (n, levels)))
    inner.add_attachment(("Deep file of level %d: %s\n" % (levels, mk.words(5))).encode(), maintype="text",
                         subtype="plain", filename="level-%d.txt" % levels)
    for level in range(levels - 1, -1, -1):
        outer = mk.headers(EmailMessage(), "Deep level %d" % level, n * 100 + level)
        outer.set_content(mk.words(6, "Deep mail %d level %d says" % (n, level)))
        outer.add_attachment(inner, disposition="inline")
        outer.add_attachment(("Deep file of level %d: %s\n" % (level, mk.words(4))).encode(), maintype="application",
                             subtype="octet-stream", filename="level-%d.bin" % level)
        inner = outer
    return inner.as_bytes(policy=SMTP)


def uuencode(mk, n):
    """Uuencoded files inside a text: an empty one, one whose length line overstates its bytes,
    one sent as a part of its own."""
    import binascii
    kind = n % 3
    head = raw_head(mk, "Uuencoded %d" % n, n) + b"\r\nMIME-Version: 1.0\r\n"
    good = ("Notes of %d: %s\n" % (n, mk.words(12))).encode()
    block = b"begin 644 notes.txt\n" + b"".join(binascii.b2a_uu(good[i:i + 45]) for i in range(0, len(good), 45)) + \
        b"`\nend\n"
    lead, close = mk.words(8, "Uuencoded mail %d brings" % n), mk.words(5, "Closing words %d" % n)
    if kind == 0:
        body = "%s\n\nbegin 644 empty.bin\n`\nend\n\n" % lead
        return head + lines(b"Content-Type: text/plain; charset=us-ascii\n\n" + body.encode() + block +
                            b"\n" + close.encode() + b"\n")
    if kind == 1:
        body = "%s\n\nbegin 644 lie.bin\nM<VAO<G0 \n`\nend\n\n%s\n" % (lead, close)
        return head + lines(b"Content-Type: text/plain; charset=us-ascii\n\n" + body.encode())
    b = b"uu-%d" % n
    return head + lines(b'Content-Type: multipart/mixed; boundary="' + b + b'"\n\n' + mixed(b, [
        b"Content-Type: text/plain; charset=us-ascii\n\n" + lead.encode() + b"\n",
        b'Content-Type: application/octet-stream; name="lie2.bin"\nContent-Transfer-Encoding: x-uuencode\n'
        b'Content-Disposition: attachment; filename="lie2.bin"\n\nbegin 644 lie2.bin\nM86QL(&]F(\n`\nend\n',
        b"Content-Type: text/plain; charset=us-ascii\n\n" + close.encode() + b"\n"]))


def empty_file(mk, n):
    """Files of no bytes beside the text, as a project's skeleton is sent."""
    head = raw_head(mk, "Skeleton %d" % n, n) + b"\r\nMIME-Version: 1.0\r\n"
    b = b"empty-%d" % n
    text = b"Content-Type: text/plain; charset=us-ascii\n\n" + mk.words(10, "Empty file mail %d sends" % n).encode() + b"\n"
    if n % 2:
        main = base64.encodebytes(("print(%r)\n" % mk.words(3)).encode())
        return head + lines(b'Content-Type: multipart/mixed; boundary="' + b + b'"\n\n' + mixed(b, [
            text,
            b'Content-Type: text/x-python; name="__init__.py"\nContent-Transfer-Encoding: base64\n'
            b'Content-Disposition: attachment; filename="__init__.py"\n\n',
            b'Content-Type: text/x-python; name="main.py"\nContent-Transfer-Encoding: base64\n'
            b'Content-Disposition: attachment; filename="main.py"\n\n' + main]))
    return head + lines(b'Content-Type: multipart/mixed; boundary="' + b + b'"\n\n' + mixed(b, [
        text,
        b'Content-Type: application/octet-stream; name="zero.dat"\nContent-Transfer-Encoding: 7bit\n'
        b'Content-Disposition: attachment; filename="zero.dat"\n\n',
        b'Content-Type: text/plain; charset=us-ascii; name="empty.txt"\nContent-Disposition: inline; '
        b'filename="empty.txt"\n\n']))


def rfc2231_name(mk, n):
    """A file named by RFC 2231 on its Content-Type alone (continuations too)."""
    kind = n % 3
    head = raw_head(mk, "Named %d" % n, n) + b"\r\nMIME-Version: 1.0\r\n"
    b = b"named-%d" % n
    data = base64.encodebytes(b"%PDF-1.4\n" + mk.rng.randbytes(90))
    text = b"Content-Type: text/plain; charset=us-ascii\n\n" + mk.words(8, "Named file mail %d" % n).encode() + b"\n"
    if kind == 0:
        part = (b"Content-Type: application/octet-stream; name*=UTF-8''caf%C3%A9-" + b"%d.bin" % n +
                b"\nContent-Transfer-Encoding: base64\nContent-Disposition: attachment\n\n" + data)
    elif kind == 1:
        part = (b"Content-Type: application/pdf;\n name*0*=UTF-8''men%C3%BC;\n name*1*=%20du%20jour-" + b"%d.pdf" % n +
                b"\nContent-Transfer-Encoding: base64\n\n" + data)
    else:
        part = (b"Content-Type: application/octet-stream; name*=utf-8''r%C3%A9sum%C3%A9.bin\n"
                b"Content-Transfer-Encoding: base64\nContent-Disposition: attachment;\n filename*0=\"long file \";\n"
                b" filename*1=\"name " + b"%d.bin\"\n\n" % n + data)
    return head + lines(b'Content-Type: multipart/mixed; boundary="' + b + b'"\n\n' + mixed(b, [text, part]))


KOREAN = [("euc-kr", "plain", "8bit"), ("ks_c_5601-1987", "html", "base64"), ("euc-kr", "html", "quoted-printable"),
          ("iso-2022-kr", "plain", "7bit"), ("iso-2022-kr", "html", "7bit"), ("ks_c_5601-1987", "plain",
                                                                               "quoted-printable")]


def korean(mk, n):
    """Korean as Korean mail programs send it: the extended (UHC) range under the labels euc-kr
    and ks_c_5601-1987, and ISO-2022-KR (RFC 1557)."""
    import quopri
    label, subtype, cte = KOREAN[n % len(KOREAN)]
    # ISO-2022-KR holds KS X 1001 alone: the extended range goes under the other labels.
    korean_words = "다람쥐 헌 쳇바퀴에 타고파 한국어" if label == "iso-2022-kr" else "똠방각하 뷁 다람쥐 헌 쳇바퀴에 타고파"
    text = "Korean mail %d: %s %s" % (n, korean_words, mk.words(5))
    body = (mk.html(text) if subtype == "html" else text) + "\n"
    data = body.encode("iso2022_kr" if label == "iso-2022-kr" else "cp949")
    if cte == "base64":
        data = base64.encodebytes(data)
    elif cte == "quoted-printable":
        data = quopri.encodestring(data)
    head = raw_head(mk, "Korean %d" % n, n)
    return head + lines(b"\nMIME-Version: 1.0\nContent-Type: text/%s; charset=%s\nContent-Transfer-Encoding: %s\n\n" % (
        subtype.encode(), label.encode(), cte.encode()) + data)


def no_boundary(mk, n):
    """A multipart whose boundary never comes in its body."""
    head = raw_head(mk, "No boundary %d" % n, n) + b"\r\nMIME-Version: 1.0\r\n"
    text = mk.paragraphs("No boundary mail %d reads" % n, 2).encode()
    if n % 2:
        return head + lines(b'Content-Type: multipart/mixed; boundary="BOUNDARY"\n\n' + text + b"\n")
    return head + lines(b'Content-Type: multipart/mixed; boundary="abc"\n\n--xyz\nContent-Type: text/plain\n\n' + text +
                        b"\n--xyz--\n")


def long_subject(mk, n):
    """A Subject pasted from a document: 5,000 characters, or 20,000 with letters past ASCII."""
    size = 20000 if n % 2 else 5000
    words = "Long subject %d Grüße " % n if n % 2 else "Long subject %d " % n
    while len(words) < size:
        words += mk.rng.choice(VOCABULARY) + " "
    m = mk.headers(EmailMessage(), words[:size].strip(), n)
    m.set_content(mk.paragraphs("Long subject mail %d says" % n, 1))
    return m.as_bytes(policy=SMTP)


def mail_box(mk, n):
    """A mail box of several messages, as a mail program keeps a folder."""
    import quopri
    count = 3 if n % 2 else 5
    box = b""
    for k in range(count):
        m = mk.headers(EmailMessage(), "Box %d message %d" % (n, k + 1), n * 10 + k)
        text = mk.paragraphs("Box %d message %d says" % (n, k + 1), 2) + "\nFrom the shelf %s\nfrom %s\n" % (
            mk.words(3), mk.words(3))
        if k == 1:
            m.set_content(text)
            m.add_alternative(mk.html(text), subtype="html")
        elif k == 2:
            m.set_content(text)
            m.add_attachment(mk.rng.randbytes(80), maintype="application", subtype="octet-stream",
                             filename="box-%d.bin" % n)
        elif k == 3:
            m.set_content(("Box %d Korean 똠방각하 다람쥐 %s" % (n, text)).encode("cp949"), maintype="text",
                          subtype="plain", cte="8bit")
            m.set_param("charset", "euc-kr")
        else:
            m.set_content(text, cte="quoted-printable" if k == 4 else "7bit")
        data = m.as_bytes(policy=SMTP.clone(linesep="\n"))
        # A mail box escapes a body line that starts "From " (and one already escaped).
        data = re.sub(rb"(?m)^(>*From )", rb">\1", data.split(b"\n\n", 1)[1])
        head = m.as_bytes(policy=SMTP.clone(linesep="\n")).split(b"\n\n", 1)[0]
        box += b"From sender%d@example.org Mon Mar  4 10:%02d:00 2024\n" % (n, k) + head + b"\n\n" + data.rstrip(b"\n") + \
            b"\n\n"
    return box


def label_junk(mk, n):
    """Labels as a broken sender writes them: junk after a charset's quotes; 0x85 under
    ISO-8859-1 in a Subject's encoded word and in a body."""
    head = mk.headers(EmailMessage(), "x", n).as_bytes(policy=SMTP).rstrip(b"\r\n")
    head = re.sub(rb"Subject: x", b"Subject: =?iso-8859-1?b?bG9jYWyFKQ==?= " + b"%d" % n, head)
    b = b"junk-%d" % n
    return head + lines(b'\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary="' + b + b'"\n\n' + mixed(b, [
        b'Content-Type: text/plain; charset="UTF-8"\\r\\n\nContent-Transfer-Encoding: 8bit\n\n' +
        ("Junk label mail %d: Grüße aus Köln %s" % (n, mk.words(5))).encode() + b"\n",
        b"Content-Type: text/plain; charset=iso-8859-1\nContent-Transfer-Encoding: 8bit\n\n" +
        ("Latin text %d local" % n).encode() + b"\x85) " + mk.words(4).encode() + b"\n"]))


def empty_html(mk, n):
    """An alternative whose HTML part is empty (alone, or beside a file)."""
    head = raw_head(mk, "Empty HTML %d" % n, n) + b"\r\nMIME-Version: 1.0\r\n"
    text = mk.words(10, "Empty HTML mail %d says" % n).encode()
    b = b"alt-%d" % n
    alternative = b'Content-Type: multipart/alternative; boundary="' + b + b'"\n\n' + mixed(b, [
        b"Content-Type: text/plain; charset=us-ascii\n\n" + text + b"\n",
        b"Content-Type: text/html; charset=us-ascii\n\n"])
    if n % 2:
        return head + lines(alternative)
    m = b"mix-%d" % n
    return head + lines(b'Content-Type: multipart/mixed; boundary="' + m + b'"\n\n' + mixed(m, [
        alternative, b'Content-Type: application/pdf; name="empty-html-%d.pdf"\nContent-Transfer-Encoding: base64\n'
        b'Content-Disposition: attachment; filename="empty-html-%d.pdf"\n\n' % (n, n) +
        base64.encodebytes(b"%PDF-1.4\n" + mk.rng.randbytes(60))]))


def spam_html(mk, n):
    """A spam mail's HTML whose tags hold a "<" before their ">" and a picture aligned
    "baseline": the HTML part alone, or the alternative of a text and ending inside a tag."""
    kind = n % 2
    head = raw_head(mk, "Spam HTML %d" % n, n) + b"\r\nMIME-Version: 1.0\r\n"
    html = ("<html><body>\n<p>%s <a href=http://x.example/ this</a> %s</p>\n"
            "<p>%s <x <y> %s</p>\n<x <y\n<p>%s</p>\n"
            "<p>%s <img src=\"http://example.com/a.gif\" align=baseline alt=\"a\"> %s</p>\n"
            "<table><tr><td valign=baseline align=middle>%s</td></tr></table>\n</body></html>\n" % (
                mk.words(5, "Spam mail %d offers" % n), mk.words(4), mk.words(3), mk.words(4), mk.words(6),
                mk.words(3), mk.words(4), mk.words(3)))
    if kind == 0:
        return head + lines(b"Content-Type: text/html; charset=us-ascii\n\n" + html.encode())
    text = mk.words(12, "Spam mail %d in plain text says" % n).encode()
    b = b"spam-%d" % n
    return head + lines(b'Content-Type: multipart/alternative; boundary="' + b + b'"\n\n' + mixed(b, [
        b"Content-Type: text/plain; charset=us-ascii\n\n" + text + b"\n",
        b"Content-Type: text/html; charset=us-ascii\n\n" + html.replace("</html>\n", "</html>\n<t <").encode()]))


# Shapes made after all the others, from a generator of their own: the earlier mails keep their
# bytes.
LATE_PART_SHAPES = [("from-line", from_line, 6), ("forward-deep", forward_deep, 2), ("uuencode", uuencode, 3),
                    ("empty-file", empty_file, 2), ("rfc2231-name", rfc2231_name, 3), ("korean", korean, 6),
                    ("no-boundary", no_boundary, 2), ("long-subject", long_subject, 2), ("mail-box", mail_box, 2),
                    ("label-junk", label_junk, 1), ("empty-html", empty_html, 2), ("spam-html", spam_html, 2)]


def variant(name):
    """The shape and variant of the mail file `name` (gen-SHAPE-N.eml)."""
    shape, n = name[len("gen-"):-len(".eml")].rsplit("-", 1)
    return shape, VARIANTS[shape](int(n))


def generate(folder, seed=87):
    """Writes the mails; answers their paths."""
    os.makedirs(folder, exist_ok=True)
    # The email package draws its boundaries from the module's generator.
    random.seed(seed)
    mk = Maker(seed)
    mails = []
    n = 0
    for name, make, count in SHAPES:
        for _ in range(count):
            n += 1
            m = make(mk, n)
            mails.append((name, n, m if isinstance(m, bytes) else m.as_bytes(policy=SMTP)))
    mails += charset_mails(mk, 10000)
    for name, make, count in LATE_SHAPES:
        for _ in range(count):
            n += 1
            m = make(mk, n)
            mails.append((name, n, m if isinstance(m, bytes) else m.as_bytes(policy=SMTP)))
    # Their own generator, so that the mails above stay as they were.
    parts = Maker(seed + 20000)
    n = 20000
    for name, make, count in PART_SHAPES:
        for _ in range(count):
            n += 1
            mails.append((name, n, make(parts, n).as_bytes(policy=SMTP)))
    mails += header_mails(seed, 20000)
    late = Maker(seed + 30000)
    n = 30000
    for name, make, count in LATE_PART_SHAPES:
        for _ in range(count):
            n += 1
            m = make(late, n)
            mails.append((name, n, m if isinstance(m, bytes) else m.as_bytes(policy=SMTP)))
    paths = []
    for name, k, data in mails:
        path = os.path.join(folder, "gen-%s-%d.eml" % (name, k))
        with open(path, "wb") as f:
            f.write(data)
        paths.append(path)
    return paths


if __name__ == "__main__":
    paths = generate(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 87)
    print("%d mails" % len(paths))
