// The mail reader: mails Python's email package writes go through `tolva item import-mail` and
// come back through `tolva item mime-parts` with the same parts (Python compares them and
// finds no defect); the header items; a given note's Body replaced; failures; and the
// parser's cases on hand-made mails (headers only at part starts, missing closing
// delimiters, preamble and epilogue once, binary bodies, deep nesting).
#include "convert/mailfile.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "attachments/scanner.h"
#include "convert/mail/mimeitems.h"
#include "platform/notes.h"
#include "platform/search.h"
#include "session/messages.h"
#include "support/process.h"
#include "support/session_test.h"
#include "support/store_support.h"

namespace {

constexpr const char* kPython = "/usr/bin/python3";

std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

class MailCommands : public tolva_test::PlatformTest {
 protected:
  struct Run {
    int exitCode;
    std::string out;
  };
  Run Tolva(const std::string& args) {
    const char* bin = std::getenv("TOLVA_BIN");
    const std::string cmd = "{ cd '" + folder_.root() + "' && NOTES_INI='" + folder_.ini() + "' '" +
                            std::string(bin ? bin : "tolva") + "' " + args + " 2>>'" +
                            folder_.Path("stderr.txt") + "'; }";
    Run r{-1, ""};
    const int st = tolva_test::RunCommand(cmd, &r.out);
    r.exitCode = st >= 0 && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
  }
  std::string Tool(const std::string& args) {
    std::string out;
    tolva_test::RunCommand("cd '" + folder_.root() + "' && " + kPython + " '" +
                               tolva_test::FixturePath("mail/mail_tool.py") + "' " + args,
                           &out);
    return out;
  }
  // Imports the mail into a new document; its note id.
  // The note id of the mail (of its first message: a mail box prints one id a message).
  std::string Import(const std::string& mail) {
    const Run r = Tolva("item import-mail m.nsf new " + mail);
    EXPECT_EQ(r.exitCode, 0) << tolva_test::ReadFile(folder_.Path("stderr.txt"));
    const std::string out = Trimmed(r.out);
    return out.substr(0, out.find('\n'));
  }
  void SetUp() override {
    if (!tolva_test::HaveTool(kPython)) GTEST_SKIP() << "/usr/bin/python3 missing";
    ASSERT_EQ(Tolva("new m.nsf x").exitCode, 0);
  }
  std::string Item(const std::string& id, const char* item) {
    return Trimmed(Tolva("item mime-text m.nsf " + id + " '" + item + "'").out);
  }
};

// A rich-text Body has no MIME parts: the command says what the item is, not that the
// database is damaged.
TEST_F(MailCommands, PartsOfARichTextItemAreRefusedByName) {
  const std::string id = Trimmed(Tolva("new m.nsf y").out);
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(Tolva("item mime-parts m.nsf " + id + " Body").exitCode, 1);
  const std::string said = tolva_test::ReadFile(folder_.Path("stderr.txt"));
  EXPECT_NE(said.find("the item is not a MIME item (it holds rich text)"), std::string::npos) << said;
  EXPECT_EQ(said.find("damaged"), std::string::npos) << said;
}

TEST_F(MailCommands, TheMailOfPythonsEmailComesBackWhole) {
  Tool("write must-show in.eml");
  const std::string id = Import("in.eml");
  ASSERT_FALSE(id.empty());
  ASSERT_EQ(Tolva("item mime-parts m.nsf " + id + " Body --out out.eml").exitCode, 0)
      << tolva_test::ReadFile(folder_.Path("stderr.txt"));
  EXPECT_EQ(Tool("compare in.eml out.eml"), "OK\n");
  EXPECT_EQ(Item(id, "Subject"), "Grüße, Ωμέγα");
  EXPECT_EQ(Item(id, "Subject"), Tool("subject in.eml"));
  EXPECT_EQ(Item(id, "SendTo"), "Bob Müller <bob@example.org>\n\"Doe, Jane\" <jane@example.net>");
  EXPECT_EQ(Item(id, "Principal"), "Ann Example <ann@example.com>");
  EXPECT_EQ(Item(id, "From"), "Ann Example <ann@example.com>");
  EXPECT_EQ(Item(id, "$MessageID"), "<abc.123@example.com>");
  EXPECT_EQ(Item(id, "MIME_Version"), "1.0");
  EXPECT_EQ(Trimmed(Tolva("date --parse \"Tue, 05 Mar 2024 14:07:09 -0500\" --format 7").out),
            "2024-03-05T19:07:09Z");
  // PostedDate holds the Date header's moment.
  tolva_test::Db db = tolva_test::OpenDb("m.nsf");
  tolva_test::Note note = tolva_test::OpenNote(db, std::stoul(id));
  TIMEDATE posted{};
  ASSERT_TRUE(NSFItemGetTime(note, "PostedDate", &posted));
  TIMEDATE expected{};
  char* text = const_cast<char*>("Tue, 05 Mar 2024 14:07:09 -0500");
  ASSERT_EQ(ConvertTextToTIMEDATE(nullptr, nullptr, &text, MAXWORD, &expected), NOERROR);
  EXPECT_EQ(TimeDateDifference(&posted, &expected), 0);
  // Parts: flags 3, type 25, walked by name in order.
  const auto values = tolva_test::ItemValues(note, "Body");
  EXPECT_EQ(values.size(), 7u);  // mixed, alternative, plain, html, closing, attachment, closing
  for (const auto& v : values) EXPECT_EQ(v[0] | (v[1] << 8), TYPE_MIME_PART);
  // The HTML part alone, saying it is UTF-8.
  const Run html = Tolva("item mime-parts m.nsf " + id + " Body --html");
  EXPECT_EQ(html.out,
            "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\"><p>Hello <b>Bob</b> – Ωμέγα</p>\n");
  // The cache to standard output is the same mail.
  const Run cached = Tolva("item mime-parts m.nsf " + id + " Body");
  tolva_test::WriteFile(folder_.Path("cached.eml"), cached.out);
  EXPECT_EQ(Tool("compare in.eml cached.eml"), "OK\n");
}

TEST_F(MailCommands, FurtherMails) {
  for (const char* kind : {"single", "nested", "big", "folded", "mbox"}) {
    SCOPED_TRACE(kind);
    const std::string in = std::string(kind) + ".eml", out = std::string(kind) + ".out.eml";
    Tool(std::string("write ") + kind + " " + in);
    const std::string id = Import(in);
    ASSERT_EQ(Tolva("item mime-parts m.nsf " + id + " Body --out " + out).exitCode, 0);
    EXPECT_EQ(Tool("compare " + in + " " + out), "OK\n");
    EXPECT_EQ(Item(id, "Subject"), Trimmed(Tool("subject " + in)));
    const std::string written = tolva_test::ReadFile(folder_.Path(out));
    if (std::string(kind) == "single") {
      EXPECT_EQ(written.rfind("Content-type: multipart/alternative; \r\n\tBoundary=\"_alt1 ", 0), 0u);
    }
    if (std::string(kind) == "nested") {
      EXPECT_EQ(written.find("This is the preamble."), written.rfind("This is the preamble."));
      EXPECT_NE(written.find("The epilogue."), std::string::npos);
    }
    if (std::string(kind) == "big") {
      tolva_test::Db db = tolva_test::OpenDb("m.nsf");
      tolva_test::Note note = tolva_test::OpenNote(db, std::stoul(id));
      bool spilled = false;
      for (const auto& v : tolva_test::ItemValues(note, "Body")) {
        MimePartView part;
        ASSERT_TRUE(ReadMimePartValue(v.data() + 2, static_cast<DWORD>(v.size() - 2), &part));
        if (part.header.flags & MIME_PART_BODY_IN_DBOBJECT) {
          spilled = true;
          EXPECT_EQ(part.body, "report.pdf");
          DWORD size = 0;
          EXPECT_EQ(GetAttachmentSize(db, note, "report.pdf", &size, 0), NOERROR);
          EXPECT_EQ(size, 200u * 1024u);
        }
      }
      EXPECT_TRUE(spilled);
    }
    if (std::string(kind) == "folded") {
      const std::string copyTo = Item(id, "CopyTo");
      EXPECT_EQ(std::count(copyTo.begin(), copyTo.end(), '\n'), 7) << copyTo;
    }
    if (std::string(kind) == "mbox") {
      EXPECT_EQ(Item(id, "Subject"), "First of two");
      const std::string ids = Trimmed(Tolva("item import-mail m.nsf new " + in).out);
      ASSERT_EQ(std::count(ids.begin(), ids.end(), '\n'), 1) << ids;
      EXPECT_EQ(Item(ids.substr(ids.find('\n') + 1), "Subject"), "Second of two");
    }
  }
}

// A mail box splits where mail programs split it: at a line that starts with "From " (capital
// F, a blank), not at a body line that starts "from " or "FROM " after an empty line. A box
// Python's mailbox writes imports one document per message it reads there, each whole; so does
// a mail of the jwz test corpus that keeps its envelope line, as one message, into a new
// document and into a given one (no word of "other messages").
TEST_F(MailCommands, AMailBoxSplitsOnlyAtItsFromLines) {
  Tool("write box-shapes box.mbox");
  const std::string ids = Trimmed(Tolva("item import-mail m.nsf new box.mbox").out);
  std::vector<std::string> notes;
  for (size_t at = 0; at < ids.size();) {
    const size_t end = std::min(ids.find('\n', at), ids.size());
    notes.push_back(ids.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_EQ(std::to_string(notes.size()), Trimmed(Tool("count box.mbox"))) << ids;
  for (size_t i = 0; i < notes.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string out = "box" + std::to_string(i) + ".eml";
    ASSERT_EQ(Tolva("item mime-parts m.nsf " + notes[i] + " Body --out " + out).exitCode, 0);
    EXPECT_EQ(Tool("compare box.mbox " + out + " " + std::to_string(i)), "OK\n");
    EXPECT_EQ(Item(notes[i], "Subject"), "Shape " + std::to_string(i + 1));
  }
  const std::string jwz = "/usr/share/gocode/src/github.com/gatherstars-com/jwz/test/testdata/ham/"
                          "0240.01e0e10c03592e64df9a077f2cd56aba.eml";
  if (!std::filesystem::exists(jwz)) GTEST_SKIP() << jwz << " is missing (golang-github-gatherstars-com-jwz-dev)";
  std::filesystem::copy_file(jwz, folder_.Path("jwz.eml"));
  std::filesystem::remove(folder_.Path("stderr.txt"));
  const std::string one = Trimmed(Tolva("item import-mail m.nsf new jwz.eml").out);
  ASSERT_EQ(one.find('\n'), std::string::npos) << one;
  ASSERT_FALSE(one.empty()) << tolva_test::ReadFile(folder_.Path("stderr.txt"));
  ASSERT_EQ(Tolva("item import-mail m.nsf " + one + " jwz.eml").exitCode, 0);
  EXPECT_EQ(tolva_test::ReadFile(folder_.Path("stderr.txt")), "");
  ASSERT_EQ(Tolva("item mime-parts m.nsf " + one + " Body --out jwz.out.eml").exitCode, 0);
  EXPECT_EQ(Tool("compare jwz.eml jwz.out.eml"), "OK\n");
  EXPECT_NE(tolva_test::ReadFile(folder_.Path("jwz.out.eml")).find("\r\nfrom the University of Massachusetts."),
            std::string::npos);
}

TEST_F(MailCommands, AGivenNotesBodyIsReplacedAndFailuresExitOne) {
  Tool("write big big.eml");
  Tool("write single single.eml");
  const std::string id = Import("big.eml");
  ASSERT_EQ(Tolva("item import-mail m.nsf " + id + " single.eml").exitCode, 0);
  tolva_test::Db db = tolva_test::OpenDb("m.nsf");
  {
    tolva_test::Note note = tolva_test::OpenNote(db, std::stoul(id));
    EXPECT_EQ(tolva_test::ItemValues(note, "Body").size(), 1u);
    // The spilled body of the mail before went with it.
    EXPECT_NE(FindAttachmentByName(note, "report.pdf", 0, nullptr, 0), NOERROR);
  }
  EXPECT_EQ(Item(id, "Subject"), "Just text");
  // Also by hexadecimal note id and by UNID.
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%lx", std::stoul(id));
  EXPECT_EQ(Tolva(std::string("item import-mail m.nsf ") + hex + " single.eml").exitCode, 0);
  EXPECT_EQ(Tolva("item import-mail m.nsf new missing.eml").exitCode, 1);
  EXPECT_NE(tolva_test::ReadFile(folder_.Path("stderr.txt")).find("missing.eml"), std::string::npos);
  EXPECT_EQ(Tolva("item import-mail m.nsf 99996 single.eml").exitCode, 1);
  EXPECT_EQ(Tolva("item import-mail nothere.nsf new single.eml").exitCode, 1);
  EXPECT_EQ(Tolva("item import-mail m.nsf twelve single.eml").exitCode, 2);
  EXPECT_EQ(Tolva("item import-mail m.nsf new").exitCode, 2);
  EXPECT_EQ(Tolva("item mime-parts m.nsf " + id + " Nothing --out x.eml").exitCode, 1);
  EXPECT_FALSE(std::filesystem::exists(folder_.Path("x.eml")));
  EXPECT_EQ(Tolva("item mime-parts m.nsf " + id + " Body --bogus").exitCode, 2);
}

// A file that holds no mail is refused and stores nothing; a multipart left open imports with
// one warning line.
TEST_F(MailCommands, NoMailIsRefusedAndAnOpenMultipartWarnsOnce) {
  const struct {
    const char* name;
    std::string text;
  } refused[] = {{"empty.eml", ""},
                 {"text.eml", "just some words\nand more\n"},
                 {"blank.eml", "\n\nbody after an empty line\n"},
                 {"box.eml", "From someone Tue Mar  5 14:07:09 2024\n\nbody\n"}};
  for (const auto& r : refused) {
    tolva_test::WriteFile(folder_.Path(r.name), r.text);
    const Run run = Tolva(std::string("item import-mail m.nsf new ") + r.name);
    EXPECT_EQ(run.exitCode, 1) << r.name;
    EXPECT_EQ(run.out, "") << r.name;
  }
  tolva_test::WriteFile(folder_.Path("open.eml"),
                        "Subject: open\nContent-Type: multipart/mixed; boundary=o\n\n--o\n"
                        "Content-Type: multipart/alternative; boundary=i\n\n--i\nContent-Type: text/plain\n\ntext\n");
  std::filesystem::remove(folder_.Path("stderr.txt"));
  const std::string id = Import("open.eml");
  EXPECT_FALSE(id.empty());
  const std::string warnings = tolva_test::ReadFile(folder_.Path("stderr.txt"));
  EXPECT_EQ(std::count(warnings.begin(), warnings.end(), '\n'), 1) << warnings;
  EXPECT_NE(warnings.find("no closing delimiter"), std::string::npos) << warnings;
  // The refused files stored nothing: the documents are the one made at set-up and the mail.
  tolva_test::Db db = tolva_test::OpenDb("m.nsf");
  std::vector<NOTEID> ids;
  ASSERT_EQ(NSFSearch(
                db, 0, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr,
                [](void* ctx, const SEARCH_MATCH* m, const void*) -> STATUS {
                  static_cast<std::vector<NOTEID>*>(ctx)->push_back(m->ID);
                  return NOERROR;
                },
                &ids, nullptr),
            NOERROR);
  EXPECT_EQ(ids.size(), 2u);
  EXPECT_EQ(std::to_string(ids.back()), id);
}

// ---- the parser on hand-made mails --------------------------------------------------------

class MailReader : public tolva_test::SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    db = tolva_test::CreateDb("r.nsf");
    note = tolva_test::NewNote(db);
  }
  struct Part {
    int type;
    std::string boundary, headers, body;
  };
  std::vector<Part> Read(const std::string& mail) {
    EXPECT_EQ(ImportMailText(s.get(), note, mail), NOERROR);
    std::vector<Part> parts;
    for (const auto& v : tolva_test::ItemValues(note, "Body")) {
      MimePartView p;
      EXPECT_TRUE(ReadMimePartValue(v.data() + 2, static_cast<DWORD>(v.size() - 2), &p));
      parts.push_back({p.header.partType, std::string(p.boundary), std::string(p.headers),
                       std::string(p.body)});
    }
    return parts;
  }
  // The parts written out again (LF line ends).
  std::string Written() {
    const std::string path = folder_.Path("w.eml");
    FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_EQ(WriteMimeItemsByName(s.get(), note, "Body", f, 0), NOERROR);
    std::fclose(f);
    return tolva_test::ReadFile(path);
  }
  tolva_test::Db db;
  tolva_test::Note note;
};

TEST_F(MailReader, PartsAndTheirTexts) {
  const std::string mail =
      "From: a@x.example\n"
      "X-Custom: kept\n"
      "Content-Type: multipart/mixed; boundary=\"b1\"\n"
      "\n"
      "preamble\n"
      "--b1\n"
      "Content-Type: text/plain\n"
      "\n"
      "Content-Type: not a header here\n"
      "--b1x is no delimiter\n"
      "--b1\n"
      "Content-Type: multipart/alternative; boundary=b2\n"
      "\n"
      "--b2\n"
      "\n"
      "no headers\n"
      "--b1--\n"
      "epilogue\n";
  const auto parts = Read(mail);
  ASSERT_EQ(parts.size(), 6u);
  EXPECT_EQ(parts[0].type, MIME_PART_PROLOG);
  EXPECT_EQ(parts[0].headers, "X-Custom: kept\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n");
  EXPECT_EQ(parts[0].body, "preamble");
  EXPECT_EQ(parts[1].boundary, "\r\n--b1\r\n");
  EXPECT_EQ(parts[1].body, "Content-Type: not a header here\r\n--b1x is no delimiter");
  EXPECT_EQ(parts[2].type, MIME_PART_PROLOG);
  EXPECT_EQ(parts[2].body, "");
  EXPECT_EQ(parts[3].boundary, "--b2\r\n");
  EXPECT_EQ(parts[3].headers, "\r\n");
  EXPECT_EQ(parts[3].body, "no headers");
  // The inner multipart had no closing delimiter: it is closed before the outer one.
  EXPECT_EQ(parts[4].type, MIME_PART_EPILOG);
  EXPECT_EQ(parts[4].boundary, "\r\n--b2--");
  EXPECT_EQ(parts[5].type, MIME_PART_EPILOG);
  EXPECT_EQ(parts[5].boundary, "\r\n--b1--\r\n");
  EXPECT_EQ(parts[5].body, "epilogue\r\n");
  // Written back: the mail, with the inner closing delimiter added.
  EXPECT_EQ(Written(),
            "X-Custom: kept\nContent-Type: multipart/mixed; boundary=\"b1\"\n\npreamble\n--b1\n"
            "Content-Type: text/plain\n\nContent-Type: not a header here\n--b1x is no delimiter\n"
            "--b1\nContent-Type: multipart/alternative; boundary=b2\n\n--b2\n\nno headers\n--b2--\n"
            "--b1--\nepilogue\n");
}

TEST_F(MailReader, HeadersAndBodies) {
  const std::string binary("\x00\xff\n\r\x01 \n", 7);
  const std::string mail =
      "From: =?UTF-8?B?w4VzYQ==?= <asa@x.example>\r\n"
      "Sender: Bot <bot@x.example>\r\n"
      "To: undisclosed-recipients:;\r\n"
      "Cc: Team: c1@x.example, \"Lee, Ann\" <c2@x.example>;, c3@x.example\r\n"
      "Subject: =?iso-8859-1?q?Gr=FC=DFe?=\r\n"
      "  =?UTF-8?B?zqnOvM6tzrPOsQ==?= and\r\n"
      "\tmore\r\n"
      "Date: not a date at all\r\n"
      "Content-Type: application/octet-stream\r\n"
      "Content-Transfer-Encoding: binary\r\n"
      "\r\n" + binary;
  const auto parts = Read(mail);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].type, MIME_PART_BODY);
  EXPECT_EQ(parts[0].body, binary);  // byte for byte
  EXPECT_NE(parts[0].headers.find("Date: not a date at all\r\n"), std::string::npos);
  char text[256];
  NSFItemGetText(note, "Subject", text, sizeof text);
  EXPECT_EQ(Utf8FromLmbcs(text), "GrüßeΩμέγα and\tmore");
  NSFItemGetText(note, "From", text, sizeof text);
  EXPECT_STREQ(text, "Bot <bot@x.example>");
  NSFItemGetText(note, "Principal", text, sizeof text);
  EXPECT_EQ(Utf8FromLmbcs(text), "Åsa <asa@x.example>");
  EXPECT_FALSE(NSFItemIsPresent(note, "SendTo", MAXWORD));
  ASSERT_EQ(NSFItemGetTextListEntries(note, "CopyTo"), 3);
  NSFItemGetTextListEntry(note, "CopyTo", 1, text, sizeof text);
  EXPECT_STREQ(text, "\"Lee, Ann\" <c2@x.example>");
  EXPECT_FALSE(NSFItemIsPresent(note, "PostedDate", MAXWORD));
  // The binary body goes out as base64 and decodes to the same bytes.
  const std::string written = Written();
  EXPECT_NE(written.find("Content-Transfer-Encoding: base64\n\nAP8KDQEgCg==\n"), std::string::npos) << written;
}

