// The host never loses a user's file: a failed command takes away exactly what it made, even
// while another program writes beside it; no output takes the place of an input; the files a
// page writes beside itself keep clear of files the command did not write; the demo database
// appears whole or not at all; and a folder the platform holds read-only gets no database.
//
// Another program's file, and a signal, come at a known moment: the host stops itself where
// the test asks (TOLVA_TEST_PAUSE) and goes on when the test is done.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host_cli_fixture.h"
#include "support/process.h"

namespace {

namespace fs = std::filesystem;

using host_cli::Outcome;
using tolva_test::Has;
using tolva_test::Lines;
using tolva_test::ReadFile;
using tolva_test::TreeNames;
using tolva_test::WriteFile;
using OwnFiles = host_cli::HostCli;

std::string FirstLine(const std::string& text) { return text.substr(0, text.find_first_of("\t\n")); }

// A failed command takes away what it made and nothing else: the file another program wrote
// into the output's folder while the command ran stays, in a folder that was there and in one
// the command made.
TEST_F(OwnFiles, AFailedCommandTakesAwayOnlyWhatItMade) {
  const Outcome made = Tolva("new d.nsf Hello");
  ASSERT_EQ(made.code, 0) << made.err;
  // An archive whose member is damaged: the unpack fails after it began.
  fs::create_directories(folder.Path("src"));
  WriteFile(folder.Path("src/a.bin"), tolva_test::RandomBytes(8192, 7));
  ASSERT_EQ(Tolva("zip pack y.zip src").code, 0);
  std::string archive = ReadFile(folder.Path("y.zip"));
  archive[4000] = static_cast<char>(archive[4000] ^ 0x5A);
  WriteFile(folder.Path("y.zip"), archive);

  const char* commands[] = {
      "zip unpack y.zip %s",
      "render d.nsf 999 --out %s/page.html",
      "item export-html d.nsf 999 Body %s/page.html --format HTML",
  };
  for (const char* command : commands) {
    for (const std::string out : {"out", "fresh"}) {
      char args[256];
      std::snprintf(args, sizeof args, command, out.c_str());
      SCOPED_TRACE(args);
      fs::remove_all(folder.Path(out));
      if (out == "out") {
        fs::create_directories(folder.Path(out));
        WriteFile(folder.Path(out + "/earlier.txt"), "there before");
      }
      const Outcome r = tolva_test::RunHostPausing(folder, args, "output-folder", [&](int) {
        WriteFile(folder.Path(out + "/mine.txt"), "another program's");
        return 0;
      });
      EXPECT_EQ(r.code, 1) << r.err;
      const std::vector<std::string> kept =
          out == "out" ? std::vector<std::string>{"earlier.txt", "mine.txt"} : std::vector<std::string>{"mine.txt"};
      EXPECT_EQ(TreeNames(folder.Path(out)), kept);
      EXPECT_EQ(ReadFile(folder.Path(out + "/mine.txt")), "another program's");
    }
  }
}

// An output that is one of the command's inputs (its database, a file it packs, the archive it
// unpacks), by any path that reaches it, is refused before anything is written, and the line
// names both.
TEST_F(OwnFiles, NoOutputReplacesAnInput) {
  const Outcome made = Tolva("new d.nsf Hello");
  ASSERT_EQ(made.code, 0) << made.err;
  const std::string n = FirstLine(made.out);
  WriteFile(folder.Path("att.txt"), "an attachment named like the database");
  ASSERT_EQ(Tolva("attach d.nsf " + n + " att.txt d.nsf").code, 0);
  fs::create_symlink(folder.Path("data/d.nsf"), folder.Path("link.csv"));
  fs::create_hard_link(folder.Path("data/d.nsf"), folder.Path("hard.html"));
  // A folder packed into an archive of its own, and an archive holding a member of its name.
  fs::create_directories(folder.Path("pk"));
  WriteFile(folder.Path("pk/a.txt"), "a");
  ASSERT_EQ(Tolva("zip pack pk/self.zip pk").code, 0);
  WriteFile(folder.Path("pk/y.zip"), "a file named like the archive");
  ASSERT_EQ(Tolva("zip pack y.zip pk").code, 0);
  const std::string dbBefore = ReadFile(folder.Path("data/d.nsf"));
  const std::string selfBefore = ReadFile(folder.Path("pk/self.zip"));
  const std::string archiveBefore = ReadFile(folder.Path("y.zip"));

  struct Case {
    std::string args, output, input;
  } cases[] = {
      {"render d.nsf " + n + " --out data/d.nsf", "data/d.nsf", "the database d.nsf"},
      {"export d.nsf --formula 'SELECT @All' --format csv --out data/d.nsf", "data/d.nsf", "the database d.nsf"},
      {"export d.nsf --formula 'SELECT @All' --format csv --out link.csv", "link.csv", "the database d.nsf"},
      {"render d.nsf " + n + " --out hard.html", "hard.html", "the database d.nsf"},
      {"item export-html d.nsf " + n + " Body ./data/../data/d.nsf --format HTML", "./data/../data/d.nsf",
       "the database d.nsf"},
      {"extract d.nsf " + n + " d.nsf data", "data/d.nsf", "the database d.nsf"},
      {"zip pack pk/self.zip pk", "pk/self.zip", "the file pk/self.zip it packs"},
      {"zip unpack y.zip .", "./y.zip", "the input file y.zip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome r = Tolva(c.args);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(Lines(r.err), 1u) << r.err;
    EXPECT_TRUE(Has(r.err, "tolva: cannot write " + c.output + ": it is " + c.input)) << r.err;
  }
  EXPECT_EQ(ReadFile(folder.Path("data/d.nsf")), dbBefore);
  EXPECT_EQ(ReadFile(folder.Path("pk/self.zip")), selfBefore);
  EXPECT_EQ(ReadFile(folder.Path("y.zip")), archiveBefore);
  EXPECT_EQ(TreeNames(folder.Path("pk")), (std::vector<std::string>{"a.txt", "self.zip", "y.zip"}));
}

// Two pages rendered into one folder each show their own picture, though the pictures are named
// alike; an attached file leaves the user's file of its name alone; a page rendered again finds
// its pictures there and writes no second copy; ImageOverwrite=Yes replaces, as asked.
TEST_F(OwnFiles, FilesBesideAPageKeepClearOfOthers) {
  ASSERT_EQ(Python("from PIL import Image\n"
                   "Image.new('P', (4, 4), 0).save('four.gif')\n"
                   "Image.new('P', (6, 2), 1).save('six.gif')\n",
                   ""),
            "");
  WriteFile(folder.Path("notes.txt"), "the attachment's text");
  std::vector<std::string> notes;
  for (const char* picture : {"four.gif", "six.gif"}) {
    const Outcome made = Tolva("new g.nsf Picture");
    ASSERT_EQ(made.code, 0) << made.err;
    notes.push_back(FirstLine(made.out));
    const Outcome r = Tolva("chunk g.nsf " + notes.back() + " Body Everything append-graphic FILE " + picture);
    ASSERT_EQ(r.code, 0) << r.err;
  }
  const Outcome r = Tolva("chunk g.nsf " + notes[1] + " Body Everything append-file-attachment notes.txt");
  ASSERT_EQ(r.code, 0) << r.err;
  fs::create_directories(folder.Path("out"));
  WriteFile(folder.Path("out/notes.txt"), "the user's own notes");
  // Every picture and link of a page, with the bytes of the file it names.
  const std::string shown = R"PY(
import hashlib, html.parser, os, sys
class P(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.refs = []
    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        ref = a.get('src') if tag == 'img' else a.get('href') if tag == 'a' else None
        if ref and ':' not in ref and not ref.startswith('#'):
            self.refs.append(ref)
for page in sys.argv[1:]:
    p = P()
    p.feed(open(page, encoding='utf-8').read())
    for ref in p.refs:
        data = open(os.path.join(os.path.dirname(page), ref), 'rb').read()
        print(page, ref, hashlib.sha1(data).hexdigest()[:12])
)PY";
  auto sha = [&](const std::string& file) {
    return FirstLine(Python("import hashlib, sys\nprint(hashlib.sha1(open(sys.argv[1], 'rb').read()).hexdigest()[:12])",
                            file));
  };
  for (size_t i = 0; i < notes.size(); ++i) {
    const Outcome page = Tolva("render g.nsf " + notes[i] + " --out out/p" + std::to_string(i) + ".html");
    ASSERT_EQ(page.code, 0) << page.err;
  }
  const std::string lines = Python(shown, "out/p0.html out/p1.html");
  EXPECT_TRUE(Has(lines, " " + sha("four.gif") + "\n")) << lines;
  EXPECT_TRUE(Has(lines, " " + sha("six.gif") + "\n")) << lines;
  EXPECT_TRUE(Has(lines, "notes-2.txt " + sha("notes.txt") + "\n")) << lines;
  EXPECT_EQ(ReadFile(folder.Path("out/notes.txt")), "the user's own notes");

  // Rendered again, a page finds its files there: nothing new.
  const std::vector<std::string> before = TreeNames(folder.Path("out"));
  ASSERT_EQ(Tolva("render g.nsf " + notes[1] + " --out out/p1.html").code, 0);
  EXPECT_EQ(TreeNames(folder.Path("out")), before);
  EXPECT_EQ(Python(shown, "out/p0.html out/p1.html"), lines);

  // Asked to overwrite, the second picture takes the first one's name.
  ASSERT_EQ(Tolva("render g.nsf " + notes[1] + " --options ImageOverwrite=Yes --out out/p2.html").code, 0);
  EXPECT_TRUE(Has(Python(shown, "out/p0.html"), " " + sha("six.gif") + "\n"));
}

// The demo stopped by Ctrl-C at any step leaves no database (nor its hidden build), and the
// next run makes it whole: the view the examples name is there.
TEST_F(OwnFiles, AnInterruptedDemoLeavesNoDatabaseAndARerunFinishesIt) {
  // Stopped at its first step, then at its second, ...: the run after the last step's is the
  // rerun that finishes it.
  Outcome rerun;
  for (int step = 1;; ++step) {
    SCOPED_TRACE(step);
    int signal = 0;
    rerun = tolva_test::RunHostPausing(folder, "demo", "demo-step", [&](int n) { return n == step ? SIGINT : 0; },
                                       &signal);
    if (rerun.code == 0) {
      EXPECT_GT(step, 5);  // every step of the build was reached
      break;
    }
    ASSERT_EQ(signal, SIGINT) << rerun.code << " " << rerun.err;
    for (const std::string& name : TreeNames(folder.data())) EXPECT_EQ(name, "tolva.log");
  }
  EXPECT_TRUE(Has(rerun.out, "demo.nsf (created)")) << rerun.out;
  const Outcome view = Tolva("collection demo.nsf --view 'By Category'");
  EXPECT_EQ(view.code, 0) << view.err;
  EXPECT_TRUE(Has(view.out, "count=4")) << view.out;
  EXPECT_EQ(Tolva("mail expand names.nsf 'Sales Team'").code, 0);
}

// A data folder without any write bit is read-only to the platform, for root as for anyone: no
// database is made there, and none is left behind; made writable, the demo runs.
TEST_F(OwnFiles, AReadOnlyDataFolderGetsNoDatabase) {
  fs::create_directories(folder.data());
  ASSERT_EQ(chmod(folder.data().c_str(), 0555), 0);
  for (const char* args : {"new n.nsf x", "demo"}) {
    SCOPED_TRACE(args);
    const Outcome r = Tolva(args);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(Lines(r.err), 1u) << r.err;
    EXPECT_TRUE(Has(r.err, "cannot write " + folder.data() + "/") && Has(r.err, ".nsf: Permission denied")) << r.err;
  }
  // The log is no database: as root it is written all the same.
  for (const std::string& name : TreeNames(folder.data())) EXPECT_EQ(name, "tolva.log");
  ASSERT_EQ(chmod(folder.data().c_str(), 0755), 0);
  const Outcome now = Tolva("demo");
  EXPECT_EQ(now.code, 0) << now.err;
}

}  // namespace
