// The MIME export of one item: every target (file, the caller's buffer, in place, JSON), the
// head, the structure, the pictures and attachments, read back by Python's email and json
// parsers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "attachments/attach.h"
#include "attachments/export.h"
#include "attachments/resources.h"
#include "convert/mail/mimeitems.h"
#include "convert/mime/export.h"
#include "convert/mime/message.h"
#include "engine/corpus_items.h"
#include "export_fixture.h"
#include "platform/bitmap.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "platform/timedate.h"
#include "platform/ods.h"
#include "platform/item.h"
#include "platform/log.h"
#include "platform/nls.h"
#include "platform/note.h"
#include "platform/status.h"
#include "records/loader.h"
#include "records/records.h"
#include "records/signatures.h"
#include "render/elements.h"
#include "session/base64.h"
#include "session/caches.h"
#include "session/design.h"
#include "support/cd_builder.h"
#include "support/view_support.h"
#include "tolva/collection.h"

namespace convert_test {
namespace {

// Reads every file given after the report path with Python's email parser (policy.default):
// any defect of the message, a part or a header is a problem; every cid: of an HTML part must
// name a Content-ID; an image part whose Content-ID has a file "<dir>/<id>.bin" must decode to
// its bytes. ".json" files are read with json.loads, duplicate keys refused. The report file
// gets, per message, one line per part: type, Content-ID, file name; and the first text/plain
// part's text goes to "<file>.plain" (its lines ended by LF, as the plain rendering writes
// them). Problems go to standard output; exit 1 with any.
const char kChecker[] = R"PY(
import sys, json, email, re, os
from email import policy
problems = []
lines = []
def refuse(pairs):
    keys = [k for k, _ in pairs]
    if len(keys) != len(set(keys)):
        raise ValueError('duplicate key in %r' % keys)
    return dict(pairs)
expected_dir = sys.argv[2]
for path in sys.argv[3:]:
    data = open(path, 'rb').read()
    if path.endswith('.json'):
        try:
            tree = json.loads(data.decode('utf-8'), object_pairs_hook=refuse)
            assert tree['type'] == 'multipart'
            for part in tree['content']:
                assert isinstance(part, dict) and 'contentType' in part, part
                lines.append('%s json %s' % (os.path.basename(path), part['contentType'].split(';')[0]))
        except Exception as e:
            problems.append('%s: %s' % (path, e))
        continue
    if data.startswith(b'From '):
        data = data.split(b'\n', 1)[1]
    m = email.message_from_bytes(data, policy=policy.default)
    ids, refs, plain = set(), set(), None
    for k, v in m.items():
        lines.append('%s header %s: %s' % (os.path.basename(path), k, str(v).replace('\n', ' ')))
    for p in m.walk():
        for d in p.defects:
            problems.append('%s: %s part defect %r' % (path, p.get_content_type(), d))
        for k in p.keys():
            for d in getattr(p[k], 'defects', ()):
                problems.append('%s: header %s defect %r' % (path, k, d))
        cid = p.get('Content-ID')
        cid = str(cid).strip()[1:-1] if cid else ''
        if cid:
            ids.add(cid)
        ct = p.get_content_type()
        lines.append('%s %s %s %s' % (os.path.basename(path), ct, cid, p.get_filename() or ''))
        if p.is_multipart():
            continue
        if ct == 'text/html':
            refs |= set(re.findall(r'cid:([^"\'\s)>]+)', p.get_content()))
        if ct == 'text/plain' and plain is None:
            plain = p.get_content()
        if ct.startswith('image/') and cid:
            want = os.path.join(expected_dir, cid + '.bin')
            if os.path.exists(want) and open(want, 'rb').read() != p.get_payload(decode=True):
                problems.append('%s: image %s differs from the stored bytes' % (path, cid))
    missing = os.path.join(expected_dir, 'unconvertible.txt')
    unconvertible = set(open(missing).read().split()) if os.path.exists(missing) else set()
    for r in sorted(refs - ids - unconvertible):
        problems.append('%s: cid:%s names no part' % (path, r))
    if plain is not None:
        open(path + '.plain', 'w', encoding='utf-8', newline='').write(plain.replace('\r\n', '\n'))
open(sys.argv[1], 'w').write('\n'.join(lines) + '\n')
print('\n'.join(problems))
sys.exit(1 if problems else 0)
)PY";

class MimeExport : public ExportTest {
 protected:
  void SetUp() override {
    ExportTest::SetUp();
    expected_ = Path("expected");
    std::filesystem::create_directories(expected_);
  }
  // "" when every file passes the checker, else its problems; *parts the report's lines.
  std::string Check(const std::vector<std::string>& files, std::string* parts = nullptr) {
    std::string args = "'" + Path("report.txt") + "' '" + expected_ + "'";
    for (const std::string& f : files) args += " '" + f + "'";
    std::string out;
    Python(kChecker, args, &out);
    if (parts) *parts = Read(Path("report.txt"));
    return out.find_first_not_of("\n") == std::string::npos ? std::string() : out;
  }
  // The bytes each picture of the item should decode to, by its content id (after an export,
  // which turns the item's bitmaps into pictures).
  void ExpectPictures(TolvaRTItem* item) {
    RecordList* list = item->state ? item->state->loadedList : nullptr;
    if (!list) list = item->state->loadedList = LoadRichTextRecords(item, nullptr, 0, nullptr, 0);
    if (!list) return;
    char unid[40];
    ORIGINATORID oid{};
    NSFNoteGetInfo(item->hNote, _NOTE_OID, &oid);
    std::snprintf(unid, sizeof unid, "%08X%08X%08X%08X", unsigned(oid.File.Innards[1]),
                  unsigned(oid.File.Innards[0]), unsigned(oid.Note.Innards[1]),
                  unsigned(oid.Note.Innards[0]));
    for (const RecordNode* n = list->first; n; n = n->next) {
      if (n->signature != SIG_CD_GRAPHIC) continue;
      const RecordNode* h = n->next;
      while (h && h->signature != SIG_CD_IMAGEHEADER && h->signature != 149 && h->signature != SIG_CD_GRAPHIC) h = h->next;
      if (h && h->signature == 149) {
        // A bitmap the export's conversion left a bitmap (it refused it) has no picture part.
        std::FILE* list = std::fopen((expected_ + "/unconvertible.txt").c_str(), "a");
        std::fprintf(list, "%s\n", MimeGraphicContentId(n, 1, unid).c_str());
        std::fclose(list);
        continue;
      }
      if (!h || h->signature != SIG_CD_IMAGEHEADER) continue;
      std::string bytes;
      const RecordNode* node = FirstImageSegment(h);
      DWORD offset = 0;
      BYTE block[64];
      while (node) {
        const DWORD got = ReadImageData64(node, offset, block);
        bytes.append(reinterpret_cast<const char*>(block), got);
        if (got < 64) break;
      }
      const std::string id = MimeGraphicContentId(n, static_cast<WORD>(h->bytes[6] | (h->bytes[7] << 8)), unid);
      std::FILE* f = std::fopen((expected_ + "/" + id + ".bin").c_str(), "wb");
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
  }
  // A GIF of exactly `size` bytes (the database link icon, padded with a comment block).
  std::string GifOfSize(size_t size, const std::string& name) {
    std::vector<BYTE> gif = LinkIconGifBytes("dblink.gif");
    gif.pop_back();  // the trailer
    size_t pad = size - gif.size() - 1 - 3;  // extension head, block terminator, trailer
    gif.push_back(0x21);
    gif.push_back(0xFE);
    while (pad > 0) {
      size_t n = pad - 1 > 255 ? 255 : pad - 1;
      if (pad - (n + 1) == 1) --n;  // never leave a single byte that cannot form a block
      gif.push_back(static_cast<BYTE>(n));
      gif.insert(gif.end(), n, 'x');
      pad -= n + 1;
    }
    gif.push_back(0);
    gif.push_back(0x3B);
    EXPECT_EQ(gif.size(), size);
    const std::string path = Path(name);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(gif.data(), 1, gif.size(), f);
    std::fclose(f);
    return path;
  }
  // The working folder's file names.
  std::set<std::string> WorkingFiles() {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(WorkingFolder()))
      if (e.path().filename().string().rfind("mime", 0) == 0) names.insert(e.path().filename());
    return names;
  }
  std::string expected_;
};

TEST_F(MimeExport, MailFromTheHostMatchesItsPlainRendering) {
  TolvaRTItem* item = NewItem({"Hello MIME world", "Grüße aus Köln, Ωμέγα"});
  const std::string note = std::to_string(IdOf(item));
  ASSERT_EQ(Tolva("item export-mime x.nsf " + note + " Body '" + Path("out.eml") + "'"), 0);
  ASSERT_EQ(Tolva("render x.nsf " + note + " --format 'Plain Text' --out '" + Path("p.txt") + "'"), 0);
  std::string parts;
  EXPECT_EQ(Check({Path("out.eml")}, &parts), "");
  EXPECT_EQ(Read(Path("out.eml.plain")), Read(Path("p.txt")));
  EXPECT_NE(parts.find("out.eml text/plain"), std::string::npos) << parts;
  EXPECT_NE(parts.find("out.eml text/html"), std::string::npos) << parts;
  // The head of a generated mail.
  const std::string mail = Read(Path("out.eml"));
  EXPECT_NE(mail.find("From: \"Generated by "), std::string::npos) << mail;
  EXPECT_NE(mail.find("To: undisclosed-recipients:;\r\n"), std::string::npos) << mail;
  EXPECT_NE(mail.find("X-Priority: 3\r\n"), std::string::npos);
  EXPECT_EQ(mail.find("Date:"), std::string::npos);
  EXPECT_EQ(mail.find("Message-ID:"), std::string::npos);
}

// Every real item as Body: a mail, the caller-buffer road, a web archive and the JSON form.
TEST_F(MimeExport, EveryRealItemPassesTheParsers) {
  const auto corpus = engine_test::CorpusItems();
  if (corpus.empty()) GTEST_SKIP() << "no corpus";
  std::vector<std::string> files;
  for (const auto& [id, values] : corpus) {
    tolva_test::Note note = CorpusNote(id, values);
    TolvaRTItem item(s.get());
    ASSERT_EQ(item.ConnectBackend(note, "Body", 0), 0) << id;
    bool first = true;
    for (const char* extension : {".eml", ".mht"}) {
      const std::string file = Path(id + extension);
      item.ExportToMIME(file.c_str(), nullptr, kDefaultTextPartHeader, "HTML", nullptr, 0, nullptr, 0, nullptr);
      ASSERT_EQ(item.status, 0) << id << extension;
      files.push_back(file);
      if (first) ExpectPictures(&item);
      first = false;
    }
    const std::string json = Path(id + ".json");
    item.ExportToMIME(json.c_str(), nullptr, kDefaultTextPartHeader, "HTML", "JSON=Yes", 0, nullptr, 0, nullptr);
    ASSERT_EQ(item.status, 0) << id << " JSON";
    files.push_back(json);
    // The caller-buffer road with a buffer of 16 KB: the text reaches the cache in pieces.
    std::vector<char> buffer(16384, 0);
    DWORD length = static_cast<DWORD>(buffer.size());
    item.GenerateMIMEForRTItem(0, nullptr, kDefaultTextPartHeader, "HTML", nullptr, 0, nullptr, 0,
                               buffer.data(), &length, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(item.status, 0) << id << " buffer";
    const std::string generated = Path(id + ".gen");
    std::FILE* f = std::fopen(generated.c_str(), "wb");
    ASSERT_EQ(WriteCacheEntriesToFile(s.get(), item.hNote, f, kActOnTextCache), NOERROR);
    std::fclose(f);
    files.push_back(generated);
  }
  std::string parts;
  EXPECT_EQ(Check(files, &parts), "");
  EXPECT_NE(parts.find(" image/"), std::string::npos) << "no item of the corpus gave a picture part";
}

// The JSON form of a mail with a picture, through the host as a user asks for it (the options
// reach the page's rendering too): every part of the .eml is in the tree, in order, with its
// body as the mail holds it, escaped for JSON once: decoded by the mail parser, each gives the
// mail's bytes (a text's line ends as the parser hands them out), and the page's cid: names
// the picture part.
TEST_F(MimeExport, JsonTreeHoldsTheMailsPartsEscapedOnce) {
  TolvaRTItem* item = NewItem({"Pictures \"quoted\" and / slashed"});
  {
    std::unique_ptr<TolvaRTChunk> chunk(item->DefineChunk("Everything"));
    ASSERT_EQ(chunk->AppendGraphic("FILE", GifOfSize(400, "dot.gif").c_str(), nullptr), 0);
  }
  Save(item);
  const std::string note = std::to_string(IdOf(item));
  ASSERT_EQ(Tolva("item export-mime x.nsf " + note + " Body '" + Path("j.json") + "' --options JSON=Yes"), 0);
  ASSERT_EQ(Tolva("item export-mime x.nsf " + note + " Body '" + Path("j.eml") + "'"), 0);
  ASSERT_EQ(Check({Path("j.eml"), Path("j.json")}), "");
  std::string out;
  EXPECT_TRUE(Python(std::string("import sys\nsys.path.insert(0, '") + TOLVA_FIXTURES + "/mail')\n" + R"PY(
import json, re
from mime_tree import mail_parts, json_parts
want, got = mail_parts(sys.argv[1]), json_parts(sys.argv[2])
assert got == want, (got, want)
page = [d for t, d in got if t == 'text/html'][0].decode()
assert '\\' not in page and '</span>' in page and 'quoted' in page and '/ slashed' in page, page
ids = {o['contentID'].strip('<>') for o in json.load(open(sys.argv[2]))['content'] if 'contentID' in o}
refs = set(re.findall(r'cid:([^"]+)"', page))
assert refs and refs <= ids and any(t == 'image/gif' for t, _ in got), (refs, ids)
)PY",
                     "'" + Path("j.eml") + "' '" + Path("j.json") + "'", &out))
      << out;
}

// In place: part items under the item's name, the head items, the markers; the mail read back
// from the note carries the parts of the caller-buffer road. A picture whose encoded text
// reaches 32,704 bytes lies in an attachment of the note; one of 32,700 stays in its item
// (base64 lines are whole groups of 4, so 32,703 cannot occur).
TEST_F(MimeExport, InPlaceItemsReadBackAsTheGeneratedMessage) {
  TolvaRTItem* item = NewItem({"Pictures in place"});
  {
    std::unique_ptr<TolvaRTChunk> chunk(item->DefineChunk("Everything"));
    ASSERT_EQ(chunk->AppendGraphic("FILE", GifOfSize(23898, "big.gif").c_str(), nullptr), 0);
    ASSERT_EQ(chunk->AppendGraphic("FILE", GifOfSize(23895, "small.gif").c_str(), nullptr), 0);
  }
  Save(item);
  ExpectPictures(item);
  const std::string note = std::to_string(IdOf(item));
  const std::set<std::string> before = WorkingFiles();
  std::string generated;
  ASSERT_EQ(Tolva("item generate-mime x.nsf " + note + " Body", &generated), 0);
  std::ofstream(Path("gen.eml")) << generated;
  // Overwrite=No: refused before anything changes.
  const std::string stored = tolva_test::DumpItems(tolva_test::OpenNote(db, IdOf(item)));
  EXPECT_EQ(Tolva("item convert-mime x.nsf " + note + " Body --options 'Overwrite=No'"), 1);
  EXPECT_EQ(tolva_test::DumpItems(tolva_test::OpenNote(db, IdOf(item))), stored);
  ASSERT_EQ(Tolva("item convert-mime x.nsf " + note + " Body"), 0);
  EXPECT_EQ(WorkingFiles(), before);
  tolva_test::Note converted = tolva_test::OpenNote(db, IdOf(item));
  WORD type = 0;
  ASSERT_EQ(NSFItemInfo(converted, "MIME_Version", 0, nullptr, &type, nullptr, nullptr), NOERROR);
  EXPECT_EQ(type, TYPE_RFC822_TEXT);
  char text[256] = "";
  NSFItemGetText(converted, "$MessageID", text, sizeof text);
  EXPECT_EQ(std::string(text).rfind("<OF", 0), 0u) << text;
  NSFItemGetText(converted, "$NoteHasNativeMIME", text, sizeof text);
  EXPECT_STREQ(text, "1");
  NSFItemGetText(converted, "$MIMETrack", text, sizeof text);
  EXPECT_EQ(std::string(text).rfind("Itemized by ", 0), 0u) << text;
  int parts = 0, spilled = 0;
  WalkMimeParts(converted, "Body", [&](const MimePartView* part) {
    EXPECT_NE(part, nullptr);
    if (!part) return false;
    ++parts;
    if (part->header.flags & MIME_PART_BODY_IN_DBOBJECT) ++spilled;
    return true;
  });
  EXPECT_GE(parts, 6);
  EXPECT_EQ(spilled, 1);
  BLOCKID first{};
  WORD flags = 0;
  ASSERT_EQ(NSFItemInfo(converted, "Body", 0, &first, &type, nullptr, nullptr), NOERROR);
  EXPECT_EQ(type, TYPE_MIME_PART);
  NSFItemQuery(converted, first, nullptr, 0, nullptr, &flags, nullptr, nullptr, nullptr);
  EXPECT_EQ(flags & 3, 3);
  converted.Close();
  ASSERT_EQ(Tolva("item mime-parts x.nsf " + note + " Body --out '" + Path("back.eml") + "'"), 0);
  std::string report;
  ASSERT_EQ(Check({Path("gen.eml"), Path("back.eml")}, &report), "");
  // The same parts, in the same order, by type and content id.
  std::string gen, back;
  std::istringstream lines(report);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(" header ") != std::string::npos) continue;
    if (line.rfind("gen.eml ", 0) == 0) gen += line.substr(8) + "\n";
    if (line.rfind("back.eml ", 0) == 0) back += line.substr(9) + "\n";
  }
  EXPECT_EQ(back, gen);
  EXPECT_NE(gen.find("image/gif"), std::string::npos) << gen;
  EXPECT_EQ(Read(Path("back.eml.plain")), Read(Path("gen.eml.plain")));
}

