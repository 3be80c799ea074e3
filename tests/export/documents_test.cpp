// The document exporters: a collection as HTML pages (with contents pages by list or category
// group), one capsule file, a web archive, mail files and an EPUB 3 book, run through
// `tolva export` and the collection's methods, and read back by Python's html.parser, email
// (policy.default) and zipfile, by xmllint and by epubcheck.
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "attachments/scanner.h"
#include "engine/corpus_items.h"
#include "fixture.h"
#include "makedocs_lib.h"
#include "platform/log.h"
#include "platform/nls.h"
#include "render/pictures.h"
#include "session/messages.h"
#include "support/process.h"
#include "support/test_env.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"

namespace export_test {
namespace {

namespace fs = std::filesystem;

// Resolves every local href and src of every .html/.xhtml page below the folder (fragments
// against the ids and names of their page); prints what does not resolve and fails.
constexpr const char* kLinkCheck = R"PY(
import sys, os, re
from html.parser import HTMLParser
from urllib.parse import unquote, urlsplit
root = os.path.dirname(sys.argv[1])
class P(HTMLParser):
    def __init__(s):
        super().__init__(); s.refs = []; s.anchors = set()
    def handle_starttag(s, tag, attrs):
        a = dict(attrs)
        for k in ('id', 'name'):
            if a.get(k): s.anchors.add(a[k])
        for k in ('href', 'src'):
            if a.get(k): s.refs.append(a[k])
pages, bad = {}, []
for d, _, files in os.walk(root):
    for f in files:
        if f.endswith(('.html', '.xhtml')):
            p = P(); p.feed(open(os.path.join(d, f), encoding='utf-8', errors='replace').read())
            pages[os.path.normpath(os.path.join(d, f))] = p
for path, p in pages.items():
    for ref in p.refs:
        u = urlsplit(ref)
        if u.scheme or ref.startswith('/'): continue
        target = os.path.normpath(os.path.join(os.path.dirname(path), unquote(u.path))) if u.path else path
        if not os.path.exists(target): bad.append((path, ref)); continue
        if u.fragment and target in pages and u.fragment not in pages[target].anchors: bad.append((path, ref))
assert not bad, bad[:10]
print(len(pages))
)PY";

class Documents : public ExportTest {
 protected:
  int Tolva(const std::string& args, std::string* output = nullptr) {
    const char* bin = std::getenv("TOLVA_BIN");
    if (!bin) return -1;
    return tolva_test::RunCommand("cd '" + folder_.root() + "' && (NOTES_INI='" + folder_.ini() + "' '" + bin +
                                      "' export " + args + ") 2>&1",
                                  output);
  }
  // epubcheck over the books in one run: "" when every one is clean.
  std::string EpubProblems(const std::vector<std::string>& books) {
    std::string args, out;
    for (const std::string& b : books) args += " '" + b + "'";
    const int rc = tolva_test::RunCommand(
        "java -XX:TieredStopAtLevel=1 -XX:+UseSerialGC -cp /usr/share/java/epubcheck.jar '" TOLVA_FIXTURES
        "/EpubCheckMany.java'" + args + " 2>&1", &out);
    return rc == 0 && out.find("ALL OK") != std::string::npos ? "" : out.empty() ? "epubcheck failed" : out;
  }
  bool Exists(const std::string& name) { return fs::exists(Path(name)); }
};

TEST_F(Documents, PagesContentsArchivesMailsAndBooksOfFiftyDocuments) {
  ASSERT_EQ(makedocs::Make("docs.nsf", 50), NOERROR);
  std::string out;
  // One page per document and a contents page per category group, linked by one naming rule.
  ASSERT_EQ(Tolva("docs.nsf --formula 'SELECT @All' --format html-files --out site/x.html "
                  "--options \"Capsule=2 IncludeTOC=Yes Category1=Category\"",
                  &out),
            0)
      << out;
  EXPECT_TRUE(Exists("site/x.html") && Exists("site/x_toc13.html") && !Exists("site/x_toc14.html"));
  ASSERT_TRUE(Python(kLinkCheck, Path("site/x.html"), &out)) << out;
  EXPECT_EQ(out, "64\n");
  // Stems from a formula: paths, nothing, a control character and a repeat stay inside the
  // folder, each document a file of its own; the contents link the same files.
  ASSERT_EQ(Tolva("docs.nsf --formula 'SELECT @All' --format html-files --out sub/y.html --options "
                  "\"Capsule=2 IncludeTOC=Yes Category1=Category UseSubdirectory=Yes "
                  "UniqueIDFormula=~@If(Number=1;\\\"../../x\\\";Number=2;\\\"a/b/report\\\";Number=3;\\\"\\\";"
                  "Number=4;@Char(7);Number=5:6;\\\"twice\\\";@Text(Number))~\"",
                  &out),
            0)
      << out;
  EXPECT_TRUE(Exists("sub/y/x.html") && Exists("sub/y/report.html") && Exists("sub/y/twice.html") &&
              Exists("sub/y/twice_2.html") && !Exists("x.html"));
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(Path("sub/y"))) files.push_back(e.path().filename().string());
  EXPECT_EQ(files.size(), 50u);
  ASSERT_TRUE(Python(kLinkCheck, Path("sub/y.html"), &out)) << out;

  // One web archive: the capsule with its navigation bar as a part.
  ASSERT_EQ(Tolva("docs.nsf --formula 'SELECT @All' --format mht --out site.mht", &out), 0) << out;
  ASSERT_TRUE(Python(R"PY(
import sys, re, email
from email import policy
m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=policy.default)
parts = list(m.walk())
assert not m.defects and not any(p.defects for p in parts), [p.defects for p in parts]
for p in parts:
    for k, v in p.items(): assert not getattr(v, 'defects', ()), (k, v.defects)
html = [p for p in parts if p.get_content_type() == 'text/html'][0].get_content()
bar = [p for p in parts if p.get('Content-ID') == '<_a_capsulenavbar>']
assert len(bar) == 1 and bar[0].get_content_type() == 'image/jpeg'
jpeg = bar[0].get_content()
assert jpeg[:2] == b'\xff\xd8'
assert sorted(set(int(n) for n in re.findall(r"name='capsuleDoc(\d+)'", html))) == list(range(1, 51))
assert html.count('cid:_a_capsulenavbar') == 50
# The documents in their order, each after its own opening marker and before its close.
marks = [(int(n), at.start()) for at in re.finditer(r"name='capsuleDoc(\d+)'", html) for n in [at.group(1)]]
assert [n for n, _ in marks] == list(range(1, 51)), marks
records = []
for n, at in marks:
    close = html.find('<!--capsuleDoc%d-->' % n)
    inside = re.findall(r'Generated\s+body\s+of\s+record\s+(\d+)', html[at:close]) if at < close else []
    assert len(inside) == 1, (n, inside)
    records += inside
assert [int(r) for r in records] == list(range(1, 51)), records
)PY",
                     Path("site.mht"), &out))
      << out;

  // A mail file per document beside the path.
  ASSERT_EQ(Tolva("docs.nsf --formula 'SELECT @All' --format eml --out mail/m.eml", &out), 0) << out;
  ASSERT_TRUE(Python(R"PY(
import sys, os, email
from email import policy
root = os.path.dirname(sys.argv[1])
names = [n for n in os.listdir(root) if n != 'check.py']
assert len(names) == 50 and all(n.startswith('m_') and n.endswith('.eml') for n in names), names
for n in names:
    m = email.message_from_binary_file(open(os.path.join(root, n), 'rb'), policy=policy.default)
    parts = list(m.walk())
    assert not any(p.defects for p in parts), n
    html = [p for p in parts if p.get_content_type() == 'text/html']
    assert html and html[0].get_content_charset() in ('utf-8', 'us-ascii', 'iso-8859-1'), n
    assert 'Generated body' in html[0].get_content(), n
)PY",
                     Path("mail/m.eml"), &out))
      << out;

  // The book: epubcheck-clean, mimetype first and stored, 50 chapters everywhere.
  ASSERT_EQ(Tolva("docs.nsf --view 'By Category' --format epub --out book.epub", &out), 0) << out;
  EXPECT_EQ(EpubProblems({Path("book.epub")}), "");
  ASSERT_TRUE(Python(R"PY(
import sys, re, zipfile
z = zipfile.ZipFile(sys.argv[1])
first = z.infolist()[0]
assert first.filename == 'mimetype' and first.compress_type == zipfile.ZIP_STORED and first.extra == b''
assert z.read('mimetype') == b'application/epub+zip'
opf = z.read('EPUB/content.opf').decode(); nav = z.read('EPUB/xhtml/nav.xhtml').decode(); ncx = z.read('EPUB/toc.ncx').decode()
chapters = set(re.findall(r'xhtml/([0-9A-F]{32})\.xhtml', opf))
assert len(chapters) == 50 and len(re.findall(r'<itemref idref="html\d+"/>', opf)) == 50
assert set(re.findall(r'href="([0-9A-F]{32})\.xhtml"', nav)) == chapters
assert set(re.findall(r'src="xhtml/([0-9A-F]{32})\.xhtml"', ncx)) == chapters
)PY",
                     Path("book.epub"), &out))
      << out;
}

// A contents list of 25 documents, on its own page and in the capsule: every entry once, in
// the documents' order, a line break after each and a new paragraph after every tenth (the
// list is gathered a paragraph at a time and must join up as if written entry by entry).
TEST_F(Documents, ContentsListsKeepTheirOrderAndParagraphs) {
  ASSERT_EQ(makedocs::Make("docs.nsf", 25), NOERROR);
  std::string out;
  ASSERT_EQ(Tolva("docs.nsf --formula 'SELECT @All' --format html-files --out p/x.html --options IncludeTOC=Yes", &out), 0)
      << out;
  ASSERT_EQ(Tolva("docs.nsf --formula 'SELECT @All' --format html-files --out c/x.html "
                  "--options \"Capsule=Yes IncludeTOC=Yes\"",
                  &out),
            0)
      << out;
  for (const char* page : {"p/x.html", "c/x.html"}) {
    ASSERT_TRUE(Python(R"PY(
import sys, re
h = open(sys.argv[1], encoding='utf-8').read()
entries = list(re.finditer(r'<a href="[^"]+">Doc (\d+) \w+</a>', h))
assert [int(e.group(1)) for e in entries] == list(range(1, 26)), [e.group(1) for e in entries]
for k in range(24):
    between = h[entries[k].end():entries[k + 1].start()]
    if (k + 1) % 10 == 0:
        assert '<br>' not in between and '</div>' in between, (k + 1, between)
    else:
        assert between.count('<br>') == 1 and '</div>' not in between, (k + 1, between)
assert h[entries[24].end():].find('<br>') != -1
)PY",
                       Path(page), &out))
        << page << "\n" << out;
  }
}

