// MIME files as their readers open them: web archives of the demo database (a page alone, a
// page with an in-page link, one with pictures and an attached file, a mail, the collection's
// capsule) in headless Chromium, which must show each page's text and pictures and no MIME
// text; every .mht and .eml file with CR LF line ends, read by Python's email package; a mail
// box entry as Python's mailbox module splits a file; the JSON form of a message compared part
// by part with the mail of the same note.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mime_cli_fixture.h"

namespace {

class WebArchiveCli : public mime_cli::MimeCli {
 protected:
  // Runs a Python script (the system's, which sees the Debian modules) on the files; its
  // output, "" when it printed nothing.
  std::string Python(const std::string& script, const std::string& args) {
    tolva_test::WriteFile(folder.Path("check.py"), script);
    std::string out;
    const int rc = Run("/usr/bin/python3", "check.py " + args, &out);
    return rc == 0 ? out : "exit " + std::to_string(rc) + ": " + out;
  }
  // The same with `views` set to what one headless Chromium shows of each file (file ->
  // {"text": the body's text, "images": [src, natural width, natural height] each}).
  std::string Browse(const std::string& script, const std::string& files) {
    const std::string tools = std::string(TOLVA_FIXTURES) + "/../cli";
    return Python("import sys\nsys.path.insert(0, '" + tools + "')\nfrom archive_view import views\n" +
                      "views = views('/usr/bin/chromium', sys.argv[1:])\n" + script,
                  files);
  }
  // The note id a command printed first (before a tab or the line's end).
  static std::string NoteOf(const std::string& out) { return out.substr(0, out.find_first_of("\t\n")); }
};

// What the web archives of the demo database's documents and of the collection hold: the root
// of each is a related multipart whose first part is the page (a multipart nested in it, or a
// plain text first, a browser shows blank or as text), for a mail its HTML part, with its
// document's mail fields or without; every cid: of the page has its part;
// the note's files travel inside, the one a hotspot shows linked from the page, and nothing is
// written beside the archive. A collection's documents keep their own files and pictures.
TEST_F(WebArchiveCli, WebArchivesOpenAsPagesInABrowser) {
  if (!tolva_test::HaveTool("/usr/bin/chromium")) GTEST_SKIP() << "no chromium";
  std::string out;
  ASSERT_EQ(Tolva("demo", &out), 0) << out;
  tolva_test::WriteFile(folder.Path("one.html"), "<p><a href=\"#d\">jump</a></p><h2 id=\"d\">Target</h2>");
  ASSERT_EQ(Tolva("import-html demo.nsf one.html", &out), 0) << out;
  const std::string page = NoteOf(out);
  tolva_test::WriteFile(folder.Path("minutes.txt"), "The minutes, in full.\n");
  ASSERT_EQ(Tolva("attach demo.nsf 12 minutes.txt 2>&1", &out), 0) << out;
  for (const std::string& export_ :
       std::vector<std::string>{"4 Body a.mht", "8 Body c.mht", "12 Body d.mht", "28 Body m.mht",
                                "28 Body mu.mht --options UseMailFields=Yes", page + " Body one.mht"})
    ASSERT_EQ(Tolva("item export-mime demo.nsf " + export_ + " 2>&1", &out), 0) << export_ << "\n" << out;
  ASSERT_EQ(Tolva("export demo.nsf --formula 'SELECT @All' --format mht --out all.mht 2>&1", &out), 0) << out;
  EXPECT_EQ(Python(R"PY(
import os, re, sys, email
from email import policy
notes, minutes = open('data/demo-notes.txt', 'rb').read(), b'The minutes, in full.\n'
for path in sys.argv[1:]:
    m = email.message_from_binary_file(open(path, 'rb'), policy=policy.default)
    parts = list(m.iter_parts())
    assert m.get_content_type() == 'multipart/related' and parts[0].get_content_type() == 'text/html', path
    assert not any(p.is_multipart() for p in parts), path
    html = parts[0].get_content()
    ids = {p['Content-ID'].strip('<>'): p for p in parts if p['Content-ID']}
    for ref in re.findall(r'(?:src|href)="cid:([^"]+)"', html):
        assert ref in ids, (path, ref)
    files = sorted(p.get_payload(decode=True) for p in parts if p.get_filename())
    print(path, 'notes' if notes in files else '', 'minutes' if minutes in files else '',
          'linked' if re.search(r'href="cid:notes\.txt', html) else '')
assert not os.path.exists('notes.txt'), 'a file written beside the archive'
)PY",
                   "a.mht c.mht d.mht m.mht mu.mht one.mht all.mht"),
            "a.mht   \nc.mht notes  linked\nd.mht  minutes \nm.mht   \nmu.mht   \none.mht   \n"
            "all.mht notes minutes linked\n");
  // The browser: each page's text, every picture at its own size (the demo's pictures are 5 by
  // 3 pixels, the drawn icon larger), no text of the message's own.
  EXPECT_EQ(Browse(R"PY(
want = {
    'a.mht': (['Revenue grew in every region.'], []),
    'c.mht': (['Schöne Grüße vom Rhein!', 'text in several scripts'], ['cid:logo.gif']),
    'd.mht': (['Attendees: Ann, Bob, Chen.', 'Decisions were recorded.'], []),
    'm.mht': (['Hello team, the picture of the week:'], ['cid:week@example.com']),
    'mu.mht': (['Hello team, the picture of the week:'], ['cid:week@example.com']),
    'one.mht': (['jump', 'Target'], []),
    'all.mht': (['Revenue grew in every region.', 'Schöne Grüße vom Rhein!', 'Attendees: Ann, Bob, Chen.',
                 'Tag the release.', 'Hello team, the picture of the week:', 'Target'], ['cid:logo.gif@']),
}
for path, (texts, pictures) in want.items():
    text, images = views[path]['text'] or '', views[path]['images']
    for t in texts + ['Content-Type', 'quoted-printable', 'is attached']:
        if (t in text) != (t in texts):
            print(path, 'shows' if t in text else 'lacks', t)
    for src, width, height in images:
        if not width or not height:
            print(path, 'picture not shown:', src)
    for p in pictures:
        if not [1 for src, width, height in images if src.startswith(p) and (width, height) == (5, 3)]:
            print(path, 'no picture', p, images)
)PY",
                   "a.mht c.mht d.mht m.mht mu.mht one.mht all.mht"),
            "");
}

