// `tolva import-html` and `tolva chunk … append-html` as a user runs them, each command a
// process of its own; the structural checker reads what they wrote.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "support/process.h"
#include "support/test_env.h"

namespace {

class ImportCli : public ::testing::Test {
 protected:
  void SetUp() override { tolva_test::WriteFile(folder.ini(), "Directory=" + folder.Path("data") + "\n"); }
  int Run(const std::string& program, const std::string& args, std::string* out, bool withStderr) {
    std::string cmd = "cd '" + folder.root() + "' && NOTES_INI='" + folder.ini() + "' '" + program + "' " + args;
    if (!withStderr) cmd = "(" + cmd + " 2>/dev/null)";
    out->clear();
    const int st = tolva_test::RunCommand(cmd, out);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  int Tolva(const std::string& args, std::string* out, bool withStderr = true) {
    const char* bin = std::getenv("TOLVA_BIN");
    return Run(bin ? bin : "tolva", args, out, withStderr);
  }
  int CdCheck(const std::string& note, std::string* out) { return Run(CDCHECK_BIN, "h.nsf " + note + " Body", out, true); }
  // The plain rendering of a note, white space folded.
  std::string Plain(const std::string& note) {
    std::string out;
    EXPECT_EQ(Tolva("render h.nsf " + note + " --format 'Plain Text' --out p.txt", &out), 0) << out;
    std::string text = tolva_test::ReadFile(folder.Path("p.txt")), folded;
    bool blank = false;
    for (char c : text) {
      if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
        blank = true;
        continue;
      }
      if (blank && !folded.empty()) folded += ' ';
      blank = false;
      folded += c;
    }
    return folded;
  }
  // The number of notes of the database (a new document shows as one more).
  int Notes() {
    std::string out;
    Run("/usr/bin/python3", "-c \"import sqlite3; print(sqlite3.connect('" + folder.Path("data/h.nsf") +
                       "').execute('SELECT count(*) FROM notes').fetchone()[0])\"",
        &out, false);
    return std::atoi(out.c_str());
  }
  tolva_test::TempDataFolder folder;
};

TEST_F(ImportCli, ImportHtmlMakesADocument) {
  std::string out;
  ASSERT_EQ(Tolva("--help", &out, false), 0);
  EXPECT_NE(out.find("import-html"), std::string::npos);
  ASSERT_EQ(Tolva("new h.nsf x", &out, false), 0) << out;
  tolva_test::WriteFile(folder.Path("p.html"),
                        "<h1>Heading here</h1><p>First <b>bold</b> and <i>italic</i> words.</p>"
                        "<p style=\"font-weight:700\">Second paragraph.</p>");
  ASSERT_EQ(Tolva("import-html h.nsf p.html", &out, false), 0) << out;
  const std::string line = out.substr(0, out.find('\n'));
  const std::string note = line.substr(0, line.find('\t'));
  ASSERT_EQ(line.size() - note.size(), 33u) << line;  // a tab and 32 hexadecimal digits
  ASSERT_EQ(CdCheck(note, &out), 0) << out;
  const std::string plain = Plain(note);
  for (const char* words : {"Heading here", "First bold and italic words.", "Second paragraph."})
    EXPECT_NE(plain.find(words), std::string::npos) << plain;

  // Appended to that note's item, found by its id or its UNID.
  tolva_test::WriteFile(folder.Path("more.html"), "<p>More text.</p>");
  ASSERT_EQ(Tolva("import-html h.nsf more.html --note " + note, &out, false), 0) << out;
  ASSERT_EQ(Tolva("import-html h.nsf more.html --note " + line.substr(note.size() + 1), &out, false), 0) << out;
  EXPECT_NE(Plain(note).find("Second paragraph. More text. More text."), std::string::npos) << Plain(note);
  std::string text = tolva_test::ReadFile(folder.Path("p.txt"));
  EXPECT_EQ(text.find("paragraph.More"), std::string::npos) << text;
  EXPECT_EQ(text.find("text.More"), std::string::npos) << text;
  ASSERT_EQ(CdCheck(note, &out), 0) << out;
}

// A page's line break reads as a line break in every text query of the host: get-text, the
// Text property and a script's GetTextValue and GetUnformattedText answer the whole text.
TEST_F(ImportCli, ALineBreakReadsAsALineBreakInEveryTextQuery) {
  using tolva_test::RunHost;
  ASSERT_EQ(RunHost(folder, "new h.nsf x").code, 0);
  tolva_test::WriteFile(folder.Path("br.html"), "<p>Line one<br>line two</p><p>Third paragraph</p>");
  tolva_test::HostOutcome r = RunHost(folder, "import-html h.nsf br.html");
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string note = r.out.substr(0, r.out.find('\t')), chunk = "chunk h.nsf " + note + " Body ";
  r = RunHost(folder, chunk + "Everything get-text '|'");
  EXPECT_EQ(r.out, "Line one\nline two|Third paragraph\n") << r.err;
  r = RunHost(folder, chunk + "Everything get Text");
  EXPECT_EQ(r.out, "Line one\nline two\n") << r.err;
  tolva_test::WriteFile(folder.Path("s.json"), R"([{"method":"GetTextValue","params":[""],"id":1},
                                                  {"method":"GetUnformattedText","id":2}])");
  r = RunHost(folder, "script h.nsf s.json --note " + note + " --item Body --chunk Everything");
  EXPECT_NE(r.out.find(R"("result": "Line one\nline two", "id": 1)"), std::string::npos) << r.out << r.err;
  EXPECT_NE(r.out.find(R"("result": "Line one\nline twoThird paragraph", "id": 2)"), std::string::npos) << r.out;
}