// A file export leaves the note as it was; a path that cannot be written gives 546 and no file.
TEST_F(MimeExport, FileExportLeavesTheNoteAlone) {
  TolvaRTItem* item = NewItem({"Unchanged"});
  const std::string stored = tolva_test::DumpItems(tolva_test::OpenNote(db, IdOf(item)));
  item->ExportToMIME(Path("a.eml").c_str(), nullptr, kDefaultTextPartHeader, "HTML", nullptr, 0, nullptr, 0, nullptr);
  EXPECT_EQ(item->status, 0);
  EXPECT_EQ(tolva_test::DumpItems(tolva_test::OpenNote(db, IdOf(item))), stored);
  item->ExportToMIME(Path("no/such/dir/a.eml").c_str(), nullptr, nullptr, "HTML", nullptr, 0, nullptr, 0, nullptr);
  EXPECT_EQ(item->status, 546);
  EXPECT_EQ(item->extendedStatus, 20014);
  EXPECT_FALSE(std::filesystem::exists(Path("no/such/dir/a.eml")));
}

// Old bitmaps become GIF pictures before the message is written, CVTB= handing the
// conversion its options: the picture is a part the page names by cid: unless the bitmaps
// stay as they are (CVTB=No, or options without "B").
TEST_F(MimeExport, BitmapsConvertedUnlessCvtbSaysNo) {
  std::string bitmap;
  const std::vector<BYTE> pixels(12 * 5, 1), palette = {0, 0, 0, 255, 0, 0};
  ASSERT_EQ(BuildBitmapRecords(12, 5, pixels.data(), palette.data(), 2, -1, &bitmap), NOERROR);
  const struct {
    const char* options;
    bool picture;
  } cases[] = {{"", true}, {"CVTB=B", true}, {"CVTB=No", false}, {"CVTB=no", false}, {"CVTB=S", false}};
  for (const auto& c : cases) {
    tolva_test::Bytes value = tolva_test::CompositeValue(
        {tolva_test::CdText("Picture: "), tolva_test::CdRecord(153).SizeTo(28).SetByte(24, 1)});
    value.insert(value.end(), bitmap.begin(), bitmap.end());
    const tolva_test::Bytes tail = tolva_test::StoredRecords({tolva_test::CdText(" end")});
    value.insert(value.end(), tail.begin(), tail.end());
    tolva_test::Note note = tolva_test::NewNote(db);
    ASSERT_EQ(tolva_test::AppendRaw(note, "Body", 0, value), NOERROR);
    TolvaRTItem item(s.get());
    ASSERT_EQ(item.ConnectBackend(note, "Body", 0), 0);
    const std::string file = Path("bitmap.eml");
    item.ExportToMIME(file.c_str(), nullptr, kDefaultTextPartHeader, "HTML", nullptr, 0, c.options, 0, nullptr);
    ASSERT_EQ(item.status, 0) << c.options;
    std::string out;
    EXPECT_TRUE(Python(R"PY(
import email, re, sys
from email import policy
msg = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=policy.default)
html = [p for p in msg.walk() if p.get_content_type() == 'text/html'][0].get_content()
refs = re.findall(r'src="cid:([^"]+)"', html)
gifs = {p['Content-ID'].strip('<>'): p.get_payload(decode=True) for p in msg.walk() if p.get_content_type() == 'image/gif'}
if sys.argv[2] == '1':
    assert len(refs) == 1 and list(gifs) == refs, (refs, list(gifs))
    assert gifs[refs[0]][:6] in (b'GIF87a', b'GIF89a')
else:
    assert not gifs, list(gifs)
)PY",
                       "'" + file + "' " + (c.picture ? "1" : "0"), &out))
        << c.options << "\n" << out;
  }
}

// The note's own background picture is a related part the page names, with its bytes (a
// whole page: a fragment has no body to carry it).
TEST_F(MimeExport, BackgroundPictureIsAPartOfTheMessage) {
  TolvaRTItem* item = NewItem({"Over a picture"});
  TolvaRTItem background(s.get());
  ASSERT_EQ(background.CreateBackend(item->hNote, "$Background", 1), 0);
  const std::string gif = GifOfSize(300, "bg.gif");
  {
    std::unique_ptr<TolvaRTChunk> chunk(background.DefineChunk("Everything"));
    ASSERT_EQ(chunk->AppendGraphic("FILE", gif.c_str(), nullptr), 0);
  }
  Save(&background);
  std::filesystem::copy_file(gif, expected_ + "/_background_image.bin");
  item->ExportToMIME(Path("bg.eml").c_str(), nullptr, kDefaultTextPartHeader, "HTML", nullptr, 0, "Generation=Page", 0, nullptr);
  ASSERT_EQ(item->status, 0);
  std::string report;
  EXPECT_EQ(Check({Path("bg.eml")}, &report), "");
  EXPECT_NE(report.find("bg.eml image/gif _background_image"), std::string::npos) << report;
  EXPECT_NE(Read(Path("bg.eml")).find("cid:_background_image"), std::string::npos)
      << Read(Path("bg.eml"));
}

