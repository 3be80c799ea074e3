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

#include "matrix/roads.h"
#include "support/cd_builder.h"
#include "support/parts_mails.h"
#include "support/process.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;
using tolva_test::GlobMatch;
using namespace matrix;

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

// Pages of the shapes the import once refused or garbled: each block opening a table cell,
// first or later; words in spans of preformatted text; a hidden input between two words (its
// value shown nowhere); Latin-1 bytes in a page that names no character set.
std::vector<Document> ImportShapePages() {
  Document latin1 = {.key = "latin1",
                     .page = "<p>Matrix latin1 text.</p><p>Pokorn\xFD caf\xE9 na\xEFve Stra\xDF" "e</p>",
                     .texts = {"Matrix latin1 text.", "Pokorn\xC3\xBD caf\xC3\xA9 na\xC3\xAFve Stra\xC3\x9F" "e"}};
  latin1.undeclared = true;
  return {
      {.key = "cell-blocks",
       .page = "<p>Matrix cell-blocks text.</p><table border=\"1\"><tr><td><h1>Cell title words</h1></td>"
               "<td><h3>Later heading</h3>After heading words</td></tr><tr><td><ul><li>Cell list item</li>"
               "<li>Second list item</li></ul></td><td><pre>Cell pre words</pre>After pre words</td></tr>"
               "<tr><td><table><tr><td>Inner cell words</td></tr></table></td><td><blockquote>Quoted cell "
               "words</blockquote></td></tr><tr><th><h2>Header cell heading</h2></th><td><dl><dt>Cell term</dt>"
               "<dd>Cell description</dd></dl></td></tr></table>",
       .texts = {"Matrix cell-blocks text.", "Cell title words", "Later heading", "After heading words",
                 "Cell list item", "Second list item", "Cell pre words", "After pre words", "Inner cell words",
                 "Quoted cell words", "Header cell heading", "Cell term", "Cell description"}},
      {.key = "pre-spans",
       .page = "<p>Matrix pre-spans text.</p><pre><code><span class=\"k\">async</span> <span class=\"f\">"
               "function</span> run()\n<span>return</span> <b>value</b> <i>now</i></code></pre>",
       .texts = {"Matrix pre-spans text.", "async function run()", "return value now"}},
      {.key = "hidden-input",
       .page = "<p>Matrix hidden-input text.</p><form><p>Token<input type=\"hidden\" name=\"t\" "
               "value=\"Hiddenvalue\"> field words</p></form>",
       .texts = {"Matrix hidden-input text.", "Token field words"}},
      latin1,
  };
}

// A body of 3,000 paragraphs, some 130 KB of text: past the 64 KB a text query's buffer held.
std::string Over64kPage() {
  std::string page = "<p>Matrix over64k text.</p>";
  for (int i = 1; i < 3000; ++i) page += "<p>Paragraph " + std::to_string(i) + " of the body past the buffer.</p>";
  return page + "<p>Paragraph 3000 closes the body.</p>";
}