// A page's escaped text that reads like bracketed markup ("[<script>…]", as a manual shows a
// command's arguments) stays text on every road, above all the pages that pass an author's
// bracketed markup through: it never becomes an element, let alone a script.
TEST_F(ImportCli, EscapedBracketedMarkupStaysText) {
  using tolva_test::RunHost;
  ASSERT_EQ(RunHost(folder, "new h.nsf x").code, 0);
  tolva_test::WriteFile(folder.Path("s.html"),
                        "<p>[&lt;script&gt;alert(1)&lt;/script&gt;]</p><dl><dt>[&lt;refname&gt;&#8230;]</dt>"
                        "<dd>names</dd></dl>");
  tolva_test::HostOutcome r = RunHost(folder, "import-html h.nsf s.html");
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string note = r.out.substr(0, r.out.find('\t'));
  r = RunHost(folder, "chunk h.nsf " + note + " Body Everything get-text");
  EXPECT_NE(r.out.find("[<script>alert(1)</script>]\n[<refname>\u2026]"), std::string::npos) << r.out << r.err;
  for (const auto& [format, out] : {std::pair{"html-files", "o.html"}, std::pair{"html-files", "o.xhtml"},
                                     std::pair{"mht", "o.mht"}, std::pair{"epub", "o.epub"}}) {
    r = RunHost(folder, std::string("export h.nsf --ids ") + note + " --format " + format + " --out " + out);
    ASSERT_EQ(r.code, 0) << out << r.err;
  }
  r = RunHost(folder, "item export-html h.nsf " + note + " Body m.html --format HTML --memo");
  ASSERT_EQ(r.code, 0) << r.err;
  // Every page written, as a browser's parser reads it: the two runs are text, no element.
  tolva_test::WriteFile(folder.Path("read.py"), R"(
import glob, zipfile, email, email.policy, html.parser
pages = [open(p, encoding='utf-8').read() for p in glob.glob('*.html') + glob.glob('*.xhtml')]
book = zipfile.ZipFile('o.epub')
pages += [book.read(n).decode() for n in book.namelist() if n.endswith('html')]
m = email.message_from_binary_file(open('o.mht', 'rb'), policy=email.policy.default)
pages += [p.get_content() for p in m.walk() if p.get_content_type() == 'text/html']
class P(html.parser.HTMLParser):
    def handle_starttag(self, tag, attrs):
        if tag in ('script', 'refname'): print('element', tag)
for p in pages: P().feed(p)
print(len(pages), 'pages')
)");
  std::string out;
  EXPECT_EQ(Run("/usr/bin/python3", "read.py", &out, true), 0) << out;
  EXPECT_EQ(out.find("element"), std::string::npos) << out;
  EXPECT_GE(std::atoi(out.c_str()), 5) << out;
}