// A stray blank before the first header (seen in real mails) leaves the header block whole:
// the mail is no text without headers, and its first header is kept.
TEST_F(MailReader, AnIndentedFirstHeaderIsStillAHeader) {
  const auto parts = Read(" From: Ann <ann@x.example>\nSubject: plain text\nContent-Type: text/plain\n\nA text\n");
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].body, "A text\r\n");
  char text[256];
  NSFItemGetText(note, "Subject", text, sizeof text);
  EXPECT_STREQ(text, "plain text");
  NSFItemGetText(note, "From", text, sizeof text);
  EXPECT_STREQ(text, "Ann <ann@x.example>");
}

// A mail some program saved with headers of its own before the envelope line ("Forwarded:",
// then "From sender date", then the mail's headers) keeps its headers: the envelope line among
// them is passed over, as mail readers pass over it, not taken for the start of the body.
TEST_F(MailReader, AnEnvelopeLineAmongTheHeadersIsPassedOver) {
  const auto parts = Read("Forwarded: Wed, 09 Oct 2002 11:09:47 +0100\nFrom fork@x.example  Wed Oct  9 10:55:17 2002\n"
                          "Subject: kept\nContent-Type: text/plain\n\nThe body.\n");
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].body, "The body.\r\n");
  EXPECT_EQ(parts[0].headers, "Forwarded: Wed, 09 Oct 2002 11:09:47 +0100\r\nContent-Type: text/plain\r\n\r\n");
  char text[64];
  NSFItemGetText(note, "Subject", text, sizeof text);
  EXPECT_STREQ(text, "kept");
}

