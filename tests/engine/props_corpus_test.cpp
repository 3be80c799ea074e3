// Every item of real rich text written by Notes goes through the table and target property
// families and the sort: queries leave the item byte for byte as it was, changes leave it
// structurally sound.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "corpus_items.h"
#include "engine_fixture.h"

namespace engine_test {
namespace {

// Loads corpus items one at a time into a body of their own and drives the chunk calls over them.
// Both tests take a snapshot of the item's values, run the queries, compare, and only then write.
// The writes pile up on the same item, so a later setter or sort works on what the earlier ones
// left. Return values go unchecked, so an item without a table or section can still pass.
class PropsCorpus : public EngineTest {
 protected:
  // The caller owns the chunk; one used as a temporary is deleted at the end of its statement.
  std::unique_ptr<TolvaRTChunk> Chunk(TolvaRTItem* item, const char* definition) {
    return std::unique_ptr<TolvaRTChunk>(item->DefineChunk(definition));
  }
};

TEST_F(PropsCorpus, TablePropertiesReadAndSetSoundly) {
  auto items = CorpusItems();
  if (items.empty()) GTEST_SKIP() << "no corpus of real rich text";
  for (const auto& [id, values] : items) {
    TolvaRTItem* item = Connect(AddBodyValues(values));
    // Must be taken before the first chunk call, or a change made by a query would go unnoticed.
    const auto before = NoteValues(item);
    char buffer[kSessionTextSlotSize];
    for (const char* definition : {"Everything", "Table 1", "Table 1; Row 1; Column 1"}) {
      auto chunk = Chunk(item, definition);
      chunk->GetTableProperties(29, 0, nullptr);
      for (const char* property : {"CellColor", "RowLabel", "TableFitToWindow", "TableType"})
        chunk->GetPropertyText(property, buffer, sizeof buffer);
    }
    EXPECT_EQ(NoteValues(item), before) << id;
    auto table = Chunk(item, "Table 1");
    table->SetPropertyText("RowLabel", "Label", 0);
    ExpectSound(item);
    table->SetCellColor("#102030");
    ExpectSound(item);
    // Edits through a second chunk while table is still held, so the later TableFitToWindow call
    // uses a chunk defined before this change.
    Chunk(item, "Table 1; Row 1; Column 1")->SetCellColor("Blue");
    ExpectSound(item);
    // Nothing here sets this back, so it also holds during ChangeTable below.
    item->state->ForceToWindow = 1;
    table->SetPropertyNumber("TableFitToWindow", 1);
    ExpectSound(item);
    Chunk(item, "Everything")->ChangeTable("RowDisplay=Animated RowCycleMilliseconds=900 TableColorStyle=Solid", 200);
    ExpectSound(item);
  }
}

TEST_F(PropsCorpus, TargetPropertiesAndSortsSoundly) {
  auto items = CorpusItems();
  if (items.empty()) GTEST_SKIP() << "no corpus of real rich text";
  for (const auto& [id, values] : items) {
    TolvaRTItem* item = Connect(AddBodyValues(values));
    const auto before = NoteValues(item);
    for (const char* kind : {"Table", "Section", "Graphic", "Field", "HR", "Layer", "URLLink",
                             "ImageMap", "GraphicHotspot"})
      Chunk(item, (std::string(kind) + " 1").c_str())->GetTargetProperties(kind, "");
    EXPECT_EQ(NoteValues(item), before) << id;
    static const struct {
      const char* kind;
      const char* props;
    } kSets[] = {{"Graphic", "AltText='a picture' Caption='cap' CaptionFont='Bold Red' GraphicHTMLClass=c BorderStyle=Solid"},
                 {"Paragraph", "BorderStyle=Double BorderColor=Blue"},
                 {"HR", "FitToWindow=Yes Color=Red HRHTMLId=h"},
                 {"Layer", "ZIndex=4 Top=1in Scheme=fixed LayerHTMLTitle=t"},
                 {"URLLink", "Target=_blank Class=x"}};
    for (const auto& set : kSets) {
      // "HR" gives the definition "HR 1"; the joined string lives until the call returns.
      Chunk(item, (std::string(set.kind) + " 1").c_str())->SetTargetProperties(set.kind, set.props);
      ExpectSound(item);
    }
    // Sorts paragraphs that already carry the properties set above.
    Chunk(item, "Paragraph *")->Sort("TEXT", 0, 1);
    ExpectSound(item);
    Chunk(item, "Table 1")->SortByRow(1, 1, 0, 1, "SecondaryCol1=2");
    ExpectSound(item);
  }
}

}  // namespace
}  // namespace engine_test
