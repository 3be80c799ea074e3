// The rich-text chunk: a region of one rich-text item, named by a chunk definition such as
// "Table 2; Row 3". A chunk is bound to its item, registered with the session, and destroyed
// by its host, its item or the session's teardown. Its methods read and alter the rich text
// through one pass of the alteration engine each (AlterRichText).
//
// TolvaRTComparison holds the settings of rich-text comparisons.
//
// The public fields are read and written by host bindings: their order and meaning are fixed.
// On 64-bit Linux the byte sizes differ from a 32-bit build; only order and meaning are kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/types.h"
#include "tolva/session.h"

class TolvaRTItem;
class TolvaRTChunk;
class TolvaCollection;
struct RecordList;
struct chunkdef_info;
struct SortRow;
struct zipstorage;
struct OccurrenceCensus;
struct _Image_Offset_Info;  // render/context.h

using ActOnTextFn = WORD (*)(TolvaRTChunk* chunk, const char* text, WORD length);
using QueryLinkDataFn = WORD (*)(TolvaRTChunk* chunk, WORD linkType, const char* replica,
                                 WORD replicaLength, const TIMEDATE* replicaId,
                                 const UNIVERSALNOTEID* view, const UNIVERSALNOTEID* note,
                                 const char* text1, WORD length1, const char* text2,
                                 WORD length2, const char* text3, WORD length3);
using QueryExportNamesFn = int (*)(TolvaRTChunk* chunk, const char* text1, const char* text2,
                                   const char* text3);

constexpr WORD kChunkStateTag = 2660;

// The size of the name buffer GenerateHTMLToMime fills with the name of the attachment its
// rendering spilled into: the name and its closing NUL.
constexpr size_t kSpillNameSize = 64;

// One of the five field work blocks (one segment each) that AppendField and the field builders
// fill for one call: the memory handle and its locked address.
struct ChunkFieldSlot {
  DHANDLE handle;
  void* data;
};

// The chunk's private state.
struct ChunkState {
  WORD tag = kChunkStateTag;
  DWORD RepeatPass = 0;                 // a matching pass asks for another pass
  chunkdef_info* DefinitionChain = nullptr;  // owned
  void* ActiveRenderContext = nullptr;
  DWORD SingleTarget = 0;               // the definition names exactly one target
  ActOnTextFn ActOnText = nullptr;
  QueryLinkDataFn QueryLinkData = nullptr;
  QueryExportNamesFn QueryExportNames = nullptr;
  WORD SortRowCount = 0;
  SortRow* SortRows = nullptr;
  void* CompiledRegex = nullptr;        // pcre2_code*, owned by the call that compiled it
  // A style sheet the HTML import reads before the page's own (the item's HTML conversion
  // puts its UseStyleSheet= resource here), borrowed; null when none.
  const char* StyleSheetText = nullptr;
  size_t StyleSheetLength = 0;
  // The parts of the MIME message whose HTML is imported (ImportMimeParts of the import: the
  // pictures "cid:" references name), borrowed; null when none.
  const void* MimeParts = nullptr;
  // The records whose HTML text a "BodyContext" import reads (another item's, read whole
  // before the import), borrowed; null: the chunk's own item.
  const RecordList* SourceRecords = nullptr;
  // For the one query pass that counts an element's occurrences (engine/census.h), borrowed;
  // null otherwise.
  OccurrenceCensus* Census = nullptr;
};

class TolvaRTChunk {
 public:
  LSXLsiSession* session;
  TolvaRTItem* item;
  TolvaRTChunk* nextChunk;              // session's chunk list
  char* Definition;                     // printed definition (heap), or null
  char* UnzoomedDefinition;             // saved by the first ZoomIn (heap), or null
  WORD LastTargetKind;                  // kind of the definition's last element
  WORD Status;                          // status word of the last call (0 success)
  WORD ExtendedCode;                    // secondary code of the last call
  WORD AccentSensitive;
  WORD CaseSensitive;
  WORD RegularExpression;
  WORD SearchWordBoundaries;
  WORD SetImpliedProperties;
  WORD TextWildcards;
  DWORD AppendMode;                     // 1: content goes at the chunk's end; 0: its start
  DWORD reserved;
  WORD EventRetshort1;
  WORD EventRetShort2;
  // Six host-settable texts (heap), or null: by their names, or by number from 0.
  union {
    char* eventRetStrings[6];
    struct {
      char* EventretString1;
      char* EventretString2;
      char* EventRetString3;
      char* EventRetstring4;
      char* EventRetString5;
      char* EventretString6;
    };
  };
  ChunkState* state;
  // The host's answer to the last QueryLinkData or QueryExportNames event (the host's texts,
  // or null), read by the renderer after the event.
  WORD LinkAnswerMode = 0;
  char* LinkAnswerText1 = nullptr;
  char* LinkAnswerText2 = nullptr;
  char* LinkAnswerText3 = nullptr;
  ChunkFieldSlot fieldSlots[5];         // field work blocks, held only during one call

  TolvaRTChunk(LSXLsiSession* session, TolvaRTItem* item);
  ~TolvaRTChunk();
  TolvaRTChunk(const TolvaRTChunk&) = delete;
  TolvaRTChunk& operator=(const TolvaRTChunk&) = delete;