// A mail's attached files whose names hold blanks, "=" and letters past ASCII, in the web
// archive of the collection (its capsule and a page of the mail alone): each link of the page
// is its part's Content-ID as a cid: URL gives it (RFC 2392, percent-decoded), and the browser
// opens each file the link leads to.
TEST_F(WebArchiveCli, AMailsFilesOpenFromTheArchiveWhateverTheirNames) {
  if (!tolva_test::HaveTool("/usr/bin/chromium")) GTEST_SKIP() << "no chromium";
  const std::string file = "--mx\r\nContent-Type: %s; name=\"%s\"\r\nContent-Disposition: attachment; "
                           "filename*=utf-8''%s\r\n\r\n%s\r\n";
  auto part = [&](const char* type, const char* name, const char* encoded, const char* body) {
    std::string text = file;
    for (const char* value : {type, name, encoded, body}) text.replace(text.find("%s"), 2, value);
    return text;
  };
  tolva_test::WriteFile(folder.Path("files.eml"),
                        "From: a@example.com\r\nTo: b@example.com\r\nSubject: Files\r\nMIME-Version: 1.0\r\n"
                        "Content-Type: multipart/mixed; boundary=\"mx\"\r\n\r\n--mx\r\nContent-Type: text/plain\r\n\r\n"
                        "The files are attached.\r\n" +
                            part("text/plain", "my report.txt", "my%20report.txt", "Report file contents.") +
                            part("text/plain", "a=b c.txt", "a%3Db%20c.txt", "Equals file contents.") +
                            part("text/plain", "Gr\xc3\xbc\xc3\x9f" "e.txt", "Gr%C3%BC%C3%9Fe.txt", "Greeting file contents.") +
                            part("application/octet-stream", "Liberalism in America.url", "Liberalism%20in%20America.url",
                                 "[InternetShortcut]") +
                            "--mx--\r\n");
  const std::string note = Imported("files.eml");
  std::string out;
  ASSERT_EQ(Tolva("export i.nsf --ids " + note + " --format mht --out c/all.mht 2>&1", &out), 0) << out;
  EXPECT_EQ(out, "");
  ASSERT_EQ(Tolva("export i.nsf --ids " + note + " --format mht --out n/one.mht --options Capsule=No 2>&1", &out), 0)
      << out;
  EXPECT_EQ(out, "");
  const std::vector<std::string> one = tolva_test::TreeNames(folder.Path("n"));
  ASSERT_EQ(one.size(), 1u);
  const std::string archives = "c/all.mht 'n/" + one[0] + "'";
  // Each link's part by its Content-ID, as Python's email reads the archive.
  EXPECT_EQ(Python(R"PY(
import email, email.policy, re, sys, urllib.parse
for path in sys.argv[1:]:
    m = email.message_from_bytes(open(path, 'rb').read(), policy=email.policy.default)
    ids = {p['Content-ID'].strip().strip('<>'): p for p in m.walk() if p['Content-ID']}
    page = next(p for p in m.walk() if p.get_content_type() == 'text/html').get_content()
    for ref in sorted(re.findall(r'href="cid:([^"]+)"', page)):
        part = ids.get(urllib.parse.unquote(ref))
        print(part.get_filename() if part else 'no part for ' + ref, ' ' in ref)
)PY",
                   archives),
            std::string("Gr\xc3\xbc\xc3\x9f" "e.txt False\nLiberalism in America.url False\na=b c.txt False\nmy report.txt False\n") +
                "Gr\xc3\xbc\xc3\x9f" "e.txt False\nLiberalism in America.url False\na=b c.txt False\nmy report.txt False\n");
  // What the browser opens of each link: the texts' words (the .url file goes to the downloads).
  const std::string tools = std::string(TOLVA_FIXTURES) + "/../cli";
  EXPECT_EQ(Python("import sys\nsys.path.insert(0, '" + tools + "')\nfrom archive_view import linked\n"
                   "for path, links in linked('/usr/bin/chromium', sys.argv[1:]).items():\n"
                   "    print(sorted(text for text in links.values() if text), len(links))\n",
                   archives),
            "['Equals file contents.', 'Greeting file contents.', 'Report file contents.'] 4\n"
            "['Equals file contents.', 'Greeting file contents.', 'Report file contents.'] 4\n");
}

