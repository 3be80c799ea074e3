// Pictures as a user meets them: every picture of a note (an imported bitmap, a picture kept as
// an attachment, a picture run) on every road that shows it — a page with its files beside it,
// a page with the pictures inline, a mail and a book — and the demo database's two books, which
// the checker accepts with every picture and icon their pages show inside them. Pages are read
// by Python's HTML parser, pictures by PIL, mails by Python's email, books by zipfile and
// epubcheck.
#include <gtest/gtest.h>

#include <string>

#include "host_cli_fixture.h"

namespace {

using host_cli::Outcome;
using PicturesCli = host_cli::HostCli;

// A page's img elements, each as a dictionary of its attributes (Python's HTML parser).
constexpr const char* kImgs = R"PY(
import html.parser

class Imgs(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.imgs = []
    def handle_starttag(self, tag, attrs):
        if tag == 'img':
            self.imgs.append(dict(attrs))

def srcs(text):
    p = Imgs()
    p.feed(text)
    return p.imgs
)PY";

// The pictures each road must show, by their size: the bitmap (8 x 6, blue), the attached GIF
// (4 x 4) and the PNG (5 x 3); and the readers of each road's output. Every reader prints the
// sorted sizes of the pictures the page's img elements show, after checking that each one is
// where the road keeps it and that its img declares the picture's own size.
const std::string kReaders = std::string(kImgs) + R"PY(
import base64, email, io, os, sys, zipfile
from email import policy
from PIL import Image

# The picture's size, checked against the size its img declares: each one shows at its own.
def size(data, img):
    im = Image.open(io.BytesIO(data))
    im.load()
    if im.size == (8, 6):  # the bitmap keeps its colour (a GIF's palette may round it)
        r, g, b = im.convert('RGB').getpixel((3, 3))
        assert r < 16 and g < 16 and b > 239, (r, g, b)
    assert (img.get('width'), img.get('height')) == tuple(str(n) for n in im.size), (img, im.size)
    return '%dx%d' % im.size

road, path = sys.argv[1], sys.argv[2]
sizes = []
if road == 'files':
    folder = os.path.dirname(path)
    for img in srcs(open(path, encoding='utf-8').read()):
        s = img['src']
        assert ':' not in s and not s.startswith('/'), s
        sizes.append(size(open(os.path.join(folder, s), 'rb').read(), img))
elif road == 'inline':
    for img in srcs(open(path, encoding='utf-8').read()):
        s = img['src']
        assert s.startswith('data:image/'), s[:40]
        sizes.append(size(base64.b64decode(s.split(',', 1)[1]), img))
elif road == 'mail':
    m = email.message_from_binary_file(open(path, 'rb'), policy=policy.default)
    page = [p for p in m.walk() if p.get_content_type() == 'text/html'][0]
    parts = {}
    for p in m.walk():
        if p.get('Content-ID'):
            parts.setdefault(p['Content-ID'].strip('<>'), []).append(p)
    related = [p for p in m.walk() if p.get_content_type() == 'multipart/related'][0]
    inside = [id(p) for p in related.walk()]
    for img in srcs(page.get_content()):
        s = img['src']
        assert s.startswith('cid:'), s
        found = parts[s[4:]]
        assert len(found) == 1, s  # one part for each picture, no second copy as a file
        assert found[0].get_content_maintype() == 'image' and id(found[0]) in inside, s
        sizes.append(size(found[0].get_payload(decode=True), img))
elif road == 'book':
    z = zipfile.ZipFile(path)
    opf = z.read('content.opf').decode()
    doc = [n for n in z.namelist() if n.endswith('.html')][0]
    for img in srcs(z.read(doc).decode()):
        s = img['src']
        assert 'href="%s"' % s in opf, s
        sizes.append(size(z.read(s), img))
print(' '.join(sorted(sizes)))
)PY";

