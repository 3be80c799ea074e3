// Item values written straight into a note: the blank rich-text item, file resources and the
// alternate editor's event item and head formula.
#include <cstdio>
#include <cstring>
#include <string>

#include "item/builders.h"
#include "item_fixture.h"
#include "records/le.h"

namespace {

using item_test::ItemTest;
using tolva_test::Bytes;

// Builds item values through TolvaRTItem in an open note, then reads them back and compares them
// with the expected records byte by byte or field by field. The fixture sets the item's note and
// name directly instead of calling a Connect method, so the builders are tested by themselves. The
// item borrows the note and has to be dropped before the note closes. A rich text value starts
// with a type word, which is why record offsets begin at 2. Refused input is also checked for what
// it leaves behind.
class ItemBuilders : public ItemTest {
 protected:
  void SetUp() override {
    ItemTest::SetUp();
    NOTEID id = AddDocument({{"Subject", TextValue("s")}});
    note = tolva_test::OpenNote(db, id);
    item = std::make_unique<TolvaRTItem>(session.get());
    item->hNote = note;
    // Room for a name of up to 15 characters; tests copy another name such as Body over this one.
    item->itemName = new char[16];
    item->state->borrowed = 1;  // the test owns the note
    std::strcpy(item->itemName, "$FileData");
  }
  void TearDown() override {
    item.reset();
    note.Close();
    ItemTest::TearDown();
  }