  // --- object, callbacks, return texts ---------------------------------------------------------
  void SetActOnText(ActOnTextFn callback);
  void SetEventRetString(WORD n, const char* text, WORD length);
  void CleanupEventRetString(WORD n);
  char*& EventRetString(int n);         // text field n (1 to 6)
  void RaiseActOnText(const char* text, WORD length);
  void RaiseQueryLinkData(const char* text, WORD ignored, WORD linkType, const char* replica,
                          const char* viewUnid, const char* noteUnid, const char* text1,
                          const char* text2, const char* text3);
  void RaiseQueryExportNames(const char* text1, const char* text2, const char* text3);
  int RaiseReplaceHTMLScripting(const char* a, const char* b, const char* c, const char* d,
                                const char* e);

  // --- alteration calls ----------------------------------------------------------------------
  void AlterRichText(WORD action, DWORD arg1, DWORD arg2, DWORD arg3, DWORD arg4,
                     const char* text1, const char* text2, const char* subDefinition,
                     TolvaRTChunk* other);
  void AlterMIME(WORD action, DWORD arg1, DWORD arg2, DWORD arg3, DWORD arg4,
                 const char* text1, const char* text2, const char* subDefinition,
                 TolvaRTChunk* other);
  int Exists();
  DWORD GetTextValue(const char* subDefinition, char* buffer, DWORD size, int flag,
                     const char* options);
  WORD SetTextValue(const char* subDefinition, char* text, WORD length, const char* options);

  // --- definitions, zooming, navigation ------------------------------------------------------
  // Writes the chain's definition text into `buffer` (`size` bytes, cut at the end).
  void CalculateDefinition(const chunkdef_info* chain, char* buffer, size_t size);
  TolvaRTChunk* DefineChunk(TolvaRTItem* item, const char* definition);
  TolvaRTChunk* DefineSubChunk(const char* subDefinition);
  int ZoomIn(const char* subDefinition);
  void ZoomOut();
  int GetNextTarget();
  int GetNextTarget(int ignored);
  int GetPreviousTarget();
  int GetPreviousTarget(int ignored);
  int GetLastTarget();
  int GetLastTarget(int ignored);
  long GetCount(const char* kindName);

  // --- properties ----------------------------------------------------------------------------
  WORD GetPropertyInternal(const char* name, char* buffer, WORD size, double* number,
                           WORD numeric, const char* text2, const char* subDefinition);
  WORD GetPropertyText(const char* name, char* buffer, WORD size);
  WORD GetPropertyText(const char* name, char* buffer, WORD size, const char* subDefinition);
  WORD GetPropertyText(const char* name, char* buffer, WORD size, const char* pattern,
                       const char* separator);
  WORD GetPropertyText(const char* name, char* buffer, WORD size, const char* pattern,
                       const char* separator, const char* subDefinition);
  double GetPropertyNumber(const char* name);
  double GetPropertyNumber(const char* name, const char* subDefinition);
  int SetPropertyNumber(const char* name, double value);
  int SetPropertyNumber(const char* name, double value, const char* subDefinition);
  int SetPropertyText(const char* name, const char* value, WORD length);
  int SetPropertyText(const char* name, const char* value, WORD length,
                      const char* subDefinition);

  // --- append and insert -----------------------------------------------------------------------
  WORD AppendText(const char* text, WORD length, const char* fontSpec);
  WORD InsertText(const char* text, WORD length, const char* fontSpec);
  WORD AppendPassthruHTML(const char* text, WORD length, const char* fontSpec);
  WORD InsertPassthruHTML(const char* text, WORD length, const char* fontSpec);
  WORD AppendTextInternal(const char* text, WORD length, const char* fontSpec, DWORD mode,
                          int passthru);
  WORD AppendTabs(WORD count);
  WORD InsertTabs(WORD count);
  WORD AppendNewLines(WORD count, int paragraph);
  WORD InsertNewLines(WORD count, int paragraph);
  WORD AppendNewLinesInternal(WORD count, int paragraph, DWORD mode);
  WORD AppendPageBreak();
  WORD InsertPageBreak();
  WORD AppendPageBreakInternal(DWORD mode);
  WORD AppendAnchor(const char* name, WORD length);
  WORD InsertAnchor(const char* name, WORD length);
  int AppendParagraph(const char* style, const char* fontSpec, const char* hideFormula,
                      WORD formulaLength);
  int InsertParagraph(const char* style, const char* fontSpec, const char* hideFormula,
                      WORD formulaLength);
  int AppendParagraphInternal(const char* style, const char* fontSpec, const char* hideFormula,
                              WORD formulaLength, DWORD mode);