// Every text query of the host answers the whole text, however long: the return buffer of the
// library's calls (65,340 bytes) cuts nothing the host prints or a script answers.
TEST_F(ImportCli, EveryTextQueryAnswersTheWholeText) {
  using tolva_test::RunHost;
  ASSERT_EQ(RunHost(folder, "new h.nsf x").code, 0);
  std::string page;
  for (int i = 0; i < 10000; ++i) page += "<p>w" + std::to_string(i) + " alpha beta gamma delta</p>";
  tolva_test::WriteFile(folder.Path("big.html"), page);
  tolva_test::HostOutcome r = RunHost(folder, "import-html h.nsf big.html");
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string note = r.out.substr(0, r.out.find('\t')), chunk = "chunk h.nsf " + note + " Body Everything ";
  // The words w0 .. w9999 in order, each once, in the text an answer holds.
  auto whole = [](const std::string& text) {
    size_t at = 0;
    for (int i = 0; i < 10000; ++i) {
      const std::string word = "w" + std::to_string(i) + " alpha";
      const size_t found = text.find(word, at);
      if (found == std::string::npos) return "w" + std::to_string(i) + " missing";
      at = found + word.size();
    }
    return std::string();
  };
  r = RunHost(folder, chunk + "get-text ' '");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_GT(r.out.size(), 280000u);
  EXPECT_EQ(whole(r.out), "");
  r = RunHost(folder, chunk + "get UnformattedText");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(whole(r.out), "");
  tolva_test::WriteFile(folder.Path("s.json"), R"([{"method":"getUnformattedText","id":1}])");
  r = RunHost(folder, "script h.nsf s.json --note " + note + " --item Body --chunk Everything");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(whole(r.out), "");
}

TEST_F(ImportCli, FailuresMakeNothing) {
  std::string out;
  ASSERT_EQ(Tolva("new h.nsf x", &out, false), 0) << out;
  const int notes = Notes();
  ASSERT_GT(notes, 0);
  EXPECT_EQ(Tolva("import-html h.nsf missing.html", &out), 1);
  EXPECT_NE(out.find("cannot read missing.html: No such file or directory"), std::string::npos) << out;
  std::string nested;
  for (int i = 0; i < 10; ++i) nested += "<table><tr><td>";
  tolva_test::WriteFile(folder.Path("deep.html"), nested + "x");
  EXPECT_EQ(Tolva("import-html h.nsf deep.html", &out), 1);
  EXPECT_NE(out.find("status 14409"), std::string::npos) << out;
  EXPECT_EQ(Notes(), notes);
  EXPECT_EQ(Tolva("import-html h.nsf", &out), 2);
  // The keyword "errors": the cleaner only reports; an empty document is made.
  tolva_test::WriteFile(folder.Path("p.html"), "<p>x</p>");
  EXPECT_EQ(Tolva("import-html h.nsf p.html --options errors", &out, false), 0) << out;
  EXPECT_EQ(Notes(), notes + 1);
}

TEST_F(ImportCli, APageReadFromAPipeIsReadWhole) {
  // A pipe cannot seek back over what was read to learn the character set: the start of the
  // page, and what lies past the first read, must both arrive.
  std::string out;
  ASSERT_EQ(Tolva("new h.nsf x", &out, false), 0) << out;
  std::string page = "<p>Opening words.</p>";
  for (int i = 0; i < 2000; ++i) page += "<p>Filler paragraph number " + std::to_string(i) + ".</p>";
  page += "<p>Closing words.</p>";
  ASSERT_GT(page.size(), 70000u);
  tolva_test::WriteFile(folder.Path("big.html"), page);
  const char* bin = std::getenv("TOLVA_BIN");
  ASSERT_EQ(Run("sh", std::string("-c \"cat big.html | '") + (bin ? bin : "tolva") +
                          "' import-html h.nsf /dev/stdin 2>/dev/null\"",
                &out, false),
            0)
      << out;
  const std::string note = out.substr(0, out.find('\t'));
  const std::string plain = Plain(note);
  EXPECT_EQ(plain.find("Opening words. Filler paragraph number 0."), 0u) << plain.substr(0, 200);
  EXPECT_NE(plain.find("number 1999. Closing words."), std::string::npos);
}

