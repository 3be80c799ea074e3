// Real rich text written by Notes (forms, pages, action bars) through the rendered note
// (code 88: fields become a document's values; variant 2357: rich-text fields take the
// document's rich text) and the design rendering (code 89, both modes): every pass answers 0
// and leaves sound rich text.
#include <gtest/gtest.h>

#include "corpus_items.h"
#include "engine/rendered_note.h"
#include "engine_fixture.h"

namespace engine_test {
namespace {

class RenderedNoteCorpus : public EngineTest {};

TEST_F(RenderedNoteCorpus, FieldsRenderedAndDesignsWrittenBack) {
  auto items = CorpusItems();
  if (items.empty()) GTEST_SKIP() << "no corpus of real rich text";
  // A document with values for the field names real forms use.
  tolva_test::Note doc = tolva_test::NewNote(db);
  for (const char* name : {"Subject", "Body", "From", "SendTo", "Categories", "Status"})
    NSFItemSetText(doc, name, "value", MAXWORD);
  ASSERT_EQ(NSFNoteUpdate(doc, 0), NOERROR);
  int fields = 0;
  for (const auto& [id, values] : items) {
    SCOPED_TRACE(id);
    for (const DWORD variant : {action::kPourRichTextFields, action::kRenderedNoteVariant}) {
      TolvaRTItem* item = Connect(AddBodyValues(values));
      for (const Rec& r : SplitRecords(NoteValues(item))) fields += r.signature == 0xFF8A;
      item->chunk->AlterRichText(action::kRenderedNote, variant, doc, 0, 0, nullptr, nullptr,
                                 nullptr, nullptr);
      EXPECT_EQ(item->chunk->Status, 0);
      ExpectSound(item);
    }
    for (const char* design : {"DesignToHTML=Yes", "DesignToHTML=Keep"}) {
      TolvaRTItem* item = Connect(AddBodyValues(values));
      const std::string options = std::string(design) + " Generation=Fragment";
      std::unique_ptr<TolvaRTChunk> whole(item->DefineChunk("Everything"));
      whole->GenerateHTML(nullptr, "XHTML", options.c_str(), static_cast<WORD>(options.size()));
      EXPECT_EQ(whole->Status, 0) << design;
      ExpectSound(item);
    }
  }
  EXPECT_GT(fields, 0);  // the corpus holds forms with fields
}

}  // namespace
}  // namespace engine_test
