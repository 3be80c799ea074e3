// The host's promises, tried as a user of git, sqlite3 or pandoc would: a write that fails
// names the file and the system's reason (a full disk, a read-only place, a name too long);
// "--" ends the options of every command; a usage error names the word it refuses; a formula
// without SELECT names a view or fails; a success prints nothing but its output, and output
// that cannot be written fails the command.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

using Outcome = tolva_test::HostOutcome;

using tolva_test::Has;
using tolva_test::Lines;

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

class HostRules : public ::testing::Test {
 protected:
  void SetUp() override {
    tolva_test::WriteFile(folder.ini(), "Directory=" + folder.Path("data") + "\n");
  }
  void TearDown() override {
    for (auto mount = mounted.rbegin(); mount != mounted.rend(); ++mount)
      tolva_test::RunCommand("umount -l " + Quoted(*mount) + " 2>/dev/null");
  }
  // Runs the host with `args` (shell words) in the test's folder; `out` is where its standard
  // output goes ("" to capture it).
  Outcome Tolva(const std::string& args, const std::string& out = "") {
    return tolva_test::RunHost(folder, args, "", std::string(" </dev/null") + (out.empty() ? "" : " >" + out));
  }
  std::string First(const std::string& args) {
    const Outcome r = Tolva(args);
    EXPECT_EQ(r.code, 0) << args << "\n" << r.err;
    return r.out.substr(0, r.out.find('\n'));
  }
  std::string Dump(const std::string& db) {
    std::string out;
    EXPECT_EQ(tolva_test::RunCommand("sqlite3 '" + folder.Path("data/" + db) + "' .dump", &out), 0);
    return out;
  }
  // A small tmpfs at `name` (with `options`), or false where this process may not mount one.
  bool Mount(const std::string& name, const std::string& options) {
    fs::create_directories(folder.Path(name));
    if (tolva_test::RunCommand("mount -t tmpfs -o " + options + " tmpfs " + Quoted(folder.Path(name)) +
                               " 2>/dev/null") != 0)
      return false;
    mounted.push_back(folder.Path(name));
    return true;
  }
  // The names in folder `name`, sorted.
  std::vector<std::string> Names(const std::string& name) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder.Path(name))) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  bool FullDisk(std::string* n, std::string* mail);
  void ExpectFullDiskLines(const std::vector<std::string>& cases);
  tolva_test::TempDataFolder folder;
  std::vector<std::string> mounted;
};

// The fixture of the full-disk cases: a document with an attachment, a mail, a folder to
// pack, and "full", a small file system with every block taken (false where none can be
// mounted). `n` and `mail` get the two notes.
bool HostRules::FullDisk(std::string* n, std::string* mail) {
  *n = First("new t.nsf 'Hello' 'World'");
  tolva_test::WriteFile(folder.Path("a.txt"), std::string(6000, 'a'));
  EXPECT_EQ(Tolva("attach t.nsf " + *n + " a.txt").code, 0);
  tolva_test::WriteFile(folder.Path("in.eml"),
                        "From: a@example.com\r\nSubject: hi\r\nMIME-Version: 1.0\r\n"
                        "Content-Type: text/plain; charset=utf-8\r\n\r\nhello there\r\n");
  *mail = First("item import-mail t.nsf new in.eml");
  fs::create_directories(folder.Path("pack"));
  tolva_test::WriteFile(folder.Path("pack/r.bin"), tolva_test::RandomBytes(6000, 7));
  if (!Mount("full", "size=16k")) return false;
  // Every block taken: the first byte any command writes there fails.
  tolva_test::RunCommand("dd if=/dev/zero of=" + Quoted(folder.Path("full/fill")) + " bs=4k count=64 2>/dev/null");
  return true;
}

// Each command fails with one line that names the file it could not write (the one the user
// named, or one written beside it; never a temporary name) and the system's reason, leaves
// nothing behind in the full folder and changes no database.
void HostRules::ExpectFullDiskLines(const std::vector<std::string>& cases) {
  const std::string before = Dump("t.nsf");
  for (const std::string& args : cases) {
    SCOPED_TRACE(args);
    const Outcome r = Tolva(args);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(Lines(r.err), 1u) << r.err;
    const std::string head = "tolva: cannot write ", reason = ": No space left on device";
    const size_t from = r.err.find(head), to = r.err.find(reason);
    EXPECT_TRUE(from == 0 && to != std::string::npos) << r.err;
    if (from == 0 && to != std::string::npos) {
      // The file named is in the full folder under a name the user would know.
      const std::string named = r.err.substr(head.size(), to - head.size());
      EXPECT_TRUE(Has(named, "full/")) << named;
      const std::string base = fs::path(named).filename().string();
      EXPECT_FALSE(base.empty() || base[0] == '.' || Has(base, ".part")) << "a temporary name: " << named;
    }
    EXPECT_EQ(Names("full"), std::vector<std::string>{"fill"}) << "left behind";
    for (const auto& e : fs::directory_iterator(folder.Path("full")))
      if (e.path().filename() != "fill") fs::remove_all(e.path());
  }
  EXPECT_EQ(Dump("t.nsf"), before) << "the database changed";
}

