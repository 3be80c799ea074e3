// `tolva item from-mime`, `item cid-to-disk` and the INLINE road of `chunk … append-html` as a
// user runs them, on mails made by Python's email package; renderings compared word for word,
// the database compared through sqlite3 before and after a failure, files compared byte for
// byte, and a local HTTP server counting the requests a remote picture could make.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "mime_cli_fixture.h"

namespace {

class MimeImportCli : public mime_cli::MimeCli {
 protected:
  // A damaged mail `note` on every road of `commands`: each succeeds and prints `warning`, after
  // the document's name, as its one line (a command that sends its output to standard output
  // redirects it itself); the files it writes show the mail's words (a book's and a calendar's
  // aside) and none is named `absent`. The stored mail stays as it came, and a conversion into
  // the note warns the same and keeps the words.
  void ExpectEachRoadWarnsOnce(const std::string& note, const std::vector<std::string>& commands,
                               const std::string& warning, const std::string& absent = "") {
    const std::string before = Dump();
    std::string out;
    for (const std::string& command : commands) {
      SCOPED_TRACE(command);
      std::filesystem::remove_all(folder.Path("out"));
      std::filesystem::create_directories(folder.Path("out"));
      ASSERT_EQ(Tolva(command.find('>') == std::string::npos ? command + " 2>&1" : command, &out), 0) << out;
      EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
      EXPECT_EQ(out.rfind("Document ", 0), 0u) << out;
      EXPECT_EQ(out.size() - out.find(':'), warning.size()) << out;
      EXPECT_TRUE(tolva_test::Has(out, warning)) << out;
      const bool words = command.find("epub") == std::string::npos && command.find(".ics") == std::string::npos;
      std::string shown;
      for (const std::string& name : tolva_test::TreeNames(folder.Path("out"))) {
        if (!absent.empty()) {
          EXPECT_EQ(name.find(absent), std::string::npos) << name;
        }
        if (words && name.find('.') != std::string::npos) shown += File("out/" + name);
      }
      if (words) {
        EXPECT_TRUE(tolva_test::Has(shown, "html words")) << shown;
      }
    }
    EXPECT_EQ(Dump(), before);
    ASSERT_EQ(Tolva("item from-mime i.nsf " + note + " Body 2>&1", &out), 0) << out;
    EXPECT_TRUE(tolva_test::Has(out, warning)) << out;
    EXPECT_EQ(Plain(note), "html words");
  }
};
using mime_cli::kMails;

TEST_F(MimeImportCli, MailBecomesRichText) {
  Mail("must-show in.eml");
  std::string out;
  const std::string note = Imported("in.eml");
  ASSERT_EQ(Tolva("item from-mime i.nsf " + note + " Body 2>&1", &out), 0) << out;
  EXPECT_EQ(Plain(note), "Alpha bravo charlie.");
  // "bravo" is bold in the records (attributes byte 01 of its font id).
  ASSERT_EQ(Tolva("records i.nsf " + note + " Body", &out), 0);
  EXPECT_NE(out.find("0A000101\tbravo"), std::string::npos) << out;
  EXPECT_NE(out.find("0A000001\tAlpha"), std::string::npos) << out;

  ASSERT_EQ(Tolva("new h.nsf y", &out), 0);
  const std::string h = out.substr(0, out.find('\n'));
  ASSERT_EQ(Tolva("chunk h.nsf " + h + " Body Everything append-html INLINE '<p>Inline <i>html</i></p>' 2>&1", &out), 0)
      << out;
  EXPECT_EQ(Plain(h, "h.nsf"), "y Inline html");  // the HTML's paragraph is one of its own
}

// Each plain rendering holds the source's words exactly: every character set, transfer
// encoding and shape (a plain part alone keeps its line breaks; BOMs and non-breaking spaces
// in the text).
TEST_F(MimeImportCli, CharacterSetsAndEncodings) {
  for (const char* cs : {"utf-8", "iso-8859-1", "windows-1252", "euc-kr", "iso-2022-jp", "gb2312", "big5"}) {
    for (const char* cte : {"quoted-printable", "base64", "8bit"}) {
      for (const char* shape : {"html", "plain"}) {
        const std::string what = std::string(cs) + " " + cte + " " + shape;
        Mail(std::string("charset c.eml ") + cs + " " + cte + " " + shape);
        const std::string note = Imported("c.eml");
        std::string out;
        ASSERT_EQ(Tolva("item from-mime i.nsf " + note + " Body 2>&1", &out), 0) << what << out;
        EXPECT_EQ(Plain(note), File("c.eml.words")) << what;
        if (std::string(shape) == "plain") {
          ASSERT_EQ(Tolva("render i.nsf " + note + " --format 'Plain Text' --out raw.txt", &out), 0);
          EXPECT_NE(File("raw.txt").find("\nsecond line"), std::string::npos) << what << File("raw.txt");
        }
      }
    }
  }
}

// Inline pictures become graphics of the parts' bytes (read back through the MIME export and
// Python's email parser), inline PDFs attachments of their names (an unnamed one "partN.pdf",
// N its place among the message's parts).
TEST_F(MimeImportCli, PicturesAndInlineAttachments) {
  Mail("images m.eml");
  const std::string note = Imported("m.eml");
  std::string out;
  ASSERT_EQ(Tolva("item from-mime i.nsf " + note + " Body 2>&1", &out), 0) << out;
  ASSERT_EQ(Tolva("attachments i.nsf " + note, &out), 0) << out;
  EXPECT_NE(out.find("R\xC3\xA9sum\xC3\xA9.pdf"), std::string::npos) << out;
  const size_t part = out.find("\npart");
  ASSERT_NE(part, std::string::npos) << out;
  const std::string unnamed = out.substr(part + 1, out.find('\t', part) - part - 1);
  EXPECT_EQ(unnamed.substr(unnamed.size() - 4), ".pdf") << out;
  Run("mkdir", "x", &out);
  ASSERT_EQ(Tolva("extract i.nsf " + note + " " + unnamed + " x", &out), 0) << out;
  EXPECT_EQ(File("x/" + unnamed), File("m.eml.pdf2"));

  ASSERT_EQ(Tolva("item export-mime i.nsf " + note + " Body back.eml", &out), 0) << out;
  const std::string script =
      "import email, email.policy, sys\n"
      "m = email.message_from_binary_file(open('back.eml', 'rb'), policy=email.policy.default)\n"
      "images = [p.get_content() for p in m.walk() if p.get_content_maintype() == 'image']\n"
      "want = [open('m.eml.' + c, 'rb').read() for c in ('g@x', 'p@x', 'j@x')]\n"
      "print(sum(1 for w in want if w in images), len(images))\n";
  tolva_test::WriteFile(folder.Path("check.py"), script);
  ASSERT_EQ(Run("/usr/bin/python3", "check.py", &out), 0) << out;
  EXPECT_EQ(out, "3 3\n");
}

// Refused content (an SVG picture, one inside a page of nested tables) answers its status and
// leaves the database as it was.
TEST_F(MimeImportCli, FailuresChangeNothing) {
  Mail("svg svg.eml");
  Mail("nested nested.eml");
  Mail("images only.eml");
  struct Case {
    const char* file;
    const char* item;
    const char* status;
  } cases[] = {
      {"svg.eml", "Body", "status 14409"},
      {"nested.eml", "Body", "status 14409"},
      {"only.eml", "NoSuchItem", "does not exist: Note item not found (status 546)"},
  };
  for (const Case& c : cases) {
    const std::string note = Imported(c.file);
    const std::string before = Dump();
    std::string out;
    EXPECT_EQ(Tolva("item from-mime i.nsf " + note + " " + c.item + " 2>&1", &out), 1) << c.file;
    EXPECT_NE(out.find(c.status), std::string::npos) << c.file << out;
    if (std::string(c.file) == "svg.eml") {
      EXPECT_NE(out.find("Rendering skipped due to SVG images"), std::string::npos);
    }
    EXPECT_EQ(Dump(), before) << c.file;
  }
}

TEST_F(MimeImportCli, RemotePicturesAreNeverFetched) {
  std::string out;
  ASSERT_EQ(Run("/usr/bin/python3",
                "'" + std::string(TOLVA_FIXTURES) + "/mail/remote_images.py' '" + Bin() + "' '" + kMails +
                    "' 2>&1",
                &out),
            0)
      << out;
  EXPECT_NE(out.find("no remote plain words\n"), std::string::npos) << out;
  EXPECT_NE(out.find("delayed-ok remote html words\n"), std::string::npos) << out;
  EXPECT_NE(out.find("default remote html words\n"), std::string::npos) << out;
  EXPECT_NE(out.find("requests 0\n"), std::string::npos) << out;
}

// The message's pictures and PDF written into FOLDER (names from the parts kept inside it),
// the HTML part pointing at them.
TEST_F(MimeImportCli, CidToDisk) {
  Mail("cid cid.eml");
  const std::string note = Imported("cid.eml");
  std::string out;
  ASSERT_EQ(Tolva("item cid-to-disk i.nsf " + note + " out/files 2>&1", &out), 0) << out;
  EXPECT_EQ(out, "1\n");
  EXPECT_EQ(File("out/files/x.gif"), File("cid.eml.gif"));
  EXPECT_EQ(File("out/files/abs.png"), File("cid.eml.png"));
  EXPECT_EQ(File("out/files/doc.pdf"), File("cid.eml.pdf"));
  EXPECT_EQ(File("x.gif"), "");
  ASSERT_EQ(Tolva("item mime-parts i.nsf " + note + " Body --html", &out), 0) << out;
  EXPECT_NE(out.find("src=\"files/x.gif\""), std::string::npos) << out;
  EXPECT_NE(out.find("src=\"files/abs.png\""), std::string::npos) << out;
  // Run again: the flag is 1 again and nothing new is written. The page points at its
  // pictures' files already; the message's PDF is in the folder with its bytes.
  const std::vector<std::string> written = tolva_test::TreeNames(folder.Path("out/files"));
  EXPECT_EQ(written, (std::vector<std::string>{"abs.png", "doc.pdf", "x.gif"}));
  ASSERT_EQ(Tolva("item cid-to-disk i.nsf " + note + " out/files", &out), 0) << out;
  EXPECT_EQ(out, "1\n");
  EXPECT_EQ(tolva_test::TreeNames(folder.Path("out/files")), written);
  EXPECT_EQ(File("out/files/x.gif"), File("cid.eml.gif"));
  EXPECT_EQ(File("out/files/doc.pdf"), File("cid.eml.pdf"));
  // Into another folder only the message's file goes: no picture the page no longer names.
  ASSERT_EQ(Tolva("item cid-to-disk i.nsf " + note + " out/again", &out), 0) << out;
  EXPECT_EQ(tolva_test::TreeNames(folder.Path("out/again")), std::vector<std::string>{"doc.pdf"});
  ASSERT_EQ(Tolva("item mime-parts i.nsf " + note + " Body --html", &out), 0) << out;
  EXPECT_NE(out.find("src=\"files/x.gif\""), std::string::npos) << out;
  // A message without an HTML part: nothing converted.
  Mail("charset p.eml utf-8 base64 plain");
  const std::string plain = Imported("p.eml");
  EXPECT_EQ(Tolva("item cid-to-disk i.nsf " + plain + " out/p 2>&1", &out), 1) << out;
  EXPECT_NE(out.find("holds no HTML part to point at pictures"), std::string::npos) << out;
}

// On a full disk the conversion fails with the system's reason and leaves the note and the
// folder as they were, whether a picture or a file of the message could not be written. A
// rerun over a converted mail whose page names no picture by "cid:" any more needs no room:
// it writes nothing and succeeds.
TEST_F(MimeImportCli, CidToDiskOnAFullDisk) {
  tolva_test::FullFolder full(folder.Path("full"));
  if (!full.mounted()) GTEST_SKIP() << full.why();
  Mail("samename red.eml red");
  Mail("cid cid.eml");
  const std::string picture = Imported("red.eml"), files = Imported("cid.eml");
  std::string out;
  for (const std::string& note : {picture, files}) {
    SCOPED_TRACE(note);
    const std::string before = Dump();
    EXPECT_EQ(Tolva("item cid-to-disk i.nsf " + note + " full/pics 2>&1", &out), 1) << out;
    EXPECT_NE(out.find("cannot write full/pics/"), std::string::npos) << out;
    EXPECT_NE(out.find("No space left on device"), std::string::npos) << out;
    EXPECT_EQ(full.Names(), std::vector<std::string>{});
    EXPECT_EQ(Dump(), before);
  }
  // Converted into a folder with room, then run again into the full one: the message's file
  // does not fit there (a loud failure); the picture needs no file any more.
  for (const std::string& note : {picture, files})
    ASSERT_EQ(Tolva("item cid-to-disk i.nsf " + note + " room 2>&1", &out), 0) << out;
  EXPECT_EQ(Tolva("item cid-to-disk i.nsf " + files + " full/again 2>&1", &out), 1) << out;
  EXPECT_NE(out.find("No space left on device"), std::string::npos) << out;
  ASSERT_EQ(Tolva("item cid-to-disk i.nsf " + picture + " full/again 2>&1", &out), 0) << out;
  EXPECT_EQ(out, "1\n");
  EXPECT_EQ(full.Names(), std::vector<std::string>{});
  ASSERT_EQ(Tolva("item mime-parts i.nsf " + picture + " Body --html", &out), 0) << out;
  EXPECT_NE(out.find("src=\"room/image001.png\""), std::string::npos) << out;
}

// Two mails whose pictures share a name ("image001.png", one red, one blue) written into one
// folder: each picture gets a file of its own and each mail points at its own picture. A name
// the folder already holds (here a symbolic link pointing nowhere) is never written through.
TEST_F(MimeImportCli, CidToDiskPicturesThatShareAName) {
  Mail("samename red.eml red");
  Mail("samename blue.eml blue");
  const std::string red = Imported("red.eml"), blue = Imported("blue.eml");
  std::string out;
  ASSERT_EQ(Tolva("item cid-to-disk i.nsf " + red + " same 2>&1", &out), 0) << out;
  ASSERT_EQ(Tolva("item cid-to-disk i.nsf " + blue + " same 2>&1", &out), 0) << out;
  ASSERT_EQ(Run("mkdir", "more && ln -s ../nowhere/x more/image001.png", &out), 0) << out;
  const std::string third = Imported("red.eml");
  ASSERT_EQ(Tolva("item cid-to-disk i.nsf " + third + " more 2>&1", &out), 0) << out;
  // A rerun over a converted mail has nothing to write: it makes no folder either.
  ASSERT_EQ(Tolva("item cid-to-disk i.nsf " + red + " rerun 2>&1", &out), 0) << out;
  EXPECT_EQ(out, "1\n");
  EXPECT_FALSE(std::filesystem::exists(folder.Path("rerun")));
  // Each mail's HTML part, read with Python's email package, shows its own picture.
  const std::string script =
      "import email, email.policy, html.parser, sys\n"
      "m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)\n"
      "page = next(p for p in m.walk() if p.get_content_type() == 'text/html').get_content()\n"
      "class P(html.parser.HTMLParser):\n"
      "    def handle_starttag(self, tag, attrs):\n"
      "        if tag == 'img': print(dict(attrs)['src'])\n"
      "P().feed(page)\n";
  tolva_test::WriteFile(folder.Path("src.py"), script);
  const auto source = [&](const std::string& note) {
    std::string text;
    EXPECT_EQ(Tolva("item mime-parts i.nsf " + note + " Body --out back.eml 2>&1", &text), 0) << text;
    EXPECT_EQ(Run("/usr/bin/python3", "src.py back.eml", &text), 0) << text;
    return text;
  };
  EXPECT_EQ(source(red), "same/image001.png\n");
  EXPECT_EQ(source(blue), "same/image001-2.png\n");
  EXPECT_EQ(source(third), "more/image001-2.png\n");
  EXPECT_EQ(File("same/image001.png"), File("red.eml.png"));
  EXPECT_EQ(File("same/image001-2.png"), File("blue.eml.png"));
  EXPECT_NE(File("red.eml.png"), File("blue.eml.png"));
  EXPECT_EQ(File("more/image001-2.png"), File("red.eml.png"));
  ASSERT_EQ(Run("ls", "-A same more; readlink more/image001.png; test -e nowhere || echo no nowhere", &out), 0)
      << out;
  EXPECT_EQ(out,
            "more:\nimage001-2.png\nimage001.png\n\nsame:\nimage001-2.png\nimage001.png\n"
            "../nowhere/x\nno nowhere\n");
}

// A mail whose files carry no Content-Disposition (a PDF, a CSV): each becomes an attachment
// with its bytes; the plain text beside the HTML body does not, and a picture and a forwarded
// message left inline are shown after the body, in their order, as readers show them.
TEST_F(MimeImportCli, FilePartsWithoutADisposition) {
  Mail("nodisposition nd.eml");
  const std::string note = Imported("nd.eml");
  std::string out;
  ASSERT_EQ(Tolva("item from-mime i.nsf " + note + " Body 2>&1", &out), 0) << out;
  // The files follow, linked at the end as the pages list them.
  EXPECT_EQ(Plain(note),
            "html words [ndgif] From: a@example.org To: b@example.org Subject: Inner mail inner words nd.pdf nd.csv");
  ASSERT_EQ(Tolva("attachments i.nsf " + note, &out), 0) << out;
  EXPECT_EQ(out, "nd.pdf\t" + std::to_string(File("nd.eml.nd.pdf").size()) + "\nnd.csv\t" +
                     std::to_string(File("nd.eml.nd.csv").size()) + "\n");
  Run("mkdir", "x", &out);
  for (const char* name : {"nd.pdf", "nd.csv"})
    ASSERT_EQ(Tolva("extract i.nsf " + note + " " + name + " x", &out), 0) << name << out;
  EXPECT_EQ(File("x/nd.pdf"), File("nd.eml.nd.pdf"));
  EXPECT_EQ(File("x/nd.csv"), File("nd.eml.nd.csv"));
}

// An HTML part whose base64 is damaged reads as far as it decodes, as mail readers read it:
// every road that shows the mail succeeds with its words and one warning naming the document
// and the part (however often the road reads the body), and the stored mail stays as it came;
// so does a collection's export of it.
TEST_F(MimeImportCli, ADamagedTextReadsAsFarAsItDecodes) {
  Mail("damaged damaged.eml");
  const std::string note = Imported("damaged.eml");
  ExpectEachRoadWarnsOnce(
      note,
      {"render i.nsf " + note + " --out out/page.html", "render i.nsf " + note + " --format 'Plain Text' --out out/p.txt",
       "item export-html i.nsf " + note + " Body out/page.html --format HTML",
       "item export-html i.nsf " + note + " Body out/page.xhtml --format XHTML --memo",
       "item export-html i.nsf " + note + " Body out/page.txt --format 'Plain Text'",
       "item mime-parts i.nsf " + note + " Body --html --out out/page.html",
       "item export-epub i.nsf " + note + " Body out/book.epub", "item export-ics i.nsf out/entry.ics " + note,
       "export i.nsf --ids " + note + " --format html-files --out out/x.html",
       "export i.nsf --ids " + note + " --format json --out out/x.json"},
      ": MIME part 3 (text/html) of item Body: its base64 is damaged; the text is read as far as it decodes\n");
}

// A file attached to a mail whose base64 does not decode is left out (bytes decoded as far as
// they go would be a file its sender never sent): every road that shows the mail succeeds with
// its words and at most one warning, which names the part and its file; the stored mail stays as
// it came, and a conversion into the note keeps the text without the file.
TEST_F(MimeImportCli, AFileThatDoesNotDecodeIsLeftOut) {
  Mail("damagedfile damaged.eml");
  const std::string note = Imported("damaged.eml");
  // The dump writes its JSON to standard output: the warning alone comes back.
  ExpectEachRoadWarnsOnce(
      note,
      {"render i.nsf " + note + " --out out/page.html", "render i.nsf " + note + " --format 'Plain Text' --out out/p.txt",
       "item export-html i.nsf " + note + " Body out/page.html --format HTML",
       "item export-epub i.nsf " + note + " Body out/book.epub",
       "item dump i.nsf " + note + " --export 2>&1 >out/dump.json | cat",
       "export i.nsf --ids " + note + " --format html-files --out out/x.html",
       "export i.nsf --ids " + note + " --format json --out out/x.json",
       "export i.nsf --ids " + note + " --format csv --items Subject,Body --out out/x.csv"},
      ": MIME part 6 (application/pdf) of item Body: invalid base64; the file 'd.pdf' is left out\n", "d.pdf");
  EXPECT_FALSE(tolva_test::Has(Dump(), "d.pdf"));
}

// To: with more addresses than a list holds is refused at once, with a line naming the header,
// and nothing is stored; the most a list holds is stored whole, in order.
TEST_F(MimeImportCli, AddressListsPastTheirLimit) {
  Mail("addresses many.eml 65536");
  Mail("addresses most.eml 65535");
  const std::string before = Dump();
  std::string out;
  EXPECT_EQ(Tolva("item import-mail i.nsf new many.eml 2>&1", &out), 1);
  EXPECT_EQ(out,
            "tolva: importing many.eml into i.nsf: the To header holds 65536 addresses; a list holds at most 65535 "
            "(status 1033)\n");
  EXPECT_EQ(Dump(), before);
  const std::string note = Imported("most.eml");
  ASSERT_EQ(Tolva("item dump i.nsf " + note + " > dump.json", &out), 0) << out;
  ASSERT_EQ(Run("/usr/bin/python3",
                "-c \"import json; t = json.load(open('dump.json'))['SendTo']; "
                "print(len(t), t == ['a%d@example.org' % i for i in range(1, 65536)])\"",
                &out),
            0)
      << out;
  EXPECT_EQ(out, "65535 True\n");
}

// A mail box of three messages: `new` makes a document of each, every note id printed in the
// file's order; an existing note takes the first, and a warning says how many were left out.
// A message that is no mail stores none of them, and the failure names it.
TEST_F(MimeImportCli, AMailBoxGivesADocumentPerMessage) {
  std::string box;
  for (const char* word : {"one", "two", "three"})
    box += std::string("From sender@example.org Mon Mar  4 10:00:00 2024\n") + "From: sender@example.org\n" +
           "Subject: Message " + word + "\n\nWords of message " + word + ".\n\n";
  tolva_test::WriteFile(folder.Path("box.mbox"), box);
  std::string out;
  ASSERT_EQ(Tolva("item import-mail i.nsf new box.mbox", &out), 0) << out;
  std::vector<std::string> ids;
  for (size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1)
    ids.push_back(out.substr(at, end - at));
  ASSERT_EQ(ids.size(), 3u) << out;
  EXPECT_EQ(Plain(ids[0]), "Words of message one.");
  EXPECT_EQ(Plain(ids[1]), "Words of message two.");
  EXPECT_EQ(Plain(ids[2]), "Words of message three.");

  ASSERT_EQ(Tolva("item import-mail i.nsf " + ids[2] + " box.mbox 2>&1", &out), 0) << out;
  EXPECT_EQ(out, "tolva: Warning: box.mbox holds 3 messages; the first was read into note " + ids[2] +
                     ", the other 2 are left out (\"new\" reads each into a document of its own)\n" + ids[2] + "\n");
  EXPECT_EQ(Plain(ids[2]), "Words of message one.");

  tolva_test::WriteFile(folder.Path("broken.mbox"), box + "From nobody Mon Mar  4 10:00:00 2024\n");
  const std::string before = Dump();
  EXPECT_EQ(Tolva("item import-mail i.nsf new broken.mbox 2>&1", &out), 1) << out;
  // The refusal names the message: its number in the box and its "From " line.
  EXPECT_EQ(out, "tolva: importing broken.mbox into i.nsf: broken.mbox, message 4 (From nobody Mon Mar  4 10:00:00 "
                 "2024) has no mail headers (status 1028)\n");
  EXPECT_EQ(Dump(), before);
}

// A link to a file of the message (a file hotspot as a message shows it: an icon picture inside
// a "cid:" link) points at the file written into FOLDER; its icon takes the file-attachment
// icon's source and the icon's own part is not written.
TEST_F(MimeImportCli, CidToDiskAttachmentLinks) {
  Mail("attached a.eml");
  const std::string note = Imported("a.eml");
  std::string out;
  ASSERT_EQ(Tolva("item cid-to-disk i.nsf " + note + " out/files 2>&1", &out), 0) << out;
  EXPECT_EQ(out, "1\n");
  EXPECT_EQ(File("out/files/doc.pdf"), File("a.eml.doc.pdf"));
  EXPECT_EQ(File("out/files/one.gif"), File("a.eml.one.gif"));
  EXPECT_EQ(File("out/files/icon.gif"), "");
  ASSERT_EQ(Tolva("item mime-parts i.nsf " + note + " Body --html", &out), 0) << out;
  tolva_test::WriteFile(folder.Path("page.html"), out);
  EXPECT_EQ(References(folder.Path("page.html")),
            "img files/one.gif\nimg files/two.png\na files/doc.pdf\nimg /icons/fileatt.gif\n");
}

}  // namespace
