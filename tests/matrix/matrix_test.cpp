// Every road, every reader: the demo database's notes, a dozen imported pages that carry what
// real pages do, mails of odd shapes and documents built record by record, put through every
// output format the host lists (`tolva formats`, so a format added later joins without a new
// test) with the options that change what it writes, and through every item road besides,
// each output then opened by the reader its users trust (check_outputs.py: headless Chromium,
// onsgmls, xmllint, epubcheck, Python's email, json, csv, RSS and iCalendar readers). Every
// word of a document's own text must reach each output that carries text. Every fault names
// the document, the road, the reader and what was wrong.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/database.h"
#include "platform/status.h"
#include "support/cd_builder.h"
#include "support/parts_mails.h"
#include "support/process.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;
using tolva_test::GlobMatch;

// The processor time this process's finished children took, in seconds.
double ChildrenSeconds() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// `word` as one shell word.
std::string Quote(const std::string& word) {
  std::string q = "'";
  for (const char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// `text` (UTF-8) as a JSON string.
std::string Json(const std::string& text) {
  std::string j = "\"";
  for (const char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      j += '\\';
      j += c;
    } else if (u < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", u);
      j += esc;
    } else {
      j += c;
    }
  }
  return j + "\"";
}

std::string JsonList(const std::vector<std::string>& items) {
  std::string j = "[";
  for (const std::string& item : items) {
    if (j.size() > 1) j += ',';
    j += Json(item);
  }
  return j + "]";
}

// The pieces of `text` between the separators (a last empty one left out).
std::vector<std::string> Split(const std::string& text, char separator = '\n') {
  std::vector<std::string> pieces;
  std::istringstream in(text);
  for (std::string piece; std::getline(in, piece, separator);) pieces.push_back(piece);
  return pieces;
}

// Each {name} in `text` replaced by its value.
std::string Fill(std::string text, const std::map<std::string, std::string>& values) {
  for (const auto& [name, value] : values)
    for (size_t at = text.find("{" + name + "}"); at != std::string::npos;
         at = text.find("{" + name + "}", at + value.size()))
      text.replace(at, name.size() + 2, value);
  return text;
}

// A document of the matrix: a demo note (no page), a page imported into a new document (the
// page's body, or the page the host words `source` write with --out; by its full path with
// `fullPath`), or one the host words `made` make (they print its note id first), then changed by `steps`
// (host words; {note} is its note id, {replica} the database's replica id, {unid:KEY} and
// {note:KEY} another document's), titled `title` (its Subject). `texts` must reach every output,
// shown; `pictures` ("WxH SOURCE": one picture of that size, SOURCE its file or the media type
// of its data: URL) every output that carries pictures; `dangling` names the references the
// page itself makes to nothing (a road may keep them as they are, a book must not); `placed`
// ("N TEXT", or "N #ID" for an element) what a browser shows at least N pixels from the page's
// left edge.
struct Document {
  std::string key, title = {}, page = {}, source = {};
  std::vector<std::string> steps = {}, texts = {}, pictures = {}, dangling = {}, placed = {};
  std::string made = {};
  bool fullPath = false;
  bool mime = false;      // its Body is a mail's MIME parts (the mail roads take it)
  bool htmlPart = true;   // such a mail has a text/html part
  bool calendar = false;  // a calendar entry (a VEVENT; any other note is a VJOURNAL)
  // `hidden`: texts of its paragraphs hidden from readers, which no output shows unless
  // RespectHiddenFormulas=No asks for them.
  std::vector<std::string> hidden = {};
  std::string note = {}, unid = {}, warnings = {};  // warnings: what the import said
  size_t recipients = 0;  // a memo's SendTo entries, matrix.recipient.N@example.com: all in its To
  bool filesGone = false;  // its attached files are taken out of the note after its steps
};

// One run of a road: a command of the format list, with one option set, on one document or
// on all of them at once.
// `before`: host words run first (a road that changes its note and is read through another
// command); `db`: the database of its own, a copy of demo.nsf, that such a road runs on;
// `toStdout`: the output is the last command's standard output; `selection`: how a collection
// road chose its documents (--ids, --view, --formula), `selected` how many it chose.
struct RoadRun {
  std::string command, format, extension, media, options;
  std::vector<std::string> documents;
  std::string folder, file = {}, words = {};
  std::vector<std::string> before = {};
  std::string db = {};
  bool toStdout = false;
  std::string selection = "--ids";
  size_t selected = 0;
  int code = -1;
  std::string err = {};
  std::string refusal = {};  // the road must fail saying this, and leave no file
  // Run again into its folder once every file it wrote beside its page holds a user's bytes:
  // those files must stay, and the page must point at its own (`others`: their paths).
  bool besideOthers = false;
  std::vector<std::string> others = {};
};

// A paragraph of 150 KB between two texts of its own.
std::string LongParagraph() {
  std::string filler;
  while (filler.size() < 150 * 1024) filler += "filler words of a very long paragraph ";
  return "<p>Matrix long text begins. " + filler + "Matrix long text ends.</p>";
}

// Ids on the sectioning elements of HTML5, each the target of a link before it.
std::string SectionsPage() {
  std::string links = "<p>Matrix sections text.</p><p>", sections;
  for (const char* e : {"section", "article", "nav", "header", "main", "aside", "footer", "figure"}) {
    links += std::string("<a href=\"#s-") + e + "\">to " + e + "</a> ";
    sections += std::string("<") + e + " id=\"s-" + e + "\"><p>Inside the " + e + ".</p></" + e + ">";
  }
  return links + "</p>" + sections;
}

// 900 paragraphs of their own words: past the output block.
std::string BigParagraphs() {
  std::string page = "<p>Matrix big text.</p>";
  for (int i = 1; i <= 900; ++i) page += "<p>Big paragraph " + std::to_string(i) + " holds its words.</p>";
  return page;
}

// A pass-through table of some 150 KB (escaped, as the import reads pass-through HTML), between
// two paragraphs of the document's own.
std::string PassthruTablePage() {
  std::string table = "&lt;table border=\"1\"&gt;";
  for (int i = 1; i <= 1200; ++i) {
    const std::string n = std::to_string(i);
    table += "&lt;tr&gt;&lt;td style=\"border:1px solid black; padding:2px\"&gt;Row " + n +
             " first&lt;/td&gt;&lt;td style=\"padding:2px\" title=\"cell " + n + "\"&gt;Row " + n +
             " second&lt;/td&gt;&lt;/tr&gt;";
  }
  return "<p>Matrix passthru-table text.</p><p><span class=\"NotesPassthruHTML\">" + table +
         "&lt;/table&gt;</span></p><p>After the large table.</p>";
}

// The pages the matrix imports, each with "Matrix KEY text." and what its key says; `png` and
// `svg` are the bytes (base64) of the pictures the pages give as data: URLs.
std::vector<Document> Pages(const std::string& png, const std::string& svg) {
  const std::string longId = "a-long-anchor-id-" + std::string(110, 'x');
  const std::string url300 = "https://example.com/" + std::string(280, 'u');
  const std::string url220 = "https://example.com/" + std::string(200, 'v');
  const std::string none(32, '0');
  return {
      {.key = "pictures",
       .title = "Grüße & \"Bilder\"",
       .page = "<p>Matrix pictures text.</p><p><img src=\"red.png\" alt=\"file picture\"> <img "
               "src=\"data:image/png;base64," +
               png +
               "\" alt=\"data picture\"> <img src=\"shape.svg\" alt=\"svg picture\"> "
               "<img src=\"data:image/svg+xml;base64," +
               svg + "\" alt=\"svg data picture\"></p>",
       .steps = {"chunk demo.nsf {note} Body Everything append-graphic FILE pages/blue.bmp",
                 "chunk demo.nsf {note} Body Everything append-graphic FILE pages/dot.gif Attach=yes"},
       .texts = {"Matrix pictures text."},
       .pictures = {"21x13 red.png", "29x11 data:image/png", "41x9 shape.svg", "43x15 data:image/svg+xml",
                    "19x5 blue.bmp", "23x17 dot.gif"}},
      {.key = "anchors",
       .title = "T#1",
       .page = "<p>Matrix anchors text.</p><p><a href=\"#d\">jump</a></p><h2 id=\"d\">Target</h2><p><a href=\"#" +
               longId + "\">to the far anchor</a></p><p><a name=\"x%20y\">Spaced anchor here.</a></p><p id=\"" +
               longId + "\">Far anchor text.</p>",
       .texts = {"Matrix anchors text.", "Target", "Far anchor text."}},
      {.key = "links",
       .title = "<img src=x onerror=MATRIXPWN()>",
       .page = "<p>Matrix links text.</p><p>Jump to the spaced anchor.</p><p>Hostile text: "
               "&lt;script&gt;MATRIXPWN()&lt;/script&gt; &lt;img src=x onerror=MATRIXPWN()&gt; stays text.</p>",
       .steps = {"chunk demo.nsf {note} Body Everything append-link 'Open the anchors page' {replica} " + none +
                     " {unid:anchors}",
                 "chunk demo.nsf {note} Body 'Paragraph 2' make-link {replica} " + none +
                     " {unid:anchors} Spaced '' 'x%20y'"},
       .texts = {"Matrix links text.", "Jump to the spaced anchor.", "<script>MATRIXPWN()</script>",
                 "Open the anchors page"}},
      {.key = "tables",
       .title = "漢字の表",
       .page = "<p>Matrix tables text.</p><table border=\"1\"><tr><td>Outer cell<table border=\"1\"><tr><td>Inner cell "
               "text</td><td>Second inner</td></tr></table></td><td>Outer right</td></tr></table>",
       .steps = {"chunk demo.nsf {note} Body Everything append-table 1 2 '' \"Text='Unsized left' Width=nanpx\" "
                 "\"Text='Unsized right'\""},
       .texts = {"Matrix tables text.", "Inner cell text", "Outer right", "Unsized left"}},
      {.key = "scripts",
       .title = "",
       // A pass-through script (it may run: the document carries it), a data block (it never
       // runs) and a form with buttons.
       .page = "<p>Matrix scripts text.</p>"
               "<p><span class=\"NotesPassthruHTML\">&lt;script type=\"text/javascript\"&gt;"
               "document.documentElement.setAttribute('data-carried', 'MATRIXCARRIED')&lt;/script&gt;</span></p>"
               "<p><span class=\"NotesPassthruHTML\">&lt;script type=\"application/json\"&gt;"
               "MATRIXDATA = 1; document.title = 'ran'&lt;/script&gt;</span></p>"
               "<form><p><input type=\"button\" value=\"Go now\"> <button type=\"button\">Press here</button></p></form>",
       .steps = {"chunk demo.nsf {note} Body Everything append-hotspot Button 'x := 1' 'Click me'"},
       .texts = {"Matrix scripts text.", "Go now", "Press here", "Click me"}},
      {.key = "rtl",
       .title = ".",
       .page = "<p>Matrix rtl text.</p><p dir=\"rtl\">שלום עולם</p><p>漢字かなカナ 한국어</p>"
               "<p dir=\"ltr\">Left to right again.</p>",
       .texts = {"Matrix rtl text.", "שלום עולם", "漢字かなカナ 한국어"}},
      {.key = "long",
       .title = "..",
       .page = LongParagraph(),
       .texts = {"Matrix long text begins.", "Matrix long text ends."}},
      {.key = "same-a",
       .title = "Minutes",
       .page = "<p>Matrix same-a text.</p>",
       .steps = {"chunk demo.nsf {note} Body Everything append-file-attachment pages/a/notes.txt"},
       .texts = {"Matrix same-a text."}},
      {.key = "same-b",
       .title = "Minutes",
       .page = "<p>Matrix same-b text.</p>",
       .steps = {"chunk demo.nsf {note} Body Everything append-file-attachment pages/b/notes.txt"},
       .texts = {"Matrix same-b text."}},
      {.key = "url",
       .title = "URL of 300 characters",
       .page = "<p>Matrix url text.</p><p><a href=\"" + url300 + "\">three hundred</a> and <a href=\"" + url220 +
               "\">two hundred twenty</a></p>",
       .texts = {"Matrix url text.", "three hundred"}},
      {.key = "css",
       .title = "CSS numbers",
       .page = "<p style=\"font-size:1.4e1px\">Matrix css text in fourteen pixels.</p>"
               "<div id=\"matrix-layer\" style=\"position:absolute; left:3e2px; top:2e1px; background-color:yellow\">"
               "Matrix layer text.</div>",
       .texts = {"Matrix css text in fourteen pixels.", "Matrix layer text."},
       .placed = {"290 #matrix-layer"}},
      {.key = "refs",
       .title = "References",
       // A link to another page (opened in the top frame), one to an id the page lacks, a
       // missing picture and a cell background named by a file nothing holds.
       .page = "<p>Matrix refs text.</p><p><a href=\"other.html\" target=\"_top\">o</a> <img src=\"nothere.png\" "
               "alt=\"gone\"> <a href=\"#nowhere\">to no anchor</a></p><table border=\"1\"><tr><td "
               "style=\"background-image:url(cellbg.png)\">On a missing background</td></tr></table>",
       .texts = {"Matrix refs text.", "to no anchor", "On a missing background"},
       .dangling = {"other.html", "nothere.png", "#nowhere", "cellbg.png"}},
      // A page the library wrote itself: the elements document's XHTML page, its image map too.
      {.key = "roundtrip",
       .title = "Round trip",
       .source = "render demo.nsf {note:elements} --format XHTML",
       .texts = {"Schöne Grüße vom Rhein!", "Region"},
       .pictures = {"5x3 logo"},
       // The page's links to its document's page and attachment, which the import keeps as URLs.
       .dangling = {"{unid:elements}.html", "notes.txt"}},
      // Ids on the sectioning elements of HTML5, each the target of a link.
      {.key = "sections",
       .title = " ",
       .page = SectionsPage(),
       .texts = {"Matrix sections text.", "Inside the section.", "Inside the figure."}},
      // Imported by its full path: its link to a page beside it names no file the roads write.
      {.key = "fullpath",
       .title = "toc1",
       .page = "<p>Matrix fullpath text.</p><p><a href=\"other.html\">the other page</a></p>",
       .texts = {"Matrix fullpath text."},
       .dangling = {"other.html"},
       .fullPath = true},
      // Pass-through HTML that is HTML, not XML.
      {.key = "passthru",
       .title = "Ctl\x01 title\x07 with\x1b controls",
       .page = "<p>Matrix passthru text.</p><p><span class=\"NotesPassthruHTML\">&lt;b&gt;Bold pass&lt;br&gt;through"
               "&lt;/b&gt;&lt;hr&gt;&lt;font color=red&gt;Red&amp;nbsp;words&lt;/font&gt;</span></p>"
               "<p>After the pass-through.</p>",
       .texts = {"Matrix passthru text.", "After the pass-through."}},
      // A document that ends in a list (a capsule closes it before the next document), with
      // pass-through text past ASCII (a page is in the character set it declares).
      {.key = "endlist",
       .title = "Ends in a list",
       .page = "<p>Matrix endlist text.</p><p><span class=\"NotesPassthruHTML\">&lt;b&gt;Agregar área&lt;/b&gt;"
               "</span></p><ul><li>Last item words</li></ul>",
       .texts = {"Matrix endlist text.", "Last item words"}},
      // Many paragraphs, past the output block of the collection exports.
      {.key = "big",
       .title = std::string("A long title ") + std::string(1187, 'T'),
       .page = BigParagraphs(),
       .texts = {"Matrix big text.", "Big paragraph 900 holds its words."}},
      // Line breaks inside paragraphs (one right after a URL written as text), and blocks that
      // meet: a heading before a div's paragraph, definition lists in and out of divs.
      {.key = "blocks",
       .title = "Blocks",
       .page = "<p>Matrix blocks text.</p><p>First line of the break<br>second line after it</p>"
               "<p>get http://example.com/a.bin<br>Next line</p><h2>Synopsis</h2><div><p>gifbuild file</p></div>"
               "<dl><dt>-v</dt><dd>Verbose.</dd><dt>-d</dt><dd>Dump.</dd></dl>"
               "<div><h3>Options</h3><dl><dt>quiet</dt><dd>Says nothing.</dd></dl></div>"
               "<div><p>Divided first.</p></div><div><p>Divided second.</p></div>",
       .texts = {"Matrix blocks text.", "second line after it", "Next line", "Synopsis", "gifbuild file",
                 "Verbose.", "Dump.", "Options", "quiet", "Says nothing.", "Divided first.", "Divided second."}},
      // A pass-through table larger than a rendering's output block: its markup crosses
      // several deliveries of the page.
      {.key = "passthru-table",
       .title = "Large pass-through table",
       .page = PassthruTablePage(),
       .texts = {"Matrix passthru-table text.", "After the large table."}},
  };
}

// The documents the host words make: mails of odd shapes imported into MIME parts, and
// documents whose records only a few steps or a CD file give (`cd/KEY.cd`, written by
// CdFiles()): hidden paragraphs, merged cells with several runs, a layout region, stored text
// with a lone surrogate.
std::vector<Document> MadeDocuments() {
  auto mail = [](const std::string& key, const std::string& text) {
    return Document{
        .key = key,
        .texts = {text},
        .made = "item import-mail demo.nsf new mails/" + key + ".eml",
        .mime = true,
        .htmlPart = false};
  };
  auto cd = [](const std::string& key, const std::vector<std::string>& texts) {
    return Document{.key = key,
                    .steps = {"chunk demo.nsf {note} Body Everything import-file cd/" + key + ".cd"},
                    .texts = texts,
                    .made = "new demo.nsf " + Quote(texts[0])};
  };
  std::vector<Document> made = {
      mail("mail-bare", "Matrix bare mail text without headers."),
      mail("mail-forward", "Matrix forwarded inner text."),
      mail("mail-digest", "Matrix digest second text."),
      mail("mail-text", "Matrix text without subtype."),
      mail("mail-lf", "Matrix signed text with LF ends."),
      {.key = "hidden",
       .steps = {"chunk demo.nsf {note} Body Everything append-paragraph HIDE_READ",
                 "chunk demo.nsf {note} Body 'Paragraph 2' append-text 'Concealed paragraph words.'",
                 "chunk demo.nsf {note} Body Everything append-paragraph NO_FLAGS",
                 "chunk demo.nsf {note} Body 'Paragraph 3' append-text 'Shown after the hidden one.'"},
       .texts = {"Matrix hidden text.", "Shown after the hidden one."},
       .made = "new demo.nsf 'Matrix hidden text.'",
       .hidden = {"Concealed paragraph words."}},
      // A merged cell that got a second run; a cell spanning three rows, a row of it removed.
      {.key = "merged",
       .steps = {"chunk demo.nsf {note} Body Everything append-table 2 2 '' Text=Aa Text=Bb",
                 "chunk demo.nsf {note} Body 'Table 1' merge-cells 1 1 2 1",
                 "chunk demo.nsf {note} Body 'Table 1; Row 1; Column 1' append-text ' Yy'",
                 "chunk demo.nsf {note} Body Everything append-table 4 2 '' Text=Tall Text=Side",
                 "chunk demo.nsf {note} Body 'Table 2' merge-cells 1 1 3 1",
                 // A row the tall cell covers goes (not its last row, which holds the merged
                 // cell itself and is refused while rows it covers stay): the cell spans two.
                 "chunk demo.nsf {note} Body 'Table 2; Row 2' remove"},
       .texts = {"Matrix merged text."},
       .made = "new demo.nsf 'Matrix merged text.'"},
      cd("layout", {"Matrix layout text.", "After the layout."}),
      cd("surrogate", {"Matrix surrogate text.", "words after the zero half", "words after the lone lead",
                       "after the lone half"}),
      cd("stored-breaks", {"Matrix stored breaks text.", "stored line two", "Following words"}),
  };
  // Mails whose every word a reader shows: a file attached beside a plain text, a multipart
  // without its boundary or whose boundary never comes, an empty HTML alternative (which is no
  // HTML part); and a memo addressed to 800 people.
  for (const auto& [key, text] : {std::pair{"mail-attached", "Matrix attached mail text."},
                                  {"mail-noboundary", "Matrix mail without a boundary."},
                                  {"mail-nevermet", "Matrix mail whose boundary never comes."},
                                  {"mail-emptyhtml", "Matrix empty html alternative text."}})
    made.push_back(mail(key, text));
  // Mails of many parts and of none: every inline part in its order (two texts, a picture
  // between texts, a forwarded message, plain and HTML side by side), a mail of only an
  // attached file or only a calendar (its headers and an empty body), an enriched text, a
  // picture that does not decode (its name in its place), UTF-16 with and without its mark.
  for (const auto& [key, texts] : tolva_test::PartsMails()) {
    Document d = mail(key, "");
    d.texts = texts;
    d.htmlPart = key == "mail-side";
    made.push_back(d);
  }
  made.push_back({.key = "recipients",
                  .steps = {"json update demo.nsf recipients.json --note {note}"},
                  .texts = {"Matrix recipients text."},
                  .made = "new demo.nsf 'Matrix recipients text.'",
                  .recipients = 800});
  // Objects no road can carry: a file hotspot whose file the note no longer holds (its caption
  // stands in its place), a bitmap of a kind no converter reads (its alternative text does).
  Document gone = {.key = "hotspot-gone",
                   .steps = {"chunk demo.nsf {note} Body Everything append-file-attachment pages/gone.txt"},
                   .texts = {"Matrix hotspot-gone text."},
                   .made = "new demo.nsf 'Matrix hotspot-gone text.'"};
  gone.filesGone = true;
  made.push_back(gone);
  made.push_back(cd("legacy-picture", {"Matrix legacy-picture text.", "After the old picture.", "Old company logo"}));
  return made;
}

// The memo's 800 recipients (the "recipients" document), as `json update` reads them.
std::string RecipientsJson() {
  std::string list;
  for (int i = 0; i < 800; ++i) list += (i ? ",\"" : "\"") + std::string("matrix.recipient.") + std::to_string(i) + "@example.com\"";
  return "{\"Form\":\"Memo\",\"Subject\":\"Eight hundred recipients\",\"SendTo\":[" + list + "]}";
}

// The mails of MadeDocuments(): no MIME headers at all, a forwarded message as the body, a
// digest, a text type without its subtype, a signed mail whose lines end LF alone.
std::map<std::string, std::string> Mails() {
  const std::string head = "From: a@example.com\r\nTo: b@example.com\r\n";
  return {
      {"mail-bare", head + "Subject: Bare mail\r\n\r\nMatrix bare mail text without headers.\r\n"},
      {"mail-forward", head + "Subject: Forwarded\r\nMIME-Version: 1.0\r\nContent-Type: message/rfc822\r\n\r\n"
                              "From: c@example.com\r\nTo: a@example.com\r\nSubject: Inner\r\n\r\n"
                              "Matrix forwarded inner text.\r\n"},
      {"mail-digest", head + "Subject: Digest\r\nMIME-Version: 1.0\r\n"
                             "Content-Type: multipart/digest; boundary=\"dg\"\r\n\r\n"
                             "--dg\r\n\r\nFrom: c@example.com\r\nSubject: First\r\n\r\nMatrix digest first text.\r\n"
                             "--dg\r\n\r\nFrom: d@example.com\r\nSubject: Second\r\n\r\nMatrix digest second text.\r\n"
                             "--dg--\r\n"},
      {"mail-text", head + "Subject: No subtype\r\nMIME-Version: 1.0\r\nContent-Type: text\r\n\r\n"
                           "Matrix text without subtype.\r\n"},
      {"mail-attached", head + "Subject: With a file\r\nMIME-Version: 1.0\r\n"
                               "Content-Type: multipart/mixed; boundary=\"mx\"\r\n\r\n"
                               "--mx\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nMatrix attached mail text.\r\n"
                               "--mx\r\nContent-Type: text/plain; name=\"minutes.txt\"\r\n"
                               "Content-Disposition: attachment; filename=\"minutes.txt\"\r\n\r\n"
                               "Minutes kept in the attached file.\r\n--mx--\r\n"},
      {"mail-noboundary", head + "Subject: No boundary\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed\r\n\r\n"
                                 "Matrix mail without a boundary.\r\n"},
      {"mail-nevermet", head + "Subject: Boundary never met\r\nMIME-Version: 1.0\r\n"
                               "Content-Type: multipart/mixed; boundary=\"never\"\r\n\r\n"
                               "Matrix mail whose boundary never comes.\r\n"},
      {"mail-emptyhtml", head + "Subject: Empty HTML\r\nMIME-Version: 1.0\r\n"
                                "Content-Type: multipart/alternative; boundary=\"al\"\r\n\r\n"
                                "--al\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
                                "Matrix empty html alternative text.\r\n"
                                "--al\r\nContent-Type: text/html; charset=utf-8\r\n\r\n\r\n--al--\r\n"},
      // A signed mail as a Unix mail folder keeps it, every line ended by LF alone.
      {"mail-lf", "From: a@example.com\nTo: b@example.com\nSubject: Signed with LF ends\nMIME-Version: 1.0\n"
                  "Content-Type: multipart/signed; micalg=pgp-sha256; protocol=\"application/pgp-signature\"; "
                  "boundary=\"sig\"\n\n--sig\nContent-Type: text/plain; charset=us-ascii\n\n"
                  "Matrix signed text with LF ends.\n--sig\nContent-Type: application/pgp-signature; "
                  "name=\"signature.asc\"\n\n-----BEGIN PGP SIGNATURE-----\n\niQEzBAEBCAAdFiEEabcdefgh\n=wxyz\n"
                  "-----END PGP SIGNATURE-----\n--sig--\n"},
  };
}

// A bitmap no converter reads, with its alternative text, between two paragraphs.
std::vector<tolva_test::CdRecord> LegacyPicture() {
  using namespace tolva_test;
  std::vector<CdRecord> records = {CdPabDefinition(1), CdPabReference(1), CdText("Matrix legacy-picture text."),
                                   CdParagraph()};
  for (const CdRecord& r : CdUnreadableBitmap("Old company logo")) records.push_back(r);
  records.push_back(CdParagraph());
  records.push_back(CdText("After the old picture."));
  return records;
}

// The CD files of MadeDocuments().
std::map<std::string, tolva_test::Bytes> CdFiles() {
  using namespace tolva_test;
  // A layout region whose text box takes its text from the runs after it, three of them.
  auto element = [](WORD signature, WORD left, WORD top, DWORD flags) {
    CdRecord e = CdFixedRecord(signature);
    e.SizeTo(std::max<size_t>(CdFixedSize(signature), 42))
        .SetWord(2, left)
        .SetWord(4, top)
        .SetWord(6, 2880)
        .SetWord(8, 400)
        .SetDword(10, FontId())
        .SetDword(22, flags);
    return e;
  };
  std::vector<CdRecord> layout = {CdPabDefinition(1), CdPabReference(1), CdText("Matrix layout text."), CdParagraph(),
                                  CdFixedRecord(183).SetWord(2, 2880).SetWord(4, 7200).SetWord(6, 1440)};
  layout.push_back(element(184, 1000, 200, 0x80000000));
  layout.push_back(CdText("First run of the box, "));
  layout.push_back(CdText("second run bold, ", FontId(1, 1)));
  layout.push_back(CdText("third run closes it."));
  layout.push_back(CdFixedRecord(185));
  for (CdRecord r : {CdParagraph(), CdPabReference(1), CdText("After the layout.")}) layout.push_back(r);
  // Stored text with halves of surrogate pairs (LMBCS group 0x14: U+D800, whose low byte is
  // 0, and U+D83D), each followed by words of its own run, and one closing a run before a run
  // of another font, so that markup follows it.
  const std::string lead0 = std::string("\x14\xD8") + '\0', lead = "\x14\xD8\x3D";
  const std::vector<CdRecord> surrogate = {
      CdPabDefinition(1), CdPabReference(1), CdText("Matrix surrogate text."), CdParagraph(),
      CdText("Before the half " + lead0 + " words after the zero half " + lead + " words after the lone lead " + lead),
      CdText("after the lone half", FontId(1, 1)), CdText(" and plain again.")};
  // Line breaks as stored text holds them: inside a run, and ending a run right after a URL.
  const std::vector<CdRecord> breaks = {
      CdPabDefinition(1), CdPabReference(1), CdText("Matrix stored breaks text."), CdParagraph(),
      CdText(std::string("Stored line one") + '\0' + "stored line two"), CdParagraph(),
      CdText(std::string("see https://example.com/x.bin") + '\0'), CdText("Following words")};
  return {{"layout", CdFileBytes(layout)}, {"surrogate", CdFileBytes(surrogate)},
          {"legacy-picture", CdFileBytes(LegacyPicture())}, {"stored-breaks", CdFileBytes(breaks)}};
}

// The option sets (and file endings) that change what a format writes, its plain run first.
// `words`: more words of the command; `only`: the documents it is for (an option that matters
// to them alone); `toStdout`: the output is what the command writes to standard output;
// `selection`: the collection's selection words in place of --ids (its documents those the
// `collection` command gives for them).
struct Variant {
  std::string options, ending, words = {};
  std::vector<std::string> only = {};
  bool toStdout = false;
  std::string selection = {};
  bool richTextOnly = false;  // a rendering option: a mail's MIME parts are not rendered
};
std::vector<Variant> Variants(const std::string& command, const std::string& format, const std::string& ending) {
  std::vector<Variant> variants = {{"", ending}};
  const bool collection = format == "csv" || format == "json" || format == "xml" || format == "rss" || format == "html";
  const bool documents = format == "epub" || format == "mht" || format == "html-files" || format == "eml";
  if (command == "render" && format == "HTML") variants.push_back({"DataImages=Yes", ending});
  if (command == "item export-html" && format != "Plain Text") variants.push_back({"", ending, " --memo"});
  if (command == "item export-mime" && format == "eml") {
    variants.push_back({"AttachmentHandling=Disk", ending, "", {"elements", "pictures", "same-a"}});
    variants.push_back({"UseMailFields=Yes", ending, "", {"memo", "mail", "mail-bare", "passthru", "recipients"}});
  }
  if (command == "render" || command == "item export-html" || command == "item export-epub" ||
      (command == "item export-mime" && format == "eml") || (command == "export" && documents))
    variants.push_back({"RespectHiddenFormulas=No", ending, "", {"hidden"}});
  if (command == "export" && format == "epub") variants.push_back({"IncludeTOC=1 UniqueIDFormula=Subject", ending});
  // The calendar of the rich-text notes alone, so that one mail its export cannot read does not
  // hide what the others write.
  if (command == "item export-ics") variants.push_back({.options = "", .ending = ending, .richTextOnly = true});
  if (command == "export" && (format == "mht" || format == "html-files" || format == "eml"))
    for (const char* v :
         {format == "mht" ? "Capsule=No" : "Capsule=Yes", "IncludeTOC=1 UniqueIDFormula=Subject", "DataImages=Yes"})
      variants.push_back({v, ending});
  if (command == "export" && documents) variants.push_back({"UseSubdirectory=Yes", ending});
  if (command == "export" && format == "eml") variants.push_back({"UseMailFields=Yes", ending, "", {"recipients"}});
  // Named by their titles, beside the contents pages of the view's categories.
  if (command == "export" && (format == "html-files" || format == "eml"))
    variants.push_back({.options = "IncludeTOC=1 UniqueIDFormula=Subject", .ending = ending,
                        .selection = "--view 'By Category'"});
  if (command == "export" && format == "html-files") variants.push_back({"", ".xhtml"});  // XHTML pages
  if (command == "export" && collection) variants.push_back({.options = "", .ending = ending, .toStdout = true});
  if (command == "export" && (format == "xml" || format == "rss")) variants.push_back({"UseCDATA=No", ending});
  if (command == "export" && format == "csv")
    for (const char* v : {"Separator=;", "MaxRowsPerFile=7"}) variants.push_back({v, ending});
  if (command == "export" && (format == "csv" || format == "json"))
    for (const char* selection : {"--view 'By Category'", "--formula 'SELECT Subject = \"Minutes\"'"})
      variants.push_back({.options = "", .ending = ending, .selection = selection});
  // The view a JSON sample made (it holds every document): each row in every format; the view
  // table writes the Subject and the Body, not the view's one column.
  if (command == "export" && collection)
    variants.push_back({.options = "",
                        .ending = ending,
                        .words = format == "html" ? " --items Subject,Body" : "",
                        .selection = "--view Docs"});
  return variants;
}

// The patterns of open_faults.txt (blank lines and lines starting with '#' aside), each with
// how often it matched.
std::vector<std::pair<std::string, size_t>> OpenFaults() {
  std::vector<std::pair<std::string, size_t>> open;
  std::istringstream in(tolva_test::ReadFile(std::string(TOLVA_MATRIX) + "/open_faults.txt"));
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') open.emplace_back(line, 0);
  return open;
}

class Matrix : public ::testing::Test {
 protected:
  void SetUp() override { tolva_test::WriteFile(folder.ini(), "Directory=" + folder.Path("data") + "\n"); }

  tolva_test::HostOutcome Tolva(const std::string& args) { return tolva_test::RunHost(folder, args); }
  // Runs the host with `args` as one of many at once: its standard output goes to `out`, its
  // standard error to `err`.
  int Parallel(const std::string& args, const std::string& err, const std::string& out = "/dev/null") {
    const char* bin = std::getenv("TOLVA_BIN");
    const std::string cmd = "(cd " + Quote(folder.root()) + " && NOTES_INI=" + Quote(folder.ini()) + " " +
                            Quote(bin ? bin : "tolva") + " " + args + " >" + Quote(out) + " 2>" + Quote(err) +
                            " </dev/null)";
    const int st = tolva_test::RunCommand(cmd);
    return st != -1 && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  // The database's replica id as a link names it (16 hexadecimal digits).
  std::string ReplicaId() {
    DBHANDLE db = 0;
    DBREPLICAINFO info{};
    EXPECT_EQ(NSFDbOpen(folder.Path("data/demo.nsf").c_str(), &db), NOERROR);
    EXPECT_EQ(NSFDbReplicaInfoGet(db, &info), NOERROR);
    NSFDbClose(db);
    char text[20];
    std::snprintf(text, sizeof text, "%08X%08X", unsigned(info.ID.Innards[1]), unsigned(info.ID.Innards[0]));
    return text;
  }

  void MakeDocuments();
  void MakeDamagedShapes();
  void PlanRoads();
  void RunRoads();
  std::string Manifest() const;

  tolva_test::TempDataFolder folder;
  std::vector<Document> docs;
  std::vector<RoadRun> runs;
  unsigned threads = std::max(2u, std::thread::hardware_concurrency());
};

// The demo database's notes and the imported pages, titled, changed by their steps.
void Matrix::MakeDocuments() {
  tolva_test::HostOutcome r = Tolva("demo");
  ASSERT_EQ(r.code, 0) << r.err;
  // The demo prints the note ids: "note 4: ..." for memos, "... to the Body of note 8, saved"
  // for the elements, "is note N" for the calendar entry and the mail.
  auto idAfter = [&](const std::string& lead) {
    const size_t at = r.out.find(lead);
    return at == std::string::npos ? std::string() : std::to_string(std::atoi(r.out.c_str() + at + lead.size()));
  };
  docs = {
      {.key = "memo", .texts = {"Revenue grew in every region."}, .note = idAfter("  note ")},
      {.key = "elements",
       .texts = {"Schöne Grüße vom Rhein!", "Press me"},
       .pictures = {"5x3 logo.gif"},
       .note = idAfter("to the Body of note ")},
      {.key = "calendar",
       .texts = {"Agenda: the release plan."},
       .calendar = true,
       .note = idAfter("\"Team meeting\" is note ")},
      {.key = "mail",
       .texts = {"Hello team, the picture of the week"},
       .pictures = {"5x3 week.gif"},
       .mime = true,
       .note = idAfter("\"Photos from the offsite\" is note ")},
  };
  for (const Document& d : docs) ASSERT_NE(d.note, "0") << d.key << "\n" << r.out;
  r = Tolva("collection demo.nsf --formula 'SELECT @All'");
  ASSERT_EQ(r.code, 0) << r.err;
  for (Document& d : docs)
    for (const std::string& line : Split(r.out))
      if (line.substr(0, line.find('\t')) == d.note) d.unid = line.substr(line.find('\t') + 1, 32);

  // The pictures the pages carry, each of a size of its own; the data: URLs' bytes.
  std::string encoded;
  ASSERT_EQ(tolva_test::RunCommand("cd " + Quote(folder.root()) + R"( && /usr/bin/python3 -c "
import base64, io, os
from PIL import Image
os.makedirs('pages/a', exist_ok=True); os.makedirs('pages/b', exist_ok=True)
Image.new('RGB', (21, 13), (200, 30, 30)).save('pages/red.png')
Image.new('RGB', (19, 5), (0, 0, 255)).save('pages/blue.bmp')
Image.new('P', (23, 17), 3).save('pages/dot.gif')
open('pages/shape.svg', 'w').write('<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"41\" height=\"9\"><rect width=\"41\" height=\"9\" fill=\"orange\"/></svg>')
b = io.BytesIO(); Image.new('RGB', (29, 11), (0, 128, 0)).save(b, 'PNG')
print(base64.b64encode(b.getvalue()).decode())
print(base64.b64encode(b'<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"43\" height=\"15\"><rect width=\"43\" height=\"15\" fill=\"purple\"/></svg>').decode())
")",
                                   &encoded),
            0)
      << encoded;
  const std::vector<std::string> data = Split(encoded);
  ASSERT_EQ(data.size(), 2u) << encoded;
  tolva_test::WriteFile(folder.Path("pages/gone.txt"), "A file its note no longer holds.\n");
  tolva_test::WriteFile(folder.Path("pages/a/notes.txt"), "Minutes of meeting A.\n");
  tolva_test::WriteFile(folder.Path("pages/b/notes.txt"), "Minutes of meeting B, a longer text.\n");

  std::map<std::string, std::string> values = {{"replica", ReplicaId()}};
  for (const Document& d : docs) values["note:" + d.key] = d.note, values["unid:" + d.key] = d.unid;
  for (Document d : Pages(data[0], data[1])) {
    const std::string page = "pages/" + d.key + (d.source.empty() ? ".html" : ".xhtml");
    if (d.source.empty()) {
      tolva_test::WriteFile(folder.Path(page), "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + d.key +
                                                   "</title></head><body>" + d.page + "</body></html>");
    } else {
      r = Tolva(Fill(d.source, values) + " --out " + Quote(page));
      ASSERT_EQ(r.code, 0) << d.key << ": " << r.err;
    }
    r = Tolva("import-html demo.nsf " + Quote(d.fullPath ? folder.Path(page) : page));
    ASSERT_EQ(r.code, 0) << d.key << ": " << r.err;
    d.note = r.out.substr(0, r.out.find('\t'));
    d.unid = r.out.substr(r.out.find('\t') + 1, 32);
    d.warnings = r.err;
    for (std::string& x : d.dangling) x = Fill(x, values);
    values["unid:" + d.key] = d.unid;
    docs.push_back(d);
  }
  fs::create_directories(folder.Path("mails"));
  fs::create_directories(folder.Path("cd"));
  for (const auto& [key, text] : Mails()) tolva_test::WriteFile(folder.Path("mails/" + key + ".eml"), text);
  for (const auto& [key, text] : tolva_test::PartsMailFiles()) tolva_test::WriteFile(folder.Path("mails/" + key + ".eml"), text);
  tolva_test::WriteFile(folder.Path("recipients.json"), RecipientsJson());
  for (const auto& [key, bytes] : CdFiles())
    tolva_test::WriteFile(folder.Path("cd/" + key + ".cd"), tolva_test::AsString(bytes));
  for (Document d : MadeDocuments()) {
    r = Tolva(d.made);
    ASSERT_EQ(r.code, 0) << d.key << ": " << d.made << "\n" << r.err;
    d.note = std::to_string(std::atoi(r.out.c_str()));
    d.warnings = r.err;
    docs.push_back(d);
  }
  std::string titles;
  for (const Document& d : docs) {
    if (!d.page.empty() || !d.source.empty())
      titles += (titles.empty() ? "[" : ",\n") + std::string("{\"@unid\":") + Json(d.unid) +
                ",\"Subject\":" + Json(d.title) + "}";
    values["note"] = d.note;
    for (const std::string& step : d.steps) {
      r = Tolva(Fill(step, values));
      ASSERT_EQ(r.code, 0) << d.key << ": " << step << "\n" << r.err;
    }
  }
  r = Tolva("collection demo.nsf --formula 'SELECT @All'");
  ASSERT_EQ(r.code, 0) << r.err;
  for (Document& d : docs)
    for (const std::string& line : Split(r.out))
      if (d.unid.empty() && line.substr(0, line.find('\t')) == d.note) d.unid = line.substr(line.find('\t') + 1, 32);
  tolva_test::WriteFile(folder.Path("titles.json"), titles + "]");
  r = Tolva("json update demo.nsf titles.json");
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_NO_FATAL_FAILURE(MakeDamagedShapes());
}

// The shapes a database takes outside the library's own writes: attached files taken out of
// their notes (the hotspots stay), a view made from a JSON sample (it has no selection formula),
// and a copy of the database, damaged.nsf, in which the memo's header is damaged.
void Matrix::MakeDamagedShapes() {
  std::string sql;
  for (const Document& d : docs)
    if (d.filesGone) sql += "c.execute(\"delete from items where note_id = " + d.note + " and name = '$FILE'\")\n";
  tolva_test::WriteFile(folder.Path("view.json"), "{\"Subject\":\"x\"}");
  const tolva_test::HostOutcome r = Tolva("json add-view demo.nsf view.json --name Docs");
  ASSERT_EQ(r.code, 0) << r.err;
  std::string memo;
  for (const Document& d : docs)
    if (d.key == "memo") memo = d.note;
  tolva_test::WriteFile(folder.Path("damage.py"),
                        "import sqlite3\nc = sqlite3.connect('data/demo.nsf')\n" + sql +
                            "c.commit()\nd = sqlite3.connect('data/damaged.nsf')\nc.backup(d)\nc.close()\n"
                            "d.execute(\"update notes set modified = x'0102' where note_id = " + memo +
                            "\")\nd.commit()\nd.close()\n");
  std::string out;
  ASSERT_EQ(tolva_test::RunCommand("cd " + Quote(folder.root()) + " && /usr/bin/python3 damage.py 2>&1", &out), 0) << out;
}

// Every format of the list with each option set that changes what it writes: one run per
// document, or one for all of them (the collection exports, the calendar of many notes).
void Matrix::PlanRoads() {
  const tolva_test::HostOutcome r = Tolva("formats");
  ASSERT_EQ(r.code, 0) << r.err;
  std::string ids;
  std::vector<std::string> all;
  std::map<std::string, std::string> noteOf, unidOf;
  for (const Document& d : docs) {
    ids += (ids.empty() ? "" : ",") + d.note;
    all.push_back(d.key);
    noteOf[d.key] = d.note;
    unidOf[d.key] = d.unid;
  }
  // Adds a run: {out} in `words` is its file, {opt} its options, {db} its database.
  // `ending`: the file's, which may differ from the format's `extension`.
  auto add = [&](const std::string& command, const std::string& format, const std::string& extension,
                 const std::string& ending, const std::string& media, const std::string& options,
                 const std::string& slug, const std::vector<std::string>& keys, const std::string& under,
                 const std::string& words, const std::vector<std::string>& before = {}) -> RoadRun& {
    RoadRun run{.command = command,
                .format = format,
                .extension = extension,
                .media = media,
                .options = options,
                .documents = keys,
                .folder = "out/" + slug + "/" + under};
    run.file = run.folder + "/doc" + ending;
    const std::string db = "roads/" + std::to_string(runs.size()) + ".nsf";
    if (words.find("{db}") != std::string::npos) run.db = db;
    const std::map<std::string, std::string> values = {
        {"out", Quote(run.file)},
        {"opt", options.empty() ? "" : " --options " + Quote(options)},
        {"db", db},
        {"pictures", Quote(run.folder + "/pictures")}};
    run.words = Fill(words, values);
    for (const std::string& b : before) run.before.push_back(Fill(b, values));
    runs.push_back(run);
    return runs.back();
  };
  auto slugOf = [](const std::string& name, size_t v) {
    std::string slug;
    for (const char c : name) slug += std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
    return slug + "." + std::to_string(v);
  };
  for (const std::string& line : Split(r.out)) {
    std::vector<std::string> f = Split(line, '\t');
    f.resize(5);
    const std::string &command = f[0], &format = f[1];
    const std::vector<Variant> variants = Variants(command, format, f[2]);
    for (size_t v = 0; v < variants.size(); ++v) {
      const Variant& x = variants[v];
      const std::string options = f[4] + (f[4].empty() || x.options.empty() ? "" : " ") + x.options;
      const std::string slug = slugOf(command + " " + format, v);
      const std::string ending = x.ending;
      std::vector<std::string> keys = x.only.empty() ? all : x.only;
      if (command == "export") {
        std::string only;
        for (const std::string& key : x.only) only += (only.empty() ? "" : ",") + noteOf[key];
        std::string selection = "--ids " + (x.only.empty() ? ids : only);
        size_t selected = keys.size();  // the documents the selection holds, those of the matrix or not
        if (!x.selection.empty()) {
          // The documents of the selection are those the collection walk gives.
          selection = x.selection;
          const tolva_test::HostOutcome c = Tolva("collection demo.nsf " + selection);
          ASSERT_EQ(c.code, 0) << selection << "\n" << c.err;
          keys.clear();
          selected = 0;
          for (const std::string& row : Split(c.out)) {
            selected += row.find('\t') != std::string::npos;
            for (const Document& d : docs)
              if (row.substr(0, row.find('\t')) == d.note) keys.push_back(d.key);
          }
        }
        RoadRun& run = add(command, format, f[2], ending, f[3], options, slug, keys, "all",
                           "export demo.nsf " + selection + " --format " + Quote(format) + x.words +
                               (x.toStdout ? "" : " --out {out}") + "{opt}");
        run.toStdout = x.toStdout;
        run.selection = selection.substr(0, selection.find(' '));
        run.selected = selected;
      } else if (command == "item export-ics") {
        std::string some;
        keys.clear();
        for (const Document& d : docs)
          if (!x.richTextOnly || !d.mime) some += " " + d.note, keys.push_back(d.key);
        add(command, format, f[2], ending, f[3], options, slug, keys, "all",
            "item export-ics demo.nsf {out}" + some + "{opt}");
      } else if (command == "render" || command == "item export-html" || command == "item export-mime" ||
                 command == "item export-epub") {
        const std::string name = command + x.words;
        for (const Document& d : docs) {
          if ((!x.only.empty() && std::find(x.only.begin(), x.only.end(), d.key) == x.only.end()) ||
              (x.richTextOnly && d.mime))
            continue;
          if (command == "render")
            add(name, format, f[2], ending, f[3], options, slug, {d.key}, d.key,
                "render demo.nsf " + d.note + " --format " + Quote(format) + " --out {out}{opt}")
                .besideOthers = format == "XHTML" && v == 0;
          else if (command == "item export-html")
            add(name, format, f[2], ending, f[3], options, slug, {d.key}, d.key,
                "item export-html demo.nsf " + d.note + " Body {out} --format " + Quote(format) + x.words + "{opt}");
          else
            add(name, format, f[2], ending, f[3], options, slug, {d.key}, d.key,
                command + " demo.nsf " + d.note + " Body {out}{opt}");
        }
      } else {
        ADD_FAILURE() << "the matrix does not know how to run " << command << " (format " << format << ")";
      }
    }
    // A collection that holds a document whose header is damaged: every export fails naming it,
    // and writes nothing.
    if (command == "export")
      add(command, format, f[2], f[2], f[3], "", slugOf(command + " " + format + " damaged", 0), {"memo"}, "memo",
          "export damaged.nsf --view 'By Category' --format " + Quote(format) + " --out {out}")
          .refusal = "Document " + unidOf["memo"] + " cannot be read: Invalid stored data";
  }
  // The item roads outside the format list: each document's MIME message through the caller's
  // buffer, its exporter's JSON, its rendering stored in an item; a mail's stored parts, as a
  // mail and as its HTML, its pictures written out, its parts turned into rich text. A road
  // that changes its note runs on a copy of the database.
  auto item = [&](const std::string& name, const std::string& format, const std::string& ending,
                  const std::string& media, const Document& d, const std::string& words,
                  const std::vector<std::string>& before = {}) -> RoadRun& {
    return add(name, format, ending, ending, media, "", slugOf(name, 0), {d.key}, d.key, words, before);
  };
  for (const Document& d : docs) {
    const std::string n = d.note;
    item("item generate-mime", "eml", ".eml", "message/rfc822", d, "item generate-mime demo.nsf " + n + " Body")
        .toStdout = true;
    item("item dump --export", "json", ".json", "application/json", d, "item dump demo.nsf " + n + " --export")
        .toStdout = true;
    item("item convert-html", "HTML", ".html", "text/html", d, "item mime-text {db} " + n + " MatrixHtml",
         {"item convert-html {db} " + n + " Body --field MatrixHtml --text"})
        .toStdout = true;
    if (!d.mime) continue;
    item("item mime-parts", "eml", ".eml", "message/rfc822", d, "item mime-parts demo.nsf " + n + " Body --out {out}");
    item("item mime-parts --html", "HTML", ".html", "text/html", d,
         "item mime-parts demo.nsf " + n + " Body --html --out {out}")
        .refusal = d.htmlPart ? "" : "the mail has no HTML part";
    // Its pictures into a folder beside the page, which names them by that folder.
    if (!d.pictures.empty())
      item("item cid-to-disk", "HTML", ".html", "text/html", d,
           "item mime-parts {db} " + n + " Body --html --out {out}", {"item cid-to-disk {db} " + n + " {pictures}"});
    item("item from-mime", "XHTML", ".xhtml", "application/xhtml+xml", d,
         "render {db} " + n + " --format XHTML --out {out}", {"item from-mime {db} " + n + " Body"});
  }
}

// Every road, and the extraction of each document's attachments (the files every road that
// carries files must carry), all at once.
void Matrix::RunRoads() {
  std::vector<std::function<void()>> jobs;
  fs::create_directories(folder.Path("errors"));
  for (RoadRun& run : runs)
    jobs.push_back([&, n = jobs.size()] {
      fs::create_directories(folder.Path(run.folder));
      const std::string err = folder.Path("errors/" + std::to_string(n) + ".txt");
      if (!run.db.empty()) {
        fs::create_directories(fs::path(folder.Path("data/" + run.db)).parent_path());
        fs::copy_file(folder.Path("data/demo.nsf"), folder.Path("data/" + run.db));
      }
      run.code = 0;
      for (const std::string& words : run.before)
        if ((run.code = Parallel(words, err)) != 0) break;
      if (run.code == 0) run.code = Parallel(run.words, err, run.toStdout ? folder.Path(run.file) : "/dev/null");
      if (run.code == 0 && run.besideOthers) {
        for (const auto& e : fs::recursive_directory_iterator(folder.Path(run.folder)))
          if (e.is_regular_file() && e.path() != folder.Path(run.file)) {
            run.others.push_back(fs::relative(e.path(), folder.root()).string());
            tolva_test::WriteFile(e.path().string(), "a file of the user's: " + run.others.back() + "\n");
          }
        if (!run.others.empty()) run.code = Parallel(run.words, err);
      }
      // A collection format that needs the items to write (a view table) is refused without
      // them: it writes the Subject and the Body.
      if (run.code == 2 && run.command == "export") {
        run.words += " --items Subject,Body";
        run.code = Parallel(run.words, err, run.toStdout ? folder.Path(run.file) : "/dev/null");
      }
      run.err = tolva_test::ReadFile(err);
    });
  // Each document's own text as the words check reads it: its records (the text of each run)
  // and its CD file (which runs a hidden paragraph or a covered cell holds).
  fs::create_directories(folder.Path("words"));
  for (const Document& d : docs)
    if (!d.mime)
      jobs.push_back([&] {
        Parallel("records demo.nsf " + d.note + " Body", folder.Path("words/" + d.key + ".err"),
                 folder.Path("words/" + d.key + ".txt"));
        Parallel("item export demo.nsf " + d.note + " Body " + Quote(folder.Path("words/" + d.key + ".cd")),
                 folder.Path("words/" + d.key + ".err"));
      });
  for (const Document& d : docs)
    jobs.push_back([&] {
      const std::string dir = "attachments/" + d.key;
      fs::create_directories(folder.Path(dir));
      Parallel("attachments demo.nsf " + d.note, folder.Path(dir + ".err"), folder.Path(dir + ".txt"));
      for (const std::string& line : Split(tolva_test::ReadFile(folder.Path(dir + ".txt")))) {
        const std::string name = line.substr(0, line.find('\t'));
        Parallel("extract demo.nsf " + d.note + " " + Quote(name) + " " + Quote(dir), folder.Path(dir + ".err"));
      }
    });
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t)
    workers.emplace_back([&] {
      for (size_t j; (j = next++) < jobs.size();) jobs[j]();
    });
  for (std::thread& w : workers) w.join();
}

// What the readers need: the documents and every output (see check_outputs.py).
std::string Matrix::Manifest() const {
  std::ostringstream m;
  m << "{\"fixtures\":" << Json(TOLVA_FIXTURES) << ",\"threads\":" << threads << ",\"root\":" << Json(folder.root())
    << ",\n\"documents\":[";
  for (size_t i = 0; i < docs.size(); ++i) {
    const Document& d = docs[i];
    m << (i ? ",\n" : "") << "{\"key\":" << Json(d.key) << ",\"note\":" << Json(d.note) << ",\"unid\":" << Json(d.unid)
      << ",\"title\":" << Json(d.title) << ",\"imported\":" << (d.page.empty() && d.source.empty() ? "false" : "true")
      << ",\"texts\":" << JsonList(d.texts) << ",\"pictures\":" << JsonList(d.pictures)
      << ",\"dangling\":" << JsonList(d.dangling) << ",\"placed\":" << JsonList(d.placed)
      << ",\"warnings\":" << Json(d.warnings) << ",\"attachments\":" << Json("attachments/" + d.key)
      << ",\"records\":" << Json(d.mime ? "" : "words/" + d.key) << ",\"mime\":" << (d.mime ? "true" : "false")
      << ",\"hidden\":" << JsonList(d.hidden) << ",\"calendar\":" << (d.calendar ? "true" : "false")
      << ",\"recipients\":" << d.recipients << "}";
  }
  m << "],\n\"outputs\":[";
  for (size_t i = 0; i < runs.size(); ++i) {
    const RoadRun& u = runs[i];
    m << (i ? ",\n" : "") << "{\"command\":" << Json(u.command) << ",\"format\":" << Json(u.format)
      << ",\"extension\":" << Json(u.extension) << ",\"media\":" << Json(u.media) << ",\"options\":" << Json(u.options)
      << ",\"documents\":" << JsonList(u.documents) << ",\"folder\":" << Json(u.folder) << ",\"file\":" << Json(u.file)
      << ",\"words\":" << Json(u.words) << ",\"before\":" << JsonList(u.before) << ",\"stdout\":"
      << (u.toStdout ? "true" : "false") << ",\"selection\":" << Json(u.selection)
      << ",\"selected\":" << (u.selected ? u.selected : u.documents.size()) << ",\"code\":" << u.code
      << ",\"err\":" << Json(u.err) << ",\"refusal\":" << Json(u.refusal) << ",\"others\":" << JsonList(u.others)
      << "}";
  }
  m << "]}\n";
  return m.str();
}

TEST_F(Matrix, EveryDocumentThroughEveryRoadIntoItsReader) {
  for (const char* tool : {"/usr/bin/chromium", "/usr/bin/python3", "xmllint", "java", "onsgmls"})
    if (!tolva_test::HaveTool(tool)) GTEST_SKIP() << "no " << tool;
  const auto started = std::chrono::steady_clock::now();
  const double startedCpu = ChildrenSeconds();
  ASSERT_NO_FATAL_FAILURE(MakeDocuments());
  // A mail's body words are found by a search, as a rich-text body's are: the last word of
  // each text of every mail.
  for (const Document& d : docs) {
    if (!d.mime) continue;
    for (std::string word : d.texts) {
      word = word.substr(word.find_last_of(' ') + 1);
      while (!word.empty() && !std::isalnum(static_cast<unsigned char>(word.back()))) word.pop_back();
      const tolva_test::HostOutcome found = Tolva("collection demo.nsf --ft " + Quote(word));
      bool listed = false;
      for (const std::string& line : Split(found.out)) listed = listed || line.substr(0, line.find('\t')) == d.note;
      EXPECT_TRUE(found.code == 0 && listed) << d.key << ": --ft " << word << "\n" << found.out << found.err;
    }
  }
  ASSERT_NO_FATAL_FAILURE(PlanRoads());
  RunRoads();
  const double making = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const double makingCpu = ChildrenSeconds() - startedCpu;

  tolva_test::WriteFile(folder.Path("manifest.json"), Manifest());
  std::string report;
  const int rc = tolva_test::RunCommand("cd " + Quote(folder.root()) + " && /usr/bin/python3 " +
                                            Quote(std::string(TOLVA_MATRIX) + "/check_outputs.py") + " manifest.json",
                                        &report);
  // Faults still open are listed by pattern in open_faults.txt: each is printed, not failed,
  // and a listed fault that no longer shows fails, so the list only ever shrinks.
  std::vector<std::pair<std::string, size_t>> open = OpenFaults();
  size_t faults = 0;
  for (const std::string& line : Split(report)) {
    if (line.rfind("FAULT\t", 0) == 0) {
      ++faults;
      const std::string what = line.substr(6);
      auto listed = std::find_if(open.begin(), open.end(), [&](const auto& o) { return GlobMatch(o.first, what); });
      if (listed != open.end()) {
        ++listed->second;
        std::cout << "open fault (listed): " << what << "\n";
      } else {
        ADD_FAILURE() << what;
      }
    } else {
      std::cout << line << "\n";
    }
  }
  for (const auto& [pattern, seen] : open)
    EXPECT_GT(seen, 0u) << "the listed open fault '" << pattern << "' no longer shows: take it off open_faults.txt";
  EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == (faults ? 1 : 0)) << "the checker ended with " << rc << "\n"
                                                                    << report;
  const double all = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::cout << "documents made and every road run in " << making << " s (processor " << makingCpu << " s); read in "
            << all - making << " s (processor " << ChildrenSeconds() - startedCpu - makingCpu << " s)\n";
  if (const char* keep = std::getenv("TOLVA_MATRIX_KEEP")) {
    std::error_code ec;
    fs::remove_all(keep, ec);
    fs::copy(folder.root(), keep, fs::copy_options::recursive, ec);
  }
}

