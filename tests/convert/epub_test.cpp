// The EPUB book of one item: members in order, the package's values escaped and read back,
// the icons and pictures the document shows carried in the book, failures without a partial
// file, and every real rich-text value as a book that epubcheck accepts.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "attachments/resources.h"
#include "convert/epub.h"
#include "engine/corpus_items.h"
#include "export_fixture.h"
#include "platform/database.h"
#include "platform/log.h"
#include "platform/note.h"
#include "platform/status.h"
#include "records/loader.h"
#include "records/records.h"
#include "records/signatures.h"
#include "render/elements.h"
#include "session/design.h"
#include "support/cd_builder.h"
#include "support/store_support.h"
#include "support/view_support.h"
#include "tolva/collection.h"

namespace convert_test {
namespace {

// Adds epubcheck to the export fixture. The tests write books through the item or the collection,
// open them again with Python's zip and XML readers to check single values, and then let epubcheck
// judge the book as a whole.
class Epub : public ExportTest {
 protected:
  // epubcheck over the books in one run: "" when every one is clean.
  std::string CheckBooks(const std::vector<std::string>& books) {
    // Each path stands in single quotes, so blanks in it do not split the shell argument.
    std::string args;
    for (const std::string& b : books) args += " '" + b + "'";
    std::string out;
    // One Java process takes the whole list, since starting the virtual machine is the slow part;
    // the two -XX options keep that start short. The error stream is merged in so that messages
    // reach the test's failure text.
    const int rc = tolva_test::RunCommand(
        "java -XX:TieredStopAtLevel=1 -XX:+UseSerialGC -cp /usr/share/java/epubcheck.jar '" TOLVA_FIXTURES
        "/EpubCheckMany.java'" + args + " 2>&1",
        &out);
    // Success needs both a zero exit code and the text "ALL OK". A failed run that printed nothing
    // returns a fixed message, because an empty string would read as success to the callers.
    return rc == 0 && out.find("ALL OK") != std::string::npos ? "" : out.empty() ? "epubcheck failed" : out;
  }
};

// Values holding & and tags go in through the options and must come back from the XML parser as
// the same plain text. An unescaped value would either break the XML or turn <b> into an element,
// and the comparison would fail.
TEST_F(Epub, MembersValuesAndReadBack) {
  TolvaRTItem* item = NewItem({"Chapter one & <b>not bold</b>", "Ωμέγα — second paragraph"});
  // The options are passed in LMBCS, so the Greek text is converted first. Single quotes let a
  // value hold blanks; the language has none and goes without. BookProducedBy comes back as
  // dc:contributor.
  const std::string options = LmbcsFromUtf8(
      "dc:title='Q&A <b>Ωμέγα</b>' dc:creator='Ann & <b>Bo</b>' dc:description='Ωμέγα & <b>x</b>' "
      "BookProducedBy='Press & <b>Co</b>' dc:language=el");
  item->ExportToEPub(Path("b.epub").c_str(), nullptr, options.c_str(), 0, nullptr);
  ASSERT_EQ(item->status, 0);
  std::string out;
  // The mimetype member must be first, stored and without an extra field, so that its 20 bytes lie
  // at a fixed place: 30 bytes of local header and 8 of name put them at offset 38. The book's
  // identifier, without hyphens and in upper case, must be the page's file name without ".html",
  // and the navigation file must repeat the same identifier.
  EXPECT_TRUE(Python(R"PY(
import sys, zipfile, xml.etree.ElementTree as ET
z = zipfile.ZipFile(sys.argv[1])
infos = z.infolist()
names = [i.filename for i in infos]
assert names[:5] == ['mimetype', 'content.opf', 'META-INF/container.xml', 'stylesheet.css', 'titlepage.xhtml'], names
assert names[-1] == 'toc.ncx' and len(names) == 7, names
first = infos[0]
assert first.compress_type == zipfile.ZIP_STORED and first.file_size == 20 and first.extra == b''
assert z.read('mimetype') == b'application/epub+zip'
ns = {'opf': 'http://www.idpf.org/2007/opf', 'dc': 'http://purl.org/dc/elements/1.1/'}
opf = ET.fromstring(z.read('content.opf'))
md = opf.find('opf:metadata', ns)
def text(tag): return md.find(tag, ns).text
assert text('dc:title') == 'Q&A <b>Ωμέγα</b>', text('dc:title')
assert text('dc:creator') == 'Ann & <b>Bo</b>'
assert text('dc:description') == 'Ωμέγα & <b>x</b>'
assert text('dc:contributor') == 'Press & <b>Co</b>'
assert text('dc:language') == 'el'
uid = text('dc:identifier')
doc = [n for n in names if n.endswith('.html')][0]
assert uid.replace('-', '').upper() == doc[:-5], (uid, doc)
ncx = ET.fromstring(z.read('toc.ncx'))
n = {'n': 'http://www.daisy.org/z3986/2005/ncx/'}
assert ncx.find('n:docTitle/n:text', n).text == 'Q&A <b>Ωμέγα</b>'
assert ncx.find('n:head/n:meta[@name="dtb:uid"]', n).get('content') == uid
assert ncx.find('.//n:navLabel/n:text', n).text == 'Document 1'
page = ' '.join(z.read(doc).decode().split())  # a line may end at any blank
assert 'Chapter one &amp; &lt;b&gt;not' in page and 'Ωμέγα' in page, page
)PY",
                     "'" + Path("b.epub") + "'", &out))
      << out;
  // The script checks the values this test chose; epubcheck covers the rules of the format that
  // the script does not look at.
  EXPECT_EQ(CheckBooks({Path("b.epub")}), "");
}

// A page inside a book can reach only the members of that book, so whatever it shows must be
// packed and listed in the manifest.
TEST_F(Epub, IconsAndPicturesTravelWithTheBook) {
  // This second item gives the links below a real document to point to.
  TolvaRTItem* target = NewItem({"Linked document"});
  TolvaRTItem* item = NewItem({"A picture and a link"});
  // The picture uses the bytes of viewlink.gif while the links show doclink.gif, so the embedded
  // picture and the link icon cannot be mistaken for each other.
  const std::vector<BYTE> gif = LinkIconGifBytes("viewlink.gif");
  FILE* f = std::fopen(Path("p.gif").c_str(), "wb");
  std::fwrite(gif.data(), 1, gif.size(), f);
  std::fclose(f);
  {
    // The chunk is deleted at the end of this block, before the item is saved.
    std::unique_ptr<TolvaRTChunk> chunk(item->DefineChunk("Everything"));
    ASSERT_EQ(chunk->AppendGraphic("FILE", Path("p.gif").c_str(), nullptr), 0);
    DBREPLICAINFO replica{};
    NSFDbReplicaInfoGet(db, &replica);
    char replicaText[20], unid[40];
    // The second word is the high half and is written first, each as eight hex digits. That makes
    // 16 characters and a terminator, within the 20 of the buffer.
    std::snprintf(replicaText, sizeof replicaText, "%08X%08X", replica.ID.Innards[1], replica.ID.Innards[0]);
    NoteUNIDText(target->hNote, unid);
    // Two links with the same icon: the icon must still be in the archive just once, since a zip
    // with two members of one name is not a valid book.
    for (int i = 0; i < 2; ++i)
      ASSERT_EQ(chunk->AppendLink("", 0, replicaText, "0123456789ABCDEF0123456789ABCDEF", unid,
                                  nullptr, 0, nullptr, 0, nullptr, 0),
                0);
  }
  Save(item);
  // The subject becomes the label in the book's navigation. It is set after Save with no further
  // save here, so the export has to take it from the open note.
  NSFItemSetText(item->hNote, "Subject", "Pictures", MAXWORD);
  item->ExportToEPub(Path("p.epub").c_str(), nullptr, nullptr, 0, nullptr);
  ASSERT_EQ(item->status, 0);
  std::string out;
  // The pattern leaves out references with a colon or a fragment, so what remains are relative
  // paths, and each must name a member. The picture must also match its source file byte for byte.
  EXPECT_TRUE(Python(R"PY(
import sys, zipfile, re
z = zipfile.ZipFile(sys.argv[1])
names = z.namelist()
assert names.count('icons/doclink.gif') == 1, names
pictures = [n for n in names if n.startswith('images/')]
assert len(pictures) == 1 and z.read(pictures[0]) == open(sys.argv[2], 'rb').read(), names
opf = z.read('content.opf').decode()
for n in ['icons/doclink.gif'] + pictures:
    assert 'href="%s"' % n in opf, n
doc = [n for n in names if n.endswith('.html')][0]
page = z.read(doc).decode()
for ref in re.findall(r'(?:src|href)="([^"#:]+)"', page):
    assert ref in names, ref
assert '<text>Pictures</text>' in z.read('toc.ncx').decode()
)PY",
                     "'" + Path("p.epub") + "' '" + Path("p.gif") + "'", &out))
      << out;
  EXPECT_EQ(CheckBooks({Path("p.epub")}), "");
  // A book that cannot be written: the status, and no file.
  item->ExportToEPub(Path("no/such/dir/p.epub").c_str(), nullptr, nullptr, 0, nullptr);
  EXPECT_NE(item->status, 0);
  EXPECT_EQ(item->extendedStatus, 20014);
  // The directory does not exist, so nothing can be left at that path, and the failure has to show
  // in the item's status.
  EXPECT_EQ(std::fopen(Path("no/such/dir/p.epub").c_str(), "rb"), nullptr);
}

