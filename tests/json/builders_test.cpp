// The JSON builders through the session's and the item's methods: a store fault in the middle
// of a batch, rich text through the HTML import's hook, the calculator, the update of one
// document, titles and the view records' edge cases.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>
#include <sqlite3.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/inserted.h"
#include "json/script_fixture.h"
#include "json/view.h"
#include "platform/item.h"
#include "platform/log.h"
#include "platform/note.h"
#include "records/le.h"
#include "records/loader.h"
#include "records/records.h"
#include "records/signatures.h"
#include "session/design.h"
#include "support/process.h"

namespace json_test {
namespace {

// Rows of a query on a connection of its own, columns joined by "|", rows by line feeds.
std::string SqlRows(const std::string& path, const std::string& query) {
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_exec(
        db, query.c_str(),
        [](void* ctx, int n, char** values, char**) {
          auto* o = static_cast<std::string*>(ctx);
          if (!o->empty()) *o += "\n";
          for (int i = 0; i < n; ++i) *o += (i ? "|" : "") + std::string(values[i] ? values[i] : "");
          return 0;
        },
        &out, nullptr);
  }
  sqlite3_close(db);
  return out;
}

class Builders : public ScriptTest {
 protected:
  std::string Sql(const std::string& query) { return SqlRows(folder_.data() + "/engine.nsf", query); }
  std::string Count() { return Sql("SELECT count(*) FROM notes"); }
  DWORD AddDocs(const std::string& json, const char* options = "") {
    return session->AddDocsWithJSON("", "engine.nsf", "", json.c_str(), options);
  }
};

TEST_F(Builders, AStoreFaultAfterThreeHundredOfFiveHundredWritesNothing) {
  std::string json = "[";
  for (int n = 0; n < 500; ++n)
    json += (n ? "," : "") + std::string("{\"Form\":\"Memo\",\"N\":") + std::to_string(n) + "}";
  json += "]";
  const std::string before = Count();
  nrt_test::FailUpdateAfterNotes(300);
  EXPECT_EQ(AddDocs(json), 0u);
  EXPECT_EQ(session->status, 257);
  nrt_test::FailUpdateAfterNotes(-1);
  EXPECT_EQ(Count(), before);
  EXPECT_EQ(AddDocs(json), 500u);
  EXPECT_EQ(session->status, 0);
  EXPECT_EQ(std::stoi(Count()), std::stoi(before) + 500);
  // Refused source types, and those that build nothing.
  EXPECT_EQ(session->AddDocsWithJSON("", "engine.nsf", "SOAP", json.c_str(), ""), 0u);
  EXPECT_EQ(session->status, 1028);
  EXPECT_EQ(session->AddDocsWithJSON("", "engine.nsf", "url", json.c_str(), ""), 0u);
  EXPECT_EQ(session->status, 0);
  EXPECT_EQ(session->UpdateWithJSON("", "engine.nsf", "FILES", "{}", ""), 1028);
}

// A text that goes on after its JSON value is refused whole, with the byte where it goes on:
// nothing is added, not even the documents before it.
TEST_F(Builders, TextAfterTheValueIsRefused) {
  const std::string before = Count();
  struct Case {
    const char* json;
    const char* message;
  } cases[] = {
      {"[{\"Subject\":\"x\"}] garbage", "JSON text goes on after its value at byte 18: 'garbage'"},
      {"[{\"Subject\":\"x\"}]]]\n", "JSON text goes on after its value at byte 17: ']]'"},
      {"{\"Subject\":\"x\"}\n{\"Subject\":\"y\"}", "JSON text goes on after its value at byte 16: '{\"Subject\":\"y\"}'"},
  };
  for (const Case& c : cases) {
    nrt_test::CaptureMessages();
    EXPECT_EQ(AddDocs(c.json), 0u) << c.json;
    EXPECT_EQ(session->status, 257) << c.json;
    const std::vector<std::string> messages = nrt_test::Messages();
    ASSERT_FALSE(messages.empty()) << c.json;
    EXPECT_EQ(messages.back(), c.message);
    EXPECT_EQ(session->UpdateWithJSON("", "engine.nsf", "", c.json, ""), 257) << c.json;
  }
  EXPECT_EQ(Count(), before);
  // White space after the value is no text.
  EXPECT_EQ(AddDocs("[{\"Subject\":\"x\"}] \r\n\t\n"), 1u);
  EXPECT_EQ(session->status, 0);
}

TEST_F(Builders, RichTextGoesThroughTheImport) {
  static std::string received;
  static STATUS answer = 0;
  struct Hook {
    decltype(gHtmlImportHooks.importText) saved = gHtmlImportHooks.importText;
    ~Hook() { gHtmlImportHooks.importText = saved; }
  } hook;
  gHtmlImportHooks.importText = [](const char* text, DWORD length, const char*,
                                   ProcessingContext*) -> STATUS {
    received.assign(text, length);
    return answer;
  };
  Text("Hello");
  EXPECT_EQ(AddDocs(R"([{"Form":"R","Body":{"content":"<p>é</p>","type":"HTML"}}])"), 1u);
  EXPECT_EQ(received, "<p>\xC3\xA9</p>");
  EXPECT_EQ(Sql("SELECT i.type FROM items i JOIN items f ON f.note_id = i.note_id WHERE i.name = "
                "'Body' AND f.name = 'Form' AND hex(f.value) = '000552'"),
            "1");
  // The import's failure is the call's, and nothing is written.
  answer = 14409;
  const std::string before = Count();
  EXPECT_EQ(AddDocs(R"([{"Form":"S"},{"Body":{"type":"richtext","content":"<p/>"}}])"), 0u);
  EXPECT_EQ(session->status, 14409);
  EXPECT_EQ(Count(), before);
  // A plain string over an existing rich-text item is imported too.
  answer = 0;
  received.clear();
  ASSERT_NE(item, nullptr);
  char unid[33];
  NoteUNIDText(item->hNote, unid);
  EXPECT_EQ(item->UpdateWithJSON("", (std::string("{\"@unid\":\"") + unid +
                                      "\",\"Body\":\"<b>x</b>\",\"Plain\":\"<b>x</b>\"}")
                                         .c_str(),
                                 ""),
            0);
  EXPECT_EQ(received, "<b>x</b>");
  EXPECT_EQ(Sql("SELECT type FROM items WHERE name = 'Plain'"), "1280");
}

TEST_F(Builders, UpdateOfOneDocument) {
  Text("Hello");
  char unid[33];
  NoteUNIDText(item->hNote, unid);
  const std::string seq = Sql("SELECT sequence FROM notes WHERE note_id = " + std::to_string(noteId));
  struct Case {
    std::string json;
    WORD status;
  };
  const std::vector<Case> unchanged = {
      {R"([{"@unid":"0000000000000000000000000000ABCD","A":"x"}])", 0},  // no element is this one
      {"{}", 1028},
      {"[]", 1028},
      {R"({"@unid":"0000000000000000000000000000ABCD","A":"x"})", 3602},
      {R"({"A": {"type":"datetime","content":["2024-01-01","nope"]}})", 1028},
      {"{\"A\":", 257},
  };
  for (const Case& c : unchanged) {
    EXPECT_EQ(item->UpdateWithJSON("INLINE", c.json.c_str(), ""), c.status) << c.json;
    EXPECT_EQ(Sql("SELECT sequence FROM notes WHERE note_id = " + std::to_string(noteId)), seq);
  }
  EXPECT_EQ(item->UpdateWithJSON("none", "{\"A\":1}", ""), 0);
  EXPECT_EQ(item->UpdateWithJSON("FILES", "{\"A\":1}", ""), 1028);
  const std::string named = std::string("[{\"@unid\":\"") + unid + "\",\"A\":\"y\",\"n\":{\"x\":1}}]";
  EXPECT_EQ(item->UpdateWithJSON("", named.c_str(), ""), 0);
  EXPECT_EQ(Sql("SELECT group_concat(name) FROM items WHERE note_id = " + std::to_string(noteId) +
                " AND name IN ('A', 'n.x')"),
            "A,n.x");
}

TEST_F(Builders, CalculateFromJSON) {
  struct Case {
    const char* source;
    const char* item;
    const char* options;
    DWORD count;
    double sum, average, maximum, minimum;
  };
  const Case cases[] = {
      {"[3, 1, 2]", nullptr, "", 3, 6, 2, 3, 1},
      {"[-5, -2]", "", "", 2, -7, -3.5, -2, -5},
      {"[4, 9]", nullptr, "", 2, 13, 6.5, 9, 4},
      {R"([{"price":"12.5kg"},{"PRICE":true},{"other":1}])", "price", "", 2, 12.5, 6.25, 12.5, 0},
      {R"([{"price":"12.5"},{"price":true}])", "price", "SkipInvalid=Yes", 0, 0, 0, 0, 0},
      {"[]", nullptr, "", 0, 0, 0, 0, 0},
      {"7", nullptr, "", 0, 0, 0, 0, 0},
      {"[1,", nullptr, "", 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    double sum = -1, average = -1, maximum = -1, minimum = -1;
    EXPECT_EQ(session->CalculateFromJSON("", c.source, c.item, &sum, &average, &maximum, &minimum,
                                         c.options),
              c.count)
        << c.source;
    EXPECT_EQ(std::vector<double>({sum, average, maximum, minimum}),
              std::vector<double>({c.sum, c.average, c.maximum, c.minimum}))
        << c.source;
  }
  double sum = 5;
  EXPECT_EQ(session->CalculateFromJSON("SOAP", "[1]", nullptr, &sum, nullptr, nullptr, nullptr, ""),
            1028u);
  EXPECT_EQ(sum, 5);
}

TEST(JsonTitles, TitleRule) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"firstName", "First Name"}, {"first_name", "First name"}, {"_id", "id"},
      {"eMail", "e Mail"},         {"Name__c", "Name"},          {"a__c", "A  c"},
      {"$Ref", "Ref"},             {"x$y", "X y"},
  };
  for (const auto& [name, title] : cases) EXPECT_EQ(TitleFromName(name, 63), title) << name;
  EXPECT_EQ(TitleFromName(std::string(70, 'a'), 63).size(), 63u);
}