  // --- tables (chunk/table_methods.cpp) -------------------------------------------------------
  // A new table of `rows` (1 to 255) x `columns` (1 to 64) at the chunk's end (Append) or start
  // (Insert): `properties` the table's property string (a HideFormula= is compiled), `fit` the
  // fit-to-window switch, `columnTexts` (up to 20, null entries and a null array allowed) each
  // column's cell property string (`textCount` entries) (Width= in inches, "px" or "%"; Text=, CellColor=, ...).
  // Out of range: 20017 (Status and ExtendedCode too), nothing written.
  WORD AppendTable(WORD rows, WORD columns, int fit, const char* properties,
                   const char* const* columnTexts, int textCount);
  WORD InsertTable(WORD rows, WORD columns, int fit, const char* properties,
                   const char* const* columnTexts, int textCount);
  WORD AppendTableInternal(WORD rows, WORD columns, int fit, const char* properties,
                           const char* const* columnTexts, int textCount, DWORD mode);
  // A copy of row `row` (0: the first) of a Table chunk, or of a Row chunk, as a new row: the
  // table's last row, or after (Append) / before (Insert) the Row chunk. `cells` (`cellCount` entries, the first 20
  // used, when `flag` is 0) give each new cell's property string or text. A chunk that is no
  // table or row: 20016 (Status and ExtendedCode too), nothing written. A row number the table does not have writes
  // nothing and answers 0.
  WORD AppendRow(int flag, WORD row, const char* const* cells, int cellCount);
  WORD InsertRow(int flag, WORD row, const char* const* cells, int cellCount);
  // Cell borders of every cell in the chunk, per side "Single", "Double", "None", a digit
  // (a width) or null (kept).
  void SetCellBorders(const char* top, const char* bottom, const char* left, const char* right);
  // Merges the rectangle (rows and columns from 1) into its last cell; TRUE when it did. A
  // rectangle holding a merged or spanning cell, or whose last cell is not in the chunk: FALSE,
  // Status 257, nothing written.
  int MergeCells(WORD top, WORD left, WORD bottom, WORD right);
  WORD SplitCells();
  // The first cell's border widths: "L,R,T,B", or one side by its initial (L, R, T, B).
  const char* GetCellBorder(const char* edge);
  WORD AppendRowInternal(int flag, WORD row, const char* const* cells, int cellCount, DWORD mode);

  // --- built elements and sections (chunk/element_methods.cpp) ---------------------------------
  // A link at the chunk's end (Insert: start): to a database (16 hexadecimal digits of its
  // replica id), a view or a document of it (32-digit UNIDs), or a URL (a target with ":"),
  // around `linkText` (empty: a link icon). Popup text, hint server ("*NONE*": none) and anchor
  // with their lengths (0: the text's own). No target: 1028, nothing written. Answers Status.
  WORD AppendLink(const char* linkText, WORD linkTextLength, const char* target,
                  const char* viewUnid, const char* noteUnid, const char* popupText,
                  WORD popupLength, const char* hintServer, WORD hintLength, const char* anchor,
                  WORD anchorLength);
  WORD InsertLink(const char* linkText, WORD linkTextLength, const char* target,
                  const char* viewUnid, const char* noteUnid, const char* popupText,
                  WORD popupLength, const char* hintServer, WORD hintLength, const char* anchor,
                  WORD anchorLength);
  WORD AppendLinkInternal(const char* linkText, WORD linkTextLength, const char* target,
                          const char* viewUnid, const char* noteUnid, const char* popupText,
                          WORD popupLength, const char* hintServer, WORD hintLength,
                          const char* anchor, WORD anchorLength, DWORD mode);
  // A hotspot: `kindWords` name its kind (ACTION, BUTTON, POPUP, MOUSEOVER, COMPUTEDTEXT,
  // SUBFORM, FILEUPLOAD) and its code's (FORMULA, LOTUSSCRIPT, JAVASCRIPT, TEXT); formulas are
  // compiled, LotusScript becomes a button's Click program. `title` is its label ("Action
  // Hotspot" when empty). Unknown kind, a script popup, a subform or upload in a data document,
  // a formula that does not compile: 1028 (the checks with ExtendedCode 20017 and a message).
  WORD AppendHotspot(const char* kindWords, const char* code, WORD codeLength,
                     const char* properties, const char* title, WORD titleLength);
  WORD InsertHotspot(const char* kindWords, const char* code, WORD codeLength,
                     const char* properties, const char* title, WORD titleLength);
  // A form field (type "Text", "Number", ...; edit type "Editable", "Computed", ...), its
  // formulas with their lengths, font, choices, description and property string; the name is
  // made unique in the note. Answers the builder's or the pass's status.
  WORD AppendField(const char* name, const char* fieldType, const char* editType,
                   const char* defaultFormula, WORD defaultLength, const char* translation,
                   WORD translationLength, const char* validation, WORD validationLength,
                   const char* fontSpec, const char* choices, WORD choicesLength,
                   const char* description, const char* properties);
  WORD InsertField(const char* name, const char* fieldType, const char* editType,
                   const char* defaultFormula, WORD defaultLength, const char* translation,
                   WORD translationLength, const char* validation, WORD validationLength,
                   const char* fontSpec, const char* choices, WORD choicesLength,
                   const char* description, const char* properties);
  // A reference to the database's image resource `name`; `type` empty or "IMAGE", else 1028.
  WORD AppendResource(const char* type, const char* name, const char* properties, WORD unused);
  WORD InsertResource(const char* type, const char* name, const char* properties, WORD unused);
  // A graphic: `sourceType` "FILE" (or empty: imported, or with Attach= attached to the note
  // under a free name and shown by reference) or "URL"; any other type: 1028.
  WORD AppendGraphic(const char* sourceType, const char* source, const char* properties);
  WORD InsertGraphic(const char* sourceType, const char* source, const char* properties);
  // A layer at top/left with its height and width ("auto", "150px", "250px" when empty; a value
  // with a blank or ";" answers 20017), z-index `number`, the paragraph style `fifth` and a
  // hide-when formula. Answers the formula's compile status (the layer is written either way).
  WORD AppendLayer(const char* top, const char* left, const char* height, const char* width,
                   WORD number, const char* properties, const char* fifth,
                   const char* hideFormula, WORD formulaLength);
  WORD InsertLayer(const char* top, const char* left, const char* height, const char* width,
                   WORD number, const char* properties, const char* fifth,
                   const char* hideFormula, WORD formulaLength);
  // The file attached to the note (under "Att<n><ext>" when its name is taken, unless
  // AlreadyAttached=Yes) with an icon hotspot; HorizIcon=yes puts the caption beside it.
  WORD AppendFileAttachment(const char* path, const char* displayName, const char* properties);
  WORD InsertFileAttachment(const char* path, const char* displayName, const char* properties);
  // Wraps the chunk in a collapsible section titled `title` ("Untitled section") in the font
  // `fontSpecs`; `fontColor` is the border colour or a property string (Expanded=,
  // BorderStyle=, BorderColor=, ...). Answers Status.
  WORD MakeSection(const char* title, const char* fontSpecs, const char* fontColor);

