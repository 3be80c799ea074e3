// MIME files as their readers open them: web archives of the demo database (one document, one
// with an attached file, the collection's capsule) in headless Chromium, whose DOM must hold
// the page's text and no MIME text; every .mht and .eml file with CR LF line ends, read by
// Python's email package; a mail box entry as Python's mailbox module splits a file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mime_cli_fixture.h"

namespace {

class WebArchiveCli : public mime_cli::MimeCli {
 protected:
  // The DOM headless Chromium builds for the file (a fresh profile each time), its white space
  // collapsed.
  std::string Dom(const std::string& file) {
    std::string out;
    Run("rm", "-rf profile && mkdir profile", &out);
    Run("/usr/bin/chromium",
        "--headless --no-sandbox --disable-gpu --no-first-run --disable-background-networking "
        "--disable-component-update --disable-sync --user-data-dir='" + folder.Path("profile") +
            "' --dump-dom 'file://" + folder.Path(file) + "' 2>/dev/null",
        &out);
    // Each run of white space as one blank, as the page shows its text: the writer folds long
    // source lines between words.
    std::string shown;
    for (const char ch : out) {
      const bool blank = ch == ' ' || ch == '\n' || ch == '\r' || ch == '\t';
      if (!blank) shown += ch;
      else if (shown.empty() || shown.back() != ' ') shown += ' ';
    }
    return shown;
  }
  // Runs a Python script (the system's, which sees the Debian modules) on the files; its
  // output, "" when it printed nothing.
  std::string Python(const std::string& script, const std::string& args) {
    tolva_test::WriteFile(folder.Path("check.py"), script);
    std::string out;
    const int rc = Run("/usr/bin/python3", "check.py " + args, &out);
    return rc == 0 ? out : "exit " + std::to_string(rc) + ": " + out;
  }
};

// The page of a document, of a document with a file its page shows, of one with a file it does
// not show, and the collection's capsule: each archive's root is the page's own multipart
// (never a mixed one around it), and the browser shows the page.
TEST_F(WebArchiveCli, WebArchivesOpenAsPagesInABrowser) {
  if (!tolva_test::HaveTool("/usr/bin/chromium")) GTEST_SKIP() << "no chromium";
  std::string out;
  ASSERT_EQ(Tolva("demo", &out), 0) << out;
  ASSERT_EQ(Tolva("item export-mime demo.nsf 4 Body a.mht 2>&1", &out), 0) << out;
  ASSERT_EQ(Tolva("item export-mime demo.nsf 8 Body c.mht 2>&1", &out), 0) << out;
  ASSERT_EQ(Tolva("export demo.nsf --formula 'SELECT @All' --format mht --out all.mht 2>&1", &out), 0) << out;
  // A file of the note that its page does not show travels inside the archive.
  tolva_test::WriteFile(folder.Path("minutes.txt"), "The minutes, in full.\n");
  ASSERT_EQ(Tolva("attach demo.nsf 12 minutes.txt 2>&1", &out), 0) << out;
  ASSERT_EQ(Tolva("item export-mime demo.nsf 12 Body d.mht 2>&1", &out), 0) << out;
  // The page alone is its alternative multipart; with pictures or files, the related one.
  EXPECT_EQ(Python("import sys, email\n"
                   "from email import policy\n"
                   "for path in sys.argv[1:]:\n"
                   "    m = email.message_from_binary_file(open(path, 'rb'), policy=policy.default)\n"
                   "    files = [p.get_payload(decode=True) for p in m.walk() if p.get_filename() == 'minutes.txt']\n"
                   "    print(path, m.get_content_type(), files)\n",
                   "a.mht c.mht all.mht d.mht"),
            "a.mht multipart/alternative []\nc.mht multipart/related []\nall.mht multipart/related []\n"
            "d.mht multipart/related [b'The minutes, in full.\\n']\n");
  const struct {
    const char* file;
    std::vector<std::string> texts;
  } cases[] = {
      {"a.mht", {"Revenue grew in every region."}},
      {"c.mht", {"Schöne Grüße vom Rhein!", "text in several scripts"}},
      {"all.mht", {"Revenue grew in every region.", "Schöne Grüße vom Rhein!", "Attendees: Ann, Bob, Chen.",
                   "Tag the release."}},
      {"d.mht", {"Attendees: Ann, Bob, Chen.", "Decisions were recorded."}},
  };
  for (const auto& c : cases) {
    const std::string dom = Dom(c.file);
    ASSERT_NE(dom.find("<body"), std::string::npos) << c.file << "\n" << dom;
    for (const std::string& text : c.texts) EXPECT_NE(dom.find(text), std::string::npos) << c.file << ": " << text << "\n" << dom;
    EXPECT_EQ(dom.find("Content-Type"), std::string::npos) << c.file << "\n" << dom;
    EXPECT_EQ(dom.find("quoted-printable"), std::string::npos) << c.file << "\n" << dom;
  }
}

// Mails and web archives, single and of a collection, to a file and to standard output: CR LF
// ends every line and the mail parser finds no defect. A mail box entry keeps this system's
// LF lines, begins with its separator, and a body line beginning "From " is quoted, so the
// mail box holds one message with the mail's parts.
TEST_F(WebArchiveCli, MimeFilesAreCrLfThroughoutAndMailBoxesLf) {
  std::string out;
  ASSERT_EQ(Tolva("demo", &out), 0) << out;
  for (const char* file : {"a.mht", "c.mht", "c.eml"})
    ASSERT_EQ(Tolva(std::string("item export-mime demo.nsf 8 Body ") + file + " 2>&1", &out), 0) << out;
  ASSERT_EQ(Tolva("item export-mime demo.nsf 4 Body '<stdout>.eml' > s.eml", &out), 0) << out;
  ASSERT_EQ(Tolva("export demo.nsf --formula 'SELECT @All' --format mht --out all.mht 2>&1", &out), 0) << out;
  ASSERT_EQ(Tolva("export demo.nsf --formula 'SELECT @All' --format eml --out mails/m.eml 2>&1", &out), 0) << out;
  EXPECT_EQ(Python(R"PY(
import sys, os, glob, email
from email import policy
files = sys.argv[1:] + sorted(glob.glob('mails/*.eml'))
assert len(files) == 11, files  # five files and the demo's six documents
for path in files:
    data = open(path, 'rb').read()
    if data.count(b'\n') != data.count(b'\r\n') or data.count(b'\r') != data.count(b'\r\n') or b'\r\n' not in data:
        print(path, 'has lines not ended by CR LF')
    m = email.message_from_bytes(data, policy=policy.default)
    for p in m.walk():
        if p.defects: print(path, p.get_content_type(), p.defects)
        for k, v in p.items():
            if getattr(v, 'defects', ()): print(path, k, v.defects)
)PY",
                   "a.mht c.mht c.eml s.eml all.mht"),
            "");

