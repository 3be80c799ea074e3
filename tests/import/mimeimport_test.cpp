// The MIME part decoders, and the conversions of a note's own MIME and HTML into an item's
// rich text through the item's doors: attachments kept or pruned, the HTML of a text item,
// failures that leave the note as it was.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <algorithm>
#include <vector>

#include "attachments/attach.h"
#include "attachments/note_attachments.h"
#include "attachments/scanner.h"
#include "convert/mail/headerwords.h"
#include "convert/mail/mimeitems.h"
#include "convert/mailfile.h"
#include "convert/mime/export.h"
#include "engine/corpus_items.h"
#include "import/mimeimport.h"
#include "import/mimeparts.h"
#include "item/rtitem.h"
#include "import_fixture.h"
#include "platform/item.h"
#include "platform/log.h"
#include "records/records.h"

namespace {

struct DecodeCase {
  const char* name;
  MimeEncoding encoding;
  bool plain;
  bool flags;
  std::string body;
  std::string want;
};

TEST(MimeDecode, Bodies) {
  using E = MimeEncoding;
  const DecodeCase cases[] = {
      {"qp BOM, soft break, =A0", E::kQuotedPrintable, false, true, "=EF=BB=BFab=\r\ncd=A0e", "abcd&nbsp;e"},
      {"qp encoded line end is one blank", E::kQuotedPrintable, false, true, "a=0D=0Ab", "a b"},
      {"qp tab, bare CR", E::kQuotedPrintable, false, true, "a\tb\rc", "a   b c"},
      {"qp UTF-8 sequence kept whole", E::kQuotedPrintable, false, true, "=C3=A0=C3=A9", "\xC3\xA0\xC3\xA9"},
      {"qp stray byte as entity", E::kQuotedPrintable, false, true, "caf=A9", "caf&copy;"},
      {"qp Latin-1 bytes kept for translation", E::kQuotedPrintable, false, false, "caf=E9", "caf\xE9"},
      {"qp plain line ends", E::kQuotedPrintable, true, true, "a\r\nb", "a <br />b"},
      {"base64 plain", E::kBase64, true, true, "77u/YQ0KYjxj", "a <br />b&lt;c"},
      {"base64 html", E::kBase64, false, true, "PHA+YQ0KYjwvcD4=", "<p>a b</p>"},
      {"binary", E::kBinary, false, true, std::string("a\r\nb\xA0", 5), "a b&#160;"},
      {"none: tabs, a sequence cut short", E::kNone, false, true, "a\tb\xC3x\xA9", "a   b\xC3x&copy;"},
      {"none plain escapes markup", E::kNone, true, true, "x<y & z>w", "x&lt;y &amp; z&gt;w"},
  };
  for (const DecodeCase& c : cases) {
    MimeTextDecode how;
    how.encoding = c.encoding;
    how.plain = c.plain;
    how.charsetFlags = c.flags;
    std::string out;
    EXPECT_EQ(DecodeMimeTextBody(c.body, how, &out), 0) << c.name;
    EXPECT_EQ(out, c.want) << c.name;
  }
  std::string out;
  MimeTextDecode b64;
  b64.encoding = MimeEncoding::kBase64;
  for (const char* damaged : {"YWJj*", "YWJjZ", "YW==Jj"})
    EXPECT_EQ(DecodeMimeTextBody(damaged, b64, &out), ERR_INVALID_DATA) << damaged;
}

TEST(MimeDecode, PartNames) {
  EXPECT_EQ(MimePartFileName("Content-Disposition: inline; filename=\"=?UTF-8?B?UsOpc3Vtw6kucGRm?=\"\r\n\r\n"),
            "R\xC3\xA9sum\xC3\xA9.pdf");
  EXPECT_EQ(MimePartFileName("Content-Disposition: attachment;\r\n filename*=utf-8''na%C3%AFve.txt\r\n\r\n"),
            "na\xC3\xAFve.txt");
  EXPECT_EQ(MimePartFileName("Content-Type: application/pdf; name=a.pdf\r\n\r\n"), "a.pdf");
  EXPECT_EQ(MimePartFileName("Content-Type: application/pdf\r\n\r\n"), "");
}

// The index a conversion builds of its parts answers every id as the search over the parts
// does: the first part any of whose ids equals it without regard to ASCII case (the content id,
// the content name or the file name, whichever part holds it first), up to a NUL as the
// comparison reads the texts; letters past ASCII are compared as they are.
TEST(MimePartIds, AnswerAsTheSearchDoes) {
  auto part = [](std::string id, std::string content, std::string file) {
    ImportMimePart p;
    p.content_id = std::move(id);
    p.content_name = std::move(content);
    p.file_name = std::move(file);
    return p;
  };
  const ImportMimeParts parts = {
      part("", "", ""),
      part("Logo@Example", "", "logo.gif"),
      part("", "Photo.JPG", ""),
      part("photo.jpg", "", "second.gif"),
      part("LOGO@example", "x", ""),
      part(std::string("nul\0one", 7), "", ""),
      part("", "", "\xC3\x89t\xC3\xA9.png"),
  };
  const std::vector<std::string> ids = {
      "logo@example", "LOGO@EXAMPLE", "logo.gif", "photo.jpg", "PHOTO.jpg", "second.GIF", "x", "X",
      "nul", std::string("nul\0two", 7), "\xC3\x89T\xC3\xA9.PNG", "\xC3\xA9t\xC3\xA9.png", "missing", "",
      std::string("\0", 1)};
  const MimePartIds index(&parts);
  for (const std::string& id : ids)
    EXPECT_EQ(index.Find(id), FindMimePartById(&parts, id)) << id;
  EXPECT_EQ(index.Find("logo@example"), &parts[1]);
  EXPECT_EQ(index.Find("PHOTO.JPG"), &parts[2]);
  EXPECT_EQ(index.Find(std::string("nul\0two", 7)), &parts[5]);
  EXPECT_EQ(index.Find("\xC3\x89T\xC3\xA9.PNG"), &parts[6]);
  EXPECT_EQ(index.Find("\xC3\xA9t\xC3\xA9.png"), nullptr);
  EXPECT_EQ(MimePartIds(nullptr).Find("x"), nullptr);
}

class ItemImport : public import_test::ImportTest {
 protected:
  // A new document whose Body holds the mail's MIME parts; the item connected to them.
  TolvaRTItem* MimeBody(const std::string& mail) {
    notes.push_back(tolva_test::NewNote(db));
    const NOTEHANDLE note = notes.back();
    EXPECT_EQ(ImportMailText(session.get(), note, mail), 0);
    items.push_back(std::make_unique<TolvaRTItem>(session.get()));
    TolvaRTItem* item = items.back().get();
    EXPECT_EQ(item->ConnectMimeBackend(note, "Body", 0, nullptr), 0);
    return item;
  }
  // MimeBody, converted into rich text.
  TolvaRTItem* MimeBodyConverted(const std::string& mail) {
    TolvaRTItem* item = MimeBody(mail);
    EXPECT_EQ(item->ConvertFromMIMEBackend(item->hNote, "Body", "", 0, nullptr, 0), 0);
    return item;
  }
  void TearDown() override {
    items.clear();
    notes.clear();
    import_test::ImportTest::TearDown();
  }
  std::vector<tolva_test::Note> notes;
  static std::string Mail(const std::string& html) {
    return "MIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=b\r\n\r\n"
           "--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nplain words\r\n"
           "--b\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + html + "\r\n--b--\r\n";
  }
};

// Mails of the shapes readers meet, each a small file of tests/fixtures/mail, show their text:
// a mail without MIME headers and a part whose type lacks its subtype are plain text; a
// forwarded message and the messages of a digest (whose parts without a type are messages)
// show under their heading lines, the forwarded HTML inside its body; no header of theirs
// shows as text of the page, and a forwarded message is no file as well.
TEST_F(ItemImport, MailsOfEveryShapeShowTheirText) {
  const struct {
    const char* file;
    const char* plain;
  } cases[] = {
      {"no-mime.eml", "Plain words without any MIME header. A second line."},
      {"bare-text.eml", "Bare type words. Second line."},
      {"forwarded.eml",
       "From: Chen <chen@example.net> To: Ann Example <ann@example.com> Date: Tue, 05 Mar 2024 14:07:09 -0500 "
       "Subject: The plan \xE2\x80\x93 draft Forwarded HTML words."},
      {"digest.eml",
       "From: Dana <dana@example.com> Subject: First entry First digest words. "
       "From: Eve <eve@example.com> Subject: Second entry Second digest words, Gr\xC3\xBC\xC3\x9F" "e."},
  };
  for (const auto& c : cases) {
    TolvaRTItem* item = MimeBody(tolva_test::ReadFile(std::string(TOLVA_FIXTURES) + "/mail/" + c.file));
    const NOTEHANDLE note = item->hNote;
    ASSERT_EQ(item->ConvertFromMIMEBackend(note, "Body", "", 0, nullptr, 0), 0) << c.file;
    EXPECT_EQ(Plain(item), c.plain) << c.file;
    EXPECT_TRUE(AttachmentNames(note).empty()) << c.file;
    ExpectSound(item);
  }
}

// A mail's HTML whose table cells open with headings (a layout table holding a title)
// converts as a page does: every cell's words, the item sound.
TEST_F(ItemImport, HeadingsOpeningCellsOfAMail) {
  TolvaRTItem* item = MimeBody(Mail("<table><tr><td><h1>Title</h1></td><td><h2>Part</h2>words</td></tr></table>"));
  ASSERT_EQ(item->ConvertFromMIMEBackend(item->hNote, "Body", "", 0, nullptr, 0), 0);
  EXPECT_EQ(Plain(item), "Title Part words");
  ExpectSound(item);
}

// Every inline part of a mixed message shows, in its order: texts of any kind (plain, HTML,
// enriched, UTF-16 in the order its mark or, without one, big-endian says), pictures in
// their places, a forwarded message under its heading. A mail without any text is its empty
// body and its files, each under a name of its own (a text marked as an attachment is a file
// too); a picture that does not decode leaves its name in its place and one message naming
// it; a text whose base64 is damaged reads as far as it decodes, with one message naming it.
TEST_F(ItemImport, InlinePartsShowInOrder) {
  const std::string gif = "R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7";
  const std::string mixed = "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=m\r\n\r\n";
  const std::string text = "Content-Type: text/plain; charset=utf-8\r\n\r\n";
  const std::string utf16 = "Content-Type: text/plain; charset=\"utf-16\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
  struct Case {
    const char* shape;
    std::string mail;
    const char* plain;
    std::vector<std::string> files;
    const char* message;
  } cases[] = {
      {"two texts", mixed + "--m\r\n" + text + "First part words\r\n--m\r\n" + text + "Footer words\r\n--m--\r\n",
       "First part words Footer words", {}, nullptr},
      {"text, picture, text",
       mixed + "--m\r\n" + text + "Before words\r\n--m\r\nContent-Type: image/gif; name=dot.gif\r\n"
       "Content-Transfer-Encoding: base64\r\n\r\n" + gif + "\r\n--m\r\n" + text + "After words\r\n--m--\r\n",
       "Before words [dotgif] After words", {}, nullptr},
      {"forwarded inline",
       mixed + "--m\r\n" + text + "See below\r\n--m\r\nContent-Type: message/rfc822\r\n\r\n"
       "From: c@example.org\r\nSubject: Inner\r\n\r\nInner words\r\n--m--\r\n",
       "See below From: c@example.org Subject: Inner Inner words", {}, nullptr},
      {"plain and HTML side by side",
       mixed + "--m\r\n" + text + "Plain side\r\n--m\r\nContent-Type: text/html\r\n\r\n<p>HTML side</p>\r\n--m--\r\n",
       "Plain side HTML side", {}, nullptr},
      {"attachment only",
       mixed + "--m\r\nContent-Type: application/pdf; name=r.pdf\r\nContent-Disposition: attachment; "
       "filename=r.pdf\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQK\r\n--m--\r\n",
       "r.pdf", {"r.pdf"}, nullptr},
      {"calendar only", "MIME-Version: 1.0\r\nContent-Type: text/calendar; method=REQUEST\r\n\r\nBEGIN:VCALENDAR\r\n",
       "part1.ics", {"part1.ics"}, nullptr},
      {"enriched", "MIME-Version: 1.0\r\nContent-Type: text/enriched\r\n\r\n<bold>Rich</bold> words\r\n\r\n1 <<2\r\n",
       "Rich words 1 <2", {}, nullptr},
      {"broken picture",
       mixed + "--m\r\n" + text + "Before\r\n--m\r\nContent-Type: image/png; name=b.png\r\n"
       "Content-Transfer-Encoding: base64\r\n\r\n*not base64*\r\n--m\r\n" + text + "After\r\n--m--\r\n",
       "Before [b.png] After", {}, "Quarn: MIME part 3 (image/png) of item Body: invalid base64"},
      {"an attached text only",
       "MIME-Version: 1.0\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; filename=r.txt\r\n\r\n"
       "report words\r\n",
       "r.txt", {"r.txt"}, nullptr},
      {"a text whose base64 holds stray characters",
       "MIME-Version: 1.0\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n\r\n"
       "U3RyYX!*kgd29yZHM=\r\n",
       "Stray words", {},
       ": MIME part 1 (text/plain) of item Body: its base64 is damaged; the text is read as far as it decodes"},
      {"an HTML alternative whose base64 stops short",
       "MIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=a\r\n\r\n--a\r\n" + text +
       "Plain words\r\n--a\r\nContent-Type: text/html\r\nContent-Transfer-Encoding: base64\r\n\r\n"
       "PHA+Q3V0IHdvcmRzPC9wP\r\n--a--\r\n",
       "Cut words", {},
       ": MIME part 3 (text/html) of item Body: its base64 is damaged; the text is read as far as it decodes"},
      {"UTF-16 with a little-endian mark", "MIME-Version: 1.0\r\n" + utf16 + "//5oAGkA6QA=\r\n", "hi\xC3\xA9", {},
       nullptr},
      {"UTF-16 big-endian without a mark", "MIME-Version: 1.0\r\n" + utf16 + "AGgAaQDp\r\n", "hi\xC3\xA9", {}, nullptr},
  };
  for (const Case& c : cases) {
    TolvaRTItem* item = MimeBody(c.mail);
    const NOTEHANDLE note = item->hNote;
    nrt_test::CaptureMessages();
    const STATUS st = item->ConvertFromMIMEBackend(note, "Body", "", 0, nullptr, 0);
    const std::vector<std::string> messages = nrt_test::Messages();
    OSSetMessageRoutine(nullptr);
    ASSERT_EQ(st, 0) << c.shape;
    EXPECT_EQ(Plain(item), c.plain) << c.shape;
    std::vector<std::string> names = AttachmentNames(note);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.files) << c.shape;
    // One message, when there is one (a damaged text's names the document first).
    ASSERT_EQ(messages.size(), c.message ? 1u : 0u) << c.shape;
    if (c.message) {
      EXPECT_NE(messages[0].find(c.message), std::string::npos) << c.shape << ": " << messages[0];
    }
    ExpectSound(item);
  }
}