  // --- inserted rich text (chunk/inserted_methods.cpp) -----------------------------------------
  // The records of `other` (its range as a position query finds it) at the chunk's end (Insert:
  // start), their paragraph definitions numbered above the item's highest id (`flag` nonzero:
  // above `flag`, without looking). A source chunk that matches nothing: 546.
  WORD AppendRTChunk(TolvaRTChunk* other, int flag);
  WORD InsertRTChunk(TolvaRTChunk* other, int flag);
  WORD AppendRTChunkInternal(TolvaRTChunk* other, int flag, DWORD mode);
  // The same from a chunk (`definition`) of an item of another document; the connect status,
  // or 263, when it cannot be had.
  WORD AppendRTChunk(const char* server, const char* database, NOTEID noteId,
                     const char* itemName, const char* definition, int flag);
  // The whole of another item; the text continues in the paragraph definition in force where
  // it goes. A null or unconnected item: 20017.
  WORD AppendRTItem(TolvaRTItem* source);
  WORD InsertRTItem(TolvaRTItem* source);
  WORD AppendRTItemInternal(TolvaRTItem* source, DWORD mode, int flag);
  // The item `itemName` of a document (its note id, or as hexadecimal text, "NT..." allowed;
  // a text that is no note id: 546). A missing item: 1028; no database or name: 20017.
  WORD AppendRTItem(const char* server, const char* database, NOTEID noteId,
                    const char* itemName);
  WORD AppendRTItem(const char* server, const char* database, const char* noteIdText,
                    const char* itemName);
  // The body of the database's form, page or subform `name` (null: nothing, 0).
  WORD AppendFormBody(const char* name);
  WORD InsertFormBody(const char* name);
  WORD AppendPageBody(const char* name);
  WORD InsertPageBody(const char* name);
  WORD AppendSubformBody(const char* name, WORD number);
  WORD InsertSubformBody(const char* name, WORD number);
  WORD AppendDesignBody(WORD code, const char* name, DWORD number, DWORD mode);
  // HTML converted into rich text: `sourceType` "FILE" (a path, or with Package= a member of
  // that zip package), "INLINE"/"IN..." (the text itself), "BodyContext", "NONE" (nothing);
  // any other type, "URL" among them: 1028. A failed conversion leaves ExtendedCode 20014 (or
  // its own) and the item unchanged.
  WORD AppendHTML(const char* sourceType, const char* source, const char* properties);
  WORD InsertHTML(const char* sourceType, const char* source, const char* properties);
  // --- table and target properties, sorting (chunk/property_methods.cpp, chunk/sort.cpp) -----
  // The chunk's cells take the background colour (a colour text: a palette colour sets each
  // cell's index and drops the colour records, an RGB colour gives each cell one colour
  // record). TRUE when the pass ran cleanly; a colour that does not parse does nothing (FALSE).
  int SetCellColor(const char* color, const char* subDefinition = nullptr);
  // Applies a table property string (its first `length` bytes) to every table of the chunk.
  // A null text or a length of 0 does nothing. Answers Status.
  WORD ChangeTable(const char* properties, WORD length);
  // The chunk's first table described as property text in the session's returnBuffer:
  // property `index` of the Table list (29: all of them), the value alone with `valueOnly`.
  const char* GetTableProperties(WORD index, int valueOnly, const char* subDefinition);
  const char* GetTableProperties(const char* name);
  // The element of kind `kindText` (the first kind whose name begins it) described as
  // property text; with a property name only that property's value.
  const char* GetTargetProperties(const char* kindText, const char* name);
  // Applies a property string to the chunk's elements of kind `kindText` (null: the chunk's
  // last kind): graphics, paragraphs, horizontal rules, layers and URL links. Answers Status.
  WORD SetTargetProperties(const char* kindText, const char* properties);
  // Sorts the targets of the chunk's last element by their key ("TEXT", "SECTION",
  // "OLEFileName", "BUTTON"; otherwise chosen by the chunk's last kind). Equal keys keep their
  // order. Answers Status (1026: fewer than two targets with keys, nothing changed).
  WORD Sort(const char* sortBy, int numericSort, int reverseSort);
  // Sorts the rows of the chunk's table by column `column` (from 1), then by the secondary
  // columns of `options` (SecondaryCol1= .. SecondaryCol5=, SecondaryReverse%d=,
  // SecondaryNumeric%d=; SortBy=TabLabel, TitleRows=). A chunk that is no table: 20020 (Status and
  // ExtendedCode too), nothing changed. Answers Status.
  WORD SortByRow(WORD column, int skipTitle, int numericSort, int reverseSort,
                 const char* options);

