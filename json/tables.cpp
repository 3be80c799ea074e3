#include "json/tables.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <strings.h>
#include <unordered_map>

namespace {

// clang-format off
constexpr ClassMethodDef kSessionMethods[] = {
    {"New", 1710, nullptr, 0, kKindConstructor},
    {"BatchBackend", 1711, nullptr, 0, kKindMethod},
    {"BatchProcess", 1712, nullptr, 0, kKindMethod | kKindMarked},
    {"GetProperty", 1713, nullptr, 0, kKindMethod},
    {"CreateODLFile", 1714, nullptr, 0, kKindMethod | kKindMarked},
    {"CreateForm", 1715, nullptr, 0, kKindMethod},
    {"CreateImageResource", 1716, nullptr, 0, kKindMethod},
    {"CreatePage", 1717, nullptr, 0, kKindMethod},
    {"CreateSharedField", 1718, nullptr, 0, kKindMethod},
    {"CreateSubform", 1719, nullptr, 0, kKindMethod},
    {"Batch", 1720, nullptr, 0, kKindMethod},
    {"CreateFileResource", 1721, nullptr, 0, kKindMethod},
    {"GetDefaultForm", 1722, nullptr, 0, kKindMethod},
    {"UpdateWithJSON", 1723, nullptr, 0, kKindMethod},
    {"JSONScript", 1724, nullptr, 0, kKindMethod},
    {"AddDocsWithJSON", 1725, nullptr, 0, kKindMethod},
    {"AddViewWithJSON", 1726, nullptr, 0, kKindMethod},
    {"CalculateFromJSON", 1727, nullptr, 0, kKindMethod},
    {"RenderingImproved", 1728, nullptr, 0, kKindMethod},
};
constexpr ClassPropertyDef kSessionProperties[] = {
    {"SystemDefinedFaces", 1701, kArgVariant, true},
    {"Version", 1702, kArgNumber, true},
    {"CompiledVersion", 1703, kArgNumber, true},
    {"BatchRTItem", 1704, kArgItemObject, true},
};
constexpr ClassMethodDef kItemMethods[] = {
    {nullptr, 2101, nullptr, 0, kKindConstructor},
    {"Connect", 2102, nullptr, 0, kKindMethod},
    {"ConnectBackend", 2103, nullptr, 0, kKindMethod},
    {"ConnectSubformBody", 2104, nullptr, 0, kKindMethod},
    {"Copy", 2105, nullptr, 0, kKindMethod},
    {"CopyBackend", 2106, nullptr, 0, kKindMethod},
    {"Create", 2107, nullptr, 0, kKindMethod},
    {"CreateBackend", 2108, nullptr, 0, kKindMethod},
    {"DefineChunk", 2109, nullptr, 0, kKindMethod},
    {"DefineFont", 2110, nullptr, 0, kKindMethod},
    {"DefineProperty", 2111, nullptr, 0, kKindMethod | kKindMarked},
    {"Export", 2112, nullptr, 0, kKindMethod},
    {"Save", 2113, nullptr, 0, kKindMethod},
    {"SetFooter", 2114, nullptr, 0, kKindMethod},
    {"SetHeader", 2115, nullptr, 0, kKindMethod},
    {"ConnectFormBody", 2116, nullptr, 0, kKindMethod},
    {"ConnectPageBody", 2117, nullptr, 0, kKindMethod},
    {"Commit", 2118, nullptr, 0, kKindMethod},
    {"ConnectImageResource", 2119, nullptr, 0, kKindMethod},
    {"ClearStyleMappings", 2120, nullptr, 0, kKindMethod},
    {"SetStyleMapping", 2121, nullptr, 0, kKindMethod},
    {"ConnectSharedField", 2122, nullptr, 0, kKindMethod},
    {"SaveAsMime", 2123, nullptr, 0, kKindMethod},
    {"CreateMime", 2124, nullptr, 0, kKindMethod},
    {"CreateMimeBackend", 2125, nullptr, 0, kKindMethod},
    {"StoreForm", 2126, nullptr, 0, kKindMethod},
    {"UnstoreForm", 2127, nullptr, 0, kKindMethod},
    {"ConvertToMime", 2128, nullptr, 0, kKindMethod},
    {"ExportToMime", 2129, nullptr, 0, kKindMethod | kKindMarked},
    {"ExportToHTML", 2130, nullptr, 0, kKindMethod},
    {"ConnectFrameSet", 2131, nullptr, 0, kKindMethod | kKindMarked},
    {"ConvertFromMIME", 2132, nullptr, 0, kKindMethod},
    {"ConvertFromMIMEBackend", 2133, nullptr, 0, kKindMethod},
    {"GenerateMIMEForRTItem", 2134, nullptr, 0, kKindMethod},
    {"ConvertToHTML", 2135, nullptr, 0, kKindMethod | kKindMarked},
    {"ConvertFromHTML", 2136, nullptr, 0, kKindMethod | kKindMarked},
    {"ConnectFileResource", 2137, nullptr, 0, kKindMethod},
    {"ConnectXPage", 2138, nullptr, 0, kKindMethod},
    {"ConnectCustomControl", 2139, nullptr, 0, kKindMethod},
    {"SuggestOutputFormat", 2140, nullptr, 0, kKindMethod},
    {"FindDependencies", 2141, nullptr, 0, kKindMethod},
    {"CopyWithDependencies", 2142, nullptr, 0, kKindMethod},
    {"GetAsText", 2143, nullptr, 0, kKindMethod},
    {"SetAsText", 2144, nullptr, 0, kKindMethod},
    {"LinkMatching", 2145, nullptr, 0, kKindMethod},
    {"ExportToEPub", 2146, nullptr, 0, kKindMethod},
    {"ExportToEML", 2147, nullptr, 0, kKindMethod},
    {"ExportToMHT", 2148, nullptr, 0, kKindMethod},
    {"RenderNote", 2149, nullptr, 0, kKindMethod},
    {"RenderNoteBackend", 2150, nullptr, 0, kKindMethod},
    {"ExportToICS", 2151, nullptr, 0, kKindMethod | kKindMarked},
    {"UpdateWithJSON", 2152, nullptr, 0, kKindMethod},
    {"GetJSON", 2153, nullptr, 0, kKindMethod},
    {"JSONScript", 2154, nullptr, 0, kKindMethod},
    {"AppendFieldsWithJSON", 2155, nullptr, 0, kKindMethod},
};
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
constexpr ScriptArg kChunkAppendAnchorArgs[] = {{"AnchorText", kArgText}};
constexpr ScriptArg kChunkAppendNewLinesArgs[] = {{"Count", kArgInteger}, {"NewParagraph", kArgOptionalInteger}};
constexpr ScriptArg kChunkAppendRowArgs[] = {{"CopyContents", kArgOptionalInteger}, {"RowToCopy", kArgOptionalInteger}, {"Col1", kArgOptionalVariant}, {"Col2", kArgOptionalVariant}, {"Col3", kArgOptionalVariant}, {"Col4", kArgOptionalVariant}, {"Col5", kArgOptionalVariant}, {"Col6", kArgOptionalVariant}, {"Col7", kArgOptionalVariant}, {"Col8", kArgOptionalVariant}, {"Col9", kArgOptionalVariant}, {"Col10", kArgOptionalVariant}, {"Col11", kArgOptionalVariant}, {"Col12", kArgOptionalVariant}, {"Col13", kArgOptionalVariant}, {"Col14", kArgOptionalVariant}, {"Col15", kArgOptionalVariant}, {"Col16", kArgOptionalVariant}, {"Col17", kArgOptionalVariant}, {"Col18", kArgOptionalVariant}, {"Col19", kArgOptionalVariant}, {"Col20", kArgOptionalVariant}};
constexpr ScriptArg kChunkAppendRTChunkArgs[] = {{"Chunk", kArgChunkObject}, {"RespectParagraphStyles", kArgOptionalInteger}};
constexpr ScriptArg kChunkAppendRTItemArgs[] = {{"ServerOrRTItem", kArgVariant}, {"FilePath", kArgOptionalText}, {"NoteID", kArgOptionalText}, {"Fieldname", kArgOptionalText}};
constexpr ScriptArg kChunkAppendSubformBodyArgs[] = {{"Name", kArgText}};
constexpr ScriptArg kChunkAppendTableArgs[] = {{"RowCount", kArgInteger}, {"ColumnCount", kArgInteger}, {"TableProperties", kArgOptionalVariant}, {"Col1", kArgOptionalVariant}, {"Col2", kArgOptionalVariant}, {"Col3", kArgOptionalVariant}, {"Col4", kArgOptionalVariant}, {"Col5", kArgOptionalVariant}, {"Col6", kArgOptionalVariant}, {"Col7", kArgOptionalVariant}, {"Col8", kArgOptionalVariant}, {"Col9", kArgOptionalVariant}, {"Col10", kArgOptionalVariant}, {"Col11", kArgOptionalVariant}, {"Col12", kArgOptionalVariant}, {"Col13", kArgOptionalVariant}, {"Col14", kArgOptionalVariant}, {"Col15", kArgOptionalVariant}, {"Col16", kArgOptionalVariant}, {"Col17", kArgOptionalVariant}, {"Col18", kArgOptionalVariant}, {"Col19", kArgOptionalVariant}, {"Col20", kArgOptionalVariant}};
constexpr ScriptArg kChunkAppendTabsArgs[] = {{"Count", kArgInteger}};
constexpr ScriptArg kChunkAppendTextArgs[] = {{"Text", kArgText}, {"FontSpecs", kArgOptionalText}};
constexpr ScriptArg kChunkChangeFontArgs[] = {{"FontSpecs", kArgText}, {"MatchFontSpecs", kArgOptionalText}, {"IncludeNonTextFlag", kArgOptionalInteger}};
constexpr ScriptArg kChunkFontInUseArgs[] = {{"FontSpecs", kArgText}};
constexpr ScriptArg kChunkGetTextValueArgs[] = {{"SubDef", kArgText}};
constexpr ScriptArg kChunkHighlightArgs[] = {{"IncludeNonText", kArgOptionalInteger}};
constexpr ScriptArg kChunkHighlightTextArgs[] = {{"Text", kArgText}};
constexpr ScriptArg kChunkInsertAnchorArgs[] = {{"AnchorText", kArgText}};
constexpr ScriptArg kChunkInsertNewLinesArgs[] = {{"Count", kArgInteger}, {"NewParagraph", kArgOptionalInteger}};
constexpr ScriptArg kChunkInsertRowArgs[] = {{"CopyContents", kArgOptionalInteger}, {"RowToCopy", kArgOptionalInteger}, {"Col1", kArgOptionalVariant}, {"Col2", kArgOptionalVariant}, {"Col3", kArgOptionalVariant}, {"Col4", kArgOptionalVariant}, {"Col5", kArgOptionalVariant}, {"Col6", kArgOptionalVariant}, {"Col7", kArgOptionalVariant}, {"Col8", kArgOptionalVariant}, {"Col9", kArgOptionalVariant}, {"Col10", kArgOptionalVariant}, {"Col11", kArgOptionalVariant}, {"Col12", kArgOptionalVariant}, {"Col13", kArgOptionalVariant}, {"Col14", kArgOptionalVariant}, {"Col15", kArgOptionalVariant}, {"Col16", kArgOptionalVariant}, {"Col17", kArgOptionalVariant}, {"Col18", kArgOptionalVariant}, {"Col19", kArgOptionalVariant}, {"Col20", kArgOptionalVariant}};
constexpr ScriptArg kChunkInsertSubformBodyArgs[] = {{"Name", kArgText}};
constexpr ScriptArg kChunkInsertTableArgs[] = {{"RowCount", kArgInteger}, {"ColumnCount", kArgInteger}, {"TableProperties", kArgOptionalVariant}, {"Col1", kArgOptionalVariant}, {"Col2", kArgOptionalVariant}, {"Col3", kArgOptionalVariant}, {"Col4", kArgOptionalVariant}, {"Col5", kArgOptionalVariant}, {"Col6", kArgOptionalVariant}, {"Col7", kArgOptionalVariant}, {"Col8", kArgOptionalVariant}, {"Col9", kArgOptionalVariant}, {"Col10", kArgOptionalVariant}, {"Col11", kArgOptionalVariant}, {"Col12", kArgOptionalVariant}, {"Col13", kArgOptionalVariant}, {"Col14", kArgOptionalVariant}, {"Col15", kArgOptionalVariant}, {"Col16", kArgOptionalVariant}, {"Col17", kArgOptionalVariant}, {"Col18", kArgOptionalVariant}, {"Col19", kArgOptionalVariant}, {"Col20", kArgOptionalVariant}};
constexpr ScriptArg kChunkInsertTabsArgs[] = {{"Count", kArgInteger}};
constexpr ScriptArg kChunkInsertTextArgs[] = {{"Text", kArgText}, {"FontSpecs", kArgOptionalText}};
constexpr ScriptArg kChunkRemoveLinksArgs[] = {{"ExcludeURLs", kArgOptionalInteger}};
constexpr ScriptArg kChunkReplaceTextArgs[] = {{"Target", kArgText}, {"ReplaceWith", kArgText}, {"Include_Filter", kArgOptionalText}};
constexpr ScriptArg kChunkSetTextValueArgs[] = {{"SubDef", kArgText}, {"Text", kArgOptionalText}, {"FontSpecs", kArgOptionalText}};
constexpr ScriptArg kChunkSortByRowArgs[] = {{"Row", kArgInteger}, {"SkipTitle", kArgOptionalInteger}, {"NumericSort", kArgOptionalInteger}, {"ReverseSort", kArgOptionalInteger}, {"Properties", kArgOptionalText}};
constexpr ScriptArg kChunkZoomInArgs[] = {{"Definition", kArgText}};
constexpr ScriptArg kChunkGetNextChunkArgs[] = {{"InsideChunkFlag", kArgOptionalInteger}};
constexpr ScriptArg kChunkAppendFieldArgs[] = {{"Fieldname", kArgText}, {"FieldType", kArgOptionalText}, {"EditType", kArgOptionalText}, {"DefaultFormula", kArgOptionalText}, {"InputTranslation", kArgOptionalText}, {"InputValidation", kArgOptionalText}, {"FontSpecs", kArgOptionalText}, {"Choices", kArgOptionalText}, {"Description", kArgOptionalText}, {"Properties", kArgOptionalText}};
constexpr ScriptArg kChunkChangeTableArgs[] = {{"TableProperties", kArgText}};
constexpr ScriptArg kChunkInsertFieldArgs[] = {{"Fieldname", kArgText}, {"FieldType", kArgOptionalText}, {"EditType", kArgOptionalText}, {"DefaultFormula", kArgOptionalText}, {"InputTranslation", kArgOptionalText}, {"InputValidation", kArgOptionalText}, {"FontSpecs", kArgOptionalText}, {"Choices", kArgOptionalText}, {"Description", kArgOptionalText}, {"Properties", kArgOptionalText}};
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
constexpr ScriptArg kChunkGetEncodedValueArgs[] = {{"ApproximateBufferMaximum", kArgOptionalLong}, {"ObjectToEncode", kArgOptionalText}, {"Encoding", kArgOptionalText}};
constexpr ClassMethodDef kChunkMethods[] = {
    {"New", 2350, nullptr, 0, kKindConstructor},
    {"AppendAnchor", 2351, kChunkAppendAnchorArgs, 1, kKindMethod},
    {"AppendImportFile", 2352, nullptr, 0, kKindMethod},
    {"AppendLink", 2353, nullptr, 0, kKindMethod},
    {"AppendNewLines", 2354, kChunkAppendNewLinesArgs, 2, kKindMethod},
    {"AppendRow", 2355, kChunkAppendRowArgs, 22, kKindMethod},
    {"AppendRTChunk", 2356, kChunkAppendRTChunkArgs, 2, kKindMethod},
    {"AppendRTItem", 2357, kChunkAppendRTItemArgs, 4, kKindMethod},
    {"AppendSubformBody", 2358, kChunkAppendSubformBodyArgs, 1, kKindMethod},
    {"AppendTable", 2359, kChunkAppendTableArgs, 23, kKindMethod},
    {"AppendTabs", 2360, kChunkAppendTabsArgs, 1, kKindMethod},
    {"AppendText", 2361, kChunkAppendTextArgs, 2, kKindMethod},
    {"ChangeDoclinks", 2362, nullptr, 0, kKindMethod},
    {"ChangeFont", 2363, kChunkChangeFontArgs, 3, kKindMethod},
    {"ChangeParagraph", 2364, nullptr, 0, kKindMethod},
    {"DefineSubChunk", 2365, nullptr, 0, kKindMethod},
    {"Remove", 2366, nullptr, 0, kKindMethod},
    {"ExportGraphic", 2367, nullptr, 0, kKindMethod},
    {"FontInUse", 2368, kChunkFontInUseArgs, 1, kKindMethod},
    {"GetNextTarget", 2369, nullptr, 0, kKindMethod},
    {"GetPreviousTarget", 2370, nullptr, 0, kKindMethod},
    {"GetTextValue", 2371, kChunkGetTextValueArgs, 1, kKindMethod},
    {"Highlight", 2372, kChunkHighlightArgs, 1, kKindMethod},
    {"HighlightText", 2373, kChunkHighlightTextArgs, 1, kKindMethod},
    {"InsertAnchor", 2374, kChunkInsertAnchorArgs, 1, kKindMethod},
    {"InsertImportFile", 2375, nullptr, 0, kKindMethod},
    {"InsertLink", 2376, nullptr, 0, kKindMethod},
    {"InsertNewLines", 2377, kChunkInsertNewLinesArgs, 2, kKindMethod},
    {"InsertRow", 2378, kChunkInsertRowArgs, 22, kKindMethod},
    {"InsertRTChunk", 2379, nullptr, 0, kKindMethod},
    {"InsertRTItem", 2380, nullptr, 0, kKindMethod},
    {"InsertSubformBody", 2381, kChunkInsertSubformBodyArgs, 1, kKindMethod},
    {"InsertTable", 2382, kChunkInsertTableArgs, 23, kKindMethod},
    {"InsertTabs", 2383, kChunkInsertTabsArgs, 1, kKindMethod},
    {"InsertText", 2384, kChunkInsertTextArgs, 2, kKindMethod},
    {"LinkByData", 2385, nullptr, 0, kKindMethod},
    {"LinkMatching", 2386, nullptr, 0, kKindMethod},
    {"MakeLink", 2387, nullptr, 0, kKindMethod},
    {"MakeLinkByData", 2388, nullptr, 0, kKindMethod},
    {"RemoveHotspots", 2389, nullptr, 0, kKindMethod},
    {"RemoveLinks", 2390, kChunkRemoveLinksArgs, 1, kKindMethod},
    {"RemoveSections", 2391, nullptr, 0, kKindMethod},
    {"ReplaceText", 2392, kChunkReplaceTextArgs, 3, kKindMethod},
    {"SetCellBorders", 2393, nullptr, 0, kKindMethod},
    {"SetCellColor", 2394, nullptr, 0, kKindMethod},
    {"SetTextValue", 2395, kChunkSetTextValueArgs, 3, kKindMethod},
    {"Sort", 2396, nullptr, 0, kKindMethod},
    {"SortByRow", 2397, kChunkSortByRowArgs, 5, kKindMethod},
    {"UserActOnText", 2398, nullptr, 0, kKindMethod},
    {"UserReplaceText", 2399, nullptr, 0, kKindMethod},
    {"ZoomIn", 2400, kChunkZoomInArgs, 1, kKindMethod},
    {"ZoomOnProperty", 2401, nullptr, 0, kKindMethod | kKindMarked},
    {"ZoomOut", 2402, nullptr, 0, kKindMethod},
    {"GetNextChunk", 2403, kChunkGetNextChunkArgs, 1, kKindMethod},
    {"MakeSection", 2404, nullptr, 0, kKindMethod},
    {"MergeCells", 2405, nullptr, 0, kKindMethod},
    {"SplitCells", 2406, nullptr, 0, kKindMethod},
    {"GetCellBorder", 2407, nullptr, 0, kKindMethod},
    {"AppendPageBreak", 2409, nullptr, 0, kKindMethod},
    {"InsertPageBreak", 2410, nullptr, 0, kKindMethod},
    {"AppendField", 2411, kChunkAppendFieldArgs, 10, kKindMethod},
    {"ChangeProperty", 2412, nullptr, 0, kKindMethod},
    {"ChangeTable", 2413, kChunkChangeTableArgs, 1, kKindMethod},
    {"GetTableProperties", 2414, nullptr, 0, kKindMethod},
    {"InsertField", 2415, kChunkInsertFieldArgs, 10, kKindMethod},
    {"UserModifyField", 2416, nullptr, 0, kKindMethod},
    {"AppendParagraph", 2417, nullptr, 0, kKindMethod},
    {"GetUnformattedText", 2418, kChunkGetUnformattedTextArgs, 1, kKindMethod},
    {"GenerateXML", 2419, kChunkGenerateXMLArgs, 3, kKindMethod},
    {"GenerateXXX", 2420, nullptr, 0, kKindMethod | kKindMarked},
    {"GetHTMLValue", 2421, nullptr, 0, kKindMethod},
    {"SetHTMLValue", 2422, nullptr, 0, kKindMethod},
    {"AppendHotspot", 2423, nullptr, 0, kKindMethod},
    {"AppendResource", 2424, nullptr, 0, kKindMethod},
    {"InsertHotspot", 2425, nullptr, 0, kKindMethod | kKindMarked},
    {"InsertResource", 2426, nullptr, 0, kKindMethod},
    {"FindTextChunk", 2427, nullptr, 0, kKindMethod},
    {"ChangeResource", 2428, nullptr, 0, kKindMethod},
    {"InsertParagraph", 2429, nullptr, 0, kKindMethod},
    {"RemoveFields", 2430, nullptr, 0, kKindMethod},
    {"GenerateHTML", 2431, kChunkGenerateHTMLArgs, 3, kKindMethod},
    {"GetLastTarget", 2432, nullptr, 0, kKindMethod},
    {"AppendXML", 2433, kChunkAppendXMLArgs, 2, kKindMethod | kKindMarked},
    {"InsertXML", 2434, kChunkInsertXMLArgs, 2, kKindMethod | kKindMarked},
    {"GetCount", 2435, kChunkGetCountArgs, 1, kKindMethod},
    {"GetTargetProperties", 2436, nullptr, 0, kKindMethod},
    {"SetTargetProperties", 2437, nullptr, 0, kKindMethod},
    {"AppendGraphic", 2438, kChunkAppendGraphicArgs, 3, kKindMethod},
    {"InsertGraphic", 2439, kChunkInsertGraphicArgs, 3, kKindMethod},
    {"AppendMimePart", 2440, nullptr, 0, kKindMethod},
    {"InsertMimePart", 2441, nullptr, 0, kKindMethod},
    {"AppendLayer", 2442, nullptr, 0, kKindMethod},
    {"AppendViewAsTable", 2443, nullptr, 0, kKindMethod},
    {"FindNamedChunk", 2444, nullptr, 0, kKindMethod},
    {"InsertLayer", 2445, nullptr, 0, kKindMethod},
    {"InsertViewAsTable", 2446, nullptr, 0, kKindMethod},
    {"SetImageHotspot", 2447, nullptr, 0, kKindMethod},
    {"AppendHTML", 2448, kChunkAppendHTMLArgs, 3, kKindMethod},
    {"InsertHTML", 2449, kChunkInsertHTMLArgs, 3, kKindMethod},
    {"AppendMatching", 2801, nullptr, 0, kKindMethod},
    {"HighlightMatching", 2802, nullptr, 0, kKindMethod},
    {"InsertMatching", 2803, nullptr, 0, kKindMethod},
    {"KeywordMatching", 2804, nullptr, 0, kKindMethod},
    {"PopupMatching", 2805, nullptr, 0, kKindMethod},
    {"ReplaceMatching", 2806, nullptr, 0, kKindMethod},
    {"ConvertBitmaps", 2807, kChunkConvertBitmapsArgs, 1, kKindMethod},
    {"AppendFormBody", 2808, kChunkAppendFormBodyArgs, 1, kKindMethod},
    {"AppendPageBody", 2809, kChunkAppendPageBodyArgs, 1, kKindMethod},
    {"InsertFormBody", 2810, kChunkInsertFormBodyArgs, 1, kKindMethod},
    {"InsertPageBody", 2811, kChunkInsertPageBodyArgs, 1, kKindMethod},
    {"AppendFileAttachment", 2812, nullptr, 0, kKindMethod},
    {"InsertFileAttachment", 2813, nullptr, 0, kKindMethod},
    {"RefreshAttachmentIcon", 2814, nullptr, 0, kKindMethod},
    {"RenameAttachment", 2815, nullptr, 0, kKindMethod},
    {"WikiMatching", 2816, nullptr, 0, kKindMethod},
    {"RegexHighlight", 2817, nullptr, 0, kKindMethod},
    {"RegexKeywords", 2818, nullptr, 0, kKindMethod},
    {"RegexLink", 2819, nullptr, 0, kKindMethod},
    {"RegexPopup", 2820, nullptr, 0, kKindMethod},
    {"RegexReplace", 2821, nullptr, 0, kKindMethod},
    {"FixupGraphics", 2822, nullptr, 0, kKindMethod},
    {"VerifyGraphics", 2823, nullptr, 0, kKindMethod},
    {"ChangeLanguage", 2824, nullptr, 0, kKindMethod},
    {"GetEncodedValue", 2825, kChunkGetEncodedValueArgs, 3, kKindMethod},
    {"ExtractOLEFile", 2826, nullptr, 0, kKindMethod},
    {"ResetGraphicDims", 2827, nullptr, 0, kKindMethod},
    {"Fixup", 2828, nullptr, 0, kKindMethod | kKindMarked},
    {"AppendRenderedNote", 2829, nullptr, 0, kKindMethod},
    {"JSONScript", 2830, nullptr, 0, kKindMethod},
    {"AppendFieldsWithJSON", 2831, nullptr, 0, kKindMethod},
    {"DefineChunk", 2832, nullptr, 0, kKindMethod | kKindMarked},
    {"ReplaceTextWithJSON", 2833, nullptr, 0, kKindMethod},
    {"AppendPassthruHTML", 2834, nullptr, 0, kKindMethod},
    {"InsertPassthruHTML", 2835, nullptr, 0, kKindMethod},
};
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
    {nullptr, 2325, kArgText, true},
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
constexpr ClassMethodDef kCollectionMethods[] = {
    {"New", 2851, nullptr, 0, kKindConstructor},
    {"AddByFormula", 2852, nullptr, 0, kKindMethod},
    {"AddByFTSearch", 2853, nullptr, 0, kKindMethod},
    {"AddByView", 2854, nullptr, 0, kKindMethod},
    {"AddDoc", 2855, nullptr, 0, kKindMethod},
    {"AddDocBackend", 2856, nullptr, 0, kKindMethod},
    {"AddLinked", 2857, nullptr, 0, kKindMethod},
    {"ExportToCSV", 2858, nullptr, 0, kKindMethod},
    {"ExportToEPub", 2860, nullptr, 0, kKindMethod},
    {"ExportToHTML", 2861, nullptr, 0, kKindMethod},
    {"ExportToJSON", 2862, nullptr, 0, kKindMethod},
    {"ExportToEML", 2859, nullptr, 0, kKindMethod},
    {"ExportToMHT", 2863, nullptr, 0, kKindMethod},
    {"GenerateCSV", 2864, nullptr, 0, kKindMethod},
    {"GenerateHTML", 2865, nullptr, 0, kKindMethod},
    {"GenerateJSON", 2866, nullptr, 0, kKindMethod},
    {"GenerateMHT", 2867, nullptr, 0, kKindMethod | kKindMarked},
    {"SortCollection", 2868, nullptr, 0, kKindMethod},
    {"ExportToXML", 2869, nullptr, 0, kKindMethod},
    {"GenerateXML", 2870, nullptr, 0, kKindMethod},
    {"GetDocByUNID", 2871, nullptr, 0, kKindMethod},
    {"GetFirstDoc", 2872, nullptr, 0, kKindMethod},
    {"GetNextDoc", 2873, nullptr, 0, kKindMethod},
    {"RenderingImproved", 2874, nullptr, 0, kKindMethod},
    {"ExportAsView", 2875, nullptr, 0, kKindMethod},
};
constexpr ClassPropertyDef kCollectionProperties[] = {
    {"Count", 2841, kArgLong, true},
    {"MaxToAdd", 2842, kArgLong, false},
    {"SkipInitial", 2843, kArgLong, false},
    {"MaxDocs", 2844, kArgLong, false},
    {"EntriesProcessed", 2845, kArgLong, true},
};
constexpr ClassMethodDef kDatabaseMethods[] = {
    {nullptr, 2921, nullptr, 0, kKindConstructor},
    {"AddDocsWithJSON", 2922, nullptr, 0, kKindMethod},
    {"AddViewWithJSON", 2923, nullptr, 0, kKindMethod},
    {"CalculateFromJSON", 2924, nullptr, 0, kKindMethod},
    {"UpdateWithJSON", 2925, nullptr, 0, kKindMethod},
};
constexpr ClassPropertyDef kDatabaseProperties[] = {
    {"DefaultForm", 2901, kArgText, false},
    {"FilePath", 2902, kArgText, true},
    {"Server", 2903, kArgText, true},
    {"Title", 2904, kArgText, true},
    {"DefaultView", 2905, kArgText, false},
};
constexpr ClassMethodDef kDocumentMethods[] = {
    {nullptr, 2971, nullptr, 0, kKindConstructor},
    {"AddToFolder", 2972, nullptr, 0, kKindMethod},
    {"ConnectRTItem", 2973, nullptr, 0, kKindMethod},
    {"DefineRTChunk", 2974, nullptr, 0, kKindMethod},
    {"RemoveFromFolder", 2976, nullptr, 0, kKindMethod},
    {"RunAgent", 2975, nullptr, 0, kKindMethod},
};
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

template <size_t M, size_t P>
constexpr ScriptClassTables Tables(const ClassMethodDef (&m)[M], const ClassPropertyDef (&p)[P]) {
  return {m, M, p, P};
}

constexpr ScriptClassTables kSessionTables = Tables(kSessionMethods, kSessionProperties);
constexpr ScriptClassTables kItemTables = Tables(kItemMethods, kItemProperties);
constexpr ScriptClassTables kChunkTables = Tables(kChunkMethods, kChunkProperties);
constexpr ScriptClassTables kCollectionTables = Tables(kCollectionMethods, kCollectionProperties);
constexpr ScriptClassTables kDatabaseTables = Tables(kDatabaseMethods, kDatabaseProperties);
constexpr ScriptClassTables kDocumentTables = Tables(kDocumentMethods, kDocumentProperties);

}  // namespace