// Forwards of forwards: every level's heading and text show, in order, whether each level
// writes a line of its own above the message it forwards or forwards it alone, down to a
// depth no real mail reaches; past it the page says which message is left out.
TEST_F(ItemImport, NestedForwardsShowEveryLevel) {
  // Level `top` of a chain of `levels` forwards; `words`: each level writes a line of its own.
  std::function<std::string(int, int, bool)> chain = [&](int top, int levels, bool words) {
    const std::string k = std::to_string(top);
    std::string head = "From: level" + k + "@example.org\r\nSubject: Level " + k + " subject\r\nMIME-Version: 1.0\r\n";
    if (top == levels) return head + "Content-Type: text/plain\r\n\r\nWords of level " + k + ".\r\n";
    return head + "Content-Type: multipart/mixed; boundary=b" + k + "\r\n\r\n" +
           (words ? "--b" + k + "\r\nContent-Type: text/plain\r\n\r\nWords of level " + k + ".\r\n" : "") + "--b" + k +
           "\r\nContent-Type: message/rfc822\r\n\r\n" + chain(top + 1, levels, words) + "--b" + k + "--\r\n";
  };
  for (const bool words : {true, false}) {
    const std::string plain = Plain(MimeBodyConverted(chain(0, 10, words)));
    size_t at = 0;
    for (int k = 1; k <= 10; ++k) {
      const std::string heading = "Subject: Level " + std::to_string(k) + " subject";
      at = plain.find(heading, at);
      ASSERT_NE(at, std::string::npos) << heading << " (own words: " << words << "): " << plain;
      if (words || k == 10) {
        at = plain.find("Words of level " + std::to_string(k) + ".", at);
        ASSERT_NE(at, std::string::npos) << "level " << k << " (own words: " << words << "): " << plain;
      }
    }
  }
  // 70 levels: the first 64 forwarded messages show; the 65th is named, its text left out.
  const std::string plain = Plain(MimeBodyConverted(chain(0, 70, true)));
  EXPECT_NE(plain.find("Words of level 64."), std::string::npos);
  EXPECT_EQ(plain.find("Words of level 65."), std::string::npos);
  EXPECT_NE(plain.find("Subject: Level 65 subject [The text of this message and the messages it forwards are left "
                       "out: forwards nest deeper than 64 messages here.]"),
            std::string::npos)
      << plain.substr(plain.find("Level 64 subject"));
}

