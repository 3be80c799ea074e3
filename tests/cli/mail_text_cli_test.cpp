// A mail's words as its readers read them, on every road: Korean text in the sets browsers read
// for its labels (EUC-KR as windows-949, ISO-2022-KR), in mails and pages; a multipart whose
// boundary never comes shows its text; a subject of any length written whole; a header and a
// body under one label read alike, and no page holding a C1 control; a label with junk after
// it written as the set its text was read in.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "mime_cli_fixture.h"
#include "support/process.h"

namespace {

class MailTextCli : public mime_cli::MimeCli {
 protected:
  // Runs a Python script (written to `name`) with `args`; its output, the last line end gone.
  std::string Python(const std::string& name, const std::string& script, const std::string& args = "") {
    tolva_test::WriteFile(folder.Path(name), script);
    std::string out;
    EXPECT_EQ(Run("/usr/bin/python3", name + " " + args + " 2>&1", &out), 0) << out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  // The value of the note's item `name` as `item dump` shows it.
  std::string ItemValue(const std::string& note, const std::string& name) {
    std::string out;
    EXPECT_EQ(Tolva("item dump i.nsf " + note, &out), 0) << out;
    tolva_test::WriteFile(folder.Path("dump.json"), out);
    return Python("item.py", "import json, sys\nprint(json.load(open('dump.json', encoding='utf-8'))[sys.argv[1]])\n",
                  name);
  }
  // The words of every text of a mail file (HTML without its markup) as Python's email reads
  // them, one text a line, then one line naming each defect. `decode` reads a part's payload
  // in the codec browsers read its label as (euc-kr as cp949), else email's own reading.
  std::string MailWords(const std::string& file, bool browsersCodecs = false) {
    const std::string script = R"PY(
import email, email.policy, html, re, sys
data = open(sys.argv[1], 'rb').read()
m = email.message_from_bytes(data, policy=email.policy.default)
whatwg = {'euc-kr': 'cp949', 'ks_c_5601-1987': 'cp949', 'iso-8859-1': 'cp1252'}
for part in m.walk():
    for d in part.defects: print('defect', type(d).__name__)
    if part.get_content_maintype() != 'text': continue
    if sys.argv[2] == '1':
        label = part.get_content_charset() or 'us-ascii'
        text = part.get_payload(decode=True).decode(whatwg.get(label, label))
    else:
        text = part.get_content()
    if part.get_content_subtype() == 'html':
        text = html.unescape(re.sub(r'(?s)<(style|title)[^>]*>.*?</\1>|<[^>]*>', ' ', text))
    print(' '.join(text.split()))
)PY";
    return Python("words.py", script, "'" + file + "' " + (browsersCodecs ? "1" : "0"));
  }
  // The words of a page through Python's HTML parser (a text file's words as they stand).
  std::string PageWords(const std::string& file) {
    const std::string script = R"PY(
import html.parser, sys
class P(html.parser.HTMLParser):
    words, skip = [], 0
    def handle_starttag(self, tag, attrs): self.skip += tag in ('style', 'script', 'title')
    def handle_endtag(self, tag): self.skip -= tag in ('style', 'script', 'title')
    def handle_data(self, d):
        if not self.skip: self.words += d.split()
data = open(sys.argv[1], encoding='utf-8').read()
if sys.argv[1].endswith('.txt'): print(' '.join(data.split()))
else:
    p = P(); p.feed(data); print(' '.join(p.words))
)PY";
    return Python("page.py", script, "'" + file + "'");
  }
  std::string Written(const std::string& mail, const std::string& name) {
    tolva_test::WriteFile(folder.Path(name), mail);
    return Imported(name);
  }
};

const std::string kTextMailHead = "From: a@example.com\r\nTo: b@example.com\r\nMIME-Version: 1.0\r\n";