  // --- named and text search, statistics (chunk/search.cpp) ------------------------------------
  // The occurrence number, counted over the item, of the first element of `targetType` whose
  // name matches (by `matchRules`: "EXACT", "STARTS", "ENDS", "SUBSTR", ...), inside the chunk
  // or after it; 0 when none.
  DWORD FindNamedChunk(int insideChunk, const char* targetType, const char* name,
                       WORD nameLength, const char* matchRules, const char* matchAdditional);
  // The same for text runs whose text matches and whose font matches `matchFont`.
  DWORD FindTextChunk(int insideChunk, const char* text, WORD textLength,
                      const char* matchRules, const char* matchFont);
  bool PrepareChunkSearch(DWORD* first, DWORD* last);
  // 1 bytes, 2 characters, 3 words of the chunk's text (4: always 0).
  DWORD GetRichTextStat(WORD statistic);
  // The MD5 digest (32 lower-case hexadecimal digits) of the chunk's records, paragraph
  // definitions and their numbering left out, or of its text, in the session's returnBuffer.
  // The text argument is not used. Answer: Status.
  WORD GetRichTextMD5(const char* unused);
  WORD GetTextMD5(const char* unused);

  // --- regular expressions (chunk/regex.cpp) ---------------------------------------------------
  // Every match of `pattern` (1 to 80 characters) in the chunk's text runs, with `replacement`
  // expanded ("$0" the match, "$1" to "$10" its groups): highlighted in the item's
  // HighlightFont, linked (Hotspot= in `properties`, default a URL link), made a popup,
  // replaced, or collected (RegexKeywords: the list, joined by Separator= or ",", in the
  // session's returnBuffer; null on failure). Answers 0, 257 for a pattern that does not
  // compile, 20017 for an empty one, 20014 for a properties formula that does not compile;
  // a failed pass lands in Status.
  WORD RegexLink(const char* pattern, const char* replacement, const char* properties,
                 WORD variant);
  WORD RegexHighlight(const char* pattern, const char* replacement, const char* properties);
  WORD RegexLink(const char* pattern, const char* replacement, const char* properties);
  WORD RegexPopup(const char* pattern, const char* replacement, const char* properties);
  WORD RegexReplace(const char* pattern, const char* replacement, const char* properties);
  const char* RegexKeywords(const char* pattern, const char* replacement,
                            const char* properties);

  // --- link matching (chunk/linkmatching.cpp) --------------------------------------------------
  // The keys of the documents of `viewName` (a view, or a "SELECT " formula) in the database
  // `filePath` on `server` ("@DbName" or "": here): the values of the item `fieldName`
  // (entries split at "`"), or of a key formula. Each key found in the chunk's text becomes a
  // link to its document (or, with a result formula `fieldName2`, a URL link to the formula's
  // result on it), or by variant: content appended, inserted or put in place, highlighted, a
  // popup, or the key collected (KeywordMatching: the list in the session's returnBuffer).
  // `properties`: MinLength=, MatchText=Starts|Ends|Substr, ReplaceExtra=, SingleMatch=,
  // MatchFont=, Hotspot=, Separator=, or a formula giving them per document. The keys are
  // kept for the next call with the same arguments in the same hour (CacheLinkMatching).
  // Answers Status (527 when another call holds the keys); 20017 for missing arguments or a
  // key formula that does not compile, 20014 for result and properties formulas, 263.
  WORD LinkMatching(const char* server, const char* filePath, const char* viewName,
                    const char* fieldName, const char* fieldName2, const char* properties,
                    WORD variant);
  WORD LinkMatching(const char* server, const char* filePath, const char* viewName,
                    const char* fieldName, const char* fieldName2, const char* properties);
  WORD AppendMatching(const char* server, const char* filePath, const char* viewName,
                      const char* fieldName, const char* fieldName2, const char* properties);
  WORD HighlightMatching(const char* server, const char* filePath, const char* viewName,
                         const char* fieldName, const char* reserved, const char* properties);
  WORD InsertMatching(const char* server, const char* filePath, const char* viewName,
                      const char* fieldName, const char* fieldName2, const char* properties);
  WORD PopupMatching(const char* server, const char* filePath, const char* viewName,
                     const char* fieldName, const char* fieldName2, const char* properties);
  WORD ReplaceMatching(const char* server, const char* filePath, const char* viewName,
                       const char* fieldName, const char* fieldName2, const char* properties);
  const char* KeywordMatching(const char* server, const char* filePath, const char* viewName,
                              const char* fieldName, const char* fieldName2,
                              const char* properties);

