// The host as a user meets it: one exit-code rule for every command, files replaced only when
// whole, ids read back as they were printed, attachments of one name, quiet start-up, help
// for every command, read-only databases and two writers on one note.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

using Outcome = tolva_test::HostOutcome;

// The fixture gives a test its own temporary folder and runs the host there as a separate process.
// Commands share nothing but the files they leave, so a test builds its state with earlier
// commands such as `new` or `demo` and judges the later ones by exit code, output, error text and
// files. Most runs go through Tolva(); the tests that need several processes at once write their
// own shell lines, which pass the same notes.ini through NOTES_INI.
class UserRoad : public ::testing::Test {
 protected:
  // The ini has to exist before the first command, because its Directory line is what sends a bare
  // database name such as t.nsf to data().
  void SetUp() override {
    tolva_test::WriteFile(folder.ini(), "Directory=" + data() + "\n");
  }
  // Databases live here, while files named on the command line (r.html, two.csv) land in the
  // folder's root. Tests that touch a database file directly have to use this path.
  std::string data() const { return folder.Path("data"); }
  // Runs the host with `args` (shell words) in the test's folder.
  Outcome Tolva(const std::string& args, const std::string& prefix = "") { return tolva_test::RunHost(folder, args, prefix, ""); }
  // A new document of `db` with the paragraphs; its note id as printed.
  std::string New(const std::string& db, const std::string& texts) {
    // The texts go into the shell line as they are, so the caller quotes them: "'One' 'Two'" makes
    // two paragraphs, while an unquoted pair of words would be two arguments.
    Outcome r = Tolva("new " + db + " " + texts);
    // A failure is recorded without leaving the function, since gtest's ASSERT macros work only in
    // functions that return void. The caller then goes on with whatever was printed.
    EXPECT_EQ(r.code, 0) << r.err;
    // Without a newline find() gives npos and substr() keeps the whole output, so empty output
    // gives an empty id.
    return r.out.substr(0, r.out.find('\n'));
  }
  // Runs the host with `args`, whose input file is the named pipe in.fifo, while another writer
  // changes the note each time the command has opened it and waits for its input: `change1`
  // before the first run's input, `change2` (may be empty) before a second run's. `payload` is
  // the file each run reads. A second pipe takes the place of in.fifo before the first input
  // goes in, so that a second run cannot meet the first one's writer.
  Outcome WithChangesMeanwhile(const std::string& args, const std::string& payload,
                               const std::string& change1, const std::string& change2) {
    const char* bin = std::getenv("TOLVA_BIN");
    // Opening a pipe for writing blocks until a reader opens it, so `exec 3>` returns once the
    // command waits for its input. The change is made then, and the payload follows through
    // descriptor 3, which still leads to the renamed pipe. The second writer serves a rerun in the
    // same way, and its timeout ends it if no rerun comes. `wait $pid` stands last so that the
    // script's status is the command's. The changes sit inside single quotes and must not contain
    // any themselves.
    const std::string script =
        "cd '" + folder.root() + "' && export NOTES_INI='" + folder.ini() + "'\n"
        "T='" + (bin ? bin : "tolva") + "'\n"
        "rm -f in.fifo old.fifo && mkfifo in.fifo\n"
        "timeout 180 \"$T\" " + args + " > cmd.out 2> cmd.err & pid=$!\n"
        "timeout 60 sh -c 'exec 3> in.fifo; mv in.fifo old.fifo; mkfifo in.fifo; '\"$T\"' " +
        change1 + " > /dev/null; cat " + payload + " >&3'\n"
        "timeout 30 sh -c 'exec 3> in.fifo; " +
        (change2.empty() ? "" : "'\"$T\"' " + change2 + " > /dev/null; ") + "cat " + payload +
        " >&3'\n"
        "wait $pid\n";
    // Running the script from a file spares it one more layer of shell quoting on top of the
    // nested ones it already has.
    tolva_test::WriteFile(folder.Path("race.sh"), script);
    // A command that hangs is ended by its own timeout after 180 seconds, and the status is then
    // the 124 of `timeout`, which no test expects.
    const int st = tolva_test::RunCommand("sh '" + folder.Path("race.sh") + "'");
    // -1 stands for a shell that did not exit normally; it cannot equal a real exit code.
    return Outcome{WIFEXITED(st) ? WEXITSTATUS(st) : -1,
                   tolva_test::ReadFile(folder.Path("cmd.out")),
                   tolva_test::ReadFile(folder.Path("cmd.err"))};
  }
  tolva_test::TempDataFolder folder;
};

using tolva_test::Has;

// Every command `tolva --help` lists, as "group name" or "name".
std::vector<std::string> ListedCommands(const std::string& help) {
  // The command names are read out of the help text itself, so the tests that use this list follow
  // the help without a second list to maintain.
  std::vector<std::string> commands;
  std::istringstream in(help);
  // For these first words the second word belongs to the name: "  zip pack ..." gives "zip pack",
  // while "  render ..." gives "render". A new group has to be added here, or its commands would
  // all shrink to the group's bare name.
  std::set<std::string> groups = {"item", "json", "mail", "zip"};
  for (std::string line; std::getline(in, line);) {
    // A command line is indented by at least two blanks but fewer than six; deeper lines are
    // continuations, and a dash in the third column marks an option. Reading line[2] is valid even
    // for a line of just two blanks, where it yields the terminating null.
    if (line.rfind("  ", 0) != 0 || line.rfind("      ", 0) == 0 || line[2] == '-') continue;
    std::istringstream words(line);
    std::string first, second;
    words >> first >> second;
    commands.push_back(groups.count(first) ? first + " " + second : first);
  }
  return commands;
}