  tolva_test::Note note;
  std::unique_ptr<TolvaRTItem> item;
};

// The size is 2 for the type word, 82 for the paragraph definition, 4 for the reference to it and
// 8 for an empty text record, 96 in all.
TEST_F(ItemBuilders, BlankRichTextItemIsExactly96Bytes) {
  std::strcpy(item->itemName, "Body");
  // An old value of the name is replaced.
  ASSERT_EQ(tolva_test::AppendRaw(note, "Body", 0, TextValue("old")), NOERROR);
  ASSERT_EQ(item->CreateBlankRichTextItem(), 0);
  std::vector<Bytes> values = tolva_test::ItemValues(note, "Body");
  ASSERT_EQ(values.size(), 1u);
  const Bytes& v = values[0];
  ASSERT_EQ(v.size(), 96u);
  EXPECT_TRUE(tolva_test::CheckCompositeValue(v).empty())
      << tolva_test::JoinProblems(tolva_test::CheckCompositeValue(v));

  Bytes expected;
  auto w = [&](WORD x) { tolva_test::AddWord(expected, x); };
  w(1);                               // type
  w(0xFF82); w(82); w(1);             // definition header, id
  w(0); w(0); w(0); w(0);             // justification, spacings
  w(1440); w(0); w(1440); w(0);       // margins, tab count
  w(720);
  // Starts at 1 because the first of the 20 tab slots, 720, is written above. The definition is 82
  // bytes long even though its tab count is 0.
  for (int i = 1; i < 20; ++i) w(0);  // tabs
  w(0x0100);                          // flags
  w(0); w(0);                         // tab types
  w(0x0494);                          // flags2
  for (WORD m : {1440, 0, 1440, 0, 0, 100}) w(m);
  // This record has a one-byte signature with its length in the next byte. Its id of 1 must match
  // the id in the definition above.
  expected.push_back(0x83); expected.push_back(4); w(1);  // reference
  w(0xFF85); w(8);
  for (BYTE b : {1, 0, 0, 10}) expected.push_back(b);     // default font id
  EXPECT_EQ(v, expected);
}

TEST_F(ItemBuilders, BlankItemTakesTheItemsDefaultFont) {
  std::strcpy(item->itemName, "Body");
  // The style is indexed like a text record, with the font id in bytes 4 to 7. That record starts
  // at offset 88 of the value, so byte 4 comes out at 92 and byte 7 at 95.
  item->state->defaultTextStyle[4] = 4;
  item->state->defaultTextStyle[7] = 12;
  ASSERT_EQ(item->CreateBlankRichTextItem(), 0);
  Bytes v = tolva_test::ItemValue(note, "Body");
  ASSERT_EQ(v.size(), 96u);
  EXPECT_EQ(v[92], 4);
  EXPECT_EQ(v[95], 12);
}

TEST_F(ItemBuilders, FileResourceSegments) {
  struct Case {
    DWORD size;
    const char* extension;
    DWORD segments;
    DWORD headerLength;
  };
  // A segment holds at most 10240 bytes: 10241 needs a second one for its last byte, and 64382
  // needs seven, the last with 2942. The header is 24 bytes plus the extension, rounded up to
  // even, so txt gives 27 and then 28, while js gives 26.
  for (const Case& c : {Case{0, "txt", 0, 28}, Case{10240, "css", 1, 28},
                        Case{10241, "js", 2, 26}, Case{64382, "html", 7, 28}}) {
    std::string data(c.size, '\0');
    // The alphabet does not divide evenly into a segment, so the second one starts at w and not at
    // a. Swapped or repeated segments would show in the comparison below.
    for (DWORD i = 0; i < c.size; ++i) data[i] = char('a' + i % 26);
    const std::string path = folder_.Path("file.bin");
    tolva_test::WriteFile(path, data);
    ASSERT_EQ(item->CreateFileResourceRichTextItem(c.extension, path.c_str()), 0) << c.size;
    Bytes v = tolva_test::ItemValue(note, "$FileData");
    EXPECT_TRUE(tolva_test::CheckCompositeValue(v).empty())
        << c.size << tolva_test::JoinProblems(tolva_test::CheckCompositeValue(v));
    ASSERT_GE(v.size(), 2u + c.headerLength);
    const BYTE* h = v.data() + 2;
    EXPECT_EQ(ReadWordLE(h, 0), 0x0061);
    EXPECT_EQ(ReadDwordLE(h, 2), c.headerLength) << c.extension;
    EXPECT_EQ(ReadWordLE(h, 6), std::strlen(c.extension));
    EXPECT_EQ(ReadDwordLE(h, 8), c.size);
    EXPECT_EQ(ReadDwordLE(h, 12), c.segments);
    // The extension is stored without a terminating null, so its length has to be given.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(h + 24), std::strlen(c.extension)),
              c.extension);
    // The segments carry the file, each padded to even.
    std::string back;
    size_t at = 2 + c.headerLength;
    DWORD seen = 0;
    while (at < v.size()) {
      const BYTE* s = v.data() + at;
      EXPECT_EQ(ReadWordLE(s, 0), 0x0060);
      DWORD length = ReadDwordLE(s, 2);
      WORD dataSize = ReadWordLE(s, 6);
      EXPECT_EQ(length, 18u + dataSize);
      EXPECT_EQ(ReadWordLE(s, 8), dataSize + (dataSize & 1));
      back.append(reinterpret_cast<const char*>(s + 18), dataSize);
      // The record length leaves out the pad byte, but the word at offset 8 counts it. The
      // one-byte segment of the 10241 case has length 19 and size 2, and the next record would
      // start 20 bytes on.
      at += length + (length & 1);
      ++seen;
    }
    EXPECT_EQ(seen, c.segments);
    EXPECT_EQ(back, data);
    // Starts at -1 so that a number never read cannot pass for the size of the empty file.
    double fileSize = -1;
    EXPECT_TRUE(NSFItemGetNumber(note, "$FileSize", &fileSize));
    EXPECT_EQ(fileSize, double(c.size));
  }
  const std::string big = folder_.Path("big.bin");
  // One byte more than the largest size accepted above.
  tolva_test::WriteFile(big, std::string(64383, 'x'));
  EXPECT_EQ(item->CreateFileResourceRichTextItem("bin", big.c_str()), 263);
  EXPECT_EQ(item->CreateFileResourceRichTextItem("bin", folder_.Path("missing").c_str()), 259);
  // The last good value is still there.
  EXPECT_EQ(tolva_test::ItemValues(note, "$FileData").size(), 1u);
}

