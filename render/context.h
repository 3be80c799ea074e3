// The state of one rendering of rich text to HTML 4.01, XHTML 1.0 or plain text.
//
// A RenderContext is a plain record taken zero-filled from the session's tracked memory
// (NewRenderContext). It has two halves:
//   - the render state, from its first field up to `optionsStart`: positions in the record
//     chain, the output buffer's use, the open-element stacks, paragraph, list, table and
//     section state and the per-render lists. LSXLsiSession::ResetXMLProperties releases what
//     the state owns and zero-fills it;
//   - the options part, from `optionsStart` on: the option index, the flag words and the
//     option values read once by LSXLsiSession::PreprocessXMLProperties, the output buffer and
//     its targets. A context cached in the session (CacheContext=) keeps them from call to
//     call; LSXLsiSession::CleanupXMLProperties releases them.
//
// Everything the record holds is plain data: owned texts are tracked copies, owned C++
// containers live behind `heap` (RenderHeap, render/context.cpp), created on first use.
//
// Output. The buffer holds LMBCS text and ASCII markup; the output pipeline translates it into
// the output character set once, when it leaves the buffer (render/pipeline.h). Writers go
// through render/output.h, which checks the room of every write.
#pragma once

#include <cstddef>
#include <cstdio>

#include "platform/nls.h"
#include "platform/types.h"
#include "session/fonts.h"
#include "session/propstring.h"
#include "tolva/session.h"

class TolvaRTChunk;
class TolvaRTItem;
class TolvaCollection;
struct RecordNode;
struct ProcessingContext;
struct ParagraphTables;
struct RenderHeap;
struct zipstorage;
struct css_rule;

// RenderOutputFormat.
constexpr WORD kFormatPlainText = 0;
constexpr WORD kFormatHTML = 2;
constexpr WORD kFormatXHTML = 4;

// Image handling (ImageHandling=) and attachment handling (AttachmentHandling=).
constexpr WORD kImagesIgnore = 0;
constexpr WORD kImagesDefault = 1;
constexpr WORD kImagesDisk = 2;
constexpr WORD kImagesResource = 4;
constexpr WORD kAttachIgnore = 0;
constexpr WORD kAttachDefault = 1;
constexpr WORD kAttachDisk = 2;
constexpr WORD kAttachName = 4;
constexpr WORD kAttachReference = 8;
// A MIME rendering whose message carries each file as a part: the hotspot links that part by
// its content id, around the file's icon (a web archive holds what its page links).
constexpr WORD kAttachPart = 16;

// Sizes.
constexpr DWORD kRenderBufferSize = 65406;     // output buffer unless the caller gives one
constexpr size_t kRenderScratchSize = 4096;    // the two markup scratch buffers
constexpr size_t kRenderOptionSlots = 40;      // the option index
constexpr size_t kTableDepths = 10;            // table depths 0 .. 9
constexpr WORD kMaxTableDepth = 9;
constexpr size_t kSectionDepths = 50;          // section depths 0 .. 49
constexpr size_t kListLevels = 50;
constexpr WORD kMaxListDepth = 49;
constexpr size_t kPabDefinitionSlots = 2048;   // definition table, entries 1 .. 2,047
constexpr size_t kStyleNameSlots = 256;
constexpr size_t kParagraphRules = 2048;
constexpr size_t kPoolStrings = 1023;
constexpr size_t kIdLists = 511;               // hidden, hide-formula, hide-if-formula ids
constexpr size_t kListDefinitions = 512;
constexpr size_t kBorderClasses = 20;
constexpr size_t kOpenTagText = 20;            // closing tag text: 19 characters and a NUL
constexpr size_t kOpenTagCapacity = 1024;      // entries per stack
constexpr size_t kBasePathSize = 2048;

// One named icon source of the caller's list (link icons, twisties, check boxes).
struct _Image_Offset_Info {
  const char* name;
  const char* source;           // a URL or data text
  _Image_Offset_Info* next;
};
// The source of the entry named `name` of the context's icon list, or null.
const char* IconListSource(const struct RenderContext* context, const char* name);

