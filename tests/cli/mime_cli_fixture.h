// The set-up the MIME host tests share: a data folder with i.nsf, mails made by Python's
// email package (tests/fixtures/mail/mime_import_mails.py), imported with `tolva item
// import-mail`, the plain rendering with white space folded, and the database's every row
// through sqlite3; the picture sources and link targets of a page (Python's HTML parser).
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/test_env.h"

namespace mime_cli {

inline const std::string kMails = std::string(TOLVA_FIXTURES) + "/mail/mime_import_mails.py";

class MimeCli : public ::testing::Test {
 protected:
  void SetUp() override {
    tolva_test::WriteFile(folder.ini(), "Directory=" + folder.Path("data") + "\n");
    std::string out;
    ASSERT_EQ(Tolva("new i.nsf first", &out), 0) << out;
  }
  int Run(const std::string& program, const std::string& args, std::string* out) {
    const std::string cmd = "cd '" + folder.root() + "' && NOTES_INI='" + folder.ini() + "' " + program + " " + args;
    out->clear();
    const int st = tolva_test::RunCommand(cmd, out);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  static std::string Bin() {
    const char* bin = std::getenv("TOLVA_BIN");
    return bin ? bin : "tolva";
  }
  // The host's line, standard error with its output (as Run gives it); in this process when
  // the line is a plain one.
  int Tolva(const std::string& args, std::string* out) {
    std::string line = args;
    if (line.size() >= 5 && line.compare(line.size() - 5, 5, " 2>&1") == 0) line.resize(line.size() - 5);
    if (const auto r = tolva_test::RunPlainLineHere(folder.root(), folder.ini(), line, "")) {
      *out = r->out;
      return r->code;
    }
    return Run("'" + Bin() + "'", args, out);
  }
  void Mail(const std::string& args) {
    std::string out;
    ASSERT_EQ(Run("/usr/bin/python3", "'" + kMails + "' " + args, &out), 0) << out;
  }
  // A mail file imported into a new document of i.nsf: its note id.
  std::string Imported(const std::string& file) {
    std::string out;
    EXPECT_EQ(Tolva("item import-mail i.nsf new " + file + " 2>&1", &out), 0) << out;
    const size_t end = out.find_last_not_of("\n");
    const size_t start = out.find_last_of('\n', end);
    return out.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1) + 1);
  }
  // The plain rendering, white space folded.
  std::string Plain(const std::string& note, const std::string& db = "i.nsf") {
    std::string out;
    EXPECT_EQ(Tolva("render " + db + " " + note + " --format 'Plain Text' --out p.txt", &out), 0) << out;
    Run("/usr/bin/python3", "-c \"print(' '.join(open('p.txt', encoding='utf-8').read().split()))\"", &out);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  // Every row of the database, through sqlite3.
  std::string Dump(const std::string& db = "i.nsf") {
    std::string out;
    Run("/usr/bin/python3", "-c \"import sqlite3; print('\\n'.join(sqlite3.connect('data/" + db + "').iterdump()))\"", &out);
    return out;
  }
  std::string File(const std::string& name) { return tolva_test::ReadFile(folder.Path(name)); }
  // Every picture source and link target of a page, one "tag value" per line.
  std::string References(const std::string& page) {
    const std::string script =
        "import html.parser, sys\n"
        "class P(html.parser.HTMLParser):\n"
        "    def handle_starttag(self, tag, attrs):\n"
        "        for k, v in attrs:\n"
        "            if (tag, k) in (('a', 'href'), ('img', 'src')): print(tag, v)\n"
        "P().feed(open(sys.argv[1], encoding='utf-8').read())\n";
    tolva_test::WriteFile(folder.Path("refs.py"), script);
    std::string out;
    EXPECT_EQ(Run("/usr/bin/python3", "refs.py '" + page + "'", &out), 0) << out;
    return out;
  }
  tolva_test::TempDataFolder folder;
};

}  // namespace mime_cli
