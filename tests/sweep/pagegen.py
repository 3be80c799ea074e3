#!/usr/bin/env python3
"""Pages in shapes the packages' pages carry rarely, made from a seed: the same bytes every run.

Usage: pagegen.py FOLDER [SEED]   writes FOLDER/page-SHAPE-N.html (.xhtml) and prints how many.

The shapes (SHAPES below, each with how many pages it makes):
  references      character references of every form: decimal, hexadecimal in either case and
                  with leading zeros, HTML 4 names, the names HTML5 added (punctuation among
                  them, and names of two characters), the numbers 128 to 159 (read as
                  windows-1252 reads those bytes), references without their semicolon (the
                  legacy names a browser still reads so, and those it leaves as text), and
                  references no character answers (zero, a surrogate, past U+10FFFF); in
                  paragraphs, headings, cells, list items, link texts and preformatted text
  rule-in-block   words with a horizontal rule inside one block: a paragraph (the rule ends it),
                  a division, a list item, a cell, a quotation, a heading, a centred block
  wrapping-anchors  anchors and links around blocks: an id or a name around a heading, a link
                  around a heading, around a division of paragraphs, around a table, a link
                  inside a link
  symbol-table    tables that open with a lone symbol (a cell of "▼", "▶", "●"... beside the
                  words, a column of them, a row of one symbol, the symbol as a reference),
                  alone or inside a division with the symbol's cell narrow
  many-anchors    thousands of anchors: empty ids before list items, names around words, a
                  table of contents linking every one of them
  broken-tags     tags a "<" runs into before their ">" among words: a link's
                  (`<a href=http://x.example/ this</a>`), a tag opening inside a tag (`<x <y`),
                  a "<" in an unquoted value, a picture aligned "baseline" (a value HTML 4.01
                  refuses); in paragraphs, or in a table and a list with the page ending
                  inside a tag ("<t <")
  charset         every character set a browser reads, each page's words written wholly in it:
                  UTF-8 (declared, with a byte-order mark, undeclared), UTF-16 either way round
                  with its mark, IBM866, ISO-8859-2 to -16, KOI8-R and -U, macintosh and
                  x-mac-cyrillic, windows-874 and 1250 to 1258, GBK (also labelled gb2312),
                  gb18030 (its four-byte characters), Big5 (with HKSCS characters), EUC-JP,
                  ISO-2022-JP, Shift_JIS (with the characters of Microsoft's table), EUC-KR
                  (the extended range of UHC, also labelled ks_c_5601-1987), ISO-2022-KR;
                  declared by meta charset, by an http-equiv meta, by another of its labels,
                  or by an XML declaration (as XHTML)
"""
import os
import random
import sys
import unicodedata

VOCABULARY = ("account agenda answer april budget chart client copy draft figure garden harbour invoice "
              "journal kitchen ledger meeting minutes notice office orchard parcel planner quarter record "
              "review river schedule session summary table ticket timber travel update valley weekly window "
              "winter yellow").split()