// Attachments the new rich text does not name are removed, unless $AFSynchAtt lists them (in
// any position, any case) or another rich-text item of the note shows them; "mime.htm" always
// goes.
TEST_F(ItemImport, UnusedAttachmentsPrunedUnlessSynchronisedOrShown) {
  TolvaRTItem* item = MimeBody(Mail("<p>words</p>"));
  const NOTEHANDLE note = item->hNote;
  for (const char* name : {"old.txt", "kept.txt", "mime.htm", "shown.txt"})
    ASSERT_EQ(AttachBufferAsFile(0, note, name, "x", 1), 0);
  ASSERT_EQ(NSFItemAppendTextList(note, "$AFSynchAtt", "other.doc", MAXWORD, TRUE), 0);
  ASSERT_EQ(NSFItemAppendTextList(note, "$AFSynchAtt", "KEPT.TXT", MAXWORD, TRUE), 0);
  ASSERT_EQ(tolva_test::AppendRaw(note, "Notes", 0,
                                  tolva_test::CompositeValue({tolva_test::CdHotspotBegin(4, 0, "shown.txt")})),
            NOERROR);
  ASSERT_EQ(item->ConvertFromMIMEBackend(note, "Body", "", 0, nullptr, 0), 0);
  EXPECT_EQ(AttachmentNames(note), std::vector<std::string>({"kept.txt", "shown.txt"}));
  EXPECT_EQ(GetItemDataType(note, "Body"), TYPE_COMPOSITE);
  EXPECT_EQ(Plain(item), "words");
  ExpectSound(item);
}

// The message's attached files survive the conversion: a small one (kept inside its part
// item) is attached to the note, a large one (already a note attachment) stays; the page's
// rich text names neither, yet neither is pruned.
TEST_F(ItemImport, AttachedFilesOfTheMessageAreKept) {
  const std::string large(120000, 'L');
  std::string mail =
      "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=m\r\n\r\n"
      "--m\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>see the files</p>\r\n"
      "--m\r\nContent-Type: application/pdf; name=small.pdf\r\nContent-Disposition: attachment; filename=small.pdf\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQK\r\n"
      "--m\r\nContent-Type: application/octet-stream; name=large.bin\r\nContent-Disposition: attachment; filename=large.bin\r\n"
      "\r\n" + large + "\r\n--m--\r\n";
  TolvaRTItem* item = MimeBody(mail);
  const NOTEHANDLE note = item->hNote;
  ASSERT_EQ(item->ConvertFromMIMEBackend(note, "Body", "", 0, nullptr, 0), 0);
  std::vector<std::string> names = AttachmentNames(note);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, std::vector<std::string>({"large.bin", "small.pdf"}));
  // The files the text does not lead to are linked at its end, as the pages list them.
  EXPECT_EQ(Plain(item), "see the files small.pdf large.bin");
  ExpectSound(item);
}

