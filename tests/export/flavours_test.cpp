// The JSON flavours, with and without PrettyPrint= and Single=, their openings and closings,
// the document members of each flavour, and the one-document readers.
#include <string>
#include <vector>

#include "fixture.h"
#include "platform/notes.h"

namespace export_test {
namespace {

// Three documents, the second a response to the first, so that one collection can show a list, a
// single object and a document with a parent. SetUp leaves the collection in `c` and the first
// document's UNID in `first`; the tests vary only the options or the reader they call.
class Flavours : public ExportTest {
 protected:
  void SetUp() override {
    ExportTest::SetUp();
    // Documents are saved in order, so these get the note ids 4, 8 and 12 that the following lines
    // and the expected subject order rely on.
    MakeDb("f.nsf", {{Text("Form", "Memo"), Text("Subject", "first")},
                     {Text("Form", "Reply"), Text("Subject", "second")},
                     {Text("Form", "Memo"), Text("Subject", "third")}});
    MakeResponse("f.nsf", 8, 4);  // the second document answers the first
    // Note id 4 is the first document. Its UNID is where GetNextDoc starts from and what the reply
    // must name as its parent.
    first = UnidText(tolva_test::OpenDb("f.nsf"), 4);
    Collect("f.nsf");
  }
  std::string first;
};

// Each row is checked twice: the opening and closing as exact text, then the whole as JSON by
// Python. The shape is Python source that must bind `docs` to a list, wrapping a lone object as
// [j], so that one closing script serves each row.
TEST_F(Flavours, OpeningsAndClosingsParse) {
  struct Case {
    const char* options;
    const char* head;     // the text begins so
    const char* tail;     // and ends so
    const char* shape;    // what Python finds: the documents' list and their count
  };
  // Without Single= the Note form gives one object, while the salesforce and mongo forms give a
  // list. Single=Yes unwraps salesforce's list, but Cloudant and MongoDB keep their brackets
  // around the one document. In the last row the unknown JSONFormat does not hide MongoDB=Yes, as
  // the "_id" opening shows.
  const Case cases[] = {
      {"", "{\"quarn-results\": {\n \"documents\":[{\"UNID\":\"", "}],\n \"Count\":3\n}}",
       "d = j['quarn-results']; assert d['Count'] == 3; docs = d['documents']"},
      {"PrettyPrint=Yes", "{\"quarn-results\": {\n \"documents\":[{\n    \"UNID\"", "\n}\n],\n \"Count\":3\n}}",
       "d = j['quarn-results']; docs = d['documents']"},
      {"Single=Yes", "{\"quarn-results\":{\"Subject\":\"first\"", "} }", "docs = [j['quarn-results']]"},
      {"JSONFormat=Cloud", "{\"docs\":[{\"_id\":", "}] }", "docs = j['docs']"},
      {"Cloudant=Yes Single=Yes", "{\"docs\":[", "}] }", "docs = j['docs']"},
      {"JSONFormat=Note", "{\"@unid\":", "}", "docs = [j]; assert '@form' in j and '@parentunid' not in j"},
      {"JSONFormat=Vuzode Single=No", "[\n{\"@unid\":", "}]",
       "docs = j; assert '@parentunid' in docs[1] and '@parentunid' not in docs[0]"},
      {"Vuzode=Yes VuzodeMetadata=No", "{\"Subject\":\"first\"}", "}", "docs = [j]"},
      {"JSONFormat=salesforce", "[\n{\"Id\":\"\", \"NotesUNID__c\":", "}]", "docs = j"},
      {"JSONFormat=salesforce Single=Yes PrettyPrint=Yes", "{\n    \"Id\":\"\"", "\n}\n", "docs = [j]"},
      {"JSONFormat=mongo", "[\n{\"_id\":", "}]", "docs = j"},
      {"MongoDB=Yes Single=Yes", "[\n{\"Subject\"", "}]", "docs = j"},
      {"JSONFormat=watson PrettyPrint=Yes", "[\n{\n    \"UNID\"", "\n}\n]", "docs = j"},
      {"JSONFormat=bogus MongoDB=Yes", "[\n{\"_id\":", "}]", "docs = j"},
  };
  for (const Case& k : cases) {
    const std::string json = Generate(kExportJSON, "Subject", k.options);
    EXPECT_EQ(c->status, 0) << k.options;
    // rfind with position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(json.rfind(k.head, 0), 0u) << k.options << "\n" << json;
    // The length is compared first because the sizes are unsigned: with a text shorter than its
    // tail the subtraction would wrap and compare would throw.
    EXPECT_TRUE(json.size() >= std::string(k.tail).size() &&
                json.compare(json.size() - std::string(k.tail).size(), std::string::npos, k.tail) == 0)
        << k.options << "\n" << json;
    const std::string file = Path("f.json");
    tolva_test::WriteFile(file, json);
    std::string out;
    // The last assertion takes either all three subjects in note order or the first alone, which
    // covers both the list rows and the single ones.
    EXPECT_TRUE(Python(std::string("import json, sys\nj = json.load(open(sys.argv[1]))\n") + k.shape +
                           "\nassert all(isinstance(x, dict) and 'Subject' in x for x in docs)\n"
                           "assert [x['Subject'] for x in docs] in (['first', 'second', 'third'], ['first'])\n",
                       file, &out))
        << k.options << "\n" << json << "\n" << out;
  }
}

TEST_F(Flavours, OneDocumentReaders) {
  // The readers give the Vuzode object of one document, with its metadata.
  auto check = [&](char* text, const char* subject) {
    // A failed ASSERT leaves only this lambda, so the later checks still run.
    ASSERT_NE(text, nullptr);
    const std::string json(text);
    // The readers hand over an array the caller must release with delete[]; the text is copied
    // into `json` before that.
    delete[] text;
    const std::string file = Path("one.json");
    tolva_test::WriteFile(file, json);
    std::string out;
    EXPECT_TRUE(Python(std::string("import json, sys\nj = json.load(open(sys.argv[1]))\n"
                                   "assert j['Subject'] == '") + subject +
                           "' and len(j['@unid']) == 32 and j['@noteid'] and j['@form']\n",
                       file, &out))
        << json << out;
  };
  check(c->GetDocByUNID(first.c_str(), "Subject", "", 0), "first");
  check(c->GetFirstDoc("Subject", "", 0), "first");
  check(c->GetNextDoc(first.c_str(), "Subject", "", 0), "second");
  // A reply's parent is its own member.
  char* reply = c->GetNextDoc(first.c_str(), "Subject", "", 0);
  // Needed before the next line, since building a std::string from a null pointer is undefined.
  ASSERT_NE(reply, nullptr);
  EXPECT_NE(std::string(reply).find("\"@parentunid\":\"" + first + "\""), std::string::npos) << reply;
  delete[] reply;
}

// With no documents the openings and closings are still written, so the JSON and XML stay
// parseable: an empty list with a count of 0, a bare list, or an empty object for Single=Yes. CSV
// keeps its title row. Collect here replaces the collection made in SetUp.
TEST_F(Flavours, EmptyCollectionGivesTheEmptyDocument) {
  MakeDb("empty.nsf", {});
  Collect("empty.nsf");
  EXPECT_EQ(Generate(kExportJSON, "Subject", ""), "{\"quarn-results\": {\n \"documents\":[],\n \"Count\":0\n}}");
  EXPECT_EQ(Generate(kExportJSON, "Subject", "JSONFormat=mongo"), "[\n]");
  EXPECT_EQ(Generate(kExportJSON, "Subject", "Single=Yes"), "{\"quarn-results\":{} }");
  EXPECT_EQ(Generate(kExportXML, "Subject", ""),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<quarn-results>\n<documents>\n</documents>\n"
            "</quarn-results>\n");
  EXPECT_EQ(Generate(kExportCSV, "Subject", "FieldTitles=Yes"), "Subject\n");
  EXPECT_EQ(c->status, 0);
}

}  // namespace
}  // namespace export_test