// The table holds one main failure per command, then usage errors. Code 1 means the command was
// understood but could not be done, code 2 that it was called wrongly. The help text is then
// compared with the table, so a command listed there without a row fails the test.
TEST_F(UserRoad, EveryCommandAnswersItsMainFailureByTheRule) {
  // A real note lets some rows get past the note id and fail on what comes after it, such as a
  // missing attachment or a paragraph that does not exist.
  const std::string n = New("t.nsf", "'One' 'Two'");
  fs::create_directories(folder.Path("folder"));
  // Because this is a regular file, a path below it such as plain/m.eml cannot be created, which
  // is how the export-mime row fails at writing.
  tolva_test::WriteFile(folder.Path("plain"), "a file where a folder is wanted");
  // A null command marks a row that checks usage errors and does not count as the failure case of
  // a listed command.
  struct Case {
    const char* command;  // as --help lists it
    std::string args;
    int code;
  } cases[] = {
      {"demo", "demo extra", 2},
      {"formats", "formats extra", 2},
      {"new", "new t.nsf", 2},
      {"records", "records t.nsf 99999 Body", 1},
      {"chunk", "chunk t.nsf " + n + " Body 'Paragraph 99' append-text x", 1},
      {"render", "render t.nsf 99999 --out r.html", 1},
      {"collection", "collection t.nsf --view 'No such view'", 1},
      {"attach", "attach t.nsf " + n + " folder", 1},
      {"attachments", "attachments t.nsf 99999", 1},
      {"extract", "extract t.nsf " + n + " missing.txt out", 1},
      {"encode", "encode t.nsf " + n + " missing.txt 0", 1},
      {"zip pack", "zip pack out.zip no-such-folder", 1},
      {"zip unpack", "zip unpack no-such.zip out", 1},
      {"zip list", "zip list no-such.zip", 1},
      {"item copy", "item copy t.nsf 99999 Body u.nsf", 1},
      {"item export", "item export t.nsf 99999 Body x.cd", 1},
      {"item crc", "item crc t.nsf 99999 Body 2 2", 1},
      {"item render-note", "item render-note t.nsf " + n + " Body 99999", 1},
      {"item copy-with-dependencies", "item copy-with-dependencies t.nsf form NoSuchForm u.nsf", 1},
      {"item find-dependencies", "item find-dependencies t.nsf form NoSuchForm", 1},
      {"item import-mail", "item import-mail t.nsf new no-such.eml", 1},
      {"item mime-parts", "item mime-parts t.nsf 99999 Body", 1},
      {"item mime-text", "item mime-text t.nsf 99999 Body", 1},
      {"item unstore-form", "item unstore-form t.nsf 99999", 1},
      {"export", "export t.nsf --view 'No such view' --format csv", 1},
      {"script", "script t.nsf no-such-script.json", 1},
      {"mail expand", "mail expand nothere.nsf Someone", 1},
      {"date", "date --parse 'no date at all'", 1},
      {"import-html", "import-html t.nsf no-such.html", 1},
      {"item convert-html", "item convert-html t.nsf 99999 Body", 1},
      {"item export-html", "item export-html t.nsf 99999 Body p.html --format XHTML", 1},
      {"item export-epub", "item export-epub t.nsf 99999 Body b.epub", 1},
      {"item export-ics", "item export-ics t.nsf c.ics 99999", 1},
      {"item export-mime", "item export-mime t.nsf " + n + " Body plain/m.eml", 1},
      {"item generate-mime", "item generate-mime t.nsf 99999 Body", 1},
      {"item convert-mime", "item convert-mime t.nsf " + n + " Body --options 'Overwrite=No'", 1},
      {"item from-mime", "item from-mime t.nsf " + n + " Body", 1},
      {"item from-html", "item from-html t.nsf " + n + " NoSuchItem", 1},
      {"item cid-to-disk", "item cid-to-disk t.nsf " + n + " folder", 1},
      {"item dump", "item dump t.nsf 99999", 1},
      {"item create-design", "item create-design t.nsf image logo.gif no-such.gif", 1},
      {"item append-fields-with-json", "item append-fields-with-json t.nsf 99999 Body no-such.json", 1},
      {"json add-docs", "json add-docs t.nsf no-such.json", 1},
      {"json update", "json update t.nsf no-such.json", 1},
      {"json add-view", "json add-view t.nsf no-such.json --name V", 1},
      // Usage errors: unknown words, missing arguments, malformed ids.
      {nullptr, "frobnicate", 2},
      {nullptr, "zip", 2},
      {nullptr, "zip frobnicate", 2},
      {nullptr, "records t.nsf 12x Body", 2},
      {nullptr, "render t.nsf " + n, 2},
      {nullptr, "render t.nsf " + n + " --bogus x --out r.html", 2},
      {nullptr, "chunk t.nsf " + n + " Body Everything frobnicate", 2},
      {nullptr, "collection t.nsf", 2},
      {nullptr, "encode t.nsf " + n + " x 9", 2},
      {nullptr, "mail", 2},
      {nullptr, "export t.nsf --ids 1C --format csv", 2},
      {nullptr, "item mime-text t.nsf 12x Body", 2},
      {nullptr, "script t.nsf - --note 12x", 2},
  };
  // Collects the commands that have a row, for the comparison with the help text after the loop.
  std::set<std::string> covered;
  for (const Case& c : cases) {
    Outcome r = Tolva(c.args);
    // EXPECT rather than ASSERT lets the remaining rows run after a wrong one, so one run shows
    // the full set of mismatches.
    EXPECT_EQ(r.code, c.code) << c.args << "\n" << r.err;
    // One line says what failed: the object and the status; usage errors say how to call.
    if (c.code == 1) {
      EXPECT_TRUE(Has(r.err, "tolva: ")) << c.args << "\n" << r.err;
    } else if (c.code == 2) {
      EXPECT_TRUE(Has(r.err, "tolva") || Has(r.err, "Usage:")) << c.args;
    }
    if (c.command) covered.insert(c.command);
  }
  Outcome help = Tolva("--help");
  // This direction catches additions: a command that appears in the help but not in the table is
  // reported by name.
  for (const std::string& command : ListedCommands(help.out))
    EXPECT_TRUE(covered.count(command)) << "no failure case for " << command;
  // Messages name the object and give the status text and number.
  Outcome missing = Tolva("records t.nsf 99999 Body");
  EXPECT_TRUE(Has(missing.err, "note 99999")) << missing.err;
  EXPECT_TRUE(Has(missing.err, "(status 3602)")) << missing.err;
  Outcome noDb = Tolva("records nothere.nsf 4 Body");
  EXPECT_TRUE(Has(noDb.err, "database nothere.nsf")) << noDb.err;
  // A database that is not found should lead the user to the ini setting that decides where
  // databases are looked for.
  EXPECT_TRUE(Has(noDb.err, "Directory=")) << "what to do: " << noDb.err;
}

