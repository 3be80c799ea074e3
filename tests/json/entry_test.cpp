// The three entry points: the session's on a database and note it opens (items made by the
// router on the note's fields, destroyed at the end), the item's on a chunk definition, the
// chunk's on itself; saving only what changed, and value answers stored in the note.
#include <gtest/gtest.h>

#include <string>

#include "json/script_fixture.h"
#include "platform/item.h"
#include "session/design.h"
#include "tolva/collection.h"

namespace json_test {
namespace {

class Entry : public ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    Text("Hello");
  }
  std::string SessionRun(const std::string& script, int save, const char* options = "",
                         const std::string& note = "") {
    const std::string id = note.empty() ? std::to_string(noteId) : note;
    char* answers = session->JSONScript("", "engine.nsf", id.c_str(), script.c_str(), save, options);
    std::string out = answers ? answers : "";
    if (answers) session->TolvaDeallocPtr(answers);
    return out;
  }
  // The unformatted text of an item of the stored note, read through a note of its own.
  std::string StoredText(const char* name) {
    tolva_test::Note note = tolva_test::OpenNote(db, noteId);
    TolvaRTItem reader(session.get());
    if (reader.ConnectBackend(note, name, 0) || !reader.IsConnected) return "(none)";
    std::unique_ptr<TolvaRTChunk> whole(reader.DefineChunk("Everything"));
    char buffer[256] = "";
    whole->GetTextValue("", buffer, sizeof buffer, 1, nullptr);
    return buffer;
  }
};

TEST_F(Entry, SessionMakesItemsOnTheNoteAndDestroysThem) {
  const TolvaRTItem* before = session->itemList;
  const std::string answer = SessionRun(R"([
      {"method":"rtc.AppendText","params":["x"],"rtitem":"Summary","id":1},
      {"method":"rtc.AppendText","params":["y"],"rtitem":"Body","id":2},
      {"method":"GetCount","params":["Text"],"id":3},
      {"method":"AddDocsWithJSON","id":4}])",
                                        1);
  EXPECT_EQ(PyJson({answer}, folder_.root())[0],
            "[{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":null},"
            "{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":null},"
            // Without a prefix the session's own tables are sought.
            "{\"error\":{\"code\":-32601,\"message\":\"Request method does not exist or is not "
            "available: GetCount\"},\"id\":3,\"jsonrpc\":\"2.0\"},"
            "{\"error\":{\"code\":-32021,\"message\":\"Earlier error prevents fulfillment of JSON "
            "request: AddDocsWithJSON\"},\"id\":4,\"jsonrpc\":\"2.0\"}]");
  // The item made for the first request served the second as well, and is gone.
  EXPECT_EQ(session->itemList, before);
  EXPECT_EQ(StoredText("Summary"), "xy");
  EXPECT_EQ(StoredText("Body"), "Hello");
  // A collection made for a collection request goes too.
  SessionRun(R"({"method":"coll.AddDoc","params":[],"id":1})", 0);
  EXPECT_EQ(session->collectionList, nullptr);
}

TEST_F(Entry, SessionSavesOnlyWhenAskedAndChanged) {
  SessionRun(R"({"method":"rtc.AppendText","params":[" unsaved"]})", 0);
  EXPECT_EQ(StoredText("Body"), "Hello");
  SessionRun(R"({"method":"rtc.AppendText","params":[" saved"]})", 1);
  EXPECT_EQ(StoredText("Body"), "Hello saved");
  // The note by its UNID.
  tolva_test::Note note = tolva_test::OpenNote(db, noteId);
  char unid[33];
  NoteUNIDText(note, unid);
  SessionRun(R"({"method":"rtc.InsertText","params":["A "]})", 1, "", unid);
  EXPECT_EQ(StoredText("Body"), "A Hello saved");
  // A note that cannot be opened runs nothing.
  session->status = 0;
  EXPECT_EQ(SessionRun(R"({"method":"rtc.AppendText","params":["x"],"id":1})", 1, "", "999999"), "");
  EXPECT_NE(session->status, 0);
  EXPECT_EQ(SessionRun(R"({"method":"rtc.AppendText","params":["x"],"id":1})", 1, "", "12x"), "");
  EXPECT_EQ(session->status, 1028);
  // A path beginning with a blank opens nothing: rich-text requests find no note.
  char* answers = session->JSONScript("", " engine.nsf", nullptr,
                                      R"({"method":"rtc.AppendText","params":["x"],"id":1})", 1, "");
  ASSERT_NE(answers, nullptr);
  EXPECT_NE(std::string(answers).find("-32601"), std::string::npos);
  session->TolvaDeallocPtr(answers);
}

