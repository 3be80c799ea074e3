// Round trip: records emitted into a stored document's Body, committed and saved, read again by
// a new session in a new process, byte for byte; and loading then packing what was read gives
// the same bytes again.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "item/append.h"
#include "item_fixture.h"
#include "records/context.h"
#include "records/emitter.h"
#include "records/loader.h"
#include "records/records.h"
#include "records/writer.h"

namespace {

using tolva_test::Bytes;
using tolva_test::CdRecord;

std::string Hex(const BYTE* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

// Started as a child of the round-trip test (RunSelf): a new session connects to the Body of
// the note named by the environment and writes what it finds, then the process ends before
// any test runs.
int ChildMain() {
  const char* ini = std::getenv("TOLVA_ITEM_CHILD_INI");
  if (!ini) return 0;
  const char* note = std::getenv("TOLVA_ITEM_CHILD_NOTE");
  const char* out = std::getenv("TOLVA_ITEM_CHILD_OUT");
  if (!note || !out) _exit(2);
  NotesInit(ini);
  std::ostringstream dump;
  {
    LSXLsiSession session;
    TolvaRTItem item(&session);
    if (item.Connect("", "trip.nsf", note, "Body", 0, nullptr) != 0 || !item.IsConnected) _exit(3);
    for (const Bytes& v : tolva_test::ItemValues(item.hNote, "Body"))
      dump << "value " << Hex(v.data(), v.size()) << "\n";
    RecordList* list = LoadRichTextRecords(&item, nullptr, 0, nullptr, 0);
    if (!list || RecordListIncomplete(list)) _exit(4);
    dump << "records " << CountRecordNodes(list) << "\n";
    PackedValues packed;
    if (PackCompositeValues(list, &packed)) _exit(5);
    for (DWORD i = 0; i < packed.count; ++i)
      dump << "packed " << Hex(packed.values[i], packed.sizes[i]) << "\n";
    FreePackedValues(&packed);
    FreeRecordList(&session, list);
  }
  NotesTerm();
  std::ofstream(out, std::ios::binary) << dump.str();
  _exit(0);
}
const int kChild = ChildMain();

// A new paragraph with its own definition and a text run.
STATUS EmitParagraph(WriterContext* writer, void* context) {
  const std::string& text = *static_cast<const std::string*>(context);
  const BYTE paragraph[2] = {0x81, 2};
  if (STATUS st = EmitRecord(paragraph, SIG_CD_PARAGRAPH, 2, writer)) return st;
  Bytes pab = tolva_test::CdPabDefinition(0, 70, 720, 0, 720).Stored();
  if (STATUS st = EmitRecord(pab.data(), SIG_CD_PABDEFINITION, WORD(pab.size()), writer)) return st;
  Bytes ref = tolva_test::CdPabReference(0).Stored();
  if (STATUS st = EmitRecord(ref.data(), SIG_CD_PABREFERENCE, WORD(ref.size()), writer)) return st;
  return EmitTextRecord(text.data(), DWORD(text.size()), nullptr, writer);
}

class ItemRoundTrip : public tolva_test::PlatformTest {};

TEST_F(ItemRoundTrip, EmittedRecordsSurviveANewProcess) {
  (void)kChild;
  NOTEID id = 0;
  std::vector<Bytes> expected;
  {
    // A Body of two values, so that write-back packs anew.
    std::vector<CdRecord> records = item_test::SmallBody(std::string(30000, 'a'));
    records.push_back(tolva_test::CdParagraph());
    records.push_back(tolva_test::CdText(std::string(30000, 'b')));
    std::vector<Bytes> values = tolva_test::PackValues(records, 40000);
    ASSERT_EQ(values.size(), 2u);
    auto db = tolva_test::CreateDb("trip.nsf");
    auto note = tolva_test::NewNote(db);
    for (const Bytes& v : values) ASSERT_EQ(tolva_test::AppendRaw(note, "Body", 0, v), NOERROR);
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NSFNoteGetInfo(note, _NOTE_ID, &id);
  }
  {
    LSXLsiSession session;
    TolvaRTItem item(&session);
    ASSERT_EQ(item.Connect("", "trip.nsf", item_test::IdText(id).c_str(), "Body", 0, nullptr), 0);
    std::string text = "A new paragraph.";
    ASSERT_EQ(AppendRecordsToItem(&item, EmitParagraph, &text), 0);
    ASSERT_EQ(item.Save(), 0);
    expected = tolva_test::ItemValues(item.hNote, "Body");
  }
  ASSERT_GE(expected.size(), 2u);
  std::string want;
  for (const Bytes& v : expected) {
    EXPECT_TRUE(tolva_test::CheckCompositeValue(v).empty())
        << tolva_test::JoinProblems(tolva_test::CheckCompositeValue(v));
    want += "value " + Hex(v.data(), v.size()) + "\n";
  }
  // The new definition was numbered after the body's own (id 1).
  const Bytes& last = expected.back();
  std::string tail = Hex(last.data(), last.size());
  EXPECT_NE(tail.find("82ff4600" "0200"), std::string::npos);
  EXPECT_NE(tail.find("83040200"), std::string::npos);
  NotesTerm();

  char idHex[16];
  std::snprintf(idHex, sizeof idHex, "%X", unsigned(id));
  const std::string out = folder_.Path("child.txt");
  ASSERT_EQ(tolva_test::RunSelf({"TOLVA_ITEM_CHILD_INI=" + folder_.ini(),
                                 "TOLVA_ITEM_CHILD_NOTE=" + std::string(idHex),
                                 "TOLVA_ITEM_CHILD_OUT=" + out}),
            0);
  std::string got = tolva_test::ReadFile(out);
  std::string packed = want;
  for (size_t at = 0; (at = packed.find("value ", at)) != std::string::npos;)
    packed.replace(at, 6, "packed ");
  // 3 + 2 body records, then paragraph, definition, reference, text.
  EXPECT_EQ(got, want + "records 9\n" + packed);
}

}  // namespace