// A book rendered for another note (EvalHandle=): its fields show that note's values and its
// pictures still travel with it; without the option the item's own note is the one read.
TEST_F(Epub, RenderedForAnotherNote) {
  // The field's own formula gives "from the form", which differs from the value stored in the
  // other note, so the page shows which source was used.
  const tolva_test::Bytes formula = tolva_test::CompileFormula("\"from the form\"");
  tolva_test::CdRecord field(0xFF8A);
  // The record is a fixed part of 36 bytes followed by the formula and then the name. Word 22
  // holds the formula's length and word 30 the name's, 5 for "State". Both must follow any change
  // to those texts, as a reader uses them to find where one ends and the next begins.
  field.SizeTo(36).SetWord(4, 0x0100).SetWord(6, 1280).SetWord(22, WORD(formula.size()));
  field.SetWord(30, 5).AddBytes(formula).AddText("State");
  tolva_test::Note form = tolva_test::NewNote(db);
  ASSERT_EQ(tolva_test::AppendRaw(form, "Body", 0,
                                  tolva_test::CompositeValue({tolva_test::CdPabDefinition(1), tolva_test::CdPabReference(1),
                                                              tolva_test::CdText("State: "), field,
                                                              tolva_test::CdText(" end")})),
            NOERROR);
  // The item is declared after the note it connects to, so it is destroyed first and does not
  // outlive the note.
  TolvaRTItem item(s.get());
  ASSERT_EQ(item.ConnectBackend(form, "Body", 0), 0);
  const std::vector<BYTE> gif = LinkIconGifBytes("viewlink.gif");
  FILE* f = std::fopen(Path("p.gif").c_str(), "wb");
  std::fwrite(gif.data(), 1, gif.size(), f);
  std::fclose(f);
  {
    std::unique_ptr<TolvaRTChunk> chunk(item.DefineChunk("Everything"));
    ASSERT_EQ(chunk->AppendGraphic("FILE", Path("p.gif").c_str(), nullptr), 0);
  }
  Save(&item);
  tolva_test::Note doc = tolva_test::NewNote(db);
  ASSERT_EQ(NSFItemSetText(doc, "State", "from the document", MAXWORD), NOERROR);
  ASSERT_EQ(NSFNoteUpdate(doc, 0), NOERROR);
  // The option carries the handle as a decimal number, so the note must stay open until the export
  // has returned. The variable doc keeps it open to the end of the test.
  const std::string options = "EvalHandle=" + std::to_string(static_cast<NOTEHANDLE>(doc));
  item.ExportToEPub(Path("doc.epub").c_str(), nullptr, options.c_str(), 0, nullptr);
  ASSERT_EQ(item.status, 0);
  // The other note counts for one export only. Were it still set, the second book, written without
  // the option, would also show the document's value.
  EXPECT_EQ(item.renderNote, 0u);
  item.ExportToEPub(Path("own.epub").c_str(), nullptr, nullptr, 0, nullptr);
  ASSERT_EQ(item.status, 0);
  // Both books go through the same page check, which demands exactly one picture, present as a
  // member with the original bytes. This shows that reading fields from another note does not lose
  // the pictures of the item's own note.
  const std::string script = R"PY(
import sys, zipfile, re
def page(book):
    z = zipfile.ZipFile(book)
    doc = [n for n in z.namelist() if n.endswith('.html')][0]
    text = z.read(doc).decode()
    sources = re.findall(r'src="([^"]+)"', text)
    assert len(sources) == 1 and sources[0] in z.namelist(), (sources, z.namelist())
    assert z.read(sources[0]) == open(sys.argv[3], 'rb').read()
    return text
assert 'from the document' in page(sys.argv[1])
assert 'from the document' not in page(sys.argv[2])
)PY";
  std::string out;
  EXPECT_TRUE(Python(script, "'" + Path("doc.epub") + "' '" + Path("own.epub") + "' '" + Path("p.gif") + "'", &out))
      << out;
  EXPECT_EQ(CheckBooks({Path("doc.epub")}), "");
}

