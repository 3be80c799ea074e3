// File resources read and exported, item content as text, checksum texts against Python over
// the stored values, and the item's export and form operations.
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "item/filedata.h"
#include "item/rtitem.h"
#include "item_fixture.h"
#include "item_records.h"
#include "records/le.h"
#include "records/signatures.h"
#include "support/process.h"

namespace {

using namespace item_test;
using tolva_test::CompositeValue;

// The values of a "$FileData" item holding `data` in segments of 10,240 bytes; `claimed`
// replaces the size the header gives.
std::vector<Bytes> FileDataValues(const std::string& data, long claimed = -1) {
  std::vector<CdRecord> records;
  CdRecord header = tolva_test::CdFixedRecord(SIG_CD_FILEHEADER);
  header.SetDword(8, claimed < 0 ? DWORD(data.size()) : DWORD(claimed));
  records.push_back(header);
  // Empty data adds no segment, so the result is a header by itself. 10,241 bytes make two
  // segments, one of 10,240 bytes and one of a single byte.
  for (size_t at = 0; at < data.size(); at += 10240) {
    std::string part = data.substr(at, 10240);
    CdRecord segment = tolva_test::CdFixedRecord(SIG_CD_FILESEGMENT);
    // The word at 6 is the part's real length and the word at 8 is that length rounded up to even:
    // a part of 1 byte gets 1 and 2, a part of 10,240 gets 10,240 twice.
    segment.SetWord(6, static_cast<WORD>(part.size())).SetWord(8, WORD(part.size() + (part.size() & 1)));
    segment.AddText(part);
    records.push_back(segment);
  }
  return tolva_test::PackValues(records, tolva_test::kWriterCloseAt);
}

// Fixture whose documents hold one "$FileData" item per packed value, in the order given. A reader
// has to join the items of that name again to get the file back.
class FileData : public ItemTest {
 protected:
  NOTEID Resource(const std::vector<Bytes>& values) {
    std::vector<std::pair<std::string, Bytes>> items;
    for (const Bytes& v : values) items.push_back({"$FileData", v});
    return AddDocument(items);
  }
};

TEST_F(FileData, ExportsAreTheFileByteForByte) {
  // The sizes sit on the segment edges: no segment, an odd length that needs rounding, exactly one
  // full segment, one byte over it, and 300,000 bytes, which take 29 full segments and a last one
  // of 3,040.
  for (size_t size : {size_t(0), size_t(1), size_t(10240), size_t(10241), size_t(300000)}) {
    std::string data = tolva_test::RandomBytes(size, unsigned(size));
    NOTEID id = Resource(FileDataValues(data));
    tolva_test::Note note = tolva_test::OpenNote(db, id);
    std::string original = folder_.Path("original.bin"), exported = folder_.Path("exported.bin");
    tolva_test::WriteFile(original, data);
    ASSERT_EQ(ExportFileResource(note, exported.c_str()), 0) << size;
    EXPECT_EQ(tolva_test::RunCommand("cmp " + original + " " + exported), 0) << size;
    std::string content;
    ASSERT_EQ(ReadItemContent(note, "$FileData", &content, false, true, false, false), 0);
    EXPECT_EQ(content, data) << size;
  }
}

TEST_F(FileData, DamagedDataAnswers265AndLeavesNoFile) {
  // 500 bytes under a header that gives 1,000: the segments run out before the promised size is
  // reached.
  std::string data(500, 'x');
  std::vector<Bytes> shortOfItsHeader = FileDataValues(data, 1000);
  CdRecord header = tolva_test::CdFixedRecord(SIG_CD_FILEHEADER);
  header.SetDword(8, 10);
  // The header asks for 10 bytes and 10 are there, so the first list using this segment can fail
  // just because of the segment's own length. The second list has no header in front of it at all.
  CdRecord overlong = tolva_test::CdFixedRecord(SIG_CD_FILESEGMENT);
  overlong.SetWord(6, 100).AddText("only ten b");  // claims 100 bytes, holds 10
  for (const std::vector<Bytes>& values :
       {shortOfItsHeader, std::vector<Bytes>{CompositeValue({header, overlong})},
        std::vector<Bytes>{CompositeValue({overlong})}}) {
    tolva_test::Note note = tolva_test::OpenNote(db, Resource(values));
    std::string path = folder_.Path("damaged.bin");
    EXPECT_EQ(ExportFileResource(note, path.c_str()), ERR_RECORD_SHORT);
    EXPECT_FALSE(std::filesystem::exists(path));
    // Starts non-empty so that the check below shows a failed read clears the caller's string
    // instead of leaving old content in it.
    std::string content = "old";
    EXPECT_EQ(ReadItemContent(note, "$FileData", &content, false, true, false, false),
              ERR_RECORD_SHORT);
    EXPECT_TRUE(content.empty());
  }
  // More segment bytes than the header gives: the header's size is the file.
  tolva_test::Note note = tolva_test::OpenNote(db, Resource(FileDataValues(data, 300)));
  std::string content;
  // The 500 stored bytes are cut to the header's 300 and the call still succeeds. Too much data is
  // accepted, while too little is an error.
  ASSERT_EQ(ReadItemContent(note, "$FileData", &content, false, true, false, false), 0);
  EXPECT_EQ(content, std::string(300, 'x'));
  EXPECT_EQ(ExportFileResource(note, ""), ERR_FAILURE);
}

TEST_F(FileData, ContentOfTextAndStyleSheets) {
  NOTEID id = AddDocument(
      {{"Body", CompositeValue({tolva_test::CdParagraph(), tolva_test::CdText("one"),
                                tolva_test::CdParagraph(), tolva_test::CdText("two")})}});
  tolva_test::Note note = tolva_test::OpenNote(db, id);
  std::string content;
  // A paragraph record reads as one space, the first one too, hence the leading space in the
  // result.
  ASSERT_EQ(ReadItemContent(note, "Body", &content, true, false, false, false), 0);
  EXPECT_EQ(content, " one two");
  // A missing item is not an error here: the status is 0 and the string, which still held " one
  // two", is emptied.
  ASSERT_EQ(ReadItemContent(note, "Missing", &content, true, false, false, false), 0);
  EXPECT_EQ(content, "");
  tolva_test::Note sheet = tolva_test::OpenNote(
      db, Resource(FileDataValues("a/* gone */b\r\n\tc /* open  \n\n")));
  // The closed comment goes without leaving a space, "\r\n\t" turns into three spaces, one per
  // character, the comment that is not closed stays as text, and the blanks at the end are
  // dropped.
  ASSERT_EQ(ReadItemContent(sheet, "$FileData", &content, false, true, true, true), 0);
  EXPECT_EQ(content, "ab   c /* open");
  tolva_test::Note blank = tolva_test::OpenNote(db, Resource(FileDataValues("   ")));
  ASSERT_EQ(ReadItemContent(blank, "$FileData", &content, false, true, true, false), 0);
  EXPECT_EQ(content, " ");
}

TEST_F(FileData, ChecksumsOfRealRichTextAgreeWithPython) {
  // Every item of the corpus, in several widths; one Python run reads the stored values.
  const std::pair<WORD, WORD> widths[] = {{6, 0}, {0, 4}, {10, 10}, {3, 12}, {31, 31}};
  // Collects one line per item, the id and then its texts, laid out exactly as the script prints
  // them. The two outputs are compared as whole strings, so CorpusItems has to give the ids in the
  // order Python sorts them.
  std::ostringstream mine;
  for (const auto& [id, values] : CorpusItems()) {
    tolva_test::Note note = tolva_test::NewNote(db);
    for (const Bytes& v : values) ASSERT_EQ(tolva_test::AppendRaw(note, "Body", 0, v), NOERROR);
    mine << id;
    // The script repeats these width pairs in its own loop; a change to one list needs the same
    // change in the other.
    for (auto [L, S] : widths) {
      // The widest pair writes three numbers of 31 digits, 93 characters and the terminator.
      char text[100];
      ASSERT_EQ(ItemChecksumText(note, "Body", text, L, S), 0);
      mine << ' ' << (*text ? text : "-");
    }
    mine << '\n';
  }
  std::string script = folder_.Path("crc.py");
  // The script computes the three numbers independently: the total length, the sum of the bytes
  // over the values, and a sum over the first value alone in which a byte counts times its index
  // modulo 128. A number is reduced modulo 2^32, padded with zeros and cut to its last digits, so
  // 12345 at width 4 gives 2345. The files lack the type word, so it is put back in front before
  // summing.
  tolva_test::WriteFile(script, R"PY(
import glob, os, sys
items = {}
for f in sorted(glob.glob(os.path.join(sys.argv[1], '*.cd'))):
    i, k, _ = os.path.basename(f).rsplit('.', 2)
    items.setdefault(i, []).append((int(k), b'\x01\x00' + open(f, 'rb').read()))
f = lambda n, k: ('%0*d' % (k, n % 2**32))[-k:] if k else ''
for i in sorted(items):
    vals = [v for _, v in sorted(items[i])]
    t = sum(len(v) for v in vals); s = sum(sum(v) for v in vals)
    w = sum(b * (j % 128) for j, b in enumerate(vals[0]))
    out = [f(t, L) + f(s, S) + f(w, S) for L, S in ((6, 0), (0, 4), (10, 10), (3, 12), (31, 31))]
    print(i, ' '.join(o or '-' for o in out))
)PY");
  std::string theirs;
  ASSERT_EQ(tolva_test::RunCommand("/usr/bin/python3 " + script + " " +
                                       tolva_test::SharedCorpus("real-rich-text/values"),
                                   &theirs),
            0)
      << theirs;
  EXPECT_EQ(mine.str(), theirs);

  tolva_test::Note note = tolva_test::NewNote(db);
  char text[80];
  // With both widths 0 there is nothing to write, and the call succeeds although no "Body" was
  // added to this note.
  ASSERT_EQ(ItemChecksumText(note, "Body", text, 0, 0), 0);
  EXPECT_STREQ(text, "");
  // The text is filled even on this error: 4 zeros for the length and 2 for either sum, 8 in
  // total.
  EXPECT_EQ(ItemChecksumText(note, "Missing", text, 4, 2), ERR_ITEM_NOT_FOUND);
  EXPECT_STREQ(text, "00000000");
  // 31 is the largest width accepted, as the corpus run above uses it.
  EXPECT_EQ(ItemChecksumText(note, "Body", text, 32, 0), ERR_BAD_ARG);
  // Widths 6 and 0 over values of 100 and 50 bytes.
  Bytes hundred(100, 0), fifty(50, 0);
  hundred[0] = fifty[0] = 5;  // text values
  ASSERT_EQ(tolva_test::AppendRaw(note, "Two", 0, hundred), NOERROR);
  ASSERT_EQ(tolva_test::AppendRaw(note, "Two", 0, fifty), NOERROR);
  // The lengths of both items add up to 150; the second width of 0 leaves out both sums.
  ASSERT_EQ(ItemChecksumText(note, "Two", text, 6, 0), 0);
  EXPECT_STREQ(text, "000150");
}

TEST_F(FileData, ChecksumSumsPast2To31AreUnsigned) {
  // 133 values of 65,000 bytes of 0xFF: a byte sum past 2^31.
  Bytes value;
  tolva_test::AddWord(value, TYPE_TEXT);
  value.insert(value.end(), 65000, 0xFF);
  tolva_test::Note note = tolva_test::NewNote(db);
  for (int i = 0; i < 133; ++i) ASSERT_EQ(tolva_test::AppendRaw(note, "Big", 0, value), NOERROR);
  char text[40];
  // Length width 0 leaves the two sums, 20 digits. The byte sum is 133 * 16,575,005 =
  // 2,204,475,665, which a signed 32-bit number would show as negative.
  ASSERT_EQ(ItemChecksumText(note, "Big", text, 0, 10), 0);
  unsigned long long sum = 133ull * (5 + 65000ull * 255);  // the type word's bytes: 0x00 0x05
  // The weighted sum covers the first value only, so it is not multiplied by 133. The type word's
  // 5 stands at index 1 and the 0xFF bytes start at index 2.
  unsigned long long weighted = 5 * 1;
  for (unsigned i = 2; i < 65002; ++i) weighted += 255ull * (i % 128);
  char expected[40];
  std::snprintf(expected, sizeof expected, "%010llu%010llu", sum % (1ull << 32), weighted);
  EXPECT_GT(sum, 1ull << 31);
  EXPECT_STREQ(text, expected);
}

TEST_F(FileData, ExportAndFormOperationsOfTheItem) {
  NOTEID id = AddDocument({{"Body", CompositeValue(SmallBody("text"))},
                           {"Body", CompositeValue({tolva_test::CdText("more")})},
                           {"$Body", CompositeValue({tolva_test::CdText("design")})},
                           {"Subject", TextValue("s")}});
  auto item = std::make_unique<TolvaRTItem>(session.get());
  ASSERT_EQ(item->Connect("", "items.nsf", id, "Body", 0, nullptr), 0);
  std::string cd = folder_.Path("body.cd"), txt = folder_.Path("body.txt");
  EXPECT_EQ(item->Export(cd.c_str(), ""), 0);
  EXPECT_TRUE(std::filesystem::exists(cd));
  // Without a format the ending of the file name decides: ".cd" worked above, ".txt" is refused
  // for rich text and no file is created. A format ending in "CD", in either case, overrides the
  // file name.
  EXPECT_EQ(item->Export(txt.c_str(), nullptr), ERR_FAILURE);
  EXPECT_FALSE(std::filesystem::exists(txt));
  EXPECT_EQ(item->Export(txt.c_str(), "x.CD"), 0);
  EXPECT_TRUE(std::filesystem::exists(txt));

  char fields[4097];
  // The two "Body" items are listed once and the text item "Subject" is left out. "$Body" appears
  // only when the last argument is 1.
  ASSERT_EQ(item->GetRTFields(fields, 0, 0), 0);
  EXPECT_STREQ(fields, "Body");
  ASSERT_EQ(item->GetRTFields(fields, 0, 1), 0);
  EXPECT_STREQ(fields, "Body,$Body");
  EXPECT_EQ(item->GetRTFields(nullptr, 0, 0), ERR_BAD_ARG);

  char form[64];
  int fromDefault = -1;
  AddDesign(static_cast<WORD>(NOTE_CLASS_FORM | NOTE_CLASS_DEFAULT), "Main,Alias", "", "");
  // The document was given no form of its own, so the database's default form answers, which the
  // flag reports. The name ends at the comma, without the alias.
  ASSERT_EQ(item->GetFormName(form, &fromDefault), 0);
  EXPECT_STREQ(form, "Main");
  EXPECT_EQ(fromDefault, 1);

  ASSERT_EQ(item->SetHeader("Page &P", "", ""), 0);
  std::vector<Rec> header = RecordsOf(tolva_test::ItemValues(item->hNote, "$Header"));
  ASSERT_EQ(header.size(), 1u);
  // 43 fixed bytes, then the 7 characters of "Page &P" and their terminator. The font name starts
  // at byte 5 and ends at its own terminator.
  ASSERT_EQ(header[0].bytes.size(), 43u + 8);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(header[0].bytes.data()) + 5),
            "Default Sans Serif");
  EXPECT_EQ(header[0].bytes[37], 1);  // the face of "Default Sans Serif"
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(header[0].bytes.data()) + 43), "Page &P");
  // A font name of 31 characters is refused.
  EXPECT_EQ(item->SetFooter("f", std::string(31, 'x').c_str(), ""), ERR_FAILURE);

  char crc[32];
  ASSERT_EQ(item->CalculateRTItemCRC(crc, 4, 4), 0);
  EXPECT_EQ(std::string(crc).size(), 12u);
  TolvaRTItem loose(session.get());
  // An item that was not connected gives status 0 and an empty text, replacing the 12 digits left
  // in the buffer, whereas GetRTFields reports the missing connection.
  ASSERT_EQ(loose.CalculateRTItemCRC(crc, 4, 4), 0);
  EXPECT_STREQ(crc, "");
  EXPECT_EQ(loose.GetRTFields(fields, 0, 0), kStatusNotConnected);
  EXPECT_EQ(item->UnstoreForm(""), NOERROR);  // nothing stored: nothing to remove
  EXPECT_STREQ(item->SuggestOutputFormat(nullptr, nullptr, nullptr), "html");
}

TEST_F(FileData, ExportOfAFileResourceItemWritesItsFile) {
  NOTEID id = Resource(FileDataValues("file body"));
  tolva_test::Note note = tolva_test::OpenNote(db, id);
  TolvaRTItem item(session.get());
  ASSERT_EQ(item.ConnectBackend(note, "$FileData", 0), 0);
  std::string out = folder_.Path("resource.txt");
  // The same ".txt" name and no format that rich text could not use is fine here, because a
  // "$FileData" item is exported as the file it holds, not as records.
  ASSERT_EQ(item.Export(out.c_str(), ""), 0);
  EXPECT_EQ(tolva_test::ReadFile(out), "file body");
}

}  // namespace
