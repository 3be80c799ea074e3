// One row per name of the chunk's method table and property list: the id a request resolves
// to and what the request does: its effect on the item, its value, or -32601 for the methods
// this layer does not carry out.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "engine/fixture_item.h"
#include "engine/inserted.h"
#include "json/script_fixture.h"
#include "json/tables.h"

namespace json_test {
namespace {

// What a request answers: "-32601" (or another code), "null" for a null result, "=" and the
// result's JSON, "~" and a text the result holds.
struct Row {
  // Looked up in the chunk's tables as it stands, and sent in the request behind the prefix
  // "rtc.".
  const char* name;
  // A get and a set of the same property share one id: getText and setText both resolve to 2332.
  DWORD id;
  // The chunk the request runs on. Rows whose method needs a certain target narrow it, as
  // AppendRow does with "Table 1".
  const char* definition;
  // JSON text placed in the request unchanged. An empty string leaves the params member out
  // altogether, which is not the same request as one with an empty array.
  const char* params;
  // The first character selects the comparison: after "~" the rest is searched for in the answer,
  // otherwise the whole string must match, with "=" counting as part of it.
  std::string expect;
  // Set to false for refused requests, for reads, and for calls that succeed but touch only the
  // chunk's own state, such as ZoomIn or setCaseSensitive.
  bool changes;  // the item's records differ afterwards
};

// Table-driven tests of the chunk's script members. Each test lists rows, and Check gives every
// row a newly built item, so no row sees what an earlier one changed and rows can be added or
// reordered freely. The two table tests also compare their rows with the real tables, so a member
// added there without a row makes them fail.
class Methods : public ScriptTest {
 protected:
  // Puts the same starting records in place each time and defines the chunk to run on. Row
  // expectations such as 7 paragraphs or a text length of 145 depend on these records, so changing
  // the fixture means revisiting the tables.
  void Fixture(const char* definition) {
    // The chunk of the previous row is let go before the records it was defined on are replaced.
    chunk.reset();
    Body(engine_test::Records(engine_test::FixtureRecords()), definition);
  }
  // Runs every row on a fresh fixture; checks the id, the answer (through Python's json) and
  // whether the records changed.
  void Check(const std::vector<Row>& rows) {
    // Answers and change flags are gathered first and judged in a second loop, so that Python is
    // called once for the whole table and not once per row. Both vectors keep the order of the
    // rows, and the second loop pairs them by index.
    std::vector<std::string> answers;
    std::vector<bool> changed;
    for (const Row& r : rows) {
      const std::string name = r.name;
      // Resolved without the prefix, since the class is already given. This checks the id even for
      // members that the request below answers with -32601.
      EXPECT_EQ(FindScriptMember(kScriptChunk, name.c_str()).id(), r.id) << name;
      Fixture(r.definition);
      // Taken after the fixture is built and before the request runs, so that a difference can
      // only come from the request.
      const std::string before = AllBytes();
      // For AppendTabs with [2] this gives {"method":"rtc.AppendTabs","params":[2],"id":1}. The id
      // is needed to get an answer to judge; a request that succeeds without one returns nothing.
      answers.push_back(Run("{\"method\":\"rtc." + name + "\"" +
                            (*r.params ? std::string(",\"params\":") + r.params : "") +
                            ",\"id\":1}"));
      changed.push_back(AllBytes() != before);
      // Has to happen inside this loop, because the next row's fixture replaces the item. It runs
      // for refused requests as well, which must also leave the records sound.
      ExpectSound(item);
    }
    const std::vector<std::string> parsed = PyJson(answers, folder_.root());
    // Fatal, unlike the other checks, because the loop below indexes the parsed answers by row
    // number.
    ASSERT_EQ(parsed.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      const Row& r = rows[i];
      const std::string& a = parsed[i];
      // Stays empty when the answer has none of the three known shapes, which then fails against a
      // code, "null" or a "=" value.
      std::string got;
      // The error prefix is 17 characters long, so the code starts at 17 and ends before the next
      // comma or brace. A null result is tested before the general case, which would turn it into
      // "=null". Otherwise the value starts 9 characters after the start of "result": and runs to
      // the closing brace, which works because the sorted keys put result last. For
      // {"id":1,"jsonrpc":"2.0","result":true} the key is at 24 and the size is 38, so 38 - 24 -
      // 10 = 4 characters give "=true".
      if (a.rfind("{\"error\":{\"code\":", 0) == 0)
        got = a.substr(17, a.find_first_of(",}", 17) - 17);
      else if (a.find("\"result\":null}") != std::string::npos)
        got = "null";
      else if (a.find("\"result\":") != std::string::npos)
        got = "=" + a.substr(a.find("\"result\":") + 9, a.size() - a.find("\"result\":") - 10);
      // Used where the full result is long or not worth fixing, such as generated HTML. A "~" with
      // nothing after it accepts any answer, so such a row checks only the id and that the records
      // stay as they were.
      if (r.expect[0] == '~')
        EXPECT_NE(got.find(r.expect.substr(1)), std::string::npos) << r.name << ": " << a;
      else
        EXPECT_EQ(got, r.expect) << r.name << ": " << a;
      // Checked apart from the answer: a method that reports success without doing its work fails
      // here, and so does a refused one that has already altered something.
      EXPECT_EQ(changed[i], r.changes) << r.name;
    }
  }
  // Joins the bytes of the item's records in order. Comparing two such strings shows changes to
  // formatting and structure as well as to text, which a comparison of the visible text would
  // miss.
  std::string AllBytes() {
    std::string out;
    for (const engine_test::Rec& rec : NoteRecords(item)) out.append(rec.bytes.begin(), rec.bytes.end());
    return out;
  }
};

// Covers the method table. Three kinds of outcome appear: a result, -32601 for a method that is
// not carried out, and -32603 for one that is found but cannot finish, as when the named subform
// is "Missing".
TEST_F(Methods, EveryMethodName) {
  const char* all = "Everything";
  // Read at run time, because the same test has to hold with and without the import hook. The two
  // HTML rows switch both expectations on it: "null" and changed with the hook, -32603 and
  // unchanged without.
  const bool import = gHtmlImportHooks.importText != nullptr;
  // Names are sought among the properties before the methods, so a row may carry a property's id
  // and not the one its place in the sequence suggests: SetCellColor has 2606 where 2394 would
  // follow. Rows expecting -32601 mostly pass an empty array, since the arguments play no part in
  // that answer. When such a method gets carried out, its row needs real parameters, a fitting
  // definition and a new expectation.
  const std::vector<Row> rows = {
      {"New", 2350, all, "[]", "-32601", false},
      {"AppendAnchor", 2351, all, R"(["here"])", "null", true},
      {"AppendImportFile", 2352, all, "[]", "-32601", false},
      {"AppendLink", 2353, all, "[]", "-32601", false},
      {"AppendNewLines", 2354, all, "[2]", "null", true},
      {"AppendRow", 2355, "Table 1", R"([false,0,"x"])", "null", true},
      {"AppendRTChunk", 2356, all, "[]", "-32601", false},
      {"AppendRTItem", 2357, all, "[]", "-32601", false},
      {"AppendSubformBody", 2358, all, R"(["Missing"])", "-32603", false},
      {"AppendTable", 2359, all, "[2,3]", "null", true},
      {"AppendTabs", 2360, all, "[2]", "null", true},
      {"AppendText", 2361, all, R"(["z"])", "null", true},
      {"ChangeDoclinks", 2362, all, "[]", "-32601", false},
      {"ChangeFont", 2363, all, R"(["+Italic"])", "null", true},
      {"ChangeParagraph", 2364, all, "[]", "-32601", false},
      {"DefineSubChunk", 2365, all, "[]", "-32601", false},
      {"Remove", 2366, "Text 1", "", "null", true},
      {"ExportGraphic", 2367, all, "[]", "-32601", false},
      {"FontInUse", 2368, all, R"(["+Bold"])", "=true", false},
      {"GetNextTarget", 2369, "Text 1", "[]", "=true", false},
      {"GetPreviousTarget", 2370, "Text 1", "[]", "=false", false},
      {"GetTextValue", 2371, "Text 1", R"([""])", "=\"Intro text\"", false},
      {"Highlight", 2372, "Text 1", "[]", "null", true},
      {"HighlightText", 2373, all, R"(["Intro"])", "null", true},
      {"InsertAnchor", 2374, all, R"(["top"])", "null", true},
      {"InsertImportFile", 2375, all, "[]", "-32601", false},
      {"InsertLink", 2376, all, "[]", "-32601", false},
      {"InsertNewLines", 2377, all, "[1]", "null", true},
      // A row goes before a Row chunk (a Table chunk takes rows at its end only).
      {"InsertRow", 2378, "Table 1; Row 2", R"([false,0,"y"])", "null", true},
      {"InsertRTChunk", 2379, all, "[]", "-32601", false},
      {"InsertRTItem", 2380, all, "[]", "-32601", false},
      {"InsertSubformBody", 2381, all, R"(["Missing"])", "-32603", false},
      {"InsertTable", 2382, all, "[1,1]", "null", true},
      {"InsertTabs", 2383, all, "[1]", "null", true},
      {"InsertText", 2384, all, R"(["a"])", "null", true},
      {"LinkByData", 2385, all, "[]", "-32601", false},
      {"LinkMatching", 2386, all, "[]", "-32601", false},
      {"MakeLink", 2387, all, "[]", "-32601", false},
      {"MakeLinkByData", 2388, all, "[]", "-32601", false},
      {"RemoveHotspots", 2389, all, "[]", "null", true},
      {"RemoveLinks", 2390, all, "[]", "null", true},
      {"RemoveSections", 2391, all, "[]", "null", true},
      {"ReplaceText", 2392, all, R"(["Intro","Outro"])", "null", true},
      {"SetCellBorders", 2393, all, "[]", "-32601", false},
      // Sought among the properties first: CellColor.
      {"SetCellColor", 2606, "Table 1", R"(["#ff0000"])", "null", true},
      {"SetTextValue", 2395, all, R"(["Text 1","New"])", "null", true},
      {"Sort", 2396, all, "[]", "-32601", false},
      {"SortByRow", 2397, "Table 1", R"([1,false,false,true])", "null", true},
      {"UserActOnText", 2398, all, "[]", "-32601", false},
      {"UserReplaceText", 2399, all, "[]", "-32601", false},
      {"ZoomIn", 2400, all, R"(["Table 1"])", "null", false},
      {"ZoomOnProperty", 2401, all, "[]", "-32601", false},
      {"ZoomOut", 2402, all, "[]", "null", false},
      {"GetNextChunk", 2403, all, "[]", "-32601", false},
      {"MakeSection", 2404, all, "[]", "-32601", false},
      {"MergeCells", 2405, all, "[]", "-32601", false},
      {"SplitCells", 2406, "Table 1", "[]", "null", false},
      {"GetCellBorder", 2407, all, "[]", "-32601", false},
      {"AppendPageBreak", 2409, all, "[]", "null", true},
      {"InsertPageBreak", 2410, all, "[]", "null", true},
      {"AppendField", 2411, all, R"(["Amount","Number"])", "null", true},
      {"ChangeProperty", 2412, all, "[]", "-32601", false},
      {"ChangeTable", 2413, "Table 1", R"(["RowDisplay=Animated RowCycleMilliseconds=900"])",
       "null", true},
      {"GetTableProperties", 2414, all, "[]", "-32601", false},
      {"InsertField", 2415, all, R"(["Top"])", "null", true},
      {"UserModifyField", 2416, all, "[]", "-32601", false},
      {"AppendParagraph", 2417, all, "[]", "-32601", false},
      // Sought among the properties first: UnformattedText.
      {"GetUnformattedText", 2610, "Text 1", "[]", "=\"Intro text\"", false},
      {"GenerateXML", 2419, "Text 1", "[]", "~>Intro text</span>", false},
      {"GenerateXXX", 2420, all, "[]", "-32601", false},
      {"GetHTMLValue", 2421, all, "[]", "-32601", false},
      {"SetHTMLValue", 2422, all, "[]", "-32601", false},
      {"AppendHotspot", 2423, all, "[]", "-32601", false},
      {"AppendResource", 2424, all, "[]", "-32601", false},
      {"InsertHotspot", 2425, all, "[]", "-32601", false},
      {"InsertResource", 2426, all, "[]", "-32601", false},
      {"FindTextChunk", 2427, all, "[]", "-32601", false},
      {"ChangeResource", 2428, all, "[]", "-32601", false},
      {"InsertParagraph", 2429, all, "[]", "-32601", false},
      {"RemoveFields", 2430, all, "[]", "-32601", false},
      {"GenerateHTML", 2431, "Text 1", R"(["","XHTML"])", "~<!DOCTYPE html PUBLIC", false},
      {"GetLastTarget", 2432, "Table 1", "[]", "=true", false},
      {"AppendXML", 2433, all, R"(["<a/>"])", "-32601", false},
      {"InsertXML", 2434, all, R"(["<a/>"])", "-32601", false},
      {"GetCount", 2435, all, R"(["Paragraph"])", "=7", false},
      {"GetTargetProperties", 2436, all, "[]", "-32601", false},
      {"SetTargetProperties", 2437, all, "[]", "-32601", false},
      {"AppendGraphic", 2438, all, R"(["URL","http://x.example/a.gif"])", "null", true},
      {"InsertGraphic", 2439, all, R"(["URL","http://x.example/a.gif"])", "null", true},
      {"AppendMimePart", 2440, all, "[]", "-32601", false},
      {"InsertMimePart", 2441, all, "[]", "-32601", false},
      {"AppendLayer", 2442, all, "[]", "-32601", false},
      {"AppendViewAsTable", 2443, all, "[]", "-32601", false},
      {"FindNamedChunk", 2444, all, "[]", "-32601", false},
      {"InsertLayer", 2445, all, "[]", "-32601", false},
      {"InsertViewAsTable", 2446, all, "[]", "-32601", false},
      {"SetImageHotspot", 2447, all, "[]", "-32601", false},
      // Until the HTML import is installed the conversion answers 257.
      {"AppendHTML", 2448, all, R"(["INLINE","<p>é</p>"])", import ? "null" : "-32603", import},
      {"InsertHTML", 2449, all, R"(["INLINE","<p>é</p>"])", import ? "null" : "-32603", import},
      {"AppendMatching", 2801, all, "[]", "-32601", false},
      {"HighlightMatching", 2802, all, "[]", "-32601", false},
      {"InsertMatching", 2803, all, "[]", "-32601", false},
      {"KeywordMatching", 2804, all, "[]", "-32601", false},
      {"PopupMatching", 2805, all, "[]", "-32601", false},
      {"ReplaceMatching", 2806, all, "[]", "-32601", false},
      {"ConvertBitmaps", 2807, all, "[]", "null", false},
      {"AppendFormBody", 2808, all, R"(["Missing"])", "-32603", false},
      {"AppendPageBody", 2809, all, R"(["Missing"])", "-32603", false},
      {"InsertFormBody", 2810, all, R"(["Missing"])", "-32603", false},
      {"InsertPageBody", 2811, all, R"(["Missing"])", "-32603", false},
      {"AppendFileAttachment", 2812, all, "[]", "-32601", false},
      {"InsertFileAttachment", 2813, all, "[]", "-32601", false},
      {"RefreshAttachmentIcon", 2814, all, "[]", "-32601", false},
      {"RenameAttachment", 2815, all, "[]", "-32601", false},
      {"WikiMatching", 2816, all, "[]", "-32601", false},
      {"RegexHighlight", 2817, all, "[]", "-32601", false},
      {"RegexKeywords", 2818, all, "[]", "-32601", false},
      {"RegexLink", 2819, all, "[]", "-32601", false},
      {"RegexPopup", 2820, all, "[]", "-32601", false},
      {"RegexReplace", 2821, all, "[]", "-32601", false},
      {"FixupGraphics", 2822, all, "[]", "-32601", false},
      {"VerifyGraphics", 2823, all, "[]", "-32601", false},
      {"ChangeLanguage", 2824, all, "[]", "-32601", false},
      {"GetEncodedValue", 2825, all, R"([0,"Graphic"])", "=\"R0lGOA==\"", false},
      {"ExtractOLEFile", 2826, all, "[]", "-32601", false},
      {"ResetGraphicDims", 2827, all, "[]", "-32601", false},
      {"Fixup", 2828, all, "[]", "-32601", false},
      {"AppendRenderedNote", 2829, all, "[]", "-32601", false},
      {"JSONScript", 2830, all, "[]", "-32601", false},
      {"AppendFieldsWithJSON", 2831, all, "[]", "-32601", false},
      {"DefineChunk", 2832, all, "[]", "-32601", false},
      {"ReplaceTextWithJSON", 2833, all, "[]", "-32601", false},
      {"AppendPassthruHTML", 2834, all, "[]", "-32601", false},
      {"InsertPassthruHTML", 2835, all, "[]", "-32601", false},
  };
  // Every name of the table has its row.
  const ScriptClassTables& t = ClassTables(kScriptChunk);
  // Only presence can be read from a set, as a repeated name is stored once. The size comparison
  // after the loop covers the rest.
  std::set<std::string> named;
  for (const Row& r : rows) named.insert(r.name);
  // Finds table entries without a row. The message names the missing method, so the row to add is
  // known at once.
  for (size_t i = 0; i < t.methodCount; ++i) EXPECT_EQ(named.count(t.methods[i].name), 1u) << t.methods[i].name;
  // Together with the loop above this rules out a doubled row and a row for a name the table does
  // not have, since either would make the list longer than the table.
  EXPECT_EQ(rows.size(), t.methodCount);
  // These checks are not fatal, so the rows still run when the list is incomplete.
  Check(rows);
}

// Covers the property list, first by reading each named property and then by setting a few that
// stand for the different outcomes: accepted, refused for the value, refused as read-only, and
// without a handler.
TEST_F(Methods, EveryPropertyName) {
  const char* all = "Everything";
  // The get rows leave params out and expect the records unchanged, since reading must not write.
  // Yes and no properties answer 1 and 0, not true and false. Among the set rows, setCellColor
  // takes "blue" but refuses "not a colour" with -32602, and setCaseSensitive takes 1 but refuses
  // 1.5. A property that lives on the chunk, such as EventRetshort1, is set with a null result and
  // no change to the records.
  std::vector<Row> rows = {
      {"getActionFormula", 2301, all, "", "=\"\"", false},
      {"getAnchorText", 2302, all, "", "=\"an\"", false},
      {"getButtonText", 2303, all, "", "=\"\"", false},
      {"getContainsSomething", 2304, all, "", "=1", false},
      {"getContainsText", 2305, all, "", "=1", false},
      {"getDefinition", 2306, "Text 2", "", "=\"Text 2\"", false},
      {"getEventRetshort1", 2307, all, "", "=0", false},
      {"getEventRetShort2", 2308, all, "", "=0", false},
      {"getEventretString1", 2309, all, "", "=\"\"", false},
      {"getEventretString2", 2310, all, "", "=\"\"", false},
      {"getEventRetString3", 2311, all, "", "=\"\"", false},
      {"getEventRetstring4", 2312, all, "", "=\"\"", false},
      {"getEventRetString5", 2313, all, "", "=\"\"", false},
      {"getEventretString6", 2314, all, "", "=\"\"", false},
      {"getExists", 2315, "Table 9", "", "=0", false},
      {"getFileName", 2337, all, "", "=\"\"", false},
      {"getFirstRecord", 2316, all, "", "=1", false},
      {"getFont", 2317, all, "", "=\"Plain #000000 10pt Default Sans Serif\"", false},
      {"getFontColor", 2318, all, "", "=\"#000000\"", false},
      {"getFontFace", 2319, all, "", "=\"Default Sans Serif\"", false},
      {"getHotSpotBorder", 2320, all, "", "=1", false},
      {"getLastRecord", 2321, all, "", "=73", false},
      {"getLinkAnchorText", 2338, all, "", "=\"\"", false},
      {"getLinkHintServer", 2339, all, "", "=\"\"", false},
      {"getLinkNoteUNID", 2322, all, "", "=\"\"", false},
      {"getLinkPopupText", 2340, all, "", "=\"\"", false},
      {"getLinkReplicaID", 2323, all, "", "=\"\"", false},
      {"getLinkURL", 2341, all, "", "=\"http://x.example/\"", false},
      {"getLinkViewUNID", 2324, all, "", "=\"\"", false},
      {"getOLEFileName", 2326, all, "", "=\"\"", false},
      {"getParagraphStyle", 2327, all, "", "~LeftMargin=", false},
      {"getPointSize", 2328, all, "", "=10", false},
      {"getPopUpText", 2329, all, "", "=\"\"", false},
      {"getRecordType", 2330, all, "", "=65410", false},
      {"getSectionTitle", 2331, all, "", "=\"\"", false},
      {"getText", 2332, all, "", "=\"Intro text\"", false},
      {"getTextAttributes", 2333, all, "", "=\"Plain\"", false},
      {"getTextWildcards", 2334, all, "", "=0", false},
      {"getUnzoomedDefinition", 2335, all, "", "=\"\"", false},
      {"getHideFormula", 2342, all, "", "=\"\"", false},
      {"getPABID", 2343, all, "", "=1", false},
      {"getStyleName", 2344, all, "", "=\"\"", false},
      {"getGraphicHeight", 2345, all, "", "=100", false},
      {"getGraphicWidth", 2346, all, "", "=100", false},
      {"getTableFitToWindow", 2347, all, "", "=0", false},
      {"getTargetType", 2348, "Table 1", "", "=\"Table\"", false},
      {"getCellIsMerged", 2601, all, "", "=0", false},
      {"getTargetColumn", 2602, all, "", "=0", false},
      {"getTargetRow", 2603, all, "", "=0", false},
      {"getMaxRightMargin", 2604, all, "", "=1", false},
      {"getMinLeftMargin", 2605, all, "", "=0", false},
      {"getCellColor", 2606, all, "", "=\"#ffffff\"", false},
      {"getImageInPixels", 2607, all, "", "=0", false},
      {"getRowLabel", 2608, all, "", "=\"\"", false},
      {"getTargetFrame", 2609, all, "", "=\"\"", false},
      {"getUnformattedText", 2610, "Text 2", "", "=\"Second paragraph\"", false},
      {"getCaseSensitive", 2611, all, "", "=0", false},
      {"getPassthruHTML", 2612, all, "", "=0", false},
      {"getSearchWordBoundaries", 2613, all, "", "=0", false},
      {"getSimpleParagraphStyle", 2614, all, "", "=\"NO_FLAGS\"", false},
      {"getInsideHotspot", 2615, all, "", "=0", false},
      {"getSetImpliedProperties", 2616, all, "", "=0", false},
      {"getGraphicFormat", 2617, all, "", "=\"GIF\"", false},
      {"getGraphicOffset", 2618, all, "", "=\"0.404\"", false},
      {"getGraphicratio", 2619, all, "", "=1", false},
      {"getGraphicUnit", 2620, all, "", "=\"pixels\"", false},
      {"getOriginalFileName", 2621, all, "", "=\"\"", false},
      {"getAccentSensitive", 2622, all, "", "=1", false},
      {"getTargetNth", 2623, all, "", "=0", false},
      {"getGraphicContentID", 2624, all, "", "-32601", false},
      {"getClientJavaScript", 2625, all, "", "-32601", false},
      {"getWebJavaScript", 2626, all, "", "-32601", false},
      {"getFileCreated", 2627, all, "", "-32601", false},
      {"getFileModified", 2628, all, "", "-32601", false},
      {"getFileSize", 2629, all, "", "=0", false},
      {"getGraphicStorage", 2630, all, "", "=\"Inline\"", false},
      {"getCompressedFileSize", 2631, all, "", "-32601", false},
      {"getRegularExpression", 2632, all, "", "=0", false},
      {"getComplexText", 2644, all, "", "=1", false},
      {"getLanguageTag", 2645, all, "", "=\"\"", false},
      {"getLanguageStyle", 2646, all, "", "-32601", false},
      {"getOnlyAttachments", 2647, all, "", "=1", false},
      {"getGraphicMD5", 2648, all, "", "=\"d41d8cd98f00b204e9800998ecf8427e\"", false},
      {"getAttachmentMD5", 2649, all, "", "=\"\"", false},
      {"getTextMD5", 2650, all, "", "=\"1f828b7dedbf26e390d801aa0586eb68\"", false},
      {"getRichTextMD5", 2651, all, "", "~", false},
      {"getTextLen", 2652, all, "", "=145", false},
      {"getRichTextLen", 2653, all, "", "=1111", false},
      {"getFileCompression", 2654, all, "", "-32601", false},
      {"getGraphicLen", 2655, all, "", "=0", false},
      {"getResourcename", 2656, all, "", "=\"http://x.example/\"", false},
      {"getSubformName", 2657, all, "", "=\"\"", false},
      {"getParagraphType", 2658, all, "", "=\"p\"", false},
      {"getListType", 2659, all, "", "=\"\"", false},
      {"getRTItem", 2336, all, "", "-32601", false},
      // Setting: through the chunk's property table; read-only and handler-less properties
      // refuse.
      {"setText", 2332, "Text 1", R"(["Changed"])", "null", true},
      {"setFont", 2317, "Text 1", R"(["+Bold"])", "null", true},
      {"setCellColor", 2606, "Table 1", R"(["blue"])", "null", true},
      {"setCellColor", 2606, "Table 1", R"(["not a colour"])", "-32602", false},
      {"setCaseSensitive", 2611, all, "[1]", "null", false},
      {"setCaseSensitive", 2611, all, "[1.5]", "-32602", false},
      {"setEventRetshort1", 2307, all, "[5]", "null", false},
      {"setEventretString1", 2309, all, R"(["x"])", "null", false},
      {"setDefinition", 2306, all, R"(["Table 1"])", "-32602", false},
      {"setPointSize", 2328, all, "[12]", "-32602", false},
      {"setText", 2332, "Text 1", "[]", "-32602", false},
      {"setGraphicContentID", 2624, all, R"(["x"])", "-32601", false},
  };
  // Every named property of the list has its get row.
  const ScriptClassTables& t = ClassTables(kScriptChunk);
  // The set rows land here as well but do no harm, because only names beginning with "get" are
  // looked up. Several of them repeat a name, which is why there is no comparison of sizes as in
  // the method test.
  std::set<std::string> named;
  for (const Row& r : rows) named.insert(r.name);
  for (size_t i = 0; i < t.propertyCount; ++i)
    if (t.properties[i].name[0]) {
      // Entries with an empty name are passed over, as there is no name to build a request from.
      // For the others the row name is "get" and the table's own spelling, so Text needs a row
      // getText.
      EXPECT_EQ(named.count(std::string("get") + t.properties[i].name), 1u) << t.properties[i].name;
    }
  Check(rows);
}

// Check builds a new chunk for each row, so it cannot show that a value set by one request is seen
// by a later one. This test can, by sending the pairs together in one script.
TEST_F(Methods, PropertiesSetReadBack) {
  Fixture("Everything");
  // One array on one chunk, run in order: each get follows the set it reads. The last pair passes
  // its value by name in an object where the others use an array, and the true it sends reads back
  // as 1.
  const std::string answer = Canonical(R"([
      {"method":"setEventRetshort1","params":[5],"id":1},
      {"method":"getEventRetshort1","id":2},
      {"method":"setEventretString1","params":["é"],"id":3},
      {"method":"getEventretString1","id":4},
      {"method":"setCaseSensitive","params":{"CaseSensitive":true},"id":5},
      {"method":"getCaseSensitive","id":6}])");
  // The text comes back as é after being stored in another character set, so this covers the
  // conversion in both directions.
  EXPECT_EQ(answer,
            "[{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":null},"
            "{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":5},"
            "{\"id\":3,\"jsonrpc\":\"2.0\",\"result\":null},"
            "{\"id\":4,\"jsonrpc\":\"2.0\",\"result\":\"é\"},"
            "{\"id\":5,\"jsonrpc\":\"2.0\",\"result\":null},"
            "{\"id\":6,\"jsonrpc\":\"2.0\",\"result\":1}]");
  // The values are also looked at on the chunk itself, which shows that the script wrote to its
  // fields and that they outlast the run.
  EXPECT_EQ(chunk->EventRetshort1, 5);
  EXPECT_STREQ(chunk->EventretString1, "\x82") << "é is one LMBCS byte";
}

}  // namespace
}  // namespace json_test