// Every file of the message outlives the conversion, whatever its type: a CSV attachment, a
// named text part beside the body (whose words show where it stands, as mail readers show an
// inline text), a picture the page does not show; a picture the page shows stays a picture,
// and the body is no file even when it carries a name.
TEST_F(ItemImport, EveryFileButTheBodyIsLifted) {
  const std::string gif = "R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7";
  const std::string mail =
      "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=m\r\n\r\n"
      "--m\r\nContent-Type: multipart/alternative; boundary=a\r\n\r\n"
      "--a\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nsee the files\r\n"
      "--a\r\nContent-Type: text/html; charset=utf-8\r\nContent-Disposition: inline; filename=body.html\r\n\r\n"
      "<p>see the files <img src=\"cid:logo@x\"></p>\r\n--a--\r\n"
      "--m\r\nContent-Type: text/csv; name=data.csv\r\nContent-Disposition: attachment; filename=data.csv\r\n\r\n"
      "a,b\r\n1,2\r\n"
      "--m\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Disposition: inline; filename=notes.txt\r\n\r\n"
      "a note\r\n"
      "--m\r\nContent-Type: image/gif\r\nContent-ID: <logo@x>\r\nContent-Disposition: inline; filename=logo.gif\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\n" + gif + "\r\n"
      "--m\r\nContent-Type: image/gif; name=photo.gif\r\nContent-Disposition: attachment; filename=photo.gif\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\n" + gif + "\r\n--m--\r\n";
  TolvaRTItem* item = MimeBody(mail);
  const NOTEHANDLE note = item->hNote;
  ASSERT_EQ(item->ConvertFromMIMEBackend(note, "Body", "", 0, nullptr, 0), 0);
  std::vector<std::string> names = AttachmentNames(note);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, std::vector<std::string>({"data.csv", "notes.txt", "photo.gif"}));
  BYTE* bytes = nullptr;
  DWORD size = 0;
  ASSERT_EQ(ReadAttachmentToMemory(note, "data.csv", &bytes, &size, 0), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), size), "a,b\r\n1,2");
  std::free(bytes);
  int pictures = 0;
  for (const import_test::Rec& r : NoteRecords(item)) pictures += r.signature == SIG_CD_GRAPHIC;
  EXPECT_EQ(pictures, 1);
  EXPECT_EQ(Plain(item), "see the files a note data.csv notes.txt photo.gif");
  ExpectSound(item);
}

// The pictures a page shows by "cid:" whose bytes lie in the note's files are read from there:
// a large one the mail's import kept in an attachment, and one sent as an attachment whose name
// the note holds already (in another case), which shows that file's bytes; a picture the page
// does not show, sent as an attachment the note holds, stays that file of the note.
TEST_F(ItemImport, PicturesReadFromTheNotesFiles) {
  const std::string gif = "R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7";
  std::string gifBytes;
  ASSERT_EQ(DecodeMimeBase64(gif, &gifBytes), 0);
  const std::string large = gifBytes + std::string(70000, '\0');
  const std::string attached = gifBytes + "attached";
  std::string largeBase64;
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (size_t at = 0; at < large.size(); at += 3) {
    const size_t n = std::min<size_t>(3, large.size() - at);
    unsigned v = 0;
    for (size_t k = 0; k < 3; ++k) v = v << 8 | (k < n ? static_cast<unsigned char>(large[at + k]) : 0u);
    for (size_t k = 0; k < 4; ++k) largeBase64 += k <= n ? kDigits[(v >> (18 - 6 * k)) & 63] : '=';
    if ((at / 3 + 1) % 19 == 0) largeBase64 += "\r\n";
  }
  largeBase64 += "\r\n";
  const std::string mail =
      "MIME-Version: 1.0\r\nContent-Type: multipart/related; boundary=r\r\n\r\n"
      "--r\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
      "<p>large <img src=\"cid:large@x\"> shot <img src=\"cid:SHOT@X\"></p>\r\n"
      "--r\r\nContent-Type: image/gif\r\nContent-ID: <large@x>\r\nContent-Disposition: inline; filename=large.gif\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\n" + largeBase64 +
      "--r\r\nContent-Type: image/gif\r\nContent-ID: <shot@x>\r\nContent-Disposition: attachment; filename=Shot.GIF\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\n" + gif + "\r\n"
      "--r\r\nContent-Type: image/gif\r\nContent-Disposition: attachment; filename=kept.gif\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\n" + gif + "\r\n--r--\r\n";
  TolvaRTItem* item = MimeBody(mail);
  const NOTEHANDLE note = item->hNote;
  ASSERT_EQ(AttachBufferAsFile(0, note, "shot.gif", attached.data(), DWORD(attached.size())), 0);
  ASSERT_EQ(AttachBufferAsFile(0, note, "KEPT.gif", gifBytes.data(), DWORD(gifBytes.size())), 0);
  // The large picture lies in a note attachment of its own.
  EXPECT_EQ(AttachmentNames(note).size(), 3u) << ::testing::PrintToString(AttachmentNames(note));
  ASSERT_EQ(item->ConvertFromMIMEBackend(note, "Body", "", 0, nullptr, 0), 0);
  std::vector<std::string> pictures;
  for (const import_test::Rec& r : NoteRecords(item)) {
    if (r.signature == SIG_CD_IMAGEHEADER) pictures.emplace_back();
    if (r.signature == SIG_CD_IMAGESEGMENT && !pictures.empty() && r.bytes.size() >= 10) {
      const size_t size = std::min<size_t>(ReadWordLE(r.bytes.data(), 6), r.bytes.size() - 10);
      pictures.back().append(reinterpret_cast<const char*>(r.bytes.data()) + 10, size);
    }
  }
  ASSERT_EQ(pictures.size(), 2u);
  EXPECT_EQ(pictures[0], large);
  EXPECT_EQ(pictures[1], attached);
  const std::vector<std::string> names = AttachmentNames(note);
  EXPECT_NE(std::find(names.begin(), names.end(), "KEPT.gif"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "kept.gif"), names.end());
  ExpectSound(item);
}

