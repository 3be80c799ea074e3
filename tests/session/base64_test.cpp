// Base64: every line mode against coreutils base64 on random data of many lengths, the length
// estimates, destination checks, the decoder, the cache encoders and the image encoders over
// record chains split at awkward places.
#include "session/base64.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/notes.h"
#include "session/session.h"
#include "support/process.h"
#include "support/test_env.h"

namespace {

using tolva_test::RandomBytes;
using tolva_test::RunCommand;

// Replaces from left to right and resumes after the inserted text, so turning "\n" into "\r\n"
// does not match its own output again. `from` must not be empty, since an empty string is found at
// every position and the loop would not end.
std::string Replace(std::string s, const std::string& from, const std::string& to) {
  size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
  return s;
}

std::string Encode(const std::string& data, WORD mode, bool lineBreak, STATUS* status = nullptr) {
  // Three characters per byte cover the worst case. A full line of 57 bytes gives 76 characters,
  // at most 152 if each one is an escaped slash, plus 4 for the JSON line end: 156, below 171. The
  // 64 extra bytes serve short input.
  std::string out(data.size() * 3 + 64, '\0');
  DWORD written = 0;
  STATUS s = Base64EncodeData(nullptr, out.data(), DWORD(out.size()), data.data(),
                              DWORD(data.size()), nullptr, mode, lineBreak, &written);
  if (status) *status = s;
  // The buffer starts zero-filled, so this fails both when the count is off and when a NUL lands
  // inside the text.
  EXPECT_EQ(strlen(out.c_str()), written);
  out.resize(written);
  return out;
}

std::string Decode(const std::string& text) {
  // Four characters decode to at most three bytes, so the length of the text is always room
  // enough.
  std::string out(text.size(), '\0');
  DWORD written = 0;
  EXPECT_EQ(Base64Decode(text.data(), DWORD(text.size()), reinterpret_cast<BYTE*>(out.data()),
                         DWORD(out.size()), &written),
            NOERROR);
  out.resize(written);
  return out;
}

// A record node as the record lists hold them.
struct TestNode {
  WORD signature = 0;
  DWORD length = 0;
  // Points into `storage`, so that vector must not be resized once this is set; changing its bytes
  // in place is fine.
  const BYTE* bytes = nullptr;
  TestNode* next = nullptr;
  std::vector<BYTE> storage;
};

// Stores the low byte first: 60000 (0xEA60) becomes 0x60, 0xEA. The vector must already reach past
// `at + 1`, as nothing here grows it.
void Put16(std::vector<BYTE>& v, size_t at, WORD x) {
  v[at] = BYTE(x);
  v[at + 1] = BYTE(x >> 8);
}
void Put32(std::vector<BYTE>& v, size_t at, DWORD x) {
  for (int i = 0; i < 4; ++i) v[at + i] = BYTE(x >> (8 * i));
}

// An image header, an optional signature-82 record, the data in segments of the given sizes
// (a size of -1 takes the rest), and a text record after them. `slack` bytes of junk follow
// each segment's data inside its record.
class ImageChain {
 public:
  // The sizes must not add up to more than the data, and each must fit the 16-bit size fields of a
  // segment. A `declared` of 0xFFFFFFFF stands for the real data size.
  ImageChain(const std::string& data, std::vector<long> sizes, bool header2 = false,
             DWORD declared = 0xFFFFFFFF, size_t slack = 0) {
    if (declared == 0xFFFFFFFF) declared = DWORD(data.size());
    TestNode& h = Add(125, 28);
    // With a second header this field stays 0, so the data length is found only in the
    // signature-82 record.
    Put32(h.storage, 12, header2 ? 0 : declared);
    Put32(h.storage, 16, DWORD(sizes.size()));
    if (header2) {
      TestNode& h2 = Add(82, 20);
      h2.storage[0] = 82;  // byte-length header
      h2.storage[1] = 20;
      // Add has already written a four-byte length at offset 2. This record keeps its length in
      // byte 1, so the leftover 20 in byte 2 has to be cleared.
      for (int i = 2; i < 4; ++i) h2.storage[i] = 0;
      Put32(h2.storage, 4, declared);
    }
    size_t pos = 0;
    for (long size : sizes) {
      size_t n = size < 0 ? data.size() - pos : size_t(size);
      // The record length counts 10 bytes of segment header, the data and the slack, while the two
      // size words below count the data alone. An encoder that went by the record length would
      // emit the 0xEE junk.
      TestNode& seg = Add(124, DWORD(10 + n + slack));
      Put16(seg.storage, 6, WORD(n));
      Put16(seg.storage, 8, WORD(n));
      memcpy(seg.storage.data() + 10, data.data() + pos, n);
      for (size_t k = 0; k < slack; ++k) seg.storage[10 + n + k] = 0xEE;
      pos += n;
    }
    Add(0xFF85, 12);
    // Links are set once all nodes exist. The last node keeps its null `next`, which ends the
    // chain.
    for (size_t i = 0; i + 1 < nodes_.size(); ++i) nodes_[i].next = &nodes_[i + 1];
  }
  const TestNode* head() const { return &nodes_.front(); }
  // Index 0 is the image header. The first segment is node 1, or node 2 when there is a
  // signature-82 record.
  TestNode& node(size_t i) { return nodes_[i]; }

