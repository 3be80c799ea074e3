// A command ended by Ctrl-C, a kill or a hang-up leaves what a failed command leaves (a
// closed pipe ends none: the host ignores the SIGPIPE of a write to it, and the write that
// fails fails the command; a SIGPIPE sent by kill is a kill): no temporary file, none of the
// files it wrote for an output it had not finished, the files it replaced as they were; and
// its exit status still names the signal.
//
// The command is stopped where it must be: the output's next file is a named pipe nobody
// reads, so opening it blocks, and the test signals once it has seen (inotify) the files the
// command made before that.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "host_cli_fixture.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

using tolva_test::TreeNames;

class Interrupted : public ::testing::Test {
 protected:
  void SetUp() override { tolva_test::WriteFile(folder.ini(), "Directory=" + folder.Path("data") + "\n"); }
  tolva_test::HostOutcome Tolva(const std::string& args) { return tolva_test::RunHost(folder, args); }
  // The last line of what a command printed (a note id).
  std::string Last(const std::string& args) {
    const tolva_test::HostOutcome r = Tolva(args);
    EXPECT_EQ(r.code, 0) << args << "\n" << r.err;
    std::string out = r.out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out.substr(out.find_last_of('\n') + 1);
  }

  // Starts the host with `args` in the test's folder, reads what happens in `watched` until
  // `ready` has seen enough (an event's mask and name), then sends `signal`. Answers the wait
  // status, -1 when the host ended first or nothing came for a minute.
  int RunAndSignal(const std::string& args, const std::string& watched, int signal,
                   const std::function<bool(uint32_t mask, const std::string& name)>& ready) {
    const int watch = inotify_init1(IN_CLOEXEC);
    if (watch < 0 || inotify_add_watch(watch, watched.c_str(), IN_CREATE | IN_MOVED_TO) < 0) return -1;
    const char* bin = std::getenv("TOLVA_BIN");
    const std::string command = "cd '" + folder.root() + "' && NOTES_INI='" + folder.ini() + "' exec '" +
                                (bin ? bin : "tolva") + "' " + args + " </dev/null >/dev/null 2>stderr.txt";
    const pid_t child = fork();
    if (child == 0) {
      tolva_test::DefaultSignals();
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    bool seen = false;
    for (int waited = 0; child > 0 && !seen && waited < 300;) {
      pollfd p{watch, POLLIN, 0};
      const int n = poll(&p, 1, 200);  // a guard against a command that never gets there
      if (n <= 0) {
        ++waited;
        int status;
        if (waitpid(child, &status, WNOHANG) == child) {
          close(watch);
          return -1;
        }
        continue;
      }
      alignas(inotify_event) char buffer[4096];
      const ssize_t got = read(watch, buffer, sizeof buffer);
      for (ssize_t at = 0; at < got && !seen;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        seen = ready(e->mask, e->len ? std::string(e->name) : std::string());
        at += ssize_t(sizeof(inotify_event) + e->len);
      }
    }
    close(watch);
    if (child <= 0) return -1;
    if (!seen) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
      return -1;
    }
    kill(child, signal);
    int status = 0;
    waitpid(child, &status, 0);
    return status;
  }

