// Repeated rows: one row per chunk (with its selection formula and "*" definitions), per value
// of the first items, per attachment and per rich-text field written to a file, per response;
// each row a complete object, element or line that the format's parser reads.
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fixture.h"
#include "platform/attach.h"
#include "platform/files.h"
#include "platform/item.h"
#include "session/md5.h"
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

// Three tables of two rows each: "Tk Rr".
std::vector<CdRecord> Tables() {
  std::vector<CdRecord> r = {CdPabDefinition(1), CdPabReference(1), CdText("Before"), CdParagraph()};
  for (int k = 1; k <= 3; ++k) {
    r.push_back(CdTableBegin());
    for (int row = 0; row < 2; ++row) {
      r.push_back(CdTableCell(static_cast<BYTE>(row), 0));
      r.push_back(CdPabReference(1));
      r.push_back(CdText("T" + std::to_string(k) + " R" + std::to_string(row + 1)));
    }
    r.push_back(CdTableEnd());
    r.push_back(CdParagraph());
  }
  return r;
}

class Repeat : public ExportTest {
 protected:
  void SetUp() override {
    ExportTest::SetUp();
    MakeDb("d.nsf", {{Text("Form", "Main"), Text("Subject", "Main doc"), RichText("Body", Tables()),
                      RichText("Notes", {CdPabDefinition(1), CdPabReference(1), CdText("Some notes")}),
                      TextList("Tags", {"a", "b", "c"}), Text("Owner", "x")},
                     {Text("Form", "Reply"), Text("Subject", "Reply 1")},
                     {Text("Form", "Reply"), Text("Subject", "Reply 2")},
                     {Text("Form", "Other"), Text("Subject", "Other")},
                     {Text("Form", "Main"), Text("Subject", "Bare")}});
    for (NOTEID child : {8u, 12u, 16u}) MakeResponse("d.nsf", child, 4);
    const std::vector<std::pair<std::string, std::string>> files = {
        {"a1.txt", "first file\n"}, {"a,b.pdf", "%PDF-1.4 pretend\n"}, {"../../escape.txt", "escapee\n"}};
    {
      tolva_test::Db db = tolva_test::OpenDb("d.nsf");
      tolva_test::Note note = tolva_test::OpenNote(db, 4);
      int k = 0;
      for (const auto& [name, content] : files) {
        const std::string source = Path("source" + std::to_string(k++));
        std::ofstream(source, std::ios::binary) << content;
        ASSERT_EQ(NSFNoteAttachFile(note, "$FILE", MAXWORD, source.c_str(), name.c_str(), 0), NOERROR);
      }
      ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    }
    c = std::make_unique<TolvaCollection>(s.get());
    c->AddByFormula("", "d.nsf", "SELECT Form = \"Main\"", "");
    ASSERT_EQ(c->status, 0);
  }
  // Every format of the export parses; `d` is the JSON array of rows (whatever its name).
  void AllFormats(const std::string& items, const std::string& options, const std::string& jsonCheck,
                  const std::string& csvCheck) {
    std::string out;
    ASSERT_EQ(Export(kExportJSON, "x.json", items, options), 1) << options;
    EXPECT_TRUE(Python("import json, sys\nv = json.load(open(sys.argv[1]))['quarn-results']\n"
                       "(d,) = [x for k, x in v.items() if k != 'Count']\n" + jsonCheck,
                       Path("x.json"), &out))
        << options << "\n" << out;
    ASSERT_EQ(Export(kExportCSV, "x.csv", items, options + " FieldTitles=Yes"), 1) << options;
    EXPECT_TRUE(Python("import csv, sys\nrows = list(csv.reader(open(sys.argv[1], newline=''), strict=True))\n"
                       "assert all(len(r) == len(rows[0]) for r in rows), [len(r) for r in rows]\n" + csvCheck,
                       Path("x.csv"), &out))
        << options << "\n" << out;
    ASSERT_EQ(Export(kExportXML, "x.xml", items, options), 1) << options;
    EXPECT_EQ(XmlProblems(Path("x.xml")), "") << options;
  }
};