// Asked for 8bit, a part whose page holds a run longer than 998 octets (no break point in
// it) goes quoted-printable rather than over the line limit; the shorter part stays 8bit.
TEST_F(MimeExport, EightBitPartsKeepTheLineLimit) {
  const std::string word(1500, 'w');
  TolvaRTItem* item = NewItem({"Short words only", word});
  item->ExportToMIME(Path("long.eml").c_str(), nullptr, kDefaultTextPartHeader, "HTML",
                     "ContentTransferEncoding=8bit", 0, nullptr, 0, nullptr);
  ASSERT_EQ(item->status, 0);
  EXPECT_EQ(Check({Path("long.eml")}), "");
  const std::string mail = Read(Path("long.eml"));
  size_t longest = 0, start = 0;
  for (size_t end; (end = mail.find('\n', start)) != std::string::npos; start = end + 1)
    longest = std::max(longest, end - start);
  EXPECT_LE(longest, 998u);
  EXPECT_NE(mail.find("Content-Transfer-Encoding: quoted-printable"), std::string::npos) << mail.substr(0, 2000);
  EXPECT_NE(Read(Path("long.eml.plain")).find(word), std::string::npos);
  TolvaRTItem* small = NewItem({"Short words only"});
  small->ExportToMIME(Path("short.eml").c_str(), nullptr, kDefaultTextPartHeader, "HTML",
                      "ContentTransferEncoding=8bit", 0, nullptr, 0, nullptr);
  ASSERT_EQ(small->status, 0);
  EXPECT_EQ(Check({Path("short.eml")}), "");
  EXPECT_EQ(Read(Path("short.eml")).find("quoted-printable"), std::string::npos);
}

// The head from the document's mail items and from options: one Subject whatever its text
// holds, the Bcc the Received items give, Received continued, the importance lines; an
// attachment whose name needs quoting and UTF-8 keeps it.
TEST_F(MimeExport, HeadsFromItemsAndOptions) {
  TolvaRTItem* item = NewItem({"Head"});
  NOTEHANDLE note = item->hNote;
  NSFItemSetText(note, "Subject", "Hi\r\nBcc: x@y.z", MAXWORD);
  NSFItemSetText(note, "Importance", "1", MAXWORD);
  const std::string hop(2400, 'h');
  NSFItemAppend(note, 0, "Received", 0, TYPE_TEXT, ("from a by b for <bob@example.com>; " + hop).c_str(),
                static_cast<DWORD>(hop.size() + 36));
  NSFItemAppend(note, 0, "Received", 0, TYPE_TEXT, ("from c by d; " + hop).c_str(), static_cast<DWORD>(hop.size() + 13));
  NSFItemAppend(note, 0, "Received", 0, TYPE_TEXT, "from e by f; now", 16);
  const std::string name = LmbcsFromUtf8("\xC3\xBC \"q\".pdf");
  ASSERT_EQ(AttachBufferAsFile(0, note, name.c_str(), "%PDF-1.4", 8), NOERROR);
  Save(item);
  const struct {
    const char* file;
    const char* options;
  } cases[] = {
      {"fields.eml", "UseMailFields=Yes"},
      {"noto.eml", "ExpTo="},
      {"page.mht", ""},
  };
  std::vector<std::string> files;
  for (const auto& c : cases) {
    item->ExportToMIME(Path(c.file).c_str(), nullptr, kDefaultTextPartHeader, "HTML", c.options, 0, nullptr, 0, nullptr);
    ASSERT_EQ(item->status, 0) << c.file;
    files.push_back(Path(c.file));
  }
  std::string report;
  ASSERT_EQ(Check(files, &report), "");
  auto count = [&](const std::string& line) {
    size_t n = 0;
    for (size_t at = 0; (at = report.find(line, at)) != std::string::npos; at += line.size()) ++n;
    return n;
  };
  EXPECT_EQ(count("fields.eml header Subject: Hi  Bcc: x@y.z\n"), 1u) << report;
  EXPECT_EQ(count("fields.eml header Bcc: bob@example.com\n"), 1u) << report;
  EXPECT_EQ(count("fields.eml header Received: from a by b"), 1u) << report;
  EXPECT_EQ(count("fields.eml header Received: from c by d"), 0u) << report;
  EXPECT_EQ(count("fields.eml header X-MSMail-Priority: High\n"), 1u);
  EXPECT_EQ(count("fields.eml header X-Priority: 1\n"), 1u);
  EXPECT_EQ(count("fields.eml header Importance: High\n"), 1u);
  EXPECT_EQ(count("fields.eml header Date: "), 1u);
  EXPECT_EQ(count("noto.eml header To:"), 0u);
  EXPECT_EQ(count("page.mht header To:"), 0u);
  EXPECT_EQ(count("page.mht header X-Priority:"), 0u);
  EXPECT_EQ(count("page.mht header From: \"Generated by "), 1u);
  // The attachment's name, read back by the mail parser.
  EXPECT_EQ(count("fields.eml application/pdf"), 1u) << report;
  EXPECT_NE(report.find(" \xC3\xBC \"q\".pdf\n"), std::string::npos) << report;
  const std::string fields = Read(Path("fields.eml"));
  EXPECT_NE(fields.find("\r\n        from c by d"), std::string::npos);
  const size_t headEnd = fields.find("\r\n\r\n");
  ASSERT_NE(headEnd, std::string::npos);
  EXPECT_EQ(fields.substr(0, headEnd).find("\nBcc: x@y.z"), std::string::npos);
}

// Header values that no line could hold as they are: a word longer than a line goes out as
// encoded words (folded between them), control characters in encoded words or dropped where
// the value is structured; every head line stays within 78 characters and Python's parser
// reads the text back.
TEST_F(MimeExport, HeadersAreFoldedOrEncoded) {
  const std::string word(1200, 'w');
  const struct {
    const char* file;
    std::string subject;  // stored
    std::string read;     // as the parser reads it
  } cases[] = {
      {"word.eml", word, word},
      {"words.eml", "Start " + word + " end", "Start " + word + " end"},
      {"controls.eml", "Ctl\x01\x07" "a\x1b" "b\tc\x7f" "d", "Ctl\x01\x07" "a\x1b" "b\tc\x7f" "d"},
      {"plain.eml", "Just a subject", "Just a subject"},
  };
  std::vector<std::string> files;
  for (const auto& c : cases) {
    TolvaRTItem* item = NewItem({"Text"});
    const std::string subject = LmbcsFromUtf8(c.subject), from = LmbcsFromUtf8("Ann\x01 <ann@example.com>");
    ASSERT_EQ(NSFItemSetText(item->hNote, "Subject", subject.data(), static_cast<WORD>(subject.size())), NOERROR);
    ASSERT_EQ(NSFItemSetText(item->hNote, "From", from.data(), static_cast<WORD>(from.size())), NOERROR);
    Save(item);
    item->ExportToMIME(Path(c.file).c_str(), nullptr, kDefaultTextPartHeader, "HTML", "UseMailFields=Yes", 0, nullptr,
                       0, nullptr);
    ASSERT_EQ(item->status, 0) << c.file;
    files.push_back(Path(c.file));
    const std::string text = Read(Path(c.file));
    const std::string head = text.substr(0, text.find("\r\n\r\n"));
    for (size_t at = 0; at < head.size();) {
      const size_t end = std::min(head.find("\r\n", at), head.size());
      EXPECT_LE(end - at, 78u) << c.file << ": " << head.substr(at, 100);
      for (size_t i = at; i < end; ++i)
        EXPECT_FALSE((static_cast<unsigned char>(head[i]) < 0x20 && head[i] != '\t') || head[i] == 0x7F)
            << c.file << ": a control character in " << head.substr(at, end - at);
      at = end + 2;
    }
  }
  std::string report;
  ASSERT_EQ(Check(files, &report), "");
  for (const auto& c : cases) {
    EXPECT_NE(report.find(std::string(c.file) + " header Subject: " + c.read + "\n"), std::string::npos)
        << c.file << "\n" << report.substr(0, 2000);
    EXPECT_NE(report.find(std::string(c.file) + " header From: Ann <ann@example.com>\n"), std::string::npos)
        << c.file;
  }
}

// Which attachments a file export writes, by AttachmentHandling= and the kind of file: the
// hotspot's file (a.bin) and a file only the note holds (b.bin).
TEST_F(MimeExport, AttachmentHandlingChoosesTheFiles) {
  TolvaRTItem* item = NewItem({"Files"});
  std::ofstream(Path("a.bin")) << "first file";
  {
    std::unique_ptr<TolvaRTChunk> chunk(item->DefineChunk("Everything"));
    ASSERT_EQ(chunk->AppendFileAttachment(Path("a.bin").c_str(), "a.bin", nullptr), 0);
  }
  ASSERT_EQ(AttachBufferAsFile(0, item->hNote, "b.bin", "second file", 11), NOERROR);
  Save(item);
  const struct {
    const char* file;
    const char* handling;
    const char* parts;  // the attachments written, in order
  } cases[] = {
      {"plain.eml", "", "a.bin b.bin "},   {"name.eml", "AttachmentHandling=NAME", ""},
      {"place.eml", "AttachmentHandling=PLACE", "a.bin b.bin "},
      {"disk.eml", "AttachmentHandling=DISK", "b.bin "},
      {"page.mht", "", "a.bin b.bin "},    {"box.mbox", "", "a.bin b.bin "},
  };
  std::vector<std::string> files;
  for (const auto& c : cases) {
    item->ExportToMIME(Path(c.file).c_str(), nullptr, kDefaultTextPartHeader, "HTML", nullptr, 0, c.handling, 0, nullptr);
    ASSERT_EQ(item->status, 0) << c.file;
    files.push_back(Path(c.file));
  }
  std::string report;
  ASSERT_EQ(Check(files, &report), "");
  for (const auto& c : cases) {
    std::string written;
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);)
      if (line.rfind(std::string(c.file) + " application/octet-stream", 0) == 0) written += line.substr(line.rfind(' ') + 1) + " ";
    EXPECT_EQ(written, c.parts) << c.file << "\n" << report;
  }
  EXPECT_EQ(Read(Path("box.mbox")).rfind("From ", 0), 0u);
  // The hotspot's part carries the file's bytes.
  EXPECT_NE(Read(Path("plain.eml")).find("Zmlyc3QgZmlsZQ=="), std::string::npos);
}