TEST_F(UserRoad, EveryCommandAndGroupAnswersHelp) {
  Outcome help = Tolva("--help");
  ASSERT_EQ(help.code, 0);
  const std::vector<std::string> commands = ListedCommands(help.out);
  // The lower bound keeps the loop below from passing on an empty list, which is what a changed
  // help layout would give ListedCommands().
  EXPECT_GE(commands.size(), 19u);
  for (const std::string& command : commands) {
    Outcome r = Tolva(command + " --help");
    EXPECT_EQ(r.code, 0) << command << "\n" << r.err;
    // The usage line must repeat the full name, group included, so "zip pack --help" has to answer
    // for `zip pack` and not for the group.
    EXPECT_TRUE(Has(r.out, "Usage: tolva " + command)) << command << "\n" << r.out;
  }
  for (const char* group : {"item", "mail", "zip"}) {
    Outcome r = Tolva(std::string(group) + " --help");
    EXPECT_EQ(r.code, 0) << group;
    EXPECT_TRUE(Has(r.out, "Usage: tolva " + std::string(group) + " COMMAND")) << r.out;
  }
  EXPECT_TRUE(Has(Tolva("zip --help").out, "unpack ARCHIVE FOLDER"));
  // A word after --help is accepted too; the answer must contain that command's argument line.
  EXPECT_TRUE(Has(Tolva("chunk --help append-text").out, "append-text TEXT [FONT]"));
}

TEST_F(UserRoad, ChunkHelpTeachesTheDefinitionLanguageWithExamplesThatRun) {
  // The examples in the help name demo.nsf, so the demo has to be built before they can run.
  ASSERT_EQ(Tolva("demo").code, 0);
  Outcome help = Tolva("chunk --help");
  ASSERT_EQ(help.code, 0);
  for (const char* part : {"RELATION", "KIND", "MODE", "NUMBERS", "Inside", "Substr", "1-3,5",
                           "Starts With", "NonBlankText"})
    EXPECT_TRUE(Has(help.out, part)) << part;
  // Each example line is cut out of the help and run just as printed, so an example that stops
  // working fails here.
  std::istringstream in(help.out);
  int examples = 0;
  for (std::string line; std::getline(in, line);) {
    const size_t at = line.find("tolva chunk demo.nsf");
    if (at == std::string::npos) continue;
    ++examples;
    // Skipping six characters drops "tolva " and leaves the argument list that Tolva() expects.
    Outcome r = Tolva(line.substr(at + 6));
    EXPECT_EQ(r.code, 0) << line << "\n" << r.err;
    // An example that reads must print something; one that appends may stay silent.
    EXPECT_FALSE(r.out.empty() && !Has(line, "append")) << line;
  }
  // The exact count shows that the examples were found at all, and it has to be changed along with
  // the help text when one is added or removed.
  EXPECT_EQ(examples, 6);
}

TEST_F(UserRoad, TheStartUpLineIsLoggedAndShownOnlyWithV) {
  Outcome quiet = Tolva("new t.nsf 'Hello'");
  ASSERT_EQ(quiet.code, 0);
  // Comparing with the empty string also rules out a stray warning, not just the start-up line.
  EXPECT_EQ(quiet.err, "");
  Outcome loud = Tolva("-v records t.nsf " + quiet.out.substr(0, quiet.out.find('\n')) + " Body");
  ASSERT_EQ(loud.code, 0) << loud.err;
  EXPECT_TRUE(Has(loud.err, "rich-text services for Notes databases")) << loud.err;
  EXPECT_TRUE(Has(tolva_test::ReadFile(data() + "/tolva.log"), "rich-text services"));
}