TEST_F(Repeat, ChunkRows) {
  AllFormats("Subject,Body", "RepeatBy=Chunk RepeatChunk=Table",
             "assert len(d) == 3, len(d)\n"
             "for k, r in enumerate(d, 1):\n"
             "  assert r['chunkdef'] == {'rtfield': 'Body', 'target': 'Table %d' % k}, r\n"
             "  assert 'T%d R1' % k in r['Body'] and 'T%d' % (k % 3 + 1) not in r['Body'], r\n",
             "assert rows[0][:3] == ['RTFIELD', 'CHUNK', 'Subject'] and len(rows) == 4, rows[0]\n"
             "assert [r[1] for r in rows[1:]] == ['Table 1', 'Table 2', 'Table 3'], rows\n");
  // A selection false for the second table leaves the first and the third.
  AllFormats("Subject,Body", "RepeatBy=Chunk RepeatChunk=Table RepeatChunkSelection='!@Contains(@ChunkStr(Text); \"T2\")'",
             "assert [r['chunkdef']['target'] for r in d] == ['Table 1', 'Table 3'], d\n",
             "assert [r[1] for r in rows[1:]] == ['Table 1', 'Table 3'], rows\n");
  AllFormats("Subject,Body", "RepeatBy=Chunk RepeatChunk=Table RepeatChunkSelection=@False",
             "assert len(d) == 0, d\n", "assert len(rows) == 1\n");
  // "*" stands for the row number: a row per table row of the first table.
  AllFormats("Body", "RepeatBy=Chunk RepeatChunk='Table 1; Row *' IncludeRepeatInfo=No",
             "assert len(d) == 2 and 'T1 R1' in d[0]['Body'] and 'T1 R2' in d[1]['Body'], d\n"
             "assert 'chunkdef' not in d[0]\n",
             "assert len(rows) == 3 and 'T1 R2' in rows[2][0], rows\n");
}