  // --- graphics and attachments (chunk/graphics.cpp) -----------------------------------------
  // Brings the file's content in at the chunk's end (Insert: start): a picture, a text file, a
  // CD file or what an import filter makes of it. `fileType`: a filter name, or null.
  WORD AppendImportFile(const char* path, const char* fileType);
  WORD InsertImportFile(const char* path, const char* fileType);
  // Converts the chunk's bitmaps into GIF images (properties empty or holding "B").
  void ConvertBitmaps(const char* properties);
  // Repairs the graphics of the chunk; `mode` is the report level. Answers the defects found.
  WORD FixupGraphics(WORD mode, const char* properties);
  // Counts the defects of the chunk's graphics without changing them.
  WORD VerifyGraphics(WORD mode);
  // Writes the chunk's first picture to a file (graphics kept as attachments are brought back
  // and bitmaps converted first): `path` when it names a .gif, .jpg, .jpeg or .png file, else
  // `path` (or the item's ImportExportFile less ".cd") with the picture's extension. The name
  // written, or null (Status holds why; a null path: 1028).
  const char* ExportGraphic(const char* path, const char* formatOverride);
  // Shows every graphic of the chunk at its natural size, in pixels (a graphic sized in one
  // dimension keeps that proportion).
  WORD ResetGraphicDimensions(int mode, const char* properties);
  // Draws the icons of the chunk's file hotspots again (captions, FileIcon=, PrefixText=,
  // SuffixText=, their colours and fonts from `properties`); `mode` is the icon layout.
  WORD RefreshAttachmentIcon(int mode, const char* properties);
  // Gives the chunk's file hotspots a new display name (130 characters at most) and draws
  // their icons again; the second form lays the caption out beside the icon with HorizIcon=Yes.
  WORD RenameAttachment(const char* displayName, int layout, const char* properties);
  WORD RenameAttachment(const char* displayName, const char* properties);
  // The chunk's first picture (`object` 0) or first attached file (1) as base64 in lines
  // (`encoding` 1), raw bytes (2, when they fit) or base64 in one piece; null when the answer
  // would not be shorter than `maximum` (0: 4,096; at most 65,341; below 128: null at once).
  const char* GetEncodedValue(WORD maximum, WORD object, WORD encoding);
  // OLE objects cannot be extracted here: 3603 (a null path 1028).
  WORD ExtractOLEFile(const char* path, const char* properties);

  // --- JSON-RPC scripts (json/) ---------------------------------------------------------------
  // Runs a JSON-RPC 2.0 script (UTF-8) whose requests without a prefix address this chunk; with
  // `saveOnFinish` the item is saved when the script changed it. Answers the answers (UTF-8,
  // tracked memory freed with the session's TolvaDeallocPtr), or null (Status 3603 while the
  // scripting layer is not installed).
  char* JSONScript(const char* script, int saveOnFinish, const char* properties);
  // Labelled fields (in a design element's body) or values (in a document) from a JSON
  // description appended at the chunk's end, as lines or a table. Answers null, or for a text
  // that does not parse {"@parser":{"@error":"..."}} (tracked memory).
  char* AppendFieldsWithJSON(const char* json, const char* properties, const char* col1Properties,
                             const char* col2Properties);
  // Every "{{name}}" placeholder of the chunk replaced by the JSON object's member `name` as
  // text ("StartDelim=", "EndDelim=", "TrueString=", "FalseString=", "ChildOf="); the filter
  // words are ReplaceTextW's. 257 for a text that does not parse or an unusable source, 20017
  // for no text; else the first failing replacement's status.
  WORD ReplaceTextWithJSON(const char* json, const char* properties, const char* includeFilter);

