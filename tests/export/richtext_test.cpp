// Rich-text values of a collection export: the whole item as XHTML (a JSON object with one
// string, a quoted CSV field, a CDATA section), plain text, chunks, files beside the export,
// "$$" items kept in the open note only, the CSV field cut, MIME values, renderer failures, and
// the facts of an item (counts, properties, lists).
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "convert/mailfile.h"
#include "fixture.h"
#include "platform/item.h"
#include "platform/nls.h"
#include "platform/status.h"
#include "render/el_events.h"
#include "session/memory.h"
#include "support/test_env.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"

namespace export_test {
namespace {

namespace fs = std::filesystem;
using tolva_test::CdParagraph;
using tolva_test::CdPabDefinition;
using tolva_test::CdPabReference;
using tolva_test::CdRecord;
using tolva_test::CdTableBegin;
using tolva_test::CdTableCell;
using tolva_test::CdTableEnd;
using tolva_test::CdText;

// A paragraph, then `tables` one-cell tables holding "Cell 1", "Cell 2", ...
std::vector<CdRecord> BodyRecords(int tables, const std::string& intro = "Intro a]]>b & c") {
  std::vector<CdRecord> r = {CdPabDefinition(1), CdPabReference(1), CdText(intro), CdParagraph()};
  for (int k = 1; k <= tables; ++k) {
    r.push_back(CdTableBegin());
    r.push_back(CdTableCell(0, 0));
    r.push_back(CdPabReference(1));
    r.push_back(CdText("Cell " + std::to_string(k)));
    r.push_back(CdTableEnd());
    r.push_back(CdParagraph());
  }
  return r;
}

// A host's ActOnResult that fails on the first item it is handed.
int gResults = 0;
void FailFirst(TolvaCollection*, TolvaRTItem* item) {
  ASSERT_NE(item, nullptr);
  if (gResults++ == 0) throw std::runtime_error("host failure");
}

std::string gPieces;
size_t gPieceCount = 0;
WORD TakePiece(TolvaCollection*, const char* text, WORD length) {
  gPieces.append(text, length);
  ++gPieceCount;
  return 0;
}

class RichTextValues : public ExportTest {
 protected:
  void SetUp() override {
    ExportTest::SetUp();
    MakeDb("r.nsf", {{Text("Subject", "three"), RichText("Body", BodyRecords(3))},
                     {Text("Subject", "none"), RichText("Body", BodyRecords(0, "Only text"))}});
    Collect("r.nsf");
  }
  // The plain-text rendering of a document's Body, as the renderer gives it on its own.
  std::string PlainOf(NOTEID id) {
    TolvaRTItem item(s.get());
    EXPECT_EQ(item.Connect("", "r.nsf", id, "Body", 0, nullptr), 0);
    std::unique_ptr<TolvaRTChunk> chunk(item.DefineChunk("Everything"));
    char* text = chunk->GenerateHTML(nullptr, "Plain Text", "CharsetNum=171 AddNewlines='No'", 0);
    std::string out = text ? text : "";
    if (text) TOLVA_FREE(s.get(), text);
    return out;
  }
};

TEST_F(RichTextValues, WholeItemPlainAndChunksInEveryFormat) {
  const std::string items = "Subject,Body,Body[Plain Text]=Plain,Body[Table 2]=Second";
  std::string out;
  ASSERT_EQ(Export(kExportJSON, "r.json", items, ""), 1);
  // One JSON string per value; the XHTML page of the whole item is valid on its own.
  ASSERT_TRUE(Python("import json, sys\nd = json.load(open(sys.argv[1]))['quarn-results']['documents']\n"
                     "b = d[0]['Body']\nassert b['type'] == 'html', b\n"
                     "assert 'Cell 1' in b['content'] and 'Cell 3' in b['content']\n"
                     "assert 'Cell 2' in d[0]['Second'] and 'Cell 1' not in d[0]['Second']\n"
                     "assert d[1]['Second'] == ''\n"
                     "open(sys.argv[1] + '.page', 'w').write(b['content'])\n"
                     "print(d[0]['Plain'], end='')\n",
                     Path("r.json"), &out))
      << out;
  EXPECT_EQ(out, PlainOf(4));
  EXPECT_NE(out.find("Intro a]]>b & c"), std::string::npos) << out;
  EXPECT_EQ(XmlProblems(Path("r.json.page"), true), "");

  ASSERT_EQ(Export(kExportCSV, "r.csv", items, "FieldTitles=Yes"), 1);
  EXPECT_TRUE(Python("import csv, sys\nrows = list(csv.reader(open(sys.argv[1], newline=''), strict=True))\n"
                     "assert len(rows) == 3 and all(len(r) == 4 for r in rows), rows\n"
                     "assert 'Cell 3' in rows[1][1] and rows[1][2].startswith('Intro a]]>b & c'), rows[1]\n"
                     "assert 'Cell 2' in rows[1][3] and rows[2][3] == '', rows\n",
                     Path("r.csv"), &out))
      << out;

  // CDATA is split where the text holds "]]>"; without CDATA the text is escaped.
  for (const std::string options : {"", "UseCDATA=No"}) {
    ASSERT_EQ(Export(kExportXML, "r.xml", items, options), 1);
    EXPECT_EQ(XmlProblems(Path("r.xml")), "") << options;
    EXPECT_TRUE(Python("import sys, xml.etree.ElementTree as E\nd = E.parse(sys.argv[1]).getroot().iter('document')\n"
                       "d = list(d)\nassert d[0].find('Plain').text.startswith('Intro a]]>b & c'), d[0].find('Plain').text\n"
                       "assert 'Cell 1' in d[0].find('Body').text\n",
                       Path("r.xml"), &out))
        << options << out;
  }
}

TEST_F(RichTextValues, FilesAndStoredItems) {
  std::string out;
  // RTFieldsToFiles=Yes (or any value but No and the web-archive words): the value is the path
  // of a valid XHTML page beside the export.
  for (const std::string value : {"Yes", "True", "1"}) {
    SCOPED_TRACE(value);
    fs::remove_all(Path("f_files"));
    ASSERT_EQ(Export(kExportJSON, "f.json", "Body", "RTFieldsToFiles=" + value), 1);
    ASSERT_TRUE(Python("import json, sys\nd = json.load(open(sys.argv[1]))['quarn-results']['documents']\n"
                       "print(d[0]['Body'], end='')\n",
                       Path("f.json"), &out))
        << out;
    ASSERT_TRUE(fs::exists(out)) << out;
    EXPECT_EQ(fs::path(out).parent_path(), fs::path(Path("f_files")));
    EXPECT_EQ(fs::path(out).extension(), ".htm");
    EXPECT_EQ(XmlProblems(out, true), "");
    ASSERT_EQ(Export(kExportXML, "f.xml", "Body", "RTFieldsToFiles=" + value), 1);
    EXPECT_TRUE(Python("import os, sys, xml.etree.ElementTree as E\n"
                       "d = list(E.parse(sys.argv[1]).getroot().iter('document'))\n"
                       "b = d[0].find('Body')\n"
                       "assert b.get('contentDisposition') == 'file' and os.path.isfile(b.text), b.text\n",
                       Path("f.xml"), &out))
        << out;
  }

  // RTFieldsToFiles=MHT: the value is the path of a web archive a mail reader finds no defect in.
  ASSERT_EQ(Export(kExportJSON, "w.json", "Body", "RTFieldsToFiles=MHT"), 1);
  ASSERT_TRUE(Python("import json, sys\nd = json.load(open(sys.argv[1]))['quarn-results']['documents']\n"
                     "print(d[0]['Body'], end='')\n",
                     Path("w.json"), &out))
      << out;
  ASSERT_TRUE(fs::exists(out)) << out;
  EXPECT_EQ(fs::path(out).extension(), ".mht");
  const std::string archive = out;
  EXPECT_TRUE(Python("import sys, email, email.policy\n"
                     "m = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=email.policy.default)\n"
                     "parts = list(m.walk())\n"
                     "assert not any(p.defects for p in parts), [p.defects for p in parts]\n"
                     "h = [p for p in parts if p.get_content_type() == 'text/html']\n"
                     "assert h and 'Cell 1' in h[0].get_content(), [p.get_content_type() for p in parts]\n",
                     archive, &out))
      << out;

  // A row kept in the document: nothing written, the text there for later formulas, and the
  // stored document unchanged.
  ASSERT_EQ(Export(kExportJSON, "p.json", "Body[Plain Text]{P}=Plain,@Text($$Plain)=Copy", ""), 1);
  EXPECT_TRUE(Python("import json, sys\nd = json.load(open(sys.argv[1]))['quarn-results']['documents']\n"
                     "assert 'Plain' not in d[0] and d[0]['Copy'].startswith('Intro a]]>b & c'), d[0]\n",
                     Path("p.json"), &out))
      << out;
  {
    tolva_test::Db db = tolva_test::OpenDb("r.nsf");
    tolva_test::Note note = tolva_test::OpenNote(db, 4);
    EXPECT_FALSE(NSFItemIsPresent(note, "$$Plain", 7));
  }

}

// M rows (and every rich-text row of the Vuzode flavour) give the item's MIME message: in JSON
// its tree as an object, elsewhere its text in one CSV field or CDATA section, which a mail
// reader parses without defect; "Plain Text" on an M row adds the plain part.
TEST_F(RichTextValues, MimeValuesInEveryFormat) {
  const std::string items = "Subject,Body{M},Body[Plain Text]{M}=Both";
  // What a reader of the MIME text must find: no defect, the page with the item's text, and
  // the plain part only where it was asked for.
  const std::string check =
      "import email, email.policy\n"
      "def check(text, plain):\n"
      "    m = email.message_from_string(text, policy=email.policy.default)\n"
      "    parts = list(m.walk())\n"
      "    assert not any(p.defects for p in parts), [p.defects for p in parts]\n"
      "    types = [p.get_content_type() for p in parts]\n"
      "    h = [p for p in parts if p.get_content_type() == 'text/html']\n"
      "    assert len(h) == 1 and 'Cell 3' in h[0].get_content() and h[0].get_content_charset() == 'utf-8', types\n"
      "    t = [p for p in parts if p.get_content_type() == 'text/plain']\n"
      "    assert (len(t) == 1 and 'Intro a]]>b & c' in t[0].get_content()) if plain else not t, types\n";
  std::string out;
  ASSERT_EQ(Export(kExportCSV, "m.csv", items, "FieldTitles=Yes"), 1);
  EXPECT_TRUE(Python(check + "import csv, sys\nrows = list(csv.reader(open(sys.argv[1], newline=''), strict=True))\n"
                             "assert len(rows) == 3 and rows[1][0] == 'three', rows\n"
                             "check(rows[1][1], False)\ncheck(rows[1][2], True)\n",
                     Path("m.csv"), &out))
      << out;
  for (const std::string options : {"", "UseCDATA=No"}) {
    ASSERT_EQ(Export(kExportXML, "m.xml", items, options), 1);
    EXPECT_TRUE(Python(check + "import sys, xml.etree.ElementTree as E\n"
                               "d = list(E.parse(sys.argv[1]).getroot().iter('document'))\n"
                               "check(d[0].find('Body').text, False)\ncheck(d[0].find('Both').text, True)\n",
                       Path("m.xml"), &out))
        << options << out;
  }
  // JSON: the tree parses (duplicate keys refused); its HTML part holds the item's text.
  const std::string tree =
      "import json, sys, quopri\n"
      "def strict(pairs):\n"
      "    keys = [k for k, _ in pairs]\n"
      "    assert len(keys) == len(set(keys)), keys\n"
      "    return dict(pairs)\n"
      "d = json.load(open(sys.argv[1]), object_pairs_hook=strict)['quarn-results']['documents']\n"
      "def parts(v):\n"
      "    assert isinstance(v, dict) and isinstance(v['content'], list), v\n"
      "    return {p['contentType'].split(';')[0]: p for p in v['content'] if 'contentType' in p}\n";
  ASSERT_EQ(Export(kExportJSON, "m.json", items, ""), 1);
  EXPECT_TRUE(Python(tree + "p = parts(d[0]['Body'])\n"
                            "assert 'Cell 3' in quopri.decodestring(p['text/html']['data']).decode(), p\n"
                            "assert 'text/plain' not in p and 'text/plain' in parts(d[0]['Both']), p\n",
                     Path("m.json"), &out))
      << out;
  // Text outside ASCII reaches the reader as it was: the parts are UTF-8 whatever the run's set.
  MakeDb("u.nsf", {{Text("Subject", "u"), RichText("Body", BodyRecords(0, LmbcsFromUtf8("Gr\xC3\xBC\xC3\x9F" "e, \xCE\xA9\xCE\xBC")))}});
  Collect("u.nsf");
  ASSERT_EQ(Export(kExportCSV, "u.csv", "Body[Plain Text]{M}", ""), 1);
  EXPECT_TRUE(Python("import csv, sys, email, email.policy, html\n"
                     "rows = list(csv.reader(open(sys.argv[1], newline='', encoding='utf-8'), strict=True))\n"
                     "m = email.message_from_string(rows[0][0], policy=email.policy.default)\n"
                     "texts = [html.unescape(p.get_content()) for p in m.walk() if p.get_content_maintype() == 'text']\n"
                     "assert len(texts) == 2 and all('Gr\\u00fc\\u00dfe, \\u03a9\\u03bc' in t for t in texts), texts\n",
                     Path("u.csv"), &out))
      << out;
  Collect("r.nsf");
  // The Vuzode flavour gives MIME by default, "Plain Text" too; H keeps the XHTML object.
  ASSERT_EQ(Export(kExportJSON, "v.json", "Body,Body[Plain Text]=Both,Body{H}=Page", "JSONFormat=Vuzode Single=No"), 1);
  EXPECT_TRUE(Python(tree.substr(0, tree.find("d = json")) +
                         "v = json.load(open(sys.argv[1]), object_pairs_hook=strict)\n"
                         "s = json.dumps(v)\nassert 'text/html' in s and 'text/plain' in s and 'Cell 3' in s, s[:400]\n",
                     Path("v.json"), &out))
      << out;
}

// RichTextEvent= hands each item to the host first; a failure there is reported, the document
// marked, and the export goes on with a value that still parses.
TEST_F(RichTextValues, FailureWhileRenderingIsHandled) {
  gResults = 0;
  c->ActOnResult = FailFirst;
  std::string out;
  ASSERT_EQ(Export(kExportJSON, "e.json", "Subject,Body", "RichTextEvent=Yes Logging=Yes"), 1);
  EXPECT_EQ(gResults, 2);
  EXPECT_TRUE(Python("import json, sys\nd = json.load(open(sys.argv[1]))['quarn-results']['documents']\n"
                     "assert d[0]['Body'] == '' and 'Only text' in d[1]['Body']['content'], d\n",
                     Path("e.json"), &out))
      << out;
  const std::string log = tolva_test::ReadFile(Path("e.log"));
  EXPECT_NE(log.find("Catastrophic error while generating HTML for Body field"), std::string::npos) << log;
  EXPECT_NE(log.find("processed with errors"), std::string::npos) << log;
  // RichTextEvent=No hands nothing.
  ASSERT_EQ(Export(kExportJSON, "e.json", "Body", "RichTextEvent=No"), 1);
  EXPECT_EQ(gResults, 2);
}

// A renderer that stops on a status (here: the embedded view it asks for cannot be written) is
// a failure like a thrown one: the value closed so the output parses, the document marked and
// logged, the run going on with the next document; also for a field written to a file.
TEST_F(RichTextValues, RendererStatusFailureIsHandled) {
  std::vector<CdRecord> view = {CdPabDefinition(1), CdPabReference(1), CdText("Before the view"), CdParagraph(),
                                tolva_test::CdHotspotBegin(19, 0, "By Category", 0xFFAD),
                                CdRecord(0xFFED).SizeTo(32),
                                CdRecord(0xFFEA).SizeTo(48).SetDword(6, 0x4000 | 0x1 | 0x8).SetWord(10, 100).SetWord(12, 2880),
                                tolva_test::CdHotspotEnd(174), CdParagraph(), CdPabReference(1), CdText("After")};
  MakeDb("v.nsf", {{Text("Subject", "fails"), RichText("Body", view)},
                   {Text("Subject", "fine"), RichText("Body", BodyRecords(1, "Only text"))}});
  Collect("v.nsf");
  const auto library = gRenderEventHooks.embeddedView;
  struct Restore {
    decltype(gRenderEventHooks.embeddedView) hook;
    ~Restore() { gRenderEventHooks.embeddedView = hook; }
  } restore{library};
  gRenderEventHooks.embeddedView = [](LSXLsiSession*, const char*, const char*, DBHANDLE, const char*, const char*,
                                      const char*, const char*, char*, DWORD) -> STATUS { return ERR_MEMORY; };
  std::string out;
  struct Case {
    WORD format;
    const char* file;
    const char* items;
    const char* options;
    const char* parse;  // reads the file; the second document's value must hold "Only text"
  } cases[] = {
      {kExportJSON, "f.json", "Subject,Body", "Logging=Yes",
       "import json, sys\nd = json.load(open(sys.argv[1]))['quarn-results']['documents']\n"
       "assert d[0]['Subject'] == 'fails' and 'Only text' in d[1]['Body']['content'], d\n"},
      {kExportJSON, "m.json", "Subject,Body{M}", "Logging=Yes",
       "import json, sys\nd = json.load(open(sys.argv[1]))['quarn-results']['documents']\n"
       "assert d[0]['Body'] == '' and 'Only text' in json.dumps(d[1]['Body']), d\n"},
      {kExportCSV, "f.csv", "Subject,Body", "Logging=Yes",
       "import csv, sys\nrows = list(csv.reader(open(sys.argv[1], newline=''), strict=True))\n"
       "assert len(rows) == 2 and all(len(r) == 2 for r in rows) and 'Only text' in rows[1][1], rows\n"},
      {kExportXML, "f.xml", "Subject,Body", "Logging=Yes",
       "import sys, xml.etree.ElementTree as E\nd = list(E.parse(sys.argv[1]).getroot().iter('document'))\n"
       "assert 'Only text' in d[1].find('Body').text\n"},
      {kExportJSON, "t.json", "Subject,Body", "Logging=Yes RTFieldsToFiles=Yes",
       "import json, sys\nd = json.load(open(sys.argv[1]))['quarn-results']['documents']\n"
       "assert d[0]['Body'] == '' and open(d[1]['Body']).read().count('Only text') == 1, d\n"},
      {kExportJSON, "a.json", "Subject,Body", "Logging=Yes RepeatBy=attach",
       "import json, os, sys\nd = json.load(open(sys.argv[1]))['quarn-results']['attachments']\n"
       "page = os.path.join(os.path.dirname(sys.argv[1]), d[0]['attname'])\n"
       "assert [r['Subject'] for r in d] == ['fine'] and 'Only text' in open(page).read(), d\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.file);
    c->exportFaultCode = 0;
    ASSERT_EQ(Export(k.format, k.file, k.items, k.options), 1);
    EXPECT_TRUE(Python(k.parse, Path(k.file), &out)) << out;
    const std::string log = tolva_test::ReadFile(Path(std::string(k.file).substr(0, 1) + ".log"));
    // A field written to a file of its own names the work in its own words.
    EXPECT_NE(log.find(std::string(k.file) == "a.json" ? "): Catastrophic error exporting Body field to HTML\n"
                                                         : "Catastrophic error while"),
              std::string::npos)
        << log;
    if (std::string(k.file) == "a.json") {
      std::string shown;
      for (const std::string& m : nrt_test::Messages()) shown += m + "\n";
      EXPECT_NE(shown.find("Catastrophic error while exporting Body field to HTML.  [Line "), std::string::npos)
          << shown;
    }
    // A document that gave no row (its only file failed) has no row to log.
    if (std::string(k.file) != "a.json") {
      EXPECT_NE(log.find("processed with errors"), std::string::npos) << log;
    }
  }
}

// With OutputToEvent= the values reach the host in pieces that together are the export.
TEST_F(RichTextValues, ValuesInEventPieces) {
  std::vector<CdRecord> big = {CdPabDefinition(1), CdPabReference(1)};
  for (int k = 0; k < 30; ++k) big.push_back(CdText(std::string(999, 'a' + k % 26) + "<\\\""));
  MakeDb("e.nsf", {{Text("Subject", "1"), RichText("Body", big)}, {Text("Subject", "2"), RichText("Body", BodyRecords(2))}});
  Collect("e.nsf");
  gPieces.clear();
  gPieceCount = 0;
  std::vector<char> buffer(65406, 0);
  const std::string options = "OutputToEvent=2048";
  c->GenerateJSON("XHTML", "Subject,Body", nullptr, options.c_str(), static_cast<WORD>(options.size()), buffer.data(),
                  nullptr, TakePiece);
  EXPECT_EQ(c->status, 0);
  EXPECT_GT(gPieceCount, 5u);
  tolva_test::WriteFile(Path("pieces.json"), gPieces + std::string(buffer.data(), strnlen(buffer.data(), buffer.size())));
  std::string out;
  EXPECT_TRUE(Python("import json, sys\nd = json.load(open(sys.argv[1]))['quarn-results']['documents']\n"
                     "b = d[0]['Body']['content']\n"
                     "assert len(b) > 30000 and 'z' * 999 in b and b.count('&lt;') == 30, len(b)\n"
                     "assert 'Cell 2' in d[1]['Body']['content']\n",
                     Path("pieces.json"), &out))
      << out;
}

TEST_F(RichTextValues, CsvFieldCutAtItsLimit) {
  std::vector<CdRecord> big = {CdPabDefinition(1), CdPabReference(1)};
  for (int k = 0; k < 40; ++k) big.push_back(CdText(std::string(999, 'a' + k % 26) + "\""));
  MakeDb("big.nsf", {{Text("Subject", "1"), RichText("Body", big)}, {Text("Subject", "2"), RichText("Body", big)}});
  Collect("big.nsf");
  std::string out;
  // The field is cut (whole characters, never inside a doubled quote), the user is told which
  // document's column, and the run goes on.
  nrt_test::CaptureMessages();
  ASSERT_EQ(Export(kExportCSV, "big.csv", "Subject,Body[Plain Text]", ""), 1);
  EXPECT_EQ(c->error, 0);
  std::string messages;
  for (const std::string& m : nrt_test::Messages()) messages += m + "\n";
  {
    tolva_test::Db db = tolva_test::OpenDb("big.nsf");
    for (NOTEID id : {4u, 8u})
      EXPECT_NE(messages.find("the Body column of document " + UnidText(db, id) + " was cut at 32666 bytes"),
                std::string::npos)
          << messages;
  }
  EXPECT_TRUE(Python("import csv, sys\nrows = list(csv.reader(open(sys.argv[1], newline=''), strict=True))\n"
                     "assert len(rows) == 2, len(rows)\n"
                     "assert 32000 < len(rows[0][1]) < 32666 and rows[0][1].startswith('a' * 999 + '\"'), len(rows[0][1])\n",
                     Path("big.csv"), &out))
      << out;
  // RaiseErrorOnFieldSizeLimit=Yes: the run stops after that document; the file is complete.
  Export(kExportCSV, "stop.csv", "Subject,Body[Plain Text]", "RaiseErrorOnFieldSizeLimit=Yes");
  EXPECT_EQ(c->error, 20034);
  EXPECT_TRUE(Python("import csv, sys\nrows = list(csv.reader(open(sys.argv[1], newline=''), strict=True))\n"
                     "assert len(rows) == 1 and rows[0][0] == '1', len(rows)\n",
                     Path("stop.csv"), &out))
      << out;
  // CSVFieldSizeLimit=No keeps the whole value.
  ASSERT_EQ(Export(kExportCSV, "whole.csv", "Body[Plain Text]", "CSVFieldSizeLimit=No"), 1);
  EXPECT_TRUE(Python("import csv, sys\nrows = list(csv.reader(open(sys.argv[1], newline=''), strict=True))\n"
                     "assert len(rows[0][0]) == 40000, len(rows[0][0])\n",
                     Path("whole.csv"), &out))
      << out;
}

// Counts, single properties and property lists, in each format's form.
TEST_F(RichTextValues, CountsPropertiesAndLists) {
  struct Case {
    WORD format;
    std::string item, options, expected;
  } cases[] = {
      {kExportJSON, "Body[#Table]=N", "", "\"N\":3"},
      {kExportCSV, "Body[#Table]", "", "3\n"},
      {kExportXML, "Body[#Table]=N", "", "<N>3</N>"},
      {kExportJSON, "Body[Table 2$Text]=T", "", "\"T\":\"Cell 2\""},
      {kExportJSON, "Body[Table$Text;%Chars]=L", "", "\"L\":{\"Table_1\": {\"Chars\": 6, \"Text\": \"Cell 1\"}"},
      {kExportJSON, "Body[Table$Text;%Chars]{A}=L", "", "\"L\":[{\"Chars\": 6, \"Text\": \"Cell 1\"},{"},
      {kExportJSON, "Body[Table$Text;%Chars]{AR}=L", "", "\"L\":[6, \"Cell 1\",6, \"Cell 2\",6, \"Cell 3\"]"},
      {kExportJSON, "Body[Table$Text]{A}=L", "", "\"L\":[\"Cell 1\",\"Cell 2\",\"Cell 3\"]"},
      {kExportXML, "Body[Table$Text;%Chars]{A}=L", "", "<L><Table_1><Chars>6</Chars><Text>Cell 1</Text></Table_1>"},
      {kExportJSON, "Body[$Convertible]{B}=C", "", "\"C\":true"},
      {kExportJSON, "Body[Table 1$Text>Cell ]=M", "", "\"M\":\"1\""},
      {kExportJSON, "Body[Table 1$Text>nothing]=M", "", "\"M\":\"\""},
      {kExportJSON, "Body[Table 1$Text]{B}=B", "", "\"B\":false"},
      // The start marker trims what trails the value, the end marker what leads it.
      {kExportJSON, "Body[Paragraph 1$Text>a>< c<]=M", "", "\"M\":\"b\""},
      {kExportXML, "Body[Paragraph 1$Text>>< c<]=M", "", "<M>Intro a]]&gt;b &amp;</M>"},
      // The whole item's property list in XML: one element, the sub-properties its attributes.
      {kExportXML, "Body[$Text;%Chars]=L", "", "<L><Obj Chars=\""},
      // A property row kept in the document gives "$$Label.Property" to later formulas; it has
      // no member, column or separator of its own.
      {kExportJSON, "Body[Table 2$Text]{P}=L,@GetField(\"$$L.Text\")=Copy", "", "\"Copy\":\"Cell 2\"}"},
      {kExportJSON, "Body[Table%Chars;$Text]{OP}=L,@Implode(@GetField(\"$$L.Text\"); \";\")=Copy", "",
       "\"Copy\":\"Cell 1;Cell 2;Cell 3\"}"},
      {kExportJSON, "Subject,Body[Table 2$Text]{P}=L", "", "\"Subject\":\"three\"}"},
      {kExportCSV, "Subject,Body[Table 2$Text]{P}=L,@GetField(\"$$L.Text\")=Copy", "FieldTitles=Yes",
       "Subject,Copy\nthree,Cell 2\n"},
  };
  for (const Case& k : cases) {
    const std::string text = Generate(k.format, k.item, k.options);
    EXPECT_NE(text.find(k.expected), std::string::npos) << k.item << "\n" << text;
  }
  // Every list form parses in its format.
  std::string out;
  for (const char* markers : {"O", "A", "AR"}) {
    const std::string item = std::string("Subject,Body[Table$Text;%Chars]{") + markers + "}=L,Body[#Table]=N";
    ASSERT_EQ(Export(kExportJSON, "l.json", item, ""), 1);
    EXPECT_TRUE(Python("import json, sys\nd = json.load(open(sys.argv[1]))['quarn-results']['documents']\n"
                       "assert d[0]['N'] == 3 and d[1]['N'] == 0, d\n",
                       Path("l.json"), &out))
        << markers << out;
    ASSERT_EQ(Export(kExportXML, "l.xml", item, ""), 1);
    EXPECT_EQ(XmlProblems(Path("l.xml")), "") << markers;
  }
}

// Another program writing the database while the export walks it: a mail's body converts in
// place (storing its signature as a file of the note), and its text is still the value.
std::string gForeignDb;
void ForeignWrite(TolvaCollection*, TolvaRTItem*) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(gForeignDb.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, "PRAGMA user_version = 7", nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

TEST_F(RichTextValues, MailConvertsWhileAnotherProgramWrites) {
  MakeDb("m.nsf", {{Text("Subject", "first"), RichText("Body", BodyRecords(1))}, {Text("Subject", "mail")}});
  {
    tolva_test::Db db = tolva_test::OpenDb("m.nsf");
    tolva_test::Note note = tolva_test::OpenNote(db, 8);
    ASSERT_EQ(ImportMailText(s.get(), note,
                             "From: a@example.com\r\nSubject: mail\r\nMIME-Version: 1.0\r\n"
                             "Content-Type: multipart/signed; protocol=\"application/pgp-signature\"; boundary=\"s\"\r\n\r\n"
                             "--s\r\nContent-Type: text/plain\r\n\r\nThe signed words.\r\n--s\r\n"
                             "Content-Type: application/pgp-signature; name=\"signature.asc\"\r\n\r\n"
                             "-----BEGIN PGP SIGNATURE-----\r\n\r\niQEz\r\n-----END PGP SIGNATURE-----\r\n--s--\r\n"),
              NOERROR);
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  }
  Collect("m.nsf");
  gForeignDb = folder_.data() + "/m.nsf";
  c->ActOnResult = ForeignWrite;
  std::string out;
  ASSERT_EQ(Export(kExportXML, "m.xml", "Subject,Body", "RichTextEvent=Yes"), 1);
  c->ActOnResult = nullptr;
  EXPECT_TRUE(Python("import sys, xml.etree.ElementTree as E\n"
                     "d = list(E.parse(sys.argv[1]).getroot().iter('document'))\n"
                     "assert 'The signed words.' in (d[1].find('Body').text or ''), E.tostring(d[1])\n",
                     Path("m.xml"), &out))
      << out;
}

// A mail's attached files by every form of name senders write (raw UTF-8 bytes, RFC 2231,
// RFC 2047, ASCII): the export's value links each by its name, as the page of the mail shows
// it, to the file written beside the export, in every format (JSON, CSV, XML and RSS read by
// their parsers).
TEST_F(RichTextValues, MailFileNamesKeepTheirLetters) {
  MakeDb("n.nsf", {{Text("Subject", "first"), RichText("Body", BodyRecords(1))}, {Text("Subject", "mail")}});
  {
    tolva_test::Db db = tolva_test::OpenDb("n.nsf");
    tolva_test::Note note = tolva_test::OpenNote(db, 8);
    auto file = [](const std::string& type, const std::string& disposition) {
      return "--b\r\nContent-Type: " + type + "\r\nContent-Disposition: attachment; " + disposition +
             "\r\nContent-Transfer-Encoding: base64\r\n\r\naGVsbG8=\r\n";
    };
    ASSERT_EQ(ImportMailText(s.get(), note,
                             "From: a@example.com\r\nSubject: mail\r\nMIME-Version: 1.0\r\n"
                             "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
                             "--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nThe files.\r\n" +
                                 file("application/msword; name=\"管理.doc\"", "filename=\"管理.doc\"") +
                                 file("text/plain", "filename*=UTF-8''%E8%A8%88%E7%94%BB.txt") +
                                 file("application/pdf", "filename=\"=?UTF-8?B?w5xiZXJibGljay5wZGY=?=\"") +
                                 file("application/msword", "filename=plan.doc") + "--b--\r\n"),
              NOERROR);
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  }
  Collect("n.nsf");
  ASSERT_EQ(Export(kExportJSON, "n.json", "Subject,Body", ""), 1);
  ASSERT_EQ(Export(kExportCSV, "n.csv", "Subject,Body", ""), 1);
  ASSERT_EQ(Export(kExportXML, "n.xml", "Subject,Body", ""), 1);
  ASSERT_EQ(Export(kExportXML, "n.rss", "Subject,Body", "XMLFormat=RSS"), 1);
  std::string out;
  EXPECT_TRUE(Python("import csv, html.parser, json, os, sys, urllib.parse, xml.etree.ElementTree as E\n"
                     "folder = os.path.dirname(sys.argv[1])\n"
                     "name = lambda ext: os.path.join(folder, 'n.' + ext)\n"
                     "class Links(html.parser.HTMLParser):\n"
                     "    def __init__(self):\n"
                     "        super().__init__()\n"
                     "        self.links, self.text, self.href = [], '', None\n"
                     "    def handle_starttag(self, tag, attrs):\n"
                     "        if tag == 'a': self.href = dict(attrs).get('href')\n"
                     "    def handle_endtag(self, tag):\n"
                     "        if tag == 'a': self.href = None\n"
                     "    def handle_data(self, data):\n"
                     "        self.text += data\n"
                     "        if self.href: self.links.append((data, self.href))\n"
                     "def check(what, page):\n"
                     "    p = Links()\n"
                     "    p.feed(page)\n"
                     "    assert '\\ufffd' not in page, (what, page)\n"
                     "    shown = sorted(text for text, href in p.links)\n"
                     "    assert shown == sorted(['管理.doc', '計画.txt', 'Überblick.pdf', 'plan.doc']), (what, shown)\n"
                     "    for text, href in p.links:\n"
                     "        path = os.path.join(folder, urllib.parse.unquote(href))\n"
                     "        assert path.endswith('_' + text) and open(path, 'rb').read() == b'hello', (what, href)\n"
                     "check('json', json.load(open(name('json')))['quarn-results']['documents'][1]['Body']['content'])\n"
                     "check('csv', list(csv.reader(open(name('csv'), newline='', encoding='utf-8')))[1][1])\n"
                     "for ext in ('xml', 'rss'):\n"
                     "    pages = [e.text for e in E.parse(name(ext)).getroot().iter() if e.text and 'The files.' in e.text]\n"
                     "    assert len(pages) == 1, (ext, pages)\n"
                     "    check(ext, pages[0])\n",
                     Path("n.json"), &out))
      << out;
}

}  // namespace
}  // namespace export_test