# Character references and what a browser shows for each (the page's words hold them). Every
# fragment stands between blanks, so that it is a word of its own or the inside of one.
REFERENCES = [
    # decimal, hexadecimal in both cases, leading zeros
    "caf&#233; na&#239;ve", "&#8364;12 and &#163;4", "mkdocs &#124; readthedocs", "a &#38; b",
    "caf&#xe9; &#x20ac;7", "choice (mkdocs &#x7C; readthedocs)", "&#X41;&#X42;C", "&#xE9;t&#xE9; &#X20AC;",
    "&#0000233;t&#x000E9;", "&#x2014; dash &#8212;", "&#x1F600; smile &#128512;",
    # HTML 4 names
    "&eacute;t&eacute; &copy; &reg; &trade;", "&laquo;quoted&raquo; &hellip; &mdash;", "&lt;tag&gt; &quot;x&quot;",
    "&alpha;&beta;&gamma; &Omega;", "&frac12; &deg; &plusmn; &times; &divide;", "&nbsp;kept&nbsp;apart&nbsp;",
    # names HTML5 added
    "&check; done &cross; not", "&bigstar; &starf; &phone;", "&rightarrow; &Rightarrow; &leftrightarrow;",
    "&lbrace;braces&rbrace; &lsqb;square&rsqb;", "&dollar;5 &percnt;9 &num;3 &ast;", "&excl;&quest; &commat;home",
    "&bsol;path&sol;name &lowbar;under", "&colon;&semi;&comma;&period;", "&equals; &plus; &Hat; &grave;",
    "&verbar; &vert; &lcub;x&rcub;", "&NotEqualTilde; &nvlt; &fjlig;", "&centerdot; &half; &apos;s",
    # 128 to 159: the windows-1252 characters of those bytes
    "&#128; euro &#x80;", "&#133; ellipsis", "&#145;single&#146; &#147;double&#148;", "&#150; en &#151; em",
    "&#153; trade &#x9F;uvre &#156;uf", "&#130;low &#132;low9 &#139;angle&#155;",
    # without the semicolon: the legacy names a browser reads so, numbers too
    "&copy 2024 &reg mark", "caf&eacute au lait", "&amp text &lt and &gt", "&#233 &#xe9 &#X20AC here",
    "&nbsp&nbsp two", "&AElig;ther &AElig", "&eacutes &notit; &notin;",
    # names a browser leaves as text, and numbers no character answers
    "&check without &nosuchname; &;", "&#; &#x; & alone &#", "&#0; zero &#xD800; half &#x110000; past",
]

SYMBOLS = ["▼", "▶", "►", "●", "✓", "†", "¶", "→", "★", "•", "❯", "§"]

