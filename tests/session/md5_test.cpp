// MD5: the RFC 1321 suite, md5sum on random data, incremental pieces, messages of 512 MiB and
// more, image records in any segmentation, CD storage attachments fed in pieces, attachments
// and image resources in a real database, and MIME encoded words read back by Python.
#include "session/md5.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "platform/attach.h"
#include "platform/database.h"
#include "platform/item.h"
#include "platform/note.h"
#include "platform/notes.h"
#include "support/process.h"
#include "support/test_env.h"

namespace {

using tolva_test::RandomBytes;
using tolva_test::RunCommand;

// Data must not be empty: the one-shot call answers ERR_FAILURE for zero bytes, which would fail
// the check here. Returning std::string lets callers compare a char buffer with it by content
// rather than by address.
std::string Digest(const std::string& data) {
  char hex[kMd5HexSize];
  EXPECT_EQ(Md5DigestHex(data.data(), data.size(), hex, sizeof hex), NOERROR);
  return hex;
}

// Feeds the data in the given piece sizes, starting over at the first size when the list runs out.
// The list needs at least one nonzero size, or the loop could not advance. Empty data skips the
// loop, so the digest of no bytes comes from init and final alone.
std::string Incremental(const std::string& data, const std::vector<size_t>& pieces) {
  Md5Context c;
  EXPECT_EQ(Md5Init(&c), NOERROR);
  size_t pos = 0;
  for (size_t i = 0; pos < data.size(); ++i) {
    // The last piece is cut to what remains: 130 bytes with sizes 64 and 7 are fed as 64, 7 and
    // 59.
    size_t n = std::min(pieces[i % pieces.size()], data.size() - pos);
    EXPECT_EQ(Md5Update(&c, data.data() + pos, n), NOERROR);
    pos += n;
  }
  char hex[kMd5HexSize];
  EXPECT_EQ(Md5FinalHex(&c, hex, sizeof hex), NOERROR);
  return hex;
}

TEST(Md5, Rfc1321Suite) {
  const char* suite[][2] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (auto& s : suite) {
    // A piece size of 1000 exceeds every text in the suite, so each goes in with one update, and
    // the empty one with none.
    EXPECT_EQ(Incremental(s[0], {1000}), s[1]) << s[0];
    if (*s[0]) {
      EXPECT_EQ(Digest(s[0]), s[1]) << s[0];
    }
  }
  char hex[kMd5HexSize];
  EXPECT_EQ(Md5DigestHex("", 0, hex, sizeof hex), ERR_FAILURE);  // the one-shot form refuses
  EXPECT_EQ(Md5DigestHex(nullptr, 3, hex, sizeof hex), ERR_FAILURE);
  // 32 bytes hold the digits but not the terminating null, so the buffer counts as too small.
  EXPECT_EQ(Md5DigestHex("abc", 3, hex, 32), ERR_NOT_FIT);
  EXPECT_EQ(Md5Init(nullptr), ERR_FAILURE);
}

TEST(Md5, MatchesMd5sumAcrossPaddingBoundaries) {
  tolva_test::TempDataFolder folder;
  // MD5 appends one marker byte and an 8-byte length, then works in 64-byte blocks. 55 bytes are
  // the most that still end in one block (55 + 1 + 8 = 64), and 56 need a second. 119 and 120 are
  // the same edge one block later.
  std::vector<size_t> lengths = {1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 1000, 65536};
  std::mt19937 rng(3);
  // The fixed seed repeats the same lengths in each run, and the + 1 keeps out zero, which Digest
  // cannot take.
  for (int i = 0; i < 10; ++i) lengths.push_back(rng() % 5000 + 1);
  std::string path = folder.Path("m.bin");
  for (size_t n : lengths) {
    std::string data = RandomBytes(n, unsigned(n));
    tolva_test::WriteFile(path, data);
    std::string out;
    ASSERT_EQ(RunCommand("md5sum " + path, &out), 0);
    // md5sum prints the 32 digits first and the file name after them.
    std::string want = out.substr(0, 32);
    EXPECT_EQ(Digest(data), want) << n;
    // Pieces of 1 and 63 fill a block exactly before the 100 runs over the next boundary. In the
    // line below, 64 enters as a whole block at first, but after the 7 it straddles two.
    EXPECT_EQ(Incremental(data, {1, 63, 100}), want) << n;
    EXPECT_EQ(Incremental(data, {64, 7}), want) << n;
  }
  // 164 bytes in pieces of 1, 63 and 100 equal one call.
  std::string d164 = RandomBytes(164, 164);
  EXPECT_EQ(Incremental(d164, {1, 63, 100}), Digest(d164));
}

TEST(Md5, MessagesOf512MiBAndMore) {
  // The bit count of 2^32 and more no longer fits 32 bits.
  Md5Context c;
  Md5Init(&c);
  std::vector<char> zeros(1 << 20, 0);
  // 512 updates of 1 MiB make 2^29 bytes, which is 2^32 bits. The three bytes that follow bring
  // the count to 2^32 + 24, so a counter that lost its carry would pad with 24 and give another
  // digest.
  for (int i = 0; i < 512; ++i) Md5Update(&c, zeros.data(), zeros.size());
  Md5Update(&c, "abc", 3);
  char hex[kMd5HexSize];
  EXPECT_EQ(Md5FinalHex(&c, hex, sizeof hex), NOERROR);
  EXPECT_STREQ(hex, "a3ccf7c5cf278a179e6bf3514b6931b2");  // hashlib over the same bytes
}

// --- image records ------------------------------------------------------------------------

struct TestNode {
  WORD signature = 0;
  DWORD length = 0;
  // Points into this node's own storage, so a copied node would still refer to the original's
  // bytes.
  const BYTE* bytes = nullptr;
  TestNode* next = nullptr;
  std::vector<BYTE> storage;
};

// Writes the low byte first whatever the host's byte order: 125 becomes 7D 00.
void Put16(BYTE* p, WORD x) {
  p[0] = BYTE(x);
  p[1] = BYTE(x >> 8);
}
void Put32(BYTE* p, DWORD x) {
  for (int i = 0; i < 4; ++i) p[i] = BYTE(x >> (8 * i));
}

// The stored record bytes of an image header, a signature-82 record and image segments.
std::vector<std::vector<BYTE>> ImageRecords(const std::string& data,
                                            const std::vector<size_t>& sizes, bool header2,
                                            DWORD declared) {
  std::vector<std::vector<BYTE>> records;
  std::vector<BYTE> h(28, 0);
  // The zero high byte of this word marks a record whose length follows as four bytes. Records
  // elsewhere in these tests have FF there for a two-byte length, or the length itself.
  Put16(&h[0], 125);
  Put32(&h[2], 28);
  // With a second header the size here stays zero, so a digest can come out right only if the size
  // is taken from the signature-82 record.
  Put32(&h[12], header2 ? 0 : declared);
  records.push_back(h);
  if (header2) {
    std::vector<BYTE> h2(20, 0);  // byte-length header: signature 82, length 20
    h2[0] = 82;
    h2[1] = 20;
    Put32(&h2[4], declared);
    records.push_back(h2);
  }
  size_t pos = 0;
  for (size_t n : sizes) {
    // Ten bytes of segment header come before the image bytes. The sizes together must not exceed
    // the data, since the copy below does not check.
    std::vector<BYTE> seg(10 + n, 0);
    Put16(&seg[0], 124);
    Put32(&seg[2], DWORD(seg.size()));
    Put16(&seg[6], WORD(n));
    // The data size rounded up to even, 333 giving 334. Only the field is rounded: the record
    // itself ends without a pad byte, which CdStorage adds when it lays records out.
    Put16(&seg[8], WORD(n + (n & 1)));
    memcpy(seg.data() + 10, data.data() + pos, n);
    pos += n;
    records.push_back(seg);
  }
  return records;
}

// A deque keeps its elements in place while it grows and when it is moved out on return, so the
// next and bytes pointers stay valid. A copy of the result would still point into the source.
std::deque<TestNode> Chain(const std::vector<std::vector<BYTE>>& records) {
  std::deque<TestNode> nodes;
  for (const auto& r : records) {
    nodes.emplace_back();
    TestNode& n = nodes.back();
    n.storage = r;
    // Takes the low byte alone, because the high byte may carry a length: the second header starts
    // with 82 and 20, and its signature is 82.
    n.signature = WORD(r[0]);
    n.length = DWORD(r.size());
    n.bytes = n.storage.data();
  }
  // Writing i + 1 < size, not i < size - 1, keeps an empty chain from wrapping around.
  for (size_t i = 0; i + 1 < nodes.size(); ++i) nodes[i].next = &nodes[i + 1];
  return nodes;
}

TEST(Md5Image, AnySegmentationGivesTheSameDigest) {
  std::string data = RandomBytes(1000, 21);
  std::string want = Digest(data);
  // Each split adds up to 1000, and the odd sizes make the rounded size field differ from the real
  // one.
  std::vector<std::vector<size_t>> splits = {{1000}, {333, 333, 334}, {1, 63, 64, 872}, {999, 1}};
  for (bool header2 : {false, true}) {
    for (const auto& split : splits) {
      auto nodes = Chain(ImageRecords(data, split, header2, DWORD(data.size())));
      char hex[kMd5HexSize];
      EXPECT_EQ(Md5ImageDigestHex(&nodes.front(), hex, sizeof hex), NOERROR);
      EXPECT_EQ(hex, want) << split.size() << " " << header2;
    }
  }
  // The declared size rules: a shorter one digests a prefix, a longer one pads with zeros.
  auto shorter = Chain(ImageRecords(data, {500, 500}, true, 700));
  char hex[kMd5HexSize];
  EXPECT_EQ(Md5ImageDigestHex(&shorter.front(), hex, sizeof hex), NOERROR);
  // The cut at 700 falls 200 bytes into the second segment.
  EXPECT_EQ(hex, Digest(data.substr(0, 700)));
  auto longer = Chain(ImageRecords(data, {500, 500}, false, 1100));
  EXPECT_EQ(Md5ImageDigestHex(&longer.front(), hex, sizeof hex), NOERROR);
  EXPECT_EQ(hex, Digest(data + std::string(100, '\0')));
  // Not an image header followed by image data.
  EXPECT_EQ(Md5ImageDigestHex(&longer[1], hex, sizeof hex), ERR_FAILURE);
  auto headerOnly = Chain({ImageRecords(data, {}, false, 10)[0]});
  EXPECT_EQ(Md5ImageDigestHex(&headerOnly.front(), hex, sizeof hex), ERR_FAILURE);
}

// The bytes of a stored graphic: segment count and sizes, then segments of a type word and
// records (each padded to even).
std::string CdStorage(const std::vector<std::vector<std::vector<BYTE>>>& segments) {
  // The sizes stand before the segments but are known only once each is built, so the two parts
  // grow separately and are joined at the end.
  std::string body, head;
  auto word = [](std::string& s, WORD w) {
    s += char(w & 0xFF);
    s += char(w >> 8);
  };
  word(head, WORD(segments.size()));
  for (const auto& records : segments) {
    std::string seg;
    word(seg, 1);
    for (const auto& r : records) {
      seg.append(reinterpret_cast<const char*>(r.data()), r.size());
      // The pad byte counts in the segment's size: a 1,011-byte record takes 1,012. The total,
      // type word included, must fit 16 bits.
      if (r.size() & 1) seg += '\0';
    }
    word(head, WORD(seg.size()));
    body += seg;
  }
  return head + body;
}

TEST(Md5Image, CdStorageFedInPieces) {
  std::string data = RandomBytes(3001, 22);
  auto records = ImageRecords(data, {1001, 999, 1001}, true, DWORD(data.size()));
  std::vector<BYTE> text = {0x85, 0xFF, 8, 0, 'a', 'b', 'c', 'd'};  // word-length record
  std::vector<BYTE> para = {0x81, 2};                               // byte-length record
  // Three segments: header records and two image segments, text, the last segment.
  std::string stored = CdStorage(
      {{records[0], records[1], para, records[2]}, {text, records[3]}, {records[4], para}});
  std::string want = Digest(data);
  // One-byte pieces split every size, signature and length field across calls, while 16,384
  // exceeds the whole 3,108-byte stream and feeds it at once.
  for (size_t piece : {size_t(1), size_t(7), size_t(64), size_t(1000), size_t(16384)}) {
    CdStorageImageDigest d;
    for (size_t pos = 0; pos < stored.size(); pos += piece) {
      size_t n = std::min(piece, stored.size() - pos);
      ASSERT_EQ(d.Feed(reinterpret_cast<const BYTE*>(stored.data()) + pos, n), NOERROR);
    }
    char hex[kMd5HexSize];
    EXPECT_EQ(d.FinishHex(hex, sizeof hex), NOERROR);
    EXPECT_EQ(hex, want) << piece;
  }
  // The same image held as records digests alike.
  auto nodes = Chain(records);
  char hex[kMd5HexSize];
  Md5ImageDigestHex(&nodes.front(), hex, sizeof hex);
  EXPECT_EQ(hex, want);

  // Returns the first failure, whether feeding or finishing reports it, so the cases below do not
  // depend on which step notices.
  auto feed = [](const std::string& bytes) {
    CdStorageImageDigest d;
    STATUS s = d.Feed(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size());
    char out[kMd5HexSize];
    return s ? s : d.FinishHex(out, sizeof out);
  };
  // The explicit length is needed because a literal starting with a null would otherwise make an
  // empty string.
  EXPECT_EQ(feed(std::string("\0\0", 2)), ERR_FAILURE);               // no segments
  EXPECT_EQ(feed(std::string("\xe9\x03", 2)), ERR_FAILURE);           // 1,001 segments
  // The three bytes dropped are the last byte-length record and a pad byte. All image bytes are
  // still present, yet the stream is refused for ending before its announced size.
  EXPECT_EQ(feed(stored.substr(0, stored.size() - 3)), ERR_FAILURE);  // cut short
  std::string tooLong = stored;
  // The size was 1,064 (28 04 in storage order), so both bytes are set. Four leaves two bytes
  // after the type word, too few for the 28-byte header.
  tooLong[2] = 4;  // the first segment's size no longer holds its first record
  tooLong[3] = 0;
  EXPECT_EQ(feed(tooLong), ERR_FAILURE);
}

class Md5Store : public tolva_test::PlatformTest {};

TEST_F(Md5Store, AttachmentsAndImageResources) {
  ASSERT_EQ(NSFDbCreate("md5.nsf", DBCLASS_NOTEFILE, FALSE), NOERROR);
  DBHANDLE db = 0;
  ASSERT_EQ(NSFDbOpen("md5.nsf", &db), NOERROR);
  NOTEHANDLE note = 0;
  ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);

