// The run's options and its output: the option index, separators, character sets and the
// byte-order mark, header lines, excluded and resumed documents, ActOnText pieces, file
// rotation, the export log, progress messages, the block limit, the user's break, the early
// stop on a secondary code, and failures that leave files as they were.
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "collections/collection.h"
#include "fixture.h"
#include "platform/log.h"
#include "platform/notes.h"
#include "session/session.h"
#include "support/process.h"
#include "support/test_env.h"

namespace export_test {
namespace {

namespace fs = std::filesystem;

std::vector<Doc> Numbered(int n, const std::string& extra = "") {
  std::vector<Doc> docs;
  for (int i = 1; i <= n; ++i)
    docs.push_back({Text("Subject", "Doc " + std::to_string(i) + extra), Number("N", i)});
  return docs;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t from = 0;
  for (size_t at; (at = text.find('\n', from)) != std::string::npos; from = at + 1)
    lines.push_back(text.substr(from, at - from));
  if (from < text.size()) lines.push_back(text.substr(from));
  return lines;
}

// What ActOnText received, piece by piece.
std::vector<std::string> gPieces;
TolvaCollection* gStopAfter = nullptr;
WORD TakePiece(TolvaCollection* collection, const char* text, WORD length) {
  gPieces.emplace_back(text, length);
  if (gStopAfter == collection) collection->error = 20034;
  return 0;
}

class Output : public ExportTest {
 protected:
  void SetUp() override {
    ExportTest::SetUp();
    gPieces.clear();
    gStopAfter = nullptr;
  }
  std::vector<std::string> Messages() {
    std::vector<std::string> m = nrt_test::Messages();
    nrt_test::CaptureMessages();
    return m;
  }
  static bool Shown(const std::vector<std::string>& messages, const std::string& text) {
    for (const std::string& m : messages)
      if (m.rfind(text, 0) == 0) return true;
    return false;
  }
};

TEST_F(Output, OptionsOfCsv) {
  MakeDb("o.nsf", {{Text("Subject", "a;b \x82"), Number("N", 2.5)}});  // LMBCS e-acute
  Collect("o.nsf");
  std::string fortyPairs;
  for (int k = 0; k < 40; ++k) fortyPairs += "Pad" + std::to_string(k) + "=1 ";
  struct Case {
    std::string options;
    std::string expected;
  } cases[] = {
      {"", "a;b \xc3\xa9,2.5\n"},
      {"FieldTitles=Yes", "Subject,N\na;b \xc3\xa9,2.5\n"},
      {fortyPairs + "FieldTitles=Yes", "a;b \xc3\xa9,2.5\n"},  // the 41st pair is not seen
      {"Separator=;", "\"a;b \xc3\xa9\";\"2.5\"\n"},
      {"Separator=tab", "\"a;b \xc3\xa9\"\t\"2.5\"\n"},
      {"Separator=caret", "\"a;b \xc3\xa9\"^\"2.5\"\n"},
      {"Separator=abcdefghijklmnop", "\"a;b \xc3\xa9\"abcdefghijk\"2.5\"\n"},
      {"Charset=UTF-8", "\xEF\xBB\xBF" "a;b \xc3\xa9,2.5\n"},
      {"Charset=UTF-8 AddBOM=No", "a;b \xc3\xa9,2.5\n"},
      {"AddBOM=Yes", "\xEF\xBB\xBF" "a;b \xc3\xa9,2.5\n"},
      {"Charset=windows-1252", "a;b &eacute;,2.5\n"},
      {"Charset=XHTML", "a;b \xc3\xa9,2.5\n"},
      {"IncludeUNID=Yes FieldTitles=Yes", "UNID,Subject,N\n"},
      {"DirectPrint=report.csv Charset=UTF-8",
       "Content-Type: text/csv; name=\"report.csv\"\r\nContent-Disposition: attachment; "
       "filename=\"report.csv\"\r\n\r\n\xEF\xBB\xBF" "a;b \xc3\xa9,2.5\n"},
  };
  for (const Case& k : cases) {
    const std::string csv = Generate(kExportCSV, "Subject,N", k.options);
    if (k.options.find("IncludeUNID") != std::string::npos)
      EXPECT_EQ(csv.substr(0, k.expected.size()), k.expected) << k.options;
    else
      EXPECT_EQ(csv, k.expected) << k.options;
  }
  EXPECT_EQ(Generate(kExportJSON, "Subject", "DirectPrint=x").rfind("Content-Type: application/json\r\n\r\n{", 0), 0u);
  EXPECT_EQ(Generate(kExportXML, "Subject", "DirectPrint=x").rfind("Content-Type: text/xml\r\n\r\n<?xml", 0), 0u);
}

TEST_F(Output, ExcludedAndResumedDocuments) {
  MakeDb("r.nsf", Numbered(5));
  Collect("r.nsf");
  tolva_test::Db db = tolva_test::OpenDb("r.nsf");
  const std::string u2 = UnidText(db, 8), u4 = UnidText(db, 16);
  EXPECT_EQ(Generate(kExportCSV, "N", "ExcludeUNIDs=" + u2 + ",nonsense," + u4), "1\n3\n5\n");
  EXPECT_EQ(Generate(kExportCSV, "N", "ResumeAfterUNID=" + u2), "3\n4\n5\n");
  // A document that is not there: everything is skipped, the closing still comes.
  EXPECT_EQ(Generate(kExportJSON, "N", "ResumeAfterUNID=0123456789ABCDEF0123456789ABCDEF"),
            "{\"quarn-results\": {\n \"documents\":[],\n \"Count\":0\n}}");
  // Resuming appends to the file, without a header row.
  ASSERT_EQ(Export(kExportCSV, "r.csv", "N", "FieldTitles=Yes ExcludeUNIDs=" + u4), 1);
  ASSERT_EQ(Export(kExportCSV, "r.csv", "N", "FieldTitles=Yes ResumeAfterUNID=" + u2), 1);
  EXPECT_EQ(tolva_test::ReadFile(Path("r.csv")), "N\n1\n2\n3\n5\n3\n4\n5\n");
}

TEST_F(Output, OutputToEventPiecesJoinedEqualTheFile) {
  MakeDb("p.nsf", Numbered(300, std::string(40, 'x') + " tail:end"));
  Collect("p.nsf");
  ASSERT_EQ(Export(kExportJSON, "p.json", "Subject,N", ""), 1);
  const std::string file = tolva_test::ReadFile(Path("p.json"));
  for (const char* size : {"2048", "1", "Yes", "9000"}) {
    gPieces.clear();
    std::vector<char> buffer(65406, 0);
    const std::string options = std::string("OutputToEvent=") + size;
    c->GenerateJSON("XHTML", "Subject,N", nullptr, options.c_str(), static_cast<WORD>(options.size()),
                    buffer.data(), nullptr, TakePiece);
    std::string joined;
    for (const std::string& p : gPieces) joined += p;
    EXPECT_EQ(joined, file) << size;
    EXPECT_GT(gPieces.size(), 3u) << size;
    if (std::string(size) == "2048" || std::string(size) == "1") {
      for (size_t k = 0; k + 1 < gPieces.size(); ++k) EXPECT_GE(gPieces[k].size(), 2048u) << size;
    }
  }
  // The collection keeps the callback it was given.
  EXPECT_EQ(c->ActOnText, &TakePiece);
}

TEST_F(Output, RotationRepeatsTheHeader) {
  MakeDb("m.nsf", Numbered(250));
  Collect("m.nsf");
  ASSERT_EQ(Export(kExportCSV, "export.csv", "N", "FieldTitles=Yes Charset=UTF-8 MaxRowsPerFile=100"), 1);
  const std::string bom = "\xEF\xBB\xBF";
  for (const auto& [name, first, last] : {std::tuple{"export.csv", 1, 100}, std::tuple{"export2.csv", 101, 200},
                                          std::tuple{"export3.csv", 201, 250}}) {
    const std::vector<std::string> lines = Lines(tolva_test::ReadFile(Path(name)));
    ASSERT_EQ(lines.size(), size_t(last - first + 2)) << name;
    EXPECT_EQ(lines.front(), bom + "N") << name;
    EXPECT_EQ(lines[1], std::to_string(first)) << name;
    EXPECT_EQ(lines.back(), std::to_string(last)) << name;
  }
  EXPECT_FALSE(fs::exists(Path("export4.csv")));
}

TEST_F(Output, ExportLogAndProgress) {
  MakeDb("l.nsf", Numbered(25));
  Collect("l.nsf");
  Messages();
  ASSERT_EQ(Export(kExportCSV, "l.csv", "N", "Logging=Yes ReportInterval=10"), 1);
  const std::vector<std::string> log = Lines(tolva_test::ReadFile(Path("l.log")));
  ASSERT_GE(log.size(), 2u + 50 + 2);
  // The opening and closing lines carry the time in the mail form.
  const std::regex mailTime(R"( \w{3}, [ \d]\d \w{3} \d{4} \d\d:\d\d:\d\d [+-]\d{4}$)");
  EXPECT_EQ(log[0].rfind("Opened log file '" + Path("l.log") + "' for export to CSV at ", 0), 0u) << log[0];
  EXPECT_TRUE(std::regex_search(log[0], mailTime)) << log[0];
  EXPECT_EQ(log[1], std::string(50, '-'));
  EXPECT_NE(log[2].find(": About to process"), std::string::npos);
  // A result line carries the time: "<unid> (2026 14:07:09.25): processed".
  EXPECT_TRUE(std::regex_search(log[3], std::regex(R"(^[0-9A-F]{32} \(\d{4} \d\d:\d\d:\d\d\.\d\d\): processed)")))
      << log[3];
  EXPECT_EQ(log[log.size() - 2], std::string(50, '-'));
  EXPECT_EQ(log.back().rfind("Completed processing:", 0), 0u) << log.back();
  EXPECT_TRUE(std::regex_search(log.back(), mailTime)) << log.back();
  const std::vector<std::string> m = Messages();
  for (const char* text : {"10 of 25 written to CSV", "20 of 25 written to CSV", "25 of 25 written to CSV",
                           "25 of 25 processed. 0 rows written to CSV", "Exporting CSV file to"})
    EXPECT_TRUE(Shown(m, text)) << text;
  EXPECT_FALSE(Shown(m, "5 of 25 written"));
  // Errors only: no result lines, but every document is announced.
  ASSERT_EQ(Export(kExportCSV, "e.csv", "N", "Logging=Errors"), 1);
  const std::string errors = tolva_test::ReadFile(Path("e.log"));
  EXPECT_EQ(errors.find(": processed"), std::string::npos);
  EXPECT_NE(errors.find(": About to process"), std::string::npos);
  ASSERT_EQ(Export(kExportCSV, "n.csv", "N", "Logging=None"), 1);
  EXPECT_FALSE(fs::exists(Path("n.log")));
}

TEST_F(Output, FullBufferEndsCompleteWith20035) {
  MakeDb("b.nsf", Numbered(400, std::string(300, 'y')));
  Collect("b.nsf");
  Messages();
  for (const char* options : {"", "RaiseErrorOnBufferLimit=Yes"}) {
    c->error = 0;
    const std::string json = Generate(kExportJSON, "Subject,N", options);
    EXPECT_EQ(c->error, 20035) << options;
    EXPECT_EQ(c->status, 0) << options;
    EXPECT_LT(json.size(), 65406u - 4096u + 200u);
    const std::string file = Path("b.json");
    tolva_test::WriteFile(file, json);
    std::string out;
    EXPECT_TRUE(Python("import json, sys\nd = json.load(open(sys.argv[1]))['quarn-results']\n"
                       "assert d['Count'] == len(d['documents']) > 100\n",
                       file, &out))
        << out;
    EXPECT_EQ(Shown(Messages(), "QUARN: Collection output buffer size cutoff"), std::string(options).empty()) << options;
  }
  // One value larger than the whole buffer: the document is taken back, the closing stays.
  MakeDb("big.nsf", {{Text("Subject", "small")}, {Text("Subject", std::string(63000, 'z') + "&<>")}});
  Collect("big.nsf");
  const std::string json = Generate(kExportJSON, "Subject", "");
  EXPECT_EQ(json, "{\"quarn-results\": {\n \"documents\":[{\"UNID\":\"" + UnidText(tolva_test::OpenDb("big.nsf"), 4) +
                      "\",\"Subject\":\"small\"}],\n \"Count\":1\n}}");
  EXPECT_EQ(c->error, 20035);
}

TEST_F(Output, UserBreakAndSecondaryCodeStop) {
  MakeDb("u.nsf", Numbered(150));
  Collect("u.nsf");
  nrt_test::SetUserBreak(true);
  const std::string csv = Generate(kExportCSV, "N", "");
  nrt_test::SetUserBreak(false);
  EXPECT_EQ(Lines(csv).size(), 99u);  // the break is seen at the hundredth document
  EXPECT_EQ(c->status, 0);

  // A secondary code set while a document is written stops the run after it: status 257,
  // the closing written, the log naming the cause.
  gStopAfter = c.get();
  const std::string options = "OutputToEvent=Yes Logging=Yes";
  ASSERT_EQ(c->ExportToJSON(Path("s.json").c_str(), "XHTML", "N", nullptr, options.c_str(),
                            static_cast<WORD>(options.size()), nullptr),
            1);  // with a file the event is not raised
  c->SetActOnText(TakePiece);
  std::vector<char> buffer(65406, 0);
  c->GenerateJSON("XHTML", "N", nullptr, options.c_str(), static_cast<WORD>(options.size()), buffer.data(),
                  nullptr, TakePiece);
  EXPECT_EQ(c->status, 257);
  EXPECT_EQ(c->error, 20034);
  std::string joined;
  for (const std::string& p : gPieces) joined += p;
  const std::string file = Path("stop.json");
  tolva_test::WriteFile(file, joined);
  std::string out;
  EXPECT_TRUE(Python("import json, sys\nd = json.load(open(sys.argv[1]))['quarn-results']\n"
                     "assert d['Count'] == len(d['documents']) == 1\n",
                     file, &out))
      << joined << out;
}

TEST_F(Output, FailuresLeaveFilesAsTheyWere) {
  MakeDb("w.nsf", Numbered(3));
  Collect("w.nsf");
  tolva_test::WriteFile(Path("keep.csv"), "old");
  // A file that cannot be made (its folder is a file): 263.
  EXPECT_EQ(Export(kExportCSV, "keep.csv/out.csv", "N", ""), 0);
  EXPECT_EQ(c->status, 263);
  EXPECT_EQ(tolva_test::ReadFile(Path("keep.csv")), "old");
  // A list that does not parse: its status, the old file kept.
  EXPECT_EQ(Export(kExportCSV, "keep.csv", "N,Total=5", ""), 0);
  EXPECT_EQ(c->status, 257);
  EXPECT_EQ(tolva_test::ReadFile(Path("keep.csv")), "old");
  // A note handle that is not open in this process.
  EXPECT_EQ(Export(kExportCSV, "keep.csv", "N", "DirectHandle=987654"), 0);
  EXPECT_EQ(c->status, 1028);
  EXPECT_EQ(tolva_test::ReadFile(Path("keep.csv")), "old");
  // The database cannot be opened again: its status.
  c->CloseAllDatabases();
  fs::rename(folder_.data() + "/w.nsf", folder_.data() + "/gone.nsf");
  EXPECT_EQ(Export(kExportCSV, "keep.csv", "N", ""), 0);
  EXPECT_NE(c->status, 0);
  EXPECT_EQ(tolva_test::ReadFile(Path("keep.csv")), "old");
  fs::rename(folder_.data() + "/gone.nsf", folder_.data() + "/w.nsf");
  // No temporary file (a hidden name beside the target) is left behind.
  for (const auto& entry : fs::directory_iterator(folder_.root()))
    EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();

  // A write that fails (the file size limit of the process): a file failure (3610, not the
  // out-of-memory 263), the old file kept.
  const char* bin = std::getenv("TOLVA_BIN");
  if (!bin) GTEST_SKIP() << "TOLVA_BIN";
  MakeDb("big.nsf", Numbered(2000, std::string(100, 'q')));
  std::string out;
  const int rc = tolva_test::RunCommand("cd '" + folder_.root() + "' && NOTES_INI='" + folder_.ini() +
                                            "' bash -c \"trap '' XFSZ; ulimit -f 64; '" + bin +
                                            "' export big.nsf --formula 'SELECT @All' --format csv --items Subject "
                                            "--out keep.csv\"",
                                        &out);
  EXPECT_NE(rc, 0) << out;
  // The host's line says which file and the system's reason (the status alone said neither).
  EXPECT_NE(out.find("cannot write keep.csv: File too large"), std::string::npos) << out;
  EXPECT_EQ(tolva_test::ReadFile(Path("keep.csv")), "old");
}

TEST_F(Output, DefaultFileNameAndDateCodes) {
  MakeDb("d.nsf", {{Text("Subject", "a"), Time("When", TIMEDATE{{100, 0x8A000000u | 2460000u}})}});
  Collect("d.nsf");
  const fs::path cwd = fs::current_path();
  fs::current_path(folder_.root());
  EXPECT_EQ(c->ExportToCSV(nullptr, "Subject", "", nullptr), 1);
  fs::current_path(cwd);
  EXPECT_EQ(tolva_test::ReadFile(Path("export.csv")), "a\n");
  // The date code of ISODate= reaches the item conversions' date texts.
  static std::vector<WORD> codes;
  codes.clear();
  auto saved = gSessionHooks.formatIsoDate;
  gSessionHooks.formatIsoDate = [](const TIMEDATE*, char* dest, WORD* length, WORD code) {
    codes.push_back(code);
    *length = static_cast<WORD>(std::snprintf(dest, 16, "D%u", code));
    return true;
  };
  EXPECT_EQ(Generate(kExportCSV, "When", "ISODate=7"), "D7\n");
  EXPECT_EQ(Generate(kExportCSV, "When", "ISODate=8"), "D0\n");
  EXPECT_EQ(Generate(kExportCSV, "When", "ISODate=-1"), "D0\n");
  const std::string rss = Generate(kExportXML, "When", "XMLFormat=RSS");
  EXPECT_NE(rss.find("<pubDate>D99</pubDate>"), std::string::npos) << rss;
  EXPECT_NE(rss.find("<When>D99</When>"), std::string::npos) << rss;
  gSessionHooks.formatIsoDate = saved;
}

}  // namespace
}  // namespace export_test