TEST_F(ImportCli, ChunkAppendHtmlKeepsThePagesCharacters) {
  std::string out;
  ASSERT_EQ(Tolva("new h.nsf x", &out, false), 0) << out;
  const std::string note = out.substr(0, out.find('\n'));
  ASSERT_EQ(Tolva("chunk h.nsf " + note + " Body Everything append-html INLINE '<p>\xC3\xA9t\xC3\xA9</p>'", &out), 0) << out;
  tolva_test::WriteFile(folder.Path("l1.html"),
                        "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=ISO-8859-1\">"
                        "<p>caf\xE9 \xA9 na\xEFve</p>");
  ASSERT_EQ(Tolva("chunk h.nsf " + note + " Body Everything append-html FILE l1.html", &out), 0) << out;
  ASSERT_EQ(Tolva("chunk h.nsf " + note + " Body Everything insert-html INLINE '<p>first</p>'", &out), 0) << out;
  const std::string plain = Plain(note);
  EXPECT_EQ(plain.find("first"), 0u) << plain;
  EXPECT_NE(plain.find("\xC3\xA9t\xC3\xA9"), std::string::npos) << plain;
  EXPECT_NE(plain.find("caf\xC3\xA9 \xC2\xA9 na\xC3\xAFve"), std::string::npos) << plain;
  ASSERT_EQ(CdCheck(note, &out), 0) << out;
}

// A page with a table, a list, a link and a picture: one table whose cells hold the page's
// cells in order, an item holding the list's text, valid XHTML when rendered again.
TEST_F(ImportCli, PageWithATableAndAListRendersValidXhtml) {
  std::string out;
  ASSERT_EQ(Tolva("new h.nsf x", &out, false), 0) << out;
  tolva_test::WriteFile(folder.Path("dot.gif"), std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!"
                                                            "\xf9\x04\x01\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01"
                                                            "\x00\x00\x02\x02" "D\x01\x00;", 43));
  tolva_test::WriteFile(folder.Path("e.html"),
                        "<table border=\"1\"><tr><td>a1</td><td>b1</td></tr><tr><td>a2</td><td>b2</td></tr></table>\n"
                        "<ul><li>one</li><li>two</li></ul>\n"
                        "<a href=\"https://example.com/x?y=1&amp;z=2\">link text</a> <img src=\"dot.gif\" alt=\"dot\">");
  ASSERT_EQ(Tolva("import-html h.nsf e.html", &out, false), 0) << out;
  const std::string note = out.substr(0, out.find('\t'));
  ASSERT_EQ(CdCheck(note, &out), 0) << out;
  ASSERT_EQ(Tolva("chunk h.nsf " + note + " Body Everything count Table", &out, false), 0) << out;
  EXPECT_EQ(out, "1\n");
  ASSERT_EQ(Tolva("render h.nsf " + note + " --format XHTML --out e.xhtml", &out), 0) << out;
  if (std::system("command -v xmllint >/dev/null 2>&1") != 0) GTEST_SKIP() << "no xmllint";
  ASSERT_EQ(Run("xmllint", "--valid --nonet --noout e.xhtml", &out, true), 0) << out;
  // The cells and the items as a parser reads them (entities expanded from the DTD).
  ASSERT_EQ(Run("sh", "-c \"xmllint --nonet --loaddtd --noent e.xhtml | /usr/bin/python3 -c \\\"import sys, xml.etree.ElementTree as E; "
                      "n='{http://www.w3.org/1999/xhtml}'; r=E.fromstring(sys.stdin.read()); "
                      "t=lambda e: ''.join(e.itertext()).strip(); "
                      "print(' '.join(t(c) for c in r.iter(n+'td'))); print(' '.join(t(c) for c in r.iter(n+'li')))\\\"\"",
                &out, true),
            0)
      << out;
  EXPECT_EQ(out, "a1 b1 a2 b2\none two\n");
}