// XML rows are named by what they stand for, DocExtra= of a chunk row stands in its start tag
// before the row's own attributes, and plain JSON counts the chunk rows it wrote.
TEST_F(Repeat, ChunkRowsNamedCountedAndExtended) {
  std::string out;
  ASSERT_EQ(Export(kExportXML, "c.xml", "Subject,Body", "RepeatBy=Chunk RepeatChunk=Table DocExtra=~ class='x'~"), 1);
  EXPECT_EQ(XmlProblems(Path("c.xml")), "");
  EXPECT_TRUE(Python(R"PY(import re, sys, xml.etree.ElementTree as ET
t = open(sys.argv[1]).read()
rows = [r for r in ET.fromstring(t).iter() if r.get('chunktarget')]
assert [r.get('chunktarget') for r in rows] == ['Table 1', 'Table 2', 'Table 3'], t[:400]
assert all(r.get('class') == 'x' and (r.text or '').strip() == '' for r in rows), t[:400]
assert len(re.findall(r"<\w+[^>]* class='x' chunkrtfield=\"Body\" chunktarget=", t)) == 3, t[:400]
assert [r.tag for r in rows] == ['chunk'] * 3 and ET.fromstring(t).find('chunks') is not None, t[:400]
)PY",
                     Path("c.xml"), &out))
      << out;
  // A document's DocExtra= follows its start tag; the XML group and rows, and the JSON array
  // (plain and Cloud), are named by what the rows stand for.
  const struct {
    const char* options;
    const char* group;
    const char* row;
    const char* json;   // the plain JSON array
    const char* cloud;  // the Cloud flavour's opening
  } names[] = {
      {"DocExtra=~<extra/>~", "documents", "document", "documents", "{\"docs\":["},
      {"RepeatBy=Item", "iterations", "iteration", "items", "{ \"docs-by-item\":["},
      {"RepeatBy=attach", "attachments", "document", "attachments", "{ \"docs-by-attachment\":["},
      {"RepeatBy=Response", "documents", "document", "documents", "{\"docs\":["},
      {"RepeatBy=Chunk RepeatChunk=Table DocTag=part GroupTag=parts", "parts", "part", "chunks", "{\"chunks\":["}};
  for (const auto& k : names) {
    ASSERT_EQ(Export(kExportXML, "n.xml", "Subject", k.options), 1) << k.options;
    EXPECT_TRUE(Python(std::string("import sys, xml.etree.ElementTree as ET\nroot = ET.parse(sys.argv[1]).getroot()\n"
                                   "g = list(root)\nassert [x.tag for x in g] == ['") + k.group + "'], g\n"
                                   "assert g[0] and all(r.tag == '" + k.row + "' for r in g[0]), list(g[0])\n"
                                   "assert all(r.find('extra') is not None for r in g[0]) == ('extra' in '" + k.options + "')\n",
                       Path("n.xml"), &out))
        << k.options << "\n" << out;
    ASSERT_EQ(Export(kExportJSON, "n.json", "Subject", k.options), 1) << k.options;
    EXPECT_TRUE(Python(std::string("import json, sys\nt = open(sys.argv[1]).read()\n"
                                   "assert t.startswith('{\"quarn-results\": {\\n \"") + k.json + "\":['), t[:80]\n"
                                   "v = json.loads(t)['quarn-results']\n"
                                   "assert list(v) == ['" + k.json + "', 'Count'] and v['" + k.json + "'], v\n",
                       Path("n.json"), &out))
        << k.options << "\n" << out;
    ASSERT_EQ(Export(kExportJSON, "n.json", "Subject", k.options + std::string(" JSONFormat=Cloud")), 1) << k.options;
    const std::string cloud = tolva_test::ReadFile(Path("n.json"));
    EXPECT_EQ(cloud.rfind(k.cloud, 0), 0u) << k.options << "\n" << cloud.substr(0, 80);
    EXPECT_TRUE(Python("import json, sys\nv = json.load(open(sys.argv[1]))\nassert len(v) == 1 and list(v.values())[0], v\n",
                       Path("n.json"), &out))
        << k.options << "\n" << out;
  }
  // Plain JSON: "Count" is the number of chunk rows (three), not of documents (two).
  ASSERT_EQ(Export(kExportJSON, "c.json", "Subject,Body", "RepeatBy=Chunk RepeatChunk=Table"), 1);
  EXPECT_TRUE(Python("import json, sys\nv = json.load(open(sys.argv[1]))['quarn-results']\n"
                     "assert len(v['chunks']) == 3 and v['Count'] == 3, v['Count']\n",
                     Path("c.json"), &out))
      << out;
  ASSERT_EQ(Export(kExportJSON, "d.json", "Subject", ""), 1);
  EXPECT_TRUE(Python("import json, sys\nv = json.load(open(sys.argv[1]))['quarn-results']\n"
                     "assert len(v['documents']) == 2 and v['Count'] == 2, v\n",
                     Path("d.json"), &out))
      << out;
}

// A document named otherwise (UniqueIDFormula=) links by that name, but an XML chunk row
// links to its document by the UNID; a JSON chunk row keeps the name.
TEST_F(Repeat, ChunkRowLinks) {
  const std::string unid = UnidText(tolva_test::OpenDb("d.nsf"), 4);
  const std::string named = "IncludeLink=htm UniqueIDFormula='\"report\"' ";
  std::string out;
  const struct {
    WORD format;
    const char* options;
    const char* check;  // Python over the file's text `t`; `u` is the first document's UNID
  } cases[] = {
      {kExportXML, "RepeatBy=Chunk RepeatChunk=Table",
       "assert [x.text for x in ET.fromstring(t).iter('linkpath')] == [u + '.htm'] * 3, t[:400]\n"},
      {kExportXML, "", "assert [x.text for x in ET.fromstring(t).iter('linkpath')] == ['report.htm'] * 2, t[:400]\n"},
      {kExportJSON, "RepeatBy=Chunk RepeatChunk=Table",
       "(r,) = [x for k, x in json.loads(t)['quarn-results'].items() if k != 'Count']\n"
       "assert [x['LINKPATH'] for x in r] == ['report.htm'] * 3, t[:400]\n"},
  };
  for (const auto& k : cases) {
    ASSERT_EQ(Export(k.format, "l.out", "Subject", named + k.options), 1) << k.options;
    EXPECT_TRUE(Python(std::string("import json, sys, xml.etree.ElementTree as ET\nt = open(sys.argv[1]).read()\n"
                                   "u = '") + unid + "'\n" + k.check,
                       Path("l.out"), &out))
        << k.format << " " << k.options << "\n" << out;
  }
}

