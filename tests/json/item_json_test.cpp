// The item's JSON of its document (TolvaRTItem::GetJSON): the connected item alone, the items a
// list names, or every item, as the collection's JSON export writes them; read back with
// Python's json module.
#include <gtest/gtest.h>

#include <string>

#include "json/script_fixture.h"
#include "platform/item.h"
#include "platform/nls.h"
#include "session/design.h"

namespace json_test {
namespace {

class ItemJson : public ScriptTest {
 protected:
  // GetJSON's text, or "(none)".
  std::string Get(const char* list, const char* properties = "") {
    item->status = 0;
    char* json = item->GetJSON(list, properties);
    std::string text = json ? json : "(none)";
    if (json) session->TolvaDeallocPtr(json);
    return text;
  }
  // `expression` over the parsed text (bound to j), canonical; "INVALID" when it does not parse.
  std::string Py(const std::string& text, const std::string& expression) {
    const std::string path = folder_.Path("get.json");
    tolva_test::WriteFile(path, text);
    std::string out;
    tolva_test::RunCommand(
        "/usr/bin/python3 -c 'import json, sys\n"
        "try:\n"
        "    j = json.load(open(sys.argv[1], encoding=\"utf-8\"))\n"
        "except Exception:\n"
        "    print(\"INVALID\"); sys.exit()\n"
        "print(json.dumps(" + expression + ", sort_keys=True, ensure_ascii=False, separators=(\",\", \":\")))"
        "' '" + path + "' 2>&1",
        &out);
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
};

TEST_F(ItemJson, TheItemChosenItemsOrEveryItem) {
  Text("Hello");
  const std::string subject = LmbcsFromUtf8("Grüße, a subject");
  ASSERT_EQ(NSFItemSetText(item->hNote, "Subject", subject.c_str(), MAXWORD), NOERROR);
  const double number = 7.5;
  ASSERT_EQ(NSFItemSetNumber(item->hNote, "Number", &number), NOERROR);
  // The export reads the document as stored.
  ASSERT_EQ(NSFNoteUpdate(item->hNote, 0), NOERROR);
  const std::string docs = "j[\"quarn-results\"][\"documents\"]";

  // No list: the connected item alone, rendered as its XHTML.
  const std::string own = Get("");
  EXPECT_EQ(Py(own, "[sorted(d) for d in " + docs + "]"), "[[\"Body\",\"UNID\"]]") << own;
  EXPECT_EQ(Py(own, docs + "[0][\"Body\"][\"type\"]"), "\"html\"");
  EXPECT_NE(Py(own, docs + "[0][\"Body\"][\"content\"]").find("Hello"), std::string::npos) << own;
  EXPECT_EQ(Py(own, "j[\"quarn-results\"][\"Count\"]"), "1");
  EXPECT_EQ(item->status, 0);

  // A list: those items, in its order; a text beyond ASCII survives the round trip.
  const std::string chosen = Get("Subject,Number");
  EXPECT_EQ(Py(chosen, "[[k, d[k]] for d in " + docs + " for k in d if k != \"UNID\"]"),
            "[[\"Subject\",\"Grüße, a subject\"],[\"Number\",7.5]]")
      << chosen;

  // "*": every item of the document, the connected one among them.
  const std::string every = Get("*");
  EXPECT_EQ(Py(every, "sorted(" + docs + "[0])"), "[\"Body\",\"Number\",\"Subject\",\"UNID\"]")
      << every;
  // The UNID is the note's.
  char unid[33];
  NoteUNIDText(item->hNote, unid);
  EXPECT_EQ(Py(every, docs + "[0][\"UNID\"]"), "\"" + std::string(unid) + "\"");
}

TEST_F(ItemJson, AnItemWithoutANoteGivesNone) {
  // An item object that was never connected has no document to write: none, and no status
  // but the one a failed collection leaves.
  TolvaRTItem lone(session.get());
  char* json = lone.GetJSON("*", "");
  EXPECT_EQ(json, nullptr);
  if (json) session->TolvaDeallocPtr(json);
}

}  // namespace
}  // namespace json_test