  // Runs the host with `args` and standard output to a pipe whose read end is closed (SIGPIPE
  // at its default, as a shell leaves it). Answers the wait status; `err` gets standard error.
  int RunIntoClosedPipe(const std::string& args, std::string* err) {
    const char* bin = std::getenv("TOLVA_BIN");
    const std::string command = "cd '" + folder.root() + "' && NOTES_INI='" + folder.ini() + "' exec '" +
                                (bin ? bin : "tolva") + "' " + args + " </dev/null 2>stderr.txt";
    int ends[2];
    if (pipe(ends) != 0) return -1;
    close(ends[0]);
    const pid_t child = fork();
    if (child == 0) {
      tolva_test::DefaultSignals();
      dup2(ends[1], 1);
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(ends[1]);
    int status = -1;
    if (child > 0) waitpid(child, &status, 0);
    *err = tolva_test::ReadFile(folder.Path("stderr.txt"));
    return status;
  }

  tolva_test::TempDataFolder folder;
};

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

bool IsTemporary(const std::string& name) {
  return name.rfind(".tolva-", 0) == 0 && name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0;
}

// A CSV export whose rich text goes to files beside it, stopped at its field file: the
// temporary file of the CSV goes, the CSV of an earlier run stays as it was.
TEST_F(Interrupted, ASignalTakesTheExportsTemporaryFileWithIt) {
  Last("new d.nsf 'Hello' 'World'");
  const std::string exportArgs =
      "export d.nsf --formula 'SELECT @All' --format csv --items Subject,Body --options RTFieldsToFiles=Yes --out ";
  ASSERT_EQ(Tolva(exportArgs + "probe/x.csv").code, 0);
  std::string fieldFile;
  for (const std::string& name : TreeNames(folder.Path("probe")))
    if (name.rfind("x_files/", 0) == 0 && name.back() != '/') fieldFile = name;
  ASSERT_FALSE(fieldFile.empty()) << ::testing::PrintToString(TreeNames(folder.Path("probe")));

  fs::create_directories(folder.Path("out/x_files"));
  ASSERT_EQ(mkfifo(folder.Path("out/" + fieldFile).c_str(), 0600), 0);
  tolva_test::WriteFile(folder.Path("out/x.csv"), "an earlier export\n");
  const std::vector<std::string> before = TreeNames(folder.Path("out"));
  for (const int signal : kSignals) {
    SCOPED_TRACE(strsignal(signal));
    const int status = RunAndSignal(exportArgs + "out/x.csv", folder.Path("out"), signal,
                                    [](uint32_t mask, const std::string& name) {
                                      return (mask & IN_CREATE) && IsTemporary(name);
                                    });
    ASSERT_TRUE(status != -1 && WIFSIGNALED(status)) << status << " " << tolva_test::ReadFile(folder.Path("stderr.txt"));
    EXPECT_EQ(WTERMSIG(status), signal);
    EXPECT_EQ(TreeNames(folder.Path("out")), before);
    EXPECT_EQ(tolva_test::ReadFile(folder.Path("out/x.csv")), "an earlier export\n");
  }
}

// An export of HTML pages stopped at its last page: the pages it wrote go, and the page of an
// earlier run it replaced comes back.
TEST_F(Interrupted, ASignalTakesBackThePagesOfAnUnfinishedExport) {
  std::vector<std::string> ids;
  for (const char* text : {"One", "Two", "Three", "Four"}) ids.push_back(Last(std::string("new d.nsf '") + text + "'"));
  // The first and the last document's page names, from an export of each alone.
  std::vector<std::string> pages;
  for (const std::string& id : {ids.front(), ids.back()}) {
    ASSERT_EQ(Tolva("export d.nsf --ids " + id + " --format html-files --out probe/x.html").code, 0);
    const std::vector<std::string> names = TreeNames(folder.Path("probe"));
    ASSERT_EQ(names.size(), 1u) << ::testing::PrintToString(names);
    pages.push_back(names[0]);
    fs::remove_all(folder.Path("probe"));
  }
  fs::create_directories(folder.Path("out"));
  ASSERT_EQ(mkfifo(folder.Path("out/" + pages.back()).c_str(), 0600), 0);
  tolva_test::WriteFile(folder.Path("out/" + pages.front()), "a page of an earlier run");
  const std::vector<std::string> before = TreeNames(folder.Path("out"));
  const std::string args = "export d.nsf --ids " + ids[0] + "," + ids[1] + "," + ids[2] + "," + ids[3] +
                           " --format html-files --out out/x.html";
  for (const int signal : kSignals) {
    SCOPED_TRACE(strsignal(signal));
    int renamed = 0;  // the first three pages in place: the fourth blocks on the pipe
    const int status = RunAndSignal(args, folder.Path("out"), signal, [&](uint32_t mask, const std::string&) {
      return (mask & IN_MOVED_TO) && ++renamed == 3;
    });
    ASSERT_TRUE(status != -1 && WIFSIGNALED(status)) << status << " " << tolva_test::ReadFile(folder.Path("stderr.txt"));
    EXPECT_EQ(WTERMSIG(status), signal);
    EXPECT_EQ(TreeNames(folder.Path("out")), before);
    EXPECT_EQ(tolva_test::ReadFile(folder.Path("out/" + pages.front())), "a page of an earlier run");
  }
}

// A Ctrl-C the moment a command made a folder for its output takes the folder with it: each
// folder is noted for the clean-up before it exists, whichever command makes it.
TEST_F(Interrupted, ASignalRightAfterAFolderIsMadeTakesItAway) {
  const std::string note = Last("new d.nsf 'Hello' 'World'");
  tolva_test::WriteFile(folder.Path("notes.txt"), "attached");
  ASSERT_EQ(Tolva("attach d.nsf " + note + " notes.txt").code, 0);
  tolva_test::WriteFile(folder.Path("m.eml"), host_cli::kPictureMail);
  const std::string mail = Last("item import-mail d.nsf new m.eml");
  fs::create_directories(folder.Path("src"));
  tolva_test::WriteFile(folder.Path("src/a.txt"), "a");
  ASSERT_EQ(Tolva("zip pack s.zip src").code, 0);
  const std::vector<std::string> skipped = {"stdout.txt", "stderr.txt"};
  const std::vector<std::string> root = TreeNames(folder.root(), skipped);
  for (const std::string& args :
       {std::string("zip unpack s.zip nd/u"), "extract d.nsf " + note + " notes.txt nd/x",
        "item cid-to-disk d.nsf " + mail + " nd/c", "render d.nsf " + note + " --out nd/p/page.html",
        std::string("export d.nsf --formula 'SELECT @All' --format csv --out nd/e/x.csv"),
        "item mime-parts d.nsf " + mail + " Body --out nd/m/mail.eml"}) {
    SCOPED_TRACE(args);
    int signal = 0;
    const tolva_test::HostOutcome r = tolva_test::RunHostPausing(
        folder, args, "folder-made", [](int n) { return n == 1 ? SIGINT : 0; }, &signal);
    EXPECT_EQ(signal, SIGINT) << r.code << " " << r.err;
    EXPECT_EQ(TreeNames(folder.root(), skipped), root);
  }
}

// A command's scratch folder (where the book of a mail keeps the mail's files while it is
// made) goes with the rest of what a signal takes away: the signal comes the moment the folder
// is made in the library's temporary folder, while the export goes on with the documents after
// the mail.
TEST_F(Interrupted, ASignalTakesTheScratchFolderWithIt) {
  Last("new d.nsf 'Hello'");
  tolva_test::WriteFile(folder.Path("m.eml"), host_cli::kPictureMail);
  Last("item import-mail d.nsf new m.eml");
  std::string docs = "[";
  for (int i = 0; i < 400; ++i)
    docs += std::string(i ? "," : "") + R"({"Form": "Memo", "Subject": "Memo )" + std::to_string(i) + R"("})";
  tolva_test::WriteFile(folder.Path("docs.json"), docs + "]");
  ASSERT_EQ(Tolva("json add-docs d.nsf docs.json").code, 0);
  const std::string work = folder.Path("work");  // TEMP of the host the test starts
  // (The data folder may keep the journal of the database the signal found open: SQLite's
  // own, taken up by the next open.)
  const std::vector<std::string> before = TreeNames(work);
  const std::vector<std::string> root = TreeNames(folder.root(), {"work", "stderr.txt", "data"});
  for (const char* format : {"mht", "epub"}) {
    for (const int signal : {SIGINT, SIGTERM}) {
      SCOPED_TRACE(std::string(format) + " " + strsignal(signal));
      const int status = RunAndSignal(std::string("export d.nsf --formula 'SELECT @All' --format ") + format +
                                          " --out out/book." + format,
                                      work, signal, [](uint32_t mask, const std::string& name) {
                                        return (mask & IN_CREATE) && name.rfind("tolva-book-", 0) == 0 &&
                                               name.find('.') == std::string::npos;
                                      });
      ASSERT_TRUE(status != -1 && WIFSIGNALED(status))
          << status << " " << tolva_test::ReadFile(folder.Path("stderr.txt"));
      EXPECT_EQ(WTERMSIG(status), signal);
      EXPECT_EQ(TreeNames(work), before);
      EXPECT_EQ(TreeNames(folder.root(), {"work", "stderr.txt", "data"}), root);
    }
  }
}

// The answer of a command whose change is saved is written whole, even when a signal comes
// while a write of it waits for a full pipe: the write goes on (the signal is only noted once
// the change stands), every note id of a mail box reaches the reader in the file's order, and
// the line says what was saved and that the signal came. The pipe is full before the host
// writes (a page of the test's own), so the signal finds a write that has passed nothing yet.
TEST_F(Interrupted, ASignalDuringABlockedWriteOfTheAnswerCutsNothing) {
  constexpr int kMessages = 2000;  // some 10 KB of ids
  std::string box;
  for (int i = 0; i < kMessages; ++i)
    box += "From a@example.com Mon Jan  1 00:00:00 2024\nFrom: a@example.com\nSubject: m" + std::to_string(i) +
           "\n\nbody " + std::to_string(i) + "\n\n";
  tolva_test::WriteFile(folder.Path("box.mbox"), box);
  Last("new d.nsf 'Hello'");
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(signal));
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    ASSERT_GE(fcntl(ends[1], F_SETPIPE_SZ, 4096), 4096);
    const int capacity = fcntl(ends[1], F_GETPIPE_SZ);
    const std::string page(size_t(capacity), '#');
    ASSERT_EQ(write(ends[1], page.data(), page.size()), ssize_t(page.size()));
    const char* bin = std::getenv("TOLVA_BIN");
    const std::string command = "cd '" + folder.root() + "' && NOTES_INI='" + folder.ini() +
                                "' TOLVA_TEST_PAUSE=saved exec '" + (bin ? bin : "tolva") +
                                "' item import-mail d.nsf new box.mbox </dev/null 2>stderr.txt";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      tolva_test::DefaultSignals();
      dup2(ends[1], 1);
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(ends[1]);
    // Held right after the save, then let go: its first write of the ids waits for the reader.
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
    ASSERT_TRUE(WIFSTOPPED(status)) << status << " " << tolva_test::ReadFile(folder.Path("stderr.txt"));
    kill(child, SIGCONT);
    const std::string proc = "/proc/" + std::to_string(child);
    bool waiting = false;
    for (int waited = 0; waited < 3000 && !waiting; ++waited) {
      usleep(10000);
      // The kernel names where it sleeps ("pipe_write"); where it does not tell, the state
      // after a while.
      const std::string where = tolva_test::ReadFile(proc + "/wchan");
      const std::string stat = tolva_test::ReadFile(proc + "/stat");
      const size_t close = stat.rfind(')');
      const bool sleeping = close != std::string::npos && stat.compare(close + 2, 1, "S") == 0;
      waiting = where.find("pipe_write") != std::string::npos || (where == "0" && sleeping && waited > 200);
    }
    ASSERT_TRUE(waiting) << "the host never waited on the pipe";
    kill(child, signal);
    usleep(100000);
    std::string out;
    char piece[4096];
    for (ssize_t n; (n = read(ends[0], piece, sizeof piece)) != 0;)
      if (n > 0) out.append(piece, size_t(n));
      else if (errno != EINTR) break;
    close(ends[0]);
    ASSERT_EQ(waitpid(child, &status, 0), child);
    const std::string err = tolva_test::ReadFile(folder.Path("stderr.txt"));
    ASSERT_TRUE(WIFEXITED(status)) << status << " " << err;
    EXPECT_EQ(WEXITSTATUS(status), 0) << err;
    EXPECT_TRUE(tolva_test::Has(err, std::string("then SIG") + sigabbrev_np(signal) + " came")) << err;
    EXPECT_EQ(tolva_test::Lines(err), 1u) << err;
    ASSERT_EQ(out.compare(0, page.size(), page), 0);
    // Every id, one a line, rising as the messages were saved in the file's order.
    std::vector<unsigned long> ids;
    std::istringstream lines(out.substr(page.size()));
    for (std::string line; std::getline(lines, line);) ids.push_back(std::stoul(line));
    EXPECT_EQ(ids.size(), size_t(kMessages));
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
  }
}

