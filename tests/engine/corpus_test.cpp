// Every item of real rich text written by Notes goes through the engine: each target kind is
// counted and probed, read-only passes leave the item byte for byte as it was, and text
// appended at the end leaves it structurally sound.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "engine/kinds.h"
#include "records/le.h"
#include "records/records.h"
#include "corpus_items.h"
#include "engine_fixture.h"

namespace engine_test {
namespace {

class Corpus : public EngineTest {};

TEST_F(Corpus, EveryKindCountedAndProbedWithoutChangingTheItem) {
  auto items = CorpusItems();
  if (items.empty()) GTEST_SKIP() << "no corpus of real rich text";
  ASSERT_GT(items.size(), 50u);
  for (const auto& [id, values] : items) {
    NOTEID note = AddBodyValues(values);
    TolvaRTItem* item = Connect(note);
    const auto before = NoteValues(item);
    std::unique_ptr<TolvaRTChunk> whole(item->DefineChunk("Everything"));
    ASSERT_NE(whole, nullptr) << id;
    for (WORD k = 1; k < kTargetKindCount; ++k) {
      const char* name = GetTargetKindName(k, "");
      std::string definition = std::string(name) + " 1";
      if (k == kKindRow || k == kKindColumn) definition = "Table 1; " + definition;
      std::unique_ptr<TolvaRTChunk> chunk(item->DefineChunk(definition.c_str()));
      ASSERT_NE(chunk, nullptr) << definition;
      int exists = chunk->Exists();
      EXPECT_EQ(chunk->Status, 0) << id << " " << definition;
      if (k != kKindRow && k != kKindColumn) {
        long count = whole->GetCount(name);
        EXPECT_EQ(whole->Status, 0) << id << " " << name;
        EXPECT_EQ(count > 0, exists != 0) << id << " " << name;
      }
      chunk->GetPropertyNumber("LastRecord");
      chunk->GetPropertyNumber("ContainsSomething");
      chunk->GetPropertyNumber("ComplexText");
      EXPECT_EQ(chunk->Status, 0) << id << " " << definition;
    }
    EXPECT_EQ(NoteValues(item), before) << id;
    EXPECT_EQ(item->Modified, 0) << id;
  }
}

// Paragraphs counted by the engine equal a walk of the records: the item's first record starts
// one (unless it defines a named style or opens a section), then every paragraph record (129) and every paragraph reference (131) that no paragraph
// record, definition or hide formula just opened, except inside a large paragraph's bracket
// (0xFF68: flags at 6, bit 0 begins, bit 1 ends), whose records continue one paragraph.
long WalkParagraphStarts(const std::vector<Rec>& records) {
  long starts = 0;
  bool large = false;
  WORD previous = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    const Rec& r = records[i];
    if (r.signature == 0xFF68 && r.bytes.size() >= 8) {
      const WORD flags = ReadWordLE(r.bytes.data(), 6);
      if (flags & 1) large = true;
      if (flags & 2) large = false;
    }
    const bool opens = r.signature == 129 ||
                       (r.signature == 131 && previous != 129 && previous != 0xFF82 && previous != 0xFFBB);
    // A named style's definition (0xFF82 followed by its style name, 166) opens no paragraph.
    const bool style = r.signature == 0xFF82 && (i + 1 == records.size() || records[i + 1].signature == 166);
    // A section's hotspot begin (0xFFAD of type 12 or 13), or the BEGIN bracketing it.
    auto section = [&](size_t k) {
      return k < records.size() && records[k].signature == 0xFFAD && records[k].bytes.size() >= 6 &&
             (ReadWordLE(records[k].bytes.data(), 4) == 12 || ReadWordLE(records[k].bytes.data(), 4) == 13);
    };
    const bool opensSection = section(i) || (r.signature == 221 && r.bytes.size() >= 6 &&
                                             ReadWordLE(r.bytes.data(), 4) == 0xFFAD && section(i + 1));
    if ((i == 0 && !style && !opensSection) || (opens && !large)) ++starts;
    previous = r.signature;
  }
  return starts;
}

TEST_F(Corpus, ParagraphCountEqualsAWalkOfParagraphStarts) {
  auto items = CorpusItems();
  if (items.empty()) GTEST_SKIP() << "no corpus of real rich text";
  int large = 0;
  for (const auto& [id, values] : items) {
    TolvaRTItem* item = Connect(AddBodyValues(values));
    const std::vector<Rec> records = SplitRecords(NoteValues(item));
    for (const Rec& r : records) large += r.signature == 0xFF68;
    std::unique_ptr<TolvaRTChunk> whole(item->DefineChunk("Everything"));
    EXPECT_EQ(whole->GetCount("Paragraph"), WalkParagraphStarts(records)) << id;
  }
  EXPECT_GT(large, 0);  // the corpus holds large paragraphs
}

// In the items that hold sections, each paragraph lies on one side of every section's edge: no
// paragraph takes in a section's first record (its hotspot begin, 0xFFAD of type 12 or 13, or
// the BEGIN bracketing it) or the 174 end that closes it (each 0xFFAD begin pairs with the next
// 174 end at its level).
TEST_F(Corpus, ParagraphsKeepToOneSideOfEachSectionEdge) {
  auto items = CorpusItems();
  if (items.empty()) GTEST_SKIP() << "no corpus of real rich text";
  int withSections = 0;
  for (const auto& [id, values] : items) {
    TolvaRTItem* item = Connect(AddBodyValues(values));
    const std::vector<Rec> records = SplitRecords(NoteValues(item));
    std::vector<long> edges;  // record numbers, from 1
    std::vector<bool> open;   // the 0xFFAD begins open: sections or not
    for (size_t i = 0; i < records.size(); ++i) {
      const Rec& r = records[i];
      if (r.signature == 0xFFAD) {
        const WORD type = r.bytes.size() >= 6 ? ReadWordLE(r.bytes.data(), 4) : 0;
        open.push_back(type == 12 || type == 13);
        const bool bracketed = i > 0 && records[i - 1].signature == 221 && records[i - 1].bytes.size() >= 6 &&
                               ReadWordLE(records[i - 1].bytes.data(), 4) == 0xFFAD;
        if (open.back()) edges.push_back(static_cast<long>(bracketed ? i : i + 1));
      } else if (r.signature == 174 && !open.empty()) {
        if (open.back()) edges.push_back(static_cast<long>(i + 1));
        open.pop_back();
      }
    }
    if (edges.empty()) continue;
    ++withSections;
    std::unique_ptr<TolvaRTChunk> whole(item->DefineChunk("Everything"));
    const long count = whole->GetCount("Paragraph");
    for (long n = 1; n <= count; ++n) {
      const std::string definition = "Paragraph " + std::to_string(n);
      std::unique_ptr<TolvaRTChunk> paragraph(item->DefineChunk(definition.c_str()));
      const long first = paragraph->GetPropertyNumber("FirstRecord");
      const long last = paragraph->GetPropertyNumber("LastRecord");
      for (long edge : edges)
        EXPECT_FALSE(first <= edge && edge <= last) << id << " " << definition << " (" << first << "-" << last
                                                    << ") takes in record " << edge;
    }
  }
  EXPECT_GT(withSections, 0);  // the corpus holds a section
}

TEST_F(Corpus, AppendTextAtTheEndIsSound) {
  auto items = CorpusItems();
  if (items.empty()) GTEST_SKIP() << "no corpus of real rich text";
  for (const auto& [id, values] : items) {
    TolvaRTItem* item = Connect(AddBodyValues(values));
    std::unique_ptr<TolvaRTChunk> whole(item->DefineChunk("Everything"));
    // Every record but those the rewrite may normalise stays, in order: the emitter drops
    // large-paragraph records (the item's loader option) and keeps one of two paragraph
    // references in a row, and the tidy pass after appending text drops empty runs beside
    // text runs.
    auto kept = [](WORD signature, size_t length) {
      return signature != 0xFF68 && signature != 131 && !(signature == 0xFF85 && length == 8);
    };
    RecordList* loaded = LoadRichTextRecords(item, nullptr, 0, nullptr, 0);
    ASSERT_NE(loaded, nullptr);
    std::vector<std::pair<WORD, size_t>> expected;
    for (RecordNode* n = loaded->first; n; n = n->next)
      if (kept(n->signature, n->length)) expected.push_back({n->signature, n->length});
    FreeRecordList(session.get(), loaded);
    expected.push_back({0xFF85, 16});
    EXPECT_EQ(whole->AppendText("appended", 8, "Bold"), 0) << id;
    auto records = NoteRecords(item);
    ExpectSound(item);
    std::vector<std::pair<WORD, size_t>> now;
    for (const Rec& r : records)
      if (kept(r.signature, r.bytes.size())) now.push_back({r.signature, r.bytes.size()});
    EXPECT_EQ(now, expected) << id;
    bool found = false;
    for (const Rec& r : records)
      found = found || (r.signature == 0xFF85 && r.bytes.size() == 16 &&
                        std::string(r.bytes.begin() + 8, r.bytes.end()) == "appended");
    EXPECT_TRUE(found) << id;
  }
}

// The text-run family over real items: the joined text is every text record's, and
// rewriting runs (a same-length replacement, a font change, highlighting) keeps the items
// sound and their text as it should be.
TEST_F(Corpus, TextRunsRewrittenSoundly) {
  auto items = CorpusItems();
  if (items.empty()) GTEST_SKIP() << "no corpus of real rich text";
  auto textOf = [](const std::vector<Rec>& records) {
    std::string text;
    for (const Rec& r : records)
      if (r.signature == 0xFF85 && r.bytes.size() > 8) text.append(r.bytes.begin() + 8, r.bytes.end());
    return text;
  };
  for (const auto& [id, values] : items) {
    TolvaRTItem* item = Connect(AddBodyValues(values));
    std::unique_ptr<TolvaRTChunk> whole(item->DefineChunk("Everything"));
    const std::string before = textOf(NoteRecords(item));
    std::string joined(70000, 0);
    whole->CaseSensitive = 1;
    joined.resize(whole->GetTextValue(nullptr, joined.data(), static_cast<DWORD>(joined.size()),
                                      1, nullptr));
    if (before.size() <= 65340) {
      // Every run whole, each line break (a stored zero byte) a line feed.
      std::string lines = before;
      std::replace(lines.begin(), lines.end(), '\0', '\n');
      EXPECT_EQ(joined, lines) << id;
    }
    EXPECT_EQ(whole->ReplaceTextW("e", 1, "E", 1, nullptr), 0) << id;
    ExpectSound(item);
    std::string expected = before;
    std::replace(expected.begin(), expected.end(), 'e', 'E');
    EXPECT_EQ(textOf(NoteRecords(item)), expected) << id;
    EXPECT_EQ(whole->ChangeFont("+Italic", nullptr, 1), 0) << id;
    ExpectSound(item);
    EXPECT_EQ(whole->HighlightText("a", 1), 0) << id;
    ExpectSound(item);
    EXPECT_EQ(textOf(NoteRecords(item)), expected) << id;
    // Sections dissolved and the first paragraph removed: still sound.
    EXPECT_EQ(whole->RemoveSections(), 0) << id;
    ExpectSound(item);
    std::unique_ptr<TolvaRTChunk> first(item->DefineChunk("Paragraph 1"));
    EXPECT_EQ(first->Remove(), 0) << id;
    ExpectSound(item);
  }
}

// Paragraphs restyled over the whole item and over one paragraph, hide-when formulas set: the
// text stays and every result is sound; the style read back is the style set.
TEST_F(Corpus, ParagraphsRestyledSoundly) {
  auto items = CorpusItems();
  if (items.empty()) GTEST_SKIP() << "no corpus of real rich text";
  auto textOf = [](const std::vector<Rec>& records) {
    std::string text;
    for (const Rec& r : records)
      if (r.signature == 0xFF85 && r.bytes.size() > 8) text.append(r.bytes.begin() + 8, r.bytes.end());
    return text;
  };
  for (const auto& [id, values] : items) {
    TolvaRTItem* item = Connect(AddBodyValues(values));
    const std::string before = textOf(NoteRecords(item));
    std::unique_ptr<TolvaRTChunk> second(item->DefineChunk("Paragraph 2"));
    EXPECT_EQ(second->ChangeParagraph("LeftMargin=1.5 Justify=Center", nullptr, 0), 0) << id;
    ExpectSound(item);
    std::unique_ptr<TolvaRTChunk> whole(item->DefineChunk("Everything"));
    EXPECT_EQ(whole->ChangeParagraph("+KEEP_TOGETHER", nullptr, 0), 0) << id;
    ExpectSound(item);
    EXPECT_TRUE(second->SetPropertyText("HideFormula", "@True", 0)) << id;
    ExpectSound(item);
    EXPECT_EQ(textOf(NoteRecords(item)), before) << id;
  }
}

// A table appended to every real item, and a row copied into its first table: sound each time
// (a template row with merged cells is refused and leaves the item as it was).
TEST_F(Corpus, TablesAppendedSoundly) {
  auto items = CorpusItems();
  if (items.empty()) GTEST_SKIP() << "no corpus of real rich text";
  for (const auto& [id, values] : items) {
    TolvaRTItem* item = Connect(AddBodyValues(values));
    std::unique_ptr<TolvaRTChunk> whole(item->DefineChunk("Everything"));
    const bool hadTable = whole->GetCount("Table") > 0;
    const char* columns[] = {"Text='one'", "Text='two'"};
    EXPECT_EQ(whole->AppendTable(2, 2, 0, "BorderStyle=SOLID", columns, 2), 0) << id;
    ExpectSound(item);
    std::unique_ptr<TolvaRTChunk> table(item->DefineChunk("Table 1"));
    auto before = NoteValues(item);
    const WORD status = table->AppendRow(0, 1, columns, 2);
    EXPECT_TRUE(status == 0 || (hadTable && status == 257)) << id << " " << status;
    if (status) {
      EXPECT_EQ(NoteValues(item), before) << id;
    }
    ExpectSound(item);
  }
}

TEST_F(Corpus, ElementsSectionsAndInsertedTextSoundly) {
  auto items = CorpusItems();
  if (items.empty()) GTEST_SKIP() << "no corpus of real rich text";
  for (const auto& [id, values] : items) {
    TolvaRTItem* item = Connect(AddBodyValues(values));
    std::unique_ptr<TolvaRTChunk> whole(item->DefineChunk("Everything"));
    // The label and link queries leave the item as it was.
    const auto before = NoteValues(item);
    char text[4096];
    for (const char* p : {"SectionTitle", "AnchorText", "ButtonText", "FileName",
                          "OriginalFileName", "LinkURL", "LinkReplicaID", "LinkNoteUniversalID",
                          "LinkPopupText", "HotspotBorder", "ActionFormula", "TargetFrame"})
      whole->GetPropertyText(p, text, sizeof text);
    EXPECT_EQ(NoteValues(item), before) << id;
    std::unique_ptr<TolvaRTChunk> second(item->DefineChunk("Paragraph 2"));
    std::unique_ptr<TolvaRTChunk> first(item->DefineChunk("Paragraph 1"));
    const bool twoParagraphs = second->Exists();
    if (twoParagraphs) {
      EXPECT_EQ(second->MakeSection("Corpus", "Bold", "BorderStyle=PostReply"), 0) << id;
      ExpectSound(item);
      EXPECT_EQ(whole->AppendRTChunk(first.get(), 0), 0) << id;
      ExpectSound(item);
    }
    EXPECT_EQ(whole->AppendHotspot("Button Formula", "@Command([FileSave])", 0, "", "Save", 0), 0) << id;
    EXPECT_EQ(whole->InsertLink("link", 0, "https://example.org/", nullptr, nullptr, nullptr, 0,
                                nullptr, 0, nullptr, 0),
              0)
        << id;
    ExpectSound(item);
    EXPECT_TRUE(whole->SetPropertyText("SectionTitle", "Renamed", 0)) << id;
    EXPECT_TRUE(whole->SetPropertyText("ButtonText", "Go", 0)) << id;
    EXPECT_TRUE(whole->SetPropertyNumber("HotspotBorder", 0)) << id;
    ExpectSound(item);
  }
}

}  // namespace
}  // namespace engine_test