// A page taken in from a file keeps its relative links as it wrote them (to its site's other
// pages), but a web archive holds only its page and the parts the page names by "cid:": a
// browser resolves such a link beside the archive. In the archive of one item, the collection's
// capsule and its archives of one document each with their contents page, every relative link
// the browser follows leads to a file that is there (a file beside the archive, a document's
// archive from the contents page); the others keep their words without a link, and a path from
// a server's root and a URL stay.
TEST_F(WebArchiveCli, RelativeLinksLeadOnlyToWhatIsThere) {
  if (!tolva_test::HaveTool("/usr/bin/chromium")) GTEST_SKIP() << "no chromium";
  std::string out;
  ASSERT_EQ(Tolva("new w.nsf start", &out), 0) << out;
  ASSERT_EQ(Run("mkdir", "-p site out", &out), 0) << out;
  tolva_test::WriteFile(folder.Path("site/page.html"),
                        "<p><a href=\"index.html\">Home</a> <a href=\"sub/other.html#part\">Other</a> "
                        "<a href=\"beside.txt\">Beside</a> <a href=\"/docs/rooted.html\">Rooted</a> "
                        "<a href=\"https://example.com/\">Web</a> <img src=\"gone.png\" alt=\"Gone\"> words</p>");
  tolva_test::WriteFile(folder.Path("out/beside.txt"), "A file beside the archive.\n");
  ASSERT_EQ(Tolva("import-html w.nsf site/page.html", &out), 0) << out;
  const std::string note = NoteOf(out);
  ASSERT_EQ(Tolva("item export-mime w.nsf " + note + " Body out/one.mht", &out), 0) << out;
  ASSERT_EQ(Tolva("export w.nsf --formula 'SELECT @All' --format mht --out out/all.mht", &out), 0) << out;
  ASSERT_EQ(Tolva("export w.nsf --formula 'SELECT @All' --format mht --out out/sep/x.mht --options "
                  "'Capsule=2 IncludeTOC=Yes'",
                  &out),
            0)
      << out;
  const std::string tools = std::string(TOLVA_FIXTURES) + "/../cli";
  EXPECT_EQ(Python("import glob, os, sys, urllib.parse\nsys.path.insert(0, '" + tools + "')\n" + R"PY(
from archive_view import evaluated
files = ['out/one.mht', 'out/all.mht'] + sorted(glob.glob('out/sep/*.mht'))
seen = evaluated('/usr/bin/chromium', files, "JSON.stringify({text: document.body.innerText,"
                 " links: Array.from(document.links).map(a => [a.getAttribute('href'), a.href])})")
for f in files:
    links = seen[f]['links']
    for raw, resolved in links:
        if raw.startswith('/') or not resolved.startswith('file:'): continue
        target = urllib.parse.unquote(urllib.parse.urlsplit(resolved).path)
        if not os.path.isfile(target): print(f, 'leads nowhere:', raw)
    words = ' '.join(seen[f]['text'].split())
    raws = [raw for raw, _ in links]
    if os.path.basename(f) == 'x.mht':
        if len([r for r in raws if r.startswith('x_')]) != 2: print(f, 'contents:', raws)
        continue
    if 'Home' in words or f != 'out/sep/' + os.path.basename(f):
        for w in ('Home', 'Other', 'Beside', 'Rooted', 'Web', 'words'):
            if w not in words: print(f, 'lost', w, words)
        for kept in ('/docs/rooted.html', 'https://example.com/'):
            if kept not in raws: print(f, 'lost the link', kept, raws)
        if f == 'out/one.mht' and 'beside.txt' not in raws: print(f, 'lost the file beside it', raws)
)PY",
                   ""),
            "");
}

