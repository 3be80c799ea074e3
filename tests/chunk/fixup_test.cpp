// Fixup: tables repaired, hotspot brackets repaired, forms written as text; the choice list of
// a keyword field as text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chunk/whole_chunk.h"
#include "engine/corpus_items.h"
#include "engine/fixture_item.h"

namespace engine_test {
namespace {

using namespace tolva_test;

// A keyword field: font, choices, flags, selection ("1" selected).
CdRecord Keyword(const std::vector<std::string>& choices, const std::string& selected,
                 WORD flags = 0, DWORD font = FontId(4, 0, 0, 9)) {
  const size_t n = choices.size();
  CdRecord r(0xFF8F);
  r.SetDword(4, font).SetWord(8, static_cast<WORD>(n)).SetWord(10, flags);
  r.SetText(12, selected);
  for (size_t i = 0; i < n; ++i) r.SetWord(14 + n + 2 * i, static_cast<WORD>(choices[i].size()));
  r.SizeTo(14 + 3 * n);
  for (const auto& c : choices) r.AddText(c);
  return r;
}

// A paragraph definition of a check-mark list, ticked or not.
CdRecord CheckmarkDefinition(WORD id, bool ticked) {
  CdRecord d = CdPabDefinition(id, 82);
  d.SetWord(62, 0x0400).SetWord(68, ticked ? 0x0002 : 0x2000);
  return d;
}

class Fixup : public WholeChunkTest {};

TEST_F(Fixup, TablesWithoutCellsAndStrayCellsGo) {
  Body({CdPabDefinition(1, 82), CdPabReference(1), CdParagraph(), CdText("before"),
        Bracket(sig::kBegin, 0xFFFB), CdFixedRecord(0xFFFB), Bracket(sig::kEnd, 0xFFFB),
        CdTableBegin(), CdTableEnd(), CdParagraph(), CdText("after")});
  EXPECT_EQ(chunk->Fixup(0, nullptr), 1);
  EXPECT_EQ(chunk->Status, 0);
  for (const Rec& r : NoteRecords(item)) {
    EXPECT_NE(r.signature, sig::kTableBegin);
    EXPECT_NE(r.signature, sig::kTableEnd);
    EXPECT_NE(r.signature, 0xFFFB);
  }
  EXPECT_EQ(AllText(), "beforeafter");
  ExpectSound(item);

  Body({CdPabDefinition(1, 82), CdPabReference(1), CdParagraph(), CdText("a"), CdTableCell(0, 0),
        CdText("b")});
  EXPECT_EQ(chunk->Fixup(0, nullptr), 1);
  EXPECT_EQ(Count(sig::kTableCell), 0);
  ExpectSound(item);
  // Nothing to repair: nothing counted.
  Text("sound");
  EXPECT_EQ(chunk->Fixup(0, nullptr), 0);
}

TEST_F(Fixup, FormsAsText) {
  // Check-mark lists: the box before the paragraph's text.
  Body({CheckmarkDefinition(1, true), CheckmarkDefinition(2, false), CdPabReference(1),
        CdParagraph(), CdText("done"), CdPabReference(2), CdParagraph(), CdText("open")});
  chunk->Fixup(11, nullptr);
  EXPECT_EQ(chunk->Status, 0);
  EXPECT_EQ(Runs(), (std::vector<std::string>{"[x] ", "done", "[ ] ", "open"}));
  ExpectSound(item);

  // A keyword field: every choice with its box, one a line, in the keyword's font.
  Body({CdPabDefinition(1, 82), CdPabReference(1), CdParagraph(), CdText("Where: "),
        Keyword({"North", "South", "East"}, "010")});
  chunk->Fixup(11, nullptr);
  auto runs = Runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[1], std::string("[ ] North  \0[x] South  \0[ ] East  ", 34));
  for (const Rec& r : NoteRecords(item)) EXPECT_NE(r.signature, 0xFF8F);
  for (const Rec& r : NoteRecords(item)) {
    if (r.signature == sig::kText && r.bytes.size() > 8 && r.bytes[8] == '[') {
      EXPECT_EQ(DwordAt(r.bytes.data(), 4), FontId(4, 0, 0, 9));
    }
  }
  ExpectSound(item);