TEST_F(MailReader, DeepNestingAndMailBoxes) {
  std::string mail = "Subject: deep\n";
  const int depth = 300;
  for (int i = 0; i < depth; ++i)
    mail += "Content-Type: multipart/mixed; boundary=\"d" + std::to_string(i) + "\"\n\n--d" +
            std::to_string(i) + "\n";
  mail += "Content-Type: text/plain\n\ninnermost\n";
  for (int i = depth - 1; i >= 0; --i) mail += "--d" + std::to_string(i) + "--\n";
  const auto parts = Read(mail);
  EXPECT_EQ(parts.size(), 2u * depth + 1);
  EXPECT_NE(Written().find("innermost\n--d299--\n--d298--"), std::string::npos);

  // A mail box: its first message only; the "From " line is no header.
  const auto box = Read("From someone Tue Mar  5 14:07:09 2024\nSubject: one\n\nbody one\n\n"
                        "From other Tue Mar  5 14:08:09 2024\nSubject: two\n\nbody two\n");
  ASSERT_EQ(box.size(), 1u);
  EXPECT_EQ(box[0].body, "body one\r\n");
  char text[64];
  NSFItemGetText(note, "Subject", text, sizeof text);
  EXPECT_STREQ(text, "one");
  // Steps go to the log when tracing.
  gTraceLevel = 1;
  nrt_test::ClearLog();
  Read("Subject: s\nX-Other: o\n\nb\n");
  bool setting = false, unknown = false;
  for (const std::string& line : nrt_test::LogLines()) {
    setting = setting || line.find("DBG: Setting value of 'Subject' because 'Subject' was found") != std::string::npos;
    unknown = unknown || line.find("DBG: Unable to find mime field for 'X-Other'") != std::string::npos;
  }
  EXPECT_TRUE(setting);
  EXPECT_TRUE(unknown);
}