// Each file part's size parameter is the size of the bytes it carries, also when two files of
// the note share a name but for case (the look-ups take the first of the name).
TEST_F(MimeExport, FileSizeParameterDescribesTheBytesSent) {
  TolvaRTItem* item = NewItem({"Twins"});
  ASSERT_EQ(AttachBufferAsFile(0, item->hNote, "twin.txt", "one", 3), NOERROR);
  ASSERT_EQ(AttachBufferAsFile(0, item->hNote, "TWIN.txt", "three", 5), NOERROR);
  ASSERT_EQ(AttachBufferAsFile(0, item->hNote, "solo.bin", "single file", 11), NOERROR);
  Save(item);
  item->ExportToMIME(Path("twins.eml").c_str(), nullptr, kDefaultTextPartHeader, "HTML", nullptr, 0, nullptr, 0, nullptr);
  ASSERT_EQ(item->status, 0);
  ASSERT_EQ(Check({Path("twins.eml")}), "");
  std::string out;
  EXPECT_TRUE(Python(R"PY(
import email, sys
from email import policy
m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=policy.default)
files = [p for p in m.walk() if p.get_content_disposition() == 'attachment']
assert len(files) == 3, [p.get_filename() for p in files]
for p in files:
    size = int(p['Content-Disposition'].params['size'])
    assert size == len(p.get_payload(decode=True)), (p.get_filename(), size, p.get_payload(decode=True))
)PY",
                     "'" + Path("twins.eml") + "'", &out))
      << out;
}

// A file hotspot's icon in a web archive is drawn with the file's name under it: the page's
// cid: names a GIF part that decodes; the file the page links is a part of the archive, and
// nothing lies beside it. In the caller's buffer the page names the file's own part instead of
// leaving the hotspot out.
TEST_F(MimeExport, FileHotspotIconsAreDrawnAndResolve) {
  TolvaRTItem* item = NewItem({"Icons"});
  std::ofstream(Path("report.pdf")) << "%PDF-1.4 report";
  {
    std::unique_ptr<TolvaRTChunk> chunk(item->DefineChunk("Everything"));
    ASSERT_EQ(chunk->AppendFileAttachment(Path("report.pdf").c_str(), "report.pdf", nullptr), 0);
  }
  Save(item);
  std::filesystem::create_directories(Path("web"));
  std::filesystem::remove(Path("report.pdf"));
  item->ExportToMIME(Path("web/page.mht").c_str(), nullptr, nullptr, "HTML", nullptr, 0, nullptr, 0, nullptr);
  ASSERT_EQ(item->status, 0);
  std::string generated;
  ASSERT_EQ(Tolva("item generate-mime x.nsf " + std::to_string(IdOf(item)) + " Body", &generated), 0);
  std::ofstream(Path("gen.eml")) << generated;
  std::string report;
  ASSERT_EQ(Check({Path("web/page.mht"), Path("gen.eml")}, &report), "");
  EXPECT_FALSE(std::filesystem::exists(Path("web/report.pdf")));
  EXPECT_FALSE(std::filesystem::exists(Path("report.pdf")));
  std::string out;
  ASSERT_TRUE(Python(R"PY(
import sys, email, re, io
from email import policy
from PIL import Image
m = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=policy.default)
parts = {str(p['Content-ID']).strip()[1:-1]: p for p in m.walk() if p['Content-ID']}
page = [p for p in m.walk() if p.get_content_type() == 'text/html'][0].get_content()
icons = re.findall(r'<img src="cid:([^"]+)"', page)
assert len(icons) == 1 and 'href="cid:report.pdf"' in page, page
assert parts['report.pdf'].get_payload(decode=True) == b'%PDF-1.4 report'
icon = parts[icons[0]]
assert icon.get_content_type() == 'image/gif', icon.get_content_type()
picture = Image.open(io.BytesIO(icon.get_payload(decode=True)))
# taller than any stored icon (39 pixels at most): the caption is drawn under it
assert picture.format == 'GIF' and picture.size[1] > 40, picture.size
g = email.message_from_bytes(open(sys.argv[2], 'rb').read(), policy=policy.default)
page = [p for p in g.walk() if p.get_content_type() == 'text/html'][0].get_content()
files = [p for p in g.walk() if p.get_filename() == 'report.pdf']
assert 'href="cid:report.pdf"' in page and len(files) == 1, page
)PY",
                     "'" + Path("web/page.mht") + "' '" + Path("gen.eml") + "'", &out))
      << out;
}

// Items that are no rich text, with the document's own mail fields: a note's MIME parts go out
// whole behind the note's head, to a file and through the caller's buffer; a text item's text
// goes out as it stands.
TEST_F(MimeExport, ShortcutsForMimeAndTextItems) {
  std::ofstream(Path("in.eml")) << "From: Alice <alice@example.com>\nTo: Bob <bob@example.com>\n"
                                   "Subject: =?UTF-8?B?R3LDvMOfZSB2b24gQWxpY2U=?=\nMIME-Version: 1.0\n"
                                   "Content-Type: multipart/alternative; boundary=\"b1\"\n\n"
                                   "--b1\nContent-Type: text/plain; charset=\"UTF-8\"\n\nPlain words\n"
                                   "--b1\nContent-Type: text/html; charset=\"UTF-8\"\n\n<p>HTML words</p>\n--b1--\n";
  std::string id;
  ASSERT_EQ(Tolva("item import-mail x.nsf new '" + Path("in.eml") + "'", &id), 0);
  id = id.substr(0, id.find_first_of("\r\n"));
  ASSERT_EQ(Tolva("item export-mime x.nsf " + id + " Body '" + Path("file.eml") + "' --options UseMailFields=Yes"), 0);
  std::string generated;
  ASSERT_EQ(Tolva("item generate-mime x.nsf " + id + " Body --options UseMailFields=Yes", &generated), 0);
  std::ofstream(Path("buffer.eml")) << generated;
  std::string report;
  ASSERT_EQ(Check({Path("file.eml"), Path("buffer.eml")}, &report), "");
  for (const char* file : {"file.eml", "buffer.eml"}) {
    const std::string f = std::string(file) + " ";
    EXPECT_NE(report.find(f + "header From: Alice <alice@example.com>\n"), std::string::npos) << report;
    EXPECT_NE(report.find(f + "header Subject: Gr\xC3\xBC\xC3\x9F" "e von Alice\n"), std::string::npos) << report;
    EXPECT_NE(report.find(f + "text/plain"), std::string::npos) << report;
    EXPECT_NE(report.find(f + "text/html"), std::string::npos) << report;
    EXPECT_EQ(Read(Path(std::string(file) + ".plain")), "Plain words") << file;
  }
  ASSERT_EQ(Tolva("item export-mime x.nsf " + id + " Subject '" + Path("subject.txt") + "' --options UseMailFields=Yes"), 0);
  EXPECT_EQ(Read(Path("subject.txt")), "Gr\xC3\xBC\xC3\x9F" "e von Alice");
}

// The head's blind copy when the document names no recipient: the "for" of Received, the
// owner of the mail file's calendar profile for a delivered message, and the addresses the
// session's name lookups collected. Trace lines follow the trace level.
TEST_F(MimeExport, BlindCopyFallbacksAndTraceLines) {
  {
    tolva_test::Note profile = tolva_test::NewNote(db);
    NSFItemSetText(profile, "$ProfileName", "CalendarProfile", MAXWORD);
    NSFItemSetText(profile, "Owner", "owner@example.com", MAXWORD);
    ASSERT_EQ(NSFNoteUpdate(profile, 0), NOERROR);
  }
  TolvaRTItem* item = NewItem({"Blind"});
  TIMEDATE now{};
  OSCurrentTIMEDATE(&now);
  NSFItemSetTime(item->hNote, "DeliveredDate", &now);
  Save(item);
  auto bcc = [&](const std::string& options) {
    item->ExportToMIME(Path("b.eml").c_str(), nullptr, kDefaultTextPartHeader, "HTML", options.c_str(), 0, nullptr, 0, nullptr);
    EXPECT_EQ(item->status, 0) << options;
    std::string report;
    EXPECT_EQ(Check({Path("b.eml")}, &report), "") << options;
    const size_t at = report.find("b.eml header Bcc: ");
    return at == std::string::npos ? std::string("none") : report.substr(at + 18, report.find('\n', at) - at - 18);
  };
  EXPECT_EQ(bcc("UseMailFields=Yes"), "owner@example.com");
  EXPECT_EQ(bcc("UseMailFields=Yes DefaultBCC=boss@example.com"), "boss@example.com");
  EXPECT_EQ(bcc("UseMailFields=Yes DefaultBCC="), "owner@example.com");
  EXPECT_EQ(bcc("UseMailFields=Yes CacheJournalHeader=1"), "none");
  NSFItemAppend(item->hNote, 0, "Received", 0, TYPE_TEXT, "from a by b for <r@example.com>; now", 36);
  Save(item);
  EXPECT_EQ(bcc("UseMailFields=Yes"), "r@example.com");
  NSFItemDelete(item->hNote, "Received", 0);
  NSFItemAppend(item->hNote, 0, "Received", 0, TYPE_TEXT, "from a by b xfor <r@example.com>; now", 37);
  Save(item);
  // A "for" inside a word ends the search: no address, and no owner either.
  EXPECT_EQ(bcc("UseMailFields=Yes"), "none");
  // Addresses the session's lookups collected join the line once, and the collection empties.
  std::vector<char> space(3300 + 4096, 0);
  s->SetKRNameSpace(space.data());
  std::snprintf(space.data() + 3300, 4096, ",carol@example.com,dan@example.com");
  EXPECT_EQ(bcc("UseMailFields=Yes ExpTo=bob@example.com"), "carol@example.com, dan@example.com");
  EXPECT_EQ(space[3300], 0);
  EXPECT_EQ(bcc("UseMailFields=Yes ExpTo=bob@example.com"), "none");
  s->UnsetKRNameSpace();
  NSFItemDelete(item->hNote, "DeliveredDate", 0);
  NSFItemDelete(item->hNote, "Received", 0);
  Save(item);
  EXPECT_EQ(bcc("UseMailFields=Yes"), "none");

  // The renderings are traced at level 3 and above.
  const std::string key = std::string(s->programName) + "Debug";
  for (const char* level : {"2", "3"}) {
    OSSetEnvironmentVariable(key.c_str(), level);
    nrt_test::ClearLog();
    bcc("");
    std::string lines;
    for (const std::string& line : nrt_test::LogLines()) lines += line + "\n";
    const bool traced = std::string(level) == "3";
    EXPECT_EQ(lines.find("About to GenerateHTMLToMime(Plain Text) at ") != std::string::npos, traced) << lines;
    EXPECT_EQ(lines.find("About to GenerateHTMLToMime(HTML) at ") != std::string::npos, traced) << lines;
    EXPECT_EQ(lines.find("convert_first=True at ") != std::string::npos, traced) << lines;
  }
  OSSetEnvironmentVariable(key.c_str(), "");
}

// A directory entry of names.nsf: a person or group by its names, address and members.
void DirectoryEntry(DBHANDLE names, const char* form, std::vector<const char*> fullNames, const char* list,
                    const char* address, std::vector<const char*> members) {
  tolva_test::Note n = tolva_test::NewNote(names);
  NSFItemSetText(n, "Form", form, MAXWORD);
  for (const char* f : fullNames) NSFItemAppendTextList(n, "FullName", f, MAXWORD, TRUE);
  if (list) NSFItemSetText(n, "ListName", list, MAXWORD);
  if (address) NSFItemSetText(n, "InternetAddress", address, MAXWORD);
  for (const char* m : members) NSFItemAppendTextList(n, "Members", m, MAXWORD, TRUE);
  ASSERT_EQ(NSFNoteUpdate(n, 0), NOERROR);
}