TEST_F(Documents, NothingWrittenExitsOne) {
  ASSERT_EQ(makedocs::Make("docs.nsf", 3), NOERROR);
  std::string out;
  struct Case {
    const char* args;
    const char* file;
  };
  for (const Case& k : {Case{"--formula 'SELECT Form = \"None\"' --format html-files --out e/x.html", "e/x.html"},
                        Case{"--formula 'SELECT Form = \"None\"' --format epub --out e.epub", "e.epub"},
                        Case{"--formula 'SELECT @All' --format html-files --out /proc/no/x.html", "/proc/no/x.html"},
                        Case{"--formula 'SELECT @All' --format epub --out /proc/no/x.epub", "/proc/no/x.epub"},
                        Case{"--formula 'SELECT @All' --format eml --out n/x.eml --options NativeRender=Yes", "n"},
                        Case{"--formula 'SELECT @All' --format epub --out n.epub --options NativeRender=Yes",
                             "n.epub"}}) {
    EXPECT_EQ(WEXITSTATUS(Tolva(std::string("docs.nsf ") + k.args, &out)), 1) << k.args << out;
    EXPECT_FALSE(fs::exists(k.file[0] == '/' ? k.file : Path(k.file))) << k.args;
  }
}

// Documents with rich text made through the chunk methods, exported through the methods.
class DocumentRuns : public Documents {
 protected:
  void SetUp() override {
    Documents::SetUp();
    std::vector<Doc> docs;
    for (int i = 1; i <= 4; ++i)
      docs.push_back({Text("Subject", "Doc " + std::to_string(i)), Text("Form", "Memo"),
                      Text("Category", i <= 2 ? "One" : "Two"),
                      RichText("Body", {tolva_test::CdParagraph(), tolva_test::CdText("Body of " + std::to_string(i))})});
    MakeDb("d.nsf", docs);
    Collect("d.nsf");
    db_ = tolva_test::OpenDb("d.nsf");
  }
  void TearDown() override {
    items_.clear();
    notes_.clear();
    db_ = tolva_test::Db();
    Documents::TearDown();
  }
  // A rich-text item of a new note (not saved), one paragraph of text.
  TolvaRTItem* Page(const std::string& text) {
    notes_.push_back(tolva_test::NewNote(db_));
    auto item = std::make_unique<TolvaRTItem>(s.get());
    EXPECT_EQ(item->CreateBackend(notes_.back(), "Body", 1), 0);
    std::unique_ptr<TolvaRTChunk> chunk(item->DefineChunk("Everything"));
    chunk->AppendText(text.c_str(), 0, "Plain 10pt");
    items_.push_back(std::move(item));
    return items_.back().get();
  }
  // A page whose rendering reads its own note: a text, then the note's item through a field.
  TolvaRTItem* FieldPage(const std::string& text, const char* name, const std::string& value) {
    TolvaRTItem* item = Page(text);
    std::unique_ptr<TolvaRTChunk> chunk(item->DefineChunk("Everything"));
    EXPECT_EQ(chunk->AppendField(name, "Text", "Editable", nullptr, 0, nullptr, 0, nullptr, 0, "Plain 10pt",
                                 nullptr, 0, nullptr, ""),
              0);
    EXPECT_EQ(NSFItemSetText(item->hNote, name, value.c_str(), MAXWORD), NOERROR);
    return item;
  }
  // Changes the Body of document `id` through a chunk of all of it, saved.
  void EditBody(NOTEID id, const std::function<void(TolvaRTChunk*)>& change) {
    tolva_test::Note note = tolva_test::OpenNote(db_, id);
    TolvaRTItem item(s.get());
    ASSERT_EQ(item.ConnectBackend(note, "Body", 0), 0);
    std::unique_ptr<TolvaRTChunk> chunk(item.DefineChunk("Everything"));
    change(chunk.get());
    item.Save();
  }
  std::string Read(const std::string& name) {
    std::ifstream in(Path(name), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  tolva_test::Db db_;
  std::vector<tolva_test::Note> notes_;
  std::vector<std::unique_ptr<TolvaRTItem>> items_;
};

TEST_F(DocumentRuns, CapsuleHoldsEveryDocumentBetweenFrontAndEndPages) {
  const std::string options = "Capsule=Yes";
  ASSERT_EQ(c->ExportToHTML(Path("cap/c.html").c_str(), "HTML", options.c_str(), 0, nullptr, Page("FRONT PAGE"),
                            Page("END PAGE")),
            1);
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(Path("cap"))) files.push_back(e.path().filename().string());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"c.html", "capsulenavbar.jpg"}));
  std::string out;
  ASSERT_TRUE(Python(R"PY(
import sys, re, os
from html.parser import HTMLParser
html = open(sys.argv[1], encoding='utf-8', errors='replace').read()
front, end = html.find('FRONT PAGE'), html.find('END PAGE')
bodies = [html.find('Body of %d' % i) for i in range(1, 5)]
assert 0 < front < min(bodies) and max(bodies) < end, (front, bodies, end)
assert html.rfind('<!--capsuleDoc4-->') < end
class P(HTMLParser):
    def __init__(s): super().__init__(); s.anchors = []; s.areas = []
    def handle_starttag(s, t, a):
        a = dict(a)
        if t == 'a' and a.get('name'): s.anchors.append(a['name'])
        if t == 'area': s.areas.append(a['href'])
p = P(); p.feed(html)
assert p.anchors == ['capsuleDoc%d' % i for i in range(1, 5)], p.anchors
assert len(p.areas) == 16 and all(h[1:] in p.anchors for h in p.areas), p.areas
assert p.areas[:4] == ['#capsuleDoc1', '#capsuleDoc1', '#capsuleDoc2', '#capsuleDoc4'], p.areas[:4]
assert p.areas[-4:] == ['#capsuleDoc1', '#capsuleDoc3', '#capsuleDoc4', '#capsuleDoc4'], p.areas[-4:]
jpeg = open(os.path.join(os.path.dirname(sys.argv[1]), 'capsulenavbar.jpg'), 'rb').read()
i = 2
while jpeg[i] == 0xFF and jpeg[i + 1] not in (0xC0, 0xC2):
    i += 2 + int.from_bytes(jpeg[i + 2:i + 4], 'big')
h, w = int.from_bytes(jpeg[i + 5:i + 7], 'big'), int.from_bytes(jpeg[i + 7:i + 9], 'big')
assert (w, h) == (95, 24), (w, h)
)PY",
                     Path("cap/c.html"), &out))
      << out;
  // DataImages=Yes: every bar carries the picture, no file beside the page.
  ASSERT_EQ(c->ExportToHTML(Path("data/d.html").c_str(), "HTML", "Capsule=Yes DataImages=Yes", 0), 1);
  const std::string page = Read("data/d.html");
  size_t bars = 0;
  for (size_t at = page.find("src=\"data:image/jpeg;base64,/9j/"); at != std::string::npos;
       at = page.find("src=\"data:image/jpeg;base64,/9j/", at + 1))
    ++bars;
  EXPECT_EQ(bars, 4u);
  EXPECT_FALSE(Exists("data/capsulenavbar.jpg"));
}

// A page's links to its own anchors, and to another document (at an anchor and as a whole),
// land where the run wrote what they name: in pages beside one another, in a subfolder under
// formula stems, in the capsule, and in the web archive. Every page is read by html.parser
// and every local link followed: its file exists and its fragment is an id or name there.
TEST_F(DocumentRuns, LinksLandOnThePagesTheRunWrites) {
  {
    DBREPLICAINFO replica{};
    NSFDbReplicaInfoGet(db_, &replica);
    char replicaText[20];
    std::snprintf(replicaText, sizeof replicaText, "%08X%08X", replica.ID.Innards[1], replica.ID.Innards[0]);
    tolva_test::Note first = tolva_test::OpenNote(db_, 4);
    TolvaRTItem item(s.get());
    ASSERT_EQ(item.ConnectBackend(first, "Body", 0), 0);
    std::unique_ptr<TolvaRTChunk> chunk(item.DefineChunk("Everything"));
    ASSERT_EQ(chunk->AppendHTML("INLINE", "<p><a href=\"#d\">jump</a></p><h2 id=\"d\">Target</h2>", ""), 0);
    // "x%20y" is an anchor named with an escape as written; "Part%20two" stands for "Part two".
    for (const auto& [note, anchor] :
         {std::pair<NOTEID, const char*>{8, "e"}, {12, nullptr}, {8, "x%20y"}, {8, "Part%20two"}})
      EXPECT_EQ(chunk->AppendLink("", 0, replicaText, "0123456789ABCDEF0123456789ABCDEF", UnidText(db_, note).c_str(),
                                  nullptr, 0, nullptr, 0, anchor, anchor ? 1 : 0),
                0);
    item.Save();
    tolva_test::Note second = tolva_test::OpenNote(db_, 8);
    TolvaRTItem target(s.get());
    ASSERT_EQ(target.ConnectBackend(second, "Body", 0), 0);
    std::unique_ptr<TolvaRTChunk> c2(target.DefineChunk("Everything"));
    for (const char* anchor : {"e", "x%20y", "Part two"}) {
      EXPECT_EQ(c2->AppendAnchor(anchor, 1), 0);
      c2->AppendText((std::string("At ") + anchor).c_str(), 0, "Plain 10pt");
    }
    target.Save();
  }
  // Every local link and picture of every page below the folder resolves (the link icons
  // included, which capsule pages used to name in an "icons" folder they were not written
  // to); the first document's page (the one holding "jump") links its own "#d" bare, and one
  // link of it lands on "e" elsewhere.
  const std::string links = kLinkCheck;
  const std::string check = links + R"PY(
first = [p for path, p in pages.items() if 'jump' in open(path, encoding='utf-8', errors='replace').read()]
assert len(first) == 1, len(first)
refs = first[0].refs
assert '#d' in refs, refs
assert [r for r in refs if r.endswith('#e') and not r.startswith('#')], refs
)PY";
  std::string out;
  const std::vector<std::pair<std::string, std::string>> runs = {
      {"h/x.html", "HTML"}, {"x/x.xhtml", "XHTML"}};
  for (const auto& [path, format] : runs) {
    ASSERT_EQ(c->ExportToHTML(Path(path).c_str(), format.c_str(), "IncludeTOC=Yes", 0), 1) << path;
    ASSERT_TRUE(Python(check, Path(path), &out)) << path << out;
  }
  ASSERT_EQ(c->ExportToHTML(Path("sub/y.html").c_str(), "HTML",
                            "Capsule=2 UseSubdirectory=Yes UniqueIDFormula='\"#\" + Subject + \"%\"'", 0),
            1);
  EXPECT_TRUE(Exists("sub/y/#Doc_1%.html"));
  ASSERT_TRUE(Python(check, Path("sub/y/x"), &out)) << out;
  // The capsule: the page's own anchor, the other document's place in it.
  ASSERT_EQ(c->ExportToHTML(Path("c/c.html").c_str(), "HTML", "Capsule=Yes", 0), 1);
  ASSERT_TRUE(Python(links, Path("c/c.html"), &out)) << out;
  const std::string capsule = Read("c/c.html");
  EXPECT_NE(capsule.find("href=\"#d\""), std::string::npos);
  EXPECT_NE(capsule.find("href=\"#capsuleDoc2\""), std::string::npos);
  // The web archive through the host: its page's fragments are its own ids and names.
  ASSERT_EQ(Tolva("d.nsf --formula 'SELECT @All' --format mht --out m.mht", &out), 0) << out;
  ASSERT_TRUE(Python(R"PY(
import sys, email
from email import policy
from html.parser import HTMLParser
m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=policy.default)
html = [p for p in m.walk() if p.get_content_type() == 'text/html'][0].get_content()
class P(HTMLParser):
    def __init__(s): super().__init__(); s.refs = []; s.anchors = set()
    def handle_starttag(s, t, a):
        a = dict(a)
        for k in ('id', 'name'):
            if a.get(k): s.anchors.add(a[k])
        if t == 'a' and a.get('href'): s.refs.append(a['href'])
p = P(); p.feed(html)
assert '#d' in p.refs, p.refs
bad = [r for r in p.refs if not r.startswith('#') or r[1:] not in p.anchors]
assert not bad, bad
)PY",
                     Path("m.mht"), &out))
      << out;
}