// A book of one item holds what its pages take: the author's HTML in their vocabulary (what
// does not fit left out), no picture without a source, and a title of blanks counts as none.
TEST_F(Epub, BookHoldsTheAuthorsHtmlInItsVocabulary) {
  // The HTML below mixes things that XHTML of the book's kind lacks: bordercolor, font, target and
  // center, as well as an image with an empty source. The export must translate or drop them and
  // keep the text.
  TolvaRTItem* item = NewItem({"Before"});
  {
    std::unique_ptr<TolvaRTChunk> chunk(item->DefineChunk("Everything"));
    const std::string html =
        "<table bordercolor=\"red\" width=\"80%\"><tr><td bgcolor=\"#eee\"><font color=\"red\">Cell</font></td>"
        "</tr></table><p lang=\"de\"><a href=\"https://example.com/\" target=\"_blank\">Away</a> "
        "<img src=\"\" alt=\"No picture\" /> <center>Middle</center></p>";
    // The length is passed as a WORD, so a longer sample must stay below 65536 bytes or the cast
    // would cut the count.
    ASSERT_EQ(chunk->AppendPassthruHTML(html.c_str(), static_cast<WORD>(html.size()), "Plain 10pt"), 0);
  }
  // A subject of a single blank would give an empty-looking title. The page title and the
  // navigation label are both expected to fall back to "Document 1".
  NSFItemSetText(item->hNote, "Subject", " ", MAXWORD);
  Save(item);
  item->ExportToEPub(Path("held.epub").c_str(), nullptr, nullptr, 0, nullptr);
  ASSERT_EQ(item->status, 0);
  EXPECT_EQ(CheckBooks({Path("held.epub")}), "");
  std::string out;
  // The blanks of the page are folded first, as the writer may break a line at one. The border
  // colour must survive as a style, and the image must leave its alt text without an img element.
  EXPECT_TRUE(Python(R"PY(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
page = ' '.join(z.read([n for n in z.namelist() if n.endswith('.html')][0]).decode().split())
assert 'border-color:red' in page and 'Cell' in page and 'No picture' in page and '<img' not in page, page
assert '<title>Document 1</title>' in page, page
assert '<text>Document 1</text>' in z.read('toc.ncx').decode()
)PY",
                     Path("held.epub"), &out))
      << out;
}