// The files of a collection's documents in the capsule, web archive, mail and page alike: two
// documents that each hold a file and a picture of the same names keep both, each page showing
// its own picture; the files no hotspot shows travel as well.
TEST_F(WebArchiveCli, CapsulesKeepEachDocumentsFiles) {
  std::string out;
  ASSERT_EQ(Python("from PIL import Image\n"
                   "Image.new('RGB', (4, 2), (0, 0, 255)).save('blue.gif')\n"
                   "Image.new('RGB', (6, 5), (255, 0, 0)).save('red.gif')\n",
                   ""),
            "");
  const struct {
    const char *text, *file, *picture;
  } documents[] = {{"The first document.", "First notes.\n", "blue.gif"},
                   {"The second document.", "Second notes.\n", "red.gif"}};
  for (const auto& d : documents) {
    ASSERT_EQ(Tolva(std::string("new t.nsf '") + d.text + "'", &out), 0) << out;
    const std::string note = NoteOf(out);
    tolva_test::WriteFile(folder.Path("notes.txt"), d.file);
    tolva_test::WriteFile(folder.Path("more.txt"), std::string("More of ") + d.file);
    ASSERT_EQ(Run("cp", std::string(d.picture) + " pic.gif", &out), 0) << out;
    for (const char* change : {"append-file-attachment notes.txt", "append-graphic FILE pic.gif Attach=yes"})
      ASSERT_EQ(Tolva("chunk t.nsf " + note + " Body Everything " + change + " 2>&1", &out), 0) << change << "\n" << out;
    ASSERT_EQ(Tolva("attach t.nsf " + note + " more.txt 2>&1", &out), 0) << out;
  }
  ASSERT_EQ(Tolva("export t.nsf --formula 'SELECT @All' --format mht --out cap.mht 2>&1", &out), 0) << out;
  ASSERT_EQ(Tolva("export t.nsf --formula 'SELECT @All' --format eml --out cap.eml --options Capsule=Yes 2>&1", &out), 0)
      << out;
  EXPECT_EQ(Python(R"PY(
import re, sys, email
from email import policy
from io import BytesIO
from PIL import Image
for path in sys.argv[1:]:
    m = email.message_from_binary_file(open(path, 'rb'), policy=policy.default)
    html = [p for p in m.walk() if p.get_content_type() == 'text/html'][0].get_content()
    ids = {p['Content-ID'].strip('<>'): p for p in m.walk() if p['Content-ID']}
    shown = []
    for doc in re.split(r'capsuleDoc\d+-->', html)[:-1]:
        pictures = [ids[r].get_payload(decode=True) for r in re.findall(r'src="cid:(pic[^"]+)"', doc)]
        shown.append(sorted('%dx%d' % Image.open(BytesIO(p)).size for p in pictures))
    files = sorted(p.get_payload(decode=True).decode() for p in m.walk() if p.get_filename())
    print(path, shown, files)
)PY",
                   "cap.mht cap.eml"),
            "cap.mht [['4x2'], ['6x5']] ['First notes.\\n', 'More of First notes.\\n', 'More of Second notes.\\n', "
            "'Second notes.\\n']\ncap.eml [['4x2'], ['6x5']] ['First notes.\\n', 'More of First notes.\\n', "
            "'More of Second notes.\\n', 'Second notes.\\n']\n");

  // The capsule as one HTML page: each document's file beside it under a name of its own, the
  // page linking each.
  ASSERT_EQ(Tolva("export t.nsf --formula 'SELECT @All' --format html-files --out hf/cap.html --options Capsule=Yes 2>&1",
                  &out),
            0)
      << out;
  EXPECT_EQ(Python(R"PY(
import os, re, urllib.parse
html = open('hf/cap.html', encoding='utf-8').read()
linked = sorted(open(os.path.join('hf', urllib.parse.unquote(h)), 'rb').read().decode()
                for h in re.findall(r'href="([^"#:]+\.txt)"', html) if os.path.isfile(os.path.join('hf', urllib.parse.unquote(h))))
print(linked)
)PY",
                   ""),
            "['First notes.\\n', 'Second notes.\\n']\n");
}

