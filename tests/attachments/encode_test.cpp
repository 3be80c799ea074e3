// An attachment as base64 text in the four line modes (checked by Python's base64 and json),
// into a file, a buffer and a cache; the repair of a compressed attachment through a temporary
// copy; an attachment's text lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "attachments/attach.h"
#include "attachments/encode.h"
#include "attachments/scanner.h"
#include "platform/notes.h"
#include "session/caches.h"
#include "support/process.h"
#include "support/session_test.h"
#include "support/store_support.h"

namespace {

namespace fs = std::filesystem;

// Attach puts bytes on the test's own note under a name, and ToFile encodes what that note holds,
// so a name has to be attached before its text is asked for. Members are destroyed in reverse
// order, so note goes before the db it was made in.
class Encoding : public tolva_test::SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    db = tolva_test::CreateDb("enc.nsf");
    note = tolva_test::NewNote(db);
  }
  void Attach(const std::string& name, const std::string& bytes) {
    ASSERT_EQ(AttachBufferAsFile(db, note, name.c_str(), bytes.data(), DWORD(bytes.size())),
              NOERROR);
  }
  // A null buffer of length 0 with an open file selects the file as target. The path is the same
  // at each call and "wb" empties it first, so a call that writes nothing gives an empty string,
  // not the text of the call before.
  std::string ToFile(const std::string& name, WORD mode, STATUS* status = nullptr) {
    std::string path = folder_.Path("encoded.txt");
    FILE* f = std::fopen(path.c_str(), "wb");
    STATUS st = WriteAttachmentEncoded(s.get(), note, nullptr, 0, name.c_str(), nullptr, f, mode,
                                       nullptr);
    std::fclose(f);
    if (status) *status = st;
    return tolva_test::ReadFile(path);
  }
  tolva_test::Db db;
  tolva_test::Note note;
};

// Every length from 0 to 200 and 5 MB, in every mode, decodes to the source; the lines have the
// mode's form.
TEST_F(Encoding, EveryModeDecodesToTheSource) {
  if (!tolva_test::HaveTool("/usr/bin/python3")) GTEST_SKIP() << "/usr/bin/python3 missing";
  std::string dir = folder_.Path("b64");
  fs::create_directories(dir);
  std::vector<size_t> lengths;
  // 0 to 200 covers the three base64 remainders and the full lines: 57 bytes fill 76 characters,
  // so 57, 114 and 171 end exactly on a line. In mode 2 it is 51 bytes for the 68 characters after
  // the space.
  for (size_t n = 0; n <= 200; ++n) lengths.push_back(n);
  lengths.push_back(5u << 20);
  for (size_t n : lengths) {
    std::string bytes = tolva_test::RandomBytes(n, unsigned(n + 7));
    std::string name = "f" + std::to_string(n);
    Attach(name, bytes);
    tolva_test::WriteFile(dir + "/" + name + ".bin", bytes);
    for (WORD mode = 0; mode <= 3; ++mode) {
      STATUS st = 1;
      std::string text = ToFile(name, mode, &st);
      ASSERT_EQ(st, NOERROR);
      tolva_test::WriteFile(dir + "/" + name + ".m" + std::to_string(mode), text);
      // Into a buffer: the same text, and 1033 one byte short.
      if (n <= 200) {
        // The extra byte is for the closing zero, and the x fill shows that the zero was really
        // written. In mode 1, 3 bytes give 4 characters and a line feed: the buffer is 6 long and
        // buffer[5] becomes zero.
        std::string buffer(text.size() + 1, 'x');
        DWORD written = 0;
        ASSERT_EQ(WriteAttachmentEncoded(s.get(), note, buffer.data(), DWORD(buffer.size()),
                                         name.c_str(), nullptr, nullptr, mode, &written),
                  NOERROR);
        EXPECT_EQ(std::string(buffer.data(), written), text);
        EXPECT_EQ(buffer[written], '\0');
        if (mode != kLineModeJson) {
          EXPECT_EQ(EncodedAttachmentLength(DWORD(n), mode), text.size());
        }
        if (!text.empty()) {
          // One byte is missing for the closing zero. The buffer still holds the text of the
          // successful call, so the empty string and the count of 0 show that a failure clears
          // both.
          EXPECT_EQ(WriteAttachmentEncoded(s.get(), note, buffer.data(), DWORD(text.size()),
                                           name.c_str(), nullptr, nullptr, mode, &written),
                    ERR_NOT_FIT);
          EXPECT_EQ(buffer[0], '\0');
          EXPECT_EQ(written, 0u);
        }
      }
    }
  }
  // The script splits each text at its mode's line end; a text that ends with one leaves an empty
  // last element, which is dropped. The lines before the last must have the full width. Mode 3 is
  // put in quotes and parsed as a JSON string first, which turns its escapes into CR LF.
  // validate=True makes the decoder refuse characters outside the alphabet instead of skipping
  // them.
  const char* script = R"PY(
import base64, json, os, sys
d = sys.argv[1]
bad = []
for f in sorted(os.listdir(d)):
    if not f.endswith('.bin'):
        continue
    name = f[:-4]
    src = open(os.path.join(d, f), 'rb').read()
    for mode in range(4):
        text = open(os.path.join(d, name + '.m%d' % mode), 'rb').read().decode('ascii')
        if mode == 3:
            if '\n' in text or '\r' in text:
                bad.append((name, mode, 'raw line break')); continue
            text = json.loads('"' + text + '"')
            ends, width = '\r\n', 76
        else:
            ends, width = ['\r\n', '\n', '\n'][mode], [76, 76, 69][mode]
        lines = text.split(ends)
        if text and (lines[-1] != '' or any('\r' in l or '\n' in l for l in lines[:-1])):
            bad.append((name, mode, 'line ends')); continue
        lines = lines[:-1]
        if mode == 2 and any(not l.startswith(' ') for l in lines):
            bad.append((name, mode, 'no leading space')); continue
        if any(len(l) > width for l in lines) or any(len(l) != width for l in lines[:-1]):
            bad.append((name, mode, 'widths')); continue
        if base64.b64decode(''.join(l.strip() for l in lines), validate=True) != src:
            bad.append((name, mode, 'bytes'))
print(bad if bad else 'ok')
)PY";
  tolva_test::WriteFile(folder_.Path("check.py"), script);
  std::string out;
  ASSERT_EQ(tolva_test::RunCommand("/usr/bin/python3 '" + folder_.Path("check.py") + "' '" + dir + "'", &out),
            0);
  EXPECT_EQ(out, "ok\n");
}