 private:
  // `length` must be at least 6, because the signature and length fields are written into the
  // first six bytes. The storage gets its final size before `bytes` takes its address.
  TestNode& Add(WORD signature, DWORD length) {
    nodes_.emplace_back();
    TestNode& n = nodes_.back();
    n.signature = signature;
    n.length = length;
    n.storage.assign(length, 0);
    // Only the low byte goes into the record, so 0xFF85 is stored as 0x85 while the node's own
    // field keeps the full value.
    Put16(n.storage, 0, signature & 0xFF);
    Put32(n.storage, 2, length);
    n.bytes = n.storage.data();
    return n;
  }
  // A deque leaves its elements in place when it grows at the end, so references returned by Add
  // outlive later calls.
  std::deque<TestNode> nodes_;
};

TEST(Base64, Rfc4648Vectors) {
  const char* vectors[][2] = {{"", ""},
                              {"f", "Zg=="},
                              {"fo", "Zm8="},
                              {"foo", "Zm9v"},
                              {"foob", "Zm9vYg=="},
                              {"fooba", "Zm9vYmE="},
                              {"foobar", "Zm9vYmFy"}};
  for (auto& v : vectors) {
    EXPECT_EQ(Encode(v[0], kBase64LineCrLf, false), v[1]);
    EXPECT_EQ(Decode(v[1]), v[0]);
  }
  // Results from 0 to 63 are digit values. Padding gives -2 and a foreign character -1, so the two
  // can be told apart.
  EXPECT_EQ(Base64DecodeChar('A'), 0);
  EXPECT_EQ(Base64DecodeChar('/'), 63);
  EXPECT_EQ(Base64DecodeChar('='), -2);
  EXPECT_EQ(Base64DecodeChar('-'), -1);
}

TEST(Base64, EveryModeMatchesCoreutils) {
  // Many of these lengths sit on or beside a line boundary: 54 bytes fill a line of 72 characters
  // and 57 bytes a line of 76, with 108, 114 and 171 as multiples.
  std::vector<size_t> lengths = {0,   1,   2,    3,    4,    53,    54,    55,  56,
                                 57,  58,  59,   107,  108,  109,   113,   114, 115,
                                 171, 172, 1000, 4096, 4097, 65535, 100001};
  // The fixed seed yields the same extra lengths on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (int i = 0; i < 20; ++i) lengths.push_back(rng() % 3000);
  tolva_test::TempDataFolder folder;
  const std::string path = folder.Path("data.bin");
  for (size_t n : lengths) {
    std::string data = RandomBytes(n, unsigned(n) + 1);
    tolva_test::WriteFile(path, data);
    std::string w76, w72, w0;
    ASSERT_EQ(RunCommand("base64 -w 76 " + path, &w76), 0);
    ASSERT_EQ(RunCommand("base64 -w 72 " + path, &w72), 0);
    ASSERT_EQ(RunCommand("base64 -w 0 " + path, &w0), 0);
    SCOPED_TRACE(n);
    EXPECT_EQ(Encode(data, kBase64LineLf, true), w76);
    EXPECT_EQ(Encode(data, 9, true), w76);  // any other mode is LF
    EXPECT_EQ(Encode(data, kBase64LineCrLf, true), Replace(w76, "\n", "\r\n"));
    std::string spaced = Replace(w72, "\n", "\n ");
    // Replace also put a space behind the final LF. For 108 bytes the result is 72 + 2 + 72 + 1 =
    // 147 characters.
    if (!spaced.empty()) spaced.pop_back();  // no space after the last line
    EXPECT_EQ(Encode(data, kBase64LineLfSpace, true), spaced);
    // In JSON mode a line end is four visible characters, backslash r backslash n, and each slash
    // gains a backslash. Lines still break after 76 digits, before the escapes are counted.
    std::string json = Replace(Replace(Replace(w76, "/", "\\/"), "\n", "\\r\\n"), "\r", "");
    EXPECT_EQ(Encode(data, kBase64LineJson, true), json);
    for (WORD mode : {kBase64LineCrLf, kBase64LineLf, kBase64LineLfSpace}) {
      EXPECT_EQ(Encode(data, mode, false), w0);
    }
    // Slashes are escaped even when no line breaks are asked for.
    EXPECT_EQ(Encode(data, kBase64LineJson, false), Replace(w0, "/", "\\/"));

    // The estimates size the buffers of modes 0 and 1 exactly.
    EXPECT_EQ(Base64EncodedLength(DWORD(n), true, true), w76.size());
    EXPECT_EQ(Base64EncodedLength(DWORD(n), false, true), Replace(w76, "\n", "\r\n").size());
    EXPECT_EQ(Base64EncodedLength(DWORD(n), false, false), w0.size());
    if (n) {
      EXPECT_EQ(Base64EncodedLengthForMode(data.data(), DWORD(n), kBase64LineCrLf, true),
                Replace(w76, "\n", "\r\n").size());
      EXPECT_EQ(Base64EncodedLengthForMode(data.data(), DWORD(n), kBase64LineLf, true), w76.size());
      // This estimate counts one LF per line but not the separating spaces: 146 for 108 bytes,
      // where the encoder writes 147 into a plain buffer.
      EXPECT_EQ(Base64EncodedLengthForMode(data.data(), DWORD(n), kBase64LineLfSpace, true),
                w72.size());
    }

    // What any mode but 3 writes decodes again, even behind blanks.
    EXPECT_EQ(Decode("  \r\n" + spaced), data);
    EXPECT_EQ(Decode(Replace(w76, "\n", "\r\n")), data);
  }
  // Null data counts as nothing to encode, whatever length comes with it.
  EXPECT_EQ(Base64EncodedLengthForMode(nullptr, 10, 0, true), 0u);
}

TEST(Base64, PythonReadsTheJsonMode) {
  tolva_test::TempDataFolder folder;
  std::string data = RandomBytes(500, 3);
  std::string crlf = Encode(data, kBase64LineCrLf, true);
  std::string json = Encode(data, kBase64LineJson, true);
  tolva_test::WriteFile(folder.Path("a.json"), "\"" + json + "\"");
  tolva_test::WriteFile(folder.Path("want.txt"), crlf);
  std::string out;
  // Strict parsing rejects raw control characters inside a string, so line ends must arrive as
  // escapes. `newline=''` stops Python from turning the CR LF of the expected text into LF.
  EXPECT_EQ(RunCommand("/usr/bin/python3 -c \"import json,sys; a=json.load(open(sys.argv[1]),strict=True);"
                       " sys.exit(0 if a==open(sys.argv[2],newline='').read() else 1)\" " +
                           folder.Path("a.json") + " " + folder.Path("want.txt"),
                       &out),
            0)
      << out;
}

TEST(Base64, LineEdges) {
  std::string d57(57, 'x'), d58(58, 'x'), d108(108, 'y');
  std::string one = Encode(d57, kBase64LineCrLf, true);
  EXPECT_EQ(one.size(), 78u);
  EXPECT_EQ(one.substr(76), "\r\n");
  std::string two = Encode(d58, kBase64LineCrLf, true);
  // The 58th byte starts a second line: 'x' is 0x78, whose bits split into 30 ('e') and 0 ('A'),
  // followed by two padding characters.
  EXPECT_EQ(two.substr(76), "\r\neA==\r\n");
  std::string m2 = Encode(d108, kBase64LineLfSpace, true);
  EXPECT_EQ(m2.size(), 72 + 2 + 72 + 1u);
  EXPECT_EQ(m2.substr(72, 2), "\n ");
  EXPECT_EQ(m2.back(), '\n');
  EXPECT_EQ(Base64EncodedLength(57, false, true), 78u);
  EXPECT_EQ(Base64EncodedLength(0, false, true), 0u);
}

TEST(Base64, DestinationsAreChecked) {
  std::string data(200, 'z');
  char small[100];
  DWORD written = 0;
  EXPECT_EQ(Base64EncodeData(nullptr, small, sizeof small, data.data(), DWORD(data.size()), nullptr,
                             kBase64LineLf, true, &written),
            ERR_NOT_FIT);
  // After 76 characters and an LF, 23 bytes are left, too few for the second full line. Output
  // stops at a line boundary, not in the middle of a line.
  EXPECT_EQ(written, 77u);  // the whole first line, nothing of the second
  // `small` is not initialised, so this also needs the encoder to have written a terminator where
  // there was room.
  EXPECT_EQ(strlen(small), 77u);
  // Exactly the estimated size is enough (no room is needed for a terminator).
  DWORD need = Base64EncodedLength(DWORD(data.size()), true, true);
  std::vector<char> exact(need);
  EXPECT_EQ(Base64EncodeData(nullptr, exact.data(), need, data.data(), DWORD(data.size()), nullptr,
                             kBase64LineLf, true, &written),
            NOERROR);
  EXPECT_EQ(written, need);
  // With neither a buffer nor a file there is nowhere to write. A null buffer is accepted when a
  // file is given, as the FileOutput test does.
  EXPECT_EQ(Base64EncodeData(nullptr, nullptr, 0, data.data(), 3, nullptr, 0, true, &written),
            ERR_BAD_ARG);

  BYTE out[4];
  EXPECT_EQ(Base64Decode("QUJDREVG", 8, out, sizeof out, &written), ERR_NOT_FIT);
  // The decoder, unlike the encoder, fills the buffer to the last byte: 'D' comes from the second
  // group of four, whose other two bytes no longer fit.
  EXPECT_EQ(written, 4u);
  EXPECT_EQ(memcmp(out, "ABCD", 4), 0);
  EXPECT_EQ(Base64Decode("QQ==", 4, out, sizeof out, &written), NOERROR);
  EXPECT_EQ(written, 1u);
  EXPECT_EQ(out[0], 'A');
}

TEST(Base64, FileOutput) {
  tolva_test::TempDataFolder folder;
  std::string data = RandomBytes(1234, 9);
  std::string path = folder.Path("out.txt");
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  DWORD written = 0;
  EXPECT_EQ(Base64EncodeData(nullptr, nullptr, 0, data.data(), DWORD(data.size()), f,
                             kBase64LineJson, true, &written),
            NOERROR);
  // Closing flushes the stream; reading the file back earlier could miss its end.
  fclose(f);
  std::string want = Encode(data, kBase64LineJson, true);
  EXPECT_EQ(tolva_test::ReadFile(path), want);
  EXPECT_EQ(written, want.size());
}

class Base64Session : public tolva_test::PlatformTest {
 protected:
  std::string Cache(LSXLsiSession& s, const char* name) {
    std::string out(s.LengthOfCachedStuff(name), '\0');
    // The extra 1 is the terminator's place, which a std::string holds just past its last
    // character. The text is then cut to the count the copy reports.
    out.resize(s.CopyFromCachedStuff(DWORD(out.size()) + 1, name, out.data()));
    return out;
  }
};

TEST_F(Base64Session, CacheEncoder) {
  auto s = std::make_unique<LSXLsiSession>();
  std::string data = RandomBytes(100000, 5);  // about 135,000 characters: several hand-overs
  DWORD written = 0;
  EXPECT_EQ(
      Base64EncodeToCache(s.get(), data.data(), DWORD(data.size()), "b64", true, true, &written),
      NOERROR);
  std::string lf = Encode(data, kBase64LineLf, true);
  EXPECT_EQ(written, lf.size());
  EXPECT_EQ(Cache(*s, "b64"), lf);
  // The encoder must leave no text behind in the session's return buffer.
  EXPECT_EQ(s->returnBuffer[0], 0);
  EXPECT_EQ(Base64EncodeToCache(s.get(), "ab", 2, "crlf", false, true, &written), NOERROR);
  EXPECT_EQ(Cache(*s, "crlf"), "YWI=\r\n");
  EXPECT_EQ(Base64EncodeToCache(s.get(), "ab", 2, nullptr, false, true, &written), ERR_BAD_ARG);
}

TEST(Base64Image, SplitSegmentsEncodeLikeOneBuffer) {
  std::string data = RandomBytes(2000, 11);
  // The splits cut three-byte groups (1), make up a line from several segments (30, 30, 30), and
  // place an empty segment in the middle or at the end.
  std::vector<std::vector<long>> splits = {
      {-1}, {1, 56, 57, 1000, -1}, {30, 30, 30, -1}, {114, 0, 113, -1}, {1999, 1}, {2000, 0}};
  for (WORD mode : {kBase64LineCrLf, kBase64LineLf, kBase64LineLfSpace, kBase64LineJson}) {
    std::string want = Encode(data, mode, true);
    for (bool header2 : {false, true}) {
      for (const auto& split : splits) {
        // Splits with more than two entries also get three junk bytes per segment, which must not
        // show up in the output.
        ImageChain chain(data, split, header2, 0xFFFFFFFF, split.size() > 2 ? 3 : 0);
        std::string out(want.size() + 1, '\0');
        DWORD left = 0;
        EXPECT_EQ(Base64EncodeImageToFile(nullptr, out.data(), DWORD(out.size()), chain.head(),
                                          nullptr, mode, true, nullptr, &left),
                  NOERROR);
        // Without a sink nothing is handed over, so `left` is the length of the whole text.
        out.resize(left);
        EXPECT_EQ(out, want) << mode << " " << split.size();
      }
    }
  }
}

TEST(Base64Image, SinkReceivesEveryLine) {
  std::string data = RandomBytes(5000, 12);
  ImageChain chain(data, {700, 700, -1});
  struct Collected {
    std::string text;
    int calls = 0;
  } got;
  Base64Sink sink;
  // Matches the size of `buffer` below, the working space that is handed over and refilled.
  sink.capacity = 400;
  sink.context = &got;
  sink.deliver = [](void* ctx, const char* text, DWORD length) -> STATUS {
    auto* c = static_cast<Collected*>(ctx);
    c->text.append(text, length);
    ++c->calls;
    return NOERROR;
  };
  char buffer[400];
  DWORD left = 0;
  EXPECT_EQ(Base64EncodeImageToFile(nullptr, buffer, sizeof buffer, chain.head(), nullptr,
                                    kBase64LineCrLf, true, &sink, &left),
            NOERROR);
  // 5000 bytes make 6668 digits and 88 line ends, 6844 characters in all. More than 20 calls puts
  // the average hand-over below 330, so the buffer is passed on well before its 400 bytes are
  // full.
  EXPECT_GT(got.calls, 20);
  EXPECT_LE(left, 200u);
  // The tail is not delivered: the caller has to take the last `left` characters from the buffer
  // itself.
  EXPECT_EQ(got.text + std::string(buffer, left), Encode(data, kBase64LineCrLf, true));
}

TEST(Base64Image, NotImageDataWritesNothing) {
  std::string data = RandomBytes(100, 13);
  ImageChain chain(data, {-1});
  char out[400] = "untouched";
  // Starts at a nonzero value so the check below proves that the failing call resets it.
  DWORD left = 99;
  EXPECT_EQ(Base64EncodeImageToFile(nullptr, out, sizeof out, &chain.node(1), nullptr, 0, true,
                                    nullptr, &left),
            ERR_FAILURE);  // starts at a segment, not at the header
  EXPECT_STREQ(out, "untouched");
  EXPECT_EQ(left, 0u);
  // Only the node's field changes; the record bytes still carry 124. The encoder therefore has to
  // go by the node's signature.
  chain.node(1).signature = 0xFF85;  // header followed by something else
  EXPECT_EQ(Base64EncodeImageToFile(nullptr, out, sizeof out, chain.head(), nullptr, 0, true,
                                    nullptr, &left),
            ERR_FAILURE);
}

TEST(Base64Image, DataSizeNeverPassesTheRecord) {
  std::string data = RandomBytes(300, 14);
  ImageChain chain(data, {100, -1});
  // The record is 110 bytes long, 10 of header and 100 of data, so reading must stop after 100
  // bytes and go on with the next segment. The output then equals that of an intact chain.
  Put16(chain.node(1).storage, 6, 60000);  // claims far more than the record holds
  std::string out(1000, '\0');
  DWORD left = 0;
  EXPECT_EQ(Base64EncodeImageToFile(nullptr, out.data(), DWORD(out.size()), chain.head(), nullptr,
                                    kBase64LineLf, false, nullptr, &left),
            NOERROR);
  out.resize(left);
  EXPECT_EQ(out, Encode(data, kBase64LineLf, false));
}

TEST_F(Base64Session, ImageToCache) {
  auto s = std::make_unique<LSXLsiSession>();
  std::string data = RandomBytes(60000, 15);
  ImageChain chain(data, {10240, 10240, 10240, 10240, 10240, -1});
  DWORD written = 0;
  EXPECT_EQ(
      Base64EncodeImageToBuffer(s.get(), "img", chain.head(), kBase64LineLfSpace, true, &written),
      NOERROR);
  // Lines of 72 characters ending in LF, without the separating space.
  std::string want = Replace(Encode(data, kBase64LineLfSpace, true), "\n ", "\n");
  EXPECT_EQ(written, want.size());
  EXPECT_EQ(Cache(*s, "img"), want);
}

}  // namespace
