// The MIME export of one item: every target (file, the caller's buffer, in place, JSON), the
// head, the structure, the pictures and attachments, read back by Python's email and json
// parsers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "attachments/export.h"
#include "convert/mail/mimeitems.h"
#include "convert/mime/export.h"
#include "convert/mime/message.h"
#include "engine/corpus_items.h"
#include "export_fixture.h"
#include "platform/files.h"
#include "platform/item.h"
#include "platform/note.h"
#include "platform/status.h"
#include "records/loader.h"
#include "records/records.h"
#include "records/signatures.h"
#include "render/elements.h"
#include "session/base64.h"
#include "session/caches.h"
#include "support/cd_builder.h"

namespace convert_test {
namespace {

// Reads every file given after the report path with Python's email parser (policy.default):
// any defect of the message, a part or a header is a problem; every cid: of an HTML part must
// name a Content-ID; an image part whose Content-ID has a file "<dir>/<id>.bin" must decode to
// its bytes. ".json" files are read with json.loads, duplicate keys refused. The report file
// gets, per message, one line per part: type, Content-ID, file name; and the first text/plain
// part's text goes to "<file>.plain". Problems go to standard output; exit 1 with any.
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
        open(path + '.plain', 'w', encoding='utf-8', newline='').write(plain)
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
  // The bytes each picture of the item should decode to, by its content id.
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
        // A bitmap the platform's converter refuses cannot become a picture part.
        const std::string temp = expected_ + "/probe.gif";
        if (ExportBitmapToFile(s.get(), temp.c_str(), h) != NOERROR) {
          std::FILE* list = std::fopen((expected_ + "/unconvertible.txt").c_str(), "a");
          std::fprintf(list, "%s\n", MimeGraphicContentId(n, 1, unid).c_str());
          std::fclose(list);
        }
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
  EXPECT_NE(mail.find("To: undisclosed-recipients:;\n"), std::string::npos) << mail;
  EXPECT_NE(mail.find("X-Priority: 3\n"), std::string::npos);
  EXPECT_EQ(mail.find("Date:"), std::string::npos);
  EXPECT_EQ(mail.find("Message-ID:"), std::string::npos);
}

// Every real item as Body: a mail, the caller-buffer road, a web archive and the JSON form.
TEST_F(MimeExport, EveryRealItemPassesTheParsers) {
  const auto corpus = engine_test::CorpusItems();
  if (corpus.empty()) GTEST_SKIP() << "no corpus";
  std::vector<std::string> files;
  for (const auto& [id, values] : corpus) {
    tolva_test::Note note = tolva_test::NewNote(db);
    for (const tolva_test::Bytes& v : values) {
      tolva_test::Bytes withType = {1, 0};
      withType.insert(withType.end(), v.begin(), v.end());
      ASSERT_EQ(tolva_test::AppendRaw(note, "Body", 0, withType), NOERROR) << id;
    }
    NSFItemSetText(note, "Subject", id.c_str(), MAXWORD);
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    TolvaRTItem item(s.get());
    ASSERT_EQ(item.ConnectBackend(note, "Body", 0), 0) << id;
    ExpectPictures(&item);
    for (const char* extension : {".eml", ".mht"}) {
      const std::string file = Path(id + extension);
      item.ExportToMIME(file.c_str(), nullptr, kDefaultTextPartHeader, "HTML", nullptr, 0, nullptr, 0, nullptr);
      ASSERT_EQ(item.status, 0) << id << extension;
      files.push_back(file);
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

}  // namespace
}  // namespace convert_test
