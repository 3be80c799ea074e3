// Every builder, one after the other, into the Body of a stored document: each pass commits and
// saves, and the item reads back whole in a new session, byte for byte, passing the stream
// checker. Redirected, each builder writes only into the redirect list.
#include "builders_fixture.h"

#include <cstring>

#include "item/build_attachment.h"
#include "records/build_field.h"
#include "records/build_field_events.h"
#include "records/build_hotspot.h"
#include "records/build_image.h"
#include "records/build_imagemap.h"
#include "records/build_layer.h"
#include "records/build_link.h"
#include "records/build_table.h"
#include "records/builder_support.h"
#include "tolva/rtchunk.h"

namespace records_test {
namespace {

class StoredBuilders : public BuilderTest {
 protected:
  void SetUp() override {
    BuilderTest::SetUp();
    SetTableColumns(session.get(), 64, 1440);
    ASSERT_EQ(AllocateFieldBuffers(item->chunk), NOERROR);
    file = folder_.Path("notes.txt");
    tolva_test::WriteFile(file, "some notes");
  }
  void TearDown() override {
    SetTableColumns(session.get(), 0, 0);
    if (item && item->chunk) {
      FreeFieldBuffers(item->chunk);
      for (int i = 1; i <= 6; ++i) item->chunk->CleanupEventRetString(i);
      item->chunk->EventRetshort1 = 0;
    }
    BuilderTest::TearDown();
  }
  void SetCode(const std::string& code) {
    std::memcpy(session->returnBuffer, code.data(), code.size());
    session->returnLength = static_cast<WORD>(code.size());
  }
  void SetEvents(WORD form, std::vector<const char*> texts) { SetEventStrings(item->chunk, form, texts); }
  std::string file;
};

TEST_F(StoredBuilders, EachBuilderStoresSoundRichText) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    Builder build;
  };
  std::vector<Case> cases = {
      {"table", [] {}, [](ProcessingContext* c) {
         c->properties = "BorderStyle=DOUBLE TableName=T RowDisplay=TABBED TabFont='Italic'";
         return BuildTable(3, 2, c);
       }},
      {"layer", [] {}, [](ProcessingContext* c) { return BuildLayer(2, c, "Text=layer", "1in;1in"); }},
      {"image", [] {}, [](ProcessingContext* c) {
         return BuildImage(3, 19, "logo.gif", "AltText=a Caption=b", 0, c, 0, 0, nullptr, "left",
                           nullptr, nullptr, "1");
       }},
      {"url link", [] {}, [](ProcessingContext* c) {
         return BuildURLLinkHotspot("site", 0, "http://example.com", 0, c, 0);
       }},
      {"popup", [] {}, [](ProcessingContext* c) { return BuildPopupHotspot("hover", "shown", nullptr, c); }},
      {"doclink", [&] { SetEvents(3, {"85257A3B005B8C1F", "0123456789ABCDEF0123456789ABCDEF",
                                      "FEDCBA9876543210FEDCBA9876543210", "to it"}); },
       [](ProcessingContext* c) { return BuildDoclinkHotspot("doc", 0, c, 0); }},
      {"doclink icon", [&] { SetEvents(1, {"85257A3B005B8C1F"}); },
       [](ProcessingContext* c) { return BuildDoclinkHotspot(nullptr, 0, c, 0); }},
      {"button", [&] { SetCode("@Prompt([Ok];\"a\";\"b\")"); },
       [](ProcessingContext* c) { return BuildHotspot(3, 0x10, "Press", 0, "ButtonWidth=1", 0, c); }},
      {"action", [&] { SetCode("alert(1)"); },
       [](ProcessingContext* c) { return BuildHotspot(2, 0x200000, "Act", 0, "CommonJavaScript=Yes", 0, c); }},
      {"control", [&] { SetCode(""); },
       [](ProcessingContext* c) { return BuildHotspot(35, 8, "zone", 0, "ColorCtl=Yes", 0, c); }},
      {"field", [&] {
         SetEvents(2, {"Javascript:OnChange:check()", "LotusScript:Entering:Print 1"});
         ASSERT_EQ(BuildField(1, item, "Amount", "Number", "Editable", nullptr, 0, nullptr, 0, nullptr, 0,
                              nullptr, nullptr, 0, "help", "OSStyle=Native FieldHTMLID=a", nullptr,
                              item->chunk),
                   NOERROR);
       },
       [](ProcessingContext* c) { return BuildFieldEvents(nullptr, "Bold", 1, "Add", c); }},
      {"attachment", [] {}, [&](ProcessingContext* c) {
         return BuildAttachmentHotspot(file.c_str(), "notes.txt", nullptr, 1, "UseText=x", c);
       }},
      {"image reference", [] {}, [](ProcessingContext* c) {
         return ParseImageProperties(3, "shared.gif", "ImageHTMLID='p' BorderStyle=SOLID", c);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    size_t before = Values().size();
    (void)before;
    ASSERT_EQ(Run(c.build), NOERROR);
    ExpectSoundAndReloads();
    bodyRecords = RecordsOf(Values()).size();
  }
}

TEST_F(StoredBuilders, RedirectedBuildersWriteOnlyIntoTheRedirectList) {
  std::vector<Bytes> stored = Values();
  SetCode("1");
  std::vector<Builder> builders = {
      [](ProcessingContext* c) { return BuildTable(1, 1, c); },
      [](ProcessingContext* c) { return BuildLayer(0, c, nullptr, nullptr); },
      [](ProcessingContext* c) { return BuildImage(3, 19, "x", nullptr, 0, c, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr); },
      [](ProcessingContext* c) { return BuildURLLinkHotspot("a", 0, "u", 0, c, 0); },
      [](ProcessingContext* c) { return BuildPopupHotspot("a", "b", nullptr, c); },
      [](ProcessingContext* c) { return BuildHotspot(1, 0x10, "a", 0, nullptr, 0, c); },
      [](ProcessingContext* c) { return ParseImageProperties(3, "x", nullptr, c); },
      [&](ProcessingContext* c) {
        return BuildAttachmentHotspot(file.c_str(), "n.txt", nullptr, 1, "AlreadyAttached=Yes", c);
      },
  };
  for (size_t i = 0; i < builders.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(Capture(builders[i]), NOERROR);
    EXPECT_FALSE(captured.empty());
    EXPECT_EQ(item->state->outputList, nullptr);
    EXPECT_EQ(CapturedProblems(), "");
  }
  EXPECT_EQ(Values(), stored);
}

}  // namespace
}  // namespace records_test