  std::string content = RandomBytes(40000, 31);  // more than two extraction blocks
  std::string path = folder_.Path("Picture.BIN");
  tolva_test::WriteFile(path, content);
  // The same file is attached under two names, so the note has several $FILE items to tell apart
  // by name.
  ASSERT_EQ(NSFNoteAttachFile(note, "$FILE", 5, path.c_str(), "other.bin", 0), NOERROR);
  ASSERT_EQ(NSFNoteAttachFile(note, "$FILE", 5, path.c_str(), "Picture.BIN", 0), NOERROR);
  std::string image = RandomBytes(25000, 32);
  auto records = ImageRecords(image, {10240, 10240, 4520}, false, DWORD(image.size()));
  std::string stored = CdStorage({{records[0], records[1]}, {records[2], records[3]}});
  std::string storedPath = folder_.Path("graphic");
  tolva_test::WriteFile(storedPath, stored);
  ASSERT_EQ(NSFNoteAttachFile(note, "$FILE", 5, storedPath.c_str(), "Graphic", 0x0800), NOERROR);

  char hex[kMd5HexSize];
  // The lookup ignores case but wants the whole name: the shortened name two lines below finds
  // nothing.
  EXPECT_EQ(GetAttachmentMD5(note, hex, sizeof hex, "picture.bin", 0), NOERROR);
  EXPECT_EQ(hex, Digest(content));
  EXPECT_EQ(GetAttachmentMD5(note, hex, sizeof hex, "picture.bi", 0), ERR_BAD_ARG);
  EXPECT_EQ(GetAttachedImageMD5(note, hex, sizeof hex, "GRAPHIC"), NOERROR);
  // The digest covers the image bytes alone, not the stored graphic with its headers and sizes.
  EXPECT_EQ(hex, Digest(image));
  EXPECT_EQ(GetAttachedImageMD5(note, hex, sizeof hex, "nothing"), ERR_BAD_ARG);