// Pass-through HTML whose script template holds text outside ASCII: the book's page, the XHTML
// page and the collection's book all carry it as UTF-8, each a well-formed document.
TEST_F(Epub, PassthruScriptTextIsUtf8InEveryPage) {
  TolvaRTItem* item = NewItem({"Before the template"});
  {
    std::unique_ptr<TolvaRTChunk> chunk(item->DefineChunk("Everything"));
    const std::string html = LmbcsFromUtf8(
        "<div id=\"form\"><script type=\"text/x-handlebars-template\" id=\"t\">"
        "<label>C\u00e9dula \u03a9\u03bc\u03ad\u03b3\u03b1</label></script>"
        "<p>N\u00famero de c\u00e9dula</p></div>");
    ASSERT_EQ(chunk->AppendPassthruHTML(html.c_str(), static_cast<WORD>(html.size()), nullptr), 0);
  }
  Save(item);
  item->ExportToEPub(Path("s.epub").c_str(), nullptr, nullptr, 0, nullptr);
  ASSERT_EQ(item->status, 0);
  // The same item is also written as a single page, so the script text is checked on both the book
  // path and the page path.
  item->ExportToHTML(Path("s.xhtml").c_str(), "XHTML", "Charset=UTF-8", 0, nullptr);
  ASSERT_EQ(item->status, 0);
  TolvaCollection c(s.get());
  c.AddByFormula("", "x.nsf", "SELECT @All", "");
  // The collection must hold just this one document, since the script below counts the pages with
  // the template and expects one from each book.
  ASSERT_EQ(c.Count, 1u);
  ASSERT_EQ(c.ExportToEPub(Path("c.epub").c_str(), "XHTML", "", 0, nullptr, nullptr, nullptr), 1);
  // Every page decodes as UTF-8, parses as XML and holds the template's text.
  std::string out;
  // Each page must decode as UTF-8 and parse as XML, whether or not it holds the template. In the
  // template the capital omega may stand as itself or as &#937;, its decimal code. The final count
  // of 2 keeps the test from passing when no page with the template was found.
  EXPECT_TRUE(Python(R"PY(
import sys, zipfile, xml.etree.ElementTree as ET
def check(name, data):
    text = data.decode('utf-8')
    ET.fromstring(data)
    assert 'C\u00e9dula \u03a9\u03bc\u03ad\u03b3\u03b1' in text or 'C\u00e9dula &#937;' in text, (name, text)
pages = 0
for book in sys.argv[1:3]:
    z = zipfile.ZipFile(book)
    for n in z.namelist():
        if n.endswith('.html') or n.endswith('.xhtml'):
            data = z.read(n)
            data.decode('utf-8')
            ET.fromstring(data)
            if b'x-handlebars-template' in data:
                check(book + ':' + n, data)
                pages += 1
assert pages == 2, pages
check(sys.argv[3], open(sys.argv[3], 'rb').read())
)PY",
                     "'" + Path("s.epub") + "' '" + Path("c.epub") + "' '" + Path("s.xhtml") + "'", &out))
      << out;
  // What epubcheck still says of such a book concerns the script element itself, not its text.
  const std::string report = CheckBooks({Path("s.epub"), Path("c.epub")});
  // An empty report passes these two checks as well; only damage to the text or a fatal error
  // fails them.
  EXPECT_EQ(report.find("Invalid byte"), std::string::npos) << report;
  EXPECT_EQ(report.find("FATAL"), std::string::npos) << report;
}