// What a browser shows of a page and of the document imported from it, rendered as HTML 4.01
// (onsgmls reads it) and as XHTML: the same words, each linked where the page links it, and
// each in-page link leading to the same words. A table that only looks like a section's title
// bar (an arrow alone in its first cell) keeps its words, and no title is made up; an anchor
// around a heading, a division or a list is where its link leads; a link around a heading or a
// list links every word of it.
TEST_F(ImportCli, ABrowserShowsThePagesWordsAndLinksAgain) {
  if (!tolva_test::HaveTool("/usr/bin/chromium")) GTEST_SKIP() << "no chromium";
  std::string out;
  ASSERT_EQ(Tolva("new h.nsf x", &out, false), 0) << out;
  const std::vector<std::pair<std::string, std::string>> pages = {
      {"looks", "<div><table><tr><td style=\"width: 1em;\">&#9660;</td><td>Languages</td></tr></table></div>"
                "<p>Second paragraph here.</p>"
                "<div><table><tr><td>&#9654;</td><td>Contents</td></tr><tr><td>one</td><td>two</td></tr></table></div>"},
      {"wraps", "<p><a href=\"#s1\">to s1</a> <a href=\"#n\">to n</a> <a href=\"#d\">to d</a> <a href=\"#l\">to l</a></p>"
                "<a id=\"s1\"><h2>Map Type</h2></a><p>Words of the section.</p>"
                "<a name=\"n\"><h3>Named heading</h3></a>"
                "<a id=\"d\"><div><p>In a division</p></div></a>"
                "<a id=\"l\"><ul><li>First item</li><li>Second item</li></ul></a>"
                "<a href=\"https://example.com/h\"><h1>Linked heading</h1></a>"
                "<a href=\"https://example.com/l\"><ul><li>one</li><li>two</li></ul></a><p>after</p>"},
  };
  std::string files;
  for (const auto& [name, page] : pages) {
    tolva_test::WriteFile(folder.Path(name + ".html"), page);
    ASSERT_EQ(Tolva("import-html h.nsf " + name + ".html", &out, false), 0) << out;
    const std::string note = out.substr(0, out.find('\t'));
    for (const char* format : {"HTML", "XHTML"}) {
      const std::string file = name + "." + format + ".html";
      ASSERT_EQ(Tolva("render h.nsf " + note + " --format " + format + " --out " + file, &out), 0) << out;
      files += " " + name + ".html " + file;
    }
    if (tolva_test::HaveTool("onsgmls")) {
      EXPECT_EQ(tolva_test::Html4Problems(folder.Path(name + ".HTML.html")), "") << name;
    }
  }
  // Each page: its words, each with the link it stands in; and where each in-page link leads
  // (the first two words from its target on).
  const char* kShown =
      "(() => { const words = []; const w = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);"
      " for (let n; (n = w.nextNode()); ) { const a = n.parentElement.closest('a[href]');"
      "  for (const x of n.nodeValue.split(/\\\\s+/)) if (x) words.push(x + (a ? ' -> ' + a.getAttribute('href') : '')); }"
      " const leads = Array.from(document.querySelectorAll('a[href^=\\\"#\\\"]')).map(a => {"
      "  const id = decodeURIComponent(a.getAttribute('href').slice(1));"
      "  const t = document.getElementById(id) || document.getElementsByName(id)[0];"
      "  if (!t) return a.getAttribute('href') + ' -> nothing';"
      "  const next = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT); next.currentNode = t;"
      "  const found = []; for (let n; found.length < 2 && (n = next.nextNode()); )"
      "   found.push(...n.nodeValue.split(/\\\\s+/).filter(x => x));"
      "  return a.getAttribute('href') + ' -> ' + found.slice(0, 2).join(' '); });"
      " return JSON.stringify({words, leads}); })()";
  const std::string tools = std::string(TOLVA_FIXTURES) + "/../cli";
  tolva_test::WriteFile(folder.Path("check.py"),
                        "import sys\nsys.path.insert(0, '" + tools + "')\nfrom archive_view import evaluated\n"
                        "files = sys.argv[1:]\n"
                        "seen = evaluated('/usr/bin/chromium', files, \"" + std::string(kShown) + "\")\n"
                        "for page, rendered in zip(files[::2], files[1::2]):\n"
                        "    if seen[page] != seen[rendered] or any(l.endswith('nothing') for l in seen[page]['leads']):\n"
                        "        print(rendered, seen[rendered], 'the page:', seen[page])\n"
                        "print('checked', len(files) // 2)\n");
  ASSERT_EQ(Run("/usr/bin/python3", "check.py" + files, &out, true), 0) << out;
  EXPECT_EQ(out, "checked 4\n");
}