// A trace level of 4 shows the chunk set-up's step. An attachment that cannot be extracted
// fails the export: no row names a file that is not there, the old output stays as it was and
// the files the run wrote before (the field pages, other attachments) go again.
TEST_F(Repeat, TraceStepAndAFailedExtractionFailsTheExport) {
  folder_.SetIni("QuarnDebug=4\n");
  nrt_test::CaptureMessages();
  ASSERT_EQ(Export(kExportCSV, "t.csv", "Subject,Body", "RepeatBy=Chunk RepeatChunk=Table"), 1);
  int steps = 0;
  for (const std::string& m : nrt_test::Messages()) steps += m == "Step A1";
  EXPECT_EQ(steps, 2);  // once per document
  folder_.SetIni("");
  const std::string unid = UnidText(tolva_test::OpenDb("d.nsf"), 4);
  const std::string options = "RepeatBy=attach SkipExtracts=No FieldTitles=Yes";
  struct Case {
    const char* what;
    std::function<void()> block;  // makes the extraction fail
    std::string faultPath;
    int error;
  } cases[] = {
      // The second attachment's target is a folder.
      {"target is a folder", [&] { fs::create_directories(Path(unid + "/a-b.pdf/inside")); },
       Path(unid + "/a-b.pdf"), EISDIR},
      // The document's folder is a plain file.
      {"folder is a file", [&] { tolva_test::WriteFile(Path(unid), ""); }, Path(unid), ENOTDIR},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    fs::remove_all(Path(unid));
    tolva_test::WriteFile(Path("f.csv"), "old,csv\n");
    k.block();
    const std::vector<std::string> was = Made();
    ClearFileFault();
    EXPECT_EQ(Export(kExportCSV, "f.csv", "Subject", options), 0);
    EXPECT_EQ(c->status, ERR_FILE);
    EXPECT_EQ(tolva_test::ReadFile(Path("f.csv")), "old,csv\n");
    EXPECT_EQ(Made(), was) << "nothing new beside the export";
    EXPECT_EQ(LastFileFault().path, k.faultPath);
    EXPECT_EQ(LastFileFault().error, k.error);
  }
  // Unblocked: every row's file is there.
  fs::remove_all(Path(unid));
  std::string out;
  ASSERT_EQ(Export(kExportCSV, "f.csv", "Subject", options), 1);
  EXPECT_TRUE(Python("import csv, os, sys\nrows = list(csv.reader(open(sys.argv[1], newline=''), strict=True))\n"
                     "assert len(rows) == 4, rows\n"
                     "for r in rows[1:]:\n"
                     "    assert os.path.isfile(os.path.join(os.path.dirname(sys.argv[1]), r[0])), r\n",
                     Path("f.csv"), &out))
      << out;
}

TEST_F(Repeat, ItemRows) {
  AllFormats("Tags,Owner", "RepeatBy=Item RepeatItems=2",
             "assert [(r['Tags'], r['Owner']) for r in d] == [('a', 'x'), ('b', ''), ('c', '')], d\n",
             "assert rows[1:] == [['a', 'x'], ['b', ''], ['c', '']] or [r[-2:] for r in rows[1:]] == "
             "[['a', 'x'], ['b', ''], ['c', '']], rows\n");
  // One repeated item; an item without values gives no row unless asked.
  AllFormats("Missing,Owner", "RepeatBy=Item", "assert len(d) == 0, d\n", "assert len(rows) == 1\n");
  AllFormats("Missing,Owner", "RepeatBy=Item RepeatAtLeastOnce=Yes IncludeRepeatInfo=Yes",
             "assert len(d) == 2 and d[0]['@itempos'] == 1 and d[0]['Owner'] == 'x', d\n",
             "assert rows[0] == ['ITEMPOS', 'Missing', 'Owner'] and len(rows) == 3, rows\n");
}