// Pages whose words are easily put out of place or out of a whole: a header cell spanning two
// rows first in its table (plain text reads it at its place), a rule inside a line, a font
// change and a link inside a word (a book keeps the paragraph and the word whole, and the link
// to its own page), hrefs holding a no-break space and letters past ASCII (a book's must be
// URIs), a body past 64 KB, and a body cut short in cut.nsf (every road that reads it says so).
std::vector<Document> WordPages() {
  return {
      {.key = "rowspan",
       .title = "Row-spanning header",
       .page = "<p>Matrix rowspan text.</p><table border=\"1\"><tr><th rowspan=\"2\">Address Component</th>"
               "<th colspan=\"2\">Protocol Family</th></tr><tr><th>Inet four</th><th>Inet six</th></tr>"
               "<tr><td>hostname</td><td>dotted quad</td><td>colon groups</td></tr></table>",
       .texts = {"Matrix rowspan text.", "Address Component Protocol Family", "Inet four Inet six",
                 "hostname dotted quad colon groups"}},
      {.key = "rule",
       .title = "A rule inside a line",
       .page = "<p>Matrix rule text.</p><p>leftword<hr>rightword</p><p>After the rule.</p>",
       .texts = {"Matrix rule text.", "leftword", "rightword", "After the rule."}},
      {.key = "fontword",
       .title = "Font changes inside words",
       // First, where a book's paragraph is no division of a paragraph style.
       .page = "<p>The C <code>enum</code>s are here, <a href=\"#fw-target\">link</a>ed too, and " +
               std::string(60, 'x') + "<b>abc</b>" + std::string(60, 'y') +
               " ends it.</p><p>Matrix fontword text.</p><h2 id=\"fw-target\">Fontword target</h2>",
       .texts = {"Matrix fontword text.", "The C enums are here, linked too", "ends it.", "Fontword target"},
       .inPage = {"link"}},
      {.key = "hrefs",
       .title = "Hrefs to escape",
       .page = "<p>Matrix hrefs text.</p><p><a href=\"https://example.com/faq#what&nbsp;is\">faq link</a> "
               "<a href=\"https://example.com/r&eacute;sum&eacute; 2.html\">cv link</a></p>",
       .texts = {"Matrix hrefs text.", "faq link", "cv link"}},
      {.key = "over64k",
       .title = "Past the text buffer",
       .page = Over64kPage(),
       .texts = {"Matrix over64k text.", "Paragraph 2999 of the body past the buffer.",
                 "Paragraph 3000 closes the body."}},
      {.key = "cutshort",
       .title = "Cut short",
       .page = "<p>Matrix cutshort text.</p>" + BigParagraphs().substr(std::string("<p>Matrix big text.</p>").size()),
       .texts = {"Matrix cutshort text."},
       .cutShort = true},
  };
}

// The pages the matrix imports, each with "Matrix KEY text." and what its key says; `png` and
// `svg` are the bytes (base64) of the pictures the pages give as data: URLs.
std::vector<Document> Pages(const std::string& png, const std::string& svg) {
  const std::string longId = "a-long-anchor-id-" + std::string(110, 'x');
  const std::string url300 = "https://example.com/" + std::string(280, 'u');
  const std::string url220 = "https://example.com/" + std::string(200, 'v');
  const std::string none(32, '0');
  std::vector<Document> pages = {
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
       // Rich text holds no SVG drawing: the import keeps each as a file of the document, its
       // alt text the words of a link to it.
       .texts = {"Matrix pictures text.", "svg picture", "svg data picture"},
       .pictures = {"21x13 red.png", "29x11 data:image/png", "19x5 blue.bmp", "23x17 dot.gif"}},
      {.key = "anchors",
       .title = "T#1",
       .page = "<p>Matrix anchors text.</p><p><a href=\"#d\">jump</a></p><h2 id=\"d\">Target</h2><p><a href=\"#" +
               longId + "\">to the far anchor</a></p><p><a name=\"x%20y\">Spaced anchor here.</a></p><p id=\"" +
               longId + "\">Far anchor text.</p>",
       .texts = {"Matrix anchors text.", "Target", "Far anchor text."},
       .inPage = {"jump", "to the far anchor"}},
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
       .texts = {"Matrix sections text.", "Inside the section.", "Inside the figure."},
       .inPage = {"to section", "to figure"}},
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
  for (Document& d : ImportShapePages()) pages.push_back(std::move(d));
  for (Document& d : WordPages()) pages.push_back(std::move(d));
  return pages;
}

