// Native MIME part items: the stored structures both ways, the one writer (closing items,
// spilled bodies), the walk that writes them out (the single-part wrapper, the HTML body,
// binary bodies, bodies in attachments to a file and to the cache, byte-for-byte bodies),
// the value joins by type, and databases found by replica id.
#include "convert/mail/mimeitems.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "attachments/attach.h"
#include "attachments/scanner.h"
#include "platform/notes.h"
#include "session/base64.h"
#include "session/caches.h"
#include "support/process.h"
#include "support/session_test.h"
#include "support/store_support.h"

namespace {

// Each field gets a value whose bytes differ, so a swapped field or a wrong byte order shows up in
// the comparison. The write goes to a zeroed buffer, and the read starts from the same bytes.
TEST(MimeStructures, BothWays) {
  MIME_PART part{};
  part.version = 2;
  part.flags = 0x0A0B0C0D;
  part.partType = 3;
  part.spare = 0x11;
  part.byteCount = 0x2233;
  part.boundaryLength = 0x4455;
  part.headersLength = 0x6677;
  BYTE stored[32] = {};
  void* at = stored;
  ASSERT_EQ(ODSWriteMemory(&at, _MIME_PART, &part, 1), NOERROR);
  // The write moves the pointer past what it stored: 20 bytes, the same header size that Parts
  // adds up. The array below covers the first 14 of them.
  EXPECT_EQ(static_cast<BYTE*>(at) - stored, 20);
  // The layout is packed and low byte first. The four flag bytes 0x0A0B0C0D follow the two version
  // bytes directly as 0D 0C 0B 0A, with no gap for alignment.
  const BYTE expected[] = {2, 0, 0x0D, 0x0C, 0x0B, 0x0A, 3, 0x11, 0x33, 0x22, 0x55, 0x44, 0x77, 0x66};
  EXPECT_EQ(std::memcmp(stored, expected, sizeof expected), 0);
  MIME_PART back{};
  const void* from = stored;
  ASSERT_EQ(ODSReadMemory(&from, _MIME_PART, &back, 1), NOERROR);
  EXPECT_EQ(std::memcmp(&back, &part, sizeof part), 0);

  // The second field takes four stored bytes and the other five take two each, which makes the 14
  // bytes expected below.
  RFC822ITEMDESC desc{14, 10, 3, 12, 2, 5};
  // The earlier write moved this pointer on, so it must go back to the start before the buffer is
  // used again.
  at = stored;
  ASSERT_EQ(ODSWriteMemory(&at, _RFC822ITEMDESC, &desc, 1), NOERROR);
  const BYTE expectedDesc[] = {14, 0, 10, 0, 0, 0, 3, 0, 12, 0, 2, 0, 5, 0};
  EXPECT_EQ(std::memcmp(stored, expectedDesc, sizeof expectedDesc), 0);
  RFC822ITEMDESC descBack{};
  from = stored;
  ASSERT_EQ(ODSReadMemory(&from, _RFC822ITEMDESC, &descBack, 1), NOERROR);
  EXPECT_EQ(std::memcmp(&descBack, &desc, sizeof desc), 0);
}

// Gives each test a fresh database and an empty note. The helpers return the text they produced
// and leave the writer's status in last, so a test has to look at last before the next ToFile or
// ToCache call replaces it.
class MimeItems : public tolva_test::SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    db = tolva_test::CreateDb("mime.nsf");
    note = tolva_test::NewNote(db);
  }
  // Every part of the item, read back.
  std::vector<MimePartView> Parts(const char* name, std::vector<std::vector<BYTE>>* keep) {
    // Reads back each value of the named item. The raw bytes go into the caller's keep, so they
    // stay alive alongside the returned views. Nothing is cleared here, so values already in keep
    // are parsed again and returned too.
    std::vector<MimePartView> parts;
    for (const auto& value : tolva_test::ItemValues(note, name)) keep->push_back(value);
    for (const auto& value : *keep) {
      MimePartView v;
      // A raw item value opens with its type word, low byte first. The part structure starts after
      // it, which is why the next call skips two bytes.
      EXPECT_EQ(value[0] | (value[1] << 8), TYPE_MIME_PART);
      EXPECT_TRUE(ReadMimePartValue(value.data() + 2, static_cast<DWORD>(value.size() - 2), &v));
      // byteCount covers boundary, headers and body together, so type word, 20-byte header and
      // byteCount must account for the whole value. The unary plus passes a copy of the field to
      // the macro instead of a reference to it.
      EXPECT_EQ(value.size(), 2u + 20u + +v.header.byteCount);
      parts.push_back(v);
    }
    return parts;
  }
  // Runs the file writer into out.eml, replacing what an earlier call left there. A nonzero html
  // asks for the HTML body alone.
  std::string ToFile(const char* item, int html) {
    const std::string path = folder_.Path("out.eml");
    FILE* f = std::fopen(path.c_str(), "wb");
    last = WriteMimeItemsByName(s.get(), note, item, f, html);
    // The file must be closed before it is read back, or bytes still held in the stdio buffer
    // would be missing from the text.
    std::fclose(f);
    return tolva_test::ReadFile(path);
  }
  std::string ToCache(const char* item, int html, std::vector<WORD>* modes = nullptr) {
    // Entries left by an earlier call would be joined to this result, so the text cache is emptied
    // first.
    s->CleanUpCachedStuff(kActOnTextCache);
    last = CacheMimeItemsByName(s.get(), note, item, html);
    std::string text;
    // A null argument starts the walk and passing an entry asks for the one after it; null ends
    // it. Entries are joined in that order.
    for (cachedstuff_info* c = s->GetNextCache(kActOnTextCache, nullptr); c;
         c = s->GetNextCache(kActOnTextCache, c)) {
      text.append(c->buffer, c->used);
      if (modes) modes->push_back(c->mode);
    }
    return text;
  }
  // Gives the hex digits that the writer puts into the boundary of a wrapped single part, so the
  // expected texts can be built for a note whose id differs on each run.
  std::string UnidWords() {
    ORIGINATORID oid{};
    NSFNoteGetInfo(note, _NOTE_OID, &oid);
    // Two words of eight hex digits make 16 characters, plus one for the closing NUL.
    char words[17];
    std::snprintf(words, sizeof words, "%08X%08X", oid.Note.Innards[1], oid.Note.Innards[0]);
    return words;
  }

  tolva_test::Db db;
  tolva_test::Note note;
  STATUS last = 0;
};