// SIGPIPE means two things. Sent by another program (kill -PIPE), it ends the command as the
// other signals do: what it had made goes, and it ends by that signal. Raised by the kernel
// for a write to standard output whose reader went away, it ends nothing: the command fails
// with the reason, and closes its database (no journal left beside it).
TEST_F(Interrupted, ASentSigpipeEndsTheCommandAClosedPipeFailsIt) {
  const std::string note = Last("new d.nsf 'Hello' 'World'");
  const std::vector<std::string> data = TreeNames(folder.data());
  const std::vector<std::string> skipped = {"stdout.txt", "stderr.txt"};
  const std::vector<std::string> root = TreeNames(folder.root(), skipped);
  struct Case {
    std::string args, point;
    int stop;  // the stop at which the signal comes
  } cases[] = {
      {"render d.nsf " + note + " --out fresh/page.html", "output-folder", 1},  // its folder made
      {"demo", "demo-step", 2},  // the demo database half built
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    int signal = 0;
    const tolva_test::HostOutcome r = tolva_test::RunHostPausing(
        folder, c.args, c.point, [&](int n) { return n == c.stop ? SIGPIPE : 0; }, &signal);
    EXPECT_EQ(signal, SIGPIPE) << r.code << " " << r.err;
    EXPECT_EQ(TreeNames(folder.root(), skipped), root);
  }

  std::string err;
  const int status = RunIntoClosedPipe("item dump d.nsf " + note, &err);
  ASSERT_TRUE(WIFEXITED(status)) << status << " " << err;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(err, "tolva: cannot write standard output: Broken pipe\n");
  EXPECT_EQ(TreeNames(folder.data()), data);
}