// Korean under the labels mail programs send it with: EUC-KR and ks_c_5601-1987 text holding
// syllables of the extended range ("똠방각하"), which browsers read as windows-949, and RFC 1557
// ISO-2022-KR, in a body and in an encoded-word subject. The rendering, the page, the subject
// item and the mails written again (read by Python's email in the codec browsers take for the
// label) show the words; so does an HTML page imported that names EUC-KR or ISO-2022-KR.
TEST_F(MailTextCli, KoreanTextReadsAsBrowsersReadIt) {
  Python("make.py", R"PY(
import base64
head = 'From: a@example.com\r\nTo: b@example.com\r\nMIME-Version: 1.0\r\n'
def word(label, codec, text):
    return '=?%s?b?%s?=' % (label, base64.b64encode(text.encode(codec)).decode())
cases = [('uhc', 'euc-kr', 'cp949', '8bit', 'plain'), ('ks', 'ks_c_5601-1987', 'cp949', 'base64', 'html'),
         ('kr', 'iso-2022-kr', 'iso2022_kr', '7bit', 'plain')]
# ISO-2022-KR holds KS X 1001 alone, without the extended syllables ("똠").
def words(name, what): return ('' if name == 'kr' else '똠') + '방각하 한국어 %s %s' % (name, what)
def subject(name): return '제목 ' + ('' if name == 'kr' else '똠 ') + name
for name, label, codec, cte, kind in cases:
    text = words(name, 'words')
    body = text.encode(codec)
    if kind == 'html': body = b'<html><body><p>' + body + b'</p></body></html>'
    if cte == 'base64': body = base64.encodebytes(body).replace(b'\n', b'\r\n')
    mail = (head + 'Subject: ' + word(label, codec, subject(name)) + '\r\nContent-Type: text/' + kind +
            '; charset=' + label + '\r\nContent-Transfer-Encoding: ' + cte + '\r\n\r\n').encode() + body + b'\r\n'
    open(name + '.eml', 'wb').write(mail)
for name, label, codec in [('uhc', 'euc-kr', 'cp949'), ('kr', 'iso-2022-kr', 'iso2022_kr')]:
    open(name + '.html', 'wb').write(('<html><head><meta charset="%s"><title>t</title></head><body><p>' % label).encode() +
                                     words(name, 'page').encode(codec) + b'</p></body></html>\r\n')
)PY");
  std::string out;
  for (const std::string name : {"uhc", "ks", "kr"}) {
    SCOPED_TRACE(name);
    // ISO-2022-KR holds KS X 1001 alone, without the extended syllables ("똠").
    const std::string extended = name == "kr" ? "" : "똠";
    const std::string words = extended + "방각하 한국어 " + name + " words";
    const std::string subject = "제목 " + (extended.empty() ? "" : extended + " ") + name;
    const std::string note = Imported(name + ".eml");
    EXPECT_EQ(Plain(note), words);
    EXPECT_EQ(ItemValue(note, "Subject"), subject);
    ASSERT_EQ(Tolva("item export-html i.nsf " + note + " Body p.html --format HTML 2>&1", &out), 0) << out;
    EXPECT_EQ(PageWords("p.html"), words);
    ASSERT_EQ(Tolva("item mime-parts i.nsf " + note + " Body --out parts.eml 2>&1", &out), 0) << out;
    EXPECT_EQ(MailWords("parts.eml", true), words);
    ASSERT_EQ(Tolva("item export-mime i.nsf " + note + " Body x.eml --options UseMailFields=Yes 2>&1", &out), 0) << out;
    EXPECT_EQ(MailWords("x.eml", true), words);
    EXPECT_TRUE(tolva_test::Has(File("x.eml"), "Subject: =?")) << File("x.eml").substr(0, 600);
    EXPECT_EQ(Python("subject.py",
                     "import email, email.policy, sys\n"
                     "print(email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=email.policy.default)"
                     "['subject'])\n",
                     "x.eml"),
              subject);
  }
  for (const std::string name : {"uhc", "kr"}) {
    SCOPED_TRACE(name + ".html");
    ASSERT_EQ(Tolva("import-html i.nsf " + name + ".html 2>&1", &out), 0) << out;
    EXPECT_EQ(Plain(out.substr(0, out.find('\t'))), (name == "kr" ? "" : "똠") + std::string("방각하 한국어 ") + name + " page");
  }
}