const ScriptClassTables& ClassTables(ScriptObjectKind kind) {
  switch (kind) {
    case kScriptItem: return kItemTables;
    case kScriptChunk: return kChunkTables;
    case kScriptCollection: return kCollectionTables;
    case kScriptDatabase: return kDatabaseTables;
    case kScriptDocument: return kDocumentTables;
    default: return kSessionTables;
  }
}

namespace {

// Longest name any table holds, with room to spare; longer names match nothing.
constexpr size_t kNameMax = 63;

// `name` folded to lower case into buffer[kNameMax + 1]; false when it is too long.
bool Fold(const char* name, char* buffer, size_t* length) {
  size_t n = 0;
  for (; name[n]; ++n) {
    if (n == kNameMax) return false;
    buffer[n] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[n])));
  }
  *length = n;
  return true;
}

// The rows of one kind by folded name (the first row of a name wins, as a search in table
// order finds it), built once: a script looks a name up for every request.
struct KindIndex {
  std::deque<std::string> keys;  // the folded names the maps' views point into
  std::unordered_map<std::string_view, const ClassMethodDef*> methods;
  std::unordered_map<std::string_view, const ClassPropertyDef*> properties;
  std::string_view Key(const char* name) {
    char folded[kNameMax + 1];
    size_t n = 0;
    if (!Fold(name, folded, &n)) std::abort();  // the tables hold short names only
    return keys.emplace_back(folded, n);
  }
  explicit KindIndex(const ScriptClassTables& t) {
    for (size_t i = 0; i < t.methodCount; ++i)
      if (t.methods[i].name) methods.emplace(Key(t.methods[i].name), &t.methods[i]);
    for (size_t i = 0; i < t.propertyCount; ++i)
      if (t.properties[i].name) properties.emplace(Key(t.properties[i].name), &t.properties[i]);
  }
};

