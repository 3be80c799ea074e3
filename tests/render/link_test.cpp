// Hotspots, links and buttons: URL links kept across paragraphs, popups, script anchors,
// targets, Notes links in every form (document, view, database, anchor, broken, server hint,
// the host's QueryLinkData answers) and disabled buttons.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>

#include "element_support.h"
#include "render/elements.h"
#include <gd.h>

#include "platform/note.h"
#include "session/base64.h"
#include "render/el_hotspot.h"
#include "render/context.h"

namespace element_test {
namespace {

using tolva_test::CdRecord;

TEST_F(ElementTest, HotspotsLinksPopupsAndScripts) {
  const std::string x = Render(Fixture("hotspots"), "");
  // One link over two paragraphs: written again after the break, without its id.
  EXPECT_EQ(Count(x, "<a href=\"http://example.com/a?b=1&amp;c=2\" target=\"_blank\""), 2u) << x;
  EXPECT_EQ(Count(x, "id=\"first\""), 1u) << x;
  EXPECT_LT(x.find("the first line"), x.find("</a>"));
  EXPECT_NE(x.find("and the second</span></a>"), std::string::npos) << x;
  // The popup: its text escaped in the title, line ends as references, highlighted.
  EXPECT_NE(x.find("<abbr title=\"Line one&#13;&#10;Line &lt;two&gt; &amp; &quot;three&quot;\" "
                   "style=\"text-decoration: none;background-color:#ffff00;\">"),
            std::string::npos)
      << x;
  // Script events: one anchor, events in lower case, onload (not an anchor event) left out.
  EXPECT_NE(x.find("<a href=\"\" onclick=\"alert(&#39;one &amp; &quot;two&quot;&#39;); return false;\" "
                   "onmouseover=\"x=1;return false;\">"),
            std::string::npos)
      << x;
  EXPECT_EQ(x.find("onload"), std::string::npos);
  // A target beginning with "_" that is not a reserved name is dropped.
  EXPECT_EQ(x.find("_bogus"), std::string::npos);
  const std::string none = Render(Fixture("hotspots"), "SuppressLinks=Yes");
  EXPECT_EQ(none.find("<a href"), std::string::npos) << none;
  EXPECT_NE(none.find("the first line"), std::string::npos);
}

// An element holds each attribute once: script events of one name (a hotspot keeps one per
// client) run one after the other in one handler, and an attribute the author's own attribute
// text repeats, or that the record's fields wrote already, is written once.
TEST_F(ElementTest, EveryAttributeOnce) {
  using tolva_test::CdHotspotBegin;
  using tolva_test::CdHotspotEnd;
  auto event = [](WORD number, const std::string& script) {
    return std::vector<CdRecord>{
        CdRecord(0xFFF9).SizeTo(24).SetWord(8, number).SetWord(10, 4).SetDword(12, static_cast<DWORD>(script.size())),
        CdRecord(0xFFDC).SizeTo(18).SetWord(6, static_cast<WORD>(script.size())).AddText(script)};
  };
  std::vector<CdRecord> r = {tolva_test::CdPabDefinition(1), tolva_test::CdPabReference(1),
                             CdHotspotBegin(2, 0x200000, "", 0xFFAD)};
  for (const auto& [number, script] : std::vector<std::pair<WORD, std::string>>{{1, "a()"}, {1, "b()"}, {5, "c()"}})
    for (const CdRecord& part : event(number, script)) r.push_back(part);
  r.push_back(tolva_test::CdText("scripted"));
  r.push_back(CdHotspotEnd(174));
  r.push_back(tolva_test::CdText(" and "));
  r.push_back(CdHotspotBegin(11, 0x1000, "http://example.com/", 0xFFAD));
  r.push_back(rtcorpus::Attributes(0xFF7A, "", "given", "", "", "onclick=one() onclick=two() class=again title=t", ""));
  r.push_back(tolva_test::CdText("linked"));
  r.push_back(CdHotspotEnd(174));
  TolvaRTItem* item = Item(r);
  const std::string x = Render(item, "Charset=UTF-8");
  EXPECT_NE(x.find("<a href=\"\" onclick=\"a(); b(); return false;\" onmouseover=\"c(); return false;\">"),
            std::string::npos)
      << x;
  EXPECT_NE(x.find("<a href=\"http://example.com/\" class=\"given\" onclick=\"one()\" title=\"t\""), std::string::npos)
      << x;
  EXPECT_EQ(ValidityProblems(item, "Charset=UTF-8", "once"), "");
}

// The author's attribute text holds attributes no DTD of the page knows (a later HTML's data-x,
// a mail program's apple-width): both page types leave them out and keep the ones they know,
// so both parsers accept the page.
TEST_F(ElementTest, AuthorsAttributesTheDtdDoesNotKnowAreLeftOut) {
  using namespace tolva_test;
  TolvaRTItem* item = Item({CdPabDefinition(1), CdPabReference(1), CdHotspotBegin(11, 0x1000, "http://example.com/", 0xFFAD),
                            rtcorpus::Attributes(0xFF7A, "", "", "", "",
                                                 "data-x=1 apple-width=yes onclick=go() accesskey=k lang=en", ""),
                            CdText("linked"), CdHotspotEnd(174)});
  for (const char* format : {"HTML", "XHTML"}) {
    const std::string page = Render(item, "Charset=UTF-8", format);
    EXPECT_NE(page.find("onclick=\"go()\" accesskey=\"k\" lang=\"en\""), std::string::npos) << format << page;
    EXPECT_EQ(page.find("data-x"), std::string::npos) << format;
    EXPECT_EQ(page.find("apple-width"), std::string::npos) << format;
  }
  EXPECT_EQ(ValidityProblems(item, "Charset=UTF-8", "known"), "");
}

// An attribute of the author's pass-through HTML whose DTD lists its values keeps only one of
// them: both page types leave out a picture's align="baseline", a paragraph's align="middle", a
// break's clear="both", a division's dir="auto"; a value of the list in another case stays as
// written on an HTML 4.01 page and is written in lower case on an XHTML one, so both parsers
// accept the page.
TEST_F(ElementTest, PassThroughValuesOutsideTheirDtdListAreLeftOut) {
  using namespace tolva_test;
  const CdRecord begin = CdRecord(SIG_CD_HTMLBEGIN).AddZeros(4), end = CdRecord(SIG_CD_HTMLEND).AddZeros(4);
  TolvaRTItem* item = Item(
      {CdPabDefinition(1), CdPabReference(1), CdText("Before"), begin,
       CdText("<p>x <img src=\"a.gif\" align=baseline alt=\"a\"> y <img src=\"b.gif\" align=\"LEFT\" alt=\"b\"></p>"
              "<p align=\"middle\">middle words<br clear=both></p>"
              "<table rules=bogus frame=\"BOX\"><tr><td valign=\"Top\">cell</td></tr></table>"
              "<ul type=\"Disc\"><li>item</li></ul><div dir=auto>dir words</div>"),
       end, CdText("After")});
  for (const char* format : {"HTML", "XHTML"}) {
    const bool x = format[0] == 'X';
    const std::string page = Render(item, "Charset=UTF-8", format);
    for (const char* gone : {"baseline", "middle\"", "both", "bogus", "auto"})
      EXPECT_EQ(page.find(gone), std::string::npos) << format << " " << gone << "\n" << page;
    for (const char* kept : {"align=\"LEFT\"", "frame=\"BOX\"", "valign=\"Top\"", "type=\"Disc\""}) {
      std::string want = kept;
      if (x)
        for (char& ch : want) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      EXPECT_NE(page.find(want), std::string::npos) << format << " " << want << "\n" << page;
    }
  }
  EXPECT_EQ(ValidityProblems(item, "Charset=UTF-8", "values"), "");
}

// The author's pass-through HTML reaches both page types with the attributes their DTD lets
// each element carry, its words and links kept: a framework's data-x and aria-x, a body's
// margins on a division (marginwidth is a frame's), an unknown name in upper case go; the
// class, href and id stay; an HTML 4.01 page writes XML's empty tags as browsers read them
// ("<br>") and gives a fieldset without a legend an empty one, its script content and
// comments as written; both give a textarea, a form and an option group the attributes their
// DTDs require (a textarea's rows and cols as browsers take them, 2 and 20).
TEST_F(ElementTest, PassThroughHtmlHoldsOnlyTheAttributesItsPageKnows) {
  using namespace tolva_test;
  const CdRecord begin = CdRecord(SIG_CD_HTMLBEGIN).AddZeros(4), end = CdRecord(SIG_CD_HTMLEND).AddZeros(4);
  TolvaRTItem* item = Item(
      {CdPabDefinition(1), CdPabReference(1), CdText("Before"), begin,
       CdText("<div class=\"nav\" marginwidth=\"0\" DATA-ROLE=\"x\"><a class=\"btn\" data-target=\".nav-collapse\" "
              "data-toggle='collapse' href=\"next.html\">Next page</a></div>"),
       CdParagraph(),
       CdText("<fieldset><!-- c --><div>Field set</div></fieldset><fieldset> <legend>Given</legend>words</fieldset>"),
       CdText("<form><textarea name=\"q\">typed</textarea> <textarea rows=\"4\" cols=\"9\">sized</textarea> "
              "<select name=\"s\"><optgroup><option>o</option></optgroup></select></form>"),
       CdText("<p id=\"here\" aria-hidden=\"true\">One<br/>two<br /><img src=\"a.gif\" alt=\"Logo\" data-x=1/></p>"
              "<script type=\"text/javascript\">var t = '<b data-s=\"1\">';</script><!-- <i data-c=\"1\"> -->"),
       end, CdText("After")});
  for (const char* format : {"HTML", "XHTML"}) {
    const bool x = format[0] == 'X';
    const std::string page = Render(item, "Charset=UTF-8", format);
    for (const char* gone : {"data-target", "data-toggle", "DATA-ROLE", "marginwidth", "aria-hidden", "data-x"})
      EXPECT_EQ(page.find(gone), std::string::npos) << format << " " << gone << "\n" << page;
    EXPECT_NE(page.find("<a class=\"btn\" href=\"next.html\">Next page</a>"), std::string::npos) << format << page;
    EXPECT_NE(page.find("<p id=\"here\">One<br"), std::string::npos) << format << page;
    for (const char* held : {"<form action=\"\">", "<textarea name=\"q\" rows=\"2\" cols=\"20\">typed",
                             "<textarea rows=\"4\" cols=\"9\">sized", "<optgroup label=\"\">"})
      EXPECT_NE(page.find(held), std::string::npos) << format << " " << held << "\n" << page;
    if (!x) {
      EXPECT_NE(page.find("var t = '<b data-s=\"1\">';"), std::string::npos) << page;
      EXPECT_NE(page.find("One<br>two<br><img src=\"a.gif\" alt=\"Logo\">"), std::string::npos) << page;
      EXPECT_NE(page.find("<!-- <i data-c=\"1\"> -->"), std::string::npos) << page;
      EXPECT_NE(page.find("<fieldset><legend></legend><!-- c --><div>Field set</div></fieldset><fieldset> <legend>Given"),
                std::string::npos) << page;
    }
  }
  EXPECT_EQ(ValidityProblems(item, "Charset=UTF-8", "passthru"), "");
}

// A login form in pass-through HTML: the embedded fields among its markup stand where they
// stand, each input with the author's id its label's "for" names (and the author's class
// after the renderer's, never twice), so both pages hold the ids their labels refer to.
TEST_F(ElementTest, FieldsInPassThroughHtmlCarryTheIdsTheirLabelsName) {
  using namespace tolva_test;
  const CdRecord begin = CdRecord(SIG_CD_HTMLBEGIN).AddZeros(4), end = CdRecord(SIG_CD_HTMLEND).AddZeros(4);
  std::vector<CdRecord> r = {CdPabDefinition(1), CdPabReference(1), begin, CdText("<fieldset><legend>Sign in</legend>")};
  for (const char* id : {"user-id", "pw-id"}) {
    r.push_back(CdText(std::string("<div class=\"control-group\"><label for=\"") + id + "\">" + id +
                       ":</label><div class=\"controls\">"));
    r.push_back(CdRecord(221).SizeTo(8).SetWord(4, 0xFFF7));
    r.push_back(CdRecord(0xFFF7).SizeTo(36));
    r.push_back(CdRecord(0xFF8A).SizeTo(36).SetWord(6, 1280).SetWord(30, 4).AddText("Name"));
    r.push_back(rtcorpus::Attributes(0xFF7A, id, "wide", "", "", "data-x=1"));
    r.push_back(CdRecord(222).SizeTo(8).SetWord(4, 0xFFF7));
    r.push_back(CdText("</div></div>"));
  }
  r.push_back(CdText("</fieldset>"));
  r.push_back(end);
  TolvaRTItem* item = Item(r);
  for (const char* format : {"HTML", "XHTML"}) {
    const std::string page = Render(item, "Charset=UTF-8", format);
    for (const char* id : {"user-id", "pw-id"}) {
      const size_t input = page.find(std::string(" id=\"") + id + "\"");
      EXPECT_NE(input, std::string::npos) << format << " " << id << "\n" << page;
      EXPECT_GT(input, page.find(std::string("for=\"") + id + "\"")) << format << page;
    }
    EXPECT_EQ(Count(page, "<input name=\"Name\""), 2u) << format << page;
    for (size_t at = page.find("<input"); at != std::string::npos; at = page.find("<input", at + 1)) {
      const std::string tag = page.substr(at, page.find('>', at) - at);
      EXPECT_EQ(Count(tag, " class="), 1u) << format << " " << tag;
    }
    EXPECT_EQ(page.find("data-x"), std::string::npos) << format << page;
  }
  EXPECT_EQ(ValidityProblems(item, "Charset=UTF-8", "form"), "");
}

// One id per element and no link inside a link, whatever the records: a click or caption
// table's kind and the author's attributes record share the start tag (the kind's class first,
// the author's id in place of the kind's); fields with ids inside a link keep them out of the
// link's tag; an anchor at a linked paragraph's start stands before the link, and the link
// leaves no empty element in the paragraph before.
TEST_F(ElementTest, OneIdPerElementAndNoLinkInALink) {
  using namespace tolva_test;
  const std::string url = "http://example.com/";
  std::vector<CdRecord> r = {CdPabDefinition(1), CdPabReference(1), CdText("Before")};
  for (const BYTE kind : {BYTE{1}, BYTE{8}}) {
    r.push_back(CdRecord(221).SizeTo(8).SetWord(4, 0xFFFB));
    r.push_back(rtcorpus::PreTable(0x01, 1, 0, kind));
    r.push_back(rtcorpus::Attributes(0xFF7A, kind == 1 ? "prices" : "costs", "own", "", "", "id=other class=x"));
    r.push_back(CdRecord(222).SizeTo(8).SetWord(4, 0xFFFB));
    for (const CdRecord& part : {CdTableBegin(0x0001), rtcorpus::Cell(0, 0, 0, 2880), CdPabReference(1),
                                 CdText("Cell words"), CdTableEnd(), CdParagraph()})
      r.push_back(part);
  }
  r.push_back(CdHotspotBegin(11, 0x1000, url, 0xFFAD));
  for (const char* id : {"one", "two"}) {
    r.push_back(CdRecord(221).SizeTo(8).SetWord(4, 0xFF8A));
    r.push_back(CdRecord(0xFF8A).SizeTo(36).SetWord(6, 1280).SetWord(30, 3).AddText(id));
    r.push_back(rtcorpus::Attributes(0xFF7A, id, "", "", "", ""));
    r.push_back(CdRecord(222).SizeTo(8).SetWord(4, 0xFF8A));
  }
  r.push_back(CdText("fields"));
  r.push_back(CdHotspotEnd(174));
  r.push_back(CdText(" then"));
  r.push_back(CdHotspotBegin(11, 0x1000, url, 0xFFAD));
  for (const CdRecord& part : {CdParagraph(), CdPabReference(1), CdRecord(0xFFCB).SizeTo(10).SetWord(4, 5).AddText("part1"),
                               CdText("Title words"), CdHotspotEnd(174)})
    r.push_back(part);
  TolvaRTItem* item = Item(r);
  const std::string x = Render(item, "Charset=UTF-8");
  for (const char* part : {"class=\"RTClkTbl own\" id=\"prices\"", "class=\"RTCapTbl own\" id=\"costs\"",
                           "<a href=\"http://example.com/\"><", "<div id=\"part1\"></div><a href=\"http://example.com/\">"})
    EXPECT_NE(x.find(part), std::string::npos) << part << "\n" << x;
  for (const char* part : {"ktbl1\"", "ctbl2\"", "<a href=\"http://example.com/\"></a>", "\"><a id="})
    EXPECT_EQ(x.find(part), std::string::npos) << part << "\n" << x;
  EXPECT_EQ(ValidityProblems(item, "Charset=UTF-8", "once-per-element"), "");
}

// An anchor between two runs of one paragraph (after a link, inside a word, in a cell and in a
// paragraph with its own division) is an inline element where it stands: a division there
// would end the line inside the word. A link to it still finds it, and both document types
// stay valid under every option set.
TEST_F(ElementTest, AnchorInsideRunningTextStandsInline) {
  using namespace tolva_test;
  auto anchor = [](const char* name) {
    return CdRecord(0xFFCB).SizeTo(10).SetWord(4, static_cast<WORD>(std::strlen(name))).AddText(name);
  };
  const std::string url = "http://example.com/";
  CdRecord centred = CdPabDefinition(2);
  centred.SetWord(6, 3);
  std::vector<CdRecord> r = {CdPabDefinition(1), centred, CdPabReference(1),
                             CdHotspotBegin(11, 0x1000, "#s2", 0xFFAD), CdText("to"), CdHotspotEnd(174),
                             CdParagraph(), CdPabReference(1), CdText("type: "),
                             CdHotspotBegin(11, 0x1000, url + "x", 0xFFAD), CdText("Type"), CdHotspotEnd(174),
                             anchor("s1"), CdText("ident: "), CdHotspotBegin(11, 0x1000, url + "y", 0xFFAD),
                             CdText("Ident"), CdHotspotEnd(174), CdParagraph(), CdPabReference(2), CdText("Half"),
                             anchor("s2"), CdText("word and more"), CdParagraph(), CdPabReference(1)};
  for (const CdRecord& part : {CdTableBegin(0x0001), rtcorpus::Cell(0, 0, 0, 2880), CdPabReference(1),
                               CdText("Cell"), anchor("s3"), CdText("word"), CdTableEnd(), CdParagraph()})
    r.push_back(part);
  TolvaRTItem* item = Item(r);
  for (const std::string& set : OptionSets()) {
    for (const char* format : {"HTML", "XHTML"}) {
      SCOPED_TRACE(std::string(format) + " [" + set + "]");
      const std::string x = Render(item, set, format);
      for (const char* id : {"s1", "s2", "s3"}) {
        EXPECT_EQ(x.find(std::string("<div id=\"") + id + "\""), std::string::npos) << id << "\n" << x;
        EXPECT_NE(x.find(std::string("<a id=\"") + id + "\"></a>"), std::string::npos) << id << "\n" << x;
      }
      // Between the halves of each word stands inline markup only.
      std::string text;
      for (size_t i = 0; i < x.size(); ++i) {
        if (x[i] != '<') {
          text += x[i];
          continue;
        }
        const size_t end = x.find('>', i);
        const std::string tag = x.substr(i, end - i + 1);
        size_t n = tag[1] == '/' ? 2 : 1;
        std::string name;
        while (n < tag.size() && std::isalnum(static_cast<unsigned char>(tag[n]))) name += tag[n++];
        if (name != "a" && name != "span" && name != "font" && name != "b" && name != "i" && name != "u")
          text += "|";
        i = end;
      }
      for (const char* word : {"Typeident:", "Halfword", "Cellword"})
        EXPECT_NE(text.find(word), std::string::npos) << word << "\n" << x;
    }
    EXPECT_EQ(ValidityProblems(item, set, "inline-anchors"), "");
  }
}

TEST(LinkTargets, ReservedNamesAndEpub) {
  RenderContext c{};
  EXPECT_TRUE(IsAllowedLinkTarget(&c, "_TOP", 4));
  EXPECT_FALSE(IsAllowedLinkTarget(&c, "_top ", 5));
  EXPECT_FALSE(IsAllowedLinkTarget(&c, "_other", 6));
  EXPECT_TRUE(IsAllowedLinkTarget(&c, "frame1", 6));
  SetFlag(&c, rflag::kEpub);
  EXPECT_FALSE(IsAllowedLinkTarget(&c, "frame1", 6));
  EXPECT_FALSE(IsAllowedLinkTarget(&c, nullptr, 0));
}

// Rendered record by record (each record a chunk of one pass), a link or pop-up ends at its
// end record: the text after it is outside it and keeps its own decoration, as in the whole
// rendering.
TEST_F(ElementTest, RecordByRecordHotspotsEndAtTheirEndRecord) {
  using namespace tolva_test;
  const std::vector<CdRecord> tail = {CdText(" after", tolva_test::FontId(1, 1, 0, 10)), CdText(" more", tolva_test::FontId(1, 0, 0, 12))};
  struct Case {
    const char* name;
    CdRecord begin;
    CdRecord end;
  } cases[] = {
      {"pop-up", CdHotspotBegin(1, 0, "A note"), CdHotspotEnd()},
      {"URL link", CdHotspotBegin(11, 0x1000, "http://example.com/x", sig::kV4HotspotBegin), CdHotspotEnd(sig::kV4HotspotEnd)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<CdRecord> records = {CdPabDefinition(1), CdPabReference(1), CdText("before "), k.begin,
                                     CdText("link", tolva_test::FontId(1, 0, 2, 10)), k.end};
    records.insert(records.end(), tail.begin(), tail.end());
    TolvaRTItem* item = Item(records);
    std::unique_ptr<TolvaRTChunk> all(item->DefineChunk("Everything"));
    const char* text = all->GenerateHTML(nullptr, "HTML", "Generation=Fragment", 19, nullptr, nullptr, nullptr);
    const std::string whole = text ? text : "";
    std::unique_ptr<TolvaRTChunk> each(item->DefineChunk(("Record 1-" + std::to_string(records.size())).c_str()));
    text = each->GenerateHTML(nullptr, "HTML", "Generation=Fragment", 19, nullptr, nullptr, nullptr);
    const std::string pass = text ? text : "";
    EXPECT_EQ(pass, whole);
    const size_t after = pass.find(" after");
    ASSERT_NE(after, std::string::npos) << pass;
    EXPECT_EQ(pass.find("</a>", after), std::string::npos) << pass;
    EXPECT_EQ(pass.find("</abbr>", after), std::string::npos) << pass;
    EXPECT_EQ(pass.find("text-decoration:none", after), std::string::npos) << pass;
  }
}

TEST_F(ElementTest, ButtonsAreDisabledWithTheirLabel) {
  const std::string x = Render(Fixture("button"), "");
  EXPECT_NE(x.find("<button disabled=\"disabled\" type=\"button\""), std::string::npos) << x;
  EXPECT_NE(x.find(">Save &amp; &lt;go&gt;</button>"), std::string::npos) << x;
  // Without a background record the label stands in a span.
  EXPECT_EQ(Count(x, "<button"), 1u);
  EXPECT_NE(x.find(">Plain</span>"), std::string::npos) << x;
  const std::string kreo = Render(Fixture("button"), "KreoLinks=Yes");
  EXPECT_NE(kreo.find("<i> (disabled)</i>"), std::string::npos) << kreo;
  const std::string text = Render(Fixture("button"), "TextButtons=Yes");
  EXPECT_NE(text.find("[Save &amp; &lt;go&gt;]"), std::string::npos) << text;
  // Font markup that repeats the text's own open markup is not written twice.
  const std::string tags = Render(Fixture("button"), "StandardFontTags=Yes");
  EXPECT_EQ(tags.find("<font size='2' face='sans-serif'><font size='2' face='sans-serif'>"), std::string::npos) << tags;
  EXPECT_NE(tags.find("<font size='2' face='sans-serif'>Save &amp; &lt;go&gt;</font>"), std::string::npos) << tags;
  // Plain text shows each label too, bracketed, with and without a background record.
  const std::string plain = Render(Fixture("button"), "", "Plain Text");
  EXPECT_NE(plain.find("Press [Save & <go>] or [Plain]"), std::string::npos) << plain;
}

// A style mapping the host gives the item (any font): its markup opens before the button and
// stays open for the text after it.
TEST_F(ElementTest, ButtonsOpenTheHostsStyleMappings) {
  TolvaRTItem* item = Fixture("button");
  auto* mapping = new _StyleMapping_Info{};
  mapping->flags = 4;
  StyleMappingArea area{};  // an empty mask: every font
  std::snprintf(area.opening, sizeof area.opening, "<em class=\"mapped\">");
  std::snprintf(area.closing, sizeof area.closing, "</em>");
  std::memcpy(mapping->rendererArea1, &area, sizeof area);
  item->state->styleMappings[0] = mapping;
  const std::string x = Render(item, "");
  EXPECT_EQ(Count(x, "<em class=\"mapped\">"), 1u) << x;
  EXPECT_LT(x.find("<em class=\"mapped\">"), x.find("<button")) << x;
  EXPECT_EQ(Count(x, "</em>"), 1u) << x;
}

// The host's answer to QueryLinkData, kept by the test.
struct HostAnswer {
  WORD mode = 0;
  const char* text1 = nullptr;
  const char* text2 = nullptr;
  const char* text3 = nullptr;
  int raised = 0;
};
HostAnswer gHost;
WORD AnswerLink(TolvaRTChunk* chunk, WORD, const char*, WORD, const TIMEDATE*, const UNIVERSALNOTEID*,
                const UNIVERSALNOTEID*, const char*, WORD, const char*, WORD, const char*, WORD) {
  ++gHost.raised;
  chunk->LinkAnswerMode = gHost.mode;
  chunk->LinkAnswerText1 = const_cast<char*>(gHost.text1);
  chunk->LinkAnswerText2 = const_cast<char*>(gHost.text2);
  chunk->LinkAnswerText3 = const_cast<char*>(gHost.text3);
  return 0;
}

// The URL forms of Notes links.
TEST_F(ElementTest, NotesLinkURLs) {
  using namespace tolva_test;
  const BYTE* target = rtcorpus::kTargetLink;
  BYTE view[40] = {};
  std::memcpy(view, target, 8);
  for (int i = 8; i < 24; ++i) view[i] = static_cast<BYTE>(0x30 + i);
  BYTE db[40] = {};
  std::memcpy(db, target, 8);
  const std::string doc = "0807060504030201100F0E0D0C0B0A09";
  struct Case {
    const char* name;
    CdRecord record;
    std::string options;
    std::string href;
    std::string icon;
  } cases[] = {
      {"document", rtcorpus::NoteLink(target, "", "", ""), "DoclinksRelative=No",
       "/__2222222211111111.nsf/0/" + doc + "?OpenDocument", "/icons/doclink.gif"},
      {"view", rtcorpus::NoteLink(view, "", "", ""), "DoclinksRelative=No",
       "/__2222222211111111.nsf/3F3E3D3C3B3A39384746454443424140?OpenView", "/icons/viewlink.gif"},
      {"database", rtcorpus::NoteLink(db, "", "", ""), "DoclinksRelative=No",
       "/__2222222211111111.nsf?OpenDatabase", "/icons/doclink.gif"},
      {"anchor", rtcorpus::NoteLink(target, "", "", "Part two"), "DoclinksRelative=No",
       "/__2222222211111111.nsf/0/" + doc + "?OpenDocument#Part%20two", "/icons/textlink.gif"},
      {"server hint", rtcorpus::NoteLink(target, "", "CN=Hub/O=Org", ""), "DoclinksRelative=No",
       "/Hub/__2222222211111111.nsf/0/" + doc + "?OpenDocument", "/icons/doclink.gif"},
      {"short hint", rtcorpus::NoteLink(target, "", "CN=", ""), "DoclinksRelative=No",
       "/CN=/__2222222211111111.nsf/0/" + doc + "?OpenDocument", "/icons/doclink.gif"},
      {"broken", CdRecord(0xFF91).SizeTo(6).SetWord(4, 9), "", "/", "/icons/actn116.gif"},
      {"broken URL", CdRecord(0xFF91).SizeTo(6).SetWord(4, 9), "BrokenLinkURL=/gone.html",
       "/gone.html", "/icons/actn116.gif"},
  };
  for (const Case& k : cases) {
    TolvaRTItem* item = Item({CdPabDefinition(1), CdPabReference(1), CdText("x "), k.record});
    const std::string x = Render(item, k.options);
    EXPECT_NE(x.find("<a href=\"" + k.href + "\""), std::string::npos) << k.name << "\n" << x;
    EXPECT_NE(x.find("<img src=\"" + k.icon + "\""), std::string::npos) << k.name << "\n" << x;
  }
  // An anchor of the note being rendered, in KreoLinks mode: "#" and the name.
  TolvaRTItem* self = Item({CdPabDefinition(1), CdPabReference(1), CdText("x")});
  ORIGINATORID oid{};
  ASSERT_EQ(NSFNoteGetInfo(self->hNote, _NOTE_OID, &oid), NOERROR);
  BYTE here[40] = {};
  std::memcpy(here + 24, &oid, 16);
  TolvaRTItem* item = Item({CdPabDefinition(1), CdPabReference(1), CdText("x "),
                            rtcorpus::NoteLink(here, "", "", "Part two")});
  // The link names the note of `self`, not of `item`: it is an ordinary link there.
  EXPECT_EQ(Render(item, "KreoLinks=Yes").find("href=\"#Part%20two\""), std::string::npos);
  EXPECT_TRUE(IsLinkToCurrentNote(self->hNote, here));
  EXPECT_FALSE(IsLinkToCurrentNote(item->hNote, here));
}

TEST_F(ElementTest, QueryLinkDataAnswers) {
  using namespace tolva_test;
  TolvaRTItem* item = Item({CdPabDefinition(1), CdPabReference(1), CdText("x "),
                            rtcorpus::NoteLink(rtcorpus::kTargetLink, "c", "", "Top")});
  auto render = [&](WORD mode, const char* t1, const char* t2, const char* t3) {
    gHost = HostAnswer{mode, t1, t2, t3, 0};
    std::unique_ptr<TolvaRTChunk> chunk(item->DefineChunk("Everything"));
    chunk->state->QueryLinkData = AnswerLink;
    const std::string options = "RaiseLinkEvent=All DoclinksRelative=No";
    char* text = chunk->GenerateHTML(nullptr, "XHTML", options.c_str(), static_cast<WORD>(options.size()));
    EXPECT_EQ(gHost.raised, 1);
    return std::string(text ? text : "");
  };
  EXPECT_NE(render(4, "https://host/doc?id=1&x=2", nullptr, nullptr)
                .find("<a href=\"https://host/doc?id=1&amp;x=2#Top\""),
            std::string::npos);
  EXPECT_NE(render(2, "https://host/two", nullptr, nullptr).find("<a href=\"https://host/two#Top\""),
            std::string::npos);
  EXPECT_NE(render(0, "db.nsf", "All", "KEY").find("<a href=\"/db.nsf/All/KEY?OpenDocument#Top\""),
            std::string::npos);
  EXPECT_NE(render(7, "ignored", nullptr, nullptr).find("<a href=\"\""), std::string::npos);
}

// A document link rendered into a file points at the target's exported file.
TEST_F(ElementTest, DoclinkToFileNamesTheTargetsFile) {
  using namespace tolva_test;
  TolvaRTItem* target = Fixture("target");
  ORIGINATORID oid{};
  BYTE link[40];
  LinkToTarget(target, link, &oid);
  char unid[40];
  std::snprintf(unid, sizeof unid, "%08X%08X%08X%08X", oid.File.Innards[1], oid.File.Innards[0],
                oid.Note.Innards[1], oid.Note.Innards[0]);
  TolvaRTItem* item = Item({CdPabDefinition(1), CdPabReference(1), CdText("see "),
                            rtcorpus::NoteLink(link, "", "", "")});
  const std::string x = RenderFile(item, "XHTML", "", Out("link.xhtml"));
  EXPECT_NE(x.find(std::string("href=\"") + unid + ".html\""), std::string::npos) << unid << "\n" << x;
}

}  // namespace
}  // namespace element_test

namespace element_test {
namespace {

// Inline link icons decode as GIF images of their kind's size.
TEST_F(ElementTest, InlineLinkIconsAreGifsOfTheirSizes) {
  const std::string x = Render(Fixture("doclink"), "DataImages=Max LocalVuzodeSymbols=Yes");
  const std::string marker = "<img src=\"data:image/gif;base64,";
  int icons = 0;
  for (size_t at = x.find(marker); at != std::string::npos; at = x.find(marker, at + 1)) {
    const size_t from = at + marker.size();
    const size_t end = x.find('"', from);
    const std::string b64 = x.substr(from, end - from);
    std::vector<BYTE> gif(b64.size());
    DWORD n = 0;
    ASSERT_EQ(Base64Decode(b64.data(), static_cast<DWORD>(b64.size()), gif.data(),
                           static_cast<DWORD>(gif.size()), &n), NOERROR);
    gdImagePtr image = gdImageCreateFromGifPtr(static_cast<int>(n), gif.data());
    ASSERT_NE(image, nullptr) << b64;
    const std::string alt = x.substr(x.find("alt=\"", end) + 5, 8);
    const int w = gdImageSX(image), h = gdImageSY(image);
    gdImageDestroy(image);
    // The four link icons (database links' too) are the one picture table's 12x14 pictures.
    if (alt.rfind("Broken", 0) == 0) EXPECT_EQ(std::make_pair(w, h), std::make_pair(21, 21));
    else EXPECT_EQ(std::make_pair(w, h), std::make_pair(12, 14)) << alt;
    ++icons;
  }
  EXPECT_EQ(icons, 5) << x;
}

}  // namespace
}  // namespace element_test
