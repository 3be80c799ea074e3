// `tolva json add-docs / update / add-view`, `tolva item dump` and the JSON chunk commands,
// each run a process of its own: what they store read back by sqlite3 from the database file,
// what they print read by Python's json module, and the all-or-nothing rule checked by the
// note count and the notes' sequences before and after a failing call.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/test_env.h"

namespace {

class JsonCli : public ::testing::Test {
 protected:
  void SetUp() override {
    tolva_test::WriteFile(folder.ini(), "Directory=" + folder.Path("data") + "\n");
    std::string out;
    ASSERT_EQ(Tolva("new b.nsf x", &out, false), 0) << out;
  }
  int Shell(const std::string& command, std::string* out) {
    out->clear();
    const int st = tolva_test::RunCommand("cd '" + folder.root() + "' && export NOTES_INI='" +
                                              folder.ini() + "' && " + command,
                                          out);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  std::string Bin() {
    const char* bin = std::getenv("TOLVA_BIN");
    return std::string("'") + (bin ? bin : "tolva") + "'";
  }
  int Tolva(const std::string& args, std::string* out, bool withStderr = true) {
    return Shell(withStderr ? Bin() + " " + args : "(" + Bin() + " " + args + " 2>/dev/null)", out);
  }
  std::string Sql(const std::string& query) {
    std::string out;
    Shell("sqlite3 data/b.nsf \"" + query + "\"", &out);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  std::string Count() { return Sql("SELECT count(*) FROM notes"); }
  std::string Sequences() { return Sql("SELECT note_id, sequence FROM notes ORDER BY note_id"); }
  // Runs a Python expression over the JSON object `printed`, bound to j.
  std::string Py(const std::string& printed, const std::string& expression) {
    tolva_test::WriteFile(folder.Path("printed.json"), printed);
    std::string out;
    tolva_test::RunCommand("/usr/bin/python3 -c 'import json,sys; j = json.load(open(sys.argv[1], "
                           "encoding=\"utf-8\")); print(json.dumps(" + expression +
                               ", sort_keys=True, ensure_ascii=False, separators=(\",\", \":\")))' '" +
                               folder.Path("printed.json") + "' 2>&1",
                           &out);
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  void Write(const std::string& name, const std::string& text) {
    tolva_test::WriteFile(folder.Path(name), text);
  }
  // The note id of the document whose item `name` has the text value `value`.
  std::string NoteWith(const std::string& name, const std::string& value) {
    return Sql("SELECT note_id FROM items WHERE name = '" + name + "' AND hex(value) = '0005' || "
               "hex('" + value + "')");
  }
  std::string Unid(const std::string& note) {
    std::string out;
    Tolva("item dump b.nsf " + note, &out, false);
    return Py(out, "j[\"@unid\"]").substr(1, 32);
  }
  tolva_test::TempDataFolder folder;
};

TEST_F(JsonCli, FiveHundredDocumentsAndTheirDump) {
  std::string out;
  ASSERT_EQ(Shell("/usr/bin/python3 -c 'import json; json.dump([{\"Form\": \"Memo\", \"Subject\": "
                  "\"Doc %d \\u00e9 \\\"q\\\"\" % n, \"Number\": n + 0.5} for n in range(500)], "
                  "open(\"docs.json\", \"w\"))'",
                  &out),
            0)
      << out;
  ASSERT_EQ(Tolva("json add-docs b.nsf docs.json", &out, false), 0) << out;
  EXPECT_EQ(out, "500\n");
  EXPECT_EQ(Sql("SELECT count(*) FROM notes n JOIN items i ON i.note_id = n.note_id WHERE "
                "n.deleted = 0 AND i.name = 'Subject' AND substr(i.value, 3, 4) = CAST('Doc ' AS BLOB)"),
            "500");
  const std::string note = Sql("SELECT note_id FROM items WHERE name = 'Number' AND hex(value) = "
                               "'00030000000000001E40'");  // 7.5
  ASSERT_FALSE(note.empty());
  ASSERT_EQ(Tolva("item dump b.nsf " + note, &out, false), 0) << out;
  EXPECT_EQ(Py(out, "[j[\"Subject\"], j[\"Form\"], j[\"Number\"]]"), "[\"Doc 7 é \\\"q\\\"\",\"Memo\",7.5]");

  // A text that does not parse changes nothing, whichever command reads it.
  const std::string before = Count();
  Write("broken.json", R"([{"Subject": "broken")");
  EXPECT_EQ(Tolva("json add-docs b.nsf broken.json", &out), 1);
  EXPECT_NE(out.find("does not parse at byte 21"), std::string::npos) << out;
  EXPECT_EQ(Tolva("json update b.nsf broken.json", &out), 1);
  EXPECT_EQ(Tolva("json add-view b.nsf broken.json", &out), 1);
  EXPECT_EQ(Count(), before);
}

// Text after the JSON value (a second array, stray brackets, words) fails the whole command
// with the byte where it starts; nothing is stored, whichever command reads it.
TEST_F(JsonCli, TextAfterTheValueFailsTheCommand) {
  const std::string before = Sequences();
  struct Case {
    const char* text;
    const char* line;
  } cases[] = {
      {"[{\"Subject\":\"x\"}] garbage\n", "JSON text goes on after its value at byte 18: 'garbage' (status 257)"},
      {"[{\"Subject\":\"x\"}]]]\n", "JSON text goes on after its value at byte 17: ']]' (status 257)"},
  };
  for (const Case& c : cases) {
    Write("after.json", c.text);
    std::string out;
    EXPECT_EQ(Tolva("json add-docs b.nsf after.json", &out), 1) << c.text;
    EXPECT_NE(out.find("json add-docs after.json into b.nsf (nothing added): " + std::string(c.line)),
              std::string::npos)
        << out;
    EXPECT_EQ(Tolva("json update b.nsf after.json", &out), 1) << c.text;
    EXPECT_EQ(Tolva("json add-view b.nsf after.json", &out), 1) << c.text;
  }
  EXPECT_EQ(Sequences(), before);
}

// A database the file system cannot write says why, as the system says it: one whose name
// leaves no room for its journal's ("-wal": 256 characters), one on a disk that fills while
// the documents are written, and one on a disk too full for its journal (the open fails).
// Nothing is added, and nothing is left beside the file.
TEST_F(JsonCli, AFileSystemFailureSaysTheSystemsReason) {
  const std::string longName = std::string(248, 'n') + ".nsf";
  std::filesystem::copy_file(folder.Path("data/b.nsf"), folder.Path("data/" + longName));
  Write("docs.json", R"([{"Subject": "one"}, {"Subject": "two"}])");
  struct Case {
    std::string dir, db, json, reason;
    bool othersJournal = false;  // a journal and index of another program's beside the file
  };
  std::vector<Case> cases = {{folder.Path("data"), longName, "docs.json", "File name too long"}};
  // The disk fills while the documents are written: the database fits, their pages do not.
  tolva_test::FullFolder full(folder.Path("full"), 160 * 1024, 512 * 1024);
  if (full.mounted()) {
    std::filesystem::copy_file(folder.Path("data/b.nsf"), full.Path("b.nsf"));
    std::string docs = "[";
    for (int i = 0; i < 60; ++i) docs += std::string(i ? "," : "") + "{\"Body\": \"" + std::string(4000, 'x') + "\"}";
    Write("big.json", docs + "]");
    cases.push_back({full.path(), full.Path("b.nsf"), "big.json", "No space left on device"});
  } else {
    std::printf("the full disk case is skipped: %s\n", full.why().c_str());
  }
  // Room for the database alone: its journal and the journal's index cannot be made.
  const size_t dbBytes = (std::filesystem::file_size(folder.Path("data/b.nsf")) + 4095) / 4096 * 4096;
  tolva_test::FullFolder fuller(folder.Path("fuller"), dbBytes, dbBytes + 64 * 1024);
  if (fuller.mounted()) {
    std::filesystem::copy_file(folder.Path("data/b.nsf"), fuller.Path("b.nsf"));
    cases.push_back({fuller.path(), fuller.Path("b.nsf"), "docs.json", "No space left on device"});
    cases.push_back({fuller.path(), fuller.Path("b.nsf"), "docs.json", "No space left on device", true});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason + (c.othersJournal ? " beside another's journal" : ""));
    if (c.othersJournal)
      for (const char* side : {"-wal", "-shm"}) tolva_test::WriteFile(c.dir + "/b.nsf" + side, "");
    const std::vector<std::string> before = tolva_test::TreeNames(c.dir);
    const std::string bytes = tolva_test::ReadFile(c.dir + "/" + std::filesystem::path(c.db).filename().string());
    std::string err;
    EXPECT_EQ(Tolva("json add-docs " + c.db + " " + c.json, &err), 1);
    EXPECT_EQ(tolva_test::Lines(err), 1u) << err;
    EXPECT_TRUE(tolva_test::Has(err, "tolva: cannot write ") && tolva_test::Has(err, c.db + ": " + c.reason)) << err;
    EXPECT_EQ(tolva_test::TreeNames(c.dir), before);
    EXPECT_EQ(tolva_test::ReadFile(c.dir + "/" + std::filesystem::path(c.db).filename().string()), bytes);
  }
}

TEST_F(JsonCli, ItemTypesStoredDumpedAndNotRewritten) {
  std::string out;
  Write("t.json", R"([{"Form": "T", "Text": "plain", "Int": 3, "Frac": 2.5, "Yes": true,
    "No": false, "Gone": null, "Mixed": ["x", true, 3, 2.5, null, {}], "Empty": [],
    "bio": {"city": "Oslo", "deep": {"x": 1}, "age": 40},
    "When": {"content": "2024-03-05T10:11:12Z", "type": "datetime"},
    "Dates": {"type": "datetime", "content": ["2024-03-05", "2024-03-06T00:00:00Z"]}}])");
  ASSERT_EQ(Tolva("json add-docs b.nsf t.json", &out), 0) << out;
  const std::string note = NoteWith("Form", "T");
  ASSERT_FALSE(note.empty());
  EXPECT_EQ(Sql("SELECT group_concat(name || ':' || type, ' ') FROM (SELECT name, type FROM items "
                "WHERE note_id = " + note + " ORDER BY seq)"),
            "Form:1280 Text:1280 Int:768 Frac:768 Yes:1280 No:1280 Mixed:1281 bio.city:1280 "
            "bio.age:768 When:1024 Dates:1025");
  ASSERT_EQ(Tolva("item dump b.nsf " + note, &out, false), 0) << out;
  EXPECT_EQ(Py(out, "{k: v for k, v in j.items() if k != \"@unid\"}"),
            "{\"Dates\":{\"content\":[\"2024-03-05\",\"2024-03-06T00:00:00.00Z\"],\"type\":"
            "\"datetime\"},\"Form\":\"T\",\"Frac\":2.5,\"Int\":3,\"Mixed\":[\"x\",\"true\",\"3\","
            "\"2.5\"],\"No\":\"false\",\"Text\":\"plain\",\"When\":{\"content\":"
            "\"2024-03-05T10:11:12.00Z\",\"type\":\"datetime\"},\"Yes\":\"true\",\"bio.age\":40,"
            "\"bio.city\":\"Oslo\"}");