const KindIndex& IndexOf(ScriptObjectKind kind) {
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

ScriptMember FindScriptMember(ScriptObjectKind kind, const char* name) {
  ScriptMember found;
  char folded[kNameMax + 1];
  size_t n = 0;
  if (!name || !Fold(name, folded, &n)) return found;
  const KindIndex& index = IndexOf(kind);
  const std::string_view key(folded, n);
  if (key.substr(0, 3) == "get" || key.substr(0, 3) == "set") {
    auto p = index.properties.find(key.substr(3));
    if (p != index.properties.end()) {
      found.property = p->second;
      found.set = key[0] == 's';
      return found;
    }
  }
  auto m = index.methods.find(key);
  if (m != index.methods.end()) found.method = m->second;
  return found;
}

const ClassMethodDef* FindChunkMethod(DWORD id) {
  // A batch often asks for one method many times.
  static const ClassMethodDef* last = nullptr;
  if (last && last->id == id) return last;
  static const std::unordered_map<DWORD, const ClassMethodDef*> byId = [] {
    std::unordered_map<DWORD, const ClassMethodDef*> map;
    for (const ClassMethodDef& m : kChunkMethods) map.emplace(m.id, &m);
    return map;
  }();
  auto it = byId.find(id);
  if (it == byId.end()) return nullptr;
  return last = it->second;
}

const ParamDocEntry* FindParamDocEntry(const char* name) {
  if (!name) return nullptr;
  for (const ParamDocEntry& e : kParamDocs)
    if (strcasecmp(e.name, name) == 0) return &e;
  return nullptr;
}
