/*
 * Describes six script classes as constant tables of methods and properties and finds rows in them
 * by name or by id. A request name goes to FindScriptMember, which folds its case, picks the index
 * for the object's kind and tries get/set property access before methods. Those indexes are built
 * from the tables on first use and point straight at the table rows, so callers receive addresses
 * that stay valid for the whole run. Chunk methods can also be found by id, and their rows carry a
 * list number that ClassMethodDef::args() turns into a parameter list. Parameter names have a
 * separate table of defaults and descriptions, searched through FindParamDocEntry.
 */
#include "json/tables.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iterator>
#include <string>
#include <string_view>
#include <strings.h>
#include <unordered_map>

namespace {

// clang-format off
constexpr ClassMethodDef kSessionMethods[] = {
    {"New", 1710, 0, 0, kKindConstructor},
    {"BatchBackend", 1711, 0, 0, kKindMethod},
    {"BatchProcess", 1712, 0, 0, kKindMethod | kKindMarked},
    {"GetProperty", 1713, 0, 0, kKindMethod},
    {"CreateODLFile", 1714, 0, 0, kKindMethod | kKindMarked},
    {"CreateForm", 1715, 0, 0, kKindMethod},
    {"CreateImageResource", 1716, 0, 0, kKindMethod},
    {"CreatePage", 1717, 0, 0, kKindMethod},
    {"CreateSharedField", 1718, 0, 0, kKindMethod},
    {"CreateSubform", 1719, 0, 0, kKindMethod},
    {"Batch", 1720, 0, 0, kKindMethod},
    {"CreateFileResource", 1721, 0, 0, kKindMethod},
    {"GetDefaultForm", 1722, 0, 0, kKindMethod},
    {"UpdateWithJSON", 1723, 0, 0, kKindMethod},
    {"JSONScript", 1724, 0, 0, kKindMethod},
    {"AddDocsWithJSON", 1725, 0, 0, kKindMethod},
    {"AddViewWithJSON", 1726, 0, 0, kKindMethod},
    {"CalculateFromJSON", 1727, 0, 0, kKindMethod},
    {"RenderingImproved", 1728, 0, 0, kKindMethod},
};
// Properties are reached by name only through a get or set prefix, so Version is requested as
// "GetVersion". The bare name "Version" would be looked up among the methods and find nothing.
constexpr ClassPropertyDef kSessionProperties[] = {
    {"SystemDefinedFaces", 1701, kArgVariant, true},
    {"Version", 1702, kArgNumber, true},
    {"CompiledVersion", 1703, kArgNumber, true},
    {"BatchRTItem", 1704, kArgItemObject, true},
};
// Several names here also exist for other classes under different ids: UpdateWithJSON is 2152
// here, 1723 for the session and 2925 for the database. A name therefore means nothing without the
// object kind. The last column is a combination of flags, so code that tests for a method has to
// check the bit rather than compare the whole value with kKindMethod.
constexpr ClassMethodDef kItemMethods[] = {
    {"", 2101, 0, 0, kKindConstructor},
    {"Connect", 2102, 0, 0, kKindMethod},
    {"ConnectBackend", 2103, 0, 0, kKindMethod},
    {"ConnectSubformBody", 2104, 0, 0, kKindMethod},
    {"Copy", 2105, 0, 0, kKindMethod},
    {"CopyBackend", 2106, 0, 0, kKindMethod},
    {"Create", 2107, 0, 0, kKindMethod},
    {"CreateBackend", 2108, 0, 0, kKindMethod},
    {"DefineChunk", 2109, 0, 0, kKindMethod},
    {"DefineFont", 2110, 0, 0, kKindMethod},
    {"DefineProperty", 2111, 0, 0, kKindMethod | kKindMarked},
    {"Export", 2112, 0, 0, kKindMethod},
    {"Save", 2113, 0, 0, kKindMethod},
    {"SetFooter", 2114, 0, 0, kKindMethod},
    {"SetHeader", 2115, 0, 0, kKindMethod},
    {"ConnectFormBody", 2116, 0, 0, kKindMethod},
    {"ConnectPageBody", 2117, 0, 0, kKindMethod},
    {"Commit", 2118, 0, 0, kKindMethod},
    {"ConnectImageResource", 2119, 0, 0, kKindMethod},
    {"ClearStyleMappings", 2120, 0, 0, kKindMethod},
    {"SetStyleMapping", 2121, 0, 0, kKindMethod},
    {"ConnectSharedField", 2122, 0, 0, kKindMethod},
    {"SaveAsMime", 2123, 0, 0, kKindMethod},
    {"CreateMime", 2124, 0, 0, kKindMethod},
    {"CreateMimeBackend", 2125, 0, 0, kKindMethod},
    {"StoreForm", 2126, 0, 0, kKindMethod},
    {"UnstoreForm", 2127, 0, 0, kKindMethod},
    {"ConvertToMime", 2128, 0, 0, kKindMethod},
    {"ExportToMime", 2129, 0, 0, kKindMethod | kKindMarked},
    {"ExportToHTML", 2130, 0, 0, kKindMethod},
    {"ConnectFrameSet", 2131, 0, 0, kKindMethod | kKindMarked},
    {"ConvertFromMIME", 2132, 0, 0, kKindMethod},
    {"ConvertFromMIMEBackend", 2133, 0, 0, kKindMethod},
    {"GenerateMIMEForRTItem", 2134, 0, 0, kKindMethod},
    {"ConvertToHTML", 2135, 0, 0, kKindMethod | kKindMarked},
    {"ConvertFromHTML", 2136, 0, 0, kKindMethod | kKindMarked},
    {"ConnectFileResource", 2137, 0, 0, kKindMethod},
    {"ConnectXPage", 2138, 0, 0, kKindMethod},
    {"ConnectCustomControl", 2139, 0, 0, kKindMethod},
    {"SuggestOutputFormat", 2140, 0, 0, kKindMethod},
    {"FindDependencies", 2141, 0, 0, kKindMethod},
    {"CopyWithDependencies", 2142, 0, 0, kKindMethod},
    {"GetAsText", 2143, 0, 0, kKindMethod},
    {"SetAsText", 2144, 0, 0, kKindMethod},
    {"LinkMatching", 2145, 0, 0, kKindMethod},
    {"ExportToEPub", 2146, 0, 0, kKindMethod},
    {"ExportToEML", 2147, 0, 0, kKindMethod},
    {"ExportToMHT", 2148, 0, 0, kKindMethod},
    {"RenderNote", 2149, 0, 0, kKindMethod},
    {"RenderNoteBackend", 2150, 0, 0, kKindMethod},
    {"ExportToICS", 2151, 0, 0, kKindMethod | kKindMarked},
    {"UpdateWithJSON", 2152, 0, 0, kKindMethod},
    {"GetJSON", 2153, 0, 0, kKindMethod},
    {"JSONScript", 2154, 0, 0, kKindMethod},
    {"AppendFieldsWithJSON", 2155, 0, 0, kKindMethod},
};
// Row order does not follow the ids: Everything has id 1830 but stands last, after 1840. Find a
// row by searching, never by subtracting the first id. Everything is also the one property here
// typed as a chunk object, so "GetEverything" on an item leads to a value of another script class.
constexpr ClassPropertyDef kItemProperties[] = {
    {"AutoMergeText", 1801, kArgInteger, false},
    {"AutoSave", 1802, kArgInteger, false},
    {"ContainerType", 1803, kArgInteger, true},
    {"FieldName", 1804, kArgText, true},
    {"FilePath", 1805, kArgText, true},
    {"FontColors", 1806, kArgVariant, true},
    {"FontFaces", 1807, kArgVariant, true},
    {"Handle", 1808, kArgLong, true},
    {"HighlightFont", 1809, kArgText, false},
    {"HyperLinkFont", 1810, kArgText, false},
    {"IsConnected", 1811, kArgInteger, true},
    {"Modified", 1812, kArgInteger, false},
    {"NoteID", 1813, kArgText, true},
    {"PermanentPen", 1814, kArgInteger, false},
    {"PermanentPenFont", 1815, kArgText, false},
    {"Server", 1816, kArgText, true},
    {"TextAttributes", 1817, kArgVariant, true},
    {"URLFont", 1818, kArgText, false},
    {"DefaultTableWidth", 1819, kArgNumber, false},
    {"ForceToWindow", 1820, kArgInteger, false},
    {"CacheRecords", 1821, kArgInteger, false},
    {"ImportNativeImages", 1822, kArgInteger, false},
    {"ImportExportFile", 1823, kArgText, false},
    {"ActionHotspotFont", 1824, kArgText, false},
    {"WebQueryOpen", 1825, kArgText, false},
    {"WebQuerySave", 1826, kArgText, false},
    {"SuppressMessages", 1827, kArgInteger, false},
    {"CacheLinkMatching", 1828, kArgInteger, false},
    {"WindowTitle", 1829, kArgText, false},
    {"PopUpFont", 1831, kArgText, false},
    {"ClientPreference", 1832, kArgText, false},
    {"AutoDecrypt", 1833, kArgInteger, false},
    {"HTMLHeadContent", 1834, kArgText, false},
    {"HTMLBodyAttributes", 1835, kArgText, false},
    {"NonStandardFonts", 1836, kArgText, false},
    {"Theme", 1837, kArgText, false},
    {"DefaultFormName", 1838, kArgText, false},
    {"FormName", 1839, kArgText, false},
    {"RTFields", 1840, kArgText, true},
    {"Everything", 1830, kArgChunkObject, false},
};
// Each parameter list from here on is tied to a method in three places: its position in
// ArgListNumber, the same position in kArgLists, and the count in the method's row. In all of the
// lists the required arguments come before the optional ones, so a call can leave out arguments
// from the end.
constexpr ScriptArg kChunkAppendAnchorArgs[] = {{"AnchorText", kArgText}};
constexpr ScriptArg kChunkAppendNewLinesArgs[] = {{"Count", kArgInteger}, {"NewParagraph", kArgOptionalInteger}};
// There are 22 entries, two options followed by Col1 to Col20, and all are optional. The AppendRow
// row in kChunkMethods states that 22 by hand, so adding a column here means raising the number
// there too.
constexpr ScriptArg kChunkAppendRowArgs[] = {{"CopyContents", kArgOptionalInteger}, {"RowToCopy", kArgOptionalInteger}, {"Col1", kArgOptionalVariant}, {"Col2", kArgOptionalVariant}, {"Col3", kArgOptionalVariant}, {"Col4", kArgOptionalVariant}, {"Col5", kArgOptionalVariant}, {"Col6", kArgOptionalVariant}, {"Col7", kArgOptionalVariant}, {"Col8", kArgOptionalVariant}, {"Col9", kArgOptionalVariant}, {"Col10", kArgOptionalVariant}, {"Col11", kArgOptionalVariant}, {"Col12", kArgOptionalVariant}, {"Col13", kArgOptionalVariant}, {"Col14", kArgOptionalVariant}, {"Col15", kArgOptionalVariant}, {"Col16", kArgOptionalVariant}, {"Col17", kArgOptionalVariant}, {"Col18", kArgOptionalVariant}, {"Col19", kArgOptionalVariant}, {"Col20", kArgOptionalVariant}};
constexpr ScriptArg kChunkAppendRTChunkArgs[] = {{"Chunk", kArgChunkObject}, {"RespectParagraphStyles", kArgOptionalInteger}};
// Only the first argument is required, and it is a variant, so its type has to be examined at run
// time. The other three are optional texts.
constexpr ScriptArg kChunkAppendRTItemArgs[] = {{"ServerOrRTItem", kArgVariant}, {"FilePath", kArgOptionalText}, {"NoteID", kArgOptionalText}, {"Fieldname", kArgOptionalText}};
constexpr ScriptArg kChunkAppendSubformBodyArgs[] = {{"Name", kArgText}};
// This makes 23 entries: two required sizes, the optional table properties, then Col1 to Col20.
// ColumnCount is an ordinary integer argument and does not change how many Col entries the list
// has.
constexpr ScriptArg kChunkAppendTableArgs[] = {{"RowCount", kArgInteger}, {"ColumnCount", kArgInteger}, {"TableProperties", kArgOptionalVariant}, {"Col1", kArgOptionalVariant}, {"Col2", kArgOptionalVariant}, {"Col3", kArgOptionalVariant}, {"Col4", kArgOptionalVariant}, {"Col5", kArgOptionalVariant}, {"Col6", kArgOptionalVariant}, {"Col7", kArgOptionalVariant}, {"Col8", kArgOptionalVariant}, {"Col9", kArgOptionalVariant}, {"Col10", kArgOptionalVariant}, {"Col11", kArgOptionalVariant}, {"Col12", kArgOptionalVariant}, {"Col13", kArgOptionalVariant}, {"Col14", kArgOptionalVariant}, {"Col15", kArgOptionalVariant}, {"Col16", kArgOptionalVariant}, {"Col17", kArgOptionalVariant}, {"Col18", kArgOptionalVariant}, {"Col19", kArgOptionalVariant}, {"Col20", kArgOptionalVariant}};
constexpr ScriptArg kChunkAppendTabsArgs[] = {{"Count", kArgInteger}};
constexpr ScriptArg kChunkAppendTextArgs[] = {{"Text", kArgText}, {"FontSpecs", kArgOptionalText}};
constexpr ScriptArg kChunkChangeFontArgs[] = {{"FontSpecs", kArgText}, {"MatchFontSpecs", kArgOptionalText}, {"IncludeNonTextFlag", kArgOptionalInteger}};
constexpr ScriptArg kChunkFontInUseArgs[] = {{"FontSpecs", kArgText}};
constexpr ScriptArg kChunkGetTextValueArgs[] = {{"SubDef", kArgText}};
constexpr ScriptArg kChunkHighlightArgs[] = {{"IncludeNonText", kArgOptionalInteger}};
constexpr ScriptArg kChunkHighlightTextArgs[] = {{"Text", kArgText}};
constexpr ScriptArg kChunkInsertAnchorArgs[] = {{"AnchorText", kArgText}};
// The insert lists repeat the matching append lists but are separate arrays with their own
// numbers. A change to AppendNewLines does not reach InsertNewLines unless it is made in both.
constexpr ScriptArg kChunkInsertNewLinesArgs[] = {{"Count", kArgInteger}, {"NewParagraph", kArgOptionalInteger}};
constexpr ScriptArg kChunkInsertRowArgs[] = {{"CopyContents", kArgOptionalInteger}, {"RowToCopy", kArgOptionalInteger}, {"Col1", kArgOptionalVariant}, {"Col2", kArgOptionalVariant}, {"Col3", kArgOptionalVariant}, {"Col4", kArgOptionalVariant}, {"Col5", kArgOptionalVariant}, {"Col6", kArgOptionalVariant}, {"Col7", kArgOptionalVariant}, {"Col8", kArgOptionalVariant}, {"Col9", kArgOptionalVariant}, {"Col10", kArgOptionalVariant}, {"Col11", kArgOptionalVariant}, {"Col12", kArgOptionalVariant}, {"Col13", kArgOptionalVariant}, {"Col14", kArgOptionalVariant}, {"Col15", kArgOptionalVariant}, {"Col16", kArgOptionalVariant}, {"Col17", kArgOptionalVariant}, {"Col18", kArgOptionalVariant}, {"Col19", kArgOptionalVariant}, {"Col20", kArgOptionalVariant}};
constexpr ScriptArg kChunkInsertSubformBodyArgs[] = {{"Name", kArgText}};
// Same 23 entries as kChunkAppendTableArgs, reached through list number 19 instead of 7.
constexpr ScriptArg kChunkInsertTableArgs[] = {{"RowCount", kArgInteger}, {"ColumnCount", kArgInteger}, {"TableProperties", kArgOptionalVariant}, {"Col1", kArgOptionalVariant}, {"Col2", kArgOptionalVariant}, {"Col3", kArgOptionalVariant}, {"Col4", kArgOptionalVariant}, {"Col5", kArgOptionalVariant}, {"Col6", kArgOptionalVariant}, {"Col7", kArgOptionalVariant}, {"Col8", kArgOptionalVariant}, {"Col9", kArgOptionalVariant}, {"Col10", kArgOptionalVariant}, {"Col11", kArgOptionalVariant}, {"Col12", kArgOptionalVariant}, {"Col13", kArgOptionalVariant}, {"Col14", kArgOptionalVariant}, {"Col15", kArgOptionalVariant}, {"Col16", kArgOptionalVariant}, {"Col17", kArgOptionalVariant}, {"Col18", kArgOptionalVariant}, {"Col19", kArgOptionalVariant}, {"Col20", kArgOptionalVariant}};
constexpr ScriptArg kChunkInsertTabsArgs[] = {{"Count", kArgInteger}};
constexpr ScriptArg kChunkInsertTextArgs[] = {{"Text", kArgText}, {"FontSpecs", kArgOptionalText}};
constexpr ScriptArg kChunkRemoveLinksArgs[] = {{"ExcludeURLs", kArgOptionalInteger}};
constexpr ScriptArg kChunkReplaceTextArgs[] = {{"Target", kArgText}, {"ReplaceWith", kArgText}, {"Include_Filter", kArgOptionalText}};
// SubDef is the only required argument, so by this list a call may leave out the text itself as
// well as its font.
constexpr ScriptArg kChunkSetTextValueArgs[] = {{"SubDef", kArgText}, {"Text", kArgOptionalText}, {"FontSpecs", kArgOptionalText}};
// Row is required, and the three switches after it are optional integers rather than a boolean
// type. With Properties the count is 5, as the SortByRow row states.
constexpr ScriptArg kChunkSortByRowArgs[] = {{"Row", kArgInteger}, {"SkipTitle", kArgOptionalInteger}, {"NumericSort", kArgOptionalInteger}, {"ReverseSort", kArgOptionalInteger}, {"Properties", kArgOptionalText}};
constexpr ScriptArg kChunkZoomInArgs[] = {{"Definition", kArgText}};
constexpr ScriptArg kChunkGetNextChunkArgs[] = {{"InsideChunkFlag", kArgOptionalInteger}};
// Of the ten arguments only Fieldname is required. Fieldname, FontSpecs and Properties also have
// entries in kParamDocs, whereas names such as FieldType have none, and FindParamDocEntry returns
// null for those.
constexpr ScriptArg kChunkAppendFieldArgs[] = {{"Fieldname", kArgText}, {"FieldType", kArgOptionalText}, {"EditType", kArgOptionalText}, {"DefaultFormula", kArgOptionalText}, {"InputTranslation", kArgOptionalText}, {"InputValidation", kArgOptionalText}, {"FontSpecs", kArgOptionalText}, {"Choices", kArgOptionalText}, {"Description", kArgOptionalText}, {"Properties", kArgOptionalText}};
constexpr ScriptArg kChunkChangeTableArgs[] = {{"TableProperties", kArgText}};
constexpr ScriptArg kChunkInsertFieldArgs[] = {{"Fieldname", kArgText}, {"FieldType", kArgOptionalText}, {"EditType", kArgOptionalText}, {"DefaultFormula", kArgOptionalText}, {"InputTranslation", kArgOptionalText}, {"InputValidation", kArgOptionalText}, {"FontSpecs", kArgOptionalText}, {"Choices", kArgOptionalText}, {"Description", kArgOptionalText}, {"Properties", kArgOptionalText}};
// A lookup by the name GetUnformattedText stops at the chunk property UnformattedText, so this
// list is reached through the method's id, 2418, and not through FindScriptMember.
constexpr ScriptArg kChunkGetUnformattedTextArgs[] = {{"SubDef", kArgText}};
constexpr ScriptArg kChunkGenerateXMLArgs[] = {{"Definition", kArgOptionalText}, {"HTMLType", kArgOptionalText}, {"Properties", kArgOptionalText}};
constexpr ScriptArg kChunkGenerateHTMLArgs[] = {{"Definition", kArgOptionalText}, {"HTMLType", kArgOptionalText}, {"Properties", kArgOptionalText}};
constexpr ScriptArg kChunkAppendXMLArgs[] = {{"Source", kArgText}, {"Properties", kArgOptionalText}};
constexpr ScriptArg kChunkInsertXMLArgs[] = {{"Source", kArgText}, {"Properties", kArgOptionalText}};
constexpr ScriptArg kChunkGetCountArgs[] = {{"TargetType", kArgText}};
constexpr ScriptArg kChunkAppendGraphicArgs[] = {{"ImageType", kArgText}, {"Value", kArgText}, {"Properties", kArgOptionalText}};
constexpr ScriptArg kChunkInsertGraphicArgs[] = {{"ImageType", kArgText}, {"Value", kArgText}, {"Properties", kArgOptionalText}};
constexpr ScriptArg kChunkAppendHTMLArgs[] = {{"SourceType", kArgText}, {"Source", kArgText}, {"Properties", kArgOptionalText}};
constexpr ScriptArg kChunkInsertHTMLArgs[] = {{"SourceType", kArgText}, {"Source", kArgText}, {"Properties", kArgOptionalText}};
constexpr ScriptArg kChunkConvertBitmapsArgs[] = {{"Properties", kArgOptionalText}};
constexpr ScriptArg kChunkAppendFormBodyArgs[] = {{"Name", kArgText}};
constexpr ScriptArg kChunkAppendPageBodyArgs[] = {{"Name", kArgText}};
constexpr ScriptArg kChunkInsertFormBodyArgs[] = {{"Name", kArgText}};
constexpr ScriptArg kChunkInsertPageBodyArgs[] = {{"Name", kArgText}};
// The only list that uses the optional long type. It is also the last one, number 46, so a new
// list added after it takes number 47 in both the enum and kArgLists.
constexpr ScriptArg kChunkGetEncodedValueArgs[] = {{"ApproximateBufferMaximum", kArgOptionalLong}, {"ObjectToEncode", kArgOptionalText}, {"Encoding", kArgOptionalText}};
// The parameter lists by number (0: none recorded).
enum ArgListNumber : WORD {
  // Zero is reserved, so a method row that leaves its list number at 0 gets the null entry at the
  // head of kArgLists.
  kNoArgList = 0,
  // Numbering continues implicitly from here, which makes this 1, kListChunkAppendTableArgs 7 and
  // kListChunkAppendTextArgs 9. Inserting or moving an enumerator shifts all those after it, so
  // kArgLists must be changed in the same way at the same time. The compiler does not compare the
  // two orders.
  kListChunkAppendAnchorArgs,
  kListChunkAppendNewLinesArgs,
  kListChunkAppendRowArgs,
  kListChunkAppendRTChunkArgs,
  kListChunkAppendRTItemArgs,
  kListChunkAppendSubformBodyArgs,
  kListChunkAppendTableArgs,
  kListChunkAppendTabsArgs,
  kListChunkAppendTextArgs,
  kListChunkChangeFontArgs,
  kListChunkFontInUseArgs,
  kListChunkGetTextValueArgs,
  kListChunkHighlightArgs,
  kListChunkHighlightTextArgs,
  kListChunkInsertAnchorArgs,
  kListChunkInsertNewLinesArgs,
  kListChunkInsertRowArgs,
  kListChunkInsertSubformBodyArgs,
  kListChunkInsertTableArgs,
  kListChunkInsertTabsArgs,
  kListChunkInsertTextArgs,
  kListChunkRemoveLinksArgs,
  kListChunkReplaceTextArgs,
  kListChunkSetTextValueArgs,
  kListChunkSortByRowArgs,
  kListChunkZoomInArgs,
  kListChunkGetNextChunkArgs,
  kListChunkAppendFieldArgs,
  kListChunkChangeTableArgs,
  kListChunkInsertFieldArgs,
  kListChunkGetUnformattedTextArgs,
  kListChunkGenerateXMLArgs,
  kListChunkGenerateHTMLArgs,
  kListChunkAppendXMLArgs,
  kListChunkInsertXMLArgs,
  kListChunkGetCountArgs,
  kListChunkAppendGraphicArgs,
  kListChunkInsertGraphicArgs,
  kListChunkAppendHTMLArgs,
  kListChunkInsertHTMLArgs,
  kListChunkConvertBitmapsArgs,
  kListChunkAppendFormBodyArgs,
  kListChunkAppendPageBodyArgs,
  kListChunkInsertFormBodyArgs,
  kListChunkInsertPageBodyArgs,
  kListChunkGetEncodedValueArgs,
};
// Indexed by ArgListNumber, with 47 entries: the null for "none recorded" and 46 lists in enum
// order. An entry out of place would still compile and would silently give a method the parameters
// of another. The pointers carry no length, so whoever walks a list needs the count from the
// method row.
const ScriptArg* const kArgLists[] = {
    nullptr,
    kChunkAppendAnchorArgs,
    kChunkAppendNewLinesArgs,
    kChunkAppendRowArgs,
    kChunkAppendRTChunkArgs,
    kChunkAppendRTItemArgs,
    kChunkAppendSubformBodyArgs,
    kChunkAppendTableArgs,
    kChunkAppendTabsArgs,
    kChunkAppendTextArgs,
    kChunkChangeFontArgs,
    kChunkFontInUseArgs,
    kChunkGetTextValueArgs,
    kChunkHighlightArgs,
    kChunkHighlightTextArgs,
    kChunkInsertAnchorArgs,
    kChunkInsertNewLinesArgs,
    kChunkInsertRowArgs,
    kChunkInsertSubformBodyArgs,
    kChunkInsertTableArgs,
    kChunkInsertTabsArgs,
    kChunkInsertTextArgs,
    kChunkRemoveLinksArgs,
    kChunkReplaceTextArgs,
    kChunkSetTextValueArgs,
    kChunkSortByRowArgs,
    kChunkZoomInArgs,
    kChunkGetNextChunkArgs,
    kChunkAppendFieldArgs,
    kChunkChangeTableArgs,
    kChunkInsertFieldArgs,
    kChunkGetUnformattedTextArgs,
    kChunkGenerateXMLArgs,
    kChunkGenerateHTMLArgs,
    kChunkAppendXMLArgs,
    kChunkInsertXMLArgs,
    kChunkGetCountArgs,
    kChunkAppendGraphicArgs,
    kChunkInsertGraphicArgs,
    kChunkAppendHTMLArgs,
    kChunkInsertHTMLArgs,
    kChunkConvertBitmapsArgs,
    kChunkAppendFormBodyArgs,
    kChunkAppendPageBodyArgs,
    kChunkInsertFormBodyArgs,
    kChunkInsertPageBodyArgs,
    kChunkGetEncodedValueArgs,
};

// In each row the third column is the list number and the fourth the number of entries in that
// list; for AppendText that is list 9 with 2 entries. Both are 0 where no parameters are recorded,
// which does not prove that the method takes none. The ids have gaps, going from 2407 to 2409 and
// from 2449 to 2801, which is why FindChunkMethod uses a map instead of an offset.
constexpr ClassMethodDef kChunkMethods[] = {
    {"New", 2350, 0, 0, kKindConstructor},
    {"AppendAnchor", 2351, kListChunkAppendAnchorArgs, 1, kKindMethod},
    {"AppendImportFile", 2352, 0, 0, kKindMethod},
    {"AppendLink", 2353, 0, 0, kKindMethod},
    {"AppendNewLines", 2354, kListChunkAppendNewLinesArgs, 2, kKindMethod},
    {"AppendRow", 2355, kListChunkAppendRowArgs, 22, kKindMethod},
    {"AppendRTChunk", 2356, kListChunkAppendRTChunkArgs, 2, kKindMethod},
    {"AppendRTItem", 2357, kListChunkAppendRTItemArgs, 4, kKindMethod},
    {"AppendSubformBody", 2358, kListChunkAppendSubformBodyArgs, 1, kKindMethod},
    {"AppendTable", 2359, kListChunkAppendTableArgs, 23, kKindMethod},
    {"AppendTabs", 2360, kListChunkAppendTabsArgs, 1, kKindMethod},
    {"AppendText", 2361, kListChunkAppendTextArgs, 2, kKindMethod},
    {"ChangeDoclinks", 2362, 0, 0, kKindMethod},
    {"ChangeFont", 2363, kListChunkChangeFontArgs, 3, kKindMethod},
    {"ChangeParagraph", 2364, 0, 0, kKindMethod},
    {"DefineSubChunk", 2365, 0, 0, kKindMethod},
    {"Remove", 2366, 0, 0, kKindMethod},
    {"ExportGraphic", 2367, 0, 0, kKindMethod},
    {"FontInUse", 2368, kListChunkFontInUseArgs, 1, kKindMethod},
    {"GetNextTarget", 2369, 0, 0, kKindMethod},
    {"GetPreviousTarget", 2370, 0, 0, kKindMethod},
    {"GetTextValue", 2371, kListChunkGetTextValueArgs, 1, kKindMethod},
    {"Highlight", 2372, kListChunkHighlightArgs, 1, kKindMethod},
    {"HighlightText", 2373, kListChunkHighlightTextArgs, 1, kKindMethod},
    {"InsertAnchor", 2374, kListChunkInsertAnchorArgs, 1, kKindMethod},
    {"InsertImportFile", 2375, 0, 0, kKindMethod},
    {"InsertLink", 2376, 0, 0, kKindMethod},
    {"InsertNewLines", 2377, kListChunkInsertNewLinesArgs, 2, kKindMethod},
    {"InsertRow", 2378, kListChunkInsertRowArgs, 22, kKindMethod},
    {"InsertRTChunk", 2379, 0, 0, kKindMethod},
    {"InsertRTItem", 2380, 0, 0, kKindMethod},
    {"InsertSubformBody", 2381, kListChunkInsertSubformBodyArgs, 1, kKindMethod},
    {"InsertTable", 2382, kListChunkInsertTableArgs, 23, kKindMethod},
    {"InsertTabs", 2383, kListChunkInsertTabsArgs, 1, kKindMethod},
    {"InsertText", 2384, kListChunkInsertTextArgs, 2, kKindMethod},
    {"LinkByData", 2385, 0, 0, kKindMethod},
    {"LinkMatching", 2386, 0, 0, kKindMethod},
    {"MakeLink", 2387, 0, 0, kKindMethod},
    {"MakeLinkByData", 2388, 0, 0, kKindMethod},
    {"RemoveHotspots", 2389, 0, 0, kKindMethod},
    {"RemoveLinks", 2390, kListChunkRemoveLinksArgs, 1, kKindMethod},
    {"RemoveSections", 2391, 0, 0, kKindMethod},
    {"ReplaceText", 2392, kListChunkReplaceTextArgs, 3, kKindMethod},
    {"SetCellBorders", 2393, 0, 0, kKindMethod},
    {"SetCellColor", 2394, 0, 0, kKindMethod},
    {"SetTextValue", 2395, kListChunkSetTextValueArgs, 3, kKindMethod},
    {"Sort", 2396, 0, 0, kKindMethod},
    {"SortByRow", 2397, kListChunkSortByRowArgs, 5, kKindMethod},
    {"UserActOnText", 2398, 0, 0, kKindMethod},
    {"UserReplaceText", 2399, 0, 0, kKindMethod},
    {"ZoomIn", 2400, kListChunkZoomInArgs, 1, kKindMethod},
    {"ZoomOnProperty", 2401, 0, 0, kKindMethod | kKindMarked},
    {"ZoomOut", 2402, 0, 0, kKindMethod},
    {"GetNextChunk", 2403, kListChunkGetNextChunkArgs, 1, kKindMethod},
    {"MakeSection", 2404, 0, 0, kKindMethod},
    {"MergeCells", 2405, 0, 0, kKindMethod},
    {"SplitCells", 2406, 0, 0, kKindMethod},
    {"GetCellBorder", 2407, 0, 0, kKindMethod},
    {"AppendPageBreak", 2409, 0, 0, kKindMethod},
    {"InsertPageBreak", 2410, 0, 0, kKindMethod},
    {"AppendField", 2411, kListChunkAppendFieldArgs, 10, kKindMethod},
    {"ChangeProperty", 2412, 0, 0, kKindMethod},
    {"ChangeTable", 2413, kListChunkChangeTableArgs, 1, kKindMethod},
    {"GetTableProperties", 2414, 0, 0, kKindMethod},
    {"InsertField", 2415, kListChunkInsertFieldArgs, 10, kKindMethod},
    {"UserModifyField", 2416, 0, 0, kKindMethod},
    {"AppendParagraph", 2417, 0, 0, kKindMethod},
    {"GetUnformattedText", 2418, kListChunkGetUnformattedTextArgs, 1, kKindMethod},
    {"GenerateXML", 2419, kListChunkGenerateXMLArgs, 3, kKindMethod},
    {"GenerateXXX", 2420, 0, 0, kKindMethod | kKindMarked},
    {"GetHTMLValue", 2421, 0, 0, kKindMethod},
    {"SetHTMLValue", 2422, 0, 0, kKindMethod},
    {"AppendHotspot", 2423, 0, 0, kKindMethod},
    {"AppendResource", 2424, 0, 0, kKindMethod},
    {"InsertHotspot", 2425, 0, 0, kKindMethod | kKindMarked},
    {"InsertResource", 2426, 0, 0, kKindMethod},
    {"FindTextChunk", 2427, 0, 0, kKindMethod},
    {"ChangeResource", 2428, 0, 0, kKindMethod},
    {"InsertParagraph", 2429, 0, 0, kKindMethod},
    {"RemoveFields", 2430, 0, 0, kKindMethod},
    {"GenerateHTML", 2431, kListChunkGenerateHTMLArgs, 3, kKindMethod},
    {"GetLastTarget", 2432, 0, 0, kKindMethod},
    {"AppendXML", 2433, kListChunkAppendXMLArgs, 2, kKindMethod | kKindMarked},
    {"InsertXML", 2434, kListChunkInsertXMLArgs, 2, kKindMethod | kKindMarked},
    {"GetCount", 2435, kListChunkGetCountArgs, 1, kKindMethod},
    {"GetTargetProperties", 2436, 0, 0, kKindMethod},
    {"SetTargetProperties", 2437, 0, 0, kKindMethod},
    {"AppendGraphic", 2438, kListChunkAppendGraphicArgs, 3, kKindMethod},
    {"InsertGraphic", 2439, kListChunkInsertGraphicArgs, 3, kKindMethod},
    {"AppendMimePart", 2440, 0, 0, kKindMethod},
    {"InsertMimePart", 2441, 0, 0, kKindMethod},
    {"AppendLayer", 2442, 0, 0, kKindMethod},
    {"AppendViewAsTable", 2443, 0, 0, kKindMethod},
    {"FindNamedChunk", 2444, 0, 0, kKindMethod},
    {"InsertLayer", 2445, 0, 0, kKindMethod},
    {"InsertViewAsTable", 2446, 0, 0, kKindMethod},
    {"SetImageHotspot", 2447, 0, 0, kKindMethod},
    {"AppendHTML", 2448, kListChunkAppendHTMLArgs, 3, kKindMethod},
    {"InsertHTML", 2449, kListChunkInsertHTMLArgs, 3, kKindMethod},
    {"AppendMatching", 2801, 0, 0, kKindMethod},
    {"HighlightMatching", 2802, 0, 0, kKindMethod},
    {"InsertMatching", 2803, 0, 0, kKindMethod},
    {"KeywordMatching", 2804, 0, 0, kKindMethod},
    {"PopupMatching", 2805, 0, 0, kKindMethod},
    {"ReplaceMatching", 2806, 0, 0, kKindMethod},
    {"ConvertBitmaps", 2807, kListChunkConvertBitmapsArgs, 1, kKindMethod},
    {"AppendFormBody", 2808, kListChunkAppendFormBodyArgs, 1, kKindMethod},
    {"AppendPageBody", 2809, kListChunkAppendPageBodyArgs, 1, kKindMethod},
    {"InsertFormBody", 2810, kListChunkInsertFormBodyArgs, 1, kKindMethod},
    {"InsertPageBody", 2811, kListChunkInsertPageBodyArgs, 1, kKindMethod},
    {"AppendFileAttachment", 2812, 0, 0, kKindMethod},
    {"InsertFileAttachment", 2813, 0, 0, kKindMethod},
    {"RefreshAttachmentIcon", 2814, 0, 0, kKindMethod},
    {"RenameAttachment", 2815, 0, 0, kKindMethod},
    {"WikiMatching", 2816, 0, 0, kKindMethod},
    {"RegexHighlight", 2817, 0, 0, kKindMethod},
    {"RegexKeywords", 2818, 0, 0, kKindMethod},
    {"RegexLink", 2819, 0, 0, kKindMethod},
    {"RegexPopup", 2820, 0, 0, kKindMethod},
    {"RegexReplace", 2821, 0, 0, kKindMethod},
    {"FixupGraphics", 2822, 0, 0, kKindMethod},
    {"VerifyGraphics", 2823, 0, 0, kKindMethod},
    {"ChangeLanguage", 2824, 0, 0, kKindMethod},
    {"GetEncodedValue", 2825, kListChunkGetEncodedValueArgs, 3, kKindMethod},
    {"ExtractOLEFile", 2826, 0, 0, kKindMethod},
    {"ResetGraphicDims", 2827, 0, 0, kKindMethod},
    {"Fixup", 2828, 0, 0, kKindMethod | kKindMarked},
    {"AppendRenderedNote", 2829, 0, 0, kKindMethod},
    {"JSONScript", 2830, 0, 0, kKindMethod},
    {"AppendFieldsWithJSON", 2831, 0, 0, kKindMethod},
    {"DefineChunk", 2832, 0, 0, kKindMethod | kKindMarked},
    {"ReplaceTextWithJSON", 2833, 0, 0, kKindMethod},
    {"AppendPassthruHTML", 2834, 0, 0, kKindMethod},
    {"InsertPassthruHTML", 2835, 0, 0, kKindMethod},
};
// Ids are out of sequence, for example 2315, 2337, 2316, so position and id are unrelated. Upper
// and lower case vary between similar names, as in EventRetshort1 and EventRetShort2, but this
// does not affect lookup because both sides are folded first. A property here takes precedence
// over a method whose name is the same with get or set in front: CellColor answers "SetCellColor",
// and UnformattedText answers "GetUnformattedText".
constexpr ClassPropertyDef kChunkProperties[] = {
    {"ActionFormula", 2301, kArgText, false},
    {"AnchorText", 2302, kArgText, false},
    {"ButtonText", 2303, kArgText, false},
    {"ContainsSomething", 2304, kArgInteger, true},
    {"ContainsText", 2305, kArgInteger, true},
    {"Definition", 2306, kArgText, true},
    {"EventRetshort1", 2307, kArgInteger, false},
    {"EventRetShort2", 2308, kArgInteger, false},
    {"EventretString1", 2309, kArgText, false},
    {"EventretString2", 2310, kArgText, false},
    {"EventRetString3", 2311, kArgText, false},
    {"EventRetstring4", 2312, kArgText, false},
    {"EventRetString5", 2313, kArgText, false},
    {"EventretString6", 2314, kArgText, false},
    {"Exists", 2315, kArgInteger, true},
    {"FileName", 2337, kArgText, true},
    {"FirstRecord", 2316, kArgLong, true},
    {"Font", 2317, kArgText, false},
    {"FontColor", 2318, kArgText, false},
    {"FontFace", 2319, kArgText, false},
    {"HotSpotBorder", 2320, kArgInteger, false},
    {"LastRecord", 2321, kArgLong, true},
    {"LinkAnchorText", 2338, kArgText, false},
    {"LinkHintServer", 2339, kArgText, false},
    {"LinkNoteUNID", 2322, kArgText, false},
    {"LinkPopupText", 2340, kArgText, false},
    {"LinkReplicaID", 2323, kArgText, false},
    {"LinkURL", 2341, kArgText, false},
    {"LinkViewUNID", 2324, kArgText, false},
    {"", 2325, kArgText, true},
    {"OLEFileName", 2326, kArgText, true},
    {"ParagraphStyle", 2327, kArgText, false},
    {"PointSize", 2328, kArgInteger, false},
    {"PopUpText", 2329, kArgText, false},
    {"RecordType", 2330, kArgLong, true},
    {"SectionTitle", 2331, kArgText, false},
    {"Text", 2332, kArgText, false},
    {"TextAttributes", 2333, kArgText, false},
    {"TextWildcards", 2334, kArgInteger, false},
    {"UnzoomedDefinition", 2335, kArgText, true},
    {"HideFormula", 2342, kArgText, false},
    {"PABID", 2343, kArgLong, true},
    {"StyleName", 2344, kArgText, true},
    {"GraphicHeight", 2345, kArgNumber, false},
    {"GraphicWidth", 2346, kArgNumber, false},
    {"TableFitToWindow", 2347, kArgInteger, false},
    {"TargetType", 2348, kArgText, true},
    {"CellIsMerged", 2601, kArgInteger, true},
    {"TargetColumn", 2602, kArgInteger, true},
    {"TargetRow", 2603, kArgInteger, true},
    {"MaxRightMargin", 2604, kArgNumber, true},
    {"MinLeftMargin", 2605, kArgNumber, true},
    {"CellColor", 2606, kArgText, false},
    {"ImageInPixels", 2607, kArgInteger, false},
    {"RowLabel", 2608, kArgText, false},
    {"TargetFrame", 2609, kArgText, false},
    {"UnformattedText", 2610, kArgText, false},
    {"CaseSensitive", 2611, kArgInteger, false},
    {"PassthruHTML", 2612, kArgInteger, false},
    {"SearchWordBoundaries", 2613, kArgInteger, false},
    {"SimpleParagraphStyle", 2614, kArgText, false},
    {"InsideHotspot", 2615, kArgInteger, true},
    {"SetImpliedProperties", 2616, kArgInteger, false},
    {"GraphicFormat", 2617, kArgText, true},
    {"GraphicOffset", 2618, kArgText, true},
    {"Graphicratio", 2619, kArgNumber, true},
    {"GraphicUnit", 2620, kArgText, true},
    {"OriginalFileName", 2621, kArgText, true},
    {"AccentSensitive", 2622, kArgInteger, false},
    {"TargetNth", 2623, kArgLong, true},
    {"GraphicContentID", 2624, kArgText, true},
    {"ClientJavaScript", 2625, kArgText, false},
    {"WebJavaScript", 2626, kArgText, false},
    {"FileCreated", 2627, kArgVariant, true},
    {"FileModified", 2628, kArgVariant, true},
    {"FileSize", 2629, kArgLong, true},
    {"GraphicStorage", 2630, kArgText, false},
    {"CompressedFileSize", 2631, kArgLong, true},
    {"RegularExpression", 2632, kArgInteger, false},
    {"ComplexText", 2644, kArgInteger, true},
    {"LanguageTag", 2645, kArgText, false},
    {"LanguageStyle", 2646, kArgText, false},
    {"OnlyAttachments", 2647, kArgInteger, true},
    {"GraphicMD5", 2648, kArgText, true},
    {"AttachmentMD5", 2649, kArgText, true},
    {"TextMD5", 2650, kArgText, true},
    {"RichTextMD5", 2651, kArgText, true},
    {"TextLen", 2652, kArgLong, true},
    {"RichTextLen", 2653, kArgLong, true},
    {"FileCompression", 2654, kArgText, true},
    {"GraphicLen", 2655, kArgLong, true},
    {"Resourcename", 2656, kArgText, true},
    {"SubformName", 2657, kArgText, true},
    {"ParagraphType", 2658, kArgText, true},
    {"ListType", 2659, kArgText, true},
    {"RTItem", 2336, kArgItemObject, false},
};
// ExportToEML, id 2859, stands after 2862, so these rows are not sorted by id either. No row in
// this table names a parameter list, and args() returns null for all of them.
constexpr ClassMethodDef kCollectionMethods[] = {
    {"New", 2851, 0, 0, kKindConstructor},
    {"AddByFormula", 2852, 0, 0, kKindMethod},
    {"AddByFTSearch", 2853, 0, 0, kKindMethod},
    {"AddByView", 2854, 0, 0, kKindMethod},
    {"AddDoc", 2855, 0, 0, kKindMethod},
    {"AddDocBackend", 2856, 0, 0, kKindMethod},
    {"AddLinked", 2857, 0, 0, kKindMethod},
    {"ExportToCSV", 2858, 0, 0, kKindMethod},
    {"ExportToEPub", 2860, 0, 0, kKindMethod},
    {"ExportToHTML", 2861, 0, 0, kKindMethod},
    {"ExportToJSON", 2862, 0, 0, kKindMethod},
    {"ExportToEML", 2859, 0, 0, kKindMethod},
    {"ExportToMHT", 2863, 0, 0, kKindMethod},
    {"GenerateCSV", 2864, 0, 0, kKindMethod},
    {"GenerateHTML", 2865, 0, 0, kKindMethod},
    {"GenerateJSON", 2866, 0, 0, kKindMethod},
    {"GenerateMHT", 2867, 0, 0, kKindMethod | kKindMarked},
    {"SortCollection", 2868, 0, 0, kKindMethod},
    {"ExportToXML", 2869, 0, 0, kKindMethod},
    {"GenerateXML", 2870, 0, 0, kKindMethod},
    {"GetDocByUNID", 2871, 0, 0, kKindMethod},
    {"GetFirstDoc", 2872, 0, 0, kKindMethod},
    {"GetNextDoc", 2873, 0, 0, kKindMethod},
    {"RenderingImproved", 2874, 0, 0, kKindMethod},
    {"ExportAsView", 2875, 0, 0, kKindMethod},
};
// Count makes "GetCount" a property read on a collection, with id 2841. The same request on a
// chunk finds no such property and ends at the method GetCount, id 2435.
constexpr ClassPropertyDef kCollectionProperties[] = {
    {"Count", 2841, kArgLong, true},
    {"MaxToAdd", 2842, kArgLong, false},
    {"SkipInitial", 2843, kArgLong, false},
    {"MaxDocs", 2844, kArgLong, false},
    {"EntriesProcessed", 2845, kArgLong, true},
};
// The four JSON method names are shared with the session table, where they have ids from 1723 to
// 1727. Only the kind passed to the lookup separates them.
constexpr ClassMethodDef kDatabaseMethods[] = {
    {"", 2921, 0, 0, kKindConstructor},
    {"AddDocsWithJSON", 2922, 0, 0, kKindMethod},
    {"AddViewWithJSON", 2923, 0, 0, kKindMethod},
    {"CalculateFromJSON", 2924, 0, 0, kKindMethod},
    {"UpdateWithJSON", 2925, 0, 0, kKindMethod},
};
constexpr ClassPropertyDef kDatabaseProperties[] = {
    {"DefaultForm", 2901, kArgText, false},
    {"FilePath", 2902, kArgText, true},
    {"Server", 2903, kArgText, true},
    {"Title", 2904, kArgText, true},
    {"DefaultView", 2905, kArgText, false},
};
// RemoveFromFolder, 2976, comes before RunAgent, 2975. The order matters only between rows whose
// names are equal after folding, where the earlier one wins.
constexpr ClassMethodDef kDocumentMethods[] = {
    {"", 2971, 0, 0, kKindConstructor},
    {"AddToFolder", 2972, 0, 0, kKindMethod},
    {"ConnectRTItem", 2973, 0, 0, kKindMethod},
    {"DefineRTChunk", 2974, 0, 0, kKindMethod},
    {"RemoveFromFolder", 2976, 0, 0, kKindMethod},
    {"RunAgent", 2975, 0, 0, kKindMethod},
};
// Together with the get and set prefixes, these two rows answer four request names: GetAuthors,
// SetAuthors, GetReaders and SetReaders.
constexpr ClassPropertyDef kDocumentProperties[] = {
    {"Authors", 2951, kArgText, false},
    {"Readers", 2952, kArgText, false},
};

// clang-format on

constexpr ParamDocEntry kParamDocs[] = {
    {"AnchorText", "", nullptr},
    {"ClonedName", nullptr, nullptr},
    {"Definition", "Everything",
     "Definition of the rich text chunk, e.g., 'Table 2' or 'After Section 1'."},
    {"Fieldname", "Body", "Name of the Notes item (defaults to 'Body' for rich text fields)."},
    {"Fieldname2", nullptr, nullptr},
    {"FilePath", nullptr, nullptr},
    {"FontSpecs", "",
     "Loose description of text attributes, color, font face, and/or size."},
    {"Formula", nullptr, nullptr},
    {"Handle", nullptr, nullptr},
    {"HTMLProperties", "", nullptr},
    {"HTMLType", "XHTML", nullptr},
    {"HyperlinkText", "", nullptr},
    {"IdStr", nullptr,
     "Universal ID or Notes ID as a string. Assumed to be UNID if 32-byte hex string."},
    {"ItemList", "", "Comma-separated list of items. Single asterisk includes all Notes items."},
    {"LinkedItemList", "", nullptr},
    {"MatchFontSpecs", "", nullptr},
    {"Name", nullptr, nullptr},
    {"NoteUNID", nullptr, nullptr},
    {"Pathname", nullptr, nullptr},
    {"PopupText", nullptr, nullptr},
    {"Properties", "",
     "Property pairs such as attr='value' or JSON object representing the same properties."},
    {"RepIdOrURL", nullptr, nullptr},
    {"ReplicaID", nullptr, nullptr},
    {"Server", "", nullptr},
    {"ServerHint", "", nullptr},
    {"SubDef", "",
     "Subdefinition of a rich text chunk to narrow the scope, such as 'Row 2; Column 1' "
     "narrowing the scope of 'Table 2'."},
    {"TargetType", nullptr, nullptr},
    {"Text", "", "A text string in UTF8 format."},
    {"UNID", nullptr,
     "Either JSON doc object including id or universal ID as a 32-byte hex string."},
    {"ViewName", nullptr, nullptr},
    {"ViewUNID", nullptr, nullptr},
};

// Taking the arrays by reference lets the compiler deduce both row counts, so adding a row to a
// table needs no count updated elsewhere. A plain pointer would not match this template, which
// prevents a table from being passed without its size.
template <size_t M, size_t P>
constexpr ScriptClassTables Tables(const ClassMethodDef (&m)[M], const ClassPropertyDef (&p)[P]) {
  // The result refers to the caller's arrays and copies no rows, so the arrays must have static
  // storage, as all the tables above do.
  return {m, M, p, P};
}

// A new class needs its own line here, a case in ClassTables, and both an index and a case in
// IndexOf. If a case is left out, the new kind falls through to the session's tables.
constexpr ScriptClassTables kSessionTables = Tables(kSessionMethods, kSessionProperties);
constexpr ScriptClassTables kItemTables = Tables(kItemMethods, kItemProperties);
constexpr ScriptClassTables kChunkTables = Tables(kChunkMethods, kChunkProperties);
constexpr ScriptClassTables kCollectionTables = Tables(kCollectionMethods, kCollectionProperties);
constexpr ScriptClassTables kDatabaseTables = Tables(kDatabaseMethods, kDatabaseProperties);
constexpr ScriptClassTables kDocumentTables = Tables(kDocumentMethods, kDocumentProperties);

}  // namespace