TEST_F(ItemBuilders, AFileThatGivesLessThanItsSizeStoresNothing) {
  // A kernel attribute file claims a whole page and gives a few bytes.
  const char* path = "/sys/devices/system/cpu/online";
  std::FILE* f = std::fopen(path, "rb");
  if (!f) GTEST_SKIP() << path << " is not readable here";
  std::fseek(f, 0, SEEK_END);
  long claimed = std::ftell(f);
  char buffer[8192];
  size_t given = std::fread(buffer, 1, sizeof buffer, f);  // the end position is ignored
  std::fclose(f);
  // The test means something only where the file really gives less than it claims; elsewhere it is
  // skipped.
  if (claimed <= 0 || given >= size_t(claimed)) GTEST_SKIP() << path << " is not short here";

  EXPECT_EQ(item->CreateFileResourceRichTextItem("txt", path), ERR_FILE);
  // The note had neither item before, so finding one here would mean a partial write. Both names
  // are 9 characters long.
  EXPECT_FALSE(NSFItemIsPresent(note, "$FileData", 9));
  EXPECT_FALSE(NSFItemIsPresent(note, "$FileSize", 9));
}

TEST_F(ItemBuilders, FileResourceFromMemory) {
  std::string data = "body { color: red; }\n";  // 21 bytes: odd
  ASSERT_EQ(item->CreateFileResourceRichTextItemFromBuffer("css", data.data(), DWORD(data.size())),
            0);
  Bytes v = tolva_test::ItemValue(note, "$FileData");
  EXPECT_TRUE(tolva_test::CheckCompositeValue(v).empty());
  // Type word 2, header 28, segment header 18, then 21 bytes of data and one zero to make them
  // even: 70.
  ASSERT_EQ(v.size(), 2u + 28 + 18 + 22);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(v.data()) + 2 + 28 + 18, data.size()), data);
  EXPECT_EQ(v.back(), 0);
  std::string big(64383, 'y');
  EXPECT_EQ(item->CreateFileResourceRichTextItemFromBuffer("css", big.data(), DWORD(big.size())),
            263);
}