// The pictures a page names, as a user imports a documentation tree: without SiteRoot= only
// those inside the page's folder come in; with it those above it ("../images/x.gif") and from the
// site's root ("/images/x.gif") too; a symbolic link leading out of the limit never brings its
// file in, nor do a named pipe (picture or style sheet: the import does not wait on it) or a
// folder, which warnings name. A package's page and pictures whose names are not ASCII are found.
TEST_F(ImportCli, PicturesComeFromInsideTheSiteOnly) {
  std::string out;
  ASSERT_EQ(Tolva("new h.nsf x", &out, false), 0) << out;
  const std::string gif("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00\x00,"
                        "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02" "D\x01\x00;", 43);
  ASSERT_EQ(Run("sh", "-c 'mkdir -p site/images site/sub elsewhere'", &out, true), 0) << out;
  tolva_test::WriteFile(folder.Path("site/images/banner.gif"), gif);
  tolva_test::WriteFile(folder.Path("site/sub/beside.gif"), gif);
  tolva_test::WriteFile(folder.Path("elsewhere/b.gif"), gif);
  ASSERT_EQ(Run("sh", "-c 'ln -s " + folder.Path("elsewhere/b.gif") + " site/sub/pic.gif && mkfifo site/sub/f.gif "
                      "site/sub/s.css && mkdir site/sub/d.gif'",
                &out, true),
            0)
      << out;
  tolva_test::WriteFile(folder.Path("site/sub/page.html"),
                        "<html><head><link rel=stylesheet href=\"s.css\"></head><body><p>"
                        "<img src=\"beside.gif\" alt=\"beside\"> <img src=\"../images/banner.gif\" alt=\"up\"> "
                        "<img src=\"/images/banner.gif\" alt=\"rooted\"> <img src=\"pic.gif\" alt=\"linked\"> "
                        "<img src=\"f.gif\" alt=\"piped\"> <img src=\"d.gif\" alt=\"folder\"></p></body></html>");
  const char* bin = std::getenv("TOLVA_BIN");
  // The alt texts of the pictures taken in (the rendered page names them by the files it wrote,
  // a reference by its own src), and what the import said.
  auto imported = [&](const std::string& page, const std::string& options, std::string* said) {
    EXPECT_EQ(Run("timeout", std::string("20 '") + (bin ? bin : "tolva") + "' import-html h.nsf " + page +
                                 (options.empty() ? "" : " --options '" + options + "'"),
                  said, true),
              0)
        << *said;
    // The note id is the line the import prints; the rest is what it said.
    const size_t tab = said->find('\t');
    const size_t line = tab == std::string::npos ? 0 : said->rfind('\n', tab) + 1;
    const std::string note = tab == std::string::npos ? "" : said->substr(line, tab - line);
    said->erase(line, said->find('\n', tab) + 1 - line);
    std::string printed;
    EXPECT_EQ(Tolva("render h.nsf " + note + " --format XHTML --out out/p.xhtml", &printed), 0) << printed;
    EXPECT_EQ(Run("/usr/bin/python3", "-c \"import html.parser\nclass P(html.parser.HTMLParser):\n"
                                      "  def handle_starttag(self, tag, attrs):\n"
                                      "    a = dict(attrs)\n"
                                      "    if tag == 'img' and a['src'].startswith('Body'): print(a['alt'], end=' ')\n"
                                      "P().feed(open('out/p.xhtml', encoding='utf-8').read())\"",
                  &printed, true),
              0)
        << printed;
    return printed;
  };
  std::string said;
  EXPECT_EQ(imported("site/sub/page.html", "", &said), "beside ");
  for (const char* name : {"'f.gif' is a named pipe, not a file", "'s.css' is a named pipe, not a file",
                           "'d.gif' is a folder, not a file"})
    EXPECT_NE(said.find(name), std::string::npos) << name << "\n" << said;
  EXPECT_EQ(imported("site/sub/page.html", "SiteRoot=site", &said), "beside up rooted ");
  // A link inside the root is followed; "/images" is not at this root.
  EXPECT_EQ(imported("site/sub/page.html", "SiteRoot=" + folder.root(), &said), "beside up linked ");
  // A package's page and picture by their own names.
  tolva_test::WriteFile(folder.Path("caf\xC3\xA9.gif"), gif);
  tolva_test::WriteFile(folder.Path("page.html"), "<p><img src=\"caf\xC3\xA9.gif\" alt=\"cafe\"></p>");
  ASSERT_EQ(Run("/usr/bin/python3", "-c \"import zipfile\nz = zipfile.ZipFile('p.zip', 'w')\n"
                                    "z.write('page.html', 's\\u00e9ite.html')\nz.write('caf\\u00e9.gif')\"",
                &out, true),
            0)
      << out;
  EXPECT_EQ(imported("s\xC3\xA9ite.html", "Package=p.zip", &said), "cafe ");
  EXPECT_EQ(said, "");
}

