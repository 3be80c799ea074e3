// Real rich text written by Notes: every value of the shared corpus passes the stream
// checker (the value rules and the library's record-stream check, which every save runs: it
// must refuse nothing Notes wrote); every describer reads every record without reading past it, and what it describes
// rebuilds into records that describe the same; consolidation runs over every item.
#include "builders_fixture.h"

#include <algorithm>
#include <filesystem>
#include <map>

#include "records/build_image.h"
#include "records/build_imagemap.h"
#include "records/build_layer.h"
#include "records/build_table.h"
#include "records/builder_support.h"
#include "records/consolidate.h"
#include "records/describe.h"
#include "records/le.h"
#include "records/loader.h"
#include "records/records.h"
#include "support/cd_checker.h"

namespace records_test {
namespace {

namespace fs = std::filesystem;

// The corpus's items: id -> values in order (type word added).
std::map<std::string, std::vector<Bytes>> CorpusItems() {
  // Directory order is unspecified, and by name value 10 would sort before 2, so values are keyed
  // by their number before they are joined.
  std::map<std::string, std::map<int, Bytes>> byIndex;
  const std::string root = tolva_test::SharedCorpus("real-rich-text/values");
  // With no corpus there are no items: the floor of more than ten items and the table count in the
  // first two tests are what notice it.
  if (root.empty()) return {};
  for (const auto& entry : fs::directory_iterator(root)) {
    std::string file = entry.path().filename().string();
    if (entry.path().extension() != ".cd") continue;
    std::string stem = file.substr(0, file.size() - 3);
    // The last dot parts id from index, so an id may hold dots itself: a.b.12.cd gives id a.b and
    // index 12. What follows the dot must begin with a number, as std::stoi throws otherwise.
    size_t dot = stem.rfind('.');
    std::string bytes = tolva_test::ReadFile(entry.path().string());
    // The files hold a value without its type word; the bytes 1, 0 are the little-endian word 1,
    // the composite type.
    Bytes value = {1, 0};
    value.insert(value.end(), bytes.begin(), bytes.end());
    byIndex[stem.substr(0, dot)][std::stoi(stem.substr(dot + 1))] = value;
  }
  std::map<std::string, std::vector<Bytes>> items;
  for (auto& [id, values] : byIndex)
    for (auto& [k, v] : values) items[id].push_back(v);
  return items;
}

Rec AsRec(const RecordNode* n) { return {n->signature, Bytes(n->bytes, n->bytes + n->length)}; }

class RealRichText : public BuilderTest {
 protected:
  // The item's values stored as the Body of a new note, and the item connected to it.
  RecordList* Load(const std::vector<Bytes>& values) {
    tolva_test::Note note = tolva_test::NewNote(db);
    for (const Bytes& v : values) EXPECT_EQ(tolva_test::AppendRaw(note, "Body", 0, v), NOERROR);
    // The note gets its id only when it is saved, so the update must come before the id is read.
    // The item then connects by that id, after the note is closed.
    EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NOTEID id = 0;
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    note.Close();
    EXPECT_EQ(item->Connect("", kDbName, id, "Body", 0, nullptr), 0);
    return LoadRichTextRecords(item, nullptr, 0, nullptr, 0);
  }
  std::string DescribeTableOf(const std::vector<Rec>& records) {
    std::string text;
    // One set of flags serves all five signatures, so a property an earlier record has told is not
    // told again by a later one.
    DWORD done[kTablePropertiesAll + 1] = {};
    // The order of signatures is fixed here and not taken from the records, so an original and its
    // rebuild give text in the same order and can be compared as strings.
    for (WORD s : {0xFFFB, 0xFF5C, 163, 207, 225})
      for (const Rec& r : records) {
        if (r.signature != s) continue;
        const BYTE* b = r.bytes.data();
        DWORD n = r.Length();
        if (s == 0xFFFB) DescribeTableDisplay(b, n, &text, kTablePropertiesAll, done, 0);
        if (s == 0xFF5C) DescribeTableTabs(b, n, &text, kTablePropertiesAll, done, 0, nullptr);
        if (s == 163 || s == 207) DescribeTableStyle(b, n, &text, kTablePropertiesAll, done, 0);
        if (s == 225) DescribeRowCycle(b, n, &text, kTablePropertiesAll, done, 0);
        break;
      }
    return text;
  }
};

TEST_F(RealRichText, EveryValuePassesTheStreamChecker) {
  auto items = CorpusItems();
  // Keeps a missing or thin corpus from passing as a loop with nothing in it.
  ASSERT_GT(items.size(), 10u);
  for (const auto& [id, values] : items) {
    // Notes leaves the pad byte after an odd record as it finds it; the library writes 0 there.
    std::vector<std::string> problems;
    for (const std::string& p : tolva_test::CheckRecordStream(values))
      if (p.find("pad byte after odd length") == std::string::npos) problems.push_back(p);
    EXPECT_EQ(tolva_test::JoinProblems(problems), "") << id;
  }
}

TEST_F(RealRichText, DescribersReadEveryRecordAndWhatTheyTellRebuilds) {
  // BuildTable below makes one column, so the session is given one, 1440 twips or an inch wide; it
  // is put back to none after the loop.
  SetTableColumns(session.get(), 1, 1440);
  size_t tables = 0, layers = 0, graphics = 0;
  for (const auto& [id, values] : CorpusItems()) {
    SCOPED_TRACE(id);
    RecordList* list = Load(values);
    ASSERT_NE(list, nullptr);
    ASSERT_FALSE(RecordListIncomplete(list));
    std::vector<Rec> table;
    for (const RecordNode* n = list->first; n; n = n->next) {
      const BYTE* b = n->bytes;
      // Every index, and every length from nothing to the whole record: no read past it.
      for (DWORD cut : {DWORD(0), DWORD(n->length / 2), DWORD(n->length)})
        for (WORD index = 0; index <= kTablePropertiesAll; ++index) {
          std::string text;
          DescribeLayerPosition(b, cut, &text, index, nullptr);
          // The last argument asks for the bare value without its name. Taking it from the lowest
          // bit of the index runs both forms: even indexes with the name, odd ones without.
          DescribeTableDisplay(b, cut, &text, index, nullptr, index & 1);
          DescribeTableTabs(b, cut, &text, index, nullptr, index & 1);
          DescribeTableStyle(b, cut, &text, index, nullptr, index & 1);
          DescribeRowCycle(b, cut, &text, index, nullptr, 0);
          DescribeAltText(b, cut, &text, index, nullptr);
          DescribeCaption(b, cut, &text, index, nullptr);
        }
      for (WORD index = 0; index <= kRulePropertiesAll; ++index) {
        std::string text;
        DescribeHRProperties(n, &text, index, nullptr);
        DescribeImageMap(n, &text, index, nullptr);
        DescribeMapArea(n, &text, index, nullptr);
      }
      // What is described rebuilds into records that describe the same.
      if (n->signature == 0xFFFB || n->signature == 0xFF5C || n->signature == 163 ||
          n->signature == 207 || n->signature == 225)
        table.push_back(AsRec(n));
      // A record of 163 or 207 closes a group: whatever was collected since the last one is
      // described with it, and clearing the list keeps one table's properties out of the next.
      if ((n->signature == 163 || n->signature == 207) && !table.empty()) {
        std::string text = DescribeTableOf(table);
        ASSERT_EQ(Capture([](ProcessingContext* c) { return BuildTable(1, 1, c); }, text.c_str()), NOERROR);
        // Descriptions are compared and not bytes, as the rebuilt table is one by one whatever the
        // size of the first.
        EXPECT_EQ(DescribeTableOf(captured), text);
        table.clear();
        ++tables;
      }
      if (n->signature == 107 && n->length >= 72) {
        std::string text;
        DescribeLayerPosition(b, n->length, &text, kLayerPropertiesAll, nullptr);
        ASSERT_EQ(Capture([&](ProcessingContext* c) { return BuildLayer(0, c, text.c_str(), nullptr); }), NOERROR);
        std::string again;
        DescribeLayerPosition(captured[2].bytes.data(), 72, &again, kLayerPropertiesAll, nullptr);
        // The z index comes from BuildLayer's first argument, 0 here, and not from the text, so
        // the leading ZIndex token is cut off both sides: "ZIndex=4 Scheme=fixed" becomes
        // "Scheme=fixed".
        auto noZ = [](std::string s) { return s.substr(s.find(' ') + 1); };
        EXPECT_EQ(noZ(again), noZ(text));
        ++layers;
      }
      if (n->signature == 0xFFCA || n->signature == 0xFF76) {
        std::string text;
        DescribeAltText(b, n->length, &text, kGraphicPropertiesAll, nullptr);
        DescribeCaption(b, n->length, &text, kGraphicPropertiesAll, nullptr);
        ASSERT_EQ(Capture([&](ProcessingContext* c) {
                    return BuildImage(3, 19, "x", text.c_str(), 0, c, 0, 0, nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
                  }),
                  NOERROR);
        std::string again;
        // Every captured record goes to both describers; the texts match only if records of other
        // kinds add nothing.
        for (const Rec& r : captured) {
          DescribeAltText(r.bytes.data(), r.Length(), &again, kGraphicPropertiesAll, nullptr);
          DescribeCaption(r.bytes.data(), r.Length(), &again, kGraphicPropertiesAll, nullptr);
        }
        EXPECT_EQ(again, text);
        ++graphics;
      }
      if (n->signature == 0xFFC9 && n->length >= 16) {
        std::string text;
        DescribeHRProperties(n, &text, kRulePropertiesAll, nullptr);
        Bytes rule(16, 0);
        ParseHRProperties(nullptr, 0xFFC9, rule.data(), text.c_str(), 1);
        // The words at 8 and 10 are copied from the source record, so the comparison tests the
        // properties that go through the parser, not these.
        WriteWordLE(rule.data(), 8, ReadWordLE(b, 8));
        WriteWordLE(rule.data(), 10, ReadWordLE(b, 10));
        RecordNode rebuilt;
        rebuilt.signature = 0xFFC9;
        rebuilt.length = 16;
        rebuilt.bytes = rule.data();
        // The describer gets the same following record as it did for the original, so text that
        // depends on the neighbour cannot differ.
        rebuilt.next = n->next;
        std::string again;
        DescribeHRProperties(&rebuilt, &again, kRulePropertiesAll, nullptr);
        EXPECT_EQ(again, text);
      }
    }
    FreeRecordList(session.get(), list);
  }
  SetTableColumns(session.get(), 0, 0);
  // Tables must turn up; layers and graphics are only counted into the test report.
  EXPECT_GT(tables, 0u);
  RecordProperty("tables", std::to_string(tables));
  RecordProperty("layers", std::to_string(layers));
  RecordProperty("graphics", std::to_string(graphics));
}

TEST_F(RealRichText, ConsolidationKeepsEveryReferenceOnACollectedDefinition) {
  for (const auto& [id, values] : CorpusItems()) {
    SCOPED_TRACE(id);
    RecordList* list = Load(values);
    ASSERT_NE(list, nullptr);
    // Ids are read before consolidation, since that pass may change the list.
    std::vector<WORD> defined;
    for (const RecordNode* n = list->first; n; n = n->next)
      if (n->signature == 0xFF82 && n->length >= 6) defined.push_back(ReadWordLE(n->bytes, 4));
    ParagraphTables tables;
    ASSERT_EQ(ConsolidateParagraphList(session.get(), list, &tables), NOERROR);
    for (const RecordNode* n = list->first; n; n = n->next)
      if (n->signature == 131 && n->length >= 4 && tables.paragraphs) {
        // A reference holds its paragraph id at offset 2, a definition at offset 4.
        WORD ref = ReadWordLE(n->bytes, 2);
        bool known = std::find(defined.begin(), defined.end(), ref) != defined.end();
        // A reference either kept an id the item never defined or points at a definition.
        if (known) {
          bool collected = false;
          for (WORD i = 0; i < tables.paragraphCount; ++i)
            if (ReadWordLE(tables.paragraphs[i]->bytes, 4) == ref) collected = true;
          EXPECT_TRUE(collected) << ref;
        }
      }
    ReleaseParagraphTables(session.get(), &tables);
    FreeRecordList(session.get(), list);
  }
}

}  // namespace
}  // namespace records_test
