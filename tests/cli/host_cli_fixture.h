// The set-up the host tests of pages and books share: a data folder with its notes.ini, the
// host run in it, Python (Debian's interpreter, which sees PIL) run on its files, and epubcheck
// over many books in one run.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/process.h"
#include "support/test_env.h"

namespace host_cli {

using Outcome = tolva_test::HostOutcome;

// A mail whose HTML shows one picture (a GIF of one pixel) by its content id.
constexpr char kPictureMail[] =
    "From: a@example.org\nSubject: pic\nMIME-Version: 1.0\nContent-Type: multipart/related; boundary=b\n\n"
    "--b\nContent-Type: text/html\n\n<p>A picture: <img src=\"cid:p@x\"></p>\n"
    "--b\nContent-Type: image/gif\nContent-ID: <p@x>\nContent-Transfer-Encoding: base64\n\n"
    "R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7\n--b--\n";

class HostCli : public ::testing::Test {
 protected:
  void SetUp() override { tolva_test::WriteFile(folder.ini(), "Directory=" + folder.Path("data") + "\n"); }
  // Runs the host with `args` (shell words) in the test's folder.
  Outcome Tolva(const std::string& args) { return tolva_test::RunHost(folder, args); }
  // Runs a Python script in the test's folder; its output, or the failure with it.
  std::string Python(const std::string& script, const std::string& args) {
    tolva_test::WriteFile(folder.Path("check.py"), script);
    std::string out;
    const int rc = tolva_test::RunCommand("cd '" + folder.root() + "' && /usr/bin/python3 check.py " + args + " 2>&1", &out);
    return rc == 0 ? out : "FAILED (" + std::to_string(rc) + ")\n" + out;
  }
  // epubcheck over the books (paths in the test's folder) in one run: "" when every one is
  // clean (no error, no warning).
  std::string CheckBooks(const std::vector<std::string>& books) {
    std::string args;
    for (const std::string& b : books) args += " '" + folder.Path(b) + "'";
    std::string out;
    const int rc = tolva_test::RunCommand(
        "java -cp /usr/share/java/epubcheck.jar '" TOLVA_FIXTURES "/EpubCheckMany.java'" + args + " 2>&1", &out);
    return rc == 0 && out.find("ALL OK") != std::string::npos ? "" : out.empty() ? "epubcheck failed" : out;
  }
  tolva_test::TempDataFolder folder;
};

}  // namespace host_cli