TEST_F(ItemBuilders, AlternateEditor) {
  // The length of 4 ends the field name before the quote, so the formula below must name just
  // Body.
  ASSERT_EQ(item->SetupAlternateEditor("CKeditor", "Body\"X", 4, nullptr), 0);
  Bytes v = tolva_test::ItemValue(note, "$HTMLCode");
  // The type word is 2, the first event 32 + 18 + 26, the second 32 + 18 + 14, and the two closing
  // records 16 each: 174.
  ASSERT_EQ(v.size(), 174u);
  EXPECT_TRUE(tolva_test::CheckCompositeValue(v).empty());
  const BYTE* p = v.data() + 2;
  // First event: OnLoad with its 26-byte script, then the blob part.
  EXPECT_EQ(ReadWordLE(p, 0), 0xFFF9);
  EXPECT_EQ(ReadWordLE(p, 8), 13);
  EXPECT_EQ(ReadWordLE(p, 10), 4);
  EXPECT_EQ(ReadDwordLE(p, 12), 26u);
  p += 32;
  EXPECT_EQ(ReadWordLE(p, 0), 0xFFDC);
  EXPECT_EQ(ReadWordLE(p, 2), 18 + 26);
  EXPECT_EQ(ReadWordLE(p, 4), 0xFFF9);
  EXPECT_EQ(ReadWordLE(p, 8), 16000);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p + 18), 26), "doLoadAlternateEditor() ; ");
  p += 18 + 26;
  EXPECT_EQ(ReadWordLE(p, 8), 16);
  EXPECT_EQ(ReadDwordLE(p, 12), 14u);
  p += 32;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p + 18), 14),
            std::string("doSubmit() ; \0", 14));  // the line feed became a NUL
  p += 18 + 14;
  // One closing record for each event, in the same order as the scripts: 13, then 16.
  for (WORD event : {13, 16}) {
    EXPECT_EQ(ReadWordLE(p, 0), 0xFF5F);
    EXPECT_EQ(ReadWordLE(p, 4), 2);
    EXPECT_EQ(ReadWordLE(p, 6), event);
    EXPECT_EQ(ReadWordLE(p, 8), 7);
    p += 16;
  }

  // GetFormulaItem is not told the size of the buffer, so it must be large enough for the whole
  // formula.
  char head[8000];
  WORD n = item->GetFormulaItem("$HTMLHeadTag", head);
  ASSERT_GT(n, 0);
  std::string formula(head, n);
  EXPECT_EQ(formula.rfind("br := @NewLine;", 0), 0u);
  EXPECT_NE(formula.find("new CKeditor( 'Body' ) ;"), std::string::npos);
  // A null toolbar set gives this default.
  EXPECT_NE(formula.find("oCKeditor1.ToolbarSet  = 'BrisalDefault' ;"), std::string::npos);
  EXPECT_NE(formula.find("oCKeditor1.Width            = '100%' ;"), std::string::npos);
  EXPECT_NE(formula.find("@IsDocBeingEdited"), std::string::npos);

  // The formula evaluates (outside editing) to the read-mode head.
  FORMULAHANDLE h = 0;
  WORD len = 0;
  ASSERT_EQ(NSFFormulaCompile(nullptr, 0, formula.c_str(), WORD(formula.size()), &h, &len,
                              nullptr, nullptr, nullptr, nullptr, nullptr),
            NOERROR);
  HCOMPUTE compute = 0;
  ASSERT_EQ(NSFComputeStart(0, OSLockObject(h), &compute), NOERROR);
  DHANDLE result = 0;
  DWORD resultLength = 0;
  ASSERT_EQ(NSFComputeEvaluate(compute, note, &result, &resultLength, nullptr, nullptr, nullptr),
            NOERROR);
  char text[4000];
  WORD textLength = 0;
  ASSERT_EQ(ItemValueConvertToText(OSLockObject(result), resultLength, ';', text, sizeof text,
                                   &textLength),
            NOERROR);
  EXPECT_EQ(std::string(text, textLength),
            "<META HTTP-EQUIV=\"CACHE-CONTROL\" CONTENT=\"NO-CACHE\">\n"
            "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\n"
            "<meta name=\"robots\" content=\"noindex, nofollow\">\n\n"
            "<script type=\"text/javascript\">\n"
            "function doLoadAlternateEditor () { return true } \n"
            "function doSubmit () { return true } \n"
            "</script>");
  OSUnlockObject(result);
  OSMemFree(result);
  // The computation was started on the locked formula, so it is stopped before that memory is
  // unlocked and freed.
  NSFComputeStop(compute);
  OSUnlockObject(h);
  OSMemFree(h);

  // A toolbar set is used as given, its quotes escaped inside the formula.
  ASSERT_EQ(item->SetupAlternateEditor("CKeditor", "Body", 4, "Full\"Set"), 0);
  // The length kept here is compared again after the refused call below, to show that this formula
  // is still the stored one.
  n = item->GetFormulaItem("$HTMLHeadTag", head);
  EXPECT_NE(std::string(head, n).find("ToolbarSet  = 'Full\\\"Set' ;"), std::string::npos);

  // A head formula that cannot be stored is answered; the one before stays.
  const std::string quotes(40000, '"');  // twice as long once escaped: past any formula
  // 40000 still fits the word that carries the length; only the escaped text, 80000 characters, is
  // too long.
  EXPECT_EQ(item->SetupAlternateEditor("CKeditor", quotes.c_str(), WORD(quotes.size()), nullptr),
            ERR_NOT_FIT);
  EXPECT_EQ(item->GetFormulaItem("$HTMLHeadTag", head), n);
}

}  // namespace
