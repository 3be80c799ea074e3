// The host never loses a user's file: a failed command takes away exactly what it made, even
// while another program writes beside it; no output takes the place of an input; the files a
// page writes beside itself keep clear of files the command did not write; the demo database
// appears whole or not at all; and a folder the platform holds read-only gets no database.
//
// Another program's file, and a signal, come at a known moment: the host stops itself where
// the test asks (TOLVA_TEST_PAUSE) and goes on when the test is done.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "host_cli_fixture.h"
#include "platform/files.h"
#include "support/process.h"

namespace {

namespace fs = std::filesystem;

using host_cli::Outcome;
using tolva_test::Has;
using tolva_test::Lines;
using tolva_test::ReadFile;
using tolva_test::TreeNames;
using tolva_test::WriteFile;
class OwnFiles : public host_cli::HostCli {
 protected:
  // A new document of d.nsf whose Body shows a small GIF picture; its note id.
  std::string PictureNote() {
    EXPECT_EQ(Python("from PIL import Image\nImage.new('P', (4, 4), 0).save('pic.gif')\n", ""), "");
    const Outcome made = Tolva("new d.nsf Picture");
    EXPECT_EQ(made.code, 0) << made.err;
    const std::string n = made.out.substr(0, made.out.find_first_of("\t\n"));
    const Outcome r = Tolva("chunk d.nsf " + n + " Body Everything append-graphic FILE pic.gif");
    EXPECT_EQ(r.code, 0) << r.err;
    return n;
  }
};

std::string FirstLine(const std::string& text) { return text.substr(0, text.find_first_of("\t\n")); }

using host_cli::kPictureMail;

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