  // The dump read back by update writes nothing new: the sequence stays.
  Write("again.json", out);
  const std::string sequences = Sequences();
  ASSERT_EQ(Tolva("json update b.nsf again.json", &out), 0) << out;
  EXPECT_EQ(Sequences(), sequences);
  Write("same.json", "{\"@unid\":\"" + Unid(note) +
                         R"(","Yes": 1, "Int": 3, "Text": "plain", "Mixed": ["x","true","3","2.5"]})");
  // true over "true" and the number 1 over... the text "true" is no number: that one is written.
  ASSERT_EQ(Tolva("json update b.nsf same.json", &out), 0) << out;
  EXPECT_NE(Sequences(), sequences);
  EXPECT_EQ(Sql("SELECT type FROM items WHERE note_id = " + note + " AND name = 'Yes'"), "768");

  // Failures write nothing: a date that does not read, a text past the item limit.
  const std::string count = Count();
  for (const std::string& bad :
       {std::string(R"([{"Form":"B"},{"When":{"type":"datetime","content":"yesterday-ish"}}])"),
        "[{\"Form\":\"B\"},{\"Long\":\"" + std::string(65405, 'a') + "\"}]"}) {
    Write("bad.json", bad);
    EXPECT_EQ(Tolva("json add-docs b.nsf bad.json", &out, false), 1) << bad.substr(0, 80);
    EXPECT_EQ(out, "") << "no count when nothing was added";
    EXPECT_EQ(Count(), count);
  }
  // A rich-text member goes through the HTML import into a rich-text item.
  Write("rt.json", R"([{"Form":"B","Body":{"type":"html","content":"<p>x</p>"}}])");
  EXPECT_EQ(Tolva("json add-docs b.nsf rt.json", &out, false), 0) << out;
  EXPECT_EQ(out, "1\n");
  EXPECT_EQ(Sql("SELECT type FROM items WHERE name = 'Body' ORDER BY note_id DESC LIMIT 1"), "1");
  Write("ok.json", "[{\"Long\":\"" + std::string(65404, 'a') + "\"}]");
  EXPECT_EQ(Tolva("json add-docs b.nsf ok.json", &out), 0) << out.substr(0, 200);
}

