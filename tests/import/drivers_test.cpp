// The import's drivers through AppendHTML and the engine's hooks: result codes (nothing
// written on failure), the options the drivers read, the head's note items, the roads a page
// can come by, and the character set of a page.
#include <gtest/gtest.h>

#include "engine/inserted.h"
#include "import/context.h"
#include "import/drivers.h"
#include "import_fixture.h"
#include "platform/log.h"
#include "platform/notes.h"
#include "support/store_support.h"

namespace import_test {
namespace {

// A page of `depth` tables nested in each other, the innermost holding `inner`.
std::string NestedTables(int depth, const std::string& inner) {
  std::string html;
  for (int i = 0; i < depth; ++i) html += "<table><tr><td>";
  html += inner;
  for (int i = 0; i < depth; ++i) html += "</td></tr></table>";
  return html;
}

// The context a hook hands the text driver (a test's own), and how it is called.
ImportContext* gOwnContext = nullptr;
int gMode = 0;
bool gNullText = false;
STATUS OwnContextHook(const char* text, DWORD length, const char* options, ProcessingContext* pass) {
  return ImportHTMLText(gNullText ? nullptr : text, length, options, pass, gOwnContext, gMode);
}

class Drivers : public ImportTest {
 protected:
  void TearDown() override {
    InstallImportHooks();
    gOwnContext = nullptr;
    gMode = 0;
    gNullText = false;
    ImportTest::TearDown();
  }
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = folder_.Path(name);
    tolva_test::WriteFile(path, bytes);
    return path;
  }
  // The imported copy's plain text of a page given in bytes by `type`.
  std::string PlainOf(const char* type, const std::string& source, const std::string& options = "") {
    TolvaRTItem* item = EmptyBody();
    EXPECT_EQ(Import(item, type, source, options), 0) << source;
    return Plain(item);
  }
};

TEST_F(Drivers, FailuresWriteNothing) {
  struct Case {
    const char* type;
    std::string source;
    const char* options;
    WORD status;
    WORD secondary;
  };
  const Case cases[] = {
      {"FILE", folder_.Path("missing.html"), "TitleField=Subject", 259, 20029},
      {"INLINE", "<html><head><title>T</title></head><frameset><frame src=a></frameset><frameset></frameset></html>",
       "TitleField=Subject", 257, 20014},
      {"INLINE", NestedTables(10, "deep"), "", 14409, 14409},
      {"FILE", Write("deep.html", "<title>T</title>" + NestedTables(10, "deep")), "TitleField=Subject", 14409, 20014},
  };
  TolvaRTItem* item = Body({tolva_test::CdPabDefinition(1, 82), tolva_test::CdPabReference(1), tolva_test::CdText("kept")});
  for (const Case& c : cases) {
    const auto values = NoteValues(item);
    const std::string items = tolva_test::DumpItems(item->hNote);
    WORD secondary = 0;
    EXPECT_EQ(Import(item, c.type, c.source, c.options, &secondary), c.status) << c.source;
    EXPECT_EQ(secondary, c.secondary) << c.source;
    EXPECT_EQ(NoteValues(item), values) << c.source;
    EXPECT_EQ(tolva_test::DumpItems(item->hNote), items) << c.source;
  }
  // A null text: 259 with the secondary code of no input.
  gHtmlImportHooks.importText = OwnContextHook;
  gNullText = true;
  WORD secondary = 0;
  const auto values = NoteValues(item);
  EXPECT_EQ(Import(item, "INLINE", "<p>x</p>", "", &secondary), 259);
  EXPECT_EQ(secondary, 20029);
  EXPECT_EQ(NoteValues(item), values);
}

TEST_F(Drivers, KeywordErrorsConvertsNothing) {
  TolvaRTItem* item = Body({tolva_test::CdPabDefinition(1, 82), tolva_test::CdPabReference(1), tolva_test::CdText("kept")});
  const auto values = NoteValues(item);
  WORD secondary = 0;
  EXPECT_EQ(Import(item, "FILE", Write("p.html", "<p>converted?</p>"), "errors", &secondary), 0);
  EXPECT_EQ(NoteValues(item), values);
  EXPECT_EQ(Runs(NoteRecords(item)), "kept");
}

TEST_F(Drivers, NestingLimitAndRemoteImages) {
  EXPECT_EQ(ImportHtml(EmptyBody(), NestedTables(9, "nine")), 0);
  EXPECT_EQ(ImportHtml(EmptyBody(), NestedTables(9, "<table></table>")), 0);
  // Remote images mark the note for delayed images, unless the note allows them.
  TolvaRTItem* item = EmptyBody();
  ASSERT_EQ(ImportHtml(item, "<p><img src=\"HTTPS://example.org/a.gif\"></p>"), 0);
  EXPECT_EQ(NSFItemGetLong(item->hNote, "$DelayedImages", 0), 17);
  item = EmptyBody();
  ASSERT_EQ(ImportHtml(item, "<p><img src=\"//example.org/a.gif\"></p>"), 0);
  EXPECT_FALSE(NSFItemIsPresent(item->hNote, "$DelayedImages", 14));
  item = EmptyBody();
  NSFItemSetText(item->hNote, "$DelayedImagesOK", "ok", MAXWORD);
  NSFItemSetText(item->hNote, "$DelayedImages", "1", MAXWORD);
  ASSERT_EQ(ImportHtml(item, "<p><img src=\"http://example.org/a.gif\"></p>"), 0);
  EXPECT_FALSE(NSFItemIsPresent(item->hNote, "$DelayedImages", 14));
}

TEST_F(Drivers, TitleAndMetaData) {
  TolvaRTItem* item = EmptyBody();
  const std::string longTitle(1100, 't');
  ASSERT_EQ(ImportHtml(item,
                       "<html><head><title>" + longTitle + "</title><meta name=\"Keys\" content=\"one\">"
                       "<meta name=\"Keys\" content=\"two\"><meta http-equiv=\"refresh\" content=\"5\">"
                       "</head><body><p>x</p></body></html>",
                       "TitleField=Subject StoreMetaData=Yes"),
            0);
  char text[2048] = "";
  EXPECT_EQ(NSFItemGetText(item->hNote, "Subject", text, sizeof text), 1024);
  EXPECT_EQ(NSFItemGetTextListEntries(item->hNote, "Keys"), 2);
  NSFItemGetTextListEntry(item->hNote, "Keys", 0, text, sizeof text);
  EXPECT_STREQ(text, "one");
  NSFItemGetTextListEntry(item->hNote, "Keys", 1, text, sizeof text);
  EXPECT_STREQ(text, "two");
  item = EmptyBody();
  NSFItemSetText(item->hNote, "Subject", "old", MAXWORD);
  ASSERT_EQ(ImportHtml(item, "<html><head><title></title></head><body>x</body></html>", "TitleField=Subject"), 0);
  EXPECT_TRUE(NSFItemIsPresent(item->hNote, "Subject", 7));
  EXPECT_EQ(NSFItemGetText(item->hNote, "Subject", text, sizeof text), 0);
  // Without StoreMetaData=Yes no meta item is written.
  item = EmptyBody();
  ASSERT_EQ(ImportHtml(item, "<html><head><meta name=\"Keys\" content=\"one\"></head><body>x</body></html>"), 0);
  EXPECT_FALSE(NSFItemIsPresent(item->hNote, "Keys", 4));
}

TEST_F(Drivers, OptionsOfTheContext) {
  // The base point size and its bounds.
  struct Base {
    const char* option;
    BYTE points;
  };
  for (const Base& b : {Base{"BasePtSize=0", 10}, Base{"BasePtSize=7", 8}, Base{"BasePtSize=20", 16},
                        Base{"BasePtSize=12", 12}}) {
    TolvaRTItem* item = EmptyBody();
    ASSERT_EQ(ImportHtml(item, "<p>a</p><p>x</p>", b.option), 0);
    EXPECT_EQ(FontOf(NoteRecords(item), "x") >> 24, b.points) << b.option;
  }
  // Sizes of the font element and heading formats.
  TolvaRTItem* item = EmptyBody();
  ASSERT_EQ(ImportHtml(item, "<p>a <font size=3>x</font></p><h2>y</h2>", "Size3=13 H2Fmt='Italic 11pt'"), 0);
  auto records = NoteRecords(item);
  EXPECT_EQ(FontOf(records, "x") >> 24, 13u);
  EXPECT_EQ(FontOf(records, "y"), Font(1, 0x03, 0, 11));
  // The em factor and its bounds, seen in a margin.
  struct Em {
    const char* option;
    WORD leftMargin;
  };
  for (const Em& e : {Em{"", 1655}, Em{"EMMultiplier=2", 1655}, Em{"EMMultiplier=0.05", 1512}}) {
    item = EmptyBody();
    ASSERT_EQ(ImportHtml(item, "<p>a</p><p style=\"margin-left:1em\">x</p>", e.option), 0);
    WORD id = 0, margin = 0;
    for (const Rec& r : NoteRecords(item)) {
      if (r.signature == SIG_CD_PABREFERENCE) id = ReadWordLE(r.bytes.data(), 2);
      if (r.signature == SIG_CD_TEXT && std::string(r.bytes.begin() + 8, r.bytes.end()) == "x")
        for (const Rec& d : NoteRecords(item))
          if (d.signature == SIG_CD_PABDEFINITION && ReadWordLE(d.bytes.data(), 4) == id)
            margin = ReadWordLE(d.bytes.data(), 14);
    }
    EXPECT_EQ(margin, e.leftMargin) << e.option;
  }
}

TEST_F(Drivers, TextDriverOnACallersContext) {
  ImportContext own;
  gOwnContext = &own;
  gHtmlImportHooks.importText = OwnContextHook;
  // Mode 1 checks only and leaves the context usable again.
  gMode = 1;
  TolvaRTItem* item = EmptyBody();
  const auto values = NoteValues(item);
  EXPECT_EQ(Import(item, "INLINE", "<p>checked</p>"), 0);
  EXPECT_EQ(own.document, nullptr);
  EXPECT_EQ(own.lexer, nullptr);
  EXPECT_EQ(Import(item, "INLINE", NestedTables(10, "x")), 14409);
  EXPECT_EQ(NoteValues(item), values);
  // Mode 0 on the same context converts; the options it read stay for the caller to see.
  gMode = 0;
  EXPECT_EQ(Import(item, "INLINE", "<p>a</p><p>x</p>", "BrisalEditor=Yes"), 0);
  EXPECT_TRUE(own.editor_mode);
  EXPECT_EQ(own.resource_prefix, "/images/");
  EXPECT_TRUE(own.auto_attach_files);
  EXPECT_EQ(own.blank_alt_text, "*");
  EXPECT_EQ(Import(item, "INLINE", "<p>a</p>", "BrisalEditor=yes"), 0);
  EXPECT_EQ(own.resource_prefix, "/CKEditor/");
  // A resource database that does not open keeps the later options from being read.
  EXPECT_EQ(Import(item, "INLINE", "<p>a</p>", "DBResource=nowhere.nsf BlankAltString=-"), 0);
  EXPECT_FALSE(own.auto_attach_files);
  EXPECT_FALSE(own.has_blank_alt_text);
  // The doclink text comes from notes.ini (quotes dropped, at most 64 characters).
  folder_.SetIni("KreoLinksDocLinkText=\"Go there\"");
  EXPECT_EQ(Import(item, "INLINE", "<p>a</p>"), 0);
  EXPECT_EQ(own.doclink_text, "Go there");
  folder_.SetIni("KreoLinksDocLinkText=" + std::string(70, 'L'));
  EXPECT_EQ(Import(item, "INLINE", "<p>a</p>"), 0);
  EXPECT_EQ(own.doclink_text, std::string(64, 'L'));
  folder_.SetIni("KreoLinksDocLinkText=Link");
  EXPECT_EQ(Import(item, "INLINE", "<p>a</p>"), 0);
  EXPECT_EQ(own.doclink_text, "");
}

TEST_F(Drivers, EveryRoadGivesTheFileRoadsRecords) {
  const std::string page =
      "<html><head><style>.r {color:#ff0000}</style></head><body><h2>Title</h2><p>Some <b>bold</b> "
      "and <span class=r>red</span> text.</p><ul><li>one</li><li>two</li></ul><hr><pre>a\nb</pre></body></html>";
  const std::string path = Write("page.html", page);
  TolvaRTItem* byFile = EmptyBody();
  ASSERT_EQ(Import(byFile, "FILE", path), 0);
  const auto expected = NoteValues(byFile);
  ExpectSound(byFile);
  ExpectStreamSound(byFile);

  TolvaRTItem* inline_ = EmptyBody();
  ASSERT_EQ(Import(inline_, "INLINE", page), 0);
  EXPECT_EQ(NoteValues(inline_), expected);

  // Inserted at an item's start the same records come before what the item held.
  const std::string runs = Runs(NoteRecords(byFile));
  TolvaRTItem* inserted = Body({tolva_test::CdPabDefinition(1, 82), tolva_test::CdPabReference(1),
                               tolva_test::CdText("kept")});
  ASSERT_EQ(Import(inserted, "INLINE", page, "", nullptr, "Everything", true), 0);
  EXPECT_EQ(Runs(NoteRecords(inserted)), runs + "|kept");
  ExpectStreamSound(inserted);

  const std::string zip = folder_.Path("site.zip");
  std::string output;
  ASSERT_EQ(tolva_test::RunCommand("/usr/bin/python3 -c \"import zipfile; z = zipfile.ZipFile('" + zip +
                                       "', 'w'); z.write('" + path + "', 'pages/page.html'); z.close()\"",
                                   &output),
            0)
      << output;
  TolvaRTItem* packaged = EmptyBody();
  ASSERT_EQ(Import(packaged, "FILE", "pages/page.html", "Package=" + zip), 0);
  EXPECT_EQ(NoteValues(packaged), expected);

  TolvaRTItem* filtered = EmptyBody();
  {
    std::unique_ptr<TolvaRTChunk> chunk(filtered->DefineChunk("Everything"));
    chunk->AppendImportFile(path.c_str(), "Tolva.htm");
    ASSERT_EQ(chunk->Status, 0);
  }
  EXPECT_EQ(NoteValues(filtered), expected);

  // The HTML a field holds as text: the conversion follows the text, as the file's follows it
  // (its paragraphs start from the plain definition instead of the item's last one).
  const std::vector<tolva_test::CdRecord> source = {tolva_test::CdPabDefinition(1, 82),
                                                   tolva_test::CdPabReference(1), tolva_test::CdText(page)};
  TolvaRTItem* fieldByFile = Body(source);
  ASSERT_EQ(Import(fieldByFile, "FILE", path), 0);
  TolvaRTItem* field = Body(source);
  ASSERT_EQ(Import(field, "BodyContext", ""), 0);
  EXPECT_EQ(Runs(NoteRecords(field)), Runs(NoteRecords(fieldByFile)));
  EXPECT_EQ(engine_test::Signatures(NoteRecords(field)), engine_test::Signatures(NoteRecords(fieldByFile)));
  ExpectStreamSound(field);
}

TEST_F(Drivers, CharacterSetOfAPage) {
  const std::string latin1 = "caf\xE9 \xA9 na\xEFve";
  const std::string want = "caf\xC3\xA9 \xC2\xA9 na\xC3\xAFve";
  struct Case {
    const char* name;
    std::string bytes;
    const char* options;
  };
  const Case cases[] = {
      {"http-equiv", "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=ISO-8859-1\">"
                     "</head><body><p>" + latin1 + "</p></body></html>", ""},
      {"meta name", "<html><head><meta name=\"Content-Type\" content=\"text/html; charset=iso-8859-1\">"
                    "</head><body><p>" + latin1 + "</p></body></html>", ""},
      {"meta charset", "<meta charset=\"windows-1252\"><p>" + latin1 + "</p>", ""},
      {"CharEncoding", "<p>" + latin1 + "</p>", "CharEncoding=latin1"},
      {"Charset", "<p>" + latin1 + "</p>", "Charset='ISO-8859-1'"},
      {"option beats meta", "<meta charset=\"utf-8\"><p>" + latin1 + "</p>", "CharEncoding=latin1"},
      {"BOM", "\xEF\xBB\xBF<p>" + want + "</p>", ""},
      {"default", "<p>" + want + "</p>", ""},
      // Undeclared bytes that are not UTF-8 (here only past the first 64 KB): Windows-1252.
      {"undeclared", "<p>" + latin1 + " \x93q\x94</p>", ""},
      {"undeclared, late", "<p>" + std::string(70000, 'x') + "</p><p>" + latin1 + "</p>", ""},
  };
  const std::string quoted = " \xE2\x80\x9Cq\xE2\x80\x9D";
  for (const Case& c : cases) {
    const std::string name = c.name;
    const bool undeclared = name.starts_with("undeclared");
    const std::string expected = want + (name == "undeclared" ? quoted : "");
    for (const char* type : {"INLINE", "FILE"}) {
      nrt_test::CaptureMessages();
      const std::string source = *type == 'F' ? Write("page.html", c.bytes) : c.bytes;
      std::string plain = PlainOf(type, source, c.options);
      // The long page's run of x before its words.
      if (name == "undeclared, late" && plain.starts_with(std::string(70000, 'x') + " ")) plain.erase(0, 70001);
      EXPECT_EQ(plain, expected) << c.name << " " << type;
      // Only a page read by the fallback says so.
      bool told = false;
      for (const std::string& m : nrt_test::Messages())
        told = told || m.find("declares no character set and is not UTF-8: read as windows-1252") != std::string::npos;
      EXPECT_EQ(told, undeclared) << c.name << " " << type;
    }
  }
  // Sets the cleaner does not read itself go through the platform's tables.
  EXPECT_EQ(PlainOf("FILE", Write("l2.html", "<meta charset=\"ISO-8859-2\"><p>\xB1\xB6</p>")), "\xC4\x85\xC5\x9B");
  EXPECT_EQ(PlainOf("INLINE", "<p>\xB1\xB6</p>", "CharEncoding=ISO-8859-2"), "\xC4\x85\xC5\x9B");
  const std::string utf16 = std::string("\xFF\xFE<\0p\0>\0\xE9\0<\0/\0p\0>\0", 16);
  EXPECT_EQ(PlainOf("FILE", Write("u16.html", utf16)), "\xC3\xA9");
}

}  // namespace
}  // namespace import_test