// The JSON form of a message holds the parts of the mail of the same note, each payload decoding
// to the same bytes: a page that names its attached file, a calendar entry (its descriptions
// escaped once, by the calendar), a mail kept as MIME parts.
TEST_F(WebArchiveCli, JsonFormHoldsTheMailsParts) {
  std::string out;
  ASSERT_EQ(Tolva("demo", &out), 0) << out;
  std::string files;
  for (const char* note : {"8", "24", "28"}) {
    const std::string n = note;
    ASSERT_EQ(Tolva("item export-mime demo.nsf " + n + " Body m" + n + ".eml 2>&1", &out), 0) << out;
    ASSERT_EQ(Tolva("item export-mime demo.nsf " + n + " Body j" + n + ".json --options JSON=Yes 2>&1", &out), 0)
        << out;
    files += " m" + n + ".eml j" + n + ".json";
  }
  EXPECT_EQ(Python(std::string("import sys\nsys.path.insert(0, '") + TOLVA_FIXTURES + "/mail')\n" + R"PY(
from mime_tree import mail_parts, json_parts
args = sys.argv[1:]
for mail_path, json_path in zip(args[::2], args[1::2]):
    want, got = mail_parts(mail_path), json_parts(json_path)
    if got != want:
        print(json_path, [(t, w == g) for (t, w), (_, g) in zip(want, got)] if len(got) == len(want) else got)
    for t, payload in got:
        if t == 'text/calendar' and (b'\\\\' in payload or b'\\/' in payload):
            print(json_path, 'calendar escaped twice')
        if t == 'text/html' and json_path == 'j8.json' and b'See attached file' not in b' '.join(payload.split()):
            print(json_path, 'the page does not name its file')
)PY",
                   files),
            "");
}

