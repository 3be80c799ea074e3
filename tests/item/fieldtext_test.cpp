// Field values as text: stored, computed and default values, their formats and separators,
// items a computed value leaves behind; the selection formula of a view.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "item/fieldtext.h"
#include "item_fixture.h"
#include "records/records.h"
#include "support/view_support.h"

namespace {

using item_test::ItemTest;
using tolva_test::Bytes;

constexpr WORD kEditable = 0x0002, kComputed = 0x0100, kNames = 0x0004, kProtected = 0x0400;

// A field record: flags, type, delimiters, number and time formats, compiled value formula,
// name.
Bytes FieldRecord(const std::string& name, WORD flags, WORD type, WORD delimiters,
                  const std::string& formula, const BYTE number[4] = nullptr,
                  const BYTE time[4] = nullptr) {
  Bytes compiled = formula.empty() ? Bytes{} : tolva_test::CompileFormula(formula);
  Bytes r(36, 0);
  tolva_test::SetWordAt(r, 0, 0xFF8A);
  tolva_test::SetWordAt(r, 4, flags);
  tolva_test::SetWordAt(r, 6, type);
  tolva_test::SetWordAt(r, 8, delimiters);
  if (number) std::memcpy(r.data() + 10, number, 4);
  if (time) std::memcpy(r.data() + 14, time, 4);
  tolva_test::SetWordAt(r, 22, static_cast<WORD>(compiled.size()));
  tolva_test::SetWordAt(r, 30, static_cast<WORD>(name.size()));
  r.insert(r.end(), compiled.begin(), compiled.end());
  r.insert(r.end(), name.begin(), name.end());
  tolva_test::SetWordAt(r, 2, static_cast<WORD>(r.size()));
  return r;
}

struct Node {
  Bytes bytes;
  RecordNode node;
  explicit Node(Bytes b) : bytes(std::move(b)) {
    node.signature = tolva_test::WordAt(bytes.data(), 0);
    node.length = static_cast<DWORD>(bytes.size());
    node.bytes = bytes.data();
  }
};

Bytes Value(WORD type, const Bytes& body) {
  Bytes b;
  tolva_test::AddWord(b, type);
  b.insert(b.end(), body.begin(), body.end());
  return b;
}
Bytes TextList(const std::vector<std::string>& entries) {
  Bytes b;
  tolva_test::AddWord(b, TYPE_TEXT_LIST);
  tolva_test::AddWord(b, static_cast<WORD>(entries.size()));
  for (const auto& e : entries) tolva_test::AddWord(b, static_cast<WORD>(e.size()));
  for (const auto& e : entries) b.insert(b.end(), e.begin(), e.end());
  return b;
}
Bytes NumberList(const std::vector<double>& numbers) {
  Bytes b;
  tolva_test::AddWord(b, TYPE_NUMBER_RANGE);
  tolva_test::AddWord(b, static_cast<WORD>(numbers.size()));
  tolva_test::AddWord(b, 0);
  for (double d : numbers) tolva_test::AddDouble(b, d);
  return b;
}

class FieldText : public ItemTest {
 protected:
  // The text of `field` on a fresh document holding `items`; the document's note stays open.
  std::string Show(const Bytes& field, const std::vector<std::pair<std::string, Bytes>>& items,
                   int store = 1, const Bytes& format = {}) {
    note = tolva_test::NewNote(db);
    for (const auto& [name, value] : items)
      EXPECT_EQ(tolva_test::AppendRaw(note, name, 0, value), NOERROR);
    Node f(field);
    Node x(format.empty() ? Bytes(4, 0) : format);
    EXPECT_EQ(ItemValueToText(session.get(), nullptr, note, &f.node, nullptr,
                              format.empty() ? nullptr : &x.node, nullptr, store),
              NOERROR);
    EXPECT_EQ(session->returnBuffer[session->returnLength], '\0');
    return std::string(session->returnBuffer, session->returnLength);
  }
  int Values(const std::string& name) {
    return static_cast<int>(tolva_test::ItemValues(note, name).size());
  }
  WORD Flags(const std::string& name) {
    BLOCKID item{};
    WORD flags = 0;
    NSFItemInfo(note, name.c_str(), static_cast<WORD>(name.size()), &item, nullptr, nullptr,
                nullptr);
    NSFItemQuery(note, item, nullptr, 0, nullptr, &flags, nullptr, nullptr, nullptr);
    return flags;
  }
  tolva_test::Note note;
};

TEST_F(FieldText, StoredComputedAndDefaultValues) {
  // A computed field whose item exists shows the item; the formula is not run.
  EXPECT_EQ(Show(FieldRecord("Subject", kComputed, TYPE_TEXT, 0, "\"computed\""),
                 {{"Subject", Value(TYPE_TEXT, tolva_test::AsBytes("stored"))}}),
            "stored");
  EXPECT_EQ(Values("Subject"), 1);

  // Without its item the formula gives the value, stored with the summary flag.
  EXPECT_EQ(Show(FieldRecord("Subject", kComputed, TYPE_TEXT, 0, "\"a\" + \"b\""), {}), "ab");
  ASSERT_EQ(Values("Subject"), 1);
  EXPECT_EQ(tolva_test::ItemValue(note, "Subject"), Value(TYPE_TEXT, tolva_test::AsBytes("ab")));
  EXPECT_EQ(Flags("Subject") & (ITEM_SUMMARY | ITEM_PROTECTED | ITEM_NAMES), ITEM_SUMMARY);

  // Without the store flag nothing is added.
  EXPECT_EQ(Show(FieldRecord("Subject", kComputed, TYPE_TEXT, 0, "\"x\""), {}, 0), "x");
  EXPECT_EQ(Values("Subject"), 0);

  // Protected names field: the stored item says so.
  EXPECT_EQ(Show(FieldRecord("Who", kComputed | kProtected | kNames, TYPE_TEXT, 0, "\"me\""), {}),
            "me");
  EXPECT_EQ(Flags("Who") & (ITEM_SUMMARY | ITEM_PROTECTED | ITEM_NAMES),
            ITEM_SUMMARY | ITEM_PROTECTED | ITEM_NAMES);

  // An empty result gives way to an item of the name (a computed-when-composed field whose
  // formula names another field).
  EXPECT_EQ(Show(FieldRecord("Title", kEditable | kComputed, TYPE_TEXT, 0, "\"\""),
                 {{"Title", Value(TYPE_TEXT, tolva_test::AsBytes("kept"))}}),
            "kept");

  // An editable field with a default value on a document without the item.
  EXPECT_EQ(Show(FieldRecord("Dflt", kEditable, TYPE_TEXT, 0, "\"default\""), {}), "default");
  EXPECT_EQ(Values("Dflt"), 1);
  // ... and with the item, the item.
  EXPECT_EQ(Show(FieldRecord("Dflt", kEditable, TYPE_TEXT, 0, "\"default\""),
                 {{"Dflt", Value(TYPE_TEXT, tolva_test::AsBytes("typed"))}}),
            "typed");

  // A plain field without item or formula shows nothing.
  EXPECT_EQ(Show(FieldRecord("None", kEditable, TYPE_TEXT, 0, ""), {}), "");
}

TEST_F(FieldText, ListsJoinByTheDisplaySeparator) {
  struct Case {
    WORD delimiters;
    const char* expected;
  } cases[] = {{0x3000, "one;two"}, {0x1000, "one two"}, {0x2000, "one,two"},
               {0x4000, "one\r\ntwo"}, {0x5000, "one\r\ntwo"}, {0x0000, "one;two"},
               {0x7000, "one;two"}};
  for (const Case& c : cases)
    EXPECT_EQ(Show(FieldRecord("L", kEditable, TYPE_TEXT_LIST, c.delimiters, ""),
                   {{"L", TextList({"one", "two"})}}),
              c.expected)
        << std::hex << c.delimiters;

  const BYTE fixed2[4] = {2, 1, 0, 0};  // two digits, fixed
  EXPECT_EQ(Show(FieldRecord("N", kEditable, TYPE_NUMBER_RANGE, 0x2000, "", fixed2),
                 {{"N", NumberList({1.5, 2})}}),
            "1.50,2.00");
  EXPECT_EQ(Show(FieldRecord("N", kEditable, TYPE_NUMBER, 0, "", fixed2),
                 {{"N", NumberList({3})}}),
            "3.00");
  // A computed number list.
  EXPECT_EQ(Show(FieldRecord("C", kComputed, TYPE_NUMBER_RANGE, 0x1000, "1 : 2 : 3"), {}),
            "1 2 3");
  EXPECT_EQ(tolva_test::ItemValue(note, "C"), NumberList({1, 2, 3}));
}

TEST_F(FieldText, TimesTakeTheFieldsFormatOrItsExtension) {
  TIMEDATE td = TimeDateFromUnix(1700000000, 0);  // 2023-11-14 22:13:20 GMT
  Bytes time;
  tolva_test::AddWord(time, TYPE_TIME);
  tolva_test::PutTimeDate(time, td);
  const BYTE dateOnly[4] = {TDFMT_FULL4, TTFMT_FULL, TZFMT_NEVER, TSFMT_DATE};
  std::string plain = Show(FieldRecord("T", kEditable, TYPE_TIME, 0, "", nullptr, dateOnly),
                           {{"T", time}});
  EXPECT_NE(plain.find("2023"), std::string::npos) << plain;
  EXPECT_EQ(plain.find(':'), std::string::npos) << plain;

  // A format extension with "-" between date parts.
  Bytes ext(81, 0);
  tolva_test::SetWordAt(ext, 0, 0xFFFE);
  tolva_test::SetWordAt(ext, 2, 81);
  ext[60] = 1;
  ext[80] = '-';
  std::string dashed = Show(FieldRecord("T", kEditable, TYPE_TIME, 0, "", nullptr, dateOnly),
                            {{"T", time}}, 1, ext);
  EXPECT_NE(dashed.find("-"), std::string::npos) << dashed;
  EXPECT_EQ(dashed.find("/"), std::string::npos) << dashed;
  // Bit 0 of the second flags: no formatter, the field's own format.
  tolva_test::SetDwordAt(ext, 52, 1);
  EXPECT_EQ(Show(FieldRecord("T", kEditable, TYPE_TIME, 0, "", nullptr, dateOnly), {{"T", time}},
                 1, ext),
            plain);
}

TEST_F(FieldText, LongValuesAreCutOnWholeCharactersAndBadRecordsAnswer257) {
  // 70,002 bytes of three-byte characters: more than the buffer holds.
  std::string big;
  for (int i = 0; i < 23334; ++i) big += "\x10\x8a\xbf";
  std::string shown = Show(FieldRecord("Big", kEditable, TYPE_TEXT, 0, ""),
                           {{"Big", Value(TYPE_TEXT, tolva_test::AsBytes(big))}});
  EXPECT_LE(shown.size(), 65341u);
  EXPECT_EQ(shown.size() % 3, 0u);
  EXPECT_GT(shown.size(), 65000u);

  EXPECT_EQ(ItemValueToText(session.get(), nullptr, 0, nullptr, nullptr, nullptr, nullptr, 1),
            ERR_FAILURE);
  Node cut(Bytes{0x8A, 0xFF, 10, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(ItemValueToText(session.get(), nullptr, 0, &cut.node, nullptr, nullptr, nullptr, 1),
            ERR_FAILURE);
  // A record whose lengths point past its end reads no further than it.
  Bytes lying = FieldRecord("X", kEditable, TYPE_TEXT, 0, "");
  tolva_test::SetWordAt(lying, 30, 5000);
  tolva_test::SetWordAt(lying, 22, 6000);
  EXPECT_EQ(Show(lying, {}), "");
}

TEST_F(FieldText, ViewFormula) {
  NOTEID view = tolva_test::MakeView(db, "Everything|all", "SELECT Form = \"Memo\"",
                                     {{"Subject"}});
  ASSERT_NE(view, 0u);
  Bytes stored;
  {
    tolva_test::Note n = tolva_test::OpenNote(db, view);
    stored = tolva_test::ItemValue(n, "$Formula");
  }
  ASSERT_GT(stored.size(), 2u);
  std::vector<char> buffer(stored.size() + 10, 'z');
  WORD size = static_cast<WORD>(stored.size());
  ASSERT_EQ(GetViewFormula(db, "all", buffer.data(), size, 0), NOERROR);
  EXPECT_EQ(0, std::memcmp(buffer.data(), stored.data() + 2, stored.size() - 2));
  EXPECT_EQ(GetViewFormula(db, "all", buffer.data(), size - 1, 0), ERR_FORMULA_TOO_LONG);

  ASSERT_EQ(GetViewFormula(db, "Everything", buffer.data(), 1000 < buffer.size() ? 1000 : WORD(buffer.size()), 1),
            NOERROR);
  EXPECT_NE(std::string(buffer.data()).find("SELECT Form = \"Memo\""), std::string::npos)
      << buffer.data();

  EXPECT_EQ(GetViewFormula(db, "nothing", buffer.data(), size, 0), ERR_FAILURE);
  EXPECT_EQ(GetViewFormula(db, "", buffer.data(), size, 0), ERR_FAILURE);
  EXPECT_EQ(GetViewFormula(0, "all", buffer.data(), size, 0), ERR_FAILURE);

  // A $Formula that is text, not a formula.
  {
    tolva_test::Note n = tolva_test::OpenNote(db, view);
    NSFItemDelete(n, "$Formula", 8);
    NSFItemSetText(n, "$Formula", "SELECT @All", MAXWORD);
    NSFNoteUpdate(n, 0);
  }
  EXPECT_EQ(GetViewFormula(db, "all", buffer.data(), size, 0), ERR_NOT_A_FORMULA);
}

}  // namespace