// A full disk, where the host writes the file or holds the stream the library writes to.
TEST_F(HostRules, AFullDiskIsToldByTheFileAndTheSystemsReason) {
  std::string n, mail;
  if (!FullDisk(&n, &mail)) GTEST_SKIP() << "cannot mount a small tmpfs here (not root?)";
  ExpectFullDiskLines({
      "render t.nsf " + n + " --out full/r.html",
      "item export-ics t.nsf full/c.ics " + n,
      "item export t.nsf " + n + " Body full/x.cd",
      "item mime-parts t.nsf " + mail + " Body --out full/p.eml",
      "export t.nsf --formula 'SELECT @All' --format eml --out full/m.eml",
      "extract t.nsf " + n + " a.txt full/out",
      "new " + folder.Path("full/x.nsf") + " 'Hello'",
  });
}

// A full disk under the library's own writers: each records the file it failed on and
// answers a file failure, and leaves no temporary file or side folder.
TEST_F(HostRules, AFullDiskIsToldByTheFileAndTheSystemsReasonForEveryLibraryWriter) {
  std::string n, mail;
  if (!FullDisk(&n, &mail)) GTEST_SKIP() << "cannot mount a small tmpfs here (not root?)";
  const std::string all = "export t.nsf --formula 'SELECT @All' --format ";
  ExpectFullDiskLines({
      "item export-html t.nsf " + n + " Body full/p.html --format HTML",
      "item export-mime t.nsf " + n + " Body full/m.eml",
      "item export-mime t.nsf " + n + " Body full/w.mht",
      "item export-epub t.nsf " + n + " Body full/b.epub",
      all + "csv --out full/x.csv",
      all + "json --out full/x.json",
      all + "xml --out full/x.xml",
      all + "epub --out full/all.epub",
      all + "mht --out full/all.mht",
      all + "html-files --out full/h.html",
      "zip pack full/a.zip pack",
  });
}

// Other failures whose status alone told a wrong or no reason: a database that is a folder,
// a read-only place, names too long or empty, a file name an export cannot write, a sort the
// library refuses. One line each with the word or path and the reason; nothing changes.
TEST_F(HostRules, EachFailureGivesItsOwnReason) {
  const std::string n = First("new t.nsf 'Hello'");
  fs::create_directories(folder.Path("data/dir.nsf"));
  const std::string longName(300, 'a'), longFile(300, 'b');
  struct Case {
    std::string args;
    int code;
    std::vector<std::string> says;
    std::string absent;  // a path that must not exist afterwards ("" none)
  };
  std::vector<Case> cases = {
      {"records dir.nsf " + n + " Body", 1, {"database dir.nsf", "Is a directory"}, ""},
      {"collection dir.nsf --formula 'SELECT @All'", 1, {"database dir.nsf", "Is a directory"}, ""},
      {"new dir.nsf 'Hello'", 1, {"database dir.nsf", "Is a directory"}, ""},
      {"item copy t.nsf " + n + " Body dir.nsf", 1, {"database dir.nsf", "Is a directory"}, ""},
      {"records t.nsf " + n + " ''", 2, {"ITEM", "empty"}, ""},
      {"records t.nsf " + n + " " + longName, 2, {"ITEM", "300 bytes", "256"}, ""},
      {"export t.nsf --formula 'SELECT @All' --format csv --out " + longFile + ".csv", 1,
       {longFile + ".csv", "File name too long"}, ""},
      {"item export t.nsf " + n + " Body x.bin", 1, {"x.bin", ".cd"}, "x.bin"},
      {"collection t.nsf --formula 'SELECT @All' --sort \"Title='@Left(Subject'\"", 1,
       {"sorted by", "Title formula '@Left(Subject' failed to compile"}, ""},
      {"item convert-html t.nsf " + n + " Body", 1, {"item Body", "exists", "Overwrite=Yes"}, ""},
  };
  // A read-only folder: a read-only file system as root (who may write any folder), a folder
  // without write permission otherwise.
  std::string readOnly;
  if (geteuid() == 0) {
    if (Mount("ro", "ro,size=16k")) readOnly = "Read-only file system";
  } else {
    fs::create_directories(folder.Path("ro"));
    fs::permissions(folder.Path("ro"), fs::perms::owner_read | fs::perms::owner_exec);
    readOnly = "Permission denied";
  }
  if (!readOnly.empty()) {
    cases.push_back({"new " + folder.Path("ro/x.nsf") + " 'Hello'", 1, {"cannot write", "ro/x.nsf", readOnly}, ""});
    cases.push_back({"item copy t.nsf " + n + " Body " + folder.Path("ro/y.nsf"), 1,
                     {"cannot write", "ro/y.nsf", readOnly}, ""});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.substr(0, 120));
    const std::string before = Dump("t.nsf");
    const Outcome r = Tolva(c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_EQ(Lines(r.err), 1u) << r.err;
    for (const std::string& part : c.says) EXPECT_TRUE(Has(r.err, part)) << part << "\n" << r.err;
    EXPECT_FALSE(Has(r.err, "status 257") || Has(r.err, "status 3608")) << r.err;
    if (!c.absent.empty()) {
      EXPECT_FALSE(fs::exists(folder.Path(c.absent))) << c.absent;
    }
    EXPECT_EQ(Dump("t.nsf"), before) << "the database changed";
  }
  EXPECT_TRUE(fs::is_empty(folder.Path("data/dir.nsf")));
  if (!readOnly.empty()) {
    EXPECT_TRUE(fs::is_empty(folder.Path("ro")));
  }
  if (geteuid() != 0) fs::permissions(folder.Path("ro"), fs::perms::owner_all);
}