// The render flag words (RenderFlagWords): word index and bit.
struct RenderFlag {
  BYTE word;
  DWORD bit;
};
namespace rflag {
// Word 0.
constexpr RenderFlag kForceParagraphs{0, 0x1};
constexpr RenderFlag kFragment{0, 0x2};
constexpr RenderFlag kNoImageDatabase{0, 0x4};
constexpr RenderFlag kStandardFontTags{0, 0x8};
constexpr RenderFlag kRaiseDocLinkEvent{0, 0x10};
constexpr RenderFlag kRaiseURLEvent{0, 0x20};
constexpr RenderFlag kPreserveSpaces{0, 0x40};
constexpr RenderFlag kWAICompliant{0, 0x200};
constexpr RenderFlag kAddNewlinesCRLF{0, 0x400};
constexpr RenderFlag kAddNewlinesNL{0, 0x800};
constexpr RenderFlag kTranslation{0, 0x1000};
constexpr RenderFlag kOutputToEvent{0, 0x2000};
constexpr RenderFlag kCSSBorders{0, 0x4000};
constexpr RenderFlag kMakeURLHotspots{0, 0x8000};
constexpr RenderFlag kSparse{0, 0x10000};
constexpr RenderFlag kSupportGMail{0, 0x20000};
constexpr RenderFlag kSupportRoundtrip{0, 0x40000};
// Word 1.
constexpr RenderFlag kMoveStylesInline{1, 0x1};
constexpr RenderFlag kEncapsulateTable{1, 0x2};
constexpr RenderFlag kImageRelativeToPage{1, 0x4};
constexpr RenderFlag kHideFullPercent{1, 0x8};
constexpr RenderFlag kTabbedTablesInCSS{1, 0x100};
constexpr RenderFlag kSectionsInCSS{1, 0x200};
constexpr RenderFlag kNoExtendedSpecials{1, 0x400};
constexpr RenderFlag kBrisalMode{1, 0x800};
constexpr RenderFlag kMimeIcons{1, 0x1000};
constexpr RenderFlag kRespectHiddenFormulas{1, 0x2000};
constexpr RenderFlag kDoclinksRelative{1, 0x4000};
constexpr RenderFlag kURLEncodeFilenames{1, 0x8000};
constexpr RenderFlag kOpenFormElement{1, 0x10000};
constexpr RenderFlag kDisableDoclinks{1, 0x20000};
// Word 2.
constexpr RenderFlag kOutputAllToEvent{2, 0x1};
constexpr RenderFlag kAutoQuoteHTMLParams{2, 0x2};
constexpr RenderFlag kFillEmptyTableCells{2, 0x8};
constexpr RenderFlag kSuppressImages{2, 0x10};
constexpr RenderFlag kSuppressAttachments{2, 0x20};
constexpr RenderFlag kSuppressLinks{2, 0x40};
constexpr RenderFlag kPreviewMode{2, 0x100};
constexpr RenderFlag kWebMode{2, 0x200};
constexpr RenderFlag kMarkDelimitedHTML{2, 0x400};
constexpr RenderFlag kUseXMLEntities{2, 0x800};
constexpr RenderFlag kSuppressFace{2, 0x1000};
constexpr RenderFlag kSuppressSize{2, 0x2000};
constexpr RenderFlag kSuppressAttributes{2, 0x4000};
constexpr RenderFlag kSuppressColor{2, 0x8000};
// Word 3.
constexpr RenderFlag kSparseTable{3, 0x1};
constexpr RenderFlag kAutoTagTable{3, 0x2};
constexpr RenderFlag kAutoTagRow{3, 0x4};
constexpr RenderFlag kAutoTagCell{3, 0x8};
constexpr RenderFlag kAutoClassTable{3, 0x10};
constexpr RenderFlag kAutoClassRow{3, 0x20};
constexpr RenderFlag kAutoClassColumn{3, 0x40};
constexpr RenderFlag kAutoClassSection{3, 0x80};
constexpr RenderFlag kUsePTags{3, 0x100};
constexpr RenderFlag kAllowEmptyDivs{3, 0x200};
constexpr RenderFlag kSuppressDivInfo{3, 0x400};
constexpr RenderFlag kRelativeIndentsNo{3, 0x800};
constexpr RenderFlag kHybridFontTags{3, 0x1000};
constexpr RenderFlag kSparseTableWidth{3, 0x2000};
constexpr RenderFlag kCheckParaIDs{3, 0x4000};
constexpr RenderFlag kLogImprovements{3, 0x8000};
constexpr RenderFlag kAddFontColor{3, 0x10000};
// Word 4.
constexpr RenderFlag kCaptionTablesInCSS{4, 0x1};
constexpr RenderFlag kSupportOutlook{4, 0x2};
constexpr RenderFlag kOpenFormData{4, 0x10};
constexpr RenderFlag kKreoLinksSections{4, 0x20};
constexpr RenderFlag kKreoLinksTabs{4, 0x40};
constexpr RenderFlag kKreoLinks{4, 0x80};
constexpr RenderFlag kXPage{4, 0x100};
constexpr RenderFlag kEpub{4, 0x200};
constexpr RenderFlag kRelativePtSize{4, 0x400};
constexpr RenderFlag kRestoreCSSRefs{4, 0x800};
constexpr RenderFlag kRelativePercent{4, 0x1000};
constexpr RenderFlag kAttachmentLinks{4, 0x2000};
constexpr RenderFlag kKreoLinksPreset{4, 0x4000};
constexpr RenderFlag kKreoLinksHTTP{4, 0x8000};
constexpr RenderFlag kOnClickTablesInCSS{4, 0x10000};
constexpr RenderFlag kHideAttachments{4, 0x20000};
constexpr RenderFlag kImageAttachmentsAtBottom{4, 0x40000};
// Word 5.
constexpr RenderFlag kSuppressSectionLines{5, 0x2};
constexpr RenderFlag kImageMD5AsName{5, 0x4};
constexpr RenderFlag kAttachmentMD5AsName{5, 0x8};
constexpr RenderFlag kRenderBegin{5, 0x10};
constexpr RenderFlag kUseFileReference{5, 0x40};
constexpr RenderFlag kUseImageResourceRef{5, 0x80};
constexpr RenderFlag kConsolidatePABIDs{5, 0x100};
constexpr RenderFlag kUseAttachCaption{5, 0x200};
constexpr RenderFlag kUseAttachCaptionFig{5, 0x400};
constexpr RenderFlag kPseudoJavaScript{5, 0x800};
constexpr RenderFlag kExpandAll{5, 0x1000};
constexpr RenderFlag kReplaceWingdings{5, 0x2000};
constexpr RenderFlag kWrapMailFields{5, 0x4000};
constexpr RenderFlag kTextButtons{5, 0x8000};
// Word 6.
constexpr RenderFlag kImageUNIDAsFolder{6, 0x1};
constexpr RenderFlag kImageUseName{6, 0x2};
constexpr RenderFlag kImageNoOverwrite{6, 0x4};
constexpr RenderFlag kImageResourceToDisk{6, 0x8};
constexpr RenderFlag kImageUNIDAsPrefix{6, 0x100};
constexpr RenderFlag kRaiseImageNames{6, 0x200};
constexpr RenderFlag kRaiseFileNames{6, 0x400};
constexpr RenderFlag kAttachmentUNIDAsFolder{6, 0x800};
constexpr RenderFlag kAttachmentUNIDAsPrefix{6, 0x1000};
constexpr RenderFlag kImageUNIDFldAsFolder{6, 0x2000};
constexpr RenderFlag kAttachmentUNIDFldAsFolder{6, 0x4000};
// ImageOverwrite=Yes given: an image file there that this run did not write is replaced, not
// kept clear of (without either word a picture takes a free name beside another's file).
constexpr RenderFlag kImageOverwrite{6, 0x10000};
// Word 8: the encoding word.
constexpr RenderFlag kQuotedPrintable{8, 0x1};
constexpr RenderFlag kJSON{8, 0x8};
constexpr RenderFlag kBase64{8, 0x10};
constexpr RenderFlag kCSV{8, 0x20};
constexpr RenderFlag kCSVFieldSizeLimit{8, 0x40};
constexpr RenderFlag kAttachedFileNewlineNL{8, 0x80};
constexpr RenderFlag kICS{8, 0x200};
constexpr RenderFlag kICSImagesNo{8, 0x800};
constexpr RenderFlag kFormulaLanguage{8, 0x1000};
constexpr RenderFlag kXML{8, 0x2000};
// ICSEscape=No: the iCalendar behaviours of the elements without the encoding (the caller
// escapes and folds the value itself).
constexpr RenderFlag kICSUnencoded{8, 0x4000};
// Word 10.
constexpr RenderFlag kValueNotOpened{10, 0x1};
}  // namespace rflag

