// The item conversions' renderings (GenerateHTMLToMime, GenerateHTMLToEPub): the session's
// improvement statistics and the fifth icon word.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/engine_fixture.h"
#include "zip/writer.h"
#include "zip/zipstorage.h"

namespace engine_test {
namespace {

using namespace tolva_test;

class GenerateForConversions : public EngineTest {
 protected:
  // A body of `shadowed` runs in a shadowed font, each between plain runs: the renderer
  // counts one improvement for each (a CSS text shadow where the run time draws none).
  TolvaRTItem* Shadowed(int shadowed) {
    std::vector<CdRecord> records = {CdPabDefinition(1, 82), CdPabReference(1), CdText("plain")};
    for (int i = 0; i < shadowed; ++i) {
      records.push_back(CdText("shade", FontId(1, 0x80)));
      records.push_back(CdText(" plain"));
    }
    return Connect(AddBody(records));
  }
  void Render(TolvaRTItem* item, const char* options) {
    std::unique_ptr<TolvaRTChunk> chunk(item->DefineChunk("Everything"));
    ASSERT_NE(chunk, nullptr);
    std::vector<char> buffer(65536);
    DWORD size = static_cast<DWORD>(buffer.size());
    DWORD icons[4] = {};
    DWORD fifth = 0;
    char name[64] = "";
    chunk->GenerateHTMLToMime(0, 1, "HTML", options, 0, buffer.data(), &size, 0, name, nullptr,
                              nullptr, nullptr, nullptr, nullptr, icons, &fifth, nullptr, nullptr,
                              0);
    ASSERT_EQ(chunk->Status, 0);
    ASSERT_GT(size, 0u);
  }
};

// With LogImprovements= (read in the KreoLinks= mode) a rendering that counted improvements
// counts once in renderCount, and once in renderCountLarge when it counted more than five;
// without it, or with nothing improved, neither moves.
TEST_F(GenerateForConversions, ImprovementsReachTheSessionsStatistics) {
  TolvaRTItem* one = Shadowed(1);
  TolvaRTItem* six = Shadowed(6);
  TolvaRTItem* none = Shadowed(0);
  struct Case {
    TolvaRTItem* item;
    const char* options;
    DWORD count, large;
  } cases[] = {
      {one, "KreoLinks=Yes CSS3=All", 0, 0},
      {none, "KreoLinks=Yes LogImprovements=Yes CSS3=All", 0, 0},
      {one, "KreoLinks=Yes LogImprovements=Yes CSS3=All", 1, 0},
      {six, "KreoLinks=Yes LogImprovements=Yes CSS3=All", 2, 1},
      {six, "KreoLinks=Yes LogImprovements=Yes CSS3=All", 3, 2},
  };
  for (const Case& c : cases) {
    Render(c.item, c.options);
    EXPECT_EQ(session->renderCount, c.count) << c.options;
    EXPECT_EQ(session->renderCountLarge, c.large) << c.options;
  }
}

// The fifth word is the caller's: both renderings hand it back as it went in.
TEST_F(GenerateForConversions, TheFifthWordComesBackUnchanged) {
  TolvaRTItem* item = Shadowed(1);
  std::unique_ptr<TolvaRTChunk> chunk(item->DefineChunk("Everything"));
  ASSERT_NE(chunk, nullptr);
  for (DWORD given : {0u, 1u, 0x1234u}) {
    zipstorage archive(session.get());
    ASSERT_EQ(OpenZipWriter(&archive, kZipCreate, nullptr), 0);
    DWORD icons[4] = {};
    DWORD fifth = given;
    chunk->GenerateHTMLToEPub(&archive, "page.xhtml", "", 0, nullptr, nullptr, nullptr, nullptr,
                              icons, &fifth, nullptr, nullptr, 0);
    EXPECT_EQ(chunk->Status, 0);
    EXPECT_EQ(fifth, given);
    CloseZipWriter(&archive);

    std::vector<char> buffer(65536);
    DWORD size = static_cast<DWORD>(buffer.size());
    char name[64] = "";
    fifth = given;
    chunk->GenerateHTMLToMime(0, 1, "HTML", "", 0, buffer.data(), &size, 0, name, nullptr,
                              nullptr, nullptr, nullptr, nullptr, icons, &fifth, nullptr, nullptr,
                              0);
    EXPECT_EQ(fifth, given);
  }
}

}  // namespace
}  // namespace engine_test