// Mailers often leave a file's part without a Content-Disposition. Every part but the body the
// text reader took, the other renderings of that body and the pictures the page shows is a
// file of the message all the same, with its bytes (quoted-printable decoded): a PDF, a CSV, a
// picture the page does not show, a forwarded message; in the body's own branch of the
// alternatives too.
TEST_F(ItemImport, PartsWithoutADispositionAreFiles) {
  const std::string gif = "R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7";
  const std::string inner = "Subject: inner\r\nFrom: a@example.org\r\n\r\ninner words";
  struct Case {
    const char* shape;
    std::string mail;
    std::vector<std::string> files;
  } cases[] = {
      {"mixed",
       "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=m\r\n\r\n"
       "--m\r\nContent-Type: multipart/alternative; boundary=a\r\n\r\n"
       "--a\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nsee the files\r\n"
       "--a\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>see the files</p>\r\n"
       "--a\r\nContent-Type: text/calendar; method=REQUEST\r\n\r\nBEGIN:VCALENDAR\r\n--a--\r\n"
       "--m\r\nContent-Type: application/pdf; name=\"nd.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
       "JVBERi0xLjQK\r\n"
       "--m\r\nContent-Type: text/csv; name=\"nd.csv\"\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
       "a=3Db,c\r\n1,2=\r\n3\r\n"
       "--m\r\nContent-Type: image/gif; name=\"nd.gif\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
           gif +
           "\r\n"
           "--m\r\nContent-Type: message/rfc822\r\n\r\n" +
           inner + "\r\n--m--\r\n",
       {"nd.csv", "nd.pdf"}},
      {"related",
       "MIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=a\r\n\r\n"
       "--a\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nsee the files\r\n"
       "--a\r\nContent-Type: multipart/related; boundary=r\r\n\r\n"
       "--r\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>see the files <img src=\"cid:logo@x\"></p>\r\n"
       "--r\r\nContent-Type: image/gif\r\nContent-ID: <logo@x>\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
           gif +
           "\r\n"
           "--r\r\nContent-Type: application/pdf; name=\"nd.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
           "JVBERi0xLjQK\r\n--r--\r\n--a--\r\n",
       {"nd.pdf"}},
  };
  for (const Case& c : cases) {
    TolvaRTItem* item = MimeBody(c.mail);
    const NOTEHANDLE note = item->hNote;
    ASSERT_EQ(item->ConvertFromMIMEBackend(note, "Body", "", 0, nullptr, 0), 0) << c.shape;
    std::vector<std::string> names = AttachmentNames(note);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.files) << c.shape;
    // A picture and a forwarded message left inline are shown in the body, in their places.
    // Then each file, linked at the end as the pages list them.
    const std::string text = Plain(item);
    const std::string shown = std::string(c.shape) == "mixed"
                                  ? "see the files [ndgif] From: a@example.org Subject: inner inner words"
                                  : "see the files";
    EXPECT_EQ(text.substr(0, shown.size()), shown) << c.shape;
    for (const std::string& f : c.files)
      EXPECT_NE(text.find(" " + f, shown.size()), std::string::npos) << c.shape << ": " << text;
    ExpectSound(item);
    const auto bytes = [&](const char* name) {
      BYTE* data = nullptr;
      DWORD size = 0;
      EXPECT_EQ(ReadAttachmentToMemory(note, name, &data, &size, 0), 0) << c.shape << " " << name;
      std::string out(reinterpret_cast<char*>(data), size);
      std::free(data);
      return out;
    };
    EXPECT_EQ(bytes("nd.pdf"), "%PDF-1.4\n") << c.shape;
    if (std::string(c.shape) != "mixed") continue;
    EXPECT_EQ(bytes("nd.csv"), "a=b,c\r\n1,23") << c.shape;
  }
}

// A file whose base64 does not decode is left out (its bytes decoded as far as they go would be
// a file its sender never sent), and one message names the document, the part, its file and
// why; the text is converted all the same. So it is when the message's files go into a folder
// beside its page (cid-to-disk): the file is none of them.
TEST_F(ItemImport, AFileThatDoesNotDecodeIsLeftOutAndNamed) {
  struct Case {
    const char* part;
    std::string mail;
    const char* plain;
    const char* message;
  } cases[] = {
      {"a PDF beside the HTML, no disposition",
       "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=m\r\n\r\n"
       "--m\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>words</p>\r\n"
       "--m\r\nContent-Type: application/pdf; name=\"a.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
       "JVBER*!i0xLjQK\r\n--m--\r\n",
       "words", ": MIME part 3 (application/pdf) of item Body: invalid base64; the file 'a.pdf' is left out"},
      {"an attached document after a plain text",
       "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=m\r\n\r\n"
       "--m\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nA text section\r\n"
       "--m\r\nContent-Type: application/msword;\r\n        name=\"some.doc\"\r\n"
       "Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment;\r\n        filename=\"some.doc\"\r\n\r\n"
       "PGh0*bWw+Cg==\r\n\r\n--m--\r\n",
       "A text section",
       ": MIME part 3 (application/msword) of item Body: invalid base64; the file 'some.doc' is left out"},
  };
  for (const Case& c : cases) {
    TolvaRTItem* item = MimeBody(c.mail);
    nrt_test::CaptureMessages();
    EXPECT_EQ(item->ConvertFromMIMEBackend(item->hNote, "Body", "", 0, nullptr, 0), 0) << c.part;
    const std::vector<std::string> messages = nrt_test::Messages();
    OSSetMessageRoutine(nullptr);
    ASSERT_EQ(messages.size(), 1u) << c.part;
    EXPECT_EQ(messages[0].rfind("Document ", 0), 0u) << messages[0];
    EXPECT_TRUE(messages[0].ends_with(c.message)) << messages[0];
    EXPECT_EQ(Plain(item), c.plain) << c.part;
    EXPECT_TRUE(AttachmentNames(item->hNote).empty()) << c.part;
    ExpectSound(item);
  }
  // The page's files into a folder: the call succeeds, and nothing stands there for the file.
  TolvaRTItem* item = MimeBody(cases[0].mail);
  nrt_test::CaptureMessages();
  int converted = 0;
  EXPECT_EQ(item->ConvertCIDToDisk(folder_.Path("files").c_str(), &converted), 0);
  const std::vector<std::string> messages = nrt_test::Messages();
  OSSetMessageRoutine(nullptr);
  EXPECT_EQ(converted, 1);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0].ends_with(cases[0].message)) << messages[0];
  EXPECT_FALSE(std::filesystem::exists(folder_.Path("files/a.pdf")));
}