// A web archive of a capsule is written document by document as each is rendered; its page is
// the one the capsule rendered whole gives (MultiPart=No, which changes nothing in an archive,
// takes that road), with and without its contents, lines and parts alike. Ids stay unique across
// the documents: each of the four holds an element with the id "d", the page has "d", "d-2", "d-3"
// and "d-4", and every fragment link of the page finds its target.
TEST_F(DocumentRuns, WebArchiveWrittenAsMadeIsTheWholeCapsulesArchive) {
  for (NOTEID id : {4, 8, 12, 16})
    EditBody(id, [&](TolvaRTChunk* chunk) {
      ASSERT_EQ(chunk->AppendHTML("INLINE", "<p><a href=\"#d\">jump</a></p><h2 id=\"d\">Target</h2>", ""), 0);
    });
  std::string out;
  for (const std::string toc : {"", "IncludeTOC=Yes"}) {
    for (const std::string road : {"s", "w"}) {
      const std::string options = toc + (road == "w" ? " MultiPart=No" : "");
      ASSERT_EQ(Tolva("d.nsf --formula 'SELECT @All' --format mht --out " + road + ".mht" +
                          (options.empty() ? "" : " --options '" + options + "'"),
                      &out),
                0)
          << out;
    }
    ASSERT_TRUE(Python(R"PY(
import sys, os, re, email
from email import policy
from html.parser import HTMLParser
def read(path):
    m = email.message_from_binary_file(open(path, 'rb'), policy=policy.default)
    parts = [(p.get_content_type(), p['Content-ID'], p.get_content()) for p in m.walk() if not p.is_multipart()]
    return m, parts
stream, parts = read(sys.argv[1])
whole, wholeParts = read(os.path.join(os.path.dirname(sys.argv[1]), 'w.mht'))
assert parts == wholeParts, [(a[:2], b[:2]) for a, b in zip(parts, wholeParts) if a != b]
raw = open(sys.argv[1], 'rb').read().split(b'\r\n\r\n', 1)[1]
wholeRaw = open(os.path.join(os.path.dirname(sys.argv[1]), 'w.mht'), 'rb').read().split(b'\r\n\r\n', 1)[1]
boundary = stream.get_boundary().encode()
assert raw == wholeRaw.replace(whole.get_boundary().encode(), boundary), 'the bytes differ'
html = parts[0][2]
class P(HTMLParser):
    def __init__(s): super().__init__(); s.refs = []; s.ids = []
    def handle_starttag(s, t, a):
        a = dict(a)
        if a.get('id'): s.ids.append(a['id'])
        if t == 'a' and a.get('href', '').startswith('#'): s.refs.append(a['href'][1:])
p = P(); p.feed(html)
assert [i for i in p.ids if i == 'd' or i.startswith('d-')] == ['d', 'd-2', 'd-3', 'd-4'], p.ids
assert len(p.ids) == len(set(p.ids)), p.ids
names = set(p.ids) | set(re.findall(r"name='([^']+)'", html))
assert all(r in names for r in p.refs), [r for r in p.refs if r not in names]
assert [html.find('Body of %d' % i) for i in range(1, 5)] == sorted(html.find('Body of %d' % i) for i in range(1, 5))
)PY",
                       Path("s.mht"), &out))
        << toc << "\n" << out;
  }
}

TEST_F(DocumentRuns, CapsulesFrontAndEndPagesReadTheirOwnNotes) {
  // Each page shows its own Subject through its field, never a document's. (Fields of one
  // item have names of their own, so the end page names another item.)
  ASSERT_EQ(c->ExportToHTML(Path("own/c.html").c_str(), "HTML", "Capsule=Yes", 0, nullptr,
                            FieldPage("FRONT PAGE", "Subject", "Front subject"),
                            FieldPage("END PAGE", "Topic", "End subject")),
            1);
  const std::string page = Read("own/c.html");
  const size_t first = page.find("capsuleDoc1"), last = page.rfind("<!--capsuleDoc4-->");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(last, std::string::npos);
  const size_t body = page.find("<body");
  const std::string front = page.substr(body, first - body), end = page.substr(last);
  EXPECT_NE(front.find("Front subject"), std::string::npos) << front;
  EXPECT_NE(end.find("End subject"), std::string::npos) << end;
  for (const char* other : {"Doc 1", "Doc 4", "End subject"}) EXPECT_EQ(front.find(other), std::string::npos) << other;
  for (const char* other : {"Doc 1", "Doc 4", "Front subject"}) EXPECT_EQ(end.find(other), std::string::npos) << other;
}

// A capsule web archive whose front and end pages each show a picture: every picture of the
// page has its part, the end page's too (its pictures are named by its own note, as the
// documents' by theirs).
TEST_F(DocumentRuns, CapsulePagesPicturesArePartsOfTheArchive) {
  // A GIF of one pixel.
  static const unsigned char kDot[] = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 0xFF,
                                       0xFF, 0xFF, 0x21, 0xF9, 4, 1, 0, 0, 0, 0, 0x2C, 0, 0, 0, 0, 1, 0,
                                       1, 0, 0, 2, 2, 0x44, 1, 0, 0x3B};
  std::ofstream(Path("dot.gif"), std::ios::binary).write(reinterpret_cast<const char*>(kDot), sizeof kDot);
  TolvaRTItem* front = Page("FRONT PAGE");
  TolvaRTItem* end = Page("END PAGE");
  for (TolvaRTItem* page : {front, end}) {
    std::unique_ptr<TolvaRTChunk> chunk(page->DefineChunk("Everything"));
    ASSERT_EQ(chunk->AppendGraphic("FILE", Path("dot.gif").c_str(), nullptr), 0);
  }
  ASSERT_EQ(c->ExportToWebArchive(Path("pic/c.mht").c_str(), nullptr, "HTML", "Capsule=Yes", 0, "Capsule=Yes", 0,
                                  nullptr, front, end),
            1);
  std::string out;
  ASSERT_TRUE(Python(R"PY(
import re, sys, email
from email import policy
m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=policy.default)
html = [p for p in m.walk() if p.get_content_type() == 'text/html'][0].get_content()
ids = {p['Content-ID'].strip('<>') for p in m.walk() if p['Content-ID']}
front, end = html[:html.find('capsuleDoc1')], html[html.rfind('<!--capsuleDoc4-->'):]
for name, page in (('front', front), ('end', end)):
    pictures = re.findall(r'<img src="cid:([^"]+)"', page)
    assert 'PAGE' in page and len(pictures) == 1 and pictures[0] in ids, (name, page, ids)
)PY",
                     Path("pic/c.mht"), &out))
      << out;
}

void Throwing(TolvaCollection*, TolvaRTItem* item) {
  char subject[64] = "";
  NSFItemGetText(item->renderNote ? item->renderNote : item->hNote, "Subject", subject, sizeof subject);
  if (std::string(subject) == "Doc 2") throw std::runtime_error("host failure");
}

TEST_F(DocumentRuns, OptionsLogAndAFailingDocument) {
  // ExcludeUNIDs=, a log at level 2, a document whose host callback throws: the run goes on,
  // and the documents after it are "processed with errors".
  const std::string first = UnidText(db_, 4);
  c->ActOnResult = Throwing;
  const std::string options = "Logging=Yes ExcludeUNIDs=" + first + ",nonsense ReportInterval=1";
  ASSERT_EQ(c->ExportToHTML(Path("log/x.html").c_str(), "HTML", options.c_str(), 0), 1);
  c->ActOnResult = nullptr;
  EXPECT_FALSE(Exists("log/x_" + first + ".html"));
  EXPECT_TRUE(Exists("log/x_" + UnidText(db_, 12) + ".html"));
  const std::string log = Read("log/x.log");
  EXPECT_EQ(log.rfind("Opened log file '" + Path("log/x.log") + "' for export to HTML at ", 0), 0u) << log;
  EXPECT_NE(log.find(UnidText(db_, 8) + ": About to process\n"), std::string::npos) << log;
  EXPECT_NE(log.find(UnidText(db_, 8) + ": Catastrophic error while rendering HTML.\n"), std::string::npos) << log;
  EXPECT_NE(log.find(UnidText(db_, 16) + " ("), std::string::npos);
  EXPECT_NE(log.find("): processed with errors\n"), std::string::npos) << log;
  EXPECT_NE(log.find("--------------------------------------------------\nCompleted processing"), std::string::npos);
  EXPECT_EQ(c->exportFaultCode, 42u);
  EXPECT_EQ(c->EntriesProcessed, 3u);
  // Messages: the log opened, a progress line per row, the summary.
  std::string messages;
  for (const std::string& m : nrt_test::Messages()) messages += m + "\n";
  EXPECT_NE(messages.find("Opened log file '" + Path("log/x.log") + "' for HTML\n"), std::string::npos) << messages;
  EXPECT_NE(messages.find("2 of 4 documents rendered to HTML after "), std::string::npos) << messages;
  EXPECT_NE(messages.find("seconds this interval [form: Memo]\n"), std::string::npos) << messages;
  EXPECT_NE(messages.find("\n3 of 4 documents rendered to HTML\n"), std::string::npos) << messages;

  // Contents by options: IncludeTOC=5 with four documents writes none; a number within the
  // count, a title and a "Document n" for a document without any title.
  struct Case {
    std::string options;
    bool contents;
    const char* text;
  };
  for (const Case& k : {Case{"Capsule=2 IncludeTOC=5", false, ""},
                        Case{"Capsule=2 IncludeTOC=Yes TOCTitle='Q&A list'", true, "Q&amp;A list"},
                        Case{"Capsule=No IncludeTOC=Yes", false, ""},
                        Case{"Capsule=9 IncludeTOC=4 Category1=Category", true, "Contents - One"}}) {
    fs::remove_all(Path("t"));
    ASSERT_EQ(c->ExportToHTML(Path("t/x.html").c_str(), "HTML", k.options.c_str(), 0), 1) << k.options;
    EXPECT_EQ(Exists("t/x.html"), k.contents) << k.options;
    if (k.contents) {
      const std::string page = Read(k.options.find("Category1") != std::string::npos ? "t/x_toc1.html" : "t/x.html");
      EXPECT_NE(page.find(k.text), std::string::npos) << page;
    }
  }
}

