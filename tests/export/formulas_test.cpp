// Formulas and text macros: the numeric test of a formula on a note, chunk macros replaced by
// a chunk's properties, "$$" item references in templates, and the default ActOnText sink.
#include <cstring>
#include <memory>
#include <string>

#include "export/formulas.h"
#include "fixture.h"
#include "platform/notes.h"
#include "session/caches.h"
#include "support/cd_builder.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"

namespace export_test {
namespace {

using namespace exporter;

// Works with two notes: the chunk comes from the rich text of note 8, while `doc` is note 4, which
// holds the plain items. Macros are thus answered by the chunk and item names by the other
// document.
class Formulas : public ExportTest {
 protected:
  void SetUp() override {
    ExportTest::SetUp();
    using namespace tolva_test;
    // The values are chosen for their edges: Name and $$Name compete for one reference, Scores
    // mixes a nonzero and a zero, and the quotes in L make escapes that can fall on a buffer's
    // end.
    MakeDb("x.nsf", {{Text("Name", "Ann"), Text("$$Name", "Bea"), Numbers("Scores", {3, 0}),
                      TextList("Tags", {"x", "y\"z"}), TextList("L", {"abc\"def\"ghi"}), Number("Zero", 0),
                      Text("Word", "text")},
                     {RichText("Body", {CdPabDefinition(1), CdPabReference(1), CdText("a\"b\nc")})}});
    Db db = OpenDb("x.nsf");
    item = std::make_unique<TolvaRTItem>(s.get());
    ASSERT_EQ(item->Connect("", "x.nsf", 8, "Body", 0, nullptr), 0);
    chunk.reset(item->DefineChunk("Paragraph 1"));
    ASSERT_NE(chunk, nullptr);
    doc = OpenNote(db, 4);
  }
  void TearDown() override {
    // The chunk was made from the item, so it goes first. All three are released before the base's
    // TearDown, because the members' own destructors run only after it.
    chunk.reset();
    item.reset();
    doc.Close();
    ExportTest::TearDown();
  }
  // The macros are expanded in place. At most capacity - 1 bytes are copied into a zeroed buffer,
  // so the input is always terminated, and the returned length must match the text left there.
  std::string Expand(const std::string& text, WORD format, int plain = 0, WORD capacity = 512) {
    std::string buffer(capacity, '\0');
    std::memcpy(buffer.data(), text.data(), std::min<size_t>(text.size(), capacity - 1));
    const WORD n = ExpandChunkMacros(s.get(), chunk.get(), doc, buffer.data(), capacity, format, plain, 0);
    EXPECT_EQ(n, std::strlen(buffer.c_str()));
    return buffer.c_str();
  }
  std::string Substitute(const std::string& text, WORD format, int plain = 0, WORD capacity = 512) {
    std::string buffer(capacity, '\0');
    std::memcpy(buffer.data(), text.data(), std::min<size_t>(text.size(), capacity - 1));
    SubstituteItemReferences(s.get(), doc, buffer.data(), capacity, format, plain);
    return buffer.c_str();
  }
  std::unique_ptr<TolvaRTItem> item;
  std::unique_ptr<TolvaRTChunk> chunk;
  tolva_test::Note doc;
};

TEST_F(Formulas, ChunkMacros) {
  // The chunk's text is a, a quote, b, a line end and c: five characters, the number the
  // expectations below build on.
  const std::string text = chunk->GetPropertyNumber("Chars") == 5 ? "" : "(the chunk's text differs)";
  ASSERT_EQ(text, "");
  // The macro supplies the surrounding quotes itself. For JSON the inner quote is escaped and the
  // line end becomes <br>; with `plain` set, as in the next line, it becomes two backslashes and
  // an n.
  EXPECT_EQ(Expand("@ChunkStr(Text)=\"x\"", kExportJSON), "\"a\\\"b<br>c\"=\"x\"");
  EXPECT_EQ(Expand("@ChunkStr(Text)", kExportJSON, 1), "\"a\\\"b\\\\nc\"");
  EXPECT_EQ(Expand("@ChunkStr(Text)", kExportJSON | kExportHTML), "\"a\"b\nc\"");  // not escaped
  // Macro names match in any letter case, and each occurrence is replaced.
  EXPECT_EQ(Expand("@chunknum(Chars) > 2 & @ChunkNum(Chars) < 9", kExportCSV), "5 > 2 & 5 < 9");
  EXPECT_EQ(Expand("@ChunkNum(Chars", kExportCSV), "@ChunkNum(Chars");  // no ")": left alone
  // The numeric test, after the macros.
  EXPECT_EQ(EvaluateNumericFormula(s.get(), chunk.get(), doc, "@ChunkNum(Chars) > 2", kExportCSV, 0, 0), 1);
  EXPECT_EQ(EvaluateNumericFormula(s.get(), chunk.get(), doc, "@ChunkNum(Chars) > 9", kExportCSV, 0, 0), 0);
  // An empty formula counts as true, whereas a text result, a formula that does not compile and a
  // missing chunk count as false.
  EXPECT_EQ(EvaluateNumericFormula(s.get(), chunk.get(), doc, "", kExportCSV, 0, 0), 1);
  EXPECT_EQ(EvaluateNumericFormula(s.get(), chunk.get(), doc, "Scores", kExportCSV, 0, 0), 1);  // 3 and 0
  EXPECT_EQ(EvaluateNumericFormula(s.get(), chunk.get(), doc, "Zero", kExportCSV, 0, 0), 0);
  EXPECT_EQ(EvaluateNumericFormula(s.get(), chunk.get(), doc, "Word", kExportCSV, 0, 0), 0);  // a text
  EXPECT_EQ(EvaluateNumericFormula(s.get(), chunk.get(), doc, "@Nope(", kExportCSV, 0, 0), 0);
  EXPECT_EQ(EvaluateNumericFormula(s.get(), nullptr, doc, "1", kExportCSV, 0, 0), 0);
  // Only the first 255 characters are the formula.
  EXPECT_EQ(EvaluateNumericFormula(s.get(), chunk.get(), doc, (std::string(254, ' ') + "1+\"x\"").c_str(),
                                   kExportCSV, 0, 0),
            1);
}

TEST_F(Formulas, ItemReferencesAndTheActOnTextCache) {
  EXPECT_EQ(Substitute("Dear $$Name,", kExportJSON), "Dear Bea,");     // the "$$" text item first
  EXPECT_EQ(Substitute("Tags: $$Tags.", kExportJSON), "Tags: x;y\\\"z.");  // converted, escaped
  EXPECT_EQ(Substitute("Tags: $$Tags.", kExportJSON | kExportText), "Tags: x;y\"z.");
  // A missing item becomes empty text, a "$$" without a name stays, and number lists are joined
  // with semicolons.
  EXPECT_EQ(Substitute("[$$Missing] $$ $$Scores", kExportCSV), "[] $$ 3;0");
  // The result is 8 characters plus the terminator, 9 of the 10 bytes. The next escape needs two
  // more, and a backslash alone is not written although it would fit.
  EXPECT_EQ(Substitute("$$L", kExportCSV, 0, 10), "abc\\\"def");  // within its room, whole escapes

  TolvaCollection collection(s.get());
  // Successive pieces are appended in the cache, 4 + 3 = 7 bytes. The length is passed when the
  // text is compared, so no terminator is needed.
  EXPECT_EQ(StoreActOnText(&collection, "one ", 4), 0);
  EXPECT_EQ(StoreActOnText(&collection, "two", 3), 0);
  char back[16] = "";
  EXPECT_EQ(s->CopyFromCachedStuff(sizeof back, kActOnTextCache, back), 7u);
  EXPECT_EQ(std::string(back, 7), "one two");
}

}  // namespace
}  // namespace export_test
