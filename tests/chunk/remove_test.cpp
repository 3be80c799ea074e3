// Remove takes the attachments only the removed rich text showed: a file hotspot's "$FILE", and
// an OLE object's storage "$FILE" with the "$OLEOBJINFO" describing it. An item that caches its
// records loses them when the records are committed, not before.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "attachments/attach.h"
#include "attachments/note_attachments.h"
#include "engine/engine_fixture.h"
#include "records/signatures.h"

namespace engine_test {
namespace {

using tolva_test::CdHotspotBegin;
using tolva_test::CdHotspotEnd;
using tolva_test::CdParagraph;
using tolva_test::CdText;

constexpr char kOle[] = "EXT1234";

CdRecord OleBegin(const std::string& name) {
  CdRecord r(SIG_CD_OLEBEGIN);
  r.SetWord(12, static_cast<WORD>(name.size())).SizeTo(18).AddText(name);
  return r;
}

class RemoveAttachments : public EngineTest {
 protected:
  // Body: paragraph 1 shows report.txt, paragraph 2 the OLE object, paragraph 3 only text; the
  // note also holds loose.txt, which no rich text shows.
  void SetUp() override {
    EngineTest::SetUp();
    id = AddBody({CdParagraph(), CdText("a"),
                  CdHotspotBegin(4, 0, std::string("report.txt\0report.txt", 21)), CdText("icon"),
                  CdHotspotEnd(), CdParagraph(), OleBegin(kOle), CdRecord(SIG_CD_OLEEND),
                  CdParagraph(), CdText("kept")});
    tolva_test::Note note = tolva_test::OpenNote(db, id);
    for (const char* name : {"report.txt", kOle, "loose.txt"})
      ASSERT_EQ(AttachBufferAsFile(db, note, name, name, 5), NOERROR);
    CdRecord info(SIG_CD_OLEOBJINFO);
    info.SetWord(4, static_cast<WORD>(std::strlen(kOle))).SizeTo(48).AddText(kOle);
    Bytes value;
    tolva_test::AddWord(value, TYPE_COMPOSITE);
    const Bytes records = tolva_test::StoredRecords({info});
    value.insert(value.end(), records.begin(), records.end());
    ASSERT_EQ(tolva_test::AppendRaw(note, "$OLEOBJINFO", 0, value), NOERROR);
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  }
  // The attachments and whether "$OLEOBJINFO" is there, in the note as stored.
  std::string Stored() {
    tolva_test::Note note = tolva_test::OpenNote(db, id);
    return Held(note);
  }
  static std::string Held(NOTEHANDLE note) {
    std::string out;
    for (const std::string& name : AttachmentNames(note)) out += name + " ";
    return out + (NSFItemIsPresent(note, "$OLEOBJINFO", 11) ? "info" : "-");
  }
  NOTEID id = 0;
};

TEST_F(RemoveAttachments, TheOleObjectsDescriptionGoesWithIt) {
  TolvaRTItem* item = Connect(id);
  item->AutoSave = 1;
  ASSERT_EQ(Chunk(item, "Paragraph 1-2")->Remove(), 0);
  EXPECT_EQ(Stored(), "loose.txt -");
  ExpectSound(item);
}

TEST_F(RemoveAttachments, CachedRecordsTakeThemWhenCommitted) {
  TolvaRTItem* item = Connect(id);
  item->CacheRecords = 1;
  ASSERT_EQ(Chunk(item, "Paragraph 1-2")->Remove(), 0);
  // Nothing is written yet: the note keeps every attachment the stored text still shows.
  EXPECT_EQ(Held(item->hNote), "report.txt EXT1234 loose.txt info");
  ASSERT_EQ(item->Save(), 0);
  EXPECT_EQ(Stored(), "loose.txt -");
  ExpectSound(item);

  // Records dropped unwritten take nothing with them, and nothing from the next note the item
  // connects to: there x.txt is an attachment no rich text shows, which a commit keeps.
  NOTEID other = AddBody({CdParagraph(), CdText("other")});
  item = Connect(AddBody({CdParagraph(), CdHotspotBegin(4, 0, std::string("x.txt\0x.txt", 11)),
                          CdHotspotEnd()}));
  item->CacheRecords = 1;
  ASSERT_EQ(AttachBufferAsFile(db, item->hNote, "x.txt", "x", 1), NOERROR);
  ASSERT_EQ(Chunk(item, "Everything")->Remove(), 0);
  {
    tolva_test::Note note = tolva_test::OpenNote(db, other);
    ASSERT_EQ(AttachBufferAsFile(db, note, "x.txt", "x", 1), NOERROR);
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  }
  ASSERT_EQ(item->Connect("", "engine.nsf", other, "Body", 0, nullptr), 0);
  ASSERT_EQ(Chunk(item, "Everything")->AppendText("more", 4, nullptr), 0);
  ASSERT_EQ(item->Save(), 0);
  EXPECT_EQ(Held(item->hNote), "x.txt -");
}

}  // namespace
}  // namespace engine_test
