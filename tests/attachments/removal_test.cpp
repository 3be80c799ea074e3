// Remove takes with it the attachments only the removed rich text showed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "attachments/attach.h"
#include "attachments/removal.h"
#include "engine/engine_fixture.h"
#include "note_attachments.h"

namespace engine_test {
namespace {

using tolva_test::CdHotspotBegin;
using tolva_test::CdHotspotEnd;
using tolva_test::CdParagraph;
using tolva_test::CdText;

std::string FileData(const std::string& name) { return name + std::string(1, '\0') + name; }

class ChunkAttachmentRemoval : public EngineTest {
 protected:
  // Body: paragraph 1 shows ONE.TXT and shared.txt, paragraph 2 two.txt; Other shows
  // shared.txt; loose.txt is shown by nothing.
  void SetUp() override {
    EngineTest::SetUp();
    NOTEID id = AddBody({CdParagraph(), CdText("a"), CdHotspotBegin(4, 0, FileData("ONE.TXT")),
                         CdText("icon"), CdHotspotEnd(), CdHotspotBegin(4, 0, FileData("shared.txt")),
                         CdHotspotEnd(), CdParagraph(), CdText("b"),
                         CdHotspotBegin(4, 0, FileData("two.txt")), CdHotspotEnd()});
    {
      tolva_test::Note note = tolva_test::OpenNote(db, id);
      for (const char* name : {"one.txt", "two.txt", "shared.txt", "loose.txt"})
        ASSERT_EQ(AttachBufferAsFile(db, note, name, name, 7), NOERROR);
      Bytes other;
      tolva_test::AddWord(other, TYPE_COMPOSITE);
      Bytes records = tolva_test::StoredRecords(
          {CdParagraph(), CdHotspotBegin(4, 0, FileData("shared.txt")), CdHotspotEnd()});
      other.insert(other.end(), records.begin(), records.end());
      ASSERT_EQ(tolva_test::AppendRaw(note, "Other", 0, other), NOERROR);
      ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    }
    item = Connect(id);
  }
  std::vector<std::string> Names() { return AttachmentNames(item->hNote); }
  TolvaRTItem* item = nullptr;
};

TEST_F(ChunkAttachmentRemoval, OnlyWhatNothingElseShowsGoes) {
  std::unique_ptr<TolvaRTChunk> chunk(item->DefineChunk("Paragraph 1"));
  ASSERT_EQ(chunk->Remove(), 0);
  // ONE.TXT removed one.txt (names compare without regard to case); shared.txt is still shown
  // by Other, two.txt by paragraph 2, loose.txt was never shown by rich text.
  EXPECT_EQ(Names(), (std::vector<std::string>{"two.txt", "shared.txt", "loose.txt"}));
  ExpectSound(item);
}

TEST_F(ChunkAttachmentRemoval, AHotspotNamingNoAttachmentDoesNotStopTheRest) {
  item = Connect(AddBody({CdParagraph(), CdHotspotBegin(4, 0, FileData("missing.gif")),
                          CdHotspotEnd(), CdHotspotBegin(2, 0, "button"), CdHotspotEnd(),
                          CdHotspotBegin(4, 0, FileData("here.gif")), CdHotspotEnd(),
                          CdParagraph(), CdText("kept")}));
  ASSERT_EQ(AttachBufferAsFile(db, item->hNote, "here.gif", "GIF", 3), NOERROR);
  ASSERT_EQ(NSFNoteUpdate(item->hNote, 0), NOERROR);
  std::unique_ptr<TolvaRTChunk> chunk(item->DefineChunk("Paragraph 1"));
  ASSERT_EQ(chunk->Remove(), 0);
  EXPECT_TRUE(Names().empty());
}

// A graphic whose picture the note keeps in an attachment (a storage link of kind 1) shows
// that attachment like a file hotspot: removing the graphic takes it along.
TEST_F(ChunkAttachmentRemoval, APictureKeptInAnAttachmentGoesWithItsGraphic) {
  CdRecord link(SIG_CD_STORAGELINK);
  link.SetWord(4, 1).SetWord(10, 8).SizeTo(24).AddText("logo.gif");
  item = Connect(AddBody({CdParagraph(), CdRecord(SIG_CD_GRAPHIC).SizeTo(28), link,
                          CdRecord(SIG_CD_BITMAPHEADER).SizeTo(38), CdParagraph(), CdText("kept")}));
  ASSERT_EQ(AttachBufferAsFile(db, item->hNote, "logo.gif", "GIF89a", 6), NOERROR);
  ASSERT_EQ(NSFNoteUpdate(item->hNote, 0), NOERROR);
  std::unique_ptr<TolvaRTChunk> chunk(item->DefineChunk("Paragraph 1"));
  ASSERT_EQ(chunk->Remove(), 0);
  EXPECT_TRUE(Names().empty());
}

TEST_F(ChunkAttachmentRemoval, NotedNamesStayWhileTheTextStillShowsThem) {
  std::unique_ptr<TolvaRTChunk> chunk(item->DefineChunk("Everything"));
  ChunkAttachments shown;
  ASSERT_EQ(NoteChunkAttachments(chunk.get(), &shown), 0);
  EXPECT_EQ(shown.names, (std::vector<std::string>{"ONE.TXT", "shared.txt", "two.txt"}));
  // Nothing was removed: every name is still shown, nothing goes.
  ASSERT_EQ(RemoveChunkAttachments(chunk.get(), shown), 0);
  EXPECT_EQ(Names().size(), 4u);
}

}  // namespace
}  // namespace engine_test