TEST_F(Entry, ValueAnswersStoredInTheNote) {
  const std::string answer = SessionRun(R"([
      {"method":"rtc.GetCount","params":["Text"],"id":"Runs"},
      {"method":"rtc.GetTextValue","params":[""],"id":"BodyText"},
      {"method":"rtc.FontInUse","params":["+Bold"],"id":"HasBold"},
      {"method":"rtc.GetTextValue","params":[""],"id":7},
      {"method":"rtc.getDefinition","id":""}])",
                                        1, "StoreResults=Yes");
  EXPECT_EQ(PyJson({answer}, folder_.root())[0],
            "[{\"id\":\"Runs\",\"jsonrpc\":\"2.0\",\"result\":1},"
            "{\"id\":\"BodyText\",\"jsonrpc\":\"2.0\",\"result\":\"Hello\"},"
            "{\"id\":\"HasBold\",\"jsonrpc\":\"2.0\",\"result\":false},"
            "{\"id\":7,\"jsonrpc\":\"2.0\",\"result\":\"Hello\"},"
            "{\"id\":\"\",\"jsonrpc\":\"2.0\",\"result\":\"Everything\"}]");
  tolva_test::Note note = tolva_test::OpenNote(db, noteId);
  double number = -1;
  ASSERT_TRUE(NSFItemGetNumber(note, "Runs", &number));
  EXPECT_EQ(number, 1);
  ASSERT_TRUE(NSFItemGetNumber(note, "HasBold", &number));
  EXPECT_EQ(number, 0);
  char text[64] = "";
  NSFItemGetText(note, "BodyText", text, sizeof text);
  EXPECT_STREQ(text, "Hello");
  EXPECT_EQ(tolva_test::ItemValues(note, "BodyText").size(), 1u);
  // Text results are stored as text values.
  EXPECT_EQ(tolva_test::ItemValues(note, "BodyText")[0],
            (tolva_test::Bytes{0x00, 0x05, 'H', 'e', 'l', 'l', 'o'}));
}

TEST_F(Entry, PrefixesChooseTheKind) {
  // Without a database or note, each kind shows by what it misses: the database and document
  // kinds find their method and answer -32603; the item and chunk kinds find nothing without a
  // note (-32601); a collection is made and the method, not the chunk's, answers -32601; an
  // unknown prefix leaves the session's tables.
  struct Case {
    const char* method;
    long code;
  };
  const Case cases[] = {
      {"db.AddDocsWithJSON", -32603},   {"datab.AddDocsWithJSON", -32603},
      {"database.AddDocsWithJSON", -32603}, {"dbase.AddDocsWithJSON", -32601},
      {"DOC.RunAgent", -32603},         {"document.RunAgent", -32603},
      {"coll.AddByView", -32601},       {"Collection.AddByView", -32601},
      {"rti.Commit", -32601},           {"rtf.Commit", -32601},
      {"rtitem.Commit", -32601},        {"rtc.AppendText", -32601},
      {"xyz.AddDocsWithJSON", -32601},  {"AddDocsWithJSON", -32601},
      {"db.NoSuchMethod", -32601},
  };
  for (const Case& c : cases) {
    const std::string script = std::string(R"({"method":")") + c.method + R"(","id":1})";
    char* answers = session->JSONScript("", " none", nullptr, script.c_str(), 0, "");
    ASSERT_NE(answers, nullptr) << c.method;
    EXPECT_NE(std::string(answers).find("\"code\": " + std::to_string(c.code)), std::string::npos)
        << c.method << ": " << answers;
    session->TolvaDeallocPtr(answers);
  }
  EXPECT_EQ(session->collectionList, nullptr);
}

TEST_F(Entry, ItemRunsOnItsChunkDefinition) {
  TolvaRTChunk* own = item->chunk;
  for (const char* definition : {"Everything", "EVERYTHING", "", static_cast<const char*>(nullptr)}) {
    char* answers = item->JSONScript(R"({"method":"getDefinition","id":1})", 0, "", definition);
    ASSERT_NE(answers, nullptr);
    EXPECT_NE(std::string(answers).find("\"Everything\""), std::string::npos) << answers;
    session->TolvaDeallocPtr(answers);
    EXPECT_EQ(item->chunk, own);
  }
  char* answers = item->JSONScript(R"({"method":"getDefinition","id":1})", 0, "", "Text 1");
  ASSERT_NE(answers, nullptr);
  EXPECT_NE(std::string(answers).find("\"Text 1\""), std::string::npos) << answers;
  session->TolvaDeallocPtr(answers);
  // A definition that does not parse runs nothing.
  EXPECT_EQ(item->JSONScript(R"({"method":"AppendText","params":["x"],"id":1})", 1, "", "Widget 2"),
            nullptr);
  EXPECT_EQ(item->status, 1028);
  EXPECT_EQ(AllText(), "Hello");
  // Saving: the item's and the chunk's entries save what the script changed.
  answers = item->JSONScript(R"({"method":"AppendText","params":[" i"]})", 1, "", nullptr);
  EXPECT_EQ(answers, nullptr);
  EXPECT_EQ(item->status, 0);
  EXPECT_EQ(StoredText("Body"), "Hello i");
  EXPECT_EQ(chunk->JSONScript(R"({"method":"AppendText","params":[" c"]})", 1, ""), nullptr);
  EXPECT_EQ(StoredText("Body"), "Hello i c");
  // The caller's chunk is the caller's: an item request moves the script to the item's own
  // chunk and leaves it alive.
  answers = chunk->JSONScript(R"([{"method":"rti.Commit","id":1},{"method":"rtc.getText","id":2}])",
                              0, "");
  ASSERT_NE(answers, nullptr);
  session->TolvaDeallocPtr(answers);
  EXPECT_STREQ(chunk->Definition, "Everything");
}

}  // namespace
}  // namespace json_test