TEST_F(Repeat, AttachmentRowsAndFiles) {
  AllFormats("Subject,Body,Notes", "RepeatBy=attach SkipExtracts=No IncludeHash=Yes",
             "names = [r['attname'] for r in d]\n"
             "assert len(d) == 5 and [r['attpos'] for r in d] == [1, 2, 3, 4, 5], d\n"
             "assert names[3].endswith('_Body.htm') and names[4].endswith('_Notes.htm'), names\n"
             "assert names[1].endswith('/a-b.pdf') and names[2].endswith('/escape.txt'), names\n",
             "import hashlib\n"
             "assert rows[0][:5] == ['ATTNAME', 'ATTPOS', 'ATTCOUNT', 'MD5', 'UNID'], rows[0]\n"
             "assert len(rows) == 6, len(rows)\n"
             "assert rows[2][3] == hashlib.md5(b'%PDF-1.4 pretend\\n').hexdigest().upper() or "
             "rows[2][3] == hashlib.md5(b'%PDF-1.4 pretend\\n').hexdigest(), rows[2]\n");
  // The files beside the export, byte for byte; the pages valid XHTML; nothing outside.
  const std::string unid = UnidText(tolva_test::OpenDb("d.nsf"), 4);
  EXPECT_EQ(tolva_test::ReadFile(Path(unid + "/a-b.pdf")), "%PDF-1.4 pretend\n");
  EXPECT_EQ(tolva_test::ReadFile(Path(unid + "/escape.txt")), "escapee\n");
  EXPECT_EQ(tolva_test::ReadFile(Path(unid + "/a1.txt")), "first file\n");
  for (const auto& e : fs::recursive_directory_iterator(fs::path(Path("x")).parent_path()))
    if (e.path().filename() == "escape.txt") {
      EXPECT_EQ(e.path(), fs::path(Path(unid + "/escape.txt")));
    }
  EXPECT_EQ(XmlProblems(Path(unid + "_Body.htm"), true), "");
  EXPECT_EQ(XmlProblems(Path(unid + "_Notes.htm"), true), "");

  // Beside the export with the document's name in front.
  AllFormats("Subject", "RepeatBy=attach SkipExtracts=No UNIDAsFolder=No",
             "assert [r['attname'] for r in d][:3] == ['" + unid + "_a1.txt', '" + unid + "_a-b.pdf', '" + unid +
                 "_escape.txt'], d\n",
             "assert len(rows) == 4\n");
  EXPECT_EQ(tolva_test::ReadFile(Path(unid + "_a-b.pdf")), "%PDF-1.4 pretend\n");
  // A document without attachments: a row only when asked, with position and count 0.
  c = std::make_unique<TolvaCollection>(s.get());
  c->AddByFormula("", "d.nsf", "SELECT Subject = \"Bare\"", "");
  AllFormats("Subject", "RepeatBy=attachments", "assert len(d) == 0, d\n", "assert len(rows) == 1\n");
  AllFormats("Subject", "RepeatBy=files IncludeNoAttachments=Yes IncludeHash=Yes",
             "assert len(d) == 1 and d[0]['attname'] == '-NoAttachments-' and d[0]['attcount'] == 0, d\n",
             "assert rows[1][:4] == ['-NoAttachments-', '0', '0', '0' * 32], rows\n");
}

TEST_F(Repeat, ResponseRows) {
  // The document without responses gives its one row.
  AllFormats("Subject", "RepeatBy=Response RestrictRelatedToForm=Reply",
             "assert [r['Subject'] for r in d] == ['Main doc'] * 2 + ['Bare'], d\n", "assert len(rows) == 4\n");
  AllFormats("Subject", "RepeatBy=Response", "assert [r['Subject'] for r in d] == ['Main doc'] * 3 + ['Bare'], d\n",
             "assert len(rows) == 5\n");
}