// The list the matrix reads is the one the commands go by: a format word outside it is refused
// with a line that names the list's formats of that command, in its order.
TEST_F(Matrix, CommandsRefuseAFormatOutsideTheirList) {
  const tolva_test::HostOutcome listed = Tolva("formats");
  ASSERT_EQ(listed.code, 0) << listed.err;
  std::map<std::string, std::string> names;  // command -> "a, b, \"c d\""
  for (const std::string& line : Split(listed.out)) {
    const std::vector<std::string> f = Split(line, '\t');
    ASSERT_GE(f.size(), 4u) << line;
    const std::string name = f[1].find(' ') == std::string::npos ? f[1] : "\"" + f[1] + "\"";
    names[f[0]] += (names[f[0]].empty() ? "" : ", ") + name;
  }
  const struct {
    const char* command;
    const char* words;
  } refusals[] = {
      {"render", "render x.nsf 1 --format bogus --out x.html"},
      {"item export-html", "item export-html x.nsf 1 Body x.html --format bogus"},
      {"export", "export x.nsf --ids 1 --format bogus --out x.csv"},
  };
  for (const auto& c : refusals) {
    const tolva_test::HostOutcome r = Tolva(c.words);
    EXPECT_EQ(r.code, 2) << c.words;
    EXPECT_TRUE(tolva_test::Has(r.err, "unknown format 'bogus' (" + names[c.command] + ")")) << c.words << "\n"
                                                                                             << r.err;
  }
}

}  // namespace
