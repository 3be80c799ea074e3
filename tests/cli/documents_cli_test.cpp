// `tolva export` of the demo's documents as pages, mails, web archives and books: document
// names beside the contents pages, the folder UseSubdirectory= makes, and the options the help
// lists for each format read by that format.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "host_cli_fixture.h"

namespace {

using host_cli::Outcome;

class DocumentsCli : public host_cli::HostCli {
 protected:
  void SetUp() override {
    HostCli::SetUp();
    ASSERT_EQ(Tolva("demo").code, 0);
  }
  std::vector<std::string> Names(const std::string& folderName) {
    return tolva_test::TreeNames(folder.Path(folderName));
  }
};

// Every document named "toc1" by UniqueIDFormula=: the contents page of the first category
// stays the contents page, the documents take the next free names.
TEST_F(DocumentsCli, DocumentsNeverTakeAContentsPagesName) {
  const std::string options = " --options \"Capsule=2 IncludeTOC=Yes Category1=Category UniqueIDFormula='\\\"toc1\\\"'\"";
  for (const char* format : {"html-files", "eml"}) {
    const std::string ext = std::string(format) == "eml" ? ".eml" : ".html";
    const Outcome r = Tolva(std::string("export demo.nsf --view 'By Category' --format ") + format + " --out " + format +
                            "/x" + ext + options);
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string contents = tolva_test::ReadFile(folder.Path(std::string(format) + "/x_toc1" + ext));
    EXPECT_NE(contents.find("Contents - "), std::string::npos) << format << "\n" << contents.substr(0, 2000);
    size_t documents = 0;
    for (const std::string& name : Names(format)) documents += name.rfind("x_toc1_", 0) == 0 && name.find('/') == std::string::npos;
    EXPECT_EQ(documents, 4u) << format;
  }
}

// A page taken in from a file keeps its relative links as it wrote them: to the pages beside
// it, which no export writes. The collection's pages lead nowhere by them: every relative href
// and src of every page written names a file there (or a page the run writes); the links that
// name nothing keep their words, a path from a server's root and a URL stay as they were, and
// the contents pages still lead to every document.
TEST_F(DocumentsCli, PagesLinkOnlyWhatTheExportHolds) {
  std::filesystem::create_directories(folder.Path("site"));
  tolva_test::WriteFile(folder.Path("site/pic.gif"), std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff"
                                                               "!\xf9\x04\x01\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00"
                                                               "\x01\x00\x00\x02\x02D\x01\x00;", 43));
  tolva_test::WriteFile(folder.Path("site/page.html"),
                        "<html><head><title>Site page</title></head><body><p><a href=\"index.html\">Home</a> "
                        "<a href=\"sub/other.html#part\">Other%20part</a> <a href=\"/docs/rooted.html\">Rooted</a> "
                        "<a href=\"https://example.com/\">Web</a> <img src=\"pic.gif\" alt=\"Pic\"> "
                        "<img src=\"gone.png\" alt=\"Gone\"></p></body></html>");
  Outcome r = Tolva("import-html demo.nsf '" + folder.Path("site/page.html") + "'");
  ASSERT_EQ(r.code, 0) << r.err;
  // A run written to "index.html" writes a page there only with its contents: the page's own
  // link to "index.html" (its site's home) leads there only then.
  const std::vector<std::tuple<std::string, std::string, std::string>> runs = {
      {"plain", "x", ""}, {"sub", "x", "UseSubdirectory=Yes"}, {"toc", "x", "IncludeTOC=1 UniqueIDFormula=Subject"},
      {"capsule", "x", "Capsule=Yes"}, {"home", "index", ""}, {"hometoc", "index", "IncludeTOC=1"}};
  std::string folders;
  for (const auto& [name, file, options] : runs) {
    r = Tolva("export demo.nsf --formula 'SELECT @All' --format html-files --out " + name + "/" + file + ".html" +
              (options.empty() ? "" : " --options '" + options + "'"));
    ASSERT_EQ(r.code, 0) << name << r.err;
    folders += " " + name;
  }
  EXPECT_EQ(Python(R"PY(
import os, sys, re, urllib.parse
from html.parser import HTMLParser
class Refs(HTMLParser):
    def __init__(self):
        super().__init__(); self.refs = []; self.text = []
    def handle_starttag(self, tag, attrs):
        for k, v in attrs:
            if k in ('href', 'src') and v is not None: self.refs.append((tag, v))
            if tag == 'img' and k == 'alt' and v: self.text.append(v)
    def handle_data(self, d): self.text.append(d)
for top in sys.argv[1:]:
    seen = {}
    for folder, _, names in os.walk(top):
        for n in names:
            if not n.endswith('.html'): continue
            path = os.path.join(folder, n)
            p = Refs(); p.feed(open(path, encoding='utf-8', errors='replace').read())
            seen[path] = p
            for tag, ref in p.refs:
                u = urllib.parse.urlsplit(ref)
                if u.scheme or ref.startswith('#') or ref.startswith('/') or not u.path: continue
                target = os.path.join(folder, urllib.parse.unquote(u.path))
                if not os.path.exists(target): print(top, n, 'names nothing:', ref)
    page = [p for p in seen.values() if 'Home' in ' '.join(p.text)]
    if len(page) != 1: print(top, 'the page is not there once'); continue
    words, refs = ' '.join(' '.join(page[0].text).split()), [r for _, r in page[0].refs]
    if 'Home Other%20part Rooted Web' not in words or 'Gone' not in words: print(top, 'words:', words)
    for kept in ('/docs/rooted.html', 'https://example.com/') + (('index.html',) if top == 'hometoc' else ()):
        if kept not in refs: print(top, 'lost', kept, refs)
    if not [r for t, r in page[0].refs if t == 'img' and 'gif' in r]: print(top, 'no picture', refs)
    if top == 'toc':
        contents = seen[os.path.join(top, 'x.html')]
        docs = [r for _, r in contents.refs if r.startswith('x_')]
        if len(docs) < 5: print('the contents lead to', docs)
)PY",
                   folders),
            "");
}

