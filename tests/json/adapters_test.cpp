// The adapters' edge cases: table widths from the column values, rows, replacement scopes,
// encodings, fields, the inline HTML's character set, formula values in requests, and the
// refusals that answer -32602 before anything runs.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "engine/fixture_item.h"
#include "engine/inserted.h"
#include "json/script_fixture.h"
#include "platform/nls.h"
#include "records/le.h"
#include "session/session.h"

namespace json_test {
namespace {

class Adapters : public ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    Text("Hello");
  }
  // Widths (twips, right edge less left edge) of the cells of the item's first table's first
  // row, and whether the table fits the window (cells carry a share of the width).
  std::vector<int> FirstRowWidths(bool* fits = nullptr) {
    std::vector<int> widths;
    for (const engine_test::Rec& r : NoteRecords(item)) {
      if (r.signature != tolva_test::sig::kTableCell || r.bytes.size() < 10) continue;
      if (r.bytes[2] != 0) break;
      widths.push_back(ReadWordLE(r.bytes.data(), 6) - ReadWordLE(r.bytes.data(), 4));
      if (fits) *fits = ReadWordLE(r.bytes.data(), 8) != 0;
    }
    return widths;
  }
  // The pre-table record's column sizing bits (a table with properties has the record).
  DWORD SizingBits() {
    for (const engine_test::Rec& r : NoteRecords(item))
      if (r.signature == 0xFFFB && r.bytes.size() >= 14) return ReadDwordLE(r.bytes.data(), 10);
    ADD_FAILURE() << "no pre-table record";
    return 0;
  }
  std::string RecordBytes() {
    std::string out;
    for (const engine_test::Rec& r : NoteRecords(item)) out.append(r.bytes.begin(), r.bytes.end());
    return out;
  }
  static std::string Lmbcs(const std::string& utf8) { return LmbcsFromUtf8(utf8); }
  // The error code of an answer, 0 for a result.
  static long Code(const std::string& answer) {
    const size_t at = answer.find("\"code\": ");
    return at == std::string::npos ? 0 : std::stol(answer.substr(at + 8));
  }
};

TEST_F(Adapters, TableWidthsFromColumnValues) {
  struct Case {
    const char* params;
    std::vector<int> widths;
    DWORD sizing;  // bit per column given as zero or negative
    bool fits;
  };
  std::string twentyTwo = "[1,22,\"TableName=t\"";
  for (int i = 0; i < 22; ++i) twentyTwo += ",0.5";
  twentyTwo += "]";
  // 22 columns: twenty of 720 twips; the two past the twentieth an equal share of the total,
  // which their widths grew too (8,640 + 22 x 720 = 24,480; / 22 = 1,112).
  std::vector<int> shares(20, 720);
  shares.push_back(1112);
  shares.push_back(1112);
  const std::vector<Case> cases = {
      // 1.5 inches; 50% of the total width, grown by the first column's 2,160.
      {R"([3,2,"TableName=t",1.5,"Width=50%"])", {2160, 5400}, 0, true},
      {R"([1,1,"TableName=t",-2])", {2880}, 1, true},
      {R"([1,3,"TableName=t",0,"Width=1in","Width=96px"])", {0, 1440, 1440}, 1, true},
      {R"([1,2,"PixelMultiplier=48","Width=96px","Width=-0.5"])", {2880, 720}, 2, true},
      {R"([1,2,"PixelMultiplier=0","Width=96px",null])", {1440, 4320}, 0, true},
      {R"([1,2,"TableName=t","Width=-25%","Text=x"])", {2160, 4320}, 1, true},
      {R"([1,2,"TableWidth=Fixed",1,1])", {1440, 1440}, 0, false},
      {R"([1,2,"TableWidth=FIT_TO_WINDOW",1,1])", {1440, 1440}, 0, true},
      {R"([1,2,{"TableWidth":"Fixed"},{"Width":2},{"@evaluate":"\"Width=1\""}])", {2880, 1440},
       0, false},
      {twentyTwo.c_str(), shares, 0, true},
      // A width that reads as no number is none, as a word is.
      {R"([1,3,"TableName=t","Width=nan","Width=nan%","Width=-nanpx"])", {0, 0, 0}, 7, false},
  };
  for (const Case& c : cases) {
    Body({tolva_test::CdPabDefinition(1, 82), tolva_test::CdPabReference(1),
          tolva_test::CdParagraph(), tolva_test::CdText("x")});
    const std::string answer =
        Run(std::string(R"({"method":"AppendTable","params":)") + c.params + R"(,"id":1})");
    ASSERT_EQ(Code(answer), 0) << c.params << answer;
    bool fits = false;
    EXPECT_EQ(FirstRowWidths(&fits), c.widths) << c.params;
    EXPECT_EQ(SizingBits() & 0x3FFFFF, c.sizing) << c.params;
    EXPECT_EQ(fits, c.fits) << c.params;
    ExpectSound(item);
  }
  // Pixels and percentages are also written as the cells' HTML width.
  Body({tolva_test::CdPabDefinition(1, 82), tolva_test::CdPabReference(1),
        tolva_test::CdParagraph(), tolva_test::CdText("x")});
  Run(R"({"method":"AppendTable","params":[1,2,"","Width=96px","Width=25%"]})");
  EXPECT_NE(RecordBytes().find("width='96'"), std::string::npos);
  EXPECT_NE(RecordBytes().find("width='25%'"), std::string::npos);
}