// A collection or export of many --ids opens its database once for the command, not once per
// id: the system's own record of the opens (strace) counts the database's connections.
TEST_F(UserRoad, IdsOpenTheDatabaseOnce) {
  std::vector<std::string> ids;
  for (const char* text : {"'First'", "'Second'", "'Third'", "'Fourth'"}) ids.push_back(New("t.nsf", text));
  // The order fourth, first, third, second is neither rising nor falling, so the order check at
  // the end cannot be met by a command that sorts its ids.
  const std::string list = ids[3] + "," + ids[0] + "," + ids[2] + "," + ids[1];
  for (const std::string& command : {"collection t.nsf --ids " + list,
                                    "export t.nsf --ids " + list + " --format csv --items Form --out x.csv"}) {
    SCOPED_TRACE(command);
    const std::string trace = folder.Path("opens.txt");
    Outcome r = Tolva(command, "strace -f -qq -e trace=openat -o '" + trace + "' env ASAN_OPTIONS=detect_leaks=0 ");  // the leak check cannot run under a tracer
    ASSERT_EQ(r.code, 0) << r.err << r.out;
    size_t connections = 0;
    // The trace has one line per open. The pattern includes the closing quote right after the
    // name, so files beside the database whose names merely begin with t.nsf are not counted, and
    // O_RDWR leaves out read-only opens.
    std::istringstream in(tolva_test::ReadFile(trace));
    for (std::string line; std::getline(in, line);)
      connections += Has(line, "/t.nsf\", O_RDWR");
    EXPECT_EQ(connections, 1u) << tolva_test::ReadFile(trace);
  }
  // In the order given.
  Outcome r = Tolva("collection t.nsf --ids " + list);
  std::vector<std::string> listed;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("count=", 0) != 0) listed.push_back(line.substr(0, line.find('\t')));
  // The ids were cut off before the first tab, and the closing count= line was skipped, so this
  // compares the ids and their order.
  EXPECT_EQ(listed, (std::vector<std::string>{ids[3], ids[0], ids[2], ids[1]}));
}

TEST_F(UserRoad, IdsAsPrintedNameTheSameNotes) {
  std::vector<std::string> ids;
  for (const char* text : {"'First'", "'Second'", "'Third'"}) ids.push_back(New("t.nsf", text));
  // Two of the ids `tolva new` printed: exactly those two notes.
  Outcome two = Tolva("collection t.nsf --ids " + ids[1] + "," + ids[2]);
  ASSERT_EQ(two.code, 0) << two.err;
  std::vector<std::string> listed;
  std::istringstream in(two.out);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("count=", 0) != 0) listed.push_back(line.substr(0, line.find('\t')));
  // Both sides are sorted because this test asks which notes come back, not in what order.
  std::sort(listed.begin(), listed.end());
  std::vector<std::string> want = {ids[1], ids[2]};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(listed, want);
  EXPECT_TRUE(Has(two.out, "count=2"));
  // The same note by decimal id, 0x-hexadecimal id and UNID (those of the first line).
  const std::string decimal = two.out.substr(0, two.out.find('\t'));
  // The UNID is the 32 characters after the first tab, in the same line the decimal id came from,
  // so both name one note.
  const std::string unid = two.out.substr(two.out.find('\t') + 1, 32);
  // The buffer is large enough: "0x", up to eight digits and the null take 11 of the 16 bytes.
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%X", unsigned(std::stoul(decimal)));
  std::string first;
  for (const std::string& id : {decimal, std::string(hex), unid}) {
    Outcome r = Tolva("chunk t.nsf " + id + " Body Everything get-text");
    EXPECT_EQ(r.code, 0) << id << r.err;
    // The first answer, for the decimal id, becomes the measure for the other two spellings.
    if (first.empty()) first = r.out;
    EXPECT_EQ(r.out, first) << id;
  }
  // An id of no note fails with its value in the message.
  for (const std::string& bad : {std::string("0123456789ABCDEF0123456789ABCDEF"), std::string("999")}) {
    // A valid id stands beside the bad one, so the command may not quietly return the part it
    // could find.
    Outcome r = Tolva("collection t.nsf --ids " + ids[0] + "," + bad);
    EXPECT_EQ(r.code, 1) << bad;
    EXPECT_TRUE(Has(r.err, bad)) << r.err;
  }
  EXPECT_EQ(Tolva("collection t.nsf --ids 1C").code, 2) << "bare hexadecimal is no id";
  // The export reads the same ids: a title row and the two documents.
  ASSERT_EQ(Tolva("export t.nsf --ids " + ids[0] + "," + hex + " --format csv --items Form --out two.csv").code, 0);
  // The ids were given once in decimal and once as 0x-hexadecimal. The second note is one of the
  // last two made, so it differs from ids[0] and two rows are due.
  EXPECT_EQ(tolva_test::ReadFile(folder.Path("two.csv")), "Form\nMemo\nMemo\n");
  // Python's csv (strict) reads the same rows. The script goes in a file of its own: quoting
  // it through the shell is where such a check goes wrong.
  tolva_test::WriteFile(folder.Path("rows.py"),
                        "import csv, json, sys\n"
                        "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
                        "    print(json.dumps(list(csv.reader(f, strict=True))))\n");
  std::string rows;
  ASSERT_EQ(tolva_test::RunCommand("/usr/bin/python3 '" + folder.Path("rows.py") + "' '" +
                                       folder.Path("two.csv") + "' 2>&1",
                                   &rows),
            0)
      << rows;
  // The comparison is with json.dumps' default spacing, one blank after each comma, and the
  // newline that print adds.
  EXPECT_EQ(rows, "[[\"Form\"], [\"Memo\"], [\"Memo\"]]\n");
}