  // An archive holding a member named like the database's journal, and notes.ini reached by a
  // link: the configuration every command reads.
  fs::create_directories(folder.Path("side"));
  WriteFile(folder.Path("side/d.nsf-wal"), "not a journal");
  ASSERT_EQ(Tolva("zip pack side.zip side").code, 0);
  fs::create_symlink("notes.ini", folder.Path("ini.html"));
  const std::string iniBefore = ReadFile(folder.ini());
  const std::vector<std::string> dataBefore = TreeNames(folder.data());
  const std::string log = "that name is the write-ahead log of the database ";
  struct Case {
    std::string args, output, says;
  } cases[] = {
      {"render d.nsf " + n + " --out data/d.nsf", "data/d.nsf", "it is the database d.nsf"},
      {"export d.nsf --formula 'SELECT @All' --format csv --out data/d.nsf", "data/d.nsf", "it is the database d.nsf"},
      {"export d.nsf --formula 'SELECT @All' --format csv --out link.csv", "link.csv", "it is the database d.nsf"},
      {"render d.nsf " + n + " --out hard.html", "hard.html", "it is the database d.nsf"},
      {"item export-html d.nsf " + n + " Body ./data/../data/d.nsf --format HTML", "./data/../data/d.nsf",
       "it is the database d.nsf"},
      {"extract d.nsf " + n + " d.nsf data", "data/d.nsf", "it is the database d.nsf"},
      {"zip pack pk/self.zip pk", "pk/self.zip", "it is the file pk/self.zip it packs"},
      {"zip unpack y.zip .", "./y.zip", "it is the input file y.zip"},
      {"render d.nsf " + n + " --out data/d.nsf-wal", "data/d.nsf-wal", log + "data/d.nsf"},
      {"export d.nsf --formula 'SELECT @All' --format csv --out data/d.nsf-journal", "data/d.nsf-journal",
       "that name is the rollback journal of the database data/d.nsf"},
      {"new d.nsf-shm Hello", folder.data() + "/d.nsf-shm",
       "that name is the write-ahead log's index of the database " + folder.data() + "/d.nsf"},
      {"zip unpack side.zip data", "data/d.nsf-wal", log + "data/d.nsf"},
      {"render d.nsf " + n + " --out " + folder.ini(), folder.ini(), "it is the configuration file " + folder.ini()},
      {"item export-html d.nsf " + n + " Body ini.html --format HTML", "ini.html",
       "it is the configuration file " + folder.ini()},
      {"render d.nsf " + n + " --out data/tolva.log", "data/tolva.log", "it is the host's log "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome r = Tolva(c.args);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(Lines(r.err), 1u) << r.err;
    EXPECT_TRUE(Has(r.err, "tolva: cannot write " + c.output + ": " + c.says)) << r.err;
  }
  EXPECT_EQ(ReadFile(folder.Path("data/d.nsf")), dbBefore);
  EXPECT_EQ(ReadFile(folder.Path("pk/self.zip")), selfBefore);
  EXPECT_EQ(ReadFile(folder.Path("y.zip")), archiveBefore);
  EXPECT_EQ(TreeNames(folder.Path("pk")), (std::vector<std::string>{"a.txt", "self.zip", "y.zip"}));
  EXPECT_EQ(ReadFile(folder.ini()), iniBefore);
  EXPECT_TRUE(fs::is_symlink(folder.Path("ini.html")));
  EXPECT_EQ(TreeNames(folder.data()), dataBefore);
}

// The host's log is no output, before it exists as after: a file put in its place would take
// the next command's log lines.
TEST_F(OwnFiles, TheHostsLogIsNoOutput) {
  fs::create_directories(folder.Path("pk"));
  WriteFile(folder.Path("pk/a.txt"), "a");
  const std::string says = "it is the host's log ";
  Outcome r = Tolva("zip pack data/tolva.log pk");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(Lines(r.err), 1u) << r.err;
  EXPECT_TRUE(Has(r.err, "tolva: cannot write data/tolva.log: " + says)) << r.err;
  EXPECT_FALSE(fs::exists(folder.Path("data/tolva.log")));
  ASSERT_EQ(Tolva("new d.nsf Hello").code, 0);
  const std::string log = ReadFile(folder.Path("data/tolva.log"));
  ASSERT_FALSE(log.empty());
  r = Tolva("export d.nsf --formula 'SELECT @All' --format csv --out ./data/../data/tolva.log");
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(Has(r.err, "tolva: cannot write ./data/../data/tolva.log: " + says)) << r.err;
  EXPECT_EQ(ReadFile(folder.Path("data/tolva.log")).rfind(log, 0), 0u);
  // A file of that name elsewhere is the user's.
  EXPECT_EQ(Tolva("zip pack tolva.log pk").code, 0);
}

// An output is written to what its path names: through a link (the link stays a link, and a
// page's pictures go beside the page, where its links find them), and into a descriptor, a
// pipe or a device where it is (standard output sent to a file is that file; nothing is
// renamed over /dev/stdout, and no picture lands beside it).
TEST_F(OwnFiles, AnOutputGoesWhereItsPathPoints) {
  const std::string n = PictureNote();
  fs::create_directories(folder.Path("src"));
  WriteFile(folder.Path("src/a.txt"), "packed");
  fs::create_directories(folder.Path("away"));
  struct Case {
    std::string args, link, target;
    bool page;  // its pictures must be found beside the target
  } cases[] = {
      {"render d.nsf " + n + " --out page.html", "page.html", "away/real.html", true},
      {"item export-html d.nsf " + n + " Body xp.html --format HTML", "xp.html", "away/xp-real.html", true},
      {"export d.nsf --formula 'SELECT @All' --format csv --out x.csv", "x.csv", "away/x-real.csv", false},
      {"zip pack a.zip src", "a.zip", "away/a-real.zip", false},
  };
  const std::string pictures = R"PY(
import html.parser, os, sys
class P(html.parser.HTMLParser):
    def handle_starttag(self, tag, attrs):
        src = dict(attrs).get('src') if tag == 'img' else None
        if src:
            print('found' if os.path.isfile(os.path.join(os.path.dirname(sys.argv[1]), src)) else 'missing ' + src)
P().feed(open(sys.argv[1], encoding='utf-8').read())
)PY";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    WriteFile(folder.Path(c.target), "the old bytes");
    fs::create_symlink(c.target, folder.Path(c.link));
    const Outcome r = Tolva(c.args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(folder.Path(c.link)));
    const std::string written = ReadFile(folder.Path(c.target));
    EXPECT_TRUE(!written.empty() && written != "the old bytes") << written.substr(0, 80);
    if (c.page) {
      EXPECT_EQ(Python(pictures, c.target), "found\n");
    }
  }
  for (const auto& e : fs::directory_iterator(folder.root()))
    EXPECT_NE(e.path().filename().string().rfind(".tolva-", 0), 0u) << "a temporary file left: " << e.path();

  // Standard output sent to a file, named by a link to the descriptor or by /dev/stdout.
  fs::create_symlink("/proc/self/fd/1", folder.Path("so"));
  auto devFiles = [] {  // what a stray picture or a file renamed over a link leaves in /dev
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator("/dev"))
      if (fs::is_regular_file(e.symlink_status())) files.push_back(e.path().string());
    return files;
  };
  const std::vector<std::string> dev = devFiles();
  for (const std::string out : {"so", "/dev/stdout", "/dev/fd/1"}) {
    SCOPED_TRACE(out);
    fs::remove(folder.Path("piped.html"));
    const Outcome r = tolva_test::RunHost(folder, "render d.nsf " + n + " --out " + out, "",
                                          " </dev/null >piped.html");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(Has(ReadFile(folder.Path("piped.html")), "<img")) << ReadFile(folder.Path("piped.html"));
  }
  EXPECT_TRUE(fs::is_symlink(folder.Path("so")));
  EXPECT_TRUE(fs::is_symlink("/dev/stdout"));
  if (!fs::is_symlink("/dev/stdout")) {  // a fault renamed a file over it: give the machine its link back
    std::error_code ec;
    fs::remove("/dev/stdout", ec);
    fs::create_symlink("/proc/self/fd/1", "/dev/stdout", ec);
  }
  EXPECT_EQ(devFiles(), dev) << "no picture beside a descriptor";
}