// Mails and web archives, single and of a collection, to a file and to standard output: CR LF
// ends every line and the mail parser finds no defect. A mail box entry is CR LF too, begins
// with its separator, and a body line beginning "From " is quoted, so the mail box holds one
// message with the mail's parts.
TEST_F(WebArchiveCli, MimeFilesAndMailBoxesAreCrLfThroughout) {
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

  // A mail's stored parts, to a file and to standard output, and the message of the
  // caller-buffer road: the same bytes to a file and to standard output, CR LF throughout as
  // in every mail file, read whole by the mail parser.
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
  ASSERT_EQ(Tolva("item generate-mime m.nsf " + mail + " Body > generated.eml", &out), 0) << out;
  EXPECT_EQ(Python(R"PY(
import sys, email
from email import policy
for path in sys.argv[1:]:
    data = open(path, 'rb').read()
    if data.count(b'\n') != data.count(b'\r\n') or data.count(b'\r') != data.count(b'\r\n'):
        print(path, 'has lines not ended by CR LF')
    m = email.message_from_bytes(data, policy=policy.default)
    types = [p.get_content_type() for p in m.walk()]
    assert types[-3:] == ['multipart/mixed', 'text/plain', 'text/html'], (path, types)
    assert all(not p.defects for p in m.walk()), (path, data)
)PY",
                   "parts.eml generated.eml"),
            "");

  // A mail box: 8bit keeps the plain text's lines as they are, the first one "From ...", and
  // every line ends CR LF as in the mail.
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
assert data.startswith(b'From '), data[:200]
assert data.count(b'\n') == data.count(b'\r\n') == data.count(b'\r'), data[:400]
box = mailbox.mbox('box.mbox')
assert len(box) == 1, len(box)
def lf(b): return b.replace(b'\r\n', b'\n')
def parts(m):
    return [(p.get_content_type(), p.get_payload(decode=True)) for p in m.walk() if not p.is_multipart()]
mail = email.message_from_binary_file(open('box.eml', 'rb'), policy=policy.compat32)
got, want = parts(box[0]), parts(mail)
assert [t for t, _ in got] == [t for t, _ in want], (got, want)
for (t, g), (_, w) in zip(got, want):
    if t == 'text/plain':
        assert w.startswith(b'From the start') and lf(g) == b'>' + lf(w), (g, w)
    else:
        assert lf(g) == lf(w), (t, g, w)
)PY",
                   ""),
            "");
}

// The mails of a collection's documents whose subjects no header line could hold as they
// stand (one word of 1,200 characters, control characters): every head line within 78
// characters, no control character in it, and Python's parser reads each subject back.
TEST_F(WebArchiveCli, MailHeadsAreFoldedOrEncoded) {
  std::string out;
  tolva_test::WriteFile(folder.Path("docs.json"),
                        "[{\"Form\": \"Long\", \"Subject\": \"" + std::string(1200, 'w') + "\"},"
                        " {\"Form\": \"Long\", \"Subject\": \"Ctl\\u0001\\u0007a\\u001bb\\tc\\u007fd\"}]");
  ASSERT_EQ(Tolva("json add-docs i.nsf docs.json 2>&1", &out), 0) << out;
  ASSERT_EQ(Tolva("export i.nsf --formula 'SELECT Form = \"Long\"' --format eml --out mails/m.eml 2>&1", &out), 0)
      << out;
  EXPECT_EQ(Python(R"PY(
import email, glob
from email import policy
subjects = []
for path in sorted(glob.glob('mails/*.eml')):
    data = open(path, 'rb').read()
    head = data.split(b'\r\n\r\n', 1)[0]
    for line in head.split(b'\r\n'):
        if len(line) > 78 or any(b < 32 and b != 9 or b == 127 for b in line):
            print(path, 'line', line[:100])
    subjects.append(str(email.message_from_bytes(data, policy=policy.default)['Subject']))
want = sorted(['w' * 1200, 'Ctl\x01\x07a\x1bb\tc\x7fd'])
if sorted(subjects) != want:
    print('subjects', [s[:40] for s in subjects])
)PY",
                   ""),
            "");
}