TEST_F(UserRoad, CollectionsFailOnWhatTheBuildersCannotReport) {
  New("t.nsf", "'One'");
  Outcome formula = Tolva("collection t.nsf --formula 'SELECT (('");
  EXPECT_EQ(formula.code, 1);
  EXPECT_TRUE(Has(formula.err, "does not compile")) << formula.err;
  Outcome view = Tolva("collection t.nsf --view 'No such view'");
  EXPECT_EQ(view.code, 1);
  EXPECT_TRUE(Has(view.err, "No such view")) << view.err;
  // An unknown option name is a warning and the command still succeeds; the known MaxToAdd beside
  // it must not be mentioned. The unclosed quote further down, in contrast, makes the options
  // unreadable and fails the command.
  Outcome options = Tolva("collection t.nsf --formula 'SELECT @All' --options 'MaxToAdd=1 Bogus=2'");
  EXPECT_EQ(options.code, 0) << options.err;
  EXPECT_TRUE(Has(options.err, "'Bogus' is not an option")) << options.err;
  EXPECT_FALSE(Has(options.err, "MaxToAdd")) << options.err;
  EXPECT_EQ(Tolva("collection t.nsf --formula 'SELECT @All' --options 'MaxToAdd=\"1'").code, 1);
  // Nothing found is no failure.
  Outcome none = Tolva("collection t.nsf --formula 'SELECT Form = \"Nothing\"'");
  EXPECT_EQ(none.code, 0) << none.err;
  EXPECT_EQ(none.out, "count=0\n");
}

TEST_F(UserRoad, AttachRefusesWhatIsNoFileAndKeepsEveryNameReachable) {
  const std::string n = New("t.nsf", "'Hello'");
  // The second file has the same base name in another folder, which is what makes the two
  // attachments collide.
  fs::create_directories(folder.Path("v2"));
  tolva_test::WriteFile(folder.Path("same.txt"), "first bytes");
  tolva_test::WriteFile(folder.Path("v2/same.txt"), "second, other bytes");
  // A folder and a device: /dev/null can be opened and read, so only a check of the file's type
  // turns it away.
  for (const std::string& bad : {std::string("v2"), std::string("/dev/null")}) {
    Outcome r = Tolva("attach t.nsf " + n + " " + bad);
    EXPECT_EQ(r.code, 1) << bad;
    EXPECT_TRUE(Has(r.err, "not a regular file")) << r.err;
  }
  // The order matters: the first file keeps its name and the second gets the suffix _2, which the
  // expected outputs below rely on.
  Outcome a = Tolva("attach t.nsf " + n + " same.txt");
  Outcome b = Tolva("attach t.nsf " + n + " v2/same.txt");
  ASSERT_EQ(a.code, 0) << a.err;
  ASSERT_EQ(b.code, 0) << b.err;
  EXPECT_EQ(a.out, "same.txt\n");
  EXPECT_EQ(b.out, "same_2.txt\n");
  EXPECT_TRUE(Has(b.err, "stored as same_2.txt")) << b.err;
  Outcome list = Tolva("attachments t.nsf " + n);
  // The sizes are those of the two contents, 11 bytes for "first bytes" and 19 for "second, other
  // bytes", so swapped entries would show.
  EXPECT_EQ(list.out, "same.txt\t11\nsame_2.txt\t19\n");
  fs::create_directories(folder.Path("out"));
  for (const auto& [name, bytes] :
       {std::pair<std::string, std::string>{"same.txt", "first bytes"}, {"same_2.txt", "second, other bytes"}}) {
    // Extracting under the stored name and comparing the bytes shows that each name leads to its
    // own content.
    Outcome r = Tolva("extract t.nsf " + n + " " + name + " out");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(tolva_test::ReadFile(folder.Path("out/" + name)), bytes);
  }
}

TEST_F(UserRoad, WritesThatMatchNothingOrReadBadOptionsFail) {
  const std::string n = New("t.nsf", "'One' 'Two' 'Three' 'Four' 'Five' 'Six' 'Seven'");
  Outcome r = Tolva("chunk t.nsf " + n + " Body 'Paragraph 99' append-text x");
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(Has(r.err, "matches nothing")) << r.err;
  // Reading a chunk that matches nothing is an empty answer, not a failure.
  EXPECT_EQ(Tolva("chunk t.nsf " + n + " Body 'Paragraph 99' get-text").code, 0);
  // The first option is well formed though unknown, and the second cannot be read. The message
  // must quote the unreadable one, and no page may be written.
  Outcome options = Tolva("render t.nsf " + n + " --options 'Bogus=1 ((' --out r.html");
  EXPECT_EQ(options.code, 1);
  EXPECT_TRUE(Has(options.err, "'(('")) << options.err;
  EXPECT_TRUE(Has(options.err, "status 1028")) << options.err;
  EXPECT_FALSE(fs::exists(folder.Path("r.html")));
  // One row for each way an option can be malformed: a quote left open, a bracket left open, a
  // value without a name, a name without a value.
  struct Bad {
    const char* options;
    const char* token;
  } bad[] = {{"Format=HTML Title='unclosed", "Title='unclosed"},
             {"A=(1", "A=(1"},
             {"=x", "=x"},
             {"UseStyleSheet", "UseStyleSheet"}};
  for (const Bad& b : bad) {
    // The options stand in double quotes for the shell because some of them contain single quotes.
    Outcome o = Tolva("render t.nsf " + n + " --options \"" + b.options + "\" --out r.html");
    EXPECT_EQ(o.code, 1) << b.options;
    EXPECT_TRUE(Has(o.err, b.token)) << o.err;
  }
  // A quoted value may hold blanks and brackets; an unknown name is reported and ignored.
  Outcome fine = Tolva("render t.nsf " + n + " --options \"Bogus=1 ExtraHead='<!-- (x -->'\" --out r.html");
  EXPECT_EQ(fine.code, 0) << fine.err;
  EXPECT_TRUE(Has(fine.err, "'Bogus' is not an option")) << fine.err;
  // "Seven" is the last paragraph, so finding it shows that the page reached the end of the
  // document despite the odd option value.
  EXPECT_TRUE(Has(tolva_test::ReadFile(folder.Path("r.html")), "Seven"));
  // Table properties are held to the same rule: the open bracket fails the command and is quoted
  // in the message.
  Outcome props = Tolva("chunk t.nsf " + n + " Body Everything append-table 1 1 'Border=(1'");
  EXPECT_EQ(props.code, 1);
  EXPECT_TRUE(Has(props.err, "Border=(1")) << props.err;
}