// A page's in-page targets inside running text (an id on a span after a link, one inside a
// word): every road that writes the page keeps each word whole where a browser reads it
// (headless Chromium's text of each page, the book's page too), each target still there, and
// the XHTML page and the book valid.
TEST_F(DocumentsCli, AnchorsInsideRunningTextKeepWordsWhole) {
  if (!tolva_test::HaveTool("/usr/bin/chromium")) GTEST_SKIP() << "no chromium";
  tolva_test::WriteFile(folder.Path("anchors.html"),
                        "<html><head><title>Anchors</title></head><body><p><a href=\"#s1\">to</a> "
                        "<a href=\"#s2\">and</a></p><p><code>type: <a href=\"x.html\">Type</a></code><span id=\"s1\">"
                        "<code>ident: <a href=\"y.html\">Ident</a></code></span></p><p>Half<span id=\"s2\">word</span> "
                        "and more</p></body></html>");
  Outcome r = Tolva("import-html demo.nsf anchors.html");
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string note = r.out.substr(0, r.out.find_first_of("\t\n"));
  for (const std::string& road :
       {"render demo.nsf " + note + " --format HTML --out r/doc.html",
        "render demo.nsf " + note + " --format XHTML --out r/doc.xhtml",
        "item export-html demo.nsf " + note + " Body e/doc.html --format HTML",
        "export demo.nsf --ids " + note + " --format html-files --out h/doc.html",
        "export demo.nsf --ids " + note + " --format mht --out m/doc.mht",
        "export demo.nsf --ids " + note + " --format epub --out b/doc.epub"}) {
    r = Tolva(road);
    ASSERT_EQ(r.code, 0) << road << "\n" << r.err;
  }
  EXPECT_EQ(CheckBooks({"b/doc.epub"}), "");
  std::string out;
  EXPECT_EQ(tolva_test::RunCommand("xmllint --valid --nonet --noout '" + folder.Path("r/doc.xhtml") + "' 2>&1", &out), 0)
      << out;
  const std::string tools = std::string(TOLVA_FIXTURES) + "/../cli";
  EXPECT_EQ(Python("import glob, re, sys, zipfile\n"
                   "sys.path.insert(0, '" + tools + "')\n"
                   "from archive_view import views\n"
                   "book = zipfile.ZipFile('b/doc.epub')\n"
                   "for name in book.namelist():\n"
                   "    if name.endswith('.xhtml') and b'Half' in book.read(name):\n"
                   "        open('b/page.xhtml', 'wb').write(book.read(name))\n"
                   "pages = ['r/doc.html', 'r/doc.xhtml', 'e/doc.html', 'm/doc.mht', 'b/page.xhtml'] + glob.glob('h/*.html')\n"
                   "for page, view in views('/usr/bin/chromium', pages).items():\n"
                   "    words = (view['text'] or '').split()\n"
                   "    for word in ('Typeident:', 'Halfword'):\n"
                   "        if word not in words: print(page, 'lacks', word, words)\n"
                   "    if not page.endswith('.mht'):\n"
                   "        source = open(page, encoding='utf-8').read()\n"
                   "        for target in ('s1', 's2'):\n"
                   "            if not re.search('id=.' + target + '.', source): print(page, 'lacks the id', target)\n",
                   ""),
            "");
}