class Views : public Builders {
 protected:
  // The stored $ViewFormat and $Collation of the view `name`, after their type words.
  std::string Value(const std::string& view, const char* item) {
    return Sql("SELECT substr(hex(i.value), 5) FROM items i JOIN items t ON t.note_id = i.note_id "
               "WHERE t.name = '$TITLE' AND hex(t.value) = '0005' || hex('" + view +
               "') AND i.name = '" + item + "'");
  }
  int AddView(const char* name, const std::string& json, const char* options = "") {
    return session->AddViewWithJSON("", "engine.nsf", name, "", json.c_str(), options);
  }
  static int Word(const std::string& hex, size_t byte) {
    return std::stoi(hex.substr(byte * 2 + 2, 2) + hex.substr(byte * 2, 2), nullptr, 16);
  }
};

TEST_F(Views, RecordsOfTheEdgeCases) {
  // Categorized key: flags 3, no title, width 4, collation key type 7.
  ASSERT_EQ(AddView("Cats", R"({"kind":"a","n":1})", "Cats=1"), 1);
  std::string format = Value("Cats", "$ViewFormat");
  EXPECT_EQ(Word(format, 10 + 2), 3);   // flags
  EXPECT_EQ(Word(format, 10 + 6), 0);   // title length
  EXPECT_EQ(Word(format, 10 + 12), 4);  // width
  EXPECT_EQ(Value("Cats", "$Collation"), "11000100004408660700000400" "6B696E64");
  // A key that names no column: nothing sorted, no collation.
  ASSERT_EQ(AddView("NoKey", R"([{"a":"x"}])", "Key=zz"), 1);
  EXPECT_EQ(Value("NoKey", "$Collation"), "");
  // Six columns, one title of 15 characters: two header lines, widths kept to 112.
  ASSERT_EQ(AddView("Wide", R"({"aVeryLongTitleName":"x","b":"01234567890123456789","c":1,"d":2,
                              "e":3,"f":4})"),
            1);
  format = Value("Wide", "$ViewFormat");
  EXPECT_EQ(Word(format, 10 + 6 * 32 + 50 + 28), 2);  // after the names and titles
  EXPECT_EQ(Word(format, 10 + 12), 112);
  EXPECT_EQ(Word(format, 10 + 32 + 12), 112);
  // Five columns: the string's 20 characters give 160.
  ASSERT_EQ(AddView("Five", R"({"abc":"01234567890123456789","b":1,"c":2,"d":3,"e":4})"), 1);
  EXPECT_EQ(Word(Value("Five", "$ViewFormat"), 10 + 12), 160);
  // An array of strings: a view without columns; ViewTitle= names it.
  ASSERT_EQ(AddView("Ignored", R"(["a","b"])", "ViewTitle=Strings"), 1);
  EXPECT_EQ(Word(Value("Strings", "$ViewFormat"), 2), 0);
  // Columns that do not fit one view format refuse the view.
  std::string wide = "{";
  for (int i = 0; i < 700; ++i)
    wide += (i ? ",\"" : "\"") + std::string(50, 'c') + std::to_string(i) + "\":1";
  wide += "}";
  EXPECT_EQ(AddView("TooWide", wide), 0);
  EXPECT_EQ(session->status, 1033);
  EXPECT_EQ(Value("TooWide", "$TITLE"), "");
  // The same name again, a path that is no database, a text that does not parse.
  EXPECT_EQ(AddView("Cats", R"({"a":1})"), 0);
  EXPECT_EQ(session->status, 1028);
  EXPECT_EQ(session->AddViewWithJSON("", "mail.box", "V", "", "{\"a\":1}", ""), 0);
  EXPECT_EQ(AddView("Bad", "{\"a\":"), 0);
  EXPECT_EQ(session->status, 257);
}