  // --- HTML, XHTML and plain text ------------------------------------------------------------
  // A new block (65,406 bytes, tracked; the caller owns it) with the generated text, or null.
  // Callbacks are stored in the chunk's state; the file form also writes the text to `file`.
  char* GenerateHTML(const char* subDefinition, const char* format, const char* options,
                     WORD optionsLength);
  char* GenerateHTML(const char* subDefinition, const char* format, const char* options,
                     WORD optionsLength, TolvaCollection* collection, void* callback1,
                     void* callback2, void* unused);
  char* GenerateHTML(const char* subDefinition, const char* format, const char* options,
                     WORD optionsLength, TolvaCollection* collection, void* callback1,
                     void* callback2);
  char* GenerateHTML(const char* subDefinition, const char* format, const char* options,
                     WORD optionsLength, TolvaCollection* collection, FILE* file,
                     void* callback1, void* callback2);
  char* GenerateHTML(const char* subDefinition, const char* format, const char* options,
                     WORD optionsLength, TolvaCollection* collection, FILE* file,
                     void* actOnText, void* queryLinkData, void* queryExportNames);
  // Renders into the context recorded in state->ActiveRenderContext; the text stays in its
  // output buffer, its length in the session's returnLength.
  void GenerateXML(int reserved, int mime, const char* subDefinition, const char* format,
                   const char* options, WORD optionsLength, char* buffer, DWORD* size,
                   WORD fileTag, FILE* file, void* unused, const char* outputPath,
                   TolvaCollection* collection, void* actOnText, void* queryLinkData,
                   void* queryExportNames = nullptr);
  WORD GenerateHTMLForDesignInPlace(const char* options, WORD optionsLength);
  // The rendering of the item conversions. The text goes to `file` when one is given; else,
  // when the rendering needed a temporary file (MIME mode), that file is attached to the
  // item's note as "$FILE" and its name copied into `nameBuffer` (kSpillNameSize bytes; it
  // stays empty when the file could not be attached, and Status holds why); else it stays in
  // `buffer` (*size bytes of room, the text NUL-terminated). *size gets the text's length.
  // `iconUse` (four words: document, view, database and anchor link icon used) and `fifth`
  // go in and come back (`fifth` unchanged); `originatorId` (may be null) names the rendered
  // note. With LogImprovements= a rendering that counted improvements adds 1 to the session's
  // renderCount, and 1 to renderCountLarge when it counted more than five.
  void GenerateHTMLToMime(int reserved, int mime, const char* format, const char* options,
                          WORD optionsLength, char* buffer, DWORD* size, WORD fileTag,
                          char* nameBuffer, FILE* file, const char* outputPath,
                          TolvaCollection* collection, void* actOnText, void* queryLinkData,
                          DWORD* iconUse, DWORD* fifth, _Image_Offset_Info* iconList,
                          const ORIGINATORID* originatorId, WORD imageSequenceBase);
  // The chunk as the XHTML member `memberName` of an EPUB archive (written and closed). The
  // icon words come back set for every link icon the member shows; `fifth` comes back as it
  // went in. Answers an empty text; Status holds a failure.
  const char* GenerateHTMLToEPub(zipstorage* archive, const char* memberName,
                                 const char* options, WORD optionsLength, const char* unused,
                                 DWORD* unusedSize, TolvaCollection* collection,
                                 void* queryLinkData, DWORD* iconUse, DWORD* fifth,
                                 _Image_Offset_Info* iconList, const ORIGINATORID* originatorId,
                                 WORD imageSequenceBase);
  // The HTML attributes of the chunk's ID and name records: "NAME", "ID", "CLASS", "STYLE",
  // "TITLE" or "OTHER"; scope "Table", "Cell" or anything else for both.
  char* GetHTMLValue(const char* attribute, const char* scope);
  int SetHTMLValue(const char* attribute, const char* value, const char* scope);
  // --- text runs, fonts, replacement and removal (chunk/text_methods.cpp) ---------------------
  WORD ChangeFont(const char* fontSpecs, const char* matchFontSpecs, int includeNonText);
  // Restyles the chunk's paragraphs that satisfy `matchParagraphSpecs` (null or empty: all) by
  // `paragraphSpecs`; null specs do nothing and answer 0.
  WORD ChangeParagraph(const char* paragraphSpecs, const char* matchParagraphSpecs,
                       int forceSetFlag);
  WORD Highlight(int includeNonText);
  WORD HighlightText(const char* text, WORD length);
  int FontInUse(const char* fontSpecs);
  WORD ReplaceTextW(const char* target, WORD targetLength, const char* replaceWith,
                    WORD replaceLength, const char* includeFilter);
  WORD Remove();
  WORD RemoveSections();


  // --- fix-up (chunk/fixup.cpp) ----------------------------------------------------------------
  // Repairs the chunk's rich text: tables (any mode but those below: tables without cells,
  // cells outside tables, unbalanced table ends, stray table records; the answer counts the
  // repairs), hotspot brackets (12, 13; 13 also clears check-mark lists), forms as text (11:
  // keyword fields and check-box controls as their choices, check-mark lists as "[ ]"/"[x]";
  // EliminateCheckmarkList=Yes then runs 13). Mode 10 runs the last ChangeDoclinks again and
  // leaves self-contained links alone: links by index into the note's link table come out
  // carrying their target.
  WORD Fixup(WORD mode, const char* options);

  // --- links and hotspots (chunk/links.cpp) ----------------------------------------------------
  // Wraps the chunk in one link: a document link (replica id, view and note UNIDs in
  // hexadecimal, comment, server hint, anchor) or, when the first text holds a ":", a URL link.
  // A null or empty first text: 1028.
  WORD MakeLink(const char* repIdOrUrl, const char* viewUnid, const char* noteUnid,
                const char* popupText, WORD popupLength, const char* serverHint,
                WORD serverHintLength, const char* anchorText, WORD anchorLength);
  // Document links of the chunk whose parts equal every given match value (replica id and
  // UNIDs byte for byte, comment with case, server hint and anchor without; "*NONE*" zeros or a
  // blank) get the given new values; links by index come out carrying their target. Empty or
  // null texts are not given. Answers Status.
  WORD ChangeDoclinks(const char* replicaId, const char* viewUnid, const char* noteUnid,
                      const char* popupText, WORD popupLength, const char* serverHint,
                      const char* matchReplicaId, const char* matchViewUnid,
                      const char* matchNoteUnid, const char* matchPopupText,
                      WORD matchPopupLength, const char* matchServerHint,
                      const char* anchorText, WORD anchorLength, const char* matchAnchorText,
                      WORD matchAnchorLength);
  // Removes every hotspot (links, buttons, popups, sections' bars) and keeps the text.
  WORD RemoveHotspots();
  // Removes document and URL links and keeps their text and font; with `excludeUrls`, URL
  // links flagged 0x1000 and links whose data is of kind 1 stay.
  WORD RemoveLinks(int excludeUrls);
  // One image-map area after the chunk's first graphic (at the end of the map that follows it,
  // or at the chunk's end without a graphic). `hotspotType` "Formula", "JavaScript" or
  // "LotusScript" (257 otherwise); `value` its code (a formula that does not compile: 20017);
  // `coordinates` the shape and its numbers ("rect left=1 top=2 width=3 height=4", "Default"
  // when empty); `properties` the area's property string.
  WORD SetImageHotspot(const char* hotspotType, const char* value, WORD valueLength,
                       const char* properties, const char* coordinates, WORD number);