// Doc 2's callback throws; the documents after it show a message of their own, which is not
// why the run failed.
void ThrowingThenTalking(TolvaCollection*, TolvaRTItem* item) {
  char subject[64] = "";
  NSFItemGetText(item->renderNote ? item->renderNote : item->hNote, "Subject", subject, sizeof subject);
  if (std::string(subject) == "Doc 2") throw std::runtime_error("host failure");
  if (std::string(subject) > "Doc 2") ShowUserMessage("Quarn: Unable to find specified view 'Gone' in database.");
}

// A run that failed says why last, in its own words, whatever its later documents said.
TEST_F(DocumentRuns, AFailedRunEndsWithItsOwnCause) {
  c->ActOnResult = ThrowingThenTalking;
  for (const char* mode : {"html", "eml"}) {
    nrt_test::CaptureMessages();
    const std::string path = Path(std::string("f/x.") + mode);
    if (std::string(mode) == "html") c->ExportToHTML(path.c_str(), "HTML", "", 0);
    else c->ExportToMailArchive(path.c_str(), nullptr, "HTML", "", 0, "", 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(c->exportFaultCode, 42u) << mode;
    ASSERT_FALSE(nrt_test::Messages().empty()) << mode;
    EXPECT_EQ(nrt_test::Messages().back(), "Document " + UnidText(db_, 8) + " could not be rendered to " +
                                               (std::string(mode) == "html" ? "HTML" : "MIME"))
        << mode;
  }
  c->ActOnResult = nullptr;
}

std::string gActedOn;
WORD ActOn(TolvaCollection*, const char* text, WORD length) {
  gActedOn.append(text, length);
  return 0;
}

// Where each body of the four documents stands in a text (npos when missing).
std::vector<size_t> Bodies(const std::string& text) {
  std::vector<size_t> at;
  for (int i = 1; i <= 4; ++i) at.push_back(text.find("Body of " + std::to_string(i)));
  return at;
}
bool InOrder(const std::vector<size_t>& at) {
  return std::find(at.begin(), at.end(), std::string::npos) == at.end() && std::is_sorted(at.begin(), at.end());
}

TEST_F(DocumentRuns, GenerateAndAttachmentFormsDeliverEveryDocument) {
  // Into the caller's buffer, from its start, one page after the other; the length says how much.
  std::vector<char> buffer(65406, 'x');
  DWORD length = static_cast<DWORD>(buffer.size());
  c->GenerateHTML("HTML", "", 0, buffer.data(), &length, nullptr, nullptr, nullptr);
  EXPECT_EQ(c->status, 0);
  std::string text(buffer.data(), length);
  EXPECT_EQ(std::strlen(buffer.data()), length);
  EXPECT_EQ(text.find("<!DOCTYPE"), 0u) << text.substr(0, 40);
  EXPECT_TRUE(InOrder(Bodies(text))) << text;
  length = static_cast<DWORD>(buffer.size());
  c->GenerateWebArchive(nullptr, "HTML", nullptr, 0, "", 0, buffer.data(), &length, nullptr, nullptr, nullptr,
                        nullptr);
  text.assign(buffer.data(), length);
  EXPECT_EQ(c->status, 0);
  std::vector<size_t> subjects;
  for (int i = 1; i <= 4; ++i) subjects.push_back(text.find("\r\nSubject: Doc " + std::to_string(i) + "\r\n"));
  EXPECT_TRUE(InOrder(subjects)) << text;
  // Without a buffer the text reaches the caller through ActOnText, in order, the capsule too.
  for (const char* options : {"", "Capsule=Yes"}) {
    gActedOn.clear();
    c->GenerateHTML("HTML", options, 0, nullptr, nullptr, nullptr, ActOn, nullptr, nullptr);
    EXPECT_EQ(c->status, 0) << options;
    EXPECT_TRUE(InOrder(Bodies(gActedOn))) << options << gActedOn;
  }
  // A buffer too small, no ActOnText: nothing, and the status says so.
  c->ActOnText = nullptr;
  length = 600;
  c->GenerateHTML("HTML", "", 0, buffer.data(), &length, nullptr, nullptr, nullptr);
  EXPECT_EQ(c->status, ERR_NOT_FIT);
  EXPECT_EQ(length, 0u);

  // The attachment forms: the capsule attached to the note the options name.
  tolva_test::Note note = tolva_test::OpenNote(db_, 4);
  const std::string attach = "Capsule=Yes AttachDBHandle=" + std::to_string(db_.get()) +
                             " AttachNoteHandle=" + std::to_string(note.get());
  ASSERT_EQ(c->ExportToHTMLAttachment(Path("a/c.html").c_str(), "HTML", attach.c_str(), 0, nullptr, nullptr, nullptr),
            1);
  ASSERT_EQ(c->ExportToWebArchiveAttachment(Path("a/c.mht").c_str(), nullptr, "HTML", nullptr, 0, attach.c_str(), 0,
                                            nullptr, nullptr, nullptr),
            1);
  EXPECT_EQ(AttachmentNames(note), (std::vector<std::string>{"c.html", "c.mht"}));
  for (const char* name : {"c.html", "c.mht"}) {
    fs::create_directories(Path("got"));
    ASSERT_EQ(DetachAttachment(note, name, Path(std::string("got/") + name).c_str()), NOERROR) << name;
    EXPECT_EQ(Read(std::string("got/") + name), Read(std::string("a/") + name)) << name;
  }
  EXPECT_TRUE(InOrder(Bodies(Read("got/c.html"))));
  std::string out;
  EXPECT_TRUE(Python("import sys, email\nfrom email import policy\n"
                     "m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=policy.default)\n"
                     "assert not m.defects and not any(p.defects for p in m.walk())\n"
                     "html = [p for p in m.walk() if p.get_content_type() == 'text/html'][0].get_content()\n"
                     "assert all('Body of %d' % i in html for i in range(1, 5)), html\n",
                     Path("got/c.mht"), &out))
      << out;
}

// Two documents each attach their own "notes.txt", and the first links the second. Every road
// that writes files gives each document's file a name of its own, linked from its own page or
// row; a link to a document names a page the run wrote or the document's server form, never
// a path glued to the side folder.
TEST_F(DocumentRuns, SameNamedAttachmentsAndLinksOnEveryRoad) {
  DBREPLICAINFO replica{};
  NSFDbReplicaInfoGet(db_, &replica);
  char replicaText[20];
  std::snprintf(replicaText, sizeof replicaText, "%08X%08X", replica.ID.Innards[1], replica.ID.Innards[0]);
  for (NOTEID id : {4u, 8u}) {
    const std::string source = Path("src" + std::to_string(id) + "/notes.txt");
    fs::create_directories(fs::path(source).parent_path());
    std::ofstream(source) << "notes of " << UnidText(db_, id);
    tolva_test::Note note = tolva_test::OpenNote(db_, id);
    TolvaRTItem item(s.get());
    ASSERT_EQ(item.ConnectBackend(note, "Body", 0), 0);
    std::unique_ptr<TolvaRTChunk> chunk(item.DefineChunk("Everything"));
    ASSERT_EQ(chunk->AppendFileAttachment(source.c_str(), "notes.txt", ""), 0);
    if (id == 4) {
      EXPECT_EQ(chunk->AppendLink("", 0, replicaText, "0123456789ABCDEF0123456789ABCDEF", UnidText(db_, 8).c_str(),
                                  nullptr, 0, nullptr, 0, nullptr, 0),
                0);
    }
    item.Save();
  }
  ASSERT_EQ(c->ExportToHTML(Path("hf/p.html").c_str(), "HTML", "", 0), 1);
  for (NOTEID id : {4u, 8u})
    EXPECT_EQ(Read("hf/p_" + UnidText(db_, id) + "/notes.txt"), "notes of " + UnidText(db_, id)) << id;
  std::string out;
  ASSERT_TRUE(Python(kLinkCheck, Path("hf/p.html"), &out)) << out;
  ASSERT_EQ(Export(kExportJSON, "j.json", "Subject,Body", ""), 1);
  ASSERT_EQ(Export(kExportCSV, "c.csv", "Subject,Body", ""), 1);
  ASSERT_EQ(Export(kExportXML, "x.xml", "Subject,Body", ""), 1);
  ASSERT_EQ(Export(kExportXML, "r.xml", "Subject,Body", "XMLFormat=RSS"), 1);
  // Each row's Body: its attachment's link reaches its own file; the link to the other
  // document is its server form.
  ASSERT_TRUE(Python("replica, unids = '" + std::string(replicaText) + "', ['" + UnidText(db_, 4) + "', '" +
                         UnidText(db_, 8) + "']\n" + R"PY(
import sys, os, re, json, csv
import xml.etree.ElementTree as ET
from urllib.parse import unquote
root = os.path.dirname(sys.argv[1])
def bodies(path):
    if path.endswith('.json'):
        return [d['Body']['content'] if isinstance(d['Body'], dict) else d['Body'] for d in json.load(open(path))['quarn-results']['documents']]
    if path.endswith('.csv'):
        return [r[1] for r in csv.reader(open(path, newline=''), strict=True)]
    return [e.text or '' for e in ET.parse(path).iter() if e.tag in ('Body', 'description')]
for path in ['j.json', 'c.csv', 'x.xml', 'r.xml']:
    found = bodies(os.path.join(root, path))
    assert len(found) == 4, (path, found)
    for k, body in enumerate(found[:2]):
        refs = re.findall(r'(?:href|src)="([^"]*)"', body)
        files = [r for r in refs if 'notes.txt' in r]
        assert len(files) == 1, (path, refs)
        got = open(os.path.join(root, os.path.dirname(path), unquote(files[0]))).read()
        assert got == 'notes of ' + unids[k], (path, files, got)
        docs = [r for r in refs if 'OpenDocument' in r]
        assert docs == (['/__%s.nsf/0123456789ABCDEF0123456789ABCDEF/%s?OpenDocument' % (replica, unids[1])] if k == 0 else []), (path, docs)
        for r in refs:
            assert '://' in r or r.startswith('/__') or os.path.exists(os.path.join(root, os.path.dirname(path), unquote(r))), (path, r)
)PY",
                     Path("j.json"), &out))
      << out;
}