// Where a mail box's messages part: at a line that starts with exactly "From " after an empty
// line, or at one that reads as an envelope ("From sender weekday month day time year", as a
// box made of mails put one after another holds it) after any line. A line that starts "from ",
// "FROM " or ">From " is a line of the message; so is "From " in prose right after a line of
// text. The empty line before a separator is the box's, not the message's.
TEST(MailBox, MessagesPartAtTheirFromLines) {
  const std::string a = "From a@x.example Tue Mar  5 14:07:09 2024\n", b = "From b@x.example Wed Mar  6 09:00:00 2024\n";
  const struct {
    const char* what;
    std::string box;
    std::vector<std::string> messages;
  } cases[] = {
      {"a body line starting 'from '", a + "Subject: s\n\nIt comes\n\nfrom the University.\n",
       {a + "Subject: s\n\nIt comes\n\nfrom the University.\n"}},
      {"'FROM ' and '>From '", a + "Subject: s\n\nFROM US\n\n>From an old box\n",
       {a + "Subject: s\n\nFROM US\n\n>From an old box\n"}},
      {"two messages", a + "Subject: 1\n\none\n\n" + b + "Subject: 2\n\ntwo\n",
       {a + "Subject: 1\n\none\n", b + "Subject: 2\n\ntwo\n"}},
      {"prose after a line of text", a + "Subject: s\n\nwords\nFrom here on, more words.\n",
       {a + "Subject: s\n\nwords\nFrom here on, more words.\n"}},
      {"an envelope right after a line of text", a + "Subject: 1\n\none\n" + b + "Subject: 2\n\ntwo\n",
       {a + "Subject: 1\n\none\n", b + "Subject: 2\n\ntwo\n"}},
      {"CR LF lines", "From a Tue Mar  5 14:07:09 2024\r\nSubject: 1\r\n\r\none\r\n\r\nFrom b Tue Mar  5 14:07:09 2024\r\n",
       {"From a Tue Mar  5 14:07:09 2024\r\nSubject: 1\r\n\r\none\r\n", "From b Tue Mar  5 14:07:09 2024\r\n"}},
      {"no box: no envelope first", "Subject: s\n\nx\n\n" + b + "Subject: 2\n\n",
       {"Subject: s\n\nx\n\n" + b + "Subject: 2\n\n"}},
      {"no box: 'from ' first", "from a Tue Mar  5 14:07:09 2024\nSubject: s\n\n" + b,
       {"from a Tue Mar  5 14:07:09 2024\nSubject: s\n\n" + b}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> got;
    for (std::string_view m : MailBoxMessages(c.box)) got.emplace_back(m);
    EXPECT_EQ(got, c.messages);
  }
}

// The address lists: every address an entry in order, up to the most a text list holds; past
// that the mail is refused before the note changes, with a message naming the header.
TEST_F(MailReader, AddressListsUpToTheirLimit) {
  const auto mail = [](size_t to, size_t cc) {
    const auto list = [](const char* stem, size_t n) {
      std::string out;
      for (size_t i = 1; i <= n; ++i) out += (i > 1 ? (i % 10 == 1 ? ",\r\n " : ", ") : "") + std::string(stem) + std::to_string(i) + "@example.org";
      return out;
    };
    return "To: " + list("a", to) + "\r\nCc: " + list("c", cc) + "\r\nSubject: many\r\n\r\nwords\r\n";
  };
  ASSERT_EQ(ImportMailText(s.get(), note, mail(kMailAddressListMax, 3)), NOERROR);
  ASSERT_EQ(NSFItemGetTextListEntries(note, "SendTo"), kMailAddressListMax);
  char text[64];
  for (const WORD i : {WORD(0), WORD(9), WORD(10), WORD(kMailAddressListMax - 1)}) {
    NSFItemGetTextListEntry(note, "SendTo", i, text, sizeof text);
    EXPECT_EQ(std::string(text), "a" + std::to_string(i + 1) + "@example.org");
  }
  ASSERT_EQ(NSFItemGetTextListEntries(note, "CopyTo"), 3);
  NSFItemGetTextListEntry(note, "CopyTo", 2, text, sizeof text);
  EXPECT_STREQ(text, "c3@example.org");

  const auto before = tolva_test::ItemValues(note, "SendTo");
  const auto body = tolva_test::ItemValues(note, "Body");
  nrt_test::CaptureMessages();
  EXPECT_EQ(ImportMailText(s.get(), note, mail(1, kMailAddressListMax + 1)), ERR_NOT_FIT);
  const std::vector<std::string> messages = nrt_test::Messages();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(), "Quarn: the Cc header holds 65536 addresses; a list holds at most 65535");
  EXPECT_EQ(tolva_test::ItemValues(note, "SendTo"), before);
  EXPECT_EQ(tolva_test::ItemValues(note, "Body"), body);
  NSFItemGetText(note, "Subject", text, sizeof text);
  EXPECT_STREQ(text, "many");
}