// The documents the host words make: mails of odd shapes imported into MIME parts, and
// documents whose records only a few steps or a CD file give (`cd/KEY.cd`, written by
// CdFiles()): hidden paragraphs, merged cells with several runs, a layout region, stored text
// with a lone surrogate.
std::map<std::string, std::vector<std::string>> OutputMailTexts();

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
  // without its boundary or whose boundary never comes, an empty HTML alternative (its
  // page empty); and a memo addressed to 800 people.
  for (const auto& [key, text] : {std::pair{"mail-attached", "Matrix attached mail text."},
                                  {"mail-noboundary", "Matrix mail without a boundary."},
                                  {"mail-nevermet", "Matrix mail whose boundary never comes."},
                                  {"mail-emptyhtml", "Matrix empty html alternative text."}})
    made.push_back(mail(key, text));
  // Mails whose outputs their readers must take as they are: an 8bit windows-1252 text, an HTML
  // part that is a whole XHTML document of its own, a file attached beside the text, a line of
  // 5,000 octets.
  for (const auto& [key, text] : OutputMailTexts()) {
    Document d = mail(key, text.front());
    d.texts = text;
    d.htmlPart = key == "mail-xhtml";
    made.push_back(d);
  }
  // Mails of many parts and of none: every inline part in its order (two texts, a picture
  // between texts, a forwarded message, plain and HTML side by side), a mail of only an
  // attached file or only a calendar (its headers and an empty body), an enriched text, a
  // picture that does not decode (its name in its place), UTF-16 with and without its mark;
  // files whose names hold blanks, an invitation (its calendar a rendering of its text), texts
  // whose base64 is damaged (read as far as they decode), a lone attached text (a file), an
  // attached file whose base64 is broken (left out, the text shown), two plain alternatives
  // (the last shown).
  for (const auto& [key, texts] : tolva_test::PartsMails()) {
    Document d = mail(key, "");
    d.texts = texts;
    d.htmlPart = key == "mail-side" || key == "mail-invite";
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
  // A rule inside a paragraph, between two words (stored so; the import makes two paragraphs).
  made.push_back(cd("rule-inline", {"Matrix rule-inline text.", "leftside", "rightside"}));
  return made;
}

// The words of the mails OutputMails() writes, in order, by key.
std::map<std::string, std::vector<std::string>> OutputMailTexts() {
  return {{"mail-cp1252", {"Matrix cp1252 caf\xc3\xa9 cr\xc3\xa8me words.", "Second cp1252 line \xe2\x80\x9cquoted\xe2\x80\x9d."}},
          {"mail-xhtml", {"Matrix whole xhtml document words.", "After its break."}},
          {"mail-report", {"Matrix report mail text."}},
          {"mail-longline", {"Matrix long line mail text.", "After the long line."}}};
}

// The mails of OutputMailTexts(), each as its shape needs it.
std::map<std::string, std::string> OutputMails() {
  const std::string head = "From: a@example.com\r\nTo: b@example.com\r\nMIME-Version: 1.0\r\n";
  std::string line;
  while (line.size() < 5000) line += "Longlineword" + std::to_string(line.size()) + " ";
  return {
      {"mail-cp1252", head + "Subject: Windows 1252\r\nContent-Type: text/plain; charset=windows-1252\r\n"
                             "Content-Transfer-Encoding: 8bit\r\n\r\nMatrix cp1252 caf\xe9 cr\xe8me words.\r\n"
                             "Second cp1252 line \x93quoted\x94.\r\n"},
      {"mail-xhtml", head + "Subject: Whole XHTML document\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
                            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 "
                            "Transitional//EN\" \"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\r\n"
                            "<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"en\"><head><meta http-equiv=\"Content-Type\" "
                            "content=\"text/html; charset=utf-8\" /><title>Inner</title></head><body><p>Matrix whole xhtml "
                            "document words.<br />After its break.</p></body></html>\r\n"},
      {"mail-report", head + "Subject: Report\r\nContent-Type: multipart/mixed; boundary=\"rp\"\r\n\r\n"
                             "--rp\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nMatrix report mail text.\r\n"
                             "--rp\r\nContent-Type: text/plain; name=\"report.txt\"\r\n"
                             "Content-Disposition: attachment; filename=\"report.txt\"\r\n\r\nReport file lines.\r\n--rp--\r\n"},
      {"mail-longline", head + "Subject: Long line\r\nContent-Type: text/plain; charset=utf-8\r\n"
                               "Content-Transfer-Encoding: 8bit\r\n\r\nMatrix long line mail text.\r\n" + line +
                               "\r\nAfter the long line.\r\n"},
  };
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
  // A horizontal rule (0xFFC9) between two words of one paragraph.
  const std::vector<CdRecord> rule = {CdPabDefinition(1), CdPabReference(1), CdText("Matrix rule-inline text."),
                                      CdParagraph(),      CdText("leftside"),  CdFixedRecord(0xFFC9),
                                      CdText("rightside")};
  return {{"layout", CdFileBytes(layout)},
          {"surrogate", CdFileBytes(surrogate)},
          {"legacy-picture", CdFileBytes(LegacyPicture())},
          {"stored-breaks", CdFileBytes(breaks)},
          {"rule-inline", CdFileBytes(rule)}};
}