  // Circles, synonyms, two columns (two choices a line).
  Body({CdPabDefinition(1, 82), CdPabReference(1), CdParagraph(),
        Keyword({"Red   | R", "Green|2", "Blue"}, "100", 0x0001 | (1 << 1))});
  chunk->Fixup(11, nullptr);
  runs = Runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0], std::string("(x) Red  ( ) Green  \0( ) Blue  ", 31));

  // A check-box control: its selected choices only, one a line; the control's records go.
  CdRecord control(0xFFF7);
  control.SetDword(4, 1).SetWord(16, 2).SizeTo(36);
  Body({CdPabDefinition(1, 82), CdPabReference(1), CdParagraph(), CdText("Colours: "),
        CdHotspotBegin(28, 0, "", sig::kV4HotspotBegin),
        Keyword({"Red|1", "Green|2", "Blue"}, "101"), control,
        CdHotspotEnd(sig::kV4HotspotEnd), CdText(".")});
  chunk->Fixup(11, nullptr);
  EXPECT_EQ(chunk->Status, 0);
  EXPECT_EQ(Runs(), (std::vector<std::string>{"Colours: ", std::string("Red \0Blue ", 10), "."}));
  EXPECT_EQ(Count(sig::kV4HotspotBegin) + Count(sig::kV4HotspotEnd) + Count(0xFFF7), 0);
  ExpectSound(item);

  // EliminateCheckmarkList=Yes: the list's definition loses its check marks afterwards.
  Body({CheckmarkDefinition(1, true), CdPabReference(1), CdParagraph(), CdText("done")});
  chunk->Fixup(11, "EliminateCheckmarkList=Yes");
  EXPECT_EQ(Runs(), (std::vector<std::string>{"[x] ", "done"}));
  for (const Rec& r : NoteRecords(item))
    if (r.signature == sig::kPabDefinition) {
      EXPECT_EQ(WordAt(r.bytes.data(), 62) & 0x0400, 0);
      EXPECT_EQ(WordAt(r.bytes.data(), 68) & 0x2002, 0);
    }
  ExpectSound(item);
}

TEST_F(Fixup, HotspotEndsWithoutBegin) {
  auto stray = [&] {
    Body({CdPabDefinition(1, 82), CdPabReference(1), CdParagraph(), CdText("x"),
          CdHotspotEnd(sig::kV4HotspotEnd), CdText("y")});
  };
  // Mode 13 runs after mode 11 (the method alone does nothing with it): through its action.
  auto mode13 = [&] {
    chunk->AlterRichText(2828, 13, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  };
  stray();
  EXPECT_EQ(chunk->Fixup(13, nullptr), 0);
  EXPECT_EQ(Count(sig::kV4HotspotEnd), 1);
  mode13();
  EXPECT_EQ(chunk->Status, 0);
  EXPECT_EQ(Count(sig::kV4HotspotEnd), 0);
  EXPECT_EQ(AllText(), "xy");
  ExpectSound(item);
  // Mode 12 drops an end only after another end that no section bar explains.
  stray();
  chunk->Fixup(12, nullptr);
  EXPECT_EQ(Count(sig::kV4HotspotEnd), 1);
  // A balanced hotspot stays.
  Body({CdPabDefinition(1, 82), CdPabReference(1), CdParagraph(),
        CdHotspotBegin(11, 0x1000, "http://x.example/", sig::kV4HotspotBegin), CdText("link"),
        CdHotspotEnd(sig::kV4HotspotEnd), CdText("y")});
  mode13();
  EXPECT_EQ(Count(sig::kV4HotspotEnd), 1);
  EXPECT_EQ(Count(sig::kV4HotspotBegin), 1);
  ExpectSound(item);
}

TEST_F(Fixup, RealRichTextStaysSound) {
  auto items = CorpusItems();
  if (items.empty()) GTEST_SKIP() << "no corpus of real rich text";
  for (const auto& [id, values] : items) {
    SCOPED_TRACE(id);
    item = Connect(AddBodyValues(values));
    chunk.reset(item->DefineChunk("Everything"));
    for (WORD mode : {0, 11, 12}) {
      chunk->Fixup(mode, "EliminateCheckmarkList=Yes");
      EXPECT_EQ(chunk->Status, 0) << mode;
      ExpectSound(item);
    }
  }
}

}  // namespace
}  // namespace engine_test