// A signal that comes once a command saved its change no longer ends it: the command finishes
// (its answer printed), says on standard error what it saved and that the signal came, and
// exits with its own code, so that a caller that retries on a signal does not make the change
// twice. The host is held right after the save (TOLVA_TEST_PAUSE=saved) and signalled there.
TEST_F(Interrupted, ASignalAfterTheSaveLeavesTheChangeAndSaysSo) {
  const std::string note = Last("new d.nsf 'Hello' 'World'");
  tolva_test::WriteFile(folder.Path("notes.txt"), "attached");
  ASSERT_EQ(Tolva("attach d.nsf " + note + " notes.txt").code, 0);
  tolva_test::WriteFile(folder.Path("m.eml"), host_cli::kPictureMail);
  tolva_test::WriteFile(folder.Path("page.html"), "<html><body><p>ZZPAGE words</p></body></html>");
  tolva_test::WriteFile(folder.Path("s.json"), R"({"jsonrpc":"2.0","method":"AppendText","params":[" ZZSCRIPT"],"id":1})");
  tolva_test::WriteFile(folder.Path("second.txt"), "second");
  fs::create_directories(folder.Path("src"));
  tolva_test::WriteFile(folder.Path("src/a.txt"), "a");
  ASSERT_EQ(Tolva("zip pack s.zip src").code, 0);
  const std::string text = "chunk d.nsf " + note + " Body Everything get-text";
  struct Case {
    std::string args;
    int signal;
    std::string saved;  // what the line names
    std::string check;  // a command whose output shows the change ("" none)
    std::string shows;
  } cases[] = {
      {"chunk d.nsf " + note + " Body Everything append-text ' ZZMORE'", SIGINT, "note " + note + " in d.nsf", text,
       "ZZMORE"},
      {"script d.nsf s.json --note " + note + " --item Body --save", SIGTERM, "note " + note + " in d.nsf", text,
       "ZZSCRIPT"},
      {"new d.nsf 'ZZNEW'", SIGINT, "note ", "", ""},
      {"item import-mail d.nsf new m.eml", SIGHUP, "note ", "", ""},
      {"import-html d.nsf page.html", SIGINT, "note ", "", ""},
      {"attach d.nsf " + note + " second.txt", SIGTERM, "attachment second.txt of note " + note,
       "attachments d.nsf " + note, "second.txt"},
      {"extract d.nsf " + note + " notes.txt x", SIGINT, "the file x/notes.txt", "", ""},
      {"zip unpack s.zip u", SIGINT, "the files of s.zip in u", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    int stops = 0, signal = 0;
    const tolva_test::HostOutcome r = tolva_test::RunHostPausing(
        folder, c.args, "saved", [&](int n) { return ++stops, n == 1 ? c.signal : 0; }, &signal);
    EXPECT_EQ(stops, 1);
    if (signal) {
      ADD_FAILURE() << "ended by " << strsignal(signal) << " after its save; standard error: '" << r.err << "'";
      continue;
    }
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(tolva_test::Has(r.err, "tolva: saved " + c.saved)) << r.err;
    EXPECT_TRUE(tolva_test::Has(r.err, std::string("then SIG") + sigabbrev_np(c.signal) + " came")) << r.err;
    EXPECT_EQ(tolva_test::Lines(r.err), 1u) << r.err;
    // The command's answer (a note id, a name, a path, the script's answers) came too.
    const bool silent = c.args.rfind("zip ", 0) == 0 || c.args.rfind("chunk ", 0) == 0;
    EXPECT_EQ(r.out.empty(), silent) << r.out;
    // A new note is there for the id the command printed.
    if (c.saved == "note ") {
      EXPECT_EQ(Tolva("item dump d.nsf " + r.out.substr(0, r.out.find_first_of("\t\n"))).code, 0);
    }
    if (!c.check.empty()) {
      const tolva_test::HostOutcome shown = Tolva(c.check);
      EXPECT_TRUE(tolva_test::Has(shown.out, c.shows)) << shown.out << shown.err;
    }
  }
  EXPECT_EQ(tolva_test::ReadFile(folder.Path("x/notes.txt")), "attached");
  EXPECT_EQ(tolva_test::ReadFile(folder.Path("u/a.txt")), "a");
}

}  // namespace
