// Books of imported pages as a user makes them (imported by their full paths), the one-item
// book (EPUB 2) and the collection's (EPUB 3): right-to-left text, references the book cannot
// carry (pages, pictures, a cell background, an id no page holds), a long URL and a long
// anchor id, anchors named with an escape, ids of later HTML's blocks, pass-through HTML (a
// table far past the output block among it), words a font change or a link meets inside,
// hrefs that must be escaped to be URIs, a link whose text has two styles, a picture the book
// cannot hold right after a word, image maps whose areas lead nowhere and a picture with
// hspace and vspace, a mail with pictures attached (none of them in the spine), and the
// README's collection book after a page rendered from the demo is imported again. epubcheck reads every book in one run (no error, no
// warning), Python's zipfile and ElementTree what each page says.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_cli_fixture.h"

namespace {

using host_cli::Outcome;

class BooksCli : public host_cli::HostCli {
 protected:
  // The page imported into a new document of b.nsf by its full path: its note id.
  std::string Import(const std::string& name, const std::string& html) {
    tolva_test::WriteFile(folder.Path(name), html);
    const Outcome r = Tolva("import-html b.nsf '" + folder.Path(name) + "'");
    EXPECT_EQ(r.code, 0) << r.err;
    return r.out.substr(0, r.out.find('\t'));
  }
};

// A mail with two pictures attached (a GIF and a PNG of one pixel) beside its text.
constexpr char kPicturesAttachedMail[] =
    "From: a@example.org\nSubject: pictures\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b\n\n"
    "--b\nContent-Type: text/plain\n\nTwo pictures attached.\n"
    "--b\nContent-Type: image/gif; name=dot.gif\nContent-Disposition: attachment; filename=dot.gif\n"
    "Content-Transfer-Encoding: base64\n\nR0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7\n"
    "--b\nContent-Type: image/png; name=dot.png\nContent-Disposition: attachment; filename=dot.png\n"
    "Content-Transfer-Encoding: base64\n\n"
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==\n--b--\n";

// A pass-through table of some 160 KB, escaped as the import reads pass-through HTML.
std::string BigPassthruTable() {
  std::string t = "&lt;table&gt;";
  for (int i = 0; i < 1500; ++i)
    t += "&lt;tr&gt;&lt;td style=\"border:1px solid black\"&gt;cell " + std::to_string(i) +
         " a&lt;/td&gt;&lt;td style=\"padding:2px\"&gt;cell " + std::to_string(i) + " b&lt;/td&gt;&lt;/tr&gt;";
  return t + "&lt;/table&gt;";
}

TEST_F(BooksCli, ImportedPagesMakeBooksTheCheckerAccepts) {
  ASSERT_EQ(Tolva("new b.nsf start").code, 0);
  const std::string url = "https://example.com/" + std::string(200, 'u') + "?q=1";
  const std::string id = "section-" + std::string(150, 'i');
  const std::vector<std::pair<std::string, std::string>> pages = {
      {"rtl", "<p dir=\"rtl\">\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D</p><p>after</p>"
              "<ul dir=\"rtl\"><li>\xD7\x90\xD7\x97\xD7\x93</li></ul>"},
      // A link to another page, one opened in the top frame, one to an id no page holds, a
      // missing picture and a cell background named by a file nothing holds.
      {"refs", "<p><a href=\"other.html\">o</a> <img src=\"nothere.png\" alt=\"gone\"> "
               "<a href=\"other.html#part\">p</a> <a href=\"other.html\" target=\"_top\">t</a> "
               "<a href=\"#nowhere\" target=\"_self\">n</a></p><table><tr><td "
               "style=\"background-image:url(cellbg.png)\">cell</td></tr></table>"},
      {"long", "<p><a href=\"" + url + "\">far</a> <a href=\"#" + id + "\">down</a></p><p>filler</p>"
               "<h2 id=\"" + id + "\">Down here</h2>"},
      {"anchors", "<p><a href=\"#x%20y\">to x</a> <a href=\"#Part%20two\">to two</a></p>"
                  "<p><a name=\"x%20y\">x here</a></p><p><a name=\"Part two\">two here</a></p>"},
      {"later", "<p><a href=\"#t\">to t</a> <a href=\"#f\">to f</a></p><section id=\"t\"><p>Sectioned</p></section>"
                "<figure id=\"f\"><figcaption>Figured</figcaption></figure>"},
      {"passthru", "<p>Before <span class=\"NotesPassthruHTML\">&lt;table bordercolor=\"red\"&gt;&lt;tr&gt;&lt;td&gt;"
                   "Cell&lt;/td&gt;&lt;/tr&gt;&lt;/table&gt;&lt;p&gt;&lt;a href=\"https://example.com/\" "
                   "target=\"_blank\"&gt;Away&lt;/a&gt;&lt;/p&gt;</span> after</p>"},
      // Pass-through markup far past the renderer's output block: the page's wrapped lines
      // are handed on in several deliveries.
      {"bigtable", "<p>Big <span class=\"NotesPassthruHTML\">" + BigPassthruTable() + "</span> done</p>"},
      // A font change and a link inside words; hrefs holding a no-break space and letters
      // past ASCII.
      {"words", "<p>The C <code>enum</code>s are here, <a href=\"#d\">link</a>ed too, and " +
                    std::string(60, 'x') + "<b>abc</b>" + std::string(60, 'y') + " end.</p><p>filler</p><h2 id=\"d\">Down</h2>"},
      {"hrefs", "<p><a href=\"https://example.com/faq#what&nbsp;is\">faq</a> "
                "<a href=\"https://example.com/r&eacute;sum&eacute; 2.html\">cv</a></p>"},
      // Links a browser's help pages make to its own command words, a mail link naming no one
      // and web links naming no host: no URIs, so no hrefs in a book; their words stay. So do
      // links to schemes no reading system need know and a path beside the page that holds a
      // URL. A link with a whole URI of a known scheme keeps it.
      {"schemes", "<p>Keys: <a href=\"LYNXKEYMAP:\">key map</a>, <a href=\"LYNXEDITMAP:\">edit map</a>, "
                  "<a href=\"mailto:\">write</a>, <a href=\"mailto:a@example.org\">mail a</a>.</p>"
                  "<p>Sites: <a href=\"rsync://example.org/mirror/\">rsync</a>, <a href=\"bitcoin:bc1q?label=Gift\">gift</a>, "
                  "<a href=\"http://\">any URL</a>, <a href=\"https:/example.org/one\">one slash</a>, "
                  "<a href=\"../www/../www/https://example.org/contact.php\">contact</a>, "
                  "<a href=\"ftp://example.org/pub/\">ftp</a>, <a href=\"ftp://[user@]host[[:#]port]/path,\">pattern</a>, "
                  "<a href=\"http://[::1]:8080/\">local</a>.</p>"},
      // A link whose text has two styles, to a page the book does not hold.
      {"styles", "<p>Up: <a href=\"x.html\"><b>bold</b> Classes</a> end.</p>"},
      // A picture the book cannot hold right after a word: its alt text is words of its own.
      {"glued", "<p><a href=\"other.html\">TraitItem</a><img src=\"../clipboard.svg\" alt=\"Copy item path\"></p>"},
      // Image maps whose areas lead nowhere (none written, or a page the book does not hold),
      // one that keeps a link, and a picture with spacing around it.
      {"maps", "<p><img src=\"pic.gif\" usemap=\"#m\" alt=\"graph\"><map name=\"m\"><area shape=\"rect\" "
               "coords=\"0,0,1,1\" title=\"no link\" alt=\"\"><area shape=\"rect\" href=\"other.html\" "
               "coords=\"1,1,2,2\" alt=\"\"></map></p><p><img src=\"pic.gif\" usemap=\"#k\" alt=\"kept\">"
               "<map name=\"k\"><area shape=\"rect\" href=\"#here\" coords=\"0,0,1,1\" alt=\"here\"></map></p>"
               "<p id=\"here\">Here</p><p><img src=\"pic.gif\" hspace=\"25\" vspace=\"3\" alt=\"spaced\"></p>"},
  };
  // The pictures the pages show, beside them.
  tolva_test::WriteFile(folder.Path("pic.gif"), std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff"
                                                          "!\xf9\x04\x01\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00"
                                                          "\x01\x00\x00\x02\x02D\x01\x00;", 43));
  std::vector<std::string> books;
  for (const auto& [name, body] : pages) {
    const std::string note = Import(name + ".html", "<html><head><title>" + name + "</title></head><body>" + body +
                                                         "</body></html>");
    Outcome r = Tolva("item export-epub b.nsf " + note + " Body " + name + ".epub");
    ASSERT_EQ(r.code, 0) << r.err;
    // What of the author's HTML a book cannot hold is left out, and named.
    EXPECT_EQ(r.err.find("left out target of <a>") != std::string::npos, name == "passthru") << name << r.err;
    books.push_back(name + ".epub");
    r = Tolva("render b.nsf " + note + " --format XHTML --out " + name + ".xhtml");
    ASSERT_EQ(r.code, 0) << r.err;
  }
  // A mail with pictures attached: only pages stand in its book's spine.
  tolva_test::WriteFile(folder.Path("pics.eml"), std::string(kPicturesAttachedMail));
  Outcome r = Tolva("item import-mail b.nsf new pics.eml");
  ASSERT_EQ(r.code, 0) << r.err;
  r = Tolva("item export-epub b.nsf " + std::to_string(std::atoi(r.out.c_str())) + " Body pics.epub");
  ASSERT_EQ(r.code, 0) << r.err;
  books.push_back("pics.epub");
  r = Tolva("export b.nsf --formula 'SELECT @All' --format epub --out all.epub");
  ASSERT_EQ(r.code, 0) << r.err;
  books.push_back("all.epub");
  // Chapters named by UniqueIDFormula=: a name taken already (without regard to case) and a
  // document without a result keep the UNID.
  for (const char* subject : {"Chapter one", "chapter ONE"}) {
    tolva_test::WriteFile(folder.Path("m.eml"), std::string("From: a@example.com\r\nSubject: ") + subject +
                                                    "\r\n\r\nThe words of " + subject + ".\r\n");
    ASSERT_EQ(Tolva("item import-mail b.nsf new m.eml").code, 0);
  }
  r = Tolva("export b.nsf --formula 'SELECT @All' --format epub --out named.epub --options "
            "'IncludeTOC=1 UniqueIDFormula=Subject'");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err.find("not an option"), std::string::npos) << r.err;
  books.push_back("named.epub");
  // The README's collection book, once a page rendered from the demo is imported again.
  ASSERT_EQ(Tolva("demo").code, 0);
  ASSERT_EQ(Tolva("render demo.nsf 8 --format XHTML --out page.html").code, 0);
  ASSERT_EQ(Tolva("import-html demo.nsf page.html").code, 0);
  r = Tolva("export demo.nsf --view 'By Category' --format epub --out book.epub");
  ASSERT_EQ(r.code, 0) << r.err;
  books.push_back("book.epub");
  EXPECT_EQ(CheckBooks(books), "");
  EXPECT_EQ(Python(R"PY(
import sys, zipfile, xml.etree.ElementTree as ET
from html.parser import HTMLParser
ns = '{http://www.w3.org/1999/xhtml}'
url = sys.argv[1]
def pages(book):
    z = zipfile.ZipFile(book)
    return [ET.fromstring(z.read(n)) for n in z.namelist()
            if n.endswith('html') and 'titlepage' not in n and 'nav.' not in n and '/toc' not in n]
def text(e): return ' '.join(''.join(e.itertext()).split())
for book in ('rtl.epub', 'all.epub'):
    # The right-to-left words stand in an element that says so in its markup.
    rtl = [e for p in pages(book) for e in p.iter() if e.get('dir') == 'rtl']
    for word in ('\u05e9\u05dc\u05d5\u05dd', '\u05d0\u05d7\u05d3'):
        assert any(word in text(e) for e in rtl), (book, word)
for book in ('refs.epub', 'all.epub'):
    # Nothing refers to what the book does not hold; the picture's alt text stands in its place.
    page = [p for p in pages(book) if 'gone' in text(p)]
    assert len(page) == 1, book
    refs = [v for e in page[0].iter() for k, v in e.attrib.items() if k in ('href', 'src', 'style')]
    assert not [r for r in refs if 'other.html' in r or 'nothere' in r or 'nowhere' in r or 'cellbg' in r], refs
    assert 'o gone p t n cell' in text(page[0]), text(page[0])
    # A link that lost its target keeps no attribute only a target means something with.
    assert not [a.attrib for a in page[0].iter(ns + 'a') if 'target' in a.attrib and 'href' not in a.attrib]
for book in ('bigtable.epub', 'all.epub'):
    # Every cell whole, whatever delivery its markup fell into.
    page = [p for p in pages(book) if 'cell 0 a' in text(p)][0]
    cells = [text(c) for c in page.iter(ns + 'td')]
    assert cells == ['cell %d %s' % (i, x) for i in range(1500) for x in 'ab'], [c for c in cells if 'cell' not in c][:3]
for book in ('long.epub', 'all.epub'):
    hrefs = [a.get('href') for p in pages(book) for a in p.iter(ns + 'a')]
    assert url in hrefs, hrefs
for book in ('later.epub', 'all.epub'):
    # Later HTML's blocks keep the ids the page's links name.
    page = [p for p in pages(book) if 'Sectioned' in text(p)][0]
    ids = {e.get('id') for e in page.iter()}
    targets = [a.get('href') for a in page.iter(ns + 'a') if (a.get('href') or '').startswith('#')]
    assert len(targets) == 2 and all(t[1:] in ids for t in targets), (targets, ids)
for book in ('words.epub', 'all.epub'):
    # One paragraph, its words whole: no font change or link splits it, no line end falls
    # inside a word.
    page = [p for p in pages(book) if 'enum' in text(p)][0]
    paras = [e for e in page.iter(ns + 'p') if 'enum' in text(e) or 'here' in text(e) or 'end.' in text(e)]
    assert [text(e) for e in paras] == ['The C enums are here, linked too, and ' + 'x' * 60 + 'abc' + 'y' * 60 +
                                        ' end.'], [text(e) for e in paras]
    assert [a.get('href') for a in page.iter(ns + 'a') if a.get('href')] == ['#d'], book
for book in ('hrefs.epub', 'all.epub'):
    hrefs = [a.get('href') for p in pages(book) for a in p.iter(ns + 'a')]
    assert 'https://example.com/faq#what%C2%A0is' in hrefs, hrefs
    assert 'https://example.com/r%C3%A9sum%C3%A9%202.html' in hrefs, hrefs
for book in ('schemes.epub', 'all.epub'):
    page = [p for p in pages(book) if 'Keys:' in text(p)][0]
    assert ('Keys: key map, edit map, write, mail a. Sites: rsync, gift, any URL, one slash, contact, ftp, '
            'pattern, local.') in text(page), text(page)
    hrefs = [a.get('href') for a in page.iter(ns + 'a') if a.get('href')]
    assert hrefs == ['mailto:a@example.org', 'ftp://example.org/pub/', 'http://[::1]:8080/'], hrefs
for book in ('styles.epub', 'all.epub'):
    # One paragraph, no block inside the link that lost its target.
    page = [p for p in pages(book) if 'Classes' in text(p)][0]
    assert [text(e) for e in page.iter(ns + 'p') if 'Classes' in text(e)] == ['Up: bold Classes end.'], book
    assert not [e for a in page.iter(ns + 'a') for e in a.iter(ns + 'p')], book
for book in ('glued.epub', 'all.epub'):
    page = [p for p in pages(book) if 'TraitItem' in text(p)][0]
    assert 'TraitItem Copy item path' in text(page), text(page)
for book in ('maps.epub', 'all.epub'):
    page = [p for p in pages(book) if 'Here' in text(p)][0]
    maps = {m.get('id'): m for m in page.iter(ns + 'map')}
    assert len(maps) == 1 and all(a.get('href') for m in maps.values() for a in m.iter(ns + 'area')), maps
    used = [i.get('usemap') for i in page.iter(ns + 'img') if i.get('usemap')]
    assert [u[1:] for u in used] == list(maps), (used, list(maps))
    spaced = [i for i in page.iter(ns + 'img') if i.get('alt') == 'spaced'][0]
    assert 'hspace' not in spaced.attrib and 'vspace' not in spaced.attrib, spaced.attrib
    assert spaced.get('style', '').startswith('margin-left:25px;margin-right:25px;margin-top:3px;'), spaced.attrib
# The mail's pictures: members outside the spine, each shown by the small page its link leads to.
z = zipfile.ZipFile('pics.epub')
opf = ET.fromstring(z.read('content.opf'))
opfns = '{http://www.idpf.org/2007/opf}'
items = {i.get('id'): i for i in opf.iter(opfns + 'item')}
assert all(items[r.get('idref')].get('media-type') == 'application/xhtml+xml' for r in opf.iter(opfns + 'itemref'))
links = [a.get('href') for p in pages('pics.epub') for a in p.iter(ns + 'a') if a.get('href')]
assert sorted(links) == ['files-about/1.xhtml', 'files-about/2.xhtml'], links
for link in links:
    shown = [i.get('src') for i in ET.fromstring(z.read(link)).iter(ns + 'img')]
    assert len(shown) == 1 and shown[0][3:] in z.namelist(), (link, shown)
for book in ('passthru.epub', 'all.epub'):
    page = [p for p in pages(book) if 'Cell' in text(p)][0]
    assert any('border-color:red' in (e.get('style') or '') for e in page.iter(ns + 'table')), book
# No page carries the folder the pages were imported from.
import glob, os
for book in glob.glob('*.epub'):
    z = zipfile.ZipFile(book)
    assert not [n for n in z.namelist() if os.getcwd().encode() in z.read(n)], book
# A page's links to its own anchors land on them (the book's the checker has seen).
class Anchors(HTMLParser):
    def __init__(self):
        super().__init__()
        self.ids, self.fragments = set(), []
    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if a.get('id'): self.ids.add(a['id'])
        if tag == 'a' and (a.get('href') or '').startswith('#'): self.fragments.append(a['href'][1:])
for name in ('long', 'anchors'):
    p = Anchors()
    p.feed(open(name + '.xhtml', encoding='utf-8').read())
    assert len(p.fragments) == (1 if name == 'long' else 2) and set(p.fragments) <= p.ids, (p.fragments, p.ids)
def chapter_files(book):
    return [n for n in zipfile.ZipFile(book).namelist() if n.startswith('EPUB/xhtml/') and n.endswith('.xhtml')
            and not any(k in n for k in ('nav.', '/toc', 'titlepage'))]
z = zipfile.ZipFile('named.epub')
names = z.namelist()
chapters = chapter_files('named.epub')
# One chapter a document: all.epub's, and the two mails imported after it.
documents = len(chapter_files('all.epub')) + 2
assert 'EPUB/xhtml/Chapter_one.xhtml' in chapters, chapters
assert len(chapters) == documents and len({c.lower() for c in chapters}) == documents, chapters
nav = ET.fromstring(z.read('EPUB/xhtml/nav.xhtml'))
links = [a.get('href') for a in nav.iter(ns + 'a')]
assert len(links) == documents and all('EPUB/xhtml/' + h in names for h in links), links
print('ok')
)PY",
                   "'" + url + "'"),
            "ok\n");
}

}  // namespace