// In a folder whose name holds a letter past ASCII (in UTF-8 and in Latin-1 bytes), a page's
// pictures land beside the page: through a link to a file (they go where the page goes), by a
// plain path, and in a folder the options name; a zip package named there is read. No folder
// of another name is made anywhere.
TEST_F(OwnFiles, PicturesLandBesideAPageInAFolderNamedPastAscii) {
  const std::string n = PictureNote();
  ASSERT_EQ(Tolva("render d.nsf " + n + " --format XHTML --out page.xhtml").code, 0);
  // Each page's pictures, by its links: "found" for each, or what is missing.
  const std::string pictures = R"PY(
import glob, html.parser, os, sys
class P(html.parser.HTMLParser):
    def handle_starttag(self, tag, attrs):
        src = dict(attrs).get('src') if tag == 'img' else None
        if src:
            print('found' if os.path.isfile(os.path.join(os.path.dirname(self.page), src)) else 'missing ' + src)
for given in sys.argv[1:]:
    for page in sorted(glob.glob(given)):
        p = P(); p.page = page; p.feed(open(page, encoding='utf-8').read())
)PY";
  auto top = [&] {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder.root())) names.insert(e.path().filename().string());
    return names;
  };
  for (const std::string& f : {std::string("d\xC3\xA9"), std::string("d\xE9")}) {
    SCOPED_TRACE(f == "d\xE9" ? "Latin-1" : "UTF-8");
    std::set<std::string> want = top();
    want.insert(f);
    for (const char* via : {"v1", "v2", "v3"}) {
      fs::create_directories(folder.Path(f + "/" + via + "/to"));
      fs::create_symlink("to/o.html", folder.Path(f + "/" + via + "/o.html"));
    }
    fs::create_directories(folder.Path(f + "/src"));
    fs::copy_file(folder.Path("page.xhtml"), folder.Path(f + "/src/page.xhtml"));
    ASSERT_EQ(Tolva("zip pack '" + f + "/pk.zip' '" + f + "/src'").code, 0);
    const std::string paths = f + "/v1/to/o.html " + f + "/v2/to/o.html '" + f + "/v3/to/*.html' " + f +
                              "/plain.html " + f + "/given/p.html " + f + "/given2/p.html";
    const char* commands[] = {
        "render d.nsf %N --format HTML --out %F/v1/o.html",
        "item export-html d.nsf %N Body %F/v2/o.html --format HTML",
        "export d.nsf --ids %N --format html-files --out %F/v3/o.html",
        "render d.nsf %N --format HTML --out %F/plain.html",
        "render d.nsf %N --format HTML --out %F/given/p.html --options 'BasePathname=%R/%F/given'",
        "item export-html d.nsf %N Body %F/given2/p.html --format HTML --options 'BasePathname=%R/%F/given2'",
        "import-html d.nsf page.xhtml --options 'Package=%R/%F/pk.zip'",
        "import-html d.nsf %F/site/pages/pg.html --options 'SiteRoot=%R/%F/site'",
    };
    // A page of a site whose picture lies above its folder, inside the site's root.
    fs::create_directories(folder.Path(f + "/site/pages"));
    fs::create_directories(folder.Path(f + "/site/img"));
    fs::copy_file(folder.Path("pic.gif"), folder.Path(f + "/site/img/pic.gif"));
    WriteFile(folder.Path(f + "/site/pages/pg.html"), "<p>Up <img src=\"../img/pic.gif\" alt=\"up\"></p>");
    for (std::string c : commands) {
      for (const auto& [from, to] : {std::pair<std::string, std::string>{"%N", n}, {"%F", f}, {"%R", folder.root()}})
        for (size_t at; (at = c.find(from)) != std::string::npos;) c.replace(at, from.size(), to);
      const Outcome r = Tolva(c);
      EXPECT_EQ(r.code, 0) << c << "\n" << r.err;
      if (c.find("SiteRoot=") != std::string::npos) {
        EXPECT_EQ(r.err, "") << "the site's root is taken and its picture read";
        const Outcome shown = Tolva("render d.nsf " + FirstLine(r.out) + " --format HTML --out " + f + "/site.html");
        EXPECT_TRUE(Has(ReadFile(folder.Path(f + "/site.html")), "<img")) << shown.err;
      }
    }
    EXPECT_EQ(Python(pictures, paths + " " + f + "/site.html"), "found\nfound\nfound\nfound\nfound\nfound\nfound\n");
    EXPECT_EQ(top(), want) << "no folder of another name";
  }
}

