// AppendImportFile and InsertImportFile through the chunk: pictures kept as they are (their
// image headers against an outside decoder), text files as paragraphs, the built-in .bmp
// import, CD files, and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/engine_fixture.h"
#include "pictures.h"

namespace engine_test {
namespace {

using pictures::Kind;

// Each test starts from an item with one paragraph and the text "first". Import runs a file
// through a chunk, and the tests then read the item's records back. Tests that import several
// times connect a new body in between, so that earlier results don't mix in.
class ImportFile : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    item = Connect(AddBody({tolva_test::CdParagraph(), tolva_test::CdText("first")}));
  }
  // The file's name matters as much as its bytes: with no filter given, its extension decides how
  // it is imported.
  std::string Write(const std::string& name, const Bytes& bytes) {
    std::string path = folder_.Path(name);
    tolva_test::WriteFile(path, std::string(bytes.begin(), bytes.end()));
    return path;
  }
  std::string Write(const std::string& name, const std::string& text) {
    return Write(name, Bytes(text.begin(), text.end()));
  }
  WORD Import(const std::string& path, const char* filter = nullptr, bool insert = false) {
    std::unique_ptr<TolvaRTChunk> chunk(item->DefineChunk("Everything"));
    WORD st = insert ? chunk->InsertImportFile(path.c_str(), filter)
                     : chunk->AppendImportFile(path.c_str(), filter);
    // The chunk is destroyed on return, so its extended code is saved for the test to read
    // afterwards.
    secondary = chunk->ExtendedCode;
    return st;
  }
  // The texts of the item's runs, in order.
  std::vector<std::string> Texts() {
    std::vector<std::string> out;
    // The text of a 0xFF85 record starts 8 bytes in and runs to the record's end. An empty run is
    // kept as an empty string, which the paragraph tests rely on.
    for (const Rec& r : NoteRecords(item))
      if (r.signature == 0xFF85) out.push_back(std::string(r.bytes.begin() + 8, r.bytes.end()));
    return out;
  }
  TolvaRTItem* item = nullptr;
  WORD secondary = 0;
};

TEST_F(ImportFile, PicturesAreKeptAsTheyAreWithTheirOwnSize) {
  if (!pictures::HavePil()) GTEST_SKIP() << "no imaging library";
  struct Case {
    Kind kind;
    const char* name;
    WORD type;
    int w, h;
  };
  // The names mix upper and lower case and both JPEG spellings, so matching must ignore case. The
  // last numbers are the size asked of the picture maker, from 1 by 1 up to 3000 wide.
  for (const Case& c : {Case{Kind::Gif, "a.gif", 1, 1, 1}, Case{Kind::Png, "b.PNG", 3, 120, 80},
                        Case{Kind::Jpeg, "c.jpeg", 2, 3000, 20}, Case{Kind::Jpeg, "d.JPG", 2, 120, 80}}) {
    item = Connect(AddBody({tolva_test::CdParagraph(), tolva_test::CdText("first")}));
    Bytes bytes = pictures::Make(c.kind, c.w, c.h);
    std::string path = Write(c.name, bytes);
    ASSERT_EQ(Import(path), 0) << c.name;
    ExpectSound(item);
    auto records = NoteRecords(item);
    size_t header = 0;
    while (header < records.size() && records[header].signature != 125) ++header;
    ASSERT_LT(header, records.size()) << c.name;
    const BYTE* h = records[header].bytes.data();
    EXPECT_EQ(tolva_test::WordAt(h, 6), c.type) << c.name;
    // The header's size is what an outside decoder reads from the file.
    std::string pil = pictures::PilSize(path);
    // PilSize answers width, height and format, as in "37 23 GIF". Cutting at the last space
    // leaves the two numbers to compare.
    EXPECT_EQ(std::to_string(tolva_test::WordAt(h, 8)) + " " + std::to_string(tolva_test::WordAt(h, 10)),
              pil.substr(0, pil.rfind(' ')))
        << c.name;
    Bytes data;
    for (size_t k = header + 1; k < records.size(); ++k) {
      // A PNG has record 82 between its header and its segments, so it is stepped over. The first
      // other record that is not a segment ends the picture.
      if (records[k].signature == 82) continue;
      if (records[k].signature != 124) break;
      WORD n = tolva_test::WordAt(records[k].bytes.data(), 6);
      // The word at offset 6 counts the real data bytes, so a pad byte in an odd segment is not
      // copied and the result can be compared with the file byte for byte.
      data.insert(data.end(), records[k].bytes.begin() + 10, records[k].bytes.begin() + 10 + n);
    }
    EXPECT_EQ(data, bytes) << c.name;
  }
}

