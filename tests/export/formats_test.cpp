// Two thousand generated documents exported by `tolva export` in every format and read back
// by the formats' own parsers: Python's csv (strict) and json, xmllint, feedparser and
// onsgmls.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fixture.h"
#include "makedocs_lib.h"
#include "support/process.h"
#include "support/test_env.h"

namespace export_test {
namespace {

namespace fs = std::filesystem;

// Runs the real command-line program on 2000 generated documents and reads its files back with
// independent parsers. The expected subjects come straight from the database file through sqlite3,
// so an error in the exporter cannot also change what it is compared with.
class Formats : public ExportTest {
 protected:
  void SetUp() override {
    ExportTest::SetUp();
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs on a database that
    // was not made.
    ASSERT_EQ(makedocs::Make("docs.nsf", 2000), NOERROR);
  }
  // tolva export with its arguments (each quoted), run in the test's folder.
  int Tolva(const std::string& args, std::string* output = nullptr) {
    const char* bin = std::getenv("TOLVA_BIN");
    // Without TOLVA_BIN the answer is -1, which fails the callers' comparison with 0 instead of
    // skipping the test.
    if (!bin) return -1;
    // Callers reuse one string for several runs; clearing it keeps an earlier run's text out of
    // this one's.
    if (output) output->clear();
    // The cd makes relative --out names land where Path() looks for them, and NOTES_INI is set for
    // this one command. The arguments are pasted in as shell text, so callers quote them
    // themselves and may add redirections.
    return tolva_test::RunCommand("cd '" + folder_.root() + "' && (NOTES_INI='" + folder_.ini() + "' '" + bin +
                                      "' export docs.nsf " + args + ")",
                                  output);
  }
  // The Subjects the database holds, one per line, sorted, as sqlite3 reads them.
  std::string StoredSubjects() {
    std::string out;
    // substr counts from 1, so 3 skips the two bytes of the type word before the text. The order
    // is by bytes, which for UTF-8 agrees with the code point order of Python's sorted, so the two
    // outputs can be compared as whole strings.
    EXPECT_EQ(tolva_test::RunCommand("sqlite3 '" + folder_.data() +
                                         "/docs.nsf' \"SELECT CAST(substr(value, 3) AS TEXT) FROM items "
                                         "WHERE name = 'Subject' ORDER BY 1\"",
                                     &out),
              0);
    return out;
  }
};

// The same three items go through each format; the parser's subjects are sorted, printed one per
// line and must equal the stored ones exactly.
TEST_F(Formats, CsvJsonXmlOfTwoThousandDocuments) {
  std::string out;
  const std::string subjects = StoredSubjects();
  // Guards the comparisons below: an empty query result would prove nothing, and a line end inside
  // a subject would raise the count above 2000.
  ASSERT_EQ(std::count(subjects.begin(), subjects.end(), '\n'), 2000);
  const std::string items = "--formula 'SELECT @All' --items Subject,Category,Number ";

  ASSERT_EQ(Tolva(items + "--format csv --out x.csv", &out), 0) << out;
  // newline='' leaves line ends to the csv module, and strict makes it raise on malformed quoting.
  // The title row is checked apart and left out of the sorted subjects.
  ASSERT_TRUE(Python(R"(import csv, sys
rows = list(csv.reader(open(sys.argv[1], newline='', encoding='utf-8'), strict=True))
assert rows[0] == ['Subject', 'Category', 'Number'], rows[0]
assert all(len(r) == 3 for r in rows[1:])
print('\n'.join(sorted(r[0] for r in rows[1:])))
)",
                     Path("x.csv"), &out))
      << out;
  EXPECT_EQ(out, subjects);

  ASSERT_EQ(Tolva(items + "--format json --out x.json", &out), 0) << out;
  // Number must arrive as a JSON number, not as quoted text, and Count must agree with the length
  // of the list.
  ASSERT_TRUE(Python(R"(import json, sys
d = json.load(open(sys.argv[1], encoding='utf-8'))['quarn-results']
assert d['Count'] == 2000 and len(d['documents']) == 2000
assert all(len(doc['UNID']) == 32 and isinstance(doc['Number'], (int, float)) for doc in d['documents'])
print('\n'.join(sorted(doc['Subject'] for doc in d['documents'])))
)",
                     Path("x.json"), &out))
      << out;
  EXPECT_EQ(out, subjects);