// JSON has no infinities: a number past a double's range is refused with its member's name and
// nothing is stored; a number item that holds one anyway (written by another program) comes
// out of every JSON writer as null, which a strict reader takes and `json update` reads back.
TEST_F(JsonCli, NumbersOutOfADoublesRangeAreNeitherStoredNorWritten) {
  std::string out;
  const std::string count = Count();
  for (const char* bad : {R"([{"N":1e999,"M":-1e999,"L":[1e999]}])", R"([{"Form":"B"},{"Deep":{"x":-1e400}}])",
                          R"([{"L":[1, 2e308]}])"}) {
    Write("n.json", bad);
    EXPECT_EQ(Tolva("json add-docs b.nsf n.json", &out), 1) << bad;
    EXPECT_NE(out.find("out of a double's range"), std::string::npos) << bad << out;
    EXPECT_EQ(Count(), count) << bad;
  }
  EXPECT_NE(out.find("'L'"), std::string::npos) << out;
  Write("n.json", R"([{"N":1e999}])");
  EXPECT_EQ(Tolva("json add-docs b.nsf n.json", &out), 1);
  EXPECT_NE(out.find("JSON member 'N'"), std::string::npos) << out;

  // Stored by another writer: +inf, -inf, NaN and a number range holding +inf.
  Write("f.json", R"([{"Form":"F","N":1,"M":2,"Q":3,"R":4}])");
  ASSERT_EQ(Tolva("json add-docs b.nsf f.json", &out), 0) << out;
  const std::string note = NoteWith("Form", "F");
  ASSERT_FALSE(note.empty());
  const std::string where = " WHERE note_id = " + note + " AND name = ";
  Sql("UPDATE items SET value = X'0003000000000000F07F'" + where + "'N'");
  Sql("UPDATE items SET value = X'0003000000000000F0FF'" + where + "'M'");
  Sql("UPDATE items SET value = X'0003000000000000F87F'" + where + "'Q'");
  Sql("UPDATE items SET type = 769, value = X'010302000000000000000000F83F000000000000F07F'" + where + "'R'");
  ASSERT_EQ(Sql("SELECT count(*) FROM items WHERE note_id = " + note + " AND type IN (768, 769)"), "4");
  // A strict reader: Python's json takes NaN and Infinity unless told not to.
  const std::string strict = "json.loads(open(sys.argv[1]).read(), parse_constant=lambda c: {}[c])";
  auto values = [&](const std::string& printed, const std::string& object) {
    Write("printed.json", printed);
    std::string result;
    tolva_test::RunCommand("/usr/bin/python3 -c 'import json, sys; j = " + strict + "; o = " + object +
                               "; print(json.dumps([o[k] for k in (\"N\", \"M\", \"Q\", \"R\")]))' '" +
                               folder.Path("printed.json") + "' 2>&1",
                           &result);
    return result;
  };
  ASSERT_EQ(Tolva("item dump b.nsf " + note, &out, false), 0) << out;
  EXPECT_EQ(values(out, "j"), "[null, null, null, [1.5, null]]\n") << out;
  Write("again.json", out);
  ASSERT_EQ(Tolva("item dump b.nsf " + note + " --export", &out, false), 0) << out;
  EXPECT_EQ(values(out, "j[\"quarn-results\"][\"documents\"][0]"), "[null, null, null, [1.5, null]]\n") << out;
  ASSERT_EQ(Tolva("export b.nsf --ids " + note + " --format json --items N,M,Q,R", &out, false), 0) << out;
  EXPECT_EQ(values(out, "j[\"quarn-results\"][\"documents\"][0]"), "[null, null, null, [1.5, null]]\n") << out;
  // The dump reads back (a null writes nothing).
  EXPECT_EQ(Tolva("json update b.nsf again.json", &out), 0) << out;
}