// A link to an anchor of another document leads to that anchor in the exports that write the
// documents apart (pages, a book), as a browser follows it: it names the id the other page
// gives the anchor, also where that page had to give the anchor another id than its name makes
// (an anchor "a b" before it took "aa_20b", so the anchor named "aa_20b" is "aa_20b-2"; on an
// HTML 4.01 page "Top" after "top" is "Top-2").
TEST_F(DocumentsCli, LinksToAnotherDocumentsAnchorLeadToIt) {
  if (!tolva_test::HaveTool("/usr/bin/chromium")) GTEST_SKIP() << "no chromium";
  ASSERT_EQ(Tolva("new l.nsf start").code, 0);
  tolva_test::WriteFile(folder.Path("b.html"), "<p>Start of b.</p><p><a name=\"a b\">First</a> anchor</p>"
                                               "<p><a name=\"aa_20b\">Second</a> anchor</p><p><a name=\"top\">Third</a> "
                                               "anchor</p><p><a name=\"Top\">Fourth</a> anchor</p>");
  Outcome r = Tolva("import-html l.nsf b.html");
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string unid = r.out.substr(r.out.find('\t') + 1, 32);
  const std::string replica = Python("import sqlite3, struct\n"
                                     "b = sqlite3.connect('data/l.nsf').execute('SELECT replica_id FROM dbinfo').fetchone()[0]\n"
                                     "low, high = struct.unpack('<II', b)\nprint('%08X%08X' % (high, low), end='')\n",
                                     "");
  ASSERT_EQ(replica.size(), 16u) << replica;
  const std::string to = "/__" + replica + ".nsf/" + std::string(32, '1') + "/" + unid + "?OpenDocument#";
  tolva_test::WriteFile(folder.Path("a.html"), "<p><a href=\"" + to + "aa_20b\">Jump to second</a></p><p><a href=\"" + to +
                                                   "Top\">Jump to fourth</a></p>");
  r = Tolva("import-html l.nsf a.html --options ResolveDoclinks=Yes");
  ASSERT_EQ(r.code, 0) << r.err;
  for (const char* out : {"HTML/x.html", "XHTML/x.xhtml"}) {
    r = Tolva(std::string("export l.nsf --formula 'SELECT @All' --format html-files --out ") + out);
    ASSERT_EQ(r.code, 0) << r.err;
  }
  r = Tolva("export l.nsf --formula 'SELECT @All' --format epub --out b.epub");
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string tools = std::string(TOLVA_FIXTURES) + "/../cli";
  EXPECT_EQ(Python("import glob, os, sys, urllib.parse, zipfile\nsys.path.insert(0, '" + tools + "')\n" + R"PY(
from archive_view import evaluated
zipfile.ZipFile('b.epub').extractall('book')
pages = sorted(glob.glob('HTML/*.html')) + sorted(glob.glob('XHTML/*.xhtml')) + sorted(glob.glob('book/EPUB/xhtml/*.xhtml'))
links = evaluated('/usr/bin/chromium', pages, "JSON.stringify(Array.from(document.links).map(a =>"
                  " [a.innerText.trim(), a.getAttribute('href')]))")
wanted = {}
for page, found in links.items():
    for text, href in found:
        if text.startswith('Jump to'):
            path, _, fragment = href.partition('#')
            wanted[(page.split('/')[0], text)] = os.path.join(os.path.dirname(page), urllib.parse.unquote(path)) + '#' + fragment
landed = evaluated('/usr/bin/chromium', sorted(set(wanted.values())),
    "(() => { const id = decodeURIComponent(location.hash.slice(1));"
    " const t = document.getElementById(id) || document.getElementsByName(id)[0];"
    " if (!t) return JSON.stringify('nothing');"
    " const w = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT); w.currentNode = t;"
    " const found = []; for (let n; found.length < 2 && (n = w.nextNode()); )"
    "  found.push(...n.nodeValue.split(/\\s+/).filter(x => x));"
    " return JSON.stringify(found.slice(0, 2).join(' ')); })()")
for (where, text), target in sorted(wanted.items()):
    print(where, text, '->', landed[target])
)PY",
                   ""),
            "HTML Jump to fourth -> Fourth anchor\nHTML Jump to second -> Second anchor\n"
            "XHTML Jump to fourth -> Fourth anchor\nXHTML Jump to second -> Second anchor\n"
            "book Jump to fourth -> Fourth anchor\nbook Jump to second -> Second anchor\n");
}