# Character sets: (label the page declares, Python's codec for its bytes, text in its script, language).
# A browser reads some labels as a wider table than their name (gb2312 as GBK, EUC-KR as UHC,
# Shift_JIS as Microsoft's, Big5 with HKSCS): the bytes are the wider table's.
CHARSETS = [
    ("utf-8", "utf-8", "Grüße aus Köln, naïve café, 東京 und ☃ Schnee, 한국어 ὕαλον", "de"),
    ("IBM866", "cp866", "Съешь же ещё этих мягких французских булок", "ru"),
    ("ISO-8859-2", "iso8859_2", "Zażółć gęślą jaźń, Příliš žluťoučký kůň", "pl"),
    ("ISO-8859-3", "iso8859_3", "Ĉu ĝi ŝanĝiĝas? Ħajja ż-żgħir", "eo"),
    ("ISO-8859-4", "iso8859_4", "Ļoti ģimene, ķēniņš ŗ ŧ", "lv"),
    ("ISO-8859-5", "iso8859_5", "Широкая электрификация южных губерний", "ru"),
    ("ISO-8859-6", "iso8859_6", "صف خلق خود كمثل الشمس", "ar"),
    ("ISO-8859-7", "iso8859_7", "Ξεσκεπάζω την ψυχοφθόρα βδελυγμία", "el"),
    ("ISO-8859-8", "iso8859_8", "דג סקרן שט בים מאוכזב", "he"),
    ("ISO-8859-8-I", "iso8859_8", "עטלף אבק נס דרך מזגן", "he"),
    ("ISO-8859-10", "iso8859_10", "Ŋ ŧ ð þ ĸ, Þórður", "is"),
    ("ISO-8859-13", "iso8859_13", "Ąžuolas, ščiuo „kabutės“", "lt"),
    ("ISO-8859-14", "iso8859_14", "Ŵyŵ ŷ ẁ ḃ ṡ, Ẁales", "cy"),
    ("ISO-8859-15", "iso8859_15", "Œuvre coûte cinq €, façade, Ÿvonne", "fr"),
    ("ISO-8859-16", "iso8859_16", "Șeful țării „citează” Ășa", "ro"),
    ("KOI8-R", "koi8_r", "Широкая электрификация южных губерний", "ru"),
    ("KOI8-U", "koi8_u", "Ґанок, їжак, є і", "uk"),
    ("macintosh", "mac_roman", "Café ™ ﬁnal œuvre ≠ ∞", "fr"),
    ("x-mac-cyrillic", "mac_cyrillic", "Съешь же ещё этих булок", "ru"),
    ("windows-874", "cp874", "ภาษาไทย สวัสดี ครับ", "th"),
    ("windows-1250", "cp1250", "Příliš žluťoučký kůň úpěl ďábelské ódy", "cs"),
    ("windows-1251", "cp1251", "Съешь же ещё этих мягких французских булок", "ru"),
    ("windows-1252", "cp1252", "“Smart quotes” – a dash … an ellipsis and € euro", "en"),
    ("windows-1253", "cp1253", "Ξεσκεπάζω την ψυχοφθόρα βδελυγμία", "el"),
    ("windows-1254", "cp1254", "Pijamalı hasta yağız şoföre çabucak güvendi İ", "tr"),
    ("windows-1255", "cp1255", "דג סקרן שט בים ₪", "he"),
    ("windows-1256", "cp1256", "صِف خَلقَ خَودِ كَمِثلِ الشَمسِ", "ar"),
    ("windows-1257", "cp1257", "Ąžuolas, ščiuo, Ūdrys", "lt"),
    ("windows-1258", "cp1258", "Tiếng Việt có dấu, Đà Nẵng", "vi"),
    ("GBK", "gbk", "我能吞下玻璃 而不伤身体 喆 堃", "zh"),
    ("gb2312", "gbk", "我能吞下玻璃而不伤身体 镕 喆", "zh"),
    ("gb18030", "gb18030", "我能吞下玻璃 𠀀 ǹ ḿ 㐀 €", "zh"),
    ("Big5", "big5hkscs", "我能吞下玻璃 而不傷身體 嘅 㗎", "zh-TW"),
    ("EUC-JP", "euc_jp", "いろはにほへと ちりぬるを 日本語の文章", "ja"),
    ("ISO-2022-JP", "iso2022_jp", "いろはにほへと 日本語の文章", "ja"),
    ("Shift_JIS", "cp932", "いろはにほへと ①② 髙橋 ｶﾀｶﾅ 日本語の文章", "ja"),
    ("EUC-KR", "cp949", "똠방각하 다람쥐 헌 쳇바퀴에 타고파", "ko"),
    ("ks_c_5601-1987", "cp949", "똠방각하 뷁 키스의 고유조건은", "ko"),
    ("ISO-2022-KR", "iso2022_kr", "다람쥐 헌 쳇바퀴에 타고파", "ko"),
]
# Other labels a browser knows for some of them (the page declares the alias).
ALIASES = {"windows-1251": "cp1251", "Shift_JIS": "x-sjis", "EUC-JP": "x-euc-jp", "KOI8-R": "koi8",
           "ISO-8859-2": "latin2", "GBK": "x-gbk", "Big5": "big5-hkscs", "EUC-KR": "windows-949",
           "ISO-8859-5": "cyrillic", "windows-1252": "latin1", "ISO-8859-7": "greek", "IBM866": "866"}
# The sets also written as XHTML, declared by the XML declaration alone.
AS_XML = ["ISO-8859-2", "windows-1251", "Shift_JIS", "EUC-JP", "KOI8-R", "GBK", "Big5", "EUC-KR"]
# The pages a mark or nothing declares: (name, Python's codec, byte-order mark).
MARKED = [("utf-8-bom", "utf-8", b"\xef\xbb\xbf"), ("utf-8-undeclared", "utf-8", b""),
          ("utf-16le-bom", "utf-16-le", b"\xff\xfe"), ("utf-16be-bom", "utf-16-be", b"\xfe\xff")]


def encode(text, codec):
    """`text` in `codec`; windows-1258 writes a tone mark after its letter (it has few precomposed
    letters), as Vietnamese is written in it."""
    if codec != "cp1258":
        return text.encode(codec)
    out = []
    for ch in text:
        try:
            out.append(ch.encode(codec))
            continue
        except UnicodeEncodeError:
            pass
        parts = unicodedata.normalize("NFD", ch)
        tones = [c for c in parts if c in "\u0300\u0301\u0303\u0309\u0323"]
        base = unicodedata.normalize("NFC", "".join(c for c in parts if c not in tones))
        out.append((base + "".join(tones)).encode(codec))
    return b"".join(out)