// A header value past what one item holds (a Subject of 100,000 characters, an address of
// 70,000) is kept as far as its whole characters fit, and a warning names the header, the item
// and what was kept.
TEST_F(MailReader, AValueCutToFitItsItemIsNamed) {
  // A snowman (three bytes in LMBCS) across the cut: no part of it is kept.
  const std::string subject = std::string(64998, 's') + "\xE2\x98\x83" + std::string(35000, 't');
  const std::string address = std::string(70000, 'a') + "@example.org";
  nrt_test::CaptureMessages();
  ASSERT_EQ(ImportMailText(s.get(), note, "To: b@example.org, " + address + "\r\nSubject: " + subject +
                                              "\r\n\r\nwords\r\n"),
            NOERROR);
  const std::vector<std::string> messages = nrt_test::Messages();
  OSSetMessageRoutine(nullptr);
  std::vector<char> text(70000);
  const WORD got = NSFItemGetText(note, "Subject", text.data(), static_cast<WORD>(65535));
  EXPECT_EQ(got, 64998);
  EXPECT_TRUE(std::string(text.data(), got) == std::string(64998, 's'));
  ASSERT_EQ(NSFItemGetTextListEntries(note, "SendTo"), 2);
  EXPECT_EQ(NSFItemGetTextListEntry(note, "SendTo", 1, text.data(), 65535), 65000);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], "Quarn: Warning: the To header's address 2 holds 70012 bytes; item SendTo keeps its first 65000");
  EXPECT_EQ(messages[1], "Quarn: Warning: the Subject header holds 100001 bytes; item Subject keeps its first 64998");
}