// Documents past the exporter's output block (its 65,406 bytes) reach standard output whole:
// the dump of one and the export of every document, whatever the options (more than the 40
// names the exporter indexes, or OutputToEvent=No) say.
TEST_F(JsonCli, NothingIsCutAtTheOutputBlock) {
  std::string out, words;
  for (int i = 0; i < 160; ++i) words += " 'Paragraph " + std::to_string(i) + " " + std::string(480, 'w') + "'";
  ASSERT_EQ(Tolva("new b.nsf" + words, &out, false), 0) << out;
  const std::string big = out.substr(0, out.find('\n'));
  ASSERT_EQ(Tolva("item dump b.nsf " + big + " --export", &out, false), 0) << out;
  EXPECT_EQ(Py(out, "[j[\"quarn-results\"][\"Count\"], \"Paragraph 159\" in j[\"quarn-results\"][\"documents\"][0][\"Body\"][\"content\"]]"),
            "[1,true]")
      << out.substr(0, 400);
  std::string many;
  for (int i = 0; i < 40; ++i) many += " Unread" + std::to_string(i) + "=1";
  for (const std::string& options : {many, std::string(" OutputToEvent=No")}) {
    ASSERT_EQ(Tolva("export b.nsf --formula 'SELECT @All' --format json --items Subject,Body --options '" + options + "'",
                    &out, false),
              0)
        << out.substr(0, 400);
    EXPECT_EQ(Py(out, "[j[\"quarn-results\"][\"Count\"], len(j[\"quarn-results\"][\"documents\"]), "
                      "any(\"Paragraph 159\" in d[\"Body\"][\"content\"] for d in j[\"quarn-results\"][\"documents\"])]"),
              "[2,2,true]")
        << options;
  }
}