TEST_F(Encoding, CacheTargetAndMissingNames) {
  std::string bytes = tolva_test::RandomBytes(70000, 11);
  Attach("a.bin", bytes);
  DWORD written = 0;
  // The name is found without regard to case. 70,000 bytes give 93,336 characters on 1,229 lines,
  // so the count with one line feed a line is 94,565, and the loop below joins however many
  // entries hold them.
  ASSERT_EQ(EncodeAttachmentToCache(s.get(), note, "enc", "A.BIN", nullptr, 1, &written), NOERROR);
  EXPECT_EQ(written, s->LengthOfCachedStuff("enc"));
  std::string cached;
  for (cachedstuff_info* c = s->GetNextCache("enc", nullptr); c; c = s->GetNextCache("enc", c))
    cached.append(c->buffer, c->used);
  EXPECT_EQ(cached, ToFile("a.bin", 1));
  ASSERT_EQ(EncodeAttachmentToCache(s.get(), note, nullptr, "a.bin", nullptr, 0, &written), NOERROR);
  EXPECT_EQ(s->LengthOfCachedStuff("n/a"), written);
  EXPECT_EQ(EncodeAttachmentToCache(s.get(), note, "x", "none", nullptr, 0, &written), ERR_BAD_ARG);
  STATUS st = 0;
  EXPECT_EQ(ToFile("none", 0, &st), "");
  EXPECT_EQ(st, ERR_BAD_ARG);
  char buffer[16];
  EXPECT_EQ(WriteAttachmentEncoded(s.get(), note, buffer, sizeof buffer, "a.bin", nullptr, nullptr,
                                   0, &written),
            ERR_NOT_FIT);
}