// The encoding bits that make EncodeOutputBuffer run.
constexpr DWORD kTransferEncodingMask = 0x123F;
// CSS3= features (low half of word 7) and HTML5= (high half).
constexpr DWORD kCSS3Rgba = 1, kCSS3Text = 2, kCSS3Box = 4, kCSS3Radius = 8, kCSS3Gradient = 16;
// FormulaTrue= bits (word 9). "edit" has a bit of its own.
constexpr DWORD kFormulaTrueGiven = 0x01, kFormulaTrueNew = 0x02, kFormulaTrueLoad = 0x04,
                kFormulaTrueCalc = 0x08, kFormulaTrueMail = 0x10, kFormulaTrueSave = 0x20,
                kFormulaTrueEdit = 0x40, kFormulaTrueThis = 0x80, kFormulaTrueAll = 0xFF;

// One entry of an open-element stack: the closing tag (cut to 19 characters) and a value.
struct OpenTagEntry {
  char tag[kOpenTagText];
  WORD value;
};
struct OpenTagStack {
  OpenTagEntry entries[kOpenTagCapacity];
  WORD count;
};

// Per table depth.
struct TableDepthState {
  RecordNode* cell;          // the current cell record
  RecordNode* resumeNode;    // where the cell record that ends a cell's content resumes
  DWORD resumeFlag;
  RecordNode* areaSpan;      // the span cell of the merged cell open at the depth, or null
  RecordNode* areaAt;        // the cell of that merged area whose content is being written
  DWORD tabbed;              // the depth holds a tabbed table
  DWORD wrapper;             // a wrapping "</div>" is open for the table
  DWORD trailingBreak;       // set by the table handler, cleared by every line break
  DWORD paragraphOpen;
  DWORD emptyCell;           // the cell has no text yet
  WORD beginWord8, beginWord10;   // two values of the table-begin record
  RecordNode* extension;     // the 0xFF5C record between a pre-table record and its table
  // The table element's state of the depth (render/el_table.cpp).
  WORD number;               // the table's number in the rendering (ids)
  DWORD caption, click;      // set by the pre-table record for the table the depth opens
  WORD rowCount, tabCount;   // rows and tabs of the table that the depth's pre-table precedes
  DWORD fitWindow, fixedAllowed, allBorderless;
  short borderMode;          // -1 none, 0 borderless, 1 uniform single borders
  WORD width;                // twips, at most 28,800
  WORD cellPaddingH, cellPaddingV;
  char colour[20];           // the bgcolor text of the cell last opened ("" when none)
  WORD columnWidths[64];     // first-row column widths in twips, ended by a 0
};