// The first and third of four documents each attach their own "notes.txt". A capsule gathers
// the documents' rich text into one note, two links of one name: every capsule still holds all
// four documents, and each document's link opens that document's own file. A file a page links that is gone fails the export, naming the
// document, rather than leave the page cut short at the link.
TEST_F(DocumentRuns, CapsuleHoldsEveryDocumentAndEachSameNamedFile) {
  auto attach = [&](NOTEID id) {
    const std::string source = Path("src" + std::to_string(id) + "/notes.txt");
    fs::create_directories(fs::path(source).parent_path());
    std::ofstream(source) << "notes of " << UnidText(db_, id);
    EditBody(id, [&](TolvaRTChunk* chunk) { ASSERT_EQ(chunk->AppendFileAttachment(source.c_str(), "notes.txt", ""), 0); });
  };
  attach(4);
  attach(12);
  ASSERT_EQ(c->ExportToHTML(Path("hf/c.html").c_str(), "HTML", "Capsule=Yes", 0), 1);
  EXPECT_EQ(c->exportFaultCode, 0u);
  ASSERT_EQ(c->ExportToWebArchive(Path("c.mht").c_str(), nullptr, "HTML", "Capsule=Yes", 0, "Capsule=Yes", 0, nullptr,
                                   nullptr, nullptr),
            1);
  ASSERT_EQ(c->ExportToMailArchive(Path("c.eml").c_str(), nullptr, "HTML", "Capsule=Yes", 0, "Capsule=Yes", 0, nullptr,
                                   nullptr, nullptr),
            1);
  const std::string unids = "['" + UnidText(db_, 4) + "', '" + UnidText(db_, 12) + "']";
  std::string out;
  ASSERT_TRUE(Python("unids = " + unids + "\n" + R"PY(
import sys, os, re, email
from email import policy
from urllib.parse import unquote
def whole(html, where):
    html = re.sub(r'\s+', ' ', html)  # a mail file folds its long lines
    bodies = [html.find('Body of %d' % i) for i in range(1, 5)]
    assert -1 not in bodies and bodies == sorted(bodies), (where, bodies)
    return html
# The pages: each document's file link, in document order, opens its own file.
page = sys.argv[1]
html = whole(open(page, encoding='utf-8').read(), page)
assert html.rstrip().endswith('</html>'), html[-200:]
links = re.findall(r'href="([^"#]+)"', html)
got = [open(os.path.join(os.path.dirname(page), unquote(l))).read() for l in links]
assert got == ['notes of ' + u for u in unids], (links, got)
# The archives: each document's file is a part named by that document; the web archive's page
# links it (a mail file names its files in words).
for path in (page.replace('hf/c.html', 'c.mht'), page.replace('hf/c.html', 'c.eml')):
    m = email.message_from_binary_file(open(path, 'rb'), policy=policy.default)
    html = whole([p for p in m.walk() if p.get_content_type() == 'text/html'][0].get_content(), path)
    parts = {p['Content-ID'].strip('<>'): p.get_content() for p in m.walk() if p['Content-ID']}
    for u in unids:
        mine = [c for c in parts if c.endswith('@' + u)]
        assert mine and all(parts[c] == 'notes of ' + u for c in mine), (path, u, parts)
    if path.endswith('.mht'):
        cids = re.findall(r'href="cid:([^"]+)"', html)
        assert [parts.get(c) for c in cids] == ['notes of ' + u for u in unids], (path, cids, parts)
)PY",
                     Path("hf/c.html"), &out))
      << out;
  // The third document's file goes: its page is still written whole, the file's caption standing
  // where its link was, and the log names the document and the file once.
  {
    tolva_test::Note note = tolva_test::OpenNote(db_, 12);
    ASSERT_EQ(NSFItemDelete(note, "$FILE", 5), NOERROR);
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  }
  nrt_test::ClearLog();
  ASSERT_EQ(c->ExportToHTML(Path("gone/p.html").c_str(), "HTML", "", 0), 1);
  EXPECT_EQ(c->exportFaultCode, 0);
  const std::string gone = Read("gone/p_" + UnidText(db_, 12) + ".html");
  EXPECT_NE(gone.find("Body of 3"), std::string::npos) << gone;
  EXPECT_EQ(gone.find("notes.txt\""), std::string::npos) << gone;
  std::string log;
  for (const std::string& line : nrt_test::LogLines()) log += line + "\n";
  const std::string warning = "Document " + UnidText(db_, 12) + ": the attached file 'notes.txt' is not in the document";
  EXPECT_NE(log.find(warning), std::string::npos) << log;
  EXPECT_EQ(log.find(warning), log.rfind(warning)) << log;
}

TEST_F(DocumentRuns, ResumeAfterADocument) {
  // The walk starts after the named document; exclusions still apply and rows count from there.
  const std::string second = UnidText(db_, 8), third = UnidText(db_, 12);
  struct Case {
    std::string options;
    std::vector<NOTEID> written;
  };
  for (const Case& k : {Case{"ResumeAfterUNID=" + second, {12, 16}},
                        Case{"ResumeAfterUNID=" + second + " ExcludeUNIDs=" + third, {16}},
                        Case{"ResumeAfterUNID=nonsense", {4, 8, 12, 16}}}) {
    fs::remove_all(Path("r"));
    nrt_test::CaptureMessages();
    ASSERT_EQ(c->ExportToHTML(Path("r/x.html").c_str(), "HTML", (k.options + " ReportInterval=1").c_str(), 0), 1)
        << k.options;
    for (NOTEID id : {4, 8, 12, 16})
      EXPECT_EQ(Exists("r/x_" + UnidText(db_, id) + ".html"),
                std::find(k.written.begin(), k.written.end(), id) != k.written.end())
          << k.options << " " << id;
    // Rows count from the first document after the resume point.
    std::string messages;
    for (const std::string& m : nrt_test::Messages()) messages += m + "\n";
    EXPECT_EQ(messages.find("1 of 4 documents rendered to HTML after "), 0u) << messages;
    EXPECT_NE(messages.find("\n" + std::to_string(k.written.size()) + " of 4 documents rendered to HTML\n"),
              std::string::npos)
        << messages;
    EXPECT_EQ(c->EntriesProcessed, k.written.size());
  }
  // Nothing after the last document: nothing written.
  EXPECT_EQ(c->ExportToHTML(Path("r2/x.html").c_str(), "HTML", ("ResumeAfterUNID=" + UnidText(db_, 16)).c_str(), 0), 0);
  EXPECT_TRUE(!Exists("r2") || fs::is_empty(Path("r2")));
}

TEST_F(DocumentRuns, BookProgressAndAUserBreak) {
  // Progress every third document and at the last one.
  nrt_test::CaptureMessages();
  ASSERT_EQ(c->ExportToEPub(Path("p.epub").c_str(), "XHTML", "ReportInterval=3", 0, nullptr, nullptr, nullptr), 1);
  std::string messages;
  for (const std::string& m : nrt_test::Messages())
    if (m.find("rendered to EPUB") != std::string::npos) messages += m + "\n";
  EXPECT_EQ(messages, "3 of 4 rendered to EPUB\n4 of 4 rendered to EPUB\n");
  // A user break seen at the hundredth document: the book holds the 99 before it.
  std::vector<Doc> docs;
  for (int i = 1; i <= 101; ++i) docs.push_back({Text("Subject", "D" + std::to_string(i))});
  MakeDb("many.nsf", docs);
  Collect("many.nsf");
  nrt_test::SetUserBreak(true);
  const int answer = c->ExportToEPub(Path("cut.epub").c_str(), "XHTML", "", 0, nullptr, nullptr, nullptr);
  nrt_test::SetUserBreak(false);
  ASSERT_EQ(answer, 1);
  std::string out;
  EXPECT_TRUE(Python("import sys, re, zipfile\nz = zipfile.ZipFile(sys.argv[1])\n"
                     "opf = z.read('EPUB/content.opf').decode()\n"
                     "chapters = [n for n in z.namelist() if re.match(r'EPUB/xhtml/[0-9A-F]{32}\\.xhtml$', n)]\n"
                     "spine = re.findall(r'<itemref idref=\"html\\d+\"', opf)\n"
                     "assert len(chapters) == 99 and len(spine) == 99, (len(chapters), len(spine))\n",
                     Path("cut.epub"), &out))
      << out;
  EXPECT_EQ(EpubProblems({Path("cut.epub")}), "");
}

// A row past the collection's count gets its progress line however the interval falls (a
// count short of the entries: the host's own count); the summary follows.
TEST_F(DocumentRuns, ProgressPastTheCount) {
  c->Count = 2;
  nrt_test::CaptureMessages();
  ASSERT_EQ(c->ExportToHTML(Path("p/x.html").c_str(), "HTML", "ReportInterval=5", 0), 1);
  std::string messages;
  for (const std::string& m : nrt_test::Messages())
    if (m.find("documents rendered to HTML") != std::string::npos) messages += m.substr(0, m.find(" after ")) + "\n";
  EXPECT_EQ(messages, "3 of 2 documents rendered to HTML\n4 of 2 documents rendered to HTML\n"
                      "4 of 2 documents rendered to HTML\n");
}

// The index of two-level contents: a first category shares its line with its first
// subcategory, each group ends one line, and every key written counts toward the paragraph
// break after every tenth.
TEST_F(DocumentRuns, ContentsIndexLines) {
  ASSERT_EQ(c->ExportToHTML(Path("i/x.html").c_str(), "HTML", "Capsule=2 IncludeTOC=Yes Category1=Category "
                                                             "Category2=Subject", 0),
            1);
  std::string out;
  EXPECT_TRUE(Python(R"PY(import re, sys
page = open(sys.argv[1], encoding='utf-8', errors='replace').read()
body = page[page.index('Table of Contents') + len('Table of Contents'):]
lines = [re.sub(r'<[^>]*>|&nbsp;|&#160;|\s', ' ', l).split() for l in re.split(r'<br[^>]*>|</p>', body)]
lines = [l for l in lines if l]
assert lines[:4] == [['One', 'Doc', '1'], ['Doc', '2'], ['Two', 'Doc', '3'], ['Doc', '4']], lines
)PY",
                     Path("i/x.html"), &out))
      << out;
}

// A document named as a contents page ("toc1" from UniqueIDFormula=, any case) takes another
// name: pages and mails alike, both the contents page and the document are there, and every
// link of the pages leads to its file.
TEST_F(DocumentRuns, DocumentNamesNeverTakeAContentsPages) {
  const std::string options = "Capsule=2 IncludeTOC=Yes Category1=Category "
                              "UniqueIDFormula=~@If(Subject=\"Doc 1\";\"toc1\";Subject=\"Doc 2\";\"TOC2\";"
                              "Subject=\"Doc 3\";\"toc\";\"toc02x\")~";
  ASSERT_EQ(c->ExportToHTML(Path("h/x.html").c_str(), "HTML", options.c_str(), 0), 1);
  EXPECT_EQ(tolva_test::TreeNames(Path("h")), (std::vector<std::string>{"x.html", "x_TOC2_2.html", "x_toc.html",
                                                                        "x_toc02x.html", "x_toc1.html", "x_toc1_2.html",
                                                                        "x_toc2.html"}));
  EXPECT_NE(Read("h/x_toc1.html").find("Contents - One"), std::string::npos) << Read("h/x_toc1.html");
  EXPECT_NE(Read("h/x_toc1_2.html").find("Body of 1"), std::string::npos);
  std::string out;
  EXPECT_TRUE(Python(kLinkCheck, Path("h/x.html"), &out)) << out;
  ASSERT_EQ(c->ExportToMailArchive(Path("m/x.eml").c_str(), nullptr, "HTML", options.c_str(), 0, options.c_str(), 0,
                                   nullptr, nullptr, nullptr),
            1);
  EXPECT_TRUE(Python(R"PY(
import sys, os, email
from email import policy
def text(name):
    m = email.message_from_binary_file(open(os.path.join(os.path.dirname(sys.argv[1]), name), 'rb'), policy=policy.default)
    return ' '.join(' '.join(p.get_content() for p in m.walk() if p.get_content_type() == 'text/html').split())
assert 'Contents - One' in text('x_toc1.eml'), text('x_toc1.eml')
assert 'Body of 1' in text('x_toc1_2.eml'), text('x_toc1_2.eml')
)PY",
                     Path("m/x.eml"), &out))
      << out;
}

