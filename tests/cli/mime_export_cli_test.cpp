// The exports of a mail's body (native MIME part items) as a user runs them: a mail without an
// HTML part rendered from its plain part on every road, a mail with inline pictures and an
// attached file exported with the files beside the page, as a book and as a calendar entry;
// the database compared through sqlite3 before and after, pages read by Python's HTML parser
// and xmllint, books by epubcheck and Python's zipfile.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "mime_cli_fixture.h"

namespace {

class MimeExportCli : public mime_cli::MimeCli {
 protected:
  // The words of a page's text (Python's HTML parser), white space folded.
  std::string Words(const std::string& page) {
    const std::string script =
        "import html.parser, sys\n"
        "class P(html.parser.HTMLParser):\n"
        "    text = []\n"
        "    skip = 0\n"
        "    def handle_starttag(self, tag, attrs): self.skip += tag in ('title', 'style', 'script')\n"
        "    def handle_endtag(self, tag): self.skip -= tag in ('title', 'style', 'script')\n"
        "    def handle_data(self, d):\n"
        "        if not self.skip: self.text.append(d)\n"
        "p = P(); p.feed(open(sys.argv[1], encoding='utf-8').read())\n"
        "print(' '.join(''.join(p.text).replace('\\xa0', ' ').split()))\n";
    tolva_test::WriteFile(folder.Path("words.py"), script);
    std::string out;
    EXPECT_EQ(Run("/usr/bin/python3", "words.py '" + page + "'", &out), 0) << out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  // The document type declaration of a page as Python's HTML parser reads it ("" for none).
  std::string Doctype(const std::string& page) {
    const std::string script =
        "import html.parser, sys\n"
        "class P(html.parser.HTMLParser):\n"
        "    decl = ''\n"
        "    def handle_decl(self, d): self.decl = self.decl or d\n"
        "p = P(); p.feed(open(sys.argv[1], encoding='utf-8').read()); p.close()\n"
        "print(p.decl)\n";
    tolva_test::WriteFile(folder.Path("decl.py"), script);
    std::string out;
    EXPECT_EQ(Run("/usr/bin/python3", "decl.py '" + page + "'", &out), 0) << out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  std::string EpubProblems(const std::string& book) {
    std::string out;
    const int rc = Run("java", "-jar /usr/share/java/epubcheck.jar '" + book + "' 2>&1", &out);
    return rc == 0 && out.find("No errors or warnings detected") != std::string::npos ? "" : out;
  }
};

// A mail with only a plain part: every export renders its text (converted in a copy of the
// note) and the stored message stays as it is.
TEST_F(MimeExportCli, PlainMailOnEveryRoad) {
  Mail("charset p.eml utf-8 base64 plain");
  const std::string note = Imported("p.eml");
  const std::string words = File("p.eml.words");
  const std::string before = Dump();
  std::string out;
  ASSERT_EQ(Tolva("item export-html i.nsf " + note + " Body p.html --format HTML 2>&1", &out), 0) << out;
  EXPECT_EQ(Words(folder.Path("p.html")), words);
  EXPECT_NE(File("p.html").find("<br"), std::string::npos) << File("p.html");  // the line break kept
  ASSERT_EQ(Tolva("item export-html i.nsf " + note + " Body p.xhtml --format XHTML --memo 2>&1", &out), 0) << out;
  EXPECT_EQ(Run("xmllint", "--valid --nonet --noout p.xhtml 2>&1", &out), 0) << out;
  EXPECT_EQ(Words(folder.Path("p.xhtml")).find(words) != std::string::npos, true) << Words(folder.Path("p.xhtml"));
  EXPECT_EQ(Plain(note), words);  // `tolva render`
  ASSERT_EQ(Tolva("item export-epub i.nsf " + note + " Body p.epub 2>&1", &out), 0) << out;
  EXPECT_EQ(EpubProblems("p.epub"), "");
  ASSERT_EQ(Tolva("item export-ics i.nsf p.ics " + note + " 2>&1", &out), 0) << out;
  EXPECT_NE(File("p.ics").find("second line"), std::string::npos) << File("p.ics");
  EXPECT_EQ(Dump(), before);
  // The in-note targets are the note's changes by design; the message itself stays.
  ASSERT_EQ(Tolva("item convert-html i.nsf " + note + " Body --field HT --text 2>&1", &out), 0) << out;
  ASSERT_EQ(Tolva("item mime-text i.nsf " + note + " HT", &out), 0) << out;
  tolva_test::WriteFile(folder.Path("ht.html"), out);
  EXPECT_EQ(Words(folder.Path("ht.html")), words);
  ASSERT_EQ(Tolva("item mime-parts i.nsf " + note + " Body", &out), 0) << out;
  EXPECT_NE(out.find("text/plain"), std::string::npos) << out;
  // Its HTML part alone: there is none, which fails and writes nothing.
  EXPECT_EQ(Tolva("item mime-parts i.nsf " + note + " Body --html --out none.html 2>&1", &out), 1) << out;
  EXPECT_NE(out.find("the mail has no HTML part"), std::string::npos) << out;
  EXPECT_FALSE(std::filesystem::exists(folder.Path("none.html")));
}

// A mail with an HTML part rendered into its own note, as text items (--text) and as a
// rich-text item: both hold the mail's words; item mime-text prints a rendering of any length
// whole and fails on an item the note does not have.
TEST_F(MimeExportCli, HtmlMailRenderedIntoItsNote) {
  Mail("charset h.eml utf-8 base64 html");
  const std::string note = Imported("h.eml");
  // The words in order; the rendering's paragraphs are blocks, which the parser joins as they
  // stand, so the blanks between them are not compared.
  auto squeezed = [](std::string s) {
    s.erase(std::remove_if(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c); }), s.end());
    return s;
  };
  const std::string words = squeezed(File("h.eml.words"));
  std::string out;
  ASSERT_EQ(Tolva("item convert-html i.nsf " + note + " Body --field HT --text 2>&1", &out), 0) << out;
  ASSERT_EQ(Tolva("item mime-text i.nsf " + note + " HT 2>&1", &out), 0) << out;
  tolva_test::WriteFile(folder.Path("ht.html"), out);
  EXPECT_EQ(squeezed(Words(folder.Path("ht.html"))), words);
  ASSERT_EQ(Tolva("item convert-html i.nsf " + note + " Body --field RT 2>&1", &out), 0) << out;
  ASSERT_EQ(Tolva("item export-html i.nsf " + note + " RT rt.txt --format 'Plain Text' 2>&1", &out), 0) << out;
  EXPECT_NE(squeezed(Words(folder.Path("rt.txt"))).find(words), std::string::npos) << File("rt.txt");
  EXPECT_EQ(Tolva("item mime-text i.nsf " + note + " Missing 2>&1", &out), 1) << out;
  EXPECT_NE(out.find("has no item Missing"), std::string::npos) << out;