// "--" ends the options in every command; right after an option that takes a value, the
// value is the word after it.
TEST_F(HostRules, DoubleDashEndsTheOptionsInEveryCommand) {
  const std::string n = First("new t.nsf 'Hello'");
  struct Case {
    std::string args;
    int code;
    std::string says;  // in standard output for 0, standard error else
  } cases[] = {
      {"mail expand t.nsf -- --Sales", 0, "To: --Sales"},
      {"mail expand t.nsf --mode 0 -- --Sales 'Ann Example'", 0, "--Sales"},
      {"collection t.nsf --formula -- 'SELECT @All'", 0, "count=1"},
      {"date -- --parse 2024-03-05T10:11:12Z", 2, "'--parse'"},
      {"item export-ics t.nsf c.ics -- --4", 2, "'--4'"},
      {"render t.nsf " + n + " --out -- --o.html", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome r = Tolva(c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_TRUE(Has(c.code ? r.err : r.out, c.says)) << r.out << r.err;
    if (c.code) {
      EXPECT_EQ(Lines(r.err), 1u) << r.err;
    }
  }
  EXPECT_TRUE(fs::is_regular_file(folder.Path("--o.html")));
  EXPECT_TRUE(Has(tolva_test::ReadFile(folder.Path("--o.html")), "Hello"));
  EXPECT_FALSE(fs::exists(folder.Path("c.ics")));
}

// A usage error names what it refuses in one line; -v after the command's name works as
// before it; a long text is no usage error.
TEST_F(HostRules, AUsageErrorNamesTheWordItRefuses) {
  const std::string n = First("new t.nsf 'Hello'");
  tolva_test::WriteFile(folder.Path("a.txt"), "attached");
  ASSERT_EQ(Tolva("attach t.nsf " + n + " a.txt").code, 0);
  const std::string chunk = "chunk t.nsf " + n + " Body Everything ";
  struct Case {
    std::string args;
    std::vector<std::string> says;
  } cases[] = {
      {"records t.nsf " + n + " Body extra", {"records", "unexpected argument 'extra'", "DB NOTE ITEM"}},
      {"records t.nsf " + n + " Body -x", {"unknown option '-x'", "put -- before"}},
      {"records t.nsf " + n, {"missing ITEM"}},
      {"encode t.nsf " + n + " a.txt ''", {"encode", "MODE is empty"}},
      {"export t.nsf --formula 'SELECT @All' --format ''", {"export", "--format", "empty"}},
      {"export t.nsf --formula 'SELECT @All' --format bogus", {"unknown format 'bogus'", "csv"}},
      {"export t.nsf --format csv", {"--formula, --view or --ids"}},
      {"date --format ''", {"date", "--format", "empty"}},
      {"date --format 9", {"'9'", "0-7 or 99"}},
      {"item generate-mime t.nsf " + n + " Body --part ''", {"--part", "empty"}},
      {"item generate-mime t.nsf " + n + " Body --part x", {"--part", "'x'"}},
      {"collection t.nsf --ids ''", {"--ids", "empty"}},
      {"collection t.nsf --ids ,", {"--ids names no note"}},
      {"collection t.nsf --formula", {"--formula needs a value"}},
      {"mail expand t.nsf Ann --mode 7", {"--mode", "'7'"}},
      {chunk + "append-text", {"append-text", "missing TEXT"}},
      {chunk + "append-text a b c", {"unexpected argument 'c'"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome r = Tolva(c.args);
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_EQ(Lines(r.err), 1u) << r.err;
    for (const std::string& part : c.says) EXPECT_TRUE(Has(r.err, part)) << part << "\n" << r.err;
  }
  // -v after the command's name, as before it: the start-up line beside the same output.
  const Outcome before = Tolva("-v collection t.nsf --formula 'SELECT @All'");
  const Outcome after = Tolva("collection t.nsf --formula 'SELECT @All' -v");
  EXPECT_EQ(after.code, 0) << after.err;
  EXPECT_EQ(after.out, before.out);
  EXPECT_EQ(after.err, before.err);
  EXPECT_FALSE(after.err.empty());
  // 100,000 characters are more than the method takes: a failure with its reason, no change.
  const std::string dump = Dump("t.nsf");
  const Outcome big = Tolva(chunk + "append-text " + std::string(100000, 'x'));
  EXPECT_EQ(big.code, 1) << big.err;
  EXPECT_EQ(Lines(big.err), 1u) << big.err;
  EXPECT_TRUE(Has(big.err, "100000 bytes") && Has(big.err, "65535")) << big.err;
  EXPECT_EQ(Dump("t.nsf"), dump);
}

// A text without SELECT is a view's name to the collection builders: one that names no view
// fails and says what a formula looks like; a view's name still builds.
TEST_F(HostRules, AFormulaWithoutSelectMustNameAView) {
  ASSERT_EQ(Tolva("demo").code, 0);
  for (const std::string& args : {std::string("collection demo.nsf --formula '@All'"),
                                   std::string("export demo.nsf --formula '@All' --format csv --out x.csv"),
                                   std::string("export demo.nsf --formula '@All' --format json")}) {
    SCOPED_TRACE(args);
    const Outcome r = Tolva(args);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(Lines(r.err), 1u) << r.err;
    EXPECT_TRUE(Has(r.err, "'@All'") && Has(r.err, "begins with SELECT")) << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(fs::exists(folder.Path("x.csv")));
  const Outcome view = Tolva("collection demo.nsf --formula 'By Category'");
  EXPECT_EQ(view.code, 0) << view.err;
  EXPECT_TRUE(Has(view.out, "count=4")) << view.out;
}

// A success prints its output and nothing else: the library's progress lines show with -v.
TEST_F(HostRules, SuccessIsQuietAndVerboseShowsTheProgress) {
  const Outcome demo = Tolva("demo");
  EXPECT_EQ(demo.code, 0) << demo.err;
  EXPECT_EQ(demo.err, "");
  for (const char* format : {"csv", "json", "xml"}) {
    SCOPED_TRACE(format);
    const std::string args = std::string("export demo.nsf --formula 'SELECT @All' --format ") + format +
                             " --out x." + format;
    const Outcome quiet = Tolva(args);
    EXPECT_EQ(quiet.code, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");
    const Outcome loud = Tolva("-v " + args);
    EXPECT_EQ(loud.code, 0) << loud.err;
    EXPECT_TRUE(Has(loud.err, "Exporting ") && Has(loud.err, "x." + std::string(format))) << loud.err;
  }
  const Outcome view = Tolva("export demo.nsf --view 'By Category' --format html --out v.html");
  EXPECT_EQ(view.code, 0) << view.err;
  EXPECT_EQ(view.err, "");
}

// The part of the terminal tests' Python scripts that reads what the host wrote to the
// pseudo-terminal `master` into `seen`, until the host closed it.
constexpr char kReadTerminal[] = R"(seen = b""
while True:
    try:
        chunk = os.read(master, 4096)
    except OSError:
        break
    if not chunk:
        break
    seen += chunk
)";

// On a terminal a long export shows how far it got, on one line it rewrites and erases before
// it ends; standard error that is no terminal (a script's, a log) sees none of it, nor does a
// short run on a terminal. The host runs on a pseudo-terminal that python opens.
TEST_F(HostRules, ALongExportShowsItsProgressOnATerminal) {
  const char* bin = std::getenv("TOLVA_BIN");
  if (!bin) GTEST_SKIP() << "TOLVA_BIN names the host program";
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Tolva("new d.nsf 'Document " + std::to_string(i) + "'").code, 0);
  const std::string script = folder.Path("on_terminal.py");
  tolva_test::WriteFile(script, R"(import os, pty, subprocess, sys
master, slave = pty.openpty()
env = dict(os.environ)
if sys.argv[1] != "-":
    env["TOLVA_TEST_PROGRESS_AFTER_MS"] = sys.argv[1]
p = subprocess.Popen(sys.argv[2:], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=slave, env=env)
os.close(slave)
)" + std::string(kReadTerminal) + R"(print(p.wait())
sys.stdout.write(seen.decode("utf-8", "replace").replace("\r", "<CR>").replace("\n", "<NL>"))
)");
  // The terminal's own line ends turn "\n" into "\r\n": none is expected.
  auto onTerminal = [&](const std::string& after, const std::string& args) {
    std::string out;
    tolva_test::RunCommand("cd " + Quoted(folder.root()) + " && NOTES_INI=" + Quoted(folder.ini()) +
                               " /usr/bin/python3 " + Quoted(script) + " " + after + " " + Quoted(bin) + " " + args +
                               " 2>&1",
                           &out);
    return out;
  };
  const std::string rows = "export d.nsf --formula 'SELECT @All' --format ";
  struct Case {
    std::string args, what;
  } cases[] = {
      {rows + "csv --out x.csv", "export csv"},
      {rows + "html-files --out pages/x.html", "export html-files"},
      {rows + "epub --out x.epub", "export epub"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const std::string shown = onTerminal("0", c.args);
    EXPECT_EQ(shown.rfind("0\n", 0), 0u) << shown;
    EXPECT_TRUE(Has(shown, "<CR>" + c.what + ": 1 of 3 documents")) << shown;
    EXPECT_TRUE(Has(shown, "<CR>" + c.what + ": 3 of 3 documents")) << shown;
    // Erased at the end: blanks over it, the cursor back at the start, no line left behind.
    const std::string blank(std::string(c.what + ": 3 of 3 documents").size(), ' ');
    ASSERT_GE(shown.size(), blank.size() + 8) << shown;
    EXPECT_EQ(shown.substr(shown.size() - blank.size() - 8), "<CR>" + blank + "<CR>") << shown;
    EXPECT_FALSE(Has(shown, "<NL>")) << shown;
    // Standard error to a file: nothing, whatever the time.
    const Outcome piped = tolva_test::RunHost(folder, c.args, "TOLVA_TEST_PROGRESS_AFTER_MS=0");
    EXPECT_EQ(piped.code, 0) << piped.err;
    EXPECT_EQ(piped.err, "");
  }
  // A run shorter than two seconds shows nothing on a terminal either.
  EXPECT_EQ(onTerminal("-", rows + "csv --out y.csv"), "0\n");
}

// A Ctrl-C that ends an export erases its progress line as a finished run does: the host,
// stopped on a terminal before it renames its output into place, gets SIGINT.
TEST_F(HostRules, ACtrlCErasesTheProgressLine) {
  const char* bin = std::getenv("TOLVA_BIN");
  if (!bin) GTEST_SKIP() << "TOLVA_BIN names the host program";
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Tolva("new d.nsf 'Document " + std::to_string(i) + "'").code, 0);
  const std::string script = folder.Path("interrupted.py");
  tolva_test::WriteFile(script, R"(import os, pty, signal, subprocess, sys
master, slave = pty.openpty()
env = dict(os.environ, TOLVA_TEST_PROGRESS_AFTER_MS="0", TOLVA_TEST_PAUSE="rename")
p = subprocess.Popen(sys.argv[1:], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=slave, env=env)
os.close(slave)
_, status = os.waitpid(p.pid, os.WUNTRACED)
assert os.WIFSTOPPED(status), status
os.kill(p.pid, signal.SIGINT)
os.kill(p.pid, signal.SIGCONT)
_, status = os.waitpid(p.pid, 0)
)" + std::string(kReadTerminal) + R"(print(os.WTERMSIG(status) if os.WIFSIGNALED(status) else "exit %d" % os.WEXITSTATUS(status))
sys.stdout.write(seen.decode("utf-8", "replace").replace("\r", "<CR>").replace("\n", "<NL>"))
)");
  std::string shown;
  tolva_test::RunCommand("cd " + Quoted(folder.root()) + " && NOTES_INI=" + Quoted(folder.ini()) +
                             " /usr/bin/python3 " + Quoted(script) + " " + Quoted(bin) +
                             " export d.nsf --formula 'SELECT @All' --format csv --out x.csv 2>&1",
                         &shown);
  EXPECT_EQ(shown.rfind(std::to_string(SIGINT) + "\n", 0), 0u) << shown;
  const std::string line = "export csv: 3 of 3 documents";
  EXPECT_TRUE(Has(shown, "<CR>" + line)) << shown;
  const std::string blank(line.size(), ' ');
  ASSERT_GE(shown.size(), blank.size() + 8) << shown;
  EXPECT_EQ(shown.substr(shown.size() - blank.size() - 8), "<CR>" + blank + "<CR>") << shown;
  EXPECT_FALSE(std::filesystem::exists(folder.Path("x.csv")));
}

// The help of item export-mime says what each ending writes, and the command writes that: a
// web archive (.mht) holds the files its page links, any other ending every attached file.
TEST_F(HostRules, ExportMimeWritesWhatItsHelpSaysOfEachEnding) {
  const Outcome help = Tolva("item export-mime --help");
  ASSERT_EQ(help.code, 0);
  EXPECT_TRUE(Has(help.out, "mht   a web archive: the page with its pictures and the files it links (.mht)")) << help.out;
  EXPECT_TRUE(Has(help.out, "any other ending: the message of a web archive's headers")) << help.out;
  EXPECT_TRUE(Has(help.out, "multipart/mixed when it has\n  attached files, else multipart/alternative")) << help.out;
  EXPECT_FALSE(Has(help.out, "as any ending not listed")) << help.out;
  const std::string attached = First("new d.nsf 'With a file'");
  tolva_test::WriteFile(folder.Path("f.txt"), "attached");
  ASSERT_EQ(Tolva("attach d.nsf " + attached + " f.txt").code, 0);
  const std::string plain = First("new d.nsf 'Plain'");
  struct Case {
    std::string note, out, type;
  } cases[] = {
      {attached, "a.mht", "multipart/related"},
      {attached, "a.htm", "multipart/mixed"},
      {attached, "a.out", "multipart/mixed"},
      {plain, "p.htm", "multipart/alternative"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    const Outcome r = Tolva("item export-mime d.nsf " + c.note + " Body " + c.out);
    ASSERT_EQ(r.code, 0) << r.err;
    std::string type;
    ASSERT_EQ(tolva_test::RunCommand("/usr/bin/python3 -c \"import email,sys; print(email.message_from_binary_file("
                                     "open(sys.argv[1],'rb')).get_content_type())\" " +
                                         Quoted(folder.Path(c.out)),
                                     &type),
              0)
        << type;
    EXPECT_EQ(type, c.type + "\n");
  }
}

// Output that cannot be written is a failure: exit 1 and the system's reason in one line.
TEST_F(HostRules, AFailedWriteToStandardOutputFailsTheCommand) {
  const std::string n = First("new t.nsf 'Hello'");
  tolva_test::WriteFile(folder.Path("a.txt"), "attached");
  ASSERT_EQ(Tolva("attach t.nsf " + n + " a.txt").code, 0);
  tolva_test::WriteFile(folder.Path("in.eml"),
                        "From: a@example.com\r\nSubject: hi\r\nMIME-Version: 1.0\r\n"
                        "Content-Type: text/plain; charset=utf-8\r\n\r\nhello there\r\n");
  const std::string mail = First("item import-mail t.nsf new in.eml");
  fs::create_directories(folder.Path("pack"));
  tolva_test::WriteFile(folder.Path("pack/p.txt"), "packed");
  ASSERT_EQ(Tolva("zip pack a.zip pack").code, 0);
  const std::string cases[] = {
      "item dump t.nsf " + n,
      "collection t.nsf --formula 'SELECT @All'",
      "records t.nsf " + n + " Body",
      "export t.nsf --formula 'SELECT @All' --format csv",
      "encode t.nsf " + n + " a.txt 0",
      "date --format 7",
      "zip list a.zip",
      "item generate-mime t.nsf " + n + " Body",
      "item mime-parts t.nsf " + mail + " Body",
      "chunk t.nsf " + n + " Body Everything get-text",
      "--version",
  };
  for (const std::string& args : cases) {
    SCOPED_TRACE(args);
    const Outcome r = Tolva(args, "/dev/full");
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(r.err, "tolva: cannot write standard output: No space left on device\n");
  }
  // A change that was saved stays saved; the line says so, for a retry would make it twice.
  const std::string before = Dump("t.nsf");
  const Outcome made = Tolva("new t.nsf 'Another'", "/dev/full");
  EXPECT_EQ(made.code, 1) << made.err;
  EXPECT_EQ(Lines(made.err), 1u) << made.err;
  EXPECT_TRUE(Has(made.err, "saved note ") && Has(made.err, "only its output failed") &&
              Has(made.err, "No space left on device"))
      << made.err;
  EXPECT_NE(Dump("t.nsf"), before);
}

// Asked to change or write something, a command that changed or wrote nothing fails and says
// why; one that read everything it was asked to is quiet about what it did not need.
TEST_F(HostRules, ACommandThatDidNothingItWasAskedToFails) {
  ASSERT_EQ(Tolva("demo").code, 0);
  std::string deep;
  for (int i = 0; i < 11; ++i) deep += "<table><tr><td>";
  tolva_test::WriteFile(folder.Path("deep.eml"),
                        "From: a@example.com\r\nSubject: deep\r\nMIME-Version: 1.0\r\n"
                        "Content-Type: text/html; charset=utf-8\r\n\r\n<html><body>" + deep + "x</body></html>\r\n");
  const std::string mail = First("item import-mail demo.nsf new deep.eml");
  tolva_test::WriteFile(folder.Path("array.json"), R"([{"Subject":"new"}])");
  tolva_test::WriteFile(folder.Path("object.json"), R"({"Subject":"x"})");
  tolva_test::WriteFile(folder.Path("number.json"), "5");
  ASSERT_EQ(Tolva("item create-design demo.nsf image week.gif data/samples/week.gif").code, 0);
  ASSERT_EQ(Tolva("new other.nsf Other").code, 0);
  ASSERT_EQ(Tolva("item copy-with-dependencies demo.nsf image week.gif other.nsf").code, 0);
  // The plain dump needs no conversion: the mail's parts as they are, quietly.
  const Outcome dump = Tolva("item dump demo.nsf " + mail);
  EXPECT_EQ(dump.code, 0) << dump.err;
  EXPECT_EQ(dump.err, "");
  EXPECT_TRUE(Has(dump.out, R"("Body":{"type":25)")) << dump.out.substr(0, 300);
  struct Case {
    std::string args;
    std::vector<std::string> says;
  } cases[] = {
      {"item dump demo.nsf " + mail + " --export", {"Body of note " + mail, "deeply nested"}},
      {"json update demo.nsf array.json --note 4", {"array.json", "names note 4", "nothing changed"}},
      {"item append-fields-with-json demo.nsf 4 Body object.json", {"object.json", "nothing appended"}},
      {"chunk demo.nsf 4 Body Everything append-fields-with-json number.json", {"number.json", "nothing appended"}},
      {"chunk demo.nsf 4 Body Everything export-graphic pic", {"no picture", "pic"}},
      {"item copy-with-dependencies demo.nsf image week.gif other.nsf", {"week.gif already", "Overwrite=Yes"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const std::string before = Dump("demo.nsf") + Dump("other.nsf");
    const Outcome r = Tolva(c.args);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(Lines(r.err), 1u) << r.err;
    for (const std::string& part : c.says) EXPECT_TRUE(Has(r.err, part)) << part << "\n" << r.err;
    EXPECT_EQ(Dump("demo.nsf") + Dump("other.nsf"), before) << "a database changed";
  }
  EXPECT_FALSE(fs::exists(folder.Path("pic")) || fs::exists(folder.Path("pic.gif")));
}

// A failure names what is wrong in the user's words, not a status number of the library's.
TEST_F(HostRules, AFailureSaysWhatIsWrongInWords) {
  ASSERT_EQ(Tolva("demo").code, 0);
  tolva_test::WriteFile(folder.Path("plain.eml"), "From: a@example.com\r\nSubject: plain\r\nMIME-Version: 1.0\r\n"
                                                  "Content-Type: text/plain; charset=utf-8\r\n\r\nhello\r\n");
  const std::string plain = First("item import-mail demo.nsf new plain.eml");
  const std::string none = "export demo.nsf --formula 'SELECT Form = \"Nothing\"' --format ";
  struct Case {
    std::string args;
    std::vector<std::string> says;
  } cases[] = {
      {none + "epub --out n.epub", {"holds no document"}},
      {none + "mht --out n.mht", {"holds no document"}},
      {none + "html-files --out n.html", {"holds no document"}},
      {none + "eml --out n.eml", {"holds no document"}},
      {"item convert-mime demo.nsf 4 Body --options Overwrite=No", {"item Body", "Overwrite=No keeps it"}},
      {"item render-note demo.nsf 4 Body 8", {"no form 'Memo'", "Form item"}},
      {"collection demo.nsf --formula SELECT@All", {"'SELECT@All'", "SELECT and a blank"}},
      {"item cid-to-disk demo.nsf " + plain + " pictures", {"no HTML part"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const std::string before = Dump("demo.nsf");
    const Outcome r = Tolva(c.args);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(Lines(r.err), 1u) << r.err;
    for (const std::string& part : c.says) EXPECT_TRUE(Has(r.err, part)) << part << "\n" << r.err;
    EXPECT_FALSE(Has(r.err, "status 257") || Has(r.err, "Unknown error") || Has(r.err, "status 1028")) << r.err;
    EXPECT_EQ(Dump("demo.nsf"), before) << "the database changed";
  }
  for (const char* name : {"n.epub", "n.mht", "n.html", "n.eml", "pictures"})
    EXPECT_FALSE(fs::exists(folder.Path(name))) << name;
  // A notes.ini named but not there, or a folder: nothing runs on defaults (no ./data made).
  const char* bin = std::getenv("TOLVA_BIN");
  for (const auto& [ini, reason] : {std::pair<std::string, std::string>{"/nonexistent/notes.ini", "No such file or directory"},
                                    {folder.Path("data"), "Is a directory"}}) {
    std::string out;
    const int st = tolva_test::RunCommand("cd '" + folder.Path("data") + "' && NOTES_INI='" + ini + "' '" +
                                              (bin ? bin : "tolva") + "' records demo.nsf 4 Body 2>&1",
                                          &out);
    EXPECT_EQ(WIFEXITED(st) ? WEXITSTATUS(st) : -1, 1) << out;
    EXPECT_TRUE(Has(out, ini) && Has(out, reason)) << out;
    EXPECT_EQ(Lines(out), 1u) << out;
    EXPECT_FALSE(fs::exists(folder.Path("data/data")));
  }
}

// A page that goes to a device (/dev/null, a link to /dev/full) has no folder beside it: its
// pictures go nowhere, and nothing lands in /dev. Formats that write a file per document beside
// FILE refuse a device; a page whose pictures' folder would take its own name is refused.
TEST_F(HostRules, ADeviceTargetGetsNoSideFiles) {
  ASSERT_EQ(Tolva("demo").code, 0);
  fs::create_directories(folder.Path("t"));
  fs::create_symlink("/dev/full", folder.Path("t/page.html"));
  std::vector<std::string> devBefore;
  for (const auto& e : fs::directory_iterator("/dev")) devBefore.push_back(e.path().string());
  struct Case {
    std::string args;
    int code;
    std::vector<std::string> says;
  } cases[] = {
      {"render demo.nsf 8 --out t/page.html", 1, {"t/page.html", "No space left on device"}},
      {"render demo.nsf 8 --out /dev/null", 0, {}},
      {"item export-html demo.nsf 8 Body /dev/null --format HTML", 0, {}},
      {"export demo.nsf --formula 'SELECT @All' --format html-files --out /dev/full", 1, {"/dev/full", "device"}},
      {"export demo.nsf --formula 'SELECT @All' --format eml --out /dev/null", 1, {"/dev/null", "device"}},
      {"item export-html demo.nsf 8 Body o/page --format HTML", 1, {"o/page", "extension"}},
      {"export demo.nsf --formula 'SELECT @All' --format json --out /dev/null", 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome r = Tolva(c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_EQ(Lines(r.err), c.code ? 1u : 0u) << r.err;
    for (const std::string& part : c.says) EXPECT_TRUE(Has(r.err, part)) << part << "\n" << r.err;
  }
  std::vector<std::string> inT;  // the link stays, and nothing beside it
  for (const auto& e : fs::directory_iterator(folder.Path("t"))) inT.push_back(e.path().filename().string());
  EXPECT_EQ(inT, std::vector<std::string>{"page.html"});
  EXPECT_FALSE(fs::exists(folder.Path("o")));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator("/dev"))
    if (std::find(devBefore.begin(), devBefore.end(), e.path().string()) == devBefore.end()) {
      left.push_back(e.path().string());
      fs::remove_all(e.path());
    }
  EXPECT_EQ(left, std::vector<std::string>{}) << "left in /dev";
}

// An option a road does not read is named on every road; mail expand resolves through the
// directory DB names and says which names it does not hold; the memo header's spacer is
// written beside the page; each command's help says what its words mean.
TEST_F(HostRules, WhatACommandDoesNotUseIsSaid) {
  ASSERT_EQ(Tolva("demo").code, 0);
  struct Case {
    std::string args;
    std::string out, err;  // parts of standard output and error
  } cases[] = {
      {"item export-mime demo.nsf 4 Body o.eml --options UseMailField=Yes", "",
       "item export-mime --options: 'UseMailField' is not an option"},
      {"chunk demo.nsf 4 Body Everything append-table 1 1 Bogus=1", "", "chunk append-table: 'Bogus' is not an option"},
      {"mail expand names.nsf 'Sales Team'", "To: ann.lee@example.com", ""},
      {"mail expand demo.nsf 'Sales Team'", "To: Sales Team", "'Sales Team' is no person or group of demo.nsf"},
      {"item export-html demo.nsf 8 Body m.html --format HTML --memo", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome r = Tolva(c.args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(Has(r.out, c.out)) << r.out;
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_TRUE(Has(r.err, c.err) && Lines(r.err) == 1) << r.err;
    }
  }
  EXPECT_TRUE(Has(tolva_test::ReadFile(folder.Path("m.html")), "spacer.gif"));
  EXPECT_EQ(tolva_test::ReadFile(folder.Path("spacer.gif")).substr(0, 6), "GIF89a");
  const std::string screen = tolva_test::GiftextScreen(folder.Path("spacer.gif"));
  if (!screen.empty()) {
    EXPECT_EQ(screen, "1 x 1");
  }
  const struct {
    const char* command;
    std::vector<std::string> says;
  } helps[] = {
      {"item crc", {"length", "L digits", "S digits"}},
      {"mail expand", {"directory", "--mode", "--log"}},
      {"item copy-with-dependencies", {"TARGET-DB must exist", "Overwrite=Yes"}},
      {"item find-dependencies", {"theme:", "Exclude="}},
      {"item render-note", {"FORM", "NativeRender=", "FormulaTrue="}},
      {"item append-fields-with-json", {"FieldName", "AsTable=", "COL1"}},
      {"item export", {".cd"}},
      {"item mime-parts", {"UseMailFields=Yes"}},
  };
  for (const auto& h : helps) {
    const Outcome r = Tolva(std::string(h.command) + " --help");
    for (const std::string& part : h.says) EXPECT_TRUE(Has(r.out, part)) << h.command << ": " << part;
  }
}

}  // namespace