// UseSubdirectory= puts a file per document in a folder named after the path: a capsule (one
// file at the path, a web archive's default) makes none.
TEST_F(DocumentRuns, SubdirectoryOnlyForFilesOfTheirOwn) {
  for (const char* capsule : {"Capsule=Yes UseSubdirectory=Yes", "Capsule=No UseSubdirectory=Yes"})
    ASSERT_EQ(c->ExportToWebArchive(Path(capsule[8] == 'Y' ? "a/x.mht" : "b/x.mht").c_str(), nullptr, "HTML", capsule, 0,
                                    capsule, 0, nullptr, nullptr, nullptr),
              1)
        << capsule;
  EXPECT_EQ(tolva_test::TreeNames(Path("a")), (std::vector<std::string>{"x.mht"}));
  size_t inFolder = 0;
  for (const std::string& made : tolva_test::TreeNames(Path("b"))) inFolder += made.rfind("x/", 0) == 0 && made.size() > 2;
  EXPECT_EQ(inFolder, 4u);
}

// Titles with markup, "#", CJK and other non-ASCII text, named by UniqueIDFormula=Subject:
// the contents page shows each title as text (nothing of it runs in Chromium) and links every
// page, whose file name is the title in UTF-8 ("", "." and ".." take the UNID); the contents
// of the mht capsule and the eml contents mail escape the same titles.
TEST_F(Documents, ContentsOfAwkwardTitles) {
  const std::vector<std::string> subjects = {"<img src=x onerror=document.body.setAttribute('data-ran',1)>",
                                             "T#1", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "Gr\xC3\xBC\xC3\x9F" "e",
                                             "", ".", "..", "A & \"B\""};
  std::vector<Doc> docs;
  for (size_t i = 0; i < subjects.size(); ++i)
    docs.push_back({Text("Subject", LmbcsFromUtf8(subjects[i])),
                    RichText("Body", {tolva_test::CdParagraph(), tolva_test::CdText("Body " + std::to_string(i))})});
  MakeDb("t.nsf", docs);
  Collect("t.nsf");
  const std::string options = "IncludeTOC=1 UniqueIDFormula=Subject";
  ASSERT_EQ(c->ExportToHTML(Path("h/p.html").c_str(), "HTML", options.c_str(), 0), 1);
  {
    tolva_test::Db db = tolva_test::OpenDb("t.nsf");
    for (NOTEID id : {20, 24, 28}) EXPECT_TRUE(Exists("h/p_" + UnidText(db, id) + ".html")) << id;
  }
  for (const char* name : {"h/p_T#1.html", "h/p_\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.html", "h/p_Gr\xC3\xBC\xC3\x9F" "e.html"})
    EXPECT_TRUE(Exists(name)) << name;
  std::string out;
  ASSERT_TRUE(Python(std::string(kLinkCheck) + "assert len(pages) == 9, len(pages)\n", Path("h/p.html"), &out)) << out;
  ASSERT_EQ(Tolva("t.nsf --formula 'SELECT @All' --format mht --out m.mht --options '" + options + "'", &out), 0)
      << out;
  ASSERT_EQ(Tolva("t.nsf --formula 'SELECT @All' --format eml --out e/x.eml --options '" + options + "'", &out), 0)
      << out;
  // Every page of the archive and of the mails: the titles as text, never as markup.
  std::string titles = "titles = [";
  for (const std::string& t : subjects) {
    if (t.size() < 3) continue;
    titles += "bytes([";
    for (unsigned char ch : t) titles += std::to_string(ch) + ",";
    titles += "]).decode(), ";
  }
  ASSERT_TRUE(Python(titles + R"PY(]
import sys, os, email
from email import policy
from html.parser import HTMLParser
class P(HTMLParser):
    def __init__(s): super().__init__(); s.text = ''; s.imgs = 0
    def handle_starttag(s, t, a): s.imgs += t == 'img' and ('src', 'x') in a
    def handle_data(s, d): s.text += d
root = os.path.dirname(sys.argv[1])
files = [os.path.join(root, 'm.mht')] + [os.path.join(root, 'e', f) for f in sorted(os.listdir(os.path.join(root, 'e')))]
contents = []
for f in files:
    for part in email.message_from_binary_file(open(f, 'rb'), policy=policy.default).walk():
        if part.get_content_type() == 'text/html':
            p = P(); p.feed(part.get_content())
            assert not p.imgs, f
            if all(t in p.text for t in titles): contents.append(f)
assert len(contents) == 2 and contents[0].endswith('m.mht'), (contents, files)
)PY",
                     Path("m.mht"), &out))
      << out;
  if (!tolva_test::HaveTool("/usr/bin/chromium")) GTEST_SKIP() << "no chromium";
  ASSERT_EQ(tolva_test::RunCommand("/usr/bin/chromium --headless --no-sandbox --disable-gpu --no-first-run "
                                   "--disable-background-networking --disable-component-update --disable-sync "
                                   "--user-data-dir='" + Path("profile") + "' --dump-dom 'file://" + Path("h/p.html") +
                                   "' 2>/dev/null",
                                   &out),
            0);
  EXPECT_EQ(out.find("data-ran=\"1\""), std::string::npos) << out;
  for (const std::string& shown : {std::string("&lt;img src=x onerror="), std::string("T#1"), subjects[2], subjects[3],
                                   std::string("A &amp; \"B\"")})
    EXPECT_NE(out.find(shown), std::string::npos) << shown << "\n" << out;
}

// The NCX of a book of one entry is titled by that entry's sort title; with none it is an
// untitled collection, and the package is named by its path.
TEST_F(Documents, OneEntryBookTitles) {
  MakeDb("one.nsf", {{Text("Subject", "Only & one"), RichText("Body", {tolva_test::CdParagraph(), tolva_test::CdText("x")})},
                     {Text("Form", "Bare"), RichText("Body", {tolva_test::CdParagraph(), tolva_test::CdText("y")})}});
  struct Case {
    const char* formula;
    const char* options;
    const char* ncx;
    std::string opf;
  } cases[] = {
      {"SELECT Subject = \"Only & one\"", "", "Only & one", "Only & one"},
      {"SELECT Form = \"Bare\"", "Title=~\"\"~", "Untitled collection", "EPub File: " + Path("one.epub")},
      {"SELECT Subject = \"Only & one\"", "dc:title=Given", "Given", "Given"},
  };
  for (const Case& k : cases) {
    c = std::make_unique<TolvaCollection>(s.get());
    c->AddByFormula("", "one.nsf", k.formula, "");
    ASSERT_EQ(c->Count, 1u);
    ASSERT_EQ(c->ExportToEPub(Path("one.epub").c_str(), "XHTML", k.options, 0, nullptr, nullptr, nullptr), 1) << k.options;
    std::string out;
    EXPECT_TRUE(Python(std::string(R"PY(import sys, zipfile, xml.etree.ElementTree as ET
z = zipfile.ZipFile(sys.argv[1])
ncx = ET.fromstring(z.read('EPUB/toc.ncx'))
n = {'n': 'http://www.daisy.org/z3986/2005/ncx/'}
opf = ET.fromstring(z.read('EPUB/content.opf'))
title = opf.find('.//{http://purl.org/dc/elements/1.1/}title').text
got = (ncx.find('n:docTitle/n:text', n).text, title)
)PY") + "assert got == ('" + k.ncx + "', '" + k.opf + "'), got\n",
                       Path("one.epub"), &out))
        << k.options << out;
  }
}

TEST_F(Documents, ViewRestrictedToAForm) {
  // Rows of a view restricted to "memo" (the case aside): the Reply rows are skipped, and the
  // progress says only those matching the form were exported.
  ASSERT_EQ(makedocs::Make("docs.nsf", 6), NOERROR);
  c = std::make_unique<TolvaCollection>(s.get());
  c->AddByView("", "docs.nsf", "By Category", "", "LateBinding=Yes RestrictToForm=memo");
  ASSERT_EQ(c->status, 0);
  nrt_test::CaptureMessages();
  ASSERT_EQ(c->ExportToHTML(Path("v/x.html").c_str(), "HTML", "Capsule=No IncludeTOC=No ReportInterval=2", 0), 1);
  tolva_test::Db db = tolva_test::OpenDb("docs.nsf");
  for (int i = 1; i <= 6; ++i)
    EXPECT_EQ(Exists("v/x_" + UnidText(db, 4 * i) + ".html"), i % 2 == 1) << i;
  std::string messages;
  for (const std::string& m : nrt_test::Messages()) messages += m + "\n";
  EXPECT_NE(messages.find("rows in view, 3 documents rendered to HTML. Only those matching form were exported.\n"),
            std::string::npos)
      << messages;
  EXPECT_EQ(c->EntriesProcessed, 3u);
}

TEST_F(DocumentRuns, FormsByTheExportsSuffix) {
  // Forms "Memo-HTML" and "Memo-EPUB": pages and chapters render through the suffixed form;
  // Exact looks for "Memo" itself, which is missing, so the documents' own Body is written.
  for (const char* title : {"Memo-HTML", "Memo-EPUB"}) {
    tolva_test::Note form = tolva_test::NewNote(db_);
    WORD noteClass = NOTE_CLASS_FORM;
    ASSERT_EQ(NSFNoteSetInfo(form, _NOTE_CLASS, &noteClass), NOERROR);
    const std::string body = tolva_test::AsString(tolva_test::CompositeValue(
        {tolva_test::CdParagraph(), tolva_test::CdText(std::string("THROUGH ") + title)}));
    ASSERT_EQ(NSFItemSetText(form, "$TITLE", title, MAXWORD), NOERROR);
    ASSERT_EQ(NSFItemSetText(form, "$Flags", "", MAXWORD), NOERROR);
    ASSERT_EQ(NSFItemAppend(form, 0, "$Body", 5, TYPE_COMPOSITE, body.data() + 2, static_cast<DWORD>(body.size() - 2)),
              NOERROR);
    ASSERT_EQ(NSFNoteUpdate(form, 0), NOERROR);
  }
  const std::string page = "f/x_" + UnidText(db_, 4) + ".html";
  ASSERT_EQ(c->ExportToHTML(Path("f/x.html").c_str(), "HTML", "", 0), 1);
  EXPECT_NE(Read(page).find("THROUGH Memo-HTML"), std::string::npos) << Read(page);
  ASSERT_EQ(c->ExportToHTML(Path("f/x.html").c_str(), "HTML", "RenderWithForm=Exact", 0), 1);
  EXPECT_EQ(Read(page).find("THROUGH"), std::string::npos);
  EXPECT_NE(Read(page).find("Body of 1"), std::string::npos);
  ASSERT_EQ(c->ExportToEPub(Path("f.epub").c_str(), "XHTML", "", 0, nullptr, nullptr, nullptr), 1);
  std::string out;
  EXPECT_TRUE(Python("import sys, re, zipfile\nz = zipfile.ZipFile(sys.argv[1])\n"
                     "pages = [z.read(n).decode() for n in z.namelist() if re.match(r'EPUB/xhtml/[0-9A-F]{32}\\.xhtml$', n)]\n"
                     "assert sum('THROUGH Memo-EPUB' in ' '.join(p.split()) for p in pages) == 4, pages\n",
                     Path("f.epub"), &out))
      << out;
}