TEST_F(UserRoad, AFailedRenderingLeavesTheFileAsItWas) {
  const std::string n = New("t.nsf", "'Hello'");
  const std::string keep = folder.Path("keep.html");
  tolva_test::WriteFile(keep, "old");
  // This rendering fails before there is a page to write; the next one below fails during the
  // writing. The old content must survive both.
  EXPECT_EQ(Tolva("render t.nsf 99999 --out keep.html").code, 1);
  EXPECT_EQ(tolva_test::ReadFile(keep), "old");
  // A write that fails on the way: a file-size limit (/bin/sh counts 512-byte blocks: 60 KB,
  // room for the database's shared-memory file, not for the page) stands in for a full disk.
  const std::string paragraph = "'" + std::string(40000, 'x') + "' ";
  // The two paragraphs bring 80,000 characters of text, well over the 61,440 bytes that the limit
  // below allows for a file.
  const std::string big = New("t.nsf", paragraph + paragraph);
  // Exceeding the limit normally kills a process with SIGXFSZ. The trap makes the host inherit the
  // signal as ignored, so its write fails with an error that it has to handle and report.
  Outcome limited = Tolva("render t.nsf " + big + " --out keep.html", "trap '' XFSZ; ulimit -f 120;");
  EXPECT_EQ(limited.code, 1) << limited.err;
  EXPECT_TRUE(Has(limited.err, "keep.html")) << limited.err;
  EXPECT_EQ(tolva_test::ReadFile(keep), "old");
  // The failed run must also leave no partial file with .part in its name in the folder.
  for (const auto& e : fs::directory_iterator(folder.root()))
    EXPECT_FALSE(Has(e.path().filename().string(), ".part")) << e.path();
  // A good rendering afterwards shows that the file can still be replaced.
  ASSERT_EQ(Tolva("render t.nsf " + n + " --out keep.html").code, 0);
  EXPECT_TRUE(Has(tolva_test::ReadFile(keep), "Hello"));
}

// A calendar whose entry has a file that cannot be read fails naming it, and writes nothing:
// an entry that says it has files carries them.
TEST_F(UserRoad, ACalendarFailsOnAnAttachmentItCannotRead) {
  const std::string n = New("t.nsf", "'With a file'");
  tolva_test::WriteFile(folder.Path("notes.txt"), "the file's words\n");
  ASSERT_EQ(Tolva("chunk t.nsf " + n + " Body Everything append-file-attachment notes.txt").code, 0);
  // The same export succeeds while the file is intact, so the later failure can be put down to the
  // missing bytes.
  Outcome whole = Tolva("item export-ics t.nsf whole.ics " + n);
  ASSERT_EQ(whole.code, 0) << whole.err;
  EXPECT_TRUE(Has(tolva_test::ReadFile(folder.Path("whole.ics")), "ATTACH;")) << tolva_test::ReadFile(folder.Path("whole.ics"));
  // The file's bytes gone from the store, its item left.
  ASSERT_EQ(tolva_test::RunCommand("/usr/bin/python3 -c \"import sqlite3; c = sqlite3.connect('" + data() +
                                   "/t.nsf'); c.execute('UPDATE objects SET bytes = zeroblob(0)'); c.commit()\""),
            0);
  Outcome broken = Tolva("item export-ics t.nsf broken.ics " + n);
  EXPECT_EQ(broken.code, 1) << broken.err;
  EXPECT_TRUE(Has(broken.err, "'notes.txt'")) << broken.err;
  // Even a calendar without the attachment would be wrong here, so the output file must not exist
  // at all.
  EXPECT_FALSE(fs::exists(folder.Path("broken.ics")));
}