  // An image resource: a design note with flags "i" whose $ImageData holds the records,
  // split over two values of the item.
  NOTEHANDLE res = 0;
  ASSERT_EQ(NSFNoteCreate(db, &res), NOERROR);
  WORD formClass = NOTE_CLASS_FORM;
  ASSERT_EQ(NSFNoteSetInfo(res, _NOTE_CLASS, &formClass), NOERROR);
  ASSERT_EQ(NSFItemSetText(res, "$TITLE", "logo.gif", MAXWORD), NOERROR);
  ASSERT_EQ(NSFItemSetText(res, "$Flags", "i", MAXWORD), NOERROR);
  std::string v1, v2;
  // The first two records go to one value and the last two to the other, so the break falls
  // between records. Their lengths, 28, 10,250, 10,250 and 4,530, are even, so no pad bytes are
  // needed.
  for (size_t i = 0; i < records.size(); ++i) {
    std::string& v = i < 2 ? v1 : v2;
    v.append(reinterpret_cast<const char*>(records[i].data()), records[i].size());
  }
  ASSERT_EQ(NSFItemAppend(res, 0, "$ImageData", 10, TYPE_COMPOSITE, v1.data(), DWORD(v1.size())),
            NOERROR);
  ASSERT_EQ(NSFItemAppend(res, 0, "$ImageData", 10, TYPE_COMPOSITE, v2.data(), DWORD(v2.size())),
            NOERROR);
  // The lookup below gets the database and a title, not this note handle, so the note has to be
  // saved first.
  ASSERT_EQ(NSFNoteUpdate(res, 0), NOERROR);
  EXPECT_EQ(GetImageResourceMD5(nullptr, db, "logo.gif", hex, sizeof hex), NOERROR);
  EXPECT_EQ(hex, Digest(image));
  EXPECT_EQ(GetImageResourceMD5(nullptr, db, "none.gif", hex, sizeof hex), ERR_ITEM_NOT_FOUND);
  EXPECT_EQ(GetImageResourceMD5(nullptr, db, nullptr, hex, sizeof hex), ERR_FAILURE);

