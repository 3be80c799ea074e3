// The host as a new user meets it: a failure says in one line what failed, on which path or
// word, and why; it exits 1 (wrong usage 2), writes no file and changes no database. Commands
// that write files make the folders above them; no unknown word is taken for a text; help
// names DB and NOTE only where a command takes them; the README's examples run on the demo
// database; `item dump` says what it does not carry.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

using Outcome = tolva_test::HostOutcome;

using tolva_test::Has;
using tolva_test::Lines;

class FirstUse : public ::testing::Test {
 protected:
  void SetUp() override {
    tolva_test::WriteFile(folder.ini(), "Directory=" + folder.Path("data") + "\n");
  }
  // Runs the host with `args` (shell words) in the test's folder.
  Outcome Tolva(const std::string& args) { return tolva_test::RunHost(folder, args); }
  // The first line a command printed (a note id).
  std::string First(const std::string& args) {
    const Outcome r = Tolva(args);
    EXPECT_EQ(r.code, 0) << args << "\n" << r.err;
    return r.out.substr(0, r.out.find('\n'));
  }
  // The database file's whole content as sqlite3 dumps it.
  std::string Dump(const std::string& db) {
    std::string out;
    EXPECT_EQ(tolva_test::RunCommand("sqlite3 '" + folder.Path("data/" + db) + "' .dump", &out), 0);
    return out;
  }
  // `expression` over the JSON file `path`, bound to j, canonical.
  std::string Py(const std::string& path, const std::string& expression) {
    std::string out;
    tolva_test::RunCommand("/usr/bin/python3 -c 'import json,sys; j = json.load(open(sys.argv[1], "
                           "encoding=\"utf-8\")); print(json.dumps(" + expression +
                               ", sort_keys=True, ensure_ascii=False, separators=(\",\", \":\")))' '" +
                               path + "' 2>&1",
                           &out);
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  tolva_test::TempDataFolder folder;
};

TEST_F(FirstUse, EachFailureSaysWhatWhereAndWhyInOneLineAndChangesNothing) {
  const std::string n = First("new t.nsf 'One' 'Two'");
  tolva_test::WriteFile(folder.Path("file"), "a plain file where a folder is wanted");
  fs::create_directories(folder.Path("folder"));
  std::string deep;
  for (int i = 0; i < 11; ++i) deep += "<table><tr><td>";
  tolva_test::WriteFile(folder.Path("deep.html"), "<html><body>" + deep + "x</body></html>");
  tolva_test::WriteFile(folder.Path("broken.json"), R"([{"Subject": "broken")");
  tolva_test::WriteFile(folder.Path("bogus.json"), R"({"jsonrpc":"2.0","method":"rtc.Bogus","id":7})");
  // A mail whose HTML part the conversion refuses.
  tolva_test::WriteFile(folder.Path("deep.eml"),
                        "From: a@example.com\r\nSubject: deep\r\nMIME-Version: 1.0\r\n"
                        "Content-Type: text/html; charset=utf-8\r\n\r\n<html><body>" + deep +
                            "x</body></html>\r\n");
  const std::string mail = First("item import-mail t.nsf new deep.eml");
  const std::string chunk = "chunk t.nsf " + n + " Body Everything ";
  struct Case {
    std::string args;
    int code;
    std::vector<std::string> says;  // the path or word, and the reason
    std::string leaves;             // a path that must not exist afterwards ("" none)
  } cases[] = {
      // Output that cannot be written: checked before the library runs.
      {"export t.nsf --formula 'SELECT @All' --format csv --out file/sub/x.csv", 1,
       {"file/sub/x.csv", "Not a directory", "file is a file"}, "file/sub"},
      {"export t.nsf --formula 'SELECT @All' --format epub --out file/b.epub", 1,
       {"file/b.epub", "Not a directory"}, ""},
      {"render t.nsf " + n + " --out file/r.html", 1, {"file/r.html", "Not a directory"}, ""},
      {"render t.nsf " + n + " --out folder", 1, {"folder", "Is a directory"}, ""},
      {"item export-html t.nsf " + n + " Body file/b.xhtml --format XHTML", 1,
       {"file/b.xhtml", "Not a directory"}, ""},
      {"item export-mime t.nsf " + n + " Body file/b.eml", 1, {"file/b.eml", "Not a directory"}, ""},
      {"item export-epub t.nsf " + n + " Body file/b.epub", 1, {"file/b.epub", "Not a directory"}, ""},
      {"item export-ics t.nsf file/c.ics " + n, 1, {"file/c.ics", "Not a directory"}, ""},
      {"item export t.nsf " + n + " Body file/x.cd", 1, {"file/x.cd", "Not a directory"}, ""},
      {"item mime-parts t.nsf " + n + " Body --out file/m.eml", 1, {"file/m.eml", "Not a directory"}, ""},
      {"item cid-to-disk t.nsf " + n + " file/pictures", 1, {"file/pictures", "Not a directory"}, ""},
      {"extract t.nsf " + n + " a.txt file/out", 1, {"file/out", "Not a directory"}, ""},
      {"zip pack file/a.zip folder", 1, {"file/a.zip", "Not a directory"}, ""},
      {chunk + "export-graphic file/g.gif", 1, {"file/g.gif", "Not a directory"}, ""},
      // A failure after the folders were made takes them away again.
      {"render t.nsf 99999 --out made/sub/r.html", 1, {"note 99999", "Note not found"}, "made"},
      // Input that cannot be read.
      {"import-html t.nsf missing.html", 1, {"missing.html", "No such file or directory"}, ""},
      {"import-html t.nsf folder", 1, {"folder", "Is a directory"}, ""},
      {"item import-mail t.nsf new missing.eml", 1, {"missing.eml", "No such file or directory"}, ""},
      {"attach t.nsf " + n + " missing.txt", 1, {"missing.txt", "No such file or directory"}, ""},
      {"script t.nsf missing.json --note " + n, 1, {"missing.json", "No such file or directory"}, ""},
      {"json add-docs t.nsf missing.json", 1, {"missing.json", "No such file or directory"}, ""},
      {"json update t.nsf missing.json", 1, {"missing.json", "No such file or directory"}, ""},
      {"zip list missing.zip", 1, {"missing.zip", "No such file or directory"}, ""},
      {"zip unpack missing.zip out", 1, {"missing.zip", "No such file or directory"}, "out"},
      {chunk + "append-graphic FILE missing.png", 1, {"missing.png", "No such file or directory"}, ""},
      {chunk + "import-file missing.txt", 1, {"missing.txt", "No such file or directory"}, ""},
      {chunk + "append-file-attachment missing.txt", 1, {"missing.txt", "No such file or directory"}, ""},
      {chunk + "append-html FILE missing.html", 1, {"missing.html", "No such file or directory"}, ""},
      {chunk + "append-fields-with-json missing.json", 1, {"missing.json", "No such file or directory"}, ""},
      // The library's own reasons, in the same one line.
      {"import-html t.nsf deep.html", 1, {"deep.html", "nested", "status 14409"}, ""},
      {"item from-mime t.nsf " + mail + " Body", 1, {"item Body of note " + mail, "nested", "status 14409"}, ""},
      {"item export-epub t.nsf " + mail + " Body b.epub", 1, {"b.epub", "nested", "status 14409"}, "b.epub"},
      {"item from-mime t.nsf " + n + " Nothing", 1, {"item Nothing", "does not exist"}, ""},
      {"item cid-to-disk t.nsf " + n + " pictures --item Nothing", 1, {"item Nothing", "does not exist"}, "pictures"},
      {"json add-docs t.nsf broken.json", 1, {"broken.json", "does not parse"}, ""},
      {"script t.nsf bogus.json --note " + n, 1, {"bogus.json", "request 7", "Bogus", "-32601"}, ""},
      // Wrong usage: the word, and where to look.
      {"frobnicate", 2, {"'frobnicate'", "tolva --help"}, ""},
      {"zip frobnicate", 2, {"'zip frobnicate'", "tolva zip --help"}, ""},
      {"item", 2, {"item", "tolva item --help"}, ""},
      {"new t.nsf --bogus", 2, {"'--bogus'", "--"}, ""},
      {"render t.nsf " + n + " --out r.html --bogus x", 2, {"'--bogus'"}, "r.html"},
      {"item dump t.nsf " + n + " --bogus", 2, {"'--bogus'"}, ""},
      {chunk + "get FOO", 2, {"'FOO'", "UnformattedText"}, ""},
      {chunk + "set FOO 1", 2, {"'FOO'", "UnformattedText"}, ""},
      {chunk + "get-target-properties Bogus", 2, {"'Bogus'", "Table", "URLLink"}, ""},
      {chunk + "get-target-properties Table Bogus", 2, {"'Bogus'", "TableWidth"}, ""},
      {chunk + "set-target-properties Bogus 'Width=1'", 2, {"'Bogus'", "Graphic"}, ""},
      {chunk + "append-graphic missing.png file", 2, {"'missing.png'", "FILE or URL"}, ""},
      {chunk + "count Bogus", 2, {"'Bogus'"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const std::string before = Dump("t.nsf");
    const Outcome r = Tolva(c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_EQ(Lines(r.err), 1u) << r.err;
    for (const std::string& part : c.says) EXPECT_TRUE(Has(r.err, part)) << part << "\n" << r.err;
    if (!c.leaves.empty()) {
      EXPECT_FALSE(fs::exists(folder.Path(c.leaves))) << c.leaves;
    }
    EXPECT_EQ(Dump("t.nsf"), before) << "the database changed";
  }
  // Nothing was written beside what the set-up wrote.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder.root())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"bogus.json", "broken.json", "data", "deep.eml", "deep.html", "file",
                                             "folder", "notes.ini", "stderr.txt", "work"}));
  EXPECT_TRUE(fs::is_empty(folder.Path("folder")));
  // A folder the user may not write (as root every folder may be written: the file in the way
  // above stands for it there).
  if (geteuid() != 0) {
    fs::create_directories(folder.Path("ro"));
    fs::permissions(folder.Path("ro"), fs::perms::owner_read | fs::perms::owner_exec);
    const Outcome r = Tolva("export t.nsf --formula 'SELECT @All' --format csv --out ro/x.csv");
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_TRUE(Has(r.err, "ro/x.csv") && Has(r.err, "Permission denied")) << r.err;
    EXPECT_EQ(Lines(r.err), 1u) << r.err;
    fs::permissions(folder.Path("ro"), fs::perms::owner_all);
  }
  // A failed script prints its answers on standard output and one line on standard error.
  const Outcome script = Tolva("script t.nsf bogus.json --note " + n);
  EXPECT_TRUE(Has(script.out, "\"error\"")) << script.out;
  // A failed add-docs prints no count.
  EXPECT_EQ(Tolva("json add-docs t.nsf broken.json").out, "");
  // -v shows the library's messages as they come, beside the line.
  const Outcome loud = Tolva("-v import-html t.nsf deep.html");
  EXPECT_EQ(loud.code, 1);
  EXPECT_GT(Lines(loud.err), 1u) << loud.err;
}

TEST_F(FirstUse, EveryCommandThatWritesMakesTheFoldersAboveIt) {
  const std::string n = First("new t.nsf 'Hello' 'World'");
  tolva_test::WriteFile(folder.Path("a.txt"), "attached");
  ASSERT_EQ(Tolva("attach t.nsf " + n + " a.txt").code, 0);
  fs::create_directories(folder.Path("pack"));
  tolva_test::WriteFile(folder.Path("pack/p.txt"), "packed");
  struct Case {
    std::string args, made;
  } cases[] = {
      {"render t.nsf " + n + " --out o1/sub/r.html", "o1/sub/r.html"},
      {"export t.nsf --formula 'SELECT @All' --format csv --items Form --out o2/sub/x.csv", "o2/sub/x.csv"},
      {"export t.nsf --formula 'SELECT @All' --format epub --out o3/b.epub", "o3/b.epub"},
      {"item export-html t.nsf " + n + " Body o4/p.xhtml --format XHTML", "o4/p.xhtml"},
      {"item export-epub t.nsf " + n + " Body o5/b.epub", "o5/b.epub"},
      {"item export-mime t.nsf " + n + " Body o6/m.eml", "o6/m.eml"},
      {"item export t.nsf " + n + " Body o7/x.cd", "o7/x.cd"},
      {"extract t.nsf " + n + " a.txt o8/sub", "o8/sub/a.txt"},
      {"zip pack o9/a.zip pack", "o9/a.zip"},
      {"zip unpack o9/a.zip o10/sub", "o10/sub/p.txt"},
      {"item export-ics t.nsf o11/c.ics " + n, "o11/c.ics"},
  };
  for (const Case& c : cases) {
    const Outcome r = Tolva(c.args);
    EXPECT_EQ(r.code, 0) << c.args << "\n" << r.err;
    EXPECT_TRUE(fs::is_regular_file(folder.Path(c.made))) << c.args;
  }
  // "--" ends the options: a paragraph may start with dashes.
  const std::string dashes = First("new t.nsf -- --dashes");
  EXPECT_EQ(Tolva("chunk t.nsf " + dashes + " Body Everything get-text").out, "--dashes\n");
}

TEST_F(FirstUse, HelpNamesDbAndNoteWhereACommandTakesThem) {
  struct Case {
    const char* command;
    bool db, note;
  } cases[] = {{"date", false, false},       {"zip pack", false, false},
               {"json add-docs", true, false}, {"records", true, true},
               {"item import-mail", true, true}, {"item copy", true, true}};
  for (const Case& c : cases) {
    const Outcome r = Tolva(std::string(c.command) + " --help");
    EXPECT_EQ(r.code, 0) << c.command;
    EXPECT_EQ(Has(r.out, "DB is a database path"), c.db) << c.command << "\n" << r.out;
    EXPECT_EQ(Has(r.out, "NOTE is a note id"), c.note) << c.command << "\n" << r.out;
    EXPECT_TRUE(Has(r.out, "Exit codes:")) << c.command;
  }
  EXPECT_TRUE(Has(Tolva("item dump --help").out, "json add-docs`\ndoes not recreate them"));
}

// Every command that takes --options lists in its help the option names it reads, or names
// the command whose help lists them; each listed name is one the library's code asks for.
TEST_F(FirstUse, EachCommandTakingOptionsListsTheNamesItReads) {
  // The library's code, lower case: a name is read where it stands quoted with its "=".
  const fs::path root = fs::path(TOLVA_FIXTURES) / ".." / "..";
  std::string code;
  for (const auto& top : fs::directory_iterator(root)) {
    const std::string folder = top.path().filename().string();
    if (!top.is_directory() || folder == "cli" || folder == "tests" || folder == "bench" ||
        folder == "scripts" || folder[0] == '.' || folder.rfind("build", 0) == 0)
      continue;
    for (const auto& e : fs::recursive_directory_iterator(top.path()))
      if (e.path().extension() == ".cpp" || e.path().extension() == ".h") code += tolva_test::ReadFile(e.path().string());
  }
  std::transform(code.begin(), code.end(), code.begin(), [](unsigned char c) { return std::tolower(c); });
  ASSERT_GT(code.size(), 1000000u);
  auto readByTheLibrary = [&](std::string name) {
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    if (Has(code, "\"" + name + "=")) return true;
    // Names made from a pattern ("InitialFont%d=", "H%dFmt=") or from a kind and a suffix
    // ("Image" + "MD5AsName=").
    std::string pattern;
    for (size_t i = 0; i < name.size(); ++i) {
      if (std::isdigit(static_cast<unsigned char>(name[i]))) {
        pattern += "%d";
        while (i + 1 < name.size() && std::isdigit(static_cast<unsigned char>(name[i + 1]))) ++i;
      } else {
        pattern += name[i];
      }
    }
    if (pattern != name && Has(code, "\"" + pattern + "=")) return true;
    for (const char* kind : {"image", "attachment"})
      if (name.rfind(kind, 0) == 0 && Has(code, "\"" + name.substr(std::strlen(kind)) + "=")) return true;
    return false;
  };
  // The options paragraph of a command's help: the names it lists and the commands it names.
  struct Listing {
    std::vector<std::string> names, references;
  };
  auto listing = [&](const std::string& command) {
    const Outcome help = Tolva(command + " --help");
    EXPECT_EQ(help.code, 0) << command;
    Listing l;
    const size_t at = help.out.find("\nOptions (--options");
    if (at == std::string::npos) return l;
    const std::string paragraph = help.out.substr(at, help.out.find("\n\n", at) - at);
    for (size_t i = 0; i < paragraph.size(); ++i) {
      if (paragraph[i] != '=' || i == 0) continue;
      size_t start = i;
      while (start > 0 && std::isalnum(static_cast<unsigned char>(paragraph[start - 1]))) --start;
      if (start < i && std::isalpha(static_cast<unsigned char>(paragraph[start])))
        l.names.push_back(paragraph.substr(start, i - start));
    }
    for (size_t r = paragraph.find("`tolva "); r != std::string::npos; r = paragraph.find("`tolva ", r + 1)) {
      const size_t end = paragraph.find(" --", r);
      l.references.push_back(paragraph.substr(r + 7, end - r - 7));
    }
    return l;
  };
  const Outcome all = Tolva("--help");
  std::vector<std::string> commands;
  for (std::istringstream in(all.out); std::getline(in, commands.emplace_back());) {
    std::string& line = commands.back();
    const bool entry = line.rfind("  ", 0) == 0 && line.size() > 2 && line[2] != ' ' && line[2] != '-' &&
                       Has(line, "--options");
    if (!entry) {
      line.clear();
      continue;
    }
    // "item export-mime DB ..." or "render DB ...": the words before the first upper-case one.
    std::istringstream words(line);
    std::string word, name;
    while (words >> word && !std::isupper(static_cast<unsigned char>(word[0]))) name += (name.empty() ? "" : " ") + word;
    line = name;
  }
  commands.erase(std::remove(commands.begin(), commands.end(), ""), commands.end());
  EXPECT_GE(commands.size(), 18u);
  size_t named = 0;
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    const Listing l = listing(command);
    EXPECT_FALSE(l.names.empty() && l.references.empty()) << "no options listed";
    for (const std::string& name : l.names) {
      EXPECT_TRUE(readByTheLibrary(name)) << name << " is read nowhere";
      ++named;
    }
    for (const std::string& other : l.references) {
      if (other == "script") continue;  // `tolva script --methods`: the methods' own strings
      EXPECT_FALSE(listing(other).names.empty()) << other << " lists no names";
    }
  }
  EXPECT_GT(named, 300u);
  // The MIME export says what real mail headers need.
  EXPECT_TRUE(Has(Tolva("item export-mime --help").out, "need UseMailFields=Yes"));
}