  // A mail's stored parts, to a file and to standard output: the same bytes (a dump of the
  // stored parts in this system's LF lines, which the mail parser reads whole).
  tolva_test::WriteFile(folder.Path("in.eml"),
                        "From: a@example.com\r\nSubject: lines\r\nMIME-Version: 1.0\r\n"
                        "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
                        "Content-Type: text/plain\r\n\r\none\r\ntwo\r\n--b\r\n"
                        "Content-Type: text/html\r\n\r\n<p>one</p>\r\n--b--\r\n");
  ASSERT_EQ(Tolva("new m.nsf x 2>&1", &out), 0) << out;
  ASSERT_EQ(Tolva("item import-mail m.nsf new in.eml 2>&1", &out), 0) << out;
  const std::string mail = out.substr(0, out.find_first_of("\t\n"));
  ASSERT_EQ(Tolva("item mime-parts m.nsf " + mail + " Body --out parts.eml 2>&1", &out), 0) << out;
  ASSERT_EQ(Tolva("item mime-parts m.nsf " + mail + " Body > parts-out.eml", &out), 0) << out;
  EXPECT_EQ(tolva_test::ReadFile(folder.Path("parts.eml")),
            tolva_test::ReadFile(folder.Path("parts-out.eml")));
  EXPECT_EQ(Python(R"PY(
import sys, email
from email import policy
data = open('parts.eml', 'rb').read()
m = email.message_from_bytes(data, policy=policy.default)
assert [p.get_content_type() for p in m.walk()] == ['multipart/mixed', 'text/plain', 'text/html'], data
assert all(not p.defects for p in m.walk()), data
)PY",
                   ""),
            "");

  // A mail box: 8bit keeps the plain text's lines as they are, the first one "From ...".
  ASSERT_EQ(Tolva("new i.nsf 'From the start of a line' 'and a second one' 2>&1", &out), 0) << out;
  const std::string note = out.substr(0, out.find('\n'));
  for (const char* file : {"box.mbox", "box.eml"})
    ASSERT_EQ(Tolva("item export-mime i.nsf " + note + " Body " + file +
                        " --options ContentTransferEncoding=8bit 2>&1",
                    &out),
              0)
        << out;
  EXPECT_EQ(Python(R"PY(
import sys, email, mailbox
from email import policy
data = open('box.mbox', 'rb').read()
assert data.startswith(b'From ') and b'\r' not in data, data[:200]
box = mailbox.mbox('box.mbox')
assert len(box) == 1, len(box)
def parts(m):
    return [(p.get_content_type(), p.get_payload(decode=True)) for p in m.walk() if not p.is_multipart()]
mail = email.message_from_binary_file(open('box.eml', 'rb'), policy=policy.compat32)
got, want = parts(box[0]), parts(mail)
assert [t for t, _ in got] == [t for t, _ in want], (got, want)
for (t, g), (_, w) in zip(got, want):
    if t == 'text/plain':
        assert w.startswith(b'From the start') and g == b'>' + w, (g, w)
    else:
        assert g == w, (t, g, w)
)PY",
                   ""),
            "");
}

}  // namespace