  NSFNoteClose(res);
  NSFNoteClose(note);
  NSFDbClose(db);
}

// --- encoded words ------------------------------------------------------------------------

std::string Word(const char* text, bool encode, bool json, size_t size = 512,
                 STATUS* status = nullptr) {
  // The buffer starts zeroed, so the result reads as an empty text even if the call writes
  // nothing. The size must therefore be at least 1.
  std::vector<char> dest(size);
  STATUS s = EncodeMimeHeaderWord(nullptr, text, dest.data(), dest.size(), 0, encode, json);
  if (status) *status = s;
  return dest.data();
}

TEST(Md5Mime, EncodedWords) {
  EXPECT_EQ(Word("Hello", true, false), "=?UTF-8?B?SGVsbG8=?=");
  EXPECT_EQ(Word("Hello", true, true), "=?UTF-8?B?SGVsbG8=?=");
  EXPECT_EQ(Word("a/b \"c\"", false, false), "a/b \"c\"");
  // The JSON flag escapes the slash as well as the quotes.
  EXPECT_EQ(Word("a/b \"c\"", false, true), "a\\/b \\\"c\\\"");
  EXPECT_EQ(Word(nullptr, true, false), "");
  char d[4];
  EXPECT_EQ(EncodeMimeHeaderWord(nullptr, "x", nullptr, 4, 0, true, false), ERR_BAD_ARG);
  EXPECT_EQ(EncodeMimeHeaderWord(nullptr, "x", d, 0, 0, true, false), ERR_BAD_ARG);

  // Long texts with the JSON flag: at most 159 characters, ending in a whole word.
  std::string longText;
  // Each round adds 6 bytes, 240 in all. They would need 320 base64 characters, so the 159 limit
  // forces a cut.
  for (int i = 0; i < 40; ++i) longText += "\xc3\xa9t\xc3\xa9 ";  // été, two-byte characters
  // Starts nonzero so that success can only come from the call.
  STATUS s = 1;
  std::string w = Word(longText.c_str(), true, true, 512, &s);
  EXPECT_EQ(s, NOERROR);
  EXPECT_LE(w.size(), 159u);
  EXPECT_EQ(w.substr(0, 10), "=?UTF-8?B?");
  EXPECT_EQ(w.substr(w.size() - 2), "?=");
  // A small buffer: answered 1033 with a shorter word that is still whole.
  std::string small = Word(longText.c_str(), true, false, 40, &s);
  EXPECT_EQ(s, ERR_NOT_FIT);
  // One of the 40 bytes is for the terminating null.
  EXPECT_LE(small.size(), 39u);
  EXPECT_EQ(small.substr(small.size() - 2), "?=");

  // Python's email package decodes every word to a prefix of the text, at a character boundary.
  tolva_test::TempDataFolder folder;
  // Each word ends in a newline, and the script drops the empty piece this leaves after the last
  // one.
  std::string words = Word("Grüße, Jürgen", true, false) + "\n" + w + "\n" + small + "\n";
  tolva_test::WriteFile(folder.Path("words.txt"), words);
  tolva_test::WriteFile(folder.Path("text.txt"), longText);
  // Parsing each line as a JSON string undoes the escapes of the second word and leaves the others
  // as they are. The unpacking accepts exactly one decoded part, and a character cut in half makes
  // the strict decode raise, so either fault gives a nonzero exit.
  std::string script =
      "import sys,json\n"
      "from email.header import decode_header\n"
      "text=open(sys.argv[2],encoding='utf-8').read()\n"
      "lines=open(sys.argv[1]).read().split('\\n')[:-1]\n"
      "out=[]\n"
      "for l in lines:\n"
      "  (b,cs),=decode_header(json.loads('\"'+l+'\"'))\n"
      "  out.append(b.decode(cs))\n"
      "ok=out[0]=='Grüße, Jürgen' and text.startswith(out[1]) and text.startswith(out[2])"
      " and len(out[1])>len(out[2])>0\n"
      "print(out)\n"
      "sys.exit(0 if ok else 1)\n";
  tolva_test::WriteFile(folder.Path("check.py"), script);
  std::string out;
  EXPECT_EQ(RunCommand("/usr/bin/python3 " + folder.Path("check.py") + " " + folder.Path("words.txt") + " " +
                           folder.Path("text.txt"),
                       &out),
            0)
      << out;
}

}  // namespace