// Every line of the README's command list runs as written on what `tolva demo` made: DB is the
// demo database, NOTE the document the line is about (the demo prints their ids), a part in
// brackets is left out. What the lines write is read back with the format's own reader.
TEST_F(FirstUse, TheReadmeExamplesRunOnTheDemoDatabase) {
  const Outcome demo = Tolva("demo");
  ASSERT_EQ(demo.code, 0) << demo.err;
  // The folder the commands run in, where the lines' relative paths lead.
  EXPECT_TRUE(Has(demo.out, "working dir:  " + fs::canonical(folder.root()).string() + "\n")) << demo.out;
  // The memos ("  note N: ..."), the calendar entry and the mail ("... is note N").
  std::vector<std::string> memos;
  for (size_t at = demo.out.find("  note "); at != std::string::npos; at = demo.out.find("  note ", at + 1))
    memos.push_back(demo.out.substr(at + 7, demo.out.find(':', at) - at - 7));
  ASSERT_EQ(memos.size(), 4u) << demo.out;
  auto idOn = [&](const std::string& head) {
    const size_t line = demo.out.find("\n" + head);
    const size_t at = demo.out.find(" is note ", line);
    EXPECT_NE(line, std::string::npos) << head << "\n" << demo.out;
    if (line == std::string::npos || at == std::string::npos) return std::string("0");
    return demo.out.substr(at + 9, demo.out.find_first_not_of("0123456789", at + 9) - at - 9);
  };
  const std::string calendar = idOn("calendar:"), mail = idOn("mail:");
  auto python = [&](const std::string& script, const std::string& args) {
    std::string out;
    const int st = tolva_test::RunCommand("/usr/bin/python3 -c '" + script + "' " + args + " 2>&1", &out);
    EXPECT_EQ(st, 0) << script << "\n" << out;
    return out;
  };

  const std::string readme = tolva_test::ReadFile(std::string(TOLVA_FIXTURES) + "/../../README.md");
  const size_t list = readme.find("```\n", readme.find("The main commands:"));
  ASSERT_NE(list, std::string::npos);
  std::istringstream in(readme.substr(list + 4, readme.find("```", list + 4) - list - 4));
  int ran = 0, lines = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == ' ') continue;  // a comment's second line
    ++lines;
    std::string command = line.substr(0, line.find("  #"));
    while (!command.empty() && command.back() == ' ') command.pop_back();
    for (size_t open; (open = command.find(" [")) != std::string::npos;)
      command.erase(open, command.find(']', open) + 1 - open);
    // The document a line is about.
    std::string note = memos[0];
    if (Has(command, "export-ics")) note = calendar;
    if (Has(command, "mime-parts") || Has(command, "cid-to-disk")) note = mail;
    if (Has(command, "script")) note = memos[1];  // the memo with the table
    for (const char* word : {"NOTE...", "NOTE"})
      for (size_t at; (at = command.find(word)) != std::string::npos;) command.replace(at, std::strlen(word), note);
    if (const size_t at = command.find(" DB "); at != std::string::npos) command.replace(at + 1, 2, "demo.nsf");
    SCOPED_TRACE(command);
    Outcome r;
    if (command.rfind("tolva ", 0) == 0) {
      r = Tolva(command.substr(6));
      EXPECT_EQ(r.code, 0) << r.err;
    } else {
      ASSERT_EQ(command.rfind("build/tests/tools/htmlclean ", 0), 0u);
      r.code = WEXITSTATUS(tolva_test::RunCommand("cd '" + folder.root() + "' && '" + HTMLCLEAN_BIN + "' " +
                                                  command.substr(28) + " 2>/dev/null", &r.out));
      EXPECT_TRUE(r.code == 0 || r.code == 1) << r.code;  // clean, or warnings
      EXPECT_TRUE(Has(tolva_test::ReadFile(folder.Path("out.html")), "another")) << r.out;
    }
    ++ran;
    if (Has(command, "collection")) {
      EXPECT_TRUE(Has(r.out, "count=")) << r.out;
      EXPECT_GE(Lines(r.out), 5u) << r.out;  // the memos, and documents the lines above made
    } else if (Has(command, "x.csv")) {
      const std::string csv = tolva_test::ReadFile(folder.Path("x.csv"));
      EXPECT_TRUE(Has(csv, "Quarterly report")) << csv;
      EXPECT_TRUE(Has(csv, "120.5")) << csv;
    } else if (Has(command, "--view \"By Category\" --format epub")) {
      EXPECT_NE(python("import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
                       "print(sum(\"Release checklist\" in z.read(n).decode(\"utf-8\", \"replace\") for n in z.namelist()))",
                       "'" + folder.Path("book.epub") + "'"),
                "0\n")
          << "the book holds the documents";
    } else if (Has(command, "mime-parts")) {
      // The mail as stored: its picture a part with its content id.
      EXPECT_EQ(python("import sys, email; m = email.message_from_binary_file(open(sys.argv[1], \"rb\")); "
                       "print([(p.get_content_type(), p[\"Content-ID\"], len(p.get_payload(decode=True))) "
                       "for p in m.walk() if p.get_content_maintype() == \"image\"])",
                       "'" + folder.Path("out.eml") + "'"),
                "[('image/gif', '<week@example.com>', 47)]\n");
    } else if (Has(command, "export-ics")) {
      EXPECT_EQ(python("import sys, icalendar; c = icalendar.Calendar.from_ical(open(sys.argv[1], \"rb\").read()); "
                       "e = c.walk(\"VEVENT\")[0]; "
                       "print(str(e[\"SUMMARY\"]), e.decoded(\"DTSTART\").astimezone(__import__(\"datetime\").timezone.utc).isoformat(), "
                       "str(e[\"LOCATION\"]))",
                       "'" + folder.Path("cal.ics") + "'"),
                "Team meeting 2025-02-03T08:00:00+00:00 Room 4\n");
    } else if (Has(command, "cid-to-disk")) {
      int pictures = 0;
      for (const auto& e : fs::recursive_directory_iterator(folder.Path("folder")))
        if (e.is_regular_file() && tolva_test::ReadFile(e.path().string()).rfind("GIF87a", 0) == 0) ++pictures;
      EXPECT_EQ(pictures, 1);
    } else if (Has(command, "mail expand")) {
      EXPECT_EQ(r.out, "To: ann.lee@example.com,bob.marsh@example.com,chen.wu@example.com\n");
    } else if (Has(command, "json add-docs")) {
      EXPECT_EQ(r.out, "2\n");
    } else if (Has(command, "script")) {
      tolva_test::WriteFile(folder.Path("answers.json"), r.out);
      EXPECT_EQ(Py(folder.Path("answers.json"), "sorted(a[\"id\"] for a in j if \"result\" in a)"),
                "[\"appended\",\"rows\"]");
    }
  }
  EXPECT_EQ(ran, lines);
  EXPECT_GE(ran, 30);
  // What the update and the script changed is there.
  EXPECT_TRUE(Has(Tolva("item mime-text demo.nsf " + memos[0] + " Status").out, "Reviewed"));
}