// A web archive is one capsule unless Capsule=No: UseSubdirectory= makes no folder beside it.
// Each document format reads the options the help lists for it; a book, one file, takes those
// that name the files of documents and says it names none.
TEST_F(DocumentsCli, SubdirectoryAndTheOptionsEachFormatReads) {
  Outcome r = Tolva("export demo.nsf --view 'By Category' --format mht --out m/x.mht --options UseSubdirectory=Yes");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Names("m"), (std::vector<std::string>{"x.mht"}));

  const std::string help = Tolva("export --help").out;
  // Options that leave one another unread (pictures as data need no folder) go in runs apart.
  const std::string shared = "IncludeTOC=Yes RenderWithForm=No Threadmap=Full TOCTitle=T";
  const std::string files = "Capsule=2 CollectionPrefix=p ExcludeUNIDs=0 Logging=1 OutputAllToEvent=Yes "
                            "ResumeAfterUNID=0 UniqueIDFormula=Subject UseSubdirectory=Yes";
  const std::vector<std::pair<std::string, std::string>> reads = {
      {"epub", shared + " BookProducedBy=B EPubImageFolder=i/ TitlePage=T TOCPositionAfter=1 UseTheme=Yes"},
      {"mht", shared + " " + files}, {"html-files", shared + " " + files}, {"eml", shared + " " + files},
      {"epub", "DataImages=Yes"}, {"mht", "DataImages=Yes"}, {"html-files", "DataImages=Yes"}, {"eml", "DataImages=Yes"}};
  for (const auto& [format, options] : reads) {
    for (size_t at = 0, end; at < options.size(); at = end + 1) {
      end = options.find(' ', at);
      if (end == std::string::npos) end = options.size();
      const std::string name = options.substr(at, options.find('=', at) - at + 1);
      EXPECT_NE(help.find(name), std::string::npos) << name;
    }
    r = Tolva("export demo.nsf --view 'By Category' --format " + format + " --out o/" + format + "/x." + format +
              " --options '" + options + "'");
    EXPECT_EQ(r.code, 0) << format << r.err;
    EXPECT_EQ(r.err.find("not an option"), std::string::npos) << format << "\n" << r.err;
  }
  // A book takes UseSubdirectory= and says it places nothing; UniqueIDFormula= names its
  // chapters' pages, so nothing is said of it.
  r = Tolva("export demo.nsf --view 'By Category' --format epub --out b.epub --options "
            "'UseSubdirectory=Yes UniqueIDFormula=Subject'");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err.find("not an option"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("'UseSubdirectory' names a folder per document, and a book is one file; ignored"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("UniqueIDFormula"), std::string::npos) << r.err;
  EXPECT_EQ(Names("o/epub"), (std::vector<std::string>{"x.epub"}));
}

}  // namespace