TEST_F(JsonCli, UpdateByUnidAllOrNothing) {
  std::string out;
  Write("d.json", R"([{"Form":"P","Name":"a","Tag":"1"},{"Form":"P","Name":"b","Tag":"2"}])");
  ASSERT_EQ(Tolva("json add-docs b.nsf d.json", &out), 0) << out;
  // A path of two names to the documents; "Form=" for those without a form of their own.
  Write("c.json", R"({"data":{"items":[{"Name":"c"},{"@form":"Q","Name":"d"},{}]},"x":1})");
  ASSERT_EQ(Tolva("json add-docs b.nsf c.json --options 'ChildOf=nope/data/items Form=P'", &out,
                  false),
            0);
  EXPECT_EQ(out, "2\n");
  EXPECT_EQ(Sql("SELECT group_concat(CAST(substr(f.value, 3) AS TEXT), ',') FROM items f JOIN items "
                "n ON n.note_id = f.note_id WHERE lower(f.name) = 'form' AND n.name = 'Name' AND "
                "CAST(substr(n.value, 3) AS TEXT) IN ('c', 'd') ORDER BY f.note_id"),
            "P,Q");
  const std::string a = NoteWith("Name", "a"), b = NoteWith("Name", "b");
  const std::string ua = Unid(a), ub = Unid(b);
  ASSERT_EQ(ua.size(), 32u);
  // Members before "@unid" are written too; the second object's note must exist.
  Write("u.json", "{\"wrap\":{\"list\":[{\"Tag\":\"x\",\"@unid\":\"" + ua +
                      "\",\"New\":5},{\"@unid\":\"" + ub + "\",\"Tag\":\"y\"}]}}");
  ASSERT_EQ(Tolva("json update b.nsf u.json --options ChildOf=wrap.list", &out), 0) << out;
  EXPECT_EQ(Sql("SELECT group_concat(CAST(substr(value, 3) AS TEXT), ',') FROM items WHERE name = "
                "'Tag' ORDER BY note_id"),
            "x,y");
  const std::string sequences = Sequences();
  struct Case {
    std::string json, flags;
    int exit;
  };
  const std::vector<Case> cases = {
      // A note that does not exist, after one that does: nothing of either is written.
      {"[{\"@unid\":\"" + ua + "\",\"Tag\":\"z\"},{\"@unid\":\"" + std::string(32, 'A') +
           "\",\"Tag\":\"z\"}]",
       "", 1},
      {"[{\"@unid\":\"" + ua + "\",\"Tag\":\"z\"},{\"Tag\":\"z\"}]", "", 1},
      {"[{\"@unid\":\"" + ua + "\",\"Tag\":\"z\",\"Missing\":1}]", "--options AllowNewItems=No", 1},
      {"{\"@unid\":\"" + ub + "\",\"Tag\":\"z\"}", "--note " + a, 1},
      {"{\"Tag\":\"z\",\"Missing\":1}", "--note " + a + " --options AllowNewItems=No", 1},
  };
  for (const Case& c : cases) {
    Write("c.json", c.json);
    EXPECT_EQ(Tolva("json update b.nsf c.json " + c.flags, &out), c.exit) << c.json << out;
    EXPECT_EQ(Sequences(), sequences) << c.json;
  }
  // --note: the object without "@unid", or the one naming this note, is written there.
  Write("n.json", "[{\"@unid\":\"" + ub + "\",\"Tag\":\"B\"},{\"@unid\":\"" + ua + "\",\"Tag\":\"A\"}]");
  ASSERT_EQ(Tolva("json update b.nsf n.json --note " + a, &out), 0) << out;
  EXPECT_EQ(Sql("SELECT CAST(substr(value, 3) AS TEXT) FROM items WHERE name = 'Tag' ORDER BY "
                "note_id"),
            "A\ny");
}

