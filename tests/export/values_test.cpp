// Item values of every type in each format: texts and lists, numbers within bounds, times,
// booleans, formulas, pseudo items, literals, "$$" items, groups, the values of missing
// items, the Vuzode typed objects.
#include <string>
#include <vector>

#include "export/texts.h"
#include "export/values.h"
#include "fixture.h"
#include "platform/notes.h"

namespace export_test {
namespace {

// 5 March 2024 14:07:09 GMT and a day later.
TIMEDATE When(int day = 0) {
  return TimeDateFromUnix(1709647629LL + 86400LL * day, 0);
}

class Values : public ExportTest {
 protected:
  void SetUp() override {
    ExportTest::SetUp();
    MakeDb("v.nsf", {{Text("Subject", "Hello"), TextList("Tags", {"a", "b&c"}), Text("Empty", ""),
                      Number("N", 12), Numbers("Ns", {1.5, 2, 3}), Numbers("One", {7}),
                      Number("Pi", 3.141592653589793), Time("When", When()), Times("Whens", {When(), When(1)}),
                      Text("Flag", "Positive"), Text("Who", "Ann", ITEM_SUMMARY | ITEM_READERS),
                      Number("Hidden", 5, 0)}});
    Collect("v.nsf");
    unid = UnidText(tolva_test::OpenDb("v.nsf"), 4);
  }
  std::string unid;
};

TEST_F(Values, EveryTypeInEveryFormat) {
  const std::string items = "Subject, Tags, Empty, N{N0;10}=Capped, Ns, One, Pi, Flag{B}, Missing{B}, "
                            "MissingN{N}, Missing=Gone, @Text(N*2)=Twice, @Explode(\"x y\"; \" \"){A}=Arr, "
                            "@Explode(\"x y\"; \" \")=Joined, #UNID, #DBName, #Responses, #Other";
  auto json = [](std::string t) {
    for (size_t at = 0; (at = t.find('/', at)) != std::string::npos; at += 2) t.insert(at, "\\");
    return t;
  };
  // A single time takes the item conversions' ISO form of the date code (0 unless ISODate=
  // names one); the times of a list keep the platform's text.
  const std::string when = json(exporter::TimeText(When(), 0));
  ASSERT_EQ(when.rfind("2024-03-05T", 0), 0u) << when;
  const std::string dates =
      json(exporter::PlatformTimeText(When())) + "\",\"" + json(exporter::PlatformTimeText(When(1)));
  EXPECT_EQ(Generate(kExportJSON, items, ""),
            "{\"quarn-results\": {\n \"documents\":[{\"UNID\":\"" + unid +
                "\",\"Subject\":\"Hello\",\"Tags\":[\"a\",\"b&amp;c\"],\"Empty\":\"\",\"Capped\":10,"
                "\"Ns\":[1.5,2,3],\"One\":7,\"Pi\":3.141592653589793,\"Flag\":true,\"Missing\":false,"
                "\"MissingN\":0,\"Gone\":\"\",\"Twice\":\"24\",\"Arr\":[\"x\",\"y\"],\"Joined\":\"x;y\","
                "\"$UNID\":\"" + unid + "\",\"$DBName\":\"v.nsf\",\"$Responses\":\"-1\",\"$Other\":\"\"}],\n"
                " \"Count\":1\n}}");
  EXPECT_EQ(Generate(kExportCSV, "Subject,Tags,Empty,Flag{B},Missing{B},MissingN{N},Missing,Ns", "FieldTitles=Yes"),
            "Subject,Tags,Empty,Flag,Missing,MissingN,Missing,Ns\nHello,a;b&amp;c,,true,,0,,\"1.5,2,3\"\n");
  EXPECT_EQ(Generate(kExportCSV, "Subject,Empty,Missing{B},Missing", "Separator=;"),
            "\"Hello\";\"\";\"false\";\"\"\n");
  const std::string xml = Generate(kExportXML, "Subject,Tags,Empty,N,Missing{B},Missing,#DBName", "");
  EXPECT_NE(xml.find("<Subject>Hello</Subject>\n<Tags>a</Tags>\n<Tags>b&amp;c</Tags>\n<Empty></Empty>\n"
                     "<N>12</N>\n<Missing>false</Missing>\n<Missing></Missing>\n<MDBName>v.nsf</MDBName>\n"),
            std::string::npos)
      << xml;
  EXPECT_NE(Generate(kExportXML, "Tags", "SeparateListEntries=No").find("<Tags>a;b&amp;c</Tags>"),
            std::string::npos);
  EXPECT_EQ(Generate(kExportJSON, "When,Whens", "Single=Yes"),
            "{\"quarn-results\":{\"When\":\"" + when + "\",\"Whens\":[\"" + dates + "\"]} }");
  // Gathered items: the names of the documents, sorted; an item a later document lacks is
  // left out of it, unless AllItems= asks for every field.
  MakeDb("g.nsf", {{Text("B", "2"), Text("A", "1")}, {Text("A", "3")}});
  Collect("g.nsf");
  const std::string gathered = Generate(kExportJSON, "", "");
  EXPECT_NE(gathered.find("\"A\":\"1\",\"B\":\"2\"}"), std::string::npos) << gathered;
  EXPECT_NE(gathered.find("\"A\":\"3\"}"), std::string::npos) << gathered;
  EXPECT_NE(Generate(kExportJSON, "", "AllItems=Yes").find("\"A\":\"3\",\"B\":\"\"}"), std::string::npos);
  EXPECT_NE(Generate(kExportXML, "", "").find("<A>3</A>\n</document>"), std::string::npos);
  EXPECT_NE(Generate(kExportXML, "", "AllItems=Yes").find("<A>3</A>\n<B></B>\n</document>"), std::string::npos);
}

TEST_F(Values, GroupsLiteralsStoredItemsAndTypedObjects) {
  EXPECT_EQ(Generate(kExportJSON, "Subject=g/a, Tags=g/b, N, Empty=h/c", "Single=Yes"),
            "{\"quarn-results\":{\"g\": {\"a\":\"Hello\",\"b\":[\"a\",\"b&amp;c\"]},\"N\":12, \"h\": {\"c\":\"\"}} }");
  EXPECT_NE(Generate(kExportXML, "Subject=g/a, N", "").find("<g><a>Hello</a>\n</g><N>12</N>"), std::string::npos);
  // A literal is the caller's markup; a stored row writes nothing and feeds later formulas.
  EXPECT_EQ(Generate(kExportJSON, "Subject{P}=Keep, @Text($$Keep + \"!\")=Shout", "Single=Yes"),
            "{\"quarn-results\":{\"Shout\":\"Hello!\"} }");
  // The Vuzode flavour wraps values whose items are not plain summary texts.
  const std::string vuzode = Generate(kExportJSON, "Subject,Who,Hidden", "JSONFormat=Vuzode VuzodeMetadata=No");
  EXPECT_EQ(vuzode, "{\"Subject\":\"Hello\",\"Who\":{\"type\":\"readers\", \"content\":\"Ann\"},"
                    "\"Hidden\":{\"summary\":false,\"type\":\"number\", \"content\":5}}");
  // Bounds: a value past the row's maximum is held there and logged.
  ASSERT_EQ(Export(kExportCSV, "b.csv", "N{N0;10},N{N20;30}=Low,N{N0;0}=Free", "Logging=Yes"), 1);
  EXPECT_EQ(tolva_test::ReadFile(Path("b.csv")), "10,20,12\n");
  const std::string log = tolva_test::ReadFile(Path("b.log"));
  EXPECT_NE(log.find(unid + " field 'N' value of 12.000000 above maximum of 10.000000. Adjusted."), std::string::npos) << log;
  EXPECT_NE(log.find(unid + " field 'N' value of 12.000000 below minimum of 20.000000. Adjusted."), std::string::npos) << log;
}

// A mail's header item (RFC 822 text) gives its native text; an item whose type has no text
// form gives the empty value: in XML and RSS each element that opens closes again.
TEST_F(ExportTest, ItemsOfMailHeadersAndOtherTypesInEveryFormat) {
  const std::string native = "1.0", name = "MIME-Version", body = "1.0\r\n";
  std::string header;
  for (WORD w : {WORD(14), WORD(0), WORD(0), WORD(native.size()), WORD(name.size()), WORD(2), WORD(body.size())})
    header.append(reinterpret_cast<const char*>(&w), 2);
  MakeDb("m.nsf", {{Text("Subject", "Hi"), Item{"MIME_Version", TYPE_RFC822_TEXT, header + native + name + ": " + body},
                    Item{"Owner", TYPE_USERID, std::string(40, 'x')}, Text("To", "Ann")}});
  Collect("m.nsf");
  for (const char* options : {"", "XMLFormat=RSS"}) {
    ASSERT_EQ(Export(kExportXML, "m.xml", "", options), 1) << options;
    EXPECT_EQ(XmlProblems(Path("m.xml")), "") << options;
    const std::string xml = tolva_test::ReadFile(Path("m.xml"));
    EXPECT_NE(xml.find("<MIME_Version>1.0</MIME_Version>\n<Owner></Owner>\n"), std::string::npos) << xml;
  }
  EXPECT_NE(Generate(kExportJSON, "", "").find("\"MIME_Version\":\"1.0\",\"Owner\":\"\","), std::string::npos);
  EXPECT_EQ(Generate(kExportCSV, "MIME_Version,Owner,To", ""), "1.0,,Ann\n");
}

TEST(BooleanWords, OfTexts) {
  struct Case {
    const char* text;
    const char* word;
  } cases[] = {{"", "false"},          {"1", "true"},        {"y", "true"},      {"T", "true"},
               {"Yes", "true"},        {"is true", "true"},  {"0", "false"},     {"n", "false"},
               {"F", "false"},         {"No", "false"},      {"false", "false"}, {"Positive", "true"},
               {"off", "false"},       {"maybe", "true"},    {"xyz", "true"},    {"uncertain", "true"},
               {"left", "false"},      {"certainly", "true"}};
  for (const Case& k : cases) EXPECT_STREQ(exporter::BooleanWord(k.text), k.word) << k.text;
}

TEST(Numbers, ShortestExactForm) {
  for (double d : {0.0, 2000.0, 0.1, 1234567.25, 1e300, -3.5, 1.0 / 3, 123456789012345678.0}) {
    const std::string t = exporter::NumberText(d);
    EXPECT_EQ(std::strtod(t.c_str(), nullptr), d) << t;
    EXPECT_LE(t.size(), 24u);
  }
  EXPECT_EQ(exporter::NumberText(2000), "2000");
  EXPECT_EQ(exporter::NumberText(0.1), "0.1");
  EXPECT_EQ(exporter::NumberText(1234567.25), "1234567.25");
}

}  // namespace
}  // namespace export_test