// Gives callers the raw tables of a class, for walking all rows in table order. This includes rows
// with an empty name, which the name index leaves out. The reference is to a constant with static
// storage, so it can be kept.
const ScriptClassTables& ClassTables(ScriptObjectKind kind) {
  switch (kind) {
    case kScriptItem: return kItemTables;
    case kScriptChunk: return kChunkTables;
    case kScriptCollection: return kCollectionTables;
    case kScriptDatabase: return kDatabaseTables;
    case kScriptDocument: return kDocumentTables;
    // The session has no case of its own: its kind and any value not listed above both arrive
    // here. IndexOf has the same default, and the two must agree, or a name found through the
    // index would belong to a different class than the tables shown for that kind.
    default: return kSessionTables;
  }
}

namespace {

// Longest name any table holds, with room to spare; longer names match nothing.
constexpr size_t kNameMax = 63;

// `name` folded to lower case into buffer[kNameMax + 1]; false when it is too long.
bool Fold(const char* name, char* buffer, size_t* length) {
  // Counts the characters written so far, and ends up as the length of the name. The caller's
  // length is set only on success, so it must not be relied on after a false result.
  size_t n = 0;
  for (; name[n]; ++n) {
    // The loop has already seen that name[n] is not the terminator, so a name of exactly 63
    // characters passes and one of 64 fails here. Testing before the write keeps the buffer within
    // bounds however long the input is.
    if (n == kNameMax) return false;
    // The cast to unsigned char is required: tolower has undefined behaviour for negative values
    // other than EOF, and a byte above 127 is negative where char is signed.
    buffer[n] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[n])));
  }
  *length = n;
  // No terminating zero is written, so the buffer must be used with the length and not as a C
  // string. An empty name succeeds with length 0.
  return true;
}