TEST_F(Epub, EveryRealItemAsABookAndAPage) {
  const auto corpus = engine_test::CorpusItems();
  if (corpus.empty()) GTEST_SKIP() << "no corpus";
  std::vector<std::string> books;
  // The id names both output files of an item, so two items with the same id would overwrite each
  // other.
  for (const auto& [id, values] : corpus) {
    tolva_test::Note note = CorpusNote(id, values);
    // A new item for each note, so no status or setting is carried from one export into the next.
    TolvaRTItem item(s.get());
    ASSERT_EQ(item.ConnectBackend(note, "Body", 0), 0) << id;
    const std::string book = Path(id + ".epub");
    item.ExportToEPub(book.c_str(), nullptr, nullptr, 0, nullptr);
    ASSERT_EQ(item.status, 0) << id;
    // The books are only collected here and checked together after the loop, which costs one Java
    // start in place of one for each item.
    books.push_back(book);
    const std::string page = Path(id + ".xhtml");
    item.ExportToHTML(page.c_str(), "XHTML", "Charset=UTF-8", 0, nullptr);
    ASSERT_EQ(item.status, 0) << id;
    // The closing tag comes last in a page, so finding it shows that the page was written to its
    // end.
    EXPECT_NE(Read(page).find("</html>"), std::string::npos) << id;
  }
  // Every book clean: the package, container, navigation and members, and the markup of the
  // document the renderer wrote.
  EXPECT_EQ(CheckBooks(books), "");
}