// One note with three pictures, each added the way a user adds it; every road shows all three,
// each from where that road keeps its pictures.
TEST_F(PicturesCli, EveryPictureOfANoteOnEveryRoad) {
  ASSERT_EQ(Python("from PIL import Image\n"
                   "Image.new('RGB', (8, 6), (0, 0, 255)).save('blue.bmp')\n"
                   "Image.new('P', (4, 4), 0).save('dot.gif')\n"
                   "Image.new('RGB', (5, 3), (255, 0, 0)).save('red.png')\n",
                   ""),
            "");
  const Outcome made = Tolva("new g.nsf Pictures");
  ASSERT_EQ(made.code, 0) << made.err;
  const std::string note = made.out.substr(0, made.out.find('\n'));
  for (const char* add : {"FILE blue.bmp", "FILE dot.gif Attach=yes", "FILE red.png"}) {
    const Outcome r = Tolva("chunk g.nsf " + note + " Body Everything append-graphic " + add);
    ASSERT_EQ(r.code, 0) << add << "\n" << r.err;
  }
  const std::string all = "4x4 5x3 8x6\n";
  struct Road {
    const char* name;
    std::string command, file;
  } roads[] = {
      {"files", "render g.nsf " + note + " --format XHTML --out pg/g.xhtml", "pg/g.xhtml"},
      {"inline", "render g.nsf " + note + " --format XHTML --options DataImages=Max --out pm/g.xhtml", "pm/g.xhtml"},
      {"mail", "item export-mime g.nsf " + note + " Body g.eml", "g.eml"},
      {"book", "item export-epub g.nsf " + note + " Body g.epub", "g.epub"},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    const Outcome r = Tolva(road.command);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Python(kReaders, std::string(road.name) + " " + road.file), all);
  }
  EXPECT_EQ(CheckBooks({"g.epub"}), "");
}

// The demo database's books, the one of its elements document and the README's collection
// book: the checker finds nothing in either. The attachment's icon travels in the item's book;
// the picture the document keeps in an attachment (the demo attaches it) travels in both books,
// its img naming its map as each book's pages name one. A copy of the item into a document of
// another database carries that attachment along, and its book shows the picture too.
TEST_F(PicturesCli, TheDemoBooksPassTheChecker) {
  ASSERT_EQ(Tolva("demo").code, 0);
  Outcome r = Tolva("item export-epub demo.nsf 8 Body b8.epub");
  ASSERT_EQ(r.code, 0) << r.err;
  r = Tolva("export demo.nsf --view 'By Category' --format epub --out book.epub");
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_EQ(Tolva("new other.nsf x").code, 0);
  r = Tolva("item copy demo.nsf 8 Body other.nsf");
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string copy = r.out.substr(0, r.out.find('\n'));
  r = Tolva("item export-epub other.nsf " + copy + " Body o.epub");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(CheckBooks({"b8.epub", "book.epub", "o.epub"}), "");
  EXPECT_EQ(Python(R"PY(
import posixpath, re, sys, zipfile
logo = open('data/demo-logo.gif', 'rb').read()
z = zipfile.ZipFile(sys.argv[1])
opf = z.read('content.opf').decode()
page = z.read([n for n in z.namelist() if n.endswith('.html')][0]).decode()
icons = [n for n in z.namelist() if n.endswith('/notes.gif')]
assert len(icons) == 1 and z.read(icons[0])[:4] == b'GIF8' and 'href="%s"' % icons[0] in opf, z.namelist()
assert 'src="%s"' % icons[0] in page
assert re.search(r'<map\s+id="[^"]+">', page), page
book = zipfile.ZipFile(sys.argv[2])
chapter = [book.read(n).decode() for n in book.namelist() if n.endswith('.xhtml') and b'<map' in book.read(n)][0]
m = re.search(r'<map\s+name="([^"]+)"\s+id="([^"]+)">', chapter)
assert m and m.group(1) == m.group(2), m
for book in sys.argv[1:4]:
    z = zipfile.ZipFile(book)
    for n in z.namelist():
        if not n.endswith('html') or b'<map' not in z.read(n):
            continue
        page = z.read(n).decode()
        img = re.search(r'<img\s+src="([^"]+)"\s+alt="Logo"[^>]*usemap="#([^"]+)"', page)
        assert img and re.search(r'<map [^>]*id="%s"' % img.group(2), page), page
        assert z.read(posixpath.normpath(posixpath.join(posixpath.dirname(n), img.group(1)))) == logo
print('ok')
)PY",
                   "b8.epub book.epub o.epub"),
            "ok\n");
}