// RenderContext::delivering: a delivery in the middle of a rendering, which may hold back the
// end of the text whose wrapping is not settled yet, or one that must hand on every byte (the
// rendering writes to its target itself next).
constexpr DWORD kDeliveringPiece = 1;
constexpr DWORD kDeliveringWhole = 2;

struct RenderContext {
  // ---------------------------------------------------------------- render state ----------
  LSXLsiSession* session;
  RecordNode* currentNode;
  RecordNode* lastNode;
  zipstorage* zipArchive;
  const char* zipMemberName;
  DWORD zipFirstWrite;
  DWORD insideLink;
  WORD writeBackMode;
  RecordNode* sectionNodes[kSectionDepths];
  RecordNode* sectionEnds[kSectionDepths];  // each open section's end record (or null)
  WORD sectionListDepths[kSectionDepths];   // the lists open where each open section began
  WORD highestPabId;
  DWORD mailHeader;
  char backgroundColor[16];
  DWORD baseFontFlag;             // the head composes the base font
  DWORD elementWritten;
  DWORD openTable, openRow;       // a table (and row) continues into the next chunk
  DWORD keepTableOpen;
  DWORD pendingBreak;
  // A book's paragraph around loose inline content (text and links outside any block): the
  // open-tag depth of its "</p>" while it is open, else 0 (render/paragraphs.cpp).
  WORD bookParagraph;
  DWORD computedText;
  DWORD directionFlag;
  // The definition table the engine fills (entries 1 .. count) and the style-name records.
  RecordNode** pabDefs;           // kPabDefinitionSlots pointers, a tracked block
  WORD pabDefCount;
  RecordNode* currentDef;
  RecordNode* previousDef;
  RecordNode* styleNames[kStyleNameSlots];
  WORD styleNameCount;
  DWORD additionalDefinition;     // the pass had a sub-definition: chunk ends keep tables open
  DWORD spanFlag;
  DWORD spanPropertyId;
  char language[64];
  char tempFileName[256];
  char tempFilePath[1024];
  ORIGINATORID originatorId;
  WORD ruleCount, poolCount, hiddenCount, hideFormulaCount, hideIfCount;
  size_t outUsed;                 // bytes of text in the output buffer
  DWORD flushCount;               // output deliveries so far (positions before one are void)
  size_t sectionClosedAt;         // outUsed + 1 right after a section's divisions closed, else 0
  DWORD sectionClosedFlush;       // flushCount then
  char scratch1[kRenderScratchSize];
  char* scratch1Ptr;
  char* scratch2Ptr;
  char scratch2[kRenderScratchSize];
  WORD sectionDepth;
  RecordNode* listStack[kListLevels];
  WORD listDepth;
  BYTE fontUsage[3][256];         // face, point size, colour counters
  DWORD hasCaptionTable, hasClickTable, hasTabbedTable, hasSections;
  char* pool[kPoolStrings];
  const char* ruleTexts[kParagraphRules];
  WORD ruleIds[kParagraphRules];
  WORD hiddenIds[kIdLists + 1];
  WORD hideFormulaIds[kIdLists + 1];
  DWORD hideFormulaTrue[kIdLists + 1];
  WORD hideIfIds[kIdLists + 1];
  char* borderClassTexts[kBorderClasses];
  char borderClassKeys[kBorderClasses][24];
  WORD borderClassCount;
  char* wikiBase;
  WORD sectionCounter;
  WORD suppressBreak;
  RecordNode* listDefinitions[kListDefinitions];
  WORD listDefinitionCount;
  RecordNode* preTableNode;
  RecordNode* tableBeginNode;
  TableDepthState tables[kTableDepths];
  WORD tableDepth;
  WORD tableCount;               // tables started in this rendering (their numbers)
  WORD layerDepth;                // layers open (BEGIN/END records of layers)
  WORD layerMarker;               // nesting level of the outermost layer's content
  FontId lastFont;
  FontId baseFont;
  WORD tempFileCounter;
  WORD attachmentCounter;
  FILE* tempFile;
  OpenTagStack stacks[2];
  WORD currentPabId;
  WORD lastParagraphId;
  DWORD firstParagraph;           // the last reference handled opened a first paragraph
  DWORD blockStart;               // nothing written since a block (cell) began
  DWORD pendingClear;
  DWORD lineHeightWritten;
  DWORD rtlParagraph;
  DWORD directionWritten;
  css_rule* currentRule;
  BYTE symbolSelector;
  DWORD headerLayout;
  char disabledNote[132];
  long autoLinkStart;             // offset of the open automatic link's URL, or -1
  long autoLinkTagStart;          // offset of its "<a"
  DWORD autoLinkParams;           // ExtraURLHotspotParams= goes into its start tag
  DWORD autoLinkGeneration;       // flushCount when the link opened
  size_t passStart;               // used length at the start of the current flush piece
  // Text at the buffer's start that a delivery in the middle of the rendering held back from
  // wrapping (translated and encoded already, lines not yet settled), and the wrapper's marks
  // where it starts (render/pipeline.cpp).
  size_t wrapHeld;
  DWORD wrapMarks;
  size_t csvValueBytes;           // bytes of the open CSV value encoded by earlier pieces
  int icsColumn;                  // octets on the iCalendar value's last line, over pieces
  DWORD previousListDef;          // (paragraph rules) a list definition was the last one
  RecordNode* previousListNode;
  DWORD imageWritten;             // a list-style image was written
  DWORD cellLeft, cellRight;      // margins of the last cell the survey met
  char pendingClosing[32];
  char textPropertyName[64];
  DWORD htmlTagWritten;           // "<html" and "<body" written (their closing tags are due)
  DWORD bodyTagWritten;
  DWORD headWritten;              // the level-0 head is out: later chunks continue the body
  DWORD capsuleNoteOpen;
  DWORD capsuleNavWritten;
  NOTEHANDLE capsuleNote;
  DWORD imageOffsetFlag;
  STATUS failStatus;              // a write that found no room, or a handler that failed
  DWORD delivering;               // the pipeline is running (writes do not deliver again):
                                  // kDeliveringPiece or kDeliveringWhole
  int anchorSerial;               // ids given so far (render/attributes.cpp)
  TolvaRTChunk* chunk;
  TolvaRTItem* item;
  TolvaCollection* collection;
  // The rendered document's database as a pool slot + 1 (the EPUB chapters of a collection
  // name their image resources by it); 0: found from `collection`'s pool by replica id.
  WORD databaseIndex;
  ParagraphTables* pabMap;        // the consolidated paragraph ids (owned)
  RenderHeap* heap;               // containers of the render state (owned)