// A header block no part item can hold (a header of 100,000 bytes) is refused with a message
// that says which part and how much, not with a bare "does not fit".
TEST_F(MailReader, AHeaderBlockPastAPartItemIsRefusedByName) {
  nrt_test::CaptureMessages();
  EXPECT_EQ(ImportMailText(s.get(), note, "From: a@example.org\r\nX-Long: " + std::string(100000, 'x') +
                                              "\r\nSubject: s\r\n\r\nwords\r\n"),
            ERR_NOT_FIT);
  const std::vector<std::string> messages = nrt_test::Messages();
  OSSetMessageRoutine(nullptr);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "Quarn: the headers of MIME part 1 hold 100012 bytes and its boundary line 0; a part's "
                         "headers and boundary line hold at most 65386 bytes together");
}

// A box is read and saved one message at a time: with no more than three note handles free,
// a box of ten messages imports (each note is closed once saved). A message that is no mail
// stores none of the box, and the message that says so names it by its number and its "From "
// line.
TEST_F(MailReader, ABoxImportsOneMessageAtATime) {
  std::string box;
  for (int i = 1; i <= 10; ++i)
    box += "From m" + std::to_string(i) + "@x.example Tue Mar  5 14:07:09 2024\nSubject: " + std::to_string(i) +
           "\n\nbody " + std::to_string(i) + "\n\n";
  tolva_test::WriteFile(folder_.Path("ten.mbox"), box);
  std::vector<NOTEHANDLE> held;
  for (NOTEHANDLE h = 0; NSFNoteCreate(db, &h) == NOERROR;) held.push_back(h);
  ASSERT_GT(held.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    NSFNoteClose(held.back());
    held.pop_back();
  }
  std::vector<NOTEID> ids;
  const STATUS st = ImportMailBoxFile(s.get(), db, folder_.Path("ten.mbox").c_str(), &ids);
  for (NOTEHANDLE h : held) NSFNoteClose(h);
  ASSERT_EQ(st, NOERROR);
  ASSERT_EQ(ids.size(), 10u);
  for (int i : {0, 9}) {
    tolva_test::Note saved = tolva_test::OpenNote(db, ids[i]);
    char text[16];
    NSFItemGetText(saved, "Subject", text, sizeof text);
    EXPECT_EQ(std::string(text), std::to_string(i + 1));
  }

  // The fourth message has no header: nothing of the box is stored.
  const size_t fourth = box.find("From m4@");
  const std::string refused = box.substr(0, box.find('\n', fourth) + 1) + "\nno headers\n\n" +
                              box.substr(box.find("From m5@"));
  tolva_test::WriteFile(folder_.Path("refused.mbox"), refused);
  nrt_test::CaptureMessages();
  EXPECT_EQ(ImportMailBoxFile(s.get(), db, folder_.Path("refused.mbox").c_str(), &ids), ERR_BAD_ARG);
  const std::vector<std::string> messages = nrt_test::Messages();
  EXPECT_TRUE(ids.empty());
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "Quarn: " + folder_.Path("refused.mbox") +
                             ", message 4 (From m4@x.example Tue Mar  5 14:07:09 2024) has no mail headers");
  std::vector<NOTEID> all;
  ASSERT_EQ(NSFSearch(
                db, 0, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr,
                [](void* ctx, const SEARCH_MATCH* m, const void*) -> STATUS {
                  static_cast<std::vector<NOTEID>*>(ctx)->push_back(m->ID);
                  return NOERROR;
                },
                &all, nullptr),
            NOERROR);
  EXPECT_EQ(all.size(), 10u);  // the ten of the first box; the note made at set-up was never saved
}

