// The import's own record list (placement at the insertion point, empty text runs giving way,
// long text cut at whole characters) and the marking of pass-through HTML in a field's text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "import/context.h"
#include "import/passthru.h"
#include "import/records.h"
#include "platform/nls.h"
#include "records/le.h"
#include "records/records.h"
#include "records/signatures.h"
#include "support/test_env.h"

namespace import_test {
namespace {

class RecordList : public tolva_test::PlatformTest {};

std::string Texts(const ImportContext& im) {
  std::string out;
  for (const RecordNode* n = im.record_head; n; n = n->next) {
    if (n->signature == SIG_CD_TEXT) out += "[" + std::string(reinterpret_cast<const char*>(n->bytes + 8), n->length - 8) + "]";
    else out += "<" + std::to_string(n->signature) + ">";
  }
  return out;
}

TEST_F(RecordList, PlacementAndEmptyRuns) {
  ImportContext im;
  const BYTE paragraph[2] = {static_cast<BYTE>(SIG_CD_PARAGRAPH), 2};
  ASSERT_EQ(AppendTextRecord("", 0, nullptr, &im), 0);  // the first node: an empty run that stays
  ASSERT_EQ(AppendTextRecord("a", 1, nullptr, &im), 0);
  EXPECT_EQ(Texts(im), "[][a]");
  ASSERT_EQ(AppendCdRecord(paragraph, SIG_CD_PARAGRAPH, 2, &im), 0);
  ASSERT_EQ(AppendTextRecord("", 0, nullptr, &im), 0);
  ASSERT_EQ(AppendTextRecord("b", 1, nullptr, &im), 0);  // the empty run gives way
  EXPECT_EQ(Texts(im), "[][a]<129>[b]");
  // Records placed after a node in the middle land there in order; the tail stays the last.
  RecordNode* a = im.record_head->next;
  im.insert_after = a;
  ASSERT_EQ(AppendTextRecord("x", 1, nullptr, &im), 0);
  ASSERT_EQ(AppendTextRecord("y", 1, nullptr, &im), 0);
  EXPECT_EQ(Texts(im), "[][a][x][y]<129>[b]");
  EXPECT_EQ(im.record_tail->next, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(im.record_tail->bytes + 8), 1), "b");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(im.last_record->bytes + 8), 1), "y");
  // An odd text keeps its own length; its buffer is padded with a zero byte.
  RecordNode* odd = im.last_record;
  EXPECT_EQ(odd->length, 9u);
  EXPECT_EQ(odd->bytes[9], 0);
  EXPECT_EQ(im.text_run_length, 6 * 20 + 4);  // each run counts 20 beside its characters
  DropImportRecords(&im);
  EXPECT_EQ(im.record_head, nullptr);
}

TEST_F(RecordList, LongTextIsCutAtWholeCharacters) {
  ImportContext im;
  // Two-byte LMBCS characters ("é" from UTF-8) across more than one run's worth.
  std::string text;
  while (text.size() < kImportTextRun + 10) text += LmbcsFromUtf8("\xC3\xA9");
  ASSERT_EQ(AppendTextRecord(text.data(), text.size(), nullptr, &im), 0);
  std::string joined;
  size_t runs = 0;
  for (const RecordNode* n = im.record_head; n; n = n->next) {
    ++runs;
    EXPECT_LE(n->length - 8, kImportTextRun);
    const std::string piece(reinterpret_cast<const char*>(n->bytes + 8), n->length - 8);
    EXPECT_EQ(LmbcsFitBytes(piece, piece.size()), piece.size());
    joined += piece;
  }
  EXPECT_EQ(runs, 2u);
  EXPECT_EQ(joined, text);
}

// A field's text records for the marking.
FieldRecord TextRecord(const std::string& text) {
  FieldRecord r;
  r.signature = SIG_CD_TEXT;
  r.bytes.assign(8, 0);
  WriteWordLE(r.bytes.data(), 0, SIG_CD_TEXT);
  r.bytes.insert(r.bytes.end(), text.begin(), text.end());
  WriteWordLE(r.bytes.data(), 2, static_cast<WORD>(r.bytes.size()));
  return r;
}

std::string Marked(std::vector<FieldRecord> records) {
  MarkPassthruHTMLText(&records, "{{", "}}");
  std::string out;
  for (const FieldRecord& r : records) {
    if (r.signature == SIG_CD_TEXT) out += std::string(r.bytes.begin() + 8, r.bytes.end()) + "|";
    else if (r.signature == SIG_CD_HTMLBEGIN) out += "<begin>";
    else if (r.signature == SIG_CD_HTMLEND) out += "<end>";
  }
  return out;
}

TEST_F(RecordList, PassThroughMarking) {
  FieldRecord begin, end;
  for (FieldRecord* r : {&begin, &end}) {
    r->signature = r == &begin ? SIG_CD_HTMLBEGIN : SIG_CD_HTMLEND;
    r->bytes.assign(8, 0);
    WriteWordLE(r->bytes.data(), 0, r->signature);
    WriteWordLE(r->bytes.data(), 2, 8);
  }
  EXPECT_EQ(Marked({TextRecord("a{{<b>}}c")}), "a[&lt;b&gt;]c|");
  EXPECT_EQ(Marked({TextRecord("a{{b & \"c\"}}")}), "a[<!-- -->b &amp; &quot;c&quot;]|");
  EXPECT_EQ(Marked({begin, TextRecord("x{{<i>}}"), end}), "<begin><end>x[&lt;i&gt;]|<begin><end>");
  // A marker cut by the record's end is not one; one ending there is.
  EXPECT_EQ(Marked({TextRecord("ab{"), TextRecord("{x}}")}), "ab{|{x}}|");
  EXPECT_EQ(Marked({TextRecord("ab{{"), TextRecord("x}}")}), "ab[|<!-- -->x]|");
  EXPECT_EQ(Marked({TextRecord("{{x")}), "[<!-- -->x|");
  EXPECT_EQ(Marked({TextRecord("short")}), "short|");
  // Escaping that outgrows one record continues in the next.
  const std::string many(30000, '<');
  std::vector<FieldRecord> records = {TextRecord("{{" + many + "}}")};
  MarkPassthruHTMLText(&records, "{{", "}}");
  ASSERT_GT(records.size(), 1u);
  size_t total = 0;
  for (const FieldRecord& r : records) {
    EXPECT_EQ(ReadWordLE(r.bytes.data(), 2), r.bytes.size());
    total += r.bytes.size() - 8;
  }
  EXPECT_EQ(total, 2 + 4 * many.size());
}

}  // namespace
}  // namespace import_test
