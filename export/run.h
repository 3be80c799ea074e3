// One run of the collection exporter: its settings (read once from the options), its output
// (the block, the file, ActOnText), its document loop state and its HTML view state. The
// parts of the run share this record; nothing of it outlives the call.
//
// The output block. Text is built in one block of 65,406 bytes (the caller's buffer, or a
// tracked block) and handed on: to the output file, or in pieces to ActOnText. A run that
// can hand nothing on (a caller's buffer without OutputToEvent=) keeps 4,096 bytes for its
// closing text: a document that would not fit is taken back whole, the secondary code
// becomes 20035 and the closing is written, so the buffer always holds a complete document.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "collections/viewdesign.h"
#include "export/fields.h"
#include "export/outfile.h"
#include "platform/formula/formula.h"
#include "platform/types.h"
#include "session/propstring.h"
#include "tolva/collection.h"
#include "tolva/rtitem.h"
#include "tolva/session.h"

namespace exporter {

constexpr size_t kBlockSize = 65406;
constexpr size_t kBlockLimit = 61311;       // a new document starts only below this
constexpr size_t kClosingRoom = 4096;       // kept free for the closing text
constexpr size_t kPieceThreshold = 8192;    // values hand on above this
constexpr size_t kViewRowThreshold = 2048;  // view rows hand on to a file above this
constexpr WORD kValueRoom = 65341;          // a value's text at most
constexpr WORD kSecondaryBufferFull = 20035;

// JSON flavours.
enum class Flavour { kNone, kCloud, kVuzode, kSalesforce, kMongo, kWatson };

// What a row's value turned out to be (Part of the per-row work shared by the value source,
// the conversion and the writer).
struct RowValue {
  char* text = nullptr;      // the session's return buffer
  size_t length = 0;
  WORD type = 0;             // the Notes data type; 0 for none
  WORD itemFlags = 4;        // summary unless read
  bool infoRead = false;     // item flags were read (Vuzode typed objects)
  WORD entries = 0;          // entries of a list
  bool htmlEscaped = false;  // the text went through the HTML escaping (not to be escaped again)
  bool cdataOpen = false;    // an XML CDATA section was opened before the value
  bool elementOpen = false;  // the value's XML element was opened: it is closed whatever the value
  bool objectOpen = false;   // a JSON object was opened for the value (rich text)
  bool complete = false;     // the rich-text step wrote the whole value; only closers follow
  STATUS status = 0;
};

// The HTML view's state.
struct ViewState {
  ViewColumn* columns = nullptr;   // the view's columns, or none
  view_info info{};
  bool haveInfo = false;
  ViewColumn* current = nullptr;   // the column of the next cell
  WORD linkColumn = 0;
  std::string rowColours[2] = {"#ffffff", "#ffffff"};
  bool alternate = false;          // the row-colour toggle
  bool rowOpen = false, cellOpen = false;
  bool linkPending = false, linkOpen = false;
  size_t linkTextStart = 0;        // output offset after the anchor
  bool categoryMarkSet = false;
  size_t categoryMark = 0;         // output offset where the category cell began
  bool categoryTextSet = false;
  size_t categoryTextStart = 0;    // output offset where the category value began
  std::string previousCategory;    // at most 63 characters
  HCOMPUTE selection = 0;          // the view's selection formula, started
  ViewNavigationState reader{};    // documents in view order
  bool fromView = false;
  std::string name, restrictToCategory, linkExtension;  // "": the documents' server form
  bool embedded = false;
};

// How one document gives several rows (RepeatBy=, IncludeRelated=Response).
enum class RepeatKind { kNone, kChunk, kItem, kAttachment, kResponse };

struct Repetition {
  RepeatKind kind = RepeatKind::kNone;
  // Options, read once.
  std::string chunkText;           // RepeatChunk= (at most 127 characters)
  size_t star = std::string::npos; // its last "*"
  std::string body = "Body";       // RepeatBody=
  std::string selection;           // RepeatChunkSelection=
  WORD items = 1;                  // RepeatItems= (1 to 20)
  bool atLeastOnce = false, noAttachments = false, info = false, hash = false;
  // The current document.
  long count = 0, index = 0;
  std::unique_ptr<TolvaRTItem> source;   // the RepeatBody field of chunk rows
  std::string chunkDef;                  // the current chunk row's definition
  bool collecting = false;               // the item kind's first walk: values gathered only
  std::vector<std::vector<std::string>> lists;  // the item kind's values per repeated row
  long largest = 0;
  std::vector<std::string> fileNames;    // the document's $FILE names, in item order
  std::vector<WORD> fileRows;            // Main rows written to files of their own
  std::vector<NOTEID> responses;         // the document's responses of the related form
  bool active() const { return kind != RepeatKind::kNone; }
};

struct ExportRun {
  // The files and folders the run makes beside its output (attachment folder, pictures, field
  // pages, extracted attachments): kept when the run's output is, removed when it fails. First,
  // so that it ends after everything else of the run.
  FileRun madeFiles;
  // --- arguments ---------------------------------------------------------------------------
  TolvaCollection* collection = nullptr;
  LSXLsiSession* session = nullptr;
  std::string path;                // the output path (the default name when none was given)
  bool havePath = false;
  bool toFile = false;
  std::string richTextFormat;
  std::string itemList;
  bool haveItemList = false;       // not null, empty or "*"
  bool itemListNull = true;
  std::string secondList;
  WORD format = 0;
  std::string options;
  char* callerBuffer = nullptr;
  bool haveUnid = false;
  UNIVERSALNOTEID unid{};
  ActOnTextCallback actOnText = nullptr;