// A field the field table knows as rich text gets its file also when a document stores it as
// MIME parts (a mail's body).
TEST_F(Repeat, MimeFieldWrittenAsAFile) {
  MakeDb("m.nsf", {{Text("Subject", "mail"),
                    RichText("Mail", {CdPabDefinition(1), CdPabReference(1), CdText("Mail text here")})}});
  {
    TolvaRTItem item(s.get());
    ASSERT_EQ(item.Connect("", "m.nsf", NOTEID(4), "Mail", 0, nullptr), 0);
    item.ConvertToMIME("Mail", nullptr, nullptr, "HTML", "Overwrite=Yes", 0, nullptr, 0, nullptr);
    ASSERT_EQ(item.status, 0);
    ASSERT_EQ(NSFNoteUpdate(item.hNote, 0), NOERROR);
    WORD type = 0;
    ASSERT_EQ(NSFItemInfo(item.hNote, "Mail", 4, nullptr, &type, nullptr, nullptr), NOERROR);
    ASSERT_EQ(type, TYPE_MIME_PART);
  }
  Collect("m.nsf");
  std::string out;
  ASSERT_EQ(Export(kExportJSON, "m.json", "Subject,Mail", "RepeatBy=attach"), 1);
  EXPECT_TRUE(Python("import json, os, sys\nd = json.load(open(sys.argv[1]))['quarn-results']['attachments']\n"
                     "assert len(d) == 1 and d[0]['attname'].endswith('_Mail.htm'), d\n"
                     "page = open(os.path.join(os.path.dirname(sys.argv[1]), d[0]['attname'])).read()\n"
                     "assert 'Mail text here' in page, page\n",
                     Path("m.json"), &out))
      << out;
}

// SkipAttachmentOnlyFields=Yes: a field holding nothing but attachments gets no file and no
// row; one with text besides its attachment does; the stored document is not changed.
TEST_F(Repeat, SkipAttachmentOnlyFields) {
  MakeDb("s.nsf", {{Text("Subject", "s"), RichText("Mixed", {CdPabDefinition(1), CdPabReference(1), CdText("Words")})}});
  const std::string source = Path("icon.txt");
  std::ofstream(source) << "attached\n";
  for (const char* field : {"Only", "Mixed"}) {
    TolvaRTItem item(s.get());
    if (std::string(field) == "Only") ASSERT_EQ(item.Create("", "s.nsf", NOTEID(4), field, 1, nullptr), 0);
    else ASSERT_EQ(item.Connect("", "s.nsf", NOTEID(4), field, 0, nullptr), 0);
    std::unique_ptr<TolvaRTChunk> whole(item.DefineChunk("Everything"));
    ASSERT_EQ(whole->AppendFileAttachment(source.c_str(), field, ""), 0) << field;
    ASSERT_EQ(item.Save(), 0);
  }
  Collect("s.nsf");
  auto files = [&] {
    tolva_test::Db db = tolva_test::OpenDb("s.nsf");
    tolva_test::Note note = tolva_test::OpenNote(db, 4);
    int n = 0;
    BLOCKID item{};
    for (STATUS st = NSFItemInfo(note, "$FILE", 5, &item, nullptr, nullptr, nullptr); st == NOERROR;
         st = NSFItemInfoNext(note, item, "$FILE", 5, &item, nullptr, nullptr, nullptr))
      ++n;
    return n;
  };
  ASSERT_EQ(files(), 2);
  AllFormats("Only,Mixed", "RepeatBy=attach",
             "assert len(d) == 4 and d[2]['attname'].endswith('_Only.htm') and d[3]['attname'].endswith('_Mixed.htm'), d\n",
             "assert len(rows) == 5\n");
  AllFormats("Only,Mixed", "RepeatBy=attach SkipAttachmentOnlyFields=Yes",
             "assert len(d) == 3 and d[2]['attname'].endswith('_Mixed.htm'), d\n", "assert len(rows) == 4\n");
  EXPECT_EQ(files(), 2);
}