TEST_F(JsonCli, ViewFromASampleObject) {
  std::string out;
  Write("people.json", R"([{"Form":"Person","firstName":"Ann","last_name":"Zed","age":3},
    {"Form":"Person","firstName":"Bob","last_name":"Adams","age":5},
    {"Form":"Other","firstName":"Cy","last_name":"Moe","age":1},
    {"Form":"a\"b","firstName":"Di","last_name":"Quote","age":2}])");
  ASSERT_EQ(Tolva("json add-docs b.nsf people.json", &out), 0) << out;
  Write("p.json", R"({"firstName":"Ann","last_name":"Zed","age":3,"tags":["a","b"],"active":true,
    "@unid":"0123","bio":{"city":"x"},"nothing":null})");
  ASSERT_EQ(Tolva("json add-view b.nsf p.json --name People --options \"Form=Person Key=last_name\"",
                  &out),
            0)
      << out;
  ASSERT_EQ(Tolva("collection b.nsf --view People", &out, false), 0) << out;
  // Adams before Zed, the other forms left out.
  const std::string adams = NoteWith("last_name", "Adams"), zed = NoteWith("last_name", "Zed");
  ASSERT_FALSE(adams.empty());
  EXPECT_EQ(out.substr(0, adams.size() + 1), adams + "\t") << out;
  EXPECT_NE(out.find("\n" + zed + "\t"), std::string::npos) << out;
  EXPECT_NE(out.find("count=2"), std::string::npos) << out;
  const std::string view = Sql("SELECT note_id FROM notes WHERE class = 8 AND note_id IN (SELECT "
                               "note_id FROM items WHERE name = '\\$TITLE' AND hex(value) = '0005' "
                               "|| hex('People'))");
  ASSERT_FALSE(view.empty());
  EXPECT_EQ(Sql("SELECT group_concat(name, ',') FROM (SELECT name FROM items WHERE note_id = " +
                view + " ORDER BY name)"),
            "$Collation,$Formula,$TITLE,$ViewFormat");
  // The stored view format, field for field (Python reads the bytes sqlite3 gives).
  // After the type word: version, columns, flags; per column its flags, width, font, second
  // flags, number format, data type and list separator; the names and titles; the second
  // table format's length, background and title font.
  const std::string hex = Sql("SELECT hex(value) FROM items WHERE note_id = " + view +
                              " AND name = '\\$ViewFormat'");
  EXPECT_EQ(Py("\"" + hex + "\"",
               "(lambda b: (lambda n: [b[2], n, b[8] | b[9] << 8, [list(b[12 + 32 * i:12 + 32 * i +"
               " 32][k] for k in (2, 12, 14, 15, 16, 17, 18, 20, 21, 22, 28, 30, 31)) for i in "
               "range(n)], b[12 + 32 * n:12 + 32 * n + 73].decode(\"latin-1\")])(b[4] | b[5] << 8)"
               ")(bytes.fromhex(j))"),
            "[1,5,26,[[0,80,1,0,0,10,0,0,0,0,2,4,48],[1,72,1,0,0,10,0,0,0,0,2,4,48],"
            "[0,64,1,0,0,10,0,2,0,1,0,4,48],[0,64,1,0,0,10,0,0,0,0,2,4,48],"
            "[0,64,1,0,0,10,130,0,0,0,2,4,48]],\"firstNameFirst Namelast_nameLast nameageAgetagsTags"
            "activeActive&\\u0000\\u0001\\u0000\\u0000\\u0000\\u0001\\u0001\\u0000\\n\"]");
  // The same name again is refused.
  EXPECT_EQ(Tolva("json add-view b.nsf p.json --name People", &out), 1);
  EXPECT_NE(out.find("View 'People' already exists"), std::string::npos) << out;
  // A form name holding a quote selects that form only.
  ASSERT_EQ(Tolva("json add-view b.nsf p.json --name Quoted --options 'Form=a\"b'", &out), 0)
      << out;
  ASSERT_EQ(Tolva("collection b.nsf --view Quoted", &out), 0) << out;
  EXPECT_NE(out.find("count=1"), std::string::npos) << out;
}