// The rows of one kind by folded name (the first row of a name wins, as a search in table
// order finds it), built once: a script looks a name up for every request.
struct KindIndex {
  // This has to be a container that leaves its elements in place as it grows. A vector would move
  // the strings when it reallocates, and short strings keep their characters inside the object, so
  // views already stored in the maps would dangle. Copying a KindIndex is ruled out for the same
  // reason: the copied maps would still point into the original's keys.
  std::deque<std::string> keys;  // the folded names the maps' views point into
  // Methods and properties have separate maps because a folded name may occur in both; which one
  // is preferred is decided in FindScriptMember. The values point at the table rows themselves.
  std::unordered_map<std::string_view, const ClassMethodDef*> methods;
  std::unordered_map<std::string_view, const ClassPropertyDef*> properties;
  // Folds a table name and stores it, returning a view of the stored copy rather than of the local
  // buffer, which disappears on return. Both constructor loops use it for their map keys.
  std::string_view Key(const char* name) {
    char folded[kNameMax + 1];
    size_t n = 0;
    // Only a table row of 64 or more characters can trigger this. It stops the program when the
    // index is first built, so such a row shows up at once instead of being quietly impossible to
    // find.
    if (!Fold(name, folded, &n)) std::abort();  // the tables hold short names only
    // emplace_back returns a reference to the new element, and the view is made from that. The
    // length n is passed because the folded buffer has no terminator.
    return keys.emplace_back(folded, n);
  }
  explicit KindIndex(const ScriptClassTables& t) {
    // Rows with an empty name are skipped, so an empty request can never match one. emplace does
    // nothing when the key is already present, which is what makes the first of two equal names
    // win.
    for (size_t i = 0; i < t.methodCount; ++i)
      if (t.methods[i].name[0]) methods.emplace(Key(t.methods[i].name), &t.methods[i]);
    // Properties are stored without any get or set prefix; FindScriptMember removes the prefix
    // from the request before it searches here.
    for (size_t i = 0; i < t.propertyCount; ++i)
      if (t.properties[i].name[0]) properties.emplace(Key(t.properties[i].name), &t.properties[i]);
  }
};