class Matrix : public ::testing::Test, public Roads {
 protected:
  void MakeDocuments();
  void MakeDamagedShapes();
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
      tolva_test::WriteFile(folder.Path(page), std::string("<!DOCTYPE html><html><head>") +
                                                   (d.undeclared ? "" : "<meta charset=\"utf-8\">") + "<title>" +
                                                   d.key + "</title></head><body>" + d.page + "</body></html>");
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
  for (const auto& [key, text] : OutputMails()) tolva_test::WriteFile(folder.Path("mails/" + key + ".eml"), text);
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
// a copy of the database, damaged.nsf, in which the memo's header is damaged, and another,
// cut.nsf, in which each cut-short document's Body keeps only its first 1,500 bytes.
void Matrix::MakeDamagedShapes() {
  std::string sql, cut;
  for (const Document& d : docs)
    if (d.filesGone) sql += "c.execute(\"delete from items where note_id = " + d.note + " and name = '$FILE'\")\n";
  for (const Document& d : docs)
    if (d.cutShort)
      cut += "e.execute(\"update items set value = substr(value, 1, 1500) where note_id = " + d.note +
             " and name = 'Body'\")\n";
  tolva_test::WriteFile(folder.Path("view.json"), "{\"Subject\":\"x\"}");
  const tolva_test::HostOutcome r = Tolva("json add-view demo.nsf view.json --name Docs");
  ASSERT_EQ(r.code, 0) << r.err;
  std::string memo;
  for (const Document& d : docs)
    if (d.key == "memo") memo = d.note;
  tolva_test::WriteFile(folder.Path("damage.py"),
                        "import sqlite3\nc = sqlite3.connect('data/demo.nsf')\n" + sql +
                            "c.commit()\ne = sqlite3.connect('data/cut.nsf')\nc.backup(e)\n" + cut +
                            "e.commit()\ne.close()\nd = sqlite3.connect('data/damaged.nsf')\nc.backup(d)\nc.close()\n"
                            "d.execute(\"update notes set modified = x'0102' where note_id = " + memo +
                            "\")\nd.commit()\nd.close()\n");
  std::string out;
  ASSERT_EQ(tolva_test::RunCommand("cd " + Quote(folder.root()) + " && /usr/bin/python3 damage.py 2>&1", &out), 0) << out;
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
  std::vector<std::pair<std::string, size_t>> open = OpenFaults(std::string(TOLVA_MATRIX) + "/open_faults.txt");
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
  // A run of some roads alone (TOLVA_MATRIX_ROADS) does not see the faults of the others.
  const char* only = std::getenv("TOLVA_MATRIX_ROADS");
  for (const auto& [pattern, seen] : open)
    if (!only || !*only) {
      EXPECT_GT(seen, 0u) << "the listed open fault '" << pattern << "' no longer shows: take it off open_faults.txt";
    }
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