  // ---------------------------------------------------------------- options part ----------
  DWORD optionsStart;             // marks where ResetXMLProperties stops
  WORD improvementCounter;
  char* optionsCopy;              // the raw options of the call (element handlers read it)
  DWORD optionsCopyCapacity;
  char* indexedOptions;           // the text the index points into (owned)
  const char* optionNames[kRenderOptionSlots];
  WORD optionLengths[kRenderOptionSlots];
  WORD optionCount;
  char* out;                      // the output buffer
  DWORD capacity;
  DWORD ownsBuffer;               // out is a tracked block of ours
  WORD lineLength;
  DWORD flushSize;
  NLS_PINFO outputTable;
  NLS_PINFO utf8Table;
  DWORD forceFontSize, forceFontFace, forceFontColor, forceDirection;
  BYTE replicaInfo[20];
  FontId defaultFont;
  WORD outputCharset;
  WORD tabWidth;
  WORD format;
  const char* emptyEnd;           // "" for HTML, " /" for XHTML
  DWORD mimeMode;
  WORD capsuleMode;
  DWORD originatorKnown;
  WORD imageHandling, attachmentHandling;
  WORD fileTag;
  const char* nbsp;               // "&nbsp;" or "&#160;"
  const char* braceOpen;          // "{" with UseCurlyBracesInline=, else ""
  const char* braceClose;
  DWORD newlineOnParagraph;
  // URL and folder options (tracked copies, or null).
  char* imageURLDirectory;
  char* attachmentURLDirectory;
  char* inPlaceImageURLDirectory;
  char* inPlaceAttachmentURLDirectory;
  char* imageDirectory;
  char* attachmentDirectory;
  char* defaultSubdirectory;
  char* resourcePath;
  char* dbResource;
  char* attachmentGraphic;
  char linkExtension[64];
  char formName[132];
  char uniqueId[64];
  char attachmentName[256];
  DWORD attachmentTextInLink, attachmentImageNotInLink;
  DWORD imageDirCreated, iconsDirCreated;
  // Option strings (tracked copies, or null).
  char* linkURLDirectory;
  char* brokenLinkURL;
  char* brokenLinkGraphic;
  char* collapseGraphic;
  char* expandGraphic;
  char* delimitedStart;
  char* delimitedEnd;
  char* bulletGraphic[4];         // plain, circle, square, check
  char* linkIcons[4];             // database, view, document, anchor
  char* openDatabaseString;
  char* openViewString;
  char* openDocumentString;
  char* openImageResourceString;
  char* openElementString;
  char* tabColors[6];             // CSSCaptionNoSel..., CSSCaptionSel..., CSSTabNoSelBg,
                                  // CSSTabNoSelText, CSSTabSelBg, CSSTabSelText
  char* exportStylesheet;
  char* cssLinks[4];
  char* scripts[4];
  char* onload;
  char* blankAltString;
  char* fileNamesField;
  char* seeAttachedMsg;
  char* collectionPrefix;
  char prependBody[131];
  _Image_Offset_Info* iconList;   // the caller's icon list
  WORD fontSizes[6];
  DBHANDLE imageDatabase;
  DWORD flags[11];
  DWORD dataImageLimit;
  WORD imageSequenceBase;
  char initialFonts[5][32];
  char substituteFonts[5][64];
  char symbolFont[64];
  char iconFont[64];
  DWORD iconPointSize;
  DWORD localSymbols;
  DWORD includeTOC;
  DWORD iconUse[6];
  DWORD capsuleIncludeTOC;
  DBHANDLE capsuleDatabase;
  FontSpec tableHeaderFont;
  FontSpecMask tableHeaderMask;
  DWORD tableHeaderFontSet;
  char basePath[kBasePathSize];
  // BasePathname= named the base path: only then is it the database part of a link to the
  // rendered database (otherwise it is merely where files go).
  DWORD basePathGiven;
  ProcessingContext* processing;  // the pass of a write-back into rich text
  FILE* outputFile;               // the caller's file
  // Raises ActOnText on the collection or chunk of the rendering (set by the generation
  // entry points); null: no ActOnText target.
  void (*raiseActOnText)(RenderContext* context, const char* text, WORD length);
};