// Chooses the name index for a kind, as ClassTables chooses the raw tables.
const KindIndex& IndexOf(ScriptObjectKind kind) {
  // All six indexes are built together on the first call, whatever kind is asked for.
  // Initialisation of local statics is thread-safe, and the objects are const afterwards, so later
  // calls only read them.
  static const KindIndex session(kSessionTables), item(kItemTables), chunk(kChunkTables),
      collection(kCollectionTables), database(kDatabaseTables), document(kDocumentTables);
  switch (kind) {
    case kScriptItem: return item;
    case kScriptChunk: return chunk;
    case kScriptCollection: return collection;
    case kScriptDatabase: return database;
    case kScriptDocument: return document;
    default: return session;
  }
}

}  // namespace

// Resolves a request name to a property access or a method, ignoring case. For a chunk, "GetText"
// gives the property Text with set false, "SetText" gives the same row with set true, and
// "AppendText" gives the method with id 2361. At most one of property and method is filled in.
// Whether a property may be written is not checked: "SetVersion" on the session also returns its
// row with set true, and the row's last column is there for the caller to consult.
ScriptMember FindScriptMember(ScriptObjectKind kind, const char* name) {
  ScriptMember found;
  char folded[kNameMax + 1];
  size_t n = 0;
  // A null name or one longer than 63 characters returns the default-built result, the same answer
  // as for an unknown name. The null test has to come first because Fold reads the name at once.
  if (!name || !Fold(name, folded, &n)) return found;
  const KindIndex& index = IndexOf(kind);
  // The view covers the local buffer and is used only for searching in this call; nothing stores
  // it.
  const std::string_view key(folded, n);
  // The key is already lower case, so one spelling of each prefix is enough. For names shorter
  // than three characters substr simply returns what is there, and the comparison fails.
  if (key.substr(0, 3) == "get" || key.substr(0, 3) == "set") {
    // For a key of exactly "get", substr(3) starts at the end and gives an empty view without
    // throwing. No empty key is in the map, so the search misses.
    auto p = index.properties.find(key.substr(3));
    if (p != index.properties.end()) {
      found.property = p->second;
      // The key is known to start with "get" or "set" at this point, so its first letter alone
      // tells them apart.
      found.set = key[0] == 's';
      return found;
    }
  }
  // Reached also by names that start with get or set but match no property. "GetTextValue" on a
  // chunk first looks for a property "textvalue", finds none, and is then found here under its
  // full name with id 2371. Returning early after the failed property search would make such
  // methods unreachable.
  auto m = index.methods.find(key);
  if (m != index.methods.end()) found.method = m->second;
  return found;
}

