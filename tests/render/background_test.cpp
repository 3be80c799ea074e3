// The page's background picture: the note's first background graphic as the chunk interface
// answers it, a bitmap or a graphic kept as an attachment made a picture first, an image
// resource named by its name.
#include <gtest/gtest.h>

#include "element_support.h"
#include "platform/bitmap.h"
#include "session/base64.h"

namespace element_test {
namespace {

using tolva_test::Bytes;
using tolva_test::CdRecord;

class Background : public ElementTest {
 protected:
  // A note whose Body holds a line of text and whose "$Background" holds these stored records
  // (the value without its type word); its Body connected.
  TolvaRTItem* WithBackground(const Bytes& records) {
    tolva_test::Note note = tolva_test::NewNote(db);
    for (const auto& [name, value] :
         {std::pair<const char*, Bytes>{"Body", tolva_test::StoredRecords({tolva_test::CdPabDefinition(1),
                                                                             tolva_test::CdPabReference(1),
                                                                             tolva_test::CdText("Over it")})},
          {"$Background", records}}) {
      Bytes typed;
      tolva_test::AddWord(typed, TYPE_COMPOSITE);
      typed.insert(typed.end(), value.begin(), value.end());
      EXPECT_EQ(tolva_test::AppendRaw(note, name, 0, typed), NOERROR);
    }
    EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NOTEID id = 0;
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    return Connect(id);
  }
  // The body's background-image URL ("" when there is none).
  static std::string BackgroundURL(const std::string& page) {
    const size_t body = page.find("<body");
    const size_t at = page.find("background-image:url(", body);
    if (body == std::string::npos || at == std::string::npos) return "";
    const size_t start = at + 21;
    return page.substr(start, page.find(')', start) - start);
  }
  // The picture a data: URL holds.
  static Bytes DataBytes(const std::string& url, const std::string& type) {
    const std::string prefix = "data:image/" + type + ";base64,";
    if (url.rfind(prefix, 0) != 0) return {};
    std::vector<BYTE> bytes(url.size());
    DWORD n = 0;
    if (Base64Decode(url.data() + prefix.size(), static_cast<DWORD>(url.size() - prefix.size()), bytes.data(),
                     static_cast<DWORD>(bytes.size()), &n))
      return {};
    return Bytes(bytes.begin(), bytes.begin() + n);
  }
};

// The image header at its full stored size: a stored graphic brought back inline goes through
// the record-stream check, which refuses a short one.
std::vector<CdRecord> TinyGifGraphic() {
  const Bytes& gif = rtcorpus::TinyGif();
  return {CdRecord(153).SizeTo(28),
          CdRecord(125).SizeTo(28).SetWord(6, 1).SetWord(8, 1).SetWord(10, 1).SetDword(12, static_cast<DWORD>(gif.size())),
          CdRecord(124).SizeTo(10).SetWord(6, static_cast<WORD>(gif.size())).SetWord(8, static_cast<WORD>(gif.size()))
              .AddBytes(gif)};
}

// A GIF background is written into the page as inline data: the very bytes stored.
TEST_F(Background, AGifIsInlineData) {
  const std::string page = Render(WithBackground(tolva_test::StoredRecords(TinyGifGraphic())), "");
  EXPECT_EQ(DataBytes(BackgroundURL(page), "gif"), rtcorpus::TinyGif()) << page;
}

// A bitmap background (the records of the built-in bitmap import) is converted to a GIF, and
// the page shows it; so is a graphic kept as an attachment of the note.
TEST_F(Background, ABitmapOrAStoredGraphicIsShown) {
  std::vector<BYTE> pixels(12 * 5), palette(3 * 4, 0x40);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = BYTE(i % 4);
  std::string bitmap;
  ASSERT_EQ(BuildBitmapRecords(12, 5, pixels.data(), palette.data(), 4, -1, &bitmap), 0);
  Bytes records = tolva_test::StoredRecords({CdRecord(153).SizeTo(28).SetByte(24, 1)});
  records.insert(records.end(), bitmap.begin(), bitmap.end());
  const std::string url = BackgroundURL(Render(WithBackground(records), ""));
  const Bytes gif = DataBytes(url, "gif");
  ASSERT_GT(gif.size(), 6u) << url;
  EXPECT_EQ(std::string(gif.begin(), gif.begin() + 3), "GIF");

  // The same GIF kept in the note's "Graphic" attachment: brought back and shown.
  std::vector<CdRecord> stored = TinyGifGraphic();
  stored.push_back(tolva_test::CdParagraph());  // a run that ends the item is never stored
  TolvaRTItem* item = WithBackground(tolva_test::StoredRecords(stored));
  NOTEID id = 0;
  NSFNoteGetInfo(item->hNote, _NOTE_ID, &id);
  {
    TolvaRTItem* background = Connect(id, "$Background");
    std::unique_ptr<TolvaRTChunk> chunk(background->DefineChunk("Everything"));
    ASSERT_EQ(chunk->SetPropertyText("GraphicStorage", "storage", 0), 1);
    ASSERT_EQ(background->Save(0), 0);
  }
  item = Connect(id);
  ASSERT_TRUE(NSFItemIsPresent(item->hNote, "$FILE", 5));
  EXPECT_EQ(DataBytes(BackgroundURL(Render(item, "")), "gif"), rtcorpus::TinyGif());
  // The rendering reads the note and leaves it as it was: the picture stays in its attachment.
  EXPECT_TRUE(NSFItemIsPresent(item->hNote, "$FILE", 5));
  EXPECT_TRUE(NSFItemIsPresent(Connect(id)->hNote, "$FILE", 5));
}

// A background that shows an image resource is answered by the resource's name; one named by
// a formula has no fixed name and gives no background.
TEST_F(Background, AnImageResourceByItsName) {
  auto resource = [](DWORD flags, const std::string& name) {
    return tolva_test::StoredRecords(
        {CdRecord(153).SizeTo(28), CdRecord(125).SizeTo(24).SetWord(6, 1).SetWord(8, 1).SetWord(10, 1),
         CdRecord(0xFFF6).SizeTo(34).SetDword(4, flags).SetWord(8, 3).SetWord(10, 19)
             .SetWord(12, static_cast<WORD>(name.size())).AddText(name)});
  };
  EXPECT_EQ(BackgroundURL(Render(WithBackground(resource(0, "paper.gif")), "")), "paper.gif");
  const std::string page = Render(WithBackground(resource(1, "\"paper.gif\"")), "");
  EXPECT_EQ(BackgroundURL(page), "") << page;
}

}  // namespace
}  // namespace element_test