// Options of repeated rows that change their framing: each case's JSON parses and shows it.
TEST_F(Repeat, RowOptionsTable) {
  std::string twenty;
  for (int k = 1; k <= 20; ++k) twenty += "Owner=O" + std::to_string(k) + ",";
  const struct {
    const char* items;
    std::string options;
    const char* check;  // Python over the parsed file `v` and its text `t`
  } cases[] = {
      // At most 20 repeated items: the 21st keeps its whole list in the one row.
      {nullptr, "RepeatBy=Item RepeatItems=25",
       "d = v['quarn-results']['items']\nassert len(d) == 1 and d[0]['O20'] == 'x' and len(d[0]['Tags']) == 3, d\n"},
      {"Subject,Body", "RepeatBy=Chunk RepeatChunk=Table PrettyPrint=Yes",
       "d = v['quarn-results']['chunks']\nassert len(d) == 3 and '\\n    \"chunkdef\"' in t, t[:300]\n"},
      {"Subject,Body", "RepeatBy=Chunk RepeatChunk=Table IncludeParentUNID=Yes",
       "d = v['quarn-results']['chunks']\nassert len(d) == 3 and all(r['PARENTUNID'] == '0' * 32 for r in d), d\n"},
      {"Subject,Body", "RepeatBy=Chunk RepeatChunk=Table JSONFormat=Vuzode Single=No",
       "rows = [r for r in (v if isinstance(v, list) else v.get('documents', [v])) if '@chunkdef' in r]\n"
       "assert [r['@chunkdef']['target'] for r in rows] == ['Table 1', 'Table 2', 'Table 3'], t[:400]\n"},
  };
  for (const auto& k : cases) {
    const std::string items = k.items ? k.items : twenty + "Tags";
    ASSERT_EQ(Export(kExportJSON, "o.json", items, k.options), 1) << k.options;
    std::string out;
    EXPECT_TRUE(Python(std::string("import json, sys\nt = open(sys.argv[1]).read()\nv = json.loads(t)\n") + k.check,
                       Path("o.json"), &out))
        << k.options << "\n" << out;
  }
}