// A command that fails, or reads no database, leaves no data folder (no level of it) and no
// log; one that makes a database makes the folder. The log is written only where the
// platform's rule lets it: not into a data folder without any write bit, also for root.
TEST_F(OwnFiles, OnlyACommandThatMakesADatabaseMakesTheDataFolder) {
  fs::remove_all(folder.data());
  const std::vector<std::string> skipped = {"stderr.txt", "stdout.txt"};  // the host's streams
  const std::vector<std::string> root = TreeNames(folder.root(), skipped);
  for (const char* args : {"records d.nsf 4 Body", "date --parse 2024-03-05T10:11:12+01:00", "formats",
                           "collection d.nsf --formula 'SELECT @All'"}) {
    SCOPED_TRACE(args);
    Tolva(args);
    EXPECT_EQ(TreeNames(folder.root(), skipped), root);
  }
  WriteFile(folder.ini(), "Directory=" + folder.Path("x/a/b/c") + "\n");
  EXPECT_EQ(Tolva("records d.nsf 4 Body").code, 1);
  EXPECT_EQ(TreeNames(folder.root(), skipped), root);

  WriteFile(folder.ini(), "Directory=" + folder.data() + "\n");
  const Outcome made = Tolva("new d.nsf Hello");
  ASSERT_EQ(made.code, 0) << made.err;
  EXPECT_TRUE(fs::is_regular_file(folder.Path("data/d.nsf")));
  fs::remove(folder.Path("data/tolva.log"));
  ASSERT_EQ(chmod(folder.data().c_str(), 0555), 0);
  const Outcome read = Tolva("records d.nsf " + FirstLine(made.out) + " Body");
  chmod(folder.data().c_str(), 0755);
  EXPECT_EQ(read.code, 0) << read.err;
  EXPECT_EQ(TreeNames(folder.data()), std::vector<std::string>{"d.nsf"});
}

// A folder without any write bit takes no new folder either, for root as for anyone: a page, an
// unpacked archive and a mail's pictures aimed at a folder to be made inside it are refused,
// and nothing is made there.
TEST_F(OwnFiles, AReadOnlyFolderTakesNoNewFolder) {
  const Outcome made = Tolva("new d.nsf Hello");
  ASSERT_EQ(made.code, 0) << made.err;
  WriteFile(folder.Path("m.eml"), kPictureMail);
  const Outcome mail = Tolva("item import-mail d.nsf new m.eml");
  ASSERT_EQ(mail.code, 0) << mail.err;
  fs::create_directories(folder.Path("src"));
  WriteFile(folder.Path("src/a.txt"), "a");
  ASSERT_EQ(Tolva("zip pack s.zip src").code, 0);
  fs::create_directories(folder.Path("ro"));
  ASSERT_EQ(chmod(folder.Path("ro").c_str(), 0555), 0);
  for (const std::string& args : {"render d.nsf " + FirstLine(made.out) + " --out ro/new/a.html",
                                 std::string("zip unpack s.zip ro/sub"),
                                 "item cid-to-disk d.nsf " + FirstLine(mail.out) + " ro/cid"}) {
    SCOPED_TRACE(args);
    const Outcome r = Tolva(args);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(Lines(r.err), 1u) << r.err;
    EXPECT_TRUE(Has(r.err, "cannot write ro/") && Has(r.err, "Permission denied")) << r.err;
    EXPECT_EQ(TreeNames(folder.Path("ro")), std::vector<std::string>{});
  }
  chmod(folder.Path("ro").c_str(), 0755);
}

