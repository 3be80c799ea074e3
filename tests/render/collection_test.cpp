// Renderings that involve a collection: links between the collection's documents as capsule
// anchors, and embedded views written through the collection library's hook.
#include <gtest/gtest.h>

#include <cstring>

#include "element_support.h"
#include "platform/status.h"
#include "render/el_events.h"
#include "tolva/collection.h"

namespace element_test {
namespace {

using namespace tolva_test;

// A document of a capsule links to another of the same collection by its place in it.
TEST_F(ElementTest, CapsuleLinksNameTheDocumentsPlace) {
  TolvaRTItem* target = Fixture("target");
  ORIGINATORID oid{};
  BYTE link[40];
  LinkToTarget(target, link, &oid);
  TolvaRTItem* item = Item({CdPabDefinition(1), CdPabReference(1), CdText("see "), rtcorpus::NoteLink(link, "", "", "")});
  TolvaCollection collection(session.get());
  ASSERT_EQ(collection.AddByFormula("", "engine.nsf", "", ""), 2u);
  int position = 0, n = 0;
  for (tolva_collection* e = collection.firstEntry; e; e = e->next) {
    ++n;
    if (std::memcmp(&e->link.noteUnid, &oid, 16) == 0) position = n;
  }
  ASSERT_GT(position, 0);
  auto render = [&](const std::string& options) {
    std::unique_ptr<TolvaRTChunk> chunk(item->DefineChunk("Everything"));
    char* text = chunk->GenerateHTML(nullptr, "XHTML", options.c_str(), static_cast<WORD>(options.size()), &collection, nullptr, nullptr);
    EXPECT_EQ(chunk->Status, 0) << options;
    return text ? std::string(text) : std::string();
  };
  const std::string capsule = render("Capsule=Yes DoclinksRelative=No");
  EXPECT_NE(capsule.find("href=\"#capsuleDoc" + std::to_string(position) + "\""), std::string::npos) << capsule;
  // Outside a capsule the link keeps its URL form.
  EXPECT_EQ(render("DoclinksRelative=No").find("#capsuleDoc"), std::string::npos);
}

// The embedded view's division holds what the collection library writes for the view; its
// hook is the one the collection library installs.
TEST_F(ElementTest, EmbeddedViewThroughTheCollectionHook) {
  TolvaCollection linked(session.get());
  linked.SetActOnText(nullptr);  // the collection library's hooks are in this program
  ASSERT_NE(gRenderEventHooks.embeddedView, nullptr);
  static decltype(gRenderEventHooks.embeddedView) library;
  static std::string seenView, seenOptions, seenFormat;
  static STATUS answer;
  library = gRenderEventHooks.embeddedView;
  struct Restore {
    ~Restore() { gRenderEventHooks.embeddedView = library; }
  } restore;
  // The library's own hook: the database has no such view, the division holds an empty
  // table and the page goes on.
  gRenderEventHooks.embeddedView = [](LSXLsiSession* s, const char* server, const char* path, DBHANDLE db,
                                      const char* view, const char* key, const char* options, const char* format,
                                      char* output, DWORD size) -> STATUS {
    seenView = view;
    seenOptions = options;
    seenFormat = format;
    return library(s, server, path, db, view, key, options, format, output, size);
  };
  TolvaRTItem* item = Fixture("embedded-view");
  const std::string x = Render(item, "");
  EXPECT_EQ(seenView, "By <Category>");
  EXPECT_EQ(seenFormat, "XHTML");
  for (const char* o : {"MaxToAdd=30", "EmbeddedView=Yes", "RichTextFields=No", "FieldTitles=Yes"})
    EXPECT_NE(seenOptions.find(o), std::string::npos) << seenOptions;
  EXPECT_NE(x.find("overflow-y:scroll;\"><table"), std::string::npos) << x;
  EXPECT_NE(x.find("<tr><td></td></tr></table></div>"), std::string::npos) << x;
  EXPECT_NE(x.find("After"), std::string::npos);

  // What the collection writes stands in the division; a want of memory ends the page.
  gRenderEventHooks.embeddedView = [](LSXLsiSession*, const char*, const char*, DBHANDLE, const char*, const char*,
                                      const char*, const char*, char* output, DWORD size) -> STATUS {
    std::snprintf(output, size, "%s", "<table><tr><td>row</td></tr></table>");
    return answer;
  };
  answer = NOERROR;
  const fs::path file = Out("view.xhtml");
  const std::string shown = RenderFile(item, "XHTML", "Charset=UTF-8", file);
  EXPECT_NE(shown.find("overflow-y:scroll;\"><table><tr><td>row</td></tr></table></div>"), std::string::npos) << shown;
  if (HaveXmllint()) {
    EXPECT_EQ(XhtmlProblems(file), "");
  }
  answer = ERR_MEMORY;
  std::unique_ptr<TolvaRTChunk> chunk(item->DefineChunk("Everything"));
  chunk->GenerateHTML(nullptr, "XHTML", "", 0);
  EXPECT_EQ(chunk->Status, ERR_MEMORY);
}

}  // namespace
}  // namespace element_test