// The kernel's files are no pictures or style sheets, even inside the site root: a file of
// /proc or /sys (a regular file to stat, but one whose reading may take what it gives, as
// /proc/kmsg does) is never opened for reading, and the import names it as it names a pipe.
TEST_F(ImportCli, KernelFilesAreNeverReadForAPage) {
  std::string out;
  ASSERT_EQ(Tolva("new h.nsf x", &out, false), 0) << out;
  tolva_test::WriteFile(folder.Path("page.html"),
                        "<html><head><link rel=stylesheet href=\"/proc/self/status\">"
                        "<link rel=stylesheet href=\"file:///sys/kernel/uevent_seqnum\"></head><body><p>"
                        "<img src=\"/proc/self/cmdline\" alt=\"proc\"> words</p></body></html>");
  std::string said;
  ASSERT_EQ(Tolva("import-html h.nsf page.html --options SiteRoot=/", &said), 0) << said;
  for (const char* name : {"the style sheet '/proc/self/status' is in the kernel's proc file system",
                           "the style sheet 'file:///sys/kernel/uevent_seqnum' is in the kernel's sys file system",
                           "the picture '/proc/self/cmdline' is in the kernel's proc file system"})
    EXPECT_NE(said.find(name), std::string::npos) << name << "\n" << said;
}