TEST_F(Adapters, RefusalsRunNothing) {
  struct Case {
    const char* request;
    long code;
    const char* detail;  // held by the answer
  };
  const Case cases[] = {
      {R"({"method":"AppendTable","params":[3,65],"id":1})", -32602, "ColumnCount 1 to 64"},
      {R"({"method":"AppendTable","params":[0,2],"id":1})", -32602, "RowCount must be 1 to 255"},
      {R"({"method":"AppendTable","params":[1,1,"",50],"id":1})", -32602, "wider than 65,535"},
      {R"({"method":"AppendTable","params":[1,2,"","Width=1e300px"],"id":1})", -32602,
       "Col1: the table would be wider than 65,535"},
      {R"({"method":"AppendTable","params":[1,2,"","Width=1e300%"],"id":1})", -32602, "wider than 65,535"},
      {R"({"method":"AppendTable","params":[1,2,"","x","Width=-infin"],"id":1})", -32602,
       "Col2: the table would be wider"},
      {R"({"method":"AppendTable","params":[1e300,2],"id":1})", -32602,
       "RowCount: 1e+300 is not a whole number"},
      {R"({"method":"AppendRow","params":[],"id":1})", -32603, "neither a table nor a row"},
      {R"({"method":"SortByRow","params":[1],"id":1})", -32603, "not a table"},
      {R"({"method":"AppendAnchor","params":[],"id":1})", -32602, "AnchorText is required"},
      {R"({"method":"AppendAnchor","params":[[1]],"id":1})", -32602, "an array is not a text"},
      {R"({"method":"ZoomIn","params":["Widget 3"],"id":1})", -32602, "does not parse"},
      {R"({"method":"ZoomIn","params":[""],"id":1})", -32602, "Definition is empty"},
      {R"({"method":"GetCount","params":["Widget"],"id":1})", -32602, "names no kind"},
      {R"({"method":"GetCount","params":[""],"id":1})", -32602, "TargetType is empty"},
      {R"({"method":"SetTextValue","params":["","x"],"id":1})", -32602, "SubDef is empty"},
      {R"({"method":"ReplaceText","params":["Hello",""],"id":1})", -32602, "must not be empty"},
      {R"({"method":"ReplaceText","params":["Hello"],"id":1})", -32602, "are required"},
      {R"({"method":"AppendTabs","params":[-1],"id":1})", -32602, "Count: -1"},
      {R"({"method":"AppendText","params":[{"@evaluate":"1 +"}],"id":1})", -32602,
       "Text: the formula failed"},
      {R"({"method":"AppendText","params":[{"@evaluate":7}],"id":1})", -32602,
       "@evaluate must be a formula text"},
      {R"J({"method":"AppendTabs","params":[{"@evaluate":"@Repeat(\"1\";30)"}],"id":1})J", -32602,
       "does not fit"},
  };
  const std::string before = RecordBytes();
  for (const Case& c : cases) {
    const std::string answer = Run(c.request);
    EXPECT_EQ(Code(answer), c.code) << c.request << answer;
    EXPECT_NE(answer.find(c.detail), std::string::npos) << c.request << answer;
  }
  EXPECT_EQ(RecordBytes(), before);
  // A text past 65,340 bytes is refused whole, never cut.
  const std::string big(65341, 'x');
  EXPECT_EQ(Code(Run(R"({"method":"AppendText","params":[")" + big + R"("],"id":1})")), -32602);
  EXPECT_EQ(RecordBytes(), before);
  EXPECT_EQ(Code(Run(R"({"method":"AppendText","params":[")" + big.substr(1) + R"("],"id":1})")), 0);
  EXPECT_EQ(AllText().size(), 5 + 65340u);
}

