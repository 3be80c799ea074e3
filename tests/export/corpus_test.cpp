// Every item of real rich text written by Notes (shared/corpora/real-rich-text) as the Body of
// a document: each format's export of the documents, listed and gathered, parses, one row,
// object or element per document.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "fixture.h"
#include "support/cd_builder.h"

namespace export_test {
namespace {

namespace fs = std::filesystem;

// Returns each corpus item as its values in order, keyed by the file name up to its first dot. The
// number after that dot orders the values, so "a.2.cd" and "a.10.cd" become the second and
// tenth-numbered parts of item "a". Without a corpus directory the map is empty, which the test
// turns into a skip.
std::map<std::string, std::vector<tolva_test::Bytes>> CorpusItems() {
  std::map<std::string, std::vector<std::pair<int, tolva_test::Bytes>>> parts;
  const std::string dir = tolva_test::SharedCorpus("real-rich-text/values");
  if (dir.empty()) return {};
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    const size_t dot = name.find('.');
    if (dot == std::string::npos || entry.path().extension() != ".cd") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    // stoi stops at the dot before the extension, reading "10.cd" as 10. It throws when no number
    // follows the first dot, so a name such as "a.cd" must not be in the directory.
    parts[name.substr(0, dot)].push_back(
        {std::stoi(name.substr(dot + 1)), tolva_test::Bytes((std::istreambuf_iterator<char>(in)), {})});
  }
  std::map<std::string, std::vector<tolva_test::Bytes>> items;
  for (auto& [id, values] : parts) {
    // Directory order is unspecified, and as text "10" would sort before "2", so the parts are
    // ordered by their parsed numbers.
    std::sort(values.begin(), values.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& v : values) items[id].push_back(v.second);
  }
  return items;
}

class Corpus : public ExportTest {};

TEST_F(Corpus, EveryRealItemAsABodyColumn) {
  const auto items = CorpusItems();
  if (items.empty()) GTEST_SKIP() << "no corpus";
  std::vector<Doc> docs;
  // An item of several values becomes as many Body items in one document, added in value order.
  // The item's id serves as Subject, so the JSON check can require a non-empty one.
  for (const auto& [id, values] : items) {
    Doc doc = {Text("Subject", id)};
    for (const tolva_test::Bytes& v : values)
      doc.push_back(Item{"Body", TYPE_COMPOSITE, std::string(v.begin(), v.end()), 0});
    docs.push_back(doc);
  }
  MakeDb("corpus.nsf", docs);
  Collect("corpus.nsf");
  const size_t n = items.size();
  std::string out;
  // The second pass names no fields at all, yet must meet the same checks, Body and Subject in
  // each JSON document included.
  for (const std::string& list :
       {std::string("Subject,Body,Body[Plain Text]=Plain,Body[#Table]=Tables"), std::string()}) {
    ASSERT_EQ(Export(kExportJSON, "c.json", list, "PrettyPrint=Yes"), 1) << list;
    EXPECT_TRUE(Python("import json, sys\nd = json.load(open(sys.argv[1]))['quarn-results']\n"
                       "assert d['Count'] == " + std::to_string(n) + " == len(d['documents'])\n"
                       "assert all('Body' in x and x['Subject'] for x in d['documents'])\n",
                       Path("c.json"), &out))
        << list << out;
    ASSERT_EQ(Export(kExportXML, "c.xml", list, ""), 1) << list;
    EXPECT_EQ(XmlProblems(Path("c.xml")), "") << list;
    ASSERT_EQ(Export(kExportCSV, "c.csv", list, "FieldTitles=Yes"), 1) << list;
    // Strict mode makes the reader raise on bad quoting, and newline='' leaves line breaks inside
    // quoted fields to the parser. The extra row is the titles: 3 items give 4 rows, all of one
    // width.
    EXPECT_TRUE(Python("import csv, sys\nrows = list(csv.reader(open(sys.argv[1], newline=''), strict=True))\n"
                       "assert len(rows) == " + std::to_string(n + 1) + " and all(len(r) == len(rows[0]) for r in rows)\n",
                       Path("c.csv"), &out))
        << list << out;
  }
  // A row per paragraph of every item, in every format.
  const std::string chunks = "RepeatBy=Chunk RepeatChunk=Paragraph";
  ASSERT_EQ(Export(kExportJSON, "p.json", "Subject,Body", chunks), 1);
  // An item may hold many paragraphs, so the document count is only a lower bound.
  EXPECT_TRUE(Python("import json, sys\nd = json.load(open(sys.argv[1]))['quarn-results']['chunks']\n"
                     "assert len(d) >= " + std::to_string(n) + " and all('chunkdef' in x for x in d)\n",
                     Path("p.json"), &out))
      << out;
  ASSERT_EQ(Export(kExportXML, "p.xml", "Subject,Body", chunks), 1);
  EXPECT_EQ(XmlProblems(Path("p.xml")), "");
  ASSERT_EQ(Export(kExportCSV, "p.csv", "Subject,Body", chunks + " FieldTitles=Yes"), 1);
  // The title row makes the bound strict: 3 items need at least 4 rows.
  EXPECT_TRUE(Python("import csv, sys\nrows = list(csv.reader(open(sys.argv[1], newline=''), strict=True))\n"
                     "assert len(rows) > " + std::to_string(n) + " and all(len(r) == len(rows[0]) for r in rows)\n",
                     Path("p.csv"), &out))
      << out;
  ASSERT_EQ(c->ExportToHTMLView(Path("c.html").c_str(), "HTML", 0, nullptr, "Subject,Body", "", 0), 1);
  EXPECT_EQ(Html4Problems(Path("c.html")), "");
}

}  // namespace
}  // namespace export_test