// --- Flags --------------------------------------------------------------------------------

inline bool HasFlag(const RenderContext* c, RenderFlag f) { return (c->flags[f.word] & f.bit) != 0; }
inline void SetFlag(RenderContext* c, RenderFlag f, bool on = true) {
  if (on) c->flags[f.word] |= f.bit;
  else c->flags[f.word] &= ~f.bit;
}
inline bool IsXHTML(const RenderContext* c) { return c->format == kFormatXHTML; }
inline bool IsPlainText(const RenderContext* c) { return c->format == kFormatPlainText; }
inline DWORD CSS3Features(const RenderContext* c) { return c->flags[7] & 0xFFFF; }
inline DWORD FormulaTrueBits(const RenderContext* c) { return c->flags[9]; }
inline bool HasTransferEncoding(const RenderContext* c) {
  return (c->flags[8] & kTransferEncodingMask) != 0;
}
// KreoLinks=, Brisal= or Dovrane= presets in force.
inline bool KreoOrBrisal(const RenderContext* c) {
  return HasFlag(c, rflag::kKreoLinks) || HasFlag(c, rflag::kBrisalMode);
}

// --- Life cycle ----------------------------------------------------------------------------

// A zero-filled context from the session's tracked memory, or null.
RenderContext* NewRenderContext(LSXLsiSession* session);
// Resets, releases the options part and gives the context back (not the session's cached
// one: LSXLsiSession::CleanupXMLProperties handles that). A null context does nothing.
void FreeRenderContext(LSXLsiSession* session, RenderContext* context);
// The session's hook that releases the cached context at teardown.
void InstallRenderSessionHooks();

// --- Options of the index ------------------------------------------------------------------

// The value of `key` ("Name=") in the option index into dest (at most size - 1 characters);
// false when the key is not indexed (dest untouched).
bool OptionValue(const RenderContext* context, const char* key, char* dest, size_t size);
// The same into a std::string-like holder: true when present.
bool OptionPresent(const RenderContext* context, const char* key);
// Yes/No with a default.
bool OptionYesNo(const RenderContext* context, const char* key, bool dflt);

// --- Per-render lists ----------------------------------------------------------------------

// The pooled copy of `text` (the same copy for the same text); "" when the pool is full.
const char* InternString(RenderContext* context, const char* text);
// Frees the pooled strings, the cell-border class texts and the paragraph rules (their texts
// are pooled): the end of a level-0 render call.
void ReleaseRenderLists(RenderContext* context);