// The Watson flavour with a definition note: the answer units of each row, in the row (plain
// JSON) or in one page per document beside the export.
TEST_F(Repeat, WatsonAnswerUnits) {
  tolva_test::Db db = tolva_test::OpenDb("d.nsf");
  const std::string unid = UnidText(db, 4);
  for (const char* fmt : {"JSON", "JSON HTML", "JSON plain"}) {
    tolva_test::Note definition = tolva_test::NewNote(db);
    for (const auto& [name, value] : std::vector<std::pair<const char*, const char*>>{
             {"Fmt", fmt}, {"Main1Name", "Subject"}, {"FormatBody", "Hello \"$$Subject\" <b>&amp;</b>"},
             {"FormatIteration", "Row of $$Owner"}, {"DocTitle", "Subject"}, {"BodyTitle", "Owner"},
             {"IterHdr", "NONE"}})
      ASSERT_EQ(NSFItemSetText(definition, name, value, MAXWORD), NOERROR);
    const std::string options = "JSONFormat=watson RepeatBy=Response DirectHandle=" +
                                std::to_string(static_cast<NOTEHANDLE>(definition));
    ASSERT_EQ(Export(kExportJSON, "w.json", "", options), 1) << fmt;
    std::string out;
    if (std::string(fmt) == "JSON") {
      EXPECT_TRUE(Python("import json, sys\nd = json.load(open(sys.argv[1]))\n"
                         "u = [r['answer_units'] for r in d]\n"
                         "assert [x['id'] for x in u[0]] == ['" + unid + "-1-3-m', '" + unid + "-1-3-i'], u[0]\n"
                         "assert [x['id'] for x in u[1]] == ['" + unid + "-2-3-i'] and len(u) == 4, u\n"
                         "assert u[0][0]['content'][0]['text'] == 'Hello \"Main doc\" <b>&amp;</b>', u[0]\n"
                         "assert u[0][0]['title'] == 'x' and u[0][1]['type'] == '', u[0]\n",
                         Path("w.json"), &out))
          << out;
      continue;
    }
    const std::string page = Path(unid + (std::string(fmt) == "JSON HTML" ? ".htm" : ".txt"));
    EXPECT_TRUE(Python("import json, sys\nd = json.load(open(sys.argv[1]))\n"
                       "assert all(r['answer_units'] == [{'pathname': '" + page + "'}] for r in d[:3]), d\n",
                       Path("w.json"), &out))
        << fmt << out;
    const std::string text = tolva_test::ReadFile(page);
    EXPECT_NE(text.find("Hello \"Main doc\""), std::string::npos) << text;
    size_t rows = 0;
    for (size_t at = 0; (at = text.find("Row of x", at)) != std::string::npos; ++at) ++rows;
    EXPECT_EQ(rows, 3u) << text;
    if (std::string(fmt) == "JSON HTML") {
      EXPECT_EQ(XmlProblems(page), "") << text;
      EXPECT_NE(text.find("<title>Main doc</title>"), std::string::npos) << text;
      EXPECT_NE(text.find("<h1>x</h1>"), std::string::npos) << text;
    }
  }
  // BodyHdr=NONE: the body's title stands as text, without a heading element; the page stays
  // well formed.
  {
    tolva_test::Note definition = tolva_test::NewNote(db);
    for (const auto& [name, value] : std::vector<std::pair<const char*, const char*>>{
             {"Fmt", "JSON HTML"}, {"FormatBody", "Body of $$Subject"}, {"BodyTitle", "Owner"}, {"BodyHdr", "NONE"}})
      ASSERT_EQ(NSFItemSetText(definition, name, value, MAXWORD), NOERROR);
    ASSERT_EQ(Export(kExportJSON, "n.json", "", "JSONFormat=watson DirectHandle=" +
                                                     std::to_string(static_cast<NOTEHANDLE>(definition))),
              1);
    const std::string page = Path(unid + ".htm");
    const std::string text = tolva_test::ReadFile(page);
    EXPECT_EQ(XmlProblems(page), "") << text;
    EXPECT_EQ(text.find("<h1>"), std::string::npos) << text;
    EXPECT_NE(text.find("<body>\nx\nBody of Main doc"), std::string::npos) << text;
  }
  // OutputToEvent=: the units reach the host in pieces that together are the export.
  {
    tolva_test::Note definition = tolva_test::NewNote(db);
    const std::string longBody(3000, 'b');
    for (const auto& [name, value] : std::vector<std::pair<const char*, const char*>>{
             {"Fmt", "JSON"}, {"FormatBody", longBody.c_str()}, {"FormatIteration", "Row of $$Owner"}})
      ASSERT_EQ(NSFItemSetText(definition, name, value, MAXWORD), NOERROR);
    static std::string pieces;
    pieces.clear();
    std::vector<char> buffer(65406, 0);
    const std::string options = "JSONFormat=watson RepeatBy=Response OutputToEvent=512 DirectHandle=" +
                                std::to_string(static_cast<NOTEHANDLE>(definition));
    c->GenerateJSON("XHTML", nullptr, nullptr, options.c_str(), static_cast<WORD>(options.size()), buffer.data(),
                    nullptr, [](TolvaCollection*, const char* text, WORD length) -> WORD {
                      pieces.append(text, length);
                      return 0;
                    });
    EXPECT_EQ(c->status, 0);
    EXPECT_GT(pieces.size(), 3000u);
    tolva_test::WriteFile(Path("e.json"), pieces + std::string(buffer.data(), strnlen(buffer.data(), buffer.size())));
    std::string out;
    EXPECT_TRUE(Python("import json, sys\nd = json.load(open(sys.argv[1]))\n"
                       "assert len(d) == 4 and d[0]['answer_units'][0]['content'][0]['text'] == 'b' * 3000, d[0]\n"
                       "assert d[1]['answer_units'][0]['content'][0]['text'] == 'Row of x', d[1]\n",
                       Path("e.json"), &out))
        << out;
  }
}

}  // namespace
}  // namespace export_test