// Hierarchical names of the mail items become internet addresses through the directory:
// From through the mail server's directory or the view the options name, Sender and the
// calendar owner through the local one, recipients with groups expanded on request. A name
// the directory cannot resolve stays a name: an empty group the mail parser reads without
// defect.
TEST_F(MimeExport, DirectoryResolvesTheHeadsNames) {
  {
    tolva_test::Db names = tolva_test::CreateDb("names.nsf");
    DirectoryEntry(names, "Person", {"CN=Ann Lee/O=Acme"}, nullptr, "ann@acme.example", {});
    DirectoryEntry(names, "Person", {"CN=Bob Stone/O=Acme"}, nullptr, "bob@acme.example", {});
    DirectoryEntry(names, "Group", {}, "Sales", nullptr, {"CN=Ann Lee/O=Acme", "partner@other.example"});
    tolva_test::Note profile = tolva_test::NewNote(db);
    NSFItemSetText(profile, "$ProfileName", "CalendarProfile", MAXWORD);
    NSFItemSetText(profile, "Owner", "CN=Bob Stone/O=Acme", MAXWORD);
    ASSERT_EQ(NSFNoteUpdate(profile, 0), NOERROR);
  }
  OSSetEnvironmentVariable("ServerName", "CN=Hub/O=Acme");
  TolvaRTItem* item = NewItem({"Resolved"});
  NOTEHANDLE note = item->hNote;
  NSFItemSetText(note, "From", "CN=Ann Lee/O=Acme", MAXWORD);
  NSFItemAppendTextList(note, "SendTo", "CN=Bob Stone/O=Acme", MAXWORD, TRUE);
  NSFItemAppendTextList(note, "SendTo", "Sales", MAXWORD, TRUE);
  NSFItemSetText(note, "CopyTo", "CN=Nobody/O=Acme", MAXWORD);
  TIMEDATE now{};
  OSCurrentTIMEDATE(&now);
  NSFItemSetTime(note, "DeliveredDate", &now);
  Save(item);
  const struct {
    const char* options;
    const char* mailServer;  // notes.ini MailServer
    std::vector<const char*> heads;
  } cases[] = {
      // Nothing looked up: the stored names, as names.
      {"", "", {"From: Ann Lee/Acme:;", "Sender: CN=Ann Lee/O=Acme:;",
                "To: Bob Stone/Acme:;, Sales:;", "Cc: Nobody/Acme:;"}},
      // The mail server is this one; a group stays a name without ResolveGroups=.
      {"ResolveINET=Yes UseMailServer=Hub/Acme", "",
       {"From: ann@acme.example", "Sender: ann@acme.example", "To: bob@acme.example, Sales:;",
        "Cc: CN=Nobody/O=Acme:;"}},
      // No server and no view known: From keeps its name; groups expanded into their members.
      {"ResolveINET=Yes ResolveGroups=Yes", "",
       {"From: CN=Ann Lee/O=Acme:;", "Sender: ann@acme.example",
        "To: bob@acme.example, ann@acme.example, partner@other.example"}},
      {"ResolveINET=Yes UseAddressBookView=$Users", "", {"From: ann@acme.example"}},
      {"ResolveINET=Yes", "CN=Hub/O=Acme", {"From: ann@acme.example"}},
      // Another server's directory cannot be asked: the name stays.
      {"ResolveINET=Yes UseMailServer=Remote/Other", "", {"From: CN=Ann Lee/O=Acme:;"}},
      {"ResolveINET=Yes", "Remote/Other", {"From: CN=Ann Lee/O=Acme:;"}},
      // No recipient: the mail file's owner, resolved in the local directory.
      {"ResolveINET=Yes ExpTo=undisclosed-recipients:; ExpCopyTo=", "", {"Bcc: bob@acme.example"}},
      {"ExpTo=undisclosed-recipients:; ExpCopyTo=", "", {"Bcc: CN=Bob Stone/O=Acme:;"}},
  };
  std::vector<std::string> files;
  for (size_t i = 0; i < std::size(cases); ++i) {
    OSSetEnvironmentVariable("MailServer", cases[i].mailServer);
    const std::string file = Path("r" + std::to_string(i) + ".eml");
    const std::string options = std::string("UseMailFields=Yes ") + cases[i].options;
    item->ExportToMIME(file.c_str(), nullptr, kDefaultTextPartHeader, "HTML", options.c_str(), 0, nullptr, 0, nullptr);
    ASSERT_EQ(item->status, 0) << cases[i].options;
    files.push_back(file);
  }
  OSSetEnvironmentVariable("MailServer", "");
  std::string report;
  ASSERT_EQ(Check(files, &report), "");
  for (size_t i = 0; i < std::size(cases); ++i)
    for (const char* head : cases[i].heads)
      EXPECT_NE(report.find("r" + std::to_string(i) + ".eml header " + head + "\n"), std::string::npos)
          << cases[i].options << ": " << head << "\n" << report;
}

// Named images that live in other databases of the data folder: by the reference's replica id
// (one found among the data folder's databases, the well-known mail file and directory, the
// "__<id>.nsf" file of an id no database has), by a formula name (cleaned: "/" becomes "_",
// "|" ends it), and for references without a replica id by ResourcePath=, the note's
// $SourceDbPath and the collection's pool slot. Each part decodes to the stored picture; a
// database that cannot be opened fails the export with its status and the log says so.
TEST_F(MimeExport, NamedImagesFromOtherDatabases) {
  // An image resource `name` in `target`, made from a GIF of `size` bytes; the bytes the part
  // of content id `id` must decode to.
  auto resource = [&](DBHANDLE target, const std::string& name, size_t size, const std::string& id) {
    const std::string gif = GifOfSize(size, "r" + std::to_string(size) + ".gif");
    ASSERT_NO_FATAL_FAILURE(AddImageResource(target, name, gif));
    std::filesystem::copy_file(gif, expected_ + "/" + id + ".bin", std::filesystem::copy_options::overwrite_existing);
  };
  tolva_test::Db art = tolva_test::CreateDb("art.nsf");
  tolva_test::Db names = tolva_test::CreateDb("names.nsf");
  tolva_test::Db mail = tolva_test::CreateDb("me.nsf");
  tolva_test::Db ghost = tolva_test::CreateDb("__00000001000ABCDE.nsf");
  tolva_test::Db shared = tolva_test::CreateDb("shared.nsf");
  tolva_test::Db source = tolva_test::CreateDb("source.nsf");
  tolva_test::Db pool = tolva_test::CreateDb("pool.nsf");
  resource(art, "rid.gif", 310, "rid.gif");
  resource(art, "folder/formula.gif", 320, "folder_formula.gif");
  resource(names, "dir.gif", 330, "dir.gif");
  resource(mail, "mail.gif", 340, "mail.gif");
  resource(ghost, "ghost.gif", 350, "ghost.gif");
  resource(shared, "plain.gif", 360, "plain.gif");
  resource(source, "plain.gif", 370, "source-plain");
  resource(pool, "plain.gif", 380, "pool-plain");
  DBREPLICAINFO info{};
  ASSERT_EQ(NSFDbReplicaInfoGet(art, &info), NOERROR);
  OSSetEnvironmentVariable("MailFile", "me.nsf");

  auto reference = [](DWORD low, DWORD high, const tolva_test::Bytes& name, bool formula) {
    return tolva_test::CdRecord(0xFFF6).SizeTo(34).SetDword(4, formula ? 1 : 0).SetWord(8, 3).SetWord(10, 19)
        .SetWord(12, static_cast<WORD>(name.size())).SetDword(26, low).SetDword(30, high).AddBytes(name);
  };
  std::vector<tolva_test::CdRecord> r = {tolva_test::CdPabDefinition(1), tolva_test::CdPabReference(1)};
  auto picture = [&](tolva_test::CdRecord ref) {
    r.push_back(tolva_test::CdText("Picture: "));
    r.push_back(tolva_test::CdRecord(153).SizeTo(28));
    r.push_back(std::move(ref));
  };
  picture(reference(info.ID.Innards[0], info.ID.Innards[1], tolva_test::AsBytes("rid.gif"), false));
  picture(reference(info.ID.Innards[0], info.ID.Innards[1], tolva_test::CompileFormula("PictureName"), true));
  picture(reference(0xE01, 0, tolva_test::AsBytes("dir.gif|Directory"), false));
  picture(reference(0xE00, 0, tolva_test::AsBytes("mail.gif"), false));
  picture(reference(0xABCDE, 1, tolva_test::AsBytes("ghost.gif"), false));
  picture(reference(0, 0, tolva_test::AsBytes("plain.gif"), false));
  tolva_test::Note note = CorpusNote("named", {tolva_test::StoredRecords(r)});
  NSFItemSetText(note, "PictureName", "folder/formula.gif|Logo", MAXWORD);
  ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  TolvaRTItem item(s.get());
  ASSERT_EQ(item.ConnectBackend(note, "Body", 0), 0);

  // ResourcePath= first (its server part dropped), then $SourceDbPath.
  item.ExportToMIME(Path("named.eml").c_str(), nullptr, kDefaultTextPartHeader, "HTML",
                    "ResourcePath=CN=Hub/O=Acme!!shared.nsf", 0, nullptr, 0, nullptr);
  ASSERT_EQ(item.status, 0);
  std::string report;
  ASSERT_EQ(Check({Path("named.eml")}, &report), "");
  for (const char* id : {"rid.gif", "folder_formula.gif", "dir.gif", "mail.gif", "ghost.gif", "plain.gif"})
    EXPECT_NE(report.find(std::string("named.eml image/gif ") + id + " "), std::string::npos) << id << "\n" << report;
  NSFItemSetText(item.hNote, "$SourceDbPath", "CN=Hub/O=Acme!!source.nsf", MAXWORD);
  std::filesystem::copy_file(expected_ + "/source-plain.bin", expected_ + "/plain.gif.bin",
                             std::filesystem::copy_options::overwrite_existing);
  item.ExportToMIME(Path("source.eml").c_str(), nullptr, kDefaultTextPartHeader, "HTML", nullptr, 0, nullptr, 0, nullptr);
  ASSERT_EQ(item.status, 0);
  ASSERT_EQ(Check({Path("source.eml")}, &report), "");
  EXPECT_NE(report.find("source.eml image/gif plain.gif "), std::string::npos) << report;
  NSFItemDelete(item.hNote, "$SourceDbPath", MAXWORD);

  // The document's database in the collection's pool.
  {
    tolva_test::Note document = tolva_test::NewNote(pool);
    ASSERT_EQ(NSFNoteUpdate(document, 0), NOERROR);
  }
  TolvaCollection collection(s.get());
  collection.AddByFormula("", "pool.nsf", "", "");
  ASSERT_EQ(collection.slotCount, 1);
  std::filesystem::copy_file(expected_ + "/pool-plain.bin", expected_ + "/plain.gif.bin",
                             std::filesystem::copy_options::overwrite_existing);
  item.SaveAsMimeInternal(Path("pool.eml").c_str(), nullptr, kDefaultTextPartHeader, "HTML", nullptr, 0, nullptr, 0,
                          nullptr, nullptr, 1, 1, &collection, nullptr, nullptr, nullptr, 1);
  ASSERT_EQ(item.status, 0);
  ASSERT_EQ(Check({Path("pool.eml")}, &report), "");
  EXPECT_NE(report.find("pool.eml image/gif plain.gif "), std::string::npos) << report;

  // A combined rich text of a collection export: after a document's marker its pictures carry
  // that document's id, a formula name reads its items, a name without replica id comes from
  // its database.
  resource(pool, "marked.gif", 390, "marked.gif");
  tolva_test::Note marked = tolva_test::NewNote(pool);
  NSFItemSetText(marked, "PictureName", "marked.gif", MAXWORD);
  ASSERT_EQ(NSFNoteUpdate(marked, 0), NOERROR);
  char markedUnid[33];
  NoteUNIDText(marked, markedUnid);
  TolvaRTItem* holder = NewItem({"A picture of the marked document"});
  {
    std::unique_ptr<TolvaRTChunk> chunk(holder->DefineChunk("Everything"));
    ASSERT_EQ(chunk->AppendGraphic("FILE", GifOfSize(400, "marked-graphic.gif").c_str(), nullptr), 0);
  }
  Save(holder);
  std::vector<tolva_test::Bytes> values = {tolva_test::StoredRecords(
      {tolva_test::CdPabDefinition(1), tolva_test::CdPabReference(1),
       tolva_test::CdText("[<!--$hDB=" + std::to_string(collection.handles[0]) + "$unid=" + markedUnid + "-->]")})};
  for (tolva_test::Bytes v : tolva_test::ItemValues(holder->hNote, "Body")) values.emplace_back(v.begin() + 2, v.end());
  r.assign({tolva_test::CdPabDefinition(1), tolva_test::CdPabReference(1)});
  picture(reference(0, 0, tolva_test::CompileFormula("PictureName"), true));
  values.push_back(tolva_test::StoredRecords(r));
  tolva_test::Note combined = CorpusNote("combined", values);
  TolvaRTItem capsule(s.get());
  ASSERT_EQ(capsule.ConnectBackend(combined, "Body", 0), 0);
  capsule.SaveAsMimeInternal(Path("marked.eml").c_str(), nullptr, kDefaultTextPartHeader, "HTML", nullptr, 0, nullptr,
                             0, nullptr, nullptr, 1, 1, &collection, nullptr, nullptr, nullptr, 0);
  ASSERT_EQ(capsule.status, 0);
  ASSERT_EQ(Check({Path("marked.eml")}, &report), "");
  EXPECT_NE(report.find("marked.eml image/gif marked.gif "), std::string::npos) << report;
  EXPECT_NE(report.find(std::string("marked.eml image/gif _1_") ), std::string::npos) << report;
  EXPECT_NE(report.find(std::string(markedUnid + 16) + " "), std::string::npos) << report;

  // A document's $SourceDbPath names a database inside the data folder only: one outside it
  // is not opened (the same database by its data-folder path is).
  char data[MAXPATH] = "";
  OSGetDataDirectory(data);
  const std::string absolute = std::string(data) + "/source.nsf";
  ASSERT_TRUE(std::filesystem::exists(absolute));
  for (const std::string& outside : {absolute, std::string("../source.nsf"), std::string("a/../../source.nsf")}) {
    NSFItemSetText(item.hNote, "$SourceDbPath", outside.c_str(), MAXWORD);
    item.ExportToMIME(Path("outside.eml").c_str(), nullptr, kDefaultTextPartHeader, "HTML", nullptr, 0, nullptr, 0,
                      nullptr);
    EXPECT_NE(item.status, 0) << outside;
    item.status = item.extendedStatus = 0;
  }
  NSFItemDelete(item.hNote, "$SourceDbPath", MAXWORD);

  // A database that cannot be opened: its status, no message, and at trace level 1 the line.
  const std::string key = std::string(s->programName) + "Debug";
  OSSetEnvironmentVariable(key.c_str(), "1");
  nrt_test::ClearLog();
  item.ExportToMIME(Path("missing.eml").c_str(), nullptr, kDefaultTextPartHeader, "HTML",
                    "ResourcePath=nowhere/none.nsf", 0, nullptr, 0, nullptr);
  OSSetEnvironmentVariable(key.c_str(), "");
  OSSetEnvironmentVariable("MailFile", "");
  EXPECT_NE(item.status, 0);
  EXPECT_FALSE(std::filesystem::exists(Path("missing.eml")));
  std::string lines;
  for (const std::string& line : nrt_test::LogLines()) lines += line + "\n";
  EXPECT_NE(lines.find("Failed to open remote database 'nowhere/none.nsf' to resolve image resource"),
            std::string::npos) << lines;
}

