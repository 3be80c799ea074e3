// The renderer end to end: rich text through TolvaRTChunk::GenerateHTML (the engine's
// GenerateXML pass and the main loop), its output checked by the real parsers of each format.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "engine/corpus_items.h"
#include "engine/engine_fixture.h"
#include "platform/nls.h"
#include "records/signatures.h"
#include "render/context.h"
#include "render/handlers.h"
#include "support/process.h"
#include "support/store_support.h"
#include "tolva/rtchunk.h"

namespace render_test {
namespace {

namespace fs = std::filesystem;
using tolva_test::Bytes;
using tolva_test::CdRecord;

std::string Dtd() { return "/usr/share/xml/w3c-sgml-lib/schema/dtd"; }

// An SGML catalog for HTML 4.01 Transitional from the local copy of the W3C DTDs.
std::string Html4Catalog(const fs::path& folder) {
  const fs::path cat = folder / "html4.cat";
  std::ofstream out(cat);
  const std::string d = Dtd();
  out << "SGMLDECL \"" << d << "/sgml.dcl\"\n"
      << "PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" \"" << d
      << "/REC-html401-19991224/loose.dtd\"\n"
      << "PUBLIC \"-//W3C//ENTITIES Latin1//EN//HTML\" \"" << d
      << "/REC-html401-19991224/HTMLlat1.ent\"\n"
      << "PUBLIC \"-//W3C//ENTITIES Symbols//EN//HTML\" \"" << d
      << "/REC-html401-19991224/HTMLsymbol.ent\"\n"
      << "PUBLIC \"-//W3C//ENTITIES Special//EN//HTML\" \"" << d
      << "/REC-html401-19991224/HTMLspecial.ent\"\n";
  return cat.string();
}

// "" when the parser accepts the file, else its report.
std::string XmllintValid(const fs::path& file) {
  std::string out;
  int rc = tolva_test::RunCommand("xmllint --valid --nonet --noout '" + file.string() + "' 2>&1",
                                  &out);
  return rc == 0 ? "" : out.empty() ? "xmllint failed" : out;
}
std::string OnsgmlsValid(const fs::path& file, const std::string& catalog) {
  std::string out;
  int rc = tolva_test::RunCommand("SP_CHARSET_FIXED=YES SP_ENCODING=utf-8 onsgmls -s -wnet -c '" +
                                      catalog + "' '" + file.string() + "' 2>&1",
                                  &out);
  return rc == 0 && out.empty() ? "" : out.empty() ? "onsgmls failed" : out;
}

class Render : public engine_test::EngineTest {
 protected:
  // GenerateHTML of the whole item into a file; the chunk's status into *status.
  std::string RenderToFile(TolvaRTItem* item, const char* format, const std::string& options,
                           const fs::path& path, WORD* status) {
    std::unique_ptr<TolvaRTChunk> chunk(item->DefineChunk("Everything"));
    EXPECT_NE(chunk, nullptr);
    FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    chunk->GenerateHTML(nullptr, format, options.c_str(), static_cast<WORD>(options.size()),
                        nullptr, f, nullptr, nullptr, nullptr);
    std::fclose(f);
    *status = chunk->Status;
    return tolva_test::ReadFile(path.string());
  }
  // GenerateHTML's returned text.
  std::string RenderText(TolvaRTItem* item, const char* format, const std::string& options,
                         WORD* status) {
    std::unique_ptr<TolvaRTChunk> chunk(item->DefineChunk("Everything"));
    char* text = chunk->GenerateHTML(nullptr, format, options.c_str(),
                                     static_cast<WORD>(options.size()));
    *status = chunk->Status;
    return text ? std::string(text) : std::string();
  }
  fs::path Out(const std::string& name) { return fs::path(folder_.root()) / name; }
};

std::vector<CdRecord> Hostile() {
  using namespace tolva_test;
  std::string controls = "bell\x07 and \x01 gone";
  return {CdPabDefinition(1), CdPabReference(1), CdParagraph(),
          CdText("<script>alert(1)</script> \" onclick=\"alert(2)\" & 'q'"),
          CdParagraph(), CdText(controls)};
}

TEST_F(Render, TextIsEscapedAndValidInBothDocumentTypes) {
  TolvaRTItem* item = Connect(AddBody(Hostile()));
  WORD status = 1;
  const std::string x = RenderToFile(item, "XHTML", "Charset=UTF-8", Out("h.xhtml"), &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(x.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos) << x;
  EXPECT_EQ(x.find("<script>alert"), std::string::npos);
  EXPECT_EQ(x.find("onclick=\"alert"), std::string::npos);
  EXPECT_EQ(x.find('\x07'), std::string::npos);
  EXPECT_NE(x.find("<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\""),
            std::string::npos);
  EXPECT_NE(x.find("</body></html>"), std::string::npos);
  const std::string h = RenderToFile(item, "HTML", "Charset=UTF-8", Out("h.html"), &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(h.find("/>"), std::string::npos) << h;
  if (tolva_test::HaveTool("xmllint")) {
    EXPECT_EQ(XmllintValid(Out("h.xhtml")), "");
  }
  if (tolva_test::HaveTool("onsgmls") && fs::exists(Dtd())) {
    EXPECT_EQ(OnsgmlsValid(Out("h.html"), Html4Catalog(folder_.root())), "");
  }
}

// A character of the Unicode group cut short by a NUL (a lone surrogate stored as "0x14 D8 00")
// is one replacement character: its group byte never takes the markup or text after it.
TEST_F(Render, ACutCharacterTakesNothingAfterIt) {
  using namespace tolva_test;
  const std::string cut("\x14\xD8\x00", 3);
  const NOTEID id = AddBody({CdPabDefinition(1), CdPabReference(1), CdParagraph(), CdText("Hello" + cut),
                             CdText("Zed"), CdParagraph(), CdText("He\x14\xD8")});
  {
    Note note = OpenNote(db, id);
    const std::string subject = "A" + cut;
    ASSERT_EQ(NSFItemSetText(note, "Subject", subject.data(), static_cast<WORD>(subject.size())), NOERROR);
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  }
  TolvaRTItem* item = Connect(id);
  WORD status = 1;
  const std::string x = RenderToFile(item, "XHTML", "Charset=UTF-8", Out("cut.xhtml"), &status);
  EXPECT_NE(x.find("<title>A\xEF\xBF\xBD</title>"), std::string::npos) << x;
  EXPECT_NE(x.find("Hello\xEF\xBF\xBD<br />"), std::string::npos) << x;
  EXPECT_NE(x.find("He\xEF\xBF\xBD</"), std::string::npos) << x;
  if (tolva_test::HaveTool("xmllint")) {
    EXPECT_EQ(XmllintValid(Out("cut.xhtml")), "");
  }
  const std::string h = RenderToFile(item, "HTML", "Charset=UTF-8", Out("cut.html"), &status);
  EXPECT_NE(h.find("<title>A\xEF\xBF\xBD</title>"), std::string::npos) << h;
  EXPECT_NE(h.find("Hello\xEF\xBF\xBD<br>"), std::string::npos) << h;
  const std::string t = RenderText(item, "Plain Text", "Charset=UTF-8", &status);
  EXPECT_NE(t.find("Hello\xEF\xBF\xBD\r\nZed"), std::string::npos) << t;
}

// An automatic link ends where its URL does: the line break after it stays, and the next
// line's words (whatever they start with) stay out of the link, however the break is stored.
TEST_F(Render, AnAutomaticLinkEndsAtALineBreak) {
  using namespace tolva_test;
  const std::string br(1, '\0'), url = "get http://example.com/a.bin";
  const struct {
    const char* shape;
    std::vector<CdRecord> runs;
    const char* next;
  } cases[] = {
      {"a break ending the URL's record", {CdText(url + br), CdText("Next line")}, "Next line"},
      {"a break in a record of its own", {CdText(url), CdText(br), CdText("Next line")}, "Next line"},
      {"a break inside the run", {CdText(url + br + "Next line")}, "Next line"},
      {"a next line that starts as a URL goes on", {CdText(url + br + "/next.bin")}, "/next.bin"},
  };
  for (const auto& c : cases) {
    std::vector<CdRecord> records = {CdPabDefinition(1), CdPabReference(1), CdParagraph()};
    records.insert(records.end(), c.runs.begin(), c.runs.end());
    WORD status = 1;
    const std::string x = RenderText(Connect(AddBody(records)), "XHTML", "Charset=UTF-8 MakeURLHotspots=Yes", &status);
    EXPECT_EQ(status, 0) << c.shape;
    EXPECT_NE(x.find("get <a href=\"http://example.com/a.bin\">http://example.com/a.bin</a><br />" +
                     std::string(c.next)),
              std::string::npos)
        << c.shape << "\n" << x;
  }
}

TEST_F(Render, PlainTextAndTheReturnedBlock) {
  using namespace tolva_test;
  TolvaRTItem* item = Connect(AddBody({CdPabDefinition(1), CdPabReference(1), CdParagraph(),
                                       CdText("one"), CdParagraph(), CdText("two & three")}));
  WORD status = 1;
  EXPECT_EQ(RenderText(item, "Plain Text", "", &status), "\r\none\r\ntwo & three");
  EXPECT_EQ(status, 0);
  const std::string html = RenderText(item, "HTML", "", &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(html.find("two &amp; three"), std::string::npos) << html;
  EXPECT_EQ(html.rfind("</html>"), html.size() - 7);
}

// A rule stands on a line of its own in plain text, as a page shows it: the words on either
// side of a rule inside a paragraph are two lines, never one word; a rule that ends a paragraph
// or begins one adds no empty line.
TEST_F(Render, PlainTextPutsARuleOnALineOfItsOwn) {
  using namespace tolva_test;
  const CdRecord rule = CdRecord(SIG_CD_HORIZONTALRULE).SizeTo(20);
  const struct {
    const char* shape;
    std::vector<CdRecord> records;
    const char* text;
  } cases[] = {
      {"inside a line", {CdText("alpha"), rule, CdText("beta"), CdParagraph(), CdText("gamma")},
       "\r\nalpha\r\nbeta\r\ngamma"},
      {"ending a paragraph", {CdText("alpha"), rule, CdParagraph(), CdText("beta")}, "\r\nalpha\r\nbeta"},
      {"beginning a paragraph", {CdText("alpha"), CdParagraph(), rule, CdText("beta")}, "\r\nalpha\r\nbeta"},
  };
  for (const auto& c : cases) {
    std::vector<CdRecord> records = {CdPabDefinition(1), CdPabReference(1), CdParagraph()};
    records.insert(records.end(), c.records.begin(), c.records.end());
    WORD status = 1;
    EXPECT_EQ(RenderText(Connect(AddBody(records)), "Plain Text", "", &status), c.text) << c.shape;
    EXPECT_EQ(status, 0);
  }
}

// Plain text shows the words a page shows of the author's pass-through HTML, never its
// markup: tags, comments, scripts and styles are left out, references read, blocks and line
// breaks end lines, white space runs as one blank, and a button or picture of the markup shows
// as the renderer's own do. What the markup hides (rich text inside a comment the pass-through
// opens and closes around it) stays hidden; SkipPassthru=Yes shows the markup as text.
TEST_F(Render, PlainTextShowsTheWordsOfPassThroughHtml) {
  using namespace tolva_test;
  const CdRecord begin = CdRecord(SIG_CD_HTMLBEGIN).AddZeros(4), end = CdRecord(SIG_CD_HTMLEND).AddZeros(4);
  const CdRecord button = CdRecord(SIG_CD_BUTTON).SizeTo(16).SetDword(12, tolva_test::FontId()).AddText("Old label");
  const struct {
    const char* shape;
    std::vector<CdRecord> records;
    const char* options;
    const char* text;
  } cases[] = {
      {"tags and references", {CdText("Before "), begin, CdText("<b class=\"x\">bold</b> &amp; <i>it</i>&#33;"), end,
                               CdText(" after")}, "", "Before bold & it! after"},
      {"blocks, breaks and blanks", {begin, CdText("<div>\n  one\t two  </div><p>three<br/>four</p>"), CdParagraph(),
                                     CdText("  <ul><li>five</li><li>six</li></ul>"), end, CdText("seven")},
       "", "one two\r\nthree\r\nfour\r\nfive\r\nsix\r\nseven"},
      {"comments, scripts, styles and titles", {begin, CdText("<!-- not <b>shown</b> -->a<script>if (a < b) x();</script>"
                                                        "<style>p{}</style>b<title>t</title><!DOCTYPE x>c"), end},
       "", "abc"},
      {"a tag across records", {begin, CdText("<a href=\""), CdText("x.html\">link"), CdText("</a>"), end}, "", "link"},
      {"a lone less-than sign", {begin, CdText("1 < 2 &bogus; &"), end}, "", "1 < 2 &bogus; &"},
      {"numeric references of many digits, and zero", {begin, CdText("&#0000000000000065;&#x000000000000042 &#0;"), end},
       "Charset=UTF-8", "AB \xEF\xBF\xBD"},
      {"buttons and pictures of the markup", {begin, CdText("<input type=\"submit\" value=\"Sign &amp; go\"><img "
                                                       "src=\"a.gif\" alt=\"Logo\"><input type=\"text\" value=\"x\">"), end},
       "", "[Sign & go][Logo]"},
      {"rich text inside the markup's comment", {begin, CdText("<!-- "), end, button, CdText("gone"), begin,
                                                 CdText(" -->"), end, CdText("shown")}, "", "shown"},
      {"rich text inside the markup's attribute", {begin, CdText("<a title=\""), end, CdText("gone"), begin,
                                                   CdText("\">link</a>"), end}, "", "link"},
      {"preformatted", {begin, CdText("<pre>a  b</pre>c"), end}, "", "a  b\r\nc"},
      {"SkipPassthru=Yes", {begin, CdText("<b>x</b>"), end}, "SkipPassthru=Yes", "<b>x</b>"},
  };
  for (const auto& c : cases) {
    std::vector<CdRecord> records = {CdPabDefinition(1), CdPabReference(1)};
    records.insert(records.end(), c.records.begin(), c.records.end());
    WORD status = 1;
    EXPECT_EQ(RenderText(Connect(AddBody(records)), "Plain Text", c.options, &status), c.text) << c.shape;
    EXPECT_EQ(status, 0);
  }
}

// A picture's alternative text in plain text keeps the letters and digits of every script
// (and the marks that belong to them), leaving out only punctuation and symbols.
TEST_F(Render, PlainTextKeepsEveryLetterOfAPicturesAlternativeText) {
  using namespace tolva_test;
  std::vector<CdRecord> records = {CdPabDefinition(1), CdPabReference(1), CdText("see ")};
  for (const CdRecord& r : CdUnreadableBitmap(LmbcsFromUtf8("Caf\xC3\xA9 \xE6\x9D\xB1\xE4\xBA\xAC (\xE0\xA4\xB9\xE0\xA4\xBF"
                                                            "\xE0\xA4\xA8\xE0\xA5\x8D\xE0\xA4\xA6\xE0\xA5\x80 \xC2\xA9 2)")))
    records.push_back(r);
  WORD status = 1;
  EXPECT_EQ(RenderText(Connect(AddBody(records)), "Plain Text", "Charset=UTF-8", &status),
            "see [Caf\xC3\xA9 \xE6\x9D\xB1\xE4\xBA\xAC \xE0\xA4\xB9\xE0\xA4\xBF\xE0\xA4\xA8\xE0\xA5\x8D\xE0\xA4\xA6\xE0\xA5\x80  2]");
  EXPECT_EQ(status, 0);
}

TEST_F(Render, FragmentWritesNoDocument) {
  using namespace tolva_test;
  TolvaRTItem* item = Connect(AddBody({CdPabDefinition(1), CdPabReference(1), CdText("x")}));
  WORD status = 1;
  const std::string html = RenderText(item, "XHTML", "Generation=Fragment", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(html.find("<!DOCTYPE"), std::string::npos) << html;
  EXPECT_EQ(html.find("<head"), std::string::npos) << html;
  EXPECT_NE(html.find('x'), std::string::npos);
}

// DesignToHTML= renders the item back into itself: its records become pass-through HTML.
TEST_F(Render, DesignRenderingWritesPassThroughHtmlBack) {
  using namespace tolva_test;
  TolvaRTItem* item = Connect(AddBody({CdPabDefinition(1), CdPabReference(1), CdText("x")}));
  WORD status = 1;
  RenderText(item, "HTML", "DesignToHTML=Yes Generation=Fragment", &status);
  EXPECT_EQ(status, 0);
  std::string stretch;
  bool inside = false;
  for (const auto& r : engine_test::SplitRecords(NoteValues(item))) {
    if (r.signature == 0xFFCC) inside = true;
    else if (r.signature == 0xFFCD) inside = false;
    else if (inside && r.signature == 0xFF85) stretch.append(r.bytes.begin() + 8, r.bytes.end());
  }
  EXPECT_NE(stretch.find(">x<"), std::string::npos) << stretch;
  ExpectSound(item);
}

// Handlers left empty render an element's content without its markup: a table's cells follow
// one another, a hotspot's text stays.
TEST_F(Render, EmptyHandlerEntriesRenderContent) {
  using namespace tolva_test;
  // The library's element renderers are set aside for this test.
  const ElementHandlers installed = gElementHandlers;
  gElementHandlers = ElementHandlers();
  struct Restore {
    ElementHandlers saved;
    ~Restore() { gElementHandlers = saved; }
  } restore{installed};
  TolvaRTItem* item = Connect(AddBody(
      {CdPabDefinition(1), CdPabReference(1), CdText("before"), CdTableBegin(), CdTableCell(0, 0),
       CdText("cell one"), CdTableCell(0, 1), CdText("cell two"), CdTableEnd(), CdParagraph(),
       CdHotspotBegin(1, 0, "http://example.com"), CdText("linked"), CdHotspotEnd(),
       CdText("after")}));
  WORD status = 1;
  const std::string text = RenderText(item, "XHTML", "", &status);
  EXPECT_EQ(status, 0);
  for (const char* part : {"before", "cell one", "cell two", "linked", "after"})
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  EXPECT_LT(text.find("cell one"), text.find("cell two"));
}

// --- The corpus of real rich text --------------------------------------------------------------

using engine_test::CorpusItems;

// Every item, as XHTML and HTML 4.01, with hidden paragraphs respected (the default) and shown:
// status 0, well-formed UTF-8, and each page valid for its document type where the item holds
// no pass-through HTML of its author's (which reaches an HTML page as written, and an XHTML page
// repaired: well-formed, the author's attributes kept).
TEST_F(Render, EveryCorpusItemRendersValidXhtmlAndHtml) {
  auto items = CorpusItems();
  if (items.empty()) GTEST_SKIP() << "no corpus of real rich text";
  const bool xmllint = tolva_test::HaveTool("xmllint");
  const bool onsgmls = tolva_test::HaveTool("onsgmls") && fs::exists(Dtd());
  const std::string catalog = Html4Catalog(folder_.root());
  std::string xhtml, html, repaired;
  int passthrough = 0;
  for (const auto& [id, values] : items) {
    TolvaRTItem* item = Connect(AddBodyValues(values));
    const auto before = NoteValues(item);
    bool passthru = false;
    for (const auto& r : engine_test::SplitRecords(before)) passthru = passthru || r.signature == 0xFFCC;
    passthrough += passthru;
    for (const char* options : {"Charset=UTF-8", "Charset=UTF-8 RespectHiddenFormulas=No"}) {
      const bool shown = std::string(options).find("No") != std::string::npos;
      for (const char* format : {"XHTML", "HTML"}) {
        const bool x = format[0] == 'X';
        const fs::path path = Out(id + (shown ? "-shown" : "") + (x ? ".xhtml" : ".html"));
        WORD status = 1;
        const std::string page = RenderToFile(item, format, options, path, &status);
        EXPECT_EQ(status, 0) << id << " " << format << " [" << options << "]";
        EXPECT_TRUE(tolva_test::IsValidUtf8(page)) << id << " " << format << " [" << options << "]";
        if (!passthru) (x ? xhtml : html) += " '" + path.string() + "'";
        else if (x) repaired += " '" + path.string() + "'";
      }
    }
    WORD status = 1;
    RenderText(item, "Plain Text", "", &status);
    EXPECT_EQ(status, 0) << id;
    // Renders store nothing.
    EXPECT_EQ(NoteValues(item), before) << id;
    EXPECT_EQ(item->Modified, 0) << id;
  }
  EXPECT_GT(passthrough, 0);
  std::string out;
  if (xmllint) {
    EXPECT_EQ(tolva_test::RunCommand("xmllint --valid --nonet --noout" + xhtml + " 2>&1", &out), 0) << out;
    EXPECT_EQ(tolva_test::RunCommand("xmllint --nonet --noout" + repaired + " 2>&1", &out), 0) << out;
  }
  if (onsgmls) {
    out.clear();
    tolva_test::RunCommand("for f in" + html + "; do SP_CHARSET_FIXED=YES SP_ENCODING=utf-8 onsgmls -s -wnet -c '" +
                               catalog + "' \"$f\" 2>&1 || echo \"in $f\"; done",
                           &out);
    EXPECT_EQ(out, "");
  }
}

// The text an item's records show, outside its pass-through HTML: its runs, those of one
// paragraph or cell joined, paragraphs and cells apart (UTF-8).
std::string ShownRunsText(const std::vector<engine_test::Rec>& records) {
  std::string text, lmbcs;
  int passthru = 0;
  auto close = [&] {
    text += Utf8FromLmbcs(lmbcs) + "\n";
    lmbcs.clear();
  };
  for (const auto& r : records) {
    const WORD s = r.signature;
    if (s == 0x81 || s == 0x83 || (s >= 0xA3 && s <= 0xA5) || (s >= 0xCF && s <= 0xD1) || s == 0xFFC9) close();
    if (s == SIG_CD_HTMLBEGIN) ++passthru;
    if (s == SIG_CD_HTMLEND && passthru) --passthru;
    if (s == 0xFF85 && r.bytes.size() > 8 && !passthru)
      for (size_t i = 8; i < r.bytes.size(); ++i) lmbcs += r.bytes[i] ? char(r.bytes[i]) : ' ';
  }
  close();
  return text;
}

// Every item's own words reach each format (with hidden paragraphs shown): HTML and XHTML as an
// HTML parser reads the page (blocks and buttons apart, a picture by its alternative text), and
// plain text, which shows no tag of the author's pass-through HTML.
TEST_F(Render, EveryCorpusItemsWordsReachEachFormat) {
  auto items = CorpusItems();
  if (items.empty()) GTEST_SKIP() << "no corpus of real rich text";
  if (!tolva_test::HaveTool("/usr/bin/python3")) GTEST_SKIP() << "no python3";
  std::string list;
  for (const auto& [id, values] : items) {
    TolvaRTItem* item = Connect(AddBodyValues(values));
    {
      std::ofstream(Out(id + ".words"), std::ios::binary) << ShownRunsText(engine_test::SplitRecords(NoteValues(item)));
    }
    for (const char* format : {"HTML", "XHTML", "Plain Text"}) {
      const std::string ext = format[0] == 'H' ? ".html" : format[0] == 'X' ? ".xhtml" : ".txt";
      WORD status = 1;
      RenderToFile(item, format, "Charset=UTF-8 RespectHiddenFormulas=No", Out(id + ext), &status);
      EXPECT_EQ(status, 0) << id << " " << format;
    }
    list += id + "\n";
  }
  std::ofstream(Out("items.txt")) << list;
  std::ofstream(Out("words.py")) << R"PY(
import collections, html.parser, os, re, sys
folder = sys.argv[1]
BLOCKS = {"p", "div", "br", "hr", "li", "tr", "td", "th", "table", "h1", "h2", "h3", "h4", "h5", "h6",
          "button", "fieldset", "legend", "label", "select", "option", "ul", "ol", "dl", "dt", "dd", "center"}
class Text(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.parts, self.skip = [], 0
    def handle_starttag(self, tag, attrs):
        if tag in ("script", "style", "title"): self.skip += 1
        if tag in BLOCKS: self.parts.append(" ")
        alt = dict(attrs).get("alt")
        if tag == "img" and alt: self.parts.append(" %s " % alt)
    def handle_endtag(self, tag):
        if tag in ("script", "style", "title") and self.skip: self.skip -= 1
        if tag in BLOCKS: self.parts.append(" ")
    def handle_data(self, data):
        if not self.skip: self.parts.append(data)
def words(text):
    return collections.Counter(re.findall(r"\w+", text))
for id in open(os.path.join(folder, "items.txt")).read().split():
    own = open(os.path.join(folder, id + ".words"), encoding="utf-8", errors="replace").read()
    want = words(own)
    for ext in (".html", ".xhtml", ".txt"):
        out = open(os.path.join(folder, id + ext), encoding="utf-8", errors="replace").read()
        if ext == ".txt":
            got = out
            tag = re.search(r"<(?:[a-zA-Z][a-zA-Z0-9]*[\s/>]|/[a-zA-Z]|!--)", out)
            if tag and "<" not in own:
                print(id, ext, "shows markup:", repr(out[max(0, tag.start() - 30):tag.end() + 30]))
        else:
            p = Text()
            p.feed(out)
            got = "".join(p.parts)
        lost = want - words(got)
        if lost:
            print(id, ext, "lacks", " ".join(sorted(lost.elements()))[:300])
)PY";
  std::string out;
  tolva_test::RunCommand("/usr/bin/python3 '" + Out("words.py").string() + "' '" + folder_.root() + "' 2>&1", &out);
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace render_test