TEST_F(FirstUse, DumpWritesEveryItemOfANameAndSaysWhatItDoesNotCarry) {
  const std::string n = First("new t.nsf 'Hello'");
  for (int i = 1; i <= 4; ++i) {
    tolva_test::WriteFile(folder.Path("f" + std::to_string(i) + ".txt"), std::string(size_t(i), 'x'));
    ASSERT_EQ(Tolva("attach t.nsf " + n + " f" + std::to_string(i) + ".txt").code, 0);
  }
  const Outcome dump = Tolva("item dump t.nsf " + n);
  ASSERT_EQ(dump.code, 0) << dump.err;
  tolva_test::WriteFile(folder.Path("dump.json"), dump.out);
  EXPECT_EQ(Py(folder.Path("dump.json"), "[[a[\"type\"], a[\"name\"], a[\"size\"]] for a in j[\"$FILE\"]]"),
            "[[\"attachment\",\"f1.txt\",1],[\"attachment\",\"f2.txt\",2],[\"attachment\",\"f3.txt\",3],"
            "[\"attachment\",\"f4.txt\",4]]");
  EXPECT_EQ(Py(folder.Path("dump.json"), "all(\"json add-docs does not recreate\" in a[\"comment\"] for a in j[\"$FILE\"])"),
            "true");
  EXPECT_EQ(Py(folder.Path("dump.json"), "[j[\"Form\"], j[\"Body\"][\"type\"]]"), "[\"Memo\",\"html\"]");
  // Read back, the dump makes a document with the text and no attachment: as it says.
  tolva_test::WriteFile(folder.Path("docs.json"), "[" + dump.out + "]");
  ASSERT_EQ(Tolva("json add-docs t.nsf docs.json").out, "1\n");
  const Outcome all = Tolva("collection t.nsf --formula 'SELECT @All'");
  std::string copy;
  for (std::istringstream in(all.out); std::getline(in, copy);)
    if (copy.rfind(n + "\t", 0) != 0 && copy.rfind("count=", 0) != 0) break;
  copy = copy.substr(0, copy.find('\t'));
  ASSERT_FALSE(copy.empty()) << all.out;
  EXPECT_EQ(Tolva("attachments t.nsf " + copy).out, "");
  EXPECT_TRUE(Has(Tolva("chunk t.nsf " + copy + " Body Everything get-text").out, "Hello"));
}