// Documents without a Form item render through the database's default form (its title read
// once for the run), by the export's suffix as their own form would be.
TEST_F(DocumentRuns, DocumentsWithoutAFormTakeTheDefaultForm) {
  for (const auto& [title, cls] : {std::pair<const char*, WORD>{"Memo", NOTE_CLASS_FORM | NOTE_CLASS_DEFAULT},
                                   {"Memo-HTML", NOTE_CLASS_FORM}}) {
    tolva_test::Note form = tolva_test::NewNote(db_);
    WORD noteClass = cls;
    ASSERT_EQ(NSFNoteSetInfo(form, _NOTE_CLASS, &noteClass), NOERROR);
    const std::string body = tolva_test::AsString(tolva_test::CompositeValue(
        {tolva_test::CdParagraph(), tolva_test::CdText(std::string("THROUGH ") + title)}));
    ASSERT_EQ(NSFItemSetText(form, "$TITLE", title, MAXWORD), NOERROR);
    ASSERT_EQ(NSFItemSetText(form, "$Flags", "", MAXWORD), NOERROR);
    ASSERT_EQ(NSFItemAppend(form, 0, "$Body", 5, TYPE_COMPOSITE, body.data() + 2, static_cast<DWORD>(body.size() - 2)),
              NOERROR);
    ASSERT_EQ(NSFNoteUpdate(form, 0), NOERROR);
  }
  for (NOTEID id : {4, 8, 12, 16}) {
    tolva_test::Note note = tolva_test::OpenNote(db_, id);
    ASSERT_EQ(NSFItemDelete(note, "Form", 4), NOERROR);
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  }
  ASSERT_EQ(c->ExportToHTML(Path("f/x.html").c_str(), "HTML", "", 0), 1);
  for (NOTEID id : {4, 8, 12, 16}) {
    const std::string page = Read("f/x_" + UnidText(db_, id) + ".html");
    EXPECT_NE(page.find("THROUGH Memo-HTML"), std::string::npos) << id << "\n" << page;
  }
}