TEST_F(MimeItems, TheWriterAndItsLayout) {
  ASSERT_EQ(AppendMimePartItem(note, "Body", MIME_PART_PROLOG, "",
                               "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n", "preamble"),
            NOERROR);
  ASSERT_EQ(AppendMimePartItem(note, "Body", MIME_PART_BODY, "\r\n--b\r\n", "\r\n", "text"), NOERROR);
  ASSERT_EQ(AppendMimePartItem(note, "Body", MIME_PART_EPILOG, "\r\n--b--", "", ""), NOERROR);
  std::vector<std::vector<BYTE>> keep;
  const auto parts = Parts("Body", &keep);
  ASSERT_EQ(parts.size(), 3u);
  // The empty boundary string leaves its flag unset. The flags follow from which strings were
  // given, as the next two parts show too.
  EXPECT_EQ(+parts[0].header.flags, MIME_PART_HAS_HEADERS);
  EXPECT_EQ(parts[0].body, "preamble");
  EXPECT_EQ(+parts[1].header.flags, MIME_PART_HAS_BOUNDARY | MIME_PART_HAS_HEADERS);
  // A closing item: its boundary alone.
  EXPECT_EQ(+parts[2].header.partType, MIME_PART_EPILOG);
  EXPECT_EQ(+parts[2].header.flags, MIME_PART_HAS_BOUNDARY);
  // The boundary "\r\n--b--" is two line end bytes and five characters, and nothing follows it.
  EXPECT_EQ(+parts[2].header.byteCount, 7);
  EXPECT_EQ(+parts[2].header.headersLength, 0);
  EXPECT_EQ(+parts[2].header.version, 2);
  // Flags 3 on every part item.
  EXPECT_NE(tolva_test::DumpItems(note).find("Body 0003"), std::string::npos) << tolva_test::DumpItems(note);
  EXPECT_EQ(MimeItemTypeName(TYPE_MIME_PART), std::string("Mime_Part"));
  EXPECT_EQ(MimeItemTypeName(TYPE_RFC822_TEXT), std::string("RFC822_Text"));
  EXPECT_EQ(MimeItemTypeName(TYPE_TEXT), std::string("Other"));

  // A body too large for its item goes to an attachment, decoded from base64.
  const std::string bytes = tolva_test::RandomBytes(70000, 3);
  std::string encoded(Base64EncodedLength(70000, false, true) + 8, '\0');
  DWORD n = 0;
  Base64EncodeData(nullptr, encoded.data(), static_cast<DWORD>(encoded.size()), bytes.data(), 70000,
                   nullptr, kBase64LineCrLf, true, &n);
  // The buffer was sized with room to spare, so it is cut to the count the encoder reported.
  // Leftover NULs would otherwise count as part of the body.
  encoded.resize(n);
  // The encoded body is over 93,000 characters, while byteCount is stored in two bytes and cannot
  // exceed 65535. The name carries a path on purpose: the attachment is expected as plain
  // report.pdf.
  ASSERT_EQ(AppendMimePartItemSpilling(0, note, "Big", MIME_PART_BODY, "",
                                       "Content-Transfer-Encoding: base64\r\n\r\n", encoded, true,
                                       "../report.pdf"),
            NOERROR);
  // This body is plain text, so it is stored without decoding. Its 66000 bytes exceed the 65406
  // passed as the last argument, and it asks for a name that the first body already uses.
  ASSERT_EQ(AppendMimePartItemSpilling(0, note, "Big", MIME_PART_BODY, "", "\r\n",
                                       std::string(66000, 't'), false, "report.pdf", 65406),
            NOERROR);
  // Parts adds to keep, so without this the three Body values would be returned along with the two
  // Big ones.
  keep.clear();
  const auto big = Parts("Big", &keep);
  ASSERT_EQ(big.size(), 2u);
  EXPECT_EQ(+big[0].header.flags & MIME_PART_BODY_IN_DBOBJECT, MIME_PART_BODY_IN_DBOBJECT);
  EXPECT_EQ(big[0].body, "report.pdf");
  EXPECT_EQ(big[1].body, "mimepart1.pdf");  // the name was taken
  BYTE* stored = nullptr;
  DWORD size = 0;
  // The attachment holds the decoded bytes and not the base64 text, so it is compared with the
  // random input itself.
  ASSERT_EQ(ReadAttachmentToMemory(note, "report.pdf", &stored, &size, 0), NOERROR);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(stored), size), bytes);
  // The buffer belongs to the caller after a successful read and has to be freed here.
  std::free(stored);
  // A body that is not whole base64 would come back as other bytes: refused, nothing stored.
  const std::string before = tolva_test::DumpItems(note);
  std::string damaged = encoded;
  // One character outside the base64 alphabet is enough to make the whole append fail.
  damaged[1000] = '*';
  EXPECT_EQ(AppendMimePartItemSpilling(0, note, "Damaged", MIME_PART_BODY, "",
                                       "Content-Transfer-Encoding: base64\r\n\r\n", damaged, true,
                                       "damaged.pdf"),
            ERR_INVALID_DATA);
  // An equal dump shows that the refusal left no item behind, neither a part nor one for an
  // attachment.
  EXPECT_EQ(tolva_test::DumpItems(note), before);
  // What fits stays in the item; headers that cannot fit are refused.
  EXPECT_EQ(AppendMimePartItemSpilling(0, note, "Small", MIME_PART_BODY, "", "\r\n", "x", false,
                                       nullptr),
            NOERROR);
  // Only a body can move to an attachment. 70000 bytes of headers are therefore refused by the
  // plain writer and by the spilling one alike.
  EXPECT_EQ(AppendMimePartItem(note, "Huge", MIME_PART_BODY, "", std::string(70000, 'h'), ""),
            ERR_NOT_FIT);
  EXPECT_EQ(AppendMimePartItemSpilling(0, note, "Huge", MIME_PART_BODY, "", std::string(70000, 'h'),
                                       "x", false, nullptr),
            ERR_NOT_FIT);
}