// Alternatives come in the order their sender prefers them, least to most: of several of one
// kind the last that shows something is the body (HTML still wins over plain text wherever it
// stands), in a forwarded message too; the others are renderings of it, no files.
TEST_F(ItemImport, OfAlternativesOfOneKindTheLastIsShown) {
  const std::string alternative = "MIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=a\r\n\r\n";
  const std::string plain = "--a\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n";
  const std::string html = "--a\r\nContent-Type: text/html; charset=utf-8\r\n\r\n";
  struct Case {
    const char* shape;
    std::string mail;
    const char* plain;
  } cases[] = {
      {"two plain texts", alternative + plain + "Section one\r\n\r\n" + plain + "Section two\r\n--a--\r\n",
       "Section two"},
      {"two HTML parts after a plain one",
       alternative + plain + "Plain words\r\n" + html + "<p>First page</p>\r\n" + html + "<p>Second page</p>\r\n--a--\r\n",
       "Second page"},
      {"HTML before a plain text", alternative + html + "<p>Page words</p>\r\n" + plain + "Plain words\r\n--a--\r\n",
       "Page words"},
      {"a last plain text that is empty", alternative + plain + "Only words\r\n" + plain + "\r\n--a--\r\n",
       "Only words"},
      {"a forwarded message of two plain texts",
       "MIME-Version: 1.0\r\nContent-Type: message/rfc822\r\n\r\nFrom: c@example.org\r\nSubject: Inner\r\n" +
           alternative + plain + "Inner one\r\n" + plain + "Inner two\r\n--a--\r\n",
       "From: c@example.org Subject: Inner Inner two"},
  };
  for (const Case& c : cases) {
    TolvaRTItem* item = MimeBody(c.mail);
    ASSERT_EQ(item->ConvertFromMIMEBackend(item->hNote, "Body", "", 0, nullptr, 0), 0) << c.shape;
    EXPECT_EQ(Plain(item), c.plain) << c.shape;
    EXPECT_TRUE(AttachmentNames(item->hNote).empty()) << c.shape;
    ExpectSound(item);
  }
}