// A multipart whose boundary never comes (one over plain lines, one whose lines name another
// boundary than its parameter, one that names none) is its one text, as mail readers show it, on every road: the
// rendering, the page, the parts written as a mail, the item's mail and web archive, the
// document's mail, the item's and the collection's books, and the rich text from-mime converts
// it into.
TEST_F(MailTextCli, AMultipartWhoseBoundaryNeverComesShowsItsWordsOnEveryRoad) {
  const struct {
    const char* name;
    std::string mail;
    const char* words;
  } mails[] = {
      {"lone.eml",
       kTextMailHead + "Subject: lone\r\nContent-Type: multipart/mixed; boundary=\"BOUNDARY\"\r\n\r\n"
               "Plain words one.\r\nPlain words two.\r\n",
       "Plain words one. Plain words two."},
      {"other.eml",
       kTextMailHead + "Subject: other\r\nContent-Type: multipart/mixed; boundary=\"AAA\"\r\n\r\n"
               "--BBB\r\nContent-Type: text/plain\r\n\r\nWords under another boundary.\r\n--BBB--\r\n",
       "Words under another boundary."},
      {"none.eml",
       kTextMailHead + "Subject: none\r\nContent-Type: multipart/mixed\r\n\r\nWords of a multipart without a boundary.\r\n",
       "Words of a multipart without a boundary."},
  };
  std::string out;
  for (const auto& m : mails) {
    SCOPED_TRACE(m.name);
    const std::string note = Written(m.mail, m.name);
    EXPECT_TRUE(tolva_test::Has(Plain(note), m.words)) << Plain(note);
    ASSERT_EQ(Tolva("item export-html i.nsf " + note + " Body p.html --format HTML 2>&1", &out), 0) << out;
    EXPECT_TRUE(tolva_test::Has(PageWords("p.html"), m.words)) << PageWords("p.html");
    ASSERT_EQ(Tolva("item mime-parts i.nsf " + note + " Body --out parts.eml 2>&1", &out), 0) << out;
    EXPECT_TRUE(tolva_test::Has(MailWords("parts.eml"), m.words)) << File("parts.eml");
    EXPECT_FALSE(tolva_test::Has(MailWords("parts.eml"), "defect")) << File("parts.eml");
    for (const std::string file : {"x.eml", "x.mht"}) {
      ASSERT_EQ(Tolva("item export-mime i.nsf " + note + " Body " + file + " 2>&1", &out), 0) << out;
      EXPECT_TRUE(tolva_test::Has(MailWords(file), m.words)) << file << "\n" << MailWords(file);
    }
    std::filesystem::remove_all(folder.Path("mails"));
    ASSERT_EQ(Tolva("export i.nsf --ids " + note + " --format eml --out mails/x.eml 2>&1", &out), 0) << out;
    const std::vector<std::string> written = tolva_test::TreeNames(folder.Path("mails"));
    ASSERT_EQ(written.size(), 1u);
    EXPECT_TRUE(tolva_test::Has(MailWords("mails/" + written[0]), m.words)) << MailWords("mails/" + written[0]);
    ASSERT_EQ(Tolva("item export-epub i.nsf " + note + " Body b.epub 2>&1", &out), 0) << out;
    ASSERT_EQ(Tolva("export i.nsf --ids " + note + " --format epub --out c.epub 2>&1", &out), 0) << out;
    for (const std::string book : {"b.epub", "c.epub"})
      EXPECT_TRUE(tolva_test::Has(Python("book.py",
                                         "import re, sys, zipfile\n"
                                         "z = zipfile.ZipFile(sys.argv[1])\n"
                                         "for n in z.namelist():\n"
                                         "    if n.endswith('html'):\n"
                                         "        print(' '.join(re.sub(r'(?s)<title>.*?</title>|<[^>]*>', ' ',\n"
                                         "                              z.read(n).decode()).split()))\n",
                                         book),
                                  m.words))
          << book;
    ASSERT_EQ(Tolva("item from-mime i.nsf " + note + " Body 2>&1", &out), 0) << out;
    EXPECT_TRUE(tolva_test::Has(Plain(note), m.words)) << Plain(note);
  }
}