TEST_F(UserRoad, AReadOnlyDatabaseRendersAndRefusesWrites) {
  ASSERT_EQ(Tolva("demo").code, 0);
  fs::create_directories(folder.Path("ro"));
  fs::copy_file(data() + "/demo.nsf", folder.Path("ro/demo.nsf"));
  ASSERT_EQ(chmod(folder.Path("ro/demo.nsf").c_str(), 0444), 0);
  // The folder loses its write permission too, since SQLite keeps journal files beside the
  // database. This has to come after the copy, which needs a writable folder.
  ASSERT_EQ(chmod(folder.Path("ro").c_str(), 0555), 0);
  // The full path is given because this copy lies outside the directory that notes.ini names.
  const std::string db = folder.Path("ro/demo.nsf");
  Outcome render = Tolva("render " + db + " 4 --out page.html");
  EXPECT_EQ(render.code, 0) << render.err;
  EXPECT_TRUE(Has(tolva_test::ReadFile(folder.Path("page.html")), "Revenue grew"));
  Outcome write = Tolva("chunk " + db + " 4 Body Everything append-text ' more'");
  EXPECT_EQ(write.code, 1);
  EXPECT_TRUE(Has(write.err, "read-only")) << write.err;
  EXPECT_EQ(Tolva("attach " + db + " 4 page.html").code, 1);
  // The folder is made writable again so that its contents can be deleted afterwards. The checks
  // between the chmod calls and this line are EXPECTs, because a failed ASSERT would return before
  // reaching it.
  chmod(folder.Path("ro").c_str(), 0755);
}

TEST_F(UserRoad, TwoWritersOnOneNoteLoseNothingWithoutSayingSo) {
  const std::string n = New("t.nsf", "'Start'");
  const char* bin = std::getenv("TOLVA_BIN");
  // Two processes, 150 appends each; each success is noted, each failure must be an exit code.
  auto loop = [&](const std::string& tag) {
    // The mark is echoed only after the append succeeded, so the tag's file lists the reported
    // saves. The full stop closes a mark: " A1." is not found inside " A10.".
    return "(for i in $(seq 150); do NOTES_INI='" + folder.ini() + "' '" + bin + "' chunk t.nsf " +
           n + " Body Everything append-text \" " + tag + "$i.\" 2>/dev/null && echo " + tag +
           "$i.; done) > '" + folder.Path(tag + ".txt") + "'";
  };
  // A plain `wait` answers 0 whatever the loops returned, so this checks that the script ran; the
  // appends are judged by the marks below.
  ASSERT_EQ(tolva_test::RunCommand(loop("A") + " & " + loop("B") + " & wait"), 0);
  Outcome text = Tolva("chunk t.nsf " + n + " Body Everything get-text");
  ASSERT_EQ(text.code, 0) << text.err;
  size_t succeeded = 0;
  for (const char* tag : {"A", "B"}) {
    std::istringstream in(tolva_test::ReadFile(folder.Path(std::string(tag) + ".txt")));
    for (std::string mark; std::getline(in, mark);) {
      ++succeeded;
      EXPECT_TRUE(Has(text.out, " " + mark)) << "reported saved, but lost: " << mark;
    }
  }
  size_t present = 0;
  // "Start" has no full stop and each append brings exactly one, so the number of full stops is
  // the number of appends in the text.
  for (size_t at = text.out.find('.'); at != std::string::npos; at = text.out.find('.', at + 1)) ++present;
  // With the marks found above, equal numbers rule out an append written twice and one that was
  // saved although its command reported failure.
  EXPECT_EQ(present, succeeded) << "every append present was reported, once";
  // At least half of the 300 appends must get through, so the test cannot pass by refusing nearly
  // everything.
  EXPECT_GE(succeeded, 150u);
}

// Each command is held at its input while another process attaches a file to the same note. After
// one such change it must run again and succeed; after a change during the second run as well it
// must give up with an error and save nothing of its own.
TEST_F(UserRoad, EditsOfAnExistingNoteRunAgainWhenAnotherWriterChangedIt) {
  tolva_test::WriteFile(folder.Path("a1.txt"), "first");
  tolva_test::WriteFile(folder.Path("a2.txt"), "second");
  tolva_test::WriteFile(folder.Path("mail.eml"),
                        "From: a@example.com\nTo: b@example.com\nSubject: Hello\n"
                        "Content-Type: text/plain; charset=utf-8\n\nBody of the mail\n");
  tolva_test::WriteFile(folder.Path("page.html"), "<p>From the pipe</p>");
  // The request names the pipe as the file to append, so the command stops at the pipe when it
  // carries out the request, which is where the other writer gets in.
  tolva_test::WriteFile(folder.Path("item.json"),
                        R"({"jsonrpc":"2.0","method":"AppendHTML","params":["File","in.fifo"],"id":1})");
  tolva_test::WriteFile(folder.Path("session.json"),
                        R"({"jsonrpc":"2.0","method":"rtc.AppendHTML","params":["File","in.fifo"],"id":1})");
  // In `shown` a closing newline asks for the exact output; without it the text only has to occur
  // somewhere in the output.
  struct Case {
    const char* name;
    std::string args;  // NOTE stands for the note id
    const char* payload;
    std::string showArgs, shown;  // what the saved change looks like
  } cases[] = {
      {"import-mail", "item import-mail t.nsf NOTE in.fifo", "mail.eml", "item mime-parts t.nsf NOTE Body",
       "Body of the mail"},
      {"script --item", "script t.nsf item.json --note NOTE --item Body --save", "page.html",
       "chunk t.nsf NOTE Body Everything get-text", "StartFrom the pipe\n"},
      {"script", "script t.nsf session.json --note NOTE --save", "page.html",
       "chunk t.nsf NOTE Body Everything get-text", "StartFrom the pipe\n"},
  };
  // The loop ends because the id put in place of NOTE does not contain NOTE itself.
  auto withNote = [](std::string text, const std::string& n) {
    for (size_t at; (at = text.find("NOTE")) != std::string::npos;) text.replace(at, 4, n);
    return text;
  };
  for (const Case& c : cases) {
    for (const bool twice : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (twice ? ", changed twice" : ", changed once"));
      // A new note for each round keeps the attachments and text of an earlier round out of the
      // checks.
      const std::string n = New("t.nsf", "Start");
      Outcome r = WithChangesMeanwhile(withNote(c.args, n), c.payload,
                                       "attach t.nsf " + n + " a1.txt",
                                       twice ? "attach t.nsf " + n + " a2.txt" : "");
      // The other writer's attachments stay whatever the command did.
      Outcome listed = Tolva("attachments t.nsf " + n);
      EXPECT_TRUE(Has(listed.out, "a1.txt")) << listed.out;
      // a2.txt is attached only in the round with two changes, so it must be listed there and
      // absent in the other.
      EXPECT_EQ(Has(listed.out, "a2.txt"), twice) << listed.out;
      if (!twice) {
        EXPECT_EQ(r.code, 0) << r.err;
        // The rerun is silent: the user is not told that the first attempt was thrown away.
        EXPECT_EQ(r.err, "");
        // What the first run printed was dropped with it: one answer, or one note id.
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
        Outcome shown = Tolva(withNote(c.showArgs, n));
        EXPECT_TRUE(c.shown.back() == '\n' ? shown.out == c.shown : Has(shown.out, c.shown))
            << shown.out << shown.err;
      } else {
        EXPECT_EQ(r.code, 1) << r.out;
        EXPECT_TRUE(Has(r.err, "(status 3613)")) << r.err;
        // The text is still the original one, so neither attempt left part of its change behind.
        EXPECT_EQ(Tolva("chunk t.nsf " + n + " Body Everything get-text").out, "Start\n")
            << "the command saved nothing";
      }
    }
  }
}