// A lone part written wrapped keeps its bytes: the line end before the closing delimiter is
// the delimiter's, so a body's own last line end stays the body's (an empty body stays empty).
TEST_F(MimeItems, AWrappedPartKeepsItsLastLineEnd) {
  if (!tolva_test::HaveTool("/usr/bin/python3")) GTEST_SKIP() << "no python3";
  // The read column is the Python repr of the body, so its line ends appear as visible escapes and
  // can be compared exactly.
  const struct {
    const char* item;
    std::string body;
    const char* read;
  } cases[] = {{"Ended", "Hello\r\nworld\r\n", "'Hello\\r\\nworld\\r\\n'"},
               {"Blank", "Hello\r\n\r\n", "'Hello\\r\\n\\r\\n'"},
               {"Bare", "Hello", "'Hello'"},
               {"Empty", "", "''"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    ASSERT_EQ(AppendMimePartItem(note, c.item, MIME_PART_BODY, "", "Content-Type: text/plain\r\n\r\n", c.body),
              NOERROR);
    // The cached form is used because it keeps CR LF, whereas the file form writes these line ends
    // as LF.
    tolva_test::WriteFile(folder_.Path("cached.eml"), ToCache(c.item, 0));
    ASSERT_EQ(last, NOERROR);
    std::string out;
    // The script prints the parser's list of defects, then the repr of the content of each part
    // that is not a multipart.
    tolva_test::RunCommand("/usr/bin/python3 -c \"import email,sys; from email import policy; "
                           "m=email.message_from_bytes(open(sys.argv[1],'rb').read(),policy=policy.default); "
                           "print(m.defects, *[repr(p.get_content()) for p in m.walk() if not p.is_multipart()])\" '" +
                               folder_.Path("cached.eml") + "'",
                           &out);
    // The leading "[]" is an empty defect list: the wrapper must parse without complaint, and the
    // body must match to the last line end.
    EXPECT_EQ(out, std::string("[] ") + c.read + "\n");
  }
}

// A text's base64 as mail readers read it: strict where it is whole; characters outside the
// alphabet passed over, a lone last character dropped, padding ending a group.
TEST(TextBase64, ReadsAsFarAsItDecodes) {
  // In "SGVsbG8hQ" two full groups give "Hello!" and the lone Q holds six bits, too few for a
  // byte, so the text is not whole. "SGVsbG" ends in two characters, 12 bits, which yield one more
  // byte, so it counts as whole without padding. "SGk=SGk=" goes on after its padding: both groups
  // decode, yet the result is false.
  const struct {
    const char* text;
    const char* bytes;
    bool whole;
  } cases[] = {{"SGVsbG8=", "Hello", true},
               {"SGVs\r\nbG8=\r\n", "Hello", true},
               {"SGV!!*?sbG8=", "Hello", false},
               {"SGVsbG8hQ", "Hello!", false},
               {"SGVsbG", "Hell", true},
               {"SGVsbG8", "Hello", true},
               {"SGk=SGk=", "HiHi", false},
               {"", "", true}};
  for (const auto& c : cases) {
    std::string out;
    // A false return still fills the output, so the bytes are checked in both cases.
    EXPECT_EQ(DecodeTextBase64(c.text, &out), c.whole) << c.text;
    EXPECT_EQ(out, c.bytes) << c.text;
  }
}

TEST_F(MimeItems, ASinglePartIsWrapped) {
  ASSERT_EQ(AppendMimePartItem(note, "Body", MIME_PART_BODY, "",
                               "Content-Type: text/plain\r\n\r\n", "Hello\r\nworld"),
            NOERROR);
  const std::string u = UnidWords();
  // A part with no boundary of its own gets a multipart/alternative wrapper, whose boundary is
  // built from the note's id. The file form has LF line ends; the cached form below has the same
  // text with CR LF.
  EXPECT_EQ(ToFile("Body", 0),
            "Content-type: multipart/alternative; \n\tBoundary=\"_alt1 " + u + "_\"\n\n--_alt1 " + u +
                "_\nContent-Type: text/plain\n\nHello\nworld\n--_alt1 " + u + "_--");
  EXPECT_EQ(last, NOERROR);
  EXPECT_EQ(ToCache("Body", 0),
            "Content-type: multipart/alternative; \r\n\tBoundary=\"_alt1 " + u + "_\"\r\n\r\n--_alt1 " +
                u + "_\r\nContent-Type: text/plain\r\n\r\nHello\r\nworld\r\n--_alt1 " + u + "_--");
  // Python reads the wrapped part.
  if (tolva_test::HaveTool("/usr/bin/python3")) {
    ToFile("Body", 0);
    std::string out;
    tolva_test::RunCommand("/usr/bin/python3 -c \"import email,sys; from email import policy; "
                           "m=email.message_from_bytes(open(sys.argv[1],'rb').read(),policy=policy.default); "
                           "print([p.get_content_type() for p in m.walk()], m.defects, "
                           "[p.get_content() for p in m.walk() if not p.is_multipart()])\" '" +
                               folder_.Path("out.eml") + "'",
                           &out);
    // The content ends at "world" with no line end, because the one before the closing delimiter
    // belongs to the delimiter.
    EXPECT_EQ(out, "['multipart/alternative', 'text/plain'] [] ['Hello\\nworld']\n");
  }
  // The item is looked up before anything is written, so a null file does no harm in this case.
  EXPECT_EQ(WriteMimeItemsByName(s.get(), note, "Nothing", nullptr, 0), ERR_ITEM_NOT_FOUND);
}

TEST_F(MimeItems, TheHtmlBodyBinaryPartsAndRawBytes) {
  const std::string html = "<p>caf\xc3\xa9 = 1</p>\r\n";
  AppendMimePartItem(note, "Body", MIME_PART_PROLOG, "",
                     "Content-Type: multipart/alternative; boundary=\"b\"\r\n\r\n", "");
  // The length is given explicitly because a plain literal would stop at the NUL: five characters,
  // the NUL and four more make 10.
  AppendMimePartItem(note, "Body", MIME_PART_BODY, "\r\n--b\r\n", "Content-Type: text/plain\r\n\r\n",
                     std::string("plain\0text", 10));
  // The "=" at the end of the first body line is a soft break that vanishes on decoding, so one
  // line end is left after the closing tag.
  AppendMimePartItem(note, "Body", MIME_PART_BODY, "\r\n--b\r\n",
                     "Content-Type: text/html; charset=utf-8\r\n"
                     "Content-Transfer-Encoding: quoted-printable\r\n\r\n",
                     "<p>caf=C3=A9 =3D 1</p>=\r\n\r\n");
  // The six bytes include a CR LF pair, which would be damaged if this part went through the line
  // end conversion used for text.
  const std::string binary("\x00\x01\r\n\xff\xfe", 6);
  AppendMimePartItem(note, "Body", MIME_PART_BODY, "\r\n--b\r\n",
                     "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: binary\r\n\r\n",
                     binary);
  // This part names no transfer encoding and is not text, so its NUL and its CR LF must reach the
  // file unchanged.
  const std::string picture("GIF89a\r\n\x00\x10", 10);
  AppendMimePartItem(note, "Body", MIME_PART_BODY, "\r\n--b\r\n", "Content-Type: image/gif\r\n\r\n",
                     picture);
  AppendMimePartItem(note, "Body", MIME_PART_EPILOG, "\r\n--b--\r\n", "", "");
  // --html: the HTML body alone, decoded, in UTF-8 saying so.
  const std::string meta = "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\">";
  EXPECT_EQ(ToFile("Body", 1), meta + "<p>caf\xc3\xa9 = 1</p>\n");
  EXPECT_EQ(ToCache("Body", 1), meta + "<p>caf\xc3\xa9 = 1</p>\r\n");
  const std::string all = ToFile("Body", 0);
  EXPECT_EQ(last, NOERROR);
  // NUL becomes a blank in text; binary is written as base64; the picture byte for byte.
  EXPECT_NE(all.find("plain text"), std::string::npos);
  // The bytes 00 01 0D encode as AAEN and 0A FF FE as Cv/+, so the CR LF survived. The header
  // changes from binary to base64 to match.
  EXPECT_NE(all.find("Content-Transfer-Encoding: base64\n\nAAENCv/+\n"), std::string::npos) << all;
  EXPECT_NE(all.find(picture), std::string::npos);
  // The prolog's header line is 49 characters long. At offset 49 come its line end, the blank line
  // and the line end that opens the delimiter. The output therefore starts with the prolog itself,
  // with no wrapper in front.
  EXPECT_EQ(all.find("\n\n\n--b\nContent-Type: text/plain\n"), 49u) << all.substr(0, 80);
  // A base64 html body is decoded too.
  AppendMimePartItem(note, "Other", MIME_PART_BODY, "",
                     "Content-Type: text/html\r\nContent-Transfer-Encoding: base64\r\n\r\n",
                     "PGI+aGk8L2I+\r\n");
  EXPECT_EQ(ToFile("Other", 1), "<b>hi</b>");
  // A damaged value is reported, the rest still written.
  std::vector<BYTE> damaged = {25, 0, 2, 0, 3, 0, 0, 0, 2, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // The value is a type word and a 20-byte header whose byteCount claims 65535 bytes, though
  // nothing follows it.
  ASSERT_EQ(tolva_test::AppendRaw(note, "Damaged", 3, damaged), NOERROR);
  AppendMimePartItem(note, "Damaged", MIME_PART_BODY, "", "\r\n", "after");
  EXPECT_NE(ToFile("Damaged", 0).find("after"), std::string::npos);
  // The failure of the first value must still be reported after the second one was written
  // successfully.
  EXPECT_EQ(last, ERR_INVALID_DATA);
}

// A Content-Type a mail's readers cannot read is the text/plain they take it for, its
// parameters kept; a valid one (a comment after it included) stays as it is.
TEST(MimeHeaders, ReadableContentTypes) {
  const struct {
    const char *value, *want;
  } cases[] = {
      {"text", "text/plain"},
      {" text; charset=\"us-ascii\"", "text/plain; charset=\"us-ascii\""},
      {"text/", "text/plain"},
      {"", "text/plain"},
      {"text plain; format=flowed", "text/plain; format=flowed"},
      {" TEXT/Plain; charset=utf-8", " TEXT/Plain; charset=utf-8"},
      {"text/plain (a comment)", "text/plain (a comment)"},
      {"multipart/mixed; boundary=\"a/b;c\"", "multipart/mixed; boundary=\"a/b;c\""},
      {"image/svg+xml", "image/svg+xml"},
  };
  // An unreadable type is replaced up to the first semicolon and loses its leading blank. A valid
  // one keeps its blank and its letter case, as " TEXT/Plain" shows.
  for (const auto& c : cases) EXPECT_EQ(ReadableContentType(c.value), c.want) << c.value;
  // The repaired header comes out on a single line, its folded parameter joined on. The header
  // name keeps its case and the Content-ID line is untouched.
  EXPECT_EQ(WithReadableContentType("Content-ID: <a>\r\ncontent-type: text;\r\n charset=utf-8\r\n\r\n"),
            "Content-ID: <a>\r\ncontent-type: text/plain; charset=utf-8\r\n\r\n");
}

TEST_F(MimeItems, BodiesInAttachments) {
  const std::string bytes = tolva_test::RandomBytes(1000, 7);
  // The attachments are made first. The parts below hold only an attachment's name as their body,
  // and the flag says that it is a name and not content.
  ASSERT_EQ(AttachBufferAsFile(0, note, "pic.bin", bytes.data(), 1000), NOERROR);
  ASSERT_EQ(AttachBufferAsFile(0, note, "notes.txt", "a\r\nb\r\n", 6), NOERROR);
  AppendMimePartItem(note, "Body", MIME_PART_PROLOG, "", "Content-Type: multipart/mixed; boundary=b\r\n\r\n", "");
  AppendMimePartItem(note, "Body", MIME_PART_BODY, "\r\n--b\r\n",
                     "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n",
                     "pic.bin", MIME_PART_BODY_IN_DBOBJECT);
  AppendMimePartItem(note, "Body", MIME_PART_BODY, "\r\n--b\r\n", "Content-Type: text/plain\r\n\r\n",
                     "notes.txt", MIME_PART_BODY_IN_DBOBJECT);
  AppendMimePartItem(note, "Body", MIME_PART_EPILOG, "\r\n--b--\r\n", "", "");
  const std::string file = ToFile("Body", 0);
  ASSERT_EQ(last, NOERROR);
  // Eight is the length of "base64" plus two line ends, so the text starts at the first encoded
  // character and runs to the next delimiter.
  const size_t at = file.find("base64\n\n") + 8;
  const std::string encoded = file.substr(at, file.find("\n--b", at) - at);
  EXPECT_LE(encoded.find('\n'), 76u);
  // Decoding yields fewer bytes than there are encoded characters, so a buffer of the encoded size
  // is large enough.
  std::string decoded(encoded.size(), '\0');
  DWORD n = 0;
  Base64Decode(encoded.data(), static_cast<DWORD>(encoded.size()), reinterpret_cast<BYTE*>(decoded.data()),
               static_cast<DWORD>(decoded.size()), &n);
  EXPECT_EQ(decoded.substr(0, n), bytes);
  EXPECT_NE(file.find("text/plain\n\na\nb\n"), std::string::npos) << file;
  // In the cache: the names, as entries of their own (2: base64, 1: text).
  std::vector<WORD> modes;
  const std::string cache = ToCache("Body", 0, &modes);
  EXPECT_NE(cache.find("pic.bin"), std::string::npos);
  EXPECT_NE(std::find(modes.begin(), modes.end(), kCacheEntryAttachmentBase64), modes.end());
  EXPECT_NE(std::find(modes.begin(), modes.end(), kCacheEntryAttachmentText), modes.end());
  // The cache written to a file resolves them as the file writer does.
  const std::string path = folder_.Path("cache.eml");
  FILE* f = std::fopen(path.c_str(), "wb");
  // This reads the entries that ToCache left in the text cache, so nothing may clear it in
  // between. The note is passed because the entries hold attachment names, not their bytes.
  ASSERT_EQ(WriteCacheEntriesToFile(s.get(), note, f, kActOnTextCache), NOERROR);
  std::fclose(f);
  EXPECT_NE(tolva_test::ReadFile(path).find("a\nb\n"), std::string::npos);
  // A missing attachment is a failure.
  AppendMimePartItem(note, "Gone", MIME_PART_BODY, "", "Content-Type: text/plain\r\n\r\n", "missing.txt",
                     MIME_PART_BODY_IN_DBOBJECT);
  ToFile("Gone", 0);
  EXPECT_NE(last, NOERROR);
}

TEST_F(MimeItems, ValuesJoinedByType) {
  NSFItemAppend(note, 0, "V", MAXWORD, TYPE_TEXT, "text", 4);
  // The list is built under L. Its raw value, type word included, is then added as a second V
  // item, so V holds several items of different types.
  for (const char* e : {"a", "b"}) NSFItemAppendTextList(note, "L", e, MAXWORD, TRUE);
  tolva_test::Bytes raw = tolva_test::ItemValue(note, "L");
  ASSERT_EQ(tolva_test::AppendRaw(note, "V", 0, raw), NOERROR);
  ASSERT_EQ(AppendRfc822TextItem(note, "V", 0, "1.0", "MIME-Version", "1.0"), NOERROR);
  double d = 2.5;
  NSFItemAppend(note, 0, "V", MAXWORD, TYPE_NUMBER, &d, 8);
  // In the expected text this item gives 7 alone: the first number appears and the 8 does not.
  tolva_test::Bytes range = {1, 3, 2, 0, 0, 0};  // type 0x0301, two numbers, no pairs
  tolva_test::AddDouble(range, 7);
  tolva_test::AddDouble(range, 8);
  ASSERT_EQ(tolva_test::AppendRaw(note, "V", 0, range), NOERROR);
  // ALLDAY in the time half marks a date without a time of day, so no clock time is printed.
  TIMEDATE t{{ALLDAY, JulianDayFromDate(2024, 3, 5)}};
  NSFItemAppend(note, 0, "V", MAXWORD, TYPE_TIME, &t, 8);
  // Type 0x0401 with one single time and one pair. The first time added is the single one and the
  // next two form the range, printed as "03/05/2024 - 03/06/2024".
  tolva_test::Bytes times = {1, 4, 1, 0, 1, 0};
  tolva_test::AddTime(times, t);
  tolva_test::AddTime(times, t);
  tolva_test::AddTime(times, TIMEDATE{{ALLDAY, JulianDayFromDate(2024, 3, 6)}});
  ASSERT_EQ(tolva_test::AppendRaw(note, "V", 0, times), NOERROR);
  NSFItemAppend(note, 0, "V", MAXWORD, TYPE_COMPOSITE, "\x81\x02", 2);
  char out[512];
  // The prefix is repeated for each item, ";" separates values within one item and "|" separates
  // items. The composite has no text form here and gives the "<other>" string.
  ASSERT_EQ(BodyItemsToText(note, "V", "X-T: ", ";", "|", "<other>", out, sizeof out), NOERROR);
  EXPECT_STREQ(out,
               "X-T: text|X-T: a;b|X-T: 1.0|X-T: 2.5|X-T: 7|X-T: 03/05/2024|"
               "X-T: 03/05/2024;03/05/2024 - 03/06/2024|X-T: <other>");
  // Cut at the room; absent items give nothing.
  char small[12];
  // Twelve bytes hold eleven characters and the closing NUL, so the text stops after the X of the
  // second prefix. The cut still counts as success.
  ASSERT_EQ(BodyItemsToText(note, "V", "X-T: ", ";", "|", "<other>", small, sizeof small), NOERROR);
  EXPECT_STREQ(small, "X-T: text|X");
  // Old text is put in first, so the empty result proves that the call wrote to the buffer.
  std::strcpy(out, "kept?");
  EXPECT_EQ(BodyItemsToText(note, "Absent", "", ";", "|", "", out, sizeof out), NOERROR);
  EXPECT_STREQ(out, "");
}

TEST_F(MimeItems, DatabasesByReplicaId) {
  DBREPLICAINFO info{};
  ASSERT_EQ(NSFDbReplicaInfoGet(db, &info), NOERROR);
  char path[kReplicaPathSize];
  // The id comes from the test's own database, so the lookup must lead back to that file's name.
  EXPECT_EQ(GetDatabasePathByReplica(s.get(), &info.ID, path), NOERROR);
  EXPECT_STREQ(path, "mime.nsf");
  const TIMEDATE unknown{{0x01234567, 0x89ABCDEF}};
  EXPECT_NE(GetDatabasePathByReplica(s.get(), &unknown, path), NOERROR);
  // A failed lookup still fills the path with a made-up name: two underscores, then the second
  // word of the id followed by the first, in hex.
  EXPECT_STREQ(path, "__89ABCDEF01234567.nsf");
  // Without a session the call fails with this specific status.
  EXPECT_EQ(GetDatabasePathByReplica(nullptr, &unknown, path), ERR_FAILURE);
}

}  // namespace