TEST_F(FirstUse, DumpExportIsTheItemsJson) {
  const std::string n = First("new t.nsf 'Hello \"there\"'");
  const Outcome all = Tolva("item dump t.nsf " + n + " --export");
  ASSERT_EQ(all.code, 0) << all.err;
  tolva_test::WriteFile(folder.Path("all.json"), all.out);
  const std::string docs = "j[\"quarn-results\"][\"documents\"]";
  EXPECT_EQ(Py(folder.Path("all.json"), "sorted(" + docs + "[0])"), "[\"Body\",\"Form\",\"UNID\"]");
  EXPECT_EQ(Py(folder.Path("all.json"), docs + "[0][\"Form\"]"), "\"Memo\"");
  const std::string body = Py(folder.Path("all.json"), docs + "[0][\"Body\"][\"content\"]");
  EXPECT_TRUE(Has(body, "Hello ") && Has(body, "there")) << body;
  EXPECT_EQ(Py(folder.Path("all.json"), docs + "[0][\"Body\"][\"type\"]"), "\"html\"");
  const Outcome form = Tolva("item dump t.nsf " + n + " --export Form");
  tolva_test::WriteFile(folder.Path("form.json"), form.out);
  EXPECT_EQ(Py(folder.Path("form.json"), "[[k, v] for k, v in " + docs + "[0].items() if k != \"UNID\"]"),
            "[[\"Form\",\"Memo\"]]");
  EXPECT_EQ(Py(folder.Path("form.json"), "j[\"quarn-results\"][\"Count\"]"), "1");
}