// Every road that copies rich text into another note carries the attachments it shows, the
// picture the demo keeps in one included: the original's page and each copy's page, rendered
// with their files beside them, show the same pictures (every img loads, with the same bytes
// and alt text).
TEST_F(PicturesCli, CopiesShowEveryPictureOfTheOriginal) {
  ASSERT_EQ(Tolva("demo").code, 0);
  Outcome r = Tolva("item copy demo.nsf 8 Body other.nsf");
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string fresh = r.out.substr(0, r.out.find('\n'));
  r = Tolva("new other.nsf old");
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string replaced = r.out.substr(0, r.out.find('\n'));
  r = Tolva("item copy demo.nsf 8 Body other.nsf " + replaced);
  ASSERT_EQ(r.code, 0) << r.err;
  r = Tolva("new other.nsf start");
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string inserted = r.out.substr(0, r.out.find('\n'));
  r = Tolva("chunk other.nsf " + inserted + " Body Everything append-rt-item demo.nsf 8 Body");
  ASSERT_EQ(r.code, 0) << r.err;
  std::string pages;
  for (const auto& [db, note] : std::vector<std::pair<std::string, std::string>>{
           {"demo.nsf", "8"}, {"other.nsf", fresh}, {"other.nsf", replaced}, {"other.nsf", inserted}}) {
    const std::string page = "p" + note + db.substr(0, 1) + "/page.html";
    r = Tolva("render " + db + " " + note + " --out " + page);
    ASSERT_EQ(r.code, 0) << db << " " << note << "\n" << r.err;
    pages += " " + page;
  }
  EXPECT_EQ(Python(std::string(kImgs) + R"PY(
import hashlib, io, os, sys
from PIL import Image

def pictures(path):
    shown = []
    for img in srcs(open(path, encoding='utf-8').read()):
        data = open(os.path.join(os.path.dirname(path), img['src']), 'rb').read()
        Image.open(io.BytesIO(data)).load()
        shown.append((img.get('alt'), hashlib.sha1(data).hexdigest()))
    return sorted(shown)

original = pictures(sys.argv[1])
assert 'Logo' in [alt for alt, _ in original], original
for copy in sys.argv[2:]:
    assert pictures(copy) == original, (copy, pictures(copy), original)
print('ok')
)PY",
                   pages),
            "ok\n");
}

}  // namespace