TEST_F(UserRoad, ACopyIntoANoteLosesNoChangeOfAnotherWriter) {
  const std::string source = New("src.nsf", "'Copied text'");
  const std::string n = New("t.nsf", "'Old text'");
  const char* bin = std::getenv("TOLVA_BIN");
  // While one process copies Body into the note again and again, another attaches files to it;
  // every attachment reported stored must be there.
  const std::string tolva = "NOTES_INI='" + folder.ini() + "' '" + bin + "' ";
  // The copies print nothing but "failed" for a run that did not succeed, so the size of
  // copies.txt tells how many failed.
  const std::string copies = "(for i in $(seq 30); do " + tolva + "item copy src.nsf " + source +
                             " Body t.nsf " + n + " > /dev/null 2>&1 || echo failed; done) > '" +
                             folder.Path("copies.txt") + "'";
  // Each round attaches a file with a name of its own, and attach prints the stored name only on
  // success, so attached.txt is the list of promises to check.
  const std::string attaches = "(for i in $(seq 30); do echo $i > f$i.txt; " + tolva + "attach t.nsf " +
                               n + " f$i.txt 2>/dev/null; done) > '" + folder.Path("attached.txt") + "'";
  // The `cd` stands twice because each list before an `&` runs in its own subshell, and a change
  // of folder in one does not reach the other.
  ASSERT_EQ(tolva_test::RunCommand("cd '" + folder.root() + "' && " + copies + " & cd '" +
                                   folder.root() + "' && " + attaches + " & wait"),
            0);
  const Outcome listed = Tolva("attachments t.nsf " + n);
  std::istringstream in(tolva_test::ReadFile(folder.Path("attached.txt")));
  size_t reported = 0;
  for (std::string name; std::getline(in, name); ++reported)
    EXPECT_TRUE(Has(listed.out, name + "\t")) << "reported attached, but lost: " << name;
  // One line per attachment, as many as were reported: an attach that failed may not have left its
  // file in the note.
  EXPECT_EQ(size_t(std::count(listed.out.begin(), listed.out.end(), '\n')), reported);
  EXPECT_GE(reported, 1u);
  // "failed" and its newline are 7 characters, so 30 failures make 210; anything below means that
  // at least one copy succeeded.
  EXPECT_LT(tolva_test::ReadFile(folder.Path("copies.txt")).size(), 30 * 7u) << "no copy succeeded";
  // The exact text shows that a copy replaces Body: neither the old text nor a second helping of
  // the copied text remains.
  EXPECT_EQ(Tolva("chunk t.nsf " + n + " Body Everything get-text").out, "Copied text\n");
}

TEST_F(UserRoad, NewWritesLongParagraphsWhole) {
  // A paragraph longer than a text record goes into runs of one paragraph, none of it lost.
  const std::string n = New("t.nsf", "'short' '" + std::string(100000, 'y') + "'");
  Outcome r = Tolva("records t.nsf " + n + " Body");
  ASSERT_EQ(r.code, 0) << r.err;
  std::istringstream in(r.out);
  size_t ys = 0, paragraphs = 0;
  for (std::string line; std::getline(in, line);) {
    // The count must end at one for the whole item. If the long text were cut into several
    // paragraphs instead of several runs, more of these lines would follow and the count would
    // rise.
    if (Has(line, " 81 2")) ++paragraphs;
    const size_t tab = line.find('\t');
    // Counting starts at the tab, where a record's text begins, so a y in the columns before it
    // does not distort the total. Runs are added up until all 100,000 characters are accounted
    // for.
    if (tab != std::string::npos && paragraphs == 1)
      ys += std::count(line.begin() + long(tab), line.end(), 'y');
  }
  EXPECT_EQ(paragraphs, 1u);
  EXPECT_EQ(ys, 100000u);
}

}  // namespace