TEST_F(MailReader, FilesAndVersions) {
  NOTEID id = 0;
  EXPECT_EQ(ImportMailFile(s.get(), 0, 0, folder_.Path("x.eml").c_str(), &id), ERR_BAD_ARG);
  EXPECT_EQ(ImportMailFile(s.get(), db, 0, nullptr, &id), ERR_BAD_ARG);
  EXPECT_EQ(ImportMailFile(s.get(), db, 0, folder_.Path("missing.eml").c_str(), &id), ERR_FILE);
  tolva_test::WriteFile(folder_.Path("x.eml"), "Subject: file\n\nfrom a file\n");
  ASSERT_EQ(ImportMailFile(s.get(), db, 0, folder_.Path("x.eml").c_str(), &id), NOERROR);
  EXPECT_NE(id, 0u);
  tolva_test::Note saved = tolva_test::OpenNote(db, id);
  char text[64];
  NSFItemGetText(saved, "Subject", text, sizeof text);
  EXPECT_STREQ(text, "file");
  EXPECT_DOUBLE_EQ(GetLibraryVersion(), 5.75);
  EXPECT_GT(GetCompiledVersion(), 0.0);
  EXPECT_EQ(ImportMailText(s.get(), 0, "x"), ERR_BAD_ARG);
}

}  // namespace