TEST_F(FirstUse, TheHtmlCleanerListsItsWarningsAndSaysItsExitCodes) {
  tolva_test::WriteFile(folder.Path("w.html"), "<html><head><title>t</title></head><body><p>one<p>two &bogus x</body></html>");
  std::string out;
  const int st = tolva_test::RunCommand(std::string(HTMLCLEAN_BIN) + " '" + folder.Path("w.html") + "' '" +
                                            folder.Path("clean.html") + "' 2>&1",
                                        &out);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 1) << out;
  EXPECT_TRUE(Has(out, "Warning: ")) << out;
  EXPECT_TRUE(Has(out, "line 1 column")) << out;
  EXPECT_TRUE(Has(out, "warnings, 0 errors")) << out;
  // show-warnings=no keeps to the counts.
  out.clear();
  tolva_test::RunCommand(std::string(HTMLCLEAN_BIN) + " show-warnings=no '" + folder.Path("w.html") + "' - 2>&1 >/dev/null", &out);
  EXPECT_FALSE(Has(out, "Warning: ")) << out;
  out.clear();
  tolva_test::RunCommand(std::string(HTMLCLEAN_BIN), &out);
  EXPECT_TRUE(Has(out, "Exit status: 0 clean, 1 warnings, 2 errors")) << out;
}

}  // namespace