// Mails of the shapes readers meet (tests/fixtures/mail: no MIME headers, a type without its
// subtype, a forwarded message alone, a digest), imported with `tolva item import-mail`: every
// road shows their words (`render`, `item export-html`, `item export-epub`, `item dump
// --export`), the XHTML page valid, and the web archive opens in the browser as a page that
// shows them, no header of the forwarded messages as text.
TEST_F(WebArchiveCli, MailsOfEveryShapeOnEveryRoad) {
  std::string out;
  const std::vector<std::pair<std::string, std::string>> mails = {
      {"no-mime", "Plain words without any MIME header."},
      {"bare-text", "Bare type words."},
      {"forwarded", "Forwarded HTML words."},
      {"digest", "Second digest words"},
  };
  std::string names;
  for (const auto& [name, words] : mails) {
    const std::string note = Imported(std::string(TOLVA_FIXTURES) + "/mail/" + name + ".eml");
    for (const std::string& command :
         {"render i.nsf " + note + " --format XHTML --out " + name + ".xhtml",
          "item export-html i.nsf " + note + " Body " + name + ".txt --format 'Plain Text'",
          "item export-epub i.nsf " + note + " Body " + name + ".epub",
          "item dump i.nsf " + note + " --export > " + name + ".json",
          "item export-mime i.nsf " + note + " Body " + name + ".mht"})
      ASSERT_EQ(Tolva(command + " 2>&1", &out), 0) << command << "\n" << out;
    std::string problems;
    EXPECT_EQ(tolva_test::RunCommand("xmllint --valid --nonet --noout '" + folder.Path(name + ".xhtml") + "' 2>&1",
                                     &problems),
              0)
        << problems;
    names += name + "=" + words + "\n";
  }
  tolva_test::WriteFile(folder.Path("words.txt"), names);
  EXPECT_EQ(Python(R"PY(
import html, json, re, zipfile
def text_of(page):
    return ' '.join(html.unescape(re.sub(r'<[^>]*>', ' ', page)).split())
for line in open('words.txt', encoding='utf-8').read().split('\n'):
    if not line: continue
    name, words = line.split('=', 1)
    book = zipfile.ZipFile(name + '.epub')
    shown = {
        'xhtml': open(name + '.xhtml', encoding='utf-8').read(),
        'text': open(name + '.txt', encoding='utf-8').read(),
        'epub': ''.join(book.read(n).decode('utf-8') for n in book.namelist() if n.endswith('html')),
        'dump': json.load(open(name + '.json', encoding='utf-8'))['quarn-results']['documents'][0]['Body']['content'],
    }
    for road, page in shown.items():
        text = text_of(page)
        if words not in text:
            print(name, road, 'lacks', words)
        if 'Content-Type' in text or 'MIME-Version' in text:
            print(name, road, 'shows a header')
)PY",
                   ""),
            "");
  if (!tolva_test::HaveTool("/usr/bin/chromium")) GTEST_SKIP() << "no chromium";
  EXPECT_EQ(Browse(R"PY(
for line in open('words.txt', encoding='utf-8').read().split('\n'):
    if not line: continue
    name, words = line.split('=', 1)
    text = ' '.join((views[name + '.mht']['text'] or '').split())
    if words not in text or 'Content-Type' in text:
        print(name, repr(text))
)PY",
                   "no-mime.mht bare-text.mht forwarded.mht digest.mht"),
            "");
}