  // --- fields (chunk/fields.cpp) ---------------------------------------------------------------
  // Removes the fields whose names `fieldSpec` matches ("*" and "?", any case, the whole name;
  // null: every field) with their brackets, extended records and embedded controls.
  WORD RemoveFields(const char* fieldSpec, WORD length);

  // --- wiki matching (chunk/wiki.cpp) ----------------------------------------------------------
  // Wiki links of earlier calls back to their delimited text, every delimited text
  // ("((Title))", "((Title#anchor|shown))", "((https://host))", "((google:words))",
  // "((attach:file))", with Tag= "((tag:Title))") in a run of its own, then titles that the
  // view `viewName` of `filePath` finds become links to their documents. `fieldName` must be
  // given; a `formula` skips the view's identity. Properties: Tag=, WikiDelimiters= (four
  // characters), OneWayOnly=yes, ResolveTags=no, Form=. Answers 0 (20017 for missing
  // arguments, the status of opening the database or finding the view); the passes' outcome is
  // in Status.
  WORD WikiMatching(const char* server, const char* filePath, const char* viewName,
                    const char* fieldName, const char* formula, const char* properties);

  // --- field editor switches, zip members, paragraph expansion (chunk/editor_zip.cpp) -----------
  // Every short paragraph definition of the chunk in its 90-byte form.
  void ExpandPabDefs(const char* options);
  // Rich-text fields marked for the HTML editor prepared for it (mode nonzero: renamed
  // "<name>_EF", the mark cleared, "$Fields" extended); the last field's name into `out`
  // (at least 4,096 bytes) when given. `properties` are lent for the call.
  WORD SwitchRTFieldsToHTMLEditor(int mode, const char* properties, char* out);
  // The MIME fields of that name (any case) become rich-text fields. Null or empty: 1028.
  WORD SwitchRTFieldToNotSaveAsMIME(const char* fieldName);
  // The chunk's first image (its stored bytes: GIF, JPEG or PNG) as the member `memberName`;
  // nothing for a bitmap or a shared image. Null arguments: 0, nothing done.
  WORD AddImageToZip(zipstorage* archive, const char* memberName);
  // An icon GIF per attachment hotspot, "<stem>/<file name>.gif", with its entry in the EPUB
  // manifest text (EpubManifestText, engine/editor_zip.h) while one is set; without a
  // manifest nothing is written. Null arguments: 0, nothing done.
  WORD AddAttachmentsToZip(zipstorage* archive, const char* stem);
  // --- rendered documents and design rendering (chunk/render_note.cpp) ---------------------
  // Appends the body of `formName` (empty: the document's "Form", else the database's default
  // form), then turns the chunk's fields into what `note` holds for them. Answers 0.
  WORD AppendRenderedNote(NOTEHANDLE note, const char* formName, const char* ignored);
  // Renders the chunk into itself as pass-through HTML (GenerateHTMLForDesignInPlace with the
  // options, "DesignToHTML='inline'" by default), then loads the records again.
  void ConvertInPlaceToHTML(const char* options);
};

// Bracketed HTML typed into rich text ("[<" ... ">]" text runs) becomes pass-through HTML
// between the two markers ("<!--DelimitedStart-->", "<!--DelimitedEnd-->" when null).
STATUS ConvertBracketedHTML(LSXLsiSession* session, RecordList* list, const char* startMarker,
                            const char* endMarker);

// Settings of rich-text comparisons: markers and fonts of deleted and inserted text, table
// notices and a limit. No operation of the library reads them; hosts do.
class TolvaRTComparison {
 public:
  LSXLsiSession* session;
  TolvaRTItem* workItems[3];            // made on the session; the session deletes them
  char* DeletedMarkerControl;           // "(", byte 2, "-", ")"
  char* InsertedMarkerControl;          // "(", byte 2, "+", ")"
  char* DeletedFont;                    // "RED +STRIKETHROUGH"
  char* text8;
  char* DeletedMarker;                  // "(-)"
  char* InsertedMarker;                 // "(+)"
  char* DeletedFont2;                   // "RED +Strikethrough"
  char* InsertedFont2;                  // "Blue"
  WORD options[6];                      // 0, 0, 0, 1, 0, 0
  char* InsertedFont;                   // "BLUE"
  char* text20;
  char* DeletedMarkerControl2;          // "(", byte 1, "-", ")"
  char* InsertedMarkerControl2;         // "(", byte 1, "+", ")"
  char* text23;
  char* text24;
  char* ColumnsDecreased;
  char* ColumnsIncreased;
  char* RowsDecreased;
  char* RowsIncreased;
  WORD Limit;                           // 999
  BYTE workArea[256];
  DWORD words[4];
  DWORD flag;                           // 1

  explicit TolvaRTComparison(LSXLsiSession* session);
  ~TolvaRTComparison();
  TolvaRTComparison(const TolvaRTComparison&) = delete;
  TolvaRTComparison& operator=(const TolvaRTComparison&) = delete;
};