TEST_F(Adapters, FormulaValuesInRequests) {
  NSFItemSetText(item->hNote, "Subject", "Weekly", 6);
  // The session's date format hook writes ISO dates once the item conversions install it; a
  // stand-in of the same shape shows the formula's date goes through it with code 0.
  struct Hook {
    bool (*saved)(const TIMEDATE*, char*, WORD*, WORD) = gSessionHooks.formatIsoDate;
    ~Hook() { gSessionHooks.formatIsoDate = saved; }
  } hook;
  if (!hook.saved)
    gSessionHooks.formatIsoDate = [](const TIMEDATE*, char* dest, WORD* length, WORD code) {
      if (code != 0) return false;
      std::strcpy(dest, "2024-05-17T00:00:00Z");
      *length = static_cast<WORD>(std::strlen(dest));
      return true;
    };
  const std::string answer = Canonical(R"J([
      {"method":"AppendText","params":[{"@evaluate":"1+1"}],"id":1},
      {"method":"AppendText","params":[{"@evaluate":"\"|\" + (\"a\":\"b\")"}],"id":2},
      {"method":"AppendText","params":[{"@evaluate":"\"|\" + Subject"}],"id":3},
      {"method":"AppendText","params":[{"@evaluate":"\"|\""}],"id":4},
      {"method":"AppendText","params":[{"@evaluate":"@Date(2024;5;17)"}],"id":5},
      {"method":"AppendTabs","params":[{"@evaluate":"1+1"}],"id":6},
      {"method":"GetCount","params":[{"@evaluate":"\"Para\" + \"graph\""}],"id":7}])J");
  EXPECT_EQ(answer.substr(answer.find("{\"id\":7")),
            "{\"id\":7,\"jsonrpc\":\"2.0\",\"result\":" +
                std::to_string(chunk->GetCount("Paragraph")) + "}]")
      << answer;
  const std::string text = AllText();
  ASSERT_EQ(text.rfind("Hello2|a;|b|Weekly|", 0), 0u) << text;
  EXPECT_TRUE(std::regex_search(text, std::regex("\\|2024-05-17")))
      << text;
  EXPECT_NE(text.find("2024"), std::string::npos) << text;
}

TEST_F(Adapters, RowsCopyOrTakeColumnTexts) {
  Body(engine_test::Records(engine_test::FixtureRecords()), "Table 1");
  const size_t cells = Count(tolva_test::sig::kTableCell);
  // With CopyContents no column text is read, so a value that does not read is never seen.
  EXPECT_EQ(Code(Run(R"({"method":"AppendRow","params":[true,0,[1]],"id":1})")), 0);
  EXPECT_EQ(Count(tolva_test::sig::kTableCell), cells + 2);
  EXPECT_EQ(Code(Run(R"({"method":"AppendRow","params":[false,2,[1]],"id":2})")), -32602);
  EXPECT_EQ(Code(Run(R"({"method":"AppendRow","params":[false,2,"CellColor=red","x"],"id":3})")), 0);
  EXPECT_EQ(Count(tolva_test::sig::kTableCell), cells + 4);
  ExpectSound(item);
}