TEST_F(ImportFile, TextFilesBecomeParagraphs) {
  std::string path = Write("notes.txt", "alpha\nbravo charlie\n\ndelta");
  ASSERT_EQ(Import(path, "Tolva.txt"), 0);
  ExpectSound(item);
  // The blank line between "bravo charlie" and "delta" is kept as an empty run of its own.
  EXPECT_EQ(Texts(), (std::vector<std::string>{"first", "alpha", "bravo charlie", "", "delta"}));
  // Lines longer than LineLength - 1 are cut into several paragraphs; a last line end gives one
  // more paragraph break.
  item = Connect(AddBody({tolva_test::CdParagraph(), tolva_test::CdText("first")}));
  path = Write("long.txt", "abcdefghij\n");
  // Options follow the filter name after a space, and the name matches in any case. A LineLength
  // of 5 leaves 4 characters a line, so the ten letters become "abcd", "efgh" and "ij", and the
  // final line end adds the empty run.
  ASSERT_EQ(Import(path, "tolva.TXT LineLength=5"), 0);
  auto records = NoteRecords(item);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"first", "abcd", "efgh", "ij", ""}));
  // Inserted at the start of the chunk.
  item = Connect(AddBody({tolva_test::CdParagraph(), tolva_test::CdText("first")}));
  path = Write("one.txt", "zero");
  ASSERT_EQ(Import(path, "Tolva.txt", true), 0);
  std::vector<std::string> texts = Texts();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.front(), "zero");
  ExpectSound(item);
}

TEST_F(ImportFile, BitmapsGoThroughTheBuiltInImportAndCdFilesArePouredIn) {
  Bytes bmp = pictures::Make(Kind::Bmp, 20, 10);
  ASSERT_EQ(Import(Write("p.bmp", bmp)), 0);
  ExpectSound(item);
  auto records = NoteRecords(item);
  std::vector<WORD> sigs = Signatures(records);
  // Only the presence of these records is asked for, not their order or number.
  for (WORD s : {153, 149, 150, 151})
    EXPECT_NE(std::find(sigs.begin(), sigs.end(), s), sigs.end()) << s;

  item = Connect(AddBody({tolva_test::CdParagraph(), tolva_test::CdText("first")}));
  Bytes cd = tolva_test::CdFileBytes({tolva_test::CdParagraph(), tolva_test::CdText("from a CD file")});
  ASSERT_EQ(Import(Write("x.cd", cd)), 0);
  // The import is appended, so its text is the last run, after "first".
  EXPECT_EQ(Texts().back(), "from a CD file");
  // A file named by a CD filter name is read as a CD file whatever its name.
  item = Connect(AddBody({tolva_test::CdParagraph(), tolva_test::CdText("first")}));
  ASSERT_EQ(Import(Write("x.dat", cd), "anything.cd"), 0);
  EXPECT_EQ(Texts().back(), "from a CD file");
  ExpectSound(item);
}

TEST_F(ImportFile, ConvertedBitmapsBecomeGifsWithTheSamePixels) {
  if (!pictures::HavePil()) GTEST_SKIP() << "no imaging library";
  std::string bmp = Write("p.bmp", pictures::Make(Kind::Bmp, 37, 23));
  ASSERT_EQ(Import(bmp), 0);
  std::unique_ptr<TolvaRTChunk> chunk(item->DefineChunk("Everything"));
  chunk->ConvertBitmaps("");
  ASSERT_EQ(chunk->Status, 0);
  ExpectSound(item);
  auto records = NoteRecords(item);
  std::vector<WORD> sigs = Signatures(records);
  // None of the bitmap records may remain beside the GIF that replaces them.
  for (WORD gone : {149, 150, 151, 197})
    EXPECT_EQ(std::find(sigs.begin(), sigs.end(), gone), sigs.end()) << gone;
  Bytes gif;
  for (const Rec& r : records)
    if (r.signature == 124) {
      WORD n = tolva_test::WordAt(r.bytes.data(), 6);
      // The item holds a single picture, so all its 124 records together form one GIF file, which
      // the outside decoder can then open.
      gif.insert(gif.end(), r.bytes.begin() + 10, r.bytes.begin() + 10 + n);
    }
  std::string out = Write("out.gif", gif);
  EXPECT_EQ(pictures::PilSize(out), "37 23 GIF");
  // Comparing decoded pixels rather than bytes is what shows that the change of format lost no
  // colour or position.
  EXPECT_EQ(pictures::PilPixels(out), pictures::PilPixels(bmp));
  // Properties without "B" convert nothing.
  chunk->ConvertBitmaps("S");
  EXPECT_EQ(chunk->Status, 0);
}

TEST_F(ImportFile, RefusalsLeaveTheItemAsItWas) {
  // Taken once and compared after each refusal, so a change left by any of them also shows in the
  // later ones.
  const auto before = NoteValues(item);
  struct Case {
    std::string path;
    const char* filter;
    WORD status;
    WORD secondary;
  };
  const std::string missing = folder_.Path("missing.txt");
  // The first row has an extension that no filter takes. The two missing files fail with the same
  // pair of codes, whichever filter is named. The last has the right extension for the built-in
  // import, which is chosen and then cannot read the contents.
  for (const Case& c : {Case{Write("x.xyz", "data"), nullptr, 1028, 0},
                        Case{missing, "Tolva.txt", 259, 20029},
                        Case{folder_.Path("missing.htm"), "Tolva.htm", 259, 20029},
                        Case{Write("bad.bmp", "not a bitmap"), nullptr, 1173, 20014}}) {
    EXPECT_EQ(Import(c.path, c.filter), c.status) << c.path;
    EXPECT_EQ(secondary, c.secondary) << c.path;
    EXPECT_EQ(NoteValues(item), before) << c.path;
  }
  // With native images off a picture goes to the filters, and none reads JPEG here.
  item->ImportNativeImages = 0;
  // The status is the same 1028 as for the unknown extension .xyz above.
  EXPECT_EQ(Import(Write("p.JPEG", pictures::Make(Kind::Jpeg, 4, 4))), 1028);
}

}  // namespace
}  // namespace engine_test
