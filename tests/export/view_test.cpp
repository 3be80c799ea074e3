// The HTML view: documents in the view's order, categories standing in rows of their own,
// the link column, row colours, the header row, RestrictToCategory=, the embedded table, and
// an embedded view of a rich-text item rendered with the view's rows.
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "collections/viewdesign.h"
#include "fixture.h"
#include "makedocs_lib.h"
#include "platform/notes.h"
#include "support/cd_builder.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"

namespace export_test {
namespace {

namespace fs = std::filesystem;

// The rows of an HTML view page: each row's cells as texts (links marked "->href|text").
const char* const kRowsPy = R"(import sys
from html.parser import HTMLParser
class P(HTMLParser):
    def __init__(self):
        super().__init__(); self.rows = []; self.cell = None; self.colours = []
    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == 'tr': self.rows.append([]); self.colours.append(a.get('bgcolor'))
        if tag == 'td': self.cell = ''
        if tag == 'a': self.cell += '->' + a['href'] + '|'
    def handle_data(self, d):
        if self.cell is not None: self.cell += d
    def handle_endtag(self, tag):
        if tag == 'td': self.rows[-1].append(self.cell.replace('\xa0', '_')); self.cell = None
p = P(); p.feed(open(sys.argv[1], encoding='utf-8').read())
for r, c in zip(p.rows, p.colours): print(c, '|'.join(r))
)";

class View : public ExportTest {
 protected:
  // Documents of categories and subjects, with the "By Category" view.
  void MakeViewDb(const std::string& path, const std::vector<std::pair<std::string, std::string>>& docs) {
    std::vector<Doc> d;
    for (const auto& [category, subject] : docs) d.push_back({Text("Category", category), Text("Subject", subject)});
    MakeDb(path, d);
    tolva_test::Db db = tolva_test::OpenDb(path);
    ASSERT_EQ(makedocs::MakeByCategoryView(db, nullptr), NOERROR);
  }
  std::string Rows(const std::string& file) {
    std::string out;
    EXPECT_TRUE(Python(kRowsPy, file, &out)) << out;
    return out;
  }
  std::string Unid(const std::string& path, NOTEID id) { return UnidText(tolva_test::OpenDb(path), id); }
};

TEST_F(View, CategoriesStandInRowsOfTheirOwn) {
  const std::string long1 = std::string(63, 'L') + "-first", long2 = std::string(63, 'L') + "-second";
  MakeViewDb("c.nsf", {{"B", "b3"}, {"A", "a1"}, {"A", "a2"}, {long1, "l1"}, {long2, "l2"}});
  Collect("c.nsf");
  const std::string file = Path("c.html");
  ASSERT_EQ(c->ExportToHTMLView(file.c_str(), "HTML", 0, "By Category", "", "FieldTitles=Yes LinkExtension=html", 0), 1);
  EXPECT_EQ(Html4Problems(file), "");
  const std::string u = Unid("c.nsf", 4);
  const std::string link = [&](NOTEID id, const char* s) { return "->" + Unid("c.nsf", id) + ".html|" + s; }(8, "a1");
  // A category equal to the one before (over its first 63 characters) is not repeated.
  EXPECT_EQ(Rows(file), "#f0f0f0 _|Subject\n"
                        "#000000 A\n"
                        "#000000 _|" + link + "\n"
                        "#000000 _|->" + Unid("c.nsf", 12) + ".html|a2\n"
                        "#000000 B\n"
                        "#000000 _|->" + u + ".html|b3\n"
                        "#000000 " + long1 + "\n"
                        "#000000 _|->" + Unid("c.nsf", 16) + ".html|l1\n"
                        "#000000 _|->" + Unid("c.nsf", 20) + ".html|l2\n");
  // RestrictToCategory=: the view's rows of that category only, without the category column.
  ASSERT_EQ(c->ExportToHTMLView(file.c_str(), "HTML", 0, "By Category", "", "RestrictToCategory=A", 0), 1);
  EXPECT_EQ(Html4Problems(file), "");
  const std::string restricted = Rows(file);
  EXPECT_NE(restricted.find("a1"), std::string::npos) << restricted;
  EXPECT_EQ(restricted.find("b3"), std::string::npos) << restricted;
}

TEST_F(View, LinksColoursAndTheEmbeddedTable) {
  // A view of alternating rows (red and the second palette colour) whose second column links.
  MakeDb("s.nsf", {{Text("Subject", "one"), Text("Size", "1")}, {Text("Subject", "two"), Text("Size", "2")},
                   {Text("Subject", "three"), Text("Size", "3")}});
  {
    tolva_test::Db db = tolva_test::OpenDb("s.nsf");
    ViewDefinitionColumn size{}, subject{};
    for (auto [c, title, item, flags2] : {std::tuple{&size, "Size", "Size", WORD(0)},
                                          std::tuple{&subject, "Subject <b>", "Subject", WORD(0x2000)}}) {
      c->title = const_cast<char*>(title);
      c->itemName = const_cast<char*>(item);
      c->formula = const_cast<char*>(item);
      c->format.signature = 0x4356;
      c->format.titleSize = static_cast<WORD>(std::strlen(title));
      c->format.formulaSize = 1;
      c->format.displayWidth = 30;
      c->format.fontId[1] = 1;  // bold
      c->format.fontId[2] = 2;  // red
      c->format.fontId[3] = 9;
      c->format.flags2 = flags2;
    }
    size.next = &subject;
    ViewDefinition def{};
    def.title = const_cast<char*>("Striped");
    def.selection = const_cast<char*>("SELECT Size != \"2\"");
    def.tableFormat.version = 1;
    def.tableFormat.flags = 0x0080;
    def.tableFormat2.length = sizeof def.tableFormat2;
    def.tableFormat2.backgroundColor = 2;
    def.tableFormat2.alternateBackgroundColor = 1;
    def.firstColumn = &size;
    tolva_test::Note note = tolva_test::NewNote(db);
    ASSERT_EQ(CreateViewNote(note, &def), NOERROR);
  }
  Collect("s.nsf");
  const std::string file = Path("s.html");
  ASSERT_EQ(c->ExportToHTMLView(file.c_str(), "HTML", 0, "Striped", "",
                                "FieldTitles=Yes HREFBase=http://example.com/docs", 0),
            1);
  EXPECT_EQ(Html4Problems(file), "");
  const std::string page = tolva_test::ReadFile(file);
  EXPECT_NE(page.find("font-weight:bold;\">Subject &lt;b&gt;</td>"), std::string::npos) << page;
  EXPECT_NE(page.find("color:rgb(255,0,0);font-weight:bold;"), std::string::npos) << page;
  // The view's selection formula leaves the second document out; rows alternate.
  EXPECT_EQ(Rows(file), "#f0f0f0 Size|Subject <b>\n"
                        "#ff0000 1|->http://example.com/docs/" + Unid("s.nsf", 4) + "|one\n"
                        "#ffffff 3|->http://example.com/docs/" + Unid("s.nsf", 12) + "|three\n");

  EXPECT_EQ(Generate(kExportHTMLView, "", "DirectPrint=v.html", "Striped")
                .rfind("Content-Type: text/html; name=\"v.html\"\r\nContent-Disposition: attachment; "
                       "filename=\"v.html\"\r\n\r\n<!DOCTYPE",
                       0),
            0u);
  // Without HREFBase= or LinkExtension= a row links the document's server form (no export
  // writes a page named by the UNID alone).
  {
    tolva_test::Db db = tolva_test::OpenDb("s.nsf");
    DBREPLICAINFO replica{};
    NSFDbReplicaInfoGet(db, &replica);
    char server[80];
    std::snprintf(server, sizeof server, "<a href=\"/__%08X%08X.nsf/0/", replica.ID.Innards[1], replica.ID.Innards[0]);
    const std::string plain = Generate(kExportHTMLView, "", "", "Striped");
    EXPECT_NE(plain.find(server + Unid("s.nsf", 4) + "?OpenDocument\">"), std::string::npos) << plain;
  }
  // The table alone, as valid XHTML in a page of its own.
  const std::string table = Generate(kExportHTMLView, "", "EmbeddedView=Yes LinkExtension=htm", "Striped");
  EXPECT_EQ(table.rfind("<table", 0), 0u) << table;
  EXPECT_EQ(table.substr(table.size() - 8), "</table>");
  EXPECT_NE(table.find(".htm\">one</a></td></tr>"), std::string::npos) << table;
  const std::string xhtml = Path("t.xhtml");
  tolva_test::WriteFile(xhtml, "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
                               "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n"
                               "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>t</title></head><body>" +
                                   table + "</body></html>");
  EXPECT_EQ(XmlProblems(xhtml, true), "");
}

// A view made from a JSON sample has no selection formula (its $Formula holds the columns
// alone): it selects every document, and the table lists every row the view holds.
TEST_F(View, AViewWithoutASelectionListsEveryRow) {
  MakeDb("n.nsf", {{Text("Subject", "one")}, {Text("Subject", "two")}, {Text("Subject", "three")}});
  {
    tolva_test::Db db = tolva_test::OpenDb("n.nsf");
    ViewDefinitionColumn subject{};
    subject.title = const_cast<char*>("Subject");
    subject.itemName = const_cast<char*>("Subject");
    subject.formula = const_cast<char*>("Subject");
    subject.format.signature = 0x4356;
    subject.format.flags1 = VCF_SORTED;
    subject.format.titleSize = 7;
    subject.format.formulaSize = 1;
    ViewDefinition def{};
    def.title = const_cast<char*>("Docs");
    def.selection = const_cast<char*>("");
    def.tableFormat.version = 1;
    def.tableFormat2.length = sizeof def.tableFormat2;
    def.firstColumn = &subject;
    tolva_test::Note note = tolva_test::NewNote(db);
    ASSERT_EQ(CreateViewNote(note, &def), NOERROR);
  }
  Collect("n.nsf");
  const std::string file = Path("n.html");
  ASSERT_EQ(c->ExportToHTMLView(file.c_str(), "HTML", 0, "Docs", "", "LinkExtension=html", 0), 1);
  EXPECT_EQ(Html4Problems(file), "");
  auto row = [&](NOTEID id, const char* subject) {
    return "#000000 ->" + Unid("n.nsf", id) + ".html|" + subject + "\n";
  };
  EXPECT_EQ(Rows(file), row(4, "one") + row(12, "three") + row(8, "two"));
}

TEST_F(View, EmbeddedViewOfARichTextItem) {
  ASSERT_EQ(makedocs::Make("e.nsf", 30), NOERROR);
  using namespace tolva_test;
  // A paragraph, an embedded view of "By Category" (300 pixels high), and a paragraph after it.
  NOTEID id = 0;
  {
    Db db = OpenDb("e.nsf");
    Note note = NewNote(db);
    const Item body = RichText(
        "Body", {CdPabDefinition(1), CdPabReference(1), CdText("View:"), CdParagraph(),
                 CdHotspotBegin(19, 0, "By Category", 0xFFAD), CdRecord(0xFFED).SizeTo(32),
                 CdRecord(0xFFEA).SizeTo(48).SetDword(6, 0x4000 | 0x1 | 0x8).SetWord(10, 100).SetWord(12, 2880),
                 CdHotspotEnd(174), CdParagraph(), CdPabReference(1), CdText("After")});
    ASSERT_EQ(NSFItemAppend(note, 0, "Body", MAXWORD, TYPE_COMPOSITE, body.value.data(),
                            static_cast<DWORD>(body.value.size())),
              NOERROR);
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NSFNoteGetInfo(note, _NOTE_ID, &id);
  }
  TolvaRTItem item(s.get());
  ASSERT_EQ(item.Connect("", "e.nsf", id, "Body", 0, nullptr), 0);
  for (const char* format : {"XHTML", "HTML"}) {
    const std::string file = Path(std::string("embedded.") + format);
    std::unique_ptr<TolvaRTChunk> chunk(item.DefineChunk("Everything"));
    ASSERT_NE(chunk, nullptr);
    FILE* f = std::fopen(file.c_str(), "wb");
    chunk->GenerateHTML(nullptr, format, "Charset=UTF-8", 13, nullptr, f, nullptr, nullptr, nullptr);
    std::fclose(f);
    EXPECT_EQ(chunk->Status, 0);
    const std::string page = tolva_test::ReadFile(file);
    // The division holds the view's first 30 documents under their 13 categories.
    size_t links = 0;
    for (size_t at = page.find("<a href=\""); at != std::string::npos; at = page.find("<a href=\"", at + 1)) ++links;
    EXPECT_EQ(links, 30u) << page;
    EXPECT_NE(page.find("colspan=\"2\">Cat00</td>"), std::string::npos) << page;
    EXPECT_NE(page.find("After"), std::string::npos);
    EXPECT_EQ(std::string(format) == "XHTML" ? XmlProblems(file, true) : Html4Problems(file), "") << page;
  }
}

}  // namespace
}  // namespace export_test