TEST_F(Adapters, ReplacementScopeFromFilterWords) {
  // The filter's words count in any case: "url" reaches the links' targets, which the default
  // scope (text) leaves alone.
  Body(engine_test::Records(engine_test::FixtureRecords()));
  auto target = [&] {
    Run(R"({"method":"getLinkURL"})");
    char buffer[256] = "";
    chunk->GetPropertyText("LinkURL", buffer, sizeof buffer);
    return std::string(buffer);
  };
  ASSERT_EQ(target(), "http://x.example/");
  Run(R"({"method":"ReplaceText","params":["x.example","y.example"]})");
  EXPECT_EQ(target(), "http://x.example/");
  Run(R"({"method":"ReplaceText","params":["x.example","y.example","url"]})");
  EXPECT_EQ(target(), "http://y.example/");
  Run(R"({"method":"ReplaceText","params":["Intro","Outro","Text"]})");
  EXPECT_EQ(AllText().rfind("Outro text", 0), 0u) << AllText();
  ExpectSound(item);
}

TEST_F(Adapters, EncodedValuesByWords) {
  // The fixture's picture: an image header that counts its four bytes of data.
  std::vector<engine_test::Labelled> records = engine_test::FixtureRecords();
  for (engine_test::Labelled& l : records)
    if (l.label == "imagehead") l.record = tolva_test::CdRecord(125).SizeTo(28).SetDword(12, 4);
  Body(engine_test::Records(records));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"([0,"Graphic"])", R"("R0lGOA==")"},
      {R"([100000,"Graphic"])", R"("R0lGOA==")"},
      {R"([0,"Graphic","Binary"])", R"("GIF8")"},
      {R"([100,"Graphic"])", "null"},  // below the smallest maximum: no value
      {R"([0,"Attachment"])", "null"},
      {R"([-1])", ""},
  };
  std::vector<std::string> answers;
  for (const auto& c : cases)
    answers.push_back(Run(R"({"method":"GetEncodedValue","params":)" + c.first + R"(,"id":1})"));
  const auto parsed = PyJson(answers, folder_.root());
  for (size_t i = 0; i < cases.size(); ++i) {
    if (cases[i].second.empty())
      EXPECT_NE(parsed[i].find("-32602"), std::string::npos) << parsed[i];
    else
      EXPECT_EQ(parsed[i], "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":" + cases[i].second + "}")
          << cases[i].first;
  }
}

TEST_F(Adapters, FieldsFreeTheirWorkBlocks) {
  EXPECT_EQ(Code(Run(R"({"method":"AppendField","params":[],"id":1})")), 0);
  EXPECT_EQ(Code(Run(R"({"method":"InsertField","params":{"Fieldname":"Price","FieldType":"Number",)"
                     R"("DefaultFormula":"1+1","Properties":{"HelpDescription":"x"}},"id":2})")),
            0);
  // A formula that does not compile fails the call; the blocks go either way.
  EXPECT_NE(Code(Run(R"({"method":"AppendField","params":["Bad","Text","Computed","1 +"],"id":3})")),
            0);
  for (const ChunkFieldSlot& slot : chunk->fieldSlots) {
    EXPECT_EQ(slot.handle, 0u);
    EXPECT_EQ(slot.data, nullptr);
  }
  EXPECT_EQ(Count(0xFF8A), 2) << "two fields";
  ExpectSound(item);
}