// Turns the list number of a row into a pointer to its first parameter. For AppendRTItem the
// number is 5, which leads to kChunkAppendRTItemArgs with 4 entries.
const ScriptArg* ClassMethodDef::args() const {
  // Null has two sources: number 0, whose entry in kArgLists is null, and a number of 47 or more,
  // which the bound catches before the array is read. Callers have to test for null before walking
  // the list.
  return argList < std::size(kArgLists) ? kArgLists[argList] : nullptr;
}

// Finds a chunk method by id, independently of its name. This also reaches rows that a name lookup
// cannot return, such as SetCellColor, 2394, where the property CellColor is preferred. Ids of
// other classes are not known here, so 2101 gives null.
const ClassMethodDef* FindChunkMethod(DWORD id) {
  // A batch often asks for one method many times.
  static const ClassMethodDef* last = nullptr;
  if (last && last->id == id) return last;
  // Built once, by a lambda that runs on the first call to get this far. The map holds pointers
  // into kChunkMethods, so a result remains valid after the call.
  static const std::unordered_map<DWORD, const ClassMethodDef*> byId = [] {
    std::unordered_map<DWORD, const ClassMethodDef*> map;
    for (const ClassMethodDef& m : kChunkMethods) map.emplace(m.id, &m);
    return map;
  }();
  auto it = byId.find(id);
  // An unknown id, such as the unused 2408, returns null and leaves the remembered row alone, so a
  // miss between two requests for the same method does not cost a second search.
  if (it == byId.end()) return nullptr;
  // Assigns and returns in one step, so the next request for this id ends at the comparison at the
  // top.
  return last = it->second;
}

// Finds the default and description recorded for a parameter name such as those in the ScriptArg
// lists. "fontspecs" and "FontSpecs" find the same row. The default or the description may be null
// in the row that is returned, so each needs its own test.
const ParamDocEntry* FindParamDocEntry(const char* name) {
  if (!name) return nullptr;
  // A plain scan in table order that compares whole names, so "Fieldname" does not match the row
  // for "Fieldname2". Each row must have a non-null name, because strcasecmp reads it without
  // checking.
  for (const ParamDocEntry& e : kParamDocs)
    if (strcasecmp(e.name, name) == 0) return &e;
  // Many parameters have no entry, RowCount and Col1 among them, so null is an ordinary answer
  // here and not an error.
  return nullptr;
}