// A capsule's mails whose files go with their pages, among other documents: the archive written
// as it is made is the one the capsule rendered whole gives (MultiPart=No, which changes nothing
// in an archive, takes that road), byte for byte past the boundary, and each mail's link to its
// "notes.txt" leads to that mail's own file, each a part of its own once. (Each export is a
// process of its own: the runs of one process number their database handles on.)
TEST_F(WebArchiveCli, CapsuleOfMailsWithFilesWrittenAsMade) {
  std::string out;
  const auto mail = [&](const std::string& subject, const std::string& type, const std::string& text,
                        const std::string& notes) {
    std::string m = "From: a@example.com\r\nTo: b@example.com\r\nSubject: " + subject + "\r\nMIME-Version: 1.0\r\n";
    if (notes.empty()) return m + "Content-Type: " + type + "; charset=utf-8\r\n\r\n" + text + "\r\n";
    return m + "Content-Type: multipart/mixed; boundary=\"mx\"\r\n\r\n--mx\r\nContent-Type: " + type +
           "; charset=utf-8\r\n\r\n" + text +
           "\r\n--mx\r\nContent-Type: text/plain; name=\"notes.txt\"\r\n"
           "Content-Disposition: attachment; filename=\"notes.txt\"\r\n\r\n" +
           notes + "\r\n--mx--\r\n";
  };
  tolva_test::WriteFile(folder.Path("one.eml"), mail("One", "text/plain", "The first mail's text.", "First notes."));
  tolva_test::WriteFile(folder.Path("two.eml"),
                        mail("Two", "text/html", "<p>The second mail's page.</p><p>Its second paragraph.</p>",
                             "Second notes."));
  tolva_test::WriteFile(folder.Path("three.eml"), mail("Three", "text/plain", "A mail without files.", ""));
  for (const char* file : {"one.eml", "two.eml", "three.eml"}) Imported(file);
  ASSERT_EQ(Tolva("new i.nsf 'A rich text document.' 'Its second paragraph.'", &out), 0) << out;
  for (const std::string options : {"", " --options MultiPart=No"})
    ASSERT_EQ(Run("'" + Bin() + "'", "export i.nsf --formula 'SELECT @All' --format mht --out " + std::string(options.empty() ? "s" : "w") +
                        ".mht" + options + " 2>&1",
                    &out),
              0)
        << out;
  EXPECT_EQ(Python(R"PY(
import re, email
from email import policy
def read(path):
    raw = open(path, 'rb').read()
    m = email.message_from_bytes(raw, policy=policy.default)
    return m, raw.split(b'\r\n\r\n', 1)[1].replace(m.get_boundary().encode(), b'BOUNDARY')
stream, raw = read('s.mht')
whole, wholeRaw = read('w.mht')
if raw != wholeRaw:
    print('the streamed archive differs from the whole one')
parts = list(stream.iter_parts())
html = parts[0].get_content()
ids = {p['Content-ID'].strip('<>'): p for p in parts if p['Content-ID']}
for doc in re.split(r'capsuleDoc\d+-->', html)[:-1]:
    for ref in re.findall(r'href="cid:([^"]+)"', doc):
        print(ref.split('/')[-1], ids[ref].get_filename(), ids[ref].get_payload(decode=True).decode().strip())
print(sorted(p.get_payload(decode=True).decode().strip() for p in parts if p.get_filename()))
)PY",
                   ""),
            "notes.txt notes.txt First notes.\nnotes.txt notes.txt Second notes.\n['First notes.', 'Second notes.']\n");
}

// A document whose last paragraph is hidden (a form's hidden fields) followed by another: the
// capsule's marker after it shows all the same, so the archive written as it is made takes it,
// and holds what the one written whole does.
TEST_F(WebArchiveCli, CapsuleAfterADocumentEndingHidden) {
  std::string out;
  ASSERT_EQ(Tolva("new h.nsf 'Shown words.'", &out), 0) << out;
  const std::string hidden = NoteOf(out);
  for (const std::string step : {"append-paragraph 'HIDE_READ HIDE_WEB'", "append-text 'Hidden field words.'"})
    ASSERT_EQ(Tolva("chunk h.nsf " + hidden + " Body Everything " + step, &out), 0) << out;
  ASSERT_EQ(Tolva("new h.nsf 'The next document.'", &out), 0) << out;
  for (const std::string options : {"", " --options MultiPart=No"})
    ASSERT_EQ(Run("'" + Bin() + "'", "export h.nsf --formula 'SELECT @All' --format mht --out " +
                                         std::string(options.empty() ? "s" : "w") + ".mht" + options + " 2>&1",
                  &out),
              0)
        << out;
  EXPECT_EQ(Python(R"PY(
import email
from email import policy
def page(path):
    m = email.message_from_bytes(open(path, 'rb').read(), policy=policy.default)
    return next(m.iter_parts()).get_content()
stream, whole = page('s.mht'), page('w.mht')
if stream != whole:
    print('the streamed page differs from the whole one')
print('Shown words.' in stream, 'Hidden field words.' in stream, 'The next document.' in stream,
      stream.count('capsuleDoc1-->'), stream.count('capsuleDoc2-->'))
)PY",
                   ""),
            "True False True 1 1\n");
}

}  // namespace