  // --- settings ------------------------------------------------------------------------------
  PropertyIndexStore<40> indexStore;
  PropertyIndex index;
  WORD debugLevel = 0;
  NOTEHANDLE noteHandle = 0;
  bool plainText = false;
  std::vector<UNIVERSALNOTEID> exclude;
  bool haveResume = false;
  UNIVERSALNOTEID resumeAfter{};
  std::string outputFolder, attachmentDir, renderOptions;
  std::string valueOptions;        // rich-text values: the options without the format's encoding
  std::string fileOptions;         // rich-text files: a whole page
  std::string sidePageOptions;     // the same for a page in the side folder ("" without one)
  TIMEDATE runStart{}, intervalStart{}, documentStart{};
  Flavour flavour = Flavour::kNone;
  bool metadata = false, includeUnid = false, includeParentUnid = false, skipEmptyParent = false;
  std::string salesforceIdItem = "$SFDC";
  bool single = false;
  bool separateListEntries = false, unidAsFolder = true, useCdata = true, allItems = false;
  bool skipExtracts = true;
  std::string rtFieldsToFiles;     // empty: off
  WORD dateFormat = 0;
  bool writeDeclaration = true;
  WORD charset = 0;                // the output character set (171 UTF-8)
  bool charsetNamed = false;       // Charset= named one
  std::string charsetText;         // the page's charset text (HTML view)
  DWORD savedOutputCharset = 0;
  bool addBom = false;
  DWORD maxRowsPerFile = 0;
  std::string separator = ",";
  bool pretty = false;
  std::string indent;              // "\n    " with PrettyPrint=Yes
  bool fieldTitles = false;
  bool includeParent = false, includeResponses = false, repeatAtLeastOnce = false;
  std::string relatedForm;
  bool richTextEvent = false;
  bool outputToEvent = false;
  size_t pieceSize = 0;
  DWORD reportInterval = 0;
  bool raiseErrorOnBufferLimit = false;
  std::string objectName, groupTag, docTag, objectArgs;
  bool rss = false;
  std::string linkBase, linkExtension;
  bool hrefBaseGiven = false;
  DBHANDLE database = 0;
  bool snapshot = false;           // the database is read in one snapshot (ended by Finish)
  ExportFieldTable* table = nullptr;
  std::vector<bool> omitted;       // CSV rows left out of the header (and so of every row)

  // --- output --------------------------------------------------------------------------------
  char* block = nullptr;
  memblock_info* blockRecord = nullptr;
  size_t pos = 0;                  // write position in the block
  size_t handedOn = 0;             // bytes that left the block before it
  OutputFiles files;
  bool overflow = false;           // a write did not fit a buffer that cannot hand on
  bool closing = false;            // the closing may use the kept room
  bool fileFailed = false;
  bool fileFault = false;          // a file beside the output was not written: the run fails
  bool documentFault = false;      // a document, or a value of it, could not be read: the run fails
  std::string headerRow;           // the block's text up to the end of the CSV header row

  // --- document loop ---------------------------------------------------------------------------
  tolva_collection* entry = nullptr;
  NOTEHANDLE note = 0;
  NOTEHANDLE relatedNote = 0;
  DBHANDLE entryDatabase = 0;
  // The items a run of plain item rows reads of each document (its rows' names and the ones
  // its openings and tail columns read): each note is opened with those alone. Empty when the
  // run needs whole notes (formulas, chunks, repetitions, related documents, the HTML view).
  std::vector<std::string> readNames;
  std::vector<const char*> readNamePointers;
  char unidText[33] = "";
  std::string documentId;
  DWORD documentsReached = 0;
  DWORD rowsWritten = 0;
  DWORD markedDocuments = 0;
  size_t documentStartOffset = 0;  // where the current document's text began (absolute)
  bool separatorPending = false;
  bool memberWritten = false;
  std::string openGroup;
  bool groupOpen = false;
  DWORD rowCounter = 0;
  STATUS status = 0;
  bool stop = false;               // the walk ends (break, block limit)
  Repetition repeat;
  DWORD rowObjects = 0;            // JSON row objects opened (commas go between them)
  bool discard = false;            // Put writes nothing (the item kind's gathering walk)
  bool plainLists = false;         // list entries joined by ";" whatever the format

  // --- HTML view -----------------------------------------------------------------------------
  ViewState view;