// A subject of 5,000 and of more than 20,000 characters (words of ASCII; words past it; one word
// of 5,000 letters), which the import keeps whole, goes out whole in the item's mail, its web archive
// and the document's mail: folded into lines of at most 78 octets, encoded words where it
// must, and read back by Python's email as the same subject, without a defect.
TEST_F(MailTextCli, ALongSubjectIsWrittenWhole) {
  std::string ascii, wide;
  for (int i = 0; ascii.size() < 5000; ++i) ascii += (i ? " word" : "word") + std::to_string(i);
  ascii.resize(5000);
  while (ascii.back() == ' ') ascii.pop_back();
  for (int i = 0; wide.size() < 26000; ++i) wide += (i ? " wörd" : "wörd") + std::to_string(i) + " 똠";
  const std::string subjects[] = {ascii, wide, std::string(5000, 'x')};
  std::string out;
  for (const std::string& subject : subjects) {
    SCOPED_TRACE(subject.size());
    tolva_test::WriteFile(folder.Path("want.txt"), subject);
    const std::string note = Written(kTextMailHead + "Subject: " + subject + "\r\nContent-Type: text/plain\r\n\r\nbody\r\n",
                                     "long.eml");
    ASSERT_EQ(Tolva("item export-mime i.nsf " + note + " Body x.eml --options UseMailFields=Yes 2>&1", &out), 0)
        << out;
    EXPECT_EQ(out, "");
    ASSERT_EQ(Tolva("item export-mime i.nsf " + note + " Body x.mht 2>&1", &out), 0) << out;
    std::filesystem::remove_all(folder.Path("mails"));
    ASSERT_EQ(Tolva("export i.nsf --ids " + note + " --format eml --out mails/x.eml 2>&1", &out), 0) << out;
    EXPECT_EQ(out, "");
    const std::vector<std::string> written = tolva_test::TreeNames(folder.Path("mails"));
    ASSERT_EQ(written.size(), 1u);
    const std::string length = Python("length.py", "print(len(open('want.txt', encoding='utf-8').read()))");
    const std::string line = " True " + length + " True []";
    EXPECT_EQ(Python("subject.py", R"PY(
import email, email.policy, sys
want = open('want.txt', encoding='utf-8').read()
for name in sys.argv[1:]:
    data = open(name, 'rb').read()
    m = email.message_from_bytes(data, policy=email.policy.default)
    head = data.split(b'\r\n\r\n', 1)[0].split(b'\r\n')
    print(name.split('/')[0], m['subject'] == want, len(m['subject']), max(len(line) for line in head) <= 78,
          [type(d).__name__ for d in m.defects])
)PY",
                     "x.eml x.mht mails/" + written[0]),
              "x.eml" + line + "\nx.mht" + line + "\nmails" + line);
  }
}

// A subject's encoded word and the body under it in one label read alike (ISO-8859-1 and
// latin1 as windows-1252, as browsers read them: 0x85 is "…", never the C1 control U+0085;
// US-ASCII over UTF-8 bytes as UTF-8; a label nobody knows as windows-1252); so do 8-bit bytes
// in a header without a label. A subject that holds a C1 control all the same (one sent in
// UTF-8) leaves it out of the pages that show it, which onsgmls reads as HTML 4.01.
TEST_F(MailTextCli, AHeaderReadsItsLabelAsTheBodyUnderItDoes) {
  const struct {
    const char* label;
    std::string bytes;
    const char* text;
  } cases[] = {
      {"iso-8859-1", "local\x85) \x93q\x94", "local…) “q”"},
      {"latin1", "caf\xe9 \x80 \x96", "café € –"},
      {"us-ascii", "Gr\xc3\xbc\xc3\x9f", "Grüß"},
      {"x-unknown-charset", "tendr\xe1s", "tendrás"},
  };
  std::string out;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    tolva_test::WriteFile(folder.Path("bytes.bin"), c.bytes);
    const std::string word =
        Python("word.py", "import base64; print(base64.b64encode(open('bytes.bin', 'rb').read()).decode())");
    const std::string note =
        Written(kTextMailHead + "Subject: =?" + c.label + "?b?" + word + "?=\r\nContent-Type: text/plain; charset=" + c.label +
                    "\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" + c.bytes + "\r\n",
                "label.eml");
    EXPECT_EQ(ItemValue(note, "Subject"), c.text);
    EXPECT_EQ(Plain(note), c.text);
  }
  // Raw 8-bit bytes in a subject: as a body without a label, UTF-8 when valid, else
  // windows-1252.
  const std::string raw = Written(kTextMailHead + "Subject: raw \x93q\x94 caf\xe9\r\n\r\nbody\r\n", "raw.eml");
  EXPECT_EQ(ItemValue(raw, "Subject"), "raw “q” café");

  // C1 controls sent in UTF-8, in the subject and the body.
  const std::string c1 = Written(kTextMailHead + "Subject: =?utf-8?b?" +
                                     Python("c1.py", "import base64; print(base64.b64encode('c1\\x85 \\x9f)'"
                                                     ".encode()).decode())") +
                                     "?=\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nc1\xc2\x85 body\r\n",
                                 "c1.eml");
  ASSERT_EQ(Tolva("export i.nsf --ids " + c1 + " --format html --items Subject,Body --out view.html 2>&1", &out), 0)
      << out;
  EXPECT_EQ(tolva_test::Html4Problems(folder.Path("view.html")), "");
  EXPECT_TRUE(tolva_test::Has(PageWords("view.html"), "c1 )")) << PageWords("view.html");
  ASSERT_EQ(Tolva("item export-html i.nsf " + c1 + " Body memo.html --format HTML --memo 2>&1", &out), 0) << out;
  EXPECT_EQ(tolva_test::Html4Problems(folder.Path("memo.html")), "");
  ASSERT_EQ(Tolva("render i.nsf " + c1 + " --format HTML --out r.html 2>&1", &out), 0) << out;
  EXPECT_EQ(tolva_test::Html4Problems(folder.Path("r.html")), "");
}