// A free name never runs out while the file system takes one: a picture of a page and a mail's
// picture written to disk (the import's new-file writer) find theirs past ten thousand files of
// the name. The names an attachment may take in a note do end (at _999): that limit
// is said in words.
TEST_F(OwnFiles, FreeNamesDoNotRunOutAndALimitIsSaid) {
  const std::string n = PictureNote();
  WriteFile(folder.Path("m.eml"), kPictureMail);
  // Two copies of the mail: writing its picture out points its HTML at the file.
  const Outcome probed = Tolva("item import-mail d.nsf new m.eml"), mail = Tolva("item import-mail d.nsf new m.eml");
  ASSERT_EQ(probed.code + mail.code, 0) << probed.err << mail.err;
  // The names the page's picture and the mail's picture take in an empty folder.
  ASSERT_EQ(Tolva("render d.nsf " + n + " --out probe/p.html").code, 0);
  ASSERT_EQ(Tolva("item cid-to-disk d.nsf " + FirstLine(probed.out) + " probe/cid").code, 0);
  std::vector<std::string> names;
  for (const std::string& name : TreeNames(folder.Path("probe")))
    if (name != "p.html" && name.back() != '/') names.push_back(name);
  ASSERT_EQ(names.size(), 2u) << ::testing::PrintToString(names);
  fs::remove_all(folder.Path("probe"));
  // Ten thousand of each name taken, by files of other bytes.
  fs::create_directories(folder.Path("full/cid"));
  for (const std::string& name : names) {
    const std::string taken = name.substr(name.find('/') == std::string::npos ? 0 : name.find('/') + 1);
    const std::string in = name.find('/') == std::string::npos ? "full/" : "full/cid/";
    for (unsigned long k = 1; k <= 10000; ++k) {
      const std::string path = folder.Path(in + NumberedName(taken, k));
      const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
      ASSERT_TRUE(fd >= 0 && write(fd, "x", 1) == 1) << path;
      close(fd);
    }
  }
  const Outcome page = Tolva("render d.nsf " + n + " --out full/p.html");
  EXPECT_EQ(page.code, 0) << page.err;
  EXPECT_TRUE(Has(ReadFile(folder.Path("full/p.html")), "-10001.gif")) << "the page points at its own picture";
  const Outcome cid = Tolva("item cid-to-disk d.nsf " + FirstLine(mail.out) + " full/cid");
  EXPECT_EQ(cid.code, 0) << cid.err;
  EXPECT_EQ(TreeNames(folder.Path("full/cid")).size(), 10001u);

  // A note whose attachments hold x.t and every name up to x_999.t (a mail of 999 files so
  // named, made rich text), and another note's x.t carried into it.
  std::string many = "From: a@example.org\nSubject: many\nMIME-Version: 1.0\n"
                     "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\nfiles\n";
  for (int k = 0; k < 999; ++k)
    many += "--b\nContent-Type: text/plain\nContent-Disposition: attachment; filename=\"x.t\"\n\n" +
            std::to_string(k) + "\n";
  WriteFile(folder.Path("many.eml"), many + "--b--\n");
  const Outcome full = Tolva("item import-mail d.nsf new many.eml");
  ASSERT_EQ(full.code, 0) << full.err;
  ASSERT_EQ(Tolva("item from-mime d.nsf " + FirstLine(full.out) + " Body").code, 0);
  WriteFile(folder.Path("x.t"), "carried");
  const Outcome other = Tolva("new d.nsf Carried");
  ASSERT_EQ(Tolva("chunk d.nsf " + FirstLine(other.out) + " Body Everything append-file-attachment x.t").code, 0);
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%lX", std::stoul(FirstLine(other.out)));
  const Outcome carried = Tolva("chunk d.nsf " + FirstLine(full.out) + " Body Everything append-rt-item d.nsf " +
                                hex + " Body");
  EXPECT_EQ(carried.code, 1);
  EXPECT_EQ(Lines(carried.err), 1u) << carried.err;
  EXPECT_TRUE(Has(carried.err, "x.t and every name tried for it, x_2.t to x_999.t, are taken")) << carried.err;
  const Outcome attached = Tolva("attach d.nsf " + FirstLine(full.out) + " x.t");
  EXPECT_EQ(attached.code, 1);
  EXPECT_TRUE(Has(attached.err, "x_2.t to x_999.t, are taken; attach it under another NAME")) << attached.err;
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
  // Nor a log: the folder takes nothing, also from root.
  EXPECT_EQ(TreeNames(folder.data()), std::vector<std::string>{});
  ASSERT_EQ(chmod(folder.data().c_str(), 0755), 0);
  const Outcome now = Tolva("demo");
  EXPECT_EQ(now.code, 0) << now.err;
}

}  // namespace
