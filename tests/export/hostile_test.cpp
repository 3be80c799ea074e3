// Subjects that try to break out of their value (quotes, separators, line ends, markup, CDATA
// ends, JSON members, spreadsheet formulas, control bytes, letters outside ASCII) stay text in
// every format: the parsers find one row, member or element per document, holding the text.
#include <string>
#include <vector>

#include "fixture.h"

namespace export_test {
namespace {

// The subjects, as the Python checks spell them and as UTF-8 for the documents.
const char* const kSubjectsPy = R"(S = ['say "hi"', 'a, b', 'line1\nline2', '</Subject><x/>', ']]>', '"},{"a":1',
     '=1+1', 'ctl\x01\x07\t\x0b\x0c\x1b\x1fend', 'caf\u00e9', '\u65e5\u672c']
S.append(' | '.join(S))
)";
// The order must match the Python list S, because the checks pair documents and subjects by
// position. The string is split before "end" since the hexadecimal escape would otherwise take the
// e as another digit.
const std::vector<std::string> kSubjects = {
    "say \"hi\"",   "a, b",  "line1\nline2", "</Subject><x/>", "]]>", "\"},{\"a\":1",
    "=1+1",         "ctl\x01\x07\t\x0b\x0c\x1b\x1f" "end", "caf\xc3\xa9", "\xe6\x97\xa5\xe6\x9c\xac"};

// What each format makes of a subject: the item's text is escaped as HTML text (line ends
// dropped, a tab a blank); the C row keeps it raw.
const char* const kExpectedPy = R"(
def html(s):
    s = s.replace('\r', '').replace('\n', '').replace('\t', ' ')
    return s.replace('&', '&amp;').replace('"', '&quot;').replace('<', '&lt;').replace('>', '&gt;')
def plain(s):
    return s.replace('\r', '').replace('\n', '').replace('\t', ' ')
def json_text(s):
    out = ''
    for c in s:
        o = ord(c)
        if o in (0, 9): out += ' '
        elif o == 10: out += '<br />'
        elif 1 <= o <= 8 or o in (12, 13): pass
        else: out += c
    return out
def xml_text(s):
    return ''.join(c for c in s if ord(c) >= 32 or c in '\t\n\r')
)";

// One document for each subject and a last one with all of them joined, eleven in all. Each export
// is parsed and compared with what the Python helpers compute from the same subjects.
class Hostile : public ExportTest {
 protected:
  void SetUp() override {
    ExportTest::SetUp();
    std::vector<Doc> docs;
    std::string all;
    for (const std::string& s : kSubjects) {
      // Items hold LMBCS, so the UTF-8 spelling is converted first; the exports must give the
      // UTF-8 text back.
      docs.push_back({Text("Subject", LmbcsFromUtf8(s))});
      // The separator must be the same as in the Python join, or the last document would not
      // match.
      all += (all.empty() ? "" : " | ") + s;
    }
    docs.push_back({Text("Subject", LmbcsFromUtf8(all))});
    MakeDb("hostile.nsf", docs);
    Collect("hostile.nsf");
  }
  // Names the same item twice, once in its usual form and once through {C} under the title Raw, so
  // that each document shows both the escaped and the raw text.
  static constexpr const char* kItems = "Subject,Subject{C}=Raw";
};