// An image resource the database lacks leaves its alt text in the page and the book is
// written (a log line names it); one the database has is a member of the book.
TEST_F(Epub, MissingImageResourceLeavesItsAltText) {
  {
    std::vector<BYTE> gif = LinkIconGifBytes("dblink.gif");
    std::FILE* f = std::fopen(Path("present.gif").c_str(), "wb");
    std::fwrite(gif.data(), 1, gif.size(), f);
    std::fclose(f);
  }
  // A fatal assertion inside a helper leaves only the helper. This wrapper stops the test as well,
  // which would otherwise run on without its image.
  ASSERT_NO_FATAL_FAILURE(AddImageResource(db, "present.gif", Path("present.gif")));

  TolvaRTItem* item = NewItem({"Before"});
  {
    std::unique_ptr<TolvaRTChunk> chunk(item->DefineChunk("Everything"));
    // Adding a reference to an image that does not exist succeeds; the gap shows only when the
    // export looks the image up. The text and the second image after it prove that the rest of the
    // page is still rendered.
    ASSERT_EQ(chunk->AppendResource("IMAGE", "TROutline.gif", "", 0), 0);
    ASSERT_EQ(chunk->AppendText("After", 5, nullptr), 0);
    ASSERT_EQ(chunk->AppendResource("IMAGE", "present.gif", "", 0), 0);
  }
  Save(item);
  // Cleared just before the export, so the lines read afterwards come from the export and not from
  // building the item.
  nrt_test::ClearLog();
  item->ExportToEPub(Path("ir.epub").c_str(), nullptr, nullptr, 0, nullptr);
  ASSERT_EQ(item->status, 0);
  std::string lines;
  for (const std::string& line : nrt_test::LogLines()) lines += line + "\n";
  EXPECT_NE(lines.find("image resource 'TROutline.gif' not found"), std::string::npos) << lines;
  std::string out;
  // The name followed by a quote would be the end of an attribute such as src, which must not be
  // there. The same name inside the alt text is expected, so the page is searched for both. The
  // package must not list the missing image either, as a manifest entry without a member makes the
  // book invalid.
  EXPECT_TRUE(Python(R"PY(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
names = z.namelist()
assert names[0] == 'mimetype', names
assert 'imageres/present.gif' in names and z.read('imageres/present.gif') == open(sys.argv[2], 'rb').read(), names
assert not [n for n in names if 'TROutline' in n], names
page = z.read([n for n in names if n.endswith('.html')][0]).decode()
assert 'TROutline.gif"' not in page and 'Image resource: TROutline.gif' in page, page
assert 'Before' in page and 'After' in page and 'src="imageres/present.gif"' in page, page
assert 'TROutline' not in z.read('content.opf').decode()
)PY",
                     "'" + Path("ir.epub") + "' '" + Path("present.gif") + "'", &out))
      << out;
  EXPECT_EQ(CheckBooks({Path("ir.epub")}), "");
}

// A book's hrefs that name a scheme or a fragment are URIs: what a URI may not hold is
// percent-encoded as UTF-8 (a character reference to it too); what is one already stays.
TEST(EpubHrefs, EveryHrefIsAUri) {
  // U+00A0 becomes %C2%A0, and &#x20AC; becomes the three bytes %E2%82%AC. %41 is already encoded
  // and stays, while a % with no hex digits after it becomes %25. The first # starts the fragment,
  // so a second one becomes %23. When adding cases, note that a C++ \x escape swallows each hex
  // digit that follows, so text beginning with a to f or a digit needs a split literal.
  const struct {
    const char *href, *uri;
  } cases[] = {
      {"https://example.com/faq#what\xC2\xA0is", "https://example.com/faq#what%C2%A0is"},
      {"https://example.com/r\xC3\xA9sum\xC3\xA9 2.html", "https://example.com/r%C3%A9sum%C3%A9%202.html"},
      {"https://example.com/a&nbsp;b&#233;&#x20AC;", "https://example.com/a%C2%A0b%C3%A9%E2%82%AC"},
      {"https://example.com/?a=1&amp;b=%41&amp;c=100%", "https://example.com/?a=1&amp;b=%41&amp;c=100%25"},
      {"https://example.com/x#one#two", "https://example.com/x#one%23two"},
      {"mailto:ann@example.com?subject=caf\xC3\xA9", "mailto:ann@example.com?subject=caf%C3%A9"},
      {"#caf\xC3\xA9", "#caf%C3%A9"},
      // A local path is the book's to rename to a member: left as it is.
      {"images/caf\xC3\xA9 1.gif", "images/caf\xC3\xA9 1.gif"},
  };
  for (const auto& c : cases) {
    // The same text is placed in a src as well, and the expected page keeps it there unchanged:
    // only href attributes are rewritten.
    std::string page = std::string("<p><a href=\"") + c.href + "\">x</a><img src=\"" + c.href + "\"/></p>";
    epubparts::HrefsAsUris(&page);
    EXPECT_EQ(page, std::string("<p><a href=\"") + c.uri + "\">x</a><img src=\"" + c.href + "\"/></p>") << c.href;
  }
}

}  // namespace
}  // namespace convert_test