// The journal envelope 2: its header part's body is an attachment of the note (not sent again
// as an attachment part), the enclosed message after it; kind 1 says what it encloses. The
// caller's buffer carries the same envelope, its preamble included.
TEST_F(MimeExport, JournalEnvelopeWithStoredHeader) {
  TolvaRTItem* item = NewItem({"Enclosed text"});
  ASSERT_EQ(AttachBufferAsFile(0, item->hNote, "journal.txt", "Sender: a@example.com", 21), NOERROR);
  Save(item);
  item->ExportToMIME(Path("env2.eml").c_str(), nullptr, kDefaultTextPartHeader, "HTML",
                     "Envelope=2 UseHeaderFile=journal.txt", 0, nullptr, 0, nullptr);
  ASSERT_EQ(item->status, 0);
  item->ExportToMIME(Path("env1.eml").c_str(), nullptr, nullptr, "HTML", "Envelope=1", 0, nullptr, 0, nullptr);
  ASSERT_EQ(item->status, 0);
  std::vector<char> buffer(65536, 0);
  DWORD length = static_cast<DWORD>(buffer.size());
  const char options[] = "Envelope=2 UseHeaderFile=journal.txt";
  item->SaveAsMimeInternal("0", nullptr, kDefaultTextPartHeader, "HTML", options, 0, nullptr, 0, buffer.data(), &length,
                           1, 0, nullptr, nullptr, nullptr, nullptr, 0);
  ASSERT_EQ(item->status, 0);
  std::ofstream(Path("buffer.eml"), std::ios::binary) << std::string(buffer.data(), length);
  std::string report;
  ASSERT_EQ(Check({Path("env2.eml"), Path("env1.eml"), Path("buffer.eml")}, &report), "");
  std::string out;
  ASSERT_TRUE(Python(R"PY(
import sys, email
from email import policy
for path, kind in ((sys.argv[1], 2), (sys.argv[2], 1), (sys.argv[3], 2)):
    m = email.message_from_bytes(open(path, 'rb').read(), policy=policy.default)
    assert m.get_content_type() == 'multipart/mixed', path
    assert (m.get_param('type') == 'message/rfc822') == (kind == 1), (path, m['Content-Type'])
    parts = list(m.iter_parts())
    types = [p.get_content_type() for p in parts]
    if kind == 2:
        assert types == ['text/plain', 'message/rfc822'], (path, types)
        assert parts[0].get_content() == 'Sender: a@example.com', parts[0].get_content()
        assert 'This is a multipart message in MIME format.' in (m.preamble or ''), m.preamble
    else:
        assert types[0] == 'message/rfc822', types
)PY",
                     "'" + Path("env2.eml") + "' '" + Path("env1.eml") + "' '" + Path("buffer.eml") + "'", &out))
      << out << report;
}