TEST_F(Adapters, InlineHtmlInItsCharacterSet) {
  // What the import receives, seen through a stand-in of its text entry.
  static std::string received, options;
  struct Hook {
    decltype(gHtmlImportHooks.importText) saved = gHtmlImportHooks.importText;
    ~Hook() { gHtmlImportHooks.importText = saved; }
  } hook;
  gHtmlImportHooks.importText = [](const char* text, DWORD length, const char* opts,
                                   ProcessingContext*) -> STATUS {
    received.assign(text, length);
    options = opts ? opts : "";
    return 0;
  };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"(["Inline","<p>é</p>"])", "<p>\xC3\xA9</p>"},
      {R"(["INLINE","<p>é</p>","Charset='ISO-8859-1'"])", "<p>\xE9</p>"},
      {R"(["inline","<p>é</p>","CharEncoding=utf8"])", "<p>\xC3\xA9</p>"},
      {R"(["INPUT","<p>é</p>"])", "<p>\x82</p>"},  // no "line": the text goes as it is
  };
  for (const auto& c : cases) {
    received.clear();
    EXPECT_EQ(Code(Run(R"({"method":"AppendHTML","params":)" + c.first + R"(,"id":1})")), 0);
    EXPECT_EQ(received, c.second) << c.first;
  }
  // The import's own status is the answer's.
  gHtmlImportHooks.importText = [](const char*, DWORD, const char*, ProcessingContext*) -> STATUS {
    return 14409;
  };
  const std::string answer = Run(R"({"method":"InsertHTML","params":["IN","<p/>"],"id":2})");
  EXPECT_NE(answer.find("\"status\": 14409"), std::string::npos) << answer;
}

TEST_F(Adapters, AccentsRoundTrip) {
  // In once as LMBCS, out once as UTF-8.
  EXPECT_EQ(Canonical(R"([{"method":"Remove"},{"method":"AppendText","params":["é Ω 漢"]},
                         {"method":"GetTextValue","params":[""],"id":1}])"),
            "[{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":\"é Ω 漢\"}]");
  EXPECT_EQ(AllText(), Lmbcs("é Ω 漢"));
  // Through the HTML import once it is installed.
  if (gHtmlImportHooks.importText) {
    const std::string answer = Canonical(R"([{"method":"AppendHTML","params":["INLINE","<p>é</p>"]},
                           {"method":"getUnformattedText","id":2}])");
    EXPECT_NE(answer.find("漢"), std::string::npos) << answer;
    EXPECT_NE(answer.find("é", answer.find("漢")), std::string::npos) << answer;
  }
}

TEST_F(Adapters, ReadingMethodsAnswerTheirValues) {
  Body(engine_test::Records(engine_test::FixtureRecords()), "Text 2");
  const std::string answer = Canonical(R"([
      {"method":"FontInUse","params":["+Italic"],"id":1},
      {"method":"GetTextValue","params":[""],"id":2},
      {"method":"GetNextTarget","id":3},
      {"method":"getDefinition","id":4},
      {"method":"GetLastTarget","id":5},
      {"method":"getDefinition","id":6},
      {"method":"AppendText","params":[""],"id":7},
      {"method":"AppendTabs","params":[0],"id":8},
      {"method":"InsertText","params":["Start "],"id":9},
      {"method":"GetUnformattedText","id":10}])");
  EXPECT_EQ(answer,
            "[{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":false},"
            "{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":\"Second paragraph\"},"
            "{\"id\":3,\"jsonrpc\":\"2.0\",\"result\":true},"
            "{\"id\":4,\"jsonrpc\":\"2.0\",\"result\":\"Text 3\"},"
            "{\"id\":5,\"jsonrpc\":\"2.0\",\"result\":true},"
            "{\"id\":6,\"jsonrpc\":\"2.0\",\"result\":\"Text 22\"},"
            "{\"id\":7,\"jsonrpc\":\"2.0\",\"result\":null},"
            "{\"id\":8,\"jsonrpc\":\"2.0\",\"result\":null},"
            "{\"id\":9,\"jsonrpc\":\"2.0\",\"result\":null},"
            // The inserted run now stands first in the chunk.
            "{\"id\":10,\"jsonrpc\":\"2.0\",\"result\":\"Start \"}]");
  EXPECT_EQ(chunk->Status, 0);
  EXPECT_EQ(chunk->ExtendedCode, 0);
}

}  // namespace
}  // namespace json_test