TEST_F(JsonCli, PlaceholdersInAParagraphAndATableCell) {
  std::string out;
  const std::string text = "Dear {{name}}, {{n}} {{ok}}{{gone}}.";
  ASSERT_EQ(Tolva("new b.nsf '" + text + "'", &out, false), 0) << out;
  const std::string note = out.substr(0, out.find('\n'));
  const std::string chunk = "chunk b.nsf " + note + " Body ";
  ASSERT_EQ(Tolva(chunk + "Everything append-table 1 1", &out), 0) << out;
  ASSERT_EQ(Tolva(chunk + "'Table 1; Row 1; Column 1' append-text '" + text + "'", &out), 0) << out;
  Write("v.json", R"({"name":"Ann","n":3,"ok":true,"gone":null,"@skip":"x","list":[1]})");
  ASSERT_EQ(Tolva(chunk + "Everything replace-text-with-json v.json", &out), 0) << out;
  ASSERT_EQ(Tolva(chunk + "Everything get-text", &out, false), 0);
  EXPECT_EQ(out, "Dear Ann, 3 true.Dear Ann, 3 true.\n");
  // Other delimiters and words for true and false; "@" members and names holding a delimiter
  // pass; the first object of an array is the source.
  ASSERT_EQ(Tolva("new b.nsf '[ok] [no] [@x] [a[b] {{ok}}'", &out, false), 0) << out;
  const std::string second = "chunk b.nsf " + out.substr(0, out.find('\n')) + " Body Everything ";
  Write("w.json", R"([{"ok":true,"no":false,"@x":"X","a[b":"Z"},{"ok":false}])");
  ASSERT_EQ(Tolva(second + "replace-text-with-json w.json 'StartDelim=|[| EndDelim=|]| TrueString=Yes "
                           "FalseString=Nein'",
                  &out),
            0)
      << out;
  ASSERT_EQ(Tolva(second + "get-text", &out, false), 0);
  EXPECT_EQ(out, "Yes Nein [@x] [a[b] {{ok}}\n");
  // No usable source: 257, nothing replaced.
  for (const char* bad : {"[1, 2]", "{\"ok\":", "[]"}) {
    Write("w.json", bad);
    EXPECT_EQ(Tolva(second + "replace-text-with-json w.json", &out), 1) << bad;
    EXPECT_NE(out.find("status 257"), std::string::npos) << out;
  }
}

TEST_F(JsonCli, FieldTablesInADocument) {
  std::string out;
  ASSERT_EQ(Tolva("new b.nsf Top", &out, false), 0) << out;
  const std::string note = out.substr(0, out.find('\n'));
  const std::string chunk = "chunk b.nsf " + note + " Body ";
  Write("r.json", R"({"firstName":"Ann","ok":false,"age":3,"bio":{"city":"Oslo","type":"x"},
                     "@unid":"x"})");
  // Vertical: one row per entry, "?" after a yes/no title, the values as text.
  ASSERT_EQ(Tolva(chunk + "Everything append-fields-with-json r.json AsTable=vert", &out), 0) << out;
  const std::vector<std::string> rows = {"First Name:|Ann", "Ok?|False", "Age:|3",
                                         "Bio (city):|Oslo"};
  for (size_t r = 0; r < rows.size(); ++r) {
    ASSERT_EQ(Tolva(chunk + "'Table 1; Row " + std::to_string(r + 1) + "' get-text '|'", &out,
                    false),
              0);
    EXPECT_EQ(out, rows[r] + "\n");
  }
  ASSERT_EQ(Tolva(chunk + "'Table 1; Row 5' get-text", &out, false), 0);
  EXPECT_EQ(out, "\n");
  // Horizontal with "Items=": titles in row 1 in the list's order, a missing member's cell empty.
  ASSERT_EQ(Tolva(chunk + "Everything append-fields-with-json r.json 'AsTable=horiz "
                          "Items=age=Years,nope,firstName'",
                  &out),
            0)
      << out;
  ASSERT_EQ(Tolva(chunk + "'Table 2' get-text '|'", &out, false), 0);
  EXPECT_EQ(out, "Years|Nope|First Name|3|Ann\n");
  std::string check;
  EXPECT_EQ(Shell(std::string(CDCHECK_BIN) + " b.nsf " + note + " Body", &check), 0) << check;
  // A text that does not parse answers "@parser" (strict JSON) and changes nothing.
  const std::string before = Sql("SELECT sequence FROM notes WHERE note_id = " + note);
  Write("bad.json", "[{\"a\": \"x\u0001\\\"");
  Tolva(chunk + "Everything append-fields-with-json bad.json", &out, false);
  EXPECT_EQ(Py(out, "j"), "{\"@parser\":{\"@error\":\"x\\u0001\\\\\\\"\"}}");
  Write("bad.json", "[{\"a\" x \"q\"}]");
  EXPECT_EQ(Tolva("item append-fields-with-json b.nsf " + note + " Body bad.json", &out, false), 1);
  EXPECT_EQ(Py(out, "j"), "{\"@parser\":{\"@error\":\"x \\\"q\\\"}]\"}}");
  EXPECT_EQ(Sql("SELECT sequence FROM notes WHERE note_id = " + note), before);
}

}  // namespace