// A compressed attachment is extracted; one whose stored object is as large as the file goes
// through a "CX" temporary copy that is gone afterwards.
TEST_F(Encoding, CompressedAttachmentsAndTheRepairedCopy) {
  std::string work = folder_.Path("work");
  fs::create_directories(work);
  // The temporary directory is one that starts empty, so finding it empty at the end proves that
  // the copy was removed.
  folder_.SetIni("$QuarnTempDirectory=" + work + "/\n");
  std::string bytes = tolva_test::RandomBytes(100000, 5);
  DWORD id = 0;
  ASSERT_EQ(NSFDbAllocObject(db, DWORD(bytes.size()), 1, 0, &id), NOERROR);
  ASSERT_EQ(WriteObjectBytes(db, id, 0, reinterpret_cast<const BYTE*>(bytes.data()),
                             DWORD(bytes.size())),
            NOERROR);
  FILEOBJECT record{};
  record.Header.RRV = id;
  // The record calls the object compressed, yet the object holds the plain 100,000 bytes and
  // FileSize says 100,000 too. Equal sizes are the mark of the defect whose detection and
  // correction the log has to show.
  record.CompressionType = 2;
  record.FileSize = DWORD(bytes.size());
  ASSERT_EQ(AppendFileObjectItem(note, record, "packed.bin", 10, nullptr), NOERROR);
  Attach("plain.bin", bytes);
  nrt_test::ClearLog();
  // Both calls write the same file, but each returns its text by value before the other starts, so
  // the order in which they run does not matter.
  for (WORD mode = 0; mode <= 3; ++mode) EXPECT_EQ(ToFile("packed.bin", mode), ToFile("plain.bin", mode));
  bool detected = false, corrected = false;
  for (const std::string& line : nrt_test::LogLines()) {
    if (line.find("Defect detected! Attachment with incorrect compression size.") != std::string::npos)
      detected = true;
    if (line.find("Defect corrected!") != std::string::npos) corrected = true;
  }
  EXPECT_TRUE(detected);
  EXPECT_TRUE(corrected);
  EXPECT_TRUE(fs::is_empty(work));
}

TEST_F(Encoding, TextLinesLoseTheirCarriageReturns) {
  std::string longLine(10000, 'w');
  std::string text = "one\r\ntwo\rlone\r\n" + longLine;
  Attach("t.txt", text);
  // A CR LF pair split by the extraction's blocks still counts as a pair.
  std::string split(16383, 'a');
  // The 16,383 letters put the CR at offset 16,383 and the LF at 16,384, on either side of a 16 KB
  // boundary. The last CR has nothing after it and must still be written.
  split += "\r\nb\r";
  Attach("split.txt", split);
  std::string path = folder_.Path("lines.txt");
  for (const auto& [name, expected] :
       {std::pair<std::string, std::string>{"t.txt", "one\ntwo\rlone\n" + longLine},
        {"split.txt", std::string(16383, 'a') + "\nb\r"}}) {
    FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_EQ(WriteAttachmentTextToFile(note, name.c_str(), nullptr, f), NOERROR);
    std::fclose(f);
    EXPECT_EQ(tolva_test::ReadFile(path), expected);
  }
  EXPECT_EQ(WriteAttachmentTextToFile(note, "t.txt", nullptr, nullptr), NOERROR);
  EXPECT_EQ(WriteAttachmentTextToFile(note, "none", nullptr, stdout), ERR_BAD_ARG);
  ASSERT_EQ(SendAttachmentTextToActOnText(s.get(), note, "t.txt", nullptr), NOERROR);
  std::string acted;
  for (cachedstuff_info* c = s->GetNextCache(kActOnTextCache, nullptr); c;
       c = s->GetNextCache(kActOnTextCache, c))
    acted.append(c->buffer, c->used);
  // Here the line ends are dropped altogether, not turned into line feeds; the lone CR stays as in
  // the file.
  EXPECT_EQ(acted, "onetwo\rlone" + longLine);
}

// The session's cache writer reaches attachments through the hooks.
TEST_F(Encoding, CacheEntriesNamingAttachmentsAreWrittenThroughTheHooks) {
  InstallAttachmentHooks();
  Attach("note.txt", "x\r\ny");
  Attach("data.bin", "Man");
  s->CopyToCachedStuff(5, "out", "head ", 0);
  // The first argument is the length of the string, and with a flag the string is the name of an
  // attachment on the note, not text to write.
  s->CopyToCachedStuff(8, "out", "note.txt", kCacheEntryAttachmentText);
  s->CopyToCachedStuff(8, "out", "data.bin", kCacheEntryAttachmentBase64);
  std::string path = folder_.Path("cache.txt");
  FILE* f = std::fopen(path.c_str(), "wb");
  EXPECT_EQ(WriteCacheEntriesToFile(s.get(), note, f, "out"), NOERROR);
  std::fclose(f);
  // The three entries follow each other without a separator: "head " as it stands, the text with
  // CR LF made LF, and the 3 bytes "Man" as TWFu with the line feed of the encoder.
  EXPECT_EQ(tolva_test::ReadFile(path), "head x\nyTWFu\n");
}

}  // namespace