// The message's pictures written into a folder that cannot take them: the call fails before
// the note changes (no page pointing at files never written); a folder that can works.
TEST_F(ItemImport, CidToDiskFailsWhenAPictureCannotBeWritten) {
  const std::string mail =
      "MIME-Version: 1.0\r\nContent-Type: multipart/related; boundary=r\r\n\r\n"
      "--r\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>logo <img src=\"cid:logo@x\"></p>\r\n"
      "--r\r\nContent-Type: image/gif\r\nContent-ID: <logo@x>\r\nContent-Transfer-Encoding: base64\r\n\r\n"
      "R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7\r\n"
      "--r--\r\n";
  TolvaRTItem* item = MimeBody(mail);
  const NOTEHANDLE note = item->hNote;
  const auto before = tolva_test::ItemValues(note, "Body");
  // A path through a regular file: no folder can be made there, not even by root.
  std::FILE* f = std::fopen(folder_.Path("file").c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  int converted = 7;
  EXPECT_NE(item->ConvertCIDToDisk(folder_.Path("file/sub").c_str(), &converted), 0);
  EXPECT_EQ(converted, 0);
  EXPECT_NE(item->status, 0);
  EXPECT_EQ(tolva_test::ItemValues(note, "Body"), before);
  EXPECT_TRUE(AttachmentNames(note).empty());

  item->status = item->extendedStatus = 0;
  ASSERT_EQ(item->ConvertCIDToDisk(folder_.Path("pictures").c_str(), &converted), 0);
  EXPECT_EQ(converted, 1);
  EXPECT_EQ(tolva_test::ReadFile(folder_.Path("pictures/logo@x")).substr(0, 6), "GIF89a");
  std::string text, charset;
  ASSERT_EQ(ImportMimeText(note, "Body", "text/html", true, &text, &charset), 0);
  EXPECT_NE(text.find("src=\"pictures/logo@x\""), std::string::npos) << text;
}

// Of two HTML alternatives cid-to-disk reads the last, and its rewritten page goes back into
// that part: the page read afterwards leads to the picture's file, the first stays as it was.
TEST_F(ItemImport, CidToDiskRewritesThePartItRead) {
  const std::string mail =
      "MIME-Version: 1.0\r\nContent-Type: multipart/related; boundary=r\r\n\r\n"
      "--r\r\nContent-Type: multipart/alternative; boundary=a\r\n\r\n"
      "--a\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>first page</p>\r\n"
      "--a\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>second page <img src=\"cid:logo@x\"></p>\r\n"
      "--a--\r\n"
      "--r\r\nContent-Type: image/gif\r\nContent-ID: <logo@x>\r\nContent-Transfer-Encoding: base64\r\n\r\n"
      "R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7\r\n"
      "--r--\r\n";
  TolvaRTItem* item = MimeBody(mail);
  int converted = 0;
  ASSERT_EQ(item->ConvertCIDToDisk(folder_.Path("pictures").c_str(), &converted), 0);
  EXPECT_EQ(converted, 1);
  std::string text, charset;
  ASSERT_EQ(ImportMimeText(item->hNote, "Body", "text/html", true, &text, &charset), 0);
  EXPECT_NE(text.find("second page"), std::string::npos) << text;
  EXPECT_NE(text.find("src=\"pictures/logo@x\""), std::string::npos) << text;
  std::string all;
  for (const auto& v : tolva_test::ItemValues(item->hNote, "Body")) all.append(v.begin(), v.end());
  EXPECT_NE(all.find("<p>first page</p>"), std::string::npos);
}

// A connect to a MIME body converts it; a failed conversion leaves every item as it was.
TEST_F(ItemImport, ConnectConvertsAndFailuresKeepTheNote) {
  TolvaRTItem* item = MimeBody(Mail("<p>connected <i>words</i></p>"));
  TolvaRTItem other(session.get());
  ASSERT_EQ(other.ConnectBackend(item->hNote, "Body", 0), 0);
  EXPECT_EQ(other.IsConnected, 1);
  EXPECT_EQ(Plain(&other), "connected words");

  // A picture of a kind that is refused (a file whose base64 does not decode is left out, a
  // text read as far as it decodes).
  TolvaRTItem* none = MimeBody("Content-Type: image/svg+xml\r\nContent-Disposition: attachment; filename=a.svg\r\n"
                               "\r\n<svg xmlns='http://www.w3.org/2000/svg'/>\r\n");
  const auto kept = tolva_test::ItemValues(none->hNote, "Body");
  EXPECT_EQ(none->ConvertFromMIMEBackend(none->hNote, "Body", "", 0, nullptr, 0), kContentRefused);
  EXPECT_EQ(tolva_test::ItemValues(none->hNote, "Body"), kept);
  EXPECT_EQ(GetItemDataType(none->hNote, "Body"), TYPE_MIME_PART);
}

// An edit of an item stored as MIME, through an item connected as the host connects one (by
// note id, the parts left as they are): every modifying method converts the message into rich
// text first and keeps what it holds (the HTML's words, its picture, its attached file), then
// edits that. A message that does not convert whole is refused and the note stays as it was.
TEST_F(ItemImport, EditsOfAMimeBodyConvertItFirstOrAreRefused) {
  const std::string gif = "R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7";
  const std::string mail =
      "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=m\r\n\r\n"
      "--m\r\nContent-Type: multipart/related; boundary=r\r\n\r\n"
      "--r\r\nContent-Type: multipart/alternative; boundary=a\r\n\r\n"
      "--a\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nfirst words second words\r\n"
      "--a\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
      "<p>first words</p><p>second words <img src=\"cid:logo@x\"></p>\r\n--a--\r\n"
      "--r\r\nContent-Type: image/gif\r\nContent-ID: <logo@x>\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
      gif + "\r\n--r--\r\n"
      "--m\r\nContent-Type: text/csv; name=data.csv\r\nContent-Disposition: attachment; filename=data.csv\r\n\r\n"
      "a,b\r\n--m--\r\n";
  struct Case {
    const char* edit;
    const char* definition;
    WORD (*run)(TolvaRTChunk*);
    const char* plain;
  } cases[] = {
      {"append text", "Everything", [](TolvaRTChunk* c) { return c->AppendText(" added", 6, nullptr); },
       "first words second words data.csv added"},
      {"insert text", "Everything", [](TolvaRTChunk* c) { return c->InsertText("begun ", 6, nullptr); },
       "begun first words second words data.csv"},
      {"remove a paragraph", "Paragraph 1", [](TolvaRTChunk* c) { return c->Remove(); }, "second words data.csv"},
      {"append HTML", "Everything",
       [](TolvaRTChunk* c) { return c->AppendHTML("INLINE", "<p>third words</p>", ""); },
       "first words second words data.csv third words"},
  };
  for (const Case& c : cases) {
    tolva_test::Note note = tolva_test::NewNote(db);
    ASSERT_EQ(ImportMailText(session.get(), note, mail), 0);
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NOTEID id = 0;
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    note.Close();
    TolvaRTItem* item = Connect(id);
    ASSERT_EQ(GetItemDataType(item->hNote, "Body"), TYPE_MIME_PART) << c.edit;
    std::unique_ptr<TolvaRTChunk> chunk = Chunk(item, c.definition);
    EXPECT_EQ(c.run(chunk.get()), 0) << c.edit;
    EXPECT_EQ(chunk->Status, 0) << c.edit;
    chunk.reset();
    EXPECT_EQ(GetItemDataType(item->hNote, "Body"), TYPE_COMPOSITE) << c.edit;
    EXPECT_EQ(Plain(item), c.plain) << c.edit;
    int pictures = 0;
    for (const import_test::Rec& r : NoteRecords(item)) pictures += r.signature == SIG_CD_GRAPHIC;
    EXPECT_EQ(pictures, 1) << c.edit;
    EXPECT_EQ(AttachmentNames(item->hNote), std::vector<std::string>({"data.csv"})) << c.edit;
    ExpectSound(item);
  }

  // A picture the conversion refuses: nothing is edited, the message stays as it was.
  tolva_test::Note note = tolva_test::NewNote(db);
  ASSERT_EQ(ImportMailText(session.get(), note,
                           "MIME-Version: 1.0\r\nContent-Type: multipart/related; boundary=r\r\n\r\n"
                           "--r\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>a drawing <img src=\"cid:d@x\"></p>\r\n"
                           "--r\r\nContent-Type: image/svg+xml\r\nContent-ID: <d@x>\r\n\r\n<svg/>\r\n--r--\r\n"),
            0);
  ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  NOTEID id = 0;
  NSFNoteGetInfo(note, _NOTE_ID, &id);
  const std::string before = tolva_test::DumpItems(note);
  note.Close();
  TolvaRTItem* item = Connect(id);
  std::unique_ptr<TolvaRTChunk> chunk = Chunk(item, "Everything");
  EXPECT_EQ(chunk->AppendText(" added", 6, nullptr), kContentRefused);
  EXPECT_EQ(chunk->ExtendedCode, 20026);
  EXPECT_EQ(tolva_test::DumpItems(item->hNote), before);
  EXPECT_EQ(item->Save(), 0);
  tolva_test::Note stored = tolva_test::OpenNote(db, id);
  EXPECT_EQ(tolva_test::DumpItems(stored), before);
}

// An item stored as MIME parts copied into another note, or inserted into another item, is
// read as its conversion (made in a copy of its note): the words, the picture and the attached
// file arrive, and the source note stays as it was. A message that does not convert whole is
// refused and the target stays as it was.
TEST_F(ItemImport, AMimeItemIsCopiedAndInsertedAsItsConversion) {
  const std::string gif = "R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7";
  auto stored = [&](const std::string& mail) {
    tolva_test::Note note = tolva_test::NewNote(db);
    EXPECT_EQ(ImportMailText(session.get(), note, mail), 0);
    EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NOTEID id = 0;
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    return id;
  };
  const NOTEID mail = stored(
      "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=m\r\n\r\n"
      "--m\r\nContent-Type: multipart/related; boundary=r\r\n\r\n"
      "--r\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>mail words <img src=\"cid:logo@x\"></p>\r\n"
      "--r\r\nContent-Type: image/gif\r\nContent-ID: <logo@x>\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
      gif + "\r\n--r--\r\n"
      "--m\r\nContent-Type: text/csv; name=data.csv\r\nContent-Disposition: attachment; filename=data.csv\r\n\r\n"
      "a,b\r\n--m--\r\n");
  const NOTEID refused = stored(
      "MIME-Version: 1.0\r\nContent-Type: multipart/related; boundary=r\r\n\r\n"
      "--r\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>a drawing <img src=\"cid:d@x\"></p>\r\n"
      "--r\r\nContent-Type: image/svg+xml\r\nContent-ID: <d@x>\r\n\r\n<svg/>\r\n--r--\r\n");
  std::string mailBefore;
  {
    tolva_test::Note note = tolva_test::OpenNote(db, mail);
    mailBefore = tolva_test::DumpItems(note);
  }
  auto pictures = [&](TolvaRTItem* item) {
    int n = 0;
    for (const import_test::Rec& r : NoteRecords(item)) n += r.signature == SIG_CD_GRAPHIC;
    return n;
  };
  TolvaRTItem* source = Connect(mail);
  TolvaRTItem* refusedSource = Connect(refused);

  // Copied into another document.
  TolvaRTItem* copy = Connect(AddBody({tolva_test::CdText("old words")}));
  ASSERT_EQ(source->CopyBackend(copy->hNote, "Body", 1), 0);
  // The mail's file is linked at the end of its text, as its pages list it.
  EXPECT_EQ(Plain(copy), "mail words data.csv");
  EXPECT_EQ(pictures(copy), 1);
  EXPECT_EQ(AttachmentNames(copy->hNote), std::vector<std::string>({"data.csv"}));
  ExpectSound(copy);
  const std::string copied = tolva_test::DumpItems(copy->hNote);
  EXPECT_EQ(refusedSource->CopyBackend(copy->hNote, "Body", 1), kContentRefused);
  EXPECT_EQ(tolva_test::DumpItems(copy->hNote), copied);

  // Inserted into another item by its note id.
  TolvaRTItem* target = Connect(AddBody({tolva_test::CdText("target words")}));
  std::unique_ptr<TolvaRTChunk> chunk = Chunk(target, "Everything");
  ASSERT_EQ(chunk->AppendRTItem("", "engine.nsf", mail, "Body"), 0);
  EXPECT_EQ(Plain(target), "target words mail words data.csv");
  EXPECT_EQ(pictures(target), 1);
  EXPECT_EQ(AttachmentNames(target->hNote), std::vector<std::string>({"data.csv"}));
  ExpectSound(target);
  const std::string inserted = tolva_test::DumpItems(target->hNote);
  EXPECT_EQ(chunk->AppendRTItem("", "engine.nsf", refused, "Body"), kContentRefused);
  EXPECT_EQ(tolva_test::DumpItems(target->hNote), inserted);

  tolva_test::Note note = tolva_test::OpenNote(db, mail);
  EXPECT_EQ(tolva_test::DumpItems(note), mailBefore);
  EXPECT_EQ(GetItemDataType(source->hNote, "Body"), TYPE_MIME_PART);
}

// Records written over an item the note holds as MIME parts would drop the message: the commit
// refuses them (whatever road built them without converting the parts first), and MIME parts
// that were only read are not written back at all.
TEST_F(ItemImport, RecordsAreNeverCommittedOverMimeParts) {
  TolvaRTItem* item = MimeBody(Mail("<p>kept</p>"));
  const auto parts = tolva_test::ItemValues(item->hNote, "Body");
  item->state->containerType = kContainerRichText;  // as a connection that did not look
  item->state->loadedList = LoadRichTextRecords(item, nullptr, 0, nullptr, 0);
  ASSERT_NE(item->state->loadedList, nullptr);
  EXPECT_EQ(CommitLoadedRecords(item), 0);
  EXPECT_EQ(tolva_test::ItemValues(item->hNote, "Body"), parts);
  // Records an edit built stand in a list of its own.
  item->state->loadedList = LoadRichTextRecords(item, nullptr, 0, nullptr, 0);
  ASSERT_NE(item->state->loadedList, nullptr);
  item->state->loadedList->dataType = 0;
  EXPECT_EQ(CommitLoadedRecords(item), ERR_STRUCTURE);
  EXPECT_EQ(item->extendedStatus, 20026);
  EXPECT_EQ(tolva_test::ItemValues(item->hNote, "Body"), parts);
}

// The HTML of a text item converted in its place, with the resource prefix and a missing style
// sheet; a missing field answers 257 and changes nothing.
TEST_F(ItemImport, FromHtml) {
  tolva_test::Note note = tolva_test::NewNote(db);
  const std::string html = "<p>First <b>bold</b> words</p><p>and caf\xC3\xA9</p>";
  const std::string lmbcs = LmbcsFromUtf8(html);
  ASSERT_EQ(NSFItemSetText(note, "HTML", lmbcs.c_str(), static_cast<WORD>(lmbcs.size())), 0);
  ASSERT_EQ(NSFNoteUpdate(note, 0), 0);
  NOTEID id = 0;
  NSFNoteGetInfo(note, _NOTE_ID, &id);
  TolvaRTItem* item = Connect(id, "HTML");
  const auto before = tolva_test::ItemValues(item->hNote, "HTML");
  EXPECT_EQ(item->ConvertFromHTMLBackend(0, "Nothing", "", 0, nullptr, 0), ERR_FAILURE);
  EXPECT_EQ(item->status, ERR_FAILURE);
  EXPECT_EQ(tolva_test::ItemValues(item->hNote, "HTML"), before);

  item->status = item->extendedStatus = 0;
  ASSERT_EQ(item->ConvertFromHTMLBackend(0, "HTML", "UseStyleSheet=missing.css", 0, "img/", 4), 0);
  EXPECT_EQ(Plain(item), "First bold words and caf\xC3\xA9");
  ExpectSound(item);
  // A text item of another name is read as text.
  ASSERT_EQ(NSFItemSetText(item->hNote, "Source", "<p>from <i>text</i></p>", MAXWORD), 0);
  ASSERT_EQ(item->ConvertFromHTMLBackend(0, "Source", nullptr, 0, nullptr, 0), 0);
  EXPECT_EQ(Plain(item), "from text");
}

}  // namespace