  // Format tests.
  bool csv() const { return format & kExportCSV; }
  bool json() const { return !csv() && (format & kExportJSON); }
  bool viewFormat() const { return !csv() && !json() && (format & kExportHTMLView); }
  bool xml() const { return !csv() && !json() && !viewFormat(); }
  const char* FormatName() const {
    return csv() ? "CSV" : json() ? "JSON" : viewFormat() ? "HTML View" : "XML";
  }
  bool separated() const { return csv() || json(); }
  bool emptyValues() const { return csv() || viewFormat() || allItems; }
  bool repeating() const { return repeat.active(); }
  size_t Offset() const { return handedOn + pos; }
};

// --- options (export.cpp) ------------------------------------------------------------------------

// The value of an option of the run (at most `limit` characters): false, or "", when absent.
bool OptionValue(ExportRun* run, const char* name, std::string* value, WORD limit = kPropertyValueMax);
std::string OptionText(ExportRun* run, const char* name, WORD limit = kPropertyValueMax);
// "key" or "form" when the collection stands for the rows of a view restricted by a key or a
// form and not every row was exported (loop.cpp); else null.
const char* RestrictionWord(ExportRun* run);

// --- output (output.cpp) -------------------------------------------------------------------------

// Appends text to the block, handing on first when the room runs short (see above).
void Put(ExportRun* run, const char* text, size_t length);
void Put(ExportRun* run, const std::string& text);
void PutF(ExportRun* run, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Drops the block's text after absolute offset `offset` (still in the block).
bool CutBack(ExportRun* run, size_t offset);
// The hand-on rules: at a document boundary; after an HTML view row; while values are written;
// the last one.
void HandOnDocument(ExportRun* run);
void HandOnViewRow(ExportRun* run);
void HandOnPiece(ExportRun* run);
void HandOnFinal(ExportRun* run);
// The export log (the collection's file), and the Notes log with a user message.
void LogLine(ExportRun* run, const char* format, ...) __attribute__((format(printf, 2, 3)));
void ShowAndLog(ExportRun* run, STATUS logStatus, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
std::string LogTime();
// A file the run writes beside its output (an extracted attachment, a field's page, a picture)
// could not be written: the run stops and fails with status 3610, leaving every target as it
// was; `what` ("Failed to extract attachment 'a.pdf'") is shown and logged with the path and
// the reason the last file fault recorded.
void FileFailed(ExportRun* run, const std::string& what);
// A document of the collection cannot be read (its stored data is damaged): the run stops and
// fails with that status, leaving every target as it was; the message names the document
// (its UNID) and the reason.
void DocumentUnreadable(ExportRun* run, const UNIVERSALNOTEID& unid, STATUS status);

// --- the parts of a run ------------------------------------------------------------------------

// prologue.cpp
void WritePrologue(ExportRun* run);
void WriteClosing(ExportRun* run);
// loop.cpp
void RunDocuments(ExportRun* run);
// rows.cpp: the values of one row of a document (the field walk), and its end.
void WriteRowValues(ExportRun* run);
void EndRow(ExportRun* run);
// The CSV columns after the repetition information: UNID, parent UNID, link path.
void WriteTailColumns(ExportRun* run);
// watson.cpp: the answer units that end every row of a Watson run with a definition note.
void WriteAnswerUnits(ExportRun* run);
// The page of the document's units ends (also when its rows stopped early).
void EndAnswerUnits(ExportRun* run);
// repeat.cpp: the options of repetition; a document's rows, each with its opening.
void ReadRepetitionOptions(ExportRun* run);
void WriteDocumentRows(ExportRun* run);
// loop.cpp: the opening of a row (the JSON object with its members, the XML element with its
// attributes, the view row); `extra` holds members or attributes of the row's repetition.
void WriteOpening(ExportRun* run, const std::string& extra);
// The repeated-item step of a Main row's value (repeat.cpp): gathered in the first walk,
// replaced by the row's entry in later walks.
void RepeatedItemValue(ExportRun* run, WORD section, WORD index, RowValue* value);
// view.cpp
void SetUpView(ExportRun* run);
void SetUpViewColumns(ExportRun* run);
// Whether the view's selection formula selects the run's open note (true without one).
bool ViewSelectsNote(ExportRun* run);
void WriteViewHeaderRow(ExportRun* run);
void OpenViewRow(ExportRun* run);
void OpenViewCell(ExportRun* run);
void EndViewValue(ExportRun* run);
void CloseViewLink(ExportRun* run);
void CloseViewCellEmpty(ExportRun* run);
void EndViewDocument(ExportRun* run);
void CloseViewTable(ExportRun* run);
void ReleaseView(ExportRun* run);

// Escapes for markup this run writes itself (attribute values, member texts): the output
// character set, then the place's escaping.
std::string JsonText(ExportRun* run, const char* lmbcs, size_t length);
std::string MarkupText(ExportRun* run, const char* lmbcs, size_t length);

}  // namespace exporter