  // A rendering past the 64 KB of one value: every piece is printed.
  std::string body;
  for (int i = 0; body.size() < 150 * 1024; ++i) body += "line " + std::to_string(i) + " of the long mail\r\n";
  tolva_test::WriteFile(folder.Path("long.eml"), "From: a@example.com\r\nTo: b@example.com\r\nSubject: Long\r\n\r\n" +
                                                     body + "The last words.\r\n");
  const std::string longNote = Imported("long.eml");
  ASSERT_EQ(Tolva("item convert-html i.nsf " + longNote + " Body --field HT --text 2>&1", &out), 0) << out;
  ASSERT_EQ(Tolva("item mime-text i.nsf " + longNote + " HT 2>&1", &out), 0) << out.substr(0, 400);
  EXPECT_GT(out.size(), 150u * 1024);
  EXPECT_NE(out.find("The last words."), std::string::npos) << out.substr(out.size() - 400);
}

// A mail with inline pictures and a linked attached file: the page's every reference is a file
// beside it (or in BasePathname=) holding the part's bytes; the stored message keeps its
// "cid:" references; the book holds the pictures.
TEST_F(MimeExportCli, PicturesAndFilesBesideThePage) {
  Mail("attached a.eml");
  Mail("charset h.eml iso-8859-1 quoted-printable html");
  const std::string latin = Imported("h.eml");
  const std::string note = Imported("a.eml");
  const std::string before = Dump();
  std::string out;
  ASSERT_EQ(Run("mkdir", "-p out/pics", &out), 0);
  struct Case {
    const char* page;
    const char* options;
    const char* prefix;  // where the page's references lead
  } cases[] = {{"out/a.html", "", ""}, {"out/b.html", " --options BasePathname=out/pics", "pics/"}};
  for (const Case& c : cases) {
    ASSERT_EQ(Tolva("item export-html i.nsf " + note + " Body " + c.page + " --format HTML" + c.options + " 2>&1", &out),
              0)
        << out;
    const std::string p = c.prefix;
    EXPECT_EQ(References(folder.Path(c.page)),
              "img " + p + "one.gif\nimg " + p + "two.png\na " + p + "doc.pdf\nimg " + p + "icon.gif\n")
        << c.page;
    for (const char* name : {"one.gif", "two.png", "doc.pdf", "icon.gif"})
      EXPECT_EQ(File("out/" + p + name), File(std::string("a.eml.") + name)) << c.page << " " << name;
  }
  // Exported again over its own page: the same references, and no second copy of a file.
  const std::vector<std::string> files = tolva_test::TreeNames(folder.Path("out"));
  const std::string references = References(folder.Path("out/a.html"));
  ASSERT_EQ(Tolva("item export-html i.nsf " + note + " Body out/a.html --format HTML 2>&1", &out), 0) << out;
  EXPECT_EQ(References(folder.Path("out/a.html")), references);
  EXPECT_EQ(tolva_test::TreeNames(folder.Path("out")), files);
  ASSERT_EQ(Tolva("item mime-parts i.nsf " + note + " Body --html", &out), 0) << out;
  EXPECT_NE(out.find("cid:one@x"), std::string::npos) << out;
  // The page is UTF-8 and says so, whatever the message's character set was.
  ASSERT_EQ(Tolva("item export-html i.nsf " + latin + " Body out/h.html --format HTML 2>&1", &out), 0) << out;
  EXPECT_EQ(Words(folder.Path("out/h.html")), File("h.eml.words"));
  EXPECT_NE(File("out/h.html").find("charset=UTF-8"), std::string::npos) << File("out/h.html");

  ASSERT_EQ(Tolva("item export-epub i.nsf " + note + " Body a.epub 2>&1", &out), 0) << out;
  EXPECT_EQ(EpubProblems("a.epub"), "");
  const std::string script =
      "import zipfile, sys\n"
      "z = zipfile.ZipFile('a.epub')\n"
      "members = [z.read(n) for n in z.namelist() if n.startswith('images/')]\n"
      "want = [open('a.eml.' + n, 'rb').read() for n in ('one.gif', 'two.png', 'icon.gif')]\n"
      "print(sum(1 for w in want if w in members), len(members))\n";
  tolva_test::WriteFile(folder.Path("book.py"), script);
  ASSERT_EQ(Run("/usr/bin/python3", "book.py", &out), 0) << out;
  EXPECT_EQ(out, "3 3\n");
  EXPECT_EQ(Dump(), before);
}

// A mail whose attached files are linked from its text, one of them large enough to be kept
// as a note attachment, two of one name: on each page road every link leads to a file beside
// the page holding the part's bytes (the large one copied from the note attachment, the second
// of the name under a name of its own), whether the page is the
// message's HTML part or the message rendered from its converted copy; the HTML part's page
// keeps the message's own document type or declares HTML 4.01 Transitional, which onsgmls
// accepts; the database stays as it was.
TEST_F(MimeExportCli, LinkedFilesBesideThePage) {
  Mail("large l.eml");
  Mail("doctype d.eml");
  const std::string note = Imported("l.eml");
  const std::string own = Imported("d.eml");
  const std::string before = Dump();
  std::string out;
  ASSERT_EQ(Run("mkdir", "-p out/files rendered", &out), 0);
  struct Case {
    std::string command;
    const char* page;
    const char* prefix;  // where the page's links lead, from the page's folder
  } cases[] = {
      {"item export-html i.nsf " + note + " Body out/l.html --format HTML", "out/l.html", ""},
      {"item export-html i.nsf " + note + " Body out/m.html --format HTML --options BasePathname=out/files",
       "out/m.html", "files/"},
      {"render i.nsf " + note + " --out rendered/r.html", "rendered/r.html", ""},
  };
  const std::string script =
      "import html.parser, sys, os, urllib.parse\n"
      "class P(html.parser.HTMLParser):\n"
      "    def handle_starttag(self, tag, attrs):\n"
      "        for k, v in attrs:\n"
      "            if (tag, k) == ('a', 'href'):\n"
      "                f = os.path.join(os.path.dirname(sys.argv[1]), urllib.parse.unquote(v))\n"
      "                same = os.path.isfile(f) and open(f, 'rb').read() == open('l.eml.' + os.path.basename(f), 'rb').read()\n"
      "                print(v, same)\n"
      "P().feed(open(sys.argv[1], encoding='utf-8').read())\n";
  tolva_test::WriteFile(folder.Path("links.py"), script);
  for (const Case& c : cases) {
    ASSERT_EQ(Tolva(c.command + " 2>&1", &out), 0) << out;
    ASSERT_EQ(Run("/usr/bin/python3", std::string("links.py ") + c.page, &out), 0) << out;
    const std::string p = c.prefix;
    // The HTML part's page keeps the link as the message wrote it; a rendered page encodes it.
    const bool rendered = std::string(c.page) == "rendered/r.html";
    const std::string blank = rendered ? "my%20doc" : "my doc";
    EXPECT_EQ(out, p + "big.bin True\n" + p + blank + ".pdf True\n" + p + blank + "-2.pdf True\n") << c.page;
    EXPECT_EQ(File(c.page).find("cid:"), std::string::npos) << File(c.page);
  }
  EXPECT_EQ(File("out/big.bin").size(), 200000u);
  const std::string html401 = "DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\"";
  EXPECT_EQ(Doctype(folder.Path("out/l.html")), html401);
  EXPECT_EQ(tolva_test::Html4Problems(folder.Path("out/l.html")), "");
  ASSERT_EQ(Tolva("item export-html i.nsf " + own + " Body out/d.html --format HTML 2>&1", &out), 0) << out;
  EXPECT_EQ(Doctype(folder.Path("out/d.html")), "DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\"");
  // out/ holds the first mail's one.gif already, with this mail's picture's very bytes: the
  // page takes that file, and no second copy is written.
  EXPECT_EQ(References(folder.Path("out/d.html")), "img one.gif\na doc.pdf\n");
  EXPECT_EQ(File("out/one.gif"), File("l.eml.one.gif"));
  EXPECT_EQ(File("out/one-2.gif"), "");
  EXPECT_EQ(Dump(), before);
}

// A mail's HTML part written as an HTML 4.01 page holds what that DTD reads, which onsgmls
// accepts: attributes HTML 4.01 does not know (a mail program's apple-width, data-x) left out,
// an id that starts with a digit made a name and an id the DTD cannot tell from an earlier one
// (Top, top) renamed, the links and labels following them; a picture without alternative text
// has the empty one. A part that declares a later HTML keeps them: its page is that HTML.
TEST_F(MimeExportCli, AMailsHtmlPartAsAnHtml401PageHoldsWhatItsDtdReads) {
  const std::string body =
      "<html><head><title>x</title></head><body><p id=\"4abc\" data-x=\"1\">digit words</p>"
      "<p id=\"Top\">upper words</p><p id=\"top\">lower words</p>"
      "<img src=\"https://example.com/x.png\" apple-width=\"yes\">"
      "<p><a href=\"#4abc\">one</a> <a href=\"#top\">two</a> <label for=\"4abc\">three</label></p></body></html>";
  const std::string head =
      "From: a@example.com\r\nTo: b@example.com\r\nSubject: ids\r\nMIME-Version: 1.0\r\n"
      "Content-Type: text/html; charset=utf-8\r\n\r\n";
  tolva_test::WriteFile(folder.Path("old.eml"), head + body + "\r\n");
  tolva_test::WriteFile(folder.Path("new.eml"), head + "<!DOCTYPE html>" + body + "\r\n");
  std::string out;
  ASSERT_EQ(Tolva("item export-html i.nsf " + Imported("old.eml") + " Body old.html --format HTML 2>&1", &out), 0)
      << out;
  EXPECT_EQ(tolva_test::Html4Problems(folder.Path("old.html")), "");
  EXPECT_EQ(Words(folder.Path("old.html")), "digit words upper words lower words one two three");
  // Each link and label leads to the one element that holds its id, the words it led to.
  const std::string script =
      "import html.parser, sys\n"
      "class P(html.parser.HTMLParser):\n"
      "    ids, refs, open_id = {}, [], None\n"
      "    def handle_starttag(self, tag, attrs):\n"
      "        a = dict(attrs)\n"
      "        for k in ('data-x', 'apple-width'):\n"
      "            if k in a: print('kept', k)\n"
      "        if tag == 'img': print('img alt', repr(a.get('alt')))\n"
      "        if 'id' in a:\n"
      "            if a['id'] in self.ids: print('twice', a['id'])\n"
      "            self.ids[a['id']] = ''\n"
      "            self.open_id = a['id']\n"
      "        if a.get('href', '').startswith('#'): self.refs.append(a['href'][1:])\n"
      "        if 'for' in a: self.refs.append(a['for'])\n"
      "    def handle_data(self, d):\n"
      "        if self.open_id and d.strip(): self.ids[self.open_id] += d; self.open_id = None\n"
      "p = P(); p.feed(open(sys.argv[1], encoding='utf-8').read())\n"
      "print(' / '.join(p.ids.get(r, 'nothing') for r in p.refs))\n";
  tolva_test::WriteFile(folder.Path("ids.py"), script);
  ASSERT_EQ(Run("/usr/bin/python3", "ids.py old.html", &out), 0) << out;
  EXPECT_EQ(out, "img alt ''\ndigit words / lower words / digit words\n");
  ASSERT_EQ(Tolva("item export-html i.nsf " + Imported("new.eml") + " Body new.html --format HTML 2>&1", &out), 0)
      << out;
  ASSERT_EQ(Run("/usr/bin/python3", "ids.py new.html", &out), 0) << out;
  EXPECT_EQ(out, "kept data-x\nkept apple-width\nimg alt None\ndigit words / lower words / digit words\n");
}

// An attribute whose DTD lists its values keeps only one of them on a mail's HTML 4.01 page, as
// onsgmls reads it: a picture's align="baseline" (which browsers read but the DTD refuses), a
// paragraph's align="middle", a break's clear="both", a table's rules="bogus" go; a value of
// the list in any case ("LEFT", "Disc") stays as written, and the words stay.
TEST_F(MimeExportCli, AMailsAttributeValuesOutsideTheirDtdListAreLeftOut) {
  tolva_test::WriteFile(
      folder.Path("al.eml"),
      "From: a@example.com\r\nTo: b@example.com\r\nSubject: align\r\nMIME-Version: 1.0\r\n"
      "Content-Type: text/html\r\n\r\n"
      "<p>x <img src=\"http://example.com/a.gif\" align=baseline alt=\"a\"> y "
      "<img src=\"http://example.com/b.gif\" align=\"LEFT\" alt=\"b\"></p>"
      "<p align=\"middle\">middle words<br clear=both></p>"
      "<table rules=bogus frame=BOX><tr><td valign=Baseline scope=row>cell words</td></tr></table>"
      "<ul type=Disc><li>item words</li></ul><div dir=auto>dir words</div>\r\n");
  std::string out;
  ASSERT_EQ(Tolva("item export-html i.nsf " + Imported("al.eml") + " Body al.html --format HTML 2>&1", &out), 0) << out;
  EXPECT_EQ(tolva_test::Html4Problems(folder.Path("al.html")), "");
  EXPECT_EQ(Words(folder.Path("al.html")), "x y middle words cell words item words dir words");
  const std::string page = File("al.html");
  for (const char* gone : {"baseline", "middle\"", "both", "bogus", "auto"})
    EXPECT_EQ(page.find(gone), std::string::npos) << gone << "\n" << page;
  for (const char* kept : {"align=\"LEFT\"", "frame=\"BOX\"", "valign=\"Baseline\"", "scope=\"row\"", "type=\"Disc\""})
    EXPECT_NE(page.find(kept), std::string::npos) << kept << "\n" << page;
  // A part whose markup an older HTML would describe (the cleaner's own reading declares
  // HTML 2.0 for it) is still written as an HTML 4.01 page, and held to that DTD.
  tolva_test::WriteFile(folder.Path("old.eml"),
                        "From: a@example.com\r\nTo: b@example.com\r\nSubject: old\r\nMIME-Version: 1.0\r\n"
                        "Content-Type: text/html\r\n\r\n<p data-x=1>x <img src=\"http://example.com/a.gif\" "
                        "align=baseline alt=\"a\"> y</p>\r\n");
  ASSERT_EQ(Tolva("item export-html i.nsf " + Imported("old.eml") + " Body old.html --format HTML 2>&1", &out), 0)
      << out;
  EXPECT_EQ(tolva_test::Html4Problems(folder.Path("old.html")), "");
  EXPECT_EQ(Words(folder.Path("old.html")), "x y");
}

// A mail's form as an HTML 4.01 page holds what that DTD reads, as onsgmls reads it: a
// textarea without rows and cols gets a browser's own (2 and 20, the size it showed), a
// fieldset without a legend an empty one, a script and a style without a type the ones
// browsers take them for, a form without an action the empty one (the page's own address),
// an option group without a label the empty one; the words stay, and what the mail gave
// stays as it gave it.
TEST_F(MimeExportCli, AMailsFormAsAnHtml401PageHoldsWhatItsDtdReads) {
  const std::string head =
      "From: a@example.com\r\nTo: b@example.com\r\nSubject: form\r\nMIME-Version: 1.0\r\n"
      "Content-Type: text/html; charset=utf-8\r\n\r\n";
  tolva_test::WriteFile(
      folder.Path("f.eml"),
      head + "<html><head><title>x</title><style>p { color: red }</style></head><body>"
             "<form><fieldset><p>Your answer:</p><textarea name=\"a\">Typed words</textarea> "
             "<textarea name=\"b\" rows=\"5\" cols=\"40\">Sized words</textarea>"
             "<select name=\"s\"><optgroup><option>Picked one</option></optgroup></select></fieldset>"
             "<script>var x = 1;</script></form></body></html>\r\n");
  std::string out;
  ASSERT_EQ(Tolva("item export-html i.nsf " + Imported("f.eml") + " Body f.html --format HTML 2>&1", &out), 0) << out;
  EXPECT_EQ(tolva_test::Html4Problems(folder.Path("f.html")), "");
  EXPECT_EQ(Words(folder.Path("f.html")), "Your answer: Typed words Sized words Picked one");
  const std::string page = File("f.html");
  EXPECT_NE(page.find("rows=\"5\" cols=\"40\""), std::string::npos) << page;
}

// A part that is an XHTML document is printed as an HTML 4.01 page, and holds what that DTD
// reads as much as a part without a declaration: a mail program's body margins (marginwidth is
// a frame's, never a body's) and a later HTML's data-x are left out, bgcolor stays.
TEST_F(MimeExportCli, AMailsXhtmlPartAsAnHtml401PageHoldsWhatItsDtdReads) {
  const std::string head =
      "From: a@example.com\r\nTo: b@example.com\r\nSubject: margins\r\nMIME-Version: 1.0\r\n"
      "Content-Type: text/html; charset=utf-8\r\n\r\n";
  const std::string xhtml =
      "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
      "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\r\n";
  const std::string body =
      "<html><head><title>x</title></head><body bgcolor=\"#f1f1f1\" leftmargin=\"0\" marginheight=\"0\" "
      "marginwidth=\"0\" topmargin=\"0\"><p data-x=\"1\">Just some words</p></body></html>";
  for (const char* doctype : {"xhtml", "none"}) {
    SCOPED_TRACE(doctype);
    tolva_test::WriteFile(folder.Path("m.eml"), head + (doctype == std::string("none") ? "" : xhtml) + body + "\r\n");
    std::string out;
    ASSERT_EQ(Tolva("item export-html i.nsf " + Imported("m.eml") + " Body m.html --format HTML 2>&1", &out), 0)
        << out;
    EXPECT_EQ(tolva_test::Html4Problems(folder.Path("m.html")), "");
    EXPECT_EQ(Words(folder.Path("m.html")), "Just some words");
    EXPECT_NE(File("m.html").find("bgcolor=\"#f1f1f1\""), std::string::npos) << File("m.html");
  }
  // An HTML mail without MIME-Version whose HTML names its set by a later HTML's meta charset: the page
  // names its own set, and an HTML 4.01 meta without content is none.
  tolva_test::WriteFile(folder.Path("n.eml"),
                        "Date: Sun, 14 Oct 2012 16:09:01 -0700\r\nTo: b@example.com\r\nFrom: a@example.com\r\n"
                        "Subject: plain\r\nContent-Type: text/html\r\n\r\n<html>\r\n  <head>\r\n"
                        "    <meta charset=\"windows-1250\"/>\r\n  </head>\r\n  <body>\r\n"
                        "    Unencoded Euro Sign: \xC2\x80\r\n  </body>\r\n</html>\r\n");
  std::string out;
  ASSERT_EQ(Tolva("item export-html i.nsf " + Imported("n.eml") + " Body n.html --format HTML 2>&1", &out), 0) << out;
  EXPECT_EQ(tolva_test::Html4Problems(folder.Path("n.html")), "");
  EXPECT_EQ(Words(folder.Path("n.html")), "Unencoded Euro Sign: \xE2\x82\xAC");
}

// The book of a mail carries the files its text links to (each in the spine outside the
// reading order, with a page naming it as fallback): epubcheck accepts it, no "cid:" is left
// in any text member, every link leads to a member holding the part's bytes; the files waited
// in a scratch folder of the working folder that is gone afterwards.
TEST_F(MimeExportCli, BookCarriesTheLinkedFiles) {
  Mail("large l.eml");
  Mail("attached a.eml");
  const std::string large = Imported("l.eml");
  const std::string attached = Imported("a.eml");
  const std::string before = Dump();
  const std::string script =
      "import html.parser, sys, zipfile, urllib.parse\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "names = z.namelist()\n"
      "renamed = dict(a.split('=', 1) for a in sys.argv[3:])\n"
      "texts = [n for n in names if n.endswith(('.html', '.xhtml', '.opf', '.ncx'))]\n"
      "print('cid', [n for n in texts if b'cid:' in z.read(n)])\n"
      "class P(html.parser.HTMLParser):\n"
      "    def handle_starttag(self, tag, attrs):\n"
      "        for k, v in attrs:\n"
      "            if (tag, k) == ('a', 'href') and not v.startswith('#'):\n"
      "                m = urllib.parse.unquote(v)\n"
      "                base = m.split('/')[-1]\n"
      "                want = open(sys.argv[2] + renamed.get(base, base), 'rb').read()\n"
      "                print(v, m in names and z.read(m) == want, v in z.read('content.opf').decode())\n"
      "for n in texts:\n"
      "    if n.endswith('.html'): P().feed(z.read(n).decode('utf-8'))\n";
  tolva_test::WriteFile(folder.Path("book.py"), script);
  struct Case {
    std::string note;
    const char* book;
    const char* bytes;    // the parts' bytes: this prefix and the file's name
    const char* renamed;  // book name=file name, for names the book had to change
    const char* links;
  } cases[] = {
      {large, "l.epub", "l.eml.", "'my_doc.pdf=my doc.pdf' 'my_doc-2.pdf=my doc-2.pdf'",
       "files/big.bin True True\nfiles/my_doc.pdf True True\nfiles/my_doc-2.pdf True True\n"},
      {attached, "a.epub", "a.eml.", "", "files/doc.pdf True True\n"},
  };
  std::string out;
  ASSERT_EQ(Run("mkdir", "-p work", &out), 0);
  for (const Case& c : cases) {
    ASSERT_EQ(Run("TEMP='" + folder.Path("work") + "' '" + Bin() + "'",
                  "item export-epub i.nsf " + c.note + " Body " + c.book + " 2>&1", &out),
              0)
        << out;
    EXPECT_EQ(EpubProblems(c.book), "") << c.book;
    ASSERT_EQ(Run("/usr/bin/python3", std::string("book.py ") + c.book + " " + c.bytes + " " + c.renamed, &out), 0)
        << out;
    EXPECT_EQ(out, std::string("cid []\n") + c.links) << c.book;
  }
  ASSERT_EQ(Run("ls", "-A work", &out), 0);
  EXPECT_EQ(out, "");
  EXPECT_EQ(Dump(), before);
}

// Mails with no text part at first sight read as mail readers read them: a multipart without
// its boundary, or whose boundary never comes, is its own text; an empty HTML alternative gives
// way to the plain one. Every road shows the words: the rendering, the page (with the memo
// header: a whole page), a collection export's value, the mails the collection and the item
// exports write (read by Python's email without a defect).
TEST_F(MimeExportCli, MailsOfOddShapesShowTheirWords) {
  const std::string head = "From: a@example.org\r\nSubject: odd\r\nMIME-Version: 1.0\r\n";
  const struct {
    const char* file;
    std::string mail;
    const char* words;
  } mails[] = {
      {"noboundary.eml", head + "Content-Type: multipart/mixed\r\n\r\nWords without a boundary.\r\n",
       "Words without a boundary."},
      {"nevermet.eml", head + "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\nWords before no boundary.\r\n",
       "Words before no boundary."},
      {"emptyhtml.eml",
       head + "Content-Type: multipart/alternative; boundary=\"a\"\r\n\r\n--a\r\nContent-Type: text/plain\r\n\r\n"
              "Words beside an empty page.\r\n--a\r\nContent-Type: text/html\r\n\r\n<html><body>\r\n</body></html>\r\n"
              "--a--\r\n",
       "Words beside an empty page."},
  };
  std::string out;
  // A mail's defects as Python's email finds them, then its text parts' words.
  tolva_test::WriteFile(folder.Path("mailtext.py"),
                        "import email, sys\n"
                        "m = email.message_from_bytes(open(sys.argv[1], 'rb').read())\n"
                        "print(*[type(d).__name__ for p in m.walk() for d in p.defects],\n"
                        "      *[' '.join(p.get_payload(decode=True).decode().split()) for p in m.walk()\n"
                        "        if not p.is_multipart()])\n");
  for (const auto& m : mails) {
    SCOPED_TRACE(m.file);
    tolva_test::WriteFile(folder.Path(m.file), m.mail);
    const std::string note = Imported(m.file);
    EXPECT_EQ(Plain(note), m.words);
    ASSERT_EQ(Tolva("item export-html i.nsf " + note + " Body p.html --format HTML 2>&1", &out), 0) << out;
    EXPECT_EQ(Words(folder.Path("p.html")), m.words);
    ASSERT_EQ(Tolva("item export-html i.nsf " + note + " Body memo.html --format HTML --memo 2>&1", &out), 0) << out;
    EXPECT_TRUE(tolva_test::Has(Doctype(folder.Path("memo.html")), "HTML 4.01")) << Doctype(folder.Path("memo.html"));
    EXPECT_TRUE(tolva_test::Has(Words(folder.Path("memo.html")), m.words)) << Words(folder.Path("memo.html"));
    ASSERT_EQ(Tolva("export i.nsf --ids " + note + " --format csv --items Subject,Body --out x.csv 2>&1", &out), 0)
        << out;
    EXPECT_TRUE(tolva_test::Has(File("x.csv"), m.words)) << File("x.csv");
    std::filesystem::remove_all(folder.Path("mails"));
    ASSERT_EQ(Tolva("export i.nsf --ids " + note + " --format eml --out mails/x.eml 2>&1", &out), 0) << out;
    const std::vector<std::string> written = tolva_test::TreeNames(folder.Path("mails"));
    ASSERT_EQ(written.size(), 1u);
    ASSERT_EQ(Tolva("item export-mime i.nsf " + note + " Body m.eml 2>&1", &out), 0) << out;
    for (const std::string& mail : {"mails/" + written[0], std::string("m.eml")}) {
      ASSERT_EQ(Run("/usr/bin/python3", "mailtext.py '" + mail + "'", &out), 0) << out;
      EXPECT_EQ(out.find("Defect"), std::string::npos) << mail << ": " << out;
      EXPECT_TRUE(tolva_test::Has(out, m.words)) << mail << ": " << out;
    }
  }
}

// A mail that truly cannot be converted (its page shows an SVG picture, a kind that is
// refused) fails every export that holds it, naming the document; no output stays.
TEST_F(MimeExportCli, AMailThatCannotBeConvertedFailsTheExportNamingIt) {
  Mail("svg svg.eml");
  Mail("charset p.eml utf-8 base64 plain");
  const std::string bad = Imported("svg.eml"), good = Imported("p.eml");
  std::string out;
  ASSERT_EQ(Tolva("item dump i.nsf " + bad, &out), 0) << out;
  const std::string unid = out.substr(out.find("\"@unid\":\"") + 9, 32);
  for (const std::string format : {"csv", "json", "eml", "html-files", "epub"}) {
    SCOPED_TRACE(format);
    const std::string items = format == "csv" || format == "json" ? " --items Subject,Body" : "";
    EXPECT_EQ(Tolva("export i.nsf --ids " + good + "," + bad + " --format " + format + items + " --out out/x." +
                        format + " 2>&1",
                    &out),
              1);
    EXPECT_TRUE(tolva_test::Has(out, "Document " + unid)) << out;
    EXPECT_EQ(tolva_test::TreeNames(folder.Path("out")), std::vector<std::string>{});
  }
}

// A memo addressed to 800 people: every address reaches the mail's To header when the output
// is a file (the item's export, the collection's mails) and the memo header of its page; the
// caller's buffer, which holds a header of at most 4,095 bytes, fails naming the item rather
// than drop recipients.
TEST_F(MimeExportCli, EveryRecipientReachesTheMail) {
  std::string list;
  for (int i = 0; i < 800; ++i) list += std::string(i ? "," : "") + "\"person" + std::to_string(i) + "@example.org\"";
  tolva_test::WriteFile(folder.Path("memo.json"), "[{\"Form\":\"Memo\",\"Subject\":\"Many\",\"SendTo\":[" + list +
                                                      "],\"Body\":{\"type\":\"html\",\"content\":\"<p>To all.</p>\"}}]");
  std::string out;
  ASSERT_EQ(Tolva("json add-docs i.nsf memo.json 2>&1", &out), 0) << out;
  ASSERT_EQ(Tolva("collection i.nsf --formula 'SELECT Subject = \"Many\"'", &out), 0) << out;
  const std::string note = out.substr(0, out.find('\t'));
  // The distinct addresses a file holds (its To header, or the page's text).
  auto count = [&](const std::string& file, const std::string& pick) {
    std::string n;
    EXPECT_EQ(Run("/usr/bin/python3",
                  "-c \"import email, glob, re, sys; f = glob.glob(sys.argv[1])[0]; d = open(f, 'rb').read(); " + pick +
                      "; print(len(set(re.findall(r'person(\\d+)@example', str(t)))))\" '" + file + "'",
                  &n),
              0)
        << n;
    return n;
  };
  const std::string header = "t = email.message_from_bytes(d)['To']";
  ASSERT_EQ(Tolva("item export-mime i.nsf " + note + " Body m.eml --options UseMailFields=Yes 2>&1", &out), 0) << out;
  EXPECT_EQ(count("m.eml", header), "800\n");
  ASSERT_EQ(Tolva("export i.nsf --ids " + note + " --format eml --out mails/x.eml --options UseMailFields=Yes 2>&1",
                  &out),
            0)
      << out;
  EXPECT_EQ(count("mails/*.eml", header), "800\n");
  ASSERT_EQ(Tolva("item export-html i.nsf " + note + " Body memo.html --format HTML --memo 2>&1", &out), 0) << out;
  EXPECT_EQ(count("memo.html", "t = d"), "800\n");
  EXPECT_EQ(Tolva("item generate-mime i.nsf " + note + " Body --options UseMailFields=Yes 2>&1", &out), 1);
  EXPECT_TRUE(tolva_test::Has(out, "the addresses of SendTo")) << out.substr(0, 300);
}

// Every mail written back (the stored parts, the export, the generated message) ends each line
// CR LF and has headers Python's email reads without a defect, whatever the mail came as: a
// signed mail saved with LF line ends, a text type without its subtype (with a parameter), a
// picture put in as raw bytes. Each part decodes to the bytes it came with.
TEST_F(MimeExportCli, WrittenMailsAreCrLfWithHeadersTheirReadersTake) {
  constexpr char kPicture[] = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\xfe raw\nbytes";
  const std::string picture(kPicture, sizeof kPicture - 1);
  const std::map<std::string, std::string> mails = {
      {"signed.eml",
       "From: a@example.com\nTo: b@example.com\nSubject: Signed\nMIME-Version: 1.0\n"
       "Content-Type: multipart/signed; micalg=pgp-sha256; protocol=\"application/pgp-signature\"; boundary=\"s\"\n\n"
       "--s\nContent-Type: text/plain\n\nThe signed words.\n--s\nContent-Type: application/pgp-signature\n\n"
       "-----BEGIN PGP SIGNATURE-----\n\niQEzBAEB\n-----END PGP SIGNATURE-----\n--s--\n"},
      {"text.eml",
       "From: a@example.com\r\nSubject: No subtype\r\nMIME-Version: 1.0\r\nContent-Type: text; charset=us-ascii\r\n\r\n"
       "The words without a subtype.\r\n"},
      {"raw.eml", "From: a@example.com\nSubject: Raw\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"r\"\n\n"
                  "--r\nContent-Type: text/plain\n\nThe raw picture follows.\n--r\nContent-Type: image/png\n\n" +
                      picture + "\n--r--\n"},
  };
  std::vector<std::string> written;
  std::string out;
  for (const auto& [name, text] : mails) {
    tolva_test::WriteFile(folder.Path(name), text);
    const std::string note = Imported(name);
    for (const std::string& road : {"item mime-parts i.nsf " + note + " Body --out " + name + ".parts",
                                    "item export-mime i.nsf " + note + " Body " + name + ".export.eml",
                                    "item generate-mime i.nsf " + note + " Body"}) {
      ASSERT_EQ(Tolva(road, &out), 0) << road << "\n" << out;
      if (road.find("generate-mime") != std::string::npos) tolva_test::WriteFile(folder.Path(name + ".generated"), out);
    }
    for (const char* ending : {".parts", ".export.eml", ".generated"}) written.push_back(name + ending);
  }
  tolva_test::WriteFile(folder.Path("check.py"), R"PY(
import email, email.policy, sys
want = {'application/pgp-signature': b'-----BEGIN PGP SIGNATURE-----\r\n\r\niQEzBAEB\r\n-----END PGP SIGNATURE-----',
        'image/png': bytes.fromhex(sys.argv[1])}
texts = ('The signed words.', 'The words without a subtype.', 'The raw picture follows.')
for name in sys.argv[2:]:
    data = open(name, 'rb').read()
    if data.count(b'\n') != data.count(b'\r\n') or data.count(b'\r') != data.count(b'\r\n'):
        print(name, 'has a line end that is not CR LF')
    m = email.message_from_bytes(data, policy=email.policy.default)
    for part in m.walk():
        for defect in part.defects:
            print(name, type(defect).__name__, 'in a', part.get_content_type(), 'part')
        for header in part.keys():
            for defect in part[header].defects:
                print(name, type(defect).__name__, 'in', header, repr(str(part[header])))
        if part.is_multipart():
            continue
        kind, payload = part.get_content_type(), part.get_payload(decode=True)
        if kind in want and payload.rstrip(b'\r\n') != want[kind]:
            print(name, kind, 'decodes to', payload[:80])
        if kind == 'text/plain' and not any(t in part.get_content() for t in texts):
            print(name, 'a text part without its words:', part.get_content()[:80])
)PY");
  std::string hex;
  for (const unsigned char c : picture) hex += "0123456789abcdef"[c >> 4], hex += "0123456789abcdef"[c & 15];
  std::string args = hex;
  for (const std::string& w : written) args += " " + w;
  EXPECT_EQ(Run("/usr/bin/python3", "check.py " + args + " 2>&1", &out), 0) << out;
  EXPECT_EQ(out, "");
}

}  // namespace