// The caller's buffer asks for one part by number (the page, and picture N - 3); a buffer too
// small without a callback is refused; the envelope encloses the item as a message.
TEST_F(MimeExport, PartSelectorBufferAndEnvelope) {
  TolvaRTItem* item = NewItem({"Selected"});
  {
    std::unique_ptr<TolvaRTChunk> chunk(item->DefineChunk("Everything"));
    ASSERT_EQ(chunk->AppendGraphic("FILE", GifOfSize(400, "one.gif").c_str(), nullptr), 0);
    ASSERT_EQ(chunk->AppendGraphic("FILE", GifOfSize(500, "two.gif").c_str(), nullptr), 0);
  }
  Save(item);
  std::vector<char> buffer(65536, 0);
  auto generate = [&](int part) {
    std::fill(buffer.begin(), buffer.end(), 0);
    DWORD length = static_cast<DWORD>(buffer.size());
    // No callback: the whole text stays in the buffer.
    item->SaveAsMimeInternal(std::to_string(part).c_str(), nullptr, kDefaultTextPartHeader, "HTML", nullptr, 0,
                             nullptr, 0, buffer.data(), &length, 1, 0, nullptr, nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(item->status, 0) << part;
    return std::string(buffer.data(), length);
  };
  const std::string whole = generate(0);
  EXPECT_NE(whole.find("Content-Type: text/plain"), std::string::npos);
  EXPECT_NE(whole.find("\r\n"), std::string::npos);
  const std::string fifth = generate(5);  // the second picture
  EXPECT_EQ(fifth.find("text/plain"), std::string::npos) << fifth;
  EXPECT_NE(fifth.find("text/html"), std::string::npos);
  EXPECT_EQ(fifth.find("Content-Type: image/gif"), fifth.rfind("Content-Type: image/gif"));
  EXPECT_NE(fifth.find("Content-Type: image/gif"), std::string::npos);
  const std::string seventh = generate(7);  // no such picture: the page alone
  EXPECT_EQ(seventh.find("image/gif"), std::string::npos);
  EXPECT_NE(seventh.find("text/html"), std::string::npos);
  DWORD small = 100;
  item->SaveAsMimeInternal("0", nullptr, nullptr, "HTML", nullptr, 0, nullptr, 0, buffer.data(), &small, 1, 0,
                           nullptr, nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(item->status, 1033);
  item->status = item->extendedStatus = 0;
  item->ExportToMIME(Path("env.eml").c_str(), nullptr, nullptr, "HTML", "Envelope=1", 0, nullptr, 0, nullptr);
  ASSERT_EQ(item->status, 0);
  std::string report;
  ASSERT_EQ(Check({Path("env.eml")}, &report), "");
  EXPECT_NE(report.find("env.eml multipart/mixed"), std::string::npos) << report;
  EXPECT_NE(report.find("env.eml message/rfc822"), std::string::npos) << report;
  EXPECT_EQ(report.find("multipart/alternative"), std::string::npos) << report;
}

// An appointment: the calendar part beside the text parts, and with KREOCalendarOptions "A"
// the HTML copy its ALTREP names.
TEST_F(MimeExport, AppointmentCarriesItsCalendarAndAltRepCopy) {
  TolvaRTItem* item = NewItem({"Quarterly review"});
  NSFItemSetText(item->hNote, "Form", "Appointment", MAXWORD);
  NSFItemSetText(item->hNote, "Subject", "Review", MAXWORD);
  TIMEDATE start{};
  OSCurrentTIMEDATE(&start);
  NSFItemSetTime(item->hNote, "StartDateTime", &start);
  NSFItemSetTime(item->hNote, "EndDateTime", &start);
  Save(item);
  OSSetEnvironmentVariable("KREOCalendarOptions", "A");
  item->ExportToMIME(Path("cal.eml").c_str(), nullptr, kDefaultTextPartHeader, "HTML", nullptr, 0, nullptr, 0, nullptr);
  OSSetEnvironmentVariable("KREOCalendarOptions", "");
  ASSERT_EQ(item->status, 0);
  std::string report;
  ASSERT_EQ(Check({Path("cal.eml")}, &report), "");
  EXPECT_NE(report.find("cal.eml text/calendar"), std::string::npos) << report;
  const size_t copy = report.find("cal.eml text/html FFF_");
  ASSERT_NE(copy, std::string::npos) << report;
  const std::string id = report.substr(copy + 18, report.find(' ', copy + 18) - copy - 18);
  const std::string mail = Read(Path("cal.eml"));
  EXPECT_NE(mail.find("method=\"REQUEST\""), std::string::npos);
  // The calendar (quoted-printable, lines folded) names the copy.
  std::string calendar = mail.substr(mail.find("text/calendar"));
  std::string flat;
  for (size_t i = 0; i < calendar.size(); ++i) {
    if (calendar[i] == '=' && i + 1 < calendar.size() && calendar[i + 1] == '\n') { ++i; continue; }
    flat += calendar[i];
  }
  EXPECT_NE(flat.find(id.substr(0, 20)), std::string::npos) << id;
}

// The page's body from elsewhere: the session cache (UseCachedFile=), or in place an
// attachment of the note that the part then names (UseAttachedFile=), kept out of the
// attachment parts.
TEST_F(MimeExport, PageBodyFromCacheOrAttachment) {
  TolvaRTItem* item = NewItem({"Rendered"});
  s->CleanUpCachedStuff(kActOnTextCache);
  const std::string cached = "<p>From the cache</p>";
  s->CopyToCachedStuff(static_cast<DWORD>(cached.size()), kActOnTextCache, cached.c_str(), 0);
  item->ExportToMIME(Path("cache.eml").c_str(), nullptr, nullptr, "HTML", "UseCachedFile=Yes", 0, nullptr, 0, nullptr);
  ASSERT_EQ(item->status, 0);
  const std::string mail = Read(Path("cache.eml"));
  EXPECT_NE(mail.find("From the cache"), std::string::npos) << mail;
  EXPECT_EQ(mail.find("Rendered"), std::string::npos);
  ASSERT_EQ(AttachBufferAsFile(0, item->hNote, "page.htm", "<p>attached page</p>", 20), NOERROR);
  Save(item);
  item->ConvertToMIME("Body", nullptr, nullptr, "HTML", "Overwrite=Yes UseAttachedFile=page.htm", 0, nullptr, 0, nullptr);
  ASSERT_EQ(item->status, 0);
  ASSERT_EQ(NSFNoteUpdate(item->hNote, 0), NOERROR);
  ASSERT_EQ(Tolva("item mime-parts x.nsf " + std::to_string(IdOf(item)) + " Body --out '" + Path("att.eml") + "'"), 0);
  std::string report;
  ASSERT_EQ(Check({Path("att.eml")}, &report), "");
  EXPECT_EQ(report.find("application/octet-stream"), std::string::npos) << report;
  EXPECT_NE(Read(Path("att.eml")).find("PHA+YXR0YWNoZWQgcGFnZTwvcD4="), std::string::npos) << Read(Path("att.eml"));
}

// In place, the generated $MessageID is whole whatever the length of the internet domain.
TEST_F(MimeExport, GeneratedMessageIdIsWhole) {
  TolvaRTItem* item = NewItem({"Identified"});
  const std::string domain = std::string(240, 'd') + ".example";
  OSSetEnvironmentVariable("QuarnInternetDomain", domain.c_str());
  item->ConvertToMIME("Body", nullptr, nullptr, "HTML", "Overwrite=Yes OverrideSave=Yes", 0, nullptr, 0, nullptr);
  OSSetEnvironmentVariable("QuarnInternetDomain", "");
  ASSERT_EQ(item->status, 0);
  char id[400] = "";
  NSFItemGetText(item->hNote, "$MessageID", id, sizeof id);
  const std::string text = id;
  EXPECT_EQ(text.rfind("<OF", 0), 0u) << text;
  EXPECT_EQ(text.size() > domain.size() + 2 ? text.substr(text.size() - domain.size() - 2) : text, "@" + domain + ">");
}

// A mail nested deeper than the levels the export keeps as containers: the deeper multiparts
// go out whole as their text, and the message reads back as it was.
TEST_F(MimeExport, DeeplyNestedMimeItemStaysWhole) {
  std::string mail = "From: a@example.com\nSubject: Deep\nMIME-Version: 1.0\n";
  for (int i = 0; i < 40; ++i) mail += "Content-Type: multipart/mixed; boundary=\"b" + std::to_string(i) + "\"\n\n--b" + std::to_string(i) + "\n";
  mail += "Content-Type: text/plain\n\ninnermost words\n";
  for (int i = 39; i >= 0; --i) mail += "--b" + std::to_string(i) + "--\n";
  std::ofstream(Path("deep.eml")) << mail;
  std::string id;
  ASSERT_EQ(Tolva("item import-mail x.nsf new '" + Path("deep.eml") + "'", &id), 0);
  id = id.substr(0, id.find_first_of("\r\n"));
  ASSERT_EQ(Tolva("item export-mime x.nsf " + id + " Body '" + Path("deep-out.eml") + "'"), 0);
  ASSERT_EQ(Tolva("item convert-mime x.nsf " + id + " Body"), 0);
  ASSERT_EQ(Tolva("item mime-parts x.nsf " + id + " Body --out '" + Path("deep-back.eml") + "'"), 0);
  std::string report;
  ASSERT_EQ(Check({Path("deep-out.eml"), Path("deep-back.eml")}, &report), "");
  for (const char* file : {"deep-out.eml", "deep-back.eml"}) {
    size_t multiparts = 0;
    for (size_t at = 0; (at = report.find(std::string(file) + " multipart/mixed", at)) != std::string::npos; ++at)
      ++multiparts;
    EXPECT_EQ(multiparts, 40u) << file << "\n" << report;
    EXPECT_EQ(Read(Path(std::string(file) + ".plain")), "innermost words") << file;
  }
}

// A reference to an image resource the database lacks (real design elements carry them): the
// export succeeds, the page keeps the picture's alt text in place of a reference to no part,
// and the log names the resource; a resource the database has still travels as its part.
TEST_F(MimeExport, MissingImageResourceLeavesItsAltText) {
  ASSERT_NO_FATAL_FAILURE(AddImageResource(db, "present.gif", GifOfSize(350, "present.gif")));
  std::filesystem::copy_file(Path("present.gif"), expected_ + "/present.gif.bin");

  TolvaRTItem* item = NewItem({"Before"});
  {
    std::unique_ptr<TolvaRTChunk> chunk(item->DefineChunk("Everything"));
    ASSERT_EQ(chunk->AppendResource("IMAGE", "TROutline.gif", "", 0), 0);
    ASSERT_EQ(chunk->AppendText("After", 5, nullptr), 0);
    ASSERT_EQ(chunk->AppendResource("IMAGE", "present.gif", "", 0), 0);
  }
  Save(item);
  nrt_test::ClearLog();
  item->ExportToMIME(Path("ir.eml").c_str(), nullptr, kDefaultTextPartHeader, "HTML", nullptr, 0, nullptr, 0, nullptr);
  ASSERT_EQ(item->status, 0);
  std::vector<char> buffer(65536, 0);
  DWORD length = static_cast<DWORD>(buffer.size());
  item->SaveAsMimeInternal("0", nullptr, nullptr, "HTML", nullptr, 0, nullptr, 0, buffer.data(), &length, 1, 0,
                           nullptr, nullptr, nullptr, nullptr, 0);
  ASSERT_EQ(item->status, 0);
  std::ofstream(Path("ir-buffer.eml"), std::ios::binary) << std::string(buffer.data(), length);
  std::string report;
  ASSERT_EQ(Check({Path("ir.eml"), Path("ir-buffer.eml")}, &report), "");
  EXPECT_NE(report.find("ir.eml image/gif present.gif "), std::string::npos) << report;
  for (const char* file : {"ir.eml", "ir-buffer.eml"}) {
    const std::string mail = Read(Path(file));
    EXPECT_EQ(mail.find("TROutline"), std::string::npos) << mail;
    EXPECT_NE(mail.find("Before"), std::string::npos);
    EXPECT_NE(mail.find("After"), std::string::npos);
  }
  size_t lines = 0;
  for (const std::string& line : nrt_test::LogLines())
    if (line.find("image resource 'TROutline.gif' not found") != std::string::npos) ++lines;
  EXPECT_EQ(lines, 2u);
}

// The containers of each message as one line per file, "name tree": a part's media type, a
// multipart's with its parts in parentheses, e.g. "multipart/related(text/html,image/gif)".
const char kShapes[] = R"PY(
import sys, os, email
from email import policy
def tree(p):
    if p.is_multipart():
        return p.get_content_type() + '(' + ','.join(tree(c) for c in p.iter_parts()) + ')'
    return p.get_content_type()
for path in sys.argv[1:]:
    m = email.message_from_bytes(open(path, 'rb').read(), policy=policy.default)
    print(os.path.basename(path), tree(m))
)PY";

// The shape of the message is chosen before its parts are made: from the records (each kind
// the scan knows), the caller's HTML argument with the export flag, MultiPart=, AltMimeField=,
// a calendar document with the invite-handling number; and a web archive with and without
// pictures. A caller's file without the export flag can take a single part.
TEST_F(MimeExport, StructureComesFromTheRecordsAndOptions) {
  namespace tt = tolva_test;
  auto raw = [&](const std::string& id, std::vector<tt::CdRecord> records) {
    std::vector<tt::CdRecord> r = {tt::CdPabDefinition(1), tt::CdPabReference(1), tt::CdText(id)};
    for (tt::CdRecord& record : records) r.push_back(std::move(record));
    return CorpusNote(id, {tt::StoredRecords(r)});
  };
  std::vector<tt::Note> held;
  struct Row {
    std::string file;
    NOTEHANDLE note;
    std::string options;
    std::string shape;
  };
  std::vector<Row> rows;
  const std::string html = "text/html";
  const std::string alt = "multipart/alternative(text/html)";
  const std::string related = "multipart/related(" + alt + ")";
  const std::string mixed = "multipart/mixed(" + related + ")";

  TolvaRTItem* plain = NewItem({"Plain"});
  rows.push_back({"plain.eml", plain->hNote, "", html});
  rows.push_back({"multipart.eml", plain->hNote, "MultiPart=Yes", alt});
  // AltMimeField= naming the item itself still asks for a multipart; naming another (here one
  // the note lacks) adds the plain text beside the page.
  rows.push_back({"altself.eml", plain->hNote, "AltMimeField=Body", alt});
  rows.push_back({"altother.eml", plain->hNote, "AltMimeField=Other", "multipart/alternative(text/plain,text/html)"});

  TolvaRTItem* picture = NewItem({"Picture"});
  {
    std::unique_ptr<TolvaRTChunk> chunk(picture->DefineChunk("Everything"));
    ASSERT_EQ(chunk->AppendGraphic("FILE", GifOfSize(300, "p.gif").c_str(), nullptr), 0);
  }
  Save(picture);
  rows.push_back({"image.eml", picture->hNote, "", "multipart/related(" + alt + ",image/gif)"});

  TolvaRTItem* file = NewItem({"File"});
  std::ofstream(Path("a.bin")) << "first file";
  {
    std::unique_ptr<TolvaRTChunk> chunk(file->DefineChunk("Everything"));
    ASSERT_EQ(chunk->AppendFileAttachment(Path("a.bin").c_str(), "a.bin", nullptr), 0);
  }
  Save(file);
  rows.push_back({"hotspot.eml", file->hNote, "", "multipart/mixed(" + related + ",application/octet-stream)"});

  held.push_back(raw("section", {tt::CdFixedRecord(SIG_CD_BAR)}));
  rows.push_back({"section.eml", held.back(), "", related});
  tt::CdRecord label = tt::CdFixedRecord(SIG_CD_TABLELABEL);
  label.SetWord(138, 2);
  held.push_back(raw("label", {label}));
  rows.push_back({"label.eml", held.back(), "", related});
  tt::CdRecord hidden = tt::CdFixedRecord(SIG_CD_TABLELABEL);
  hidden.SetWord(138, 1);
  held.push_back(raw("hidden-label", {hidden}));
  rows.push_back({"hiddenlabel.eml", held.back(), "", html});
  {
    std::vector<tt::CdRecord> r = {tt::CdPabDefinition(1), tt::CdPabReference(1), tt::CdText("check")};
    r[0].SetWord(62, 0x400).SetWord(68, 0x2000);
    held.push_back(CorpusNote("check", {tt::StoredRecords(r)}));
  }
  rows.push_back({"check.eml", held.back(), "", related});
  held.push_back(raw("link", {tt::CdFixedRecord(SIG_CD_LINK2)}));
  rows.push_back({"link.eml", held.back(), "", related});
  tt::CdRecord control = tt::CdFixedRecord(SIG_CD_HREF);
  control.SizeTo(26).SetWord(8, 2);
  held.push_back(raw("control", {control}));
  rows.push_back({"control.eml", held.back(), "", mixed});
  // A local image resource (here one the database lacks: the page keeps its alt text).
  tt::CdRecord resource = tt::CdFixedRecord(SIG_CD_HREF);
  resource.SizeTo(26).SetWord(8, 3).SetWord(10, 19).SetWord(12, 9);
  resource.AddZeros(8).AddText("nomap.gif");
  held.push_back(raw("resource", {resource}));
  rows.push_back({"resource.eml", held.back(), "", related});

  // A task: its alternatives by default, none when notes.ini says so.
  TolvaRTItem* task = NewItem({"Task"});
  NSFItemSetText(task->hNote, "Form", "Task", MAXWORD);
  Save(task);
  rows.push_back({"task.eml", task->hNote, "", alt});

  auto save = [&](NOTEHANDLE note, const std::string& name, const std::string& options) {
    TolvaRTItem item(s.get());
    ASSERT_EQ(item.ConnectBackend(note, "Body", 0), 0) << name;
    std::FILE* out = std::fopen(Path(name).c_str(), "wb");
    ASSERT_NE(out, nullptr);
    // The caller's file without the export flag: only the records and options shape it.
    item.SaveAsMimeInternal(Path(name).c_str(), nullptr, nullptr, "HTML", options.c_str(), 0, nullptr, 0, nullptr,
                            nullptr, 1, 0, nullptr, nullptr, nullptr, nullptr, 0, 0, out, nullptr, nullptr);
    std::fclose(out);
    EXPECT_EQ(item.status, 0) << name;
  };
  std::vector<std::string> files;
  for (const Row& row : rows) {
    save(row.note, row.file, row.options);
    files.push_back(Path(row.file));
  }
  OSSetEnvironmentVariable("QuarnInviteHandling", "-1");
  save(task->hNote, "task-noinvite.eml", "");
  OSSetEnvironmentVariable("QuarnInviteHandling", "");
  rows.push_back({"task-noinvite.eml", task->hNote, "", html});
  files.push_back(Path("task-noinvite.eml"));

  // With the export flag the HTML argument decides: alternatives, else pictures (related).
  plain->ExportToMIME(Path("flag.eml").c_str(), nullptr, kDefaultTextPartHeader, "HTML", nullptr, 0, nullptr, 0, nullptr);
  ASSERT_EQ(plain->status, 0);
  rows.push_back({"flag.eml", 0, "", "multipart/alternative(text/plain,text/html)"});
  plain->SaveAsMimeInternal(Path("noflag.eml").c_str(), nullptr, kDefaultTextPartHeader, "HTML", nullptr, 0, nullptr, 0,
                            nullptr, nullptr, 0, 1, nullptr, nullptr, nullptr, nullptr, 0);
  ASSERT_EQ(plain->status, 0);
  rows.push_back({"noflag.eml", 0, "", "multipart/related(multipart/alternative(text/plain,text/html))"});
  // A web archive, with and without a picture: the page first in a related multipart, the
  // pictures beside it (no multipart nested in it, which a browser may show blank).
  plain->ExportToMIME(Path("plain.mht").c_str(), nullptr, kDefaultTextPartHeader, "HTML", nullptr, 0, nullptr, 0, nullptr);
  ASSERT_EQ(plain->status, 0);
  rows.push_back({"plain.mht", 0, "", "multipart/related(text/html)"});
  picture->ExportToMIME(Path("picture.mht").c_str(), nullptr, kDefaultTextPartHeader, "HTML", nullptr, 0, nullptr, 0,
                        nullptr);
  ASSERT_EQ(picture->status, 0);
  rows.push_back({"picture.mht", 0, "", "multipart/related(text/html,image/gif)"});
  for (const char* name : {"flag.eml", "noflag.eml", "plain.mht", "picture.mht"}) files.push_back(Path(name));

  std::string report;
  EXPECT_EQ(Check(files, &report), "") << report;
  std::string args, shapes;
  for (const std::string& f : files) args += " '" + f + "'";
  ASSERT_TRUE(Python(kShapes, args, &shapes)) << shapes;
  for (const Row& row : rows)
    EXPECT_NE(shapes.find(row.file + " " + row.shape + "\n"), std::string::npos) << row.file << "\n" << shapes;
}

// A MIME item (a mail's body) is a message already: without UseMailFields= it goes out as its
// stored parts behind the export's own head, never as its raw text. A one-part HTML mail keeps
// its page as HTML; a mail with a picture and a file keeps both (the file larger than one item,
// so the note keeps it in an attachment), through a mail, the caller's buffer, one part of it,
// the JSON form and in place.
TEST_F(MimeExport, MimeItemGoesOutAsItsStoredParts) {
  std::ofstream(Path("one.eml")) << "From: Alice <alice@example.com>\nTo: Bob <bob@example.com>\nSubject: One part\n"
                                    "MIME-Version: 1.0\nContent-Type: text/html; charset=\"UTF-8\"\n\n"
                                    "<html><body><p>Hello <b>bold</b> world</p></body></html>\n";
  const std::string gif = Read(GifOfSize(600, "pic.gif"));
  std::string file;
  for (int i = 0; file.size() < 100000; ++i) file += "line " + std::to_string(i) + " of the report\n";
  std::ofstream(Path("report-bytes"), std::ios::binary) << file;
  std::ofstream(Path("many.eml"))
      << "From: Alice <alice@example.com>\nTo: Bob <bob@example.com>\nSubject: Picture and file\nMIME-Version: 1.0\n"
         "Content-Type: multipart/mixed; boundary=\"m1\"\n\n--m1\n"
         "Content-Type: multipart/related; boundary=\"r1\"; type=\"text/html\"\n\n--r1\n"
         "Content-Type: text/html; charset=\"UTF-8\"\n\n<p>See <img src=\"cid:pic1@example\" alt=\"pic\"></p>\n--r1\n"
         "Content-Type: image/gif\nContent-Transfer-Encoding: base64\nContent-ID: <pic1@example>\n\n"
      << Base64Lines(gif) << "--r1--\n\n--m1\n"
      << "Content-Type: text/plain; name=\"report.txt\"\nContent-Disposition: attachment; filename=\"report.txt\"\n"
         "Content-Transfer-Encoding: base64\n\n"
      << Base64Lines(file) << "--m1--\n";
  std::string one, many;
  ASSERT_EQ(Tolva("item import-mail x.nsf new '" + Path("one.eml") + "'", &one), 0);
  ASSERT_EQ(Tolva("item import-mail x.nsf new '" + Path("many.eml") + "'", &many), 0);
  one = one.substr(0, one.find_first_of("\r\n"));
  many = many.substr(0, many.find_first_of("\r\n"));
  ASSERT_EQ(Tolva("item export-mime x.nsf " + one + " Body '" + Path("one-out.eml") + "'"), 0);
  ASSERT_EQ(Tolva("item export-mime x.nsf " + many + " Body '" + Path("many-out.eml") + "'"), 0);
  ASSERT_EQ(Tolva("item export-mime x.nsf " + many + " Body '" + Path("many-out.json") + "' --options JSON=Yes"), 0);
  std::string generated, picture;
  ASSERT_EQ(Tolva("item generate-mime x.nsf " + many + " Body", &generated), 0);
  std::ofstream(Path("many-gen.eml")) << generated;
  ASSERT_EQ(Tolva("item generate-mime x.nsf " + many + " Body --part 4", &picture), 0);
  // In place the message replaces itself; the file stays in the note's attachment.
  ASSERT_EQ(Tolva("item convert-mime x.nsf " + many + " Body"), 0);
  ASSERT_EQ(Tolva("item mime-parts x.nsf " + many + " Body --out '" + Path("many-copy.eml") + "'"), 0);
  {
    // The file's body stays in its attachment, still the part's own.
    tolva_test::Note stored = tolva_test::OpenNote(db, static_cast<NOTEID>(std::stoul(many)));
    int held = 0;
    WalkMimeParts(stored, "Body", [&](const MimePartView* part) {
      if (part && (part->header.flags & MIME_PART_BODY_IN_DBOBJECT)) {
        ++held;
        EXPECT_EQ(part->header.flags & MIME_PART_SHARED_DBOBJECT, 0u);
      }
      return true;
    });
    EXPECT_EQ(held, 1);
  }
  std::ofstream(expected_ + "/pic1@example.bin", std::ios::binary) << gif;
  std::string report;
  ASSERT_EQ(Check({Path("one-out.eml"), Path("many-out.eml"), Path("many-gen.eml"), Path("many-copy.eml"),
                   Path("many-out.json")},
                  &report),
            "")
      << report;
  std::string out;
  EXPECT_TRUE(Python(R"PY(
import sys, email
from email import policy
one = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=policy.default)
assert one.get_content_type() == 'text/html', one.get_content_type()
assert '<p>Hello <b>bold</b> world</p>' in one.get_content(), one.get_content()
# the export's own head, not the mail's
assert one['From'].startswith('"Generated by '), one['From']
assert one['Subject'] == 'One part'
report = open(sys.argv[5], 'rb').read()
for path in sys.argv[2:5]:
    m = email.message_from_bytes(open(path, 'rb').read(), policy=policy.default)
    assert m.get_content_type() == 'multipart/mixed', (path, m.get_content_type())
    html = [p for p in m.walk() if p.get_content_type() == 'text/html'][0].get_content()
    assert '<img src="cid:pic1@example" alt="pic">' in html, (path, html)
    files = [p for p in m.walk() if p.get_filename() == 'report.txt']
    assert len(files) == 1 and files[0].get_payload(decode=True) == report, path
)PY",
                     "'" + Path("one-out.eml") + "' '" + Path("many-out.eml") + "' '" + Path("many-gen.eml") + "' '" +
                         Path("many-copy.eml") + "' '" + Path("report-bytes") + "'",
                     &out))
      << out;
  // One part asked for: the page and the first picture.
  EXPECT_NE(picture.find("Content-ID: <pic1@example>"), std::string::npos) << picture;
  EXPECT_NE(picture.find("cid:pic1@example"), std::string::npos) << picture;
  EXPECT_EQ(picture.find("report.txt"), std::string::npos) << picture;
  EXPECT_NE(report.find("many-out.json json image/gif"), std::string::npos) << report;
}

}  // namespace
}  // namespace convert_test
