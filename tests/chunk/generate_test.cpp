// A MIME rendering that outgrows the caller's buffer spills into a file attached to the note: the
// caller gets that attachment's name. The file is staged with the note until the note is saved.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "attachments/note_attachments.h"
#include "chunk/whole_chunk.h"
#include "platform/note.h"

namespace engine_test {
namespace {

using namespace tolva_test;

class MimeSpill : public WholeChunkTest {
 protected:
  void SetUp() override {
    WholeChunkTest::SetUp();
    std::vector<CdRecord> records{CdPabDefinition(1, 82), CdPabReference(1)};
    for (int i = 0; i < 60; ++i) {
      records.push_back(CdParagraph());
      records.push_back(CdText(std::string(2000, static_cast<char>('a' + i % 26))));
    }
    // The item's own connection waits for no other writer.
    nrt_test::SetStoreBusyTimeout(0);
    Body(records);
    nrt_test::SetStoreBusyTimeout(-1);
    ASSERT_NE(chunk, nullptr);
  }
  // Renders into a buffer too small for the text; answers the spill name.
  std::string Render() {
    std::vector<char> buffer(16000, 0);
    DWORD size = static_cast<DWORD>(buffer.size());
    char name[kSpillNameSize];
    std::memset(name, 'x', sizeof name);
    DWORD icons[4] = {};
    DWORD fifth = 0;
    chunk->GenerateHTMLToMime(0, 1, "HTML", "", 0, buffer.data(), &size, 2, name, nullptr,
                              nullptr, nullptr, nullptr, nullptr, icons, &fifth, nullptr,
                              nullptr, 0);
    EXPECT_NE(std::memchr(name, 0, sizeof name), nullptr);
    return std::string(name, strnlen(name, sizeof name));
  }
};

TEST_F(MimeSpill, TheNameIsOfAnAttachmentTheNoteHolds) {
  const std::string name = Render();
  EXPECT_EQ(chunk->Status, 0);
  ASSERT_FALSE(name.empty());
  EXPECT_EQ(AttachmentNames(item->hNote), std::vector<std::string>{name});
}

// The spill is staged with the note, not written into the database: another writer holding
// the database does not stop it, and the file stays as it was until the note is saved.
TEST_F(MimeSpill, AnotherWriterDoesNotStopTheSpillAndTheFileIsUntouched) {
  const std::string path = folder_.data() + std::string("/engine.nsf");
  auto bytes = [&] {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  const std::string before = bytes();
  const std::string name = Render();
  const std::string after = bytes();
  sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_EQ(chunk->Status, 0);
  ASSERT_FALSE(name.empty());
  EXPECT_EQ(AttachmentNames(item->hNote), std::vector<std::string>{name});
  EXPECT_TRUE(after == before) << "the spill wrote into the database";
}

}  // namespace
}  // namespace engine_test
