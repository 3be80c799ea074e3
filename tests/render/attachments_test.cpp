// Attachments at the bottom of a page (ImageAttachmentsAtBottom=): the placeholders an element
// renderer collects are replaced by the attachment's bytes base64-encoded, in the returned
// text and in the caller's file, each decoded by Python's base64 back to the stored bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "attachments/attach.h"
#include "engine/engine_fixture.h"
#include "render/context.h"
#include "render/handlers.h"
#include "render/heap.h"
#include "support/process.h"
#include "tolva/rtchunk.h"

namespace render_test {
namespace {

namespace fs = std::filesystem;

// A file hotspot renderer as the element layer writes one: the hotspot's file name becomes a
// placeholder in the text kept for the bottom of the page; the content renders as usual.
STATUS PlaceholderHotspot(RenderContext* c, WORD, WORD) {
  const RecordNode* n = c->currentNode;
  std::string name;
  for (size_t i = 12; i < n->length && n->bytes[i]; ++i) name += static_cast<char>(n->bytes[i]);
  Heap(c)->attachmentsAtBottom += "<img src=\"data:application/octet-stream;base64,<[" + name +
                                  "]>\" alt=\"\" />";
  c->currentNode = c->currentNode->next;
  return 0;
}

class AttachmentsAtBottom : public engine_test::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    saved_ = gElementHandlers.hotspot;
    gElementHandlers.hotspot = PlaceholderHotspot;
  }
  void TearDown() override {
    gElementHandlers.hotspot = saved_;
    EngineTest::TearDown();
  }
  // A document whose Body holds a file hotspot naming `name`, and that attachment.
  TolvaRTItem* Document(const std::string& name, const std::string& bytes) {
    using namespace tolva_test;
    Note note = NewNote(db);
    Bytes typed;
    AddWord(typed, TYPE_COMPOSITE);
    const Bytes v = StoredRecords({CdPabDefinition(1), CdPabReference(1), CdText("before"),
                                   CdHotspotBegin(4, 0, name), CdText("icon"), CdHotspotEnd(),
                                   CdText("after")});
    typed.insert(typed.end(), v.begin(), v.end());
    EXPECT_EQ(AppendRaw(note, "Body", 0, typed), NOERROR);
    EXPECT_EQ(AttachBufferAsFile(db, note, name.c_str(), bytes.data(), DWORD(bytes.size())),
              NOERROR);
    EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NOTEID id = 0;
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    return Connect(id);
  }
  std::string Save(const std::string& name, const std::string& bytes) {
    const std::string path = (fs::path(folder_.root()) / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // "" when the data URI of the page decodes to the stored bytes.
  std::string Check(const std::string& pagePath, const std::string& storedPath) {
    const std::string script = Save(
        "check.py",
        "import sys, base64, re\n"
        "page = open(sys.argv[1], 'rb').read().decode('ascii')\n"
        "m = re.search(r'base64,([^\"]*)\"', page)\n"
        "if not m: print('no data'); sys.exit()\n"
        "data = base64.b64decode(re.sub(r'\\s', '', m.group(1)), validate=True)\n"
        "want = open(sys.argv[2], 'rb').read()\n"
        "if data != want: print('differs', len(data), len(want))\n");
    std::string out;
    const int rc = tolva_test::RunCommand(
        "/usr/bin/python3 '" + script + "' '" + pagePath + "' '" + storedPath + "' 2>&1", &out);
    return rc == 0 ? out : "exit " + std::to_string(rc) + ": " + out;
  }
  static std::string RandomBytes(size_t n) {
    std::mt19937 random(static_cast<unsigned>(n));
    std::string b(n, '\0');
    for (char& ch : b) ch = static_cast<char>(random());
    return b;
  }
  decltype(gElementHandlers.hotspot) saved_ = nullptr;
};

TEST_F(AttachmentsAtBottom, ReturnedTextCarriesTheEncodedAttachment) {
  if (!tolva_test::HaveTool("/usr/bin/python3")) GTEST_SKIP();
  const std::string stored = RandomBytes(5000);
  TolvaRTItem* item = Document("a.bin", stored);
  std::unique_ptr<TolvaRTChunk> chunk(item->DefineChunk("Everything"));
  const std::string options = "ImageAttachmentsAtBottom=Yes DataImages=Max";
  char* text = chunk->GenerateHTML(nullptr, "XHTML", options.c_str(), WORD(options.size()));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(chunk->Status, 0);
  const std::string page(text);
  EXPECT_LT(page.find("after"), page.find("base64,"));
  EXPECT_LT(page.find("base64,"), page.find("</body>"));
  EXPECT_EQ(Check(Save("page.html", page), Save("stored.bin", stored)), "");
}

TEST_F(AttachmentsAtBottom, FileFormStreamsTheEncodedAttachment) {
  if (!tolva_test::HaveTool("/usr/bin/python3")) GTEST_SKIP();
  const std::string stored = RandomBytes(300000);  // several output pieces and encoder blocks
  TolvaRTItem* item = Document("big.bin", stored);
  std::unique_ptr<TolvaRTChunk> chunk(item->DefineChunk("Everything"));
  const std::string pagePath = (fs::path(folder_.root()) / "page.html").string();
  FILE* file = std::fopen(pagePath.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  const std::string options = "ImageAttachmentsAtBottom=Yes DataImages=Max";
  chunk->GenerateHTML(nullptr, "XHTML", options.c_str(), WORD(options.size()), nullptr, file,
                      nullptr, nullptr);
  ASSERT_EQ(std::fclose(file), 0);
  EXPECT_EQ(chunk->Status, 0);
  const std::string page = tolva_test::ReadFile(pagePath);
  EXPECT_NE(page.find("</body>"), std::string::npos);
  EXPECT_EQ(Check(pagePath, Save("stored.bin", stored)), "");
}

TEST_F(AttachmentsAtBottom, PlaceholderWithoutSuchAttachmentLeavesTheDataOut) {
  TolvaRTItem* item = Document("a.bin", RandomBytes(10));
  // The hotspot names a file the note does not hold.
  gElementHandlers.hotspot = [](RenderContext* c, WORD, WORD) -> STATUS {
    Heap(c)->attachmentsAtBottom += "<p>[<[missing.bin]>][<[]>]</p>";
    c->currentNode = c->currentNode->next;
    return 0;
  };
  std::unique_ptr<TolvaRTChunk> chunk(item->DefineChunk("Everything"));
  const std::string options = "ImageAttachmentsAtBottom=Yes DataImages=Yes";
  char* text = chunk->GenerateHTML(nullptr, "XHTML", options.c_str(), WORD(options.size()));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(chunk->Status, 0);
  EXPECT_NE(std::string(text).find("<p>[][&lt;[]>]</p>"), std::string::npos) << text;
}

}  // namespace
}  // namespace render_test