namespace {

// Pictures a page holds that rich text cannot: an SVG drawing is kept as a file of the document
// (attached once, however often the page shows it) and its alt text links it, which a warning
// says; inside a link (which holds no link) it is left out with a warning and its alt text in
// its place; a picture by URL keeps its alt text, which every road shows when the picture is not
// there. The roads: the page links the file written beside it, the mail carries it as a part,
// the book (which holds no attached file) keeps the alt text, and epubcheck accepts it.
TEST_F(PicturesCli, PicturesRichTextCannotHoldAreNamed) {
  ASSERT_EQ(Tolva("new s.nsf start").code, 0);
  const std::string svg = "PHN2ZyB4bWxucz0iaHR0cDovL3d3dy53My5vcmcvMjAwMC9zdmciIHdpZHRoPSIxMCIgaGVpZ2h0PSIxMCI+"
                          "PHJlY3Qgd2lkdGg9IjEwIiBoZWlnaHQ9IjEwIiBmaWxsPSJyZWQiLz48L3N2Zz4=";
  tolva_test::WriteFile(folder.Path("logo.svg"), "<?xml version=\"1.0\"?>\n<!-- a logo -->\n"
                                                 "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\"/>\n");
  tolva_test::WriteFile(folder.Path("s.html"),
                        "<html><body><p>A <img src=\"data:image/svg+xml;base64," + svg +
                            "\" alt=\"Red square\"> B <img src=\"https://example.com/x.png\" alt=\"Remote\"> "
                            "C <img src=\"logo.svg\" alt=\"Logo\"> D <img src=\"logo.svg\" alt=\"Again\"> "
                            "<a href=\"https://example.com/\">E <img src=\"logo.svg\" alt=\"Linked\"></a></p>"
                            "</body></html>");
  Outcome r = Tolva("import-html s.nsf s.html");
  ASSERT_EQ(r.code, 0) << r.err;
  for (const char* said : {"the picture 'data:image/svg+xml' (\"Red square\") is an SVG drawing, which rich text "
                           "does not show: kept as a file of the document, which its alt text links",
                           "the picture 'logo.svg' (\"Again\") is an SVG drawing",
                           "the picture 'logo.svg' (\"Linked\") is not a GIF, JPEG or PNG picture: left out, its "
                           "alt text stands in its place"})
    EXPECT_NE(r.err.find(said), std::string::npos) << said << "\n" << r.err;
  const std::string note = r.out.substr(0, r.out.find('\t'));
  ASSERT_EQ(Tolva("attachments s.nsf " + note).out, "drawing.svg\t110\nlogo.svg\t101\n");
  ASSERT_EQ(Tolva("render s.nsf " + note + " --format XHTML --out page/s.xhtml").code, 0);
  ASSERT_EQ(Tolva("item export-mime s.nsf " + note + " Body s.eml").code, 0);
  ASSERT_EQ(Tolva("item export-epub s.nsf " + note + " Body s.epub").code, 0);
  // A collection's mail names each file in words where the link was; the link's own words
  // follow as words of their own.
  ASSERT_EQ(Tolva("export s.nsf --ids " + note + " --format eml --out mails/s.eml").code, 0);
  EXPECT_EQ(Python(R"PY(
import email, glob, re
from email import policy
m = email.message_from_binary_file(open(glob.glob('mails/*.eml')[0], 'rb'), policy=policy.default)
page = [p for p in m.walk() if p.get_content_type() == 'text/html'][0].get_content()
print(' '.join(re.sub('<[^>]*>', '', page).replace('&nbsp;', ' ').split()))
)PY",
                   ""),
            "A (See attached file: 'drawing.svg') Red square B C (See attached file: 'logo.svg') Logo D "
            "(See attached file: 'logo.svg') Again E Linked\n");
  EXPECT_EQ(Python(R"PY(
import base64, email, html.parser, zipfile
from email import policy
class P(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.imgs, self.links, self.text, self.link = [], [], '', None
    def handle_starttag(self, tag, attrs):
        if tag == 'img': self.imgs.append(dict(attrs))
        if tag == 'a' and dict(attrs).get('href'): self.link = [dict(attrs)['href'], '']
    def handle_endtag(self, tag):
        if tag == 'a' and self.link: self.links.append(tuple(self.link)); self.link = None
    def handle_data(self, data):
        self.text += data
        if self.link: self.link[1] += data
def read(text):
    p = P()
    p.feed(text)
    return p
drawing = base64.b64decode(open('s.html').read().split('base64,')[1].split('"')[0])
page = read(open('page/s.xhtml', encoding='utf-8').read())
print([(i['src'], i['alt']) for i in page.imgs], ' '.join(page.text.split()))
print([(h, ' '.join(t.split())) for h, t in page.links])
assert open('page/drawing.svg', 'rb').read() == drawing
assert open('page/logo.svg', 'rb').read() == open('logo.svg', 'rb').read()
m = email.message_from_binary_file(open('s.eml', 'rb'), policy=policy.default)
print(sorted(p.get_filename() for p in m.walk() if p.get_content_type() == 'image/svg+xml'))
z = zipfile.ZipFile('s.epub')
book = read(z.read([n for n in z.namelist() if n.endswith('.html') and 'title' not in n][0]).decode())
print(' '.join(book.text.split()))
)PY",
                   ""),
            "[('https://example.com/x.png', 'Remote')] A Red square B C Logo D Again E Linked\n"
            "[('./drawing.svg', 'Red square'), ('./logo.svg', 'Logo'), ('./logo.svg', 'Again'), "
            "('https://example.com/', 'E Linked')]\n"
            "['drawing.svg', 'logo.svg']\n"
            "Document 1 A Red square B Remote C Logo D Again E Linked\n");
  EXPECT_EQ(CheckBooks({"s.epub"}), "");
}

}  // namespace
