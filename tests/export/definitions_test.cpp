// A run driven by a definition note (DirectHandle=): its Fmt item, its item definitions of the
// document and of its related document; and the names and attributes a run writes of its own
// (object, group and document names, XML metadata, link paths, the RSS guid).
#include <string>
#include <vector>

#include "fixture.h"
#include "platform/notes.h"

namespace export_test {
namespace {

class Definitions : public ExportTest {
 protected:
  void SetUp() override {
    ExportTest::SetUp();
    MakeDb("d.nsf", {{Text("Form", "Memo"), Text("Subject", "parent"), Text("Link", "p-1")},
                     {Text("Form", "Reply"), Text("Subject", "answer"), Text("Author", "Bea")},
                     {Text("Form", "Memo"), Text("Subject", "alone")}});
    MakeResponse("d.nsf", 8, 4);
    db = tolva_test::OpenDb("d.nsf");
    parent = UnidText(db, 4);
    c = std::make_unique<TolvaCollection>(s.get());
    c->AddByFormula("", "d.nsf", "SELECT Form = \"Memo\"", "");
    ASSERT_EQ(c->Count, 2u);
  }
  void TearDown() override {
    definition.Close();
    db.Close();
    ExportTest::TearDown();
  }
  // An open, unsaved note of definitions; its handle as DirectHandle= wants it.
  std::string Definition(const std::vector<std::pair<const char*, const char*>>& items) {
    definition = tolva_test::NewNote(db);
    for (const auto& [name, value] : items) EXPECT_EQ(NSFItemSetText(definition, name, value, MAXWORD), NOERROR);
    return "DirectHandle=" + std::to_string(static_cast<NOTEHANDLE>(definition));
  }
  tolva_test::Db db;
  tolva_test::Note definition;
  std::string parent;
};

TEST_F(Definitions, FormatAndRowsOfTheDefinitionNote) {
  const std::string handle = Definition({{"Fmt", "XML with plain text"},
                                         {"Main1Name", "Subject"},
                                         {"Main2Name", "Fixed"},
                                         {"Main2Type", "Literal"},
                                         {"Main2Formula", "<b>as given</b>"},
                                         {"Resp1Name", "Author"},
                                         {"Resp2Name", "Reply"},
                                         {"Resp2Formula", "Subject + \"!\""},
                                         {"IterType", "Response"}});
  // A JSON call, but the note asks for XML; the list argument plays no part.
  const std::string xml = Generate(kExportJSON, "Ignored", handle);
  EXPECT_EQ(c->status, 0);
  EXPECT_EQ(xml.rfind("<?xml", 0), 0u) << xml;
  EXPECT_EQ(XmlProblems([&] {
              tolva_test::WriteFile(Path("d.xml"), xml);
              return Path("d.xml");
            }()),
            "");
  // The responses' rows read the document's first response; a document without one writes
  // its response rows empty. A literal is text in XML.
  EXPECT_NE(xml.find("<Subject>parent</Subject>\n<Fixed>&lt;b&gt;as given&lt;/b&gt;</Fixed>\n<Author>Bea</Author>\n"
                     "<Reply>answer!</Reply>\n"),
            std::string::npos)
      << xml;
  EXPECT_NE(xml.find("<Subject>alone</Subject>\n<Fixed>&lt;b&gt;as given&lt;/b&gt;</Fixed>\n<Author></Author>\n"
                     "<Reply></Reply>\n"),
            std::string::npos)
      << xml;
  // In JSON a literal is the caller's markup.
  const std::string handle2 = Definition({{"Main1Name", "Fixed"}, {"Main1Type", "Literal"}, {"Main1Formula", "{\"a\":1}"}});
  EXPECT_EQ(Generate(kExportJSON, "", handle2 + " Single=Yes"), "{\"quarn-results\":{\"Fixed\":{\"a\":1}} }");
  EXPECT_EQ(xml.find("Ignored"), std::string::npos);
}

TEST_F(Definitions, NamesAttributesAndLinks) {
  // Cleaned names: digits do not begin a name, punctuation other than "-" goes.
  const std::string xml = Generate(kExportXML, "Subject",
                                   "ObjectName=3rd.results GroupTag=my_group DocTag=\"a doc\" "
                                   "VuzodeMetadata=Yes IncludeLink=htm LinkURLDirectory=/docs/ "
                                   "DocExtra=|<extra/>| ObjectArgs='lang=\"en\"'");
  tolva_test::WriteFile(Path("n.xml"), xml);
  EXPECT_EQ(XmlProblems(Path("n.xml")), "") << xml;
  EXPECT_NE(xml.find("<rdresults lang=\"en\">\n<mygroup>\n"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<adoc unid=\"" + parent + "\" noteid=\"4\" created=\""), std::string::npos) << xml;
  EXPECT_NE(xml.find(" form=\"Memo\" parentunid=\"00000000000000000000000000000000\">\n<linkpath>/docs/" + parent +
                     ".htm</linkpath>\n<extra/><Subject>parent</Subject>"),
            std::string::npos)
      << xml;
  EXPECT_NE(xml.find("</mygroup>\n</rdresults>\n"), std::string::npos);
  const std::string json = Generate(kExportJSON, "Subject", "ObjectName=3rd.results IncludeLink=.htm");
  EXPECT_EQ(json.rfind("{\"rdresults\": {\n \"documents\":[{\"UNID\":\"" + parent + "\", \"LINKPATH\":\"" +
                           parent + ".htm\",\"Subject\":\"parent\"}",
                       0),
            0u)
      << json;

  // A file export names its documents by UniqueIDFormula=: the result's last part made a safe
  // file name, else the UNID.
  for (const auto& [formula, id] : {std::pair{"\"..\\\\x\\\\" + std::string("report.txt\""), std::string("report.txt")},
                                    std::pair{std::string("\"a/b/\""), parent},
                                    std::pair{std::string("\"\""), parent}}) {
    const std::string options = "IncludeLink=htm UniqueIDFormula='" + formula + "' ExcludeUNIDs=" + UnidText(db, 12);
    ASSERT_EQ(Export(kExportCSV, "u.csv", "Subject", options), 1) << formula;
    EXPECT_EQ(tolva_test::ReadFile(Path("u.csv")), id + ".htm,parent\n") << formula;
  }

  // RSS: the guid from the Permalink= item (under PermalinkBase=), else the UNID.
  const std::string rss = Generate(kExportXML, "Subject=title",
                                   "XMLFormat=RSS Permalink=Link PermalinkBase=http://x.org/?a=1&b=");
  tolva_test::WriteFile(Path("r.xml"), rss);
  EXPECT_EQ(XmlProblems(Path("r.xml")), "") << rss;
  EXPECT_NE(rss.find("<guid isPermaLink=\"true\">http://x.org/?a=1&amp;b=p-1</guid>"), std::string::npos) << rss;
  EXPECT_NE(rss.find("<guid isPermaLink=\"false\">http://x.org/?a=1&amp;b=" + UnidText(db, 12) + "</guid>"),
            std::string::npos)
      << rss;
  // An RSS export named otherwise is plain XML.
  EXPECT_EQ(Generate(kExportXML, "Subject", "XMLFormat=RSS ObjectName=feed").find("<rss"), std::string::npos);
}

}  // namespace
}  // namespace export_test