// A book's chapters link each other as the documents do: a link with a popup text to an anchor
// of another document lands on that anchor's id in its chapter, a plain one on the chapter, and
// a link to an anchor named with an escape ("x%20y"), of the page's own note or another's, on
// the id that anchor gets.
TEST_F(DocumentRuns, BookChaptersLinkEachOtherAndTheirAnchors) {
  {
    DBREPLICAINFO replica{};
    NSFDbReplicaInfoGet(db_, &replica);
    char replicaText[20];
    std::snprintf(replicaText, sizeof replicaText, "%08X%08X", replica.ID.Innards[1], replica.ID.Innards[0]);
    auto link = [&](TolvaRTChunk* chunk, NOTEID to, const char* popup, const char* anchor) {
      EXPECT_EQ(chunk->AppendLink("", 0, replicaText, "0123456789ABCDEF0123456789ABCDEF", UnidText(db_, to).c_str(),
                                  popup, 0, nullptr, 0, anchor, 0),
                0);
    };
    EditBody(4, [&](TolvaRTChunk* chunk) {
      link(chunk, 8, "To e", "e");
      link(chunk, 12, "To the third", nullptr);
      link(chunk, 8, "To x", "x%20y");
    });
    EditBody(8, [&](TolvaRTChunk* chunk) {
      EXPECT_EQ(chunk->AppendAnchor("e", 0), 0);
      chunk->AppendText("At e ", 0, "Plain 10pt");
      EXPECT_EQ(chunk->AppendAnchor("x%20y", 0), 0);
      chunk->AppendText("At x%20y ", 0, "Plain 10pt");
      link(chunk, 8, "Here", "x%20y");
    });
  }
  ASSERT_EQ(c->ExportToEPub(Path("links.epub").c_str(), "XHTML", "", 0, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(EpubProblems({Path("links.epub")}), "");
  std::string out;
  ASSERT_TRUE(Python(R"PY(
import sys, zipfile, xml.etree.ElementTree as ET
z = zipfile.ZipFile(sys.argv[1])
ns = '{http://www.w3.org/1999/xhtml}'
# The chapters by the document they hold ("Body of 1" ...), each a member named by its UNID.
pages = {}
for n in z.namelist():
    if n.startswith('EPUB/xhtml/') and n.count('/') == 2 and len(n) == len('EPUB/xhtml/') + 38:
        text = z.read(n).decode()
        for i in '1234':
            if 'Body of ' + i in ' '.join(text.split()): pages[i] = (n[len('EPUB/xhtml/'):], ET.fromstring(text))
def links(p):
    return [(a.get('href'), a.get('title')) for a in p.iter(ns + 'a') if a.get('href')]
first, second, third = pages['1'][1], pages['2'][0], pages['3'][0]
p = pages['2'][1]
ids = {e.get('id') for e in p.iter() if e.get('id')}
assert 'e' in ids, ids
assert links(first)[:2] == [(second + '#e', 'To e'), (third, 'To the third')], links(first)
to_x = links(first)[2:]
assert len(to_x) == 1 and to_x[0][0].startswith(second + '#') and to_x[0][0].split('#')[1] in ids, (to_x, ids)
here = [h for h, t in links(p) if t == 'Here']
assert len(here) == 1 and here[0].startswith('#') and here[0][1:] in ids, (here, ids)
)PY",
                     Path("links.epub"), &out))
      << out;
}

TEST_F(DocumentRuns, BooksOfEveryOptionAreEpubcheckClean) {
  // Rich content in one document: pictures of three formats, a link to another document,
  // attachments with awkward names; and one document twice in the collection.
  {
    tolva_test::Note note = tolva_test::OpenNote(db_, 4);
    TolvaRTItem item(s.get());
    ASSERT_EQ(item.ConnectBackend(note, "Body", 0), 0);
    std::unique_ptr<TolvaRTChunk> chunk(item.DefineChunk("Everything"));
    auto picture = [&](const char* name, const std::vector<BYTE>& bytes) {
      std::ofstream(Path(name), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                          static_cast<std::streamsize>(bytes.size()));
      EXPECT_EQ(chunk->AppendGraphic("FILE", Path(name).c_str(), nullptr), 0) << name;
    };
    picture("p.gif", BuiltInPictureBytes("doclink.gif"));
    picture("p.jpg", BuiltInPictureBytes("capsulenavbar.jpg"));
    for (const char* name : {"a b.pdf", "x.txt", "Grüße.pdf"}) {
      std::ofstream(Path(name)) << "file " << name;
      const std::string display = std::string(name) == "x.txt" ? "../x.txt" : name;
      EXPECT_EQ(chunk->AppendFileAttachment(Path(name).c_str(), LmbcsFromUtf8(display).c_str(), nullptr), 0) << name;
    }
    DBREPLICAINFO replica{};
    NSFDbReplicaInfoGet(db_, &replica);
    char replicaText[20];
    std::snprintf(replicaText, sizeof replicaText, "%08X%08X", replica.ID.Innards[1], replica.ID.Innards[0]);
    const std::string target = UnidText(db_, 8);
    EXPECT_EQ(chunk->AppendLink("", 0, replicaText, "0123456789ABCDEF0123456789ABCDEF", target.c_str(), nullptr, 0,
                                nullptr, 0, nullptr, 0),
              0);
    item.Save();
    // BodyEpub wins over Body for the book.
    tolva_test::Note other = tolva_test::OpenNote(db_, 16);
    TolvaRTItem epubBody(s.get());
    ASSERT_EQ(epubBody.CreateBackend(other, "BodyEpub", 1), 0);
    std::unique_ptr<TolvaRTChunk> c2(epubBody.DefineChunk("Everything"));
    c2->AppendText("Only in BodyEpub", 0, "Plain 10pt");
    epubBody.Save();
  }
  c->AddDoc("", "d.nsf", UnidText(db_, 8).c_str());
  {
    // A 1x1 PNG.
    static const unsigned char kPng[] = {
        0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00,
        0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1F, 0x15, 0xC4, 0x89, 0x00,
        0x00, 0x00, 0x0A, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0x00, 0x01, 0x00, 0x00, 0x05, 0x00, 0x01,
        0x0D, 0x0A, 0x2D, 0xB4, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
    std::ofstream(Path("cover.png"), std::ios::binary).write(reinterpret_cast<const char*>(kPng), sizeof kPng);
  }
  const std::vector<std::string> optionSets = {
      "",
      "Category1=Category",
      "Category1=Category Category2=Subject TOCPositionAfter=2",
      "TOCPositionAfter=9 UseTheme=Blue Threadmap=Yes",
      "IncludeTOC=No",
      "IncludeTOC=5",
      "TitlePage='My book' CoverImg='" + Path("cover.png") + "' dc:title='Q&A <1> \xC3\xA9' TOCTitle='Q&A <1>'",
      "TitlePage=Jpeg CoverImg='" + Path("p.jpg") + "' BookProducedBy='Press & Co'",
      "TitlePage=Missing CoverImgRes=nothing.gif",
  };
  std::vector<std::string> books;
  for (size_t i = 0; i < optionSets.size(); ++i) {
    const std::string book = Path("b" + std::to_string(i) + ".epub");
    const std::string options = LmbcsFromUtf8(optionSets[i]);
    TolvaRTItem* front = i == 1 ? Page("Front matter") : nullptr;
    TolvaRTItem* end = i == 1 ? Page("End matter") : nullptr;
    ASSERT_EQ(c->ExportToEPub(book.c_str(), "XHTML", options.c_str(), 0, nullptr, front, end), 1) << optionSets[i];
    books.push_back(book);
  }
  EXPECT_EQ(EpubProblems(books), "");
  std::string out;
  ASSERT_TRUE(Python(R"PY(
import sys, os, re, zipfile
d = os.path.dirname(sys.argv[1])
def book(i): return zipfile.ZipFile(os.path.join(d, 'b%d.epub' % i))
z = book(0); names = z.namelist()
opf = z.read('EPUB/content.opf').decode()
assert sum(n.startswith('EPUB/images/') for n in names) == 2, names
icons = [n for n in names if n.startswith('EPUB/xhtml/') and n.count('/') == 3]
assert sorted(os.path.basename(n) for n in icons) == sorted(['a_b.gif', 'x.gif', 'Grüße.gif']), icons
assert 'EPUB/icons/doclink.gif' in names and 'EPUB/icons/brokenlink.gif' in names
assert any('Only in BodyEpub' in ' '.join(z.read(n).decode().split()) for n in names if n.endswith('.xhtml'))
z = book(1); opf = z.read('EPUB/content.opf').decode()
assert 'FrontPages.xhtml' in opf and 'EndPages.xhtml' in opf and 'xhtml/toc2.xhtml' in opf
assert re.search(r'idref="html_toc"/>\s*<itemref idref="html_toc1"/>\s*<itemref idref="html_toc2"/>\s*<itemref idref="html1"', opf)
spine = re.findall(r'idref="([^"]+)"', book(2).read('EPUB/content.opf').decode())
assert spine.index('html_toc') == spine.index('html2') + 1, spine
spine = re.findall(r'idref="([^"]+)"', book(3).read('EPUB/content.opf').decode())
assert spine[-1] == 'html_toc' and spine.count('html_toc') == 1, spine
for i in (4, 5):
    opf = book(i).read('EPUB/content.opf').decode()
    assert 'idref="html_toc"' not in opf and 'type="toc"' not in opf and 'properties="nav"' in opf
z = book(6); opf = z.read('EPUB/content.opf').decode()
assert '<dc:title>Q&amp;A &lt;1&gt; é</dc:title>' in opf and 'properties="cover-image"' in opf
assert '<h1>Q&amp;A &lt;1&gt;</h1>' in z.read('EPUB/xhtml/nav.xhtml').decode()
assert 'src="../images/cover.png"' in z.read('EPUB/xhtml/titlepage.xhtml').decode()
opf = book(8).read('EPUB/content.opf').decode()
assert 'name="cover"' not in opf and 'titlepage.xhtml' in opf
)PY",
                     books[0], &out))
      << out;
}

// A book's pages hold what a book takes, whatever the documents carry: the author's HTML in
// the pages' vocabulary (what does not fit left out, and named), an event handler marks its
// page scripted, a picture without a source and a link to a server's path give way to their
// text, a title of blanks counts as none (its page and its entry are "Document n"), and a base
// font read from a page whose paragraphs change direction is CSS only.
TEST_F(DocumentRuns, BookPagesHoldWhatABookTakes) {
  auto passthru = [](TolvaRTChunk* chunk, const std::string& html) {
    EXPECT_EQ(chunk->AppendPassthruHTML(html.c_str(), static_cast<WORD>(html.size()), "Plain 10pt"), 0);
  };
  EditBody(4, [&](TolvaRTChunk* chunk) {
    passthru(chunk, "<table bordercolor=\"red\" cellpadding=\"3\"><tr><td onclick=\"x()\">Cell</td></tr></table>"
                    "<p><a href=\"https://example.com/\" target=\"_blank\">Away</a></p>");
  });
  EditBody(8, [&](TolvaRTChunk* chunk) {
    passthru(chunk, "<p><img src=\"\" alt=\"No picture\" /> <img alt=\"No source\" /> "
                    "<a href=\"/server/page.html\">Rooted</a></p>");
  });
  EditBody(16, [&](TolvaRTChunk* chunk) {
    // Most runs in one font: the page's base font. Then a paragraph right to left, and one
    // left to right after it.
    for (int i = 0; i < 60; ++i) {
      chunk->AppendParagraph("", "Bold 14pt Courier", nullptr, 0);
      chunk->AppendText(("Line " + std::to_string(i)).c_str(), 0, "Bold 14pt Courier");
    }
    chunk->AppendParagraph("RTL", "Bold 14pt Courier", nullptr, 0);
    chunk->AppendText("Right to left", 0, "Bold 14pt Courier");
    chunk->AppendParagraph("", "Bold 14pt Courier", nullptr, 0);
    chunk->AppendText("Left to right", 0, "Bold 14pt Courier");
  });
  {
    tolva_test::Note note = tolva_test::OpenNote(db_, 12);
    ASSERT_EQ(NSFItemSetText(note, "Subject", " ", MAXWORD), NOERROR);
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  }
  Collect("d.nsf");
  nrt_test::CaptureMessages();
  const std::string book = Path("held.epub");
  ASSERT_EQ(c->ExportToEPub(book.c_str(), "XHTML", "", 0, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(EpubProblems({book}), "");
  std::string messages;
  for (const std::string& m : nrt_test::Messages()) messages += m + "\n";
  EXPECT_NE(messages.find("Pass-through HTML in a book: left out cellpadding of <table>, target of <a>"),
            std::string::npos)
      << messages;
  std::string out;
  EXPECT_TRUE(Python(R"PY(
import sys, re, zipfile
z = zipfile.ZipFile(sys.argv[1])
opf = z.read('EPUB/content.opf').decode()
pages = {}
for n in z.namelist():
    if re.match(r'EPUB/xhtml/[0-9A-F]{32}\.xhtml$', n):
        text = ' '.join(z.read(n).decode().split())
        pages[n[5:]] = text
def page(words):
    found = [(k, p) for k, p in pages.items() if words in p]
    assert len(found) == 1, (words, list(pages.values()))
    return found[0]
href, p = page('Cell')
assert 'border-color:red' in p and 'bordercolor' not in p and 'target=' not in p and '>Away<' in p, p
assert re.search(r'<item href="' + re.escape(href) + r'"[^>]*properties="scripted"', opf), opf
_, p = page('Rooted')
assert '<img' not in p and 'No picture' in p and 'No source' in p and '/server/page.html' not in p, p
_, p = page('Right to left')
assert 'body {' not in p or re.search(r'body \{[^}]*:', p), p
assert 'ltr}' not in p and 'rtl}' not in p, p
_, p = page('Body of 3')
assert '<title>Document 3</title>' in p, p
nav = ' '.join(z.read('EPUB/xhtml/nav.xhtml').decode().split())
assert '>Document 3</a>' in nav and '></a>' not in nav, nav
print('ok')
)PY",
                     book, &out))
      << out;
}

// A chapter whose only script is a data block (a template the page's own code would read) runs
// nothing: it is not marked scripted, which epubcheck would refuse. A script the reading system
// runs keeps the mark.
TEST_F(DocumentRuns, OnlyScriptsThatRunMakeAChapterScripted) {
  const std::vector<std::pair<NOTEID, std::string>> scripts = {
      {4, "<span>Template</span><script type=\"x-handlebars-template\">&lt;p&gt;{{title}}&lt;/p&gt;</script>"},
      {8, "<span>Run</span><script type=\"text/javascript\">var shown = 1;</script>"},
      {12, "<span>Both</span><script type=\"application/json\">{\"a\": 1}</script><script>var b = 2;</script>"}};
  for (const auto& [id, html] : scripts) {
    tolva_test::Note note = tolva_test::OpenNote(db_, id);
    TolvaRTItem item(s.get());
    ASSERT_EQ(item.ConnectBackend(note, "Body", 0), 0);
    std::unique_ptr<TolvaRTChunk> chunk(item.DefineChunk("Everything"));
    ASSERT_EQ(chunk->AppendPassthruHTML(html.c_str(), static_cast<WORD>(html.size()), "Plain 10pt"), 0);
    item.Save();
  }
  const std::string book = Path("scripts.epub");
  ASSERT_EQ(c->ExportToEPub(book.c_str(), "XHTML", "", 0, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(EpubProblems({book}), "");
  std::string out;
  ASSERT_TRUE(Python(R"PY(
import sys, re, zipfile
import xml.etree.ElementTree as ET
z = zipfile.ZipFile(sys.argv[1])
ns = {'opf': 'http://www.idpf.org/2007/opf'}
items = ET.fromstring(z.read('EPUB/content.opf')).findall('.//opf:manifest/opf:item', ns)
marks = {}
for it in items:
    href = it.get('href')
    if not href.startswith('xhtml/') or href.count('/') != 1: continue
    page = z.read('EPUB/' + href).decode()
    kind = 'template' if 'x-handlebars-template' in page else 'json' if 'application/json' in page else \
           'js' if 'var shown' in page else None
    if kind: marks[kind] = 'scripted' in (it.get('properties') or '').split()
    elif '<script' in page: print(href, page)
print(sorted(marks.items()))
)PY",
                     book, &out))
      << out;
  EXPECT_EQ(out, "[('js', True), ('json', True), ('template', False)]\n");
}

// Every item of real rich text as the Body of a document: one book, XHTML pages, mail files.
TEST_F(Documents, EveryRealItemAsChapterPageAndMail) {
  const auto items = engine_test::CorpusItems();
  if (items.empty()) GTEST_SKIP() << "no corpus";
  std::vector<Doc> docs;
  for (const auto& [id, values] : items) {
    Doc doc = {Text("Subject", id)};
    for (const tolva_test::Bytes& v : values) doc.push_back(Item{"Body", TYPE_COMPOSITE, std::string(v.begin(), v.end()), 0});
    docs.push_back(doc);
  }
  MakeDb("corpus.nsf", docs);
  Collect("corpus.nsf");
  ASSERT_EQ(c->ExportToEPub(Path("corpus.epub").c_str(), "XHTML", "", 0, nullptr, nullptr, nullptr), 1);

  EXPECT_EQ(EpubProblems({Path("corpus.epub")}), "");
  ASSERT_EQ(c->ExportToHTML(Path("x/c.xhtml").c_str(), "XHTML", "Charset=UTF-8", 0), 1);
  // Every page well-formed (pass-through HTML is repaired in XHTML) and valid, except where the
  // author's own markup is not XHTML 1.0: one form's data-* attributes and labels for controls a
  // page in read mode does not have.
  std::string out;
  ASSERT_TRUE(Python(R"PY(
import sys, os, re, subprocess
root = os.path.dirname(sys.argv[1])
pages = [n for n in os.listdir(root) if n.endswith('.xhtml')]
bad = {}
for n in pages:
    path = os.path.join(root, n)
    assert subprocess.run(['xmllint', '--nonet', '--noout', path], capture_output=True).returncode == 0, n
    r = subprocess.run(['xmllint', '--valid', '--nonet', '--noout', path], capture_output=True)
    if r.returncode:
        title = re.search(r'<title>([^<]*)</title>', open(path, errors='replace').read()).group(1)
        bad[title] = sorted(set(re.findall(r'validity error : (.*)', r.stderr.decode())))
assert bad in ({}, {'b3ac10b4dad5b5c0': [
    'IDREF attribute for references an unknown ID "pw-id"', 'IDREF attribute for references an unknown ID "user-id"',
    'No declaration for attribute data-target of element a', 'No declaration for attribute data-toggle of element a']}), bad
print(len(pages))
)PY",
                     Path("x/c.xhtml"), &out))
      << out;
  EXPECT_EQ(out, std::to_string(items.size()) + "\n");
  ASSERT_EQ(c->ExportToMailArchive(Path("m/c.eml").c_str(), nullptr, "HTML", "", 0, "", 0, nullptr, nullptr, nullptr), 1);
  EXPECT_TRUE(Python(R"PY(
import sys, os, email
from email import policy
root = os.path.dirname(sys.argv[1])
names = [n for n in os.listdir(root) if n.endswith('.eml')]
assert len(names) == int(sys.argv[2] if len(sys.argv) > 2 else len(names))
for n in names:
    m = email.message_from_binary_file(open(os.path.join(root, n), 'rb'), policy=policy.default)
    for p in m.walk():
        assert not p.defects, (n, p.defects)
        for k, v in p.items(): assert not getattr(v, 'defects', ()), (n, k, v.defects)
    assert any(p.get_content_type() == 'text/html' for p in m.walk()), n
print(len(names))
)PY",
                     Path("m/c.eml"), &out))
      << out;
  EXPECT_EQ(out, std::to_string(items.size()) + "\n");
}

}  // namespace
}  // namespace export_test