class Maker:
    def __init__(self, seed):
        self.rng = random.Random(seed)

    def words(self, n, lead=""):
        return (lead + " " if lead else "") + " ".join(self.rng.choice(VOCABULARY) for _ in range(n)) + "."

    def para(self, lead="", n=None):
        return "<p>%s</p>" % self.words(n or self.rng.randint(6, 20), lead)


def page(title, body, head="", lang="en", doctype="<!DOCTYPE html>"):
    return ("%s\n<html lang=\"%s\">\n<head>\n%s<title>%s</title>\n</head>\n<body>\n%s\n</body>\n</html>\n" %
            (doctype, lang, head, title, body))


def references(mk, n):
    frags = list(REFERENCES)
    mk.rng.shuffle(frags)
    kind = n % 3
    parts = ["<h1>References page %d</h1>" % n, mk.para("References page %d opens" % n)]
    if kind == 0:  # in paragraphs, a few to each
        for i in range(0, len(frags), 4):
            parts.append("<p>%s %s %s</p>" % (mk.words(3), " ".join(frags[i:i + 4]), mk.words(2)))
    elif kind == 1:  # in cells and list items
        rows = "".join("<tr><td>%s</td><td>%s</td></tr>" % (mk.words(2), f) for f in frags[:len(frags) // 2])
        parts.append("<table border=\"1\">%s</table>" % rows)
        parts.append("<ul>%s</ul>" % "".join("<li>%s %s</li>" % (f, mk.words(2)) for f in frags[len(frags) // 2:]))
    else:  # in headings, link texts and preformatted text
        for i, f in enumerate(frags):
            if i % 3 == 0:
                parts.append("<h3>%s %s</h3>" % (mk.words(2), f))
            elif i % 3 == 1:
                parts.append("<p><a href=\"#top\">%s</a> %s</p>" % (f, mk.words(3)))
            else:
                parts.append("<pre>%s\n  %s</pre>" % (mk.words(3), f))
    parts.append(mk.para("References page %d closes" % n))
    return page("References &amp; entities %d" % n, "<a id=\"top\"></a>\n" + "\n".join(parts),
                '<meta charset="utf-8">\n').encode("utf-8")


def rule_in_block(mk, n):
    w = mk.words
    blocks = [
        "<p>%s<hr>%s</p>" % (w(4, "Ruled paragraph %d" % n), w(4, "after the rule")),
        "<div>%s<hr>%s</div>" % (w(4, "Ruled division"), w(4, "below it")),
        "<ul><li>%s<hr>%s</li><li>%s</li></ul>" % (w(3, "Ruled item"), w(3, "second half"), w(3, "next item")),
        "<table border=\"1\"><tr><td>%s<hr>%s</td><td>%s</td></tr></table>" % (w(3, "Ruled cell"), w(3, "lower"),
                                                                           w(2, "beside")),
        "<blockquote>%s<hr size=\"3\" noshade>%s</blockquote>" % (w(4, "Ruled quotation"), w(4, "its end")),
        "<h2>%s<hr>%s</h2>" % (w(2, "Ruled heading"), w(2, "under")),
        "<center>%s<hr width=\"50%%\">%s</center>" % (w(3, "Ruled centre"), w(3, "centred too")),
        "<p><span>%s<hr>%s</span></p>" % (w(3, "Ruled span"), w(3, "span end")),
    ]
    start = n % len(blocks)
    body = ["<h1>Rules page %d</h1>" % n, mk.para("Rules page %d begins" % n)]
    body += blocks[start:] + blocks[:start]
    body.append(mk.para("Rules page %d ends" % n))
    return page("Rules %d" % n, "\n".join(body), '<meta charset="utf-8">\n').encode("utf-8")


def wrapping_anchors(mk, n, count):
    w = mk.words
    other = "page-wrapping-anchors-%d.html" % (n % count + 1)
    body = [
        "<a href=\"#s%d-2\"><h1>%s</h1></a>" % (n, w(3, "Linked title %d" % n)),
        mk.para("Wrapping page %d begins" % n),
        "<a id=\"s%d-1\"><h2>%s</h2></a>" % (n, w(3, "Anchored heading")),
        mk.para(),
        "<a name=\"s%d-2\"><h3>%s</h3></a>" % (n, w(3, "Named heading")),
        "<a href=\"%s\"><div><p>%s</p><p>%s</p></div></a>" % (other, w(5, "Linked division"), w(5, "second paragraph")),
        "<a href=\"#s%d-1\"><table border=\"1\"><tr><td>%s</td><td>%s</td></tr></table></a>" % (
            n, w(2, "Linked cell"), w(2, "other cell")),
        "<p><a href=\"#s%d-1\">%s <a href=\"%s\">%s</a> %s</a></p>" % (n, w(2, "Outer link"), other,
                                                                    w(2, "inner link"), w(2, "after")),
        "<a href=\"#s%d-2\"><ul><li>%s</li><li>%s</li></ul></a>" % (n, w(3, "Linked list"), w(3, "its item")),
        "<a id=\"s%d-3\"><p>%s</p></a>" % (n, w(6, "Anchored paragraph")),
        mk.para("Wrapping page %d ends" % n),
    ]
    if n % 2:
        body.insert(1, "<a href=\"#s%d-3\" name=\"s%d-top\"><h1>%s</h1><p>%s</p></a>" % (
            n, n, w(2, "Second title"), w(4, "under the title")))
    return page("Wrapping %d" % n, "\n".join(body), '<meta charset="utf-8">\n').encode("utf-8")


def symbol_table(mk, n):
    w = mk.words
    # The later pages open with the disclosure triangles generators draw before a contents list.
    s = SYMBOLS[n % len(SYMBOLS)] if n <= 4 else SYMBOLS[n % 2]
    t = SYMBOLS[(n + 3) % len(SYMBOLS)]
    kind = n % 4
    if kind == 0:  # a symbol cell beside the words, row after row
        rows = "".join("<tr><td>%s</td><td>%s</td></tr>" % (s, w(4, "Symbol row %d" % i)) for i in range(4))
    elif kind == 1:  # a header of a lone symbol
        rows = "<tr><th>%s</th><th>%s</th></tr>" % (s, w(2, "Symbol header")) + \
            "".join("<tr><td>%s</td><td>%s</td></tr>" % (w(1), w(4)) for _ in range(3))
    elif kind == 2:  # a first row of one symbol alone, as a reference
        rows = "<tr><td colspan=\"2\">&#%d;</td></tr>" % ord(s) + \
            "".join("<tr><td>%s</td><td>%s</td></tr>" % (w(2, "Symbol body"), w(3)) for _ in range(3))
    else:  # a table in a cell, that opens with the symbol
        inner = "<table><tr><td>%s</td><td>%s</td></tr></table>" % (t, w(3, "Inner symbol"))
        rows = "<tr><td>%s</td><td>%s</td></tr><tr><td>%s</td><td>%s</td></tr>" % (s, inner, w(2), w(3))
    table = "<table border=\"1\">%s</table>" % rows
    if n > 4:
        # As a generator opens its contents: the table inside a division, the symbol's cell narrow.
        table = "<div>%s</div>" % table.replace("<td>%s</td>" % s, "<td style=\"width: 1em;\">%s</td>" % s, 1)
    body = ["<h1>Symbol tables %d</h1>" % n, mk.para("Symbol page %d begins" % n), table,
            "<table><tr><td>%s</td><td><a href=\"#end\">%s</a></td></tr></table>" % (t, w(3, "Linked symbol")),
            "<p id=\"end\">%s</p>" % w(5, "Symbol page %d ends" % n)]
    return page("Symbols %d" % n, "\n".join(body), '<meta charset="utf-8">\n').encode("utf-8")


def many_anchors(mk, n):
    count = (2000, 4000, 3000)[n % 3]
    items = []
    for i in range(count):
        word = VOCABULARY[(i * 7 + n) % len(VOCABULARY)]
        if n % 3 == 0:
            items.append("<li><a id=\"e%d\"></a>%s %d</li>" % (i, word, i))
        elif n % 3 == 1:
            items.append("<a name=\"n%d\">%s%d</a>" % (i, word, i))
        else:
            items.append("<p id=\"p%d\">%s %d</p>" % (i, word, i))
    if n % 3 == 0:
        body = "<ul>%s</ul>" % "\n".join(items)
    elif n % 3 == 1:
        body = "<p>%s</p>" % "\n".join(items)
    else:
        body = "\n".join(items)
    toc = ""
    if n % 3 != 1:
        target = "e" if n % 3 == 0 else "p"
        toc = "<p>%s</p>" % " ".join("<a href=\"#%s%d\">%d</a>" % (target, i, i) for i in range(0, count, 1))
    return page("Anchors %d" % n, "<h1>Many anchors %d</h1>\n%s\n%s\n%s\n%s" % (
        n, mk.para("Anchor page %d begins" % n), toc, body, mk.para("Anchor page %d ends" % n)),
        '<meta charset="utf-8">\n').encode("utf-8")


def charset_body(mk, n, label, text):
    esc = text.replace("&", "&amp;").replace("<", "&lt;")
    return "\n".join([
        "<h1>Charset page %d %s</h1>" % (n, esc),
        "<p>Charset page %d in %s: %s %s</p>" % (n, label, esc, mk.words(6)),
        "<table border=\"1\"><tr><td>%s</td><td>%s</td></tr></table>" % (esc, mk.words(3)),
        "<ul><li>%s</li><li>%s %s</li></ul>" % (mk.words(3), esc.split(" ")[0], mk.words(2)),
        "<p>%s %s</p>" % (mk.words(4, "The end of charset page %d" % n), esc),
    ])


def charset_pages(mk, start):
    """Each set with a meta charset, an http-equiv meta and (some) an alias and an XML
    declaration; then the marked and undeclared pages. Answers (shape, n, name ending, bytes)."""
    pages = []
    n = start
    for label, codec, text, lang in CHARSETS:
        ways = ["meta", "http-equiv"] + (["alias"] if label in ALIASES else []) + (["xml"] if label in AS_XML else [])
        for way in ways:
            n += 1
            body = charset_body(mk, n, label, text)
            if way == "xml":
                data = ('<?xml version="1.0" encoding="%s"?>\n<!DOCTYPE html>\n<html xmlns="http://www.w3.org/1999/xhtml" '
                        'lang="%s" xml:lang="%s">\n<head><title>%s</title></head>\n<body>\n%s\n</body>\n</html>\n' % (
                            label, lang, lang, text.split(" ")[0], body.replace("<hr>", "<hr/>")))
                pages.append(("charset", n, ".xhtml", encode(data, codec)))
                continue
            declared = ALIASES[label] if way == "alias" else label
            head = '<meta charset="%s">\n' % declared if way == "meta" else \
                '<meta http-equiv="Content-Type" content="text/html; charset=%s">\n' % declared
            pages.append(("charset", n, ".html", encode(page(text.split(" ")[0], body, head, lang), codec)))
    for name, codec, mark in MARKED:
        n += 1
        text = CHARSETS[0][2]
        body = charset_body(mk, n, name, text)
        # A mark outweighs a meta that names another set (a page saved again by another editor).
        head = '<meta charset="iso-8859-1">\n' if name == "utf-16le-bom" else ""
        pages.append(("charset", n, ".html", mark + encode(page("Marked %s" % name, body, head), codec)))
    return pages


def broken_tags(mk, n):
    """Tags whose "<" comes before their ">" (a browser reads it as part of an attribute's name
    or value) and a picture aligned "baseline", among words."""
    body = ["<h1>Broken tags %d</h1>" % n, mk.para("Broken page %d begins" % n)]
    pieces = ["%s <a href=http://x.example/ this</a> %s" % (mk.words(4), mk.words(3)),
              "%s <x <y> %s" % (mk.words(3), mk.words(4)),
              "%s <a href=page.html<b>%s</a> %s" % (mk.words(2), mk.words(2), mk.words(2)),
              "%s <img src=\"http://example.com/a.gif\" align=baseline alt=\"a\"> %s" % (mk.words(3), mk.words(3))]
    if n % 2:
        body += ["<p>%s</p>" % p for p in pieces]
        body += ["<x <y", mk.para("After the open tag %d" % n)]
    else:
        body.append("<table><tr><td valign=baseline align=middle>%s</td><td>%s</td></tr></table>" % (
            pieces[0], pieces[1]))
        body.append("<ul><li>%s</li><li>%s</li></ul>" % (pieces[2], pieces[3]))
    body.append(mk.para("Broken page %d ends" % n))
    data = page("Broken tags %d" % n, "\n".join(body), '<meta charset="utf-8">\n')
    if not n % 2:
        data += "<t <"
    return data.encode("utf-8")


def escapes(mk, n):
    """A title and words holding what every output format escapes its own way: backslashes
    (a Windows path, a C string), double and single quotes, slashes, "]]>", angle brackets and
    ampersands, commas and semicolons (a view's columns carry the title into JSON, CSV, XML and
    RSS)."""
    titles = ["Path C:\\temp\\new and &quot;quoted&quot; %d" % n,
              "Escapes %d a\\b \\\\ / ]]&gt; &lt;x&gt; &amp; ; , 'single'" % n]
    body = ["<h1>%s</h1>" % titles[n % 2], mk.para("Escapes page %d begins" % n),
            "<p>%s C:\\Users\\x\\notes.nsf and \\\\server\\share %s</p>" % (mk.words(3), mk.words(3)),
            "<pre>printf(\"%%s\\n\", a\\b); /* %s */</pre>" % mk.words(3),
            "<p>%s &quot;double&quot; 'single' a/b ]]&gt; x;y,z %s</p>" % (mk.words(2), mk.words(2)),
            mk.para("Escapes page %d ends" % n)]
    return page(titles[n % 2], "\n".join(body), '<meta charset="utf-8">\n').encode("utf-8")


# A shape added later goes at the end: the pages made before it keep their bytes.
SHAPES = [("references", references, 6), ("rule-in-block", rule_in_block, 4),
          ("wrapping-anchors", wrapping_anchors, 4), ("symbol-table", symbol_table, 8),
          ("many-anchors", many_anchors, 3), ("broken-tags", broken_tags, 2), ("escapes", escapes, 2)]

# What makes a page of a shape differ from the others of its shape, from its number: the CI
# sample takes one of each.
VARIANTS = {
    "references": lambda n: n % 3, "rule-in-block": lambda n: 0, "wrapping-anchors": lambda n: n % 2,
    "symbol-table": lambda n: (n % 4, n > 4), "many-anchors": lambda n: n % 3, "broken-tags": lambda n: n % 2,
    "escapes": lambda n: n % 2,
    # Each character set, whichever way it is declared first.
    "charset": lambda n: CHARSET_OF.get(n, n),
}
CHARSET_OF = {}


def variant(name):
    """The shape and variant of the page file `name` (page-SHAPE-N.html or .xhtml)."""
    shape, n = os.path.splitext(name)[0][len("page-"):].rsplit("-", 1)
    return shape, VARIANTS[shape](int(n))


def generate(folder, seed=87):
    """Writes the pages; answers their paths."""
    os.makedirs(folder, exist_ok=True)
    mk = Maker(seed)
    made = []
    for name, make, count in SHAPES:
        for n in range(1, count + 1):
            data = make(mk, n, count) if make is wrapping_anchors else make(mk, n)
            made.append((name, n, ".html", data))
    charsets = charset_pages(Maker(seed + 1000), 1000)
    made += charsets
    paths = []
    for name, n, ending, data in made:
        path = os.path.join(folder, "page-%s-%d%s" % (name, n, ending))
        with open(path, "wb") as f:
            f.write(data)
        paths.append(path)
    return paths


def _charset_numbers():
    """Which character set each charset page is written in (its variant)."""
    n = 1000
    for label, _, _, _ in CHARSETS:
        for _ in range(2 + (label in ALIASES) + (label in AS_XML)):
            n += 1
            CHARSET_OF[n] = label
    for name, _, _ in MARKED:
        n += 1
        CHARSET_OF[n] = name


_charset_numbers()


if __name__ == "__main__":
    paths = generate(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 87)
    print("%d pages" % len(paths))