  ASSERT_EQ(Tolva(items + "--format xml --out x.xml", &out), 0) << out;
  EXPECT_EQ(XmlProblems(Path("x.xml")), "");
  ASSERT_TRUE(Python(R"(import sys, xml.etree.ElementTree as E
docs = E.parse(sys.argv[1]).getroot().find('documents').findall('document')
assert len(docs) == 2000
print('\n'.join(sorted(d.find('Subject').text for d in docs)))
)",
                     Path("x.xml"), &out))
      << out;
  EXPECT_EQ(out, subjects);

  // Without --out the text goes to standard output; exit codes: 2 usage, 1 failure.
  ASSERT_EQ(Tolva(items + "--format json --options 'JSONFormat=mongo' > out.json 2>/dev/null", &out), 0) << out;
  // The mongo form is a bare list, so its length is the document count.
  ASSERT_TRUE(Python("import json, sys\nassert len(json.load(open(sys.argv[1]))) == 2000\n", Path("out.json"), &out))
      << out;
  // The command's result is a wait status with the exit code in the second byte: exit code 2
  // appears as 2 << 8 = 512, and 1 as 256.
  EXPECT_EQ(Tolva("--format bogus --formula x", &out), 2 << 8) << out;
  // "Total=5" does not parse as an item, so the run fails with status 257 and must not leave an
  // output file.
  EXPECT_EQ(Tolva("--formula 'SELECT @All' --format json --items 'Subject,Total=5' --out bad.json", &out), 1 << 8);
  EXPECT_NE(out.find("status 257 secondary 0"), std::string::npos) << out;
  EXPECT_FALSE(std::filesystem::exists(Path("bad.json")));
}

TEST_F(Formats, RssReadByFeedparser) {
  std::string out;
  // The double quotes are for the shell, which would otherwise take the angle brackets as
  // redirections; the single quotes inside them hold the option's value together.
  const std::string extra =
      "--options \"GroupExtra='<title>Docs</title><link>http://example.com/</link>"
      "<description>Generated documents</description>'\" ";
  ASSERT_EQ(Tolva("--formula 'SELECT @All' --format rss --items Subject=title " + extra + "--out f.xml", &out), 0)
      << out;
  // feedparser sets bozo when a feed is not well-formed. The ids must be 32 characters long and
  // all different, one for each document.
  ASSERT_TRUE(Python(R"(import sys, feedparser
f = feedparser.parse(sys.argv[1])
assert f.bozo == 0, f.bozo_exception
assert f.feed.title == 'Docs'
assert len(f.entries) == 2000
assert all(e.title.startswith('Doc ') and len(e.id) == 32 for e in f.entries)
assert len(set(e.id for e in f.entries)) == 2000
)",
                     Path("f.xml"), &out))
      << out;
  // Without the channel's texts: well-formed, every item with its guid.
  ASSERT_EQ(Tolva("--formula 'SELECT @All' --format rss --items Subject=title --out g.xml", &out), 0) << out;
  EXPECT_EQ(XmlProblems(Path("g.xml")), "");
  // The comparison below is exact, so nothing of the export's output may remain in the string.
  out.clear();
  ASSERT_EQ(tolva_test::RunCommand("xmllint --xpath 'count(/rss/channel/item[guid and title])' '" +
                                       Path("g.xml") + "'",
                                   &out),
            0);
  EXPECT_EQ(out, "2000\n");
}

// The categorized view must be valid HTML 4.01 with one row per category and per document. With
// the title row that makes 1 + 13 + 2000 = 2014 rows; categories are the cells with a colspan,
// Cat00 to Cat12, and each document has its own link.
TEST_F(Formats, HtmlViewValidWithCategoriesAndLinks) {
  std::string out;
  // The star is quoted so that the shell passes it on instead of replacing it with the folder's
  // file names.
  ASSERT_EQ(Tolva("--view 'By Category' --format html --items '*' --options FieldTitles=Yes --out v.html", &out),
            0)
      << out;
  EXPECT_EQ(Html4Problems(Path("v.html")), "");
  // `cell` is None outside a colspan cell, so handle_data gathers the text of category cells only.
  ASSERT_TRUE(Python(R"(import re, sys
from html.parser import HTMLParser
class P(HTMLParser):
    def __init__(self):
        super().__init__(); self.rows = 0; self.categories = []; self.links = []; self.cell = None
    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == 'tr': self.rows += 1
        if tag == 'td' and 'colspan' in a: self.cell = ''
        if tag == 'a': self.links.append(a['href'])
    def handle_data(self, d):
        if self.cell is not None: self.cell += d
    def handle_endtag(self, tag):
        if tag == 'td' and self.cell is not None: self.categories.append(self.cell); self.cell = None
p = P(); p.feed(open(sys.argv[1], encoding='utf-8').read())
assert p.categories == ['Cat%02d' % k for k in range(13)], p.categories
assert len(p.links) == 2000 and len(set(p.links)) == 2000
assert all(re.fullmatch('/__[0-9A-F]{16}[.]nsf/0/[0-9A-F]{32}[?]OpenDocument', h) for h in p.links), p.links
assert p.rows == 1 + 13 + 2000, p.rows
)",
                     Path("v.html"), &out))
      << out;
}

}  // namespace
}  // namespace export_test