TEST_F(Hostile, StaysTextInEveryFormat) {
  std::string out;
  ASSERT_EQ(Export(kExportCSV, "h.csv", kItems, "FieldTitles=Yes"), 1);
  // A separator or line end that escaped its quotes would change the row count or a row's length.
  // For 'a, b' both columns must hold the whole text; for the one with quotes the first column has
  // &quot; and the second the quotes themselves.
  EXPECT_TRUE(Python(std::string("import csv, sys\n") + kSubjectsPy + kExpectedPy + R"(
rows = list(csv.reader(open(sys.argv[1], newline='', encoding='utf-8'), strict=True))
assert rows[0] == ['Subject', 'Raw'], rows[0]
assert len(rows) == len(S) + 1, len(rows)
for r, s in zip(rows[1:], S):
    assert r == [html(s), s], (r, s)
)",
                     Path("h.csv"), &out))
      << out;

  ASSERT_EQ(Export(kExportJSON, "h.json", kItems, ""), 1);
  // The exact member names show that the subject spelling out JSON added neither a member nor a
  // document. For 'line1\nline2' Subject is 'line1line2', because the HTML step already dropped
  // the line end, while Raw is 'line1<br />line2'.
  EXPECT_TRUE(Python(std::string("import json, sys\n") + kSubjectsPy + kExpectedPy + R"(
d = json.load(open(sys.argv[1], encoding='utf-8'))['quarn-results']
docs = d['documents']
assert d['Count'] == len(S) and len(docs) == len(S)
for doc, s in zip(docs, S):
    assert sorted(doc) == ['Raw', 'Subject', 'UNID'], doc
    assert doc['Subject'] == json_text(html(s)), (doc, s)
    assert doc['Raw'] == json_text(s), (doc, s)
)",
                     Path("h.json"), &out))
      << out;

  // CDATA sections and escaped text must read back the same, so both option sets share one
  // expectation. The "]]>" subject matters most in the first pass, where it would otherwise end
  // the section early.
  for (const char* options : {"", "UseCDATA=No"}) {
    ASSERT_EQ(Export(kExportXML, "h.xml", kItems, options), 1);
    EXPECT_EQ(XmlProblems(Path("h.xml")), "") << options;
    // The list of child tags must be exact: markup taken from '</Subject><x/>' would close the
    // element or add an x. Control characters that XML 1.0 does not allow are expected to be gone,
    // with tab and line ends kept in Raw.
    EXPECT_TRUE(Python(std::string("import sys, xml.etree.ElementTree as E\n") + kSubjectsPy + kExpectedPy + R"(
docs = E.parse(sys.argv[1]).getroot().find('documents').findall('document')
assert len(docs) == len(S)
for d, s in zip(docs, S):
    assert [c.tag for c in d] == ['Subject', 'Raw'], [c.tag for c in d]
    assert d.find('Subject').text == xml_text(plain(s)), (d.find('Subject').text, s)
    assert d.find('Raw').text == xml_text(s), (d.find('Raw').text, s)
)",
                       Path("h.xml"), &out))
        << options << out;
  }

  // No field titles are asked for, so the page has one row per document and none extra, unlike the
  // CSV above.
  ASSERT_EQ(c->ExportToHTMLView(Path("h.html").c_str(), "HTML", 0, nullptr, kItems, "", 0), 1);
  EXPECT_EQ(Html4Problems(Path("h.html")), "");
  // The tag list makes the parser fail on an x element made from a subject. Character references
  // are turned back into characters, so the first cell is compared with the plain text, each
  // remaining control character as a blank: the 'ctl' subject has seven blanks before 'end'. Of
  // the second cell only the presence is checked.
  EXPECT_TRUE(Python(std::string("import sys\nfrom html.parser import HTMLParser\n") + kSubjectsPy + kExpectedPy + R"(
class P(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True); self.rows = []; self.cell = None
    def handle_starttag(self, tag, attrs):
        assert tag in ('html', 'head', 'meta', 'title', 'body', 'table', 'tr', 'td', 'a', 'br'), tag
        if tag == 'tr': self.rows.append([])
        if tag == 'td': self.cell = ''
    def handle_data(self, d):
        if self.cell is not None: self.cell += d
    def handle_endtag(self, tag):
        if tag == 'td': self.rows[-1].append(self.cell); self.cell = None
p = P(); p.feed(open(sys.argv[1], encoding='utf-8').read())
assert len(p.rows) == len(S), p.rows
for r, s in zip(p.rows, S):
    assert len(r) == 2, r
    assert r[0] == ''.join(c if ord(c) >= 32 else ' ' for c in plain(s)), (r, s)
)",
                     Path("h.html"), &out))
      << out;
}

}  // namespace
}  // namespace export_test