// A charset parameter with junk after its value (literal backslashes after the quotes, as some
// mailers write `charset="UTF-8"\r\n`; a word after a blank) is read as the set before the
// junk; the mails written again (the parts as a mail, the item's mail) name that set, which
// Python's email knows, and read as the same words.
TEST_F(MailTextCli, AJunkAfterALabelIsWrittenAsTheSetTheTextWasReadIn) {
  const std::string mail = kTextMailHead +
                           "Subject: junk\r\nContent-Type: multipart/mixed; boundary=\"j\"\r\n\r\n"
                           "--j\r\nContent-Type: text/plain; charset=\"UTF-8\"\\r\\n\r\n"
                           "Content-Transfer-Encoding: 8bit\r\n\r\nOne caf\xc3\xa9.\r\n"
                           "--j\r\nContent-Type: text/plain; charset=\"iso-8859-2\"junk\r\n"
                           "Content-Transfer-Encoding: 8bit\r\n\r\nTwo \xb3\xf3" "d\xbc.\r\n"
                           "--j\r\nContent-Type: text/plain; charset=koi8-r junk\r\n"
                           "Content-Transfer-Encoding: 8bit\r\n\r\nThree \xf0\xd2\xc9.\r\n--j--\r\n";
  const std::string note = Written(mail, "junk.eml");
  const std::string words = "One café.\nTwo łódź.\nThree При.";
  EXPECT_EQ(Plain(note), "One café. Two łódź. Three При.");
  std::string out;
  ASSERT_EQ(Tolva("item mime-parts i.nsf " + note + " Body --out parts.eml 2>&1", &out), 0) << out;
  ASSERT_EQ(Tolva("item export-mime i.nsf " + note + " Body x.eml 2>&1", &out), 0) << out;
  for (const std::string file : {"parts.eml", "x.eml"}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(MailWords(file), words) << File(file);
    EXPECT_EQ(Python("labels.py",
                     "import codecs, email, sys\n"
                     "m = email.message_from_bytes(open(sys.argv[1], 'rb').read())\n"
                     "for p in m.walk():\n"
                     "    if p.get_content_type() == 'text/plain': print(codecs.lookup(p.get_content_charset()).name)\n",
                     file),
              "utf-8\niso8859-2\nkoi8-r");
  }
}

// Bytes that are no UTF-8 under a UTF-8 label (a scanner's notice sent as "base64" that is
// plain text in another set) read as U+FFFD per ill-formed sequence, as Python's email and
// every mail reader read them, in the subject and in plain and HTML bodies, on the roads that
// read the mail: the import, the rendering, from-mime, the mail written again.
TEST_F(MailTextCli, InvalidUtf8UnderAUtf8LabelReadsAsReplacementCharacters) {
  const std::string words = "before \uFFFD\uFFFD\uFFFD after \u05E7 end";
  std::string out;
  for (const std::string kind : {"plain", "html"}) {
    SCOPED_TRACE(kind);
    const std::string text = "before \xa8\xae\x9d after \xd7\xa7 end";
    const std::string note = Written(kTextMailHead + "Subject: =?utf-8?q?s_=A8=AE?=\r\nContent-Type: text/" + kind +
                                         "; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" +
                                         (kind == "html" ? "<p>" + text + "</p>" : text) + "\r\n",
                                     "bad.eml");
    EXPECT_EQ(Plain(note), words);
    EXPECT_EQ(ItemValue(note, "Subject"), "s \uFFFD\uFFFD");
    ASSERT_EQ(Tolva("item mime-parts i.nsf " + note + " Body --out parts.eml 2>&1", &out), 0) << out;
    EXPECT_EQ(MailWords("parts.eml"), words);
    ASSERT_EQ(Tolva("item from-mime i.nsf " + note + " Body 2>&1", &out), 0) << out;
    EXPECT_EQ(Plain(note), words);
  }
}

}  // namespace