TEST_F(Builders, FieldsOnAForm) {
  std::unique_ptr<TolvaRTItem> form(session->CreateForm("", "engine.nsf", "Person", ""));
  ASSERT_NE(form, nullptr);
  ASSERT_NE(form->state, nullptr);
  EXPECT_NE(form->state->designBody, 0u);
  // The item's own list: strings and objects with a "FieldName"; others pass.
  EXPECT_EQ(form->AppendFieldsWithJSON(
                R"(["firstName","last_name",{"Text":"Label","FieldName":"x"},{"Text":"only"},3])",
                "", "", ""),
            nullptr);
  EXPECT_EQ(form->status, 0);
  std::unique_ptr<TolvaRTChunk> whole(form->DefineChunk("Everything"));
  EXPECT_EQ(whole->GetCount("Field"), 3);
  // An object (not an array) appends nothing there.
  EXPECT_EQ(form->AppendFieldsWithJSON(R"({"a":"b"})", "", "", ""), nullptr);
  EXPECT_EQ(whole->GetCount("Field"), 3);
  // A record through the chunk: a yes/no, a number, a text and a rich-text member, and a
  // member object's texts, as a horizontal table of real fields.
  EXPECT_EQ(whole->AppendFieldsWithJSON(
                R"({"ok":false,"n":1,"s":"x","rt":{"type":"richtext"},"addr":{"city":"a","zip":"b"}})",
                "AsTable=horiz", "", ""),
            nullptr);
  EXPECT_EQ(whole->Status, 0);
  EXPECT_EQ(whole->GetCount("Field"), 9);
  std::unique_ptr<TolvaRTChunk> table(form->DefineChunk("Table 1"));
  char text[256] = "";
  table->GetTextValue("Row 1", text, sizeof text, 1, "|");
  EXPECT_STREQ(text, "Ok|N|S|Rt|Addr (city)|Addr (zip)");
  EXPECT_EQ(form->Save(), 0);
  const std::string body = Sql("SELECT hex(group_concat(value, '')) FROM items WHERE name = '$Body'");
  for (const char* name : {"firstName", "last_name", "x", "ok", "rt", "addr.city", "addr.zip"}) {
    std::string hex;
    for (const char* c = name; *c; ++c) {
      char two[3];
      std::snprintf(two, sizeof two, "%02X", static_cast<unsigned char>(*c));
      hex += two;
    }
    EXPECT_NE(body.find(hex), std::string::npos) << name;
  }
  // Each stored field record carries the type its entry asked for: the definition list's
  // texts, then the record's yes/no as a radio button offering "true,false" (default
  // "false"), a number, a text, a rich text and the member object's texts.
  RecordList* list = LoadRichTextRecords(form.get(), nullptr, form->hNote, "$Body", 0);
  ASSERT_NE(list, nullptr);
  struct Kind {
    WORD dataType, flags;
  };
  const Kind plain{0x500, 0x80}, radio{0x500, 0x8280}, number{0x300, 0}, rich{1, 0x80};
  const std::vector<Kind> want = {plain, plain, plain, radio, number, plain, rich, plain, plain};
  std::vector<const RecordNode*> fields;
  for (const RecordNode* n = list->first; n; n = n->next)
    if (n->signature == SIG_CD_FIELD) fields.push_back(n);
  ASSERT_EQ(fields.size(), want.size());
  for (size_t i = 0; i < fields.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ReadWordLE(fields[i]->bytes, 6), want[i].dataType);
    if (want[i].flags) {
      EXPECT_EQ(ReadWordLE(fields[i]->bytes, 4) & want[i].flags, want[i].flags);
    }
  }
  const std::string yesNo(reinterpret_cast<const char*>(fields[3]->bytes), fields[3]->length);
  EXPECT_NE(yesNo.find("true"), std::string::npos);
  EXPECT_NE(yesNo.find("false"), std::string::npos);
  FreeRecordList(session.get(), list);
}

}  // namespace
}  // namespace json_test