// A page has an end: one larger than the import takes (64 MiB) is refused whole, one that
// never ends (/dev/zero) is read no further than that, and no document is made. The host's
// memory stays bounded on the way (a host that held the endless page would pass 1 GiB within
// seconds: it is stopped there).
TEST_F(ImportCli, APageWithoutAnEndIsReadNoFurtherThanTheLimit) {
  std::string out;
  ASSERT_EQ(Tolva("new h.nsf x", &out, false), 0) << out;
  ASSERT_EQ(Run("truncate", "-s 64M big.html", &out, true), 0) << out;
  ASSERT_EQ(Run("sh", "-c 'printf \"<p>x</p>\" >> big.html'", &out, true), 0) << out;
  const int notes = Notes();
  const char* bin = std::getenv("TOLVA_BIN");
  for (const char* page : {"big.html", "/dev/zero"}) {
    SCOPED_TRACE(page);
    const std::string command = "cd '" + folder.root() + "' && NOTES_INI='" + folder.ini() + "' exec '" +
                                (bin ? bin : "tolva") + "' import-html h.nsf " + page +
                                " </dev/null >out.txt 2>err.txt";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    long peak = 0;  // kB
    int status = 0;
    for (int waited = 0; waited < 2400 && waitpid(child, &status, WNOHANG) == 0; ++waited) {
      const std::string proc = tolva_test::ReadFile("/proc/" + std::to_string(child) + "/status");
      const size_t at = proc.find("VmRSS:");
      if (at != std::string::npos) peak = std::max(peak, std::atol(proc.c_str() + at + 6));
      if (peak > (1l << 20) || waited == 2399) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "still reading at " << peak << " kB after " << waited / 20 << " s";
      }
      usleep(50000);
    }
    ASSERT_TRUE(WIFEXITED(status)) << status;
    const std::string err = tolva_test::ReadFile(folder.Path("err.txt"));
    EXPECT_EQ(WEXITSTATUS(status), 1) << err;
    EXPECT_EQ(tolva_test::Lines(err), 1u) << err;
    EXPECT_NE(err.find(std::string("the page '") + page + "' is larger than 64 MiB"), std::string::npos) << err;
    EXPECT_EQ(tolva_test::ReadFile(folder.Path("out.txt")), "");
    EXPECT_EQ(Notes(), notes);
  }
}

// A layer placed far off the page: the import keeps its lengths within what an integer holds,
// and the page, the mail and the book written from it say so (under the sanitizer build a
// conversion out of range stops the host).
TEST_F(ImportCli, ALayerFarOffThePageStaysInRange) {
  std::string out;
  ASSERT_EQ(Tolva("new h.nsf x", &out, false), 0) << out;
  tolva_test::WriteFile(folder.Path("l.html"),
                        "<div style=\"position:absolute;left:3000000000px;top:-3000000000px;width:10px;"
                        "height:10px\">x</div>");
  ASSERT_EQ(Tolva("import-html h.nsf l.html", &out, false), 0) << out;
  const std::string note = out.substr(0, out.find('\t'));
  ASSERT_EQ(Tolva("render h.nsf " + note + " --format XHTML --out l.xhtml", &out), 0) << out;
  ASSERT_EQ(Tolva("item export-mime h.nsf " + note + " Body l.eml", &out), 0) << out;
  ASSERT_EQ(Tolva("item export-epub h.nsf " + note + " Body l.epub", &out), 0) << out;
  tolva_test::WriteFile(folder.Path("lengths.py"), R"PY(
import sys, re, zipfile, email, tinycss2
from email import policy
from html.parser import HTMLParser
d = sys.argv[1]
pages = {'page': open(d + '/l.xhtml', encoding='utf-8').read()}
m = email.message_from_binary_file(open(d + '/l.eml', 'rb'), policy=policy.default)
pages['mail'] = [p for p in m.walk() if p.get_content_type() == 'text/html'][0].get_content()
z = zipfile.ZipFile(d + '/l.epub')
pages['book'] = ''.join(z.read(n).decode() for n in z.namelist() if n.endswith('html'))
for name, page in sorted(pages.items()):
    found = []
    class P(HTMLParser):
        def handle_starttag(self, tag, attrs):
            s = dict(attrs).get('style') or ''
            if tag == 'div' and 'position' in s:
                for decl in tinycss2.parse_declaration_list(s, skip_whitespace=True, skip_comments=True):
                    if decl.name in ('left', 'top'):
                        found.append(decl.name + '=' + tinycss2.serialize(decl.value).strip())
    P().feed(page)
    print(name, ' '.join(sorted(found)))
)PY");
  ASSERT_EQ(Run("/usr/bin/python3", "lengths.py '" + folder.root() + "'", &out, true), 0) << out;
  EXPECT_EQ(out,
            "book left=2147483647px top=-2147483648px\n"
            "mail left=2147483647px top=-2147483648px\n"
            "page left=2147483647px top=-2147483648px\n");
}

}  // namespace