namespace {

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> out;
  std::string word;
  for (char c : text + " ") {
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
      if (!word.empty()) out.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  return out;
}

// Every real item converted into MIME part items in place and back: the plain rendering keeps
// the original's words in order. Four items hold form fields or pass-through HTML, which the
// HTML export and import themselves render otherwise: for them the MIME road must give what a
// direct import of the message's HTML gives (the HTML read by the MIME writer's own decoder).
TEST_F(ItemImport, CorpusThroughMimeAndBack) {
  const auto corpus = engine_test::CorpusItems();
  if (corpus.empty()) GTEST_SKIP() << "no corpus";
  const std::set<std::string> htmlRoadDiffers = {"14d3b0317326ace4", "7a837f9780e77242", "a93bd68e2a0dbc52",
                                                 "b3ac10b4dad5b5c0"};
  for (const auto& [id, values] : corpus) {
    TolvaRTItem* original = Connect(AddBodyValues(values));
    const std::vector<std::string> want = Words(Plain(original));
    original->status = original->extendedStatus = 0;
    original->ConvertToMIME("Body", nullptr, kDefaultTextPartHeader, "HTML", "Overwrite=Yes", 0, "Overwrite=Yes", 0,
                            nullptr);
    ASSERT_EQ(original->status, 0) << id;
    ASSERT_EQ(GetItemDataType(original->hNote, "Body"), TYPE_MIME_PART) << id;
    TolvaRTItem back(session.get());
    ASSERT_EQ(back.ConnectMimeBackend(original->hNote, "Body", 0, nullptr), 0) << id;
    if (htmlRoadDiffers.count(id)) {
      const std::string path = folder_.Path("part.html");
      FILE* f = std::fopen(path.c_str(), "wb");
      ASSERT_EQ(WriteMimeItemsByName(session.get(), original->hNote, "Body", f, 1), 0) << id;
      std::fclose(f);
      TolvaRTItem* direct = EmptyBody();
      ASSERT_EQ(ImportHtml(direct, tolva_test::ReadFile(path), "CharEncoding=utf8"), 0) << id;
      ASSERT_EQ(back.ConvertFromMIMEBackend(original->hNote, "Body", "", 0, nullptr, 0), 0) << id;
      // An HTML part without words gives way to the plain part.
      const std::vector<std::string> html = Words(Plain(direct));
      if (!html.empty()) {
        EXPECT_EQ(Words(Plain(&back)), html) << id;
      }
      continue;
    }
    ASSERT_EQ(back.ConvertFromMIMEBackend(original->hNote, "Body", "", 0, nullptr, 0), 0) << id;
    ExpectSound(&back);
    const std::vector<std::string> got = Words(Plain(&back));
    size_t at = 0;
    for (const std::string& w : got)
      if (at < want.size() && w == want[at]) ++at;
    EXPECT_EQ(at, want.size()) << id << ": lost from \"" << (at < want.size() ? want[at] : "") << "\"";
  }
}

}  // namespace
